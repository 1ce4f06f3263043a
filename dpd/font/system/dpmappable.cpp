// The characters a font can map, by the kind of its program.
#include "dpd/font/system/dpmappable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dptype1.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// A new malloc'ed copy of the codes; none for no codes.
uint16_t* toArray(const std::vector<uint16_t>& codes, int32_t* count, const char* tag) {
    *count = 0;
    if (codes.empty()) return nullptr;
    // The array holds just the codes, with no closing zero, so dpFontListGetMappedChars, which
    // stops at a zero, cannot take it as it stands. The count must travel with it.
    auto* out = static_cast<uint16_t*>(kvnMalloc(codes.size() * sizeof(uint16_t), tag));
    if (!out) return nullptr;
    memcpy(out, codes.data(), codes.size() * sizeof(uint16_t));
    *count = int32_t(codes.size());
    return out;
}

// The font's Encoding names an Identity CMap, or no encoding CMap is loaded.
bool usesIdentity(DPFont* font) {
    // A false answer from this function means that encodingCMap is set, which is why cidCodes and
    // dpFontCIDCodeHasGlyph use it afterwards without a null test.
    if (!font->encodingCMap) return true;
    // The substring test in the return below accepts both Identity-H and Identity-V. An Encoding
    // that is not a name, such as an embedded CMap stream, is not identity, so its codes go
    // through the loaded CMap.
    DPObj* enc = font->dict ? dpDictValue(font->dict, "Encoding") : nullptr;
    return enc && enc->type == DP_NAME && enc->u.name &&
           strstr(dpNameGetStr(enc->u.name), "Identity");
}

bool isSymbolRange(const std::vector<uint16_t>& codes) {
    // An empty list passes this test, so a caller has to rule that case out first.
    for (uint16_t c : codes)
        if (c < 0xF000) return false;
    return true;
}

// The glyph of a segment code through the cmap's own format-4 look-up,
// which reads a symbol subtable's codes as F000 above the code it is given.
int segmentGlyph(const DPTrueTypeData* tt, uint32_t code) {
    bool symbol = (tt->platform == 3 || tt->platform == 0) && tt->encoding == 0;
    // A code below F000 would wrap round in the subtraction below, so it is answered as glyph 0.
    // Code F041 is looked up as 41, which the look-up raises to F041 again.
    if (symbol && code < 0xF000) return 0;
    return dpTrueTypeFormat4Lookup(tt, int32_t(symbol ? code - 0xF000 : code));
}

// Each code of the format-4 segments whose end is not below its start.
template <typename Fn>
void forEachSegmentCode(const DPTrueTypeData* tt, Fn fn) {
    // The segment count is checked against both arrays as well, so a count larger than the tables
    // that were read cannot index past their ends.
    for (int32_t s = 0;
         s < tt->segCount && size_t(s) < tt->endCount.size() && size_t(s) < tt->startCount.size();
         s++) {
        uint32_t start = tt->startCount[size_t(s)], end = tt->endCount[size_t(s)];
        // The counter is 32 bits wide: for a segment that ends at FFFF it reaches 10000 and the
        // loop stops, where a 16-bit counter would wrap to 0 and run on.
        for (uint32_t c = start; c <= end && end >= start; c++) fn(c);
    }
}

std::vector<uint16_t> simpleFontCodes(DPFont* font, RawFontStruct* raw) {
    std::vector<uint16_t> codes;
    for (int code = 0; code < 256; code++) {
        const char* name = font->glyphNames[code];
        // A named code is judged by its name alone: if the program has no such glyph, the code is
        // left out and the .notdef branch is not tried.
        if (name && strcmp(name, ".notdef") != 0) {
            if (raw->charStrings && dpCharStringsFindGlyph(raw->charStrings, name, code,
                                                           raw->codeNameClass, font->encodingKind))
                codes.push_back(uint16_t(code));
            kvnErrorClear();  // a code's test leaves nothing for the next
        } else if ((raw->customEncoding || font->unknownGlyphNames) && raw->charStrings &&
                   dpCharStringsFindGlyph(raw->charStrings, ".notdef", code, raw->codeNameClass,
                                          font->encodingKind)) {
            // A code without a usable name counts only when the program has its own encoding or
            // the font's glyph names are unknown. The look-up is then made with .notdef and the
            // code itself.
            codes.push_back(uint16_t(code));
        }
    }
    return codes;
}

