// The search for the configuration of lines with the lowest score: words
// that fit are added; at a word that overflows, squeezing it onto the line,
// hyphenating it and breaking before it are weighed (recursively below 850
// chars, greedily above); tabs split a line into segments.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptljustifypriv.h"
#include "dpd/text/dptline.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/text/hyphenate.h"
#include "global/text/ichar.h"

namespace {

// Lays words from a char index onto a chain of candidate lines and answers the chain's score:
// lower is better, and a score from kJCFail - 0.1 up, or NaN, means failure. justifyFrom takes
// word after word; when searching it hands the rest of the text back to itself through breakJLine,
// hyphenate and layoutTab, and finish scores and stores each chain that reaches the end. The best
// chain kept in jc then lets pruned cut later branches. Scoring walks the links from jc->head, so
// a trial line must be linked in while it is weighed, and links and jc->hyphensLeft put back
// before the next alternative.
bool failed(float score) { return !(score < kJCFail - 0.1f); }

// Puts `stand` in the list in place of `line` while it lives.
struct StandIn {
    JLine* prev;
    JLine* line;
    StandIn(JLine* line_, JLine* stand) : prev(line_->prev), line(line_) {
        stand->prev = prev;
        if (prev) prev->next = stand;
    }
    ~StandIn() {
        if (prev) prev->next = line;
    }
};

// Compares by object identity, in order across word borders, so the same chars grouped into other
// words still match. The final count test rejects a line that holds just the beginning of the best
// line.
bool sameObjects(const JLine* l, const JBestLine& b) {
    int32_t k = 0;
    for (JWord* w = l->words; w; w = w->next)
        for (int32_t i = 0; i < w->count; i++, k++)
            if (k >= b.count || b.objs[k] != w->chars[i].obj) return false;
    return k == b.count;
}

// Step checks against the best configuration found so far.
bool pruned(JC* jc) {
    // Until one complete configuration is stored there is nothing to compare with, so neither the
    // time limit nor the scores can stop the search before it has a first answer.
    if (!jc->bestCount) return false;
    if (jcNow() - jc->bestConfigDate > 1) {
        kvnDebug(__FILE__, __LINE__, "Process time exceeded - aborting justify");
        return true;
    }
    if (scoreJConfig(jc) > jc->bestScore) return true;
    int32_t hyphens = 0, i = 0;
    float carried = 0, sum = 0;
    // Compares running totals with the best chain, line by line. The last line is left out since
    // it is still being filled. Where both chains have the same objects on the same text line at
    // the same place, what follows is the same problem, so a total more than 0.1 worse cannot
    // catch up.
    for (JLine* l = jc->head->next; l && l->next && i < jc->bestCount; l = l->next, i++) {
        sum += scoreJLine(jc, l, &hyphens, &carried);
        const JBestLine& b = jc->best[i];
        if (b.tline == l->tline && sameObjects(l, b) && sum - b.score > 0.1f) return true;
    }
    return false;
}

// The line takes over the content of another (its links kept).
void takeContent(JLine* line, JLine* from) {
    // The line object itself must survive, because callers and neighbouring lines hold pointers to
    // it; hence its words are freed and the other line's fields are copied in, rather than the
    // pointers being swapped.
    for (JWord* w = line->words; w;) {
        JWord* n = w->next;
        jcFreeWord(w);
        w = n;
    }
    JLine* prev = line->prev;
    JLine* owner = line->owner;
    JLine* next = from->next;
    *line = *from;
    line->prev = prev;
    line->owner = owner;
    line->next = next;
    if (next) next->prev = line;
    // Tab segments that follow name the source line as their owner and would be left pointing at
    // freed memory. The walk may stop at the first line with another owner, as the segments of a
    // line follow it directly.
    for (JLine* l = next; l && l->owner == from; l = l->next) l->owner = line;
    // The words now belong to the target, so the source is emptied before it is freed; otherwise
    // they and the lines after them would be released twice.
    from->words = from->tail = nullptr;
    from->next = nullptr;
    jcFreeLine(from);
}

bool canHyphenate(JC* jc, const JWord* word, const JLine* line) {
    // The upper limit of 255 keeps the word within the 256 values that hyphenate reserves.
    // hyphensLeft is tested against zero, so a count that starts negative is never used up.
    return word->count >= jc->minHyphenLength && word->count <= 255 && jc->hyphensLeft != 0 &&
           !(line->owner->tline && line->owner->tline->fitWidth) && jc->maxHyphenLines != 0;
}

// Whether a hyphen can be shown after a char of the font.
bool hyphenShowable(JC* jc, DPVisObj* obj) {
    // Goes from cheap to costly: the font's own soft hyphen or '-', then a fallback font of the
    // document, then the caller's fit callback. Without a font the answer is no.
    DPTextObj* t = dpVisObjAsText(obj);
    if (!t || !t->font) return false;
    if (dpTLFontCodeForChar(t->font, 0xAD) >= 0 || dpTLFontCodeForChar(t->font, '-') >= 0)
        return true;
    kvnErrorClear();  // an absent hyphen is an answer, not a failure
    DPPage* page = jc->first ? jc->first->page : nullptr;
    if (page && dpFontFindFallbackFont(page->doc, t->font, 0xAD)) return true;
    kvnErrorClear();
    return jc->fit && jc->fit(t->font, 1, jc->fitUser);
}

// The squeeze, hyphenation and break weighed at an overflowing word.
float hyphenate(JC* jc, int32_t index, JLine* line, const JWord* word, int32_t* pos, JLine** cand);

// Finish of a configuration: the last line fitted and the whole scored.
float finish(JC* jc, JLine* line) {
    // The last line is fitted like the others first and then corrected: a ratio above 1 would
    // stretch it, so unless the alignment is 'A' both ratios go back to 1. Strong squeezing marks
    // the text line as overset instead, for example a charRatio of 0.85.
    fitJLine(jc, line, nullptr, nullptr, nullptr);
    DPTLine* t = line->owner->tline;
    if (jc->align != 'A' && (line->wordRatio > 1 || line->charRatio > 1)) {
        line->wordRatio = line->charRatio = 1.0;
        if (t) t->overset = 0;
    } else if (t && !t->fitWidth && (line->charRatio < 0.9 || line->wordRatio < 0.6)) {
        t->overset = 1;
    }
    float score = scoreJConfig(jc);
    // A configuration is stored only when it beats the best by more than 0.1, so near ties keep
    // the earlier one. A nonzero answer from jcStoreBest turns the whole branch into a failure.
    if (jc->search && score < jc->bestScore - 0.1f && jcStoreBest(jc, score)) return kJCFail;
    return score;
}

// A copy of the first n chars of the word followed by a hyphen entry.
JWord* hyphenPart(const JWord* word, int32_t n) {
    // The part is a full copy cut short in place, so entries n and n + 1 must exist in the word.
    // With n = 4 chars 0 to 3 stay, entry 4 becomes the hyphen, entry 5 the end mark, and count is
    // 5.
    JWord* part = jcCopyWord(word);
    if (!part) return nullptr;
    // Measured as the font's hyphen when it has one, else as the char it
    // replaces.
    float width = word->chars[n].width;
    DPTextObj* t = dpVisObjAsText(word->chars[n - 1].obj);
    int code = t && t->font ? dpTLFontCodeForChar(t->font, '-') : -1;
    if (code >= 0 && code != DP_TEXT_SYNTHETIC_SPACE)
        width = dpTextGetCharAdvance(word->chars[n - 1].obj, t->font, code, t->charSpacing);
    kvnErrorClear();  // a font without a hyphen keeps the replaced char's width
    part->chars[n] = JCChar{uint16_t('-'), width, nullptr};
    part->chars[n + 1] = JCChar{};
    part->count = n + 1;
    part->lineBreak = 0;
    return part;
}

// Removes the line's last word (the tab word of a failed segment).
void dropLastWord(JC* jc, JLine* line, float x) {
    // Words are linked forward only, so the new tail has to be found from the front. The caller
    // passes the x from before the word was added, which undoes the advance as well.
    JWord* prev = nullptr;
    for (JWord* w = line->words; w && w != line->tail; w = w->next) prev = w;
    jcFreeWord(line->tail);
    line->tail = prev;
    if (prev)
        prev->next = nullptr;
    else
        line->words = nullptr;
    line->x = x;
    (void)jc;
}

}  // namespace

