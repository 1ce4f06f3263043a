// Paragraph passes over the galleys of an analysed page: breaks at indents,
// lists and short lines, merges of centred and split lines.
#pragma once

#include <cstdint>

struct DItem;
struct DPObj;
struct Line;
struct KVNPage;

int paraBidiIndentBreaks(KVNPage* page);
int paraIndentBreaks(KVNPage* page);
int paraMergeCentred(KVNPage* page);
int paraListBreaks(KVNPage* page);
int paraJoinSplitLines(KVNPage* page);
int paraShortLineBreaks(KVNPage* page);
int paraSplitAtBreaks(KVNPage* page);
int paraMergeHangingIndents(KVNPage* page);
// Each pass: 0 or the error code.
int paraSpeechMarks(KVNPage* page);
// The index of the word after a line's list gap (its left edge in *left);
// 0 for none.
int lineListGap(Line* line, float* left);
// 1 when both tags lie in one "P" structure element.
int tagsSameParaElement(KVNPage* page, DPObj* a, DPObj* b);
