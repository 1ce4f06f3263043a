// Groups of the display list: kinds and tests, creating groups, the open-group
// stack of a page being interpreted, linking children, dissolving and
// unwrapping, clipping runs to rectangles and group quads.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpform.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"

namespace {

// Angles of children that unite in their own rotated frame agree this well.
constexpr double kSameAngle = 0.05;

DPGroupObj* group(DPVisObj* obj) { return dpVisObjAsGroup(obj); }

// A non-group answers 0xff, so the one-line tests further down can compare kinds without first
// checking that a group record exists.
uint8_t kindOf(DPVisObj* obj) {
    DPGroupObj* g = group(obj);
    return g ? g->groupKind : 0xff;
}

// Links are written through dpVisObjSetNext and dpVisObjSetPrev because these raise the change
// counter; a link written directly would leave cached parents looking valid.
void setNext(DPVisObj* obj, DPVisObj* next) { dpVisObjSetNext(obj, next); }
void setPrev(DPVisObj* obj, DPVisObj* prev) { dpVisObjSetPrev(obj, prev); }

// Writes the field directly, so it raises the change counter itself. The child's prev link is left
// to the caller, and g must be a group, since the result of group() is used unchecked.
void setFirst(DPVisObj* g, DPVisObj* child) {
    group(g)->firstChild = child;
    dpVisChangeCountInc();
}

// The prev link has two meanings: for a first child it points to the enclosing group, for a later
// child to the sibling before it. Relinking code asks this first, to know whether to change the
// group's firstChild or the sibling's next.
bool isFirstChildOf(DPVisObj* obj, DPVisObj* prev) {
    return prev && dpGroupGetFirstChild(prev) == obj;
}

// Decides in dpGroupWrapShade whether the wrapped path gets a separate copy for its stroke.
bool strokes(uint16_t op) {
    return op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_STROKE ||
           op == DP_PAINT_FS_CLIP || op == DP_PAINT_EOS_CLIP;
}

// Such a path does not count towards a group's quad, and the search for a clipped image in
// dpPageCloseGroup steps over it.
bool endPath(DPVisObj* obj) {
    return obj->kind == DP_VIS_PATH && dpPathGetPaintOp(obj) == DP_PAINT_END;
}

// Works for any rectangle, not just a unit one.
void unitQuad(DPQuad* q, const DPRect& r) { quadFromRect(q, &r); }

// The creation kind whose record fits the group kind.
uint8_t creationKind(uint8_t groupKind) {
    // Form, Text and Control groups have record types of their own, the rest share DPGroupObj.
    // Code that casts to DPFormGroupObj or DPTextGroupObj relies on the record having been created
    // through this mapping.
    switch (groupKind) {
    case DP_GROUP_FORM: return DP_VIS_FORM_START;
    case DP_GROUP_TEXT: return DP_VIS_TEXT_GALLEY;
    case DP_GROUP_CONTROL: return DP_VIS_CONTROL;
    default: return DP_VIS_GROUP;
    }
}

// A rectangle path with the paint op, corners (left, bottom), (left, top),
// (right, top), (right, bottom).
DPVisObj* rectPath(DPPage* page, const DPRect* r, uint16_t op) {
    DPVisObj* obj = dpVisObjCreate(page ? page->objectArena : nullptr, DP_VIS_PATH, nullptr);
    if (!obj) return nullptr;
    auto* p = static_cast<DPPathObj*>(obj);
    KVNChain* arena = page ? page->objectArena : nullptr;
    const float pts[4][2] = {
        {r->left, r->bottom}, {r->left, r->top}, {r->right, r->top}, {r->right, r->bottom}};
    // tail points at the link to fill next: first the path's segs, then the next field of the
    // segment just made. The chain grows in order without a special case for its head.
    DPPathSeg** tail = &p->segs;
    for (int i = 0; i < 4; i++) {
        // i = 0 gives the move to the first corner, i = 1 to 3 give three lines; the fourth side
        // comes from the close segment after the loop.
        DPPathSeg* s = dpPathSegCreate(arena, i ? DP_SEG_LINE : DP_SEG_MOVE, pts[i], 2);
        if (!s) return nullptr;
        *tail = s;
        tail = &s->next;
    }
    if (!(*tail = dpPathSegCreate(arena, DP_SEG_CLOSE, nullptr, 0))) return nullptr;
    p->paintOp = op;
    dpMatrixIdentity(&p->transform);
    dpMatrixIdentity(&p->paintMatrix);
    p->lineWidth = p->nominalLineWidth = 1;
    // Just the bounding box is normalised; the segments keep the corners as the caller's rectangle
    // gave them.
    obj->bbox = *r;
    rectNormalise(&obj->bbox);
    unitQuad(&obj->quad, obj->bbox);
    return obj;
}

// The clip that closing a group puts in front when its content has none: a
// unit square, so an empty clipping path clips everything away. Taken
// straight from the arena, it has no object id.
DPVisObj* unitClip(DPPage* page) {
    auto* p = static_cast<DPPathObj*>(
        kvnChainAllocX(page->objectArena, sizeof(DPPathObj), __FILE__, __LINE__));
    if (!p) return nullptr;
    // dpVisObjCreate is bypassed, so the record is zeroed here and the fields whose neutral value
    // is not zero follow one by one, such as -1 for an empty extGState list and 1 for the opacity.
    memset(static_cast<void*>(p), 0, sizeof *p);
    p->kind = DP_VIS_PATH;
    p->extGStateTop = -1;
    p->opacity = 1;
    p->paintOp = DP_PAINT_CLIP;
    dpMatrixIdentity(&p->transform);
    dpMatrixIdentity(&p->paintMatrix);
    const float unit[4] = {0, 0, 1, 1};
    if (!(p->segs = dpPathSegCreate(page->objectArena, DP_SEG_RECT, unit, 4))) return nullptr;
    p->bbox = DPRect{1, 0, 0, 1};
    unitQuad(&p->quad, p->bbox);
    return p;
}

// The angle normalised for comparing children: a negative one turned by 180.
double childAngle(DPVisObj* obj) {
    // Half a turn does not change the frame a box is measured in: -90 becomes 90 and -170 becomes
    // 10. Positive angles stay as they are, so 10 and 190 still compare as different.
    double a = dpVisObjGetAngle(obj);
    return a < 0 ? a + 180 : a;
}

bool consideredForQuad(DPVisObj* c, bool textClip) {
    if (endPath(c)) return false;
    // Control and Clip groups count even when they are not marking themselves. A Text group nested
    // in a text clip does not.
    if (c->kind == DP_VIS_GROUP) {
        if (textClip && dpGroupIsText(c)) return false;
        return dpVisObjIsMarking(c) || dpVisObjIsControlGroup(c) || dpGroupIsClip(c);
    }
    // Among the plain objects of a text clip the text alone sets the extent; paths and images
    // there are left out.
    if (textClip) return c->kind == DP_VIS_TEXT;
    return dpVisObjIsMarking(c) != 0;
}

void copyPropertiesWithout(DPDict* from, DPDict* to, const char* skip) {
    // The callback is a lambda without captures, so the target and the skipped key reach it
    // through the user pointer.
    struct Ctx {
        DPDict* to;
        const char* skip;
    } ctx{to, skip};
    dpDictEnumContents(
        from,
        [](const char* key, DPObj* value, void* user) {
            auto* c = static_cast<Ctx*>(user);
            if (strcmp(key, c->skip) == 0) return 0;
            return dpDictPutValue(c->to, key, value);
        },
        &ctx);
}

}  // namespace

