// Shaping of text lines: the characters of a line become the glyphs a
// complex script needs (Arabic joining forms, Indic reordering, marks,
// ligatures). HarfBuzz shapes each run of one font, size and direction over
// the FreeType face of the run's font; each single-character text object
// then holds its glyphs as clusters (dptextcluster.h), which the renderer,
// the bidi code and the text writer use instead of the object's own code.
// Everything is switched by the engine's bidi option (dpGetDoBidi): whole
// lines are shaped only when it reads 1.
//
// Nothing is reported: a run without face, a Latin run or a character
// without glyph simply keeps drawing from its own code.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPTLine;

// With the bidi option on, shapes each line from `line` on (next links) none
// of whose chars is Unicode-coded (a line holding one, inserted text, is
// left as it is), up to and including the line ending with a paragraph
// break.
void dpTLChainShape(DPTLine* line);
// Shapes one line (option exactly 1 and chars in the line): its text cut
// into runs of one font, size (within 0.1) and run direction, each shaped
// with dpTLShapeRun; a closing break is not shaped.
void dpTLShape(DPTLine* line);
// Shapes the chars first..last of the line; `text` holds the line's text,
// one UTF-16 unit per char. 1 when the run was shaped and the face's
// charmap put back; 0 when it was not shaped (a lone space, no face, a
// Latin run, HarfBuzz refusing).
int dpTLShapeRun(DPTLine* line, const ichar* text, int32_t first, int32_t last);

// How shaped glyphs go to the chars of a run (exposed for tests).
struct DPShapedGlyph {
    uint32_t gid;
    uint32_t cluster;  // offset of its first char in the run
};
struct DPShapeAssignContext {
    const ichar* text;  // the run's text, one unit per char
    int32_t count;      // chars of the run
    bool forward;       // a left-to-right buffer
    uint32_t dottedCircle;  // the glyph of U+25CC, 0 when none
    // Glyphs (dotted circles not counted) of the char shaped alone.
    int (*ownGlyphCount)(void* user, int32_t index);
    // The glyph's name into `name` (at most `size` bytes with the end);
    // false when it has none.
    bool (*glyphName)(void* user, uint32_t gid, char* name, int size);
    void* user;
};
// The run index each glyph goes to, in glyph order: left-to-right buffers
// by cluster value, glyphs of one cluster spread over its chars by the
// glyphs each char gives alone; right-to-left buffers to the last char of
// their cluster, a "uniXXXX" ligature of a shorter output moved to the
// neighbour it names. The list ends early at an index past the run.
void dpShapeAssignGlyphs(const DPShapedGlyph* glyphs, int32_t n, const DPShapeAssignContext* ctx,
                         int32_t* indices, int32_t* assigned);
