// Structure tags: the tag information and its catalogue, tag names and
// RoleMap types, walks over the tree's kids, leaf texts and attributes by
// owner. The page-facing services are in dptags_page.cpp.
#include "dpd/doc/dptags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "dpd/doc/dptagspriv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"

namespace {

// Loads a document's structure tree into one tag information record on the document and answers
// questions about tag names, kids, leaf texts and attributes. The catalogue of tag names is filled
// from the RoleMap or, without one, by walking the tree from the root's kids. The root's kids and
// the class attributes come from the loaded record, so before loading they read as empty. Element
// names, kids and own attributes are read from the element dictionaries on each call.
DPName* nameValue(const DPObj* v) { return v && v->type == DP_NAME ? v->u.name : nullptr; }

// The "TagName" of a dictionary: a name, or the engine's hidden pointer to
// one that the marked-content operators store.
DPName* tagNameEntry(DPDict* dict) {
    DPObj* v = dpDictRawValue(dict, "TagName");
    if (!v) return nullptr;
    if (v->type == DP_OPERATOR) return reinterpret_cast<DPName*>(v->u.raw);
    return nameValue(v);
}

int addName(DPTagCatalogue* info, DPName* name) {
    // Names are interned, so comparing pointers is enough; a run of equal tags, such as many
    // paragraphs in a row, costs no look-up.
    if (!name || name == info->lastAdded) return 0;
    info->lastAdded = name;
    if (dpDictGetEntry(info->catalogue, name)) return 0;
    DPObj none{};
    // The catalogue serves as a set: only its keys count and the values are nulls.
    return dpDictPut(info->catalogue, name, &none);
}

DPArray* arrayOf(const DPObj* v) { return v && v->type == DP_ARRAY ? v->u.array : nullptr; }

// Each attribute dictionary of a value that is a dictionary or an array of
// them (references followed), in order.
template <typename Fn>
void eachAttrDict(DPDOC* doc, DPObj* value, Fn fn) {
    // Both the value and each list entry may be references. Entries that are no dictionaries, such
    // as revision numbers, are passed over; a false answer from fn ends the list early.
    value = dpTagResolve(doc, value);
    if (DPDict* d = dpObjAsDict(value)) {
        fn(d);
        return;
    }
    if (DPArray* list = arrayOf(value))
        for (int32_t i = 0; i < list->count; i++)
            if (DPDict* d = dpObjAsDict(dpTagResolve(doc, &list->vector[i])))
                if (!fn(d)) return;
}

// The class names of an element's "C": a name or an array of names (the
// revision numbers an array may hold are passed over).
std::vector<DPName*> classNames(DPDict* element) {
    std::vector<DPName*> names;
    DPObj* c = dpDictValue(element, "C");
    // Only one of the two branches can apply, as the value is either a name or an array. The order
    // is kept, because attribute look-ups take the first class that matches.
    if (DPName* n = nameValue(c)) names.push_back(n);
    if (DPArray* list = arrayOf(c))
        for (int32_t i = 0; i < list->count; i++)
            if (DPName* n = nameValue(dpTagResolve(element->doc, &list->vector[i])))
                names.push_back(n);
    return names;
}

bool ownedBy(DPDict* attrs, const char* owner) {
    DPName* o = nameValue(dpDictValue(attrs, "O"));
    // No owner matches nothing; it does not stand for every owner.
    return o && owner && strcmp(o->text, owner) == 0;
}

}  // namespace

DPObj* dpTagResolve(DPDOC* doc, DPObj* v) {
    // Values other than references come back unchanged even without a document; a reference
    // without one gives none.
    return v && v->type == DP_REF ? (doc ? dpDocGetObj(doc, v->u.id) : nullptr) : v;
}

DPTagCatalogue* dpTagInfoOfDict(const DPDict* dict) {
    return dict && dict->doc ? dict->doc->structureTree : nullptr;
}