// ---------------------------------------------------------------------------
// Kinds and tests

const char* dpGroupGetKindName(DPVisObj* obj) {
    // Null reads as "Select", in line with dpGroupGetKind.
    if (!obj) return "Select";
    switch (kindOf(obj)) {
    case DP_GROUP_SELECT: return "Select";
    case DP_GROUP_CLIP: return "Clip";
    case DP_GROUP_SHADE: return "Shade";
    case DP_GROUP_FORM: return "Form";
    case DP_GROUP_TEXT: return "Text";
    case DP_GROUP_CONTROL: return "Interactive Form (Control)";
    case DP_GROUP_ARROWS: return "Arrows";
    case DP_GROUP_BORDER: return "Border";
    case DP_GROUP_SIGNATURE: return "Signature";
    // Non-groups land here through 0xff, as do group kinds without a case above. The text ends in
    // a line feed, unlike the other names.
    default: return "*** Unknown ***\n";
    }
}

int dpVisObjIsGroup(const DPVisObj* obj) { return obj && obj->kind == DP_VIS_GROUP ? 1 : 0; }

// Null gives Select and a non-group gives 0, so the result alone does not prove that obj is a
// group. Callers that need certainty test dpVisObjIsGroup as well, as dpVisObjFindSignature does.
uint8_t dpGroupGetKind(DPVisObj* obj) {
    if (!obj) return DP_GROUP_SELECT;
    DPGroupObj* g = group(obj);
    return g ? g->groupKind : 0;
}

int dpGroupIsClip(DPVisObj* obj) { return kindOf(obj) == DP_GROUP_CLIP ? 1 : 0; }
int dpGroupIsShade(DPVisObj* obj) { return kindOf(obj) == DP_GROUP_SHADE ? 1 : 0; }
int dpGroupIsText(DPVisObj* obj) { return kindOf(obj) == DP_GROUP_TEXT ? 1 : 0; }
int dpVisObjIsFormGroup(DPVisObj* obj) { return kindOf(obj) == DP_GROUP_FORM ? 1 : 0; }
int dpVisObjIsControlGroup(DPVisObj* obj) { return kindOf(obj) == DP_GROUP_CONTROL ? 1 : 0; }

int dpGroupIsPaintingKind(DPVisObj* obj) {
    return dpVisObjIsGroup(obj) && dpVisObjIsMarking(obj) ? 1 : 0;
}

// The kind test comes first, so group(obj) is known to be a record when its first child is read.
int dpGroupIsTextClip(DPVisObj* obj) {
    return kindOf(obj) == DP_GROUP_SELECT && dpVisObjIsClipText(group(obj)->firstChild) ? 1 : 0;
}

int dpGroupIsSynthetic(DPVisObj* obj) {
    uint8_t k = kindOf(obj);
    if (k == DP_GROUP_ARROWS || k == DP_GROUP_BORDER || k == DP_GROUP_SIGNATURE) return 1;
    // A Select group counts unless it is a text clip, so for Select groups this is the exact
    // opposite of dpGroupIsTextClip.
    return k == DP_GROUP_SELECT && !dpVisObjIsClipText(group(obj)->firstChild) ? 1 : 0;
}

