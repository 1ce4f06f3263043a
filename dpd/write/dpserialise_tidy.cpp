// Resource clean-up before a save: fonts and XObjects an edited page no
// longer draws leave its Resources, and entries of the wrong kind leave every
// page's resource categories. What a page draws comes from its display list;
// while it cannot be had, everything counts as drawn.
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

constexpr const char* kGuardKey = "dpPageRemoveRedundantResources";
constexpr uint64_t kGlyphArenaBlock = 16384;  // one glyph procedure's objects

DPDict* categoryOf(DPDOC* doc, DPDict* resources, const char* category) {
    return dpObjAsDict(dpDocDictValue(doc, resources, category));
}

std::vector<std::string> keysOf(DPDict* dict) {
    std::vector<std::string> keys;
    for (int32_t i = 0; i < dpDictCount(dict); i++)
        keys.emplace_back(dpDictEntryKey(dpDictEntryAt(dict, i)));
    return keys;
}

bool hasEdits(DPPage* page) { return page->editCount != 0; }

// The drawn-object list of the page: the dictionaries of its fonts, forms
// and images, from its display list. 0 or the error code.
int buildDrawnObjects(DPPage* page) {
    if (!page->drawnObjects) page->drawnObjects = kvnBufferCreateX();
    if (!page->drawnObjects) return KVN_ERR_NO_MEMORY;
    return dpPageCollectDrawnObjects(page, nullptr);
}

// 1 when the list from `first` (groups entered) holds a text object. Text
// objects do not name their font to this pass, so any text counts as text in
// the font sought: a font is kept rather than lost.
bool drawsText(DPVisObj* first) {
    std::vector<DPVisObj*> pending{first};
    while (!pending.empty()) {
        DPVisObj* o = pending.back();
        pending.pop_back();
        for (; o; o = o->next) {
            if (o->kind == DP_VIS_TEXT) return true;
            if (o->kind == DP_VIS_GROUP) pending.push_back(dpGroupGetFirstChild(o));
        }
    }
    return false;
}

// 1 when a glyph procedure of a Type 3 font of the page draws text in the
// font dictionary. Each procedure is parsed into a list of its own with the
// page's machinery, in an arena dropped afterwards.
int type3Draws(DPPage* page, DPDict* font) {
    DPDOC* doc = page->doc;
    DPDict* fonts = categoryOf(doc, page->resources, "Font");
    int found = 0;
    for (int32_t i = 0; i < dpDictCount(fonts) && !found; i++) {
        DPObj* v = dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(fonts, i)));
        if (!v || v->type != DP_DICT || v->u.dict == font) continue;
        DPDictEntry* subtype = dpDictRawEntry(v->u.dict, "Subtype");
        if (!subtype || !dpObjIsName(&subtype->value, "Type3")) continue;
        DPObj* procs = dpDocDictValue(doc, v->u.dict, "CharProcs");
        if (!procs || procs->type != DP_DICT) continue;
        DPDict* glyphs = procs->u.dict;
        for (int32_t g = 0; g < dpDictCount(glyphs) && !found; g++) {
            DPObj* proc = dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(glyphs, g)));
            if (!proc || proc->type != DP_STREAM || !proc->u.stream) continue;
            KVNChain* arena = kvnChainCreate(kGlyphArenaBlock);
            if (!arena) return 1;  // what cannot be looked at counts as drawn
            dpPageResetMarking(page);
            const DPMatrix identity{1, 0, 0, 1, 0, 0};
            found =
                drawsText(dpPageParseExtraStream(page, proc->u.stream, arena, &identity, nullptr));
            kvnChainDestroy(arena);
        }
    }
    kvnErrorTolerate("what the glyph procedures of other fonts do not parse draws nothing");
    return found;
}

