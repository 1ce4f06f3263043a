// Zone output: a zone's display items gathered, put in reading order, the
// items lying between chained galleys moved between them, and each item
// written by its writer; stories through the "Story" pro forma.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <unordered_set>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// Points by which the tops of two items other than two galleys may differ
// and still count as one line of the page.
constexpr float kNearTolerance = 10;
// A galley's tolerance is its first paragraph's height over this.
constexpr float kHeightDivisor = 2.5f;
// Share of its area an item must have inside the gap between two chained
// galleys to be moved into it, in percent.
constexpr float kGapCoverPercent = 75;
// Tables nested in cells followed to find a table's first item.
constexpr int kTableNestLimit = 64;

const DItem* itemAt(const void* element) { return *static_cast<const DItem* const*>(element); }

// The box an item is ordered by: a picture's visible box, else its box.
const DPRect& sortBox(const DItem* item) {
    if (item->kind == KVN_DITEM_PICTURE) return reinterpret_cast<const PicItem*>(item)->visibleBox;
    return item->box;
}

// The first item of the first row's first cell that holds items, through
// nested tables; the item itself when it is no table or the table is empty.
const DItem* tableFirstItem(const DItem* item) {
    for (int depth = 0; item && item->kind == KVN_DITEM_TABLE && depth < kTableNestLimit; depth++) {
        const auto* table = reinterpret_cast<const TableItem*>(item);
        const DItem* first = nullptr;
        for (const TableRow* row = table->firstRow; row && !first; row = row->next)
            for (const TableCell* cell = row->firstCell; cell && !first; cell = cell->next)
                if (cell->itemCount > 0 && cell->items) first = cell->items[0];
        if (!first) return item;
        item = first;
    }
    return item;
}

int32_t columnOf(const DItem* item) {
    return item->kind == KVN_DITEM_GALLEY ? reinterpret_cast<const Galley*>(item)->column : 0;
}

// Height of a galley's first line, or of its first paragraph's line chain.
float firstParaHeight(const DItem* item, bool wholeParagraph) {
    const auto* g = reinterpret_cast<const Galley*>(item);
    Line* first = g->paraCount > 0 ? g->paras[0] : nullptr;
    if (!first) return 0;
    DPRect box;
    if (wholeParagraph)
        lineChainGetBox(&box, first);
    else
        quadBounds(&box, &first->quad);
    return box.top - box.bottom;
}

// Items on one line of the page: the left edge, then the higher top, then
// the higher bottom, then the kind decide, so the order is total.
int compareWithinLine(const DItem* a, const DItem* b) {
    const DPRect& ra = sortBox(a);
    const DPRect& rb = sortBox(b);
    if (ra.left != rb.left) return ra.left < rb.left ? -1 : 1;
    if (ra.top != rb.top) return ra.top > rb.top ? -1 : 1;
    if (ra.bottom != rb.bottom) return ra.bottom > rb.bottom ? -1 : 1;
    if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
    return 0;
}

// The reading-order comparison shared by the column and reading orders.
int compareByPlace(const DItem* a, const DItem* b, bool wholeParagraph) {
    const KVNDoc* doc = a->page ? a->page->doc : nullptr;
    const bool pictureA = a->kind == KVN_DITEM_PICTURE;
    const bool pictureB = b->kind == KVN_DITEM_PICTURE;
    // Two pictures fall through to their places: "first" both ways would
    // leave their order to the sort.
    if (doc && (doc->features & KVN_FEATURE_FULL_PAGE_RENDER) && pictureA != pictureB)
        return pictureA ? -1 : 1;
    const DPRect& ra = sortBox(a);
    const DPRect& rb = sortBox(b);
    const float middleA = (ra.top + ra.bottom) * 0.5f;
    const float middleB = (rb.top + rb.bottom) * 0.5f;
    const bool sideBySide = a->kind == b->kind && rb.top > middleA && middleA > rb.bottom &&
                            ra.top > middleB && middleB > ra.bottom;
    if (!sideBySide) {
        float tolerance = kNearTolerance;
        if (a->kind == KVN_DITEM_GALLEY && b->kind == KVN_DITEM_GALLEY)
            tolerance =
                std::min(firstParaHeight(a, wholeParagraph), firstParaHeight(b, wholeParagraph)) /
                kHeightDivisor;
        if (ra.top - rb.top > tolerance) return -1;
        if (rb.top - ra.top > tolerance) return 1;
    }
    return compareWithinLine(a, b);
}

