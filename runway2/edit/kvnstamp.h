// Header and footer stamping: what the stamped pages need of the display
// list.
#pragma once

#include "global/text/ichar.h"

struct DPDOC;
struct DPVisObj;

// Walks the display list from `first` along its siblings, into every
// group, and clears on each text object the mark that says its character
// codes are already Unicode. Nothing for none.
void pageClearTextUnicodeMarks(DPDOC* doc, DPVisObj* first);

// The stamping run's two counters, read by the field texts: documents
// stamped so far in this run (the current one included) and documents of
// the whole run.
int hfGetDocNumber();
int hfGetDocCount();
// Sets both counters (a run sets them as it goes).
void hfSetDocCounters(int number, int count);

// Free memory or text a runway function returned; none allowed.
void kvnFree(void* p);
void kvnFreeText(ichar* p);

// ---------------------------------------------------------------------------
// Stamping files
//
// Each settings record (dpd/edit/dpheader.h) stamps one position; the first
// record's page range (endPage 0 or less: to the last page), parity and
// Bates number serve them all, and its Bates number rises once for every
// page stamped, across every file of a run. The stamp of a block of up to
// 101 pages is typeset once on a scratch page appended to the document;
// per page its fields are refreshed, the scratch page written out as a
// one-page form file when its stamp changed, and that file drawn on the
// page as the form "VanduFormH-N" (N the page index). Documents are saved
// and reopened after every block.

struct DPDOC;
struct DPHeaderInfo;
struct KVNDoc;
struct Runway;

// Called with every engine document right after it is opened or reopened
// and before it is saved.
typedef void (*HFDocCallback)(DPDOC* doc, void* user);

// The document being stamped: its KVNDoc, engine document and the
// temporary file it was last reopened from (empty at first). The stamping
// replaces all three as it goes; the caller takes them back.
struct HFTarget {
    KVNDoc* doc;
    DPDOC* engine;
    char path[512];
};

// Stamps each file in turn and saves it under `outSpec` (a path ending in
// ".pdf" is the output file, anything else a folder). A file that fails
// does not stop the run. 0; 31 at once when the engine's progress object
// cancels; the code of an input that cannot be opened while the documents
// are counted; else the code of the first file that failed (its message
// recorded).
int kvnAddHeaderFooter(Runway* runway, DPHeaderInfo* infos, int32_t nInfos, const char** paths,
                       int32_t nPaths, const char* outSpec, HFDocCallback callback, void* user);
// Stamps one file and saves it; of a portfolio every PDF member, saved
// back into the container. 0 or the error code; the source stays as it was
// on failure.
int addHeaderFooterToFile(Runway* runway, const char* path, DPHeaderInfo* infos, int32_t nInfos,
                          const char* outSpec, HFDocCallback callback, void* user);
// Stamps the target's document; on return the target holds the final
// KVNDoc and engine document with the scratch page still at its end. The
// form files (free with hfFreeFileList, which deletes them) with their
// count in *outCount, or none on failure (the form files written deleted,
// the error recorded: 26 "Font %s not available", 19 for a document
// without pages, 31 for a cancel, or the failing step's code).
char** addHeaderFooterToDoc(Runway* runway, HFTarget* target, DPHeaderInfo* infos, int32_t nInfos,
                            int32_t* outCount, HFDocCallback callback, void* user);
