// Glyph outlines drawn into char maps: the set-up that points the writers at
// a glyph's map before its polygons are painted.
#pragma once

#include "rip/job/riprender.h"

struct EnumPolysRecord;

// Prepares the glyph char map for the record's points; 0 or the error.
int ripGlyphCharMapSetup(RenderContext* ctx, EnumPolysRecord* rec);
// 0 for an upright scale (|b| and |c| below 0.0005, a and d positive),
// else 1 (turned, slanted or mirrored).
int ripMatrixIsTurned(const DPMatrix* matrix);
