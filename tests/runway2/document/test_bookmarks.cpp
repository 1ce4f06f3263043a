// Bookmark trees: the outline written as nested BOOKMARKS texts (entries
// nesting or not, targets and page references, damaged links, titles that
// look like macros) and counted; synthetic bookmarks ranked and written by
// heading class, made from the heading paragraphs of analysed pages; entity
// font targets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnbookmarks.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

// An outline item's dictionary text: its title (a PDF string body), a
// destination on page `page` (0-based; -1: none) and links to other items
// by object number (0: none).
std::string Item(const std::string& title, int page, int first = 0, int next = 0,
                 const std::string& view = "/Fit") {
    // The title goes into the PDF string unescaped, so round brackets in it have to balance and a
    // backslash would start an escape. Square brackets, as in [TITLE], are plain characters there.
    std::string s = "<< /Title (" + title + ")";
    // Page i is object 3 + i, the numbering OutlinePdf uses, so page 1 gives /Dest [4 0 R /Fit].
    // The number is not checked against the document: page 7 of a two-page one names object 10,
    // which does not exist.
    if (page >= 0) s += " /Dest [" + std::to_string(3 + page) + " 0 R " + view + "]";
    // Object 0 is no usable object in a PDF, so 0 is free to mean that the link is left out.
    if (first) s += " /First " + std::to_string(first) + " 0 R";
    if (next) s += " /Next " + std::to_string(next) + " 0 R";
    return s + " >>";
}