// The other pages that list the font object under some name lose it while
// they have edits and do not draw it; the visit stops at the first page
// that keeps it. 0, or the error code of a page that cannot be had.
int removeFromOtherPages(DPPage* page, DPObjId fontId, DPDict* font) {
    DPDOC* doc = page->doc;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        if (i == page->pageNum) continue;
        DPPage* other = dpDocGetPage(doc, i);
        if (!other) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        DPDict* fonts = categoryOf(doc, other->resources, "Font");
        std::string listed;
        for (int32_t k = 0; k < dpDictCount(fonts); k++) {
            DPDictEntry* e = dpDictEntryAt(fonts, k);
            if (e->value.type == DP_REF && dpObjIdNumber(e->value.u.id) == dpObjIdNumber(fontId)) {
                listed = e->key;
                break;
            }
        }
        bool stop;
        if (!listed.empty()) {
            stop = !hasEdits(other) || dpPageIsObjectUsed(other, font);
            if (!stop) dpDictRemoveKey(fonts, listed.c_str());
        } else {
            stop = hasEdits(other) && dpPageIsObjectUsed(other, font);
        }
        dpPageFree(other);
        if (stop) break;
    }
    return 0;
}

void removeUnusedFonts(DPPage* page, DPDict* resources) {
    DPDOC* doc = page->doc;
    DPDict* fonts = categoryOf(doc, resources, "Font");
    for (const std::string& key : keysOf(fonts)) {
        DPDictEntry* e = dpDictRawEntry(fonts, key.c_str());
        if (!e) continue;
        DPObj raw = e->value;
        DPObj* v = dpDocResolve(doc, &raw);
        if (!v) return;  // the font pass ends; the error stays recorded
        if (v->type != DP_DICT || !v->u.dict) continue;
        dpPageParse(page);
        if (dpPageIsObjectUsed(page, v->u.dict)) continue;
        if (dpPageResourcesAreOwn(page, "Font")) {
            dpDictRemoveKey(fonts, key.c_str());
            dpPageSetModified(page);
        }
        if (raw.type == DP_REF && removeFromOtherPages(page, raw.u.id, v->u.dict)) return;
    }
}

void removeUnusedXObjects(DPPage* page, DPDict* resources) {
    DPDOC* doc = page->doc;
    DPDict* xobjects = categoryOf(doc, resources, "XObject");
    for (const std::string& key : keysOf(xobjects)) {
        DPDictEntry* e = dpDictRawEntry(xobjects, key.c_str());
        if (!e) continue;
        DPObj* v = dpDocResolve(doc, &e->value);
        if (!v) return;  // the XObject pass ends; the error stays recorded
        if (v->type != DP_STREAM || !v->u.stream || !v->u.stream->dict) continue;
        DPDict* dict = v->u.stream->dict;
        dpPageParse(page);
        DPObj* subtype = dpStreamDictValue(dict, "Subtype");
        if (subtype && !dpObjIsName(subtype, "Image") && !dpObjIsName(subtype, "Form")) continue;
        if (dpStreamHasPDFAReplaceImage(dict) || dpPageIsObjectUsed(page, dict)) continue;
        if (!dpPageResourcesAreOwn(page, "XObject")) continue;
        dpDictRemoveKey(xobjects, key.c_str());
    }
}

// The kinds each category holds.
enum class Kind { Dict, Stream, Any };

struct Category {
    const char* name;
    Kind kind;
};

constexpr Category kCategories[] = {
    {"ExtGState", Kind::Dict}, {"Font", Kind::Dict}, {"XObject", Kind::Stream}, {"ColorSpace", Kind::Any}};

