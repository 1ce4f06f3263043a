// Encryption of written strings and streams waits for the security
// handler's encryption services.
#include "dpd/dpdoc.h"
#include "dpd/dpserialisepriv.h"
#include "global/kvnerror.h"

int szEncryptString(DPDOC*, DPSecurityHandler*, uint32_t, uint32_t, const uint8_t*, uint64_t*, uint8_t** out) {
    *out = nullptr;
    return KVN_PENDING("encryptString");
}

int szEncryptStreamData(DPDOC*, DPSecurityHandler*, DPDict*, uint32_t, uint32_t, KVNBuff*) {
    return KVN_PENDING("aesEncryptBuffer");
}

int szPrepareEncryption(DPDOC* doc) { return doc && doc->saveSecurity.V != 0 ? KVN_PENDING("dpDocCreateEncryptDict") : 0; }
