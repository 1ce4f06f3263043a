// Fit counts of text groups: not built yet.
#include "dpd/text/dptext.h"

#include "global/core/kvnerror.h"

int dpGalleyGetFitCounts(DPVisObj*, int* overset, int* underset) {
    if (overset) *overset = 0;
    if (underset) *underset = 0;
    return KVN_PENDING("dpGalleyGetFitCounts");
}
