// What the files of the font subsetting share: putting a new font in the
// old one's place through the text of the pages.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct DPSubSetFontData;
struct DPSubsetPages;

// The pages whose text shows the request's font, held loaded, when every
// piece of that text can be pointed at a new font and written again: it
// lies in a page the request counts (its codes were collected), outside
// forms drawn as stored, on a page whose content the writer can make again.
// None otherwise (nothing recorded): the font must stay as it is.
DPSubsetPages* dpSubsetPagesPrepare(DPDOC* doc, DPSubSetFontData* request);
void dpSubsetPagesFree(DPSubsetPages* pages);
// Points every text object of `old` on the pages at `font` (its text
// matrix scaled by `factor` in its own space when that is not 1), marks the
// pages' content edited so that it is written again in the new font's
// codes, and drops `old` from the pages' font resources. 0 or the error code.
int dpSubsetPagesReplace(DPSubsetPages* pages, DPFont* old, DPFont* font, double factor);
