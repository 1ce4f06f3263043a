// Glyph names and the standard encodings.
#include "dpd/font/dpglyph.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dpd/font/dpfont.h"
#include "dpd/font/dpfonttables.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

const DPBuiltInFont* encodingFont(int kind) {
    if (kind == DP_ENC_SYMBOL) return dpBuiltInFontLookup("Symbol");
    if (kind == DP_ENC_ZAPFDINGBATS) return dpBuiltInFontLookup("ZapfDingbats");
    return nullptr;
}

// The digits after a one-letter prefix as a number in `base`; -1 when a
// character is not a digit of that base or there are none.
long codeNameValue(const char* digits, int base) {
    // Every character is checked before strtol runs, because strtol alone would accept a sign,
    // leading blanks or a "0x" and stop quietly at the first bad character. The cast to uint8_t
    // matters for bytes above 127, which the ctype functions may not take as negative values. A
    // number too long for a long comes back as the largest one, which the callers' limit of 255
    // rejects.
    if (!*digits) return -1;
    for (const char* p = digits; *p; p++)
        if (base == 16 ? !isxdigit(uint8_t(*p)) : !isdigit(uint8_t(*p))) return -1;
    return strtol(digits, nullptr, base);
}

// The lowest PDFDoc code of the glyph-list index, -1 when none: the
// reverse of the PDFDoc column, made once, since text decoding asks it for
// every character.
int pdfDocCodeOf(int index) {
    struct Table {
        std::vector<int16_t> code;
        Table() : code(size_t(kDpGlyphNameCount), int16_t(-1)) {
            // Runs downward so that the lowest code is written last and wins when several codes
            // share a glyph.
            for (int c = 255; c >= 0; c--) {
                int i = kDpStdEncoding[c][DP_ENC_PDFDOC];
                if (i >= 0 && i < kDpGlyphNameCount) code[size_t(i)] = int16_t(c);
            }
        }
    };
    static const Table table;
    return index >= 0 && index < kDpGlyphNameCount ? table.code[size_t(index)] : -1;
}

}  // namespace

int dpGlyphListSearch(const char* name) {
    if (!name) return -1;
    // Hashed once: text decoding looks a name up for every character.
    static const std::unordered_map<std::string_view, int32_t> index = [] {
        std::unordered_map<std::string_view, int32_t> map;
        map.reserve(size_t(kDpGlyphNameCount));
        // The keys are views into the constant name table, so no text is copied and they stay
        // valid for the whole run.
        for (int32_t i = kDpGlyphNameCount - 1; i >= 0; i--) map[kDpGlyphNames[i]] = i;
        return map;
    }();
    auto it = index.find(std::string_view(name));
    return it == index.end() ? -1 : it->second;
}

// The array must have room for 256 names. For the four table encodings, codes 0 to 23 stay null,
// while a later code without a glyph gets the name at index 0 instead of null. An unknown kind
// leaves all the names null.
const char** dpGlyphFillEncodingNames(const char** names, int kind) {
    for (int i = 0; i < 256; i++) names[i] = nullptr;
    if (kind >= 0 && kind <= 3) {
        for (int c = 24; c < 256; c++) names[c] = kDpGlyphNames[kDpStdEncoding[c][kind]];
    } else if (const DPBuiltInFont* f = encodingFont(kind)) {
        for (int32_t i = 0; i < f->count; i++) {
            const DPFontWidth& r = f->records[i];
            if (r.code >= 0 && r.code <= 255) names[r.code] = kDpGlyphNames[r.glyph];
        }
    }
    return names;
}

// Goes from code to glyph in one column and back to the lowest code with that glyph in the other.
// The result 0 also stands for "no counterpart". A code without a glyph has index 0, which row 0
// matches at once, so it gives 0 too.
int dpGlyphRecodeChar(int code, int from, int to) {
    if (code < 0 || code > 255 || from < 0 || from > 3 || to < 0 || to > 3) return 0;
    uint16_t glyph = kDpStdEncoding[code][from];
    for (int c = 0; c < 256; c++)
        if (kDpStdEncoding[c][to] == glyph) return c;
    return 0;
}

