// Dispatch of a command document's Commands: the handler table over the 77
// command names, the page iterator of the page-wise handlers with its
// intermediate saves, and the question whether pending page edits must be
// saved before a command.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPDOC;
struct EzxmlNode;

typedef int (*TSCommandHandler)(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
typedef int (*TSPageCallback)(ServerContext* ctx, int32_t page, EzxmlNode* command,
                              EzxmlNode* result, void* user);

// Records error 26 "Not available" naming `what`, a command, section, setting
// or box a command document asked for that is not built yet; answers 26.
int tsNotAvailable(const char* what);
// When the current error is a 26 naming a missing internal service, names
// `what` (the command or step the caller asked for) instead; the service
// goes to the log. Any other error is left as it is.
void tsNameUnavailable(ServerContext* ctx, const char* what);
// The end of a page pass that never ends the job: Status OK, or the
// failure (`rc` and the error slot) written into the command's own element
// and the slot cleared.
void tsFinishTolerantPass(ServerContext* ctx, EzxmlNode* command, int rc);
// The handler of a command name (exact match), or null.
TSCommandHandler tsFindCommand(const char* name);
// Runs the Command children in order, each into its own "Command" element
// under `result`. 0, or the code that ended the run (12 for an unknown name).
int tsRunCommands(ServerContext* ctx, EzxmlNode* commands, EzxmlNode* result);
// Walks first..last (0-based) with restriction 'O', 'E' or all, forwards or
// backwards; with `intermediateSave` the document is saved and reopened
// every maxPagesPerBlock pages while modified, and once after the last page
// when it was saved before. 0 or the code that ended the walk.
int tsForEachPage(ServerContext* ctx, int32_t first, int32_t last, char restriction, int backwards,
                  int intermediateSave, EzxmlNode* command, EzxmlNode* result,
                  TSPageCallback callback, void* user);
// Saves the engine document to a new temporary file and reopens it as
// `doc` (the previous intermediate file is deleted). 0 or the code.
int tsSaveIntermediate(ServerContext* ctx, DPDOC* engineDoc);
// Whether the open document must be saved and reopened before the command:
// for the page-placing commands any parsed or edited page of its range, for
// the others a page carrying placed forms. Reads the range silently.
int tsPagesHaveEdits(ServerContext* ctx, EzxmlNode* command, const char* name);

// The hand-over slot: an engine document a handler built, waiting for a
// KVNDoc to adopt it. Registered with the runway at start-up.
void tsRegisterHandOver();
void tsHandOverStore(DPDOC* engineDoc);
// Adopts the stored document into a new KVNDoc that owns it (the slot is
// cleared). Null with the error recorded.
struct KVNDoc* tsHandOverAdopt(ServerContext* ctx, const char* path);
