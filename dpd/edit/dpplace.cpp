// The placing steps of the page writer are not built yet: they report
// themselves as not available.
#include "dpd/edit/dpplace.h"

#include "global/core/kvnerror.h"

int placePagePlace(DPPage*, DPPage*, DPPlaceInfo*, int) { return KVN_PENDING("placePagePlace"); }

int placePageRotate(DPSelect*, DPPlaceInfo*, DPPage*) { return KVN_PENDING("placePageRotate"); }
