// PDF dictionaries, unique ids and the dictionary operators.
#include "dpd/syntax/dpfdict.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpobjtext.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/syntax/dpsyntaxhooks.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "global/text/utils_path.h"

namespace {

// A KVUID made here is 19 characters, so buffers for one hold 20 bytes with the terminator.
// dpDictSetUID also compares no more than this many characters of a stored string, so changing the
// length changes which ids count as equal.
constexpr int kUIDLength = 19;
// Bounds the recursion of the walks over nested direct values.
constexpr int kMaxWalkDepth = 1000;

// Dictionaries up to this size are searched from the front: comparing the
// interned key pointers beats halving for the few keys most have.
constexpr int32_t kLinearSearchMax = 8;

// The index of the key (an interned name's text) in key order, or, when it
// is absent, the index where it belongs with *found false.
int32_t findIndex(const DPDict* dict, const char* key, bool* found) {
    const DPDictEntry* e = dict->entries;
    int32_t n = dict->count;
    // In a short dictionary a pointer match answers at once. A miss still falls through to the
    // halving below, because an absent key needs the index where it belongs.
    if (n <= kLinearSearchMax) {
        for (int32_t i = 0; i < n; i++) {
            if (e[i].key == key) {
                *found = true;
                return i;
            }
        }
    }
    // The place lies in [lo, hi) until the two meet. With keys A C E and D wanted: mid 1 is C, so
    // lo becomes 2; mid 2 is E, so hi becomes 2; the answer is 2, between C and E. An empty
    // dictionary gives 0.
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = dpNameTextCompare(e[mid].key, key);
        if (c == 0) {
            *found = true;
            return mid;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = false;
    return lo;
}

// The entry of the key, an interned name's text.
DPDictEntry* findEntry(const DPDict* dict, const char* key) {
    if (!dict || !key) return nullptr;
    bool found = false;
    int32_t i = findIndex(dict, key, &found);
    return found ? &dict->entries[i] : nullptr;
}

// Room for `want` entries: a larger array from the arena with the entries
// copied over; the old one stays in the arena unreached. 0 or the error code.
int reserve(DPDict* dict, int32_t want) {
    // Grows to exactly `want`; the spare room is the caller's choice. dpDictPutInternal asks for
    // half as much again, while dpfDictEnd and dpDictFromArray ask for the size they expect to
    // need.
    if (want <= dict->capacity) return 0;
    auto* grown = static_cast<DPDictEntry*>(
        kvnChainAllocr(dict->arena, uint64_t(want) * sizeof(DPDictEntry)));
    if (!grown) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A new or cleared dictionary has null entries, so the copy is skipped when there is nothing
    // to move.
    if (dict->count) memcpy(grown, dict->entries, size_t(dict->count) * sizeof(DPDictEntry));
    dict->entries = grown;
    dict->capacity = want;
    return 0;
}

// Closes the gap so that the entries stay in key order, which the halving in findIndex needs. The
// capacity stays as it is. A pointer to this or a later entry shows its neighbour afterwards, so
// callers must look entries up again.
void removeEntry(DPDict* dict, DPDictEntry* e) {
    auto i = static_cast<int32_t>(e - dict->entries);
    memmove(e, e + 1, size_t(dict->count - i - 1) * sizeof(DPDictEntry));
    dict->count--;
}

// The lookup shared by the getters: key absent records 34, a type mismatch 35;
// an unresolvable reference answers none silently.
DPObj* lookup(DPDict* dict, const char* key, int type) {
    if (!dict) return nullptr;
    // The raw look-up finds a name already interned and does not make one: a text that was never
    // interned cannot be a key.
    DPObj* v = dpDictRawValue(dict, key);
    if (!v) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "/%s Missing from dictionary", key);
        return nullptr;
    }
    // A caller that asks for DP_REF gets the stored reference itself; for other types the
    // reference is followed first and the type check applies to the object it names.
    if (v->type == DP_REF && type != DP_REF) {
        v = dpDocGetObj(dict->doc, v->u.id);
        if (!v) return nullptr;
    }
    if (v->type != type) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "/%s", key);
        return nullptr;
    }
    return v;
}

// The unique id of a dictionary as text, from its KVUID entry.
bool readUID(DPDict* dict, char* text, size_t size) {
    const DPObj* v = dpDictRawValue(dict, "KVUID");
    if (v && v->type == DP_STRING && v->u.str) {
        size_t n = static_cast<size_t>(v->u.str->length);
        // A longer id is cut to leave room for the terminator: with the 64-byte buffers used here,
        // at most 63 bytes are kept.
        if (n >= size) n = size - 1;
        memcpy(text, v->u.str->bytes, n);
        text[n] = 0;
        return true;
    }
    // An id may also be stored as an integer; it is compared and handed out in its decimal form,
    // so 42 reads as the text 42.
    if (v && v->type == DP_INT) {
        snprintf(text, size, "%d", v->u.i);
        return true;
    }
    return false;
}

