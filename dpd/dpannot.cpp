// Annotations are not built yet: these services report themselves as not
// available.
#include "dpd/dpannot.h"

#include "global/kvnerror.h"

void dpAnnotListFree(DPAnnot*) { KVN_PENDING("dpAnnotListFree"); }

void dpFormFieldListFree(DPFormField*) { KVN_PENDING("dpFormFieldListFree"); }

int dpAcroFormAddWidget(DPDOC*) {
    KVN_PENDING("dpAcroFormAddWidget");
    return 0;
}

int dpPageWriteAnnotAppearances(DPPage*) {
    KVN_PENDING("dpPageWriteAnnotAppearances");
    return 0;
}
