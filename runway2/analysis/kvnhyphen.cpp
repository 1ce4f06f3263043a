// Hyphen joining.
#include "runway2/analysis/kvnhyphen.h"

#include <cstdlib>

#include "global/core/kvnerror.h"

char** hyphenLoadWordList(int32_t* count, const char* path) {
    if (count) *count = 0;
    if (!path || !*path) return nullptr;
    (void)KVN_PENDING("hyphenLoadWordList");
    return nullptr;
}

void hyphenFreeWordList(char** list) {
    if (!list) return;
    free(list[0]);
    free(list);
}
