// Pattern cells run into detached lists, pattern colours of objects, and the
// PDF/A removals and font checks over a form's resources.
#include <gtest/gtest.h>

#include <string>

#include "dpd/content/colour/dppattern.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Builds a small one-page PDF whose objects point at each other in the ways the tests need, with
// the page content and the pattern cell text supplied by the caller. Image 11 carries a soft mask
// and can be reached from both the cell and form 12. The form lists itself under /Self, so a walk
// over its resources has to cope with a cycle. Font 14 has no font file, font 15 has one, and
// stream 18 is empty. The text in pageExtra lands inside the page dictionary, for example a /Group
// entry.
std::string cellDoc(const std::string& content, const std::string& cell,
                    const std::string& pageExtra = "") {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Pattern << /P0 10 0 "
        "R >> /XObject << /F0 12 0 R >> /Font << /F1 14 0 R >> >> /Contents 4 0 R " +
        pageExtra + " >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[10] = PdfBuild::stream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
        "/Resources << /XObject << /I0 11 0 R >> >>",
        cell);
    b.objects[11] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /SMask 13 0 R",
        "a");
    b.objects[12] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /I0 11 0 R "
        "/Self 12 0 R >> /Font << /F1 14 0 R /F2 15 0 R >> >>",
        "/I0 Do");
    b.objects[13] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        "b");
    b.objects[14] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[15] =
        "<< /Type /Font /Subtype /TrueType /BaseFont /Embedded /FontDescriptor 16 0 R >>";
    b.objects[16] = "<< /Type /FontDescriptor /FontName /Embedded /FontFile2 17 0 R >>";
    b.objects[17] = PdfBuild::stream("", "not a font");
    b.objects[18] = PdfBuild::stream("", "");
    return b.classic();
}

// Adds a parsed page and a separate arena to the document fixture. The arena stands apart from the
// page's own storage, so a test can tell where the objects of a cell were allocated.
class PatternCellTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    KVNChain* arena = nullptr;
    void SetUp() override {
        DocFileTest::SetUp();
        arena = kvnChainCreate(16384);
    }
    void TearDown() override {
        // The page goes first, while the document it was loaded from is still open; the base
        // teardown comes last. A test that stops before loading a page leaves null here, hence the
        // check.
        if (page) dpPageFree(page);
        kvnChainDestroy(arena);
        DocFileTest::TearDown();
    }
    bool OpenPage(const std::string& pdf) {
        if (!Open(pdf)) return false;
        page = dpDocGetPage(doc, 0);
        return page && dpPageParse(page) == 0;
    }
    // Gives null when the object is absent or is no stream, so a wrong object number shows up as a
    // null argument and not as a misread union member.
    DPStream* Stream(uint32_t n) {
        DPObj* v = Get(n);
        return v && v->type == DP_STREAM ? v->u.stream : nullptr;
    }
};

