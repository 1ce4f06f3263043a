// Text-edit undo hooks. The page-object undo never records (its recording
// query always answers off), so every hook answers 0 without allocating,
// copying or pushing anything.
#include "dpd/text/dptlundo.h"

int dpTLUndoSave(DPSelect*, DPVisObj*, const void*, int32_t, int32_t, int32_t) { return 0; }

int dpTLUndoSaveCharSpacing(DPSelect*, const DPTLCharSpacing*, int32_t) { return 0; }

int dpTLUndoSaveHorizScale(DPSelect*, const DPTLCharValue*, int32_t) { return 0; }

int dpTLUndoSaveText(DPSelect*, DPVisObj*) { return 0; }