int dpTagRoleMapReaches(DPTagCatalogue* info, const DPName* from, const char* name) {
    if (!from || !name) return 0;
    // The name itself counts as reached, even when there is no RoleMap.
    if (strcmp(from->text, name) == 0) return 1;
    DPDict* roleMap = info ? info->roleMap : nullptr;
    if (!roleMap) return 0;
    // Names are interned: a name met again closes a loop.
    std::unordered_set<const DPName*> seen{from};
    // Follows the mapping step by step. With A mapped to B and B back to A, a search for H1 adds B
    // to seen, then meets A again and answers 0.
    for (DPName* n = nameValue(dpDictValue(roleMap, from->text)); n;
         n = nameValue(dpDictValue(roleMap, n->text))) {
        if (strcmp(n->text, name) == 0) return 1;
        if (!seen.insert(n).second) return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Loading and the catalogue

int dpDocLoadTagInfo(DPDOC* doc) {
    if (!doc) return 0;
    if (doc->structureTree) dpTagCatalogueFree(doc->structureTree);
    // Cleared before the new record is allocated, so a failure below does not leave the document
    // pointing at freed memory.
    doc->structureTree = nullptr;
    auto* info = static_cast<DPTagCatalogue*>(calloc(1, sizeof(DPTagCatalogue)));
    if (!info) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Tag Info");
    if (!(info->catalogue = dpDictCreate(doc))) {
        free(info);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // Attached before the tree is read, because the root kid getters below go through
    // doc->structureTree. A document without a structure tree so keeps an empty record.
    doc->structureTree = info;
    DPDict* root = dpDictValueDict(doc->catalogue, "StructTreeRoot");
    if (!root) return 0;
    info->root = root;
    info->parentTree = dpDictValueDict(root, "ParentTree");
    // Read raw to tell a missing K, which is allowed, from one that is present but does not
    // resolve, which is an error.
    if (DPObj* k = dpDictRawValue(root, "K")) {
        info->kids = dpDocResolve(doc, k);
        if (!info->kids) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    }
    info->roleMap = dpDictValueDict(root, "RoleMap");
    info->classMap = dpDictValueDict(root, "ClassMap");
    if (info->roleMap) {
        // The catalogue takes the RoleMap's names; the RoleMap itself stays
        // as the file has it (names met later go into the catalogue only).
        DPObj none{};
        for (int32_t i = 0; i < dpDictCount(info->roleMap); i++) {
            DPName* key = dpNameCreate(dpDictEntryAt(info->roleMap, i)->key);
            if (!key || dpDictPut(info->catalogue, key, &none))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        // The tree is not walked in this case: a tag that is used in the tree but not listed in
        // the RoleMap is absent until it is added by a later call.
        return 0;
    }
    int32_t n = dpTagRootGetNumKids(doc);
    for (int32_t i = 0; i < n; i++) {
        DPObj* kid = dpTagRootGetKid(doc, i);
        if (!kid) continue;
        if (int rc = dpTagCatalogueAddTree(info, kid)) return rc;
    }
    return 0;
}

int dpTagCatalogueAdd(DPTagCatalogue* info, const DPObj* tag) {
    if (!info || !tag) return 0;
    if (tag->type == DP_NAME) return addName(info, tag->u.name);
    if (tag->type != DP_DICT) return 0;
    // Only the "TagName" entry is consulted, not "S" as dpTagElemGetName does. Without it the
    // current error code is returned.
    DPName* name = tagNameEntry(tag->u.dict);
    return name ? addName(info, name) : kvnErrorCode();
}

int dpTagCatalogueAddTree(DPTagCatalogue* info, const DPObj* element) {
    if (!info || !element) return 0;
    // Depth first with an explicit stack, each element once.
    std::vector<DPDict*> stack;
    std::unordered_set<DPDict*> seen;
    if (DPDict* d = dpObjAsDict(element)) stack.push_back(d);
    while (!stack.empty()) {
        DPDict* e = stack.back();
        stack.pop_back();
        // Tested when popped, so an element listed by several parents may be stacked more than
        // once but is handled once. This also ends loops.
        if (!seen.insert(e).second) continue;
        // Only elements with kids are entered: no K, or an empty K array.
        DPObj* k = dpDictValue(e, "K");
        if (!k || (k->type == DP_ARRAY && (!k->u.array || k->u.array->count == 0))) continue;
        DPName* name = dpTagElemGetName(e);
        // A missing S has recorded an error by now, while a StructTreeRoot gives no name without
        // recording one; either way the walk ends with the current code.
        if (!name) return kvnErrorCode();
        if (int rc = addName(info, name)) return rc;
        // The kid getters take a value and not a dictionary, so the element is wrapped in a
        // temporary one.
        DPObj kObj{};
        kObj.type = DP_DICT;
        kObj.u.dict = e;
        int32_t n = dpTagElemGetNumKids(&kObj);
        size_t mark = stack.size();
        for (int32_t i = 0; i < n; i++) {
            DPObj* kid = dpTagElemGetKid(&kObj, i);
            if (!kid) {
                // A stack overflow gives up on the remaining kids of this element; after other
                // failures only the one kid is skipped.
                if (kvnErrorCode() == KVN_ERR_STACK_OVERFLOW) break;
                continue;
            }
            // Kids that are no dictionaries, such as marked-content numbers, have no name to
            // collect.
            if (DPDict* d = dpObjAsDict(kid)) stack.push_back(d);
        }
        // The last entry is popped first. Kids 1, 2, 3 are turned into 3, 2, 1 above the mark, so
        // that 1 comes off first and names enter the catalogue in document order. Entries below
        // the mark belong to earlier elements and stay put.
        std::reverse(stack.begin() + long(mark), stack.end());
    }
    return 0;
}

const char** dpTagCatalogueGetArray(DPTagCatalogue* info, int32_t* count) {
    if (count) *count = 0;
    int32_t n = info ? dpDictCount(info->catalogue) : 0;
    if (n <= 0) {
        kvnErrorClear();  // an empty catalogue is no failure
        return nullptr;
    }
    auto* names = static_cast<const char**>(malloc(size_t(n) * sizeof(const char*)));
    if (!names) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "Tag Catalogue Array");
        return nullptr;
    }
    // Only the array is allocated here, for the caller to free; the strings belong to the
    // catalogue entries and must not be freed.
    for (int32_t i = 0; i < n; i++) names[i] = dpDictEntryAt(info->catalogue, i)->key;
    if (count) *count = n;
    return names;
}

// Does not touch doc->structureTree, so the caller has to reset that pointer, as dpDocLoadTagInfo
// does.
void dpTagCatalogueFree(DPTagCatalogue* info) {
    // The dictionaries live in the document's arena and go with it.
    free(info);
}

void dpDocResetTagWriteState(DPDOC* doc) {
    if (doc && doc->structureTree) doc->structureTree->writeState = nullptr;
}

// ---------------------------------------------------------------------------
// Names

DPName* dpTagGetName(const DPObj* tag) {
    // A tag is either a bare name or an element dictionary; any other value records a type error.
    if (tag && tag->type == DP_NAME) return tag->u.name;
    if (tag && tag->type == DP_DICT && tag->u.dict) return dpTagElemGetName(tag->u.dict);
    KVN_ERROR(KVN_ERR_TYPE_CHECK, "Invalid tag");
    return nullptr;
}

DPName* dpTagElemGetName(DPDict* element) {
    if (!element) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Invalid tag");
        return nullptr;
    }
    // "TagName" comes before "S", so the name stored by the marked-content operators wins.
    if (DPName* n = tagNameEntry(element)) return n;
    DPName* type = nameValue(dpDictValue(element, "Type"));
    // The root of the tree has no S by design, so it gives none without recording an error.
    if (type && strcmp(type->text, "StructTreeRoot") == 0) return nullptr;
    DPName* s = nameValue(dpDictValue(element, "S"));
    if (!s) KVN_ERROR(KVN_ERR_MISSING_KEY, "Type missing from Structural Element");
    return s;
}

// ---------------------------------------------------------------------------
// Walking the kids

int32_t dpTagRootGetNumKids(DPDOC* doc) {
    DPTagCatalogue* info = doc ? doc->structureTree : nullptr;
    if (!info || !info->kids) return 0;
    if (DPArray* list = arrayOf(info->kids)) return list->count;
    // K may be a single kid without an array around it, which counts as one.
    return 1;
}

DPObj* dpTagRootGetKid(DPDOC* doc, int32_t index) {
    DPTagCatalogue* info = doc ? doc->structureTree : nullptr;
    // Without kids the result is none and no error is recorded, unlike dpTagElemGetKid, which
    // records a type error.
    if (!info || !info->kids) return nullptr;
    if (DPArray* list = arrayOf(info->kids)) {
        if (index < 0 || index >= list->count) {
            KVN_ERROR(KVN_ERR_RANGE, "TagElem kid %d out of range", int(index));
            return nullptr;
        }
        return dpTagResolve(doc, &list->vector[index]);
    }
    // A single kid stored without an array answers to index 0 only.
    if (index != 0) {
        KVN_ERROR(KVN_ERR_RANGE, "TagElem has only 1 child");
        return nullptr;
    }
    return info->kids;
}

int32_t dpTagElemGetNumKids(const DPObj* element) {
    DPDict* e = dpObjAsDict(element);
    DPObj* k = e ? dpDictValue(e, "K") : nullptr;
    if (!k) return 0;
    if (DPArray* list = arrayOf(k)) return list->count;
    return 1;
}

DPObj* dpTagElemGetKid(const DPObj* element, int32_t index) {
    DPDict* e = dpObjAsDict(element);
    DPObj* k = e ? dpDictValue(e, "K") : nullptr;
    if (!k) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "TagElem has no children");
        return nullptr;
    }
    if (DPArray* list = arrayOf(k)) {
        // Valid indices run from 0 to count - 1; anything else records a range error.
        if (index < 0 || index >= list->count) {
            KVN_ERROR(KVN_ERR_RANGE, "TagElem kid %d out of range", int(index));
            return nullptr;
        }
        return dpTagResolve(e->doc, &list->vector[index]);
    }
    return k;
}

