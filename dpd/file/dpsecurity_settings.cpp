// Security settings of a document for saving: passwords, encryption type,
// crypt filter method, permission bits, and the writer of the Encrypt
// dictionary.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpsecuritypriv.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/crypto/kvncrypt.h"
#include "global/crypto/rijndael.h"

using namespace dpsec;

namespace {

// Bit 2 goes with every level of allowed changes.
constexpr int32_t kChangeBits = DP_PERM_MODIFY | DP_PERM_ANNOTATE | DP_PERM_FILL_FORMS | DP_PERM_ASSEMBLE;

void setBits(DPDOC* doc, int32_t bits, bool on) {
    int32_t& p = doc->saveSecurity.P;
    p = on ? (p | bits) : (p & ~bits);
    dpDocSetModified(doc);
}

bool hasName(const DPCryptFilter& f) { return f.name != nullptr; }

bool isIdentity(const DPCryptFilter& f) { return !f.name || strcmp(f.name->text, "Identity") == 0; }

// A generated owner password: 32 characters of 62, about 190 bits.
void generateOwnerPassword(DPSecurityHandler* s) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    ichar pw[32];
    // The minus 1 leaves out the terminating zero of the literal, so the index runs from 0 to 61,
    // and arc4random_uniform gives each value the same chance.
    for (ichar& c : pw) c = ichar(kAlphabet[arc4random_uniform(sizeof kAlphabet - 1)]);
    setPassword(s->ownerPassword, &s->ownerPasswordLength, pw, 32);
    wipe(pw, sizeof pw);
}

// O of revisions 2 to 4: the padded user password encrypted under the owner key.
int computeO(DPSecurityHandler* s, uint8_t o[32]) {
    uint8_t key[16];
    uint64_t n = s->ownerPasswordLength;
    char* owner = convertiPassword2PDFDocEnc(s->ownerPassword, &n);
    if (!owner) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = dpComputeOwnerKey(s, key, reinterpret_cast<uint8_t*>(owner), n);
    wipe(owner, 33);
    free(owner);
    if (!rc) rc = paddedPassword(s->userPassword, s->userPasswordLength, o);
    // Encrypts the padded password in place: revision 2 with 5 key bytes and one pass, revisions 3
    // and 4 with s->n bytes and 20 passes.
    if (!rc) rc4Passes(o, 32, key, s->R >= 3 ? s->n : 5, s->R >= 3 ? 20 : 1, false);
    wipe(key, sizeof key);
    return rc;
}

// Keeps the AES-256 dictionary of the file and its keys; only P, the
// metadata flag and Perms follow the settings (new permissions are not lost).
int updatePermissions(DPSecurityHandler* s, DPDict* encrypt) {
    // U, UE, O and OE stay valid because s->key does not change; only Perms has to be encrypted
    // again under it.
    int32_t p;
    DPObj* meta = presentValue(encrypt, "EncryptMetadata");
    // A missing EncryptMetadata counts as true, the default of the format.
    int metaNow = meta && meta->type == DP_BOOL ? meta->u.i != 0 : 1;
    if (intValue(encrypt, "P", &p) && p == s->P && metaNow == s->encryptMetadata) return 0;
    uint8_t perms[16];
    putLE32(perms, s->P);
    memset(perms + 4, 0xFF, 4);
    perms[8] = s->encryptMetadata ? 'T' : 'F';
    memcpy(perms + 9, "adb", 3);
    arc4random_buf(perms + 12, 4);
    CRijndael aes;
    aes.makeKey(s->key, nullptr, 32, 16);
    aes.encrypt(perms, perms, 16, CRijndael::ECB);
    // P and Perms have to change together, since dpCheckPerms refuses a file in which they differ.
    if (int rc = dpDictPutInt(encrypt, "P", s->P)) return rc;
    if (int rc = dpDictPutBool(encrypt, "EncryptMetadata", s->encryptMetadata)) return rc;
    return dpDictPutBytesOwnArena(encrypt, "Perms", perms, 16, true);
}

