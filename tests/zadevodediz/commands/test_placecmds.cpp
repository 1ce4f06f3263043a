// Content placed on pages: "Paste PDF", "Place PDF", "Place Rapid", "Place
// Image", "Draw", "Draw Objects", "Place Text", "Watermark", "Add
// HeaderFooter" and the Manifest section, run as jobs of the server program
// (results checked with xmllint, pdftotext, pdftoppm, pdfimages and qpdf)
// and in the test process where the display list tells more.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvndoc.h"
#include "tests/zadevodediz/commands/assemblejob.h"
#include "zadevodediz/commands/tscmd_header.h"
#include "zadevodediz/commands/tscmd_objlist.h"
#include "zadevodediz/commands/tscmd_place.h"

namespace {

namespace fs = std::filesystem;

// The tests below build on this document having four pages: the expected "Page number 9 of 4
// pages" messages, the page loops up to 4 and the 842-point page height in the coordinate sums all
// depend on it.
const std::string kFour = Corpus("pdflatex-4-pages.pdf");

// One page of width x height points: the body's content, Helvetica as F1 and
// an 8 x 6 image as Im1.
std::string onePage(int width, int height, const std::string& body) {
    // The indexes of b.objects are the object numbers that the "n 0 R" references inside the
    // strings use: 1 points to the page tree 2, that to the page 4, and the page to its content 5,
    // font 3 and image 6. Renumbering one means changing its references too.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                   std::to_string(height) +
                   "] /Contents 5 0 R /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 6 0 "
                   "R >> >> >>";
    b.objects[5] = PdfBuild::stream("", body);
    // The body goes in as raw content operators, so it has to be valid PDF drawing code and may
    // use only the names F1 and Im1, which the page's resources define.
    b.objects[6] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 8 /Height 6 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8",
        std::string(8 * 6 * 3, '\x40'));
    return b.classic();
}

// A 200 x 90 page filled to its edges, with a word in its middle.
std::string sourcePage() {
    // The rectangle 0 0 200 90 equals the MediaBox, so the drawn content is as large as the page.
    // Tests that place this page rely on the 200 x 90 size: a 200 x 90 rectangle fits exactly, one
    // 100 high does not.
    return onePage(200, 90, "0.8 g 0 0 200 90 re f 0 g BT /F1 16 Tf 30 40 Td (PLACEDWORD) Tj ET");
}

// Two filled paths and an image.
std::string shapesPage() {
    // The three objects are painted in the order path, path, image, and the listing test expects
    // them in that order. The cm matrix scales the unit-square image to 40 x 30 points at 200,
    // 200.
    return onePage(300, 300,
                   "1 0 0 rg 10 10 50 50 re f 0 0 1 rg 100 100 50 50 re f "
                   "q 40 0 0 30 200 200 cm /Im1 Do Q");
}

// Input, body and output are inserted as they are, without escaping, so callers pass finished XML.
// The body may be a Commands or a Manifest element, since both stand beside Input and Output.
std::string job(const std::string& input, const std::string& body,
                const std::string& output = "out.pdf") {
    return "<ZadevOdediz><Input>" + input + "</Input><Output><File>" + output + "</File></Output>" +
           body + "</ZadevOdediz>";
}

std::string fileInput(const std::string& path) { return "<File>" + path + "</File>"; }

// The settings become the children of the one Command element. They are not escaped either, which
// lets a case write a character reference such as &#10; for the server program to resolve.
std::string command(const std::string& name, const std::string& settings) {
    return "<Commands><Command Name=\"" + name + "\">" + settings + "</Command></Commands>";
}

// The pages of pdftotext's output.
std::vector<std::string> Pages(const std::string& path) {
    // pdftotext ends each page with a form feed, so the text is cut at each one and whatever
    // follows the last is dropped. "a\fb\f" gives "a" and "b"; a page without text still gives an
    // empty entry, which keeps index i equal to page i + 1.
    std::string all = pdfToText(path, {}).out;
    std::vector<std::string> pages;
    size_t at = 0;
    for (size_t ff; (ff = all.find('\f', at)) != std::string::npos; at = ff + 1)
        pages.push_back(all.substr(at, ff - at));
    return pages;
}

// The element as text.
std::string AsText(EzxmlNode* e) {
    // The formatted text is heap memory that the caller has to release, so it is copied into a
    // string before the free. A null result becomes an empty string, and free accepts the null.
    char* text = ezxml_toxml_format(e);
    std::string out = text ? text : "";
    free(text);
    return out;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The words searched for here cannot overlap themselves.
size_t Occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

// Runs one command through the server program against the four-page document and hands back its
// result element, so that a test can go straight to the attributes and listed objects.
class PlaceJobTest : public AssembleJobTest {
protected:
    // The one command's result element of a job that answered OK; the
    // result document passes xmllint.
    EzxmlNode* CommandOK(const std::string& name, const std::string& settings) {
        // JobOK has to come first: the job it runs writes r.xml and fills the result and text that
        // the next lines read.
        JobOK(kFour, command(name, settings));
        EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0);
        EzxmlNode* cmd = FindNamed(result->root(), "Command");
        // A fatal ASSERT cannot be used in a function that returns a value, so this only records
        // the failure. A null can still be returned, which is why callers repeat the check with
        // ASSERT_NE before they use the element.
        EXPECT_NE(cmd, nullptr) << text;
        return cmd;
    }
};

