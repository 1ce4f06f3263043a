// Captions and headlines of a page.
#include "runway2/analysis/kvncaption.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// Gives the upright bounds of the line's quad, so a slanted line is measured by the full rectangle
// around it.
DPRect lineBox(const Line* line) {
    DPRect r;
    quadBounds(&r, &line->quad);
    return r;
}

constexpr int32_t kMaxScored = 100;  // galleys one scoring pass keeps
constexpr int32_t kPassResults = 2;  // candidates one pass returns
constexpr int32_t kPictureCandidates = 2;
// At most two candidates for each of 14 pictures makes at most 28 distinct galleys, which fits the
// one bit per galley that CaptionChooser keeps in a 32-bit word. Raising this or
// kPictureCandidates has to keep the product at 32 or below.
constexpr int32_t kMaxExhaustive = 14;  // pictures the exhaustive choice takes
constexpr int32_t kMaxCaptionWords = 50;
// The comparison with this is strict: a score of exactly 0.75 is turned down.
constexpr float kMinPassScore = 0.75f;
constexpr uint32_t kVerticalText = 0x20 | 0x40;

struct Scored {
    Galley* galley;
    float score;
    uint8_t kind;
};

// What the passes of one picture share.
struct CaptionScan {
    KVNPage* page;
    KVNDoc* doc;
    Runway* runway;
    PicItem* picture;
    DPRect pic;      // the picture's box
    DPRect pageBox;  // the page's analysis box
    float body;      // the document's body size
};

// Page coordinates grow upward here: top is the larger y, so height is top minus bottom, and
// "below" means a smaller y.
float width(const DPRect& r) { return r.right - r.left; }
float height(const DPRect& r) { return r.top - r.bottom; }
float centreX(const DPRect& r) { return (r.left + r.right) / 2; }
float centreY(const DPRect& r) { return (r.top + r.bottom) / 2; }

const Line* firstLine(const Galley* g) { return g->paraCount > 0 ? g->paras[0] : nullptr; }

// A galley without a first line counts as never a caption, so callers that test this first may
// read the line afterwards without a null check.
bool neverCaption(const Line* first) {
    return !first || (first->flags & (KVN_LINE_DROP_CAP | KVN_LINE_ABSORBED));
}

bool horizontal(const Line* first) { return !(first->flags & kVerticalText); }

// Larger type than the body's weighs less; at more than twice the body size
// (with `capped`) nothing.
float sizeFactor(const CaptionScan& scan, const Galley* g, bool capped) {
    // Reads the first line without a check, so callers must have turned away galleys that have
    // none.
    const float s = firstLine(g)->size;
    if (capped && s > 2 * scan.body) return 0;
    // Type no more than 0.2 above the body size, smaller type included, gets the full 5, and the
    // reciprocal meets that value at the edge: 1 / 0.2 is 5. With a body of 10, a size of 12 gives
    // 0.5 and a size of 21 gives 0 when capped.
    return s - scan.body < 0.2f ? 5 : 1 / (s - scan.body);
}

bool linksToImage(const CaptionScan& scan, const Galley* g) {
    return kvnEntityLinksToImage(scan.runway, g->item.entity) != 0;
}

// A short unchained galley in the picture's zone or inside the picture; an
// entity that links to images lets any galley pass.
bool ordinaryCaptionGalley(const CaptionScan& scan, const Galley* g) {
    // The scores read the first line, so a galley without one has none,
    // whatever its entity.
    if (!firstLine(g)) return false;
    // Placed before the chain, length and zone tests because an entity that links to images is
    // exempt from all of them, and from the drop cap test too.
    if (linksToImage(scan, g)) return true;
    if (neverCaption(firstLine(g))) return false;
    if (g->chainNext || g->chainPrev) return false;
    if (galleyChainCountWords(g) > kMaxCaptionWords) return false;
    // The zone may differ when the galley lies within the picture's horizontal extent, since a
    // picture can sit in a zone apart from the text around it.
    return g->item.zone == scan.picture->item.zone || rectWithinX(&g->item.box, &scan.pic);
}

// Tells a picture that backs the page from one set into it; pageFindCaptions skips the former. On
// a 600 by 800 page box the limit is 312000 square units of shared area. A picture reaching both
// side edges also counts, however low it is, and one wholly off the page box does not.
bool isBackground(const DPRect& pic, const DPRect& pageBox) {
    DPRect common;
    if (!rectIntersect(&common, &pic, &pageBox)) return false;
    const float area = rectArea(&pageBox);
    // With no page area there is no share to work out, so the picture is treated as background and
    // gets no captions.
    if (area <= 0) return true;
    if (rectArea(&common) > 0.65f * area) return true;
    return pic.left <= pageBox.left && pic.right >= pageBox.right;
}

