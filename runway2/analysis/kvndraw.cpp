// Drawing analysis: boxes, rules and illustrations from the page's paths,
// and galley entities by font.
#include "runway2/analysis/kvndraw.h"

#include "global/core/kvnerror.h"

int pageAnalyseDrawings(KVNPage*) { return KVN_PENDING("pageAnalyseDrawings"); }

int pageDropCornerRules(KVNPage*) { return KVN_PENDING("pageDropCornerRules"); }

int pageEntitiesByFont(KVNPage*) { return KVN_PENDING("pageEntitiesByFont"); }
