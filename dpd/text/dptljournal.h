// The text edit journal: the record kinds of line edits, their names, and
// the recorders that hand each record to the undo hooks (dptlundo.h),
// which keep nothing. Recording follows the
// selection-undo switch: while it is off every recorder stores nothing and
// answers 0.
#pragma once

#include <cstdint>

struct DPSelect;
struct DPTLSelection;
struct DPTLine;
struct DPVisObj;

// Kinds: the first byte of a journal record.
enum : uint8_t {
    DP_TL_JOURNAL_REFLOW = 1,
    DP_TL_JOURNAL_DELETE = 2,
    DP_TL_JOURNAL_INSERT = 3,
    DP_TL_JOURNAL_SNAPSHOT = 4,
    DP_TL_JOURNAL_SELECTION = 5,
    DP_TL_JOURNAL_GALLEY_BBOX = 6,
    DP_TL_JOURNAL_OBJECT_BOX = 7,
    DP_TL_JOURNAL_GALLEY_SNAPSHOT = 8,
    DP_TL_JOURNAL_GALLEY_LINK = 9,
    DP_TL_JOURNAL_NEW_GALLEY = 10,
    DP_TL_JOURNAL_MAKE_SPARES = 11,
    DP_TL_JOURNAL_SPLIT_GALLEYS = 12,
    DP_TL_JOURNAL_JOIN_GALLEYS = 13,
    DP_TL_JOURNAL_GALLEY_VALIGN = 14,
    DP_TL_JOURNAL_REBUILD_GALLEY = 18,
    DP_TL_JOURNAL_INDENT = 19,
    DP_TL_JOURNAL_LIST_LEVEL = 20,
};

// Entry codes of the store: a journal record, a line's character-pointer
// array, a space's applied word spacing and word spacing.
enum : int32_t {
    DP_TL_UNDO_JOURNAL = 0x802B,
    DP_TL_UNDO_CHAR_ARRAY = 0xC001,
    DP_TL_UNDO_WORD_SPACING = 0x8014,
};

// The kind's name ("reflow" ... "indent"); "<unknown>" for kinds without
// one, "<NULL>" for no record.
const char* dpTLJournalKindName(const uint8_t* record);

// Recorders; each answers the store's result, 0 when nothing is recorded.
int dpTLRecordSnapShot(DPTLine* line, int flags);
int dpTLSnapShot(DPTLine* line);
int dpTLRecordEdit(uint8_t kind, DPTLine* line, int32_t pos, DPVisObj* chr);
int dpTLRecordLineReflow(DPTLine* line);
int dpTLRecordIndent(DPTLine* line, float change);
int dpTLRecordListLevel(DPTLine* line, int32_t listType, int16_t level);
int dpTLRecordGalleyVAlign(DPVisObj* galley);
int dpTLRecordGalleyBBox(DPSelect* journal, DPVisObj* galley);
int dpTLRecordMakeSpares(DPTLine* first, DPTLine* last);
int dpTLRecordSplitGalleys(DPTLine* line, DPTLine* other);
int dpTLRecordGalleyLink(DPTLine* line, DPTLine* other);
// A selection about to be edited (its start and end chars and count), and
// a snapshot of the chain from its start line.
int dpTLRecordSelection(DPTLSelection* sel);
int dpTLSelectRecordSnapShot(DPTLSelection* sel);
