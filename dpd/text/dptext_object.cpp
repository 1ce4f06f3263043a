// The fields of a text object as the text engine reads them: marks, control
// characters, Unicode forms, render mode and colours, links.
#include "dpd/text/dptext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/annot/dpannot.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptlfield.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// The edit-control font marks its objects as control characters.
bool isControlFont(const DPTextObj* t) { return t->font && dpFontIsUnicode(t->font); }

// Unicode text whose codes need no mapping.
bool codesAreUnicode(const DPTextObj* t) {
    // A control font wins over the Unicode flag, so its codes never count as Unicode here. Callers
    // that want those codes untouched must ask isControlFont as well, as dpTextCharStringToUnicode
    // does.
    return (t->textFlags & DP_TEXT_IS_UNICODE) && !isControlFont(t);
}

// Paint markers in a colour's swatch field: the colour paints the text, or
// paints nothing (no swatch).
constexpr int32_t kPaintsText = -3;
constexpr int32_t kPaintsNothing = -1;

// A font with no road to Unicode: not Unicode-coded, no ToUnicode or UCS2
// map, and no glyph name for any code. Its codes stand only for themselves;
// text extraction still reads them so, but as one character's Unicode value
// they are no answer.
bool fontMapsNothing(const DPFont* font) {
    if (dpFontHasUnicodeMapping(font)) return false;
    // One named glyph, for whichever code, is enough to count as a road to Unicode; the code being
    // asked about may still have no name.
    for (const char* name : font->glyphNames)
        if (name) return false;
    return true;
}

// The mode is the low four bits. Bit 0x10 is stored beside it and has to be masked off before
// comparing: a stored 0x13 is mode 3.
int modeOf(const DPTextObj* t) { return t->renderMode & 0x0f; }

// Below 8 the even modes fill, since 0, 2, 4 and 6 have bit 1 clear; 8 and above do not, because
// of bit 8. Wireframe mode overrides this and makes every mode count as filling.
bool modeFills(int mode) { return (mode & 0x09) == 0 || dpGetWireframeMode(); }
bool modeStrokes(int mode) { return mode == 1 || mode == 2 || mode == 6; }

}  // namespace

int32_t dpTextGetNumChars(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && t->chars ? int32_t(t->chars->count) : 0;
}

// Hands out the object's own string, so a change made through it changes the text. Use
// dpTextDupCharString for a copy that can be altered and freed.
CharString* dpTextGetCharString(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->chars : nullptr;
}

// Null and non-text objects read as no flags, which is why the flag tests built on this need no
// check of their own.
int dpTextGetFlags(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->textFlags : 0;
}

int dpTextIsHidden(DPVisObj* text) { return dpTextGetFlags(text) & DP_TEXT_HIDDEN ? 1 : 0; }

int dpTextHasLayoutMark(DPVisObj* text) {
    return dpTextGetFlags(text) & DP_TEXT_LAYOUT_MARK ? 1 : 0;
}

void dpTextSetLayoutMark(DPVisObj* text, int on) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return;
    if (on)
        t->textFlags |= DP_TEXT_LAYOUT_MARK;
    else
        t->textFlags &= uint16_t(~DP_TEXT_LAYOUT_MARK);
}

int dpTextGetFakeBold(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->fakeBold : 0;
}

void dpTextSetFakeBold(DPVisObj* text, int value) {
    if (DPTextObj* t = dpVisObjAsText(text)) t->fakeBold = uint8_t(value);
}

int dpTextGetLineBreakCount(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->lineBreaks : 0;
}

int dpTextSetHidden(DPPage* page, DPVisObj* text, int on) {
    DPTextObj* t = dpVisObjAsText(text);
    // Any nonzero `on` means hidden. Asking for the state the text already has returns 0 and
    // leaves the page unmarked, so 1 means that something really changed.
    if (!t || (on != 0) == ((t->textFlags & DP_TEXT_HIDDEN) != 0)) return 0;
    if (on) {
        t->textFlags |= DP_TEXT_HIDDEN;
    } else {
        t->textFlags &= uint16_t(~DP_TEXT_HIDDEN);
        // Mode 3 paints nothing, so clearing the flag alone would leave the text unseen. The mask
        // puts the mode back to 0, plain fill, and keeps the side bit: 0x13 becomes 0x10.
        if (modeOf(t) == 3) t->renderMode &= 0x10;
    }
    if (page) dpPageSetModified(page);
    return 1;
}

int dpTextHasGalleyID(DPDOC* doc, DPVisObj* text) {
    return dpTextGetGalleyID(doc, text) != 0 ? 1 : 0;
}

