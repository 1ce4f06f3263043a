// Display items and the galley information of a page.
#include "runway2/analysis/kvnditem.h"

#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// A size of 0 marks a kind that cannot be made. The caller allocates the full size of the kind, so
// that the DItem header can later be cast to the larger type.
size_t itemSize(uint32_t kind) {
    switch (kind) {
    case KVN_DITEM_GALLEY: return sizeof(Galley);
    case KVN_DITEM_PICTURE: return sizeof(PicItem);
    case KVN_DITEM_TABLE: return sizeof(TableItem);
    case KVN_DITEM_PARA: return sizeof(ParaInfo);
    default: return 0;
    }
}

const char* itemTag(uint32_t kind) {
    switch (kind) {
    case KVN_DITEM_GALLEY: return "Galley";
    case KVN_DITEM_PICTURE: return "Picture Info";
    case KVN_DITEM_TABLE: return "Table creation";
    default: return "ParaInfo DItem";
    }
}

// Appends the items of a list (linked by next) more than 98 percent inside.
int32_t collectListInRect(KVNBuff* buffer, DItem* list, const DPRect* rect, bool pictures) {
    int32_t added = 0;
    for (DItem* item = list; item; item = item->next) {
        if (item->written) continue;
        // A picture is measured by its clip box, the part of it that shows, and other items by
        // their own box.
        const DPRect& box = pictures ? reinterpret_cast<PicItem*>(item)->clipBox : item->box;
        if (rectCoveredPercent(&box, rect) <= 98) continue;
        // When the buffer cannot grow the search stops; items added so far stay in the buffer and
        // are counted.
        if (kvnBufferAddPtr(buffer, item) != 0) break;
        added++;
    }
    return added;
}

}  // namespace

DItem* dItemCreate(uint32_t kind, KVNPage* page) {
    const size_t size = itemSize(kind);
    // An unknown kind, and KVN_DITEM_NONE too, gives null without recording an error.
    if (size == 0) return nullptr;
    auto* item = static_cast<DItem*>(kvnMalloc(size, itemTag(kind)));
    if (!item) return nullptr;
    // Zeroing sets the links to null and the written mark to 0, so a new item can go straight into
    // a list.
    memset(item, 0, size);
    item->kind = kind;
    item->page = page;
    Runway* runway = page && page->doc ? page->doc->runway : nullptr;
    if (kind == KVN_DITEM_PARA)
        item->entity = 255;
    else
        item->entity = kvnRunwayFindEntity(runway, kind == KVN_DITEM_PICTURE ? "Photo" : "Text");
    return item;
}

void dItemSetEntity(DItem* item, int32_t entity) {
    if (item) item->entity = entity;
}

void dItemGetBox(const DItem* item, DPRect* out) {
    if (item && out) rectSwapMidCopy(out, &item->box);
}

int dItemOutput(DItem* item, StyleObject* style, int flag) {
    if (!item) return KVN_ERR_INVALID_ARG;
    KVNDoc* doc = item->page ? item->page->doc : nullptr;
    Runway* runway = doc ? doc->runway : nullptr;
    // The document's page and the runway's style are saved here and put back after the switch, so
    // a writer that calls this function for a nested item finds its own values again afterwards.
    const int32_t page = doc ? doc->currentPage : -1;
    StyleObject* active = runway ? runway->activeStyle : nullptr;
    if (doc) doc->currentPage = item->page->index;
    if (runway) runway->activeStyle = style;
    int rc = 0;
    switch (item->kind) {
    case KVN_DITEM_GALLEY: rc = galleyOutput(style, reinterpret_cast<Galley*>(item)); break;
    case KVN_DITEM_TABLE: rc = tableOutput(reinterpret_cast<TableItem*>(item), style, flag); break;
    case KVN_DITEM_PICTURE:
        rc = pictureOutput(reinterpret_cast<PicItem*>(item), style, flag);
        break;
    case KVN_DITEM_NONE: break;
    // Paragraph items end up here as well, since they have no writer of their own.
    default: rc = KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Unknown display item"); break;
    }
    // A picture passed over stays unwritten (another writer may take it);
    // one written was marked by its writer.
    if (item->kind != KVN_DITEM_PICTURE) item->written = 1;
    if (doc) doc->currentPage = page;
    if (runway) runway->activeStyle = active;
    return rc;
}

