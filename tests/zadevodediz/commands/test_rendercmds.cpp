// Rendering, image and conversion commands run as whole jobs of the server
// program on corpus files and test-made pages: renders held against
// pdftoppm, the root Render elements and -r/-s, downsampling, black pages,
// PDF/A saves, comparisons, the Output's Scale and OutlineFonts, and the
// settings each refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "global/image/kvnimage.h"
#include "global/image/kvnpng.h"
#include "global/xml/ezxml.h"
#include "runway2/pictures/kvndownsample.h"
#include "tests/rip/ripcompare.h"
#include "tests/zadevodediz/commands/assemblejob.h"
#include "zadevodediz/commands/tscmd_render.h"

namespace fs = std::filesystem;

namespace {

// A PNG file decoded into RGB (grey spread to three channels); empty when it
// is no PNG.
Image ReadPng(const std::string& path) {
    Image out;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return out;
    KVNDecodedImage* image = kvnPNGFileDecompress(file, nullptr);
    if (!image) {
        fclose(file);
        return out;
    }
    // The sizes are copied out first because the image is freed before its pixels are read back
    // from disk.
    const int32_t w = image->width, h = image->height, components = image->components;
    // The decoder's pixels are taken by way of a raw file in the working folder. The name is
    // fixed, so each call replaces the file of the one before, and the bytes have to be read
    // within this call.
    const int rc = kvnPNGWriteDataToFile(image, "decoded.raw");
    kvnPNGImageFree(image, 1);
    // Grey and RGB are accepted. A PNG with an alpha channel (two or four components) comes back
    // as an empty Image, which the callers see as a wrong width.
    if (rc != 0 || (components != 1 && components != 3)) return out;
    std::vector<uint8_t> raw = FileBytes("decoded.raw");
    // One byte per sample is expected. A shorter file is turned away here, because the loop below
    // indexes up to width * height * components. The factors are widened to size_t before they are
    // multiplied, so a large page cannot overflow 32 bits.
    if (raw.size() < size_t(w) * size_t(h) * size_t(components)) return out;
    out.width = w, out.height = h, out.channels = 3;
    out.pixels.resize(size_t(w) * size_t(h) * 3);
    // Grey pixel 5 is raw[5], copied to pixels[15], [16] and [17]. RGB pixel 5 is raw[15] to
    // raw[17], copied to the same three places.
    for (size_t i = 0; i < size_t(w) * size_t(h); i++)
        for (size_t c = 0; c < 3; c++)
            out.pixels[i * 3 + c] = raw[i * size_t(components) + (components == 3 ? c : 0)];
    return out;
}

// pdftoppm's RGB render of the page at the pixel size.
Image Poppler(const std::string& pdf, int page, int32_t width, int32_t height) {
    // Both sides are forced to the given size, so callers pass the size of their own render to get
    // two images that match pixel for pixel. With -singlefile the output is named peer.ppm without
    // a page number, and the next call overwrites it.
    ProcResult r = procRun({"pdftoppm", "-f", std::to_string(page), "-l", std::to_string(page),
                            "-scale-to-x", std::to_string(width), "-scale-to-y",
                            std::to_string(height), "-singlefile", pdf, "peer"});
    Image im;
    // Failures are recorded with EXPECT because googletest's ASSERT macros return without a value
    // and cannot be used in a function that returns an Image. The function goes on and returns
    // what it has.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bytes = FileBytes("peer.ppm");
    EXPECT_TRUE(ParsePnm(std::string(bytes.begin(), bytes.end()), &im));
    return im;
}

// mutool's RGB render of the page at the pixel size.
Image Mutool(const std::string& pdf, int page, int32_t width, int32_t height) {
    // The colour space is set to RGB whatever the page holds, to match the three channels that
    // ReadPng and Poppler give. The output file has a fixed name and is replaced on each call.
    ProcResult r = procRun({"mutool", "draw", "-q", "-c", "rgb", "-w", std::to_string(width), "-h",
                            std::to_string(height), "-o", "mutool.pnm", pdf, std::to_string(page)});
    Image im;
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bytes = FileBytes("mutool.pnm");
    EXPECT_TRUE(ParsePnm(std::string(bytes.begin(), bytes.end()), &im));
    return im;
}

// Collects the direct children of one name by following next, which links siblings of the same
// name. A null element gives an empty list, so a lookup that failed can be passed straight in and
// shows up as a wrong count.
std::vector<EzxmlNode*> Children(EzxmlNode* e, const char* name) {
    std::vector<EzxmlNode*> out;
    for (EzxmlNode* c = e ? ezxml_child_named(e, name) : nullptr; c; c = c->next) out.push_back(c);
    return out;
}

// Every Status under the element, in document order.
void Statuses(EzxmlNode* e, std::vector<std::string>* out) {
    for (EzxmlNode* c = e ? e->child : nullptr; c; c = c->ordered) {
        if (std::string(c->name) == "Status") out->push_back(c->txt ? c->txt : "");
        Statuses(c, out);
    }
}

// Files of the folder tree whose names end with the suffix.
int FilesEndingWith(const std::string& folder, const std::string& suffix) {
    int n = 0;
    // The walk goes through all subfolders and throws if the folder itself does not exist, so a
    // caller that names a folder the job should have made also fails when it is missing.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        // Folders are passed over even if their name has the suffix. The refusal test needs this,
        // as it keeps a folder called folder.png in the tree it counts.
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        // The length is tested first because the subtraction is unsigned and would wrap for a name
        // shorter than the suffix.
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            n++;
    }
    return n;
}

// One page 200 x 200 with a red square and a line of blue Helvetica text.
std::string ColouredPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[4] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R "
        "/Resources << /Font << /F1 3 0 R >> >> >>";
    // The rectangle covers 100 x 80 points, which is 8000 pixels when the page is drawn at 200 x
    // 200. The colour counts in the black conversion test rest on that area.
    b.objects[5] = PdfBuild::stream(
        "", "1 0 0 rg 20 20 100 80 re f 0 0 1 rg BT /F1 24 Tf 20 140 Td (Blue words) Tj ET");
    return b.classic();
}

// One page of Letter size with a red box near its middle.
std::string RedBoxPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >> "
        ">>";
    b.objects[4] = PdfBuild::stream("", "1 0 0 rg 200 300 200 200 re f");
    return b.classic();
}

