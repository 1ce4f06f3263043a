// Pages from other files: import, insert, place and merge. Not built yet:
// only the services other modules call are declared so far.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// A page record of the document made from page `pageNum` of the source, or none.
DPPage* dpPageImport(DPDOC* doc, DPDOC* source, int32_t pageNum, int flag, int flag2);
