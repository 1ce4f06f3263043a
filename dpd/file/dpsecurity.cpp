// Standard security handler: the Encrypt dictionary of revisions 2 to 4 (RC4
// and AES-128), file keys from passwords, user and owner password checks, the
// crypt filter slots and the document's security state.
#include "dpd/file/dpsecurity.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpsecuritypriv.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/crypto/kvncrypt.h"

namespace dpsec {

// Turns a password into the file key of an encrypted PDF and proves it by rebuilding the
// dictionary's U value. At opening, dpSecurityHandlerInit fills doc->security from the Encrypt
// dictionary, then tries the open password as user password and after that as owner password. The
// owner check decrypts O into the user password and hands it to the user check, so for V up to 4
// both end in dpComputeFileKeyAndU. That function relies on R, n and encryptMetadata, which must
// therefore be read first. The finished record is copied to doc->saveSecurity, and the later
// password commands compare the two records to see whether a password was changed since the
// opening.
DPObj* presentValue(DPDict* dict, const char* key) {
    DPObj* v = dpDictValue(dict, key);
    return v && v->type != DP_NULL ? v : nullptr;
}

// The answer points into the dictionary's own string, so it must not be freed. The length is
// written only on success, and it is needed because the bytes may contain zeros.
const uint8_t* stringBytes(DPDict* dict, const char* key, uint64_t* length) {
    DPObj* v = presentValue(dict, key);
    if (!v || v->type != DP_STRING || !v->u.str) return nullptr;
    *length = v->u.str->length;
    return v->u.str->bytes;
}

bool intValue(DPDict* dict, const char* key, int32_t* out) {
    DPObj* v = presentValue(dict, key);
    if (!v || (v->type != DP_INT && v->type != DP_REAL)) return false;
    *out = dpObjGetInt(v);
    return true;
}

// P is a 32-bit flag word whose four raw bytes enter the key hash, so it has its own conversion
// instead of going through intValue.
bool permissionValue(DPDict* encrypt, int32_t* out) {
    DPObj* v = presentValue(encrypt, "P");
    if (!v || (v->type != DP_INT && v->type != DP_REAL)) return false;
    *out = dpObjGetInt32Bits(v);
    return true;
}

// The digest is copied out before the heap block is wiped and freed, so `out` may be the same
// buffer that was just hashed. The context is finished afterwards: callers run md5Init before
// using it again.
int md5Finish(MD5* digest, uint8_t out[16]) {
    digest->finalize();
    uint8_t* d = digest->raw_digest();
    if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memcpy(out, d, 16);
    wipe(d, 16);
    free(d);
    return 0;
}

namespace {

// Fills a password up to 32 bytes.
const uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                              0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                              0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

}  // namespace

// A password of 5 units gives its 5 encoded bytes and then the first 27 bytes of kPadding; an
// empty or null one gives the whole padding, and one of 32 or more units uses none of it. The
// conversion cuts n to 32, which keeps both copies inside `out`.
int paddedPassword(const ichar* text, uint64_t length, uint8_t out[32]) {
    uint64_t n = length;
    char* bytes = convertiPassword2PDFDocEnc(text, &n);
    if (!bytes) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memcpy(out, bytes, n);
    memcpy(out + n, kPadding, 32 - n);
    // 33 is the full size of the block that the conversion allocates, whatever the password's
    // length.
    wipe(bytes, 33);
    free(bytes);
    return 0;
}

// Clearing the whole field first removes the tail of a longer earlier password and leaves a zero
// terminator, as at most 127 units are copied. The text must not lie inside the field, or it would
// be wiped before the copy. A null text just clears the field.
void setPassword(ichar* field, uint64_t* fieldLength, const ichar* text, uint64_t length) {
    wipe(field, DP_SECURITY_PASSWORD_UNITS * sizeof(ichar));
    uint64_t n = text ? std::min<uint64_t>(length, DP_SECURITY_PASSWORD_UNITS - 1) : 0;
    if (n) memcpy(field, text, n * sizeof(ichar));
    *fieldLength = n;
}

bool samePassword(const ichar* a, uint64_t aLength, const ichar* b, uint64_t bLength) {
    return aLength == bLength && (aLength == 0 || memcmp(a, b, aLength * sizeof(ichar)) == 0);
}

// Each pass keys RC4 afresh with every key byte XORed with the pass number, so pass 0 uses the key
// itself and a single pass is plain RC4. RC4 is its own inverse, so decryption makes the same
// calls and only counts the numbers down: 19 to 0 for 20 passes. n may be at most 16, the size of
// `k`.
void rc4Passes(uint8_t* data, int size, const uint8_t* key, int n, int passes, bool decrypt) {
    uint8_t k[16];
    RC4State rc4;
    for (int pass = 0; pass < passes; pass++) {
        int x = decrypt ? passes - 1 - pass : pass;
        for (int i = 0; i < n; i++) k[i] = uint8_t(key[i] ^ x);
        rc4Init(&rc4, k, size_t(n));
        rc4Crypt(&rc4, data, size_t(size));
    }
    wipe(k, sizeof k);
    wipe(&rc4, sizeof rc4);
}

}  // namespace dpsec

