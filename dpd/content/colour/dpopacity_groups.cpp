// Opacity set by editing on objects and groups (Form groups becoming
// transparency groups), written back into snapshots through the page's
// opacity list, the document's default and the opacity ExtGStates, and the
// soft-mask and alpha-is-shape look-ups of a snapshot.
#include "dpd/content/colour/dpopacity.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "dpd/content/colour/dpopacitypriv.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

using namespace dpopacity;

namespace {

// Sets an opacity on visual objects and carries it into the ExtGState snapshots they are drawn
// under. The object setter sends groups to the group step, which stores the value on Shade and
// Form groups and hands it to the children of other groups. dpPageWriteOpacity later compares the
// stored value with the snapshot and, when they differ, puts a dictionary from the page's opacity
// list on top of a new array. The look-ups at the end read a snapshot from its top entry down to
// entry 0. Opacities closer than 5e-4 count as equal.
bool near(float a, float b) { return std::fabs(a - b) < 5e-4f; }

// The form of a Form group becomes a transparency group: its /Group
// dictionary (made indirect when missing) gets I false, K false,
// S /Transparency, Type /Group.
int makeTransparencyGroup(DPPage* page, DPVisObj* group) {
    auto* form = static_cast<DPFormGroupObj*>(group);
    // A group without a form, or a form without a dictionary, has nothing to mark and counts as
    // success.
    DPDict* formDict = form->form ? dpStreamGetDict(form->form) : nullptr;
    if (!formDict) return 0;
    DPDict* g = dpDictValueDict(formDict, "Group");
    if (!g) {
        // The form's own document comes first and the page's is the fallback, since the reference
        // put into the form must lead to an object of the same document.
        DPDOC* doc = formDict->doc ? formDict->doc : page ? page->doc : nullptr;
        g = dpDictCreateIndirect(doc);
        if (!g) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = dpDictPutRef(formDict, "Group", dpDictGetId(g))) return rc;
    }
    if (int rc = dpDictPutBool(g, "I", false)) return rc;
    if (int rc = dpDictPutBool(g, "K", false)) return rc;
    if (int rc = dpDictPutNameStr(g, "S", "Transparency")) return rc;
    return dpDictPutNameStr(g, "Type", "Group");
}

// The dictionary of an image object (XObject or inline), none otherwise.
DPDict* imageDict(DPVisObj* obj) {
    if (!dpVisObjIsImage(obj)) return nullptr;
    auto* image = static_cast<DPImageObj*>(obj);
    if (image->xobject) return dpStreamGetDict(image->xobject);
    if (image->inlineStream) return dpStreamGetDict(image->inlineStream);
    return nullptr;
}

// A copy of `base` (without its unique id) saying the opacity, found in the
// page's opacity list or added to it as a new indirect dictionary.
DPDict* sharedOpacityState(DPPage* page, DPDict* base, float opacity) {
    DPDOC* doc = page->doc;
    // This dictionary serves only for comparing. An indirect one is made when no list entry equals
    // it, so two objects with the same base and opacity 0.5 share one entry and the document gains
    // one ExtGState instead of two.
    DPDict* wanted = dpDictCreate(doc);
    if (!wanted) return nullptr;
    if (dpDictCopyContents(wanted, base) || dpDictPutReal(wanted, "CA", opacity) ||
        dpDictPutReal(wanted, "ca", opacity))
        return nullptr;
    for (int32_t i = 0; i < page->opacityCount; i++)
        if (dpDictCompare(page->opacityStates[i].dict, wanted) == 0)
            return page->opacityStates[i].dict;
    DPDict* made = dpDictCreateIndirect(doc);
    if (!made || dpDictCopyContents(made, wanted)) return nullptr;
    // The result goes into a separate variable because realloc leaves the old block in place on
    // failure: the page then keeps its list and count unchanged.
    auto* grown = static_cast<DPOpacityState*>(
        realloc(page->opacityStates, sizeof(DPOpacityState) * size_t(page->opacityCount + 1)));
    if (!grown) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpPageWriteOpacity");
        return nullptr;
    }
    page->opacityStates = grown;
    page->opacityStates[page->opacityCount++].dict = made;
    return made;
}

}  // namespace

