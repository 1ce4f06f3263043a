// The PDF writer: the serialiser that turns values into file syntax and
// writes whole files (header, objects, cross-reference section, trailer),
// the document save pipeline around it, and the resource clean-up that runs
// before a save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dpd/doc/dpdocserv.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpobjtext.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPVisObj;
struct DPRedaction;
struct KVNProgress;

// One entry of the document's font-name exchange list (doc->pendingRenames,
// entries stored in place, doc->pendingRenameCount of them).
struct DPFontRename {
    DPDict* font;
    char name[512];
};

// The callbacks of the PDF/A conversion.
typedef int (*SzPDFAHook)(DPDOC* doc);
typedef int (*SzRenderCallback)(void* user, DPVisObj* object, char* path, DPPage* page);
typedef int (*SzInlineImageCallback)(DPPage* page, DPVisObj* object, void* user);

// One object written: where its definition starts.
struct SzEntry {
    uint32_t number;
    uint32_t generation;
    uint64_t offset;
};

enum { SZ_PENDING_LINE = 80, SZ_SCRATCH_SIZE = 262144 };

// The engine options one file is written with: taken from the process-wide
// options when the context is made and again when a save starts, so that
// every step of one file works with the same ones.
struct SzSaveSettings {
    int32_t optimiseSave;   // off above the save's page limit
    int32_t tidyResources;  // off above the save's page limit
    int32_t docStylesActive;
    int32_t formAppearanceMode;
    int32_t finalSave;
    int32_t pdfaMode;
    int32_t pdf14Compat;
    int32_t subsetFonts;
    int32_t unembedFonts;
    int32_t redactMode;  // off while a font's dictionary is written
    KVNProgress* progress;
};

// The writer's context for one file, or for one value written to memory.
struct SerialisationInfo {
    DPDOC* doc;
    FILE* file;         // none when writing to memory
    KVNBuff* memory;
    int32_t objectCount;  // cross-reference entries: bounds the object loop
    KVNChain* loadArena;  // objects loaded only to be written
    char* scratch;        // every token is formatted here
    char line[SZ_PENDING_LINE];
    int32_t lineLength;
    DPRedaction* redactions;
    int32_t redactionCount;
    char path[512];       // the target
    // Options of the save.
    int32_t pagesUntouched;
    int32_t keepEdits;
    int32_t fontsUntouched;
    int32_t hasResourcePages;
    int32_t collectionMember;
    DPTLineBuilder* builder;
    SzPDFAHook pdfaHook;
    SzRenderCallback renderCallback;
    SzInlineImageCallback inlineImageCallback;
    void* callbackUser;
    SzSaveSettings settings;
    int32_t skipped;      // objects met but not written
    int32_t entryCount;
    int32_t entryCapacity;
    SzEntry* entries;
    uint8_t wideGeneration;  // an object with a generation of 256 or more was written
    uint64_t sigPosition;    // the last signature placeholder written
    int32_t sigSize;
    // The writer's own state.
    char tmpPath[512];    // the file written; renamed over the target when complete
    char finalPath[512];  // the target with its symbolic links followed: what the rename replaces
    uint64_t offset;      // bytes written to the file so far
    uint8_t writeFailed;
    uint8_t failed;       // the file must not replace the target
    uint8_t suspendEncryption;
    uint8_t writingXRef;  // the file's own cross-reference stream is being written
    int32_t depth;        // nesting of direct values being written
    KVNBuff* data;        // a stream's bytes while it is written
    // The pages whose edits were written before the save (int32_t page
    // numbers, ascending), for the change log; none until the first.
    KVNBuff* editsWritten;
};