// The stored id counts only while the document's structure is valid. Otherwise the answer is 0,
// the same as for text in no galley, and dpTextHasGalleyID follows suit.
int32_t dpTextGetGalleyID(DPDOC* doc, DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && doc && doc->validStructure ? t->galleyId : 0;
}

DPDict* dpTextGetPara(DPDOC* doc, DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && doc && doc->validStructure ? t->para : nullptr;
}

// Looks at the object alone, without the document, so it can answer 1 where dpTextGetPara returns
// null because the structure is not valid.
int dpTextHasPara(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && t->para ? 1 : 0;
}

int dpTextHasField(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && t->attribs && dpDictRawValue(t->attribs, "FID") ? 1 : 0;
}

int dpTextHasTabMark(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    // The tab flag needs a positive count beside it, while the trailers flag is enough by itself.
    return ((t->textFlags & DP_TEXT_TAB) && t->tabCount > 0) ||
                   (t->textFlags & DP_TEXT_TAB_TRAILERS)
               ? 1
               : 0;
}

int dpTextIsControl(DPVisObj* text, int code) {
    DPTextObj* t = dpVisObjAsText(text);
    // The object must hold exactly one entry. A control-font object with codes 13 and 10 together
    // matches neither code, and ordinary text whose first code happens to be 10 is refused by the
    // font test.
    return t && isControlFont(t) && t->chars && t->chars->count == 1 &&
                   t->chars->chars[0].code == code
               ? 1
               : 0;
}

int dpTextIsTabOrLeader(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    return dpTextIsControl(text, 9) || (t->attribs && dpDictRawValue(t->attribs, "TabLeader")) ? 1
                                                                                               : 0;
}

int dpTextIsTab(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    // Covers both ways a tab is recorded: as an object of its own, or as a mark with a count on
    // the text. Unlike in dpTextHasTabMark, the trailers flag alone does not make a tab.
    return dpTextIsTabOrLeader(text) || ((t->textFlags & DP_TEXT_TAB) && t->tabCount > 0) ? 1 : 0;
}

int dpTextIsParaBreak(DPVisObj* text) { return dpTextIsControl(text, 10); }

int dpTextIsBreak(DPVisObj* text) {
    return dpTextIsControl(text, 10) || dpTextIsControl(text, 13) ? 1 : 0;
}

int dpTextIsMissingChar(DPVisObj* text) {
    // Compares the raw first code, before any mapping to Unicode, because the conversion may turn
    // the marker into something else.
    return dpTextGetCharCode(text) == DP_TEXT_SYNTHETIC_SPACE ? 1 : 0;
}

int dpTextIsSoftHyphen(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && dpVisObjGetIntPropDef(text, "SoftHyphen", 0) != 0 ? 1 : 0;
}

int dpTextIsBullet(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && (t->textFlags & DP_TEXT_LIST_BULLET) ? 1 : 0;
}

int dpTextIsUnicode(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && codesAreUnicode(t) ? 1 : 0;
}

int dpTextFontHasUnicode(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && t->font && dpFontHasUnicodeMapping(t->font) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Geometry and characters

DPFont* dpTextGetFont(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->font : nullptr;
}

float dpTextGetFontSize(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->textSize : 0;
}

float dpTextGetRise(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->rise : 0;
}

DPMatrix* dpTextGetMatrix(DPVisObj* text) {
    static DPMatrix none;
    DPTextObj* t = dpVisObjAsText(text);
    if (t) return &t->textMatrix;
    // The fallback is shared by every call that finds no text. Resetting it each time keeps what
    // one caller wrote there from reaching the next.
    none = DPMatrix{};
    return &none;
}

int dpTextGetCharCode(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    // A result of 0 is ambiguous: it stands for no text, an empty string or a first code that is
    // itself 0.
    return t && t->chars && t->chars->count ? t->chars->chars[0].code : 0;
}

int dpTextIsRotated(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    // fmod keeps the sign, so an upright text may come out just beside 0 or just beside 360 either
    // way. Both ends are tested: 359.9999 degrees is within 5e-4 of a full turn and counts as
    // unrotated.
    double deg = std::fmod(radToDeg(dpMatrixGetAngle(&t->textMatrix)), 360.0);
    return std::fabs(deg) >= 5e-4 && std::fabs(std::fabs(deg) - 360) >= 5e-4 ? 1 : 0;
}

float dpTextGetHorizScale(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    float sx = 0, sy = 0;
    dpMatrixGetScale(&t->textMatrix, &sx, &sy);
    // Width scale against height scale in percent: 6 across and 12 up gives 50. With no height
    // there is nothing to compare with, and 100 stands for unscaled.
    return sy == 0 ? 100 : 100 * sx / sy;
}

void dpTextSetHorizScale(DPVisObj* text, float percent) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return;
    // The old scale is divided out before the new one goes in, so repeated calls do not pile up.
    // Going from 50 to 80 percent stretches x by 1 / 0.5 = 2 and then scales it by 0.8.
    float ratio = dpTextGetHorizScale(text) / 100;
    if (ratio == 0) return;  // nothing left to divide out
    DPMatrix undo{1 / ratio, 0, 0, 1, 0, 0};
    DPMatrix apply{percent / 100, 0, 0, 1, 0, 0};
    dpMatrixConcat(&t->textMatrix, &undo, &t->textMatrix);
    dpMatrixConcat(&t->textMatrix, &apply, &t->textMatrix);
    t->hScale = percent;
}

