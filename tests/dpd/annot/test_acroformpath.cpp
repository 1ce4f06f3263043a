// The looks the renderer builds for form fields, on records filled by hand:
// radio buttons and check boxes off and on, text and choice values in
// framed galleys, the highlight box, the background and border list, which
// fields are drawn from their own appearance, and a record that keeps its
// list when no look can be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/annot/dpacroformpath.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// The extent of a path's points (control points of curves included).
DPRect Extent(DPVisObj* o) {
    DPRect r{-FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX};
    DPPathObj* p = dpVisObjAsPath(o);
    for (const DPPathSeg* s = p ? p->segs : nullptr; s; s = s->next) {
        uint32_t op = dpPathSegOp(s);
        if (op != DP_SEG_MOVE && op != DP_SEG_LINE && op != DP_SEG_CURVE) continue;
        for (uint32_t i = 0; i + 1 < dpPathSegCount(s); i += 2) {
            r.left = std::min(r.left, s->coords[i]);
            r.right = std::max(r.right, s->coords[i]);
            r.bottom = std::min(r.bottom, s->coords[i + 1]);
            r.top = std::max(r.top, s->coords[i + 1]);
        }
    }
    return r;
}

std::vector<DPVisObj*> Siblings(DPVisObj* list) {
    std::vector<DPVisObj*> out;
    for (DPVisObj* o = list; o; o = o->next) out.push_back(o);
    return out;
}

// The text of each line of the galleys in the list, groups entered (breaks
// left out).
void GalleyLines(DPVisObj* list, std::vector<std::string>* out) {
    for (DPVisObj* o = list; o; o = o->next) {
        if (!dpVisObjIsGroup(o)) continue;
        if (!dpGroupIsText(o)) {
            GalleyLines(dpGroupGetFirstChild(o), out);
            continue;
        }
        for (DPTLine* l = dpGalleyGetTLine(o); l && l->galley == o; l = l->next) {
            std::string s;
            for (int32_t i = 0; i < l->count; i++) {
                int u = dpTLGetUnichar(l, i);
                if (u == 0xE000 || u == 0xE001) u = ' ';  // spaces the engine marks
                if (u >= 32 && u < 127) s += char(u);
            }
            if (!s.empty()) out->push_back(s);
        }
    }
}

void ExpectRect(const DPRect& r, float l, float b, float rt, float t, const char* what) {
    EXPECT_NEAR(r.left, l, 0.01) << what;
    EXPECT_NEAR(r.bottom, b, 0.01) << what;
    EXPECT_NEAR(r.right, rt, 0.01) << what;
    EXPECT_NEAR(r.top, t, 0.01) << what;
}

std::vector<ichar> U16(const char* s) {
    std::vector<ichar> out(s, s + strlen(s));
    out.push_back(0);
    return out;
}

class AcroFormPathTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        PdfBuild b = onePage();
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", "0 g 10 10 5 5 re f");
        b.objects[5] = simpleFont();
        ASSERT_NE(Open(b.classic()), nullptr) << kvnErrorText();
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        // The fields' font, as the reader takes it from the form's resources.
        font = dpFontLoadFromDict(doc, dpObjAsDict(Get(5)));
        ASSERT_NE(font, nullptr) << kvnErrorText();
    }
    void TearDown() override {
        for (DPFormField* f : fields) {
            dpVisListFreeGalleyLines(page, f->visList);
            kvnChainDestroy(f->chain);
            delete f;
        }
        dpPageFree(page);
        DocFileTest::TearDown();
    }
    // A zeroed record of the kind over the rectangle, without colours.
    DPFormField* Field(uint8_t kind, DPRect rect, uint32_t flags = 0) {
        auto* f = new DPFormField{};
        f->kind = kind;
        f->rect = rect;
        f->flags = flags;
        f->fontSize = 10;
        f->backColour[0] = f->borderColour[0] = -1;
        f->selected = -1;
        f->pageIndex = 0;
        f->font = font;
        fields.push_back(f);
        return f;
    }
    void SetOn(DPFormField* f, bool on) {
        f->onState = dpNameCreate("Yes");
        f->curState = dpNameCreate(on ? "Yes" : "Off");
    }

    DPPage* page = nullptr;
    DPFont* font = nullptr;
    std::vector<DPFormField*> fields;
};

