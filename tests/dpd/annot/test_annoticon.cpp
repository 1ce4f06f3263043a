// The icon and stamp drawings of annotations without appearance streams:
// the files the build writes beside the program, Text icons recoloured to
// the annotation's colour, stamps cached per page with their fallback, and
// names that must never become paths.
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannoticon.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/ppmimage.h"

namespace fs = std::filesystem;

namespace {

const std::string kResources = ZV_SOURCE_DIR "/resources";

// One page (600 x 800, `extra` in its dictionary) whose Annots holds the
// given annotations (objects from 20 on).
std::string annotPage(const std::vector<std::string>& annots, const std::string& extra = "") {
    PdfBuild b = onePage();
    std::string refs;
    for (size_t i = 0; i < annots.size(); i++) {
        b.objects[int(20 + i)] = "<< /Type /Annot " + annots[i] + " >>";
        refs += std::to_string(20 + i) + " 0 R ";
    }
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [" + refs + "] " +
                   extra + " >>";
    return b.classic();
}

// Fill and stroke colours (as 0xRRGGBB) painted by the list's paths,
// through groups.
void paintedColours(DPVisObj* first, std::vector<uint32_t>* out) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (DPPathObj* p = dpVisObjAsPath(o)) {
            uint32_t rgb = 0;
            if (dpPathPaintsFill(o) && dpColourToRGBInt(nullptr, &rgb, &p->fill) == 0)
                out->push_back(rgb);
            if (dpPathIsStrokedEx(o, 1) && dpColourToRGBInt(nullptr, &rgb, &p->stroke) == 0)
                out->push_back(rgb);
        } else if (DPGroupObj* g = dpVisObjAsGroup(o)) {
            paintedColours(g->firstChild, out);
        }
    }
}

bool paints(DPVisObj* list, uint32_t rgb) {
    std::vector<uint32_t> colours;
    paintedColours(list, &colours);
    for (uint32_t c : colours)
        if (c == rgb) return true;
    return false;
}

// A saved file without what every save writes afresh: the file identifier
// and the modification time.
std::string withoutSaveStamps(std::string bytes) {
    for (auto [key, close] : {std::pair{"/ID", ']'}, std::pair{"/ModDate", ')'}}) {
        size_t at = bytes.find(key);
        size_t end = at == std::string::npos ? at : bytes.find(close, at);
        if (end != std::string::npos) bytes.erase(at, end - at + 1);
    }
    return bytes;
}

int topLevelCount(DPVisObj* list) {
    int n = 0;
    for (DPVisObj* o = list; o; o = o->next) n++;
    return n;
}

std::vector<std::string> allFiles() {
    std::vector<std::string> files;
    for (int32_t i = 0; i < dpAnnotIconNameCount(); i++) {
        files.push_back(kResources + "/fonts/icons/" + dpAnnotIconNameAt(i) + ".pdf");
        files.push_back(kResources + "/fonts/icons/" + dpAnnotIconNameAt(i) + "Down.pdf");
    }
    for (int32_t i = 0; i < dpAnnotStampNameCount(); i++)
        files.push_back(kResources + "/stamps-EN/" + dpAnnotStampNameAt(i) + ".pdf");
    return files;
}

class AnnotIconTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        dpSetBuiltInFontsDir((kResources + "/fonts").c_str());
    }
    DPPage* PageOf(const std::string& bytes, const std::string& name = "doc.pdf") {
        if (!Open(bytes, name)) return nullptr;
        DPPage* page = dpDocGetPage(doc, 0);
        if (page) pages.push_back(page);
        return page;
    }
    void TearDown() override {
        for (DPPage* p : pages) dpPageFree(p);
        if (arena) kvnChainDestroy(arena);
        DocFileTest::TearDown();
    }
    KVNChain* Arena() {
        if (!arena) arena = kvnChainCreate(16384);
        return arena;
    }
    // The icon list of annotation `index` of the page.
    DPVisObj* Icon(DPPage* page, int index, int down = 0, DPRect* box = nullptr) {
        DPVisObj* list = nullptr;
        EXPECT_EQ(dpAnnotIconVisList(page, nullptr, dpPageGetAnnot(page, index), down, Arena(), box,
                                     &list),
                  0);
        return list;
    }
    DPVisObj* Stamp(DPPage* page, int index, DPRect* box = nullptr) {
        DPVisObj* list = nullptr;
        EXPECT_EQ(dpAnnotStampVisList(page, nullptr, dpPageGetAnnot(page, index), box, &list), 0);
        return list;
    }

    std::vector<DPPage*> pages;
    KVNChain* arena = nullptr;
};