// The best entries above 0.75, at most two, the earlier on ties.
int32_t selectBest(Scored* entries, int32_t n, Scored* out) {
    int32_t taken = 0;
    // Sized for one pass, so n may not exceed kMaxScored; the passes keep to that by ending their
    // walk when the array is full.
    bool used[kMaxScored] = {};
    while (taken < kPassResults) {
        int32_t best = -1;
        for (int32_t i = 0; i < n; i++)
            if (!used[i] && (best < 0 || entries[i].score > entries[best].score)) best = i;
        // The best entry left failing the limit means the rest fail too, so the search ends here.
        if (best < 0 || !(entries[best].score > kMinPassScore)) break;
        used[best] = true;
        out[taken++] = entries[best];
    }
    return taken;
}

// Calls fn for the page's galleys in list order until it gives false. In the passes below,
// returning true early therefore means "skip this galley", and the closing comparison of n with a
// limit stops the walk before an array overflows.
template <typename Fn>
void forEachGalley(KVNPage* page, Fn fn) {
    GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; info && i < info->count; i++)
        if (Galley* g = asGalley(info->galleys[i])) {
            if (!fn(g)) return;
        }
}

// What the side passes ask first: an ordinary caption galley meeting the
// region, not a single line lying flat, and more than `cover` percent in it.
bool besideCandidate(const CaptionScan& scan, const Galley* g, const DPRect& region, float cover) {
    if (!ordinaryCaptionGalley(scan, g) || !rectOverlap(&g->item.box, &region)) return false;
    const DPRect& b = g->item.box;
    // A lone line wider than tall beside a picture is passed over; a lone line of vertical text,
    // taller than wide, goes on.
    if (galleyCountLines(g) == 1 && width(b) > height(b)) return false;
    return rectCoveredPercent(&b, &region) > cover;
}

// Tall narrow text beside a picture is the likeliest caption.
float heightRatio(const DPRect& b) { return width(b) != 0 ? height(b) / width(b) : height(b); }

// Scores galleys in a band from half a picture width outside the left edge to the picture's
// middle, cut at the page box. The factors are multiplied, so a zero in one of them rules the
// galley out.
int32_t captionsLeftOf(const CaptionScan& scan, Scored* out) {
    const DPRect& pic = scan.pic;
    const float half = width(pic) / 2;
    // A picture without width would make the position below divide by zero.
    if (half == 0) return 0;
    // The box fields are filled in the order top, left, bottom, right, here and wherever a box is
    // written as a list.
    const DPRect region{pic.top, std::max(scan.pageBox.left, pic.left - half), pic.bottom,
                        centreX(pic)};
    Scored entries[kMaxScored];
    int32_t n = 0;
    forEachGalley(scan.page, [&](Galley* g) {
        if (!besideCandidate(scan, g, region, 67)) return true;
        const DPRect& b = g->item.box;
        const float ratio = heightRatio(b);
        const float m = pic.left - centreX(b);
        // A centre already past the picture's edge gets 2; otherwise the value falls with distance
        // and reaches 0 at a full picture width. For a picture 200 wide and a centre 50 to its
        // left: 1 - 50 / 200 = 0.75.
        const float position = m < 0 ? 2 : std::max(0.0f, 1 - m / (2 * half));
        // Lines beside a picture's left edge are set flush right.
        float alignment = 1;
        // Alignment is asked of horizontal galleys with two lines or more; a single line or
        // vertical text keeps factor 1.
        if (horizontal(firstLine(g)) && galleyCountLines(g) > 1 &&
            galleyAlignment(g) != KVN_ALIGN_RAGGED_LEFT)
            alignment = 0;
        float score = alignment * position * ratio * sizeFactor(scan, g, true);
        // The search for text in between walks the page's lines, so it is run just for scores that
        // could still be selected.
        if (score > kMinPassScore) {
            // The strip begins one unit past the galley's own right edge, so that the galley does
            // not count as blocking itself.
            const DPRect strip{b.top, b.right + 1, b.bottom, pic.left};
            if (!captionPathClear(scan.page, &strip, nullptr)) score = 0;
        }
        entries[n++] = {g, score, KVN_CAPTION_LEFT};
        return n < kMaxScored;
    });
    return selectBest(entries, n, out);
}

// Mirrors the left pass with stricter limits: more than 82 percent of the galley must lie in the
// region, against 67 on the left, and its vertical overlap must be above 97 percent.
int32_t captionsRightOf(const CaptionScan& scan, Scored* out) {
    const DPRect& pic = scan.pic;
    const float half = width(pic) / 2;
    const DPRect region{pic.top, centreX(pic), pic.bottom,
                        std::min(scan.pageBox.right, pic.right + half)};
    Scored entries[kMaxScored];
    int32_t n = 0;
    forEachGalley(scan.page, [&](Galley* g) {
        if (!besideCandidate(scan, g, region, 82)) return true;
        const DPRect& b = g->item.box;
        float overlap = 0;
        if (!rectOverlapPercentY(&b, &region, &overlap) || overlap <= 97) return true;
        const float ratio = heightRatio(b);
        const float m = centreX(b) - pic.right;
        // Zero width is handled here rather than by leaving early as the left pass does: the
        // galley gets 0 unless its centre is left of the picture's right edge.
        const float position = m < 0 ? 2 : half == 0 ? 0 : std::max(0.0f, 1 - m / (2 * half));
        // Lines beside a picture's right edge are set flush left; vertical
        // text beside a picture is most likely its caption.
        float lineFactor = 1, multiplier = 1;
        if (horizontal(firstLine(g))) {
            // A single line passes whatever its alignment, as there is no second line to show a
            // ragged edge.
            lineFactor =
                galleyAlignment(g) == KVN_ALIGN_RAGGED_RIGHT || galleyCountLines(g) < 2 ? 1 : 0;
        } else {
            multiplier = 4;
        }
        float score = lineFactor * position * multiplier * ratio * sizeFactor(scan, g, true);
        if (score > kMinPassScore) {
            // Ends one unit short of the galley's left edge, again to keep its own lines out of
            // the test.
            const DPRect strip{b.top, pic.right, b.bottom, b.left - 1};
            if (!captionPathClear(scan.page, &strip, nullptr)) score = 0;
        }
        entries[n++] = {g, score, KVN_CAPTION_RIGHT};
        return n < kMaxScored;
    });
    return selectBest(entries, n, out);
}

