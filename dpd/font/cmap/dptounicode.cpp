// Codes to Unicode.
#include "dpd/font/cmap/dptounicode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/cmap/dppdfdoc.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/io/kvninputmap.h"
#include "global/io/kvnoutputmap.h"

namespace {

struct Ligature {
    uint16_t unicode;
    const char* text;  // Windows-1252 bytes
};

// Searched in order; the first match wins. Only the texts of two or more
// bytes can meet a multi-letter mapping.
// clang-format off
constexpr Ligature kLigatures[] = {
    {0xE002, ""}, {0xFB00, "ff"}, {0xFB01, "fi"}, {0xFB02, "fl"}, {0xFB05, "ft"}, {0x0131, "i"},
    {0x0132, "IJ"}, {0x0133, "ij"}, {0x013D, "L\x92"}, {0x013E, "l\x92"}, {0x013F, "L\xB7"},
    {0x0140, "l\xB7"}, {0x0141, "L"}, {0x0142, "l"}, {0x0149, "\x92n"}, {0x0152, "\x8C"},
    {0x0153, "\x9C"}, {0x0160, "\x8A"}, {0x0161, "\x9A"}, {0x0178, "\x9F"}, {0x017D, "\x8E"},
    {0x017E, "\x9E"}, {0x0192, "\x83"}, {0x01A0, "O'"}, {0x01A1, "o'"}, {0x01AF, "U'"},
    {0x01B0, "u'"}, {0x01C4, "D\x8E"}, {0x01C5, "D\x9E"}, {0x01C6, "d\x9E"}, {0x01C7, "LJ"},
    {0x01C8, "Lj"}, {0x01C9, "lj"}, {0x01CA, "NJ"}, {0x01CA, "NJ"}, {0x01CB, "Nj"}, {0x01CC, "nj"},
    {0x01F1, "DZ"}, {0x01F2, "Dz"}, {0x01F3, "dz"}, {0x2013, "\x96"}, {0x2014, "\x97"},
    {0x2019, "\x92"}, {0x201A, "\x82"}, {0x201C, "\x93"}, {0x201D, "\x94"}, {0x201E, "\x84"},
    {0x2018, "\x91"}, {0x2020, "\x86"}, {0x2021, "\x87"}, {0x2022, "\x95"}, {0x2024, "."},
    {0x2025, ".."}, {0x2026, "\x85"}, {0x2027, "\xB7"}, {0x2030, "\x89"}, {0x2032, "'"},
    {0x2033, "\x22"}, {0x2034, "\x92\x92\x92"}, {0x2035, "\x91"}, {0x2036, "\x93"},
    {0x2037, "\x91\x91\x91"}, {0x2038, "^"}, {0x2039, "\x8B"}, {0x203A, "\x9B"}, {0x203C, "!!"},
    {0x203D, "?!"}, {0x203E, "-"}, {0x2044, "/"}, {0x2070, "0"}, {0x2071, "1"}, {0x2072, "2"},
    {0x2073, "3"}, {0x2074, "4"}, {0x2075, "5"}, {0x2076, "6"}, {0x2077, "7"}, {0x2078, "8"},
    {0x2079, "9"}, {0x2080, "0"}, {0x2081, "1"}, {0x2082, "2"}, {0x2083, "3"}, {0x2084, "4"},
    {0x2085, "5"}, {0x2086, "6"}, {0x2087, "7"}, {0x2088, "8"}, {0x2089, "9"}, {0x20AC, "\x80"},
    {0x2100, "a/c"}, {0x2101, "a/s"}, {0x2102, "C"}, {0x2103, "\xB0" "C"}, {0x2105, "c/o"},
    {0x2106, "c/u"}, {0x2109, "\xB0" "F"}, {0x2114, "lb"}, {0x2115, "'N'"}, {0x2116, "No"},
    {0x2117, "(p)"}, {0x2120, "SM"}, {0x2121, "TEL"}, {0x2122, "\x99"}, {0x2153, "1/3"},
    {0x2154, "2/3"}, {0x2155, "1/5"}, {0x2156, "2/5"}, {0x2157, "3/5"}, {0x2158, "4/5"},
    {0x2159, "1/6"}, {0x215A, "5/6"}, {0x215B, "1/8"}, {0x215C, "3/8"}, {0x215D, "5/8"},
    {0x215E, "7/8"}, {0x215F, "1/"}, {0x2160, "I"}, {0x2161, "II"}, {0x2162, "III"},
    {0x2163, "IV"}, {0x2164, "V"}, {0x2165, "VI"}, {0x2166, "VII"}, {0x2167, "VIII"},
    {0x2168, "IX"}, {0x2169, "X"}, {0x216A, "XI"}, {0x216B, "XII"}, {0x2171, "ii"},
    {0x2172, "iii"}, {0x2173, "iv"}, {0x2174, "v"}, {0x2175, "vi"}, {0x2176, "vii"},
    {0x2177, "viii"}, {0x2178, "ix"}, {0x2179, "x"}, {0x217A, "xi"}, {0x217B, "xii"},
    {0x2212, "-"}, {0x02BB, "\x91"}, {0x02BC, "\x92"}, {0x02BD, "\x91"}, {0x02C4, "^"},
};
// clang-format on

// The Windows-1252 bytes 0x80-0x9F that stand for characters above 0xFF.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The Windows-1252 byte of a unit; 0 when it has none.
uint8_t cp1252Byte(uint16_t u) {
    // Units 0x80-0x9F are left out because the Windows-1252 bytes of that range stand for other
    // characters, which the table below lists. U+2019 sits at index 18 there and gives 0x92; unit
    // 0x92 itself gives 0.
    if ((u >= 0x01 && u < 0x80) || (u >= 0xA0 && u <= 0xFF)) return uint8_t(u);
    for (int i = 0; i < 32; i++)
        if (kCp1252High[i] && kCp1252High[i] == u) return uint8_t(0x80 + i);
    return 0;
}

// A result with room for `room` entries that doubles when full.
struct Out {
    // Owned by this object until release; null when the first allocation failed, which callers
    // test before use.
    CharString* cs = nullptr;
    // The minimum of one entry is needed because put doubles the capacity, and doubling zero would
    // leave no room.
    explicit Out(uint64_t room) { cs = csalloc(std::max<uint64_t>(room, 1), nullptr); }
    ~Out() { free(cs); }
    bool put(const CharStringEntry& e) {
        if (!cs) return false;
        if (cs->count == cs->capacity) {
            CharString* grown = csalloc(cs->capacity * 2, nullptr);
            // On failure the old string stays in cs, so the destructor still frees it and no entry
            // is lost before that.
            if (!grown) return false;
            cscpychars(grown->chars, cs->chars, cs->count);
            grown->count = cs->count;
            free(cs);
            cs = grown;
        }
        cs->chars[cs->count++] = e;
        return true;
    }
    CharString* release() {
        CharString* r = cs;
        // Clearing cs passes ownership to the caller; otherwise the destructor would free the
        // string just returned.
        cs = nullptr;
        return r;
    }
};

CharString* copyOf(const CharString* codes) {
    CharString* out = csalloc(std::max<uint64_t>(codes->count, 1), nullptr);
    if (!out) return nullptr;
    cscpychars(out->chars, codes->chars, codes->count);
    out->count = codes->count;
    return out;
}

// The entries one code yields from `units`: one entry, the ligature the
// units spell, or one entry per unit with the box split evenly.
bool expand(Out& out, const CharStringEntry& in, const uint16_t* units, int n) {
    // code2 keeps the input code, so later steps such as dpFontUpdateSpaceChars can still ask the
    // font about the original character.
    if (n == 1) {
        CharStringEntry e = in;
        e.code = units[0];
        e.code2 = in.code;
        return out.put(e);
    }
    if (n >= 2) {
        // The units "f" and "i" spell "fi", so they become one entry 0xFB01 with the whole box
        // instead of two halves.
        int lig = dpLigatureOfUnits(units, n);
        if (lig >= 0) {
            CharStringEntry e = in;
            e.code = uint16_t(lig);
            e.code2 = in.code;
            return out.put(e);
        }
    }
    // A box from 10 to 16 with three units becomes 10-12, 12-14 and 14-16. These entries carry the
    // unit in both values, so the input code is no longer found in them.
    float width = in.x1 - in.x0;
    // With n of zero the loop adds nothing and the call still succeeds, so a result can have fewer
    // entries than its input. The division by n is then not reached.
    for (int k = 0; k < n; k++) {
        CharStringEntry e = in;
        e.code = e.code2 = units[k];
        e.x0 = in.x0 + float(k) * width / float(n);
        e.x1 = in.x0 + float(k + 1) * width / float(n);
        if (!out.put(e)) return false;
    }
    return true;
}

// Each code run through `first` (when given, an unmapped code staying
// itself) and then through `cmap`; the second values keep the input codes.
CharString* mapThrough(DPCMap* first, DPCMap* cmap, DPFont* font, const CharString* codes) {
    // The room is a first guess that allows for codes with several units; Out grows when it does
    // not suffice.
    Out out(2 * codes->count + 10);
    if (!out.cs) return nullptr;
    uint16_t units[DP_CMAP_UNITS_MAX + 1];
    for (uint64_t i = 0; i < codes->count; i++) {
        const CharStringEntry& in = codes->chars[i];
        uint32_t key = in.code;
        if (first) {
            uint16_t cid[2];
            // Only an answer of exactly one value replaces the key. With none or several, the
            // input code itself goes to the second map.
            if (dpCMapCodeToUnicode(first, font, cid, 2, key) == 1) key = cid[0];
        }
        int n = dpCMapCodeToUnicode(cmap, font, units, DP_CMAP_UNITS_MAX, key);
        // Leaving early drops the partial result, which the destructor of Out frees.
        if (!expand(out, in, units, n)) return nullptr;
    }
    return out.release();
}

// BaseFont, else Name, of the font's dictionary (at most 512 bytes).
void fontName(DPFont* font, char* out, size_t size) {
    // The text is emptied first, so a font with neither name gives an empty string and not unset
    // bytes.
    out[0] = 0;
    DPObj* v = dpDictValue(font->dict, "BaseFont");
    if (!v || v->type != DP_NAME) v = dpDictValue(font->dict, "Name");
    if (v && v->type == DP_NAME) snprintf(out, size, "%s", v->u.name->text);
}

CharString* throughInputMap(DPFont* font, const CharString* codes) {
    DPGlobal* g = dpGetGlobal();
    auto* set = g ? static_cast<KVNInputMap*>(g->inputMap) : nullptr;
    // Null here and below is no final failure: dpFontCodesToUnicode takes it as "no input map
    // applies" and tries the font's own data.
    if (!set || !font->dict) return nullptr;
    char name[513];
    fontName(font, name, sizeof name);
    KVNFontMap* map = kvnInputMapFind(set, name);
    if (!map || !map->table) return nullptr;
    CharString* out = csalloc(2 * codes->count + 10, nullptr);
    if (!out) return nullptr;
    // The font travels as the user pointer, which inputMapFallback casts back to convert single
    // codes.
    if (kvnOutputMapRunCS(map->table, out, codes, inputMapFallback, font) != 0) {
        free(out);
        return nullptr;
    }
    return out;
}

bool isSymbolFont(DPFont* font) {
    // The state is 0 until first asked, then 1 for a symbol font or 2 for any other, so the name
    // is read and compared once per font.
    if (font->symbolState == 0) {
        char name[513];
        fontName(font, name, sizeof name);
        for (char* p = name; *p; p++) *p = char(tolower(uint8_t(*p)));
        // These are substring tests on the lower-cased name, so a subset tag in front or a style
        // after it does no harm: "ABCDEF+Wingdings-Regular" matches.
        bool symbol = strstr(name, "wingdings") || strstr(name, "webdings") ||
                      strstr(name, "symbol") || strstr(name, "dingbats");
        font->symbolState = symbol ? 1 : 2;
    }
    return font->symbolState == 1;
}

// Works in two steps: glyph names turn the codes into PDFDocEncoding codes or Unicode values, then
// the table of that encoding replaces those that differ from Latin-1. A name giving code 128 thus
// ends as 0x2022.
CharString* byNameThroughPDFDoc(DPFont* font, const CharString* codes) {
    CharString* named = dpFontCodesToUnicodeByName(font, codes);
    if (!named) return nullptr;
    CharString* out = dpPDFDocCharStringToUnicode(named);
    free(named);
    return out;
}

// The single code's entries with the case fix-up, or none.
CharString* mapOne(DPFont* font, int code) {
    // Decoding works in 16-bit codes: a wider code is not cut to fit.
    if (code < 0 || code > 0xFFFF) {
        KVN_ERROR(KVN_ERR_RANGE, "Character code %d outside 0-65535", code);
        return nullptr;
    }
    CharString* in = csalloc(1, nullptr);
    if (!in) return nullptr;
    in->chars[0].code = in->chars[0].code2 = uint16_t(code);
    in->count = 1;
    CharString* out = dpFontCodesToUnicodeChecked(font, in);
    free(in);
    return out;
}

int codeToUnicode(DPFont* font, int code) {
    CharString* r = mapOne(font, code);
    if (!r) return 0;
    // The value and the count are taken out before the string is freed.
    int value = r->count ? r->chars[0].code : 0;
    bool single = r->count == 1;
    free(r);
    // No entries at all, or several starting with zero, count as no answer and give 0. A single
    // zero goes on to the next test and gives 32, like the other values below 32.
    if (!single && value == 0) return 0;
    if (value < 32) return 32;
    // Only a single-entry result is cached, since the cache holds one unit per code. When a code
    // yields several, the caller gets the first and the next call maps it again.
    if (code > 32 && code < 256 && single) font->unicodeCache[code] = uint16_t(value);
    return value;
}

bool listedLarge(const DPFont* font, int code) {
    for (int32_t i = 0; i < font->largeSpaceCount; i++)
        if (font->largeSpaceCodes[i] == code) return true;
    return false;
}

void addLarge(DPFont* font, int code) {
    if (listedLarge(font, code)) return;
    // The list has a fixed size. Once it is full a new code is dropped, and dpFontCharIsSpace goes
    // on answering 0 for it.
    if (font->largeSpaceCount >= DP_LARGE_SPACE_CODES_MAX) {
        kvnDebug(__FILE__, __LINE__, "Too many big weird spaces for oveflow!\n");
        return;
    }
    font->largeSpaceCodes[font->largeSpaceCount++] = uint16_t(code);
}

// The outline test of a code. It fails for want of a program or a face; the
// code then stays unknown, which is no failure of the decoding.
int outlineAnswer(DPFont* font, int code) {
    KVNErrorKeeper kept;
    int answer = dpFontCharHasPath(font, code, 1);
    // The error is tolerated only when the keeper holds none and the test has raised one, so an
    // error from before is not passed off as harmless.
    if (!kept.code() && kvnErrorCode())
        kvnErrorTolerate("a code whose outline cannot be told stays unknown");
    return answer;
}

}  // namespace

