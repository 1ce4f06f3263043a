// Optional content: the default configuration applied to the layer
// dictionaries, and the on/off and visibility tests.
#include "dpd/doc/dpoc.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// Turns the default layer configuration into hidden "State" entries on the layer dictionaries and
// answers visibility questions from them. Loading writes BaseState first, then the ON list, then
// the OFF list, so a later step overrides an earlier one. The on/off test reads State for an OCG
// and combines the members' states for an OCMD, and the visibility test repeats it for each
// enclosing layer along the Parent chain. A layer that no step has touched has no State and counts
// as on, which is also the answer before loading.
bool isName(const DPObj* v, const char* text) {
    return v && v->type == DP_NAME && v->u.name && strcmp(v->u.name->text, text) == 0;
}

DPObj* hidden(DPDict* dict, const char* key) {
    // Read raw and accepted only as DP_OPERATOR, so a "State" of another type that came with the
    // file is not taken for the engine's own mark.
    DPObj* v = dpDictRawValue(dict, key);
    return v && v->type == DP_OPERATOR ? v : nullptr;
}

int putState(DPDict* dict, int state) {
    DPObj v{};
    v.type = DP_OPERATOR;
    v.u.i = state ? 1 : 0;
    return dpDictPutValue(dict, "State", &v);
}

DPDict* resolvedDict(DPDOC* doc, DPObj* v) { return dpObjAsDict(dpDocResolve(doc, v)); }

// Every OCG of an array (references followed) gets the state.
void applyToArray(DPDOC* doc, DPArray* array, int state) {
    if (!array) return;
    for (int32_t i = 0; i < array->count; i++) {
        DPDict* d = resolvedDict(doc, &array->vector[i]);
        if (!d) continue;
        // layerCount counts State writes and not distinct layers: with BaseState OFF, 3 layers in
        // OCGs, the same 3 in Order and 1 of them in ON add 3 + 3 + 1 = 7.
        if (putState(d, state) == 0) doc->layerCount++;
    }
}

}  // namespace

DPArray* dpDocGetOCOrder(DPDOC* doc) {
    if (!doc || !doc->catalogue) return nullptr;
    DPDict* props = dpDictValueDict(doc->catalogue, "OCProperties");
    // Stored even when there is none, so the document does not keep an earlier pointer.
    doc->ocProperties = props;
    DPDict* d = dpDictValueDict(props, "D");
    DPObj* order = dpDictValue(d, "Order");
    return order && order->type == DP_ARRAY ? order->u.array : nullptr;
}

int dpLayerReadOrder(DPDOC* doc, DPArray* array, DPDict** stack, int* depth, int state) {
    if (!array || !stack || !depth) return 1;
    // The latest dictionary at this level; a nested array that follows holds its sub-layers. In [A
    // [B C] D], A is on the stack while B and C get their state, and is off it again at D.
    DPDict* last = nullptr;
    for (int32_t i = 0; i < array->count; i++) {
        DPObj* v = dpDocResolve(doc, &array->vector[i]);
        if (!v) continue;
        if (v->type == DP_ARRAY) {
            // Tested before the push, so the highest slot written is DP_OC_ORDER_DEPTH_MAX - 1.
            if (*depth >= DP_OC_ORDER_DEPTH_MAX) {
                kvnDebug(__FILE__, __LINE__, "Layers stack overflow - %d", *depth);
                return 0;
            }
            bool pushed = last != nullptr;
            if (pushed) stack[(*depth)++] = last;
            int ok = dpLayerReadOrder(doc, v->u.array, stack, depth, state);
            // Popped before the result is looked at, so the depth is balanced on the failing path
            // too.
            if (pushed) (*depth)--;
            if (!ok) return 0;
        } else if (v->type == DP_DICT) {
            // Other entries, such as the text labels an Order array may hold, match neither branch
            // and leave last as it was.
            last = v->u.dict;
            if (putState(last, state) == 0 && doc) doc->layerCount++;
        }
    }
    return 1;
}

int dpDocLoadOCProperties(DPDOC* doc) {
    if (!doc || !doc->catalogue) return 0;
    DPDict* props = dpDictValueDict(doc->catalogue, "OCProperties");
    doc->ocProperties = props;
    DPDict* d = dpDictValueDict(props, "D");
    if (!d) return 0;
    // BaseState applies to every OCG the document declares (the PDF rule),
    // not only to those the Order array lists.
    DPObj* base = dpDictValue(d, "BaseState");
    // Without a BaseState nothing is written, and layers without a State read as on, which matches
    // the PDF default. A name other than ON and Unchanged turns the layers off.
    if (base && base->type == DP_NAME && !isName(base, "Unchanged")) {
        DPObj* ocgs = dpDictValue(props, "OCGs");
        applyToArray(doc, ocgs && ocgs->type == DP_ARRAY ? ocgs->u.array : nullptr,
                     isName(base, "ON"));
        DPDict* stack[DP_OC_ORDER_DEPTH_MAX];
        int depth = 0;
        DPObj* order = dpDictValue(d, "Order");
        if (order && order->type == DP_ARRAY)
            dpLayerReadOrder(doc, order->u.array, stack, &depth, isName(base, "ON"));
    }
    // ON is applied before OFF, so a layer listed in both ends up off.
    for (const auto& [key, state] : {std::pair{"ON", 1}, std::pair{"OFF", 0}}) {
        DPObj* list = dpDictValue(d, key);
        DPDict* stack[DP_OC_ORDER_DEPTH_MAX];
        int depth = 0;
        if (list && list->type == DP_ARRAY)
            dpLayerReadOrder(doc, list->u.array, stack, &depth, state);
    }
    return 0;
}

