// Keys of single objects, decryption of strings and streams while a file is
// read, encryption of strings for the writer and the AES context wrappers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpsecuritypriv.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnmem.h"
#include "global/crypto/kvncrypt.h"
#include "global/crypto/rijndael.h"
#include "global/text/utils_path.h"

using namespace dpsec;

namespace {

constexpr int kBlock = 16;

// MD5 of the first n key bytes, the object number (3 bytes) and generation
// (2 bytes), least significant first, and for AES the bytes "sAlT"; cut to
// min(n + 5, 16) bytes. Answers that number.
int objectKey(uint8_t out[16], const uint8_t* fileKey, int n, uint32_t number, uint32_t generation,
              bool aes) {
    // The buffer has room for 16 key bytes, 5 for number and generation and 4 for the AES salt. A
    // longer file key, such as one of 32 bytes, must be cut to fit.
    n = std::clamp(n, 0, 16);
    uint8_t buf[16 + 9];
    memcpy(buf, fileKey, size_t(n));
    // Object 300 of generation 0 appends 2C 01 00 00 00.
    uint8_t* p = buf + n;
    *p++ = uint8_t(number);
    *p++ = uint8_t(number >> 8);
    *p++ = uint8_t(number >> 16);
    *p++ = uint8_t(generation);
    *p++ = uint8_t(generation >> 8);
    if (aes) {
        static const uint8_t salt[4] = {0x73, 0x41, 0x6C, 0x54};
        memcpy(p, salt, 4);
        p += 4;
    }
    MD5 md5;
    md5.update(buf, size_t(p - buf));
    wipe(buf, sizeof buf);
    // A 5-byte file key gives a 10-byte object key; one of 11 or more bytes gives the full 16.
    int size = std::min(n + 5, 16);
    uint8_t digest[16];
    if (md5Finish(&md5, digest)) memset(digest, 0, sizeof digest);
    // All 16 bytes are set, because aesKey answers a key length of 16 even where fewer bytes were
    // derived; the rest of the key is then zero.
    memset(out, 0, 16);
    memcpy(out, digest, size_t(size));
    wipe(digest, sizeof digest);
    return size;
}

// Cipher key of a string method: the AES-128 object key or the AES-256 file key.
int aesKey(const DPSecurityHandler* h, int method, uint32_t number, uint32_t generation, uint8_t key[32]) {
    if (method == DP_CRYPT_AESV3) {
        memcpy(key, h->key, 32);
        return 32;
    }
    dpMakeObjectKeyAES(key, h->key, h->n, number, generation);
    return 16;
}

// The Encrypt dictionary and the cross-reference streams are stored in clear.
bool storedInClear(const DPSecurityHandler* h, uint32_t number) {
    if (h->encryptObject && number == h->encryptObject) return true;
    for (int32_t i = 0; i < h->xrefStreamCount; i++)
        if (h->xrefStreams[i] == number) return true;
    return false;
}

bool typeIs(DPDict* dict, const char* type) {
    DPObj* v = presentValue(dict, "Type");
    return v && v->type == DP_NAME && strcmp(dpNameGetStr(v->u.name), type) == 0;
}

}  // namespace

void dpMakeObjectKey(RC4State* state, const uint8_t* fileKey, int n, uint32_t number, uint32_t generation) {
    uint8_t key[16];
    int size = objectKey(key, fileKey, n, number, generation, false);
    rc4Init(state, key, size_t(size));
    wipe(key, sizeof key);
}

int dpMakeObjectKeyAES(uint8_t key[16], const uint8_t* fileKey, int n, uint32_t number, uint32_t generation) {
    return objectKey(key, fileKey, n, number, generation, true);
}

// Finds the crypt filter that a stream dictionary names, looking only at the first filter of a
// chain. Null means that it names none, and dpDecryptStream then uses the StmF slot.
DPName* szGetCryptFilterName(DPDict* dict) {
    DPObj* filter = dpStreamDictValue(dict, "Filter");
    if (filter && dpTypeIsArray(filter->type)) filter = dpArrayGetObj(filter->u.array, 0);
    if (!filter || filter->type != DP_NAME || !filter->u.name) return nullptr;
    DPName* first = filter->u.name;
    if (strcmp(first->text, "Identity") == 0) return first;
    bool crypt = strcmp(first->text, "Crypt") == 0;
    const DPObj* name = nullptr;
    if (DPDict* parms = dpStreamGetDecodeParms(dict, 0)) {
        // A nested Crypt dictionary counts whatever the first filter is. A plain Name counts only
        // if that filter is Crypt, since otherwise the parameters belong to another filter.
        const DPObj* nested = dpStreamDictValue(parms, "Crypt");
        if (nested && nested->type == DP_DICT)
            name = dpStreamDictValue(nested->u.dict, "Name");
        else if (crypt)
            name = dpStreamDictValue(parms, "Name");  // the Crypt filter's own parameters
    }
    if (name && name->type == DP_NAME && name->u.name) return name->u.name;
    // A Crypt filter that names none is the Identity filter.
    return crypt ? dpNameCreate("Identity") : nullptr;
}

