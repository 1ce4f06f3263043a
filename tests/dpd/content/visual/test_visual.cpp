// Visual objects and the display-list tree: creation, properties, flags,
// walkers, the parent cache, editing, OID strings, operands and the listing
// of "pdfbench dump".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoperand.h"
#include "tests/dpd/content/vistest.h"

namespace {

// Each kind asked for is checked against the kind the object then reports, which is not the same
// thing: the Form start, text galley and control kinds all read back as 16 while their records
// differ. Kinds that cannot be created return null.
TEST_F(VisTest, CreationKinds) {
    struct Row {
        uint8_t kind;
        bool made;
        uint8_t reads;
        size_t record;
    };
    const Row rows[] = {
        {DP_VIS_TEXT, true, 1, sizeof(DPTextObj)},
        {DP_VIS_PATH, true, 2, sizeof(DPPathObj)},
        {DP_VIS_INLINE_IMAGE, true, 6, sizeof(DPImageObj)},
        {DP_VIS_FORM_START, true, 16, sizeof(DPFormGroupObj)},
        {DP_VIS_TEXT_GALLEY, true, 16, sizeof(DPTextGroupObj)},
        {DP_VIS_CONTROL, true, 16, sizeof(DPControlGroupObj)},
        {0, false, 0, 0},
        {4, false, 0, 0},
        {5, false, 0, 0},
        {14, false, 0, 0},
        {15, false, 0, 0},
        {19, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.kind));
        // The record fills the arena up to the next object.
        void* before = kvnChainAllocr(page->objectArena, 0);
        DPVisObj* obj = dpVisObjCreate(page->objectArena, row.kind, nullptr);
        ASSERT_EQ(obj != nullptr, row.made);
        // For a rejected kind null is the whole expected result, so there are no fields to look
        // at.
        if (!obj) continue;
        EXPECT_EQ(obj->kind, row.reads);
        EXPECT_EQ(obj->extGStateTop, -1);
        EXPECT_FLOAT_EQ(obj->opacity, 1.0f);
        EXPECT_EQ(before, static_cast<void*>(obj));
        EXPECT_GE(
            static_cast<char*>(kvnChainAllocr(page->objectArena, 0)) - static_cast<char*>(before),
            ptrdiff_t(row.record));
    }
    DPVisObj* a = dpVisObjCreate(page->objectArena, DP_VIS_PATH, nullptr);
    DPVisObj* b = dpVisObjCreate(page->objectArena, DP_VIS_EMC, nullptr);
    // Ids are handed out one after the other as objects are created, whatever their kind.
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_STREQ(dpVisObjGetTypeName(nullptr), "(null)");
    // The list root is a DPVisObj of kind 0, a kind that has no name, while a null object has a
    // text of its own.
    EXPECT_STREQ(dpVisObjGetTypeName(&page->listRoot), "Unknown");
    EXPECT_STREQ(dpVisObjGetTypeName(b), "EMC");
}

