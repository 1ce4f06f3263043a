// Glyph outlines through FreeType: whether a character draws anything, and
// its outline as an engine path in page space. Answers: 0 the glyph has an
// outline; 73 it exists without contours (a space); 15 no glyph was found;
// 36 the glyph did not load; any other value is an error passed up.
#pragma once

#include <cstdint>

#include "global/core/kvnmem.h"

struct DPFont;
struct DPPathSeg;
struct DPVisObj;
struct RawFontStruct;
struct FT_FaceRec_;

enum {
    DP_OUTLINE_EMPTY = 73,    // the glyph has no contours
    DP_OUTLINE_NO_GLYPH = 15  // no glyph for the character
};

// What one outline request names: the glyph index, its character code, the
// offset added to the translation, and the text size (read for tricky
// faces, whose outlines come scaled).
struct DPFtOutlineRequest {
    int32_t glyph;
    uint16_t code;
    float originX, originY;
    float size;
};

// Loads the request's glyph of the face. 36 "Unable to load Character" when
// it does not load or is no outline; 73 without contours; otherwise 0, and
// when `path` is given it receives a fill path made in `arena` (the text
// object's text matrix after its font's matrix, glyph space being 1000 units
// per em), or none when nothing could be built. `text` (a text object, may
// be none) gives the matrices; without it they are the identity.
int dpFtGlyphOutlineToPath(FT_FaceRec_* face, DPVisObj* text, const DPFtOutlineRequest* request,
                           KVNChain* arena, DPVisObj** path);

// Whether character `index` of the text object draws an outline, with the
// font's face: 0 (and the outline in `path` when given), 73 none, 15 no
// glyph; 19 for an index outside the text, 16 for no text, the raw font's
// or face's failure otherwise.
int dpCharHasPath(DPFont* font, DPVisObj* text, DPVisObj** path, int32_t index, KVNChain* arena);
// The same question for the first character of a text object in a Type 3
// font: 15 when an input is missing or the code has no glyph name, 73 when
// the name has no procedure in CharProcs or the procedure draws nothing, 0
// otherwise (also for a code above 255, and when the procedure cannot be
// run: the object is on no parsed page, or running it fails).
int dpType3CharHasPath(DPFont* font, DPVisObj* text, RawFontStruct* raw);
// While held (on non-zero), each font's answers of dpFontCharHasPath
// (dpfont.h) are kept per code and given again while the font's program,
// face, glyph name and glyph maps stay as they were; an answer that
// recorded a failure is not kept. For a caller asking about the same fonts
// many times while it changes none of them (building a document's text
// lines). Releasing (0) forgets the answers. Per thread; returns the
// setting it replaces.
int dpFontHoldOutlineAnswers(int hold);

// One point of a quadratic run, in page space.
struct DPFtRunPoint {
    float x, y;
};
// The quadratic segments of a run: points[0] is the on-curve point before
// the run, points[count - 1] the on-curve point after it, the others its
// control points. Each control point gives one segment ending midway to the
// next control point; the last ends on the closing point. Appends the
// segments after `*tail` (nodes from the arena) and moves `*tail` on; a run of fewer than three
// points adds nothing. 0, or error 4 when a segment cannot be allocated.
int dpFtConicRunToPath(const DPFtRunPoint* points, int32_t count, KVNChain* arena,
                       DPPathSeg** tail);
