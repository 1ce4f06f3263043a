// Type 0 fonts and the widths of CID fonts.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPCMap;
struct DPFont;

// The record of a Type 0 font dictionary with its CID descendant; none with
// the error recorded.
DPFont* dpType0FontLoad(DPDOC* doc, DPDict* dict, DPCMap* toUnicode);
// Reads W, DW and DW2 of a CID font into the record; 0 or the error code.
int dpCIDFontLoadWidths(DPDOC* doc, DPFont* font);
