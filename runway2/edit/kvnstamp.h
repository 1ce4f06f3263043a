// Header and footer stamping: what the stamped pages need of the display
// list.
#pragma once

struct DPDOC;
struct DPVisObj;

// Walks the display list from `first` along its siblings, into every
// group, and clears on each text object the mark that says its character
// codes are already Unicode. Nothing for none.
void pageClearTextUnicodeMarks(DPDOC* doc, DPVisObj* first);