// Each refused placing: a Detail with its code and message, a result
// document xmllint accepts, and no output written.
TEST_F(PlaceJobTest, RefusedPlacingLeavesNoOutput) {
    // The cases name these entries by relative path: a file that is no PDF, a good one-page PDF
    // and a folder. The good PDF keeps the page-range cases from being refused for an unreadable
    // source instead of the page number.
    writeTextFile("notes.txt", "not a pdf\n");
    writeTextFile("src.pdf", sourcePage());
    fs::create_directory("dir");
    // A complete and valid rectangle, added to the cases that are about something else, so that a
    // missing position cannot be the cause of their refusal. The cases for a missing rectangle
    // leave it out.
    const std::string rect = "<Left>10</Left><Top>200</Top><Width>100</Width><Height>50</Height>";
    // Where the code is null and the message empty, the case asks for a refusal without fixing its
    // code or wording. The others pin both, because a client can tell a missing tag (11), a page
    // out of range (19) and a bad name (6) apart by them.
    struct Case {
        const char* name;
        std::string body;
        const char* code;
        const char* message;
    } cases[] = {
        // Missing elements and attributes.
        {"Paste PDF without File", command("Paste PDF", rect), "11",
         "Unable to read xml file, <File> tag missing for <PDFPlace>"},
        {"Place PDF without File", command("Place PDF", rect), "11", "<File> tag missing"},
        {"Place Rapid without File", command("Place Rapid", rect), "11", "<File> tag missing"},
        {"Place Image without File", command("Place Image", rect), "11", "<File> tag missing"},
        {"Watermark without File", command("Watermark", ""), "11",
         "<File> tag missing for <Watermark>"},
        {"Draw without colour", command("Draw", rect), "11",
         "Unable to read xml file <colour> tag missing for <DrawRect>"},
        {"Draw of no type", command("Draw", "<Type>Star</Type>" + rect), "11",
         "<Star> not valid as a Draw Type"},
        {"Draw without a rectangle", command("Draw", "<FillColour col1=\"0\"/>"), "11",
         "<Left> tag missing for <DrawRect>"},
        {"Draw Objects with a point without Y",
         command("Draw Objects",
                 "<Draw><Type>Line</Type><Point X=\"1\" Y=\"2\"/><Point X=\"3\"/>"
                 "<StrokeColour col1=\"0\"/></Draw>"),
         "11", "Y Attribute not supplied for Point"},
        {"Place Text without text", command("Place Text", "<FontName>Helvetica</FontName>"), "11",
         "<String> tag missing for <Text>"},
        {"Place Text without font", command("Place Text", "<String>a</String><Size>9</Size>"), "11",
         "<FontName> and <FontFile> missing for <Text>"},
        {"Place Text without size",
         command("Place Text", "<String>a</String><FontName>Helvetica</FontName>"), "11",
         "<Size> missing for <Text>"},
        {"Add HeaderFooter without Header", command("Add HeaderFooter", "<FillColour col1=\"0\"/>"),
         "11", "<Header> tag missing for <Add HeaderFooter>"},
        {"Add HeaderFooter Header without Text",
         command("Add HeaderFooter",
                 "<FillColour col1=\"0\"/><Header><Position>Top</Position></Header>"),
         "11", "<Text> tag or text missing for <Header>"},
        {"Add HeaderFooter Margin without Right",
         command("Add HeaderFooter",
                 "<Margin><Top>1</Top><Left>1</Left><Bottom>1</Bottom></Margin>"
                 "<FillColour col1=\"0\"/><Header><Position>Top</Position><Text>x</Text></Header>"),
         "11", "<Right> tag missing for <Margin>"},
        {"Manifest PDFPlace without File",
         "<Manifest><PDFPlace Name=\"p\">" + rect + "</PDFPlace></Manifest>", "11",
         "<File> tag missing for <PDFPlace>"},
        {"Manifest Text without size",
         "<Manifest><Text><String>a</String><FontName>Helvetica</FontName></Text></Manifest>", "11",
         "<Size> missing for <Text>"},
        // A page beyond the document.
        {"Paste PDF beyond the end",
         command("Paste PDF", "<File>src.pdf</File><StartPage>9</StartPage>"), "19",
         "Page number 9 of 4 pages"},
        {"Draw beyond the end",
         command("Draw", "<FillColour col1=\"0\"/><StartPage>5</StartPage>" + rect), "19",
         "Page number 5 of 4 pages"},
        {"Watermark beyond the end",
         command("Watermark", "<File>src.pdf</File><StartPage>7</StartPage>"), "19",
         "Page number 7 of 4 pages"},
        {"Place Image beyond the end",
         command("Place Image", "<File>src.pdf</File><StartPage>8</StartPage>"), "19",
         "Page number 8 of 4 pages"},
        {"Manifest DrawRect beyond the end",
         "<Manifest><DrawRect><PageNum>6</PageNum><FillColour col1=\"0\"/>" + rect +
             "</DrawRect></Manifest>",
         "19", "Page number 6 of 4 pages"},
        {"Manifest PDFPlace beyond the end",
         "<Manifest><PDFPlace><File>src.pdf</File><PageNumOut>5</PageNumOut></PDFPlace>"
         "</Manifest>",
         "19", "Page number 5 of 4 pages"},
        {"source page beyond its end",
         command("Paste PDF", "<File>src.pdf</File><SrcPageNum>3</SrcPageNum>" + rect), nullptr,
         ""},
        // Unreadable or non-PDF inputs.
        {"Paste PDF of a text file", command("Paste PDF", "<File>notes.txt</File>" + rect), nullptr,
         ""},
        {"Place PDF of a missing file", command("Place PDF", "<File>nowhere.pdf</File>" + rect),
         nullptr, ""},
        {"Place Rapid of a text file", command("Place Rapid", "<File>notes.txt</File>" + rect),
         nullptr, ""},
        {"Place Image of a text file", command("Place Image", "<File>notes.txt</File>" + rect),
         nullptr, ""},
        {"Watermark of a text file", command("Watermark", "<File>notes.txt</File>"), nullptr, ""},
        {"Place Text of a missing font file",
         command("Place Text",
                 "<String>a</String><FontFile>nowhere.ttf</FontFile><Size>9</Size>"
                 "<Left>10</Left><Top>100</Top><Right>200</Right><Bottom>20</Bottom>"),
         "26", "not available"},
        // Hostile paths: the parent folder, a folder, a newline in the name.
        {"Paste PDF of ..", command("Paste PDF", "<File>..</File>" + rect), nullptr, ""},
        {"Place PDF of a folder", command("Place PDF", "<File>dir</File>" + rect), nullptr, ""},
        {"Place Image of a folder", command("Place Image", "<File>dir</File>" + rect), nullptr, ""},
        {"Watermark of ..", command("Watermark", "<File>..</File>"), nullptr, ""},
        {"Place Rapid with a newline in the name",
         command("Place Rapid", "<File>src&#10;x.pdf</File>" + rect), "6", "control character"},
        {"Place Image with a newline in the name",
         command("Place Image", "<File>a&#10;b.png</File>"), "6", "control character"},
        // A NUL cannot stand in a command document: the document is refused.
        {"Place PDF with a NUL in the name",
         command("Place PDF", "<File>src&#0;.pdf</File>" + rect), nullptr, ""},
        {"Watermark with a newline in the name", command("Watermark", "<File>a&#10;b.pdf</File>"),
         "6", "control character"},
        {"Place Text with a newline in the font file",
         command("Place Text", "<String>a</String><FontFile>f&#10;.ttf</FontFile><Size>9</Size>"),
         "6", "control character"},
    };
    // The cases share one working folder and nothing is removed between them, so an out.pdf left
    // by one case would make the following ones fail as well. The first failing name in the trace
    // is the one to look at.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = Job(job(fileInput(kFour), c.body));
        ExpectRefused(status, c.code, c.message);
        EXPECT_FALSE(fs::exists("out.pdf")) << text;
    }
}

