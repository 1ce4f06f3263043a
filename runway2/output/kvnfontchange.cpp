// Font-change markup.
#include "runway2/output/kvnfontchange.h"

#include "global/core/kvnerror.h"
#include "runway2/output/kvnstyle.h"

int styleWriteFontChange(KVNDoc*, StyleObject* style, int32_t flags, int32_t fontIndex,
                         int32_t colour, void* link, float, int32_t, int32_t) {
    bool nothingOpen = !style || (style->curFlags == 0 && style->curBand == 0 &&
                                  style->curColour == 0 && !style->curLink);
    bool nothingNew = flags == 0 && fontIndex == -1 && colour == 0 && !link;
    if (nothingOpen && nothingNew) return 0;
    return KVN_PENDING("styleWriteFontChange");
}
