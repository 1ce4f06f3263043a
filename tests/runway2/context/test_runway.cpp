// The runway context: limits, expansion, getters, nozzles, lookups and the
// macro registry.
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnnozzle.h"
#include "global/text/lookup.h"
#include "global/xml/srep.h"
#include "runway2/document/kvnannot.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"
#include "tests/runway2/runwaytest.h"

namespace {

int LocalYear() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

TEST_F(RunwayTest, CreationSetsTheDefaults) {
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_MAX_WORDS_IN_HEADING), 30);
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_MIN_BUFF_SIZE), 4096);
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_ANGLE_DIFF), 1);
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_SUPERSCRIPT_RATIO), 85);
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_PAGE_COMPLEXITY), 10000);
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_GALLEY_TOLERANCE), 50);
    EXPECT_EQ(kvnRunwayLimitLoaded(runway, KVN_LIMIT_MIN_BUFF_SIZE), 0);
    EXPECT_EQ(runway->nozzleTop, -1);
    EXPECT_EQ(runway->bookmarkIndex, -1);
    EXPECT_EQ(runway->infoFirst, 1);
    EXPECT_EQ(kvnRunwayGetExpandMode(runway), 0);
    EXPECT_EQ(kvnRunwayGetDoc(runway), nullptr);
    EXPECT_EQ(kvnRunwayGetEntityCount(runway), 7);
    EXPECT_EQ(kvnRunwayGetProFormaCount(runway), 1);
    EXPECT_EQ(kvnRunwayGetProForma(runway), 0);  // the last scheme scanned
    EXPECT_EQ(runway->wordList, nullptr);
    EXPECT_EQ(kvnRunwayGetInputMap(runway), nullptr);
    // Nothing without a runway.
    EXPECT_EQ(kvnRunwayGetLimit(nullptr, 1), 0);
    EXPECT_EQ(kvnRunwayFindEntity(nullptr, "Text"), -1);
    kvnRunwayFree(nullptr);
}

TEST_F(RunwayTest, LimitsSectionSetsKnownKeysOnly) {
    kvnRunwayLoadLimits(runway, Prefs("[LIMITS]\nMinBuffSize =8192;\nFoo =3;\nParaFontDiff =abc;\n"
                                      "MinFontSize = 12;\n"));
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_MIN_BUFF_SIZE), 8192);
    EXPECT_EQ(kvnRunwayLimitLoaded(runway, KVN_LIMIT_MIN_BUFF_SIZE), 1);
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_PARA_FONT_DIFF), 0);
    EXPECT_EQ(kvnRunwayLimitLoaded(runway, KVN_LIMIT_PARA_FONT_DIFF), 1);
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_MIN_FONT_SIZE), 12);  // leading blank
    // Foo is no limit: every other limit keeps its default and stays unloaded.
    int loaded = 0;
    for (int i = 0; i < KVN_RUNWAY_LIMIT_SLOTS; i++) loaded += kvnRunwayLimitLoaded(runway, i);
    EXPECT_EQ(loaded, 3);
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_BIG_GAP_RATIO), 4);
    // Expansions still work, from a buffer of 8192.
    EXPECT_EQ(Expand("plain"), "plain");
    // A MinBuffSize of 0 is answered as read, and expansion still works.
    kvnRunwayLoadLimits(runway, Prefs("[LIMITS]\nMinBuffSize =abc;\n"));
    EXPECT_EQ(kvnRunwayGetLimit(runway, KVN_LIMIT_MIN_BUFF_SIZE), 0);
    EXPECT_EQ(Expand(std::string(1000, 'x')), std::string(1000, 'x'));
    // One past the largest buffer still expands.
    kvnRunwayLoadLimits(runway, Prefs("[LIMITS]\nMinBuffSize =3000000;\n"));
    EXPECT_EQ(Expand("plain"), "plain");
}

