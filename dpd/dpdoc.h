// The document record. Only the fields the object model and the interpreter
// use are here so far; the document module adds the rest of the record when
// it is built.
#pragma once

#include "dpd/dpsecurity.h"
#include "dpd/dptypes.h"
#include "global/kvnmem.h"

struct DPTagCatalogue;
struct DPUniFont;

struct DPDOC {
    DPStream* fileStream;            // over the file feed of the whole file; none for a new document
    char path[512];                  // empty for a new document
    KVNChain* arena;                 // the document arena: everything the document builds
    DPParseContext* parseContext;    // the document's interpreter state
    DPSecurityHandler security;      // as read from the file
    DPSecurityHandler saveSecurity;  // used when the document is written
    DPTagCatalogue* structureTree;   // tag information of the document
    DPUniFont* uniFont;
};