// A dictionary with a Parent entry belongs to the object and may be written; one without it counts
// as shared. The setters rely on this mark to decide between writing in place and deriving a local
// dictionary.
TEST_F(VisTest, PropertySetters) {
    DPVisObj* obj = Path(DP_PAINT_FILL, {10, 0, 0, 10});
    ASSERT_EQ(dpVisObjSetIntProp(doc, obj, "Weight", 7), 0);
    DPDict* d = dpObjAsDict(dpVisObjGetPropsObj(obj));
    ASSERT_NE(d, nullptr);
    // The raw value is read because the entry itself matters here: this object had no properties
    // to derive from, so Parent is present and holds a null object.
    DPObj* parent = dpDictRawValue(d, "Parent");
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->type, DP_NULL);
    EXPECT_EQ(dpVisObjGetIntProp(obj, "Weight"), 7);
    EXPECT_EQ(dpVisObjGetIntPropDef(obj, "Missing", 3), 3);
    EXPECT_FLOAT_EQ(dpVisObjGetRealProp(obj, "Weight", 0), 7.0f);

    // The same value again changes nothing.
    int32_t entries = dpDictCount(d);
    ASSERT_EQ(dpVisObjSetIntProp(doc, obj, "Weight", 7), 0);
    EXPECT_EQ(dpObjAsDict(dpVisObjGetPropsObj(obj)), d);
    EXPECT_EQ(dpDictCount(d), entries);

    // A shared dictionary (no Parent entry) is not written: a local one
    // derived from it takes the change, and looks through to it.
    DPVisObj* other = Path(DP_PAINT_FILL, {10, 0, 0, 10});
    DPDict* shared = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutInt(shared, "Size", 4), 0);
    other->props = Dict(shared);
    // Writing the value the shared dictionary already has is no change, so the object goes on
    // using the shared one and no local copy is made.
    ASSERT_EQ(dpVisObjSetIntProp(doc, other, "Size", 4), 0);
    EXPECT_EQ(dpObjAsDict(dpVisObjGetPropsObj(other)), shared);
    ASSERT_EQ(dpVisObjSetIntProp(doc, other, "Colour", 2), 0);
    DPDict* local = dpObjAsDict(dpVisObjGetPropsObj(other));
    EXPECT_NE(local, shared);
    // Size was never written to the local dictionary; it is found through its Parent. The shared
    // one must stay without Colour, as other objects may be using it.
    EXPECT_EQ(dpVisObjGetIntProp(other, "Size"), 4);
    EXPECT_EQ(dpDictValue(shared, "Colour"), nullptr);
}

// Lock and hide do not treat groups alike. A lock on a Text group stays on the group while an
// unlock also reaches the characters, and hiding a Clip group goes to its children and leaves the
// group's own field alone.
TEST_F(VisTest, LockAndHideRules) {
    DPVisObj* frame = Path(DP_PAINT_STROKE, {10, 0, 0, 10});
    dpVisObjAsPath(frame)->guideFlags = DP_GUIDE_MARGIN_FRAME;
    dpVisObjSetLocked(frame, 1);
    dpVisObjSetLocked(frame, 0);
    // A margin frame ignores the unlock, so it stays locked once it has been locked. The guide
    // below carries a different flag and can be unlocked.
    EXPECT_EQ(dpVisObjIsLocked(frame), 1);
    DPVisObj* guide = Path(DP_PAINT_STROKE, {10, 0, 0, 10});
    dpVisObjAsPath(guide)->guideFlags = 0x08;
    dpVisObjSetLocked(guide, 1);
    dpVisObjSetLocked(guide, 0);
    EXPECT_EQ(dpVisObjIsLocked(guide), 0);

    // A Text group locks itself only; unlocking it reaches its chars.
    DPVisObj* chr = Text(0, {10, 0, 0, 10});
    DPVisObj* text = dpGroupCreate(page, DP_GROUP_TEXT, chr, nullptr);
    dpVisObjSetLocked(text, 1);
    EXPECT_EQ(dpVisObjIsLocked(text), 1);
    EXPECT_EQ(dpVisObjIsLocked(chr), 0);
    // Set by hand, because locking the group did not reach the character and the unlock would have
    // nothing to clear.
    chr->locked = 1;
    dpVisObjSetLocked(text, 0);
    EXPECT_EQ(dpVisObjIsLocked(text), 0);
    EXPECT_EQ(dpVisObjIsLocked(chr), 0);

    // A Clip group hides its children, not itself.
    DPVisObj* clipped = Image({20, 0, 0, 20});
    DPVisObj* clipPath = Path(DP_PAINT_CLIP, {20, 0, 0, 20});
    clipPath->next = clipped;
    clipped->prev = clipPath;
    DPVisObj* clip = dpGroupCreate(page, DP_GROUP_CLIP, clipPath, nullptr);
    dpVisObjSetHidden(clip, 1);
    // Reading the hidden field of a Clip group therefore says nothing about its content; the
    // children, the clipping path included, have to be asked.
    EXPECT_EQ(clip->hidden, 0);
    EXPECT_EQ(dpVisObjIsHidden(page, clipPath), 1);
    EXPECT_EQ(dpVisObjIsHidden(page, clipped), 1);
    DPVisObj* select = dpGroupCreate(page, DP_GROUP_SELECT, Image({1, 0, 0, 1}), nullptr);
    dpVisObjSetHidden(select, 1);
    EXPECT_EQ(dpVisObjIsHidden(page, select), 1);

    // A Text object's own suppressed bit counts.
    DPVisObj* t = Text(0, {10, 0, 0, 10});
    dpVisObjAsText(t)->textFlags = DP_TEXT_FLAG_SUPPRESSED;
    // The bit in textFlags does not show up in the general suppressed field, so callers need
    // dpVisObjIsSuppressed, which looks at both.
    EXPECT_EQ(t->suppressed, 0);
    EXPECT_EQ(dpVisObjIsSuppressed(t), 1);
}

