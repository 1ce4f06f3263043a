// Page structure commands and the value readers they use: in the test
// process against corpus files, and as a whole job of the server program
// checked with qpdf.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "global/xml/ezxml.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/zadevodediz/cmdtest.h"
#include "tests/zadevodediz/servertest.h"
#include "zadevodediz/tscontext.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsreaders.h"

namespace {

namespace fs = std::filesystem;

using PageCmdTest = CmdTest;

// Feeds small XML fragments straight to the reader, without a command around them, and then checks
// the one form that needs an open document.
TEST_F(PageCmdTest, RectanglesAreReadFromTheirEdges) {
    // The expected rectangle is in the order top, left, bottom, right. In the first case bottom is
    // 100 - 20 = 80 and right is 10 + 50 = 60. X and Y stand in for Left and Top. When a required
    // edge is missing, the edges read before it are kept: without a Top the result still holds
    // left 1 and zeros elsewhere.
    struct Case {
        const char* name;
        const char* xml;
        int required;
        int rc;
        DPRect rect;
        const char* message;
    } cases[] = {
        {"width and height",
         "<C><Left>10</Left><Top>100</Top><Width>50</Width><Height>20</Height></C>",
         1,
         0,
         {100, 10, 80, 60},
         nullptr},
        {"four edges, X and Y",
         "<C><X>1</X><Y>9</Y><Right>5</Right><Bottom>2.5</Bottom></C>",
         1,
         0,
         {9, 1, 2.5f, 5},
         nullptr},
        {"not a number", "<C><Left>abc</Left><Top>1</Top></C>", 1, 24, {}, "'abc' in tag Left\n"},
        {"missing top",
         "<C><Left>1</Left></C>",
         1,
         11,
         {0, 1, 0, 0},
         "Unable to read xml file, <Top> tag missing for <Crop>"},
        {"missing right",
         "<C><Left>1</Left><Top>2</Top></C>",
         1,
         11,
         {2, 1, 0, 0},
         "Unable to read xml file, <Right/Width> tag missing for <Crop>"},
        {"optional edges", "<C><Top>7</Top></C>", 0, 0, {7, 0, 0, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        // Starts at -1 to prove that the reader sets all four edges, to 0 where the XML gives none
        // or the reading fails.
        DPRect r{-1, -1, -1, -1};
        // The name passed here is the one that appears in the messages about missing tags.
        EXPECT_EQ(tsReadRect(&ctx, Xml(c.xml), &r, "Crop", c.required), c.rc);
        EXPECT_FLOAT_EQ(r.top, c.rect.top);
        EXPECT_FLOAT_EQ(r.left, c.rect.left);
        EXPECT_FLOAT_EQ(r.bottom, c.rect.bottom);
        EXPECT_FLOAT_EQ(r.right, c.rect.right);
        if (c.message) {
            EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
        }
    }
    // BottomLeft anchors at the first page's MediaBox.
    Open("pdflatex-4-pages.pdf");
    // Width 30 puts the right edge at 0 + 30. No Height is given, and the top then stands 10 above
    // the bottom.
    DPRect r{};
    EXPECT_EQ(tsReadRect(&ctx, Xml("<C><BottomLeft/><Width>30</Width></C>"), &r, "Crop", 1), 0);
    EXPECT_FLOAT_EQ(r.left, 0);
    EXPECT_FLOAT_EQ(r.bottom, 0);
    EXPECT_FLOAT_EQ(r.right, 30);
    EXPECT_FLOAT_EQ(r.top, 10);
}

// The number of col attributes chooses the colour space: one is grey, three are RGB, four are
// CMYK. Two are an error, reported as a missing col3.
TEST_F(PageCmdTest, ColoursAreGreyRgbOrCmyk) {
    // Components are scaled from 0 to 255 down to 0 to 1, so 128 becomes 128 / 255, about 0.502.
    // The attributes are judged in order: with col2 at -5 and no col3 the range error is reported,
    // not the missing attribute.
    struct Case {
        const char* name;
        const char* xml;
        int rc;
        uint8_t space, count;
        float comps[4];
        const char* message;
    } cases[] = {
        {"red",
         "<C col1=\"255\" col2=\"0\" col3=\"0\"/>",
         0,
         DP_CS_DEVICE_RGB,
         3,
         {1, 0, 0},
         nullptr},
        {"grey", "<C col1=\"128\"/>", 0, DP_CS_DEVICE_GRAY, 1, {128 / 255.0f}, nullptr},
        {"cmyk",
         "<C col1=\"0\" col2=\"0\" col3=\"0\" col4=\"255\"/>",
         0,
         3,
         4,
         {0, 0, 0, 1},
         nullptr},
        {"no col3",
         "<C col1=\"1\" col2=\"2\"/>",
         11,
         0,
         0,
         {},
         "Unable to read xml file, <col3> tag missing for <C>"},
        {"bad col1", "<C col1=\"x\"/>", 24, 0, 0, {}, "col1='x' in tag C, \n"},
        {"negative col1",
         "<C col1=\"-1\"/>",
         19,
         0,
         0,
         {},
         "col1='-1' in tag C is outside 0 to 255"},
        {"negative col2",
         "<C col1=\"10\" col2=\"-5\"/>",
         19,
         0,
         0,
         {},
         "col2='-5' in tag C is outside 0 to 255"},
        {"col4 over 255",
         "<C col1=\"0\" col2=\"0\" col3=\"0\" col4=\"256\"/>",
         19,
         0,
         0,
         {},
         "col4='256' in tag C is outside 0 to 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        DPColour colour{};
        EXPECT_EQ(tsReadColour(Xml(c.xml), &colour), c.rc);
        if (c.rc) {
            EXPECT_EQ(kvnErrorCode(), c.rc);
            EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
            // After an error only the code and the message count; the colour is not looked at.
            continue;
        }
        // The absence of the optional col2 or col4 must not leave an error set.
        EXPECT_EQ(kvnErrorCode(), 0);  // no error left behind
        EXPECT_EQ(colour.space, c.space);
        EXPECT_EQ(colour.count, c.count);
        // Only the components in use are compared.
        for (int i = 0; i < c.count; i++) EXPECT_FLOAT_EQ(colour.comps[i], c.comps[i]) << i;
    }
}

TEST_F(PageCmdTest, PointsAndFontSettings) {
    // Starts at -1, so the counts below must come from the reader.
    int32_t count = -1;
    TSPoint* points = getXMLPointsArray(
        Xml("<P><Point><X>1</X><Y>2</Y></Point><Point><X>3.5</X><Y>-4</Y></Point></P>"), &count);
    // Stops the test before the second point is read from an array that might be missing or
    // shorter.
    ASSERT_EQ(count, 2);
    EXPECT_FLOAT_EQ(points[1].x, 3.5f);
    EXPECT_FLOAT_EQ(points[1].y, -4);
    // The array belongs to the caller and is released with free.
    free(points);
    // Null alone does not tell an empty list from a failure. Without points the count is 0, while
    // a point without Y fails the whole array and sets an error.
    EXPECT_EQ(getXMLPointsArray(Xml("<P/>"), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(getXMLPointsArray(Xml("<P><Point><X>1</X></Point></P>"), &count), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_READ_FAILED);
    EXPECT_TRUE(MessageIs("Unable to read xml file, <Y> tag missing for <Point>"));

    kvnErrorClear();  // the font settings start clean
    DPColour fillRecord{}, strokeRecord{};
    // The colour arguments work in both directions: the caller points them at records of its own,
    // and the reader either fills the record or sets the pointer to null when the colour is not
    // given. Fill keeps its record below, and stroke becomes null.
    DPColour *fill = &fillRecord, *stroke = &strokeRecord;
    const char *font = nullptr, *family = nullptr;
    int fillNone = 0, strokeNone = 0, weight = 0;
    float size = 0;
    EXPECT_EQ(
        tsReadFontSettings(&ctx,
                           Xml("<F><FontName>Helvetica</FontName><FontWeight>BoldItalic"
                               "</FontWeight><FillColour col1=\"0\" col2=\"255\" col3=\"0\"/>"
                               "<FontSize>12.5</FontSize></F>"),
                           &font, &fill, &fillNone, &stroke, &strokeNone, &size, &weight, &family),
        0);
    EXPECT_STREQ(font, "Helvetica");
    EXPECT_EQ(family, nullptr);
    // BoldItalic is reported as 3.
    EXPECT_EQ(weight, 3);
    ASSERT_EQ(fill, &fillRecord);
    EXPECT_EQ(fill->space, DP_CS_DEVICE_RGB);
    EXPECT_FLOAT_EQ(fill->comps[1], 1);
    EXPECT_EQ(stroke, nullptr);
    EXPECT_FLOAT_EQ(size, 12.5f);
    // The first call has set this pointer to null, so it must point at the record again before the
    // next one.
    stroke = &strokeRecord;
    // Weight and family may be passed as null by a caller that does not want them.
    EXPECT_EQ(
        tsReadFontSettings(&ctx, Xml("<F><StrokeColour None=\"\"/><FontSize>big</FontSize></F>"),
                           &font, &fill, &fillNone, &stroke, &strokeNone, &size, nullptr, nullptr),
        KVN_ERR_INVALID_ARG);
    // The stroke colour has been read by the time the size fails, so its results are in place
    // although the call returns an error.
    EXPECT_EQ(strokeNone, 1);
    EXPECT_EQ(stroke->space, DP_CS_NONE);
    EXPECT_STREQ(kvnErrorText(), "'big' in tag FontSize\n");
}

// Runs failing and succeeding commands one after the other on a single open document, so later
// cases see the pages as earlier ones left them.
TEST_F(PageCmdTest, CommandErrorsAndWarnings) {
    Open("pdflatex-4-pages.pdf");
    // Page numbers in the list are used up one per page: two numbers for pages 1 to 3 run out at
    // the third. The message then says page 2, which is the third page counted from 0. Extracting
    // two pages to one fixed name is refused as overwriting.
    struct Case {
        const char* name;
        std::string xml;
        int rc;
        const char* message;
    } cases[] = {
        {"angle 45", "<Command Name=\"Rotate Pages\" Angle=\"45\"/>", 19,
         "Angle must be multiple of 90 degrees"},
        {"no angle", "<Command Name=\"Rotate Pages\"/>", 10, "Angle missing from Rotate Pages"},
        {"extract without file", "<Command Name=\"Extract Page\"/>", 10, "File"},
        {"exhausted page numbers",
         "<Command Name=\"Extract Page\"><StartPage>1</StartPage><EndPage>3</EndPage>"
         "<File>p.pdf</File><PageNums>4 5</PageNums></Command>",
         19, "Exhausted pageNums list at page 2"},
        {"page number below 1",
         "<Command Name=\"Extract Page\"><StartPage>1</StartPage><EndPage>1</EndPage>"
         "<File>zero.pdf</File><PageNums>0</PageNums></Command>",
         19, "Page number 0 in pageNums list is less than 1"},
        {"overwriting",
         "<Command Name=\"Extract Page\"><StartPage>2</StartPage><EndPage>3</EndPage>"
         "<File>same.pdf</File></Command>",
         6, "overwriting 'same.pdf'. Use macros to make unique file for each page"},
        {"set bbox not a number", "<Command Name=\"Set BBox\"><Left>1</Left><Top>x</Top></Command>",
         24, "'x' in tag Top\n"},
        {"crop without edges", "<Command Name=\"Crop\"><Left>1</Left></Command>", 11,
         "Unable to read xml file, <Top> tag missing for <Crop>"},
        {"flip", "<Command Name=\"Horizontal Flip\"/>", 0, nullptr},
        {"measured box",
         "<Command Name=\"Crop\"><To>VisibleBox</To><StartPage>2</StartPage>"
         "<EndPage>2</EndPage></Command>",
         0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.xml), c.rc);
        if (c.message) {
            EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
        }
    }
    // The overwrite came after the last page of the range was written; a
    // page without crop marks keeps its CropBox.
    EXPECT_TRUE(fs::exists("same.pdf"));
    // A list that is too short or holds a number below 1 is refused without leaving a file.
    EXPECT_FALSE(fs::exists("p.pdf"));
    EXPECT_FALSE(fs::exists("zero.pdf"));
    std::vector<EzxmlNode*> els;
    DPRect before{};
    {
        // The page is loaded, its box copied and the page freed before the command runs. It is
        // loaded anew afterwards, so the comparison sees what the document now holds and not an
        // old copy.
        DPPage* page = dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), 0);
        ASSERT_NE(page, nullptr);
        before = page->cropBox;
        dpPageFree(page);
    }
    EXPECT_EQ(Run("<Command Name=\"Crop\"><To>AutoTrimBox</To></Command>", &els), 0);
    // No crop marks means no AutoTrimBox to crop to, yet the command still adds its element and
    // reports OK.
    ASSERT_EQ(els.size(), 1u);
    EXPECT_STREQ(ChildText(els[0], "Status"), "OK");
    {
        DPPage* page = dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->cropBox.top, before.top);
        EXPECT_EQ(page->cropBox.right, before.right);
        dpPageFree(page);
    }

    // ArtBox changes nothing and is no error.
    els.clear();
    ASSERT_EQ(Run("<Command Name=\"Set BBox\"><Type>ArtBox</Type><Left>1</Left><Top>2</Top>"
                  "<Right>3</Right><Bottom>0</Bottom><StartPage>1</StartPage>"
                  "<EndPage>LastPage</EndPage></Command>"
                  "<Command Name=\"Page BBox\"><BBox Name=\"CropBox\"/></Command>",
                  &els),
              0);
    ASSERT_EQ(els.size(), 2u);
    std::vector<std::string> statuses;
    // All Status children are collected, so a warning next to the OK would show up here.
    for (EzxmlNode* s = ezxml_child_named(els[0], "Status"); s; s = s->next)
        statuses.push_back(s->txt);
    EXPECT_EQ(statuses, (std::vector<std::string>{"OK"}));
    EzxmlNode* page = ezxml_child_named(els[1], "Page");
    ASSERT_NE(page, nullptr);
    EzxmlNode* crop = ezxml_child_named(page, "BBox");
    EXPECT_STREQ(ChildText(crop, "Left"), "0.00");  // not the ArtBox's 1
}

// Horizontal Flip reaches the page through begin-edit: its text becomes
// editable lines, and every word read back stands mirrored about the
// page's middle.
TEST_F(PageCmdTest, HorizontalFlipMirrorsAnEditedPage) {
    Open("pdflatex-4-pages.pdf");
    std::vector<EzxmlNode*> els;
    ASSERT_EQ(Run("<Command Name=\"Horizontal Flip\"><StartPage>1</StartPage>"
                  "<EndPage>1</EndPage></Command>",
                  &els),
              0)
        << kvnErrorText();
    ASSERT_EQ(els.size(), 1u);
    EXPECT_STREQ(ChildText(els[0], "Status"), "OK");
    DPDOC* engine = kvnDocGetEngineDoc(ctx.doc);
    DPPage* page = dpDocGetPage(engine, 0);
    ASSERT_NE(page, nullptr);
    // Line galleys exist on a page only once it has been begun for editing, so they show which way
    // the flip took.
    EXPECT_NE(page->galleys, nullptr);  // begun for editing
    DPRect media{};
    // The box is copied out while the page is still loaded, since the mirroring below needs its
    // width after the page is freed.
    dpPageGetMediaBox(page, &media);
    dpPageFree(page);
    const std::string out = (fs::current_path() / "flipped.pdf").string();
    ASSERT_EQ(dpDocSerialise(out.c_str(), engine, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0);
    // Every word read back stands inside the text block mirrored about the
    // page's middle (begin-edit may set the lines again inside it).
    auto words = [](const std::string& file) {
        const std::string text = pdfToText(file, {"-bbox", "-f", "1", "-l", "1"}).out;
        std::vector<std::pair<float, float>> out;
        for (size_t at = text.find("<word "); at != std::string::npos;
             at = text.find("<word ", at + 1))
            out.emplace_back(float(atof(text.c_str() + text.find("xMin=\"", at) + 6)),
                             float(atof(text.c_str() + text.find("xMax=\"", at) + 6)));
        return out;
    };
    // The source is read from the untouched corpus file, not from the document that was flipped in
    // memory.
    const auto before = words(Corpus("pdflatex-4-pages.pdf"));
    const auto after = words(out);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(after.size(), before.size());
    // The limits start on the wrong sides, so the first word replaces both. They then grow to the
    // full extent of the text.
    float left = 1e9f, right = -1e9f;
    for (const auto& [x0, x1] : before) {
        left = std::min(left, x0);
        right = std::max(right, x1);
    }
    // Mirroring takes x to width - x, so a block from left to right lands between width - right
    // and width - left. With a width of 600 and a block from 100 to 450 this is 150 to 500. Two
    // points are allowed at each side.
    const float width = media.right - media.left;
    int mirrored = 0;
    for (const auto& [x0, x1] : after)
        mirrored += x0 >= width - right - 2 && x1 <= width - left + 2;
    // Every word must lie inside the mirrored block; the count tells how many did.
    EXPECT_EQ(mirrored, int(after.size()));
}

// Boxes from crop marks: reported by Page BBox and taken by Crop.
TEST_F(PageCmdTest, BoxesFromCropMarks) {
    // Marks 18 long, 9 outside the corners of [36 36 576 756].
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
    // At the top left corner the horizontal mark runs from 9 to 27 at height 756 and the vertical
    // one from 765 to 783 at x 36. The lines of the marks give the trim box [36 36 576 756]. Their
    // inner ends lie at 27, 27, 585 and 765, the values expected for the bleed box.
    b.objects[4] = PdfBuild::stream(
        "",
        "0.5 w 9 756 m 27 756 l 36 765 m 36 783 l 585 756 m 603 756 l 576 765 m 576 783 l "
        "585 36 m 603 36 l 576 9 m 576 27 l 9 36 m 27 36 l 36 9 m 36 27 l S");
    writeTextFile("marks.pdf", b.classic());
    ASSERT_EQ(tsOpenDocument(&ctx, "marks.pdf"), 0) << kvnErrorText();
    std::vector<EzxmlNode*> els;
    // The boxes are reported before the crop in the same run, so the report shows the page before
    // its CropBox changes.
    ASSERT_EQ(Run("<Command Name=\"Page BBox\"><BBox Name=\"AutoTrimBox\"/>"
                  "<BBox Name=\"AutoBleedBox\"/></Command>"
                  "<Command Name=\"Crop\"><To>AutoBleedBox</To></Command>",
                  &els),
              0)
        << kvnErrorText();
    ASSERT_EQ(els.size(), 2u);
    EzxmlNode* page = ezxml_child_named(els[0], "Page");
    ASSERT_NE(page, nullptr);
    EzxmlNode* trim = ezxml_child_named(page, "BBox");
    ASSERT_NE(trim, nullptr);
    // The boxes come back in the order in which they were asked for.
    EzxmlNode* bleed = trim->next;
    ASSERT_NE(bleed, nullptr);
    // Compared as text, so the four decimals are checked as well.
    EXPECT_STREQ(ChildText(trim, "Left"), "36.0000");
    EXPECT_STREQ(ChildText(trim, "Top"), "756.0000");
    EXPECT_STREQ(ChildText(bleed, "Right"), "585.0000");
    EXPECT_STREQ(ChildText(bleed, "Bottom"), "27.0000");
    EXPECT_STREQ(ChildText(els[1], "Status"), "OK");
    DPPage* p = dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), 0);
    ASSERT_NE(p, nullptr);
    // The crop has taken the bleed box: 36 - 9 = 27 on the left and 756 + 9 = 765 at the top.
    EXPECT_FLOAT_EQ(p->cropBox.left, 27);
    EXPECT_FLOAT_EQ(p->cropBox.top, 765);
    dpPageFree(p);
}

// A refused angle stops at the first page of the reverse pass, the last of
// the range, before any page is turned.
TEST_F(PageCmdTest, RefusedAngleTurnsNoPage) {
    Open("pdflatex-4-pages.pdf");
    // The order of the pages is visible only in the progress log, so the test attaches one of its
    // own to the context.
    ctx.progressLog = kvnLogCreate("progress.log", 0, 0);
    ASSERT_NE(ctx.progressLog, nullptr);
    EXPECT_EQ(Run("<Command Name=\"Rotate Pages\" Angle=\"45\"><StartPage>2</StartPage>"
                  "<EndPage>3</EndPage></Command>"),
              KVN_ERR_RANGE);
    EXPECT_TRUE(MessageIs("Angle must be multiple of 90 degrees")) << kvnErrorText();
    // The log is freed before its file is read, and the pointer is cleared so that nothing reaches
    // the freed log through the context.
    kvnLogFree(ctx.progressLog);
    ctx.progressLog = nullptr;
    std::ifstream in("progress.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The range is 2 to 3 and is walked from its end, so page 3 is announced and page 2 is not
    // reached.
    EXPECT_NE(log.find("Rotating page 3"), std::string::npos) << log;
    EXPECT_EQ(log.find("Rotating page 2"), std::string::npos) << log;
    DPDOC* doc = kvnDocGetEngineDoc(ctx.doc);
    for (int32_t i = 0; i < 4; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dpPageGetRotate(page), 0) << i;
        // Not even a Rotate entry of 0 may have been written to a page dictionary.
        EXPECT_EQ(dpDictGet(page->pageDict, "Rotate", DP_INT), nullptr) << i;
        dpPageFree(page);
    }
}

// Set BBox with ArtBox reports OK and leaves every box of the pages as it was.
TEST_F(PageCmdTest, ArtBoxChangesNoBox) {
    Open("pdflatex-4-pages.pdf");
    // Reports the five boxes of page 2 as one piece of XML text, which makes before and after a
    // single comparison. When the report fails the text is empty.
    auto boxes = [&]() {
        std::vector<EzxmlNode*> els;
        EXPECT_EQ(Run("<Command Name=\"Page BBox\"><StartPage>2</StartPage><EndPage>2</EndPage>"
                      "<BBox Name=\"MediaBox\"/><BBox Name=\"CropBox\"/><BBox Name=\"TrimBox\"/>"
                      "<BBox Name=\"BleedBox\"/><BBox Name=\"ArtBox\"/></Command>",
                      &els),
                  0);
        EzxmlNode* page = els.empty() ? nullptr : ezxml_child_named(els[0], "Page");
        char* text = page ? ezxml_toxml_format(page) : nullptr;
        std::string kept = text ? text : "";
        // The text made by ezxml is allocated for the caller. Freeing null is harmless, so the
        // case without a page needs no branch.
        free(text);
        return kept;
    };
    std::string before = boxes();
    // Guards the comparison below, which two empty reports would also pass.
    ASSERT_NE(before.find("MediaBox"), std::string::npos) << before;
    std::vector<EzxmlNode*> els;
    ASSERT_EQ(Run("<Command Name=\"Set BBox\"><Type>ArtBox</Type><Left>1</Left><Top>2</Top>"
                  "<Right>3</Right><Bottom>0</Bottom><StartPage>2</StartPage>"
                  "<EndPage>2</EndPage></Command>",
                  &els),
              0);
    ASSERT_EQ(els.size(), 1u);
    EXPECT_STREQ(ChildText(els[0], "Status"), "OK");
    // The text includes the attributes of the Page element, so these too must come out the same in
    // both reports.
    EXPECT_EQ(boxes(), before);
    DPPage* page = dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), 1);
    ASSERT_NE(page, nullptr);
    // The page had none of these entries of its own, and the command must not add one, not even
    // the ArtBox it names. Index 1 is page 2.
    for (const char* key : {"ArtBox", "CropBox", "TrimBox", "BleedBox"})
        EXPECT_EQ(dpDictGet(page->pageDict, key, DP_ARRAY), nullptr) << key;
    dpPageFree(page);
}