TEST_F(PatternCellTest, CellLeavesThePageAlone) {
    ASSERT_TRUE(OpenPage(cellDoc("q 2 0 0 2 0 0 cm 0 0 50 50 re f /Pattern cs /P0 scn 0 0 5 5 re f",
                                 "0 0 4 4 re f q 1 0 0 1 5 5 cm 0 0 1 1 re W n /I0 Do")));
    // As while the page is drawn: a state of its own is open.
    ASSERT_EQ(dpGStatePush(page), 0);
    // Snapshot of everything the cell run could disturb: both ends of the page's list, its length,
    // the depth of the state stack, the form resource level and the matrix. The checks after the
    // run compare against these.
    DPVisObj* first = page->listRoot.next;
    DPVisObj* tail = page->listTail;
    int32_t count = dpVisListCount(first);
    int32_t depth = page->gstateDepth, formTop = page->formResTop;
    DPMatrix ctm = page->gstate.ctm;
    // Scales the cell by 2 and moves it 100 to the right. The first cell rectangle spans x 0 to 4,
    // so it becomes 100 to 108 before the page's current matrix is applied on top.
    DPMatrix m{2, 0, 0, 2, 100, 0};
    DPVisObj* cell = dpPageParseStreamToVisList(page, Stream(10), arena, nullptr, &m, nullptr);
    ASSERT_NE(cell, nullptr) << kvnErrorText();
    EXPECT_EQ(cell->prev, nullptr);
    EXPECT_EQ(cell->kind, DP_VIS_PATH);
    // The objects must come from the arena passed in, as the caller decides how long a cell lives
    // by keeping or destroying that arena.
    EXPECT_TRUE(kvnChainContains(arena, cell));
    EXPECT_FLOAT_EQ(cell->bbox.left, ctm.a * 100 + ctm.e);
    EXPECT_FLOAT_EQ(cell->bbox.right, ctm.a * (100 + 8) + ctm.e);
    // The clipped image, found through the cell's own resources.
    ASSERT_NE(cell->next, nullptr);
    EXPECT_TRUE(dpVisObjIsGroup(cell->next));
    int images = 0;
    // The walk descends into the clip group; following next alone would miss the image, which sits
    // inside the group.
    for (DPVisObj* o = cell; o; o = dpVisObjWalkNext(o)) images += dpVisObjIsImage(o);
    EXPECT_EQ(images, 1);
    // From here on the snapshot is compared: the cell list must not be linked into the page's
    // list, and each state level opened by the run must have been closed again.
    EXPECT_EQ(page->listRoot.next, first);
    EXPECT_EQ(page->listTail, tail);
    EXPECT_EQ(dpVisListCount(first), count);
    EXPECT_EQ(page->gstateDepth, depth);
    EXPECT_EQ(page->formResTop, formTop);
    EXPECT_EQ(page->gstate.ctm.a, ctm.a);
    EXPECT_EQ(page->gstate.ctm.e, ctm.e);
    // Images held by the list are released through the document while the arena still holds the
    // objects, since destroying the arena comes later in the teardown.
    dpVisListReleaseImages(doc, cell);
    // An empty cell gives none.
    EXPECT_EQ(dpPageParseStreamToVisList(page, Stream(18), arena, nullptr, &m, nullptr), nullptr);
    EXPECT_EQ(page->listRoot.next, first);
}

TEST_F(PatternCellTest, PatternColoursOfObjects) {
    ASSERT_TRUE(OpenPage(cellDoc("0 0 5 5 re B", "0 0 4 4 re f")));
    // The operator B both fills and strokes, so this one path can take a pattern in either role.
    DPVisObj* path = page->listRoot.next;
    DPColour pattern{};
    pattern.space = DP_CS_PATTERN;
    pattern.patternDict = dpObjDictOrStreamDict(Get(10));
    DPColour out{};
    // The pattern goes into the object's fill and is also handed back through out, which starts
    // zeroed so that the dictionary found there must come from the call.
    dpPatternFillObject(page, path, &out, &pattern);
    EXPECT_EQ(dpVisObjAsPath(path)->fill.space, DP_CS_PATTERN);
    EXPECT_EQ(out.patternDict, pattern.patternDict);
    // For the stroke, first is the colour in force before and second the pattern that replaces it.
    // The earlier colour is kept as the base of the new one, so its 0.25 red must still be
    // readable through stroke.base, while first itself turns into the pattern.
    DPColour first{}, second{};
    first.space = DP_CS_DEVICE_RGB;
    first.count = 3;
    first.comps[0] = 0.25f;
    second.space = DP_CS_PATTERN;
    dpPatternStrokeObject(page, path, &first, &second);
    EXPECT_EQ(dpVisObjAsPath(path)->stroke.space, DP_CS_PATTERN);
    ASSERT_NE(dpVisObjAsPath(path)->stroke.base, nullptr);
    EXPECT_EQ(dpVisObjAsPath(path)->stroke.base->space, DP_CS_DEVICE_RGB);
    EXPECT_FLOAT_EQ(dpVisObjAsPath(path)->stroke.base->comps[0], 0.25f);
    EXPECT_EQ(first.space, DP_CS_PATTERN);
    EXPECT_EQ(dpPatternStub(), 0);
}

