/*
 * Answers a request for an opacity group with a pending report and null.
 */
#include "dpd/content/dpvisrender.h"

#include "dpd/content/dpvisual.h"
#include "global/kvnerror.h"

DPVisObj* dpOpacityGroupCreate(DPPage*, DPVisObj*, DPVisObj*, int, int) {
    KVN_PENDING("dpOpacityGroupCreate");
    return nullptr;
}
