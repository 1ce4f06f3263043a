// Paragraph passes over the galleys of an analysed page: breaks at indents,
// lists and short lines, merges of centred and split lines, hanging indents
// and speech marks; and the paragraph queries output reads (alignment,
// leading, blank lines of a gap).
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DItem;
struct DPObj;
struct Galley;
struct Line;
struct KVNPage;

// The passes in the driver's order; each: 0 or the error code.
int paraBidiIndentBreaks(KVNPage* page);
int paraIndentBreaks(KVNPage* page);
int paraMergeCentred(KVNPage* page);
int paraListBreaks(KVNPage* page);
int paraJoinSplitLines(KVNPage* page);
int paraShortLineBreaks(KVNPage* page);
int paraSplitAtBreaks(KVNPage* page);
int paraMergeHangingIndents(KVNPage* page);
int paraSpeechMarks(KVNPage* page);

// When the line starts with a short list marker followed by its widest gap:
// the index of the first word after the gap (past white-space words), its
// left edge in *left, and *bullet set for a bullet marker; else 0.
int lineListGap(Line* line, float* left, int* bullet = nullptr);
// The statistics name of the font with most characters in the line (its
// size in *size), or null when the statistics do not know it.
const char* lineModalFontName(Line* line, float* size);
// The font (name, borrowed from the line's words) with most characters over
// the lines of the chain from this line on, its size in *size; null for a
// line without words.
const char* lineGetModalFont(Line* line, float* size);
// 1 when the lines of the paragraph stand centred in its galley (or in
// their own union box).
int paraIsCentred(Line* first);
// 1 centred, 2 both edges steady, 1024 otherwise (also for one line).
int paraAlignment(Line* first);
// The galley whose paragraphs hold the first line of the line's paragraph,
// with that paragraph's index in *index; null when none does.
Galley* findGalleyOfLine(Line* line, int32_t* index);
// The paragraph's average line step (bottom to bottom, or bottom to the
// next top with `gap`), the number of steps in *count; one line: its height
// (a fifth of it with `gap`).
float paraGetLeading(Line* first, int gap, int32_t* count);
// The paragraph item holding the line, or null.
DItem* pageFindParaOfLine(KVNPage* page, Line* line);
// Removes word i of the line (its gap, offset and style with it).
void lineRemoveWord(Line* line, int32_t index);
// Deletes character j of the line's text; a one-character word goes with
// its separator.
void lineDeleteChar(Line* line, int32_t word, int32_t index);
// Cuts the galley's paragraph j after line x: the rest becomes paragraph
// j + 1 with a new paragraph item. Nothing when the galley is full.
void galleySplitParaAt(Galley* galley, int32_t j, Line* x);
// 1 when both tags lie in one "P" structure element, 0 when not, -1 when
// either has none.
int tagsSameParaElement(KVNPage* page, DPObj* a, DPObj* b);
// The number of blank lines the gap between two boxes stands for: with 0x20
// (b right of a) or 0x40 (b left of a) across, else down, in units of the
// font size.
int gapLineCount(KVNPage* page, uint32_t flags, const DPRect* a, const DPRect* b, float size);