// Looser than the test for the side passes: up to two paragraphs are allowed, and a galley may
// head a chain. Null and drop cap galleys are refused even when their entity links to images,
// because that exemption is tested second.
bool belowCandidate(const CaptionScan& scan, const Galley* g) {
    const Line* first = firstLine(g);
    if (neverCaption(first)) return false;
    if (linksToImage(scan, g)) return true;
    if (galleyChainCountWords(g) > kMaxCaptionWords || !horizontal(first) || g->chainPrev)
        return false;
    // A chain that goes on in the same base font is running text. A change of font after this
    // galley lets it stand as a caption above other text.
    if (g->chainNext && galleysSameBaseFont(g, g->chainNext)) return false;
    if (g->paraCount > 2) return false;
    // Below the picture a galley is never within it vertically: only its
    // width is held against the picture's.
    const DPRect& b = g->item.box;
    return g->item.zone == scan.picture->item.zone ||
           (b.left >= scan.pic.left - 0.1f && b.right <= scan.pic.right + 0.1f);
}

// Multiplies closeness, width, line count, type size and alignment. For a picture 200 wide and 100
// high, a one-line galley 100 wide, centred, in body size, with its middle 10 below the edge:
// closeness (1 - 10 / 50) squared is 0.64, width 0.5, size 5, giving 1.6, returned as 16.
float belowScore(const CaptionScan& scan, const Galley* g, const DPRect& region, float half) {
    const DPRect& pic = scan.pic;
    const DPRect& b = g->item.box;
    const float w = width(pic);
    if (w == 0) return 0;
    DPRect common;
    rectIntersect(&common, &b, &region);
    float wf = width(common) / w;
    const float gw = width(b) / w;
    const int32_t lines = galleyCountLines(g);
    float lineFactor = lines > 0 ? 1.0f / float(lines) : 1;
    float d = pic.bottom - centreY(b);
    if (linksToImage(scan, g)) {
        // A galley whose entity links to images is treated as half as far away and is not marked
        // down for having many lines.
        d /= 2;
        lineFactor = 1;
    }
    const float near = 1 - d / half;
    // Squared, so the value drops quickly with distance: 0.25 at half the reach and 0 at the full
    // reach. A centre above the picture's lower edge gets 2.
    const float position = d < 0 ? 2 : near >= 0 ? near * near : 0;
    // Flush with an edge of the picture, or centred under it.
    const float l = (b.left - pic.left) * 100 / w;
    // Both margins are percentages of the picture's width, and negative when the galley sticks out
    // on that side.
    const float r = (pic.right - b.right) * 100 / w;
    float alignment = l < -5 || r < -5 ? 0 : 1;
    // Here neither edge is flush, so the margins must agree within 5 percent of the left one.
    // Margins of 20 and 20.5 differ by 2.5 percent and pass; 20 and 22 differ by 10 and fail. Both
    // being above 9 also keeps the division away from zero.
    if (alignment != 0 && l > 9 && r > 9) alignment = 100 / l * std::fabs(r - l) < 5 ? 1 : 0;
    // A galley wider than the picture loses by the cube of the excess: at 1.05 times the width the
    // factor is about 0.86.
    if (gw > 1) wf = 1 / (gw * gw * gw);
    const float score = position * wf * lineFactor * sizeFactor(scan, g, true) * alignment;
    // The tenfold weight lifts this pass over the side passes and past the common limit: a product
    // above 0.075 is enough to be selected.
    return score > 0 ? score * 10 : score;
}

