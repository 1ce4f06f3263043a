// Fake bold text: many producers imitate bold type by printing the same text
// two or three times a little apart. Detection keeps one printing, marks its
// characters fake bold and deletes the others, so that editing sees each
// character once; drawing and writing put two offset copies back so that
// the text keeps its look.
#pragma once

#include <cstdint>

#include "dpd/syntax/dpmatrix.h"

struct DPPage;
struct DPVisObj;

// Values of a text object's fake-bold mark (dpTextGetFakeBold): a char
// drawn bold by overprinting, and one of the offset copies drawn for one
// (they live only while the page is drawn or written).
enum : uint8_t { DP_FAKE_BOLD = 1, DP_FAKE_BOLD_COPY = 2 };

// With the engine's bold detection on (dpGetDetectBold): every visible text
// object whose char is overprinted by copies (same font, size, colours and
// render mode, no other painting between them in the list, char boxes at
// the same angle covering each other by more than 75 %) keeps that char as
// an object of its own with the fake-bold mark, and the copies lose theirs;
// copies left without chars leave the list. The walk goes on after the
// marked char, so a word printed several times ends as marked chars. The
// search reports "Detecting bold text...%d" to the engine's progress every
// tenth object after the first 1,000 and stops on a cancel (error 31).
// 1 when any char was marked (also when a cancel stopped the search after
// that), 0 when none (or detection is off), minus the error code on failure
// (the page keeps what was done).
int dpPageDetectBoldText(DPPage* page);

// Adds the two copies of every fake-bold char (not in the edit-control
// font) that draw it bold: offset by plus and minus a fiftieth of its size
// along its baseline, right after it in the list. Copies made before are
// taken away first, so calling it again adds none. 0 or the error code.
int dpPageApplyFakeBold(DPPage* page);
// Takes the copies dpPageApplyFakeBold added out of the list again.
void dpPageClearFakeBold(DPPage* page);

// A copy of the text object moved by `distance` page units along its
// baseline (`inverse` is the inverse of its text matrix), marked
// DP_FAKE_BOLD_COPY, in the list right after it; none without memory.
DPVisObj* dpTextAddOffsetCopy(DPPage* page, DPVisObj* text, const DPMatrix* inverse,
                              float distance);
