// What stories gather besides their galleys: scheme galleys, pictures,
// bylines, and the confidence of the analysis.
#include "runway2/analysis/kvnstorybits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// Stands for nothing found yet. The searches below compare with a strict less-than, so a candidate
// of exactly this value loses. smallestStoryHolding also uses it as an area bound, where a box of
// 1000 by 1000 points is already too large.
constexpr float kFar = 1000000;
// A stray picture joins a story no farther than this from its nearest item.
constexpr float kHouseDistance = 108;

// Discarded stories keep their slot in page->stories, so loops over the array need this test. It
// also ensures that galleys[0] exists, which storiesAttachBylines reads for the zone.
bool live(const Story& s) { return !s.discarded && s.galleyCount > 0; }

// The first caption galley of a picture, or null.
Galley* firstCaption(DItem* picture) {
    const PicItem* p = asPicture(picture);
    // An item that is no picture, a picture without captions and a caption without a galley all
    // end as null, so callers need one test only.
    return p && p->captions ? p->captions->galley : nullptr;
}

// Whether the text of the caption's first line holds ".eps": an
// advertisement graphic, left out of stories and of the confidence.
bool isAdGraphic(DItem* picture) {
    const Galley* g = firstCaption(picture);
    const Line* l = g && g->paraCount > 0 ? g->paras[0] : nullptr;
    if (!l) return false;
    ichar text[KVN_LINE_TEXT_SIZE];
    int32_t n = 0;
    // Separators are dropped before the search, so an extension split by one still matches. The
    // bound on n keeps a slot for the closing 0.
    for (int32_t i = 0; i < l->length && l->text[i] && n < KVN_LINE_TEXT_SIZE - 1; i++)
        if (l->text[i] != KVN_WORD_SEPARATOR) text[n++] = l->text[i];
    text[n] = 0;
    static const ichar kEps[] = {'.', 'e', 'p', 's', 0};
    return istrstr(text, kEps) != nullptr;
}

bool overlapsAnyStory(const KVNPage* page, const DPRect* box) {
    // Discarded stories are passed over, so a box left in such a record cannot make stray text or
    // a picture look covered.
    for (int32_t i = 0; i < page->storyCount; i++)
        if (live(page->stories[i]) && rectOverlap(box, &page->stories[i].box)) return true;
    return false;
}

// The gap from X down to the story's text under it in X's column: the
// smallest positive X.bottom - E.top over the story's galleys and their
// chains; kFar when there is none.
float gapBelow(const Story& s, const Galley* x) {
    float best = kFar;
    for (int32_t i = 0; i < s.galleyCount; i++) {
        const Galley* e = s.galleys[i];
        // The step limit ends the walk even if the chain links form a loop.
        const int32_t limit = galleyWalkLimit(e);
        int32_t steps = 0;
        for (; e && steps < limit; e = e->chainNext, steps++) {
            if (!galleysShareColumn(x, e)) continue;
            // Y grows upward, so text under X has its top below X's bottom. With X.bottom 500, a
            // top of 488 gives a gap of 12, while a top of 510 gives -10 and is ignored.
            const float d = x->item.box.bottom - e->item.box.top;
            if (d > 0 && d < best) best = d;
        }
    }
    return best;
}

// Step 1 of the byline attachment for one byline-entity galley.
void offerByline(Story& s, Galley* g, int32_t zone) {
    // A present byline gives way in two cases: the newcomer alone has a "by" or "from", or both
    // are equal in that respect and the newcomer's gap to the text under it is no larger. On equal
    // gaps the later galley wins.
    if (Galley* o = s.byline) {
        const bool oWord = galleyHasBylineWord(o), gWord = galleyHasBylineWord(g);
        if (oWord && !gWord) return;
        if (gapBelow(s, g) > gapBelow(s, o) && !(gWord && !oWord)) return;
    }
    // The zone is tested last, so a galley from another zone leaves the present byline in place
    // even when it would have won.
    if (g->item.zone == zone) s.byline = g;
}