// An empty group and a non-group both give null.
DPVisObj* dpGroupGetFirstChild(DPVisObj* obj) {
    DPGroupObj* g = group(obj);
    return g ? g->firstChild : nullptr;
}

DPVisObj* dpGroupGetLastChild(DPVisObj* obj) { return dpVisListGetLast(dpGroupGetFirstChild(obj)); }

// The pointer leads into the group's own record, so writing through it changes the group. The quad
// is not recomputed by that.
DPMatrix* dpGroupGetMatrix(DPVisObj* obj) {
    DPGroupObj* g = group(obj);
    return g ? &g->matrix : nullptr;
}

// Climbs from obj instead of searching g, so the cost follows the nesting depth and not the size
// of the group. A group does not contain itself.
int dpGroupContains(DPVisObj* g, DPVisObj* obj) {
    if (!group(g) || !obj) return 0;
    for (DPVisObj* p = dpVisObjGetParent(obj); p; p = dpVisObjGetParent(p))
        if (p == g) return 1;
    return 0;
}

// Finds the nearest enclosing form; obj itself is not considered, even if it is one.
DPVisObj* dpVisObjGetFormGroup(DPVisObj* obj) {
    for (DPVisObj* p = dpVisObjGetParent(obj); p; p = dpVisObjGetParent(p))
        if (dpVisObjIsFormGroup(p)) return p;
    return nullptr;
}

DPVisObj* dpVisObjGetOuterPaintingGroup(DPVisObj* obj) {
    // The climb goes on to the top and overwrites outer at each match, which leaves the outermost
    // painting group.
    DPVisObj* outer = nullptr;
    for (DPVisObj* p = dpVisObjGetParent(obj); p; p = dpVisObjGetParent(p))
        if (dpGroupIsPaintingKind(p)) outer = p;
    return outer;
}

int dpVisObjSameParent(DPVisObj* a, DPVisObj* b) {
    if (!a) return 0;
    DPVisObj* pa = dpVisObjGetParent(a);
    // A null b stands for the top level: the answer is then 1 if a has no parent. Two top-level
    // objects also match, both parents being null.
    if (!b) return pa ? 0 : 1;
    return pa == dpVisObjGetParent(b) ? 1 : 0;
}

const char* dpGroupGetName(DPVisObj* obj, char* buffer, int size) {
    DPGroupObj* g = group(obj);
    if (!g || !g->dict || !buffer || size <= 0) return nullptr;
    // A result of 0 counts as having no name, so a returned buffer holds a non-empty string.
    return dpDictGetStr(g->dict, "VanduName", buffer, size) > 0 ? buffer : nullptr;
}

int32_t dpGroupGetScale(DPVisObj* obj) {
    DPGroupObj* g = group(obj);
    DPObj* v = g ? dpDictValue(g->dict, "VanduScale") : nullptr;
    // A missing entry and one that is not an integer both fall back to 1.
    return v && v->type == DP_INT ? v->u.i : 1;
}

int32_t dpGroupGetAlignV(DPVisObj* obj) {
    DPGroupObj* g = group(obj);
    DPObj* v = g ? dpDictValue(g->dict, "VanduAlignV") : nullptr;
    // The alignment is a character code kept as an integer; without a usable entry it is 'M', here
    // and 'C' in dpGroupGetAlignH.
    return v && v->type == DP_INT ? v->u.i : 'M';
}

int32_t dpGroupGetAlignH(DPVisObj* obj) {
    DPGroupObj* g = group(obj);
    DPObj* v = g ? dpDictValue(g->dict, "VanduAlignH") : nullptr;
    return v && v->type == DP_INT ? v->u.i : 'C';
}

// Adds to *count without resetting it, which lets the recursion share one counter; the outer
// caller has to start it at 0. Groups are not counted themselves, so an empty group adds nothing.
void dpGroupCountLeaves(DPVisObj* obj, int32_t* count) {
    if (!count) return;
    for (DPVisObj* c = dpGroupGetFirstChild(obj); c; c = c->next) {
        if (c->kind == DP_VIS_GROUP)
            dpGroupCountLeaves(c, count);
        else
            (*count)++;
    }
}

void dpGroupCollectImages(DPVisObj* group, DPVisObj** images, int32_t capacity, int32_t* count,
                          int withInline) {
    if (!images || !count) return;
    // count is both the fill level and the next free slot, shared with the recursion, and capacity
    // limits the whole array. If a nested group fills the last slot, the test here ends the outer
    // loops too. Images arrive in paint order.
    for (DPVisObj* c = dpGroupGetFirstChild(group); c && *count < capacity; c = c->next) {
        if (c->kind == DP_VIS_GROUP)
            dpGroupCollectImages(c, images, capacity, count, withInline);
        else if (c->kind == DP_VIS_IMAGE || (withInline && c->kind == DP_VIS_INLINE_IMAGE))
            images[(*count)++] = c;
    }
}

// ---------------------------------------------------------------------------
// Creating and the open-group stack

DPVisObj* dpGroupCreate(DPPage* page, uint8_t groupKind, DPVisObj* firstChild,
                        const DPMatrix* matrix) {
    // The optional-content dictionary is taken over from the first child just when there is no
    // page.
    DPDict* layer = page ? nullptr : (firstChild ? firstChild->ocDict : nullptr);
    DPVisObj* obj =
        dpVisObjCreate(page ? page->objectArena : nullptr, creationKind(groupKind), layer);
    if (!obj) return nullptr;
    DPGroupObj* g = group(obj);
    g->groupKind = groupKind;
    if (matrix)
        g->matrix = *matrix;
    else
        dpMatrixIdentity(&g->matrix);
    // firstChild brings its following siblings along, since only its prev link is rewritten. The
    // caller must already have cut the run from its old neighbours, or they would go on pointing
    // into it.
    if (firstChild) {
        dpGroupSetFirstChild(obj, firstChild);
        dpGroupComputeQuad(obj, 0);
    }
    return obj;
}

