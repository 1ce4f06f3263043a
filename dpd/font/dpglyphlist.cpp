/*
 * Converts between glyph-list indices and Unicode values, turns a Unicode character into
 * PDFDocEncoding bytes, and compares and releases data of the document's UniFont record. Both
 * index conversions read one shared table that is sorted by index, so one direction can use binary
 * search and the other scans. The byte conversion tries four constant tables in a fixed order and
 * stops at the first match, so an earlier table hides any overlapping entry in a later one.
 */
#include "dpd/font/dpglyphlist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/dpunifont.h"

namespace {

// Both ends are inclusive, and a character keeps its distance from `first` when mapped: 0x2019
// lies one past 0x2018, so it gives 0x8F + 1 = 0x90.
struct Range {
    uint16_t first;
    uint16_t last;
    uint8_t byte;
};

// Consulted in this order.
constexpr Range kRanges[] = {
    {0x0020, 0x007E, 0x20}, {0x00A1, 0x00FF, 0xA1}, {0x2039, 0x203A, 0x88}, {0x2018, 0x201A, 0x8F},
    {0x2020, 0x2021, 0x81}, {0x2070, 0x2079, '0'},  {0x2080, 0x2089, '0'},
};

struct Single {
    uint16_t unicode;
    uint8_t byte;
};

// Searched before kBlocks, and that order matters: 0x0160 gives 0x97 here, while the block
// starting at 0x0154 also covers it and would reduce it to a plain 'S'.
constexpr Single kSingles[] = {
    {0x2160, 'I'},  {0x2115, 'N'},  {0x2070, '0'},  {0x2102, 'C'},  {0x2044, 0x87}, {0x0192, 0x86},
    {0x201C, 0x8D}, {0x2013, 0x85}, {0x2014, 0x84}, {0x2022, 0x80}, {0x2024, '.'},  {0x201C, 0x8D},
    {0x201D, 0x8E}, {0x201E, 0x8C}, {0x2026, 0x83}, {0x2027, 0xB7}, {0x2030, 0x8B}, {0x2038, '^'},
    {0x0141, 0x95}, {0x0152, 0x96}, {0x0131, 0x9A}, {0x0142, 0x9B}, {0x0153, 0x9C}, {0x2212, 0x8A},
    {0x0178, 0xFF}, {0x2122, 0x92}, {0x0160, 0x97}, {0x017E, 0x9E}, {0x017D, 0x99}, {0x0161, 0x9D},
};

// Used in two ways: kExpansions writes the whole text for one character, while kBlocks picks a
// single byte of the text by position.
struct Expansion {
    uint16_t unicode;
    const char* text;  // PDFDocEncoding bytes
};

// clang-format off
constexpr Expansion kExpansions[] = {
    {0x2153, "1\x87" "3"}, {0x2154, "2\x87" "3"}, {0x2155, "1\x87" "5"}, {0x2156, "2\x87" "5"},
    {0x2157, "3\x87" "5"}, {0x2158, "4\x87" "5"}, {0x2159, "1\x87" "6"}, {0x215A, "5\x87" "6"},
    {0x215B, "1\x87" "8"}, {0x215C, "3\x87" "8"}, {0x215D, "5\x87" "8"}, {0x215E, "7\x87" "8"},
    {0x215F, "1\x87"}, {0x2120, "SM"}, {0x2121, "TEL"}, {0x2114, "lb"}, {0x2116, "No"},
    {0x2117, "(p)"}, {0x0132, "IJ"}, {0x0133, "ij"}, {0x013D, "L\x90"}, {0x013E, "l\x90"},
    {0x013F, "L\xB7"}, {0x0140, "l\xB7"}, {0x0149, "\x90n"}, {0x01A0, "O'"}, {0x01A1, "o'"},
    {0x01AF, "U'"}, {0x01B0, "u'"}, {0x01C4, "D\x99"}, {0x01C5, "D\x9E"}, {0x01C6, "d\x9E"},
    {0x01C7, "LJ"}, {0x01C8, "Lj"}, {0x01C9, "lj"}, {0x01CA, "NJ"}, {0x01CA, "NJ"}, {0x01CB, "Nj"},
    {0x01CC, "nj"}, {0x01F1, "DZ"}, {0x01F2, "Dz"}, {0x01F3, "dz"}, {0x2025, ".."},
    {0x2034, "\x90\x90\x90"}, {0x2037, "\x8F\x8F\x8F"}, {0x203C, "!!"}, {0x203D, "?!"},
    {0x203E, "-"}, {0x2100, "a/c"}, {0x2101, "a/s"}, {0x2103, "\xB0" "C"}, {0x2105, "c/o"},
    {0x2106, "c/u"}, {0x2109, "\xB0" "F"}, {0x2161, "II"}, {0x2162, "III"}, {0x2163, "IV"},
    {0x2164, "V"}, {0x2165, "VI"}, {0x2166, "VII"}, {0x2167, "VIII"}, {0x2168, "IX"},
    {0x2169, "X"}, {0x216A, "XI"}, {0x216B, "XII"}, {0x2171, "ii"}, {0x2172, "iii"},
    {0x2173, "iv"}, {0x2174, "v"}, {0x2175, "vi"}, {0x2176, "vii"}, {0x2177, "viii"},
    {0x2178, "ix"}, {0x2179, "x"}, {0x217A, "xi"}, {0x217B, "xii"},
};

// A character at a distance from the block's first takes the letter at that
// distance.
constexpr Expansion kBlocks[] = {
    {0x0100, "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi"},
    {0x0134, "JjKkkLlLl"},
    {0x0142, "lNnNnNn"},
    {0x014A, "NnOoOoOo"},
    {0x0154, "RrRrRrSsSsSsSsTtT"},
    {0x0166, "TtUuUuUuUuUuUuWwYy"},
    {0x0179, "ZzZzZzf"},
    {0x0180, "bBbbbbCCcDDddeEeEFfGVhlIKklLmNnO"},
    {0x01A4, "PpRSs"},
    {0x01AC, "TtT"},
    {0x01B1, "VVYyZz"},
    {0x01CD, "AaIiOoUuUuUuUuUueAaAa\xC6\xE6GgGgKkOoOo33j"},
    {0x01F4, "GgH"},
    {0x01FA, "NnAa\xC6\xE6OoAaAaEeEeIiIiOoOoRrRrUuUuSsTt33Hh"},
    {0x0222, "88ZzAaEeOoOoOoOoYy"},
    {0x1E00, "AaBbBbBb\xC7\xE7" "DdDdDdDdDdEeEeEeEeEeFfGgHhHhHhHhHhIiIiKkKkKkLlLlLlLlMmMmMmNnNnNnNnOoOoOoOoPpPpRrRrRrRrSsSsSsSsSsTtTtTtTtUuUuUuUuUuVvVv"},
    {0x207A, "+-=()n"},
    {0x208A, "+-=()"},
    {0x210A, "gHhHhhjJLl"},
    {0x2118, "pPQRRRRR"},
    {0x2123, "VZ3"},
    {0x212A, "KABCeeEFFMo"},
    {0x2139, "iQ"},
    {0x216C, "LCDMi"},
    {0x217C, "lcdm"},
};
// clang-format on

}  // namespace