// Step 2: a byline galley belongs to one story; one no story holds loses
// its entity.
void settleBylineHolders(KVNPage* page, int32_t byline) {
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; i < info->chainHeadCount; i++) {
        Galley* h = asGalley(info->chainHeads[i]);
        if (!h || byline < 0 || h->item.entity != byline) continue;
        Story* holder = nullptr;
        for (int32_t k = 0; k < page->storyCount; k++) {
            Story* l = &page->stories[k];
            // The byline's whole chain is searched, so a story holds the head even when its byline
            // pointer is another galley of that chain.
            if (!l->byline || !galleyChainHolds(l->byline, h)) continue;
            if (!holder) {
                holder = l;
            } else if (gapBelow(*l, h) < gapBelow(*holder, h)) {
                holder->byline = nullptr;
                holder = l;
            } else {
                l->byline = nullptr;
            }
        }
        if (!holder) h->item.entity = 255;
    }
}

// Top minus bottom is positive because Y grows upward. A box without width or height gives 0,
// which matters to the callers that divide by the result.
float area(const DPRect& r) { return double(r.right - r.left) * double(r.top - r.bottom); }

// The smallest story box (under 1,000,000 square points) that takes the
// galley; null when none or when a look-up fails.
Story* smallestStoryHolding(KVNPage* page, const Galley* g) {
    Story* best = nullptr;
    double bound = kFar;
    for (int32_t i = 0; i < page->storyCount; i++) {
        Story* t = &page->stories[i];
        if (!live(*t)) continue;
        int32_t n = 0;
        Galley** inside = findGalleysByBBox(page->galleyInfo, &t->box, &n);
        if (!inside) {
            // The error is tolerated so that the analysis goes on. The null returned here equals
            // no story, so storiesAddSchemeGalleys adds the galley nowhere.
            kvnErrorTolerate("a galley whose story cannot be told is left out");
            return nullptr;
        }
        const bool holds = std::find(inside, inside + n, g) != inside + n;
        free(inside);
        // When story boxes nest, the inner one wins. Boxes of equal area leave the galley with the
        // earlier story.
        if (holds && area(t->box) < bound) {
            best = t;
            bound = area(t->box);
        }
    }
    return best;
}

bool sizesBodyLike(const KVNDoc* doc, Galley* head) {
    const int32_t limit = galleyWalkLimit(head);
    int32_t steps = 0;
    // The walk covers each line of each paragraph along the chain, and a single line outside the
    // body sizes refuses it all.
    for (const Galley* g = head; g && steps < limit; g = g->chainNext, steps++)
        for (int32_t p = 0; p < g->paraCount; p++)
            for (const Line* l = g->paras[p]; l; l = l->next)
                if (!sizeIsBodyLike(doc, l->size)) return false;
    return true;
}

bool strayGalley(KVNPage* page, Galley* h, int32_t words) {
    // The cheap tests come first, before the walk over all lines and the search through the
    // stories. A body galley of 11 words and 200 points wide can still count as stray; one of 10
    // words cannot.
    return galleyIsBody(h) && words > 10 && h->item.box.right - h->item.box.left <= 200 &&
           sizesBodyLike(page->doc, h) && !overlapsAnyStory(page, &h->item.box);
}

