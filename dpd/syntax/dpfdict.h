// PDF dictionaries in key order, the engine's private unique ids and the
// dictionary operators of the interpreter.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPDict {
    DPDOC* doc;            // a dictionary without one is badly formed
    KVNChain* arena;       // holds the record, its entry array and the values copied in
    DPDictEntry* entries;  // `count` entries in the byte order of the key texts
    int32_t count;
    int32_t capacity;  // entries the array has room for
    DPObjId id;        // set when the dictionary is an indirect object
    // The page-tree walk's mark on a page it met: a number of that walk's
    // own, 0 for none. Kept here, not as an entry, so that marking the many
    // pages costs no memory; never written to a file and not copied.
    uint32_t pageWalkMark;
};
static_assert(sizeof(DPDict) == 40, "the walk's mark sits in what was padding");

// Entries sit side by side in one array taken from the arena, in key order.
// A pointer to an entry or its value holds only until the next store to or
// removal from the same dictionary: a new key moves the entries after it, and
// a store into an indirect dictionary may drop its KVUID entry. Copy what you
// need, or look the key up again after a change.
struct DPDictEntry {
    const char* key;   // the text of the interned key name
    DPObj value;
};

// A singly linked heap list of dictionaries.
struct DPDictNode {
    DPDict* item;
    DPDictNode* next;
};

typedef int (*DPDictEnumProc)(const char* key, DPObj* value, void* user);
typedef int (*DPDictEnumDictsProc)(DPDOC* doc, DPDict* dict, void* user);

// Creation.
DPDict* dpDictCreate(DPDOC* doc);
DPDict* dpDictCreateInArena(DPDOC* doc, KVNChain* arena);
DPDict* dpDictCreateIndirect(DPDOC* doc);
DPDict* dpDocRegisterDict(DPDOC* doc, DPDict* dict);
DPDict* dpDictCopy(DPDict* dict);
// Puts every entry of source except KVUID into destination; 0 or the error code.
int dpDictCopyContents(DPDict* dst, DPDict* src);

// Lookup; references resolve unless type 10 is asked for.
DPObj* dpDictGet(DPDict* dict, const char* key, int type);
DPObj* dpDictGetByName(DPDict* dict, const DPName* name, int type);
DPObj* dpObjDictGet(const DPObj* value, const char* key, int type);
DPObj* dpObjDictLookup(const DPObj* value, const DPName* name);
DPObj* dpDictGetNumber(DPDict* dict, const char* key);
// The string value as UTF-8 text in the caller's buffer of size bytes, cut
// at a character boundary; its byte length, or -1.
int dpDictGetStr(DPDict* dict, const char* key, char* buffer, int size);
DPDictEntry* dpDictGetEntry(const DPDict* dict, const DPName* name);
const char* dpDictEntryKey(const DPDictEntry* entry);
DPObj* dpDictEntryValue(DPDictEntry* entry);
// The entry at `index` in key order (0 to dpDictCount - 1), or none.
DPDictEntry* dpDictEntryAt(const DPDict* dict, int32_t index);
int32_t dpDictCount(const DPDict* dict);
DPObjId dpDictGetId(const DPDict* dict);
int dpDictValid(const DPDict* dict);
DPDOC* dpDictGetDoc(const DPDict* dict);

// Store and remove.
int dpDictPut(DPDict* dict, const DPName* name, const DPObj* value);
int dpDictPutInternal(DPDict* dict, const DPName* name, const DPObj* value);
int dpDictPutNameStr(DPDict* dict, const char* key, const char* name);
int dpDictPutDict(DPDict* dict, const char* key, DPDict* dict2);
int dpDictPutObj(const DPObj* dictValue, const DPName* name, const DPObj* value);
int dpDictSetModDate(DPDict* dict);
int dpDictSetCreationDate(DPDict* dict);
void dpDictSetId(DPDict* dict, DPObjId id);
void dpDictRemove(DPDict* dict, const DPName* name);
void dpDictClear(DPDict* dict);
DPDict* dpDictFromArray(DPDOC* doc, DPArray* array);

// Walking.
int dpDictEnumContents(DPDict* dict, DPDictEnumProc callback, void* user);
int dpDictEnumDicts(DPDOC* doc, DPDict* dict, DPDictEnumDictsProc callback, void* user);
int dpDocEnumObjDicts(DPDOC* doc, const DPObj* value, DPDictEnumDictsProc callback, void* user);
DPObj* dpDictFindString(DPDOC* doc, const DPObj* dictValue, const char* text);
// 0 when equal, 1 when different.
int dpDictCompare(DPDict* a, DPDict* b);
int dpDictWriteEntries(FILE* file, DPDict* dict);
int dpDictWriteEntry(DPDOC* doc, const char* key, const DPObj* value, FILE* file);
void dpDictDump(DPDict* dict, int depth);
void dpDictNodeListFree(DPDictNode* list);

// Unique ids: answer 1 with the id in the buffer, else 0.
int dpDictGetUIDStr(char* buffer, int size, DPDict* dict);
int dpObjGetUIDStr(char* buffer, int size, const DPObj* value);
int dpDictMakeUIDStr(char* buffer, int size, DPDict* dict, int force);
int dpDictGetUID(char* buffer, int size, DPDict* dict);
int dpDictSetUID(DPDict* dict, const char* text);
int dpDictSetUIDProtect(DPDict* dict, int flag);

// Operators: << >> known userdict/systemdict/FontDirectory currentdict/currentdic.
int dpfDictBegin(DPParseContext* ctx);
int dpfDictEnd(DPParseContext* ctx);
int dpfKnown(DPParseContext* ctx);
int dpfUserDict(DPParseContext* ctx);
int dpfCurrentDict(DPParseContext* ctx);
