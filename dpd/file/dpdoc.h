// The document record: one PDF document opened from a file or made blank,
// with its file, cross-reference data, object table, catalogue, page map,
// security state and the per-document state of the other engine modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/file/dpsecurity.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"

struct DPTagCatalogue;
struct DPUniFont;
struct DPXRef;
struct XRefImports;
struct DPObjTable;
struct DPObjStmCache;
struct DPFont;
struct DPFontList;
struct DPUniGidPending;
// What the rasteriser keeps for one page of an imposition: the page number
// and two blocks whose contents are its own (malloc'd, owned by the record).
struct DPImposeRecord {
    int32_t pageNumber;
    void* first;
    void* second;
};
struct DPBuiltInFontTable;
struct RawFontStruct;
struct DPSelect;
struct DPColour;
struct DPVisObj;
struct ViewDest;
struct DPCollectionEntry;
struct DPDictNode;
struct FT_LibraryRec_;

// A document opened as the source of imported pages; freed with its owner.
struct DPDocNode {
    DPDOC* doc;
    DPDocNode* next;
};

// A page record taken out of the page map; valid until the document is freed.
struct DPPageNode {
    DPPage* page;
    DPPageNode* next;
};

// A file deleted (when it exists) when the document is freed.
struct DPTempFileNode {
    char path[512];
    DPTempFileNode* next;
};

// A font recently added to the document, with the time of its newest use.
struct DPRecentFont {
    ichar* name;
    int64_t time;
};

enum { DP_DOC_ID_SIZE = 20, DP_DOC_UID_SIZE = 712 };

struct DPDOC {
    DPStream* fileStream;          // over the file feed of the whole file; none for a new document
    char path[512];                // empty for a new document
    float version;                 // the number after "%PDF-"; 0 for a new document
    int64_t headerOffset;          // file offset of the "%" of "%PDF-"
    uint8_t headerLost;            // no "%PDF-": objects may start at the file's first byte
    DPXRef* xref;                  // the cross-reference table
    int32_t noRepair;              // no damaged-file recovery (again)
    char docId[DP_DOC_ID_SIZE];    // random: names this document as a source of imports
    DPObjTable* objTable;          // loaded indirect objects
    KVNChain* arena;               // the document arena: everything the document builds
    DPParseContext* parseContext;  // the document's interpreter state
    DPObjId* pageObjIds;           // the page map: page dictionaries in page order
    DPPage** pages;                // the loaded page of each slot, or none
    int32_t pageCount;
    int32_t pageCapacity;     // of the id array of a new document
    uint8_t pageTreeChanged;  // the writer rebuilds /Pages from the page map
    DPDict* catalogue;
    DPSecurityHandler security;       // as read from the file
    DPSecurityHandler saveSecurity;   // used when the document is written
    DPSecurityPassword openPassword;  // tried once by the security handler at open
    DPFont* fontChain;                // fonts loaded for this document
    DPDict* cmapTable;                // CMap name to loaded CMap (values of type 139)
    DPFont* editFont;                 // the edit-control font
    int32_t unnamedFontCount;         // fonts named "UnnamedFont_N" so far
    uint32_t maxGID;                  // the highest galley id handed out
    uint32_t maxGIDRead;
    int32_t fidOffset;
    int32_t exportRuns;  // translation exports so far: each call is a run of its own
    DPDict* namedStyles;
    // Raised once per transform of page objects: a style shared by many
    // moved objects takes the matrix once (its ModCount).
    uint32_t styleModCount;
    DPDict* fontCheckDict;
    int32_t serial;      // per-process number of the document
    KVNBuff* anonDicts;  // style dictionaries without object number
    int32_t anonDictStart;
    KVNBuff* childStyles;
    DPVisObj* caret;
    int32_t caretAtEnd;
    void* glyphCache;     // the rasteriser's
    DPSelect* selection;  // selection and undo store
    DPDocNode* sourceDocs;
    DPPageNode* removedPages;
    DPTempFileNode* tempFiles;
    DPFontList* fontList;
    int32_t fontListCount;
    DPFontList* installedFonts;
    int32_t installedFontCount;
    uint8_t installedFontsOwned;
    DPBuiltInFontTable* builtInFonts;  // the built-in fonts directory's table, read on first use
    DPTagCatalogue* structureTree;  // tag information of the document
    DPDict* ocProperties;           // the catalogue's OCProperties, once read
    int32_t layerCount;             // layer dictionaries given a state
    uint16_t changeNumber;          // change-log entry of this opening
    int16_t modified;
    uint16_t showEditsFirst;
    uint16_t showEditsLast;
    uint8_t suspendModified;
    int32_t exporting;
    FT_LibraryRec_* sharedData;  // the engine-wide record attached to every document
    DPPage** resourcePages;
    int32_t resourcePageCount;
    uint8_t pageTreeHasRoot;  // the walk met a node with /Kids
    DPCollectionEntry* collection;
    int32_t collectionCount;
    int32_t collectionSelected;
    int32_t validStructure;  // last saved by this engine: structure trusted
    int32_t structureInvalidated;
    ViewDest* openAction;
    int32_t pageMode;  // 1 UseOutlines, 2 UseThumbs, 4 UseOC
    int32_t hideToolbar;
    int32_t showGrid;
    int32_t showGuides;
    int32_t snapToGrid;
    float gridSpacing;
    int32_t gridDivisions;
    KVNBuff* recentFonts;  // {wide name, time} pointers
    int32_t recentFontCount;
    KVNBuff* pendingRenames;
    int32_t pendingRenameCount;
    int32_t* importMap;
    int32_t importMapCount;
    int32_t targetLang;
    char docUid[DP_DOC_UID_SIZE];
    int32_t shadeWarningGiven;
    int32_t ocStateCounter;
    uint8_t keepSpacing;
    uint8_t delayAutoFit;
    KVNBuff* queuedAutoFits;
    DPDictNode* fontCheckList;
    void* textLineBuilder;   // owned copy of the hook record
    uint8_t xrefStreamRead;  // a cross-reference stream was read at open
    uint64_t startXRef;      // the offset startxref named, 0 when none
    // After a recovery this document is saved with a classic
    // cross-reference table under a 1.4 header.
    uint8_t classicOutput;
    DPObjStmCache* objStmCache;  // decoded object streams, most recent first
    DPUniFont* uniFont;
    DPDict* defaultExtGState;  // for objects drawn outside content; made once
    int64_t imageMemory;       // bytes of decoded image samples held on the heap
    DPUniGidPending* uniGidMaps;  // map texts waiting for their fonts, newest first
    // Imposition records for the rasteriser, sorted by page number (the
    // engine never fills them); owned.
    DPImposeRecord* imposeRecords;
    int32_t imposeRecordCount;
    // The large installed face that non-embedded CID fonts draw with, chosen
    // once per document: its program (held by the fonts that use it), file
    // and face name; and the name of the face for CJK fall-backs.
    RawFontStruct* largeFallbackRaw;
    char largeFallbackPath[512];
    char largeFallbackName[128];
    char cjkFallbackName[128];
    // The colour catalogue (dpd/content/dpcolourarray): DPSwatch entries,
    // none until built; the first index of a built catalogue; a colour array
    // kept for the catalogue's users (freed with it).
    KVNBuff* swatches;
    int32_t swatchCount;
    int32_t colourArrayOffset;
    DPColour* colourArrayCache;
};

