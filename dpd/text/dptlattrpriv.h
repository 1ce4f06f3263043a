// Internals shared by the files of the character-attribute module.
#pragma once

#include <cstdint>
#include <vector>

struct DPDOC;
struct DPFont;
struct DPTLSelection;
struct DPTLine;
struct DPVisObj;

// One selected char and the line it stood in when collected.
struct TLAttrChar {
    DPVisObj* chr;
    DPTLine* line;
};

// The selected chars in order (soft hyphens included); empty when an end
// is not found. Collected first, so that a change that splits chars or
// moves them between lines does not disturb the walk.
std::vector<TLAttrChar> tlAttrCollect(DPTLSelection* sel);
// The document of the selection's line, or none.
DPDOC* tlAttrDoc(DPTLSelection* sel);
// A char in the edit-control font (paragraph breaks, line breaks, ends and
// the missing-char placeholder).
bool tlAttrIsControl(DPVisObj* chr);
// The selection, a snapshot of its start line and a reflow of it go to the
// text edit journal. 0 or the error code.
int tlAttrJournal(DPTLSelection* sel);
// The paragraphs of the selection get "CI" = the document's edit count
// (laid out again when `relayout`), every selected char the stamp, its line
// a reflow mark and its page the modified mark. 0 or the error code.
int tlAttrStamp(DPTLSelection* sel, int relayout);
