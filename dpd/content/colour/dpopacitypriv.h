// What the files of the opacity module share: typed reads of ExtGState
// entries and group-kind tests.
#pragma once

#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dpentry.h"

namespace dpopacity {

// A real or integer entry (a reference followed); false when missing or of
// another type.
inline bool readNumber(DPDict* dict, const char* key, float* out) {
    DPObj* v = dict ? dpDictValue(dict, key) : nullptr;
    if (!v) return false;
    if (v->type == DP_REAL) {
        *out = v->u.r;
        return true;
    }
    if (v->type == DP_INT) {
        *out = float(v->u.i);
        return true;
    }
    return false;
}

inline uint8_t groupKindOf(const DPVisObj* obj) {
    if (!obj || obj->kind != DP_VIS_GROUP) return DP_GROUP_PLAIN;
    return static_cast<const DPGroupObj*>(obj)->groupKind;
}

inline bool isGroup(const DPVisObj* obj) { return obj && obj->kind == DP_VIS_GROUP; }
inline bool isFormGroup(const DPVisObj* obj) {
    return isGroup(obj) && groupKindOf(obj) == DP_GROUP_FORM;
}
inline bool isShadeGroup(const DPVisObj* obj) {
    return isGroup(obj) && groupKindOf(obj) == DP_GROUP_SHADE;
}

// Objects whose opacity editing sets: painting and not a pure clip path.
inline bool takesOpacity(DPVisObj* obj) {
    return dpVisObjIsMarking(obj) && !dpVisObjIsPureClip(obj);
}

inline bool hasSnapshot(const DPVisObj* obj) {
    return obj && obj->extGStates && obj->extGStateTop >= 0;
}

}  // namespace dpopacity
