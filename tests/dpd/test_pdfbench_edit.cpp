// "pdfbench edit" and "--guides": selecting and deleting on real pages
// checked with qpdf, pdftoppm and pdfimages; guides and margins written back
// (qpdf --json); an edit the writer cannot keep refused whole; bad input
// refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/imagefiles.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

const std::string kBench = std::string(ZV_BIN_DIR) + "/pdfbench";
const std::string kCorpus = ZV_CORPUS_DIR;

using Image = PpmImage;

Image render(const std::string& path, int page) { return renderPage(path, page); }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The numbers of "word [l b r t]" on the first line starting with word.
bool boxAfter(const std::string& out, const std::string& word, float box[4]) {
    for (const std::string& line : linesOf(out))
        if (line.rfind(word + " [", 0) == 0)
            return sscanf(line.c_str() + word.size() + 2, "%f %f %f %f", &box[0], &box[1], &box[2],
                          &box[3]) == 4;
    return false;
}

std::string lastLine(const std::string& out) {
    std::vector<std::string> lines = linesOf(out);
    return lines.empty() ? "" : lines.back();
}

// The JSON value an object reference names, or the value itself.
const Json& resolve(const Json& objects, const Json& v) {
    if (v.kind == Json::String && v.s.size() > 2 && v.s.compare(v.s.size() - 2, 2, " R") == 0)
        return objects["obj:" + v.s]["value"];
    return v;
}

std::vector<double> numbers(const Json& objects, const Json& v) {
    std::vector<double> out;
    for (const Json& item : resolve(objects, v).items) out.push_back(resolve(objects, item).n);
    return out;
}

class PdfbenchEditTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        if (!std::filesystem::exists(kBench)) GTEST_SKIP() << "benchmarks not built";
    }
    ProcResult Bench(std::vector<std::string> args) {
        args.insert(args.begin(), kBench);
        return procRun(args);
    }
};

std::string guidesPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Margins [10 20 30 40] "
        "/Resources << /VanduGuides << /X [100 0 200] /Y [300] >> >> /Contents 4 0 R >>";
    b.objects[4] =
        PdfBuild::stream("", "0 0 1 rg 50 50 100 100 re f 1 0 0 RG 4 w 300 300 m 500 600 l S");
    return b.classic();
}

}  // namespace

TEST_F(PdfbenchEditTest, GuidesAndMarginsShownAndSaved) {
    const std::string in = at("guides.pdf"), out = at("guides-out.pdf");
    writeTextFile(in, guidesPage());
    ProcResult dump = Bench({"dump", "--guides", in, "1"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::vector<std::string> guides;
    for (const std::string& line : linesOf(dump.out))
        if (line.rfind("Guide ", 0) == 0) guides.push_back(line.substr(line.find('[')));
    EXPECT_EQ(guides, (std::vector<std::string>{
                          "[99.50 0.00 100.50 792.00]", "[199.50 0.00 200.50 792.00]",
                          "[0.00 299.50 612.00 300.50]", "[10.00 20.00 582.00 752.00] locked"}))
        << dump.out;
    // Without --guides the listing is as it always was.
    ProcResult plain = Bench({"dump", in, "1"});
    EXPECT_EQ(plain.out.find("Guide"), std::string::npos) << plain.out;

    ProcResult edit =
        Bench({"edit", "--guides", in, out, "1", "guide-x", "150", "margins", "5", "5", "5", "5"});
    ASSERT_EQ(edit.status, 0) << edit.out << edit.err;
    EXPECT_NE(edit.out.find("margin-box [5.00 5.00 607.00 787.00]\n"), std::string::npos)
        << edit.out;
    EXPECT_EQ(lastLine(edit.out), "result=0");
    EXPECT_EQ(qpdfCheck(out).status, 0);
    Json json = Json::parse(qpdfJson(out).out);
    const Json& objects = json["qpdf"].items.at(1);
    const Json* pageDict = nullptr;
    for (const auto& [key, value] : objects.members)
        if (value["value"]["/Type"].s == "/Page") pageDict = &value["value"];
    ASSERT_NE(pageDict, nullptr);
    EXPECT_EQ(numbers(objects, (*pageDict)["/Margins"]), (std::vector<double>{5, 5, 5, 5}));
    const Json& resources = resolve(objects, (*pageDict)["/Resources"]);
    const Json& vandu = resolve(objects, resources["/VanduGuides"]);
    EXPECT_EQ(numbers(objects, vandu["/X"]), (std::vector<double>{100, 0, 200, 150}));
    EXPECT_EQ(numbers(objects, vandu["/Y"]), (std::vector<double>{300}));
    // Guides never reach the content: the page renders as before.
    Image a = render(in, 1), b = render(out, 1);
    ASSERT_GT(a.width, 0);
    EXPECT_TRUE(a.rgb == b.rgb);
}

// Corpus files rewritten while guides are shown gain no Margins entry.
TEST_F(PdfbenchEditTest, CorpusRewrittenWithGuidesGainsNoMargins) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (entry.path().extension() != ".pdf") continue;
        const std::string name = entry.path().filename();
        if (name == "GeoTopo-komprimiert.pdf") continue;  // its 117 pages: the bench's file
        SCOPED_TRACE(name);
        const std::string out = at("g-" + name);
        ProcResult r =
            Bench({"rewrite", "--guides", "--password", "openpassword", entry.path(), out});
        if (r.status != 0) continue;  // files the rewrite refuses are the rewrite's tests
        files++;
        ProcResult json = qpdfJson(out, {"--password=openpassword"});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.out.find("\"/Margins\""), std::string::npos);
    }
    EXPECT_GT(files, 20);
}

