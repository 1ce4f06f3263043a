// The runway page: creation on demand, holds, frame and boxes, analysis
// state, page templates and font-name comparisons.
#include "runway2/document/kvnpage.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_cstr.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvninfotable.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"

namespace {

// Indexed by quarter turns. Entry 0 is null because an upright page needs no mapping, and the
// index is masked to 0..3 before it is used here.
constexpr DPQuadMapFn kTurns[] = {nullptr, rotQuad90, rotQuad180, rotQuad270};

// Fills the page's boxes and frame. A document rotation of 1 or more overrides the engine page's
// own, taken modulo 4: 5 acts as 1, and 4 forces the page upright. A rotation of 0 leaves the
// page's own code in force.
void pageSetupGeometry(KVNPage* page) {
    uint8_t code = dpPageGetRotateCode(page->enginePage, nullptr) & 3;
    if (page->doc->rotation >= 1) code = uint8_t(page->doc->rotation & 3);
    KVNPageGeometry& g = page->geometry;
    dpPageGetMediaBox(page->enginePage, &g.mediaBox);
    dpPageGetCropBox(page->enginePage, &g.cropBox);
    const float width = g.mediaBox.right - g.mediaBox.left;
    const float height = g.mediaBox.top - g.mediaBox.bottom;
    QuadSpace* frame = g.frame;
    frame->map = kTurns[code];
    frame->innerMap = nullptr;
    // An odd number of quarter turns swaps the sides, so a 612 x 792 media box with code 1 gives a
    // frame 792 wide and 612 high.
    frame->width = code & 1 ? height : width;
    frame->height = code & 1 ? width : height;
    frame->code = code;
    // This has to come last because the turn reads the frame filled in above. The media box is not
    // turned and stays as the engine gave it.
    pageRotRect(frame, &g.cropBox);
}

// Deletes the first occurrence of `word` (from `from` on) with a '-' just
// before it.
void deleteWord(std::string& name, const char* word, size_t from = 0) {
    size_t at = name.find(word, from);
    if (at == std::string::npos) return;
    size_t length = strlen(word);
    // The hyphen joins the deleted range: in "arial-italic" the word is found at 6, the range
    // becomes 7 characters from 5, and "arial" remains.
    if (at > 0 && name[at - 1] == '-') {
        at--;
        length++;
    }
    name.erase(at, length);
}

// Reduces a font name to lower case without its style words. A null name gives an empty string,
// and names are compared on their first 127 characters at most. Each word is removed once, at its
// first occurrence; starting the search for "roman" at 1 is what spares a leading one.
std::string fontNameCore(const char* name, bool keepLeadingRoman, bool dropBold) {
    char copy[128] = {};
    if (name) kvnStrncpy(copy, name, 127);
    cstrlwr(copy);
    std::string s = copy;
    deleteWord(s, "regular");
    deleteWord(s, "italic");
    deleteWord(s, "roman", keepLeadingRoman ? 1 : 0);
    if (dropBold) deleteWord(s, "bold");
    return s;
}

// Makes the document, page and style current for the length of one expansion. Afterwards the
// previous style is put back, but the runway's document becomes null and the current page -1,
// whatever they were before, so a caller that needs them must set them again.
ichar* pageExpand(KVNPage* page, StyleObject* style, const ichar* text, int* length) {
    if (length) *length = 0;
    if (!page || !page->doc) return nullptr;
    if (!style) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "No style for a page template");
        return nullptr;
    }
    KVNDoc* doc = page->doc;
    Runway* runway = doc->runway;
    StyleObject* previous = kvnRunwayGetStyle(runway);
    kvnRunwaySetDoc(runway, doc);
    doc->currentPage = page->index;
    kvnRunwaySetStyle(runway, style);
    ichar* result = kvnDocExpandTemplate(doc, styleGetOutputMap(style), text, length);
    doc->currentPage = -1;
    kvnRunwaySetStyle(runway, previous);
    kvnRunwaySetDoc(runway, nullptr);
    return result;
}

}  // namespace

