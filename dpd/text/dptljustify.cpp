/*
 * Breaks paragraphs into text lines and spaces the characters to suit the alignment. justifyWith
 * prepares the paragraph and calls createJCFromTLine, which empties the lines into a character
 * list, has justifyFrom choose the breaks and lets applyLines write them back. The state of a run
 * sits in the JC, whose saved lines must last until the run has succeeded or been undone; freeJC
 * comes after that. Applied spacing is the result of layout and is kept apart from the spacing the
 * text objects own.
 */
#include "dpd/text/dptljustify.h"

#include <unicode/ubrk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptljustifypriv.h"
#include "dpd/text/dptlrunaround.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptltab.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

namespace {

// The page-space length of the text-space step (dx, 0) under the matrix.
float matrixLength(const DPMatrix& m, float dx) {
    // Only a and b count, since the step has no vertical part. With a = 3, b = 4 and dx = 2 the
    // step becomes (6, 8), which is 10 long. The result has no sign, so callers that need one put
    // it back themselves.
    float x = m.a * dx, y = m.b * dx;
    return std::sqrt(x * x + y * y);
}

}  // namespace

// The character's advance on the page, with extra given in the units of character spacing. At size
// 10, a glyph width of 0.5, extra 2 and a matrix scaling by 10, it is (2 / 10 + 0.5) * 10 = 7.
float dpTextGetCharAdvance(DPVisObj* text, DPFont* font, int code, float extra) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !font) return 0;
    float scale = font->matrix.a;
    float width;
    // A shaped object takes its advance from its clusters, because the width of a single code says
    // nothing about the glyphs chosen in shaping.
    if (dpTextIsShaped(text)) {
        float x = 0, y = 0;
        dpClustersGetAdvance(dpTextGetClusters(text), &x, &y);
        width = x * scale;
    } else {
        width = dpFontCharWidth(font, code, nullptr) * scale;
    }
    // Word spacing belongs to the synthetic space and to code 32 where the font really maps it to
    // a space. In a font that uses code 32 for another glyph it is not added.
    if (code == DP_TEXT_SYNTHETIC_SPACE || (code == 32 && dpFontCodeToUnicode(font, 32) == 32))
        extra += t->wordSpacing;
    // A size of 0 counts as 1, so the division below stays defined.
    float size = t->fontSize != 0 ? t->fontSize : 1;
    return matrixLength(t->textMatrix, extra / size + width);
}

// The bare glyph width on the page: character and word spacing are left out, and so are clusters.
float dpTextGetGlyphWidth(DPVisObj* text, int code) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !t->font) return 0;
    return matrixLength(t->textMatrix, dpFontCharWidth(t->font, code, nullptr) * t->font->matrix.a);
}

float dpTextFromPageDistance(DPVisObj* text, float distance) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    DPMatrix inv;
    if (calcInverseMatrix(&inv, &t->textMatrix)) {
        kvnErrorClear();  // a degenerate matrix measures nothing
        return 0;
    }
    // Measures the length without its sign and restores the sign afterwards. Under a matrix
    // scaling by 10, a page distance of -5 gives -0.5.
    float d = matrixLength(inv, std::fabs(distance));
    return distance < 0 ? -d : d;
}

float dpTextToPageDistance(DPVisObj* text, float distance) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    float d = matrixLength(t->textMatrix, std::fabs(distance));
    return distance < 0 ? -d : d;
}

// ---------------------------------------------------------------------------
// Seams to services other modules provide.

namespace {

bool isCtlChar(DPVisObj* obj) {
    return dpTextIsControl(obj, 1) || dpTextIsControl(obj, 10) || dpTextIsControl(obj, 13);
}

}  // namespace

int jcRunaroundSpan(DPTLine* tline, float y, float* left, float* right) {
    if (!tline || !dpGalleyHasRunaround(tline->galley)) return 0;
    // The limits are read from the line after the width call has answered non-zero. On an answer
    // of 0, left and right keep what the caller put there.
    if (!dpTLGetRunaroundWidth(tline, 0, y)) return 0;
    *left = tline->leftLimit, *right = tline->rightLimit;
    return 1;
}

int jcAppendHyphen(JC* jc, DPTLine* tline, DPVisObj** made) {
    *made = nullptr;
    int32_t before = tline->count;
    DPVisObj* last = before ? tline->chars[before - 1] : nullptr;
    // With a closing break or tab the hyphen is expected in front of it. A line of 5 characters
    // ending in a control character has its hyphen at index 4 afterwards and the control character
    // at 5; otherwise the hyphen is the last, at index 5.
    bool control = last && isCtlChar(last);
    if (int rc = dpTLAppendHyphen(tline, jc->fit, jc->fitUser)) return rc;
    // The line did not grow by exactly one character, so no hyphen is reported: made stays null
    // and the answer is 0.
    if (tline->count != before + 1) return 0;
    // Marked as placed by layout, so that the next layout takes it out.
    DPVisObj* hyphen = tline->chars[control ? before - 1 : before];
    *made = hyphen;
    DPPage* page = tline->page;
    return dpVisObjSetIntProp(page ? page->doc : nullptr, hyphen, "SoftHyphen", 1);
}

// ---------------------------------------------------------------------------
// Spacing of laid-out lines

namespace {

bool isCtl(DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    return t && t->font && dpFontIsUnicode(t->font);
}

bool isBreakObj(DPVisObj* obj) { return dpTextIsControl(obj, 10) || dpTextIsControl(obj, 13); }

// Lays the line's chars out from the first char's matrix with the spacing
// layout decided (applied spacing; a tab its tab value).
void layoutApplied(DPTLine* line) {
    if (!line || !line->count) return;
    struct Own {
        float cs, ws;
    };
    // The layout call reads the objects' own spacing fields, so the applied values are put there
    // for its duration and the real ones are kept here.
    std::vector<Own> own(size_t(line->count));
    for (int32_t i = 0; i < line->count; i++) {
        DPTextObj* t = dpVisObjAsText(line->chars[i]);
        if (!t) continue;
        own[size_t(i)] = {t->charSpacing, t->wordSpacing};
        if (dpTextIsControl(line->chars[i], 9)) {
            // A tab advances by its tab value exactly, whatever its glyph.
            t->charSpacing = t->wordSpacing = 0;
            // The glyph's width is measured with the spacing at 0, by letting the position code
            // move a copy of the matrix and taking the distance it moved.
            DPMatrix probe = t->textMatrix;
            dpTextComputeCharPositions(line->chars[i], &probe);
            float dx = probe.e - t->textMatrix.e, dy = probe.f - t->textMatrix.f;
            float glyph = dpTextFromPageDistance(line->chars[i], std::sqrt(dx * dx + dy * dy));
            // Chosen so that glyph and spacing together make the tab value. At size 10, with a
            // glyph of 0.3 and a tab value of 50, the spacing is 50 - 3 = 47, and 47 / 10 + 0.3 is
            // the 5 text units wanted.
            t->charSpacing = t->tabCount - glyph * t->fontSize;
        } else {
            t->charSpacing = t->appliedCharSpacing, t->wordSpacing = t->appliedWordSpacing;
        }
    }
    // A copy, because the layout moves the matrix along from character to character while it also
    // writes the matrix of the first one.
    DPMatrix m = *dpTextGetMatrix(line->chars[0]);
    dpTLLayoutCharsFrom(line, 0, &m);
    // Puts the objects' own spacing back. Without this the justified spacing would be taken as the
    // text's own and would add up with each layout.
    for (int32_t i = 0; i < line->count; i++) {
        DPTextObj* t = dpVisObjAsText(line->chars[i]);
        if (t) t->charSpacing = own[size_t(i)].cs, t->wordSpacing = own[size_t(i)].ws;
    }
    dpTLComputeBounds(line);
}

// A page distance as spacing of the char (text-space units times size).
float spacingFor(DPVisObj* obj, float distance) {
    // At size 10 under a matrix scaling by 10, a page distance of 5 is 0.5 text units and so a
    // spacing of 5.
    DPTextObj* t = dpVisObjAsText(obj);
    return t ? dpTextFromPageDistance(obj, distance) * t->fontSize : 0;
}

// Moves just the first character. The others follow when layoutApplied lays the line out from its
// matrix, so a call to that must come after this one.
void moveFirstChar(DPTLine* tline, float dx) {
    DPTextObj* t = dpVisObjAsText(tline->chars[0]);
    if (!t || dx == 0) return;
    DPPoint p{t->textMatrix.e, t->textMatrix.f};
    dpPageOffsetPoint(tline->page, &p, dx, 0);
    t->textMatrix.e = p.x, t->textMatrix.f = p.y;
}

// Every char gets its own char spacing and no word spacing.
void naturalSpacing(DPTLine* tline) {
    for (int32_t i = 0; i < tline->count; i++)
        if (DPTextObj* t = dpVisObjAsText(tline->chars[i]))
            t->appliedCharSpacing = t->charSpacing, t->appliedWordSpacing = 0;
    layoutApplied(tline);
}

}  // namespace

