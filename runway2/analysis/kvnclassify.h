// Galley classification: obstacles, break-out text, bylines, headlines,
// captions and footnote lines.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

int pageSplitGalleysAtObstacles(KVNPage* page);
int pageMarkBreakOuts(KVNPage* page, int32_t entity);
int pageMarkBylines(KVNPage* page, int32_t entity);
int storiesMarkHeadlines(KVNPage* page, int32_t entity);
int pageMarkCaptions(KVNPage* page);
// Each: 0 or the error code; the entity is the runway's id, -1 for none.
int pageMarkFootnoteLines(KVNPage* page);
