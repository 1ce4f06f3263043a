// Text lines: creation, bounds, characters and text, positions, and the
// spacing and baseline passes run when a line is made.
#include "dpd/text/dptline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptlinepriv.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"

namespace {

// One tolerance serves several tests: equal text sizes, equal baseline heights, a word spacing
// that counts as zero, and a summed glyph width too small to divide by.
constexpr float kTol = 5e-4f;
// Distinct values the baseline and common-font tables count at most.
constexpr int kMaxBuckets = 499;
// How far apart gaps may be and still count as the modal gap.
constexpr float kGapBucket = 0.3f;

// Code 0 is not blank here. Callers that want to pass over undecoded characters test for 0
// themselves, as showsSomething and dpTLEndsWithHyphen do.
bool isBlankCode(int u) { return u == 32 || u == DP_TEXT_SYNTHETIC_SPACE; }

// The Unicode value a line test reads: a Unicode object gives its code.
int unicodeOf(DPVisObj* c) { return dpTextGetUnichar(c); }

// A char whose size counts for its line's size: neither blank nor code 0.
bool showsSomething(DPVisObj* c) {
    int u = unicodeOf(c);
    return u != 0 && !isBlankCode(u);
}

// A character that shows ink: Unicode text with a unit above 32 other than
// the synthetic space.
bool isVisible(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    if (!t || !t->chars || !t->chars->count) return false;
    if (dpTextIsUnicode(c)) {
        // For Unicode text the stored code is already the character, so the first entry settles
        // it. Other text has to be decoded through its font below, and may give several units.
        int u = t->chars->chars[0].code;
        return u > 32 && u != DP_TEXT_SYNTHETIC_SPACE;
    }
    // The decoded string belongs to this function and is freed before returning. If decoding gives
    // null, the loop does not run and the character counts as invisible.
    CharString* u = dpTextGetUnicodeCharString(c);
    bool visible = false;
    for (uint64_t i = 0; u && i < u->count && !visible; i++)
        visible = u->chars[i].code > 32 && u->chars[i].code != DP_TEXT_SYNTHETIC_SPACE;
    free(u);
    return visible;
}

// Text without characters answers with the origin, which a caller cannot tell from a real position
// at (0, 0).
DPPoint startPoint(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    if (!t || !t->chars || !t->chars->count) return {0, 0};
    return {t->chars->chars[0].x0, t->chars->chars[0].y0};
}

DPPoint endPoint(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    if (!t || !t->chars || !t->chars->count) return {0, 0};
    // The last entry is used, so a text object holding several codes is measured to its far end
    // and not to the end of its first glyph.
    const CharStringEntry& e = t->chars->chars[t->chars->count - 1];
    return {e.x1, e.y1};
}

// 1 when the character's font lays out top to bottom.
bool writesVertically(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    return t && t->font && dpFontGetWMode(t->font) == 1;
}

bool spaceOfFont(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    if (!t || !t->chars || !t->chars->count) return false;
    // Three cases, in order. The synthetic space is a space in whatever font. Without a font, or
    // for Unicode text, code 32 decides. Otherwise the code is an index into the font's own
    // encoding, where 32 need not be a space, so the font's state for the code decides.
    int code = t->chars->chars[0].code;
    if (code == DP_TEXT_SYNTHETIC_SPACE) return true;
    if (!t->font || dpTextIsUnicode(c)) return code == 32;
    int state = dpFontGetCharSpaceState(t->font, code);
    // The font is examined through dpFontCodeIsSpace only while its state for this code is
    // unknown.
    return state == DP_FONT_SPACE_UNKNOWN ? dpFontCodeIsSpace(t->font, code) == 1 : state == 1;
}

DPDOC* docOf(DPTLine* line) { return line && line->page ? line->page->doc : nullptr; }

DPFont* editFont(DPDOC* doc) {
    if (!doc) return nullptr;
    // Made on first use and kept on the document, so synthetic spaces of one document share one
    // font. If the font cannot be made the field stays null, and the next call tries again.
    if (!doc->editFont) doc->editFont = dpDocCreateEditControlFont(doc);
    return doc->editFont;
}

// Removes entries from the line's buffer where keep says no, in one pass.
template <typename Keep>
int32_t compact(DPTLine* line, Keep keep) {
    // kept never passes i, so entries move down in place without overwriting one still to be read.
    // With five entries and 1 and 3 refused, entries 0, 2 and 4 land in slots 0, 1 and 2, and the
    // result is 2. Order is preserved; the objects taken out are not freed here.
    int32_t kept = 0;
    for (int32_t i = 0; i < line->count; i++)
        if (keep(i)) line->chars[kept++] = line->chars[i];
    int32_t removed = line->count - kept;
    line->count = kept;
    // The buffer's byte length has to follow the count, because refresh derives the count from it
    // and the next append goes after it.
    line->charBuf->length = uint64_t(kept) * sizeof(DPVisObj*);
    return removed;
}

// The synthetic space after the line's last character.
DPVisObj* makeSpace(DPTLine* line) {
    // The line must hold at least one character. wantsSpace refuses an empty line, which keeps
    // this index valid for the call in dpTLCreate.
    DPVisObj* last = line->chars[line->count - 1];
    DPTextObj* src = dpVisObjAsText(last);
    DPVisObj* copy = dpTextCopy(last, line->page);
    // Getting the source back means no separate object was made. Going on would overwrite the last
    // character's own code, font and matrix.
    if (copy == last) return nullptr;
    DPTextObj* s = dpVisObjAsText(copy);
    // The space gets its own copy of the attributes dictionary, so a change to one does not show
    // in the other. After a tab it starts without attributes.
    s->attribs = dpTextIsTab(last) ? nullptr : (src->attribs ? dpDictCopy(src->attribs) : nullptr);
    s->textFlags &= uint16_t(~DP_TEXT_TAB);
    s->font = editFont(line->page->doc);
    s->nextPart = nullptr;
    s->clusters = nullptr;
    s->decoration = nullptr;
    CharString* one = csalloc(1, line->page->objectArena);
    if (!one) return nullptr;
    DPPoint end = endPoint(last);
    one->count = 1;
    one->chars[0].code = DP_TEXT_SYNTHETIC_SPACE;
    one->chars[0].code2 = DP_TEXT_SYNTHETIC_SPACE;
    // Start and end both sit on the last character's end point for now; dpTextComputeCharPositions
    // below is given the matrix moved to that same point.
    one->chars[0].x0 = one->chars[0].x1 = end.x;
    one->chars[0].y0 = one->chars[0].y1 = end.y;
    s->chars = one;
    s->charSpacing = s->wordSpacing = 0;
    s->appliedCharSpacing = s->appliedWordSpacing = 0;
    // The end point already carries the last char's rise: raised once more,
    // the space of raised text would stand above it.
    s->rise = 0;
    // Scale, slant and rotation are kept from the last character and only the translation changes,
    // so the space continues in the direction of the text, on rotated lines too.
    DPMatrix m = src->textMatrix;
    m.e = end.x;
    m.f = end.y;
    s->textMatrix = m;
    dpTextComputeCharPositions(copy, &m);
    // The page's list must hold the space directly after the character it follows, to match its
    // place in the line.
    dpVisListInsertAfter(line->page, last, copy);
    return copy;
}

// The second text's first char starts behind the end of the first text's
// last char, measured along that char's run.
bool startsBeforeEnd(DPVisObj* first, DPVisObj* second) {
    DPTextObj* a = dpVisObjAsText(first);
    DPTextObj* b = dpVisObjAsText(second);
    if (!a || !b || !a->chars || !b->chars || !a->chars->count || !b->chars->count) return false;
    const CharStringEntry& e = a->chars->chars[a->chars->count - 1];
    const CharStringEntry& f = b->chars->chars[0];
    // The sign of the dot product tells whether the second start lies behind the first end, in
    // whatever direction the text runs. A last char from x 10 to 20 and a next start at 18 give 10
    // * -2 = -20, so true; a start at 20 gives 0, so false. A run of zero width gives false as
    // well.
    double runX = double(e.x1) - e.x0, runY = double(e.y1) - e.y0;
    double toX = double(f.x0) - e.x1, toY = double(f.y0) - e.y1;
    return runX * toX + runY * toY < 0;
}

// Entry i is a null between words, a place where a space may belong. Nothing is added before the
// first character or after the last word. Tabs on either side rule a space out, even where the
// next word carries DP_TEXT_SPACE; without tabs that flag is enough, and only then does geometry
// decide. With a modal gap of 0.5, the measured gap must be over 0.8.
bool wantsSpace(DPVisObj** words, int32_t count, int32_t i, float gapLimit, DPTLine* line) {
    if (line->count == 0 || i == 0 || i + 1 >= count) return false;
    DPVisObj* after = words[i + 1];
    DPVisObj* before = words[i - 1];
    if (!after || after->kind != DP_VIS_TEXT) return false;
    int flags = dpTextGetFlags(after);
    if ((flags & (DP_TEXT_TAB | DP_TEXT_LTR)) || dpTextIsTab(after)) return false;
    // before is null when two gaps stand in a row; the line's own last character is tested next,
    // and covers that case.
    if (before && ((dpTextGetFlags(before) & DP_TEXT_TAB) || dpTextIsTab(before))) return false;
    if (dpTextIsTab(line->chars[line->count - 1])) return false;
    if (flags & DP_TEXT_SPACE) return true;
    // A word that starts before the last char ends (kerned into it) is no
    // word apart, however far the kern reaches.
    if (startsBeforeEnd(line->chars[line->count - 1], after)) return false;
    // The modal gap is a bucket of gaps within 0.3 of each other; only a
    // gap beyond that bucket stands for a space.
    return dpTextGetGapTo(line->chars[line->count - 1], after) > gapLimit + kGapBucket;
}

void refresh(DPTLine* line) {
    // An append may move the buffer's memory, so the pointer and count are read again after each
    // one. Reading line->chars between an append and this call could touch freed memory.
    line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
    line->count = int32_t(kvnBufferGetLength(line->charBuf) / sizeof(DPVisObj*));
}

// Room in the line's buffer for `slots` more chars and the zero bytes
// kvnBufferGetData keeps after the content, allocated to that size when the
// buffer must grow: a buffer's first growth takes 1,600 bytes (two hundred
// chars) where most lines hold a few dozen. False when memory runs out (the
// content kept).
bool reserveChars(KVNBuff* b, uint64_t slots) {
    // The cap keeps the multiplication below from overflowing 64 bits, which would make a huge
    // request look small.
    if (slots > (uint64_t(1) << 40)) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpTLCreate");
        return false;
    }
    // slots is room on top of what the buffer already holds. An empty buffer asked for 8 slots
    // needs 8 * 8 + 5 = 69 bytes with 8-byte pointers.
    const uint64_t need = b->length + slots * sizeof(DPVisObj*) + 5;
    if (b->capacity >= need) return true;
    // The old block is released only after its content has been copied, so a failed allocation
    // leaves the buffer as it was.
    auto* data = static_cast<uint8_t*>(kvnMalloc(size_t(need), "dpTLCreate"));
    if (!data) return false;
    if (b->data) memcpy(data, b->data, b->length);
    free(b->data);
    b->data = data;
    b->capacity = need;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers the line modules share.

bool tlInvert(DPMatrix* out, const DPMatrix* m) {
    double det = double(m->a) * m->d - double(m->b) * m->c;
    // A matrix that flattens text to almost nothing has no usable inverse. A scale of 0.0001 both
    // ways gives 1e-8 and is refused, while 0.001 gives 1e-6 and passes. After false, out must not
    // be read.
    if (!std::isfinite(det) || std::fabs(det) < 3e-8) return false;
    return calcInverseMatrix(out, m) == 0;
}

int tlUnicodeOf(DPVisObj* c) { return unicodeOf(c); }
bool tlIsVisible(DPVisObj* c) { return isVisible(c); }
bool tlIsEditFont(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    // The test is whether the font is a Unicode font, not whether it is the document's own
    // editFont. Size, last-visible and suppression logic leave such characters out.
    return t && t->font && dpFontIsUnicode(t->font);
}
bool tlIsBlankCode(int u) { return isBlankCode(u); }

// ---------------------------------------------------------------------------
// Creation

DPTLine* dpTLAlloc(DPPage* page) {
    if (!page || !page->textLineArena) return nullptr;
    auto* line = static_cast<DPTLine*>(
        kvnChainAllocX(page->textLineArena, sizeof(DPTLine), __FILE__, __LINE__));
    if (!line) return nullptr;
    // Zeroing gives the line no neighbours, no galley, a font size of 0 and empty boxes.
    // dpTLComputeBounds reads a size of 0 as not yet set.
    memset(line, 0, sizeof *line);
    line->page = page;
    line->charBuf = kvnBufferCreateX(__FILE__, __LINE__);
    // Room for a few chars; a line made from words reserves its own.
    if (!line->charBuf || !reserveChars(line->charBuf, 8)) return nullptr;
    line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
    // dpTLCreate sets this back to 0 once the line is complete; a line taken straight from here
    // keeps 1. The factors of 1 are neutral, meaning no extra spacing.
    line->bidiState = 1;
    line->charSpacingFactor = line->wordSpacingFactor = 1;
    return line;
}

// words holds text objects with null entries where a gap may stand. The line is built in stages
// that depend on each other: explode the words into single characters, measure bounds and spacing,
// settle the baseline, take colours, then drop spaces that are overrun and do the bidi work. Null
// is returned when memory runs out or a word cannot be exploded.
DPTLine* dpTLCreate(DPPage* page, DPVisObj** words, int32_t count, void* source) {
    DPTLine* line = dpTLAlloc(page);
    if (!line) return nullptr;
    // A line that cannot be finished keeps its record but not its buffer.
    KVNScopeExit release([line] {
        // This runs on each early return below until release.dismiss. After that the line owns its
        // buffer.
        kvnBufferFree(line->charBuf);
        line->charBuf = nullptr;
        line->chars = nullptr;
        line->count = 0;
    });
    // Every char of the words, a space between each two and a closing break,
    // at most.
    uint64_t most = 1;
    // Two words of 5 and 3 characters with a null between them reserve 1 + 5 + 1 + 3 = 10 slots. A
    // negative count is taken as 0 so that it cannot wrap the unsigned sum.
    for (int32_t i = 0; i < count; i++)
        most += words[i] ? uint64_t(std::max(dpTextGetNumChars(words[i]), 0)) : 1;
    if (!reserveChars(line->charBuf, most)) return nullptr;
    // Measured while the words are still whole, before the loop resets their spacing and splits
    // them.
    float gapLimit = dpTextGetModalCharGap(words, count);
    for (int32_t i = 0; i < count; i++) {
        DPVisObj* w = words[i];
        if (!w) {
            if (!wantsSpace(words, count, i, gapLimit, line)) continue;
            DPVisObj* space = makeSpace(line);
            if (!space || kvnBufferAddPtr(line->charBuf, space)) return nullptr;
            refresh(line);
            continue;
        }
        if (w->kind != DP_VIS_TEXT) continue;
        if (dpTextIsTabOrLeader(w) && line->count &&
            dpTextIsTabOrLeader(line->chars[line->count - 1])) {
            // Consecutive tabs collapse into one.
            dpVisListRemove(page, w);
            continue;
        }
        DPTextObj* t = dpVisObjAsText(w);
        // These values are set to zero because dpTLComputeSpacing measures the gaps afresh from
        // the characters' positions.
        t->charSpacing = t->wordSpacing = t->appliedCharSpacing = t->appliedWordSpacing = 0;
        if (dpPageExplodeText(page, w, line->charBuf) < 0) return nullptr;
        refresh(line);
    }
    line->source = source;
    DPSelect* undo = page->doc ? page->doc->selection : nullptr;
    // The hold covers the four passes and is lifted after them. There is no return between the two
    // calls; one added here would leave the hold in place.
    dpSelectUndoHold(undo, 1);
    dpTLComputeBounds(line);
    // Spacing has to be measured before the baselines are fixed, because dpTLFixBaselines ends by
    // laying the characters out again and needs the gaps already recorded.
    dpTLComputeSpacing(line);
    dpTLFixBaselines(line);
    dpTLSpacesTakeColours(line);
    dpSelectUndoHold(undo, 0);
    // Replaces what the bounds pass gathered into the zeroed record, so later unions start from
    // this line's own box.
    line->sweptBox = line->box;
    if (line->count) {
        DPTextObj* first = dpVisObjAsText(line->chars[0]);
        line->startX = first->textMatrix.e;
        // startX and startY stay in the page's own coordinates, while the baseline is the height
        // after the page rotation. On a rotated page startY and baseline can therefore differ.
        line->startY = first->textMatrix.f;
        DPPoint p{line->startX, line->startY};
        pageRotPoint(page->rotation, &p);
        line->baseline = p.y;
    }
    line->fontSize = dpTLGetFontSize(line);
    for (int32_t i = 0; i + 1 < line->count; i++) {
        DPVisObj* c = line->chars[i];
        // A synthetic space on the far edge of a field, with the next character outside it, leaves
        // the field, so that the field ends with its last real character.
        if (dpTextGetCharCode(c) == DP_TEXT_SYNTHETIC_SPACE && dpTextHasField(c) &&
            !dpTextHasField(line->chars[i + 1]))
            if (dpTextRemoveFID(c))
                kvnErrorTolerate("a space that keeps its field id stays in the run");
    }
    // Spaces overrun by the character before them go.
    std::vector<uint8_t> drop(size_t(line->count), 0);
    bool dropped = false;
    for (int32_t i = 1; i + 1 < line->count; i++) {
        DPVisObj* c = line->chars[i];
        if (!isBlankCode(dpTextGetCharCode(c))) continue;
        DPPoint s = startPoint(c), e = endPoint(c), pe = endPoint(line->chars[i - 1]);
        float width = e.x - s.x;
        // True when the character before ends beyond the space's own end. A space from 50 to 53
        // after a character ending at 54 gives 133 and goes; an end at 52 gives about 67 and it
        // stays. Zero width is left out first because it would divide by zero.
        if (width == 0 || !(100 / width * (pe.x - s.x) > 100)) continue;
        if (icisrtl(ichar(unicodeOf(line->chars[i - 1])))) continue;
        drop[size_t(i)] = 1;
        dropped = true;
        dpVisListRemove(page, c);
    }
    if (dropped) {
        compact(line, [&](int32_t i) { return !drop[size_t(i)]; });
        // Removing a space joins two characters that were not neighbours before, so the gaps have
        // to be measured again.
        dpTLComputeSpacing(line);
    }
    // From here on the line is returned whatever happens; missing direction marks are tolerated
    // and do not discard it.
    release.dismiss();
    if (dpGetDoBidi()) {
        if (dpTLInsertLTRMarks(line)) kvnErrorTolerate("a line without its left-to-right marks");
        dpTLTrimBlankEnds(line);
    }
    // Complete, in display order still: the edits above do not make it
    // wait for display order.
    line->bidiState = 0;
    return line;
}

// ---------------------------------------------------------------------------
// Bounds and metrics

void dpTLComputeBounds(DPTLine* line) {
    if (!line) return;
    DPPageRotation* rot = line->page ? line->page->rotation : nullptr;
    DPQuad quad{};
    if (line->count) {
        // The first character is part of the quad whether visible or not, so a line of blanks
        // still has a place. After it the union runs to the last visible character, which keeps
        // trailing blanks out of the quad and box.
        quad = *dpVisObjGetQuad(line->chars[0]);
        int32_t lastVisible = 0;
        for (int32_t i = line->count - 1; i >= 1; i--)
            if (isVisible(line->chars[i])) {
                lastVisible = i;
                break;
            }
        for (int32_t i = 1; i <= lastVisible; i++)
            quadUnion(&quad, &quad, dpVisObjGetQuad(line->chars[i]));
        if (!writesVertically(line->chars[0])) {
            // The quad is turned level, its lower edge is dropped by a tenth of its height to
            // leave room for descenders, and it is turned back. A height of 12 lowers the edge by
            // 1.2. Without the turn, slanted text would be extended straight down the page instead
            // of away from its baseline.
            double angle = quadAngle(&quad);
            DPPoint c = quad.p0;
            dpQuadRotate(&quad, -angle, c.x, c.y);
            float h = std::fabs(quad.p1.y - quad.p0.y) / 10;
            quad.p0.y -= h;
            quad.p3.y -= h;
            dpQuadRotate(&quad, angle, c.x, c.y);
        }
    } else {
        // An empty line still needs a height, so it takes size 12 when it has none and keeps it.
        // At baseline 100 the box runs from 97.6 to 112, with zero width at the left limit. The
        // baseline is a rotated height, so the rectangle is turned back before it is stored as the
        // quad.
        if (line->fontSize == 0) line->fontSize = 12;
        float size = line->fontSize;
        DPRect r;
        r.left = r.right = line->leftLimit;
        r.bottom = line->baseline - 0.2f * size;
        r.top = r.bottom + 1.2f * size;
        quadFromRect(&quad, &r);
        pageRotQuadBack(rot, &quad);
    }
    line->quad = quad;
    // box is taken from the quad turned with the page, while fullBox below comes from the unturned
    // quad and includes trailing blanks.
    DPQuad shown = quad;
    pageRotQuad(rot, &shown);
    quadBounds(&line->box, &shown);
    DPQuad full = quad;
    for (int32_t i = 1; i < line->count; i++)
        quadUnion(&full, &full, dpVisObjGetQuad(line->chars[i]));
    quadBounds(&line->fullBox, &full);
    rectUnion(&line->sweptBox, &line->sweptBox, &line->fullBox);
    // A character that was last earlier may have been suppressed as a trailing space. The flag is
    // cleared on all others before the present last one is judged.
    for (int32_t i = 0; i + 1 < line->count; i++) dpVisObjSetSuppressed(line->chars[i], 0);
    if (line->count) {
        DPVisObj* last = line->chars[line->count - 1];
        dpVisObjSetSuppressed(last, spaceOfFont(last) && !tlIsEditFont(last));
    }
}

void dpTLExtendBounds(DPTLine* line, int32_t index, int32_t n) {
    if (!line || n < 1 || index < 0 || index + n > line->count) return;
    // The run of n characters starting at index is already in the line, so this is the count
    // before it was inserted. A range that does not fit the line returns without changing
    // anything.
    const int32_t before = line->count - n;
    // Only level, horizontal lines are updated in place: where the run
    // lands after every visible char, or anywhere outside a reflow (the
    // chars after the run then stay where they stood, inside the bounds
    // already); anything else is computed anew.
    bool inPlace = before > 0 && index > 0 && !writesVertically(line->chars[0]) &&
                   std::fabs(quadAngle(&line->quad)) < 0.0005;
    const bool tailStays = line->page && dpDocCanReflow(line->page->doc);
    for (int32_t i = index + n; inPlace && !tailStays && i < line->count; i++)
        if (isVisible(line->chars[i])) inPlace = false;
    // The shortcut cannot be taken when the run comes first, because the first character anchors
    // the quad, nor for slanted or vertical text, since the steps below move edges straight up and
    // down.
    if (!inPlace) {
        dpTLComputeBounds(line);
        return;
    }
    // The union before the descent was added: the stored quad reaches a
    // tenth of the union's height below it.
    DPQuad quad = line->quad;
    // Dividing by 11 undoes the tenth added earlier: a union of height 10 was stored as 11, and 11
    // / 11 gives back the 1 that was added. Without this step each insertion would lower the edge
    // further.
    float lowered = std::fabs(quad.p1.y - quad.p0.y) / 11;
    quad.p0.y += lowered;
    quad.p3.y += lowered;
    int32_t lastVisible = 0;
    for (int32_t i = index - 1; i >= 1 && !lastVisible; i--)
        if (isVisible(line->chars[i])) lastVisible = i;
    int32_t newLast = 0;
    for (int32_t i = index + n - 1; i >= index && !newLast; i--)
        if (isVisible(line->chars[i])) newLast = i;
    // Blanks that were trailing until now come to lie inside the text once something visible
    // follows. With visible characters at 0 and 1, blanks at 2 and 3 and a new letter at 4,
    // characters 2 to 4 are added. If the run shows nothing, newLast stays 0 and the quad does not
    // grow.
    for (int32_t i = lastVisible + 1; i <= newLast; i++)
        quadUnion(&quad, &quad, dpVisObjGetQuad(line->chars[i]));
    float h = std::fabs(quad.p1.y - quad.p0.y) / 10;
    quad.p0.y -= h;
    quad.p3.y -= h;
    line->quad = quad;
    DPPageRotation* rot = line->page ? line->page->rotation : nullptr;
    DPQuad shown = quad;
    pageRotQuad(rot, &shown);
    quadBounds(&line->box, &shown);
    DPQuad full{};
    quadFromRect(&full, &line->fullBox);
    quadUnion(&full, &full, &quad);
    // The run and the (invisible) chars after it, which may have moved.
    for (int32_t i = index; i < line->count; i++)
        quadUnion(&full, &full, dpVisObjGetQuad(line->chars[i]));
    quadBounds(&line->fullBox, &full);
    rectUnion(&line->sweptBox, &line->sweptBox, &line->fullBox);
    // Only the last char of a line may be a suppressed space.
    for (int32_t i = index - 1; i < index + n && i + 1 < line->count; i++)
        dpVisObjSetSuppressed(line->chars[i], 0);
    DPVisObj* last = line->chars[line->count - 1];
    dpVisObjSetSuppressed(last, spaceOfFont(last) && !tlIsEditFont(last));
}

void dpTLGetParaBBox(DPTLine* line, DPRect* box) {
    if (!box) return;
    rectZero(box);
    // Any line of the paragraph will do as argument, as the walk starts at the paragraph's first
    // line. It ends at a paragraph break, at an empty line or where the galley changes, and
    // computes the bounds of each line it passes afresh.
    DPTLine* l = dpTLGetParaStart(line);
    DPVisObj* galley = l ? l->galley : nullptr;
    for (; l && l->galley == galley && l->count; l = l->next) {
        dpTLComputeBounds(l);
        rectUnion(box, box, &l->box);
        if (dpTLEndsWithParaBreak(l)) break;
    }
}

float dpTLGetFontSize(DPTLine* line) {
    DPTLine* l = line;
    DPTLine* examined = line;
    // Takes the largest size among characters that show something. A line with only blanks or
    // edit-font characters borrows from the line before it, and so on back along the chain. An
    // empty line met on the way ends the search with 0.
    for (; l; l = l->prev) {
        examined = l;
        if (!l->count) return 0;
        float best = 0;
        bool found = false;
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* c = l->chars[i];
            if (tlIsEditFont(c)) continue;
            // The size first: decoding the char is the dearer test, and a
            // char no larger than the best cannot change the answer.
            float s = dpTextGetFontSize(c);
            if (found && !(s > best)) continue;
            if (!showsSomething(c)) continue;
            best = s, found = true;
        }
        if (found) return best;
    }
    // No line back to the chain's start had a usable character, so the first character of the
    // earliest line gives its size, even if it is a blank.
    return examined && examined->count ? dpTextGetFontSize(examined->chars[0]) : 0;
}

