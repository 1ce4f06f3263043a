// Text in content streams: the text state operators (BT, ET, Tc, Tw, Tz, TL,
// Tf, Tr, Ts, Td, TD, Tm, T*, d0, d1), which keep the text rendering matrix
// Trm = S x Tm x CTM of the graphics state up to date, and the show
// operators (Tj, ', ", TJ), which turn strings into Text objects of the
// display list with every character's start and end point in page space,
// merge close TJ fragments and add synthetic word breaks (code 0xFFFC,
// skip-marked) where spacing is wide.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPVisObj;

// The code of a synthetic word break.
enum { DP_TEXT_WORD_BREAK = 0xFFFC };

// Text state operators.
int dpfBeginText(DPParseContext* ctx);           // BT
int dpfEndText(DPParseContext* ctx);             // ET
int dpfSetCharSpacing(DPParseContext* ctx);      // Tc
int dpfSetWordSpacing(DPParseContext* ctx);      // Tw
int dpfSetHorizScale(DPParseContext* ctx);       // Tz
int dpfSetLeading(DPParseContext* ctx);          // TL
int dpfSetFont(DPParseContext* ctx);             // Tf
int dpfSetTextRender(DPParseContext* ctx);       // Tr
int dpfSetTextRise(DPParseContext* ctx);         // Ts
int dpfMoveText(DPParseContext* ctx);            // Td
int dpfMoveTextSetLeading(DPParseContext* ctx);  // TD
int dpfSetTextMatrix(DPParseContext* ctx);       // Tm
int dpfNextLine(DPParseContext* ctx);            // T*
int dpfSetCharWidth(DPParseContext* ctx);        // d0
int dpfSetCacheDevice(DPParseContext* ctx);      // d1

// Show operators.
int dpfShowText(DPParseContext* ctx);                // Tj
int dpfNextLineShowText(DPParseContext* ctx);        // '
int dpfNextLineShowTextSpaced(DPParseContext* ctx);  // "
int dpfShowTextArray(DPParseContext* ctx);           // TJ

// The paint op with which glyph outlines of a render mode are painted.
uint16_t dpTextRenderModeToPaintOp(int mode);

// Adds one Text object for the string (adjust: add synthetic word breaks);
// 0 or the error code.
int dpTextShowString(DPParseContext* ctx, const DPSTRING* string, int adjust);
// Lays the codes out from the current Trm: entry points, the quad and the
// end point (where Trm's translation goes next). 0.
int dpTextLayoutString(DPPage* page, DPQuad* quad, CharString* codes, DPPoint* end,
                       float wordSpacing);
// The quad of a laid-out string (corners at bottom left, top left, top
// right, bottom right of the run in Trm space).
void dpTextStringQuad(int vertical, DPFont* font, DPQuad* quad, const DPMatrix* m, float lastWidth,
                      float verticalTotal, float advance, float top);
// Synthetic word breaks where the spacing is wider than a space: the same
// string when nothing is added or it cannot be adjusted, else a new string
// in the arena.
CharString* adjustText(DPParseContext* ctx, CharString* codes, KVNChain* arena);
// Recomputes a stored Text object's positions, quad and box from the matrix;
// the matrix's translation moves to the end point.
void dpTextComputeCharPositions(DPVisObj* text, DPMatrix* m);
// A one-character Text object outside any list (fill DeviceRGB black, sizes
// and matrix from `size`, d negated with `flip`); none when the font, rect
// or string is missing or memory runs out.
DPVisObj* dpTextCreateGlyphObject(KVNChain* arena, DPFont* font, int flip, const DPRect* rect,
                                  CharString* string, float size);
// The mark bit of a Text object (0x10 or 0; 0 for none).
int dpTextGetMarkBit(DPVisObj* text);

// Installs the text and marked-content operators; 0 or the error code.
int dpTextRegisterOperators();
