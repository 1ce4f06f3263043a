// Template and section output through a style, the style object, the
// runway's own macro families and page labels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dpd/annot/dppagelabel.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/xml/srep.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/analysis/linetest.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

// A PDF of pages with the given media boxes and extra catalogue entries.
std::string PagesPdf(const std::vector<std::string>& boxes, const std::string& catalogue = "") {
    PdfBuild b;
    std::string kids;
    for (size_t i = 0; i < boxes.size(); i++) {
        // Objects 1 and 2 are the catalogue and the page tree, so box i becomes object i + 3; two
        // boxes give the kids text "3 0 R 4 0 R ".
        int n = int(i) + 3;
        kids += std::to_string(n) + " 0 R ";
        b.objects[n] = "<< /Type /Page /Parent 2 0 R /MediaBox [" + boxes[i] + "] >>";
    }
    // The extra entries are pasted in as they stand, so they must be whole key and value pairs,
    // such as "/PageLabels << ... >>".
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogue + " >>";
    b.objects[2] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(boxes.size()) + " >>";
    return b.classic();
}

// Four numbers in points, placed between the brackets of /MediaBox. The 842 height matters further
// down: positions measured from the top of the page are 842 less the PDF coordinate.
const std::string kA4 = "0 0 595 842";
const std::string kLetter = "0 0 612 792";

// Base fixture for tests that write through a document. It holds one document and one page at a
// time, and both pointers may be null between steps.
class OutputTest : public RunwayStyleTest {
protected:
    KVNDoc* doc = nullptr;
    KVNPage* page = nullptr;

    void SetUp() override {
        RunwayStyleTest::SetUp();
        // One mapped character is enough to show whether a text went through the output map: "a&b"
        // comes out as "a&amp;b" if it did.
        ASSERT_EQ(kvnOutputMapSetC(map, '&', "&amp;"), 0);
    }
    void TearDown() override {
        // The page goes before the document it came from, and both before the base fixture takes
        // down its own state. Either pointer may be null here, since some tests clear them on the
        // way.
        kvnPageRelease(page);
        kvnDocFree(doc);
        RunwayStyleTest::TearDown();
    }

    // This overwrites doc without freeing it, so a test that opens a second document must release
    // the page and free the first document beforehand.
    void OpenPages(const std::vector<std::string>& boxes, const std::string& catalogue = "") {
        writeTextFile(at("in.pdf"), PagesPdf(boxes, catalogue));
        doc = kvnDocCreate(runway, at("in.pdf").c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
    }
    // Makes the page at a zero-based index and names it current. Pointers into the former page
    // must not be used after this call.
    void GoTo(int32_t index) {
        kvnPageRelease(page);
        // Assigned before the check, so a failed call leaves null here and TearDown does not
        // release the former page a second time.
        page = kvnDocGetPage(doc, index);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        kvnDocSetCurrentPage(doc, index);
    }

    // Writes through `fn` into a fresh final memory nozzle; the text written.
    template <typename Fn>
    std::string Capture(Fn fn, int* rc) {
        return CaptureOutput(fn, rc);
    }
    // Expands a UTF-8 template with the fixture's document and style. The result code goes to rc,
    // and the returned text is what reached the nozzle.
    std::string Write(const std::string& tmpl, int* rc) {
        ichar* text = utf8toistrAlloc(tmpl.c_str());
        // The lambda holds text by reference and runs inside Capture, so the string may be freed
        // only after that returns.
        std::string out = Capture([&] { return kvnDocWriteTemplate(doc, style, text); }, rc);
        free(text);
        return out;
    }
    // A start of 1 writes the section's Start text, 0 its End text.
    std::string Section(int32_t section, int start, int* rc) {
        return Capture([&] { return kvnDocWriteSection(doc, style, section, start); }, rc);
    }
};

// The ten-page document at "/data/in/report.final.pdf", page 4 current,
// an output area 144 points wide.
class MacroTableTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        OpenPages(std::vector<std::string>(10, kA4));
        // Set after opening, so the path macros answer from this name and not from the in.pdf that
        // was really read.
        kvnDocSetPath(doc, "/data/in/report.final.pdf");
        GoTo(4);
        // The fields run top, left, bottom, right: 244 - 100 gives the width of 144, 700 - 600 the
        // height of 100, and 842 - 700 the 142 expected from [POSY].
        page->geometry.outputArea = DPRect{700, 100, 600, 244};
    }
};

// One row of the template table. For a non-zero code the loop expects empty output whatever the
// out field holds.
struct MacroCase {
    const char* tmpl;
    const char* out;  // expected text when code is 0
    int code;
};