// Adds to the job fixture a builder for the usual job document and two shortcuts into the answer.
// The tests run in a working folder where the answer is r.xml and relative file names land.
class RenderJobTest : public AssembleJobTest {
protected:
    // Puts a job document together from strings. Nothing is escaped, so a caller can hand in
    // character references such as &#10; to get a newline into a file name. The commands sit
    // inside Commands, while extra goes directly under the root, which is where root Render
    // elements belong.
    int RunJob(const std::string& input, const std::string& commands,
               const std::string& output = "out.pdf", const std::string& extra = "") {
        // An empty output name leaves the whole Output element out, which is different from an
        // Output with an empty File.
        std::string out = output.empty() ? "" : "<Output><File>" + output + "</File></Output>";
        return Job("<ZadevOdediz><Input><File>" + input + "</File></Input>" + out + "<Commands>" +
                   commands + "</Commands>" + extra + "</ZadevOdediz>");
    }
    // Checks that the answer of the last job is well-formed XML. No schema is applied, so names
    // and values in it still need their own expectations.
    void ExpectLintClean() {
        ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
        EXPECT_EQ(lint.status, 0) << lint.err << text;
    }
    // The node belongs to the current result, so it is looked up again after each job and not kept
    // across them.
    EzxmlNode* Command() { return FindNamed(result->root(), "Command"); }
};

// Renders three pages of a real document and holds each against two independent renderers, then
// renders the same pages to a name without a macro to show what is left on disk.
TEST_F(RenderJobTest, PagesRenderedToPngsCloseToPdftoppm) {
    const std::string input = Corpus("multicolumn.pdf");
    ASSERT_EQ(RunJob(input,
                     "<Command Name=\"Render\" FileFormat=\"png\"><StartPage>1</StartPage>"
                     "<EndPage>3</EndPage><File>out/p[PAGENUM].png</File></Command>"),
              0)
        << text;
    ExpectLintClean();
    EzxmlNode* command = Command();
    ASSERT_NE(command, nullptr) << text;
    EXPECT_STREQ(ChildText(command, "Status"), "OK") << text;
    // The answer carries one BBox for each page rendered, in page order, and its PageNum is
    // compared with the loop's page below.
    std::vector<EzxmlNode*> boxes = Children(command, "BBox");
    ASSERT_EQ(boxes.size(), 3u) << text;
    for (int page = 1; page <= 3; page++) {
        SCOPED_TRACE(page);
        EXPECT_EQ(std::string(ezxml_attr_plain(boxes[size_t(page - 1)], "PageNum")),
                  std::to_string(page));
        // [PAGENUM] is written with four digits.
        const std::string png = "out/p000" + std::to_string(page) + ".png";
        // The file tool judges by content and not by suffix. Finding the text at position 0 with
        // rfind is a test for a prefix.
        ProcResult kind = procRun({"file", "-b", png});
        EXPECT_EQ(kind.out.rfind("PNG image data", 0), 0u) << kind.out;
        Image ours = ReadPng(png);
        ASSERT_GT(ours.width, 0);
        // The peers are asked for the size our render came out at, and the sizes are asserted
        // before any comparison, since a mean over pixels means something only for images of equal
        // size.
        Image peer = Poppler(input, page, ours.width, ours.height);
        ASSERT_EQ(peer.width, ours.width);
        ASSERT_EQ(peer.height, ours.height);
        Image mupdf = Mutool(input, page, ours.width, ours.height);
        // Text at 72 dpi: the two peers differ by up to 4.2 on these pages,
        // so the render is held within 3.0, or within 1.25 times the peers'
        // own difference of the nearer peer.
        const double vsPoppler = Compare(ours, peer).meanAbs,
                     vsMupdf = Compare(ours, mupdf).meanAbs, peers = Compare(peer, mupdf).meanAbs;
        const std::string n = std::to_string(page);
        // The three differences are recorded in the test report before the limit is checked, so
        // the numbers are there for a failing page too.
        RecordProperty("mad_pdftoppm_page" + n, std::to_string(vsPoppler));
        RecordProperty("mad_mutool_page" + n, std::to_string(vsMupdf));
        RecordProperty("mad_peers_page" + n, std::to_string(peers));
        // The limit grows with the peers' disagreement: a difference of 4.2 between them allows
        // 1.25 * 4.2 = 5.25, while a difference of 2.0 would give 2.5 and the floor of 3.0
        // applies. Only the nearer peer has to be within it.
        EXPECT_LE(std::min(vsPoppler, vsMupdf), std::max(3.0, 1.25 * peers))
            << vsPoppler << " " << vsMupdf << " " << peers;
    }
    // The count catches pages rendered outside the range asked for, which the loop over three
    // known names would not notice.
    EXPECT_EQ(FilesEndingWith("out", ".png"), 3);

    // Without a page macro the one name is written again for every page:
    // what stays is the last page.
    ASSERT_EQ(RunJob(input,
                     "<Command Name=\"Render\" FileFormat=\"png\"><StartPage>1</StartPage>"
                     "<EndPage>3</EndPage><File>same/page.png</File></Command>"),
              0)
        << text;
    // All three pages are still reported even though they shared one file.
    EXPECT_EQ(Children(Command(), "BBox").size(), 3u);
    EXPECT_EQ(FilesEndingWith("same", ".png"), 1);
    // Page 3 of the first job is the reference, so this tells which page survived and not just
    // that some file exists.
    Image last = ReadPng("same/page.png"), third = ReadPng("out/p0003.png");
    ASSERT_EQ(last.width, third.width);
    EXPECT_LE(Compare(last, third).meanAbs, 0.01);
}

TEST_F(RenderJobTest, RotatedPageFittedAndRenderedUpright) {
    const std::string input = Corpus("habibi-rotated.pdf");
    const std::string fit =
        "<Width>800</Width><Height>800</Height><StartPage>1</StartPage><EndPage>1</EndPage>";
    // The two commands differ only in IgnoreRotation. Width and Height together form a box to fit
    // into, so the longer side becomes 800 and the other 566; leaving the rotation out swaps which
    // side is the longer one.
    ASSERT_EQ(RunJob(input, "<Command Name=\"Render\" FileFormat=\"png\">" + fit +
                                "<File>turned.png</File></Command>"
                                "<Command Name=\"Render\" FileFormat=\"png\">" +
                                fit + "<IgnoreRotation/><File>upright.png</File></Command>"),
              0)
        << text;
    ExpectLintClean();
    Image turned = ReadPng("turned.png");
    EXPECT_EQ(turned.width, 800);
    EXPECT_EQ(turned.height, 566);
    EXPECT_LE(Compare(turned, Poppler(input, 1, 800, 566)).meanAbs, 3.0);

    // Upright: the page as stored, fitted into the same square.
    Image upright = ReadPng("upright.png");
    EXPECT_EQ(upright.width, 566);
    EXPECT_EQ(upright.height, 800);
    // pdftoppm honours the page's rotation, so the peer for the upright render needs a copy of the
    // file whose rotation is set to 0. An angle without a sign is absolute for qpdf and is not
    // added to the present one.
    ASSERT_EQ(procRun({"qpdf", input, "--rotate=0", "--", "unturned.pdf"}).status, 0);
    EXPECT_LE(Compare(upright, Poppler("unturned.pdf", 1, 566, 800)).meanAbs, 3.0);
    // The saved file keeps its rotation.
    EXPECT_NE(procRun({"pdfinfo", "out.pdf"}).out.find("Page rot:        90"), std::string::npos);
}

