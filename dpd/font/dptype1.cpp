// Glyph outlines of Type 1 and CFF fonts and the glyph look-ups by coded
// names.
#include "dpd/font/dptype1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/dpunifont.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dpttoutline.h"
#include "dpd/font/program/dptype1exec.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

constexpr float kDefaultBlueScale = 0.039625f;
// At most this many numbers are taken from StemSnapV; the rest are ignored.
constexpr int32_t kMaxStemSnap = 20;
// Zones above the bottom one. With it, at most 14 numbers of BlueValues are used.
constexpr int32_t kMaxBlueZones = 6;

// A missing dictionary or key counts as a missing glyph, so callers can pass a code's name without
// testing it.
DPSTRING* charString(DPDict* charStrings, const char* key) {
    return charStrings && key ? dpCharStringAsString(dpDictValue(charStrings, key)) : nullptr;
}

// Leaves the output untouched when the value is missing or not a number, so callers set their
// default beforehand.
bool number(const DPObj* v, double* out) {
    if (v && v->type == DP_INT) {
        *out = v->u.i;
        return true;
    }
    if (v && v->type == DP_REAL) {
        *out = v->u.r;
        return true;
    }
    return false;
}

// The Private dictionary in force: the one a CID-keyed glyph's font
// dictionary made current, a Type 1 program's own, or the CFF Top's.
DPDict* currentPrivate(RawFontStruct* raw) {
    // Must come first: selectFontDict stores the Private dictionary of the glyph's own font
    // dictionary here, and it has to win over the one for the whole font.
    if (raw->privateDict) return raw->privateDict;
    if (raw->cff) return raw->cff->priv;
    return raw->dict ? dpDictValueDict(raw->dict, "Private") : nullptr;
}

// The glyph-list index of a standard-encoding code; 0 when it names none.
int standardGlyph(double code) {
    // The code is a charstring operand and may be any number, so it is limited to 0 to 255 before
    // the table look-up.
    int32_t c = dpCharStringToInt(code);
    return c >= 0 && c <= 255 ? dpGlyphEncodingIndex(c, DP_ENC_STANDARD) : 0;
}

// The composite record of a glyph that drew nothing, or none.
const DPCompositeRecord* compositeOf(const DPCharStringExec& exec, DPFont* font, RawFontStruct* raw,
                                     DPFontPath* fp, const char* glyphName) {
    // dpFontBase14NameByFlags writes up to 25 bytes. Without a font the flags are 0, which selects
    // Helvetica.
    char baseFont[25];
    dpFontBase14NameByFlags(font ? font->descriptorFlags : 0, baseFont);
    if (raw->kind == DP_RAW_TYPE1 && exec.hasSeac) {
        // A seac glyph is placed by its own operands: the accent's origin
        // lies at adx - asb from the glyph's sidebearing point.
        const float* a = exec.seac;
        int base = standardGlyph(a[3]), accent = standardGlyph(a[4]);
        if (!base || !accent) return nullptr;
        auto* r =
            static_cast<DPCompositeRecord*>(kvnChainAllocr(fp->arena, sizeof(DPCompositeRecord)));
        // The operands are asb, adx, ady, bchar, achar. With asb 50, adx 200 and a sidebearing of
        // 60 the accent goes to x 210.
        if (!r) return nullptr;
        *r = {std::max(dpGlyphListSearch(glyphName), 0),
              base,
              0,
              0,
              accent,
              dpCharStringToInt(double(a[1]) - a[0] + fp->sidebearing.x),
              dpCharStringToInt(a[2])};
        return r;
    }
    // Four operands left on the stack mark an endchar that builds an accented glyph out of two
    // others.
    if (raw->kind == DP_RAW_CFF && exec.count == 4) {
        // endchar adx ady bchar achar
        const float* a = exec.stack;
        int base = standardGlyph(a[2]), accent = standardGlyph(a[3]);
        if (!base || !accent) return nullptr;
        char joined[128];
        // Joining the two names gives the usual name of the accented glyph: codes 65 and 194 are A
        // and acute, which make Aacute.
        snprintf(joined, sizeof joined, "%s%s", dpGlyphListName(base), dpGlyphListName(accent));
        auto* r =
            static_cast<DPCompositeRecord*>(kvnChainAllocr(fp->arena, sizeof(DPCompositeRecord)));
        if (!r) return nullptr;
        // A listed composite supplies the remaining fields of the record, but the parts and the
        // accent's place are then overwritten from the operands, which describe this very font.
        if (const DPCompositeRecord* listed = dpBuiltInFontGetComposite(baseFont, joined))
            *r = *listed;
        else
            *r = {std::max(dpGlyphListSearch(joined), 0), 0, 0, 0, 0, 0, 0};
        r->base = base;
        r->accent = accent;
        r->accentX = dpCharStringToInt(a[0]);
        r->accentY = dpCharStringToInt(a[1]);
        return r;
    }
    // Without operands of its own, a glyph that drew nothing is looked up by name among the
    // composites of the standard font closest to its flags.
    return exec.hasSeac ? nullptr : dpBuiltInFontGetComposite(baseFont, glyphName);
}

