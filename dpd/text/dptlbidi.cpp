// Right-to-left text on text lines: direction queries, display order to
// reading order, and the layout steps of editing.
#include "dpd/text/dptlbidi.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpbidi.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpshaping.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlbidipriv.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "global/text/utils_path.h"

namespace {

// Failures the tests inject: the n-th bidi object opened from now fails.
int gFailAfter = 0;
// While set, an edited paragraph is marked by whoever holds the marks.
int gHoldMarks = 0;

DPTextObj* textOf(DPVisObj* c) { return dpVisObjAsText(c); }

bool isSpaceChar(DPVisObj* c) {
    int u = dpTextGetUnichar(c);
    return u == DP_TEXT_SYNTHETIC_SPACE || icisspace(ichar(u));
}

bool isControlChar(DPVisObj* c) {
    DPTextObj* t = textOf(c);
    return t && t->font && dpFontIsUnicode(t->font) && t->chars && t->chars->count == 1 &&
           t->chars->chars[0].code < 32;
}

// The lines of the paragraph from `line` up to the first line of the next.
std::vector<DPTLine*> paraLines(DPTLine* line) {
    std::vector<DPTLine*> lines;
    DPTLine* stop = dpTLGetNextPara(line);
    for (DPTLine* l = line; l && l != stop; l = l->next) lines.push_back(l);
    return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// The paragraph text shared with the write-back

UBiDi* tlBidiOpen(int32_t length) {
    if (gFailAfter > 0 && --gFailAfter == 0) {
        kvnDebug(__FILE__, __LINE__, "Failed to ubidi_openSized");
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(length, 0, &status);
    if (U_FAILURE(status)) {
        if (bidi) ubidi_close(bidi);
        kvnDebug(__FILE__, __LINE__, "Failed to ubidi_openSized");
        return nullptr;
    }
    return bidi;
}

void dpTLBidiInjectFailure(int n) { gFailAfter = n > 0 ? n : 0; }

namespace {

// A char (not itself a tab) that the tabs of a page's tab marks stand
// before until its line is laid out again.
bool carriesTabs(DPVisObj* c) {
    DPTextObj* t = textOf(c);
    return t && (t->textFlags & DP_TEXT_TAB) && t->tabCount > 0 && !dpTextIsTabOrLeader(c) &&
           !dpTextIsControl(c, 9);
}

UChar unitOf(DPVisObj* c, bool last) {
    if (dpTextIsControl(c, 10) || dpTextIsControl(c, 1)) return last ? 0x2029 : 0x2028;
    if (dpTextIsControl(c, 13)) return 0x2028;
    if (dpTextIsTabOrLeader(c) || dpTextIsControl(c, 9)) return 9;
    int u = dpTextGetUnichar(c);
    if (u == 0 || u == DP_TEXT_SYNTHETIC_SPACE || u < 32) return ' ';
    if (u > 0xFFFF) return 0xFFFD;
    return UChar(u);
}

}  // namespace

bool TLParaText::build(DPTLine* from) {
    lines = paraLines(from);
    chars = 0;
    for (DPTLine* l : lines) chars += l->count;
    text.clear();
    offsets.clear();
    units.clear();
    charOf.clear();
    text.reserve(size_t(chars));
    charOf.reserve(size_t(chars));
    int32_t seen = 0;
    for (DPTLine* l : lines) {
        offsets.push_back(int32_t(text.size()));
        for (int32_t i = 0; i < l->count; i++) {
            if (carriesTabs(l->chars[i])) {
                text.push_back(9);
                charOf.push_back(-1);
            }
            text.push_back(unitOf(l->chars[i], ++seen == chars));
            charOf.push_back(i);
        }
        units.push_back(int32_t(text.size()) - offsets.back());
    }
    return !text.empty();
}

int tlBidiSetPara(UBiDi* bidi, const TLParaText& para, bool inverse) {
    if (inverse) ubidi_setInverse(bidi, true);
    ubidi_setReorderingOptions(bidi, UBIDI_OPTION_INSERT_MARKS);
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setPara(bidi, para.text.data(), int32_t(para.text.size()), UBIDI_DEFAULT_LTR, nullptr,
                  &status);
    return U_FAILURE(status) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Direction queries

int dpTLComputeBidiLevel(DPTLine* line) {
    TLParaText para;
    if (!line || !para.build(dpTLGetParaStart(line)) || para.chars <= 1) return 254;
    para.text.push_back(0);
    int level = dpBidiGetParaLevel(reinterpret_cast<const ichar*>(para.text.data()));
    return level;
}

int dpTLGetBidiLevel(DPTLine* line) {
    if (!dpGetDoBidi() || !line || !line->count) return 0;
    return dpTLComputeBidiLevel(line);
}

int dpTLChainHasRTL(DPTLine* line) {
    if (!dpGetDoBidi()) return 0;
    for (DPTLine* l = line; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (DPTextObj* t = textOf(l->chars[i]); t && t->runDirection == 1) return 1;
    return 0;
}

int dpTextCharIsLTR(DPVisObj* text) {
    if (!dpTextIsShaped(text)) return 1;
    DPGlyphCluster* first = dpTextGetClusters(text);
    return first && dpClusterGetFlags(first) == 1 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Display order to reading order

namespace {

float startX(DPVisObj* c) {
    DPTextObj* t = textOf(c);
    return t && t->chars && t->chars->count ? t->chars->chars[0].x0 : 0;
}

float endX(DPVisObj* c) {
    DPTextObj* t = textOf(c);
    return t && t->chars && t->chars->count ? t->chars->chars[t->chars->count - 1].x1 : 0;
}

float boxWidth(DPVisObj* c) { return std::fabs(c->bbox.right - c->bbox.left); }

// Places the char `by` left of the line's visually first char (nothing when
// it is that char itself).
void placeLeftOfVisualFirst(DPTLine* line, DPVisObj* c, float by) {
    int32_t first = dpTLGetVisualFirstChar(line);
    if (first < 0 || first >= line->count || line->chars[first] == c) return;
    DPMatrix m = textOf(line->chars[first])->textMatrix;
    m.e -= by;
    dpTextComputeCharPositions(c, &m);
}

// Moves every break char of the line to its end, the others keeping their
// order.
void breaksToEnd(DPTLine* line) {
    std::vector<DPVisObj*> kept, breaks;
    for (int32_t i = 0; i < line->count; i++)
        (dpTextIsBreak(line->chars[i]) ? breaks : kept).push_back(line->chars[i]);
    if (breaks.empty()) return;
    int32_t n = 0;
    for (DPVisObj* c : kept) line->chars[n++] = c;
    for (DPVisObj* c : breaks) line->chars[n++] = c;
}

// The line's chars in the order of the visual runs of `bidi`, set over
// the line's `units` units whose chars `charOf` gives: right-to-left runs
// reversed and marked 1, the others marked 0. Tabs still to be made go to
// the char that follows their tab in the new order, so that they are made
// where they stood between the two segments.
bool reorderByRuns(DPTLine* line, UBiDi* bidi, const int32_t* charOf, int32_t units) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t runs = ubidi_countRuns(bidi, &status);
    if (U_FAILURE(status)) return false;
    std::vector<DPVisObj*> out;
    out.reserve(size_t(line->count));
    // (char that carried tabs, char that takes them)
    std::vector<std::pair<DPTextObj*, DPTextObj*>> moves;
    DPTextObj* carrier = nullptr;
    for (int32_t r = 0; r < runs; r++) {
        int32_t start = 0, length = 0;
        UBiDiDirection dir = ubidi_getVisualRun(bidi, r, &start, &length);
        if (start < 0 || length < 0 || start + length > units) return false;
        for (int32_t k = 0; k < length; k++) {
            const int32_t u = dir == UBIDI_RTL ? start + length - 1 - k : start + k;
            const int32_t i = charOf[u];
            if (i < 0) {
                // The tab before a char: read just before it in the text.
                if (u + 1 < units && charOf[u + 1] >= 0)
                    carrier = textOf(line->chars[charOf[u + 1]]);
                continue;
            }
            if (i >= line->count) return false;
            DPVisObj* c = line->chars[i];
            DPTextObj* t = textOf(c);
            if (t) t->runDirection = dir == UBIDI_RTL ? 1 : 0;
            if (carrier && t) moves.emplace_back(carrier, t);
            carrier = nullptr;
            out.push_back(c);
        }
    }
    if (int32_t(out.size()) != line->count) return false;
    for (int32_t i = 0; i < line->count; i++) line->chars[i] = out[size_t(i)];
    std::vector<float> counts;
    for (auto& [from, to] : moves) {
        counts.push_back(from->tabCount);
        from->tabCount = 0;
        from->textFlags = uint16_t(from->textFlags & ~DP_TEXT_TAB);
    }
    for (size_t m = 0; m < moves.size(); m++) {
        // A count without the flag is a copy its text object's split left.
        DPTextObj* to = moves[m].second;
        to->tabCount = ((to->textFlags & DP_TEXT_TAB) ? to->tabCount : 0) + counts[m];
        to->textFlags = uint16_t(to->textFlags | DP_TEXT_TAB);
    }
    return true;
}

}  // namespace

int renderLine(DPTLine* line, int inverse, int* baseDirection, int restoreStart) {
    if (!dpGetDoBidi() || !line) return 0;
    TLParaText para;
    if (!para.build(line)) return 0;
    const int32_t length = int32_t(para.text.size());
    UBiDiDirection base = ubidi_getBaseDirection(para.text.data(), length);
    const int baseDir = base == UBIDI_LTR ? 0 : base == UBIDI_RTL ? 1 : 3;
    if (baseDirection) *baseDirection = baseDir;
    int32_t ordinal = 0;
    for (DPTLine* l : para.lines)
        for (int32_t i = 0; i < l->count; i++) dpVisObjSetOrdinal(l->chars[i], ordinal++);
    DPVisObj* oldFirst = line->count ? line->chars[0] : nullptr;
    const float firstX = oldFirst ? textOf(oldFirst)->textMatrix.e : 0;

    TLBidi paraBidi(tlBidiOpen(length));
    if (!paraBidi.p || !tlBidiSetPara(paraBidi.p, para, inverse != 0)) return 0;
    TLBidi lineBidi(tlBidiOpen(length));
    if (!lineBidi.p) return 0;
    int answer = 0;
    for (size_t k = 0; k < para.lines.size(); k++) {
        DPTLine* l = para.lines[k];
        const int32_t b = para.offsets[k], c = b + para.units[k];
        if (l->count > 0) {
            UErrorCode status = U_ZERO_ERROR;
            ubidi_setLine(paraBidi.p, b, c, lineBidi.p, &status);
            if (U_SUCCESS(status) && ubidi_getDirection(lineBidi.p) != UBIDI_LTR &&
                reorderByRuns(l, lineBidi.p, para.charOf.data() + b, para.units[k])) {
                breaksToEnd(l);
                answer = 1;
            }
        }
        if (c >= length) break;
        // A right-to-left line broken after a space shows it first; it
        // belongs at the line's end, left of the text.
        if (baseDir == 1 && l->count > 1 && isSpaceChar(l->chars[0]) &&
            !isSpaceChar(l->chars[l->count - 1]) && !isControlChar(l->chars[l->count - 1])) {
            DPVisObj* space = l->chars[0];
            for (int32_t i = 0; i + 1 < l->count; i++) l->chars[i] = l->chars[i + 1];
            l->chars[l->count - 1] = space;
            placeLeftOfVisualFirst(l, space, boxWidth(space));
            dpTLComputeBounds(l);
        }
    }
    if (!inverse && restoreStart && line->count && line->chars[0] != oldFirst) {
        DPMatrix m = textOf(line->chars[0])->textMatrix;
        m.e = firstX;
        dpTextComputeCharPositions(line->chars[0], &m);
    }
    return answer;
}

namespace {

// The char takes the font's code for the mirror image of what it reads as;
// false when it has none or the font cannot show it (the char stays).
bool mirrorCode(DPVisObj* c) {
    DPTextObj* t = textOf(c);
    if (!t || !t->font || !t->chars || t->chars->count != 1) return false;
    if (dpFontIsUnicode(t->font) || dpTextIsShaped(c)) return false;
    int u = dpTextGetUnichar(c);
    if (u <= 0) return false;
    UChar32 m = u_charMirror(UChar32(u));
    if (m == UChar32(u)) return false;
    int code = dpFontUnicodeToCode(t->font, int(m), 0);
    if (code < 0) {
        kvnErrorTolerate("a mirror image the font cannot show keeps the char as it is");
        return false;
    }
    t->chars->chars[0].code = t->chars->chars[0].glyph[0] = uint16_t(code);
    return true;
}

// Right-to-left chars of the line whose character has a mirror image take
// the font's code for it: shown codes become reading codes.
void mirrorLine(DPTLine* line) {
    for (int32_t i = 0; i < line->count; i++)
        if (DPTextObj* t = textOf(line->chars[i]); t && t->runDirection == 1)
            mirrorCode(line->chars[i]);
}

// A char showing its mirror image for display takes its reading code
// again; true when it did.
bool restoreReadingCode(DPVisObj* c) {
    DPTextObj* t = textOf(c);
    if (!t || !(t->textFlags & DP_TEXT_MIRROR_SHOWN)) return false;
    t->textFlags &= uint16_t(~DP_TEXT_MIRROR_SHOWN);
    mirrorCode(c);
    return true;
}

// Places the break char of a line of more than one char that ends in one.
void placeBreak(DPTLine* l) {
    if (l->count < 2 || !dpTextIsBreak(l->chars[l->count - 1])) return;
    DPVisObj* brk = l->chars[l->count - 1];
    placeLeftOfVisualFirst(l, brk, 1.5f * boxWidth(brk));
    dpTLComputeBounds(l);
}

}  // namespace

void tlBidiShowMirrored(DPTLine* line) {
    for (int32_t i = 0; i < line->count; i++) {
        DPVisObj* c = line->chars[i];
        // From the reading code, whatever an earlier write left: a second
        // mirroring would turn the char back.
        restoreReadingCode(c);
        DPTextObj* t = textOf(c);
        if (t && t->runDirection == 1 && mirrorCode(c)) t->textFlags |= DP_TEXT_MIRROR_SHOWN;
    }
}

bool tlBidiRestoreCodes(DPTLine* line) {
    bool any = false;
    for (int32_t i = 0; i < line->count; i++)
        if (restoreReadingCode(line->chars[i])) any = true;
    return any;
}

void dpTLChainApplyBidi(DPTLine* line) {
    if (!dpGetDoBidi()) return;
    for (DPTLine* p = line; p; p = dpTLGetNextPara(p)) {
        if (!p->count || p->bidiState == 1) continue;
        std::vector<DPTLine*> lines = paraLines(p);
        int32_t chars = 0;
        for (DPTLine* l : lines) chars += l->count;
        if (chars <= 1 || dpTLComputeBidiLevel(p) == 0) continue;
        renderLine(p, 1, nullptr, 0);
        for (DPTLine* l : lines) {
            mirrorLine(l);
            l->bidiState = 1;
        }
        dpTLParaFreeClusters(p);
        dpTLChainShape(p);
        for (DPTLine* l : lines) placeBreak(l);
        for (DPTLine* l : lines)
            for (int32_t i = 0; i < l->count; i++) {
                DPTextObj* t = textOf(l->chars[i]);
                if (t && t->runDirection == 1 && t->rise > 0 && dpTextIsShaped(l->chars[i]) &&
                    icisdiacritic(ichar(dpTextGetUnichar(l->chars[i])))) {
                    dpTLChainClearSpacing(l, l->next);
                    break;
                }
            }
    }
}

int dpPageApplyBidi(DPPage* page) {
    if (!dpGetDoBidi() || !page) return 0;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g) ? dpGalleyOf(g)->nextGalley : nullptr)
        if (DPTLine* first = dpGalleyGetTLine(g)) dpTLChainApplyBidi(first);
    return 0;
}

int dpPageBidiApplied(DPPage* page) {
    if (!dpGetDoBidi() || !page) return 0;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley)
        for (DPTLine* l = dpGalleyGetTLine(g); l && l->galley == g; l = l->next)
            if (l->count && l->bidiState == 1) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Editing in reading order

void dpTLChainMarkRTLRuns(DPTLine* line) {
    if (!dpGetDoBidi() || !line) return;
    TLParaText para;
    if (!para.build(dpTLGetParaStart(line))) return;
    const int32_t length = int32_t(para.text.size());
    TLBidi paraBidi(tlBidiOpen(length));
    if (!paraBidi.p || !tlBidiSetPara(paraBidi.p, para, false)) return;
    TLBidi lineBidi(tlBidiOpen(length));
    if (!lineBidi.p) return;
    for (size_t k = 0; k < para.lines.size(); k++) {
        DPTLine* l = para.lines[k];
        if (!l->count) continue;
        const int32_t b = para.offsets[k], n = para.units[k];
        const int32_t* charOf = para.charOf.data() + b;
        UErrorCode status = U_ZERO_ERROR;
        ubidi_setLine(paraBidi.p, b, b + n, lineBidi.p, &status);
        if (U_FAILURE(status)) return;
        if (ubidi_getDirection(lineBidi.p) == UBIDI_LTR) {
            for (int32_t i = 0; i < l->count; i++)
                if (DPTextObj* t = textOf(l->chars[i])) t->runDirection = 0;
            continue;
        }
        int32_t runs = ubidi_countRuns(lineBidi.p, &status);
        if (U_FAILURE(status)) return;
        for (int32_t r = 0; r < runs; r++) {
            int32_t start = 0, length = 0;
            UBiDiDirection dir = ubidi_getVisualRun(lineBidi.p, r, &start, &length);
            for (int32_t u = std::max(start, 0); u < start + length && u < n; u++)
                if (charOf[u] >= 0 && charOf[u] < l->count)
                    if (DPTextObj* t = textOf(l->chars[charOf[u]]))
                        t->runDirection = dir == UBIDI_RTL ? 1 : 0;
        }
    }
}

void dpTLChainApplyBidiLevels(DPTLine* line) {
    if (!dpGetDoBidi() || !line) return;
    for (DPTLine* p = dpTLGetParaStart(line); p; p = dpTLGetNextPara(p)) dpTLChainMarkRTLRuns(p);
}

int dpTLHoldEditMarks(int hold) {
    const int was = gHoldMarks;
    gHoldMarks = hold ? 1 : 0;
    return was;
}

void dpTLMarkEditedPara(DPTLine* line) {
    if (!dpGetDoBidi() || !line || gHoldMarks) return;
    DPTLine* start = dpTLGetParaStart(line);
    dpTLChainMarkRTLRuns(start);
    if (dpTLComputeBidiLevel(start) == 0) return;
    for (DPTLine* l : paraLines(start)) l->bidiState = 1;
}

namespace {

// 1 when the line's paragraph of the given direction reads right to left:
// wholly, or mixed with its first strong char right to left. A paragraph
// that starts in Latin keeps its words in place and turns only its Hebrew
// runs round; neutral text reads as its neighbours, left to right here.
int readsRightToLeft(DPTLine* line, int direction) {
    if (direction == 1) return 1;
    if (direction != 2) return 0;
    TLParaText para;
    if (!para.build(dpTLGetParaStart(line))) return 0;
    return ubidi_getBaseDirection(para.text.data(), int32_t(para.text.size())) == UBIDI_RTL ? 1 : 0;
}

// The value dpTLLayoutBidiRuns lays the paragraph of the given direction
// holding `line` out under: a mixed paragraph is laid out as its first
// strong char reads.
int layoutOf(DPTLine* line, int direction) {
    return direction == 2 ? readsRightToLeft(line, direction) : direction;
}

// dpTLSetBidiLevelFromText's layout of the paragraph's lines from `from`
// under the direction of the paragraph holding `line`; the direction.
int layoutUnderDirection(DPTLine* line, DPTLine* from) {
    const int direction = line->count ? dpTLComputeBidiLevel(line) : 0;
    dpTLLayoutBidiRuns(from, layoutOf(line, direction));
    return direction;
}

// One move of dpTLShiftRun: chars first..last mirrored inside [left, right].
struct RunShift {
    int32_t first, last;
    float left, right;
};

// The moves that take a line laid out by dpTLLayoutBidiRuns under `layout`
// back to where a layout in reading order from left to right put its chars:
// the same runs, mirrored inside the extent they fill now.
std::vector<RunShift> readingShifts(DPTLine* l, int layout) {
    std::vector<RunShift> shifts;
    auto rtl = [&](int32_t i) {
        DPTextObj* t = textOf(l->chars[i]);
        return t && t->runDirection == 1;
    };
    if (layout == 0) {
        for (int32_t i = 0; i < l->count;) {
            if (!rtl(i)) {
                i++;
                continue;
            }
            int32_t j = i;
            float left = startX(l->chars[i]), right = endX(l->chars[i]);
            for (; j + 1 < l->count && rtl(j + 1); j++) {
                left = std::min(left, startX(l->chars[j + 1]));
                right = std::max(right, endX(l->chars[j + 1]));
            }
            for (int32_t k = i; k <= j; k++) shifts.push_back({k, k, left, right});
            i = j + 1;
        }
        return shifts;
    }
    int32_t lastInk = l->count - 1;
    while (lastInk > 0 && icisspace(ichar(dpTextGetUnichar(l->chars[lastInk])))) lastInk--;
    float left = startX(l->chars[0]), right = endX(l->chars[0]);
    for (int32_t i = 1; i <= lastInk; i++) {
        left = std::min(left, startX(l->chars[i]));
        right = std::max(right, endX(l->chars[i]));
    }
    for (int32_t i = 0; i < l->count;) {
        int32_t j = i;
        if (!rtl(i))
            while (j + 1 < l->count && !rtl(j + 1)) j++;
        shifts.push_back({i, j, left, right});
        i = j + 1;
    }
    return shifts;
}

}  // namespace

int dpTLBidiLayoutOf(DPTLine* line) {
    if (!dpGetDoBidi() || !line || !line->count) return -1;
    const int direction = dpTLComputeBidiLevel(line);
    return direction == 0 ? -1 : layoutOf(line, direction);
}

void dpTLRestoreBidiStateFrom(DPTLine* from, int layout) {
    if (!dpGetDoBidi() || !from || layout < 0) return;
    dpTLChainMarkRTLRuns(from);
    dpTLLayoutBidiRuns(from, layout);
    for (DPTLine* l : paraLines(from)) l->bidiState = 1;
}

void dpTLMeasureInReadingLayout(DPTLine* line, void (*measure)(DPTLine*, void*), void* user) {
    if (!line || !measure) return;
    bool runs = false;
    if (dpGetDoBidi())
        for (int32_t i = 0; i < line->count && !runs; i++)
            if (DPTextObj* t = textOf(line->chars[i]); t && t->runDirection == 1) runs = true;
    const int layout = runs ? dpTLBidiLayoutOf(line) : -1;
    if (layout < 0) {
        measure(line, user);
        return;
    }
    // Each move mirrors its chars inside a fixed extent: made twice, it
    // puts them back.
    const std::vector<RunShift> shifts = readingShifts(line, layout);
    for (const RunShift& s : shifts) dpTLShiftRun(line->chars, s.first, s.last, s.left, s.right);
    measure(line, user);
    for (const RunShift& s : shifts) dpTLShiftRun(line->chars, s.first, s.last, s.left, s.right);
}

void dpTLRestoreBidiState(DPTLine* line) {
    if (!dpGetDoBidi() || !line) return;
    DPTLine* start = dpTLGetParaStart(line);
    // Runs as the new lines cut them: a blank that now ends a line reads
    // as the paragraph does, not as the run it stood in.
    dpTLChainMarkRTLRuns(start);
    if (layoutUnderDirection(line, start) == 0) return;
    for (DPTLine* l : paraLines(start)) l->bidiState = 1;
}

void dpTLChainTrimBlankEnds(DPTLine* line) {
    if (!dpGetDoBidi() || !line) return;
    for (DPTLine* p = dpTLGetParaStart(line); p; p = dpTLGetNextPara(p)) {
        if (dpTLComputeBidiLevel(p) == 0) continue;
        for (DPTLine* l : paraLines(p)) dpTLTrimBlankEnds(l);
    }
}

void dpTLSetBidiLevelFromText(DPTLine* line) {
    if (dpGetDoBidi() && line) layoutUnderDirection(line, dpTLGetParaStart(line));
}

void dpTLShiftRun(DPVisObj** chars, int32_t first, int32_t last, float left, float right) {
    if (!chars || first > last) return;
    const float d = (left + right) - (startX(chars[first]) + endX(chars[last]));
    for (int32_t i = first; i <= last; i++) {
        DPTextObj* t = textOf(chars[i]);
        if (!t) continue;
        t->bbox.left += d;
        t->bbox.right += d;
        for (DPPoint* p : {&t->quad.p0, &t->quad.p1, &t->quad.p2, &t->quad.p3}) p->x += d;
        t->textMatrix.e += d;
        for (uint64_t k = 0; t->chars && k < t->chars->count; k++) {
            t->chars->chars[k].x0 += d;
            t->chars->chars[k].x1 += d;
        }
    }
}

namespace {

void layoutLineRuns(DPTLine* l, int direction) {
    if (!l->count) return;
    {
        if (direction != 0) {
            int32_t lastInk = l->count - 1;
            while (lastInk > 0 && icisspace(ichar(dpTextGetUnichar(l->chars[lastInk])))) lastInk--;
            const float left = startX(l->chars[0]);
            const float right = endX(l->chars[lastInk]);
            for (int32_t i = 0; i < l->count;) {
                int32_t j = i;
                if (textOf(l->chars[i]) && textOf(l->chars[i])->runDirection == 0)
                    while (j + 1 < l->count && textOf(l->chars[j + 1]) &&
                           textOf(l->chars[j + 1])->runDirection == 0)
                        j++;
                dpTLShiftRun(l->chars, i, j, left, right);
                i = j + 1;
            }
        } else {
            for (int32_t i = 0; i < l->count;) {
                DPTextObj* t = textOf(l->chars[i]);
                if (!t || t->runDirection != 1) {
                    i++;
                    continue;
                }
                int32_t j = i;
                while (j + 1 < l->count && textOf(l->chars[j + 1]) &&
                       textOf(l->chars[j + 1])->runDirection == 1)
                    j++;
                const float left = startX(l->chars[i]), right = endX(l->chars[j]);
                for (int32_t k = i; k <= j; k++) dpTLShiftRun(l->chars, k, k, left, right);
                i = j + 1;
            }
        }
        dpTLComputeBounds(l);
    }
}

}  // namespace

void dpTLLayoutBidiRuns(DPTLine* line, int direction) {
    if (!dpGetDoBidi() || !line) return;
    for (DPTLine* l : paraLines(line)) layoutLineRuns(l, direction);
}

void dpTLBidiLineLayout(DPTLine* line, int layout, int reading) {
    if (!dpGetDoBidi() || !line || layout < 0) return;
    if (!reading) {
        dpTLChainMarkRTLRuns(line);
        layoutLineRuns(line, layout);
        return;
    }
    for (const RunShift& s : readingShifts(line, layout))
        dpTLShiftRun(line->chars, s.first, s.last, s.left, s.right);
    dpTLComputeBounds(line);
}

void dpTLPlaceBreakChars(DPTLine* line) {
    if (!dpGetDoBidi()) return;
    for (DPTLine* l = line; l; l = l->next) placeBreak(l);
}

int dpTLInsertLTRMarks(DPTLine* line) {
    if (!dpGetDoBidi() || !line) return 0;
    for (int32_t i = 0; i < line->count; i++) {
        DPTextObj* t = textOf(line->chars[i]);
        if (!t || !(t->textFlags & DP_TEXT_LTR)) continue;
        t->textFlags &= uint16_t(~DP_TEXT_LTR);
        if (int rc = dpTLInsertChar(line, i, 0x200E, nullptr, nullptr, nullptr, 0)) return rc;
        i++;  // past the mark and the char it stands before
    }
    return 0;
}

namespace {

bool drawsNothing(DPVisObj* c) {
    DPTextObj* t = textOf(c);
    if (!t || !t->font || !t->chars || !t->chars->count) return true;
    return dpFontCharHasPath(t->font, t->chars->chars[0].code, 0) == 73;
}

bool isBlankGap(DPVisObj* c) {
    int u = dpTextGetUnichar(c);
    return u == DP_TEXT_SYNTHETIC_SPACE || u == ' ';
}

}  // namespace

void dpTLTrimBlankEnds(DPTLine* line) {
    if (!dpGetDoBidi() || !line || line->count <= 1) return;
    while (line->count > 1 && drawsNothing(line->chars[0]) && !isControlChar(line->chars[0]))
        if (dpTLDeleteChar(line, 0) || line->count == 0) return;
    int32_t last = line->count - 1;
    while (last > 0) {
        DPVisObj* c = line->chars[last];
        if (dpTextIsTab(c) || (!icisspace(ichar(dpTextGetUnichar(c))) && !drawsNothing(c))) break;
        last--;
    }
    // The char after the last visible one stays; from there a gap right
    // after a kept char goes, anything else is kept.
    int32_t i = last + 2;
    while (i < line->count) {
        DPVisObj* kept = line->chars[i - 1];
        if (!isBlankGap(kept) && drawsNothing(kept)) break;
        DPVisObj* c = line->chars[i];
        if (!isControlChar(c) && isBlankGap(c) && drawsNothing(c)) {
            if (dpTLDeleteChar(line, i)) return;
            continue;
        }
        i++;
    }
}

int dpTLFlipBidiIndents(DPTLine* line) {
    if (!dpGetDoBidi() || !line) return 0;
    // Only a paragraph that reads right to left is set from the right: a
    // Latin one that gained a Hebrew word, or digits alone, stay as they are.
    if (!readsRightToLeft(line, dpTLComputeBidiLevel(line))) return 0;
    int align = dpTLGetParaAlign(line);
    if (align == 'L' || align == 'F') {
        DPObj name;
        dpObjSetName(dpStyleAlignToName(align == 'L' ? 'R' : 'f'), &name);
        if (int rc = dpTLSetParaAttr(line, "TextAlign", &name)) return rc;
    }
    float start = dpTLGetParaReal(line, "StartIndent");
    float end = dpTLGetParaReal(line, "EndIndent");
    if (start != 0 && end == 0) {
        if (int rc = dpTLSetParaReal(line, "EndIndent", start)) return rc;
        if (int rc = dpTLSetParaReal(line, "StartIndent", 0)) return rc;
    }
    return 0;
}

int dpTLFlipBidiIndentsOver(DPTLine* first, DPTLine* last) {
    if (!dpGetDoBidi() || !first) return 0;
    DPTLine* start = dpTLGetParaStart(first);
    for (DPTLine* p = start; p; p = dpTLGetNextPara(p)) {
        if (int rc = dpTLFlipBidiIndents(p)) return rc;
        // Done once the paragraph holding `last` is.
        for (DPTLine* l : paraLines(p))
            if (l == last) return 0;
        if (!last) return 0;
    }
    return 0;
}

float dpParaStyleGetTextIndent(DPDict* para) {
    return para ? dpStyleGetReal(para, "TextIndent") : 0;
}

namespace {

// Ahead when a should come before b in display order.
int compareChars(const void* pa, const void* pb) {
    DPVisObj* a = *static_cast<DPVisObj* const*>(pa);
    DPVisObj* b = *static_cast<DPVisObj* const*>(pb);
    float xa = startX(a), xb = startX(b);
    if (xa < xb) return -1;
    if (xa > xb) return 1;
    bool ma = dpTextGetUnichar(a) == 0x200E, mb = dpTextGetUnichar(b) == 0x200E;
    if (ma != mb) return ma ? -1 : 1;
    return dpVisObjGetOrdinal(a) > dpVisObjGetOrdinal(b) ? -1 : 1;
}

}  // namespace

void dpTextSortByPosition(DPVisObj** array, int32_t n) {
    if (array && n > 1) shell_sort(array, size_t(n), sizeof *array, compareChars);
}

int dpPageBidiReorderText(DPPage* page) {
    if (!dpGetDoBidi() || !page) return 0;
    std::vector<DPVisObj*> found;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = textOf(o);
        if (t && t->chars && t->chars->count > 1 && t->charSpacing < 0) found.push_back(o);
    }
    for (DPVisObj* o : found)
        if (dpPageExplodeText(page, o, nullptr) < 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

void dpTLSetBidiState(DPTLine* line, int state) {
    if (line) line->bidiState = state;
}