// Collects candidates down to half a picture height under the picture, then walks them from top to
// bottom to see which are cut off by text in between, and selects last, when the blocked ones have
// lost their scores.
int32_t captionsBelow(const CaptionScan& scan, Scored* out) {
    const DPRect& pic = scan.pic;
    const float half = height(pic) / 2;
    if (half == 0) return 0;
    const DPRect region{centreY(pic), pic.left, std::max(scan.pageBox.bottom, pic.bottom - half),
                        pic.right};
    Scored entries[kMaxScored];
    int32_t n = 0;
    forEachGalley(scan.page, [&](Galley* g) {
        if (!belowCandidate(scan, g) || rectCoveredPercent(&g->item.box, &region) <= 50)
            return true;
        // Candidates scoring 0 are stored as well, since the walk below needs their boxes to know
        // where the previous text ended.
        entries[n++] = {g, belowScore(scan, g, region, half), KVN_CAPTION_BELOW};
        return n < kMaxScored;
    });
    // Text between the picture and a candidate cuts it, and all under it,
    // off the picture, unless that text is a better candidate itself.
    std::stable_sort(entries, entries + n, [](const Scored& a, const Scored& b) {
        return a.galley->item.box.top > b.galley->item.box.top;
    });
    float prevBottom = pic.bottom;
    for (int32_t i = 0; i < n; i++) {
        const DPRect& b = entries[i].galley->item.box;
        // A candidate that reaches up into the picture has no gap above it to test, and it does
        // not move prevBottom either.
        if (!(b.top < pic.bottom)) continue;
        // The gap is shrunk by one unit at both ends so that neither neighbour's lines touch it.
        // With the picture's bottom at 300 and the candidate's top at 290, it runs from 299 to
        // 291.
        const DPRect strip{prevBottom - 1, pic.left, b.top + 1, pic.right};
        prevBottom = b.bottom;
        Galley* blocker = nullptr;
        if (captionPathClear(scan.page, &strip, &blocker)) continue;
        bool better = false;
        for (int32_t k = 0; k < n && !better; k++)
            better = k != i && entries[k].galley == blocker && entries[k].score > entries[i].score;
        if (better) continue;
        // The entries are sorted downward, so those from i on lie at or below the blocked
        // candidate and are cut off with it.
        for (int32_t k = i; k < n; k++) entries[k].score = 0;
        break;
    }
    return selectBest(entries, n, out);
}

// Looks for text lying over the picture: more than 95 percent inside, unchained, at most 50 words,
// and set in a font and size whose class is 0.
int32_t captionsInside(const CaptionScan& scan, Scored* out) {
    Scored entries[kMaxScored];
    int32_t n = 0;
    forEachGalley(scan.page, [&](Galley* g) {
        const Line* first = firstLine(g);
        if (neverCaption(first) || g->chainNext || g->chainPrev) return true;
        if (!rectOverlap(&g->item.box, &scan.pic)) return true;
        if (fontStatsGetClass(scan.doc, first->font, first->size) != 0) return true;
        if (rectCoveredPercent(&g->item.box, &scan.pic) <= 95) return true;
        const int32_t words = galleyChainCountWords(g);
        if (words > kMaxCaptionWords) return true;
        // The base of 50 puts an entry past the limit whatever its length and ahead of most scores
        // of the side passes. A longer text ranks higher: five words give 55.
        entries[n++] = {g, float(words + 50), KVN_CAPTION_INSIDE};
        return n < kMaxScored;
    });
    return selectBest(entries, n, out);
}

// A one-line galley at the picture's top edge, smaller than the body text.
int32_t captionsAbove(const CaptionScan& scan, Scored* out) {
    const DPRect& pic = scan.pic;
    const float band = height(pic) / 20;
    if (band == 0) return 0;
    // Despite the narrow band added at the top, the region reaches down almost to the picture's
    // bottom; it is the position factor that confines the result to the top edge. The 5 units at
    // each side allow for small overhangs.
    const DPRect region{std::min(scan.pageBox.top, pic.top + band), pic.left - 5, pic.bottom + band,
                        pic.right + 5};
    int32_t n = 0;
    forEachGalley(scan.page, [&](Galley* g) {
        const Line* first = firstLine(g);
        if (!first) return true;
        const bool oneLine =
            ordinaryCaptionGalley(scan, g) && g->paraCount == 1 && !g->paras[0]->next;
        if (!linksToImage(scan, g) && !oneLine) return true;
        if (!rectOverlap(&g->item.box, &region)) return true;
        if (galleyChainCountWords(g) > kMaxCaptionWords) return true;
        if (rectCoveredPercent(&g->item.box, &region) <= 50) return true;
        const float delta = scan.body - first->size;
        // Type larger than the body is skipped here, and type of the same size scores 0 below, so
        // what is left is strictly smaller.
        if (delta < 0) return true;
        const float d = pic.top - centreY(g->item.box);
        const float near = 1 - d / (2 * band);
        // Reaches 0 at two bands below the top edge. For a picture 400 high the band is 20; a
        // centre 10 below the edge gives 1 - 10 / 40 = 0.75, and type 2 smaller than the body then
        // scores 1.5.
        const float position = d < 0 ? 2 : near >= 0 ? near : 0;
        const float score = delta * position;
        if (score > 0) out[n++] = {g, score, KVN_CAPTION_ABOVE};
        // Writes straight to the result and stops at two, so the first two fitting galleys in list
        // order are returned, not the two best, and the 0.75 limit is not applied.
        return n < kPassResults;
    });
    return n;
}