// Answers a slot in every case: a null or unknown name gets the StmF slot. Names are compared by
// pointer, which works only as long as equal names share one DPName.
DPCryptFilter* dpCryptGetFilterKey(DPSecurityHandler* h, const DPName* name) {
    for (int i = 0; name && i < std::min<int32_t>(h->filterCount, DP_CRYPT_FILTER_SLOTS); i++)
        if (h->filters[i].name == name) return &h->filters[i];
    return &h->filters[DP_CRYPT_STMF];
}

// Decrypts no data itself: it sets the cipher and key on the stream's file feed, or clears them
// for data stored in clear. A stream with any other kind of source is left alone.
int dpDecryptStream(DPDOC* doc, DPStream* stream, uint32_t number, uint32_t generation) {
    if (!doc || !stream || !doc->security.encrypted) return 0;
    DPFeed* source = dpStreamGetSourceFeed(stream);
    if (dpFeedGetKind(source) != DP_FEED_FILE) return 0;
    DPSecurityHandler* h = &doc->security;
    // Cross-reference streams, the Encrypt dictionary and metadata left in
    // clear are stored as they are.
    if (storedInClear(h, number) || typeIs(stream->dict, "XRef") ||
        (!h->encryptMetadata && typeIs(stream->dict, "Metadata"))) {
        dpFileFeedClearEncrypted(source);
        return 0;
    }
    // The filter chain may not be stacked yet: the dictionary names the crypt filter too.
    DPName* crypt = stream->cryptFilter ? stream->cryptFilter : szGetCryptFilterName(stream->dict);
    const DPCryptFilter* slot = crypt ? dpCryptGetFilterKey(h, crypt) : &h->filters[DP_CRYPT_STMF];
    switch (slot->method) {
    case DP_CRYPT_V2: {
        RC4State rc4;
        dpMakeObjectKey(&rc4, h->key, h->n, number, generation);
        dpFileFeedSetRC4(source, &rc4);
        wipe(&rc4, sizeof rc4);
        break;
    }
    case DP_CRYPT_AESV2: {
        uint8_t key[16];
        dpMakeObjectKeyAES(key, h->key, h->n, number, generation);
        dpFileFeedSetAES128(source, key);
        wipe(key, sizeof key);
        break;
    }
    case DP_CRYPT_AESV3: dpFileFeedSetAES256(source, h->key); break;
    default: dpFileFeedClearEncrypted(source); break;
    }
    return 0;
}

// Decrypts in place. RC4 keeps the length, while AES shortens it by the vector and the padding.
int dpDecryptString(DPDOC* doc, DPSTRING* s, uint32_t number, uint32_t generation) {
    if (!doc || !s || !s->length || !doc->security.encrypted) return 0;
    DPSecurityHandler* h = &doc->security;
    int method = h->filters[DP_CRYPT_STRF].method;
    if (method == DP_CRYPT_NONE || storedInClear(h, number)) return 0;
    if (method == DP_CRYPT_AESV2 || method == DP_CRYPT_AESV3) {
        if (s->length <= kBlock) return 0;
        uint8_t key[32];
        int keyLength = aesKey(h, method, number, generation, key);
        aesDecryptBuffer(key, keyLength, s->bytes, s->length);
        wipe(key, sizeof key);
        // Of 32 stored bytes 16 remain without the vector; a last byte of 11 then removes 11 more
        // and leaves 5.
        uint64_t length = s->length - kBlock;
        uint8_t pad = s->bytes[length - 1];
        // A pad count larger than the text cannot be right. Nothing is cut then, and the unsigned
        // length cannot wrap below zero.
        if (pad <= length) length -= pad;
        s->length = length;
        return 0;
    }
    RC4State rc4;
    dpMakeObjectKey(&rc4, h->key, h->n, number, generation);
    rc4Crypt(&rc4, s->bytes, s->length);
    wipe(&rc4, sizeof rc4);
    return 0;
}

