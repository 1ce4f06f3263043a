// Hyperlink sources of a page.
#include "runway2/document/kvnlinks.h"

int findHyperSrcForWord(KVNPage*, const DPRect*, DPRect*) {
    // The page's link sources are not gathered yet, so no link cuts a word.
    return 0;
}
