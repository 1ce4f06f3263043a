// Selections: the set of visual objects of one document that an operation
// acts on together (move, scale, delete, group, dump), with the document's
// undo stack. A selection refers to objects of a page's display list and
// never owns them. Adding lifts an object to its outermost painting group
// unless asked for the object exactly, and never adds what the user may not
// touch (locked objects, guides while guides are hidden, invisible optional
// content). Membership is answered from a set of the selected objects and
// the candidate's ancestors, so that filling a selection stays linear.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

struct DPVisObj;
struct DPColour;
struct DPSelectMembers;

struct DPSelect {
    DPDOC* doc;
    // The selected objects in the order they were added (DPVisObj*); a slot
    // is none once toggled off or dropped by the guide rule.
    KVNBuff* objects;
    int32_t count;        // objects added less objects toggled off
    int32_t pageNum;      // 0-based page of the last object added
    DPVisObj* clipboard;  // a heap copy of a visual list, owned
    KVNBuff* undoList;
    void** undoItems;
    KVNChain* undoArena;
    int32_t undoTop;
    int32_t undoCapacity;
    int32_t undoHold;
    int32_t changeCount;
    DPSelectMembers* members;  // object -> slot, for membership and toggling
};

// A rectangle test of the walk: (page, rectangle, object) -> 1 or 0.
typedef int (*DPSelectHitTest)(DPPage* page, const DPRect* rect, DPVisObj* obj);

// Creation and ownership.
//
// A new empty selection of the document; none on failure (error 4,
// "DPSelect creation").
DPSelect* dpSelectCreate(DPDOC* doc);
// Frees the selection, its clipboard copy and its undo store; the selected
// objects are untouched. None is allowed.
void dpSelectFree(DPSelect* select);
// Empties the object list (its storage kept); nothing when already empty.
void dpSelectClear(DPSelect* select);
// Raises the change count of the document's selection.
void dpDocBumpSelectChangeCount(DPDOC* doc);

// Adding (0 or the error code; nothing already selected is added again).
int dpSelectAppend(DPSelect* select, DPPage* page, DPVisObj* obj);
int dpSelectAddOuterGroup(DPSelect* select, DPPage* page, DPVisObj* obj);
// Toggle set and the object itself in a slot: the slot is cleared and 1
// written to removed. Else 0 written, the object (lifted to its outermost
// painting group unless exact) appended. Invisible optional content changes
// nothing.
int dpSelectToggle(DPSelect* select, DPVisObj* obj, DPPage* page, int* removed, int toggle,
                   int exact);
// dpSelectToggle with toggle on, unless the object is locked or a guide
// while the document hides guides.
int dpSelectAddObject(DPSelect* select, DPVisObj* obj, DPPage* page, int* removed, int exact);
// The painting, visible, unlocked objects of the sibling run from first up
// to (not including) end, Clip groups entered, each toggled.
int dpSelectAddRange(DPPage* page, DPSelect* select, DPVisObj* first, DPVisObj* end);
// The painting, unlocked, unsuppressed objects of the run through
// dpSelectAddObject.
int dpSelectAddPainted(DPPage* page, DPSelect* select, DPVisObj* first, DPVisObj* end, int exact);
// Toggles the objects of the loaded page that lie in or touch the
// rectangle (or, with box selection, whose clipped box lies within it),
// then applies the guide rule. 0 or the error code (that of a page that is
// not loaded).
int dpSelectInRect(DPSelect* select, int32_t pageNum, const DPRect* rect);
// The rectangle walk over the sibling chain from first: Clip groups are
// entered, other objects tested; mode 1 appends every hit, other modes
// toggle the hits that may be touched. 0 or the error code.
int dpSelectWalkRect(DPSelect* select, DPPage* page, DPVisObj* first, const DPRect* rect,
                     DPSelectHitTest test, int mode);
// The rectangle tests: a painting, not hidden object touching the rectangle
// by its shape (dpVisObjHitTestRect) / whose clipped box lies within it
// (dpVisObjBoxInRect).
int visObjHitTestCB(DPPage* page, const DPRect* rect, DPVisObj* obj);
int visObjHitTestCB2(DPPage* page, const DPRect* rect, DPVisObj* obj);
// A new selection of the depth-first run from first through last (with
// whole groups: their outermost painting groups); none without a page.
DPSelect* dpSelectFromVisList(DPPage* page, DPVisObj* first, DPVisObj* last, int wholeGroups);

