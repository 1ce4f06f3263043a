// Resource dictionaries and the temporary resource map. The map and its name
// counter live in the resource dictionary itself under the private keys
// tmpResMap and tmpResCounter, as hidden values (they never reach a file).
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dpentry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// Both keys hold values of operator type. The readers below check that type, so an entry of the
// same name with another type is not taken for a pointer or a counter.
constexpr const char* kMapKey = "tmpResMap";
constexpr const char* kCounterKey = "tmpResCounter";

DPDict* categoryDict(DPDict* resources, const char* category) { return dpDictValueDict(resources, category); }

// The value's raw field holds the address of the newest entry. The entries live in the arena given
// to dpResDictAddTmpRes, which must therefore outlast the map.
TmpResEntry* mapHead(DPDict* resources) {
    DPDictEntry* e = dpDictRawEntry(resources, kMapKey);
    return e && e->value.type == DP_OPERATOR ? reinterpret_cast<TmpResEntry*>(e->value.u.raw) : nullptr;
}

// No counter yet reads as 0, so the first candidate name in a fresh dictionary ends in 0.
int32_t counterOf(DPDict* resources) {
    DPDictEntry* e = dpDictRawEntry(resources, kCounterKey);
    return e && e->value.type == DP_OPERATOR ? e->value.u.i : 0;
}

int putHidden(DPDict* resources, const char* key, uint64_t raw) {
    DPObj v{};
    v.type = DP_OPERATOR;
    v.u.raw = raw;
    return dpDictPutValue(resources, key, &v);
}

// Writes the integer member, which is the one counterOf reads; putHidden fills the raw member
// instead and is meant for the map's address.
int setCounter(DPDict* resources, int32_t counter) {
    DPObj v{};
    v.type = DP_OPERATOR;
    v.u.i = counter;
    return dpDictPutValue(resources, kCounterKey, &v);
}

// A candidate name is free when the category lacks it or holds null under it.
bool nameFree(DPDict* category, const char* text) {
    DPDictEntry* e = category ? dpDictRawEntry(category, text) : nullptr;
    return !e || e->value.type == DP_NULL;
}

// The fresh name search: candidates from the map's counter on until one is
// free; the counter is left after the chosen candidate.
DPName* freshName(DPDict* resources, const char* category, int32_t suffix) {
    // A missing category is created at once, as a direct dictionary, even though a temporary name
    // is not entered in it before the flush.
    DPDict* cat = categoryDict(resources, category);
    if (!cat) {
        cat = dpDictCreate(resources->doc);
        DPObj v{};
        v.type = DP_DICT;
        v.u.dict = cat;
        if (!cat || dpDictPutValue(resources, category, &v)) return nullptr;
    }
    int32_t counter = counterOf(resources);
    char text[300];
    // With category Font, counter 2 and no suffix, a taken Font2 leads to Font3 and a stored
    // counter of 4. With suffix 5 the first candidate is Font5-2. Suffixes below 1 are left out.
    for (;;) {
        if (suffix >= 1)
            snprintf(text, sizeof text, "%s%d-%d", category, int(suffix), int(counter));
        else
            snprintf(text, sizeof text, "%s%d", category, int(counter));
        counter++;
        if (nameFree(cat, text)) break;
    }
    DPName* name = dpNameCreate(text);
    // The counter must be stored: nameFree sees only the category, and temporary names are not
    // there until the flush. Without it, two resources added in a row would get the same name.
    if (!name || setCounter(resources, counter)) return nullptr;
    return name;
}

// An entry that is a reference also matches a dictionary or stream given directly, when that
// object's id is the one referred to. A dictionary with id 0 has no such match and must be equal
// itself.
bool sameObject(const DPObj* entry, const DPObj* value) {
    if (dpObjEqual(entry, value)) return true;
    if (entry->type != DP_REF) return false;
    DPObjId id = 0;
    if (value->type == DP_DICT && value->u.dict) id = value->u.dict->id;
    if (value->type == DP_STREAM && value->u.stream && value->u.stream->dict) id = value->u.stream->dict->id;
    return id && id == entry->u.id;
}

