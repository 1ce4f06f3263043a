// Entities, pro formas and their schemes.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "global/io/kvnnozzle.h"
#include "global/xml/srep.h"
#include "runway2/document/kvnannot.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"
#include "tests/runway2/runwaytest.h"

namespace {

using Scheme = std::vector<std::pair<std::string, int32_t>>;  // entity name, repeat mode

Scheme SchemeOf(Runway* runway, int32_t id) {
    Scheme out;
    for (SchemeNode* n = kvnProFormaGetScheme(runway, id); n; n = n->next) {
        const char* name = kvnEntityGetName(runway, n->entity);
        out.emplace_back(name ? name : "<none>", n->repeat);
    }
    return out;
}

// Asks for both strings at once and hands back the one wanted. A null pointer is reported as
// "<null>", so an expectation of u"" proves that the markup is present and empty rather than
// missing.
std::u16string Markup(Runway* runway, int32_t id, bool start) {
    const ichar* s = nullptr;
    const ichar* e = nullptr;
    kvnEntityGetMarkup(runway, id, &s, &e);
    const ichar* t = start ? s : e;
    return t ? std::u16string(t) : u"<null>";
}

TEST_F(RunwayTest, DefaultEntities) {
    // The position of a row is the id expected for its entity: Text is 0, Headline 1, and so on up
    // to Photo with 6.
    struct Row {
        const char* name;
        int32_t colour, linkMode, spanMarkup, linkToImage;
    } rows[] = {
        {"Text", 0x0000a0, 1, 1, 0},     {"Headline", 0xd00000, 0, 0, 0},
        {"BreakOut", 0xd05000, 0, 0, 0}, {"SubHead", 0xd05000, 0, 0, 0},
        {"Byline", 0x00d000, 0, 0, 0},   {"Caption", 0xd030d0, 0, 0, 1},
        {"Photo", 0, 0, 0, 0},
    };
    // An ASSERT, since the loop below dereferences entities[0] to entities[6] and must not start
    // when one is absent.
    ASSERT_EQ(kvnRunwayGetEntityCount(runway), 7);
    for (int32_t id = 0; id < 7; id++) {
        const Row& r = rows[id];
        const Entity* e = runway->entities[id];
        EXPECT_EQ(e->id, id);
        EXPECT_STREQ(kvnEntityGetName(runway, id), r.name);
        EXPECT_EQ(kvnRunwayFindEntity(runway, r.name), id);
        EXPECT_EQ(e->colour, r.colour) << r.name;
        EXPECT_EQ(kvnEntityGetLinkMode(runway, id), r.linkMode) << r.name;
        EXPECT_EQ(kvnEntityGetSpanMarkup(runway, id), r.spanMarkup) << r.name;
        EXPECT_EQ(kvnEntityLinksToImage(runway, id), r.linkToImage) << r.name;
        EXPECT_EQ(e->forceOutput, 0);
        EXPECT_EQ(Markup(runway, id, true), u"");
    }
    EXPECT_EQ(kvnEntityDefaults(runway), 6);  // again: the same ids
    EXPECT_EQ(kvnRunwayGetEntityCount(runway), 7);

    // Name tests.
    EXPECT_TRUE(kvnEntityIsPhoto(runway, 6));
    EXPECT_TRUE(kvnEntityIsBody(runway, 0));
    EXPECT_FALSE(kvnEntityIsHead(runway, 1));  // "Headline" holds no lower-case "head"
    // The lower-case name has to become an entity of its own. Had the call answered with the id of
    // "SubHead", the case-sensitive search for "head" would fail here as it does for "Headline".
    EXPECT_TRUE(kvnEntityIsHead(runway, kvnEntityCreate(runway, "subhead")));
    EXPECT_FALSE(kvnEntityIsByline(runway, 4));
    EXPECT_FALSE(kvnEntityIsPhoto(runway, 500));

    // Id 255 is "no entity"; other ids without an entity are out of range.
    EXPECT_EQ(kvnEntityGetSpanMarkup(runway, KVN_ENTITY_NONE), 1);
    EXPECT_EQ(kvnEntityGetLinkMode(runway, KVN_ENTITY_NONE), 0);
    // Both output pointers may be null for the "no entity" id; the call still reports success.
    EXPECT_EQ(kvnEntityGetMarkup(runway, KVN_ENTITY_NONE, nullptr, nullptr), 0);
    EXPECT_EQ(Markup(runway, KVN_ENTITY_NONE, false), u"");
    EXPECT_EQ(kvnEntitySetLinkMode(runway, 900, 1), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "Entity id out of range");
    // An unknown name falls back to 0, which is also the id of Text. kvnRunwayFindEntity gives -1
    // for a miss, so it is the call to use when the two must be told apart.
    EXPECT_EQ(kvnEntityGetId(runway, "Missing"), 0);
    EXPECT_EQ(kvnEntityGetId(runway, "Caption"), 5);
}

TEST_F(RunwayTest, EntitySectionsUpdateOrCreate) {
    KVNPrefs* prefs = Prefs(
        "[ENTITY:  Headline]\nColour =255;\nStart =<h1>;\nEnd =</h1>;\nNesting Level =2;\n"
        "Body Font = Times:12;\nFont = Times;\nLink Mode =true;\n"
        "[ENTITY:Quote]\nSpan Markup =0;\nForce Output =1;\nLink To Image =TRUE;\n"
        "[ENTITY:Pull]\nColour =7;\n");
    ASSERT_EQ(kvnEntityLoad(runway, prefs), 0) << kvnErrorText();
    // Seven defaults plus Quote and Pull. The Headline section updates entity 1 in place; had the
    // blanks after its colon been kept as part of the name, the count would be 10.
    EXPECT_EQ(kvnRunwayGetEntityCount(runway), 9);
    EXPECT_EQ(kvnRunwayFindEntity(runway, "  Headline"), -1);

    const Entity* head = runway->entities[1];
    EXPECT_EQ(head->colour, 255);
    // The default was 0, so the 1 comes from the section. "true" here and "TRUE" in the Quote
    // section are both read as 1.
    EXPECT_EQ(head->linkMode, 1);
    // Headline starts out with 0 here, as DefaultEntities shows, so a section that lacks the key
    // sets 1 instead of keeping the old value.
    EXPECT_EQ(head->spanMarkup, 1);  // no "Span Markup" key
    EXPECT_EQ(head->markup.nesting, 2);
    EXPECT_EQ(Markup(runway, 1, true), u"<h1>");
    EXPECT_EQ(Markup(runway, 1, false), u"</h1>");
    // Each font goes in front; sizes 12 and 0 are two entries.
    ASSERT_NE(head->fonts, nullptr);
    EXPECT_STREQ(head->fonts->name, "Times");
    // "Font = Times" names no size, which is stored as 0. It stands after "Body Font = Times:12"
    // in the section and therefore ends up at the head of the list.
    EXPECT_FLOAT_EQ(head->fonts->size, 0.0f);
    ASSERT_NE(head->fonts->next, nullptr);
    EXPECT_STREQ(head->fonts->next->name, "Times");
    EXPECT_FLOAT_EQ(head->fonts->next->size, 12.0f);
    EXPECT_EQ(head->fonts->next->next, nullptr);

    // New entities take the next ids, in file order.
    ASSERT_EQ(kvnRunwayFindEntity(runway, "Quote"), 7);
    const Entity* quote = runway->entities[7];
    EXPECT_EQ(quote->spanMarkup, 0);
    EXPECT_EQ(quote->forceOutput, 1);
    int32_t toImage = 0;
    // This getter returns a status and passes the value through the pointer, unlike
    // kvnEntityLinksToImage, which returns the value itself.
    EXPECT_EQ(kvnEntityGetLinkToImage(runway, 7, &toImage), 0);
    EXPECT_EQ(toImage, 1);
    EXPECT_EQ(kvnRunwayFindEntity(runway, "Pull"), 8);
    EXPECT_EQ(runway->entities[8]->spanMarkup, 1);

    // A later section without Start or End empties the markup again.
    ASSERT_EQ(kvnEntityLoad(runway, Prefs("[ENTITY:Headline]\nColour =1;\n")), 0);
    EXPECT_EQ(Markup(runway, 1, true), u"");
    ASSERT_EQ(kvnRunwayClearEntities(runway), 0);
    // The entity is still in its slot after the clear and can be dereferenced; its font list is
    // what has gone.
    EXPECT_EQ(runway->entities[1]->fonts, nullptr);
}

TEST_F(RunwayTest, EntityIdsSkip255AndEndAt999) {
    std::vector<int32_t> ids;
    // The loop has no bound of its own and relies on kvnEntityCreate failing once the slots are
    // used up.
    for (int i = 0;; i++) {
        // With ids 0 to 6 taken, E0 gets 7 and E247 gets 254. E248 would be next with 255, is
        // given 256 instead, and the ids after it stay one higher than a plain count would make
        // them.
        int32_t id = kvnEntityCreate(runway, ("E" + std::to_string(i)).c_str());
        if (id < 0) break;
        ids.push_back(id);
    }
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
    EXPECT_STREQ(kvnErrorText(), "Too many entities");
    // 999 slots, less the seven defaults, less the one id never given.
    EXPECT_EQ(ids.size(), size_t(KVN_RUNWAY_MAX_ENTITIES - 7 - 1));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), KVN_ENTITY_NONE), 0);
    // The last id is 998: the limit counts slots, the skipped one included, and not entities.
    EXPECT_EQ(ids.back(), KVN_RUNWAY_MAX_ENTITIES - 1);
    EXPECT_EQ(kvnEntityGetName(runway, KVN_ENTITY_NONE), nullptr);
    // The entity that would have had id 255 is there with 256.
    EXPECT_EQ(kvnRunwayFindEntity(runway, "E248"), 256);
    // Reading link mode or markup of id 255 gives plain defaults, as DefaultEntities checks, but
    // setting a value on it is refused.
    EXPECT_EQ(kvnEntitySetLinkMode(runway, KVN_ENTITY_NONE, 1), KVN_ERR_RANGE);
    // Existing names still answer.
    EXPECT_EQ(kvnEntityCreate(runway, "Photo"), 6);
}

