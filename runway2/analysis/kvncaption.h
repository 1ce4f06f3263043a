// Captions and headlines of a page.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

int pageFindCaptions(KVNPage* page);
int pageAssignCaptions(KVNPage* page);
int captionsReleaseUnattached(KVNPage* page);
// Each: 0 or the error code.
int pageMarkHeadlines(KVNPage* page, int32_t entity);