TEST_F(VisTest, TypeTestsAcceptNoObject) {
    using Test = int (*)(DPVisObj*);
    // The tests share one signature and can be run through a single pointer type. They answer 0
    // for a null object, which lets callers test a neighbour without checking it first.
    for (Test test : {Test(dpVisObjIsEndPath), Test(dpVisObjIsClipPath), Test(dpVisObjIsPureClip),
                      Test(dpVisObjIsMarking), Test(dpVisObjIsTextGroup), Test(dpVisObjIsClipText),
                      Test(dpGroupIsClip), Test(dpPathIsClipPaint)})
        EXPECT_EQ(test(nullptr), 0);
    EXPECT_EQ(dpVisObjIsMarkedContent(nullptr), 0);
    EXPECT_EQ(dpVisObjIsImage(nullptr), 0);
    // A null group reads as kind 1, named Select, rather than as an invalid kind.
    EXPECT_EQ(dpGroupGetKind(nullptr), 1);
    EXPECT_STREQ(dpGroupGetKindName(nullptr), "Select");
    EXPECT_EQ(dpPathGetGuideFlags(nullptr), 0);
    EXPECT_EQ(dpVisObjIsHidden(page, nullptr), 0);
    // The box of a null object is still a valid pointer to a box with a right edge of 0, so the
    // result can be read directly.
    EXPECT_EQ(dpVisObjGetBBox(nullptr)->right, 0);

    struct Row {
        uint16_t op;
        int marking, clip, pure, end;
    };
    // The columns overlap on purpose: a path that fills and clips at once is a clip path but not a
    // pure one, since it also paints, and an End path still counts as marking. Operator 2 belongs
    // to none of the classes.
    for (const Row& r : {Row{DP_PAINT_FILL, 1, 0, 0, 0}, Row{DP_PAINT_END, 1, 0, 0, 1},
                         Row{DP_PAINT_CLIP, 1, 1, 1, 0}, Row{DP_PAINT_EOFILL_CLIP, 1, 1, 0, 0},
                         Row{2, 0, 0, 0, 0}}) {
        SCOPED_TRACE(r.op);
        DPVisObj* p = Path(r.op, {1, 0, 0, 1});
        EXPECT_EQ(dpVisObjIsMarking(p), r.marking);
        EXPECT_EQ(dpVisObjIsClipPath(p), r.clip);
        EXPECT_EQ(dpVisObjIsPureClip(p), r.pure);
        EXPECT_EQ(dpVisObjIsEndPath(p), r.end);
    }
}

