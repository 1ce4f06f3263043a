// Pattern matching, search and replace, lookup replacement and regular
// expressions.

#include <cstdlib>
#include <string>

#include "global/text/ichar.h"
#include "global/text/kvnpattern.h"
#include "global/text/kvnregex.h"
#include "global/text/lookup.h"
#include "tests/testutil.h"

namespace {

// Null becomes the text "<null>", so a null result can be compared without building a string from
// a null pointer and still differs from an empty one.
std::u16string U(const ichar* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

using PatternTest = KvnTest;

TEST_F(PatternTest, PatternMatch) {
    struct Row {
        // A match need not reach the end of the text: "a?c" on "abcd" ends at offset 3. The
        // newline rows expect line breaks in the text to be passed over, so "ab" covers "a\nb",
        // while ^ and $ in a pattern stand for \n and \r.
        const ichar* text;
        const ichar* pattern;
        int ignoreCase;
        int end;  // -1: no match; -2: the whole text
    } rows[] = {
        {u"a.xml", u"*.xml", 0, -2},
        {u"a.XML", u"*.xml", 1, -2},
        {u"a.XML", u"*.xml", 0, -1},
        {u"aX", u"*x", 1, -1},
        {u"abc", u"a?c", 0, -2},
        {u"abcd", u"a?c", 0, 3},
        {u"a\nb", u"ab", 0, -2},
        {u"abcdef", u"ab*", 0, -2},
        {u"", u"*", 0, -2},
        {u"anything", u"*", 0, -2},
        {u"a\r\n", u"a", 0, -2},
        {u"a*b", u"a\\*b", 0, -2},
        {u"axb", u"a\\*b", 0, -1},
        {u"a\nb", u"a^b", 0, -2},
        {u"a\rb", u"a$b", 0, -2},
        {u"x.b.c", u"*.c", 0, -2},
        {u"a?b", u"*?b", 0, -2},
        {u"axb", u"*?b", 0, -1},
        {u"ab", u"abc", 0, -1},
        {u"", u"a", 0, -1},
        {u"a.b", u"a*\\.b", 0, -2},
        {u"report.pdf.xml", u"*.pdf", 0, -1},
    };
    for (const Row& r : rows) {
        // Each row hands over its own writable copy of the pattern, because data() gives a pointer
        // that can be written through.
        std::u16string pattern(r.pattern);
        ichar* end = istrPatternMatch(r.text, pattern.data(), r.ignoreCase);
        // Narrowing each unit to char loses nothing, since the patterns in the table are ASCII.
        SCOPED_TRACE(std::string(r.pattern, r.pattern + istrlen(r.pattern)));
        if (r.end == -1) {
            EXPECT_EQ(end, nullptr);
        } else {
            // A fatal check, because the subtraction below needs a pointer into the text.
            ASSERT_NE(end, nullptr);
            EXPECT_EQ(end - r.text, r.end == -2 ? istrlen(r.text) : r.end);
        }
    }
    // Many stars over a long text must not take exponential time.
    std::u16string text(2000, u'a');
    // The text has no b, so the match must fail. A matcher that tried every way to share 2000
    // letters among the stars would practically never return.
    std::u16string pattern = u"*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_EQ(istrPatternMatch(text.c_str(), pattern.data(), 0), nullptr);
}

TEST_F(PatternTest, SearchReplace) {
    // The rows pin that case is ignored, that a failed try at offset 0 of "aab" resumes at offset
    // 1, that an empty search text changes nothing and that a null replacement deletes.
    struct Row {
        const ichar* text;
        const ichar* find;
        const ichar* repl;
        const ichar* out;
    } rows[] = {
        {u"ABab", u"ab", u"x", u"xx"},
        {u"aab", u"ab", u"x", u"ax"},
        {u"a", u"a", u"longer text", u"longer text"},
        {u"abc", u"", u"x", u"abc"},
        {u"abc", u"b", nullptr, u"ac"},
        {u"", u"a", u"b", u""},
    };
    for (const Row& r : rows) {
        ichar* out = istrSearchReplace(r.text, r.find, r.repl);
        EXPECT_EQ(U(out), U(r.out));
        // The caller owns the result, also when nothing was replaced.
        free(out);
    }
}

TEST_F(PatternTest, ReplaceLookup) {
    // Entries are split at the list's separator. One with an empty key has no effect, and one
    // without a separator replaces its key with nothing.
    ichar e1[] = u"cat:dog", e2[] = u":skipped", e3[] = u"dog:bird", e4[] = u"gone";
    ichar* entries[] = {e1, e2, e3, e4};
    KVNLookup list{4, u':', entries};
    const ichar* text = u"a cat, a dog, gone";
    ichar* out = istrReplaceLookup(text, &list);
    // Entries apply in order to the text as changed so far: "cat" becomes "dog" through e1, then
    // both dogs become "bird" through e3, and e4 removes "gone".
    EXPECT_EQ(U(out), u"a bird, a bird, ");
    EXPECT_NE(out, text);
    free(out);

    KVNLookup empty{0, u':', nullptr};
    // With no entries the input pointer itself comes back, so a caller must compare the pointers
    // before freeing the result.
    EXPECT_EQ(istrReplaceLookup(text, &empty), text);
}

TEST_F(PatternTest, RegexReplace) {
    // In a replacement \0 is the whole match and \1 onwards are groups. A group that took no part
    // gives empty text, so "(a)|b" on "ab" yields <a><>. An unknown escape such as \q stays as
    // written.
    struct Row {
        const ichar* text;
        const ichar* pattern;
        const ichar* repl;
        const ichar* out;  // null: nothing replaced
    } rows[] = {
        {u"a1b22", u"[0-9]+", u"#", u"a#b#"},
        {u"abc", u"[0-9]+", u"#", nullptr},
        {u"John Smith", u"(\\w+) (\\w+)", u"\\2, \\1", u"Smith, John"},
        {u"ab", u"b", u"[\\0\\0]", u"a[bb]"},
        {u"cost", u"cost", u"$5 \\\\ \\q", u"$5 \\ \\q"},
        {u"caf\u00E9 \U0001F600!", u"\u00E9 .", u"e-", u"cafe-!"},
        {u"x\xD800y", u"y", u"z", u"x\xD800z"},  // a lone surrogate survives
        {u"ab", u"(a)|b", u"<\\1>", u"<a><>"},
    };
    for (const Row& r : rows) {
        ichar* out = istrRegexReplace(r.text, r.pattern, r.repl);
        EXPECT_EQ(U(out), U(r.out)) << std::string(r.pattern, r.pattern + istrlen(r.pattern));
        // free accepts null, so rows without a replacement need no branch.
        free(out);
    }

    kvnErrorClear();
    // Null stands both for "nothing replaced" and for failure. Only the error code tells them
    // apart, which is why it is cleared first.
    EXPECT_EQ(istrRegexReplace(u"abc", u"(unclosed", u"x"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 2);
    EXPECT_EQ(istrRegexReplace(u"abc", u"b", u"\\3"), nullptr);  // no such group
    EXPECT_EQ(kvnErrorCode(), 2);
    // A valid pattern that backtracks past the library's limit is no bad expression.
    std::u16string runaway = std::u16string(40, u'a') + u"b";
    // The final b keeps $ from matching after the run of a's, so the nested repeats try one split
    // of the 40 letters after another.
    EXPECT_EQ(istrRegexReplace(runaway.c_str(), u"(a+)+$", u"x"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 28);
}

TEST_F(PatternTest, RegexSearchFindsMatchesAndStopsAtLimits) {
    KVNRegex re("c(a|u)t");
    ASSERT_TRUE(re.ok());
    size_t begin = 0, end = 0;
    // The result is 1 for a match, 0 for none and -1 for a failure. The offsets are half open:
    // "cut" fills bytes 2 to 4, so end is 5.
    EXPECT_EQ(re.search("a cut cat", 0, &begin, &end), 1);
    EXPECT_EQ(std::make_pair(begin, end), std::make_pair(size_t(2), size_t(5)));
    EXPECT_EQ(re.search("a cut cat", 3, &begin, &end), 1);
    EXPECT_EQ(begin, 6u);
    // From offset 7 only "at" is left, so the "cat" that begins at 6 is out of reach.
    EXPECT_EQ(re.search("a cut cat", 7, &begin, &end), 0);

    KVNRegex caseless("CAT", true);
    EXPECT_EQ(caseless.search("a cat", 0, &begin, &end), 1);

    // Backtracking without end fails on the limit instead of running on.
    KVNRegex runaway("(a+)+$");
    const std::string text = std::string(200, 'a') + "!";
    EXPECT_EQ(runaway.search(text, 0, &begin, &end), -1);
    // limitHit tells a pattern that gave up from one that failed for another reason.
    EXPECT_TRUE(runaway.limitHit()) << runaway.error();

    KVNRegex bad("(");
    EXPECT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("at offset 1"), std::string::npos) << bad.error();
}

}  // namespace
