// Optional content (layers) of a document. Not built yet: only the service the
// document module calls at open is declared so far.
#pragma once

#include "dpd/syntax/dptypes.h"

// Reads the document's optional-content order and properties; 0 or the error code.
int dpDocLoadOCProperties(DPDOC* doc);

// 1 when the optional-content membership (an OCG or OCMD dictionary)
// evaluates to off under the document's current configuration.
int dpOCDictIsOff(DPDOC* doc, DPDict* ocDict);
