// Text objects and the text-line engine. Not built yet: only the records and
// services the page modules reach are declared so far. The galley node holds
// what the page keeps of a galley: its text-line chain, a second chain, a
// private block and the next node of the page's galley list.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/ichar.h"
#include "global/kvnmem.h"

struct DPVisObj;
struct DPSelect;
struct DPTLChain;
struct DPTLine;

struct DPGalley {
    DPTLChain* chain;
    DPTLChain* chain2;
    void* block;
    DPGalley* next;
};

// Text objects.
int32_t dpTextGetNumChars(DPVisObj* text);
// The skip mark of a synthetic entry that layout passes over: its start and
// end point hold 99, 98, 97, 96.
void dpTextCharMarkSkipped(CharStringEntry* entry);
int dpTextCharIsSkipped(const CharStringEntry* entry);
// The angle of the text matrix in degrees; 0 for no text object.
double dpTextGetAngle(DPVisObj* text);
// The object's character entries, compacted in place by the caller.
CharString* dpTextGetCharString(DPVisObj* text);
// Splits the object before each character up to U+0020 after its first; 0
// or the error code.
int dpTextSplitAtSpaces(DPPage* page, DPVisObj* text);
// Splits text objects at their break marks / merges consecutive text objects
// that continue each other; 0 or the error code.
int dpPageSplitTextAtMarks(DPPage* page);
int dpPageMergeText(DPPage* page);

// Galleys.
// Detaches the Text groups inside the group (the group itself included) from
// their galley chains, journalling their deletion; 0 or the error code.
int dpGalleyDetachGroups(DPPage* page, DPVisObj* group);
// A copy of a Text group made as a copy of its galley (new galley id, its
// own Galley dictionary), rebuilt as a Text group of the copy's chars; none
// on failure ("Cannot copy empty galley" for a galley without text).
DPVisObj* dpGalleyCopyGroup(DPPage* page, KVNChain* arena, DPVisObj* group);
// Gives a copied Text object its own copy of its decoration record in the
// arena; 0 or the error code.
int dpTextCopyDecoration(DPVisObj* copy, KVNChain* arena);
DPVisObj* dpGalleyGetFirstChar(DPGalley* galley);
// The first text line of a galley group object, or none.
DPTLine* dpGalleyGetTLine(DPVisObj* galley);
// The galley's dictionary ("NextPg", "PrevPg", ...), or none.
DPDict* dpGalleyGetDict(DPGalley* galley);
// The candidate text group under the point as the text-line clip check
// picks it, or none; 1 when the point lies in one of the galley's lines.
DPVisObj* dpPageCheckClippedTLines(DPPage* page, DPVisObj* group, float x, float y, float tolerance);
int dpPageFindGalleyAtPoint(DPPage* page, DPVisObj* group, float x, float y);
// Sets the document's no-reflow flag; answers the previous value.
int dpPageSetNoReflow(DPDOC* doc, int flag);

// Text-line chains.
void dpTLChainUnlink(DPTLChain* chain);
int dpTLChainReleaseChars(DPTLChain* chain);
void dpTLChainFree(DPTLChain* chain);
DPTLine* dpTLGetFirst(DPTLChain* chain);
DPPage* dpTLGetPage(DPTLine* line);
// Calls proc for every character object held by the chain's lines on the
// page (lines of other pages are skipped).
typedef void (*DPTLCharProc)(DPVisObj* chr, void* user);
void dpTLChainForEachChar(DPTLChain* chain, DPPage* page, DPTLCharProc proc, void* user);
int dpTLChainRotateUpright(DPTLChain* chain);
void dpTLChainRotateBack(DPTLChain* chain);
int dpTLRelayout(DPTLine* first);
// Reflows a galley chain from the text line on; 0 or the error code.
int dpTLReflow(DPTLine* line);
int dpTLCreateTabs(DPTLChain* chain);
int dpTLDetectLists(DPTLChain* chain);
int dpPageReflowGalleys(DPPage* page);
// Deletes the clipped characters of the chain; 0 or the error code.
int dpTLChainDeleteClippedChars(DPTLChain* chain);
// The page number of the chain linked to the galley's chain, or -1.
int32_t dpTLGetLinkedPageNum(DPTLChain* chain);
// Saves an undo snapshot of the object in the document's text journal.
int dpTLUndoSave(DPSelect* journal, DPVisObj* obj, const void* record, int32_t length, int32_t code,
                 int32_t pageNum);

// Galley links. Cuts the previous / next galley link of the galley when it
// leads to the page; 1 when a link was cut (the former next chain in
// formerNext).
int dpGalleyCutPrevLink(DPGalley* galley, DPPage* deleted);
int dpGalleyCutNextLink(DPGalley* galley, DPPage* deleted, DPTLChain** formerNext);
// 1 when the chain ends with a paragraph break.
int dpTLEndsPara(DPTLChain* chain);
// The chain's last paragraph takes the paragraph dictionary (and leading) of
// the other chain.
void dpTLSetLastParaLeading(DPTLChain* chain, DPTLChain* from);
// Points the text line that refers to the character at its copy.
void dpTLReplaceChar(DPVisObj* chr, DPVisObj* copy);

// The galley id of the galley of a text group (0 for none).
int dpGalleyGetID(DPVisObj* textBox);
// The numbers of overset and of underset lines of a text group's galley;
// 0 or the error code.
int dpGalleyGetFitCounts(DPVisObj* textBox, int* overset, int* underset);
