// TrueType code-to-glyph look-ups over the tables the reader kept: the cmap
// subtable by its format, the font's encoding through glyph names and
// Unicode, the post names, and the CIDToGID array of CID fonts.
#include <algorithm>
#include <cstring>

#include "dpd/font/dpcidfont.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfontprogtables.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"

namespace {

bool symbolSubtable(const DPTrueTypeData* tt) {
    return (tt->platform == 3 || tt->platform == 0) && tt->encoding == 0;
}

// The font counts as symbolic by its descriptor flag or its symbol cmap.
bool fontIsSymbolic(const DPFont* font, const DPTrueTypeData* tt) {
    if (font && (font->descriptorFlags & 4)) return true;
    return symbolSubtable(tt) && tt->platform == 3;
}

// A named font without an Encoding whose name reads as a symbol font's.
bool nameReadsSymbolic(const DPFont* font, const char* name) {
    if (!name || !font || !font->dict || dpDictValue(font->dict, "Encoding")) return false;
    KVNErrorKeeper kept;  // an earlier error stays
    int symbolic = dpFontNameIsSymbolic(name, 0);
    if (kvnErrorCode() == KVN_ERR_NOT_AVAILABLE)
        kvnErrorTolerate("until font names are read, a name alone makes no font symbolic");
    return symbolic == 1;
}

// Whether the FreeType glue looks the font's codes up through a Unicode
// charmap of the face the font already holds.
bool ftUnicodeLookup(DPFont* font, const RawFontStruct* raw) {
    KVNErrorKeeper kept;  // an earlier error stays
    return dpFtUseUnicodeLookup(static_cast<FT_FaceRec_*>(font->ftData), font, int(raw->kind)) != 0;
}

bool hasDirect(const DPTrueTypeData* tt) {
    return tt->format == 0 || tt->format == 6 || tt->format == 12;
}

// The position of a code among the codes the format-4 segments cover.
int codePosition(const DPTrueTypeData* tt, int32_t code) {
    auto it = std::find(tt->codes.begin(), tt->codes.end(), uint32_t(code));
    return it == tt->codes.end() ? -1 : int(it - tt->codes.begin());
}

// Steps 5.5 to 5.7 of the simple-font look-up: the fall-backs.
int fallBack(const DPTrueTypeData* tt, int32_t code) {
    int32_t n = tt->glyphCount;
    int32_t len = int32_t(tt->direct.size());
    if (hasDirect(tt)) {
        bool inTable = code >= 0 && code < len;
        if ((code < n || code < 256) && inTable && tt->direct[code]) return tt->direct[code];
        int g = dpTrueTypeFormat4Lookup(tt, code);
        if (g != 0 && g < n) return g;
        if (g == 0) {
            if (code < n && inTable && (tt->direct[code] || tt->codes.empty()))
                return tt->direct[code];
        }
    } else {
        int g = dpTrueTypeFormat4Lookup(tt, code);
        if (g != 0 && g < n) return g;
    }
    int pos = codePosition(tt, code);
    return pos >= 0 && pos < n ? pos : 0;
}

// Looks a Unicode value (or code) up: formats 4 and 2 answer at once; a
// direct table answers its entry, or -1 past its end.
int subtableLookup(const DPTrueTypeData* tt, int32_t value) {
    return dpTrueTypeCmapLookup(tt, value);
}

}  // namespace

int dpTrueTypeEncodedUnicode(int code, int kind) {
    if (code < 0 || code > 255 || kind > DP_ENC_PDFDOC) return 0;
    const int unicode = dpGlyphListIndexToUnicode(dpGlyphEncodingIndex(code, kind));
    return unicode > 0 ? unicode : 0;
}

int dpTrueTypeMapEncodedChar(const DPTrueTypeData* tt, int32_t code, int kind) {
    if (!tt || code > 256 || (kind != DP_ENC_MACROMAN && kind != DP_ENC_WINANSI)) return code;
    if ((tt->platform == 3 && tt->encoding == 1) || tt->platform == 0 || tt->macCmap) {
        int u = dpTrueTypeEncodedUnicode(code, kind);
        return u ? u : code;
    }
    return code;
}

