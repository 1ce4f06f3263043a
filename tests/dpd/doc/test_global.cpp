// The engine's global record: start-up, settings, paths, passwords, colours,
// the font-family word lists and counters.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dppath.h"
#include "dpd/doc/dpglobal.h"
#include "global/text/hyphenate.h"
#include "tests/dpd/dptest.h"

namespace {

// Checks the engine's process-wide record through its public get and set calls. The tests set a
// value with one call and read it back with another, so they depend on call order within a test: a
// setter's return value is about the state left by the call before it. Tests that need start
// values, or no record at all, free the record and start the engine again. The helpers turn the
// engine's word lists and colours into standard vectors, so that whole lists can be compared in
// one expectation.
class GlobalTest : public DpTest {
protected:
    void Write(const std::string& name, const std::string& bytes) { writeTextFile(at(name), bytes); }
    // Walks the array up to the entry whose text is null, so a null list and a list with only that
    // end entry both give an empty vector. Each stored length is checked against the counted one
    // on the way.
    static std::vector<std::string> Words(const DPFontWord* list) {
        std::vector<std::string> out;
        for (; list && list->text; list++) {
            // The converted text is a separate allocation; push_back copies it, so it can be freed
            // at the end of the round.
            char* utf8 = istrtoUTF8Alloc(list->text);
            out.push_back(utf8);
            EXPECT_EQ(list->length, istrlen(list->text));
            free(utf8);
        }
        return out;
    }
    // Takes three components without looking at the colour's count, so it suits only colours with
    // at least three.
    static std::vector<float> Comps(const DPColour* c) {
        return {c->comps[0], c->comps[1], c->comps[2]};
    }
};

}  // namespace

TEST_F(GlobalTest, SecondInitChangesNothing) {
    DPGlobal* g = dpGetGlobal();
    // 3 differs from the start value 0, so a second start that reset the record would show up
    // below.
    dpSetWireframeMode(3);
    EXPECT_EQ(dpdInit(), 0);
    EXPECT_EQ(dpGetGlobal(), g);
    EXPECT_EQ(dpGetWireframeMode(), 3);
    EXPECT_NE(dpGetSharedDocData(), nullptr);  // FreeType started
}

TEST_F(GlobalTest, StartUpHandsThePathWalkerToTheFoundation) {
    // The foundation's path-shape analysis reaches the engine's walker only
    // through this registration.
    KVNPathEnumerator registered = kvnSetPathEnumerator(nullptr);
    // The setter hands back the previous walker, so storing null is how the test reads the
    // registration; the next call has to put it back.
    EXPECT_EQ(registered, &dpPathEnum);
    kvnSetPathEnumerator(registered);
}

TEST_F(GlobalTest, StartValues) {
    // The getters in the table share one signature, so a plain function pointer is enough, and the
    // name identifies the row that fails.
    struct Row {
        const char* name;
        int (*get)();
        int start;
    };
    const Row rows[] = {
        {"layout option", dpGetLayoutOption, 1},         {"do underlining", dpGetDoUnderlining, 1},
        {"render option 2", dpGetRenderOption2, 1},      {"include cropped text", dpGetIncludeCroppedText, 1},
        {"justify option", dpGetJustifyOption, 1},       {"subset fonts", dpGetSubsetFonts, 1},
        {"tidy resources", dpGetTidyResources, 1},       {"optimise save", dpGetOptimiseSave, 1},
        {"unique ids", dpGetUniqueIdsEnabled, 1},        {"make text lines", dpGetMakeTLines, 1},
        {"scale line widths", dpGetScaleLineWidths, 1},  {"edit mark mode", dpGetEditMarkMode, 1},
        {"redaction mode", dpGetRedactMode, 1},          {"complexity limit", dpGetComplexityLimit, 4000000},
        {"Helvetica as Arial", dpGetHelveticaArial, 1},  {"reflow on transform", dpGetReflowOnTransform, 1},
        {"galley box editable", dpGetGalleyBoxEditable, 1}, {"show guides", dpGetShowGuides, 1},
        {"delete text clips", dpGetDeleteTextClips, 1},  {"all characters", dpAllCharsAvailable, 1},
        {"wireframe", dpGetWireframeMode, 0},            {"do tabs", dpGetDoTabs, 0},
        {"classic output", dpGetPDF14Compat, 0},         {"keep unique ids", dpGetKeepUIDs, 0},
        {"PDF/A", dpGetPDFAMode, 0},                     {"write option", dpGetWriteOption, 0},
    };
    // The engine fixture hides guides for the other tests: a fresh start.
    dpdFree();
    // Stops the test on failure, since the getters below would otherwise be read without a record.
    ASSERT_EQ(dpdInit(), 0);
    for (const Row& r : rows) EXPECT_EQ(r.get(), r.start) << r.name;
    EXPECT_EQ(dpGetBoxSelect(), 0);
    EXPECT_EQ(dpGetGlobal()->textAdjustment, 1);
    EXPECT_EQ(dpGetPrevChar(), 0);
    EXPECT_EQ(dpGetInputMap(), nullptr);
}

