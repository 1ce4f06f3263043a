// File commands and steps: "Unzip" extracts an archive into a folder, and
// the DeleteFiles step deletes the files of a folder whose names contain a
// text.
#pragma once

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// "Unzip": `From` (the archive) into `To` (the folder, made as needed).
// Entries that would land outside the folder are refused (6) while the
// others are extracted. 0 or the code; no Status is written.
int tsUnzip(ServerContext* ctx, EzxmlNode* command);
// The command table's handler over tsUnzip.
int tsCmdUnzip(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// The DeleteFiles element under the command document's root, when present:
// every file or link directly in `Dir` whose name holds the lower-cased
// `FilePattern` is deleted (names of "*.*" only; hidden names are not seen).
// Folders are never deleted and links never followed. Its result element
// "DeleteFiles" gets Status OK. 0 or the code (11 for a missing child, 24
// for an empty one, 5 for a folder that cannot be read, 32 for a file that
// cannot be deleted).
int deleteFilesStep(ServerContext* ctx);
