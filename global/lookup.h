// Lookup lists: lines of a source, a separator and a target.
#pragma once

#include <cstdint>

#include "global/ichar.h"

struct KVNLookup {
    int32_t count;
    ichar separator;  // between source and target of an entry
    ichar** entries;  // owned; one line each, with or without separator
};