// Deleting on a page of text: the page is saved from its display list, with
// the deleted text gone and the rest of its text kept.
TEST_F(PdfbenchEditTest, EditOfAPageOfTextIsSavedWithTheTextLeft) {
    const std::string in = kCorpus + "/multicolumn.pdf", out = at("multi.pdf");
    std::string before = pdfToText(in, {"-f", "1", "-l", "1"}).out;
    ASSERT_FALSE(before.empty());
    ProcResult r =
        Bench({"edit", in, out, "1", "select", "-10000", "-10000", "10000", "10000", "delete"});
    EXPECT_EQ(lastLine(r.out), "result=0") << r.out;
    EXPECT_EQ(pdfToText(out, {"-f", "1", "-l", "1"}).out.find_first_not_of(" \n\f"),
              std::string::npos);
    // Part of the page deleted: the text left is written again.
    const std::string part = at("multi-part.pdf");
    r = Bench({"edit", in, part, "1", "select", "0", "0", "300", "300", "delete"});
    EXPECT_EQ(lastLine(r.out), "result=0") << r.out;
    EXPECT_EQ(qpdfCheck(part).status, 0);
    std::string after = pdfToText(part, {"-f", "1", "-l", "1"}).out;
    EXPECT_NE(after.find_first_not_of(" \n\f"), std::string::npos);
    EXPECT_LT(after.size(), before.size());
}

TEST_F(PdfbenchEditTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    const std::string in = at("guides.pdf"), out = at("bad.pdf");
    writeTextFile(in, guidesPage());
    const std::vector<std::vector<std::string>> cases = {
        {"1", "select", "nan", "0", "1", "1"},
        {"1", "select", "0", "0", "inf", "1"},
        {"1", "margins", "1", "2", "3"},
        {"1", "wobble"},
        {"0", "select", "0", "0", "1", "1"},
        {"2", "select", "0", "0", "1", "1"},
        {"x", "clear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1]);
        std::vector<std::string> args{"edit", in, out};
        args.insert(args.end(), c.begin(), c.end());
        ProcResult r = Bench(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lastLine(r.out).rfind("result=19 ", 0), 0u) << r.out;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Steps from a file, one a line.
    writeTextFile(at("steps.txt"), "select 0 0 1000 1000\ndelete\n");
    ProcResult r = Bench({"edit", in, out, "all", "@" + at("steps.txt")});
    EXPECT_EQ(lastLine(r.out), "result=0") << r.out;
    EXPECT_NE(r.out.find("selected 2 [50.00 50.00 503.66 603.11]\n"), std::string::npos) << r.out;
    EXPECT_EQ(qpdfCheck(out).status, 0);
}

// The benchmark's file without its text: a rectangle selected and deleted on
// three pages; the renders differ inside the reported rectangle (grown by
// 2 pixels) and nowhere else.
TEST_F(PdfbenchEditTest, GeoTopoDeletionChangesOnlyTheRectangle) {
    const std::string geo = at("geo.pdf");
    ProcResult gs = procRun({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                             "-dFILTERTEXT", "-o", geo, kCorpus + "/GeoTopo-komprimiert.pdf"});
    if (gs.status != 0) GTEST_SKIP() << "ghostscript cannot make the text-free file";
    const struct {
        int page;
        const char* rect[4];
    } cases[] = {{41, {"100", "300", "400", "600"}},
                 {75, {"50", "50", "300", "400"}},
                 {99, {"200", "200", "500", "500"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string out = at("geo-" + std::to_string(c.page) + ".pdf");
        ProcResult r = Bench({"edit", geo, out, std::to_string(c.page), "select", c.rect[0],
                              c.rect[1], c.rect[2], c.rect[3], "delete"});
        ASSERT_EQ(lastLine(r.out), "result=0") << r.out << r.err;
        EXPECT_EQ(qpdfCheck(out).status, 0);
        float box[4];
        ASSERT_TRUE(boxAfter(r.out, "deleted", box)) << r.out;
        Image a = render(geo, c.page), b = render(out, c.page);
        ASSERT_GT(a.width, 0);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        // Page space to pixels: 72 dpi, the CropBox's top left at (0, 0);
        // these pages are unrotated with their CropBox at the origin.
        int left = int(box[0]) - 2, right = int(box[2] + 1) + 2;
        int top = a.height - int(box[3] + 1) - 2, bottom = a.height - int(box[1]) + 2;
        int inside = 0, outside = 0;
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                size_t i = (size_t(y) * a.width + x) * 3;
                if (a.rgb[i] == b.rgb[i] && a.rgb[i + 1] == b.rgb[i + 1] &&
                    a.rgb[i + 2] == b.rgb[i + 2])
                    continue;
                (x >= left && x <= right && y >= top && y <= bottom ? inside : outside)++;
            }
        EXPECT_GT(inside, 0);
        EXPECT_EQ(outside, 0);
    }
}

// Deleting the image of cmyk-image.pdf leaves no image and a white page.
TEST_F(PdfbenchEditTest, DeletingTheImageLeavesAWhitePage) {
    const std::string out = at("cmyk.pdf");
    ProcResult r = Bench({"edit", kCorpus + "/cmyk-image.pdf", out, "1", "select", "-10000",
                          "-10000", "10000", "10000", "delete"});
    ASSERT_EQ(lastLine(r.out), "result=0") << r.out;
    EXPECT_EQ(qpdfCheck(out).status, 0);
    ProcResult list = procRun({"pdfimages", "-list", out});
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(linesOf(list.out).size(), 2u) << list.out;  // the heading alone
    Image im = render(out, 1);
    ASSERT_GT(im.width, 0);
    bool white = true;
    for (unsigned char v : im.rgb) white = white && v == 255;
    EXPECT_TRUE(white);
}
