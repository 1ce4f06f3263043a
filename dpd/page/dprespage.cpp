// Resource pages: loaded from the private dictionary's ResourcePage entry
// (one page dictionary, or an array of NumResPages references), held as
// retained page records in the document, added from other PDFs, and left
// out of every saved file.
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dpentry.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dpcolourarray.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/edit/dpimport.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

constexpr const char* kArrayTag = "Resource Pages Array";

// The private dictionary when the catalogue has one; never made here.
DPDict* privateDict(DPDOC* doc) {
    // A null from here is not an error to the loading and dropping code: both then treat the
    // document as having no resource pages.
    DPObj* v = doc ? dpDocResolve(doc, dpDictRawValue(doc->catalogue, "Tarvo")) : nullptr;
    return dpObjAsDict(v);
}

// The retain adds a hold that belongs to the list of resource pages, and freePages later takes it
// down again. On failure nothing is held, and the code goes out through error only when the caller
// passed one.
DPPage* makePage(DPDOC* doc, DPDict* dict, int32_t* error) {
    DPPage* page = dpPageFromDict(doc, dict, -1);
    if (!page) {
        if (error) *error = kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    dpPageRetain(page);
    return page;
}

// Takes ownership of the array as well as the records, so the caller must not touch either
// afterwards. Null slots are skipped.
void freePages(DPPage** pages, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        if (!pages[i]) continue;
        // Every use the page holds goes, edits or not.
        pages[i]->editCount = 0;
        while (pages[i]->useCount > 1) dpPageDropUse(pages[i]);
        // The loop above stops at one use and relies on dpPageDropUse lowering useCount. A record
        // with 3 uses is brought down to 1, and one already below 1 is lifted to 1, so dpPageFree
        // starts from the same count either way.
        pages[i]->useCount = 1;
        dpPageFree(pages[i]);
    }
    free(pages);
}

// The document only takes over the pointer. The array it held before is not freed here, so the
// caller must have freed it or moved its records first.
void store(DPDOC* doc, DPPage** pages, int32_t count) {
    doc->resourcePages = pages;
    doc->resourcePageCount = count;
}

// Marks as written the value's object and everything it reaches (the walk
// stops at objects already written).
int markWrittenDeep(DPDOC* doc, const DPObj* start) {
    // An explicit stack replaces recursion, so deeply nested objects cannot exhaust the call
    // stack. The start value goes in directly, which is why dropPages flags the page dictionary's
    // own object separately.
    std::vector<DPObj> pending{*start};
    while (!pending.empty()) {
        DPObj v = pending.back();
        pending.pop_back();
        if (v.type == DP_REF) {
            // The flag is set before the object is expanded, so a cycle ends: when A refers to B
            // and B back to A, the second visit to A finds its flag set and is skipped.
            if (dpDocGetObjFlags(doc, v.u.id)) continue;
            dpDocSetObjFlag(doc, v.u.id, 1);
            DPObj* target = dpDocGetObj(doc, v.u.id);
            if (!target) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
            v = *target;
        }
        // Dictionaries and streams share one path, a stream being followed through its dictionary
        // only. Numbers, names and other plain values match neither branch and simply fall off the
        // stack.
        DPDict* dict = v.type == DP_DICT ? v.u.dict : v.type == DP_STREAM && v.u.stream ? v.u.stream->dict : nullptr;
        if (dict) {
            for (int32_t i = 0; i < dpDictCount(dict); i++)
                pending.push_back(*dpDictEntryValue(dpDictEntryAt(dict, i)));
        } else if (dpTypeIsArray(v.type) && v.u.array) {
            for (int32_t i = 0; i < v.u.array->count; i++) pending.push_back(v.u.array->vector[i]);
        }
    }
    return 0;
}

void forgetKeys(DPDict* priv) {
    for (const char* key : {"ResourcePage", "NumResPages"})
        if (DPName* name = dpNameFind(key)) dpDictRemove(priv, name);
}

