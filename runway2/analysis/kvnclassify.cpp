// Galley classification: obstacles, break-out text, bylines, headlines,
// captions and footnote lines.
#include "runway2/analysis/kvnclassify.h"

#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnstorybits.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"

namespace {

bool isTextSeparator(ichar c) { return c == KVN_WORD_SEPARATOR || c == KVN_GAP_SPACE; }

// The first and last characters of a line's text, word separators aside;
// 0 for none.
ichar lineFirstChar(const Line* line) {
    // The loop condition carries the null test, so a null line, an empty line and a line of
    // separators alone give 0 alike.
    for (int32_t i = 0; line && i < line->length; i++)
        if (!isTextSeparator(line->text[i])) return line->text[i];
    return 0;
}

ichar lineLastChar(const Line* line) {
    for (int32_t i = line ? line->length - 1 : -1; i >= 0; i--)
        if (!isTextSeparator(line->text[i])) return line->text[i];
    return 0;
}

float centreX(const Galley* g) { return (g->item.box.left + g->item.box.right) / 2; }

// The galley's place in a list, -1 when absent.
int32_t indexIn(Galley* const* list, int32_t n, const Galley* g) {
    for (int32_t i = 0; i < n; i++)
        if (list[i] == g) return i;
    return -1;
}

// The galleys on the vertical line through the galley's centre in its zone;
// null only on failure.
Galley** verticalLineThrough(KVNPage* page, const Galley* g, int32_t* n) {
    return galleysOnVerticalLine(page, g->item.zone, centreX(g), n);
}

// Asks the page's caption candidate lists and not the galley's entity, so the answer holds only
// while those lists are built and not yet freed. The score is needed for the call and then
// dropped.
bool isCaption(const Galley* g) {
    float score = 0;
    return galleyCaptionScore(g, &score) != 0;
}

// The galley must have a first paragraph, which pageMarkBreakOuts checks before the call, because
// the quotation test reads paras[0] and the last paragraph.
bool breakOutShape(Galley* g, Runway* runway) {
    if (!galleyIsHeadline(g)) return false;
    const int32_t lines = galleyCountLines(g);
    if (lines < 2 || lines > kvnRunwayGetLimit(runway, KVN_LIMIT_BREAKOUT_LINES)) return false;
    // Lines are counted in this galley alone, but words from it down its chain, so a long
    // continuation also rules the galley out.
    if (galleyChainCountWords(g) > kvnRunwayGetLimit(runway, KVN_LIMIT_BREAKOUT_LEN)) return false;
    // Pull quotes open and close with quotation marks, not with text.
    const ichar first = lineFirstChar(g->paras[0]);
    const ichar last = lineLastChar(lineChainLast(g->paras[g->paraCount - 1]));
    return !icisalnum(first) && !icisalnum(last);
}

// The quotation sits inside one column: the text above continues below in
// its font and size.
bool breakOutBetween(Galley* g, Galley* a, Galley* c) {
    // Here a is the galley above g and c the one below. A headline on either side means that g
    // does not interrupt running text.
    if (galleyIsHeadline(a) || galleyIsHeadline(c)) return false;
    if (a->paraCount == 0 || c->paraCount == 0) return false;
    const Line* aLast = lineChainLast(a->paras[a->paraCount - 1]);
    const Line* cFirst = c->paras[0];
    // The last line above is compared by its currentFont and the first line below by its font, the
    // two places where the interrupted text would meet.
    if (!aLast || !cFirst || strcmp(aLast->currentFont, cFirst->font) != 0) return false;
    if (aLast->size - cFirst->size > 5) return false;
    // The sides are checked against the galley above only; g may be as wide as that galley but may
    // not stick out of it.
    return a->item.box.left <= g->item.box.left && g->item.box.right <= a->item.box.right;
}

bool bylineCandidate(Galley* r, KVNDoc* doc) {
    // A byline stands alone: a galley that continues another or is continued by one is running
    // text.
    if (r->chainNext || r->chainPrev || r->paraCount == 0 || !r->paras[0]) return false;
    // An entity that links to an image or was set by a font rule is kept, so such a galley is
    // never offered as a byline.
    if (kvnEntityLinksToImage(doc->runway, r->item.entity) || r->item.entityByFont) return false;
    if (!sizeIsBodyLike(doc, r->paras[0]->currentSize)) return false;
    return galleyCountLines(r) <= 4 && galleyCountWords(r) > 1;
}

// A galley without a first line gives 0, so the size comparisons in isByline need no null test of
// their own.
float firstLineSize(const Galley* g) {
    return g->paraCount > 0 && g->paras[0] ? g->paras[0]->size : 0;
}

// Whether the candidate at `at` of the vertical line is a byline.
bool isByline(Galley* const* line, int32_t n, int32_t at) {
    // Reads the neighbours on both sides, so at must lie between 1 and n - 2; pageMarkBylines
    // checks this before the call.
    Galley* r = line[at];
    Galley* a = line[at - 1];
    Galley* c = line[at + 1];
    // A single line below, such as a second short line before the text, is passed over for the
    // galley under it, unless that one is a headline.
    if (galleyCountLines(c) == 1 && at + 2 < n && !galleyIsHeadline(line[at + 2])) c = line[at + 2];
    if (galleyIsHeadline(a) || isCaption(a)) {
        if (galleyIsHeadline(c)) return false;
    } else if (at >= 2 && galleyOverlapKind(a, c) == KVN_OVERLAP_BOXES &&
               galleyIsHeadline(line[at - 2])) {
        a = line[at - 2];
        if (galleyIsHeadline(c)) return false;
    } else {
        return false;
    }
    // The byline may reach at most 5 past the text below on either side. Over a text from 100 to
    // 300, a byline from 96 to 304 passes and one starting at 94 does not.
    if (r->item.box.left - c->item.box.left < -5 || c->item.box.right - r->item.box.right < -5)
        return false;
    const float rs = firstLineSize(r), as = firstLineSize(a), cs = firstLineSize(c);
    // A headline must be more than twice the byline's size: over a byline of 10, a 20 fails and a
    // 21 passes. A caption above is exempt from this.
    if (as <= 2 * rs && !isCaption(a)) return false;
    // A byline less than 5 larger than the text below is accepted by size alone. At 14 over 10 it
    // passes; at 15 over 10 it also needs a byline word.
    return rs - cs < 5 || galleyHasBylineWord(r);
}

// A paragraph of one line holding one word of one character.
bool isSingleCharacter(const Line* para) {
    if (!para || para->next || para->wordCount != 1 || !para->words[0]->text) return false;
    return istrlen(para->words[0]->text) == 1;
}

// 1 when paragraph i of the galley is cut off from the one before by
// another galley; -1 on failure.
int obstacleBefore(KVNPage* page, Galley* q, int32_t i) {
    // Looks back at paragraph i - 1, so i must be at least 1.
    const Line* prev = lineChainLast(q->paras[i - 1]);
    const Line* next = q->paras[i];
    if (!prev || !prev->paragraph || !next->paragraph) return 0;
    DPRect band = prev->paragraph->box;
    // The band is the gap between the two paragraphs, as wide as the upper one. With y growing
    // upwards, an upper bottom of 500 and a lower top of 480 give a band from 500 down to 480.
    band.top = band.bottom;
    band.bottom = next->paragraph->box.top;
    // Paragraphs that touch or overlap leave no gap for another galley to stand in.
    if (band.top <= band.bottom) return 0;
    int32_t n = 0;
    Galley** found = galleysInRect(page, &band, &n);
    if (!found) return -1;
    bool other = false;
    // The galley's own box spans the gap and may be found there, so only a different galley counts
    // as an obstacle.
    for (int32_t k = 0; k < n && !other; k++) other = found[k] != q;
    free(found);
    return other ? 1 : 0;
}

// A footnote-number line starts in a reference font with a short first
// word, and holds no word smaller than the line apart from single blanks.
bool refLineStart(const KVNDoc* doc, const Line* line) {
    if (line->wordCount == 0 || !fontStatsIsRefFont(doc, line->font, line->size)) return false;
    const ichar* first = line->words[0]->text;
    return first && istrlen(first) <= 4;
}

bool refLineRest(const Line* line) {
    // Starts at the second word, because refLineStart has already judged the first.
    for (int32_t k = 1; k < line->wordCount; k++) {
        const Word* w = line->words[k];
        if (w->text && istrlen(w->text) == 1 && icisspace(w->text[0])) continue;
        if (w->size < line->size) return false;
    }
    return true;
}

}  // namespace

