// PDF values: constructors, typed accessors, equality and text forms.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"

// Room for the longest text of dpObjToStrBuf, terminator included.
enum { DP_OBJ_STR_SIZE = 128 };

// One uninitialised value record from the tagged allocator; the caller frees it.
DPObj* dpObjCreate();
// The shared null record, reset to null. Copy it; never keep it.
DPObj* dpObjNull();
// The shared stream record, set to the stream. Copy it; never keep it.
DPObj* dpObjStreamWrap(DPStream* stream);

// Fillers: each fills the record it is given and returns it; a missing record
// is ignored.
DPObj* dpObjSetInt(int32_t value, DPObj* record);
DPObj* dpObjSetReal(DPObj* record, float value);
DPObj* dpObjSetBool(int flag, DPObj* record);
DPObj* dpObjSetRef(DPObjId id, DPObj* record);
DPObj* dpObjSetArray(DPArray* array, DPObj* record);
DPObj* dpObjSetString(DPSTRING* string, DPObj* record);
// A name value; a null value when the text cannot be interned.
DPObj* dpObjSetName(const char* text, DPObj* record);
// Sets the payload to a new 16-byte random binary string made in the arena,
// written in hexadecimal; the type is left to the caller (file identifiers).
DPObj* dpObjSetRandomString(KVNChain* arena, DPObj* record);

// Typed accessors: a failure records error 35 and answers 0 or none; missing
// values are mostly answered silently.
int dpObjGetType(const DPObj* v);
int32_t dpObjGetInt(const DPObj* v);
// A number as a signed 32-bit word: an integer written in the file as its
// unsigned form (4294967292 for -4, as in permission flags) answers the
// signed value; other numbers as dpObjGetInt.
int32_t dpObjGetInt32Bits(const DPObj* v);
float dpObjGetReal(const DPObj* v);
int32_t dpObjGetBool(const DPObj* v);
DPName* dpObjGetName(const DPObj* v);
char* dpObjGetString(const DPObj* v, uint64_t* length);
// A new UTF-16 text of a string value (the caller frees it) and its length in bytes.
ichar* dpObjGetIString(const DPObj* v, uint64_t* length);
DPDict* dpObjGetDict(const DPObj* v);
// A dictionary value, or a reference resolved through the document.
DPDict* dpDocObjGetDict(DPDOC* doc, const DPObj* v);
DPArray* dpObjGetArray(const DPObj* v);
// The stream, reset for reading from its start.
DPStream* dpObjGetStream(const DPObj* v);
DPObjId dpObjGetId(const DPObj* v);

// 1 when equal, else 0.
int dpObjEqual(const DPObj* a, const DPObj* b);
// 1 when two numbers print the same under the real-number format.
int dpObjNumEqualFmt(const DPObj* a, const DPObj* b, const char* format);

// The text of a value in one static buffer that the next call overwrites.
const char* dpObjToStr(const DPObj* v);
// The same text in the caller's buffer of DP_OBJ_STR_SIZE bytes.
char* dpObjToStrBuf(const DPObj* v, char* buffer);
// A shorter text form in a new heap block that the caller frees.
char* dpObjDumpStr(const DPObj* v);

// The value to store into a container of the document held in the arena: a
// composite value from outside the document's own arena is deep-copied into
// the document first. 0 or the error code; out is written only on success.
int dpObjCopyForStore(DPDOC* doc, KVNChain* arena, const DPObj* value, DPObj* out);
