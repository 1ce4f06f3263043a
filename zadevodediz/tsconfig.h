// The server configuration file: reading it into the context, and the
// default file written when the program starts without arguments.
#pragma once

#include "zadevodediz/tscontext.h"

// Loads `configPath` into `prefs`, checks the owner and copies the keys of
// "Settings" and the server-log sizes of "SPOOLER" into the context. 0, the
// loader's error, 14 for another owner, or 13 for a font cache path that
// does not fit its field.
int tsReadConfig(ServerContext* ctx);
// Writes the default configuration to `path` unless a file is there
// already. 0 when written, -1 when left as it was, else the error code.
int tsWriteDefaultConfig(const char* path);
