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
#include "global/core/kvnmem.h"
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
// Sets the line's runaround indent (the line then keeps its own left and
// right limits), marking it for reflow when that changes.
void dpTLSetRunaroundIndent(DPTLine* line, int on);

// Building profiles.
//
// Puts into the buffer (pointers), in display-list order, the images and
// then the galleys of the galley's page whose boxes overlap the rectangle,
// the galley itself and objects whose "Runaround" is 0 left out; an object
// whose box lies within that of one put earlier leaves an empty (null)
// slot. Answers the number of slots.
int runaroundAddObject(KVNBuff* buffer, DPVisObj* galley, const DPRect* rect);
// Raises the galley's profile for one obstacle, its quad grown by the
// offset and cut by the clips enclosing it (a profile is made on first use:
// twice the galley's height over its commonest text size samples; no text
// size, or more than 100,000 samples, means no profile). 0, error 1
// "Profile too small for galley" for a reused profile with fewer samples,
// or the allocation error.
int dpPageComputeGalleyRunaround(DPVisObj* galley, DPVisObj* obstacle, const DPQuad* quad,
                                 float offset);
// Builds or raises the galley's profile from every obstacle over it (each
// kept away by its "Offset", else the commonest text size). On a page not
// yet edited it also learns from the layout: each obstacle's "Offset"
// becomes the smallest gap the lines beside it leave (when below the
// ceiling), insets come down to the lines' present indents, and a line
// break beside an obstacle after text that ends no sentence is dropped.
// 0 or the error code.
int dpGalleyApplyRunaround(DPVisObj* galley, float ceiling);
// Applies runaround to every galley on the page, then clears the start
// indent of each paragraph that more than one of its lines owes to the
// profile alone (left inset, none on the right). 0 or the error code.
int dpPageApplyRunaround(DPPage* page, float ceiling);
// Marks each galley of the page and each image over it as an obstacle
// ("Runaround" 1), except images that a line of the galley's chain runs
// across ("Runaround" 0: text is printed over them). 0 or the error code.
int dpPageUpdateRunaround(DPPage* page);
// Paragraph breaks from line indents for the chains of the page's galleys
// (lines the profile indents do not start paragraphs); works with or
// without runaround. 0 or the error code.
int dpPageComputeIndentParaBreaks(DPPage* page);

// Galleys.
//
// On: applies runaround with the ceiling 10 (when in use and the galley has
// lines); off: drops the profile. The galley's lines are then marked for
// reflow. 0 or the error code.
int dpGalleySetRunaround(DPVisObj* galley, int on);
// Widens the galley on its reading side up to the nearest obstacle (kept
// away by the offset) that shares more than a fifth of its height; with
// "GalleyColumn" set, the galley takes back its quad from when runaround
// was last applied instead. 1 when the quad was set, else 0.
int dpGalleyComputeColumnsRunaround(DPVisObj* galley, float offset);
// A path (fill) outlining the free area of the profile, made in the arena;
// none without a profile or arena.
DPVisObj* dpGalleyRunaroundToPath(DPVisObj* galley, KVNChain* arena);
// After a horizontal flip of the page: every sample's insets change sides,
// and the lines are marked for reflow.
void dpGalleyFlipRunaround(DPVisObj* galley);
