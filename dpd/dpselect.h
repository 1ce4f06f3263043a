// The selection and undo store of a document. Not built yet: only the
// services the document and page modules call are declared so far.
#pragma once

#include "dpd/dptypes.h"

struct DPSelect;

// The document's selection store, or none.
DPSelect* dpSelectCreate(DPDOC* doc);
void dpSelectFree(DPSelect* select);
// Forgets the undo records of a page that is being destroyed.
void dpSelectUndoForgetPage(DPSelect* select, DPPage* page);
// Raises the change count of the document's selection store.
void dpDocBumpSelectChangeCount(DPDOC* doc);
