// The annotation records and form-field records of a page, as the
// rasteriser draws their appearances.
#pragma once

struct DPAnnot;
struct DPFormField;
struct DPPage;

// The page's annotation list, or none.
DPAnnot* dpPageGetAnnotList(DPPage* page);
// The page's form-field records, or none.
DPFormField* dpPageGetFormFields(DPPage* page);
