// Fill and stroke removal are the paint module's; until it is built a zero
// ca or CA leaves the paint of a path or text as it is.
#include "dpd/content/dpopacity.h"

#include "global/kvnerror.h"

void dpVisObjRemoveFill(DPVisObj*) { KVN_PENDING("dpVisObjRemoveFill"); }

void dpVisObjRemoveStroke(DPVisObj*) { KVN_PENDING("dpVisObjRemoveStroke"); }