// The index is used on the page map unchecked, so the caller must have validated it.
KVNPage* pageCreate(KVNDoc* doc, int32_t index) {
    if (!doc) return nullptr;
    auto* page = static_cast<KVNPage*>(kvnMalloc(sizeof(KVNPage), "Page"));
    if (!page) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "KVNPage creation");
        return nullptr;
    }
    // Zeroing gives the page no holds and leaves every pointer null, so pageFree can be run on a
    // half-built page.
    memset(page, 0, sizeof *page);
    page->geometry.frame = static_cast<QuadSpace*>(kvnMalloc(sizeof(QuadSpace), "QuadSpace"));
    if (!page->geometry.frame) {
        free(page);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Page quadspace allocation");
        return nullptr;
    }
    memset(page->geometry.frame, 0, sizeof(QuadSpace));
    page->index = index;
    // 0 would name the first story, so "none" needs -1.
    page->currentStory = -1;
    page->doc = doc;
    // Once the page is in the map, a failure has to go through pageFree, which takes the entry out
    // again; a plain free would leave a dangling pointer there.
    doc->pageMap[index] = page;
    // Making a page leaves the error slot as the caller had it; a failure
    // records its own error.
    KVNErrorKeeper kept;
    const bool had = kept.code() != 0;
    // The steps stop at the first failure, leaving the later fields null.
    if (ginfoCreate(page) != 0 || !(page->enginePage = dpDocGetPage(doc->engineDoc, index)) ||
        !(page->frags = kvnMalloc(KVN_PAGE_FRAGS_SIZE, "Frags"))) {
        // Dismissing the kept error lets the failure's own code reach the caller. The general
        // memory error is recorded only when the failing step left none.
        kept.dismiss();
        if (!kvnErrorCode()) KVN_ERROR(KVN_ERR_NO_MEMORY, "KVNPage creation");
        pageFree(page);
        return nullptr;
    }
    memset(page->frags, 0, KVN_PAGE_FRAGS_SIZE);
    pageSetupGeometry(page);
    if (!had) kvnErrorTolerate("parts of an engine page it can do without (guides) stop nothing");
    return page;
}

// Does not look at the hold count. It runs on the last release and also on a page whose creation
// failed, so some fields may still be null.
void pageFree(KVNPage* page) {
    if (!page) return;
    // Freeing leaves the error slot as the caller had it.
    KVNErrorKeeper kept;
    const bool had = kept.code() != 0;
    KVNDoc* doc = page->doc;
    if (doc && kvnDocLock(doc, __FILE__, __LINE__)) {
        // The entry is cleared only if it still points to this page, so another page under the
        // same index is left alone.
        if (doc->pageMap && doc->pageMap[page->index] == page) {
            doc->pageMap[page->index] = nullptr;
            doc->currentPage = -1;
        }
        kvnDocUnlock(doc);
    }
    kvnDocSetPageStat(doc, page->index, 0);
    kvnPageResetAnalysis(page, 1);
    pageFreeDeadZones(page);
    ginfoFree(page->galleyInfo);
    free(page->frags);
    paraStatListFree(page);
    free(page->stories);
    dpPageFree(page->enginePage);
    free(page->geometry.images);
    free(page->geometry.frame);
    free(page);
    if (!had) kvnErrorTolerate("freeing a page reports nothing to its caller");
}

void kvnPageRetain(KVNPage* page) {
    if (page) page->refCount++;
}

void kvnPageUnretain(KVNPage* page) {
    if (page) page->refCount--;
}

void kvnPageRelease(KVNPage* page) {
    if (!page) return;
    // The test uses the count before the decrement: 2 becomes 1 and the page stays, 1 becomes 0
    // and it is freed. A page that has no holds is not freed here.
    if (page->refCount-- == 1) pageFree(page);
}

int32_t kvnPageGetRefCount(const KVNPage* page) { return page ? page->refCount : 0; }

// Counts from 0, so the answer for null is the same as for the first page.
int32_t kvnPageGetNumber(const KVNPage* page) { return page ? page->index : 0; }

DPPage* kvnPageGetEnginePage(const KVNPage* page) { return page ? page->enginePage : nullptr; }

KVNPageGeometry* kvnPageGetGeometry(KVNPage* page) { return page ? &page->geometry : nullptr; }

QuadSpace* kvnPageGetTransform(KVNPage* page) { return page ? page->geometry.frame : nullptr; }

int kvnPageGetRotation(const KVNPage* page) {
    return page && page->geometry.frame ? page->geometry.frame->code : 0;
}

void kvnPageTransformPoint(KVNPage* page, float* x, float* y) {
    if (!page || !x || !y) return;
    DPPoint p{*x, *y};
    pageRotPoint(page->geometry.frame, &p);
    *x = p.x;
    *y = p.y;
}

