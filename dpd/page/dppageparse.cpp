// Page resources, content and parsing into the display list.
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "dpd/content/dpgstate.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"

namespace {

// /Parent links followed at most; a longer chain is a loop.
constexpr int kMaxAncestors = 64;
// Block size of the scratch arena for glyph outlines.
constexpr uint64_t kGlyphArenaBlock = 5120;
// A clip that keeps more than this share of its text's glyph area is dropped.
constexpr double kClipKeepPercent = 95;

DPPageAnalysisHooks gAnalysis{};

// The resource in one Resources dictionary, or none.
DPObj* resourceIn(DPDict* resources, const char* category, const char* name) {
    DPObj* v = dpDictValue(dpDictValueDict(resources, category), name);
    // An explicit null counts as absent, so a look-up goes on to the next dictionary instead of
    // ending with a null object.
    return v && v->type != DP_NULL ? v : nullptr;
}

DPObj refTo(DPObjId id) {
    DPObj v;
    return *dpObjSetRef(id, &v);
}

const char* nameText(const DPName* name) { return name ? dpNameGetStr(name) : nullptr; }

// ---------------------------------------------------------------------------
// Parse steps

void applyInitialMatrix(DPPage* page) {
    const float* m = page->initialMatrix;
    // Six zeros mean that no initial matrix was given, and the matrix set by dpGStateInit stays.
    // One nonzero entry is enough to take all six: {1, 0, 0, 1, 0, 0} is applied, {0, 0, 0, 0, 0,
    // 0} is not.
    bool zero = true;
    for (int i = 0; i < 6; i++) zero = zero && m[i] == 0;
    if (!zero) page->gstate.ctm = {m[0], m[1], m[2], m[3], m[4], m[5]};
}

void resetGStates(DPPage* page) {
    page->gstateDepth = 0;
    page->textClipCount = 0;
    page->textOutOfRange = 0;
    page->editStamp = 0;
    page->groupLevel = -1;
    // Must come before applyInitialMatrix, which writes into the freshly initialised state; the
    // other way round the page's matrix would be lost.
    dpGStateInit(&page->gstate, nullptr);
    applyInitialMatrix(page);
    dpPageResetPath(page);
}

void emptyList(DPPage* page) {
    // A selection lets go of the objects before their arena is reset.
    if (page->doc && page->doc->selection) dpSelectUndoForgetPage(page->doc->selection, page);
    page->listEdited = 0;
    // The clip is let go while the arena still holds its contents; after the reset below, a
    // pointer into the arena would lead to reused memory.
    dpGStateDropClip(page, page->objectArena);
    if (DPParseContext* ctx = page->parseContext) {
        // The shared text colours go with the arena.
        ctx->textFill = ctx->textStroke = nullptr;
        ctx->textColourArena = nullptr;
    }
    kvnChainReset(page->objectArena);
    if (page->textFieldObjects) kvnBufferReset(page->textFieldObjects);
    page->listRoot = DPVisObj{};
    // listRoot is a sentinel inside the page, not an object of the list. With the tail on it an
    // empty list needs no special case: the first real object is always listRoot.next.
    page->listTail = &page->listRoot;
    page->currentText = nullptr;
    page->visIdsAssigned = 0;
}

void resetVisualList(DPPage* page, bool alsoList) {
    resetGStates(page);
    // Both tops are indexes of the last entry, so -1 is an empty stack and 0 a stack of one.
    page->groupTop = -1;
    page->markTop = -1;
    if (alsoList) emptyList(page);
}

// Records why the page's content stopped early. The first reason is kept.
void markIncomplete(DPPage* page, int code) {
    if (!page->parseIncomplete) {
        page->parseIncomplete = 1;
        page->parseWarningCode = code;
        // The text in the error slot says more than the bare code, so it is preferred; the generic
        // sentence serves when the slot is clear or its text is empty. Either is cut to the size
        // of the warning buffer.
        const char* text = kvnErrorCode() ? kvnErrorText() : "";
        if (*text)
            snprintf(page->parseWarning, sizeof page->parseWarning, "%s", text);
        else
            snprintf(page->parseWarning, sizeof page->parseWarning, "content interpretation stopped (error %d)", code);
    }
    // Runs for later failures too: the log line then shows the new code beside the text of the
    // first reason.
    kvnDiag(__FILE__, __LINE__, "parse", "page %d: content incomplete (%d) %s", page->pageNum + 1, code,
            page->parseWarning);
}

// A failure of the content itself: the page counts as parsed, with whatever
// list was built.
int failParse(DPPage* page, int code) {
    // Set on failure as well, so later calls to parsePage return at once and do not run the same
    // failing content again.
    page->parsed = 1;
    // A look-up can come back empty with no error recorded. Since 0 means success to the callers,
    // runArray would then seem to have finished, so a real code is put in its place.
    if (!code) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Page %d contents not found", page->pageNum + 1);
        code = KVN_ERR_NO_SUCH_OBJECT;
    }
    markIncomplete(page, code);
    return code;
}