constexpr uint32_t kYellow = 0xFFFF00, kRed = 0xFF0000;

}  // namespace

// The 14 icon and 23 stamp files: present after a build, sound for qpdf, and
// drawn with ink by pdftoppm; every icon paints pure yellow.
TEST_F(AnnotIconTest, BuiltFilesAreSoundAndDrawInk) {
    for (const std::string& file : allFiles()) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(qpdfCheck(file).status, 0);
        ProcResult r = pdfToPpm(file, {"-r", "144"});
        ASSERT_EQ(r.status, 0);
        PpmImage im = ppmRead(r.out);
        ASSERT_GT(im.width, 0);
        size_t ink = 0, yellow = 0;
        for (size_t i = 0; i + 2 < im.rgb.size(); i += 3) {
            const unsigned char* px = &im.rgb[i];
            if (px[0] < 200 || px[1] < 200 || px[2] < 200) ink++;
            if (px[0] == 255 && px[1] == 255 && px[2] == 0) yellow++;
        }
        EXPECT_GT(ink, 20u);
        if (file.find("/icons/") != std::string::npos) {
            EXPECT_GT(yellow, 10u);
        }
    }
}

// A Text annotation's icon takes its C colour where the icon is yellow; the
// down icon is the other file; without C the yellow stays.
TEST_F(AnnotIconTest, TextIconRecolouredToItsColour) {
    DPPage* page = PageOf(annotPage({
        "/Subtype /Text /Rect [100 100 300 300] /Name /Key /C [1 0 0]",
        "/Subtype /Text /Rect [100 100 300 300] /Name /Key",
        "/Subtype /Text /Rect [0 0 10 10] /Name /Note /C [0 0 1]",
        "/Subtype /Text /Rect [0 0 10 10] /Name /Paragraph /C [0]",
    }));
    ASSERT_NE(page, nullptr);
    DPRect box{};
    DPVisObj* red = Icon(page, 0, 0, &box);
    ASSERT_NE(red, nullptr);
    // The Key icon is 25 x 13, drawn from the origin.
    EXPECT_NEAR(box.left, 0, 0.01);
    EXPECT_NEAR(box.bottom, 0, 0.01);
    EXPECT_NEAR(box.right, 25, 0.01);
    EXPECT_NEAR(box.top, 13, 0.01);
    EXPECT_TRUE(paints(red, kRed));
    EXPECT_FALSE(paints(red, kYellow));
    EXPECT_TRUE(paints(red, 0x000000));  // the outline keeps its own colour

    DPVisObj* down = Icon(page, 0, 1);
    ASSERT_NE(down, nullptr);
    EXPECT_NE(down, red);
    EXPECT_TRUE(paints(down, kRed));
    EXPECT_FALSE(paints(down, kYellow));
    EXPECT_EQ(topLevelCount(down), topLevelCount(red) + 1);  // the pressed frame

    DPVisObj* plain = Icon(page, 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(paints(plain, kYellow));

    DPVisObj* blue = Icon(page, 2);
    EXPECT_TRUE(paints(blue, 0x0000FF));
    EXPECT_FALSE(paints(blue, kYellow));
    DPVisObj* black = Icon(page, 3);  // a one-number C is grey
    EXPECT_FALSE(paints(black, kYellow));
    EXPECT_EQ(kvnErrorCode(), 0);
}

// Every icon name draws from both of its files.
TEST_F(AnnotIconTest, EveryIconNameDraws) {
    std::vector<std::string> annots;
    for (int32_t i = 0; i < dpAnnotIconNameCount(); i++)
        annots.push_back(std::string("/Subtype /Text /Rect [0 0 20 20] /Name /") +
                         dpAnnotIconNameAt(i));
    DPPage* page = PageOf(annotPage(annots));
    ASSERT_NE(page, nullptr);
    for (int32_t i = 0; i < dpAnnotIconNameCount(); i++) {
        SCOPED_TRACE(dpAnnotIconNameAt(i));
        for (int down = 0; down < 2; down++) {
            DPVisObj* list = Icon(page, i, down);
            ASSERT_NE(list, nullptr);
            EXPECT_TRUE(paints(list, kYellow));
        }
    }
}

// Names outside the table draw nothing and open nothing, even when a
// drawing lies where the name would lead.
TEST_F(AnnotIconTest, OnlyIconNamesBecomePaths) {
    const std::string fonts = at("res/fonts");
    fs::create_directories(fonts + "/icons");
    fs::create_directories(at("etc"));
    const std::string key = kResources + "/fonts/icons/Key.pdf";
    fs::copy_file(key, fonts + "/icons/Key.pdf");
    fs::copy_file(key, at("etc/passwd.pdf"));  // reached by three "../"
    fs::copy_file(key, at("res/Other.pdf"));   // reached by two
    dpSetBuiltInFontsDir(fonts.c_str());
    struct Case {
        const char* entry;
        bool draws;
    };
    const Case cases[] = {
        {"/Name /Key", true},
        {"/Name /..#2F..#2F..#2Fetc#2Fpasswd", false},
        {"/Name /..#2F..#2FOther", false},
        {"/Name (Key)", false},  // a string is no name
        {"", false},             // no Name
        {"/Name /Keys", false},
        {"/Name /Note", false},  // an icon name whose file is missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        DPPage* page = PageOf(annotPage({std::string("/Subtype /Text /Rect [0 0 9 9] ") + c.entry}),
                              "case.pdf");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(Icon(page, 0) != nullptr, c.draws);
        EXPECT_EQ(page->appearanceNodes != nullptr, c.draws);  // nothing else was opened
    }
}