// A 200 x 90 page fitted into a 200 x 100 rectangle: tolerances of 5 refuse
// the 10 percent; without tolerances the height differs with a warning and
// the page's text stands inside the rectangle.
TEST_F(PlaceJobTest, ManifestPlacementTolerancesAndWarnings) {
    // The page's size decides every expectation in this test: its width of 200 equals the
    // rectangle's, its height of 90 is 10 short of the rectangle's 100.
    writeTextFile("src.pdf", sourcePage());
    // Top 300 in PDF space is 542 from the top of the 842-point page.
    const std::string rect =
        "<Left>100</Left><Top>300</Top><Width>200</Width><Height>100</Height>"
        "<Scale>Fit</Scale>";
    // Builds the same placement each time and appends the settings under test after the rectangle,
    // so the jobs differ in nothing but those settings. No page number is given, and the checks
    // below expect the placement on page 1 alone.
    auto place = [&](const std::string& extra) {
        return "<Manifest><PDFPlace Name=\"one\"><File>src.pdf</File>" + rect + extra +
               "</PDFPlace></Manifest>";
    };
    // The height is off by (100 - 90) / 100 = 10 percent, above the tolerance of 5. The width
    // matches exactly, so the X tolerance holds and the refusal has to name Y.
    int status = Job(job(fileInput(kFour), place("<XTolerance>5</XTolerance><YTolerance>5"
                                                 "</YTolerance>")));
    ExpectRefused(status, "28",
                  "Difference of 10 percent greater than Y tolerance of 5 percent. PDF height = "
                  "90.00");
    // The reply has to carry the placement's Name, since a Manifest may hold many placements and
    // the caller must learn which one was refused.
    EXPECT_NE(text.find("Name=\"one\""), std::string::npos) << text;
    EXPECT_FALSE(fs::exists("out.pdf"));

    // Without tolerances the same mismatch is no error: the job ends with status 0 and reports the
    // height as a warning with code 5.
    status = Job(job(fileInput(kFour), place("")));
    ASSERT_EQ(status, 0) << text;
    EXPECT_EQ(DetailCode(), "5") << text;
    EXPECT_EQ(DetailText(), "Place PDF height 90.00 different from place holder height 100.00")
        << text;
    // Only the dimension that differs may be reported. The width is 200 on both sides, so a width
    // warning would be wrong here.
    EXPECT_EQ(Occurrences(text, "Place PDF width"), 0u) << text;
    EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0);
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    // The rectangle, from the page's top-left corner, and the rest of page 1.
    std::string inside = AreaText("out.pdf", 1, 100, 842 - 300, 200, 100);
    EXPECT_NE(inside.find("PLACEDWORD"), std::string::npos) << inside;
    EXPECT_EQ(PageText("out.pdf", 2).find("PLACEDWORD"), std::string::npos);

    // An angle that is a number but not a multiple of 90 and a value that is no number at all are
    // told apart by code, 19 against 24. The out.pdf of the successful job is still in the folder,
    // so this loop does not look at the output file.
    struct Refused {
        const char* name;
        std::string settings;
        const char* code;
        const char* message;
    } refused[] = {
        {"Rotate 45", "<Rotate>45</Rotate>", "19", "Page rotation angle must be 0,90,180 or 270"},
        {"Rotate of no number", "<Rotate>right</Rotate>", "24", "'right' in tag Rotate"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        ExpectRefused(Job(job(fileInput(kFour), place(r.settings))), r.code, r.message);
    }
    // An unknown box name does not stop the job: the placement goes ahead with the crop box and
    // warning 7 tells of it.
    status = Job(job(fileInput(kFour), place("<PlaceBBox>Art</PlaceBBox>")));
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("Code=\"7\""), std::string::npos) << text;
    // The raw reply is searched, not the parsed document, so the angle brackets quoted in the
    // message appear as &lt; and &gt;.
    EXPECT_NE(text.find("Place PDF with invalid &lt;PlaceBBox&gt;Art&lt;/PlaceBBox&gt; defaulting "
                        "to crop box"),
              std::string::npos)
        << text;
}

// Blocks of two pages over five: every block lists each Manifest element,
// only the block holding its page gives it a Status; a PlaceAtBack holds for
// the later placings of the run.
TEST_F(PlaceJobTest, ManifestRunsPerPageBlock) {
    // The block size comes from the server's configuration and has to be changed before the job
    // starts. With 2 pages per block, five pages run as the blocks 1-2, 3-4 and 5.
    std::string config = readTextFile("server.cfg");
    const size_t at = config.find("Max Pages Per Block =200;");
    // The exact setting text has to be present. Without this check a changed default would make
    // replace throw for the position npos instead of giving a clear failure.
    ASSERT_NE(at, std::string::npos);
    config.replace(at, strlen("Max Pages Per Block =200;"), "Max Pages Per Block =2;");
    fs::remove("server.cfg");
    writeTextFile("server.cfg", config);
    // Each page of this document carries its own mark, "P1" to "P5", which the order check at the
    // end of the test looks for.
    writeTextFile("five.pdf", numberedPages(5));
    writeTextFile("src.pdf", sourcePage());
    const std::string rect = "<Left>100</Left><Top>300</Top><Width>200</Width><Height>90</Height>";
    // Only the first placement asks for PlaceAtBack; the second, on page 2, does not. Both pages
    // lie in the first block, and the rectangle lies on page 5, in the last one.
    ASSERT_EQ(Job(job(fileInput("five.pdf"),
                      "<Manifest><PDFPlace Name=\"first\"><File>src.pdf</File><PageNumOut>1"
                      "</PageNumOut><PlaceAtBack/>" +
                          rect +
                          "</PDFPlace><PDFPlace Name=\"second\"><File>src.pdf</File>"
                          "<PageNumOut>2</PageNumOut>" +
                          rect +
                          "</PDFPlace><DrawRect Name=\"late\"><PageNum>5</PageNum><Left>10"
                          "</Left><Top>100</Top><Width>50</Width><Height>20</Height>"
                          "<FillColour col1=\"0\"/></DrawRect></Manifest>")),
              0)
        << text;
    EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0);
    EzxmlNode* manifest = FindNamed(result->root(), "Manifest");
    ASSERT_NE(manifest, nullptr) << text;
    std::vector<int> statuses;
    // In ezxml, next leads to the following sibling of the same name, so this walks the DrawRect
    // elements only and passes over the PDFPlace ones.
    for (EzxmlNode* e = ezxml_child_named(manifest, "DrawRect"); e; e = e->next)
        statuses.push_back(ezxml_child_named(e, "Status") != nullptr);
    // One entry per block, in the order they ran. Page 5 is reached in the third block, so the
    // first two listings of the rectangle have no Status and the third has one.
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 1})) << text;
    EXPECT_EQ(PageCount("out.pdf"), 5);
    // Both placings go behind the page's own text: in content order the
    // placed word comes first.
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        // With -raw the words come in content stream order instead of layout order. What comes
        // earlier there is painted earlier and so lies behind, which lets a text position stand
        // for the stacking order.
        const std::string raw =
            pdfToText("out.pdf", {"-raw", "-f", std::to_string(page), "-l", std::to_string(page)})
                .out;
        // The page's own mark cannot be mistaken for part of the placed word: "P1" and "P2" do not
        // occur in "PLACEDWORD".
        const size_t placed = raw.find("PLACEDWORD"), own = raw.find("P" + std::to_string(page));
        ASSERT_NE(placed, std::string::npos) << raw;
        ASSERT_NE(own, std::string::npos) << raw;
        EXPECT_LT(placed, own) << raw;
    }
}