TEST_F(RunwayTest, ExpansionWritesMacrosAndDoublesItsBuffer) {
    const std::string year = std::to_string(LocalYear());
    int length = -1;
    EXPECT_EQ(Expand("[TODAY %Y]", &length), year);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Expand("a[[b"), "a[b");

    // Text longer than the first buffer: the buffer doubles until it fits.
    std::string big(100000, 'q');
    EXPECT_EQ(Expand(big + "[TODAY %Y]", &length), big + year);
    EXPECT_EQ(length, 100004);

    // Up to 2,072,575 characters there is one, past them none.
    EXPECT_EQ(Expand(std::string(KVN_RUNWAY_EXPAND_MAX - 1, 'z'), &length).size(),
              size_t(KVN_RUNWAY_EXPAND_MAX - 1));
    EXPECT_EQ(length, KVN_RUNWAY_EXPAND_MAX - 1);
    EXPECT_EQ(Expand(std::string(KVN_RUNWAY_EXPAND_MAX + 1, 'z'), &length), "<null>");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_BUFFER_TOO_SMALL);

    // A failing macro still gives what came before it, with the error kept.
    EXPECT_EQ(Expand("before[NOSUCH]after", &length), "before");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_UNKNOWN_MACRO);
}

TEST_F(RunwayTest, GettersExpandAndConvert) {
    KVNPrefs* prefs = Prefs(
        "[S]\nT1 = TRUE;\nT2 =2;\nT3 =yes;\nT4 =;\nT5 =\ttrue;\nT6 =True ;\nN1 = 42x;\n"
        "N2 =abc;\nY =[TODAY %Y];\nS =a[TODAY %Y]b;\n");
    struct BoolCase {
        const char* key;
        int32_t value;
    } bools[] = {{"T1", 1}, {"T2", 2}, {"T3", 0}, {"T4", 0}, {"T5", 1}, {"T6", 0}, {"Missing", 0}};
    for (const BoolCase& c : bools) {
        EXPECT_EQ(kvnRunwayPrefGetBool(runway, prefs, "S", c.key), c.value) << c.key;
    }
    EXPECT_EQ(kvnRunwayPrefGetInt(runway, prefs, "S", "N1"), 42);
    EXPECT_EQ(kvnRunwayPrefGetInt(runway, prefs, "S", "N2"), 0);
    EXPECT_EQ(kvnRunwayPrefGetInt(runway, prefs, "S", "Missing"), 0);
    EXPECT_EQ(kvnRunwayPrefGetInt(runway, prefs, "S", "Y"), LocalYear());
    char* s = kvnRunwayPrefGetString(runway, prefs, "S", "S");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), "a" + std::to_string(LocalYear()) + "b");
    free(s);
    EXPECT_EQ(kvnRunwayPrefGetString(runway, prefs, "S", "Missing"), nullptr);
}

