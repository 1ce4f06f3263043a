// The find service over test-made text lines: the matcher's options
// (case, ligatures, whole words, wildcards, spaces), the format filter,
// progress and cancelling, fields, and settings that start a find again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnfind.h"
#include "tests/dpd/content/texttest.h"

namespace {

// Drives a find directly over text lines laid out from content operators, with no PDF file on
// disk. Build parses a body into the fixture's page, makes its text lines and wraps the parsed
// document in a KVNDoc. Over then creates a find on that document and gives it the line chain, and
// All drains it through kvnFindNext. The tests set options after Over and before the first
// kvnFindNext. The fixture's first, kdoc and find are shared state that Build and Over replace, so
// one test can run many cases. Matches belong to the caller and are released with free, which Sel
// does.
struct SelFree {
    void operator()(DPTLSelection* s) const { free(s); }
};
using Sel = std::unique_ptr<DPTLSelection, SelFree>;

// Font F1 (TestSans; code 200 the fi ligature, 201 the no-break space,
// through its ToUnicode map) and F2 (OtherSerif).
const std::string kRes = "/Font << /F1 10 0 R /F2 11 0 R >>";
// The last ">>" closes the outermost dictionary, so the new entry lands in the font itself and not
// in a dictionary nested inside it.
std::string withToUnicode(std::string font) {
    font.insert(font.rfind(">>"), " /ToUnicode 12 0 R ");
    return font;
}
// The order matters: the entries stand for objects 10, 11 and 12, which kRes and the ToUnicode
// entry name by number. The map sends 0x20 to 0x7E to the same Unicode values, 0xC8 to U+FB01 and
// 0xC9 to U+00A0. Test strings write those last two codes in octal, \310 for 200 and \311 for 201.
const std::vector<std::string> kFonts = {
    withToUnicode(simpleFont(250, 500, {}, 32, 255)), namedFont("OtherSerif"),
    PdfBuild::stream("",
                     "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T "
                     "def 1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange "
                     "<20> <7E> <0020> endbfrange 2 beginbfchar <C8> <FB01> <C9> <00A0> "
                     "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end")};

// Owns runway, kdoc and find. The line in first belongs to the page's text, so it is not freed
// here and goes stale at the next Build.
class FindTest : public ContentPageTest {
protected:
    Runway* runway = nullptr;
    KVNDoc* kdoc = nullptr;
    DPTLine* first = nullptr;
    FindObject* find = nullptr;

    void SetUp() override {
        ContentPageTest::SetUp();
        runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(runway, nullptr);
    }
    // Releases in the reverse order of creation: the find was made on kdoc, and kdoc on the
    // runway. A test that never made a find passes null to kvnFindFree, which accepts it.
    void TearDown() override {
        kvnFindFree(find);
        kvnDocFree(kdoc);
        kvnRunwayFree(runway);
        ContentPageTest::TearDown();
    }

