// Words, candidate lines, the line fit and the scores of the paragraph
// layout.
#include <unicode/ubrk.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfont.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptljustifypriv.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlrunaround.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

// The test looks only at the font: an object with a Unicode font counts as control whatever its
// char. Callers that need a tab or a break test the char as well.
bool jcIsControlObj(DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    return t && t->font && dpFontIsUnicode(t->font);
}

bool jcIsTabEntry(const JCChar& c) { return c.obj && dpTextIsControl(c.obj, 9); }

bool jcIsBreakEntry(const JCChar& c) {
    return c.obj && (dpTextIsControl(c.obj, 10) || dpTextIsControl(c.obj, 13));
}

// The code decides first: 32 and the synthetic space are spaces, any other code above 32 is not.
// Only lower codes are looked up in the font, and never for control objects. A low-coded tab in an
// ordinary font can therefore pass as a space, which is why callers also test jcIsTabEntry.
bool jcIsSpaceEntry(const JCChar& c) {
    if (c.code == 32 || c.code == DP_TEXT_SYNTHETIC_SPACE) return true;
    if (c.code > 32 || !c.obj || jcIsControlObj(c.obj)) return false;
    DPTextObj* t = dpVisObjAsText(c.obj);
    return t && dpFontCharIsSpace(t->font, dpTextGetCharCode(c.obj));
}

int64_t jcNow() { return int64_t(std::time(nullptr)); }

// ---------------------------------------------------------------------------
// Words

int jcNextWord(JC* jc, int32_t b, JWordSpan* out) {
    // Unit s[i] and entry chars[i] describe the same char, and out->end is exclusive. Trailing
    // spaces stay with the word before them: with the breaker finding nothing inside the words,
    // "ab  cd" gives 0 to 4, then 4 to 6.
    const uint16_t* s = jc->text;
    out->start = b, out->lineBreak = 0, out->tab = 0;
    int32_t i = b;
    for (; i < jc->count; i++) {
        uint16_t u = s[i];
        if (u == 9 && jcIsTabEntry(jc->chars[i])) {
            // A tab forms a word of its own; met later in the scan, it ends the word before it and
            // is picked up by the next call.
            if (i == b) out->tab = 1, i++;
            break;
        }
        if (u == 13) {
            const JCChar& c = jc->chars[i];
            DPTextObj* t = dpVisObjAsText(c.obj);
            // A forced break is taken into the word it ends, so its object stays on that line. A
            // unit 13 that fails this test drops to the control case below.
            bool forced = c.code == 32 || c.code == DP_TEXT_SYNTHETIC_SPACE ||
                          jcIsControlObj(c.obj) ||
                          (t && dpFontCharIsSpace(t->font, dpTextGetCharCode(c.obj)));
            if (forced) {
                out->lineBreak = 1, i++;
                break;
            }
        }
        if (u < 32) {
            // Any other control unit stands alone.
            if (i == b) i++;
            break;
        }
        if (i > b && u != 32 && s[i - 1] <= 32) break;
        // Units up to 0x400 break only after white space unless the justify option is on; higher
        // ones ask the breaker. The index is passed as is, so the breaker must run over the same
        // units as jc->text.
        if (i > b && (dpGetJustifyOption() || u > 0x400) && jc->breaker &&
            ubrk_isBoundary(jc->breaker, i))
            break;
    }
    // While chars remain a word takes at least one, so a caller stepping from end to end cannot
    // stall. At the end of the list the result is 0 and end equals b.
    if (i == b && b < jc->count) i = b + 1;
    out->end = i;
    return i > b;
}

// The extra zeroed entry is the code 0 that walkers of the list stop at. Only the entries are
// copied; the objects stay shared with the paragraph. Null when memory runs out, with nothing left
// allocated.
JWord* jcMakeWord(JC* jc, int32_t start, int32_t end, int lineBreak) {
    JWord* w = static_cast<JWord*>(calloc(1, sizeof(JWord)));
    if (!w) return nullptr;
    w->chars = static_cast<JCChar*>(calloc(size_t(end - start + 1), sizeof(JCChar)));
    if (!w->chars) {
        free(w);
        return nullptr;
    }
    memcpy(w->chars, jc->chars + start, size_t(end - start) * sizeof(JCChar));
    w->count = end - start;
    w->start = start;
    w->lineBreak = uint8_t(lineBreak);
    return w;
}

