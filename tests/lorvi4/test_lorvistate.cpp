// The converter's state and configuration: switches, name/value settings,
// the configuration's versions and keys, the built-in defaults and the
// process-wide settings put back when the state goes.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnsignal.h"
#include "global/image/kvncolor.h"
#include "global/text/ichar.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "tests/lorvi4/lorvitest.h"

namespace {

// Copies the converted text into a std::string and frees the allocated bytes, so callers have
// nothing to release. A null conversion becomes "<null>", which keeps it apart from an empty text
// in the comparisons below: an expected "" fails on null.
std::string Utf8(const ichar* text) {
    char* bytes = istrtoUTF8Alloc(text);
    std::string out = bytes ? bytes : "<null>";
    free(bytes);
    return out;
}

// The expected values show that macros are expanded before the text is judged. "[VALUE Mode]"
// becomes "Yes true" and is on through the word inside it, "[VALUE Off]" becomes "0" and is off,
// and an unknown name counts as off. A number has to lead the text: "-3 apples" is on, "apples 3"
// is off. Both settings are made before the configuration is loaded.
TEST_F(LorviTest, SwitchesAreTrueAnywhereOrANonZeroNumber) {
    ASSERT_EQ(lorviSetValue(state, "Mode", "Yes true"), 0);
    ASSERT_EQ(lorviSetValue(state, "Off", "0"), 0);
    ASSERT_EQ(Load(LorviConfig(500, "")), 0) << kvnErrorText();
    OpenDoc();
    const struct {
        const char* text;
        int on;
    } cases[] = {
        {"TRUE", 1},
        {"x true y", 1},
        {"2", 1},
        {"0", 0},
        {"", 0},
        {"false", 0},
        {"[VALUE Mode]", 1},
        {"[VALUE Off]", 0},
        {"[VALUE Missing]", 0},
        {"-3 apples", 1},
        {"apples 3", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(lorviSwitchOn(state, c.text), c.on) << c.text;
    // Null is a valid argument and means off, like the empty text in the table.
    EXPECT_EQ(lorviSwitchOn(state, nullptr), 0);
    // A switch without a key in the configuration is off.
    EXPECT_EQ(lorviSwitch(state, LORVI_TEXT_OUTPUT), 0);
}

TEST_F(LorviTest, SettingsKeepOneValuePerNameAndAHundredAtMost) {
    ASSERT_EQ(lorviSetValue(state, "RootDir", "/first"), 0);
    ASSERT_EQ(lorviSetValue(state, "RootDir", "/second"), 0);
    // The second value went into the first one's slot, so the count stays at 1 and the value is
    // found at index 0.
    EXPECT_EQ(state->valueCount, 1);
    EXPECT_STREQ(state->values[0], "/second");
    // Names are told apart by case.
    ASSERT_EQ(lorviSetValue(state, "rootdir", "/third"), 0);
    EXPECT_EQ(state->valueCount, 2);
    // "RootDir" and "rootdir" already take two slots, so counting from 2 fills the table exactly
    // to LORVI_MAX_VALUES. The generated names n2, n3 and so on differ from each other; a repeated
    // one would replace a value and leave a slot free.
    for (int i = 2; i < LORVI_MAX_VALUES; i++)
        ASSERT_EQ(lorviSetValue(state, ("n" + std::to_string(i)).c_str(), "v"), 0);
    // A new name in a full table is refused with code 4 and an error text, and the count stays as
    // it was.
    EXPECT_EQ(lorviSetValue(state, "one more", "v"), 4);
    EXPECT_STREQ(kvnErrorText(), "Too many values");
    EXPECT_EQ(state->valueCount, LORVI_MAX_VALUES);
    // A known name is still replaced when the table is full.
    kvnErrorClear();  // the refusal is checked
    EXPECT_EQ(lorviSetValue(state, "RootDir", "/fourth"), 0);
}

TEST_F(LorviTest, SettingsReachTheValueMacro) {
    ASSERT_EQ(lorviSetValue(state, "RootDir", "/first"), 0);
    ASSERT_EQ(lorviSetValue(state, "RootDir", "/second"), 0);
    ASSERT_EQ(Load(LorviConfig(500, "")), 0) << kvnErrorText();
    OpenDoc();
    int length = 0;
    // The expanded text is handed over to the caller, who frees it.
    ichar* text = kvnDocExpandTemplateC(doc, state->style, "[VALUE RootDir]", &length);
    EXPECT_EQ(Utf8(text), "/second");
    free(text);
}

// The rows place 500 as the version that gives no warning: 150 and 450 count as previous, 600 as
// newer. The progressive setting takes effect for 150 but is ignored for 450 and above, so the two
// limits are separate. A version on the wrong side still loads with 0; it adds a message and does
// not fail.
TEST_F(LorviTest, VersionsDecideProgressiveJpegAndTheirWarnings) {
    const char* previous = "from a previous version of Lorvi";
    const char* newer = "has a newer version number";
    const struct {
        int version;
        const char* controls;
        bool progressive, warnsPrevious, warnsNewer;
    } cases[] = {
        {150, "Progressive JPEG =true;\n", true, true, false},
        {150, "Progressive JPEG =false;\n", false, true, false},
        {450, "Progressive JPEG =true;\n", false, true, false},
        {500, "Progressive JPEG =true;\n", false, false, false},
        {600, "Progressive JPEG =true;\n", false, false, true},
    };
    for (const auto& c : cases) {
        // Each row gets a new state, as the picture style and version set by one row would
        // otherwise carry into the next. The sink belongs to the state and has to be set again,
        // and the messages kept by the fixture are cleared so that an earlier row's warning is not
        // found.
        lorviStateFree(state);
        state = lorviStateCreate();
        ASSERT_NE(state, nullptr);
        messages.clear();
        lorviSetSink(state, Keep, this);
        ASSERT_EQ(Load(LorviConfig(c.version, c.controls)), 0) << c.version << kvnErrorText();
        EXPECT_EQ(state->configVersion, c.version);
        EXPECT_EQ(state->picStyle->format == 65, c.progressive) << c.version;
        EXPECT_EQ(Said(previous), c.warnsPrevious) << c.version;
        EXPECT_EQ(Said(newer), c.warnsNewer) << c.version;
    }
}

// A missing key and an unusable value end differently: without the key the rotation stays at -1,
// while "90deg" gives 0 and not 90. Blanks around the number do no harm, so " 270 " gives 270.
TEST_F(LorviTest, RotationIsTakenOnlyAsAWholeNumber) {
    const struct {
        const char* controls;
        int32_t rotation;
    } cases[] = {
        {"Rotation =90;\n", 90},
        {"Rotation =90deg;\n", 0},
        {"Rotation = 270 ;\n", 270},
        {"", -1},
    };
    for (const auto& c : cases) {
        lorviStateFree(state);
        state = lorviStateCreate();
        ASSERT_NE(state, nullptr);
        lorviSetSink(state, Keep, this);
        ASSERT_EQ(Load(LorviConfig(500, c.controls)), 0) << c.controls << kvnErrorText();
        EXPECT_EQ(state->rotation, c.rotation) << c.controls;
    }
}

TEST_F(LorviTest, ControlsAreTrimmedAndMissingOnesKeepTheirValues) {
    ASSERT_EQ(Load(LorviConfig(500,
                               "Text Path = out/[PAGENUM].txt ;\n"
                               "Text Output =true;\n"
                               "Epub Delete Build Dir =true;\n"
                               "Word Map Path = maps/words.txt;\n"
                               "OCR Limit =7;\n")),
              0)
        << kvnErrorText();
    EXPECT_EQ(Utf8(state->textPath), "out/[PAGENUM].txt");
    // With a configuration loaded, a path it does not name is empty, not null, and does not take
    // the built-in template that a load without a configuration gives.
    EXPECT_EQ(Utf8(state->imagePath), "");
    // Switches are stored as their text and judged later by lorviSwitch; a null entry marks a key
    // that was absent. The Epub setting is different: it is turned into a number while loading.
    EXPECT_STREQ(state->switches[LORVI_TEXT_OUTPUT], "true");
    EXPECT_EQ(state->switches[LORVI_IMAGE_OUTPUT], nullptr);
    EXPECT_EQ(state->epubDeleteBuildDir, 1);
    EXPECT_STREQ(state->wordMapPath, "maps/words.txt");
    EXPECT_EQ(state->ocrLimit, 7);
    EXPECT_EQ(state->zoneControl, 255);
}

TEST_F(LorviTest, DefaultsWithoutAConfiguration) {
    ASSERT_EQ(lorviLoadConfig(state, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(Utf8(state->textPath), "[FILENAME]/Page[PAGENUM].txt");
    EXPECT_EQ(Utf8(state->imagePath), "[FILENAME]/Image[PAGENUM]-[PIC_NUM].jpg");
    EXPECT_STREQ(state->cmapsPath, "cmaps");
    EXPECT_STREQ(state->builtInFontsDir, "./fonts");
    EXPECT_EQ(state->rotation, -1);
    EXPECT_EQ(state->zoneControl, 255);
    OpenDoc();
    const int on[] = {LORVI_SYNTH_BOOKMARKS, LORVI_TEXT_OUTPUT, LORVI_IMAGE_OUTPUT};
    // Walks the whole range of switches, so one that is on by default without being listed in `on`
    // fails here, as does a listed one that is off.
    for (int s = 0; s < LORVI_SWITCH_COUNT; s++) {
        const bool expected = std::find(std::begin(on), std::end(on), s) != std::end(on);
        EXPECT_EQ(lorviSwitch(state, LorviSwitch(s)), expected ? 1 : 0) << s;
    }
    EXPECT_NE(state->spooler, nullptr);
}

TEST_F(LorviTest, AConfigurationThatCannotBeReadStopsTheLoad) {
    EXPECT_NE(lorviLoadConfig(state, "missing.cfg"), 0);
    // After the failed load the state still exists and can be asked, but it has no runway.
    EXPECT_EQ(lorviGetRunway(state), nullptr);
    // A bad picture style stops it with the style's code.
    EXPECT_EQ(Load(LorviConfig(500, "", "[IMAGE STYLE]\nFile Format =nonsense;\n[-- END --]\n")),
              14);
}

// A message sink that turns the start of the analysis into a fault. The 11 characters compared are
// the text up to and including the opening quote, so the document's name does not matter. raise
// delivers the signal in the calling thread before it returns, so the fault happens inside the
// converter's call to the sink.
void FaultOnAnalysis(void*, int, const char* text) {
    if (strncmp(text, "Analysing '", 11) == 0) raise(SIGSEGV);
}

// Everything the converter changes for the process comes back when its
// state goes, also after a fault inside the run.
TEST_F(LorviTest, ProcessSettingsComeBackOnEveryPath) {
    // The fixture's state saved the settings before this test set its own.
    lorviStateFree(state);
    // Cleared at once, so that an assertion leaving the test before the next state is made does
    // not leave a freed pointer in the fixture.
    state = nullptr;
    ASSERT_EQ(kvnColorInit(nullptr, nullptr), 0);
    const ColourTransforms before = kvnContext()->colourTransforms;
    // The values set from here on differ from those the converter will use (77 against 1234,
    // columns 0 against 1, "server-fonts" against "conv-fonts"), so a setting that was not put
    // back shows up. They have to be set before lorviStateCreate, which saves what it finds.
    dpSetComplexityLimit(77);
    dpSetDoColumns(0);
    dpSetBuiltInFontsDir("server-fonts");
    ASSERT_EQ(istrSetEscape(KVN_ICHAR_DECIMAL, "&#", ";"), 0);
    ASSERT_EQ(istrSetEncoding("windows-1252"), 0);
    // A copy of the structure, holding the caller's converter and buffer pointers. The checks
    // after the free compare these pointers, so the same open converter must come back; a newly
    // opened one for the same encoding would not do.
    const KVNICharSettings callers = *kvnICharSettings();
    // Kept as a string of its own, since the path is changed by the configuration in the loop.
    const std::string cmaps = dpGetCMapsPath();
    // The normal run comes first and the faulting one second. The second pass saves what the first
    // one put back, so it starts from the same settings.
    for (const bool fault : {false, true}) {
        state = lorviStateCreate();
        ASSERT_NE(state, nullptr);
        lorviSetSink(state, Keep, this);
        ASSERT_EQ(Load(LorviConfig(500,
                                   "CMAP Path =converter-cmaps;\nBuilt In Fonts Dir =conv-fonts;\n"
                                   "Text Output =true;\nText Path =out/p[PAGENUM].txt;\n",
                                   "[LIMITS]\nPageComplexity =1234;\n[-- END --]\n"
                                   "[CHAR MAP]\nEncoding=ISO-8859-1;\n[-- END --]\n")),
                  0)
            << kvnErrorText();
        EXPECT_STREQ(dpGetBuiltInFontsDir(), "conv-fonts");
        // The configuration's code page is open meanwhile.
        EXPECT_NE(kvnICharSettings()->converter, nullptr);
        // The configuration's converter stands beside the caller's, which has to stay open to be
        // put back later.
        EXPECT_NE(kvnICharSettings()->converter, callers.converter);
        writeTextFile("doc.pdf", numberedPages(2));
        const char* const paths[1] = {"doc.pdf"};
        if (fault) {
            // A fault in the middle of the run (the sink hears the analysis
            // start): the trap ends it with 32.
            kvnSignalsInstall();
            // Replaces the Keep sink after the load, so the fault can come from the run alone.
            lorviSetSink(state, FaultOnAnalysis, nullptr);
            EXPECT_EQ(lorviRunGuarded(state, paths, 1, 0, -1), 32);
            EXPECT_EQ(kvnRegionDepth(), -1);
        } else {
            ASSERT_EQ(lorviRunGuarded(state, paths, 1, 0, -1), 0) << kvnErrorText();
            // Read before the state is freed: the converter's own values are still in force after
            // a completed run, and it is the free below that ends them.
            EXPECT_EQ(dpGetComplexityLimit(), 1234);
            EXPECT_EQ(dpGetDoColumns(), 1);
        }
        lorviStateFree(state);
        state = nullptr;
        EXPECT_EQ(dpGetComplexityLimit(), 77) << fault;
        EXPECT_EQ(dpGetDoColumns(), 0) << fault;
        EXPECT_STREQ(dpGetBuiltInFontsDir(), "server-fonts") << fault;
        EXPECT_EQ(dpGetCMapsPath(), cmaps) << fault;
        EXPECT_EQ(kvnContext()->colourTransforms.rgbProfile, before.rgbProfile) << fault;
        EXPECT_EQ(kvnContext()->colourTransforms.labToRgb, before.labToRgb) << fault;
        uint32_t mode = 0;
        char start[KVN_ESCAPE_TEXT_SIZE], end[KVN_ESCAPE_TEXT_SIZE];
        istrGetEscape(&mode, start, end);
        EXPECT_EQ(mode, uint32_t(KVN_ICHAR_DECIMAL)) << fault;
        EXPECT_STREQ(start, "&#") << fault;
        EXPECT_STREQ(end, ";") << fault;
        EXPECT_EQ(kvnICharSettings()->converter, callers.converter) << fault;
        EXPECT_EQ(kvnICharSettings()->convBuffer, callers.convBuffer) << fault;
    }
    // The code page, escape and colour transforms set up by this test belong to the process and
    // would outlast it. They are released after the loop because its checks compare against the
    // caller's open converter.
    istrCloseEncoding();
    istrSetEscape(0, "", "");
    kvnColorFreeTransforms();
}

}  // namespace
