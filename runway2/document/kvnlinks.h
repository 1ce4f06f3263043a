// Links and destinations of a document as template output meets them: the
// link annotations gathered per page into link sources, the places links
// point to as numbered page targets ("t%d" anchors), and what ties them to
// the words and pictures being written.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPDict;
struct KVNDoc;
struct KVNPage;
struct StyleLinkMarkup;
struct StyleObject;

// Kinds of link source.
enum : int32_t {
    KVN_LINK_KIND_PAGE = 2,    // GoTo, or a plain Dest
    KVN_LINK_KIND_FILE = 3,    // GoToR
    KVN_LINK_KIND_WEB = 4,     // URI
    KVN_LINK_KIND_LAUNCH = 5,  // Launch
};

// Fit kinds of a destination (as the destination resolver gives them).
enum : uint8_t {
    KVN_DEST_UNRESOLVED = 0,
    KVN_DEST_FIT = 1,  // Fit, FitV, FitB and any other view
    KVN_DEST_XYZ = 2,
    KVN_DEST_FITR = 3,  // also the heading box of a synthetic bookmark
    KVN_DEST_FITBH = 4,
    KVN_DEST_FITH = 5,
};

// One destination of a page: written as an anchor at most once per document.
struct PageTarget {
    int32_t number;   // from the runway's target counter
    int32_t written;  // 1 once written
    uint8_t fit;
    uint16_t page;     // page links: the page index
    DPDict* pageDict;  // page links: the destination page (borrowed)
    DPRect area;       // XYZ: top and left (-1 for null); FitR: the rectangle
    float zoom;
    PageTarget* next;  // next target of the same page
};

// One link annotation of a page.
struct HyperSrc {
    int32_t number;      // the target's number; web, file and launch links their own
    int32_t targetPage;  // page links: the destination page index
    DPDict* annot;       // the annotation (borrowed), to know it when gathered again
    int32_t kind;
    DPRect area;         // normalised, in unrotated page space
    char* text;          // owned: the URL or file specification; null for page links
    PageTarget* target;  // page links: the target (owned by the page's target list)
    HyperSrc* next;      // next link of the same page (the latest gathered first)
};

// Gathers every page's links once per document (a flag remembers it); 0.
int kvnDocGatherLinks(KVNDoc* doc);
// Gathers the links of one page (every page for -1). A link that cannot be
// made leaves its error recorded and the walk goes on; stops when the
// runway's progress is cancelled. 0.
int docGatherLinks(KVNDoc* doc, int32_t pageIndex);
// Adds a link annotation to the page's link sources, replacing the record of
// the same annotation; a non-Link annotation is ignored (0). 0, or the error
// recorded when no record could be made.
int docAddLink(KVNDoc* doc, int32_t pageIndex, DPDict* annot);
// A new link source for a Link annotation (free with its text and free); null
// when its destination cannot be resolved, its URI or file is missing (10
// "Missing key in launch dictionary"), its action is not a link action or
// memory runs out (4 "No memory for link source"). Web addresses are stored
// so that they cannot run script: an address is kept only when it starts
// "mailto:" or holds "://" after an http, https or ftp scheme; any other gets
// "http://" in front.
HyperSrc* linkCreateHyperSrc(KVNDoc* doc, DPDict* annot);
// The page's target for a destination: a Fit target, or an XYZ target of
// the same top, is shared; any other is new, numbered by the runway's
// counter. *number gets its number. Null for a page index outside the
// document, or with 4 "No memory for page target".
PageTarget* docFindOrAddPageTarget(KVNDoc* doc, int32_t pageIndex, int32_t* number,
                                   const DPRect* area, uint8_t fit);

// The page's link that cuts a word's box (areas turned by the page rotation
// first: more than 75 percent of the word's height covered and one link
// edge strictly inside its width): 1 with the link's area as stored (in the
// page space the text objects are split in) in *area, else 0. A page
// without gathered links has none.
int findHyperSrcForWord(KVNPage* page, const DPRect* wordBox, DPRect* area);
// The first link of the page whose stored area covers the box (overlap wider
// than 90 percent of the box or 80 percent of the link, taller than 70
// percent of the box); null for none.
HyperSrc* pageFindLinkForBox(KVNPage* page, const DPRect* box);
// Makes the link current in its document: current target number, current
// target page and current link text (borrowed) become the link's. Null does
// nothing. Link writers call it before writing the link's Start text.
void linkMakeCurrent(KVNDoc* doc, const HyperSrc* link);
// The style's link pair for a kind: KVN_LINK_WEB, KVN_LINK_FILE (file and
// launch) or KVN_LINK_SRC.
int32_t linkSectionForKind(int32_t kind);
// The link covering the box made current and the Start text of its pair
// written; its End text (borrowed from the style) for the caller to write
// after the item. Null when no link covers the box or the Start text could
// not be written.
const ichar* pageOpenLinkForBox(KVNPage* page, StyleObject* style, const DPRect* box);
// The destination to write before a word: clears the pending destination,
// then picks the page's unwritten target the word meets (a FitR area over
// it, else the nearest XYZ top above it, else any other kind at once), marks
// it written and pending, and answers the style's Dest pair for the caller
// to write before the word; null when none.
const StyleLinkMarkup* pageNextDestForWord(KVNPage* page, StyleObject* style,
                                           const DPRect* wordBox);
// Writes the first unwritten target of the page that no word can take (a
// Fit-like view, or an XYZ top above the page's media box) as the Dest pair,
// pending while it is written; an XYZ one above the page goes inside
// "<div>" and "</div>" when the Start text holds "<a". 0 or the writer's
// error.
int pageWriteLeftoverDest(KVNPage* page, StyleObject* style);

// Free the per-page lists (link texts included) and empty them; the arrays
// stay with the document.
void kvnDocFreeHyperSrcs(KVNDoc* doc);
void kvnDocFreeHyperDests(KVNDoc* doc);

// qsort comparators, largest first, over records that begin with their float
// key (equal keys compare equal), and over pointers to such records.
int compareBookmarkY(const void* a, const void* b);
int compareBookmarkPtrY(const void* a, const void* b);