int dpLigatureLookup(const char* text) {
    if (!text) return -1;
    for (const Ligature& l : kLigatures)
        if (strcmp(l.text, text) == 0) return l.unicode;
    return -1;
}

int dpLigatureOfUnits(const uint16_t* units, int n) {
    if (!units || n < 2 || n > 4) return -1;  // the table's texts are 1-4 bytes
    char text[5];
    // Each unit must have a Windows-1252 byte, as the table's texts are in that encoding: U+2019
    // and "n" become the bytes 0x92 and "n", which match 0x0149. One unit without a byte rules out
    // a ligature.
    for (int i = 0; i < n; i++) {
        text[i] = char(cp1252Byte(units[i]));
        if (!text[i]) return -1;
    }
    text[n] = 0;
    return dpLigatureLookup(text);
}

CharString* dpFontStringToCodes(KVNChain* arena, DPFont* font, const DPSTRING* string) {
    if (!font || !string || string->length == 0) return nullptr;
    if (!(font->kind & DP_FONT_CID_MASK)) return dpCharStringFromString(arena, string, 1);
    // The encoding CMap comes first because it defines how bytes group into codes; the ToUnicode
    // map is used for the grouping only without it.
    DPCMap* cmap = font->encodingCMap ? font->encodingCMap : font->toUnicode;
    if (cmap) {
        // The first call has no destination and only counts; the second fills a string of exactly
        // that size. Both must get the same string and map, or the count would not fit.
        uint64_t n = dpStringMapCodes(nullptr, string, cmap);
        CharString* codes = dpCharStringCreate(arena, n, "dpFontStringToCodes", __LINE__);
        if (codes) dpStringMapCodes(codes, string, cmap);
        return codes;
    }
    int type = dpFontDictGetFontType(font->dict);
    // Without a map, CID text is read as two-byte codes, which needs an even length. An odd length
    // falls through to the same reading as for simple fonts.
    if ((type == DP_FONT_KIND_CID0 || type == DP_FONT_KIND_CID2) && string->length % 2 == 0) {
        uint64_t n = dpStringMapCodes2(nullptr, string);
        CharString* codes = dpCharStringCreate(arena, n, "dpFontStringToCodes", __LINE__);
        if (codes) dpStringMapCodes2(codes, string);
        return codes;
    }
    return dpCharStringFromString(arena, string, 1);
}

