// The zone-control section.
#include "global/io/kvnprefs.h"
#include "runway2/analysis/kvnzonecontrol.h"
#include "tests/testutil.h"

namespace {

class ZoneControlTest : public KvnTest {};

TEST_F(ZoneControlTest, KeysSetAndClearTheirBits) {
    struct {
        const char* name;
        const char* section;  // null: no section
        uint8_t def;
        uint8_t bits;
    } cases[] = {
        {"no section keeps the default", nullptr, 6, 6},
        {"all true", "Boxes =true;\nVertical Lines =TRUE;\nHorizontal Lines = true;\n", 0, 7},
        {"missing keys read false", "Vertical Lines =true;\n", 5, 2},
        {"false clears", "Boxes =false;\nHorizontal Lines =true;\n", 3, 4},
    };
    for (const auto& c : cases) {
        // The other section also sets Boxes, so a reader that ignored section names would not
        // return the default 6 in the first row.
        std::string text =
            "VANDU PREFS\nOWNER:ZadevOdediz\nVERSION:400\n\n[Other]\nBoxes =true;\n"
            "[-- END --]\n";
        if (c.section) text += std::string("\n[ZONE CONTROL]\n") + c.section + "[-- END --]\n";
        KVNPrefs* prefs = nullptr;
        ASSERT_EQ(prefsParseBuffer(&prefs, text.c_str(), nullptr, nullptr, "z.cfg"), 0) << c.name;
        // Starts at a value no row expects, so an unwritten result fails.
        uint8_t out = 0xFF;
        kvnPrefsReadZoneControl(prefs, &out, c.def);
        EXPECT_EQ(out, c.bits) << c.name;
        prefsFree(prefs);
    }
    uint8_t out = 0;
    kvnPrefsReadZoneControl(nullptr, &out, 4);
    EXPECT_EQ(out, 4);
}

}  // namespace