// ---------------------------------------------------------------------------
// Setting

int dpVisObjSetOpacity(DPPage* page, DPVisObj* obj, float opacity) {
    if (!obj) return 0;
    if (isGroup(obj)) return dpGroupSetOpacity(page, obj, opacity);
    if (takesOpacity(obj)) {
        obj->opacityMode = 1;
        obj->opacity = opacity;
    }
    return 0;
}

int dpVisObjSetOpacityValue(DPPage* page, DPVisObj* obj, float opacity) {
    return dpVisObjSetOpacity(page, obj, opacity);
}

int dpGroupSetOpacity(DPPage* page, DPVisObj* group, float opacity) {
    // A non-group, null included, goes back to the object setter. The two cannot call each other
    // endlessly, because that setter comes here only for a group.
    if (!isGroup(group)) return dpVisObjSetOpacity(page, group, opacity);
    if (isShadeGroup(group) || isFormGroup(group)) {
        group->opacityMode = 1;
        group->opacity = opacity;
        return isFormGroup(group) ? makeTransparencyGroup(page, group) : 0;
    }
    for (DPVisObj* c = dpGroupGetFirstChild(group); c; c = c->next)
        if (int rc = dpVisObjSetOpacity(page, c, opacity)) return rc;
    return 0;
}

// ---------------------------------------------------------------------------
// ExtGState dictionaries

DPDict* dpPageCreateOpacityExtGState(DPPage* page, int blendMode, float opacity) {
    if (!page || !page->doc) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpPageCreateOpacityExtGState: no page");
        return nullptr;
    }
    DPDict* d = dpDictCreateIndirect(page->doc);
    if (!d) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    if (dpDictPutBool(d, "AIS", true) || dpDictPutBool(d, "SA", true) ||
        dpDictPutBool(d, "OP", false) || dpDictPutBool(d, "op", false) ||
        dpDictPutInt(d, "OPM", 1) || dpDictPutNameStr(d, "SMask", "None") ||
        dpDictPutNameStr(d, "Type", "ExtGState") || dpDictPutReal(d, "CA", opacity) ||
        dpDictPutReal(d, "ca", opacity) || dpDictPutNameStr(d, "BM", dpBlendModeName(blendMode)))
        return nullptr;
    return d;
}

int dpDocCreateDefaultExtGState(DPDOC* doc) {
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpDocCreateDefaultExtGState: no document");
    DPDict* d = dpDictCreateIndirect(doc);
    if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpDictPutBool(d, "AIS", false)) return rc;
    if (int rc = dpDictPutNameStr(d, "BM", "Normal")) return rc;
    if (int rc = dpDictPutReal(d, "CA", 1.0f)) return rc;
    if (int rc = dpDictPutBool(d, "OP", false)) return rc;
    if (int rc = dpDictPutInt(d, "OPM", 0)) return rc;
    if (int rc = dpDictPutBool(d, "SA", true)) return rc;
    if (int rc = dpDictPutNameStr(d, "SMask", "None")) return rc;
    if (int rc = dpDictPutNameStr(d, "Type", "ExtGState")) return rc;
    if (int rc = dpDictPutReal(d, "ca", 1.0f)) return rc;
    if (int rc = dpDictPutBool(d, "op", false)) return rc;
    // The field is set only after every entry is in, so a failed put does not make a half-filled
    // dictionary the default.
    doc->defaultExtGState = d;
    return 0;
}

// ---------------------------------------------------------------------------
// Writing opacity back