// Runs one content stream; the execution result, or with *resetFailed the
// reset failure.
int runStream(DPPage* page, DPStream* stream, bool* resetFailed) {
    *resetFailed = false;
    if (int rc = dpStreamReset(stream)) {
        *resetFailed = true;
        return rc ? rc : kvnErrorCode();
    }
    // The result is held back until the feeds are released, which happens whether the execution
    // succeeded or failed.
    int rc = dpStreamExecute(page->parseContext, stream, 1);
    // A document of many pages keeps no reader per content stream read.
    dpStreamReleaseFeeds(stream);
    return rc;
}

// Runs every stream of a contents array in order; a stream that fails does
// not stop the others. 0, or the failure that ends the parse.
int runArray(DPPage* page, DPArray* array) {
    DPDOC* doc = page->doc;
    for (int32_t i = 0; i < array->count; i++) {
        DPObj* e = &array->vector[i];
        if (e->type == DP_REF) {
            // A reference that cannot be resolved ends the parse; what the earlier streams drew
            // stays in the list.
            e = dpDocGetObj(doc, e->u.id);
            if (!e) return failParse(page, kvnErrorCode());
        }
        if (e->type != DP_STREAM || !e->u.stream) {
            KVN_ERROR(KVN_ERR_SYNTAX, "Contents array must contain streams");
            return failParse(page, KVN_ERR_SYNTAX);
        }
        bool resetFailed = false;
        int rc = runStream(page, e->u.stream, &resetFailed);
        // A stream that cannot be started ends the whole parse, while one that breaks off during
        // execution is only noted and the next stream runs.
        if (resetFailed) return failParse(page, rc);
        // The code goes no further than the page's warning: the array still answers 0, so a parse
        // can return 0 and yet leave parseIncomplete set.
        if (rc) markIncomplete(page, rc);
    }
    return 0;
}

// The object that ends the marked-content sequence opened by `open`, or none.
DPVisObj* matchingEnd(DPVisObj* open) {
    // `open` itself raises the depth to 1, so nested sequences are stepped over. For BDC BMC EMC
    // EMC the depth runs 1, 2, 1, 0 and the last EMC is returned.
    int depth = 0;
    for (DPVisObj* o = open; o; o = dpVisObjWalkNext(o)) {
        if (o->kind == DP_VIS_BDC || o->kind == DP_VIS_BMC) {
            depth++;
        } else if (o->kind == DP_VIS_EMC && --depth == 0) {
            return o;
        }
    }
    return nullptr;
}

// Empty marked-content pairs, doubled character-id spans and runs of
// end-path objects leave the list.
void tidyMarkedContent(DPPage* page) {
    DPVisObj* obj = page->listRoot.next;
    while (obj) {
        // Taken before anything is removed, because obj may leave the list in this round.
        DPVisObj* next = dpVisObjWalkNext(obj);
        // Only a BDC directly followed by its EMC is dropped; an empty BMC pair stays.
        if (obj->kind == DP_VIS_BDC && next && next->kind == DP_VIS_EMC) {
            DPVisObj* after = dpVisObjWalkNext(next);
            dpVisListRemove(page, obj);
            dpVisListRemove(page, next);
            obj = after;
            continue;
        }
        if (next && dpVisObjIsCIDSpan(obj) && dpVisObjIsCIDSpan(next)) {
            // The end is looked up while the outer span is still in the list, as the walk starts
            // from it. The outer pair goes and the inner one is examined next, so three spans
            // directly inside one another shrink to the innermost.
            DPVisObj* end = matchingEnd(obj);
            dpVisListRemove(page, obj);
            if (end) dpVisListRemove(page, end);
            obj = next;
            continue;
        }
        // The first end-path object of a run stays and those after it go. When the loop ends, next
        // is the first object of another kind, where the walk resumes.
        if (dpVisObjIsEndPath(obj)) {
            while (next && dpVisObjIsEndPath(next)) {
                DPVisObj* after = dpVisObjWalkNext(next);
                dpVisListRemove(page, next);
                next = after;
            }
        }
        obj = next;
    }
}