using namespace dpsec;

namespace {

// Unicode code points that PDFDocEncoding places at bytes 0x18 to 0x1F and
// 0x80 to 0x9E.
const char16_t kDocEnc18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// The position in the table is the encoding, so entries cannot be reordered: 0x0160 stands at
// index 23 and becomes byte 0x97.
const char16_t kDocEnc80[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};

// Gives exactly one byte per unit, so the encoded length equals the unit count. The tables are
// searched first; other units below 256 keep their value and the rest become 127.
uint8_t docEncByte(ichar c) {
    for (int i = 0; i < 8; i++)
        if (kDocEnc18[i] == c) return uint8_t(0x18 + i);
    for (int i = 0; i < 31; i++)
        if (kDocEnc80[i] == c) return uint8_t(0x80 + i);
    // The euro sign lies outside both table ranges and above 255, so without this line it would
    // end up as 127.
    if (c == 0x20AC) return 0xA0;
    return c < 256 ? uint8_t(c) : 127;
}

// The O or U string of revisions 2 to 4: at least 32 bytes.
const uint8_t* hashString(DPDict* encrypt, bool owner) {
    uint64_t n = 0;
    const uint8_t* s = stringBytes(encrypt, owner ? "O" : "U", &n);
    if (!s) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "No %s key in encrypt dict", owner ? "owner" : "user");
        return nullptr;
    }
    // Longer strings are accepted, because the callers read no more than the first 32 bytes.
    if (n < 32) {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "%s key not correct length", owner ? "Owner" : "User");
        return nullptr;
    }
    return s;
}

// Chooses the longer scheme: 50 extra MD5 rounds, 20 RC4 passes instead of one, and a U value of
// which only 16 bytes count.
bool rc4Revision(const DPSecurityHandler* h) { return h->R == 3 || h->R == 4; }

// The key bytes that RC4 uses for a revision: 5 for revision 2.
int keyLength(const DPSecurityHandler* h) {
    // The clamp keeps the key within the 16 bytes of an MD5 digest and of the key buffer in
    // rc4Passes; an n of 0 would give 5.
    return rc4Revision(h) ? std::clamp<int>(h->n, 5, 16) : 5;
}

}  // namespace

// A null text gives an empty string, so a null answer means only that memory ran out. Callers must
// go by the returned length and not by the terminator, since a zero unit in the text is encoded as
// a zero byte.
char* convertiPassword2PDFDocEnc(const ichar* text, uint64_t* length) {
    uint64_t n = text ? std::min<uint64_t>(*length, 32) : 0;
    auto* out = static_cast<char*>(kvnMalloc(33, "convertiPassword2PDFDocEnc"));
    if (!out) return nullptr;
    for (uint64_t i = 0; i < n; i++) out[i] = static_cast<char>(docEncByte(text[i]));
    out[n] = 0;
    *length = n;
    return out;
}

int dpSecurityHashFileId(DPDict* trailer, MD5* digest) {
    DPObj* id = presentValue(trailer, "ID");
    // A file without an identifier was keyed with an empty one, as other
    // readers take it.
    if (!id) return 0;
    // An ID that is present but is not an array, or is an empty one, is an error, unlike a missing
    // ID. The element called ID[1] in the message is index 0 here.
    DPObj* first = id->type == DP_ARRAY && dpArrayLen(id->u.array) > 0
                       ? dpArrayGetObj(id->u.array, 0)
                       : nullptr;
    if (!first || first->type != DP_STRING || !first->u.str)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Expected string for ID[1]");
    digest->update(first->u.str->bytes, first->u.str->length);
    return 0;
}

