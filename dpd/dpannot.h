// Annotations and form fields of a page. Not built yet: only the services the
// page modules call are declared so far.
#pragma once

#include "dpd/dptypes.h"

struct DPAnnot;
struct DPFormField;

// Free a page's annotation list and form-field list.
void dpAnnotListFree(DPAnnot* list);
void dpFormFieldListFree(DPFormField* list);
// 1 when the annotation has an action of a kind the engine supports.
int dpAnnotHasSupportedAction(DPDict* annot);
// The type of the annotation's action, or none.
DPObj* dpAnnotGetActionType(DPDict* annot);