// Releases the stored resource pages; with `deep`, everything they reach is
// kept out of the next save, otherwise only their dictionaries and contents.
int dropPages(DPDOC* doc, bool deep) {
    DPDict* priv = privateDict(doc);
    if (!priv) return 0;
    int32_t count = 0, error = 0;
    // The cached getter loads the list when none is stored yet, so pages that were only named in
    // the private dictionary are flagged too. When there is no list, the two keys are left as they
    // are.
    DPPage** pages = dpDocGetResPagesCached(doc, &count, &error);
    if (error) return error;
    if (!pages) return 0;
    for (int32_t i = 0; i < count; i++) {
        DPDict* dict = pages[i] ? pages[i]->pageDict : nullptr;
        if (!dict) continue;
        if (deep) {
            DPObj v{};
            v.type = DP_DICT;
            v.u.dict = dict;
            // An early return here leaves the list stored and the keys in place, but flags already
            // set on objects stay set.
            if (int rc = markWrittenDeep(doc, &v)) return rc;
        } else {
            DPObj* contents = dpDocResolve(doc, dpDictRawValue(dict, "Contents"));
            if (contents && contents->type == DP_STREAM && contents->u.stream && contents->u.stream->dict)
                if (DPObjId id = dpDictGetId(contents->u.stream->dict)) dpDocSetObjFlag(doc, id, 1);
        }
        // Only a dictionary with a non-zero id has an object that can be flagged.
        if (DPObjId id = dpDictGetId(dict)) dpDocSetObjFlag(doc, id, 1);
    }
    // The flags had to be set first, since the walk starts from the records' pageDict. Clearing
    // the stored pointer straight after the free keeps the cached getter from handing out released
    // pages, and removing the keys keeps it from loading them again.
    freePages(pages, count);
    store(doc, nullptr, 0);
    forgetKeys(priv);
    return 0;
}

// Imports every page of the opened source after the existing resource
// pages and records the whole list in the private dictionary.
int appendPages(DPDOC* doc, DPDict* priv, DPDOC* source, DPPage** existing, int32_t existingCount) {
    int32_t added = source->pageCount;
    int32_t total = existingCount + added;
    // At least one slot is requested, so a total of 0 does not turn into a zero-byte allocation.
    auto* pages = static_cast<DPPage**>(kvnMalloc(size_t(total > 0 ? total : 1) * sizeof(DPPage*), kArrayTag));
    if (!pages) return kvnErrorCode();
    int32_t made = 0;
    // On failure the document keeps the list it had.
    KVNScopeExit undo([&] {
        // Only newly imported records are freed. With 2 existing pages and a failure on the second
        // import, made is 3, so just pages[2] goes and the document's own two stay valid.
        for (int32_t i = existingCount; i < made; i++) dpPageFree(pages[i]);
        free(pages);
    });
    DPArray* refs = dpArrayCreate(doc, total);
    if (!refs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // dpArrayCreate returns an array already filled with total null elements. Resetting the count
    // makes the appends overwrite them from the start, within the capacity already allocated.
    refs->count = 0;
    DPObj v;
    int rc = 0;
    for (int32_t i = 0; i < existingCount && !rc; i++) {
        pages[made++] = existing[i];
        rc = dpArrayAppend(refs, dpObjSetRef(dpDictGetId(existing[i]->pageDict), &v));
    }
    for (int32_t i = 0; i < added && !rc; i++) {
        DPPage* page = dpDocImportPage(doc, source, i, 1, 0);
        if (!page) {
            rc = kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
            break;
        }
        dpPageRetain(page);
        pages[made++] = page;
        rc = dpArrayAppend(refs, dpObjSetRef(dpDictGetId(page->pageDict), &v));
    }
    if (rc) return rc;
    if ((rc = dpDictPutValue(priv, "ResourcePage", dpObjSetArray(refs, &v))) ||
        (rc = dpDictPutInt(priv, "NumResPages", total)))
        return rc;
    undo.dismiss();
    // Just the old array is freed: its records now live at the front of the new one. This must
    // follow the dismissal, as until then a failure has to leave the old list usable.
    free(existing);
    store(doc, pages, total);
    return 0;
}

}  // namespace

