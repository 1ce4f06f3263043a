// Picture items of a page: items made from the images of built pages, the
// list's cleaning and order, render areas, the picture macros and template
// expansion with a current picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"

namespace {

// A 2 x 2 RGB image, samples in hexadecimal.
const char kImage[] =
    "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
    "/BitsPerComponent 8 /Filter /ASCIIHexDecode";
// Twelve bytes in hexadecimal: red and green in the top row, blue and white below. The ">" ends
// the data for ASCIIHexDecode.
const char kImageData[] = "ff0000 00ff00 0000ff ffffff>";

// A 400 x 300 page drawing the content with image /Im1, and /Im2, the same
// image in the optional content group that is off.
PdfBuild imagePage(const std::string& content) {
    // Tests replace single objects by number before the file is written, so these numbers are
    // relied on: 1 is the catalog, 3 the page, 4 its content, 5 the image and 7 the image in group
    // 6. A test that replaces object 3 must list again the resources its content uses.
    PdfBuild b;
    b.objects[1] =
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >> "
        ">>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R"
        " /Resources << /XObject << /Im1 5 0 R /Im2 7 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = PdfBuild::stream(kImage, kImageData);
    b.objects[6] = "<< /Type /OCG /Name (hidden) >>";
    b.objects[7] = PdfBuild::stream(std::string(kImage) + " /OC 6 0 R", kImageData);
    return b;
}

// Gives each test one page and helpers to look at its picture list. Tests either analyse real
// content drawn through imagePage, or open a blank page and fill the list by hand with AddItem and
// pageAddRenderArea, which lets them run one list step at a time.
class PicListTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;
    KVNPage* page = nullptr;

    // Opens the built file as a runway document and takes its first page.
    void Open(PdfBuild b, const std::string& trailer = "/Root 1 0 R", uint32_t features = 0) {
        const std::string path = at("pictures.pdf");
        writeTextFile(path, b.classic(trailer));
        doc = kvnDocCreate(runway, path.c_str(), features);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        page = kvnDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << kvnErrorText();
    }
    // Released from the inside out: the page belongs to the document, and the document was made
    // with the runway that the base fixture takes down last.
    void TearDown() override {
        kvnPageRelease(page);
        kvnDocFree(doc);
        RunwayTest::TearDown();
    }

    // A snapshot of the list in its current order. The pointers are the page's own items, so they
    // go stale once the list is freed, rebuilt or has items dropped.
    std::vector<PicItem*> Items() {
        std::vector<PicItem*> items;
        for (DItem* d = page->pictures; d; d = d->next) items.push_back(asPicture(d));
        return items;
    }

    // An image-like item on the page with the visible box (top, left,
    // bottom, right), put at the head of the list.
    PicItem* AddItem(DPRect box) {
        auto* pic = asPicture(dItemCreate(KVN_DITEM_PICTURE, page));
        EXPECT_NE(pic, nullptr);
        pic->visibleBox = pic->pageBox = box;
        pic->pixelWidth = pic->pixelHeight = 10;
        // Going in at the head means that items stand in the reverse of the order they were added,
        // so a sorting test does not start from an already sorted list.
        pic->item.next = page->pictures;
        page->pictures = &pic->item;
        return pic;
    }
};