// Gives 0 when dpTLGetFontSize would have to look at earlier lines, using the same test for each
// character. An empty line gives 1, since the size search stops there as well.
int dpTLSizesItself(DPTLine* line) {
    if (!line || !line->count) return 1;
    for (int32_t i = 0; i < line->count; i++)
        if (!tlIsEditFont(line->chars[i]) && showsSomething(line->chars[i])) return 1;
    return 0;
}

DPQuad* dpTLGetQuad(DPTLine* line) { return line ? &line->quad : nullptr; }
DPRect* dpTLGetBox(DPTLine* line) { return line ? &line->box : nullptr; }

void dpTLGetBBox(DPTLine* line, DPRect* out) {
    if (!out) return;
    if (!line) return rectZero(out);
    *out = line->box;
    // The height comes from the text, but the width is that of the space the line may fill, so the
    // result can be wider than the characters.
    out->left = line->leftLimit;
    out->right = line->rightLimit;
}

// ---------------------------------------------------------------------------
// Characters and text

DPVisObj* dpTLGetChar(DPTLine* line, int32_t index) {
    // An empty or null line is an error here, while an index outside the line is pulled to the
    // nearest character. dpTLGetUnichar treats a bad index differently and returns 0.
    if (!line || line->count <= 0) {
        KVN_FAIL(KVN_ERR_RANGE, "dpTLGetChar");
        return nullptr;
    }
    if (index >= line->count) index = line->count - 1;
    if (index < 0) index = 0;
    return line->chars[index];
}