void dpTagLeafToStr(const DPObj* leaf, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    // Emptied first, then the text is built apart and copied at the end, so the buffer holds a
    // terminated string on each path from here.
    buffer[0] = 0;
    std::string text;
    if (DPName* n = nameValue(leaf)) {
        text = n->text;
    } else if (DPDict* d = dpObjAsDict(leaf)) {
        // Three kinds of dictionary are told apart: an OBJR is described by its target, one with a
        // tag name or S by that name, and any other leaves the text empty.
        DPName* type = nameValue(dpDictValue(d, "Type"));
        if (type && strcmp(type->text, "OBJR") == 0) {
            DPObj* obj = dpDictValue(d, "Obj");
            if (!obj) {
                KVN_ERROR(KVN_ERR_MISSING_KEY, "Obj reference in /OBJR");
            } else {
                text = "OBJR ";
                // A target of Type Annot reads "OBJR Annot" and one without a Type "OBJR
                // dictionary"; a target that has no dictionary is printed as a value.
                DPDict* target = dpObjDictOrStreamDict(obj);
                if (target) {
                    DPName* t = nameValue(dpDictValue(target, "Type"));
                    text += t ? t->text : "dictionary";
                } else {
                    char form[DP_OBJ_STR_SIZE];
                    text += dpObjToStrBuf(obj, form);
                }
            }
        } else if (tagNameEntry(d) || dpDictRawValue(d, "S")) {
            // Entered only when a name entry exists, so a plain dictionary does not record a
            // missing-key error.
            if (DPName* n = dpTagElemGetName(d)) text = n->text;
        }
    } else if (leaf) {
        char form[DP_OBJ_STR_SIZE];
        text = std::string("MCID ") + dpObjToStrBuf(leaf, form);
    }
    // Cuts the text to fit: with size 5, a text starting "MCID " becomes "MCID" and the
    // terminator.
    snprintf(buffer, size_t(size), "%s", text.c_str());
    kvnErrorClear();  // the text is all the caller asked for
}

