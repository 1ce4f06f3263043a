// Galley building: paragraphs joined into galleys (text columns) as they are
// closed, the measures later stages take of galleys, absorbed footnote
// paragraphs dropped and broken lists repaired.
#include "runway2/analysis/kvngalley.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpbidi.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptltables.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_cstr.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"

namespace {

constexpr int32_t kMaxParas = KVN_GALLEY_PARAS - 1;  // 149 in use at most

DPRect lineBox(const Line* line) {
    DPRect r;
    quadBounds(&r, &line->quad);
    return r;
}

float centreX(const DPRect& r) { return (r.left + r.right) / 2; }

Line* lastLineOf(const Galley* g) {
    return g->paraCount > 0 ? lineChainLast(g->paras[g->paraCount - 1]) : nullptr;
}

Word* firstWord(const Line* line) { return line && line->wordCount > 0 ? line->words[0] : nullptr; }

bool boxesOverlap(const DPRect& a, const DPRect& b) { return rectOverlap(&a, &b) != 0; }

// A rule crosses the segment between two points: a tall rule where the
// segment passes its x, a wide one where it passes its y.
bool ruleCrossesSegment(const DPRect& r, float ax, float ay, float bx, float by) {
    // A rule is treated as a line through its middle: upright when at least as tall as wide, level
    // otherwise. An upright rule at x 100 from y 0 to 200 meets the segment from (50, 50) to (150,
    // 150) at y 100, and so crosses it.
    if (r.top - r.bottom >= r.right - r.left) {
        const float x = centreX(r);
        if (x < std::min(ax, bx) || x > std::max(ax, bx)) return false;
        // Interpolates the segment's height at the rule. A vertical segment has no slope to divide
        // by, so its first point stands in.
        const float y = bx == ax ? ay : ay + (by - ay) * (x - ax) / (bx - ax);
        return y >= r.bottom && y <= r.top;
    }
    const float y = (r.top + r.bottom) / 2;
    if (y < std::min(ay, by) || y > std::max(ay, by)) return false;
    const float x = by == ay ? ax : ax + (bx - ax) * (y - ay) / (by - ay);
    return x >= r.left && x <= r.right;
}

// The histogram entry with most characters (earliest on ties) that the
// font statistics know; the statistic's name and the entry's size.
const char* baseFontOf(const KVNDoc* doc, FontHistEntry* hist, int32_t n, float* size) {
    // Consumes the histogram: an entry unknown to the statistics gets count -1 and the next best
    // is tried, so the loop ends after at most n rejections. Entries with 0 characters can still
    // win when nothing better is known.
    for (;;) {
        int32_t best = -1;
        for (int32_t i = 0; i < n; i++)
            if (hist[i].count >= 0 && (best < 0 || hist[i].count > hist[best].count)) best = i;
        if (best < 0) break;
        const int32_t stat = fontStatsFind(doc, hist[best].name, hist[best].size);
        if (stat >= 0) {
            // The size is the one found in the words, which may differ slightly from that of the
            // matched statistic.
            if (size) *size = hist[best].size;
            // The name comes from the statistic and not from the histogram, which is a local array
            // of the callers and is gone when they return.
            return doc->fontStats[stat]->name;
        }
        hist[best].count = -1;
    }
    if (size) *size = 0;
    return "";
}

// Unlinks a paragraph item from the page's list and frees it with its
// lines; an item the list does not hold is left alone.
void pageDropPara(KVNPage* page, DItem* para) {
    // Walking the links instead of the items lets the head of the list be removed like any other
    // item.
    for (DItem** at = &page->paras; *at; at = &(*at)->next) {
        if (*at != para) continue;
        *at = para->next;
        // The paragraph owns its lines, so pointers to them held in a galley's paras become
        // invalid here. The caller has to drop those entries.
        lineChainFree(reinterpret_cast<ParaInfo*>(para)->lines);
        free(para);
        page->paraCount--;
        return;
    }
}

// The galley's caption score from candidate lists made for this question
// alone; the taken-marks the search leaves on galleys are put back.
double galleyCaptionScoreNow(KVNPage* page, const Galley* g) {
    // Every caption region lies within a picture's box grown by half its
    // width and height (and 5 points): far from all pictures, no search.
    bool near = false;
    for (DItem* p = page->pictures; p && !near; p = p->next) {
        DPRect around = p->box;
        // A picture 100 wide and 60 high is grown by 55 at each side and by 35 above and below.
        rectInflate(&around, (around.right - around.left) / 2 + 5,
                    (around.top - around.bottom) / 2 + 5);
        near = rectOverlap(&g->item.box, &around);
    }
    if (!near) return 0;
    GalleyInfo* info = page->galleyInfo;
    std::vector<int32_t> written(size_t(info->count));
    // The search works on the whole page and changes these marks, so those of every galley are
    // saved, not just those of the one asked about.
    for (int32_t i = 0; i < info->count; i++) written[size_t(i)] = info->galleys[i]->written;
    float score = 0;
    if (pageFindCaptions(page) == 0)
        galleyCaptionScore(g, &score);
    else
        kvnErrorTolerate("a galley without caption lists scores 0");
    // Runs after success and failure alike, so no candidate lists from this question stay on the
    // page.
    pageFreeCaptions(page);
    for (int32_t i = 0; i < info->count; i++) info->galleys[i]->written = written[size_t(i)];
    return score;
}

}  // namespace