int dpTLGetUnichar(DPTLine* line, int32_t index) {
    if (!line || index < 0 || index >= line->count) return 0;
    int u = unicodeOf(line->chars[index]);
    // A character without a Unicode value reads as a synthetic space, which leaves 0 to mean that
    // the index was outside the line.
    return u ? u : DP_TEXT_SYNTHETIC_SPACE;
}

ichar* dpTLGetUnicharStr(DPTLine* line, int32_t index) {
    if (!line || index < 0 || index >= line->count) return nullptr;
    DPVisObj* c = line->chars[index];
    if (dpTextIsUnicode(c)) {
        auto* s = static_cast<ichar*>(kvnMalloc(2 * sizeof(ichar), "dpTLGetUnicharStr"));
        if (s) s[0] = ichar(dpTextGetCharCode(c)), s[1] = 0;
        return s;
    }
    return dpTextGetUnicharStr(c);
}

ichar* dpTLGetText(DPTLine* line) { return dpTLGetStr(line, 0, line ? line->count : 0); }

char* dpTLGetCStr(DPTLine* line) {
    if (!line) {
        // The caller frees the result in each case, so even the text for a null line is allocated:
        // six characters and the terminator.
        char* s = static_cast<char*>(kvnMalloc(7, "dpTLGetCStr"));
        if (s) memcpy(s, "(NULL)", 7);
        return s;
    }
    ichar* text = dpTLGetText(line);
    // The result holds at most 80 characters and a terminator; longer lines are cut.
    char* out = static_cast<char*>(kvnMalloc(81, "dpTLGetCStr"));
    if (out) istrtoc(out, 81, text ? text : u"");
    free(text);
    return out;
}

