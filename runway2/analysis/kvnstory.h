// Stories of a page: headlines and the galleys that belong to them.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

int storiesFindHeadlines(KVNPage* page);
// Each: 0 or the error code.
int pageBuildStories(KVNPage* page);
