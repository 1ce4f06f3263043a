// SHA-256, SHA-384 and SHA-512 message digests.
#include "global/crypto/sha2.h"

#include <cstring>

#include "global/core/kvnbyteorder.h"
#include "global/text/utils_num.h"

namespace {

// One constant per round, indexed by the round number in transform, so the size must match kRounds
// in Sha256Words.
constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Eighty entries to match kRounds in Sha512Words.
constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// The two compression functions differ only in word size, round count,
// constants and rotation amounts.
struct Sha256Words {
    using Word = uint32_t;
    static constexpr int kRounds = 64;
    static constexpr const Word* kK = kK256;
    // kBig0 and kBig1 hold three rotation amounts for the working words; the kSmall arrays below
    // serve the message schedule.
    static constexpr int kBig0[3] = {2, 13, 22}, kBig1[3] = {6, 11, 25};
    static constexpr int kSmall0[3] = {7, 18, 3}, kSmall1[3] = {17, 19, 10};  // last is a shift
    static Word load(const uint8_t* p) { return readBE32(p); }
};

struct Sha512Words {
    using Word = uint64_t;
    static constexpr int kRounds = 80;
    static constexpr const Word* kK = kK512;
    static constexpr int kBig0[3] = {28, 34, 39}, kBig1[3] = {14, 18, 41};
    static constexpr int kSmall0[3] = {1, 8, 7}, kSmall1[3] = {19, 61, 6};
    // Joins two big-endian halves, the first four bytes becoming the high half. The cast must come
    // before the shift, as a 32-bit value cannot be shifted by 32.
    static Word load(const uint8_t* p) { return uint64_t(readBE32(p)) << 32 | readBE32(p + 4); }
};

// Compresses one block of 16 words into state. W supplies the word type, round count, constants
// and rotations, so SHA-256 and SHA-512 share this body.
template <typename W>
void transform(typename W::Word state[8], const uint8_t* block) {
    using Word = typename W::Word;
    constexpr int kBits = 8 * sizeof(Word);
    // n must lie between 1 and kBits - 1, which holds for the rotation amounts in both word
    // structs.
    auto rotr = [](Word x, int n) { return Word((x >> n) | (x << (kBits - n))); };
    auto big = [&](Word x, const int* r) { return Word(rotr(x, r[0]) ^ rotr(x, r[1]) ^ rotr(x, r[2])); };
    // The third amount shifts instead of rotating, so bits drop out at the low end.
    auto small = [&](Word x, const int* r) { return Word(rotr(x, r[0]) ^ rotr(x, r[1]) ^ (x >> r[2])); };

    Word w[W::kRounds];
    for (int t = 0; t < 16; ++t) w[t] = W::load(block + sizeof(Word) * t);
    // Expands the 16 loaded words to one per round. Each new word reaches back at most 16 places,
    // so filling in ascending order is enough; sums wrap at the word size.
    for (int t = 16; t < W::kRounds; ++t)
        w[t] = w[t - 16] + small(w[t - 15], W::kSmall0) + w[t - 7] + small(w[t - 2], W::kSmall1);
    Word v[8];
    for (int k = 0; k < 8; ++k) v[k] = state[k];
    for (int t = 0; t < W::kRounds; ++t) {
        // a is a reference to v[0], not a copy: the assignment at the end of the round writes the
        // new first word.
        Word& a = v[0];
        // t1 and t2 must both be computed before the words move, since they read the old
        // positions.
        Word t1 = v[7] + big(v[4], W::kBig1) + ((v[4] & v[5]) ^ (~v[4] & v[6])) + W::kK[t] + w[t];
        Word t2 = big(a, W::kBig0) + ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
        // Goes from the top down so that no word is overwritten before it has been copied.
        for (int k = 7; k > 0; --k) v[k] = v[k - 1];
        // After the move v[4] holds the old v[3], so this adds t1 to that word.
        v[4] += t1;
        a = t1 + t2;
    }
    // Adding the old state back chains this block to the ones before it.
    for (int k = 0; k < 8; ++k) state[k] += v[k];
}

// Feeds bytes through a block buffer of B bytes; `used` is the number of
// bytes already waiting in it.
template <size_t B, typename State, typename Transform>
void absorb(State* state, uint8_t* buffer, size_t used, const uint8_t* in, size_t length,
            Transform transform) {
    // Tops up a partly filled buffer first. With B = 64, used = 10 and length = 100, 54 bytes
    // complete a block and 46 remain, which end up in the buffer.
    if (used) {
        size_t take = B - used;
        if (length < take) {
            memcpy(buffer + used, in, length);
            return;
        }
        memcpy(buffer + used, in, take);
        transform(state, buffer);
        in += take;
        length -= take;
    }
    // Whole blocks are read directly from the caller's memory; only a tail shorter than B is
    // copied.
    for (; length >= B; in += B, length -= B) transform(state, in);
    if (length) memcpy(buffer, in, length);
}

// Shared ending of SHA-384 and SHA-512: pads, appends the length, then writes the first `words`
// state words, 6 or 8, to digest.
void sha512Finish(SHA512Context* ctx, uint8_t* digest, int words) {
    size_t used = (ctx->bitCount[1] >> 3) & 127;
    // The length is saved before padding because sha512Update adds the padding to bitCount.
    uint8_t bits[16];
    kvnStore64BE(bits, ctx->bitCount[0]);
    kvnStore64BE(bits + 8, ctx->bitCount[1]);
    static const uint8_t kPadding[128] = {0x80};
    // The length field takes 16 bytes here, so padding stops at 112 modulo 128. With 3 bytes
    // waiting, 109 are added; with 120 waiting there is no room, and 120 more reach 240. The 16
    // length bytes then complete the block.
    sha512Update(ctx, kPadding, used < 112 ? 112 - used : 240 - used);
    sha512Update(ctx, bits, 16);
    for (int k = 0; k < words; ++k) kvnStore64BE(digest + 8 * k, ctx->state[k]);
    // Clears the context after the digest is out; another message needs an Init call first, since
    // the state words are now zero.
    memset(ctx, 0, sizeof *ctx);
}

}  // namespace

