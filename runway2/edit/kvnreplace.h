// The replace service: the matches of a find turned into edits of the page
// text. Each match gets the replacement (its capitals following the found
// text when the find ignores case), in the font at the match or one asked
// for by name, checked for characters the font cannot show, and is replaced
// inside an undo step; its lines are then reflowed (Align), rebroken (Line)
// or marked for a later reflow (Text) as the replace-info's reflow mode
// says. The same service replaces the pattern inside link targets and
// inside the string entries of the document information.
//
// The counts a caller reports: replaced is the replace-info's change count
// (dpReplaceInfoGetCount), skipped the find's match count less that.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPReplaceInfo;
struct DPTLSelection;
struct FindObject;

// Replaces every match of the find (dpd/text/dpreplace.h for the request).
// The engine's galley CanGrow default is 0 meanwhile, and every switch set
// here (CanGrow, keep-spacing, shaping) is as before on every way out. The
// change list is cleared first. 0; 31 when the find was cancelled; else the
// error of the match that failed (those before it stay replaced): 15 "Font
// '%s' not available", 50 for characters the font lacks when there is no
// warning callback, the callbacks' answers, 4 when memory runs out.
int kvnFindReplaceAll(FindObject* find, DPReplaceInfo* info);
// Replaces one match and marks its lines for reflow. 0 also for a match
// skipped by the warning callback (no change entry then); else as above.
// Characters the font lacks: with the info's go-ahead the replace goes on;
// without a warning callback 50; else the callback (kind 1) decides: 0
// skips the match, another answer with a substitute format (one integer
// conversion given the character's code; any other format is 24) stands
// its output in for each such character, without a format the answer is
// returned.
int kvnReplaceMatch(FindObject* find, DPReplaceInfo* info, DPTLSelection* match);
// Replaces the find's pattern inside the URI or file target of every link
// of the find's pages (a "%20" in the pattern or a target reads as a space;
// the find's own pattern is left as it is). Each change is written into the
// annotation and its link record and listed in the info; *found and
// *replaced (may be null) count it. 0 or the error code.
int kvnFindReplaceLinks(FindObject* find, DPReplaceInfo* info, int32_t* found, int32_t* replaced);
// Replaces the find's pattern inside every string entry of the document
// information, written back as text strings. 0 (also without an Info
// dictionary) or the error code.
int kvnFindReplaceDocInfo(FindObject* find, DPReplaceInfo* info);
// When the find's match cut a multi-letter character, the info's text
// becomes a new string of the letters before the match, the replacement and
// the letters after it, and *previous gets the caller's text (to be put
// back, and the new string freed, by the caller); otherwise *previous is
// null and nothing changes. 0, or 4 "kvnReplaceAlterText".
int kvnReplaceAlterText(FindObject* find, DPReplaceInfo* info, const ichar** previous);

// Internal steps, open to the tests.
//
// Marks the lines of every text change of the info for reflow, from the
// line of its first character to that of its last; the walk ends at an
// entry whose first character is no longer in its chain.
void replaceRefitLines(DPReplaceInfo* info);
