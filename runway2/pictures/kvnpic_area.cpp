// Render areas: parts of a page delivered as pictures rendered from the page,
// and the page's words hidden while such an area is rendered.
#include <cmath>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppagelist.h"
#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// Bounds both the edge differences in sameRect and the slant test in kvnPageSuppressWords, so
// changing it shifts both.
constexpr float kSameTolerance = 0.0005f;

bool sameRect(const DPRect& a, const DPRect& b) {
    return std::fabs(a.top - b.top) <= kSameTolerance &&
           std::fabs(a.left - b.left) <= kSameTolerance &&
           std::fabs(a.bottom - b.bottom) <= kSameTolerance &&
           std::fabs(a.right - b.right) <= kSameTolerance;
}

}  // namespace

// Clips the box to the crop box and queues a picture item for what remains; a box wholly outside
// the page adds nothing and still returns 0. New items go to the head of the page's list, so it
// runs newest first.
int pageAddRenderArea(KVNPage* page, const DPRect* box, int imageBox, int32_t source) {
    if (!page || !page->doc || !box) return KVN_ERR_INVALID_ARG;
    KVNDoc* doc = page->doc;
    const DPRect& pageBox = page->geometry.cropBox;
    DPRect area{};
    if (!rectIntersect(&area, box, &pageBox)) return 0;
    auto* pic = reinterpret_cast<PicItem*>(dItemCreate(KVN_DITEM_PICTURE, page));
    if (!pic) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    pic->item.next = page->pictures;
    page->pictures = &pic->item;
    pic->sequence = picNextSequence(doc);
    pic->number = pic->entityNumber = page->itemIds++;
    pic->source = source;
    pic->enginePage = page->enginePage;
    pic->renderScale = 1;
    const uint32_t autoCrop = KVN_FEATURE_FULL_PAGE_RENDER | KVN_FEATURE_AUTO_CROP_RENDER;
    // Both feature bits are needed before a full-page area shrinks to its visible content; with
    // only one set, the whole page is kept.
    if (sameRect(area, pageBox) && (doc->features & autoCrop) == autoCrop) {
        DPRect content{};
        if (int rc = dpPageGetVisibleBox(page->enginePage, &content)) return rc;
        // The engine's box is turned into the page's frame first; turning can swap edges, so it is
        // put in order before the intersection.
        pageRotRect(page->geometry.frame, &content);
        rectNormalise(&content);
        rectIntersect(&area, &content, &pageBox);
    }
    picFillRenderArea(pic, &area);
    pic->flags = imageBox ? KVN_PIC_RENDERED | KVN_PIC_ALWAYS : KVN_PIC_RENDERED;
    // The words under the given box are delivered in the picture, not again
    // as text.
    if (doc->features & KVN_FEATURE_REMOVE_RENDERED_TEXT) pageAddDeadZone(page, box);
    return 0;
}

// Sets or clears the hidden mark on the text objects of the page's words. kvnPageRenderArea calls
// it with 1 before a render and with 0 after it, so both calls must pick the same words.
int kvnPageSuppressWords(KVNPage* page, int on) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    if (int rc = kvnPageEnsureAnalysed(page)) return rc;
    const bool levelOnly = page->doc->features & KVN_FEATURE_LAYOUT;
    const KVNPageGeometry& g = page->geometry;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        const Word& w = g.words[i];
        if (!w.textObject) continue;
        // With the layout feature on, a word whose p0 and p3 differ in height, say 100 and 100.2,
        // is passed over and keeps its mark.
        if (levelOnly && std::fabs(w.quad.p0.y - w.quad.p3.y) > kSameTolerance) continue;
        dpVisObjSetSuppressed(w.textObject, on);
    }
    return 0;
}