CharString* mapCodesThroughCMap(DPCMap* cmap, DPFont* font, const CharString* codes) {
    if (!codes) return nullptr;
    return mapThrough(nullptr, cmap, font, codes);
}

// Tries the sources in a fixed order: codes that already are Unicode, the input map, the font's
// CMaps, a symbol font's own codes, and glyph names last. A step that yields null hands over to
// the next, except the ToUnicode step for simple fonts, whose result is returned as it is.
CharString* dpFontCodesToUnicode(DPFont* font, const CharString* codes) {
    if (!font || !codes) return nullptr;
    if (font->kind & DP_FONT_UNICODE) return copyOf(codes);
    if (CharString* mapped = throughInputMap(font, codes)) return mapped;
    if (font->kind & DP_FONT_CID_MASK) {
        if (font->toUnicode) {
            if (CharString* r = mapCodesThroughCMap(font->toUnicode, font, codes)) return r;
        } else if (font->encodingCMap && font->ucs2CMap) {
            // The first map turns codes into CIDs and the second turns CIDs into Unicode, so their
            // order cannot be swapped.
            if (CharString* r = mapThrough(font->encodingCMap, font->ucs2CMap, font, codes))
                return r;
        }
        // A CID TrueType program would be asked for its sorted (CID, Unicode)
        // pairs here; the raw font holds none, so this step gives up.
    }
    if (font->toUnicode) {
        // Flag value 4 is the Symbolic bit of a PDF font descriptor.
        bool symbolic = (font->descriptorFlags & 4) && font->encodingKind == DP_ENC_CUSTOM;
        // A ToUnicode map that covers none of these codes is passed over, so glyph names get their
        // chance. A symbolic font with a custom encoding uses its map regardless.
        if (symbolic || dpCMapAnyCodeMapped(font->toUnicode, codes))
            return mapCodesThroughCMap(font->toUnicode, font, codes);
    }
    if (isSymbolFont(font)) return copyOf(codes);
    return byNameThroughPDFDoc(font, codes);
}

