// Annotations, form fields and link destinations. Not built yet: only the
// services the page and document modules call are declared so far.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPAnnot;
struct DPFormField;

// A resolved destination: where a bookmark, link or open action leads.
struct DPDest {
    uint8_t kind;        // 2 after resolution through a bookmark or link dictionary
    uint8_t fit;         // 1 Fit and any other view, 2 XYZ, 3 FitR, 4 FitBH, 5 FitH
    uint16_t pageIndex;  // 0 when no page is named; 65535 for a page not in the document
    DPObj page;          // the destination's page value (null when none)
    DPRect view;         // the page box, with XYZ and FitR values over it
    float zoom;          // the XYZ zoom (0 when absent)
};

// Free a page's annotation list and form-field list.
void dpAnnotListFree(DPAnnot* list);
void dpFormFieldListFree(DPFormField* list);
// 1 when the annotation has an action of a kind the engine supports.
int dpAnnotHasSupportedAction(DPDict* annot);
// The type of the annotation's action, or none.
DPObj* dpAnnotGetActionType(DPDict* annot);

// Fill the destination record from a destination array / from an action
// dictionary's destination; 0 or the error code.
int viewDestResolve(DPDOC* doc, const DPObj* dest, DPDest* out);
int viewDestFromDict(DPDOC* doc, DPDict* action, DPDest* out);

// Enters the widgets added to pages in the AcroForm's Fields; 0 or the error code.
int dpAcroFormAddWidget(DPDOC* doc);
// Rebuilds the page's changed annotation appearances before a save; 0 or the
// error code.
int dpPageWriteAnnotAppearances(DPPage* page);

// Reads the page's annotation records when it has none yet; 0.
int parseTextAnnot(DPPage* page);
// The annotation rectangle: a private R array when present, else Rect; 0 or
// the error code.
int dpAnnotGetRect(DPDict* annot, DPRect* out);
// 1 when the dictionary carries an integer VanduStamp entry.
int dpDictIsVanduStamp(DPDict* dict);

// Records (mode 1) or, with mode 0, resolves the page references of the
// page's link annotations through the pages' PageLinkID names, so that links
// between pages written to separate files can be rebuilt. 0 or the code.
int changeActionDictPageRefs(DPDOC* doc, DPDict* pageDict, int32_t index, int mode);
