// Groups: closing groups while a page is interpreted (clips, the clipped
// image wrapper, VanduGroup kinds, deep nesting), group quads, unwrapping and
// clipping runs, and lines of text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "tests/dpd/content/vistest.h"

namespace {

using GroupTest = VisTest;

// Follows next from the first child, so it sees one level: a nested group shows up as a single
// entry and its own children are not listed. An empty group gives an empty vector, because the
// first child is then null.
std::vector<DPVisObj*> Children(DPVisObj* g) {
    std::vector<DPVisObj*> out;
    for (DPVisObj* c = dpGroupGetFirstChild(g); c; c = c->next) out.push_back(c);
    return out;
}

// groupTop is the index of the innermost open group, so the first open moves it from -1 to 0 and
// the matching close takes it back. In between, Append puts objects inside the open group, which
// is how a path appended after the open comes back as one of its children.
TEST_F(GroupTest, CloseAddsTheUnitSquareClip) {
    DPVisObj* g = dpPageOpenGroup(page, 1, DP_GROUP_CLIP, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(page->groupTop, 0);
    // DPRect lists top, left, bottom, right, so this box runs from x 10 to 60 and from y 20 to 50.
    // It shares no point with the square from 0 to 1, which lets the box checks below tell the
    // clip's box from the content's.
    DPVisObj* img = Append(Path(DP_PAINT_FILL, {50, 10, 20, 60}));
    ASSERT_EQ(dpPageCloseGroup(page, g), 0);
    EXPECT_EQ(page->groupTop, -1);
    EXPECT_EQ(page->listTail, g);
    std::vector<DPVisObj*> kids = Children(g);
    ASSERT_EQ(kids.size(), 2u);
    DPPathObj* clip = dpVisObjAsPath(kids[0]);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->paintOp, DP_PAINT_CLIP);
    // The clip made on closing carries id 0 instead of a number of its own, and an identity
    // transform, so its coordinates are page units.
    EXPECT_EQ(clip->id, 0u);
    EXPECT_TRUE(dpMatrixIsIdentity(&clip->transform));
    ASSERT_NE(clip->segs, nullptr);
    EXPECT_EQ(dpPathSegOp(clip->segs), DP_SEG_RECT);
    ASSERT_EQ(dpPathSegCount(clip->segs), 4u);
    // A rectangle segment holds x, y, width and height: 0 0 1 1 is the unit square at the origin.
    EXPECT_EQ(std::vector<float>(clip->segs->coords, clip->segs->coords + 4),
              (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(kids[1], img);
    // The group's box is its clip's: the content is clipped away.
    EXPECT_FLOAT_EQ(g->bbox.top, 1);
    EXPECT_FLOAT_EQ(g->bbox.right, 1);

    // A group whose content starts with a clip path keeps it; an empty group
    // stays empty.
    DPVisObj* g2 = dpPageOpenGroup(page, 1, DP_GROUP_CLIP, nullptr);
    // The first child is already a clipping path, so no unit square is added in front of it. The
    // box shows which one counts: 30 from this clip, where the fills reach 10 and a unit square
    // would give 1.
    DPVisObj* own = Append(Path(DP_PAINT_CLIP, {30, 0, 0, 30}));
    Append(Path(DP_PAINT_FILL, {10, 0, 0, 10}));
    Append(Path(DP_PAINT_FILL, {10, 0, 0, 10}));
    ASSERT_EQ(dpPageCloseGroup(page, g2), 0);
    EXPECT_EQ(dpGroupGetFirstChild(g2), own);
    EXPECT_EQ(g2->prev, g);
    EXPECT_FLOAT_EQ(g2->bbox.top, 30);
    // Closing with nothing inside must not create a clip either, so the group is left without a
    // first child rather than with a lone unit square.
    DPVisObj* g3 = dpPageOpenGroup(page, 1, DP_GROUP_CLIP, nullptr);
    ASSERT_EQ(dpPageCloseGroup(page, g3), 0);
    EXPECT_EQ(dpGroupGetFirstChild(g3), nullptr);
    EXPECT_EQ(page->groupTop, -1);
    dpPageCloseGroup(page, g3);  // unbalanced: the index stays at -1
    EXPECT_EQ(page->groupTop, -1);
}

// On closing, a Clip group that holds its clip, End paths and one image is put inside a new Select
// group flagged clipImageWrapper. One more painting path is enough to leave the group unwrapped.
// Code that holds on to the group it opened must therefore expect it to sit one level deeper after
// the close.
TEST_F(GroupTest, ClippedImageIsWrappedInASelectGroup) {
    for (bool extraPath : {false, true}) {
        SCOPED_TRACE(extraPath);
        // The object last in the list before opening is the fixed point here: what follows it
        // after the close is either the wrapper or the group itself. On the second pass it is the
        // wrapper left by the first pass.
        DPVisObj* before = page->listTail;
        DPVisObj* g = dpPageOpenGroup(page, 1, DP_GROUP_CLIP, nullptr);
        Append(Path(DP_PAINT_CLIP, {100, 0, 0, 100}));
        Append(Path(DP_PAINT_END, {100, 0, 0, 100}));
        Append(Path(DP_PAINT_END, {100, 0, 0, 100}));
        Append(Image({80, 10, 10, 80}));
        if (extraPath) Append(Path(DP_PAINT_STROKE, {5, 0, 0, 5}));
        ASSERT_EQ(dpPageCloseGroup(page, g), 0);
        DPVisObj* top = before->next;
        if (extraPath) {
            EXPECT_EQ(top, g);
            continue;
        }
        ASSERT_TRUE(dpVisObjIsGroup(top));
        EXPECT_EQ(dpGroupGetKind(top), DP_GROUP_SELECT);
        EXPECT_EQ(dpVisObjAsGroup(top)->clipImageWrapper, 1);
        EXPECT_EQ(Children(top), std::vector<DPVisObj*>{g});
        // The wrapper takes over the group's place in the list, so the group ends as an only child
        // with no next, and listTail has to move from the group to the wrapper. A tail still on
        // the inner group would send later appends inside the wrapper.
        EXPECT_EQ(g->next, nullptr);
        EXPECT_EQ(page->listTail, top);
        EXPECT_FLOAT_EQ(top->bbox.top, 100);
    }
}

// The kind of such a group is settled from the Type entry of its properties as it opens: "Arrow"
// gives the Arrows kind at once and keeps it on closing. Without a Type the group stays in the
// open kind while its content is read and turns into a Select group when closed.
TEST_F(GroupTest, VanduGroupKinds) {
    struct Row {
        const char* type;
        uint8_t open;
        uint8_t closed;
    };
    for (const Row& r : {Row{"Arrow", DP_GROUP_ARROWS, DP_GROUP_ARROWS},
                         Row{"Border", DP_GROUP_BORDER, DP_GROUP_BORDER},
                         Row{"Signature", DP_GROUP_SIGNATURE, DP_GROUP_SIGNATURE},
                         Row{nullptr, DP_GROUP_VANDU_OPEN, DP_GROUP_SELECT}}) {
        SCOPED_TRACE(r.type ? r.type : "none");
        DPDict* props = dpDictCreate(doc);
        DPObj x = Name("X");
        ASSERT_EQ(dpDictPutValue(props, "VanduGroup", &x), 0);
        if (r.type) {
            ASSERT_EQ(dpDictPutNameStr(props, "Type", r.type), 0);
        }
        ASSERT_EQ(dpDictPutString(props, "VanduName", "B1"), 0);
        DPObj pv = Dict(props);
        DPVisObj* g = dpPageOpenGroup(page, 1, DP_GROUP_VANDU_OPEN, &pv);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(dpGroupGetKind(g), r.open);
        DPDict* d = dpVisObjAsGroup(g)->dict;
        ASSERT_NE(d, nullptr);
        // The VanduGroup entry marks the properties as belonging to a group and does not appear in
        // the dictionary the group keeps, while Type and VanduName can still be read from it.
        EXPECT_EQ(dpDictRawValue(d, "VanduGroup"), nullptr);
        // In the row without a Type the name is compared with an empty string and must not match,
        // so the one check covers both a kept and an absent entry.
        EXPECT_EQ(dpObjIsName(dpDictValue(d, "Type"), r.type ? r.type : ""), r.type != nullptr);
        char name[16];
        EXPECT_STREQ(dpGroupGetName(g, name, sizeof name), "B1");
        DPVisObj* child = Append(Path(DP_PAINT_FILL, {10, 0, 0, 10}));
        ASSERT_EQ(dpPageCloseGroup(page, g), 0);
        EXPECT_EQ(dpGroupGetKind(g), r.closed);
        // Painting groups get no clip of their own.
        EXPECT_EQ(dpGroupGetFirstChild(g), child);
    }
}

// Objects that share an angle are united in a frame turned by that angle, which keeps the group's
// quad tight around slanted text. When the angles differ there is no common frame, and the quad is
// the plain union of the two.
TEST_F(GroupTest, GroupQuadsUniteInTheirRotatedFrame) {
    DPVisObj* a = Text(30, {10, 0, 0, 40});
    DPVisObj* b = Text(30, {10, 50, 0, 90});
    // The box is set again and turned about the origin, the point a starts from, so that b lies
    // further along the same slanted line. In the turned frame a covers 0 to 40 and b covers 50 to
    // 90, both 10 high, which makes the union 90 by 10 with the gap included.
    Turn(Box(b, {10, 50, 0, 90}), 30, 0, 0);  // on a's baseline
    a->next = b;
    b->prev = a;
    DPVisObj* same = dpGroupCreate(page, DP_GROUP_SELECT, a, nullptr);
    EXPECT_NEAR(quadGetAngle(&same->quad), 30, 0.01);
    // The union in the 30-degree frame: from a's start along 90 units.
    DPQuad want = {{0, 0}, {0, 10}, {90, 10}, {90, 0}};
    dpQuadRotate(&want, 30, 0, 0);
    for (int i = 0; i < 4; i++) {
        // The four corners are read as an array starting at p0, which relies on the points
        // standing next to each other in DPQuad. The corners have to agree in order too: lower
        // left, upper left, upper right, lower right.
        EXPECT_NEAR((&same->quad.p0)[i].x, (&want.p0)[i].x, 0.01) << i;
        EXPECT_NEAR((&same->quad.p0)[i].y, (&want.p0)[i].y, 0.01) << i;
    }
    DPRect box;
    dpQuadToRect(&box, &same->quad);
    // The upright bbox is derived from the turned quad and not from the children's boxes before
    // turning, so quad and bbox must be updated together.
    EXPECT_FLOAT_EQ(same->bbox.top, box.top);

    DPVisObj* c = Text(30, {10, 0, 0, 40});
    DPVisObj* d = Text(60, {10, 50, 0, 90});
    c->next = d;
    d->prev = c;
    DPVisObj* mixed = dpGroupCreate(page, DP_GROUP_SELECT, c, nullptr);
    DPQuad plain;
    // With angles of 30 and 60 the expected quad comes straight from quadUnion. The second check
    // guards against a test that would pass because both groups happened to get the same quad.
    quadUnion(&plain, &c->quad, &d->quad);
    EXPECT_TRUE(dpQuadEquals(&mixed->quad, &plain));
    EXPECT_FALSE(dpQuadEquals(&mixed->quad, &same->quad));
}

// The group stack has room for DP_GROUP_STACK_MAX entries, but groupTop goes on counting past it,
// so that each close still pairs with its open. Levels beyond the room have a number and no
// recorded group.
TEST_F(GroupTest, NestingBeyondTheStackStaysBalanced) {
    const int kLevels = 1030;
    DPVisObj* outer = dpPageOpenGroup(page, 1, DP_GROUP_CLIP, nullptr);  // closes only at the end
    // Set after outer is opened, so outer belongs to the level outside the save and the groups of
    // the loop to the level inside it. The unwinding loop below depends on that difference.
    page->gstateDepth = 1;
    std::vector<DPVisObj*> opened;
    for (int i = 0; i < kLevels; i++) {
        opened.push_back(dpPageOpenGroup(page, 1, DP_GROUP_CLIP, nullptr));
        Append(Image({1, 0, 0, 1}));
    }
    EXPECT_EQ(page->groupTop, kLevels);
    EXPECT_EQ(dpGroupGetKind(opened.back()), DP_GROUP_PLAIN);  // not recorded
    // outer takes index 0, so opened[i] stands at index i + 1. Element DP_GROUP_STACK_MAX - 2
    // therefore fills the last slot, DP_GROUP_STACK_MAX - 1, and is the deepest group still
    // recorded as a Clip group.
    EXPECT_EQ(dpGroupGetKind(opened[DP_GROUP_STACK_MAX - 2]), DP_GROUP_CLIP);
    int32_t depth = 0;
    EXPECT_EQ(dpPageGetOpenGroup(page, &depth), nullptr);
    EXPECT_EQ(depth, 1);

    // A restore to depth 0 closes every level opened inside the save and
    // stops at the one opened outside it.
    page->gstateDepth = 0;
    for (DPVisObj* g; page->groupTop >= 0;) {
        g = dpPageGetOpenGroup(page, &depth);
        // The depth recorded for a group is one less than gstateDepth was when it opened: groups
        // opened at 1 report 0 and match the restored depth, while outer reports -1 and ends the
        // loop. An unrecorded level has no group to compare, so the null test comes first and such
        // a level is closed whatever depth says.
        if (g != nullptr && depth != page->gstateDepth) break;
        ASSERT_EQ(dpPageCloseInnermostGroup(page), 0);
    }
    EXPECT_EQ(page->groupTop, 0);
    EXPECT_EQ(dpPageGetOpenGroup(page, &depth), outer);
    EXPECT_EQ(depth, -1);
    ASSERT_EQ(dpPageCloseInnermostGroup(page), 0);
    EXPECT_EQ(page->groupTop, -1);
    EXPECT_EQ(dpPageGetOpenGroup(page, &depth), nullptr);

    // Every image is still in the tree, under the recorded groups.
    int images = 0;
    // The walk goes down into groups, so it also meets images that were appended while the
    // innermost level had no recorded group. A count below 1030 would mean that content was lost
    // on overflow.
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        images += dpVisObjIsImage(o);
    EXPECT_EQ(images, kLevels);
    EXPECT_EQ(page->listRoot.next, outer);
    EXPECT_EQ(outer->next, nullptr);
    EXPECT_EQ(dpVisObjGetParent(opened[0]), outer);
}

// Unwrapping replaces a group by its children and returns the first of them: outer(inner(x, y), z)
// becomes outer(x, y, z). Both seams need new links, x back to outer and z back to y.
TEST_F(GroupTest, UnwrapAndChildren) {
    DPVisObj* x = Image({1, 0, 0, 1});
    DPVisObj* y = Image({1, 0, 0, 1});
    x->next = y;
    y->prev = x;
    // A group is created from the first object of a linked run and takes the whole run through the
    // next links, so x and y must be joined before this call.
    DPVisObj* inner = dpGroupCreate(page, DP_GROUP_SELECT, x, nullptr);
    DPVisObj* z = Image({1, 0, 0, 1});
    inner->next = z;
    z->prev = inner;
    DPVisObj* outer = Append(dpGroupCreate(page, DP_GROUP_SELECT, inner, nullptr));
    EXPECT_EQ(dpGroupUnwrap(page, inner), x);
    EXPECT_EQ(Children(outer), (std::vector<DPVisObj*>{x, y, z}));
    // The prev of a first child is the group itself, not null. Code that walks back has to tell
    // that link from the one to a sibling.
    EXPECT_EQ(x->prev, outer);
    EXPECT_EQ(z->prev, y);

    DPVisObj* empty = dpGroupCreate(page, DP_GROUP_SELECT, nullptr, nullptr);
    DPVisObj* w = Image({1, 0, 0, 1});
    w->next = x;  // a stale link is cleared
    dpGroupAddLastChild(empty, w);
    EXPECT_EQ(Children(empty), std::vector<DPVisObj*>{w});
    EXPECT_EQ(w->prev, empty);

    // Dissolving puts the children in the group's place.
    EXPECT_EQ(dpGroupDissolve(outer), nullptr);
    EXPECT_EQ(page->listRoot.next, x);
    // Taking a group apart can change which object is last at the top level, so listTail is
    // brought up to date before it is read; here it ends on z, the last of the freed children.
    dpPageUpdateLastVisual(page);
    EXPECT_EQ(page->listTail, z);
}

TEST_F(GroupTest, CollectImagesAtAnyDepthWithinCapacity) {
    // Select(image, Select(inline image, path), image)
    DPVisObj* a = Image({1, 0, 0, 1});
    DPVisObj* inlineImage = dpVisObjCreate(page->objectArena, DP_VIS_INLINE_IMAGE, nullptr);
    DPVisObj* path = dpVisObjCreate(page->objectArena, DP_VIS_PATH, nullptr);
    inlineImage->next = path;
    path->prev = inlineImage;
    DPVisObj* inner = dpGroupCreate(page, DP_GROUP_SELECT, inlineImage, nullptr);
    DPVisObj* b = Image({1, 0, 0, 1});
    a->next = inner;
    inner->prev = a;
    inner->next = b;
    b->prev = inner;
    DPVisObj* outer = Append(dpGroupCreate(page, DP_GROUP_SELECT, a, nullptr));

    int32_t leaves = 0;
    dpGroupCountLeaves(outer, &leaves);
    // Leaves are the objects that are not groups: a, the inline image, the path and b make 4, and
    // the two Select groups add nothing. Since images are leaves, this number is a sufficient size
    // for the array below.
    ASSERT_EQ(leaves, 4);
    std::vector<DPVisObj*> found(size_t(leaves), nullptr);
    int32_t count = 0;
    dpGroupCollectImages(outer, found.data(), leaves, &count, 0);
    EXPECT_EQ(std::vector<DPVisObj*>(found.begin(), found.begin() + count),
              (std::vector<DPVisObj*>{a, b}));
    // The count is carried from call to call as the next position to fill, so it has to go back to
    // 0 before the array is used again. The last argument decides whether inline images are taken
    // along with the others.
    count = 0;
    dpGroupCollectImages(outer, found.data(), leaves, &count, 1);
    EXPECT_EQ(std::vector<DPVisObj*>(found.begin(), found.begin() + count),
              (std::vector<DPVisObj*>{a, inlineImage, b}));
    // A full array takes nothing more.
    count = 0;
    dpGroupCollectImages(outer, found.data(), 2, &count, 1);
    EXPECT_EQ(count, 2);
}

// The run to clip is given by its neighbours: head and end both stay outside, and what lies
// between them, a and b, moves into the new Clip group behind its clipping path.
TEST_F(GroupTest, ClipRunToRectangle) {
    DPVisObj* head = Append(Image({1, 0, 0, 1}));
    DPVisObj* a = Append(Image({5, 0, 0, 5}));
    DPVisObj* b = Append(Image({5, 0, 0, 5}));
    DPVisObj* end = Append(Image({5, 0, 0, 5}));
    DPRect r{40, 10, 20, 30};
    DPVisObj* clip = dpVisListClipToRect(page, head, end, &r, 0);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(head->next, clip);
    EXPECT_EQ(clip->next, end);
    EXPECT_EQ(end->prev, clip);
    std::vector<DPVisObj*> kids = Children(clip);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(dpVisObjAsPath(kids[0])->paintOp, DP_PAINT_EOCLIP);
    EXPECT_EQ(std::vector<DPVisObj*>(kids.begin() + 1, kids.end()), (std::vector<DPVisObj*>{a, b}));
    std::vector<float> corners;
    // Gathers the points of all segments in order; a segment without coordinates adds nothing. The
    // rectangle with top 40, left 10, bottom 20 and right 30 is drawn from the lower left corner
    // up, across and down: 10 20, 10 40, 30 40, 30 20.
    for (DPPathSeg* s = dpVisObjAsPath(kids[0])->segs; s; s = s->next)
        corners.insert(corners.end(), s->coords, s->coords + dpPathSegCount(s));
    EXPECT_EQ(corners, (std::vector<float>{10, 20, 10, 40, 30, 40, 30, 20}));
    // The group takes the box of its clip, not of the images inside, which reach no further than
    // 5.
    EXPECT_FLOAT_EQ(clip->bbox.top, 40);
    EXPECT_FLOAT_EQ(clip->bbox.left, 10);
}

// The run ends before c, so c stays at the top level and listTail needs no change. The Form group
// takes the place of a in the list, with a and b as its children.
TEST_F(GroupTest, FormGroupOverARun) {
    DPVisObj* a = Append(Image({1, 0, 0, 1}));
    DPVisObj* b = Append(Image({1, 0, 0, 1}));
    DPVisObj* c = Append(Image({1, 0, 0, 1}));
    DPVisObj* form = dpGroupCreateFormGroup(page, a, c, 1);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(dpVisObjIsFormGroup(form));
    EXPECT_FLOAT_EQ(static_cast<DPFormGroupObj*>(form)->scale, 1.0f);
    EXPECT_EQ(page->listRoot.next, form);
    EXPECT_EQ(form->next, c);
    EXPECT_EQ(Children(form), (std::vector<DPVisObj*>{a, b}));
    EXPECT_EQ(page->listTail, c);
    // A lock inside marks the form changed.
    dpVisObjSetLocked(b, 1);
    EXPECT_EQ(static_cast<DPFormGroupObj*>(form)->changed, 1);
}

TEST_F(GroupTest, SignaturesInsideClipAndSelectGroups) {
    // The checks inside are EXPECT and not ASSERT because the lambda returns a value, and a
    // failing ASSERT leaves through a plain return.
    auto signature = [&](const char* id) {
        DPVisObj* g = dpGroupCreate(page, DP_GROUP_SIGNATURE, Image({1, 0, 0, 1}), nullptr);
        dpVisObjAsGroup(g)->dict = dpDictCreate(doc);
        EXPECT_EQ(dpDictPutString(dpVisObjAsGroup(g)->dict, "SignatureID", id), 0);
        return g;
    };
    DPVisObj* s1 = Append(signature("one"));
    DPVisObj* s2 = signature("two");
    DPVisObj* clipPath = Path(DP_PAINT_CLIP, {5, 0, 0, 5});
    clipPath->next = s2;
    s2->prev = clipPath;
    Append(dpGroupCreate(page, DP_GROUP_CLIP, clipPath, nullptr));
    // Inside a Form group it is not looked for.
    Append(dpGroupCreate(page, DP_GROUP_FORM, signature("two"), nullptr));
    EXPECT_EQ(dpVisObjFindSignature(s1, "one"), s1);
    // The search looks at the given object and inside it, not at the siblings after it. That is
    // why "two" is missed from s1 and found from s1->next, the Clip group around s2.
    EXPECT_EQ(dpVisObjFindSignature(s1, "two"), nullptr);
    EXPECT_EQ(dpVisObjFindSignature(s1->next, "two"), s2);
    // s1 and s2 make 2. The signature inside the Form group is left out here as in the search, so
    // "two" still counts as present once on the page although two groups carry that id.
    EXPECT_EQ(dpVisListCountSignatures(s1, nullptr), 2);
    EXPECT_EQ(dpPageHasOneSignature(page, "two"), 1);
    EXPECT_EQ(dpPageHasOneSignature(page, "three"), 0);
}

TEST_F(GroupTest, LinkInFrontOfAReference) {
    DPVisObj* chr = Text(0, {1, 0, 0, 1});
    DPVisObj* text = Append(dpGroupCreate(page, DP_GROUP_TEXT, chr, nullptr));
    DPVisObj* before = Text(0, {1, 0, 0, 1});
    // With no object to link after, the place is given by the reference in the last argument. A
    // character in front of a Text group's first child joins the group and becomes its new first
    // child.
    dpVisListLinkAfter(page, nullptr, before, chr);
    EXPECT_EQ(Children(text), (std::vector<DPVisObj*>{before, chr}));
    // Another kind in front of a first child goes after the group; in front
    // of an object after a group, after the group's last descendant.
    DPVisObj* path = Path(DP_PAINT_FILL, {1, 0, 0, 1});
    dpVisListLinkAfter(page, nullptr, path, before);
    EXPECT_EQ(text->next, path);
    DPVisObj* img = Image({1, 0, 0, 1});
    // The object before path is the Text group, so the image goes to the end of that group, behind
    // chr. In paint order that is still directly in front of path, although the two have different
    // parents.
    dpVisListLinkAfter(page, nullptr, img, path);
    EXPECT_EQ(chr->next, img);
    EXPECT_EQ(img->next, nullptr);
}

TEST_F(GroupTest, LinesOfText) {
    // Two objects side by side whose heights overlap by the percentage.
    for (float percent : {75.0f, 76.0f}) {
        SCOPED_TRACE(percent);
        // Both boxes are 10 high and the right one is raised by the shift: at 75 percent it is
        // 2.5, leaving 7.5 of 10 in common, and at 76 it is 2.4, leaving 7.6. The limit lies
        // between the two, with exactly 75 still apart.
        float shift = 10 - percent / 10;
        DPVisObj* right = Text(0, {10 + shift, 50, shift, 90});
        DPVisObj* left = Text(0, {10, 0, 0, 40});
        DPVisObj* objs[3] = {right, Image({1, 0, 0, 1}), left};
        int32_t n = 3;
        DPVisObj** lines = dpLineBuildFromText(objs, &n);
        ASSERT_NE(lines, nullptr);
        // The count goes in as 3 and comes back as 2, since the image is no text and drops out. It
        // counts objects, not lines, so it is 2 whether or not they were joined.
        ASSERT_EQ(n, 2);
        // Joined, the line is sorted along its baseline; apart, each object
        // is a line of its own, in the given order.
        std::vector<DPVisObj*> want = percent > 75.5f ? std::vector<DPVisObj*>{left, right}
                                                      : std::vector<DPVisObj*>{right, left};
        EXPECT_EQ(std::vector<DPVisObj*>(lines, lines + 2), want);
        // The returned array belongs to the caller and is released with free; the objects it
        // points to stay with the page.
        free(lines);
    }
    int32_t none = 1;
    DPVisObj* img = Image({1, 0, 0, 1});
    // When no text is left the result is null and the count is set to 0, so there is nothing to
    // free.
    EXPECT_EQ(dpLineBuildFromText(&img, &none), nullptr);
    EXPECT_EQ(none, 0);
}

}  // namespace