int dpPageWriteOpacity(DPPage* page, DPVisObj* obj) {
    if (!page || !obj || !takesOpacity(obj)) return 0;
    if (!hasSnapshot(obj)) {
        // An object without a snapshot needs no entry for opacity 1. For 0.5 it first gets the
        // default snapshot with ca 1.0; the search below finds that 1.0 differs from 0.5, and the
        // object ends with two entries, the default at index 0 and its copy with 0.5 at index 1.
        if (near(obj->opacity, 1.0f)) return 0;
        if (int rc = dpDocDefaultExtGStateSnapshot(page->doc, obj)) return rc;
        if (!hasSnapshot(obj)) return 0;
    }
    DPDict* base = nullptr;
    for (int i = obj->extGStateTop; i >= 0 && !base; i--) {
        float ca = 0;
        // The topmost numeric ca decides alone; a ca of another type is skipped and the search
        // goes on outward. With ca 0.5 and an object at 0.5003 the difference is 0.0003, so the
        // snapshot stays.
        if (readNumber(obj->extGStates[i], "ca", &ca)) {
            if (near(ca, obj->opacity)) return 0;
            base = obj->extGStates[i];
        }
    }
    for (int i = obj->extGStateTop; i >= 0 && !base; i--)
        if (obj->extGStates[i] && dpDictCount(obj->extGStates[i]) > 0) base = obj->extGStates[i];
    if (!base) return 0;
    DPDict* chosen = sharedOpacityState(page, base, obj->opacity);
    if (!chosen) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int top = obj->extGStateTop + 1;
    if (top >= DP_EXTG_STACK_MAX) return KVN_FAIL(KVN_ERR_RANGE, "ExtGStack Overflow");
    auto* array = static_cast<DPDict**>(
        kvnChainAllocX(page->objectArena, sizeof(DPDict*) * size_t(top + 1), __FILE__, __LINE__));
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int i = 0; i < top; i++) array[i] = obj->extGStates[i];
    array[top] = chosen;
    // The object is switched over only once the new array is complete; objects that share the old
    // array still see it unchanged.
    obj->extGStates = array;
    obj->extGStateTop = int16_t(top);
    return 0;
}

// ---------------------------------------------------------------------------
// Snapshot look-ups

DPObj* dpVisObjGetSoftMask(DPVisObj* obj) {
    if (!obj || dpGetWireframeMode()) return nullptr;
    if (DPDict* own = imageDict(obj)) {
        // A value of another type, such as a name, is passed over. A Mask array, which in PDF
        // gives colour-key ranges, is returned as well, so a caller has to look at the type of
        // what it gets.
        for (const char* key : {"SMask", "Mask"}) {
            DPObj* v = dpDictValue(own, key);
            if (v && (v->type == DP_STREAM || v->type == DP_DICT || v->type == DP_ARRAY)) return v;
        }
    }
    return dpVisObjGetStateSoftMask(obj);
}

DPObj* dpVisObjGetStateSoftMask(DPVisObj* obj) {
    if (!obj || dpGetWireframeMode()) return nullptr;
    if (!hasSnapshot(obj) || !obj->extGStates[obj->extGStateTop]) return nullptr;
    for (int i = obj->extGStateTop; i >= 0; i--) {
        DPDict* d = obj->extGStates[i];
        DPObj* v = d ? dpDictRawValue(d, "SMask") : nullptr;
        if (!v) continue;
        // /None ends the search instead of skipping the entry: it switches off a mask set further
        // out.
        if (dpObjIsName(v, "None")) return nullptr;
        return v->type == DP_REF ? dpDocGetObj(d->doc, v->u.id) : v;
    }
    return nullptr;
}

int dpVisObjAlphaIsShape(DPVisObj* obj) {
    if (!hasSnapshot(obj)) return 0;
    for (int i = obj->extGStateTop; i >= 0; i--) {
        DPDict* d = obj->extGStates[i];
        if (!d) continue;
        DPObj* ais = dpDictValue(d, "AIS");
        // AIS is read before SMask, so an entry with AIS false gives 0 even when its own mask has
        // S /Alpha or an outer entry has AIS true.
        if (ais && ais->type == DP_BOOL) return ais->u.i ? 1 : 0;
        DPDict* mask = dpDictValueDict(d, "SMask");
        if (mask && dpObjIsName(dpDictValue(mask, "S"), "Alpha")) return 1;
    }
    return 0;
}