// Clip groups of the top level: empty ones go, the others lose a
// rectangular clip that clips nothing. The walk goes on after the group
// whatever became of it: a dissolved group's content was simplified by the
// same call, and the object before it may end a group whose next is none.
void tidyClipGroups(DPPage* page) {
    DPVisObj* obj = page->listRoot.next;
    while (obj) {
        DPVisObj* next = obj->next;
        if (obj->kind == DP_VIS_GROUP && dpGroupIsClip(obj)) {
            // A clip group without children has nothing to clip and nothing to draw, so the whole
            // group goes.
            if (DPVisObj* child = dpGroupGetFirstChild(obj))
                dpClipRemoveIfRedundant(page, child);
            else
                dpVisListRemove(page, obj);
        }
        obj = next;
    }
}

// The union of the glyph outline boxes of the text objects from `first`; 1
// when a glyph had an outline, 0 when none had, -1 when an outline could not
// be made.
int glyphUnion(DPVisObj* first, DPRect* out) {
    KVNChain* scratch = kvnChainCreate(kGlyphArenaBlock);
    if (!scratch) return -1;
    *out = DPRect{};
    struct Union {
        DPRect* box;
        int found;
    } u{out, 0};
    // Only siblings of `first` are visited, and the loop stops at the first text object that
    // cannot be measured: a union lacking some glyphs would make the clip look less harmful than
    // it is.
    for (DPVisObj* t = first; t && u.found >= 0; t = t->next) {
        if (t->kind != DP_VIS_TEXT) continue;
        int rc = dpTextEachCharPath(
            t, scratch,
            [](void* user, int32_t, int answer, DPVisObj* path) {
                // The lambda captures nothing; the running box and the found flag reach it through
                // the user pointer.
                auto* un = static_cast<Union*>(user);
                if (answer == 73) return 0;  // a glyph without outline (a space)
                // The nonzero answer comes back as a failure of the enumeration, which turns found
                // into -1 below.
                if (answer || !path) return 1;
                rectUnion(un->box, un->box, &path->bbox);
                un->found = 1;
                return 0;
            },
            &u);
        if (rc) u.found = -1;
        // Only the boxes are kept, so the outlines of one text object can be thrown away before
        // the next; scratch memory does not grow with the length of the text.
        kvnChainReset(scratch);
    }
    kvnChainDestroy(scratch);
    return u.found;
}

bool onlyTextOrMarks(DPVisObj* first) {
    // The range test needs the marked-content kinds to lie side by side in the enumeration, from
    // DP_VIS_BDC to DP_VIS_EMC. Another kind placed between them would pass as a mark. An empty
    // list answers true.
    for (DPVisObj* o = first; o; o = o->next)
        if (o->kind != DP_VIS_TEXT && !(o->kind >= DP_VIS_BDC && o->kind <= DP_VIS_EMC)) return false;
    return true;
}

// A rectangular clip around text that keeps nearly all of its glyphs is
// dropped: the children after the end-path object move behind the group and
// the group goes. 1 when that happened.
bool unwrapClip(DPPage* page, DPVisObj* group, DPVisObj* clip, DPVisObj* end) {
    // Expects the group to hold clip, end, then content, with at least one object after end;
    // dpPageUnwrapTextClips checks this first. A path or image among the content keeps the clip,
    // since only glyphs are measured.
    if (!dpPathIsRectangle(clip) || !onlyTextOrMarks(end->next)) return false;
    DPRect glyphs;
    int found = glyphUnion(end->next, &glyphs);
    // Without a measurement nothing shows that the clip is harmless, so the group stays as it is
    // and the failure does not count as an error of the page.
    if (found < 0) {
        kvnErrorTolerate("text whose glyphs cannot be measured keeps its clip");
        return false;
    }
    // With found at 0 the text has no outlines at all, only spaces for instance. There is nothing
    // to cut, and the clip is dropped without comparing areas.
    if (found > 0) {
        DPRect common;
        rectIntersect(&common, &glyphs, &clip->bbox);
        double area = rectArea(&glyphs);
        // The area test comes first and guards the division. With glyphs covering 200 units, a
        // clip that keeps 192 gives 96 percent and is dropped; one that keeps 190 gives exactly 95
        // and stays.
        if (area <= 0 || rectArea(&common) * 100.0 / area <= kClipKeepPercent) return false;
    }
    // Both ends of the run are noted before the list is cut behind end, as the content can no
    // longer be reached from the group afterwards.
    DPVisObj* first = end->next;
    DPVisObj* last = first;
    while (last->next) last = last->next;
    dpVisListInsertAfter(page, end, nullptr);  // the clip keeps only its path
    // The run goes in behind the group while the group is still in the list to mark the place;
    // removing the group first would lose the position in the drawing order.
    dpVisListInsertRunAfter(page, group, first, last);
    dpVisListRemove(page, group);
    return true;
}