TEST_F(RunwayTest, NozzleStackHoldsForty) {
    for (int i = 0; i < KVN_RUNWAY_MAX_NOZZLES; i++) {
        ASSERT_EQ(kvnRunwayPushNozzle(runway, kvnMemNozzleCreate(0)), 0) << i;
    }
    KVNNozzle* extra = kvnMemNozzleCreate(0);
    EXPECT_EQ(kvnRunwayPushNozzle(runway, extra), KVN_ERR_STACK_OVERFLOW);
    EXPECT_STREQ(kvnErrorText(), "Too many nozzles");
    EXPECT_EQ(runway->nozzleTop, KVN_RUNWAY_MAX_NOZZLES - 1);
    kvnNozzleFree(extra);  // a refused nozzle stays the caller's
    for (int i = 0; i < KVN_RUNWAY_MAX_NOZZLES; i++) ASSERT_EQ(kvnRunwayPopNozzle(runway), 0);
    EXPECT_EQ(kvnRunwayPopNozzle(runway), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_STREQ(kvnErrorText(), "Nozzle stack");
    EXPECT_EQ(runway->nozzleTop, -1);
}

TEST_F(RunwayTest, WritingGoesDownToTheFirstFinalNozzle) {
    KVNNozzle* bottom = kvnMemNozzleCreate(0);
    KVNNozzle* final = kvnMemNozzleCreate(1);
    KVNNozzle* top = kvnMemNozzleCreate(0);
    for (KVNNozzle* n : {bottom, final, top}) ASSERT_EQ(kvnRunwayPushNozzle(runway, n), 0);
    ASSERT_EQ(kvnRunwayWriteToNozzles(runway, nullptr, u"abc"), 0);
    for (auto [nozzle, text] : {std::pair{top, u"abc"}, {final, u"abc"}, {bottom, u""}}) {
        int n = 0;
        ichar* got = kvnMemNozzleGetText(nozzle, &n);
        EXPECT_EQ(std::u16string(got), text);
        free(got);
    }
}

TEST_F(RunwayTest, WritingWithAnEmptyStackMakesOutputTxt) {
    ASSERT_EQ(kvnRunwayWriteToNozzles(runway, nullptr, u"first "), 0);
    ASSERT_EQ(runway->nozzleTop, 0);
    KVNNozzle* made = runway->nozzles[0];
    EXPECT_EQ(made->kind, KVN_NOZZLE_FILE);
    EXPECT_EQ(made->isFinal, 1);
    ASSERT_EQ(kvnRunwayWriteToNozzles(runway, nullptr, u"second"), 0);
    EXPECT_EQ(runway->nozzleTop, 0);
    EXPECT_EQ(runway->nozzles[0], made);
    // The file takes its place when the nozzle goes with the runway.
    kvnRunwayFree(runway);
    runway = nullptr;
    EXPECT_EQ(readTextFile(at("output.txt")), "first second");
}

TEST_F(RunwayTest, LookupTablesByName) {
    writeTextFile(at("one.txt"), "alpha:A\nbeta:B\n");
    writeTextFile(at("two.txt"), "gamma:C\n");
    KVNPrefs* prefs = Prefs("[LOOKUPS]\nWordMap =" + at("one.txt") +
                            ";\nEmpty =;\nByline =" + at("two.txt") + ";\n");
    ASSERT_EQ(kvnRunwayLoadLookups(runway, prefs), 0);
    EXPECT_EQ(runway->lutCount, 2);
    ASSERT_NE(kvnRunwayGetLut(runway, "WordMap"), nullptr);
    EXPECT_EQ(kvnLookupCount(kvnRunwayGetLut(runway, "WordMap")), 2);
    EXPECT_EQ(kvnRunwayGetLut(runway, "wordmap"), nullptr);  // names are exact
    EXPECT_EQ(kvnRunwayGetLut(runway, "Empty"), nullptr);

    // The same name again replaces the table and keeps the count.
    ASSERT_EQ(kvnRunwayLoadLut(runway, at("two.txt").c_str(), "WordMap"), 0);
    EXPECT_EQ(runway->lutCount, 2);
    EXPECT_EQ(kvnLookupCount(kvnRunwayGetLut(runway, "WordMap")), 1);

    for (int i = 2; i < KVN_RUNWAY_MAX_LUTS; i++) {
        std::string name = "T" + std::to_string(i);
        ASSERT_EQ(kvnRunwayLoadLut(runway, at("two.txt").c_str(), name.c_str()), 0) << i;
    }
    EXPECT_EQ(kvnRunwayLoadLut(runway, at("two.txt").c_str(), "One too many"), KVN_ERR_LIMIT);
    EXPECT_STREQ(kvnErrorText(), "Too many luts loaded");
    EXPECT_EQ(runway->lutCount, KVN_RUNWAY_MAX_LUTS);
    EXPECT_EQ(kvnRunwayGetLut(runway, "One too many"), nullptr);
    // An existing name still loads when the table is full.
    EXPECT_EQ(kvnRunwayLoadLut(runway, at("one.txt").c_str(), "T2"), 0);
    // A missing file fails with the loader's error.
    EXPECT_NE(kvnRunwayLoadLut(runway, at("missing.txt").c_str(), "T3"), 0);
    EXPECT_EQ(kvnRunwayLoadLut(runway, "", "T3"), 0);
}

TEST_F(RunwayTest, RegistryHoldsTheBuiltFamilies) {
    // Families not built yet are absent. The registry holds at most 149 sets:
    // a family added later changes this count and must stay within that.
    EXPECT_EQ(runway->macros->setCount, 106);  // date, 104 runway sets, entity
    EXPECT_LE(runway->macros->setCount, KVN_SREP_MAX_SETS);
    // The date set answers first; entity names come after the runway's sets.
    EXPECT_EQ(Expand("[YESTERDAY %Y]").size(), 4u);
    EXPECT_EQ(Expand("[Headline]", nullptr), "");
    EXPECT_EQ(kvnErrorCode(), 0);  // the "Story" scheme's, from an empty display list
    // The families stand in their fixed order.
    const char* const order[] = {
        "ALIGN",     "HEAD",        "INCLUDE",        "INCLUDETO", "COLOR",   "FONTSIZE",
        "STORY_NUM", "PIC_COUNT",   "SECTION",        "ROWSPAN",   "COUNTER", "HTTP_SAFE",
        "POSX",      "VALUE",       "BYLINE",         "PATHNAME",  "TARGET",  "THREAD_TITLE",
        "THREAD_ID", "MEDIACHANGE", "ISSNGLLINEPARA", "Headline",  "ISEQUAL", "PARACOUNT",
        "HIGHLIGHT", "LABEL",       "GLYPHNAME",      "UCHARVAL",  "ANGLE",   "FOOTID"};
    for (size_t i = 1; i < sizeof order / sizeof order[0]; i++)
        EXPECT_LT(SetIndexOf(order[i - 1]), SetIndexOf(order[i])) << order[i];
    EXPECT_EQ(SetIndexOf("FOOTID"), runway->macros->setCount - 1);
    EXPECT_EQ(Expand("[NoEntity]"), "");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_UNKNOWN_MACRO);
}

