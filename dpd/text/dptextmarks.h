// The private marks of editable text written into regenerated content: the
// attribute spans, galley marks and paragraph styles of text lines and the
// text form of a decoration. The text run writer decides when each is
// written; these write them. Not built yet: a document carrying text-line
// styles keeps the stored streams of its pages holding text.
#pragma once

#include <cstddef>
#include <cstdio>

#include "dpd/syntax/dptypes.h"

struct DPVisObj;

// Opens (or continues) the attribute span of the text object; with no object
// closes the open span. 0 or the error code.
int dpTextWriteAttribs(DPPage* page, DPVisObj* text, FILE* out);
// The galley mark of the text object's galley when that is not the galley
// marked last on the page (galleys: dpgalley.h); 0, also when the object is
// in no galley or its galley is deleted.
int dpTextWriteGalleyMark(DPPage* page, DPVisObj* text, FILE* out);
// The paragraph style of the text object: 0 when one was written, else an
// error code.
int dpTLWriteParaStyle(FILE* out, DPPage* page, DPVisObj* text);
// The text form of one decoration line (underline or strike) into the
// buffer; the buffer, or none when it cannot be made.
const char* dpTDToStr(const void* decoration, int strike, char* buffer, size_t size);