CharString* dpFontCodesToUnicodeChecked(DPFont* font, const CharString* codes) {
    CharString* r = dpFontCodesToUnicode(font, codes);
    // The input codes are needed again here because the correction compares each result with the
    // code it came from.
    if (r) dpFontFixUnicodeCase(font, r, codes);
    return r;
}

void dpFontFixUnicodeCase(DPFont* font, CharString* result, const CharString* input) {
    if (!font || !result || !input || !font->manyToOne || !font->toUnicode) return;
    // Results and inputs are paired by index. Once a code has expanded into several entries or
    // vanished, the pairs no longer line up and nothing is corrected.
    if (result->count != input->count || !font->dict) return;
    // In plain WinAnsi a letter's code equals its Unicode value, so the input code shows which
    // case was meant. Differences or another encoding would break that.
    if (font->encodingKind != DP_ENC_WINANSI || font->differencesWithoutBase) return;
    for (uint64_t i = 0; i < result->count; i++) {
        ichar v = result->chars[i].code, c = input->chars[i].code;
        // Only a pure change of case qualifies: code 0x41 "A" mapped to 0x61 "a" is set back to
        // 0x41, while a mapping to "b" is left alone.
        if (v == c || !icisalpha(v) || ictolower(v) != ictolower(c)) continue;
        result->chars[i].code = c;
        // The map itself is corrected too, so the next look-up of this code gives the right case
        // without this step.
        dpCMapSetCodeValue(font->toUnicode, c, c);
        dpCMapSetModified(font->toUnicode, 1);  // the writer rewrites the stream
        // The cached value may come from the old mapping; zero makes the next call ask again.
        if (c < 256) font->unicodeCache[c] = 0;
    }
}

