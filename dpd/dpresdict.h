// Resource dictionaries and the temporary resource map. Not built yet: only
// the services the page module calls are declared so far.
#pragma once

#include "dpd/dptypes.h"
#include "global/kvnmem.h"

// Adds the value under a fresh temporary name of the category (recorded in
// the dictionary's temporary map, entry in the arena); the name, or none.
DPName* dpResDictAddTmpResDefault(DPDict* resources, DPDOC* doc, const DPObj* value, const char* category,
                                  KVNChain* arena);
// The temporary name already given to an equal value of the category, or none.
DPName* dpResDictFindTmpRes(DPDict* resources, const DPObj* value, const char* category);
// Moves the temporary resources into their categories; 0 or the error code.
int dpResDictTmpResFlush(DPDict* resources);
// Puts the value under the name into the category, creating the category
// dictionary when missing; 0 or the error code.
int dpResDictPutResource(DPDict* resources, const char* name, const DPObj* value, const char* category);
// The name under which the category lists the value, or none.
DPName* dpResDictFindName(DPDict* resources, const char* category, const DPObj* value);