float breakJLine(JC* jc, JLine* line, int32_t index, const JWord* word) {
    // Breaking before the first word of an empty line would meet the same word again on the next
    // line without any progress. An empty tab segment may break, since its owner line already
    // holds words.
    if (!line->words && line->owner == line) return kJCFail;
    if (line->owner->tline && line->owner->tline->fitWidth) return kJCFail;
    fitJLine(jc, line, nullptr, nullptr, nullptr);
    if (jc->search && jc->bestCount && scoreJConfig(jc) - jc->bestScore > 0.1f) return kJCFail;
    JWordMeasure m;
    jcMeasureWord(jc, word->chars, &m);
    JLine* below = jcLineBelow(jc, line, m.height);
    if (!below) return kJCFail;
    // Lines left from an earlier attempt are released before the new one is linked. On return
    // line->next holds the laid-out remainder even when the score is a failure, so the caller has
    // to keep or free it.
    jcFreeLines(line->next);
    line->next = below;
    below->prev = line;
    return justifyFrom(jc, index, below);
}

namespace {

float hyphenate(JC* jc, int32_t index, JLine* line, const JWord* word, int32_t* pos, JLine** cand) {
    *cand = nullptr;
    KVNHyphenDict* dict = dpGetHyphenationDict();
    if (!dict || word->count < 2) return kJCFail;
    // Words with digits or mixed case are refused. The second char sets the rule: "Hello", "hello"
    // and "HELLO" pass, while "McDonald" fails at its D and "hELLO" at its first letter. Chars
    // that are no letters are passed over.
    for (int32_t i = 0; i < word->count; i++)
        if (icisdigit(word->chars[i].code)) return kJCFail;
    uint16_t second = word->chars[1].code;
    for (int32_t i = 1; i < word->count; i++) {
        uint16_t u = word->chars[i].code;
        if (!icisalpha(u)) continue;
        if (icislower(second) && i > 1 && !icislower(u)) return kJCFail;
        if (icisupper(second) && !icisupper(u)) return kJCFail;
    }
    if (icisupper(second) && !icisupper(word->chars[0].code) && icisalpha(word->chars[0].code))
        return kJCFail;
    // Counts the entries before the first space or break. Fewer than 4 cannot be split, because
    // the loop below leaves at least two on each side: with 4 the only position is p = 1, which
    // gives 2 and 2.
    int32_t letters = 0;
    while (letters < word->count && !jcIsSpaceEntry(word->chars[letters]) &&
           !jcIsBreakEntry(word->chars[letters]))
        letters++;
    if (letters < 4) return kJCFail;
    std::vector<ichar> text(size_t(word->count) + 1, 0);
    for (int32_t i = 0; i < word->count; i++) {
        uint16_t u = word->chars[i].code;
        text[size_t(i)] = u < 32 ? ichar('.') : ichar(u);
    }
    int32_t values[256] = {};
    if (!kvnHyphenateWord(dict, text.data(), values)) return kJCFail;
    JWordMeasure whole;
    jcMeasureWord(jc, word->chars, &whole);
    float best = kJCFail;
    // An odd value at p allows a break after char p, so the part has p + 1 chars plus the hyphen.
    // Positions are tried from short to long, and a later one must be better by more than 0.1 to
    // replace the candidate.
    for (int32_t p = 1; p <= letters - 3; p++) {
        if (!(values[p] & 1)) continue;
        JWord* part = hyphenPart(word, p + 1);
        JLine* c = part ? jcCopyLine(jc, line) : nullptr;
        if (!c) {
            jcFreeWord(part);
            break;
        }
        c->prev = line->prev;
        JWordMeasure m;
        jcMeasureWord(jc, part->chars, &m);
        addJCWordToLine(jc, c, part, m);
        jcFreeWord(part);
        DPRect box;
        jcGalleyBox(c->owner->tline, &box);
        float residual;
        int fits = fitJLine(jc, c, &residual, nullptr, nullptr);
        // A longer part would not fit either once this one is below the galley or past the right
        // edge, so the loop ends here. Other misfits only skip this position.
        if (c->baseline < box.bottom || (!fits && c->x > c->right + 0.2f)) {
            jcFreeLine(c);
            break;
        }
        if (!fits || !hyphenShowable(jc, word->chars[p].obj)) {
            jcFreeLine(c);
            continue;
        }
        c->hyphenated = 1;
        float score;
        if (jc->search) {
            // The copy takes the line's place in the chain so that the scores include it. The
            // scope ends before the copy can be freed below, which puts the original back in time.
            StandIn in(line, c);
            if (jc->bestCount && scoreJConfig(jc) - jc->bestScore > 0.1f) {
                score = kJCFail;
            } else {
                JLine* below = jcLineBelow(jc, c, whole.height);
                if (!below) {
                    score = kJCFail;
                } else {
                    c->next = below;
                    below->prev = c;
                    // The hyphen is spent only for the lines below this candidate and is given
                    // back for the next position. With index 40 and p = 3, chars 40 to 43 stay
                    // here and the text goes on at 44.
                    jc->hyphensLeft--;
                    score = justifyFrom(jc, index + p + 1, below);
                    jc->hyphensLeft++;
                }
            }
        } else {
            int32_t hyphens = 0;
            float carried = 0;
            c->next = c;  // scored as a line with more to follow
            score = scoreJLine(jc, c, &hyphens, &carried);
            c->next = nullptr;
        }
        if (score < best - 0.1f) {
            jcFreeLines(*cand);
            *cand = c;
            *pos = p;
            best = score;
        } else {
            jcFreeLines(c);
        }
    }
    return best;
}

// A tab word: the line goes on in a tab segment at the next stop. Answers
// 1 with the score when a branch decided, 0 when the tab is to be laid out
// as an ordinary zero-width word.
int layoutTab(JC* jc, JLine* line, const JWordSpan& span, JWord* word, float* score) {
    const JWordMeasure m{};
    // Finds where the segment's text will end once it is aligned. Centred text ends half its width
    // past the stop: with tabPos 200, left 150 and x 190 the width is 40 and the result is 220.
    // Right-aligned text ends at the segment's right edge.
    float reached = line->x;
    if (line->tabType == 'C')
        reached = line->tabPos - line->left + line->x - (line->x - line->left) * 0.5f;
    else if (line->tabType == 'R')
        reached = line->right;
    DPDict* stop = dpParaGetNextTab(jc->para, std::max(line->tabPos, reached));
    // A line still empty at the start indent may also use a stop at or left of that indent, so the
    // lookup is repeated from a smaller position.
    if (!stop && !line->words && reached == jc->startIndent)
        stop = dpParaGetNextTab(jc->para, std::max(line->tabPos, 0.0f));
    if (stop) {
        int type = dpTabGetType(stop);
        float pos = dpTabGetPos(stop);
        float result = kJCFail;
        if (type != 'D') {
            JLine* seg = jcNewLine();
            if (!seg) return *score = kJCFail, 1;
            JLine* owner = line->owner;
            seg->tline = line->tline;
            seg->owner = owner;
            seg->baseline = line->baseline;
            seg->height = line->height;
            seg->tabPos = pos;
            seg->tabType = type;
            seg->right = owner->right;
            if (type == 'C') {
                seg->left = seg->x = reached;
                // The room is twice the shorter side of the stop. With reached 100, the stop at
                // 180 and the owner's right edge at 220, the shorter side is 40, so up to 80 units
                // fit and centred text spans 140 to 220.
                seg->right = reached + 2 * std::min(pos - reached, owner->right - pos);
            } else if (type == 'L' || type == 'S') {
                seg->left = seg->x = pos;
            } else if (type == 'R') {
                seg->right = pos;
                seg->left = seg->x = reached;
            } else {
                seg->left = seg->x = 0;
            }
            float x = line->x;
            addJCWordToLine(jc, line, word, m);
            jcFreeLines(line->next);
            line->next = seg;
            seg->prev = line;
            result = justifyFrom(jc, span.end, seg);
            if (!failed(result)) return *score = result, 1;
            // Laying out after the tab failed, so segment and tab word are taken off again. The
            // line is then as it was before, and the tab is tried at the start of the line below.
            jcFreeLines(line->next);
            line->next = nullptr;
            dropLastWord(jc, line, x);
        }
        result = breakJLine(jc, line, span.start, word);
        if (!failed(result)) {
            line->tabMoved = 1;
            return *score = result, 1;
        }
    } else if (dpParaGetTabs(jc->para) && dpArrayLen(dpParaGetTabs(jc->para)) > 0) {
        float result = breakJLine(jc, line, span.start, word);
        if (!failed(result)) return *score = result, 1;
    }
    // Once a complete configuration exists, a tab that finds no place ends this branch. Before
    // that the tab is laid out as a plain word, so that the text still gets some result.
    if (jc->bestCount) return *score = kJCFail, 1;
    return 0;
}

// The search goes on on the line below; false when none can be made.
bool stepBelow(JC* jc, JLine** line, float height) {
    JLine* below = jcLineBelow(jc, *line, height);
    if (!below) return false;
    (*line)->next = below;
    *line = below;
    return true;
}

}  // namespace

