// C strings and text operations.

#include <cstdlib>
#include <cstring>
#include <string>

#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"
#include "tests/testutil.h"

namespace {

// Null becomes a visible text, so it can be compared without building a string from a null
// pointer.
std::u16string U(const ichar* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

using CStrTest = KvnTest;

TEST_F(CStrTest, CopyCompareSearch) {
    char buf[8];
    // The filler shows how far a copy writes.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(kvnStrncpy(buf, "abcdef", 3), 3);
    // Three characters and a terminator are written, unlike strncpy, which would leave the text
    // open here. The explicit length of 5 lets the comparison see past the zero to the untouched
    // filler.
    EXPECT_EQ(std::string(buf, 5), std::string("abc\0#", 5));
    EXPECT_EQ(kvnStrcpy(buf, "xy"), 2);
    EXPECT_STREQ(buf, "xy");
    // A null on either side copies nothing and reports length 0.
    EXPECT_EQ(kvnStrcpy(nullptr, "xy"), 0);
    EXPECT_EQ(kvnStrncpy(buf, nullptr, 3), 0);
    char* d = kvnStrdup("dup");
    EXPECT_STREQ(d, "dup");
    free(d);
    EXPECT_EQ(kvnStrdup(nullptr), nullptr);

    // Case is folded for single Latin-1 bytes as well, so \xC9 equals \xE9, and null compares
    // equal to an empty string.
    struct Cmp {
        const char* a;
        const char* b;
        int sign;
    } cmps[] = {
        {"Arial", "ARIAL", 0}, {"caf\xC9", "CAF\xE9", 0}, {"abc", "abd", -1},
        {"b", "A", 1},          {"ab", "abc", -1},         {nullptr, "", 0},
    };
    for (const Cmp& c : cmps) {
        int r = kvnStrcasecmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only its sign is relied on.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " " << c.b;
    }
    EXPECT_EQ(kvnStrncasecmp("abcX", "ABCy", 3), 0);
    EXPECT_NE(kvnStrncasecmp("abcX", "ABCy", 4), 0);
    // A count beyond both strings is harmless: the comparison ends at the terminators.
    EXPECT_EQ(kvnStrncasecmp("ab", "AB", 10), 0);

    const char* font = "Helvetica-Bold";
    EXPECT_EQ(kvnStrcasestr(font, "bold"), font + 10);
    // An empty search text finds nothing here, whereas strstr would return the start of the text.
    EXPECT_EQ(kvnStrcasestr(font, ""), nullptr);
    EXPECT_EQ(kvnStrcasestr(font, "italic"), nullptr);

    // The third argument skips that many characters of the search text, so "xxbc" is looked up as
    // "bc" and found at 2. The last argument is 1 to respect case and 0 to ignore it.
    EXPECT_EQ(strFindPos("xxbc", "aabcbc", 2, 1), 2);
    EXPECT_EQ(strFindPos("BC", "aabcbc", 0, 0), 2);
    EXPECT_EQ(strFindPos("BC", "aabcbc", 0, 1), -1);
    EXPECT_EQ(strFindPos("aab", "aaab", 0, 1), 1);  // retried after a partial match
    // Skipping all of "ab" leaves nothing to find, which counts as found at 0.
    EXPECT_EQ(strFindPos("ab", "xyz", 2, 1), 0);

    EXPECT_EQ(strIsAscii("plain ~"), 1);
    // DEL fails the test although it is a seven-bit code.
    EXPECT_EQ(strIsAscii("del\x7F"), 0);
    EXPECT_EQ(strIsAscii("caf\xC3\xA9"), 0);
    EXPECT_EQ(strIsAscii(nullptr), 0);
    const char* words = "one two";
    EXPECT_EQ(strSkipWord(words), words + 3);
    const ichar* iw = u"one  (two) three";
    // Both spaces and the opening bracket are skipped, so the next word starts at offset 6.
    EXPECT_EQ(istrNextWord(iw), iw + 6);
    const ichar* last = u"last";
    // After the last word the result is the terminator, not null.
    EXPECT_EQ(istrNextWord(last), last + 4);
}

TEST_F(CStrTest, Wildcards) {
    // These matches must cover the whole text, so "a?c" fails on "abcd". A ? takes one character
    // rather than one byte, which lets "caf?" match the two-byte é, and square brackets stand for
    // themselves.
    struct Row {
        const char* text;
        const char* pattern;
        int ignoreCase;
        int matches;
    } rows[] = {
        {"report.xml", "*.xml", 0, 1}, {"REPORT.XML", "*.xml", 1, 1}, {"report.xml", "*.pdf", 0, 0},
        {"abcd", "a?c", 0, 0},         {"caf\xC3\xA9", "caf?", 0, 1},  {"a[1]", "a[1]", 0, 1},
    };
    for (const Row& r : rows) EXPECT_EQ(strWildMatch(r.text, r.pattern, r.ignoreCase), r.matches);

    const ichar* text = u"abcd";
    // A non-null start value proves that the call itself clears both pointers.
    ichar* spanStart = reinterpret_cast<ichar*>(1);
    ichar* spanEnd = reinterpret_cast<ichar*>(1);
    // This function accepts a match of the beginning and returns where it ended; istrWildMatches
    // below refuses the same pair because the d is left over.
    EXPECT_EQ(istrWildMatch(text, u"a?c", &spanStart, &spanEnd, 0), text + 3);
    EXPECT_EQ(spanStart, nullptr);  // the matcher reports no span
    EXPECT_EQ(spanEnd, nullptr);
    EXPECT_EQ(istrWildMatches(text, u"a?c", 0), 0);
    EXPECT_EQ(istrWildMatches(text, u"a*", 0), 1);

    std::u16string longPattern(256, u'*');
    // A pattern of 256 units is one too many. The null result alone would look like a plain
    // mismatch, so the error code is checked as well.
    EXPECT_EQ(istrWildMatch(text, longPattern.c_str(), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(kvnErrorCode(), 1);
    std::u16string maxPattern(255, u'?');
    // The temporary text lives until the end of the full expression, so its pointer holds for the
    // whole call.
    EXPECT_EQ(istrWildMatches(std::u16string(255, u'x').c_str(), maxPattern.c_str(), 0), 1);
}

TEST_F(CStrTest, StringArray) {
    char buf[] = "one\0two\0\0three";
    int count = -1;
    // sizeof counts the final terminator, which closes the last entry. Two zeros in a row give an
    // empty entry, so four strings come out.
    char** list = makeStringArray(buf, sizeof buf, &count);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(list[0], "one");
    EXPECT_STREQ(list[1], "two");
    EXPECT_STREQ(list[2], "");
    EXPECT_STREQ(list[3], "three");
    // One free releases the result; the entries are not freed one by one.
    free(list);
    EXPECT_EQ(makeStringArray(buf, 0, &count), nullptr);
    // The count is reset even when no list is made, so it cannot keep the earlier 4.
    EXPECT_EQ(count, 0);
}

TEST_F(CStrTest, ByteTransforms) {
    // Word mode also lowers the letters inside a word. An apostrophe or a byte above 0x7F does not
    // begin a new word, hence "O'neil" and the lowered "cole" after É.
    struct Row {
        int mode;
        const char* in;
        const char* out;
    } rows[] = {
        {KVN_CASE_WORDS, "NEW YORK", "New York"},
        {KVN_CASE_WORDS, "hello world. bye", "Hello World. Bye"},
        {KVN_CASE_WORDS, "o'neil", "O'neil"},
        {KVN_CASE_WORDS, "\xC3\x89" "COLE", "\xC3\x89" "cole"},  // UTF-8 bytes are left alone
        {KVN_CASE_UPPER, "abc \xC3\xA9", "ABC \xC3\xA9"},
        {KVN_CASE_LOWER, "ABC \xC3\x89", "abc \xC3\x89"},
    };
    for (const Row& r : rows) {
        char out[32];
        EXPECT_STREQ(cstrChangeCase(out, r.in, r.mode), r.out);
    }
    char keep[] = "keep";
    // A mode of 0 writes nothing, not even a terminator.
    cstrChangeCase(keep, "abc", 0);
    EXPECT_STREQ(keep, "keep");

    char s[] = "Mixed \xC3\xA9\xFF";
    // The calls edit s in place and build on each other, so their order matters: the x replaced
    // below is the lower-case one left by cstrlwr.
    EXPECT_STREQ(cstrupr(s), "MIXED \xC3\xA9\xFF");
    EXPECT_STREQ(cstrlwr(s), "mixed \xC3\xA9\xFF");
    EXPECT_STREQ(strReplaceChar(s, 'x', 'k'), "miked \xC3\xA9\xFF");
    char sp[] = " a b  c ";
    EXPECT_STREQ(cstrRemoveSpaces(sp), "abc");

    char np[] = "\x01\x02 \tab\x7F c\xC3\xA9";
    // The length leaves out the terminator, and the new length is returned. Blanks go from the
    // front only: the one between b and c stays.
    int n = stripNonPrintable(np, sizeof np - 1);
    // Built from the returned length, so the check does not depend on a terminator.
    EXPECT_EQ(std::string(np, n), "ab c");
    char none[] = "\x01 ";
    EXPECT_EQ(stripNonPrintable(none, 2), 0);
}

TEST_F(CStrTest, UnitTransforms) {
    ichar a[] = u"hello wide\tworld";
    // A tab begins a new word just as a space does.
    EXPECT_EQ(U(istrCapitalise(a)), u"Hello Wide\tWorld");
    EXPECT_EQ(U(istrtolower(a)), u"hello wide\tworld");
    // The no-break space U+00A0 is removed along with the ordinary blanks.
    ichar b[] = u" a\u00A0b\tc ";
    EXPECT_EQ(U(istrRemoveSpaces(b)), u"abc");
    // A \r\n pair becomes one \r, but two \n in a row stay two line ends, so blank lines survive.
    ichar c[] = u"a\r\nb\nc\rd\n\n";
    EXPECT_EQ(U(istrNormaliseCR(c)), u"a\rb\rc\rd\r\r");
    EXPECT_EQ(istrCapitalise(nullptr), nullptr);
}

TEST_F(CStrTest, Replace) {
    // The search goes on after the replaced text, so "aaa" with "aa" gives "ba": the last a has no
    // partner left. An empty search text yields an unchanged copy.
    struct Row {
        bool noCase;
        const char* text;
        const char* find;
        const char* repl;
        const char* out;
    } rows[] = {
        {false, "aaa", "aa", "b", "ba"},
        {false, "a.b.c", ".", "--", "a--b--c"},
        {false, "abc", "", "x", "abc"},
        {false, "abc", "b", nullptr, "ac"},
        {true, "Bold BOLD bold", "bold", "x", "x x x"},
        {false, "Bold BOLD bold", "bold", "x", "Bold BOLD x"},
    };
    for (const Row& r : rows) {
        char* out = r.noCase ? str_replace_nocase(r.text, r.find, r.repl)
                             : str_replace(r.text, r.find, r.repl);
        EXPECT_STREQ(out, r.out);
        // Each result is a new string owned by the caller, even where nothing matched.
        free(out);
    }
    EXPECT_EQ(str_replace(nullptr, "a", "b"), nullptr);
}

TEST_F(CStrTest, NamesAndMessages) {
    // One character over the limit of 2000: the text is cut there and three dots are added, giving
    // 2003.
    std::string big(2001, 'x');
    const char* clipped = clipForMessage(big.c_str());
    EXPECT_EQ(strlen(clipped), 2003u);
    EXPECT_STREQ(clipped + 2000, "...");
    std::string fits(2000, 'x');
    // Compares addresses: a text within the limit comes back as the same pointer, so it lives only
    // as long as the caller's string.
    EXPECT_EQ(clipForMessage(fits.c_str()), fits.c_str());
    EXPECT_STREQ(clipForMessage(nullptr), "");

    // The name is cut at a comma, and a space goes in only where a lower-case letter meets an
    // upper-case one. "ABC" and the letter after a hyphen are therefore left as they are.
    struct Camel {
        const char* in;
        const char* out;
    } camels[] = {
        {"TimesNewRoman,Bold", "Times New Roman"},
        {"ABC", "ABC"},
        {"Futura-BoldOblique", "Futura-Bold Oblique"},
        {"", ""},
    };
    for (const Camel& r : camels) EXPECT_STREQ(splitCamelCase(r.in), r.out);
    std::string longName;
    for (int i = 0; i < 400; i++) longName += "aB";
    // With a space inside each of the 400 pairs the name would take 1200 characters; it is cut at
    // 511.
    EXPECT_EQ(strlen(splitCamelCase(longName.c_str())), 511u);

    // A prefix is exactly six letters and a plus sign, so seven letters are kept. "ABCDEF+FPEF" is
    // an exception and keeps its prefix.
    struct Subset {
        const char* in;
        const char* out;
    } subsets[] = {
        {"ABCDEF+Arial", "Arial"},
        {"ABCDEF+FPEF", "ABCDEF+FPEF"},
        {"Arial", "Arial"},
        {"ABCDEF+", ""},
        {"ABCDEFG+Arial", "ABCDEFG+Arial"},
    };
    for (const Subset& r : subsets) EXPECT_STREQ(stripSubsetPrefix(r.in), r.out);

    // Letter case does not matter, but an address with a scheme in front, with a space or without
    // a second dot is refused.
    struct Web {
        const char* text;
        int web;
    } webs[] = {
        {"www.example.com", 1},     {"WWW.Example.com/a_b-c", 1}, {"www.example", 0},
        {"http://www.example.com", 0}, {"www.exa mple.com", 0}, {"www.x.y", 0},
        {nullptr, 0},
    };
    for (const Web& r : webs) EXPECT_EQ(strIsWebAddress(r.text), r.web) << (r.text ? r.text : "");
}

TEST_F(CStrTest, UTF8Transforms) {
    char* t = utf8TrimControls("caf\xC3\xA9\r\n\t");
    EXPECT_STREQ(t, "caf\xC3\xA9");
    // utf8TrimControls returns an allocated copy, unlike the functions in the table below, whose
    // results are not freed.
    free(t);
    EXPECT_EQ(utf8TrimControls(nullptr), nullptr);

    // The functions share one signature, so a single loop can run them all. Accented letters must
    // count as letters: utf8KeepAlnum keeps é, and utf8TrimLeading stops at É.
    struct Row {
        char* (*fn)(char*);
        const char* in;
        const char* out;
    } rows[] = {
        {utf8RemoveSpaces, "a b \xC3\xA9", "ab\xC3\xA9"},
        {utf8RemoveSpaces, "a\xA9\xA9 b", "a\xA9\xA9 b"},  // stray bytes would widen
        {utf8KeepAlnum, "\xC3\xA9t\xC3\xA9, 2024!", "\xC3\xA9t\xC3\xA9" "2024"},
        {utf8TrimLeading, "  -- \xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
    };
    for (const Row& r : rows) {
        char buf[64];
        // A writable copy is needed because the functions take a non-const pointer.
        strcpy(buf, r.in);
        EXPECT_STREQ(r.fn(buf), r.out);
    }
}

TEST_F(CStrTest, ControlCharactersAreWrittenVisibly) {
    // first is the code point of the first control character, or 0 if there is none. The bytes C2
    // 85 decode to U+0085, a control, while C2 A0 is the no-break space and passes unchanged. A
    // backslash in the text is not doubled.
    struct {
        const char* text;
        const char* escaped;
        int first;
    } cases[] = {
        {"plain é €", "plain é €", 0},
        {"a\nb\rc\td", "a\\nb\\rc\\td", '\n'},
        {"\x01\x1b[2J\x7f", "\\x01\\x1B[2J\\x7F", 0x01},
        {"nel\xc2\x85|nbsp\xc2\xa0", "nel\\u0085|nbsp\xc2\xa0", 0x85},
        {"back\\slash", "back\\slash", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        char out[64];
        // The return value is the length written, without the terminator.
        EXPECT_EQ(cstrEscapeControls(out, sizeof out, c.text), strlen(c.escaped));
        EXPECT_STREQ(out, c.escaped);
        EXPECT_EQ(cstrFirstControl(c.text), c.first);
    }
    // Cut before a whole escape or character, never inside one.
    char small[6];
    // Five characters and a terminator fit. The escape \n needs two, which would make six after
    // "abcd", so it is left out whole.
    EXPECT_EQ(cstrEscapeControls(small, sizeof small, "abcd\n"), 4u);
    EXPECT_STREQ(small, "abcd");
    // The euro sign takes three bytes, so it would not fit behind "abc" either.
    EXPECT_EQ(cstrEscapeControls(small, sizeof small, "abc€"), 3u);
    EXPECT_STREQ(small, "abc");
    // A size of 1 leaves room for the terminator alone.
    EXPECT_EQ(cstrEscapeControls(small, 1, "x"), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(cstrEscapeControls(small, sizeof small, nullptr), 0u);
    EXPECT_EQ(cstrFirstControl(nullptr), 0);
}

}  // namespace
