// Reflowing a transformed galley belongs to a part of the text-line engine
// not built yet (the galley's own transform: dpgalley_query).
#include "dpd/text/dpgalleyxform.h"

#include "global/core/kvnerror.h"

int dpGalleyTransformAndReflow(DPVisObj*, const DPMatrix*) {
    return KVN_PENDING("dpGalleyTransformAndReflow");
}
