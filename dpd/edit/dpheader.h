// Headers, footers and Bates numbers: what their stamping needs from the
// document layer. A header text splits into plain runs and bracketed macros;
// each of the six header positions has an alignment and a text box on the
// page; a placed header is a text galley inside a form XObject marked
// /VanduHeader, its galley record carrying the position code. Pages are
// resized with their headers kept in their corners, and all header forms
// share one (subset) font.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPColour;
struct DPTLine;
struct DPVisObj;
struct KVNBuff;

// Header position codes; any other code is the top-left position.
enum {
    DP_HEADER_TOP_LEFT = 2,
    DP_HEADER_TOP_RIGHT = 3,
    DP_HEADER_TOP_CENTRE = 4,
    DP_HEADER_BOTTOM_LEFT = 5,
    DP_HEADER_BOTTOM_RIGHT = 6,
    DP_HEADER_BOTTOM_CENTRE = 7,
};

// Size of a header's text box, in points.
constexpr float DP_HEADER_BOX_WIDTH = 400;
constexpr float DP_HEADER_BOX_HEIGHT = 200;

enum { DP_HEADER_FONT_NAME_SIZE = 128, DP_HEADER_TEXT_SIZE = 100 };

// The settings of one header position (the stamping keeps one per position
// in an array and may add fields of its own).
struct DPHeaderInfo {
    ichar* text;  // owned: the header text with its macros
    int32_t position;
    // Distances from the page box's edges, in points.
    float topMargin;
    float leftMargin;
    float bottomMargin;
    float rightMargin;
    DPRect box;                               // the text box last used on the page
    char fontName[DP_HEADER_FONT_NAME_SIZE];  // empty: "Arial"
    KVNBuff* usedChars;  // owned: 16-bit codes of the characters the expanded texts use
    KVNBuff* extra;      // owned: a further buffer of the stamping

    // The stamping's and its field texts' settings.
    int32_t batesDigits;  // minimum digits of the Bates number (clamped to 0..20 when used)
    int64_t batesNumber;  // the next Bates number; the first entry's rises per page stamped
    ichar batesPrefix[DP_HEADER_TEXT_SIZE];  // zero-terminated
    ichar batesSuffix[DP_HEADER_TEXT_SIZE];
    float size;              // points
    const DPColour* fill;    // borrowed; at least one of the two is set
    const DPColour* stroke;  // borrowed
    // The first entry's page range (0-based, end excluded) and parity: 0
    // every page, 1 pages of odd index (even page numbers), 2 pages of even
    // index.
    int32_t firstPage;
    int32_t endPage;
    int32_t parity;
    int32_t pageNumBase;  // added to the page index to give the page number
    // The page-number text: one "%d" and otherwise only text and "%%";
    // anything else prints the plain number.
    ichar pageNumFormat[DP_HEADER_TEXT_SIZE];
    char dateFormat[DP_HEADER_TEXT_SIZE];  // strftime format of the date field
    int32_t currentPage;                   // page number of the page being stamped
    int32_t pageCount;                     // pages of the document, the scratch page not counted
    int32_t fieldsChanged;                 // set when a field text is made for the page
};

// The text as plain runs and bracketed macros in order, each a new string
// (tag "dpHeaderSplitTextIntoMacros text") in a new array (tag
// "dpHeaderSplitTextIntoMacros array"); the caller frees each element and
// the array with free(). A macro keeps its brackets; an unterminated macro
// and the text after it make the last element. Empty or no text: none with
// error 1 "dpHeaderSplitTextIntoMacros"; none with error 4 when memory runs
// out (nothing left allocated).
ichar** dpHeaderSplitTextIntoMacros(const ichar* text, int32_t* count);

// "R" for positions 3 and 6, "C" for 4 and 7, "L" otherwise.
const char* dpHeaderPosToAlign(int32_t position);

// The position's 400 x 200 text box on the page rectangle, placed by the
// margins: out, or none when out or the settings are none.
DPRect* dpHeaderGetBox(const DPHeaderInfo* settings, const DPRect* page, DPRect* out);

// 1 when the object is a Form group whose form dictionary has /VanduHeader.
int dpHeaderIsHeaderObject(DPVisObj* object);

// Stores the position code in the galley record of the line, when it has
// one.
void dpHeaderSetGalleyPosition(DPTLine* line, int32_t position);

// Gives the page the rectangle as MediaBox (and as CropBox when the page has
// one) and moves every header galley of its display list so that its box
// stands where its position puts it on the new page; each settings entry
// keeps its moved box. A header galley whose position has no entry: error 15
// "Unable to locate header for resizing". 0 or the error code.
int dpHeaderResizePage(DPPage* page, const DPRect* rect, DPHeaderInfo* settings, int32_t count);

// Points every font resource of every header form of the document at one
// font: the first entry's font (or "Arial") loaded from the installed fonts,
// subset to the characters all entries use when they are fewer than 256 and
// the font is TrueType. Nothing to do without used characters. 0 or the
// error code.
int dpHeaderFooterReplaceFonts(DPDOC* doc, DPHeaderInfo* settings, int32_t count);

// Frees the record's text and buffers (not the record itself).
void dpHeaderInfoFree(DPHeaderInfo* settings);