// ---------------------------------------------------------------------------
// Font enumeration

struct FontWalk {
    DPDictEnumProc callback;
    void* user;
    // Holds Resources, Font and XObject dictionaries together, by address. It keeps a shared
    // dictionary from being reported twice and stops the recursion when a form's Resources lead
    // back to themselves.
    std::unordered_set<const DPDict*> seen;

    int resources(DPDict* res, DPDict* node, int depth) {
        // Depth counts the steps from one Resources dictionary to the next, through forms or
        // ancestors. The callers enter res in seen before the call; here only its Font and XObject
        // dictionaries are added.
        if (!res || depth > kMaxAncestors) return 0;
        if (DPDict* fonts = dpDictValueDict(res, "Font")) {
            // A nonzero answer from the callback is passed up through every level and ends the
            // whole enumeration.
            if (seen.insert(fonts).second)
                if (int rc = dpDictEnumContents(fonts, callback, user)) return rc;
        } else {
            DPDict* n = node;
            // Every ancestor within the limit is visited, even past one that has no Resources,
            // unlike the climb in dpPageLookupResourceDict, which stops there. The recursive call
            // gets no node, so an ancestor does not climb again on its own.
            for (int i = 0; i < kMaxAncestors && (n = dpDictValueDict(n, "Parent")); i++)
                if (DPDict* up = dpDictValueDict(n, "Resources"); up && seen.insert(up).second)
                    if (int rc = resources(up, nullptr, depth + 1)) return rc;
        }
        DPDict* xobjects = dpDictValueDict(res, "XObject");
        if (!xobjects || !seen.insert(xobjects).second) return 0;
        struct Ctx {
            FontWalk* walk;
            // References among the entries are resolved in the document that owns the XObject
            // dictionary.
            DPDOC* doc;
            int depth;
        } ctx{this, xobjects->doc, depth};
        return dpDictEnumContents(
            xobjects,
            [](const char*, DPObj* value, void* u) {
                auto* c = static_cast<Ctx*>(u);
                return c->walk->xobject(value->type == DP_REF ? dpDocGetObj(c->doc, value->u.id) : value, c->depth);
            },
            &ctx);
    }

