// Stories of a page: headlines and the galleys that belong to them.
#include "runway2/analysis/kvnstory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnclassify.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnstorybits.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// Headline candidates a body galley holds at most.
constexpr int32_t kMaxCandidates = 9;

// Null stands for a missing galley, one without paragraphs or an empty first slot, so the flag and
// size helpers below need only one test.
const Line* firstLine(const Galley* g) { return g && g->paraCount > 0 ? g->paras[0] : nullptr; }

uint32_t firstLineFlags(const Galley* g) {
    const Line* l = firstLine(g);
    return l ? l->flags : 0;
}

// Follows chainNext to the end of the chain. The step limit makes the walk end even on links that
// form a ring, where it returns whichever galley it had reached.
Galley* chainLast(Galley* g) {
    const int32_t limit = galleyWalkLimit(g);
    for (int32_t steps = 0; g && g->chainNext && steps < limit; steps++) g = g->chainNext;
    return g;
}

Galley* chainFirst(Galley* g) {
    const int32_t limit = galleyWalkLimit(g);
    for (int32_t steps = 0; g && g->chainPrev && steps < limit; steps++) g = g->chainPrev;
    return g;
}

// Looks at no more than KVN_GALLEY_HEADLINES entries, whatever headlineCount says, so a count
// beyond the array is not followed.
bool listsHeadline(const Galley* g, const Galley* h) {
    for (int32_t i = 0; i < g->headlineCount && i < KVN_GALLEY_HEADLINES; i++)
        if (g->headlines[i] == h) return true;
    return false;
}

// 1 when the galley is in the caption list of some picture of its page.
bool captionOfPagePicture(Galley* g) {
    for (DItem* p = g->item.page->pictures; p; p = p->next)
        if (pictureFindCaption(p, g)) return true;
    return false;
}

// Whether the galley may head the body galley Q (everything but the size
// walk).
bool headlineCandidate(const Runway* runway, Galley* c, Galley* q) {
    // Both galleys must lie in the same zone; a galley never heads itself.
    if (c == q || c->item.zone != q->item.zone) return false;
    const DPRect& cb = c->item.box;
    const DPRect& qb = q->item.box;
    // Vertical positions grow upwards: C must start strictly higher than Q and overlap it across.
    // Touching edges are not enough: C from 100 to 200 over Q from 200 to 300 fails, since 200 >
    // 200 is false.
    if (!(cb.top > qb.top) || !(qb.right > cb.left && cb.right > qb.left)) return false;
    const Line* first = firstLine(c);
    if (!first || (first->flags & (KVN_LINE_ABSORBED | KVN_LINE_CAPTION))) return false;
    if (kvnEntityLinksToImage(runway, c->item.entity) || galleyHasBylineEntity(c)) return false;
    // The score starts at 0 because the picture caption test further down reads it again, whatever
    // galleyCaptionScore returned.
    float score = 0;
    if (galleyCaptionScore(c, &score) && score > 5) return false;
    // A galley that should chain with Q is running text that continues into it, not its headline;
    // a rule between the two also parts them.
    if (galleysSeparatedByRule(c, q) || galleysShouldChain(c, q)) return false;
    // A caption of a picture on the page can still be a headline when its score is low for its
    // font class. With inverse 0.3 the bound is 3: a score of 2.5 passes, 3 is refused. An inverse
    // of 0 skips the test.
    if (captionOfPagePicture(c)) {
        float inverse = 0, cls = 0;
        galleyFontClass(c, &inverse, &cls);
        if (inverse != 0 && !(score < 10 * inverse)) return false;
    }
    return true;
}

