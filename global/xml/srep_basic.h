// A macro set for one name whose value is the caller's integer, written as
// two digits at least ("NESTING": [NESTING] and [NESTING 1]).
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNMacroSet;

struct BasicSrepData {
    const char* name;  // the caller's, not copied
    ichar* fixedText;  // owned; written instead of the value when set
    int32_t* value;    // the caller's
};

KVNMacroSet* basicSrepCreate(const char* name, int32_t* value);
int basicSrepMatch(const ichar* name, void* data);