int dpOCGIsOn(DPDict* dict) {
    if (!dict) return 1;
    DPObj* type = dpDictValue(dict, "Type");
    if (!type) return 1;
    if (isName(type, "OCG")) {
        DPObj* state = hidden(dict, "State");
        return state ? (state->u.i ? 1 : 0) : 1;
    }
    if (!isName(type, "OCMD")) return 1;
    DPObj* ocgs = dpDictValue(dict, "OCGs");
    if (!ocgs) return 0;
    // With one member on and one off, allOn is 0 and anyOn is 1: AnyOn and AnyOff then answer 1,
    // AllOn and AllOff answer 0.
    int allOn = 1, anyOn = 0;
    if (ocgs->type == DP_DICT) {
        allOn = anyOn = dpOCGIsOn(ocgs->u.dict);
    } else if (ocgs->type == DP_ARRAY && ocgs->u.array) {
        DPArray* a = ocgs->u.array;
        for (int32_t i = 0; i < a->count; i++) {
            // Skipping a member that is this same dictionary matters, as evaluating it would
            // recurse without end.
            DPDict* member = resolvedDict(dict->doc, &a->vector[i]);
            // An OCMD inside OCGs would be malformed; only OCGs count.
            if (!member || member == dict) continue;
            int on = dpOCGIsOn(member);
            allOn = allOn && on;
            anyOn = anyOn || on;
        }
    } else {
        return 0;
    }
    DPObj* p = dpDictValue(dict, "P");
    // A missing P means AnyOn, the default policy in PDF.
    if (!p || isName(p, "AnyOn")) return anyOn;
    if (isName(p, "AllOn")) return allOn;
    if (isName(p, "AnyOff")) return !allOn;
    if (isName(p, "AllOff")) return !anyOn;
    return 0;
}

DPDict* dpLayerGetParent(DPDict* dict) {
    DPObj* v = dpDictRawValue(dict, "Parent");
    if (!v) return nullptr;
    DPDict* parent = nullptr;
    // A hidden entry holds the parent's address itself; anything else is an ordinary PDF value
    // that has to be resolved.
    if (v->type == DP_OPERATOR)
        parent = reinterpret_cast<DPDict*>(uintptr_t(v->u.raw));
    else
        parent = dpObjAsDict(dpDocResolve(dict->doc, v));
    // The entry is replaced by a hidden one with a zero pointer, so the next call takes the first
    // branch and finds no parent.
    if (parent == dict) {
        DPObj none{};
        none.type = DP_OPERATOR;
        dpDictPutValue(dict, "Parent", &none);
        return nullptr;
    }
    return parent;
}

int dpOCIsVisible(DPDict* dict) {
    std::unordered_set<DPDict*> seen;
    // The first layer that is off decides, so an OCG that is on inside one that is off is not
    // visible. No dictionary at all is visible.
    for (DPDict* d = dict; d; d = dpLayerGetParent(d)) {
        // dpLayerGetParent cuts only a layer that names itself; a longer ring such as A, B, A has
        // to be caught here.
        if (!seen.insert(d).second) return 1;
        if (!dpOCGIsOn(d)) return 0;
    }
    return 1;
}

int dpOCDictIsOff(DPDOC*, DPDict* ocDict) { return ocDict && !dpOCIsVisible(ocDict) ? 1 : 0; }

ichar* dpOCGetName(DPDict* dict) {
    if (!dict) return nullptr;
    DPObj* name = dpDictValue(dict, "Name");
    if (name && name->type == DP_STRING && name->u.str) return dpString2ichar(name->u.str);
    return istrdupc("OCMD");
}

int dpDocRemoveOCProperties(DPDOC* doc) {
    if (!doc || !doc->catalogue) return kvnErrorCode();
    dpDictRemoveKey(doc->catalogue, "OCProperties");
    // Cleared along with the key, so the document no longer points at the removed dictionary. The
    // State entries stay, and the on/off tests still answer from them.
    doc->ocProperties = nullptr;
    return 0;
}
