// Small look-ups most engine modules make on dictionaries and values,
// without recording errors.
#pragma once

#include <cstring>

#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/syntax/dptypes.h"

// The value stored under the key, as stored (a reference is not followed);
// none for a missing dictionary, key or entry.
inline DPObj* dpDictRawValue(DPDict* dict, const char* key) {
    DPName* name = dict ? dpNameFind(key) : nullptr;
    DPDictEntry* e = name ? dpDictGetEntry(dict, name) : nullptr;
    return e ? &e->value : nullptr;
}

// The object a reference names, or the value itself when it is direct.
inline DPObj* dpDocResolve(DPDOC* doc, DPObj* v) {
    return v && v->type == DP_REF ? dpDocGetObj(doc, v->u.id) : v;
}

// True when the value is the name `text`.
inline bool dpObjIsName(const DPObj* v, const char* text) {
    return v && v->type == DP_NAME && v->u.name && strcmp(v->u.name->text, text) == 0;
}