// Builds new records on each call without looking for a stored list, so call it directly only when
// none is stored; dpDocGetResPagesCached makes that check.
DPPage** dpDocGetResPages(DPDOC* doc, int32_t* count, int32_t* error) {
    if (count) *count = 0;
    if (error) *error = 0;
    DPDict* priv = privateDict(doc);
    if (!priv) return nullptr;
    DPObj* n = dpDocResolve(doc, dpDictRawValue(priv, "NumResPages"));
    int32_t number = n && n->type == DP_INT ? n->u.i : 0;
    DPObj* list = dpDocResolve(doc, dpDictRawValue(priv, "ResourcePage"));
    // Without a positive integer count, ResourcePage must be a single page dictionary. With one,
    // it must be an array, and any other type means no list.
    if (number <= 0) {
        if (!list || list->type != DP_DICT) return nullptr;
        auto* pages = static_cast<DPPage**>(kvnMalloc(sizeof(DPPage*), kArrayTag));
        if (!pages) return nullptr;
        pages[0] = makePage(doc, list->u.dict, error);
        if (!pages[0]) {
            free(pages);
            return nullptr;
        }
        store(doc, pages, 1);
        if (count) *count = 1;
        return pages;
    }
    if (!list || list->type != DP_ARRAY || !list->u.array) return nullptr;
    DPArray* a = list->u.array;
    // The array's real length wins over a larger NumResPages: a count of 5 with 3 elements loads 3
    // pages and never reads past the vector.
    if (number > a->count) number = a->count;
    auto* pages = static_cast<DPPage**>(kvnMalloc(size_t(number) * sizeof(DPPage*), kArrayTag));
    if (!pages) return nullptr;
    memset(pages, 0, size_t(number) * sizeof(DPPage*));
    for (int32_t i = 0; i < number; i++) {
        DPObj* v = dpDocResolve(doc, &a->vector[i]);
        DPPage* page = v && v->type == DP_DICT ? makePage(doc, v->u.dict, error) : nullptr;
        if (!page) {
            // A list with a page that cannot be had is no list.
            if (!v || v->type != DP_DICT) kvnErrorTolerate("an entry that is not a page dictionary just means no list");
            // Passing i rather than number releases exactly the records made so far, along with
            // the array.
            freePages(pages, i);
            return nullptr;
        }
        pages[i] = page;
    }
    store(doc, pages, number);
    if (count) *count = number;
    return pages;
}

// The returned array stays the document's property and is valid until the list is extended or
// dropped.
DPPage** dpDocGetResPagesCached(DPDOC* doc, int32_t* count, int32_t* error) {
    if (count) *count = 0;
    if (error) *error = 0;
    if (doc && doc->resourcePages) {
        if (count) *count = doc->resourcePageCount;
        return doc->resourcePages;
    }
    return doc ? dpDocGetResPages(doc, count, error) : nullptr;
}

// Compares dictionary pointers in the stored list only. It does not trigger loading, so the answer
// is 0 until some other call has loaded the pages.
int dpDocIsResPageDict(DPDOC* doc, const DPDict* pageDict) {
    for (int32_t i = 0; doc && pageDict && i < doc->resourcePageCount; i++)
        if (doc->resourcePages[i] && doc->resourcePages[i]->pageDict == pageDict) return 1;
    return 0;
}

int dpDocLoadResourcePage(DPDOC* doc, const char* path) {
    if (!doc) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Invalid source document");
    int32_t count = 0, error = 0;
    DPPage** existing = dpDocGetResPagesCached(doc, &count, &error);
    if (error) return error;
    if (!existing) {
        // With no list to extend, the font list, the swatches and any stored state are cleared
        // before the import starts.
        if (int rc = dpDocReleaseResPages(doc)) return rc;
        count = 0;
    }
    DPDict* priv = dpDocGetPrivateDict(doc);
    if (!priv) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    DPDOC* source = dpDocOpen(path, nullptr, 0);
    if (!source) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    if (int rc = dpDocAddSourceDoc(doc, source)) {
        // The source is freed here only when it could not be attached to the document. Once
        // attached it is not freed here, even if appendPages then fails.
        dpDocFree(source);
        return rc;
    }
    return appendPages(doc, priv, source, existing, existing ? count : 0);
}