// Whether the galley's first paragraph starts a byline split off the head
// of a story; *n the paragraphs that go with it.
bool bylineFront(const KVNDoc* doc, Galley* g, int32_t* n) {
    // Two paragraphs are the minimum, since a split has to leave text behind the byline.
    if (g->paraCount < 2 || !g->paras[0]) return false;
    float base = 0;
    const char* baseFont = galleyGetBaseFontSize(g, &base);
    Line* first = g->paras[0];
    // The byline has to stand out by its font, not its size: the same font as the galley's base,
    // or a size unlike body text, rules it out.
    if (strcmp(baseFont, first->font) == 0 || !sizeIsBodyLike(doc, first->size)) return false;
    // More than four lines is too long for a byline, and a paragraph of one word cannot hold both
    // the "by" and a name.
    if (lineChainLength(first) > 4 || lineChainCountWords(first) == 1) return false;
    if (!lineTextHasWord(first, "by") && !lineTextHasWord(first, "from")) return false;
    Line* second = g->paras[1];
    *n = second && sizeIsBodyLike(doc, second->size) &&
                 (lineChainLength(second) <= 4 || lineChainCountWords(second) >= 1) &&
                 strcmp(second->font, baseFont) != 0
             ? 2
             : 1;
    return true;
}

}  // namespace

Galley** findGalleysByBBox(const GalleyInfo* info, const DPRect* box, int32_t* count) {
    if (count) *count = 0;
    const int32_t total = info ? info->count : 0;
    // At least one slot is requested, so an empty result is still a real array. Null therefore
    // means failure only, and the caller frees whatever else it gets.
    auto* out = static_cast<Galley**>(
        kvnMalloc(sizeof(Galley*) * size_t(total > 0 ? total : 1), "findGalleysByBBox"));
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Find galleys by bbox");
        return nullptr;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < total; i++) {
        Galley* g = asGalley(info->galleys[i]);
        // Only chain heads are reported. A head with followers must also have at most 9 words,
        // which keeps running text out; a galley standing alone has no word limit.
        if (!g || g->chainPrev) continue;
        if (g->chainNext && galleyCountWords(g) > 9) continue;
        DPRect common;
        if (!rectIntersect(&common, &g->item.box, box)) continue;
        // The share is measured against the galley, not the box. A galley of 2000 square points
        // needs more than 1900 of them inside, so one that merely touches the box is left out.
        if (100 / area(g->item.box) * area(common) > 95) out[n++] = g;
    }
    if (count) *count = n;
    return out;
}

int storyItemDistance(Galley* item, void* data) {
    auto* search = static_cast<StoryItemSearch*>(data);
    if (!item || !search) return 1;
    const DPRect& t = search->target;
    const DPRect& i = item->item.box;
    float d = kFar;
    float percent = 0;
    // An item level with the target is measured sideways: with the target's left at 300 and the
    // item's right at 280 the distance is 20.
    if (rectOverlapPercentY(&i, &t, &percent)) {
        if (t.left - i.right > 0)
            d = t.left - i.right;
        else if (i.left - t.right > 0)
            d = i.left - t.right;
        else
            d = percent;
    } else if (rectOverlapX(&i, &t)) {
        // The first difference is the gap when the target is above the item, the second when it is
        // below. An item that overlaps in neither direction keeps kFar.
        d = t.bottom - i.top > 0 ? t.bottom - i.top : i.bottom - t.top;
    }
    // An item still at kFar cannot beat the starting bestDistance of kFar, so search->best stays
    // null when only such items exist. The return value of 1 keeps storyForEachItem walking to the
    // remaining items.
    if (d < search->bestDistance) {
        search->best = item;
        search->bestDistance = d;
    }
    return 1;
}

int lineTextHasWord(Line* line, const char* word) {
    if (!word) return 0;
    // A word longer than a line's text can never be found in it.
    const size_t length = strlen(word);
    if (length >= KVN_LINE_TEXT_SIZE) return 0;
    ichar pattern[KVN_LINE_TEXT_SIZE];
    // The pattern is copied without folding its case while the line text is lowered, so callers
    // must pass the word in lower case.
    const int32_t wordLength = istrcpyc(pattern, word);
    for (const Line* l = line; l; l = l->next) {
        ichar text[KVN_LINE_TEXT_SIZE];
        int32_t n = 0;
        for (int32_t i = 0; i < KVN_LINE_TEXT_SIZE - 1 && l->text[i]; i++)
            if (l->text[i] != KVN_WORD_SEPARATOR) text[n++] = l->text[i];
        text[n] = 0;
        istrlwr(text);
        const ichar* at = istrstr(text, pattern);
        // The character after the match must not be a letter: "by:" counts, "bypass" does not.
        if (at && !icisalpha(at[wordLength])) return 1;
    }
    return 0;
}