DPVisObj* dpPageOpenGroup(DPPage* page, int push, uint8_t groupKind, const DPObj* properties) {
    if (!page) return nullptr;
    // The group starts as plain and receives groupKind once it has a stack entry. Without push it
    // stays plain and the properties are ignored.
    DPVisObj* obj = dpGroupCreate(page, DP_GROUP_PLAIN, nullptr, nullptr);
    if (!obj) return nullptr;
    // On an empty list the root takes the place of the tail, so the group becomes the first
    // object.
    dpVisListInsertAfter(page, page->listTail ? page->listTail : &page->listRoot, obj);
    if (!push) return obj;
    int32_t top = page->groupTop < 0 ? 0 : page->groupTop + 1;
    if (top < DP_GROUP_STACK_MAX && top >= page->groupCapacity) {
        // Capacity starts at 16 and doubles, 16, 32, 64, until DP_GROUP_STACK_MAX caps it.
        int32_t capacity = page->groupCapacity ? page->groupCapacity * 2 : 16;
        if (capacity > DP_GROUP_STACK_MAX) capacity = DP_GROUP_STACK_MAX;
        auto* grown = static_cast<DPGroupStackEntry*>(
            realloc(page->groupStack, size_t(capacity) * sizeof(DPGroupStackEntry)));
        if (!grown) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "Group stack");
            return nullptr;
        }
        page->groupStack = grown;
        page->groupCapacity = capacity;
    }
    // The level is counted even beyond DP_GROUP_STACK_MAX, where no entry is written. Opens and
    // closes thus stay balanced at any depth.
    page->groupTop = top;
    if (page->groupTop < DP_GROUP_STACK_MAX) {
        // The entry keeps the depth one below the current one: a group opened at depth 3 stores 2.
        // dpPageGetOpenGroup hands this out as closeDepth.
        page->groupStack[page->groupTop] = {obj, page->gstateDepth - 1};
        group(obj)->groupKind = groupKind;
    }
    if (DPDict* props = properties && properties->type == DP_DICT ? properties->u.dict : nullptr) {
        // The group gets a dictionary of its own, filled from the operand without its "VanduGroup"
        // key.
        DPDict* d = dpDictCreate(page->doc);
        if (!d) return nullptr;
        copyPropertiesWithout(props, d, "VanduGroup");
        group(obj)->dict = d;
        // A known Type name overrides the kind passed in. dpPageCloseGroup later treats these
        // three kinds like Select and adds no clip to them.
        DPObj* type = dpDictValue(d, "Type");
        if (dpObjIsName(type, "Arrow"))
            group(obj)->groupKind = DP_GROUP_ARROWS;
        else if (dpObjIsName(type, "Border"))
            group(obj)->groupKind = DP_GROUP_BORDER;
        else if (dpObjIsName(type, "Signature"))
            group(obj)->groupKind = DP_GROUP_SIGNATURE;
    }
    return obj;
}

// Turns what was appended after the group since it was opened into its children: the siblings
// behind obj become its child chain and obj becomes the end of the list. Returns 0 also when there
// is nothing to do.
int dpPageCloseGroup(DPPage* page, DPVisObj* obj) {
    DPGroupObj* g = group(obj);
    if (!page || !g) return 0;
    auto lower = [page] {
        if (page->groupTop >= 0) page->groupTop--;
    };
    // Nothing followed the group, so it stays in the list without children and keeps its kind; its
    // level is still taken off the stack.
    if (!obj->next) {
        lower();
        return 0;
    }
    if (g->groupKind == DP_GROUP_VANDU_OPEN) g->groupKind = DP_GROUP_SELECT;
    DPVisObj* first = obj->next;
    // Hooking in the first sibling moves the whole chain, because the siblings stay linked to each
    // other. Clearing obj's next afterwards is essential, or the same objects would be reached
    // both as children and as siblings.
    setFirst(obj, first);
    setPrev(first, obj);
    setNext(obj, nullptr);
    page->listTail = obj;

    uint8_t k = g->groupKind;
    DPTextObj* text = dpVisObjAsText(first);
    // Render mode 7 is PDF text that paints nothing and just adds its glyphs to the clip, so like
    // a clip path it already does the clipping.
    bool clipsItself = dpVisObjIsClipPath(first) || (text && (text->renderMode & 0x0f) == 7);
    if (!clipsItself && k != DP_GROUP_SELECT && k != DP_GROUP_ARROWS && k != DP_GROUP_BORDER &&
        k != DP_GROUP_SIGNATURE) {
        DPVisObj* clip = unitClip(page);
        if (!clip) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpGroupPrependChild(obj, clip);
    }
    // Must follow the prepending of the clip: a Clip group takes its box from its first child,
    // which would otherwise be ordinary content.
    dpGroupComputeQuad(obj, 0);
    lower();

    // From here on the group is closed; the rest looks for the pattern of a clip path, then end
    // paths if present, then an image with nothing selectable behind it.
    DPVisObj* clip = g->firstChild;
    if (!dpVisObjIsClipPath(clip)) return 0;
    DPVisObj* o = dpVisObjWalkNext(clip);
    while (o && endPath(o)) o = dpVisObjWalkNext(o);
    if (!dpVisObjIsImage(o)) return 0;
    for (DPVisObj* s = o->next; s; s = s->next)
        if (dpPageVisObjIsSelectable(page, s)) return 0;
    // A clipped image: the parser wraps it so that it is selected as one.
    DPMatrix identity;
    dpMatrixIdentity(&identity);
    // Created empty because obj still sits in the list. It becomes the child after
    // dpPageReplaceVisual has given its place to the wrapper.
    DPVisObj* wrapper = dpGroupCreate(page, DP_GROUP_SELECT, nullptr, &identity);
    if (!wrapper) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpPageReplaceVisual(page, obj, &wrapper, 1);
    // Ends the wrapper's child chain at obj, so that no sibling is drawn in with it.
    setNext(obj, nullptr);
    dpGroupSetFirstChild(wrapper, obj);
    dpGroupComputeQuad(wrapper, 0);
    group(wrapper)->clipImageWrapper = 1;
    return 0;
}