// Weights each word's size by its length: ten characters at 12 and five at 9 give 11. A null line,
// or one without characters, gives NaN, which makes every less-than or greater-than test on it
// false.
float lineMeanFontSize(const Line* line) {
    if (!line) return NAN;
    const KVNDoc* doc = line->page ? line->page->doc : nullptr;
    // The enlarged first letter is left out, because its size would pull up the mean of an
    // ordinary line.
    const bool skipFirst =
        doc && (doc->features & KVN_FEATURE_DROP_CAPS) && (line->flags & KVN_LINE_DROP_CAP);
    double sum = 0, chars = 0;
    for (int32_t i = skipFirst ? 1 : 0; i < line->wordCount; i++) {
        const Word* w = line->words[i];
        const int32_t n = w->text ? istrlen(w->text) : 0;
        sum += double(n) * w->size;
        chars += n;
    }
    return float(sum / chars);
}

// Decides whether a paragraph continues the newest galley. Tests that settle the matter alone come
// first, then position and size limits, and last a score from 0 to 1 held against a tolerance. It
// can change currentGalleyId, so it is more than a query.
int isPartOfGalley(GalleyInfo* info, DItem* item) {
    if (!info || !item || info->count == 0) return 0;
    auto* para = reinterpret_cast<ParaInfo*>(item);
    Line* first = para->lines;
    if (!first || first->wordCount == 0) return 0;
    KVNPage* page = item->page;
    KVNDoc* doc = page->doc;
    const uint32_t features = doc->features;
    if (features & KVN_FEATURE_TAB_TABLE) return 0;
    // Just the last galley is a candidate; a paragraph does not return to an earlier one.
    Galley* g = asGalley(info->galleys[info->count - 1]);
    if (!g || g->paraCount >= kMaxParas || !g->paras[0] || g->paras[0]->wordCount == 0) return 0;
    Word* wf = first->words[0];
    Word* gf = g->paras[0]->words[0];
    const bool clipG = (dpTextGetRenderMode(gf->textObject) & 0xF) == 7;
    const bool clipP = (dpTextGetRenderMode(wf->textObject) & 0xF) == 7;
    // If either first word has render mode 7, this answer is final and none of the geometry below
    // is looked at.
    if (clipG || clipP) return wordsClipTextApart(page, gf, wf) ? 0 : 1;
    if (dpVisObjGetFormGroup(gf->textObject) != dpVisObjGetFormGroup(wf->textObject)) return 0;
    if (g->tableCell != page->currentCell) return 0;
    // An identifier on the text overrides the layout tests. A new one is remembered before the
    // refusal, so that the following paragraphs with the same identifier are accepted.
    if (dpTextHasGalleyID(doc->engineDoc, wf->textObject)) {
        const int32_t id = dpTextGetGalleyID(doc->engineDoc, wf->textObject);
        if (id == doc->currentGalleyId) return 1;
        doc->currentGalleyId = id;
        return 0;
    }
    if (dpVisObjGetOC(gf->textObject) != dpVisObjGetOC(wf->textObject)) return 0;
    if (features & KVN_FEATURE_LAYOUT) return 0;
    if ((first->flags | g->paras[0]->flags) & KVN_LINE_SPLIT) return 0;
    if (item->zone != g->item.zone) return 0;
    // The forced answer comes after the tests on form group, cell, optional content, split and
    // zone, so it cannot join paragraphs across those.
    if (dpGetForceGalleyMember()) return 1;
    const double angleG = dpTextGetAngle(gf->textObject);
    if (std::fabs(angleG - dpTextGetAngle(wf->textObject)) > 0.1) return 0;
    if (dpVisObjClipDiffers(gf->textObject, wf->textObject)) return 0;
    DPRect P = item->box, G = g->item.box;
    // Text at an angle is turned back to the page's text direction, so that left, right, top and
    // bottom mean the same below. Just the copies P and G are turned.
    const double turn = angleG - pageGetTextAngle(page);
    if (std::fabs(turn) >= 0.0005) {
        dpRectRotate(&P, -turn, 0, 0);
        dpRectRotate(&G, -turn, 0, 0);
        // Rotation can swap opposite edges, and the comparisons below need top above bottom and
        // left before right.
        rectNormalise(&P);
        rectNormalise(&G);
    }
    // y grows upwards: a paragraph that reaches no lower than the galley does not continue it.
    if (P.bottom >= G.bottom) return 0;
    const bool articles = features & KVN_FEATURE_ARTICLE_SORTING;
    const bool layout = features & KVN_FEATURE_LAYOUT;
    Line* lastG = lastLineOf(g);
    const DPRect lastBox = lineBox(lastG);
    double gapScore = 1;
    if (G.bottom > P.top) {
        const float gap = G.bottom - P.top;
        const float h = lastBox.top - lastBox.bottom;
        const float limit = (articles ? 3 : layout ? 6 : 7) * h;
        if (gap > limit) return 0;
        gapScore = limit != 0 ? std::max(0.0, 1.0 - double(gap) / limit) : 0;
    }
    // The boxes may overlap, but the paragraph's first line still has to end below the galley's
    // last one.
    if (lineBox(first).bottom >= lastBox.bottom) return 0;
    if (P.left > G.right || G.left > P.right) return 0;
    // Refuses a paragraph that starts far to the left of the galley: at size 10, more than 150
    // units.
    if (first->size > 0 && (G.left - P.left) / first->size > 15) return 0;
    if (Word* lw = lastG->wordCount ? lastG->words[lastG->wordCount - 1] : nullptr) {
        const DPRect* bbox = dpVisObjGetBBox(lw->textObject);
        if (bbox && dpVisListFirstMarking(bbox, lw->textObject, wf->textObject)) return 0;
    }
    const float ratio = articles ? 1.9f : layout ? 2.5f : 3.5f;
    // This is the first line of the last paragraph, whereas lastG is the last line of that
    // paragraph. Sizes are compared with the former and distances with the latter.
    Line* lastParaG = g->paras[g->paraCount - 1];
    const float mP = lineMeanFontSize(first);
    const float mG = lineMeanFontSize(lastParaG);
    if (mG > ratio * mP || mP > ratio * mG) return 0;
    // Equal sizes score 1. Means of 12 and 10 with a ratio of 3.5 give 1 / (2 / 3.5 + 1), about
    // 0.64.
    const double sizeScore =
        layout ? 1 / (std::fabs(mG - mP) + 1) : 1 / (std::fabs(mG - mP) / ratio + 1);
    const float wg = G.right - G.left;
    // The score only counts without "Article Sorting" and with a gap.
    const double captionScore = (features & KVN_FEATURE_CAPTIONS) && !articles && gapScore < 1
                                    ? galleyCaptionScoreNow(page, g)
                                    : 0;
    double widthScore = 1;
    if ((articles || captionScore > 0.5) && gapScore < 1) {
        // A narrower paragraph flush with the galley's left edge is not penalised, as a short line
        // would be otherwise. In other cases widths of 100 and 200 score 0.5.
        if (std::fabs(G.left - P.left) < 1 && G.right > P.right) {
            widthScore = 1;
        } else {
            const float wp = P.right - P.left;
            const float big = std::max(wp, wg), small = std::min(wp, wg);
            widthScore = big != 0 ? small / big : small;
        }
    }
    if (first->flags & KVN_LINE_DROP_CAP) return 0;
    // P and G are the turned copies here, while the rules are taken as they lie on the page.
    if (pageRuleCrosses(page, &P, &G)) return 0;
    // The factors multiply, so one poor score is enough to refuse. With size 0.64, gap 0.8 and
    // width 1 the total is about 0.51, which passes a tolerance limit of 40, that is 0.4.
    const double total = sizeScore * gapScore * widthScore;
    const double tolerance = kvnRunwayGetLimit(doc->runway, KVN_LIMIT_GALLEY_TOLERANCE) / 100.0;
    // Centred text has uneven edges, so when the centres nearly agree the edge factor below is not
    // applied.
    if (mP >= mG && std::fabs(centreX(P) - centreX(G)) < 8) return total > tolerance;
    if (!articles && std::fabs(G.left - P.left) < 3 && P.right > G.right &&
        fontStatsGetClass(doc, lastParaG->font, mG) != 0)
        return 1;  // a heading followed by its text
    // An indented paragraph that stays within the galley's right edge, give or take a tenth of its
    // width, escapes the edge factor if its font and size are exactly the galley's base font.
    if (G.left > P.left && G.right + wg / 10 > P.right) {
        float baseSize = 0, modalSize = 0;
        const char* base = galleyGetBaseFontSize(g, &baseSize);
        const char* modal = lineGetModalFont(first, &modalSize);
        if (modal && strcmp(base, modal) == 0 && baseSize == modalSize) return total > tolerance;
    }
    if (std::fabs(P.left - G.left) > 72 && std::fabs(P.right - G.right) > 72) return 0;
    // The edge where reading starts is compared: the left one at bidi level 0, the right one
    // otherwise. An offset of 20 in a galley 200 wide multiplies the score by 0.9.
    const double edge = dpBidiGetParaLevel(first->text) == 0
                            ? 1 - std::fabs(P.left - G.left) / wg
                            : 1 - std::fabs(P.right - G.right) / wg;
    return total * edge > tolerance;
}

