// Annotations and form fields of a page. Not built yet: only the services the
// page module calls are declared so far.
#pragma once

struct DPAnnot;
struct DPFormField;

// Free a page's annotation list and form-field list.
void dpAnnotListFree(DPAnnot* list);
void dpFormFieldListFree(DPFormField* list);