// Whether Q is a body galley that looks for headlines; i its array index.
bool bodyCandidate(const Runway* runway, const GalleyInfo* info, int32_t i, Galley* q) {
    // Being a body galley is required first; the caption tests then rule galleys out, and one of
    // the three conditions after them has to let the galley in.
    if (!galleyIsBody(q)) return false;
    float score = 0;
    if (galleyCaptionScore(q, &score) &&
        (kvnEntityLinksToImage(runway, q->item.entity) || score > 5))
        return false;
    if (firstLineFlags(q) & KVN_LINE_CAPTION) return false;
    // 25 words in the whole chain are enough. A shorter text needs a body entity that was set by
    // its font, or a next galley in the array that it runs on into.
    if (galleyChainCountWords(q) > 24) return true;
    if (q->item.entityByFont && kvnEntityIsBody(runway, q->item.entity)) return true;
    Galley* after = i + 1 < info->count ? asGalley(info->galleys[i + 1]) : nullptr;
    return after && galleysShouldChain(q, after);
}

// Works in two steps: it gathers the candidates nearest above Q, then accepts them one after
// another until one does not fit. The accepted run becomes Q's headline list, and the first line
// of each headline gets the headline flag.
void findHeadlinesOf(KVNPage* page, Galley* q) {
    KVNDoc* doc = page->doc;
    const Runway* runway = doc->runway;
    const GalleyInfo* info = page->galleyInfo;
    Galley* held[kMaxCandidates];
    int32_t count = 0;
    const float qTop = q->item.box.top;
    for (int32_t j = 0; j < info->count; j++) {
        Galley* c = asGalley(info->galleys[j]);
        if (!c || !headlineCandidate(runway, c, q)) continue;
        if (count < kMaxCandidates) {
            held[count++] = c;
            continue;
        }
        // Full: the newcomer replaces the one farthest above Q when nearer.
        int32_t far = 0;
        // Distance is the candidate's bottom less Q's top. With nine held and the farthest at 300,
        // a newcomer at 120 takes its place; one at exactly 300 is turned away, as the comparison
        // is strict.
        for (int32_t k = 1; k < count; k++)
            if (held[k]->item.box.bottom - qTop > held[far]->item.box.bottom - qTop) far = k;
        if (c->item.box.bottom - qTop < held[far]->item.box.bottom - qTop) held[far] = c;
    }
    // The list is emptied before the early return, so a galley without candidates does not keep
    // headlines from an earlier run. An index of -1 means no headline.
    q->headlineCount = 0;
    q->headlineIndex = -1;
    if (count == 0) return;
    std::stable_sort(held, held + count, [](Galley* a, Galley* b) {
        return compareGalleysByFirstLineLower(&a, &b) < 0;
    });
    float sq = 0;
    galleyGetBaseFontSize(q, &sq);
    // A headline should be at least 5 percent larger than the body: for 10 point text the bound is
    // 10.5, so a line of 10.2 counts as smaller.
    const float t = 1.05f * sq;
    const int32_t maxWords = kvnRunwayGetLimit(runway, KVN_LIMIT_MAX_WORDS_IN_HEADING);
    const float qLeft = q->item.box.left;
    Galley* accepted[kMaxCandidates];
    int32_t k = 0;
    // Holds the size of the headline accepted last. It starts at 0, so the first candidate is
    // measured against the body bound alone.
    float p = 0;
    for (int32_t n = 0; n < count; n++) {
        Galley* h = held[n];
        float s = 0;
        const char* name = galleyGetBaseFontSize(h, &s);
        const bool flush = std::fabs(h->item.box.left - qLeft) < 0.0005f;
        const bool short2 = galleyCountLines(h) <= 2;
        // Sizes may not fall from one accepted headline to the next. After one of 14, a candidate
        // of 12 is smaller even above 10 point text.
        const bool smaller = s < p || s < t;
        // A galley in a heading font, or already known as a headline, may stand at any left edge
        // while it is large enough. If it is smaller, it must share Q's left edge and have at most
        // two lines.
        if (fontStatsGetClass(doc, name, s) > 0 || galleyIsHeadline(h)) {
            if (smaller && !(flush && short2)) break;
        } else {
            // Without a heading font the left edge has to match Q's in every case, and a smaller
            // size is accepted only for one or two lines. Each break ends the whole walk, so
            // nothing beyond the first misfit is considered.
            if (!flush) break;
            if (smaller && !short2) break;
        }
        // A line flagged as heading with more words than the limit is refused, unless its font
        // gave it an entity whose name contains "head"; that match is case-sensitive.
        if ((firstLineFlags(h) & KVN_LINE_HEADING) && galleyCountWords(h) > maxWords) {
            const char* entity = kvnEntityGetName(runway, h->item.entity);
            if (!(h->item.entityByFont && entity && strstr(entity, "head"))) break;
        }
        accepted[k++] = h;
        p = s;
    }
    for (int32_t n = 0; n < k; n++) {
        // The list is stored in reverse order of acceptance: accepted A, B, C become C, B, A.
        // headlineIndex then points at the last entry, A, and galleyAbsorbViaHeadlines counts it
        // down from there.
        Galley* h = accepted[k - 1 - n];
        q->headlines[n] = h;
        if (Line* first = h->paras[0]) first->flags |= KVN_LINE_HEADLINE;
    }
    q->headlineCount = k;
    q->headlineIndex = k - 1;
}

