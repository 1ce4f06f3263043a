// Helpers shared by the files of the security handler; not for other modules.
#pragma once

#include <strings.h>

#include <cstdint>

#include "dpd/file/dpsecurity.h"

class MD5;

namespace dpsec {

// The value of a key, a reference resolved; none, without an error, when the
// key is absent or its object cannot be had. A null value counts as absent.
DPObj* presentValue(DPDict* dict, const char* key);
// The bytes of a string entry and their number; none when absent or not a string.
const uint8_t* stringBytes(DPDict* dict, const char* key, uint64_t* length);
// An integer entry (direct or through a reference); false when absent or not
// a number.
bool intValue(DPDict* dict, const char* key, int32_t* out);
// The permission flags P as their signed 32-bit word, also when the file
// wrote them unsigned; false when absent or not a number.
bool permissionValue(DPDict* encrypt, int32_t* out);

// Finishes the digest and copies its 16 bytes; 0 or the error code of the
// allocation the digest makes.
int md5Finish(MD5* digest, uint8_t out[16]);

// The password's PDFDocEncoding bytes, padded or cut to 32 with the standard
// padding string; 0 or the error code.
int paddedPassword(const ichar* text, uint64_t length, uint8_t out[32]);

// Copies a password into a record field of DP_SECURITY_PASSWORD_UNITS units,
// cut to 127 units and zero-terminated; what was there before is wiped.
void setPassword(ichar* field, uint64_t* fieldLength, const ichar* text, uint64_t length);
bool samePassword(const ichar* a, uint64_t aLength, const ichar* b, uint64_t bLength);

// RC4 over `size` bytes in `passes` passes under the n-byte key XORed with
// the pass number: 0 upwards to encrypt, downwards to decrypt.
void rc4Passes(uint8_t* data, int size, const uint8_t* key, int n, int passes, bool decrypt);

inline void wipe(void* p, uint64_t n) { explicit_bzero(p, n); }

inline void putLE32(uint8_t* out, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) out[i] = uint8_t(u >> (8 * i));
}

inline int32_t getLE32(const uint8_t* in) {
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) u |= uint32_t(in[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

}  // namespace dpsec