// A reference to an object the writer has already written and released: it
// cannot be listed again while that save is optimised.
bool writtenAndFreed(DPDOC* doc, const DPObj* value) {
    if (!doc || value->type != DP_REF || !dpGetOptimiseSave()) return false;
    DPObjSlot* slot = dpObjTableFind(doc, value->u.id);
    // The slot must be flagged and empty. An object that is simply not loaded yet has no flag and
    // is listed as usual.
    return slot && slot->flag && !slot->value;
}

// The resources an open form lists (the innermost form first).
DPDict* formResources(DPPage* page, int32_t index) {
    DPDict* form = page->formResources[index];
    if (!form) return nullptr;
    return dpDictValueDict(form, "Resources");
}

// The group whose children the object is among, or none at the top level:
// siblings link back through prev, and a first child's prev is its group.
DPVisObj* parentGroup(DPVisObj* obj) {
    // The parent field answers at once when it is set; the walk along prev is for objects without
    // it.
    if (obj->parent) return obj->parent;
    DPVisObj* at = obj;
    for (int32_t steps = 0; at->prev && steps < (1 << 24); steps++) {
        DPVisObj* before = at->prev;
        // For group G with children A and B, B's prev is A and A's next is B, so the walk goes on.
        // A's prev is G, whose next is not A, so G is the owner. The step limit ends a chain that
        // loops.
        if (before->next != at) return before->kind == DP_VIS_GROUP ? before : nullptr;
        at = before;
    }
    return nullptr;
}

// Visits the Resources of each enclosing form group of the object, innermost
// first, until the visitor answers true. False with error 26 when the form
// of a group cannot be told yet.
template <typename Visit>
bool eachFormScope(DPVisObj* obj, Visit visit, bool* unknown) {
    *unknown = false;
    int32_t depth = 0;
    for (DPVisObj* g = obj ? parentGroup(obj) : nullptr; g && depth < 4096; g = parentGroup(g), depth++) {
        // Only this call's answer tells: an error left in the slot by
        // earlier work is no answer, and goes back to the slot afterwards.
        KVNErrorKeeper earlier;
        kvnErrorClear();  // the form look-up starts clean
        DPDict* resources = dpGroupGetFormResources(g);
        if (!resources && kvnErrorCode() == KVN_ERR_NOT_AVAILABLE) {
            // The new error stays in the slot instead of the earlier one, because
            // dpPageAddResourceForObj returns the recorded code when the scope is unknown. A group
            // that merely has no Resources is passed over, and the search goes on outward.
            earlier.dismiss();
            *unknown = true;
            return false;
        }
        if (resources && visit(resources)) return true;
    }
    return false;
}

// The Resources of the first enclosing form that has them, or none (the
// page's scope); `unknown` as above.
DPDict* firstFormScope(DPVisObj* obj, bool* unknown) {
    // The visitor accepts the first dictionary it is given, so the innermost form with Resources
    // ends the search. None with unknown unset means that the page's own Resources apply.
    DPDict* found = nullptr;
    eachFormScope(obj, [&](DPDict* r) { return (found = r) != nullptr; }, unknown);
    return found;
}

}  // namespace

DPName* dpResDictAddTmpRes(DPDict* resources, DPDOC* owner, const DPObj* value, const char* category,
                           KVNChain* arena, int32_t suffix) {
    // Gives a value a name now and leaves its entry in the category to dpResDictTmpResFlush. The
    // same value in the same category gets its earlier name back, so repeated use adds no second
    // resource.
    if (!resources || !value || !category || !arena) return nullptr;
    // Allocated before anything is changed, so running out of memory here leaves the dictionary as
    // it was. When the value is already mapped, this record stays unused in the arena.
    auto* entry = static_cast<TmpResEntry*>(kvnChainAllocr(arena, sizeof(TmpResEntry)));
    if (!entry) return nullptr;
    for (TmpResEntry* e = mapHead(resources); e; e = e->next) {
        if (!dpObjEqual(&e->value, value) || strcmp(e->category, category) != 0) continue;
        if (e->name) return e->name;
        break;
    }
    DPName* name = freshName(resources, category, suffix);
    if (!name) return nullptr;
    entry->doc = owner;
    entry->value = *value;
    // The category's pointer is kept, not its text, so the string must live as long as the map; a
    // literal does.
    entry->category = category;
    entry->name = name;
    // New entries go to the front, so the list runs from newest to oldest.
    entry->next = mapHead(resources);
    if (putHidden(resources, kMapKey, reinterpret_cast<uint64_t>(entry))) return nullptr;
    return name;
}

