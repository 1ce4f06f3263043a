// Document services: accessors, the Info dictionary, the open action and
// per-document state. Only the services other modules call are declared so
// far.
#pragma once

#include <cstdint>

#include "dpd/dptypes.h"

// Reads the catalogue's OpenAction; 0 or the error code.
int dpDocLoadOpenAction(DPDOC* doc);
// The catalogue dictionary; none when the document has none.
DPDict* dpDocGetCatalog(DPDOC* doc);
// The Encrypt dictionary recorded in the cross-reference data; none when the
// document is not encrypted.
DPDict* dpDocGetEncryptDict(DPDOC* doc);
// Marks the document modified and counts a change in its selection store,
// unless marking is suspended.
void dpDocSetModified(DPDOC* doc);

// The catalogue's private dictionary, created when missing; none for a
// document without catalogue.
DPDict* dpDocGetPrivateDict(DPDOC* doc);
// Records the pages edited since the document was opened in its change log;
// 0 or the error code.
int dpDocAddChangeInfo(DPDOC* doc);
// Writes the grid settings into the private dictionary; 0 or the error code.
int dpDocSaveGridSettings(DPDOC* doc);
// Copies the private DocUid into the document record; the text, or none when empty.
char* dpDocLoadDocUid(DPDOC* doc);
// Reads the private TargetLang into the document record and answers it.
int32_t dpDocLoadTargetLang(DPDOC* doc);
// Removes the catalogue's Perms dictionary; 0 or the error code.
int dpDocRemovePerms(DPDOC* doc);
// Frees the document's colour swatches.
void dpDocFreeSwatches(DPDOC* doc);