// The link to the next word is left null, so the copy can be appended to another line without
// dragging the old chain along.
JWord* jcCopyWord(const JWord* word) {
    JWord* w = static_cast<JWord*>(calloc(1, sizeof(JWord)));
    if (!w) return nullptr;
    w->chars = static_cast<JCChar*>(calloc(size_t(word->count + 1), sizeof(JCChar)));
    if (!w->chars) {
        free(w);
        return nullptr;
    }
    memcpy(w->chars, word->chars, size_t(word->count) * sizeof(JCChar));
    w->count = word->count, w->start = word->start, w->lineBreak = word->lineBreak;
    return w;
}

void jcFreeWord(JWord* word) {
    if (!word) return;
    free(word->chars);
    free(word);
}

// Spaces are held back in trailing until a visible char follows, which turns them into ink. Widths
// 5, 2, 5, 2 for "a b " give ink 12, trailing 2, and 2 for both counts, since an inner space still
// counts as a space.
void jcMeasureWord(JC*, const JCChar* chars, JWordMeasure* m) {
    *m = JWordMeasure{};
    float trailing = 0, firstSize = 0;
    bool first = true;
    for (const JCChar* c = chars; c->code; c++) {
        // A control break adds neither width nor count, so it does not disturb the gaps and spaces
        // that fitJLine shares out.
        if (c->obj && jcIsControlObj(c->obj) && jcIsBreakEntry(*c)) continue;
        if (jcIsSpaceEntry(*c) && !jcIsTabEntry(*c)) {
            trailing += c->width;
            m->spaces++;
            continue;
        }
        // A non-space after spaces: those spaces were inside the word.
        m->ink += trailing + c->width;
        trailing = 0;
        m->nonSpaces++;
        if (!c->obj) continue;
        DPTextObj* t = dpVisObjAsText(c->obj);
        float size = dpTextNominalSizeFor(c->obj, dpTextGetFontSize(c->obj));
        if (first) firstSize = size, first = false;
        // A tab adds ink and a non-space but does not raise the height; its size serves only as
        // the fallback below.
        if (jcIsTabEntry(*c)) continue;
        // The rise is a fraction of the size, and a shifted char counts for less height: size 12
        // with rise 0.25 counts as 9.
        if (t && std::fabs(t->rise) >= 0.0005f) size -= std::fabs(t->rise * size);
        if (size > m->height) m->height = size;
    }
    m->trailing = trailing;
    // A word of only spaces, tabs or breaks still needs a height to place its line, so it takes
    // the size of its first non-space, else of its first char.
    if (!(m->height > 0)) {
        m->height = firstSize;
        if (!(m->height > 0) && chars->obj)
            m->height = dpTextNominalSizeFor(chars->obj, dpTextGetFontSize(chars->obj));
    }
}

// ---------------------------------------------------------------------------
// Lines

JLine* jcNewLine() {
    JLine* l = static_cast<JLine*>(calloc(1, sizeof(JLine)));
    if (l) l->wordRatio = l->charRatio = 1.0, l->owner = l;
    return l;
}

// Frees the line with its words and nothing around it: neighbours that still point here must be
// relinked by the caller.
void jcFreeLine(JLine* line) {
    if (!line) return;
    for (JWord* w = line->words; w;) {
        JWord* n = w->next;
        jcFreeWord(w);
        w = n;
    }
    free(line);
}

void jcFreeLines(JLine* line) {
    while (line) {
        JLine* n = line->next;
        jcFreeLine(line);
        line = n;
    }
}

// The box is zeroed first, so a caller that ignores the result, as jcLineExtent does, works with
// an empty box when there is no galley.
int jcGalleyBox(DPTLine* tline, DPRect* box) {
    *box = DPRect{};
    return tline && tline->galley ? dpGalleyGetUprightBox(tline->galley, box) : 0;
}

float jcLeadingFor(JC* jc, float h) {
    return dpTLComputeLeading(jc->leadingMode ? jc->leadingMode : "Auto", h,
                              jc->leadingMode ? jc->leading : 1.2f);
}

// Relies on the lines of one galley standing together in the chain: the first line with a
// different galley is taken as the start of the next one.
DPTLine* jcNextGalleyLine(DPTLine* tline) {
    for (DPTLine* l = tline ? tline->next : nullptr; l; l = l->next)
        if (l->galley != tline->galley) return l;
    return nullptr;
}

