// Page boxes measured on the content ("Page BBox", "Crop" and the Output
// BBox report) through the server program, checked against the test page's
// geometry, qpdf and Ghostscript's bounding-box device.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/zadevodediz/servertest.h"

namespace {

namespace fs = std::filesystem;

std::string Corpus(const std::string& name) { return std::string(ZV_CORPUS_DIR) + "/" + name; }

// Page 1: two fills, [100 150 300 250] and [120 400 170 450]. Page 2: a clip
// [20 20 520 720] and, inside it, a 2 pt stroked rectangle [50 60 350 460].
// Page 3: nothing drawn. Page 4: page 1's fills on a page turned by 90.
std::string MeasuredPages() {
    // Objects are keyed by their PDF number: pages are 3, 5, 7 and 9, and each has its content in
    // the number after it. The MediaBox stands on the page tree node and is inherited by all four
    // pages.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] =
        "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R] /Count 4 "
        "/MediaBox [0 0 612 792] >>";
    // The operands of "re" are x, y, width and height: 100 150 200 100 spans 100 to 300 across and
    // 150 to 250 up. The expected boxes below are worked out from these numbers.
    const std::string fills = "0 0 1 rg 100 150 200 100 re f 120 400 50 50 re f\n";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", fills);
    b.objects[5] = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>";
    // "W n" sets the clip without painting it, so the clip rectangle itself leaves no mark. Only
    // the stroked rectangle is visible.
    b.objects[6] =
        PdfBuild::stream("", "q 20 20 500 700 re W n 2 w 0 0 0 RG 50 60 300 400 re S Q\n");
    b.objects[7] = "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>";
    // A content stream that exists but only saves and restores the graphics state, so the page is
    // read and yet nothing is drawn.
    b.objects[8] = PdfBuild::stream("", "q Q\n");
    b.objects[9] = "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 10 0 R >>";
    b.objects[10] = PdfBuild::stream("", fills);
    return b.classic();
}

// The order is top, left, bottom, right with y pointing up, so top is the larger number. The brace
// lists in the tests depend on this order, which differs from that of a PDF array.
struct Box {
    double top, left, bottom, right;
};

// The Top, Left, Bottom, Right children of an element; false when any is
// missing.
bool ReadBox(EzxmlNode* e, Box* out) {
    // Both arrays run in parallel, so an edge and its name must keep the same index. On a missing
    // edge the ones before it have already been written to the box.
    const char* names[] = {"Top", "Left", "Bottom", "Right"};
    double* fields[] = {&out->top, &out->left, &out->bottom, &out->right};
    for (int i = 0; i < 4; i++) {
        EzxmlNode* c = ezxml_child_named(e, names[i]);
        if (!c) return false;
        *fields[i] = atof(c->txt);
    }
    return true;
}

void ExpectNear(const Box& got, const Box& want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.top, want.top, tolerance) << what;
    EXPECT_NEAR(got.left, want.left, tolerance) << what;
    EXPECT_NEAR(got.bottom, want.bottom, tolerance) << what;
    EXPECT_NEAR(got.right, want.right, tolerance) << what;
}

// The BBox element of that name under a Page element.
EzxmlNode* BoxNamed(EzxmlNode* page, const char* name) {
    for (EzxmlNode* b = ezxml_child_named(page, "BBox"); b; b = b->next) {
        // An element without a Name is skipped, as a string cannot be built from null.
        const char* n = ezxml_attr_plain(b, "Name");
        if (n && std::string(n) == name) return b;
    }
    return nullptr;
}

class PageBoxTest : public KvnDirTest {
protected:
    void SetUp() override {
        // The base class is set up first. The names used here are relative, so the job file, its
        // input and its results meet in the current directory.
        KvnDirTest::SetUp();
        linkResources();
        writeTextFile("boxes.pdf", MeasuredPages());
    }
    // Runs a command file; the result document must pass xmllint.
    ProcResult RunJob(const std::string& body, const std::string& input = "boxes.pdf") {
        // The input name goes into the XML as it stands, so a caller can pass a character
        // reference such as &#10; and have the server read a line break.
        writeTextFile("job.xml", "<ZadevOdediz><Input><File>" + input + "</File></Input>" + body +
                                     "</ZadevOdediz>");
        // Removed so that a run which writes no result cannot be judged by the one before it.
        fs::remove("r.xml");
        ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
        // Checked for failing jobs as well: an error must still leave a well-formed result. The
        // exit status is left to the caller, since some tests expect a failure.
        EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0) << readTextFile("r.xml");
        return r;
    }
    std::string Result() {
        std::string text = readTextFile("r.xml");
        // Cuts off the first line. Without a line break find gives npos, and npos + 1 wraps to 0,
        // so the whole text is kept.
        return text.substr(text.find('\n') + 1);
    }
};