std::vector<uint16_t> type3Codes(DPFont* font) {
    std::vector<uint16_t> codes;
    DPDict* procs = font->dict ? dpDictValueDict(font->dict, "CharProcs") : nullptr;
    // Without a CharProcs dictionary the loop does not run and the result is empty.
    for (int code = 0; procs && code < 256; code++) {
        const char* name = font->glyphNames[code];
        if (!name || strcmp(name, ".notdef") == 0) continue;
        DPObj* proc = dpDictValue(procs, name);
        if (proc && proc->type == DP_STREAM) codes.push_back(uint16_t(code));
    }
    return codes;
}

std::vector<uint16_t> cidCodes(DPFont* font) {
    std::vector<uint16_t> codes;
    std::vector<DPCMapRange> ranges;
    if (!usesIdentity(font)) {
        int32_t n = 0;
        const DPCMapRange* r = dpCMapGetCodeSpaceRanges(font->encodingCMap, &n);
        for (int32_t i = 0; r && i < n; i++) ranges.push_back(r[i]);
    } else {
        ranges.push_back({0, 0xFFFF});
    }
    // CID CFF: the CIDs of the charset once, rather than a search of it
    // for every code.
    RawFontStruct* raw = font->rawFont;
    // This table also serves as a switch: it stays empty unless the program is a CID-keyed CFF,
    // and the loop below then asks dpFontCIDCodeHasGlyph about each code instead.
    std::vector<bool> inCharset;
    if (raw && raw->kind == DP_RAW_CID_CFF && raw->cff && raw->cff->cidKeyed) {
        // One slot for each 16-bit value means that a CID read from the CMap, which is a uint16_t,
        // is always a valid index.
        inCharset.assign(0x10000, false);
        for (int32_t cid : raw->cff->charset)
            if (cid >= 0 && cid < 0x10000) inCharset[size_t(cid)] = true;
    }
    bool identity = usesIdentity(font);
    for (const DPCMapRange& r : ranges) {
        // Codes are returned as 16-bit values, so a range that starts above FFFF is dropped and
        // one that runs past it is cut by the inner loop.
        if (r.low >= 0x10000 || r.low >= r.high) continue;
        for (uint32_t c = r.low; c < r.high && c < 0x10000; c++) {
            bool has;
            if (!inCharset.empty()) {
                uint32_t cid = c;
                bool mapped = true;
                if (!identity) {
                    uint16_t unit = 0;
                    KVNErrorKeeper kept;  // an unmapped code has no glyph
                    mapped = dpCMapChainLookup(font->encodingCMap, font, &unit, 1, c) > 0;
                    cid = unit;
                }
                // Code 0 is left out whatever it maps to, the same rule dpFontCIDCodeHasGlyph
                // applies to CID CFF programs. The two paths must stay in step.
                has = c != 0 && mapped && inCharset[cid];
            } else {
                has = dpFontCIDCodeHasGlyph(font, int32_t(c)) != 0;
            }
            if (has) codes.push_back(uint16_t(c));
        }
    }
    return codes;
}

}  // namespace

uint16_t* dpFontEditGetTrueTypeMappableChars(DPFont*, RawFontStruct* raw, int32_t* count) {
    int32_t ignored = 0;
    if (!count) count = &ignored;
    *count = 0;
    const DPTrueTypeData* tt = raw ? raw->trueType : nullptr;
    if (!tt) return nullptr;
    std::vector<uint16_t> codes;
    int32_t counted = 0;
    if (tt->segCount > 0) {
        // The cmap's own glyph for each code: a code on glyph 0 shows
        // nothing, and the font's simple encoding is not the cmap's.
        forEachSegmentCode(tt, [&](uint32_t c) {
            // Counted before the glyph test, so the folding below is decided by the size of the
            // segments and not of the result: a segment F020-F0FF counts as 224 codes even if only
            // 100 of them reach a glyph.
            counted++;
            if (c == 0 || c > 0xFFFF) return;
            int g = segmentGlyph(tt, c);
            if (g > 0 && g < tt->glyphCount) codes.push_back(uint16_t(c));
        });
    } else if (!tt->direct.empty()) {
        // Table entries 0 and FFFF count as unmapped. The index is the code, so the result comes
        // out in ascending order.
        for (size_t c = 0; c < tt->direct.size() && c <= 0xFFFF; c++)
            if (tt->direct[c] >= 1 && tt->direct[c] <= 0xFFFE) codes.push_back(uint16_t(c));
        counted = int32_t(codes.size());
    } else {
        return nullptr;
    }
    // A low byte has only 256 values, so only small sets are folded: F041 becomes 41. One code
    // below F000 is enough to leave the whole set unchanged.
    if (counted < 256 && !codes.empty() && isSymbolRange(codes))
        for (uint16_t& c : codes) c &= 0xFF;
    return toArray(codes, count, "dpFontEditGetTrueTypeMappableChars");
}