// The hash takes the padded password, 32 bytes of O, P, the file identifier and possibly four 0xFF
// bytes, in that order; any other order gives a different key. h->key is written whether or not
// the password is right, so it means something only once the U value has been compared.
int dpComputeFileKeyAndU(DPSecurityHandler* h, uint8_t u[32], DPDict* trailer, DPDict* encrypt,
                         const ichar* password, uint64_t length) {
    uint8_t padded[32], digest[16];
    if (int rc = paddedPassword(password, length, padded)) return rc;
    MD5 md5;
    md5.update(padded, 32);
    wipe(padded, sizeof padded);
    // O is part of the hash, so a new O also means a new file key and a new U.
    const uint8_t* o = hashString(encrypt, true);
    if (!o) return kvnErrorCode();
    md5.update(o, 32);
    int32_t p;
    // P is taken from the dictionary and not from h->P, where initHandler has set extra bits.
    // Hashing that changed word would give another key.
    if (!permissionValue(encrypt, &p))
        return KVN_FAIL(KVN_ERR_MISSING_KEY, "No permissions key in encrypt dict");
    uint8_t pBytes[4];
    putLE32(pBytes, p);
    md5.update(pBytes, 4);
    if (int rc = dpSecurityHashFileId(trailer, &md5)) return rc;
    // Metadata left in clear changes the key from revision 4 on.
    if (h->R >= 4 && !h->encryptMetadata) {
        static const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        md5.update(ff, 4);
    }
    if (int rc = md5Finish(&md5, digest)) return rc;
    int n = keyLength(h);
    if (rc4Revision(h)) {
        // Each round hashes only the first n bytes of the previous digest: with n = 5, five bytes
        // go in and sixteen come out. The owner key differs here, as it feeds back all 16.
        for (int i = 0; i < 50; i++) {
            md5Init(&md5);
            md5.update(digest, size_t(n));
            if (int rc = md5Finish(&md5, digest)) return rc;
        }
    }
    memcpy(h->key, digest, size_t(n));
    wipe(digest, sizeof digest);

    // U starts as the MD5 of the padding and the file identifier, encrypted in 20 passes with the
    // new key. That fills 16 bytes; the rest is fixed filler, which dpCheckUserPassword leaves out
    // of its comparison.
    if (rc4Revision(h)) {
        static const uint8_t filler[16] = {0x51, 0x93, 0xAE, 0x00, 0xA7, 0xD2, 0xF7, 0xF3,
                                           0x62, 0x8E, 0x31, 0x5F, 0x47, 0xDE, 0x11, 0x54};
        md5Init(&md5);
        md5.update(kPadding, 32);
        if (int rc = dpSecurityHashFileId(trailer, &md5)) return rc;
        if (int rc = md5Finish(&md5, u)) return rc;
        rc4Passes(u, 16, h->key, n, 20, false);
        memcpy(u + 16, filler, 16);
    } else {
        // For the short scheme U is the padding string itself, encrypted once with the 5-byte key,
        // so all 32 bytes can be compared.
        memcpy(u, kPadding, 32);
        rc4Passes(u, 32, h->key, 5, 1, false);
    }
    wipe(&md5, sizeof md5);
    return 0;
}

// This key depends only on the password, the revision and n, not on P or the file identifier. That
// lets O be decrypted before anything else about the password is known.
int dpComputeOwnerKey(DPSecurityHandler* h, uint8_t key[16], const uint8_t* password,
                      uint64_t length) {
    uint8_t padded[32], digest[16];
    if (password && length) {
        uint64_t n = std::min<uint64_t>(length, 32);
        memcpy(padded, password, n);
        memcpy(padded + n, kPadding, 32 - n);
    } else if (int rc = paddedPassword(h->userPassword, h->userPasswordLength, padded)) {
        return rc;
    }
    MD5 md5;
    md5.update(padded, 32);
    wipe(padded, sizeof padded);
    if (int rc = md5Finish(&md5, digest)) return rc;
    if (rc4Revision(h)) {
        for (int i = 0; i < 50; i++) {
            md5Init(&md5);
            md5.update(digest, 16);
            if (int rc = md5Finish(&md5, digest)) return rc;
        }
    }
    // Only keyLength(h) bytes of `key` are written, so callers must pass the same length on to
    // RC4.
    memcpy(key, digest, size_t(keyLength(h)));
    wipe(digest, sizeof digest);
    wipe(&md5, sizeof md5);
    return 0;
}

