// A text field's widget appearance and the moves of its objects to the
// appearance form's origin and back.
#include <gtest/gtest.h>

#include <string>

#include "dpd/annot/dpwidgetmove.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/content/vistest.h"

namespace {

// Gives each test a page, an empty widget dictionary and a form start object that points to that
// widget. The form is not appended to the page; the tests pass it to the moves beside the first
// object of the run. Rect, Tx and Ty all live in the widget, so that is where the tests look for
// what a move has recorded.
class WidgetMoveTest : public VisTest {
protected:
    DPDict* widget = nullptr;
    DPVisObj* form = nullptr;
    void SetUp() override {
        VisTest::SetUp();
        widget = dpDictCreate(doc);
        form = dpVisObjCreate(page->objectArena, DP_VIS_FORM_START, nullptr);
        auto* f = static_cast<DPFormGroupObj*>(form);
        f->groupKind = DP_GROUP_FORM;
        f->widget = widget;
    }
    // The rectangle lists top, left, bottom, right. The matrix places the unit square of the image
    // on it: {220, 100, 200, 150} gives a width of 50, a height of 20 and the origin 100, 200.
    DPVisObj* Img(DPRect r) {
        DPVisObj* o = Append(Image(r));
        static_cast<DPImageObj*>(o)->loadMatrix = {r.right - r.left, 0,      0,
                                                   r.top - r.bottom, r.left, r.bottom};
        return o;
    }
    // The entries are zeros, so other numbers found in Rect later were written by the move. A
    // count other than 4 makes a malformed rectangle.
    void PutRect(int count) {
        DPArray* a = dpArrayCreate(doc, 0);
        DPObj v;
        for (int i = 0; i < count; i++) dpArrayAppend(a, dpObjSetInt(0, &v));
        DPObj array = Arr(a);
        dpDictPutValue(widget, "Rect", &array);
    }
    // Numbers are cut to whole ones, so this suits only tests whose coordinates are integers.
    std::string RectText() {
        DPArray* a = dpDictValue(widget, "Rect")->u.array;
        std::string out;
        for (int i = 0; i < dpArrayLen(a); i++)
            out += (i ? " " : "") + std::to_string(int(dpObjGetReal(dpArrayGetObj(a, i))));
        return out;
    }
};

// The appearance chosen: N's stream, or N's entry for AS.
TEST_F(WidgetMoveTest, AppearanceLookUp) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] >>";
    // Streams 4 and 10 have the same content, so only the object number tells which one was
    // picked.
    b.objects[4] = PdfBuild::stream("/Subtype /Form /BBox [0 0 1 1]", "");
    b.objects[10] = PdfBuild::stream("/Subtype /Form /BBox [0 0 1 1]", "");
    b.objects[5] = "<< /Subtype /Widget /AP << /N 4 0 R >> >>";
    b.objects[6] = "<< /Subtype /Widget /AS /Off /AP 11 0 R >>";
    b.objects[11] = "<< /N << /Yes 4 0 R /Off 10 0 R >> >>";
    b.objects[7] = "<< /Subtype /Widget /AP << /N << /Yes 4 0 R >> >> >>";
    b.objects[8] = "<< /Subtype /Widget /AP 4 0 R >>";
    b.objects[9] = "<< /Subtype /Widget >>";
    DPDOC* d = Open(b.classic(), "widgets.pdf");
    ASSERT_NE(d, nullptr);
    struct Case {
        const char* what;
        uint32_t widget;
        // Zero can stand for none because object number 0 never belongs to a usable object in a
        // PDF.
        uint32_t stream;  // 0: none
        int rc;
    } cases[] = {
        {"N a stream", 5, 4, 0},
        {"AS /Off picks the Off stream through a referenced AP", 6, 10, 0},
        {"N a dictionary without AS", 7, 0, 0},
        {"AP no dictionary", 8, 0, KVN_ERR_UNEXPECTED_FORMAT},
        {"no AP", 9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case "AP no dictionary" leaves an error code, while "no AP" right after it expects
        // 0.
        kvnErrorClear();  // each case starts clean
        DPDict* w = dpObjAsDict(dpDocGetObj(d, dpObjIdMake(c.widget, 0)));
        ASSERT_NE(w, nullptr);
        DPDict* found = dpWidgetGetAppearanceDict(w, nullptr);
        EXPECT_EQ(found ? dpObjIdNumber(dpDictGetId(found)) : 0u, c.stream);
        // A null result alone is ambiguous: a missing appearance leaves the code at 0, a malformed
        // AP sets it.
        EXPECT_EQ(kvnErrorCode(), c.rc);
        if (c.rc) {
            EXPECT_STREQ(kvnErrorText(), "AcroForm Text Field appearance dict");
        }
    }
}