// Opens the PDF file; none, with the reason in the error slot, when it
// cannot be opened. The password (UTF-16, at most 127 units are used; none
// for no password) is the one the caller's job supplied for this file: it
// is tried as user, then as owner password when the file is encrypted, and
// wiped once tried.
DPDOC* dpDocOpen(const char* path, const ichar* password, uint64_t passwordLength);
// 1 when the file opens as a PDF with the password, else 0; leaves no
// error set.
int dpDocTestOpen(const char* path, const ichar* password, uint64_t passwordLength);
// Frees the document and everything it owns; none is allowed.
void dpDocFree(DPDOC* doc);
// Frees every imposition record's two blocks and the list.
void dpDocFreeImposeRecords(DPDOC* doc);
void dpDocDestroy(DPDOC* doc);

// The creator of an autosave companion records it here; only a recorded
// companion is deleted when its document is freed.
void dpDocRecordAutosave(const char* path);
// The companion's path of a document path: "(autosave)" added to the base
// name, in the temporary directory when there is one. 0 or 13.
int dpDocAutosavePath(const char* docPath, char* out, size_t size);

// A new blank document: catalogue, empty page tree and Info dictionary, no
// file. None, with the reason in the error slot, on failure.
DPDOC* dpDocNew();
// Appends the page's dictionary to the page map and gives the page its new
// index; the page record itself stays the caller's. 0 or the error code.
// (Page arrays installed by other edits set pageCapacity to their length, or
// to 0 when they hold exactly pageCount slots.)
int dpDocAppendPage(DPDOC* doc, DPPage* page);

// ---------------------------------------------------------------------------
// Work handed to the modules above the file layer

// What opening, freeing and growing a document need of pages, fonts, text
// and editing. The engine's start-up installs the hooks; until then each one
// does nothing and answers none or 0 (only tests that skip start-up meet
// that).
struct DPDocHooks {
    // Opening: the page map from the catalogue's page tree (0 or the error
    // code), then, in this order once the tag information is loaded, the
    // other modules' state.
    int (*loadPageMap)(DPDOC* doc);
    DPFont* (*createEditFont)(DPDOC* doc);
    int (*stylesAreCurrent)(DPDOC* doc);
    DPDict* (*loadNamedStyles)(DPDOC* doc);
    DPSelect* (*createSelection)(DPDOC* doc);
    DPPage** (*resourcePages)(DPDOC* doc, int32_t* count, int32_t* error);
    int (*hasNamedStyles)(DPDOC* doc);
    int (*createDefaultTabs)(DPDOC* doc);
    // Freeing, called in this order.
    void (*freeTextLines)(DPDOC* doc);    // of the loaded pages, while every page is there
    void (*freeLoadedPages)(DPDOC* doc);  // every use of a loaded page, then the resource pages
    void (*freeRemovedPage)(DPPage* page);
    void (*destroyFontList)(DPFontList* list, int32_t count);
    void (*freeFonts)(DPDOC* doc);
    void (*freeGlyphCache)(DPDOC* doc);  // the rasteriser's stored fonts
    void (*freeImports)(
        XRefImports* imports);  // the record of objects imported from other documents
    void (*closeUniFont)(DPDOC* doc);
    void (*freeSelection)(DPSelect* selection);
    void (*freeSwatches)(DPDOC* doc);
    // Appending a page: the object id of its dictionary (0 when it has
    // none), and the index it gets.
    DPObjId (*pageDictId)(const DPPage* page);
    void (*setPageIndex)(DPPage* page, int32_t index);
    // 1 when the font dictionary belongs in the font list of dpXRefAddUIDs.
    int (*listsFont)(DPDict* font);
};

// Installs the hooks that are set in the record; the others stay as they are.
void dpDocSetHooks(const DPDocHooks* hooks);
const DPDocHooks& dpDocGetHooks();