// Returns 1 when the paragraph was joined; after a 0 for a paragraph that has lines, a galley of
// its own can be made with galleyAddFromPara.
int galleyAppendPara(KVNPage* page, DItem* item) {
    if (!page || !item || !isPartOfGalley(page->galleyInfo, item)) return 0;
    auto* para = reinterpret_cast<ParaInfo*>(item);
    if (!para->lines) return 0;
    GalleyInfo* info = page->galleyInfo;
    Galley* g = asGalley(info->galleys[info->count - 1]);
    // isPartOfGalley has already made sure that a galley exists and has a free slot. The galley
    // borrows the line chain, which stays with the paragraph item.
    g->paras[g->paraCount++] = para->lines;
    rectUnionRaw(&g->item.box, &g->item.box, &item->box);
    return 1;
}

int galleyBuildHook(KVNPage*, DItem*) { return 0; }

void pageAnalysisHook(KVNPage*) {}

// Starts a new galley with one paragraph and makes it the newest, so it becomes the one
// isPartOfGalley tests next. A paragraph without lines is accepted and yields no galley.
int galleyAddFromPara(KVNPage* page, DItem* item) {
    if (!page || !item) return KVN_ERR_INVALID_ARG;
    auto* para = reinterpret_cast<ParaInfo*>(item);
    if (!para->lines) return 0;
    if (!page->galleyInfo) {
        if (int rc = ginfoCreate(page)) return rc;
    }
    GalleyInfo* info = page->galleyInfo;
    KVNDoc* doc = page->doc;
    auto* g = reinterpret_cast<Galley*>(dItemCreate(KVN_DITEM_GALLEY, page));
    if (!g) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    g->paras[0] = para->lines;
    g->paraCount = 1;
    g->item.box = item->box;
    g->item.zone = item->zone;
    // Taken before the count is raised, so the index equals the galley's place in the list.
    g->index = info->count;
    g->item.entity = kvnEntityGetId(doc->runway, "Text");
    if (page->currentCell) {
        // The cell's own item list comes with table building.
        g->item.flags |= KVN_DITEM_IN_CELL;
        g->tableCell = page->currentCell;
    }
    if (kvnBufferAddPtr(info->buffer, g) != 0) {
        // The galley is in no list at this point, so it has to be freed here.
        free(g);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Failed to add to GalleyInfo");
    }
    // Read again after the addition, so galleys refers to the buffer's present storage.
    info->galleys = static_cast<DItem**>(kvnBufferGetData(info->buffer));
    // Records the identifier that the next paragraph is compared with. If the first word has no
    // text object, the identifier in force stays and the galley takes it over.
    if (Word* w = firstWord(para->lines); w && w->textObject)
        doc->currentGalleyId = dpTextGetGalleyID(doc->engineDoc, w->textObject);
    g->galleyId = doc->currentGalleyId;
    info->count++;
    return 0;
}