// A strict order over items by their boxes and kinds alone, ties by
// address: the fixed starting order of the display-list sort.
int compareItemsCanonical(const void* pa, const void* pb) {
    const DItem* a = itemAt(pa);
    const DItem* b = itemAt(pb);
    const DPRect& ra = a->box;
    const DPRect& rb = b->box;
    if (ra.top != rb.top) return ra.top > rb.top ? -1 : 1;
    if (ra.left != rb.left) return ra.left < rb.left ? -1 : 1;
    if (ra.bottom != rb.bottom) return ra.bottom > rb.bottom ? -1 : 1;
    if (ra.right != rb.right) return ra.right < rb.right ? -1 : 1;
    if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
    return std::less<const DItem*>()(a, b) ? -1 : (a == b ? 0 : 1);
}

// Paint ordinal of the object an item stands for; -1 for none.
int32_t paintOrdinal(const DItem* item) {
    item = tableFirstItem(item);
    DPVisObj* obj = nullptr;
    if (item->kind == KVN_DITEM_GALLEY) {
        const auto* g = reinterpret_cast<const Galley*>(item);
        const Line* first = g->paraCount > 0 ? g->paras[0] : nullptr;
        if (first && first->wordCount > 0 && first->words[0]) obj = first->words[0]->textObject;
    } else if (item->kind == KVN_DITEM_PICTURE) {
        obj = kvnPicGetVisObj(reinterpret_cast<const PicItem*>(item));
    }
    return obj ? dpVisObjGetOrdinal(obj) : -1;
}

bool zoneTakes(KVNPage* page, const DItem* item, const PageZone* zone) {
    if (item->written) return false;
    const PageZone* own = pageFindZone(page, item->zone);
    if (!own || own->written) return false;
    return item->zone == zone->id || rectWithinX(&own->box, &zone->box);
}

// Clears the written marks of the listed items and of the galleys chained
// behind them (not of the items linked to them as list neighbours).
void clearWritten(DItem** items, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        items[i]->written = 0;
        Galley* g = asGalley(items[i]);
        const int32_t limit = galleyWalkLimit(g);
        for (int32_t steps = 0; g && steps < limit; g = g->chainNext, steps++) g->item.written = 0;
    }
}

bool pictureFromArea(const DItem* item) {
    return reinterpret_cast<const PicItem*>(item)->flags & KVN_PIC_RENDERED;
}

// The item of the rest of the list (after `from`, not a galley) most inside
// the gap: more than 75 percent of its area, the highest overlap, then the
// leftmost; -1 for none.
int32_t findItemInGap(DItem** items, int32_t count, int32_t from, const DPRect& gap) {
    int32_t best = -1;
    DPRect bestCommon{};
    for (int32_t j = from; j < count; j++) {
        const DItem* item = items[j];
        if (!item || item->kind == KVN_DITEM_GALLEY) continue;
        const DPRect& box = sortBox(item);
        if (!(rectCoveredPercent(&box, &gap) > kGapCoverPercent)) continue;
        DPRect common;
        rectIntersect(&common, &box, &gap);
        if (best < 0 || common.top > bestCommon.top ||
            (common.top == bestCommon.top && common.left < bestCommon.left)) {
            best = j;
            bestCommon = common;
        }
    }
    return best;
}

