// Structure tags seen from a page: RoleMap types, ancestors and table cells
// of leaves, marked content resolved to its element, the page of an element
// and the marked-content objects of a leaf.
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dptags.h"
#include "dpd/doc/dptagspriv.h"
#include "dpd/doc/dpnametree.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"

namespace {

DPTagCatalogue* infoOf(DPPage* page, const DPObj* tag) {
    if (page && page->doc && page->doc->structureTree) return page->doc->structureTree;
    return tag && tag->type == DP_DICT ? dpTagInfoOfDict(tag->u.dict) : nullptr;
}

int32_t intValue(const DPObj* v, int32_t none) { return v && v->type == DP_INT ? v->u.i : none; }

// The element tests `name` directly, through the RoleMap, or through one of
// its class names mapped by the RoleMap.
bool elementIs(DPTagCatalogue* info, DPDict* element, DPName* tagName, const char* name) {
    if (dpTagRoleMapReaches(info, tagName, name)) return true;
    DPObj* c = dpDictValue(element, "C");
    if (c && c->type == DP_NAME) return dpTagRoleMapReaches(info, c->u.name, name) != 0;
    if (c && c->type == DP_ARRAY && c->u.array)
        for (int32_t i = 0; i < c->u.array->count; i++) {
            DPObj* v = dpTagResolve(element->doc, &c->u.array->vector[i]);
            if (v && v->type == DP_NAME && dpTagRoleMapReaches(info, v->u.name, name)) return true;
        }
    return false;
}

// The property dictionary of a marked-content object, or none.
DPDict* markProperties(DPVisObj* obj) {
    if (!obj || obj->kind != DP_VIS_BDC) return nullptr;
    auto* m = static_cast<DPMarkObj*>(obj);
    if (m->properties.type == DP_DICT) return m->properties.u.dict;
    if (m->properties.type == DP_NAME && m->properties.u.name && m->resources)
        return dpDictValueDict(dpDictValueDict(m->resources, "Properties"),
                               m->properties.u.name->text);
    return nullptr;
}

}  // namespace

int dpTagIsType(DPPage* page, const DPObj* tag, const char* name) {
    DPName* n = dpTagGetName(tag);
    if (!n) return 0;
    return dpTagRoleMapReaches(infoOf(page, tag), n, name);
}

DPDict* dpTagLeafFindAncestor(DPPage* page, const DPObj* leaf, const char* name) {
    if (!leaf || !name || leaf->type == DP_INT) return nullptr;
    if (leaf->type != DP_DICT || !leaf->u.dict) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Dict expected for dpTagLeafGetMCID");
        return nullptr;
    }
    DPDict* d = leaf->u.dict;
    DPTagCatalogue* info = infoOf(page, leaf);
    int32_t mcid = intValue(dpDictValue(d, "MCID"), -1);
    DPDict* e = mcid != -1 ? dpTagGetStructDef(d) : dpDictValueDict(d, "P");
    std::unordered_set<DPDict*> seen;
    for (; e && seen.insert(e).second; e = dpDictValueDict(e, "P")) {
        DPName* tagName = dpTagElemGetName(e);
        if (!tagName) return nullptr;
        if (elementIs(info, e, tagName, name)) return e;
    }
    return nullptr;
}

int dpTagGetTableCell(DPPage* page, const DPObj* leaf, DPDict** table, DPDict** row,
                      DPDict** cell) {
    if (table) *table = nullptr;
    if (row) *row = nullptr;
    if (cell) *cell = nullptr;
    DPObj v{};
    v.type = DP_DICT;
    DPDict* td = dpTagLeafFindAncestor(page, leaf, "TD");
    if (!td) return 0;
    v.u.dict = td;
    DPDict* tr = dpTagLeafFindAncestor(page, &v, "TR");
    if (!tr) return 0;  // a word in a cell that is in no row
    v.u.dict = tr;
    DPDict* t = dpTagLeafFindAncestor(page, &v, "Table");
    if (!t) return 0;  // a word in a row that is in no table
    if (table) *table = t;
    if (row) *row = tr;
    if (cell) *cell = td;
    return 1;
}

