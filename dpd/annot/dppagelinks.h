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