TEST_F(VisTest, WalkersInPaintOrder) {
    // a, G1 (b, G2 (c)), E (empty), d, G3 (e, G4 (empty)), f
    DPVisObj* a = Append(Image({1, 0, 0, 1}));
    DPVisObj* c = Image({1, 0, 0, 1});
    DPVisObj* g2 = dpGroupCreate(page, DP_GROUP_SELECT, c, nullptr);
    DPVisObj* b = Image({1, 0, 0, 1});
    // The links are made before g1 is created, because a group takes its children from the run
    // that starts at the object passed in.
    b->next = g2;
    g2->prev = b;
    DPVisObj* g1 = Append(dpGroupCreate(page, DP_GROUP_SELECT, b, nullptr));
    DPVisObj* empty = Append(dpGroupCreate(page, DP_GROUP_SELECT, nullptr, nullptr));
    DPVisObj* d = Append(Image({1, 0, 0, 1}));
    DPVisObj* e = Image({1, 0, 0, 1});
    DPVisObj* g4 = dpGroupCreate(page, DP_GROUP_SELECT, nullptr, nullptr);
    e->next = g4;
    g4->prev = e;
    DPVisObj* g3 = Append(dpGroupCreate(page, DP_GROUP_SELECT, e, nullptr));
    DPVisObj* f = Append(Image({1, 0, 0, 1}));

    std::vector<DPVisObj*> forward;
    for (DPVisObj* o = a; o; o = dpVisObjWalkNext(o)) forward.push_back(o);
    EXPECT_EQ(forward, (std::vector<DPVisObj*>{a, g1, b, g2, c, empty, d, g3, e, g4, f}));
    EXPECT_EQ(dpVisObjWalkNext(f), nullptr);

    std::vector<DPVisObj*> back;
    // Going back ends at the list root, which is an object and not null. Its kind 0 is what stops
    // the loop.
    for (DPVisObj* o = f; o && o->kind; o = dpVisObjWalkPrev(o)) back.push_back(o);
    // This is the forward order exactly reversed, so a group comes after its children: from f the
    // walk enters g3 at its last descendant, g4, then meets e, and only then g3 itself.
    EXPECT_EQ(back, (std::vector<DPVisObj*>{f, g4, e, g3, d, empty, c, g2, b, g1, a}));
    EXPECT_EQ(dpVisObjWalkPrev(a), &page->listRoot);
    EXPECT_EQ(dpVisObjWalkPrev(a)->kind, 0);
    EXPECT_EQ(dpVisObjWalkPrev(d), empty);
    EXPECT_EQ(dpVisObjWalkPrev(f), g4);

    EXPECT_EQ(dpVisObjGetParent(c), g2);
    EXPECT_EQ(dpVisObjGetParent(g2), g1);
    EXPECT_EQ(dpVisObjGetParent(a), nullptr);
    // c has no next and neither has its parent g2, so the search climbs to g1 and takes the object
    // after it.
    EXPECT_EQ(dpVisObjNextUp(c), empty);
    EXPECT_EQ(dpPageHasVisObj(page, c), 1);
    EXPECT_EQ(dpPageHasVisObj(page, Image({1, 0, 0, 1})), 0);
    for (DPVisObj* o : forward) EXPECT_EQ(dpPageHasVisObj(page, o), 1);
    // Links that point into the list from outside it prove nothing: an
    // object whose prev is listed but which its prev does not lead to, and
    // a chain of such, are not listed.
    DPVisObj* stray = Image({1, 0, 0, 1});
    stray->prev = d;
    EXPECT_EQ(dpPageHasVisObj(page, stray), 0);
    DPVisObj* strayChild = Image({1, 0, 0, 1});
    strayChild->prev = g4;  // g4 is an empty group: not its first child
    EXPECT_EQ(dpPageHasVisObj(page, strayChild), 0);
    DPVisObj* loopA = Image({1, 0, 0, 1});
    DPVisObj* loopB = Image({1, 0, 0, 1});
    // Two objects that point at each other reach neither the root nor an end, so the check must
    // stop on a ring instead of following it forever.
    loopA->prev = loopA->next = loopB;
    loopB->prev = loopB->next = loopA;
    EXPECT_EQ(dpPageHasVisObj(page, loopA), 0);
    loopA->prev = loopA->next = loopB->prev = loopB->next = nullptr;
    EXPECT_EQ(dpVisListCount(a), 11);
    // c is fifth in paint order and gets 5, so numbering starts with 1 at a. The return value is
    // one more than the 11 objects in the tree.
    EXPECT_EQ(dpPageNumberVisObjects(page), 12);
    EXPECT_EQ(c->ordinal, 5);
}

