// Listing the objects a placing command made.
#include "zadevodediz/commands/tscmd_objlist.h"

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/edit/dpselect.h"
#include "dpd/text/dptlrunaround.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/xml/ezxml.h"
#include "zadevodediz/tsresult.h"

namespace {

// Guides and suppressed objects are left out with all they hold.
bool excluded(DPVisObj* obj) {
    // Suppression is asked of an object of whatever kind. The guide flags are asked only after the
    // kind test, since they belong to paths.
    if (dpVisObjIsSuppressed(obj)) return true;
    return obj->kind == DP_VIS_PATH && dpPathGetGuideFlags(obj) != 0;
}

// A text group is listed as one object and its contents are passed over, so a text box counts once
// however much it holds.
bool entered(DPVisObj* obj) { return obj->kind == DP_VIS_GROUP && !dpGroupIsText(obj); }

// The walk over a sibling chain and the groups in it; `depth` bounds nesting
// that a hostile file could make deep.
int walk(DPVisObj* first, int (*fn)(DPVisObj*, void*), void* user, int depth) {
    // Below this depth the walk answers 0, not an error: deeper objects are left out and the
    // siblings higher up are still visited.
    if (depth > 256) return 0;
    for (DPVisObj* o = first; o; o = o->next) {
        if (excluded(o)) continue;
        // The object goes to fn before its children do, which puts a group ahead of its contents.
        // A non-zero code unwinds through each level of the recursion.
        if (tsIsListedObject(o))
            if (int rc = fn(o, user)) return rc;
        if (entered(o))
            if (int rc = walk(dpGroupGetFirstChild(o), fn, user, depth + 1)) return rc;
    }
    return 0;
}

// Shared by listOne and listSelected through their void pointer. The enumeration's own answer is
// not used, so `failed` is what carries an error out to tsListPageObjects.
struct Listing {
    ServerContext* ctx;
    DPPage* page;
    EzxmlNode* element;
    DPVisObj* first;
    DPVisObj* last;
    int32_t count;
    int failed;
};

int listOne(DPVisObj* obj, void* user) {
    auto* l = static_cast<Listing*>(user);
    if (!l->first) l->first = obj;
    l->last = obj;
    l->count++;
    l->failed = tsAddObjectElement(l->ctx, l->page, obj, l->element);
    return l->failed;
}

// A selected object: itself by the rule, then what its group holds.
int listSelected(DPVisObj* obj, void* user) {
    auto* l = static_cast<Listing*>(user);
    if (excluded(obj)) return 0;
    if (tsIsListedObject(obj))
        if (int rc = listOne(obj, l)) return rc;
    // The walk starts at depth 1 because the selected group itself is the outermost level.
    if (entered(obj)) return walk(dpGroupGetFirstChild(obj), listOne, l, 1);
    return 0;
}

}  // namespace

int tsIsListedObject(DPVisObj* obj) {
    if (!obj || excluded(obj)) return 0;
    switch (obj->kind) {
    // A path without segments has nothing to outline and is not listed.
    case DP_VIS_PATH: return dpPathCountSegments(obj) > 0;
    case DP_VIS_IMAGE:
    case DP_VIS_INLINE_IMAGE:
    case DP_VIS_GROUP: return 1;
    default: return 0;
    }
}

int tsWalkVisObjects(DPVisObj* first, int (*fn)(DPVisObj* obj, void* user), void* user) {
    return walk(first, fn, user, 0);
}

int tsCountVisObjects(DPVisObj* obj, void* counter) {
    auto* c = static_cast<TSVisCounter*>(counter);
    // For the siblings A, G holding b and c, then D, with G as the end: A, G, b and c are counted,
    // and D stops the walk with a count of 4. endMet is set only by a match, so `end` is not null
    // when it is read here.
    if (c->endMet && !(entered(c->end) && dpGroupContains(c->end, obj))) return KVN_ERR_CANCEL;
    if (obj == c->end) c->endMet = 1;
    if (!c->first) c->first = obj;
    c->last = obj;
    c->count++;
    return 0;
}