// Empty lines are passed over, so the first line that holds words still counts as the paragraph's
// first after blank ones.
int jcHasEarlierWords(JLine* line) {
    for (JLine* l = line->prev; l; l = l->prev)
        if (l->words) return 1;
    return 0;
}

// Sets the line's edges from the galley box, or from the runaround profile at its baseline, so the
// baseline must be set before the call. In a box 200 wide with start indent 10, end indent 20 and
// text indent 15, the first line runs from 25 to 180 and later ones from 10 to 180.
void jcLineExtent(JC* jc, JLine* line, int firstLine) {
    DPTLine* t = line->tline;
    DPRect box;
    jcGalleyBox(t, &box);
    float endIndent = dpTLGetParaReal(jc->first, "EndIndent");
    float left = jc->startIndent, width;
    float spanL = 0, spanR = 0;
    bool runaround = t && jcRunaroundSpan(t, line->baseline, &spanL, &spanR) && t->runaround;
    if (runaround) {
        width = spanR - spanL;
        if (width < 1) width = 50;
    } else {
        float galleyWidth = box.right - box.left;
        width = galleyWidth - endIndent - jc->startIndent;
        // Indents that use up the whole box are ignored for the width, and anything under 1
        // becomes 50, so a word still has a line to go on.
        if (!(width > 0)) width = galleyWidth;
        if (firstLine && jc->textIndent < width) width -= jc->textIndent;
        if (width < 1) width = 50;
    }
    float right;
    if (firstLine) {
        if (jc->align == 'R' && !jc->rtl) {
            // The width is already less the text indent, so leaving the left edge alone takes the
            // first-line indent off the right end.
            right = left + width;
        } else if (jc->align == 'R') {
            right = left + width + jc->textIndent;
            left += jc->textIndent + (runaround ? 0 : endIndent);
        } else {
            left += jc->textIndent;
            right = left + width;
        }
    } else {
        right = left + width;
    }
    if (line->owner != line) left = line->left;  // a tab segment keeps its left edge
    if (!(right > 0) || left > right) {
        // A profile that leaves no room is dropped and the line measured
        // without it; with none to drop the edges are swapped.
        if (t && dpGalleyHasRunaround(t->galley)) {
            kvnDebug(__FILE__, __LINE__,
                     "Ditching runaround profile due to bogis indents - L:%.2f->R:%.2f", left,
                     right);
            // The profile is checked again after it is dropped, so the call repeats only if it is
            // really gone and the recursion ends.
            dpGalleySetRunaround(t->galley, 0);
            if (!dpGalleyHasRunaround(t->galley)) {
                jcLineExtent(jc, line, firstLine);
                return;
            }
        }
        std::swap(left, right);
    }
    line->left = left;
    line->right = right;
    // A line with words keeps its x here; jcPlaceLine shifts it along with the left edge.
    if (!line->words) line->x = left;
}

// Works on the owner, so tab segments share its baseline. The first line of a galley hangs its
// height below the top: top 700 and height 12 give 688. Others go one leading below the previous
// candidate line.
float jcPlaceY(JC* jc, JLine* line, float h) {
    float height = std::max(line->height, h);
    DPTLine* t = line->owner->tline;
    JLine* prev = line->owner->prev;
    bool firstOfGalley = t && t->galley && dpGalleyOf(t->galley) &&
                         dpGalleyOf(t->galley)->firstLine == t &&
                         (!prev || prev == jc->head || prev->tline != t);
    if (firstOfGalley || !prev) {
        DPRect box;
        jcGalleyBox(t, &box);
        return box.top - height;
    }
    return prev->baseline - jcLeadingFor(jc, height);
}

void jcPlaceLine(JC* jc, JLine* line, float h) {
    float y = jcPlaceY(jc, line, h);
    line->height = std::max(line->height, h);
    line->baseline = y;
    // The profile's width depends on the height on the page, so a line that ends up away from its
    // text line's baseline is measured again. The text keeps its distance from the left edge.
    if (line->owner == line && line->tline && line->tline->runaround &&
        std::fabs(y - line->tline->baseline) > 0.1f) {
        float x = line->x - line->left;
        jcLineExtent(jc, line, !jcHasEarlierWords(line) && jc->startsPara);
        if (line->words) line->x = line->left + x;
    }
}