TEST_F(RunwayTest, StoryScheme) {
    // No configuration has been loaded at this point, so Story comes with the runway and holds id
    // 0; pro formas added later start at 1.
    ASSERT_EQ(kvnRunwayFindProForma(runway, "Story"), 0);
    const ichar* format = nullptr;
    ASSERT_EQ(kvnProFormaGetFormat(runway, 0, &format), 0);
    EXPECT_EQ(std::u16string(format), u"[Headline*][SubHead*][Byline][Text*][Photo*]");
    // Each call in the format becomes one node, in the same order. The sign before the closing
    // bracket gives the mode: "[Headline*]" has 2, and "[Byline]" without a sign has 1.
    EXPECT_EQ(SchemeOf(runway, 0),
              (Scheme{{"Headline", 2}, {"SubHead", 2}, {"Byline", 1}, {"Text", 2}, {"Photo", 2}}));
}

TEST_F(RunwayTest, ProFormaSectionsAndAbbreviatedNames) {
    KVNPrefs* prefs = Prefs(
        "[PROFORMA:  Brief]\nFormat =[Head*][Byline][Text+][Cap?];\nFile Patt =  *.txt;\n"
        "Mac File Type =TEXT;\nMac File Creator =ttxt;\n");
    ASSERT_EQ(kvnProFormaLoad(runway, prefs), 0) << kvnErrorText();
    int32_t id = kvnRunwayFindProForma(runway, "Brief");
    ASSERT_EQ(id, 1);
    // "Head" is resolved to Headline and not to SubHead, which also contains it, and "Cap" to
    // Caption. The nodes carry the entity's full name, whatever the format wrote.
    EXPECT_EQ(SchemeOf(runway, id),
              (Scheme{{"Headline", 2}, {"Byline", 1}, {"Text", 3}, {"Caption", 0}}));
    // The blanks after the equals sign do not become part of the pattern.
    EXPECT_STREQ(runway->proFormas[id]->filePattern, "*.txt");
    // The first character lands in the highest byte: T is 0x54, E 0x45, X 0x58 and T 0x54 again.
    EXPECT_EQ(runway->proFormas[id]->macFileType, int32_t(0x54455854));  // 'TEXT'
    // Loading also makes the pro forma active, and the count check further down depends on that.
    EXPECT_EQ(kvnRunwayGetProForma(runway), id);
    // The Story scheme was scanned again and is unchanged.
    EXPECT_EQ(SchemeOf(runway, 0).size(), 5u);
    EXPECT_EQ(kvnRunwayGetExpandMode(runway), 0);
    EXPECT_EQ(kvnRunwayGetDoc(runway), nullptr);

    // Counts are cleared through the active pro forma.
    kvnProFormaGetScheme(runway, id)->count = 4;
    kvnRunwayResetDisplayList(runway);
    EXPECT_EQ(kvnProFormaGetScheme(runway, id)->count, 0);

    EXPECT_EQ(kvnProFormaGetName(runway, 7), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    EXPECT_EQ(kvnProFormaAddEntity(runway, 7, nullptr), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "Invalid ProForma id");
    // A failed creation gives -1, which is never a valid id; the reason has to be fetched from
    // kvnErrorCode.
    EXPECT_EQ(kvnProFormaCreate(nullptr, "x"), -1);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_ARGS);
}

