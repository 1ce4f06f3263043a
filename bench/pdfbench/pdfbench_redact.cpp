// "pdfbench redact [--password PW] IN OUT TEXT [--colour R,G,B] [--label L]"
// finds TEXT on every page (letter case as given, not whole words) and
// redacts each match as the server's "Replace Text" with redaction does:
// the matched characters leave the page's text under a bar, in the colour
// R,G,B (each 0-255) when given, labelled L when given, and the save takes
// TEXT out of every string and metadata stream of the file. Prints
// "redacted N" (the matches), "saved OUT ms=T" (T the find, redaction and
// save in milliseconds) and "result=CODE"; a failure prints
// "error=CODE message" and exits 1. The colour and label are the engine's
// for this run only.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "bench/tlinewords.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/doc/dpglobal.h"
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
    printf("result=%d\n", kvnErrorCode());
    return 1;
}

// "R,G,B" with each part 0-255; false for anything else.
bool parseColour(const char* text, DPColour* out) {
    int r = 0, g = 0, b = 0, used = 0;
    if (sscanf(text, "%d,%d,%d%n", &r, &g, &b, &used) != 3 || text[used]) return false;
    for (int v : {r, g, b})
        if (v < 0 || v > 255) return false;
    *out = dpColourRGB(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f);
    return true;
}

// The engine's redaction colour and label, put back when the run ends.
struct RedactSettings {
    DPColour* colour = nullptr;
    ichar* label = nullptr;
    RedactSettings() {
        if (const DPColour* c = dpGetRedactColour()) colour = new DPColour(*c);
        label = istrdup(dpGetRedactText());
    }
    ~RedactSettings() {
        dpSetRedactColour(colour);
        dpSetRedactText(label);
        delete colour;
        free(label);
    }
};

int redactCommand(PbArgs& args) {
    const char* colourText = args.takeOption("--colour");
    const char* label = args.takeOption("--label");
    if (args.args.size() != 3) return 2;
    DPColour colour{};
    if (colourText && !parseColour(colourText, &colour)) return 2;
    const char *in = args.args[0], *out = args.args[1];
    RedactSettings kept;
    if (colourText && dpSetRedactColour(&colour)) return fail();
    KVNOwned<ichar, free> labelText(label ? utf8toistrAlloc(label) : nullptr);
    if (label && (!labelText || dpSetRedactText(labelText.get()))) return fail();
    PbRunwayDoc opened;
    if (!opened.open(in, args.password, kvnDocDefaultFeatures())) return 1;
    const auto start = PbClock::now();
    const int32_t count = int32_t(kvnDocGetPageCount(opened.doc));
    FindObject* find = pbMakeFind(opened.doc, args.args[2], true, false, false, nullptr);
    KVN_ON_EXIT { kvnFindFree(find); };
    if (!find) return 1;
    KVNOwned<DPReplaceInfo, dpReplaceInfoFree> info(dpReplaceInfoCreate());
    if (!info) return fail();
    info->redact = 1;
    // An empty text finds nothing: nothing is redacted, the file is saved as
    // it is.
    int32_t redacted = 0;
    if (args.args[2][0]) {
        if (kvnFindReplaceAll(find, info.get())) return fail();
        redacted = dpReplaceInfoGetCount(info.get());
    }
    printf("redacted %d\n", int(redacted));
    std::vector<DPPage*> edited;
    for (int32_t i = 0; i < count; i++) {
        DPPage* page = opened.engine->pages ? opened.engine->pages[i] : nullptr;
        if (page && page->galleys && dpPageGetEditCount(page) > 0) edited.push_back(page);
    }
    if (tlwSaveEdited(opened.engine, edited, out) != 0) return fail();
    printf("saved %s ms=%.1f\n", out, pbSince(start) * 1000.0);
    printf("result=0\n");
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("redact", "redact [--password PW] IN OUT TEXT [--colour R,G,B] [--label L]",
                 redactCommand);