// PAGENUM takes an offset and a digit count. Index 4 is page 5, so "1 2" gives 6 in two digits,
// "06"; offset 20 stops at the last page, 10, and -9 at page 1; a count of 99 is held to 20
// digits. For widths, 144 points are 2 inches, 5.08 cm, or 2880 at 20 "tw" to the point.
TEST_F(MacroTableTest, TemplatesExpandToTheirTexts) {
    // "--2" is read as 2, so SUB 5 --2 is 3 while SUB 5 -2 is 7. A divisor as small as 0.0001
    // yields 0, not 10000. ISEQUAL ignores case, and its result passes through the output map,
    // whereas the & from HTTP_SAFE comes out unmapped. FILENAME 1 steps up one directory, from
    // "report.final" to "in", and stepping beyond the root gives nothing.
    const MacroCase cases[] = {
        // Path macros.
        {"[FILENAME]", "report.final", 0},
        {"[FILENAME 1]", "in", 0},
        {"[FILENAME 5]", "", 0},
        {"[FILENAME -1]", "", 0},
        {"[TAIL]", "report.final.pdf", 0},
        {"[HEAD]", "/data/in", 0},
        {"[PATHNAME]", "/data/in/report.final.pdf", 0},
        {"[TAIL plain.txt]", "plain.txt", 0},
        {"[HEAD plain.txt]", "", 0},
        {"[HEAD a b]", "", KVN_ERR_TOO_MANY_ARGS},
        {"[FTRUNC a//b]", "a/b", 0},
        {"[CLEAN_FILENAME '/x/My File #1+a=b.pdf']", "My File _1+a=b", 0},
        {"[CLEAN_FILENAME a b]", "", KVN_ERR_SYNTAX},
        // Page numbers.
        {"[PAGENUM]", "0005", 0},
        {"[PAGENUM 1 2]", "06", 0},
        {"[PAGENUM 20]", "0010", 0},
        {"[PAGENUM -9]", "0001", 0},
        {"[PAGENUM 0 1]", "5", 0},
        {"[PAGENUM 0 99]", "00000000000000000005", 0},
        {"[PAGENUM 1 2 3]", "", KVN_ERR_TOO_MANY_ARGS},
        {"[PAGECOUNT]", "10", 0},
        // Positions over the 144-point area.
        {"[WIDTH]", "144.00", 0},
        {"[WIDTH in]", "2.00", 0},
        {"[WIDTH cm]", "5.08", 0},
        {"[WIDTH mm]", "50.80", 0},
        {"[WIDTH tw]", "2880", 0},
        {"[WIDTH 0.5]", "72.00", 0},
        {"[WIDTH x]", "", KVN_ERR_SYNTAX},
        {"[HEIGHT]", "100.00", 0},
        {"[POSY]", "142.00", 0},
        {"[PAGEWIDTH]", "595.00", 0},
        // Arithmetic.
        {"[ADD 1 2]", "3.000000", 0},
        {"[PLUS 1 2]", "3.000000", 0},
        {"[SUB 5 --2]", "3.000000", 0},
        {"[SUB 5 -2]", "7.000000", 0},
        {"[MULT 1.5 2]", "3.000000", 0},
        {"[DIV 1 0.0001]", "0.000000", 0},
        {"[ADD x 1]", "", KVN_ERR_SYNTAX},
        {"[ADD 1]", "", KVN_ERR_MISSING_ARGS},
        {"[ADD 1 2 3]", "", KVN_ERR_TOO_MANY_ARGS},
        // Text.
        {"[REPEAT 3 ab]", "ababab", 0},
        {"[REPEAT 0 x][REPEAT -2 x]", "", 0},
        {"[REPEAT 3]", "", KVN_ERR_SYNTAX},
        {"[HTTP_SAFE a&b]", "a&b", 0},
        {"[HTTP_SAFE 'a\"b c<d>`']", "a%22b%20c%3Cd%3E%60", 0},
        {"x&y", "x&y", 0},  // literal template text is never mapped
        {"[ISEQUAL 1 1 a&b]", "a&amp;b", 0},
        {"[ISEQUAL Yes yes a b]", "a", 0},
        {"[ISEQUAL no yes a]", "", 0},
        {"[ISEQUAL no yes a b]", "b", 0},
        {"[ISEQUAL a a]", "", KVN_ERR_MISSING_ARGS},
        {"[WIDGETKEY k][WIDGETINDEX]", "", 0},
        {"[WIDGETEXPORTVALUE][WIDGETOPTION]", "", 0},
        {"[WIDGETINDEX 1]", "", KVN_ERR_TOO_MANY_ARGS},
        {"[WIDGETKEY]", "", KVN_ERR_MISSING_ARGS},
        // Switches: they write nothing, the case mode changes mapped text.
        {"[CHCASE upper][ISEQUAL 1 1 a&b]x[CHCASE off][ISEQUAL 1 1 c]", "A&amp;Bxc", 0},
        {"[CHCASE title][ISEQUAL 1 1 'one two'][CHCASE off]", "One Two", 0},
        {"[CHCASE upper x]", "", KVN_ERR_TOO_MANY_ARGS},
        {"[CHCASE shout]", "", KVN_ERR_INVALID_ARG},
        {"[MARKUP on][MARKUP off]", "", 0},
        {"[MARKUP maybe]", "", KVN_ERR_INVALID_ARG},
        {"[HIGHLIGHT][HIGHLIGHT 3]", "", 0},
        {"[HIGHLIGHT 1 2]", "", KVN_ERR_TOO_MANY_ARGS},
        {"[repeat 2 x]", "", KVN_ERR_UNKNOWN_MACRO},
        {"[HTMLFONTFAMILY]", "", KVN_ERR_NOT_IN_SCOPE},  // no current font
    };
    for (const MacroCase& c : cases) {
        SCOPED_TRACE(c.tmpl);
        kvnErrorClear();  // each case starts clean
        // Starts at a value that no row expects, so a code that was not filled in cannot pass for
        // success.
        int rc = -1;
        std::string out = Write(c.tmpl, &rc);
        EXPECT_EQ(rc, c.code) << kvnErrorText();
        EXPECT_EQ(out, c.code ? "" : c.out);
        if (c.code) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test.
            EXPECT_EQ(std::string(kvnErrorText()).rfind("Macro ", 0), 0u) << kvnErrorText();
        }
    }
}

