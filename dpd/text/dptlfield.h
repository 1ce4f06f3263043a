// Text fields: named runs of text inside galleys that data merges, field
// commands and the translation round trip find again later. A field is a
// Field style (an indirect dictionary of Type Field in the document's
// NamedStyles "Field" array) with a document-wide "ID"; every char of its
// run carries that id under "FID" in its attribute dictionary, and each page
// lists the ids its content holds in its FIDArray, so that a field is found
// without parsing every page.
//
// Also here: the galley that shows a form field's value.
//
// Chars share attribute dictionaries (as the content's TextAttribs marks
// give them): taking an id off a char gives it its own copy first, so that
// the chars around it keep theirs.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPStyleNumbering;
struct DPTLine;
struct DPTLPageHook;
struct DPTLSelection;
struct DPVisObj;

// ---------------------------------------------------------------------------
// Field styles

// A new Field style made on the page's document: "Type" /Field, "ID" the
// larger of 1 and the next free Field number (above the document's
// field-id offset), "CalloutName" when a name is given; it joins the
// "Field" array. None on failure.
DPDict* dpTLFieldCreate(DPPage* page, const char* calloutName);
// dpTLFieldCreate for fields made in a row: the number comes through the
// record (dpStyleNextNumberKept), which then notes the field made.
DPDict* dpTLFieldCreateNumbered(DPPage* page, const char* calloutName, DPStyleNumbering* kept);

// The field's "Description": the text (UTF-16) in UTF-8, control chars other
// than CR and LF turned into spaces. Error 10 "missing arguments for
// dpFieldPutDescription" without field or text; else 0 or the error code.
int dpFieldPutDescription(DPDict* field, const ichar* text);

// What the command layer hands over to make a field: the run to mark, a
// packed 0xRRGGBB highlight colour, the caller's names (each may be none),
// the callout name (may be none) and a description (UTF-16, may be none).
struct DPFieldData {
    DPTLSelection* selection;
    uint32_t colour;
    const char* editType;
    const char* control;
    const char* align;
    const char* reflowMode;
    const char* calloutName;
    const ichar* description;
    int32_t id;
};
// Makes a field over the data's selection: the style (dpTLFieldCreate on
// the selection's page, its "ID" the data's id when that is above 0),
// "Description" (the given one, else the selected
// text with control chars other than CR and LF turned into spaces; UTF-8),
// the four names, "Colour" [R G B] on a 0 to 255 scale, then the field set
// on the selection and the page marked modified. Error 10 "missing
// arguments for dpTLFieldCreateFromData" without document, data or
// selection; else 0 or the error code of a failed store.
int dpTLFieldCreateFromData(DPDOC* doc, const DPFieldData* data);

// With a field: its id (through the style chain) joins the FIDArray of the
// page of every line of the selection (once, its negative counting as the
// same), and every selected char carries "FID" = the id (a char whose
// dictionary it shares with chars outside the selection gets its own copy,
// keeping its other attributes). Without a field: the selected chars lose
// "FID". 0 or the error code.
int dpTLSelectSetField(DPDict* field, DPTLSelection* sel);

// Adds the id to the page's FIDArray (made when missing) unless it or its
// negative is listed. 0 or the error code.
int dpPageAddFieldID(DPPage* page, int32_t id);

// ---------------------------------------------------------------------------
// Queries

// The char's integer "FID" (within 32 bits); -1 when it has none.
int32_t dpTextGetFID(DPVisObj* text);
// The Field style whose "ID" equals the char's "FID"; none.
DPDict* dpTextGetField(DPVisObj* text);
// The Field style of the "FID" every selected char holds; none when the
// chars differ, one has none or there is no such style.
DPDict* dpTLSelectGetField(DPTLSelection* sel);
// The dictionary's integer "ID" (through its style chain); 0 when missing.
int32_t dpStyleGetID(DPDict* dict);
// The field's highlight: "Colour" as an RGB colour of three components on
// the 0 to 255 scale; without it (or with a damaged one) the palette colour
// numbered by its "ID" (0 when missing). 1 when a colour was written, 0
// for no field or no output.
int dpFieldGetColour(DPDict* field, DPColour* colour);

