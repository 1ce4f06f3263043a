// Which string of a text object is looked up as glyphs on the font's face:
// its codes, its Unicode values, or its codes read through the Differences
// glyph names, chosen by the raw font's kind, the face's charmap and how the
// font came to its program.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

constexpr int kSpacePlaceholder = 0xE001;

bool symbolic(const DPFont* font) { return (font->descriptorFlags & 4) != 0; }

bool charmapIsSymb(FT_Face face) {
    return face && face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL;
}

// The two strings the choice picks from, both heap copies; the one not
// handed out is freed with the record.
struct Strings {
    CharString* codes = nullptr;
    CharString* unicode = nullptr;
    ~Strings() {
        free(codes);
        free(unicode);
    }
    CharString* takeCodes() {
        CharString* out = codes;
        codes = nullptr;
        return out;
    }
    // The Unicode string; the codes when the text has none.
    CharString* takeUnicode() {
        if (!unicode) return takeCodes();
        CharString* out = unicode;
        unicode = nullptr;
        return out;
    }
};

// The string with the codes that Differences names replaced by the Unicode
// of their glyph names, as a heap string; `in` (heap) is consumed.
CharString* throughDifferences(DPFont* font, CharString* in) {
    if (!in) return nullptr;
    KVNChain* scratch = kvnChainCreate(4096);
    if (!scratch) {
        free(in);
        return nullptr;
    }
    KVN_ON_EXIT { kvnChainDestroy(scratch, __FILE__, __LINE__); };
    CharString* out = dpFontDifferencesToUnicode(font, in, scratch);
    if (out == in) return in;
    CharString* copy = out ? csdup(out, nullptr) : nullptr;
    free(in);
    return copy;
}

bool sameValues(const CharString* a, const CharString* b) {
    if (!a || !b || a->count != b->count) return false;
    for (uint64_t i = 0; i < a->count; i++)
        if (a->chars[i].code != b->chars[i].code) return false;
    return true;
}

// Whether the Unicode string starts with a space that a code of 33 or
// above produced (a code the space table made a space).
bool startsWithMadeSpace(const CharString* u) {
    if (!u || u->count == 0) return false;
    const CharStringEntry& e = u->chars[0];
    return (e.code == 32 || e.code == kSpacePlaceholder) && e.code2 >= 33;
}

CharString* trueTypeChoice(RawFontStruct* raw, DPFont* font, FT_Face face, Strings& s) {
    int dictKind = dpFontDictGetFontType(font->dict);
    if (dictKind == DP_FONT_KIND_TYPE1 && font->encodingKind == DP_ENC_SYMBOL)
        return s.codes ? dpFontCodesToUnicodeByName(font, s.codes) : nullptr;
    if (symbolic(font)) {
        bool asTheyAre =
            ((!font->hasDifferences || font->toUnicode) && font->glyphNameStyle != 16) ||
            charmapIsSymb(face);
        return asTheyAre ? s.takeCodes() : throughDifferences(font, s.takeCodes());
    }
    bool substitute = raw->systemSubstitute != 0;
    CharString* result;
    if (!dpFtUseUnicodeLookup(face, font, raw->kind)) {
        bool unicode = substitute && (dictKind == DP_FONT_KIND_TRUETYPE ||
                                      (dictKind == DP_FONT_KIND_CID2 && font->cidToGid));
        result = unicode ? s.takeUnicode() : s.takeCodes();
    } else {
        enum { kCodes, kUnicode, kLastCheck } pick = kLastCheck;
        if (substitute && dictKind == DP_FONT_KIND_CID2 && dpFontIsIdentity(font)) {
            pick = font->cidToGid ? kUnicode : kCodes;
        } else {
            bool mapped = false, toLastCheck = false;
            if (substitute && font->toUnicode) {
                mapped = !font->hasDifferences;
            } else if (substitute && font->hasDifferences &&
                       (font->firstChar > 32 || font->lastChar != 255)) {
                if (dictKind == DP_FONT_KIND_TRUETYPE)
                    pick = kCodes;
                else
                    toLastCheck = true;
            }
            if (pick == kLastCheck && !toLastCheck && dictKind == DP_FONT_KIND_TRUETYPE &&
                (dpFontEncodingIsIdentity(font) || mapped))
                pick = kCodes;
        }
        if (pick == kLastCheck) {
            if (font->glyphNameStyle == 16)
                pick = kCodes;
            else
                pick = !substitute && startsWithMadeSpace(s.unicode) ? kCodes : kUnicode;
        }
        result = pick == kUnicode ? s.takeUnicode() : s.takeCodes();
    }
    if (font->glyphNameStyle == 16 ||
        (substitute && !font->toUnicode && dictKind != DP_FONT_KIND_TYPE1 &&
         dictKind != DP_FONT_KIND_TYPE1C))
        result = throughDifferences(font, result);
    return result;
}

}  // namespace

CharString* dpRawFontGetCharGlyph(RawFontStruct* raw, DPFont* font, DPVisObj* text,
                                  FT_FaceRec_* face, int* sameAsUnicode) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!font || !t || !t->chars) return nullptr;
    // The input map rewrites codes for extraction; glyphs are looked up from
    // what the font itself says.
    DPGlobal* g = dpGetGlobal();
    void* inputMap = g ? g->inputMap : nullptr;
    if (g) g->inputMap = nullptr;
    KVN_ON_EXIT {
        if (g) g->inputMap = inputMap;
    };

    Strings s;
    s.codes = dpCharStringDropSkipped(t->chars);
    if (!s.codes) return nullptr;
    s.unicode = dpTextGetUnicodeCharString(text);
    switch (raw ? raw->kind : -1) {
    case DP_RAW_TYPE1:
    case DP_RAW_CFF: {
        bool unicode =
            dpFtUseUnicodeLookup(face, font, raw->kind) &&
            (!font->toUnicode || dpFontDictGetFontType(font->dict) != DP_FONT_KIND_TRUETYPE ||
             !raw->systemSubstitute || font->hasDifferences);
        return unicode ? s.takeUnicode() : s.takeCodes();
    }
    case DP_RAW_TRUETYPE: return trueTypeChoice(raw, font, face, s);
    case DP_RAW_CID_TRUETYPE: {
        CharString* result = throughDifferences(font, s.takeCodes());
        if (sameAsUnicode && *sameAsUnicode && !sameValues(result, s.unicode)) *sameAsUnicode = 0;
        return result;
    }
    case DP_RAW_UNIFONT: return s.takeUnicode();
    default: return s.takeCodes();
    }
}
