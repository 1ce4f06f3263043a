// Output steps: what the Output element asks of each page block before it is
// saved, and the saving of every page to its own file. Only the per-page
// save is built so far.
#pragma once

#include "zadevodediz/tscontext.h"

// Saves every page of `doc` alone to the file the name pattern gives with
// that page current ("out/p[PAGENUM].pdf"), creating the target folders and
// reporting each file. The document stays open. 0 or the error code (also
// written to the log).
int tsSavePagePerFile(ServerContext* ctx, const char* pattern);