// The first pair of touching lines, in the order of the paragraphs, decides the answer. If the
// boxes meet but no lines do, the result is KVN_OVERLAP_BOXES, which is also what a null galley
// gets.
int galleyLineOverlap(const Galley* a, const Galley* b) {
    if (!a || !b) return KVN_OVERLAP_BOXES;
    const Line* lastA = a->paraCount > 0 ? lineChainLast(a->paras[a->paraCount - 1]) : nullptr;
    const Line* firstB = b->paraCount > 0 ? b->paras[0] : nullptr;
    for (int32_t i = 0; i < a->paraCount; i++) {
        for (const Line* la = a->paras[i]; la; la = la->next) {
            const DPRect ra = lineBox(la);
            for (int32_t j = 0; j < b->paraCount; j++) {
                for (const Line* lb = b->paras[j]; lb; lb = lb->next) {
                    const DPRect rb = lineBox(lb);
                    if (!boxesOverlap(ra, rb)) continue;
                    // Touching at the end of A and the start of B is what stacked galleys do,
                    // however deep the overlap.
                    if (la == lastA && lb == firstB) return KVN_OVERLAP_ABOVE;
                    // y grows upwards: A's line reaches below B's top by
                    // B.top - A.bottom.
                    return rb.top - ra.bottom < 1 ? KVN_OVERLAP_ABOVE : KVN_OVERLAP_INTERLEAVED;
                }
            }
        }
    }
    return KVN_OVERLAP_BOXES;
}