// Clears the head array's entry of the galley, if any.
void clearHeadEntry(GalleyInfo* info, const Galley* g) {
    // The entry is set to null and the array is not closed up, because callers are looping over it
    // by index at the time. Loops over the heads therefore have to skip null entries.
    for (int32_t i = 0; i < info->chainHeadCount; i++)
        if (info->chainHeads[i] == &g->item) info->chainHeads[i] = nullptr;
}

// Weighted length divided by character count: 280 over 20 characters gives 14. A galley without a
// first line, or with an empty one, gives 0 and so sorts last by size.
float averageCharSize(const Galley* g) {
    const Line* l = firstLine(g);
    return l && l->length > 0 ? l->weightedLength / float(l->length) : 0;
}

void unionInto(DPRect* box, bool* started, const Galley* g) {
    if (!g) return;
    // The first galley's box is copied, not united with the zeroed start value, which would pull
    // the origin into the result.
    if (!*started) {
        *box = g->item.box;
        *started = true;
    } else {
        rectUnionRaw(box, box, &g->item.box);
    }
}

// Empties a story that kept no headline: its galleys lose their headlines
// and fall apart, free for the orphan pass.
void discardStory(Story* s) {
    for (int32_t i = 0; i < s->galleyCount; i++) {
        Galley* g = s->galleys[i];
        if (!g) continue;
        g->headlineCount = 0;
        g->headlineIndex = -1;
        if (g->chainPrev) {
            // Both ends of the link go: a galley pointing on to one that no
            // longer points back would break every later chain walk.
            if (g->chainPrev->chainNext == g) g->chainPrev->chainNext = nullptr;
            g->chainPrev = nullptr;
        }
    }
    // The slot stays in the page's array with all its counts at 0, so storyCount and pointers to
    // other stories remain valid. The galleys must be released before this, since it wipes the
    // list, and the flag set after it.
    memset(s, 0, sizeof *s);
    s->discarded = 1;
}

bool storyListsHeadline(const Story& s, const Galley* h) {
    for (int32_t i = 0; i < s.headlineCount; i++)
        if (s.headlines[i] == h) return true;
    return false;
}

// Sorts a headline set by galley index and drops duplicates; the count.
int32_t sortUnique(Galley** set, int32_t n) {
    // std::unique removes only neighbouring duplicates, so the sort has to come first. Galleys
    // with indices 7, 2, 7 become 2, 7 and the count is 2.
    qsort(set, size_t(n), sizeof(Galley*), compareGalleysByIndex);
    return int32_t(std::unique(set, set + n) - set);
}