// Queries.
int dpSelectContains(DPSelect* select, DPVisObj* obj);
// Calls fn with each selected object in slot order; a nonzero answer stops
// the walk, which then returns the current error code. Else 0.
int dpSelectEnum(DPSelect* select, int (*fn)(DPVisObj* obj, void* user), void* user);
// The union of the selected objects' boxes, each grown by half its line
// width; the zero rectangle when empty. Nothing is written when the page is
// not loaded.
void dpSelectGetBounds(DPSelect* select, int32_t pageNum, DPRect* out);
// With exactly one object selected: the rotation (degrees) / the skew
// (whole degrees, modulo 180 with the sign kept) of its own matrix; else 0.
float dpSelectGetSingleRotation(DPSelect* select);
int32_t dpSelectGetSingleSkew(DPSelect* select);
// 1 when the object paints, is no end path, is neither locked nor hidden and
// is no guide path while the document hides guides.
int dpPageVisObjIsSelectable(DPPage* page, DPVisObj* obj);
// Slots compared by the paint-order numbers of their objects: 1 when either
// is empty, else the first number less the second.
int selectOrdinalCompareCB(const void* a, const void* b);

// Editing through the document's selection.
//
// The first slot holding the old object takes the new one; 0.
int dpDocSelectReplaceObject(DPDOC* doc, DPVisObj* oldObj, DPVisObj* newObj);
// The first slot holding the object takes the object's grandparent.
void dpSelectReplaceByGrandparent(DPDOC* doc, DPVisObj* obj);
// Puts the sibling run first..last into a new Select group in its place; 0
// or the error code.
int dpVisListGroupRange(DPPage* page, DPVisObj* first, DPVisObj* last);
// Deletes the selected objects from the loaded page in paint order and
// clears the selection; out gets the union of what was removed (a clip
// path: its Clip group's box and what its content paints, which the clip
// no longer hides) within the CropBox. 0 when nothing was
// deleted, 1 when it was, or the error of a failed undo record.
int dpSelectDeleteObjects(DPSelect* select, int32_t pageNum, const char* label, DPRect* out,
                          int record);
// The same; 0 without a selection.
int dpSelectDelete(DPSelect* select, int32_t pageNum, const char* label, DPRect* out, int record);

// Colours for format matching: the colour's 0xRRGGBB bytes (blue to first,
// green to second, red to third), and whether each lies within 12 of the
// value given in the same order.
void dpColourToRGBBytes(DPPage* page, DPColour* colour, int32_t* first, int32_t* second,
                        int32_t* third);
int dpColourMatchesRGB(DPPage* page, DPColour* colour, int32_t first, int32_t second,
                       int32_t third);

// Heap copies of visual objects (made outside a page arena).
void dpVisObjFreeCopy(DPVisObj* obj, int deep);
void dpVisListFreeCopy(DPVisObj* first);

// The undo store. Records are made by the transform operations; until they
// exist the store holds none.
//
// Forgets the records of a page that is being destroyed; the selection lets
// go of that page's objects too.
void dpSelectUndoForgetPage(DPSelect* select, DPPage* page);
// Raise set: holds the undo recording once more; clear: releases one hold.
void dpSelectUndoHold(DPSelect* select, int raise);
// Drops every undo record.
void dpSelectUndoClear(DPSelect* select);
// Scales the selected objects of the page by the factors about the origin
// and centre; with record set the content is scaled too. 0 or the error code.
int dpSelectScalePage(DPSelect* select, const DPPoint* origin, const DPPoint* centre, int32_t pageNum, int record,
                      float sx, float sy);
// Records an undo entry for the object under the label; 0 or the error code.
int dpSelectUndoRecordCreate(DPSelect* select, DPVisObj* obj, int32_t pageNum, const char* label,
                             int selectAfter);
// Records a change of the selection under the label; 0 or the error code.
int dpSelectRecordChange(DPSelect* select, const char* label);

struct DPRedaction;
struct DPSTRING;

// The redaction records of the selection's undo store (a new block the
// caller frees) and their number; none when there are none.
DPRedaction* dpSelectUndoGetRedactions(DPSelect* select, int32_t* count);
// A new string in which every occurrence of a record's text is replaced by
// "XXXX"; none while the engine's redaction setting is off or nothing is
// given. The first argument is unused (none).
DPSTRING* dpRedactString(void* unused, const DPSTRING* string, const DPRedaction* records, int32_t count);
