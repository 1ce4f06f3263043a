// Page zones: regions of a page analysed on their own.
#include "runway2/analysis/kvnzone.h"

#include <cmath>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// Boxes narrower or lower than 1 point, or below 4 both ways, make no zone.
bool tooSmallForZone(const DPRect& box) {
    const float w = box.right - box.left, h = box.top - box.bottom;
    return !(w >= 1) || !(h >= 1) || (w < 4 && h < 4);
}

// Whether an area holds the box: horizontally within it with more than half
// its height inside, or else more than `share` of its area inside.
bool areaHolds(const DPRect& area, const DPRect& box, float share) {
    DPRect common;
    if (!rectIntersect(&common, &box, &area)) return false;
    if (box.left >= area.left && area.right >= box.right &&
        common.top - common.bottom > (box.top - box.bottom) / 2)
        return true;
    const float boxArea = rectArea(&box);
    return boxArea != 0 && rectArea(&common) > share * boxArea;
}

bool zoneHolds(const PageZone& zone, const DPRect& box) {
    return areaHolds(zone.box, box, (zone.flags & KVN_ZONE_PROTECTED) ? 0.5f : 0.9f);
}

void freeZoneList(PageZone* zone) {
    while (zone) {
        PageZone* next = zone->next;
        free(zone);
        zone = next;
    }
}

// Unlinks and frees the first zone with the id unless it is protected; 1
// when one went.
int removeZoneById(KVNPage* page, int32_t id) {
    for (PageZone** at = &page->geometry.zones; *at; at = &(*at)->next) {
        PageZone* zone = *at;
        if (zone->id != id) continue;
        if (zone->flags & KVN_ZONE_PROTECTED) return 0;
        *at = zone->next;
        free(zone);
        return 1;
    }
    return 0;
}

PageZone* newZone(const char* tag) {
    auto* zone = static_cast<PageZone*>(kvnMalloc(sizeof(PageZone), tag));
    if (zone) *zone = PageZone{};
    return zone;
}

// The edges of the zone each within 1/25 of the picture's width (left,
// right) or height (top, bottom) of the picture's.
bool edgesMatchPicture(const DPRect& zone, const DPRect& pic) {
    const float dx = (pic.right - pic.left) / 25, dy = (pic.top - pic.bottom) / 25;
    return std::fabs(zone.left - pic.left) <= dx && std::fabs(zone.right - pic.right) <= dx &&
           std::fabs(zone.top - pic.top) <= dy && std::fabs(zone.bottom - pic.bottom) <= dy;
}

}  // namespace

int pageAddZoneFromBox(KVNPage* page, const DPRect* box, int32_t id, uint32_t flags) {
    if (!page || !box) return KVN_ERR_INVALID_ARG;
    if (tooSmallForZone(*box)) {
        page->zoneCounter++;
        return 0;
    }
    PageZone* zone = newZone("PageZone");
    if (!zone) return KVN_FAIL(KVN_ERR_NO_MEMORY, "New zone");
    rectIntersect(&zone->box, box, &page->geometry.cropBox);
    zone->id = id >= 0 ? id : page->zoneCounter + 1;
    zone->flags = flags;
    zone->next = page->geometry.zones;
    page->geometry.zones = zone;
    page->zoneCounter++;
    return 0;
}

int32_t pageAddZone(KVNPage* page, const DPRect* box, uint32_t flags) {
    if (!page || !box) return 0;
    PageZone* zone = newZone("Synthetic zone");
    if (!zone) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "Synthetic zone");
        return 0;
    }
    // Counting the attempt keeps the ids of candidates made one after
    // another apart: table cells find their galleys by zone id.
    zone->id = ++page->zoneCounter;
    zone->flags = flags;
    zone->box = *box;
    zone->next = page->candidateBoxes;
    page->candidateBoxes = zone;
    return zone->id;
}

