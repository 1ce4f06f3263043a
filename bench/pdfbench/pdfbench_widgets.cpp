// "pdfbench widgets [--password PW] FILE" prints one line per widget
// annotation of every page: "PAGE OBJ STREAM", the page from 1, the widget's
// object number (0 for a direct dictionary) and the object number of its
// chosen normal appearance stream ("none" when it has none; "error CODE"
// when the appearance dictionary is malformed).
#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/annot/dpwidgetmove.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

int runWidgets(PbArgs& a) {
    if (a.args.size() != 1) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        kvnErrorClear();  // each page starts clean
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) continue;
        DPObj* annots = dpDictValue(page->pageDict, "Annots");
        int32_t n = annots && annots->type == DP_ARRAY ? dpArrayLen(annots->u.array) : 0;
        for (int32_t k = 0; k < n; k++) {
            DPDict* widget = dpObjAsDict(dpArrayGetObj(annots->u.array, k));
            if (!widget || !dpObjIsName(dpDictValue(widget, "Subtype"), "Widget")) continue;
            unsigned obj = unsigned(dpObjIdNumber(dpDictGetId(widget)));
            kvnErrorClear();  // each widget starts clean
            DPDict* appearance = dpWidgetGetAppearanceDict(widget, page);
            if (appearance)
                printf("%d %u %u\n", int(i + 1), obj,
                       unsigned(dpObjIdNumber(dpDictGetId(appearance))));
            else if (kvnErrorCode())
                printf("%d %u error %d\n", int(i + 1), obj, kvnErrorCode());
            else
                printf("%d %u none\n", int(i + 1), obj);
        }
        dpPageFree(page);
    }
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("widgets", "widgets [--password PW] FILE", runWidgets);