// The line gets its own copy, so the caller still owns the word passed in. Ratios below 1 are not
// applied: x marks the natural end, except where a minimum above 1 forces wider text. Ink 30 and
// trailing 3 with a minimum word ratio of 1.5 advance x by 34.5.
void addJCWordToLine(JC* jc, JLine* line, const JWord* word, const JWordMeasure& m) {
    JWord* copy = jcCopyWord(word);
    if (!copy) return;
    if (line->tail)
        line->tail->next = copy;
    else
        line->words = copy;
    line->tail = copy;
    line->x += m.ink * (jc->minCharRatio > 1 ? jc->minCharRatio : 1) +
               m.trailing * (jc->minWordRatio > 1 ? jc->minWordRatio : 1);
    if (m.height > line->height) line->height = m.height;
    if (line->prev) line->baseline = jcPlaceY(jc, line, line->height);
}

// Words are copied and added again to rebuild x. The copy of a tab segment still points to the
// original owner, and the previous line's next still leads to the original, so the caller does the
// linking.
JLine* jcCopyLine(JC* jc, const JLine* line) {
    JLine* c = jcNewLine();
    if (!c) return nullptr;
    JWord* words = line->words;
    *c = *line;
    c->words = c->tail = nullptr;
    c->owner = line->owner == line ? c : line->owner;
    c->next = nullptr;
    c->x = c->left;
    c->height = 0;
    c->height = line->height;
    for (JWord* w = words; w; w = w->next) {
        JWordMeasure m;
        jcMeasureWord(jc, w->chars, &m);
        addJCWordToLine(jc, c, w, m);
    }
    // Adding words moved the baseline, so the original one is put back.
    c->baseline = line->baseline;
    return c;
}

JLine* jcFirstLine(JC* jc, DPTLine* tline) {
    JLine* l = jcNewLine();
    if (!l) return nullptr;
    l->tline = tline;
    l->prev = jc->head;
    // The head's link is overwritten without freeing what it led to, so old lines must be released
    // beforehand.
    jc->head->next = l;
    l->baseline = tline->baseline;
    jcLineExtent(jc, l, jc->startsPara);
    l->x = l->left;
    return l;
}

// Takes the next text line while the baseline stays above the box bottom, else the first later
// galley at least h tall. With baseline 110, leading 14.4 and bottom 100 the result, 95.6, is too
// low and the line moves on. If no galley qualifies, it overflows the present one. Only prev is
// linked here; the caller sets the next link.
JLine* jcLineBelow(JC* jc, JLine* line, float h) {
    JLine* owner = line->owner;
    DPTLine* t = owner->tline;
    DPRect box;
    jcGalleyBox(t, &box);
    float y = owner->baseline - jcLeadingFor(jc, h);
    DPTLine* target = nullptr;
    bool top = false;
    if (y >= box.bottom) {
        target = t->next && t->next->galley == t->galley ? t->next : nullptr;
    } else {
        for (DPTLine* g = jcNextGalleyLine(t); g; g = jcNextGalleyLine(g)) {
            DPRect b;
            if (jcGalleyBox(g, &b) && b.top - b.bottom >= h) {
                target = g, top = true;
                y = b.top - h;
                break;
            }
        }
    }
    if (!target) {
        // Stays in this galley: its next line, or a new one at its end.
        target = t->next && t->next->galley == t->galley ? t->next : nullptr;
        if (!target) {
            DPTLine* last = t;
            while (last->next && last->next->galley == t->galley) last = last->next;
            target = dpGalleyAddLine(t->galley, last);
            if (!target) return nullptr;
        }
    }
    (void)top;
    JLine* l = jcNewLine();
    if (!l) return nullptr;
    l->tline = target;
    l->baseline = y;
    l->height = h;
    l->prev = line;
    jcLineExtent(jc, l, 0);
    l->x = l->left;
    return l;
}

// ---------------------------------------------------------------------------
// Fit and scores

