// Lines of a page: whether a word continues the page's last line, prefix
// superscripts, superscripts, subscripts and accents measured against the
// line's most common baseline, and vertical rules between boxes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnlinepriv.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"

using kvnline::isWhite;
using kvnline::kMaxLength;
using kvnline::kTiny;
using kvnline::leftOf;

namespace {

// Judges a word against a line by angle, size, position and text-object state. lineAcceptsWord
// runs through its refusals and hands smaller words to the superscript and subscript tests, which
// measure against the word getModalBaseLine1 elects from the baselines cached by wordBaseline.
// Answers leave traces: word styles, footnote numbers, line flags and removed separators, so
// asking twice is not neutral. lineTakesPrefixSuperscript covers a raised word left of the line,
// and lineMarkScripts repeats the script tests on the page's last line.
float heightOf(const DPRect& r) { return r.top - r.bottom; }

// The script tests measure along y, so a word whose p0 and p3 corners differ in height is kept out
// of them.
bool horizontal(const Word* w) { return std::fabs(w->quad.p0.y - w->quad.p3.y) < kTiny; }

bool hasChars(const Word* w) { return w->text && w->text[0]; }

// The last character of a text that is neither white space nor U+E000.
ichar lastInk(const ichar* text, int32_t length) {
    for (int32_t i = length - 1; i >= 0; i--)
        if (!isWhite(text[i])) return text[i];
    // Zero stands for a blank text, so comparing the result with a bullet or a comma simply fails.
    return 0;
}

// The optional content and form group of a word's text object.
DPDict* ocOf(const Word* w) { return w->textObject ? dpVisObjGetOC(w->textObject) : nullptr; }

// Returns true whatever number footnoteTextAdd gives, so lineAcceptsWord can return this call as
// its acceptance.
bool superscriptFootnote(KVNDoc* doc, Word* w) {
    fontStatsMarkRefFont(doc, w->statName, w->size);
    w->refNumber = int16_t(footnoteTextAdd(doc, w->text));
    return true;
}

// The largest size of the line's words: a word at least this large times
// the ratio can be no script of it, which spares the baseline vote.
float largestSize(const Line* line) {
    float m = 0;
    for (int32_t i = 0; i < line->wordCount; i++) m = std::max(m, line->words[i]->size);
    return m;
}

}  // namespace

int textObjectsSeparated(DPVisObj* a, DPVisObj* b) {
    if (!a || !b) return 0;
    if (!dpGetIgnoreTextClips() && dpVisObjClipDiffers(a, b)) return 1;
    DPVisObj* pa = dpVisObjGetParent(a);
    DPVisObj* pb = dpVisObjGetParent(b);
    if (!pa || !pb) return 1;
    // Different parents still go together when both are clip groups: their clips were compared
    // above, unless clips are ignored altogether.
    if (pa != pb && !(dpGroupIsClip(pa) && dpGroupIsClip(pb))) return 1;
    return 0;
}

// The first call fixes the value for later ones, so it must pass the page whose frame turns the
// origin into displayed coordinates.
float wordBaseline(KVNPage* page, Word* word) {
    if (word->baselineKnown) return word->baseline;
    // The p0 corner of the quad stands in when the text object yields no characters.
    DPPoint origin{word->quad.p0.x, word->quad.p0.y};
    if (CharString* chars = dpTextDupCharString(word->textObject)) {
        if (chars->count > 0) {
            origin = DPPoint{chars->chars[0].x0, chars->chars[0].y0};
            if (page && page->geometry.frame) pageRotPoint(page->geometry.frame, &origin);
        }
        // The character string is a duplicate owned here, hence the free on the way out.
        free(chars);
    }
    word->baseline = origin.y;
    word->baselineKnown = 1;
    return word->baseline;
}