// The answer tells that an id exists, not that it was copied: a null buffer or a size below 1
// still gives 1, which lets callers just test for an id.
int copyOut(char* buffer, int size, const char* text) {
    if (buffer && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return 1;
}

// Tells which dictionaries get an id without being forced. The type is read as stored, so a /Type
// held through a reference does not count.
bool hasUIDType(DPDict* dict) {
    const DPObj* t = dpDictRawValue(dict, "Type");
    if (!t || t->type != DP_NAME || !t->u.name) return false;
    for (const char* k : {"Font", "FontDescriptor", "Encoding", "Metadata", "XObject"})
        if (strcmp(t->u.name->text, k) == 0) return true;
    return false;
}

// A C string as a PDF string made in the document's arena; unlike
// dpDictPutString, a dictionary without a document gets a heap string, not
// one in its own arena.
int putDocString(DPDict* dict, const char* key, const char* text) {
    DPName* name = dpNameCreate(key);
    if (!name) return kvnErrorCode();
    KVNChain* arena = dict->doc ? dict->doc->arena : nullptr;
    DPSTRING* s = dpStringCreate(arena, text, strlen(text));
    if (!s) return kvnErrorCode();
    DPObj v;
    return dpDictPut(dict, name, dpObjSetString(s, &v));
}

// Walks over dictionaries reachable from values; every dictionary and array
// is entered once, so shared and cyclic structures end.
struct DictWalk {
    DPDOC* doc;
    DPDictEnumDictsProc callback;
    void* user;
    std::unordered_set<const void*> seen;
    bool stopped = false;

    // Handles one value: a reference is followed, a stream counts as its dictionary, and an array
    // is opened element by element. Scalars end here. The depth grows by one for each nesting
    // level, and values deeper than kMaxWalkDepth are left out without an error.
    void value(const DPObj* v, int depth) {
        if (!v || stopped || depth > kMaxWalkDepth) return;
        if (v->type == DP_REF) v = dpDocGetObj(doc, v->u.id);
        if (!v) return;
        if (DPDict* d = dpObjDictOrStreamDict(v)) {
            dict(d, depth);
        } else if (dpTypeIsArray(v->type) && v->u.array && seen.insert(v->u.array).second) {
            DPArray* a = v->u.array;
            for (int32_t i = 0; i < a->count && !stopped; i++) value(&a->vector[i], depth + 1);
        }
    }

    void dict(DPDict* d, int depth) {
        // The dictionary is marked before the callback and before its entries, so a child that
        // refers back to its parent, as a page does to its page tree node, ends here instead of
        // looping.
        if (!seen.insert(d).second) return;
        // Parents are reported before their children. A nonzero answer sets `stopped`, which the
        // loops at every level test, so the whole walk unwinds without another call.
        if (callback(doc, d, user)) {
            stopped = true;
            return;
        }
        // Count and entries are read afresh on each turn, because the callback may have stored
        // into this dictionary and so moved its array.
        for (int32_t i = 0; i < d->count && !stopped; i++) value(&d->entries[i].value, depth + 1);
    }
};

// A depth-first search for the first string containing the text, in key order. It goes through
// references, nested dictionaries and stream dictionaries, but does not look inside arrays. The
// `seen` set ends cycles.
struct StringSearch {
    DPDOC* doc;
    const char* text;
    std::unordered_set<const DPDict*> seen;

    DPObj* dict(const DPDict* d, int depth) {
        if (!d || depth > kMaxWalkDepth || !seen.insert(d).second) return nullptr;
        for (int32_t i = 0; i < d->count; i++) {
            DPObj* v = &d->entries[i].value;
            if (v->type == DP_REF) v = dpDocGetObj(doc, v->u.id);
            if (!v) continue;
            // The string object itself is returned, either the value inside its entry or the
            // object a reference named, not a copy.
            if (v->type == DP_STRING && v->u.str && dpStringFind(v->u.str, text) >= 0) return v;
            if (DPObj* found = dict(dpObjDictOrStreamDict(v), depth + 1)) return found;
        }
        return nullptr;
    }
};

// Writes one entry as key, space, value, space, so entries can follow one another with no other
// separator. The text of the value comes from a hook and is freed here on both the success and the
// failure path.
int writeEntry(DPDOC* doc, const char* key, const DPObj* value, FILE* file) {
    // Operator values are internal markers, such as the KVUIDProtect entry made by
    // dpDictSetUIDProtect, and must not reach the file.
    if (value->type == DP_OPERATOR) return 0;
    char name[SZ_NAME_SIZE];
    szFormatName(key, name, sizeof name);
    uint64_t length = 0;
    auto objToBuffer = dpSyntaxGetHooks()->objToBuffer;
    // An entry's value is written as inside its dictionary: indirect values as references.
    char* text =
        objToBuffer ? objToBuffer(doc, value, 1, &length) : (KVN_PENDING("szObjToBuffer"), nullptr);
    if (!text) return kvnErrorCode();
    // The value is written by its length and not as a C string, so a zero byte in it would not cut
    // it short. The chain stops at the first write that fails.
    bool ok = fprintf(file, "%s ", name) >= 0 && fwrite(text, 1, length, file) == length &&
              fputc(' ', file) != EOF;
    free(text);
    if (!ok) return KVN_FAIL(KVN_ERR_WRITE_FAILED, "dpDictWriteEntries");
    return 0;
}

// Wraps the pointer only; the dictionary is shared with whoever else holds it.
DPObj makeDictValue(DPDict* dict) {
    DPObj v;
    v.type = DP_DICT;
    v.u.raw = 0;
    v.u.dict = dict;
    return v;
}

// The operand refers to the same dictionary, so a change made through the operand is seen by other
// holders of that dictionary.
int pushDict(DPParseContext* ctx, DPDict* dict) {
    DPObj v = makeDictValue(dict);
    return dpParseContextPush(ctx, &v);
}

// The entries loading adds to a page dictionary read from the key and value
// pairs (n operands): KVNValidStructure, stored on every page of a document
// whose structure is not trusted, and /Resources when the page has none of
// its own. 0 for any other dictionary. Keys added later grow the array.
int32_t pageLoadExtra(const DPObj* pairs, int32_t n) {
    // Examples: /Type /Page with no /Resources gives 2, with /Resources gives 1, and /Type /Pages
    // gives 0. Without a /Type pair the answer is 0 as well.
    bool page = false, resources = false;
    for (int32_t i = 0; i + 1 < n; i += 2) {
        if (pairs[i].type != DP_NAME || !pairs[i].u.name) continue;
        const char* key = pairs[i].u.name->text;
        if (key[0] == 'T' && strcmp(key, "Type") == 0) {
            // The value is taken as written: a /Type given as a reference is not a name, so it
            // gives 0 and costs only a later growth of the array.
            if (!dpObjIsName(&pairs[i + 1], "Page")) return 0;
            page = true;
        } else if (key[0] == 'R' && strcmp(key, "Resources") == 0) {
            resources = true;
        }
    }
    return page ? 1 + (resources ? 0 : 1) : 0;
}

// Stores the dictionary as the object with that id.
DPDict* registerAs(DPDOC* doc, DPDict* dict, DPObjId id) {
    // The object number and generation are taken out of the packed id. A nonzero result from the
    // store turns into none here, so callers need just one test.
    DPObj v = makeDictValue(dict);
    if (dpDocSetObj(doc, dpObjIdNumber(id), dpObjIdGeneration(id), &v)) return nullptr;
    return dict;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

DPDict* dpDictCreate(DPDOC* doc) { return doc ? dpDictCreateInArena(doc, doc->arena) : nullptr; }

DPDict* dpDictCreateInArena(DPDOC* doc, KVNChain* arena) {
    if (!doc) return nullptr;
    auto* d = static_cast<DPDict*>(kvnChainAllocr(arena, sizeof(DPDict)));
    if (!d) return nullptr;
    // All zero is the valid empty state: no id, no entries and a capacity of 0. The first store
    // then allocates the array.
    memset(d, 0, sizeof *d);
    d->doc = doc;
    d->arena = arena;
    return d;
}

// Takes a fresh object id, makes the dictionary in the document's arena and stores it under that
// id. None is returned if any of the three steps fails.
DPDict* dpDictCreateIndirect(DPDOC* doc) {
    if (!doc) return nullptr;
    DPObjId id = dpDocNewObjId(doc);
    if (!id) return nullptr;
    DPDict* d = dpDictCreate(doc);
    return d ? registerAs(doc, d, id) : nullptr;
}

// Gives a dictionary that already exists a new object id. It takes a fresh id on each call,
// whatever id the dictionary had before.
DPDict* dpDocRegisterDict(DPDOC* doc, DPDict* dict) {
    if (!doc || !dict) return nullptr;
    DPObjId id = dpDocNewObjId(doc);
    return id ? registerAs(doc, dict, id) : nullptr;
}

// Stores each entry of src into dst through dpDictPut, so a key present in both takes the value
// from src and keys found only in dst stay. The first failing store ends the copy and its code is
// returned, with the earlier entries already in dst.
int dpDictCopyContents(DPDict* dst, DPDict* src) {
    if (!dst || !src) return 0;
    return dpDictEnumContents(
        src,
        [](const char* key, DPObj* value, void* target) {
            // The unique id belongs to one dictionary; copying it would give two dictionaries the
            // same identity.
            if (strcmp(key, "KVUID") == 0) return 0;
            DPName* name = dpNameFind(key);
            return name ? dpDictPut(static_cast<DPDict*>(target), name, value) : 0;
        },
        dst);
}

// The copy shares the document and the arena of the source but starts without an object id and
// without a KVUID. A source with no document gives none, as dpDictCreateInArena requires one.
DPDict* dpDictCopy(DPDict* dict) {
    if (!dict) return nullptr;
    DPDict* copy = dpDictCreateInArena(dict->doc, dict->arena);
    if (!copy || dpDictCopyContents(copy, dict)) return nullptr;
    return copy;
}

// ---------------------------------------------------------------------------
// Lookup

DPObj* dpDictGet(DPDict* dict, const char* key, int type) {
    if (!dict) return nullptr;
    DPName* name = dpNameCreate(key);
    return name ? lookup(dict, name->text, type) : nullptr;
}

DPObj* dpDictGetByName(DPDict* dict, const DPName* name, int type) {
    return name ? lookup(dict, name->text, type) : nullptr;
}

// Accepts a dictionary value and nothing else; a stream is a type error here, while
// dpObjDictLookup takes the stream's dictionary.
DPObj* dpObjDictGet(const DPObj* value, const char* key, int type) {
    if (!value || value->type != DP_DICT) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a dictionary");
        return nullptr;
    }
    return dpDictGet(value->u.dict, key, type);
}

// Has three kinds of answer. A value that is no dictionary or stream, or a null name, gives the
// shared null object with no error; a missing key records an error and gives none; otherwise the
// value comes back with its reference followed, which may itself be none.
DPObj* dpObjDictLookup(const DPObj* value, const DPName* name) {
    DPDict* dict = dpObjDictOrStreamDict(value);
    if (!dict || !name) return dpObjNull();
    DPObj* v = dpDictRawValue(dict, name->text);
    if (!v) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "/%s missing from dictionary", name->text);
        return nullptr;
    }
    return v->type == DP_REF ? dpDocGetObj(dict->doc, v->u.id) : v;
}

