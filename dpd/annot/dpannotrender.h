// The annotation records and form-field records of a page, as the
// rasteriser draws their appearances.
#pragma once

struct DPPage;

// The page's annotation list, or none.
void* dpPageGetAnnotList(DPPage* page);
// The page's form-field records, or none.
void* dpPageGetFormFields(DPPage* page);