// A radio button 20 x 10: a circle over the 9 x 9 square centred in the
// field, stroked black at 2 and filled white; when on, a black disc 4.5
// across. The look lies at the origin and becomes the record's list.
TEST_F(AcroFormPathTest, RadioButtonOffAndOn) {
    for (bool on : {false, true}) {
        DPFormField* f = Field(DP_FIELD_BUTTON, DPRect{110, 100, 100, 120}, DP_FF_RADIO);
        SetOn(f, on);
        DPVisObj* look = dpFormFieldCreateVisList(page, f);
        ASSERT_NE(look, nullptr) << kvnErrorText();
        EXPECT_EQ(f->visList, look);
        EXPECT_NE(f->chain, nullptr);
        std::vector<DPVisObj*> objs = Siblings(look);
        ASSERT_EQ(objs.size(), on ? 2u : 1u);
        ExpectRect(Extent(objs[0]), 5.5f, 0.5f, 14.5f, 9.5f, "outer circle");
        DPPathObj* outer = dpVisObjAsPath(objs[0]);
        ASSERT_NE(outer, nullptr);
        EXPECT_NEAR(outer->lineWidth, 2, 1e-4);
        EXPECT_EQ(outer->stroke.comps[0], 0);
        EXPECT_EQ(outer->fill.comps[0], 1);
        EXPECT_EQ(outer->fill.comps[2], 1);
        if (!on) continue;
        ExpectRect(Extent(objs[1]), 7.75f, 2.75f, 12.25f, 7.25f, "inner disc");
        EXPECT_EQ(dpPathGetPaintOp(objs[1]), DP_PAINT_EOFILL);
        EXPECT_EQ(dpVisObjAsPath(objs[1])->fill.comps[0], 0);
    }
    // Taller than wide: the square is the width.
    DPFormField* f = Field(DP_FIELD_BUTTON, DPRect{140, 100, 100, 120}, DP_FF_RADIO);
    DPVisObj* look = dpFormFieldCreateVisList(page, f);
    ASSERT_NE(look, nullptr);
    ExpectRect(Extent(look), 1, 11, 19, 29, "tall radio");
}

// A check box off is its hairline frame; on, a cross spanning 10 % to 90 %
// of each side follows the frame.
TEST_F(AcroFormPathTest, CheckBoxFrameAndCross) {
    for (bool on : {false, true}) {
        DPFormField* f = Field(DP_FIELD_BUTTON, DPRect{340, 200, 300, 300});
        SetOn(f, on);
        DPVisObj* look = dpFormFieldCreateVisList(page, f);
        ASSERT_NE(look, nullptr) << kvnErrorText();
        std::vector<DPVisObj*> objs = Siblings(look);
        ASSERT_EQ(objs.size(), on ? 3u : 1u);
        ExpectRect(Extent(objs[0]), 0, 0, 100, 40, "frame");
        EXPECT_EQ(dpPathGetPaintOp(objs[0]), DP_PAINT_STROKE);
        EXPECT_EQ(dpVisObjAsPath(objs[0])->lineWidth, 0);
        if (!on) continue;
        for (int i = 1; i < 3; i++) {
            ExpectRect(Extent(objs[size_t(i)]), 10, 4, 90, 36, "cross stroke");
            EXPECT_NEAR(dpVisObjAsPath(objs[size_t(i)])->lineWidth, 1, 1e-4);
        }
        DPPathObj* rising = dpVisObjAsPath(objs[1]);
        ASSERT_NE(rising->segs, nullptr);
        EXPECT_NEAR(rising->segs->coords[1], 4, 0.01);  // starts at the lower left
        DPPathObj* falling = dpVisObjAsPath(objs[2]);
        EXPECT_NEAR(falling->segs->coords[1], 36, 0.01);  // starts at the upper left
    }
    // A push button has no look; the record keeps what it had.
    DPFormField* push = Field(DP_FIELD_BUTTON, DPRect{40, 0, 0, 40}, DP_FF_PUSHBUTTON);
    EXPECT_EQ(dpFormFieldCreateVisList(page, push), nullptr);
    EXPECT_EQ(push->chain, nullptr);
}