// The page is stored upright and turned by 90 degrees, so width and height trade places between
// the two reports.
TEST_F(PageCmdTest, PageBBoxTurnsBoxesWithThePage) {
    Open("habibi-rotated.pdf");
    // The attribute text begins with a space because it is put directly behind the Name attribute.
    struct Case {
        const char* name;
        const char* attr;
        const char* width;
        const char* height;
    } cases[] = {{"as displayed", "", "841.89", "595.28"},
                 {"ignoring rotation", " IgnoreRotation=\"TRUE\"", "595.28", "841.89"}};
    // Carries the link id from the first report to the second.
    std::string firstLink;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EzxmlNode*> els;
        // Only EndPage is given and the range starts at page 1, so exactly one Page element
        // follows.
        ASSERT_EQ(Run(std::string("<Command Name=\"Page BBox\"") + c.attr +
                          "><EndPage>1</EndPage><BBox Name=\"MediaBox\"/><BBox/></Command>",
                      &els),
                  0)
            << kvnErrorText();
        EzxmlNode* page = ezxml_child_named(els.at(0), "Page");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->next, nullptr);
        EXPECT_STREQ(ezxml_attr_plain(page, "PageNum"), "1");
        // The angle is reported in both cases, also when the boxes ignore it.
        EXPECT_STREQ(ezxml_attr_plain(page, "Angle"), "90");
        EzxmlNode* media = ezxml_child_named(page, "BBox");
        ASSERT_NE(media, nullptr);
        EXPECT_STREQ(ezxml_attr_plain(media, "Name"), "MediaBox");
        auto edge = [&](const char* name) { return atof(ChildText(media, name)); };
        char width[32], height[32];
        // The differences are rounded to two decimals before they are compared, so small errors in
        // the subtraction do not matter.
        snprintf(width, sizeof width, "%.2f", edge("Right") - edge("Left"));
        snprintf(height, sizeof height, "%.2f", edge("Top") - edge("Bottom"));
        EXPECT_STREQ(width, c.width);
        EXPECT_STREQ(height, c.height);
        ASSERT_NE(media->next, nullptr);
        // A BBox without a Name stands for the CropBox.
        EXPECT_STREQ(ezxml_attr_plain(media->next, "Name"), "CropBox");
        size_t uid = strlen(ezxml_attr_plain(page, "UID"));
        EXPECT_TRUE(uid > 0 && uid <= 20) << uid;
        std::string link = ezxml_attr_plain(page, "LinkID");
        EXPECT_EQ(link.rfind("KVNPN", 0), 0u);
        // The first pass has nothing to compare with and only records the id.
        if (!firstLink.empty()) {
            EXPECT_EQ(link, firstLink);  // made once, then kept
        }
        firstLink = link;
        EXPECT_EQ(strlen(ezxml_attr_plain(page, "LinkID")), 25u);
    }
}

