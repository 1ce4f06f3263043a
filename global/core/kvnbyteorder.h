// Loading and storing fixed-width integers in a given byte order, byte by
// byte (no alignment needed); compilers turn these into single moves.
// Big-endian reads are readBE32 in global/text/utils_num.h.
#pragma once

#include <cstdint>

inline uint32_t kvnLoad32LE(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void kvnStore32LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void kvnStore32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void kvnStore64BE(uint8_t* p, uint64_t v) {
    kvnStore32BE(p, uint32_t(v >> 32));
    kvnStore32BE(p + 4, uint32_t(v));
}