// One page whose Info Author holds a NUL and whose Title climbs out of a
// folder, for names made from them by macros.
std::string HostileInfoPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    // The doubled backslash puts the four characters \000 into the file. They are a PDF octal
    // escape, so the NUL comes into being only when the string is read as PDF.
    b.objects[4] = "<< /Author (a\\000b) /Title (../../up) >>";
    // The trailer entries are spelled out because the Info dictionary is reached from the trailer;
    // without the reference the two strings would not belong to the document.
    return b.classic("/Root 1 0 R /Info 4 0 R");
}

// Page 1 of pdflatex-4-pages.pdf (595.28 x 841.89 points) in the sizes and
// formats the settings ask for.
TEST_F(RenderJobTest, SizesAndFormatsAsAsked) {
    const std::string input = Corpus("pdflatex-4-pages.pdf");
    // Sizes are the page's points times the scale, rounded to the nearest pixel. At 50 percent
    // 595.28 gives 297.64, so 298, and 841.89 gives 420.95, so 421. At a width of 200 the height
    // is 841.89 * 200 / 595.28 = 282.9, so 283.
    const struct {
        const char* name;
        const char* settings;
        // When a box of 100 x 50 is given the height decides: 595.28 * 50 / 841.89 = 35.4, so 35 x
        // 50, and Stretch is what gives the full 100 x 50. Rectangles are in points with Top above
        // Bottom: 300 - 100 is 200 points, and the Patch of 100 x 100 points at 150 percent is 150
        // pixels square.
        int width, height;
    } sizes[] = {
        {"percent", "<Scale>50</Scale>", 298, 421},
        {"width", "<Scale ScaleMode=\"width\">200</Scale>", 200, 283},
        {"height", "<Scale ScaleMode=\"height\">300</Scale>", 212, 300},
        {"max of a tall page", "<Scale ScaleMode=\"MAX\">100</Scale>", 71, 100},
        {"Width alone", "<Width>100</Width>", 100, 141},
        {"Height alone", "<Height>100</Height>", 71, 100},
        {"Height following", "<Width>100</Width><Height>-1</Height>", 100, 141},
        {"fitted within", "<Width>100</Width><Height>50</Height>", 35, 50},
        {"stretched", "<Width>100</Width><Height>50</Height><Stretch/>", 100, 50},
        {"MediaBox", "<BBox>MediaBox</BBox><Scale>10</Scale>", 60, 84},
        {"TrimBox it lacks", "<BBox>TrimBox</BBox><Scale>10</Scale>", 60, 84},
        {"rectangle",
         "<BBox><Left>0</Left><Top>300</Top><Right>200</Right><Bottom>100</Bottom>"
         "</BBox>",
         200, 200},
        {"Patch",
         "<Patch><Left>100</Left><Top>700</Top><Right>200</Right><Bottom>600</Bottom>"
         "</Patch><Scale>150</Scale>",
         150, 150},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.name);
        // The last argument is empty, so the job has no Output and the render is its one product.
        // A Render command does not depend on a saved PDF.
        ASSERT_EQ(RunJob(input,
                         std::string("<Command Name=\"Render\" FileFormat=\"png\">"
                                     "<StartPage>1</StartPage><EndPage>1</EndPage>") +
                             c.settings + "<File>s.png</File></Command>",
                         ""),
                  0)
            << text;
        Image im = ReadPng("s.png");
        EXPECT_EQ(im.width, c.width);
        EXPECT_EQ(im.height, c.height);
    }
    // The target is always f.img, a suffix that says nothing, so the format can come only from the
    // attribute. Its spelling may vary in case, tif and bitmap are accepted as second names, and a
    // command without the attribute gives a JPEG.
    const struct {
        const char* format;
        const char* kind;
    } formats[] = {
        {" FileFormat=\"png\"", "PNG image data"},  {" FileFormat=\"TIFF\"", "TIFF image data"},
        {" FileFormat=\"tif\"", "TIFF image data"}, {" FileFormat=\"bmp\"", "PC bitmap"},
        {" FileFormat=\"bitmap\"", "PC bitmap"},    {"", "JPEG image data"},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        // The file of the previous format is removed first, so that a job that wrote nothing
        // cannot pass on what was left behind.
        fs::remove("f.img");
        ASSERT_EQ(RunJob(input,
                         std::string("<Command Name=\"Render\"") + f.format +
                             "><StartPage>2</StartPage><EndPage>2</EndPage><Scale>20</Scale>"
                             "<File>f.img</File></Command>",
                         ""),
                  0)
            << text;
        EXPECT_EQ(procRun({"file", "-b", "f.img"}).out.rfind(f.kind, 0), 0u)
            << procRun({"file", "-b", "f.img"}).out;
    }
}

