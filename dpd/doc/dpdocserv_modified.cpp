// Document services: the modified state of a document and its pages.
#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dpentry.h"

#include "dpd/doc/dpdocservpriv.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"

using dpdocserv::exchangeFlag;

void dpDocSetModified(DPDOC* doc) {
    if (!doc || doc->suspendModified) return;
    doc->modified = 1;
    // No selection store, no change count to raise.
    if (doc->selection) dpDocBumpSelectChangeCount(doc);
}

int dpDocIsModified(DPDOC* doc) { return doc ? doc->modified : 0; }

int dpDocSuspendModified(DPDOC* doc, int value) { return doc ? exchangeFlag(doc->suspendModified, value) : 0; }

int dpDocIsModifiedSuspended(DPDOC* doc) { return doc ? doc->suspendModified : 0; }

int dpDocHasEditedPages(DPDOC* doc) {
    // An edited page is never unloaded, and a page loaded now has no edits:
    // the loaded pages give the answer.
    for (int32_t i = 0; doc && doc->pages && i < doc->pageCount; i++)
        if (doc->pages[i] && doc->pages[i]->editCount) return 1;
    return 0;
}

void dpDocClearModified(DPDOC* doc) {
    if (!doc) return;
    for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
        if (doc->pages[i]) dpPageClearEditCount(doc->pages[i]);
    doc->modified = 0;
}
