// SHA-256, SHA-384 and SHA-512 message digests. Contexts live on the
// caller's stack; each Init starts a new message.
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA256Context {
    uint32_t state[8];
    uint64_t bitCount;
    uint8_t buffer[64];
};

// Shared by SHA-384 and SHA-512: same layout, different initial values and
// output lengths.
struct SHA512Context {
    uint64_t state[8];
    uint64_t bitCount[2];  // high word first
    uint8_t buffer[128];
};

void sha256Init(SHA256Context* ctx);
void sha256Update(SHA256Context* ctx, const void* data, size_t length);
void sha256Final(SHA256Context* ctx, uint8_t digest[32]);

void sha384Init(SHA512Context* ctx);
void sha384Final(SHA512Context* ctx, uint8_t digest[48]);  // update with sha512Update

void sha512Init(SHA512Context* ctx);
void sha512Update(SHA512Context* ctx, const void* data, size_t length);
void sha512Final(SHA512Context* ctx, uint8_t digest[64]);