TEST_F(GlobalTest, SetterKinds) {
    // Old: the previous value as 0 or 1.
    EXPECT_EQ(dpSetTidyResources(0), 1);
    EXPECT_EQ(dpGetTidyResources(), 0);
    // The 7 comes back as 1 from the next call, whereas the redaction mode below returns its 7
    // unchanged.
    EXPECT_EQ(dpSetDoTabs(7), 0);
    EXPECT_EQ(dpSetDoTabs(0), 1);
    // Previous value itself.
    EXPECT_EQ(dpSetRedactMode(7), 1);
    EXPECT_EQ(dpSetRedactMode(0), 7);
    EXPECT_EQ(dpSetPDF14Compat(1), 0);
    EXPECT_EQ(dpGetPDF14Compat(), 1);
    // Nonzero stored as 1.
    dpSetSubsetInProgress(5);
    EXPECT_EQ(dpGetSubsetInProgress(), 1);
    // Written through one name and read through another: both calls work on the same value, which
    // started at 1.
    dpSetLayoutOption2(0);
    EXPECT_EQ(dpGetLayoutOption(), 0);
    // Minimise reflow stays off.
    dpSetMinimiseReflow(1);
    EXPECT_EQ(dpGetMinimiseReflow(), 0);
    // The sense is inverted: marking characters as missing turns the availability answer from 1 to
    // 0.
    dpSetCharsMissing(2);
    EXPECT_EQ(dpAllCharsAvailable(), 0);
    int map = 0;
    EXPECT_EQ(dpSetInputMap(&map), nullptr);
    // Passing null returns the stored address and also keeps the record from holding a pointer to
    // a local variable.
    EXPECT_EQ(dpSetInputMap(nullptr), &map);
}

TEST_F(GlobalTest, WithoutTheRecord) {
    dpdFree();
    EXPECT_EQ(dpGetDoBidi(), 0);
    EXPECT_EQ(dpSetDoBidi(1), 0);
    // Tidy resources starts at 1, so an answer of 0 here comes from the absent record and not from
    // a previous value.
    EXPECT_EQ(dpSetTidyResources(0), 0);
    dpSetFinalSave(1);
    EXPECT_EQ(dpGetFinalSave(), 0);
    ASSERT_EQ(dpdInit(), 0);
}

