// The text run writer: text objects back into text operators. Not built
// yet: the content-stream writer keeps pages holding text as stored.
#include "dpd/write/dppagewrite.h"

#include "global/core/kvnerror.h"

DPVisObj* dpTextRunWriteToStream(DPPage*, DPVisObj*, FILE*, DPVGState*, DPDict*) {
    KVN_PENDING("dpTextRunWriteToStream");
    return nullptr;
}
