// Images and forms in page content: Do of image and form XObjects, inline
// images, sample pre-loading and reading, on pages made by the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/content/visual/dpform.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"

namespace {

// One page with the content and XObjects 10, 11, ... named /X0, /X1, ...
std::string imageDoc(const std::string& content, const std::vector<std::string>& xobjects = {}) {
    // Objects 1 to 4 are the catalog, the page tree, the page and its content. XObjects start at
    // 10, so a test can write 10 0 R or 11 0 R inside a form's Resources and know which of its
    // strings that reaches.
    PdfBuild b;
    std::string names;
    for (size_t i = 0; i < xobjects.size(); i++) {
        // The index gives both the object number and the name: the second string becomes object 11
        // and is named /X1 in the page's Resources.
        b.objects[10 + int(i)] = xobjects[i];
        names += " /X" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R";
    }
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // The page's Resources hold XObjects only, so the images and forms of these tests spell out
    // their colour spaces in their own dictionaries.
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /XObject <<" + names +
        " >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    return b.classic();
}

// Width and Height come from the caller in extra, and nothing matches them against data. That lets
// a test pass too few samples, or none when only the sizes matter.
std::string grayImage(const std::string& extra, const std::string& data) {
    return PdfBuild::stream(
        "/Type /XObject /Subtype /Image /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 " +
            extra,
        data);
}

// Opens a document made in memory, parses its first page and keeps that page for the checks. A
// test that parses several documents in one run frees the page itself before the next Parse, which
// overwrites the pointer.
class ImageTest : public DocFileTest {
protected:
    // Owned by the fixture: TearDown frees it if it is set. Code that frees it earlier must set it
    // to null, or it would be freed twice.
    DPPage* page = nullptr;
    // Stays -1 until a page has been obtained and parsed, so a check for 0 also fails when parsing
    // was never reached.
    int parseResult = -1;

    // Returns the first object of the page's list. Null means that the document did not open, that
    // it gave no page, or that the parsed page drew nothing, so tests whose subject draws nothing
    // add a small square. The parser's own result goes to parseResult, apart from the return
    // value.
    DPVisObj* Parse(const std::string& pdf) {
        if (!Open(pdf)) return nullptr;
        page = dpDocGetPage(doc, 0);
        if (!page) return nullptr;
        parseResult = dpPageParse(page);
        return page->listRoot.next;
    }
    void TearDown() override {
        // The page is freed while its document still exists; the base class's tear-down comes
        // after it.
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    // Collects images in drawing order. The walk goes down into groups, so an image drawn by a
    // form is found too, while images joined to a thin-image run are reached only through the
    // run's head.
    std::vector<DPVisObj*> Images() {
        std::vector<DPVisObj*> out;
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (dpVisObjIsImage(o)) out.push_back(o);
        return out;
    }
    // The sample record behind a drawing. Drawings of one XObject give the same pointer, so
    // releasing or changing it through one shows in the others.
    static DPImageData* Data(DPVisObj* o) { return dpImageGetPicInfo(o)->data; }
    // Copies the samples now in memory. An inline image has them after parsing; an XObject needs
    // dpImagePreLoad first.
    static std::vector<int> Bytes(DPVisObj* o) {
        DPImageData* d = Data(o);
        return std::vector<int>(d->data, d->data + d->dataLength);
    }
};

// The fractional width 10.2 is taken up to 11, so the 55 bytes are exactly 11 x 5 samples. The
// second matrix puts the unit square at 5 to 10 vertically, which gives the box checked for the
// second drawing.
TEST_F(ImageTest, OneXObjectDrawnTwiceSharesItsData) {
    ASSERT_NE(Parse(imageDoc("q 10 0 0 5 0 0 cm /X0 Do Q q 10 0 0 5 0 5 cm /X0 Do Q",
                             {grayImage("/Width 10.2 /Height 5", std::string(55, 'a'))})),
              nullptr);
    auto images = Images();
    ASSERT_EQ(images.size(), 2u);
    // Compares pointers, not contents: both drawings must use one record.
    EXPECT_EQ(Data(images[0]), Data(images[1]));
    EXPECT_EQ(dpImageGetPicInfo(images[0])->width, 11);
    EXPECT_EQ(dpImageGetPicInfo(images[1])->width, 11);
    EXPECT_FLOAT_EQ(images[1]->bbox.bottom, 5);
    EXPECT_FLOAT_EQ(images[1]->bbox.top, 10);
    EXPECT_STREQ(dpNameGetStr(dpImageGetResName(images[0])), "X0");
    EXPECT_EQ(dpImageGetAlignV(images[0]), 'M');
    EXPECT_EQ(dpImageGetAlignH(images[0]), 'C');
    EXPECT_EQ(dpImageGetScale(images[0]), 1);

    // A record enlarged by combining thin images gives later drawings the
    // image's own size.
    DPPicInfo* head = dpImageGetPicInfo(images[0]);
    // Imitates what combining does to a head: its own height 5 is kept in savedHeight while height
    // grows to 200. A later drawing must then get 5 and not 200.
    head->savedHeight = head->height;
    head->height = 200;
    DPObj* contents = dpDictValue(page->pageDict, "Contents");
    ASSERT_TRUE(contents && contents->type == DP_STREAM);
    // The objects of the extra parse are checked while this arena exists, so it is destroyed only
    // after the last look at them.
    KVNChain* arena = kvnChainCreate(65536);
    DPMatrix identity;
    dpMatrixIdentity(&identity);
    DPVisObj* extra = dpPageParseExtraStream(page, contents->u.stream, arena, &identity, nullptr);
    ASSERT_NE(extra, nullptr);
    // The returned list may begin with the image or with an object that leads to it, so one step
    // of the walk is allowed for.
    DPVisObj* again = dpVisObjIsImage(extra) ? extra : dpVisObjWalkNext(extra);
    ASSERT_TRUE(dpVisObjIsImage(again));
    EXPECT_EQ(dpImageGetPicInfo(again)->height, 5);
    // Only the size is kept apart from the enlarged record; the samples are still the shared ones.
    EXPECT_EQ(dpImageGetPicInfo(again)->data, Data(images[0]));
    kvnChainDestroy(arena);
}

TEST_F(ImageTest, WholeRealWidthStays) {
    // A real number without a fraction is not rounded up, so 10.0 stays 10, while 5.5 becomes 6.
    // The data may be empty because the sizes are known from the parse, without a pre-load.
    ASSERT_NE(Parse(imageDoc("/X0 Do", {grayImage("/Width 10.0 /Height 5.5", "")})), nullptr);
    auto images = Images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(dpImageGetPicInfo(images[0])->width, 10);
    EXPECT_EQ(dpImageGetPicInfo(images[0])->height, 6);
}

// A long-running process opens one document after another: a freed
// document's image records go with it, so the next one (which may be given
// the same addresses) reads its own sizes.
TEST_F(ImageTest, FreedDocumentLeavesNoImageRecords) {
    // The two sizes differ in both directions, so a record left over from the first document would
    // show up in the second as 10 or 500 instead of 3.
    const struct {
        const char* dims;
        int32_t width, height;
    } cases[] = {{"/Width 10 /Height 5", 10, 5}, {"/Width 3 /Height 7", 3, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dims);
        // The count is not tied to one document, so each round compares with the value found at
        // its start and not with 0.
        size_t before = dpImageCachedCount();
        ASSERT_NE(Parse(imageDoc("/X0 Do", {grayImage(c.dims, "")})), nullptr);
        auto images = Images();
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(dpImageGetPicInfo(images[0])->width, c.width);
        EXPECT_EQ(dpImageGetPicInfo(images[0])->height, c.height);
        // Enlarged as thin-image combining does, while the record is held.
        dpImageGetPicInfo(images[0])->width = 500;
        EXPECT_GT(dpImageCachedCount(), before);
        // The page goes first, then its document. Clearing page, doc and the entry in docs keeps
        // the tear-down from freeing them again.
        dpPageFree(page);
        page = nullptr;
        dpDocFree(doc);
        docs.pop_back();
        doc = nullptr;
        // Back to the count from before the document was opened: its records went with it, even
        // the one whose width was changed.
        EXPECT_EQ(dpImageCachedCount(), before);
    }
}

// content runs from BI to EI and bytes are the samples expected after parsing, with filter and
// Decode already applied.
struct InlineCase {
    const char* name;
    std::string content;
    std::vector<int> bytes;
};

TEST_F(ImageTest, InlineImagesReadExactly) {
    // The number of bytes follows from the size: 10 x 3 at 1 bit takes 2 bytes a row, so 6 in all,
    // and 3 x 2 RGB takes 18. After ID one space or one CR LF is dropped, so in the second case
    // the next line feed is already the sample 10. An inverting Decode gives 255 minus the sample:
    // 1 and 2 become 254 and 253, and with [1 0 0 1 1 0] only the first and third components turn.
    const InlineCase cases[] = {
        {"AHx skips a blank line",
         "BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID\r\n\r\nFF80>\nEI",
         {255, 128}},
        {"CR LF then data", std::string("BI /W 2 /H 1 /BPC 8 /CS /G ID\r\n\n\x0b EI"), {10, 11}},
        {"a space then data", "BI /W 2 /H 1 /BPC 8 /CS /G ID AB EI", {'A', 'B'}},
        {"bytes before EI skipped", "BI /W 2 /H 1 /BPC 8 /CS /G ID ABxyz\nEI", {'A', 'B'}},
        {"EIx is no end", "BI /W 2 /H 1 /BPC 8 /CS /G ID ABEIx EI", {'A', 'B'}},
        {"1-bit stencil 10 x 3",
         "BI /W 10 /H 3 /IM true ID 123456 EI",
         {'1', '2', '3', '4', '5', '6'}},
        {"RGB 3 x 2",
         "BI /W 3 /H 2 /BPC 8 /CS /RGB ID abcdefghijklmnopqr EI",
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q',
          'r'}},
        {"gray Decode [1 0] inverted",
         "BI /W 2 /H 1 /BPC 8 /CS /G /D [1 0] ID \x01\x02 EI",
         {254, 253}},
        {"RGB Decode inverted where it falls",
         "BI /W 1 /H 1 /BPC 8 /CS /RGB /D [1 0 0 1 1 0] ID \x01\x02\x03 EI",
         {254, 2, 252}},
    };
    // Counts the cases that got through their fatal checks. The number compared after the loop has
    // to follow when a case is added or removed.
    int n = 0;
    for (const InlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Parse replaces the pointer without freeing the old page, so the page of the previous
        // case is freed here.
        if (page) dpPageFree(page);
        page = nullptr;
        // The square after the image shows that the parser found the right EI: if it stopped too
        // early or too late, the rest of the content would not give this path.
        ASSERT_NE(Parse(imageDoc(c.content + " 0 0 5 5 re f")), nullptr);
        EXPECT_EQ(parseResult, 0);
        auto images = Images();
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(dpImageIsInline(images[0]));
        EXPECT_FLOAT_EQ(images[0]->opacity, 1.0f);
        EXPECT_EQ(Bytes(images[0]), c.bytes);
        // The content after EI still runs.
        EXPECT_EQ(dpVisObjGetType(dpVisListGetLast(page->listRoot.next)), DP_VIS_PATH);
        n++;
    }
    EXPECT_EQ(n, 9);
}

// Both dictionaries have an inverting Decode, but parsing records it only for the gray image. For
// RGB it is absent at this stage; the pre-load test shows such a Decode taking effect when the
// samples are read.
TEST_F(ImageTest, DecodeAtLoadOnlyForGray) {
    ASSERT_NE(
        Parse(imageDoc("/X0 Do /X1 Do",
                       {grayImage("/Width 1 /Height 1 /Decode [1 0]", "a"),
                        PdfBuild::stream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                         "/ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0]",
                                         "abc")})),
        nullptr);
    auto images = Images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_TRUE(Data(images[0])->decode.present);
    EXPECT_FLOAT_EQ(Data(images[0])->decode.values[0], 1);
    EXPECT_FLOAT_EQ(Data(images[0])->decode.values[1], 0);
    EXPECT_FALSE(Data(images[1])->decode.present);
}

