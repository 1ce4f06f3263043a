#include "dpd/dppath.h"

#include "global/kvnerror.h"

int dpPathEnum(const DPVisObj* path, const DPPathEnumOps* ops, void* user) {
    return KVN_PENDING("dpPathEnum");
}