int pageSplitGalleysAtObstacles(KVNPage* page) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return 0;
    for (int32_t gi = 0; gi < info->count; gi++) {
        Galley* q = asGalley(info->galleys[gi]);
        if (!q || q->paraCount < 2) continue;
        // Paragraph 0 has nothing before it to be cut off from, so the search starts at 1.
        for (int32_t i = 1; i < q->paraCount; i++) {
            if (!isSingleCharacter(q->paras[i])) continue;
            const int blocked = obstacleBefore(page, q, i);
            if (blocked < 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            if (!blocked) continue;
            Galley* front = nullptr;
            Galley* rest = nullptr;
            // The first i paragraphs move to a new galley and q keeps the rest, so the cut-off
            // paragraph becomes q's first and is not tested again. Each split leaves fewer
            // paragraphs to test, which is why starting over comes to an end.
            if (int rc = galleySplitFront(q, i, &front, &rest)) return rc;
            gi = -1;  // the galley array changed: start again
            break;
        }
    }
    return 0;
}

int pageMarkBreakOuts(KVNPage* page, int32_t entity) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return 0;
    Runway* runway = page->doc->runway;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        if (!g || g->paraCount == 0 || !g->paras[0] || !breakOutShape(g, runway)) continue;
        int32_t n = 0;
        Galley** line = verticalLineThrough(page, g, &n);
        if (!line) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        KVN_ON_EXIT { free(line); };
        const int32_t at = indexIn(line, n, g);
        // The galley needs a neighbour on both sides. An index of -1, for a galley missing from
        // its own line, is refused by the same test as the topmost place.
        if (at <= 0 || at >= n - 1 || !breakOutBetween(g, line[at - 1], line[at + 1])) continue;
        g->item.entity = entity;
    }
    return 0;
}