// Works in two passes: the words vote for a baseline, one vote each whatever their length, then a
// word near the average size and close to that baseline is chosen. The result is null only for a
// missing or empty line.
Word* getModalBaseLine1(Line* line) {
    if (!line || line->length == 0 || line->wordCount == 0) return nullptr;
    KVNPage* page = line->page;
    // Long words weigh more: ten characters at size 10 and two at size 6 average 112 / 12, about
    // 9.3. The length test above keeps the divisor from being zero.
    const float average = line->weightedLength / float(line->length);
    std::vector<float> baselines;
    std::vector<int32_t> votes;
    float modal = 0;
    int32_t best = 0;
    for (int32_t i = 0; i < line->wordCount; i++) {
        Word* w = line->words[i];
        if (!hasChars(w)) continue;
        const float b = wordBaseline(page, w);
        size_t k = 0;
        while (k < baselines.size() && std::fabs(baselines[k] - b) >= kTiny) k++;
        if (k == baselines.size()) {
            baselines.push_back(b);
            votes.push_back(0);
        }
        // Only a strictly higher count replaces the leader, so on a tie the baseline that reached
        // the count first stays: 100, 103, 103, 100 gives 103.
        if (++votes[k] > best) {
            best = votes[k];
            modal = baselines[k];
        }
    }
    Word* candidate = nullptr;
    float lastDistance = INFINITY;
    float candidateDistance = INFINITY;
    for (int32_t i = line->wordCount - 1; i >= 0; i--) {
        Word* w = line->words[i];
        const float d = std::fabs(w->size - average);
        // Scanning from the right, a word is weighed only if its size is strictly nearer the
        // average than those already passed; of equal sizes just the rightmost counts. With
        // average 9, a last word of size 6 is taken first, then a size 10 word before it replaces
        // it if its baseline is no farther from the modal one.
        if (!(d < lastDistance)) continue;
        lastDistance = d;
        if (!hasChars(w)) continue;
        const float off = std::fabs(wordBaseline(page, w) - modal);
        if (!candidate || off < candidateDistance || std::fabs(off - candidateDistance) < kTiny) {
            candidate = w;
            candidateDistance = off;
        }
    }
    // Without a candidate that has characters the first word is returned, so callers must still
    // check its size before dividing by it.
    return candidate ? candidate : line->words[0];
}

int wordIsSuperscript(Line* line, float lineRight, Word* word, float wordLeft) {
    if (!line || !word || word->size == 0) return 0;
    // A mark set earlier is final; the geometry is not measured again.
    if (word->style == KVN_WORD_SUPERSCRIPT) return 1;
    if (!horizontal(word) || !hasChars(word)) return 0;
    Word* m = getModalBaseLine1(line);
    if (!m || m->size == 0) return 0;
    KVNPage* page = line->page;
    const float mBase = wordBaseline(page, m);
    // The rise is a share of the modal word's size: with size 10 on baseline 100, a word on 104
    // gives 0.4 and passes, while 101 (0.1) and 108 (0.8) fail.
    const float rise = (wordBaseline(page, word) - mBase) / m->size;
    if (!(rise > 0.16f && rise <= 0.71f)) return 0;
    // The word's top must clear the middle of the modal word: baseline 100 and top 108 ask for
    // more than 104.
    if (!(word->box.top > (mBase + m->box.top) / 2)) return 0;
    int32_t ratio = kvnRunwayGetLimit(page->doc->runway, KVN_LIMIT_SUPERSCRIPT_RATIO);
    // An unset limit means 85 percent, so beside a 12 point word a superscript must be smaller
    // than 10.2.
    if (ratio == 0) ratio = 85;
    if (!(word->size < m->size * float(ratio) / 100.0f)) return 0;
    const float gap = wordLeft - lineRight;
    const ichar last = lastInk(line->text, line->length);
    const Word* lastWord = line->words[line->wordCount - 1];
    // The fixed 5 points govern up to a word size of about 9; a 12 point word may stand 6.6 away.
    // An overlap gives a negative gap and passes. A word right after a bullet (U+2022) is not
    // taken as its superscript.
    const bool near = (gap < 5 || gap < 0.55f * word->size) && last != 0x2022;
    const bool afterComma = lastWord->style == KVN_WORD_SUPERSCRIPT && last == ',' && gap < 4;
    return (near || afterComma) && istrlen(word->text) < 20;
}

