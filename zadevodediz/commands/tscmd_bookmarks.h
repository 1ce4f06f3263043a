// Bookmark commands: the document outline exported as nested bookmark
// elements, and a new outline imported from such elements.
#pragma once

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h). Import reads the
// bookmark children of the command, or of the root of the XML file named by
// File; titles are cut to 64 bytes at a character boundary.
int tsExportBookmarks(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsImportBookmarks(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
