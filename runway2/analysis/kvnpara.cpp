// Paragraph passes over the galleys of an analysed page: breaks at indents,
// lists and short lines, merges of centred and split lines, hanging indents
// and speech marks; and the paragraph queries output reads.
#include "runway2/analysis/kvnpara.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dptags.h"
#include "dpd/font/dpbidi.h"
#include "dpd/font/dpfont.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnwordrun.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

namespace {

constexpr float kTiny = 0.0005f;
// galleySplitParaAt adds an entry only below this count, so at least one slot of the array stays
// free after a split.
constexpr int32_t kMaxParas = KVN_GALLEY_PARAS - 1;

bool isWhite(ichar c) { return c == KVN_WORD_SEPARATOR || c == KVN_GAP_SPACE || icisspace(c); }

DPRect boxOf(const Line* line) {
    DPRect r;
    quadBounds(&r, &line->quad);
    return r;
}

DPRect chainBox(Line* first) {
    DPRect r;
    lineChainGetBox(&r, first);
    return r;
}

float widthOf(const DPRect& r) { return r.right - r.left; }

KVNDoc* docOf(const Line* line) { return line && line->page ? line->page->doc : nullptr; }

// The line's first word carries a Para dictionary of the document's marks.
bool hasParaDict(const Line* line) {
    // The line must belong to a page by now, since docOf answers null for one that does not and
    // its result is used at once.
    if (!line || line->wordCount == 0 || !line->words[0]->textObject) return false;
    return dpTextGetPara(docOf(line)->engineDoc, line->words[0]->textObject) != nullptr;
}

bool endsSentence(const Line* line) { return istrEndsSentence(line->text) != 0; }

// The first character that is neither white space nor a separator.
ichar firstInk(const Line* line) {
    for (int32_t i = 0; i < line->length; i++)
        if (!isWhite(line->text[i])) return line->text[i];
    return 0;
}

// The galleys of the page, each paragraph entry in turn; f may change the
// galley's paragraphs and answers the index to go on from.
template <typename F>
void forEachEntry(KVNPage* page, F f) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        if (!g) continue;
        // The count is read again on each turn, so entries that f inserts are visited too. To end
        // the loop, f must answer a higher index or have taken an entry out.
        for (int32_t j = 0; j < g->paraCount;) j = f(g, j);
    }
}

// Takes paragraph entry j (first line p, losing the flags given) out of the
// galley and links its lines after the last line of entry j - 1: they join
// that paragraph, whose box grows, and p's own item is freed. Answers j, the
// entry to go on from.
int32_t joinIntoPrevious(Galley* g, int32_t j, uint32_t clear) {
    Line* p = g->paras[j];
    Line* head = g->paras[j - 1];
    p->flags &= ~clear;
    // Linking comes before the box is measured below, because the chain from head must already
    // hold the new lines for the box to cover them.
    lineChainLast(head)->next = p;
    KVNPage* page = g->item.page;
    DItem* keep = head->paragraph;
    DItem* drop = p->paragraph;
    for (Line* line = p; line; line = line->next) line->paragraph = keep;
    for (int32_t k = j; k + 1 < g->paraCount; k++) g->paras[k] = g->paras[k + 1];
    g->paras[--g->paraCount] = nullptr;
    if (keep) lineChainGetBox(&keep->box, head);
    if (drop && drop != keep) {
        // The item is unlinked from the page's list before it is freed. Its lines live on under
        // the kept item.
        for (DItem** at = &page->paras; *at; at = &(*at)->next) {
            if (*at != drop) continue;
            *at = drop->next;
            page->paraCount--;
            break;
        }
        free(drop);
    }
    return j;
}

// The galleys of each chain in reading order: the chain heads when they
// were identified, else every galley on its own.
template <typename F>
void forEachChain(KVNPage* page, F f) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return;
    if (info->chainHeadCount > 0) {
        for (int32_t i = 0; i < info->chainHeadCount; i++)
            if (Galley* g = asGalley(info->chainHeads[i])) f(g);
        return;
    }
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        // A galley with a predecessor is left out here, as walking from its chain's first galley
        // reaches it. Visiting it as well would treat its lines twice.
        if (g && !g->chainPrev) f(g);
    }
}

// Quads of the paragraph's lines turned upright by minus the first quad's
// angle, as boxes.
int32_t uprightBoxes(Line* first, DPRect* out, int32_t room) {
    // The angle of the first line serves for all lines, so their edges stay comparable. Lines
    // beyond the room of the array are left out, and callers must work with the count returned.
    const double angle = quadAngle(&first->quad);
    int32_t n = 0;
    for (Line* line = first; line && n < room; line = line->next) {
        DPQuad q = line->quad;
        dpQuadRotate(&q, -angle, 0, 0);
        quadBounds(&out[n++], &q);
    }
    return n;
}

