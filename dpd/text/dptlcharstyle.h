// Character styles and inline attribute markup of the translation export:
// a paragraph's characters grouped into numbered styles (runs with the same
// look), the test for raw characters, and the tag stack that turns changes
// of font, bold, italic, size, link, colour, rise, scale, character style,
// raw characters and underline into properly nested Start and End texts of
// the template (closing a tag first closes every tag opened after it; those
// open again at the next character that still has their attribute).
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPTLine;
struct DPTranslate;
struct DPVisObj;

enum { DP_CHARSTYLE_NAME_MAX = 28, DP_CHARSTYLE_HREF_MAX = 255 };

struct DPCharStyle {
    ichar name[DP_CHARSTYLE_NAME_MAX + 1];  // start of the word around the sample
    DPVisObj* sample;                       // the char that made the style
    int32_t scale;                          // percent, rounded half up
    float size;                             // cut to one decimal
    float rise;                             // cut to one decimal
    DPColour colour;
    DPFont* font;
    uint8_t underline;
    uint8_t raw;
    char href[DP_CHARSTYLE_HREF_MAX + 1];
};

// The styles of the paragraph holding the line: an array (free with
// dpCharStylesFree) with one slot per character of the paragraph, the
// first *count filled; none for a paragraph without chars (error 4 when a
// style cannot be had). Every char of the paragraph gets its style number
// (modulo 256) as a side effect.
DPCharStyle** dpTLComputeCharStyles(DPTLine* line, int32_t* count);
void dpCharStylesFree(DPCharStyle** styles, int32_t count);
// The style number a char was last given; 0 before any.
int32_t dpTextGetCharStyleNum(DPVisObj* text);

// 1 when the UTF-16 text holds no surrogate, else 0.
int istrHasNoSurrogates(const ichar* text);
// 1 when the char's Unicode text holds a surrogate: it is written as its
// raw codes.
int dpTextIsRawChar(DPVisObj* text);
// 1 when the char is bold by its font's name and record or fake bold.
int dpTextIsBoldChar(DPVisObj* text);
int dpTextIsItalicChar(DPVisObj* text);

// Brings the tags up to date for the record's current char and writes the
// End and then the Start texts into its text buffer. 0 or the error code.
int transCharMarkup(DPTranslate* t, int whiteSpace);
// Drops the links transCharMarkup read for its page; done at each story,
// as pages may come and go between stories.
void transForgetLinks(DPTranslate* t);
// Queues the End texts of the topmost open tag of the style and of every
// tag above it (top first); with `keep` the style's own tag stays open.
void transCloseTag(DPTranslate* t, int32_t style);
void transCloseTagTo(DPTranslate* t, int32_t style, int keep);
// Pushes the style (dropped when the stack is full).
void transPushTag(DPTranslate* t, int32_t style);
// Writes the queued End texts (their value slots reset); 0 or the error
// code (the queue is emptied either way).
int transFlushCloseTags(DPTranslate* t);
// Closes every open tag, innermost first; 0 or the error code.
int transCloseAllTags(DPTranslate* t);
