// Form fields as the engine sees them: one record per widget annotation of
// a page (kind, rectangle, inherited flags, value and options, default
// appearance, MK colours, button states, action, the normal appearance as
// a visual list), read on first request into the page's list; and the
// document-level form operations (XFA, the widgets of a deleted page, the
// DA writer, the field draw flag).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPVGState;
struct DPPage;
struct DPVisObj;
struct KVNChain;

// Field kinds; 0 makes no record.
enum : uint8_t {
    DP_FIELD_NONE = 0,
    DP_FIELD_BUTTON = 1,       // check box, radio button, or push button drawn from its appearance
    DP_FIELD_TEXT = 2,
    DP_FIELD_CHOICE = 3,       // combo box or list box
    DP_FIELD_SIGNATURE = 5,
    DP_FIELD_PICTURE = 6,      // read-only text field whose appearance is images only
    DP_FIELD_PLAIN_BUTTON = 7, // push button without a usable appearance
    DP_FIELD_ICON_BUTTON = 11, // push button with an MK icon
};

// Field flags (Ff) and widget annotation flags (F) the form code reads.
enum : uint32_t {
    DP_FF_READONLY = 1,
    DP_FF_MULTILINE = 0x1000,
    DP_FF_RADIO = 0x8000,
    DP_FF_PUSHBUTTON = 0x10000,
    DP_FF_COMBO = 0x20000,
    DP_FF_MULTISELECT = 0x200000,
    DP_ANNOT_F_HIDDEN = 2,
    DP_ANNOT_F_NOVIEW = 0x20,
};

struct DPFormField {
    uint8_t kind;
    DPRect rect;             // the widget's Rect, normalised
    uint32_t flags;          // Ff, inherited; 0 when none
    DPDict* widget;          // the widget annotation (maybe merged with its field)
    DPDict* parent;          // its Parent, else the supplied parent, else the widget
    DPDict* acroForm;
    int32_t pageIndex;
    KVNChain* chain;         // arena of the visual list, made on demand
    DPVisObj* visList;       // the normal appearance (or a built look)
    DPRect bbox;             // BBox of the normal appearance, when loaded
    char* name;              // the widget's own T
    ichar* value;
    char fontResName[512];
    char fontName[512];
    DPFont* font;
    int32_t fontSize;
    int32_t textColour[3];   // 0-255 RGB
    int32_t backColour[3];   // red -1: none
    int32_t borderColour[3]; // red -1: none
    float borderWidth;
    int32_t maxLen;
    int32_t hAlign;          // 'L', 'C' or 'R'
    int32_t vAlign;          // 'T' or 'M'
    ichar** options;         // display texts of the usable Opt entries
    ichar** optionValues;    // their export values
    int32_t optionCount;
    int32_t selected;        // -1 none
    int32_t actionKind;      // -1 not read, 0 none, 1 SubmitForm ... 6 other
    DPDict* action;
    int32_t topIndex;
    int32_t* selection;      // multi-select list box
    int32_t selectionCount;
    DPName* onState;
    DPName* offState;
    DPName* curState;
    char* url;               // kind 7: the tooltip that is a web address
    DPFormField* next;
};

// ---------------------------------------------------------------------------
// The page's list

// The first record, reading the list on first use; a failed read clears the
// error and answers none.
DPFormField* dpPageGetFormFields(DPPage* page);
// Fills the page's list unless it is set; 0 or the error code.
int dpPageReadFormFields(DPPage* page);
DPFormField* dpFormFieldGetNext(DPFormField* field);
const DPRect* dpFormFieldGetRect(DPFormField* field);
int32_t dpFormFieldGetType(DPFormField* field);
// The three 0-255 components, or none.
const int32_t* dpFormFieldGetBackColour(DPFormField* field);
const int32_t* dpFormFieldGetBorderColour(DPFormField* field);
float dpFormFieldGetBorderWidth(DPFormField* field);
int dpFormFieldIsOn(DPFormField* field);
// Hidden or NoView.
int dpFormFieldIsHidden(DPFormField* field);
int dpFormFieldIsEditableText(DPFormField* field);
// Frees what the record owns and the record (the text lines of its list
// too when a page is given).
void dpFormFieldFree(DPPage* page, DPFormField* field);
void dpFormFieldListFree(DPPage* page, DPFormField* head);
// A new record for the widget appended at the end of `list`; `list` when
// the widget is skipped; none when memory runs out.
DPFormField* dpAcroFormCreate(DPPage* page, DPFormField* list, DPDict* widget,
                              DPDict* suppliedParent, DPDict* acroForm);
uint8_t fieldTypeFromFT(DPDict* dict);
// A field entry that kids inherit: the value of the first dictionary from
// `dict` up its Parent chain that holds `key` (each dictionary visited
// once), as stored or with a reference followed; none when none holds it.
// `holder` receives that dictionary.
DPObj* dpFieldInheritedRawValue(DPDict* dict, const char* key, DPDict** holder = nullptr);
DPObj* dpFieldInheritedValue(DPDict* dict, const char* key, DPDict** holder = nullptr);
// The page's record of the widget or field dictionary, or none.
DPFormField* dpPageFindFormFieldByDict(DPPage* page, DPDict* field);

// ---------------------------------------------------------------------------
// Appearances

// The widget's AP N stream, or none.
DPStream* dpFormFieldGetNormalAppearance(DPPage* page, DPFormField* field);
// AP N as a visual list in its own coordinates (the record's list when it
// has one); none for a state dictionary or no stream.
DPVisObj* dpFormFieldLoadAppearance(DPPage* page, DPFormField* field, DPDict* widget);
// Drops a built look the record holds as its list and reads the widget's
// own appearance back in its place (none when the widget has none).
void dpFormFieldRestoreAppearance(DPPage* page, DPFormField* field);
// The field's appearance list with its arena and rectangle, or none.
DPVisObj* dpFormFieldGetVisList(DPFormField* field, DPRect* box, KVNChain** chain);

// ---------------------------------------------------------------------------
// Widget dictionaries

int dpWidgetIsToggleButton(DPDict* dict);
// The first AP N key other than "Off" ("Yes" without AP or N) into buffer
// (at least 128 bytes); 0 or the error code.
int dpWidgetGetOnStateName(DPPage* page, DPDict* widget, char* buffer);
// Runs a DA string; the page's graphics state after it into *out.
int dpFieldParseValueString(DPPage* page, DPVGState** out, const char* string);
// The object id of the first P up the Parent chain, 0 when none.
DPObjId dpWidgetGetPageRef(DPDict* dict);

// ---------------------------------------------------------------------------
// Document level

int dpDocHasXFA(DPDOC* doc);
void dpDocRemoveXFA(DPDOC* doc);
// The deleted page's widgets leave the AcroForm's Fields; 0 or the error
// code.
int dpDocDeleteWidgetsForPage(DPDOC* doc, DPPage* page);
// DA "/<name> <size> Tf <r> <g> <b> rg " stored in the dictionary.
int dpFieldSetDAString(DPDOC* doc, DPDict* dict, const char* fontResName, int32_t size,
                       const float colour[3]);
void dpDocSetFieldDrawMode(DPDOC* doc, int on);
int dpDocGetFieldDrawMode(DPDOC* doc);
// Enters the widgets added to pages in the AcroForm's Fields before a
// save; 0 or the error code.
int dpAcroFormAddWidget(DPDOC* doc);
