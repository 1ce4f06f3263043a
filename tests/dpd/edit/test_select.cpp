// Selections: the rectangle walk and its rules, toggling, membership,
// queries, slot replacement, grouping, deleting and colour matching, on
// display lists the tests build.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "tests/dpd/content/vistest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

class SelectTest : public VisTest {
protected:
    DPSelect* sel = nullptr;
    void SetUp() override {
        VisTest::SetUp();
        sel = doc->selection;
        ASSERT_NE(sel, nullptr);
    }
    void TearDown() override {
        dpSetBoxSelect(0);
        VisTest::TearDown();
    }
    int Select(DPRect r) { return dpSelectInRect(sel, 0, &r); }
    std::vector<DPVisObj*> Selected() {
        std::vector<DPVisObj*> out;
        dpSelectEnum(
            sel,
            [](DPVisObj* o, void* user) {
                static_cast<std::vector<DPVisObj*>*>(user)->push_back(o);
                return 0;
            },
            &out);
        return out;
    }
    DPVisObj* Guide(float x) {
        DPVisObj* g = Path(DP_PAINT_STROKE, {800, x - 0.5f, 0, x + 0.5f});
        dpVisObjAsPath(g)->guideFlags = 0x11;
        return g;
    }
    static constexpr DPRect kAll{10000, -10000, -10000, 10000};
};

}  // namespace

// A guide and a picture under the rectangle: the picture alone stays; guides
// alone are selected while the document shows guides, never while it hides
// them.
TEST_F(SelectTest, GuideRule) {
    DPVisObj* guide = Append(Guide(400));
    DPVisObj* image = Append(Image({300, 50, 200, 150}));
    doc->showGuides = 1;
    ASSERT_EQ(Select({800, 0, 0, 500}), 0);
    EXPECT_EQ(Selected(), std::vector<DPVisObj*>{image});
    EXPECT_EQ(sel->count, 2);  // the guide rule leaves the count
    dpSelectClear(sel);
    ASSERT_EQ(Select({800, 390, 0, 410}), 0);
    EXPECT_EQ(Selected(), std::vector<DPVisObj*>{guide});
    dpSelectClear(sel);
    doc->showGuides = 0;
    ASSERT_EQ(Select({800, 390, 0, 410}), 0);
    EXPECT_TRUE(Selected().empty());
}

// Met a second time, an object is deselected; at a count of 0 the list is
// emptied.
TEST_F(SelectTest, TogglingAndTheEmptyList) {
    DPVisObj* a = Append(Image({20, 0, 0, 20}));
    DPVisObj* b = Append(Image({120, 100, 100, 120}));
    ASSERT_EQ(Select(kAll), 0);
    EXPECT_EQ(sel->count, 2);
    ASSERT_EQ(Select({30, 0, 0, 30}), 0);  // a again: off
    EXPECT_EQ(sel->count, 1);
    EXPECT_EQ(Selected(), std::vector<DPVisObj*>{b});
    EXPECT_EQ(kvnBufferGetLength(sel->objects), 2 * sizeof(DPVisObj*));  // the slot stays, empty
    ASSERT_EQ(dpSelectAddRange(page, sel, b, nullptr), 0);  // b again through a range: off
    EXPECT_EQ(sel->count, 0);
    EXPECT_EQ(kvnBufferGetLength(sel->objects), 0u);
    int removed = -1;
    ASSERT_EQ(dpSelectAddObject(sel, a, page, &removed, 1), 0);
    EXPECT_EQ(removed, 0);
    ASSERT_EQ(dpSelectAddObject(sel, a, page, &removed, 1), 0);
    EXPECT_EQ(removed, 1);
}

