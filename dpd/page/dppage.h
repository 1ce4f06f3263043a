// Page records, the page map and loading pages on demand.
#pragma once

#include <cstdint>

#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

struct DPPathSeg;
struct DPAnnot;
struct DPFormField;
struct DPOpacityState;
struct DPTempFileNode;

enum {
    DP_FORM_RES_MAX = 50,
    DP_GSTATE_STACK_MAX = 256,
    DP_GROUP_STACK_MAX = 1024,
    DP_MARK_STACK_MAX = 256,
    DP_GROUP_LEVELS_MAX = 256,
    DP_APPEARANCE_SLOTS = 22,
    DP_PAGE_TEMP_FILES = 2,
};

struct DPGroupStackEntry {
    DPVisObj* group;
    int32_t gstateDepth;  // graphics-state depth when the group opened
};

struct DPAppearanceSlot {
    DPVisObj* object;
    DPRect rect;
};

// One loaded page. The per-subsystem state (display list, paths, text,
// annotations, forms, guides, images) belongs to the modules that fill it.
struct DPPage {
    int32_t pageNum;  // 0-based; equals the page's slot in the page map
    DPDOC* doc;
    DPDict* pageDict;
    DPDict* resources;  // the page's own Resources
    DPArray* gidArray;  // private GIDArray, or none
    DPArray* fidArray;  // private FIDArray, or none
    DPDict* formResources[DP_FORM_RES_MAX];
    int32_t formResTop;  // -1 when empty
    DPRect mediaBox;
    DPRect cropBox;
    int32_t hasBleedBox;
    DPRect bleedBox;
    int32_t hasTrimBox;
    DPRect trimBox;
    uint8_t rotationCode;
    DPPageRotation* rotation;  // owned
    DPParseContext* parseContext;  // owned
    DPVGState gstate;              // the current graphics state
    // Saved states, slot 0 the oldest; grown by q as deep as the content
    // nests (at most DP_GSTATE_STACK_MAX), so that loading a page without
    // parsing it touches none. Owned.
    DPVGState* gstateStack;
    int32_t gstateCapacity;
    int32_t gstateDepth;
    int32_t textClipCount;  // q under a text clip and Tr 7 advance it
    uint8_t textOutOfRange;  // a Td, TD or TJ number beyond +-32767 (PDF/A reads it)
    uint16_t editStamp;      // the last VanduCID read or written
    int32_t groupLevel;      // open VanduGroup levels less one; -1 none
    // Per level, made when the first VanduGroup level opens (DP_GROUP_LEVELS_MAX
    // entries); none until then, so that pages without them carry none. Owned.
    int32_t* groupCounters;
    // The path under construction, in the object arena; pathOpen tells h
    // whether the last subpath needs a close node.
    DPPathSeg* pathHead;
    DPPathSeg* pathTail;
    uint8_t pathOpen;
    float initialMatrix[6];  // all zero: identity
    uint8_t parsed;
    uint8_t textLinesRebuilt;
    uint8_t formsBalanced;
    int32_t editCount;  // non-zero keeps the page loaded
    // An edit counted in editCount changed the content, not only the page
    // dictionary: the stored streams no longer draw the page.
    uint8_t contentEdited;
    // Objects of the display list were deleted, moved, placed or drawn: only
    // content written from the list keeps the edit, so a save that cannot
    // write it fails rather than keep the stored streams.
    uint8_t listEdited;
    int32_t laidOutEditCount;
    uint8_t hasPlacedForms;  // placed page content was made a form on this page
    uint16_t objStamp;
    uint16_t hasStructureMarks;
    uint8_t rebuildPending;
    char tempFiles[DP_PAGE_TEMP_FILES][512];
    // Image files made for the page, deleted with the record
    // (dpPageDeleteImageFiles); the nodes are malloc'ed.
    DPTempFileNode* imageFiles;
    DPVisObj listRoot;  // embedded head of the display list; its next is the first object
    DPVisObj* listTail;  // last top-level object; the root while the list is empty
    KVNChain* objectArena;    // visual objects; reset on every parse
    KVNChain* textLineArena;  // text lines and galleys
    KVNChain* smallArena;
    // Groups opened while parsing, grown as deep as the content nests (at
    // most DP_GROUP_STACK_MAX entries); loading a page touches none. Owned.
    DPGroupStackEntry* groupStack;
    int32_t groupCapacity;
    int32_t groupTop;  // -1 when empty
    int32_t* markStack;  // DP_MARK_STACK_MAX entries when made; none until then
    int32_t markTop;     // -1 when empty
    // Text-line galleys (Text groups linked by nextGalley, newest first);
    // none without text lines.
    DPVisObj* galleys;
    DPVisObj* lastGalleyWritten;  // by the content writer, cleared per write
    int32_t oversetGalleys;       // overset galleys met while writing
    void* decorations;
    KVNChain* decorationArena;
    DPVisObj* currentText;
    int32_t useCount;  // gets not yet matched by frees
    void* writerState[3];
    DPObjId importedFrom;
    DPAnnot* annotations;
    DPFormField* formFields;
    DPVisObj* activeGroup;
    DPOpacityState* opacityStates;
    int32_t opacityCount;
    uint32_t renderTime;
    void* guides[4];
    KVNChain* guidesArena;
    DPVisObj* gridOverlay;
    uint8_t guidesChanged;
    int32_t listGeneration;
    int32_t layerStateVersion;
    KVNChain* appearanceArena;
    DPAppearanceSlot* appearance;  // DP_APPEARANCE_SLOTS entries when built; none until then
    void* appearanceNodes;
    KVNBuff* pageBuffer;
    KVNBuff* annotQueue;
    void* widgets;
    KVNBuff* tables;
    // The display-list objects that show form-field values (pointers, in
    // the order listed); none until the first. They die with the list.
    KVNBuff* textFieldObjects;
    uint8_t tooComplex;
    // The content stopped being interpreted before its end: the display list
    // misses part of the page, so the page is never rewritten from it.
    uint8_t parseIncomplete;
    // A word of the content ran through a handler's stand-in: the list
    // misses what it would have drawn, so the page is kept as stored too.
    uint8_t missingContent;
    // The largest rectangular clip, smaller than the CropBox and not equal to
    // it, that the parse removed because it clipped nothing: the clip the
    // content was drawn to, which the page's largest-clip box still reports.
    DPRect tidiedClip;
    uint8_t hasTidiedClip;
    int32_t parseWarningCode;  // what stopped it: its code and message
    char parseWarning[256];
    // The dictionaries of the fonts, forms and images the display list draws
    // (pointers), built when first asked for before a save; forms that draw
    // nothing leave no group, so `Do` records every form it runs here too.
    KVNBuff* drawnObjects;
    uint8_t drawnObjectsBuilt;
    // The display list's objects carry the fresh ids that OID strings use.
    uint8_t visIdsAssigned;
};