// For V up to 4 the key is derived before the comparison, so a refused password still replaces
// h->key. Callers that need the old key have to save it, as docCheck does.
int dpCheckUserPassword(DPSecurityHandler* h, DPDict* trailer, DPDict* encrypt,
                        const ichar* password, uint64_t length) {
    if (h->V > 4) return dpCheckUserPasswordR6(h, trailer, encrypt, password, length);
    // Without a usable U nothing can prove a password right.
    const uint8_t* stored = hashString(encrypt, false);
    if (!stored) return kvnErrorCode();
    uint8_t u[32];
    if (int rc = dpComputeFileKeyAndU(h, u, trailer, encrypt, password, length)) return rc;
    bool same = memcmp(u, stored, rc4Revision(h) ? 16 : 32) == 0;
    wipe(u, sizeof u);
    if (!same) return KVN_FAIL(KVN_ERR_MISMATCH, "Invalid user password");
    return 0;
}

// O is the padded user password encrypted with a key made from the owner password. There is no
// direct test of the owner password: a wrong one decrypts O to other bytes, which the user check
// then refuses.
int dpCheckOwnerPassword(DPSecurityHandler* h, DPDict* trailer, DPDict* encrypt,
                         const ichar* password, uint64_t length) {
    if (h->V > 4) return dpCheckOwnerPasswordR6(h, trailer, encrypt, password, length);
    uint64_t n = length;
    char* bytes = convertiPassword2PDFDocEnc(password, &n);
    if (!bytes) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    uint8_t key[16];
    int rc = dpComputeOwnerKey(h, key, reinterpret_cast<const uint8_t*>(bytes), n);
    wipe(bytes, 33);
    free(bytes);
    if (rc) return rc;
    const uint8_t* o = hashString(encrypt, true);
    if (!o) return kvnErrorCode();
    uint8_t user[32];
    memcpy(user, o, 32);
    rc4Passes(user, 32, key, keyLength(h), rc4Revision(h) ? 20 : 1, true);
    wipe(key, sizeof key);
    ichar units[32];
    // Both encoding tables hold only values above 255, so these units pass through docEncByte
    // unchanged, and 32 of them leave no room for padding. The user check therefore hashes exactly
    // the decrypted bytes.
    for (int i = 0; i < 32; i++) units[i] = user[i];
    wipe(user, sizeof user);
    rc = dpCheckUserPassword(h, trailer, encrypt, units, 32);
    // The user password is kept in its padded form of 32 units: a 5-character password is followed
    // by 27 padding bytes. It pads to the same 32 bytes as the short form and so leads to the same
    // key.
    if (rc == 0 && h->userPasswordLength == 0)
        setPassword(h->userPassword, &h->userPasswordLength, units, 32);
    wipe(units, sizeof units);
    return rc;
}

// Values are changed only where the filter gives a recognised one, so the slot's earlier contents
// act as defaults. The name is set last, and only once a filter dictionary was found; a name that
// CF lacks leaves the slot as it was.
void dpCryptFilterLoad(DPCryptFilter* slot, DPDict* cf, const DPName* name) {
    if (!slot || !name) return;
    DPDictEntry* e = dpDictGetEntry(cf, name);
    if (!e) return;
    DPObj* v = dpDictEntryValue(e);
    // The entry may be a reference to a separate object, which is resolved through the document
    // that owns CF.
    DPDict* filter = v->type == DP_REF ? dpDocObjGetDict(cf->doc, v) : dpObjGetDict(v);
    if (!filter) return;
    if (DPObj* cfm = presentValue(filter, "CFM"); cfm && cfm->type == DP_NAME) {
        const char* m = dpNameGetStr(cfm->u.name);
        if (strcmp(m, "V2") == 0)
            slot->method = DP_CRYPT_V2;
        else if (strcmp(m, "AESV2") == 0)
            slot->method = DP_CRYPT_AESV2;
        else if (strcmp(m, "AESV3") == 0)
            slot->method = DP_CRYPT_AESV3;
    }
    if (DPObj* ev = presentValue(filter, "AuthEvent"); ev && ev->type == DP_NAME) {
        const char* m = dpNameGetStr(ev->u.name);
        if (strcmp(m, "DocOpen") == 0)
            slot->authEvent = DP_CRYPT_DOCOPEN;
        else if (strcmp(m, "EFOpen") == 0)
            slot->authEvent = DP_CRYPT_EFOPEN;
    }
    if (DPObj* len = presentValue(filter, "Length"); len && len->type == DP_INT)
        slot->length = len->u.i;
    slot->name = const_cast<DPName*>(name);
}

