// AES-256 security handler (revisions 5 and 6): SASLprep passwords, the
// iterated hash, user and owner checks with the file key from UE or OE, the
// Perms check, and writing U, UE, O, OE and Perms.
#include <unicode/usprep.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpsecuritypriv.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/crypto/rijndael.h"
#include "global/crypto/sha2.h"
#include "global/text/ichar.h"
#include "global/text/utils_path.h"

using namespace dpsec;

namespace {

// The limit counts UTF-8 bytes, not characters: 127 bytes and a terminator fill the 128 bytes of
// Prepared::text, and iteratedHash sizes its K1 buffer from it.
constexpr int kPasswordMax = 127;

// A prepared password that is wiped when it goes.
struct Prepared {
    char text[128];
    uint64_t length = 0;
    ~Prepared() { wipe(text, sizeof text); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(text); }
};

int prepare(const ichar* password, uint64_t length, Prepared* out) {
    if (int rc = saslPrepPassword(password, length, out->text)) return rc;
    out->length = strlen(out->text);
    return 0;
}

void sha256(const std::initializer_list<std::pair<const uint8_t*, uint64_t>>& parts,
            uint8_t out[32]) {
    SHA256Context ctx;
    sha256Init(&ctx);
    // A part of length 0 is skipped before its pointer is used, which lets saltedHash pass a null
    // U.
    for (auto& [p, n] : parts)
        if (n) sha256Update(&ctx, p, size_t(n));
    sha256Final(&ctx, out);
    wipe(&ctx, sizeof ctx);
}

// The iterated hash of revision 6 on the initial hash K (32 bytes), with U for the
// owner variant.
void iteratedHash(const uint8_t* password, uint64_t length, const uint8_t* u, uint8_t hash[32]) {
    // dpHashR6User and dpHashR6Owner hand on whatever length they get; the cut keeps the 64 copies
    // inside k1.
    length = std::min<uint64_t>(length, kPasswordMax);
    uint8_t k[64];
    size_t kLength = 32;
    memcpy(k, hash, 32);
    size_t uLength = u ? 48 : 0;
    // The longest K1: the password, a SHA-512 K and U, 64 times.
    uint8_t k1[(kPasswordMax + 64 + 48) * 64], e[sizeof k1];
    for (int round = 1;; round++) {
        // With an 8-byte password, a 32-byte K and no U, one copy is 40 bytes and K1 is 2560.
        // Sixty-four copies always make a multiple of 16, so CBC needs no padding.
        size_t one = size_t(length) + kLength + uLength;
        for (int i = 0; i < 64; i++) {
            uint8_t* at = k1 + one * size_t(i);
            memcpy(at, password, size_t(length));
            memcpy(at + length, k, kLength);
            if (u) memcpy(at + length + kLength, u, uLength);
        }
        size_t total = one * 64;
        CRijndael aes;
        // The first 16 bytes of K are the AES-128 key and the next 16 the initial vector; K has at
        // least 32 bytes in every round.
        aes.makeKey(k, k + 16, 16, 16);
        aes.encrypt(k1, e, total, CRijndael::CBC);
        // The first 16 bytes of E stand for one big-endian number taken modulo 3. As 256 leaves 1
        // modulo 3, the sum of the bytes leaves the same remainder: 01 02 is 258, divisible by 3,
        // and so is 1 + 2.
        int sum = 0;
        for (int i = 0; i < 16; i++) sum += e[size_t(i)];
        // The next K: SHA-256, SHA-384 or SHA-512 of E by the sum modulo 3.
        if (sum % 3 == 0) {
            SHA256Context c;
            sha256Init(&c);
            sha256Update(&c, e, total);
            sha256Final(&c, k);
            kLength = 32;
        } else {
            bool sha384 = sum % 3 == 1;
            SHA512Context c;
            if (sha384)
                sha384Init(&c);
            else
                sha512Init(&c);
            sha512Update(&c, e, total);
            if (sha384)
                sha384Final(&c, k);
            else
                sha512Final(&c, k);
            kLength = sha384 ? 48 : 64;
        }
        // At least 64 rounds run. Round 64 is the last if E ends in a byte of at most 32, round 65
        // if it is at most 33. A byte cannot exceed 255, so round 287 ends the loop at the latest.
        if (round >= 64 && e[total - 1] <= round - 32) break;
    }
    memcpy(hash, k, 32);
    wipe(k, sizeof k);
    wipe(k1, sizeof k1);
    wipe(e, sizeof e);
}

// SHA-256 of the password, the salt and (owner variants) U; through
// the iterated hash from revision 6 on.
void saltedHash(int revision, const Prepared& pw, const uint8_t* salt, const uint8_t* u,
                uint8_t out[32]) {
    // The salt is 8 bytes, and U counts with all its 48 bytes, salts included. Revision 5 stops at
    // this digest; revision 6 uses it as the first K.
    sha256({{pw.bytes(), pw.length}, {salt, 8}, {u, u ? 48 : 0}}, out);
    if (revision > 5) iteratedHash(pw.bytes(), pw.length, u, out);
}

// The 32-byte file key encrypted or decrypted with AES-256-CBC, zero IV, no padding.
void keyCipher(const uint8_t key[32], const uint8_t* in, uint8_t out[32], bool encrypt) {
    static const uint8_t zero[16] = {};
    CRijndael aes;
    // The 32 bytes are two whole blocks, so input and output have the same size. Both directions
    // must share the zero vector, or the first half of the file key comes out wrong.
    aes.makeKey(key, zero, 32, 16);
    if (encrypt)
        aes.encrypt(in, out, 32, CRijndael::CBC);
    else
        aes.decrypt(in, out, 32, CRijndael::CBC);
}

// A string entry of at least `size` bytes. A missing one is error 34 naming
// `what`; a short one too, unless `shortWhat` names it for error 12.
const uint8_t* keyString(DPDict* encrypt, const char* key, uint64_t size, const char* what,
                         const char* shortWhat = nullptr) {
    uint64_t n = 0;
    const uint8_t* s = stringBytes(encrypt, key, &n);
    if (s && n >= size) return s;
    if (s && shortWhat)
        KVN_ERROR(KVN_ERR_SYNTAX, "%s key not correct length", shortWhat);
    else
        KVN_ERROR(KVN_ERR_MISSING_KEY, "No %s key in encrypt dict", what);
    return nullptr;
}

// The 48 bytes are a 32-byte hash, the validation salt at 32 and the key salt at 40; O has the
// same layout.
const uint8_t* userKeyU(DPDict* encrypt) { return keyString(encrypt, "U", 48, "user", "User"); }

int invalid(const char* which) { return KVN_FAIL(KVN_ERR_MISMATCH, "Invalid %s password", which); }

// The file key from UE or OE under the intermediate key; then Perms.
int unlock(DPSecurityHandler* h, DPDict* encrypt, const char* entry,
           const uint8_t intermediate[32]) {
    const uint8_t* wrapped = keyString(encrypt, entry, 32, entry);
    if (!wrapped) return KVN_ERR_MISSING_KEY;
    // The key has to be in h->key before dpCheckPerms runs, because that function decrypts Perms
    // with it.
    keyCipher(intermediate, wrapped, h->key, false);
    return dpCheckPerms(h, encrypt);
}

}  // namespace