TEST_F(PicListTest, ItemsFollowTheImageMatrixAndSkipHiddenImages) {
    Open(
        imagePage("q 100 0 0 50 10 20 cm /Im1 Do Q\n"
                  "q -100 0 0 50 300 20 cm /Im1 Do Q\n"
                  "q 100.4 0 0 -50.6 10 250 cm /Im1 Do Q\n"
                  "q 100 0 0 50 200 200 cm /Im2 Do Q\n"));
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    std::vector<PicItem*> items = Items();
    ASSERT_EQ(items.size(), 3u);  // the hidden one gets none
    // The flipped drawing spans y 199.4 to 250 on a page 300 high, so its top is 50 down, and
    // 100.4 x 50.6 rounds to 100 x 51. The plain one reaches y 70, hence 230. The mirrored one
    // starts at x 300 and runs back 100, so its left edge is 200.
    struct Want {
        float left, top;
        int32_t width, height, upsideDown, mirrored;
    };
    // Sorted: the two on the left stacked (top first), then the right one.
    // Boxes as displayed: y down from the page's top.
    const Want want[] = {
        {10, 50, 100, 51, 1, 0}, {10, 230, 100, 50, 0, 0}, {200, 230, 100, 50, 0, 1}};
    for (size_t i = 0; i < items.size(); i++) {
        SCOPED_TRACE(i);
        const PicItem* pic = items[i];
        EXPECT_EQ(pic->number, int32_t(i));
        EXPECT_EQ(pic->pixelWidth, 2);
        EXPECT_EQ(pic->pixelHeight, 2);
        EXPECT_EQ(pic->components, 3);
        EXPECT_STREQ(picGetColourSpace(pic), "DeviceRGB");
        EXPECT_EQ(pic->width, want[i].width);
        EXPECT_EQ(pic->height, want[i].height);
        EXPECT_EQ(pic->upsideDown, want[i].upsideDown);
        EXPECT_EQ(pic->mirrored, want[i].mirrored);
        EXPECT_NEAR(pic->visibleBox.left, want[i].left, 0.01);
        EXPECT_NE(pic->imageValue, nullptr);
        EXPECT_EQ(kvnPicGetVisObj(pic), pic->image);
        EXPECT_EQ(pageCountPictures(page), 3);
    }
    // The runway's rectangle order swaps the middle values.
    DPRect box{};
    kvnPicGetBox(items[1], &box);
    EXPECT_EQ(box.bottom, items[1]->visibleBox.left);
    EXPECT_EQ(kvnPageFindPictureAt(page, &items[2]->visibleBox), items[2]);
    const DPRect nowhere{5, 5, 1, 1};
    EXPECT_EQ(kvnPageFindPictureAt(page, &nowhere), nullptr);
}

// An image tagged as the content of a table cell belongs to that cell, and
// leaves it before the page's tables are freed.
TEST_F(PicListTest, ATaggedImageGoesIntoItsTableCell) {
    // Only the first image stands inside a marked-content sequence, with MCID 0; the second is
    // drawn without a tag and must stay out of the table.
    PdfBuild b = imagePage(
        "/TD <</MCID 0>> BDC q 100 0 0 50 10 20 cm /Im1 Do Q EMC\n"
        "q 100 0 0 50 200 200 cm /Im1 Do Q\n");
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R /StructParents 0"
        " /Resources << /XObject << /Im1 5 0 R >> >> >>";
    // The page's StructParents 0 selects the array under key 0, and MCID 0 selects its first
    // entry, element 13. That is the TD, whose parents are the row 12 and the table 11, so the
    // image ends up in that cell.
    b.objects[10] = "<< /Type /StructTreeRoot /K 11 0 R /ParentTree << /Nums [0 [13 0 R]] >> >>";
    b.objects[11] = "<< /Type /StructElem /S /Table /P 10 0 R /K 12 0 R >>";
    b.objects[12] = "<< /Type /StructElem /S /TR /P 11 0 R /K 13 0 R >>";
    b.objects[13] = "<< /Type /StructElem /S /TD /P 12 0 R /Pg 3 0 R /K 0 >>";
    Open(b, "/Root 1 0 R", KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_TAG_ENTITIES);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    std::vector<PicItem*> items = Items();
    ASSERT_EQ(items.size(), 2u);
    // Picks the items by their cell, not by their place in the list, so the test does not depend
    // on the sort. If neither has a cell, the assertion below stops the test.
    PicItem* tagged = items[0]->tableCell ? items[0] : items[1];
    PicItem* plain = tagged == items[0] ? items[1] : items[0];
    ASSERT_NE(tagged->tableCell, nullptr);
    EXPECT_EQ(plain->tableCell, nullptr);
    auto* cell = static_cast<TableCell*>(tagged->tableCell);
    ASSERT_EQ(cell->itemCount, 1);
    EXPECT_EQ(cell->items[0], &tagged->item);
    EXPECT_EQ(pageCountTables(page), 1);
    // Taken off the page's list and freed on its own, it leaves its cell.
    DItem** link = &page->pictures;
    while (*link != &tagged->item) link = &(*link)->next;
    *link = tagged->item.next;
    // The item was unlinked by hand first, so the page cannot reach it again. Freeing it must also
    // take it out of the cell, or the cell would keep a pointer to freed memory when the tables
    // are cleared. The cell is read before kvnPageClearAnalysis for the same reason: it goes with
    // the tables.
    picFree(tagged);
    EXPECT_EQ(cell->itemCount, 0);
    kvnPageClearAnalysis(page);
    EXPECT_EQ(page->pictures, nullptr);
}