void sha256Init(SHA256Context* ctx) {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(ctx->state, kInit, sizeof kInit);
    // A zero count also marks the buffer as empty, so its old contents need no clearing.
    ctx->bitCount = 0;
}

void sha256Update(SHA256Context* ctx, const void* data, size_t length) {
    // Must be read before the count grows, as it describes the bytes left by earlier calls.
    size_t used = (ctx->bitCount >> 3) & 63;
    ctx->bitCount += uint64_t(length) << 3;
    absorb<64>(ctx->state, ctx->buffer, used, static_cast<const uint8_t*>(data), length, transform<Sha256Words>);
}

void sha256Final(SHA256Context* ctx, uint8_t digest[32]) {
    size_t used = (ctx->bitCount >> 3) & 63;
    uint8_t bits[8];
    kvnStore64BE(bits, ctx->bitCount);
    static const uint8_t kPadding[64] = {0x80};
    // Pads to 56 modulo 64, leaving 8 bytes for the length: 56 waiting bytes give 64 more,
    // reaching 120, and the length then fills the second block.
    sha256Update(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
    sha256Update(ctx, bits, 8);
    for (int k = 0; k < 8; ++k) kvnStore32BE(digest + 4 * k, ctx->state[k]);
    // Wipes state, count and buffered message bytes together, so a new message has to begin with
    // sha256Init.
    memset(ctx, 0, sizeof *ctx);
}

// Only the starting values and the number of words output distinguish SHA-384 from SHA-512; the
// bytes in between go through sha512Update.
void sha384Init(SHA512Context* ctx) {
    static const uint64_t kInit[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                      0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                      0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    memcpy(ctx->state, kInit, sizeof kInit);
    ctx->bitCount[0] = ctx->bitCount[1] = 0;
}

void sha384Final(SHA512Context* ctx, uint8_t digest[48]) { sha512Finish(ctx, digest, 6); }

void sha512Init(SHA512Context* ctx) {
    static const uint64_t kInit[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                      0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                      0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    memcpy(ctx->state, kInit, sizeof kInit);
    ctx->bitCount[0] = ctx->bitCount[1] = 0;
}

// Keeps a 128-bit bit count in two words and passes the bytes on to absorb in 128-byte blocks.
void sha512Update(SHA512Context* ctx, const void* data, size_t length) {
    size_t used = (ctx->bitCount[1] >> 3) & 127;
    uint64_t add = uint64_t(length) << 3;
    ctx->bitCount[1] += add;
    // An unsigned sum smaller than what was added has wrapped, so one is carried: a low word of
    // 0xfffffffffffffff8 plus 8 becomes 0, which is below 8.
    if (ctx->bitCount[1] < add) ++ctx->bitCount[0];
    // Adds the top three bits of length, which the shift by 3 pushed out of add.
    ctx->bitCount[0] += uint64_t(length) >> 61;
    absorb<128>(ctx->state, ctx->buffer, used, static_cast<const uint8_t*>(data), length, transform<Sha512Words>);
}

void sha512Final(SHA512Context* ctx, uint8_t digest[64]) { sha512Finish(ctx, digest, 8); }
