// Type 3 raw fonts.
#include "dpd/font/dptype3.h"

#include <cstdio>
#include <cstdlib>

#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Counts every made name of the process, so that unnamed fonts stay apart.
int gType3Names = 0;

}  // namespace

// Builds the raw font record of a font whose glyphs are content streams, and runs one such glyph
// procedure as page content. Creation keeps the caller's CharProcs pointer in the record's
// charStrings field and adds a small dictionary of its own with a name and the FontMatrix. The
// getter hands that pointer back only for records of this kind.
RawFontStruct* dpType3RawFontCreate(DPDOC* doc, DPFont* font, DPDict* charProcs) {
    if (!doc || !font || !font->dict || !charProcs) return nullptr;
    auto* raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    if (!raw) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "type3 rawFont");
        return nullptr;
    }
    // From here each early return frees the record; only the release at the end passes it to the
    // caller.
    KVNOwned<RawFontStruct, dpRawFontFree> owned(raw);
    raw->kind = DP_RAW_TYPE3;
    raw->filled = 1;
    raw->charStrings = charProcs;
    raw->dict = dpDictCreate(doc);
    if (!raw->dict) return nullptr;
    DPObj* name = dpDocDictValue(doc, font->dict, "Name");
    int rc = 0;
    if (name && name->type == DP_NAME && name->u.name) {
        rc = dpDictPutNameStr(raw->dict, "FontName", name->u.name->text);
    } else {
        char made[32];
        // The first unnamed font becomes Type3Font_0 and the next Type3Font_1.
        snprintf(made, sizeof made, "Type3Font_%d", gType3Names++);
        rc = dpDictPutNameStr(raw->dict, "FontName", made);
    }
    if (rc) return nullptr;
    DPObj* matrix = dpDocDictValue(doc, font->dict, "FontMatrix");
    if (!matrix || matrix->type != DP_ARRAY) return nullptr;
    if (dpDictPutValue(raw->dict, "FontMatrix", matrix)) return nullptr;
    return owned.release();
}

DPDict* dpType3RawFontGetCharProcs(const RawFontStruct* raw) {
    return raw && raw->kind == DP_RAW_TYPE3 ? raw->charStrings : nullptr;
}

DPVisObj* dpType3CharRun(DPPage* page, DPFont* font, DPStream* proc, KVNChain* arena,
                         const DPMatrix* matrix, const DPColour* fill) {
    kvnErrorClear();  // each glyph procedure starts clean
    if (!page || !font || !font->dict || !proc || !arena || !matrix) return nullptr;
    if (!page->parsed && dpPageParse(page)) return nullptr;
    if (dpPagePushFormResources(page, font->dict)) return nullptr;
    // The guard stands after the push, so a failed push is not popped, while a successful one is
    // undone even when the parse paints nothing.
    KVN_ON_EXIT { dpPagePopFormResources(page); };
    dpPageResetMarking(page);
    return dpPageParseExtraStream(page, proc, arena, matrix, fill);
}
