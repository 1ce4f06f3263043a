// A page's text lines made the simple way, for the inspection tools, the
// content fuzz target and the tests, until page analysis and begin-edit make
// them: the page's Text objects that are not hidden, split at spaces, in
// paint order, are the words. A word continues the line when it runs in
// the line's direction, its baseline (turned upright by that direction)
// lies within half its font size of the line's first baseline and it starts
// further along than the previous word's start; the words of a line go to
// dpTLCreate with a null entry between every two. The lines are linked into
// one chain, which the page holds as a galley node and frees with itself.
#pragma once

#include <cstdint>
#include <functional>

#include "dpd/syntax/dptypes.h"

struct DPTLine;

// The first line of the page's chain, or none when the page shows no text
// or a line cannot be made (*status then holds the error code; 0 else).
// The page's content is parsed first when it is not.
DPTLine* tlwBuildPageLines(DPPage* page, int* status);

// Each page of the document in order (page `only` alone, from 1, when it is
// not 0): loaded, its lines built, handed to `use` with its 0-based index
// and its first line (none when it shows no text or cannot be had), then
// freed. A page that cannot be loaded, or whose lines fail, is reported on
// stderr as "PATH page N: error=CODE message".
void tlwForEachPage(DPDOC* doc, const char* path, int32_t only,
                    const std::function<void(int32_t, DPTLine*)>& use);