// Turns a password into at most 127 bytes of UTF-8 and a terminator; a null text counts as empty.
// Answers 0 or error 61, and after an error `out` is the empty string.
int saslPrepPassword(const ichar* text, uint64_t length, char out[128]) {
    out[0] = 0;
    // Room for the widest mappings of a long password; more fails like any
    // password that cannot be prepared.
    UChar prepared[2048];
    int32_t inLength = int32_t(std::min<uint64_t>(text ? length : 0, 512));
    UErrorCode status = U_ZERO_ERROR;
    UStringPrepProfile* profile = usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
    int32_t n = 0;
    if (U_SUCCESS(status))
        n = usprep_prepare(profile, text ? text : u"", inLength, prepared,
                           int32_t(std::size(prepared)), USPREP_DEFAULT, nullptr, &status);
    if (profile) usprep_close(profile);
    // ICU counts this warning as success, but it means that the result filled the buffer to its
    // last unit and left no room for a terminator.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        wipe(prepared, sizeof prepared);
        return KVN_FAIL(61, "Could not convert password using RFC 3454");
    }
    prepared[std::min(n, kPasswordMax)] = 0;
    // The UTF-8 form is cut after 127 bytes, even inside a character.
    char utf8[3 * kPasswordMax + 1];
    istrtoUTF8(utf8, sizeof utf8, prepared);
    size_t bytes = std::min<size_t>(strlen(utf8), kPasswordMax);
    memcpy(out, utf8, bytes);
    out[bytes] = 0;
    wipe(utf8, sizeof utf8);
    wipe(prepared, sizeof prepared);
    return 0;
}

