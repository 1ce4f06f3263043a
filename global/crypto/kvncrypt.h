// MD5 message digest (RFC 1321) and the RC4 stream cipher, as the standard
// security handler of PDF files needs them.
#pragma once

#include <cstddef>
#include <cstdint>

// One MD5 digest. It lives on the caller's stack; once finalized it serves
// another message only after md5Init.
class MD5 {
public:
    MD5();  // ready for a first message, as after md5Init

    // Adds bytes. After finalize it complains on standard error and does nothing.
    void update(const void* input, size_t length);
    // Pads and finishes; a second call complains on standard error.
    void finalize();
    // A new 16-byte block with the digest, freed by the caller; null (with a
    // complaint on standard error) before finalize.
    uint8_t* raw_digest();
    // A new block of 32 lower-case hexadecimal digits and a terminating zero,
    // freed by the caller; null (with a complaint) before finalize.
    char* hex_digest();

private:
    friend void md5Init(MD5* digest);
    void transform(const uint8_t block[64]);

    uint32_t state[4];
    uint32_t count[2];  // message length in bits, low word first
    uint8_t buffer[64];
    uint8_t digest[16];
    uint8_t finalized;
};

// Sets the initial state, clears the length and the finalized flag.
void md5Init(MD5* digest);

// RC4 cipher state: the permutation, then the two indices.
struct RC4State {
    uint32_t perm[256];
    uint32_t i;
    uint32_t j;
};

// Key schedule; the key bytes are used cyclically (an empty key counts as
// zero bytes). Leaves both indices at 0.
void rc4Init(RC4State* state, const uint8_t* key, size_t keyLength);
// XORs the keystream into the buffer in place; successive calls continue one
// keystream.
void rc4Crypt(RC4State* state, uint8_t* buffer, size_t length);