// Links orphan body chains behind the galley they continue.
void attachOrphans(KVNPage* page) {
    GalleyInfo* info = page->galleyInfo;
    const float body = page->doc->defaultSizeStat;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* a = asGalley(info->galleys[i]);
        // An orphan has no headline and nothing before it in its chain; galleys further down a
        // chain move along with their head.
        if (!a || a->headlineCount > 0 || a->chainPrev) continue;
        float size = 0;
        galleyChainBaseFont(a, &size);
        // The size may differ from the page's default by up to 3 either way: with a default of 10,
        // sizes from 7 to 13 pass.
        if (!(std::fabs(size - body) <= 3)) continue;
        for (int32_t j = 0; j < info->count; j++) {
            Galley* b = asGalley(info->galleys[j]);
            // Only the last galley of a chain can take a successor, so an existing link is never
            // overwritten.
            if (!b || b == a || b->chainNext) continue;
            int code = 0;
            if (!galleysCanChain(b, a, &code)) continue;
            b->chainNext = a;
            a->chainPrev = b;
            // The link is made first and then tested, because the cycle check walks the real
            // links. If the chain runs back into itself, both ends are undone together.
            if (galleyChainHasCycle(a)) {
                b->chainNext = nullptr;
                a->chainPrev = nullptr;
            }
            break;
        }
    }
}

}  // namespace

// Swapping the arguments reverses the order of compareGalleysByFirstLineY, ties included.
int compareGalleysByFirstLineLower(const void* a, const void* b) {
    return compareGalleysByFirstLineY(b, a);
}