int wordIsSubscript(Line* line, const DPRect* lineBox, float, Word* word) {
    if (!line || !word || !lineBox) return 0;
    if (!horizontal(word) || !hasChars(word)) return 0;
    // Unlike the superscript test, the mark is honoured only after the word has proved level and
    // not empty.
    if (word->style == KVN_WORD_SUBSCRIPT) return 1;
    if (!(word->box.top < lineBox->top) || line->wordCount == 0) return 0;
    Word* m = getModalBaseLine1(line);
    if (!m) return 0;
    KVNPage* page = line->page;
    const float mBase = wordBaseline(page, m);
    const float base = wordBaseline(page, word);
    // The word must sit more than 0.9 lower, yet the modal baseline must still cut through its
    // box; otherwise it belongs to a line below.
    if (!(mBase - base > 0.9f && mBase < word->box.top)) return 0;
    if (word->box.top - mBase > 2.2f * heightOf(*lineBox) / 3) return 0;
    return word->size < m->size && istrlen(word->text) < 8;
}

int wordJoinsAccent(Runway*, Word* previous, Word* word) {
    if (!previous || !word || !hasChars(previous) || !hasChars(word)) return 0;
    const ichar p0 = previous->text[0], w0 = word->text[0];
    const bool rtlPair = icisdiacritic(p0) && icisrtl(p0) && icisrtl(w0);
    // A right-to-left pair skips the distance test, since its second word need not start near the
    // first one's right edge.
    if (!rtlPair) {
        const float d = word->box.left - previous->box.right;
        // The word must start at or before the previous right edge, by no more than one size: for
        // size 10 and right edge 200, between 190 and 200.
        if (d < -previous->size || d > 0) return 0;
    }
    float percent = 0;
    rectOverlapPercentY(&previous->box, &word->box, &percent);
    if (percent < 50 || std::fabs(previous->size - word->size) >= kTiny) return 0;
    ichar c = 0;
    for (int32_t i = istrlen(previous->text) - 1; i >= 0 && !c; i--) {
        const ichar x = previous->text[i];
        if (x != ' ' && x != KVN_WORD_SEPARATOR) c = x;
    }
    const ichar d = w0;
    if (icisalpha(c) && icisdiacritic(d)) return 1;
    if (icisdiacritic(c) && icisalpha(d)) return 1;
    // A right-to-left pair also joins when both words begin with a diacritic, a case the two
    // letter tests above do not cover.
    return rtlPair && icisdiacritic(d) && icisrtl(d);
}

namespace {

// The level segment from a's centre towards b's centre, and the first
// separator on it that does not run through a itself.
bool findRuleBetween(KVNPage* page, const DPRect* a, const DPRect* b, RuleSeparator* found) {
    DPPoint from, to;
    rectCentre(&from, a);
    rectCentre(&to, b);
    to.y = from.y;
    return pageFindVerticalSeparator(page, &from, &to, a, found) != 0;
}

}  // namespace

int pageRuleBetween(KVNPage* page, const DPRect* a, const DPRect* b) {
    if (!page || !a || !b) return 0;
    RuleSeparator found;
    if (!findRuleBetween(page, a, b, &found)) return 0;
    // A text gap that two boxes close up on is no gap.
    const float gap = b->left - a->right;
    // A drawn rule keeps even touching boxes apart; only a separator found from text gaps gives
    // way, for a gap from -1 up to but not including 0.2.
    if (!found.rule && gap < 0.2f && gap >= -1) {
        pageRemoveSeparator(page, &found);
        return 0;
    }
    return 1;
}