TEST_F(RunwayTest, FailedSchemeRestoresDocAndMode) {
    int marker = 0;
    // Only the address matters. It is compared later and must not be read through, as there is no
    // KVNDoc behind it.
    auto* doc = reinterpret_cast<KVNDoc*>(&marker);
    kvnRunwaySetDoc(runway, doc);
    KVNPrefs* prefs = Prefs("[PROFORMA:Bad]\nFormat =[Text][Nothing];\n");
    // "[Text]" resolves, "[Nothing]" matches no entity and no macro, so the load fails while the
    // scheme is half scanned. That is the moment when a changed document or expand mode could be
    // left behind.
    EXPECT_EQ(kvnProFormaLoad(runway, prefs), KVN_ERR_UNKNOWN_MACRO);
    EXPECT_STREQ(kvnErrorText(), "Scheme failed in 'Bad'; Unknown macro\n");
    EXPECT_EQ(kvnRunwayGetDoc(runway), doc);
    EXPECT_EQ(kvnRunwayGetExpandMode(runway), 0);
    // Taken off again so that the runway does not go into the fixture's teardown holding the
    // address of a local variable.
    kvnRunwaySetDoc(runway, nullptr);
}

TEST_F(RunwayTest, EntityCallsInMarkupReachTheScheme) {
    // The markup of Byline holds a call of Photo and a date macro; a repeated
    // call is answered from the registry's recent names.
    ASSERT_EQ(kvnEntityLoad(runway, Prefs("[ENTITY:Byline]\nStart =<b>[Photo?][TODAY];\n")), 0);
    ASSERT_EQ(
        kvnProFormaLoad(runway, Prefs("[PROFORMA:Two]\nFormat =[Byline][Byline][Byline+];\n")), 0)
        << kvnErrorText();
    // Every Byline node is followed by the Photo node from its start markup, while the date macro
    // adds none. The "+" of the third call gives 3 to that Byline alone; Photo keeps the 0 of its
    // own "?".
    EXPECT_EQ(SchemeOf(runway, 1), (Scheme{{"Byline", 1},
                                           {"Photo", 0},
                                           {"Byline", 1},
                                           {"Photo", 0},
                                           {"Byline", 3},
                                           {"Photo", 0}}));
}