int putCryptFilters(DPDOC* doc, DPSecurityHandler* s, DPDict* encrypt) {
    DPDict* cf = dpDictCreateInArena(doc, encrypt->arena);
    if (!cf) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPCryptFilter* f = s->filters;
    auto add = [&](DPCryptFilter* slot) {
        DPDict* d = dpCryptFilterToDict(doc, slot);
        return d ? dpDictPutDict(cf, slot->name->text, d) : kvnErrorOr(KVN_ERR_NO_MEMORY);
    };
    // A filter shared by streams and strings is written once: if both slots are named StdCF, CF
    // gets a single entry.
    for (int i : {DP_CRYPT_STMF, DP_CRYPT_STRF})
        if (!isIdentity(f[i]) && !(i == DP_CRYPT_STRF && f[i].name == f[DP_CRYPT_STMF].name))
            if (int rc = add(&f[i])) return rc;
    if (!isIdentity(f[DP_CRYPT_EFF])) {
        if (int rc = add(&f[DP_CRYPT_EFF])) return rc;
        if (int rc = dpDictPutNameStr(encrypt, "EFF", f[DP_CRYPT_EFF].name->text)) return rc;
    }
    for (int i = 4; i < s->filterCount && i < DP_CRYPT_FILTER_SLOTS; i++)
        if (hasName(f[i]))
            if (int rc = add(&f[i])) return rc;
    if (int rc = dpDictPutDict(encrypt, "CF", cf)) return rc;
    auto nameOf = [](const DPCryptFilter& slot) { return slot.name ? slot.name->text : "Identity"; };
    if (int rc = dpDictPutNameStr(encrypt, "StrF", nameOf(f[DP_CRYPT_STRF]))) return rc;
    if (int rc = dpDictPutNameStr(encrypt, "StmF", nameOf(f[DP_CRYPT_STMF]))) return rc;
    return dpDictPutBool(encrypt, "EncryptMetadata", s->encryptMetadata);
}

bool isCrypt(const DPObj* v) { return v && v->type == DP_NAME && strcmp(dpNameGetStr(v->u.name), "Crypt") == 0; }

