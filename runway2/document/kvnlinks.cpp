// Hyperlink sources of a page.
#include "runway2/document/kvnlinks.h"

#include "global/core/kvnerror.h"

int findHyperSrcForWord(KVNPage*, const DPRect*, DPRect*) {
    // The page's link sources are not gathered yet, so no link cuts a word.
    return 0;
}

int docAddLink(KVNDoc*, int32_t, DPDict*) {
    // The document's link sources are gathered with the galley text output.
    return KVN_PENDING("docAddLink");
}
