// Document services: catalogue, trailer and name look-ups, the open action,
// the per-document settings and counters, the hooks and lists other modules
// keep in a document, grid and guides, and the modified state (one source
// file per topic, dpdocserv_<topic>.cpp; the Info dictionary is in dpinfo.h).
// Every operation accepts a null document and then does nothing and answers
// 0 or none, unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPFontList;
struct DPRecentFont;
struct DPSelect;
struct DPTagCatalogue;
struct DPVisObj;

// Builds the text lines of a page on demand, and hears when a save has
// rewritten that page's content. The document keeps its own copy.
struct DPTLineBuilder {
    int (*build)(void* user, int32_t pageNum);
    int (*done)(void* user, int32_t pageNum);
    void* reserved;  // copied, never read here
    void* user;
};
static_assert(sizeof(DPTLineBuilder) == 32, "the hook record is 32 bytes");

// ---------------------------------------------------------------------------
// Catalogue, trailer and names

DPDict* dpDocGetCatalog(DPDOC* doc);
// Entries of the catalogue's Threads array; 0 when it has none.
int32_t dpDocGetThreadCount(DPDOC* doc);
// The catalogue's value cell, loaded by the Root object number.
DPObj* dpDocGetCatalogObj(DPDOC* doc);
// The Encrypt dictionary recorded in the cross-reference data; none when the
// document is not encrypted.
DPDict* dpDocGetEncryptDict(DPDOC* doc);
// The catalogue's /Metadata stream, or none.
DPStream* dpDocGetMetadata(DPDOC* doc);
// /MarkInfo /Marked; 0 when absent.
int dpDocIsTagged(DPDOC* doc);
// The catalogue's /Names /name dictionary, or none.
DPDict* dpDocGetNamesSubtree(DPDOC* doc, const char* name);
// The value of the key in the name tree /Names /tree. Without /Names: none
// (the error slot as it was); without that tree: none and error 3.
DPObj* dpDocLookupNameTree(DPDOC* doc, const char* tree, const char* key);
void dpDocRemovePerms(DPDOC* doc);
const char* dpDocGetPath(DPDOC* doc);
// The permission word of the save settings.
int32_t dpDocGetPermissions(DPDOC* doc);
// 1 when the document is not encrypted or its permissions allow copying text.
int dpDocAllowsTextCopy(DPDOC* doc);

// ---------------------------------------------------------------------------
// Open action

// Reads the catalogue's OpenAction into the document's destination record;
// 0, or the error code of an action dictionary without /S.
int dpDocLoadOpenAction(DPDOC* doc);

// ---------------------------------------------------------------------------
// Page-content bookkeeping

// The next galley id (stored as the current MaxGID).
uint32_t dpDocNewGalleyId(DPDOC* doc);
void dpDocGetMaxGID(DPDOC* doc, uint32_t* asRead, uint32_t* current);
void dpDocSetMaxGID(DPDOC* doc, uint32_t value);
void dpDocSetFIDOffset(DPDOC* doc, int32_t offset);
int32_t dpDocGetFIDOffset(DPDOC* doc);
int dpDocHasValidStructure(DPDOC* doc);
// Clearing a set flag also records that the structure was invalidated.
void dpDocSetValidStructure(DPDOC* doc, int value);
// Both bounds negative: the latest change only.
void dpDocSetShowEdits(DPDOC* doc, int from, int to);
int dpDocShowsEdits(DPDOC* doc);
void dpDocSetCaret(DPDOC* doc, DPVisObj* ch, int atEnd);
DPVisObj* dpDocGetCaret(DPDOC* doc, int* atEnd);
void dpDocSetKeepSpacing(DPDOC* doc, int value);
int dpDocGetKeepSpacing(DPDOC* doc);
// Answers the previous value.
int dpDocSetDelayAutoFit(DPDOC* doc, int value);
int dpDocGetDelayAutoFit(DPDOC* doc);
// Queues a galley group object once; 1, or 0 when the queue cannot be made.
int dpDocQueueAutoFit(DPDOC* doc, DPVisObj* galley);
// Clears the delay flag, reflows the queued galleys in order and empties the
// queue; 0 or the first error code.
int dpDocRunQueuedAutoFits(DPDOC* doc);
// Answers the previous value as 0 or 1.
int dpDocSetExporting(DPDOC* doc, int value);
int dpDocIsExporting(DPDOC* doc);
int dpDocShadeWarningGiven(DPDOC* doc);
void dpDocSetShadeWarningGiven(DPDOC* doc, int given);
int32_t dpDocGetLayerStateVersion(DPDOC* doc);