// DrawRect on page 3 of a new five-page A4 document: red pixels there and
// nowhere else.
TEST_F(PlaceJobTest, ManifestDrawRectOnItsPageOnly) {
    // The input here is a new blank document instead of a file, so the red pixels found can only
    // come from the rectangle.
    const std::string input = "<NewDocument NumPages=\"5\"/>";
    const std::string drawRect =
        "<Manifest><DrawRect Name=\"box\"><PageNum>3</PageNum><Left>10</Left><Top>100</Top>"
        "<Width>50</Width><Height>20</Height><StrokeColour col1=\"255\" col2=\"0\" col3=\"0\"/>"
        "<StrokeWidth>2</StrokeWidth></DrawRect></Manifest>";
    ASSERT_EQ(Job(job(input, drawRect)), 0) << text;
    EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0);
    EXPECT_EQ(PageCount("out.pdf"), 5);
    for (int page = 1; page <= 5; page++) {
        SCOPED_TRACE(page);
        // At 72 dots per inch one pixel is one point, so the pixel positions below compare
        // directly with the coordinates of the command, apart from y, which the image counts from
        // the top.
        ProcResult ppm = pdfToPpm(
            "out.pdf", {"-r", "72", "-f", std::to_string(page), "-l", std::to_string(page)});
        ASSERT_EQ(ppm.status, 0);
        // Binary PPM: "P6\nW H\n255\n" then the pixels.
        int w = 0, h = 0;
        // Blanks in the scan format match line breaks too, so one pattern reads the header over
        // its several lines. Both sizes must be read before the pixel data can be located.
        ASSERT_EQ(sscanf(ppm.out.c_str(), "P6 %d %d 255", &w, &h), 2);
        // The pixels are the last w x h x 3 bytes of the output, so counting back from the end
        // finds them without measuring the header.
        size_t at = ppm.out.size() - size_t(w) * size_t(h) * 3;
        // The minima start at the image size and the maxima at -1, so the first red pixel sets all
        // four. On a page without red they keep these values, and the loop goes on before reading
        // them.
        int red = 0, minX = w, maxX = -1, minY = h, maxY = -1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const auto* p = reinterpret_cast<const unsigned char*>(ppm.out.data() + at) +
                                (size_t(y) * size_t(w) + size_t(x)) * 3;
                // Limits instead of pure 255, 0, 0 admit pixels that are blended slightly at the
                // line's edges, yet keep out white, black and grey, where the three values are
                // close together.
                if (p[0] > 200 && p[1] < 80 && p[2] < 80) {
                    red++;
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
            }
        if (page != 3) {
            EXPECT_EQ(red, 0);
            continue;
        }
        // The outline is 2 x (50 + 20) = 140 points long and 2 wide, so some 280 pixels are to be
        // expected. The bound of 100 proves a drawn outline without depending on the exact
        // rendering.
        EXPECT_GT(red, 100);
        EXPECT_NEAR(minX, 10, 2);
        EXPECT_NEAR(maxX, 60, 2);
        // Top 100 is 842 - 100 = 742 from the upper edge, and 20 points of height go down to 762.
        // The tolerance of 2 covers the half of the stroke that lies outside the rectangle and the
        // rounding to pixels.
        EXPECT_NEAR(minY, 742, 2);
        EXPECT_NEAR(maxY, 762, 2);
    }
    // A Poly needs more than one Point, and a shape needs at least one colour. Both refusals share
    // code 11, so the message is what tells them apart.
    struct Refused {
        const char* name;
        const char* shape;
        const char* message;
    } refused[] = {
        {"Poly with one Point", "<Type>Poly</Type><Point X=\"1\" Y=\"1\"/><FillColour col1=\"0\"/>",
         "Unable to read xml file, Too few Points Supplied for Draw Poly"},
        {"no colour", "<Left>10</Left><Top>100</Top><Width>50</Width><Height>20</Height>",
         "Unable to read xml file <colour> tag missing for <DrawRect>"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        ExpectRefused(Job(job(input, std::string("<Manifest><DrawRect><PageNum>3</PageNum>") +
                                         r.shape + "</DrawRect></Manifest>")),
                      "11", r.message);
    }
}

