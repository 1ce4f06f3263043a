// Document services: accessors, the Info dictionary, the open action and
// per-document state. Only the services other modules call are declared so
// far.
#pragma once

#include "dpd/dptypes.h"

// Reads the catalogue's OpenAction; 0 or the error code.
int dpDocLoadOpenAction(DPDOC* doc);
// The catalogue dictionary; none when the document has none.
DPDict* dpDocGetCatalog(DPDOC* doc);
// The Encrypt dictionary recorded in the cross-reference data; none when the
// document is not encrypted.
DPDict* dpDocGetEncryptDict(DPDOC* doc);
// Marks the document modified and counts a change in its selection store,
// unless marking is suspended.
void dpDocSetModified(DPDOC* doc);
