// Path objects of the display list: walking their elements.
#pragma once

#include "global/pathshape.h"

// Calls the handler of each element's kind in order with the element's
// points; a handler returning 0 stops the walk.
int dpPathEnum(const DPVisObj* path, const DPPathEnumOps* ops, void* user);
