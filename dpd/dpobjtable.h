// The object table of a document: indirect objects loaded on demand, object
// ids, and the private unique ids kept per object.
#pragma once

#include <cstdint>

#include "dpd/dptypes.h"

// The object's value, loading it when needed; none when it does not exist or
// cannot be loaded.
DPObj* dpDocGetObj(DPDOC* doc, DPObjId id);
// A new object id, or 0.
DPObjId dpDocNewObjId(DPDOC* doc);
// Stores a copy of the value as that object; 0 or the error code.
int dpDocSetObj(DPDOC* doc, uint32_t number, uint32_t generation, const DPObj* value);
// Records the unique-id text in the cross-reference entry of the object.
int dpXRefSetUID(DPDOC* doc, DPObjId id, const char* text);
// The index of the object's slot when it holds a value, else -1.
int64_t dpObjTableIndex(DPDOC* doc, DPObjId id);