// Text aligned right at x 500 ends there.
TEST_F(PlaceJobTest, ManifestTextAlignedRightEndsAtItsPoint) {
    // With Align Right, Left is not the left edge but the point where the text ends; no Right or
    // Bottom is given.
    const std::string manifest =
        "<Manifest><Text Name=\"t\"><PageNum>2</PageNum><Left>500</Left><Top>700</Top>"
        "<String>RIGHTALIGNED</String><FontName>Helvetica</FontName><Size>14</Size>"
        "<Align>Right</Align></Text></Manifest>";
    ASSERT_EQ(Job(job(fileInput(kFour), manifest)), 0) << text;
    EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0);
    // The -bbox output wraps each word in an element with its box as attributes, which gives the
    // position that plain text output does not have.
    ProcResult bbox = pdfToText("out.pdf", {"-bbox", "-f", "2", "-l", "2"});
    const size_t word = bbox.out.find(">RIGHTALIGNED<");
    ASSERT_NE(word, std::string::npos) << bbox.out;
    // The search first finds the word's text and then goes back to the nearest "<word" before it,
    // which is the start of the element that holds its box.
    const size_t open = bbox.out.rfind("<word", word);
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ASSERT_EQ(
        sscanf(bbox.out.c_str() + open, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
               &xMin, &yMin, &xMax, &yMax),
        4);
    // Only the right edge is compared: the left one depends on the widths of the font's
    // characters, the right one on the alignment alone.
    EXPECT_NEAR(xMax, 500, 2);
    // The first baseline at y 700: the word's box lies just above it.
    EXPECT_NEAR(yMax, 842 - 700, 4);
}

// Pasting a page of two filled paths and an image lists the group and the
// three objects, with the paths' outlines.
TEST_F(PlaceJobTest, PastePdfListsWhatItPlaced) {
    writeTextFile("shapes.pdf", shapesPage());
    // The rectangle is as large as the source page, 300 x 300, so the content keeps its scale.
    // Start and end page are both 2, which confines the placing to one page.
    EzxmlNode* cmd = CommandOK("Paste PDF",
                               "<File>shapes.pdf</File><Left>100</Left><Top>700</Top>"
                               "<Width>300</Width><Height>300</Height><Scale>Fit</Scale>"
                               "<StartPage>2</StartPage><EndPage>2</EndPage>");
    ASSERT_NE(cmd, nullptr);
    // The group counts as an object of its own: one group, two paths and one image make 4.
    EXPECT_STREQ(ezxml_attr_plain(cmd, "Count"), "4") << text;
    const char* start = ezxml_attr_plain(cmd, "Start");
    const char* end = ezxml_attr_plain(cmd, "End");
    // Both attributes have to be there before a std::string is built from start further down,
    // which would be undefined for a null pointer.
    ASSERT_TRUE(start && end) << text;
    EzxmlNode* page = ezxml_child_named(cmd, "Page");
    ASSERT_NE(page, nullptr) << text;
    std::vector<std::string> types;
    std::vector<EzxmlNode*> objects;
    for (EzxmlNode* o = ezxml_child_named(page, "Object"); o; o = o->next) {
        types.push_back(ezxml_attr_plain(o, "Type"));
        objects.push_back(o);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"Group", "Path", "Path", "Image"})) << text;
    ASSERT_EQ(objects.size(), 4u);
    // Start and End name the first and the last object of the listing. Here these are the group,
    // which comes before its members, and the image.
    EXPECT_STREQ(ezxml_attr_plain(objects[0], "OID"), start);
    EXPECT_STREQ(ezxml_attr_plain(objects[3], "OID"), end);
    // OIDs name page index 1 ("B").
    EXPECT_EQ(std::string(start).rfind("B-", 0), 0u) << start;
    // Indexes 1 and 2 are the two paths in the order just checked, with the group at 0 and the
    // image at 3.
    for (int i : {1, 2}) {
        EzxmlNode* shape = ezxml_child_named(objects[size_t(i)], "Shape");
        ASSERT_NE(shape, nullptr) << text;
        EXPECT_STREQ(ezxml_attr_plain(shape, "Solid"), "1");
        // The source draws its shapes with the rectangle operator re, yet the outline is listed as
        // single segments, so a line operator "l" has to appear in it.
        EXPECT_NE(std::string(shape->txt).find(" l"), std::string::npos) << shape->txt;
        EXPECT_NE(ezxml_child_named(objects[size_t(i)], "Quad"), nullptr);
    }
    // An image has no outline, so a Shape on it would mean that the listing treats all kinds of
    // object alike.
    EXPECT_EQ(ezxml_child_named(objects[3], "Shape"), nullptr);
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    ProcResult images = procRun({"pdfimages", "-list", "-f", "2", "-l", "2", "out.pdf"});
    EXPECT_NE(images.out.find("image"), std::string::npos) << images.out;
}

// A PNG placed on pages 1 to 3 stands on each of them and on no other; the
// listing describes the one on the first page.
TEST_F(PlaceJobTest, PlaceImageOnEachPageOfItsRange) {
    // 40 x 30 pixels have the same proportions as the 80 x 60 target, so Fit fills the rectangle.
    // The same two numbers identify this image in the pdfimages list further down.
    writeTextFile("logo.png", pngFile(40, 30));
    EzxmlNode* cmd = CommandOK("Place Image",
                               "<File>logo.png</File><Left>50</Left><Top>500</Top>"
                               "<Width>80</Width><Height>60</Height><Scale>Fit</Scale>"
                               "<StartPage>1</StartPage><EndPage>3</EndPage>");
    ASSERT_NE(cmd, nullptr);
    // The image stands on three pages, but the count is 1 because only the first page's object is
    // listed.
    EXPECT_STREQ(ezxml_attr_plain(cmd, "Count"), "1") << text;
    EzxmlNode* object = FindNamed(cmd, "Object");
    ASSERT_NE(object, nullptr) << text;
    EXPECT_STREQ(ezxml_attr_plain(object, "Type"), "Image");
    EXPECT_STREQ(ezxml_attr_plain(object, "OID"), ezxml_attr_plain(cmd, "Start"));
    ProcResult list = procRun({"pdfimages", "-list", "out.pdf"});
    ASSERT_EQ(list.status, 0);
    std::vector<int> pages;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        int page = 0, num = 0, w = 0, h = 0;
        char type[16];
        // The title and ruler lines of the list do not start with a number and fail the scan.
        // Comparing the size leaves out images that the document may hold itself. The %15s limit
        // leaves room in type for the closing zero.
        if (sscanf(line.c_str(), "%d %d %15s %d %d", &page, &num, type, &w, &h) == 5 && w == 40 &&
            h == 30)
            pages.push_back(page);
    }
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 3})) << list.out;
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
}

