// Hyphen joining: the word-list loader, the join decision from the list, from
// a word-check callback and without either, and its bounds on large input.
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvninputmap.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnhyphen.h"
#include "tests/procrun.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/testutil.h"

namespace {

std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct JoinCase {
    const char* first;  // without its line-end hyphen
    const char* second;
    int join;
};

// The edge cases every list that holds these words must answer alike.
const JoinCase kListCases[] = {
    {"exam", "ple", 1},         // example is a word
    {"well", "known", 0},       // both parts are words, the whole is not
    {"motor", "ization", 1},    // a suffix joins before any look-up
    {"ABC", "def", 0},          // upper-case end, lower-case start
    {"page", "4", 0},           // a digit follows
    {"cross", "Reference", 0},  // lower-case end, upper-case start
    {"The exam", "ple.", 1},    // the last word of the line, punctuation cut
    {"in 1999", "s", 0},        // a digit ends the line
};

// The words the small lists hold, in file order.
const char* const kWords[] = {"well",      "known", "example", "cross",
                              "reference", "page",  "motor",   "connected"};

}  // namespace

class HyphenTest : public AnalyseTest {
protected:
    void TearDown() override {
        hyphenFreeWordList(list.words);
        AnalyseTest::TearDown();
    }

    // Loads the file's words as the list of the joins asked below.
    void Load(const std::string& path) {
        hyphenFreeWordList(list.words);
        list = {};
        list.words = hyphenLoadWordList(&list.count, path.c_str());
        ASSERT_NE(list.words, nullptr) << kvnErrorText();
        ASSERT_EQ(kvnErrorCode(), 0) << kvnErrorText();
    }
    void LoadText(const std::string& text) {
        writeTextFile(at("words.txt"), text);
        Load(at("words.txt"));
    }

    int Join(const std::string& first, const std::string& second) {
        return Join(U(first), U(second));
    }
    int Join(const std::u16string& first, const std::u16string& second) {
        return hyphenCanJoin(&list, first.c_str(), second.c_str(), "Helvetica");
    }

    std::vector<std::string> Entries() const {
        return std::vector<std::string>(list.words, list.words + list.count);
    }

    HyphenWordList list = {};
};

TEST_F(HyphenTest, AssembledListDecidesTheEdgeCases) {
    const std::string path = std::string(ZV_SOURCE_DIR) + "/resources/wordlist.txt";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "run scripts/setup.sh for " << path;
    Load(path);
    EXPECT_GT(list.count, 100000);
    for (const JoinCase& c : kListCases)
        EXPECT_EQ(Join(c.first, c.second), c.join) << c.first << " + " << c.second;
}

// Sorted with LF line ends, or unsorted with CR LF line ends and blank
// lines: the same entries and the same answers.
TEST_F(HyphenTest, ListFilesOfEitherFormAnswerAlike) {
    std::vector<std::string> words(std::begin(kWords), std::end(kWords));
    std::vector<std::string> sorted = words;
    std::sort(sorted.begin(), sorted.end());
    std::string lf, crlf = "\r\n";
    for (const std::string& w : sorted) lf += w + "\n";
    for (const std::string& w : words) crlf += w + "\r\n\r\n";
    for (const std::string& text : {lf, crlf}) {
        SCOPED_TRACE(text == lf ? "sorted LF" : "unsorted CR LF");
        LoadText(text);
        EXPECT_EQ(Entries(), sorted);
        for (const JoinCase& c : kListCases)
            EXPECT_EQ(Join(c.first, c.second), c.join) << c.first << " + " << c.second;
        // Neither part is listed: a broken word of its own.
        EXPECT_EQ(Join("zorb", "quux"), 1);
        // The stem of the joined word finds a listed form of it.
        EXPECT_EQ(Join("con", "nects"), 1);
    }
}

TEST_F(HyphenTest, WithoutAListOnlyTheRulesKeepTheHyphen) {
    for (const JoinCase& c : kListCases) {
        const int expected = std::string(c.first) == "well" ? 1 : c.join;
        EXPECT_EQ(Join(c.first, c.second), expected) << c.first << " + " << c.second;
    }
    EXPECT_EQ(hyphenCanJoin(nullptr, u"well", u"known", nullptr), 1);
}

TEST_F(HyphenTest, HyphensAroundTheParts) {
    LoadText("example\nknown\nwell\n");
    const struct {
        std::u16string first, second;
        int join;
    } cases[] = {
        {u"exam", u"-ple", 1},        // one leading hyphen of the second part is skipped
        {u"exam", u"\u00ADple", 1},   // a soft one too
        {u"-", u"ple", 0},            // a lone hyphen
        {u"exam-", u"ple", 1},        // a hyphen the caller left on the first part
        {u"self-well", u"known", 0},  // one hyphen inside the word; its parts decide
        {u"a--well", u"known", 0},    // the word starts after two hyphens
        {u"exam  ", u"ple", 1},       // trailing spaces of the first part
        {u"exam\uE000", u"ple", 1},   // and the line text's word separator
        {u"   ", u"ple", 0},          // no word at all
        {u"x.", u"ple", 0},           // the first part ends in punctuation
        {u"exam", u"", 0},            // nothing follows
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Join(c.first, c.second), c.join)
            << istrprint(c.first.c_str()) << " + " << istrprint(c.second.c_str());
    }
    EXPECT_EQ(hyphenCanJoin(&list, nullptr, u"ple", nullptr), 0);
    EXPECT_EQ(hyphenCanJoin(&list, u"exam", nullptr, nullptr), 0);
}

