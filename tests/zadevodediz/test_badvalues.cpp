// Bad values in command documents: a number setting whose text is not a
// number of its kind, or a page number that names no page, is an error
// naming the setting, and the document is left as it was. Also the refusal to
// delete every page and the end of a standard-input document without Output.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/page/dppagebox.h"
#include "global/xml/ezxml.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvndoc.h"
#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/zadevodediz/cmdtest.h"
#include "tests/zadevodediz/servertest.h"
#include "zadevodediz/tsreaders.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The readers, in the test process.

using ValueReaderTest = CmdTest;

// Each row goes through one reader, chosen by its whole flag, and value only counts when ok is
// true. The integer rows pin the 32-bit range: -2147483648 is accepted and 2147483648, one past
// the top, is refused. The same text can be judged differently by kind: "1e9" is no integer while
// "1e3" is the real 1000. The real "1e39" is refused because a float ends near 3.4e38.
TEST_F(ValueReaderTest, NumbersMustBeWholeTextsOfTheirKind) {
    struct Case {
        const char* text;
        bool whole;  // read as an integer, else as a real
        bool ok;
        double value;
    } cases[] = {
        {"90", true, true, 90},         {"-90", true, true, -90},
        {"+7", true, true, 7},          {"-2147483648", true, true, -2147483648.0},
        {"2147483648", true, false, 0}, {"90.5", true, false, 0},
        {"1e9", true, false, 0},        {"abc", true, false, 0},
        {"", true, false, 0},           {"+", true, false, 0},
        {" 1", true, false, 0},         {"1 ", true, false, 0},
        {"0x10", true, false, 0},       {"1.5", false, true, 1.5},
        {"-.5", false, true, -0.5},     {"1e3", false, true, 1000},
        {"12", false, true, 12},        {"e5", false, false, 0},
        {".", false, false, 0},         {"1e", false, false, 0},
        {"1E+", false, false, 0},       {"1e39", false, false, 0},
        {"inf", false, false, 0},       {"nan", false, false, 0},
        {"0x10", false, false, 0},      {"1,5", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.whole ? "whole " : "real ") + "'" + c.text + "'");
        kvnErrorClear();  // each case starts clean
        int rc = 0;
        double value = 0;
        if (c.whole) {
            int32_t n = 0;
            rc = tsReadInteger(c.text, "Setting", &n);
            // Widening an int32_t to double is exact, so both kinds of row can share the one
            // comparison below.
            value = n;
        } else {
            float f = 0;
            rc = tsReadReal(c.text, "Setting", &f);
            // The accepted reals in the table (1.5, -0.5, 1000 and 12) are exact in a float, so
            // the widened value equals the double in the row. A new row such as 0.1 would differ
            // after the float rounding and fail the comparison.
            value = f;
        }
        if (c.ok) {
            EXPECT_EQ(rc, 0) << kvnErrorText();
            EXPECT_DOUBLE_EQ(value, c.value);
            continue;
        }
        EXPECT_EQ(rc, KVN_ERR_INVALID_ARG);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_INVALID_ARG);
        // The whole error text is compared, final newline included. It quotes the input as it was
        // given, so " 1" keeps its blank and an empty text shows as ''.
        EXPECT_EQ(std::string(kvnErrorText()), "'" + std::string(c.text) + "' in tag Setting\n");
    }
}

