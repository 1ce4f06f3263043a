// Clean-up around saving: which indirect objects are still reachable from
// the document's roots, the catalogue entries hidden by the private CleanUp
// dictionary while a file is written, and re-saving a file.
#pragma once

#include "dpd/syntax/dptypes.h"

// Marks every object unreachable, hides the catalogue entries CleanUp names
// (with the objects only they reach), then marks the reachable objects.
// 0 or the error code.
int dpDocHideCleanUp(DPDOC* doc);
// Puts the hidden entries back into the catalogue. 0 or the error code.
int dpDocRestoreCleanUp(DPDOC* doc);
// Marks the catalogue, the pages of the page map, Info and Encrypt and
// everything they reach. 0 or the error code.
int dpDocMarkUsedObjects(DPDOC* doc);
// Marks the dictionary's object and everything it reaches. 0 or the error code.
int dpDictMarkUsed(DPDict* dict);

// Callbacks of the marking walk: the user data is the document.
int dpOptimiseMarkUsedCB(const char* key, DPObj* value, void* doc);
// 1 for values the walk passes over: anything but a dictionary, array,
// reference or stream, and none.
int dpOptimiseSkipValue(const DPObj* value);
// The CleanUp callbacks. Hide (user: the document): when CleanUp holds an
// integer under the key, the catalogue's entry moves into CleanUp and its
// object is marked hidden. Restore (user: the catalogue): a hidden value goes
// back into the catalogue, its object is in use again, and CleanUp holds 1
// under the key. Both answer 0 or the error code.
int dpOptimiseHideEntryCB(const char* key, DPObj* value, void* doc);
int dpOptimiseRestoreEntryCB(const char* key, DPObj* value, void* catalogue);
// Callbacks over dictionaries: the dictionary's object reachable (Unmark)
// or unreachable (Mark); always 0.
int dpOptimiseUnmarkCB(DPDOC* doc, DPDict* dict, void* user);
int dpOptimiseMarkCB(DPDOC* doc, DPDict* dict, void* user);

// Opens the file, saves it to the target with the default options and frees
// it; the save's result, or the opening's error code.
int dpResaveFile(const char* source, const char* target);
