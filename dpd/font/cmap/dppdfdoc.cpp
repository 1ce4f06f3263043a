/*
 * Turns PDFDocEncoding text into UTF-16 and finds the code for a Unicode value. One set-up call
 * fills a table of allocated, zero-terminated strings in the engine's global record, and the
 * conversions read it through one small accessor. A null slot means that a code stands for itself,
 * so without the global record the conversions still run but replace nothing. Byte strings are
 * widened first and then have their units replaced; code strings keep the other fields of each
 * entry. Both conversions build a new result.
 */
#include "dpd/font/cmap/dppdfdoc.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// The codes where PDFDocEncoding differs from ISO Latin-1, as hexadecimal
// texts of four digits per unit. Code 31 is the ASCII tilde; 159 stays
// itself.
struct HexEntry {
    uint8_t code;
    const char* hex;
};
constexpr HexEntry kEntries[] = {
    {24, "02D8"},  {25, "02C7"},  {26, "02C6"},  {27, "02D9"},  {28, "02DD"},  {29, "02DB"},
    {30, "02DA"},  {31, "007E"},  {128, "2022"}, {129, "2020"}, {130, "2021"}, {131, "2026"},
    {132, "2014"}, {133, "2013"}, {134, "0192"}, {135, "2044"}, {136, "2039"}, {137, "203A"},
    {138, "2212"}, {139, "2030"}, {140, "201E"}, {141, "201C"}, {142, "201D"}, {143, "2018"},
    {144, "2019"}, {145, "201A"}, {146, "2122"}, {147, "FB01"}, {148, "FB02"}, {149, "0141"},
    {150, "0152"}, {151, "0160"}, {152, "0178"}, {153, "017D"}, {154, "0131"}, {155, "0142"},
    {156, "0153"}, {157, "0161"}, {158, "017E"}, {160, "20AC"},
};

const ichar* entry(unsigned code) {
    DPGlobal* g = dpGetGlobal();
    return g && code < 256 ? g->pdfDocToUnicode[code] : nullptr;
}

}  // namespace

int dpPDFDocToUnicodeInit() {
    DPGlobal* g = dpGetGlobal();
    if (!g) return kvnErrorCode();
    // Entries of an earlier set-up are freed first; overwriting the slots would leak them.
    dpPDFDocToUnicodeFree();
    for (const HexEntry& e : kEntries) {
        size_t units = strlen(e.hex) / 4;
        auto* text = static_cast<ichar*>(kvnMalloc((units + 1) * sizeof(ichar), "PDFDocToUnicode"));
        // Entries built so far stay in the table on failure, where dpPDFDocToUnicodeFree still
        // finds them.
        if (!text) return kvnErrorCode();
        for (size_t i = 0; i < units; i++) {
            char digits[5] = {};
            memcpy(digits, e.hex + 4 * i, 4);
            text[i] = ichar(strtoul(digits, nullptr, 16));
        }
        text[units] = 0;
        g->pdfDocToUnicode[e.code] = text;
    }
    return kvnErrorCode();
}

void dpPDFDocToUnicodeFree() {
    DPGlobal* g = dpGetGlobal();
    if (!g) return;
    for (ichar*& text : g->pdfDocToUnicode) {
        free(text);
        text = nullptr;
    }
}

ichar dpPDFDocToUnicode(uint8_t code) {
    const ichar* e = entry(code);
    // Code 128 gives 0x2022; code 65 has no entry and comes back as 65.
    return e && e[0] ? e[0] : ichar(code);
}

int dpPDFDocFromUnicode(ichar unicode) {
    for (unsigned code = 0; code < 256; code++)
        if (const ichar* e = entry(code); e && e[0] == unicode) return int(code);
    return -1;
}

ichar* dpICharFromPDFDoc(const uint8_t* bytes, uint64_t length) {
    if (!bytes) length = 0;
    // istrncpyc counts in int; longer texts are not PDF strings.
    if (length > uint64_t(INT32_MAX - 1)) length = INT32_MAX - 1;
    auto* base = static_cast<ichar*>(calloc(size_t(length) + 1, sizeof(ichar)));
    if (!base) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "ICharFromPDFDoc");
        return nullptr;
    }
    int n = istrncpyc(base, reinterpret_cast<const char*>(bytes), int(length));
    // Text marked as UTF-16 is finished here. Running it through the table would wrongly replace
    // units that happen to lie below 256.
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return base;
    std::vector<ichar> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; i++) {
        const ichar* e = base[i] < 256 ? entry(base[i]) : nullptr;
        if (!e) {
            out.push_back(base[i]);
            continue;
        }
        // An entry may hold several units, so the output grows by the entry's length and can
        // exceed the n reserved.
        for (; *e; e++) out.push_back(*e);
    }
    free(base);
    auto* text =
        static_cast<ichar*>(kvnMalloc((out.size() + 1) * sizeof(ichar), "dpICharFromPDFDoc"));
    if (!text) return nullptr;
    if (!out.empty()) memcpy(text, out.data(), out.size() * sizeof(ichar));
    text[out.size()] = 0;
    return text;
}

CharString* dpPDFDocCharStringToUnicode(const CharString* string) {
    if (!string) return nullptr;
    // Room for at least one entry keeps the doubling in put working, as twice zero would never
    // grow.
    uint64_t room = string->count ? string->count : 1;
    CharString* out = csalloc(room, nullptr);
    if (!out) return nullptr;
    auto put = [&](const CharStringEntry& e) {
        if (out->count == out->capacity) {
            CharString* grown = csalloc(out->capacity * 2, nullptr);
            // out is replaced only after the larger string exists, so on failure it still names
            // the old one and the caller below can free it.
            if (!grown) return false;
            cscpychars(grown->chars, out->chars, out->count);
            grown->count = out->count;
            free(out);
            out = grown;
        }
        out->chars[out->count++] = e;
        return true;
    };
    for (uint64_t i = 0; i < string->count; i++) {
        const CharStringEntry& in = string->chars[i];
        const ichar* e = in.code < 256 ? entry(in.code) : nullptr;
        if (!e) {
            if (!put(in)) return free(out), nullptr;
            continue;
        }
        for (; *e; e++) {
            CharStringEntry copy = in;
            copy.code = copy.code2 = *e;
            if (!put(copy)) return free(out), nullptr;
        }
    }
    return out;
}