CharString* dpTextDupCharString(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && t->chars ? csdup(t->chars, nullptr) : nullptr;
}

CharString* dpCharStringDropSkipped(const CharString* chars) {
    if (!chars) return nullptr;
    // Room for the whole source, since the number kept is not known yet, so the loop cannot run
    // past the end. If every entry is skipped the result is an empty string, not null.
    CharString* out = csalloc(chars->count, nullptr);
    if (!out) return nullptr;
    for (uint64_t i = 0; i < chars->count; i++)
        if (!dpTextCharIsSkipped(&chars->chars[i])) out->chars[out->count++] = chars->chars[i];
    return out;
}

CharString* dpTextCharStringToUnicode(DPVisObj* text, const CharString* chars) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !chars) return nullptr;
    // These texts are copied code for code, so control codes such as 9 and 10 survive. Only codes
    // mapped through a font reach the loop below, which turns results under 32 into spaces. Either
    // way the caller frees the result.
    if (codesAreUnicode(t) || isControlFont(t) || !t->font) return csdup(chars, nullptr);
    CharString* out = dpFontCodesToUnicode(t->font, chars);
    for (uint64_t i = 0; out && i < out->count; i++)
        if (out->chars[i].code < 32) out->chars[i].code = 32;
    return out;
}

CharString* dpTextGetUnicodeCharString(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? dpTextCharStringToUnicode(text, t->chars) : nullptr;
}

ichar* dpTextGetUnicharStr(DPVisObj* text) {
    CharString* u = dpTextGetUnicodeCharString(text);
    if (!u) return nullptr;
    // One more element than there are characters, for the closing zero. The converted string is
    // freed below whether or not this allocation succeeds.
    auto* out =
        static_cast<ichar*>(kvnMalloc((u->count + 1) * sizeof(ichar), "dpTextGetUnicharStr"));
    if (out) {
        for (uint64_t i = 0; i < u->count; i++) out[i] = u->chars[i].code;
        out[u->count] = 0;
    }
    free(u);
    return out;
}

void dpTextAddUsedChar(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (t && t->font) dpFontAddSpecialChar(t->font, uint16_t(dpTextGetUnichar(text)));
}

int dpTextGetUnichar(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !t->chars || t->chars->count == 0) return 0;
    int code = t->chars->chars[0].code;
    if (codesAreUnicode(t) || !t->font) return code;
    if (fontMapsNothing(t->font)) return 0;
    // The first char as a string of its own, on the stack: asked for every
    // char of every line, where the copy cost a third of the answer.
    alignas(CharString) unsigned char room[sizeof(CharString) + sizeof(CharStringEntry)];
    auto* one = reinterpret_cast<CharString*>(room);
    // The room is uninitialised, so count and capacity must be set before the conversion reads it.
    // Only the converted string is freed afterwards; this one lives on the stack.
    one->count = one->capacity = 1;
    one->chars[0] = t->chars->chars[0];
    CharString* u = dpTextCharStringToUnicode(text, one);
    int value = u && u->count ? u->chars[0].code : 0;
    free(u);
    return value;
}

int dpTextHasNoInk(DPVisObj* text) {
    int32_t n = dpTextGetNumChars(text);
    // One scratch chain serves all the characters asked about and is destroyed once, after the
    // loop, however early that ends.
    KVNChain* scratch = kvnChainCreate(4096);
    if (!scratch) return 1;
    int noInk = 1;
    for (int32_t i = 0; i < n && noInk; i++)
        if (dpTextHasPath(text, i, scratch, nullptr) == 0) noInk = 0;
    kvnChainDestroy(scratch, __FILE__, __LINE__);
    return noInk;
}