// Stem edges from the stem store: Type 1 (edge, width) pairs, Type 2
// relative values (each pair ordered low first).
DPPoint* stemEdges(KVNChain* arena, const float* values, int32_t count, bool type1,
                   bool horizontal) {
    if (count < 1) return nullptr;
    auto* edges = static_cast<DPPoint*>(kvnChainAllocr(arena, sizeof(DPPoint) * size_t(count)));
    if (!edges) return nullptr;
    double sum = 0;
    for (int32_t i = 0; i < count; i++) {
        double v;
        if (type1)
            v = (i & 1) ? double(values[i - 1]) + values[i] : values[i];
        else
            v = sum += values[i];
        float f = float(v);
        // Horizontal stems are placed by y and vertical ones by x; the other coordinate stays 0.
        edges[i] = horizontal ? DPPoint{0, f} : DPPoint{f, 0};
    }
    if (!type1) {
        // A Type 2 width may be negative: 120 -20 gives the edges 120 and 100, swapped here to 100
        // and 120.
        for (int32_t i = 0; i + 1 < count; i += 2) {
            float& a = horizontal ? edges[i].y : edges[i].x;
            float& b = horizontal ? edges[i + 1].y : edges[i + 1].x;
            if (b < a) std::swap(a, b);
        }
    }
    return edges;
}

// The vertical stem width to snap to.
float snapWidth(DPDict* priv, const DPFontPath* fp) {
    // A result of -1 means that the font names no standard width.
    double stdVW = -1;
    if (DPArray* a = dpCharStringArray(priv, "StdVW");
        !(a && a->count > 0 && number(&a->vector[0], &stdVW)))
        stdVW = -1;
    DPArray* snap = dpCharStringArray(priv, "StemSnapV");
    double values[kMaxStemSnap];
    int32_t n = 0;
    for (int32_t i = 0; snap && i < snap->count && n < kMaxStemSnap; i++)
        if (number(&snap->vector[i], &values[n])) n++;
    // An empty StemSnapV, or one that starts with -1, leaves the choice to StdVW.
    if (n == 0 || values[0] == -1) return float(stdVW);
    if (n == 1) return float(values[0]);
    // Measured on the glyph's first vertical stem, so runGlyph has to fill vStems before it calls
    // this.
    double width = fp->vStemCount >= 2 ? double(fp->vStems[1].x) - fp->vStems[0].x : 0;
    double best = values[0];
    for (int32_t i = 1; i < n; i++)
        if (std::fabs(values[i] - width) < std::fabs(best - width)) best = values[i];
    return float(best);
}

// Blue top and bottom of the glyph (and BlueScale).
void blueZones(DPDict* priv, const DPGlyphBounds& b, DPFontPath* fp, bool simple) {
    auto* blue = static_cast<int32_t*>(kvnChainAllocr(fp->arena, sizeof(int32_t) * 2));
    if (!blue) return;
    // The glyph's own bounds stand when there are no BlueValues or the font is CID-keyed.
    int32_t top = b.yMax, bottom = b.yMin;
    DPArray* values = simple ? dpCharStringArray(priv, "BlueValues") : nullptr;
    if (values && values->count >= 1) {
        double scale = kDefaultBlueScale;
        // The default stays in force when BlueScale is missing or not a number.
        number(priv ? dpDictValue(priv, "BlueScale") : nullptr, &scale);
        fp->blueScale = float(scale);
        // BlueValues[0..1] the bottom zone, then at most six upper zones.
        int32_t zones[2 + 2 * kMaxBlueZones] = {};
        int32_t n = std::min(values->count, int32_t(2 + 2 * kMaxBlueZones));
        for (int32_t i = 0; i < n; i++) {
            double v = 0;
            zones[i] = number(&values->vector[i], &v) ? dpCharStringToInt(v) : 0;
        }
        // With BlueValues -15 0 700 715, a glyph from -10 to 710 gets bottom 0 and top 700. One
        // that reaches down to -200 lies below the bottom zone and keeps -200.
        bottom = b.yMin < zones[0] ? b.yMin : zones[1];
        top = n > 2 ? dpBlueZoneLookup(zones + 2, b.yMax, n - 2) : zones[n - 1];
    }
    blue[0] = top;
    blue[1] = bottom;
    fp->blueValues = blue;
    fp->blueCount = 2;
}