int32_t tsCountListedObjects(DPVisObj** first, DPVisObj** last) {
    TSVisCounter counter{*last, nullptr, nullptr, 0, 0};
    // The answer is dropped because the cancel code is the normal way for this walk to stop at the
    // end object. When nothing was counted, both pointers keep the values they came with.
    tsWalkVisObjects(*first, tsCountVisObjects, &counter);
    if (counter.first) {
        *first = counter.first;
        *last = counter.last;
    }
    return counter.count;
}

int tsListPageObjects(ServerContext* ctx, EzxmlNode* result, DPPage* page, DPVisObj* first,
                      DPVisObj* last) {
    DPSelect* selection = dpSelectFromVisList(page, first, last, 1);
    if (!selection) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpSelectFree(selection); };
    Listing l{ctx, page, nullptr, nullptr, nullptr, 0, 0};
    if (int rc = tsAddTextElement(ctx->textArena, result, "Page", "", &l.element)) return rc;
    dpSelectEnum(selection, listSelected, &l);
    return l.failed;
}

int tsAddObjectElement(ServerContext* ctx, DPPage* page, DPVisObj* obj, EzxmlNode* pageElement) {
    EzxmlNode* e = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, pageElement, "Object", "", &e)) return rc;
    KVNChain* arena = ctx->textArena;
    // ezxml_set_attr keeps the pointer it is given, so the value is copied into the arena first.
    ezxml_set_attr(e, "Type", kvnChainStrdup(arena, dpVisObjGetTypeName(obj)));
    const char* subtype = nullptr;
    if (obj->kind == DP_VIS_GROUP)
        subtype = dpGroupGetKindName(obj);
    else if (obj->kind == DP_VIS_PATH)
        subtype = dpPathGetGuideFlags(obj)
                      ? "Guide"
                      : dpPathPaintOpName(static_cast<DPPathObj*>(obj)->paintOp);
    if (subtype) ezxml_set_attr(e, "Subtype", kvnChainStrdup(arena, subtype));
    tsAddOidAttr(ctx, page, obj, e);
    if (int rc = tsAddQuadElement(&obj->quad, e, ctx)) return rc;
    // A text box gets its overset element here and its outline further down. Other groups and
    // images end without a Shape.
    const bool textBox = obj->kind == DP_VIS_GROUP && dpGroupIsText(obj);
    if (textBox)
        if (int rc = tsAddOversetElement(obj, e, ctx)) return rc;
    if (dpVisObjIsLocked(obj)) ezxml_set_attr(e, "Locked", "True");
    if (obj->kind == DP_VIS_PATH) return tsAddShapeElement(obj, e, arena);
    if (!textBox) return 0;
    // The outline is made in a short-lived arena: listing many boxes does
    // not grow the page's memory.
    KVNChain* scratch = kvnChainCreate(2048);
    if (!scratch) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { kvnChainDestroy(scratch); };
    // The outline lives in the scratch arena and dies with it on return, while the Shape element
    // is written to the text arena.
    DPVisObj* outline = dpGalleyRunaroundToPath(obj, scratch);
    if (!outline) {
        kvnErrorTolerate("a text box without a runaround profile has no outline");
        return 0;
    }
    return tsAddShapeElement(outline, e, arena);
}

int tsAddShapeElement(DPVisObj* path, EzxmlNode* parent, KVNChain* arena) {
    KVNOwned<KVNBuff, kvnBufferFree> ops(kvnBufferCreateX());
    if (!ops) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (dpPathWriteOps(ops.get(), path, nullptr, nullptr) != 0) {
        kvnErrorTolerate("a path whose segments cannot be written gets no Shape");
        return 0;
    }
    // The operators are read below as a C string, so the buffer needs a closing zero byte.
    if (kvnBufferAddByte(ops.get(), 0)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    EzxmlNode* shape = nullptr;
    if (int rc = tsAddTextElement(arena, parent, "Shape",
                                  static_cast<const char*>(kvnBufferGetData(ops.get())), &shape))
        return rc;
    if (dpPathPaintsFill(path)) ezxml_set_attr(shape, "Solid", "1");
    return 0;
}