// As dpDictGet, but integer and real both pass, which a single type argument could not express.
// The caller must test the type of the result before reading its number.
DPObj* dpDictGetNumber(DPDict* dict, const char* key) {
    if (!dict) return nullptr;
    DPName* name = dpNameCreate(key);
    if (!name) return nullptr;
    DPObj* v = dpDictRawValue(dict, name->text);
    if (!v) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "/%s Missing from dictionary", key);
        return nullptr;
    }
    if (v->type == DP_REF) v = dpDocGetObj(dict->doc, v->u.id);
    if (!v) return nullptr;
    if (v->type != DP_INT && v->type != DP_REAL) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "/%s", key);
        return nullptr;
    }
    return v;
}

// Gives the length in bytes of the UTF-8 text, so an empty string is 0. A missing key, a wrong
// type, an unusable buffer or a failed allocation gives -1, and the buffer is then left untouched.
int dpDictGetStr(DPDict* dict, const char* key, char* buffer, int size) {
    DPObj* v = dpDictGet(dict, key, DP_STRING);
    if (!v || !v->u.str || !buffer || size < 1) return -1;
    // No more than the units that can reach the buffer are converted.
    const DPSTRING* s = v->u.str;
    // The cap is two source bytes for each buffer byte, plus two: a 10-byte buffer takes at most
    // 22 bytes of the string, however long it is. This bounds the temporary allocation too.
    uint64_t n = s->length < 2 * static_cast<uint64_t>(size) + 2 ? s->length
                                                                 : 2 * static_cast<uint64_t>(size) + 2;
    auto* text = static_cast<ichar*>(kvnMalloc((n + 1) * sizeof(ichar), "dpDictGetStr"));
    if (!text) return -1;
    istrncpyc(text, reinterpret_cast<const char*>(s->bytes), static_cast<int>(n));
    istrtoUTF8(buffer, size, text);
    free(text);
    return static_cast<int>(strlen(buffer));
}

