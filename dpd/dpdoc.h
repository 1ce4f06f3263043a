// The document record. Only the fields the object model uses are here so far;
// the document module adds the rest of the record when it is built.
#pragma once

#include "dpd/dptypes.h"
#include "global/kvnmem.h"

struct DPTagCatalogue;

struct DPDOC {
    KVNChain* arena;                 // the document arena: everything the document builds
    DPParseContext* parseContext;    // the document's interpreter state
    DPTagCatalogue* structureTree;   // tag information of the document
};
