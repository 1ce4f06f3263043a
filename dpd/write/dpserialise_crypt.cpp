// Encryption of the strings and streams of objects written to a file: RC4,
// AES-128 and AES-256 with the document's save settings.
#include <cstdlib>
#include <cstring>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpxref.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dpserialise.h"
#include "dpd/write/dpserialisepriv.h"
#include "global/core/kvnerror.h"
#include "global/crypto/kvncrypt.h"

namespace {

// The crypt filter that encrypts the stream; none when its data stay as
// they are (an Identity filter, or Identity as the default stream filter).
bool streamCopied(DPSecurityHandler* h, DPDict* dict, DPCryptFilter** filter) {
    DPName* name = szGetCryptFilterName(dict);
    bool identity = name && strcmp(name->text, "Identity") == 0;
    *filter = nullptr;
    if (h->V <= 3) return identity;
    if (identity || h->filters[DP_CRYPT_STMF].method == DP_CRYPT_NONE) return true;
    *filter = name ? dpCryptGetFilterKey(h, name) : &h->filters[DP_CRYPT_STMF];
    return false;
}

}  // namespace

int szEncryptString(DPDOC* doc, DPSecurityHandler* h, uint32_t number, uint32_t generation, const uint8_t* bytes,
                    uint64_t* length, uint8_t** out) {
    *out = nullptr;
    if (h->V == 4 && h->filters[DP_CRYPT_STRF].method == DP_CRYPT_NONE) return 0;
    *out = encryptString(doc, bytes, number, generation, length);
    return *out ? 0 : kvnErrorOr(KVN_ERR_NO_MEMORY);
}

int szEncryptStreamData(DPDOC*, DPSecurityHandler* h, DPDict* dict, uint32_t number, uint32_t generation,
                        KVNBuff* data) {
    DPCryptFilter* filter = nullptr;
    if (streamCopied(h, dict, &filter)) return 0;
    uint64_t length = kvnBufferGetLength(data);
    auto* bytes = static_cast<uint8_t*>(kvnBufferGetData(data));
    int method = filter ? filter->method : DP_CRYPT_V2;
    if (method == DP_CRYPT_AESV2 || method == DP_CRYPT_AESV3) {
        uint8_t key[32];
        int keyLength = 32;
        if (h->V <= 4) {
            dpMakeObjectKeyAES(key, h->key, h->n, number, generation);
            keyLength = 16;
        } else {
            memcpy(key, h->key, 32);
        }
        uint8_t* encrypted = aesEncryptBuffer(key, keyLength, bytes, &length);
        memset(key, 0, sizeof key);
        if (!encrypted) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        kvnBufferReset(data);
        int rc = kvnBufferAddData(data, encrypted, size_t(length));
        free(encrypted);
        return rc;
    }
    RC4State rc4;
    dpMakeObjectKey(&rc4, h->key, h->n, number, generation);
    rc4Crypt(&rc4, bytes, size_t(length));
    memset(&rc4, 0, sizeof rc4);
    return 0;
}

int dpDocEnsureFileId(DPDOC* doc) {
    DPDict* trailer = doc ? dpDocGetTrailer(doc) : nullptr;
    DPObj* id = trailer ? dpDictGet(trailer, "ID", DP_ARRAY) : nullptr;
    kvnErrorTolerate("a trailer without an ID array gets a new one");
    if (!trailer || (id && dpArrayLen(id->u.array) >= 1)) return 0;
    DPArray* a = dpArrayCreateInArena(doc, 2, trailer->arena);
    if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    a->count = 0;
    for (int i = 0; i < 2; i++) {
        DPObj v;
        dpObjSetRandomString(trailer->arena, &v);
        v.type = DP_STRING;
        if (!v.u.str || dpArrayAppend(a, &v)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPObj v;
    return dpDictPutValue(trailer, "ID", dpObjSetArray(a, &v));
}

int szPrepareEncryption(DPDOC* doc) {
    if (!doc || doc->saveSecurity.V == 0) return 0;
    // The file key is made with the first element of the file identifier:
    // a file without one gets it before the key is.
    if (int rc = dpDocEnsureFileId(doc)) return rc;
    return dpDocCreateEncryptDict(doc, &doc->saveSecurity);
}
