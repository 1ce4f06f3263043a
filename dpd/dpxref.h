// The cross-reference reader: where each object of a file lies, the trailer
// and the Encrypt object. Only the services other modules already call are
// declared so far; the reader adds the rest when it is built.
#pragma once

#include "dpd/dptypes.h"

struct DPXRef;

// The document's trailer dictionary (the newest one read).
DPDict* dpDocGetTrailer(DPDOC* doc);
// Records the object id of the Encrypt dictionary in the table.
void dpXRefSetEncryptId(DPXRef* table, DPObjId id);
