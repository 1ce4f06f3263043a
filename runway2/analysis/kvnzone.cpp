// Page zones: regions of a page analysed on their own.
#include "runway2/analysis/kvnzone.h"

#include <cstdlib>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/document/kvnpage.h"

int pageAddZoneFromBox(KVNPage* page, const DPRect* box, int32_t id, uint32_t flags) {
    if (!page || !box) return KVN_ERR_INVALID_ARG;
    const float w = box->right - box->left, h = box->top - box->bottom;
    const bool tooSmall = !(w >= 1) || !(h >= 1) || (w < 4 && h < 4);
    if (tooSmall) {
        page->zoneCounter++;
        return 0;
    }
    auto* zone = static_cast<PageZone*>(kvnMalloc(sizeof(PageZone), "PageZone"));
    if (!zone) return KVN_FAIL(KVN_ERR_NO_MEMORY, "New zone");
    *zone = PageZone{};
    rectIntersect(&zone->box, box, &page->geometry.cropBox);
    zone->id = id >= 0 ? id : page->zoneCounter + 1;
    zone->flags = flags;
    zone->next = page->geometry.zones;
    page->geometry.zones = zone;
    page->zoneCounter++;
    return 0;
}

int pageZonesFromBoxes(KVNPage*) { return KVN_PENDING("pageZonesFromBoxes"); }

int pageDropCrossedZones(KVNPage*) { return KVN_PENDING("pageDropCrossedZones"); }

int pageDropPictureZones(KVNPage*) { return KVN_PENDING("pageDropPictureZones"); }

int pageDropThinZones(KVNPage*) { return KVN_PENDING("pageDropThinZones"); }

int pageSetParaZones(KVNPage*) { return KVN_PENDING("pageSetParaZones"); }

int pageSetGalleyZones(KVNPage*) { return KVN_PENDING("pageSetGalleyZones"); }

int pageSetTableZones(KVNPage*) { return KVN_PENDING("pageSetTableZones"); }

int pageSetPictureZones(KVNPage*) { return KVN_PENDING("pageSetPictureZones"); }

int pageInDeadZone(KVNPage*, const DPRect*) {
    KVN_PENDING("pageInDeadZone");
    return 0;
}

uint32_t pageZoneFlagsAt(KVNPage*, const DPRect*) {
    KVN_PENDING("pageZoneFlagsAt");
    return 0;
}
