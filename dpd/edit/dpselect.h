// The selection and undo store of a document. Not built yet: only the
// services the document and page modules call are declared so far.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPSelect;
struct DPVisObj;

// The document's selection store, or none.
DPSelect* dpSelectCreate(DPDOC* doc);
void dpSelectFree(DPSelect* select);
// Forgets the undo records of a page that is being destroyed.
void dpSelectUndoForgetPage(DPSelect* select, DPPage* page);
// Empties the selection.
void dpSelectClear(DPSelect* select);
// Selects the objects of the page inside the rectangle; 0 or the error code.
int dpSelectInRect(DPSelect* select, int32_t pageNum, const DPRect* rect);
// Scales the selected objects of the page by the factors about the origin
// and centre; with record set the content is scaled too. 0 or the error code.
int dpSelectScalePage(DPSelect* select, const DPPoint* origin, const DPPoint* centre, int32_t pageNum, int record,
                      float sx, float sy);
// Records an undo entry for the object under the label; 0 or the error code.
int dpSelectUndoRecordCreate(DPSelect* select, DPVisObj* obj, int32_t pageNum, const char* label,
                             int selectAfter);
// Records a change of the selection under the label; 0 or the error code.
int dpSelectRecordChange(DPSelect* select, const char* label);
// Raise set: holds the undo recording once more; clear: releases one hold.
void dpSelectUndoHold(DPSelect* select, int raise);
// Raises the change count of the document's selection store.
void dpDocBumpSelectChangeCount(DPDOC* doc);
// 1 when the object paints, is no end path, is neither locked nor hidden and
// is no guide path while the document hides guides.
int dpPageVisObjIsSelectable(DPPage* page, DPVisObj* obj);

struct DPRedaction;
struct DPSTRING;

// The redaction records of the selection's undo store (a new block the
// caller frees) and their number; none when there are none.
DPRedaction* dpSelectUndoGetRedactions(DPSelect* select, int32_t* count);
// A new string in which every occurrence of a record's text is replaced by
// "XXXX"; none while the engine's redaction setting is off or nothing is
// given. The first argument is unused (none).
DPSTRING* dpRedactString(void* unused, const DPSTRING* string, const DPRedaction* records, int32_t count);