// ---------------------------------------------------------------------------
// Whole jobs of the server program.

class PageJobTest : public KvnDirTest {
protected:
    void SetUp() override {
        // The base class is set up before the resources are linked; the jobs below use relative
        // names for their files.
        KvnDirTest::SetUp();
        linkResources();
    }
    // Runs the job of the command file; the Command elements of its result
    // document (which the fixture keeps), none when it cannot be read.
    std::vector<EzxmlNode*> RunJob(const std::string& xml) {
        writeTextFile("job.xml", xml);
        ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
        const std::string text = readTextFile("r.xml");
        // EXPECT is used here because the ASSERT macros return without a value and so cannot stand
        // in a function that returns a vector.
        EXPECT_EQ(r.status, 0) << r.err << text;
        // Drops the first line before parsing. If there is no line break, npos + 1 wraps to 0 and
        // the whole text is parsed.
        result = std::make_unique<ResultDoc>(text.substr(text.find('\n') + 1));
        std::vector<EzxmlNode*> commands;
        EXPECT_TRUE(result->ok()) << text;
        for (EzxmlNode* c = ezxml_child_named(result->step("Commands"), "Command"); c; c = c->next)
            commands.push_back(c);
        return commands;
    }
    // Holds the document that the returned elements belong to. The next RunJob replaces it, so
    // elements of an earlier job must not be used after that.
    std::unique_ptr<ResultDoc> result;
};