int compareGalleysByLeft(const void* pa, const void* pb) {
    const float a = (*static_cast<Galley* const*>(pa))->item.box.left;
    const float b = (*static_cast<Galley* const*>(pb))->item.box.left;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Puts the larger average character size of the first line first.
int compareHeadlinesBySize(const void* pa, const void* pb) {
    const float a = averageCharSize(*static_cast<Galley* const*>(pa));
    const float b = averageCharSize(*static_cast<Galley* const*>(pb));
    return a > b ? -1 : a < b ? 1 : 0;
}

int compareGalleysByIndex(const void* pa, const void* pb) {
    const int32_t a = (*static_cast<Galley* const*>(pa))->index;
    const int32_t b = (*static_cast<Galley* const*>(pb))->index;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Stories without galleys, such as discarded ones, go last. Within a column the higher story comes
// first, otherwise the one further left. The first story in this order keeps a headline that
// several share.
int compareStoriesByFirstGalley(const void* pa, const void* pb) {
    const Story* sa = *static_cast<Story* const*>(pa);
    const Story* sb = *static_cast<Story* const*>(pb);
    const Galley* a = sa->galleyCount > 0 ? sa->galleys[0] : nullptr;
    const Galley* b = sb->galleyCount > 0 ? sb->galleys[0] : nullptr;
    if (!a || !b) return a ? -1 : b ? 1 : 0;
    if (galleysShareColumn(a, b)) {
        const float ta = a->item.box.top, tb = b->item.box.top;
        return ta > tb ? -1 : ta < tb ? 1 : 0;
    }
    const float la = a->item.box.left, lb = b->item.box.left;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// Each body galley is treated by itself, so one headline may end up in the lists of several
// galleys. Chaining the galleys that share it, and later storiesResolveSharedHeadlines, settle
// that.
int storiesFindHeadlines(KVNPage* page) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return 0;
    const Runway* runway = page->doc->runway;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* q = asGalley(info->galleys[i]);
        if (q && bodyCandidate(runway, info, i, q)) findHeadlinesOf(page, q);
    }
    return 0;
}

// Takes the galley's headlines from the last entry back to the first. For each one it collects the
// chain heads that list it, orders them from left to right and links them into one chain as far as
// neighbours fit together. Chain links, head entries and headlineIndex of other galleys change on
// the way.
int galleyAbsorbViaHeadlines(Galley* galley) {
    if (!galley) return 0;
    GalleyInfo* info = galley->item.page->galleyInfo;
    for (int32_t e = std::min(galley->headlineCount, int32_t(KVN_GALLEY_HEADLINES)) - 1; e >= 0;
         e--) {
        Galley* h = galley->headlines[e];
        // Here the written mark means the headline has been dealt with. Every head that lists it
        // comes by, but only the first does the work.
        if (!h || h->item.written) continue;
        std::vector<Galley*> heads;
        for (int32_t i = 0; i < info->chainHeadCount && heads.size() < KVN_STORY_SHARED_HEADS;
             i++) {
            Galley* g = asGalley(info->chainHeads[i]);
            if (g && listsHeadline(g, h)) heads.push_back(g);
        }
        std::stable_sort(heads.begin(), heads.end(),
                         [](Galley* a, Galley* b) { return compareGalleysByLeft(&a, &b) < 0; });
        size_t start = 0;
        for (size_t i = 0; i < heads.size(); i++) {
            // Text with a drop cap is taken as the beginning, so heads to the left of it stay out
            // of the chain. Without a drop cap the leftmost head begins.
            if (firstLineFlags(heads[i]) & KVN_LINE_DROP_CAP) {
                start = i;
                break;
            }
        }
        if (heads.size() - start >= 2) {
            // New links go on the end of the chain, since the start head may already have
            // successors that must not be cut off.
            Galley* f = chainLast(heads[start]);
            for (size_t i = start + 1; i < heads.size(); i++) {
                Galley* n = heads[i];
                // The first neighbour that does not fit stops the linking; heads further right are
                // not tried.
                if (!galleysShouldChain(f, n)) break;
                // A head that has meanwhile gained a predecessor is followed back to the front of
                // its chain, so the whole chain is appended, and the fit is tested again for that
                // front galley.
                if (n->chainPrev) {
                    n = chainFirst(n);
                    if (!galleysShouldChain(f, n)) break;
                }
                // A chain already holding the start head would close a loop.
                if (galleyChainHolds(n, heads[start])) break;
                f->chainNext = n;
                n->chainPrev = f;
                // The appended galley is no longer the start of a chain, so it must leave the head
                // array or it would be handled as a second text.
                clearHeadEntry(info, n);
                f = chainLast(n);
            }
        }
        if (!heads.empty()) {
            const int32_t limit = galleyWalkLimit(heads[start]);
            int32_t steps = 0;
            for (Galley* x = heads[start]; x && steps < limit; x = x->chainNext, steps++) {
                for (int32_t p = 0; p < x->headlineCount && p < KVN_GALLEY_HEADLINES; p++) {
                    if (x->headlines[p] != h) continue;
                    // Moves the index in front of the headline just handled. With two headlines
                    // and index 1, handling entry 1 gives 0, and handling entry 0 then gives -1.
                    if (p == 0 ? x->headlineIndex == 0 : x->headlineIndex <= p)
                        x->headlineIndex = p - 1;
                    break;
                }
            }
        }
        h->item.written = 1;
    }
    return 0;
}

namespace {
// `gone` replaced by `kept` in a list, dropped where `kept` is already
// listed; the new length.
int32_t replaceGalley(Galley** list, int32_t count, const Galley* gone, Galley* kept) {
    // Checked before the loop changes the list, so the result never names the kept galley twice.
    // With G gone and K kept, A, G, K becomes A, K, while A, G also becomes A, K.
    const bool listed = std::find(list, list + count, kept) != list + count;
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++) {
        if (list[i] == gone) {
            if (listed) continue;
            list[i] = kept;
        }
        list[n++] = list[i];
    }
    return n;
}
}  // namespace