// The sorted list rebuilt so that pictures and tables lying in the gap
// between two chained galleys of the zone (one below the other on this
// page) come between them, each chain's galleys in chain order. Then every
// chain link of the zone's galleys that the new order does not follow is
// cut. A new array (caller frees) with its count, or null when it cannot be
// had.
DItem** orderBetweenGalleys(KVNPage* page, int32_t zone, DItem** items, int32_t count,
                            int32_t* outCount) {
    *outCount = 0;
    int64_t length = count;
    for (int32_t i = 0; i < count; i++) {
        Galley* g = asGalley(items[i]);
        if (!g || g->item.zone != zone) continue;
        const int32_t limit = galleyWalkLimit(g);
        int32_t steps = 0;
        for (Galley* x = g->chainNext; x && steps < limit; x = x->chainNext, steps++) length++;
    }
    auto* out =
        static_cast<DItem**>(kvnMalloc(sizeof(DItem*) * size_t(length), "sortBetweenGalleys"));
    if (!out) return nullptr;
    std::unordered_set<const DItem*> appended;
    int32_t n = 0;
    auto append = [&](DItem* item) {
        if (n < length && appended.insert(item).second) out[n++] = item;
    };
    for (int32_t i = 0; i < count; i++) {
        DItem* item = items[i];
        if (!item || appended.count(item)) continue;
        append(item);
        Galley* k = asGalley(item);
        if (!k || k->item.zone != zone) continue;
        const int32_t limit = galleyWalkLimit(k);
        for (int32_t steps = 0; k->chainNext && steps < limit; steps++) {
            Galley* next = k->chainNext;
            // A chain going on on another page stops here (that page's own
            // output writes its galleys) and its link is cut below like any
            // the order does not follow; a galley appended already brought
            // its chain along.
            if (next->item.page != page || appended.count(&next->item)) break;
            if (galleyRelation(k, next) == KVN_REL_BELOW) {
                const DPRect gap{
                    k->item.box.bottom, std::min(k->item.box.left, next->item.box.left),
                    next->item.box.top, std::max(k->item.box.right, next->item.box.right)};
                for (int32_t found; (found = findItemInGap(items, count, i + 1, gap)) >= 0;) {
                    append(items[found]);
                    items[found] = nullptr;
                }
            }
            append(&next->item);
            for (int32_t j = i + 1; j < count; j++)
                if (items[j] == &next->item) items[j] = nullptr;
            k = next;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        Galley* g = asGalley(out[i]);
        if (!g || g->item.zone != zone || !g->chainNext) continue;
        if (i + 1 < n && out[i + 1] == &g->chainNext->item) continue;
        g->chainNext->chainPrev = nullptr;
        g->chainNext = nullptr;
    }
    *outCount = n;
    return out;
}

// Writes one item of the zone's list; 0 or the writer's code.
int writeItem(KVNPage* page, int32_t zone, DItem* item, StyleObject* style) {
    if (item->zone != zone) return kvnPageOutputZone(page, item->zone, style, 0);
    // A story, a table or a chain before it may have taken the item.
    if (item->written) return 0;
    switch (item->kind) {
    case KVN_DITEM_GALLEY: {
        if (style->areasOnly) return 0;
        auto* g = reinterpret_cast<Galley*>(item);
        Story* story = nullptr;
        int rc = 0;
        if (pageFindStoryOfGalley(g, &story) || pageFindStoryByHead(g, &story))
            rc = pageOutputFragmentItems(page, style, story);
        else if (!(g->paraCount > 0 && g->paras[0] && (g->paras[0]->flags & KVN_LINE_ABSORBED)))
            rc = galleyOutput(style, g);
        item->written = 1;
        return rc;
    }
    case KVN_DITEM_TABLE: return tableOutput(reinterpret_cast<TableItem*>(item), style, 0);
    case KVN_DITEM_PICTURE:
        if (style->areasOnly && !pictureInAnyStory(item) && !pictureFromArea(item)) return 0;
        return dItemOutput(item, style, 0);
    case KVN_DITEM_NONE: return 0;
    default: return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Unknown display item");
    }
}

}  // namespace

