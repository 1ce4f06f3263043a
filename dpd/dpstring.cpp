// PDF string objects. The string module is not built yet: these services are
// placeholders that report themselves as not available.
#include "dpd/dpstring.h"

#include "global/kvnerror.h"

DPSTRING* dpStringCreate(KVNChain*, const void*, uint64_t) {
    KVN_PENDING("dpStringCreate");
    return nullptr;
}

ichar* dpString2ichar(const DPSTRING*) {
    KVN_PENDING("dpString2ichar");
    return nullptr;
}

int64_t dpStringFind(const DPSTRING*, const char*) {
    KVN_PENDING("dpStringFind");
    return -1;
}