int dpFontCodeToUnicode(DPFont* font, int code) {
    if (!font) return code;
    if (code == DP_UNICODE_SPACE) return 32;
    if (font->kind & DP_FONT_UNICODE) return code;
    // Zero marks an empty cache slot.
    if (code >= 0 && code < 256 && font->unicodeCache[code]) return font->unicodeCache[code];
    return codeToUnicode(font, code);
}

int dpFontCodeToUnicodeUncached(DPFont* font, int code) {
    if (!font) return code;
    // This skips reading the cache, yet codeToUnicode may still store its answer there.
    return codeToUnicode(font, code);
}

ichar* dpFontCodeToUnicodeStr(DPFont* font, int code, int flag) {
    auto one = [](ichar c) {
        auto* s = static_cast<ichar*>(kvnMalloc(2 * sizeof(ichar), "dpFontCodeToUnicodeStr"));
        if (s) {
            // The internal space mark is turned into an ordinary space here, so callers do not see
            // it in the returned text.
            s[0] = c == DP_UNICODE_SPACE ? 32 : c;
            s[1] = 0;
        }
        return s;
    };
    if (code == DP_UNICODE_SPACE) return one(32);
    if (!font) return nullptr;
    if (font->kind & DP_FONT_UNICODE) {
        if (code >= 0 && code <= 0xFFFF) return one(ichar(code));
        if (code < 0x10000 || code > 0x10FFFF) {
            KVN_ERROR(KVN_ERR_RANGE, "Character code %d is not Unicode", code);
            return nullptr;
        }
        // A code past the 16-bit plane is written as its surrogate pair.
        auto* s = static_cast<ichar*>(kvnMalloc(3 * sizeof(ichar), "dpFontCodeToUnicodeStr"));
        if (s) {
            // For 0x1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten
            // bits 0x200 give 0xDE00.
            s[0] = ichar(0xD800 + ((code - 0x10000) >> 10));
            s[1] = ichar(0xDC00 + ((code - 0x10000) & 0x3FF));
            s[2] = 0;
        }
        return s;
    }
    if (code >= 32 && code < 256 && font->unicodeCache[code]) return one(font->unicodeCache[code]);
    CharString* r = mapOne(font, code);
    if (!r) return nullptr;
    ichar* text = nullptr;
    if (r->count == 1) {
        // This must come before the value is read and cached, as it may replace it with the space
        // mark.
        dpFontUpdateSpaceChars(font, r, flag);
        ichar v = r->chars[0].code;
        if (code > 32 && code < 256 && v) font->unicodeCache[code] = v;
        text = one(v);
    } else {
        // Several entries, or none, are turned into one text and not cached, because a cache slot
        // holds a single unit.
        text = istrdupcs(r, nullptr, "dpFontCodeToUnicodeStr");
    }
    free(r);
    return text;
}