// Empties the record for a new glyph; what earlier glyphs made stays in its
// arena until the caller resets it.
void startGlyph(DPFontPath* fp) {
    fp->segHead = fp->segTail = nullptr;
    fp->pathObject = nullptr;
    fp->composite = nullptr;
    fp->hStems = fp->vStems = nullptr;
    fp->hStemCount = fp->vStemCount = 0;
    fp->blueValues = nullptr;
    fp->blueCount = 0;
}

// Steps from the charstring on: run it, then composite, stems and blues.
DPVisObj* runGlyph(DPDOC* doc, DPVisObj* text, DPFont* font, RawFontStruct* raw, DPFontPath* fp,
                   const DPSTRING* str, const char* glyphName) {
    // For a CID-keyed font the caller must have run selectFontDict for this glyph, or the Private
    // dictionary of an earlier glyph would be used.
    DPDict* priv = currentPrivate(raw);
    uint8_t* plain = nullptr;
    const uint8_t* bytes = str->bytes;
    size_t length = size_t(str->length);
    if (raw->kind == DP_RAW_TYPE1) {
        // Type 1 charstrings are stored encrypted and are decrypted into a buffer owned here; CFF
        // charstrings run straight from the string.
        plain = dpType1DecryptCharString(str, priv, &length);
        if (!plain) return nullptr;
        bytes = plain;
    }
    auto* exec = static_cast<DPCharStringExec*>(malloc(sizeof(DPCharStringExec)));
    if (!exec) {
        free(plain);
        KVN_FAIL(KVN_ERR_NO_MEMORY, "charstring run");
        return nullptr;
    }
    dpCharStringExecInit(exec, doc, text, raw, priv, fp);
    dpCharStringRun(exec, bytes, length);
    // The bytes being run may lie in this buffer, so it is freed only after the run.
    free(plain);
    if (exec->overLimit) {
        // A program past the interpreter's limits draws nothing.
        fp->pathObject = nullptr;
        free(exec);
        return nullptr;
    }
    bool simple = raw->kind != DP_RAW_CID_CFF;
    if (!fp->pathObject && simple) {
        // The composite is worked out from the operands left in the run, so the run is freed only
        // afterwards. A null result with fp->composite set tells the caller to draw the parts
        // instead.
        if (const DPCompositeRecord* r = compositeOf(*exec, font, raw, fp, glyphName)) {
            fp->composite = r;
            free(exec);
            return nullptr;
        }
    }
    if (simple) {
        bool type1 = raw->kind == DP_RAW_TYPE1;
        const DPStemHints& st = exec->stems;
        fp->hStems = stemEdges(fp->arena, st.h, st.hCount, type1, true);
        // The count follows the array: if the edges could not be allocated it is 0, and nobody
        // reads through a null pointer.
        fp->hStemCount = fp->hStems ? st.hCount : 0;
        fp->vStems = stemEdges(fp->arena, st.v, st.vCount, type1, false);
        fp->vStemCount = fp->vStems ? st.vCount : 0;
        if (fp->vStemCount > 0) fp->vStemScale = snapWidth(priv, fp);
    }
    blueZones(priv, exec->bounds, fp, simple);
    free(exec);
    return fp->pathObject;
}