int galleyHasBylineEntity(const Galley* galley) {
    const Runway* runway = galley && galley->item.page ? galley->item.page->doc->runway : nullptr;
    if (!runway) return 0;
    const int32_t entity = galley->item.entity;
    const int32_t byline = kvnRunwayFindEntity(runway, "Byline");  // -1, a missing one, is none
    return kvnEntityIsByline(runway, entity) || (byline >= 0 && entity == byline);
}

int galleyHasBylineWord(Galley* galley) {
    if (!galley) return 0;
    for (const char* word : {"by", "from"}) {
        const int32_t limit = galleyWalkLimit(galley);
        int32_t steps = 0;
        // lineTextHasWord follows the line links itself, so passing a paragraph's first line
        // covers the whole paragraph.
        for (Galley* g = galley; g && steps < limit; g = g->chainNext, steps++)
            for (int32_t p = 0; p < g->paraCount; p++)
                if (lineTextHasWord(g->paras[p], word)) return 1;
    }
    return 0;
}

int storiesAttachBylines(KVNPage* page) {
    if (!page || !page->galleyInfo || !page->stories) return 0;
    const Runway* runway = page->doc->runway;
    const int32_t byline = kvnRunwayFindEntity(runway, "Byline");
    const int32_t breakOut = kvnRunwayFindEntity(runway, "BreakOut");
    for (int32_t i = 0; i < page->storyCount; i++) {
        Story& s = page->stories[i];
        if (!live(s)) continue;
        const int32_t zone = s.galleys[0]->item.zone;
        int32_t n = 0;
        // The search uses the story box as it stands on entry. Galleys chosen here do not enlarge
        // it, so their order cannot bring further ones in.
        Galley** inside = findGalleysByBBox(page->galleyInfo, &s.box, &n);
        if (!inside) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        for (int32_t k = 0; k < n; k++) {
            Galley* g = inside[k];
            // The byline test comes first, so a galley that passes it is not also listed as a
            // break-out. Several stories may pick the same byline in this loop.
            if (galleyHasBylineEntity(g))
                offerByline(s, g, zone);
            else if (breakOut >= 0 && g->item.entity == breakOut && g->item.zone == zone &&
                     s.breakOutCount < KVN_STORY_BREAKOUTS - 1)
                s.breakOuts[s.breakOutCount++] = g;
        }
        free(inside);
    }
    // Without stories no byline can have a holder, so each byline head loses its entity at once.
    if (page->storyCount == 0) {
        const GalleyInfo* info = page->galleyInfo;
        for (int32_t i = 0; i < info->chainHeadCount; i++) {
            Galley* h = asGalley(info->chainHeads[i]);
            if (h && byline >= 0 && h->item.entity == byline) h->item.entity = 255;
        }
        return 0;
    }
    // This has to wait until all stories have chosen, because it compares the rival holders of a
    // byline with each other.
    settleBylineHolders(page, byline);
    return 0;
}