void dpHashR6User(const uint8_t* password, uint64_t length, uint8_t hash[32]) {
    iteratedHash(password, length, nullptr, hash);
}

void dpHashR6Owner(const uint8_t* password, uint64_t length, const uint8_t u[48],
                   uint8_t hash[32]) {
    iteratedHash(password, length, u, hash);
}

// Confirms both the file key in h->key and the P entry. A wrong key decrypts Perms to noise
// without "adb", and a P edited on its own no longer matches the first four bytes. h->P is set
// only when both checks pass.
int dpCheckPerms(DPSecurityHandler* h, DPDict* encrypt) {
    const uint8_t* perms = keyString(encrypt, "Perms", 16, "Perms");
    if (!perms) return KVN_ERR_MISSING_KEY;
    uint8_t block[16];
    CRijndael aes;
    aes.makeKey(h->key, nullptr, 32, 16);
    aes.decrypt(perms, block, 16, CRijndael::ECB);
    bool adb = memcmp(block + 9, "adb", 3) == 0;
    int32_t fromPerms = getLE32(block);
    wipe(block, sizeof block);
    if (!adb) return KVN_FAIL(KVN_ERR_PARSE, "Decrypted Permissions validation Error");
    int32_t p;
    if (!permissionValue(encrypt, &p))
        return KVN_FAIL(KVN_ERR_MISSING_KEY, "No P key in encrypt dict");
    if (p != fromPerms) return KVN_FAIL(KVN_ERR_PARSE, "P key validation error");
    h->P = p;
    return 0;
}

// Proves the password with the validation salt, then hashes it again with the key salt. Only that
// second hash opens UE, so the two salts must not be swapped.
int dpCheckUserPasswordR6(DPSecurityHandler* h, DPDict*, DPDict* encrypt, const ichar* password,
                          uint64_t length) {
    Prepared pw;
    if (int rc = prepare(password, length, &pw)) return rc;
    const uint8_t* u = userKeyU(encrypt);
    if (!u) return kvnErrorCode();
    uint8_t hash[32];
    saltedHash(h->R, pw, u + 32, nullptr, hash);
    if (memcmp(hash, u, 32) != 0) return invalid("user");
    saltedHash(h->R, pw, u + 40, nullptr, hash);
    int rc = unlock(h, encrypt, "UE", hash);
    wipe(hash, sizeof hash);
    return rc;
}

namespace {

// Takes the same two steps as the user check, with O and OE, and with U in both hashes, so a
// damaged U makes the owner password fail too. `retry` allows one more try with the user password;
// the recursive call passes false and cannot repeat.
int checkOwner(DPSecurityHandler* h, DPDict* encrypt, const ichar* password, uint64_t length,
               bool retry) {
    Prepared pw;
    if (int rc = prepare(password, length, &pw)) return rc;
    const uint8_t* o = keyString(encrypt, "O", 48, "owner", "Owner");
    if (!o) return kvnErrorCode();
    const uint8_t* u = userKeyU(encrypt);
    if (!u) return kvnErrorCode();
    uint8_t hash[32];
    saltedHash(h->R, pw, o + 32, u, hash);
    if (memcmp(hash, o, 32) == 0) {
        saltedHash(h->R, pw, o + 40, u, hash);
        int rc = unlock(h, encrypt, "OE", hash);
        wipe(hash, sizeof hash);
        return rc;
    }
    // An empty owner password falls back on the user password held.
    if (retry && pw.length == 0 && h->userPasswordLength)
        return checkOwner(h, encrypt, h->userPassword, h->userPasswordLength, false);
    return invalid("owner");
}

}  // namespace

