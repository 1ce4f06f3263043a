// Readers of command-document values: child texts, integers and booleans,
// boolean attributes, page numbers and page ranges. Pages count from 1 in
// the document and from 0 here.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Text of the first child so named; null for a null element or no child.
const char* tsChildText(EzxmlNode* element, const char* name);
// The child's text as a base-10 integer; 0 when anything is missing.
int tsChildInt(EzxmlNode* element, const char* name);
// Missing child: `def`; else 1 when the text starts with "T", "t" or "1".
int tsChildBool(EzxmlNode* element, const char* name, int def);
// Missing attribute: `def`; else 1 when it equals "true" in any case.
int tsAttrBool(EzxmlNode* element, const char* name, int def);
// A page number child ("LastPage" with an optional offset, or a number)
// into `page` (0-based). Answers 1 when found; a text that is not a number
// adds Warning 8 ("Invalid argument - ...") to the current result, leaves
// no error and answers 0.
int tsReadPageNumber(ServerContext* ctx, EzxmlNode* element, const char* name, int32_t* page);
// StartPage, EndPage and RestrictTo of a command, corrected into the
// document's pages with Warning 8.
void loadPageRange(ServerContext* ctx, EzxmlNode* command, int32_t* first, int32_t* last,
                   char* restriction);

struct DPColour;
struct DPRect;

// Point of a point list.
struct TSPoint {
    float x;
    float y;
};

// A rectangle from the children of `element`: "BottomLeft" anchors Width x
// Height (10 each when missing) at the first page's MediaBox corner; else
// Left (or X), Top (or Y), Right (or Left + Width), Bottom (or Top - Height).
// A text that is not a number is 24 "'%s' in tag %s\n" and ends the reader
// (the edges after it stay 0); a missing edge is 11 naming it and
// `name` with `required`, else 0. 0 or the code.
int tsReadRect(ServerContext* ctx, EzxmlNode* element, DPRect* out, const char* name, int required);
// The integer attribute divided by 255; -1 with 11 when missing, 24 when it
// is not an integer or 19 when it lies outside 0 to 255.
float tsReadColourComponent(EzxmlNode* element, const char* name);
// A grey (col1), RGB (col1 to col3) or CMYK (col1 to col4) colour from the
// attributes; the record is zeroed first. A missing or non-integer col2 (col4)
// ends the colour at grey (RGB); an out-of-range component is 19. 0 or the code.
int tsReadColour(EzxmlNode* element, DPColour* out);
// The X and Y children of each Point child: a new array (caller frees) and its
// length in `count`; none with count 0 when there is no Point, and none with
// 11 naming the child for a Point without X or Y.
TSPoint* getXMLPointsArray(EzxmlNode* element, int32_t* count);
// FontName, FontFamily (with `family`), FontWeight (with `weight`: 1 bold, 2
// italic, 3 bold italic, 0 other, -1 missing), FillColour and StrokeColour
// (missing: the colour pointer becomes null; a None attribute sets the flag
// and colour kind 0) and FontSize (0 when missing). 0 or the code.
int tsReadFontSettings(ServerContext* ctx, EzxmlNode* element, const char** fontName,
                       DPColour** fill, int* fillNone, DPColour** stroke, int* strokeNone,
                       float* size, int* weight, const char** family);
