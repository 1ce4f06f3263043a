// Lookup lists: parsing lines, loading and sorting files, splitting entries
// and the word-start search with the plural rule and best capitals.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "global/text/lookup.h"
#include "tests/testutil.h"

namespace {

using LookupTest = KvnTest;

// A sorted list from lines, as a file would give it.
KVNLookup* sortedList(std::string text) {
    // Must be a writable array, as mkstemp puts the real name in place of the X characters.
    char path[] = "/tmp/zvlookupXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return nullptr;
    // A short write counts as failure, so a test never runs on half a list. The file is closed
    // before it is loaded.
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    KVNLookup* list = ok ? kvnLookupLoad(path) : nullptr;
    // Removed on both paths; the loaded list no longer needs the file.
    unlink(path);
    return list;
}

std::vector<std::u16string> entries(const KVNLookup* list) {
    std::vector<std::u16string> v;
    // Copies each entry, so the result stays valid after the list is freed.
    for (int32_t i = 0; i < list->count; i++) v.emplace_back(list->entries[i]);
    return v;
}

TEST_F(LookupTest, ParseCutsLinesAndDropsControls) {
    struct Row {
        // Not const, because the parser is given the buffer itself through data() and takes
        // writable text; that is also why the loop below uses a plain reference.
        std::string text;
        std::vector<std::u16string> want;
    } rows[] = {
        {"a:b\r\n\nc:d", {u"a:b", u"c:d"}},
        {"a:b\n\tc:d\n", {u"a:b", u"c:d"}},
        {"\n\n", {}},
        {"", {}},
        // UTF-8 in every line; a later line that is not UTF-8 is taken byte for byte.
        {"caf\xc3\xa9:x\n\xc3\xa9t\xc3\xa9\nna\xefve", {u"caf\u00e9:x", u"\u00e9t\u00e9", u"na\u00efve"}},
    };
    for (Row& r : rows) {
        KVNLookup* list = kvnLookupParse(r.text.data(), u'@');
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->separator, u'@');
        // Parsing keeps the file order and whole lines: entries are not split at the separator,
        // even when they hold a ":".
        EXPECT_EQ(entries(list), r.want);
        kvnLookupFree(list);
    }
}

TEST_F(LookupTest, LoadSortsBySourceIgnoringCase) {
    KVNLookup* list = sortedList("zeta:1\nAlpha:2\nbeta\nalp:3\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->separator, u':');
    // Sorting by unit value would put "Alpha" first, as "A" is below "a"; ignoring case, "alp"
    // comes before the longer "Alpha".
    EXPECT_EQ(entries(list), (std::vector<std::u16string>{u"alp:3", u"Alpha:2", u"beta", u"zeta:1"}));
    kvnLookupFree(list);

    EXPECT_EQ(kvnLookupLoad("/nonexistent/list.txt"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 5);
    // Compares only the first 51 characters, the length of this literal, so the rest of the
    // system's message may vary.
    EXPECT_EQ(strncmp(kvnErrorText(), "Failed to open /nonexistent/list.txt - No such file", 51), 0)
        << kvnErrorText();
}

TEST_F(LookupTest, GetSplitsAtTheListSeparator) {
    std::string text = "cat@feline\nalone\nk:v@w";
    KVNLookup* list = kvnLookupParse(text.data(), u'@');
    ASSERT_NE(list, nullptr);
    struct Row {
        // The third entry holds both ":" and "@"; it is split at the list's own separator, so the
        // colon stays in the source.
        int32_t index;
        const char16_t* source;
        const char16_t* target;  // null: no target
    } rows[] = {{0, u"cat", u"feline"}, {1, u"alone", nullptr}, {2, u"k:v", u"w"}};
    for (const Row& r : rows) {
        // Both start as null, so that free is harmless when an entry has no target.
        ichar* s = nullptr;
        ichar* t = nullptr;
        ASSERT_EQ(kvnLookupGet(list, r.index, &s, &t), 0);
        EXPECT_EQ(std::u16string(s), r.source);
        EXPECT_EQ(std::u16string(t ? t : u"<null>"), r.target ? r.target : u"<null>");
        free(s);
        free(t);
    }
    // Clears earlier errors, or the check for 0 below could not show that a bad index records
    // nothing.
    kvnErrorClear();
    ichar* s = nullptr;
    EXPECT_EQ(kvnLookupGet(list, -1, &s, nullptr), 19);
    // Index 3 equals the count and is the first one past the end.
    EXPECT_EQ(kvnLookupGet(list, 3, &s, nullptr), 19);
    EXPECT_EQ(kvnErrorCode(), 0);  // reported by the result only
    EXPECT_EQ(kvnLookupCount(list), 3);
    kvnLookupFree(list);
}

TEST_F(LookupTest, FindAtWordStarts) {
    struct Row {
        const char* list;
        // A match must start and end at a word boundary, so "cat" is not found in "catalogue". A
        // plural source such as "cats" also matches "cat", but only where the text ends, not in
        // "cat food". A source without a target returns itself.
        const char16_t* text;
        // With 0 the first match wins. With 1 the match with the most capitals wins: in "a big Big
        // BIG" that is "BIG" at 10 to 13 and not "big" at 2 to 5.
        int best;
        const char16_t* target;  // null: no match
        int start, end;          // match span in text
    } rows[] = {
        {"cat:feline", u"the cats sat", 0, u"feline", 4, 7},
        {"cat:feline", u"catalogue", 0, nullptr, 0, 0},
        {"cat:feline", u"a (cat) here", 0, u"feline", 3, 6},
        {"cat:feline", u"Cat.", 0, u"feline", 0, 3},
        {"cats:felines", u"cat", 0, u"felines", 0, 3},
        {"cats:felines", u"cat food", 0, nullptr, 0, 0},
        {"big:large", u"a big Big BIG", 0, u"large", 2, 5},
        {"big:large", u"a big Big BIG", 1, u"large", 10, 13},
        {"big:large", u"a Big big", 1, u"large", 2, 5},
        {"new york:NY", u"in new york city", 0, u"NY", 3, 11},
        {"plain", u"a plain text", 0, u"plain", 2, 7},
        // "/" ends a word unless some source holds a "/"
        {"and:und", u"and/or", 0, u"und", 0, 3},
        {"and:und\nx/y:z", u"and/or", 0, nullptr, 0, 0},
        {"x/y:z", u"x/y", 0, u"z", 0, 3},
        {"cat:feline", u"c", 0, nullptr, 0, 0},
    };
    for (const Row& r : rows) {
        KVNLookup* list = sortedList(r.list);
        ASSERT_NE(list, nullptr);
        const ichar* start = nullptr;
        const ichar* end = nullptr;
        const ichar* got = kvnLookupFind(r.text, list, r.best, &start, &end, nullptr);
        if (!r.target) {
            EXPECT_EQ(got, nullptr) << r.list;
        } else {
            ASSERT_NE(got, nullptr) << r.list;
            EXPECT_EQ(std::u16string(got), r.target);
            // The span covers the matched words in the text, not the target: "new york" covers 3
            // to 11 although "NY" has two letters.
            EXPECT_EQ(start - r.text, r.start) << r.list;
            EXPECT_EQ(end - r.text, r.end) << r.list;
        }
        if (r.best) {
            // Compares pointers, not text: both searches must return the same stored string, which
            // is not freed here and has to be used before the list goes.
            EXPECT_EQ(kvnLookupFindKey(r.text, list), got);
        }
        kvnLookupFree(list);
    }
}

}  // namespace