// The walk enters Clip groups and never selects one itself; locked objects,
// hidden guides and invisible end paths are never added; an object inside
// a selected group is selected already.
TEST_F(SelectTest, WhatTheWalkTakes) {
    DPVisObj* clip = Path(DP_PAINT_CLIP, {500, 0, 0, 500});
    DPVisObj* clipGroup = Append(dpGroupCreate(page, DP_GROUP_CLIP, clip, nullptr));
    DPVisObj* clipped = Image({100, 0, 0, 100});
    dpVisListInsertAfter(page, clip, clipped);
    DPVisObj* locked = Append(Image({100, 200, 0, 300}));
    locked->locked = 1;
    DPVisObj* end = Append(Path(DP_PAINT_END, {0, 0, 0, 0}));
    DPVisObj* inner = Image({100, 400, 0, 450});
    DPVisObj* selectGroup = Append(dpGroupCreate(page, DP_GROUP_SELECT, inner, nullptr));
    ASSERT_EQ(Select(kAll), 0);
    std::vector<DPVisObj*> got = Selected();
    EXPECT_EQ(got, (std::vector<DPVisObj*>{clip, clipped, selectGroup}));
    for (DPVisObj* o : {clipGroup, locked, end}) EXPECT_EQ(dpSelectContains(sel, o), 0);
    EXPECT_EQ(dpSelectContains(sel, inner), 1);
    int32_t count = sel->count;
    ASSERT_EQ(dpSelectAppend(sel, page, inner), 0);
    EXPECT_EQ(sel->count, count);
    // Box selection: only what lies within the rectangle by its clipped box.
    dpSelectClear(sel);
    dpSetBoxSelect(1);
    ASSERT_EQ(Select({150, -10, -10, 350}), 0);
    EXPECT_EQ(Selected(), std::vector<DPVisObj*>{clipped});
}

TEST_F(SelectTest, SingleRotationAndSkew) {
    EXPECT_EQ(dpSelectGetSingleRotation(sel), 0);
    EXPECT_EQ(dpSelectGetSingleSkew(sel), 0);
    DPVisObj* text = Append(Text(30, {20, 0, 0, 100}));
    DPVisObj* path = Append(Path(DP_PAINT_FILL, {60, 200, 50, 300}));
    dpVisObjAsPath(path)->transform = {1, 0, 1, 1, 0, 0};  // leaning 45 degrees
    ASSERT_EQ(dpSelectAppend(sel, page, text), 0);
    EXPECT_NEAR(dpSelectGetSingleRotation(sel), 30, 1e-3);
    EXPECT_EQ(dpSelectGetSingleSkew(sel), 0);
    ASSERT_EQ(dpSelectAppend(sel, page, path), 0);
    EXPECT_EQ(dpSelectGetSingleRotation(sel), 0);  // two objects
    EXPECT_EQ(dpSelectGetSingleSkew(sel), 0);
    dpSelectClear(sel);
    ASSERT_EQ(dpSelectAppend(sel, page, path), 0);
    EXPECT_EQ(std::abs(dpSelectGetSingleSkew(sel)), 45);
}

// Deleting a selected clip path reports its Clip group's box and what the
// clip hid, which now shows, never beyond the CropBox; the clipped objects
// stay, unclipped.
TEST_F(SelectTest, DeletingTheClipPathReportsItsGroupsBox) {
    DPVisObj* clip = Path(DP_PAINT_CLIP, {100, 0, 0, 100});
    DPVisObj* group = Append(dpGroupCreate(page, DP_GROUP_CLIP, clip, nullptr));
    DPVisObj* big = Image({900, 50, 50, 700});
    dpVisListInsertAfter(page, clip, big);
    dpGroupComputeQuad(group, 0);
    ASSERT_EQ(dpSelectAppend(sel, page, clip), 0);
    DPRect out;
    EXPECT_EQ(dpSelectDelete(sel, 0, "Delete", &out, 0), 1);
    EXPECT_EQ(pbDumpBox(out), "[0.00 0.00 600.00 800.00]");
    EXPECT_EQ(page->listRoot.next, big);
    EXPECT_EQ(sel->count, 0);
    EXPECT_EQ(page->listEdited, 1);
    // An empty selection deletes nothing.
    EXPECT_EQ(dpSelectDelete(sel, 0, "Delete", &out, 0), 0);
    EXPECT_EQ(dpSelectDelete(nullptr, 0, "Delete", &out, 0), 0);
}

