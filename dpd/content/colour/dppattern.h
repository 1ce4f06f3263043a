// Pattern services of painted objects: reading a pattern's Matrix, and
// carrying an object's transform into the pattern it paints with, so that a
// moved, scaled or turned object takes its tiles or gradient along.
#pragma once

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

// The pattern dictionary's Matrix into out: the identity when it has none.
// 0, or error 12 when Matrix is no array of six numbers (out untouched).
int dpPatternGetMatrix(DPDict* pattern, DPMatrix* out);
// Concatenates the matrix into the Matrix of the colour's pattern (tiling or
// shading; the identity stands for a missing Matrix). The first time, the
// colour is given a copy of the pattern of its own (a new indirect object,
// named through resources of the colour's own that list it under the old
// name), so that other users of a shared pattern stay where they are; later
// calls change that copy. Colours that are no pattern change nothing (0).
// 0 or the error code; without PatternType the current error code.
int dpPatternConcatMatrix(DPColour* colour, const DPMatrix* matrix);
// 1 when the colour paints with a pattern copy of its own.
int dpPatternIsOwnCopy(const DPColour* colour);

struct DPVisObj;

// Runs the stream's content into a detached list of visual objects carved
// from the arena, with the matrix applied on top of the current one and the
// stream's resources looked up first. The page's own list, its last object,
// graphics state and parse state are set aside and given back. The first
// object of the list (its back link cleared), or none: too deep a form
// nesting, a state that cannot be saved, a failed run (its error stays) or
// nothing drawn. `unused` is not read; `painted` is the object being painted
// (none for a plain cell).
DPVisObj* dpPageParseStreamToVisList(DPPage* page, DPStream* stream, KVNChain* arena, void* unused,
                                     const DPMatrix* matrix, DPVisObj* painted);
// Sets the object's fill colour and copies the colour into *out.
void dpPatternFillObject(DPPage* page, DPVisObj* obj, DPColour* out, const DPColour* colour);
// Keeps a copy of `first` (in the document's arena) as the base that
// `second` follows, sets the object's stroke colour to `second`, then
// copies `second` over `first`.
void dpPatternStrokeObject(DPPage* page, DPVisObj* obj, DPColour* first, DPColour* second);
// The render pass's hook that has nothing to do: 0.
int dpPatternStub();

// PDF/A removals: the dictionary's Group when its S is Transparency, and the
// SMask of every XObject its Resources reach (each visited once). 0.
int dpDictRemoveTransparencyGroups(DPDOC* doc, DPDict* dict);
// Enumeration callbacks; the user pointer is the document. The SMask remover
// answers 0; the font check answers 88 for a font dictionary whose font is
// not embedded (which stops the enumeration), else 0.
int dpXObjectRemoveSMasks(const char* key, DPObj* value, void* doc);
int dpFontNotEmbeddedCallback(const char* key, DPObj* value, void* doc);
// The PDF/A font step a text object goes through (page, text object, and the
// two dictionaries handed on); installed by the writer at start-up.
typedef int (*DPPDFAFontStep)(DPPage* page, DPVisObj* text, DPDict* first, DPDict* second);
void dpSetPDFAFontStep(DPPDFAFontStep step);
// Walks the sibling list: each Text object through the PDF/A font step (its
// error ends the walk; error 26 while no step is installed), groups of the
// kinds Select, Clip, Form, Text, Arrows, Border and Signature walked into.
int dpVisListMakeFontsPDFACompatible(DPPage* page, DPVisObj* first, DPDict* first2, DPDict* second);
