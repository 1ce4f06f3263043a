// Page zones: regions of a page analysed on their own. Every paragraph,
// galley, picture and table takes the id of the zone that holds it, and
// items of different zones are never joined. Dead zones are areas whose
// words are left out.
#pragma once

#include <cstdint>

struct DPRect;
struct KVNPage;
struct PageZone;

// Zone kind bits.
enum : uint32_t {
    KVN_ZONE_FROM_BOX = 0x1,  // a drawn box, a table or an article bead
    KVN_ZONE_TABLE = 0x2,
    KVN_ZONE_PREFERRED = 0x8,   // wins the assignment over zones without it
    KVN_ZONE_BEAD = 0x10,       // an article-thread bead
    KVN_ZONE_PROTECTED = 0x20,  // never pruned; items need only half inside
};

// Adds a zone over the box clipped to the page box, at the head of the
// page's zones: id 0 is the page zone, a negative id takes the next number
// of the zone counter. A box narrower or lower than 1, or smaller than 4 both
// ways, only counts the attempt. 0, or 4 "New zone".
int pageAddZoneFromBox(KVNPage* page, const DPRect* box, int32_t id, uint32_t flags);
// Adds a candidate box, unclipped, that pageZonesFromBoxes turns into a zone;
// counts the attempt. The candidate's id (the zone counter after it), or 0
// after 4 "Synthetic zone".
int32_t pageAddZone(KVNPage* page, const DPRect* box, uint32_t flags);
// Every candidate large enough becomes a zone with its id and flags plus
// KVN_ZONE_FROM_BOX, clipped to the page box; each counts an attempt. 0 or 4
// "New zone".
int pageZonesFromBoxes(KVNPage* page);
// The first zone of the page with that id; null for none.
PageZone* pageFindZone(KVNPage* page, int32_t id);
// The id of the zone that holds the box: the smallest qualifying one, a
// preferred one over any other, else the page zone; 0 when none. With out,
// a copy of that zone (all zero for none).
int32_t galleyFindZone(KVNPage* page, const DPRect* box, PageZone* out = nullptr);
// The flags of the zone that holds the box; 0 for none.
uint32_t pageZoneFlagsAt(KVNPage* page, const DPRect* box);
// The zone flags of a zone id; an id that names no zone has none.
uint32_t pageZoneIdFlags(KVNPage* page, int32_t id);

// Pruning. Crossed: box zones that a word runs across (before lines are
// made); more than 20 such removals free every numbered zone. Picture: zones
// whose edges coincide with a picture's. Thin: zones that hold at most one
// line of text. Protected zones always stay. Each: 0.
int pageDropCrossedZones(KVNPage* page);
int pageDropPictureZones(KVNPage* page);
int pageDropThinZones(KVNPage* page);
// Each item's zone becomes the id of the zone that holds it: paragraphs by
// their line chain, galleys and tables by their box, pictures by their
// picture box; each table first has its column widths standardised. Each: 0.
int pageSetParaZones(KVNPage* page);
int pageSetGalleyZones(KVNPage* page);
int pageSetTableZones(KVNPage* page);
int pageSetPictureZones(KVNPage* page);

// Frees the candidate boxes and removes every unprotected zone of id 1 or
// more (for each id, the first zone that has it).
void pageFreeZones(KVNPage* page);
// Frees every zone and restarts the zone counter at 0.
void pageFreeAllZones(KVNPage* page);

// Adds a dead zone over the box; its id (one above the newest), or 0 when
// the box is below 4 both ways or there is no memory.
int32_t pageAddDeadZone(KVNPage* page, const DPRect* box);
// 1 when the box lies in one of the page's dead zones.
int pageInDeadZone(KVNPage* page, const DPRect* box);
void pageFreeDeadZones(KVNPage* page);