// A cached parent is valid only while its stamp equals the global change counter. Link writes made
// through the functions advance the counter and so outdate the stored parents at once, without
// visiting the objects.
TEST_F(VisTest, ParentCacheGuardedByChangeCounter) {
    DPVisObj* child = Image({1, 0, 0, 1});
    DPVisObj* g = Append(dpGroupCreate(page, DP_GROUP_SELECT, child, nullptr));
    DPVisObj* other = Append(Image({1, 0, 0, 1}));
    dpPageCacheVisObjParents(page);
    EXPECT_EQ(child->parent, g);
    EXPECT_EQ(child->parentStamp, dpVisChangeCountGet());
    EXPECT_EQ(other->parent, nullptr);
    // While the stamp holds, the cache answers (even a wrong one planted).
    child->parent = other;
    EXPECT_EQ(dpVisObjGetParent(child), other);
    // Any link write makes it stale: the walk back answers again.
    dpVisObjSetNext(other, nullptr);
    EXPECT_EQ(dpVisObjGetParent(child), g);
    dpPageCacheVisObjParents(page);
    EXPECT_EQ(dpVisObjGetParent(child), g);
}

TEST_F(VisTest, ParentsLearnedOnTheWayStayRightAfterMovesAndCopies) {
    // 20,000 children asked for from the last: each answer walks no further
    // than a sibling that already knows (the run was quadratic).
    std::vector<DPVisObj*> kids;
    for (int i = 0; i < 20000; i++) kids.push_back(Image({1, 0, 0, 1}));
    for (size_t i = 0; i + 1 < kids.size(); i++) {
        // The links are set directly, without the change counter, which is fine here because no
        // parent has been asked for yet.
        kids[i]->next = kids[i + 1];
        kids[i + 1]->prev = kids[i];
    }
    DPVisObj* g = Append(dpGroupCreate(page, DP_GROUP_SELECT, kids[0], nullptr));
    DPVisObj* h = Append(dpGroupCreate(page, DP_GROUP_SELECT, nullptr, nullptr));
    // Starting from the last child is the hard case: the first question walks back over the whole
    // run, and the later ones profit from what it left behind. The loop counts down by testing
    // before it decrements, since an unsigned index cannot go below 0.
    for (size_t i = kids.size(); i-- > 0;) ASSERT_EQ(dpVisObjGetParent(kids[i]), g) << i;
    // No explicit caching call was made, so the stamp shows that dpVisObjGetParent stores what it
    // learns on objects along the way.
    EXPECT_EQ(kids[7]->parentStamp, dpVisChangeCountGet());
    EXPECT_EQ(dpVisObjGetParent(h), nullptr);
    // Moved into another group: every answer learned before is stale.
    DPVisObj* moved = kids[500];
    dpVisObjUnlink(page, moved);
    // One move affects three answers: the moved child now belongs to h, while the neighbours on
    // both sides of the gap must still find g through the closed links.
    dpGroupAppendChild(h, moved);
    EXPECT_EQ(dpVisObjGetParent(moved), h);
    EXPECT_EQ(dpVisObjGetParent(kids[501]), g);
    EXPECT_EQ(dpVisObjGetParent(kids[499]), g);
    // A copy is in no list until it is put into one, whatever its source knew.
    DPVisObj* copy = dpVisObjCopy(page, page->objectArena, kids[10], 0);
    ASSERT_NE(copy, nullptr);
    // The source has g stored as its parent with a current stamp. If the copy took over both
    // fields, it would claim a parent whose children do not include it.
    EXPECT_EQ(dpVisObjGetParent(copy), nullptr);
}