// A list is refused as a whole when one part is bad or when its length falls outside min to max.
// With min and max both 4, three numbers and five numbers both give 24, while "1 2 3.5 -4" passes
// because whole is 0 there. An empty text is a valid list of no numbers when min is 0.
TEST_F(ValueReaderTest, ListsAndCompoundValuesRefuseAnyBadPart) {
    struct ListCase {
        const char* text;
        int whole, min, max;
        int rc, count;
    } lists[] = {
        {"4 5", 1, 0, 8, 0, 2},        {" 1\t2\n", 1, 0, 8, 0, 2},    {"", 1, 0, 8, 0, 0},
        {"1 x", 1, 0, 8, 24, 0},       {"1 2.5", 1, 0, 8, 24, 0},     {"1 2 3", 0, 4, 4, 24, 0},
        {"1 2 3 4 5", 0, 4, 4, 24, 0}, {"1 2 3.5 -4", 0, 4, 4, 0, 4},
    };
    for (const ListCase& c : lists) {
        SCOPED_TRACE(c.text);
        kvnErrorClear();  // each case starts clean
        // Eight entries match the largest max in the table. A row with a greater max needs a
        // larger array, since max is the only bound handed to the reader.
        double out[8] = {};
        // Starting at -1 shows whether the reader sets the count itself, which matters for the
        // empty list, where 0 is the right answer.
        int32_t count = -1;
        EXPECT_EQ(tsReadNumberList(c.text, "List", c.whole, out, c.min, c.max, &count), c.rc);
        if (c.rc) {
            // The message quotes the complete list and not just the bad part, so "1 x" is reported
            // as '1 x'.
            EXPECT_EQ(std::string(kvnErrorText()), "'" + std::string(c.text) + "' in tag List\n");
            continue;
        }
        EXPECT_EQ(count, c.count);
    }

    // A point, an anchored rectangle and a colour component take numbers too.
    kvnErrorClear();  // the compound readers start clean
    int32_t count = -1;
    // The good X must not produce a partial array: the result is null and the count, which started
    // at -1, is set to 0. The error names the inner tag Y, not the point around it.
    EXPECT_EQ(getXMLPointsArray(Xml("<P><Point><X>1</X><Y>two</Y></Point></P>"), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(kvnErrorText(), "'two' in tag Y\n");
    DPRect rect{};
    EXPECT_EQ(tsReadRect(&ctx, Xml("<C><BottomLeft/><Width>wide</Width></C>"), &rect, "Crop", 1),
              KVN_ERR_INVALID_ARG);
    // The error text is not cleared between these readers, so the exact comparison also requires
    // that the new message stands alone and is not added to the one about tag Y.
    EXPECT_STREQ(kvnErrorText(), "'wide' in tag Width\n");
    DPColour colour{};
    EXPECT_EQ(tsReadColour(Xml("<C col1=\"+\"/>"), &colour), KVN_ERR_INVALID_ARG);
    // The colour reader words its message differently: it gives the attribute with its value
    // first, then the element's tag, and ends in a comma and a blank before the newline.
    EXPECT_STREQ(kvnErrorText(), "col1='+' in tag C, \n");
}

// Deleting the pages a pass would visit is refused when none would be left,
// counting the odd or even pages a restriction keeps.
TEST_F(ValueReaderTest, DeletePageKeepsAtLeastOnePage) {
    // The rows share this one document and depend on their order. The count goes 4, 4, then 2 once
    // pages 1 and 3 are gone, stays 2 after a refusal, drops to 1, stays 1 after the next refusal,
    // and stays 1 when no even page exists. Moving or adding a row changes the counts expected of
    // the later ones.
    Open("pdflatex-4-pages.pdf");
    struct Case {
        const char* name;
        const char* range;
        int rc;
        int pagesAfter;
    } cases[] = {
        {"every page", "", KVN_ERR_RANGE, 4},
        {"first to last", "<StartPage>1</StartPage><EndPage>LastPage</EndPage>", KVN_ERR_RANGE, 4},
        {"odd pages", "<RestrictTo>Odd</RestrictTo>", 0, 2},
        {"every page left", "<StartPage>1</StartPage><EndPage>2</EndPage>", KVN_ERR_RANGE, 2},
        {"the odd page of two", "<RestrictTo>Odd</RestrictTo>", 0, 1},
        {"the one page", "<RestrictTo>Odd</RestrictTo>", KVN_ERR_RANGE, 1},
        {"no even page", "<RestrictTo>Even</RestrictTo>", 0, 1},
    };
    // A pass that matches no page, as Even does on a single page, succeeds and deletes nothing.
    // Only a pass that would take every remaining page is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EzxmlNode*> els;
        EXPECT_EQ(Run(std::string("<Command Name=\"Delete Page\">") + c.range + "</Command>", &els),
                  c.rc);
        if (c.rc) {
            // In a refused row pagesAfter is also the number of pages the command would have
            // deleted, because a refusal leaves the count as it was. That is why it can build the
            // message here as well as check the count below.
            EXPECT_EQ(std::string(kvnErrorText()),
                      "Delete Page would delete all " + std::to_string(c.pagesAfter) +
                          " pages: a document keeps at least one page");
        } else {
            ASSERT_EQ(els.size(), 1u);
            EXPECT_STREQ(ChildText(els[0], "Status"), "OK");
        }
        EXPECT_EQ(int(kvnDocGetPageCount(ctx.doc)), c.pagesAfter);
    }
}

// ---------------------------------------------------------------------------
// Whole jobs of the server program.

// Three pages whose rotation and boxes differ, so a change to any of them
// shows.
std::string ThreePages() {
    // The index of each object is its object number, so it has to agree with the references such
    // as 3 0 R in the texts.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    // The first two pages have no MediaBox of their own and inherit this one, while the third
    // overrides it with a smaller box.
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Rotate 90 >>";
    b.objects[4] = "<< /Type /Page /Parent 2 0 R /CropBox [10 10 500 700] >>";
    b.objects[5] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /TrimBox [20 20 280 380] >>";
    return b.classic();
}

// Page count, rotation, boxes and outline of a file, as qpdf reads them.
std::string Shape(const std::string& path) {
    // Builds one line per page and a last line for the outline, so two files can be compared as
    // plain strings. A difference in page count or page order shows up as well as a changed
    // number.
    std::string out;
    for (const Json& page : PageDicts(path)) {
        for (const char* key : {"/Rotate", "/MediaBox", "/CropBox", "/TrimBox", "/BleedBox"}) {
            // The key is written even when the page lacks it, so a value that appears or vanishes
            // changes the text after a fixed label.
            out += key;
            const Json& value = page[key];
            // A single number such as /Rotate follows its key directly, giving text that starts
            // with "/Rotate 90", which the job test searches for. Boxes are arrays and are written
            // number by number by the next line.
            if (value.kind == Json::Number) out += " " + std::to_string(value.n);
            for (double n : Numbers(value)) out += " " + std::to_string(n);
        }
        out += "\n";
    }
    // The outline needs its own qpdf call because PageDicts asks only for the pages and the
    // objects. Its entry count is enough to reveal bookmarks left behind by an import that failed
    // half way.
    Json outlines = Json::parse(qpdfJson(path, {"--json-key=outlines"}).out);
    out += "outline items " + std::to_string(outlines["outlines"].items.size()) + "\n";
    return out;
}

// Prepares a folder with the linked resources and in.pdf, then runs the real server program in it.
// RunBetween sends up to three documents through one process, so whatever the middle one does to
// the open document ends up in the out.pdf that the last one saves.
class BadValueJobTest : public KvnDirTest {
protected:
    // The base class goes first because the links and in.pdf are written with relative paths and
    // must land in the folder it sets up. The resources may be linked only once per folder, since
    // create_symlink throws when the name already exists.
    void SetUp() override {
        KvnDirTest::SetUp();
        linkResources();
        writeTextFile("in.pdf", ThreePages());
    }
    // Standard input: the document opened, then `middle`, then a document
    // that saves what is open as out.pdf.
    ProcResult RunBetween(const std::string& middle) {
        // The tests call this repeatedly in one folder. Without the removal, a run that saved
        // nothing could be judged by the out.pdf of the run before; removing a file that does not
        // exist is no error.
        fs::remove("out.pdf");
        writeTextFile("stdin.xml",
                      "<ZadevOdediz><Input><File>in.pdf</File></Input></ZadevOdediz>\n" + middle +
                          "\n<ZadevOdediz><Output><File>out.pdf</File></Output><Finish/>"
                          "</ZadevOdediz>\n");
        // The second argument feeds the file to the program as its standard input. There is no -d
        // option here, unlike in the command file test below.
        return procRun({serverProgram(), "-c", "server.cfg"}, "stdin.xml");
    }
};

// The element that reports a step of the middle document: a command's own
// element, or the section's.
EzxmlNode* Reported(const ResultDoc& doc, const char* step) {
    // Sections such as Input and Output sit directly under the root, but a command's element is
    // one level deeper, inside Commands. Only the first Command is returned, which suffices
    // because the middle documents hold one each. The pointer belongs to doc and must not outlive
    // it.
    if (strcmp(step, "Command") != 0) return doc.step(step);
    EzxmlNode* commands = doc.step("Commands");
    return commands ? ezxml_child_named(commands, "Command") : nullptr;
}

TEST_F(BadValueJobTest, BadValuesAreErrorsNamingTheSettingAndLeaveTheDocument) {
    // The reference shape comes from a file the server saved with no middle document, not from
    // in.pdf. Whatever the server changes in an ordinary save is then in both files and cannot
    // look like damage from a bad value.
    ProcResult plain = RunBetween("");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string shape = Shape("out.pdf");
    // Guards the later comparisons: if Shape had found no page data, two empty descriptions would
    // match and prove nothing.
    ASSERT_NE(shape.find("/Rotate 90"), std::string::npos) << shape;

    // The attributes are pasted right after the closing quote of the name, so a non-empty attrs
    // must begin with a blank.
    auto command = [](const std::string& name, const std::string& attrs, const std::string& body) {
        return "<ZadevOdediz><Commands><Command Name=\"" + name + "\"" + attrs + ">" + body +
               "</Command></Commands></ZadevOdediz>";
    };
    // The angle is valid here so that the page range is the only thing that can fail.
    auto rotate = [&](const std::string& range) {
        return command("Rotate Pages", " Angle=\"180\"", range);
    };
    // Three good sides for the cases that add a bad Bottom. The failure then comes with usable
    // values beside it, and the shape check shows that none of them was applied.
    const std::string rect = "<Left>1</Left><Top>2</Top><Right>3</Right>";
    // A good bookmark placed ahead of a bad nested one, so that an outline built as the elements
    // are read would show in the saved file.
    const std::string bookmark = "<bookmark title=\"a\" page=\"0\"/>";
    // Code 24 stands for text that cannot be read as the setting's kind and 19 for a readable
    // value that is not allowed. Angle 90000000000 is a multiple of 90 but exceeds 32 bits, so it
    // gives 24; 1000000000 fits but leaves 10 when divided by 90, so it gives 19. Details with
    // code 24 end in a newline and those with 19 do not.
    struct Case {
        const char* name;
        std::string xml;
        const char* step;
        const char* code;
        const char* detail;
    } cases[] = {
        {"angle word", command("Rotate Pages", " Angle=\"abc\"", ""), "Command", "24",
         "Invalid argument: 'abc' in tag Angle\n"},
        {"angle real", command("Rotate Pages", " Angle=\"90.5\"", ""), "Command", "24",
         "Invalid argument: '90.5' in tag Angle\n"},
        {"angle exponent", command("Rotate Pages", " Angle=\"1e9\"", ""), "Command", "24",
         "Invalid argument: '1e9' in tag Angle\n"},
        {"angle beyond 32 bits", command("Rotate Pages", " Angle=\"90000000000\"", ""), "Command",
         "24", "Invalid argument: '90000000000' in tag Angle\n"},
        {"angle not a quarter turn", command("Rotate Pages", " Angle=\"1000000000\"", ""),
         "Command", "19", "Out of range: Angle must be multiple of 90 degrees"},
        {"angle empty", command("Rotate Pages", " Angle=\"\"", ""), "Command", "24",
         "Invalid argument: '' in tag Angle\n"},
        {"start page word", rotate("<StartPage>abc</StartPage>"), "Command", "24",
         "Invalid argument: 'abc' in tag StartPage\n"},
        {"end page 1-x", rotate("<EndPage>1-x</EndPage>"), "Command", "24",
         "Invalid argument: '1-x' in tag EndPage\n"},
        {"delete end page word",
         command("Delete Page", "", "<StartPage>2</StartPage><EndPage>x</EndPage>"), "Command",
         "24", "Invalid argument: 'x' in tag EndPage\n"},
        {"delete every page", command("Delete Page", "", ""), "Command", "19",
         "Out of range: Delete Page would delete all 3 pages: a document keeps at least one page"},
        {"extract page numbers word",
         command("Extract Page", "", "<File>ex[PAGENUM].pdf</File><PageNums>1 x 3</PageNums>"),
         "Command", "24", "Invalid argument: '1 x 3' in tag PageNums\n"},
        {"extract page number 0",
         command("Extract Page", "", "<File>ex[PAGENUM].pdf</File><PageNums>2 0 1</PageNums>"),
         "Command", "19", "Out of range: Page number 0 in pageNums list is less than 1"},
        {"crop left word", command("Crop", "", "<Left>abc</Left><Top>2</Top>"), "Command", "24",
         "Invalid argument: 'abc' in tag Left\n"},
        {"crop bottom too large", command("Crop", "", rect + "<Bottom>1e39</Bottom>"), "Command",
         "24", "Invalid argument: '1e39' in tag Bottom\n"},
        {"crop anchored width word", command("Crop", "", "<BottomLeft/><Width>wide</Width>"),
         "Command", "24", "Invalid argument: 'wide' in tag Width\n"},
        {"set bbox bottom with comma", command("Set BBox", "", rect + "<Bottom>1,5</Bottom>"),
         "Command", "24", "Invalid argument: '1,5' in tag Bottom\n"},
        {"set bbox height sign", command("Set BBox", "", "<Top>2</Top><Height>-</Height>"),
         "Command", "24", "Invalid argument: '-' in tag Height\n"},
        {"page bbox start page word", command("Page BBox", "", "<StartPage>one</StartPage>"),
         "Command", "24", "Invalid argument: 'one' in tag StartPage\n"},
        {"bookmark page word",
         command("Import Bookmarks", "", "<bookmark title=\"a\" page=\"one\"/>"), "Command", "24",
         "Invalid argument: 'one' in tag page\n"},
        {"bookmark rect of three",
         command("Import Bookmarks", "", "<bookmark title=\"a\" rect=\"1 2 3\"/>"), "Command", "24",
         "Invalid argument: '1 2 3' in tag rect\n"},
        {"bookmark view kind real",
         command("Import Bookmarks", "", "<bookmark title=\"a\" fitzoom=\"1.5 2\"/>"), "Command",
         "24", "Invalid argument: '1.5 2' in tag fitzoom\n"},
        {"nested bookmark after good ones",
         command("Import Bookmarks", "",
                 bookmark + "<bookmark title=\"b\" page=\"1\"><bookmark title=\"c\" page=\"x\"/>"
                            "</bookmark>"),
         "Command", "24", "Invalid argument: 'x' in tag page\n"},
        {"new document width word",
         "<ZadevOdediz><Input><NewDocument Width=\"abc\" Height=\"5\"/></Input></ZadevOdediz>",
         "Input", "24", "Invalid argument: 'abc' in tag Width\n"},
        {"new document no pages",
         "<ZadevOdediz><Input><NewDocument NumPages=\"0\"/></Input></ZadevOdediz>", "Input", "19",
         "Out of range: NumPages '0' is less than 1"},
        {"new document half a page",
         "<ZadevOdediz><Input><NewDocument NumPages=\"2.5\"/></Input></ZadevOdediz>", "Input", "24",
         "Invalid argument: '2.5' in tag NumPages\n"},
        {"output scale word", "<ZadevOdediz><Output><Scale>half</Scale></Output></ZadevOdediz>",
         "Output", "24", "Invalid argument: 'half' in tag Scale\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcResult r = RunBetween(c.xml);
        // A failed command does not fail a standard-input run: the status stays 0 and the third
        // document is still carried out. The error is visible only in the result document.
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> roots = Roots(r.out);
        // One result each for opening, the middle document and saving, in that order. The indexes
        // 1 and 2 used below rely on this count.
        ASSERT_EQ(roots.size(), 3u) << r.out;
        ResultDoc doc(roots[1]);
        ASSERT_TRUE(doc.ok()) << roots[1];
        EzxmlNode* element = Reported(doc, c.step);
        ASSERT_NE(element, nullptr) << roots[1];
        EXPECT_STREQ(ChildText(element, "Status"), "Error") << roots[1];
        EzxmlNode* detail = ezxml_child_named(element, "Detail");
        ASSERT_NE(detail, nullptr) << roots[1];
        EXPECT_STREQ(ezxml_attr_plain(detail, "Code"), c.code);
        EXPECT_STREQ(detail->txt, c.detail);
        // The document saved afterwards is the one opened.
        ResultDoc saved(roots[2]);
        ASSERT_TRUE(saved.ok());
        EXPECT_EQ(saved.text("Output", "Status"), "OK") << roots[2];
        // The file is described afresh for each case, so a partial change by the failed step would
        // differ from the reference.
        EXPECT_EQ(Shape("out.pdf"), shape);
        // The extract cases name their files ex[PAGENUM].pdf. In the list "2 0 1" page 2 is good
        // and comes before the bad 0, so a file would be left here if pages were written before
        // the whole list was checked. rfind with position 0 returns 0 only when the name starts
        // with "ex".
        for (const auto& e : fs::directory_iterator("."))
            EXPECT_NE(e.path().filename().string().rfind("ex", 0), 0u) << e.path();
    }
}

// A command file that deletes every page fails with the refusal, writes no
// output and reports nothing after it.
TEST_F(BadValueJobTest, DeletingEveryPageIsRefusedBeforeAnyPageGoes) {
    writeTextFile("job.xml",
                  "<ZadevOdediz><Input><File>in.pdf</File></Input>"
                  "<Output><File>out.pdf</File></Output><Commands>"
                  "<Command Name=\"Delete Page\"><StartPage>1</StartPage>"
                  "<EndPage>LastPage</EndPage></Command><Command Name=\"Num Pages\"/>"
                  "</Commands></ZadevOdediz>");
    // Here the commands come from a file and the results go to r.xml, so the outcome is read from
    // that file instead of standard output.
    ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
    // A command file run ends with the error's own code as its exit status, where the
    // standard-input runs above end with 0.
    EXPECT_EQ(r.status, KVN_ERR_RANGE) << r.err;
    std::string text = readTextFile("r.xml");
    // Drops the first line before parsing. If there is no newline, find gives npos, adding 1 wraps
    // to 0, and the whole text is kept.
    ResultDoc doc(text.substr(text.find('\n') + 1));
    ASSERT_TRUE(doc.ok()) << text;
    EzxmlNode* commands = doc.step("Commands");
    ASSERT_NE(commands, nullptr);
    EzxmlNode* del = ezxml_child_named(commands, "Command");
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->next, nullptr) << text;  // Num Pages never ran
    EXPECT_STREQ(ChildText(del, "Status"), "Error");
    EXPECT_STREQ(ChildText(del, "Detail"),
                 "Out of range: Delete Page would delete all 3 pages: a document keeps at least "
                 "one page");
    // The refusal must be the only failure reported, with no follow-on error about the document.
    EXPECT_EQ(text.find("Open failed"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists("out.pdf"));
    EXPECT_EQ(qpdfCheck("in.pdf").status, 0);
}

// Documents on standard input without Output: each command's element holds
// its own outcome alone, nothing left over from the work reaches the last
// one, and each result document is written once.
TEST_F(BadValueJobTest, StandardInputWithoutOutputReportsOnlyWhatTheCommandsDid) {
    // The first document has neither Output nor Finish, so in.pdf stays open with its changes. The
    // second has no Input and works on that same open document, which is what the angle check at
    // the end relies on.
    writeTextFile("stdin.xml",
                  "<ZadevOdediz><Input><File>in.pdf</File></Input><Commands>"
                  "<Command Name=\"Num Pages\"/><Command Name=\"Rotate Pages\" Angle=\"180\"/>"
                  "<Command Name=\"Crop\"><To>AutoTrimBox</To></Command>"
                  "<Command Name=\"Set BBox\"><Type>TrimBox</Type><Left>1</Left><Top>90</Top>"
                  "<Right>80</Right><Bottom>2</Bottom></Command>"
                  "</Commands></ZadevOdediz>\n"
                  "<ZadevOdediz><Commands><Command Name=\"Page BBox\"><EndPage>1</EndPage>"
                  "</Command><Command Name=\"Num Pages\"/></Commands><Finish/></ZadevOdediz>\n");
    ProcResult r = procRun({serverProgram(), "-c", "server.cfg"}, "stdin.xml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> roots = Roots(r.out);
    // Also keeps the loop below inside the expected table, which has one row per result document.
    ASSERT_EQ(roots.size(), 2u) << r.out;
    struct Expected {
        const char* name;
        const char* status;
        const char* detail;
    };
    const std::vector<std::vector<Expected>> expected = {
        {{"Num Pages", "OK", nullptr},
         {"Rotate Pages", "OK", nullptr},
         {"Crop", "OK", nullptr},
         {"Set BBox", "OK", nullptr}},
        {{"Page BBox", "OK", nullptr}, {"Num Pages", "OK", nullptr}},
    };
    for (size_t i = 0; i < roots.size(); i++) {
        ResultDoc doc(roots[i]);
        ASSERT_TRUE(doc.ok()) << roots[i];
        // This pointer walks the Command elements in step with the expected entries, so a missing,
        // extra or reordered command is noticed.
        EzxmlNode* c = ezxml_child_named(doc.step("Commands"), "Command");
        for (const Expected& e : expected[i]) {
            SCOPED_TRACE(e.name);
            ASSERT_NE(c, nullptr) << roots[i];
            EXPECT_STREQ(ezxml_attr_plain(c, "Name"), e.name);
            // Every Status and Detail is collected instead of only the first, so that an outcome
            // written twice or left over from another command makes the lists differ.
            std::vector<std::string> statuses, details;
            for (EzxmlNode* s = ezxml_child_named(c, "Status"); s; s = s->next)
                statuses.push_back(s->txt);
            for (EzxmlNode* d = ezxml_child_named(c, "Detail"); d; d = d->next)
                details.push_back(d->txt);
            EXPECT_EQ(statuses, std::vector<std::string>{e.status}) << roots[i];
            // A null detail means that the command must have no Detail element at all, not an
            // empty one.
            EXPECT_EQ(details,
                      e.detail ? std::vector<std::string>{e.detail} : std::vector<std::string>{})
                << roots[i];
            c = c->next;
        }
        EXPECT_EQ(c, nullptr) << roots[i];
    }
    // The rotation stayed with the open document for the second one.
    ResultDoc second(roots[1]);
    // Page BBox is the first command of the second document, and its EndPage of 1 limits it to the
    // first page. That page started with /Rotate 90, so 180 shows that the angle was set and not
    // added, which would have given 270.
    EzxmlNode* page =
        ezxml_child_named(ezxml_child_named(second.step("Commands"), "Command"), "Page");
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(ezxml_attr_plain(page, "Angle"), "180");
}

}  // namespace
