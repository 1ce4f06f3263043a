// The Rijndael block cipher with 16-, 24- or 32-byte keys and blocks; AES is
// its 16-byte-block case.
#pragma once

#include <cstddef>
#include <cstdint>

class CRijndael {
public:
    enum Mode { ECB = 0, CBC = 1, CFB = 2 };
    enum { MAX_BLOCK = 32, MAX_ROUNDS = 14 };

    CRijndael();
    virtual ~CRijndael();

    // Keys the cipher. Key and block lengths must each be 16, 24 or 32 bytes,
    // otherwise nothing happens and the object stays unkeyed. `chain` (a block
    // of the block length, or null for zeros) starts the chain block.
    void makeKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockLength);

    // One block, no chaining. Input and output may be the same block.
    void encryptBlock(const uint8_t* in, uint8_t* out);
    void decryptBlock(const uint8_t* in, uint8_t* out);
    // One chained step: out = E(in ^ chain), the chain becomes out.
    void encryptBlockCBC(const uint8_t* in, uint8_t* out);
    // One chained step: out = D(in) ^ chain, the chain becomes in.
    void decryptBlockCBC(const uint8_t* in, uint8_t* out);

    // Whole buffers in ECB, CBC or CFB mode. The length must be a non-zero
    // multiple of the block length, otherwise nothing happens; the chain
    // carries over between calls. Input and output may be the same buffer.
    void encrypt(const uint8_t* in, uint8_t* out, size_t length, int mode);
    void decrypt(const uint8_t* in, uint8_t* out, size_t length, int mode);

private:
    bool keyed;
    int keyLength;
    int blockLength;
    int rounds;
    // Round keys, one 32-bit word per column with row 0 in the low byte.
    uint32_t encKey[(MAX_ROUNDS + 1) * (MAX_BLOCK / 4)];
    uint32_t decKey[(MAX_ROUNDS + 1) * (MAX_BLOCK / 4)];
    uint8_t chain[MAX_BLOCK];
};