TEST_F(VisTest, InsertAfterCutsAndKeepsTheLast) {
    DPVisObj* a = Append(Image({1, 0, 0, 1}));
    DPVisObj* b = Append(Image({1, 0, 0, 1}));
    EXPECT_EQ(page->listTail, b);
    // Inserting null after an object cuts the list there: b drops out and listTail steps back to
    // a.
    dpVisListInsertAfter(page, a, nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(page->listTail, a);
    DPVisObj* c = Image({1, 0, 0, 1});
    dpVisListInsertAfter(page, a, c);
    EXPECT_EQ(page->listTail, c);
    EXPECT_EQ(c->prev, a);

    DPVisObj* objs[3] = {Image({1, 0, 0, 1}), Image({1, 0, 0, 1}), Image({1, 0, 0, 1})};
    // Joins the array entries into a run and returns its first object, with the last next set to
    // null. An empty array, or one with a null entry, gives null instead of a run.
    EXPECT_EQ(dpVisListFromArray(objs, 3), objs[0]);
    EXPECT_EQ(objs[1]->prev, objs[0]);
    EXPECT_EQ(objs[2]->next, nullptr);
    EXPECT_EQ(dpVisListFromArray(objs, 0), nullptr);
    DPVisObj* gap[2] = {objs[0], nullptr};
    EXPECT_EQ(dpVisListFromArray(gap, 2), nullptr);
    // The whole run goes between a and c, so three links at the seams matter: a to the first, the
    // last to c, and c back to the last.
    dpVisListInsertRunAfter(page, a, objs[0], objs[2]);
    EXPECT_EQ(a->next, objs[0]);
    EXPECT_EQ(objs[2]->next, c);
    EXPECT_EQ(c->prev, objs[2]);
}

// A Clip group cannot stand without its clipping path. Removing the path removes the group as
// well, and the remaining children move up into its place in their order.
TEST_F(VisTest, RemovingAClipPathDissolvesItsGroup) {
    DPVisObj* before = Append(Image({1, 0, 0, 1}));
    DPVisObj* clipPath = Path(DP_PAINT_CLIP, {20, 0, 0, 20});
    DPVisObj* x = Image({1, 0, 0, 1});
    DPVisObj* y = Path(DP_PAINT_FILL, {1, 0, 0, 1});
    DPVisObj* run[3] = {clipPath, x, y};
    dpVisListFromArray(run, 3);
    DPVisObj* clip = Append(dpGroupCreate(page, DP_GROUP_CLIP, clipPath, nullptr));
    DPVisObj* after = Append(Image({1, 0, 0, 1}));
    dpVisListRemove(page, clipPath);
    std::vector<DPVisObj*> order;
    for (DPVisObj* o = page->listRoot.next; o; o = o->next) order.push_back(o);
    EXPECT_EQ(order, (std::vector<DPVisObj*>{before, x, y, after}));
    EXPECT_EQ(x->prev, before);
    EXPECT_EQ(after->prev, y);
    // The caller's pointer to the group still exists after the removal, but the group is no longer
    // part of the page.
    EXPECT_EQ(dpPageHasVisObj(page, clip), 0);

    // A removed Text object loses its links, a Path keeps next readable.
    DPVisObj* t = Text(0, {1, 0, 0, 1});
    dpVisListInsertAfter(page, before, t);
    dpVisListRemove(page, t);
    EXPECT_EQ(t->next, nullptr);
    EXPECT_EQ(t->prev, nullptr);
    dpVisListRemove(page, y);
    // A loop that removes a path can still step on from it through next. After removing a Text
    // object that link is null, so there the next object must be fetched beforehand.
    EXPECT_EQ(y->next, after);
    EXPECT_EQ(x->next, after);
    dpVisListRemove(page, after);
    EXPECT_EQ(page->listTail, x);
}

// The copy is deep: children and path segments are new objects and can be changed without touching
// the source. It keeps the source's id, so until the page is renumbered an id may stand for two
// objects.
TEST_F(VisTest, CopyKeepsIdAndCopiesSegmentsAndChildren) {
    DPVisObj* p = Path(DP_PAINT_FILL, {10, 0, 0, 10});
    const float pts[2] = {3, 4};
    dpVisObjAsPath(p)->segs = dpPathSegCreate(page->objectArena, DP_SEG_MOVE, pts, 2);
    DPVisObj* g = Append(dpGroupCreate(page, DP_GROUP_SELECT, p, nullptr));
    DPVisObj* copy = dpVisObjCopy(page, page->objectArena, g, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->id, g->id);
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_EQ(copy->prev, nullptr);
    DPVisObj* pc = dpGroupGetFirstChild(copy);
    ASSERT_NE(pc, nullptr);
    EXPECT_NE(pc, p);
    // The copied child must point back to the copied group; a link to the old one would lead a
    // walk back into the source tree.
    EXPECT_EQ(pc->prev, copy);
    DPPathSeg* s = dpVisObjAsPath(pc)->segs;
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s, dpVisObjAsPath(p)->segs);
    EXPECT_FLOAT_EQ(s->coords[1], 4);
    // A Clip group copied without children has none.
    DPVisObj* clip = dpGroupCreate(page, DP_GROUP_CLIP, Path(DP_PAINT_CLIP, {1, 0, 0, 1}), nullptr);
    // With the last argument 0 a Select group above still brought its children along, but a Clip
    // group comes out empty. Passing 1 copies the children of the Clip group too.
    EXPECT_EQ(dpGroupGetFirstChild(dpVisObjCopy(page, page->objectArena, clip, 0)), nullptr);
    EXPECT_NE(dpGroupGetFirstChild(dpVisObjCopy(page, page->objectArena, clip, 1)), nullptr);
}