int dpSecurityLoadCryptFilters(DPDOC* doc, DPDict* encrypt) {
    DPSecurityHandler* h = &doc->security;
    DPDict* cf = dpObjAsDict(presentValue(encrypt, "CF"));
    if (!cf) return KVN_FAIL(KVN_ERR_MISSING_KEY, "/CF missing from Encrypt V4 dictionary");
    int32_t entries = dpDictCount(cf);
    h->filterCount = std::max(entries, 3);
    DPName* identity = dpNameCreate("Identity");
    if (!identity) return kvnErrorCode();
    h->filters[DP_CRYPT_IDENTITY].name = identity;
    // Slots 1 to 3 start as copies of Identity, so a missing StmF, StrF or EFF, or one that CF
    // does not define, counts as Identity.
    for (int i = DP_CRYPT_STMF; i <= DP_CRYPT_EFF; i++)
        h->filters[i] = h->filters[DP_CRYPT_IDENTITY];
    struct Pick {
        const char* key;
        int slot;
    };
    for (Pick p :
         {Pick{"StmF", DP_CRYPT_STMF}, Pick{"StrF", DP_CRYPT_STRF}, Pick{"EFF", DP_CRYPT_EFF}}) {
        DPObj* name = presentValue(encrypt, p.key);
        if (!name || name->type != DP_NAME) continue;
        dpCryptFilterLoad(&h->filters[p.slot], cf, name->u.name);
        if (p.slot != DP_CRYPT_EFF) h->filters[DP_CRYPT_STMF].authEvent = DP_CRYPT_DOCOPEN;
    }
    if (entries > 3) {
        int next = 4;
        // Further filters take slots 4 to 9, so at most six are kept and the bound on `next`
        // protects the array.
        for (int32_t i = 0; i < dpDictCount(cf) && next < DP_CRYPT_FILTER_SLOTS; i++) {
            DPName* name = dpNameFind(dpDictEntryKey(dpDictEntryAt(cf, i)));
            // Names are compared by pointer, which relies on equal names sharing one DPName.
            if (!name || name == h->filters[DP_CRYPT_STMF].name ||
                name == h->filters[DP_CRYPT_STRF].name)
                continue;
            dpCryptFilterLoad(&h->filters[next++], cf, name);
        }
        // The count becomes one past the last slot used: with two further filters `next` ends at
        // 6, and slots 0 to 5 are covered.
        if (next > 4) h->filterCount = next;
    }
    return 0;
}

namespace {

// A slot without a name is not Identity. This matters for versions without crypt filters, where
// initHandler names only slot 0 and the password check must still run.
bool isIdentity(const DPCryptFilter& f) { return f.name && strcmp(f.name->text, "Identity") == 0; }

// Everything the key derivation reads from the handler, namely V, R, n and encryptMetadata, is set
// before the first password check. Errors return at once and leave the record partly filled.
int initHandler(DPDOC* doc, DPSecurityHandler* h, DPDict* trailer, DPDict* encrypt) {
    if (DPObj* filter = presentValue(encrypt, "Filter")) {
        char text[DP_OBJ_STR_SIZE];
        const char* name =
            filter->type == DP_NAME ? dpNameGetStr(filter->u.name) : dpObjToStrBuf(filter, text);
        if (filter->type != DP_NAME || strcmp(name, "Standard") != 0)
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "Encryption filter '%s' not supported", name);
    }
    int32_t v, r, bits;
    if (!intValue(encrypt, "V", &v))
        return KVN_FAIL(KVN_ERR_MISSING_KEY, "/V (Version) missing from encryption");
    h->V = uint8_t(v);
    if (v == 4 || v == 5) {
        if (int rc = dpSecurityLoadCryptFilters(doc, encrypt)) return rc;
    } else if (v != 0) {
        // These versions have no crypt filters in the dictionary, so the stream and string slots
        // are set to RC4 by hand.
        if (!(h->filters[DP_CRYPT_IDENTITY].name = dpNameCreate("Identity"))) return kvnErrorCode();
        h->filters[DP_CRYPT_STMF].method = DP_CRYPT_V2;
        h->filters[DP_CRYPT_STRF].method = DP_CRYPT_V2;
        h->filterCount = 3;
    }
    if (!intValue(encrypt, "R", &r))
        return KVN_FAIL(KVN_ERR_MISSING_KEY, "/R (Revision) missing from encryption");
    h->R = uint8_t(r);
    // Length is in bits: 128 gives 16 bytes and 56 gives 7. Values outside 40 to 128 are pulled to
    // the nearer limit, which keeps n between 5 and 16.
    if (intValue(encrypt, "Length", &bits))
        h->n = uint8_t(std::clamp(bits, 40, 128) / 8);
    else
        h->n = r == 2 ? 5 : 16;
    // Revision 2 derives 5 key bytes whatever Length says.
    if (r == 2) h->n = 5;
    DPObj* meta = presentValue(encrypt, "EncryptMetadata");
    // Only a boolean false switches this off; a missing entry or one of another type counts as
    // true.
    h->encryptMetadata = meta && meta->type == DP_BOOL ? uint8_t(meta->u.i != 0) : 1;
    int32_t p;
    // Fixed bits are forced on in the handler's copy only: a P of 4 becomes 0xF0C4 for revision 3
    // and 0xC4 for revision 2. Without a P every bit is set, although the RC4 key derivation still
    // fails later for want of it.
    if (permissionValue(encrypt, &p))
        h->P = p | 0xC0 | (r == 3 || r == 4 ? 0xF000 : 0);
    else
        h->P = -1;
    h->encryptObject = dpObjIdNumber(dpDictGetId(encrypt));

