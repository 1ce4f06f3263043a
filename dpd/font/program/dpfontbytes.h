// Checked big-endian reads over the bytes of a font program: every read
// answers false instead of reaching past the data. Used by the TrueType and
// CFF readers.
#pragma once

#include <cstddef>
#include <cstdint>

struct DPFontBytes {
    const uint8_t* p;
    size_t n;

    bool has(uint64_t off, uint64_t len) const { return off <= n && len <= n - off; }
    // The unsigned value of `size` bytes (1 to 4) at `off`; 0 when they lie
    // past the data, so a value is never left unset.
    template <typename T>
    bool be(uint64_t off, int size, T* v) const {
        *v = T(0);
        if (!has(off, uint64_t(size))) return false;
        uint32_t r = 0;
        for (int i = 0; i < size; i++) r = r << 8 | p[off + uint64_t(i)];
        *v = T(r);
        return true;
    }
    template <typename T>
    bool u8(uint64_t off, T* v) const {
        return be(off, 1, v);
    }
    template <typename T>
    bool u16(uint64_t off, T* v) const {
        return be(off, 2, v);
    }
    bool s16(uint64_t off, int16_t* v) const {
        uint16_t u;
        *v = 0;
        if (!be(off, 2, &u)) return false;
        *v = int16_t(u);
        return true;
    }
    bool u32(uint64_t off, uint32_t* v) const { return be(off, 4, v); }
    bool offset(uint64_t off, int size, uint32_t* v) const { return be(off, size, v); }
};