TEST_F(RenderJobTest, RefusedRenderSettingsNameTheirFaultAndWriteNothing) {
    writeTextFile("notpdf.pdf", "plain text");
    writeTextFile("hostile.pdf", HostileInfoPage());
    // A folder already holds the name one of the cases renders to. It stays in place for all cases
    // and is checked to be empty after each.
    fs::create_directory("folder.png");
    const std::string good = Corpus("multicolumn.pdf");
    const std::string page1 = "<StartPage>1</StartPage><EndPage>1</EndPage>";
    // Each case is a complete Render apart from one fault. The code and message pin down which
    // check stopped it, so that a case does not pass because of some other refusal.
    const struct {
        const char* name;
        std::string input;
        std::string settings;
        const char* code;
        const char* message;
    } cases[] = {
        {"no File", good, page1, "11", "Unable to read xml file, <File> tag missing for <Render>"},
        {"empty Patch", good,
         page1 + "<Patch><Left>0</Left><Top>0</Top><Right>0</Right><Bottom>0</Bottom></Patch>"
                 "<File>p.png</File>",
         "12", "Empty render rect"},
        {"Patch without an edge", good,
         page1 + "<Patch><Top>9</Top><Right>90</Right><Bottom>0</Bottom></Patch>"
                 "<File>p.png</File>",
         "11", "<Left> tag missing for <Patch>"},
        {"zero Width", good, page1 + "<Width>0</Width><File>p.png</File>", "24",
         "0 width in render"},
        {"zero Height", good, page1 + "<Height>0</Height><File>p.png</File>", "24",
         "0 height in render"},
        {"Width not a number", good, page1 + "<Width>wide</Width><File>p.png</File>", "24",
         "'wide' in tag Width"},
        {"Height not a number", good, page1 + "<Height>9.5</Height><File>p.png</File>", "24",
         "'9.5' in tag Height"},
        {"Scale not a number", good, page1 + "<Scale>big</Scale><File>p.png</File>", "24",
         "'big' in tag Scale"},
        {"DPI not a number", good, page1 + "<DPI>fine</DPI><File>p.png</File>", "24",
         "'fine' in tag DPI"},
        {"SmoothRez not a number", good, page1 + "<SmoothRez>x</SmoothRez><File>p.png</File>", "24",
         "'x' in tag SmoothRez"},
        {"unknown ColourDepth", good, page1 + "<ColourDepth>purple</ColourDepth><File>p.png</File>",
         "14", "No such colour format 'purple'"},
        {"name climbing out", good, page1 + "<File>out/../../p.png</File>", "6",
         "leaves its folder"},
        {"name that is a folder", good, page1 + "<File>folder.png</File>", nullptr, ""},
        {"newline in the name", good, page1 + "<File>p&#10;q.png</File>", "6", "control character"},
        {"folders a macro wrote", "hostile.pdf", page1 + "<File>p/[TITLE].png</File>", "6",
         "leaves its folder"},
        {"input that is no PDF", "notpdf.pdf", page1 + "<File>p.png</File>", "14",
         "Not a PDF document"},
        {"input that does not exist", "none.pdf", page1 + "<File>p.png</File>", "5",
         "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // RunJob asks for out.pdf by default. It is removed before each case, so finding it
        // afterwards would mean that this refused job still saved its document.
        fs::remove("out.pdf");
        ExpectRefused(RunJob(c.input, "<Command Name=\"Render\" FileFormat=\"png\">" + c.settings +
                                          "</Command>"),
                      c.code, c.message);
        EXPECT_FALSE(fs::exists("out.pdf"));
        // The search covers the working folder and everything below it, so a page written to a
        // subfolder by the cases with folders in their names is found as well.
        EXPECT_EQ(FilesEndingWith(".", ".png"), 0);
        EXPECT_TRUE(fs::is_empty("folder.png"));
    }

    // A NUL in the document's text reaches no file name: the Author is
    // read with it replaced, and the whole name is written.
    ASSERT_EQ(RunJob("hostile.pdf", "<Command Name=\"Render\" FileFormat=\"png\">" + page1 +
                                        "<File>p[AUTHOR].png</File></Command>"),
              0)
        << text;
    // EF BF BD is U+FFFD, the replacement character, in UTF-8. The literal is split because a hex
    // escape takes in every hex digit that follows, and the b of the name would otherwise become
    // part of it.
    EXPECT_TRUE(
        fs::exists("pa\xEF\xBF\xBD"
                   "b.png"));

    // A page beyond the document is corrected with a warning: nothing is
    // rendered.
    ASSERT_EQ(RunJob(good,
                     "<Command Name=\"Render\" FileFormat=\"png\"><StartPage>9</StartPage>"
                     "<EndPage>9</EndPage><File>p.png</File></Command>"),
              0)
        << text;
    ExpectLintClean();
    // The job ends with status 0, so the code in the Detail is what shows that the range was
    // corrected.
    EXPECT_EQ(DetailCode(), "8") << text;
    EXPECT_EQ(DetailText(), "EndPage greater than Nof Pages");
    EXPECT_FALSE(fs::exists("p.png"));
}

TEST_F(RenderJobTest, RootRendersEachReportTheirOwnOutcome) {
    // A regular file stands where the first render needs a folder. blocker/sub cannot be created
    // under it whatever the user's permissions are, which makes the failure the same on each
    // machine.
    writeTextFile("blocker", "a file where a folder would go");
    const std::string input = Corpus("pdflatex-4-pages.pdf");
    // The commands are empty and both renders hang under the root. The first fails and the second
    // works, yet the job returns 0, because a root Render reports its outcome in its own element.
    ASSERT_EQ(RunJob(input, "", "out.pdf",
                     "<Render Name=\"first\" FileFormat=\"png\"><File>blocker/sub/p.png</File>"
                     "</Render><Render Name=\"second\" FileFormat=\"png\"><PageNum>2</PageNum>"
                     "<Scale>50</Scale><File>second.png</File></Render>"),
              0)
        << text;
    ExpectLintClean();
    std::vector<EzxmlNode*> renders = Children(result->root(), "Render");
    // The answer has one Render for each one asked for, in the same order. The Name is carried
    // over, which lets a caller match an outcome to its request.
    ASSERT_EQ(renders.size(), 2u) << text;
    EXPECT_STREQ(ezxml_attr_plain(renders[0], "Name"), "first");
    EXPECT_STREQ(ChildText(renders[0], "Status"), "Error") << text;
    EzxmlNode* detail = ezxml_child_named(renders[0], "Detail");
    ASSERT_NE(detail, nullptr) << text;
    EXPECT_NE(ezxml_attr_plain(detail, "Code"), nullptr);
    EXPECT_STREQ(ChildText(renders[1], "Status"), "OK") << text;
    Image second = ReadPng("second.png");
    EXPECT_EQ(second.width, 298);  // half of 595.28 points
    // The file in the way must still be a file: making the folder may fail but must not replace
    // what was there.
    EXPECT_TRUE(fs::is_regular_file("blocker"));

    // A root Render without File fails alone too.
    ASSERT_EQ(RunJob(input, "", "out.pdf", "<Render/>"), 0) << text;
    EXPECT_EQ(DetailCode(), "11") << text;

    // -r adds a render of page 1 in the format its name ends with; -s
    // scales it.
    for (const char* scale : {"100", "50"}) {
        // This job asks for no output and holds no Render, so whatever image appears comes from
        // the command line. The server is run directly because RunJob takes no extra options.
        writeTextFile("job.xml",
                      "<ZadevOdediz><Input><File>" + input + "</File></Input></ZadevOdediz>");
        ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml", "-r",
                                  std::string("scale") + scale + ".png", "-s", scale});
        EXPECT_EQ(r.status, 0) << readTextFile("r.xml");
    }
    Image full = ReadPng("scale100.png"), half = ReadPng("scale50.png");
    ASSERT_GT(full.width, 0);
    // The full width is 595.28 rounded to 595 and the half is 297.64 rounded to 298. Twice 298 is
    // 596, so the two can be one pixel apart without either being wrong.
    EXPECT_NEAR(half.width * 2, full.width, 1);  // 297.64 pixels rounded
    // Bytes 1 to 3 of a PNG file spell its name after one leading byte, which shows that the
    // suffix chose the format.
    EXPECT_EQ(readTextFile("scale100.png").substr(1, 3), "PNG");
}