// The histogram follows the chain, so this is the commonest size from the line to the end of its
// paragraph, or 0 if none is found.
float modalSizeOf(Line* line) {
    float size = 0;
    lineGetModalFont(line, &size);
    return size;
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries

int lineListGap(Line* line, float* left, int* bullet) {
    // Answers the index of the first visible word behind the gap after a bullet or label, or 0 if
    // there is none, with that word's left edge in *left. With a bullet, a blank word and "Item"
    // as words 0 to 2 and the widest gap before word 1, the blank is passed over and the answer is
    // 2.
    if (left) *left = 0;
    if (bullet) *bullet = 0;
    if (!line || line->wordCount < 2) return 0;
    int32_t k = 0;
    ichar c = 0;
    for (int32_t i = 0; i < line->length; i++) {
        const ichar t = line->text[i];
        if (t == KVN_WORD_SEPARATOR) {
            k++;
        } else if (!isWhite(t)) {
            c = t;
            break;
        }
    }
    // k is the word that holds the first visible character, found by counting separators. A word
    // must follow it, since the text behind the gap is what is sought.
    if (!c || k + 1 >= line->wordCount) return 0;
    int32_t w = k;
    // gaps[i] is the space before word i. The first of equally wide gaps is kept.
    for (int32_t i = k; i < line->wordCount; i++)
        if (line->gaps[i] > line->gaps[w]) w = i;
    if (icisdigit(c) || c == '*') return 0;
    KVNDoc* doc = docOf(line);
    const Word* a = line->words[k];
    if (icisbullet(c)) {
        if (bullet) *bullet = 1;
    } else {
        // Without a bullet, the first word passes as a label only if its font statistic differs
        // from that of the next word and from the line's most used one, as with a bold letter
        // before plain text.
        const Word* b = line->words[k + 1];
        const int32_t sa = fontStatsFind(doc, a->statName, a->size);
        if (sa == fontStatsFind(doc, b->statName, b->size)) return 0;
        float size = 0;
        const char* modal = lineModalFontName(line, &size);
        if (sa >= 0 && modal && sa == fontStatsFind(doc, modal, size)) return 0;
    }
    int32_t chars = 0;
    for (const ichar* p = a->text; p && *p; p++) chars += !isWhite(*p);
    // A label has at most three visible characters, and its gap must come before word 2 at the
    // latest. Wider gaps further on, as in justified text, are not list gaps.
    if (w > 2 || chars > 3) return 0;
    while (w < line->wordCount) {
        const ichar* t = line->words[w]->text;
        bool blank = true;
        for (const ichar* p = t; p && *p && blank; p++) blank = isWhite(*p);
        if (!blank) break;
        w++;
    }
    if (w == 0 || w >= line->wordCount) return 0;
    if (left) *left = line->words[w]->box.left;
    return w;
}

namespace {

// The histogram entry with most characters (earliest on ties), or -1.
int32_t modalEntry(const FontHistEntry* hist, int32_t n) {
    int32_t best = -1;
    for (int32_t i = 0; i < n; i++)
        if (best < 0 || hist[i].count > hist[best].count) best = i;
    return best;
}

}  // namespace

const char* lineModalFontName(Line* line, float* size) {
    if (size) *size = 0;
    if (!line) return nullptr;
    FontHistEntry hist[KVN_FONT_HIST_SIZE];
    // fontHistogramAdd follows the chain, so the line is unlinked for the call. The link is
    // restored before the first return that could leave the rest of the paragraph lost.
    Line* next = line->next;
    line->next = nullptr;  // this line only
    const int32_t n = fontHistogramAdd(line, hist, 0);
    line->next = next;
    const int32_t best = modalEntry(hist, n);
    if (best < 0) return nullptr;
    if (size) *size = hist[best].size;
    const KVNDoc* doc = docOf(line);
    const int32_t stat = fontStatsFind(doc, hist[best].name, hist[best].size);
    // The name comes from the document's statistics and not from the local histogram, so it
    // outlives this call. *size may be set even when the name is null.
    return stat >= 0 ? doc->fontStats[stat]->name : nullptr;
}

// Unlike lineModalFontName, this counts the whole chain from the line on. The name returned is the
// one held by a matching word, not a pointer into the local histogram.
const char* lineGetModalFont(Line* line, float* size) {
    if (size) *size = 0;
    if (!line || line->wordCount == 0) return nullptr;
    FontHistEntry hist[KVN_FONT_HIST_SIZE];
    const int32_t n = fontHistogramAdd(line, hist, 0);
    const int32_t best = modalEntry(hist, n);
    if (best < 0) return nullptr;
    if (size) *size = hist[best].size;
    for (const Line* l = line; l; l = l->next)
        for (int32_t i = 0; i < l->wordCount; i++) {
            const Word* w = l->words[i];
            if (w->statName && w->size == hist[best].size &&
                strcmp(w->statName, hist[best].name) == 0)
                return w->statName;
        }
    return nullptr;
}

Galley* findGalleyOfLine(Line* line, int32_t* index) {
    if (index) *index = -1;
    if (!line || !line->page || !line->page->galleyInfo) return nullptr;
    // Galleys hold only the first line of each paragraph, so a line from the middle is traced back
    // through its item. A line without an item is looked up as it is.
    Line* first = line->paragraph ? reinterpret_cast<ParaInfo*>(line->paragraph)->lines : line;
    const GalleyInfo* info = line->page->galleyInfo;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        for (int32_t j = 0; g && j < g->paraCount; j++) {
            if (g->paras[j] != first) continue;
            if (index) *index = j;
            return g;
        }
    }
    return nullptr;
}