// Asks for three measured boxes in one command without a page range and compares them page by page
// with the geometry of the generated file.
TEST_F(PageBoxTest, PageBBoxMeasuresVisibleLargestAndClipBoxes) {
    ProcResult r = RunJob(
        "<Commands><Command Name=\"Page BBox\"><BBox Name=\"VisibleBox\"/>"
        "<BBox Name=\"LargestBox\"/><BBox Name=\"LargestClipBox\"/></Command></Commands>");
    ASSERT_EQ(r.status, 0) << r.err;
    ResultDoc doc(Result());
    ASSERT_TRUE(doc.ok());
    EzxmlNode* command = ezxml_child_named(doc.step("Commands"), "Command");
    ASSERT_NE(command, nullptr);
    EXPECT_STREQ(ezxml_child_named(command, "Status")->txt, "OK");
    std::vector<EzxmlNode*> pages;
    for (EzxmlNode* p = ezxml_child_named(command, "Page"); p; p = p->next) pages.push_back(p);
    // The command gives no range, so every page of the file must report. The cases index this list
    // from 0.
    ASSERT_EQ(pages.size(), 4u);

    // Page 1 joins its two fills: left 100, bottom 150 and right 300 come from the first, top 450
    // from the second. On page 2 the 2 pt stroke adds 1 on each side, so 50 60 350 460 becomes 49
    // 59 351 461. On the turned page a point x, y is viewed at y, 612 - x: the edges 100 and 300
    // become top 512 and bottom 312.
    struct Case {
        size_t page;
        const char* name;
        Box want;
    } cases[] = {
        {0, "VisibleBox", {450, 100, 150, 300}},
        {1, "LargestClipBox", {720, 20, 20, 520}},
        {1, "LargestBox", {461, 49, 59, 351}},
        // The stroke reaches half its width beyond the path.
        {1, "VisibleBox", {461, 49, 59, 351}},
        // Nothing drawn: measured boxes are empty, not the CropBox.
        {2, "VisibleBox", {0, 0, 0, 0}},
        {2, "LargestBox", {0, 0, 0, 0}},
        {2, "LargestClipBox", {0, 0, 0, 0}},
        // Turned by 90: [100 150 300 450] as the page is viewed.
        {3, "VisibleBox", {512, 150, 312, 450}},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.name) + " of page " + std::to_string(c.page + 1);
        EzxmlNode* element = BoxNamed(pages[c.page], c.name);
        ASSERT_NE(element, nullptr) << what;
        Box got{};
        ASSERT_TRUE(ReadBox(element, &got)) << what;
        // Measured boxes may differ by up to one point per edge.
        ExpectNear(got, c.want, 1.0, what);
    }
}

// Crops page 1 to its visible content and pages 2 and 3 to their clip, then reads the saved file
// through qpdf rather than through the program's own code.
TEST_F(PageBoxTest, CropToMeasuredBoxesSetsTheCropBox) {
    ProcResult r = RunJob(
        "<Output><File>out.pdf</File></Output><Commands>"
        "<Command Name=\"Crop\"><To>VisibleBox</To><StartPage>1</StartPage><EndPage>1</EndPage>"
        "</Command>"
        "<Command Name=\"Crop\"><To>LargestClipBox</To><StartPage>2</StartPage>"
        "<EndPage>3</EndPage></Command></Commands>");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    std::vector<Json> pages = PageDicts("out.pdf");
    ASSERT_EQ(pages.size(), 4u);
    // The array in the file is in PDF order, left, bottom, right, top, unlike Box.
    EXPECT_EQ(Numbers(pages[0]["/CropBox"]), (std::vector<double>{100, 150, 300, 450}));
    EXPECT_EQ(Numbers(pages[1]["/CropBox"]), (std::vector<double>{20, 20, 520, 720}));
    // A page without a clip keeps its box rather than collapsing to nothing.
    EXPECT_TRUE(pages[2]["/CropBox"].items.empty());
}

