// Selections: the set of visual objects of one document that an operation
// acts on together (move, scale, delete, group, dump), with the document's
// undo stack. A selection refers to objects of a page's display list and
// never owns them. Adding lifts an object to its outermost painting group
// unless asked for the object exactly, and never adds what the user may not
// touch (locked objects, guides while guides are hidden, invisible optional
// content). Membership is answered from a set of the selected objects and
// the candidate's ancestors, so that filling a selection stays linear.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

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

// ---------------------------------------------------------------------------
// Selection transforms (dpselect_xform.cpp). Each reduces the request to one
// matrix applied to every selected object (dpVisObjTransform, factor 1 where
// nothing else is said); a matrix that cannot be undone (a scale of 0, a
// number that is no number) is refused with 19 before anything moves. A
// failing record or object stops the loop; what moved stays moved.

// Applies the matrix to every selected object of the page; with a label each
// object gets an undo record of kind 1 first. 0 or the error code.
int dpSelectTransform(DPSelect* select, const DPMatrix* matrix, DPPage* page, const char* label);
// Moves the selection of the loaded page by the offset of the new box's
// lower-left corner from the old one's, recorded as "move". 0 or the error
// code (that of a page that is not loaded).
int dpSelectMove(DPSelect* select, const DPRect* oldBox, const DPRect* newBox, int32_t pageNum);
// Scales the selection from the old quad to the new one about the anchor
// (quads bottom-left, top-left, top-right, bottom-right), in the old quad's
// own angle; an anchor on the far side of a dragged edge mirrors. Records
// kind 2 with galleys as objects, else kind 3 (Text groups then reflow
// through the text engine). 0, 14 "stretchfrom variable not valid" for an
// anchor on no corner or edge of the new quad, or the error code.
int dpSelectScale(DPSelect* select, const DPPoint* anchor, DPQuad* oldQuad, DPQuad* newQuad,
                  int32_t pageNum, int resizePages, int record, int galleysAsObjects);
// Scales the selected objects of the page by the factors about the origin,
// along the own axes of a single selected object turned or skewed about the
// centre; with record set each object is recorded (kind 2). 0 or the error
// code.
int dpSelectScalePage(DPSelect* select, const DPPoint* origin, const DPPoint* centre, int32_t pageNum, int record,
                      float sx, float sy);
// Turns the selection by the angle (radians) about the centre, recorded as
// "rotate" (kind 2). 0 or the error code.
int dpSelectRotate(DPSelect* select, const DPPoint* centre, int32_t pageNum, double radians);
// Undoes one recorded transform of the object: the recorded matrix inverted
// (the identity when it cannot be) and 1 / factor. 0 or the error code.
int dpSelectUndoTransform(DPSelect* select, DPPage* page, DPVisObj* obj, int kind,
                          const DPMatrix* matrix, float factor);
// The n-th object (from 0) of the page in paint order, other than skip,
// for which the test answers nonzero and whose box overlaps the rectangle;
// none when there are fewer.
DPVisObj* dpPageFindVisObjInRect(DPPage* page, DPVisObj* skip, const DPRect* rect, int32_t n,
                                 int (*test)(DPVisObj* obj));
// Band stretch: stretches the object by `amount` within the band's bottom
// and top (compared in the page's unrotated frame): path points below the
// band move by the amount, points within it by the share of it they lie
// below the top; images and Text groups are scaled as a whole; other groups
// stretch their children. 0 or the error code.
int dpVisObjStretchBand(DPPage* page, DPVisObj* obj, const DPRect* band,
                        const DPPageRotation* rotation, float amount);

// ---------------------------------------------------------------------------
// The undo store (dpselect_undo.cpp): a stack of records of edits, each
// undone by itself, newest first.

// Record kinds.
enum : int16_t {
    DP_UNDO_MOVE = 1,        // a labelled selection transform
    DP_UNDO_SCALE = 2,       // scale or rotation, galleys as objects
    DP_UNDO_SCALE_TEXT = 3,  // scale with galleys reflowed
    DP_UNDO_DELETE = 10,     // an object taken off its page
    DP_UNDO_IMAGE = 12,      // an inserted image
    DP_UNDO_ADD = 44,        // a drawn shape
};
enum { DP_UNDO_LABEL_SIZE = 40 };

// One recorded change; carved (zero-filled) from the selection's undo arena.
struct DPUndoRecord {
    int16_t kind;
    char label[DP_UNDO_LABEL_SIZE];  // at most 39 characters, terminated
    uint8_t selectAfter;             // kind 10: select the object again when restored
    DPVisObj* object;
    DPVisObj* previous;     // kind 10: the link before it (a sibling, or its group); 12: replaced
    DPVisObj* next;         // kind 10: the next sibling
    DPVisObj* parent;       // kind 10, clip paths and Text: the parent group
    DPVisObj* lastSibling;  // kind 10, clip paths and Text: the sibling chain's last
    int32_t pageNum;        // 0-based
    DPPage* page;           // kinds 1 to 3
    DPMatrix matrix;        // kinds 1 to 3: the transform applied
    float factor;           // kinds 1 to 3: the scale factor applied
};

