// Fake bold text.
#include "dpd/text/dptextbold.h"

#include "global/core/kvnerror.h"

int dpPageDetectBoldText(DPPage*) { return KVN_PENDING("dpPageDetectBoldText"); }