int dpCheckOwnerPasswordR6(DPSecurityHandler* h, DPDict*, DPDict* encrypt, const ichar* password,
                           uint64_t length) {
    return checkOwner(h, encrypt, password, length, true);
}

// Writes U, UE and Perms and leaves the file key in s->key. It has to run before
// dpWriteOwnerKeysR6, which reads U back from the dictionary and wraps that same key.
int dpWriteUserKeysR6(DPDOC* doc, DPSecurityHandler* s, DPDict* encrypt) {
    Prepared pw;
    if (int rc = prepare(s->userPassword, s->userPasswordLength, &pw)) return rc;
    uint8_t u[48], key[32], ue[32], hash[32], perms[16];
    randomBytes(u + 32, 16);  // validation salt, key salt
    saltedHash(6, pw, u + 32, nullptr, u);
    if (int rc = dpDictPutBytesOwnArena(encrypt, "U", u, 48, true)) return rc;
    if (s->changed)
        randomBytes(key, 32);
    else
        memcpy(key, s->key, 32);
    // The key salt gives a second hash that wraps the file key: a new random key if the settings
    // changed, otherwise the one already held.
    saltedHash(6, pw, u + 40, nullptr, hash);
    keyCipher(hash, key, ue, true);
    wipe(hash, sizeof hash);
    if (int rc = dpDictPutBytesOwnArena(encrypt, "UE", ue, 32, true)) return rc;
    // This is the layout that dpCheckPerms reads: P with the least significant byte first, so -4
    // gives FC FF FF FF, then four bytes of FF, the metadata flag, "adb" and four random bytes.
    putLE32(perms, s->P);
    memset(perms + 4, 0xFF, 4);
    perms[8] = s->encryptMetadata ? 'T' : 'F';
    memcpy(perms + 9, "adb", 3);
    randomBytes(perms + 12, 4);
    memcpy(s->key, key, 32);
    CRijndael aes;
    aes.makeKey(key, nullptr, 32, 16);
    aes.encrypt(perms, perms, 16, CRijndael::ECB);
    wipe(key, sizeof key);
    return dpDictPutBytesOwnArena(encrypt, "Perms", perms, 16, true);
}

int dpWriteOwnerKeysR6(DPDOC* doc, DPSecurityHandler* s, DPDict* encrypt) {
    Prepared pw;
    // Without an owner password the user password takes its place, so O and OE then open with the
    // user password.
    bool own = s->ownerPasswordLength > 0;
    if (int rc = prepare(own ? s->ownerPassword : s->userPassword,
                         own ? s->ownerPasswordLength : s->userPasswordLength, &pw))
        return rc;
    uint8_t o[48], oe[32], hash[32];
    randomBytes(o + 32, 16);
    // Both owner hashes contain U, so this must be its final value: replacing U later would make O
    // and OE useless.
    const uint8_t* u = keyString(encrypt, "U", 48, "user");
    if (!u) return KVN_ERR_MISSING_KEY;
    saltedHash(6, pw, o + 32, u, o);
    if (int rc = dpDictPutBytesOwnArena(encrypt, "O", o, 48, true)) return rc;
    saltedHash(6, pw, o + 40, u, hash);
    keyCipher(hash, s->key, oe, true);
    wipe(hash, sizeof hash);
    return dpDictPutBytesOwnArena(encrypt, "OE", oe, 32, true);
}