int dpTrueTypeFormat4Lookup(const DPTrueTypeData* tt, int32_t code) {
    if (!tt || tt->segCount <= 0) return 0;
    uint32_t c = uint32_t(code);
    if (symbolSubtable(tt)) c += 0xF000;
    for (int32_t i = 0; i < tt->segCount; i++) {
        if (tt->endCount[i] < c) continue;
        uint32_t s = tt->startCount[i];
        if (c < s) return 0;
        uint16_t r = tt->rangeArray.size() > size_t(i) ? tt->rangeArray[i] : 0;
        if (r != 0) {
            uint64_t at = uint64_t(i) + r / 2 + (c - s);
            if (at >= tt->rangeArray.size()) return 0;
            uint16_t g = tt->rangeArray[at];
            return g == 0 ? 0 : int(uint16_t(g + tt->idDelta[i]));
        }
        return int(uint16_t(c + uint32_t(int32_t(tt->idDelta[i]))));
    }
    return 0;
}

int dpTrueTypeFormat2Lookup(const DPTrueTypeData* tt, int32_t code) {
    if (!tt || tt->subHeaders.empty() || tt->glyphIndexArray.empty()) return 0;
    uint32_t c = uint32_t(code) & 0xFFFF;
    if (symbolSubtable(tt)) c = (c + 0xF000) & 0xFFFF;
    uint32_t k = tt->subHeaderKeys[c >> 8] / 8u;
    if (k >= tt->subHeaders.size()) return 0;
    const DPTTSubHeader& h = tt->subHeaders[k];
    uint32_t b = c & 0xFF;
    if (b < h.firstCode || b >= uint32_t(h.firstCode) + h.entryCount) return 0;
    int64_t at = (int64_t(8) * k + 6 + h.idRangeOffset - 8 * int64_t(tt->subHeaders.size())) / 2 +
                 (b - h.firstCode);
    if (at < 0 || at >= int64_t(tt->glyphIndexArray.size())) return 0;
    uint16_t g = tt->glyphIndexArray[size_t(at)];
    return g == 0 ? 0 : int(uint16_t(g + h.idDelta));
}

int dpTrueTypeCmapLookup(const DPTrueTypeData* tt, int32_t code) {
    if (!tt || code == -1) return -1;
    if (tt->format == 4) return dpTrueTypeFormat4Lookup(tt, code);
    if (tt->format == 2) return dpTrueTypeFormat2Lookup(tt, code);
    if (code >= 0 && size_t(code) < tt->direct.size()) return tt->direct[size_t(code)];
    return -1;
}

int dpTrueTypeGlyphNameIndex(const DPTrueTypeData* tt, const char* name) {
    if (!tt || !name) return -1;
    if (tt->postFormat1) {
        for (int g = 0; g < 258 && g < tt->glyphCount; g++)
            if (strcmp(kDpMacGlyphNames[g], name) == 0) return g;
        return -1;
    }
    for (size_t g = 0; g < tt->glyphNames.size(); g++)
        if (tt->glyphNames[g] && strcmp(tt->glyphNames[g], name) == 0) return int(g);
    return -1;
}

const char* dpTrueTypeGlyphName(const DPTrueTypeData* tt, int32_t glyph) {
    if (!tt || glyph < 0 || glyph >= tt->glyphCount) return nullptr;
    if (tt->postFormat1) return glyph < 258 ? kDpMacGlyphNames[glyph] : nullptr;
    return size_t(glyph) < tt->glyphNames.size() ? tt->glyphNames[size_t(glyph)] : nullptr;
}

