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

// The name of the stream's crypt filter: a first filter named Identity; the
// Name of the Crypt filter's parameters; Identity for a Crypt filter without
// parameters; otherwise none.
DPName* szGetCryptFilterName(DPDict* dict);

// Loads the document's resource pages into its resource-page fields; the
// array, with their number in `count` (and `count2`).
DPPage** dpDocGetResPagesCached(DPDOC* doc, int32_t* count, int32_t* count2);