TEST_F(SelectTest, DeletesInPaintOrderAndReportsTheUnion) {
    DPVisObj* a = Append(Image({20, 0, 0, 20}));
    DPVisObj* b = Append(Path(DP_PAINT_FILL, {220, 200, 200, 220}));
    DPVisObj* c = Append(Image({420, 400, 400, 420}));
    ASSERT_EQ(dpSelectAppend(sel, page, c), 0);  // added out of paint order
    ASSERT_EQ(dpSelectAppend(sel, page, a), 0);
    DPRect bounds;
    dpSelectGetBounds(sel, 0, &bounds);
    EXPECT_EQ(pbDumpBox(bounds), "[0.00 0.00 420.00 420.00]");
    DPRect out;
    ASSERT_EQ(dpSelectDelete(sel, 0, "Delete", &out, 0), 1);
    EXPECT_EQ(pbDumpBox(out), "[0.00 0.00 420.00 420.00]");
    EXPECT_EQ(page->listRoot.next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(page->listTail, b);
}

TEST_F(SelectTest, ReplacingGroupingAndListSelections) {
    DPVisObj* a = Append(Image({20, 0, 0, 20}));
    DPVisObj* b = Append(Image({120, 100, 100, 120}));
    DPVisObj* c = Append(Image({220, 200, 200, 220}));
    ASSERT_EQ(dpSelectAppend(sel, page, a), 0);
    EXPECT_EQ(dpDocSelectReplaceObject(doc, a, b), 0);
    EXPECT_EQ(Selected(), std::vector<DPVisObj*>{b});
    EXPECT_EQ(dpSelectContains(sel, a), 0);
    ASSERT_EQ(dpVisListGroupRange(page, a, b), 0);
    DPVisObj* group = page->listRoot.next;
    ASSERT_TRUE(dpVisObjIsGroup(group));
    EXPECT_EQ(dpGroupGetKind(group), DP_GROUP_SELECT);
    EXPECT_EQ(dpGroupGetFirstChild(group), a);
    EXPECT_EQ(group->next, c);
    EXPECT_EQ(dpSelectContains(sel, b), 1);
    DPSelect* whole = dpSelectFromVisList(page, a, c, 1);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->count, 2);  // the group once, then c
    dpSelectFree(whole);
    DPSelect* exact = dpSelectFromVisList(page, group, c, 0);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->count, 2);  // the group, then c: its children are in it
    dpSelectFree(exact);
    EXPECT_EQ(dpSelectFromVisList(nullptr, a, c, 0), nullptr);
}

TEST_F(SelectTest, ColourMatchesWithinTwelve) {
    DPColour colour{};
    colour.space = DP_CS_DEVICE_RGB;
    colour.count = 3;
    colour.comps[0] = 100 / 255.0f;  // red
    colour.comps[1] = 150 / 255.0f;
    colour.comps[2] = 200 / 255.0f;  // blue
    int32_t b = 0, g = 0, r = 0;
    dpColourToRGBBytes(page, &colour, &b, &g, &r);
    EXPECT_EQ(b, 200);
    EXPECT_EQ(g, 150);
    EXPECT_EQ(r, 100);
    const struct {
        int32_t b, g, r;
        int match;
    } cases[] = {{200, 150, 100, 1}, {212, 150, 100, 1}, {188, 138, 112, 1},
                 {213, 150, 100, 0}, {200, 137, 100, 0}, {200, 150, 113, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(dpColourMatchesRGB(page, &colour, c.b, c.g, c.r), c.match)
            << c.b << " " << c.g << " " << c.r;
}

// A page of 200,000 rectangles: all selected and deleted, membership
// answered from the set (the time is measured in bench/).
using SelectLargeTest = DocFileTest;

TEST_F(SelectLargeTest, TwoHundredThousandRectangles) {
    std::string content;
    content.reserve(200000 * 24);
    for (int i = 0; i < 200000; i++)
        content += std::to_string(i % 500) + " " + std::to_string(i / 500) + " 1 1 re f\n";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0);
    DPRect all{10000, -10000, -10000, 10000};
    ASSERT_EQ(dpSelectInRect(doc->selection, 0, &all), 0);
    EXPECT_EQ(doc->selection->count, 200000);
    DPRect out;
    ASSERT_EQ(dpSelectDelete(doc->selection, 0, "Delete", &out, 0), 1);
    EXPECT_EQ(page->listRoot.next, nullptr);
    EXPECT_EQ(pbDumpBox(out), "[0.00 0.00 500.00 400.00]");
    dpPageFree(page);
}