// A document of `pages` pages (objects 3, 4, ...) whose outline root (object
// 20) starts at item `first` (none for 0; no outline at all for -1); items
// are numbered from 21 by the caller. `info` becomes the Info dictionary.
std::string OutlinePdf(int pages, int first, const std::map<int, std::string>& items,
                       const std::string& info = "") {
    // The object numbers are fixed: 1 catalog, 2 page tree, 3 onwards pages, 19 Info, 20 outline
    // root, 21 onwards items. More than 16 pages would run into object 19.
    PdfBuild b;
    std::string kids;
    for (int i = 0; i < pages; i++) {
        kids += std::to_string(3 + i) + " 0 R ";
        b.objects[3 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>";
    }
    // Here -1 and 0 part ways: -1 drops /Outlines from the catalog and object 20 with it, while 0
    // keeps an outline root that has no /First.
    b.objects[1] = std::string("<< /Type /Catalog /Pages 2 0 R") +
                   (first >= 0 ? " /Outlines 20 0 R" : "") + " >>";
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    if (first >= 0)
        b.objects[20] = "<< /Type /Outlines" +
                        (first ? " /First " + std::to_string(first) + " 0 R" : std::string()) +
                        " >>";
    // Items are stored as given, so one numbered like a page or the catalog would replace that
    // object. Links between items are not checked either, which the test of damaged outlines
    // relies on.
    for (const auto& [n, text] : items) b.objects[n] = text;
    std::string trailer = "/Root 1 0 R";
    if (!info.empty()) {
        b.objects[19] = info;
        trailer += " /Info 19 0 R";
    }
    return b.classic(trailer);
}

// Opens PDFs made by OutlinePdf, sets short link texts and returns the bookmark tree as a string
// that can be compared whole. The fixture owns doc and replaces it on each Open; AddSynth hangs
// bookmarks on it for the tests that have no outline.
class BookmarksTest : public RunwayStyleTest {
protected:
    KVNDoc* doc = nullptr;

    void SetUp() override {
        // SetLink, which Texts calls, comes from the base fixture, so the base has to be set up
        // before any text is stored.
        RunwayStyleTest::SetUp();
        // Compact texts that show every part of the tree.
        Texts({{KVN_LINK_BOOKMARKS, "S ", " E"},
               {KVN_LINK_TREE, "<T[NESTING]>", "</T>"},
               {KVN_LINK_ENTRY, "<E>", "</E>"},
               {KVN_LINK_BOOKMARK_SRC, "<a p[PAGEREF]>", "</a>"}});
    }
    void TearDown() override {
        // The document was created in runway, so it is freed before the base fixture is torn down.
        // It is null here if the test opened nothing.
        kvnDocFree(doc);
        RunwayStyleTest::TearDown();
    }

    // One pair of link texts: pair is a KVN_LINK_ number, start is written before and end after
    // what the pair encloses.
    struct PairText {
        int32_t pair;
        const char* start;
        const char* end;
    };
    void Texts(std::initializer_list<PairText> texts) {
        for (const PairText& t : texts) SetLink(t.pair, t.start, t.end);
    }

    void Open(const std::string& bytes) {
        // The document before is dropped first, so a test can open one per case, but pointers into
        // the old one must not be used afterwards.
        kvnDocFree(doc);
        writeTextFile(at("outline.pdf"), bytes);
        doc = kvnDocCreate(runway, at("outline.pdf").c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
    }

    // What kvnDocBookmarksToText gives; "<null>" when it fails.
    std::string Text(int synthetic = 0) {
        int length = -1;
        // The caller owns the returned text and has to release it with free, so it is copied to
        // UTF-8 before that. The length is handed over but not compared.
        ichar* text = kvnDocBookmarksToText(doc, style, &length, synthetic);
        if (!text) return "<null>";
        std::string s = Utf8(text);
        free(text);
        return s;
    }

    // A synthetic bookmark appended to the document's list by hand.
    SynthBookmark* AddSynth(int32_t cls, const char* title, int32_t page = 0,
                            DPRect area = DPRect{700, 50, 680, 300}) {
        // The record joins a list that kvnDocFreeSynthBookmarks releases, so it comes from the C
        // heap and the test must not free it. calloc also leaves next at null, which ends the
        // list.
        auto* bm = static_cast<SynthBookmark*>(calloc(1, sizeof(SynthBookmark)));
        bm->headingClass = cls;
        bm->page = page;
        bm->area = area;
        // An invented target number, shared by the marks of a page: page 1 gets 101.
        bm->targetNumber = 100 + page;
        istrncpyc(bm->title, title, KVN_SYNTH_TITLE_MAX);
        // No tail means an empty list, whose head has to be set as well. Otherwise the record goes
        // behind the tail, so marks keep the order they were added in, and the nesting depends on
        // that order.
        if (auto* tail = static_cast<SynthBookmark*>(doc->synthBookmarksTail))
            tail->next = bm;
        else
            doc->synthBookmarks = bm;
        doc->synthBookmarksTail = bm;
        return bm;
    }
};

// A: children B and C; then D. Objects 21 to 24.
std::map<int, std::string> TwoLevels() {
    // B and C hang under A through its /First 22 and B's /Next 23, and D follows A through /Next
    // 24. Page indexes 0 and 1 show up as p01 and p02 in the expected texts.
    return {{21, Item("A", 0, 22, 24)},
            {22, Item("B", 1, 0, 23)},
            {23, Item("C", 0)},
            {24, Item("D", 1)}};
}

// Both cases write the same four entries; what moves is the end of A's entry. Without nesting its
// </E> comes before <T01>, with nesting after the </T> that closes the tree of B and C.
TEST_F(BookmarksTest, OutlineWritesEntriesNestedOrAfterTheirEntry) {
    struct Case {
        const char* name;
        int32_t nest;
        const char* expected;
    } cases[] = {
        {"entries closed at once", 0,
         "S <T00><E><a p01>A</a></E><T01><E><a p02>B</a></E><E><a p01>C</a></E></T>"
         "<E><a p02>D</a></E></T> E"},
        {"entries nest", 1,
         "S <T00><E><a p01>A</a><T01><E><a p02>B</a></E><E><a p01>C</a></E></T></E>"
         "<E><a p02>D</a></E></T> E"},
    };
    Open(OutlinePdf(2, 21, TwoLevels()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        style->bookmarkEntriesNest = c.nest;
        EXPECT_EQ(Text(), c.expected);
        // Each tree that was opened has been closed again. A value left over would carry into the
        // next case, which uses the same runway.
        EXPECT_EQ(runway->bookmarkNesting, 0);
        // Four in the second case too, so the count starts afresh with each writing instead of
        // running on to 8.
        EXPECT_EQ(runway->bookmarkCount, 4);
        EXPECT_EQ(doc->currentBookmarkTitle, nullptr);
    }
    EXPECT_EQ(kvnDocCountBookmarks(doc), 4);
}

// Without /Outlines not even the BOOKMARKS texts are written, whereas an outline root that has no
// items still gives them, around one empty tree.
TEST_F(BookmarksTest, WithoutOutlineNothingIsWrittenAndTheCountIsZero) {
    struct Case {
        const char* name;
        int first;
        const char* expected;
    } cases[] = {
        {"no /Outlines", -1, ""},
        {"an outline without items", 0, "S <T00></T> E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(OutlinePdf(1, c.first, {}));
        // An error is planted before the call: having nothing to write must count as success and
        // must not let the old error show through.
        KVN_ERROR(KVN_ERR_RANGE, "left over");
        // Starting from -1 makes sure that the 0 expected below was set by the call.
        int rc = -1;
        EXPECT_EQ(CaptureOutput([&] { return kvnDocOutputBookmarks(doc, style); }, &rc),
                  c.expected);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(kvnErrorCode(), 0);
        // Writing to a text has to agree with writing to the output for the same document.
        EXPECT_EQ(Text(), c.expected);
        EXPECT_EQ(kvnDocCountBookmarks(doc), 0);
    }
}

TEST_F(BookmarksTest, EntriesTakeTheirDestinationsTargetAndPage) {
    // With the outer texts empty, each entry is one line, such as "<target> 02 A=A": target, page,
    // the title from its macro, then the title written as the link's content.
    Texts({{KVN_LINK_BOOKMARKS, "", ""},
           {KVN_LINK_TREE, "", ""},
           {KVN_LINK_ENTRY, "", "\n"},
           {KVN_LINK_BOOKMARK_SRC, "[TARGET] [PAGEREF] [BOOKMARK_TITLE]=", ""}});
    // Two Fit views of page 2 share a target; two XYZ tops of page 1 do not.
    Open(OutlinePdf(2, 21,
                    {{21, Item("A", 1, 0, 22)},
                     {22, Item("B", 0, 0, 23, "/XYZ 0 500 0")},
                     {23, Item("C", 0, 0, 24, "/XYZ 0 400 0")},
                     {24, Item("D", 1)}}));
    std::string text = Text();
    std::vector<std::string> lines;
    // Splits at each newline. Entry End supplies one per entry, so nothing is lost after the last.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << text;
    // Target numbers are not fixed by the test, so the part before the first space is cut out and
    // compared only with other targets.
    auto target = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    // Compared from the first space on, which keeps the target out of it. Pages are written
    // counting from 1, so A, on page index 1, shows 02.
    EXPECT_EQ(lines[0].substr(lines[0].find(' ')), " 02 A=A");
    EXPECT_EQ(lines[1].substr(lines[1].find(' ')), " 01 B=B");
    EXPECT_EQ(lines[3].substr(lines[3].find(' ')), " 02 D=D");
    EXPECT_EQ(target(lines[0]), target(lines[3]));
    EXPECT_NE(target(lines[1]), target(lines[2]));
    EXPECT_NE(target(lines[0]), target(lines[1]));
}

// Whatever the links do, the writing has to end, give each title once and close what it opened,
// whether entries nest or not.
TEST_F(BookmarksTest, DamagedOutlinesFinishWithEachItemOnce) {
    // 300 items each the only child of the one before.
    std::map<int, std::string> deep;
    // Object 21 + i has 22 + i as its child, up to object 320, where a first of 0 ends the chain.
    // Pages alternate, so L299 lies on page index 1.
    for (int i = 0; i < 300; i++)
        deep[21 + i] = Item("L" + std::to_string(i), i % 2, i < 299 ? 22 + i : 0);
    struct Case {
        const char* name;
        std::map<int, std::string> items;
        std::vector<std::string> titles;
    } cases[] = {
        {"/Next back to the first",
         {{21, Item("A", 0, 0, 22)}, {22, Item("B", 0, 0, 21)}},
         {"A", "B"}},
        {"/Next to itself", {{21, Item("A", 0, 0, 21)}}, {"A"}},
        {"/First back to the parent",
         {{21, Item("A", 0, 22, 23)}, {22, Item("B", 0, 21)}, {23, Item("C", 0)}},
         {"A", "B", "C"}},
        {"a child's /Next to its parent's sibling",
         {{21, Item("A", 0, 22, 23)}, {22, Item("B", 0, 0, 23)}, {23, Item("C", 0)}},
         {"A", "B", "C"}},
        {"/First and /Next not dictionaries",
         {{21, "<< /Title (A) /Dest [3 0 R /Fit] /First 5 /Next (x) >>"}},
         {"A"}},
        {"300 levels", deep, {}},
    };
    for (int32_t nest : {0, 1}) {
        style->bookmarkEntriesNest = nest;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (nest ? ", nesting" : ""));
            Open(OutlinePdf(2, 21, c.items));
            std::string text = Text();
            ASSERT_NE(text, "<null>") << kvnErrorText();
            // The BOOKMARKS End text in last place shows that the writing ran through to its end.
            EXPECT_EQ(text.substr(text.size() - 2), " E");
            // The deep case lists no titles, so its number of items is taken from the map: 300.
            const size_t items = c.titles.empty() ? c.items.size() : c.titles.size();
            EXPECT_EQ(Occurrences(text, "<E>"), items);
            EXPECT_EQ(Occurrences(text, "</E>"), items);
            // "<T" without a number matches a tree start at any level, so this checks that as many
            // trees close as open.
            EXPECT_EQ(Occurrences(text, "<T"), Occurrences(text, "</T>"));
            // The signs around the title tie the match to a whole link content, as in <a
            // p01>A</a>, and not to a letter elsewhere.
            for (const std::string& t : c.titles) EXPECT_EQ(Occurrences(text, ">" + t + "<"), 1u);
            EXPECT_EQ(runway->bookmarkNesting, 0);
            EXPECT_EQ(kvnDocCountBookmarks(doc), int(items));
        }
    }
    Open(OutlinePdf(2, 21, deep));
    // Outline trees count from 00, so L0 sits in T00 and L299 in T299. It has no children and
    // therefore reads the same with nesting on, as the loop leaves it.
    EXPECT_NE(Text().find("<T299><E><a p02>L299</a></E></T>"), std::string::npos);
}

TEST_F(BookmarksTest, TitlesAreWrittenAsTextThroughTheOutputMap) {
    // Character x26 is & and x3c is <. The backslash marks the semicolon that belongs to the
    // replacement, apart from the one that follows it.
    KVNPrefs* prefs = Prefs("[CHAR MAP]\nx26=&amp\\;;\nx3c=&lt\\;;\n");
    ASSERT_EQ(kvnOutputMapLoadPrefs(map, prefs), 0) << kvnErrorText();
    // The document's title holds a macro too: BOOKMARKS End writes it as it
    // stands, expanded once.
    Texts({{KVN_LINK_TREE, "", ""},
           {KVN_LINK_ENTRY, "", "|"},
           {KVN_LINK_BOOKMARK_SRC, "", ""},
           {KVN_LINK_BOOKMARKS, "", "[TITLE]"}});
    Open(OutlinePdf(1, 21,
                    {{21, Item("[TITLE]", 0, 0, 22)},
                     {22, Item("a<b & [PAGEREF]", 0, 0, 23)},
                     {23, "<< /Title <FEFF00C4D83DDE00> /Dest [3 0 R /Fit] >>"}},
                    "<< /Title ([PAGEREF]) >>"));
    // Titles go through the character map but their macros stay unexpanded. The hex title is
    // UTF-16 behind its FEFF mark: 00C4 and the surrogate pair D83D DE00 arrive as the UTF-8 bytes
    // C3 84 and F0 9F 98 80.
    EXPECT_EQ(Text(), "[TITLE]|a&lt;b &amp; [PAGEREF]|\xC3\x84\xF0\x9F\x98\x80|[PAGEREF]");
}

TEST_F(BookmarksTest, ItemsWithoutDestinationOrTitle) {
    // A has no destination: an error is recorded, so it is left out and its
    // child written (no Entry End of its own). B has no title: an empty
    // entry, its siblings follow. D's destination is a missing object:
    // nothing is recorded, so it stays on the current target page (C's page
    // 2) and is counted. E names a page object that does not exist: a
    // destination without a page, read as page 1.
    Open(OutlinePdf(2, 21,
                    {{21, Item("A", -1, 22, 23)},
                     {22, Item("A1", 1)},
                     {23, "<< /Dest [3 0 R /Fit] /Next 24 0 R >>"},
                     {24, Item("C", 1, 0, 25)},
                     {25, "<< /Title (D) /Dest 99 0 R /Next 26 0 R >>"},
                     {26, Item("E", 7)}}));
    // With nesting on, an Entry End written for A by mistake would show after the tree of A1. The
    // expected text has the next <E> directly behind that </T>.
    style->bookmarkEntriesNest = 1;
    EXPECT_EQ(Text(),
              "S <T00><T01><E><a p02>A1</a></E></T><E><a p01></a></E><E><a p02>C</a></E>"
              "<E><a p02>D</a></E><E><a p01>E</a></E></T> E");
    // Six items less A; B is counted although it has no title.
    EXPECT_EQ(kvnDocCountBookmarks(doc), 5);
}

TEST_F(BookmarksTest, SyntheticBookmarksNestByHeadingClass) {
    // Marks given {} share one all-zero area, and this is a second place on the page. "Chapter 1
    // page 3" and "Chapter 1 page 4" share their place and both vanish as a running head; the two
    // "Same" lie in different places, so the first one stays.
    const DPRect other{500, 50, 480, 300};
    struct Mark {
        int32_t cls;
        const char* title;
        int32_t page;
        DPRect area;
    };
    // Synthetic trees count from 01. Class 3 after class 1 opens T02, with no level for the absent
    // class 2, but a list of class 2 alone opens both T01 and T02 before its first entry.
    struct Case {
        const char* name;
        int32_t nest;
        std::vector<Mark> marks;
        const char* expected;
    } cases[] = {
        {"none", 0, {}, ""},
        {"class 2 only",
         0,
         {{2, "One", 0, other}, {2, "Two", 1, {}}},
         "S <T01><T02><E><a p01>One</a></E><E><a p02>Two</a></E></T></T> E"},
        {"entries nest",
         1,
         {{1, "A", 0, other}, {2, "B", 0, {}}, {2, "C", 1, {}}, {1, "D", 1, {}}},
         "S <T01><E><a p01>A</a><T02><E><a p01>B</a></E><E><a p02>C</a></E></T></E>"
         "<E><a p02>D</a></E></T> E"},
        {"entries closed at once",
         0,
         {{1, "A", 0, other}, {3, "B", 0, {}}, {1, "D", 1, {}}},
         "S <T01><E><a p01>A</a></E><T02><E><a p01>B</a></E></T><E><a p02>D</a></E></T> E"},
        {"repeated title",
         0,
         {{1, "Same", 0, other}, {1, "Same", 1, {}}},
         "S <T01><E><a p01>Same</a></E></T> E"},
        {"repeated after deeper ones",
         0,
         {{1, "Part", 0, other}, {2, "Sub", 0, {}}, {1, "Part", 1, {}}},
         "S <T01><E><a p01>Part</a></E><T02><E><a p01>Sub</a></E></T></T> E"},
        {"running head",
         0,
         {{1, "Chapter 1 page 3", 0, {}}, {1, "Body", 0, other}, {1, "Chapter 1 page 4", 1, {}}},
         "S <T01><E><a p01>Body</a></E></T> E"},
    };
    Open(OutlinePdf(2, -1, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One document serves all the cases, so the marks of the case before have to go, or
        // AddSynth would append to them.
        kvnDocFreeSynthBookmarks(doc);
        runway->bookmarkNesting = 0;
        style->bookmarkEntriesNest = c.nest;
        for (const Mark& m : c.marks) AddSynth(m.cls, m.title, m.page, m.area);
        EXPECT_EQ(Text(1), c.expected);
        EXPECT_EQ(runway->bookmarkNesting, 0);
    }
}

// Ranks number the classes that occur, without gaps: 2, 5 and 9 become 1, 2 and 3, and both marks
// of class 2 get rank 1.
TEST_F(BookmarksTest, SyntheticRanksAreDenseOverClasses) {
    Open(OutlinePdf(1, -1, {}));
    // Titles and areas all differ, so none of the four passes for a repeat or a running head.
    SynthBookmark* a = AddSynth(5, "a", 0, {900, 0, 880, 10});
    SynthBookmark* b = AddSynth(2, "b", 0, {800, 0, 780, 20});
    SynthBookmark* c = AddSynth(9, "c", 0, {700, 0, 680, 30});
    SynthBookmark* d = AddSynth(2, "d", 0, {600, 0, 580, 40});
    synthBookmarksRank(doc);
    EXPECT_EQ(a->levelRank, 2);
    EXPECT_EQ(b->levelRank, 1);
    EXPECT_EQ(c->levelRank, 3);
    EXPECT_EQ(d->levelRank, 1);
    for (SynthBookmark* bm : {a, b, c, d}) EXPECT_EQ(bm->duplicate, 0);
    SynthBookmark* list[] = {c, a, d, b};
    // The array holds pointers, so the comparison function receives pointers to SynthBookmark
    // pointers.
    qsort(list, 4, sizeof list[0], compareSynthBookmarkLevel);
    // Marks b and d tie, and qsort promises no order among equals, so the class is checked here
    // and not the pointer.
    EXPECT_EQ(list[0]->headingClass, 2);
    EXPECT_EQ(list[2]->headingClass, 5);
    EXPECT_EQ(list[3], c);
}

// A title from lines made by hand, each a list of words ("+" after a word:
// a space follows it).
std::u16string TitleOf(const std::vector<std::vector<std::u16string>>& lines) {
    // Room for 64 words over all lines together; a larger case needs this and the reserve below
    // raised alike.
    std::vector<Word> words(64);
    std::vector<std::u16string> texts;
    // Word.text points into these strings, and a short string keeps its characters inside the
    // string object. Growing the vector would move them and leave the pointers dangling, hence the
    // room reserved beforehand.
    texts.reserve(64);
    // Sized once and not changed after, since next points from one element to another.
    std::vector<Line> records(lines.size());
    size_t w = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        Line& line = records[i];
        memset(&line, 0, sizeof line);
        line.next = i + 1 < lines.size() ? &records[i + 1] : nullptr;
        for (std::u16string text : lines[i]) {
            Word& word = words[w++];
            memset(&word, 0, sizeof word);
            if (!text.empty() && text.back() == u'+') {
                text.pop_back();
                word.spaceAfter = 1;
            }
            texts.push_back(text);
            // Points into the stored string and not into the loop's copy, which is gone after this
            // turn.
            word.text = reinterpret_cast<ichar*>(texts.back().data());
            line.words[line.wordCount++] = &word;
        }
    }
    ichar title[KVN_SYNTH_TITLE_MAX + 1];
    // The title is gathered from the first line through next, so the caller must pass at least one
    // line. A line without words is allowed and gives an empty title.
    synthBookmarkTitle(&records[0], title);
    return std::u16string(reinterpret_cast<const char16_t*>(title));
}

TEST(SynthTitles, WhiteSpaceIsOneSpaceAndTheTitleIsCutBetweenCharacters) {
    // The title holds 79 UTF-16 units, so 100 y's become 79. After 78 x's one unit is left: a
    // space there is dropped rather than left at the end, and a surrogate pair, which needs two,
    // is left out whole.
    const std::u16string x78(78, u'x');
    // Two units in UTF-16. In the last surrogate case 1 + 76 x's come before it, so the pair fills
    // units 78 and 79 and just the z is cut.
    const std::u16string face = u"\U0001F600";
    struct Case {
        const char* name;
        std::vector<std::vector<std::u16string>> lines;
        std::u16string title;
    } cases[] = {
        {"words over two lines",
         {{u"Alpha+", u"beta"}, {u"gamma+", u"delta"}},
         u"Alpha beta gamma delta"},
        {"runs of white space", {{u"  Alpha\t\n+", u"\uE001beta\u00A0 +"}}, u"Alpha beta"},
        {"long", {{std::u16string(100, u'y')}}, std::u16string(79, u'y')},
        {"a space at the cut", {{x78 + u"+", u"zz"}}, x78},
        {"a surrogate pair across the cut", {{x78 + face}}, x78},
        {"a surrogate pair before the cut",
         {{u"x" + x78.substr(2) + face + u"z"}},
         u"x" + x78.substr(2) + face},
        {"no words", {{}}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(TitleOf(c.lines) == c.title);
    }
}

TEST(FontTargets, SameFontWithinTwoTenthsIsKept) {
    FontTarget* list = entityAddFontTarget(nullptr, "Times", 12);
    ASSERT_NE(list, nullptr);
    // 12.15 is 0.15 away from 12, so the record there is is found and the list comes back
    // unchanged.
    EXPECT_EQ(entityAddFontTarget(list, "Times", 12.15f), list);
    // 12.5 is too far from 12, so a new record is made and put in front of the list.
    FontTarget* bigger = entityAddFontTarget(list, "Times", 12.5f);
    ASSERT_NE(bigger, list);
    EXPECT_EQ(bigger->next, list);
    // Names are compared with their case, so "times" at 12 does not match "Times" at 12.
    FontTarget* other = entityAddFontTarget(bigger, "times", 12);
    ASSERT_NE(other, bigger);
    EXPECT_STREQ(other->name, "times");
    // A long name is cut to the record's room between UTF-8 characters, and
    // found again by the whole name.
    std::string name(126, 'x');
    // Two characters of two bytes each make 130 bytes. The first of them no longer fits whole, so
    // 126 bytes stay.
    name += "\xC3\x84\xC3\x84";
    FontTarget* cut = entityAddFontTarget(other, name.c_str(), 0);
    ASSERT_NE(cut, other);
    EXPECT_EQ(strlen(cut->name), 126u);
    // The search has to cut the name as the storing did, or the 130 bytes would not match the 126
    // kept. A size of 0.1 is close enough to 0.
    EXPECT_EQ(entityAddFontTarget(cut, name.c_str(), 0.1f), cut);
    // New records go to the front, so the newest one leads to the others and a single call
    // releases them.
    entityFreeFontTargets(cut);
    entityFreeFontTargets(nullptr);
}

}  // namespace

namespace {

// Synthetic bookmarks made by analysing pages of 18-point headings over
// paragraphs of 10-point body text.
class SynthBuildTest : public WithStyle<AnalyseTest> {
protected:
    static std::string Body(float* y) {
        std::string s;
        for (int i = 0; i < 4; i++, *y -= 12)
            s += "BT /F2 10 Tf 50 " + std::to_string(int(*y)) +
                 " Td (the body text runs on in many words over this line) Tj ET\n";
        *y -= 24;
        return s;
    }

    // Page contents: each heading at 18 points followed by body text.
    static std::string Content(const std::vector<std::string>& headings) {
        // A heading with its body takes 30 + 72 = 102 units from 760 down, so seven fit on a page
        // 800 high. An empty list gives empty content.
        std::string content;
        float y = 760;
        for (const std::string& h : headings) {
            content += "BT /F1 18 Tf 50 " + std::to_string(int(y)) + " Td (" + h + ") Tj ET\n";
            y -= 30;
            content += Body(&y);
        }
        return content;
    }

    // The titles of the synthetic bookmarks after analysing every page.
    std::vector<std::string> Titles(const std::vector<std::string>& pages, int32_t maxWords = 30) {
        std::vector<std::string> out;
        // The feature for synthetic bookmarks is asked for on opening. If that fails, the result
        // is an empty list.
        if (!OpenDoc(Pages(pages, "/MediaBox [0 0 600 800]"),
                     KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_SYNTH_BOOKMARKS))
            return out;
        // Set before the analysis, since that is where the limit decides what becomes a heading.
        kvnRunwaySetLimit(runway, KVN_LIMIT_MAX_WORDS_IN_HEADING, maxWords);
        // The document's own pass over the whole range comes first, then each page is analysed;
        // the list is read after both.
        EXPECT_EQ(kvnDocAnalysePages(doc, 0, int32_t(pages.size()) - 1, nullptr, 0), 0);
        for (size_t i = 0; i < pages.size(); i++) {
            KVNPage* page = Page(int32_t(i));
            if (page) {
                EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
            }
        }
        for (auto* bm = static_cast<SynthBookmark*>(doc->synthBookmarks); bm; bm = bm->next)
            out.push_back(Utf8(bm->title));
        return out;
    }
};

TEST_F(SynthBuildTest, HeadingParagraphsBecomeBookmarks) {
    struct Case {
        const char* heading;
        bool kept;
    } cases[] = {
        {"Introduction to the topic", true},
        {"Contents of the book ..... 5", false},  // leaders
        {"Short heading", false},                 // fewer than 3 words
        {"1 2 3 4", false},                       // no letter
    };
    std::vector<std::string> headings;
    for (const Case& c : cases) headings.push_back(c.heading);
    // A second page keeps the body text the most used.
    std::vector<std::string> titles = Titles({Content(headings), Content({})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        // Counting instead of searching also catches a heading that was entered twice.
        EXPECT_EQ(std::count(titles.begin(), titles.end(), c.heading), c.kept ? 1 : 0);
    }
}

TEST_F(SynthBuildTest, EightTimesMaxWordsInHeadingCharactersIsNoHeading) {
    // MaxWordsInHeading 5: 40 characters are too many, 39 are not.
    const std::string at = "Abcd efgh ijkl mnop qrst uvwx yzab cdefg";
    // Both texts have eight words, more than the 5 allowed, and this one is still kept: what
    // counts is the length in characters, with the limit at 8 x 5 = 40.
    const std::string under = "Bbcd efgh ijkl mnop qrst uvwx yzab cdef";
    ASSERT_EQ(at.size(), 40u);
    std::vector<std::string> titles = Titles({Content({at, under}), Content({})}, 5);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), at), 0);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), under), 1);
}

TEST_F(SynthBuildTest, RunningHeadsAreLeftOutOfTheTree) {
    // The same head on each page, with its page number; one real heading.
    std::vector<std::string> pages;
    // The heads stand at the same height on each page and differ in one digit, which makes them a
    // running head.
    for (int i = 1; i <= 3; i++) {
        std::vector<std::string> heads = {"Running head of page " + std::to_string(i)};
        if (i == 2) heads.push_back("A real heading here");
        pages.push_back(Content(heads));
    }
    std::vector<std::string> titles = Titles(pages);
    // Three heads and one real heading: running heads do enter the list and are left out when the
    // tree is written.
    EXPECT_EQ(titles.size(), 4u);
    SetLink(KVN_LINK_ENTRY, "<", ">");
    int length = 0;
    ichar* text = kvnDocBookmarksToText(doc, style, &length, 1);
    EXPECT_EQ(Utf8(text), "<A real heading here>");
    free(text);
}
}  // namespace