    // A form XObject's own Resources are enumerated too; other entries and
    // references that lead nowhere are passed over.
    int xobject(DPObj* v, int depth) {
        if (!v) {
            kvnErrorTolerate("an XObject reference that leads nowhere is passed over");
            return 0;
        }
        if (v->type != DP_STREAM || !v->u.stream) return 0;
        DPDict* dict = v->u.stream->dict;
        DPObj* subtype = dpDictValue(dict, "Subtype");
        // Image XObjects and streams without a Subtype end here, as only forms are searched for
        // fonts.
        if (!subtype || subtype->type != DP_NAME || strcmp(dpNameGetStr(subtype->u.name), "Form") != 0) return 0;
        DPDict* res = dpDictValueDict(dict, "Resources");
        if (!res || !seen.insert(res).second) return 0;
        // No node is passed, so a form whose Resources lack a Font dictionary does not fall back
        // on the page's ancestors.
        return resources(res, nullptr, depth + 1);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Resources

DPObj* dpPageLookupResourceDict(DPPage* page, const char* category, const char* name, DPDict** found) {
    // Cleared before the argument checks, so that a failed look-up never leaves the caller's old
    // value in place.
    if (found) *found = nullptr;
    if (!page || !category || !name) return nullptr;
    auto hit = [found](DPDict* res, const char* category, const char* name) -> DPObj* {
        DPObj* v = resourceIn(res, category, name);
        if (v && found) *found = res;
        return v;
    };
    // The stack holds the form dictionaries, not their Resources. A form without Resources gives
    // no hit and the search moves on to the form around it.
    for (int32_t i = page->formResTop; i >= 0; i--)
        if (DPObj* v = hit(dpDictValueDict(page->formResources[i], "Resources"), category, name)) return v;
    if (DPObj* v = hit(page->resources, category, name)) return v;
    // The climb starts at the page's parent, because page->resources has just been searched on the
    // page's behalf.
    DPDict* node = page->pageDict;
    for (int i = 0; i < kMaxAncestors && (node = dpDictValueDict(node, "Parent")); i++) {
        DPDict* res = dpDictValueDict(node, "Resources");
        if (!res) break;
        if (DPObj* v = hit(res, category, name)) return v;
    }
    return nullptr;
}

DPObj* dpPageGetResource(DPPage* page, const char* category, const char* name) {
    return dpPageLookupResourceDict(page, category, name, nullptr);
}

DPDict* dpPageGetFontResource(DPPage* page, const char* name) {
    DPObj* v = dpPageGetResource(page, "Font", name);
    // A missing name gives none without recording an error, while a value of the wrong type
    // records one; callers that need to tell the two apart must look at the error slot.
    if (!v) return nullptr;
    if (v->type != DP_DICT) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Font must be a dictionary not a %s", dpObjToStr(v));
        return nullptr;
    }
    return v->u.dict;
}

DPStream* dpPageGetXObjectResource(DPPage* page, const char* name) {
    DPObj* v = dpPageGetResource(page, "XObject", name);
    if (!v) return nullptr;
    if (v->type != DP_STREAM || !v->u.stream) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "XObject must be a stream");
        return nullptr;
    }
    return v->u.stream;
}

DPName* dpPageFindResourceName(DPPage* page, const char* category, const DPObj* obj) {
    if (!page || !category || !obj) return nullptr;
    for (int32_t i = page->formResTop; i >= 0; i--)
        if (DPDict* res = dpDictValueDict(page->formResources[i], "Resources"))
            if (DPName* name = dpResDictFindName(res, category, obj)) return name;
    return dpResDictFindName(page->resources, category, obj);
}

int dpPageAddResourceObj(DPPage* page, const char* key, const DPObj* value, const char* category) {
    if (!page) return 0;
    DPDict* res = dpDictValueDict(page->pageDict, "Resources");
    return dpResDictPutResource(res ? res : page->resources, key, value, category);
}

const char* dpPageAddTmpResourceValue(DPPage* page, DPDOC* doc, const DPObj* value, const char* category) {
    if (!page || !value) return nullptr;
    return nameText(dpResDictAddTmpResDefault(page->resources, doc, value, category, page->objectArena));
}

const char* dpPageAddTmpResource(DPPage* page, DPDOC* doc, DPObjId id, const char* category) {
    DPObj ref = refTo(id);
    return dpPageAddTmpResourceValue(page, doc, &ref, category);
}

const char* dpPageFindTmpResourceName(DPPage* page, DPObjId id, const char* category) {
    if (!page) return nullptr;
    DPObj ref = refTo(id);
    return nameText(dpResDictFindTmpRes(page->resources, &ref, category));
}

int dpPageFlushTmpResources(DPPage* page) {
    if (!page || !page->resources) return 0;
    // A failed flush returns before the page dictionary is touched, so its /Resources entry stays
    // as it was.
    if (int rc = dpResDictTmpResFlush(page->resources)) return rc;
    return dpDictPutDict(page->pageDict, "Resources", page->resources);
}

int dpPagePushFormResources(DPPage* page, DPDict* form) {
    if (!page) return 0;
    // The form operator refuses deeper nesting first; this keeps the stack
    // inside its record whoever pushes.
    if (page->formResTop + 1 >= DP_FORM_RES_MAX) return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Too many nested forms");
    // formResTop is the index of the last entry, -1 when empty. With 50 places, a top of 48 passes
    // the check and becomes 49; a top of 49 is refused.
    page->formResources[++page->formResTop] = form;
    return 0;
}

void dpPagePopFormResources(DPPage* page) {
    // A pop on an empty stack does nothing, so the index cannot fall below -1.
    if (page && page->formResTop >= 0) page->formResTop--;
}