// Each command on inputs the job refuses, and on a page range beyond the
// document (corrected with a warning, nothing done).
TEST_F(RenderJobTest, EveryCommandRefusesBadInputsAlike) {
    writeTextFile("notpdf.pdf", "plain text");
    fs::create_directory("folder.pdf");
    const std::string good = Corpus("pdflatex-4-pages.pdf");
    // The commands are left without their closing tag so that the loops can put a page range in
    // before closing them.
    const std::string commands[] = {
        "<Command Name=\"Render\" FileFormat=\"png\"><File>p.png</File>",
        "<Command Name=\"Downsample Images\"><Image type=\"colour\"><NewDPI>50</NewDPI></Image>",
        "<Command Name=\"Convert To Black\">",
        "<Command Name=\"Convert PDF/A\"><Type>pdf/a-1b</Type>",
        "<Command Name=\"Compare\"><File>" + good + "</File><Output>cmp.pdf</Output>",
    };
    const struct {
        const char* name;
        std::string input;
        const char* code;
        const char* message;
    } inputs[] = {
        {"missing file", "nosuch.pdf", "5", "Open failed: 'nosuch.pdf': No such file"},
        {"not a PDF", "notpdf.pdf", "14", "Not a PDF document - 'notpdf.pdf'"},
        {"a folder", "folder.pdf", "14", "Not a PDF document - 'folder.pdf'"},
        {"newline in the input", "a&#10;b.pdf", "6", "control character"},
    };
    // Each of the five commands meets each of the four inputs, since refusing an input is meant to
    // look the same whatever the job was going to do with it.
    for (const std::string& command : commands) {
        for (const auto& in : inputs) {
            SCOPED_TRACE(command + ": " + in.name);
            fs::remove("out.pdf");
            ExpectRefused(RunJob(in.input, command + "</Command>"), in.code, in.message);
            // All three products are looked for after each job, whichever command ran: the saved
            // document, the render and the comparison.
            EXPECT_FALSE(fs::exists("out.pdf"));
            EXPECT_FALSE(fs::exists("p.png"));
            EXPECT_FALSE(fs::exists("cmp.pdf"));
        }
    }
    // Only the first three commands are given a page range here. Pages 7 to 9 lie wholly beyond
    // the four pages of the document, so no page is left to work on.
    for (const std::string& command : {commands[0], commands[1], commands[2]}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(RunJob(good, command + "<StartPage>7</StartPage><EndPage>9</EndPage></Command>"),
                  0)
            << text;
        ExpectLintClean();
        EXPECT_EQ(DetailCode(), "8") << text;
        EXPECT_EQ(DetailText(), "EndPage greater than Nof Pages");
        // The absence of any Page element shows that no page was worked on, which the warning
        // alone would not tell.
        EXPECT_EQ(FindNamed(result->root(), "Page"), nullptr) << text;
        EXPECT_FALSE(fs::exists("p.png"));
    }
}

TEST_F(RenderJobTest, RootRenderOfATextField) {
    writeTextFile("fields.pdf", FieldsPage());
    // Counts samples and not pixels: a black pixel adds three, one for each channel. The limit of
    // 300 used below is therefore about 100 black pixels, enough to tell drawn text from an empty
    // field.
    auto dark = [](const Image& im) {
        int n = 0;
        for (uint8_t v : im.pixels) n += v < 96;
        return n;
    };
    // "[city]" in 12-point Helvetica: 3 pixels to the point, its box grown
    // by 10 points resized to 100 x 32 points about its centre.
    ASSERT_EQ(
        RunJob("fields.pdf", "", "",
               "<Render FileFormat=\"png\"><ParaID>2</ParaID><Width>300</Width>"
               "<Height>96</Height><File>field.png</File></Render>"
               "<Render FileFormat=\"png\"><ParaID>1</ParaID><RenderFont>Helvetica</RenderFont>"
               "<Width>300</Width><Height>200</Height><File>font.png</File></Render>"),
        0)
        << text;
    ExpectLintClean();
    std::vector<EzxmlNode*> renders = Children(result->root(), "Render");
    ASSERT_EQ(renders.size(), 2u) << text;
    for (EzxmlNode* r : renders) EXPECT_STREQ(ChildText(r, "Status"), "OK") << text;
    Image field = ReadPng("field.png");
    EXPECT_EQ(field.width, 300);
    EXPECT_EQ(field.height, 96);
    EXPECT_GT(dark(field), 300);  // the field's text is drawn
    // 100 x 67 points fitted into 300 x 200 pixels: the height decides.
    Image font = ReadPng("font.png");
    // The scale by height is 200 / 67 = 2.985, and 100 points times that is 298.5, so 299. By
    // width it would be 3, but 67 * 3 = 201 would not fit into 200.
    EXPECT_EQ(font.width, 299);
    EXPECT_EQ(font.height, 200);
    EXPECT_GT(dark(font), 300);

    const struct {
        const char* name;
        const char* render;
        const char* code;
        const char* message;
    } refused[] = {
        {"no such field", "<ParaID>7</ParaID><Width>30</Width><Height>9</Height>", "15",
         "Field 7 not found"},
        {"no Width", "<ParaID>2</ParaID><Height>9</Height>", "11",
         "Unable to read xml file, <Width> tag missing for <Render>"},
        {"no Height", "<ParaID>2</ParaID><Width>9</Width>", "11",
         "Unable to read xml file, <Height> tag missing for <Render>"},
        {"zero Height", "<ParaID>2</ParaID><Width>9</Width><Height>0</Height>", "24",
         "0 height in render"},
        {"ParaID not a number", "<ParaID>two</ParaID><Width>9</Width><Height>9</Height>", "24",
         "'two' in tag ParaID"},
        {"font the field lacks",
         "<ParaID>2</ParaID><RenderFont>Courier</RenderFont><Width>9</Width><Height>9</Height>",
         "15", "No text in font 'Courier' in field 2"},
    };
    // Status 0 is expected in each case, because a root Render that fails does not fail the job.
    // The fault is read from the Detail, and the message only has to be contained in its text.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        fs::remove("f.png");
        ASSERT_EQ(RunJob("fields.pdf", "", "",
                         std::string("<Render FileFormat=\"png\">") + c.render +
                             "<File>f.png</File></Render>"),
                  0)
            << text;
        ExpectLintClean();
        EXPECT_EQ(DetailCode(), c.code) << text;
        EXPECT_NE(DetailText().find(c.message), std::string::npos) << text;
        EXPECT_FALSE(fs::exists("f.png"));
    }
}

