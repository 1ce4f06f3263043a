// "pdfbench field [--password PW] FILE PAGE TEXT NAME OUT" makes a text
// field named NAME, highlighted in red (FF0000), over the first TEXT in the
// text of page PAGE's lines (from 1; lines built and TEXT found as "pdfbench
// replace" builds and finds them) and saves the document to OUT with its
// document styles on. Prints "field page=P line=L index=I id=N": the line
// (among the page's lines, from 1) and index of TEXT's first char and the
// new field's id. Without TEXT it prints "not found", writes nothing and
// exits 1.
#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_textedit.h"
#include "bench/tlinewords.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"

namespace {

// Marks the found text as a field; its id, or 0 (reported) on failure.
int32_t makeField(DPDOC* doc, const TlwFound& found, const char* name) {
    DPTLSelection* sel =
        dpTLCreateSelection(found.line, found.line->chars[found.index],
                            found.endLine->chars[found.endIndex]);
    if (!sel) return 0;
    DPFieldData data{};
    data.selection = sel;
    data.colour = 0xFF0000;
    data.calloutName = name;
    int rc = dpTLFieldCreateFromData(doc, &data);
    DPDict* field = rc ? nullptr : dpTLSelectGetField(sel);
    free(sel);
    return field ? dpStyleGetID(field) : 0;
}

int fieldCommand(PbArgs& args) {
    PbEditArgs e;
    if (!pbTakeEditArgs(args, &e)) return 2;
    const char *path = e.path, *find = e.text, *name = e.arg, *out = e.out;
    PbPageLines lines;
    if (pbOpenPageLines(path, args.password, e.pageNum, &lines)) return 1;
    TlwFound found;
    if (!tlwFindFirst(lines.pages.front(), find, &found)) {
        printf("not found\n");
        return 1;
    }
    int32_t id = makeField(lines.doc, found, name);
    if (!id) {
        fprintf(stderr, "%s field error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    if (pbSaveEditedLines(&lines, path, out)) return 1;
    printf("field page=%d line=%d index=%d id=%d\n", int(e.pageNum), int(found.number),
           int(found.index), int(id));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("field", "field [--password PW] FILE PAGE TEXT NAME OUT", fieldCommand);
