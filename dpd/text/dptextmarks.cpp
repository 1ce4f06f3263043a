// The private marks of editable text: attribute spans (TextAttribs marks)
// and the page records they keep.
#include "dpd/text/dptextmarks.h"

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlfield.h"
#include "global/core/kvnerror.h"

namespace {

// The page's writer records: the open TextAttribs mark.
DPDict* lastAttribs(DPPage* page) { return static_cast<DPDict*>(page->writerState[2]); }
void setLastAttribs(DPPage* page, DPDict* dict) { page->writerState[2] = dict; }

}  // namespace

int dpTextWriteAttribs(DPPage* page, DPVisObj* text, FILE* out) {
    if (!page || !out) return 0;
    DPTextObj* t = text ? dpVisObjAsText(text) : nullptr;
    DPDict* attrs = t ? t->attribs : nullptr;
    if (!attrs || dpDictCount(attrs) == 0) {
        if (lastAttribs(page)) {
            fprintf(out, "\n/%s MP\n", "TextAttribsEnd");
            setLastAttribs(page, nullptr);
        }
        return 0;
    }
    DPDict* last = lastAttribs(page);
    // Compared before "Type" goes in: a dictionary made in this run differs
    // from the typed one written before it.
    if (!last || (last != attrs && dpDictCompare(attrs, last) != 0)) {
        if (int rc = dpDictPutNameStr(attrs, "Type", "TextAttribs")) return rc;
        fprintf(out, "/%s <<\n", "VanduObject");
        if (int rc = dpDictWriteEntries(out, attrs)) return rc;
        fprintf(out, ">> DP\n");
        setLastAttribs(page, attrs);
    }
    int32_t fid = dpTextGetFID(text);
    if (fid >= 0 && dpStyleFindByID(page->doc, "Field", fid))
        if (int rc = dpPageAddFieldID(page, fid)) return rc;
    if (t->textFlags & DP_TEXT_IS_UNICODE)
        if (int rc = dpDictPutBool(page->pageDict, "TextIsUnicode", true)) return rc;
    return 0;
}

void dpTextSetUnicode(DPVisObj* text, int on) {
    DPTextObj* t = text ? dpVisObjAsText(text) : nullptr;
    if (!t) return;
    if (on)
        t->textFlags |= DP_TEXT_IS_UNICODE;
    else
        t->textFlags &= uint16_t(~DP_TEXT_IS_UNICODE);
}