// A one-word galley whose first line holds one character: a letter or
// number standing in a picture, never its caption.
bool singleCharacterGalley(const Galley* g) {
    const Line* first = firstLine(g);
    return galleyCountWords(g) == 1 && first && lineChainCountChars(const_cast<Line*>(first)) == 1;
}

// Runs the five passes over one picture, drops repeats, single characters and bylines, and links
// the two best to the picture. A failed allocation returns its code; nodes linked before it stay
// in the list and are counted.
int pictureFindCaptions(const CaptionScan& scan) {
    // Five passes of at most two results fill this exactly; another pass needs a larger array here
    // and for kept.
    Scored found[10];
    int32_t n = 0;
    n += captionsInside(scan, found + n);
    n += captionsBelow(scan, found + n);
    n += captionsLeftOf(scan, found + n);
    n += captionsRightOf(scan, found + n);
    n += captionsAbove(scan, found + n);
    // The written field serves as the "already seen" mark for the loop below, so it is cleared on
    // the found galleys first. A joined galley keeps its value and is skipped below when that is
    // not 0.
    for (int32_t i = 0; i < n; i++)
        if (!(found[i].galley->item.flags & KVN_DITEM_JOINED)) found[i].galley->item.written = 0;
    // A galley found by two passes counts once.
    Scored kept[10];
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++) {
        Galley* g = found[i].galley;
        if (singleCharacterGalley(g) || kvnEntityIsByline(scan.runway, g->item.entity)) continue;
        if (g->item.written != 0) continue;
        // The first pass to find a galley decides its score and kind, so the order of the passes
        // above matters: inside, below, left, right, above.
        g->item.written = 1;
        kept[k++] = found[i];
    }
    std::stable_sort(kept, kept + k,
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    for (int32_t i = 0; i < std::min(k, kPictureCandidates); i++) {
        auto* c = static_cast<CaptionCandidate*>(kvnMalloc(sizeof(CaptionCandidate), "Caption"));
        if (!c) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        *c = {kept[i].galley, kept[i].score, kept[i].kind, scan.picture->captions};
        scan.picture->captions = c;
        scan.picture->captionCount++;
    }
    return 0;
}

// Fills in what stays the same for the whole page; the picture and its box are set by the caller
// for each picture. False for a page without a document, where there is no body size to compare
// with.
bool pageScanFor(KVNPage* page, CaptionScan* scan) {
    if (!page || !page->doc) return false;
    scan->page = page;
    scan->doc = page->doc;
    scan->runway = page->doc->runway;
    scan->pageBox = page->geometry.cropBox;
    scan->body = page->doc->defaultSizeStat;
    return true;
}

// Removes the nodes the test picks from the picture's list; the count
// follows the list.
template <typename Fn>
void pictureDropCaptions(PicItem* pic, Fn drop) {
    int32_t count = 0;
    // Walks by the address of the link rather than by node, so the head and later nodes are
    // removed the same way. After a removal the address stays put, because it already leads to the
    // next node.
    for (CaptionCandidate** at = &pic->captions; *at;) {
        CaptionCandidate* c = *at;
        if (drop(c)) {
            *at = c->next;
            free(c);
        } else {
            at = &c->next;
            count++;
        }
    }
    pic->captionCount = count;
}

// Marks the first line of each paragraph. pageMarkHeadlines reads this mark and leaves such
// galleys alone, so it has to run after the captions are assigned.
void galleyFlagCaption(Galley* g) {
    for (int32_t i = 0; i < g->paraCount; i++)
        if (g->paras[i]) g->paras[i]->flags |= KVN_LINE_CAPTION;
}

// The exhaustive choice: the first mask of each picture with the largest
// total, where the best total of the later pictures depends only on which
// of the galleys they list are taken, and is remembered per such set.
class CaptionChooser {
public:
    explicit CaptionChooser(std::vector<PicItem*> pictures) : pics_(std::move(pictures)) {
        const size_t m = pics_.size();
        cands_.resize(m);
        // One more entry than there are pictures, the last staying 0, so that the backward union
        // below and the lookup of "later pictures" need no special case at the end.
        later_.assign(m + 1, 0);
        memo_.resize(m + 1);
        for (size_t j = 0; j < m; j++)
            for (CaptionCandidate* c = pics_[j]->captions; c; c = c->next)
                cands_[j].push_back({galleyBit(c->galley), c->score, c->galley});
        for (size_t j = m; j-- > 0;) {
            later_[j] = later_[j + 1];
            for (const Cand& c : cands_[j]) later_[j] |= c.bit;
        }
    }

    // The chosen galleys of each picture under the best overall choice.
    std::vector<std::vector<Galley*>> choose() {
        std::vector<std::vector<Galley*>> chosen(pics_.size());
        uint32_t taken = 0;
        for (size_t j = 0; j < pics_.size(); j++) {
            // The mask numbers the free candidates, not the whole list, so the free list must be
            // rebuilt with the same taken set before its bits are read.
            const uint32_t mask = bestMask(j, taken, nullptr);
            const std::vector<size_t> free = freeCands(j, taken);
            for (size_t i = 0; i < free.size(); i++) {
                const Cand& c = cands_[j][free[i]];
                if (!(mask & (1u << i)) || !(c.score > 0)) continue;
                chosen[j].push_back(c.galley);
                // Galleys given to this picture are closed to the following ones, which is how a
                // galley ends up with one picture at most.
                taken |= c.bit;
            }
        }
        return chosen;
    }

private:
    struct Cand {
        uint32_t bit;
        float score;
        Galley* galley;
    };

