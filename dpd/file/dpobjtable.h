// The object table of a document: indirect objects loaded on demand, the R
// operator, object ids handed out and deleted, the marks used around saving,
// and the private unique ids kept per object.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPObjSlot {
    DPObjId id;
    // 0: reachable and not yet written; 1: unreachable, or written and
    // released (a slot whose flag is set and whose value is gone is loaded
    // anew when asked for).
    uint8_t flag;
    // The error of a read from the file that failed for a reason lying in the
    // file, else 0: later asks answer none at once, with that code again,
    // instead of reading its text again (a font that cannot be loaded is
    // asked for at every text operator). A recovery of the file or a stored
    // value clears it.
    int32_t failedRc;
    DPObj* value;  // none: not loaded, forgotten or released
};

enum { DP_OBJ_LOADING_MAX = 64 };

// The look-up of loaded objects by unique id (dpobjtable.cpp).
struct DPUIDIndex;

struct DPObjTable {
    DPObjSlot* slots;
    int32_t count;
    // The slots below `sorted` are in id order. The rest were appended since,
    // each the only slot of its number and listed in `byNumber`; they are
    // merged in when an id-ordered index is asked for, so that objects loaded
    // in any order do not move the table once per object.
    int32_t sorted;
    KVNBuff* buffer;   // holds the slot vector
    int32_t capacity;
    // Objects whose loading is under way, innermost last: a definition that
    // needs itself (a stream whose Length refers to the stream) ends there.
    int32_t loadingDepth;
    DPObjId loading[DP_OBJ_LOADING_MAX];
    // Loads refused for the moment only (a definition that needs itself,
    // nesting too deep, an object stream asked for while one is read): a
    // failure around one may come out otherwise elsewhere, so it is not
    // remembered as unloadable.
    uint32_t refusals;
    // Streams of the document arena taken out of their slots: their feeds
    // are freed with the table.
    KVNBuff* retired;
    // While set (by the writer), the id of every object stored is added, so
    // that objects loaded only to be written can be dropped again.
    KVNBuff* loadLog;
    // Per object number below `numbered`: the index + 1 of its first slot, 0
    // when it has none. Numbers are dense in most files, so most look-ups
    // need no bisection; higher numbers are bisected for.
    int32_t* byNumber;
    uint32_t numbered;
    // Loaded objects by unique id, made at the first look-up and kept by the
    // notes below; none until then.
    DPUIDIndex* uidIndex;
};

// Table life.
DPObjTable* dpObjTableCreate();
void dpObjTableFree(DPDOC* doc);
// Forgets every failed read, for when what the file says of the objects
// changed (a recovery, a security handler started).
void dpObjTableForgetFailures(DPDOC* doc);
// The slot index of the id, or -1; with insert a missing slot is made at its
// place, with its id (the value left to the caller). Indexes follow id order.
int64_t dpObjTableSearch(DPDOC* doc, uint32_t number, uint32_t generation, int insert);
// The index of the object's slot when it holds a value, else -1.
int64_t dpObjTableIndex(DPDOC* doc, DPObjId id);
DPObjSlot* dpObjTableGetSlot(DPObjTable* table, int64_t index);
// The object's slot, or none; valid until a slot is made or an index asked
// for.
DPObjSlot* dpObjTableFind(DPDOC* doc, DPObjId id);

// Objects.
//
// The object's value, loading it when needed; none when it does not exist or
// cannot be loaded.
DPObj* dpDocGetObj(DPDOC* doc, DPObjId id);
// Loads an object from the file into the arena; the value from the table,
// or none.
DPObj* dpDocLoadObj(DPDOC* doc, DPObjId id, KVNChain* arena);
// The same, with one recovery of the file and a second try.
DPObj* dpDocLoadObjRepair(DPDOC* doc, DPObjId id, KVNChain* arena);
// Stores a copy of the value under a new object id (only the id without a
// value); the stored value, or none.
DPObj* dpDocAddObj(DPDOC* doc, const DPObj* value, DPObjId* id);
// Stores a copy of the value as that object; 0 or the error code.
int dpDocSetObj(DPDOC* doc, uint32_t number, uint32_t generation, const DPObj* value);
// Clears the slot's value (the value stays in the arena).
void dpDocForgetObj(DPDOC* doc, DPObjId id);
// Frees a stream's feeds and record when the slot holds one; clears the value.
void dpDocFreeObj(DPDOC* doc, DPObjId id);
int dpDocGetObjFlags(DPDOC* doc, DPObjId id);
void dpDocSetObjFlag(DPDOC* doc, DPObjId id, int flag);
void dpDocClearObjFlags(DPDOC* doc);
// The id of the first loaded dictionary or stream with that unique id, in id
// order; 0. With list set, every loaded unique id is logged on the way.
DPObjId dpDocFindDictByUID(DPDOC* doc, const char* text, int list);
// Keeps the look-up by unique id right: called when the dictionary's unique
// id was stored or its object id set. The dictionary is noted under its id;
// the former id's slot, which may still hold it, is checked at every look-up
// from then on. Nothing is recorded on failure (the look-up is made afresh).
void dpObjTableNoteUID(DPDict* dict, DPObjId formerId);

// The R operator.
int dpfRef(DPParseContext* ctx);

// Cross-reference entries.
//
// A new object id, or 0.
DPObjId dpXRefNewObjId(DPDOC* doc);
DPObjId dpDocNewObjId(DPDOC* doc);
// Frees the object's number for reuse with the next generation; 0 or 3.
int dpXRefDeleteObj(DPDOC* doc, DPObjId id);
int32_t dpXRefCount(DPDOC* doc);
// The id of entry i when it is in use and has an offset or a type; else 0.
DPObjId dpXRefGetIdAt(DPDOC* doc, int32_t i);
void dpXRefSetInUse(DPDOC* doc, DPObjId id, int flag);
void dpXRefMarkEntry(DPDOC* doc, DPObjId id, int mark);
void dpXRefClearMarks(DPDOC* doc);
// 0 for id 0 or no entry; 1 for a free entry; else the entry's mark.
int dpXRefGetState(DPDOC* doc, DPObjId id);

// Private unique ids.
//
// Records the unique-id text in the cross-reference entry of the object.
int dpXRefSetUID(DPDOC* doc, DPObjId id, const char* text);
DPObjId dpXRefFindUID(DPDOC* doc, const char* text);
// Gives every dictionary object a unique id; with fonts set, answers a new
// dictionary listing the document's font dictionaries ("Font0", ...).
DPDict* dpXRefAddUIDs(DPDOC* doc, int fonts);