int dpPageHasPara(DPPage* page) { return page && dpDictValueDict(page->resources, "Para") ? 1 : 0; }

int dpPageHasParaDict(DPPage* page) {
    DPDict* para = page ? dpDictValueDict(page->resources, "Para") : nullptr;
    return para && dpDictCount(para) > 0 ? 1 : 0;
}

int dpResDictEnumFonts(DPDict* resources, DPDict* parentNode, DPDictEnumProc callback, void* user) {
    if (!resources || !callback) return 0;
    FontWalk walk{callback, user, {}};
    // The starting dictionary counts as seen from the outset; a form that shares the page's
    // Resources would otherwise enumerate them a second time.
    walk.seen.insert(resources);
    return walk.resources(resources, parentNode, 0);
}

// ---------------------------------------------------------------------------
// Parsing

int parsePage(DPPage* page) {
    // The page stays alive even when a callback frees it meanwhile.
    page->useCount++;
    // The destructor gives the use count back on each of the many returns below, so a new early
    // return needs no clean-up of its own.
    struct Hold {
        DPPage* page;
        ~Hold() {
            if (page->useCount > 0) page->useCount--;
        }
    } hold{page};
    if (page->parsed) return 0;

    DPParseContext* ctx = page->parseContext;
    dpParseContextResetMarking(ctx);
    dpParseContextResetStacks(ctx);
    resetVisualList(page, true);
    // Fails before parsed is set, so this one error leaves the page unparsed and the next call
    // tries again.
    if (int rc = dpPageResetOpacityList(page)) return rc;
    page->parseIncomplete = 0;
    page->missingContent = 0;
    page->hasTidiedClip = 0;
    page->tidiedClip = DPRect{};
    // Counted during execution and read after it to set missingContent; a count left from an
    // earlier parse would mark this page wrongly.
    ctx->standInRuns = 0;
    page->parseWarningCode = 0;
    page->parseWarning[0] = 0;

    int result = 0;
    DPName* key = dpNameFind("Contents");
    // A page without /Contents skips the content steps but still goes through the finishing
    // passes, guide paths included. The empty pages made by the returns below skip those passes.
    DPDictEntry* entry = key ? dpDictGetEntry(page->pageDict, key) : nullptr;
    if (entry) {
        DPObj* v = &entry->value;
        if (v->type == DP_REF && !(v = dpDocGetObj(page->doc, v->u.id))) {
            // Contents that cannot be found leave the page empty.
            page->parsed = 1;
            return 0;
        }
        switch (v->type) {
        case DP_NULL:
            kvnErrorTolerate("null contents make an empty page");
            page->parsed = 1;
            return 0;
        case DP_DICT:
            page->parsed = 1;
            return 0;
        case DP_STREAM: {
            bool resetFailed = false;
            result = runStream(page, v->u.stream, &resetFailed);
            // A stream that never started returns here, before the finishing passes. One that
            // broke off keeps its code in result, and the list built so far is still finished.
            if (resetFailed) return failParse(page, result);
            if (result) markIncomplete(page, result);
            break;
        }
        case DP_ARRAY:
            // failParse has already recorded the reason and marked the page parsed, so the code
            // only has to be passed on.
            if (int rc = runArray(page, v->u.array)) return rc;
            break;
        default:
            KVN_ERROR(KVN_ERR_TYPE_CHECK, "Page contents not a stream or array");
            return failParse(page, KVN_ERR_TYPE_CHECK);
        }
        // Content may end, or break off, with groups still open; they are closed from the inside
        // out so that the passes below see a complete list.
        while (page->groupTop >= 0) {
            int32_t top = page->groupTop;
            dpPageCloseInnermostGroup(page);
            // Guarantees progress: if closing group 2 leaves groupTop at 2, it is set to 1 by hand
            // and the loop still ends.
            if (page->groupTop >= top) page->groupTop = top - 1;
        }
        // Text is split at the marks before it is merged, and the merge is skipped if the split
        // fails. After a single stream that broke off, neither runs and the text stays as drawn.
        if (result == 0 && (result = dpPageSplitTextAtMarks(page)) == 0) result = dpPageMergeText(page);
        // Operands left over by the content must not reach the next stream run through the same
        // context.
        dpParseContextClearOps(ctx);
        if (page->doc) dpParseContextClearOps(page->doc->parseContext);
    }
    if (ctx->standInRuns > 0) page->missingContent = 1;
    // Set before the finishing passes, so a pass that fails and returns early leaves a parsed
    // page, and code that asks for the first visual meanwhile does not start a second parse.
    page->parsed = 1;

    // Finishing passes.
    if (dpGetCombineThinImages() && CombineThinImages(page)) return kvnErrorCode();
    tidyMarkedContent(page);
    tidyClipGroups(page);
    // Each round that reports a change has removed at least one clip group, so the loop ends. The
    // first object is read afresh every time, as it may be the group just removed.
    while (dpPageUnwrapTextClips(page, page->listRoot.next)) {
    }
    dpPageCountPatternObjects(page);
    dpPageUpdateLastVisual(page);
    dpPageAddGuidePaths(page);
    dpPageComputeOpacity(page);
    // Placed after the passes that alter the list, so that none of their changes stays in the
    // count.
    dpPageClearEditCount(page);
    if (page->doc && page->doc->showGrid) dpPageBuildGuideLines(page);
    // The column rules describe the list just made.
    if (page->tables) kvnBufferReset(page->tables);
    if (dpGetDoColumns()) {
        // The hook's nonzero answer only signals failure; the code returned comes from the error
        // slot. A failure here also keeps the text gaps from being computed.
        if (gAnalysis.computeTables && gAnalysis.computeTables(page)) return kvnErrorCode();
        if (gAnalysis.findTextGaps && gAnalysis.findTextGaps(page)) return kvnErrorCode();
    }
    // This holds for an array with a broken stream too, since result is 0 there; the reason
    // survives in parseWarning.
    if (result == 0) kvnErrorTolerate("a page that parsed keeps no complaint from the parts it passed over");
    return result;
}