void resetJSpacing(DPVisObj** chars, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        DPTextObj* t = dpVisObjAsText(chars[i]);
        if (!t) continue;
        t->appliedCharSpacing = t->charSpacing;
        int code = dpTextGetCharCode(chars[i]);
        int u = dpTextGetUnichar(chars[i]);
        // Word spacing is applied to true spaces and the synthetic space. Code 32 that stands for
        // something else gets 0, and other characters keep the applied word spacing they had.
        if ((code == 32 && u == 32) || code == DP_TEXT_SYNTHETIC_SPACE ||
            u == DP_TEXT_SYNTHETIC_SPACE)
            t->appliedWordSpacing = t->wordSpacing;
        else if (code == 32)
            t->appliedWordSpacing = 0;
    }
}

void applyJLineSpacing(JC* jc, JLine* line) {
    DPTLine* tline = line->tline;
    float e = 0, m = 0;
    // Gives the page distances to add: e after each ordinary character and m after each space.
    fitJLine(jc, line, nullptr, &e, &m);
    // A line squeezed below nine tenths of its character width or six tenths of its word space is
    // marked as not fitting.
    if (line->charRatio < 0.9 || line->wordRatio < 0.6) tline->overset = 1;
    // The walk stops at the last char before a break (or the line's last).
    int32_t stop = tline->count - 1;
    for (int32_t i = 0; i < tline->count; i++)
        if (isBreakObj(tline->chars[i])) {
            // A break at index 0 makes stop -1, and then no character gets spacing. With 6
            // characters and a break at 5, stop is 4: indexes 0 to 3 are spaced and 4 is set to
            // zero below.
            stop = i - 1;
            break;
        }
    for (int32_t i = 0; i < stop && i < tline->count; i++) {
        DPVisObj* c = tline->chars[i];
        DPTextObj* t = dpVisObjAsText(c);
        if (!t) continue;
        int code = dpTextGetCharCode(c);
        int u = dpTextGetUnichar(c);
        // A real space carries the added width as word spacing, on top of its own, and keeps its
        // character spacing unchanged.
        if ((u == 32 && code == 32) || u == DP_TEXT_SYNTHETIC_SPACE) {
            t->appliedWordSpacing = spacingFor(c, m) + t->wordSpacing;
            t->appliedCharSpacing = t->charSpacing;
        } else if (u == 32) {
            // A space under another code than 32 takes no word spacing in dpTextGetCharAdvance, so
            // its own word spacing and the added width both go into the character spacing.
            t->appliedCharSpacing = spacingFor(c, m) + t->charSpacing + t->wordSpacing;
        } else {
            t->appliedWordSpacing = 0;
            t->appliedCharSpacing = spacingFor(c, e) + t->charSpacing;
        }
    }
    // Spacing after the last character would push the line past the edge it was fitted to, so it
    // gets none.
    if (stop >= 0 && stop < tline->count)
        if (DPTextObj* t = dpVisObjAsText(tline->chars[stop]))
            t->appliedCharSpacing = t->appliedWordSpacing = 0;
    // The line after the head is the paragraph's first. For these alignments its start is moved
    // left by the text indent.
    if (line->prev == jc->head && (jc->align == 'f' || (jc->align == 'A' && jc->rtl)))
        moveFirstChar(tline, -jc->textIndent);
    layoutApplied(tline);
}

void alignJLine(float textIndent, int rtl, JLine* line, int divisor) {
    DPTLine* tline = line->tline;
    float end = line->x;
    // Goes back from the end to find where the visible text stops, so that trailing spaces and
    // breaks don't count when the line is centred or set to the right.
    for (int32_t i = tline->count - 1; i >= 0; i--) {
        DPVisObj* c = tline->chars[i];
        DPTextObj* t = dpVisObjAsText(c);
        if (!t) continue;
        int u = dpTextGetUnichar(c);
        int code = dpTextGetCharCode(c);
        if (u > 32 && u != DP_TEXT_SYNTHETIC_SPACE) {
            // Of the last visible character only the spacing behind it is taken off: the advance
            // with spacing less the advance without.
            end -= dpTextGetCharAdvance(c, t->font, code, t->charSpacing) -
                   dpTextGetCharAdvance(c, t->font, code, 0);
            break;
        }
        // A space goes whole, the synthetic space of the control font too;
        // breaks and other control chars take no room.
        bool space = u == 32 || u == DP_TEXT_SYNTHETIC_SPACE;
        if (!space && isCtl(c)) continue;
        if (!space && !dpFontCharIsSpace(t->font, code)) break;
        end -= dpTextGetCharAdvance(c, t->font, code, t->charSpacing);
    }
    // The free room is shared by the divisor. With the right edge at 500 and the text ending at
    // 440, divisor 1 shifts by 60 to the edge and divisor 2 by 30 to the middle.
    float shift = (line->right - end) / float(divisor);
    // Text wider than the line is not pulled to the left, except in a line that keeps the galley's
    // width.
    if (shift < 0 && !tline->fitWidth) shift = 0;
    // The previous entry having no predecessor makes it the head, so this is the paragraph's first
    // line.
    if (rtl && line->prev && !line->prev->prev) shift -= textIndent / float(divisor);
    resetJSpacing(tline->chars, tline->count);
    moveFirstChar(tline, shift);
    layoutApplied(tline);
}

