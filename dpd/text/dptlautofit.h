// Autofit of galley text, and the font size and spacing adjustments it
// works with. Autofit makes a chain's text fit its galleys by changing the
// text rather than the frame: the classic mode scales the chain's fonts,
// compresses or opens char spacing and scales the leading step by step
// until the text no longer oversets (shrink) or leaves room (stretch); the
// fill mode (vertical alignment Fill, neither shrink nor stretch on)
// searches word spacing, char spacing, leading, paragraph spacing and a
// font-size change that make the text fill the galley exactly. Its
// parameters live in the Galley dictionary of the chain's first galley.
//
// The adjustments: setting a char's size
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

// ---------------------------------------------------------------------------
// Autofit

// Autofit parameters (Galley dictionary keys in brackets). In the classic
// mode the font limits bound the galley's text scale (a factor); in the
// fill mode they bound a font-size change in points. Word and char space
// values are thousandths added to each char's own spacing; leading values
// are "LeadingAdjust" factors, paragraph values "ParaAdjust" values.
struct DPAutofitParams {
    int32_t doShrink;          // "DoShrink"
    int32_t shrinkFonts;       // "ShrinkFonts"
    int32_t shrinkLeading;     // "ShrinkLeading"
    int32_t doStretch;         // "DoStretch"
    int32_t stretchFonts;      // "StretchFonts"
    int32_t stretchLeading;    // "StretchLeading"
    int32_t fitting;           // "fitting"
    int32_t onlyFitIfOverSet;  // "OnlyFitIfOverSet"
    int32_t alignment;         // "Alignment": a vertical alignment letter
    int32_t doLeading;         // "DoLeading"
    int32_t doFontSize;        // "DoFontSize"
    int32_t doWordSpace;       // "DoWordSpace"
    int32_t doCharSpace;       // "DoCharSpace"
    int32_t doParaSpace;       // "DoParaSpace"
    int32_t reserved;
    float minParaSpace;    // "MinParaSpace"
    float maxParaSpace;    // "MaxParaSpace"
    float absMinFontSize;  // handed on with "FontAdjust"
    float minFontSize;     // "MinFontSize"
    float maxFontSize;     // "MaxFontSize"
    float minLeading;      // "MinLeading"
    float maxLeading;      // "MaxLeading"
    int32_t minWordSpace;  // "MinWordSpace"
    int32_t maxWordSpace;  // "MaxWordSpace"
    int32_t minCharSpace;  // "MinCharSpace"
    int32_t maxCharSpace;  // "MaxCharSpace"
};

// The defaults (none ignored).
void dpTLAutofitInitParams(DPAutofitParams* params);
// Every key the dictionary holds (through its style chain) overwrites its
// field; then, when neither DoShrink nor DoStretch is on, the spacing,
// leading and font limits whose keys are missing take the fill mode's
// defaults. 0 (none ignored).
int dpTLAutofitReadParams(DPAutofitParams* params, DPDict* dict);
// Writes each field that differs from what the dictionary reads as now;
// equal parameters write nothing. 0 or the error code.
int dpTLAutofitWriteParams(const DPAutofitParams* params, DPDict* dict);
// The defaults overlaid by the galley's dictionary when it has one.
void dpTLAutofitGetGalleyParams(DPAutofitParams* params, DPVisObj* galley);
// Undoes the classic mode's font scaling of the chain: chars take their
// size from before the galley's text scale (or from before a "TS" read back
// from a saved file); the text scale becomes 0 and "TS" goes.
void dpTLAutofitReset(DPTLine* line);
// Stores parameters on the chain's first galley: the chain's scaling
// undone, "LeadingAdjust" 0, Auto leadings made Exactly, the parameters
// written and the galley's lines marked for reflow. dpGalleySetAutofit
// ignores a missing galley or record.
void applyAutofitParams(const DPAutofitParams* params, DPVisObj* galley);
void dpGalleySetAutofit(DPVisObj* galley, const DPAutofitParams* params);
// Scales every char of the chain by the factor, the galley's text scale
// multiplied alike (a factor of 0 does nothing). A scale already below the
// minimum or above the maximum refuses with 19 and changes nothing; the
// limits are tested before the step, so a scale may pass one by a step.
int scaleGalleyFonts(DPTLine* line, double factor, double minimum, double maximum);
// Searches char spacing (word spacing twice it, never negative) between the
// parameters' limits, from the lower (mode 1, shrink) or upper (mode 2,
// stretch) one, laying the chain out for each probe. The fit code of the
// last probe (DP_TL_FIT_*); 1 at once without DoCharSpace, so that the
// other steps run; 0 when a layout failed (its error stays set).
int fitByCharSpace(const DPAutofitParams* params, DPTLine* line, DPTLLayoutProc proc, void* user,
                   int mode);
// Autofit of the line's chain instead of the plain line layout, as the
// parameters of its first galley ask (proc and user passed to the line
// layout). 0 or the error code.
int doShrinkByFont(DPTLine* line, DPTLLayoutProc proc, void* user);
// Char callbacks of dpTLSelectEnumChars: the char's size before the text
// scale (its size over the galley's scale, so nothing is stored); the char
// scaled by the factor (a double) user points to; the char given back its
// size before the text scale (user points to the galley's text scale, a
// double; 0 leaves the char). Each answers 0.
int autofitSaveBaseSize(DPVisObj* chr, DPTLine* line, int32_t index, void* user);
int autofitScaleChar(DPVisObj* chr, DPTLine* line, int32_t index, void* user);
int autofitRestoreChar(DPVisObj* chr, DPTLine* line, int32_t index, void* user);

// ---------------------------------------------------------------------------
// Adjustments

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