TEST_F(PicListTest, PageComplexityStopsTheScanAboveItsLimit) {
    std::string content;
    for (int i = 0; i < 4; i++)
        content += "q 10 0 0 10 " + std::to_string(20 * i + 5) + " 5 cm /Im1 Do Q\n";
    Open(imagePage(content));
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    EXPECT_EQ(pageCountPictures(page), 4);
    // Building again replaces the list, so the count stays at 4 and does not grow to 8.
    kvnRunwaySetLimit(runway, KVN_LIMIT_PAGE_COMPLEXITY, 4);  // exactly the limit: all
    ASSERT_EQ(pageBuildPictureList(page), 0);
    EXPECT_EQ(pageCountPictures(page), 4);
    // One object above the limit empties the list instead of cutting it to three, and the call
    // still returns 0. Callers cannot tell this from a page without pictures by the return code.
    kvnRunwaySetLimit(runway, KVN_LIMIT_PAGE_COMPLEXITY, 3);
    ASSERT_EQ(pageBuildPictureList(page), 0);
    EXPECT_EQ(pageCountPictures(page), 0);
}

TEST_F(PicListTest, RenderAreasAreCutToThePageAndSized) {
    Open(imagePage(""));
    const DPRect& crop = page->geometry.cropBox;
    ASSERT_EQ(crop.right - crop.left, 400);
    struct Case {
        const char* name;
        DPRect box;
        int imageBox;
        bool made;
        int32_t width, height, flags;
        float right;
    };
    // Worked through: 110.4 - 10 = 100.4 gives 100 and 160.6 - 110 = 50.6 gives 51. The area from
    // 350 to 450 is cut at the page's 400, which leaves 50. An area that starts at 400 has no
    // width left and makes no item, without an error. Flags are 2 for a plain area, and an image
    // box adds 4.
    const Case cases[] = {
        {"100.4 x 50.6 rounds half up", {160.6f, 10, 110, 110.4f}, 0, true, 100, 51, 2, 110.4f},
        {"image box", {60, 10, 10, 60}, 1, true, 50, 50, 6, 60},
        {"past the right edge is cut", {60, 350, 10, 450}, 0, true, 50, 50, 2, 400},
        {"wholly off the page", {60, 410, 10, 450}, 0, false, 0, 0, 0, 0},
        {"touching the edge only", {60, 400, 10, 450}, 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case so that the head of the list is this case's area, or null when
        // none was made.
        pageFreePictures(page);
        EXPECT_EQ(pageAddRenderArea(page, &c.box, c.imageBox, 7), 0) << kvnErrorText();
        PicItem* pic = asPicture(page->pictures);
        ASSERT_EQ(pic != nullptr, c.made);
        // For the cases that make nothing, the remaining expected values are only placeholders and
        // must not be compared.
        if (!pic) continue;
        EXPECT_EQ(pic->pixelWidth, c.width);
        EXPECT_EQ(pic->pixelHeight, c.height);
        EXPECT_EQ(pic->outputWidth, c.width);
        EXPECT_EQ(pic->outputHeight, c.height);
        EXPECT_EQ(pic->flags, c.flags);
        EXPECT_EQ(pic->source, 7);
        EXPECT_EQ(pic->components, 3);
        // An area has no image object behind it, yet it still reports three components and
        // DeviceRGB, as a rendered picture would.
        EXPECT_EQ(pic->image, nullptr);
        EXPECT_STREQ(picGetColourSpace(pic), "DeviceRGB");
        EXPECT_FLOAT_EQ(pic->visibleBox.right, c.right);
    }
    // Numbers and sequences advance with every area made.
    pageFreePictures(page);
    const DPRect box{60, 10, 10, 60};
    ASSERT_EQ(pageAddRenderArea(page, &box, 0, 0), 0);
    ASSERT_EQ(pageAddRenderArea(page, &box, 0, 0), 0);
    const std::vector<PicItem*> items = Items();
    // New areas go to the head of the list, so items[0] is the later one and carries the higher
    // numbers.
    EXPECT_EQ(items[0]->sequence, items[1]->sequence + 1);
    EXPECT_EQ(items[0]->entityNumber, items[1]->entityNumber + 1);
}

TEST_F(PicListTest, AWholePageAreaShrinksToTheContentWhenAutoCropped) {
    Open(imagePage("q 100 0 0 50 10 20 cm /Im1 Do Q\n"));
    const DPRect whole = page->geometry.cropBox;
    doc->features |= KVN_FEATURE_FULL_PAGE_RENDER;
    ASSERT_EQ(pageAddRenderArea(page, &whole, 0, 0), 0);
    EXPECT_EQ(asPicture(page->pictures)->pixelWidth, 400);  // one of the two: the page
    pageFreePictures(page);
    // The features are changed on the open document and the next call sees them. With both set,
    // the area shrinks from the page's 400 to the drawn image, x 10 to 110 and y 20 to 70, so 100
    // x 50.
    doc->features |= KVN_FEATURE_AUTO_CROP_RENDER;
    ASSERT_EQ(pageAddRenderArea(page, &whole, 0, 0), 0) << kvnErrorText();
    const PicItem* pic = asPicture(page->pictures);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->pixelWidth, 100);
    EXPECT_EQ(pic->pixelHeight, 50);
    EXPECT_NEAR(pic->visibleBox.left, 10, 0.01);
}

