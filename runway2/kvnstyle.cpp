// The style object.
#include "runway2/kvnstyle.h"

#include "global/kvnerror.h"

KVNOutputMap* styleGetOutputMap(StyleObject*) {
    KVN_PENDING("styleGetOutputMap");
    // Callers get the same null as for a style without a map.
    return nullptr;
}