// The table is not ordered by Unicode value, so this scans from the start; because it is ordered
// by index, the first hit is also the lowest index.
int dpGlyphListIndexOfUnicode(int unicode) {
    for (int32_t i = 0; i < kDpGlyphUnicodeCount; i++)
        if (kDpGlyphUnicode[i].unicode == unicode) return kDpGlyphUnicode[i].index;
    return -1;
}

int dpGlyphListIndexToUnicode(int index) {
    // The table is ordered by index with one pair at most per index.
    const DPGlyphUnicode* end = kDpGlyphUnicode + kDpGlyphUnicodeCount;
    // The search stops at the first pair whose index is not below the wanted one. That may be the
    // end or a later index, so both are ruled out before the value is read.
    const DPGlyphUnicode* p = std::lower_bound(
        kDpGlyphUnicode, end, index, [](const DPGlyphUnicode& e, int i) { return e.index < i; });
    return p != end && p->index == index ? p->unicode : -1;
}

// No terminating zero is written, so the caller must use the returned count. A single-byte result
// needs room for one byte only.
int dpUnicodeToPDFDocFallback(int unicode, uint8_t* out, int room) {
    if (!out || room < 1) return 0;
    for (const Range& r : kRanges)
        if (unicode >= r.first && unicode <= r.last) {
            out[0] = uint8_t(r.byte + (unicode - r.first));
            return 1;
        }
    for (const Single& s : kSingles)
        if (s.unicode == unicode) {
            out[0] = s.byte;
            return 1;
        }
    for (const Expansion& e : kExpansions)
        if (e.unicode == unicode) {
            int n = int(strlen(e.text));
            // An expansion is never cut short: the three bytes for 0x2153 need a room of at least
            // 4, and with less nothing is written.
            if (n >= room) return 0;
            memcpy(out, e.text, size_t(n));
            return n;
        }
    for (const Expansion& b : kBlocks) {
        int n = int(strlen(b.text));
        // The text's length sets the size of the block. For 0x0107 the distance from 0x0100 is 7,
        // which selects the 'c' at position 7.
        if (unicode >= b.unicode && unicode < b.unicode + n) {
            out[0] = uint8_t(b.text[unicode - b.unicode]);
            return 1;
        }
    }
    return 0;
}

// Reads a 32-bit unsigned key at the very start of both arguments, so a table record passed as
// `item` must begin with its key.
int dpUniFontCompareKeys(const void* key, const void* item) {
    // Compared, not subtracted: a difference past INT32_MAX would flip its sign.
    uint32_t a = *static_cast<const uint32_t*>(key), b = *static_cast<const uint32_t*>(item);
    return a < b ? -1 : a > b ? 1 : 0;
}

// Does nothing when the document has no UniFont. The members go before the record, since they are
// reached through it.
void dpDocCloseUniFont(DPDOC* doc) {
    DPUniFont* u = dpDocGetUniFont(doc);
    if (!u) return;
    free(u->raw);  // the raw-font free leaves a UniFont's record to its owner, here
    free(u->xrefs);
    // Unlike free, fclose must not be given a null pointer, hence the test.
    if (u->file) fclose(u->file);
    free(u);
    // Cleared last so that the document does not keep a pointer to the freed record.
    dpDocSetUniFont(doc, nullptr);
}