    // A page of content (lines given as content operators between BT and
    // ET), its text lines built; the first line of the first galley.
    DPTLine* Build(const std::string& body) {
        // A null return stands for content that did not parse or gave no line, so callers assert
        // on the result before they touch first.
        if (Parse("BT " + body + " ET", kRes, kFonts) != 0) return nullptr;
        // Starts as a failure, so a build that leaves the status unset cannot pass for a good one.
        int status = -1;
        first = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0) << kvnErrorText();
        // Lines that run on end in a space, as begin-edit leaves them.
        if (first) tlwWrapWithSpaces(first);
        // A test that loops over cases comes here once a case, so the wrapper from the case before
        // is released first.
        kvnDocFree(kdoc);
        kdoc = kvnDocCreateOver(runway, doc, 0);
        EXPECT_NE(kdoc, nullptr) << kvnErrorText();
        return first;
    }
    // Lines of text in F1 at 12 points, 20 points apart.
    DPTLine* Lines(const std::vector<std::string>& lines) {
        // TL sets the leading that T* moves down by, so lines start at y 700, 686, 672 and so on.
        // Each text goes into a PDF literal string as it is: a backslash or an unpaired
        // parenthesis in a test line would change the string or break the parse.
        std::string body = "/F1 12 Tf 14 TL 100 700 Td ";
        for (const std::string& l : lines) body += "(" + l + ") Tj T* ";
        return Build(body);
    }
    // A find over the whole chain of the first line.
    FindObject* Over(const char16_t* pattern, int matchCase = 0, int words = 0) {
        // Frees the earlier find, so a test may call Over again and again. Pointers into the old
        // find, such as its prefix or pattern, are dead afterwards.
        kvnFindFree(find);
        find = kvnFindCreate(kdoc, reinterpret_cast<const ichar*>(pattern), matchCase, words);
        EXPECT_NE(find, nullptr);
        // The selection is released when Over returns, while the find goes on being used. This
        // works because the find keeps a copy of its own.
        Sel chain(dpTLSelectChain(first));
        EXPECT_NE(chain, nullptr);
        EXPECT_EQ(kvnFindSetTextLine(find, chain.get()), 0);
        return find;
    }
    // Every match's text.
    std::vector<std::u16string> All() {
        // Runs the find to its end, so a later kvnFindNext on it gives null. The match and its
        // text are separate allocations and are freed one by one.
        std::vector<std::u16string> out;
        while (DPTLSelection* m = kvnFindNext(find)) {
            ichar* text = dpTLSelectGetText(m);
            // Text that cannot be fetched becomes a visible marker, so the comparison fails with a
            // readable value instead of reading through null.
            out.push_back(text ? reinterpret_cast<char16_t*>(text) : u"<none>");
            free(text);
            free(m);
            // Stops after 101 matches, so a find that keeps returning the same place fails its
            // test instead of hanging it.
            if (out.size() > 100) break;
        }
        return out;
    }
};

using Found = std::vector<std::u16string>;

// ---------------------------------------------------------------------------
// The matcher

TEST_F(FindTest, MatchOptions) {
    // One row is a fresh set of lines, a pattern, four switches and the texts expected in order.
    // The texts are what the page holds, not the pattern: "COLOUR" folded still returns "colour"
    // and "Colour".
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char16_t* pattern;
        int matchCase, words, wild, skip;
        Found want;
    };
    // A ligature matches as its letters but comes back whole, so "fi" returns the single U+FB01. A
    // plus needs at least one character: "a+c" takes "abc" but not "ac", just as "c?t" passes over
    // "ct". A star stops at the nearest fit, so "c*t" on "cart cat" gives two matches and not one
    // long one. With whole words, "cat*" ends before the full stop of "catalogue.". Across lines,
    // the pattern's space matches the line end, which reads as U+E001 in the selected text.
    const std::vector<Case> cases = {
        {"case folded",
         {"colour Colour COLOUR"},
         u"colour",
         0,
         0,
         0,
         0,
         {u"colour", u"Colour", u"COLOUR"}},
        {"case exact", {"colour Colour COLOUR"}, u"colour", 1, 0, 0, 0, {u"colour"}},
        {"upper pattern folded", {"colour Colour"}, u"COLOUR", 0, 0, 0, 0, {u"colour", u"Colour"}},
        {"ligature spelled out", {"\310"}, u"fi", 0, 0, 0, 0, {u"\uFB01"}},
        {"ligature inside a word", {"of\310ce"}, u"office", 0, 0, 0, 0, {u"of\uFB01ce"}},
        {"inside words", {"concatenate cat"}, u"cat", 0, 0, 0, 0, {u"cat", u"cat"}},
        {"whole words", {"concatenate cat"}, u"cat", 0, 1, 0, 0, {u"cat"}},
        {"whole words, closing star",
         {"catalogue. cat"},
         u"cat*",
         0,
         1,
         1,
         0,
         {u"catalogue", u"cat"}},
        {"question mark", {"cat cut cot ct"}, u"c?t", 0, 0, 1, 0, {u"cat", u"cut", u"cot"}},
        {"plus", {"abc ac"}, u"a+c", 0, 0, 1, 0, {u"abc"}},
        {"star to the next letter", {"cart cat"}, u"c*t", 0, 0, 1, 0, {u"cart", u"cat"}},
        {"no-break space", {"New\311York"}, u"new york", 0, 0, 0, 0, {u"New\u00A0York"}},
        {"skip spaces", {"12 345"}, u"12345", 0, 0, 0, 1, {u"12 345"}},
        {"spaces kept", {"12 345"}, u"12345", 0, 0, 0, 0, {}},
        {"across lines", {"one two", "three"}, u"two three", 0, 0, 0, 0, {u"two\uE001three"}},
        {"one letter twice at the end", {"aa"}, u"a", 0, 0, 0, 0, {u"a", u"a"}},
        {"wildcards off", {"c?t cat"}, u"c?t", 0, 0, 0, 0, {u"c?t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Lines(c.lines), nullptr);
        Over(c.pattern, c.matchCase, c.words);
        // Over takes only the case and whole-word switches. The other two are set here, before All
        // asks for the first match.
        kvnFindSetWildcards(find, c.wild);
        kvnFindSetSkipSpaces(find, c.skip);
        EXPECT_EQ(All(), c.want);
        // The count covers the matches returned so far, so it is compared only after All has
        // drained the find.
        EXPECT_EQ(kvnFindGetCount(find), int32_t(c.want.size()));
        EXPECT_EQ(kvnFindNext(find), nullptr);  // done stays done
    }
}

// The line reads as fi, x, space, fi. Pattern "ix" begins inside the first ligature, and since a
// selection cannot split a character, the match takes in all of it and the uncovered "f" is
// reported in prefix. Pattern "f" covers only the first half, so "i" goes to suffix. A caller that
// replaces the match needs both to put the cut letters back.
TEST_F(FindTest, CutLigatureLettersGoToPrefixAndSuffix) {
    ASSERT_NE(Lines({"\310x \310"}), nullptr);
    Over(u"ix");
    Sel m(kvnFindNext(find));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(find->prefix)), u"f");
    EXPECT_EQ(find->suffix[0], 0);
    Over(u"f");
    // The match held here came from the find that Over has just freed. Matches outlive their find
    // and are still the caller's to release.
    m.reset(kvnFindNext(find));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(find->prefix[0], 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(find->suffix)), u"i");
    // A match on character boundaries leaves both empty.
    Over(u"x");
    m.reset(kvnFindNext(find));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(find->prefix[0], 0);
    EXPECT_EQ(find->suffix[0], 0);
}