DPVisObj* dpPageGetOpenGroup(DPPage* page, int32_t* closeDepth) {
    // -2 means that no group is open. -1 would not do, since a group opened at depth 0 records
    // exactly that.
    if (closeDepth) *closeDepth = -2;
    if (!page || page->groupTop < 0) return nullptr;
    if (page->groupTop >= DP_GROUP_STACK_MAX) {
        // A level beyond the stack's entries was not recorded: it closes at
        // the next restore, before any recorded level beneath it.
        if (closeDepth) *closeDepth = page->gstateDepth;
        return nullptr;
    }
    if (closeDepth) *closeDepth = page->groupStack[page->groupTop].gstateDepth;
    return page->groupStack[page->groupTop].group;
}

int dpPageCloseInnermostGroup(DPPage* page) {
    if (!page || page->groupTop < 0) return 0;
    // Levels beyond the recorded ones have no group to close, so lowering the count is the whole
    // job.
    if (page->groupTop >= DP_GROUP_STACK_MAX) {
        page->groupTop--;
        return 0;
    }
    // dpPageCloseGroup normally lowers groupTop itself, so the level is noted first and corrected
    // afterwards just if it has not moved: starting from 3 it ends at 2 either way.
    int32_t top = page->groupTop;
    int rc = dpPageCloseGroup(page, page->groupStack[top].group);
    // An empty or missing group still closes its level.
    if (page->groupTop >= top) page->groupTop = top - 1;
    return rc;
}

// Wraps the siblings from first up to, but not including, end; a null end takes the run to the end
// of its chain. end must be a later sibling of first. With keep the group stays where the run was,
// otherwise it is returned loose, with the run inside.
DPVisObj* dpGroupCreateFormGroup(DPPage* page, DPVisObj* first, DPVisObj* end, int keep) {
    DPVisObj* obj = dpGroupCreate(page, DP_GROUP_FORM, nullptr, nullptr);
    if (!obj) return nullptr;
    auto* f = static_cast<DPFormGroupObj*>(obj);
    f->scale = 1.0f;
    dpMatrixIdentity(&f->formMatrix);
    if (first) {
        // The group is linked into the run's place from both sides before the run is cut off
        // behind its last object.
        DPVisObj* prev = first->prev;
        if (isFirstChildOf(first, prev))
            setFirst(prev, obj);
        else if (prev)
            setNext(prev, obj);
        setPrev(obj, prev);
        setNext(obj, end);
        if (end) setPrev(end, obj);
        DPVisObj* last = first;
        while (last->next && last->next != end) last = last->next;
        setNext(last, nullptr);
        // The run's last object is about to become a child, so it can no longer be the tail of the
        // list.
        if (page && page->listTail == last) page->listTail = obj;
        // Unlinked while still empty: with the children attached, dpVisObjUnlink would take the
        // Text groups among them out of their galley chains.
        if (!keep && page) dpVisObjUnlink(page, obj);
        dpGroupSetFirstChild(obj, first);
        dpGroupComputeQuad(obj, 0);
        if (page) dpPageUpdateLastVisual(page);
    } else if (keep && page) {
        // Without a run, keep appends an empty form at the end of the list; without keep it is
        // just returned.
        dpVisListInsertAfter(page, page->listTail ? page->listTail : &page->listRoot, obj);
    }
    return obj;
}