ichar* dpTLGetStr(DPTLine* line, int32_t start, int32_t end) {
    std::u16string text;
    if (line) {
        // end is exclusive, and both ends are clamped to the line. A null line or an empty range
        // gives an allocated empty string, not null.
        if (start < 0) start = 0;
        if (end > line->count) end = line->count;
        for (int32_t i = start; i < end; i++) {
            CharString* u = dpTextGetUnicodeCharString(line->chars[i]);
            // A character that decodes to several units is put in angle brackets, so a ligature
            // for f and i reads as <fi>. Offsets in this string therefore do not match character
            // indexes in the line.
            if (u && u->count > 1) text += u'<';
            for (uint64_t k = 0; u && k < u->count; k++) text += char16_t(u->chars[k].code);
            if (u && u->count > 1) text += u'>';
            free(u);
        }
    }
    auto* out = static_cast<ichar*>(kvnMalloc((text.size() + 1) * sizeof(ichar), "dpTLGetStr"));
    if (!out) return nullptr;
    memcpy(out, text.data(), text.size() * sizeof(ichar));
    out[text.size()] = 0;
    return out;
}

int32_t dpTLGetNumChars(DPTLine* line) { return line ? line->count : 0; }

int32_t dpTLGetParaNumChars(DPTLine* line) {
    int32_t n = 0;
    // Counts from the given line onward, not from the start of its paragraph, and includes the
    // character that breaks the paragraph.
    for (DPTLine* l = line; l; l = l->next) {
        n += l->count;
        if (dpTLEndsWithParaBreak(l)) break;
    }
    return n;
}

