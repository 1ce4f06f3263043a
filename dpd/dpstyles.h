// Named text styles of a document. Not built yet: only the services the
// document module calls at open are declared so far.
#pragma once

#include "dpd/dptypes.h"

// 1 when the ModDate kept in the private dictionary equals the Info ModDate.
int dpDocStylesAreCurrent(DPDOC* doc);
// 1 when the private dictionary holds NamedStyles.
int dpDocHasNamedStyles(DPDOC* doc);
// The document's named styles, or none.
DPDict* dpDocLoadNamedStyles(DPDOC* doc);