TEST_F(FindTest, SelectionBoundsTheSearch) {
    ASSERT_NE(Lines({"cat cat"}), nullptr);
    // "cat c": the second cat runs past the selection's end.
    Sel part(dpTLCreateSelection(first, first->chars[0], first->chars[4]));
    ASSERT_NE(part, nullptr);
    // Created directly because Over would set the whole chain, and this test needs the narrower
    // selection.
    find = kvnFindCreate(kdoc, reinterpret_cast<const ichar*>(u"cat"), 0, 0);
    ASSERT_EQ(kvnFindSetTextLine(find, part.get()), 0);
    EXPECT_EQ(All(), Found{u"cat"});
    // The find copied the selection: the caller's is untouched.
    EXPECT_EQ(part->start, first->chars[0]);
}

// The entry points called with a null find must return quietly, the getters with 0 or null. An
// empty pattern is no error at creation, but the search ends at once.
TEST_F(FindTest, MissingPatternOrFindGivesNothing) {
    ASSERT_NE(Lines({"text"}), nullptr);
    Over(u"");
    EXPECT_EQ(kvnFindNext(find), nullptr);
    EXPECT_EQ(kvnFindNext(nullptr), nullptr);
    EXPECT_EQ(kvnFindCreate(nullptr, reinterpret_cast<const ichar*>(u"x"), 0, 0), nullptr);
    EXPECT_EQ(kvnFindGetCount(nullptr), 0);
    EXPECT_EQ(kvnFindGetFormat(nullptr), nullptr);
    kvnFindFree(nullptr);
    kvnFindSetRegExp(nullptr, 1);
    kvnFindSetSkipSpaces(nullptr, 1);
    kvnFindSetFieldMode(nullptr, 1);
    kvnFindSetWildcards(nullptr, 1);
    EXPECT_NE(kvnFindSetTextLine(find, nullptr), 0);
}