int fitJLine(JC* jc, JLine* line, float* residualOut, float* perGapOut, float* perSpaceOut) {
    // a sums the ink, s the space between words, n those spaces and c the visible chars. Trailing
    // spaces of the last word are left out, as they do not show at the line's end.
    float a = 0, s = 0;
    int32_t n = 0, c = 0;
    for (JWord* w = line->words; w; w = w->next) {
        JWordMeasure m;
        jcMeasureWord(jc, w->chars, &m);
        float ink = m.ink;
        if (!w->next) {
            // The last visible char counts without its spacing.
            for (int32_t i = w->count - 1; i >= 0; i--) {
                const JCChar& ch = w->chars[i];
                if (jcIsSpaceEntry(ch) || jcIsBreakEntry(ch)) continue;
                if (ch.obj && !jcIsControlObj(ch.obj)) {
                    DPTextObj* t = dpVisObjAsText(ch.obj);
                    float bare =
                        dpTextGetCharAdvance(ch.obj, t->font, dpTextGetCharCode(ch.obj), 0);
                    if (ch.code == 32 || ch.code == DP_TEXT_SYNTHETIC_SPACE) bare = ch.width;
                    // The stored width includes the char's spacing, which shows nothing after the
                    // last char: width 6 with 1 of spacing takes 1 off the ink.
                    ink += bare - ch.width;
                }
                break;
            }
        } else {
            s += m.trailing;
            n += m.spaces;
        }
        a += ink;
        c += m.nonSpaces;
    }
    float residual = 0, e = 0, mm = 0;
    line->wordRatio = line->charRatio = 1.0;
    bool ok;
    // A line without ink always fits, and the division by a further down is avoided.
    if (a == 0) {
        ok = true;
    } else {
        float W = line->right - line->left;
        int32_t g = c - 1;
        if (c == 1 && n == 0) {
            // One char has nothing to stretch: it fits unless it is wider than the line, and the
            // residual is negative when there is room.
            residual = a + s - W;
            ok = residual < 0.1f;
        } else if (n == 0) {
            // Without spaces the gaps take the whole difference, with no limit on the ratio here;
            // scoreJLine charges for it. Width 100, ink 90 and 11 chars give 1 per gap.
            e = g > 0 ? (W - a) / float(g) : 0;
            line->charRatio = (g * e + a) / a;
            residual = std::fabs(g * e + a - W);
            ok = residual < 0.1f;
        } else {
            // Spaces stretch first, up to their limit, then the gaps, then the spaces again. Width
            // 100, ink 80, five spaces of 2, 21 chars and a maximum word ratio of 1.5: each space
            // wants 2 but gets 1, the 20 gaps take 0.25 each, and the ratios end at 1.5 and
            // 1.0625.
            mm = (W - a - s) / float(n);
            // Spaces within their limits.
            float sumSpaces = 0;
            for (JWord* w = line->words; w && w->next; w = w->next)
                for (const JCChar* ch = w->chars; ch->code; ch++) {
                    if (!jcIsSpaceEntry(*ch) || jcIsTabEntry(*ch)) continue;
                    float wd = ch->width;
                    if (wd + mm < wd * jc->minWordRatio)
                        mm = (jc->minWordRatio - 1) * wd;
                    else if (wd + mm > wd * jc->maxWordRatio)
                        mm = (jc->maxWordRatio - 1) * wd;
                    sumSpaces += wd;
                }
            float s2 = s + mm * float(n);
            e = g > 0 ? (W - a - s2) / float(g) : 0;
            for (JWord* w = line->words; w; w = w->next)
                for (const JCChar* ch = w->chars; ch->code; ch++) {
                    // A zero-width char is skipped because its limits are zero too, which would
                    // cancel the extra for all gaps.
                    if (jcIsSpaceEntry(*ch) || jcIsBreakEntry(*ch) || !(ch->width > 0)) continue;
                    float wd = ch->width;
                    if (wd * jc->minCharRatio - (wd + e) > 0.03f)
                        e = (jc->minCharRatio - 1) * wd;
                    else if (wd + e > wd * jc->maxCharRatio)
                        e = (jc->maxCharRatio - 1) * wd;
                }
            float l = g * e + a;
            line->charRatio = l / a;
            ok = true;
            // Spaces that take no room (a synthetic space whose spacing
            // cancels its glyph) cannot be spread: no word ratio.
            if (std::fabs(s) >= 5e-4f) {
                // The spaces absorb what the gaps left, even past the maximum word ratio; only
                // falling below the minimum makes the line fail, and the residual is then the
                // missing ratio, not a width.
                mm = (W - l - s) / float(n);
                line->wordRatio = (W - l) / s;
                if (jc->minWordRatio - line->wordRatio > 0.001f) {
                    residual = float(jc->minWordRatio - line->wordRatio);
                    ok = false;
                }
                s2 = float(n) * mm + s;
            } else {
                line->wordRatio = 1.0;
            }
            if (ok) {
                residual = std::fabs(s2 + l - W);
                ok = residual < 0.1f;
            }
            (void)sumSpaces;
        }
    }
    if (residualOut) *residualOut = residual;
    if (perGapOut) *perGapOut = e;
    if (perSpaceOut) *perSpaceOut = mm;
    return ok ? 1 : 0;
}