// Records no error when the key is absent. The pointer leads into the entries array, so it holds
// only until a store or a removal moves the entries.
DPDictEntry* dpDictGetEntry(const DPDict* dict, const DPName* name) {
    return name ? findEntry(dict, name->text) : nullptr;
}

const char* dpDictEntryKey(const DPDictEntry* entry) { return entry ? entry->key : nullptr; }

DPObj* dpDictEntryValue(DPDictEntry* entry) { return entry ? &entry->value : nullptr; }

// Index order is key order, not the order in which the entries were stored. Any index outside 0 to
// count - 1 gives none.
DPDictEntry* dpDictEntryAt(const DPDict* dict, int32_t index) {
    return dict && index >= 0 && index < dict->count ? &dict->entries[index] : nullptr;
}

int32_t dpDictCount(const DPDict* dict) { return dict ? dict->count : 0; }

DPObjId dpDictGetId(const DPDict* dict) { return dict ? dict->id : 0; }

// Tests the pointer alone; nothing inside the dictionary is checked.
int dpDictValid(const DPDict* dict) { return dict != nullptr; }

// A dictionary without a document gives the same error as a null one.
DPDOC* dpDictGetDoc(const DPDict* dict) {
    if (dict && dict->doc) return dict->doc;
    KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Badly formed dictionary");
    return nullptr;
}