int paraIsCentred(Line* first) {
    if (!first) return 0;
    Galley* g = findGalleyOfLine(first, nullptr);
    const DPRect box = g ? g->item.box : chainBox(first);
    double sum = 0;
    int32_t n = 0;
    for (const Line* line = first; line; line = line->next) {
        const float lm = line->quad.p1.x - box.left;
        const float rm = box.right - line->quad.p2.x;
        // One line that touches one side, within 3, and stands clear of the other rules centring
        // out. Lines that fill the width pass, but the average of both margins together must reach
        // 3. In a box from 0 to 300, lines from 50 to 250 give 100.
        if ((lm > 3 && rm < 3) || (rm > 3 && lm < 3)) return 0;
        sum += lm + rm;
        n++;
    }
    return n > 0 && sum / n >= 3 ? 1 : 0;
}

int paraAlignment(Line* first) {
    if (!first) return 1024;
    if (paraIsCentred(first)) return 1;
    if (!first->next) return 1024;
    const DPRect box = chainBox(first);
    // The first line is not compared, so it may be indented, and the last may end short. The other
    // lines must share both edges within 3 for the answer 2; 1024 stands for everything that is
    // neither this nor centred.
    for (const Line* line = first->next; line; line = line->next) {
        const DPRect r = boxOf(line);
        if (std::fabs(r.left - box.left) > 3) return 1024;
        if (line->next && std::fabs(r.right - box.right) > 3) return 1024;
    }
    return 2;
}

float paraGetLeading(Line* first, int gap, int32_t* count) {
    if (count) *count = 0;
    if (!first) return 0;
    if (!first->next) {
        if (count) *count = 1;
        const DPRect r = boxOf(first);
        // A single line has no neighbour to measure, so its height stands for the leading and a
        // fifth of it for the gap.
        return (r.top - r.bottom) / (gap ? 5 : 1);
    }
    double sum = 0;
    int32_t n = 0;
    for (Line* line = first; line->next; line = line->next) {
        const DPRect a = boxOf(line), b = boxOf(line->next);
        // The average ends at the first line that is not below the one before. Bottoms at 700,
        // 688, 676 and 710 give two steps of 12, and *count is 2, the number of steps and not of
        // lines.
        if (!(b.bottom < a.bottom)) break;
        sum += gap ? a.bottom - b.top : a.bottom - b.bottom;
        n++;
    }
    if (count) *count = n;
    return n ? float(sum / n) : 0;
}

DItem* pageFindParaOfLine(KVNPage* page, Line* line) {
    if (!page || !line) return nullptr;
    for (DItem* item = page->paras; item; item = item->next)
        for (Line* l = reinterpret_cast<ParaInfo*>(item)->lines; l; l = l->next)
            if (l == line) return item;
    return nullptr;
}

// gaps, offsets, words and styles run in parallel and must shift together. The text is not changed
// and the word is not freed; lineDeleteChar sees to the text.
void lineRemoveWord(Line* line, int32_t i) {
    if (!line || i < 0 || i >= line->wordCount) return;
    const int32_t tail = line->wordCount - i - 1;
    memmove(&line->gaps[i], &line->gaps[i + 1], sizeof(float) * size_t(tail));
    memmove(&line->offsets[i], &line->offsets[i + 1], sizeof(float) * size_t(tail));
    memmove(&line->words[i], &line->words[i + 1], sizeof(Word*) * size_t(tail));
    memmove(&line->styles[i], &line->styles[i + 1], size_t(tail));
    line->wordCount--;
}

void lineDeleteChar(Line* line, int32_t word, int32_t j) {
    if (!line || j < 0 || j >= line->length) return;
    const bool before = j == 0 || line->text[j - 1] == KVN_WORD_SEPARATOR;
    const bool after = j + 1 < line->length && line->text[j + 1] == KVN_WORD_SEPARATOR;
    // A character alone between two separators is a whole word, so one separator goes with it. In
    // "a|b|c", with | as the separator, deleting at 2 leaves "a|c" and takes out the word entry,
    // which the caller must name correctly. The move includes the closing zero.
    const int32_t n = before && after ? 2 : 1;
    memmove(&line->text[j], &line->text[j + n], sizeof(ichar) * size_t(line->length - j - n + 1));
    line->length -= n;
    if (n == 2) lineRemoveWord(line, word);
}

// Cuts after x: x ends entry j and the lines behind it become entry j + 1 with an item of their
// own. A full galley, or an x without a following line, leaves all as it was, which callers can
// tell from an unchanged paraCount.
void galleySplitParaAt(Galley* g, int32_t j, Line* x) {
    if (!g || !x || !x->next || j < 0 || j >= g->paraCount || g->paraCount > kMaxParas - 1) return;
    KVNPage* page = g->item.page;
    Line* rest = x->next;
    x->next = nullptr;
    pageAddPara(page, rest);
    if (!rest->paragraph || rest->paragraph == x->paragraph) {
        x->next = rest;  // no item for the rest: the paragraph stays whole
        return;
    }
    // The entries move from the top down, so that none is overwritten before it has been copied.
    for (int32_t k = g->paraCount; k > j + 1; k--) g->paras[k] = g->paras[k - 1];
    g->paras[j + 1] = rest;
    g->paraCount++;
    if (DItem* keep = x->paragraph) {
        // The kept paragraph has lost its last lines, so its box is measured again.
        lineChainGetBox(&keep->box, reinterpret_cast<ParaInfo*>(keep)->lines);
    }
}

