// The internals the files of the paragraph layout share: candidate lines
// and their geometry, words, and the seams to services the layout calls.
#pragma once

#include <cstdint>

#include "dpd/text/dptljustify.h"

struct DPTLine;
struct DPVisObj;

// A word found from a char index: [start, end), forced line break, tab.
struct JWordSpan {
    int32_t start;
    int32_t end;
    uint8_t lineBreak;
    uint8_t tab;
};

// Words.
int jcNextWord(JC* jc, int32_t start, JWordSpan* out);
// A heap copy of chars [start, end) ended by a code-0 entry; none when
// memory runs out.
JWord* jcMakeWord(JC* jc, int32_t start, int32_t end, int lineBreak);
JWord* jcCopyWord(const JWord* word);
void jcFreeWord(JWord* word);
bool jcIsSpaceEntry(const JCChar& c);
bool jcIsBreakEntry(const JCChar& c);
bool jcIsTabEntry(const JCChar& c);
bool jcIsControlObj(DPVisObj* obj);

// Lines.
JLine* jcNewLine();
// A copy of the line with all its words re-added (not linked).
JLine* jcCopyLine(JC* jc, const JLine* line);
// The first line on a text line, placed from the head line.
JLine* jcFirstLine(JC* jc, DPTLine* tline);
// The line below the line for a word of height h (not linked).
JLine* jcLineBelow(JC* jc, JLine* line, float h);
void jcFreeLine(JLine* line);
// Frees the line and every line after it.
void jcFreeLines(JLine* line);
void addJCWordToLine(JC* jc, JLine* line, const JWord* word, const JWordMeasure& m);
// The baseline the line would take for a word of height h.
float jcPlaceY(JC* jc, JLine* line, float h);
// Places the line for height h (its baseline, and its extent again when the
// baseline moved).
void jcPlaceLine(JC* jc, JLine* line, float h);
// Left and right edges of the line on its text line.
void jcLineExtent(JC* jc, JLine* line, int firstLine);
int jcHasEarlierWords(JLine* line);
// The galley's upright box; 0 without one.
int jcGalleyBox(DPTLine* tline, DPRect* box);
float jcLeadingFor(JC* jc, float h);
// The first text line of the next galley of the chain after the line's
// galley, or none.
DPTLine* jcNextGalleyLine(DPTLine* tline);
// Records the line's best-configuration entry.
int jcStoreBest(JC* jc, float score);
int64_t jcNow();

// The hyphen a hyphenated line ends in (*made: the char put in, or none);
// 0 or the error code.
int jcAppendHyphen(JC* jc, DPTLine* tline, DPVisObj** made);
// The free span of the text line at the baseline: 1 with the span when a
// runaround narrows it, else 0.
int jcRunaroundSpan(DPTLine* tline, float y, float* left, float* right);
