// Small helpers shared by the document-service source files.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

namespace dpdocserv {

// Sets a flag to 0 or 1 and answers its previous value.
inline int exchangeFlag(uint8_t& flag, int value) {
    int previous = flag;
    flag = value ? 1 : 0;
    return previous;
}

inline DPObj dictCell(DPDict* dict) {
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = dict;
    return v;
}

// The items of a buffer of pointers.
template <typename T>
T* bufferItems(KVNBuff* b, int32_t* count) {
    uint64_t n = b ? kvnBufferGetLength(b) / sizeof(T) : 0;
    if (count) *count = int32_t(n);
    return n ? static_cast<T*>(kvnBufferGetData(b)) : nullptr;
}

}  // namespace dpdocserv