// Kind 8: makes the glyph's font dictionary current; false when it or its
// Private dictionary cannot be had.
bool selectFontDict(DPDOC* doc, RawFontStruct* raw, int32_t glyph) {
    DPCFFData* cff = raw->cff;
    if (!cff) return false;
    int32_t fd = 0;
    // Without an FDSelect table every glyph uses font dictionary 0.
    if (!cff->fdSelect.empty()) {
        if (glyph < 0 || size_t(glyph) >= cff->fdSelect.size()) return false;
        fd = cff->fdSelect[size_t(glyph)];
    }
    KVNErrorKeeper kept;  // a font dictionary that cannot be read leaves the glyph out
    DPDict* dict = dpType1CLoadFontDict(doc, cff, fd);
    DPDict* priv = dict ? dpDictValueDict(dict, "Private") : nullptr;
    if (!priv) return false;
    // From here on currentPrivate answers this dictionary, until another glyph selects its own.
    raw->privateDict = priv;
    cff->currentFD = fd;
    return true;
}

void formatCode(char* out, size_t size, int code, int digits, bool hex) {
    // The digits are a minimum, filled with zeros: code 10 with two digits is 10 in decimal and 0A
    // in hex, and code 300 stays 300.
    snprintf(out, size, hex ? "%0*X" : "%0*d", digits, code);
}

}  // namespace

DPVisObj* dpType1GlyphOutline(DPDOC* doc, DPVisObj* text, DPFont* font, RawFontStruct* raw,
                              DPFontPath* fp, const char* key, int* found) {
    if (found) *found = 0;
    if (!raw || !fp || !key) return nullptr;
    startGlyph(fp);
    if (raw->kind == DP_RAW_CID_CFF) {
        char* end = nullptr;
        long cid = strtol(key, &end, 10);
        // The key of a CID-keyed font is the CID in decimal; trailing characters or a value above
        // 65535 mean no glyph. The font dictionary is selected here, before the charstring runs.
        if (!end || *end || cid < 0 || cid > 0xFFFF ||
            !selectFontDict(doc, raw, dpCFFGetGlyphIndex(raw, int32_t(cid))))
            return nullptr;
    }
    DPSTRING* str = charString(raw->charStrings, key);
    if (!str) return nullptr;
    // Set before the run, so a null result with found at 1 means that the glyph exists but gave no
    // path of its own, for instance because it is a composite.
    if (found) *found = 1;
    return runGlyph(doc, text, font, raw, fp, str, key);
}

DPVisObj* dpFontGetCharPath(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                            int code, int encoding) {
    if (!raw || !fp) return nullptr;
    DPTextObj* t = dpVisObjAsText(text);
    DPFont* font = t ? t->font : nullptr;
    // TrueType and uni-font programs have outline readers of their own. Only the charstring kinds
    // go on to the look-ups below.
    switch (raw->kind) {
    case DP_RAW_TRUETYPE:
    case DP_RAW_CID_TRUETYPE: return dpTrueTypeCharOutline(doc, text, raw, fp, code);
    case DP_RAW_UNIFONT: return dpUniFontGetGlyphPath(doc, text, raw, fp, code);
    case DP_RAW_TYPE1:
    case DP_RAW_CFF:
    case DP_RAW_CID_CFF: break;
    default: return nullptr;  // Type 3 glyphs have no outline here
    }
    startGlyph(fp);
    bool cidKeyed = raw->kind == DP_RAW_CID_CFF;
    char key[16];
    const char* name = nullptr;  // the font's glyph name for the code
    DPSTRING* str = nullptr;
    if (!cidKeyed) {
        if (code >= 0 && code <= 255) {
            // A code without a name is treated as .notdef, which the search by coded names below
            // may still improve on.
            name = font && font->glyphNames[code] ? font->glyphNames[code] : ".notdef";
            str = charString(raw->charStrings, name);
        }
    } else {
        uint32_t cid = uint32_t(code);
        // With an identity encoding the code is the CID. Otherwise the encoding CMap maps it, and
        // the first unit of the result is the CID.
        if (font && font->encodingCMap && !dpFontEncodingIsIdentity(font)) {
            uint16_t units[4] = {};
            KVNErrorKeeper kept;  // an unmapped code has no glyph
            if (dpCMapChainLookup(font->encodingCMap, font, units, 4, uint32_t(code)) <= 0)
                return nullptr;
            cid = units[0];
        }
        int glyph = dpCFFGetGlyphIndex(raw, int32_t(cid));
        if (glyph < 0 || !selectFontDict(doc, raw, glyph)) return nullptr;
        snprintf(key, sizeof key, "%u", cid);
        str = charString(raw->charStrings, key);
    }
    // Second try, for fonts whose glyph names are built from character codes, such as G41. It
    // needs the font's name for the code, hence the limit to 0 to 255.
    if (!str && code >= 0 && code <= 255 && font &&
        (raw->codeNameClass || font->unknownGlyphNames)) {
        DPDictEntry* e = dpCharStringsFindGlyph(raw->charStrings, font->glyphNames[code], code,
                                                raw->codeNameClass, encoding);
        if (e && dpCharStringAsString(&e->value)) {
            str = e->value.u.str;
            // The name found replaces the first one, so that a composite look-up in runGlyph uses
            // the glyph really shown.
            name = e->key;
        }
    }
    // Last try: the glyph shown for missing characters, which is CID 0 in a CID-keyed font and
    // .notdef in the others.
    if (!str) {
        name = cidKeyed ? "0" : ".notdef";
        str = charString(raw->charStrings, name);
    }
    if (!str) {
        // A CFF font without even .notdef still moves the text on by its default width, or by 0 if
        // it states none.
        if (raw->kind == DP_RAW_CFF) {
            double width = 0;
            number(dpDictValue(currentPrivate(raw), "defaultWidthX"), &width);
            fp->advance = {float(width), 0};
            fp->accumulatedAdvance.x += float(width);
        }
        return nullptr;
    }
    // The name is null only for a CID-keyed glyph found by its own CID, whose decimal key then
    // stands in for it.
    return runGlyph(doc, text, font, raw, fp, str, name ? name : key);
}