// A plus is stored as "?*", one character and then any run. The pattern stays "a+b" until
// wildcards go on. Switching them on again changes nothing, as no plus is left to rewrite.
TEST_F(FindTest, PlusExpandsWhenWildcardsGoOn) {
    ASSERT_NE(Lines({"x"}), nullptr);
    find = kvnFindCreate(kdoc, reinterpret_cast<const ichar*>(u"a+b"), 0, 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(find->pattern)), u"a+b");
    kvnFindSetWildcards(find, 1);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(find->pattern)), u"a?*b");
    kvnFindSetWildcards(find, 1);  // once only
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(find->pattern)), u"a?*b");
    // With wildcards already on, a new pattern is rewritten as it is set, so "+c" becomes "?*c".
    // The call also leaves the find in page mode, which the last two checks read.
    ASSERT_EQ(kvnFindSetPattern(find, reinterpret_cast<const ichar*>(u"+c"), 0, 0), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(find->pattern)), u"?*c");
    EXPECT_EQ(find->mode, KVN_FIND_PAGES);
    EXPECT_EQ(find->wrapPage, -1);
}

// ---------------------------------------------------------------------------
// The format filter

TEST_F(FindTest, FormatFilter) {
    // Four lines that differ in one or two properties: F1 at 12, F1 at 11.8, F1 at 11.95, and F2
    // at 12 in red. Size 12 takes the first, third and fourth, as 11.95 is off by 0.05 and 11.8 by
    // 0.2. "Test*" takes the three F1 lines.
    ASSERT_NE(Build("/F1 12 Tf 100 700 Td (word one) Tj "
                    "/F1 11.8 Tf 0 -20 Td (word two) Tj "
                    "/F1 11.95 Tf 0 -20 Td (word three) Tj "
                    "/F2 12 Tf 1 0 0 rg 0 -20 Td (word four) Tj"),
              nullptr);
    // Size 0, a null font, style -1 and red false leave a property unfiltered. Style 0 is a real
    // choice, the regular style.
    struct Case {
        const char* name;
        float size;
        const char* font;
        int style;
        bool red;
        int want;
    };
    const std::vector<Case> cases = {
        {"any", 0, nullptr, -1, false, 4},
        {"size 12 within 0.1", 12, nullptr, -1, false, 3},
        {"font by name", 0, "OtherSerif", -1, false, 1},
        {"font by wildcard", 0, "Test*", -1, false, 3},
        {"regular style", 0, nullptr, 0, false, 4},
        {"bold style", 0, nullptr, 1, false, 0},
        {"red fill", 0, nullptr, -1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Over(u"word");
        char name[64] = "";
        if (c.font) snprintf(name, sizeof name, "%s", c.font);
        DPColour red = dpColourRGB(1, 0, 0);
        // The format is changed in place inside the find, so this must follow Over, which makes a
        // new find with a fresh format. The name buffer and the colour stay in scope until All has
        // run.
        kvnFindSetFormat(page, kvnFindGetFormat(find), c.font ? name : nullptr,
                         c.red ? &red : nullptr, 0, nullptr, c.size, 0, c.style, nullptr);
        EXPECT_EQ(All().size(), size_t(c.want));
    }
}

// ---------------------------------------------------------------------------
// Progress

int countReports(const char* message, int32_t page, void* user) {
    // The user pointer is the test's own vector. The page is joined to the message so one
    // comparison checks both, and the zero returned lets the search go on.
    auto* seen = static_cast<std::vector<std::pair<std::string, clock_t>>*>(user);
    seen->push_back({std::string(message) + "@" + std::to_string(page), clock()});
    return 0;
}

// Ten matches with 120000 clock ticks spent after each give about 1200000 ticks, room for three
// gaps of 333334. The test asks for only two reports, which leaves slack for timing.
TEST_F(FindTest, ProgressReportsAreSpacedAndSpin) {
    ASSERT_NE(Lines({"a a a a a a a a a a"}), nullptr);
    Over(u"a");
    std::vector<std::pair<std::string, clock_t>> seen;
    kvnFindSetProgressCallback(find, countReports, &seen);
    // The Sel in the condition frees each match at the end of its turn, and an empty one ends the
    // loop.
    while (Sel m{kvnFindNext(find)}) {
        // Enough processor time between matches for a report now and then.
        const clock_t until = clock() + 120000;
        // Spins on purpose: where clock() counts processor time, a sleep would hardly advance it
        // and no report would come due.
        while (clock() < until) {}
    }
    ASSERT_GE(seen.size(), 2u);
    const char spinner[] = "|/-\\";
    for (size_t i = 0; i < seen.size(); i++) {
        // The spinner steps before it is shown, so report 0 carries "/", report 1 "-", report 2 a
        // backslash and report 3 "|". Page numbers shown to the user start at 1.
        EXPECT_EQ(seen[i].first,
                  std::string("Searching page 1 of 1...") + spinner[(i + 1) % 4] + "@1");
        if (i) {
            EXPECT_GE(seen[i].second - seen[i - 1].second, clock_t(333334));
        }
    }
}

// A non-zero return asks the find to stop.
int cancelAtOnce(const char*, int32_t, void*) { return 1; }

// A cancelled find returns null just like a finished one. The cancelled flag and KVN_ERR_CANCEL
// tell the two apart, and the count stays 0 because the stop comes before any match is returned.
TEST_F(FindTest, CancelEndsTheSearch) {
    ASSERT_NE(Lines({"a a"}), nullptr);
    Over(u"a");
    // 400000 ticks back is more than the 333334 between reports, so the first kvnFindNext calls
    // the callback without any waiting.
    find->lastReport = clock() - 400000;  // a report is due
    kvnFindSetProgressCallback(find, cancelAtOnce, nullptr);
    EXPECT_EQ(kvnFindNext(find), nullptr);
    EXPECT_EQ(find->cancelled, 1);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_CANCEL);
    EXPECT_EQ(kvnFindGetCount(find), 0);
}