    // Nothing is encrypted: no password needs to be known.
    if (isIdentity(h->filters[DP_CRYPT_STMF]) && isIdentity(h->filters[DP_CRYPT_STRF])) return 0;

    const DPSecurityPassword& pw = doc->openPassword;
    // An empty open password is tried too, so a file whose user password is empty opens without
    // asking. Any failure here, not just a mismatch, leads on to the owner check, whose result is
    // the one reported.
    if (dpCheckUserPassword(h, trailer, encrypt, pw.text, pw.length) == 0) {
        setPassword(h->userPassword, &h->userPasswordLength, pw.text, pw.length);
        return 0;
    }
    if (int rc = dpCheckOwnerPassword(h, trailer, encrypt, pw.text, pw.length)) {
        // Refusing a password nobody gave: say what is missing.
        if (rc == KVN_ERR_MISMATCH && pw.length == 0)
            return KVN_FAIL(rc, "The document is protected: a password is needed to open it");
        return rc;
    }
    setPassword(h->ownerPassword, &h->ownerPasswordLength, pw.text, pw.length);
    // The user password of AES-256 cannot be recovered; the owner password
    // stands in for it, so that a re-save with new keys keeps the file closed.
    if (h->V >= 5) setPassword(h->userPassword, &h->userPasswordLength, pw.text, pw.length);
    return 0;
}

}  // namespace

// The copy is shallow: both records share the filter names and the list of cross-reference
// streams. It also makes their passwords equal, which is how docCheck later recognises a change.
// The open password is wiped even after a failure, so another attempt has to set it again.
int dpSecurityHandlerInit(DPDOC* doc, DPDict* trailer, DPDict* encrypt) {
    if (!doc) return 0;
    int rc = initHandler(doc, &doc->security, trailer, encrypt);
    doc->saveSecurity = doc->security;
    dpSecuritySetOpenPassword(doc, nullptr, 0);
    return rc;
}

// ---------------------------------------------------------------------------
// The document's security state

void dpSecurityDocInit(DPDOC* doc) {
    if (!doc) return;
    for (DPSecurityHandler* h : {&doc->security, &doc->saveSecurity}) {
        h->P = DP_PERMISSIONS_DEFAULT;
        h->encryptMetadata = 1;
    }
}

