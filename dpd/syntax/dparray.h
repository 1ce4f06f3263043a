// PDF arrays (and, with the executable type, procedures) and the array
// operators of the interpreter.
#pragma once

#include <cstdint>

#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPArray {
    DPDOC* doc;
    KVNChain* arena;   // none for a heap-held array
    DPObjId id;        // set when the array is an indirect object
    int32_t count;
    int32_t capacity;
    int32_t cursor;    // next element to run as a procedure
    DPObj* vector;
};

// n null elements in the arena the document's parse context allocates from.
DPArray* dpArrayCreate(DPDOC* doc, int32_t n);
DPArray* dpArrayCreateInArena(DPDOC* doc, int32_t n, KVNChain* arena);
int dpArrayAppend(DPArray* array, const DPObj* value);
// Stores at an index below the capacity; the count is not changed.
int dpArraySetObj(DPArray* array, int32_t index, const DPObj* value);
// The element, a reference resolved; none when it does not resolve.
DPObj* dpArrayGetObj(DPArray* array, int32_t index);
// As dpArrayGetObj on an array value, with the shared null for every failure.
DPObj* dpObjArrayGet(const DPObj* value, int32_t index);
int dpArrayDelete(DPArray* array, int32_t index);
void dpArrayClear(DPArray* array);
int32_t dpArrayLen(const DPArray* array);
int32_t dpObjGetArrayLen(const DPObj* value);
// The index of the first equal element (references resolved), or -1.
int32_t dpArrayFind(DPArray* array, const DPObj* value);
// The first six elements as matrix coefficients; nonzero when they are not
// six numbers.
int dpMatrixFromArray(DPMatrix* matrix, DPArray* array);
void dpArrayDump(DPArray* array, int depth);

// Operators: [ ] { } array get put true false.
int dpfArrayBegin(DPParseContext* ctx);
int dpfArrayEnd(DPParseContext* ctx);
int dpfProcBegin(DPParseContext* ctx);
int dpfProcEnd(DPParseContext* ctx);
int dpfArray(DPParseContext* ctx);
int dpfGet(DPParseContext* ctx);
int dpfPut(DPParseContext* ctx);
int dpfTrue(DPParseContext* ctx);
int dpfFalse(DPParseContext* ctx);
