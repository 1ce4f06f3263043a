// Glyph widths of a font record.
#include "dpd/font/dpfontwidths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dpd/font/program/dprawfont.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

// The Widths array of a Type 1C program holds one entry equal to the
// default width.
bool singleDefaultWidth(DPFont* font) {
    DPObj* widths = dpDictValue(font->dict, "Widths");
    if (!widths || widths->type != DP_ARRAY || !widths->u.array || widths->u.array->count != 1)
        return false;
    DPObj* w = dpArrayGetObj(widths->u.array, 0);
    // An entry that is not a number counts as -1, so it cannot match a default width of 0 or more.
    float v = w && w->type == DP_INT ? float(w->u.i) : w && w->type == DP_REAL ? w->u.r : -1;
    return std::fabs(v - dpFontGetDefaultWidth(font)) < 0.0005f;
}

// Looks only at a program already loaded and never loads one: a font whose rawFont is still null
// matches no kind, so the branches built on this test are passed over for it.
bool rawKindIs(DPFont* font, int kind) { return font->rawFont && font->rawFont->kind == kind; }

// A code past one byte in a TrueType or OpenType program: the two metric
// values the program keeps for the code's glyph, summed; none (false) when
// the program has no such tables.
bool programMetricWidth(DPFont* font, int c, float* out) {
    RawFontStruct* raw = font->rawFont;
    if (!raw) {
        KVNErrorKeeper kept;  // an earlier error stays
        raw = dpFontLoadRawFont(font, nullptr);
        if (!raw) kvnErrorTolerate("a font without its program has no metrics past one byte");
    }
    if (!raw || !raw->trueType) return false;
    const DPTrueTypeData* tt = raw->trueType;
    DPObj* base = font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
    const char* name = base && base->type == DP_NAME && base->u.name ? base->u.name->text : nullptr;
    int g = dpTrueTypeGetGlyphIndex(font, raw, c, name);
    *out = 0;
    // A glyph outside the metrics leaves the width at 0 but still returns true, so
    // dpFontGetWidthsEntry takes that 0 as the answer and tries nothing further.
    if (g >= 0 && g < tt->glyphCount && size_t(g) < tt->metrics.size())
        *out = tt->metrics[size_t(g)].advance + tt->metrics[size_t(g)].lsb;
    return true;
}

// The code is turned into its glyph name first, since the font's encoding may put another glyph
// there than the built-in one does. A record of the same glyph wins at once; the first record of
// the same code is only remembered and used when no glyph matches. So if code 65 is named "B", the
// width comes from the record of B, not from the record with code 65.
float builtInWidth(DPFont* font, int c) {
    if (c >= 256 || !font->widths) return 0;
    const char* name = font->glyphNames[c];
    if (!name || strcmp(name, ".notdef") == 0) return 0;
    int glyph = dpGlyphListFind(name);
    const DPFontWidth* byCode = nullptr;
    for (uint32_t i = 0; i < font->widthCount; i++) {
        const DPFontWidth& e = font->widths[i];
        if (glyph >= 0 && e.glyph == glyph) return e.width;
        if (e.code == c && !byCode) byCode = &e;
    }
    return byCode ? byCode->width : 0;
}

}  // namespace

int dpFontSpaceCode(DPFont* font) {
    if (!font) return -1;
    // The field holds the code plus 2, so that 0 can mean "not looked up yet": a found code 32 is
    // kept as 34 and "no space code" (-1) as 1. Both answers are therefore kept, and the search
    // runs once.
    if (font->spaceCodePlusTwo) return font->spaceCodePlusTwo - 2;
    // A font without a program to verify against finds no code; then a
    // simple font's code 32 that reads as a space is its space. The search's
    // "not found" is not the caller's error.
    KVNErrorKeeper kept;
    int code = dpFontUnicodeToCode(font, 32, 0);
    if (code < 0 && !(font->kind & DP_FONT_CID_MASK) && dpFontCodeToUnicode(font, 32) == 32)
        code = 32;
    if (!kept.code() && kvnErrorCode())
        kvnErrorTolerate("a font without a space code measures and shows without one");
    font->spaceCodePlusTwo = code + 2;
    return code;
}

int dpFontIsChartwell(const DPFont* font) { return font && (font->kind & 0x80) ? 1 : 0; }

float dpFontGetDefaultWidth(const DPFont* font) {
    if (!font) return 0;
    // A CID font whose own default is 0 or less falls through to the missing width.
    if ((font->kind & DP_FONT_CID_MASK) && font->defaultWidth > 0) return font->defaultWidth;
    return font->missingWidth;
}

