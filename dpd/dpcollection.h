// Collections (portfolios and embedded files). Not built yet: only the
// services the document module calls are declared so far.
#pragma once

#include "dpd/dptypes.h"

// Reads the collection at open; 0 or the error code.
int dpDocLoadCollection(DPDOC* doc);
// Frees every collection document and the collection array.
void dpDocFreeCollection(DPDOC* doc);