int storiesAddSchemeGalleys(KVNPage* page) {
    if (!page || !page->galleyInfo || !page->stories || page->storyCount == 0) return 0;
    const Runway* runway = page->doc->runway;
    // No active pro forma, no scheme: nothing to add (and no error to leave).
    if (!runway || kvnRunwayGetProForma(runway) < 0) return 0;
    SchemeNode* scheme = kvnProFormaGetScheme(runway, kvnRunwayGetProForma(runway));
    if (!scheme) return 0;
    for (int32_t i = 0; i < page->storyCount; i++) {
        Story& s = page->stories[i];
        if (!live(s)) continue;
        int32_t n = 0;
        Galley** inside = findGalleysByBBox(page->galleyInfo, &s.box, &n);
        if (!inside) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        for (int32_t k = 0; k < n; k++) {
            Galley* g = inside[k];
            int32_t linkToImage = 0;
            // The capacity test sits before the costlier look-ups; once the list is full, further
            // galleys are skipped without an error.
            if (!schemeFindNode(scheme, g->item.entity) || s.extraCount >= KVN_STORY_EXTRAS)
                continue;
            kvnEntityGetLinkToImage(runway, g->item.entity, &linkToImage);
            // Galleys the story already reaches through its headlines, byline, break-outs or
            // chains are skipped, so they are not listed a second time as extras.
            if (linkToImage != 0 || storyHasGalley(&s, g)) continue;
            // A galley inside several story boxes is met once for each of them, and this test lets
            // only the smallest one list it.
            if (smallestStoryHolding(page, g) == &s) s.extras[s.extraCount++] = g;
        }
        free(inside);
    }
    return 0;
}

int storiesAddPictures(KVNPage* page) {
    if (!page || !page->stories || page->storyCount == 0) return 0;
    for (DItem* p = page->pictures; p; p = p->next) {
        const double pictureArea = area(p->box);
        // An empty box is skipped because the share below divides by this area.
        if (pictureArea == 0) continue;
        Story* best = nullptr;
        double bestArea = 0;
        for (int32_t i = 0; i < page->storyCount; i++) {
            Story* s = &page->stories[i];
            DPRect common;
            if (!live(*s) || !rectIntersect(&common, &p->box, &s->box)) continue;
            // The largest common area wins, and on a tie the earlier story keeps the picture.
            if (area(common) > bestArea) {
                best = s;
                bestArea = area(common);
            }
        }
        // More than half of the picture must lie in the box: 12000 of 20000 square points is 60
        // percent and passes, 10000 is exactly 50 and does not.
        if (!best || !(100 / pictureArea * bestArea > 50)) continue;
        // When the best story is full the picture is dropped here, not offered to the next best.
        if (best->pictureCount >= KVN_STORY_PICTURES) continue;
        // The list is not searched for the picture first, so this function must run only once on
        // the same stories or pictures are listed twice.
        best->pictures[best->pictureCount++] = p;
        // The box grows at once, so later pictures are measured against the larger box and the
        // order of page->pictures can change the outcome.
        rectUnionRaw(&best->box, &best->box, &p->box);
    }
    return 0;
}