// The first text object of the page's display list (depth first) whose
// "FID" is the id and whose parent is a galley; none.
DPVisObj* dpPageFindFieldChar(DPPage* page, int32_t id);
// The selection (free) of the run of chars around the field's first char
// that share its "FID": looked for on the page when it has text lines, else
// on every loaded page of the document that has them, in page order; none.
DPTLSelection* dpPageFindFieldTLine(DPPage* page, int32_t id);
// The page, from the given one on (or from the next page with fields when
// it lists none), whose FIDArray lists the id or its negative, pages with
// fields visited in order and the walk wrapping round once. The answer has
// one use more (dpPageFree), also when it is the given page; none.
DPPage* dpDocFindFieldPage(DPPage* page, int32_t id);
// The field's run for the translation import: the page from
// dpDocFindFieldPage (a page without text lines is offered to the hook,
// whose non-zero answer refuses it), then its run; paragraph breaks ending
// the run are left out. None when not found, refused or made only of
// paragraph breaks. The selection is the caller's (free).
DPTLSelection* dpDocLocateField(DPPage* page, int32_t id, const DPTLPageHook* hook);

// ---------------------------------------------------------------------------
// Walking fields one by one

// The first visible char of the page (display-list order) in a text line
// whose field is not visited yet: that field is marked visited (an engine
// mark, never written) and 1 is answered with the char's line and index
// (both may be none). When none is left every field of the document loses
// its mark and 0 is answered.
int dpPageNextUnvisitedField(DPPage* page, DPTLine** line, int32_t* index);
// Every Field style of the document loses its visited mark; none allowed.
void dpDocClearFieldVisits(DPDOC* doc);

// ---------------------------------------------------------------------------
// Removing and cleaning ids

// A paragraph break that ends the line loses its "FID".
void dpTLDropBreakFID(DPTLine* line);
// Along the chain from the line: a placeholder space (U+E001) with a field
// id keeps it only when the next char of its line carries the same id; a
// line's last char is left alone.
void dpTLCleanFieldIDs(DPTLine* line);
// The char loses its "FID" (taking its own copy of a shared dictionary).
// 0 or the error code.
int dpTextRemoveFID(DPVisObj* text);
// Takes every field id off the document's text: each page is loaded (one
// with paragraph resources and no text lines offered to the hook first),
// then for each field the walk above finds, every run of the page that
// carries its id loses it. Error 24 "No page for
// dpDocRemoveExistingFields" without a document; else 0 or the error code.
int dpDocRemoveExistingFields(DPDOC* doc, const DPTLPageHook* hook);

// ---------------------------------------------------------------------------
// Form field values

// What a form field's appearance asks to show: the page (from 0), the value
// (UTF-16, at most 999 units), the name of a font to find when the record is
// none, the font record, the size, the fill and stroke colours (a stroke
// whose defaultMark is -1, or count 0, is none), the vertical ('T', 'M',
// 'B') and horizontal ('L', 'C', 'R', ...) alignment codes and the box
// (page space).
struct DPFieldTextRequest {
    int32_t pageIndex;
    ichar text[1000];
    char fontName[512];
    DPFont* font;
    float fontSize;
    DPColour fill;
    DPColour stroke;
    uint8_t vAlign;
    uint8_t hAlign;
    DPRect box;
};
// A new galley on the page showing the value: in the request's font, else
// the font of that name from the document's and the installed font lists,
// else a substitute for it that shows the value (error 26 "Font %s not
// available" when there is none). A box without width or height (upright)
// gains 200 points to the right or at the top. CR LF is one line break, a
// lone LF is dropped. The galley (a Text group), or none.
DPVisObj* dpFieldCreateGalley(DPDOC* doc, const DPFieldTextRequest* field);
