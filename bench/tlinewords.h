// A page's text lines and galleys made the simple way, for the inspection
// tools, the fuzz targets and the tests, until page analysis and begin-edit
// make them: the page's Text objects that are not hidden, split at spaces,
// in paint order, are the words. A word continues the line when it runs in
// the line's direction, its baseline (turned upright by that direction)
// lies within half its font size of the line's first baseline, it starts
// further along than the previous word's start and it carries the same
// galley id from the content's marks; the words of a line go to dpTLCreate
// with a null entry between every two. Lines whose words carry a galley id
// go into that galley; other lines stay in the current galley while the
// baseline steps down by at most twice the size and the extents overlap.
// Each galley's lines form a chain, and the galley is made for it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dpd/syntax/dptypes.h"

struct DPTLine;

// The first line of the page's first galley, or none when the page shows no
// text or a line cannot be made (*status then holds the error code; 0
// else). The page's content is parsed first when it is not.
DPTLine* tlwBuildPageLines(DPPage* page, int* status);
// Loads every page (page `only` alone, from 1, when it is not 0) into
// `pages`, builds the lines of each with the builder above (installed as
// the document's text-line builder), then makes the empty galleys and links
// the chains across the pages; 0 or the first error met. The caller frees
// the pages.
int tlwBuildDocLines(DPDOC* doc, std::vector<DPPage*>* pages, int32_t only);

// The simple builder makes no paragraphs: each galley whose last line ends
// its chain without ending a paragraph gets a paragraph break there, in the
// made-up paragraph style of the galley's commonest font and size (the
// break holds the style itself, so that chains of one font and size share
// it). 0 or the first error code.
int tlwEndChains(DPPage* page);

// Each page of the document in order (page `only` alone, from 1, when it is
// not 0): loaded, its lines built, handed to `use` with its 0-based index
// and its first line (none when it shows no text or cannot be had), then
// freed. A page that cannot be loaded, or whose lines fail, is reported on
// stderr as "PATH page N: error=CODE message".
void tlwForEachPage(DPDOC* doc, const char* path, int32_t only,
                    const std::function<void(int32_t, DPTLine*)>& use);
