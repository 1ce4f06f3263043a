// Font previews of a page's text and the run numbers of clipping text.
#pragma once

#include <cstdint>

struct DPPage;
struct DPVisObj;
struct DPRect;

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