int32_t dpTLGetLastVisibleChar(DPTLine* line) {
    if (!line) return 0;
    // The loop stops above index 0, so 0 is returned both when the first character is the last
    // visible one and when nothing is visible.
    for (int32_t i = line->count - 1; i > 0; i--) {
        DPVisObj* c = line->chars[i];
        int u = unicodeOf(c);
        if (!tlIsEditFont(c) && u != 0 && !isBlankCode(u)) return i;
    }
    return 0;
}

namespace {
DPVisObj* clampedChar(DPTLine* line, int32_t index) {
    // Clamps as dpTLGetChar does, but an empty line gives null without raising an error, and the
    // tests below pass that null on.
    if (!line || line->count <= 0) return nullptr;
    if (index >= line->count) index = line->count - 1;
    return line->chars[index < 0 ? 0 : index];
}
// Accepts 0x2D and 0xAD, whose low seven bits are the same. The second test keeps out values such
// as 0x12D, which share those bits but lie above 255.
bool isHyphenValue(int u) { return (u & 0x7F) == 0x2D && (u >> 8) == 0; }
}  // namespace

int dpTLCharIsSoftHyphen(DPTLine* line, int32_t index) {
    return dpTextIsSoftHyphen(clampedChar(line, index));
}
int dpTLCharIsBreak(DPTLine* line, int32_t index) {
    return dpTextIsBreak(clampedChar(line, index));
}
int dpTLCharIsParaBreak(DPTLine* line, int32_t index) {
    return dpTextIsParaBreak(clampedChar(line, index));
}

int dpTLEndsWithHyphen(DPTLine* line) {
    if (!line) return 0;
    for (int32_t i = line->count - 1; i >= 0; i--) {
        int u = unicodeOf(line->chars[i]);
        if (u == 0 || isBlankCode(u)) {
            // Only one character is left once index 1 proves blank, and it is not looked at: a
            // hyphen followed by a space gives 0, while a hyphen alone on the line gives 1.
            if (i == 1) return 0;
            continue;
        }
        return isHyphenValue(u) ? 1 : 0;
    }
    return 0;
}

void dpTLMarkSoftHyphen(DPTLine* line) {
    if (!line) return;
    for (int32_t i = line->count - 1; i >= 0; i--) {
        CharString* u = dpTextGetUnicodeCharString(line->chars[i]);
        bool found = false;
        // The whole decoded string is searched, since one character may stand for several units.
        // The outer loop does not stop at visible text, so a hyphen inside the line is marked when
        // none follows it.
        for (int64_t k = u ? int64_t(u->count) - 1 : -1; k >= 0 && !found; k--)
            found = isHyphenValue(u->chars[k].code);
        free(u);
        if (found) {
            dpVisObjSetIntProp(docOf(line), line->chars[i], "SoftHyphen", 1);
            return;
        }
    }
}

int dpTLIsHidden(DPTLine* line) {
    // An empty line is not hidden, although dpTLIsBlank calls the same line blank.
    if (!line || !line->count) return 0;
    for (int32_t i = 0; i < line->count; i++)
        if (!dpTextIsHidden(line->chars[i])) return 0;
    return 1;
}

int dpTLIsBlank(DPTLine* line) {
    // Codes up to 32, tabs and other controls included, count as blank, and so does a character
    // without a Unicode value.
    for (int32_t i = 0; line && i < line->count; i++)
        if (unicodeOf(line->chars[i]) > 32 && unicodeOf(line->chars[i]) != DP_TEXT_SYNTHETIC_SPACE)
            return 0;
    return 1;
}

void dpTLSetHidden(DPTLine* line, int on) {
    if (!line) return;
    bool any = false;
    // The call is made for each character whatever any already holds. Reflow is requested only if
    // at least one of them reported a change.
    for (int32_t i = 0; i < line->count; i++)
        any |= dpTextSetHidden(line->page, line->chars[i], on) != 0;
    if (any) dpTLMarkForReflow(line);
}

void dpTLSetRenderModeBits(DPTLine* line, int mask, int bits) {
    if (!line) return;
    // The whole byte: the mode setter keeps bit 0x10, which callers set here.
    for (int32_t i = 0; i < line->count; i++)
        if (DPTextObj* t = dpVisObjAsText(line->chars[i]))
            t->renderMode = uint8_t((t->renderMode & ~mask) | (bits & mask));
    dpTLMarkForReflow(line);
}

void dpTLRecordCharUndo(DPTLine* line, int32_t index) {
    if (!line || index < 0 || index >= line->count || tlIsEditFont(line->chars[index])) return;
    // Page-object recording is off in this system: nothing to keep.
    if (dpSelectUndoIsOff()) return;
}

DPFont* dpTLGetMostCommonFont(DPTLine* line, float* size) {
    struct Pair {
        DPFont* font;
        float size;
        int32_t count;
    };
    std::vector<Pair> pairs;
    // Counts the whole chain whichever line is passed in. dpTLFixBaselines wants one line alone,
    // and therefore unlinks it before calling.
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            DPTextObj* t = dpVisObjAsText(l->chars[i]);
            if (!t) continue;
            bool counted = false;
            for (Pair& p : pairs)
                if (p.font == t->font && std::fabs(p.size - t->textSize) <= kTol) {
                    p.count++;
                    counted = true;
                    break;
                }
            // Once the table is full, new font and size pairs are ignored, while those already in
            // it go on counting. This bounds the linear search made for each character.
            if (!counted && int(pairs.size()) < kMaxBuckets)
                pairs.push_back({t->font, t->textSize, 1});
        }
    const Pair* best = nullptr;
    for (const Pair& p : pairs)
        if (!best || p.count > best->count) best = &p;
    // The strict comparison above lets the pair met first win a tie. With nothing counted the size
    // is 0 and the font null.
    if (size) *size = best ? best->size : 0;
    return best ? best->font : nullptr;
}

// ---------------------------------------------------------------------------
// Positions

int dpTLResolveCharPos(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t pos) {
    if (!line || !lineOut || !indexOut) return 0;
    // pos is a place between characters and resolves to the character before it. In a line of 5,
    // position 3 gives index 2. Position 0 gives the last character of the nearest earlier line
    // that has any. On a result of 0 the outputs are left untouched.
    if (pos >= 1 && pos <= line->count) {
        *lineOut = line, *indexOut = pos - 1;
        return 1;
    }
    if (pos <= 0) {
        for (DPTLine* l = line->prev; l; l = l->prev)
            if (l->count) {
                *lineOut = l, *indexOut = l->count - 1;
                return 1;
            }
        return 0;
    }
    *lineOut = line;
    if (!line->count) {
        *indexOut = 0;
        return 1;
    }
    // Past the end, the index is the count itself, one after the last character. If the last one
    // is a break or a soft hyphen, its own index is given, so that nothing is inserted behind it:
    // position 9 in a line of 5 gives 5, or 4 with a break.
    DPVisObj* last = line->chars[line->count - 1];
    if (dpTextIsBreak(last))
        *indexOut = line->count - 1;
    else
        *indexOut = dpTextIsSoftHyphen(last) ? line->count - 1 : line->count;
    return 1;
}