// For use when one galley has been merged into another: every headline list and story that names
// the lost one is redirected to the kept one. A null argument makes it do nothing.
void storiesForgetGalley(KVNPage* page, const Galley* gone, Galley* kept) {
    if (!page || !gone || !kept) return;
    if (GalleyInfo* info = page->galleyInfo)
        for (int32_t k = 0; k < info->count; k++) {
            Galley* g = asGalley(info->galleys[k]);
            if (!g || g == gone) continue;
            g->headlineCount = replaceGalley(g->headlines, g->headlineCount, gone, kept);
            // Dropping an entry can leave the index past the end; it is pulled back to the last
            // entry, or to -1 for an empty list.
            if (g->headlineIndex >= g->headlineCount) g->headlineIndex = g->headlineCount - 1;
        }
    for (int32_t i = 0; page->stories && i < page->storyCount; i++) {
        Story* s = &page->stories[i];
        bool named = s->byline == gone;
        if (s->byline == gone) s->byline = kept;
        auto fix = [&](Galley** list, int32_t* count) {
            const int32_t n = replaceGalley(list, *count, gone, kept);
            // The story is affected if an entry was dropped or the kept galley is now in the list.
            // Results add up over the byline and the four lists, so the box grows once at the end.
            named = named || n != *count || std::find(list, list + n, kept) != list + n;
            *count = n;
        };
        fix(s->headlines, &s->headlineCount);
        fix(s->breakOuts, &s->breakOutCount);
        fix(s->galleys, &s->galleyCount);
        fix(s->extras, &s->extraCount);
        // The kept galley now covers both; the box grows to it and keeps
        // the pictures it holds.
        if (named) rectUnionRaw(&s->box, &s->box, &kept->item.box);
    }
}

// Unites the boxes of headlines, byline, listed galleys and break-outs. Pictures and extras are
// not counted, and a story with none of the four gets a zero box.
void storyComputeBox(Story* story) {
    if (!story) return;
    DPRect box{};
    bool started = false;
    if (story->headlineCount > 0) unionInto(&box, &started, story->headlines[0]);
    unionInto(&box, &started, story->byline);
    for (int32_t i = 1; i < story->headlineCount; i++)
        unionInto(&box, &started, story->headlines[i]);
    for (int32_t i = 0; i < story->galleyCount; i++) unionInto(&box, &started, story->galleys[i]);
    for (int32_t i = 0; i < story->breakOutCount; i++)
        unionInto(&box, &started, story->breakOuts[i]);
    story->box = box;
}

// Leaves each headline in one story only. After every change the scan starts over, because lists
// have shrunk and stories may have been emptied. It ends because each round takes at least one
// entry out of a list.
void storiesResolveSharedHeadlines(KVNPage* page) {
    if (!page || !page->stories) return;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int32_t si = 0; si < page->storyCount && !changed; si++) {
            for (int32_t hi = 0; hi < page->stories[si].headlineCount && !changed; hi++) {
                Galley* h = page->stories[si].headlines[hi];
                std::vector<Story*> holders;
                for (int32_t k = 0; k < page->storyCount; k++)
                    if (storyListsHeadline(page->stories[k], h))
                        holders.push_back(&page->stories[k]);
                if (holders.size() < 2) continue;
                std::stable_sort(holders.begin(), holders.end(), [](Story* a, Story* b) {
                    return compareStoriesByFirstGalley(&a, &b) < 0;
                });
                // Holder 0 comes first in reading order and keeps the headline; the others lose
                // it.
                for (size_t k = 1; k < holders.size(); k++) {
                    Story* s = holders[k];
                    Galley** end = std::remove(s->headlines, s->headlines + s->headlineCount, h);
                    s->headlineCount = int32_t(end - s->headlines);
                    // A story that loses its last headline is emptied. Its galleys are unlinked,
                    // so attachOrphans can place them behind another text.
                    if (s->headlineCount == 0) {
                        discardStory(s);
                        continue;
                    }
                    std::stable_sort(
                        s->headlines, s->headlines + s->headlineCount,
                        [](Galley* a, Galley* b) { return compareHeadlinesBySize(&a, &b) < 0; });
                    // The box is worked out afresh, since it may have covered the headline just
                    // removed.
                    storyComputeBox(s);
                }
                changed = true;
            }
        }
    }
}