int galleyOverlapKind(const Galley* a, const Galley* b) {
    if (!a || !b || !boxesOverlap(a->item.box, b->item.box)) return KVN_OVERLAP_NONE;
    return galleyLineOverlap(a, b);
}

namespace {

// Each galley's horizontal centre lies strictly inside the other's extent.
bool centresInside(const DPRect& a, const DPRect& b) {
    // Both directions are required, so a narrow galley beside the middle of a wide one fails: for
    // extents 0 to 100 and 80 to 300 the centre 50 lies outside the second.
    const float ca = centreX(a), cb = centreX(b);
    return ca > b.left && ca < b.right && cb > a.left && cb < a.right;
}

}  // namespace

int galleysShareColumn(const Galley* a, const Galley* b) {
    if (!a || !b) return 0;
    if (boxesOverlap(a->item.box, b->item.box)) {
        const int code = galleyLineOverlap(a, b);
        // Stacked galleys share a column and galleys whose boxes alone meet do not. Interleaved
        // lines settle nothing, so that case goes on to the centres, like galleys that do not
        // overlap.
        if (code == KVN_OVERLAP_ABOVE) return 1;
        if (code == KVN_OVERLAP_BOXES) return 0;
    }
    return centresInside(a->item.box, b->item.box) ? 1 : 0;
}

// Orders two galleys from top to bottom if they look stacked and from left to right otherwise. The
// arguments point to list entries, which are themselves pointers to items.
int compareGalleysByPosition(const void* pa, const void* pb) {
    const auto* a = reinterpret_cast<const Galley*>(*static_cast<DItem* const*>(pa));
    const auto* b = reinterpret_cast<const Galley*>(*static_cast<DItem* const*>(pb));
    const DPRect& ra = a->item.box;
    const DPRect& rb = b->item.box;
    bool byTop;
    if (boxesOverlap(ra, rb)) {
        const int code = galleyLineOverlap(a, b);
        byTop =
            code == KVN_OVERLAP_ABOVE || (code == KVN_OVERLAP_INTERLEAVED && centresInside(ra, rb));
    } else {
        byTop = centresInside(ra, rb);
    }
    // y grows upwards, so the larger top comes first.
    if (byTop) return ra.top > rb.top ? -1 : ra.top < rb.top ? 1 : 0;
    return ra.left < rb.left ? -1 : ra.left > rb.left ? 1 : 0;
}

