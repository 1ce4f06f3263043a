// What the files of the paragraph attribute module share.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPTLine;
struct DPVisObj;

// Makes the dictionary the char's private property dictionary.
void tlSetPropsDict(DPVisObj* chr, DPDict* dict);
// Outside a reflow, offers the key's present value in the style (and the
// dictionary holding it) to the undo hooks against the char; 0 or the
// hook's error code.
int tlOfferAttrUndo(DPTLine* line, DPVisObj* chr, DPDict* style, const char* key);
// The paragraph dictionary of the line, made ready to have its tab stops
// changed: a local dictionary (made when the paragraph uses a shared style
// straight) holding its own copy of the stops it inherits, so that other
// paragraphs of the style keep theirs. None when the line has no paragraph.
DPDict* tlOwnTabsDict(DPTLine* line);
