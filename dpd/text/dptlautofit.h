// Font size and spacing adjustments of galley text: setting a char's size
// with superscripts kept in proportion, nominal sizes, giving chars back
// their size from before autofit, the galley's "FontAdjust", spacing added
// to and cleared from a chain, and the galley-wide adjustments kept in the
// Galley dictionary of the chain's first galley. A superscript char is
// drawn at 0.625 of its nominal size; a char keeps its nominal size from
// before autofit (its VanduFontSize).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "dpd/text/dptext.h"

struct DPTLine;
struct DPVisObj;

// Sets the char's nominal size (nothing for a size of 0 or less): stored
// at 0.625 of it for a superscript, its spacings, Tf size and matrix scaled
// alike, sizes rounded to hundredths; the size becomes its size before
// autofit. Answers the char's size afterwards (0 for none).
float dpTextSetFontSize(DPVisObj* text, float size);
// The char's size, over 0.625 for a superscript.
float dpTextGetNominalSize(DPVisObj* text);
// The nominal size of a size given for the char: over 0.625 for a
// superscript, else the size itself.
float dpTextNominalSizeFor(DPVisObj* text, float size);

// Every char of the galley's chain whose size before autofit is set and
// differs from its nominal size gets it back; "FontAdjust" and
// "AbsMinFontSize" become 0. When a char changed the chain is measured
// again and, unless noLayout, laid out again (proc and user passed on).
// 0 or the error code.
int dpGalleyRestoreFontSizes(DPVisObj* galley, DPTLLayoutProc proc, void* user, int noLayout);
// The same for every char with a size before autofit; a char without one
// records its nominal size as that size. The chain is laid out again when
// a char changed. 0 or the error code.
int dpGalleyResetFontSizes(DPVisObj* galley, DPTLLayoutProc proc, void* user);
// Every char of the chain takes its size before autofit plus "FontAdjust",
// never below 1 nor below "AbsMinFontSize" (its size before autofit kept);
// the galley's chars are measured again. 0 or the error code.
int dpGalleyApplyFontAdjust(DPVisObj* galley);

// Unless the document keeps spacing: every char of the lines from the line
// up to (not including) `stop`, or to the chain's end, loses its applied
// char spacing, and the lines their overset mark.
void dpTLChainClearSpacing(DPTLine* line, DPTLine* stop);
// Adds word and char spacing, in thousandths, to the own spacing of every
// char from the line to the chain's end.
void dpTLChainAddSpacing(DPTLine* line, float wordSpacing, float charSpacing);

// Writers of the adjustments in the Galley dictionary of the chain's first
// galley; nothing without one. The leading adjustment marks the chain's
// first line for reflow.
void dpGalleySetLeadingAdjust(DPTLine* line, float value);
void dpGalleySetParaAdjust(DPTLine* line, float value);
void dpGalleySetFontAdjust(DPTLine* line, float value, float absMin);

// Char callback of dpTLSelectEnumChars: the char takes the TextAttribs
// dictionary given as user data. 0.
int setCharTextAttribs(DPVisObj* chr, DPTLine* line, int32_t index, void* user);

// Removes "Visited" from every Field style of the document.
void dpDocResetFieldVisits(DPDOC* doc);
