// Page zones: regions of a page analysed on their own.
#include "runway2/analysis/kvnzone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpic.h"

// The zones of a page in list order with a grid of buckets over their
// extent: a box is compared only with the zones of the buckets it meets (and
// the few too large, inverted or unbounded for buckets), so a page of tens of
// thousands of table cells is not searched whole for every word.
struct PageZoneIndex {
    std::vector<const PageZone*> zones;  // list order
    bool linear = true;                  // few zones: the list is read in order
    float left = 0, bottom = 0, cellWidth = 1, cellHeight = 1;
    int32_t side = 1;
    std::vector<std::vector<int32_t>> buckets;  // side x side, list positions ascending
    std::vector<int32_t> always;                // positions in no bucket
};

namespace {

// Every change of the zone list drops the index; the next look-up makes it.
void dropZoneIndex(KVNPage* page) {
    delete page->zoneIndex;
    page->zoneIndex = nullptr;
}

}  // namespace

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
        dropZoneIndex(page);
        *at = zone->next;
        free(zone);
        return 1;
    }
    return 0;
}

// removeZoneById for each id in turn, in one walk of the list: an id named
// k times takes its first k zones, stopping at a protected one (each later
// removal would find that one first and take nothing).
void removeZonesByIds(KVNPage* page, const std::vector<int32_t>& ids) {
    if (ids.empty()) return;
    std::unordered_map<int32_t, size_t> remaining;
    for (int32_t id : ids) remaining[id]++;
    bool removed = false;
    for (PageZone** at = &page->geometry.zones; *at && !remaining.empty();) {
        PageZone* zone = *at;
        auto it = remaining.find(zone->id);
        if (it == remaining.end()) {
            at = &zone->next;
            continue;
        }
        if (zone->flags & KVN_ZONE_PROTECTED) {
            remaining.erase(it);
            at = &zone->next;
            continue;
        }
        if (--it->second == 0) remaining.erase(it);
        *at = zone->next;
        free(zone);
        removed = true;
    }
    if (removed) dropZoneIndex(page);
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

namespace {

// Below this many zones the list is read in order.
constexpr size_t kIndexedZones = 64;

bool boundedBox(const DPRect& b) {
    return std::isfinite(b.left) && std::isfinite(b.right) && std::isfinite(b.top) &&
           std::isfinite(b.bottom) && b.left <= b.right && b.bottom <= b.top;
}

// The bucket columns (or rows) a span from..to meets.
void bucketSpan(float from, float to, float origin, float cell, int32_t side, int32_t* first,
                int32_t* last) {
    const double a = std::floor((double(from) - origin) / cell),
                 b = std::floor((double(to) - origin) / cell);
    *first = int32_t(std::clamp<double>(a, 0, side - 1));
    *last = int32_t(std::clamp<double>(b, 0, side - 1));
}

// The page's index, made when missing; null without memory (the list is
// then read in order).
const PageZoneIndex* zoneIndexOf(KVNPage* page) {
    if (page->zoneIndex) return page->zoneIndex;
    auto* index = new (std::nothrow) PageZoneIndex;
    if (!index) return nullptr;
    try {
        for (const PageZone* z = page->geometry.zones; z; z = z->next) index->zones.push_back(z);
        if (index->zones.size() >= kIndexedZones) {
            DPRect extent{};
            bool any = false;
            for (const PageZone* z : index->zones) {
                if (!boundedBox(z->box)) continue;
                if (any)
                    rectUnion(&extent, &extent, &z->box);
                else
                    extent = z->box;
                any = true;
            }
            index->linear = false;
            index->side =
                std::clamp<int32_t>(int32_t(std::sqrt(double(index->zones.size()))), 1, 128);
            const int32_t side = index->side;
            index->left = extent.left;
            index->bottom = extent.bottom;
            index->cellWidth = std::max((extent.right - extent.left) / float(side), 1e-3f);
            index->cellHeight = std::max((extent.top - extent.bottom) / float(side), 1e-3f);
            index->buckets.resize(size_t(side) * size_t(side));
            const int64_t large = std::max<int64_t>(16, int64_t(side) * side / 8);
            for (size_t i = 0; i < index->zones.size(); i++) {
                const DPRect& b = index->zones[i]->box;
                int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
                if (boundedBox(b)) {
                    bucketSpan(b.left, b.right, index->left, index->cellWidth, side, &x0, &x1);
                    bucketSpan(b.bottom, b.top, index->bottom, index->cellHeight, side, &y0, &y1);
                }
                if (!boundedBox(b) || int64_t(x1 - x0 + 1) * (y1 - y0 + 1) > large) {
                    index->always.push_back(int32_t(i));
                    continue;
                }
                for (int32_t y = y0; y <= y1; y++)
                    for (int32_t x = x0; x <= x1; x++)
                        index->buckets[size_t(y) * size_t(side) + size_t(x)].push_back(int32_t(i));
            }
        }
    } catch (const std::bad_alloc&) {
        delete index;
        return nullptr;
    }
    page->zoneIndex = index;
    return index;
}

// The assignment rule over the zones in list order: the smallest that holds
// the box, a preferred one over any other.
struct ZoneChoice {
    float best;
    const PageZone* chosen = nullptr;

    void consider(const PageZone* zone, const DPRect& box) {
        if (!zoneHolds(*zone, box)) return;
        const bool preferred = zone->flags & KVN_ZONE_PREFERRED;
        if (chosen && (chosen->flags & KVN_ZONE_PREFERRED) && !preferred) return;
        const float area = rectArea(&zone->box);
        if (area < best || preferred) {
            chosen = zone;
            best = area;
        }
    }
};

// The zone chosen for the box, through the index when there is one.
const PageZone* chooseZone(KVNPage* page, const DPRect& box) {
    ZoneChoice choice{rectArea(&page->geometry.cropBox)};
    const PageZoneIndex* index = zoneIndexOf(page);
    if (!index) {
        for (const PageZone* zone = page->geometry.zones; zone; zone = zone->next)
            choice.consider(zone, box);
        return choice.chosen;
    }
    if (index->linear || !boundedBox(box)) {
        for (const PageZone* zone : index->zones) choice.consider(zone, box);
        return choice.chosen;
    }
    int32_t x0, x1, y0, y1;
    bucketSpan(box.left, box.right, index->left, index->cellWidth, index->side, &x0, &x1);
    bucketSpan(box.bottom, box.top, index->bottom, index->cellHeight, index->side, &y0, &y1);
    std::vector<int32_t> near(index->always);
    try {
        for (int32_t y = y0; y <= y1; y++)
            for (int32_t x = x0; x <= x1; x++) {
                const std::vector<int32_t>& bucket =
                    index->buckets[size_t(y) * size_t(index->side) + size_t(x)];
                near.insert(near.end(), bucket.begin(), bucket.end());
            }
    } catch (const std::bad_alloc&) {
        for (const PageZone* zone : index->zones) choice.consider(zone, box);
        return choice.chosen;
    }
    // The rule depends on list order: the candidates are read in it, once.
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (int32_t i : near) choice.consider(index->zones[size_t(i)], box);
    return choice.chosen;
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
    dropZoneIndex(page);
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
    dropZoneIndex(page);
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
    const PageZone* chosen = chooseZone(page, *box);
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
    // Only drawn box zones can go: they are gathered (in list order) once,
    // and again after a removal, instead of walking every table cell's zone
    // for every word.
    std::vector<PageZone*> boxZones;
    bool gathered = false;
    for (uint64_t i = 0; i < g.wordCount && page->geometry.zones; i++) {
        if (!gathered) {
            boxZones.clear();
            for (PageZone* zone = page->geometry.zones; zone; zone = zone->next)
                if ((zone->flags & KVN_ZONE_FROM_BOX) && !(zone->flags & kSpared))
                    boxZones.push_back(zone);
            gathered = true;
        }
        if (boxZones.empty()) break;
        const DPRect& w = g.words[i].box;
        // A zone that was examined for this word stays as it was when a
        // later one goes (a removal takes the first zone of an id, never one
        // further down), so the walk goes on from where it is instead of
        // starting again (which would never end on a zone whose id names a
        // protected one).
        for (PageZone* zone : boxZones) {
            const DPRect& z = zone->box;
            const bool crosses =
                (w.left < z.left && w.right < z.right) || (w.left > z.left && w.right > z.right);
            if (rectOverlap(&w, &z) && crosses) {
                if (zone->id == 0) break;
                const uint32_t bead = KVN_ZONE_FROM_BOX | KVN_ZONE_BEAD;
                if ((pageZoneIdFlags(page, zone->id) & bead) == bead) break;
                removals++;
                if (removeZoneById(page, zone->id)) gathered = false;
            }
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
    removeZonesByIds(page, doomed);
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
    removeZonesByIds(page, doomed);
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
    // A tagged table is complete once the page's words are read: its rows are
    // filled and its columns laid out before it takes its zone.
    for (DItem* table = page->tables; table; table = table->next) {
        standardiseColWidths(asTable(table));
        table->zone = galleyFindZone(page, &table->box);
    }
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
    dropZoneIndex(page);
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
    dropZoneIndex(page);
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
