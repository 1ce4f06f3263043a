// The line layout pass of the reflow: the paragraphs of a chain marked for
// reflow broken into lines again under their alignment, lines split at the
// breaks inside them, changed line spacing handed on, and the chain
// finished (overset, growth of its last galley, vertical alignment, chars
// owned by their page). Also a run of lines laid out as a paragraph of its
// own, used after a replace. The pass itself is dpTLReflowLines (dptext.h);
// dpTLReflowLines reports each laid-out paragraph's last line to its
// DPTLLayoutProc, whose non-zero answer ends the pass; the line breaking
// gets no fit callback from it. The line measures it uses are dpTLMeasureSpaceAfter (dptlpara.h),
// dpGalleyShiftLines (dptlgalley.h) and dpTLIsBlank (dptline.h).
#pragma once

#include <cstdint>

#include "dpd/text/dptljustify.h"

struct DPTLine;

// Lays out the paragraph holding the line under its alignment ('A', 'F'
// and 'f' justify, 'C' centres, 'R' aligns to the end, anything else to the
// start) and counts a layout on its galley. A line set in a vertical font
// is only laid out again where it stands and returned. The line that ends
// the laid-out paragraph, or none: at the chain's end with no error set,
// else a failure whose error stays set. A failure leaves every char of the
// paragraph in the line it was in before.
DPTLine* dpTLLayoutParaByAlign(DPTLine* line, DPTLFitProc fit, void* user);
// When a paragraph or line break stands before the line's last char, the
// chars after the first such break go to the start of the next line (made
// when there is none). 0 or the error code.
int dpTLSplitAtBreak(DPTLine* line);
// Lays out the lines first to last as a paragraph of its own under the
// alignment code (0: the paragraph's own); a run whose first line ends its
// paragraph is laid out 'L' for 'F' ('R' for 'f') and then takes the code
// as its "TextAlign". With `restore` a last line that did not end with a
// break gets its soft hyphen marked again or a placeholder space when it
// ends in a word. The number of lines the layout added after `last`, or
// minus the error code.
int32_t dpTLBreakPara(DPTLine* first, DPTLine* last, int code, int restore);
int32_t dpTLRebreakPara(DPTLine* first, DPTLine* last, int code);
// The longest one paragraph's layout took in the pass since the last call,
// in milliseconds; the record starts again.
double dpTLReflowTakeSlowest();
// After text was replaced: every line of the chain split at its breaks,
// then every paragraph that shares its style dictionary with the one
// before gets a local copy of it. 0 or the error code.
int dpTLNormaliseReplacedParas(DPTLine* line);
