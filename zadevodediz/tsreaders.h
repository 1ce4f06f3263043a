// Readers of command-document values: child texts, numbers and booleans,
// boolean attributes, page numbers and page ranges. A number setting takes
// only a text that is wholly a number of its kind; anything else is an error
// naming the setting. Pages count from 1 in the document and from 0 here.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"
#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Text of the first child so named; null for a null element or no child.
const char* tsChildText(EzxmlNode* element, const char* name);
// Records error 24 "'%s' in tag %s\n" (the text of a number setting that is
// not a number of its kind, the setting's name); answers 24.
int tsBadNumber(const char* text, const char* name);
// A setting's text as a number: the whole text must be one decimal number
// (whole or real) that a float holds. Else error 24 "'%s' in tag %s\n" (the
// text, the setting's name) and `out` is left alone. 0 or 24.
int tsReadReal(const char* text, const char* name, float* out);
// The same for a whole number that 32 bits hold: "90.5", "1e9" and "" are
// refused with 24.
int tsReadInteger(const char* text, const char* name, int32_t* out);
// A list setting: `min` to `max` numbers separated by white space (whole
// numbers with `whole`) into `out`, their number in `count`. Any other text
// is 24 naming the whole text and the setting. 0 or 24.
int tsReadNumberList(const char* text, const char* name, int whole, double* out, int32_t min,
                     int32_t max, int32_t* count);
// The child's text as a whole number; 0 when the child is missing, and 0
// with error 24 recorded when its text is not a whole number.
int tsChildInt(EzxmlNode* element, const char* name);
// Missing child: `def`; else 1 when the text starts with "T", "t" or "1".
int tsChildBool(EzxmlNode* element, const char* name, int def);
// Missing attribute: `def`; else 1 when it equals "true" in any case.
int tsAttrBool(EzxmlNode* element, const char* name, int def);
// A page number text ("LastPage" with an optional signed whole offset, or a
// whole number) into `page` (0-based); answers 1, or 0 with nothing recorded
// for any other text. Whether the page exists is not asked.
int tsParsePageNumber(ServerContext* ctx, const char* text, int32_t* page);
// A page number child into `page`: 0 with `found` 0 when the child is
// missing, 0 with `found` 1 when read, else 24 "'%s' in tag %s\n" naming the
// text and the child.
int tsReadPageNumber(ServerContext* ctx, EzxmlNode* element, const char* name, int32_t* page,
                     int* found);
// StartPage, EndPage and RestrictTo of a command: all pages when missing; a
// page number that is no page number is 24 naming the setting (0 or the
// code; the range is then not to be used). A start before the first page
// becomes the first page with the warning "StartPage less than 1", an end
// beyond the last page the last page with "EndPage greater than Nof Pages";
// a start after the end is left as it is (no page is visited).
int loadPageRange(ServerContext* ctx, EzxmlNode* command, int32_t* first, int32_t* last,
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
// A text that is not a number is 24 from tsReadReal and ends the reader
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
// 11 naming the child for a Point without X or Y, or 24 for one that is not a
// number.
TSPoint* getXMLPointsArray(EzxmlNode* element, int32_t* count);
// FontName, FontFamily (with `family`), FontWeight (with `weight`: 1 bold, 2
// italic, 3 bold italic, 0 other, -1 missing), FillColour and StrokeColour
// (missing: the colour pointer becomes null; a None attribute sets the flag
// and colour kind 0) and FontSize (0 when missing). 0 or the code.
int tsReadFontSettings(ServerContext* ctx, EzxmlNode* element, const char** fontName,
                       DPColour** fill, int* fillNone, DPColour** stroke, int* strokeNone,
                       float* size, int* weight, const char** family);

// A password from the command document as UTF-16, wiped and freed with the
// record: it serves the one call that uses it.
struct TSPassword {
    ichar* text = nullptr;
    uint64_t length = 0;
    TSPassword() = default;
    TSPassword(const TSPassword&) = delete;
    TSPassword& operator=(const TSPassword&) = delete;
    ~TSPassword();
    // The element's attribute `name` as UTF-16; 0, or 4 without memory.
    int read(EzxmlNode* element, const char* name);
};