TEST_F(RunwayTest, EntitiesCallingThemselvesEndTheScan) {
    // Text calls itself; A and B call each other. Each call on the path is
    // scanned once, so the scheme is built instead of recursing without end.
    ASSERT_EQ(kvnEntityLoad(runway, Prefs("[ENTITY:Text]\nStart =[Text];\n"
                                          "[ENTITY:Aaa]\nStart =[Bbb];\n"
                                          "[ENTITY:Bbb]\nEnd =[Aaa];\n")),
              0);
    ASSERT_EQ(kvnProFormaLoad(runway, Prefs("[PROFORMA:Loop]\nFormat =[Text][Aaa];\n")), 0)
        << kvnErrorText();
    // A call that closes a circle still gets its node, but its markup is not entered again: Text,
    // then the Text inside it, and there it stops. Aaa leads to Bbb and back to Aaa in the same
    // way, which also shows that end markup is scanned like start markup.
    EXPECT_EQ(SchemeOf(runway, 1),
              (Scheme{{"Text", 1}, {"Text", 1}, {"Aaa", 1}, {"Bbb", 1}, {"Aaa", 1}}));
}

TEST_F(RunwayTest, FortyNineProFormas) {
    // Starts at 1 because Story already holds id 0, so 48 creations fill the table of 49.
    for (int i = 1; i < KVN_RUNWAY_MAX_PROFORMAS; i++) {
        ASSERT_EQ(kvnProFormaCreate(runway, ("P" + std::to_string(i)).c_str()), i);
    }
    EXPECT_EQ(kvnRunwayGetProFormaCount(runway), 49);
    EXPECT_EQ(kvnProFormaCreate(runway, "P49"), -1);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
    EXPECT_STREQ(kvnErrorText(), "Too many proFormas");
    // A name that exists is answered with its id even when the table is full.
    EXPECT_EQ(kvnProFormaCreate(runway, "Story"), 0);
    // Pro formas without a Format end the scan quietly.
    EXPECT_EQ(schemeParseAll(runway), 0);
}

TEST_F(RunwayTest, RepeatModes) {
    struct Case {
        ichar c;
        int32_t mode;
    } cases[] = {{'*', 2}, {'+', 3}, {'?', 0}, {'x', 1}, {0, 1}};
    // Any character other than the three signs counts as "once", and so does 0, the end of the
    // string. The cast to int makes a failure print the character's number.
    for (const Case& c : cases) EXPECT_EQ(schemeRepeatMode(c.c), c.mode) << int(c.c);
}