int dpSecurityNoteXRefStream(DPDOC* doc, uint32_t number, const DPObj* obj) {
    // Only a stream of type XRef: a damaged file may lead the reader to
    // another object first.
    if (!doc || !number || !obj || obj->type != DP_STREAM || !obj->u.stream || !obj->u.stream->dict)
        return 0;
    DPObj* type = presentValue(obj->u.stream->dict, "Type");
    if (!type || type->type != DP_NAME || strcmp(dpNameGetStr(type->u.name), "XRef") != 0) return 0;
    DPSecurityHandler* h = &doc->security;
    // An object that is noted twice is listed once, and the second call still succeeds.
    for (int32_t i = 0; i < h->xrefStreamCount; i++)
        if (h->xrefStreams[i] == number) return 0;
    // The arena keeps what it hands out; the list is short (one stream per
    // update of the file).
    auto* grown = static_cast<uint32_t*>(
        kvnChainAllocr(doc->arena, sizeof(uint32_t) * (uint64_t(h->xrefStreamCount) + 1)));
    if (!grown) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (h->xrefStreamCount)
        memcpy(grown, h->xrefStreams, sizeof(uint32_t) * size_t(h->xrefStreamCount));
    // The count and the pointer change only after the copy is complete, so a failed allocation
    // leaves the old list usable.
    grown[h->xrefStreamCount++] = number;
    h->xrefStreams = grown;
    return 0;
}

void dpSecuritySetOpenPassword(DPDOC* doc, const ichar* text, uint64_t length) {
    if (doc) setPassword(doc->openPassword.text, &doc->openPassword.length, text, length);
}

void dpSecurityDocRelease(DPDOC* doc) {
    if (!doc) return;
    wipe(&doc->security, sizeof doc->security);
    wipe(&doc->saveSecurity, sizeof doc->saveSecurity);
    wipe(&doc->openPassword, sizeof doc->openPassword);
}

// ---------------------------------------------------------------------------
// Password checks of the security commands

namespace {

enum class Kind { Owner, User };

// Answers 1 or 0 in three steps: a password changed since the opening is compared as text, a
// document not encrypted in both records accepts any password, and otherwise the password is
// tested against the file's Encrypt dictionary.
int docCheck(DPDOC* doc, const ichar* password, uint64_t length, Kind kind) {
    if (!doc) return 0;
    DPSecurityHandler* read = &doc->security;
    DPSecurityHandler* save = &doc->saveSecurity;
    bool owner = kind == Kind::Owner;
    const ichar* readPw = owner ? read->ownerPassword : read->userPassword;
    uint64_t readLen = owner ? read->ownerPasswordLength : read->userPasswordLength;
    const ichar* savePw = owner ? save->ownerPassword : save->userPassword;
    uint64_t saveLen = owner ? save->ownerPasswordLength : save->userPasswordLength;
    // A password set since the opening must be given as set.
    if (!samePassword(readPw, readLen, savePw, saveLen))
        return samePassword(savePw, saveLen, password, std::min<uint64_t>(length, 127));
    if (!read->encrypted || !save->encrypted) return 1;
    DPDict* encrypt = dpDocGetEncryptDict(doc);
    DPDict* trailer = encrypt ? dpDocGetTrailer(doc) : nullptr;
    if (!encrypt || !trailer) return 0;
    // The checks derive keys into the records; the records' own keys stay.
    uint8_t readKey[sizeof read->key], saveKey[sizeof save->key];
    memcpy(readKey, read->key, sizeof readKey);
    memcpy(saveKey, save->key, sizeof saveKey);
    int32_t readP = read->P, saveP = save->P;
    int rc;
    if (owner) {
        rc = dpCheckOwnerPassword(read, trailer, encrypt, password, length);
    } else {
        rc = dpCheckUserPassword(read, trailer, encrypt, password, length);
        // The save settings may carry another version or revision than the file, so a refused user
        // password gets a second try with that record.
        if (rc) rc = dpCheckUserPassword(save, trailer, encrypt, password, length);
    }
    // The restoring comes before the result is looked at, because a failed check may have
    // overwritten a key as well.
    memcpy(read->key, readKey, sizeof readKey);
    memcpy(save->key, saveKey, sizeof saveKey);
    wipe(readKey, sizeof readKey);
    wipe(saveKey, sizeof saveKey);
    read->P = readP;
    save->P = saveP;
    if (rc) return 0;
    // Both records receive the accepted password, so they stay equal and the next call of this
    // kind does not take it for a changed one.
    for (DPSecurityHandler* h : {read, save}) {
        if (owner)
            setPassword(h->ownerPassword, &h->ownerPasswordLength, password, length);
        else
            setPassword(h->userPassword, &h->userPasswordLength, password, length);
    }
    return 1;
}

}  // namespace

int dpDocCheckOwnerPassword(DPDOC* doc, const ichar* password, uint64_t length) {
    return docCheck(doc, password, length, Kind::Owner);
}

int dpDocCheckUserPassword(DPDOC* doc, const ichar* password, uint64_t length) {
    return docCheck(doc, password, length, Kind::User);
}
