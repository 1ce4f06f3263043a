// Transparency groups and soft masks drawn on pages: a partly transparent
// filled and stroked path, Form groups with a blend mode, a group inside a
// pattern cell, objects outside the band, faults inside a group, nesting
// past the limit, a soft mask (held against both peers) and a soft mask
// whose group paints with the masked object itself.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnsignal.h"
#include "rip/group/ripgroup.h"
#include "rip/job/ripdraw.h"
#include "rip/job/riprender.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/rip/ripcompare.h"
#include "tests/rip/rippagearea.h"

namespace {

using Rgb = std::vector<int>;

// A one-page file of 100 x 100 points: the page's resources, its content
// and further objects numbered from 5.
std::string Page(const std::string& resources, const std::string& content,
                 const std::vector<std::string>& more = {}) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << " +
                   resources + " >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    for (size_t i = 0; i < more.size(); i++) b.objects[int(5 + i)] = more[i];
    return b.classic();
}

std::string Form(const std::string& content, const std::string& extra = "") {
    return PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] " + extra, content);
}

class RipGroupPage : public DocFileTest {
protected:
    void TearDown() override {
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    // Opens the file and renders its page at 72 dpi in RGB; the render's
    // result.
    int Render(const std::string& bytes, const RipCallbacks* callbacks = nullptr, double dpi = 72) {
        if (page) dpPageFree(page);
        page = nullptr;
        file = at("group.pdf");
        if (!Open(bytes, "group.pdf")) return -1;
        page = dpDocGetPage(doc, 0);
        if (!page) return -1;
        image = Image{};
        image.channels = 3;
        int rc = RipRenderRaw(doc, page, dpi, RIP_DEVICE_RGB, at("group.raw"), &image.width,
                              &image.height, callbacks);
        image.pixels = FileBytes(at("group.raw"));
        return rc;
    }
    // The pixel at page point (x, y), y upwards.
    Rgb At(int x, int y) const {
        size_t i = (size_t(image.height - 1 - y) * size_t(image.width) + size_t(x)) * 3;
        if (i + 3 > image.pixels.size()) return {};
        return Rgb{image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
    }
    static bool Near(const Rgb& a, const Rgb& b, int tolerance = 2) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); i++)
            if (std::abs(a[i] - b[i]) > tolerance) return false;
        return true;
    }
    DPPage* page = nullptr;
    Image image;
    std::string file;
};

TEST_F(RipGroupPage, StrokeOverFillAtHalfOpacity) {
    ASSERT_EQ(Render(Page("/ExtGState << /H << /CA 0.5 /ca 0.5 >> >>",
                          "/H gs 1 0 0 rg 0 0 1 RG 10 w 20 20 60 60 re B")),
              0)
        << kvnErrorText();
    // The fill alone, the stroke outside the fill and the stroke over the
    // fill: each at 50 % over white, the stroke hiding the fill.
    EXPECT_TRUE(Near(At(50, 50), Rgb{255, 127, 127})) << At(50, 50)[1];
    EXPECT_TRUE(Near(At(17, 50), Rgb{127, 127, 255})) << At(17, 50)[0];
    EXPECT_TRUE(Near(At(22, 50), Rgb{127, 127, 255})) << At(22, 50)[0];
    EXPECT_EQ(At(5, 5), (Rgb{255, 255, 255}));
}

TEST_F(RipGroupPage, FormGroupsBlendAsAWhole) {
    struct Case {
        const char* name;
        const char* mode;
        Rgb overRed, overWhite;
    } cases[] = {
        {"Multiply", "/Multiply", {128, 0, 0}, {128, 128, 255}},
        {"Screen", "/Screen", {255, 128, 255}, {255, 255, 255}},
        {"Darken", "/Darken", {128, 0, 0}, {128, 128, 255}},
        {"Luminosity", "/Luminosity", {255, 94, 94}, {142, 142, 142}},
    };
    for (const Case& c : cases) {
        // A red square on the left half, then the form (a light blue square
        // over both halves, drawn through two objects that overlap) with
        // the mode.
        ASSERT_EQ(Render(Page(std::string("/ExtGState << /B << /BM ") + c.mode +
                                  " >> >> /XObject << /F 5 0 R >>",
                              "1 0 0 rg 0 0 50 100 re f /B gs /F Do",
                              {Form("0.5 0.5 1 rg 20 20 60 60 re f 30 30 40 40 re f",
                                    "/Group << /S /Transparency >>")})),
                  0)
            << c.name << kvnErrorText();
        EXPECT_TRUE(Near(At(40, 50), c.overRed, 3))
            << c.name << " " << At(40, 50)[0] << " " << At(40, 50)[1] << " " << At(40, 50)[2];
        EXPECT_TRUE(Near(At(60, 50), c.overWhite, 3))
            << c.name << " " << At(60, 50)[0] << " " << At(60, 50)[1] << " " << At(60, 50)[2];
        EXPECT_EQ(At(10, 10), (Rgb{255, 0, 0})) << c.name;
        EXPECT_EQ(At(90, 90), (Rgb{255, 255, 255})) << c.name;
    }
}