// Reads the ratios left by fitJLine, so lines are fitted first and scored in order from the first.
// Each ratio is charged by its share of the allowed range, up to 25 for words at the limit and
// about 50 for chars: word ratio 1.2 with a maximum of 1.5 costs 10.
float scoreJLine(JC* jc, JLine* line, int32_t* hyphens, float* carried) {
    float score = 0;
    double r = line->wordRatio;
    double div = r < 1 ? 1 - jc->minWordRatio : jc->maxWordRatio - 1;
    if (div != 0) score += float(std::fabs(1 - r) / div * 100 * 0.25);
    r = line->charRatio;
    if (r < 1) {
        div = 1 - jc->minCharRatio;
        // The added 0.01 keeps the divisor above zero when the limits allow no change; departing
        // from 1 then costs a lot instead of dividing by zero.
        div = div < 0.01 ? 0.02 : div + 0.01;
    } else {
        div = jc->maxCharRatio - 1 + 0.01;
    }
    score += float(std::fabs(1 - r) / div * 100 * 0.5);
    if (line->hyphenated) {
        // The count is never reset here, so the limit covers hyphenated lines over the whole
        // paragraph, not just consecutive ones.
        if (*hyphens >= jc->maxHyphenLines) return kJCFail;
        score += jc->penalty;
        (*hyphens)++;
    }
    // An empty line costs nothing itself (it only carries a penalty on).
    if (line->x > line->right) {
        score += 5;
    } else if (line->words && (line->next || jc->align == 'A')) {
        // A last line gets here only under 'A'; otherwise a paragraph may end short at no cost.
        float w = line->right - line->left;
        if (w - line->x > 0 && w > 0) score += (w - line->x) / w * jc->penalty;
    }
    if (line->words) {
        score += *carried + jc->lineCost;
        *carried = 0;
    } else {
        *carried += 50;
    }
    return score;
}

// The head is a sentinel and is not scored; one failed line makes the sum infinite.
float scoreJConfig(JC* jc) {
    int32_t hyphens = 0;
    float carried = 0, sum = 0;
    for (JLine* l = jc->head ? jc->head->next : nullptr; l; l = l->next)
        sum += scoreJLine(jc, l, &hyphens, &carried);
    return sum;
}

// Copies the lines into an arena because candidate lines and their words are freed separately. The
// reset discards the previous best at once, so pointers into it must not be kept.
int jcStoreBest(JC* jc, float score) {
    int32_t n = 0;
    for (JLine* l = jc->head->next; l; l = l->next) n++;
    kvnChainReset(jc->bestArena);
    jc->best = static_cast<JBestLine*>(
        kvnChainAllocX(jc->bestArena, sizeof(JBestLine) * size_t(n ? n : 1), __FILE__, __LINE__));
    if (!jc->best) return KVN_ERR_NO_MEMORY;
    int32_t hyphens = 0, i = 0;
    float carried = 0, sum = 0;
    for (JLine* l = jc->head->next; l; l = l->next, i++) {
        int32_t count = 0;
        for (JWord* w = l->words; w; w = w->next) count += w->count;
        JBestLine& b = jc->best[i];
        // At least one slot is requested, so an empty line does not ask for zero bytes.
        b.objs = static_cast<DPVisObj**>(kvnChainAllocX(
            jc->bestArena, sizeof(DPVisObj*) * size_t(count ? count : 1), __FILE__, __LINE__));
        if (!b.objs) return KVN_ERR_NO_MEMORY;
        b.count = 0;
        for (JWord* w = l->words; w; w = w->next)
            for (int32_t k = 0; k < w->count; k++) b.objs[b.count++] = w->chars[k].obj;
        sum += scoreJLine(jc, l, &hyphens, &carried);
        // Holds the running sum, not the line's own score: lines costing 10 and 15 store 10 and
        // 25.
        b.score = sum;
        b.tline = l->tline;
    }
    jc->bestCount = n;
    jc->bestScore = score;
    jc->bestConfigDate = jcNow();
    return 0;
}
