// What link destinations and form widgets need when pages move between
// documents: recognising the engine's own page links, and taking the
// engine's private widget annotations off an imported page.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

// The widgets taken off imported pages: their object ids (32 bits each) and
// the first private AcroForm dictionary met.
struct DPWidgetList {
    KVNBuff* ids;
    DPDict* acroForm;
};

// True when the dictionary's D entry is an array whose first element is a
// name beginning with the engine's page-link prefix "KVN".
bool dpDestIsPageLink(DPDict* dict);
// The text of the page dictionary's PageLinkID name ("KVNPN" and 20 random
// characters), made and stored on first use; none when it cannot be stored.
// Borrowed from the name table.
const char* dpDictGetPageLinkID(DPDict* pageDict);
// Takes the private widget annotations (AcroFormWidget) out of the page's
// Annots, recording their ids in the list (when given), and removes the
// page's private AcroForm entry. 0 or the error code.
int dpPageRemoveStaleWidgets(DPDOC* doc, DPPage* page, DPWidgetList* list);

// ---------------------------------------------------------------------------
// Link page references across page copies. Before pages are copied the
// GoTo and GoToR links of the pages concerned name their target page by the
// target's PageLinkID ("recorded"); after the copy the names are turned back
// into references to whichever page of the document carries them ("live").

// The pages given a PageLinkID by record walks, so that the keys go again
// once the copy is over (they must not reach saved files).
struct DPLinkIDsMade;
DPLinkIDsMade* dpLinkIDsMadeCreate();
// Removes the PageLinkID of every page noted, then frees the record.
void dpLinkIDsMadeFree(DPLinkIDsMade* made);

// Records the links of pages first..end-1; stops at the first page whose
// dictionary cannot be had or that fails. Pages given a new PageLinkID are
// noted in `made` when given. 0 or the error code.
int dpDocLinksToPageIDs(DPDOC* doc, int32_t first, int32_t end);
int dpDocLinksToPageIDsNoting(DPDOC* doc, int32_t first, int32_t end, DPLinkIDsMade* made);
// Restores the links of pages first..end-1 and removes the pages'
// PageLinkID keys (also past a missing page dictionary, which ends the
// restore). A link whose page is not in the document gets a null page: its
// error 15 is logged, not left behind. 0 or the error code.
int dpDocLinksFromPageIDs(DPDOC* doc, int32_t first, int32_t end);
// One page's links: record (mode 1) or restore (mode 0). Errors of single
// links are recorded and the walk goes on; 0 unless an entry of Annots
// cannot be resolved.
int changeActionDictPageRefs(DPDOC* doc, DPDict* pageDict, int32_t index, int mode);
// A named destination (string in the Dests name tree, name in the Dests
// dictionary): its array handled as changeArrayPageRefs.
int dpAnnotChangeActionPageRefs(DPDOC* doc, DPObj* dest, int mode);
// Element 0 of a destination array: a page reference becomes the page's
// PageLinkID (record), a PageLinkID the reference to the page carrying it,
// or null (restore).
int changeArrayPageRefs(DPDOC* doc, DPObj* dest, int mode);
