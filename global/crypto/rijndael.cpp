// Rijndael block cipher: table-driven rounds, one code path per block width.
#include "global/crypto/rijndael.h"

#include <cstring>

#include "global/core/kvnbyteorder.h"

namespace {

// ---------------------------------------------------------------------------
// Tables, computed at compile time from the field arithmetic.
//
// A state column is one 32-bit word with row 0 in the low byte, so blocks and
// round keys load as plain little-endian words.

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Multiplies in the cipher's byte field by shift and add, where adding is XOR. For gmul(0x80, 3),
// r takes 0x80, a becomes 0x1b, and r ends as 0x9b.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// Multiplicative inverse as a^254 (0 stays 0).
constexpr uint8_t ginv(uint8_t a) {
    uint8_t r = 1, p = a;
    // Square and multiply: p runs through a, a^2, a^4 and so on, and r collects the powers whose
    // bit is set in 254. For a = 0 the first set bit turns r into 0.
    for (int e = 254; e; e >>= 1) {
        if (e & 1) r = gmul(r, p);
        p = gmul(p, p);
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
// n = 0 is handled apart because makeTables asks for it with k = 0, and a shift by 32 would be
// undefined.
constexpr uint32_t rotl32(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

// The two byte tables serve the last round and the key schedule; the word tables serve the inner
// rounds, merging substitution and column mixing in one lookup per byte.
struct Tables {
    uint8_t sbox[256];
    uint8_t inv[256];
    uint32_t te[4][256];  // SubBytes + MixColumns for a byte in row k
    uint32_t td[4][256];  // InvSubBytes + InvMixColumns for a byte in row k
};

// Works in two passes because td needs inv for every x, and inv is complete only after the first
// pass has gone through all 256 values.
constexpr Tables makeTables() {
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t b = ginv(uint8_t(x));
        // The inverse is XORed with four rotations of itself and a constant. x = 0 gives 0x63; x =
        // 1 gives 0x1f ^ 0x63 = 0x7c, so inv[0x7c] becomes 1.
        uint8_t s = uint8_t(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inv[s] = uint8_t(x);
    }
    for (int x = 0; x < 256; ++x) {
        uint8_t s = t.sbox[x], i = t.inv[x];
        // The contribution of a row 0 byte to its column, row 0 lowest. For x = 0, s is 0x63 and
        // the word is 0xa56363c6.
        uint32_t e = uint32_t(gmul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                     uint32_t(gmul(s, 3)) << 24;
        uint32_t d = uint32_t(gmul(i, 14)) | uint32_t(gmul(i, 9)) << 8 |
                     uint32_t(gmul(i, 13)) << 16 | uint32_t(gmul(i, 11)) << 24;
        // A byte from row k contributes the same factors moved down k rows, which is a rotation by
        // 8 * k bits.
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = rotl32(e, 8 * k);
            t.td[k][x] = rotl32(d, 8 * k);
        }
    }
    return t;
}

constexpr Tables kT = makeTables();

inline uint32_t subWord(uint32_t w) {
    return uint32_t(kT.sbox[w & 0xff]) | uint32_t(kT.sbox[(w >> 8) & 0xff]) << 8 |
           uint32_t(kT.sbox[(w >> 16) & 0xff]) << 16 | uint32_t(kT.sbox[w >> 24]) << 24;
}

// The td tables undo the substitution before mixing, so applying sbox first cancels that part and
// leaves InvMixColumns alone.
inline uint32_t invMixColumn(uint32_t w) {
    return kT.td[0][kT.sbox[w & 0xff]] ^ kT.td[1][kT.sbox[(w >> 8) & 0xff]] ^
           kT.td[2][kT.sbox[(w >> 16) & 0xff]] ^ kT.td[3][kT.sbox[w >> 24]];
}

inline uint8_t b0(uint32_t w) { return uint8_t(w); }
inline uint8_t b1(uint32_t w) { return uint8_t(w >> 8); }
inline uint8_t b2(uint32_t w) { return uint8_t(w >> 16); }
inline uint8_t b3(uint32_t w) { return uint8_t(w >> 24); }

// ---------------------------------------------------------------------------
// Block transforms for a block of Nb columns. Row k is rotated left by
// shift(k) columns: 1, 2, 3 for 4 and 6 columns, 1, 3, 4 for 8.

template <int Nb>
struct Cipher {
    static constexpr int c1 = 1;
    static constexpr int c2 = Nb == 8 ? 3 : 2;
    static constexpr int c3 = Nb == 8 ? 4 : 3;

    // The forward cipher rotates rows left, the inverse one right; both run
    // the same round shape over their own tables.
    template <bool Inverse>
    static inline void run(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
        // A right rotation by c equals a left rotation by Nb - c, so one index formula serves both
        // directions: with four columns the inverse offsets are 3, 2 and 1.
        constexpr int o1 = Inverse ? Nb - c1 : c1;
        constexpr int o2 = Inverse ? Nb - c2 : c2;
        constexpr int o3 = Inverse ? Nb - c3 : c3;
        const auto& T = Inverse ? kT.td : kT.te;
        const uint8_t* S = Inverse ? kT.inv : kT.sbox;
        // The whole input is loaded into s before anything is stored, which is what lets in and
        // out be the same block.
        uint32_t s[Nb], t[Nb];
#pragma GCC unroll 8
        for (int j = 0; j < Nb; ++j) s[j] = kvnLoad32LE(in + 4 * j) ^ rk[j];
        // Runs rounds - 1 times; the final round is done apart below because it has no column
        // mixing.
        for (int r = 1; r < rounds; ++r) {
            rk += Nb;
#pragma GCC unroll 8
            for (int j = 0; j < Nb; ++j) {
                // Every output column draws on four different input columns, so results go to t
                // and are copied back only when the whole round is done.
                t[j] = T[0][b0(s[j])] ^ T[1][b1(s[(j + o1) % Nb])] ^ T[2][b2(s[(j + o2) % Nb])] ^
                       T[3][b3(s[(j + o3) % Nb])] ^ rk[j];
            }
#pragma GCC unroll 8
            for (int j = 0; j < Nb; ++j) s[j] = t[j];
        }
        rk += Nb;
#pragma GCC unroll 8
        for (int j = 0; j < Nb; ++j) {
            // Plain byte substitution with the same row offsets, using S in place of the mixing
            // tables.
            uint32_t v = uint32_t(S[b0(s[j])]) | uint32_t(S[b1(s[(j + o1) % Nb])]) << 8 |
                         uint32_t(S[b2(s[(j + o2) % Nb])]) << 16 | uint32_t(S[b3(s[(j + o3) % Nb])]) << 24;
            kvnStore32LE(out + 4 * j, v ^ rk[j]);
        }
    }

    static void encrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
        run<false>(rk, rounds, in, out);
    }
    static void decrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
        run<true>(rk, rounds, in, out);
    }

    static void xorInto(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
        for (int k = 0; k < 4 * Nb; ++k) dst[k] = uint8_t(a[k] ^ b[k]);
    }

    // Handles whole blocks only: length must be a multiple of B, or the last pass would run beyond
    // the buffers. CRijndael::encrypt checks this. chain is updated in place, so the next call
    // continues from it.
    static void encryptBuffer(const uint32_t* rk, int rounds, uint8_t* chain, const uint8_t* in,
                              uint8_t* out, size_t length, int mode) {
        constexpr int B = 4 * Nb;
        uint8_t tmp[B];
        for (size_t off = 0; off < length; off += B) {
            const uint8_t* src = in + off;
            uint8_t* dst = out + off;
            switch (mode) {
                case CRijndael::ECB:
                    encrypt(rk, rounds, src, dst);
                    break;
                case CRijndael::CBC:
                    xorInto(tmp, src, chain);
                    encrypt(rk, rounds, tmp, dst);
                    // The ciphertext just written is what the next block is XORed with.
                    memcpy(chain, dst, B);
                    break;
                default:  // CFB: the ciphertext feeds back
                    encrypt(rk, rounds, chain, tmp);
                    xorInto(dst, src, tmp);
                    memcpy(chain, dst, B);
                    break;
            }
        }
    }

    // Takes both key schedules because CFB runs the forward cipher in either direction, while ECB
    // and CBC need the inverse one.
    static void decryptBuffer(const uint32_t* dk, const uint32_t* ek, int rounds, uint8_t* chain,
                              const uint8_t* in, uint8_t* out, size_t length, int mode) {
        constexpr int B = 4 * Nb;
        uint8_t tmp[B], saved[B];
        for (size_t off = 0; off < length; off += B) {
            const uint8_t* src = in + off;
            uint8_t* dst = out + off;
            switch (mode) {
                case CRijndael::ECB:
                    decrypt(dk, rounds, src, dst);
                    break;
                case CRijndael::CBC:
                    // The ciphertext is needed as the next chain value after dst has been written.
                    memcpy(saved, src, B);  // src may be dst
                    decrypt(dk, rounds, saved, tmp);
                    xorInto(dst, tmp, chain);
                    memcpy(chain, saved, B);
                    break;
                default:  // CFB
                    memcpy(saved, src, B);
                    // Produces the same mask as encryption did from the same chain; XOR with it
                    // restores the plaintext.
                    encrypt(ek, rounds, chain, tmp);
                    xorInto(dst, saved, tmp);
                    memcpy(chain, saved, B);
                    break;
            }
        }
    }
};

}  // namespace

CRijndael::CRijndael() : keyed(false), keyLength(0), blockLength(0), rounds(0) {
    memset(encKey, 0, sizeof encKey);
    memset(decKey, 0, sizeof decKey);
    memset(chain, 0, sizeof chain);
}

// explicit_bzero is used because a plain memset on an object about to vanish may be optimised
// away.
CRijndael::~CRijndael() {
    explicit_bzero(encKey, sizeof encKey);
    explicit_bzero(decKey, sizeof decKey);
    explicit_bzero(chain, sizeof chain);
}

// Expands the key into encKey, derives decKey from it and sets the chain. The lengths and the
// keyed flag are stored last, once both schedules are complete.
void CRijndael::makeKey(const uint8_t* key, const uint8_t* chainBlock, int keyLen, int blockLen) {
    auto valid = [](int n) { return n == 16 || n == 24 || n == 32; };
    if (!key || !valid(keyLen) || !valid(blockLen)) return;
    const int nk = keyLen / 4, nb = blockLen / 4;
    // The longer of key and block sets the round count: 16 and 16 bytes give 10 rounds and 44
    // words, while a 32-byte block gives 14 rounds and 120 words, the full size of encKey.
    const int nr = (nk > nb ? nk : nb) + 6;
    const int total = nb * (nr + 1);

    uint32_t* w = encKey;
    for (int i = 0; i < nk; ++i) w[i] = kvnLoad32LE(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // The rotation moves each byte down one row, with row 0 wrapping to row 3. rcon goes
            // into row 0, the low byte, and doubles in the field for every nk words.
            t = subWord((t >> 8) | (t << 24)) ^ rcon;
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys get this additional substitution, halfway through each group of
            // eight words.
            t = subWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    // Equivalent inverse cipher: round keys in reverse order, the inner ones
    // passed through InvMixColumns.
    for (int r = 0; r <= nr; ++r) {
        for (int j = 0; j < nb; ++j) {
            uint32_t v = encKey[(nr - r) * nb + j];
            // The inner inverse rounds mix columns before the key is added, so their keys must be
            // mixed as well. The first and last keys are added without mixing and stay as they
            // are.
            decKey[r * nb + j] = (r == 0 || r == nr) ? v : invMixColumn(v);
        }
    }
    if (chainBlock)
        memcpy(chain, chainBlock, blockLen);
    else
        memset(chain, 0, sizeof chain);
    keyLength = keyLen;
    blockLength = blockLen;
    rounds = nr;
    keyed = true;
}

// Does not read or change chain, so it can be used between chained calls.
void CRijndael::encryptBlock(const uint8_t* in, uint8_t* out) {
    if (!keyed) return;
    switch (blockLength) {
        case 16: Cipher<4>::encrypt(encKey, rounds, in, out); break;
        case 24: Cipher<6>::encrypt(encKey, rounds, in, out); break;
        // makeKey admits only 16, 24 and 32, so the default case is the 32-byte block.
        default: Cipher<8>::encrypt(encKey, rounds, in, out); break;
    }
}

void CRijndael::decryptBlock(const uint8_t* in, uint8_t* out) {
    if (!keyed) return;
    switch (blockLength) {
        case 16: Cipher<4>::decrypt(decKey, rounds, in, out); break;
        case 24: Cipher<6>::decrypt(decKey, rounds, in, out); break;
        default: Cipher<8>::decrypt(decKey, rounds, in, out); break;
    }
}

// Goes through the buffer routine with a length of one block, so it shares chain with encrypt and
// calls of both can be mixed.
void CRijndael::encryptBlockCBC(const uint8_t* in, uint8_t* out) { encrypt(in, out, blockLength, CBC); }

void CRijndael::decryptBlockCBC(const uint8_t* in, uint8_t* out) { decrypt(in, out, blockLength, CBC); }

void CRijndael::encrypt(const uint8_t* in, uint8_t* out, size_t length, int mode) {
    // keyed must be tested first: before makeKey blockLength is 0 and the remainder would divide
    // by zero.
    if (!keyed || length == 0 || length % blockLength || mode < ECB || mode > CFB) return;
    switch (blockLength) {
        case 16: Cipher<4>::encryptBuffer(encKey, rounds, chain, in, out, length, mode); break;
        case 24: Cipher<6>::encryptBuffer(encKey, rounds, chain, in, out, length, mode); break;
        default: Cipher<8>::encryptBuffer(encKey, rounds, chain, in, out, length, mode); break;
    }
}

void CRijndael::decrypt(const uint8_t* in, uint8_t* out, size_t length, int mode) {
    if (!keyed || length == 0 || length % blockLength || mode < ECB || mode > CFB) return;
    switch (blockLength) {
        // Both schedules are passed on, as decryptBuffer picks one by mode.
        case 16: Cipher<4>::decryptBuffer(decKey, encKey, rounds, chain, in, out, length, mode); break;
        case 24: Cipher<6>::decryptBuffer(decKey, encKey, rounds, chain, in, out, length, mode); break;
        default: Cipher<8>::decryptBuffer(decKey, encKey, rounds, chain, in, out, length, mode); break;
    }
}
