// Decryption of strings and streams. The security module is not built yet:
// these services are placeholders that report themselves as not available.
#include "dpd/dpsecurity.h"

#include "global/kvnerror.h"

DPCryptFilter* dpCryptGetFilterKey(DPSecurityHandler*, const DPName*) {
    KVN_PENDING("dpCryptGetFilterKey");
    return nullptr;
}

int dpDecryptStream(DPDOC*, DPStream*, uint32_t, uint32_t) { return KVN_PENDING("dpDecryptStream"); }

int dpDecryptString(DPDOC*, DPSTRING*, uint32_t, uint32_t) { return KVN_PENDING("dpDecryptString"); }

int dpSecurityHandlerInit(DPDOC*, DPDict*, DPDict*) { return KVN_PENDING("dpSecurityHandlerInit"); }