// ---------------------------------------------------------------------------
// Store and remove

int dpDictPut(DPDict* dict, const DPName* name, const DPObj* value) {
    if (!dict || !name || !value) return 0;
    return dpDictPutInternal(dict, name, value);
}

// Stores a copy of the value, replacing that of an equal key or inserting a new entry at its place
// in key order. A store into a dictionary that has an object id may also drop its KVUID, so entry
// pointers taken earlier must not be used afterwards.
int dpDictPutInternal(DPDict* dict, const DPName* name, const DPObj* value) {
    DPObj stored;
    // The copy is made before the array is touched. A failure therefore leaves the dictionary
    // unchanged, and `value` may point into these same entries, which can move below.
    int rc = dpObjCopyForStore(dict->doc, dict->arena, value, &stored);
    if (rc) return rc;
    bool found = false;
    // Files mostly write keys in order: a key after the last one needs no search.
    int32_t n = dict->count;
    int32_t at = n && dpNameTextCompare(dict->entries[n - 1].key, name->text) < 0
                     ? n
                     : findIndex(dict, name->text, &found);
    if (!found) {
        if (dict->count == dict->capacity) {
            // Growing by half keeps repeated stores cheap: the capacities run 4, 6, 9, 13.
            // Replacing a value does not come here, so it needs no room.
            int32_t grown = dict->capacity < 4 ? 4 : dict->capacity + dict->capacity / 2;
            if (int grc = reserve(dict, grown)) return grc;
        }
        DPDictEntry* slot = &dict->entries[at];
        // Opens a gap at the key's place; for a key that belongs last this moves nothing.
        memmove(slot + 1, slot, size_t(dict->count - at) * sizeof(DPDictEntry));
        // The key is the interned text itself, not a copy. The pointer comparison in findIndex
        // relies on this, so a key must come from a DPName.
        slot->key = name->text;
        dict->count++;
    }
    dict->entries[at].value = stored;
    bool isUID = strcmp(name->text, "KVUID") == 0;
    // The object table is told when an id is stored in a dictionary that already has an object id;
    // for one numbered later, dpDictSetId does this.
    if (isUID && dict->id) dpObjTableNoteUID(dict, 0);
    // A changed dictionary loses its identity unless it is protected.
    if (stored.type != DP_OPERATOR && dict->id && !isUID) {
        // The KVUID goes unless a KVUIDProtect entry or the global keep setting holds it. Storing
        // an operator value, such as that marker, is not a change, nor is storing the KVUID, which
        // would otherwise remove itself at once.
        DPDictEntry* uid = dpDictRawEntry(dict, "KVUID");
        if (uid && (uid->value.type == DP_STRING || uid->value.type == DP_INT) &&
            !dpDictRawEntry(dict, "KVUIDProtect") && !dpGetKeepUIDs())
            removeEntry(dict, uid);
    }
    return 0;
}

int dpDictPutNameStr(DPDict* dict, const char* key, const char* name) {
    if (!dict || !key || !name) return 0;
    DPName* k = dpNameCreate(key);
    if (!k) return kvnErrorCode();
    DPObj v;
    // dpObjSetName shows a failure through the type of the value it gives back, so the type is
    // tested before anything is stored.
    if (dpObjSetName(name, &v)->type != DP_NAME) return kvnErrorCode();
    return dpDictPut(dict, k, &v);
}

int dpDictPutDict(DPDict* dict, const char* key, DPDict* dict2) {
    if (!dict || !key || !dict2) return 0;
    DPName* k = dpNameCreate(key);
    if (!k) return kvnErrorCode();
    DPObj v = makeDictValue(dict2);
    return dpDictPut(dict, k, &v);
}

// A missing dictionary value or value is no change and gives 0, but a value of another type, a
// stream included, is an error.
int dpDictPutObj(const DPObj* dictValue, const DPName* name, const DPObj* value) {
    if (!dictValue || !value) return 0;
    if (dictValue->type != DP_DICT) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Dictionary required for dpDictPutObj");
    return dpDictPut(dictValue->u.dict, name, value);
}

int dpDictSetModDate(DPDict* dict) { return dict ? putDocString(dict, "ModDate", pdfDateNow()) : 0; }

int dpDictSetCreationDate(DPDict* dict) {
    return dict ? putDocString(dict, "CreationDate", pdfDateNow()) : 0;
}