// Builds a Shade group holding a Clip group that holds the run from obj up to, but not including,
// end, and puts it where the run was. Matrix, stroke and graphics states are taken from obj, the
// first of the run.
DPVisObj* dpGroupWrapShade(DPPage* page, DPVisObj* obj, DPVisObj* end) {
    if (!obj) return nullptr;
    DPMatrix* m = dpVisObjGetMatrix(obj);
    DPVisObj* shade = dpGroupCreate(page, DP_GROUP_SHADE, nullptr, m);
    DPVisObj* clip = shade ? dpGroupCreate(page, DP_GROUP_CLIP, nullptr, nullptr) : nullptr;
    if (!clip) return nullptr;
    DPVisObj* prev = obj->prev;
    if (isFirstChildOf(obj, prev))
        setFirst(prev, shade);
    else if (prev)
        setNext(prev, shade);
    setPrev(shade, prev);
    setNext(shade, end);
    if (end) setPrev(end, shade);
    DPVisObj* last = obj;
    while (last->next && last->next != end) last = last->next;
    setNext(last, nullptr);
    if (page && page->listTail == last) page->listTail = shade;
    dpGroupSetFirstChild(clip, obj);
    dpGroupSetFirstChild(shade, clip);
    DPPathObj* p = dpVisObjAsPath(obj);
    if (p && strokes(p->paintOp)) {
        // The stroke is drawn unclipped after the clipped fill.
        DPVisObj* stroke = dpVisObjCopy(page, page ? page->objectArena : nullptr, obj, 0);
        if (!stroke) return nullptr;
        static_cast<DPPathObj*>(stroke)->paintOp = DP_PAINT_STROKE;
        dpGroupAddLastChild(shade, stroke);
    }
    // Inner group first: the shade copies the box of its first child, which is the clip.
    dpGroupComputeQuad(clip, 0);
    dpGroupComputeQuad(shade, 0);
    // The graphics states move from obj to the shade group; null with top -1 is an empty list.
    shade->extGStates = obj->extGStates;
    shade->extGStateTop = obj->extGStateTop;
    obj->extGStates = nullptr;
    obj->extGStateTop = -1;
    return shade;
}

// ---------------------------------------------------------------------------
// Children

void dpGroupSetFirstChild(DPVisObj* g, DPVisObj* obj) {
    // Replaces the child chain without unlinking the old one. Siblings following obj come along; a
    // null obj empties the group.
    if (!group(g)) return;
    setFirst(g, obj);
    if (obj) setPrev(obj, g);
}

void dpGroupPrependChild(DPVisObj* g, DPVisObj* obj) {
    if (!group(g) || !obj) return;
    DPVisObj* old = group(g)->firstChild;
    // obj's own next link is overwritten, so this takes a single object. A run goes through
    // dpGroupSetChildren.
    setNext(obj, old);
    if (old) setPrev(old, obj);
    dpGroupSetFirstChild(g, obj);
}

void dpGroupSetChildren(DPVisObj* g, DPVisObj* obj, DPVisObj* last) {
    if (!group(g) || !obj) return;
    DPVisObj* old = group(g)->firstChild;
    // Despite the name the present children stay: the run from obj to last goes in front of them.
    // Without last the run is obj alone.
    if (!last) last = obj;
    setNext(last, old);
    if (old) setPrev(old, last);
    dpGroupSetFirstChild(g, obj);
}

void dpGroupAppendChild(DPVisObj* g, DPVisObj* obj) {
    if (!group(g) || !obj) return;
    DPVisObj* last = dpGroupGetLastChild(g);
    // In an empty group obj keeps its next link, so a chain hanging on it comes in whole. With
    // children present the next link is cut further down.
    if (!last) {
        dpGroupSetFirstChild(g, obj);
        return;
    }
    setNext(last, obj);
    setPrev(obj, last);
    setNext(obj, nullptr);
}

void dpGroupAddLastChild(DPVisObj* g, DPVisObj* obj) {
    if (!group(g) || !obj) return;
    dpGroupAppendChild(g, obj);
    // Needed for the empty group, where dpGroupAppendChild leaves the next link alone; this way
    // exactly one object is added in both cases.
    setNext(obj, nullptr);
}

// Appends the children of source to target in their order and takes source out of the list. target
// must be a different group, or the children would leave the page with it.
void dpGroupMoveChildren(DPPage* page, DPVisObj* target, DPVisObj* source) {
    if (!page || !group(target) || !group(source)) return;
    // The children are noted first, because each move rewrites the links that a walk would follow.
    std::vector<DPVisObj*> children;
    for (DPVisObj* c = group(source)->firstChild; c; c = c->next) children.push_back(c);
    if (children.empty()) return;
    // The children first take the source's place, then move one by one.
    bool wasTail = page->listTail == source;
    dpGroupDissolve(source);
    // dpGroupDissolve has no page and cannot move the tail, so it is set to the last child here.
    // dpVisObjUnlink then keeps it right while the children leave.
    if (wasTail) page->listTail = children.back();
    for (DPVisObj* c : children) {
        dpVisObjUnlink(page, c);
        dpGroupAddLastChild(target, c);
    }
}

// ---------------------------------------------------------------------------
// Dissolving and clipping

DPVisObj* dpGroupDissolve(DPVisObj* obj) {
    DPGroupObj* g = group(obj);
    // An empty group stays linked. Null is also the answer when a dissolved group had no next
    // sibling, so it does not signal failure by itself.
    if (!g || !g->firstChild) return nullptr;
    DPVisObj* first = g->firstChild;
    DPVisObj* last = dpVisListGetLast(first);
    DPVisObj* prev = obj->prev;
    DPVisObj* next = obj->next;
    if (isFirstChildOf(obj, prev))
        setFirst(prev, first);
    else if (prev)
        setNext(prev, first);
    setPrev(first, prev);
    setNext(last, next);
    if (next) setPrev(next, last);
    // The group lets go of its children, who now belong to the chain around it. Its own prev and
    // next still point to the old place, though nothing there points back.
    setFirst(obj, nullptr);
    return next;
}