// ---------------------------------------------------------------------------
// Hooks and lists kept for other modules

// Replaces the document's copy of the hook; a null hook changes nothing.
// 0 or the error code.
int dpDocSetTLineBuilder(DPDOC* doc, const DPTLineBuilder* hook);
const DPTLineBuilder* dpDocGetTLineBuilder(DPDOC* doc);
void dpDocSetGlyphCache(DPDOC* doc, void* cache);
void* dpDocGetGlyphCache(DPDOC* doc);
// With owned set the document frees the list when it is freed (or replaced).
void dpDocSetInstalledFontList(DPDOC* doc, DPFontList* list, int32_t count, int owned);
DPFontList* dpDocGetInstalledFontList(DPDOC* doc, int32_t* count);
// The index of the font record in the document font list, or -1.
int32_t dpDocFindFontListIndex(DPDOC* doc, DPFont* font);
// Pushes a font record on the document's font chain; 0 or the error code.
int dpDocLinkFont(DPDOC* doc, DPFont* font);
// Always none: the text-line code then chooses its own default.
DPFont* dpDocGetDefaultFont(DPDOC* doc);
// Records the use of a font name now; the list is kept newest first. 0 or
// the error code.
int dpDocAddRecentlyAddedFontName(DPDOC* doc, const ichar* name);
DPRecentFont** dpDocGetRecentlyAddedFontNames(DPDOC* doc, int32_t* count);
// Frees every entry of that list; the next name recorded starts a new one.
void dpDocFreeFontNameList(DPDOC* doc);
int32_t dpDocGetAnonDictCount(DPDOC* doc);
void dpDocSetAnonDictStart(DPDOC* doc, int32_t index);
// Calls back with the key "AnonDict", a dictionary value and the user data
// for each anonymous dictionary from the start index (from 0 when the start
// index is not below the count); a non-zero answer stops the walk with the
// current error code.
int dpDocEnumAnonDicts(DPDOC* doc, DPDictEnumProc callback, void* user);
DPTagCatalogue* dpDocGetStructTree(DPDOC* doc);
DPSelect* dpDocGetSelect(DPDOC* doc);
// The document keeps the source and frees it with itself. A source whose
// path is listed already is not added (its caller keeps it). 0 or the error
// code.
int dpDocAddSourceDoc(DPDOC* doc, DPDOC* source);
// The file is deleted (when it exists) when the document is freed; an empty
// path is ignored. 0 or the error code.
int dpDocAddTempFile(DPDOC* doc, const char* path);
// A new temporary file of the document (deleted with it) holding the bytes;
// its path in `path` (512 bytes). 0 or the error code (16, 22).
int dpDocWriteTempFile(DPDOC* doc, const void* bytes, size_t length, char* path);
// Runs the text through the interpreter with the context and copies out the
// value it leaves on the operand stack, which must be of the expected type
// (error 35 otherwise). 0 or the error code.
int dpDocExecString(DPParseContext* ctx, DPObj* out, const char* text, int type);
// Runs the text through the interpreter with the context, leaving what it
// leaves on the stacks; 0 or the error code.
int dpDocRunString(DPParseContext* ctx, const char* text);

// ---------------------------------------------------------------------------
// Grid and guides

int dpDocGetShowGrid(DPDOC* doc);
int dpDocGetShowGuides(DPDOC* doc);
// A change redoes the guide lines of every loaded page.
void dpDocSetShowGrid(DPDOC* doc, int value);
// Writes the grid settings into the private dictionary; 0 or the error code.
int dpDocWriteGridSettings(DPDOC* doc);

// ---------------------------------------------------------------------------
// Modified state

// Marks the document modified unless marking is suspended.
void dpDocSetModified(DPDOC* doc);
int dpDocIsModified(DPDOC* doc);
// Answers the previous value, which the caller restores when done.
int dpDocSuspendModified(DPDOC* doc, int value);
int dpDocIsModifiedSuspended(DPDOC* doc);
// 1 when a page has edits.
int dpDocHasEditedPages(DPDOC* doc);
// Forgets the edits of every loaded page and the modified flag.
void dpDocClearModified(DPDOC* doc);
