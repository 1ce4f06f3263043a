// Tabs in text lines. Text taken from a page has no tab chars: columns and
// dot leaders are runs of blanks and full stops. Tab creation turns them
// into the engine's tab chars with paragraph stops (dptabs.h); around line
// layout leaders are collapsed into plain tab chars and filled again.
//
// A line's tab chars are the tab control chars (code 9, edit-control font)
// and the chars carrying "TabLeader" in their TextAttribs. A tab char that
// shows a leader holds U+E001 in its first entry and the leader glyphs in
// the others, with "TabLeader" 1 and "Len" the number of glyphs; the first
// full stop of a detected dot leader carries "TabLeader" 1 and "Len" the
// number of leader chars after it. Positions are taken in the galley's
// frame (an x minus its galley's left edge, the line's left limit without
// a galley), on upright lines. Every operation accepts none and then does
// nothing.
#pragma once

#include <cstdint>

struct DPPage;
struct DPTLine;
struct DPVisObj;

// How many tab chars the line holds.
int32_t dpTLHasTab(DPTLine* line);
// 1 when a tab char of the line shows leader glyphs (more than one entry).
int dpTLHasTabLeader(DPTLine* line);
// The longest run of at least 4 full stops among the chars (a single blank
// inside a run of two or more counts as one when the char after it has the
// code of the full stop before it; the earlier of two as long). 1 with its
// length minus 1, first and last index; 0 when there is none.
int findDotLeaderRun(DPVisObj** chars, int32_t count, int32_t* lengthLess1, int32_t* first,
                     int32_t* last);
// Takes every tab char out of the lines from `first` to the end of its
// paragraph; how many.
int32_t dpTLRemoveTabs(DPTLine* first);
// Collapses the leaders of the paragraph that starts at `first` into plain
// tab chars (a detected dot leader loses the full stops after its first);
// how many tab chars it met.
int32_t dpTLUpdateTabLeaders(DPTLine* first);
// Fills each tab char of the paragraph whose next stop has a leader with
// leader glyphs up to the char after it (between 1 and 500 glyphs; a glyph
// advance of 0 or less gives none); a tab whose stop has none loses its
// leader marks and its line is marked for reflow. 0.
int dpTLLayoutTabs(DPTLine* first);
// dpTLCreateTabs (declared with the chain services in dptext.h), with the
// engine's tab option on: dot leaders of the chain become tab
// chars at Right (or, where the leaders end together and the lines do not,
// Left) stops with leader 46, and runs of blanks that line up with text on
// the next lines become tab chars at Left stops. 0, or the result of the
// layout pass run on the chain when a dot leader was made.

// Tab trailers: a leader from the last char of a line with the TabTrailers
// mark to its galley's right edge (less the paragraph's EndIndent), where
// the paragraph's rightmost stop has "TabTrailers" and a leader other than
// none or a space. Trimming takes the trailer read back from the page (the
// run of the stop's leader chars ending the line, before a closing blank or
// break) out of the line and the display list; the mark stays, so the
// trailer is drawn again. Applying puts a char of as many leader glyphs as
// fit (none for a glyph advance of 0 or less) after each such line's last
// char in the display list, except on the chain's last line, and keeps it
// as the line's trailer until the extras are cleared. Each accepts none;
// applying answers 0 or the error code.
void dpPageTrimTabTrailers(DPPage* page);
int dpPageApplyTabTrailers(DPPage* page);
void dpPageClearLineExtras(DPPage* page);
