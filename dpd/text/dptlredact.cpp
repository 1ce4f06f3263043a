#include "dpd/text/dptlredact.h"

#include <algorithm>
#include <vector>

#include "dpd/content/dppaint.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"

namespace {

struct RedactChar {
    DPVisObj* chr;
    DPTLine* line;
};

// Layout characters of the control font keep their meaning: a redacted
// tab still tabs, a redacted line end still ends the line.
bool keepsCode(DPVisObj* chr) {
    return dpTextIsControl(chr, 9) || dpTextIsControl(chr, 10) || dpTextIsControl(chr, 13);
}

}  // namespace

int dpTLSelectRedact(DPTLSelection* sel, const DPColour* colour, const ichar* label,
                     int32_t* redacted) {
    if (redacted) *redacted = 0;
    if (!sel || !sel->tline) return 0;
    std::vector<RedactChar> chars;
    int rc = dpTLSelectEnumChars(
        sel,
        [](DPVisObj* chr, DPTLine* line, int32_t, void* user) {
            static_cast<std::vector<RedactChar>*>(user)->push_back({chr, line});
            return 0;
        },
        &chars);
    if (rc) return rc;
    float largest = 0;
    int32_t count = 0;
    for (const RedactChar& c : chars) {
        DPTextObj* t = dpVisObjAsText(c.chr);
        if (!t || !t->chars || keepsCode(c.chr)) continue;
        for (uint64_t i = 0; i < t->chars->count; i++)
            t->chars->chars[i].code = t->chars->chars[i].code2 = DP_REDACTED_CHAR;
        largest = std::max(largest, dpTextGetFontSize(c.chr));
        count++;
        if (c.line && c.line->page) dpPageSetModified(c.line->page);
    }
    if (count == 0) return 0;
    if ((rc = dpTLSelectSetDecoration(sel, 1, 1))) return rc;
    // Each redacted character gets its own copy of the record: records are
    // shared, and a neighbour outside the match must keep its strike as it
    // was.
    for (const RedactChar& c : chars) {
        DPTextObj* t = dpVisObjAsText(c.chr);
        if (!t || !t->chars || keepsCode(c.chr) || !c.line || !c.line->page) continue;
        DPPage* page = c.line->page;
        auto* old = static_cast<DPDecoration*>(t->decoration);
        DPDecoration* d =
            old ? dpDecorationCopy(page->objectArena, old) : dpDecorationCreate(page->objectArena);
        if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        d->entry[1].type = 1;
        dpDecorationSetWidth(d, 1, largest * 1.1f);
        dpDecorationSetAutoWidth(d, 1, 0);
        dpDecorationSetLabel(d, 1, label);
        if (colour) {
            dpDecorationSetColour(d, 1, colour);
            dpDecorationSetUseTextColour(d, 1, 0);
            dpDecorationSetNoPath(d, 1, 0);
        }
        t->decoration = d;
        // A form holding any redacted character is written again, not
        // copied with the words still in it.
        dpGroupSetContentChanged(page, c.chr);
        for (DPVisObj* g = dpVisObjGetFormGroup(c.chr); g; g = dpVisObjGetFormGroup(g)) {
            auto* form = static_cast<DPFormGroupObj*>(g);
            if (form->changed) form->changed = DP_FORM_REDACTED;
        }
    }
    if (redacted) *redacted = count;
    return 0;
}