int pageMarkBylines(KVNPage* page, int32_t entity) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return 0;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* r = asGalley(info->galleys[i]);
        if (!r || !bylineCandidate(r, page->doc)) continue;
        int32_t n = 0;
        Galley** line = verticalLineThrough(page, r, &n);
        if (!line) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        KVN_ON_EXIT { free(line); };
        const int32_t at = indexIn(line, n, r);
        // Keeps the index within the range isByline needs and refuses a galley that was not found
        // on its line.
        if (at <= 0 || at >= n - 1 || !isByline(line, n, at)) continue;
        r->item.entity = entity;
    }
    return 0;
}

int pageMarkCaptions(KVNPage* page) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return 0;
    Runway* runway = page->doc->runway;
    const int32_t caption = kvnEntityGetId(runway, "Caption");
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        if (!g || g->paraCount == 0 || !g->paras[0]) continue;
        // The flag on the first line of the first paragraph decides for the whole galley.
        if (!(g->paras[0]->flags & KVN_LINE_CAPTION)) continue;
        // A galley that already has an entity linked to an image keeps it; the plain caption
        // entity is for the others.
        if (kvnEntityLinksToImage(runway, g->item.entity)) continue;
        g->item.entity = caption;
    }
    return 0;
}

int pageMarkFootnoteLines(KVNPage* page) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return 0;
    KVNDoc* doc = page->doc;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        for (int32_t p = 0; g && p < g->paraCount; p++) {
            // The walk ends at the first line that passes both tests, whether or not a footnote
            // text is found for it, so one call marks at most one line of a paragraph.
            for (Line* line = g->paras[p]; line;) {
                if (!refLineStart(doc, line)) {
                    line = line->next;
                    continue;
                }
                if (!refLineRest(line)) {
                    // A number line ends where the next paragraph starts.
                    line = line->next;
                    if (line && (line->flags & KVN_LINE_PARA_START)) break;
                    continue;
                }
                // A result of 0 means no footnote text for this number, and the line then stays
                // ordinary text. Otherwise the line also becomes a paragraph start, and its first
                // word carries the number found.
                if (const int32_t n = footnoteTextFind(doc, line->words[0]->text)) {
                    line->flags |= KVN_LINE_FOOTNOTE | KVN_LINE_PARA_START;
                    line->words[0]->refNumber = int16_t(n);
                }
                break;
            }
        }
    }
    return 0;
}