namespace {

// The value a glyph name gives a code, -1 for none: its code as the font's
// encoding has it, else its glyph-list character.
int32_t byNameValue(const DPFont* font, const char* name) {
    int c = dpGlyphNameToCode(font, name);
    // Both -1 and 0 count as no answer and lead on to the glyph list.
    if (c != -1 && c != 0) return uint16_t(c);
    int index = dpGlyphListFind(name);
    int u = index >= 0 ? dpGlyphListIndexToUnicode(index) : -1;
    return u > 0 ? uint16_t(u) : -1;
}

}  // namespace

CharString* dpFontCodesToUnicodeByName(DPFont* font, const CharString* codes) {
    if (!font || !codes) return nullptr;
    CharString* out = copyOf(codes);
    if (!out) return nullptr;
    // Names are read once per code; a changed encoding reads them again.
    const uint16_t stamp = uint16_t(font->encodingKind | font->glyphNameStyle << 8);
    if (stamp != font->byNameStamp) {
        // Clearing the keys is enough: a null key differs from every real name pointer, so each
        // value is worked out again before it is used.
        memset(font->byNameKey, 0, sizeof font->byNameKey);
        font->byNameStamp = stamp;
    }
    for (uint64_t i = 0; i < out->count; i++) {
        // v refers to the entry in the copy, so assignments change the result while code2 keeps
        // the input code.
        uint16_t& v = out->chars[i].code;
        if (v == DP_UNICODE_SPACE) continue;
        if (v >= 256) {
            // Codes from 256 up have no glyph name slot here; they either become the space mark or
            // stay as they are.
            if (listedLarge(font, v)) v = DP_UNICODE_SPACE;
            continue;
        }
        if (font->spaceTable[v] == 1) {
            // A real 32 stays an ordinary space; other codes known as spaces get the internal
            // mark, which keeps the two apart.
            if (v != 32) v = DP_UNICODE_SPACE;
            continue;
        }
        const char* name = font->glyphNames[v];
        if (!name) continue;
        // Pointers are compared, not texts, which is cheap and notices a name that was replaced by
        // one at another address.
        if (font->byNameKey[v] != name) {
            font->byNameKey[v] = name;
            font->byNameValue[v] = byNameValue(font, name);
        }
        // A stored -1 means that the name gave nothing, and the code then stays itself.
        if (font->byNameValue[v] >= 0) v = uint16_t(font->byNameValue[v]);
    }
    return out;
}

