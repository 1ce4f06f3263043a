// The engine's private document dictionary (catalogue key Tarvo): the
// document uid, the target language and the change log, one entry per
// opening of the document recording who changed which pages when.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// A new empty private dictionary stored in the catalogue, with the
// document's uid and target language when it has them; none when it cannot
// be stored.
DPDict* dpDocCreatePrivateDict(DPDOC* doc);
// The private dictionary, made when missing; none without a catalogue.
DPDict* dpDocGetPrivateDict(DPDOC* doc);
// 1 when the catalogue holds a private dictionary (none is made).
int dpDocHasPrivateDict(DPDOC* doc);
// Stores a byte string under the key (the dictionary made when missing); a
// null document, key or text does nothing. 0 or the error code.
int dpDocSetPrivateString(DPDOC* doc, const char* key, const char* text);
int dpDocPutPrivateStr(DPDOC* doc, const char* key, const char* text);

// The document uid read from the private dictionary into the document;
// none when it is empty.
const char* dpDocLoadDocUid(DPDOC* doc);
int dpDocSetDocUid(DPDOC* doc, const char* text);
// The target language read from the private dictionary into the document
// (0 when absent or empty).
int32_t dpDocLoadTargetLang(DPDOC* doc);
// Keeps the decimal value of the text and stores the text; 0 or the error code.
int dpDocSetTargetLang(DPDOC* doc, const char* text);

// The change number of a newly opened document: the length of the change
// log plus one.
uint16_t dpDocGetChangeNumberFromLog(DPDOC* doc);
// The 0-based page numbers a page list such as "1-3,5" names, in a new block
// the caller frees, and their count. Ranges end at lastPage (1-based: the
// page count) at the latest and name each page once, so that the list stays
// within the page count plus the single entries of the text. None with
// error 4 when memory runs out.
int32_t* makeArrayFromChangeList(const char* text, int32_t* count, int32_t lastPage);
// Adds the pages edited since the document was opened to the change entry of
// this opening (made when missing); 0 or the error code.
int dpDocAddChangeInfo(DPDOC* doc);
// The same, the `count` pages of `written` (0-based, ascending) counted as
// edited too: pages whose edits were written before the save and whose
// records may be gone.
int dpDocAddChangeInfoPages(DPDOC* doc, const int32_t* written, int32_t count);
