// Hyphenation dictionaries: pattern files with includes and accent forms,
// Liang's rule with exceptions, the shared cache and the shipped English
// patterns.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "global/core/kvncontext.h"
#include "global/text/hyphenate.h"
#include "tests/testutil.h"

namespace {

class HyphenTest : public KvnDirTest {
protected:
    void TearDown() override {
        kvnHyphenationFree();
        KvnDirTest::TearDown();
    }
    // Writes name.tex in the test folder and gives its path.
    std::string write(const std::string& name, const std::string& text) {
        writeTextFile(at(name + ".tex"), text);
        return at(name + ".tex");
    }
};

// The word with "-" at every permitted point at least `left` letters from its
// start and `right` from its end, or "" when the word has no point at all.
std::u16string hyphenated(const KVNHyphenDict* d, const std::u16string& word, size_t left = 1,
                          size_t right = 1) {
    std::vector<int32_t> v(word.size() + 1, -1);
    if (!kvnHyphenateWord(d, word.c_str(), v.data())) return u"";
    std::u16string out;
    for (size_t i = 0; i < word.size(); i++) {
        out += word[i];
        if (i + 1 >= left && i + 1 + right <= word.size() && (v[i] & 1)) out += u'-';
    }
    return out;
}

TEST_F(HyphenTest, PatternsAndExceptions) {
    struct Row {
        const char* file;
        std::u16string word;
        std::vector<int32_t> values;
        int result;
    } rows[] = {
        {"\\patterns{a1b}", u"cab", {0, 1}, 1},
        {"\\patterns{a1b 2b}", u"cab", {0, 2}, 0},
        {"\\patterns{a1b}", u"CAB", {0, 1}, 1},  // through the lower-case mapping
        {"\\patterns{.c1 b1.}", u"cab", {1, 0}, 1},  // word edges; no value past the last letter
        {"\\patterns{t1a b1l}\n\\hyphenation{ta-ble}", u"table", {0, 1, 0, 0}, 1},
        {"\\patterns{t1a b1l}\n\\hyphenation{ta-ble}", u"Table", {0, 1, 0, 0}, 1},
        {"\\patterns{t1a b1l}\n\\hyphenation{ta-ble}", u"tables", {1, 0, 1, 0, 0}, 1},
        {"\\patterns{e1l l1k}", u"well-known", {0, 1, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"\\patterns{a1b}", u"a", {}, 0},
        {"\\patterns{^^e91x}", u"\u00e9x", {1}, 1},
        {"\\patterns{\\'e1x \"a1x}", u"\u00e9x\u00e4x", {1, 0, 1}, 1},
        {"\\patterns{\n\\c{c}1a\nb1c }\n", u"\u00e7abc", {1, 0, 1}, 1},
        {"\\patterns{a1b % c1d\n}\n% \\patterns{b1c}\n", u"abcd", {1, 0, 0}, 1},
    };
    for (const Row& r : rows) {
        KVNHyphenDict* d = loadHyphenationDict(write("t", r.file).c_str());
        ASSERT_NE(d, nullptr) << r.file << ": " << kvnErrorText();
        std::vector<int32_t> got(r.word.size() + 1, -1);
        EXPECT_EQ(kvnHyphenateWord(d, r.word.c_str(), got.data()), r.result) << r.file;
        got.resize(r.values.size());
        EXPECT_EQ(got, r.values) << r.file;
        freeHyphenationDict(d);
    }
}

TEST_F(HyphenTest, OverlongWordHasNoPoints) {
    KVNHyphenDict* d = loadHyphenationDict(write("t", "\\patterns{a1b}").c_str());
    ASSERT_NE(d, nullptr);
    std::u16string word(255, u'x');
    word.replace(0, 2, u"ab");
    EXPECT_EQ(hyphenated(d, word).substr(0, 3), u"a-b");
    word += u'x';
    int32_t values[4] = {7, 7, 7, 7};
    EXPECT_EQ(kvnHyphenateWord(d, word.c_str(), values), 0);
    EXPECT_EQ(values[0], 7);  // untouched: the caller's array may be short
    freeHyphenationDict(d);
}

TEST_F(HyphenTest, IncludedFilesJoinTheirPatterns) {
    write("sub", "\\patterns{x1y}\n");
    std::string top = write("top", "\\input sub\n\\patterns{a1b}\n");
    KVNHyphenDict* d = loadHyphenationDict(top.c_str());
    ASSERT_NE(d, nullptr) << kvnErrorText();
    EXPECT_EQ(hyphenated(d, u"xyab"), u"x-ya-b");
    freeHyphenationDict(d);
}

TEST_F(HyphenTest, LoadFailures) {
    struct Row {
        const char* file;
        int code;
        const char* message;
    } rows[] = {
        {"\\input\n", 14, "/input - parse error"},
        {"\\input missing\n", 5, "Hyphenation dictionary 'missing'"},
        {"\\input t\n", 14, "includes itself"},
        {"\\input ../t\n", 6, "Hyphenation dictionary '../t'"},
    };
    for (const Row& r : rows) {
        kvnErrorClear();
        EXPECT_EQ(loadHyphenationDict(write("t", r.file).c_str()), nullptr) << r.file;
        EXPECT_EQ(kvnErrorCode(), r.code) << r.file;
        EXPECT_NE(std::string(kvnErrorText()).find(r.message), std::string::npos) << kvnErrorText();
    }
    // A cycle through a second file is caught too.
    write("b", "\\input a\n");
    write("a", "\\input b\n");
    EXPECT_EQ(loadHyphenationDict((dir + "/a.tex").c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), 14);
    // So is a chain of includes deeper than the limit; a shorter one loads.
    for (int i = 0; i < 20; i++)
        write("c" + std::to_string(i), "\\input c" + std::to_string(i + 1) + "\n");
    write("c20", "\\patterns{a1b}\n");
    EXPECT_EQ(loadHyphenationDict((dir + "/c0.tex").c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), 14);
    EXPECT_NE(std::string(kvnErrorText()).find("nested too deeply"), std::string::npos);
    KVNHyphenDict* d = loadHyphenationDict((dir + "/c10.tex").c_str());
    ASSERT_NE(d, nullptr) << kvnErrorText();
    EXPECT_EQ(hyphenated(d, u"ab"), u"a-b");
    freeHyphenationDict(d);

    std::string missing = dir + "/none.tex";
    EXPECT_EQ(loadHyphenationDict(missing.c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), 5);
    EXPECT_NE(std::string(kvnErrorText()).find("Hyphenation dictionary '" + missing + "'"),
              std::string::npos);
}

TEST_F(HyphenTest, CacheKeepsOneDictionaryPerPathWithUseCount) {
    std::string p1 = write("one", "\\patterns{a1b}");
    std::string p2 = write("two", "\\patterns{b1c}");
    KVNHyphenDict* a = kvnHyphenationOpen(p1.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kvnHyphenationOpen(p1.c_str()), a);
    // A second path while the first is in use leaves the first alive.
    KVNHyphenDict* b = kvnHyphenationOpen(p2.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(hyphenated(a, u"ab"), u"a-b");
    EXPECT_EQ(hyphenated(b, u"bc"), u"b-c");

    kvnHyphenationClose(a);
    EXPECT_EQ(hyphenated(a, u"ab"), u"a-b");  // one user left
    kvnHyphenationClose(a);
    kvnHyphenationClose(b);
    EXPECT_EQ(kvnContext()->hyphenCache, nullptr);

    EXPECT_EQ(kvnHyphenationOpen((dir + "/none.tex").c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), 5);
    ASSERT_NE(kvnHyphenationOpen(p1.c_str()), nullptr);
    kvnHyphenationFree();  // whatever the count
    EXPECT_EQ(kvnContext()->hyphenCache, nullptr);
}

TEST_F(HyphenTest, ShippedEnglishPatterns) {
    KVNHyphenDict* d = kvnHyphenationOpen(ZV_SOURCE_DIR "/resources/" KVN_DEFAULT_HYPHENATION_DICT);
    ASSERT_NE(d, nullptr) << kvnErrorText();
    EXPECT_GT(d->exceptionCount, 0);
    // The line engine keeps two letters before a hyphen and three after it,
    // as the source dictionary intends.
    struct Row {
        std::u16string word, want;
    } rows[] = {
        {u"hyphenation", u"hy-phen-ation"},   {u"computer", u"com-puter"},
        {u"algorithm", u"al-go-rithm"},       {u"dictionary", u"dic-tio-nary"},
        {u"document", u"doc-u-ment"},         {u"information", u"in-for-ma-tion"},
        {u"international", u"in-ter-na-tional"}, {u"character", u"char-ac-ter"},
        {u"development", u"de-vel-op-ment"},  {u"university", u"uni-ver-sity"},
        {u"programming", u"pro-gram-ming"},   {u"together", u"to-gether"},
        {u"associate", u"as-so-ciate"},       // an exception
        {u"present", u""},                    // an exception without points
    };
    for (const Row& r : rows) EXPECT_EQ(hyphenated(d, r.word, 2, 3), r.want);
}

}  // namespace