TEST_F(RenderJobTest, ImagesBroughtDownToAResolution) {
    const std::string input = Corpus("base64image.pdf");
    // The threshold and the target are separate numbers: images above 100 dpi are brought down,
    // and they are brought to 75. The result is then read back with pdfimages and not taken from
    // the answer alone.
    ASSERT_EQ(RunJob(input,
                     "<Command Name=\"Downsample Images\"><Image type=\"colour\">"
                     "<DPI above=\"100\"/><NewDPI>75</NewDPI><Format>jpeg</Format>"
                     "<JPEGQuality>80</JPEGQuality></Image></Command>"),
              0)
        << text;
    ExpectLintClean();
    EzxmlNode* page = FindNamed(result->root(), "Page");
    ASSERT_NE(page, nullptr) << text;
    EXPECT_STREQ(ezxml_attr_plain(page, "PageNo"), "1");
    EXPECT_STREQ(ezxml_attr_plain(page, "NoSampled"), "1");
    // This command answers with Page elements and their counts. It has no Status of its own, so a
    // reader of the answer cannot wait for an OK here.
    EXPECT_EQ(ezxml_child_named(Command(), "Status"), nullptr) << text;
    const std::string list = procRun({"pdfimages", "-list", "out.pdf"}).out;
    int jpegs = 0, masks = 0;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = Words(line);
        // The heading starts with the word page, and the ruled line under it is a single word, so
        // both are left out and only image rows go on. The length test also covers the columns
        // read below, up to index 12.
        if (f.size() < 14 || f[0] == "page") continue;
        // Of the columns pdfimages lists, 2 is the type, 8 the encoding and 12 the horizontal
        // resolution.
        if (f[2] == "smask") masks++;
        if (f[2] == "image" && f[8] == "jpeg") {
            jpegs++;
            // Images have whole pixels, so the resolution reached can only be near the target, and
            // pdfimages prints it rounded.
            EXPECT_NEAR(std::stod(f[12]), 75, 2) << line;
        }
    }
    EXPECT_EQ(jpegs, 1) << list;
    // The soft mask has to survive next to the image it belongs to; losing it would change how the
    // picture is drawn while the JPEG count stayed right.
    EXPECT_EQ(masks, 1) << list;
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);

    // A settings number that is none stops the command.
    fs::remove("out.pdf");
    ExpectRefused(RunJob(input,
                         "<Command Name=\"Downsample Images\"><Image type=\"grey\">"
                         "<NewDPI>many</NewDPI></Image></Command>"),
                  "24", "'many' in tag NewDPI");
    EXPECT_FALSE(fs::exists("out.pdf"));
}

// Calls the settings reader directly on small XML pieces, without the server, and checks one field
// of the settings for each piece.
TEST(DownsampleSettingsTest, FormatsAndThresholdsRead) {
    const struct {
        const char* name;
        const char* images;
        // A pointer to member lets a single table check different fields of the settings struct.
        // The codes are kept per image type: JPEG is 1 for colour and grey, while 1 for mono is
        // CCITT4.
        int32_t KVNDownsampleSettings::*field;
        int32_t value;
    } cases[] = {
        {"mono CCITT4", "<Image type=\"mono\"><Format>CCITT4</Format></Image>",
         &KVNDownsampleSettings::monoOutput, 1},
        {"mono ccitt3", "<Image type=\"MONO\"><Format>ccitt3</Format></Image>",
         &KVNDownsampleSettings::monoOutput, 1},
        {"mono zip is the one-bit Flate", "<Image type=\"mono\"><Format>Zip</Format></Image>",
         &KVNDownsampleSettings::monoOutput, 3},
        {"mono jpeg left", "<Image type=\"mono\"><Format>jpeg</Format></Image>",
         &KVNDownsampleSettings::monoOutput, 0},
        {"colour JPEG", "<Image type=\"Colour\"><Format>JPEG</Format></Image>",
         &KVNDownsampleSettings::colourOutput, 1},
        {"colour zip", "<Image type=\"colour\"><Format>zip</Format></Image>",
         &KVNDownsampleSettings::colourOutput, 2},
        {"grey j", "<Image type=\"grey\"><Format>j</Format></Image>",
         &KVNDownsampleSettings::greyOutput, 1},
        {"grey threshold", "<Image type=\"grey\"><DPI above=\"300\"/></Image>",
         &KVNDownsampleSettings::greyThreshold, 300},
        {"mono target", "<Image type=\"mono\"><NewDPI>200</NewDPI></Image>",
         &KVNDownsampleSettings::monoTarget, 200},
        {"colour quality", "<Image type=\"colour\"><JPEGQuality>60</JPEGQuality></Image>",
         &KVNDownsampleSettings::colourQuality, 60},
        {"no type skipped", "<Image><NewDPI>200</NewDPI></Image>",
         &KVNDownsampleSettings::colourTarget, 0},
        {"grey to colour", "<Image type=\"colour\"><ConvertToGreyScale/></Image>",
         &KVNDownsampleSettings::convertToGrey, 1},
        {"inline images", "<Image type=\"colour\"><ConvertInlineImages/></Image>",
         &KVNDownsampleSettings::includeInline, 1},
        {"hidden data", "<RemoveAllHiddenImageData/>", &KVNDownsampleSettings::cropToVisible, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ezxml parses in place and its nodes point into the text, so the string has to be
        // writable and must outlive the tree. It is declared in the loop body and the tree is
        // released before the body ends.
        std::string xml = std::string("<Command>") + c.images + "</Command>";
        EzxmlNode* command = ezxml_parse_str(xml.data(), xml.size());
        KVNDownsampleSettings settings{};
        // The value -5 tells a reader that resets the struct from one that leaves it alone. In the
        // case without a type the expected colourTarget of 0 therefore shows two things: the reset
        // took place and the 200 was ignored.
        settings.colourTarget = -5;  // zeroed by the reader
        EXPECT_EQ(tsReadDownsampleSettings(command, &settings), 0);
        EXPECT_EQ(settings.*c.field, c.value);
        ezxml_release(command);
    }
}

TEST_F(RenderJobTest, ConvertToBlackLeavesNoColour) {
    writeTextFile("coloured.pdf", ColouredPage());
    ASSERT_EQ(RunJob("coloured.pdf", "<Command Name=\"Convert To Black\"/>"), 0) << text;
    ExpectLintClean();
    EXPECT_STREQ(ChildText(Command(), "Status"), "OK") << text;
    // The page is 200 points square, so one pixel is one point in both renders. pdftoppm draws
    // both, which keeps differences between renderers out of the comparison.
    Image before = Poppler("coloured.pdf", 1, 200, 200), after = Poppler("out.pdf", 1, 200, 200);
    // A pixel counts as coloured when its strongest and weakest channels are more than 16 apart.
    // Pure red gives 255 - 0 and counts; the greys at the edges of smoothed black text give 0 and
    // do not.
    auto coloured = [](const Image& im) {
        int n = 0;
        for (size_t i = 0; i + 2 < im.pixels.size(); i += 3) {
            const int r = im.pixels[i], g = im.pixels[i + 1], b = im.pixels[i + 2];
            n += std::max({r, g, b}) - std::min({r, g, b}) > 16;
        }
        return n;
    };
    // The red rectangle alone is about 8000 pixels. This check makes sure the zero below is the
    // work of the command and not of a counter that finds nothing.
    EXPECT_GT(coloured(before), 1000);
    EXPECT_EQ(coloured(after), 0);
    // The marks are still there, now black.
    EXPECT_GT(Compare(before, after).meanAbs, 1.0);
    // The words must still be extractable, so the conversion has to change the colour and keep the
    // text as text.
    EXPECT_NE(pdfToText("out.pdf").out.find("Blue words"), std::string::npos);
}

// A page whose content stops early cannot be converted: the command says
// so with the parse's error instead of answering OK over an unchanged page.
TEST_F(RenderJobTest, ConvertToBlackReportsAPageThatDoesNotParse) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>";
    std::string words;
    for (int i = 0; i < 20; i++) words += " bogus" + std::to_string(i);
    // A valid rectangle comes first and twenty words that are no PDF operators follow, so the
    // content begins well and goes wrong only afterwards.
    b.objects[4] = PdfBuild::stream("", "1 0 0 rg 20 20 100 80 re f" + words);
    writeTextFile("broken.pdf", b.classic());
    // The job as a whole still ends with 0, and the failure is found in the command's own Status
    // and Detail. The exact code is left open; it only has to be there.
    ASSERT_EQ(RunJob("broken.pdf", "<Command Name=\"Convert To Black\"/>"), 0) << text;
    ExpectLintClean();
    EXPECT_STREQ(ChildText(Command(), "Status"), "Error") << text;
    EXPECT_NE(DetailCode(), "<none>") << text;
}