// Checks the room limit of each macro family by calling the expander directly, with buffers that
// just fit and that miss by one unit.
TEST_F(MacroTableTest, OneCharacterTooLittleRoomAsksForMore) {
    const char* templates[] = {
        "[FILENAME]",
        "[TAIL]",
        "[HEAD]",
        "[PATHNAME]",
        "[FTRUNC a//b]",
        "[CLEAN_FILENAME]",
        "[PAGENUM]",
        "[PAGENUM 1 2]",
        "[PAGECOUNT]",
        "[WIDTH]",
        "[WIDTH tw]",
        "[ADD 1 2]",
        "[MULT 1e30 1e8]",
        "[REPEAT 3 ab]",
        "[HTTP_SAFE 'a b']",
        "[ISEQUAL 1 1 yes]",
        "[PAGEOID]",
        // The rest of the table's cases.
        "[FILENAME 1]",
        "[CLEAN_FILENAME '/x/My File #1+a=b.pdf']",
        "[PAGENUM 20]",
        "[PAGENUM -9]",
        "[PAGENUM 0 1]",
        "[WIDTH in]",
        "[WIDTH cm]",
        "[WIDTH mm]",
        "[WIDTH 0.5]",
        "[PLUS 1 2]",
        "[SUB 5 --2]",
        "[SUB 5 -2]",
        "[DIV 1 0.0001]",
        "[HTTP_SAFE a&b]",
        "[ISEQUAL 1 1 a&b]",
    };
    // Write is bypassed here, so the runway has to be told which document and style the macros
    // should read.
    kvnRunwaySetDoc(runway, doc);
    kvnRunwaySetStyle(runway, style);
    // The table's cases that need their own state: an OID page and a wide area.
    struct Case {
        const char* tmpl;
        int32_t oidPage;
        float width;
        const char* expected;  // null: whatever the table gives
    };
    std::vector<Case> cases;
    for (const char* t : templates) cases.push_back({t, 0, 144, nullptr});
    // Index 7 as the OID page makes a bare PAGENUM print 0008 instead of the current page's 0005.
    cases.push_back({"[PAGENUM]", 7, 144, "0008"});
    // 2000 points would be 40000 at 20 to the point; the expected 31600 is the most that "tw"
    // gives for a wide area, the same as for 1580 points.
    cases.push_back({"[WIDTH tw]", 0, 2000, "31600"});
    for (const Case& c : cases) {
        const char* t = c.tmpl;
        SCOPED_TRACE(std::string(t) + " oid " + std::to_string(c.oidPage) + " width " +
                     std::to_string(c.width));
        kvnDocSetOidPage(doc, c.oidPage);
        // The left edge stays at 100, so the right edge alone sets the width under test.
        page->geometry.outputArea = DPRect{700, 100, 600, 100 + c.width};
        ichar* text = utf8toistrAlloc(t);
        // Room measured first, then the exact room and one unit less.
        std::vector<ichar> big(4096);
        int capacity = int(big.size());
        ASSERT_EQ(srepExpandNested(runway->macros, big.data(), &capacity, text, map), 0)
            << kvnErrorText();
        // The capacity goes in as the room available and comes back as the length of the text
        // without its terminator.
        int length = capacity;
        ASSERT_GT(length, 0);
        if (c.expected) {
            EXPECT_EQ(Utf8(big.data()), c.expected);
        }
        // For "0005" the length is 4: five units hold the text and its terminator and succeed,
        // while four leave no place for the terminator and must be refused.
        for (int room : {length + 1, length}) {
            // Exactly sized on the heap, so that a write past it is caught.
            auto* buffer = static_cast<ichar*>(malloc(size_t(room) * sizeof(ichar)));
            // The call writes to its capacity argument, so each attempt gets a fresh copy and room
            // stays intact for the check below.
            int cap = room;
            int rc = srepExpandNested(runway->macros, buffer, &cap, text, map);
            EXPECT_EQ(rc, room > length ? 0 : KVN_ERR_BUFFER_TOO_SMALL) << room;
            if (rc == 0) {
                EXPECT_EQ(Utf8(buffer), Utf8(big.data()));
            }
            free(buffer);
        }
        free(text);
    }
}