// Creation, every section kind, expansion and release.
TEST_F(RunwayTest, WholeConfigurationRoundTrip) {
    writeTextFile(at("words.lut"), "colour:color\n");
    std::string config =
        "[LIMITS]\nMinBuffSize =300;\nGalleyTolerance =40;\n"
        "[LOOKUPS]\nWordMap =" +
        at("words.lut") +
        ";\n"
        "[ENTITY:Sidebar]\nStart =<aside>[Text];\nEnd =</aside>;\nFont =Arial:9;\n"
        "[PROFORMA:Page]\nFormat =[Side*][Photo?];\n";
    writeTextFile(at("runway.cfg"), ConfigText(config));
    KVNPrefs* prefs = nullptr;
    ASSERT_EQ(prefsLoad(&prefs, at("runway.cfg").c_str(), nullptr, nullptr), 0);
    Runway* r = kvnRunwayCreate("", nullptr, nullptr, at("runway.cfg").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->configPath), at("runway.cfg"));
    kvnRunwayLoadLimits(r, prefs);
    EXPECT_EQ(kvnRunwayLoadLookups(r, prefs), 0);
    // Entities go in before pro formas, because a format that names an unknown entity fails to
    // load.
    EXPECT_EQ(kvnEntityLoad(r, prefs), 0);
    EXPECT_EQ(kvnProFormaLoad(r, prefs), 0) << kvnErrorText();
    // "Side" is short for Sidebar, whose start markup calls Text; Photo follows from the format
    // itself.
    EXPECT_EQ(SchemeOf(r, 1), (Scheme{{"Sidebar", 2}, {"Text", 1}, {"Photo", 0}}));
    ASSERT_EQ(kvnRunwayAddAnnotItem(r, "Vandu Zone Box", "1-2", nullptr), 0);
    // The annotation item and the nozzle give kvnRunwayFree something more to release; the test
    // keeps no pointer to either.
    ASSERT_EQ(kvnRunwayPushNozzle(r, kvnMemNozzleCreate(1)), 0);
    int length = 0;
    char* text = kvnRunwayExpandText(r, (std::string(700, '.') + "[TODAY %d]").c_str(), &length);
    ASSERT_NE(text, nullptr);
    // 700 dots plus the day of the month, which "%d" writes with two digits. The text is longer
    // than the MinBuffSize of 300 set above, and the caller has to free it.
    EXPECT_EQ(length, 702);
    free(text);
    EXPECT_NE(kvnRunwayGetLut(r, "WordMap"), nullptr);
    kvnRunwayFree(r);
    prefsFree(prefs);

    // An init callback that refuses ends the creation; one that accepts sees
    // the runway.
    auto refuse = [](Runway*, void*) { return 1; };
    EXPECT_EQ(kvnRunwayCreate(nullptr, refuse, nullptr, nullptr), nullptr);
    // A lambda passed as a plain function pointer cannot capture, so the result travels through
    // the user pointer.
    int seen = 0;
    auto accept = [](Runway* rw, void* user) {
        *static_cast<int*>(user) = rw != nullptr;
        return 0;
    };
    Runway* ok = kvnRunwayCreate(nullptr, accept, &seen, nullptr);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(seen, 1);
    kvnRunwayFree(ok);
    // A word list is looked for beside the configuration file and loaded.
    std::filesystem::create_directory(at("cfg"));
    writeTextFile(at("cfg/words.txt"), "alpha\nbeta\n");
    writeTextFile(at("cfg/runway.cfg"), ConfigText("[LIMITS]\nBigGapRatio =5;\n"));
    Runway* listed = kvnRunwayCreate("words.txt", nullptr, nullptr, at("cfg/runway.cfg").c_str());
    ASSERT_NE(listed, nullptr) << kvnErrorText();
    // The name was given without a folder; the stored path shows that the folder of the
    // configuration file was put in front.
    EXPECT_EQ(std::string(listed->wordListPath), at("cfg/words.txt"));
    // The newline at the end of the file does not add a third, empty word.
    ASSERT_EQ(listed->wordCount, 2);
    EXPECT_STREQ(listed->wordList[0], "alpha");
    EXPECT_STREQ(listed->wordList[1], "beta");
    EXPECT_EQ(kvnErrorCode(), 0);
    kvnRunwayFree(listed);
    // A word list that cannot be found ends the creation with 5.
    EXPECT_EQ(kvnRunwayCreate("no-such-[TODAY %Y].txt", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    // rfind with position 0 tests for a prefix. The message quotes the name after expansion, and
    // only the first digit of the year is compared, so the test does not hang on the current date.
    EXPECT_EQ(std::string(kvnErrorText()).rfind("Wordlist 'no-such-2", 0), 0u) << kvnErrorText();
}

}  // namespace
