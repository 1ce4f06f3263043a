// The text of a free-text annotation replaced through the text-line
// engine: its appearance's text is opened as a galley on the page, the new
// text set in the font, size and colours of the old, and the appearance
// written again.
#pragma once

#include "global/text/ichar.h"

struct DPAnnot;
struct DPPage;
struct KVNPage;

// Replaces the free-text annotation's text by `text` and rewrites its
// appearance and Contents. `page` (may be null) is the runway page of
// `enginePage`; without it the page's lines are not rebuilt. 0 or the
// error code: 15 "Unable to update free text string due to NULL
// arguments", "Unable to find matching galley for Free Text annot" (its
// appearance holds no text), "Unable to load font for Free Text Annot";
// the errors of begin-edit and of the appearance writer. The page's text
// lines are rebuilt without the appearance's text on every way out.
int kvnDocUpdateFreeText(KVNPage* page, DPPage* enginePage, DPAnnot* annot, const ichar* text);