TEST_F(MacroTableTest, FailuresWriteNothing) {
    int rc = 0;
    // The literal "a" stands before the failing macro and must not appear either: a template is
    // written whole or not at all.
    EXPECT_EQ(Write("a[REPEAT 99999999999999999999 x]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_BUFFER_TOO_SMALL);
    EXPECT_NE(std::string(kvnErrorText()).find(" bytes required"), std::string::npos)
        << kvnErrorText();

    EXPECT_EQ(Write("a[repeat 2 x]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_UNKNOWN_MACRO);
    EXPECT_EQ(std::string(kvnErrorText()),
              "Macro Unknown macro encountered: repeat in a[repeat 2 x]");

    // Starting from mode 1 shows both halves: a refused word leaves the mode at 1, and "off" takes
    // it to 0.
    kvnStyleSetForceOutput(style, 1);
    EXPECT_EQ(Write("[SECTION maybe]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_INVALID_ARG);
    EXPECT_EQ(style->sectionMode, 1);
    EXPECT_EQ(Write("[SECTION off]", &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(style->sectionMode, 0);

    // A path of 512 bytes or more is refused, not cut.
    std::string longName(300, '\0');
    longName.clear();
    // Each of these characters is two bytes in UTF-8, so 300 of them make 600 bytes. A limit
    // counted in characters would let the name through; one counted in bytes refuses it.
    for (int i = 0; i < 300; i++) longName += "\xc3\xa9";
    EXPECT_EQ(Write("[TAIL '" + longName + "']", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_NAME_TOO_LONG);

    // A style without a map is refused even for a template that has no macro in it.
    kvnStyleSetOutputMap(style, nullptr);
    EXPECT_EQ(Write("x", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "No output map set in style");
}

TEST_F(MacroTableTest, SwitchMacrosChangeTheStyleOnlyWhenTheirChecksPass) {
    int rc = 0;
    // HIGHLIGHT: 4 words for none or 0, else the count asked for.
    for (auto [tmpl, words] :
         {std::pair{"[HIGHLIGHT]", 4}, {"[HIGHLIGHT 0]", 4}, {"[HIGHLIGHT 7]", 7}}) {
        SCOPED_TRACE(tmpl);
        // Cleared on every pass, so the 4 of the second case cannot be left over from the first.
        runway->highlightState = 0;
        EXPECT_EQ(Write(tmpl, &rc), "");
        EXPECT_EQ(rc, 0) << kvnErrorText();
        EXPECT_EQ(runway->highlightState, words);
    }
    // Without an active style the state stays.
    runway->highlightState = 0;
    kvnRunwaySetStyle(runway, nullptr);
    // Write passes the fixture's style along, so Expand is used to run the macro while the runway
    // has no style.
    EXPECT_EQ(Expand("[HIGHLIGHT 5]"), "");
    EXPECT_EQ(runway->highlightState, 0);

    // CHCASE sets the case mode of the style's map; a refused mode leaves it.
    EXPECT_EQ(Write("[CHCASE lower]", &rc), "");
    EXPECT_EQ(map->caseMode, KVN_OUTPUT_CASE_LOWER);
    EXPECT_EQ(Write("[CHCASE shout]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_INVALID_ARG);
    EXPECT_STREQ(kvnErrorText(),
                 "Macro CHCASE requires upper, lower, title or off in [CHCASE shout]");
    EXPECT_EQ(map->caseMode, KVN_OUTPUT_CASE_LOWER);
    EXPECT_EQ(Write("[CHCASE off]", &rc), "");
    EXPECT_EQ(map->caseMode, KVN_OUTPUT_CASE_NONE);

    // MARKUP: on and off with nothing open; off with bold open writes
    // bold's end first, and a bold end that cannot be written leaves the
    // spans on.
    kvnStyleSetFontSpans(style, 0);
    EXPECT_EQ(Write("[MARKUP on]", &rc), "");
    EXPECT_EQ(style->fontSpanMode, 1);
    EXPECT_EQ(Write("[MARKUP maybe]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_INVALID_ARG);
    EXPECT_EQ(style->fontSpanMode, 1);
    // The unknown macro in the end text makes closing bold fail, which is how the test gets
    // [MARKUP off] to stop halfway.
    ASSERT_EQ(kvnMarkupSetC(&style->markup[0], "<b>", "</b>[NOSUCHMACRO]", 0), 0);
    style->curFlags = 0x01;  // bold open
    EXPECT_EQ(Write("[MARKUP off]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_UNKNOWN_MACRO);
    // The mode and the open-span bit must survive together. If the mode went off while the bit
    // stayed, or the other way round, the style would no longer agree with what has been written.
    EXPECT_EQ(style->fontSpanMode, 1);
    EXPECT_EQ(style->curFlags, 0x01);
    ASSERT_EQ(kvnMarkupSetC(&style->markup[0], "<b>", "</b>", 0), 0);
    // With an end text that can be written, the same macro now emits it, clears the bit and turns
    // the mode off. A second "off" finds nothing open and writes nothing.
    EXPECT_EQ(Write("[MARKUP off]", &rc), "</b>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(style->fontSpanMode, 0);
    EXPECT_EQ(style->curFlags, 0);
    EXPECT_EQ(Write("[MARKUP off]", &rc), "");
    EXPECT_EQ(rc, 0) << kvnErrorText();

    // Out of scope without a current page.
    doc->currentPage = -1;
    EXPECT_EQ(Write("[MARKUP on]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_NOT_IN_SCOPE);
}

// Guards the registry layout: the sets are found by position, so inserting or reordering one
// within this run fails the test.
TEST_F(MacroTableTest, EachWidgetNameIsItsOwnSetInOrder) {
    // The sets of the widget family follow the sets before them in the
    // registry: five names, five sets, in this order.
    const char* names[] = {"WIDGETEXPORTVALUE", "WIDGETINDEX", "ISEQUAL", "WIDGETKEY",
                           "WIDGETOPTION"};
    KVNSrep* registry = runway->macros;
    // Stays negative until a set accepts the first name, which also ends the search loop.
    int first = -1;
    for (int i = 0; i < registry->setCount && first < 0; i++) {
        ichar* name = utf8toistrAlloc(names[0]);
        if (registry->sets[i]->match(name, registry->sets[i]->data)) first = i;
        free(name);
    }
    ASSERT_GE(first, 0);
    // The loops below index up to first + 4, so the registry must reach at least that far.
    ASSERT_LE(first + 5, registry->setCount);
    for (int n = 0; n < 5; n++) {
        for (int k = 0; k < 5; k++) {
            SCOPED_TRACE(std::string(names[n]) + " against set " + std::to_string(first + k));
            ichar* name = utf8toistrAlloc(names[n]);
            KVNMacroSet* set = registry->sets[first + k];
            // Checks all 25 pairs: a name must be accepted by the set at its own offset and
            // refused by the other four.
            EXPECT_EQ(set->match(name, set->data) != 0, n == k);
            // Text from these sets goes through the output map, in line with the table's ISEQUAL
            // row that turns "a&b" into "a&amp;b".
            EXPECT_EQ(set->mapOutput, 1);
            free(name);
        }
    }
}

TEST_F(MacroTableTest, PageOidPageAndWideAreas) {
    int rc = 0;
    kvnDocSetOidPage(doc, 7);
    // A bare PAGENUM follows the OID page, 7 + 1 = 8. Giving an offset, even 0, counts from the
    // current page instead, 4 + 1 = 5.
    EXPECT_EQ(Write("[PAGENUM] [PAGENUM 0]", &rc), "0008 0005");
    // The OID of a page that is not loaded loads it only for the look-up.
    int64_t records = dpPageRecordsAlive();
    EXPECT_NE(Write("[PAGEOID] [PAGEOID]", &rc), "");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(dpPageRecordsAlive(), records);
    kvnDocSetOidPage(doc, 0);
    page->geometry.outputArea = DPRect{700, 0, 600, 2000};
    EXPECT_EQ(Write("[WIDTH tw]", &rc), "31600");
    // Factors past any width stop at the int's limits; nothing overflows.
    EXPECT_EQ(Write("[WIDTH -1e30 tw]", &rc), "-2147483648");
    EXPECT_EQ(Write("[WIDTH 1e30 cm tw]", &rc), "2147483647");
    EXPECT_EQ(Write("[WIDTH -1e30 in tw]", &rc), "-2147483648");
    // An endless factor over an empty area is not a number: 0.
    page->geometry.outputArea = DPRect{700, 10, 600, 10};
    EXPECT_EQ(Write("[WIDTH 1e999 tw] [WIDTH 1e999 mm tw]", &rc), "0 0");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    // Without a made page the position family has nothing to read.
    kvnPageRelease(page);
    // Cleared because the page is already released; TearDown would otherwise release it again.
    page = nullptr;
    doc->currentPage = 2;
    EXPECT_EQ(Write("[WIDTH]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_NOT_IN_SCOPE);
    // PAGENUM needs a current page, but PAGECOUNT needs just the document and still answers.
    doc->currentPage = -1;
    EXPECT_EQ(Write("[PAGENUM]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_NOT_IN_SCOPE);
    EXPECT_EQ(Write("[PAGECOUNT]", &rc), "10");
    kvnDocSetPath(doc, "/x/[a] b.pdf");
    // With no argument the macro cleans the document's own name: the directory and extension go,
    // and the square brackets become round ones.
    EXPECT_EQ(Write("[CLEAN_FILENAME]", &rc), "(a) b");
}

// Width and height come from the picture's own 30 by 20, not from its clip box. POSX stays at the
// page area's left edge, 100, until "clip" is given; then the clip box supplies left 50, bottom
// 400 for POSYR, and 842 - 500 = 342 for POSY.
TEST_F(MacroTableTest, PositionsOfTheCurrentPictureAndItsClip) {
    PicItem picture{};
    picture.clipBox = DPRect{500, 50, 400, 250};
    picture.width = 30;
    picture.height = 20;
    page->currentPicture = &picture.item;
    int rc = 0;
    EXPECT_EQ(Write("[WIDTH] [HEIGHT] [WIDTH 2] [POSX] [POSX clip] [POSYR clip] [POSY clip]", &rc),
              "30.00 20.00 60.00 100.00 50.00 400.00 342.00");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    // The picture lives on this test's stack while the page lasts until TearDown, so the pointer
    // must be taken back.
    page->currentPicture = nullptr;
    // Without a picture "clip" changes nothing.
    EXPECT_EQ(Write("[POSX clip] [WIDTH clip]", &rc), "100.00 144.00");
    // "adjust" needs a galley at the INFOTABLE row; type 15 points above the
    // body size widens the value by a fifth.
    EXPECT_EQ(Write("[WIDTH adjust]", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_SYNTAX);
    EXPECT_NE(std::string(kvnErrorText()).find("Bad usage of 'adjust' in macro"), std::string::npos)
        << kvnErrorText();
    TestLine line = MakeTestLine();
    ASSERT_NE(line, nullptr);
    line->size = doc->defaultSizeStat + 15;
    auto galley = std::make_unique<Galley>();
    galley->item.kind = KVN_DITEM_GALLEY;
    galley->paras[0] = line.get();
    galley->paraCount = 1;
    DItem* galleys[] = {&galley->item};
    GalleyInfo info{};
    info.galleys = galleys;
    info.count = 1;
    GalleyInfo* own = page->galleyInfo;
    page->galleyInfo = &info;
    // Row 0 selects the single galley in the table above.
    runway->infoRow = 0;
    // 144 times 1.2 is 172.80.
    EXPECT_EQ(Write("[WIDTH adjust]", &rc), "172.80");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    page->galleyInfo = own;
}

// Without a document every one of these fails, including TAIL with a name of its own, which would
// not need the document's path.
TEST_F(MacroTableTest, NoActiveDocumentIsOutOfScope) {
    kvnRunwaySetDoc(runway, nullptr);
    for (const char* t : {"[PAGECOUNT]", "[FILENAME]", "[TAIL plain.txt]", "[PAGENUM]"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(Expand(t), "");
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
    }
}

TEST_F(OutputTest, MediaChangeComparesWithThePreviousPage) {
    OpenPages({kA4, kA4, kLetter});
    std::vector<std::string> written;
    for (int i = 0; i < 3; i++) {
        GoTo(i);
        int rc = -1;
        written.push_back(Write("[MEDIACHANGE new same]", &rc));
        EXPECT_EQ(rc, 0) << kvnErrorText();
    }
    // The first page has no earlier one to compare with, so neither word is written; A4 after A4
    // gives "same" and Letter after A4 gives "new".
    EXPECT_EQ(written, (std::vector<std::string>{"", "same", "new"}));
    int rc = 0;
    // After the reset the first macro again has nothing to compare with and writes nothing, but it
    // records the page; the second then compares that page with itself.
    EXPECT_EQ(Write("[MEDIARESET][MEDIACHANGE new same][MEDIACHANGE * same]", &rc), "same");
}

TEST_F(OutputTest, RetriedLongTextIsWrittenOnceWithItsMediaChange) {
    OpenPages({kA4, kA4, kLetter});
    GoTo(0);
    int rc = 0;
    // Puts the A4 size on record, so that the Letter page below counts as a change.
    EXPECT_EQ(Write("[MEDIACHANGE new]", &rc), "");
    GoTo(2);
    // A text of 5003 characters may take more than one expansion. If an abandoned attempt kept its
    // media record, the next one would compare Letter with Letter and "new" would be lost.
    std::string out = Write("[MEDIACHANGE new][REPEAT 5000 a]", &rc);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(out, "new" + std::string(5000, 'a'));
}

TEST_F(OutputTest, SectionsSwallowedForcedOrSwitchedOn) {
    OpenPages({kA4, kA4});
    GoTo(0);
    int rc = 0;
    // MEDIACHANGE in the End text leaves a trace of having run even when the text itself is
    // swallowed.
    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_PARA, "<p>",
                                     "[MEDIACHANGE new same]</p>"),
              0);

    // Mode 0: the End text's macros run (the media record takes this page)
    // but nothing is written.
    kvnStyleSetForceOutput(style, 0);
    EXPECT_EQ(Section(KVN_SECTION_PARA, 0, &rc), "");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    kvnStyleSetSectionForce(style, KVN_SECTION_PARA, 1);
    // The section's own force wins over mode 0. "same" proves that the swallowed run recorded the
    // page; without that record there would be nothing to compare with and only "</p>" would come
    // out.
    EXPECT_EQ(Section(KVN_SECTION_PARA, 0, &rc), "same</p>");
    kvnStyleSetSectionForce(style, KVN_SECTION_PARA, 0);

    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_PAGE, "", "x[SECTION on]y"), 0);
    // The "x" before the macro is written too, so the mode is looked at after the whole text has
    // been expanded, not before.
    EXPECT_EQ(Section(KVN_SECTION_PAGE, 0, &rc), "xy");
    EXPECT_EQ(style->sectionMode, 1);
    // The switch outlasts the section that made it: PARA is no longer forced, yet its Start text
    // is now written.
    EXPECT_EQ(Section(KVN_SECTION_PARA, 1, &rc), "<p>");
}

TEST_F(OutputTest, EndTextsResetByTheirKeys) {
    OpenPages({kA4});
    GoTo(0);
    // A font index of -1 means the reset took place, 5 that it did not. The keys do not line up
    // with the section names: "Byline" resets at the end of StoryText and not at the end of
    // Byline, while "Paragraph" does reset at the end of PARA.
    struct Case {
        const char* resetOn;
        int32_t section;
        int32_t fontIndexAfter;
    } cases[] = {
        {"Byline =true;\n", KVN_SECTION_STORYTEXT, -1},
        {"StoryText =true;\n", KVN_SECTION_STORYTEXT, 5},
        {"Byline =true;\n", KVN_SECTION_BYLINE, 5},
        {"Paragraph =true;\n", KVN_SECTION_PARA, -1},
        {"Story =true;\n", KVN_SECTION_PARA, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.resetOn) + std::to_string(c.section));
        ASSERT_EQ(kvnStyleLoad(style, runway, Prefs(std::string("[RESET ON]\n") + c.resetOn)), 0);
        style->curFontIndex = 5;
        int rc = 0;
        Section(c.section, 0, &rc);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        EXPECT_EQ(style->curFontIndex, c.fontIndexAfter);
        // A Start text never resets.
        style->curFontIndex = 5;
        Section(c.section, 1, &rc);
        EXPECT_EQ(style->curFontIndex, 5);
    }
}

TEST_F(OutputTest, AResetThatCannotCloseItsSpansFailsTheSection) {
    OpenPages({kA4});
    GoTo(0);
    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_PARA, "<p>", "</p>"), 0);
    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_PAGE, "", "x[SECTION on]y"), 0);
    // Bold's end cannot be written.
    ASSERT_EQ(kvnMarkupSetC(&style->markup[0], "<b>", "</b>[NOSUCHMACRO]", 0), 0);
    struct Case {
        const char* name;
        int32_t section;
        int32_t force;
    } cases[] = {
        {"forced section", KVN_SECTION_PARA, 1},
        {"switched on inside its text", KVN_SECTION_PAGE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Output starts off in each case, so a case depends on its own route and not on a mode
        // left behind by another.
        kvnStyleSetForceOutput(style, 0);
        kvnStyleSetSectionForce(style, c.section, c.force);
        style->resetOn = 0xFFFFFFFFu;  // every section resets the font state
        kvnStyleSetFontSpans(style, 1);
        style->curFlags = 0x01;  // a bold span open
        kvnErrorClear();         // each case starts clean
        int rc = 0;
        // The section's text had expanded without error, but the failed reset holds it back as
        // well, so nothing half-closed reaches the output.
        EXPECT_EQ(Section(c.section, 0, &rc), "");
        EXPECT_EQ(rc, KVN_ERR_UNKNOWN_MACRO);
        EXPECT_EQ(style->curFlags, 0x01);  // still open: nothing closed it
        kvnStyleSetSectionForce(style, c.section, 0);
    }
}

TEST_F(OutputTest, StyleLoadsItsSections) {
    KVNPrefs* prefs = Prefs(
        "[PARA]\nStart =<p>;\nMiddle =|;\nEnd =</p>;\nForce Output =2;\nForced Break =<br/>;\n"
        "[PAGE]\nEnd =only end;\n"
        "[HEADLINE]\nStart =<h1>;\nEnd =</h1>;\nForce Output =True;\n"
        "[CAPTION]\nStart =c;\nForce Output =yes;\n"
        "[HYPERLINKS]\nSrc Start =<a>;\nSrc End =</a>;\n"
        "[FONT BANDS]\nNumber of Bands =20;\n");
    // The load reports the bad band count, yet the sections ahead of it in the text have already
    // been taken over, as the checks below show.
    EXPECT_EQ(kvnStyleLoad(style, runway, prefs), KVN_ERR_RANGE);
    EXPECT_EQ(Utf8(kvnStyleGetSectionText(style, KVN_SECTION_PARA, 1)), "<p>");
    EXPECT_EQ(Utf8(kvnStyleGetSectionText(style, KVN_SECTION_PARA, 0)), "</p>");
    // The "Middle" key ends up in the section's suffix field.
    EXPECT_EQ(Utf8(style->sections[KVN_SECTION_PARA].suffix), "|");
    // Force Output takes a number as it is, 2 here; "True" counts as 1 and "yes" as 0.
    EXPECT_EQ(kvnStyleGetSectionForce(style, KVN_SECTION_PARA), 2);
    EXPECT_EQ(kvnStyleGetSectionForce(style, KVN_SECTION_HEADLINE), 1);
    EXPECT_EQ(kvnStyleGetSectionForce(style, KVN_SECTION_CAPTION), 0);
    // PAGE was given an End but no Start, and the End text is not taken.
    EXPECT_EQ(Utf8(kvnStyleGetSectionText(style, KVN_SECTION_PAGE, 0)), "");
    int32_t head = kvnEntityGetId(runway, "Headline");
    const ichar* start = nullptr;
    const ichar* end = nullptr;
    // The headline's texts are read back through the entity of that name rather than through the
    // style's sections.
    ASSERT_EQ(kvnEntityGetMarkup(runway, head, &start, &end), 0);
    EXPECT_EQ(Utf8(start), "<h1>");
    // 20 bands are refused and the old band stays; nothing later was read.
    EXPECT_EQ(style->fontBands->count, 1);
    EXPECT_EQ(Utf8(style->links[KVN_LINK_SRC].start), "");

    prefs = Prefs("[PARA]\nForced Break =<br/>;\n[HYPERLINKS]\nSrc Start =<a>;\nSrc End =</a>;\n");
    EXPECT_EQ(kvnStyleLoad(style, runway, prefs), 0);
    EXPECT_EQ(Utf8(style->forcedBreak), "<br/>");
    // The one "Src" pair of keys also fills the bookmark source link.
    EXPECT_EQ(Utf8(style->links[KVN_LINK_BOOKMARK_SRC].start), "<a>");
    EXPECT_EQ(Utf8(style->links[KVN_LINK_BOOKMARK_SRC].end), "</a>");
    // Without RESET ON, bits 0 to 11 are cleared; the widget bits stay.
    EXPECT_EQ(style->resetOn, 0xFFFFF000u);

    EXPECT_EQ(styleSetFontBands(style, 3, 2), 0);
    EXPECT_EQ(styleSetFontBands(style, 20, 1), KVN_ERR_RANGE);
    // The arguments are the band count and the normal band, which may not lie beyond the count.
    // The checks below show that a refused call leaves the earlier 3 and 2 in place.
    EXPECT_EQ(styleSetFontBands(style, 3, 4), KVN_ERR_RANGE);
    EXPECT_EQ(style->fontBands->count, 3);
    EXPECT_EQ(style->fontBands->normal, 2);
}

TEST_F(OutputTest, PageLabelsByStyleAndRange) {
    OpenPages(std::vector<std::string>(16, kA4),
              "/PageLabels << /Nums [0 << /S /A >> 4 << /S /r >> 8 << /P (App-) /S /a >> "
              "10 << /S /D /St 10 >> 13 << /P (X) >> 14 << /S /R /St -1 >> ] >>");
    // A number is the range's start value plus the distance from its first page. Index 6 is 1 + 6
    // - 4 = 3, "iii"; index 9 is the second of its range, "b" after its prefix; index 12 is 10 +
    // 2. Index 13 has no style and shows its prefix alone. Roman numerals have no form for -1 or
    // 0, so indexes 14 and 15 come out as digits.
    struct Case {
        int32_t index;
        const char* label;
    } cases[] = {{0, "A"},   {3, "D"},  {6, "iii"}, {9, "App-b"},
                 {12, "12"}, {13, "X"}, {14, "-1"}, {15, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        GoTo(c.index);
        int rc = -1;
        EXPECT_EQ(Write("[PAGELABEL]", &rc), c.label);
        EXPECT_EQ(rc, 0) << kvnErrorText();
    }
    // Letter numbers past Z.
    GoTo(0);
    int32_t start = -1;
    DPDict* label = dpPageGetLabelDict(kvnPageGetEnginePage(page), &start);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(start, 0);
    // Past Z the letter is repeated rather than counted on: index 26 is number 27, "AA", index 27
    // is "BB" and not "AB", and index 52 starts three letters.
    for (auto [index, text] : {std::pair{25, "Z"}, {26, "AA"}, {27, "BB"}, {52, "AAA"}}) {
        ichar* got = dpPageLabelGetStr(label, 0, index);
        EXPECT_EQ(Utf8(got), text);
        free(got);
    }
    // Number 100001 would take 3847 letters, so the label is cut at the limit.
    ichar* longest = dpPageLabelGetStr(label, 0, 100000);
    EXPECT_EQ(istrlen(longest), DP_PAGE_LABEL_MAX);
    free(longest);
}

TEST_F(OutputTest, PageLabelsOfACorpusFileAsQpdfReadsThem) {
    std::string path = std::string(ZV_CORPUS_DIR) + "/GeoTopo-komprimiert.pdf";
    ProcResult json = qpdfJson(path, {"--json-key=pagelabels"});
    ASSERT_EQ(json.status, 0);
    // qpdf: roman numerals from index 0, decimals from index 3.
    EXPECT_NE(json.out.find("\"index\": 3"), std::string::npos);
    doc = kvnDocCreate(runway, path.c_str(), 0);
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    std::vector<std::string> labels;
    // These are page numbers from 1, hence the - 1 for GoTo. Page 117 is index 116, and with
    // decimals starting at index 3 its label is 116 - 3 + 1 = 114.
    for (int32_t number : {1, 3, 4, 117}) {
        GoTo(number - 1);
        int rc = -1;
        labels.push_back(Write("[PAGELABEL]", &rc));
        EXPECT_EQ(rc, 0) << kvnErrorText();
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"i", "iii", "1", "114"}));
    // A document without labels writes nothing.
    kvnPageRelease(page);
    page = nullptr;
    // OpenPages will overwrite doc, so the corpus document has to go first, after its page.
    kvnDocFree(doc);
    OpenPages({kA4});
    GoTo(0);
    int rc = -1;
    EXPECT_EQ(Write("[PAGELABEL]", &rc), "");
}

}  // namespace

namespace {

// Fixture for saving each page as a file of its own. The save makes its own pages, so only the
// document is held here.
class PagePerFileTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;
    void TearDown() override {
        kvnDocFree(doc);
        RunwayTest::TearDown();
    }
    void Open(const std::string& name) {
        doc = kvnDocCreate(runway, (std::string(ZV_CORPUS_DIR) + "/" + name).c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
    }
};

// Report callback: user must point to a vector of strings, and each call appends "index path" to
// it.
void NoteReport(int32_t page, const char* path, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(page) + " " + path);
}

TEST_F(PagePerFileTest, EachPageIsItsOwnFile) {
    Open("multicolumn.pdf");
    ASSERT_EQ(doc->pageCount, 3u);
    std::vector<std::string> reports;
    ASSERT_EQ(kvnDocSavePagePerFile(doc, "out/p[PAGENUM].pdf", NoteReport, &reports), 0)
        << kvnErrorText();
    // The reported index counts from 0 while PAGENUM counts from 1, and the path is the expanded
    // name as given, still relative; the files themselves are found under at().
    EXPECT_EQ(reports,
              (std::vector<std::string>{"0 out/p0001.pdf", "1 out/p0002.pdf", "2 out/p0003.pdf"}));
    std::string source = std::string(ZV_CORPUS_DIR) + "/multicolumn.pdf";
    for (int page = 1; page <= 3; page++) {
        SCOPED_TRACE(page);
        std::string path = at("out/p000" + std::to_string(page) + ".pdf");
        ProcResult check = qpdfCheck(path);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos);
        ProcResult info = pdfInfo(path);
        EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
        std::string p = std::to_string(page);
        // The reference is the same page's text taken from the source with -f and -l, so a file
        // holding the wrong page would differ.
        ProcResult want = pdfToText(source, {"-f", p, "-l", p});
        ProcResult got = pdfToText(path);
        EXPECT_EQ(got.out, want.out);
        // Two empty results would also be equal, so the comparison counts only if there is text.
        EXPECT_FALSE(got.out.empty());
    }
    // Saving leaves no current page set on the document.
    EXPECT_EQ(doc->currentPage, -1);
}

TEST_F(PagePerFileTest, NamesFromTheFileAndUnknownMacros) {
    Open("multicolumn.pdf");
    // The name has no page number, so all three pages expand to the same path, and the call still
    // reports success.
    ASSERT_EQ(kvnDocSavePagePerFile(doc, "out/[FILENAME]_x.pdf", nullptr, nullptr), 0)
        << kvnErrorText();
    EXPECT_TRUE(kvnFileExists(at("out/multicolumn_x.pdf").c_str()));
    EXPECT_EQ(kvnDocSavePagePerFile(doc, "bad/[NOPE].pdf", nullptr, nullptr),
              KVN_ERR_UNKNOWN_MACRO);
    // The name is expanded before its directory is made, so an unknown macro leaves nothing behind
    // on disk.
    EXPECT_FALSE(std::filesystem::exists(at("bad")));
    // The 520 letters alone pass the 512-byte path limit before the macro adds its digits.
    std::string tooLong = "out/" + std::string(520, 'n') + "[PAGENUM].pdf";
    EXPECT_EQ(kvnDocSavePagePerFile(doc, tooLong.c_str(), nullptr, nullptr), KVN_ERR_NAME_TOO_LONG);
    // The expansions made it the runway's active document until it goes.
    EXPECT_EQ(kvnRunwayGetDoc(runway), doc);
    kvnDocFree(doc);
    // Cleared so that TearDown does not free the document again.
    doc = nullptr;
    EXPECT_EQ(kvnRunwayGetDoc(runway), nullptr);
}

}  // namespace