// Answers 1 for one common P element, 0 for two different ones and -1 when this cannot be told, so
// the result must not be used as a plain truth value.
int tagsSameParaElement(KVNPage* page, DPObj* a, DPObj* b) {
    if (!page || !a || !b) return -1;
    DPPage* p = page->enginePage;
    const void* pa =
        dpTagIsType(p, a, "P") ? static_cast<const void*>(a) : dpTagLeafFindAncestor(p, a, "P");
    const void* pb =
        dpTagIsType(p, b, "P") ? static_cast<const void*>(b) : dpTagLeafFindAncestor(p, b, "P");
    if (!pa || !pb) return -1;
    return pa == pb ? 1 : 0;
}

int gapLineCount(KVNPage*, uint32_t flags, const DPRect* a, const DPRect* b, float size) {
    if (!a || !b || !(size > 0)) return 0;
    // Coordinates from the file may be anything: a count beyond int, or of
    // no number at all, is not converted as it stands.
    auto lines = [](double value) {
        // Converting a value that is not finite or does not fit into int is undefined in C++, so
        // such values give 0 or are held within a million either way.
        if (!std::isfinite(value)) return 0;
        return int(std::clamp(value, -1e6, 1e6));
    };
    if (flags & (0x20 | 0x40)) {
        const bool right = flags & 0x20;
        const float d = right ? b->left - a->right : a->left - b->right;
        if (d <= 0.2f * size) {
            // The boxes overlap or nearly touch along the line, so there is no gap to count. If b
            // lies wholly on the other side of a, the text has turned to a new line and counts as
            // 1.
            const bool reversed = right ? a->left >= b->right : b->left >= a->right;
            return reversed ? 1 : 0;
        }
        return lines(double(d) / size);
    }
    // A line is taken as 1.2 times the size. At size 10 a gap of 9 gives 0.75, which is raised to
    // 1.1 and truncated to 1, a gap of 7 gives 0.58 and so 0, and a gap of 30 gives 2.
    double r = (a->bottom - b->top) / (1.2 * size);
    if (r >= 0.65 && r <= 1) r = 1.1;
    // Styles have no round-gaps switch yet: the count is truncated.
    return lines(r);
}

// ---------------------------------------------------------------------------
// Passes

int paraIndentBreaks(KVNPage* page) {
    // Takes back indents that are none: a line flagged as both start and indent, but with the same
    // left edge as the line before it, loses both flags. The last edge and width carry over from
    // galley to galley of a chain, so a paragraph that goes on in the next column is compared as
    // well.
    if (!page || !page->doc) return 0;
    const bool lists = page->doc->xFeatures & KVN_XFEATURE_LIST_BREAKS;
    forEachChain(page, [&](Galley* head) {
        float widest = 0, lastLeft = 0;
        bool started = false;
        int32_t steps = 0;
        const int32_t limit = galleyWalkLimit(head);
        // The step limit ends the walk even if the links of a chain lead back to an earlier
        // galley.
        for (Galley* g = head; g && steps < limit; g = g->chainNext, steps++) {
            for (int32_t j = 0; j < g->paraCount; j++) {
                for (Line* line = g->paras[j]; line; line = line->next) {
                    const DPRect r = boxOf(line);
                    const uint32_t both = KVN_LINE_PARA_START | KVN_LINE_INDENT;
                    if (started && (line->flags & both) == both &&
                        std::fabs(r.left - lastLeft) <= widest / 60) {
                        const bool listGap =
                            lists && line->wordCount > 1 && lineListGap(line, nullptr) > 0;
                        if (!listGap && !hasParaDict(line)) line->flags &= ~both;
                    }
                    // This reads the flag after it may have been cleared above, so a line that
                    // lost its start still adds to the width of the running paragraph.
                    if (!started || (line->flags & KVN_LINE_PARA_START))
                        widest = widthOf(r);
                    else
                        widest = std::max(widest, widthOf(r));
                    lastLeft = r.left;
                    started = true;
                }
            }
        }
    });
    return 0;
}