// Builds the stories in a fixed order: chain the texts that share headlines, find the chain heads,
// make one story per head with headlines, then settle shared headlines, orphans and bylines.
// Returns 0 or an error code; a page without galley info is no error.
int pageBuildStories(KVNPage* page) {
    GalleyInfo* info = page ? page->galleyInfo : nullptr;
    if (!info) return 0;
    if (!page->stories) {
        page->stories = static_cast<Story*>(calloc(KVN_PAGE_MAX_STORIES, sizeof(Story)));
        if (!page->stories) return KVN_FAIL(KVN_ERR_NO_MEMORY, "pageBuildStories");
    }
    // Stories of an earlier build would name galleys twice.
    pageClearStories(page);
    // Must follow pageClearStories, which resets this flag.
    page->hasStories = 1;
    galleysClearDone(page);
    for (int32_t i = 0; i < info->chainHeadCount; i++) {
        Galley* g = asGalley(info->chainHeads[i]);
        // This can null later entries of the array being looped over, which asGalley and the null
        // test then pass by.
        if (g && g->headlineCount > 0) galleyAbsorbViaHeadlines(g);
    }
    // Comes after the absorb loop, which has changed links and head entries; the stories below are
    // built from the resulting heads.
    if (int rc = identifyGalleyChains(page)) return rc;
    for (int32_t i = 0; i < info->chainHeadCount; i++) {
        Galley* p = asGalley(info->chainHeads[i]);
        if (!p) continue;
        Galley* set[KVN_STORY_HEADLINES];
        int32_t n = 0;
        for (int32_t k = 0; k < p->headlineCount && k < KVN_GALLEY_HEADLINES - 1; k++)
            if (p->headlines[k]) set[n++] = p->headlines[k];
        const int32_t limit = galleyWalkLimit(p);
        int32_t steps = 0;
        for (Galley* s = p->chainNext; s && steps < limit; s = s->chainNext, steps++) {
            // Headlines of later galleys count only where the chain moves to another column. One
            // standing in the middle of a column does not join the set.
            if (galleysShareColumn(s->chainPrev, s)) continue;
            for (int32_t k = 0; k < s->headlineCount && k < KVN_GALLEY_HEADLINES; k++) {
                Galley* h = s->headlines[k];
                // The n <= 8 test lets this loop fill the set to nine entries at most, and a
                // headline already present is not added again.
                if (h && n <= 8 && std::find(set, set + n, h) == set + n) set[n++] = h;
            }
        }
        n = sortUnique(set, n);
        // The head's list is the story's set, so its count and its entries
        // agree for every later reader.
        std::copy(set, set + n, p->headlines);
        p->headlineCount = n;
        p->headlineIndex = std::min(p->headlineIndex, n - 1);
        // The head's own list has been tidied by now even if no story follows, either for lack of
        // headlines or because the page has its full number of stories.
        if (n == 0 || page->storyCount >= KVN_PAGE_STORIES_MADE) continue;
        Story* story = &page->stories[page->storyCount++];
        memset(story, 0, sizeof *story);
        std::copy(set, set + n, story->headlines);
        story->headlineCount = n;
        steps = 0;
        // Galleys beyond KVN_STORY_GALLEYS are not listed and do not count towards the box, but
        // storyForEachItem still reaches them through chainNext.
        for (Galley* g = p; g && steps < limit && story->galleyCount < KVN_STORY_GALLEYS;
             g = g->chainNext, steps++)
            story->galleys[story->galleyCount++] = g;
        storyComputeBox(story);
    }
    storiesResolveSharedHeadlines(page);
    // Runs after the shared headlines are settled, since that frees galleys. Orphans linked here
    // are not added to a story's list or box; they belong to it only through the chain.
    attachOrphans(page);
    return storiesAttachBylines(page);
}

void pageClearStories(KVNPage* page) {
    if (!page) return;
    // Clears the full array, not just storyCount entries, so slots taken later start out empty.
    // The memory itself is kept for the next build.
    if (page->stories) memset(page->stories, 0, sizeof(Story) * KVN_PAGE_MAX_STORIES);
    page->storyCount = 0;
    page->currentStory = -1;
    page->hasStories = 0;
}