int dpGlyphEncodingIndex(int code, int kind) {
    if (kind < 0 || kind > 3 || code < 0 || code > 255) return 0;
    return kDpStdEncoding[code][kind];
}

const char* dpGlyphPDFDocName(int code) {
    if (code < 0 || code > 255) return nullptr;
    return kDpGlyphNames[kDpStdEncoding[code][DP_ENC_PDFDOC]];
}

// Listed names are settled by the tables alone: one that the encoding lacks gives -1 and is never
// read as a number. Other names may spell their code: "G41" is 65 when glyphNameStyle is 1 and 41
// otherwise, and a bare "65" is 65. "C300" is past 255, fails the plain-number reading as well and
// gives -1. The empty name gives 0, not -1.
int dpGlyphNameToCode(const DPFont* font, const char* name) {
    if (!name || strcmp(name, ".notdef") == 0) return -1;
    if (!*name) return 0;
    int index = dpGlyphListSearch(name);
    if (index >= 0) {
        int kind = font ? font->encodingKind : 0;
        if (const DPBuiltInFont* f = encodingFont(kind)) {
            for (int32_t i = 0; i < f->count; i++)
                if (f->records[i].glyph == index) return f->records[i].code;
            return -1;
        }
        // Codes are told in PDFDoc terms whatever the font's own encoding.
        return pdfDocCodeOf(index);
    }
    size_t len = strlen(name);
    if (len >= 2 && len <= 5 && strchr("CGcg", name[0])) {
        long v = codeNameValue(name + 1, font && font->glyphNameStyle == 1 ? 16 : 10);
        if (v >= 0 && v <= 255) return int(v);
    }
    long v = codeNameValue(name, 10);
    return v >= 0 && v <= 255 ? int(v) : -1;
}

int dpGlyphNameIsKnown(const char* name) { return dpGlyphListSearch(name) >= 0 ? 1 : 0; }

// A listed name comes back as the table's own pointer, which lasts for the whole run. An unlisted
// one comes back as the pointer passed in, so it lives only as long as the caller's string.
const char* dpGlyphNameIntern(const char* name) {
    int index = dpGlyphListSearch(name);
    return index >= 0 ? kDpGlyphNames[index] : name;
}

const char* dpGlyphListName(int index) {
    return index >= 0 && index < kDpGlyphNameCount ? kDpGlyphNames[index] : nullptr;
}

int dpGlyphListFind(const char* name) {
    // The list is sorted and holds each name once.
    return dpGlyphListSearch(name);
}

// The result 0 covers an unknown name, a bad kind and a glyph the encoding lacks, so it cannot be
// told from code 0.
int dpGlyphNameToEncodingCode(const char* name, int kind) {
    if (kind < 0 || kind > 3) return 0;
    int index = dpGlyphListFind(name);
    if (index < 0) return 0;
    for (int c = 0; c < 256; c++)
        if (kDpStdEncoding[c][kind] == index) return c;
    return 0;
}

// The range is tested before isalnum, which is undefined for values outside a byte, and the limit
// of 128 keeps letters of the current locale out.
int dpGlyphNameCharOK(int c) {
    return (c >= 0 && c < 128 && isalnum(c)) || c == '#' || c == '.' || c == ';' || c == '_' ? 1
                                                                                             : 0;
}

// The buffer needs 64 bytes: a longer name is cut to 63 characters plus the end mark. The length
// returned is that of the cut name. The fallback is written "notdef", without the leading dot used
// elsewhere.
int dpFontGetCharName(const DPFont* font, int code, char* out) {
    if (!out) return 0;
    if (code == 0xE002) code = 0;
    const char* name = nullptr;
    if (code == 0xE001)
        name = "space";
    else if (code >= 0 && code <= 255 && font && font->glyphNames[code])
        name = font->glyphNames[code];
    if (!name) name = "notdef";
    size_t n = strlen(name);
    if (n > 63) n = 63;
    memcpy(out, name, n);
    out[n] = 0;
    return int(n);
}

