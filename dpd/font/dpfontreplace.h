// One font put in place of another in the font resources of every page
// (font consolidation), and a text record made only to measure glyphs.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct DPPage;
struct DPTextObj;
struct KVNBuff;

// Puts the replacement font (none: the installed face of that name, loaded
// as a Type 0 font) in place of every font resource whose name matches
// `name` after normalisation, on every page. A resource is replaced only
// when the replacement reads codes of the same length and decodes every
// code the replaced font maps to the same Unicode text; the object id
// (number << 10 | generation) of each replaced dictionary is appended to
// `replaced` (when given) as a 32-bit value, once per resource entry. Every
// page is walked; the first error met on a page is returned at the end
// (a page that does not load ends the call at once), else error 35 "Font %s
// cannot replace %s" when a resource was refused, else 0.
int dpDocReplaceFont(DPDOC* doc, const char* name, DPFont* replacement, KVNBuff* replaced);
// The walk's callback for one font resource (key, value) of a page; `user`
// is the walk's record. A reference that does not resolve leaves the entry
// (the current error code); a value that is not a dictionary records error
// 35 "Font resource not dictionary".
int dpDocReplaceFontCallback(const char* key, DPObj* value, void* user);

// Subsets every font of the document the subsetting pass takes
// (dpDocSubsetFonts over all fonts and pages); 0 or its error code.
int dpDocSubsetAllFonts(DPDOC* doc);

// Makes `text` (cleared first) a text object of the font and size used only
// to measure glyphs: font size in both size fields and in the diagonal of
// its text matrix, RGB black fill, the page's crop box as its box.
void dpTextInitForMeasure(DPPage* page, DPTextObj* text, DPFont* font, float size);