// The commands act on one document in the order given, and each sees the changes of those before
// it. The extract comes before the box and angle changes, and the page count is taken before and
// after the deletion.
TEST_F(PageJobTest, OneJobChangesAndReportsThePages) {
    std::vector<EzxmlNode*> commands = RunJob(
        "<ZadevOdediz><Input><File>" + Corpus("pdflatex-4-pages.pdf") +
        "</File></Input><Output><File>out.pdf</File></Output><Commands>"
        "<Command Name=\"Num Pages\"/>"
        "<Command Name=\"Extract Page\"><StartPage>2</StartPage><EndPage>2</EndPage>"
        "<File>ex/p2.pdf</File></Command>"
        "<Command Name=\"Set BBox\"><StartPage>2</StartPage><EndPage>2</EndPage>"
        "<Type>TrimBox</Type><Left>10</Left><Top>800</Top><Right>500</Right>"
        "<Bottom>20</Bottom></Command>"
        "<Command Name=\"Crop\"><StartPage>1</StartPage><EndPage>1</EndPage><Left>10</Left>"
        "<Top>100</Top><Width>50</Width><Height>20</Height></Command>"
        "<Command Name=\"Rotate Pages\" Angle=\"-90\"><StartPage>2</StartPage>"
        "<EndPage>LastPage</EndPage></Command>"
        "<Command Name=\"Page BBox\"><StartPage>1</StartPage><EndPage>1</EndPage>"
        "<BBox Name=\"MediaBox\"/><BBox Name=\"TrimBox\"/></Command>"
        "<Command Name=\"Delete Page\"><StartPage>4</StartPage><EndPage>4</EndPage></Command>"
        "<Command Name=\"Num Pages\"/>"
        "</Commands></ZadevOdediz>");
    // One element for each command, so the indexes below follow the order of the job: 0 and 7 are
    // the page counts, 5 is the box report.
    ASSERT_EQ(commands.size(), 8u);
    for (EzxmlNode* c : commands)
        EXPECT_STREQ(ChildText(c, "Status"), "OK") << ezxml_attr_plain(c, "Name");
    EXPECT_STREQ(ChildText(commands[0], "NumPages"), "4");
    EXPECT_STREQ(ChildText(commands[7], "NumPages"), "3");
    EzxmlNode* page = ezxml_child_named(commands[5], "Page");
    ASSERT_NE(page, nullptr);
    EzxmlNode* media = ezxml_child_named(page, "BBox");
    ASSERT_NE(media, nullptr);
    EXPECT_STREQ(ezxml_attr_plain(media, "Name"), "MediaBox");
    // The report follows the crop of page 1, and the MediaBox still has its full size.
    EXPECT_STREQ(ChildText(media, "Top"), "841.8900");
    EXPECT_STREQ(ChildText(media, "Right"), "595.2760");
    ASSERT_NE(media->next, nullptr);
    EXPECT_STREQ(ezxml_attr_plain(media->next, "Name"), "TrimBox");
    EXPECT_EQ(media->next->child, nullptr);  // the page has none

    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    std::vector<Json> pages = PageDicts("out.pdf");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0]["/Rotate"].n, 0);
    // The angle -90 is stored as 270. Pages 2 and 3 of the output are turned; page 4 was turned
    // too and then deleted.
    EXPECT_EQ(pages[1]["/Rotate"].n, 270);
    EXPECT_EQ(pages[2]["/Rotate"].n, 270);
    // Left 10, top 100, width 50 and height 20 give right 60 and bottom 80, here in PDF order.
    EXPECT_EQ(Numbers(pages[0]["/CropBox"]), (std::vector<double>{10, 80, 60, 100}));
    EXPECT_EQ(Numbers(pages[1]["/TrimBox"]), (std::vector<double>{10, 20, 500, 800}));
    EXPECT_EQ(qpdfCheck("ex/p2.pdf").status, 0);
    EXPECT_EQ(PageDicts("ex/p2.pdf").size(), 1u);
    // The text of the extracted page must be that of page 2 in the source.
    EXPECT_EQ(pdfToText("ex/p2.pdf", {"-f", "1", "-l", "1"}).out,
              pdfToText(Corpus("pdflatex-4-pages.pdf"), {"-f", "2", "-l", "2"}).out);
}