// Sets the object id, reports the change to the object table together with the former id, and
// then, when unique ids are enabled, records the KVUID in the cross-reference data.
void dpDictSetId(DPDict* dict, DPObjId id) {
    if (!dict) return;
    DPObjId former = dict->id;
    // The id has to be in place first: dpDictGetUIDStr treats a dictionary with id 0 as having no
    // unique id, and an existing KVUID would then be missed below.
    dict->id = id;
    dpObjTableNoteUID(dict, former);
    char uid[kUIDLength + 1];
    if (dpGetUniqueIdsEnabled() && dpDictMakeUIDStr(uid, sizeof uid, dict, 0) &&
        dpXRefSetUID(dict->doc, id, uid))
        kvnErrorTolerate("the unique id is an extra; the dictionary keeps its object id");
}

// Unlike a store, a removal leaves the KVUID in place even though the content changes. A key that
// is absent is no change.
void dpDictRemove(DPDict* dict, const DPName* name) {
    DPDictEntry* e = dpDictGetEntry(dict, name);
    if (e) removeEntry(dict, e);
}

void dpDictClear(DPDict* dict) {
    if (!dict) return;
    // The old array stays in the arena unreached, as pointers into it may.
    dict->entries = nullptr;
    dict->capacity = 0;
    dict->count = 0;
}

DPDict* dpDictFromArray(DPDOC* doc, DPArray* array) {
    DPDict* dict = dpDictCreate(doc);
    if (!dict || !array) return dict;
    // Sized for every pair at once: five elements reserve two entries, and the loop stores the
    // pairs at 0 and 2. A repeated key takes its later value and leaves an entry unused.
    if (reserve(dict, array->count / 2)) return nullptr;
    // A last key without a value is left out.
    for (int32_t i = 0; i + 1 < array->count; i += 2) {
        const DPObj* key = &array->vector[i];
        if (key->type != DP_NAME || !key->u.name) {
            KVN_ERROR(KVN_ERR_SYNTAX, "Cannot convert array to dict");
            return nullptr;
        }
        if (dpDictPut(dict, key->u.name, &array->vector[i + 1])) return nullptr;
    }
    return dict;
}

// ---------------------------------------------------------------------------
// Walking

int dpDictEnumContents(DPDict* dict, DPDictEnumProc callback, void* user) {
    if (!dict || !callback || dict->count == 0) return 0;
    // The keys are taken first: the callback may store into the dictionary,
    // and the entries it adds are not visited.
    int32_t n = dict->count;
    // Copying the key pointers is enough, since the keys are interned texts that do not move when
    // the entries do.
    auto** keys = static_cast<const char**>(
        kvnMalloc(static_cast<size_t>(n) * sizeof(const char*), "dpDictEnumContents array"));
    if (!keys) return kvnErrorCode();
    for (int32_t i = 0; i < n; i++) keys[i] = dict->entries[i].key;
    int rc = 0;
    for (int32_t i = 0; i < n && rc == 0; i++) {
        // A store of a new key moves the entries: find the key again then.
        DPDictEntry* e = i < dict->count && dict->entries[i].key == keys[i]
                             ? &dict->entries[i]
                             : findEntry(dict, keys[i]);
        // A key the callback removed before its turn is no longer found and is passed over.
        if (e) rc = callback(e->key, &e->value, user);
    }
    free(keys);
    return rc;
}

// Visits the given dictionary first, then the dictionaries reachable from it. When the callback
// stops the walk, the result is the recorded error code and not the callback's own answer, so a
// callback that stops for a failure should record it.
int dpDictEnumDicts(DPDOC* doc, DPDict* dict, DPDictEnumDictsProc callback, void* user) {
    if (!doc || !dict || !callback) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Invalid dictionary");
    DictWalk walk{doc, callback, user, {}};
    walk.dict(dict, 0);
    return walk.stopped ? kvnErrorCode() : 0;
}

// The same walk from any value: an array or a reference is opened, and a scalar ends with no call
// and 0.
int dpDocEnumObjDicts(DPDOC* doc, const DPObj* value, DPDictEnumDictsProc callback, void* user) {
    if (!doc || !callback) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Invalid dictionary");
    DictWalk walk{doc, callback, user, {}};
    walk.value(value, 0);
    return walk.stopped ? kvnErrorCode() : 0;
}

DPObj* dpDictFindString(DPDOC* doc, const DPObj* dictValue, const char* text) {
    if (!dictValue || dictValue->type != DP_DICT) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a dictionary");
        return nullptr;
    }
    StringSearch search{doc, text, {}};
    return search.dict(dictValue->u.dict, 0);
}