DPCodeGlyphPair* dpTrueTypeGetCodeGlyphPairs(DPFont*, RawFontStruct* raw, int32_t* count) {
    int32_t ignored = 0;
    if (!count) count = &ignored;
    *count = 0;
    const DPTrueTypeData* tt = raw ? raw->trueType : nullptr;
    if (!tt) return nullptr;
    std::vector<DPCodeGlyphPair> pairs;
    if (tt->segCount > 0) {
        // The glyph comes from the cmap's own look-up, so an empty
        // glyphIdArray slot reads as glyph 0 and not as idDelta.
        forEachSegmentCode(tt, [&](uint32_t c) {
            // Unlike dpFontEditGetTrueTypeMappableChars, this keeps code 0 and codes that land on
            // glyph 0, so a caller has to expect pairs whose glyph is 0.
            if (c > 0xFFFF) return;
            pairs.push_back({uint16_t(segmentGlyph(tt, c)), uint16_t(c)});
        });
    } else {
        for (size_t c = 0; c < tt->direct.size() && c <= 0xFFFF; c++)
            if (tt->direct[c] >= 1 && tt->direct[c] <= 0xFFFE) pairs.push_back({0, uint16_t(c)});
    }
    if (pairs.empty()) return nullptr;
    // The limit is applied to the pairs themselves, and all of them must lie at F000 or above
    // before any code is cut to its low byte.
    bool symbol = pairs.size() <= 255 &&
                  std::all_of(pairs.begin(), pairs.end(), [](auto& p) { return p.code >= 0xF000; });
    if (symbol)
        for (DPCodeGlyphPair& p : pairs) p.code &= 0xFF;
    // The sort is not stable, so codes that share a glyph come in no particular order among
    // themselves.
    std::sort(pairs.begin(), pairs.end(),
              [](const DPCodeGlyphPair& a, const DPCodeGlyphPair& b) { return a.glyph < b.glyph; });
    auto* out = static_cast<DPCodeGlyphPair*>(
        kvnMalloc(pairs.size() * sizeof(DPCodeGlyphPair), "dpFontEditGetTrueTypeMappableChars"));
    if (!out) return nullptr;
    memcpy(out, pairs.data(), pairs.size() * sizeof(DPCodeGlyphPair));
    *count = int32_t(pairs.size());
    return out;
}

int dpFontCIDCodeHasGlyph(DPFont* font, int32_t code) {
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    if (!raw) return 0;
    // Any program that is not CID CFF is judged by its TrueType data, and without such data no
    // code has a glyph. The glyph must be neither 0 nor beyond the glyph count.
    if (raw->kind != DP_RAW_CID_CFF) {
        const DPTrueTypeData* tt = raw->trueType;
        if (!tt) return 0;
        int g = dpTrueTypeCodeToGlyph(raw, font, code);
        return g != 0 && g < tt->glyphCount ? 1 : 0;
    }
    if (code == 0) return 0;
    int32_t cid = code;
    if (!usesIdentity(font)) {
        uint16_t unit = 0;
        KVNErrorKeeper kept;  // an unmapped code has no glyph
        if (dpCMapChainLookup(font->encodingCMap, font, &unit, 1, uint32_t(code)) <= 0) return 0;
        cid = unit;
    }
    // A negative index means that the charset lacks the CID.
    return dpCFFGetGlyphIndex(raw, cid) >= 0 ? 1 : 0;
}