int dpTLNormaliseInsertPos(DPTLine** line, int32_t* index) {
    if (!line || !*line || !index) return 0;
    DPTLine* l = *line;
    if (!l->count) {
        // An empty line has no character to name, so the position moves to the start of the next
        // line with characters, or failing that to the last character of an earlier one.
        DPTLine* n = dpTLGetNextNonEmpty(l);
        if (n) {
            *line = n, *index = 0;
            return 1;
        }
        DPTLine* back = nullptr;
        int32_t at = 0;
        if (dpTLResolveCharPos(&back, &at, l, 0)) {
            *line = back, *index = at;
            return 1;
        }
        // A chain without chars gets a paragraph break, in the style of the
        // document's newest paragraph style.
        dpTLEnsureParaBreak(l);
        if (!l->count) return l->galley ? kvnErrorOr(KVN_ERR_NOT_AVAILABLE) : 0;
        DPDOC* doc = docOf(l);
        DPObj* styles = doc && doc->namedStyles
                            ? dpDocResolve(doc, dpDictRawValue(doc->namedStyles, "Para"))
                            : nullptr;
        int32_t count = styles && styles->type == DP_ARRAY ? dpArrayLen(styles->u.array) : 0;
        DPDict* para =
            count ? dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(styles->u.array, count - 1)))
                  : nullptr;
        if (DPTextObj* t = dpVisObjAsText(l->chars[0]); t && para) {
            t->para = para;
            t->props.type = DP_DICT;
            t->props.u.raw = 0;
            t->props.u.dict = para;
        }
        *index = 0;
        return 0;
    }
    // An index equal to the count is left alone, as it means after the last character; larger ones
    // are brought back by dpTLResolveCharPos.
    if (*index > l->count) {
        DPTLine* out = nullptr;
        int32_t at = 0;
        if (dpTLResolveCharPos(&out, &at, l, *index)) *line = out, *index = at;
    }
    return (*line)->count ? 1 : 0;
}

int dpTLGetNextCharPos(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index) {
    if (!line || !lineOut || !indexOut) return 0;
    // An index of -1 yields character 0, so a walk can start before the first one. The outputs are
    // written only when there is a next character.
    if (index < line->count - 1) {
        *lineOut = line, *indexOut = index + 1;
        return 1;
    }
    DPTLine* n = dpTLGetNextNonEmpty(line);
    if (!n) return 0;
    *lineOut = n, *indexOut = 0;
    return 1;
}

int dpTLNextCharPosSkipHyphen(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index) {
    DPTLine* l = line;
    int32_t i = index;
    do {
        // The walk runs on local copies, so the caller's outputs keep their values when the chain
        // ends on breaks or soft hyphens.
        if (!dpTLGetNextCharPos(&l, &i, l, i)) return 0;
    } while (dpTextIsBreak(l->chars[i]) || dpTextIsSoftHyphen(l->chars[i]));
    *lineOut = l, *indexOut = i;
    return 1;
}

int dpTLPrevCharPosSkipHyphen(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index) {
    if (!line || !lineOut || !indexOut) return 0;
    DPTLine* l = line;
    int32_t i = index;
    // An index past the end is first set to the count, so the step back lands on the last
    // character: index 9 in a line of 4 becomes 4, then 3.
    if (i >= l->count && l->count) i = l->count;
    do {
        if (i > 0 && i <= l->count) {
            i--;
        } else {
            DPTLine* p = l->prev;
            while (p && !p->count) p = p->prev;
            if (!p) return 0;
            l = p, i = p->count - 1;
        }
    } while (dpTextIsBreak(l->chars[i]) || dpTextIsSoftHyphen(l->chars[i]));
    *lineOut = l, *indexOut = i;
    return 1;
}

int dpTLMoveCharPos(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index,
                    int logical) {
    DPTLine* l = line;
    int32_t i = index;
    bool visual = !logical && dpGetDoBidi();
    // A visual step may go back to the line before: past as many bullets
    // as the chain holds chars, the steps go round a circle of bullets.
    int64_t left = -1;
    for (;;) {
        int moved =
            visual ? dpTLGetNextVisualCharPos(&l, &i, l, i) : dpTLGetNextCharPos(&l, &i, l, i);
        if (!moved) return 0;
        if (!(dpTextGetFlags(l->chars[i]) & DP_TEXT_LIST_BULLET)) break;
        // The characters are counted when the first bullet is met, so an ordinary step does not
        // pay for a walk over the chain.
        if (left < 0) {
            left = 0;
            for (DPTLine* c = dpTLGetFirst(l); c; c = c->next) left += c->count;
        }
        if (left-- == 0) return 0;
    }
    *lineOut = l, *indexOut = i;
    return 1;
}

int dpTLGetNextVisualCharPos(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index) {
    if (line && line->count && dpGetDoBidi() &&
        dpTLGotoAdjacentChar(lineOut, indexOut, line, index, 1))
        return 1;
    kvnDiag(__FILE__, __LINE__, "tline", "dpTLGotoAdjacentChar == false");
    return 0;
}

namespace {

// The line's chars in display order, left to right.
std::vector<DPVisObj*> displayOrder(DPTLine* line) {
    // Sorts a copy. The line's own array keeps its order, which the callers use to turn a
    // displayed place back into an index.
    std::vector<DPVisObj*> order(line->chars, line->chars + line->count);
    dpTextSortByPosition(order.data(), line->count);
    return order;
}

int32_t indexIn(DPTLine* l, DPVisObj* chr) {
    for (int32_t i = 0; i < l->count; i++)
        if (l->chars[i] == chr) return i;
    return -1;
}

}  // namespace

int32_t dpTLGetEndMostChar(DPTLine* line, int first) {
    if (!line || !line->count) return 0;
    std::vector<DPVisObj*> order = displayOrder(line);
    int32_t at = indexIn(line, first ? order.front() : order.back());
    return at < 0 ? 0 : at;
}

int dpTLGotoAdjacentChar(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index,
                         int step) {
    if (!line || !lineOut || !indexOut) return 0;
    if (!line->count) {
        KVN_ERROR(KVN_ERR_RANGE, "dpTLGetChar");
        return 0;
    }
    const int32_t i = std::clamp(index, int32_t(0), line->count - 1);
    // Two numberings are in play: i is the place in the line's array, seen the place on display.
    // The step is taken on display and the result is translated back by indexIn.
    std::vector<DPVisObj*> order = displayOrder(line);
    const int32_t seen =
        int32_t(std::find(order.begin(), order.end(), line->chars[i]) - order.begin());
    const int32_t target = seen + step;
    if (target >= 0 && target < line->count) {
        *lineOut = line;
        *indexOut = indexIn(line, order[size_t(target)]);
        return 1;
    }
    // The display edge has been passed, so the direction at that edge decides where to go. i ==
    // seen is taken as left to right: in a line of 5 the rightmost character has seen 4, with i 4
    // when read left to right but i 0 when read right to left.
    const bool bidi = dpGetDoBidi() != 0;
    DPTLine* l = nullptr;
    int32_t at = 0;
    if (target >= line->count) {
        // Past the right end: a line that reads left to right there goes on
        // to the next char; one that reads right to left goes back to the
        // end of the line before, which stands at its left.
        if (i == seen) return dpTLGetNextCharPos(lineOut, indexOut, line, i);
        if (!dpTLResolveCharPos(&l, &at, line, 0)) return 0;
        *lineOut = l;
        *indexOut = bidi ? dpTLGetEndMostChar(l, 1) : 0;
        return 1;
    }
    // Before the left end: left to right back to the line before; right to
    // left on to the next line's start, which stands at its right.
    if (i == seen) {
        if (!dpTLResolveCharPos(&l, &at, line, 0)) return 0;
        *lineOut = l, *indexOut = at;
        return 1;
    }
    // Only the last character in array order leads on to the next line. Otherwise the position
    // stays in this line and goes to its right end.
    l = i == line->count - 1 ? dpTLGetNextNonEmpty(line) : line;
    if (!l) return 0;
    *lineOut = l;
    *indexOut = bidi ? dpTLGetEndMostChar(l, 0) : 0;
    return 1;
}

