// Lines of a page: the line builder that turns the word list into text
// lines and runs of lines that become paragraph items.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

// Collects the words into lines and runs; each closed run becomes a
// paragraph item. 0 or the error code.
int pageCollectLines(KVNPage* page, float progressStep);
// Cleans the current run before it becomes a paragraph item.
int lineRunSplitAtJumps(KVNPage* page, int tag);
