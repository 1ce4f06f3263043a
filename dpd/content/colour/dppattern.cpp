// A pattern copy belongs to one colour: it is marked with an entry that is
// kept in memory only (never saved), and the colour's resources become a
// small dictionary of its own that lists the copy under the old name, so
// that the content writer names the copy without knowing about it.
#include "dpd/content/colour/dppattern.h"

#include <algorithm>
#include <set>

#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"

namespace {

// Changes pattern colours, parses streams into lists of their own and prepares content for PDF/A.
// A pattern's matrix is changed on a marked copy that the colour takes once, so the source
// dictionary stays as it was. A detached parse borrows the page, its parse context and its
// graphics state, and puts the saved state back before it returns. Two functions set fill and
// stroke colours on paths and texts. The PDF/A part removes transparency groups and soft masks,
// tests fonts for embedding and runs a registered step on the texts it reaches.
const char* kOwnCopyKey = "VanduOwnPattern";

bool isOwnCopy(DPDict* pattern) {
    DPObj* mark = dpDictRawValue(pattern, kOwnCopyKey);
    // Only a value of operator type counts as the mark; a name or number under the same key does
    // not.
    return mark && mark->type == DP_OPERATOR;
}

// Gives the colour its own copy of its pattern; 0 or the error code.
int takeOwnCopy(DPColour* c) {
    // Everything is built first and the colour's three fields are switched at the end, so an error
    // on the way leaves the colour on its old pattern and resources.
    DPDict* old = c->patternDict;
    DPDOC* doc = dpDictGetDoc(old);
    if (!doc || !c->patternName)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "pattern '%s' outside a document",
                        c->patternName ? c->patternName->text : "");
    DPDict* dict = dpDictCreate(doc);
    if (!dict || dpDictCopyContents(dict, old)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj mark{};
    mark.type = DP_OPERATOR;
    if (int rc = dpDictPutValue(dict, kOwnCopyKey, &mark)) return rc;
    DPObjId id = 0;
    DPStream* stream = nullptr;
    if (c->patternStream) {
        // A tiling pattern: the copy reads the same data.
        stream = dpStreamCreate(doc, doc->arena);
        if (!stream) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpStreamCopy(stream, c->patternStream);
        // The stream must hold the same dictionary that c->patternDict will point to; otherwise a
        // Matrix written there later would not reach the stream.
        stream->dict = dict;
        DPObj v{};
        v.type = DP_STREAM;
        v.u.stream = stream;
        if (!dpDocAddObj(doc, &v, &id)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    } else {
        // The copy has to be an indirect object, because the new resources name it by reference
        // through this id.
        if (!dpDocRegisterDict(doc, dict)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        id = dpDictGetId(dict);
    }
    // The colour's own resources: the copy under the old name, and the
    // colour spaces an uncoloured pattern's components are named in.
    DPDict* resources = dpDictCreate(doc);
    DPDict* patterns = dpDictCreate(doc);
    if (!resources || !patterns) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (DPObj* spaces = dpDictRawValue(c->resources, "ColorSpace"))
        if (int rc = dpDictPutValue(resources, "ColorSpace", spaces)) return rc;
    DPObj ref{}, inner{};
    if (int rc = dpDictPut(patterns, c->patternName, dpObjSetRef(id, &ref))) return rc;
    inner.type = DP_DICT;
    inner.u.dict = patterns;
    if (int rc = dpDictPutValue(resources, "Pattern", &inner)) return rc;
    c->resources = resources;
    c->patternDict = dict;
    c->patternStream = stream;
    return 0;
}

}  // namespace

int dpPatternGetMatrix(DPDict* pattern, DPMatrix* out) {
    DPObj* v = dpDictValue(pattern, "Matrix");
    // A missing Matrix means identity, as PDF defines it. With a null `out` the call only checks
    // the entry.
    if (!v) {
        if (out) dpMatrixIdentity(out);
        return 0;
    }
    if (v->type != DP_ARRAY || dpArrayLen(v->u.array) != 6)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Pattern Matrix is no array of six numbers");
    DPMatrix m;
    if (dpMatrixFromArray(&m, v->u.array)) return kvnErrorOr(KVN_ERR_SYNTAX);
    if (out) *out = m;
    return 0;
}

int dpPatternConcatMatrix(DPColour* c, const DPMatrix* matrix) {
    if (!c || !matrix || c->space != DP_CS_PATTERN || !c->patternDict) return 0;
    DPObj* type = dpDictValue(c->patternDict, "PatternType");
    if (!type || type->type != DP_INT) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    // In PDF 1 is a tiling and 2 a shading pattern; a colour with another number is left alone
    // without an error.
    if (type->u.i != 1 && type->u.i != 2) return 0;
    DPMatrix m;
    // The matrix is read before a copy is made, so a malformed one ends the call with the colour
    // unchanged.
    if (int rc = dpPatternGetMatrix(c->patternDict, &m)) return rc;
    // Later calls find the mark and go on with the same copy: two shifts by 5 on a pattern whose e
    // is 10 make one copy, with e going to 15 and then 20.
    if (!isOwnCopy(c->patternDict))
        if (int rc = takeOwnCopy(c)) return rc;
    dpMatrixConcat(&m, &m, matrix);
    // The dictionary is read from the colour again because takeOwnCopy may have replaced it. A new
    // array is put in, since the copied contents may share the old one with the source pattern.
    DPArray* array = dpArrayCreate(dpDictGetDoc(c->patternDict), 0);
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const float v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (float x : v) {
        DPObj o;
        if (int rc = dpArrayAppend(array, dpObjSetReal(&o, x))) return rc;
    }
    DPObj o;
    return dpDictPutValue(c->patternDict, "Matrix", dpObjSetArray(array, &o));
}

int dpPatternIsOwnCopy(const DPColour* c) {
    return c && c->space == DP_CS_PATTERN && isOwnCopy(c->patternDict) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Detached lists

namespace {

// Forms nest at most this deep before a detached list is refused.
constexpr int32_t kDetachedFormDepth = 48;

// What a detached run sets aside of the page and gives back.
struct PageListState {
    DPVisObj root;
    // This may be the address of page->listRoot itself when the page's list is empty; it stays
    // valid because the root is restored in place.
    DPVisObj* tail;
    KVNChain* objectArena;
    KVNChain* ctxArena;
    DPVisObj* currentText;
    uint8_t idsAssigned;
    uint8_t listEdited;
    int32_t markTop;
    int32_t formResTop;
    int32_t opTop;
    DPDict* lastExtGState;
    DPDict* mergedExtGState;
    int32_t extGTop;
};

}  // namespace

// Runs the stream's content with the page's list and arenas swapped for a fresh root and the given
// arena, then returns the chain of objects drawn. The objects live in that arena, so the list must
// not outlive it. Null stands both for a failure and for content that draws nothing.
DPVisObj* dpPageParseStreamToVisList(DPPage* page, DPStream* stream, KVNChain* arena, void*,
                                     const DPMatrix* matrix, DPVisObj*) {
    if (!page || !stream || !arena || !page->parseContext) return nullptr;
    if (page->formResTop > kDetachedFormDepth) return nullptr;  // no room on the form stack
    DPParseContext* ctx = page->parseContext;
    // With depth 3 on entry, the push below makes 4 and the one before execution 5. The first pops
    // go back to 4 while the borrowed list and arena are still in place, and the last loop returns
    // to 3, which also undoes the matrix.
    const int32_t saveDepth = page->gstateDepth;
    if (dpGStatePush(page) != 0) return nullptr;  // cannot save the graphics state
    if (matrix) dpGStateConcatMatrix(page, matrix);
    // The values are matched to the fields by position, so a field added or moved in PageListState
    // must be moved here as well.
    PageListState saved{page->listRoot,
                        page->listTail,
                        page->objectArena,
                        ctx->arena,
                        page->currentText,
                        page->visIdsAssigned,
                        page->listEdited,
                        page->markTop,
                        page->formResTop,
                        ctx->opTop,
                        page->gstate.lastExtGState,
                        page->gstate.mergedExtGState,
                        page->gstate.extGTop};
    // Dictionaries the content leaves open come from the list's arena, which
    // may go before the parse context does: they are taken off its stack.
    // So do marked-content tags, the groups they opened and the shared copy
    // of the ExtGState stack.
    DPDict* dictStack[DP_DICTSTACK_MAX];
    std::copy(ctx->dictStack, ctx->dictStack + DP_DICTSTACK_MAX, dictStack);
    const int32_t dictTop = ctx->dictTop, dictLevel = ctx->dictLevel, tagTop = ctx->tagTop,
                  containerTop = ctx->containerTop, arrayLevel = ctx->arrayLevel,
                  layerTop = ctx->layerTop, ctxExtGTop = ctx->extGStateTop;
    void* snapshot = ctx->extGStateSnapshot;
    DPVisObj* first = nullptr;
    int rc = dpPagePushFormResources(page, dpStreamGetDict(stream));
    if (rc == 0) {
        page->listRoot = DPVisObj{};
        page->listTail = &page->listRoot;
        page->objectArena = arena;
        dpParseContextSetArena(ctx, arena);
        page->currentText = nullptr;
        // The list starts with an empty ExtGState stack, so that what the page had in force does
        // not enter it.
        page->gstate.lastExtGState = page->gstate.mergedExtGState = nullptr;
        page->gstate.extGTop = -1;
        rc = dpStreamReset(stream);
        if (rc == 0 && (rc = dpGStatePush(page)) == 0) rc = dpStreamExecute(ctx, stream, 1);
        dpStreamCloseFeeds(stream);
        // Popping back also closes the groups the content left open.
        while (page->gstateDepth > saveDepth + 1 && dpGStatePop(page) == 0) {}
        // The chain must be picked up before the root is restored, as nothing else here holds it.
        first = page->listRoot.next;
        page->listRoot = saved.root;
        page->listTail = saved.tail;
        page->objectArena = saved.objectArena;
        dpParseContextSetArena(ctx, saved.ctxArena);
        page->currentText = saved.currentText;
        page->visIdsAssigned = saved.idsAssigned;
        page->listEdited = saved.listEdited;
        page->markTop = saved.markTop;
        // The lower of the two is kept: saved 2 and now 5 gives 2, but saved 2 and now 1 stays 1,
        // because an operand already taken off must not come back.
        ctx->opTop = saved.opTop < ctx->opTop ? saved.opTop : ctx->opTop;
        // An end may have taken one of the page's own off and a << put one
        // of the list's in its place: the whole stack is given back.
        std::copy(dictStack, dictStack + DP_DICTSTACK_MAX, ctx->dictStack);
        ctx->dictTop = dictTop;
        ctx->dictLevel = dictLevel;
        // The slots of these three stacks were not copied, so their tops are only lowered, unlike
        // the dictionary stack, whose contents were put back.
        if (ctx->tagTop > tagTop) ctx->tagTop = tagTop;
        if (ctx->containerTop > containerTop) ctx->containerTop = containerTop;
        if (ctx->layerTop > layerTop) ctx->layerTop = layerTop;
        ctx->arrayLevel = arrayLevel;
        ctx->extGStateSnapshot = snapshot;
        ctx->extGStateTop = ctxExtGTop;
        while (page->formResTop > saved.formResTop) dpPagePopFormResources(page);
        // The run's root was page->listRoot, which is the page's own again, so the first object
        // must not link back to it.
        if (first) dpVisObjSetPrev(first, nullptr);
    }
    while (page->gstateDepth > saveDepth && dpGStatePop(page) == 0) {}
    // Set after the last pop, so that the three fields hold their saved values whatever the pops
    // left in them.
    page->gstate.lastExtGState = saved.lastExtGState;
    page->gstate.mergedExtGState = saved.mergedExtGState;
    page->gstate.extGTop = saved.extGTop;
    if (rc != 0) return nullptr;
    return first;  // none: nothing drawn
}

// ---------------------------------------------------------------------------
// Pattern colours of objects

void dpPatternFillObject(DPPage*, DPVisObj* obj, DPColour* out, const DPColour* colour) {
    if (!colour) return;
    if (DPPathObj* p = dpVisObjAsPath(obj)) p->fill = *colour;
    if (DPTextObj* t = dpVisObjAsText(obj); t && dpTextSetFill(t, colour))
        kvnErrorTolerate("a text without memory keeps its fill");
    if (out) *out = *colour;
}

void dpPatternStrokeObject(DPPage* page, DPVisObj* obj, DPColour* first, DPColour* second) {
    if (!first || !second) return;
    KVNChain* arena = page && page->doc ? page->doc->arena : nullptr;
    if (arena) {
        if (DPColour* base = dpColourCreate(arena, first)) {
            *base = *first;
            // The earlier colour is kept as the base of the new one. This has to come before the
            // assignments below: the object copies `second` with its base, and `first` is
            // overwritten at the end.
            second->base = base;
        }
    }
    if (DPPathObj* p = dpVisObjAsPath(obj)) p->stroke = *second;
    if (DPTextObj* t = dpVisObjAsText(obj); t && dpTextSetStroke(t, second))
        kvnErrorTolerate("a text without memory keeps its stroke");
    *first = *second;
}

int dpPatternStub() { return 0; }

// ---------------------------------------------------------------------------
// PDF/A

namespace {

struct SMaskWalk {
    DPDOC* doc;
    // Dictionaries already handled. When form A lists B and B lists A, the second visit to A stops
    // here instead of recursing without end.
    std::set<const DPDict*> seen;
};

int removeSMasksIn(const char*, DPObj* value, void* user);

void removeSMasksBelow(SMaskWalk* walk, DPDict* dict) {
    DPObj* res = dpDocDictValue(walk->doc, dict, "Resources");
    DPDict* xobjects = dpObjAsDict(
        dpDocDictValue(walk->doc, dpObjAsDict(dpDocResolve(walk->doc, res)), "XObject"));
    if (xobjects) dpDictEnumContents(xobjects, removeSMasksIn, walk);
}

int removeSMasksIn(const char*, DPObj* value, void* user) {
    auto* walk = static_cast<SMaskWalk*>(user);
    DPDict* dict = dpObjDictOrStreamDict(dpDocResolve(walk->doc, value));
    if (!dict || !walk->seen.insert(dict).second) return 0;
    dpDictRemoveKey(dict, "SMask");
    removeSMasksBelow(walk, dict);
    return 0;
}

DPPDFAFontStep& fontStep() {
    // A static inside the function is set up on first use, so a step can be registered during
    // static initialisation of another file.
    static DPPDFAFontStep step = nullptr;
    return step;
}

}  // namespace

int dpDictRemoveTransparencyGroups(DPDOC* doc, DPDict* dict) {
    if (!dict) return 0;
    DPDict* group = dpObjAsDict(dpDocDictValue(doc, dict, "Group"));
    if (group && dpObjIsName(dpDocDictValue(doc, group, "S"), "Transparency"))
        dpDictRemoveKey(dict, "Group");
    SMaskWalk walk{doc, {}};
    // Starting with `dict` in the set keeps a form that leads back to it from walking it again.
    // Below it only SMask entries are removed; the Group entry goes from `dict` alone.
    walk.seen.insert(dict);
    removeSMasksBelow(&walk, dict);
    return 0;
}

int dpXObjectRemoveSMasks(const char* key, DPObj* value, void* doc) {
    // Here the user pointer is the document, not a walk as in removeSMasksIn, and each call starts
    // with an empty set.
    SMaskWalk walk{static_cast<DPDOC*>(doc), {}};
    return removeSMasksIn(key, value, &walk);
}

int dpFontNotEmbeddedCallback(const char*, DPObj* value, void* docp) {
    auto* doc = static_cast<DPDOC*>(docp);
    DPDict* dict = dpObjAsDict(dpDocResolve(doc, value));
    if (!dict || !dpObjIsName(dpDocDictValue(doc, dict, "Type"), "Font")) return 0;
    return dpFontDictIsEmbedded(doc, dict) ? 0 : 88;
}

void dpSetPDFAFontStep(DPPDFAFontStep step) { fontStep() = step; }

int dpVisListMakeFontsPDFACompatible(DPPage* page, DPVisObj* first, DPDict* first2,
                                     DPDict* second) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (o->kind == DP_VIS_TEXT) {
            // The step is asked for only when a text turns up, so a list without reachable texts
            // succeeds even when none is registered.
            if (!fontStep())
                return KVN_FAIL(KVN_ERR_NOT_READY, "%s",
                                "The PDF/A font step is not registered: the engine is not started");
            if (int rc = fontStep()(page, o, first2, second)) return rc;
            continue;
        }
        if (!dpVisObjIsGroup(o)) continue;
        // Groups of kinds not listed are passed over with all they hold. An error in a nested list
        // ends the whole run, and texts handled before it are not put back.
        switch (dpGroupGetKind(o)) {
        case DP_GROUP_SELECT:
        case DP_GROUP_CLIP:
        case DP_GROUP_FORM:
        case DP_GROUP_TEXT:
        case DP_GROUP_ARROWS:
        case DP_GROUP_BORDER:
        case DP_GROUP_SIGNATURE:
            if (int rc =
                    dpVisListMakeFontsPDFACompatible(page, dpGroupGetFirstChild(o), first2, second))
                return rc;
            break;
        default: break;
        }
    }
    return 0;
}
