// Article threads: a thread's beads turned into an ordered run of display
// items (the galleys, tables and pictures under each bead, page after
// page) on the runway display list, written through a style's THREAD
// section; the thread's pictures and title; and the beads met by the page
// analysis.
//
// Every bead walk keeps the beads it has met: a chain that loops without
// coming back to its first bead ends where it meets one a second time.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct DItem;
struct Galley;
struct KVNDoc;
struct KVNPage;
struct StyleObject;

// The thread's information entry Title at most this long.
enum { KVN_THREAD_TITLE_MAX = 398 };

// Writes thread `index`: THREAD's Start, its run of items, THREAD's End.
// 19 "Doc has only %d threads" for an index outside the document's threads;
// else 0 or the first failure's code. The document's current thread becomes
// `index`; every page the document holds is released afterwards.
int kvnDocOutputThread(KVNDoc* doc, StyleObject* style, int32_t index);
// The picture items of thread `index` in run order: a new array (caller
// frees; the items are borrowed from their pages, which stay held) and
// their number, or null: with 19 for a bad index, with the collecting
// error, or with a count of 0 and a clear error slot for a thread without
// pictures. The runway display list is left filled (the caller clears it).
DItem** kvnDocGetThreadImages(KVNDoc* doc, int32_t index, int32_t* count);
// The thread's Title entry (empty when missing) into out, which holds
// KVN_THREAD_TITLE_MAX + 1 units; 0, or 19 "Doc has only %d threads".
int kvnDocGetThreadTitle(KVNDoc* doc, int32_t index, ichar* out);
// Puts the run of the thread's items on the runway display list: the fonts
// of its pages scanned first, then each bead's page analysed and gathered.
// 0 (also for a thread without beads) or the error code.
int docCollectThread(KVNDoc* doc, DPObj* thread);
// Gathers the items under `bead` and the beads after it on the same page
// into the run (*last: the run's last galley, carried from page to page),
// analysing the page first when it is not (the writers set the runway's
// threadOutput meanwhile, so that the analysis gathers no beads itself)
// and answers the first bead on another page; null at the end of the
// thread (its first bead again, a bead met before, one outside its thread)
// or on a failure (with the error recorded).
DPDict* pageGatherThreadBeads(KVNPage* page, DPDict* bead, DPDict* firstBead, Galley** last);
// During the page analysis: the beads of every thread that passes through
// the page gathered, which chains the page's galleys in thread order.
// Nothing with "No Sorting". 0 or the error code.
int pageFindThreadBeads(KVNPage* page);
// The 0-based page of the bead (its "P", else that of a bead after it); -1
// when none is found (the error slot cleared).
int32_t beadPageIndex(DPDOC* doc, DPDict* bead);
