// Stories of a page: headlines and the galleys that belong to them.
#include "runway2/analysis/kvnstory.h"

#include "global/core/kvnerror.h"

int storiesFindHeadlines(KVNPage*) { return KVN_PENDING("storiesFindHeadlines"); }

int pageBuildStories(KVNPage*) { return KVN_PENDING("pageBuildStories"); }

Story* galleyFindStory(Galley*) {
    KVN_PENDING("galleyFindStory");
    return nullptr;
}