// The GoTo links of one page as "pdfbench annots --dests" resolves them:
// the target page (from 1, 0 none) or "error".
std::vector<std::string> LinkTargets(const std::string& path, int page) {
    std::vector<std::string> out;
    // Resolves the links with a separate program, which takes the page number as its last
    // argument.
    ProcResult r = procRun(
        {std::string(ZV_BIN_DIR) + "/pdfbench", "annots", "--dests", path, std::to_string(page)});
    size_t at = 0;
    // Jumps to the first tab of the next line that has one, so lines without a tab are passed
    // over. A line adds at most one entry.
    while ((at = r.out.find('\t', at)) != std::string::npos) {
        size_t end = r.out.find('\n', at);
        std::string line = r.out.substr(at, end - at);
        // The 6 is the length of the tab and "dest=". The value runs from there to the next space,
        // so a line with "dest=4 " gives "4".
        if (size_t d = line.find("\tdest="); d != std::string::npos)
            out.push_back(line.substr(d + 6, line.find(' ', d) - d - 6));
        else if (line.find("dest-error") != std::string::npos)
            out.push_back("error");
        // Continues after the line break, or ends the loop when the last line has none.
        at = end == std::string::npos ? end : end + 1;
        if (at == std::string::npos) break;
    }
    return out;
}

