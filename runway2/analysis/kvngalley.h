// Galley building: paragraphs joined into galleys, broken lists repaired.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

// Appends the paragraph to the page's last galley when it continues it:
// 1 when appended, else 0.
int galleyAppendPara(KVNPage* page, DItem* para);
// A new galley for the paragraph; 0 or the error code.
int galleyAddFromPara(KVNPage* page, DItem* para);
// Joins list markers split from their text; the number repaired.
int pageJoinBrokenLists(KVNPage* page);