// Asks for boxes within the Output step, first with valid pages and then with page numbers that
// must fail.
TEST_F(PageBoxTest, OutputReportsBoxesAndStopsAtAMissingPage) {
    ProcResult r = RunJob(
        "<Output><File>out.pdf</File><BBox Name=\"TrimBox\"/><BBox Name=\"VisibleBox\"/>"
        "<BBox Name=\"LargestBox\" PageNum=\"2\"/><BBox Name=\"VisibleBox\" PageNum=\"4\"/>"
        "<BBox PageNum=\"2\"/></Output>");
    ASSERT_EQ(r.status, 0) << r.err;
    ResultDoc doc(Result());
    ASSERT_TRUE(doc.ok());
    EzxmlNode* output = doc.step("Output");
    ASSERT_NE(output, nullptr);
    EXPECT_STREQ(ezxml_child_named(output, "Status")->txt, "OK");
    std::vector<EzxmlNode*> boxes;
    for (EzxmlNode* b = ezxml_child_named(output, "BBox"); b; b = b->next) boxes.push_back(b);
    ASSERT_EQ(boxes.size(), 5u);
    // The cases stand in the order of the BBox elements in the job and are matched by index. An
    // element without PageNum reports page 1, and one without Name reports the CropBox, here the
    // inherited 612 by 792 page. The page has no TrimBox, so that element comes back without
    // edges.
    struct Case {
        const char* name;
        const char* page;
        bool edges;
        Box want;
    } cases[] = {
        {"TrimBox", "1", false, {}},
        {"VisibleBox", "1", true, {450, 100, 150, 300}},
        {"LargestBox", "2", true, {461, 49, 59, 351}},
        {"VisibleBox", "4", true, {512, 150, 312, 450}},
        {"CropBox", "2", true, {792, 0, 0, 612}},
    };
    for (size_t i = 0; i < boxes.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(ezxml_attr_plain(boxes[i], "Name"), c.name);
        EXPECT_STREQ(ezxml_attr_plain(boxes[i], "PageNum"), c.page);
        Box got{};
        EXPECT_EQ(ReadBox(boxes[i], &got), c.edges);
        // The element must be quite empty, not merely lack one of the four edges.
        if (!c.edges) {
            EXPECT_EQ(boxes[i]->child, nullptr);
            continue;
        }
        ExpectNear(got, c.want, 1.0, c.name);
    }
    EXPECT_TRUE(fs::exists("out.pdf"));

    // A page beyond the document, or a page number that is none, ends the job
    // before anything is saved.
    for (const char* page : {"5", "-1", "two"}) {
        SCOPED_TRACE(page);
        // The job above has left an out.pdf, which would hide whether this run saved one.
        fs::remove("out.pdf");
        r = RunJob(std::string("<Output><File>out.pdf</File><BBox Name=\"VisibleBox\" PageNum=\"") +
                   page + "\"/></Output>");
        EXPECT_NE(r.status, 0);
        ResultDoc failed(Result());
        ASSERT_TRUE(failed.ok());
        // The error must stand on the Output step, with a code and a detail text.
        EXPECT_NE(failed.code("Output"), "<none>");
        EXPECT_NE(failed.text("Output", "Detail"), "");
        EXPECT_FALSE(fs::exists("out.pdf"));
    }
}