ichar* inputMapFallback(ichar code, void* user) {
    auto* font = static_cast<DPFont*>(user);
    CharString* in = csalloc(1, nullptr);
    if (!in) return nullptr;
    in->chars[0].code = in->chars[0].code2 = code;
    in->count = 1;
    // The two converters are called directly. Going through dpFontCodesToUnicode would enter the
    // input map again, from which this function is called.
    CharString* r = font && font->toUnicode ? mapCodesThroughCMap(font->toUnicode, font, in)
                                            : byNameThroughPDFDoc(font, in);
    free(in);
    if (!r) return nullptr;
    ichar* text = istrdupcs(r, nullptr, "inputMapFallback");
    free(r);
    return text;
}

// ---------------------------------------------------------------------------
// Space codes

void dpFontSetCharIsSpace(DPFont* font, int code, int value) {
    // Right-to-left characters are not recorded as spaces, whatever the caller says.
    if (!font || code < 0 || icisrtl(ichar(code))) return;
    if (code < 256) {
        font->spaceTable[code] = uint8_t(value);
        return;
    }
    // Large codes are kept as a list of spaces only, so a value of 0 changes nothing and does not
    // remove a listed code.
    if (value) addLarge(font, code);
}

int dpFontCharIsSpace(DPFont* font, int code) {
    if (!font) return 0;
    if (code == DP_UNICODE_SPACE) return 1;
    if (code >= 0 && code < 256) return font->spaceTable[code] == 1 ? 1 : 0;
    return listedLarge(font, code) ? 1 : 0;
}