TEST_F(GlobalTest, SystemFontPaths) {
    const char* paths[] = {dir.c_str(), "ab", "/no/such/fonts"};
    // Unusable entries are skipped without failing the call: three paths go in, 0 comes back and
    // one path is kept.
    EXPECT_EQ(dpSetSystemFontPath(paths, 3), 0);
    int32_t n = 0;
    char** list = dpGetSystemFontPaths(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], dir);

    const char* withHole[] = {dir.c_str(), nullptr};
    // A null entry is an error, unlike a path that is skipped, and the whole list ends up empty
    // even though the entry before it was usable.
    EXPECT_EQ(dpSetSystemFontPath(withHole, 2), KVN_ERR_OPEN_FAILED);
    // Finding the text at position 0 makes this a prefix test, so more text may follow it.
    EXPECT_EQ(std::string(kvnErrorText()).rfind("font path undefined", 0), 0u);
    EXPECT_EQ(dpGetSystemFontPaths(&n), nullptr);
    EXPECT_EQ(n, 0);
    kvnErrorClear();
    EXPECT_EQ(dpSetSystemFontPath(nullptr, 0), 0);
}

TEST_F(GlobalTest, Paths) {
    std::string missing = at("missing");
    EXPECT_EQ(dpSetCMapsPath(missing.c_str()), KVN_ERR_NOT_EXIST);
    EXPECT_EQ(kvnErrorText(), "'" + missing + "'");
    // The path is stored although reading it failed, which is why the repeated call below counts
    // as unchanged and returns 0.
    EXPECT_EQ(dpGetCMapsPath(), missing);
    kvnErrorClear();
    EXPECT_EQ(dpSetCMapsPath(missing.c_str()), 0);  // the same path reads nothing
    EXPECT_EQ(kvnErrorCode(), 0);

    EXPECT_EQ(dpSetUnifontPath(missing.c_str()), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(dpGetUnifontPath(), missing);
    // One byte is enough for the path to be accepted, so setting it does not require a valid font.
    Write("unifont.ttf", "x");
    EXPECT_EQ(dpSetUnifontPath(at("unifont.ttf").c_str()), 0);

    dpSetAppVersion("12345678901234567890123");  // cut to its 19 characters
    EXPECT_STREQ(dpGetAppVersion(), "1234567890123456789");
    // 0xE9 is a single ichar but comes back as the two UTF-8 bytes C3 A9.
    const ichar user[] = {'J', 0xE9, 0};
    dpSetChangeUser(user);
    EXPECT_STREQ(dpGetChangeUser(), "J\xC3\xA9");
    EXPECT_STREQ(dpGetOpenLogPath(), "");
    EXPECT_EQ(dpGetStampName(0), nullptr);
}

TEST_F(GlobalTest, HyphenationDictionary) {
    EXPECT_EQ(dpSetHyphenationDict(ZV_SOURCE_DIR "/resources/hyphenation/hyph-en-us.tex"), 0);
    KVNHyphenDict* dict = dpGetHyphenationDict();
    // Must stop here on null, since the next line reads through the pointer.
    ASSERT_NE(dict, nullptr);
    EXPECT_GT(dict->patternCount, 1000);
    EXPECT_EQ(dpSetHyphenationDict(""), 0);
    EXPECT_EQ(dpGetHyphenationDict(), nullptr);
    EXPECT_NE(dpSetHyphenationDict(at("none.tex").c_str()), 0);
    EXPECT_EQ(dpGetHyphenationDict(), nullptr);
}

TEST_F(GlobalTest, Counters) {
    // The counter returns its value before stepping, so the first id is 0. The change count below
    // is separate: three ids taken leave it untouched, and one increment makes it 1.
    EXPECT_EQ(dpNextVisualId(), 0u);
    EXPECT_EQ(dpNextVisualId(), 1u);
    EXPECT_EQ(dpNextVisualId(), 2u);
    dpVisChangeCountInc();
    EXPECT_EQ(dpVisChangeCountGet(), 1u);
}

TEST_F(GlobalTest, Colours) {
    // These components run from 0 to 1, while the change colour below is returned on the 0 to 255
    // scale it was set with.
    EXPECT_EQ(Comps(dpGetInvisibleColour()), (std::vector<float>{1.0f, 163 / 255.0f, 225 / 255.0f}));
    float opacity = 0;
    const DPColour* field = dpGetFormFieldColour(&opacity);
    EXPECT_EQ(field->space, DP_CS_DEVICE_RGB);
    EXPECT_EQ(field->count, 3);
    EXPECT_FLOAT_EQ(opacity, 0.75f);
    EXPECT_EQ(dpGetRedactColour(), nullptr);

    DPColour c{};
    // The return value tells whether a change colour has been set: 0 now, 1 after the set call.
    EXPECT_EQ(dpGetChangeCol(&c), 0);
    ASSERT_EQ(dpSetChangeCol(255, 0, 128), 0);
    ASSERT_EQ(dpGetChangeCol(&c), 1);
    EXPECT_EQ(Comps(&c), (std::vector<float>{255, 0, 128}));

    struct Row {
        int n;
        std::vector<float> rgb;
    };
    // Index 6 is index 0 with each component multiplied by 5/6: 255 becomes 212.5 and 204 becomes
    // 170.
    const Row rows[] = {{0, {255, 204, 204}}, {1, {204, 255, 255}}, {6, {212.5f, 170, 170}}, {3, {255, 204, 255}}};
    for (const Row& r : rows) {
        dpColourFromIndex(&c, r.n);
        std::vector<float> got = Comps(&c);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], r.rgb[i], 1e-3) << r.n;
    }
}