// A font whose hyphen is another code: that code counts as a hyphen in that
// font only.
TEST_F(HyphenTest, FontHyphenFromTheInputMap) {
    LoadText("example\nwell\nknown\n");
    KVNOwned<KVNInputMap, kvnInputMapFree> map(kvnInputMapCreate());
    ASSERT_NE(map, nullptr);
    KVNFontMap* odd = kvnInputMapSetTable(map.get(), "Odd*");
    ASSERT_NE(odd, nullptr);
    odd->hyphen = '~';
    list.inputMap = map.get();
    const struct {
        const char* font;
        const char16_t *first, *second;
        int join;
    } cases[] = {
        {"OddSans", u"exam", u"~ple", 1},         // its leading hyphen is skipped
        {"Helvetica", u"exam", u"~ple", 0},       // elsewhere it is not a letter
        {"OddSans", u"ab~well", u"zzz", 1},       // it may lie inside the first word
        {"Helvetica", u"ab~well", u"zzz", 0},     // elsewhere the word starts after it
        {"OddSans", u"zzz", u"known~ness", 0},    // the second word ends at it
        {"Helvetica", u"zzz", u"known~ness", 1},  // elsewhere it does not
        {"OddSans", u"exam", u"-ple", 1},         // '-' stays a hyphen
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hyphenCanJoin(&list, c.first, c.second, c.font), c.join)
            << c.font << ": " << istrprint(c.first) << " + " << istrprint(c.second);
    }
}

// List files are UTF-8: words with letters beyond ASCII stay whole and are
// found from the parts' text.
TEST_F(HyphenTest, Utf8WordsStayWholeAndAreFound) {
    LoadText("\xC3\x85ngstr\xC3\xB6m\ncaf\xC3\xA9\nd\xC3\xA9j\xC3\xA0\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"caf\xC3\xA9", "d\xC3\xA9j\xC3\xA0",
                                                   "\xC3\x85ngstr\xC3\xB6m"}));
    EXPECT_EQ(Join(u"caf\u00E9", u"society"), 0);  // the first part is a word
    EXPECT_EQ(Join(u"d\u00E9", u"j\u00E0"), 1);
}

