// The drawing steps of "pdfbench edit":
//   style STROKE FILL WIDTH   the drawing style of the following shapes;
//                             colours R,G,B (DeviceRGB, 0-1) or "none"
//   mode M                    the drawing mode (default 1)
//   line X1 Y1 X2 Y2, rect L B R T, ellipse L B R T,
//   polygon X1 Y1 ... Xn Yn [close]
//                             each prints "drew OID [l b r t]" (nothing is
//                             printed for a shape that draws nothing)
//   arrows SA EA              the last drawn line goes into a new Arrows group
//                             with these head kinds and gets its heads:
//                             "arrows OID [l b r t]"
//   border W [white|black]    a border of width W around the first selected
//                             object, with a colour also a background:
//                             "bordered OID [l b r t]"
// Numbers are read as the edit command reads them (19 for one that is no
// finite number).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dpd/content/dpgstate.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"

// What the drawing steps keep between steps of one page.
struct PbDrawState {
    PbDrawState();
    DPVGState style;
    int32_t mode = 1;
    DPVisObj* lastLine = nullptr;
};

// True for the name of a drawing step.
bool pbDrawIsStep(const std::string& word);
// Reads the drawing step at words[at] into numbers; `used` is the number of
// words it took. 0 or 19.
int pbDrawReadStep(const std::vector<std::string>& words, size_t at, std::vector<float>* numbers,
                   size_t* used);
// Runs a step read by pbDrawReadStep. 0 or the error code.
int pbDrawRunStep(PbDrawState* state, DPDOC* doc, DPPage* page, const std::string& name,
                  const std::vector<float>& numbers);
