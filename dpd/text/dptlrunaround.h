// Runaround: text of a galley keeping clear of the other objects of its
// page (images, filled shapes, other galleys). Each galley may hold a
// profile: samples down its height, each saying how far obstacles push the
// text in from the galley's left and right edges. Line breaking asks the
// profile how wide a line may be at a height; paragraph detection asks
// which lines the profile indents. When a page is first made editable the
// profile also learns from the layout it finds: how far text keeps from
// each obstacle, which images text runs across, and which hard breaks only
// wrapped text around an obstacle.
//
// Everything here works only while runaround is in use for the page (the
// engine's option on, the page not too complex); otherwise each operation
// does nothing and answers 0.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPTLine;
struct DPVisObj;

// One sample of a galley's profile.
struct RunaroundSample {
    DPVisObj* obstacle;  // the object that last raised an inset (borrowed)
    double position;     // 0 <= position < 1 up the galley from its bottom edge
    double left;         // points the text keeps in from the galley's left edge
    double right;        // ... and from its right edge
};

// A galley's profile is kept here, by galley, with the page it was made on
// and the galley's quad when runaround was last applied: one heap block of
// samples, freed when the profile is dropped or the page's lines are freed.
// A copy of a galley starts without one.
//
// The galley's samples (borrowed, valid until its profile changes) and
// their number; none and 0 without a profile.
RunaroundSample* dpGalleyGetRunaroundProfile(DPVisObj* galley, int32_t* count);
// The galley's quad when runaround was last applied; false (and an all-zero
// quad) when it never was.
int dpGalleyGetRunaroundQuad(DPVisObj* galley, DPQuad* quad);
// Frees the profiles of every galley made on the page.
void dpPageFreeRunaround(DPPage* page);

// 1 when the galley holds a profile (0 for none).
int dpGalleyHasRunaround(DPVisObj* galley);
// The limit the galley's profile puts on the line's own quad: non-zero
// with the free span's left and right x and the left and right insets when
// runaround is in use and the profile insets the line; else 0 with every
// output 0. Any output may be null.
int dpTLGetRunaroundLimits(DPTLine* line, float* leftX, float* rightX, float* leftInset,
                           float* rightInset);
// The free span of the line at the baseline y (the line's quad moved there
// when it lies more than 1 point off): 1 when it is at least 5 points wide
// (its ends stored as the line's left and right limits and the line's
// runaround indent switched on; with rotateBack the ends are turned back by
// the galley's angle about the page origin); 0 otherwise, the runaround
// indent switched off when the profile puts no limit on the line.
int dpTLGetRunaroundWidth(DPTLine* line, int rotateBack, float baselineY);
