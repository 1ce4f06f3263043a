// Right-to-left text.
#include "dpd/font/dpbidi.h"

#include "global/core/kvnerror.h"

int dpPageBidiReorderText(DPPage*) { return KVN_PENDING("dpPageBidiReorderText"); }
