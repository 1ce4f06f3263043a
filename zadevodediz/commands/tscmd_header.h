// Running headers and footers stamped on the open document's pages (page
// numbers, dates, Bates numbers, counts and free text at up to six
// positions): the document is saved, stamped into a new file by the runway,
// and the stamped file becomes the open document.
#pragma once

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Handler of "Add HeaderFooter" (see tsdispatch.h).
int tsCmdAddHeaderFooter(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
// 1 when the page-number format holds exactly one integer conversion ("%d"
// or "%i", flags and a width allowed) and no other "%".
int tsPageNumFormatValid(const char* format);