// The page map.
//
// Levels of /Pages nodes above a page that a walk follows (no real file
// comes near); a deeper tree fails the walk with KVN_ERR_LIMIT.
constexpr int32_t DP_PAGE_TREE_MAX_DEPTH = 1000;
// Builds the page map from the /Pages tree: every listing of a page in
// /Kids is a page. 0 or the error code.
int dpDocLoadPageMap(DPDOC* doc);
// Called for each page node (a reference) a walk reaches; 0 to go on.
typedef int (*DPPageTreeProc)(DPDOC* doc, DPObj* node, void* user);
// Depth-first walk of a page-tree node; the object ids of the nodes with
// /Kids reached by reference go to refs when given (4 bytes each). A page
// written inside /Kids, or listed again, becomes a page object of its own.
// 0 or the error code.
int dpPageTreeWalk(DPDOC* doc, DPObj* node, KVNBuff* refs, DPPageTreeProc callback, int32_t stamp,
                   void* user);
// Walks the document's /Pages tree with a new stamp; 0 or the error code.
int dpDocWalkPageTree(DPDOC* doc, DPPageTreeProc callback, void* user);

// Pages.
//
// The page with its use count raised by one, loaded on first use; none on
// failure.
DPPage* dpDocGetPage(DPDOC* doc, int32_t pageNum);
// The page only when it is loaded, without changing its use count.
DPPage* dpDocGetLoadedPage(DPDOC* doc, int32_t pageNum);
// A new page record (use count 0) not entered in the page map.
DPPage* dpPageFromDict(DPDOC* doc, DPDict* pageDict, int32_t pageNum);
// An empty page record with its arenas, parse context and rotation record.
DPPage* dpPageAlloc(DPDOC* doc);
// The page records made and not yet freed, in the whole process: each holds
// a parse context and arenas, so that operations over many pages keep only
// the few they work on.
int64_t dpPageRecordsAlive();
// Drops one use; destroys the record when its last use of an unedited page
// goes. None is allowed.
void dpPageFree(DPPage* page);
// 1 when the record's contents were destroyed and the record may be freed.
int dpPageRelease(DPPage* page);
void dpPageRetain(DPPage* page);
void dpPageDropUse(DPPage* page);
int32_t dpPageGetUseCount(const DPPage* page);
int32_t dpPageGetPageNum(const DPPage* page);
DPDOC* dpPageGetDoc(const DPPage* page);
// 1 for no page; 0 when the document's structure is not valid; else the
// page's KVNValidStructure integer, 1 when missing.
int dpPageHasValidStructure(DPPage* page);
// Set: removes KVNValidStructure; clear: stores integer 0 under it.
int dpPageSetValidStructure(DPPage* page, int flag);

// Removes empty marked-content pairs and repeated ends from the display
// list; 0 or the error code. Not built yet.
int dpPageTidyMarkedContent(DPPage* page);