// What an undo changed (freed with dpUndoInfoFree).
struct DPUndoInfo {
    DPRect changed;            // zero when unknown
    DPRect second;             // the object's other place when it does not overlap
    int32_t pageNum;           // 0-based
    DPVisObj* signatureGroup;  // a Signature group whose matrix was set back
    KVNBuff* pageList;         // page numbers (int32_t), owned; none for these kinds
    int32_t pageCount;
};

// Puts the record on top; 0.
int dpSelectUndoPush(DPSelect* select, DPUndoRecord* record);
// Takes the top record off; none with error 21 "No undos left" when empty.
DPUndoRecord* dpSelectUndoPop(DPSelect* select);
// The top record, or none.
DPUndoRecord* dpSelectUndoPeek(DPSelect* select);
// Drops every undo record and resets the undo arena.
void dpSelectUndoClear(DPSelect* select);
// Releases the undo arena from the record on.
void dpSelectArenaRelease(DPSelect* select, void* position);
// Raise set: holds the undo recording once more; clear: releases one hold.
void dpSelectUndoHold(DPSelect* select, int raise);
// Steps group nothing: every record is undone by itself. Both answer 0.
int dpSelectUndoBegin(DPSelect* select, const char* label);
int dpSelectUndoEnd(DPSelect* select);
// Text-line and redaction recording is off: 1.
int dpSelectUndoIsOff();
// No record kind is a mark: 35 "Not a mark", the outputs unwritten.
int dpUndoInfoGetMark(DPUndoRecord* record, void** data, int32_t* length);
// Forgets the records of a page that is being destroyed (their kind becomes
// 0); the selection lets go of that page's objects too.
void dpSelectUndoForgetPage(DPSelect* select, DPPage* page);
// Record makers; each pushes its record. 0 or the error code.
//   kind 44 for a drawn object;
int dpSelectUndoRecordAdd(int32_t pageNum, DPSelect* select, DPVisObj* obj, const char* label);
//   kind 10 for an object about to be taken off its page (0 without a record
//   when the page is not loaded);
int dpSelectUndoRecordCreate(DPSelect* select, DPVisObj* obj, int32_t pageNum, const char* label,
                             int selectAfter);
//   kinds 1 to 3 (0 without a record when the page is not loaded or the
//   selection is empty);
int dpSelectUndoRecordTransform(DPSelect* select, DPVisObj* obj, const DPMatrix* matrix, int kind,
                                int32_t pageNum, const char* label, float factor);
//   kind 12 for an inserted image and the object it replaced (or none).
int dpSelectUndoRecordImage(DPSelect* select, DPVisObj* image, DPVisObj* replaced, int32_t pageNum);
// A change of the selection that leaves no record: raises the change count.
// 0.
int dpSelectRecordChange(DPSelect* select, const char* label);
// Undoes the newest record: what changed, or none (an empty stack answers
// none without an error; a failure answers none with its error).
DPUndoInfo* dpSelectUndoLast(DPSelect* select);
// The same with recording held, the rectangles turned into the page's
// rotated frame.
DPUndoInfo* dpSelectUndo(DPSelect* select);
void dpUndoInfoFree(DPUndoInfo* info);

struct DPSTRING;
struct DPTLSelection;

// Redaction records: the texts a redacting find looked for, kept with the
// selection (so with the document and its job) for the save, which takes
// them out of every string it writes.
struct DPRedaction {
    ichar* text;        // zero-terminated
    int32_t matchCase;  // 0: letters match in either case
    int32_t wholeWord;  // the neighbours of a match are no letters or digits
    int32_t wildcards;  // '?' one letter, '*' letters or none, '+' one or more
};

// Stores a record of the find text with its options (once per distinct
// text and options, whatever the undo recording). 0; error 4 when memory
// runs out; an empty text stores nothing.
int dpSelectAddRedaction(DPSelect* select, const ichar* text, int32_t matchCase, int32_t wholeWord,
                         int32_t wildcards);
// Redacts the characters of a text selection: each becomes the redaction
// character 0xE001 (a tab, line feed or carriage return of the control font
// excepted) under a strike 1.1 times the largest size met, in the engine's
// redaction colour and labelled with its redaction text; every Form group
// around a redacted character is marked changed. 0 or the error code.
int dpSelectRedactSelection(DPSelect* select, DPTLSelection* sel);
// The records (a new block the caller frees, texts inside it) sorted by
// text, and their number; none and 0 when there are none or the engine's
// redaction setting is off.
DPRedaction* dpSelectUndoGetRedactions(DPSelect* select, int32_t* count);
// A new string (one block, free) in which every occurrence of a record's
// text is replaced by "XXXX": UTF-16 (either byte order) and UTF-8 strings
// by their units, any other byte by its PDFDocEncoding letter. None while
// the engine's redaction setting is off, when nothing is given or nothing
// matched. The first argument is unused (none).
DPSTRING* dpRedactString(void* unused, const DPSTRING* string, const DPRedaction* records, int32_t count);
// The same over UTF-8 text (XMP metadata): a new block (free) and its
// length in *outLength, or none when nothing matched.
uint8_t* dpRedactUTF8Alloc(const uint8_t* bytes, size_t length, const DPRedaction* records,
                           int32_t count, size_t* outLength);
