// Steps of a command document that read and change the text of pages
// outside the Commands list: the document information step (page count,
// page boxes, the paragraph at a point, named images' boxes), the editable
// text-line structure saved into pages, paragraph texts replaced by their
// ids, and the Output steps that size a page to a galley's text and count
// a galley's lines.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPDOC;
struct DPRect;
struct DPVisObj;
struct EzxmlNode;
struct KVNDoc;

// Root steps (0 when the step's element or the document is missing, else 0
// or the error code that ends the job).
int documentInfoStep(ServerContext* ctx);
int saveTextStep(ServerContext* ctx);
int addParagraphStructureStep(ServerContext* ctx);

// A box element `name` under `parent`: Top, Left, Bottom, Right ("%.4f"),
// Height and Width ("%.2f"). 0 or 22.
int writeBoxElement(ServerContext* ctx, EzxmlNode* parent, const char* name, const DPRect* rect);
// One Image element per named picture of the page (0-based) with its Name,
// its PageNum when `withPageNum`, and its box as the page shows it. 0 or the
// error code.
int writeImageBoxes(ServerContext* ctx, DPDOC* doc, int32_t page, EzxmlNode* parent,
                    int withPageNum);

// The Output's SizeToGalley elements, then its LineCount elements. 0 or
// the error code.
int tsOutputSteps(EzxmlNode* output, ServerContext* ctx);
// The galley an element's PageNum and GalleyNum name (both from 1; no
// GalleyNum: the lowest galley on the page), its page (0-based) and number
// (0-based) in the outputs. None with error 15 for a page without galleys
// or a number beyond them, or the page's error.
DPVisObj* tsFindGalley(EzxmlNode* element, KVNDoc* doc, int32_t* page, int32_t* galleyNum);
