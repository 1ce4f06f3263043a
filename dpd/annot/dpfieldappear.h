// Form-field appearance streams written back: a widget's normal appearance
// composed anew from its record (background, border, text, list rows) or
// rewritten from the record's visual list, through one writer that check
// boxes, radio buttons and free-text annotations share; and the four
// appearance streams of a check box or radio button (frame and, for the on
// states, the mark its caption names). Failures return the recorded code;
// a widget whose appearance cannot be made keeps the one it had.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPFont;
struct DPFormField;
struct DPPage;
struct DPVisObj;

// Button shape codes of the writer's kind.
enum : int32_t { DP_SHAPE_CHECK_BOX = 8, DP_SHAPE_RADIO = 9 };

// One appearance to write (zero what is not set).
struct FormAppearanceJob {
    DPDOC* doc;
    DPPage* page;
    DPDict* dict;  // the widget (or annotation) whose AP N receives the stream
    DPRect rect;
    int32_t kind;        // field kind, a shape code, or -1 for a free-text annotation
    int32_t pageCoords;  // the list lies at the origin and ends in page space
    DPFont* font;        // registered in the stream's Font resources under fontResName
    const char* fontResName;
    DPVisObj* visList;
    // Check boxes and radio buttons.
    DPDict* acroForm;
    const char* caption;  // MK CA in UTF-8, or none
    float borderRGB[3];   // 0-255
    float backRGB[3];
    int32_t hasBorder;
    int32_t hasBack;
    float borderWidth;
    DPVisObj* frameTail;  // marks are linked after it
    DPVisObj* markList;
    DPDict* apDict;
    DPDict* normalStates;
    DPDict* downStates;
    DPDict* stateResources;
};

// 1 when the widget has a normal appearance stream: AP N as a stream, or a
// state dictionary holding a stream under AS (any state without AS).
int dpFormFieldHasNormalAppearance(DPPage* page, DPFormField* field);

// Writes the job's list into the AP N stream of its dictionary (a new form
// of the rectangle's size when N is no stream). 0 or the error code.
int dpFormFieldWriteAppearance(FormAppearanceJob* job);
// A new normal appearance composed from the record by its kind; nothing
// without a page. 0 or the error code.
int dpFormFieldCreateAppearance(DPPage* page, DPFormField* field);
// The record's visual list written into its AP N; error 15 without a list.
int dpAcroFormRewriteAppearanceStream(DPPage* page, DPFormField* field);
// A text field's look: border list, then its value as a galley wrapped in
// "Tx" marked content. The head, or none.
DPVisObj* formFieldComposeText(DPPage* page, DPFormField* field, int useSelectedOption);
// TI of a choice field (the first dictionary up the Parent chain holding TI,
// else the widget).
int dpFieldSetTopIndex(DPDOC* doc, DPFormField* field, int32_t index);

// The four appearance streams of a check box or radio button (shape code)
// replacing its AP once all were written. Colours 0-255 or none; the caption
// in UTF-8 or none.
int dpButtonFieldCreateAppearance(DPDOC* doc, DPPage* page, DPDict* widget, const DPRect* rect,
                                  DPDict* acroForm, const int32_t* backColour, float borderWidth,
                                  const int32_t* borderColour, int32_t shape, const char* caption);
// The mark of the caption ("8", "H", "l", "n", "u") linked after the frame;
// error 35 "Unknown check type for dpCheckBoxAddShapeStream" for another.
int dpCheckBoxAddShapeStream(FormAppearanceJob* job);
// The ZapfDingbats check mark linked after the frame.
int buttonAppearanceAddCheckMark(FormAppearanceJob* job);
// Moves the stream now at AP N into the normal or down state dictionary.
int buttonAppearancePutState(FormAppearanceJob* job, const char* name, int normal);
// The first "ChoiceN" no sibling's N holds a stream under; malloc'ed.
char* dpWidgetGetDefaultName(DPDOC* doc, DPDict* widget);
// A font resource of the text in the dictionary's DR (required) under the name.
int dpAcroFormAddDRFont(DPDOC* doc, DPDict* dict, const char* name, const char* fontText);