// Loads the program if the font has none yet, then picks the collector that suits its kind. The
// result is a fresh array that does not depend on the font staying alive.
uint16_t* dpFontGetMappableChars(DPFont* font, int32_t* count) {
    int32_t ignored = 0;
    if (!count) count = &ignored;
    *count = 0;
    if (!font) return nullptr;
    RawFontStruct* raw = font->rawFont;
    if (!raw) {
        KVNErrorKeeper kept;  // a font without a program maps nothing
        raw = dpFontLoadRawFont(font, nullptr);
    }
    if (!raw) return nullptr;
    switch (raw->kind) {
    case DP_RAW_TYPE1:
    case DP_RAW_CFF: return toArray(simpleFontCodes(font, raw), count, "mappable chars array");
    case DP_RAW_TRUETYPE: return dpFontEditGetTrueTypeMappableChars(font, raw, count);
    case DP_RAW_CID_CFF:
    case DP_RAW_CID_TRUETYPE: {
        std::vector<uint16_t> codes = cidCodes(font);
        // The codes of this fall-back come from the program's own cmap and not from the font's
        // encoding, so they need not be codes that a text string in this font would use.
        if (codes.empty() && raw->kind == DP_RAW_CID_TRUETYPE)
            return dpFontEditGetTrueTypeMappableChars(font, raw, count);
        return toArray(codes, count, "cid mappable chars array");
    }
    case DP_RAW_TYPE3: return toArray(type3Codes(font), count, "mappable chars array");
    default: return nullptr;
    }
}

char* dpFontListGetMappedChars(const uint16_t* codes) {
    std::string text;
    // The longest piece is "FFFF " with its closing zero, 6 bytes.
    char one[8];
    for (const uint16_t* c = codes; c && *c; c++) {
        snprintf(one, sizeof one, "%X ", unsigned(*c));
        text += one;
    }
    // A null or empty array still gives a new, empty text, so a null result here means that memory
    // ran out.
    char* out = static_cast<char*>(kvnMalloc(text.size() + 1, "dpFontListGetMappedCharRange"));
    if (out) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

char* dpFontListGetMappedCharRange(const uint16_t* codes, int32_t count) {
    std::string text;
    char one[16];
    for (int32_t i = 0; codes && i < count;) {
        // Extends the run while each code is one above the last: 41 42 43 50 becomes "41 43 50
        // 50", a lone code being written twice. A repeated code would break a run, so the input
        // should be free of duplicates.
        int32_t j = i;
        while (j + 1 < count && uint32_t(codes[j + 1]) == uint32_t(codes[j]) + 1) j++;
        snprintf(one, sizeof one, "%X %X", unsigned(codes[i]), unsigned(codes[j]));
        if (!text.empty()) text += ' ';
        text += one;
        i = j + 1;
    }
    char* out = static_cast<char*>(kvnMalloc(text.size() + 1, "dpFontListGetMappedCharRange"));
    if (out) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

uint16_t* dpFontListGetEntryMappableChars(DPDOC* doc, DPFontList* list, int32_t index,
                                          int32_t* count) {
    int32_t ignored = 0;
    if (!count) count = &ignored;
    *count = 0;
    // There is no list length to check against, so the caller must make sure that the index lies
    // inside the list.
    if (!list || index < 0) return nullptr;
    DPFont* font = list[index].font;
    if (!font) font = dpFontListLoadEntry(doc, &list[index]);
    if (!font) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "dpFontListGetMappedCharArray, unable to load DPFont\n");
        return nullptr;
    }
    return dpFontGetMappableChars(font, count);
}

char* dpFontListGetEntriesMappedChars(DPDOC* doc, DPFontList* list, const int32_t* entries,
                                      int32_t entryCount) {
    std::vector<uint16_t> codes;
    for (int32_t i = 0; i < entryCount; i++) {
        int32_t n = 0;
        uint16_t* some = dpFontListGetEntryMappableChars(doc, list, entries[i], &n);
        if (!some) continue;
        codes.insert(codes.end(), some, some + n);
        free(some);
    }
    // The range text needs ascending codes without repeats. Entries that map 41 43 and 42 43 merge
    // into 41 42 43 and give "41 43", where the unsorted codes would give broken runs.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    if (codes.empty()) return nullptr;
    return dpFontListGetMappedCharRange(codes.data(), int32_t(codes.size()));
}

char* dpFontListGetMappedCharArray(DPDOC* doc, DPFontList* list, int32_t count, int32_t index,
                                   int32_t* last) {
    if (last) *last = index;
    if (!list || index < 0 || index >= count) return nullptr;
    // Only neighbours are compared, so entries of the same name must stand next to each other in
    // the list; one further on starts a run of its own. A caller can go on from `*last` + 1.
    int32_t end = index;
    while (end + 1 < count && strcmp(list[end + 1].name, list[index].name) == 0) end++;
    if (last) *last = end;
    std::vector<int32_t> run;
    for (int32_t i = index; i <= end; i++) run.push_back(i);
    return dpFontListGetEntriesMappedChars(doc, list, run.data(), int32_t(run.size()));
}