int dpPageParse(DPPage* page) { return page ? parsePage(page) : 0; }

DPVisObj* dpPageGetFirstVisual(DPPage* page, int* status) {
    if (status) *status = 0;
    if (!page) return nullptr;
    if (!page->parsed) {
        int rc = parsePage(page);
        if (status) *status = rc;
        if (rc == 0) kvnErrorTolerate("a page that parsed keeps no complaint from the parts it passed over");
    }
    // After a failed parse this is still whatever was built, so a non-null object does not mean
    // success; only status tells.
    return page->listRoot.next;
}

DPVisObj* dpPageParseExtraStream(DPPage* page, DPStream* stream, KVNChain* arena, const DPMatrix* matrix,
                                 const DPColour* fill) {
    if (!page) return nullptr;
    if (!page->parsed) {
        KVN_ERROR(KVN_ERR_PARSE, "Page has not yet been parsed");
        return nullptr;
    }
    if (!stream || !arena || !matrix) return nullptr;
    // Kept by value, because the reset below overwrites the sentinel in place.
    DPVisObj savedRoot = page->listRoot;
    DPVisObj* savedTail = page->listTail;
    uint8_t savedIds = page->visIdsAssigned;
    KVNChain* savedArena = page->objectArena;
    KVNChain* savedCtxArena = dpParseContextSetArena(page->parseContext, arena);
    // The arena must be swapped before resetVisualList, which resets page->objectArena: the other
    // way round the page's own list would be destroyed. The given arena is emptied here, so
    // objects from an earlier call with the same arena are gone.
    page->objectArena = arena;
    resetVisualList(page, true);
    // The matrix and fill serve this stream only: callers run glyph procedures
    // one after another, each placed from the page's own state.
    const DPMatrix savedCtm = page->gstate.ctm;
    const DPColour savedFill = page->gstate.fillColour;
    dpMatrixConcat(&page->gstate.ctm, matrix, &page->gstate.ctm);
    if (fill) dpDrawStyleSetFillColour(&page->gstate, fill);

    DPVisObj* first = nullptr;
    if (dpStreamReset(stream) == 0) {
        // The state around the stream is reset again by the next parse, so a
        // save that cannot be made does not stop the run.
        dpGStatePush(page);
        // The result is not looked at: a stream that breaks off still yields the objects made up
        // to that point.
        dpStreamExecute(page->parseContext, stream, 1);
        dpGStatePop(page);
        dpStreamCloseFeeds(stream);
        // Must be read before listRoot is put back, as from then on it leads to the page's own
        // list again.
        first = page->listRoot.next;
    }
    page->gstate.ctm = savedCtm;
    page->gstate.fillColour = savedFill;
    page->listRoot = savedRoot;
    // For an empty page list the saved tail points at page->listRoot itself, which stays valid
    // because the sentinel is restored in the same place.
    page->listTail = savedTail;
    page->visIdsAssigned = savedIds;
    page->objectArena = savedArena;
    dpParseContextSetArena(page->parseContext, savedCtxArena);
    return first;
}