TEST_F(PicListTest, RemoveRenderedTextMakesTheGivenBoxADeadZone) {
    Open(imagePage(""));
    // Must be set before the area is added, because adding the area is what creates the dead zone;
    // no analysis runs in between.
    doc->features |= KVN_FEATURE_REMOVE_RENDERED_TEXT;
    const DPRect box{100, 350, 10, 450};  // past the page: the zone keeps the box given
    ASSERT_EQ(pageAddRenderArea(page, &box, 0, 0), 0);
    const DPRect inside{90, 360, 20, 380};
    EXPECT_TRUE(pageInDeadZone(page, &inside));
}

TEST_F(PicListTest, ItemsUnderRenderAreasAndOffThePageAreDropped) {
    Open(imagePage(""));
    const DPRect& crop = page->geometry.cropBox;
    struct Case {
        const char* name;
        DPRect item;  // visible box
        DPRect area;  // render area; an empty one adds none
        bool kept;
    };
    // The item is 100 wide and 10 high. An area starting at x 10 covers 90 of the 100 columns and
    // one starting at 9 covers 91, so exactly 90 % is still kept and only more than that drops the
    // item.
    const Case cases[] = {
        {"90 % under an area stays", {100, 0, 90, 100}, {100, 10, 0, 200}, true},
        {"91 % under an area goes", {100, 0, 90, 100}, {100, 9, 0, 200}, false},
        {"a whole-page area takes all", {20, 10, 10, 20}, crop, false},
        {"no area: kept", {20, 10, 10, 20}, {}, true},
        {"outside the page goes", {}, {}, false},
        {"touching the page's edge only goes", {20, 400, 10, 420}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pageFreePictures(page);
        PicItem* pic = AddItem(c.item);
        // A row without an area has an all-zero box, which has no width and is skipped here.
        if (c.area.right > c.area.left) {
            ASSERT_EQ(pageAddRenderArea(page, &c.area, 0, 0), 0);
        }
        ASSERT_EQ(pageDropCoveredPictures(page), 0);
        ASSERT_EQ(pageDropOffPagePictures(page), 0);
        bool found = false;
        // Compares addresses only: the item may be gone after the two drops, so `pic` must not be
        // read here.
        for (PicItem* p : Items()) found = found || p == pic;
        EXPECT_EQ(found, c.kept);
    }
}

TEST_F(PicListTest, SortingPutsSideBySideLeftFirstAndStackedTopFirst) {
    Open(imagePage(""));
    PicItem* lowLeft = AddItem({50, 10, 10, 100});
    PicItem* highRight = AddItem({250, 150, 200, 250});
    PicItem* topMiddle = AddItem({290, 60, 260, 120});
    PicItem* bottomMiddle = AddItem({200, 60, 120, 120});
    // lowLeft (x 10 to 100) overlaps the two middle items (x 60 to 120), so these three are
    // ordered by their tops: 290, 200, 50. highRight starts at 150, right of them all, and comes
    // last although its top of 250 is higher than two of theirs.
    ASSERT_EQ(pageSortPictures(page), 0);
    // lowLeft and topMiddle overlap across: the higher top comes first.
    const std::vector<PicItem*> items = Items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], topMiddle);
    EXPECT_EQ(items[1], bottomMiddle);
    EXPECT_EQ(items[2], lowLeft);
    EXPECT_EQ(items[3], highRight);
    for (size_t i = 0; i < items.size(); i++) EXPECT_EQ(items[i]->number, int32_t(i));
}