// The two boxes are in different frames on a rotated page: the crop box was turned at creation,
// the media box was not.
void kvnPageGetBoxes(const KVNPage* page, DPRect* crop, DPRect* media) {
    if (!page) return;
    if (crop) rectSwapMidCopy(crop, &page->geometry.cropBox);
    if (media) rectSwapMidCopy(media, &page->geometry.mediaBox);
}

void kvnPageSetProgressShare(KVNPage* page, float share) {
    if (page) page->geometry.progressShare = share;
}

// More than a getter: when the engine page is no longer parsed, it also clears the analysed flag.
int pageGetTextLineState(KVNPage* page) {
    if (!page) return 0;
    if (!dpPageIsParsed(page->enginePage)) {
        page->analysed = 0;
        return 0;
    }
    return page->analysed;
}

// Any difference in the edit count makes the page stale, not just a higher one. The stored count
// starts at 0 on a new page.
int pageIsStale(KVNPage* page) {
    return page && dpPageGetEditCount(page->enginePage) != page->geometry.analysedEditCount;
}

// Stale results are dropped before the analysis is asked for, so it does not build on those of an
// earlier edit state. On failure the code comes from the error slot, not from the analysis call's
// return value.
int kvnPageEnsureAnalysed(KVNPage* page) {
    if (!page) return kvnErrorCode();
    if (pageIsStale(page)) kvnPageResetAnalysis(page, 1);
    if (kvnPageAnalyse(page) != 0) return kvnErrorCode();
    return 0;
}

void kvnPageClearAnalysis(KVNPage* page) { kvnPageResetAnalysis(page, 1); }

void pageFreeParas(KVNPage* page) {
    if (!page) return;
    // The statistics point at the paragraphs' lines.
    paraStatListFree(page);
    for (DItem* item = page->paras; item;) {
        DItem* next = item->next;
        // The cast relies on a paragraph record beginning with its DItem. Its lines are freed
        // before the record that points to them.
        auto* para = reinterpret_cast<ParaInfo*>(item);
        if (para->lines) lineChainFree(para->lines);
        free(item);
        item = next;
    }
    page->paras = nullptr;
    // The cursor is a line pointer and must not outlive the lines just freed.
    page->paraCursor = nullptr;
}

void pageFreeTables(KVNPage* page) {
    if (!page) return;
    for (DItem* item = page->tables; item;) {
        DItem* next = item->next;
        tableFree(item);
        item = next;
    }
    page->tables = nullptr;
}

int pageFontScanEnabled(KVNPage*) { return 1; }

void pageFontScanHook(KVNPage*) {}

ichar* kvnPageExpandTemplate(KVNPage* page, StyleObject* style, const ichar* text, int* length) {
    return pageExpand(page, style, text, length);
}

ichar* kvnPageExpandTemplateC(KVNPage* page, StyleObject* style, const char* text, int* length) {
    if (length) *length = 0;
    // Null text is still passed on, so the page and style checks apply to it as well.
    if (!text) return pageExpand(page, style, nullptr, length);
    ichar* copy = istrdupc(text);
    if (!copy) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Template copy");
        return nullptr;
    }
    ichar* result = pageExpand(page, style, copy, length);
    // The widened copy lives only for the call, so the result must not point into it.
    free(copy);
    return result;
}

// Bold still counts here: "Arial-Italic" and "arial" give 0, while "Arial-Bold" and "Arial"
// differ.
int compareFontNamesNoSlant(const char* a, const char* b) {
    return fontNameCore(a, true, false).compare(fontNameCore(b, true, false));
}

// The sense is the reverse of compareFontNamesNoSlant: 1 means equal. "Arial-BoldItalic" loses
// "italic", then "-bold", and so matches "Arial".
int compareFontNamesNoStyle(const char* a, const char* b) {
    return fontNameCore(a, false, true) == fontNameCore(b, false, true) ? 1 : 0;
}

// Top 700, left 50, bottom 100, right 500 becomes 700, 100, 50, 500. The field names no longer fit
// the values afterwards; a second swap restores them.
void rectSwapMid(DPRect* r) {
    if (!r) return;
    float left = r->left;
    r->left = r->bottom;
    r->bottom = left;
}

void rectSwapMidCopy(DPRect* out, const DPRect* in) {
    if (!out || !in) return;
    *out = *in;
    rectSwapMid(out);
}
