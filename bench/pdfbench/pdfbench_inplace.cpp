// "pdfbench inplace [--password PW] [--align start|center|end] [--mode text|line|para]
// [--size S] [--family NAME --style 0-3] [--fill RRGGBB] FILE PAGE OLD NEW OUT"
// replaces the first OLD in the text of page PAGE's lines (from 1) in place:
// the lines are built as "pdfbench replace" builds them (the page's and
// those of the pages its chains link to), OLD is found as it finds it and
// selected, and NEW ("-": none, only the attributes change) goes through
// the in-place replace with the alignment (default: what the chars'
// attributes say, else the middle kept), the reflow mode (default text),
// size, family and style, and fill colour asked for. In line and para mode
// the chain is reflowed afterwards; in text mode the rest of the page
// stays as it stands. The document is saved to OUT. Prints "replaced
// page=P line=L index=I changed=C entries=N": OLD's first line among the
// page's lines (from 1), its index there, whether the replace changed
// anything and the change list's entries. Without OLD it prints "not
// found", writes nothing and exits 1; a failed replace prints its error and
// exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_textedit.h"
#include "bench/tlinewords.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

struct InplaceOptions {
    int align = -1;  // -1: from the chars
    int mode = 0;
    float size = 0;
    const char* family = nullptr;
    int style = -1;
    bool fill = false;
    DPColour colour{};
};

// The options taken from the arguments; false for a value not understood.
bool takeOptions(PbArgs& args, InplaceOptions* o) {
    if (const char* a = args.takeOption("--align")) {
        if (!strcmp(a, "start"))
            o->align = 'L';
        else if (!strcmp(a, "center"))
            o->align = 'C';
        else if (!strcmp(a, "end"))
            o->align = 'R';
        else
            return false;
    }
    if (const char* m = args.takeOption("--mode")) {
        if (!strcmp(m, "text"))
            o->mode = 0;
        else if (!strcmp(m, "line"))
            o->mode = 1;
        else if (!strcmp(m, "para"))
            o->mode = 2;
        else
            return false;
    }
    if (const char* s = args.takeOption("--size")) {
        o->size = float(atof(s));
        if (!(o->size > 0) || o->size > 1000) return false;
    }
    o->family = args.takeOption("--family");
    if (const char* s = args.takeOption("--style")) {
        o->style = atoi(s);
        if (o->style < 0 || o->style > 3) return false;
    }
    if (const char* f = args.takeOption("--fill")) {
        unsigned rgb = 0;
        if (strlen(f) != 6 || sscanf(f, "%6x", &rgb) != 1) return false;
        o->fill = true;
        o->colour.space = DP_CS_DEVICE_RGB;
        o->colour.count = 3;
        for (int k = 0; k < 3; k++) o->colour.comps[k] = float((rgb >> (16 - 8 * k)) & 0xFF) / 255;
    }
    return true;
}

int inplaceCommand(PbArgs& args) {
    InplaceOptions opts;
    PbEditArgs e;
    if (!takeOptions(args, &opts) || !pbTakeEditArgs(args, &e)) return 2;
    const char *path = e.path, *find = e.text, *with = e.arg, *out = e.out;
    PbPageLines lines;
    if (pbOpenPageLines(path, args.password, e.pageNum, &lines)) return 1;
    const bool keepText = !strcmp(with, "-");
    KVNOwned<ichar, free> text(keepText ? nullptr : utf8toistrAlloc(with));
    KVNOwned<DPReplaceInfo, dpReplaceInfoFree> info(dpReplaceInfoCreate());
    if (!info || (!keepText && !text)) {
        fprintf(stderr, "%s: out of memory\n", path);
        return 1;
    }
    TlwFound found;
    if (!tlwFindFirst(lines.pages.front(), find, &found)) {
        printf("not found\n");
        return 1;
    }
    KVNOwned<DPTLSelection, free> sel(dpTLCreateSelection(
        found.line, found.line->chars[found.index], found.endLine->chars[found.endIndex]));
    if (!sel) {
        fprintf(stderr, "%s select error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    DPTLine* first = dpTLGetFirst(found.line);
    dpReplaceInfoSetModes(sel.get(), info.get());
    if (opts.align >= 0) info->align = opts.align;
    info->reflowMode = opts.mode;
    info->text = text.get();
    info->fontSize = opts.size;
    info->fontFamily = opts.family;
    info->fontStyle = opts.style;
    if (opts.fill) info->fillColour = &opts.colour;
    kvnErrorClear();  // the replace starts clean
    int replaced = dpTLSelectReplaceText(sel.get(), info.get());
    if (!replaced && opts.mode != 0) replaced = dpTLReflow(first);
    if (replaced) {
        fprintf(stderr, "%s replace error=%d %s\n", path, replaced, kvnErrorText());
        return 1;
    }
    if (pbSaveEditedLines(&lines, path, out)) return 1;
    printf("replaced page=%d line=%d index=%d changed=%d entries=%d\n", int(e.pageNum),
           int(found.number), int(found.index), int(info->changed),
           int(dpReplaceInfoGetCount(info.get())));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("inplace",
                 "inplace [--password PW] [--align start|center|end] [--mode text|line|para] "
                 "[--size S] [--family NAME --style 0-3] [--fill RRGGBB] FILE PAGE OLD NEW OUT",
                 inplaceCommand);