// The RGB pixel 10, 20, 30 has only its second component inverted, 255 - 20 = 235, in both pixels.
// In the stencil [1 0] turns each bit, so 0x0f becomes 0xf0.
TEST_F(ImageTest, PreLoadInvertsWhereDecodeAsks) {
    ASSERT_NE(
        Parse(imageDoc("/X0 Do /X1 Do",
                       {PdfBuild::stream("/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                                         "/ColorSpace /DeviceRGB /Decode [0 1 1 0 0 1]",
                                         "\x0a\x14\x1e\x0a\x14\x1e"),
                        PdfBuild::stream("/Subtype /Image /Width 8 /Height 1 /ImageMask true "
                                         "/Decode [1 0]",
                                         "\x0f")})),
        nullptr);
    auto images = Images();
    ASSERT_EQ(images.size(), 2u);
    // An XObject's samples are read here and not at parsing, and the inversion is done on the copy
    // in memory.
    ASSERT_EQ(dpImagePreLoad(page, images[0]), 0);
    EXPECT_EQ(Bytes(images[0]), (std::vector<int>{10, 235, 30, 10, 235, 30}));
    ASSERT_EQ(dpImagePreLoad(page, images[1]), 0);
    EXPECT_EQ(Bytes(images[1]), (std::vector<int>{0xf0}));
    // Once only: a second pre-load leaves the samples alone.
    ASSERT_EQ(dpImagePreLoad(page, images[0]), 0);
    // Inverting twice would bring back 20, so 235 shows that the second call did nothing to the
    // samples.
    EXPECT_EQ(Bytes(images[0])[1], 235);
    // Frees the samples but leaves the record, whose data pointer becomes null.
    dpImageFreeData(doc, images[0]);
    EXPECT_EQ(Data(images[0])->data, nullptr);
    dpImageFreeData(doc, images[1]);
}

TEST_F(ImageTest, ShortDataShrinksTheHeightOnlyAbove90Percent) {
    // The image needs 10 x 10 = 100 bytes. With 95 there are nine whole rows, so the height drops
    // to 9. With 80 too much is missing and the height stays 10, as it does when nothing is
    // missing.
    struct {
        int bytes;
        int height;
    } cases[] = {{95, 9}, {80, 10}, {100, 10}};
    for (auto c : cases) {
        SCOPED_TRACE(c.bytes);
        if (page) dpPageFree(page);
        page = nullptr;
        ASSERT_NE(Parse(imageDoc("/X0 Do",
                                 {grayImage("/Width 10 /Height 10", std::string(c.bytes, 'z'))})),
                  nullptr);
        auto images = Images();
        ASSERT_EQ(images.size(), 1u);
        ASSERT_EQ(dpImagePreLoad(page, images[0]), 0);
        EXPECT_EQ(dpImageGetPicInfo(images[0])->height, c.height);
        // The length is the number of bytes that were there, 95 in the first case: it is neither
        // cut to the nine whole rows nor padded to 100.
        EXPECT_EQ(Data(images[0])->dataLength, c.bytes);
        // Reads past the data give 0.
        DPColour out{};
        // Column 9 of row 9 in rows of 10 is sample 99, the last of 100. Only the complete image
        // has it; the two short ones give 0 instead of reading past their buffer.
        dpImageReadRows(Data(images[0]), &out, 9, 9, 10);
        EXPECT_FLOAT_EQ(out.comps[0], c.bytes == 100 ? 'z' / 255.0f : 0.0f);
        dpImageFreeData(doc, images[0]);
    }
}