float justifyFrom(JC* jc, int32_t index, JLine* line) {
    // Also rejects a segment without width, such as a centred one whose stop is at the right edge;
    // layoutTab then takes the failure as a reason to break.
    if (!(line->right > 0) || !(line->right > line->left)) return kJCFail;
    if (pruned(jc)) return kJCFail;
    JLine* L = line;
    int32_t i = index;
    while (i < jc->count) {
        JWordSpan span;
        if (!jcNextWord(jc, i, &span)) break;
        JWord* word = jcMakeWord(jc, span.start, span.end, span.lineBreak);
        if (!word) return kJCFail;
        JWordMeasure m;
        jcMeasureWord(jc, word->chars, &m);
        float y = jcPlaceY(jc, L, m.height);
        if (span.tab) {
            float score;
            if (layoutTab(jc, L, span, word, &score)) {
                jcFreeWord(word);
                return score;
            }
        }
        // The tolerance of 0.2 absorbs rounding: with right 300 and x 250 an ink of 50.1 fits and
        // one of 50.3 does not.
        bool fits = L->right - L->x - m.ink > -0.2f;
        // Failing here lets layoutTab undo the segment and move the tab down, instead of squeezing
        // or splitting text in these segments.
        if (!fits && L->owner != L && (L->tabType == 'R' || L->tabType == 'M')) {
            jcFreeWord(word);
            return kJCFail;
        }
        DPTLine* t = L->owner->tline;
        if (!fits && t && t->fitWidth && dpGalleyCheckHeight(t->galley) && !dpGetLayoutOption() &&
            L->owner == L && dpTLChainCountGalleys(t) <= 1) {
            jc->fitWidthOverflow = 1;
            fits = true;
        }
        DPRect box;
        jcGalleyBox(t, &box);
        bool inside = y >= box.bottom;
        bool empty = !L->words;
        if (!fits && empty && !inside) {
            // An empty line below its galley moves on to the next galley.
            DPTLine* next = L->owner == L ? jcNextGalleyLine(t) : nullptr;
            if (next) {
                L->tline = next;
                L->baseline = jcPlaceY(jc, L, m.height);
                jcLineExtent(jc, L, !jcHasEarlierWords(L) && jc->startsPara);
                L->x = L->left;
                jcFreeWord(word);
                // The index has not moved, so the same word is tried again on the new text line,
                // whose edges may differ.
                continue;
            }
        }
        // Greedy: a word that does not fit is squeezed on when the fit
        // allows.
        bool squeezed = false;
        if (!fits && !empty && !jc->search) {
            // The squeeze is tried on a copy, as adding a word to the line itself would have to be
            // undone when the fit fails.
            if (JLine* c = jcCopyLine(jc, L)) {
                addJCWordToLine(jc, c, word, m);
                squeezed = fitJLine(jc, c, nullptr, nullptr, nullptr) &&
                           !(c->charRatio < jc->minCharRatio);
                jcFreeLine(c);
            }
        }
        // A word too wide for an empty line is placed all the same; otherwise no line could ever
        // take it and the loop would not advance.
        if (fits || empty || squeezed) {
            addJCWordToLine(jc, L, word, m);
            if (squeezed) fitJLine(jc, L, nullptr, nullptr, nullptr);
            i = span.end;
            if (word->lineBreak) {
                if (!stepBelow(jc, &L, m.height)) {
                    jcFreeWord(word);
                    return kJCFail;
                }
            }
            jcFreeWord(word);
            continue;
        }
        if (!jc->search) {
            // Greedy: hyphenate or break.
            if (canHyphenate(jc, word, L)) {
                int32_t pos = 0;
                JLine* cand = nullptr;
                float hy = hyphenate(jc, i, L, word, &pos, &cand);
                fitJLine(jc, L, nullptr, nullptr, nullptr);
                int32_t hyphens = 0;
                float carried = 0;
                // The link to itself makes the line count as one with more to follow, just like
                // the hyphenated candidate it is compared with. It must be cleared before anything
                // walks or frees the chain.
                L->next = L;
                float plain = scoreJLine(jc, L, &hyphens, &carried);
                L->next = nullptr;
                if (cand && hy < plain) {
                    takeContent(L, cand);
                    jc->hyphensLeft--;
                    if (!stepBelow(jc, &L, m.height)) {
                        jcFreeWord(word);
                        return kJCFail;
                    }
                    i = span.start + pos + 1;
                    jcFreeWord(word);
                    continue;
                }
                jcFreeLines(cand);
            }
            fitJLine(jc, L, nullptr, nullptr, nullptr);
            jcFreeWord(word);
            if (!stepBelow(jc, &L, m.height)) return kJCFail;
            continue;
        }
        // Search: squeeze, break and hyphenate weighed.
        if (jc->bestCount && jc->bestScore / float(jc->bestCount) < 1.15f) {
            jcFreeWord(word);
            return kJCFail;
        }
        // Squeezing comes first, so it usually gives the first complete configuration and with it
        // the bound for the other two. Each alternative owns its chain of lines until a winner is
        // chosen.
        float sq = kJCFail, br = kJCFail, hy = kJCFail;
        JLine* squeeze = nullptr;
        if (inside && (squeeze = jcCopyLine(jc, L))) {
            addJCWordToLine(jc, squeeze, word, m);
            squeeze->prev = L->prev;
            if (fitJLine(jc, squeeze, nullptr, nullptr, nullptr) &&
                !(squeeze->charRatio < jc->minCharRatio)) {
                StandIn in(L, squeeze);
                if (!(jc->bestCount && scoreJConfig(jc) - jc->bestScore > 0.1f)) {
                    JLine* on = squeeze;
                    // A forced break goes to a new line only while text follows it; at the end of
                    // the text the squeezed line stays the last.
                    if (word->lineBreak && span.end < jc->count) {
                        on = jcLineBelow(jc, squeeze, m.height);
                        if (on) squeeze->next = on, on->prev = squeeze;
                    }
                    if (on) sq = justifyFrom(jc, span.end, on);
                }
            }
        }
        br = breakJLine(jc, L, span.start, word);
        // The broken chain is detached and the ratios from breakJLine's fit are saved, so the
        // hyphenation trials start from a line without followers and a winning break can be
        // restored.
        JLine* broken = L->next;
        L->next = nullptr;
        double brWord = L->wordRatio, brChar = L->charRatio;
        int32_t pos = 0;
        JLine* hyphened = nullptr;
        if (canHyphenate(jc, word, L)) hy = hyphenate(jc, span.start, L, word, &pos, &hyphened);
        jcFreeWord(word);
        // A later choice must beat the current one by more than 0.1. With sq 5.0, hy 4.85 and br
        // 4.8 the hyphen wins: 4.85 is below 4.9, but 4.8 is not below 4.75.
        int winner = 0;
        float result = sq;
        if (hy < result - 0.1f) winner = 1, result = hy;
        if (br < result - 0.1f) winner = 2, result = br;
        if (failed(result)) {
            jcFreeLines(squeeze);
            jcFreeLines(broken);
            jcFreeLines(hyphened);
            return kJCFail;
        }
        if (winner == 0) {
            jcFreeLines(broken);
            jcFreeLines(hyphened);
            takeContent(L, squeeze);
        } else if (winner == 1) {
            jcFreeLines(squeeze);
            jcFreeLines(broken);
            takeContent(L, hyphened);
        } else {
            jcFreeLines(squeeze);
            jcFreeLines(hyphened);
            L->next = broken;
            if (broken) broken->prev = L;
            L->wordRatio = brWord, L->charRatio = brChar;
        }
        return result;
    }
    return finish(jc, L);
}
