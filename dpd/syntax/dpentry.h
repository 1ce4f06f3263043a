// Dictionary entries and values: the one home of the small look-ups and
// typed stores every engine module makes. Look-ups record no error of their
// own; stores return 0 or the error code and never 0 on failure.
#pragma once

#include <cstdint>
#include <cstring>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnerror.h"

// ---------------------------------------------------------------------------
// Look-ups

// The entry stored under the key; none for a missing dictionary or key.
inline DPDictEntry* dpDictRawEntry(const DPDict* dict, const char* key) {
    DPName* name = dict ? dpNameFind(key) : nullptr;
    return name ? dpDictGetEntry(dict, name) : nullptr;
}

// The value stored under the key, as stored (a reference is not followed).
inline DPObj* dpDictRawValue(DPDict* dict, const char* key) {
    DPDictEntry* e = dpDictRawEntry(dict, key);
    return e ? &e->value : nullptr;
}

// The object a reference names, or the value itself when it is direct.
inline DPObj* dpDocResolve(DPDOC* doc, DPObj* v) {
    return v && v->type == DP_REF ? dpDocGetObj(doc, v->u.id) : v;
}

// The value under the key with a reference followed through the
// dictionary's own document.
inline DPObj* dpDictValue(DPDict* dict, const char* key) {
    DPObj* v = dpDictRawValue(dict, key);
    return v && v->type == DP_REF ? dpDocGetObj(dict->doc, v->u.id) : v;
}

// The same through a given document (a dictionary not yet attached to one).
inline DPObj* dpDocDictValue(DPDOC* doc, DPDict* dict, const char* key) {
    return dpDocResolve(doc, dpDictRawValue(dict, key));
}

// The dictionary a value is, or none.
inline DPDict* dpObjAsDict(const DPObj* v) {
    return v && v->type == DP_DICT ? v->u.dict : nullptr;
}

// The dictionary a value is, or the dictionary of the stream it is.
inline DPDict* dpObjDictOrStreamDict(const DPObj* v) {
    if (!v) return nullptr;
    if (v->type == DP_DICT) return v->u.dict;
    if (v->type == DP_STREAM && v->u.stream) return v->u.stream->dict;
    return nullptr;
}

// The dictionary under the key, a reference followed.
inline DPDict* dpDictValueDict(DPDict* dict, const char* key) { return dpObjAsDict(dpDictValue(dict, key)); }

// True when the value is the name `text`.
inline bool dpObjIsName(const DPObj* v, const char* text) {
    return v && v->type == DP_NAME && v->u.name && strcmp(v->u.name->text, text) == 0;
}

// Removes the entry stored under the key; a missing dictionary or key is no
// change.
inline void dpDictRemoveKey(DPDict* dict, const char* key) {
    if (DPName* name = dict ? dpNameFind(key) : nullptr) dpDictRemove(dict, name);
}

// ---------------------------------------------------------------------------
// Typed stores. A null dictionary is ignored (0).

inline int dpDictPutValue(DPDict* dict, const char* key, const DPObj* value) {
    if (!dict) return 0;
    DPName* name = dpNameCreate(key);
    return name ? dpDictPut(dict, name, value) : kvnErrorOr(KVN_ERR_NO_MEMORY);
}

inline int dpDictPutInt(DPDict* dict, const char* key, int32_t value) {
    DPObj v;
    return dpDictPutValue(dict, key, dpObjSetInt(value, &v));
}

inline int dpDictPutReal(DPDict* dict, const char* key, float value) {
    DPObj v;
    return dpDictPutValue(dict, key, dpObjSetReal(&v, value));
}

inline int dpDictPutBool(DPDict* dict, const char* key, bool value) {
    DPObj v;
    return dpDictPutValue(dict, key, dpObjSetBool(value ? 1 : 0, &v));
}

inline int dpDictPutRef(DPDict* dict, const char* key, DPObjId id) {
    DPObj v;
    return dpDictPutValue(dict, key, dpObjSetRef(id, &v));
}

// The arena a dictionary's new strings live in: its document's, else its own.
inline KVNChain* dpDictStringArena(const DPDict* dict) { return dict->doc ? dict->doc->arena : dict->arena; }

// A string made by the caller (null: the failure that made it is passed on).
inline int dpDictPutStringObj(DPDict* dict, const char* key, DPSTRING* s) {
    if (!dict) return 0;
    if (!s) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    return dpDictPutValue(dict, key, dpObjSetString(s, &v));
}

// Bytes as a PDF string made in `arena`; `hex` asks for the hex form when
// written.
inline int dpDictPutBytesIn(KVNChain* arena, DPDict* dict, const char* key, const void* bytes,
                            uint64_t length, bool hex) {
    DPSTRING* s = dpStringCreate(arena, bytes, length);
    if (s && hex) s->hex = 1;
    return dpDictPutStringObj(dict, key, s);
}

// The same in the arena of the dictionary's document (else its own).
inline int dpDictPutBytes(DPDict* dict, const char* key, const void* bytes, uint64_t length, bool hex = false) {
    return dict ? dpDictPutBytesIn(dpDictStringArena(dict), dict, key, bytes, length, hex) : 0;
}

// The same with the string in the dictionary's own arena, whatever its
// document (strings that must live and go with that dictionary).
inline int dpDictPutBytesOwnArena(DPDict* dict, const char* key, const void* bytes, uint64_t length,
                                  bool hex = false) {
    return dict ? dpDictPutBytesIn(dict->arena, dict, key, bytes, length, hex) : 0;
}

// A C string as a PDF string.
inline int dpDictPutString(DPDict* dict, const char* key, const char* text) {
    return dpDictPutBytes(dict, key, text, text ? strlen(text) : 0);
}