// Only the first galley of a story matches, so one with a predecessor is turned away at once. A
// hit also makes the story the page's current one; a miss leaves both *story and currentStory as
// they were.
int pageFindStoryByHead(Galley* galley, Story** story) {
    if (!galley || galley->chainPrev) return 0;
    KVNPage* page = galley->item.page;
    for (int32_t i = 0; page && page->stories && i < page->storyCount; i++) {
        Story* s = &page->stories[i];
        if (s->galleyCount > 0 && s->galleys[0] == galley) {
            if (story) *story = s;
            page->currentStory = i;
            return 1;
        }
    }
    return 0;
}

// Searches the headline lists only: a body galley gives 0 here, and galleyFindStory is the search
// that covers it. A hit sets currentStory.
int pageFindStoryOfGalley(Galley* galley, Story** story) {
    KVNPage* page = galley ? galley->item.page : nullptr;
    for (int32_t i = 0; page && page->stories && i < page->storyCount; i++) {
        Story* s = &page->stories[i];
        if (storyListsHeadline(*s, galley)) {
            if (story) *story = s;
            page->currentStory = i;
            return 1;
        }
    }
    return 0;
}

int pictureInAnyStory(DItem* picture) {
    KVNPage* page = picture ? picture->page : nullptr;
    for (int32_t i = 0; page && page->stories && i < page->storyCount; i++) {
        const Story& s = page->stories[i];
        if (std::find(s.pictures, s.pictures + s.pictureCount, picture) !=
            s.pictures + s.pictureCount)
            return 1;
    }
    return 0;
}

// Calls fn for headlines, break-outs, galleys and byline, in that order, and stops with 0 as soon
// as fn returns 0; otherwise the result is 1.
int storyForEachItem(Story* story, StoryItemFn fn, void* data) {
    if (!story || !fn) return 1;
    // Each listed galley is followed to the end of its chain, so fn can meet the same galley
    // several times. A story listing the chain A, B, C gives the calls A, B, C, B, C, C, and fn
    // has to cope with that.
    auto walk = [&](Galley* g) {
        const int32_t limit = galleyWalkLimit(g);
        int32_t steps = 0;
        for (; g && steps < limit; g = g->chainNext, steps++)
            if (fn(g, data) == 0) return false;
        return true;
    };
    for (int32_t i = 0; i < story->headlineCount; i++)
        if (!walk(story->headlines[i])) return 0;
    for (int32_t i = 0; i < story->breakOutCount; i++)
        if (!walk(story->breakOuts[i])) return 0;
    for (int32_t i = 0; i < story->galleyCount; i++)
        if (!walk(story->galleys[i])) return 0;
    if (!walk(story->byline)) return 0;
    return 1;
}

// The callback returns 0 on a match, so a walk that was cut short means the galley was found.
// Extras are not searched, and a null story holds nothing.
int storyHasGalley(Story* story, const Galley* galley) {
    if (!galley) return 0;
    const Galley* target = galley;
    return storyForEachItem(
               story, [](Galley* item, void* data) { return item == data ? 0 : 1; },
               const_cast<Galley*>(target)) == 0
               ? 1
               : 0;
}

// The first match in array order wins. Unlike the two searches above, it leaves currentStory
// alone.
Story* galleyFindStory(Galley* galley) {
    KVNPage* page = galley ? galley->item.page : nullptr;
    for (int32_t i = 0; page && page->stories && i < page->storyCount; i++)
        if (storyHasGalley(&page->stories[i], galley)) return &page->stories[i];
    return nullptr;
}

int storiesMarkHeadlines(KVNPage* page, int32_t entity) {
    if (!page || !page->stories) return 0;
    // Only headlines still marked as plain "Text" get the new entity; one that already has a more
    // specific entity keeps it.
    const int32_t text = kvnRunwayFindEntity(page->doc->runway, "Text");
    for (int32_t i = 0; i < page->storyCount; i++) {
        Story& s = page->stories[i];
        for (int32_t k = 0; k < s.headlineCount; k++)
            if (s.headlines[k] && s.headlines[k]->item.entity == text)
                s.headlines[k]->item.entity = entity;
    }
    return 0;
}