TEST_F(RenderJobTest, ConvertPdfaSavesPdfa1bOnlyForTheNamedTypes) {
    const std::string input = Corpus("pdflatex-4-pages.pdf");
    // Returns the file's structure as JSON and puts the XMP packet into xmp. The string is left as
    // it was when either end of the packet is not found, so the caller starts with an empty one.
    auto pdfaFile = [&](const std::string& path, std::string* xmp) {
        // The QDF form has its streams uncompressed and no object streams, which is what makes the
        // metadata searchable as plain text.
        EXPECT_EQ(procRun({"qpdf", "--qdf", "--object-streams=disable", path, "qdf.pdf"}).status,
                  0);
        const std::string qdf = readTextFile("qdf.pdf");
        const size_t start = qdf.find("<?xpacket begin");
        const size_t end = qdf.find("<?xpacket end", start == std::string::npos ? 0 : start);
        // The cut runs from the opening instruction to the end of the closing one; the 2 takes in
        // the characters of its ?> ending.
        if (start != std::string::npos && end != std::string::npos)
            *xmp = qdf.substr(start, qdf.find("?>", end) + 2 - start);
        return qpdfJson(path, {"--json-key=qpdf"}).out;
    };
    // The type is compared with case: pdf/a-1b converts and PDF/A-1B does not, though that job
    // succeeds and saves an ordinary PDF. A missing type converts as well, and pdf/a-2u is saved
    // as PDF/A-1b with an Info text that says so.
    struct Case {
        const char* type;
        bool pdfa;
        const char* info;
    } cases[] = {
        {"<Type>pdf/a-1b</Type>", true, nullptr},
        {"", true, nullptr},
        {"<Type>pdf/a-2u</Type>", true, "'pdf/a-2u' is saved as PDF/A-1b"},
        {"<Type>PDF/A-1B</Type>", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        fs::remove("out.pdf");
        ASSERT_EQ(
            RunJob(input, std::string("<Command Name=\"Convert PDF/A\">") + c.type + "</Command>"),
            0)
            << text;
        ExpectLintClean();
        // As with downsampling, success gives no Status, so the Info text and the saved file are
        // what there is to check.
        EXPECT_EQ(ezxml_child_named(Command(), "Status"), nullptr) << text;
        const char* info = ChildText(Command(), "Info");
        if (c.info) {
            ASSERT_NE(info, nullptr) << text;
            EXPECT_NE(std::string(info).find(c.info), std::string::npos) << info;
        } else {
            EXPECT_EQ(info, nullptr) << text;
        }
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0) << qpdfCheck("out.pdf").out;
        std::string xmp;
        const std::string json = pdfaFile("out.pdf", &xmp);
        // The ordinary file must carry neither mark of PDF/A: no output intent of that kind and no
        // pdfaid entry in its metadata. The remaining checks are for converted files.
        if (!c.pdfa) {
            EXPECT_EQ(json.find("GTS_PDFA1"), std::string::npos);
            EXPECT_EQ(xmp.find("pdfaid"), std::string::npos);
            continue;
        }
        EXPECT_NE(json.find("/GTS_PDFA1"), std::string::npos);
        EXPECT_NE(json.find("/OutputIntents"), std::string::npos);
        ASSERT_FALSE(xmp.empty());
        writeTextFile("xmp.xml", xmp);
        ProcResult lint = procRun({"xmllint", "--noout", "xmp.xml"});
        EXPECT_EQ(lint.status, 0) << lint.err;
        // XMP allows a simple property to be written as an element or as an attribute, and either
        // form is accepted.
        const bool part1 = xmp.find("<pdfaid:part>1</pdfaid:part>") != std::string::npos ||
                           xmp.find("pdfaid:part=\"1\"") != std::string::npos;
        EXPECT_TRUE(part1) << xmp;
        EXPECT_EQ(PageCount("out.pdf"), 4);
    }
}

// Documents read one after another from standard input are jobs of their
// own: the PDF/A switch of the first does not reach the second.
TEST_F(RenderJobTest, PdfaLastsForItsOwnDocument) {
    const std::string input = Corpus("pdflatex-4-pages.pdf");
    // Three documents follow each other in one stream. The first converts, the second saves the
    // same input with no command at all, and the third tells the server to finish.
    writeTextFile("in.xml", "<ZadevOdediz><Input><File>" + input +
                                "</File></Input><Output><File>a.pdf</File></Output><Commands>"
                                "<Command Name=\"Convert PDF/A\"/></Commands></ZadevOdediz>\n"
                                "<ZadevOdediz><Input><File>" +
                                input +
                                "</File></Input><Output><File>b.pdf</File></Output></ZadevOdediz>"
                                "<ZadevOdediz><Finish/></ZadevOdediz>");
    // There is no -d option here, so the server takes its jobs from standard input, which is fed
    // from in.xml. All of them are handled by one process; separate runs could not show a setting
    // carried over.
    ProcResult r = procRun({serverProgram(), "-c", "server.cfg"}, "in.xml");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(qpdfJson("a.pdf").out.find("/GTS_PDFA1"), std::string::npos);
    ASSERT_TRUE(fs::exists("b.pdf")) << r.out;
    EXPECT_EQ(qpdfJson("b.pdf").out.find("GTS_PDFA1"), std::string::npos);
}

