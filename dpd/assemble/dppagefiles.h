// Whole files from pages: extracting a page range of an open document into
// a new file, and joining files into one.
#pragma once

#include <cstdint>

#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dptypes.h"

// Writes pages first..first+count-1 of the document, with their edits, into
// a new file at the path: the source's security and Encrypt dictionary, a
// reset Info, the extra fonts (a font resource dictionary, or none) added to
// every page; annotation mode 1 or 2 leaves the annotations out. The source
// is left as it was. 35 "dpDocExtractPages" for missing arguments, 19 for a
// range outside the document; on failure no file is written. 0 or the error
// code.
int dpDocExtractPages(DPDOC* doc, const char* path, int32_t first, int32_t count, int annotMode,
                      int exportOption, DPTLineBuilder* hook, DPDict* extraFonts, uint32_t maxGID);
// Gives an edited page a content stream built from its display list, the
// previous /Contents kept in saved[slot] (when given); 0 or the error code.
int dpDocRebuildPageContents(DPDOC* doc, DPPage* page, int annotMode, DPObj* saved, int32_t slot,
                             DPTLineBuilder* hook);
// Puts the saved /Contents of pages first..first+count-1 back.
void dpDocRestorePageContents(DPDOC* doc, int32_t first, int32_t count, DPObj* saved);
// Copies the page into the new document and appends it to its page map; 0
// or the error code.
int dpDocCopyPageToDoc(DPDOC* src, DPDOC* dst, DPPage* page);
// Info of a copy: Creator and Producer, a new CreationDate, the author (or
// none), no Title, Subject, Keywords, ModDate or Trapped. 0 or the error code.
int dpDocResetInfoForCopy(DPDOC* doc, const char* creator, const ichar* author);
// True when the catalogue's /OutputIntents holds a dictionary whose /S
// contains "PDFA" (any case).
bool dpDocHasPDFAOutputIntent(DPDOC* doc);
// Joins the files into the output file: paths[0] first, the others appended
// with their bookmarks. The password (none: null) opens every source that
// needs one and serves this call only. 31 "Join cancelled" when cancelled;
// temporary files go on every exit. 0 or the error code.
int dpDocMergeFiles(const char* const* paths, int32_t count, const char* outPath,
                    const ichar* password, uint64_t passwordLength);
