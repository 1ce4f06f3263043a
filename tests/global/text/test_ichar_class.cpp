// UTF-16 text: character classes, case, search, find and replace and the
// text transforms.

#include <cstdlib>
#include <cstring>
#include <string>

#include "global/text/ichar.h"
#include "tests/testutil.h"

namespace {

// Checks the UTF-16 classification, case, search and transform functions, mostly by running table
// rows through one call and comparing with the expected text or number. U makes a null result
// comparable by turning it into "<null>". The functions hand back results in different ways, and
// the tests follow this: some change a writable buffer in place, some fill a buffer given by the
// caller, some return new memory that is freed here, and searches return a pointer into the text
// they were given.
std::u16string U(const ichar* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

using ICharClassTest = KvnTest;

TEST_F(ICharClassTest, CharacterClasses) {
    // alpha digit upper lower space punct hyphen apostrophe bullet rtl latin mirrored diacritic
    struct Row {
        ichar c;
        // One digit for each predicate, in the order of the heading above. Letters without case,
        // such as U+4E00 and U+05D0, count as both upper and lower, while the titlecase letter
        // U+01C5 counts as neither.
        const char* bits;
    } rows[] = {
        {u'a', "1001000000100"},      {u'Z', "1010000000100"},
        {u'7', "0100000000100"},      {u' ', "0000100000100"},
        {u'\t', "0000100000000"},     {0x00A0, "0000100000100"},
        {0x0085, "0000100000100"},    {0x200B, "0000100000000"},
        {0x3000, "0000100000000"},    {0xE001, "0000100000000"},
        {0x0661, "0100000001000"},    {0x05D0, "1011000001000"},
        {u'-', "0000011010100"},      {0x00AD, "0000011010100"},
        {0x2014, "0000011000000"},    {0x2019, "0000010100000"},
        {0x00B4, "0000010100101"},    {0x2022, "0000010010000"},
        {0xFE0E, "0000010010000"},    {u'(', "0000010000110"},
        {0x0301, "0000010000001"},    {0x4E00, "1011000000000"},
        {0x1E9E, "1010000000100"},    {0x01C5, "1000000000100"},
        {0xFB50, "1011000001000"},
    };
    for (const Row& r : rows) {
        // The calls must stay in the order of the digits in each row, or a result would be
        // compared with another predicate's digit.
        int got[] = {icisalpha(r.c),  icisdigit(r.c),    icisupper(r.c), icislower(r.c),
                     icisspace(r.c),  icispunct(r.c),    icishyphen(r.c), icisapostrophe(r.c),
                     icisbullet(r.c), icisrtl(r.c),      icislatin(r.c), icismirrored(r.c),
                     icisdiacritic(r.c)};
        std::string bits;
        // Works only if a predicate returns exactly 0 or 1; another nonzero value would give a
        // different character and fail the row.
        for (int g : got) bits += char('0' + g);
        EXPECT_EQ(bits, r.bits) << std::hex << int(r.c);
    }
    EXPECT_EQ(icisalnum(u'5'), 1);
    EXPECT_EQ(icisalnum(u'_'), 0);
}

TEST_F(ICharClassTest, AsciiSpaceIsTheCLocaleSet) {
    for (ichar c : {u' ', u'\t', u'\n', u'\v', u'\f', u'\r'})
        EXPECT_TRUE(isAsciiSpace(c)) << int(c);
    // The character class takes these; the C locale does not.
    for (ichar c : {ichar(0x1C), ichar(0x1F), ichar(0x85), ichar(0xA0), ichar(0x2000)}) {
        EXPECT_TRUE(icisspace(c)) << int(c);
        EXPECT_FALSE(isAsciiSpace(c)) << int(c);
    }
    // The terminator is not a space, so a loop that skips spaces stops at the end of the text.
    EXPECT_FALSE(isAsciiSpace(0));
    EXPECT_FALSE(isAsciiSpace(static_cast<char>(0xA0)));  // a byte above ASCII, widened
}

// Controls below 32 become spaces, LF and CR stay; nothing else changes.
TEST_F(ICharClassTest, ControlsToSpaces) {
    // U+0001, U+001F and the real space after them give three spaces in a row: the length never
    // changes and runs are not merged.
    std::u16string s = u"a\tb\nc\rd\x01\x1f e\x7f\u00A0";
    icharControlsToSpaces(s.data());
    EXPECT_EQ(s, u"a b\nc\rd   e\x7f\u00A0");
    icharControlsToSpaces(nullptr);
}

TEST_F(ICharClassTest, CaseMapping) {
    EXPECT_EQ(ictoupper(u'\u00E9'), u'\u00C9');
    EXPECT_EQ(ictoupper(u'\u00DF'), u'\u00DF');  // simple mapping only
    EXPECT_EQ(ictolower(u'\u0130'), u'i');
    ichar s[] = u"MiXeD \u00C9";
    EXPECT_EQ(U(istrlwr(s)), u"mixed \u00E9");
    EXPECT_EQ(istrcasecmp(u"Stra\u00DFe", u"STRA\u00DFE"), 0);
    // A comparison by unit value would be positive here, since "a" (0x61) is above "A" (0x41); the
    // negative result comes from "c" against "d" once case is ignored.
    EXPECT_LT(istrcasecmp(u"abc", u"ABD"), 0);
    EXPECT_EQ(strstartscase("Helvetica-Bold", "HELV"), 1);
    // A prefix longer than the text does not match, even though the text agrees with its
    // beginning.
    EXPECT_EQ(strstartscase("Hel", "Helvetica"), 0);

    struct Row {
        // In the word mode a letter gets a capital at the start and after a space, a colon or a
        // digit, but not after a hyphen, an apostrophe or a slash; other letters are lowered. So
        // "1st" becomes "1St" and "o'NEIL" becomes "O'neil".
        int mode;
        const ichar* src;
        const ichar* out;
    } rows[] = {
        {KVN_CASE_UPPER, u"mixed \u00E9", u"MIXED \u00C9"},
        {KVN_CASE_LOWER, u"MIXED \u00C9", u"mixed \u00E9"},
        {KVN_CASE_WORDS, u"hello-world 1st", u"Hello-world 1St"},
        {KVN_CASE_WORDS, u"o'NEIL said:yes", u"O'neil Said:Yes"},
        {KVN_CASE_WORDS, u"path/to", u"Path/to"},
    };
    for (const Row& r : rows) {
        ichar out[64];
        EXPECT_EQ(U(istrChangeCase(out, r.src, r.mode)), U(r.out));
    }
    ichar untouched[] = u"keep";
    // A mode the function does not handle leaves the output alone, without even a terminator, so a
    // caller must not rely on fresh output being filled.
    istrChangeCase(untouched, u"abc", 4);
    EXPECT_EQ(U(untouched), u"keep");
}

TEST_F(ICharClassTest, TitleCase) {
    struct Row {
        // The state carries the position in a sentence from one piece of text to the next. With 1
        // the first word gets a capital even if it is a small word, as in "Of Mice"; with 2 the
        // first word is lowered, as in "word Continues". Text already in mixed case, such as
        // "Hello WORLD", passes unchanged and keeps state 1.
        uint32_t stateIn;
        const ichar* src;
        const ichar* out;
        // "end. " returns 1, so that the next piece starts a new sentence.
        uint32_t stateOut;
    } rows[] = {
        {1, u"Hello WORLD", u"Hello WORLD", 1},
        {1, u"HELLO WORLD", u"Hello World", 2},
        {1, u"the lord of the rings", u"The Lord of the Rings", 2},
        {1, u"war and peace", u"War and Peace", 2},
        {1, u"OF MICE", u"Of Mice", 2},
        {1, u"either/or", u"Either/or", 2},
        {2, u"WORD continues", u"word Continues", 2},
        {1, u"end. ", u"End. ", 1},
    };
    for (const Row& r : rows) {
        ichar out[64];
        // A copy, because the call writes the new state through the pointer.
        uint32_t state = r.stateIn;
        EXPECT_EQ(U(istrChangeCaseEx(out, r.src, 3, &state)), U(r.out));
        EXPECT_EQ(state, r.stateOut) << std::string(r.src, r.src + istrlen(r.src));
    }
    ichar out[8];
    uint32_t state = 1;
    istrChangeCaseEx(out, u"ab", 2, &state);
    EXPECT_EQ(U(out), u"ab");
    EXPECT_EQ(istrChangeCaseEx(nullptr, u"ab", 3, &state), nullptr);
}

TEST_F(ICharClassTest, Search) {
    const ichar* text = u"Hello World";
    EXPECT_EQ(istrstr(text, u"World"), text + 6);
    EXPECT_EQ(istrstr(text, u"world"), nullptr);
    // An empty search text finds nothing, unlike strstr, which would return the start.
    EXPECT_EQ(istrstr(text, u""), nullptr);
    EXPECT_EQ(istrcasestr(text, u"WORLD"), text + 6);
    EXPECT_EQ(istrcasestr(u"", u"a"), nullptr);
    EXPECT_EQ(istrcasestr(text, nullptr), nullptr);
    const char* c = "Helvetica-Bold";
    // "Helvetica-" is 10 characters long, so the match begins at offset 10.
    EXPECT_EQ(cstrcasestr(c, "BOLD"), c + 10);
    EXPECT_EQ(cstrcasestr(c, ""), nullptr);
    EXPECT_EQ(cstrcasestr(c, "x"), nullptr);
}

TEST_F(ICharClassTest, WildcardFind) {
    struct Row {
        const ichar* text;
        // "?" takes one unit, "*" any run and "+" a run of at least one unit, so "a+c" finds
        // "abbc" but not "ac". A "*" at the start or a "+" at the end matches nothing here, while
        // a "*" at the end stretches the match to the end of the text.
        const ichar* pattern;
        int caseSensitive;
        int start, end;  // -1: no match; end -2: the text's end
    } rows[] = {
        {u"aab", u"ab", 1, 1, 3},
        {u"xabcx", u"a?c", 1, 1, 4},
        {u"dog and wood", u"w*d", 1, 8, 12},
        {u"xxaby", u"ab*", 1, 2, -2},
        {u"abc", u"*b", 1, -1, 0},
        {u"abc", u"a+", 1, -1, 0},
        {u"abbc", u"a+c", 1, 0, 4},
        {u"ac", u"a+c", 1, -1, 0},
        {u"", u"a", 1, -1, 0},
        {u"xAB", u"ab", 0, 1, 3},
        {u"xAB", u"ab", 1, -1, 0},
        {u"axbyc", u"a*b*c", 1, 0, 5},
        {u"ab", u"", 1, -1, 0},
    };
    for (const Row& r : rows) {
        ichar* end = nullptr;
        ichar* m = istrWildcardFind(r.text, r.pattern, &end, r.caseSensitive);
        SCOPED_TRACE(std::string(r.pattern, r.pattern + istrlen(r.pattern)));
        if (r.start < 0) {
            EXPECT_EQ(m, nullptr);
            // Without a match there is no end to check.
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m - r.text, r.start);
        // The end lies one past the last matched unit: "ab" in "aab" spans 1 to 3.
        EXPECT_EQ(end - r.text, r.end == -2 ? istrlen(r.text) : r.end);
    }
}

TEST_F(ICharClassTest, FindReplace) {
    struct Row {
        const ichar* text;
        const ichar* find;
        // Replaced text is not searched again, so "a" to "aa" turns three units into six and
        // stops.
        const ichar* repl;
        int caseSensitive, wildcard, whole;
        // Null means that nothing matched, which differs from an empty result: removing every "a"
        // from "aaa" gives "".
        const ichar* out;  // null: nothing replaced
    } rows[] = {
        {u"aaa", u"a", u"aa", 1, 0, 0, u"aaaaaa"},
        {u"Cat cat", u"cat", u"dog", 0, 0, 0, u"dog dog"},
        {u"Cat cat", u"cat", u"dog", 1, 0, 0, u"Cat dog"},
        {u"concat cat", u"cat", u"dog", 1, 0, 1, u"concat dog"},
        {u"cat-cat\tcat", u"cat", u"x", 1, 0, 1, u"x-cat\tcat"},  // a tab is no word boundary
        {u"cat,cat cat", u"cat", u"x", 1, 0, 1, u"x,x x"},
        {u"a big word", u"b*g", u"small", 1, 1, 0, u"a small word"},
        {u"abc", u"x", u"y", 1, 0, 0, nullptr},
        {u"abc", u"", u"y", 1, 0, 0, nullptr},
        {u"aaa", u"a", u"", 1, 0, 0, u""},
    };
    for (const Row& r : rows) {
        ichar* out = istrFindReplace(r.text, r.find, r.repl, r.caseSensitive, r.wildcard, r.whole);
        EXPECT_EQ(U(out), U(r.out));
        // Null is fine for free, so rows without a match need no special case.
        free(out);
    }
    // Without a replacement: the first (whole-word) match inside the text.
    const ichar* text = u"concat cat";
    // With no replacement the result points into the text and must not be freed. The whole-word
    // search passes over the "cat" inside "concat" at 3 and finds the one at 7.
    EXPECT_EQ(istrFindReplace(text, u"cat", nullptr, 1, 0, 1), text + 7);
    EXPECT_EQ(istrFindReplace(text, u"cat", nullptr, 1, 0, 0), text + 3);
    EXPECT_EQ(istrFindReplace(nullptr, u"cat", u"x", 1, 0, 0), nullptr);
}

TEST_F(ICharClassTest, LigaturesAndEntities) {
    // The text can grow, as U+2167 alone becomes the four units "VIII", so the result is new
    // memory and not an edit in place.
    ichar* e = expandLigatures(u"\uFB03\u2167");
    EXPECT_EQ(U(e), u"ffiVIII");
    free(e);
    e = expandLigatures(u"20\u2103 \u2121\u01CA\u01CB\u2170");
    EXPECT_EQ(U(e), u"20\u00B0C TELNJNj\u2170");  // U+2170 has no row
    free(e);
    EXPECT_STREQ(ligatureExpansion(0x2115), "'N'");
    EXPECT_EQ(ligatureExpansion(u'a'), nullptr);

    struct Row {
        // Names are case-sensitive and need their semicolon, and whatever is not recognised stays
        // as it was. "&amp;" and "&lt;" are known but kept, so that the result can still be read
        // as markup. In "&&Eacute;;" the first "&" and the last ";" are plain text.
        const char* in;
        const char* out;
    } rows[] = {
        {"caf&eacute;", "caf\xC3\xA9"},
        {"&amp; &lt;", "&amp; &lt;"},
        {"&nosuch; &eacute", "&nosuch; &eacute"},
        {"&euro;&nbsp;&thetasym;", "\xE2\x82\xAC\xC2\xA0\xCF\x91"},
        {"&&Eacute;;", "&\xC3\x89;"},
        {"&EACUTE;", "&EACUTE;"},
        {"&;", "&;"},
    };
    for (const Row& r : rows) {
        char buf[64];
        // Decoding needs a writable copy because it works in place; in these rows the UTF-8 bytes
        // are shorter than the entity, as with 2 bytes for the 8 of "&eacute;".
        strcpy(buf, r.in);
        EXPECT_STREQ(htmlDecodeEntities(buf), r.out);
    }
}

TEST_F(ICharClassTest, InPlaceTransforms) {
    struct Row {
        // A function pointer lets transforms with the same signature share one table and one loop.
        ichar* (*fn)(ichar*);
        // Octal 101 is 65, the code of "A". A backslash before a line break removes the break,
        // before an unknown letter it only drops out, and at the very end it vanishes.
        // istrDecodeSpaces turns only "%20" into a space and leaves "%41" alone.
        // istrCollapseSpaces keeps the last space of a run, so a space and a tab become the tab.
        const ichar* in;
        const ichar* out;
    } rows[] = {
        {istrUnescape, u"\\101", u"A"},
        {istrUnescape, u"\\x41!", u"A!"},
        {istrUnescape, u"a\\\n\nb", u"ab"},
        {istrUnescape, u"\\\\\\n\\r\\t\\q", u"\\\n\r\tq"},
        {istrUnescape, u"end\\", u"end"},
        {istrUnescape, u"\\7", u"\a"},
        {istrUnescape, u"\\x20ACz", u"\u20ACz"},
        {istrDecodeSpaces, u"a%20b%41", u"a b41"},
        {istrCollapseSpaces, u"a\t b", u"a b"},
        {istrCollapseSpaces, u"a \tb  ", u"a\tb "},
    };
    for (const Row& r : rows) {
        ichar buf[64];
        istrcpy(buf, r.in);
        EXPECT_EQ(U(r.fn(buf)), U(r.out));
    }
    ichar s[] = u"a-b-c";
    EXPECT_EQ(istrReplaceChar(s, u'-', u'+'), 2);
    EXPECT_EQ(U(s), u"a+b+c");

    char bytes[] = "a\tb\nc\x01\x7F\xE9";
    // Only the byte 01 goes; tab, LF, 7F and bytes above ASCII stay. The return value is the new
    // length, and the text is read by that length below.
    EXPECT_EQ(stripControlChars(bytes, 8, 0), 7);
    EXPECT_EQ(std::string(bytes, 7), "a\tb\nc\x7F\xE9");
    char bytes2[] = "a\nb";
    // A last argument of 1 removes the line feed as well.
    EXPECT_EQ(stripControlChars(bytes2, 3, 1), 2);
    EXPECT_EQ(stripControlChars(nullptr, 3, 0), 0);

    ichar units[] = {u'a', 10, 13, 9, 1, 0x2011, u'b'};
    // LF and CR together leave one CR, the tab stays, 1 is dropped and the non-breaking hyphen
    // becomes "-": seven units become five.
    EXPECT_EQ(istrStripControls(units, 7), 5);
    EXPECT_EQ(std::u16string(units, 5), u"a\r\t-b");
}

TEST_F(ICharClassTest, SentenceAndLabelTests) {
    struct Sentence {
        const ichar* s;
        // Three dots end a sentence after "a" but not after "Hello". Trailing spaces and U+E000
        // are passed over. A single space counts as ended, an empty string does not.
        int ends;
    } sentences[] = {
        {u"The end.", 1}, {u"a...", 1},       {u"Hello...", 0}, {u"Hello,", 0},
        {u"Why? \uE000 ", 1}, {u"word", 0},   {u"(", 0},        {u"", 0},
        {u"x)", 1},       {u" ", 1},
    };
    for (const Sentence& r : sentences) EXPECT_EQ(istrEndsSentence(r.s), r.ends) << U(r.s).size();

    // Leading spaces are skipped, so the answer comes from the "h".
    EXPECT_EQ(istrStartsUpper(u"  hello"), 0);
    EXPECT_EQ(istrStartsUpper(u"Hello"), 1);
    // A digit at the front counts as an upper start, and so does a letter without case, as in the
    // next check.
    EXPECT_EQ(istrStartsUpper(u"1 a"), 1);
    EXPECT_EQ(istrStartsUpper(u"\u4E00"), 1);

    struct Label {
        // Numbers and roman numerals of more than one letter count, with or without brackets or a
        // dot. A single "i" or "a" does not, nor does an opening bracket without its partner or a
        // pair with nothing inside.
        const ichar* s;
        int list;
    } labels[] = {
        {u"(iv)", 1}, {u"12.", 1}, {u"[3]", 1}, {u"(i)", 0}, {u"a)", 0},
        {u"(12", 0},  {u"()", 0},  {u"xl", 1},  {u"XIV.", 1}, {u"ix-b", 1},
        {u"iva", 0},  {u"", 0},    {u" { 7 } ", 1},
    };
    for (const Label& r : labels) EXPECT_EQ(icisbulletlist(r.s), r.list) << U(r.s).size();
    // Made of digits alone, so only its length can be the reason for refusal.
    std::u16string longLabel(100, u'1');
    EXPECT_EQ(icisbulletlist(longLabel.c_str()), 0);
}

}  // namespace
