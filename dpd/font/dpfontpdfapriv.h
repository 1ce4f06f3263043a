// What the files of the PDF/A font module share: the walk over the display
// lists of a document's pages.
#pragma once

#include <cstdint>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

// Calls visit(page, page number, first object of its display list) for
// every page, each loaded in turn and freed after (a page the visit edited
// stays loaded; parsing it does not count as an edit). 0, the first non-zero answer of the visit,
// or the error of a page that does not load.
template <typename Visit>
int dpDocVisitPageLists(DPDOC* doc, Visit&& visit) {
    for (int32_t i = 0; i < doc->pageCount; i++) {
        kvnErrorClear();  // each page starts clean
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        KVN_ON_EXIT { dpPageFree(page); };
        int status = 0;
        const int32_t edits = page->editCount;
        DPVisObj* first = dpPageGetFirstVisual(page, &status);
        page->editCount = edits;
        if (int rc = visit(page, i, first)) return rc;
    }
    return 0;
}
