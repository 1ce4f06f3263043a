// The show operators: strings become Text objects with every character
// placed, TJ fragments that nearly touch join one object, and wide spacing
// gets synthetic word breaks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dpd/content/dpgstate.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"

namespace {

// TJ numbers beyond this raise page->textOutOfRange; the pen still moves by the full amount.
constexpr float kCoordMax = 32767.0f;
// adjustText leaves longer strings as they are.
constexpr uint64_t kAdjustMax = 9356;

// Points are row vectors: x' = a*x + c*y + e and y' = b*x + d*y + f.
DPPoint apply(const DPMatrix& m, float x, float y) {
    return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

float distance(DPPoint a, DPPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The width layout gives a code: a missing width takes the default one
// unless the font says 0 is the glyph's own.
float layoutWidth(DPFont* font, int code) {
    float w = dpFontGetGlyphWidth(font, code, -1, nullptr, nullptr);
    // The space code takes the default width whatever the zero-width flag says; for other codes
    // the flag decides.
    if (w == 0 &&
        (code == DP_UNICODE_SPACE || dpFontGetZeroWidthFlag(font, code) == DP_ZERO_WIDTH_NONE))
        w = dpFontGetDefaultWidth(font);
    return w;
}

// The codes of a string; without a font, its bytes.
CharString* toCodes(KVNChain* arena, DPFont* font, const DPSTRING* string) {
    return font ? dpFontStringToCodes(arena, font, string)
                : dpCharStringFromString(arena, string, 1);
}

// The code itself is tested before its Unicode value, since a font may map its codes freely: code
// 3 counts as a space when it maps to 32.
bool readsAsSpace(DPFont* font, int code) {
    if (code == DP_UNICODE_SPACE) return true;
    int u = dpFontCodeToUnicode(font, code);
    return u == 32 || u == DP_UNICODE_SPACE;
}

// Every field equal, bit for bit: a shared record serves texts that would
// have held the same value.
bool sameColour(const DPColour& a, const DPColour& b) {
    // A field added to DPColour must be compared here too, or texts of different colours would
    // share one record. The comparison errs on the strict side: 0.0 and -0.0 differ in memcmp,
    // which costs no more than an extra record.
    return a.space == b.space && a.count == b.count &&
           memcmp(a.comps, b.comps, sizeof a.comps) == 0 && a.patternKind == b.patternKind &&
           a.resources == b.resources && a.patternName == b.patternName &&
           a.patternDict == b.patternDict && a.patternStream == b.patternStream &&
           a.defaultMark == b.defaultMark && a.base == b.base && a.tint == b.tint &&
           a.lookup == b.lookup && a.entryCount == b.entryCount && a.csName == b.csName &&
           a.csArray == b.csArray && a.colourant == b.colourant &&
           memcmp(&a.patternMatrix, &b.patternMatrix, sizeof a.patternMatrix) == 0;
}

// The record of the colour in the page's arena: the one handed out last
// while it holds the same colour, else a new one.
DPColour* sharedRecord(DPColour** last, KVNChain* arena, const DPColour& colour) {
    // Only the last record is remembered, so colours in the order A, B, A take three records. As
    // several texts may point to one record, changing it in place would recolour all of them.
    if (*last && sameColour(**last, colour)) return *last;
    auto* r = static_cast<DPColour*>(kvnChainAllocX(arena, sizeof(DPColour), __FILE__, __LINE__));
    if (r) *r = colour;
    // A failed allocation also clears the remembered record, so the next text tries again.
    return *last = r;
}

// The graphics state's colours for a new text (a side without a space takes
// the other's space); texts in a row of one colour share the records.
int shareColours(DPParseContext* ctx, DPPage* page, DPTextObj* t) {
    const DPVGState* gs = &page->gstate;
    // Copies, so that lending a space to the other side does not alter the graphics state.
    DPColour fill = gs->fillColour, stroke = gs->strokeColour;
    // Only the space and the component count are borrowed; the components stay those of the side
    // itself. If neither side has a space, both remain without one.
    if (fill.space == DP_CS_NONE) fill.space = stroke.space, fill.count = stroke.count;
    if (stroke.space == DP_CS_NONE) stroke.space = fill.space, stroke.count = fill.count;
    // The remembered records live in the page's object arena. Once another arena is in use they
    // must be forgotten, or new texts would point into the old one.
    if (ctx->textColourArena != page->objectArena) {
        ctx->textFill = ctx->textStroke = nullptr;
        ctx->textColourArena = page->objectArena;
    }
    t->fill = sharedRecord(&ctx->textFill, page->objectArena, fill);
    t->stroke = sharedRecord(&ctx->textStroke, page->objectArena, stroke);
    if (!t->fill || !t->stroke) {
        // Both sides get the shared no-colour record, so a text does not end up with a null or
        // half-set colour pair.
        t->fill = t->stroke = dpTextNoColour();
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

// The Text object of one string, or none when the string leaves none (no
// codes after adjusting). 0 or the error code.
int showString(DPParseContext* ctx, const DPSTRING* string, int adjust, DPTextObj** out) {
    *out = nullptr;
    // The object is filled in first, then its codes are laid out and adjusted, and only at the end
    // does it join the display list and move the pen. A return before that leaves the object in
    // the arena but outside the list.
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Bad context for page marking command");
    DPVGState* gs = &page->gstate;
    DPVisObj* obj = dpVisObjCreate(page->objectArena, DP_VIS_TEXT, dpParseContextCurrentLayer(ctx));
    if (!obj) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    auto* t = static_cast<DPTextObj*>(obj);
    t->font = gs->font;
    t->renderMode = gs->renderMode;
    t->editStamp = page->editStamp;
    if ((gs->renderMode & 0x0f) == 3) adjust = 0;  // invisible text keeps its codes

    if (int rc = dpGStateSnapshotExtGState(page, obj)) return rc;
    int locked = 0;
    DPObj* props = dpParseContextGetLockState(ctx, &locked, nullptr);
    obj->locked = uint8_t(locked);
    if (props && props->type != DP_NULL) obj->props = *props;

    t->clipTextCount = uint8_t(page->textClipCount & 0xff);
    if (int rc = shareColours(ctx, page, t)) return rc;
    t->lineWidth = gs->lineWidth;
    t->lineJoin = gs->lineJoin;
    t->lineCap = gs->lineCap;

    t->charSpacing = gs->charSpacing;
    // Taken before the pen moves, so its translation is the start of this string.
    t->textMatrix = gs->textRenderMatrix;
    t->rise = gs->textRise;
    t->galleyId = uint16_t(ctx->pendingGalleyId & 0xffff);
    t->decoration = ctx->pendingDecoration;
    t->vanduFontSize = ctx->pendingFontSize;
    t->textFlags |= ctx->pendingTextFlags;
    t->tabCount = float(ctx->pendingTabs);
    // Tabs and line breaks belong to one text and are cleared so that the next does not repeat
    // them. Galley, decoration, font size, attributes and paragraph stay pending for the texts
    // that follow.
    ctx->pendingTabs = 0;
    // More pending breaks than the object holds keep the object: its text
    // must survive the next save.
    t->lineBreaks = uint8_t(std::min<uint32_t>(ctx->pendingLineBreaks, 255));
    ctx->pendingLineBreaks = 0;
    t->attribs = ctx->pendingAttribs;
    t->para = ctx->pendingPara;

    CharString* codes = toCodes(page->objectArena, gs->font, string);
    if (!codes) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Word spacing applies to one-byte codes only.
    t->wordSpacing = codes->count == string->length ? gs->wordSpacing : 0;
    DPQuad quad{};
    DPPoint end{};
    // The layout must come before adjustText: a word break is a copy of the entry in front of it,
    // positions included, and must not add to the advance.
    dpTextLayoutString(page, &quad, codes, &end, t->wordSpacing);

    const DPMatrix& m = gs->textRenderMatrix;
    DPPoint p0 = apply(m, 0, 0);
    // The length in page space of one upward unit of Trm, which already contains the font size.
    // Below 1, the font's box height is tried instead and taken if it gives less than 40: a scale
    // of 0.01 with a box 1000 high gives 10, while 0.5 with a box 1200 high would give 600 and
    // stays 0.5.
    float s = distance(apply(m, 0, 1), p0);
    if (s < 1 && gs->font) {
        float h = gs->font->bbox.top - gs->font->bbox.bottom;
        float s2 = distance(apply(m, 0, h), p0);
        if (s2 < 40) s = s2;
    }
    // Must be set before adjustText, which does nothing at height 0. TJ also measures its merge
    // distance against it.
    gs->textHeight = s;
    t->textSize = s;
    t->fontSize = gs->fontSize;
    t->hScale = gs->horizScale;

    if (adjust) {
        CharString* adjusted = adjustText(ctx, codes, page->objectArena);
        if (!adjusted) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        codes = adjusted;
    }
    ctx->pendingTextFlags = 0;
    // The object is dropped here, and the pen stays where it was.
    if (codes->count == 0) return 0;
    t->chars = codes;

    // The group is opened before the text is appended, and only for the first clipping text: while
    // clipOwner is a Text object, later ones open no further group. Modes 4 to 6 open none here.
    if ((gs->renderMode & 0x0f) == 7 && !(gs->clipOwner && gs->clipOwner->kind == DP_VIS_TEXT)) {
        // The text clips what follows it up to the matching Q.
        if (!dpPageOpenGroup(page, 1, DP_GROUP_CLIP, nullptr)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        gs->clipOwner = obj;
    }
    obj->quad = quad;
    quadBounds(&obj->bbox, &quad);
    dpPageAppendVisual(page, obj);
    // Only the translation moves; scale and rotation hold for the next string.
    gs->textRenderMatrix.e = end.x;
    gs->textRenderMatrix.f = end.y;
    *out = t;
    return 0;
}

// Appends a TJ string to the object made by the same TJ.
int appendString(DPParseContext* ctx, DPTextObj* t, const DPSTRING* string) {
    DPPage* page = dpParseContextGetPage(ctx);
    DPVGState* gs = &page->gstate;
    CharString* codes = toCodes(page->objectArena, gs->font, string);
    if (!codes) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPQuad quad{};
    DPPoint end{};
    // The word spacing is the one fixed by the object's first string, so that the joined text has
    // a single value for its whole length.
    dpTextLayoutString(page, &quad, codes, &end, t->wordSpacing);
    CharString* adjusted = adjustText(ctx, codes, page->objectArena);
    if (!adjusted) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    gs->textRenderMatrix.e = end.x;
    gs->textRenderMatrix.f = end.y;
    uint64_t had = t->chars ? t->chars->count : 0;
    // The joined string is a new block in the arena, because the old one has room only for its own
    // codes; 3 codes joined with 4 give a block of 7. The gap between the parts needs no entry, as
    // each code carries its own positions.
    CharString* joined = csalloc(had + adjusted->count, page->objectArena);
    if (!joined) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (had) cscpychars(joined->chars, t->chars->chars, had);
    cscpychars(joined->chars + had, adjusted->chars, adjusted->count);
    joined->count = had + adjusted->count;
    t->chars = joined;
    // The quad must cover both parts, and the box is then derived from the united quad.
    quadUnion(&t->quad, &t->quad, &quad);
    quadBounds(&t->bbox, &t->quad);
    return 0;
}

const DPSTRING* stringOperand(const DPObj* v) {
    return v && v->type == DP_STRING ? v->u.str : nullptr;
}

}  // namespace

void dpTextStringQuad(int vertical, DPFont* font, DPQuad* quad, const DPMatrix* m, float lastWidth,
                      float verticalTotal, float advance, float top) {
    if (!quad || !m) return;
    // Without a font, 1000 glyph units make one text unit.
    float fm0 = font ? font->matrix.a : 0.001f, fm3 = font ? font->matrix.d : 0.001f;
    if (!vertical) {
        // With a scale of 0.001 and a box bottom of -200 this is -0.2, the value also used without
        // a font.
        float bottom = font ? fm3 * font->bbox.bottom : -0.2f;
        quad->p0 = apply(*m, 0, bottom);
        quad->p1 = apply(*m, 0, top);
        quad->p2 = apply(*m, advance, top);
        quad->p3 = apply(*m, advance, bottom);
        return;
    }
    // In vertical writing the run is centred on the pen's axis, and the width of the last code
    // stands for the whole column.
    float half = 0.5f * lastWidth * fm0;
    // With a scale of 0.001, top 1, dw2 of 880 and -1000 and three codes (verticalTotal -3), the
    // quad runs from y1 = 1 - 0.88 = 0.12 down to y0 = -3 + 1 - 1 = -3.
    float y1 = top - fm3 * (font ? font->dw2[0] : 0);
    float y0 = verticalTotal + top + fm3 * (font ? font->dw2[1] : 0);
    quad->p0 = apply(*m, -half, y0);
    quad->p1 = apply(*m, -half, y1);
    quad->p2 = apply(*m, half, y1);
    quad->p3 = apply(*m, half, y0);
}

int dpTextLayoutString(DPPage* page, DPQuad* quad, CharString* codes, DPPoint* end,
                       float wordSpacing) {
    DPVGState* gs = &page->gstate;
    // The layout works on a copy and leaves the pen alone; the caller stores `end` in Trm when it
    // accepts the string.
    const DPMatrix m = gs->textRenderMatrix;
    DPFont* font = gs->font;
    if (!font) {
        // Without a font nothing has a width: the text stays where it is.
        DPPoint at{m.e, m.f};
        for (uint64_t i = 0; codes && i < codes->count; i++) {
            CharStringEntry& e = codes->chars[i];
            e.x0 = e.x1 = at.x, e.y0 = e.y1 = at.y;
        }
        if (quad) quad->p0 = quad->p1 = quad->p2 = quad->p3 = at;
        if (end) *end = at;
        return 0;
    }
    float fm0 = font->matrix.a, fm3 = font->matrix.d;
    // Trm already multiplies by the font size, so spacing, which is not scaled by it, is divided
    // by it first. At size 10 a spacing of 1 becomes 0.1. Size 0 counts as 1 to keep the division
    // defined.
    float tfs = gs->fontSize != 0 ? gs->fontSize : 1;
    bool vertical = dpFontGetWMode(font) == 1;
    float vAdvance = font->dw2[1], vOrigin = font->dw2[0];
    // Running sums: W is in glyph units, S in unscaled text units, V in glyph units downwards.
    // Doubles keep rounding errors from building up along a long string.
    double W = 0, S = 0, V = 0;
    float lastW = 0, lastS = 0;
    for (uint64_t i = 0; codes && i < codes->count; i++) {
        CharStringEntry& e = codes->chars[i];
        int code = e.code;
        float w = layoutWidth(font, code);
        float s = gs->charSpacing + (code == 32 ? wordSpacing : 0);
        DPPoint a, b;
        float v = 0;
        if (!vertical) {
            // At size 10 with character spacing 1, scale 0.001 and widths 500 and 250, the second
            // code starts at 0.5 + 0.1 = 0.6 and ends at 0.85. The end point leaves out the code's
            // own spacing.
            float x = float(fm0 * W + S / tfs), y = float(fm3 * V);
            a = apply(m, x, y);
            b = apply(m, x + w * fm0, y);
            W += w;
        } else {
            // A vertical code advances by the font's common vertical step, not by its own width.
            v = vAdvance;
            float x = 0.5f * v * fm0, y = float(fm3 * V - fm0 * vOrigin);
            a = apply(m, x, y);
            b = apply(m, x + w * fm0, y + v * fm3);
            W = w / 2;
        }
        e.x0 = a.x, e.y0 = a.y, e.x1 = b.x, e.y1 = b.y;
        V += v;
        S += s;
        lastW = w;
        lastS = s;
    }
    // The end point includes the spacing after the last code, as the next string starts behind it:
    // 0.75 + 0.2 = 0.95 in the example above. The quad gets the advance without that last spacing,
    // 0.85.
    float X = float(S / tfs + (vertical ? 0 : fm0 * W)), Y = float(fm3 * V);
    if (end) *end = apply(m, X, Y);
    // A scale near 1 means that glyph units are already text units, so the font's box gives the
    // top; 1000 units would be far too high there. At 0.001 the top is 1.
    float top = fm3 < 0.9f ? 1000 * fm3 : fm3 * font->bbox.top;
    if (quad) dpTextStringQuad(vertical, font, quad, &m, lastW, Y, X - lastS / tfs, top);
    return 0;
}

CharString* adjustText(DPParseContext* ctx, CharString* codes, KVNChain* arena) {
    DPPage* page = dpParseContextGetPage(ctx);
    // A break goes between two codes, so a shorter string has no place for one.
    if (!codes || codes->count < 2 || !page) return codes;
    DPVGState* gs = &page->gstate;
    DPFont* font = gs->font;
    if (!font || gs->textHeight == 0 || font->substituted) return codes;
    if (codes->count > kAdjustMax) return codes;

    // The width assumed, in thousandths, when the font offers no usable width for a space.
    int spaceWidth = 270;
    int space = dpFontSpaceCode(font);
    if (space >= 0) {
        int dflt = 0;
        float w = dpFontGetGlyphWidth(font, space, 32, &dflt, nullptr);
        if (w == 0 && dpFontGetZeroWidthFlag(font, space) == DP_ZERO_WIDTH_NONE)
            w = dpFontGetDefaultWidth(font);
        spaceWidth = int(w);
        // The fallback also replaces a width that came with `dflt` set, or one that belongs to the
        // placeholder space code.
        if (spaceWidth == 0 || dflt || space == DP_UNICODE_SPACE) spaceWidth = 270;
    }
    // Near-zero values are raised in the graphics state itself, so later strings see them too. The
    // font size is the divisor in glyphUnits.
    if (std::fabs(gs->textHeight) < 0.0005f) gs->textHeight = 0.1f;
    if (std::fabs(gs->fontSize) < 0.0005f) gs->fontSize = 0.1f;
    // In glyph units; spacings far beyond any glyph width (or not numbers)
    // are held in a range where the integer compare below stays defined.
    auto glyphUnits = [gs](float spacing) {
        // At size 10 a spacing of 3 gives 300, which exceeds a space of 270. Two values at the
        // clamp limit add up to 2e8, which still fits an int.
        double u = 1000.0 * double(spacing) / double(gs->fontSize);
        return std::isfinite(u) ? int(std::clamp(u, -1e8, 1e8)) : 0;
    };
    int tc = glyphUnits(gs->charSpacing);
    int tw = glyphUnits(gs->wordSpacing);
    if (spaceWidth >= tc && spaceWidth >= tc + tw) return codes;  // nothing can qualify

    std::vector<CharStringEntry> out;
    // At most one break follows each code, so twice the count is enough.
    out.reserve(codes->count * 2);
    bool added = false;
    for (uint64_t i = 0; i < codes->count; i++) {
        const CharStringEntry& e = codes->chars[i];
        out.push_back(e);
        if (i + 1 == codes->count) break;
        // Code 32 also carries word spacing, but it can get a break only in a font where it does
        // not read as a space.
        int limit = e.code == 32 ? tc + tw : tc;
        if (spaceWidth < limit && !readsAsSpace(font, e.code) &&
            !readsAsSpace(font, codes->chars[i + 1].code)) {
            // The copy gives the break the positions of the code before it, and the skip mark
            // makes dpTextComputeCharPositions pass over it.
            CharStringEntry gap = e;
            gap.code = DP_TEXT_WORD_BREAK;
            dpTextCharMarkSkipped(&gap);
            out.push_back(gap);
            added = true;
            // Too many breaks give up the whole adjustment: the original string goes back, not a
            // partly adjusted one.
            if (out.size() > kAdjustMax) return codes;
        }
    }
    if (!added) return codes;
    CharString* result = csalloc(out.size(), arena);
    // Null means that memory ran out, and callers treat it as an error; "nothing to add" returns
    // the string that came in.
    if (!result) return nullptr;
    cscpychars(result->chars, out.data(), out.size());
    result->count = out.size();
    return result;
}

int dpTextShowString(DPParseContext* ctx, const DPSTRING* string, int adjust) {
    DPTextObj* t = nullptr;
    return showString(ctx, string, adjust, &t);
}

int dpfShowText(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) {
        kvnErrorTolerate("Tj without an operand shows nothing");
        return 0;
    }
    const DPSTRING* s = stringOperand(v);
    if (!s) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Tj requires a string");
    // An empty string is accepted and neither makes an object nor moves the pen.
    if (s->length == 0) return 0;
    DPTextObj* t = nullptr;
    return showString(ctx, s, 1, &t);
}

int dpfNextLineShowText(DPParseContext* ctx) {
    // The line move comes first and remains even if the operand then proves missing or of the
    // wrong type.
    if (int rc = dpfNextLine(ctx)) return rc;
    return dpfShowText(ctx);
}

int dpfNextLineShowTextSpaced(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    const DPSTRING* s = stringOperand(v);
    if (!s) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "String required for \"");
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Bad context for page marking command");
    if (int rc = dpfNextLine(ctx)) return rc;
    float ac = 0, aw = 0;
    // The string lay on top, then the character spacing, then the word spacing: "2 1 (x)" sets aw
    // = 2 and ac = 1. Both stay in force for later strings, and an empty string still sets them
    // and moves the line.
    if (int rc = getRealArg(&ac, dpParseContextPop(ctx))) return rc;
    page->gstate.charSpacing = ac;
    if (int rc = getRealArg(&aw, dpParseContextPop(ctx))) return rc;
    page->gstate.wordSpacing = aw;
    if (s->length == 0) return 0;
    DPTextObj* t = nullptr;
    return showString(ctx, s, 0, &t);
}

int dpfShowTextArray(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) {
        kvnErrorTolerate("TJ without an operand shows nothing");
        return 0;
    }
    if (v->type != DP_ARRAY || !v->u.array)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "TJ requires an array");
    DPArray* array = v->u.array;
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Bad context for page marking command");
    DPVGState* gs = &page->gstate;
    // With a and b both zero the baseline has no direction or length, so the array is passed over.
    if ((gs->textMatrix.a == 0 && gs->textMatrix.b == 0) || array->count == 0) return 0;
    bool vertical = gs->font && dpFontGetWMode(gs->font) == 1;

    // `any` tells that this TJ has made an object, `last` that the latest string went into one,
    // and `merge` that the numbers since then allow the next string to join it.
    bool any = false, last = false, merge = false;
    DPTextObj* lastObj = nullptr;
    for (int32_t i = 0; i < array->count; i++) {
        const DPObj& e = array->vector[i];
        if (e.type == DP_INT || e.type == DP_REAL) {
            float n = e.type == DP_INT ? float(e.u.i) : e.u.r;
            if (n < -kCoordMax || n > kCoordMax) page->textOutOfRange = 1;
            if (i > 0 && any) {
                // After a single character, a move backwards keeps the next string apart.
                // Otherwise only a number between -38 and 195 turns merging on; one outside leaves
                // the flag as it was, and the distance test below still applies.
                if (lastObj && lastObj->chars && lastObj->chars->count == 1 && n > 0)
                    merge = false;
                else if (n > -38 && n < 195)
                    merge = true;
            }
            DPMatrix& m = gs->textRenderMatrix;
            // The pen before the move is needed to measure the gap after it.
            DPPoint before{m.e, m.f};
            // Numbers are thousandths of a text unit and are subtracted: 200 moves back by 0.2,
            // which is 2 units at size 10, and -200 moves forward by as much.
            float dx = vertical ? 0 : -n / 1000.0f, dy = vertical ? -n / 1000.0f : 0;
            m.e += m.a * dx + m.c * dy;
            m.f += m.b * dx + m.d * dy;
            if (merge && lastObj) {
                float gap = distance(apply(m, gs->charSpacing, 0), before);
                CharString* cs = lastObj->chars;
                if (cs && cs->count > 0 && cs->chars[cs->count - 1].code == 32 && gs->font &&
                    dpFontSpaceCode(gs->font) == 32) {
                    // In thousandths, like n. With a space 180 wide, no spacing and n = 190, 180
                    // <= 190.2 holds and the space goes. Only the count shrinks; the quad stays.
                    float sw = float(int(dpFontCharWidth(gs->font, 32, nullptr))) +
                               (gs->charSpacing + gs->wordSpacing) * 1000;
                    // A trailing space that the adjustment takes back is dropped.
                    if (sw > 0 && sw <= n + 0.2f) cs->count--;
                }
                // At text height 10 the strings join up to a gap of 2.5; n = -30 with no character
                // spacing gives 0.3 at scale 10.
                merge = gap <= 0.25f * gs->textHeight;
            }
            continue;
        }
        const DPSTRING* s = stringOperand(&e);
        // Elements passed over here leave the merge state untouched.
        if (!s || s->length == 0) continue;
        if (merge && last && lastObj) {
            if (int rc = appendString(ctx, lastObj, s)) return rc;
            // Each join needs a number of its own: two strings with nothing between them become
            // separate objects.
            merge = false;
            last = true;
            continue;
        }
        DPTextObj* made = nullptr;
        if (int rc = showString(ctx, s, 1, &made)) return rc;
        // A string that leaves no object also bars the next one from joining the older object.
        last = made != nullptr;
        if (made) {
            any = true;
            lastObj = made;
        }
    }
    return 0;
}

void dpTextComputeCharPositions(DPVisObj* text, DPMatrix* m0) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !m0) return;
    DPFont* font = t->font;
    CharString* cs = t->chars;
    // The rise shifts this copy only. The end point is taken from the unshifted *m0, so the rise
    // does not carry over to the text that follows.
    DPMatrix m = *m0;
    if (std::fabs(t->rise) >= 0.0005f) {
        DPPoint shift{0, t->rise * t->textSize};
        double angle = dpMatrixGetAngle(m0);  // radians
        float c = float(std::cos(angle)), s = float(std::sin(angle));
        // The shift runs at right angles to the baseline: at 90 degrees, c = 0 and s = 1, and it
        // goes entirely into -x.
        m.e += shift.x * c - shift.y * s;
        m.f += shift.x * s + shift.y * c;
    }
    float fm0 = font ? font->matrix.a : 0.001f, fm3 = font ? font->matrix.d : 0.001f;
    float size = t->fontSize != 0 ? t->fontSize : 1;
    bool vertical = font && dpFontGetWMode(font) == 1;
    float vAdvance = font ? font->dw2[1] : 0;
    double W = 0, S = 0, V = vertical ? vAdvance : 0;
    float lastW = 0;
    for (uint64_t i = 0; cs && i < cs->count; i++) {
        CharStringEntry& e = cs->chars[i];
        // Skipped entries, such as synthetic word breaks, keep their old positions and add neither
        // width nor spacing.
        if (dpTextCharIsSkipped(&e)) continue;
        float w = font ? dpFontGetGlyphWidth(font, e.code, -1, nullptr, nullptr) : 0;
        // The same rule as in layoutWidth: zero stands only when the font marks it as the glyph's
        // own and the code is not the space code.
        if (w == 0 && font &&
            !(dpFontGetZeroWidthFlag(font, e.code) != DP_ZERO_WIDTH_NONE &&
              e.code != DP_UNICODE_SPACE))
            w = dpFontGetDefaultWidth(font);
        if (w == 0 && dpFontIsUnicode(font)) w = 1000;
        // Here the space code takes word spacing as well as code 32. The value was already set to
        // 0 when the string had multi-byte codes.
        float s =
            t->charSpacing + (e.code == 32 || e.code == DP_UNICODE_SPACE ? t->wordSpacing : 0);
        DPPoint a, b;
        if (!vertical) {
            float x = float(fm0 * W + S / size), y = float(fm3 * V);
            a = apply(m, x, y);
            b = apply(m, x + w * fm0, y);
            W += w;
        } else {
            float x = 0.5f * vAdvance * fm0, y = float(V * fm3);
            a = apply(m, x, y);
            b = apply(m, x + w * fm0, y + vAdvance * fm3);
            V += vAdvance;
        }
        e.x0 = a.x, e.y0 = a.y, e.x1 = b.x, e.y1 = b.y;
        S += s;
        lastW = w;
    }
    DPPoint end = vertical ? apply(*m0, 0, float((cs ? cs->count : 0) * vAdvance * fm3))
                           : apply(*m0, float(fm0 * W + S / size), float(fm3 * V));
    float top = 1000 * fm3;
    if (font && (font->kind & DP_FONT_TYPE3)) {
        // A Type 3 font brings its own glyph scale, so the height of its box replaces the usual
        // 1000 units; a box no higher than 1 counts as one unit.
        float h = font->bbox.top - font->bbox.bottom;
        top = h > 1 ? h * fm3 : fm3;
    }
    DPQuad quad;
    dpTextStringQuad(vertical, font, &quad, &m, lastW, float(fm3 * V), float(fm0 * W + S / size),
                     top);
    t->quad = quad;
    quadBounds(&t->bbox, &quad);
    // Only the translation changes, so a caller can pass the same matrix on to the next text of
    // the line.
    m0->e = end.x;
    m0->f = end.y;
}