    // Hands out bits in order of first appearance; a galley listed by several pictures gets the
    // same bit each time, which is what lets a conflict show up in taken.
    uint32_t galleyBit(Galley* g) {
        for (size_t i = 0; i < galleys_.size(); i++)
            if (galleys_[i] == g) return 1u << i;
        galleys_.push_back(g);
        return 1u << (galleys_.size() - 1);
    }

    std::vector<size_t> freeCands(size_t j, uint32_t taken) const {
        std::vector<size_t> out;
        for (size_t i = 0; i < cands_[j].size(); i++)
            if (!(cands_[j][i].bit & taken)) out.push_back(i);
        return out;
    }

    // The mask of picture j with the largest total above 0 (0 when none),
    // and that total.
    uint32_t bestMask(size_t j, uint32_t taken, float* total) {
        const std::vector<size_t> free = freeCands(j, taken);
        uint32_t best = 0;
        float bestTotal = 0;
        // Tries every subset, including the empty one, so a picture can give up a galley. If it
        // lists G at 4 and the next lists G at 6 and H at 1, taking G totals 4 + 1 = 5 and leaving
        // it totals 7, so it is left.
        for (uint32_t mask = 0; mask < (1u << free.size()); mask++) {
            float sum = 0;
            uint32_t now = taken;
            for (size_t i = 0; i < free.size(); i++) {
                const Cand& c = cands_[j][free[i]];
                if (!(mask & (1u << i)) || !(c.score > 0)) continue;
                sum += c.score;
                now |= c.bit;
            }
            const float t = sum + bestFrom(j + 1, now);
            // The strict comparison keeps the first mask among equals, and keeps 0 when nothing
            // can be gained.
            if (t > bestTotal) best = mask, bestTotal = t;
        }
        if (total) *total = bestTotal;
        return best;
    }

    float bestFrom(size_t j, uint32_t taken) {
        if (j >= pics_.size()) return 0;
        // Galleys that no later picture lists cannot affect the rest, so they are masked out and
        // more states share one remembered total.
        const uint32_t key = taken & later_[j];
        auto it = memo_[j].find(key);
        if (it != memo_[j].end()) return it->second;
        float total = 0;
        bestMask(j, key, &total);
        memo_[j].emplace(key, total);
        return total;
    }

    std::vector<PicItem*> pics_;
    std::vector<std::vector<Cand>> cands_;
    std::vector<Galley*> galleys_;
    std::vector<uint32_t> later_;  // galleys listed by picture j or later
    std::vector<std::unordered_map<uint32_t, float>> memo_;
};

// The picture in whose list the galley scores highest (the first on ties),
// or null when no score is above 0.
PicItem* bestPictureOf(KVNPage* page, const Galley* g) {
    PicItem* best = nullptr;
    float bestScore = 0;
    // The score test is strict and starts at 0, which gives the rule for ties and for scores of 0.
    for (DItem* p = page->pictures; p; p = p->next) {
        const CaptionCandidate* c = pictureFindCaption(p, g);
        if (c && c->score > bestScore) best = asPicture(p), bestScore = c->score;
    }
    return best;
}

bool inAnyCaptionList(KVNPage* page, const Galley* g) {
    for (DItem* p = page->pictures; p; p = p->next)
        if (pictureFindCaption(p, g)) return true;
    return false;
}

}  // namespace

// Gives 1 when no line of text stands in the region, and 0 with the first blocking galley in list
// order otherwise. Without a page, region or galley list there is nothing in the way. The blocker
// is set to null first, so it can be read after either answer.
int captionPathClear(KVNPage* page, const DPRect* region, Galley** blocker) {
    if (blocker) *blocker = nullptr;
    if (!page || !region || !page->galleyInfo) return 1;
    const KVNDoc* doc = page->doc;
    const float regionHeight = region->top - region->bottom;
    GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        // The galley's box is a quick first test; the answer rests on single lines, as a galley
        // can overlap the region with an empty part.
        if (!g || !rectOverlap(&g->item.box, region)) continue;
        for (int32_t p = 0; p < g->paraCount; p++) {
            for (const Line* line = g->paras[p]; line; line = line->next) {
                const DPRect box = lineBox(line);
                DPRect common;
                if (!rectIntersect(&common, &box, region)) continue;
                // A large heading reaching down into the region from above,
                // or a line only grazing it, leaves the way open.
                if (fontStatsGetClass(doc, line->font, line->size) != 0 &&
                    line->size > 3 * regionHeight && box.top > region->top)
                    continue;
                // Applies to the width shared with the region: less than 10 units does not block.
                if (common.right - common.left < 10) continue;
                if (blocker) *blocker = g;
                return 0;
            }
        }
    }
    return 1;
}

