// The document record. Only the fields the object model, the interpreter and
// the security handler use are here so far; the document module adds the
// rest of the record when it is built.
#pragma once

#include "dpd/dpsecurity.h"
#include "dpd/dptypes.h"
#include "global/kvnmem.h"

struct DPTagCatalogue;
struct DPUniFont;
struct DPXRef;

struct DPDOC {
    DPStream* fileStream;            // over the file feed of the whole file; none for a new document
    char path[512];                  // empty for a new document
    DPXRef* xref;                    // the cross-reference table
    KVNChain* arena;                 // the document arena: everything the document builds
    DPParseContext* parseContext;    // the document's interpreter state
    DPSecurityHandler security;      // as read from the file
    DPSecurityHandler saveSecurity;  // used when the document is written
    DPSecurityPassword openPassword; // tried once by the security handler at open
    DPTagCatalogue* structureTree;   // tag information of the document
    DPUniFont* uniFont;
};

// Document services not built yet (placeholders in dpdoc.cpp).
//
// The catalogue dictionary.
DPDict* dpDocGetCatalog(DPDOC* doc);
// The Encrypt dictionary recorded in the cross-reference data; none when the
// document is not encrypted.
DPDict* dpDocGetEncryptDict(DPDOC* doc);
// Marks the document modified unless marking is suspended.
void dpDocSetModified(DPDOC* doc);