void tidyCategory(DPDOC* doc, DPDict* resources, const Category& c) {
    DPDict* dict = categoryOf(doc, resources, c.name);
    for (const std::string& key : keysOf(dict)) {
        DPDictEntry* e = dpDictRawEntry(dict, key.c_str());
        if (!e) continue;
        DPObj* v = &e->value;
        if (v->type == DP_REF) {
            v = dpDocGetObj(doc, v->u.id);
            if (!v) {
                kvnDebug(__FILE__, __LINE__, "Deleteing undefined object: %s from dict\n", key.c_str());
                dpDictRemoveKey(dict, key.c_str());
                kvnErrorTolerate("an undefined resource is removed");
                continue;
            }
        }
        bool wrongKind = (c.kind == Kind::Dict && v->type != DP_DICT) || (c.kind == Kind::Stream && v->type != DP_STREAM);
        if (!wrongKind && v->type == DP_DICT && c.kind != Kind::Stream) {
            DPDictEntry* type = dpDictRawEntry(v->u.dict, "Type");
            if (type && type->value.type == DP_NAME && !dpObjIsName(&type->value, c.name)) {
                kvnDebug(__FILE__, __LINE__, "Deleting %s resource (%s) from %s resources\n", c.name, key.c_str(),
                         c.name);
                wrongKind = true;
            }
        }
        if (wrongKind) dpDictRemoveKey(dict, key.c_str());
    }
}

}  // namespace

int dpPageRemoveRedundantResources(DPDict* resources, DPPage* page) {
    if (!resources || !page || !page->pageDict) return 0;
    if (dpDictRawEntry(page->pageDict, kGuardKey)) return 0;
    DPObj none{};
    if (dpDictPutValue(page->pageDict, kGuardKey, &none)) return 0;
    removeUnusedFonts(page, resources);
    removeUnusedXObjects(page, resources);
    dpDictRemoveKey(page->pageDict, kGuardKey);
    return 0;
}

int dpPageIsObjectUsed(DPPage* page, DPDict* dict) {
    if (!page || !dict) return 0;
    if (!page->drawnObjectsBuilt) {
        // Without the list nothing can be shown unused.
        if (buildDrawnObjects(page)) return 1;
        page->drawnObjectsBuilt = 1;
    }
    auto** drawn = static_cast<DPDict**>(kvnBufferGetData(page->drawnObjects));
    uint64_t n = kvnBufferGetLength(page->drawnObjects) / sizeof(DPDict*);
    for (uint64_t i = 0; i < n; i++)
        if (drawn[i] == dict) return 1;
    return type3Draws(page, dict);
}

int dpPageCollectDrawnObjects(DPPage* page, DPVisObj* first) {
    if (!page) return 0;
    if (!page->drawnObjects && !(page->drawnObjects = kvnBufferCreateX()))
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpPageCollectDrawnObjects");
    if (!first) {
        int status = 0;
        first = dpPageGetFirstVisual(page, &status);
        if (status) return status;
    }
    // A list that misses part of the content cannot show an object unused.
    if (dpPageIsIncomplete(page) || dpPageHasMissingContent(page))
        return KVN_FAIL(KVN_ERR_NOT_READY, "The page's display list misses part of its content");
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        if (dpVisObjIsFormGroup(o)) {
            if (DPStream* form = static_cast<DPFormGroupObj*>(o)->form)
                if (kvnBufferAddPtr(page->drawnObjects, form->dict))
                    return kvnErrorOr(KVN_ERR_NO_MEMORY);
            continue;
        }
        for (DPVisObj* i = o; dpVisObjIsImage(i); i = static_cast<DPImageObj*>(i)->linked) {
            DPStream* x = static_cast<DPImageObj*>(i)->xobject;
            if (x && kvnBufferAddPtr(page->drawnObjects, x->dict))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
    }
    return 0;
}

void dpPageTidyResourceKinds(DPPage* page) {
    if (!page || !page->pageDict) return;
    DPDOC* doc = page->doc;
    DPDictEntry* e = dpDictRawEntry(page->pageDict, "Resources");
    DPObj* v = e ? dpDocResolve(doc, &e->value) : nullptr;
    if (!v || v->type != DP_DICT) return;
    for (const Category& c : kCategories) tidyCategory(doc, v->u.dict, c);
}

int dpStreamHasPDFAReplaceImage(DPDict* dict) {
    DPDictEntry* e = dpDictRawEntry(dict, "PDFAReplaceImage");
    return e && e->value.type == DP_OPERATOR ? 1 : 0;
}
