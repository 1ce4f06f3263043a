// What the files of the FreeType glue share: the process's glyph scratch
// record, which keeps the last stroked glyph until the rasteriser is done
// with its bitmap.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

struct DPFtScratch {
    FT_Glyph stroked;  // the last stroked glyph, or none
    FT_Bitmap bitmap;  // the slot's own bitmap description, put back on restore
    FT_Int left, top;
};

// The scratch record, created zeroed on first use; none when memory runs
// out.
DPFtScratch* dpFtScratch();

struct DPFont;
struct RawFontStruct;
// The font's raw font, loaded when missing; a failed load is tolerated
// (the look-ups answer no glyph).
RawFontStruct* dpFtRawOnDemand(DPFont* font);