// A watermark over 150 pages marks every one of them; "Place PDF" and
// "Place Rapid" draw the page on each page of the range.
TEST_F(PlaceJobTest, WatermarkAndPlacedFormsOnEveryPage) {
    // The marked document has far more pages than the others, and each page has its own mark, so a
    // page that is skipped, marked twice or loses its own text shows up by number.
    writeTextFile("many.pdf", numberedPages(150));
    writeTextFile("mark.pdf", onePage(200, 100, "BT /F1 24 Tf 20 40 Td (WMARK) Tj ET"));
    JobOK("many.pdf",
          command("Watermark",
                  "<File>mark.pdf</File><StartPage>1</StartPage><EndPage>150</EndPage>"));
    EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0);
    std::vector<std::string> pages = Pages("out.pdf");
    ASSERT_EQ(pages.size(), 150u);
    for (size_t i = 0; i < pages.size(); i++) {
        SCOPED_TRACE(i + 1);
        // Exactly one hit is asked for: none means that a page was missed, two that it was stamped
        // again.
        EXPECT_EQ(Occurrences(pages[i], "WMARK"), 1u);
        EXPECT_NE(pages[i].find("P" + std::to_string(i + 1)), std::string::npos);
    }
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);

    // Both commands get the same settings and have to give the same visible result, so one set of
    // checks serves them both.
    for (const char* name : {"Place PDF", "Place Rapid"}) {
        SCOPED_TRACE(name);
        // StartPage 2 without an EndPage runs to the end of the document, so page 1 stays clean
        // and pages 2 to 4 each get the mark.
        JobOK(kFour, command(name,
                             "<File>mark.pdf</File><Left>300</Left><Top>800</Top><Width>200</Width>"
                             "<Height>100</Height><Scale>Stretch</Scale><StartPage>2</StartPage>"));
        pages = Pages("out.pdf");
        ASSERT_EQ(pages.size(), 4u);
        EXPECT_EQ(Occurrences(pages[0], "WMARK"), 0u);
        for (size_t i = 1; i < 4; i++) EXPECT_EQ(Occurrences(pages[i], "WMARK"), 1u) << i;
        // Top 800 is 842 - 800 = 42 from the upper edge. Page 3 stands for the range here; the
        // loop before has already counted the mark on its other pages.
        EXPECT_NE(AreaText("out.pdf", 3, 300, 842 - 800, 200, 100).find("WMARK"),
                  std::string::npos);
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    }
}

// "Add HeaderFooter": page numbers at the top, Bates numbers at the bottom.
TEST_F(PlaceJobTest, HeadersAndBatesNumbers) {
    // The start number 100 with six digits gives 000100 on the first stamped page. The two headers
    // put the page number and the Bates number at opposite edges, so that the top strip can be
    // checked for the page number alone.
    const std::string settings =
        "<FillColour col1=\"0\"/><BatesFormat><StartNumber>100</StartNumber>"
        "<NumDidgets>6</NumDidgets></BatesFormat>"
        "<Header><Position>Top</Position><Text>[PAGENUM]</Text></Header>"
        "<Header><Position>Bottom</Position><Text>[BATES]</Text></Header>";
    struct Case {
        const char* name;
        const char* range;
        std::vector<int> stamped;  // 1-based
    } cases[] = {
        {"every page", "", {1, 2, 3, 4}},
        {"even pages", "<RestrictTo>E</RestrictTo>", {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobOK(kFour, command("Add HeaderFooter", settings + c.range));
        EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0);
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0) << qpdfCheck("out.pdf").out;
        ASSERT_EQ(PageCount("out.pdf"), 4);
        // Starts again for each case, because each job runs on the unstamped source document.
        int bates = 100;
        for (int page = 1; page <= 4; page++) {
            SCOPED_TRACE(page);
            const bool stamped =
                std::find(c.stamped.begin(), c.stamped.end(), page) != c.stamped.end();
            // A strip 40 points high over the width of the page, which holds the top header but
            // not the page's own text. The check on unstamped pages depends on that, since it
            // expects no words there at all.
            const std::string top = AreaText("out.pdf", page, 0, 0, 596, 40);
            const std::string all = PageText("out.pdf", page);
            char number[16];
            snprintf(number, sizeof number, "%06d", bates);
            // The Bates number moves on only with a stamped page, while [PAGENUM] is the page's
            // real number. With even pages only, page 2 shows 2 and 000100, and page 4 shows 4 and
            // 000101.
            if (stamped) {
                EXPECT_NE(top.find(std::to_string(page)), std::string::npos) << top;
                EXPECT_NE(all.find(number), std::string::npos) << all;
                bates++;
            } else {
                EXPECT_EQ(Words(top), std::vector<std::string>{}) << top;
                // "0001" is the common start of the numbers 000100 to 000103, the only ones four
                // pages can receive, so one search rules them all out.
                EXPECT_EQ(all.find("0001"), std::string::npos) << all;
            }
        }
    }
}

// The display list after the commands, in the test process.
class PlaceCmdTest : public CmdTest {
protected:
    // The resources' faces as the installed fonts, their cache in a folder
    // of the test's own.
    void SetUp() override {
        CmdTest::SetUp();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/zvplacefontsXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        fontCache = folder;
        // The cache path and the font folder are set before a test opens a document, so that text
        // is laid out with the fonts of the source tree and not with those of the machine the
        // tests run on.
        dpSetFontCachePath((fontCache + "/fontcache").c_str());
        const char* paths[] = {ZV_SOURCE_DIR "/resources/fonts"};
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
    }
    void TearDown() override {
        CmdTest::TearDown();
        // When SetUp stops at a failed mkdtemp, TearDown still runs, with the name not yet set;
        // there is then no folder to remove.
        if (!fontCache.empty()) fs::remove_all(fontCache);
    }
    std::string fontCache;
    // The index counts from 0. The page has to be given back with dpPageFree, as Listed does after
    // its walk.
    DPPage* Page(int32_t index) { return dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), index); }
    // Objects of the kind in the page's list, inside groups too.
    int32_t Listed(int32_t index, uint8_t kind) {
        // The page is fetched anew on each call, so the count reflects the commands run since the
        // last one.
        DPPage* page = Page(index);
        int status = 0;
        int32_t n = 0;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
            n += o->kind == kind;
        dpPageFree(page);
        return n;
    }
};