// An empty extra gives a form without BBox, Matrix or Resources. The names in its content are then
// looked up in the page's Resources, which one of the tests below uses to let a form draw itself.
std::string form(const std::string& extra, const std::string& content) {
    return PdfBuild::stream("/Type /XObject /Subtype /Form " + extra, content);
}

// The Matrix doubles and then moves by 10, so the BBox edge 100 lands at 2 x 100 + 10 = 210 and
// the filled square's edge 50 at 110. The objects hold these final positions, which is why the
// group's own formMatrix is the identity.
TEST_F(ImageTest, FormIsClippedToItsBBox) {
    ASSERT_NE(
        Parse(imageDoc("2 w /X0 Do 0 0 1 1 re f",
                       {form("/BBox [0 0 100 100] /Matrix [2 0 0 2 10 10]", "0 0 50 50 re f")})),
        nullptr);
    // The tree is a form group, in it a clip group, and in that the clip path followed by the
    // form's content. Without a BBox there is no clip level and the content sits directly under
    // the form group.
    DPVisObj* g = page->listRoot.next;
    ASSERT_TRUE(dpVisObjIsFormGroup(g));
    auto* f = static_cast<DPFormGroupObj*>(g);
    EXPECT_STREQ(dpNameGetStr(f->resName), "X0");
    EXPECT_TRUE(dpMatrixIsIdentity(&f->formMatrix));
    DPVisObj* clip = dpGroupGetFirstChild(g);
    ASSERT_TRUE(dpGroupIsClip(clip));
    DPVisObj* path = dpGroupGetFirstChild(clip);
    ASSERT_NE(dpVisObjAsPath(path), nullptr);
    EXPECT_EQ(dpVisObjAsPath(path)->paintOp, DP_PAINT_EOCLIP);
    EXPECT_FLOAT_EQ(path->bbox.left, 10);
    EXPECT_FLOAT_EQ(path->bbox.bottom, 10);
    EXPECT_FLOAT_EQ(path->bbox.right, 210);
    EXPECT_FLOAT_EQ(path->bbox.top, 210);
    // The dump indents by two spaces a level, so the searches check the nesting as well as the
    // kinds of object.
    std::string dump = pbDumpPage(page);
    EXPECT_EQ(dump.substr(0, 10), "Group Form") << dump;
    EXPECT_NE(dump.find("\n  Group Clip"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\n    Path EoClip"), std::string::npos) << dump;
    DPVisObj* filled = path->next;
    ASSERT_NE(dpVisObjAsPath(filled), nullptr);
    EXPECT_FLOAT_EQ(filled->bbox.right, 110);
    // The page's state comes back after the form.
    DPVisObj* after = g->next;
    ASSERT_NE(dpVisObjAsPath(after), nullptr);
    // The square's edge stays at 1, so the form's Matrix no longer applies, and the line width set
    // before the Do is still 2. A formResTop of -1 means that the stack of form resources is
    // empty.
    EXPECT_FLOAT_EQ(after->bbox.right, 1);
    EXPECT_FLOAT_EQ(page->gstate.lineWidth, 2);
    EXPECT_EQ(page->formResTop, -1);
}

TEST_F(ImageTest, FormDrawingItselfStopsAtLevel50) {
    // The form has no Resources, so /X0 in its content is found in the page's and is the form
    // itself.
    ASSERT_NE(Parse(imageDoc("/X0 Do", {form("", "0 0 1 1 re f /X0 Do")})), nullptr);
    int depth = 0;
    for (DPVisObj* g = page->listRoot.next; dpVisObjIsFormGroup(g);) {
        depth++;
        DPVisObj* c = dpGroupGetFirstChild(g);
        // Each level holds its square first and the next level's group after it. At the deepest
        // level the inner Do failed, so there is no sibling, and the loop ends on a null pointer.
        g = c ? c->next : nullptr;
    }
    EXPECT_EQ(depth, DP_FORM_MAX_DEPTH);
    EXPECT_EQ(page->formResTop, -1);
    EXPECT_EQ(page->gstateDepth, 0);
    // The Do at level 50 fails with error 20 and changes nothing.
    DPObj* x0 = dpPageGetResource(page, "XObject", "X0");
    ASSERT_TRUE(x0 && x0->type == DP_STREAM);
    // Fills the resource stack by hand up to the limit, so that the following call is the one too
    // many.
    for (int i = 0; i < DP_FORM_MAX_DEPTH; i++)
        ASSERT_EQ(dpPagePushFormResources(page, dpStreamGetDict(x0->u.stream)), 0);
    DPVisObj* group = nullptr;
    EXPECT_EQ(dpFormExecute(x0->u.stream, page->parseContext, nullptr, 0, nullptr, 1, &group),
              KVN_ERR_STACK_OVERFLOW);
    // The failed call hands out no group and leaves both stacks as they were: formResTop is still
    // the index of the last entry pushed here.
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(page->formResTop, DP_FORM_MAX_DEPTH - 1);
    EXPECT_EQ(page->gstateDepth, 0);
    while (page->formResTop >= 0) dpPagePopFormResources(page);
}

TEST_F(ImageTest, EmptyFormLeavesNoGroup) {
    // The form only saves, sets and restores a line width. Its group and the clip for its BBox
    // must both be gone, so the page's square is the first and only object.
    ASSERT_NE(Parse(imageDoc("3 w /X0 Do 0 0 1 1 re f",
                             {form("/BBox [0 0 10 10] /Matrix [5 0 0 5 0 0]", "q 9 w Q")})),
              nullptr);
    DPVisObj* first = page->listRoot.next;
    ASSERT_NE(dpVisObjAsPath(first), nullptr);
    EXPECT_EQ(first->next, nullptr);
    // Neither the 9 set inside the form nor its scaling by 5 may reach the page: the width is
    // still 3 and the matrix is the identity.
    EXPECT_FLOAT_EQ(dpVisObjAsPath(first)->lineWidth, 3);
    EXPECT_TRUE(dpMatrixIsIdentity(&page->gstate.ctm));
    EXPECT_EQ(page->gstate.extGTop, -1);
    EXPECT_EQ(page->formResTop, -1);
}

// The empty form draws nothing, but its Do stays in the content: the save's
// tidy pass must still see it used, or the page would name a missing XObject.
TEST_F(ImageTest, EmptyFormStaysUsed) {
    ASSERT_NE(Parse(imageDoc("/X0 Do 0 0 1 1 re f", {form("/BBox [0 0 10 10]", "q Q")})), nullptr);
    // Looks the stream up by its resource name, since no object on the page leads to a form that
    // drew nothing.
    DPStream* x0 = dpPageGetXObjectResource(page, "X0");
    ASSERT_NE(x0, nullptr);
    EXPECT_EQ(dpPageIsObjectUsed(page, dpStreamGetDict(x0)), 1);
}

TEST_F(ImageTest, OpiNameFromImageOrEnclosingForm) {
    // X0 is drawn once by the page and once, as /Im, by the form X1, which has an OPI name of its
    // own. The expected photo.tif is the part of the path after the last colon, without the ending
    // .lay.
    ASSERT_NE(
        Parse(imageDoc(
            "/X0 Do /X1 Do",
            {grayImage("/Width 1 /Height 1 /OPI << /1.3 << /F (Server:Images:photo.tif.lay) >> >>",
                       "a"),
             form("/OPI << /2.0 << /F << /F (a/b/c) >> >> >> /Resources << /XObject << /Im 10 0 R "
                  ">> >>",
                  "/Im Do")})),
        nullptr);
    auto images = Images();
    ASSERT_EQ(images.size(), 2u);
    char* a = dpImageGetOPIName(images[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "photo.tif");
    // The name is allocated for the caller, who frees it.
    free(a);
    // Inside a form its own OPI still wins.
    char* b = dpImageGetOPIName(images[1]);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "photo.tif");
    free(b);
    int32_t count = 0;
    // The array contains the image inside the form as well, in the same order as the walk. The
    // caller frees the array but not the objects it points to.
    DPVisObj** all = dpPageGetImageArray(page, &count, 1);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(all[0], images[0]);
    EXPECT_EQ(all[1], images[1]);
    free(all);
}

TEST_F(ImageTest, OpiOfTheFormWhenTheImageHasNone) {
    // Only the form is drawn by the page; the image is reached through the form's /Im. It has no
    // OPI entry, so the name comes from the form around it, and a/b/c gives its last part, c.
    ASSERT_NE(Parse(imageDoc("/X1 Do", {grayImage("/Width 1 /Height 1", "a"),
                                        form("/OPI << /2.0 << /F << /F (a/b/c) >> >> >> /Resources "
                                             "<< /XObject << /Im 10 0 R >> >>",
                                             "/Im Do")})),
              nullptr);
    auto images = Images();
    ASSERT_EQ(images.size(), 1u);
    char* b = dpImageGetOPIName(images[0]);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "c");
    free(b);
}

// x is the pixel to read in the first row and width the length of a row in pixels, which decides
// how bits are packed. expect lists the leading components of the result.
struct SampleCase {
    const char* name;
    uint8_t space;
    uint8_t count;
    uint8_t bits;
    std::vector<uint8_t> bytes;
    int32_t x;
    int32_t width;
    std::vector<float> expect;
};

TEST(ImageSamples, ReadNormalisedByDepth) {
    // Samples are divided by the largest value of their depth: 2-bit 0x80 holds 10 in its first
    // pixel, so 2/3, and 4-bit 0x50 holds 5, so 5/15. A 16-bit sample has its high byte first, so
    // 0x80 0x00 is 32768. In an Indexed space the value is a palette index and is not divided:
    // 0x20 read at pixel 1 is 2. A read beyond the bytes gives 0.
    const SampleCase cases[] = {
        {"8-bit RGB", DP_CS_DEVICE_RGB, 3, 8, {255, 128, 0}, 0, 1, {1.0f, 128 / 255.0f, 0.0f}},
        {"4-bit gray high", DP_CS_DEVICE_GRAY, 1, 4, {0xF0}, 0, 2, {1.0f}},
        {"4-bit gray low", DP_CS_DEVICE_GRAY, 1, 4, {0xF0}, 1, 2, {0.0f}},
        {"2-bit gray 10", DP_CS_DEVICE_GRAY, 1, 2, {0x80}, 0, 4, {2 / 3.0f}},
        {"2-bit gray 01", DP_CS_DEVICE_GRAY, 1, 2, {0x10}, 1, 4, {1 / 3.0f}},
        {"4-bit RGB", DP_CS_DEVICE_RGB, 3, 4, {0xF0, 0x50}, 0, 1, {1.0f, 0.0f, 1 / 3.0f}},
        {"4-bit CMYK", DP_CS_DEVICE_CMYK, 4, 4, {0xF0, 0x0F}, 0, 1, {1, 0, 0, 1}},
        {"16-bit gray", DP_CS_DEVICE_GRAY, 1, 16, {0x80, 0x00}, 0, 1, {32768 / 65535.0f}},
        {"1-bit Indexed", DP_CS_INDEXED, 1, 1, {0x40}, 1, 8, {1}},
        {"2-bit Indexed full index", DP_CS_INDEXED, 1, 2, {0x20}, 1, 4, {2}},
        {"8-bit Indexed", DP_CS_INDEXED, 1, 8, {7, 200}, 1, 2, {200}},
        {"past the data", DP_CS_DEVICE_GRAY, 1, 8, {9}, 3, 4, {0}},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader needs only the depth, the colour space with its component count, and the
        // bytes, so a record filled by hand does without a document.
        DPImageData d{};
        d.bitsPerComponent = c.bits;
        d.colour.space = c.space;
        d.colour.count = c.count;
        // The record points straight into this copy, which therefore has to live until the read is
        // done.
        std::vector<uint8_t> bytes = c.bytes;
        d.data = bytes.data();
        d.dataLength = int32_t(bytes.size());
        DPColour out{};
        // -7 is no possible sample, so a component that the reader leaves unwritten is noticed.
        for (float& v : out.comps) v = -7;
        ASSERT_EQ(dpImageReadRows(&d, &out, c.x, 0, c.width), 0);
        for (size_t i = 0; i < c.expect.size(); i++)
            EXPECT_NEAR(out.comps[i], c.expect[i], 1e-5) << i;
    }
}

TEST_F(ImageTest, BadImagesFailClearly) {
    // The first size needs 3 x 2^40 bytes, far more than a 32-bit length can hold. The second has
    // no width, and the third has 3 of its 16 bytes and no EI.
    const std::string cases[] = {
        "BI /W 1048576 /H 1048576 /BPC 8 /CS /RGB ID abc EI",
        "BI /W 0 /H 4 /BPC 8 /CS /G ID abc EI",
        "BI /W 4 /H 4 /BPC 8 /CS /G ID abc",
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        if (page) dpPageFree(page);
        page = nullptr;
        // Open is used here and not Parse, because such content may leave the page without objects
        // and Parse would then return null. For the same reason the parser's result is not
        // checked.
        ASSERT_NE(Open(imageDoc(content + " 0 0 1 1 re f")), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        dpPageParse(page);
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (dpVisObjIsImage(o)) {
                // 16 bytes is the largest honest size among the cases, 4 x 4 gray. A longer length
                // would mean that an impossible size had been believed.
                EXPECT_LE(Data(o)->dataLength, 16);
            }
    }
    // An XObject whose width is 0 is not pre-loaded.
    if (page) dpPageFree(page);
    page = nullptr;
    // There are four bytes of data, but a width of 0 gives no row to put them in, so the pre-load
    // answers with a range error.
    ASSERT_NE(Parse(imageDoc("/X0 Do", {grayImage("/Width 0 /Height 4", "abcd")})), nullptr);
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        if (dpVisObjIsImage(o)) {
            EXPECT_EQ(dpImagePreLoad(page, o), KVN_ERR_RANGE);
        }
}

// Pre-loaded samples of XObjects count in the document's image memory until
// they are released; an inline image's samples live in the page arena and
// do not count.
TEST_F(ImageTest, ImageMemoryCountsPreLoadedSamples) {
    // Four drawings of three images: X0 with 4 x 2 = 8 bytes is drawn first and third, X1 with 3
    // bytes second, and the inline image comes last.
    ASSERT_NE(Parse(imageDoc("/X0 Do /X1 Do /X0 Do BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI",
                             {grayImage("/Width 4 /Height 2", "abcdefgh"),
                              grayImage("/Width 3 /Height 1", "xyz")})),
              nullptr);
    auto images = Images();
    ASSERT_EQ(images.size(), 4u);
    // Parsing alone reads no XObject samples, so nothing is counted yet.
    EXPECT_EQ(doc->imageMemory, 0);
    for (DPVisObj* o : images) ASSERT_EQ(dpImagePreLoad(page, o), 0);
    // X0 is pre-loaded through two drawings but counted once, and the inline image adds nothing: 8
    // + 3 = 11.
    EXPECT_EQ(doc->imageMemory, 8 + 3);
    dpImageFreeData(doc, images[0]);
    EXPECT_EQ(doc->imageMemory, 3);
    // The second drawing of X0 shares the released data.
    dpImageFreeData(doc, images[2]);
    // Releasing the same data again must not subtract its 8 bytes twice.
    EXPECT_EQ(doc->imageMemory, 3);
    dpVisListReleaseImages(doc, page->listRoot.next);
    EXPECT_EQ(doc->imageMemory, 0);
    // Releasing the list's images leaves the inline samples in place, as they go only with the
    // page.
    EXPECT_EQ(Bytes(images[3]), (std::vector<int>{'a', 'b'}));
}

// The files of the page's image-file list are deleted by the call and when
// the page record goes; entries without a path are passed over.
TEST_F(ImageTest, PageImageFilesGoWithThePage) {
    ASSERT_NE(Parse(imageDoc("0 0 1 1 re f")), nullptr);
    // Puts an entry at the head of the page's list, which takes it over, and creates the file if
    // there is a path. ASSERT_NE leaves only the function it stands in, here the lambda, which
    // must therefore return nothing.
    auto add = [this](const std::string& path) {
        auto* node = static_cast<DPTempFileNode*>(calloc(1, sizeof(DPTempFileNode)));
        ASSERT_NE(node, nullptr);
        snprintf(node->path, sizeof node->path, "%s", path.c_str());
        node->next = page->imageFiles;
        page->imageFiles = node;
        if (!path.empty()) writeTextFile(path, "image");
    };
    add(at("first.png"));
    // New entries go to the front, so this empty one is met before first.png. The deletion has to
    // step over it and go on, not stop there.
    add("");
    dpPageDeleteImageFiles(page);
    EXPECT_FALSE(std::filesystem::exists(at("first.png")));
    // The list is emptied along with the files, so freeing the page later does not go through the
    // same entries again.
    EXPECT_EQ(page->imageFiles, nullptr);
    add(at("second.tif"));
    add(at("third.jpg"));
    // Lies in the same folder but not on the list: deletion goes by the entries, not by the
    // folder.
    writeTextFile(at("kept.png"), "not listed");
    dpPageFree(page);
    page = nullptr;
    EXPECT_FALSE(std::filesystem::exists(at("second.tif")));
    EXPECT_FALSE(std::filesystem::exists(at("third.jpg")));
    EXPECT_TRUE(std::filesystem::exists(at("kept.png")));
}

// A form whose own Resources name it draws itself 49 deep and stops; the
// page's state and the content after it are as without the form.
TEST_F(ImageTest, FormWhoseResourcesReachItself) {
    // /Me is object 10, the form itself, found this time through the form's own Resources and not
    // through the page's.
    ASSERT_NE(Parse(imageDoc(
                  "2 w /X0 Do 0 0 3 3 re f",
                  {form("/Resources << /XObject << /Me 10 0 R >> >>", "0 0 1 1 re f /Me Do")})),
              nullptr);
    int depth = 0;
    DPVisObj* g = page->listRoot.next;
    // Goes down as in the test above: the first child is the level's square, its sibling the next
    // level's group.
    for (DPVisObj* at = g; dpVisObjIsFormGroup(at);) {
        depth++;
        DPVisObj* c = dpGroupGetFirstChild(at);
        at = c ? c->next : nullptr;
    }
    EXPECT_EQ(depth, DP_FORM_MAX_DEPTH);
    EXPECT_EQ(page->formResTop, -1);
    EXPECT_EQ(page->gstateDepth, 0);
    // After the deepest Do failed, each level has still undone its own changes, so the page's
    // width and the empty stacks are back.
    EXPECT_FLOAT_EQ(page->gstate.lineWidth, 2);
    ASSERT_TRUE(dpVisObjIsFormGroup(g));
    DPVisObj* after = g->next;
    ASSERT_NE(dpVisObjAsPath(after), nullptr);
    EXPECT_FLOAT_EQ(after->bbox.right, 3);
}

// A form that draws itself three times goes down one chain to the limit;
// after that, until the outermost run ends, the other Do's of the form fail
// at once instead of repeating the descent (3^49 runs otherwise). The
// outermost run's other content is drawn, and a later Do of the form on the
// page goes as deep again.
TEST_F(ImageTest, FormDrawingItselfSeveralTimesStopsAtTheLimit) {
    // The first /Me of each level makes the descent, so the nested groups form one chain. When it
    // hits the limit the remaining Do's fail, yet the square between them is still drawn at each
    // level. One Do on the page thus gives as many squares as groups.
    ASSERT_NE(Parse(imageDoc("/X0 Do 0 0 3 3 re f /X0 Do",
                             {form("/Resources << /XObject << /Me 10 0 R >> >>",
                                   "/Me Do /Me Do 0 0 1 1 re f /Me Do")})),
              nullptr);
    DPVisObj* outer = page->listRoot.next;
    ASSERT_TRUE(dpVisObjIsFormGroup(outer));
    // The outer run and one chain of nested runs below it, each level with
    // its square; the same again after the page's square.
    auto forms = [](DPVisObj* group, int* squares) {
        int n = 0;
        // The walk leaves the group when it reaches the group's next sibling, or null when the
        // group is the last object. Squares of the form are told from the page's own by their
        // width, 1 against 3.
        for (DPVisObj* o = group; o && o != group->next; o = dpVisObjWalkNext(o)) {
            n += dpVisObjIsFormGroup(o);
            *squares += dpVisObjAsPath(o) && o->bbox.right - o->bbox.left == 1;
        }
        return n;
    };
    // Never reset, so the count after the second run is twice the limit.
    int squares = 0;
    EXPECT_EQ(forms(outer, &squares), DP_FORM_MAX_DEPTH);
    EXPECT_EQ(squares, DP_FORM_MAX_DEPTH);
    ASSERT_NE(outer->next, nullptr);
    // The page's list is the first run, the square 3 wide, then the second run. The second goes to
    // the full depth, so the block on repeated descents was lifted when the first had ended.
    ASSERT_TRUE(dpVisObjIsFormGroup(outer->next->next));
    EXPECT_EQ(forms(outer->next->next, &squares), DP_FORM_MAX_DEPTH);
    EXPECT_EQ(squares, 2 * DP_FORM_MAX_DEPTH);
    EXPECT_EQ(page->formResTop, -1);
    EXPECT_EQ(page->gstateDepth, 0);
    ASSERT_NE(dpVisObjAsPath(outer->next), nullptr);
    EXPECT_FLOAT_EQ(outer->next->bbox.right, 3);
}

// JPEG 2000 images, made by opj_compress (lossless, so the samples come
// back as they went in).
class JpxImageTest : public ImageTest {
protected:
    // Samples row by row with the components of a pixel side by side, the order of the encoder's
    // input and of the decoded data. The steps 29, 53 and 81 make neighbours differ, so swapped
    // rows or channels show: pixel 1 of row 0 is 29, 110, 191.
    static std::string Samples(int width, int height, int comps) {
        std::string out;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                for (int c = 0; c < comps; c++) out += char((x * 29 + y * 53 + c * 81) & 0xFF);
        return out;
    }
    // A JP2 file of the samples; empty when the encoder did not run.
    std::string Encode(const std::string& samples, int width, int height, int comps) {
        // Three components are written as a P6 file and one as P5. Other counts have no branch
        // here.
        std::string in = at(comps == 3 ? "in.ppm" : "in.pgm"), out = at("out.jp2");
        writeTextFile(in, std::string(comps == 3 ? "P6" : "P5") + "\n" + std::to_string(width) +
                              " " + std::to_string(height) + "\n255\n" + samples);
        // Two resolution levels are enough for these tiny images: 9 by 5 halves to 5 by 3.
        ProcResult r = procRun({"opj_compress", "-i", in, "-o", out, "-n", "2"});
        // An empty string tells the test to skip, so a machine without the encoder does not count
        // as a failure.
        return r.status == 0 ? readTextFile(out) : std::string();
    }
    // extra states what the dictionary claims, which may contradict the encoded image; the tests
    // rely on that.
    static std::string JpxImage(const std::string& extra, const std::string& data) {
        return PdfBuild::stream("/Type /XObject /Subtype /Image /Filter /JPXDecode " + extra, data);
    }
};

// decodedComps and decodedBits are what the decoder had to supply. They are 0 where the
// dictionary's own colour space or depth was good enough.
struct JpxCase {
    const char* name;
    int comps;
    std::string dict;
    uint8_t space;
    uint8_t decodedComps;
    uint8_t decodedBits;
};

// At load the decoder gives the size (over the dictionary's), the depth of
// an image that declares none, and a colour space for a channel count the
// declared one does not have: its alternate when that fits, else DeviceRGB.
// The pre-loaded samples are the encoded ones.
TEST_F(JpxImageTest, DecoderCompletesTheImageAtLoad) {
    // The Separation has one channel and its alternate CalRGB three. A file with three channels
    // therefore fits the alternate and not the space itself.
    const std::string separationOverCalRgb =
        "/ColorSpace [/Separation /Spot [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] << "
        "/FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>] /BitsPerComponent 8";
    // The first case has a wrong space, a wrong size and no depth, so the decoder supplies all of
    // them. The second declares its depth, so only the space changes and decodedBits stays 0. The
    // third is right as declared and gets 0 for both.
    const JpxCase cases[] = {
        {"RGB file declared gray without depth", 3, "/ColorSpace /DeviceGray /Width 1 /Height 1",
         DP_CS_DEVICE_RGB, 3, 8},
        {"RGB file in a Separation space takes its alternate", 3,
         "/Width 9 /Height 5 " + separationOverCalRgb, DP_CS_CAL_RGB, 3, 0},
        {"gray file as declared", 1,
         "/ColorSpace /DeviceGray /BitsPerComponent 8 /Width 9 /Height 5", DP_CS_DEVICE_GRAY, 0, 0},
    };
    for (const JpxCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string samples = Samples(9, 5, c.comps);
        std::string encoded = Encode(samples, 9, 5, c.comps);
        // Without the encoder there is no image to test, and the skip leaves the whole test, not
        // just this case.
        if (encoded.empty()) GTEST_SKIP() << "opj_compress did not run";
        if (page) dpPageFree(page);
        page = nullptr;
        ASSERT_NE(Parse(imageDoc("/X0 Do 0 0 1 1 re f", {JpxImage(c.dict, encoded)})), nullptr);
        EXPECT_EQ(parseResult, 0) << kvnErrorText();
        auto images = Images();
        ASSERT_EQ(images.size(), 1u);
        DPPicInfo* info = dpImageGetPicInfo(images[0]);
        EXPECT_EQ(info->width, 9);
        EXPECT_EQ(info->height, 5);
        EXPECT_EQ(info->decodedWidth, 9);
        EXPECT_EQ(info->colour, nullptr);
        DPImageData* d = Data(images[0]);
        EXPECT_EQ(d->colour.space, c.space);
        EXPECT_EQ(d->colour.count, c.comps);
        EXPECT_EQ(d->decodedComps, c.decodedComps);
        EXPECT_EQ(d->decodedBits, c.decodedBits);
        ASSERT_EQ(dpImagePreLoad(page, images[0]), 0) << kvnErrorText();
        // d was fetched before the pre-load, which fills that same record. The encoding is
        // lossless, so the bytes must be equal and not merely close.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d->data), size_t(d->dataLength)), samples);
        // 9 x 5 pixels count as 135 bytes with three components and 45 with one.
        EXPECT_EQ(doc->imageMemory, int64_t(samples.size()));
        dpImageFreeData(doc, images[0]);
        EXPECT_EQ(doc->imageMemory, 0);
    }
}

// A JPEG 2000 image is measured with the size the decoder found: the
// dictionary's 1 by 1 is a 9 by 5 image, 9 and 5 pixels per inch at one
// inch square; a record left at a reduction level measures its full size.
TEST_F(JpxImageTest, ResolutionUsesTheDecodedSize) {
    std::string encoded = Encode(Samples(9, 5, 1), 9, 5, 1);
    if (encoded.empty()) GTEST_SKIP() << "opj_compress did not run";
    // The matrix makes the image 72 points, one inch, on each side, so its pixels per inch are its
    // width and height in pixels.
    ASSERT_NE(Parse(imageDoc("q 72 0 0 72 0 0 cm /X0 Do Q",
                             {JpxImage("/ColorSpace /DeviceGray /Width 1 /Height 1", encoded)})),
              nullptr);
    auto images = Images();
    ASSERT_EQ(images.size(), 1u);
    double x = 0, y = 0;
    dpImageComputeResolution(page, images[0], &x, &y, nullptr, nullptr);
    EXPECT_NEAR(x, 9, 1e-3);
    EXPECT_NEAR(y, 5, 1e-3);
    DPPicInfo* info = dpImageGetPicInfo(images[0]);
    // Makes the record look like one decoded at a lower resolution. The result must still be 9 and
    // 5, so it cannot come from width and height.
    info->width = 3;
    info->height = 2;
    dpImageComputeResolution(page, images[0], &x, &y, nullptr, nullptr);
    EXPECT_NEAR(x, 9, 1e-3);
    EXPECT_NEAR(y, 5, 1e-3);
    // The record is shared by whatever uses this XObject, so its true size is put back.
    info->width = 9;
    info->height = 5;
}

// A standalone record is completed too, except for spaces that need
// converting, which keep the dictionary's size; a damaged image gives none.
TEST_F(JpxImageTest, StandaloneRecords) {
    std::string encoded = Encode(Samples(9, 5, 3), 9, 5, 3);
    if (encoded.empty()) GTEST_SKIP() << "opj_compress did not run";
    // The page only draws a square; the three images are never drawn, and their records are asked
    // for directly from the XObjects.
    ASSERT_NE(Parse(imageDoc(
                  "0 0 1 1 re f",
                  {JpxImage("/ColorSpace /DeviceGray /Width 1 /Height 1", encoded),
                   JpxImage("/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] "
                            "/Width 1 /Height 1",
                            encoded),
                   JpxImage("/ColorSpace /DeviceGray /Width 1 /Height 1", "no JPEG 2000 data")})),
              nullptr);
    DPPicInfo* rgb = dpImageGetInfo(page, dpPageGetXObjectResource(page, "X0"));
    ASSERT_NE(rgb, nullptr) << kvnErrorText();
    EXPECT_EQ(rgb->width, 9);
    EXPECT_EQ(rgb->data->colour.space, DP_CS_DEVICE_RGB);
    // A second request returns the same record and not a new one.
    EXPECT_EQ(dpImageGetInfo(page, dpPageGetXObjectResource(page, "X0")), rgb);
    DPPicInfo* indexed = dpImageGetInfo(page, dpPageGetXObjectResource(page, "X1"));
    ASSERT_NE(indexed, nullptr);
    // The size stays the dictionary's 1 although the file is 9 wide, because the Indexed space is
    // kept.
    EXPECT_EQ(indexed->width, 1);
    EXPECT_EQ(indexed->data->colour.space, DP_CS_INDEXED);
    // Data that cannot be decoded gives no record at all, and the reason is left in the error
    // code.
    EXPECT_EQ(dpImageGetInfo(page, dpPageGetXObjectResource(page, "X2")), nullptr);
    EXPECT_NE(kvnErrorCode(), 0);
}

TEST_F(ImageTest, PostScriptXObjectDrawsNothing) {
    // The Do succeeds and adds no object, so the first object on the page is the square that
    // follows it.
    ASSERT_NE(Parse(imageDoc("/X0 Do 0 0 1 1 re f", {PdfBuild::stream("/Subtype /PS", "")})),
              nullptr);
    EXPECT_EQ(parseResult, 0);
    ASSERT_NE(dpVisObjAsPath(page->listRoot.next), nullptr);
}

// Thin images: the page is parsed with combining switched on.
class ThinTest : public ImageTest {
protected:
    // The switch belongs to the whole process and not to a document, so its former value is kept
    // and put back for the tests that run later.
    int saved = 0;
    // Combining happens while the page is parsed, so the switch has to be on before the test calls
    // Parse.
    void SetUp() override {
        ImageTest::SetUp();
        saved = dpGetCombineThinImages();
        dpSetCombineThinImages(1);
    }
    void TearDown() override {
        dpSetCombineThinImages(saved);
        ImageTest::TearDown();
    }
    // Follows the links from a head and counts the head too, so an image that was not joined gives
    // 1.
    static int RunLength(DPVisObj* head) {
        int n = 0;
        for (DPVisObj* i = head; i; i = dpImageGetLinkedImage(i)) n++;
        return n;
    }
};

// The stream is empty because joining depends on sizes, boxes and colour spaces; the samples are
// not read.
std::string rgbImage(int w, int h, const std::string& cs = "/DeviceRGB") {
    return PdfBuild::stream("/Subtype /Image /Width " + std::to_string(w) + " /Height " +
                                std::to_string(h) + " /BitsPerComponent 8 /ColorSpace " + cs,
                            "");
}

// Strip i lies from i to i + 1, so each one touches the strip before it. One object remains on the
// page; its pixel height is the sum 200 x 1, its box covers 0 to 200, and savedHeight still has
// the single strip's 1.
TEST_F(ThinTest, TwoHundredStripsBecomeOneHead) {
    std::string content;
    for (int i = 0; i < 200; i++)
        content += "q 100 0 0 1 0 " + std::to_string(i) + " cm /X0 Do Q\n";
    ASSERT_NE(Parse(imageDoc(content, {rgbImage(100, 1)})), nullptr);
    auto images = Images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(RunLength(images[0]), 200);
    DPPicInfo* info = dpImageGetPicInfo(images[0]);
    EXPECT_EQ(info->height, 200);
    EXPECT_EQ(info->savedHeight, 1);
    EXPECT_FLOAT_EQ(images[0]->bbox.top, 200);
    EXPECT_FLOAT_EQ(images[0]->bbox.bottom, 0);
}

// heads is the number of images left on the page; firstRun and firstHeight are the length of the
// first run and the pixel height of its head.
struct ThinCase {
    const char* name;
    std::string content;
    std::vector<std::string> xobjects;
    int heads;
    int firstRun;
    int firstHeight;
};

TEST_F(ThinTest, RunsJoinOnlyWhereTheyShould) {
    // The first image of the edge cases ends at 100, so a gap of 0.4 still joins and one of 0.6
    // does not. Two joined images of 10 rows give a height of 20. An Indexed image goes by its
    // base space, so it joins RGB, while CMYK does not. In the last case the strips touch, but the
    // square painted over the first would change places with the second if they were joined.
    const ThinCase cases[] = {
        {"strips more than 72 apart",
         "q 100 0 0 1 0 0 cm /X0 Do Q q 100 0 0 1 0 100 cm /X0 Do Q",
         {rgbImage(100, 1)},
         2,
         1,
         1},
        {"edge at 100.4 joins",
         "q 50 0 0 100 0 0 cm /X0 Do Q q 50 0 0 50 0 100.4 cm /X0 Do Q",
         {rgbImage(10, 10)},
         1,
         2,
         20},
        {"edge at 100.6 does not",
         "q 50 0 0 100 0 0 cm /X0 Do Q q 50 0 0 50 0 100.6 cm /X0 Do Q",
         {rgbImage(10, 10)},
         2,
         1,
         10},
        {"Indexed over RGB joins RGB",
         "q 50 0 0 100 0 0 cm /X0 Do Q q 50 0 0 50 0 100 cm /X1 Do Q",
         {rgbImage(10, 10), rgbImage(10, 10, "[/Indexed /DeviceRGB 1 <000000FFFFFF>]")},
         1,
         2,
         20},
        {"CMYK does not join RGB",
         "q 50 0 0 100 0 0 cm /X0 Do Q q 50 0 0 50 0 100 cm /X1 Do Q",
         {rgbImage(10, 10), rgbImage(10, 10, "/DeviceCMYK")},
         2,
         1,
         10},
        {"a painting object over the run stops it",
         "q 100 0 0 1 0 0 cm /X0 Do Q 0 0 100 5 re f q 100 0 0 1 0 1 cm /X0 Do Q",
         {rgbImage(100, 1)},
         2,
         1,
         1},
    };
    for (const ThinCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (page) dpPageFree(page);
        page = nullptr;
        ASSERT_NE(Parse(imageDoc(c.content, c.xobjects)), nullptr);
        auto images = Images();
        ASSERT_EQ(int(images.size()), c.heads);
        EXPECT_EQ(RunLength(images[0]), c.firstRun);
        EXPECT_EQ(dpImageGetPicInfo(images[0])->height, c.firstHeight);
    }
}

TEST_F(ImageTest, ChangedFlagsOfNestedForms) {
    // X0 is the outer form and draws object 11, the inner form, as /In. Neither has a BBox, so the
    // inner group is the outer's first child and the path the inner's.
    ASSERT_NE(
        Parse(imageDoc("/X0 Do", {form("/Resources << /XObject << /In 11 0 R >> >>", "/In Do"),
                                  form("", "0 0 5 5 re f")})),
        nullptr);
    DPVisObj* outer = page->listRoot.next;
    ASSERT_TRUE(dpVisObjIsFormGroup(outer));
    DPVisObj* inner = dpGroupGetFirstChild(outer);
    ASSERT_TRUE(dpVisObjIsFormGroup(inner));
    DPVisObj* path = dpGroupGetFirstChild(inner);
    ASSERT_NE(dpVisObjAsPath(path), nullptr);
    auto changed = [](DPVisObj* g) { return static_cast<DPFormGroupObj*>(g)->changed; };
    // The edit mode is global, so it is saved here and put back before the last checks.
    int mode = dpGetFormEditMode();
    dpSetFormEditMode(1);
    // With edit mode on, a change to the path marks neither form. With it off, the mark goes up
    // from the path through both enclosing groups.
    dpGroupSetContentChanged(page, path);
    EXPECT_EQ(changed(outer) + changed(inner), 0);
    dpSetFormEditMode(0);
    dpGroupSetContentChanged(page, path);
    EXPECT_EQ(changed(outer), 1);
    EXPECT_EQ(changed(inner), 1);
    dpSetFormEditMode(mode);
    // Sets the flag for the forms of the whole page, nested ones included; the call after it does
    // the same for a list that starts at the outer group.
    dpPageSetFormsChanged(page, 0);
    EXPECT_EQ(changed(outer) + changed(inner), 0);
    dpVisListSetFormsChanged(outer, 1);
    EXPECT_EQ(changed(outer) + changed(inner), 2);
}

TEST_F(ImageTest, PlainFormCases) {
    ASSERT_NE(
        Parse(imageDoc("/X0 Do /X1 Do", {form("", "0 0 5 5 re f"),
                                         form("/Group << /S /Transparency >>", "0 0 5 5 re f")})),
        nullptr);
    std::vector<DPVisObj*> groups;
    // Steps over siblings only, as both forms are drawn by the page itself.
    for (DPVisObj* o = page->listRoot.next; o; o = o->next)
        if (dpVisObjIsFormGroup(o)) groups.push_back(o);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(dpFormGroupIsPlain(groups[0]), 1);
    // The form has no Resources entry, so there is nothing to return.
    EXPECT_EQ(dpGroupGetFormResources(groups[0]), nullptr);
    EXPECT_EQ(dpFormGroupIsPlain(groups[1]), 0);
    // The transparency group is what keeps the second form from being plain; once the group is
    // suppressed that reason is gone.
    groups[1]->suppressed = 1;
    EXPECT_EQ(dpFormGroupIsPlain(groups[1]), 1);
    groups[1]->suppressed = 0;
    // An ExtGState with ca 0.5 in the snapshot keeps the wrapper.
    DPDict* gs = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutReal(gs, "ca", 0.5f), 0);
    // This one-entry stack is a local array standing in for the group's snapshot, with top 0 as
    // the index of its only entry. It must be unhooked before the test ends, or freeing the page
    // would meet a pointer to a dead local.
    DPDict* stack[1] = {gs};
    groups[0]->extGStates = stack;
    groups[0]->extGStateTop = 0;
    EXPECT_EQ(dpFormGroupIsPlain(groups[0]), 0);
    groups[0]->extGStates = nullptr;
    groups[0]->extGStateTop = -1;
}

TEST(FormGeometry, LineSegmentBox) {
    DPPoint a{0, 0}, b{10, 0};
    DPRect r{};
    // The 2 widens the box on both sides of the line, from -2 to 2, but does not lengthen it: the
    // ends stay at 0 and 10.
    dpLineSegmentBBox(&a, &b, &r, 2);
    EXPECT_NEAR(r.left, 0, 1e-5);
    EXPECT_NEAR(r.bottom, -2, 1e-5);
    EXPECT_NEAR(r.right, 10, 1e-5);
    EXPECT_NEAR(r.top, 2, 1e-5);
    // The boxes overlap in one direction and are 70 apart in the other for y, 73 for z. The limit
    // for being near lies between the two.
    DPRect x{10, 0, 0, 10}, y{10, 80, 0, 90}, z{10, 83, 0, 90};
    EXPECT_EQ(dpRectIsNear(&x, &y), 1);
    EXPECT_EQ(dpRectIsNear(&x, &z), 0);
}

TEST_F(ImageTest, PdfbenchImagesMatchesPdfimages) {
    // The benchmark program is a separate build target, so its absence skips the test.
    const std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    writeTextFile(
        at("images.pdf"),
        imageDoc(
            "q 10 0 0 10 0 0 cm /X0 Do Q /X1 Do BI /W 3 /H 2 /BPC 8 /CS /RGB ID "
            "abcdefghijklmnopqr EI q 20 0 0 20 50 50 cm /X0 Do Q",
            {grayImage("/Width 4 /Height 2", "abcdefgh"),
             form("/BBox [0 0 100 100] /Resources << /XObject << /M 12 0 R >> >>", "/M Do"),
             PdfBuild::stream("/Subtype /Image /Width 16 /Height 3 /ImageMask true", "abcdef")}));
    // Each line of its output is page, width, height, depth and the two resolutions. 4 pixels over
    // 10 points are 4 x 72 / 10 = 28.8, printed as 29; over 20 points they are 14.4, printed as
    // 14. The stencil has a point for its whole width, so 16 x 72 = 1152.
    ProcResult mine = procRun({bench, "images", at("images.pdf")});
    ASSERT_EQ(mine.status, 0) << mine.err;
    // Size, depth and pixels per inch on the page (10 by 10 points, the
    // form's and the inline image at one point a pixel, 20 by 20 points).
    EXPECT_EQ(mine.out, "1 4 2 8 29 14\n1 16 3 1 1152 216\n1 3 2 8 216 144\n1 4 2 8 14 7\n");
    ProcResult peer = procRun({"/usr/bin/pdfimages", "-list", at("images.pdf")});
    if (peer.status != 0) GTEST_SKIP() << "pdfimages did not run";
    // Rows of images and stencils: page, size, depth, and the resolutions,
    // fourth and third from the end ("[inline]" stands for two columns).
    std::vector<std::vector<double>> rows;
    std::istringstream listing(peer.out);
    std::string line;
    // The listing starts with two lines of headings, which are passed over.
    for (int skip = 0; skip < 2 && std::getline(listing, line); skip++) {}
    while (std::getline(listing, line)) {
        std::istringstream f(line);
        std::vector<std::string> t;
        for (std::string w; f >> w;) t.push_back(w);
        // Soft masks and other kinds of row are left out, since only images and stencils have a
        // counterpart in our output. The length check comes first and keeps the indexing within
        // the row.
        if (t.size() >= 12 && (t[2] == "image" || t[2] == "stencil"))
            rows.push_back({std::stod(t[0]), std::stod(t[3]), std::stod(t[4]), std::stod(t[7]),
                            std::stod(t[t.size() - 4]), std::stod(t[t.size() - 3])});
    }
    std::vector<std::vector<double>> ours;
    std::istringstream in(mine.out);
    // Reads six numbers at a time and ends at the first group that is incomplete, which is
    // normally the end of the output.
    for (std::vector<double> row(6);
         in >> row[0] >> row[1] >> row[2] >> row[3] >> row[4] >> row[5];)
        ours.push_back(row);
    // Has to hold before the rows are compared by index, as the loop runs over the other program's
    // rows.
    ASSERT_EQ(ours.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        for (int k = 0; k < 4; k++) EXPECT_EQ(ours[i][k], rows[i][k]) << "row " << i;
        // Page, size and depth must be equal, but the resolutions may differ by 1 because each
        // program rounds in its own way.
        EXPECT_NEAR(ours[i][4], rows[i][4], 1) << "row " << i;
        EXPECT_NEAR(ours[i][5], rows[i][5], 1) << "row " << i;
    }
}

}  // namespace
