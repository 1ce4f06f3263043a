// What the two files of the structure-tag module share.
#pragma once

#include <cstdint>

#include "dpd/doc/dptags.h"

// The tag information of the document owning the dictionary, or none.
DPTagCatalogue* dpTagInfoOfDict(const DPDict* dict);
// 1 when `from` is `name`, or the RoleMap chain from `from` reaches `name`
// before it ends or loops.
int dpTagRoleMapReaches(DPTagCatalogue* info, const DPName* from, const char* name);
// A value with a reference followed through the document.
DPObj* dpTagResolve(DPDOC* doc, DPObj* v);
