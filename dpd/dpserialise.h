// The PDF writer. Only the text forms of names and values are here so far;
// the writer module adds the rest when it is built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/dptypes.h"

// The key in PDF name syntax (slash, # escapes) in the buffer; answers it.
char* szFormatName(const char* key, char* buffer, size_t size);
// The PDF text of a value as a new heap block (the caller frees it) and its
// length; none when memory runs out. Dictionaries, arrays and streams that
// are indirect objects are written as references.
char* szObjToBuffer(DPDOC* doc, const DPObj* value, int flag, uint64_t* length);