int32_t dpTLGetVisualFirstChar(DPTLine* line) {
    if (!dpGetDoBidi() || !line || !line->count) return 0;
    // The end-most char in display order: the one standing furthest left
    // (breaks, which are placed from it, do not count).
    int32_t best = -1;
    float bestX = 0;
    for (int32_t i = 0; i < line->count; i++) {
        DPVisObj* c = line->chars[i];
        if (dpTextIsBreak(c)) continue;
        float x = startPoint(c).x;
        // One scan is enough, as only the minimum is needed. The strict comparison keeps the
        // earlier character when two start at the same x.
        if (best < 0 || x < bestX) best = i, bestX = x;
    }
    return best < 0 ? 0 : best;
}

namespace {
DPTLine* searchFrom(DPTLine* first, DPVisObj* chr, int32_t* index) {
    for (DPTLine* l = first; l; l = l->next) {
        int32_t i = indexIn(l, chr);
        if (i >= 0) {
            DPTLine* out = l;
            int32_t at = i;
            dpTLNormaliseInsertPos(&out, &at);
            if (index) *index = at;
            return out;
        }
    }
    return nullptr;
}

DPTLine* galleyFirst(DPTLine* line) {
    // Starting from the galley's first line also finds characters when the given line is in the
    // middle of the chain. A line without a galley, or one whose galley has no line, falls back to
    // its own chain.
    if (line && line->galley) {
        DPTLine* first = dpVisGetTLine(line->galley);
        if (first) return first;
    }
    return dpTLGetFirst(line);
}
}  // namespace

DPTLine* dpTLFindChar(DPTLine* line, DPVisObj* chr, int32_t* index) {
    if (index) *index = 0;
    if (!chr) return nullptr;
    // The line's own galley is searched first, before any page is walked. When nothing is found
    // the index is left at 0, so the null result has to be tested, not the index.
    if (DPTLine* found = searchFrom(galleyFirst(line), chr, index)) return found;
    DPDOC* doc = docOf(line);
    // Only pages already holding text lines are searched: looking must
    // never load or parse a page.
    for (int32_t p = 0; doc && doc->pages && p < doc->pageCount; p++) {
        DPPage* page = doc->pages[p];
        if (!page || !page->galleys) continue;
        if (DPTLine* found = dpPageFindCharInGalley(page, chr, index)) return found;
    }
    if (index) *index = 0;
    return nullptr;
}

DPTLine* dpTLGetCaretPos(DPTLine* line, int32_t* index) {
    if (index) *index = 0;
    DPDOC* doc = docOf(line);
    if (!doc || !doc->caret) return nullptr;
    int32_t at = 0;
    DPTLine* found = searchFrom(galleyFirst(line), doc->caret, &at);
    // A caret at the end of its character stands after it, so the index can equal the line's
    // count.
    if (found && doc->caretAtEnd) at++;
    if (index) *index = found ? at : 0;
    return found;
}

DPTLine* dpPageFindCharTLine(DPPage* page, DPVisObj* chr, int32_t* index) {
    if (index) *index = 0;
    if (!page || !page->galleys) return nullptr;
    return dpPageFindCharInGalley(page, chr, index);
}