int dpFontGetCharSpaceState(DPFont* font, int code) {
    if (!font) return 0;
    if (code == DP_UNICODE_SPACE) return 1;
    if (code >= 0 && code < 256) return font->spaceTable[code];
    // A large code missing from the list may just not have been tested, so the answer is "unknown"
    // where dpFontCharIsSpace would say 0.
    return listedLarge(font, code) ? 1 : DP_FONT_SPACE_UNKNOWN;
}

int dpFontCodeIsSpace(DPFont* font, int code) {
    if (!font) return 0;
    if (font->toUnicode) {
        uint16_t units[DP_CMAP_UNITS_MAX];
        int n = dpCMapChainLookupString(font->toUnicode, font, units, uint32_t(code));
        // The code must map to exactly one unit of value 32; a space followed by more text does
        // not count. When a ToUnicode map exists, the glyph name is not consulted.
        return n == 1 && units[0] == 32 ? 1 : 0;
    }
    const char* name = code >= 0 && code < 256 ? font->glyphNames[code] : nullptr;
    return name && strcmp(name, "space") == 0 ? 1 : 0;
}

void dpFontUpdateSpaceChars(DPFont* font, CharString* string, int) {
    if (!font || !string) return;
    for (uint64_t i = 0; i < string->count; i++) {
        CharStringEntry& e = string->chars[i];
        // The font is asked about code2, the input code where one unit or a ligature came out,
        // because code already holds the Unicode value.
        int c = e.code2;
        bool known =
            c == DP_UNICODE_SPACE || (c < 256 ? font->spaceTable[c] == 1 : listedLarge(font, c));
        if (!known) {
            // Zero records that the character has an outline, so the costly test is not repeated.
            if (c < 256 && font->spaceTable[c] == 0) continue;
            int outline = outlineAnswer(font, c);
            // The answers 73 and 15 count as "no outline" and 0 as "has one". With other answers
            // nothing is recorded, and the code is tested again next time.
            bool noOutline = outline == 73 || outline == 15;
            if (!noOutline && outline != 0) continue;  // not known yet
            if (!icisrtl(ichar(c))) {
                if (c < 256)
                    font->spaceTable[c] = noOutline ? 1 : 0;
                else if (noOutline)
                    addLarge(font, c);
            }
            if (!noOutline) continue;
        }
        ichar u = e.code;
        if (u == 32 || u == DP_UNICODE_SPACE) continue;
        if (!(font->kind & DP_FONT_UNICODE)) {
            int again = u < 256 && font->unicodeCache[u] ? font->unicodeCache[u]
                                                         : dpFontCodeToUnicodeUncached(font, u);
            if (again == 32 || again == DP_UNICODE_SPACE) continue;
            u = ichar(again);
        }
        // Only code is replaced; code2 still names the original character. Right-to-left values
        // are kept even when nothing is drawn for them.
        if (!icisrtl(u)) e.code = DP_UNICODE_SPACE;
    }
}
