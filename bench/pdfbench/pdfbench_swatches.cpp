// "pdfbench swatches [--password PW] FILE [--store OUT] [--load]" prints the
// document's colour catalogue, one line per swatch: "INDEX KIND c ... text"
// (or "path" when no text uses the colour), KIND the colour-space kind's
// name and the components as stored. --load reads the catalogue stored in
// the file first; --store then stores it in the document and saves OUT.
#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"

namespace {

int runSwatches(PbArgs& a) {
    const char* out = a.takeOption("--store");
    bool load = a.takeFlag("--load");
    if (a.args.size() != 1) return 2;
    const char* path = a.args[0];
    DPDOC* doc = pbOpenDoc(path, a.password);
    if (!doc) return 1;
    int status = 0;
    if (load && dpDocLoadColourArrayAP(doc)) {
        printf("%s load error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        status = 1;
    }
    int32_t count = 0;
    const DPSwatch* e = status ? nullptr : dpDocGetSwatches(doc, &count);
    if (!status && !e && kvnErrorCode()) {
        printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        status = 1;
    }
    for (int32_t i = 0; e && i < count; i++) {
        const DPColour* c = e[i].colour;
        printf("%d %s", int(e[i].index), dpColourSpaceKindStr(c->space));
        for (int k = 0; k < c->count && k < DP_COLOUR_MAX_COMPS; k++)
            printf(" %g", double(c->comps[k]));
        printf(" %s\n", e[i].textFlag ? "text" : "path");
    }
    if (!status && out) {
        if (!dpDocCreateColourArrayForm(doc)) {
            printf("%s store error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
            status = 1;
        } else if (dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0)) {
            printf("%s save error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
            status = 1;
        }
    }
    dpDocFree(doc);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("swatches", "swatches [--password PW] FILE [--store OUT] [--load]", runSwatches);