DPVisObj* dpTextCreateGlyphObject(KVNChain* arena, DPFont* font, int flip, const DPRect* rect,
                                  CharString* string, float size) {
    if (!font || !rect || !string) return nullptr;
    DPVisObj* obj = dpVisObjCreate(arena, DP_VIS_TEXT, nullptr);
    if (!obj) return nullptr;
    auto* t = static_cast<DPTextObj*>(obj);
    // Value initialisation leaves the components at zero, which is black in RGB.
    DPColour black{};
    black.space = DP_CS_DEVICE_RGB;
    black.count = 3;
    if (dpTextSetFill(t, &black)) return nullptr;
    t->textSize = t->fontSize = size;
    // The translation is zero, so the glyph sits at the origin until the caller places it. A flip
    // negates d alone, turning y over and leaving x as it is.
    t->textMatrix = DPMatrix{size, 0, 0, flip ? -size : size, 0, 0};
    obj->bbox = *rect;
    t->font = font;
    // The object keeps the caller's pointers to font and string, so both must live as long as it
    // does.
    t->chars = string;
    return obj;
}

int dpTextGetMarkBit(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    // The mark bit shares the byte with the render mode, which is why showString masks the mode
    // with 0x0f.
    return t ? (t->renderMode & 0x10) : 0;
}
