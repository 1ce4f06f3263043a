// The utilities module: C strings, numbers and encodings, paths, dates,
// sorting, random names and external commands.
#pragma once

#include "global/utils_cstr.h"
#include "global/utils_num.h"
#include "global/utils_path.h"