// The limit is inclusive and does not carry over a chain: 0 and 0.08 are near, 0.08 and 0.16 are
// near, but 0 and 0.16 are not. Do not group values by comparing neighbours.
int dpNearlyEqual(float a, float b) { return std::fabs(a - b) <= 0.1f ? 1 : 0; }

// ---------------------------------------------------------------------------
// Render mode and colour

int dpTextGetRenderMode(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? modeOf(t) : 0;
}

void dpTextSetRenderMode(DPVisObj* text, int mode) {
    // Only the low four bits are replaced: setting mode 2 on a stored 0x13 gives 0x12.
    if (DPTextObj* t = dpVisObjAsText(text))
        t->renderMode = uint8_t((t->renderMode & 0x10) | (mode & 0x0f));
}

int dpTextIsFilled(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && modeFills(modeOf(t)) ? 1 : 0;
}

int dpTextIsStroked(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && modeStrokes(modeOf(t)) ? 1 : 0;
}

float dpTextGetStrokeWidth(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    // The stored line width may be nonzero in a mode that does not stroke; it is reported as 0
    // there.
    return t && modeStrokes(modeOf(t)) ? t->lineWidth : 0;
}

DPColour* dpTextGetColour(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return nullptr;
    int mode = modeOf(t);
    // One colour has to stand for the text, so modes 2 and 6, which paint both, answer with the
    // fill. The pointer is to the object's own colour, not to a copy.
    return (mode & 0x08) || mode == 1 || mode == 5 ? t->stroke : t->fill;
}

int dpTextHasPatternColour(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    auto pattern = [](const DPColour& c) {
        return c.space == DP_CS_PATTERN || c.space == DP_CS_SHADE;
    };
    // Only a colour that the mode paints counts: a pattern in the stroke of a fill-only text gives
    // 0.
    return (dpTextIsFilled(text) && pattern(*t->fill)) ||
                   (dpTextIsStroked(text) && pattern(*t->stroke))
               ? 1
               : 0;
}

int dpTextSetColours(DPVisObj* text, const DPColour* fill, const DPColour* stroke) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    // The fill goes first and a failure there leaves the stroke alone. If the stroke fails, the
    // new fill stays, so an error does not mean that nothing changed.
    if (int rc = dpTextSetFill(t, fill)) return rc;
    return dpTextSetStroke(t, stroke);
}

void dpTextGetColours(DPVisObj* text, DPColour* fill, DPColour* stroke, int force) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return;
    // Wireframe drawing gets default colours in place of the text's own. Callers that need the
    // real ones pass `force`, as dpTextGetColourSwatches does.
    if (dpGetWireframeMode() && !force) {
        if (fill) *fill = DPColour{};
        if (stroke) *stroke = DPColour{};
        return;
    }
    if (fill) {
        *fill = *t->fill;
        // The mark goes on the caller's copy and tells whether this colour paints in the present
        // mode; the object's own colour keeps its mark.
        dpSetPaintedMark(fill, dpTextIsFilled, text);
    }
    if (stroke) {
        *stroke = *t->stroke;
        dpSetPaintedMark(stroke, dpTextIsStroked, text);
    }
}

int32_t dpSetPaintedMark(DPColour* colour, DPTextPaintTest paints, DPVisObj* text) {
    // A missing test counts as painting nothing. The colour may be null too, in which case the
    // mark is only returned.
    int32_t mark = paints && paints(text) ? kPaintsText : kPaintsNothing;
    if (colour) colour->defaultMark = mark;
    return mark;
}

void dpTextGetColourSwatches(DPDOC* doc, DPVisObj* text, int32_t* fill, int32_t* stroke) {
    DPColour f{}, s{};
    if (dpVisObjAsText(text)) dpTextGetColours(text, &f, &s, 1);
    if (fill) *fill = dpDocGetSwatchIndex(doc, &f);
    if (stroke) *stroke = dpDocGetSwatchIndex(doc, &s);
}

void dpGroupSetTextRenderMode(DPVisObj* obj, int mode) {
    DPVisObj* o = obj;
    // Steps down at most two levels, from a group to its first child and from a text group to its
    // first object, then walks the siblings. Objects that are not text are passed over.
    if (dpVisObjIsGroup(o)) o = dpGroupGetFirstChild(o);
    if (o && dpGroupIsText(o)) o = dpGroupGetFirstChild(o);
    for (; o; o = o->next) {
        DPTextObj* t = dpVisObjAsText(o);
        if (!t) continue;
        dpTextSetRenderMode(o, mode);
        if (!dpTextRenderModeLocked(o)) {
            // Starts from a copy of the present fill so that the fields not set here carry over.
            // One grey component of 0 is black. A text whose mode is locked gets the mode but
            // keeps its colour.
            DPColour black = *t->fill;
            black.space = DP_CS_DEVICE_GRAY;
            black.count = 1;
            black.comps[0] = 0;
            if (dpTextSetFill(t, &black)) kvnErrorTolerate("a text keeps its fill without memory");
        }
    }
}