int32_t dpTagElemGetPageNum(DPDict* element) {
    std::unordered_set<DPDict*> seen;
    for (DPDict* e = element; e && seen.insert(e).second; e = dpDictValueDict(e, "P")) {
        DPObj* pg = dpDictRawValue(e, "Pg");
        if (!pg) continue;
        if (pg->type != DP_REF) {
            KVN_ERROR(KVN_ERR_TYPE_CHECK, "dpTagElemGetPageNum: ref required");
            return -1;
        }
        return e->doc ? dpDocFindPageByObjNum(e->doc, dpObjIdNumber(pg->u.id)) : -1;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Marked content

int dpTagResolveMCID(DPPage* page, DPDict* properties) {
    if (!page || !properties) return 0;
    DPObj* mcidValue = dpDictValue(properties, "MCID");
    if (!mcidValue || mcidValue->type != DP_INT) return 0;
    int32_t mcid = mcidValue->u.i;
    DPTagCatalogue* info = page->doc ? page->doc->structureTree : nullptr;
    if (!info || !info->root)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Document has not StructTreeRoot");
    int32_t structParents = -1;
    for (int32_t i = page->formResTop; i >= 0 && structParents == -1; i--)
        structParents = intValue(dpDictValue(page->formResources[i], "StructParents"), -1);
    if (structParents == -1)
        structParents = intValue(dpDictValue(page->pageDict, "StructParents"), -1);

    DPObj* entry = nullptr;
    int32_t key = 0;
    DPDict* element = nullptr;
    if (info->parentTree && dpNumTreeLookup(info->parentTree, structParents, &entry, &key) == 0 &&
        entry) {
        entry = dpTagResolve(page->doc, entry);
        if (entry && entry->type == DP_ARRAY && entry->u.array) {
            if (mcid >= 0 && mcid < entry->u.array->count)
                element = dpObjAsDict(dpTagResolve(page->doc, &entry->u.array->vector[mcid]));
        } else {
            element = dpObjAsDict(entry);
        }
    }
    if (!element)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "MCID %d missing in structParent %d", int(mcid),
                        int(structParents));
    DPObj v{};
    v.type = DP_OPERATOR;  // hidden: the element is the engine's, never written here
    v.u.raw = uint64_t(reinterpret_cast<uintptr_t>(element));
    return dpDictPutValue(properties, "StructDef", &v);
}

DPDict* dpTagGetStructDef(DPDict* properties) {
    DPObj* v = dpDictRawValue(properties, "StructDef");
    if (!v) return nullptr;
    if (v->type == DP_OPERATOR) return reinterpret_cast<DPDict*>(v->u.raw);
    return dpObjAsDict(dpTagResolve(properties->doc, v));
}

namespace {

// The found objects as a new array and their count; none with count 0
// (error cleared) when nothing was found.
DPVisObj** handOver(const std::vector<DPVisObj*>& found, int32_t* count, const char* who) {
    if (found.empty()) {
        kvnErrorClear();  // nothing belongs: no failure
        return nullptr;
    }
    auto* out = static_cast<DPVisObj**>(malloc(found.size() * sizeof(DPVisObj*)));
    if (!out) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", who);
        return nullptr;
    }
    memcpy(out, found.data(), found.size() * sizeof(DPVisObj*));
    if (count) *count = int32_t(found.size());
    return out;
}

}  // namespace

DPVisObj** dpTagLeafGetVisual(DPPage* page, const DPObj* leaf, int32_t* count) {
    if (count) *count = 0;
    if (!page || !leaf) return nullptr;
    DPDict* leafDict = dpObjAsDict(leaf);
    int32_t leafMcid = leafDict ? intValue(dpDictValue(leafDict, "MCID"), -1) : intValue(leaf, -1);
    int status = 0;
    std::vector<DPVisObj*> found;
    for (DPVisObj* obj = dpPageGetFirstVisual(page, &status); obj; obj = dpVisObjWalkNext(obj)) {
        DPDict* props = markProperties(obj);
        if (!props) continue;
        DPDict* def = dpTagGetStructDef(props);
        // Without a StructDef only a real MCID matches: -1 stands for none.
        bool belongs =
            def ? (leafDict && def == leafDict)
                : (leafMcid != -1 && intValue(dpDictValue(props, "MCID"), -1) == leafMcid);
        if (belongs) found.push_back(obj);
    }
    return handOver(found, count, "dpTagLeafGetVisual");
}

DPVisObj** dpTagMcidGetMarks(DPPage* page, const DPObj* mcid, DPDict* element, int32_t* count) {
    if (count) *count = 0;
    if (!page || !mcid) return nullptr;
    DPDict* reference = dpObjAsDict(mcid);
    const int32_t id =
        reference ? intValue(dpDictValue(reference, "MCID"), -1) : intValue(mcid, -1);
    if (id < 0) return nullptr;
    int status = 0;
    std::vector<DPVisObj*> found;
    for (DPVisObj* obj = dpPageGetFirstVisual(page, &status); obj; obj = dpVisObjWalkNext(obj)) {
        DPDict* props = markProperties(obj);
        if (!props || intValue(dpDictValue(props, "MCID"), -1) != id) continue;
        DPDict* def = dpTagGetStructDef(props);
        if (!def || !element || def == element) found.push_back(obj);
    }
    return handOver(found, count, "dpTagMcidGetMarks");
}