// ---------------------------------------------------------------------------
// Fields

TEST_F(FindTest, FieldModeReturnsFieldRunsAndCallouts) {
    ASSERT_NE(Lines({"Dear NAME of TOWN"}), nullptr);
    DPDict* name = dpTLFieldCreate(page, "Name");
    DPDict* town = dpTLFieldCreate(page, "Town");
    ASSERT_TRUE(name && town);
    // Both ends are inclusive: in "Dear NAME of TOWN", characters 5 to 8 are NAME and 13 to 16 are
    // TOWN.
    Sel a(dpTLCreateSelection(first, first->chars[5], first->chars[8]));
    Sel b(dpTLCreateSelection(first, first->chars[13], first->chars[16]));
    ASSERT_EQ(dpTLSelectSetField(name, a.get()), 0);
    ASSERT_EQ(dpTLSelectSetField(town, b.get()), 0);
    // The pattern does not occur in the line, so whatever comes back was found as a field.
    Over(u"ignored");
    kvnFindSetFieldMode(find, 1);
    Sel m(kvnFindNext(find));
    ASSERT_NE(m, nullptr);
    ichar* text = dpTLSelectGetText(m.get());
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"NAME");
    free(text);
    ASSERT_NE(find->calloutName, nullptr);
    // calloutName describes the latest match only, so it is read before the next kvnFindNext
    // replaces it.
    EXPECT_STREQ(find->calloutName, "Name");
    m.reset(kvnFindNext(find));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(find->calloutName, "Town");
    EXPECT_EQ(kvnFindNext(find), nullptr);
}