DPTLine* dpPageFindCharInGalley(DPPage* page, DPVisObj* chr, int32_t* index) {
    if (index) *index = 0;
    if (!page) return nullptr;
    for (DPVisObj* g = page->galleys; g; g = static_cast<DPTextGroupObj*>(g)->nextGalley)
        if (DPTLine* found = searchFrom(static_cast<DPTextGroupObj*>(g)->firstLine, chr, index))
            return found;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Spacing and baselines

namespace {

void computeSpacing(DPTLine* line, void*) {
    // A lone character has no following gap to measure, so its spacing is zero and the line's
    // factors are left as they are.
    if (line->count == 1) {
        DPTextObj* t = dpVisObjAsText(line->chars[0]);
        if (t) t->charSpacing = t->wordSpacing = 0;
        return;
    }
    std::vector<DPTLCharSpacing> before;
    float lastCs = 0, lastWs = 0, sumCs = 0, sumWs = 0, glyphs = 0, spaces = 0;
    DPSelect* journal = docOf(line) ? docOf(line)->selection : nullptr;
    int32_t pageNum = line->page ? line->page->pageNum : 0;
    for (int32_t i = 0; i + 1 < line->count; i++) {
        DPVisObj* r = line->chars[i];
        DPVisObj* s = line->chars[i + 1];
        DPTextObj* rt = dpVisObjAsText(r);
        DPMatrix inv;
        // A character whose matrix cannot be inverted is skipped along with the gap after it, and
        // its spacing is left as it was.
        if (!rt || !tlInvert(&inv, &rt->textMatrix)) continue;
        DPPoint re = endPoint(r), ss = startPoint(s), rs = startPoint(r);
        float ex, ey, sx, sy, bx, by;
        dpMatrixTransformXY(&ex, &ey, &inv, re.x, re.y);
        dpMatrixTransformXY(&sx, &sy, &inv, ss.x, ss.y);
        dpMatrixTransformXY(&bx, &by, &inv, rs.x, rs.y);
        // The gap is measured along the baseline in the character's own text space, which takes
        // rotation and scale out of it, and then multiplied by the font size: 0.05 at size 12
        // gives 0.6.
        float e = (sx - ex) * rt->fontSize;
        int code = dpTextGetCharCode(r);
        bool space = isBlankCode(code);
        if (e != 0) {
            // The old values are collected before they are overwritten, and handed to the journal
            // in one call after the loop.
            before.push_back({rt->charSpacing, rt->appliedCharSpacing, r});
            if (dpTextIsControl(r, 9)) {
                // The distance after a tab is the tab's own width, so it is stored apart and does
                // not enter the sums or the carried character spacing.
                rt->tabCount = e;
                rt->wordSpacing = lastWs;
            } else if (space) {
                float saved[2] = {rt->appliedWordSpacing, rt->wordSpacing};
                dpTLUndoSave(journal, r, saved, sizeof saved, DP_TL_UNDO_WORD_SPACING, pageNum);
                if (i == 0) lastCs = e;
                // Up to 1, the gap after a space is split: the spacing carried from the text
                // before is character spacing and the rest is word spacing. With 0.2 carried and a
                // gap of 0.8, the split is 0.2 and 0.6. A larger gap goes wholly to character
                // spacing and leaves word spacing 0.
                rt->charSpacing = std::fabs(e) > 1 ? e : lastCs;
                rt->wordSpacing = e - rt->charSpacing;
                sumCs += rt->charSpacing;
                sumWs += rt->wordSpacing;
                lastWs = rt->wordSpacing;
            } else {
                // The gap in front of a tab belongs to the tab stop. It is neither given to this
                // character nor carried on to later ones.
                rt->charSpacing = dpTextIsControl(s, 9) ? 0 : e;
                if (!dpTextIsControl(s, 9)) lastCs = e, sumCs += e;
                rt->wordSpacing = lastWs;
            }
        } else {
            // Touching characters end the carried spacing, so a space further on does not inherit
            // a value from before them.
            lastWs = lastCs = 0;
            rt->wordSpacing = 0;
        }
        float w = std::sqrt((ex - bx) * (ex - bx) + (ey - by) * (ey - by)) * rt->fontSize;
        (space ? spaces : glyphs) += w;
    }
    DPTextObj* last = dpVisObjAsText(line->chars[line->count - 1]);
    // The last character has no gap of its own and takes the values carried to it.
    if (last) last->charSpacing = lastCs, last->wordSpacing = lastWs;
    if (!before.empty()) dpTLUndoSaveCharSpacing(journal, before.data(), int32_t(before.size()));
    if (std::fabs(glyphs) < kTol) return;
    // The factors say how much spacing stretches the bare widths: glyphs of 100 with 5 of
    // character spacing give 1.05. When the glyph widths sum to almost nothing the return above
    // avoids the division, and a line without spaces gets a word factor of 1.
    line->charSpacingFactor = (sumCs + glyphs) / glyphs;
    line->wordSpacingFactor = spaces > 0 ? (sumWs + spaces) / spaces : 1;
}

}  // namespace

void dpTLComputeSpacing(DPTLine* line) {
    if (!line || !line->count) return;
    // Layout lays chars out in reading order: the gap measured is the one
    // that layout keeps, right-to-left runs included.
    dpTLMeasureInReadingLayout(line, computeSpacing, nullptr);
}

void dpTLFixBaselines(DPTLine* line) {
    if (!line || !line->count) return;
    // The reference character supplies the baseline for the whole line. With one or two characters
    // there is no majority to find, so the first one serves.
    DPVisObj* reference = line->chars[0];
    if (line->count > 2) {
        DPMatrix inv;
        if (tlInvert(&inv, dpTextGetMatrix(line->chars[0]))) {
            std::vector<std::pair<float, int32_t>> buckets;
            std::vector<float> values(size_t(line->count));
            for (int32_t i = 0; i < line->count; i++) {
                DPPoint e = endPoint(line->chars[i]);
                float x, y;
                dpMatrixTransformXY(&x, &y, &inv, e.x, e.y);
                // Heights are compared in the first character's text space, so a slanted line
                // still gives equal values along its baseline.
                values[size_t(i)] = y;
                bool found = false;
                for (auto& b : buckets)
                    if (std::fabs(b.first - y) <= kTol) {
                        b.second++;
                        found = true;
                        break;
                    }
                // A bucket starts at 0 and counts further members, which leaves the comparison
                // unchanged. Heights 0, 0, 0.3 and 0 give counts of 2 and 0, so the reference is
                // the first character at height 0. A tie goes to the height met first.
                if (!found && int(buckets.size()) < kMaxBuckets) buckets.push_back({y, 0});
            }
            const std::pair<float, int32_t>* best = nullptr;
            for (const auto& b : buckets)
                if (!best || b.second > best->second) best = &b;
            for (int32_t i = 0; best && i < line->count; i++)
                if (std::fabs(values[size_t(i)] - best->first) <= kTol) {
                    reference = line->chars[i];
                    break;
                }
        }
    }
    // The common font with the line cut out of its chain.
    DPTLine* prev = line->prev;
    DPTLine* next = line->next;
    // The links are put back directly after the call; a return added in between would lose the
    // rest of the chain.
    line->prev = line->next = nullptr;
    float common = 0;
    DPFont* font = dpTLGetMostCommonFont(line, &common);
    line->prev = prev, line->next = next;
    // In a vertical font the characters do not share a horizontal baseline, so rises and positions
    // are left alone.
    if (font && dpFontGetWMode(font) == 1) return;
    DPTextObj* ref = dpVisObjAsText(reference);
    DPMatrix inv;
    if (!ref || !tlInvert(&inv, &ref->textMatrix)) return;
    float previous = common;
    DPDOC* doc = docOf(line);
    for (int32_t i = 0; i < line->count; i++) {
        DPTextObj* t = dpVisObjAsText(line->chars[i]);
        if (!t) continue;
        DPPoint e = endPoint(line->chars[i]);
        float x, offset;
        dpMatrixTransformXY(&x, &offset, &inv, e.x, e.y);
        // The offset and the rise are compared as distances on the page (to
        // half of the tenth of a point that places are read to), so that a
        // character set off by less than a tenth of its size keeps its place.
        float shift = offset * ref->textSize;
        if (t->textSize != 0 && std::isfinite(shift) &&
            std::fabs(shift - t->rise * t->textSize) > 0.05f)
            t->rise = shift / t->textSize;
        // A smaller character off the baseline is raised or lowered text;
        // the size before it stays the one to compare with.
        if (previous - t->textSize > 1 && !dpVisObjGetProp(line->chars[i], "SuperScript") &&
            std::fabs(t->rise) > 0.15f) {
            // The mark is 1 above the baseline and -1 below it. After size 12, two raised
            // characters of size 8 are both marked, because the first does not replace 12 as the
            // size to compare with.
            dpVisObjSetIntProp(doc, line->chars[i], "SuperScript", t->rise < 0 ? -1 : 1);
            continue;
        }
        previous = t->textSize;
    }
    // The reference's matrix moved onto the baseline under the first start.
    DPMatrix m = ref->textMatrix;
    DPPoint s = startPoint(line->chars[0]);
    float bx, by;
    dpMatrixTransformXY(&bx, &by, &inv, s.x, s.y);
    // The first start is projected onto the reference's baseline: its x in that space is kept and
    // its height becomes 0. Layout from there puts the line back where it began, even if its first
    // character is raised.
    dpMatrixTransformXY(&m.e, &m.f, &ref->textMatrix, bx, 0);
    dpTLLayoutCharsFrom(line, 0, &m);
}

void dpTLSpacesTakeColours(DPTLine* line) {
    if (!line) return;
    // Going forward lets a row of spaces pass the colour along, each taking it from the one just
    // before. A space at the start of the line has nothing before it and keeps its own.
    for (int32_t i = 1; i < line->count; i++) {
        if (!spaceOfFont(line->chars[i])) continue;
        DPTextObj* before = dpVisObjAsText(line->chars[i - 1]);
        DPTextObj* s = dpVisObjAsText(line->chars[i]);
        if (before && s && dpTextShareColours(s, before))
            kvnErrorTolerate("a space without memory keeps its colours");
    }
}

void dpTLChainSpreadWordSpacing(DPTLine* line) {
    float current = 0;
    // Looks for the first word spacing that is not near zero, from the given line onward; earlier
    // lines are neither read nor changed. If there is none, current stays 0 and the second pass
    // sets the spaces to 0.
    for (DPTLine* l = line; l && current == 0; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            float ws = dpVisObjAsText(l->chars[i])->wordSpacing;
            if (std::fabs(ws) >= kTol) {
                current = ws;
                break;
            }
        }
    for (DPTLine* l = line; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            // Characters other than blanks keep a spacing of their own if it is not near zero.
            // Spaces with 0, 0.6 and 1.2 all end with 0.6.
            DPTextObj* t = dpVisObjAsText(l->chars[i]);
            int u = unicodeOf(l->chars[i]);
            // Every space takes the value, last ones with 0 included.
            if (isBlankCode(u) || std::fabs(t->wordSpacing) < kTol) t->wordSpacing = current;
        }
}

void dpTLRestoreCharSpacing(DPTLine* line) {
    // The applied spacing is cleared along the whole chain before any line is asked for its
    // alignment and filled in again.
    for (DPTLine* l = line; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) dpVisObjAsText(l->chars[i])->appliedCharSpacing = 0;
    for (DPTLine* l = line; l; l = l->next) {
        int align = dpTLGetAlign(l);
        // Lines with these alignments keep an applied spacing of 0, while the measured value stays
        // in charSpacing.
        if (align == 'F' || align == 'f' || align == 'A') continue;
        for (int32_t i = 0; i < l->count; i++) {
            DPTextObj* t = dpVisObjAsText(l->chars[i]);
            t->appliedCharSpacing = t->charSpacing;
        }
    }
}

void dpTLResetSpacing(DPTLine* line) {
    if (line) dpTLRestoreCharSpacing(line);
}