int dpTextGetFieldColour(DPVisObj* text, DPColour* colour) {
    if (colour) *colour = DPColour{};
    DPDict* field = dpTextGetField(text);
    return field ? dpFieldGetColour(field, colour) : 0;
}

// ---------------------------------------------------------------------------
// Links

int dpTextGetHref(DPPage* page, char* buffer, int32_t size, DPVisObj* text) {
    // Emptied before any test, so that a caller who ignores the result still finds a terminated
    // string.
    if (buffer && size > 0) buffer[0] = 0;
    if (!page || !dpVisObjAsText(text) || !buffer || size <= 0) return 0;
    DPDict* link = dpPageGetBestLinkAnnot(page, &text->bbox);
    if (!link || !link->id) return 0;
    // The object number is written in hexadecimal, so object 31 gives "xref:1f"; dpPageHrefToLink
    // reads this form back. A link without an id was turned away above because it has no number to
    // write.
    snprintf(buffer, size_t(size), "%s:%x", "xref", unsigned(dpObjIdNumber(link->id)));
    return 1;
}

// A page's link rectangles read once, so that many texts can be looked up without reading the
// annotations again. It owns the rectangle array but only borrows the page, which must outlive it.
struct DPTextLinks {
    DPPage* page;
    DPLinkRect* links;
    int32_t count;
    int hasAnnots;
};

DPTextLinks* dpTextLinksRead(DPPage* page) {
    auto* l = static_cast<DPTextLinks*>(kvnMalloc(sizeof(DPTextLinks), "dpTextLinksRead"));
    if (!l) return nullptr;
    *l = DPTextLinks{page, nullptr, 0, 0};
    l->links = dpPageGetLinkRects(page, &l->count, &l->hasAnnots);
    // A negative count is the sign of a failed read. A count of 0 is a good answer and gives a
    // record that finds no links.
    if (l->count < 0) {
        free(l);
        return nullptr;
    }
    return l;
}

DPPage* dpTextLinksPage(const DPTextLinks* links) { return links ? links->page : nullptr; }

uint32_t dpTextLinksHref(const DPTextLinks* links, DPVisObj* text) {
    if (!links || !links->page || !dpVisObjAsText(text) || !links->hasAnnots) return 0;
    DPDict* link = dpLinkRectsBest(links->links, links->count, &text->bbox);
    // The page-wide look-up passes over bad entries and leaves the slot clear.
    kvnErrorTolerate("entries without a link action or a rectangle are passed over");
    // The same object number that dpTextGetHref writes out, with 0 for no link.
    return link && link->id ? dpObjIdNumber(link->id) : 0;
}

void dpTextLinksFree(DPTextLinks* links) {
    if (!links) return;
    free(links->links);
    free(links);
}

DPDict* dpPageHrefToLink(DPPage* page, const char* text) {
    if (!page || !page->doc || !text) return nullptr;
    if (strncmp(text, "xref", 4) != 0) {
        kvnDebug(__FILE__, __LINE__, "Unrecognised HREF format: %s", text);
        return nullptr;
    }
    const char* colon = strchr(text, ':');
    unsigned id = 0;
    char rest = 0;
    // The extra %c catches anything after the number: ":1f" converts one item and passes, ":1fz"
    // converts two and is refused. Zero is refused because it stands for no link elsewhere.
    if (!colon || sscanf(colon, ":%x%c", &id, &rest) != 1 || id == 0) {
        kvnDebug(__FILE__, __LINE__, "Expected hex string for %s HREF: %s", "xref", text);
        return nullptr;
    }
    DPObj* value = dpDocGetObj(page->doc, dpObjIdMake(id, 0));
    if (!value || value->type != DP_DICT) {
        // The failed look-up may have left an error pending; it is tolerated here, as a dangling
        // reference is an ordinary answer of null.
        if (kvnErrorCode()) kvnErrorTolerate("an HREF naming no dictionary links nowhere");
        kvnDebug(__FILE__, __LINE__, "Expected dictionary");
        return nullptr;
    }
    return value->u.dict;
}