// Tests the straight line between the two centres, so a rule that lies between the boxes but does
// not reach that line is not counted.
int pageRuleCrosses(const KVNPage* page, const DPRect* a, const DPRect* b) {
    if (!page || !a || !b) return 0;
    const float ax = centreX(*a), ay = (a->top + a->bottom) / 2;
    const float bx = centreX(*b), by = (b->top + b->bottom) / 2;
    for (const DrawRule* rule = page->rules; rule; rule = rule->next)
        if (ruleCrossesSegment(drawRuleBox(rule), ax, ay, bx, by)) return 1;
    return 0;
}

int galleysSeparatedByRule(const Galley* a, const Galley* b) {
    if (!a || !b) return 0;
    return pageRuleCrosses(a->item.page, &a->item.box, &b->item.box);
}

// Counts how often the left and right edges jump from one line to the next and compares the two
// numbers. The first line is measured against the galley's box.
int galleyAlignment(const Galley* galley) {
    if (!galley || galley->paraCount == 0) return KVN_ALIGN_LEFT;
    float prevLeft = galley->item.box.left, prevRight = galley->item.box.right;
    int32_t lefts = 0, rights = 0, n = 0;
    for (int32_t i = 0; i < galley->paraCount; i++) {
        for (const Line* line = galley->paras[i]; line; line = line->next) {
            const float e = (prevRight - prevLeft) / 10;
            const float left = line->quad.p1.x, right = line->quad.p2.x;
            lefts += std::fabs(prevLeft - left) > e;
            rights += std::fabs(prevRight - right) > e;
            prevLeft = left;
            prevRight = right;
            n++;
        }
    }
    // One edge must jump clearly more often than the other. With 12 lines the margin is 3, so 0
    // left jumps and 8 right jumps mean ragged right.
    if (std::abs(lefts - rights) > n / 4)
        return lefts >= rights ? KVN_ALIGN_RAGGED_LEFT : KVN_ALIGN_RAGGED_RIGHT;
    if (n == 2) return KVN_ALIGN_JUSTIFIED;
    // An indented first line makes the left edge jump twice, once in and once back, so two jumps
    // per paragraph still count as a steady edge.
    return lefts <= 2 * galley->paraCount ? KVN_ALIGN_LEFT : KVN_ALIGN_JUSTIFIED;
}

// Adds the characters of a line chain to a histogram that holds n entries and returns the new
// number. Callers pass the result back in to gather several chains; entries from n on are not
// read, so the array needs no clearing.
int32_t fontHistogramAdd(const Line* chain, FontHistEntry* hist, int32_t n) {
    for (const Line* line = chain; line; line = line->next) {
        for (int32_t i = 0; i < line->wordCount; i++) {
            const Word* w = line->words[i];
            // A word without a font name has no statistic to be found by.
            if (!w->statName || !w->statName[0]) continue;
            const int32_t chars = w->text ? istrlen(w->text) : 0;
            int32_t k = n - 1;
            for (; k >= 0; k--)
                if (hist[k].size == w->size && strcmp(hist[k].name, w->statName) == 0) break;
            if (k >= 0) {
                hist[k].count += chars;
            } else if (n < KVN_FONT_HIST_SIZE) {
                kvnStrncpy(hist[n].name, w->statName, int(sizeof hist[n].name) - 1);
                hist[n].size = w->size;
                hist[n].count = chars;
                n++;
            }
        }
    }
    return n;
}

const char* galleyGetBaseFontSize(const Galley* galley, float* size) {
    if (size) *size = 0;
    if (!galley || !galley->item.page) return "";
    FontHistEntry hist[KVN_FONT_HIST_SIZE];
    int32_t n = 0;
    for (int32_t i = 0; i < galley->paraCount; i++) n = fontHistogramAdd(galley->paras[i], hist, n);
    return baseFontOf(galley->item.page->doc, hist, n, size);
}

const char* galleyChainBaseFont(const Galley* galley, float* size) {
    if (size) *size = 0;
    if (!galley || !galley->item.page) return "";
    FontHistEntry hist[KVN_FONT_HIST_SIZE];
    int32_t n = 0;
    // Read before the walk, because the loop moves galley along and may leave it null.
    const KVNDoc* doc = galley->item.page->doc;
    // The bound ends the walk even if the chain leads back into itself.
    const int32_t limit = galleyWalkLimit(galley);
    for (int32_t steps = 0; galley && steps < limit; galley = galley->chainNext, steps++)
        for (int32_t i = 0; i < galley->paraCount; i++)
            n = fontHistogramAdd(galley->paras[i], hist, n);
    return baseFontOf(doc, hist, n, size);
}