// Flags indented first lines in text that reads from right to left, measured from the right edge.
// It only sets flags; paraSplitAtBreaks makes paragraphs of them.
int paraBidiIndentBreaks(KVNPage* page) {
    forEachEntry(page, [&](Galley* g, int32_t j) {
        Line* first = g->paras[j];
        if (!first) return j + 1;
        // Mixed text reads right to left only when it starts so: a Latin
        // paragraph holding Hebrew words starts its lines on the left.
        const int level = dpBidiGetParaLevel(first->text);
        if (level == 0 || (level == 2 && !dpBidiStartsRTL(first->text))) return j + 1;
        DPRect boxes[KVN_LINE_MAX_WORDS];
        const int32_t n = uprightBoxes(first, boxes, KVN_LINE_MAX_WORDS);
        // A line is flush when it ends within a quarter of the modal size of the outermost right
        // edge, which is 3 for size 12.
        const float t = modalSizeOf(first) / 4;
        float edge = boxes[0].right;
        for (int32_t i = 1; i < n; i++) edge = std::max(edge, boxes[i].right);
        int32_t flush = 0;
        for (int32_t i = 0; i < n; i++) flush += boxes[i].right >= edge - t;
        // More than 65 percent of the lines must be flush, or the right edge is too ragged to show
        // indents. Two of three pass with 200 against 195, one of two fails with 100 against 130.
        if (flush * 100 <= 65 * n) return j + 1;
        Line* line = first;
        for (int32_t i = 0; i < n && line; i++, line = line->next) {
            if (boxes[i].right >= edge - t) continue;
            // Two lines in a row with the same inset form an indented block and not a first line,
            // so the search ends there.
            if (i + 1 < n && std::fabs(boxes[i + 1].right - boxes[i].right) <= 1) break;
            line->flags |= KVN_LINE_PARA_START | KVN_LINE_INDENT;
        }
        return j + 1;
    });
    return 0;
}

// Rejoins a centred line that was split off because its left edge looked like an indent. The
// previous paragraph's last line is compared with the first line of this one.
int paraMergeCentred(KVNPage* page) {
    if (!page || !page->doc) return 0;
    KVNDoc* doc = page->doc;
    const bool sameFont = kvnRunwayGetLimit(doc->runway, KVN_LIMIT_PARA_FONT_DIFF) != 0;
    const float sizeDiff = float(kvnRunwayGetLimit(doc->runway, KVN_LIMIT_FONT_SIZE_DIFF));
    forEachEntry(page, [&](Galley* g, int32_t j) {
        if (j == 0) return 1;
        Line* p = g->paras[j];
        Line* l = lineChainLast(g->paras[j - 1]);
        if (!p || !l || hasParaDict(p) || (p->flags & KVN_LINE_ABSORBED) ||
            !(p->flags & KVN_LINE_INDENT))
            return j + 1;
        if (sameFont && strcmp(l->currentFont, p->font) != 0) return j + 1;
        if (std::fabs(l->currentSize - p->currentSize) > sizeDiff || lineIsBlank(l)) return j + 1;
        const DPRect lb = boxOf(l), pb = boxOf(p);
        const float a = lb.left - pb.left, b = pb.right - lb.right;
        // The product is positive only if one line reaches beyond the other on both sides. The
        // length tests also keep the average below from dividing by zero.
        if (!(a * b > 0) || l->length == 0 || p->length == 0) return j + 1;
        const float c = (widthOf(lb) / l->length + widthOf(pb) / p->length) / 2;
        // c is the mean character width of the two lines. Lines from 100 to 200 with 10 characters
        // and from 80 to 220 with 14 give c = 10 and a = b = 20: the sum of 40 exceeds c and the
        // difference of 0 is below it, so they pass as centred.
        if (!(std::fabs(a) + std::fabs(b) > c) || !(std::fabs(std::fabs(a) - std::fabs(b)) < c))
            return j + 1;
        // A previous paragraph of several lines must be centred itself. A single line has only the
        // comparison above to go by.
        if (g->paras[j - 1]->next && !paraIsCentred(g->paras[j - 1])) return j + 1;
        return joinIntoPrevious(g, j, KVN_LINE_INDENT | KVN_LINE_PARA_START);
    });
    return 0;
}

namespace {

// The left edge of a line's first visible word.
float firstVisibleLeft(const Line* line) {
    for (int32_t i = 0; i < line->wordCount; i++) {
        const Word* w = line->words[i];
        for (const ichar* t = w->text; t && *t; t++)
            if (!isWhite(*t)) return w->box.left;
    }
    // A line without visible text falls back on the left edge of its own box.
    return boxOf(line).left;
}

}  // namespace

int paraListBreaks(KVNPage* page) {
    if (!page || !page->doc) return 0;
    KVNDoc* doc = page->doc;
    const bool lists = doc->xFeatures & KVN_XFEATURE_LIST_BREAKS;
    forEachEntry(page, [&](Galley* g, int32_t j) {
        Line* first = g->paras[j];
        for (Line* x = first; x; x = x->next) {
            if (x->wordCount == 0 || !dpBidiIsLTR(x->text)) continue;
            float after = 0;
            const int gap = lists && x->wordCount > 1 ? lineListGap(x, &after) : 0;
            const bool marker = listMarkerIfEnabled(doc, x->text, x->words[0]) != 0;
            if ((gap == 0 && !marker) || hasParaDict(x)) continue;
            // Without a gap the lines that follow are expected under the marker itself, otherwise
            // under the text behind the gap.
            if (gap == 0) after = x->words[0]->box.left;
            bool aligned = true;
            for (Line* y = x->next; y && aligned; y = y->next) {
                // The next item ends the check, so only the lines in between must line up, within
                // 0.5. An item with no such lines counts as aligned.
                if (lists && y->wordCount > 1 && lineListGap(y, nullptr) > 0) break;
                aligned = std::fabs(firstVisibleLeft(y) - after) <= 0.5f;
            }
            if (aligned) x->flags |= KVN_LINE_LIST | KVN_LINE_PARA_START;
        }
        if (!first || !first->next) return j + 1;
        bool counted = true;
        // Detects a paragraph whose lines count upwards by one character, such as "1 ", "2 ", "3 "
        // or "a ", "b ". Each label must be a single character followed by white space, and
        // neighbouring lines must share font and size. A step from 9 to 10 fails, and one failure
        // drops the whole run.
        for (Line *y = first->next, *x = first; y && counted; x = y, y = y->next) {
            const ichar a = firstInk(x), b = firstInk(y);
            counted = a && b == a + 1 && strcmp(x->font, y->font) == 0 && x->size == y->size;
            for (Line* l : {x, y}) {
                int32_t k = 0;
                while (k < l->length && isWhite(l->text[k])) k++;
                counted = counted && k + 1 < l->length && isWhite(l->text[k + 1]);
            }
        }
        if (counted)
            for (Line* y = first->next; y; y = y->next) y->flags |= KVN_LINE_PARA_START;
        return j + 1;
    });
    return 0;
}

