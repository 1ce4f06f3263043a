// Jobs: one command document against a PDF, in a guarded region with the
// job's resource limits; the standard-input loop over several documents;
// saving and reopening; the spooler's job callbacks and the signal callback.
#pragma once

#include <cstdint>
#include <string>

#include "zadevodediz/tscontext.h"

// Runs the command document `commandPath` (standard input when null); 0 or
// the error code.
int processFile(ServerContext* ctx);
// The guarded part of processFile around `work`: limits, signal trap; a
// trapped signal gives 32 (SIGXCPU ends the process when a command file
// was given). Exposed for tests.
int tsGuardedJob(ServerContext* ctx, int (*work)(ServerContext* ctx));
// The soft CPU-time limit, in seconds of the process's CPU time, of a job
// allowed `limit` seconds when the process has used `used` seconds so far:
// used + max(1, limit - 2), never above the hard limit `hard`, which the
// job leaves alone. Exposed for tests.
uint64_t tsJobCpuSoftLimit(uint64_t used, int limit, uint64_t hard);
// Reads the command document's sections in order and runs them; in
// standard-input mode reads further documents until Finish, Exit or the end
// of input. 0 or the error code of a command-file job.
int tsRunJob(ServerContext* ctx);
// Saves `doc` to the expanded outputPath and reopens it; nothing without an
// output path. 0 or the code.
int tsSaveDocument(ServerContext* ctx);
// Appends the pages of resourcePagePath as resource pages; 0 when none.
int tsLoadResourcePage(ServerContext* ctx);
// The name with its bracketed macros expanded (malloc'ed, caller frees), or
// null with the error recorded.
char* tsExpandName(ServerContext* ctx, const char* name);
// A file name of the command document expanded for the current page into
// `out`: a control character, a NUL a macro wrote or a ".." folder is
// refused (6). 0 or the code.
int tsExpandFileName(ServerContext* ctx, const char* text, std::string* out);
// Scales the boxes of the template's first page (about the MediaBox's
// lower-left corner) to the size Input/NewDocument asked for, when both
// factors are at least 0.0005; else the page keeps its size. 0 or the code.
int tsScaleToNewDocumentSize(ServerContext* ctx, struct DPPage* first);
// Opens `path` (with the job's password) as `doc`, replacing the open one.
int tsOpenDocument(ServerContext* ctx, const char* path);
// The spooler's job callbacks (KVNSpoolJob); `user` is the context.
int tsSpoolXmlJob(const char* path, const char* outputDir, char* completedName, void* user);
int tsSpoolPdfJob(const char* path, const char* outputDir, char* completedName, void* user);
int tsSpoolPdfRun(const char* path, const char* outputDir, char* completedName, ServerContext* ctx);
// The signal callback of a job: records the signal as error 32; the job
// writes its result after the jump back.
int fastExit(int signal, void* user);
