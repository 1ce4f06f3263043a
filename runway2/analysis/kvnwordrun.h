// Word widths of lines, footnote markers and drop caps.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

// Reattaches footnote numbers and drop-cap letters that stand as
// paragraphs of their own to the lines they belong to; 0 or the error code.
int pageAttachMarkers(KVNPage* page);
