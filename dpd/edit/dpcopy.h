// Deep copy of values between documents, with the per-destination record of
// what was imported from which source (each source object is copied once),
// and the copy and merge utilities of dictionaries within one document.
// (dpDictCopyContents lives with the dictionaries.)
#pragma once

#include <cstdint>

#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dptypes.h"

struct XRefImports;

// Copies the value from the source document into the destination; the copy
// goes to out. Every indirect object reached is copied once into a new object
// of the destination (recorded in the destination's import list), or matched
// to the destination's object with the same private unique id. An object that
// cannot be loaded becomes a null value; a failure to allocate or to copy a
// stream's data fails the copy (out is then null). With flag 0 link actions
// lose destinations that are not the engine's page links. Missing arguments:
// nothing happens, 0. 0 or the error code.
int dpObjDeepCopy(DPDOC* dst, DPDOC* src, const DPObj* value, DPObj* out, int flag);
// The same; the name the copy is known by in the dictionary code.
int dpDocCopyObj(DPDOC* dst, DPDOC* src, const DPObj* value, DPObj* out, int flag);
// A new dictionary of the destination holding copies of the entries (a page
// dictionary without Parent and B); none on failure.
DPDict* dpDocCopyDict(DPDOC* dst, DPDOC* src, DPDict* dict, int flag);

// The destination id of an object already imported from the source, or 0
// (an object with a private unique id the destination also has is recorded
// and answered); the source id itself when both documents are the same.
DPObjId dpXRefImportFind(DPDOC* dst, DPDOC* src, DPObjId srcId);
// Records that the source object was copied as dstId (a pair already
// recorded is kept); 0 or the error code.
int dpXRefImportAdd(DPDOC* dst, DPObjId dstId, DPDOC* src, DPObjId srcId);
// Frees the list of objects a document imported from other documents.
void dpXRefFreeImports(XRefImports* imports);

// Within one document.
//
// A deep copy of a direct value: strings, arrays and dictionaries (without
// KVUID) are new; references, streams and other values stay. 0 or the error
// code.
int dpValueDeepCopy(DPDOC* doc, const DPObj* value, DPObj* out);
// Puts a deep copy of every entry of source except KVUID into destination.
int dpDictDeepCopyContents(DPDOC* doc, DPDict* dst, DPDict* src);
// Merges source into destination: dictionaries present in both are merged
// recursively, every other entry (KVUID excepted) replaces the destination's.
int dpDictMergeDeep(DPDOC* doc, DPDict* dst, DPDict* src);
// Enumeration callback finding a check box's "on" state: records the first
// key other than "Off" (a DPName** record) and stops with 31.
int dpGetOnStateNameCB(const char* key, DPObj* value, void* record);