// An OID string is the page number, a hyphen and the object id, both numbers in base 62 with A for
// 0 and 9 for 61. So 62 is 1 * 62 + 0 and is written BA. Id 0 is written as no digits at all,
// which gives "A-" on page 0, and the parser has to read that back as 0.
TEST_F(VisTest, OidStrings) {
    struct Row {
        int32_t pageNum;
        uint32_t id;
        const char* text;
    };
    page->visIdsAssigned = 1;  // keep the ids set here
    for (const Row& r :
         {Row{0, 0, "A-"}, Row{61, 62, "9-BA"}, Row{1, 2, "B-C"}, Row{0, 61, "A-9"}}) {
        page->pageNum = r.pageNum;
        DPVisObj* obj = Image({1, 0, 0, 1});
        obj->id = r.id;
        char oid[DP_OID_STR_SIZE];
        dpVisObjGetOidStr(oid, page, obj);
        EXPECT_STREQ(oid, r.text);
        int32_t n = -1;
        uint32_t id = 99;
        ASSERT_EQ(dpVisObjParseOidStr(r.text, &n, &id), 0);
        EXPECT_EQ(n, r.pageNum);
        EXPECT_EQ(id, r.id);
    }
    int32_t n;
    uint32_t id;
    // Without a hyphen the two numbers cannot be told apart, so parsing fails and the error text
    // carries the rejected string.
    EXPECT_EQ(dpVisObjParseOidStr("BC", &n, &id), KVN_ERR_PARSE);
    EXPECT_STREQ(kvnErrorText(), "Encoded OID string (BC)");

    // The first OID asked on a page renumbers it in paint order.
    page->visIdsAssigned = 0;
    DPVisObj* a = Append(Image({1, 0, 0, 1}));
    DPVisObj* b = Append(Image({1, 0, 0, 1}));
    char oid[DP_OID_STR_SIZE];
    // Asking for b also numbers a, as the whole page is renumbered from the root on. Ids read
    // before the first OID is asked for may therefore change.
    dpVisObjGetOidStr(oid, page, b);
    EXPECT_EQ(a->id, page->listRoot.id + 1);
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_EQ(dpPageFindVisObjById(page, b->id), b);
    uint32_t kept = b->id;
    dpVisObjGetOidStr(oid, page, a);
    // Once assigned, ids stay: a second request on the same page must not number it again, or OID
    // strings already handed out would point at other objects.
    EXPECT_EQ(b->id, kept);
}

