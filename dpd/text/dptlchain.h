// Paragraphs of text lines taken from a page: the leading measured between
// lines, paragraph breaks where the leading or the indentation changes and
// before blank lines, the space after each paragraph, and the alignment and
// indents a paragraph showed on the page, so that an edited paragraph
// reflows the way the page laid it out. Attributes are read and written
// through the paragraph services of dptlpara.h ("LeadingMode", "Leading",
// "SpaceAfter", "TextAlign", "TextIndent", "StartIndent", "EndIndent").
//
// Geometry is taken in the frame turned upright by the line's quad angle:
// a line starts at corner 1 x of its first char's quad and ends at corner 2
// x of its last visible char's; lines of different galleys are compared
// relative to their galleys' upright lefts. Every function accepts none.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPTLine;
struct DPVisObj;

// ---------------------------------------------------------------------------
// Leading and paragraph breaks

// The index of the first char of the baseline most chars sit on (start
// points turned by minus the angle, in degrees; a y within 1 of a bucket's
// first char joins it); 0 with one baseline or no chars.
int32_t dpTLGetDominantBaseline(DPVisObj** chars, int32_t count, double angle);
// The leading from the line to the next, between their dominant baselines:
// "Auto" (mode out, a static name) with the factor times 1.2 when the
// distance over the next line's font size over 1.2 is 1, 1.5 or 2 (within
// 5e-4; a distance below 2 counts as factor 1), else "Exactly" with the
// distance. Both lines' font sizes are refreshed. 0 and no mode for a
// missing line.
float dpTLMeasureLeading(DPTLine* line, DPTLine* next, const char** mode);
// As above, but none (0, no mode) when the line ends its paragraph and
// "Auto" 1.2 when its galley has autofit.
float dpTLMeasureParaLeading(DPTLine* line, DPTLine* next, const char** mode);
// The most frequent leading (tolerance 0.1) of the paragraph's lines from
// this one on (the line ending the paragraph counts 0); 0 when the line
// ends its paragraph or no value repeats.
float dpTLGetParaModalLeading(DPTLine* line);
// Walks the chain from the line and appends a paragraph break where the
// leading changes by more than 6 % of the mean between lines of like height
// and size in one galley; each paragraph gets the leading measured. Nothing
// with the force-galley-member setting on. 0 or the error code.
int dpTLComputeLeadingParaBreaks(DPTLine* line);
// Splits left-aligned paragraphs (their "TextAlign" a name meaning Start)
// after a line from the second on whose left differs from the next line's
// by more than 1; the halves are laid out again. Nothing with the
// force-galley-member setting on or for right-to-left text. 0 or the error
// code.
int dpTLComputeIndentParaBreaks(DPTLine* line);
// A line break before every line with no char above U+0020 (an empty line
// too), unless the line before already ends with a break. 0 or the error.
int dpTLBreakBeforeBlankLines(DPTLine* line);

// ---------------------------------------------------------------------------
// Space after

// The space after the paragraph that the line ends, from the measured gap
// to the next line; stored as "SpaceAfter". A gap within 0.1 of what the
// paragraph gives answers its present space after unchanged. A negative
// space after a line of another size first gives the next paragraph an
// exact leading of 1.2 times its own size (then, when that helps, the
// baseline distance itself).
float dpTLComputeSpaceAfter(DPTLine* line);
// The space after of every paragraph of the chain measured again; a
// paragraph followed by another galley takes the last value measured, as
// does the chain's last paragraph (unless it has one and the last value is
// 0). With no document or reflow off the space-after statistics are synced
// first. 0 or the error code.
int dpTLNormaliseSpaceAfter(DPTLine* line);

// ---------------------------------------------------------------------------
// Edge measurements

// The line's start minus the next line's start; 0 without a next line or
// when it is empty, 1 for a line without chars.
float dpTLGetStartOffset(DPTLine* line);
// The end of the line's last visible char minus that of the next line; 0
// without a next line, when it is empty or either has no visible char past
// index 0.
float dpTLGetEndOffset(DPTLine* line);
// A quarter of the chain's most common font size; 0.25 for none.
float dpTLGetIndentTolerance(DPTLine* line);
// The most frequent spacing of the line's spaces (word spacing of a space
// code, char spacing of another char reading U+0020) in thousandths of the
// text size; 0 when none.
int32_t dpTLGetCommonSpacing(DPTLine* line);
// 1 when, on every line from this one to the next empty line, the gaps
// across single spaces lie within 5 of the line's first gap; else 0.
int dpTLHasEvenWordGaps(DPTLine* line);

// ---------------------------------------------------------------------------
// Alignment tests (t: the tolerance, normally dpTLGetIndentTolerance)

// More than 60 % of the lines after this one to the chain's end start
// within t of the line before them (the walk stops at a line that is not
// and ends its paragraph); 0 when the line ends its paragraph.
int dpTLParaIsLeftAligned(DPTLine* line, float t);
// More than 60 % of the paragraph's lines end within t of the next; a line
// that ends more than 4 t off fails the test (not the first line of
// right-to-left text). `out` (may be none) counts the lines not aligned. 0
// for one line or a bulleted paragraph.
int dpTLParaIsRightAligned(DPTLine* line, int32_t* out, float t);
// The lines' start and end offsets mirror each other; a one-line paragraph
// stands in the middle of its galley. Never for a list paragraph.
int dpTLParaIsCentred(DPTLine* line, float t);
// Every line but the last shares both edges with the next (the first line
// may be indented, the last may be short).
int dpTLParaIsJustified(DPTLine* line, float t);

// ---------------------------------------------------------------------------
// Alignment and indents

// Sets the paragraph's "TextAlign" from the tests ('L' for a line without a
// next); 'F' only with even word gaps. A justified result clears the chain's
// applied char spacing and records the paragraph's squeeze extremes; any
// other first restores char spacing. 0 or the error code.
int dpTLDetectParaAlign(DPTLine* line);
// The same with the chain's indent tolerance (dpTLGetIndentTolerance) given:
// it reads every char of the chain, so a pass over a chain's paragraphs
// measures it once.
int dpTLDetectParaAlignWithTolerance(DPTLine* line, float tolerance);
// Derives "TextIndent", "StartIndent" (and "EndIndent" for right-aligned
// right-to-left text) of every paragraph from the line's to the chain's
// last, the chain held upright meanwhile. 0 or the error code.
int dpTLLayoutParaLines(DPTLine* line);
// A galley's last paragraph of two lines that ends right-aligned after a
// justified paragraph is justified with the first line's indent (galleys
// that end their chain and were not read from marks). 0 or the error code.
int dpPageInferParaAlign(DPPage* page);
// Centred paragraphs of the line's galley (not one read from marks) that
// fill the galley's width take the alignment before them; those that stand
// apart lose their indents; others become 'L'. 0 or the error code.
int dpGalleyCheckCentredParas(DPTLine* line);
// 0 only when the line before and the next paragraph's first line start
// within 0.1 of this line's start in its galley and both end more than a
// quarter of the chain's common size away from its end while sharing its
// own common size; else 1.
int dpTLParaStandsApart(DPTLine* line);
// Drop capitals are not detected: answers 0 (no drop cap).
int dpTLDetectDropCap(DPTLine* line);
