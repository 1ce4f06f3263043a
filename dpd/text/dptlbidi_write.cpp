// Right-to-left text on text lines: back into display order before a page
// is written, with CIDs for the glyphs shaping chose.
#include <unicode/uchar.h>

#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlbidipriv.h"
#include "dpd/text/dptline.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// A CID of the font that shows the glyph on its own: the map's CID for the
// (glyph, Unicode) pair, else a new one mapped to the glyph; -1 when none
// can be had. `made` tells a new one.
int cidForGlyph(DPFont* font, int gid, int unicode, bool zeroWidth, bool* made) {
    *made = false;
    int cid = dpFontUniGidMapLookup(font, gid, unicode);
    if (cid >= 0 && (!zeroWidth || dpFontUniGidMapGetFlag(font, cid))) return cid;
    if (cid >= 0)
        kvnDebug(__FILE__, __LINE__, "Got case of cid %04x with and without zero width!",
                 unsigned(cid));
    cid = dpFontExtendCIDToGID(font, -1, gid);
    *made = cid >= 0;
    return cid;
}

// Gives the clusters of one shaped char the CIDs that draw their glyphs
// with the char's Unicode value. 0 or the error code.
int fixClusters(DPVisObj* chr) {
    DPTextObj* t = dpVisObjAsText(chr);
    DPFont* font = t->font;
    if (int rc = dpFontUniGidMapCreate(font)) return rc;
    const int unicode = dpTextGetUnichar(chr);
    const bool mirrored = unicode > 0 && u_charMirror(UChar32(unicode)) != UChar32(unicode);
    const int code = t->chars->chars[0].code;
    for (DPGlyphCluster* cl = dpTextGetClusters(chr); cl; cl = dpClusterGetNext(cl)) {
        if (unicode == 0x200E) continue;
        const int gid = int(dpClusterGetGID(cl));
        bool made = false;
        // A mark drawn without advance needs a CID of width 0 of its own.
        if (dpClusterGetAdvance(cl) == 0 &&
            dpFontCharWidth(font, int(dpClusterGetCID(cl)), nullptr) != 0) {
            int cid = cidForGlyph(font, gid, unicode, true, &made);
            if (cid >= 0) dpClusterSetCID(cl, uint32_t(cid));
        }
        if (int(dpClusterGetCID(cl)) == code || mirrored) continue;
        int cid = dpFontUnicodeGlyphToCID(font, gid, unicode);
        if (cid >= 0) {
            dpClusterSetCID(cl, uint32_t(cid));
            continue;
        }
        cid = cidForGlyph(font, gid, unicode, false, &made);
        if (cid < 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpClusterSetCID(cl, uint32_t(cid));
        if (dpFontAddUniGidMapping(font, cid, gid, unicode) < 0)
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        const float advance = dpClusterGetAdvance(cl);
        if (dpClusterGetFlags(cl) || advance == 0) {
            if (int rc = dpFontAddCIDWidth(font, cid, 0)) return rc;
        } else if (made) {
            if (int rc = dpFontAddCIDWidth(font, cid, int(advance))) return rc;
        }
    }
    return 0;
}

bool hasFirstCluster(DPVisObj* c) { return dpTextGetClusters(c) != nullptr; }

}  // namespace

int dpPageFixBidiClusters(DPPage* page) {
    if (!dpGetDoBidi() || !page) return 0;
    if (dpDocIsExporting(page->doc)) return 0;
    dpPageNumberVisObjects(page);
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) {
        DPTLine* first = dpGalleyGetTLine(g);
        for (DPTLine* l = first; l && l->galley == g; l = l->next) {
            if (!l->count || l->bidiState == 0) continue;
            for (int32_t i = 0; i < l->count; i++) {
                DPVisObj* c = l->chars[i];
                DPTextObj* t = dpVisObjAsText(c);
                if (!t || !t->font || dpFontIsUnicode(t->font) || dpTextIsTab(c)) continue;
                if (dpTextIsShaped(c))
                    if (int rc = fixClusters(c)) return rc;
            }
            // Unshaped chars show the glyph their code names: a mirrored
            // char goes back to the code it was drawn with.
            tlBidiShowMirrored(l);
            dpBidiTLineToVisual(l);
            l->bidiState = 0;
        }
    }
    return 0;
}

void dpDocRestoreBidiCodes(DPDOC* doc) {
    if (!dpGetDoBidi() || !doc || !doc->pages) return;
    for (int32_t i = 0; i < doc->pageCount; i++)
        if (DPPage* page = doc->pages[i])
            for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley)
                for (DPTLine* l = dpGalleyGetTLine(g); l && l->galley == g; l = l->next)
                    if (tlBidiRestoreCodes(l)) l->bidiState = 1;
}

int dpDocFixBidiClusters(DPDOC* doc) {
    if (!dpGetDoBidi() || !doc || !doc->pages) return 0;
    int first = 0;
    for (int32_t i = 0; i < doc->pageCount; i++)
        if (DPPage* page = doc->pages[i])
            if (int rc = dpPageFixBidiClusters(page); rc && !first) first = rc;
    return first;
}

void dpBidiTLineToVisual(DPTLine* line) {
    if (!dpGetDoBidi()) {
        kvnDebug(__FILE__, __LINE__, "Skipping %s()", "dpBidiTLineToVisual");
        return;
    }
    if (!line || !line->count || dpTLComputeBidiLevel(line) == 0) return;
    int32_t n = line->count;
    if (dpTextIsBreak(line->chars[n - 1])) n--;
    if (n < 2) return;
    std::vector<DPVisObj*> order(line->chars, line->chars + n);
    dpTextSortByPosition(order.data(), n);
    int32_t anchor = 0;
    while (anchor < n && !order[size_t(anchor)]->next && !order[size_t(anchor)]->prev) anchor++;
    if (anchor >= n - 1) return;
    // A combining mark painted right after its base goes before it.
    for (int32_t i = anchor + 1; i + 1 < n; i++) {
        DPVisObj* c = order[size_t(i)];
        DPVisObj* before = order[size_t(i - 1)];
        DPGlyphCluster* cl = dpTextGetClusters(c);
        if (cl && cl->xOffset != 0 && cl->xAdvance == 0 && hasFirstCluster(before) &&
            dpVisObjGetOrdinal(c) == dpVisObjGetOrdinal(before) + 1)
            std::swap(order[size_t(i)], order[size_t(i - 1)]);
    }
    DPDOC* doc = line->page ? line->page->doc : nullptr;
    DPPage* page = nullptr;
    for (int32_t i = anchor + 1; i < n; i++) {
        DPPage* owner = dpDocFindPageOfObject(doc, order[size_t(i)]);
        if (!owner || (page && owner != page)) return;
        page = owner;
    }
    for (int32_t i = anchor + 1; i < n; i++) dpVisListRemove(page, order[size_t(i)]);
    DPVisObj* run = dpVisListFromArray(order.data() + anchor + 1, n - anchor - 1);
    dpVisListInsertRunAfter(page, order[size_t(anchor)], run, order[size_t(n - 1)]);
}