TEST_F(GlobalTest, FontFamilyWords) {
    // Blank lines separate the three lists, in the order style, bold, italic. The sample also has
    // a byte order mark that must not stick to the first word, a word present in two lists, a
    // non-ASCII letter and a CRLF line end.
    Write("fontFamilyNames.txt", "\xEF\xBB\xBFRegular\nBold\n\nBold\nF\xC3\xA9tt\n\nItalic\r\n");
    dpSetBuiltInFontsDir(dir.c_str());
    DPFontWord *style, *bold, *italic;
    ASSERT_EQ(dpLoadFontFamilyNames(&style, &bold, &italic), 0);
    EXPECT_EQ(Words(style), (std::vector<std::string>{"Regular", "Bold"}));
    EXPECT_EQ(Words(bold), (std::vector<std::string>{"Bold", "F\xC3\xA9tt"}));
    EXPECT_EQ(Words(italic), (std::vector<std::string>{"Italic"}));
    DPFontWord* again = nullptr;
    // Null is accepted for lists the caller does not want. The same pointer comes back, so the
    // second call reuses the loaded words and a caller must not free them.
    EXPECT_EQ(dpLoadFontFamilyNames(&again, nullptr, nullptr), 0);
    EXPECT_EQ(again, style);
}

TEST_F(GlobalTest, FontFamilyWordsFailOnce) {
    DPFontWord *style, *bold, *italic;
    EXPECT_EQ(dpLoadFontFamilyNames(&style, &bold, &italic), KVN_ERR_OPEN_FAILED);
    // The failure is reported through the return value alone; the error record stays clear.
    EXPECT_EQ(kvnErrorCode(), 0);
    // The three pointers were never initialised here, so this also relies on the failed call
    // having set them.
    EXPECT_TRUE(Words(style).empty() && Words(bold).empty() && Words(italic).empty());
    // A failed load is not retried.
    dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources");
    // The directory is now the one that loads in the next test, yet the remembered failure is
    // returned.
    EXPECT_EQ(dpLoadFontFamilyNames(&style, &bold, &italic), KVN_ERR_OPEN_FAILED);
}

TEST_F(GlobalTest, ShippedFontFamilyWords) {
    dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources");
    DPFontWord *style, *bold, *italic;
    ASSERT_EQ(dpLoadFontFamilyNames(&style, &bold, &italic), 0);
    std::vector<std::string> s = Words(style), b = Words(bold), i = Words(italic);
    // One expected word per list is looked up instead of comparing whole lists, so words can be
    // added to the resource without breaking the test.
    EXPECT_NE(std::find(s.begin(), s.end(), "Regular"), s.end());
    EXPECT_NE(std::find(b.begin(), b.end(), "Bold"), b.end());
    EXPECT_NE(std::find(i.begin(), i.end(), "Oblique"), i.end());
}
