// Page zones: regions of a page analysed on their own.
#pragma once

#include <cstdint>

struct DPRect;
struct KVNPage;

// Adds a zone over the box clipped to the page box, at the head of the
// page's zones: id 0 is the page zone, a negative id takes the next number
// of the zone counter. A box narrower or lower than 1, or smaller than 4 both
// ways, only counts the attempt. 0, or 4 "New zone".
int pageAddZoneFromBox(KVNPage* page, const DPRect* box, int32_t id, uint32_t flags);
int pageZonesFromBoxes(KVNPage* page);
int pageDropCrossedZones(KVNPage* page);
int pageDropPictureZones(KVNPage* page);
int pageDropThinZones(KVNPage* page);
int pageSetParaZones(KVNPage* page);
int pageSetGalleyZones(KVNPage* page);
int pageSetTableZones(KVNPage* page);
// Each: 0 or the error code.
int pageSetPictureZones(KVNPage* page);
// 1 when the box lies in one of the page's dead zones.
int pageInDeadZone(KVNPage* page, const DPRect* box);
// The flags of the zone that holds the box; 0 for none.
uint32_t pageZoneFlagsAt(KVNPage* page, const DPRect* box);
