// Drawing analysis: boxes, rules and illustrations from the page's paths,
// and galley entities by font.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

int pageAnalyseDrawings(KVNPage* page);
int pageDropCornerRules(KVNPage* page);
// Each: 0 or the error code.
int pageEntitiesByFont(KVNPage* page);
