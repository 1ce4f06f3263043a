// Paragraph passes over the galleys of an analysed page: breaks at indents,
// lists and short lines, merges of centred and split lines.
#pragma once

#include <cstdint>

struct DItem;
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
