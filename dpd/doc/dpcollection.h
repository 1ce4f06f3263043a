// Collections (portfolios and embedded files). Not built yet: only the
// services the document module calls are declared so far.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPTLineBuilder;

// Reads the collection at open; 0 or the error code.
int dpDocLoadCollection(DPDOC* doc);
// Frees every collection document and the collection array.
void dpDocFreeCollection(DPDOC* doc);
// The collection document the document belongs to, or none.
DPDOC* dpDocGetCollectionParent(DPDOC* doc);
// Writes a collection and its members (each member saved with the
// collection-member option); 0 or the error code.
int dpDocSerialiseCollection(const char* path, DPDOC* collection, int pagesUntouched, int keepEdits,
                             int fontsUntouched, int hasResourcePages, DPTLineBuilder* builder);
