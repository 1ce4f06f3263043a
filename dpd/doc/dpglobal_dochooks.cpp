// The document hooks: what opening, freeing and growing a document need of
// the page, font, text and editing modules, which the file layer cannot
// name. Installed by the engine's start-up.
#include "dpd/doc/dpglobal.h"

#include "dpd/content/dpcolourarray.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpstyleindex.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlstyle.h"
#include "dpd/text/dptltables.h"

namespace {

// A page freed whatever its use: by every holder at once.
void freePageForGood(DPPage* page) {
    page->editCount = 0;
    page->useCount = 1;
    dpPageFree(page);
}

void freeTextLines(DPDOC* doc) {
    bool hadTextLines = false;
    for (int32_t i = 0; doc->pages && i < doc->pageCount; i++) {
        DPPage* page = doc->pages[i];
        if (!page) continue;
        if (page->galleys) {
            hadTextLines = true;
            dpPageFreeTLines(page);
        }
        page->editCount = 0;
    }
    if (hadTextLines) dpDocCheckFlaggedFonts(doc);
    dpTabsForgetDoc(doc);
    dpTLStyleForgetDoc(doc);
    dpStyleIndexForget(doc);
}

void freeLoadedPages(DPDOC* doc) {
    for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
        while (doc->pages[i]) dpPageFree(doc->pages[i]);
    for (int32_t i = 0; i < doc->resourcePageCount; i++) {
        DPPage* page = doc->resourcePages[i];
        if (page) freePageForGood(page);
    }
    // The records live in the document's arena.
    dpImageForgetDoc(doc);
}

void freeRemovedPage(DPPage* page) {
    if (page->galleys) dpPageFreeTLines(page);
    freePageForGood(page);
}

DPObjId pageDictId(const DPPage* page) { return page->pageDict ? dpDictGetId(page->pageDict) : 0; }

void setPageIndex(DPPage* page, int32_t index) { page->pageNum = index; }

// Simple fonts other than Type 3, and composite fonts with their descendant.
int listsFont(DPDict* font) {
    int kind = dpFontDictGetFontType(font);
    if (kind == DP_FONT_KIND_UNKNOWN || kind == DP_FONT_KIND_TYPE3) return 0;
    if ((kind == DP_FONT_KIND_CID0 || kind == DP_FONT_KIND_CID2) && !dpStreamDictValue(font, "DescendantFonts"))
        return 0;
    return 1;
}

}  // namespace

void dpInstallDocHooks() {
    DPDocHooks hooks{};
    hooks.loadPageMap = dpDocLoadPageMap;
    hooks.createEditFont = dpDocCreateEditControlFont;
    hooks.stylesAreCurrent = dpDocStylesAreCurrent;
    hooks.loadNamedStyles = dpDocLoadNamedStyles;
    hooks.createSelection = dpSelectCreate;
    hooks.resourcePages = dpDocGetResPagesCached;
    hooks.hasNamedStyles = dpDocHasNamedStyles;
    hooks.createDefaultTabs = dpDocCreateDefaultTabs;
    hooks.freeTextLines = freeTextLines;
    hooks.freeLoadedPages = freeLoadedPages;
    hooks.freeRemovedPage = freeRemovedPage;
    hooks.destroyFontList = dpFontListDestroy;
    hooks.freeFonts = dpDocFreeFonts;
    hooks.freeGlyphCache = dpDocFreeFontCache;
    hooks.freeImports = dpXRefFreeImports;
    hooks.closeUniFont = dpDocCloseUniFont;
    hooks.freeSelection = dpSelectFree;
    hooks.freeSwatches = dpDocFreeSwatches;
    hooks.pageDictId = pageDictId;
    hooks.setPageIndex = setPageIndex;
    hooks.listsFont = listsFont;
    dpDocSetHooks(&hooks);
    // Column detection after a parse lives with the text.
    DPPageAnalysisHooks analysis{};
    analysis.computeTables = dpPageComputeTables;
    analysis.findTextGaps = dpPageFindTextGaps;
    dpSetPageAnalysisHooks(&analysis);
}
