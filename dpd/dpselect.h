// The selection and undo store of a document. Not built yet: only the
// services the document and page modules call are declared so far.
#pragma once

#include <cstdint>

#include "dpd/dptypes.h"

struct DPSelect;

// The document's selection store, or none.
DPSelect* dpSelectCreate(DPDOC* doc);
void dpSelectFree(DPSelect* select);
// Forgets the undo records of a page that is being destroyed.
void dpSelectUndoForgetPage(DPSelect* select, DPPage* page);
// Counts one change of the document in its selection store.
void dpDocBumpSelectChangeCount(DPDOC* doc);

struct DPRedaction;
struct DPSTRING;

// The redaction records of the selection's undo store (a new block the
// caller frees) and their number; none when there are none.
DPRedaction* dpSelectUndoGetRedactions(DPSelect* select, int32_t* count);
// A new string in which every occurrence of a record's text is replaced by
// "XXXX"; none while the engine's redaction setting is off or nothing is
// given. The first argument is unused (none).
DPSTRING* dpRedactString(void* unused, const DPSTRING* string, const DPRedaction* records, int32_t count);