const char* rectBaseFont(KVNPage* page, const DPRect* rect, float* size) {
    if (size) *size = 0;
    if (!page || !rect) return "";
    FontHistEntry hist[KVN_FONT_HIST_SIZE];
    int32_t n = 0;
    DPRect within = *rect;
    // The small margin keeps lines whose edges lie on the rectangle from being lost to rounding.
    rectInflate(&within, 0.1f, 0.1f);
    for (DItem* item = page->paras; item; item = item->next) {
        for (Line* line = reinterpret_cast<ParaInfo*>(item)->lines; line; line = line->next) {
            const DPRect box = lineBox(line);
            if (!rectWithin(&box, &within)) continue;
            Line* next = line->next;
            line->next = nullptr;  // one line at a time
            n = fontHistogramAdd(line, hist, n);
            // The link has to be back before the loop steps on, or the rest of the paragraph would
            // be skipped and cut off.
            line->next = next;
        }
    }
    return baseFontOf(page->doc, hist, n, size);
}

// The width tolerance is a tenth of a's width, so the order of the arguments can matter. With a at
// 200 wide, 185 is accepted and 175 is not.
int galleysSameBaseFont(const Galley* a, const Galley* b) {
    if (!a || !b) return 0;
    float sa = 0, sb = 0;
    const char* na = galleyGetBaseFontSize(a, &sa);
    const char* nb = galleyGetBaseFontSize(b, &sb);
    if (compareFontNamesNoSlant(na, nb) != 0 || sa != sb) return 0;
    const float wa = a->item.box.right - a->item.box.left;
    const float wb = b->item.box.right - b->item.box.left;
    return std::fabs(wa - wb) < wa / 10 ? 1 : 0;
}

int galleyIsBody(Galley* galley) {
    if (!galley || galley->paraCount == 0 || !galley->paras[0]) return 0;
    if (galley->paras[0]->flags & KVN_LINE_ABSORBED) return 0;
    KVNDoc* doc = galley->item.page->doc;
    Runway* runway = doc->runway;
    // An entity assigned by font overrides the look of the lines, provided it is known as head or
    // body; any other goes through the tests below.
    if (galley->item.entityByFont) {
        if (kvnEntityIsHead(runway, galley->item.entity)) return 0;
        if (kvnEntityIsBody(runway, galley->item.entity)) return 1;
    }
    int32_t headingParas = 0;
    const int32_t limit = galleyWalkLimit(galley);
    int32_t steps = 0;
    for (const Galley* g = galley; g && steps < limit; g = g->chainNext, steps++) {
        for (int32_t i = 0; i < g->paraCount; i++) {
            bool ink = false;
            for (const Line* line = g->paras[i]; line; line = line->next) {
                // One line without the heading mark anywhere in the chain is enough to make it
                // body text.
                if (!(line->flags & KVN_LINE_HEADING)) return 1;
                for (int32_t k = 0; k < line->length && !ink; k++)
                    ink = line->text[k] != 0x20 && line->text[k] != KVN_WORD_SEPARATOR;
            }
            // Paragraphs of nothing but spaces and separators are not counted, so a blank chain
            // ends as not body.
            headingParas += ink;
        }
    }
    if (headingParas == 0) return 0;
    if (galleyCountWords(galley) <= kvnRunwayGetLimit(runway, KVN_LIMIT_MAX_WORDS_IN_HEADING))
        return 0;
    // Too many words for a heading means that the heading font is used for body text. Marking it
    // changes the statistics and asks for the page to be analysed again, so this test has lasting
    // effects.
    fontStatsMarkBody(galley);
    return 1;
}

