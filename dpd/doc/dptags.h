// The document's tag catalogue: the marked-content tags met while parsing.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPTagCatalogue;

// Enters the tag (a marked-content name, or the tag name of a property
// dictionary) into the catalogue; 0 or the error code.
int dpTagCatalogueAdd(DPTagCatalogue* catalogue, const DPObj* tag);

// Builds the document's tag information; none when it has none.
DPTagCatalogue* dpDocLoadTagInfo(DPDOC* doc);
void dpTagCatalogueFree(DPTagCatalogue* catalogue);

// Every tag name of the catalogue (borrowed) and their count; 0 or the error
// code.
int dpTagCatalogueGetArray(DPTagCatalogue* catalogue, const char* const** names, int32_t* count);

// Resolves the marked-content sequence that a BDC with these properties
// opens on the page in the structure tree; 0 or the error code. Not built
// yet.
int dpTagResolveMCID(DPPage* page, const DPObj* tag, DPDict* properties);