// The numbers may arrive as one array operand or as separate operands on the stack, and both forms
// must fill the output in the same order.
TEST_F(VisTest, RealOperandsFromArrayOrStack) {
    const float want[6] = {1, 2.5f, -3, 4, 5, 6};
    DPArray* arr = dpArrayCreate(doc, 0);
    for (float v : want) {
        // Mixes integer and real entries in one array, since both are accepted where reals are
        // wanted; only 2.5 needs a real here.
        DPObj o = v == 2.5f ? Real(v) : Int(int32_t(v));
        dpArrayAppend(arr, &o);
    }
    DPParseContext* ctx = page->parseContext;
    DPObj av = Arr(arr);
    ASSERT_EQ(dpParseContextPush(ctx, &av), 0);
    float got[6] = {};
    ASSERT_EQ(getRealArgArray(ctx, got, 6, 6), 0);
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(got[i], want[i]);
    // The array counts as one operand and is taken off the stack once it has been read.
    EXPECT_EQ(dpParseContextOpCount(ctx), 0);

    for (float v : want) {
        DPObj o = Real(v);
        ASSERT_EQ(dpParseContextPush(ctx, &o), 0);
    }
    float plain[6] = {};
    ASSERT_EQ(getRealArgArray(ctx, plain, 6, 6), 0);
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(plain[i], want[i]);

    ASSERT_EQ(dpParseContextPush(ctx, &av), 0);
    float eight[8];
    // An array of 6 cannot supply 8 numbers, so the call fails instead of leaving the rest of the
    // output unset without notice.
    EXPECT_EQ(getRealArgArray(ctx, eight, 8, 8), KVN_ERR_MISSING_ARGS);
    EXPECT_STREQ(kvnErrorText(), "wrong number of aruments for getRealArgArray");
    DPObj name = Name("x");
    ASSERT_EQ(dpParseContextPush(ctx, &name), 0);
    EXPECT_EQ(getRealArgArray(ctx, eight, 1, 1), KVN_ERR_TYPE_CHECK);
    EXPECT_EQ(getRealArg(eight, nullptr), KVN_ERR_NO_SUCH_OBJECT);
    DPObj big = Real(-7.9f);
    // The conversion cuts off toward zero: -7.9 becomes -7, where rounding down would give -8. An
    // object that is no number converts to 0.
    EXPECT_EQ(dpObjNumberToInt(&big), -7);
    EXPECT_FLOAT_EQ(dpObjNumberToFloat(&name), 0);
}

// Each line holds the indent, the kind, the OID and the box, with two spaces for each level of
// nesting. The box is printed as left, bottom, right, top, unlike the order of DPRect, so {5, 1,
// 2, 3} appears as 1 2 3 5.
TEST_F(VisTest, DumpListsPaintOrderWithDepth) {
    page->pageNum = 1;
    // The bottom edge of -0.001 rounds to zero and must be printed as 0.00, without a minus sign;
    // 30.5 shows the padding to two decimals.
    DPVisObj* img = Image({20, 10, -0.001f, 30.5f});
    DPVisObj* clipPath = Path(DP_PAINT_EOCLIP, {40, 0, 0, 40});
    clipPath->next = img;
    img->prev = clipPath;
    Append(dpGroupCreate(page, DP_GROUP_CLIP, clipPath, nullptr));
    // A Plain group has no kind name, so it is listed as unknown, and with no children its box is
    // all zeros.
    Append(dpGroupCreate(page, DP_GROUP_PLAIN, nullptr, nullptr));
    Append(Path(DP_PAINT_STROKE, {5, 1, 2, 3}));
    std::string dump = pbDumpPage(page);
    // The listing renumbered the page: root, then the objects in order.
    std::vector<std::string> oids;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        char oid[DP_OID_STR_SIZE];
        dpVisObjGetOidStr(oid, page, o);
        oids.push_back(oid);
        // The id is compared after the push, so the first object is expected at root id + 1 and
        // each following one a step higher.
        EXPECT_EQ(o->id, page->listRoot.id + oids.size());
    }
    ASSERT_EQ(oids.size(), 5u);
    // Page number 1 is written as B in an OID.
    EXPECT_EQ(oids[0].substr(0, 2), "B-");
    EXPECT_EQ(dump, "Group Clip " + oids[0] + " [0.00 0.00 40.00 40.00]\n" +  //
                        "  Path EoClip " + oids[1] + " [0.00 0.00 40.00 40.00]\n" + "  Image " +
                        oids[2] + " [10.00 0.00 30.50 20.00]\n" + "Group *** Unknown *** " +
                        oids[3] + " [0.00 0.00 0.00 0.00]\n" + "Path S " + oids[4] +
                        " [1.00 2.00 3.00 5.00]\n");
}

}  // namespace
