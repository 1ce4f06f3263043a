// A new font put in the old one's place through the text of the pages:
// every text object of the old font is pointed at the new one and its page
// written again, so that the codes go out as the new font reads them.
#include <cmath>
#include <cstring>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/dpfontsubsetpriv.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"

struct DPSubsetPages {
    std::vector<DPPage*> pages;  // held: each shows the font
};

namespace {

// Whether the page's font resources (and its forms') name the dictionary.
struct NamesFont {
    DPDOC* doc;
    DPDict* font;
    bool found;
};

int namesFontCallback(const char*, DPObj* value, void* user) {
    auto* w = static_cast<NamesFont*>(user);
    if (dpObjAsDict(dpDocResolve(w->doc, value)) == w->font) w->found = true;
    return 0;
}

DPDict* resourcesOf(DPPage* page) {
    return page->resources ? page->resources : dpDictValueDict(page->pageDict, "Resources");
}

// 1 names it, 0 does not, -1 the resources cannot be read.
int pageNamesFont(DPDOC* doc, DPPage* page, DPDict* font) {
    NamesFont w{doc, font, false};
    if (dpResDictEnumFonts(resourcesOf(page), page->pageDict, namesFontCallback, &w)) return -1;
    return w.found ? 1 : 0;
}

// The display list of the page, parsed with its edit count kept.
DPVisObj* firstVisual(DPPage* page, int* status) {
    int32_t edits = page->editCount;
    DPVisObj* first = dpPageGetFirstVisual(page, status);
    page->editCount = edits;
    return first;
}

bool hasFields(DPPage* page) { return page->fidArray && page->fidArray->count > 0; }

// Whether the page's text of the font can be written again: the whole
// content was read, and the writer does not keep the page's stored streams
// for its text marks.
bool rewritable(DPPage* page) {
    return !dpPageIsIncomplete(page) && !dpPageHasMissingContent(page) &&
           !dpGetDocStylesActive() && !hasFields(page);
}

// Removes the page's own font resource entries that reference the
// dictionary.
void dropFontResource(DPDOC* doc, DPPage* page, DPDict* font) {
    DPDict* fonts = dpObjAsDict(dpDocDictValue(doc, resourcesOf(page), "Font"));
    if (!fonts) return;
    for (int32_t i = fonts->count; i-- > 0;) {
        if (dpObjAsDict(dpDocResolve(doc, &fonts->entries[i].value)) != font) continue;
        char key[256];
        snprintf(key, sizeof key, "%s", fonts->entries[i].key);
        dpDictRemoveKey(fonts, key);
    }
}

// The text matrix scaled by the factor in the text's own space, its
// origin kept.
void scaleTextMatrix(DPTextObj* t, double factor) {
    DPMatrix& m = t->textMatrix;
    m.a = float(m.a * factor);
    m.b = float(m.b * factor);
    m.c = float(m.c * factor);
    m.d = float(m.d * factor);
}

}  // namespace

DPSubsetPages* dpSubsetPagesPrepare(DPDOC* doc, DPSubSetFontData* req) {
    if (!doc || !req || !req->font || !req->font->dict) return nullptr;
    auto* held = new (std::nothrow) DPSubsetPages;
    if (!held) return nullptr;
    DPFont* font = req->font;
    bool ok = true;
    {
        KVNErrorKeeper kept;
        for (int32_t i = 0; ok && i < doc->pageCount; i++) {
            DPPage* page = dpDocGetPage(doc, i);
            if (!page) {
                ok = false;
                break;
            }
            bool counted = i < req->pageCount && req->pageUsage[i];
            int names = pageNamesFont(doc, page, font->dict);
            if (names < 0) ok = false;
            if (!ok || (names == 0 && !counted)) {
                dpPageFree(page);
                continue;
            }
            int status = 0;
            bool shows = false;
            for (DPVisObj* o = firstVisual(page, &status); ok && o; o = dpVisObjWalkNext(o)) {
                if (o->kind != DP_VIS_TEXT || dpVisObjAsText(o)->font != font) continue;
                shows = true;
                // A form drawn as stored keeps the old font's codes.
                if (dpVisObjGetFormGroup(o)) ok = false;
            }
            if (status || (shows && (!counted || !rewritable(page)))) ok = false;
            if (ok && shows) {
                held->pages.push_back(page);
            } else {
                dpPageFree(page);
            }
        }
        kvnErrorTolerate("a font whose pages cannot all be read stays as it is");
    }
    if (!ok || held->pages.empty()) {
        dpSubsetPagesFree(held);
        return nullptr;
    }
    return held;
}

void dpSubsetPagesFree(DPSubsetPages* pages) {
    if (!pages) return;
    for (DPPage* page : pages->pages) dpPageFree(page);
    delete pages;
}

int dpSubsetPagesReplace(DPSubsetPages* pages, DPFont* old, DPFont* font, double factor) {
    if (!pages || !old || !font) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpSubsetPagesReplace");
    bool scaled = std::fabs(factor - 1) >= 0.0005;
    for (DPPage* page : pages->pages) {
        int status = 0;
        for (DPVisObj* o = firstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
            if (o->kind != DP_VIS_TEXT) continue;
            DPTextObj* t = dpVisObjAsText(o);
            if (t->font != old) continue;
            t->font = font;
            if (scaled) scaleTextMatrix(t, factor);
        }
        dpPageSetModified(page);
        // The edit lives only in the display list: a page that could not
        // be written again must fail the save, not keep the old codes.
        page->listEdited = 1;
        dropFontResource(page->doc, page, old->dict);
    }
    return 0;
}