// The short form pads to two digits and the long form does not: code 5 gives "G05" and "G5", and
// in hexadecimal code 10 gives "G0A" and "GA". From two digits up both forms are the same. The
// caller frees the text.
char* makeOddFormatCharName(int code, int prefix, int longForm, int style) {
    auto* text = static_cast<char*>(kvnMalloc(20, "makeOddFormatCharName"));
    if (!text) return nullptr;
    bool hex = style == 1 || style == 4;
    const char* format = longForm ? (hex ? "%c%X" : "%c%d") : (hex ? "%c%02X" : "%c%02d");
    snprintf(text, 20, format, prefix, code);
    return text;
}

char* dpFontGetGnnCharName(const DPFont* font, int code) {
    auto* text = static_cast<char*>(kvnMalloc(20, "dpFontGetGnnCharName"));
    if (!text) return nullptr;
    snprintf(text, 20, font && font->glyphNameStyle == 1 ? "G%02X" : "G%02d", code);
    return text;
}

// Keeps the made-up name only if the program's CharStrings has an entry under it. Otherwise the
// text is freed here and null returned, so a caller can try spelling after spelling without
// cleaning up.
char* getOddFormatCharName(DPDict* programDict, int code, int prefix, int longForm, int style) {
    DPDict* charStrings = dpDictValueDict(programDict, "CharStrings");
    char* text = makeOddFormatCharName(code, prefix, longForm, style);
    if (text && !(charStrings && dpDictRawEntry(charStrings, text))) {
        free(text);
        return nullptr;
    }
    return text;
}

namespace {

char* newText(size_t size, const char* text, const char* tag) {
    auto* out = static_cast<char*>(kvnMalloc(size, tag));
    if (out) snprintf(out, size, "%s", text);
    return out;
}

}  // namespace

// Null means that no program is loaded or that memory ran out; any other result is a new text the
// caller must free, even the fixed ones.
char* dpFontGetGlyphName(const DPFont* font, int code) {
    const RawFontStruct* raw = font ? font->rawFont : nullptr;
    if (!raw) return nullptr;
    if (code >= 256)
        return newText(
            512,
            raw->kind == DP_RAW_CID_CFF || raw->kind == DP_RAW_CID_TRUETYPE ? "UNNAMED CHAR" : "",
            "dpFontGetGlyphName");
    // The range test relies on the order of the kind values: whatever lies outside DP_RAW_TYPE1 to
    // DP_RAW_TRUETYPE gets the fixed name.
    if (code < 0 || raw->kind < DP_RAW_TYPE1 || raw->kind > DP_RAW_TRUETYPE)
        return newText(512, "UNNAMED CHAR", "dpFontGetGlyphName");
    const char* name = font->glyphNames[code];
    if (name && strcmp(name, ".notdef") != 0) return newText(512, name, "dpFontGetGlyphName");
    // Code names are tried only when the program or the font is marked as using such names;
    // otherwise an unnamed code is plainly ".notdef".
    if (!raw->codeNameClass && !font->unknownGlyphNames)
        return newText(512, ".notdef", "dpFontGetGlyphName");
    // Code names, in the order converters are seen to write them.
    static const struct {
        char prefix;
        int longForm;
    } kTries[] = {{'G', 0}, {'g', 0}, {'G', 1}, {'g', 1}, {'C', 0}, {'c', 0}, {'C', 1}, {'c', 1}};
    // The first spelling found in the program wins. For code 5 in a decimal style the order is
    // G05, g05, G5, g5, C05, c05, C5, c5.
    for (const auto& t : kTries)
        if (char* text =
                getOddFormatCharName(raw->dict, code, t.prefix, t.longForm, font->glyphNameStyle))
            return text;
    return newText(20, ".notdef", "dpFontGetGnnCharName");
}