DPName* dpResDictAddTmpResDefault(DPDict* resources, DPDOC* owner, const DPObj* value, const char* category,
                                  KVNChain* arena) {
    return dpResDictAddTmpRes(resources, owner, value, category, arena, 0);
}

// Looks only at resources waiting in the map and creates nothing. After a flush they are found
// through dpResDictFindName instead.
DPName* dpResDictFindTmpRes(DPDict* resources, const DPObj* value, const char* category) {
    if (!value || !category) return nullptr;
    for (TmpResEntry* e = mapHead(resources); e; e = e->next)
        if (dpObjEqual(&e->value, value) && strcmp(e->category, category) == 0) return e->name;
    return nullptr;
}

int dpResDictTmpResFlush(DPDict* resources) {
    if (!resources) return 0;
    DPDOC* doc = dpDictGetDoc(resources);
    for (TmpResEntry* e = mapHead(resources); e; e = e->next) {
        if (!e->name) continue;
        uint8_t type = e->value.type;
        // These types hold no link to a document, so they can be listed as they are even when they
        // come from another one. Anything else from another document has to be copied.
        bool plain = type == DP_NAME || type == DP_BOOL || type == DP_INT || type == DP_REAL;
        int rc = 0;
        if (e->doc == doc || plain) {
            rc = dpResDictPutResource(resources, e->name->text, &e->value, e->category);
        } else {
            const DPObj* source = &e->value;
            // The number means something in the owner's document alone, so the reference is
            // resolved there before the object is copied into this one.
            if (source->type == DP_REF) {
                source = dpDocGetObj(e->doc, source->u.id);
                if (!source) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
            }
            kvnDebug(__FILE__, __LINE__, "Importing /%s during TmpResFlush\n", e->name->text);
            DPObj copy{};
            // The copy starts as a null value, and null afterwards counts as failure. The copied
            // object then becomes a new indirect object, and the resource entry refers to it.
            dpObjDeepCopy(doc, e->doc, source, &copy, 0);
            if (copy.type == DP_NULL) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            DPObjId id = 0;
            if (!dpDocAddObj(doc, &copy, &id)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            DPObj ref;
            rc = dpResDictPutResource(resources, e->name->text, dpObjSetRef(id, &ref), e->category);
        }
        if (rc) {
            // What is not flushed yet stays mapped.
            putHidden(resources, kMapKey, reinterpret_cast<uint64_t>(e));
            return rc;
        }
    }
    // Once the keys are gone the counter starts again at 0. That causes no clash, because the
    // flushed names now stand in their categories, where nameFree sees them.
    for (const char* key : {kMapKey, kCounterKey})
        if (DPName* name = dpNameFind(key)) dpDictRemove(resources, name);
    return 0;
}

int dpResDictPutResource(DPDict* resources, const char* name, const DPObj* value, const char* category) {
    if (!resources || !name || !value || !category) return 0;
    DPDOC* doc = dpDictGetDoc(resources);
    // Skipping such an object counts as success, so one released object does not stop a flush.
    if (writtenAndFreed(doc, value)) return 0;
    DPDict* cat = categoryDict(resources, category);
    // The category made here is an indirect object, where freshName makes a direct one. An
    // existing entry of the same name is replaced.
    if (!cat) {
        cat = dpDictCreateIndirect(doc);
        if (!cat) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = dpDictPutRef(resources, category, dpDictGetId(cat))) return rc;
    }
    return dpDictPutValue(cat, name, value);
}

DPObj* dpResDictGetResource(DPDict* resources, const char* category, const char* name) {
    if (!resources || !category || !name) return nullptr;
    DPDict* cat = categoryDict(resources, category);
    if (!cat) return nullptr;
    DPDictEntry* e = dpDictRawEntry(cat, name);
    // A missing name records an error, while a missing category does not.
    if (!e) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No such %s '%s' in resource", category, name);
        return nullptr;
    }
    return dpDocResolve(cat->doc, &e->value);
}

