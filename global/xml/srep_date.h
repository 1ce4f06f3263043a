// The date macros every macro engine registers first: [TODAY], [TOMORROW]
// and [YESTERDAY], with an optional strftime format argument.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNMacroSet;

struct DateSrepData {
    int32_t dayOffset;  // set by the matcher: 0, +1 or -1
};

KVNMacroSet* dateSrepCreate();
int dateSrepMatch(const ichar* name, void* data);
// The local date as "%d/%m/%Y".
int dateSrepExpand(ichar** out, ichar* end, void* data);
// One argument: a strftime format applied to the date.
int dateSrepExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data);