void galleyClearTakenWords(Galley* galley) {
    for (int32_t i = 0; galley && i < galley->paraCount; i++) {
        // The step count starts anew for each paragraph and bounds the walk along its lines.
        int32_t steps = 0;
        for (Line* line = galley->paras[i]; line && steps < KVN_GALLEY_WALK_LIMIT;
             line = line->next, steps++) {
            for (int32_t k = 0; k < line->wordCount; k++)
                if (line->words[k]) line->words[k]->taken = 0;
        }
    }
}

void dItemListsClearDone(DItem** lists, int32_t count) {
    for (int32_t i = 0; lists && i < count; i++) {
        for (DItem* item = lists[i]; item; item = item->next) {
            item->written = 0;
            Galley* g = asGalley(item);
            const int32_t limit = galleyWalkLimit(g);
            // Galleys chained behind the first are not reachable by next, because dItemListsJoin
            // links a run of galleys by chain only. The walk starts with the listed galley itself,
            // so its words are released too.
            for (int32_t steps = 0; g && steps < limit; g = g->chainNext, steps++) {
                g->item.written = 0;
                galleyClearTakenWords(g);
            }
        }
    }
}

Galley* dItemListsJoin(DItem** items, int32_t count, Galley* last) {
    if (!items || count <= 0) return last;
    // Here tail is the item the next link goes out from, and last the galley the next galley is
    // chained to. Galleys A and B, table T and galley C give A chained to B, A.next to T, T.next
    // to C, and C as the result.
    DItem* tail = items[0];
    for (int32_t i = 0; i < count; i++) {
        DItem* item = items[i];
        if (item != tail) tail->next = item;
        if (Galley* g = asGalley(item)) {
            // The galley's earlier chain links are overwritten, so only the order of this list
            // decides what follows it.
            g->chainPrev = last;
            g->chainNext = nullptr;
            if (last) last->chainNext = g;
            // A galley that follows a galley hangs on the chain alone. The next link just set is
            // taken back and tail stays at the first galley of the run, which then links to
            // whatever comes after the run.
            if (asGalley(tail) && tail != item)
                tail->next = nullptr;
            else
                tail = item;
            last = g;
        } else {
            // Another kind of item breaks the chain, so a galley after it starts a new one.
            last = nullptr;
            tail = item;
        }
        item->written = 1;
        item->next = nullptr;
        item->flags |= KVN_DITEM_JOINED;
    }
    if (last) last->chainNext = nullptr;
    return last;
}

float rectCoveredPercent(const DPRect* box, const DPRect* rect) {
    const float area = rectArea(box);
    // Written as a negation so that an area that is not a number is refused along with 0 and
    // negative ones.
    if (!(area > 0)) return 0;
    DPRect common;
    if (!rectIntersect(&common, box, rect)) return 0;
    return 100 * rectArea(&common) / area;
}

int32_t collectGalleysInRect(KVNBuff* buffer, KVNPage* page, const DPRect* rect) {
    if (!buffer || !page || !rect || !page->galleyInfo) return 0;
    const GalleyInfo* info = page->galleyInfo;
    Runway* runway = page->doc ? page->doc->runway : nullptr;
    int32_t added = 0;
    // Remembers that a caption was left to its picture. The fallback at the end must then stay
    // out, or a galley that merely touches the rectangle would be taken in its place.
    bool captionSkipped = false;
    DItem* best = nullptr;
    float bestCover = 0;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        if (!g) continue;
        if (g->paraCount == 1 && g->paras[0] && (g->paras[0]->flags & KVN_LINE_ABSORBED)) continue;
        if (kvnEntityLinksToImage(runway, g->item.entity)) continue;
        if (pageZoneIdFlags(page, g->item.zone) & 2) continue;
        DPRect common;
        if (!rectIntersect(&common, &g->item.box, rect)) continue;
        const float cover = rectCoveredPercent(&g->item.box, rect);
        if (cover > 98) {
            const bool caption =
                g->paraCount > 0 && g->paras[0] && (g->paras[0]->flags & KVN_LINE_CAPTION);
            // A caption goes with its picture only when the picture would itself be collected,
            // that is, when more than 98 percent of its clip box is inside too.
            if (caption && g->picture &&
                rectCoveredPercent(&reinterpret_cast<PicItem*>(g->picture)->clipBox, rect) > 98) {
                captionSkipped = true;
                continue;
            }
            if (kvnBufferAddPtr(buffer, g) == 0) added++;
        } else if (!best || cover > bestCover) {
            best = &g->item;
            bestCover = cover;
        }
    }
    // One galley well inside is enough to make the partly covered ones irrelevant.
    if (added > 0) return added;
    if (best && !captionSkipped && kvnBufferAddPtr(buffer, best) == 0) return 1;
    return 0;
}