// Builds the candidate lists that pageAssignCaptions later narrows to one picture per galley. An
// error ends the walk with the lists of the earlier pictures kept.
int pageFindCaptions(KVNPage* page) {
    CaptionScan scan{};
    if (!pageScanFor(page, &scan)) return 0;
    // Done before any picture is skipped, so a repeated run does not add to old lists and a
    // skipped picture ends with an empty one.
    pageFreeCaptions(page);
    for (DItem* p = page->pictures; p; p = p->next) {
        PicItem* pic = asPicture(p);
        if (!pic || !pic->image) continue;
        scan.picture = pic;
        scan.pic = p->box;
        if (isBackground(scan.pic, scan.pageBox)) continue;
        if (int rc = pictureFindCaptions(scan)) return rc;
    }
    return 0;
}

// Settles which picture owns each listed galley: unfit candidates are dropped, ownership is
// cleared, a choice is made, and the nodes that lost are removed. Afterwards a galley's picture
// pointer and the lists agree.
int pageAssignCaptions(KVNPage* page) {
    if (!page || !page->doc) return 0;
    Runway* runway = page->doc->runway;
    const int32_t byline = kvnRunwayFindEntity(runway, "Byline");
    const bool stories = page->stories && page->storyCount > 0;
    std::vector<PicItem*> pictures;
    for (DItem* p = page->pictures; p; p = p->next) {
        PicItem* pic = asPicture(p);
        if (!pic) continue;
        // This also recounts the list, so the test on captionCount below sees the true length.
        pictureDropCaptions(pic, [&](const CaptionCandidate* c) {
            return (byline >= 0 && c->galley->item.entity == byline) ||
                   (stories && galleyFindStory(c->galley));
        });
        // Old ownership has to go before the choice: the greedy branch takes a set pointer as
        // "already placed", and the final removal compares against it.
        for (CaptionCandidate* c = pic->captions; c; c = c->next) c->galley->picture = nullptr;
        pictures.push_back(pic);
    }
    // The exhaustive choice counts on lists of at most two (one bit a
    // galley); longer lists, made elsewhere, are chosen greedily.
    bool exhaustive = int32_t(pictures.size()) <= kMaxExhaustive;
    for (PicItem* pic : pictures)
        exhaustive = exhaustive && pic->captionCount <= kPictureCandidates;
    if (exhaustive) {
        const std::vector<std::vector<Galley*>> chosen = CaptionChooser(pictures).choose();
        for (size_t j = 0; j < pictures.size(); j++) {
            pictures[j]->captionCount = 0;
            for (Galley* g : chosen[j]) {
                g->picture = &pictures[j]->item;
                pictures[j]->captionCount++;
                galleyFlagCaption(g);
            }
        }
    } else {
        for (PicItem* pic : pictures) {
            for (CaptionCandidate* c = pic->captions; c; c = c->next) {
                Galley* g = c->galley;
                // The galley goes to the picture where it scores highest, even if that leaves a
                // lower total over the page.
                if (g->picture || bestPictureOf(page, g) != pic) continue;
                g->picture = &pic->item;
                pic->captionCount++;
                galleyFlagCaption(g);
            }
        }
    }
    // Whichever branch ran, a node stays just where its galley points back to this picture. The
    // count is taken again from what remains.
    for (PicItem* pic : pictures)
        pictureDropCaptions(
            pic, [&](const CaptionCandidate* c) { return c->galley->picture != &pic->item; });
    return 0;
}

// Gives a new entity to chain heads whose entity links to images but which no picture lists, so it
// relies on the candidate lists being built already.
int captionsReleaseUnattached(KVNPage* page) {
    if (!page || !page->doc || !page->galleyInfo) return 0;
    Runway* runway = page->doc->runway;
    const int32_t entities = kvnRunwayGetEntityCount(runway);
    if (entities < 2) return 0;
    GalleyInfo* info = page->galleyInfo;
    // The entity found in one round may link to images too, so the heads are looked at again with
    // the next pass number. The entity count bounds the rounds, and a round that changes nothing
    // ends them early.
    for (int32_t pass = 1; pass < entities; pass++) {
        bool any = false;
        for (int32_t i = 0; i < info->chainHeadCount; i++) {
            Galley* g = asGalley(info->chainHeads[i]);
            if (!g || g->item.entityByFont || !kvnEntityLinksToImage(runway, g->item.entity))
                continue;
            if (inAnyCaptionList(page, g)) continue;
            findEntityForFont(g, pass);
            any = true;
        }
        if (!any) break;
    }
    return 0;
}

// Gives the entity to galleys in which the first line of every paragraph is marked as a heading;
// one other paragraph, or a null one, leaves the galley as it was. Captions are excluded by the
// first line's mark.
int pageMarkHeadlines(KVNPage* page, int32_t entity) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    for (int32_t i = 0; info && i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        const Line* first = g ? firstLine(g) : nullptr;
        if (!first || !(first->flags & KVN_LINE_HEADING) || (first->flags & KVN_LINE_CAPTION))
            continue;
        bool all = true;
        for (int32_t p = 1; p < g->paraCount && all; p++)
            all = g->paras[p] && (g->paras[p]->flags & KVN_LINE_HEADING);
        if (all) g->item.entity = entity;
    }
    return 0;
}