// Pages 3 to 5 of a file with 509 links, each written to a file of its own:
// every link resolves in its file (to its own page, or to none when the
// target was another page), and the job's output keeps the source's named
// destinations and no link id.
TEST_F(PageJobTest, ExtractPageKeepsLinksResolvable) {
    const std::string geo = Corpus("GeoTopo-komprimiert.pdf");
    // Skipped rather than failed where the link tool or the sample file is absent.
    if (!fs::exists(std::string(ZV_BIN_DIR) + "/pdfbench") || !fs::exists(geo))
        GTEST_SKIP() << "benchmarks or sample files missing";
    std::vector<EzxmlNode*> commands =
        RunJob("<ZadevOdediz><Input><File>" + geo +
               "</File></Input><Output><File>out.pdf</File></Output><Commands>"
               "<Command Name=\"Extract Page\"><StartPage>3</StartPage><EndPage>5</EndPage>"
               "<File>ex/p[PAGENUM].pdf</File></Command></Commands></ZadevOdediz>");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_STREQ(ChildText(commands[0], "Status"), "OK");
    EXPECT_EQ(pdfInfo("out.pdf", {"-dests"}).out, pdfInfo(geo, {"-dests"}).out);
    // Searches the raw bytes of the file for the name of the link id entry.
    EXPECT_EQ(readTextFile("out.pdf").find("PageLinkID"), std::string::npos);
    int links = 0;
    for (int page = 3; page <= 5; page++) {
        SCOPED_TRACE(page);
        const std::string file = "ex/p000" + std::to_string(page) + ".pdf";  // [PAGENUM] is %04d
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(qpdfCheck(file).status, 0);
        EXPECT_EQ(readTextFile(file).find("PageLinkID"), std::string::npos);
        // The page keeps its number in the source but is page 1 of its own file.
        std::vector<std::string> source = LinkTargets(geo, page);
        std::vector<std::string> copied = LinkTargets(file, 1);
        ASSERT_EQ(copied.size(), source.size());
        // For page 4 a source target of "4" must become "1", and a target of "5" must become "0".
        // A source entry "error" must also give "0".
        for (size_t i = 0; i < source.size(); i++)
            EXPECT_EQ(copied[i], source[i] == std::to_string(page) ? "1" : "0") << i;
        links += int(source.size());
    }
    // Without a link on these pages the comparisons above would have checked nothing.
    EXPECT_GT(links, 0);
}