TEST_F(PatternCellTest, PdfaRemovalsAndFontCheck) {
    ASSERT_TRUE(OpenPage(
        cellDoc("/F0 Do", "0 0 4 4 re f", "/Group << /S /Transparency /CS /DeviceRGB >>")));
    DPDict* form = dpObjDictOrStreamDict(Get(12));
    ASSERT_NE(dpDictValue(dpObjDictOrStreamDict(Get(11)), "SMask"), nullptr);
    // The call starts at the form but the mask sits on image 11, so it has to follow Resources and
    // XObject through references. It must also finish despite the /Self entry that leads back to
    // the form.
    EXPECT_EQ(dpDictRemoveTransparencyGroups(doc, form), 0);
    EXPECT_EQ(dpDictValue(dpObjDictOrStreamDict(Get(11)), "SMask"), nullptr)
        << "the nested image loses its SMask";
    // Here the group is an entry of the very dictionary passed in, not of something nested below
    // it.
    EXPECT_EQ(dpDictRemoveTransparencyGroups(doc, page->pageDict), 0);
    EXPECT_EQ(dpDictValue(page->pageDict, "Group"), nullptr);
    DPDict* other = dpDictCreate(doc);
    DPDict* group = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutNameStr(group, "S", "Other"), 0);
    DPObj g{};
    g.type = DP_DICT;
    g.u.dict = group;
    ASSERT_EQ(dpDictPutValue(other, "Group", &g), 0);
    dpDictRemoveTransparencyGroups(doc, other);
    EXPECT_NE(dpDictValue(other, "Group"), nullptr) << "a group of another S stays";

    DPDict* fonts = dpDictValueDict(dpDictValueDict(form, "Resources"), "Font");
    ASSERT_NE(fonts, nullptr);
    // The callback reports a font without an embedded file as 88. F2 gives 0 because its
    // descriptor has a FontFile2 entry, even though the stream's bytes are no font: the check does
    // not parse the program.
    EXPECT_EQ(dpFontNotEmbeddedCallback("F1", dpDictRawValue(fonts, "F1"), doc), 88);
    EXPECT_EQ(dpFontNotEmbeddedCallback("F2", dpDictRawValue(fonts, "F2"), doc), 0);
    // The enumeration hands back the callback's nonzero result, so one font that is not embedded
    // decides the answer for the whole dictionary.
    EXPECT_EQ(dpDictEnumContents(fonts, dpFontNotEmbeddedCallback, doc), 88);
    // A value that is no font dictionary is passed over with 0, so stray entries do not count as
    // missing fonts.
    DPObj number{};
    EXPECT_EQ(dpFontNotEmbeddedCallback("N", dpObjSetInt(3, &number), doc), 0);
}

TEST_F(PatternCellTest, FontsForPdfaGoThroughTheWriterStep) {
    ASSERT_TRUE(OpenPage(cellDoc("q 0 0 9 9 re W n 0 0 5 5 re f Q", "0 0 4 4 re f")));
    // With a clip but no text there is no font to convert, and the step reports success.
    EXPECT_EQ(dpVisListMakeFontsPDFACompatible(page, page->listRoot.next, nullptr, nullptr), 0);
    ASSERT_TRUE(
        Open(cellDoc("q 0 0 9 9 re W n BT /F1 12 Tf (a) Tj ET Q", "0 0 4 4 re f"), "text.pdf"));
    dpPageFree(page);
    // The font directories and the cmaps are set before the page is loaded again, so that they are
    // in place when its text and fonts are handled.
    dpSetFontCachePath(at("fontcache").c_str());
    const char* paths[] = {ZV_SOURCE_DIR "/resources/fonts"};
    ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
    dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
    ASSERT_EQ(dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps"), 0);
    page = dpDocGetPage(doc, 0);
    dpPageParse(page);
    // Guards the final check: the font must start without an embedded file, or finding one
    // afterwards would prove nothing.
    ASSERT_FALSE(dpFontDictIsEmbedded(doc, dpObjAsDict(Get(14))));
    EXPECT_EQ(dpVisListMakeFontsPDFACompatible(page, page->listRoot.next, nullptr, nullptr), 0)
        << kvnErrorText();
    // The first object is the clip, so the search has to walk into groups to reach the text.
    DPVisObj* text = page->listRoot.next;
    while (text && text->kind != DP_VIS_TEXT) text = dpVisObjWalkNext(text);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(dpFontDictIsEmbedded(doc, dpTextGetFont(text)->dict))
        << "a text object inside a clip reaches the font step and gets an embedded font";
}

}  // namespace
