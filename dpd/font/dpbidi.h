// Right-to-left text: the characters of right-to-left runs in reading order.
#pragma once

struct DPPage;

// Reorders the characters of the page's right-to-left text objects into
// reading order; 0 or the error code.
int dpPageBidiReorderText(DPPage* page);