int storiesFindBylines(KVNPage* page) {
    if (!page || !page->stories) return 0;
    const int32_t byline = kvnRunwayFindEntity(page->doc->runway, "Byline");
    for (int32_t i = 0; i < page->storyCount; i++) {
        Story& s = page->stories[i];
        // A story that already got its byline from storiesAttachBylines is left alone, so that
        // step has to come first.
        if (!live(s) || s.byline) continue;
        for (int32_t k = 0; k < s.galleyCount; k++) {
            Galley* g = s.galleys[k];
            int32_t n = 0;
            // The split needs at least one paragraph left over. A galley of two paragraphs that
            // would both go to the byline stays whole.
            if (!bylineFront(page->doc, g, &n) || n >= g->paraCount) continue;
            Galley* front = nullptr;
            Galley* rest = nullptr;
            if (galleySplitFront(g, n, &front, &rest) != 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            front->item.entity = byline;
            s.byline = front;
        }
    }
    return 0;
}

int storiesHouseStrayPictures(KVNPage* page) {
    if (!page || !page->stories || page->storyCount == 0) return 0;
    for (DItem* p = page->pictures; p; p = p->next) {
        Galley* caption = firstCaption(p);
        if (!caption || isAdGraphic(p)) continue;
        // Pictures already listed, or touching a live story's box, are not strays. Running after
        // storiesAddPictures leaves only the unplaced ones for this search.
        if (pictureInAnyStory(p) || overlapsAnyStory(page, &p->box)) continue;
        DPPoint centre;
        rectCentre(&centre, &p->box);
        Story* best = nullptr;
        float bound = kFar;
        for (int32_t i = 0; i < page->storyCount; i++) {
            Story& s = page->stories[i];
            if (!live(s)) continue;
            StoryItemSearch search{p->box, nullptr, kFar};
            storyForEachItem(&s, storyItemDistance, &search);
            // The nearest item decides for its story. At exactly 108 the picture is still
            // accepted, beyond that the story is out.
            if (!search.best || !(search.bestDistance <= kHouseDistance)) continue;
            DPPoint itemCentre;
            rectCentre(&itemCentre, &search.best->item.box);
            int columnRule = 0;
            // A rule drawn between the centres of the picture and the nearest item counts as a
            // border, so the story is refused however close it is.
            if (pageRuleSeparatesX(page, &centre, &itemCentre, &columnRule) ||
                pageRuleSeparatesY(page, &centre, &itemCentre))
                continue;
            // The first headline stands for the story's zone. A story without headlines is not
            // held to this test.
            if (s.headlineCount > 0 && s.headlines[0]->item.zone != caption->item.zone) continue;
            if (search.bestDistance < bound) {
                best = &s;
                bound = search.bestDistance;
            }
        }
        // Unlike storiesAddPictures, this leaves the story box as it is, so a housed picture does
        // not draw other pictures in. It is found again through the picture list, not the box.
        if (best && best->pictureCount < KVN_STORY_PICTURES)
            best->pictures[best->pictureCount++] = p;
    }
    return 0;
}

int pageCheckAnalysisConfidence(KVNPage* page) {
    if (!page || !page->doc) return 0;
    KVNDoc* doc = page->doc;
    const int32_t limit = kvnRunwayGetLimit(doc->runway, KVN_LIMIT_MIN_ANAL_ACCURACY);
    double storyWords = 0, strayWords = 0;
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; info && i < info->chainHeadCount; i++) {
        Galley* h = asGalley(info->chainHeads[i]);
        if (!h) continue;
        const int32_t words = galleyCountWords(h);
        bool held = false;
        for (int32_t k = 0; !held && page->stories && k < page->storyCount; k++)
            held = storyHasGalley(&page->stories[k], h);
        if (held)
            storyWords += words;
        else if (strayGalley(page, h, words))
            strayWords += words;
    }
    double pictures = 0, strayPictures = 0;
    for (DItem* p = page->pictures; p; p = p->next) {
        // Pictures without a caption galley count on neither side, matching the ones
        // storiesHouseStrayPictures leaves alone.
        if (!firstCaption(p) || isAdGraphic(p)) continue;
        pictures++;
        if (!pictureInAnyStory(p) && !overlapsAnyStory(page, &p->box)) strayPictures++;
    }
    // Each stray picture costs an equal share: 1 stray of 4 gives 75. A page without counted
    // pictures scores 100.
    const double pictureScore = pictures > 0 ? 100 - strayPictures * (100 / pictures) : 100;
    // Stray words are weighed against story words, not against the total: 400 in stories and 100
    // stray give 75. The clamp is needed because more stray than story words would go below 0.
    // Without story words the score is 100.
    const double textScore =
        storyWords >= 1 ? std::clamp(100 - (100 / storyWords) * strayWords, 0.0, 100.0) : 100;
    // The weaker score decides, so good text cannot make up for badly placed pictures.
    const double confidence = std::min(pictureScore, textScore);
    // Reaching the limit exactly passes. The document's analysisConfidence is written only on
    // failure, cut to a whole number: 74.9 is stored as 74.
    if (double(limit) > confidence) {
        doc->analysisConfidence = int32_t(confidence);
        return KVN_FAIL(KVN_ERR_POOR_ACCURACY, "Low analysis confidence: %.2f", confidence);
    }
    return 0;
}
