// Delete, copy, cut and paste of selected text. A copy is a char array: the
// selected chars in order (references, not copies: they stay where they are
// until a delete or cut takes them out of their lines, and live on in the
// page's arena), with a null slot for the word gap where a wrapped line
// ended. Pasting a shared array makes new chars from its chars; pasting an
// owned one (a cut handed over with dpTLCopySetOwned) moves the char
// objects themselves when the target page owns them, and leaves the array
// shared, so that pasting it again makes new chars instead of putting one
// object into two lines.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPTLSelection;
struct DPTLine;
struct DPVisObj;

// A plain record in one block with its slots (allocation tag "dpTLCopy");
// its owner releases it with free().
struct DPTLCharArray {
    int32_t kind;      // always 1
    int32_t count;     // slots used
    int32_t shared;    // 1: pasting duplicates the chars; 0: owned
    DPVisObj** slots;  // the chars in order; null: a word gap
};

// Removes the selected chars from their lines: on each line every selected
// char but the last goes through dpTLDeleteChar and the last through
// dpTLRemoveChar, so that a selection across a paragraph break joins the
// two paragraphs under the later paragraph's Para dict. Before anything
// goes, a selected list bullet that starts its paragraph ends that
// paragraph's list, and (with the edit flag off) the start paragraph's
// Para dict takes the font, size and swatches of its style char. The page
// of the last line worked on is marked modified. 0 (also when an end is not
// found: nothing is done) or the error code of a failed char delete (the
// chars deleted before it stay deleted).
int dpTLSelectDelete(DPTLSelection* sel);
// A new shared array of the selected chars, soft hyphens left out, with a
// null slot after each line that is not the end's unless that line ended
// with a soft hyphen, or its last char copied is a control char, a blank
// (U+0020, U+E001) or a hyphen (U+002D, U+00AD). None when an end is not
// found, or with error 4 when memory runs out.
DPTLCharArray* dpTLCopy(DPTLSelection* sel);
// dpTLCopy, then dpTLSelectDelete; none when either fails (the copy is
// freed when the delete fails).
DPTLCharArray* dpTLCut(DPTLSelection* sel);
// Makes the array owned: its next paste moves its chars (none ignored).
void dpTLCopySetOwned(DPTLCharArray* array);
// The array's text as a new string (free): a null slot a space, a soft
// hyphen nothing, a paragraph or line break "\n", another control char a
// tab (U+E001 a space); other chars through their fonts. None for none or
// when memory runs out.
ichar* dpTLCopyGetText(const DPTLCharArray* array);
// Pastes the array before `index` of the line (an index past the line's
// end pastes at its end; a negative one or no line does nothing): a null
// slot becomes a word gap (dpTLMakeWordGap), dropped right after a pasted
// line or paragraph break; a char slot a new char copied from it, or the
// char itself from an owned array whose chars the line's page owns. The
// first char pasted at index 0 starts at the line's first char, or at the
// line's start point on an empty line; the others follow one another. The
// chars are not reflowed. 0 or the error code (what was pasted before a
// failure stays).
int dpTLInsertCharArray(DPTLine* line, int32_t index, DPTLCharArray* array);