// Gives 0 for equal and 1 for different, so it reads like a comparison without an order. Two null
// dictionaries are equal; a null and a real one are not.
int dpDictCompare(DPDict* a, DPDict* b) {
    if (a == b) return 0;
    if (!a || !b || a->count != b->count) return 1;
    for (int32_t i = 0; i < a->count; i++) {
        const DPDictEntry* e = &a->entries[i];
        // Equal counts and unique keys make one direction enough: if each key of `a` is in `b`,
        // then `b` has no others. Values are handed to dpObjEqual as stored, with no reference
        // followed here.
        const DPObj* other = dpDictRawValue(b, e->key);
        if (!other || !dpObjEqual(&e->value, other)) {
            KVN_ERROR(KVN_ERR_CANCEL, "dicts differ");
            kvnErrorTolerate("differing dictionaries are an answer, not a failure");
            return 1;
        }
    }
    return 0;
}

// Writes the entries alone, without the enclosing << and >>, which are the caller's to write. The
// first failure ends it, with the earlier entries already in the file.
int dpDictWriteEntries(FILE* file, DPDict* dict) {
    if (!file || !dict) return 0;
    for (int32_t i = 0; i < dict->count; i++) {
        const DPDictEntry* e = &dict->entries[i];
        // TagName is held back here only; dpDictWriteEntry writes it when asked to.
        if (strcmp(e->key, "TagName") == 0) continue;
        if (int rc = writeEntry(dict->doc, e->key, &e->value, file)) return rc;
    }
    return 0;
}

int dpDictWriteEntry(DPDOC* doc, const char* key, const DPObj* value, FILE* file) {
    if (!key || !value || !file) return 0;
    return writeEntry(doc, key, value, file);
}

void dpDictDump(DPDict* dict, int depth) {
    if (!dict) return;
    if (!dict->doc) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Badly formed dictionary");
        return;
    }
    for (int32_t i = 0; i < dict->count; i++)
        kvnDebug(__FILE__, __LINE__, "%*s/%s %s", depth * 2, "", dict->entries[i].key,
                 dpObjToStr(&dict->entries[i].value));
}

// Frees the nodes and nothing they refer to. The next pointer is read before its node is freed.
void dpDictNodeListFree(DPDictNode* list) {
    while (list) {
        DPDictNode* next = list->next;
        free(list);
        list = next;
    }
}

// ---------------------------------------------------------------------------
// Unique ids

int dpDictGetUIDStr(char* buffer, int size, DPDict* dict) {
    // The buffer is emptied first, so it holds a valid empty text even when the answer is 0.
    if (buffer && size > 0) buffer[0] = 0;
    char uid[64];
    // A dictionary that is not an indirect object has no identity to give, even if it carries a
    // KVUID entry.
    if (!dict || !dict->id || !readUID(dict, uid, sizeof uid)) return 0;
    return copyOut(buffer, size, uid);
}

int dpObjGetUIDStr(char* buffer, int size, const DPObj* value) {
    return dpDictGetUIDStr(buffer, size, dpObjDictOrStreamDict(value));
}

// Gives the present id or makes one. A new id is made when `force` is set or the /Type is one that
// hasUIDType lists; otherwise the answer is 0. A failed store also gives 0, so a text is not
// handed out that the dictionary does not hold.
int dpDictMakeUIDStr(char* buffer, int size, DPDict* dict, int force) {
    if (dpDictGetUIDStr(buffer, size, dict)) return 1;
    if (!dict || !(force || hasUIDType(dict))) return 0;
    char uid[kUIDLength + 1];
    randomName(uid, sizeof uid);
    if (putDocString(dict, "KVUID", uid)) return 0;
    return copyOut(buffer, size, uid);
}

// With unique ids switched off, even an id already stored is not reported, and the buffer is left
// as it was.
int dpDictGetUID(char* buffer, int size, DPDict* dict) {
    return dpGetUniqueIdsEnabled() ? dpDictMakeUIDStr(buffer, size, dict, 0) : 0;
}

int dpDictSetUID(DPDict* dict, const char* text) {
    if (!dict || !text) return 0;
    char uid[64];
    if (dict->id && readUID(dict, uid, sizeof uid)) {
        const DPObj* v = dpDictRawValue(dict, "KVUID");
        // A string id counts as the same when the first 19 characters agree; an integer id must
        // match the whole decimal text. When they agree the store is skipped and the entry keeps
        // its form, so an integer 42 given the text 42 stays an integer.
        bool same = v->type == DP_STRING ? strncmp(uid, text, kUIDLength) == 0 : strcmp(uid, text) == 0;
        if (same) return 0;
    }
    return putDocString(dict, "KVUID", text);
}

int dpDictSetUIDProtect(DPDict* dict, int flag) {
    if (!dict) return 0;
    DPName* name = dpNameCreate("KVUIDProtect");
    if (!name) return kvnErrorCode();
    if (!flag) {
        dpDictRemove(dict, name);
        return 0;
    }
    // The marker's presence is what protects; its value is not read by the test in
    // dpDictPutInternal. Being an operator, it is skipped by writeEntry and storing it does not
    // drop the KVUID it is meant to keep.
    DPObj marker;
    marker.type = DP_OPERATOR;
    marker.u.raw = 0;
    marker.u.i = 1;
    return dpDictPut(dict, name, &marker);
}

