// The operations other modules use on a loaded page: its simple fields,
// keeping its display list (and the list tail) right, counting and
// collecting objects, boxes computed from its objects, whole-page changes,
// the page's private object id and small flags. Everything that needs the
// display list parses the page first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPVisObj;

// Fields (none for the page answers 0 or none and changes nothing).
DPDict* dpPageGetResources(DPPage* page);
void dpPageSetTLineFlag(DPPage* page, int flag);
int dpPageHasTLines(DPPage* page);
int dpPageIsParsed(DPPage* page);
int dpPageGetFormsBalanced(DPPage* page);
void dpPageSetFormsBalanced(DPPage* page, int flag);
// 0 when the Form groups of the page's list nest at most 510 deep; else 20
// "Too many nested forms".
int dpPageCheckFormNesting(DPPage* page);
int32_t dpPageGetEditCount(DPPage* page);
void dpPageSetEditCount(DPPage* page, int32_t count);
void dpPageClearEditCount(DPPage* page);
// Unless the document suspends modification marking: one more edit, and the
// document is marked modified. The page's content counts as edited.
void dpPageSetModified(DPPage* page);
// The same for a change of the page dictionary alone (boxes, rotation,
// resources): the content drawn stays what the stored streams draw.
void dpPageSetDictModified(DPPage* page);
// 1 when the page's content was edited since it was parsed or its edits
// were last cleared; a page changed only by dpPageSetDictModified answers 0.
int dpPageIsContentEdited(DPPage* page);
// A page whose edits were written to its content stream before the save
// (dpPageWriteEdits) carries the mark "KVNEditsWritten" in its dictionary:
// its record may have gone, yet the save tidies its resources and subsets
// its fonts as for an edited page, and removes the mark. Marking answers 0
// or the error code; none for the dictionary answers 0.
int dpPageMarkEditsWritten(DPPage* page);
int dpPageDictHasEditsWritten(DPDict* pageDict);
void dpPageDictClearEditsWritten(DPDict* pageDict);
void dpPageIncObjStamp(DPPage* page);
uint16_t dpPageGetObjStamp(DPPage* page);
int dpPageHasStructureMarks(DPPage* page);
DPVisObj* dpPageGetLastVisual(DPPage* page);
// The top-level object that holds the list tail.
DPVisObj* dpPageGetLastLeafVisual(DPPage* page);
void dpPageSetRenderTime(DPPage* page);
// The object or one of its ancestors is the active group / there is one.
int dpPageIsInActiveGroup(DPPage* page, DPVisObj* obj);
int dpPageHasActiveGroup(DPPage* page);
DPVisObj* dpPageGetFirstGridVisual(DPPage* page);
// Stores the boolean "Overset" in the page dictionary; 0 or the error code.
int dpPageSetOverset(DPPage* page, int flag);
int dpPageGetRebuildPending(DPPage* page);
// Called when the runway has finished updating a page.
void dpPageEditDone(DPPage* page);

// Display-list maintenance.
//
// Appends after the top-level object that holds the tail (for an unparsed
// page: after the tail).
void dpPageAppendVisual(DPPage* page, DPVisObj* obj);
// Makes the chain the page's list; the tail is set when given.
void dpPageSetVisualList(DPPage* page, DPVisObj* first, DPVisObj* tail);
// The tail becomes the last top-level object.
void dpPageUpdateLastVisual(DPPage* page);
// Releases the object's decoded image data and links next after it; without
// next the tail is recomputed.
void dpPageChainVisual(DPPage* page, DPVisObj* obj, DPVisObj* next);
// Unlinks the object (the tail moves back when it was the tail) and marks
// the page modified.
void dpPageRemoveVisual(DPPage* page, DPVisObj* obj);
// Records a text-line undo entry, then unlinks; the undo failure is answered.
int dpPageRemoveVisualUndoable(DPPage* page, DPVisObj* obj);
// Deletes the object with an undo entry "Delete"; none empties the selection
// and records a "Delete" change. 0 or the undo failure.
int dpPageDeleteVisual(DPPage* page, DPVisObj* obj);
// Replaces the object by the run of count objects (nothing for count 0, or
// a run of the object itself).
void dpPageReplaceVisual(DPPage* page, DPVisObj* obj, DPVisObj** run, int32_t count);
// The pointer lies in the page's object arena.
int dpPageOwnsObject(DPPage* page, const void* p);
// Objects from start to the end of the walk, those absorbed into text lines
// not counted.
int32_t dpPageCountVisualItems(DPVisObj* start);
// A new array of the objects of the kind in the walk from start (absorbed
// ones left out); none and count 0 when there is none.
DPVisObj** dpVisListCollectByType(DPVisObj* start, int32_t* count, uint8_t kind);
// A new array of the page's objects in list order (absorbed ones left out);
// none and count 0 when there is none or the parse fails.
DPVisObj** dpPageGetVisObjects(DPPage* page, int32_t* count);
void dpPageReleaseImages(DPPage* page);

// Boxes and queries.
//
// The union of the visible objects' boxes (top level and inside clip
// groups) within the CropBox; skipWhite leaves white paths out. 0 or the
// parse error.
int dpPageGetContentBBox(DPPage* page, DPRect* out, int skipWhite);
// The union of the visible parts of the visible objects under the clips in
// force, within the CropBox. 0 or the parse error.
int dpPageGetVisibleBox(DPPage* page, DPRect* out);
// dpPageComputeVisibleBBox over the whole list within the CropBox.
int dpPageGetCropVisibleBox(DPPage* page, DPRect* out);
// Unites the boxes of the visible objects from start (through end) into out
// (emptied first with reset); only objects meeting clip count when it is
// given; a clip path limits what follows it and ends the walk.
void dpPageComputeVisibleBBox(DPVisObj* start, DPVisObj* end, DPRect* out, const DPRect* clip, int storeStrokeBox,
                              int reset);
int dpVisualIsVisibleForBBox(DPVisObj* obj);
// The largest stroked, unfilled rectangle (grown by half its line width);
// 1 when one was found.
int dpPageGetLargestBox(DPPage* page, DPRect* out);
// The largest rectangular clip that is not larger than the CropBox nor equal
// to it, among the page's clips and those its parse removed as clipping
// nothing; 1 when one was found.
int dpPageGetLargestClipBox(DPPage* page, DPRect* out);
int dpPageHasLockedObjects(DPPage* page);
// A glyph with an outline or a Text group exists.
int dpPageContainsText(DPPage* page);
// Splits every text object at its white space; 0 or the error code.
int dpPageExplodeTextObjects(DPPage* page);
// Black fill and stroke for every marking text and path; 0 or the parse's error.
int dpPageConvertToBlack(DPPage* page);
// The page's private object id ("KVOID") in the buffer (at most size - 1
// characters); made and stored when missing. Answers the buffer (none for
// no page or buffer).
char* dpPageGetOidStr(DPPage* page, char* buffer, size_t size);
// 0 for an annotation without supported action; 1 for one without action
// type; else 1 unless the type is "Vandu Table Box".
int dpAnnotIsNotTableBox(DPDict* annot);
int dpPageUseRunaround(DPPage* page);
// Stores /Parent as a reference to parentId in the page object (a
// dictionary or a reference to one); 0 or the error code.
int dpPageObjSetParent(DPDOC* doc, const DPObj* pageObj, DPObjId parentId);