namespace {

// Appends line p to line l: its text after a separator, its words, gaps,
// offsets and styles; l takes p's place in the chain and p is freed.
void lineJoin(Line* l, Line* p) {
    // The caller must have reserved room for both lines' words and text, as nothing is checked
    // here.
    l->text[l->length++] = KVN_WORD_SEPARATOR;
    memcpy(&l->text[l->length], p->text, sizeof(ichar) * size_t(p->length));
    l->length += p->length;
    l->text[l->length] = 0;
    // Offsets count from the start of their line, so those of p are moved by the distance between
    // the two starts.
    const float shift = p->quad.p1.x - l->quad.p1.x;
    for (int32_t i = 0; i < p->wordCount; i++) {
        const int32_t k = l->wordCount++;
        l->words[k] = p->words[i];
        l->styles[k] = p->styles[i];
        l->offsets[k] = p->offsets[i] + shift;
        // The first gap of p becomes the space between the end of l and the start of p. It needs
        // the old quad of l, so this loop must run before quadUnion widens it.
        l->gaps[k] = i == 0 ? p->quad.p0.x - l->quad.p3.x : p->gaps[i];
    }
    l->weightedLength += p->weightedLength;
    l->currentSize = p->currentSize;
    memcpy(l->currentFont, p->currentFont, sizeof l->currentFont);
    DPQuad q = p->quad;
    quadNormalise(&q);
    quadUnion(&l->quad, &l->quad, &q);
    l->next = p->next;
    lineFree(p);
}

// The two lines stand on one baseline, p starting where l ends, in one
// font and size, and their paragraphs touch.
bool splitLinePair(Line* l, Line* p) {
    if (std::fabs(l->size - p->size) > kTiny || strcmp(l->font, p->font) != 0) return false;
    // l must have a paragraph item here; paraJoinSplitLines tests for that before the call.
    const DPRect a = chainBox(reinterpret_cast<ParaInfo*>(l->paragraph)->lines);
    const DPRect b = chainBox(p);
    if (!rectOverlapX(&a, &b) || !rectOverlapY(&a, &b)) return false;
    const double angle = quadAngle(&l->quad);
    DPQuad ql = l->quad, qp = p->quad;
    dpQuadRotate(&ql, -angle, 0, 0);
    dpQuadRotate(&qp, -angle, 0, 0);
    // Both quads were turned by the angle of l, so equal y values mean one baseline even for
    // slanted text.
    return std::fabs(ql.p0.y - qp.p0.y) <= kTiny && qp.p0.x >= ql.p3.x;
}

}  // namespace

// Puts together a line whose halves ended up in two neighbouring galleys. The galleys are merged
// first, then the two paragraphs, then the two lines.
int paraJoinSplitLines(KVNPage* page) {
    if (!page || !page->galleyInfo) return 0;
    GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; i + 1 < info->count;) {
        Galley* g = asGalley(info->galleys[i]);
        Galley* h = asGalley(info->galleys[i + 1]);
        if (!g || !h || g->paraCount == 0 || h->paraCount == 0 || !g->paras[0]->paragraph) {
            i++;
            continue;
        }
        Line* l = lineChainLast(g->paras[g->paraCount - 1]);
        Line* p = h->paras[0];
        if (!l->paragraph || !splitLinePair(l, p)) {
            i++;
            continue;
        }
        // Taken before the merge, this count is the index at which the first paragraph of h is
        // expected afterwards.
        const int32_t at = g->paraCount;
        if (galleysMerge(page, i) != 0) {
            kvnErrorClear();  // a full galley keeps the line apart
            i++;
            continue;
        }
        // Joining the paragraphs makes p the line after l, which lineJoin relies on when it gives
        // l the successor of p. The paragraphs stay joined even if the lines then cannot be.
        joinIntoPrevious(g, at, 0);
        // A line that cannot grow stays apart, as a full one does.
        if (l->wordCount + p->wordCount < KVN_LINE_MAX_WORDS &&
            l->length + 1 + p->length < KVN_LINE_TEXT_SIZE &&
            lineReserve(l, l->wordCount + p->wordCount, l->length + 1 + p->length) == 0)
            lineJoin(l, p);
        // The quad of l may have grown, so the paragraph's box is measured once more.
        if (DItem* item = l->paragraph)
            lineChainGetBox(&item->box, reinterpret_cast<ParaInfo*>(item)->lines);
        // Only the pairs from the previous one on can have changed.
        i = std::max(0, i - 1);
    }
    return 0;
}

