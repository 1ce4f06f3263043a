// Article threads, read only: the catalogue's Threads, a thread's first bead
// and information texts, and the beads' chains ("N" next, "V" previous, "T"
// the thread on the first bead), pages ("P") and positions. The thread
// count is dpDocGetThreadCount (dpdocserv.h).
//
// Every walk along a bead chain keeps the beads it has met, so a chain that
// loops without coming back to where it started ends like one that comes
// back: with the "not found" answer of the operation.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

// Thread n of the catalogue's Threads (a reference resolved); none when
// there is no Threads array, and none with error 19 "Array index out of
// bounds" for n below 0 or not below the count.
DPObj* dpDocGetThread(DPDOC* doc, int32_t n);

// The thread's "F" dictionary; none unless the thread is a dictionary and
// "F" a dictionary whose "Type", when present, is /Bead.
DPDict* dpThreadGetFirstBead(DPObj* thread);

// Copies the text under `key` in the thread's "I" dictionary into `out`, at
// most `max` UTF-16 units (terminated when fewer than `max` were copied),
// and answers the units copied: 0 when the key has no text, -1 for a missing
// argument or a thread without an "I" dictionary. `out` starts empty. Text
// beyond 1,024 bytes of the file's string is not read (error 4
// "dpThreadGetiInfo" when that work buffer cannot be had).
int32_t dpThreadGetiInfo(DPObj* thread, const char* key, ichar* out, int32_t max);

// The bead's "N" dictionary when its "Type", when present, is /Bead; none.
DPDict* dpBeadGetNext(DPDict* bead);

// The page of the first "P" reference on the bead or, when it has none, on
// the beads after it along "N", loaded with a use the caller drops with
// dpPageFree. None with: error 34 "No Page reference in article" when the
// walk comes round without one; the missing-key error of the look-up when a
// bead without "P" has no "N"; error 26 "Page ref missing from document"
// when no page has the reference's object number.
DPPage* dpBeadGetPage(DPDOC* doc, DPDict* bead);

// The 0-based position of the bead in its thread: back along "V" to the bead
// that has "T", then from that thread's first bead forward along "N". -1
// when the walk back finds no "T", the thread has no usable first bead, or,
// with error 26 "Bead not part of thread", the walk forward never meets the
// bead.
int32_t dpBeadGetIndex(DPDict* bead);
