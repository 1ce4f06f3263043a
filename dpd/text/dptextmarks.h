// The private marks of editable text written into regenerated content: the
// attribute spans and galley marks of text lines (their paragraph styles and
// line marks: dptlstyle.h). The text run writer decides when each is
// written; these write them.
#pragma once

#include <cstddef>
#include <cstdio>

#include "dpd/syntax/dptypes.h"

struct DPVisObj;

// Opens (or continues) the attribute span of the text object: a TextAttribs
// mark unless its attributes equal the open span's entry for entry (the
// attributes get "Type" /TextAttribs when written); a text object without
// attributes, or none, ends an open span. Records the attributes' field id
// in the page's FIDArray (once) when a Field style has it, and
// "TextIsUnicode" in the page dictionary for Unicode text. 0 or the error
// code.
int dpTextWriteAttribs(DPPage* page, DPVisObj* text, FILE* out);
// Sets or clears the text object's TextIsUnicode flag.
void dpTextSetUnicode(DPVisObj* text, int on);
// The galley mark of the text object's galley when that is not the galley
// marked last on the page (galleys: dpgalley.h); 0, also when the object is
// in no galley or its galley is deleted.
int dpTextWriteGalleyMark(DPPage* page, DPVisObj* text, FILE* out);
