// Substitute programs. Not available yet: no substitute is found.
#include "dpd/doc/dpsubstitute.h"

#include "global/kvnerror.h"

RawFontStruct* loadSubstituteFont(DPDOC*, DPFont*, const char*, const char*, DPDict*) {
    KVN_PENDING("loadSubstituteFont");
    return nullptr;
}
