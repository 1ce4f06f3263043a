// Unicode to code and glyph availability.
#include "dpd/font/cmap/dpunitocode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/dptype1.h"
#include "dpd/font/cmap/dppdfdoc.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/io/kvninputmap.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/ichar.h"

namespace {

constexpr int kPlaceholder = 0xE001;

int noSuchChar() { return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "No such character in font"); }

// BaseFont, else Name, of the font's dictionary.
void fontName(DPFont* font, char* out, size_t size) {
    out[0] = 0;
    if (!font->dict) return;
    DPObj* v = dpDictValue(font->dict, "BaseFont");
    if (!v || v->type != DP_NAME) v = dpDictValue(font->dict, "Name");
    if (v && v->type == DP_NAME && v->u.name) snprintf(out, size, "%s", v->u.name->text);
}

// The input map's table for the font's name, or none.
KVNOutputMap* inputMapTable(DPFont* font) {
    DPGlobal* g = dpGetGlobal();
    auto* set = g ? static_cast<KVNInputMap*>(g->inputMap) : nullptr;
    if (!set || !font->dict) return nullptr;
    char name[513];
    fontName(font, name, sizeof name);
    KVNFontMap* map = kvnInputMapFind(set, name);
    return map ? map->table : nullptr;
}

// The code the input map replaces by exactly u; -1 when none.
int inputMapCode(KVNOutputMap* table, int u) {
    if (!table || u <= 0 || u > 0xFFFF) return -1;
    ichar text[2] = {ichar(u), 0};
    int code = kvnOutputMapFindString(table, text);
    return code == kPlaceholder ? -1 : code;
}

// Whether the input map replaces code d by something other than u.
bool inputMapOverrides(KVNOutputMap* table, int d, int u) {
    if (!table || d < 0 || d > 0xFFFF) return false;
    ichar buf[8];
    if (kvnOutputMapGet(table, ichar(d), buf, 8) < 0) return false;
    return !(buf[0] == ichar(u) && buf[1] == 0);
}

// "White space" of the availability tests: what icisspace takes, minus the
// space itself, U+2008 and the placeholder.
bool otherWhiteSpace(int u) {
    return u != 32 && u != 0x2008 && u != kPlaceholder && u > 0 && u <= 0xFFFF &&
           icisspace(ichar(u));
}

bool spaceLike(int u) {
    return u == 32 || u == 0xA0 || (u > 0 && u <= 0xFFFF && icisspace(ichar(u)));
}

// The Unicode value of a code of a simple font.
int codeUnicode(DPFont* font, int code) {
    if (dpFontIsUnicode(font)) return code;
    if (code >= 0 && code < 256 && font->unicodeCache[code]) return font->unicodeCache[code];
    KVNErrorKeeper kept;  // an unmapped code is no failure of the search
    return dpFontCodeToUnicodeUncached(font, code);
}

// The first code 0-255 whose glyph name is `name` (and, when u >= 0, whose
// Unicode is u); -1 when none.
int codeWithName(DPFont* font, const char* name, int u) {
    if (!name) return -1;
    for (int c = 0; c < 256; c++) {
        const char* n = font->glyphNames[c];
        if (!n || strcmp(n, name) != 0) continue;
        if (u < 0 || codeUnicode(font, c) == u) return c;
    }
    return -1;
}

// The code-value fall-back of the forward decoding, reversed: a code whose
// glyph name gives no Unicode of its own (a name outside the glyph list, or
// none) decodes to the code value read as PDFDocEncoding, so the PDFDoc code
// c of u is itself a candidate when it decodes to u. -1 otherwise.
int codeValuePath(DPFont* font, int c, int u) {
    if (c < 0 || c > 255) return -1;
    return codeUnicode(font, c) == u ? c : -1;
}

