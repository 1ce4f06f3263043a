// Placeholders of the crop-mark boxes.
#include "dpd/page/dpcropmarks.h"

#include "global/core/kvnerror.h"

int dpPageGetAutoBleedBox(DPPage*, DPRect* out) {
    if (out) *out = DPRect{};
    return KVN_PENDING("dpPageGetAutoBleedBox");
}

int dpPageGetAutoTrimBox(DPPage*, DPRect* out) {
    if (out) *out = DPRect{};
    return KVN_PENDING("dpPageGetAutoTrimBox");
}