// A multi-select list box shows the selected options in the order of
// `selection`, one per line; a combo box with nothing selected gets only
// its MK frame, or nothing without MK colours.
TEST_F(AcroFormPathTest, ChoiceSelections) {
    std::vector<std::vector<ichar>> texts{U16("Apple"), U16("Banana"), U16("Cherry")};
    ichar* options[3] = {texts[0].data(), texts[1].data(), texts[2].data()};
    int32_t selection[2] = {2, 0};
    DPFormField* list = Field(DP_FIELD_CHOICE, DPRect{500, 100, 440, 300}, DP_FF_MULTISELECT);
    list->options = options;
    list->optionCount = 3;
    list->selection = selection;
    list->selectionCount = 2;
    DPVisObj* look = dpFormFieldCreateVisList(page, list);
    ASSERT_NE(look, nullptr) << kvnErrorText();
    std::vector<std::string> lines;
    GalleyLines(look, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"Cherry", "Apple"}));

    // A combo box shows `selected` alone, whatever the selection holds.
    DPFormField* combo = Field(DP_FIELD_CHOICE, DPRect{420, 100, 400, 300},
                               DP_FF_COMBO | DP_FF_MULTISELECT);
    combo->options = options;
    combo->optionCount = 3;
    combo->selection = selection;
    combo->selectionCount = 2;
    combo->selected = 1;
    look = dpFormFieldCreateVisList(page, combo);
    ASSERT_NE(look, nullptr) << kvnErrorText();
    lines.clear();
    GalleyLines(look, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"Banana"}));

    // Nothing selected, with a border colour: a clip group of the clip and
    // the frame, no text.
    combo->selected = -1;
    combo->flags = DP_FF_COMBO;
    combo->borderColour[0] = 255, combo->borderColour[1] = combo->borderColour[2] = 0;
    combo->borderWidth = 1;
    look = dpFormFieldCreateVisList(page, combo);
    ASSERT_NE(look, nullptr) << kvnErrorText();
    ASSERT_TRUE(dpGroupIsClip(look));
    std::vector<DPVisObj*> inside = Siblings(dpGroupGetFirstChild(look));
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_TRUE(dpVisObjIsClipPath(inside[0]));
    DPPathObj* frame = dpVisObjAsPath(inside[1]);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->paintOp, DP_PAINT_STROKE);
    EXPECT_EQ(frame->stroke.comps[0], 1);
    ExpectRect(Extent(inside[1]), 1, 1, 199, 19, "frame inset by the rounded half width");
    // Neither colour: nothing, and the record keeps its last look.
    combo->borderColour[0] = -1;
    DPVisObj* kept = combo->visList;
    EXPECT_EQ(dpFormFieldCreateVisList(page, combo), nullptr);
    EXPECT_EQ(combo->visList, kept);
}

// A text field's value in a framed galley, clipped to the field: the frame
// (filled and stroked) first, then the text; its lines released.
TEST_F(AcroFormPathTest, TextFieldValueFramed) {
    std::vector<ichar> value = U16("Hello 123");
    DPFormField* f = Field(DP_FIELD_TEXT, DPRect{730, 100, 700, 300});
    f->value = value.data();
    f->fontSize = 14;
    f->textColour[2] = 255;
    f->borderColour[0] = 255, f->borderColour[1] = f->borderColour[2] = 0;
    f->backColour[0] = f->backColour[1] = 255, f->backColour[2] = 204;
    f->borderWidth = 1;
    f->hAlign = 'L';
    f->vAlign = 'M';
    DPVisObj* look = dpFormFieldCreateVisList(page, f);
    ASSERT_NE(look, nullptr) << kvnErrorText();
    ASSERT_TRUE(dpGroupIsClip(look));
    std::vector<DPVisObj*> inside = Siblings(dpGroupGetFirstChild(look));
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(dpPathGetPaintOp(inside[1]), DP_PAINT_EOFILL_STROKE);
    ASSERT_TRUE(dpGroupIsText(inside[2]));
    std::vector<std::string> lines;
    GalleyLines(look, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"Hello 123"}));
    // The text lies inside the field at the origin, after the 2-point
    // inset of the border width, coloured as the record says.
    DPRect box = inside[2]->bbox;
    EXPECT_GE(box.left, 1.99);
    EXPECT_LE(box.right, 200.01);
    DPVisObj* first = dpGroupGetFirstChild(inside[2]);
    DPTextObj* t = first ? dpVisObjAsText(first) : nullptr;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fill->comps[2], 1);
    // The galley stands alone: not in the page's galleys.
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) EXPECT_NE(g, inside[2]);
    dpVisListFreeGalleyLines(page, look);
    EXPECT_EQ(dpGalleyOf(inside[2])->firstLine, nullptr);
    // Drawn again: the old arena goes, the new look is in a new one.
    EXPECT_NE(dpFormFieldCreateVisList(page, f), nullptr);
    // No colours and no text: nothing.
    DPFormField* empty = Field(DP_FIELD_TEXT, DPRect{30, 10, 10, 100});
    EXPECT_EQ(dpFormFieldCreateVisList(page, empty), nullptr);
}

