// Document services: accessors, the Info dictionary, the open action and
// per-document state. Only the service the opener calls is declared so far.
#pragma once

#include "dpd/dptypes.h"

// Reads the catalogue's OpenAction; 0 or the error code.
int dpDocLoadOpenAction(DPDOC* doc);