int jcLineChanged(DPVisObj** chars, int32_t count, const JSavedLine* saved) {
    // A line that was not saved, has another number of characters or was empty before counts as
    // changed.
    if (!saved || saved->count != count || saved->count == 0) return 1;
    for (int32_t i = 0; i < count; i++) {
        // Layout makes a new hyphen object each time, so two soft hyphens at the same place are
        // taken as equal even though the pointers differ.
        if (chars[i] != saved->objs[i] &&
            !(dpTextIsSoftHyphen(chars[i]) && dpTextIsSoftHyphen(saved->objs[i])))
            return 1;
        DPTextObj* t = dpVisObjAsText(chars[i]);
        if (!t || !t->chars || !t->chars->count) continue;
        const CharStringEntry& e = t->chars->chars[0];
        // Compares where the first glyph stands now with where it stood before the layout.
        // Differences up to 0.01 are put down to rounding.
        if (std::fabs(e.x0 - saved->xy[2 * i]) > 0.01f ||
            std::fabs(e.y0 - saved->xy[2 * i + 1]) > 0.01f)
            return 1;
    }
    return 0;
}

// Gives each closing break the largest nominal size among the other characters of its line. It
// stops at the paragraph's end and returns that line, or null when the chain ends without a
// paragraph break.
DPTLine* dpTLSizeBreakChars(DPTLine* line) {
    for (DPTLine* l = line; l; l = l->next) {
        // A line holding nothing but its break has no text to take a size from and keeps the one
        // it has.
        if (l->count > 1 && dpTLEndsWithBreak(l)) {
            DPVisObj* brk = l->chars[l->count - 1];
            float size = 0;
            for (int32_t i = 0; i + 1 < l->count; i++) {
                DPVisObj* c = l->chars[i];
                // A bullet may be larger than the text, so it has no say in the size of the break.
                if (dpTextIsBullet(c)) continue;
                float s = dpTextNominalSizeFor(c, dpTextGetFontSize(c));
                if (s > size) size = s;
            }
            if (size > 0 && std::fabs(size - dpTextGetNominalSize(brk)) > 5e-4f)
                dpTextScaleFontSize(brk, l, size);
        }
        if (dpTLEndsWithParaBreak(l)) return l;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The context

namespace {

// One line breaker kept from paragraph to paragraph of a thread: opening
// one loads and builds its rules, which costs more than breaking most
// paragraphs. A layout inside another's callback opens its own.
struct KeptBreaker {
    UBreakIterator* breaker = nullptr;
    // Runs when the thread ends and closes the breaker still in the slot.
    ~KeptBreaker() {
        if (breaker) ubrk_close(breaker);
    }
};
thread_local KeptBreaker tKept;

UBreakIterator* openBreaker(const UChar* text, int32_t length, UErrorCode* status) {
    if (UBreakIterator* b = tKept.breaker) {
        // The slot is emptied while the breaker is in use, so a layout started from within a
        // callback finds none and opens its own instead of changing the text under this one.
        tKept.breaker = nullptr;
        ubrk_setText(b, text, length, status);
        if (U_SUCCESS(*status)) return b;
        // A kept breaker that refuses the new text is closed, and a fresh one is opened with the
        // status reset, as ICU calls do nothing when handed a failed status.
        ubrk_close(b);
        *status = U_ZERO_ERROR;
    }
    return ubrk_open(UBRK_LINE, "zh_CN", text, length, status);
}

void keepBreaker(UBreakIterator* breaker) {
    // The slot holds one breaker. When an inner layout has already returned its own, this one is
    // closed.
    if (tKept.breaker)
        ubrk_close(breaker);
    else
        tKept.breaker = breaker;
}

}  // namespace

void freeJC(JC* jc) {
    // Each pointer is set to null after it is released, so a second call does no harm. jc->first
    // is left alone, because justifyWith reads it after this call.
    if (!jc) return;
    if (jc->head) jcFreeLines(jc->head);
    jc->head = nullptr;
    free(jc->chars);
    jc->chars = nullptr;
    free(jc->text);
    jc->text = nullptr;
    // The breaker still refers to the text freed above, so it must be given new text before its
    // next use; openBreaker does this first.
    if (jc->breaker) keepBreaker(jc->breaker);
    jc->breaker = nullptr;
    if (jc->bestArena) kvnChainDestroy(jc->bestArena, __FILE__, __LINE__);
    // The saved characters, matrices and spacing live in this arena, so restoreSaved and
    // dropSavedHyphens have to run before it goes.
    if (jc->savedArena) kvnChainDestroy(jc->savedArena, __FILE__, __LINE__);
    jc->bestArena = jc->savedArena = nullptr;
    jc->best = nullptr;
    jc->saved = nullptr;
    jc->bestCount = jc->savedCount = 0;
}

namespace {

const JSavedLine* savedOf(JC* jc, DPTLine* tline) {
    for (int32_t i = 0; i < jc->savedCount; i++)
        if (jc->saved[i].tline == tline) return &jc->saved[i];
    return nullptr;
}

void setChars(DPTLine* tline, DPVisObj** objs, int32_t n) {
    // The count is 0 until the new array stands, so a buffer that can't be created leaves an empty
    // line and no stale pointers. objs must not point into the line's own buffer, which is reset
    // before it is read.
    tline->count = 0;
    if (!tline->charBuf) tline->charBuf = kvnBufferCreateX(__FILE__, __LINE__);
    if (!tline->charBuf) return;
    kvnBufferReset(tline->charBuf);
    for (int32_t i = 0; i < n; i++) kvnBufferAddPtr(tline->charBuf, objs[i]);
    // The data pointer is fetched after the last add, because a growing buffer may move its
    // storage.
    tline->chars = static_cast<DPVisObj**>(kvnBufferGetData(tline->charBuf));
    tline->count = n;
}

bool droppedHyphen(DPVisObj* c) { return dpTextIsSoftHyphen(c) && !dpGetRepeatFieldsMode(); }

// After a layout that succeeded the line-end hyphens it left out leave
// the page.
void dropSavedHyphens(JC* jc) {
    for (int32_t i = 0; i < jc->savedCount; i++) {
        const JSavedLine& s = jc->saved[i];
        DPPage* page = s.tline ? s.tline->page : nullptr;
        // A saved hyphen is removed if it still has a predecessor, which shows it is linked in the
        // display list; one already taken out is passed over.
        for (int32_t k = 0; k < s.count && page; k++)
            if (droppedHyphen(s.objs[k]) && s.objs[k]->prev) dpVisListRemove(page, s.objs[k]);
    }
}

// A failed layout puts every char back where it was: an emptied paragraph
// would vanish from find, replace and save. Chars handed on to later lines
// are taken back from them; chars the layout made (hyphens) leave the page.
void restoreSaved(JC* jc) {
    if (!jc->savedCount) return;
    dpTLChainShifted();
    std::unordered_set<DPVisObj*> saved;
    std::unordered_set<DPTLine*> own;
    for (int32_t i = 0; i < jc->savedCount; i++) {
        // own holds the lines that get their characters back below, saved the characters
        // themselves. Sets keep the lookups quick while the rest of the chain is searched.
        own.insert(jc->saved[i].tline);
        for (int32_t k = 0; k < jc->saved[i].count; k++) saved.insert(jc->saved[i].objs[k]);
    }
    std::vector<DPVisObj*> keep;
    // Later lines of the chain may have received some of the paragraph's characters. These are
    // filtered out first, so that no character ends up in two lines once the saved ones are
    // written back.
    for (DPTLine* l = jc->saved[0].tline; l; l = l->next) {
        if (own.count(l)) continue;
        keep.clear();
        for (int32_t i = 0; i < l->count; i++)
            if (!saved.count(l->chars[i])) keep.push_back(l->chars[i]);
        // A line that lost nothing is left untouched and keeps its buffer as it is.
        if (int32_t(keep.size()) != l->count) setChars(l, keep.data(), int32_t(keep.size()));
    }
    for (int32_t i = 0; i < jc->savedCount; i++) {
        JSavedLine& s = jc->saved[i];
        DPTLine* line = s.tline;
        // Only chars the layout made (its hyphens) leave the page; any other
        // char is text the paragraph must not lose.
        for (int32_t k = 0; k < line->count; k++)
            if (!saved.count(line->chars[k]) && dpTextIsSoftHyphen(line->chars[k]) &&
                line->chars[k]->prev && line->page)
                dpVisListRemove(line->page, line->chars[k]);
        setChars(line, s.objs, s.count);
        // The start point and baseline go back together with the characters, so the line's
        // geometry matches the matrices restored below.
        line->startX = s.startX, line->startY = s.startY, line->baseline = s.baseline;
        // Each char where it stood, not laid out anew.
        for (int32_t k = 0; k < line->count && s.matrices; k++) {
            if (DPTextObj* t = dpVisObjAsText(line->chars[k])) {
                t->appliedCharSpacing = s.spacing[2 * k];
                t->appliedWordSpacing = s.spacing[2 * k + 1];
            }
            dpTLSetCharMatrices(line, k, k + 1, &s.matrices[k]);
        }
        dpTLComputeBounds(line);
    }
    // Lines and display list may now disagree about the order of the characters, so the order is
    // set again once all lines are restored.
    dpGalleyReorderChars(jc->saved[0].tline);
}

void startHead(JC* jc, DPTLine* first) {
    JLine* head = jc->head;
    DPRect box;
    jcGalleyBox(first, &box);
    DPTextGroupObj* g = dpGalleyOf(first->galley);
    // The baseline above the first line. At the start of a galley or chain it is the top of the
    // box; otherwise it is the previous baseline less that paragraph's space after, so 700 with a
    // space of 6 gives 694. After a mere line break the space is not taken off.
    if ((g && g->firstLine == first) || !first->prev)
        head->baseline = box.top;
    else
        head->baseline = first->prev->baseline -
                         (dpTLEndsWithLineBreak(first->prev) ? 0 : dpTLGetSpaceAfter(first->prev));
    head->tline = nullptr;
    head->right = head->left = 0;
    // Refills the allowance of hyphenated lines, which the second attempt in createJCFromTLine
    // needs in full again.
    jc->hyphensLeft = jc->maxHyphenLines;
}

// Hands the text of the galley's lines after the line on to the next
// galley.
int handOn(DPTLine* tline) {
    // With no further line in this galley there is nothing to hand on. Otherwise the text moves
    // first and the lines it leaves behind become spares after that.
    if (!tline->next || tline->next->galley != tline->galley) return 0;
    if (int rc = dpTLMoveLinesToNextGalley(tline->next)) return rc;
    dpTLSpareFollowingLines(tline);
    return 0;
}

// Writes the chosen lines into the paragraph's text lines.
int applyLines(JC* jc) {
    JLine* first = jc->head->next;
    if (!first) return 0;
    DPPage* page = jc->first->page;
    DPPageRotation* rot = page ? page->rotation : nullptr;
    // The first chosen line went to another text line than the paragraph began on, or it holds no
    // words. The lines after the old start are then cleared out of its galley.
    if (first->tline != jc->first || !first->words) {
        if (int rc = handOn(jc->first)) return rc;
        // An empty first entry is passed over when another follows, so the writing starts with the
        // first line that may have text.
        if (!first->words && first->next) first = first->next;
    }
    for (JLine* l = first; l && l->next; l = l->next) {
        JLine* n = l->next;
        // Where two neighbouring lines lie in different galleys, the text left behind the earlier
        // one is handed on, so that it doesn't stand between them.
        if (n->owner == n && l->owner->tline->galley != n->tline->galley)
            if (int rc = handOn(l->owner->tline)) return rc;
    }
    // As many empty text lines as the lines need.
    int32_t need = 0;
    // Segments between tabs share the text line of their owner and are not counted. Three lines,
    // one of them split into two segments, are four entries but need three text lines.
    for (JLine* l = first; l; l = l->next)
        if (l->owner == l) need++;
    DPTLine* start = first->tline;
    int32_t empty = 0;
    DPTLine* t = start;
    DPTLine* lastEmpty = nullptr;
    // Counts the empty lines already there, up to the number needed. t ends on the first line with
    // text or on the first empty one too many.
    while (t && !t->count && empty < need) {
        empty++;
        lastEmpty = t;
        t = t->next;
    }
    // More empty lines than needed: the following text moves up, but only
    // once the lines are written, so that a failure before leaves the next
    // paragraph's chars in their own lines for the restore.
    DPTLine* closeUpAt = nullptr;
    if (empty == need && t && !t->count) {
        closeUpAt = t;
    } else if (empty < need) {
        // The missing lines are opened in front of the following text, or at the last empty line
        // when the chain ends there.
        if (int rc = dpTLOpenLines(t ? t : lastEmpty, need - empty)) return rc;
    }
    DPTLine* next = start;
    for (JLine* l = first; l; l = l->next) {
        // An owner stands before its segments in the list, so its text line is already set when a
        // segment asks for it.
        if (l->owner != l) {
            l->tline = l->owner->tline;
            continue;
        }
        if (!next) return KVN_FAIL(KVN_ERR_RANGE, "Cannot justify text");
        l->tline = next;
        next = next->next;
    }
    // Each round handles one text line: its owner and the segments that follow, up to end.
    for (JLine* owner = first; owner;) {
        JLine* end = owner->next;
        while (end && end->owner == owner) end = end->next;
        DPTLine* tl = owner->tline;
        // The segments sit on one baseline, the lowest any of them needs.
        for (JLine* l = owner->next; l != end; l = l->next)
            if (l->baseline < owner->baseline) owner->baseline = l->baseline;
        DPRect box;
        jcGalleyBox(tl, &box);
        float shareBefore = 0;
        for (JLine* l = owner; l != end; l = l->next) {
            float y = owner->baseline;
            // Next to a runaround the line already knows where it starts; elsewhere the position
            // counts from the galley's left edge.
            float x = (l == owner && tl->runaround) ? tl->startX : box.left + l->left;
            if (l != owner && (l->tabType == 'C' || l->tabType == 'R')) {
                float S = 0, trail = 0;
                for (JWord* w = l->words; w; w = w->next) {
                    JWordMeasure m;
                    jcMeasureWord(jc, w->chars, &m);
                    S += m.ink + m.trailing;
                    // trail is the white space at the segment's end. A word with visible
                    // characters starts it anew, and a word of spaces adds to it.
                    trail = m.nonSpaces ? m.trailing : trail + m.trailing;
                }
                float q, share;
                if (l->tabType == 'C') {
                    // Centres the visible part on the stop. With the stop at 200, the segment
                    // starting at 120, a width of 50 and 10 of it trailing, the shift is 80 - 40 /
                    // 2 = 60, and half the trailing space, 5, is kept for the next segment.
                    q = l->tabPos - l->left - (S - trail) / 2;
                    share = trail / 2;
                } else {
                    // Sets the visible part against the right edge. From 240 to 300 with 40 of
                    // visible width the shift is 20; the trailing space hangs over and is kept
                    // whole for the next segment.
                    q = l->right - l->left - (S - trail);
                    share = trail;
                }
                // Takes off what the segment before left over in trailing space, so that space
                // isn't counted twice in the positions.
                q -= shareBefore;
                shareBefore = share;
                l->segmentShift = q;
                if (q != 0 && tl->count) {
                    // The last character written so far is the tab that leads to this segment. The
                    // shift becomes its tab value, which layoutApplied turns into the gap.
                    DPVisObj* tab = tl->chars[tl->count - 1];
                    if (DPTextObj* tt = dpVisObjAsText(tab)) tt->tabCount = spacingFor(tab, q);
                    x += q;
                    l->x += q;
                }
            }
            DPPoint p{x, y};
            // The lines are reckoned upright, while text matrices are in page space, so the point
            // is turned back by the page's rotation.
            pageRotPointBack(rot, &p);
            if (!tl->count && tl->charBuf) kvnBufferReset(tl->charBuf);
            if (!tl->charBuf) tl->charBuf = kvnBufferCreateX(__FILE__, __LINE__);
            if (!tl->charBuf) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            int32_t added = 0;
            for (JWord* w = l->words; w; w = w->next)
                for (int32_t k = 0; k < w->count; k++) {
                    DPVisObj* c = w->chars[k].obj;
                    DPTextObj* ct = dpVisObjAsText(c);
                    if (!ct) continue;
                    // Each character gets the vertical position at once. The horizontal one is set
                    // for the first character of the segment, and the others get theirs when the
                    // line is laid out.
                    ct->textMatrix.f = p.y;
                    if (dpTextIsControl(c, 9)) {
                        JLine* n = l->next;
                        bool toSeg = n && n != end && n->owner == owner &&
                                     (n->tabType == 'L' || n->tabType == 'S');
                        // For a left or start segment the tab fills the room from the end of this
                        // segment to the start of the next: 144 - 90 gives 54. For centred and
                        // right segments it stays 0 here and is set when that segment's turn
                        // comes.
                        ct->tabCount = toSeg ? spacingFor(c, n->left - l->x) : 0;
                        // A stop that does not inherit field ids takes the
                        // tab out of its field.
                        DPDict* stop = jc->para ? dpParaGetNextTab(jc->para, l->x) : nullptr;
                        if (stop && !dpParaGetTabInheritsFID(stop))
                            if (int rc = dpTextRemoveFID(c)) return rc;
                    } else {
                        ct->tabCount = 0;
                    }
                    if (!added) ct->textMatrix.e = p.x;
                    if (kvnBufferAddPtr(tl->charBuf, c)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                    added++;
                }
            // Fetched again after each segment, as adding characters may have moved the buffer.
            // The count adds up over the segments of the line.
            tl->chars = static_cast<DPVisObj**>(kvnBufferGetData(tl->charBuf));
            tl->count += added;
            tl->baseline = y;
            if (l == owner) {
                tl->startX = p.x, tl->startY = p.y;
                (void)l->tabMoved;
            }
            if (l->hyphenated && l->words && tl->count) {
                DPVisObj* hyphen = nullptr;
                int rc = jcAppendHyphen(jc, tl, &hyphen);
                if (rc) return rc;
                // The spacing below fits the line with the hyphen drawn, not
                // the one estimated (it may come from a fall-back font). It
                // ends the line, so it counts without spacing.
                DPTextObj* ht = dpVisObjAsText(hyphen);
                JWord* w = l->tail;
                // The width of the line's last character is replaced by the real hyphen's before
                // the spacing is worked out below.
                if (ht && w && w->count)
                    w->chars[w->count - 1].width =
                        dpTextGetCharAdvance(hyphen, ht->font, dpTextGetCharCode(hyphen), 0);
            }
        }
        if (tl->count) {
            JLine* after = end;
            // The paragraph's last line has no words after it. A line that keeps the galley's
            // width is not treated as last, so it is justified like the others.
            bool last = !(tl->fitWidth || (after && after->words));
            bool lineBreak = dpTLEndsWithLineBreak(tl);
            bool compressed =
                !jc->fitWidthOverflow && ((owner->wordRatio < 1 && owner->charRatio <= 1) ||
                                          (owner->wordRatio == 1 && owner->charRatio < 0.99));
            // A compressed line made of a single segment must have its spacing applied whatever
            // the alignment, because its text is wider than the room at natural spacing.
            if (compressed && owner->next == end) {
                applyJLineSpacing(jc, owner);
            } else {
                switch (jc->align) {
                case 'F':
                case 'f':
                case 'A':
                    // Lines before the last are justified unless they end in a line break. After
                    // such a break 'A' goes back to the text's own spacing, while 'F' and 'f' also
                    // drop the word spacing.
                    if (!last) {
                        if (!lineBreak)
                            applyJLineSpacing(jc, owner);
                        else if (jc->align == 'A') {
                            resetJSpacing(tl->chars, tl->count);
                            layoutApplied(tl);
                        } else {
                            naturalSpacing(tl);
                        }
                    } else if (jc->align == 'A') {
                        // The three differ in the last line: 'A' stretches it as well, 'f' sets it
                        // against the right edge, and 'F' leaves it at natural width.
                        applyJLineSpacing(jc, owner);
                    } else if (jc->align == 'f') {
                        alignJLine(jc->textIndent, jc->rtl, owner, 1);
                    } else {
                        naturalSpacing(tl);
                    }
                    break;
                // Centred and right-set lines differ just in the divisor, 2 or 1, which decides
                // how much of the free room goes to the left.
                case 'C': alignJLine(jc->textIndent, jc->rtl, owner, 2); break;
                case 'R': alignJLine(jc->textIndent, jc->rtl, owner, 1); break;
                default:
                    resetJSpacing(tl->chars, tl->count);
                    layoutApplied(tl);
                    break;
                }
            }
        }
        owner = end;
    }
    if (closeUpAt)
        if (int rc = dpTLCloseUpLines(closeUpAt)) return rc;
    // Lines whose chars stayed put are not marked changed.
    for (DPTLine* l = start; l; l = l->next) {
        const JSavedLine* s = savedOf(jc, l);
        bool inRun = false;
        for (JLine* j = first; j && !inRun; j = j->next) inRun = j->tline == l;
        // A line that was neither saved nor written lies behind the paragraph, so the walk ends
        // there.
        if (!s && !inRun) break;
        if (jcLineChanged(l->chars, l->count, s)) {
            l->changed = 1;
            l->needsReflow = 1;
            dpTLComputeBounds(l);
        }
    }
    // The paragraph may now start on another text line. justifyWith goes on from here for the tabs
    // and the break sizes.
    jc->first = first->tline;
    DPTLine* lastWritten = jc->first;
    for (JLine* l = first; l; l = l->next) lastWritten = l->tline;
    // The characters of the lines written are put into line order in the display list too, from
    // the first line to the last one used.
    dpGalleyReorderRun(jc->first, lastWritten);
    if (jc->fitWidthOverflow) dpGalleyFitBoxToLines(jc->first->galley);
    DPObj* count = dpTLGetParaAttr(jc->first, "EditCount");
    DPObj v{};
    v.type = DP_INT;
    // Missing or non-integer counts are taken as 0, so the first layout stores 1.
    // createJCFromTLine takes a snapshot while the count is still 0.
    v.u.i = (count && count->type == DP_INT ? count->u.i : 0) + 1;
    dpTLSetParaAttr(jc->first, "EditCount", &v);
    kvnErrorClear();  // a paragraph without a Para dict keeps no count
    return 0;
}

// Fills the char list, saves and empties the paragraph's lines, opens the
// line breaker.
int gatherChars(JC* jc, const std::vector<DPTLine*>& lines) {
    int32_t n = 0;
    for (DPTLine* l : lines) n += l->count;
    if (!n) return KVN_FAIL(19, "Nothing to justify");
    // One entry more than there are characters, so the list ends in a zeroed one.
    jc->chars = static_cast<JCChar*>(calloc(size_t(n) + 1, sizeof(JCChar)));
    jc->saved = static_cast<JSavedLine*>(
        kvnChainAllocX(jc->savedArena, sizeof(JSavedLine) * lines.size(), __FILE__, __LINE__));
    if (!jc->chars || !jc->saved) return KVN_FAIL(KVN_ERR_NO_MEMORY, "createJCFromTLine");
    int32_t k = 0;
    for (DPTLine* l : lines) {
        JSavedLine& s = jc->saved[jc->savedCount++];
        // The line's start and baseline are saved before it is emptied; the arrays for its
        // characters follow when it has any.
        s = JSavedLine{l, nullptr, nullptr, 0, nullptr, nullptr, l->startX, l->startY, l->baseline};
        if (l->count) {
            size_t n = size_t(l->count);
            s.objs = static_cast<DPVisObj**>(
                kvnChainAllocX(jc->savedArena, sizeof(DPVisObj*) * n, __FILE__, __LINE__));
            s.xy = static_cast<float*>(
                kvnChainAllocX(jc->savedArena, sizeof(float) * 2 * n, __FILE__, __LINE__));
            s.matrices = static_cast<DPMatrix*>(
                kvnChainAllocX(jc->savedArena, sizeof(DPMatrix) * n, __FILE__, __LINE__));
            s.spacing = static_cast<float*>(
                kvnChainAllocX(jc->savedArena, sizeof(float) * 2 * n, __FILE__, __LINE__));
            if (!s.objs || !s.xy || !s.matrices || !s.spacing)
                return KVN_FAIL(KVN_ERR_NO_MEMORY, "createJCFromTLine");
        }
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* c = l->chars[i];
            DPTextObj* t = dpVisObjAsText(c);
            s.objs[s.count] = c;
            const CharStringEntry* e =
                t && t->chars && t->chars->count ? &t->chars->chars[0] : nullptr;
            s.xy[2 * s.count] = e ? e->x0 : 0;
            s.xy[2 * s.count + 1] = e ? e->y0 : 0;
            if (t) {
                s.matrices[s.count] = t->textMatrix;
                s.spacing[2 * s.count] = t->appliedCharSpacing;
                s.spacing[2 * s.count + 1] = t->appliedWordSpacing;
            }
            s.count++;
            // The line-end hyphens of the last layout are left out of this
            // one; they stay in the saved copy (and on the page) until the
            // layout has succeeded, so that a failed one gives them back.
            if (droppedHyphen(c)) continue;
            int u = dpTextGetUnichar(c);
            // A character without a Unicode value is handled as a synthetic space, so the line
            // breaker sees a place where a line may end.
            if (u == 0) u = DP_TEXT_SYNTHETIC_SPACE;
            JCChar& jch = jc->chars[k++];
            jch.code = uint16_t(u);
            jch.obj = c;
            jch.width =
                t ? dpTextGetCharAdvance(c, t->font, dpTextGetCharCode(c), t->charSpacing) : 0;
            // Breaks, tabs and other control codes take no room; the
            // synthetic space of the control font is a space like any other.
            if (isCtl(c) && dpTextGetCharCode(c) < 32) jch.width = 0;
        }
        // The line is emptied only after its characters are in the saved copy. From here until
        // applyLines they are held by the JC alone, so a failure has to pass through restoreSaved.
        l->count = 0;
        if (l->charBuf) kvnBufferReset(l->charBuf);
    }
    jc->count = k;
    // All characters were hyphens left out of this layout, so no text remains to break.
    if (!k) return KVN_FAIL(19, "Nothing to justify");
    // Search is switched on for paragraphs of fewer than 850 characters; 849 still has it and 850
    // does not.
    jc->search = k < 850 ? 1 : 0;
    jc->text = static_cast<uint16_t*>(calloc(size_t(k) + 1, sizeof(uint16_t)));
    if (!jc->text) return KVN_FAIL(KVN_ERR_NO_MEMORY, "createJWords");
    for (int32_t i = 0; i < k; i++) {
        uint16_t u = jc->chars[i].code;
        if (dpTextIsControl(jc->chars[i].obj, 9)) u = 9;
        // The breaker gets a copy in which tabs are 9 and synthetic spaces and line feeds are
        // plain spaces. One text unit stands for one entry of jc->chars, so break positions can be
        // used as indexes into that list.
        if (u == DP_TEXT_SYNTHETIC_SPACE || u == 10) u = 32;
        jc->text[i] = u;
    }
    UErrorCode status = U_ZERO_ERROR;
    jc->breaker = openBreaker(reinterpret_cast<const UChar*>(jc->text), k, &status);
    if (U_FAILURE(status)) {
        jc->breaker = nullptr;
        return KVN_FAIL(24, "ICU error: (createJWords) %d", int(status));
    }
    return 0;
}

}  // namespace

// Lays out the lines from first to the next paragraph break. On failure after the lines were
// emptied, restoreSaved is called before returning; on success the saved copy stays for the
// caller, who may still need it when the tabs fail.
int createJCFromTLine(JC* jc, DPTLine* first) {
    jc->textIndent = dpTLGetParaReal(first, "TextIndent");
    jc->startIndent = dpTLGetParaReal(first, "StartIndent");
    jc->first = first;
    jc->startsPara = !first->prev || dpTLEndsWithParaBreak(first->prev) ? 1 : 0;
    std::vector<DPTLine*> lines;
    for (DPTLine* l = first; l; l = l->next) {
        l->overset = 0;
        lines.push_back(l);
        if (dpTLEndsWithParaBreak(l)) break;
    }
    DPTLine* filled = nullptr;
    for (DPTLine* l : lines)
        if (l->count) {
            filled = l;
            break;
        }
    // A paragraph without characters is no error. It returns before the arenas are made, and
    // freeJC copes with a JC in that state.
    if (!filled) return 0;
    dpTLGetParaLeading(filled, &jc->leadingMode, &jc->leading);
    jc->bestArena = kvnChainCreate(8192);
    jc->savedArena = kvnChainCreate(8192);
    if (!jc->bestArena || !jc->savedArena) return KVN_FAIL(KVN_ERR_NO_MEMORY, "createJCFromTLine");
    // The snapshot has to come before the undo hold below, and before gatherChars empties the
    // lines.
    if (dpTLGetParaReal(first, "EditCount") == 0) dpTLSnapShot(first);
    // Read while the lines still hold the paragraph's break.
    DPObj* noHyphen = dpTLGetParaAttr(first, "NoHyphenate");
    if (noHyphen && noHyphen->type == DP_BOOL && noHyphen->u.i) jc->maxHyphenLines = 0;
    if (!jc->para) jc->para = dpTLGetParaDict(first, nullptr);
    DPDOC* doc = first->page ? first->page->doc : nullptr;
    DPSelect* sel = doc ? doc->selection : nullptr;
    dpSelectUndoHold(sel, 1);
    // Releases the hold on each way out of the function, the error returns included.
    struct Hold {
        DPSelect* sel;
        ~Hold() { dpSelectUndoHold(sel, 0); }
    } hold{sel};
    if (int rc = gatherChars(jc, lines)) {
        restoreSaved(jc);
        return rc;
    }
    jc->head = jcNewLine();
    if (!jc->head) {
        restoreSaved(jc);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "createJLine");
    }
    startHead(jc, first);
    JLine* line = jcFirstLine(jc, first);
    float score = line ? justifyFrom(jc, 0, line) : kJCFail;
    // kJCFail stands for no layout found, and a usable score lies below it. The margin of 0.1
    // keeps rounding from turning a failure into a success.
    if (!(score < kJCFail - 0.1f)) {
        bool marks = false;
        // Before giving up, the fit-width marks are cleared along the whole chain. If there were
        // any, the search runs once more without them.
        for (DPTLine* l = dpTLGetFirst(first); l; l = l->next)
            if (l->fitWidth) l->fitWidth = 0, marks = true;
        if (marks) {
            // The second attempt must start like the first: the chosen lines, the best result and
            // the head's baseline are all set back.
            jcFreeLines(jc->head->next);
            jc->head->next = nullptr;
            jc->bestCount = 0;
            jc->bestScore = kJCFail;
            startHead(jc, first);
            line = jcFirstLine(jc, first);
            score = line ? justifyFrom(jc, 0, line) : kJCFail;
        }
        if (!(score < kJCFail - 0.1f)) {
            restoreSaved(jc);
            return KVN_FAIL(19, "Cannot justify text");
        }
    }
    if (int rc = applyLines(jc)) {
        restoreSaved(jc);
        return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Entries

void jcFillParams(JC* jc, int align) {
    *jc = JC{};
    jc->align = char(align);
    // The parameter sets: min and max word ratio, min and max char ratio,
    // hyphenated lines, shortest hyphenated word, penalty weight.
    struct Set {
        const char* aligns;
        float minWord, maxWord, minChar, maxChar;
        int32_t hyphens, hyphenLength;
        float penalty;
    };
    static const Set sets[] = {
        {"FAf", 0.95f, 1.5f, 0.925f, 1.1f, 8, 3, 110},
        {"C", 1, 1, 1, 2, 0, 100, 200},
        {"LR", 1, 100, 1, 100, 1, 3, 200},
    };
    // The test for a positive value matters, because strchr finds the closing zero of a string
    // when asked for 0. An alignment outside the three sets keeps the JC's initial limits.
    for (const Set& set : sets)
        if (align > 0 && strchr(set.aligns, align)) {
            // For 'C' the word ratio is fixed at 1, while 'F', 'A' and 'f' let it run from 0.95 to
            // 1.5, so a 4-unit space may become 3.8 to 6 wide.
            jc->minWordRatio = set.minWord, jc->maxWordRatio = set.maxWord;
            jc->minCharRatio = set.minChar, jc->maxCharRatio = set.maxChar;
            jc->maxHyphenLines = set.hyphens, jc->minHyphenLength = set.hyphenLength;
            jc->penalty = set.penalty;
        }
    // Comes after the table so that it replaces the lower limits chosen there, whatever the
    // alignment.
    if (dpGetListLayoutMode()) jc->minWordRatio = 0.6f, jc->minCharRatio = 0.5f;
    jc->lineCost = 0.5f;
    jc->bestScore = kJCFail;
}

namespace {

// A leader as it was before the layout collapsed it into a plain tab char:
// its glyphs, font, length and spacing, and (a detected dot leader) the
// full stops after it that went, with their places.
struct HeldLeader {
    DPTLine* line;
    DPVisObj* chr;
    std::vector<CharStringEntry> entries;
    DPFont* font;
    // Tells a Len of 0 from a missing one, so that undoing removes the key where there was none.
    bool hadLen;
    int32_t len;
    float wordSpacing, appliedWordSpacing, tabCount;
    std::vector<DPVisObj*> followers;
    // One matrix for each follower, and two spacing values: character spacing at 2k and word
    // spacing at 2k + 1.
    std::vector<DPMatrix> matrices;
    std::vector<float> spacing;
};

int32_t leaderLen(DPVisObj* c, bool* had) {
    DPTextObj* t = dpVisObjAsText(c);
    DPObj* v = t && t->attribs ? dpDictValue(t->attribs, "Len") : nullptr;
    *had = v != nullptr;
    return v && v->type == DP_INT ? v->u.i : 0;
}

// The leaders the collapse before layout will change, from `first` to the
// end of its paragraph (the walk of dpTLUpdateTabLeaders).
std::vector<HeldLeader> holdLeaders(DPTLine* first) {
    // Must run before dpTLUpdateTabLeaders, because it reads the state that call changes.
    std::vector<HeldLeader> held;
    for (DPTLine* l = first; l; l = l->next) {
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* c = l->chars[i];
            DPTextObj* t = dpVisObjAsText(c);
            bool had = false;
            int32_t len = t && dpTextIsTabOrLeader(c) ? leaderLen(c, &had) : 0;
            if (len <= 0) continue;
            HeldLeader h{
                l,           c,  {}, t->font, had, len, t->wordSpacing, t->appliedWordSpacing,
                t->tabCount, {}, {}, {}};
            if (t->chars) h.entries.assign(t->chars->chars, t->chars->chars + t->chars->count);
            // A single glyph with a length above 1 means the rest of the leader stands as separate
            // characters behind it. With the leader at 4, a length of 6 and 9 characters in the
            // line, indexes 5 to 8 are held.
            if (t->chars && t->chars->count == 1 && len > 1)
                for (int32_t k = i + 1; k <= std::min(l->count - 1, i + len); k++) {
                    DPTextObj* f = dpVisObjAsText(l->chars[k]);
                    h.followers.push_back(l->chars[k]);
                    h.matrices.push_back(f ? f->textMatrix : DPMatrix{});
                    h.spacing.push_back(f ? f->appliedCharSpacing : 0);
                    h.spacing.push_back(f ? f->appliedWordSpacing : 0);
                }
            held.push_back(std::move(h));
        }
        if (dpTLEndsPara(l)) break;
    }
    return held;
}

// After a failed layout (its lines back as they were after the collapse)
// each leader is as it was before it.
void putLeadersBack(std::vector<HeldLeader>& held) {
    for (auto h = held.rbegin(); h != held.rend(); ++h) {
        DPTLine* l = h->line;
        DPTextObj* t = dpVisObjAsText(h->chr);
        int32_t at = -1;
        // The position is looked up anew, since indexes noted before the layout may no longer
        // hold. A leader that is not in its line any more is passed over.
        for (int32_t i = 0; i < l->count && at < 0; i++)
            if (l->chars[i] == h->chr) at = i;
        if (at < 0 || !t || !l->page) continue;
        const uint64_t n = h->entries.size();
        if (n) {
            // The present string is reused when it has room for the old glyphs; otherwise a new
            // one comes from the page's object arena, so it lives as long as the page's objects.
            if (!t->chars || t->chars->capacity < n) {
                CharString* cs = csalloc(n, l->page->objectArena);
                if (!cs) {
                    kvnErrorTolerate("a leader that cannot be given back stays a tab char");
                    continue;
                }
                t->chars = cs;
            }
            memcpy(t->chars->chars, h->entries.data(), sizeof(CharStringEntry) * n);
            t->chars->count = n;
        }
        t->font = h->font;
        if (t->attribs) {
            if (h->hadLen)
                dpDictPutInt(t->attribs, "Len", h->len);
            else
                dpDictRemoveKey(t->attribs, "Len");
        }
        t->wordSpacing = h->wordSpacing, t->appliedWordSpacing = h->appliedWordSpacing;
        t->tabCount = h->tabCount;
        DPMatrix m = t->textMatrix;
        // The positions of the glyphs are worked out from a copy of the matrix, so the leader
        // itself stays where it is.
        dpTextComputeCharPositions(h->chr, &m);
        if (!h->followers.empty()) {
            if (dpTLInsertCharObjects(l, at + 1, h->followers.data(),
                                      int32_t(h->followers.size()))) {
                kvnErrorTolerate("full stops that cannot be given back are left out");
                continue;
            }
            // The insertion gives the full stops back to the line, and then each gets the spacing
            // and matrix it had, so they stand where they stood.
            for (size_t k = 0; k < h->followers.size(); k++) {
                if (DPTextObj* f = dpVisObjAsText(h->followers[k])) {
                    f->appliedCharSpacing = h->spacing[2 * k];
                    f->appliedWordSpacing = h->spacing[2 * k + 1];
                }
                int32_t i = at + 1 + int32_t(k);
                dpTLSetCharMatrices(l, i, i + 1, &h->matrices[k]);
            }
        }
        dpTLComputeBounds(l);
    }
}

// Lays out the paragraph of *line; `begun`, when given, receives the text
// line the layout began on and `mark` that line's fit-width mark as it was
// before the layout.
int justifyWith(JC* jc, DPTLine** line, bool ownWordSpacing, DPTLine** begun = nullptr,
                int* mark = nullptr) {
    if (!line || !*line) return 0;
    DPTLine* start = dpTLGetBreakStart(*line);
    for (DPTLine* l = start; l; l = l->next) {
        for (int32_t i = 0; i < l->count; i++) {
            DPTextObj* t = dpVisObjAsText(l->chars[i]);
            if (!t) continue;
            // Clears what an earlier layout applied. The widths measured next would otherwise
            // depend on the previous result.
            t->appliedWordSpacing = ownWordSpacing ? t->wordSpacing : 0;
            if (dpTextGetCharCode(l->chars[i]) == DP_TEXT_SYNTHETIC_SPACE)
                t->appliedCharSpacing = 0;
        }
        if (dpTLEndsWithParaBreak(l)) break;
    }
    jc->para = dpTLGetParaDict(start, nullptr);
    DPTLine* begin = start;
    while (begin->prev && !begin->prev->count) begin = begin->prev;
    if (begin->prev) {
        DPTLine* p = begin->prev;
        // The text before is in another galley, which may have room left. A line is added behind
        // that galley's last one and the layout begins there; if none can be added it begins where
        // it was.
        if (start->galley != p->galley && p->galley != begin->galley) {
            DPTLine* last = p;
            while (last->next && last->next->galley == p->galley) last = last->next;
            DPTLine* added = dpGalleyAddLine(p->galley, last);
            if (added) begin = added;
        }
    }
    // Leaders go back to plain tab chars for the layout; a failed one gives
    // them back as they were.
    std::vector<HeldLeader> leaders = holdLeaders(begin);
    dpTLUpdateTabLeaders(begin);
    if (begun) *begun = begin;
    // Read before the layout, because createJCFromTLine may clear the mark in its second attempt.
    if (mark) *mark = begin->fitWidth;
    int rc = createJCFromTLine(jc, begin);
    if (!rc) {
        // Tabs are laid out on the written lines. A failure here comes after applyLines has
        // finished, so the saved lines have to be restored at this point.
        rc = dpTLLayoutTabs(jc->first ? jc->first : begin);
        if (rc) restoreSaved(jc);
    }
    if (rc) {
        KVNErrorKeeper kept;  // the layout's own error outlives the repair
        // The lines must be back before the leaders are, since a leader is looked up in the line
        // it was held from.
        putLeadersBack(leaders);
    } else {
        dropSavedHyphens(jc);
    }
    // Comes after the repair and after the hyphens are dropped, both of which read the saved lines
    // it frees. On an error the caller's line pointer stays unchanged.
    freeJC(jc);
    if (rc) return rc;
    *line = dpTLSizeBreakChars(jc->first ? jc->first : begin);
    return 0;
}

}  // namespace

int dpTLJustifyPara(DPTLine** line, DPTLFitProc fit, void* user, int align) {
    JC jc;
    jcFillParams(&jc, align);
    jc.fit = fit, jc.fitUser = user;
    // A single pass that starts with applied word spacing at 0. The second pass for lines that
    // keep the galley's width exists just in dpTLJustifyParaWith.
    return justifyWith(&jc, line, false);
}

int dpTLJustifyParaWith(JC* jc, DPTLine** line) {
    if (!jc) return KVN_FAIL(KVN_ERR_RANGE, "dpTLJustifyParaWith");
    // The run uses up its JC, so the settings are copied beforehand for a second pass. The JC must
    // not own any buffers yet, or both copies would point to them.
    JC copy = *jc;
    DPTLine* first = nullptr;
    int mark = 0;
    int rc = justifyWith(jc, line, true, &first, &mark);
    if (rc || !mark || !first || !first->galley) return rc;
    // A line that keeps the galley's width: when the galley's columns or its
    // cut to the page change its box, the paragraph is laid out once more
    // without the mark.
    DPVisObj* galley = first->galley;
    // Both calls are made before either answer is tested, as each may change the galley's box and
    // both changes are wanted.
    bool columns = dpGalleyComputeColumnsRunaround(galley, 15) != 0;
    bool clipped = dpGalleyClipToPage(galley, first->page) != 0;
    if (!columns && !clipped) return 0;
    DPTLine* again = jc->first ? jc->first : first;
    *jc = copy;
    // The mark is off for the second pass only and is put back afterwards even when that pass
    // fails.
    first->fitWidth = 0;
    rc = justifyWith(jc, &again, true);
    first->fitWidth = mark;
    if (rc) return rc;
    if (line) *line = again;
    // The line's old extent is redrawn with the galley's new one.
    DPRect box;
    dpGalleyGetBBox(galley, &box);
    // Adds the galley's box to the area the line has swept.
    rectUnion(&first->sweptBox, &first->sweptBox, &box);
    return 0;
}

namespace {

int alignPara(DPTLine** line, DPTLFitProc fit, void* user, int align) {
    JC jc;
    // Sets the limits for the alignment first; the fit callback has to be set after it, because
    // jcFillParams resets the whole JC.
    jcFillParams(&jc, align);
    jc.fit = fit, jc.fitUser = user;
    return dpTLJustifyParaWith(&jc, line);
}

}  // namespace

int dpTLAlignParaStart(DPTLine** line, DPTLFitProc fit, void* user) {
    // 'L' reaches the default branch in applyLines: the text keeps its own spacing and is not
    // shifted.
    return alignPara(line, fit, user, 'L');
}

int dpTLAlignParaEnd(DPTLine** line, DPTLFitProc fit, void* user) {
    return alignPara(line, fit, user, 'R');
}

int dpTLAlignParaCenter(DPTLine** line, DPTLFitProc fit, void* user) {
    return alignPara(line, fit, user, 'C');
}
