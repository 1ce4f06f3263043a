// The server's entry: command line, start-up steps and the choice between
// the font dump, the spoolers, one job and start-up alone.
#pragma once

#include <cstddef>

#include "zadevodediz/tscontext.h"

// The whole program; returns 0 or ends the process with the error code.
int tsMain(int argc, char** argv);
// Application name, platform, version and change-log user of the engine.
void tsSetEngineIdentity();
// The progress object's callbacks; `user` is the context.
void tsProgressMessage(void* user, int level, const char* message);
void tsProgressPercent(void* user, int percent, int hundred);
// The usage text (the message of a start without arguments).
void tsUsage(char* out, size_t size, const char* program);
// Writes the installed-font list of the font paths into the result tree.
int tsAddSystemFontList(ServerContext* ctx);