TEST_F(HyphenTest, MissingOrEmptyFileIsAnError) {
    writeTextFile(at("empty.txt"), "");
    writeTextFile(at("blank.txt"), " \r\n\r\n\t");
    for (const std::string name : {"missing.txt", "empty.txt", "blank.txt"}) {
        kvnErrorClear();  // each file starts clean
        const std::string path = at(name);
        int32_t count = -1;
        EXPECT_EQ(hyphenLoadWordList(&count, path.c_str()), nullptr) << name;
        EXPECT_EQ(count, 0);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED) << name;
        // The slot adds the working folder to every open failure.
        EXPECT_EQ(std::string(kvnErrorText()).rfind("Problem opening word list '" + path + "' ", 0),
                  0u)
            << kvnErrorText();
    }
    // A folder has a size but cannot be read as a list.
    kvnErrorClear();  // starts clean
    int32_t count = -1;
    EXPECT_EQ(hyphenLoadWordList(&count, dir.c_str()), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    // No path: no list and nothing to report.
    kvnErrorClear();  // starts clean
    EXPECT_EQ(hyphenLoadWordList(&count, ""), nullptr);
    EXPECT_EQ(hyphenLoadWordList(&count, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
}

namespace {

// A word-check callback over a set of words; it also notes the longest
// word it was asked about.
struct Known {
    std::set<std::u16string> words;
    size_t longest = 0;
};

int knownWord(const ichar* word, void* data) {
    auto* known = static_cast<Known*>(data);
    const std::u16string w(word);
    known->longest = std::max(known->longest, w.size());
    return known->words.count(w) ? 1 : 0;
}

}  // namespace

TEST_F(HyphenTest, WordCheckCallbackDecidesBeforeTheList) {
    // The list would join well + known; the callback is asked instead.
    LoadText("wellknown\n");
    Known known{{u"example", u"well", u"known", u"motor", u"re"}};
    list.wordCheck = knownWord;
    list.wordCheckData = &known;
    const JoinCase cases[] = {
        {"exam", "ple", 1},    // the joined word is known
        {"re", "enter", 1},    // the first part is too short to be a word of its own
        {"zorb", "known", 1},  // the first part is not a word
        {"well", "known", 0},  // both parts are words
        {"motor", "zorb", 1},  // the second part is not a word
        {"ABC", "def", 0},     // the case rule still comes first
        {"motor", "ization", 1},
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(Join(c.first, c.second), c.join) << c.first << " + " << c.second;
}

// The runway's list and callback, reached from a document.
TEST_F(HyphenTest, RunwayOfTheDocumentDecides) {
    writeTextFile(at("runway-words.txt"), "well\r\nknown\r\nexample\r\n");
    kvnRunwayFree(runway);
    runway = kvnRunwayCreate(at("runway-words.txt").c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(runway, nullptr) << kvnErrorText();
    EXPECT_EQ(runway->wordCount, 3);
    ASSERT_NE(OpenDoc(Pages({""})), nullptr);
    EXPECT_EQ(kvnRunwayHyphenCanJoin(doc, u"well", u"known", "Helvetica"), 0);
    EXPECT_EQ(kvnRunwayHyphenCanJoin(doc, u"exam", u"ple", "Helvetica"), 1);

    Known known{{u"well", u"known", u"wellknown"}};
    kvnRunwaySetWordCallback(runway, knownWord, &known);
    EXPECT_EQ(kvnRunwayHyphenCanJoin(doc, u"well", u"known", "Helvetica"), 1);
    kvnRunwaySetWordCallback(runway, nullptr, nullptr);

    // No document: no list.
    EXPECT_EQ(kvnRunwayHyphenCanJoin(nullptr, u"well", u"known", "Helvetica"), 1);
}

// Outside bytes: many lines, one very long line, binary bytes; very long parts.
TEST_F(HyphenTest, LargeAndBinaryListsAndLongPartsStayBounded) {
    std::string many;
    many.reserve(9000000);
    for (int i = 999999; i >= 0; i--) many += "w" + std::to_string(i) + "\n";
    LoadText(many);
    EXPECT_EQ(list.count, 1000000);
    EXPECT_TRUE(std::is_sorted(list.words, list.words + list.count,
                               [](const char* a, const char* b) { return strcmp(a, b) < 0; }));
    EXPECT_EQ(Join("w", "known"), 1);

    LoadText("well\n" + std::string(10 * 1024 * 1024, 'k') + "\nknown\n");
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(strlen(list.words[0]), 10u * 1024 * 1024);
    EXPECT_EQ(Join("well", "known"), 0);
    EXPECT_EQ(Join("k", "k"), 1);

    std::mt19937 random(112);
    std::string binary(1 << 20, 0);
    for (char& c : binary) c = char(random());
    LoadText(binary + "\nwell\nknown\n");
    for (int32_t i = 0; i < list.count; i++) {
        ASSERT_GT(strlen(list.words[i]), 0u);
        if (i) {
            ASSERT_LE(strcmp(list.words[i - 1], list.words[i]), 0);
        }
    }
    EXPECT_EQ(Join("well", "known"), 0);

    // Parts longer than the working buffers are cut, never written past.
    const std::string longFirst(5000, 'a'), longSecond(5000, 'b');
    LoadText("well\nknown\n" + longFirst + "\n");
    EXPECT_EQ(Join(longFirst, longSecond), 1);
    EXPECT_EQ(Join("x " + longFirst, "b"), 1);
    Known known{{u"well"}};
    list.wordCheck = knownWord;
    list.wordCheckData = &known;
    EXPECT_EQ(Join(longFirst, longSecond), 1);
    EXPECT_EQ(known.longest, size_t(KVN_HYPHEN_WORD_SIZE - 1));
}

// "pdfbench hyphen": the answers of a given list and of the resources' list,
// and a list that cannot be loaded.
TEST_F(HyphenTest, PdfbenchHyphen) {
    const std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    writeTextFile(at("words.txt"), "known\r\nwell\r\nexample\r\n");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--list", at("words.txt"), "well", "known"}, "keep\n"},
        {{"--list", at("words.txt"), "exam", "ple"}, "join\n"},
        {{"--list", at("words.txt"), "motor", "ization"}, "join\n"},
        {{"--list", at("words.txt"), "cross", "Reference"}, "keep\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {bench, "hyphen"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[2] << " + " << c.args[3];
    }
    ProcResult missing = procRun({bench, "hyphen", "--list", at("none.txt"), "well", "known"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(
        missing.out.rfind(
            at("none.txt") + " error=5 Problem opening word list '" + at("none.txt") + "' ", 0),
        0u)
        << missing.out;
    EXPECT_EQ(procRun({bench, "hyphen", "well"}).status, 2);
    if (!std::filesystem::exists(std::string(ZV_SOURCE_DIR) + "/resources/wordlist.txt"))
        GTEST_SKIP() << "run scripts/setup.sh for the default word list";
    EXPECT_EQ(procRun({bench, "hyphen", "well", "known"}).out, "keep\n");
    EXPECT_EQ(procRun({bench, "hyphen", "exam", "ple"}).out, "join\n");
}