void dpPageResetVisualList(DPPage* page, int alsoList) {
    if (page) resetVisualList(page, alsoList != 0);
}

void dpPageUnparse(DPPage* page) {
    if (!page) return;
    page->parsed = 0;
    page->parseIncomplete = 0;
    resetVisualList(page, true);
}

void dpPageResetGStateStack(DPPage* page) {
    // Only the saved states are forgotten; the current graphics state keeps its values.
    if (page) page->gstateDepth = 0;
}

int dpPageIsIncomplete(DPPage* page) { return page ? page->parseIncomplete : 0; }

int dpPageHasMissingContent(DPPage* page) { return page ? page->missingContent : 0; }

const char* dpPageGetParseWarning(DPPage* page, int* code) {
    if (code) *code = page ? page->parseWarningCode : 0;
    // The text lies in the page's own buffer and is overwritten by the next parse, so a caller
    // that needs it longer must copy it.
    return page && page->parseIncomplete ? page->parseWarning : nullptr;
}

DPParseContext* dpPageGetParseContext(DPPage* page) { return page ? page->parseContext : nullptr; }

void dpPageResetMarking(DPPage* page) {
    if (page) dpParseContextResetMarking(page->parseContext);
}

void* dpPageSaveMarking(DPPage* page, int32_t* index) {
    return page ? dpParseContextSaveMarking(page->parseContext, index) : nullptr;
}

void dpPageRestoreMarking(DPPage* page, void* snapshot, int32_t index) {
    if (page) dpParseContextRestoreMarking(page->parseContext, snapshot, index);
}

KVNChain* dpPageGetChainBuff(DPPage* page) { return page ? page->objectArena : nullptr; }

void dpPageSetChainBuff(DPPage* page, KVNChain* arena) {
    if (!page) return;
    // Page and parse context must name the same arena, or objects would be allocated in one and
    // cleared with the other.
    page->objectArena = arena;
    dpParseContextSetArena(page->parseContext, arena);
}

KVNChain* dpPageGetTLineChainBuff(DPPage* page) { return page ? page->textLineArena : nullptr; }

void dpPageSetTLineChainBuff(DPPage* page, KVNChain* arena) {
    if (!page) return;
    page->textLineArena = arena;
    // objectArena is left alone, so the context now allocates apart from the page's objects until
    // dpPageSetChainBuff points it back.
    dpParseContextSetArena(page->parseContext, arena);
}

int dpPageUnwrapTextClips(DPPage* page, DPVisObj* first) {
    bool changed = false;
    for (DPVisObj* obj = first; obj;) {
        // Taken first, since obj may be removed; text moved out behind a dissolved group is
        // therefore not visited again in this round.
        DPVisObj* next = obj->next;
        if (obj->kind == DP_VIS_GROUP) {
            DPVisObj* child = dpGroupGetFirstChild(obj);
            DPVisObj* end = child ? child->next : nullptr;
            if (!dpGroupIsClip(obj)) {
                changed |= dpPageUnwrapTextClips(page, child) != 0;
            } else if (child && dpVisObjIsPureClip(child) && end && dpVisObjIsEndPath(end)) {
                // A clip with nothing after its path affects no drawing, so the group goes without
                // any measuring.
                if (!end->next) {
                    dpVisListRemove(page, obj);
                    changed = true;
                } else if (unwrapClip(page, obj, child, end)) {
                    changed = true;
                }
            } else {
                // A clip group of another shape keeps its clip, but groups inside it may still be
                // unwrapped.
                changed |= dpPageUnwrapTextClips(page, child) != 0;
            }
        }
        obj = next;
    }
    return changed ? 1 : 0;
}

// The hooks are copied, so the caller's structure need not outlive the call; a null pointer clears
// both and switches the analysis off.
void dpSetPageAnalysisHooks(const DPPageAnalysisHooks* hooks) { gAnalysis = hooks ? *hooks : DPPageAnalysisHooks{}; }
