// Readers of command-document values: child texts, integers and booleans,
// boolean attributes, page numbers and page ranges. Pages count from 1 in
// the document and from 0 here.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Text of the first child so named; null for a null element or no child.
const char* tsChildText(EzxmlNode* element, const char* name);
// The child's text as a base-10 integer; 0 when anything is missing.
int tsChildInt(EzxmlNode* element, const char* name);
// Missing child: `def`; else 1 when the text starts with "T", "t" or "1".
int tsChildBool(EzxmlNode* element, const char* name, int def);
// Missing attribute: `def`; else 1 when it equals "true" in any case.
int tsAttrBool(EzxmlNode* element, const char* name, int def);
// A page number child ("LastPage" with an optional offset, or a number)
// into `page` (0-based). Answers 1 when found; a text that is not a number
// adds Warning 8 ("Invalid argument - ...") to the current result, leaves
// no error and answers 0.
int tsReadPageNumber(ServerContext* ctx, EzxmlNode* element, const char* name, int32_t* page);
// StartPage, EndPage and RestrictTo of a command, corrected into the
// document's pages with Warning 8.
void loadPageRange(ServerContext* ctx, EzxmlNode* command, int32_t* first, int32_t* last,
                   char* restriction);
