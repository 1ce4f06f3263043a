// Character attributes of text lines: the visibility of a chain's control
// characters and the size of one character.
#pragma once

#include <cstdint>

struct DPTLine;
struct DPVisObj;

// With the engine's edit-mark mode on: the chain's control characters are
// filled (render mode 0) and every line of the chain gets render-mode bit
// 0x10 and is marked for reflow. Mode off: nothing.
void dpTLShowControlChars(DPTLine* line);
// Always: the chain's control characters become invisible (render mode 3)
// and every line loses bit 0x10 and is marked for reflow.
void dpTLHideControlChars(DPTLine* line);
// Gives one character of the line a new size (matrix and spacing rescaled,
// a superscript kept at its share), marks the page modified and lays the
// character's line out again; nothing for a character whose size is not
// positive. 0.
int dpTextScaleFontSize(DPVisObj* chr, DPTLine* line, float size);
