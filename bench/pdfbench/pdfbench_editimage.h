// The image steps of "pdfbench edit":
//   place PATH [L B R T FIT H V]   the image file on the page: fitted into
//                                  the rectangle (FIT 0 natural, 1 Crop,
//                                  2 Fit, 3 Stretch; H L|C|R, V B|C|T), or
//                                  without one centred in the page area
//   replace OID PATH FIT H V [quad]  the image file in the place of object
//                                  OID, fitted into its box (with "quad":
//                                  stretched onto its own quad)
// each printing "placed OID [l b r t] changed [l b r t]"; the edit's undo
// takes a placement back.
#pragma once

#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"

// When words[at] names an image step: its words (the name first) go to
// `operands` and `used` gets their number; 0, or 19 for operands that do not
// fit. -1 for any other step.
int pbImageStepRead(const std::vector<std::string>& words, size_t at,
                    std::vector<std::string>* operands, size_t* used);
// Runs the image step on the page; 0 or the error code.
int pbImageStepRun(DPDOC* doc, DPPage* page, const std::vector<std::string>& operands);
