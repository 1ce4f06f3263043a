// Column rules and table cells of engine pages. With column detection on, a
// parsed page gets vertical rules along which its text stands in columns:
// left edges shared by a stack of text objects and white gaps running down
// through several lines. The rules are point pairs (start, end) in page
// space, kept in the page's column-rule array for the runway's table
// analysis, which reads them and marks the ones it used as deleted. When the
// text-line engine sets the alignment of a page's galleys, stacks of
// centred galleys become the cells of one table column.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

// A deleted point of the column-rule array reads this in x and y.
constexpr float DP_TABLE_ENTRY_DELETED = -1000000.0f;
// Processor time (clock() ticks) each column pass may spend on one page
// before it gives up; no ordinary page comes near it.
constexpr long DP_TEXT_GAPS_TICKS = 10999999;

// Left-edge rules: every run of at least 5 text objects stacked on one left
// edge with nothing crossing between them adds a rule from the top left
// corner of the run's first object to the start of its last. Nothing for a
// page more complex than the engine's limit or one laid out by the engine
// (structure marks on a valid structure), and nothing once the pass spent
// DP_TEXT_GAPS_TICKS of processor time. 0, or the error of parsing the
// page; a failed allocation ends the search with error 4 recorded and 0.
int dpPageComputeTables(DPPage* page);
// The same with another limit on the processor time.
int dpPageComputeTablesWithin(DPPage* page, long ticks);
// Gap rules: the white gaps right of the page's text objects, merged down
// through successive lines; a gap that runs through at least 4 lines adds a
// rule down its middle. The same guards and results as above; after
// DP_TEXT_GAPS_TICKS of processor time nothing is added.
int dpPageFindTextGaps(DPPage* page);
// The same with another limit on the processor time.
int dpPageFindTextGapsWithin(DPPage* page, long ticks);
// With column detection on: galleys stacked under one another on one centre
// (centred, or of one line, without tabs) are linked into table columns;
// every galley of a column becomes a table cell, and its one-line galleys
// narrower than the column's widest grow about their centres to that
// width. 0 or the error code.
int dpPageComputeTableCells(DPPage* page);
// The page's column-rule points (borrowed; valid until a rule is added) and
// their number; none and 0 when the page has none.
DPPoint* dpPageGetTableArray(DPPage* page, int32_t* count);
// Marks point `index` deleted; an index outside 0..count-1 changes nothing.
void dpPageClearTableEntry(DPPage* page, int32_t index);
