// Reading the zone-control section.
#include "runway2/analysis/kvnzonecontrol.h"

#include "global/io/kvnprefs.h"

// Folds three yes/no preferences into a bit mask, worked out in a local copy and stored once at
// the end.
void kvnPrefsReadZoneControl(const KVNPrefs* prefs, uint8_t* out, uint8_t def) {
    if (!out) return;
    uint8_t bits = def;
    static const char kSection[] = "ZONE CONTROL";
    if (prefs && prefsHasSection(prefs, kSection)) {
        static const struct {
            const char* key;
            uint8_t bit;
        } kKeys[] = {{"Boxes", KVN_ZONE_BOXES},
                     {"Vertical Lines", KVN_ZONE_VERTICAL_LINES},
                     {"Horizontal Lines", KVN_ZONE_HORIZONTAL_LINES}};
        for (const auto& k : kKeys) {
            // Bits of the default outside the three keys survive: from 0xA, with only "Boxes"
            // true, 1 is set and 2 cleared, giving 9.
            if (prefsGetBool(prefs, kSection, k.key))
                bits |= k.bit;
            else
                bits &= uint8_t(~k.bit);
        }
    }
    *out = bits;
}
