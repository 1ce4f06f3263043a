// Paragraph tab stops of the text-line editor. Not built yet: only the service
// the document module calls at open is declared so far.
#pragma once

#include "dpd/syntax/dptypes.h"

// Creates the document's default tab stops; 0 or the error code.
int dpDocCreateDefaultTabs(DPDOC* doc);