int compareItemsReadingOrder(const void* a, const void* b) {
    return compareByPlace(itemAt(a), itemAt(b), false);
}

int compareItemsColumnOrder(const void* a, const void* b) {
    const DItem* x = tableFirstItem(itemAt(a));
    const DItem* y = tableFirstItem(itemAt(b));
    const int32_t cx = columnOf(x), cy = columnOf(y);
    if (cx > 0 && cy > 0 && cx != cy) return cx < cy ? -1 : 1;
    return compareByPlace(x, y, true);
}

int compareItemsTagged(const void* a, const void* b) {
    const int32_t oa = paintOrdinal(itemAt(a));
    const int32_t ob = paintOrdinal(itemAt(b));
    if (oa != ob) return oa < ob ? -1 : 1;
    return compareItemsReadingOrder(a, b);
}

int compareItemsByPosition(const void* a, const void* b) {
    const DPRect& ra = itemAt(a)->box;
    const DPRect& rb = itemAt(b)->box;
    if (ra.top != rb.top) return ra.top > rb.top ? -1 : 1;
    if (ra.bottom != rb.bottom) return ra.bottom > rb.bottom ? -1 : 1;
    return 0;
}

void pageSortDisplayList(KVNPage* page, DItem** items, int32_t count) {
    if (!page || !page->doc || !items || count < 2) return;
    const uint32_t features = page->doc->features;
    KVNSortCompare compare = compareItemsReadingOrder;
    if ((features & KVN_FEATURE_NO_SORTING) && !(features & KVN_FEATURE_XY_SORTING)) {
        dpPageNumberVisObjects(page->enginePage);
        compare = compareItemsTagged;
    } else if (page->columnState > 1) {
        compare = compareItemsColumnOrder;
    }
    // The reading comparisons use tolerances, so they are not transitive
    // (items staggered down a slope compare in a circle) and the sort's
    // result would depend on the order the items came in. Putting the items
    // in one fixed order first makes the result depend on the items alone.
    shell_sort(items, size_t(count), sizeof(DItem*), compareItemsCanonical);
    shell_sort(items, size_t(count), sizeof(DItem*), compare);
}

DItem** pageBuildDisplayList(KVNPage* page, const PageZone* zone, int32_t* count) {
    if (count) *count = 0;
    if (!page || !zone || !count) return nullptr;
    const GalleyInfo* info = page->galleyInfo;
    int64_t total = info ? info->count : 0;
    for (DItem* item = page->pictures; item; item = item->next) total++;
    for (DItem* item = page->tables; item; item = item->next) total++;
    if (total == 0) {
        kvnErrorClear();  // a page without items leaves no error behind
        return nullptr;
    }
    auto* items = static_cast<DItem**>(kvnMalloc(sizeof(DItem*) * size_t(total), "Display List"));
    if (!items) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Failed to allocate display list");
        return nullptr;
    }
    int32_t n = 0;
    for (int32_t i = 0; info && i < info->count; i++) {
        DItem* item = info->galleys[i];
        if (item && zoneTakes(page, item, zone)) items[n++] = item;
    }
    for (DItem* item = page->pictures; item && n < total; item = item->next)
        if (zoneTakes(page, item, zone)) items[n++] = item;
    for (DItem* item = page->tables; item && n < total; item = item->next)
        if (zoneTakes(page, item, zone)) items[n++] = item;
    if (n == 0) {
        free(items);
        kvnErrorClear();  // a zone with nothing left to write is no failure
        return nullptr;
    }
    *count = n;
    return items;
}