// Stamps: "SB" dropped, one list per name and page, any other name the
// "Confidential" fallback; turned with the page.
TEST_F(AnnotIconTest, StampsCachedPerPageWithFallback) {
    DPPage* page = PageOf(annotPage({
        "/Subtype /Stamp /Rect [0 0 200 50] /Name /SBApproved",
        "/Subtype /Stamp /Rect [0 100 200 150] /Name /SBApproved",
        "/Subtype /Stamp /Rect [0 200 200 250] /Name /Custom",
        "/Subtype /Stamp /Rect [0 300 200 350] /Name /Confidential",
        "/Subtype /Stamp /Rect [0 400 200 450]",
    }));
    ASSERT_NE(page, nullptr);
    DPRect a{}, b{}, custom{}, conf{};
    DPVisObj* first = Stamp(page, 0, &a);
    DPVisObj* second = Stamp(page, 1, &b);
    DPVisObj* fallback = Stamp(page, 2, &custom);
    DPVisObj* named = Stamp(page, 3, &conf);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(fallback, first);
    EXPECT_NE(named, fallback);  // its own slot, the same drawing
    EXPECT_EQ(Stamp(page, 4), nullptr);
    // Moved to the origin; "APPROVED" is wider than it is high.
    EXPECT_NEAR(a.left, 0, 0.01);
    EXPECT_NEAR(a.bottom, 0, 0.01);
    EXPECT_GT(a.right, 100);
    EXPECT_LT(a.top, 50);
    EXPECT_NEAR(custom.right, conf.right, 0.01);
    EXPECT_NEAR(custom.top, conf.top, 0.01);
    EXPECT_TRUE(paints(first, 0x008000));
    EXPECT_EQ(kvnErrorCode(), 0);

    // On a page turned by 90 degrees the drawing is turned and stays at the
    // origin.
    DPPage* turned =
        PageOf(annotPage({"/Subtype /Stamp /Rect [0 0 200 50] /Name /Approved"}, "/Rotate 90"),
               "turned.pdf");
    ASSERT_NE(turned, nullptr);
    DPRect t{};
    ASSERT_NE(Stamp(turned, 0, &t), nullptr);
    EXPECT_NEAR(t.left, 0, 0.01);
    EXPECT_NEAR(t.bottom, 0, 0.01);
    EXPECT_NEAR(t.right - t.left, a.top - a.bottom, 0.05);
    EXPECT_NEAR(t.top - t.bottom, a.right - a.left, 0.05);
    // Half and three quarters of a turn keep it at the origin too.
    for (const char* rotate : {"/Rotate 180", "/Rotate 270", "/Rotate -90"}) {
        SCOPED_TRACE(rotate);
        DPPage* other = PageOf(
            annotPage({"/Subtype /Stamp /Rect [0 0 200 50] /Name /Approved"}, rotate), "other.pdf");
        ASSERT_NE(other, nullptr);
        DPRect o{};
        ASSERT_NE(Stamp(other, 0, &o), nullptr);
        EXPECT_NEAR(o.left, 0, 0.01);
        EXPECT_NEAR(o.bottom, 0, 0.01);
        const bool upright = std::string(rotate) == "/Rotate 180";
        EXPECT_NEAR(o.right, upright ? a.right : a.top, 0.05);
        EXPECT_NEAR(o.top, upright ? a.top : a.right, 0.05);
    }
}