namespace {

// A rule removed once a line on either side shows it is no column gap.
void dropRuleBetween(KVNPage* page, const DPRect* a, const DPRect* b) {
    RuleSeparator found;
    // Drawn rules and text gaps are treated alike here, and one call removes just the first
    // separator found.
    if (findRuleBetween(page, a, b, &found)) pageRemoveSeparator(page, &found);
}

// White space between dots is skipped, so an ending like "1 . . ." counts 3, enough for the caller
// to see a leader.
int trailingDots(const Line* line) {
    int dots = 0;
    for (int32_t i = line->length - 1; i >= 0; i--) {
        const ichar c = line->text[i];
        if (c == '.')
            dots++;
        else if (!isWhite(c))
            break;
    }
    return dots;
}

}  // namespace

// The page's text angle from its quarter turns.
double pageGetTextAngle(const KVNPage* page) {
    const QuadSpace* frame = page->geometry.frame;
    // A page without a frame counts as unturned.
    switch (frame ? frame->code : 0) {
    case 1: return 90;
    case 2: return 180;
    case 3: return -90;
    default: return 0;
    }
}

// Clip text (render mode 7) of either word: they go together only when both
// are clip text of one run with nothing painted between them.
int wordsClipTextApart(KVNPage* page, Word* a, Word* b) {
    const bool ca = (dpTextGetRenderMode(a->textObject) & 0xF) == 7;
    const bool cb = (dpTextGetRenderMode(b->textObject) & 0xF) == 7;
    if (!ca && !cb) return 0;
    if (!(ca && cb)) return 1;
    auto* ta = static_cast<DPTextObj*>(a->textObject);
    auto* tb = static_cast<DPTextObj*>(b->textObject);
    if (ta->clipTextCount != tb->clipTextCount) return 1;
    DPRect media = page->geometry.mediaBox;
    return dpVisListFirstMarking(&media, a->textObject, b->textObject) != nullptr;
}

