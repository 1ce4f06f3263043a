// Resource dictionaries are not built yet: these services report themselves
// as not available.
#include "dpd/dpresdict.h"

#include "global/kvnerror.h"

DPName* dpResDictAddTmpResDefault(DPDict*, DPDOC*, const DPObj*, const char*, KVNChain*) {
    KVN_PENDING("dpResDictAddTmpResDefault");
    return nullptr;
}

DPName* dpResDictFindTmpRes(DPDict*, const DPObj*, const char*) {
    KVN_PENDING("dpResDictFindTmpRes");
    return nullptr;
}

int dpResDictTmpResFlush(DPDict*) { return KVN_PENDING("dpResDictTmpResFlush"); }

int dpResDictPutResource(DPDict*, const char*, const DPObj*, const char*) {
    return KVN_PENDING("dpResDictPutResource");
}

DPName* dpResDictFindName(DPDict*, const char*, const DPObj*) {
    KVN_PENDING("dpResDictFindName");
    return nullptr;
}