TEST_F(PicListTest, SideBySideLeftFirstEvenWhenTheRightIsHigher) {
    Open(imagePage(""));
    PicItem* left = AddItem({50, 10, 10, 100});
    PicItem* right = AddItem({290, 150, 200, 250});
    // The boxes share no columns (10 to 100 and 150 to 250), so height does not count. AddItem
    // left the right one at the head, so the sort has to swap them.
    ASSERT_EQ(pageSortPictures(page), 0);
    EXPECT_EQ(Items(), (std::vector<PicItem*>{left, right}));
}

TEST_F(PicListTest, PictureMacrosNameTheImageBeingWritten) {
    // Five filled rectangles before the image: it is the sixth object.
    Open(
        imagePage("0 0 1 1 re f 2 0 1 1 re f 4 0 1 1 re f 6 0 1 1 re f 8 0 1 1 re f\n"
                  "q 100 0 0 50 10 20 cm /Im1 Do Q\n"
                  "q BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n"));
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    StyleObject* style = kvnStyleCreate(runway);
    ASSERT_NE(style, nullptr);
    std::vector<PicItem*> items = Items();
    ASSERT_EQ(items.size(), 2u);
    // Told apart by kind, since the order in the list depends on where the images lie on the page.
    PicItem* xobject = dpImageIsInline(items[0]->image) ? items[1] : items[0];
    PicItem* inlined = xobject == items[0] ? items[1] : items[0];
    // Expands for one picture and frees both buffers. A null result becomes "<null>", so a failed
    // expansion cannot pass for an empty one.
    auto expand = [&](PicItem* pic, const char* text) {
        int length = 0;
        ichar* out = kvnPicExpandTemplateC(pic, style, text, &length);
        char* bytes = out ? istrtocAlloc(out) : nullptr;
        std::string s = bytes ? bytes : "<null>";
        free(bytes);
        free(out);
        return s;
    };
    // The number counts the page's objects from 0 and is padded to two digits: five rectangles
    // take 00 to 04, so this image is 05. Its id is object number 5. The inline image after it is
    // 06 and, having neither a resource name nor an object number, shows "Image" and 0.
    EXPECT_EQ(expand(xobject, "[IMAGE_NUM]-[IMAGE_TAG]-[IMAGE_XID]"), "05-Im1-5");
    EXPECT_EQ(expand(inlined, "[IMAGE_NUM] [IMAGE_TAG] [IMAGE_XID]"), "06 Image 0");
    // Outside a picture's expansion there is no image to name.
    EXPECT_EQ(Expand("[IMAGE_NUM]"), "");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
    int length = 0;
    // A null template is an error, not an empty text: it gives null, sets the length to -1 and
    // records a code.
    EXPECT_EQ(kvnPicExpandTemplate(xobject, style, nullptr, &length), nullptr);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
    // The current picture must be unset again after both good and failed expansions, or a later
    // macro would name an image that is no longer being written.
    EXPECT_EQ(page->currentPicture, nullptr);
    kvnStyleFree(style);
}

