// MD5 message digest and the RC4 stream cipher.
#include "global/crypto/kvncrypt.h"

#include <cstdio>
#include <cstring>

#include "global/core/kvnbyteorder.h"
#include "global/core/kvnmem.h"

namespace {

// Valid for n from 1 to 31 only, because n = 0 would shift by 32, which is undefined for a 32-bit
// value. The amounts in kShift run from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step shift amounts and sine-derived constants of the four rounds.
constexpr int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

}  // namespace

// ---------------------------------------------------------------------------
// MD5

MD5::MD5() { md5Init(this); }

// Leaves buffer and digest as they are: with a zero count no byte of buffer is regarded as
// pending, and digest is readable only once finalized is set again.
void md5Init(MD5* d) {
    d->state[0] = 0x67452301;
    d->state[1] = 0xefcdab89;
    d->state[2] = 0x98badcfe;
    d->state[3] = 0x10325476;
    d->count[0] = d->count[1] = 0;
    d->finalized = 0;
}

// Mixes one 64-byte block into state. The 64 steps work on copies of the four words, and the
// results are added back at the end.
void MD5::transform(const uint8_t block[64]) {
    uint32_t m[16];
    for (int k = 0; k < 16; ++k) m[k] = kvnLoad32LE(block + 4 * k);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int k = 0; k < 64; ++k) {
        uint32_t f;
        int g;
        if (k < 16) {
            f = (b & c) | (~b & d);
            g = k;
        } else if (k < 32) {
            f = (b & d) | (c & ~d);
            // The message word order changes per round; masking with 15 is modulo 16. Here k = 16
            // gives 81 & 15 = 1 and k = 17 gives 86 & 15 = 6.
            g = (5 * k + 1) & 15;
        } else if (k < 48) {
            f = b ^ c ^ d;
            g = (3 * k + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * k) & 15;
        }
        // The registers shift by one place. c must take the old b before b changes, and t keeps
        // the old d, which becomes a only after a has been used in the sum.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[k] + m[g], kShift[k]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5::update(const void* input, size_t length) {
    if (finalized) {
        fputs("MD5::update:  Can't update a finalized digest!\n", stderr);
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(input);
    uint64_t bits = (uint64_t(count[1]) << 32 | count[0]);
    // The bit count also tells how full buffer is: after 70 bytes it is 560, and 560 >> 3 = 70, &
    // 63 leaves 6 waiting bytes.
    size_t used = (bits >> 3) & 63;
    bits += uint64_t(length) << 3;
    count[0] = uint32_t(bits);
    count[1] = uint32_t(bits >> 32);

    if (used) {
        size_t take = 64 - used;
        // Too little to complete the block, so the bytes just join the waiting ones; the count
        // already includes them.
        if (length < take) {
            memcpy(buffer + used, in, length);
            return;
        }
        memcpy(buffer + used, in, take);
        transform(buffer);
        in += take;
        length -= take;
    }
    // Full blocks are hashed straight from the input without passing through buffer.
    for (; length >= 64; in += 64, length -= 64) transform(in);
    if (length) memcpy(buffer, in, length);
}

void MD5::finalize() {
    if (finalized) {
        fputs("MD5::finalize:  Already finalized this digest!\n", stderr);
        return;
    }
    // The length must be captured before padding, because update counts the padding bytes too.
    uint8_t bits[8];
    kvnStore32LE(bits, count[0]);
    kvnStore32LE(bits + 4, count[1]);
    // Pad to 56 bytes modulo 64, then append the length in bits.
    static const uint8_t kPadding[64] = {0x80};
    size_t used = (count[0] >> 3) & 63;
    // With 3 bytes waiting, 53 padding bytes reach 56; with 60 waiting, 60 bytes reach 120, one
    // block further. The 8 length bytes then end exactly on a block boundary, so nothing stays
    // pending.
    update(kPadding, used < 56 ? 56 - used : 120 - used);
    update(bits, 8);
    for (int k = 0; k < 4; ++k) kvnStore32LE(digest + 4 * k, state[k]);
    memset(buffer, 0, sizeof buffer);
    // Set last, since update refuses to work once the flag is up and the padding goes through
    // update.
    finalized = 1;
}

uint8_t* MD5::raw_digest() {
    if (!finalized) {
        fputs("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n", stderr);
        return nullptr;
    }
    uint8_t* out = static_cast<uint8_t*>(kvnMalloc(16, "raw_digest"));
    if (out) memcpy(out, digest, 16);
    return out;
}

char* MD5::hex_digest() {
    if (!finalized) {
        fputs("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n", stderr);
        return nullptr;
    }
    char* out = static_cast<char*>(kvnMalloc(33, "hex_digest"));
    if (out) {
        // Each call writes two digits and a zero that the next call overwrites; the last zero
        // lands at index 32, the end of the 33-byte block.
        for (int k = 0; k < 16; ++k) snprintf(out + 2 * k, 3, "%02x", digest[k]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// RC4

void rc4Init(RC4State* s, const uint8_t* key, size_t keyLength) {
    for (uint32_t k = 0; k < 256; ++k) s->perm[k] = k;
    uint32_t j = 0;
    // Each entry is swapped with one chosen by the running sum and the key, so perm remains a
    // permutation of 0 to 255.
    for (uint32_t k = 0; k < 256; ++k) {
        uint32_t keyByte = (key && keyLength) ? key[k % keyLength] : 0;
        j = (j + s->perm[k] + keyByte) & 0xff;
        uint32_t t = s->perm[k];
        s->perm[k] = s->perm[j];
        s->perm[j] = t;
    }
    s->i = 0;
    s->j = 0;
}

// Encrypts and decrypts alike, since XOR with the same keystream undoes itself. Both directions
// must start from the same state.
void rc4Crypt(RC4State* s, uint8_t* buffer, size_t length) {
    uint32_t i = s->i, j = s->j;
    uint32_t* p = s->perm;
    for (size_t k = 0; k < length; ++k) {
        i = (i + 1) & 0xff;
        uint32_t a = p[i];
        j = (j + a) & 0xff;
        uint32_t b = p[j];
        p[i] = b;
        p[j] = a;
        // a + b is the sum of the two swapped entries, so the swap does not alter the index, but
        // the lookup must read the table after it.
        buffer[k] ^= uint8_t(p[(a + b) & 0xff]);
    }
    s->i = i;
    s->j = j;
}
