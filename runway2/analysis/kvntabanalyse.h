// Table detection on a page.
#pragma once

#include <cstdint>

struct DItem;
struct DPObj;
struct KVNPage;

// Table boxes and table zones of the page; 0 or the error code.
int pageAnalyseTableBoxes(KVNPage* page, float progressShare);
// The tagged table cell a structure tag belongs to; null for none.
void* tableCellForTag(KVNPage* page, DPObj* tag);
