// Bookmark trees.
#include "runway2/document/kvnbookmarks.h"

#include "global/core/kvnerror.h"

int kvnDocOutputBookmarks(KVNDoc*, StyleObject*) { return KVN_PENDING("kvnDocOutputBookmarks"); }

int kvnDocOutputSynthBookmarks(KVNDoc*, StyleObject*) {
    return KVN_PENDING("kvnDocOutputSynthBookmarks");
}

int kvnDocCountOutlineItems(KVNDoc*, int* count) {
    if (count) *count = 0;
    return KVN_PENDING("kvnDocCountOutlineItems");
}

int pageMakeSynthBookmarks(KVNPage*) { return KVN_PENDING("pageMakeSynthBookmarks"); }
