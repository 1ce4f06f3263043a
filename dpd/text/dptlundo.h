// Text-edit undo hooks: every text edit offers the state it is about to
// change to these hooks before changing it. Text edits are not recorded for
// undo in this system (the page-object undo always answers that recording is
// off), so each hook answers 0 at once and keeps nothing; the page-object
// undo therefore never meets a text-edit record.
#pragma once

#include <cstdint>

struct DPSelect;
struct DPVisObj;

// One character's spacing before a pass changed it.
struct DPTLCharSpacing {
    float charSpacing;
    float appliedCharSpacing;
    DPVisObj* chr;
};

// One character's value (a horizontal scale) before a change.
struct DPTLCharValue {
    float value;
    DPVisObj* chr;
};

// The object's state, or a block of data described by the code; the journal
// (the document's selection) may be none. 0.
int dpTLUndoSave(DPSelect* journal, DPVisObj* obj, const void* record, int32_t length, int32_t code,
                 int32_t pageNum);
// The char spacing / horizontal scale of characters before a change. 0.
int dpTLUndoSaveCharSpacing(DPSelect* journal, const DPTLCharSpacing* entries, int32_t count);
int dpTLUndoSaveHorizScale(DPSelect* journal, const DPTLCharValue* entries, int32_t count);
// Font, characters and matrix of a text object before a change. 0.
int dpTLUndoSaveText(DPSelect* journal, DPVisObj* text);
