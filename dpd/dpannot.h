// Annotations and form fields of a page. Not built yet: only the services the
// page module calls are declared so far.
#pragma once

#include "dpd/dptypes.h"

struct DPAnnot;
struct DPFormField;

// Free a page's annotation list and form-field list.
void dpAnnotListFree(DPAnnot* list);
void dpFormFieldListFree(DPFormField* list);

// Enters the widgets added to pages in the AcroForm's Fields; 0 or the error code.
int dpAcroFormAddWidget(DPDOC* doc);
// Rebuilds the page's changed annotation appearances before a save; 0 or the
// error code.
int dpPageWriteAnnotAppearances(DPPage* page);