int dpVisObjDissolveFormGroups(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return 0;
    // Innermost first: each form's matrix reaches its children's shadings
    // before the form goes.
    std::vector<DPVisObj*> forms;
    // The forms are collected before the first one goes, since dissolving changes the parents that
    // this climb follows.
    for (DPVisObj* p = dpVisObjGetParent(obj); p; p = dpVisObjGetParent(p)) {
        if (dpVisObjIsFormGroup(p)) forms.push_back(p);
        if (forms.size() > 4096) break;
    }
    for (DPVisObj* form : forms) {
        if (int rc = dpFormApplyMatrixToShades(form)) return rc;
        dpGroupDissolve(form);
    }
    // dpGroupDissolve leaves the page's tail alone, so it is refreshed once at the end.
    if (!forms.empty()) dpPageUpdateLastVisual(page);
    return 0;
}

// When the path heads a Clip group, the group goes as well and its other children take its place
// unclipped. Elsewhere just the path is unlinked.
void dpVisListUnlinkClipPath(DPPage* page, DPVisObj* clip) {
    if (!page || !clip) return;
    DPVisObj* g =
        isFirstChildOf(clip, clip->prev) && dpGroupIsClip(clip->prev) ? clip->prev : nullptr;
    if (!g) {
        dpVisObjUnlink(page, clip);
        return;
    }
    DPVisObj* rest = clip->next;
    // The group is emptied before it is unlinked, so the content stays in the list. Inserted
    // behind the group, it ends up in the group's place once that is gone.
    setFirst(g, nullptr);
    if (rest) {
        setNext(clip, nullptr);
        dpVisListInsertRunAfter(page, g, rest, dpVisListGetLast(rest));
    }
    dpVisObjUnlink(page, g);
}

DPVisObj* dpGroupUnwrap(DPPage* page, DPVisObj* obj) {
    DPGroupObj* g = group(obj);
    if (!page || !g) return nullptr;
    DPVisObj* prev = obj->prev;
    DPVisObj* first = g->firstChild;
    DPVisObj* last = dpVisListGetLast(first);
    // Asked before the unlinking, which gives prev a new first child and would turn the answer
    // around.
    bool firstChild = isFirstChildOf(obj, prev);
    // The children are still attached here, so Text groups among them leave their galley chains.
    // An empty group is removed too, with null as the result.
    dpVisObjUnlink(page, obj);
    if (!first) return nullptr;
    setFirst(obj, nullptr);
    // A first child has no sibling in front to insert after, so its run goes ahead of the
    // remaining children of prev.
    if (firstChild)
        dpGroupSetChildren(prev, first, last);
    else if (prev)
        dpVisListInsertRunAfter(page, prev, first, last);
    return first;
}

void dpVisObjUngroup(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return;
    DPVisObj* select = dpVisObjGetParent(obj);
    while (select && dpGroupGetKind(select) != DP_GROUP_SELECT) select = dpVisObjGetParent(select);
    if (!select) return;
    // obj has to leave first: removing the Select group takes along whatever is still inside it.
    // obj ends up in the group's place, outside of it.
    dpVisObjUnlink(page, obj);
    dpVisListInsertAfter(page, select, obj);
    dpVisObjUnlink(page, select);
}

DPVisObj* dpVisListClipToRect(DPPage* page, DPVisObj* obj, DPVisObj* end, const DPRect* rect,
                              int children) {
    if (!page || !obj || !rect) return nullptr;
    // A lone group with nothing behind it offers no siblings to clip, so its children are taken
    // even when not asked for.
    if (!children && !obj->next && dpVisObjIsGroup(obj)) children = 1;
    DPVisObj* first = children ? dpGroupGetFirstChild(obj) : obj->next;
    // An empty run changes nothing and returns null.
    if (!first || first == end) return nullptr;
    DPVisObj* last = first;
    while (last->next && last->next != end) last = last->next;
    // Cut the run loose; what follows it stays where the run was.
    if (children) {
        setFirst(obj, end);
        if (end) setPrev(end, obj);
    } else {
        setNext(obj, end);
        if (end) setPrev(end, obj);
    }
    setNext(last, nullptr);
    // The tail falls back to obj while the run is loose; dpVisListInsertAfter below moves it on to
    // the new clip group.
    if (page->listTail == last) page->listTail = obj;

    DPVisObj* path = rectPath(page, rect, DP_PAINT_EOCLIP);
    if (!path) return nullptr;
    // The rectangle goes in front of the run, so passing it as first child hands the whole chain
    // to the group. The group's box is then the rectangle's, whatever the content.
    setNext(path, first);
    setPrev(first, path);
    DPVisObj* clip = dpGroupCreate(page, DP_GROUP_CLIP, path, nullptr);
    if (!clip) return nullptr;
    if (children)
        dpGroupPrependChild(obj, clip);
    else
        dpVisListInsertAfter(page, obj, clip);
    return clip;
}

DPVisObj* dpVisObjClipToRect(DPPage* page, DPVisObj* obj, const DPRect* rect) {
    if (!obj || !rect) return nullptr;
    DPVisObj* path = rectPath(page, rect, DP_PAINT_EOCLIP);
    if (!path) return nullptr;
    // obj must already be out of the list: its links are overwritten without telling its old
    // neighbours. The returned group is loose as well.
    setNext(path, obj);
    setPrev(obj, path);
    setNext(obj, nullptr);
    return dpGroupCreate(page, DP_GROUP_CLIP, path, nullptr);
}

// ---------------------------------------------------------------------------
// Group quads