int pdfDocPath(DPFont* font, int c, int u) {
    const char* name = dpGlyphPDFDocName(c);
    if (!name || strcmp(name, ".notdef") == 0) return codeValuePath(font, c, u);
    int code = codeWithName(font, name, u);
    // Type 1 and CFF programs also answer through their coded glyph names.
    RawFontStruct* raw = font->rawFont;
    if (code < 0 && raw && (raw->kind == DP_RAW_TYPE1 || raw->kind == DP_RAW_CFF)) {
        DPDictEntry* e = dpCharStringsFindCodedGlyph(raw->charStrings, c, font->glyphNameStyle);
        if (e) code = codeWithName(font, e->key, u);
    }
    return code >= 0 ? code : codeValuePath(font, c, u);
}

int glyphListPath(DPFont* font, int g, int u) {
    const char* name = dpGlyphListName(g);
    if (!name || strcmp(name, ".notdef") == 0) return -1;
    int code = codeWithName(font, name, -1);
    return code >= 0 ? code : codeValuePath(font, dpPDFDocFromUnicode(ichar(u)), u);
}

// Whether the program has a glyph of that name: its CharStrings when the
// reader kept them, else the names FreeType reads from the font's face.
bool programHasGlyphName(DPFont* font, RawFontStruct* raw, const char* name) {
    if (!name) return false;
    if (raw->charStrings) return dpDictValue(raw->charStrings, name) != nullptr;
    return dpFontFtHasGlyphName(font, name) == 1;
}

// The glyph-table entry of a TrueType glyph index: -1 no outline, else the
// record index; the index itself when the program keeps no table.
int glyphTableEntry(const DPTrueTypeData* tt, int gid) {
    if (!tt || gid < 0 || size_t(gid) >= tt->loca.size()) return gid;
    return tt->loca[size_t(gid)];
}