// ---------------------------------------------------------------------------
// Operators

int dpfDictBegin(DPParseContext* ctx) {
    // Checked before anything is pushed, so a dictionary nested too deep leaves both stacks as
    // they were.
    if (ctx->dictTop + 1 >= DP_DICTSTACK_MAX) return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Dictionary stack");
    DPDict* dict = dpDictCreateInArena(ctx->doc, ctx->arena);
    if (!dict) return kvnErrorCode();
    DPObj mark;
    mark.type = DP_DICT_MARK;
    mark.u.raw = 0;
    // The mark carries the level it opens, so dpfDictEnd can tell its own mark from one of another
    // level. dictLevel itself is raised last, when both pushes are done.
    mark.u.i = ctx->dictLevel + 1;
    if (int rc = dpParseContextPush(ctx, &mark)) return rc;
    dpParseContextDictPush(ctx, dict);
    ctx->dictLevel++;
    return 0;
}

// Collects the operands above the nearest mark into the dictionary dpfDictBegin made, then
// replaces mark and operands with that dictionary. For << /A 1 /B 2 >> on an empty stack the mark
// is at 0 and opTop at 4, so n is 4 and the pairs start at 1 and 3.
int dpfDictEnd(DPParseContext* ctx) {
    if (ctx->dictTop < ctx->dictFloor) return KVN_FAIL(KVN_ERR_SYNTAX, "No corresponding '<<' for '>>'");
    int32_t mark = ctx->opTop;
    while (mark >= 0 && ctx->ops[mark].type != DP_DICT_MARK) mark--;
    if (mark >= 0 && ctx->ops[mark].u.i != ctx->dictLevel) {
        return KVN_FAIL(KVN_ERR_UNMATCHED_MARK, "Expected dictionary mark not on stack (%d != %d)",
                        ctx->ops[mark].u.i, ctx->dictLevel);
    }
    // With no mark found, mark is -1 and n covers the whole operand stack.
    int32_t n = ctx->opTop - mark;
    // An odd count means a key has no value. The operands, the mark and the open dictionary are
    // all taken off and the level lowered before failing, so an enclosing dictionary still finds
    // its own mark at its own level.
    if (n % 2) {
        ctx->opTop -= n;
        dpParseContextPop(ctx);
        dpParseContextDictPop(ctx);
        ctx->dictLevel--;
        return KVN_FAIL(KVN_ERR_SYNTAX, "Missing value from dictionary");
    }
    DPDict* dict = ctx->dictStack[ctx->dictTop];
    // The array is made once at its full size; a page's has room for what
    // loading the page adds.
    if (n > 0)
        if (int rc = reserve(dict, dict->count + n / 2 + pageLoadExtra(ctx->ops + mark + 1, n)))
            return rc;
    // n is even here, so each key below opTop has its value just above it. A key written twice
    // keeps the later value, as the second store replaces the first.
    for (int32_t i = mark + 1; i < ctx->opTop; i += 2) {
        const DPObj* key = &ctx->ops[i];
        if (key->type != DP_NAME || !key->u.name) return KVN_FAIL(KVN_ERR_SYNTAX, "Dictionary key not a name");
        if (int rc = dpDictPutInternal(dict, key->u.name, &ctx->ops[i + 1])) return rc;
    }
    ctx->opTop -= n;
    // Without a mark this records the underflow; the dictionary is still pushed.
    dpParseContextPop(ctx);
    dpParseContextDictPop(ctx);
    ctx->dictLevel--;
    return pushDict(ctx, dict);
}

// Takes the key from the top and the container beneath it. A container that is not a dictionary
// gives false and not an error, but a key that is not a name is a type error.
int dpfKnown(DPParseContext* ctx) {
    DPObj* k = dpParseContextPop(ctx);
    DPObj* c = k ? dpParseContextPop(ctx) : nullptr;
    if (!c) return KVN_ERR_STACK_UNDERFLOW;
    if (k->type != DP_NAME) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Key must be a name");
    bool known = c->type == DP_DICT && dpDictGetEntry(c->u.dict, k->u.name);
    DPObj v;
    return dpParseContextPush(ctx, dpObjSetBool(known, &v));
}

// The bottom entry of the dictionary stack serves as the user dictionary; a dictTop below 0 means
// the stack is empty.
int dpfUserDict(DPParseContext* ctx) {
    if (ctx->dictTop < 0) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Dict stack");
    return pushDict(ctx, ctx->dictStack[0]);
}

// Pushes the innermost open dictionary as an operand and leaves it on the dictionary stack.
// Between << and >> it does not yet hold the pairs being read, since dpfDictEnd stores them.
int dpfCurrentDict(DPParseContext* ctx) {
    if (ctx->dictTop < 0) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Dict stack");
    return pushDict(ctx, ctx->dictStack[ctx->dictTop]);
}