// A page whose text a form draws with the page's font, cropped in a job:
// the saved page keeps the font (its text and fonts as before) and shows
// inside the crop box what the source showed there.
TEST_F(PageJobTest, CropKeepsTheFontAFormTakesFromThePage) {
    // The form relies on the font resources of the page, so the text survives only if saving keeps
    // what the page itself does not seem to use.
    writeTextFile("in.pdf", formTextPage().classic());
    std::vector<EzxmlNode*> commands = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File>"
        "</Output><Commands><Command Name=\"Crop\"><Left>20</Left><Top>180</Top>"
        "<Right>170</Right><Bottom>30</Bottom></Command></Commands></ZadevOdediz>");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_STREQ(ChildText(commands[0], "Status"), "OK");
    ProcResult check = qpdfCheck("out.pdf");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(Numbers(PageDicts("out.pdf").at(0)["/CropBox"]),
              (std::vector<double>{20, 30, 170, 180}));
    ProcResult text = pdfToText("out.pdf");
    EXPECT_EQ(text.err, "");
    EXPECT_NE(text.out.find("Text in a form"), std::string::npos) << text.out;
    // The text is compared whole with that of the input: cropping changes the view, not the
    // content.
    EXPECT_EQ(text.out, pdfToText("in.pdf").out);
    EXPECT_EQ(fontsWithoutObjects(pdfFonts("out.pdf").out),
              fontsWithoutObjects(pdfFonts("in.pdf").out));
    // At 72 dpi the crop box is the 150 pixels square 20 pixels in from the
    // source page's top left.
    ProcResult cropped = pdfToPpm("out.pdf", {"-r", "72", "-cropbox"});
    ProcResult source =
        pdfToPpm("in.pdf", {"-r", "72", "-x", "20", "-y", "20", "-W", "150", "-H", "150"});
    ASSERT_EQ(cropped.status, 0);
    ASSERT_EQ(source.status, 0);
    // Compared inside EXPECT_TRUE, so a difference does not print the bytes of two images.
    EXPECT_TRUE(cropped.out == source.out);
}