int galleyIsHeadline(Galley* galley) {
    if (!galley || !galley->item.page || galley->paraCount == 0 || !galley->paras[0]) return 0;
    const KVNDoc* doc = galley->item.page->doc;
    if (kvnEntityIsHead(doc->runway, galley->item.entity)) return 1;
    // This call may mark a font as body text and so trigger a new analysis of the page.
    if (galleyIsBody(galley)) return 0;
    const char* font = galley->paras[0]->font;
    const int32_t limit = galleyWalkLimit(galley);
    int32_t steps = 0;
    for (const Galley* g = galley; g && steps < limit; g = g->chainNext, steps++) {
        for (int32_t i = 0; i < g->paraCount; i++) {
            for (const Line* line = g->paras[i]; line; line = line->next) {
                for (int32_t k = 0; k < line->wordCount; k++) {
                    const char* name = line->words[k]->statName;
                    // One word in a font other than that of the first line rules out a headline. A
                    // word without a name compares as the empty string.
                    if (strcmp(name ? name : "", font) != 0) return 0;
                }
            }
        }
    }
    float size = 0;
    galleyGetBaseFontSize(galley, &size);
    // Uniform type is not enough; it must also be larger than the body: with a body of 10, 10.6
    // passes and 10.4 does not.
    return size > 1.05f * doc->defaultSizeStat ? 1 : 0;
}

void galleysDropFootnoteParas(KVNPage* page) {
    if (!page || !page->galleyInfo) return;
    GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        // A galley with a single paragraph is left alone even if that paragraph was absorbed.
        if (!g || g->paraCount < 2) continue;
        int32_t kept = 0;
        for (int32_t j = 0; j < g->paraCount; j++) {
            Line* first = g->paras[j];
            if (first && (first->flags & KVN_LINE_ABSORBED)) {
                // Frees the lines that this slot points to, so the flag has to be read beforehand
                // and the slot must not be kept.
                if (first->paragraph) pageDropPara(page, first->paragraph);
                continue;
            }
            // Kept paragraphs move down in place and stay in order; kept never passes j, so no
            // unread entry is overwritten.
            g->paras[kept++] = first;
        }
        // Clears the left-over slots, which may still hold pointers to freed lines or second
        // copies of moved ones.
        for (int32_t j = kept; j < g->paraCount; j++) g->paras[j] = nullptr;
        g->paraCount = kept;
    }
}

// Looks for a list marker and its text that stand on one line as two galleys with a rule between
// them. It deletes such rules from the page's table array, marks the marker's text object and
// returns the number of pairs treated.
int pageJoinBrokenLists(KVNPage* page) {
    if (!page || !page->galleyInfo || page->galleyInfo->count < 3) return 0;
    GalleyInfo* info = page->galleyInfo;
    int32_t points = 0;
    DPPoint* rules = dpPageGetTableArray(page->enginePage, &points);
    if (!rules || points < 2) return 0;
    int repaired = 0;
    for (int32_t i = 1; i + 1 < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        Galley* prev = asGalley(info->galleys[i - 1]);
        if (!g || !prev || g->paraCount == 0 || galleyCountWords(g) <= 2) continue;
        Line* marker = lastLineOf(prev);
        Line* text = g->paras[0];
        // A marker is short, at most two words and six characters, such as a bullet or a number.
        if (!marker || !text || marker->wordCount > 2 || lineChainCountChars(marker) > 6) continue;
        if (std::fabs(text->quad.p1.y - marker->quad.p1.y) > 2) continue;
        const DPPoint a = marker->quad.p0, b = text->quad.p0;
        bool found = false;
        // The array holds rules as pairs of points, start and end, so it is walked two at a time
        // and an odd last point is ignored.
        for (int32_t k = 0; k + 1 < points; k += 2) {
            const DPPoint& s = rules[k];
            const DPPoint& e = rules[k + 1];
            if (s.x == DP_TABLE_ENTRY_DELETED) continue;
            // The ends may come in either order, so they are sorted into top, left, bottom and
            // right.
            DPRect r{std::max(s.y, e.y), std::min(s.x, e.x), std::min(s.y, e.y),
                     std::max(s.x, e.x)};
            if (!ruleCrossesSegment(r, a.x, a.y, b.x, b.y)) continue;
            dpPageClearTableEntry(page->enginePage, k);
            // Both ends go, so that the array keeps its pairs. The search then continues, since
            // more than one rule may separate the two.
            dpPageClearTableEntry(page->enginePage, k + 1);
            found = true;
        }
        if (!found) continue;
        // Done after the search, and just when a rule was removed, so an ordinary short galley
        // beside text is not marked.
        if (Word* w = firstWord(marker); w && w->textObject) dpTextSetLayoutMark(w->textObject, 1);
        repaired++;
    }
    return repaired;
}