// The same command with its failures, in the test process: the document
// stays open and whole; no temporary file of the process is left.
TEST_F(PlaceCmdTest, HeaderFooterFailuresKeepTheDocument) {
    // One document stays open through the failing cases and the final good command, so damage done
    // by any of them would show in what follows.
    Open("pdflatex-4-pages.pdf");
    const std::string header = "<Header><Position>Top</Position><Text>[PAGENUM]</Text></Header>";
    // The messages of the second and third case share their start; the third checks only that
    // start. Seven headers are one more than the limit of 6.
    struct Case {
        const char* name;
        std::string settings;
        int code;
        const char* message;
    } cases[] = {
        {"without colours", header, KVN_ERR_READ_FAILED,
         "Unable to read xml file, fill and stroke colour missing for <Add HeaderFooter>"},
        {"FormatStr %s",
         "<FillColour col1=\"0\"/><PageNumFormat><FormatStr>%s</FormatStr></PageNumFormat>" +
             header,
         KVN_ERR_INVALID_ARG, "FormatStr '%s' must hold one integer conversion"},
        {"two conversions",
         "<FillColour col1=\"0\"/><PageNumFormat><FormatStr>%d%d</FormatStr></PageNumFormat>" +
             header,
         KVN_ERR_INVALID_ARG, "FormatStr"},
        {"seven headers",
         "<FillColour col1=\"0\"/>" + header + header + header + header + header + header + header,
         KVN_ERR_INVALID_ARG, "At most 6 <Header> tags"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run("<Command Name=\"Add HeaderFooter\">" + c.settings + "</Command>"), c.code);
        EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
        ASSERT_NE(ctx.doc, nullptr);
        std::vector<EzxmlNode*> out;
        // A second command after the failure shows that the document is not just still there but
        // usable, with its four pages unchanged.
        ASSERT_EQ(Run("<Command Name=\"Num Pages\"/>", &out), 0) << kvnErrorText();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NE(AsText(out[0]).find(">4<"), std::string::npos);
    }
    // The format has literal text, zero padding and a width around its one conversion, so page 2
    // has to read "p002".
    ASSERT_EQ(Run("<Command Name=\"Add HeaderFooter\"><FillColour col1=\"0\"/>"
                  "<PageNumFormat><FormatStr>p%03d</FormatStr></PageNumFormat>" +
                  header + "</Command>"),
              0)
        << kvnErrorText();
    EXPECT_EQ(kvnDocGetPageCount(ctx.doc), 4u);
    // The stamped file is the open document (the run's one intermediate
    // file); nothing else of this process stays in the temporary folder.
    const std::string prefix = "vandu" + std::to_string(getpid());
    std::vector<std::string> left;
    // rfind with position 0 tests whether the name begins with the prefix. The process number in
    // the prefix keeps the files of other running tests out of the list, and the open document's
    // own file is passed over by its full path.
    for (const auto& e : fs::directory_iterator("/tmp")) {
        const std::string name = e.path().filename();
        if (name.rfind(prefix, 0) == 0 && e.path().string() != ctx.intermediatePath)
            left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    // The path is copied before the document is freed, because the stamped file is read again
    // afterwards by pdftotext.
    const std::string stamped = ctx.intermediatePath;
    kvnDocFree(ctx.doc);
    // Cleared so that ctx does not keep a pointer to the freed document, which later code could
    // use or free again.
    ctx.doc = nullptr;
    // Reads only the strip 596 wide and 40 high at the top of page 2, where a header with Position
    // Top belongs.
    ProcResult words =
        pdfToText(stamped, {"-f", "2", "-l", "2", "-y", "0", "-H", "40", "-W", "596", "-x", "0"});
    EXPECT_NE(words.out.find("p002"), std::string::npos) << words.out;
}

TEST(PageNumFormatTest, OneIntegerConversionOnly) {
    // One %d or %i with flags or a width is accepted, with or without text around it. A precision,
    // a length modifier, another conversion, a second one, none at all and even a literal %%
    // beside a good %d are refused.
    const struct {
        const char* format;
        int valid;
    } cases[] = {
        {"%d", 1},   {"Page %d of many", 1},
        {"%05d", 1}, {"%-3i", 1},
        {"%s", 0},   {"%d %d", 0},
        {"%d%%", 0}, {"100%", 0},
        {"", 0},     {"%n", 0},
        {"%.2d", 0}, {"%x", 0},
        {"%ld", 0},  {"abc", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tsPageNumFormatValid(c.format), c.valid) << c.format;
}

// A source's password opens that source only: a second file under the
// same password, named without one, is not opened with it.
TEST_F(PlaceCmdTest, SourcePasswordServesItsOwnSource) {
    Open("pdflatex-4-pages.pdf");
    char folder[] = "/tmp/zvplacepwXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string plain = std::string(folder) + "/plain.pdf";
    const std::string locked = std::string(folder) + "/locked.pdf";
    const std::string other = std::string(folder) + "/other.pdf";
    writeTextFile(plain, sourcePage());
    // qpdf takes the user password, the owner password and the key length in this order. Both
    // copies come from the same page with the same passwords, so only the file name tells them
    // apart.
    for (const std::string& out : {locked, other})
        ASSERT_EQ(procRun({"qpdf", "--encrypt", "secret", "owner", "256", "--", plain, out}).status,
                  0);
    const std::string rect = "<Left>10</Left><Top>300</Top><Width>200</Width><Height>90</Height>";
    // The first command opens the locked file with its password. This has to come before the next
    // step, which asks whether that password is still in use.
    EXPECT_EQ(Run("<Command Name=\"Paste PDF\" Password=\"secret\"><File>" + locked + "</File>" +
                  rect + "<StartPage>1</StartPage><EndPage>1</EndPage></Command>"),
              0)
        << kvnErrorText();
    // The password would fit this file too, so an accepted command here would mean that it was
    // carried over from the command before.
    EXPECT_NE(Run("<Command Name=\"Watermark\"><File>" + other +
                  "</File><StartPage>1</StartPage><EndPage>1</EndPage></Command>"),
              0);
    EXPECT_NE(Run("<Command Name=\"Paste PDF\" Password=\"wrong\"><File>" + other + "</File>" +
                  rect + "</Command>"),
              0);
    // With the right password the same file opens, which shows that the two refusals before came
    // from the password and not from the file or from a run left unusable by the errors.
    EXPECT_EQ(Run("<Command Name=\"Watermark\" Password=\"secret\"><File>" + other +
                  "</File><StartPage>2</StartPage><EndPage>2</EndPage></Command>"),
              0)
        << kvnErrorText();
    fs::remove_all(folder);
}

// "Draw Objects" with two Draw children adds two paths to every page of its
// range; "Draw" adds one.
TEST_F(PlaceCmdTest, DrawObjectsAddsEachShapePerPage) {
    Open("pdflatex-4-pages.pdf");
    // The pages may hold paths of their own, so the counts before the commands are the base and
    // only the difference is checked.
    std::vector<int32_t> before;
    for (int32_t p = 0; p < 4; p++) before.push_back(Listed(p, DP_VIS_PATH));
    // Both commands go through one Run. The range of the first is pages 2 and 3; the second starts
    // at page 4 and, without an EndPage, covers just this last page, so no page gets shapes from
    // both.
    ASSERT_EQ(Run("<Command Name=\"Draw Objects\"><StartPage>2</StartPage><EndPage>3</EndPage>"
                  "<Draw><Left>10</Left><Top>100</Top><Width>50</Width><Height>20</Height>"
                  "<FillColour col1=\"0\"/></Draw>"
                  "<Draw><Type>Poly</Type><Point X=\"10\" Y=\"10\"/><Point X=\"90\" Y=\"10\"/>"
                  "<Point X=\"50\" Y=\"60\"/><StrokeColour col1=\"0\" col2=\"0\" col3=\"255\"/>"
                  "</Draw></Command>"
                  "<Command Name=\"Draw\"><StartPage>4</StartPage><Type>Ellipse</Type>"
                  "<Left>10</Left><Top>100</Top><Width>50</Width><Height>20</Height>"
                  "<FillColour col1=\"0\"/></Command>"),
              0)
        << kvnErrorText();
    // Page 1 lies outside both ranges and has to keep its count. The indexes here count from 0,
    // one less than the page numbers in the commands.
    EXPECT_EQ(Listed(0, DP_VIS_PATH), before[0]);
    EXPECT_EQ(Listed(1, DP_VIS_PATH), before[1] + 2);
    EXPECT_EQ(Listed(2, DP_VIS_PATH), before[2] + 2);
    EXPECT_EQ(Listed(3, DP_VIS_PATH), before[3] + 1);
}

// A tile larger than the page is placed once; a small tile fills the page
// with a grid of copies. Tiles are counted by the text objects they add,
// against one plain watermark of the same page.
TEST_F(PlaceCmdTest, WatermarkTilesCoverThePage) {
    char folder[] = "/tmp/zvtileXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string doc = std::string(folder) + "/doc.pdf";
    writeTextFile(doc, numberedPages(1));
    // Text objects the watermark of a page of that size adds.
    auto added = [&](int size, const std::string& mode) {
        const std::string mark = std::string(folder) + "/tile" + std::to_string(size) + ".pdf";
        writeTextFile(mark, onePage(size, size, "BT /F1 24 Tf 20 40 Td (TILE) Tj ET"));
        EXPECT_EQ(tsOpenDocument(&ctx, doc.c_str()), 0) << kvnErrorText();
        // Taken after the document is opened and before the command runs, so the page's own text
        // drops out of the difference.
        const int32_t before = Listed(0, DP_VIS_TEXT);
        EXPECT_EQ(
            Run("<Command Name=\"Watermark\"><File>" + mark + "</File>" + mode + "</Command>"), 0)
            << kvnErrorText();
        const int32_t after = Listed(0, DP_VIS_TEXT);
        // The document is closed without being saved, and the next call opens the unchanged file
        // again.
        kvnDocFree(ctx.doc);
        ctx.doc = nullptr;
        return after - before;
    };
    // The plain watermark is the unit of measure: however many text objects one copy adds, n tiles
    // have to add n times as many.
    const int32_t one = added(100, "");
    // With a unit of 0 the comparisons below would hold for a watermark that adds nothing at all.
    ASSERT_GT(one, 0);
    const struct {
        const char* name;
        int size;
        int32_t tiles;
    } cases[] = {
        {"tile larger than the page", 1000, 1},
        // 612 x 792 points in cells of 300: three columns, three rows.
        {"small tile", 300, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A side of 1000 exceeds both page sides, so one copy covers the page. With 300, 612 / 300
        // = 2.04 and 792 / 300 = 2.64 both round up to 3, giving 3 x 3 = 9 copies, the last ones
        // reaching over the edge.
        EXPECT_EQ(added(c.size, "<Tile top=\"0\" left=\"0\"/>"), c.tiles * one);
    }
    fs::remove_all(folder);
}

// A character Helvetica lacks gives warning 11 and no OK; text in a box is
// listed as its text box.
TEST_F(PlaceCmdTest, PlaceTextWarnsOfMissingCharacters) {
    Open("pdflatex-4-pages.pdf");
    std::vector<EzxmlNode*> out;
    // The three escaped bytes are one UTF-8 character that the font lacks; the space after them
    // also ends the last hex escape. The command still returns 0, as the missing character is a
    // warning and not an error.
    ASSERT_EQ(Run("<Command Name=\"Place Text\"><StartPage>1</StartPage><EndPage>1</EndPage>"
                  "<Left>50</Left><Top>400</Top><Right>400</Right><Bottom>300</Bottom>"
                  "<String>Box \xE6\xBC\xA2 text</String><FontName>Helvetica</FontName>"
                  "<Size>12</Size></Command>",
                  &out),
              0)
        << kvnErrorText();
    ASSERT_EQ(out.size(), 1u);
    const std::string xml = AsText(out[0]);
    EXPECT_NE(xml.find("Some characters not available in the font Helvetica"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("Code=\"11\""), std::string::npos) << xml;
    // The warning takes the place of the OK, so a client that looks for OK alone does not miss the
    // lost character.
    EXPECT_EQ(xml.find(">OK<"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Subtype=\"Text\""), std::string::npos) << xml;

    // Emptied so that the size check below counts the second command's result alone.
    out.clear();
    // The counterpart without Right and Bottom: the text is set at a point, each character is in
    // the font, and the answer has to be a plain OK.
    ASSERT_EQ(Run("<Command Name=\"Place Text\"><StartPage>2</StartPage><EndPage>2</EndPage>"
                  "<Left>50</Left><Top>400</Top><String>Plain</String>"
                  "<FontName>Helvetica</FontName><Size>12</Size></Command>",
                  &out),
              0)
        << kvnErrorText();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(AsText(out[0]).find(">OK<"), std::string::npos);
}

}  // namespace