// A stamp whose file is missing draws the fallback; without any stamp file
// there is nothing to draw.
TEST_F(AnnotIconTest, MissingStampFilesFallBack) {
    fs::create_directories(at("res/fonts"));
    fs::create_directories(at("res/stamps-EN"));
    fs::copy_file(kResources + "/stamps-EN/Confidential.pdf", at("res/stamps-EN/Confidential.pdf"));
    dpSetBuiltInFontsDir(at("res/fonts").c_str());
    DPPage* page = PageOf(annotPage({
        "/Subtype /Stamp /Rect [0 0 200 50] /Name /Draft",
        "/Subtype /Stamp /Rect [0 0 200 50] /Name /Custom",
    }));
    ASSERT_NE(page, nullptr);
    DPVisObj* draft = Stamp(page, 0);
    ASSERT_NE(draft, nullptr);
    EXPECT_EQ(Stamp(page, 1), draft);

    // A file that is no PDF is no stamp either; and no icon.
    writeTextFile(at("res/stamps-EN/Draft.pdf"), "not a PDF");
    fs::create_directories(at("res/fonts/icons"));
    writeTextFile(at("res/fonts/icons/Note.pdf"), "%PDF-1.4\ntruncated");
    DPPage* broken = PageOf(annotPage({"/Subtype /Stamp /Rect [0 0 200 50] /Name /Draft",
                                       "/Subtype /Stamp /Rect [0 0 200 50] /Name /Custom",
                                       "/Subtype /Text /Rect [0 0 20 20] /Name /Note"}),
                            "broken.pdf");
    ASSERT_NE(broken, nullptr);
    DPVisObj* instead = Stamp(broken, 0);
    ASSERT_NE(instead, nullptr);
    EXPECT_EQ(Stamp(broken, 1), instead);
    EXPECT_EQ(Icon(broken, 2), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();

    fs::remove(at("res/stamps-EN/Confidential.pdf"));
    DPPage* bare =
        PageOf(annotPage({"/Subtype /Stamp /Rect [0 0 200 50] /Name /Draft"}), "bare.pdf");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(Stamp(bare, 0), nullptr);
}

// Drawing icons and stamps leaves the document as it was: a save after it
// writes the same bytes as a save without it.
TEST_F(AnnotIconTest, DrawingLeavesTheDocumentAsFound) {
    const std::string bytes = annotPage({
        "/Subtype /Text /Rect [100 100 300 300] /Name /Key /C [1 0 0]",
        "/Subtype /Stamp /Rect [0 0 200 50] /Name /SBApproved",
        "/Subtype /Stamp /Rect [0 0 200 50] /Name /Custom",
    });
    DPPage* page = PageOf(bytes, "a.pdf");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpDocSerialise(at("plain.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    DPPage* drawn = PageOf(bytes, "a.pdf");
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(Icon(drawn, 0), nullptr);
    ASSERT_NE(Stamp(drawn, 1), nullptr);
    ASSERT_NE(Stamp(drawn, 2), nullptr);
    ASSERT_EQ(dpDocSerialise(at("drawn.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(withoutSaveStamps(readTextFile(at("drawn.pdf"))),
              withoutSaveStamps(readTextFile(at("plain.pdf"))));
}

// Missing arguments are refused with 35.
TEST_F(AnnotIconTest, MissingArguments) {
    DPPage* page = PageOf(annotPage({"/Subtype /Text /Rect [0 0 9 9] /Name /Key"}));
    ASSERT_NE(page, nullptr);
    DPVisObj* list = reinterpret_cast<DPVisObj*>(1);
    EXPECT_EQ(dpAnnotIconVisList(page, nullptr, nullptr, 0, Arena(), nullptr, &list),
              KVN_ERR_TYPE_CHECK);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(
        dpAnnotIconVisList(page, nullptr, dpPageGetAnnot(page, 0), 0, nullptr, nullptr, &list),
        KVN_ERR_TYPE_CHECK);
    EXPECT_EQ(dpAnnotStampVisList(nullptr, nullptr, dpPageGetAnnot(page, 0), nullptr, &list),
              KVN_ERR_TYPE_CHECK);
    kvnErrorClear();  // the refusals above were the point
}

// Our renderer draws every file with ink too.
class AnnotFilesRenderTest : public PdfBenchFileTest {};

TEST_F(AnnotFilesRenderTest, OurRendererDrawsInk) {
    for (const std::string& file : allFiles()) {
        SCOPED_TRACE(file);
        ProcResult r = procRun({bench(), "render", file, "1", "--dpi", "144", "--format", "raw",
                                "--out", at("o.raw")});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string raw = readTextFile(at("o.raw"));
        ASSERT_FALSE(raw.empty());
        size_t ink = 0;
        for (unsigned char c : raw) ink += c < 200;
        EXPECT_GT(ink, 20u);
    }
}