TEST_F(RipGroupPage, GroupInAPatternCellLandsInTheTile) {
    // The cell strokes its square at opacity 0.5: the tile holds the stroke
    // at half strength and the page shows it wherever the pattern fills.
    std::string cell = PdfBuild::stream(
        "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 "
        "/YStep 20 /Resources << /ExtGState << /H << /CA 0.5 >> >> >>",
        "/H gs 0 0 1 RG 4 w 5 5 10 10 re S");
    ASSERT_EQ(
        Render(Page("/Pattern << /P 5 0 R >>", "/Pattern cs /P scn 0 0 100 100 re f", {cell})), 0)
        << kvnErrorText();
    int half = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++) half += Near(At(x, y), Rgb{127, 127, 255}, 3);
    EXPECT_GT(half, 1000) << "the stroke of every cell at 50 %";
}

TEST_F(RipGroupPage, ObjectOutsideTheBandDrawsNothing) {
    ASSERT_TRUE(Open(Page("", "0 0 1 RG 4 w 10 10 20 20 re S"), "outside.pdf"));
    page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    int status = 0;
    DPVisObj* path = dpPageGetFirstVisual(page, &status);
    ASSERT_NE(path, nullptr);
    // The band covers device rows 81 to 100; the square lies from 8 to 32.
    TestBand band(RIP_DEVICE_RGB, 100, 100, 20);
    RenderContext* ctx = band.ctx;
    ctx->page = page;
    ripDefaultCallbacks(&ctx->callbacks);
    ctx->opacity = 0.5f;
    EXPECT_EQ(ripDrawTransparencyGroup(ctx, path, &ctx->callbacks, 0, 0, 0), 0);
    EXPECT_EQ(band.Changed(), 0);
    EXPECT_EQ(ctx->groupState, nullptr);
    // The band holding it draws it, and gives the band back.
    band.MoveBand(60);
    uint8_t* bitmap = ctx->bandBitmap;
    EXPECT_EQ(ripDrawTransparencyGroup(ctx, path, &ctx->callbacks, 0, 0, 0), 0) << kvnErrorText();
    EXPECT_GT(band.Changed(), 0);
    EXPECT_EQ(ctx->groupState, nullptr);
    EXPECT_EQ(ctx->bandBitmap, bitmap);
    EXPECT_EQ(ctx->device, RIP_DEVICE_RGB);
}

// Fills that fault inside a transparency group: the first one.
int gFaults = 0;
int FaultingFill(RenderContext* ctx, const RipPoint* points, int32_t count, const DPColour* colour,
                 float lineWidth) {
    if (ctx->groupState && gFaults == 0) {
        gFaults++;
        raise(SIGSEGV);
    }
    return ripFillPolygon(ctx, points, count, colour, lineWidth);
}

TEST_F(RipGroupPage, FaultInsideAGroupGivesTheBandBack) {
    kvnSignalsInstall();
    RipCallbacks callbacks;
    ripDefaultCallbacks(&callbacks);
    callbacks.fillPolygon = FaultingFill;
    gFaults = 0;
    // The fault hits the group's first child; the second child, the group's
    // compositing and the square after the group go on.
    ASSERT_EQ(Render(Page("/ExtGState << /H << /ca 0.5 >> >> /XObject << /F 5 0 R >>",
                          "q /H gs /F Do Q 1 0 0 rg 70 70 20 20 re f",
                          {Form("0 0 1 rg 10 10 20 20 re f 0 1 0 rg 40 10 20 20 re f",
                                "/Group << /S /Transparency >>")}),
                     &callbacks),
              0)
        << kvnErrorText();
    EXPECT_EQ(gFaults, 1);
    EXPECT_EQ(At(80, 80), (Rgb{255, 0, 0})) << "the square after the group";
    EXPECT_TRUE(Near(At(50, 20), Rgb{127, 255, 127})) << At(50, 20)[0];
    // A fault while a lone path is painted into its group abandons the path
    // under its own guard: the group gives the band back and its bitmap is
    // freed.
    gFaults = 0;
    ASSERT_EQ(Render(Page("/ExtGState << /H << /CA 0.5 /ca 0.5 >> >>",
                          "q /H gs 0 0 1 rg 0 1 0 RG 6 w 10 10 30 30 re B Q 1 0 0 rg 70 70 20 20 "
                          "re f"),
                     &callbacks),
              0)
        << kvnErrorText();
    EXPECT_EQ(gFaults, 1);
    EXPECT_EQ(At(80, 80), (Rgb{255, 0, 0}));
    EXPECT_EQ(At(25, 25), (Rgb{255, 255, 255})) << "the abandoned path left nothing";
}