// Moves the first n paragraphs into a new galley and leaves the rest in the given one. When there
// is nothing to divide, front is the given galley and rest is null, with 0 returned. A failure to
// create or list the new galley gives the same pair with an error code.
int galleySplitFront(Galley* galley, int32_t n, Galley** front, Galley** rest) {
    if (!galley || !front || !rest || n < 1)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "galleySplitFront");
    *front = galley;
    *rest = nullptr;
    if (galley->paraCount <= 1 || n >= galley->paraCount) return 0;
    KVNPage* page = galley->item.page;
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return KVN_FAIL(KVN_ERR_INVALID_ARG, "galleySplitFront");
    auto* g = reinterpret_cast<Galley*>(dItemCreate(KVN_DITEM_GALLEY, page));
    if (!g) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPRect box{};
    for (int32_t i = 0; i < n; i++) {
        g->paras[i] = galley->paras[i];
        DPRect para;
        lineChainGetBox(&para, galley->paras[i]);
        rectUnion(&box, &box, &para);
    }
    g->paraCount = n;
    g->item.box = box;
    g->item.zone = galleyFindZone(page, &box);
    // Of the flags, just the one for lying in a cell carries over.
    g->item.flags = galley->item.flags & KVN_DITEM_IN_CELL;
    g->tableCell = galley->tableCell;
    g->index = info->count;
    // Comes before the source galley is altered, so on failure the new galley can be freed and the
    // old one still holds all its paragraphs.
    if (kvnBufferAddPtr(info->buffer, g) != 0) {
        free(g);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Failed to add to GalleyInfo");
    }
    // Adding may have moved the buffer's storage, so the array pointer is fetched again before
    // anyone uses the list.
    info->galleys = static_cast<DItem**>(kvnBufferGetData(info->buffer));
    info->count++;
    const int32_t left = galley->paraCount - n;
    // With five paragraphs and n = 2, the last three move to slots 0 to 2 and slots 3 and 4 are
    // cleared. The ranges can overlap, hence memmove.
    memmove(galley->paras, galley->paras + n, size_t(left) * sizeof galley->paras[0]);
    memset(galley->paras + left, 0, size_t(n) * sizeof galley->paras[0]);
    galley->paraCount = left;
    // Paragraphs leave from the top, so the top edge alone is lowered to the new first line; this
    // must follow the move, which puts that line in slot 0.
    galley->item.box.top = lineBox(galley->paras[0]).top;
    *front = g;
    *rest = galley;
    return 0;
}

// Null for an item that is not a picture, so callers can walk the page's picture list without
// testing the items first.
CaptionCandidate* pictureFindCaption(const DItem* picture, const Galley* galley) {
    const PicItem* pic = asPicture(const_cast<DItem*>(picture));
    if (!pic || !galley) return nullptr;
    for (CaptionCandidate* c = pic->captions; c; c = c->next)
        if (c->galley == galley) return c;
    return nullptr;
}

// Gives 1 and the score from the first picture in page order that lists the galley, else 0 with a
// score of 0. Before pageAssignCaptions has run, several pictures may list it, and this need not
// be the highest score.
int galleyCaptionScore(const Galley* galley, float* score) {
    if (score) *score = 0;
    if (!galley || !galley->item.page) return 0;
    for (DItem* p = galley->item.page->pictures; p; p = p->next) {
        if (const CaptionCandidate* c = pictureFindCaption(p, galley)) {
            if (score) *score = c->score;
            return 1;
        }
    }
    return 0;
}

// Frees the nodes but not the galleys they point to. The owner's head pointer is left as it was,
// so the owner must clear it, as pageFreeCaptions does.
void captionListFree(CaptionCandidate* list) {
    while (list) {
        CaptionCandidate* next = list->next;
        free(list);
        list = next;
    }
}

// For when one galley is replaced by another: nodes that name the old one are turned to the new
// one, keeping their score and kind.
void captionsForgetGalley(KVNPage* page, const Galley* gone, Galley* kept) {
    for (DItem* p = page ? page->pictures : nullptr; p; p = p->next) {
        PicItem* pic = asPicture(p);
        if (!pic || !pictureFindCaption(p, gone)) continue;
        // Asked before the nodes are changed, as afterwards the kept galley would be found in any
        // case. If it was listed already, the old node is dropped so the galley does not appear
        // twice.
        const bool listed = pictureFindCaption(p, kept) != nullptr;
        pictureDropCaptions(pic, [&](CaptionCandidate* c) {
            if (c->galley != gone) return false;
            c->galley = kept;
            return listed;
        });
    }
}

void pageFreeCaptions(KVNPage* page) {
    for (DItem* p = page ? page->pictures : nullptr; p; p = p->next) {
        PicItem* pic = asPicture(p);
        if (!pic) continue;
        captionListFree(pic->captions);
        pic->captions = nullptr;
        pic->captionCount = 0;
    }
}
