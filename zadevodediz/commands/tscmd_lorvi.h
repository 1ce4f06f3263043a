// The "Lorvi" command: the job's open document converted by the Lorvi
// converter into page texts, pictures, bookmarks, OEB and EPUB packages as
// its configuration file asks.
#pragma once

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Handler of the command table (see tsdispatch.h). Config names the
// converter's configuration (11 "No config file specified for Lorvi"
// without it); RootDir and TextPath become VALUE settings, the server's
// built-in fonts directory the setting "BuiltInFonts". The pages of the
// range of the open document are converted where they are (the document
// stays the job's, unchanged); Status OK on success, else the converter's
// error code.
int tsLorvi(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