// Width and flags of a candidate: the space flag is the width look-up's
// defaulted flag, the outline flag its zero-width flag. Only "no width"
// matters to the candidate tests, so the answer is 0 or 1.
int glyphWidth(DPFont* font, int b, int u, int* space, int* outline) {
    return dpFontGetGlyphWidth(font, b, u, space, outline) != 0.0f ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table

void dpMappedUnicodeLutSet(DPFont* font, int unicode, int32_t value) {
    if (!font || unicode < 0 || unicode > 0x10FFFF) return;
    if (unicode >= font->unicodeToCodeSize) {
        int32_t size = font->unicodeToCodeSize > 256 ? font->unicodeToCodeSize : 256;
        while (size <= unicode) size *= 2;
        auto* table = static_cast<int32_t*>(
            kvnMalloc(sizeof(int32_t) * size_t(size), "dpMappedUnicodeLutSet"));
        if (!table) return;
        memset(table, 0, sizeof(int32_t) * size_t(size));
        if (font->unicodeToCode)
            memcpy(table, font->unicodeToCode, sizeof(int32_t) * size_t(font->unicodeToCodeSize));
        free(font->unicodeToCode);
        font->unicodeToCode = table;
        font->unicodeToCodeSize = size;
    }
    font->unicodeToCode[unicode] = value;
}

int32_t dpMappedUnicodeLutGet(const DPFont* font, int unicode) {
    if (!font || !font->unicodeToCode || unicode < 0 || unicode >= font->unicodeToCodeSize)
        return 0;
    return font->unicodeToCode[unicode];
}

// ---------------------------------------------------------------------------

int dpFontIsSymbolicTrueType(DPFont* font, const char* name) {
    if (!name) return 0;
    char lower[256];
    size_t n = 0;
    for (; name[n] && n < sizeof lower - 1; n++) lower[n] = char(tolower((unsigned char)name[n]));
    lower[n] = 0;
    bool symbolName = strstr(lower, "wingdings") || strstr(lower, "webdings") ||
                      strstr(lower, "symbol") || strstr(lower, "dingbats");
    if (!symbolName) return 0;
    if (font && font->rawFont && font->rawFont->kind == DP_RAW_CID_TRUETYPE)
        return dpFontIsFtSymbolCID(font);
    return 1;
}

int cmapUnicodeToCode(DPFont* font, DPCMap* cmap, int u, int* err, int mode) {
    if (err) *err = 0;
    int b = dpCMapUnicodeToCode(cmap, font, uint32_t(u));
    if (b < 0) return -1;
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    if (raw && raw->kind == DP_RAW_TRUETYPE && mode == 0 && u != kPlaceholder && u != 9 &&
        u != 10 && u != 13 && !otherWhiteSpace(u) && font->dict) {
        int visible = 1;
        if (int rc = dpFontCheckUnicodeCharRaw(font, u, 0, &visible, 1)) {
            if (err) *err = rc;
            return -1;
        }
    }
    if (font && font->manyToOne && u > 0 && u <= 0xFFFF && icisalpha(ichar(u))) {
        if (b <= 0xFFFF && ictolower(ichar(b)) == ictolower(ichar(u))) return u;
    }
    return b;
}

int dpFontFindCodeWithGlyph(DPFont* font, const int32_t* candidates, int u) {
    if (!candidates || candidates[0] == -1) {
        dpMappedUnicodeLutSet(font, u, -1);
        return noSuchChar(), -1;
    }
    RawFontStruct* raw = font->rawFont;
    if (!raw) {
        KVNErrorKeeper kept;  // the failure is reported as the font's own
        raw = dpFontLoadRawFont(font, nullptr);
    }
    if (!raw) {
        KVN_ERROR(KVN_ERR_NOT_AVAILABLE, "Font has no raw Font");
        return -1;
    }
    char name[513];
    fontName(font, name, sizeof name);
    for (int i = 0; i < DP_UNICODE_CANDIDATES && candidates[i] != -1; i++) {
        int b = candidates[i];
        int space = 0, outline = 0;
        int width = glyphWidth(font, b, u, &space, &outline);
        if ((width == 0 && outline == 2) || (space && u == 32)) continue;
        if (b == kPlaceholder) {
            dpMappedUnicodeLutSet(font, u, b);
            return b;
        }
        bool accept = false;
        switch (raw->kind) {
        case DP_RAW_TRUETYPE: {
            if (spaceLike(u)) {
                accept = true;
                break;
            }
            if (b > 255) break;
            const DPTrueTypeData* tt = raw->trueType;
            int gid = (b == u && font->toUnicode) ? dpTrueTypeGlyphForWidth(font, raw, b)
                                                  : dpTrueTypeGetGlyphIndex(font, raw, b, name);
            if (gid <= 0) break;
            if (tt && size_t(gid) < tt->loca.size()) {
                if (tt->loca[size_t(gid)] == 0) break;
            }
            if (tt && gid > tt->glyphCount) break;
            accept = true;
            break;
        }
        case DP_RAW_CID_TRUETYPE: {
            if (spaceLike(u)) {
                accept = true;
                break;
            }
            int gid = dpFontIsSymbolicTrueType(font, name) == 1
                          ? dpTrueTypeGetGlyphIndex(font, raw, b, name)
                          : dpTrueTypeCodeToGlyph(raw, font, b);
            int entry = glyphTableEntry(raw->trueType, gid);
            accept = gid > 0 && entry != -1 && entry != 0 &&
                     !(raw->trueType && gid > raw->trueType->glyphCount);
            break;
        }
        case DP_RAW_TYPE1:
        case DP_RAW_CFF: {
            if (b > 255) break;
            const char* glyph = font->glyphNames[b];
            if (!glyph) return noSuchChar(), -1;
            if (strcmp(glyph, ".notdef") != 0 && programHasGlyphName(font, raw, glyph)) {
                if (width == 0 && outline == 1) {
                    KVN_ERROR(KVN_ERR_ZERO_WIDTH, "Character has zero width");
                    return b;
                }
                accept = true;
            } else if (u < 256 && (raw->codeNameClass || font->unknownGlyphNames)) {
                accept = dpCharStringsFindGlyph(raw->charStrings, font->glyphNames[u], u,
                                                raw->codeNameClass, font->encodingKind) != nullptr;
            }
            break;
        }
        case DP_RAW_TYPE3:
        case DP_RAW_UNIFONT: accept = true; break;
        case DP_RAW_CID_CFF: {
            bool identity = dpFontEncodingIsIdentity(font) != 0;
            DPObj* enc = font->dict ? dpDictValue(font->dict, "Encoding") : nullptr;
            if (enc && enc->type == DP_NAME && !identity && font->encodingCMap) {
                uint16_t out[4] = {};
                KVNErrorKeeper kept;  // an unmapped code is a skipped candidate
                accept = dpCMapChainLookup(font->encodingCMap, font, out, 4, uint32_t(b)) > 0;
            } else if (raw->cff) {
                const auto& cids = raw->cff->charset;
                accept = std::find(cids.begin(), cids.end(), int32_t(b)) != cids.end();
            }
            break;
        }
        default: break;
        }
        if (accept) {
            dpMappedUnicodeLutSet(font, u, b);
            return b;
        }
    }
    dpMappedUnicodeLutSet(font, u, -1);
    return noSuchChar(), -1;
}

int dpFontUnicodeToCode(DPFont* font, int u, int mode) {
    if (!font) return noSuchChar(), -1;
    if (int32_t known = dpMappedUnicodeLutGet(font, u)) {
        if (known == -1) noSuchChar();
        return known;
    }
    int32_t cand[DP_UNICODE_CANDIDATES];
    for (int32_t& c : cand) c = -1;
    KVNOutputMap* table = inputMapTable(font);
    bool noCandidate = false;
    int code = inputMapCode(table, u);
    if (code >= 0) {
        cand[0] = code;
    } else if (font->toUnicode) {
        int err = 0;
        int d = cmapUnicodeToCode(font, font->toUnicode, u, &err, mode);
        if (err)
            noCandidate = true;
        else if (d >= 0 && !inputMapOverrides(table, d, u))
            cand[0] = d;
        else if (d >= 0)
            kvnDebug(__FILE__, __LINE__, "Input map overrides unimap for raw %d\n", d);
    }
    if (cand[0] == -1 && !noCandidate && font->ucs2CMap) {
        if (u > 11903) {
            int32_t cids[DP_UNICODE_CANDIDATES];
            for (int32_t& c : cids) c = -1;
            dpCMapUnicodeToCodes(font->ucs2CMap, font, uint32_t(u), cids);
            if (cids[0] != -1 && font->encodingCMap) {
                dpCMapReverseMapArray(font->encodingCMap, font, cids);
                for (int i = 0; i < DP_UNICODE_CANDIDATES; i++) cand[i] = cids[i];
            }
        } else {
            int cid = dpCMapUnicodeToCode(font->ucs2CMap, font, uint32_t(u));
            if (cid >= 0 && font->encodingCMap)
                cand[0] = dpCMapUnicodeToCode(font->encodingCMap, font, uint32_t(cid));
            else if (cid >= 0)
                cand[0] = cid;
        }
    } else if (cand[0] == -1 && !noCandidate && (font->kind & DP_FONT_CID_MASK)) {
        if (!font->toUnicode && font->encodingCMap) {
            // No reader keeps the (CID, Unicode) pairs of CID TrueType
            // programs: that source finds nothing.
            int err = 0;
            int d = cmapUnicodeToCode(font, font->encodingCMap, u, &err, mode);
            if (!err && d >= 0) cand[0] = d;
        }
    } else if (cand[0] == -1 && !noCandidate) {
        if (u < 256) {
            cand[0] = pdfDocPath(font, u, u);
        } else {
            int g = dpGlyphListIndexOfUnicode(u);
            int c = g >= 0 ? -1 : dpPDFDocFromUnicode(ichar(u));
            if (g >= 0)
                cand[0] = glyphListPath(font, g, u);
            else if (c > 0)
                cand[0] = pdfDocPath(font, c, u);
            else
                cand[0] = u;
        }
    }
    kvnErrorClear();  // the sources' misses are no answer; the search reports its own
    int answer;
    if (mode == 0) {
        answer = dpFontFindCodeWithGlyph(font, cand, u);
        if (answer == -1) return -1;
    } else {
        answer = 0;
        if (mode == 1 && u == 32) {
            int space = 0, outline = 0;
            // The width of the font's own space code (code 32 when the
            // search finds none), as the width module keys widths by code.
            int spaceCode = dpFontSpaceCode(font);
            if (spaceCode < 0) spaceCode = 32;
            if (glyphWidth(font, spaceCode, 32, &space, &outline) == 0 || space)
                answer = kPlaceholder;
        }
    }
    if (kvnErrorCode() != KVN_ERR_ZERO_WIDTH) dpMappedUnicodeLutSet(font, u, answer);
    return answer;
}

int dpFontCheckUnicodeCharRaw(DPFont* font, int u, int byCode, int* visible, int mode) {
    if (inputMapCode(inputMapTable(font), u) >= 0) return 0;
    RawFontStruct* raw = font->rawFont;
    if (!raw) {
        KVNErrorKeeper kept;  // reported as the font's own failure below
        raw = dpFontLoadRawFont(font, nullptr);
    }
    if (!raw) return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Font has no raw Font");
    auto tryCode = [&]() -> int {
        int32_t cand[DP_UNICODE_CANDIDATES];
        for (int32_t& c : cand) c = -1;
        if (raw->kind == DP_RAW_TRUETYPE)
            cand[0] = font->toUnicode ? dpCMapUnicodeToCode(font->toUnicode, font, uint32_t(u)) : u;
        else
            cand[0] = u;
        if (cand[0] < 0) return -1;
        return dpFontFindCodeWithGlyph(font, cand, u);
    };
    int result;
    if (byCode) {
        result = raw->kind == DP_RAW_CID_TRUETYPE ? dpFontUnicodeToCode(font, u, mode) : tryCode();
    } else if (font->hasDifferences ||
               (raw->kind != DP_RAW_TRUETYPE && raw->kind != DP_RAW_CID_TRUETYPE) ||
               raw->kind == DP_RAW_CID_TRUETYPE) {
        result = dpFontUnicodeToCode(font, u, mode);
    } else {
        result = tryCode();
        // Taking the Unicode value for the code misses every char the
        // encoding puts elsewhere (WinAnsi's quotes, dashes and euro at 0x80
        // to 0x9F). Without a ToUnicode naming the code, the full search
        // through the encoding's glyph names decides, in place of the
        // absence the try has just cached.
        if (result == -1 && !font->toUnicode) {
            dpMappedUnicodeLutSet(font, u, 0);
            kvnErrorClear();  // the try's miss is no answer yet
            result = dpFontUnicodeToCode(font, u, 0);
        }
    }
    if (result == -1) return noSuchChar();
    if (result == kPlaceholder) {
        if (visible) *visible = 0;
        return 0;
    }
    if (kvnErrorCode() == KVN_ERR_ZERO_WIDTH) {
        if (visible) *visible = 0;
        kvnErrorClear();  // a zero-width glyph shows, invisibly
    }
    return 0;
}

int dpFontCheckUnicodeChar(DPFont* font, int u, int byCode, int* visible, int mode) {
    if (visible) *visible = 1;
    if (!font || !font->dict) return 0;
    if (u == kPlaceholder || u == 9 || u == 10 || u == 13 || otherWhiteSpace(u)) return 0;
    return dpFontCheckUnicodeCharRaw(font, u, byCode, visible, mode);
}
