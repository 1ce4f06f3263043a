// Underline and strike-out paths of a page's text, made for drawing and
// taken away afterwards.
#pragma once

#include <cstdint>

struct DPPage;
struct DPVisObj;
struct DPRect;

// Adds the decoration paths of the page's text to its list, and the tab
// trailers of its lines; 0 or the error. A page without underlined or
// struck-out text needs no paths; decorated text is not drawn yet (26).
int dpPageComputeDecorations(DPPage* page);
// Removes them again (the trailers too); 0 or the error.
int dpPageFreeDecorations(DPPage* page);
// Prepares a font preview of the list from `first` on (its siblings, and
// the children of groups): text whose box meets `rect` is dimmed (opacity
// 0.2) when its font's loose key differs from that of `fontName`, and drawn
// as plain black fill otherwise; clipping paths stay; everything else is
// hidden.
void dpVisListDimOtherFonts(DPPage* page, const char* fontName, DPVisObj* first,
                            const DPRect* rect);
// The run number of a text object: the page's count of clipping render
// modes (7 Tr) met before the object was shown, low byte; 0 for none.
// Clipping texts of one run share it.
int32_t dpTextGetRunNum(DPVisObj* text);
