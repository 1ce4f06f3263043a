// Output steps: what the Output element asks of each page block before it is
// saved, and the saving of every page to its own file. Built so far: the
// page-box report, page scaling, text to outlines and the per-page save.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Saves every page of `doc` alone to the file the name pattern gives with
// that page current ("out/p[PAGENUM].pdf"), creating the target folders and
// reporting each file. The document stays open. 0 or the error code (also
// written to the log).
int tsSavePagePerFile(ServerContext* ctx, const char* pattern);

// The Output element's BBox requests: for each, a "BBox" element under the
// current result element with `Name` (default "CropBox") and `PageNum`
// (from 1; absent or 0: page 1) and the named box turned by the page
// rotation as Top, Left, Bottom, Right; a TrimBox or BleedBox the page lacks
// gives the element alone. A page that does not exist, or a PageNum that is
// no whole number, ends the report with the error. 0 or the code.
int tsReportBBoxes(EzxmlNode* output, ServerContext* ctx);

// Pages first..last (0-based) and the objects on them scaled by the
// Output's Scale (outputScale) in both directions about the MediaBox's
// lower-left corner. The first failure stops; 0 or the code.
int tsScalePages(ServerContext* ctx, int32_t first, int32_t last);

// With an OutlineFonts child of the Output element, the text of pages
// first..last (0-based) is turned into the outlines of its glyphs, each
// page reported. The first failure stops; 0 or the code.
int tsOutlineFonts(ServerContext* ctx, EzxmlNode* output, int32_t first, int32_t last);