TEST_F(PageBoxTest, UnreadableInputsAreReportedNotMeasured) {
    // The inputs are a text file, a folder, a missing file, a path that climbs out of the
    // directory and a name holding a line break. Each must fail at the Input step, so that no
    // output appears.
    writeTextFile("not.pdf", "this is no PDF\n");
    fs::create_directory("folder.pdf");
    for (const char* input :
         {"not.pdf", "folder.pdf", "missing.pdf", "../../boxes.pdf", "box&#10;es.pdf"}) {
        SCOPED_TRACE(input);
        ProcResult r = RunJob(
            "<Output><File>out.pdf</File><BBox Name=\"VisibleBox\"/></Output>"
            "<Commands><Command Name=\"Page BBox\"><BBox "
            "Name=\"VisibleBox\"/></Command></Commands>",
            input);
        EXPECT_NE(r.status, 0);
        ResultDoc doc(Result());
        ASSERT_TRUE(doc.ok());
        EXPECT_NE(doc.code("Input"), "<none>");
        EXPECT_NE(doc.text("Input", "Detail"), "");
        EXPECT_FALSE(fs::exists("out.pdf"));
    }
}

// Ghostscript's bounding-box device: one HiResBoundingBox per page, in the
// page's default space.
std::vector<Box> GhostscriptBoxes(const std::string& pdf) {
    ProcResult r = procRun({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=bbox", pdf});
    std::vector<Box> boxes;
    // Both streams are joined because Ghostscript writes the boxes to standard error, not to
    // standard output.
    std::string all = r.out + r.err;
    // Moving on by one character after each match is enough to find the next marker.
    for (size_t at = 0; (at = all.find("%%HiResBoundingBox:", at)) != std::string::npos; at++) {
        double x0, y0, x1, y1;
        // In the scan format %%%% stands for two literal percent signs. The numbers come as left,
        // bottom, right, top and are put into the order of Box. A line without four numbers is
        // left out, which the page count in the caller then reveals.
        if (sscanf(all.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &x0, &y0, &x1, &y1) ==
            4)
            boxes.push_back(Box{y1, x0, y0, x1});
    }
    return boxes;
}

// Every edge within 12 points of Ghostscript's on at least 90 % of the pages
// (all of them for the short file); the others are listed.
TEST_F(PageBoxTest, VisibleBoxAgreesWithGhostscript) {
    // For 117 pages a share of 0.9 is 105.3, so at least 106 pages must agree. For the short file
    // all 3 must.
    struct Case {
        const char* file;
        size_t pages;
        double share;
    } cases[] = {{"multicolumn.pdf", 3, 1.0}, {"GeoTopo-komprimiert.pdf", 117, 0.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string file = Corpus(c.file);
        std::vector<Box> theirs = GhostscriptBoxes(file);
        // Comes before the server runs, since each of its pages is compared with the box of the
        // same index.
        ASSERT_EQ(theirs.size(), c.pages);
        ProcResult r = RunJob(
            "<Commands><Command Name=\"Page BBox\"><BBox Name=\"VisibleBox\"/>"
            "</Command></Commands>",
            file);
        ASSERT_EQ(r.status, 0) << r.err;
        ResultDoc doc(Result());
        ASSERT_TRUE(doc.ok());
        EzxmlNode* command = ezxml_child_named(doc.step("Commands"), "Command");
        ASSERT_NE(command, nullptr);
        size_t page = 0, agreeing = 0;
        std::string differing;
        // The page counter advances in the loop header, so pages that agree and leave through
        // continue are counted too.
        for (EzxmlNode* p = ezxml_child_named(command, "Page"); p; p = p->next, page++) {
            Box ours{};
            ASSERT_LT(page, theirs.size());
            ASSERT_TRUE(ReadBox(BoxNamed(p, "VisibleBox"), &ours));
            const Box& t = theirs[page];
            // A page agrees only when all four edges do; a single edge more than 12 points off
            // puts it on the list.
            if (std::fabs(ours.top - t.top) <= 12 && std::fabs(ours.left - t.left) <= 12 &&
                std::fabs(ours.bottom - t.bottom) <= 12 && std::fabs(ours.right - t.right) <= 12) {
                agreeing++;
                continue;
            }
            char line[200];
            snprintf(line, sizeof line, "page %zu: ours %g %g %g %g, Ghostscript %g %g %g %g\n",
                     page + 1, ours.top, ours.left, ours.bottom, ours.right, t.top, t.left,
                     t.bottom, t.right);
            differing += line;
        }
        // After the loop the counter holds the number of Page elements, so a page left out of the
        // report is noticed.
        EXPECT_EQ(page, c.pages);
        EXPECT_GE(double(agreeing), c.share * double(c.pages)) << differing;
    }
}

}  // namespace