// Each result is passed back as the previous selection to reach the next field: the chain leads to
// NAME, NAME to TOWN, and TOWN to null. The caller keeps ownership of the selection it passes in.
TEST_F(FindTest, FieldsOneByOneAndByCallout) {
    ASSERT_NE(Lines({"Dear NAME of TOWN"}), nullptr);
    DPDict* name = dpTLFieldCreate(page, "Name");
    DPDict* town = dpTLFieldCreate(page, "Town");
    ASSERT_TRUE(name && town);
    Sel a(dpTLCreateSelection(first, first->chars[5], first->chars[8]));
    Sel b(dpTLCreateSelection(first, first->chars[13], first->chars[16]));
    ASSERT_EQ(dpTLSelectSetField(name, a.get()), 0);
    ASSERT_EQ(dpTLSelectSetField(town, b.get()), 0);
    // A previous selection on the page: its lines stand, the walk goes on
    // there.
    Sel chain(dpTLSelectChain(first));
    auto text = [](DPTLSelection* sel) {
        ichar* t = dpTLSelectGetText(sel);
        std::u16string out = t ? reinterpret_cast<char16_t*>(t) : u"<none>";
        free(t);
        return out;
    };
    Sel one(kvnDocFindNextField(kdoc, 0, chain.get(), nullptr, 0));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(text(one.get()), u"NAME");
    Sel two(kvnDocFindNextField(kdoc, 0, one.get(), nullptr, 0));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(text(two.get()), u"TOWN");
    EXPECT_EQ(kvnDocFindNextField(kdoc, 0, two.get(), nullptr, 0), nullptr);
    // Every field visited: the marks were cleared, so the callout search
    // goes round again and skips NAME.
    Sel byName(kvnDocFindFieldByCallout("Town", kdoc, 0, chain.get(), nullptr, 0));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(text(byName.get()), u"TOWN");
    // A name that no field carries must end in null after the fields have been tried, not go round
    // for ever.
    EXPECT_EQ(kvnDocFindFieldByCallout("Nobody", kdoc, 0, chain.get(), nullptr, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Regular expressions

TEST_F(FindTest, RegularExpressionsMatchParagraphText) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char16_t* pattern;
        int matchCase;
        Found want;
    };
    const std::vector<Case> cases = {
        {"groups and classes", {"cat cut c9t"}, u"c[au]t", 0, {u"cat", u"cut"}},
        {"case ignored unless asked", {"Cat cat"}, u"cat", 0, {u"Cat", u"cat"}},
        {"case matched", {"Cat cat"}, u"cat", 1, {u"cat"}},
        // Lower-casing the pattern would make \D a digit class.
        {"escapes keep their case", {"a1b2"}, u"\\D\\d", 0, {u"a1", u"b2"}},
        {"ligature spelled out", {"of\310ce"}, u"f+i", 0, {u"f\uFB01"}},
        {"empty matches passed over", {"ab"}, u"x*", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Lines(c.lines), nullptr);
        Over(c.pattern, c.matchCase);
        kvnFindSetRegExp(find, 1);
        EXPECT_EQ(All(), c.want);
    }
}

// Both failures show up as null from kvnFindNext, with the reason in the error code and text. For
// "(a+)+$", the 60 letters can be split into groups in 2^59 ways, and the "!" after them makes
// each attempt fail at "$", so the matcher's limit has to stop it.
TEST_F(FindTest, RegularExpressionFailuresEndTheFind) {
    ASSERT_NE(Lines({std::string(60, 'a') + "!"}), nullptr);
    struct Case {
        const char* name;
        const char16_t* pattern;
        int code;
    } cases[] = {
        {"does not compile", u"(", KVN_ERR_SYNTAX},
        {"runs into the match limit", u"(a+)+$", KVN_ERR_LIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Over(c.pattern);
        kvnFindSetRegExp(find, 1);
        EXPECT_EQ(kvnFindNext(find), nullptr);
        EXPECT_EQ(kvnErrorCode(), c.code) << kvnErrorText();
        EXPECT_NE(std::string(kvnErrorText()).find("Regular expression '"), std::string::npos);
    }
}

// Field mode returns ordinary pattern matches as well as fields. With wildcards on and regular
// expressions off, the brackets in "[*]" are plain characters and the star runs to the closing
// one, which gives "[town]".
TEST_F(FindTest, FieldModeFindsThePatternOutsideFields) {
    ASSERT_NE(Lines({"Dear NAME", "from [town]"}), nullptr);
    DPDict* name = dpTLFieldCreate(page, "Name");
    ASSERT_NE(name, nullptr);
    Sel a(dpTLCreateSelection(first, first->chars[5], first->chars[8]));
    ASSERT_EQ(dpTLSelectSetField(name, a.get()), 0);
    Over(u"[*]");
    kvnFindSetWildcards(find, 1);
    kvnFindSetFieldMode(find, 1);
    Sel field(kvnFindNext(find));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(find->calloutName, nullptr);
    EXPECT_STREQ(find->calloutName, "Name");
    Sel token(kvnFindNext(find));
    ASSERT_NE(token, nullptr);
    ichar* text = dpTLSelectGetText(token.get());
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"[town]");
    free(text);
    EXPECT_EQ(find->calloutName, nullptr);  // a token names no field
}

}  // namespace