TEST_F(RenderJobTest, CompareFindsTheOnePageThatDiffers) {
    const std::string input = Corpus("pdflatex-4-pages.pdf");
    // The document is compared with itself first, which fixes what no difference looks like: a
    // total of exactly 0% and a PagesThatDiffer element that is present but holds no Page.
    ASSERT_EQ(RunJob(input,
                     "<Command Name=\"Compare\"><File>" + input +
                         "</File><Output>cmp/same.pdf</Output></Command>",
                     ""),
              0)
        << text;
    ExpectLintClean();
    EXPECT_STREQ(ChildText(Command(), "TotalDistortion"), "0%") << text;
    EzxmlNode* differ = ezxml_child_named(Command(), "PagesThatDiffer");
    ASSERT_NE(differ, nullptr) << text;
    EXPECT_EQ(ezxml_child_named(differ, "Page"), nullptr) << text;

    writeTextFile("red.pdf", RedBoxPage());
    // The overlay is applied to page 2 alone, so the other three pages stay equal and the expected
    // answer is one page with a known number.
    ASSERT_EQ(
        procRun({"qpdf", input, "--overlay", "red.pdf", "--to=2", "--", "changed.pdf"}).status, 0);
    ASSERT_EQ(RunJob(input,
                     "<Command Name=\"Compare\"><File>changed.pdf</File>"
                     "<Output>cmp/diff.pdf</Output></Command>",
                     ""),
              0)
        << text;
    ExpectLintClean();
    differ = ezxml_child_named(Command(), "PagesThatDiffer");
    std::vector<EzxmlNode*> pages = Children(differ, "Page");
    ASSERT_EQ(pages.size(), 1u) << text;
    EXPECT_STREQ(ChildText(pages[0], "PageNum"), "2");
    const std::string distortion = ChildText(pages[0], "Distortion");
    // The value is text with a percent sign at its end. stod below stops at the sign, so 12.5%
    // would be read as 12.5.
    EXPECT_EQ(distortion.back(), '%');
    EXPECT_GT(std::stod(distortion), 0.01);
    EXPECT_NE(std::string(ChildText(Command(), "TotalDistortion")), "0%");
    ASSERT_TRUE(fs::exists("cmp/diff.pdf"));
    EXPECT_EQ(qpdfCheck("cmp/diff.pdf").status, 0) << qpdfCheck("cmp/diff.pdf").out;

    writeTextFile("notpdf.pdf", "plain text");
    // Both required tags give code 10 when missing, unlike the 11 that Render gives for its File.
    // The code belongs to the command, so the two should not be merged in a shared table.
    const struct {
        const char* name;
        std::string settings;
        const char* code;
        const char* message;
    } refused[] = {
        {"no File", "<Output>x.pdf</Output>", "10", "File"},
        {"no Output", "<File>" + input + "</File>", "10", "Output"},
        {"File that is no PDF", "<File>notpdf.pdf</File><Output>x.pdf</Output>", "14",
         "Not a PDF document"},
        {"File that does not exist", "<File>none.pdf</File><Output>x.pdf</Output>", "5",
         "No such file"},
        {"Output climbing out", "<File>changed.pdf</File><Output>a/../../x.pdf</Output>", "6",
         "leaves its folder"},
        {"Output with a newline", "<File>changed.pdf</File><Output>x&#10;.pdf</Output>", "6",
         "control character"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // These jobs ask for the default out.pdf besides the comparison, so a refusal has to hold
        // back two files.
        ExpectRefused(RunJob(input, "<Command Name=\"Compare\">" + c.settings + "</Command>"),
                      c.code, c.message);
        EXPECT_FALSE(fs::exists("out.pdf"));
        EXPECT_FALSE(fs::exists("x.pdf"));
    }
}

TEST_F(RenderJobTest, OutputScaleAndOutlines) {
    const std::string input = Corpus("pdflatex-4-pages.pdf");
    // Job is called directly because Scale and OutlineFonts go inside Output, where RunJob has no
    // place for them.
    ASSERT_EQ(Job("<ZadevOdediz><Input><File>" + input +
                  "</File></Input><Output><File>half.pdf</File><Scale>50</Scale></Output>"
                  "</ZadevOdediz>"),
              0)
        << text;
    ExpectLintClean();
    const std::string info = procRun({"pdfinfo", "-f", "1", "-l", "4", "half.pdf"}).out;
    // The page itself is resized and not just its content: 595.276 / 2 = 297.638 and 841.89 / 2 =
    // 420.945. The spaces in the searched text follow pdfinfo's column for page numbers.
    for (int page = 1; page <= 4; page++)
        EXPECT_NE(info.find("Page    " + std::to_string(page) + " size:  297.638 x 420.945 pts"),
                  std::string::npos)
            << info;
    const std::vector<std::string> words = Words(pdfToText(input).out);
    // The words are compared by their share, so the scaled file must still hold its text while
    // slight changes in word splitting are tolerated.
    EXPECT_GE(WordShare(words, Words(pdfToText("half.pdf").out)), 0.99);

    ASSERT_EQ(Job("<ZadevOdediz><Input><File>" + input +
                  "</File></Input><Output><File>outlined.pdf</File><OutlineFonts/></Output>"
                  "</ZadevOdediz>"),
              0)
        << text;
    ExpectLintClean();
    // Glyphs turned into paths leave no text to extract, so a word count of zero is the sign that
    // outlining reached the whole document.
    EXPECT_EQ(Words(pdfToText("outlined.pdf").out).size(), 0u);
    const std::string fonts = procRun({"pdffonts", "outlined.pdf"}).out;
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 2) << fonts;  // the heading alone
    EXPECT_EQ(qpdfCheck("outlined.pdf").status, 0);
    // Drawn alike: mutool at 300 dpi (glyphs and the paths replacing them
    // are anti-aliased differently, most at small sizes), the same share of
    // ink.
    for (int page = 1; page <= 4; page++) {
        SCOPED_TRACE(page);
        const Image before = MutoolRgb(input, page, 300, "before.pnm"),
                    after = MutoolRgb("outlined.pdf", page, 300, "after.pnm");
        const Metrics m = Compare(before, after);
        RecordProperty("outline_mad_page" + std::to_string(page), std::to_string(m.meanAbs));
        // The mean difference alone is a weak test on a page that is largely white, so the ink is
        // checked as well. Taking the smaller of the two shares bounds both ink that was lost and
        // ink that was added.
        EXPECT_LE(m.meanAbs, 2.5);
        EXPECT_GE(std::min(m.inkAinB, m.inkBinA), 97.0);
    }

    // A Scale that is no number refuses the job before anything is saved, with the same code and
    // wording as the Scale of a Render.
    ExpectRefused(Job("<ZadevOdediz><Input><File>" + input +
                      "</File></Input><Output><File>x.pdf</File><Scale>half</Scale></Output>"
                      "</ZadevOdediz>"),
                  "24", "'half' in tag Scale");
    EXPECT_FALSE(fs::exists("x.pdf"));
}

}  // namespace
