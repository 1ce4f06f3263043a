// The utilities module: C strings, numbers and encodings, paths, dates,
// sorting, random names and external commands.
#pragma once

#include "global/text/utils_cstr.h"
#include "global/text/utils_num.h"
#include "global/text/utils_path.h"