// The font list and swatches go before the pages and stay gone if dropping the pages fails.
// Pointer and count are reset together because the font look-ups below loop over both.
int dpDocReleaseResPages(DPDOC* doc) {
    if (!doc) return 0;
    if (doc->fontList) dpFontListDestroy(doc->fontList, doc->fontListCount);
    doc->fontList = nullptr;
    doc->fontListCount = 0;
    dpDocFreeSwatches(doc);
    return dropPages(doc, true);
}

int dpDocDropResourcePages(DPDOC* doc) { return doc ? dropPages(doc, false) : 0; }

// ---------------------------------------------------------------------------
// Resource-page fonts

namespace {

constexpr size_t kFontNameMax = 512;

bool hasResourcePages(DPDOC* doc) {
    // A query may load the pages as a side effect. A load error is not passed on; the document
    // then counts as having no resource pages.
    int32_t count = 0, error = 0;
    DPPage** pages = dpDocGetResPagesCached(doc, &count, &error);
    return pages && count > 0;
}

bool offDisc(DPFont* font) {
    DPDict* dict = dpFontGetDict(font);
    // The mere presence of the key counts, whatever its value.
    return dpDictRawEntry(dict, "OffDisc") != nullptr;
}

// The normalised name of a font; empty when it cannot be read.
bool normalisedName(DPFont* font, char* out) {
    char name[kFontNameMax];
    if (dpFontGetName(font, name, sizeof name) || !name[0]) return false;
    // No size is passed for out, so every caller must supply kFontNameMax bytes, as the look-up
    // below does for both names.
    return dpFontNormaliseName(nullptr, out, name, nullptr, 0) == 0;
}

}  // namespace

int dpDocIsResPageFont(DPDOC* doc, DPFont* font) {
    if (!doc || !font) return 0;
    if (!hasResourcePages(doc) || offDisc(font)) return 1;
    // Fonts are matched by pointer, so another record with the same name does not count.
    for (int32_t i = 0; doc->fontList && i < doc->fontListCount; i++)
        if (dpFontListGetFont(doc->fontList, i) == font && dpFontListIsResPage(doc->fontList, i)) return 1;
    return 0;
}

DPFont* dpResPageFindEquivalentFont(DPFont* font, DPDOC* doc, int* found) {
    *found = 0;
    char wanted[kFontNameMax];
    // The name is read last, so wanted is filled whenever the loop is reached. The first
    // resource-page font with an equal name wins, and candidates whose name cannot be read are
    // passed over.
    if (!hasResourcePages(doc) || offDisc(font) || !normalisedName(font, wanted)) return font;
    for (int32_t i = 0; doc->fontList && i < doc->fontListCount; i++) {
        if (!dpFontListIsResPage(doc->fontList, i)) continue;
        DPFont* candidate = dpFontListGetFont(doc->fontList, i);
        char name[kFontNameMax];
        if (candidate && normalisedName(candidate, name) && strcmp(name, wanted) == 0) {
            *found = 1;
            return candidate;
        }
    }
    return font;
}

DPFont* dpResPageGetFont(DPFont* font, DPDOC* doc, int* found) {
    int ignored = 0;
    // Pointing found at a local lets callers pass null, while the look-up itself writes through it
    // unconditionally.
    if (!found) found = &ignored;
    *found = 0;
    if (!font || !doc) return font;
    return dpResPageFindEquivalentFont(font, doc, found);
}

DPFont* dpFontGetResPageEquivalent(DPFont* font, DPDOC* doc, int* found) { return dpResPageGetFont(font, doc, found); }
