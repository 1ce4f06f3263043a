// "pdfbench replace-all [--password PW] IN OUT FROM TO [--case] [--words]
// [--wild] [--mode text|line|align] [--font NAME] [--links] [--info]
// [--pages A-B]" runs the replace service over the document as the
// server's "Replace Text" does: every FROM found (options as for "pdfbench
// find") is replaced by TO in reflow mode align unless asked (the server's
// default), in the font at the match or the font NAME. --links replaces
// inside the link targets instead, --info inside the document information.
// The document is saved to OUT and "replaced=R skipped=S" printed as the
// server counts them: R the changes made, S the matches found and not
// replaced. A failure prints "error=CODE message" (nothing saved) and exits
// 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "bench/tlinewords.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dpreplace.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnfind.h"
#include "runway2/edit/kvnreplace.h"

namespace {

int fail() {
    printf("error=%d %s\n", kvnErrorCode(), kvnErrorText());
    return 1;
}

// The reflow mode named; -1 for a name not known.
int modeNamed(const char* name) {
    if (!name || !strcmp(name, "align")) return 2;
    if (!strcmp(name, "line")) return 1;
    if (!strcmp(name, "text")) return 0;
    return -1;
}

int replaceAllCommand(PbArgs& args) {
    const bool matchCase = args.takeFlag("--case");
    const bool words = args.takeFlag("--words");
    const bool wild = args.takeFlag("--wild");
    const bool links = args.takeFlag("--links");
    const bool docInfo = args.takeFlag("--info");
    const int mode = modeNamed(args.takeOption("--mode"));
    const char* font = args.takeOption("--font");
    const char* pages = args.takeOption("--pages");
    if (args.args.size() != 4 || mode < 0 || (links && docInfo)) return 2;
    const char *in = args.args[0], *out = args.args[1];
    PbRunwayDoc opened;
    if (!opened.open(in, args.password, kvnDocDefaultFeatures())) return 1;
    const int32_t count = int32_t(kvnDocGetPageCount(opened.doc));
    FindObject* find = pbMakeFind(opened.doc, args.args[2], matchCase, words, wild, pages);
    KVN_ON_EXIT { kvnFindFree(find); };
    if (!find) return 1;
    KVNOwned<ichar, free> to(utf8toistrAlloc(args.args[3]));
    KVNOwned<DPReplaceInfo, dpReplaceInfoFree> info(dpReplaceInfoCreate());
    if (!to || !info) return fail();
    info->text = to.get();
    info->reflowMode = mode;
    info->fontName = font;
    int32_t found = 0, replaced = 0;
    int rc = 0;
    if (links) {
        rc = kvnFindReplaceLinks(find, info.get(), &found, &replaced);
    } else if (docInfo) {
        rc = kvnFindReplaceDocInfo(find, info.get());
        found = replaced = dpReplaceInfoGetCount(info.get());
    } else {
        rc = kvnFindReplaceAll(find, info.get());
        found = kvnFindGetCount(find);
        replaced = dpReplaceInfoGetCount(info.get());
    }
    if (rc) return fail();
    // The pages the replace edited stay loaded with the document.
    std::vector<DPPage*> edited;
    for (int32_t i = 0; i < count; i++) {
        DPPage* page = opened.engine->pages ? opened.engine->pages[i] : nullptr;
        if (page && page->galleys && dpPageGetEditCount(page) > 0) edited.push_back(page);
    }
    if (tlwSaveEdited(opened.engine, edited, out) != 0) return fail();
    printf("replaced=%d skipped=%d\n", int(replaced), int(found - replaced));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("replace-all",
                 "replace-all [--password PW] IN OUT FROM TO [--case] [--words] [--wild] "
                 "[--mode text|line|align] [--font NAME] [--links] [--info] [--pages A-B]",
                 replaceAllCommand);