// The first decisive test returns, so the order matters: object identity, then angle and writing
// mode, then distances, separators, scripts and heights. The word is not appended here, but its
// style may already be set. For text at an angle to the page, lineBox is overwritten with the box
// in the turned frame.
int lineAcceptsWord(Line* line, DPRect* lineBox, Word* w, int* breakOut) {
    if (breakOut) *breakOut = 0;
    if (!line || !w || line->wordCount == 0) return 1;
    KVNPage* page = line->page;
    KVNDoc* doc = page->doc;
    Runway* runway = doc->runway;
    const uint32_t features = doc->features;
    Word* first = line->words[0];
    if (ocOf(w) != ocOf(first)) return 0;
    if (dpTextGetLineBreakCount(w->textObject) > 0 || dpTextHasLayoutMark(w->textObject)) return 0;
    if (wordsClipTextApart(page, first, w)) return 0;
    if (dpVisObjGetFormGroup(first->textObject) != dpVisObjGetFormGroup(w->textObject)) return 0;
    DPDict* para = dpTextGetPara(doc->engineDoc, w->textObject);
    // A word without a paragraph dictionary passes; one with a dictionary must belong to the
    // paragraph now being read.
    if (para && para != doc->currentPara) return 0;
    int32_t li = 0;
    // Scripts are smaller and shifted, so the last plain word is the reference for the tests
    // below; if the line holds none, the first word serves.
    for (int32_t k = line->wordCount - 1; k >= 0; k--)
        if (line->styles[k] == 0) {
            li = k;
            break;
        }
    Word* i = line->words[li];
    int32_t angleLimit = kvnRunwayGetLimit(runway, KVN_LIMIT_ANGLE_DIFF);
    // The limit is kept in tenths of a degree: 20 allows 2 degrees.
    const float maxAngle = float(angleLimit) / 10.0f;
    const double ai = dpTextGetAngle(i->textObject), aw = dpTextGetAngle(w->textObject);
    if (std::fabs(ai - aw) > maxAngle) return 0;
    if (!(doc->xFeatures & KVN_XFEATURE_IGNORE_CLIPS) &&
        dpVisObjClipDiffers(i->textObject, w->textObject))
        return 0;
    if (dpTextHasGalleyID(doc->engineDoc, w->textObject) &&
        dpTextGetGalleyID(doc->engineDoc, w->textObject) !=
            dpTextGetGalleyID(doc->engineDoc, first->textObject))
        return 0;
    DPRect wb = w->box, ib = i->box;
    // The bounds of slanted text are wider and taller than the text itself. Turning line, word and
    // reference word back by the word's angle makes left, right and top run along the text again.
    if (std::fabs(ai - pageGetTextAngle(page)) >= kTiny) {
        const double angle = quadAngle(&w->quad);
        DPQuad lq = line->quad, wq = w->quad, iq = i->quad;
        dpQuadRotate(&lq, -angle, 0, 0);
        dpQuadRotate(&wq, -angle, 0, 0);
        dpQuadRotate(&iq, -angle, 0, 0);
        quadBounds(lineBox, &lq);
        quadBounds(&wb, &wq);
        quadBounds(&ib, &iq);
    }
    const DPRect& lb = *lineBox;
    // Vertical writing is settled here, because the left-to-right tests below would misread it. At
    // line size 12 the centres may differ by 3 and the word may start up to 12 below the line.
    if (dpFontGetWMode(w->font)) {
        if (!dpFontGetWMode(i->font)) return 0;
        const float cl = (lb.left + lb.right) / 2, cw = (wb.left + wb.right) / 2;
        return std::fabs(cl - cw) <= line->size / 4 && !(wb.top < lb.bottom - line->size);
    }
    if ((page->currentCell != nullptr) != (page->paraCell != nullptr)) return 0;
    if (page->currentCell && page->currentCell != page->paraCell) return 0;
    if (line->length + istrlen(w->text) > kMaxLength) return 0;
    if (wb.left < lb.left && line->length > 1) return 0;
    // A step back before the reference word is allowed for an accent, for a single white
    // character, or after white space in a line of two or more words.
    if (wb.left < ib.left - 0.1f && heightOf(ib) > 1) {
        if (wordJoinsAccent(runway, i, w)) return 1;
        const bool single = w->text[0] && isWhite(w->text[0]) && !w->text[1];
        const bool spaced = line->wordCount >= 2 && isWhite(line->text[line->length - 1]);
        if (!single && !spaced) return 0;
    }
    if (wb.left < lb.right) {
        // The overlap allowed starts from the smaller size and depends on the last visible
        // character: at 12 points it is 14.4 after a diacritic, 10 after a Latin letter and about
        // 10.4 otherwise.
        float m = std::min(w->size, line->currentSize);
        const ichar c = lastInk(i->text, istrlen(i->text));
        if (icisdiacritic(c))
            m *= 1.2f;
        else if (icislatin(c))
            m /= 1.2f;
        else
            m /= 1.15f;
        if (lb.right - wb.left > m && ib.right - wb.left > m) {
            const int code = dpTextGetCharCode(i->textObject);
            const bool drawnByUnicode = c && dpFontCharHasPath(i->font, c, 1) == 0;
            kvnErrorTolerate("a font without outlines draws nothing either way");
            // A deeper overlap is still accepted when the font reports a path for the character
            // code but none for the character itself.
            if (!(dpFontCharHasPath(i->font, code, 0) != 0 && drawnByUnicode)) return 0;
            kvnErrorTolerate("a font without outlines draws nothing either way");
        }
    }
    const float gap = wb.left - lb.right;
    // With article sorting, 72 points is the widest gap for a line under size 18, and larger lines
    // have no limit here. Otherwise six times the line size applies, 60 at size 10, waived inside
    // the current paragraph dictionary.
    if (features & KVN_FEATURE_ARTICLE_SORTING) {
        if (line->size < 18 && gap > 72) return 0;
    } else if (line->size > 0 && gap > 6 * line->size && !para) {
        return 0;
    }
    // Zones matter only when the page has more than one, and a tab mark lets a word cross into the
    // next.
    if (page->geometry.zones && page->geometry.zones->next && !dpTextHasTabMark(w->textObject)) {
        const int32_t zi = galleyFindZone(page, &ib);
        const int32_t zw = galleyFindZone(page, &wb);
        pagePassOverPending(page);
        if (zi != zw) return 0;
    }
    if (pageRuleBetween(page, &lb, &wb)) {
        float r = w->size > 0 ? line->currentSize / w->size : 1;
        // Inverted so that the ratio is 1 or more whichever side is larger: 10 against 11 gives
        // 1.1, not 0.91.
        if (r < 1 && r > 0) r = 1 / r;
        const bool bulletKeeps = icisbullet(line->text[0]) && !icisbullet(w->text[0]) && r < 1.2f;
        if (!bulletKeeps) {
            // Three or more trailing dots are a leader that runs on across the separator, so it is
            // removed; with fewer the line ends here, the one refusal that sets breakOut.
            if (trailingDots(line) < 3) {
                if (breakOut) *breakOut = 1;
                return 0;
            }
            dropRuleBetween(page, &lb, &wb);
        }
    }
    if (w->size <= line->currentSize && line->length > 1) {
        int32_t ratio = kvnRunwayGetLimit(runway, KVN_LIMIT_SUPERSCRIPT_RATIO);
        if (ratio == 0) ratio = 85;
        const float biggest = largestSize(line);
        // The modal word is no larger than the biggest one, so a word failing this cheap test
        // would fail inside as well.
        if (w->size < biggest * float(ratio) / 100.0f &&
            wordIsSuperscript(line, lb.right, w, wb.left)) {
            w->style = KVN_WORD_SUPERSCRIPT;
            return superscriptFootnote(doc, w);
        }
        if (w->size < biggest && wordIsSubscript(line, &lb, lb.bottom, w)) {
            w->style = KVN_WORD_SUBSCRIPT;
            return 1;
        }
    }
    const float h = heightOf(lb);
    const bool single = w->text[0] && isWhite(w->text[0]) && !w->text[1];
    if ((wb.top > lb.top || wb.bottom < lb.bottom) && line->wordCount > 0 && !single) {
        const float dBottom = std::fabs(wb.bottom - lb.bottom);
        // A word whose bottom is off by more than the line's height, or that ends inside the line,
        // can only be an accent of the last word.
        if (dBottom > h || wb.right < lb.right)
            return wordJoinsAccent(runway, line->words[line->wordCount - 1], w);
        // The tolerance is the word's own height or the line's height over 2.6: with 8 and 13 it
        // is 8, since 13 / 2.6 is 5. Marked scripts and lines in a reference font are exempt.
        if (dBottom > std::max(heightOf(wb), h / 2.6f) && w->style == 0 &&
            !fontStatsIsRefFont(doc, line->currentFont, line->currentSize)) {
            const double da = std::fabs(ai - aw);
            // A small but real difference in angle excuses the offset, as do white space and a
            // closing quote (U+201D).
            if (!(da >= kTiny && da < maxAngle) && !(isWhite(w->text[0]) || w->text[0] == 0x201D))
                return 0;
        }
    }
    if (features & KVN_FEATURE_ARTICLE_SORTING) {
        // Asked again because a bullet line passes the first check with its separator in place,
        // and a leader line has lost only one.
        if (pageRuleBetween(page, &lb, &wb)) return 0;
    } else if (heightOf(wb) > 2 * h) {
        return 0;
    }
    // A short line starting with a digit turns out to be the raised number of a footnote once
    // larger, lower text follows. A size 6 digit before a size 10 word fits (6 is under 8.1) if
    // the word's bottom is between 2 and 6 lower.
    if (icisdigit(line->text[0]) && !single && wb.bottom < lb.bottom - 2 &&
        lb.bottom - wb.bottom < 0.6f * w->size && line->size <= doc->defaultSizeStat &&
        line->size < 0.81f * w->size && gap < 40 && line->length <= 3) {
        line->styles[0] = KVN_WORD_SUPERSCRIPT;
        // The number is tied to a reference only if the same text was recorded earlier; the digit
        // stays a superscript either way.
        if (const int32_t n = footnoteTextFind(doc, first->text)) {
            line->flags |= KVN_LINE_FOOTNOTE;
            first->refNumber = int16_t(n);
        }
        return 1;
    }
    // For tab tables a gap above two thirds of the current size, 8 at size 12, ends the line so
    // that the next word can open a cell.
    if ((features & KVN_FEATURE_TAB_TABLE) &&
        wb.left > std::min(line->quad.p2.x, line->quad.p3.x) + line->currentSize / 1.5f)
        return 0;
    if (line->wordCount < KVN_LINE_MAX_WORDS - 1 &&
        (std::fabs(wb.bottom - ib.bottom) <= 0.9f * w->size || w->style == KVN_WORD_SUPERSCRIPT))
        return 1;
    return 0;
}

