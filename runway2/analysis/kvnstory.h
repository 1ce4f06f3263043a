// Stories of a page: headlines and the galleys that belong to them.
#pragma once

#include <cstdint>

struct DItem;
struct Galley;
struct KVNPage;
struct Story;

int storiesFindHeadlines(KVNPage* page);
// Each: 0 or the error code.
int pageBuildStories(KVNPage* page);
// The first story of the galley's page that has it, or null.
Story* galleyFindStory(Galley* galley);