TEST_F(PicListTest, DocumentTextInAFileNameStaysInItsFolder) {
    // The resource name "../../x"; the page label "/tmp/x1".
    PdfBuild b = imagePage("q 100 0 0 50 10 20 cm /..#2F..#2Fx Do Q\n");
    // Decimal numbering with the prefix "/tmp/x" labels the first page "/tmp/x1".
    b.objects[1] =
        "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /D /P (/tmp/x) >>] >> >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R"
        " /Resources << /XObject << /..#2F..#2Fx 5 0 R >> >> >>";
    Open(b);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    StyleObject* style = kvnStyleCreate(runway);
    ASSERT_NE(style, nullptr);
    PicItem* pic = asPicture(page->pictures);
    ASSERT_NE(pic, nullptr);
    int length = 0;
    // Only while this is on are slashes that come from the document turned into "_"; the
    // template's own slash after DIR stays. It is switched off right after each call so that the
    // last expansion below sees plain text mode.
    kvnRunwaySetNameExpansion(runway, 1);
    ichar* out = kvnPicExpandTemplateC(pic, style, "DIR/[IMAGE_TAG].png", &length);
    kvnRunwaySetNameExpansion(runway, 0);
    ASSERT_NE(out, nullptr);
    char* text = istrtocAlloc(out);
    EXPECT_STREQ(text, "DIR/.._.._x.png");
    free(text);
    free(out);
    kvnRunwaySetNameExpansion(runway, 1);
    out = kvnPicExpandTemplateC(pic, style, "DIR/[PAGELABEL].png", &length);
    kvnRunwaySetNameExpansion(runway, 0);
    ASSERT_NE(out, nullptr) << kvnErrorText();
    text = istrtocAlloc(out);
    EXPECT_STREQ(text, "DIR/_tmp_x1.png");
    free(text);
    free(out);
    out = kvnPicExpandTemplateC(pic, style, "[IMAGE_TAG]", &length);
    text = istrtocAlloc(out);
    EXPECT_STREQ(text, "../../x");  // not a file name: the text as it is
    free(text);
    free(out);
    kvnStyleFree(style);
}

TEST_F(PicListTest, ItemsFromStreamsStandAlone) {
    Open(imagePage("q 100 0 0 50 10 20 cm /Im1 Do Q\n"));
    ASSERT_EQ(kvnPageAnalyse(page), 0);
    PicItem* listed = asPicture(page->pictures);
    ASSERT_NE(listed, nullptr);
    ASSERT_NE(listed->imageValue, nullptr);
    // Made from the engine's page and the bare stream, so there is no runway page and no placement
    // matrix. The displayed size is therefore 1 x 1, while the page box takes the pixel size of 2
    // x 2.
    PicItem* pic = picCreateFromStream(page->enginePage, listed->imageValue->u.stream);
    ASSERT_NE(pic, nullptr) << kvnErrorText();
    EXPECT_EQ(pic->item.page, nullptr);
    EXPECT_EQ(pic->entityNumber, 2);
    EXPECT_EQ(pic->sequence, 1);
    EXPECT_EQ(pic->width, 1);
    EXPECT_EQ(pic->height, 1);
    EXPECT_EQ(pic->pixelWidth, 2);
    EXPECT_FLOAT_EQ(pic->pageBox.top, 2);
    EXPECT_FLOAT_EQ(pic->pageBox.right, 2);
    // The item is on no list, so releasing the page would not free it.
    picFree(pic);
}

TEST_F(PicListTest, SuppressingWordsHidesTheirTextAndBringsItBack) {
    PdfBuild b = imagePage("BT /F1 12 Tf 20 200 Td (Some words here) Tj ET\n");
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R"
        " /Resources << /Font << /F1 7 0 R >> >> >>";
    b.objects[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    Open(b);
    // The test runs no analysis first, so this call has to find the page's words itself.
    ASSERT_EQ(kvnPageSuppressWords(page, 1), 0) << kvnErrorText();
    // Without this check both loops could pass without looking at a single word.
    ASSERT_GT(page->geometry.wordCount, 0u);
    for (uint64_t i = 0; i < page->geometry.wordCount; i++)
        EXPECT_TRUE(dpVisObjIsSuppressed(page->geometry.words[i].textObject));
    ASSERT_EQ(kvnPageSuppressWords(page, 0), 0);
    for (uint64_t i = 0; i < page->geometry.wordCount; i++)
        EXPECT_FALSE(dpVisObjIsSuppressed(page->geometry.words[i].textObject));
}

}  // namespace
