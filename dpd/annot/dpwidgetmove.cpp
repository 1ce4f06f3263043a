// Widget appearances of text fields and the moves to and from the form's
// origin. The moves walk the run in paint order but step over what a moved
// group holds: transforming a group moves its descendants already.
#include "dpd/annot/dpwidgetmove.h"

#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"

namespace {

DPDict* widgetOf(DPVisObj* group) {
    return dpVisObjIsFormGroup(group) ? static_cast<DPFormGroupObj*>(group)->widget : nullptr;
}

// The object after obj and all it holds, in paint order.
DPVisObj* pastObject(DPVisObj* obj) { return obj->next ? obj->next : dpVisObjNextUp(obj); }

// Translates each object of the run once; 0 or the error code.
int moveRun(DPPage* page, DPVisObj* first, DPVisObj* end, float dx, float dy) {
    DPMatrix m;
    dpMatrixInitTranslate(&m, dx, dy);
    for (DPVisObj* o = first; o && o != end;) {
        if (int rc = dpVisObjTransform(page, o, &m, 1.0f)) return rc;
        // A group holding the end moved it with the rest of its run.
        if (end && dpVisObjIsGroup(o) && dpGroupContains(o, end)) break;
        o = dpVisObjIsGroup(o) ? pastObject(o) : dpVisObjWalkNext(o);
    }
    return 0;
}

bool realEntry(DPDict* dict, const char* key, float* value) {
    DPObj* v = dpDictValue(dict, key);
    if (!v || v->type != DP_REAL) return false;
    *value = v->u.r;
    return true;
}

}  // namespace

DPDict* dpWidgetGetAppearanceDict(DPDict* widget, DPPage*) {
    if (!widget) return nullptr;
    DPObj* ap = dpDictRawValue(widget, "AP");
    if (!ap) return nullptr;
    DPDict* apDict = dpObjAsDict(dpDocResolve(widget->doc, ap));
    if (!apDict) {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "AcroForm Text Field appearance dict");
        return nullptr;
    }
    DPObj* n = dpDictValue(apDict, "N");
    if (n && n->type == DP_STREAM) return dpObjDictOrStreamDict(n);
    DPDict* states = dpObjAsDict(n);
    DPObj* as = dpDictValue(widget, "AS");
    if (!states || !as || as->type != DP_NAME || !as->u.name) return nullptr;
    DPObj* chosen = dpDictValue(states, as->u.name->text);
    return chosen && chosen->type == DP_STREAM ? dpObjDictOrStreamDict(chosen) : nullptr;
}

int dpWidgetFormMoveToOrigin(DPPage* page, DPVisObj* group, DPVisObj* first, DPVisObj* end) {
    DPDict* widget = widgetOf(group);
    if (!page || !widget || !first) return 0;
    DPRect box{};
    dpVisListGetBBox(&box, first, end);
    rectNormalise(&box);
    DPObj* rect = dpDictValue(widget, "Rect");
    if (!rect || rect->type != DP_ARRAY) return 0;
    if (dpArrayLen(rect->u.array) != 4)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Cannot convert array to rectangle");
    if (int rc = dpRectToArray(&box, rect->u.array)) return rc;
    if (int rc = moveRun(page, first, end, -box.left, -box.bottom)) return rc;
    if (int rc = dpDictPutReal(widget, "Tx", -box.left)) return rc;
    return dpDictPutReal(widget, "Ty", -box.bottom);
}

int dpWidgetFormMoveBack(DPPage* page, DPVisObj* group, DPVisObj* first, DPVisObj* end) {
    DPDict* widget = widgetOf(group);
    float tx = 0, ty = 0;
    if (!page || !widget || !realEntry(widget, "Tx", &tx) || !realEntry(widget, "Ty", &ty))
        return 0;
    if (int rc = moveRun(page, first, end, -tx, -ty)) return rc;
    dpDictRemoveKey(widget, "Tx");
    dpDictRemoveKey(widget, "Ty");
    return 0;
}
