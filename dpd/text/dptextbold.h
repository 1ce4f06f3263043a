// Fake bold text: text drawn several times with small offsets to look bold.
#pragma once

struct DPPage;

// Marks the text objects of the page that repeat another with a small
// offset as fake bold and hides the repeats; 0 or the error code.
int dpPageDetectBoldText(DPPage* page);