namespace {

// The width a line of the font is expected to have: the average galley
// width of its statistic; on a page of columns the galley's width. The
// galley width stands in for a statistic without widths (temporary).
float expectedWidth(KVNDoc* doc, Line* x, const Galley* g, bool single, bool* temporary) {
    *temporary = false;
    const float galleyWidth = g ? widthOf(g->item.box) : 0;
    if (!single) return galleyWidth;
    float size = 0;
    const char* name = lineModalFontName(x, &size);
    const int32_t k = name ? fontStatsFind(doc, name, size) : -1;
    if (k >= 0 && doc->fontStats[k]->widthCount > 0)
        return doc->fontStats[k]->widthSum / float(doc->fontStats[k]->widthCount);
    if (g) *temporary = true;
    return galleyWidth;
}

// The tests for a sentence end and a capital count towards a paragraph start only where the font
// has no unknown glyph names. A missing word or font fails.
bool fontKnowsGlyphNames(const Word* w) {
    return w && w->font && !dpFontHasUnknownGlyphNames(w->font);
}

void shortLinesLeftToRight(KVNPage* page, Galley* g, Line* first, bool single) {
    KVNDoc* doc = page->doc;
    const DPRect box = g ? g->item.box : chainBox(first);
    const bool hebrew = doc->features & KVN_FEATURE_HEBREW;
    float r = boxOf(first).right;
    for (Line *x = first, *prev = nullptr; x; prev = x, x = x->next) {
        const DPRect xb = boxOf(x);
        if (prev && x->wordCount > 0 && !hasParaDict(x) && !hebrew) {
            const float w = lineFirstWordWidth(x);
            // If the first word of x would still have fitted on the line before, that line was
            // ended on purpose. With the box ending at 300, the previous line at 220 and a word of
            // 40, 220 + 48 stays below 300.
            if (r + 1.2f * w < box.right) {
                const bool list = x->flags & KVN_LINE_LIST_ITEM;
                const Word* last = prev->wordCount ? prev->words[prev->wordCount - 1] : nullptr;
                if (endsSentence(prev) && fontKnowsGlyphNames(last) &&
                    ((istrStartsUpper(x->text) && fontKnowsGlyphNames(x->words[0])) || list)) {
                    // A paragraph start replaces a plain line break, so the two flags are not left
                    // set together here.
                    x->flags = (x->flags | KVN_LINE_PARA_START) & ~KVN_LINE_BREAK;
                } else if (!list) {
                    x->flags |= KVN_LINE_BREAK;
                }
            }
        }
        Line* next = x->next;
        if (next && !(next->flags & (KVN_LINE_BREAK | KVN_LINE_PARA_START))) {
            bool temporary = false;
            const float e = expectedWidth(doc, x, g, single, &temporary);
            // The first line may look short sooner: in an expected width of 400 it counts as short
            // below 300, the later lines below 200.
            const float share = x == first ? 0.75f : 0.5f;
            if (widthOf(xb) < share * e && istrStartsUpper(next->text) &&
                (single || endsSentence(x)) && !hasParaDict(next) && temporary)
                next->flags |= KVN_LINE_BREAK;
        }
        // Set last, so that the next turn measures against the right edge of the line just left.
        r = xb.right;
    }
}

void shortLinesRightToLeft(Line* first) {
    DPRect boxes[KVN_LINE_MAX_WORDS];
    const int32_t n = uprightBoxes(first, boxes, KVN_LINE_MAX_WORDS);
    float left = boxes[0].left;
    for (int32_t i = 1; i < n; i++) left = std::min(left, boxes[i].left);
    Line* x = first;
    for (int32_t i = 1; i < n && x->next; i++, x = x->next) {
        Line* y = x->next;
        // boxes[i - 1] belongs to x. If the last word of y is narrower than the room left at the
        // left end of x, the break before y was meant.
        if (lineLastWordWidth(y) < boxes[i - 1].left - left)
            y->flags |= KVN_LINE_PARA_START | KVN_LINE_INDENT;
    }
}

}  // namespace

