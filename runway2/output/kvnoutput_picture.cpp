// Picture output: one picture display item written through the style's PIC
// section, inside the link that covers it and after the destination that
// lies at it.
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// The picture style's smallest written picture when the style has none.
constexpr int32_t kDefaultMinPixels = 2;

// Whether the picture is to be written at all (a picture passed over is not
// marked written: another writer may still take it).
bool pictureWanted(const PicItem* pic, const KVNPage* page, const StyleObject* style) {
    if ((pic->flags & KVN_PIC_RENDERED) && !(page->doc->features & KVN_FEATURE_ILLUSTRATIONS) &&
        !(pic->flags & KVN_PIC_ALWAYS))
        return false;
    if (!rectOverlap(&pic->item.box, &page->geometry.cropBox)) return false;
    const PicStyle* picStyle = kvnStyleGetPicStyle(style);
    const int32_t minWidth = picStyle ? picStyle->minPixelWidth : kDefaultMinPixels;
    const int32_t minHeight = picStyle ? picStyle->minPixelHeight : kDefaultMinPixels;
    return pic->pixelWidth >= minWidth && pic->pixelHeight >= minHeight;
}

bool hasEntity(int32_t entity) { return entity >= 0 && entity != 255; }

// Writes the texts around the PIC section, each pair closed in the reverse
// of the order it opened in, so the markup nests: link Start (written by
// the caller), Dest Start, entity start, PIC Start, entity end, Dest End,
// link End. Every text is tried, so markup opened is closed; the PIC
// section's failure, else the first other one.
int writePicture(KVNDoc* doc, StyleObject* style, PicItem* pic, const StyleLinkMarkup* dest,
                 const ichar* linkEnd, int noMarkup) {
    int first = 0;
    auto note = [&first](int rc) {
        if (rc && !first) first = rc;
    };
    const bool markup = !noMarkup && hasEntity(pic->item.entity);
    if (dest) note(kvnDocWriteTemplate(doc, style, dest->start));
    if (markup) note(kvnDocWriteEntityMarkup(doc, style, pic->item.entity, 1));
    const int section = kvnDocWriteSection(doc, style, KVN_SECTION_PIC, 1);
    if (markup) note(kvnDocWriteEntityMarkup(doc, style, pic->item.entity, 0));
    if (dest) note(kvnDocWriteTemplate(doc, style, dest->end));
    if (linkEnd) note(kvnDocWriteTemplate(doc, style, linkEnd));
    return section ? section : first;
}

}  // namespace

int pictureOutput(PicItem* picture, StyleObject* style, int noMarkup) {
    KVNPage* page = picture ? picture->item.page : nullptr;
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !doc->runway || !style) return KVN_FAIL(KVN_ERR_INVALID_ARG, "pictureOutput");
    if (picture->item.written || !pictureWanted(picture, page, style)) return 0;
    Runway* runway = doc->runway;
    // The macros of the section read the picture on the current page of the
    // active document, in the active style.
    const int32_t previousPage = doc->currentPage;
    KVNDoc* previousDoc = kvnRunwayGetDoc(runway);
    StyleObject* previousStyle = kvnRunwayGetStyle(runway);
    void* previousImage = runway->exportImage;
    doc->currentPage = page->index;
    kvnRunwaySetDoc(runway, doc);
    kvnRunwaySetStyle(runway, style);
    const DPRect box = picture->item.box;
    const StyleLinkMarkup* dest = pageNextDestForWord(page, style, &box);
    // Links keep their areas in the unrotated page; the box is as displayed.
    DPRect linkBox = box;
    pageRotRectBack(page->geometry.frame, &linkBox);
    rectNormalise(&linkBox);
    const ichar* linkEnd = pageOpenLinkForBox(page, style, &linkBox);
    page->currentPicture = &picture->item;
    page->geometry.outputArea = box;
    if (picture->image) runway->exportImage = picture->image;
    kvnRunwaySetExpandMode(runway, 0);
    const int rc = writePicture(doc, style, picture, dest, linkEnd, noMarkup);
    page->currentPicture = nullptr;
    picture->item.written = 1;
    runway->exportImage = previousImage;
    kvnRunwaySetStyle(runway, previousStyle);
    kvnRunwaySetDoc(runway, previousDoc);
    doc->currentPage = previousPage;
    return rc;
}
