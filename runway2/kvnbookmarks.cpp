// Bookmark trees.
#include "runway2/kvnbookmarks.h"

#include "global/kvnerror.h"

int kvnDocOutputBookmarks(KVNDoc*, StyleObject*) { return KVN_PENDING("kvnDocOutputBookmarks"); }

int kvnDocOutputSynthBookmarks(KVNDoc*, StyleObject*) {
    return KVN_PENDING("kvnDocOutputSynthBookmarks");
}

int kvnDocCountOutlineItems(KVNDoc*, int* count) {
    // Zeroed before the error return, so the caller does not read an unset count; a null pointer
    // is accepted.
    if (count) *count = 0;
    return KVN_PENDING("kvnDocCountOutlineItems");
}
