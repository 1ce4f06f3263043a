/*
 * Converts PDFDocEncoding codes to Unicode and back, and whole PDF text strings to UTF-16. The
 * conversions share one lookup of exceptional codes, in which 0 means that the code has no entry.
 */
#include "dpd/font/dppdfdoc.h"

#include <cstdlib>
#include <cstring>

#include "global/kvnerror.h"

namespace {

// Codes 24-31 and 128-160 where PDFDocEncoding differs from ISO Latin-1;
// 0 where it does not (159 stays itself). Code 31 is the ASCII tilde.
constexpr ichar kLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x007E};
constexpr ichar kHigh[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                             0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                             0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                             0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC};

ichar entry(uint8_t code) {
    if (code >= 24 && code <= 31) return kLow[code - 24];
    if (code >= 128 && code <= 160) return kHigh[code - 128];
    return 0;
}

}  // namespace

ichar dpPDFDocToUnicode(uint8_t code) {
    ichar u = entry(code);
    return u ? u : ichar(code);
}

int dpPDFDocFromUnicode(ichar unicode) {
    // Only table entries are compared, so 'A' answers -1 although its code maps to itself, and the
    // tilde answers 31, not 126. Without the zero test, 0 would match the first code that has no
    // entry.
    for (int code = 0; code < 256; code++)
        if (entry(uint8_t(code)) == unicode && unicode != 0) return code;
    return -1;
}

ichar* dpICharFromPDFDoc(const uint8_t* bytes, uint64_t length) {
    if (!bytes) length = 0;
    bool utf16 = length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    // The two marker bytes are not counted and an odd last byte is dropped: 5 bytes give (5 - 2) /
    // 2 = 1 unit.
    uint64_t units = utf16 ? (length - 2) / 2 : length;
    // The extra zeroed element is the terminator, so null or empty input still yields an allocated
    // empty string.
    auto* out = static_cast<ichar*>(calloc(size_t(units) + 1, sizeof(ichar)));
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "ICharFromPDFDoc");
        return nullptr;
    }
    for (uint64_t i = 0; i < units; i++)
        out[i] =
            utf16 ? ichar((bytes[2 + 2 * i] << 8) | bytes[3 + 2 * i]) : dpPDFDocToUnicode(bytes[i]);
    return out;
}
