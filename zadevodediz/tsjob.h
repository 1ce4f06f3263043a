// Jobs: one command document against a PDF, the spooler's job callbacks and
// the CPU-limit signal callback. The job processor is not built yet: its
// services report themselves as not available.
#pragma once

#include "zadevodediz/tscontext.h"

// Runs the command document `commandPath` (standard input when null); 0 or
// the error code.
int processFile(ServerContext* ctx);
// The spooler's job callbacks (KVNSpoolJob); `user` is the context.
int tsSpoolXmlJob(const char* path, const char* outputDir, char* completedName, void* user);
int tsSpoolPdfJob(const char* path, const char* outputDir, char* completedName, void* user);
int tsSpoolPdfRun(const char* path, const char* outputDir, char* completedName, ServerContext* ctx);
// The signal callback of a job: records SIGXCPU as error 32; the job writes
// its result after the jump back.
int fastExit(int signal, void* user);