TEST_F(WidgetMoveTest, ToTheOriginAndBack) {
    DPVisObj* a = Img({220, 100, 200, 150});
    DPVisObj* b = Img({215, 250, 205, 300});
    PutRect(4);
    // Only a is passed, yet b must move too, as it follows a on the page. Rect becomes the union
    // of both boxes: left min(100, 250), bottom min(200, 205), right max(150, 300), top max(220,
    // 215).
    ASSERT_EQ(dpWidgetFormMoveToOrigin(page, form, a, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(RectText(), "100 200 300 220");
    EXPECT_FLOAT_EQ(dpDictValue(widget, "Tx")->u.r, -100);
    EXPECT_FLOAT_EQ(dpDictValue(widget, "Ty")->u.r, -200);
    EXPECT_FLOAT_EQ(a->bbox.left, 0);
    // The whole run shifts by the same Ty, so b keeps its distance from the lowest edge: 205 - 200
    // = 5.
    EXPECT_FLOAT_EQ(b->bbox.bottom, 5);
    ASSERT_EQ(dpWidgetFormMoveBack(page, form, a, nullptr), 0);
    EXPECT_FLOAT_EQ(a->bbox.left, 100);
    EXPECT_FLOAT_EQ(b->bbox.bottom, 205);
    // The offsets are used up by the move back, which is what keeps a second call from shifting
    // the objects again.
    EXPECT_EQ(dpDictRawValue(widget, "Tx"), nullptr);
    EXPECT_EQ(dpDictRawValue(widget, "Ty"), nullptr);
    // Without Tx and Ty moving back changes nothing.
    ASSERT_EQ(dpWidgetFormMoveBack(page, form, a, nullptr), 0);
    EXPECT_FLOAT_EQ(a->bbox.left, 100);
    // Without Rect nothing is done; a Rect of three numbers is refused.
    dpDictRemoveKey(widget, "Rect");
    ASSERT_EQ(dpWidgetFormMoveToOrigin(page, form, a, nullptr), 0);
    EXPECT_FLOAT_EQ(a->bbox.left, 100);
    PutRect(3);
    EXPECT_EQ(dpWidgetFormMoveToOrigin(page, form, a, nullptr), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "Cannot convert array to rectangle");
    // The refusal must come before the first object is touched, so a failed call leaves the page
    // as it was.
    EXPECT_FLOAT_EQ(a->bbox.left, 100);
}

// A group of the run carries its child: both move once, and come back.
TEST_F(WidgetMoveTest, AGroupCarriesItsChildOnce) {
    DPVisObj* text = Text(0, {220, 100, 200, 300});
    DPVisObj* group = Append(dpGroupCreate(page, DP_GROUP_SELECT, text, nullptr));
    ASSERT_NE(group, nullptr);
    PutRect(4);
    // The run starts at the group, so the text is reached as its child. The offset is taken from
    // the text's box, with left 100 and bottom 200.
    ASSERT_EQ(dpWidgetFormMoveToOrigin(page, form, group, nullptr), 0) << kvnErrorText();
    EXPECT_FLOAT_EQ(dpVisObjAsGroup(group)->matrix.e, -100);
    // The text starts at 100 and one shift takes it to 0; a second shift, once for the group and
    // once for itself, would leave -100.
    EXPECT_FLOAT_EQ(dpVisObjAsText(text)->textMatrix.e, 0);
    EXPECT_FLOAT_EQ(text->bbox.bottom, 0);
    ASSERT_EQ(dpWidgetFormMoveBack(page, form, group, nullptr), 0);
    EXPECT_FLOAT_EQ(dpVisObjAsGroup(group)->matrix.e, 0);
    EXPECT_FLOAT_EQ(dpVisObjAsText(text)->textMatrix.e, 100);
    EXPECT_FLOAT_EQ(text->bbox.bottom, 200);
}

}  // namespace