DPObj dpResValueOfDict(DPDict* dict) {
    DPObj v{};
    // A dictionary with an object number is given as a reference, so the resource points at the
    // shared object; one without a number can be held only directly.
    if (DPObjId id = dpDictGetId(dict)) {
        v.type = DP_REF;
        v.u.id = id;
    } else {
        v.type = DP_DICT;
        v.u.dict = dict;
    }
    return v;
}

// Compares the entries in their stored order and gives the name of the first match, so a resource
// listed under two names yields the earlier one. Temporary names not yet flushed are not seen
// here.
DPName* dpResDictFindName(DPDict* resources, const char* category, const DPObj* value) {
    DPDict* cat = value && category ? categoryDict(resources, category) : nullptr;
    for (int32_t i = 0; i < dpDictCount(cat); i++) {
        DPDictEntry* e = dpDictEntryAt(cat, i);
        if (sameObject(&e->value, value)) return dpNameFind(e->key);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Pages

const char* dpPageAddResourceDict(DPPage* page, const char* category, DPDict* dict) {
    if (!page || !category || !dict) return nullptr;
    // Content being built inside a form must find its names in that form's Resources, so the
    // innermost open form comes first. If none is open or it has no Resources, the page's are
    // used.
    DPDict* resources = page->formResTop >= 0 ? formResources(page, page->formResTop) : nullptr;
    if (!resources) resources = page->resources;
    if (!resources) return nullptr;
    DPName* name = freshName(resources, category, 0);
    if (!name) return nullptr;
    DPDict* cat = categoryDict(resources, category);
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = dict;
    // Entered in the category at once, with no flush needed. freshName has created the category if
    // it was missing, so it is looked up again here.
    if (!cat || dpDictPut(cat, name, &v)) return nullptr;
    return name->text;
}

DPName* dpPageFindResourceKey(DPPage* page, const char* category, const DPObj* value) {
    if (!page) return nullptr;
    // Goes from the innermost open form outward and ends with the page.
    for (int32_t i = page->formResTop; i >= 0; i--)
        if (DPName* name = dpResDictFindName(formResources(page, i), category, value)) return name;
    return dpResDictFindName(page->resources, category, value);
}

DPDict* dpPageFindXObjectForObj(DPPage* page, DPVisObj* obj, const char* name) {
    if (!page || !name) return nullptr;
    // Only streams count as a hit. Their dictionary is the answer, and another kind of value under
    // the name lets the search go on outward.
    auto lookup = [name](DPDict* resources) -> DPDict* {
        DPDict* xobjects = categoryDict(resources, "XObject");
        DPObj* v = xobjects ? dpDictValue(xobjects, name) : nullptr;
        return v && v->type == DP_STREAM && v->u.stream ? v->u.stream->dict : nullptr;
    };
    DPDict* found = nullptr;
    bool unknown = false;
    if (eachFormScope(obj, [&](DPDict* r) { return (found = lookup(r)) != nullptr; }, &unknown)) return found;
    // While a form's Resources cannot be told, none is the answer: the page may list a different
    // object under the same name.
    return unknown ? nullptr : lookup(page->resources);
}

DPName* dpPageFindResourceNameForObj(DPPage* page, DPVisObj* obj, const DPObj* value, const char* category) {
    if (!page || !value || !category) return nullptr;
    bool unknown = false;
    // The first form with Resources decides alone. A value missing there is not looked for in the
    // page, since a page's name would not be found from inside the form.
    if (DPDict* form = firstFormScope(obj, &unknown)) return dpResDictFindName(form, category, value);
    return unknown ? nullptr : dpPageFindResourceKey(page, category, value);
}

DPName* dpPageFindTmpResNameForObj(DPPage* page, DPVisObj* obj, DPObjId id, const char* category) {
    if (!page || !id || !category) return nullptr;
    bool unknown = false;
    DPDict* resources = firstFormScope(obj, &unknown);
    if (unknown) return nullptr;
    DPObj ref;
    return dpResDictFindTmpRes(resources ? resources : page->resources, dpObjSetRef(id, &ref), category);
}

DPName* dpPageLookupResourceName(DPPage* page, DPVisObj* obj, DPDict* dict, const char* category) {
    if (!page || !dict) return nullptr;
    // Passed as a direct dictionary so that sameObject can match both an equal direct entry and a
    // reference to its id. The temporary map holds references, so it is searched by id afterwards,
    // and a dictionary without a number is not found there.
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = dict;
    if (DPName* name = dpPageFindResourceNameForObj(page, obj, &v, category)) return name;
    return dpPageFindTmpResNameForObj(page, obj, dpDictGetId(dict), category);
}

int dpPageAddResourceForObj(DPPage* page, DPVisObj* obj, DPDict* dict, const char* category) {
    if (!page || !dict || !category) return 0;
    bool unknown = false;
    DPDict* resources = firstFormScope(obj, &unknown);
    // The error left by the scope search is the answer. Adding to the page's Resources instead
    // could put the name where the form does not look.
    if (unknown) return kvnErrorCode();
    if (!resources) resources = page->resources;
    DPObj ref;
    dpObjSetRef(dpDictGetId(dict), &ref);
    // The small arena lives as long as the page record, past re-parses.
    KVNChain* arena = page->smallArena ? page->smallArena : page->objectArena;
    // The suffix is the page number plus one, because freshName drops a suffix of 0. The first
    // page thus gives names such as Font1-0. The resource is listed under its name at the flush.
    if (!dpResDictAddTmpRes(resources, page->doc, &ref, category, arena, page->pageNum + 1))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

int dpPageResourcesAreOwn(DPPage* page, const char* category) {
    if (!page || !page->resources) return 0;
    DPDOC* doc = page->doc;
    // With a category, two pages also share when their Resources differ but hold the very same
    // category dictionary. Pointers are compared, so equal copies do not count as shared.
    DPDict* mine = category ? categoryDict(page->resources, category) : nullptr;
    auto sharedWith = [&](DPDict* theirs) {
        return theirs &&
               (theirs == page->resources || (mine && categoryDict(theirs, category) == mine));
    };
    for (int32_t i = 0; i < doc->pageCount; i++) {
        if (i == page->pageNum) continue;
        // A page's own Resources are read from its dictionary: loading
        // every other page for every page written made saving quadratic.
        DPPage* loaded = doc->pages ? doc->pages[i] : nullptr;
        DPDict* dict = loaded ? nullptr : dpDocGetPageDict(doc, i);
        DPObj* own = dict ? dpDocResolve(doc, dpDictRawValue(dict, "Resources")) : nullptr;
        if (loaded || (own && own->type == DP_DICT)) {
            if (sharedWith(loaded ? loaded->resources : own->u.dict)) return 0;
            continue;
        }
        // Inherited Resources: the page record says what it takes.
        DPPage* other = dpDocGetPage(doc, i);
        if (!other) continue;
        // Worked out before the page is released, since its record, and with it the resources
        // pointer, may be gone afterwards.
        const bool shared = sharedWith(other->resources);
        dpPageFree(other);
        if (shared) return 0;
    }
    kvnErrorTolerate("pages that cannot be loaded share nothing");
    return 1;
}

int dpPageMakeResourcesOwn(DPPage* page) {
    // Asks about the whole dictionary, not a category. Resources that are already the page's own,
    // or missing, need no copy and give 0.
    if (!page || !page->resources || dpPageResourcesAreOwn(page, nullptr)) return 0;
    DPDOC* doc = page->doc;
    DPDict* copy = dpDictCreate(doc);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpDictCopyContents(copy, page->resources)) return rc;
    // The copy above takes the entries as they are, so a category dictionary could still be
    // shared. XObject gets a dictionary of its own for that reason; the other categories keep what
    // the copy took over.
    if (DPDict* xobjects = categoryDict(page->resources, "XObject")) {
        DPDict* own = dpDictCreate(doc);
        if (!own) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = dpDictCopyContents(own, xobjects)) return rc;
        if (int rc = dpDictPutDict(copy, "XObject", own)) return rc;
    }
    if (int rc = dpDictPutDict(page->pageDict, "Resources", copy)) return rc;
    // Switched after the page dictionary has accepted the copy, so a failure on the way leaves the
    // page with its old Resources in both places.
    page->resources = copy;
    return 0;
}