TEST_F(RipGroupPage, NestingDeeperThanTheLimit) {
    // 20 forms inside each other at opacity 0.9, the innermost painting
    // black: the first 16 are groups, the rest draw straight.
    std::vector<std::string> forms;
    for (int i = 0; i < 20; i++)
        forms.push_back(Form(i == 19 ? "0 g 10 10 80 80 re f" : "/H gs /F Do",
                             "/Group << /S /Transparency >> /Resources << /ExtGState << /H << "
                             "/ca 0.9 >> >> /XObject << /F " +
                                 std::to_string(6 + i) + " 0 R >> >>"));
    ASSERT_EQ(Render(Page("/ExtGState << /H << /ca 0.9 >> >> /XObject << /F 5 0 R >>",
                          "/H gs /F Do", forms)),
              0)
        << kvnErrorText();
    Rgb centre = At(50, 50);
    ASSERT_EQ(centre.size(), 3u);
    EXPECT_LT(centre[0], 255);
    EXPECT_GT(centre[0], 0);
    EXPECT_EQ(At(5, 5), (Rgb{255, 255, 255}));
}

// A Luminosity soft mask from a group (grey 0.5 on the left, white on the
// right, black in a band at the top) over a red square and a blue stroke.
const char* kMaskForm = "0.5 g 0 0 50 100 re f 1 g 50 0 50 80 re f";

TEST_F(RipGroupPage, SoftMaskAgainstPeers) {
    std::string bytes = Page(
        "/ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> >>",
        "q /M gs 1 0 0 rg 10 10 80 80 re f 0 0 1 RG 4 w 20 20 60 60 re S Q 0 g 45 45 10 10 re f",
        {Form(kMaskForm, "/Group << /S /Transparency /CS /DeviceGray >>")});
    ASSERT_EQ(Render(bytes), 0) << kvnErrorText();
    EXPECT_TRUE(Near(At(30, 50), Rgb{255, 128, 128})) << At(30, 50)[1];
    EXPECT_EQ(At(70, 50), (Rgb{255, 0, 0}));
    EXPECT_EQ(At(70, 85), (Rgb{255, 255, 255})) << "black in the mask: nothing";
    EXPECT_EQ(At(50, 50), (Rgb{0, 0, 0})) << "the unmasked square after";

    ASSERT_EQ(Render(bytes, nullptr, 150), 0) << kvnErrorText();
    ExpectLikePeers(image, file, 150, at("mask.ppm"), 3.0, 2.5);
}

TEST_F(RipGroupPage, TransparencyGroupAndSoftMaskAgainstPeers) {
    // A Multiply form at opacity 0.6 holding a soft-masked stroke, over a
    // green band.
    std::string bytes =
        Page("/ExtGState << /B << /BM /Multiply /ca 0.6 >> >> /XObject << /F 5 0 R >>",
             "0 0.8 0 rg 0 40 100 20 re f /B gs /F Do",
             {Form("0.2 0.4 1 rg 10 10 50 80 re f /M gs 1 0 0 RG 8 w 30 20 60 60 re S",
                   "/Group << /S /Transparency >> /Resources << /ExtGState << /M << /SMask << /S "
                   "/Luminosity /G 6 0 R >> >> >> >>"),
              Form(kMaskForm, "/Group << /S /Transparency /CS /DeviceGray >>")});
    ASSERT_EQ(Render(bytes, nullptr, 150), 0) << kvnErrorText();
    ExpectLikePeers(image, file, 150, at("group.ppm"), 3.0, 2.5);
}

TEST_F(RipGroupPage, SoftMaskPaintingWithTheMaskedObject) {
    // The mask's group draws the form that is itself drawn under the mask:
    // no recursion, the page is drawn.
    std::string bytes = Page(
        "/ExtGState << /M << /SMask << /S /Luminosity /G 6 0 R >> >> >> /XObject << /F 5 0 R >>",
        "/M gs /F Do 0 g 45 45 10 10 re f",
        {Form("1 0 0 rg 10 10 80 80 re f /M gs 1 g 0 0 50 100 re f",
              "/Group << /S /Transparency >> /Resources << /ExtGState << /M << /SMask << /S "
              "/Luminosity /G 6 0 R >> >> >> >>"),
         Form("/F Do 1 g 50 0 50 100 re f",
              "/Group << /S /Transparency /CS /DeviceGray >> "
              "/Resources << /XObject << /F 5 0 R >> >>")});
    ASSERT_EQ(Render(bytes), 0) << kvnErrorText();
    EXPECT_EQ(At(50, 50), (Rgb{0, 0, 0}));
    EXPECT_EQ(At(70, 20), (Rgb{255, 0, 0}));
}

}  // namespace