int32_t collectTablesInRect(KVNBuff* buffer, KVNPage* page, const DPRect* rect) {
    if (!buffer || !page || !rect) return 0;
    return collectListInRect(buffer, page->tables, rect, false);
}

int32_t collectPicturesInRect(KVNBuff* buffer, KVNPage* page, const DPRect* rect) {
    if (!buffer || !page || !rect) return 0;
    return collectListInRect(buffer, page->pictures, rect, true);
}

void galleysClearDone(KVNPage* page) {
    if (!page || !page->galleyInfo) return;
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; i < info->count; i++) info->galleys[i]->written = 0;
}

int32_t galleyCountLines(const Galley* galley) {
    if (!galley) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < galley->paraCount; i++) n += lineChainLength(galley->paras[i]);
    return n;
}

int32_t galleyCountWords(const Galley* galley) {
    if (!galley) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < galley->paraCount; i++) n += lineChainCountWords(galley->paras[i]);
    return n;
}

int32_t galleyWalkLimit(const Galley* galley) {
    const KVNPage* page = galley ? galley->item.page : nullptr;
    // A chain without a cycle cannot hold more galleys than the page has, so the page's count is a
    // sufficient bound.
    if (page && page->galleyInfo) return page->galleyInfo->count;
    return KVN_GALLEY_WALK_LIMIT;
}

int galleyChainHolds(const Galley* head, const Galley* galley) {
    const int32_t limit = galleyWalkLimit(head);
    int32_t steps = 0;
    for (const Galley* x = head; x && steps < limit; x = x->chainNext, steps++)
        if (x == galley) return 1;
    return 0;
}

int32_t galleyChainCountWords(const Galley* galley) {
    // Counts from the given galley onwards; galleys chained before it are not included.
    int32_t n = 0;
    const int32_t limit = galleyWalkLimit(galley);
    for (int32_t steps = 0; galley && steps < limit; galley = galley->chainNext, steps++)
        n += galleyCountWords(galley);
    return n;
}

// Null counts as blank. Blanks other than the space and the word separator, a tab for instance,
// count as content.
int galleyIsBlank(const Galley* galley) {
    if (!galley) return 1;
    for (int32_t i = 0; i < galley->paraCount; i++)
        for (const Line* line = galley->paras[i]; line; line = line->next)
            for (int32_t k = 0; k < line->length; k++)
                if (line->text[k] != 0x20 && line->text[k] != KVN_WORD_SEPARATOR) return 0;
    return 1;
}

Line* lineChainLast(Line* line) {
    while (line && line->next) line = line->next;
    return line;
}

int ginfoCreate(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    auto* info = static_cast<GalleyInfo*>(kvnMalloc(sizeof(GalleyInfo), "GalleyInfo"));
    if (!info) return KVN_FAIL(KVN_ERR_NO_MEMORY, "ginfoCreate");
    memset(info, 0, sizeof *info);
    info->buffer = kvnBufferCreateX(__FILE__, __LINE__);
    if (!info->buffer) {
        free(info);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // The array is the buffer's own storage, so this pointer must be fetched again after the
    // buffer has changed, as ginfoClear does.
    info->galleys = static_cast<DItem**>(kvnBufferGetData(info->buffer));
    // The page gets the record only once it is complete, so a failure above leaves the page as it
    // was.
    page->galleyInfo = info;
    return 0;
}

void ginfoClear(GalleyInfo* info) {
    if (!info) return;
    free(info->chainHeads);
    info->chainHeads = nullptr;
    // The items must be freed before the buffer is reset, because the pointers to them lie in that
    // buffer.
    info->chainHeadCount = 0;
    // Galley items are owned here; their paragraphs belong to the page.
    for (int32_t i = 0; i < info->count; i++) free(info->galleys[i]);
    info->count = 0;
    kvnBufferReset(info->buffer);
    info->galleys = static_cast<DItem**>(kvnBufferGetData(info->buffer));
}

void ginfoFree(GalleyInfo* info) {
    if (!info) return;
    ginfoClear(info);
    kvnBufferFree(info->buffer);
    free(info);
}
