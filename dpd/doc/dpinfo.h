// The Info dictionary: finding or making it, reading and storing its texts,
// filling a new document's and updating it when a document is saved.
#pragma once

#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

// The Info dictionary when the document has one; none otherwise (nothing is
// made).
DPDict* dpDocFindInfo(DPDOC* doc);
// The Info dictionary's value cell; one is made (and recorded as the
// document's) when the document has none. None only on failure (or for a
// null document).
DPObj* dpDocGetInfoDict(DPDOC* doc);
// A new indirect Info dictionary, recorded as the document's (and put into
// the catalogue under Info); 0 or the error code.
int dpDocCreateInfo(DPDOC* doc);
// The Info dictionary itself, made when the document has none; none on
// failure.
DPDict* szInfoDict(DPDOC* doc);
// A new wide text of an Info entry (the caller frees it); "(Unknown)" when
// the document has no Info dictionary; none when the entry is missing.
ichar* dpDocGetiInfoStr(DPDOC* doc, const char* key);
// Stores UTF-8 text as a string of the Info dictionary (made when missing).
// A null document records error 3. 0 or the error code.
int dpDocSetInfoStr(DPDOC* doc, const char* key, const char* text);
// Stores a byte string (a null dictionary, key or text does nothing) made in
// the owning document's arena; 0 or the error code.
int dpDictPutStr(DPDict* dict, const char* key, const char* bytes);
// Stores wide text as a string: plain bytes when every unit is below 128,
// else UTF-16 with its byte-order mark. 0 or the error code.
int dpDictPutIStr(DPDict* dict, const char* key, const ichar* text);

// The entries of a new document's Info dictionary: Producer (the
// application's name and version) and CreationDate. 0 or the error code.
int dpDocFillNewInfo(DPDict* info);
// Before a save: ModDate, the application's name, version and platform, and
// the application's mark added to Creator; the Info dictionary is made when
// the document has none. Starts with an empty error slot. 0 or the error code.
int updateInfo(DPDOC* doc);