// Context life.
//
// A context writing to a temporary file beside `path` (missing directories
// are made), or to memory without a path. A path that is a symbolic link is
// written through: the file it finally names gets the content, beside that
// file. An existing file the process may not write is refused with error 22
// and left as it is. None on failure.
SerialisationInfo* szCreate(const char* path, DPDOC* doc);
// Writes the header, updates Info and writes the Encrypt dictionary; with a
// null context one is created first. None on failure (the context is then
// released).
SerialisationInfo* addTarvoCreator(SerialisationInfo* sz, const char* path, DPDOC* doc);
// Gives a trailer without a usable ID array (none, not an array, empty) two
// new random identifiers; an existing one stays. 0 or the error code.
int dpDocEnsureFileId(DPDOC* doc);
// Writes one indirect object: 0, or 90 when the object loop must stop.
int szWriteObject(SerialisationInfo* sz, DPObjId id);
// Writes a value in place; 0 or the error code.
int szStream(SerialisationInfo* sz, const DPObj* value);
// Writes the cross-reference section and the trailer, puts the file in
// place of the target and releases the context. 0 or the error code.
int szFinish(SerialisationInfo* sz, int keepEdits);
// Releases a context; a file not finished is removed, the target stays.
void szFree(SerialisationInfo* sz);

// Options and hooks of the save.
void szSetOptions(SerialisationInfo* sz, int pagesUntouched, int keepEdits, int fontsUntouched,
                  int hasResourcePages, int collectionMember);
void szSetCallbacks(SerialisationInfo* sz, DPTLineBuilder* builder, SzPDFAHook pdfaHook,
                    SzInlineImageCallback inlineImageCallback, SzRenderCallback renderCallback, void* user);

// The whole save: always releases the context. 0 or the error code.
int szWriteDocument(SerialisationInfo* sz);
// Saves the document to the path with the given options; 0 or the error code.
int dpDocSerialise(const char* path, DPDOC* doc, int pagesUntouched, int keepEdits, int fontsUntouched,
                   int hasResourcePages, DPTLineBuilder* builder, int collectionMember);
// Writes an edited page's content stream now, as the save writes it, so
// that its display list and text lines need not wait for the save: the
// page is marked (dpPageMarkEditsWritten) and its edit count cleared, and
// the record goes with its last use. Pages the save would write
// differently by its settings, or whose record holds other changes the
// save reads, are left as they are. `written` answers 1 when written.
// 0 or the error code (the page is then left edited).
int dpPageWriteEdits(DPPage* page, int* written);
// Exchanges the names of the font-name exchange list; running it twice
// restores them. 0 or the error code.
int szSwapFontNames(DPDOC* doc);

// Values as text.
//
// The PDF text of a value as a new heap block (the caller frees it) and its
// length; none on failure. With flag 0 the value's own text: a dictionary or
// array that is an indirect object is written with its entries, a stream as
// its dictionary; what it contains that is indirect is written as
// references. With SZ_TEXT_AS_ELEMENT the value is written as an element of
// a container would be, an indirect one as a reference.
enum { SZ_TEXT_AS_ELEMENT = 1 };
char* szObjToBuffer(DPDOC* doc, const DPObj* value, int flag, uint64_t* length);
// A random owner password of SZ_OWNER_PASSWORD_SIZE - 1 letters and digits
// (about 190 bits) in the buffer of SZ_OWNER_PASSWORD_SIZE bytes; answers the
// buffer.
enum { SZ_OWNER_PASSWORD_SIZE = 33 };
char* szMakeOwnerPassword(char* buffer);

// Resource clean-up before saving.
//
// Removes the fonts and XObjects the page does not draw from its Resources,
// keeping every entry that a stream looking names up in them still names
// (the page's content, and forms, tiling patterns, Type 3 glyph procedures
// and annotation appearances without Resources of their own); always 0 (a
// failure stays recorded).
int dpPageRemoveRedundantResources(DPDict* resources, DPPage* page);
// 1 when the page draws the dictionary (directly or in a Type 3 glyph of
// one of its fonts), else 0.
int dpPageIsObjectUsed(DPPage* page, DPDict* dict);
// Adds the forms and images of a display list and its groups to the page's
// drawn-object list (the page's own list when first is none); the fonts of
// its text come first, when the list is built on first use.
int dpPageCollectDrawnObjects(DPPage* page, DPVisObj* first);
// Removes resource entries of the wrong kind from the page's ExtGState,
// Font, XObject and ColorSpace dictionaries.
void dpPageTidyResourceKinds(DPPage* page);
// Non-zero when the stream dictionary carries the PDFAReplaceImage mark.
int dpStreamHasPDFAReplaceImage(DPDict* dict);