// The buffer starts with the vector, and the plain text is written over it from byte 0. The last
// 16 bytes are not part of the result, so the caller must shorten its length by 16, as
// dpDecryptString does.
void aesDecryptBuffer(const uint8_t* key, int keyLength, uint8_t* buffer, uint64_t length) {
    // Without a whole initialisation vector there is nothing to decrypt.
    if (!key || !buffer || length < kBlock) return;
    uint64_t m = length - kBlock;
    CRijndael aes;
    // The vector is read from the start of the buffer, so this has to come before the loop, whose
    // first pass overwrites those bytes.
    aes.makeKey(key, buffer, keyLength, kBlock);
    // Block by block into the start of the buffer: each cipher block is taken
    // before its bytes are overwritten. A short last block is zero-filled.
    uint8_t in[kBlock], out[kBlock];
    for (uint64_t at = 0; at < m; at += kBlock) {
        uint64_t n = std::min<uint64_t>(kBlock, m - at);
        memset(in, 0, sizeof in);
        memcpy(in, buffer + kBlock + at, size_t(n));
        aes.decryptBlockCBC(in, out);
        memcpy(buffer + at, out, size_t(n));
    }
    wipe(out, sizeof out);
}

// Answers a new buffer with the vector and the cipher text, which the caller owns, and puts its
// size in *length. If memory runs out the answer is null and *length keeps its value.
uint8_t* aesEncryptBuffer(const uint8_t* key, int keyLength, const uint8_t* data, uint64_t* length) {
    uint64_t n = data ? *length : 0;
    // Padding is always added: 5 bytes become 16, 16 become 32 and none become 16, each plus 16
    // for the vector.
    uint64_t padded = (n / kBlock + 1) * kBlock;
    auto* out = static_cast<uint8_t*>(kvnMalloc(size_t(padded + kBlock), "aesDecrypt"));
    if (!out) return nullptr;
    randomBytes(out, kBlock);
    uint8_t* text = out + kBlock;
    if (n) memcpy(text, data, size_t(n));
    // Each pad byte holds the pad count, 11 for a 5-byte text, which is what dpDecryptString cuts
    // off again.
    memset(text + n, int(padded - n), size_t(padded - n));
    CRijndael aes;
    aes.makeKey(key, out, keyLength, kBlock);
    aes.encrypt(text, text, size_t(padded), CRijndael::CBC);
    *length = padded + kBlock;
    return out;
}

// Works from saveSecurity, whereas reading uses security, so a document can be saved under other
// keys than it was opened with. The input is left untouched, and the caller owns the new buffer.
uint8_t* encryptString(DPDOC* doc, const uint8_t* bytes, uint32_t number, uint32_t generation,
                       uint64_t* length) {
    if (!doc || !length) return nullptr;
    DPSecurityHandler* h = &doc->saveSecurity;
    int method = h->filters[DP_CRYPT_STRF].method;
    if (method == DP_CRYPT_AESV2 || method == DP_CRYPT_AESV3) {
        uint8_t key[32];
        int keyLength = aesKey(h, method, number, generation, key);
        uint8_t* out = aesEncryptBuffer(key, keyLength, bytes, length);
        wipe(key, sizeof key);
        return out;
    }
    uint64_t n = bytes ? *length : 0;
    // An empty string still gets one byte, so that a null answer is left to mean failure.
    auto* out = static_cast<uint8_t*>(kvnMalloc(size_t(n ? n : 1), "encryptString"));
    if (!out) return nullptr;
    if (n) memcpy(out, bytes, size_t(n));
    // An Identity string filter keeps the bytes as they are.
    if (method != DP_CRYPT_NONE || h->V < 4) {
        // Versions below 4 know no crypt filters, so RC4 is used there even when the method says
        // none.
        RC4State rc4;
        dpMakeObjectKey(&rc4, h->key, h->n, number, generation);
        rc4Crypt(&rc4, out, size_t(n));
        wipe(&rc4, sizeof rc4);
    }
    *length = n;
    return out;
}

// Answers null when memory runs out; the wrappers below accept that null and do nothing.
CRijndael* aesCreate() { return new (std::nothrow) CRijndael(); }

void aesSetKey(CRijndael* aes, const uint8_t* key, int keyLength, const uint8_t iv[16]) {
    if (aes) aes->makeKey(key, iv, keyLength, kBlock);
}

// Each block is chained to the one before through the state in the context. Blocks must therefore
// be passed in order, and aesSetKey has to come before the first one.
void aesEncryptBlock(CRijndael* aes, const uint8_t in[16], uint8_t out[16]) {
    if (aes) aes->encryptBlockCBC(in, out);
}

void aesDecryptBlockInPlace(CRijndael* aes, uint8_t block[16]) {
    if (aes) aes->decryptBlockCBC(block, block);
}

void aesFree(CRijndael* aes) { delete aes; }