// The Metadata stream carries the Identity crypt filter in front of its own
// filters when it stays in clear, and loses only that filter otherwise.
int setMetadataFilter(DPDOC* doc, DPDict* catalog, int encryptMetadata) {
    DPObj* meta = presentValue(catalog, "Metadata");
    if (!meta || meta->type != DP_STREAM || !meta->u.stream || !meta->u.stream->dict) return 0;
    DPDict* dict = meta->u.stream->dict;
    DPName* filterKey = dpNameCreate("Filter");
    DPName* parmsKey = dpNameCreate("DecodeParms");
    if (!filterKey || !parmsKey) return kvnErrorCode();
    DPObj* filter = presentValue(dict, "Filter");
    DPObj* parms = presentValue(dict, "DecodeParms");
    // Filter may be missing, a single name or an array, and counts as 0, 1 or its length. nameAt
    // must not be called when the count is 0, because `filter` can then be null.
    int32_t count = !filter ? 0 : filter->type == DP_ARRAY ? dpArrayLen(filter->u.array) : 1;
    auto nameAt = [&](int32_t i) { return filter->type == DP_ARRAY ? dpObjArrayGet(filter, i) : filter; };
    bool cryptFirst = count > 0 && isCrypt(nameAt(0)), anyCrypt = cryptFirst;
    for (int32_t i = 1; i < count; i++) anyCrypt = anyCrypt || isCrypt(nameAt(i));
    // Nothing is done if the wanted state is there already: no Crypt at all for encrypted
    // metadata, Crypt in front for metadata in clear. A second save therefore does not add another
    // Crypt.
    if (encryptMetadata ? !anyCrypt : cryptFirst) return 0;
    // The filters and their parameters as parallel arrays, Crypt first or gone.
    DPArray* names = dpArrayCreateInArena(doc, 0, dict->arena);
    DPArray* params = dpArrayCreateInArena(doc, 0, dict->arena);
    if (!names || !params) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    bool anyParms = false;
    auto append = [&](const DPObj* name, const DPObj* p) {
        anyParms = anyParms || p->type != DP_NULL;
        int rc = dpArrayAppend(names, name);
        return rc ? rc : dpArrayAppend(params, p);
    };
    DPObj crypt;
    // Crypt gets null parameters, because one that names no filter means Identity, which is also
    // how szGetCryptFilterName reads it.
    if (!encryptMetadata && dpObjSetName("Crypt", &crypt)->type == DP_NAME)
        if (int rc = append(&crypt, dpObjNull())) return rc;
    for (int32_t i = 0; i < count; i++) {
        DPObj* p = !parms ? dpObjNull() : parms->type == DP_ARRAY ? dpObjArrayGet(parms, i) : parms;
        // Any old Crypt is dropped here, wherever it stood. [FlateDecode Crypt] becomes [Crypt
        // FlateDecode] if the metadata stays in clear and [FlateDecode] if it is encrypted.
        if (!isCrypt(nameAt(i)))
            if (int rc = append(nameAt(i), p)) return rc;
    }
    // `filter` and `parms` were looked up in this dictionary, so its entries may go only after the
    // loop has gathered them into the new arrays.
    dpDictRemove(dict, filterKey);
    dpDictRemove(dict, parmsKey);
    if (dpArrayLen(names) == 0) return 0;
    DPObj v;
    if (int rc = dpDictPut(dict, filterKey, dpObjSetArray(names, &v))) return rc;
    return anyParms ? dpDictPut(dict, parmsKey, dpObjSetArray(params, &v)) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

namespace {

// With `mark` the next save makes O, U and the file key anew, since the old ones belong to the old
// password. Without it the password is only stored, and neither `changed` nor the modified state
// is touched.
void setSavePassword(DPDOC* doc, bool owner, const ichar* text, uint64_t length, int mark) {
    if (!doc) return;
    DPSecurityHandler* s = &doc->saveSecurity;
    if (owner)
        setPassword(s->ownerPassword, &s->ownerPasswordLength, text, length);
    else
        setPassword(s->userPassword, &s->userPasswordLength, text, length);
    if (mark) {
        s->changed = 1;
        dpDocSetModified(doc);
    }
}

}  // namespace

void dpDocSetUserPassword(DPDOC* doc, const ichar* text, uint64_t length, int mark) {
    setSavePassword(doc, false, text, length, mark);
}

void dpDocSetOwnerPassword(DPDOC* doc, const ichar* text, uint64_t length, int mark) {
    setSavePassword(doc, true, text, length, mark);
}

// Sets version, revision and cipher methods together, because dpSecurityWriteEncryptDict picks its
// path by version and revision and expects the methods to fit. Type 0 turns encryption off.
void dpDocSetEncryptionType(DPDOC* doc, int type) {
    if (!doc) return;
    DPSecurityHandler* s = &doc->saveSecurity;
    s->V = uint8_t(type);
    s->encrypted = type != 0;
    DPCryptFilter* f = s->filters;
    if (type == DP_ENCRYPT_RC4_40) s->R = 2;
    if (type == 2 || type == 3) s->R = 3;
    // Versions 1 to 3 know only RC4; version 4 RC4 or AES-128.
    if (type >= 1 && type <= 3) f[DP_CRYPT_STMF].method = f[DP_CRYPT_STRF].method = DP_CRYPT_V2;
    if (type == DP_ENCRYPT_AES_128) {
        s->R = 4;
        // A choice of RC4 or AES-128 made earlier with dpDocSetCryptFilterAES is kept. Any other
        // method, such as AES-256 left over from another type, becomes AES-128.
        for (int i : {DP_CRYPT_STMF, DP_CRYPT_STRF})
            if (f[i].method != DP_CRYPT_V2 && f[i].method != DP_CRYPT_AESV2) f[i].method = DP_CRYPT_AESV2;
    }
    if (type >= DP_ENCRYPT_AES_256) {
        s->R = 6;
        f[DP_CRYPT_STMF].method = f[DP_CRYPT_STRF].method = DP_CRYPT_AESV3;
    }
    // Without names putCryptFilters would take both slots for Identity, leave them out of CF and
    // declare strings and streams as not encrypted.
    if (type >= DP_ENCRYPT_AES_128 && !f[DP_CRYPT_STRF].name) {
        DPName* std = dpNameCreate("StdCF");
        f[DP_CRYPT_STMF].name = f[DP_CRYPT_STRF].name = std;
    }
    dpDocSetModified(doc);
}

int dpDocGetEncryption(DPDOC* doc, int* revision) {
    if (!doc) {
        if (revision) *revision = 0;
        return 0;
    }
    if (revision) *revision = doc->saveSecurity.R;
    return doc->saveSecurity.V;
}

// The choice survives a later dpDocSetEncryptionType only for DP_ENCRYPT_AES_128; the other
// encrypting types set the method themselves.
void dpDocSetCryptFilterAES(DPDOC* doc, int flag) {
    if (!doc) return;
    int method = flag ? DP_CRYPT_AESV2 : DP_CRYPT_V2;
    doc->saveSecurity.filters[DP_CRYPT_STMF].method = method;
    doc->saveSecurity.filters[DP_CRYPT_STRF].method = method;
}

void dpDocSetEncryptFlag(DPDOC* doc, int value) {
    if (doc) doc->saveSecurity.encryptMetadata = uint8_t(value != 0);
}

int dpDocGetPrintPerm(DPDOC* doc, int* highQuality) {
    if (highQuality) *highQuality = 0;
    if (!doc) return 0;
    const DPSecurityHandler& s = doc->saveSecurity;
    // Revision 2 has no separate bit for quality, so high quality is reported there even when
    // printing is denied. Callers have to look at the return value first.
    if (highQuality) *highQuality = s.R <= 2 || (s.P & DP_PERM_PRINT_HIGH) != 0;
    return (s.P & DP_PERM_PRINT) != 0;
}

void dpDocSetPrintPerm(DPDOC* doc, int allow, int highQuality) {
    if (!doc) return;
    int32_t& p = doc->saveSecurity.P;
    if (!allow) p &= ~DP_PERM_PRINT;
    else if (highQuality) p |= DP_PERM_PRINT | DP_PERM_PRINT_HIGH;
    else p = (p | DP_PERM_PRINT) & ~DP_PERM_PRINT_HIGH;
    dpDocSetModified(doc);
}

namespace {

// Below revision 3 the copy bit also stands for accessibility, so dpDocSetAccessibilityPerm
// changes the copy permission there. The revision decides which bit is meant and should be settled
// before the permission is set.
int32_t accessibilityBit(const DPDOC* doc) {
    return doc->saveSecurity.R >= 3 ? DP_PERM_ACCESSIBILITY : DP_PERM_COPY;
}

}  // namespace

int dpDocGetAccessibilityPerm(DPDOC* doc) {
    return doc ? (doc->saveSecurity.P & accessibilityBit(doc)) != 0 : 0;
}

void dpDocSetAccessibilityPerm(DPDOC* doc, int allow) {
    if (doc) setBits(doc, accessibilityBit(doc), allow);
}

int dpDocGetCopyPerm(DPDOC* doc) { return doc ? (doc->saveSecurity.P & DP_PERM_COPY) != 0 : 0; }

void dpDocSetCopyPerm(DPDOC* doc, int allow) {
    if (doc) setBits(doc, DP_PERM_COPY, allow);
}

int dpDocGetChangesPerm(DPDOC* doc) {
    if (!doc) return 0;
    int32_t p = doc->saveSecurity.P;
    if (doc->saveSecurity.R >= 3) {
        // The two narrow levels need an exact match with no other change bit set. DP_PERM_ANNOTATE
        // together with DP_PERM_FILL_FORMS falls through and gives DP_CHANGES_ANNOTATE.
        if ((p & kChangeBits) == DP_PERM_ASSEMBLE) return DP_CHANGES_ASSEMBLE;
        if ((p & kChangeBits) == DP_PERM_FILL_FORMS) return DP_CHANGES_FILL_FORMS;
    }
    bool modify = p & DP_PERM_MODIFY, annotate = p & DP_PERM_ANNOTATE;
    if (modify && annotate) return DP_CHANGES_ALL;
    if (annotate) return DP_CHANGES_ANNOTATE;
    return modify ? DP_CHANGES_MODIFY : DP_CHANGES_NONE;
}

// The old change bits are cleared first, so levels do not add up. Below revision 3 the assemble
// and form levels set no bit and read back as DP_CHANGES_NONE, so the encryption type has to be
// set before the level.
void dpDocSetChangesPerm(DPDOC* doc, int level) {
    if (!doc) return;
    int32_t& p = doc->saveSecurity.P;
    bool r3 = doc->saveSecurity.R >= 3;
    p &= ~kChangeBits;
    if (r3 && level == DP_CHANGES_ASSEMBLE) p |= DP_PERM_ASSEMBLE;
    else if (r3 && level == DP_CHANGES_FILL_FORMS) p |= DP_PERM_FILL_FORMS;
    else if (level == DP_CHANGES_ALL) p |= 0x2 | DP_PERM_MODIFY | DP_PERM_ANNOTATE | DP_PERM_FILL_FORMS;
    else if (level == DP_CHANGES_ANNOTATE) p |= DP_PERM_ANNOTATE;
    else if (level == DP_CHANGES_MODIFY) p |= DP_PERM_MODIFY;
    dpDocSetModified(doc);
}

// ---------------------------------------------------------------------------
// The Encrypt dictionary

DPDict* dpCryptFilterToDict(DPDOC* doc, DPCryptFilter* slot) {
    DPDict* d = dpDictCreate(doc);
    if (!d || !slot) return d;
    if (slot->length == 0 && slot->method != DP_CRYPT_NONE) slot->length = 16;
    // The order must follow the values 0 to 3 of the crypt methods, which index this table; a
    // method outside that range is written as None.
    static const char* const kMethods[] = {"None", "V2", "AESV2", "AESV3"};
    const char* cfm = slot->method >= 0 && slot->method <= 3 ? kMethods[slot->method] : "None";
    if (dpDictPutInt(d, "Length", slot->length) || dpDictPutNameStr(d, "CFM", cfm) ||
        dpDictPutNameStr(d, "AuthEvent", slot->authEvent == DP_CRYPT_EFOPEN ? "EFOpen" : "DocOpen"))
        return nullptr;
    return d;
}

// Brings the Encrypt dictionary into line with the settings. An unchanged AES-256 file keeps its
// keys and gets new permissions only; other AES-256 output gets U, UE, O and OE anew; older
// revisions get U computed again, and O only after a change. The settings are adjusted on the way:
// P, n, R and possibly `changed`. After an error the dictionary may be partly written.
int dpSecurityWriteEncryptDict(DPDOC* doc, DPSecurityHandler* s, DPDict* trailer, DPDict* encrypt,
                               DPDict* catalog) {
    if (!doc || !s || s->V == 0 || !encrypt) return 0;
    int32_t fileR = 0, fileV = 0;
    bool fromFile = intValue(encrypt, "R", &fileR) && intValue(encrypt, "V", &fileV);
    // Type 3 is RC4 with 128 bits, which readers know as version 2 only;
    // every type above 5 is AES-256.
    int v = s->V == 3 ? 2 : s->V > 5 ? 5 : s->V;
    // Adjust the settings to the revision.
    if (s->R <= 2) {
        // 0xC0 sets bits 7 and 8, counted from 1, and 0xF0C0 below also bits 13 to 16; the format
        // reserves them as ones.
        s->P |= 0xC0;
        s->n = s->R == 2 ? 5 : 16;
    } else {
        s->P |= 0xF0C0;
        if (s->R <= 4) s->n = 16;
    }
    if (s->R >= 5) {
        s->n = 32;
        s->R = 6;
    }
    if (v == 5 && fileV >= 5 && !s->changed) {
        if (int rc = updatePermissions(s, encrypt)) return rc;
        return catalog ? setMetadataFilter(doc, catalog, s->encryptMetadata) : 0;
    }
    // O, U and the key of another revision (or of none) cannot be kept.
    if ((fromFile && fileR != s->R) || !presentValue(encrypt, "O")) s->changed = 1;
    // Has to follow the line that may raise `changed`. Without an owner password
    // dpWriteOwnerKeysR6 would take the user password, and whoever can open the file would be its
    // owner as well.
    if (s->changed && s->ownerPasswordLength == 0) generateOwnerPassword(s);
    // Entries of another version would contradict the new ones.
    static const char* const kNewer[] = {"UE", "OE", "Perms", "CF", "StmF", "StrF", "EFF", "EncryptMetadata"};
    // The order of kNewer matters: version 5 removes nothing, version 4 the first three, which
    // belong to AES-256, and older versions all eight.
    for (int i = 0; i < (v >= 5 ? 0 : v == 4 ? 3 : 8); i++) dpDictRemove(encrypt, dpNameFind(kNewer[i]));
    if (int rc = dpDictPutInt(encrypt, "P", s->P)) return rc;
    if (int rc = dpDictPutInt(encrypt, "R", s->R)) return rc;
    if (int rc = dpDictPutInt(encrypt, "V", v)) return rc;
    // The key size n is in bytes and Length in bits: 5 gives 40, 16 gives 128 and 32 gives 256.
    if (int rc = dpDictPutInt(encrypt, "Length", s->n * 8)) return rc;
    if (s->R >= 5) {
        if (int rc = dpWriteUserKeysR6(doc, s, encrypt)) return rc;
        if (int rc = dpWriteOwnerKeysR6(doc, s, encrypt)) return rc;
    } else {
        // O depends on the passwords and the revision, so it is kept when neither changed. It must
        // be in the dictionary before dpComputeFileKeyAndU runs, because in these revisions the
        // file key is derived from O.
        if (s->changed) {
            uint8_t o[32];
            int rc = computeO(s, o);
            if (!rc) rc = dpDictPutBytesOwnArena(encrypt, "O", o, 32, true);
            if (rc) return rc;
        }
        uint8_t u[32];
        if (int rc = dpComputeFileKeyAndU(s, u, trailer, encrypt, s->userPassword, s->userPasswordLength))
            return rc;
        if (int rc = dpDictPutBytesOwnArena(encrypt, "U", u, 32, true)) return rc;
    }
    if (v <= 3) return 0;
    if (int rc = putCryptFilters(doc, s, encrypt)) return rc;
    return catalog ? setMetadataFilter(doc, catalog, s->encryptMetadata) : 0;
}

int dpDocCreateEncryptDict(DPDOC* doc, DPSecurityHandler* s) {
    if (!doc || !s || s->V == 0) return 0;
    DPDict* trailer = dpDocGetTrailer(doc);
    if (!trailer) return kvnErrorCode();
    DPDict* encrypt = dpDocGetEncryptDict(doc);
    if (!encrypt) {
        // The dictionary becomes an object of its own and its id is registered with the
        // cross-reference table, since this object must itself stay in clear.
        encrypt = dpDictCreateIndirect(doc);
        if (!encrypt) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpXRefSetEncryptId(doc->xref, dpDictGetId(encrypt));
        if (int rc = dpDictPutNameStr(encrypt, "Filter", "Standard")) return rc;
        s->encrypted = 1;
        // A new dictionary has no keys that could be kept, so O, U and the file key have to be
        // made.
        s->changed = 1;
    }
    return dpSecurityWriteEncryptDict(doc, s, trailer, encrypt, dpDocGetCatalog(doc));
}
