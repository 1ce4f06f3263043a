// Text-edit undo hooks and the replay of text edit journal records: every
// text edit offers the state it is about to change to these hooks before
// changing it. Text edits are not recorded for
// undo in this system (the page-object undo always answers that recording is
// off), so each hook answers 0 at once and keeps nothing; the page-object
// undo therefore never meets a text-edit record.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DPSelect;
struct DPTLine;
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

// One stored undo entry: its code (DP_TL_UNDO_JOURNAL for a journal record,
// dptljournal.h), the object it concerns, the record's bytes and the page.
struct DPTLUndoEntry {
    int32_t code;
    DPVisObj* object;
    const uint8_t* record;
    int32_t length;
    int32_t pageNum;
};

// What a replay changed, for its caller: the rectangles to draw again, the
// page, whether lines were freed, whether the chain needs a reflow and in
// which mode (1: the paragraph broken again; else a full reflow), and the
// caret or selection afterwards (a selection when selectionSet).
struct DPTLUndoResult {
    DPRect dirty;
    DPRect second;
    int32_t pageNum;
    uint8_t linesFreed;
    uint8_t needsReflow;
    uint8_t reflowMode;
    uint8_t selectionSet;
    DPTLine* line;
    DPVisObj* start;
    DPVisObj* end;
    int32_t count;
};

// Takes one journal record back (newest first); `next` is the entry that
// will be replayed after it, or none: consecutive deletes or inserts are
// reflowed once, after the last. Entries of other codes and unknown kinds
// change nothing. 0 or the error code.
int dpTLUndoReplay(const DPTLUndoEntry* entry, DPTLUndoResult* result, const DPTLUndoEntry* next);
// Takes the galley a new galley edit put at the head of the page's galley
// list (its first line given) off the page again, with its lines and chars.
// `made`: the galley's one line holds the char the edit made. 1 when taken,
// 0 when the line heads no such galley (then nothing changes).
int dpGalleyDropNew(DPTLine* line, int made, DPRect* dirty);
