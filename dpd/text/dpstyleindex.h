// The newest position of each integer "ID" in a named-style array, so that
// look-ups by id while a long document is parsed, exported or imported do
// not walk every style of the type each time. Kept per array, built on the
// first look-up. The entries as indexed are kept beside it: an entry added
// at the end extends the index, any other change of the entries (one
// removed, replaced or reordered, the array cleared) rebuilds it, and a hit
// is checked against the style itself. An "ID" changed in place on a style
// already in an array is seen only through dpStyleIndexForget.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// The newest dictionary of the array (entries that are references followed)
// whose "ID" is the integer id; none when no entry has it. Entries that do
// not resolve to a dictionary are passed over; the caller decides whether
// missing objects are repaired while the index is built.
DPDict* dpStyleIndexFind(DPDOC* doc, DPArray* styles, int64_t id);
// Drops the document's indexes (all of them for none): after an "ID"
// stored in place, and when the document goes.
void dpStyleIndexForget(const DPDOC* doc);