// Sources are tried in a fixed order, and the first that applies ends the search. The two flags
// are only ever raised here, never cleared, so a caller must set them to 0 beforehand, as
// dpFontGetGlyphWidth does with its locals.
float dpFontGetWidthsEntry(DPFont* font, int c, int* defaulted, int* zero) {
    if (c < 0 || !font) return 0;
    if (font->kind & (DP_FONT_CID_MASK | DP_FONT_UNICODE)) {
        int dflt = 0, mark = 0;
        float w = dpFontGetUnicodeCharWidth(font, c, &dflt, &mark);
        if (defaulted && dflt) *defaulted = 1;
        if (zero && mark) *zero = DP_ZERO_WIDTH_GENUINE;
        return w;
    }
    if (font->kind & DP_FONT_BUILTIN_METRICS) return builtInWidth(font, c);
    if (c == 0xE001) return 0;
    // The table starts at firstChar: with firstChar 32, code 65 reads entry 33. The check against
    // widthCount is needed as well, because lastChar may claim more codes than the table holds.
    if (c >= font->firstChar && c <= font->lastChar && font->widths &&
        uint32_t(c - font->firstChar) < font->widthCount) {
        float w = font->widths[c - font->firstChar].width;
        // A stored 0 does not settle the matter: the code goes on to the rules below, which may
        // find a width or mark the 0 as genuine.
        if (w != 0) return w;
    }
    if (float w = 0; c >= 256 && programMetricWidth(font, c, &w)) return w;
    int type = dpFontGetFontType(font);
    if (rawKindIs(font, DP_RAW_CFF) && singleDefaultWidth(font)) return dpFontGetDefaultWidth(font);
    // Reached only when the table gave no width, so a combining mark with a width of its own keeps
    // it. Marking the 0 as genuine stops dpFontCharWidth from replacing it with the default width.
    if (type == DP_FONT_KIND_TRUETYPE && c < 256 &&
        dpUnicodeIsCombiningMark(uint32_t(dpFontCodeToUnicode(font, c)))) {
        if (zero) *zero = DP_ZERO_WIDTH_GENUINE;
        return 0;
    }
    if (type == DP_FONT_KIND_TYPE1C && font->hasDifferences &&
        (c < font->firstChar || c > font->lastChar))
        return dpFontGetDefaultWidth(font);
    return 0;
}

int dpFontGetZeroWidthFlag(DPFont* font, int code) {
    if (!font) return DP_ZERO_WIDTH_NONE;
    if (rawKindIs(font, DP_RAW_CFF) || rawKindIs(font, DP_RAW_CID_TRUETYPE)) {
        // With firstChar 32 the codes up to 31 pass here, with firstChar 10 only those up to 10.
        // Answering them early also spares building an outline.
        if (dpFontIsChartwell(font) || code <= std::min<int>(font->firstChar, 31))
            return DP_ZERO_WIDTH_GENUINE;
        // Only the answers "empty outline" and "no glyph" say it draws none.
        int rc = dpFontCharHasPath(font, code, 0);
        return rc == 73 || rc == 15 ? DP_ZERO_WIDTH_NO_OUTLINE : DP_ZERO_WIDTH_NONE;
    }
    if (rawKindIs(font, DP_RAW_TYPE3)) return DP_ZERO_WIDTH_GENUINE;
    return dpFontIsUnicode(font) || dpFontGetFontType(font) == DP_FONT_KIND_CID2
               ? DP_ZERO_WIDTH_GENUINE
               : DP_ZERO_WIDTH_NONE;
}

float dpFontGetGlyphWidth(DPFont* font, int code, int unicode, int* defaulted, int* zero) {
    if (!font) return 0;
    int mark = 0;
    if (zero) *zero = dpFontGetZeroWidthFlag(font, code);
    // Only widths above 0 count as cached, so a code that measures 0 is worked out again on each
    // call. The zero flag is set before this line because a hit returns at once.
    if (code >= 0 && code < 256 && font->widthCache[code] > 0) return font->widthCache[code];
    int dflt = 0;
    float w = dpFontGetWidthsEntry(font, code, &dflt, &mark);
    if (std::isnan(w)) w = 0;
    if (zero && mark) *zero = mark;
    if (defaulted) *defaulted = dflt;
    if (w != 0 && !dflt) {
        if (code >= 0 && code < 256) font->widthCache[code] = w;
        return w;
    }
    if (unicode < 0 && w == 0) unicode = dpFontCodeToUnicode(font, code);
    if (unicode == 0xA0 && w == 0) {
        int space = dpFontSpaceCode(font);
        // Passing 32 as the Unicode value ends the recursion after one step: the inner call can
        // neither look the value up again nor take this branch. The test against the code itself
        // keeps a font whose space code is this very code from measuring itself.
        if (space >= 0 && space != code) w = dpFontGetGlyphWidth(font, space, 32, nullptr, nullptr);
    }
    if (code >= 0 && code < 256 && !(defaulted && dflt)) font->widthCache[code] = w;
    return w;
}

float dpFontCharWidth(DPFont* font, int code, int* defaulted) {
    if (!font || code == -1) return 0;
    float w = dpFontGetGlyphWidth(font, code, -1, defaulted, nullptr);
    // Any flag other than none lets the 0 stand. Code 0xE001 is the exception and takes the
    // default width whatever its flag says.
    if (w == 0 && !(dpFontGetZeroWidthFlag(font, code) && code != 0xE001))
        w = dpFontGetDefaultWidth(font);
    return w;
}

int dpFontHasUniformWidths(DPFont* font) {
    if (!font) return 0;
    if (rawKindIs(font, DP_RAW_CFF) && singleDefaultWidth(font)) return 1;
    if (dpFontGetFontType(font) != DP_FONT_KIND_TRUETYPE || !font->widths || font->widthCount == 0)
        return 0;
    float first = font->widths[0].width;
    for (uint32_t i = 1; i < font->widthCount; i++) {
        float w = font->widths[i].width;
        // A 0 after the first entry is passed over as a code without a width: 600, 0, 600 is
        // uniform, 600, 0, 601 is not.
        if (w != 0 && std::fabs(w - first) >= 0.0005f) return 0;
    }
    return 1;
}

int dpFontDescHasUniformWidths(DPFont* font) { return font && singleDefaultWidth(font) ? 1 : 0; }