// ---------------------------------------------------------------------------
// Attributes

void dpTagElemGetAttrs(DPDict* element, const char* owner, int32_t* count, DPDict** array) {
    int32_t n = 0;
    if (element)
        eachAttrDict(element->doc, dpDictRawValue(element, "A"), [&](DPDict* d) {
            // The array needs room for DP_TAG_ATTRS_MAX entries; the walk stops when it is full.
            // Without an array nothing is counted and the count is 0.
            if (ownedBy(d, owner) && array) array[n++] = d;
            return n < DP_TAG_ATTRS_MAX;
        });
    if (count) *count = n;
}

void dpTagElemGetClassAttrs(DPDict* element, const char* owner, int32_t* count, DPDict** array) {
    int32_t n = 0;
    // The ClassMap comes from the loaded tag information, so an element whose document has none
    // loaded has no class attributes.
    DPTagCatalogue* info = dpTagInfoOfDict(element);
    DPDict* classMap = info ? info->classMap : nullptr;
    if (classMap && array)
        for (DPName* c : classNames(element)) {
            if (n >= DP_TAG_ATTRS_MAX) break;
            DPDict* d = dpDictValueDict(classMap, c->text);
            // A class whose dictionary has another owner is passed over and takes no slot.
            if (d && ownedBy(d, owner)) array[n++] = d;
        }
    if (count) *count = n;
}

DPObj* dpTagElemFindAttrIn(DPDict* element, const char* owner, const char* key, const DPObj* value,
                           DPDict** holder) {
    if (holder) *holder = nullptr;
    if (!element || !key) return nullptr;
    DPDict* found[DP_TAG_ATTRS_MAX];
    // The first pass looks at the element's own attributes, the second at those of its classes, so
    // an attribute set directly on the element wins over one from a class.
    for (int pass = 0; pass < 2; pass++) {
        int32_t n = 0;
        if (pass == 0)
            dpTagElemGetAttrs(element, owner, &n, found);
        else
            dpTagElemGetClassAttrs(element, owner, &n, found);
        for (int32_t i = 0; i < n; i++) {
            DPObj* v = dpDictValue(found[i], key);
            // When a value is asked for, an entry with a different one does not end the search: a
            // class attribute with the wanted value can still be found behind it.
            if (!v || (value && !dpObjEqual(v, value))) continue;
            // Tells the caller which dictionary the entry came from; it was set to none at the
            // start, so it stays none when nothing matches.
            if (holder) *holder = found[i];
            return v;
        }
    }
    return nullptr;
}

DPObj* dpTagElemFindAttr(DPDict* element, const char* owner, const char* key, const DPObj* value) {
    return dpTagElemFindAttrIn(element, owner, key, value, nullptr);
}

DPObj* dpTagGetLayoutAttr(DPDict* element, const char* owner, const char* key) {
    // Passes no wanted value, so the first entry under the key is returned whatever it holds.
    return dpTagElemFindAttrIn(element, owner, key, nullptr, nullptr);
}