// A change of the boxes earlier in the job is no edit of the content: the
// page holding text is extracted from its stored streams, its text whole.
TEST_F(PageJobTest, ExtractAfterABoxChangeKeepsTheText) {
    // Page 1 holds the text and page 2 is empty, so the extracted text can come only from the
    // first page.
    PdfBuild b = onePage();
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 14 Tf 40 200 Td (Words on the first page) Tj ET");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[6] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>";
    writeTextFile("in.pdf", b.classic());
    const std::string source = pdfToText("in.pdf", {"-f", "1", "-l", "1"}).out;
    // Makes sure that the source text was read at all, as two empty texts would also compare
    // equal.
    ASSERT_NE(source.find("Words on the first page"), std::string::npos) << source;
    // Both ways of setting a box are tried. "Set BBox" without a Type changes the CropBox, so the
    // two must give the same result.
    for (const char* change :
         {"<Command Name=\"Crop\"><Left>10</Left><Top>290</Top><Right>290</Right>"
          "<Bottom>10</Bottom></Command>",
          "<Command Name=\"Set BBox\"><Left>10</Left><Top>290</Top><Right>290</Right>"
          "<Bottom>10</Bottom></Command>"}) {
        SCOPED_TRACE(change);
        // Removed so that the second round cannot pass with the file of the first.
        std::filesystem::remove("p1.pdf");
        // The job has no Output step; the extracted file is the only document it writes.
        std::vector<EzxmlNode*> commands = RunJob(
            std::string("<ZadevOdediz><Input><File>in.pdf</File></Input><Commands>") + change +
            "<Command Name=\"Extract Page\"><StartPage>1</StartPage><EndPage>1</EndPage>"
            "<File>p1.pdf</File></Command></Commands></ZadevOdediz>");
        ASSERT_EQ(commands.size(), 2u);
        for (EzxmlNode* c : commands)
            EXPECT_STREQ(ChildText(c, "Status"), "OK") << ezxml_attr_plain(c, "Name");
        ProcResult check = qpdfCheck("p1.pdf");
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(pdfToText("p1.pdf").out, source);
        // The extracted page carries the box set earlier in the job, so the change is kept along
        // with the text.
        EXPECT_EQ(Numbers(PageDicts("p1.pdf").at(0)["/CropBox"]),
                  (std::vector<double>{10, 10, 290, 290}));
    }
}

// A two-page file whose first page is a form: deleting that page leaves no
// field in the saved file; deleting the other keeps all nine.
TEST_F(PageJobTest, DeletePageTakesItsFieldsAlong) {
    // Joins page 1 of the form and page 1 of a plain document with qpdf, so that the fields all
    // sit on the first of two pages.
    ASSERT_EQ(procRun({"qpdf", "--empty", "--pages", Corpus("libreoffice-form.pdf"), "1",
                       Corpus("pdflatex-4-pages.pdf"), "1", "--", "two.pdf"})
                  .status,
              0);
    // Lists the page of each form field, counted from 1, as qpdf sees it. The length of the list
    // is the number of fields.
    auto fields = [](const char* file) {
        Json j = Json::parse(qpdfJson(file, {"--json-key=acroform"}).out);
        std::vector<int> pages;
        for (const Json& f : j["acroform"]["fields"].items)
            pages.push_back(int(f["pageposfrom1"].n));
        return pages;
    };
    // Confirms the starting point of nine fields on page 1, on which both cases rest.
    ASSERT_EQ(fields("two.pdf"), std::vector<int>(9, 1));
    // Without page 1 no field may be left. Without page 2 the nine stay, still on page 1.
    struct Case {
        const char* page;
        std::vector<int> left;
    } cases[] = {{"1", {}}, {"2", std::vector<int>(9, 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // The second round must be judged by a file of its own.
        std::filesystem::remove("out.pdf");
        std::vector<EzxmlNode*> commands = RunJob(
            std::string("<ZadevOdediz><Input><File>two.pdf</File></Input><Output><File>out.pdf"
                        "</File></Output><Commands><Command Name=\"Delete Page\"><StartPage>") +
            c.page + "</StartPage><EndPage>" + c.page +
            "</EndPage></Command></Commands></ZadevOdediz>");
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_STREQ(ChildText(commands[0], "Status"), "OK");
        ProcResult check = qpdfCheck("out.pdf");
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(fields("out.pdf"), c.left);
        // Either deletion leaves one of the two pages.
        EXPECT_EQ(PageDicts("out.pdf").size(), 1u);
    }
}

}  // namespace