DPVisObj* dpType1CharToOutline(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                               const char* glyphName) {
    if (!raw || !fp || !glyphName || strcmp(glyphName, ".notdef") == 0) return nullptr;
    // Only these two kinds look glyphs up by name; a CID-keyed program would need a CID as the
    // key.
    if (raw->kind != DP_RAW_TYPE1 && raw->kind != DP_RAW_CFF) return nullptr;
    DPTextObj* t = dpVisObjAsText(text);
    return dpType1GlyphOutline(doc, text, t ? t->font : nullptr, raw, fp, glyphName, nullptr);
}

DPDictEntry* dpCharStringsFindCodedName(DPDict* charStrings, int code, char letter, int digits,
                                        int codeNameClass) {
    if (!charStrings || code < 0) return nullptr;
    char key[24];
    key[0] = letter;
    // Classes 1 and 4 write the code in hex, the others in decimal: code 65 with the letter G and
    // two digits is G41 or G65.
    formatCode(key + 1, sizeof key - 1, code, digits, codeNameClass == 1 || codeNameClass == 4);
    DPDictEntry* e = dpDictRawEntry(charStrings, key);
    return e;
}

// Tries the spellings in a fixed order and the first hit wins. Code 7 is looked for as G07, g07,
// G7 and g7, then the same with C and c, and last with four digits, as in G0007.
DPDictEntry* dpCharStringsFindCodedGlyph(DPDict* charStrings, int code, int codeNameClass) {
    static const struct {
        char letter;
        int digits;
    } kOrder[] = {{'G', 2}, {'g', 2}, {'G', 1}, {'g', 1}, {'C', 2}, {'c', 2},
                  {'C', 1}, {'c', 1}, {'G', 4}, {'g', 4}, {'C', 4}, {'c', 4}};
    for (const auto& o : kOrder)
        if (DPDictEntry* e =
                dpCharStringsFindCodedName(charStrings, code, o.letter, o.digits, codeNameClass))
            return e;
    return nullptr;
}

DPDictEntry* dpCharStringsFindGlyph(DPDict* charStrings, const char* name, int code,
                                    int codeNameClass, int encoding) {
    int nameCode = name ? dpGlyphNameToEncodingCode(name, encoding) : 0;
    bool named = name && strcmp(name, ".notdef") != 0;
    // A real name is trusted before the code: if its code in the encoding is 65 and the character
    // code is 1, then 65 is tried first and 1 second. For .notdef or no name the order is
    // reversed.
    int first = named ? nameCode : code, second = named ? code : nameCode;
    DPDictEntry* e = nullptr;
    // A code of 0 is tried only for an unnamed glyph, because a missing name also yields 0 as its
    // code.
    if (first > 0 || (!named && first == 0))
        e = dpCharStringsFindCodedGlyph(charStrings, first, codeNameClass);
    if (!e && second > 0 && second != first)
        e = dpCharStringsFindCodedGlyph(charStrings, second, codeNameClass);
    return e;
}