// The background and border rectangles: the border's right and top edges
// lie twice as far in as its left and bottom; none without colours unless
// archival output asks for a white background.
TEST_F(AcroFormPathTest, BorderList) {
    struct Case {
        float width;
        float l, b, r, t;
    } cases[] = {{2, 1, 1, 98, 18}, {0, 1, 1, 98, 18}, {1, 0.5f, 0.5f, 99, 19}};
    for (const Case& c : cases) {
        DPFormField* f = Field(DP_FIELD_TEXT, DPRect{520, 100, 500, 200});
        f->borderWidth = c.width;
        f->borderColour[0] = f->borderColour[1] = f->borderColour[2] = 0;
        f->backColour[0] = 200, f->backColour[1] = 100, f->backColour[2] = 0;
        DPVisObj* list = dpFormFieldCreateBorderVisList(page, f);
        ASSERT_NE(list, nullptr) << kvnErrorText();
        std::vector<DPVisObj*> objs = Siblings(list);
        ASSERT_EQ(objs.size(), 2u);
        ExpectRect(Extent(objs[0]), 0, 0, 100, 20, "background");
        EXPECT_EQ(dpPathGetPaintOp(objs[0]), DP_PAINT_EOFILL);
        EXPECT_NEAR(dpVisObjAsPath(objs[0])->fill.comps[0], 200 / 255.0, 1e-4);
        ExpectRect(Extent(objs[1]), c.l, c.b, c.r, c.t, "border");
        EXPECT_EQ(dpPathGetPaintOp(objs[1]), DP_PAINT_STROKE);
        EXPECT_NEAR(dpVisObjAsPath(objs[1])->lineWidth, c.width, 1e-4);
    }
    DPFormField* bare = Field(DP_FIELD_TEXT, DPRect{520, 100, 500, 200});
    EXPECT_EQ(dpFormFieldCreateBorderVisList(page, bare), nullptr);
    int pdfa = dpGetPDFAMode();
    dpSetPDFAMode(1);
    DPVisObj* list = dpFormFieldCreateBorderVisList(page, bare);
    dpSetPDFAMode(pdfa);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(bare->backColour[0], 255);
    EXPECT_EQ(bare->backColour[2], 255);
}

// Signatures, pictures and plain push buttons get a highlight box at 0.7
// in page coordinates; a text field only in form-appearance mode.
TEST_F(AcroFormPathTest, HighlightBox) {
    struct Case {
        uint8_t kind;
        int mode;
        bool boxed;
    } cases[] = {{DP_FIELD_SIGNATURE, 0, true},  {DP_FIELD_PICTURE, 0, true},
                 {DP_FIELD_PLAIN_BUTTON, 0, true}, {DP_FIELD_TEXT, 0, false},
                 {DP_FIELD_BUTTON, 0, false},     {DP_FIELD_TEXT, 1, true}};
    int mode = dpGetFormAppearanceMode();
    for (const Case& c : cases) {
        DPFormField* f = Field(c.kind, DPRect{260, 50, 240, 150});
        dpSetFormAppearanceMode(c.mode);
        DPRect box{};
        KVNChain* chain = nullptr;
        DPVisObj* o = dpFormFieldBuildVisList(page, f, &box, &chain);
        dpSetFormAppearanceMode(mode);
        ExpectRect(box, 50, 240, 150, 260, "box");
        if (!c.boxed) {
            EXPECT_EQ(o, nullptr) << int(c.kind);
            continue;
        }
        ASSERT_NE(o, nullptr) << int(c.kind) << " " << kvnErrorText();
        EXPECT_EQ(chain, f->chain);
        EXPECT_TRUE(kvnChainContains(chain, o));
        ExpectRect(Extent(o), 50, 240, 150, 260, "highlight");
        DPPathObj* p = dpVisObjAsPath(o);
        EXPECT_NEAR(p->fill.comps[0], 0.8667, 1e-3);
        EXPECT_NEAR(p->fill.comps[1], 0.8941, 1e-3);
        EXPECT_NEAR(p->fill.comps[2], 1.0, 1e-3);
        EXPECT_NEAR(dpVisObjGetOpacity(o), 0.7, 1e-4);
    }
}

// Drawn from their own appearance: every field but an editable text field;
// every field in regenerate mode.
TEST_F(AcroFormPathTest, NeedsDrawing) {
    struct Case {
        uint8_t kind;
        uint32_t flags;
        int needs;
    } cases[] = {
        {DP_FIELD_TEXT, 0, 0},
        {DP_FIELD_TEXT, DP_FF_MULTILINE, 0},
        {DP_FIELD_TEXT, DP_FF_READONLY, 1},
        {DP_FIELD_BUTTON, 0, 1},
        {DP_FIELD_BUTTON, DP_FF_RADIO, 1},
        {DP_FIELD_CHOICE, DP_FF_COMBO, 1},
        {DP_FIELD_SIGNATURE, 0, 1},
        {DP_FIELD_PICTURE, DP_FF_READONLY, 1},
        {DP_FIELD_PLAIN_BUTTON, DP_FF_PUSHBUTTON, 1},
        {DP_FIELD_ICON_BUTTON, DP_FF_PUSHBUTTON, 1},
    };
    for (const Case& c : cases) {
        DPFormField* f = Field(c.kind, DPRect{20, 0, 0, 20}, c.flags);
        EXPECT_EQ(dpFormFieldNeedsDrawing(f, 0), c.needs) << int(c.kind) << " " << c.flags;
        EXPECT_EQ(dpFormFieldNeedsDrawing(f, 1), 1);
    }
    EXPECT_EQ(dpFormFieldNeedsDrawing(nullptr, 1), 0);
}

}  // namespace
