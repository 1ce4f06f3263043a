// Lists: a list paragraph starts with a bullet char and a tab (both carrying
// the DP_TEXT_LIST_BULLET mark), its text indented to its list level. The
// look of a level is a list style: a "Bullet" named style of the document
// (dpstyles.h), one per level in array order, optionally tied to one galley
// by "GID". A paragraph joins a list through "ListType" (0 none, 1 and 2)
// and "ListLevel" (from 1) of its Para dict; the reflow then puts the
// bullet and tab in front of it. Bulleted paragraphs of page text can be
// recognised and made list paragraphs. Levels are set, bullets applied and
// lists recognised only while the engine's "Do Bullets" option is on.
//
// The level services dpTLSetListLevel, dpTLApplyListType, dpTLDetectLists
// and dpDocGetListIndentStep are declared with the chain services in
// dptext.h.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct CharStringEntry;
struct DPTLine;
struct DPVisObj;

// Levels above this are refused (a level read from a damaged file would
// otherwise make styles without end).
enum : int32_t { DP_LIST_MAX_LEVEL = 100 };

// The list style of a level (from 1) for the galley id (0: the general
// levels): the n-th style whose "GID" is the id, else the array's style at
// index level - 1; missing levels are made, each from the one before it
// (StartIndent and TabPos moved on by minus its TextIndent), the first with
// StartIndent 36, TextIndent -18, FontSize 1, Char 8226 and the font that
// shows U+2022 found for the engine's default font name. None for a level
// below 1; none with error 15 "No bullet found in default font (%s)" when
// no such font exists, error 19 above DP_LIST_MAX_LEVEL.
DPDict* dpDocGetListStyle(DPDOC* doc, int32_t level, int32_t galleyId);
// Removes each "Bullet" style whose every entry is also in the style before
// it (dpStyleMatches).
void dpDocDedupListStyles(DPDOC* doc);

// The list style of the bullet that starts the line (control chars and
// white space passed over): U+2022, or a char of a font whose name holds
// "dingbats" followed by a char of another font; none when the first such
// char already carries the bullet mark, or is any other char.
DPDict* dpTLDetectBullet(DPTLine* line);
// The list style of the bullet at `index`, measured from the line (the
// line before gets a paragraph break when it has none): the same existing
// style when one matches, else a new one appended with a Form XObject copy
// of the bullet under "AP" (the array then sorted by StartIndent). None
// when nothing follows the bullet, or on failure.
DPDict* dpTLMakeListStyle(int32_t index, DPTLine* line);
// 1 when the style's "AP" form draws a text object: a copy of the first one
// (in the page's arena) in `text` and its first char's entry in `entry`
// (either may be none); else 0.
int dpDocGetBulletFromAP(DPPage* page, DPDict* style, DPVisObj** text, CharStringEntry* entry);

// Puts the level's bullet and a tab at the start of the paragraph holding
// the line (earlier bullets and the leading white space go; for list type 2
// the bullet takes the detected bullet's look). 0 or the error code (none
// done when the level has no style or font).
int dpTLApplyBullet(DPTLine* line, DPDict* para, int32_t listType, int32_t level);
// Takes the bullet-marked chars out of the paragraph's first line(s) up to
// its paragraph break; kind 2 leaves the first two chars (a bullet and tab
// just put in), kind 1 also removes the paragraph's "Bullet" tab stop.
void dpTLRemoveBullet(DPTLine* line, DPDict* para, int kind);
// The reflow's list step: with "Do Bullets" on, the paragraph's tab stops
// inheriting field ids and the document holding "Bullet" styles, every
// paragraph of the chain with a "ListType" whose first line is marked for
// reflow gets its list applied again. 0 or the error code.
int dpTLChainApplyLists(DPTLine* line);