const char* dpFontBase14NameByFlags(uint32_t flags, char* buffer) {
    if (!buffer) return nullptr;
    // These are the bits of the descriptor's Flags: fixed pitch 1, serif 2, italic 64. Flags 66
    // give Times-Italic. Fixed pitch without serif still gives Helvetica.
    bool serif = flags & 2, fixed = flags & 1, italic = flags & 0x40;
    const char* name = serif && fixed ? (italic ? "Courier-Oblique" : "Courier")
                       : serif        ? (italic ? "Times-Italic" : "Times-Roman")
                                      : (italic ? "Helvetica-Oblique" : "Helvetica");
    snprintf(buffer, 25, "%s", name);
    return buffer;
}

DPSTRING* dpType1GetCharString(DPDOC*, DPFont* font, int code, RawFontStruct* raw) {
    if (!font || !raw || code < 0 || code > 255) return nullptr;
    const char* name = font->glyphNames[code];
    // Same order as dpFontGetCharPath: the font's name for the code, then names built from codes,
    // then .notdef. No CID is worked out here.
    if (DPSTRING* s = charString(raw->charStrings, name)) return s;
    if (raw->codeNameClass || font->unknownGlyphNames) {
        DPDictEntry* e = dpCharStringsFindGlyph(raw->charStrings, name, code, raw->codeNameClass,
                                                font->encodingKind);
        if (e && dpCharStringAsString(&e->value)) return e->value.u.str;
    }
    if (raw->kind == DP_RAW_TYPE1 || raw->kind == DP_RAW_CFF)
        return charString(raw->charStrings, ".notdef");
    return nullptr;
}

int dpFontCodeOfGlyphName(const DPFont* font, const char* name) {
    if (!font || !name) return 0;
    // The lowest code wins when a name appears twice. An answer of 0 may mean code 0 or that the
    // name was not found.
    for (int c = 0; c < 256; c++)
        if (font->glyphNames[c] && strcmp(font->glyphNames[c], name) == 0) return c;
    return 0;
}

int dpRawFontEncodingIsEmpty(RawFontStruct* raw) {
    if (!raw) return 1;
    // Worked out once and kept in the program record, so a later change to its encoding would not
    // be noticed here.
    if (!raw->encodingEmptyKnown) {
        bool empty = true;
        // An encoding that is missing or has fewer than 256 entries counts as empty, and so does
        // one that holds nothing but .notdef.
        if (raw->encoding && raw->encodingCount >= 256) {
            for (int32_t i = 0; i < raw->encodingCount && empty; i++) {
                const DPObj& v = raw->encoding[i];
                if (v.type == DP_NAME && v.u.name && strcmp(v.u.name->text, ".notdef") != 0)
                    empty = false;
            }
        }
        raw->encodingEmpty = empty;
        raw->encodingEmptyKnown = 1;
    }
    return raw->encodingEmpty;
}

int dpRawFontCodeOfGlyphName(DPFont* font, RawFontStruct* raw, int code) {
    if (!font || !raw || code < 0 || code > 255) return -1;
    const char* name = font->glyphNames[code];
    // The test for an empty encoding also guarantees that the array exists, which the search below
    // relies on.
    if (!name || strcmp(name, ".notdef") == 0 || dpRawFontEncodingIsEmpty(raw)) return -1;
    auto position = [&](const char* wanted) {
        for (int32_t i = 0; i < raw->encodingCount; i++) {
            const DPObj& v = raw->encoding[i];
            if (v.type == DP_NAME && v.u.name && strcmp(v.u.name->text, wanted) == 0) return int(i);
        }
        return -1;
    };
    int at = position(name);
    if (at >= 0) return at;
    static const char* const kAlternates[][2] = {
        {"quoteright", "apostrophemod"}, {"quoteleft", "commaturnedmod"}, {"f_l", "fl"}};
    // These names also occur under a second spelling in the program. If that is missing too, the
    // answer is 0 and not -1.
    for (const auto& alt : kAlternates) {
        if (strcmp(name, alt[0]) == 0) {
            at = position(alt[1]);
            return at >= 0 ? at : 0;
        }
    }
    // Fonts with names built from codes answer 0 for a name that was not found; for the others -1
    // reports that there is no match.
    return raw->codeNameClass ? 0 : -1;
}