TEST_F(RunwayTest, AllFamiliesLeaveRoomWithinTheRegistryLimit) {
    // Sets beyond the families fill the registry up to its 149 sets; the
    // next is refused and the families still answer.
    auto never = [](const ichar*, void*) { return 0; };
    int rc = 0;
    while (rc == 0) {
        KVNMacroSet* set = CreatTarget(never, nullptr, nullptr, nullptr);
        ASSERT_NE(set, nullptr);
        rc = srepRegister(runway->macros, set);
        if (rc) free(set);
    }
    EXPECT_EQ(rc, KVN_ERR_NO_MEMORY);
    EXPECT_STREQ(kvnErrorText(), "Too many macros defined");
    EXPECT_EQ(runway->macros->setCount, KVN_SREP_MAX_SETS);
    EXPECT_EQ(Expand("[ALIGN l]|[INCLUDELINE]"), "|[INCLUDELINE]");
}

TEST_F(RunwayTest, SmallAccessors) {
    int marker = 0;
    auto* doc = reinterpret_cast<KVNDoc*>(&marker);
    kvnRunwaySetDoc(runway, doc);
    EXPECT_EQ(kvnRunwayGetDoc(runway), doc);
    kvnRunwaySetExpandMode(runway, 1);
    EXPECT_EQ(kvnRunwayGetExpandMode(runway), 1);
    kvnRunwaySetExpandMode(runway, 0);

    ASSERT_EQ(kvnRunwayAddImageName(runway, "a.png"), 0);
    ASSERT_EQ(kvnRunwayAddImageName(runway, "b.png"), 0);
    EXPECT_EQ(runway->imageCount, 2);
    EXPECT_EQ(std::string(static_cast<char*>(kvnBufferGetData(runway->imageNames)),
                          kvnBufferGetLength(runway->imageNames)),
              std::string("a.png\0b.png\0", 12));

    std::string longDir(600, 'd');
    EXPECT_EQ(kvnRunwaySetFontsDir(runway, longDir.c_str()), 0);
    EXPECT_EQ(strlen(runway->fontsDir), size_t(KVN_RUNWAY_PATH_SIZE - 1));
    kvnRunwaySetPdfPath(runway, u"/out/x.pdf");
    EXPECT_EQ(std::u16string(kvnRunwayGetPdfPath(runway)), u"/out/x.pdf");
    kvnRunwaySetPdfPath(runway, nullptr);
    EXPECT_EQ(std::u16string(kvnRunwayGetPdfPath(runway)), u"");

    KVNProgress* progress = kvnProgressCreate(10);
    kvnRunwaySetProgress(runway, progress);
    EXPECT_EQ(kvnRunwayGetProgress(runway), progress);
    EXPECT_EQ(dpGetProgress(), progress);
    kvnRunwaySetProgress(runway, nullptr);
    kvnProgressFree(progress);

    // Display list: heads are appended and kept as given.
    DItem* heads[3] = {reinterpret_cast<DItem*>(&marker), nullptr, reinterpret_cast<DItem*>(doc)};
    ASSERT_EQ(kvnRunwayAddDisplayItems(runway, heads, 2), 0);
    ASSERT_EQ(kvnRunwayAddDisplayItems(runway, heads + 2, 1), 0);
    EXPECT_EQ(runway->displayCount, 3);
    EXPECT_EQ(runway->displayItems[2], heads[2]);
    kvnRunwayClearDisplayList(runway);
    EXPECT_EQ(runway->displayCount, 0);
    EXPECT_EQ(runway->displayItems, nullptr);
    EXPECT_EQ(kvnRunwayOutputDisplayList(runway, nullptr), 0);  // nothing to write
}

}  // namespace