int lineTakesPrefixSuperscript(Line* line, Word* w) {
    if (!line || !w || line->wordCount == 0) return 0;
    KVNDoc* doc = line->page->doc;
    DPDict* para = dpTextGetPara(doc->engineDoc, w->textObject);
    if (para && para != doc->currentPara) return 0;
    if (dpVisObjClipDiffers(line->words[0]->textObject, w->textObject)) return 0;
    // Every refusal comes before the insertion, so a line that does not take the word stays
    // unchanged.
    if (!(line->size > w->size)) return 0;
    DPRect lb;
    quadBounds(&lb, &line->quad);
    const DPRect& wb = w->box;
    if (lb.right - lb.left < heightOf(lb)) return 0;
    if (!(wb.bottom >= lb.bottom + 1)) return 0;
    if (!(wb.bottom <= lb.top && wb.top >= lb.bottom)) return 0;
    if (heightOf(wb) > heightOf(lb)) return 0;
    if (!(wb.left < lb.left)) return 0;
    // With the line starting at 100, the word's right edge must lie between 82 and 105.
    if (!(wb.right <= lb.left + 5 && wb.right >= lb.left - 18)) return 0;
    if (std::fabs(quadAngle(&w->quad) - quadAngle(&line->words[0]->quad)) >= kTiny) return 0;
    lineInsertWord(w, line);
    // The word is at index 0 only after the insertion; marking earlier would hit the line's former
    // first word.
    line->styles[0] |= KVN_WORD_SUPERSCRIPT;
    return 1;
}