int pageZonesFromBoxes(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    for (const PageZone* c = page->candidateBoxes; c; c = c->next) {
        if (!tooSmallForZone(c->box)) {
            PageZone* zone = newZone("PageZone");
            if (!zone) return KVN_FAIL(KVN_ERR_NO_MEMORY, "New zone");
            zone->id = c->id;
            zone->flags = c->flags | KVN_ZONE_FROM_BOX;
            rectIntersect(&zone->box, &c->box, &page->geometry.cropBox);
            zone->next = page->geometry.zones;
            page->geometry.zones = zone;
        }
        page->zoneCounter++;
    }
    return 0;
}

PageZone* pageFindZone(KVNPage* page, int32_t id) {
    if (!page) return nullptr;
    for (PageZone* zone = page->geometry.zones; zone; zone = zone->next)
        if (zone->id == id) return zone;
    return nullptr;
}

int32_t galleyFindZone(KVNPage* page, const DPRect* box, PageZone* out) {
    if (out) *out = PageZone{};
    if (!page || !box) return 0;
    float best = rectArea(&page->geometry.cropBox);
    const PageZone* chosen = nullptr;
    for (const PageZone* zone = page->geometry.zones; zone; zone = zone->next) {
        if (!zoneHolds(*zone, *box)) continue;
        const bool preferred = zone->flags & KVN_ZONE_PREFERRED;
        if (chosen && (chosen->flags & KVN_ZONE_PREFERRED) && !preferred) continue;
        const float area = rectArea(&zone->box);
        if (area < best || preferred) {
            chosen = zone;
            best = area;
        }
    }
    if (!chosen) chosen = pageFindZone(page, 0);
    if (!chosen) return 0;
    if (out) {
        *out = *chosen;
        out->next = nullptr;
    }
    return chosen->id;
}

uint32_t pageZoneFlagsAt(KVNPage* page, const DPRect* box) {
    PageZone zone;
    galleyFindZone(page, box, &zone);
    return zone.flags;
}

uint32_t pageZoneIdFlags(KVNPage* page, int32_t id) {
    const PageZone* zone = pageFindZone(page, id);
    return zone ? zone->flags : 0;
}

int pageDropCrossedZones(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    const KVNPageGeometry& g = page->geometry;
    constexpr uint32_t kSpared = KVN_ZONE_TABLE | KVN_ZONE_PROTECTED;
    int removals = 0;
    for (uint64_t i = 0; i < g.wordCount && page->geometry.zones; i++) {
        const DPRect& w = g.words[i].box;
        // A zone that was examined for this word stays as it was when a
        // later one goes, so the walk goes on from where it is instead of
        // starting again (which would never end on a zone whose id names a
        // protected one).
        PageZone* zone = page->geometry.zones;
        while (zone) {
            PageZone* next = zone->next;
            const bool boxZone = (zone->flags & KVN_ZONE_FROM_BOX) && !(zone->flags & kSpared);
            const DPRect& z = zone->box;
            const bool crosses =
                (w.left < z.left && w.right < z.right) || (w.left > z.left && w.right > z.right);
            if (boxZone && rectOverlap(&w, &z) && crosses) {
                if (zone->id == 0) break;
                const uint32_t bead = KVN_ZONE_FROM_BOX | KVN_ZONE_BEAD;
                if ((pageZoneIdFlags(page, zone->id) & bead) == bead) break;
                removals++;
                removeZoneById(page, zone->id);
            }
            zone = next;
        }
    }
    if (removals > 20) pageFreeZones(page);
    // Numbered ordinary zones that overlap a table or protected zone without
    // holding it go. The pairs are found first: a removal by id may take a
    // zone other than the one examined.
    std::vector<const PageZone*> keepers, others;
    for (const PageZone* zone = page->geometry.zones; zone; zone = zone->next) {
        if (zone->flags & kSpared) keepers.push_back(zone);
        if (!(zone->flags & (kSpared | KVN_ZONE_PREFERRED)) && zone->id != 0)
            others.push_back(zone);
    }
    std::vector<int32_t> doomed;
    for (const PageZone* keeper : keepers) {
        for (const PageZone* other : others) {
            if (other != keeper && rectOverlap(&keeper->box, &other->box) &&
                !rectWithinX(&keeper->box, &other->box))
                doomed.push_back(other->id);
        }
    }
    for (int32_t id : doomed) removeZoneById(page, id);
    return 0;
}