int dpTrueTypeGetGlyphIndex(DPFont* font, RawFontStruct* raw, int32_t code, const char* name) {
    const DPTrueTypeData* tt = raw ? raw->trueType : nullptr;
    if (!tt) return 0;
    bool small = code <= 256;
    int kind = font ? int(font->encodingKind) : int(DP_ENC_STANDARD);
    if (fontIsSymbolic(font, tt) || nameReadsSymbolic(font, name)) {
        if (tt->format == 4 || tt->format == 2) return std::max(dpTrueTypeCmapLookup(tt, code), 0);
        if (hasDirect(tt)) {
            if (code >= 0 && size_t(code) < tt->direct.size()) return tt->direct[size_t(code)];
            if (!small) return fallBack(tt, code);
        } else if (!small) {
            return fallBack(tt, code);
        }
    }
    if (!small) return fallBack(tt, code);
    // A code the font's Differences name is read by that name, as readers
    // read it: the name's Unicode value in a (3, 1) subtable, its Mac Roman
    // code in a (1, 0) one, else the name in the post table.
    if (font && font->hasDifferences && code >= 0 && code < 256 && font->glyphNames[code]) {
        const char* glyph = font->glyphNames[code];
        int g = 0;
        if ((tt->platform == 3 && tt->encoding == 1) || tt->platform == 0) {
            const int index = dpGlyphListFind(glyph);
            const int u = index >= 0 ? dpGlyphListIndexToUnicode(index) : 0;
            if (u > 0) g = subtableLookup(tt, u);
        } else if (tt->macCmap) {
            const int mac = dpGlyphNameToEncodingCode(glyph, DP_ENC_MACROMAN);
            if (mac > 0) g = dpTrueTypeCmapLookup(tt, mac);
        }
        if (g <= 0) g = dpTrueTypeGlyphNameIndex(tt, glyph);
        if (g > 0) return g;
    }
    bool names = tt->postFormat1 || !tt->glyphNames.empty();
    if (kind == DP_ENC_MACROMAN || kind == DP_ENC_WINANSI) {
        if ((tt->platform == 3 && tt->encoding == 1) || tt->platform == 0) {
            int u = dpTrueTypeEncodedUnicode(code, kind);
            if (u) return std::max(subtableLookup(tt, u), 0);
        } else if (tt->macCmap) {
            int mac =
                kind == DP_ENC_MACROMAN ? code : dpGlyphRecodeChar(code, kind, DP_ENC_MACROMAN);
            int g = dpTrueTypeCmapLookup(tt, mac);
            if (g != -1) return g;
            if (!names) return fallBack(tt, code);
        } else {
            return fallBack(tt, code);
        }
    }
    if (names && kind <= DP_ENC_PDFDOC) {
        int g = dpTrueTypeGlyphNameIndex(tt, dpGlyphListName(dpGlyphEncodingIndex(code, kind)));
        if (g >= 0) return g;
    }
    return fallBack(tt, code);
}

int dpTrueTypeCodeToGlyph(RawFontStruct* raw, DPFont* font, int32_t code) {
    const DPTrueTypeData* tt = raw ? raw->trueType : nullptr;
    if (!tt || !font) return 0;
    int g;
    if (dpFontIsIdentity(font)) {
        if (font->cidToGid)
            g = code >= 0 && code < font->cidToGidCount ? font->cidToGid[code] : 0;
        else
            g = code;
    } else if (font->encodingCMap) {
        uint16_t out[10] = {};
        g = dpCMapCodeToUnicode(font->encodingCMap, font, out, 10, uint32_t(code)) > 0 ? out[0] : 0;
    } else {
        DPObj* base = font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
        const char* name =
            base && base->type == DP_NAME && base->u.name ? base->u.name->text : nullptr;
        g = dpTrueTypeGetGlyphIndex(font, raw, code, name);
    }
    return g >= 0 && g < tt->glyphCount ? g : 0;
}

int dpTrueTypeGlyphForWidth(DPFont* font, RawFontStruct* raw, int32_t code) {
    const DPTrueTypeData* tt = raw ? raw->trueType : nullptr;
    if (!tt) return 0;
    // Codes with a PDFDocEncoding name are read as MacRoman, unless FreeType
    // looks them up through a Unicode charmap.
    if (code >= 0 && code < 256 && dpGlyphPDFDocName(code) && !ftUnicodeLookup(font, raw)) {
        int mac = dpGlyphRecodeChar(code, DP_ENC_PDFDOC, DP_ENC_MACROMAN);
        if (mac) code = mac;
    }
    int32_t n = tt->glyphCount;
    int g;
    if (!hasDirect(tt)) {
        g = dpTrueTypeFormat4Lookup(tt, code);
    } else if (code >= 0 && code < n) {
        int entry = size_t(code) < tt->direct.size() ? tt->direct[size_t(code)] : 0;
        if (entry >= 1 && entry < n) {
            g = entry;
        } else {
            g = dpTrueTypeFormat4Lookup(tt, code);
            if (g == 0) g = entry;
        }
    } else {
        // A subset keeps its codes and renumbers its glyphs, so a code past
        // the glyph count can still have a real entry in the direct table.
        int entry = code >= 0 && size_t(code) < tt->direct.size() ? tt->direct[size_t(code)] : 0;
        if (entry >= 1 && entry < n) return entry;
        g = dpTrueTypeFormat4Lookup(tt, code);
        if (g == 0) g = -1;
    }
    if (g >= 0 && g < n) return g;
    if (tt->segCount > 0) {
        int pos = codePosition(tt, code);
        if (pos >= 0 && pos < n) return pos;
    }
    return 0;
}