// Works in three stages. The galley widths go into the font statistics first, because
// expectedWidth reads their averages while the lines are flagged; the last stage then evens out
// short paragraphs by the flags set before it.
int paraShortLineBreaks(KVNPage* page) {
    if (!page || !page->doc) return 0;
    KVNDoc* doc = page->doc;
    forEachChain(page, [&](Galley* head) {
        int32_t steps = 0;
        const int32_t limit = galleyWalkLimit(head);
        for (Galley* g = head; g && steps < limit; g = g->chainNext, steps++) {
            float size = 0;
            const char* name = galleyGetBaseFontSize(g, &size);
            if (name[0]) fontStatsAddWidth(doc, name, size, widthOf(g->item.box));
        }
    });
    const int single = pageIsSingleColumn(page);
    pagePassOverPending(page);
    forEachEntry(page, [&](Galley* g, int32_t j) {
        Line* first = g->paras[j];
        if (!first) return j + 1;
        if (dpBidiIsLTR(first->text)) {
            if (!(first->flags & KVN_LINE_DROP_CAP)) shortLinesLeftToRight(page, g, first, single);
        } else {
            shortLinesRightToLeft(first);
        }
        return j + 1;
    });
    forEachEntry(page, [&](Galley* g, int32_t j) {
        Line* first = g->paras[j];
        if (!first || !dpBidiIsLTR(first->text) || (first->flags & KVN_LINE_DROP_CAP)) return j + 1;
        // Only paragraphs of fewer than 100 characters are evened out.
        if (lineChainCountChars(first) >= 100) return j + 1;
        int32_t plain = 0, breaks = 0;
        for (Line* x = first; x; x = x->next) {
            if (x->flags & KVN_LINE_PARA_START) continue;
            plain++;
            breaks += (x->flags & KVN_LINE_BREAK) != 0;
        }
        if (2 * breaks > plain)
            for (Line* x = first; x; x = x->next) x->flags |= KVN_LINE_BREAK;
        return j + 1;
    });
    return 0;
}

// Turns the start flags of the other passes into paragraph entries, so it finds only what was
// flagged before it runs.
int paraSplitAtBreaks(KVNPage* page) {
    forEachEntry(page, [&](Galley* g, int32_t j) {
        for (Line* x = g->paras[j]; x && x->next; x = x->next) {
            if (!(x->next->flags & KVN_LINE_PARA_START)) continue;
            const int32_t before = g->paraCount;
            galleySplitParaAt(g, j, x);
            if (g->paraCount == before) continue;  // the galley is full
            // One cut per entry is enough: the rest is now entry j + 1, which forEachEntry visits
            // next and cuts at its own first flag.
            break;
        }
        return j + 1;
    });
    return 0;
}

// Joins a single line with the indented paragraph below it, as in a hanging indent. After the join
// the previous entry has several lines, so the l->next test keeps the paragraph after that from
// being drawn in as well.
int paraMergeHangingIndents(KVNPage* page) {
    forEachEntry(page, [&](Galley* g, int32_t j) {
        if (j == 0) return 1;
        Line* l = g->paras[j - 1];
        Line* p = g->paras[j];
        if (!l || !p || l->next || textHasLeader(l->text) || !(p->flags & KVN_LINE_INDENT) ||
            (p->flags & KVN_LINE_LIST_ITEM) || hasParaDict(p))
            return j + 1;
        const DPRect c = chainBox(p), lb = boxOf(l);
        const bool ltr = dpBidiIsLTR(p->text);
        // The inset must exceed 5, measured on the left for text that reads from left to right and
        // on the right otherwise.
        if (ltr ? !(c.left > lb.left + 5) : !(c.right < lb.right - 5)) return j + 1;
        // joinIntoPrevious clears only the indent and start flags, so this break survives the join
        // and keeps p on a line of its own.
        if (std::fabs(c.right - lb.right) > 10) p->flags |= KVN_LINE_BREAK;
        return joinIntoPrevious(g, j, KVN_LINE_INDENT | KVN_LINE_PARA_START);
    });
    return 0;
}

namespace {

bool opensSpeech(const ichar* t) {
    // The closing mark U+201D is accepted as well as the opening one, and so are two single quotes
    // in a row. Reading t[1] is within the text, since t[0] was not the closing zero.
    if (t[0] == '"' || t[0] == 0x201C || t[0] == 0x201D) return true;
    return (t[0] == '\'' && t[1] == '\'') || (t[0] == 0x2018 && t[1] == 0x2018);
}

// For a blank line this points at the closing zero, so callers read a 0 that matches no mark.
const ichar* inkStart(const Line* line) {
    int32_t k = 0;
    while (k < line->length && isWhite(line->text[k])) k++;
    return &line->text[k];
}

}  // namespace

// Flags lines that open with a quotation mark or a dash as paragraph starts, but only if the line
// before ends a sentence, so that a quotation or dash within a sentence does not break it.
int paraSpeechMarks(KVNPage* page) {
    forEachEntry(page, [&](Galley* g, int32_t j) {
        Line* first = g->paras[j];
        for (Line *x = first, *y = first ? first->next : nullptr; y; x = y, y = y->next) {
            if (opensSpeech(inkStart(y)) && !hasParaDict(y) && endsSentence(x))
                y->flags |= KVN_LINE_PARA_START;
        }
        // The dash test is left out for a paragraph whose first line carries a Para dictionary.
        // The quotation test above asks each line for itself instead.
        if (!first || hasParaDict(first)) return j + 1;
        for (Line *x = first, *y = first->next; y; x = y, y = y->next) {
            const ichar c = inkStart(y)[0];
            if ((c == 0x2013 || c == 0x2014) && endsSentence(x)) y->flags |= KVN_LINE_PARA_START;
        }
        return j + 1;
    });
    return 0;
}