int pageDropPictureZones(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    for (DItem* item = page->pictures; item; item = item->next) {
        const DPRect& pic = reinterpret_cast<PicItem*>(item)->clipBox;
        PageZone* zone = page->geometry.zones;
        while (zone) {
            PageZone* next = zone->next;
            if (!(zone->flags & KVN_ZONE_PROTECTED) && zone->id != 0 &&
                rectOverlap(&zone->box, &pic) && edgesMatchPicture(zone->box, pic))
                removeZoneById(page, zone->id);
            zone = next;
        }
    }
    return 0;
}

int pageDropThinZones(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    struct ParaLines {
        DPRect box;
        int32_t lines;
    };
    std::vector<ParaLines> paras;
    for (DItem* item = page->paras; item; item = item->next) {
        Line* first = reinterpret_cast<ParaInfo*>(item)->lines;
        ParaLines p{};
        lineChainGetBox(&p.box, first);
        p.lines = lineChainLength(first);
        paras.push_back(p);
    }
    // Decided over the list as it stands, then removed by id.
    std::vector<int32_t> doomed;
    for (const PageZone* zone = page->geometry.zones; zone && zone->next; zone = zone->next) {
        if (zone->flags & KVN_ZONE_FROM_BOX) continue;
        int64_t lines = 0;
        for (const ParaLines& p : paras)
            if (zoneHolds(*zone, p.box)) lines += p.lines;
        if (paras.empty() || lines <= 1) doomed.push_back(zone->id);
    }
    for (int32_t id : doomed) removeZoneById(page, id);
    return 0;
}

int pageSetParaZones(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    for (DItem* item = page->paras; item; item = item->next) {
        DPRect box;
        lineChainGetBox(&box, reinterpret_cast<ParaInfo*>(item)->lines);
        item->zone = galleyFindZone(page, &box);
    }
    return 0;
}

int pageSetGalleyZones(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; info && i < info->count; i++) {
        DItem* galley = info->galleys[i];
        if (galley) galley->zone = galleyFindZone(page, &galley->box);
    }
    return 0;
}

int pageSetTableZones(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    for (DItem* table = page->tables; table; table = table->next)
        table->zone = galleyFindZone(page, &table->box);
    return 0;
}

int pageSetPictureZones(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    for (DItem* item = page->pictures; item; item = item->next)
        item->zone = galleyFindZone(page, &reinterpret_cast<PicItem*>(item)->clipBox);
    return 0;
}

void pageFreeZones(KVNPage* page) {
    if (!page) return;
    freeZoneList(page->candidateBoxes);
    page->candidateBoxes = nullptr;
    // For each id of 1 or more only its first zone is looked at, and stays
    // when it is protected.
    std::unordered_set<int32_t> seen;
    for (PageZone** at = &page->geometry.zones; *at;) {
        PageZone* zone = *at;
        const bool first = zone->id >= 1 && seen.insert(zone->id).second;
        if (first && !(zone->flags & KVN_ZONE_PROTECTED)) {
            *at = zone->next;
            free(zone);
        } else {
            at = &zone->next;
        }
    }
}

void pageFreeAllZones(KVNPage* page) {
    if (!page) return;
    freeZoneList(page->geometry.zones);
    page->geometry.zones = nullptr;
    page->zoneCounter = 0;
}

int32_t pageAddDeadZone(KVNPage* page, const DPRect* box) {
    if (!page || !box) return 0;
    if (box->right - box->left < 4 && box->top - box->bottom < 4) return 0;
    PageZone* zone = newZone("DeadZone");
    if (!zone) return 0;
    zone->id = page->deadZones ? page->deadZones->id + 1 : 1;
    zone->box = *box;
    zone->next = page->deadZones;
    page->deadZones = zone;
    return zone->id;
}

int pageInDeadZone(KVNPage* page, const DPRect* box) {
    if (!page || !box) return 0;
    for (const PageZone* zone = page->deadZones; zone; zone = zone->next)
        if (areaHolds(zone->box, *box, 0.9f)) return 1;
    return 0;
}

void pageFreeDeadZones(KVNPage* page) {
    if (!page) return;
    freeZoneList(page->deadZones);
    page->deadZones = nullptr;
}