void dpGroupComputeQuad(DPVisObj* obj, int flag) {
    DPGroupObj* g = group(obj);
    if (!g) return;
    // What a Clip group shows is bounded by its clip, its first child, so the content is not
    // looked at. A non-zero flag makes a Clip group unite its children instead.
    if (g->groupKind == DP_GROUP_SHADE || (g->groupKind == DP_GROUP_CLIP && flag == 0)) {
        if (!g->firstChild) {
            kvnDiag(__FILE__, __LINE__, "group", "Group with no child (dpGroupComputeQuad)");
            return;
        }
        obj->bbox = g->firstChild->bbox;
        quadFromRect(&obj->quad, &obj->bbox);
        return;
    }
    bool textClip = dpGroupIsTextClip(obj);
    bool found = false;
    bool sameAngle = true;
    double angle = 0;
    DPQuad q{};
    for (DPVisObj* c = g->firstChild; c; c = c->next) {
        if (!consideredForQuad(c, textClip)) continue;
        // Nested groups are brought up to date first, with flag 0 even if this call has another.
        // Text groups keep the quad they have.
        if (c->kind == DP_VIS_GROUP && !dpGroupIsText(c)) dpGroupComputeQuad(c, 0);
        double a = childAngle(c);
        if (!found) {
            q = c->quad;
            angle = a;
            found = true;
            continue;
        }
        // Uniting upright boxes in the children's own frame keeps the quad tight around slanted
        // content. Angles of 30 and 30.03 still unite this way; 30.1 does not.
        if (sameAngle && std::fabs(a - angle) <= kSameAngle) {
            DPQuad mine = q, theirs = c->quad;
            dpQuadRotate(&mine, -angle, 0, 0);
            dpQuadRotate(&theirs, -angle, 0, 0);
            DPRect r1, r2, u;
            dpQuadToRect(&r1, &mine);
            dpQuadToRect(&r2, &theirs);
            rectUnionRaw(&u, &r1, &r2);
            quadFromRect(&q, &u);
            dpQuadRotate(&q, angle, 0, 0);
        } else {
            // This holds for the remaining children too: q is no longer aligned to the first
            // angle, so rotating it back would not make it upright.
            sameAngle = false;
            DPQuad u;
            quadUnion(&u, &q, &c->quad);
            q = u;
        }
    }
    // If no child counts, the group keeps its former quad and box.
    if (!found) return;
    obj->quad = q;
    dpQuadToRect(&obj->bbox, &q);
}

void dpGroupUpdateQuad(DPVisObj* obj) { dpGroupComputeQuad(obj, 0); }

// ---------------------------------------------------------------------------
// Signatures and clips compared

int dpVisObjClipDiffers(DPVisObj* a, DPVisObj* b) {
    DPVisObj* pa = dpVisObjGetParent(a);
    DPVisObj* pb = dpVisObjGetParent(b);
    // Two objects in one group, or both at the top level, are clipped alike by definition.
    if (pa == pb) return 0;
    if (!dpGroupIsClip(pa) || !dpGroupIsClip(pb)) return 1;
    DPVisObj* ca = dpGroupGetFirstChild(pa);
    DPVisObj* cb = dpGroupGetFirstChild(pb);
    if (!dpVisObjAsPath(ca) || !dpVisObjAsPath(cb)) return 1;
    // Clips are compared by bounding box alone, so differently shaped paths with the same extent
    // count as equal.
    return rectEqual(&ca->bbox, &cb->bbox) ? 0 : 1;
}

DPVisObj* dpVisObjFindSignature(DPVisObj* obj, const char* id) {
    if (!obj) return nullptr;
    // A Signature group answers for itself and is not searched inside. Without an id the first one
    // met matches.
    if (dpGroupGetKind(obj) == DP_GROUP_SIGNATURE && dpVisObjIsGroup(obj)) {
        if (!id) return obj;
        char text[256];
        DPDict* d = group(obj)->dict;
        if (d && dpDictGetStr(d, "SignatureID", text, sizeof text) >= 0 && strcmp(text, id) == 0)
            return obj;
        return nullptr;
    }
    // The search goes down through Clip and Select groups and stops at the other kinds, so a
    // signature inside a form is not found.
    if (!dpGroupIsClip(obj) && !(dpVisObjIsGroup(obj) && dpGroupGetKind(obj) == DP_GROUP_SELECT))
        return nullptr;
    for (DPVisObj* c = dpGroupGetFirstChild(obj); c; c = c->next)
        if (DPVisObj* found = dpVisObjFindSignature(c, id)) return found;
    return nullptr;
}

int32_t dpVisListCountSignatures(DPVisObj* first, const char* id) {
    int32_t n = 0;
    for (DPVisObj* o = first; o; o = o->next) {
        // Follows the same rules as dpVisObjFindSignature, but goes on after a hit. Each Signature
        // group adds 0 or 1.
        if (dpVisObjIsGroup(o) && dpGroupGetKind(o) == DP_GROUP_SIGNATURE)
            n += dpVisObjFindSignature(o, id) ? 1 : 0;
        else if (dpGroupIsClip(o) || (dpVisObjIsGroup(o) && dpGroupGetKind(o) == DP_GROUP_SELECT))
            n += dpVisListCountSignatures(dpGroupGetFirstChild(o), id);
    }
    return n;
}

int dpPageHasOneSignature(DPPage* page, const char* id) {
    // Two matches fail just as none does; a null id asks for exactly one signature of whatever id.
    return page && dpVisListCountSignatures(page->listRoot.next, id) == 1 ? 1 : 0;
}