void lineMarkScripts(KVNPage* page) {
    Line* line = page ? page->lineTail : nullptr;
    // One word has nothing to be raised against, and a zero length would break the average below.
    if (!line || line->wordCount <= 1 || line->length == 0) return;
    KVNDoc* doc = page->doc;
    const float average = line->weightedLength / float(line->length);
    const double angle = quadAngle(&line->words[0]->quad);
    DPQuad lq = line->quad;
    dpQuadRotate(&lq, -angle, 0, 0);
    DPRect lb;
    quadBounds(&lb, &lq);
    for (int32_t k = 0; k < line->wordCount; k++) {
        Word* w = line->words[k];
        // Skipping words already marked as superscripts also keeps their footnote text from being
        // added twice.
        if (!(w->size < average) || w->style == KVN_WORD_SUPERSCRIPT) continue;
        DPQuad wq = w->quad;
        dpQuadRotate(&wq, -angle, 0, 0);
        DPRect wb;
        quadBounds(&wb, &wq);
        // The gap is taken from the end of the whole line, so for an inner word it is negative and
        // passes: a line ending at 300 and a word starting at 120 give -180.
        if (wordIsSuperscript(line, lb.right, w, wb.left)) {
            w->style = KVN_WORD_SUPERSCRIPT;
            // The line keeps its own copy of each style, so both must change together.
            line->styles[k] = KVN_WORD_SUPERSCRIPT;
            superscriptFootnote(doc, w);
        } else if (wordIsSubscript(line, &lb, lb.bottom, w)) {
            w->style = KVN_WORD_SUBSCRIPT;
            line->styles[k] = KVN_WORD_SUBSCRIPT;
        }
    }
}
