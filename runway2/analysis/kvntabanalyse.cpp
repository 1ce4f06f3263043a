// Table detection on a page.
#include "runway2/analysis/kvntabanalyse.h"

#include "global/core/kvnerror.h"

int pageAnalyseTableBoxes(KVNPage*, float) { return KVN_PENDING("pageAnalyseTableBoxes"); }

void* tableCellForTag(KVNPage*, DPObj*) {
    KVN_PENDING("tableCellForTag");
    return nullptr;
}