int kvnPageOutputZone(KVNPage* page, int32_t zoneId, StyleObject* style, float progressShare) {
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !doc->runway || !style) return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnPageOutputZone");
    PageZone* zone = pageFindZone(page, zoneId);
    if (!zone || zone->written) return 0;
    Runway* runway = doc->runway;
    int32_t count = 0;
    DItem** items = pageBuildDisplayList(page, zone, &count);
    KVN_ON_EXIT { free(items); };
    if (!items && kvnErrorCode()) return kvnErrorCode();
    clearWritten(items, count);
    kvnDocSetCurrentPage(doc, page->index);
    page->geometry.outputArea = zone->box;
    kvnRunwaySetStyle(runway, style);
    if (zoneId == 0) {
        if (int rc = docWritePageSection(doc, style, 1)) return rc;
        if (int rc = pageWriteLeftoverDest(page, style)) return rc;
    }
    if (count == 0) {
        page->geometry.outputArea = zone->box;
        return zoneId == 0 ? docWritePageSection(doc, style, 0) : 0;
    }
    zone->written = 1;
    pageSortDisplayList(page, items, count);
    if (!(doc->features & KVN_FEATURE_ARTICLE_SORTING)) {
        int32_t ordered = 0;
        DItem** between = orderBetweenGalleys(page, zoneId, items, count, &ordered);
        free(items);
        items = between;
        count = ordered;
        if (!between) {
            // Without the reordered list the zone's items stay unwritten;
            // the page is still closed.
            kvnErrorTolerate("a zone whose reading order cannot be had writes no items");
            page->geometry.outputArea = zone->box;
            return zoneId == 0 ? docWritePageSection(doc, style, 0) : 0;
        }
    }
    const float share = progressShare / float(count);
    for (int32_t i = 0; i < count; i++) {
        kvnProgressAdd(runway->progress, share);
        // Nested zones and item writers move the current page and box.
        kvnDocSetCurrentPage(doc, page->index);
        if (int rc = writeItem(page, zoneId, items[i], style)) return kvnErrorOr(rc);
    }
    kvnDocSetCurrentPage(doc, page->index);
    page->geometry.outputArea = zone->box;
    return zoneId == 0 ? docWritePageSection(doc, style, 0) : 0;
}

int pageOutputFragmentItems(KVNPage* page, StyleObject* style, Story* story) {
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !doc->runway || !style || !story)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "pageOutputFragmentItems");
    if (story->written) return 0;
    Runway* runway = doc->runway;
    std::vector<DItem*> items;
    for (int32_t i = 0; i < std::min<int32_t>(story->headlineCount, KVN_STORY_HEADLINES); i++)
        if (story->headlines[i]) items.push_back(&story->headlines[i]->item);
    if (story->galleyCount > 0 && story->galleys[0]) items.push_back(&story->galleys[0]->item);
    // A story's picture brings the galleys that caption it: a Format may
    // write them ([Caption*]), else the zone writes them as before.
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; i < std::min<int32_t>(story->pictureCount, KVN_STORY_PICTURES); i++) {
        DItem* picture = story->pictures[i];
        if (!picture) continue;
        items.push_back(picture);
        for (int32_t k = 0; info && k < info->count; k++) {
            Galley* caption = asGalley(info->galleys[k]);
            if (caption && caption->picture == picture && !caption->item.written)
                items.push_back(&caption->item);
        }
    }
    for (int32_t i = 0; i < std::min<int32_t>(story->extraCount, KVN_STORY_EXTRAS); i++)
        if (story->extras[i]) items.push_back(&story->extras[i]->item);
    for (int32_t i = 0; i < std::min<int32_t>(story->breakOutCount, KVN_STORY_BREAKOUTS); i++)
        if (story->breakOuts[i]) items.push_back(&story->breakOuts[i]->item);
    if (story->byline) items.push_back(&story->byline->item);
    if (int rc = kvnRunwayAddDisplayItems(runway, items.data(), int32_t(items.size())))
        return kvnErrorOr(rc);
    const int rc = kvnDocOutputProForma(doc, kvnRunwayFindProForma(runway, "Story"), style);
    kvnRunwayClearDisplayList(runway);
    story->written = 1;
    return rc;
}
