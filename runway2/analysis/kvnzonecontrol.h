// Zone-control bits: which drawn shapes make page zones, from the section
// "ZONE CONTROL" of a configuration.
#pragma once

#include <cstdint>

struct KVNPrefs;

enum : uint8_t {
    KVN_ZONE_BOXES = 1,
    KVN_ZONE_VERTICAL_LINES = 2,
    KVN_ZONE_HORIZONTAL_LINES = 4,
};

// With the section, each of "Boxes", "Vertical Lines" and "Horizontal Lines"
// sets its bit when true and clears it otherwise (a missing key reads false),
// starting from `def`; without the section (or prefs) `def` is stored.
void kvnPrefsReadZoneControl(const KVNPrefs* prefs, uint8_t* out, uint8_t def);
