// Picture items and the picture list of a page.
#include "runway2/pictures/kvnpic.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvntabanalyse.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnmagick.h"

namespace {

DPPoint mapPoint(const DPMatrix& m, float x, float y) {
    DPPoint p{};
    dpMatrixTransformXY(&p.x, &p.y, &m, x, y);
    return p;
}

// Displayed size, orientation and page box from the image matrix.
void placeByMatrix(PicItem* pic, QuadSpace* frame, int noMirrorTest) {
    const DPMatrix& m = pic->info.matrix;
    // An image fills the unit square of its matrix, so the images of (0,0), (0,1) and (1,0) give
    // its origin corner and the directions of its two axes.
    DPPoint origin = mapPoint(m, 0, 0), up = mapPoint(m, 0, 1), right = mapPoint(m, 1, 0);
    // The flags are taken before the page rotation is applied, so they describe the matrix alone.
    // The comparisons are strict: a quarter turn, whose up axis lies level and whose right axis
    // stands upright, sets neither flag.
    if (!noMirrorTest) {
        pic->upsideDown = up.y < origin.y;
        pic->mirrored = right.x < origin.x;
    }
    pageRotPoint(frame, &origin);
    pageRotPoint(frame, &up);
    pageRotPoint(frame, &right);
    // Side lengths are measured along the image's own axes, not taken from the box. An image 200
    // by 100 turned by 90 degrees keeps width 200 and height 100, although its box is 100 wide and
    // 200 tall. The lower bound of 1 keeps a degenerate matrix from giving a zero size.
    pic->height = std::max<int32_t>(1, int32_t(std::lround(pointDistance(&origin, &up))));
    pic->width = std::max<int32_t>(1, int32_t(std::lround(pointDistance(&origin, &right))));
    const DPPoint corners[4] = {mapPoint(m, 0, 0), mapPoint(m, 1, 0), mapPoint(m, 1, 1),
                                mapPoint(m, 0, 1)};
    // Starts as an empty box at the first corner, in the order top, left, bottom, right. Starting
    // from zeros would pull the page origin into the result.
    DPRect box{corners[0].y, corners[0].x, corners[0].y, corners[0].x};
    for (const DPPoint& c : corners) rectAddPoint(&c, &box);
    // The rotation can exchange edges, so the box is normalised afterwards; the intersections and
    // size calculations that follow rely on ordered edges.
    pageRotRect(frame, &box);
    rectNormalise(&box);
    pic->pageBox = box;
}

// The size of an image drawn through its mask image follows its pixel size
// at its resolution.
void placeMasked(PicItem* pic, DPPage* page, QuadSpace* frame) {
    DPRect box = *dpVisObjGetBBox(pic->image);
    pageRotRect(frame, &box);
    rectNormalise(&box);
    pic->pageBox = box;
    double xres = 0, yres = 0, w = 0, h = 0;
    dpImageComputeResolution(page, pic->image, &xres, &yres, &w, &h);
    // Pixels divided by pixels per point: 600 pixels at 144 dpi give 600 / 2 = 300 points. The
    // result is truncated, not rounded, and without a positive resolution the side of the box is
    // used instead.
    pic->height =
        yres > 0 ? int32_t(pic->pixelHeight / (yres / 72)) : int32_t(box.top - box.bottom);
    pic->width = xres > 0 ? int32_t(pic->pixelWidth / (xres / 72)) : int32_t(box.right - box.left);
}

// The array holds item pointers, hence the extra dereference. A box wholly to the left of the
// other goes first whatever the heights: 0..100 precedes 120..200. When the horizontal ranges meet
// or overlap, as 0..100 and 50..200 do, the higher top edge goes first; equal tops compare as
// equal.
int compareByPosition(const void* a, const void* b) {
    const DPRect& ra = (*static_cast<PicItem* const*>(a))->visibleBox;
    const DPRect& rb = (*static_cast<PicItem* const*>(b))->visibleBox;
    if (rb.left > ra.right) return -1;
    if (ra.left > rb.right) return 1;
    if (ra.top > rb.top) return -1;
    if (ra.top < rb.top) return 1;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Items

int32_t picNextSequence(KVNDoc* doc) {
    if (!doc) return 0;
    const int32_t n = doc->pictureCounter;
    // After 999999 the counter returns to 0, so a sequence number identifies a picture only within
    // a run of a million in the document.
    doc->pictureCounter = (doc->pictureCounter + 1) % KVN_PIC_SEQUENCE_MODULUS;
    return n;
}

// The new item is not linked into the page's list; pageEnumPictures does that. Sizes and colour
// data come from the engine's record, then the page box is placed, and only then can the clip and
// visible boxes be derived from it.
PicItem* picCreateFromImage(KVNPage* page, DPVisObj* image, int noMirrorTest) {
    if (!page || !dpVisObjIsImage(image)) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "picCreateFromImage");
        return nullptr;
    }
    auto* pic = reinterpret_cast<PicItem*>(dItemCreate(KVN_DITEM_PICTURE, page));
    if (!pic) return nullptr;
    pic->image = image;
    pic->enginePage = page->enginePage;
    pic->sequence = picNextSequence(page->doc);
    pic->renderScale = 1;
    DPObj* tag = dpVisObjGetPropsObj(image);
    if (tag && tag->type != DP_NULL) {
        auto* cell = pageTableFromTag(page, tag);
        // The cell is remembered only if it accepted the item, because picFree uses this pointer
        // to take the item out of the cell again.
        if (cell && tableCellAddItem(cell, &pic->item) == 0) pic->tableCell = cell;
    }
    // Both numbers start equal, but pageSortPictures overwrites number with the list position
    // while entityNumber keeps the value given here.
    pic->number = pic->entityNumber = page->itemIds++;
    DPObj* stream = dpImageGetStreamObj(image);
    pic->imageValue = stream && stream->type == DP_STREAM ? stream : nullptr;
    if (const DPPicInfo* info = dpImageGetPicInfo(image)) pic->info = *info;
    pic->pixelWidth = pic->info.width;
    pic->pixelHeight = pic->info.height;
    if (const DPImageData* data = pic->info.data) {
        pic->colourSpace = data->colour.space;
        pic->components = data->colour.count;
    }
    QuadSpace* frame = page->geometry.frame;
    if (dpVisObjHasMaskImage(image))
        placeMasked(pic, page->enginePage, frame);
    else
        placeByMatrix(pic, frame, noMirrorTest);
    if (picEnclosingClipGroup(image)) {
        pic->clipBox = *dpVisObjGetBBox(image);
        pageRotRect(frame, &pic->clipBox);
        rectNormalise(&pic->clipBox);
    } else {
        pic->clipBox = page->geometry.cropBox;
    }
    // The visible box is cut in two steps, first to the crop box and then to the clip box. It
    // decides later whether the item is dropped, where it sorts and whether kvnPageFindPictureAt
    // finds it.
    rectIntersect(&pic->visibleBox, &page->geometry.cropBox, &pic->pageBox);
    rectIntersect(&pic->visibleBox, &pic->visibleBox, &pic->clipBox);
    pic->item.box = pic->pageBox;
    return pic;
}

PicItem* picCreateFromStream(DPPage* page, DPStream* stream) {
    if (!page || !stream) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "picCreateFromStream");
        return nullptr;
    }
    auto* pic = static_cast<PicItem*>(kvnMalloc(sizeof(PicItem), "Picture Info from stream"));
    if (!pic) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Picture Info from stream");
        return nullptr;
    }
    // Zeroing leaves the item without page, table cell, palette or captions, so picFree can take
    // it like a page item, and kvnPicExpandTemplate rejects it for want of a page.
    memset(pic, 0, sizeof *pic);
    pic->item.kind = KVN_DITEM_PICTURE;
    pic->entityNumber = 2;
    pic->sequence = 1;
    pic->enginePage = page;
    pic->renderScale = 1;
    // When the engine has no record for the stream the item is still returned, with pixel sizes of
    // 0 and an empty page box; callers have to check the sizes.
    if (const DPPicInfo* info = dpImageGetInfo(page, stream)) pic->info = *info;
    pic->pixelWidth = pic->info.width;
    pic->pixelHeight = pic->info.height;
    if (const DPImageData* data = pic->info.data) {
        pic->colourSpace = data->colour.space;
        pic->components = data->colour.count;
    }
    // The order is top, left, bottom, right: a 640 by 480 image gets top 480, left 0, bottom 0 and
    // right 640.
    pic->pageBox = {float(pic->pixelHeight), 0, 0, float(pic->pixelWidth)};
    pic->visibleBox = pic->clipBox = pic->item.box = pic->pageBox;
    pic->height = pic->width = 1;
    return pic;
}

void picFree(PicItem* item) {
    if (!item) return;
    // The cell holds a pointer to the item, so it must let go before the memory is freed. The
    // page's list is not touched here; the caller unlinks the item first.
    if (item->tableCell)
        tableCellRemoveItem(static_cast<TableCell*>(item->tableCell), &item->item);
    item->tableCell = nullptr;
    free(item->palette);
    captionListFree(item->captions);
    free(item);
}

void picItemFree(PicItem* item) { picFree(item); }

void pageFreePictures(KVNPage* page) {
    if (!page) return;
    DItem* item = page->pictures;
    // The list head and the current picture are cleared before anything is freed, so the page
    // never points at a freed item during the loop.
    page->pictures = nullptr;
    page->currentPicture = nullptr;
    while (item) {
        DItem* next = item->next;
        picFree(reinterpret_cast<PicItem*>(item));
        item = next;
    }
}

// The area must have ordered edges, since the sizes are plain differences. Data owned by the item,
// such as its palette and captions, is left as it is.
void picFillRenderArea(PicItem* item, const DPRect* area) {
    if (!item || !area) return;
    // Adding 0.5 and truncating rounds half up: 99.5 becomes 100. A side under half a point gives
    // 0 pixels, and a pixel width of 0 is also the mark by which pageDropOffPagePictures removes
    // an item.
    item->pixelWidth = item->outputWidth = int32_t(area->right - area->left + 0.5f);
    item->pixelHeight = item->outputHeight = int32_t(area->top - area->bottom + 0.5f);
    item->info.width = item->pixelWidth;
    item->info.height = item->pixelHeight;
    item->info.decodedWidth = item->pixelWidth;
    item->info.decodedHeight = item->pixelHeight;
    // The borrowed image data is dropped together with the image and its stream value, so nothing
    // in the record still describes the earlier source.
    item->info.data = nullptr;
    item->colourSpace = DP_CS_DEVICE_RGB;
    item->components = 3;
    item->item.box = item->pageBox = item->visibleBox = item->clipBox = *area;
    // Assigned, not added: earlier flags are lost, so a further flag such as KVN_PIC_ALWAYS has to
    // be set after this call.
    item->flags = KVN_PIC_RENDERED;
    item->image = nullptr;
    item->imageValue = nullptr;
    // The displayed size is the area itself: one pixel a point.
    item->width = std::max<int32_t>(1, item->pixelWidth);
    item->height = std::max<int32_t>(1, item->pixelHeight);
}

// Unlike picCreateFromImage, this draws neither a sequence number nor an item number from the
// counters, and it leaves linking the item to the caller.
PicItem* picSetupRenderArea(KVNPage* page, const DPRect* area) {
    if (!page || !area) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "picSetupRenderArea");
        return nullptr;
    }
    auto* pic = reinterpret_cast<PicItem*>(dItemCreate(KVN_DITEM_PICTURE, page));
    if (!pic) return nullptr;
    pic->enginePage = page->enginePage;
    pic->renderScale = 1;
    picFillRenderArea(pic, area);
    return pic;
}

// ---------------------------------------------------------------------------
// The page's list

int pageEnumPictures(KVNPage* page) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    DPPage* engine = page->enginePage;
    Runway* runway = page->doc->runway;
    KVNProgress* progress = runway ? runway->progress : nullptr;
    int32_t count = 0;
    // The images are counted before any item is made, so a page over the limit costs one walk and
    // adds nothing to the list. The test must match that of the second loop.
    for (DPVisObj* o = dpPageGetVisListHead(engine); o; o = dpVisObjWalkNext(o))
        count += dpVisObjIsImage(o) && !dpVisObjIsHidden(engine, o);
    const int32_t limit = runway ? kvnRunwayGetLimit(runway, KVN_LIMIT_PAGE_COMPLEXITY) : 10000;
    // A count equal to the limit is still accepted. Passing it is not an error: 0 is returned and
    // the later list steps simply run on what is there.
    if (count > limit) {
        kvnProgressMessage(progress, 0, "Aborting image scan due to page complexity");
        return 0;
    }
    for (DPVisObj* o = dpPageGetVisListHead(engine); o; o = dpVisObjWalkNext(o)) {
        if (dpVisObjIsImage(o) && !dpVisObjIsHidden(engine, o)) {
            PicItem* pic = picCreateFromImage(page, o, 0);
            if (!pic) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            pic->item.next = page->pictures;
            page->pictures = &pic->item;
        }
        // The cancel stays recorded for the caller; the items made so far
        // are kept.
        if (kvnProgressCancelled(progress)) return 0;
    }
    return 0;
}

int pageDropCoveredPictures(KVNPage* page) {
    if (!page) return 0;
    bool anyArea = false;
    // Without a rendered area nothing can be covered, so the pairwise comparison below is skipped.
    for (DItem* d = page->pictures; d && !anyArea; d = d->next)
        anyArea = reinterpret_cast<PicItem*>(d)->flags & KVN_PIC_RENDERED;
    if (!anyArea) return 0;
    const DPRect& pageArea = page->geometry.cropBox;
    for (DItem* d = page->pictures; d; d = d->next) {
        auto* pic = reinterpret_cast<PicItem*>(d);
        if (pic->flags & KVN_PIC_RENDERED) continue;
        for (DItem* a = page->pictures; a; a = a->next) {
            const auto* area = reinterpret_cast<const PicItem*>(a);
            if (!(area->flags & KVN_PIC_RENDERED)) continue;
            // A render of the whole crop box replaces every ordinary picture, wherever it lies.
            // Otherwise more than 90 percent of the picture's visible box must be covered; exactly
            // 90 keeps it.
            if (rectEqual(&area->visibleBox, &pageArea) ||
                rectCoveredPercent(&pic->visibleBox, &area->visibleBox) > 90) {
                // The item is only marked, which keeps both list walks valid;
                // pageDropOffPagePictures does the freeing and so has to run afterwards.
                pic->pixelWidth = 0;
                break;
            }
        }
    }
    return 0;
}

int pageDropOffPagePictures(KVNPage* page) {
    if (!page) return 0;
    const DPRect& pageArea = page->geometry.cropBox;
    // The walk holds the address of the pointer that leads to the current item, so the head and
    // later items are unlinked by the same assignment. The link advances only past items that are
    // kept.
    DItem** link = &page->pictures;
    while (DItem* d = *link) {
        auto* pic = reinterpret_cast<PicItem*>(d);
        // A width of 0 is the mark from pageDropCoveredPictures, but an image whose record gave no
        // width is dropped by the same test.
        if (pic->pixelWidth != 0 && rectOverlap(&pic->visibleBox, &pageArea)) {
            link = &d->next;
            continue;
        }
        *link = d->next;
        if (page->currentPicture == d) page->currentPicture = nullptr;
        picFree(pic);
    }
    return 0;
}

int pageSortPictures(KVNPage* page) {
    if (!page) return 0;
    const int32_t count = pageCountPictures(page);
    // Leaving here for an empty list also protects the use of items[0] as the new head below.
    if (count == 0) return 0;
    auto* items =
        static_cast<PicItem**>(kvnMalloc(sizeof(PicItem*) * size_t(count), "Picture array"));
    if (!items) return KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for sorting images");
    int32_t n = 0;
    for (DItem* d = page->pictures; d; d = d->next) items[n++] = reinterpret_cast<PicItem*>(d);
    // Only pointers are sorted, so the items stay at their addresses and table cells and the
    // current picture remain valid. The list itself is relinked afterwards; if the array cannot be
    // allocated it keeps its old order.
    shell_sort(items, size_t(count), sizeof(PicItem*), compareByPosition);
    for (int32_t i = 0; i < count; i++) {
        items[i]->number = i;
        items[i]->item.next = i + 1 < count ? &items[i + 1]->item : nullptr;
    }
    page->pictures = &items[0]->item;
    free(items);
    return 0;
}

void picScanHook(KVNPage*) {}

// The order matters: covered items are marked before the drop step frees them, and sorting comes
// last so that the numbers have no gaps. Pointers to items of the earlier list are invalid after
// this call. After a cancel the remaining steps still run on the items made so far; on an error
// the partial list stays until the next build or pageFreePictures.
int pageBuildPictureList(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    pageFreePictures(page);
    if (int rc = pageEnumPictures(page)) return rc;
    if (int rc = pageDropCoveredPictures(page)) return rc;
    if (int rc = pageDropOffPagePictures(page)) return rc;
    if (int rc = pageSortPictures(page)) return rc;
    picScanHook(page);
    return 0;
}

int32_t pageCountPictures(const KVNPage* page) {
    int32_t n = 0;
    for (const DItem* d = page ? page->pictures : nullptr; d; d = d->next) n++;
    return n;
}

// ---------------------------------------------------------------------------
// Access

PicItem* kvnPageFindPictureAt(KVNPage* page, const DPRect* rect) {
    if (!page || !rect) return nullptr;
    // The first match in list order wins, so after pageSortPictures the item earliest in reading
    // position is returned when several fit.
    for (DItem* d = page->pictures; d; d = d->next) {
        auto* pic = reinterpret_cast<PicItem*>(d);
        if (rectWithin(&pic->visibleBox, rect)) return pic;
    }
    return nullptr;
}

DPVisObj* kvnPicGetVisObj(const PicItem* item) { return item ? item->image : nullptr; }

void kvnPicGetBox(const PicItem* item, DPRect* out) {
    if (item && out) rectSwapMidCopy(out, &item->visibleBox);
}

int32_t kvnPicGetFlags(const PicItem* item) { return item ? item->flags : 0; }

const char* picGetColourSpace(const PicItem* item) {
    return dpColourSpaceKindStr(item ? item->colourSpace : 0);
}

DPDict* picGetAnnot(const PicItem* item) { return item ? item->annot : nullptr; }

ichar* kvnPicExpandTemplate(PicItem* item, StyleObject* style, const ichar* text, int* length) {
    if (length) *length = 0;
    KVNPage* page = item ? item->item.page : nullptr;
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !style) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "No picture or style for a picture template");
        return nullptr;
    }
    Runway* runway = doc->runway;
    // The expansion finds its picture, style and document through shared state, so the values it
    // replaces are saved here and put back at the end. Nothing between may return early.
    DItem* previousPicture = page->currentPicture;
    void* previousImage = runway ? runway->exportImage : nullptr;
    StyleObject* previousStyle = kvnRunwayGetStyle(runway);
    KVNDoc* previousDoc = kvnRunwayGetDoc(runway);
    page->currentPicture = &item->item;
    page->geometry.outputArea = item->visibleBox;
    doc->currentPage = page->index;
    kvnRunwaySetDoc(runway, doc);
    kvnRunwaySetStyle(runway, style);
    // A render area has no image object, so the export image set by the caller stays in force for
    // it.
    if (runway && item->image) runway->exportImage = item->image;
    // Analysing a page that never was keeps this item: a page's first
    // analysis has no list to free.
    if (!page->analysed && !page->pictures) kvnPageEnsureAnalysed(page);
    ichar* result = nullptr;
    if (!text) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No valid text to parse");
        // The length of -1 tells a null template from a missing picture or style, which leaves the
        // length at 0.
        if (length) *length = -1;
    } else {
        kvnRunwaySetExpandMode(runway, 0);
        result = kvnDocExpandTemplate(doc, styleGetOutputMap(style), text, length);
    }
    page->currentPicture = previousPicture;
    if (runway) runway->exportImage = previousImage;
    kvnRunwaySetStyle(runway, previousStyle);
    kvnRunwaySetDoc(runway, previousDoc);
    // The current page is reset to -1 rather than to its earlier value; a caller working on a page
    // has to set it again.
    doc->currentPage = -1;
    return result;
}

ichar* kvnPicExpandTemplateC(PicItem* item, StyleObject* style, const char* text, int* length) {
    // A null text is passed on instead of copied, so that it is reported in one place, with length
    // -1.
    if (!text) return kvnPicExpandTemplate(item, style, nullptr, length);
    ichar* copy = istrdupc(text);
    if (!copy) {
        if (length) *length = 0;
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Template copy");
        return nullptr;
    }
    ichar* result = kvnPicExpandTemplate(item, style, copy, length);
    free(copy);
    return result;
}

DPVisObj* picEnclosingClipGroup(DPVisObj* obj) {
    // The search begins at the parent, so an object that is itself a clip group does not count as
    // its own enclosure.
    for (DPVisObj* p = dpVisObjGetParent(obj); p; p = dpVisObjGetParent(p))
        if (dpVisObjGetType(p) == DP_VIS_GROUP && dpGroupGetKind(p) == DP_GROUP_CLIP) return p;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Rendering page areas

int picSmoothRender(const char* path, int noAutoGrayscale) {
    kvnMagickStart();
    // Registered before the image is declared, so on leaving the image is freed first and the
    // library is stopped after it.
    KVN_ON_EXIT { kvnMagickStop(); };
    char partial[KVN_PATH_SIZE] = "";
    KVNOwned<KVNMagick, kvnMagickFree> image(kvnMagickRead(path));
    int rc = image ? 0 : kvnErrorOr(KVN_ERR_IMAGE_LIBRARY);
    // Integer halving with a floor of 1: 801 by 1 pixels become 400 by 1.
    if (rc == 0)
        rc = kvnMagickResize(image.get(), std::max(1, kvnMagickWidth(image.get()) / 2),
                             std::max(1, kvnMagickHeight(image.get()) / 2));
    if (rc == 0 && noAutoGrayscale) rc = kvnMagickKeepColour(image.get());
    // Written beside and renamed over, so a failure leaves the full-size render.
    if (rc == 0) {
        // The file is opened only to reserve a name and closed at once, since the library writes
        // by path. Lying beside the target it is on the same file system, which rename needs.
        FILE* f = kvnTempFileBeside(path, partial);
        if (f)
            fclose(f);
        else
            rc = KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write beside %s, %s", path,
                          strerror(errno));
    }
    if (rc == 0) rc = kvnMagickWrite(image.get(), partial, nullptr, KVN_MAGICK_DEFAULT, 0);
    if (rc == 0 && rename(partial, path) != 0)
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot replace %s, %s", path, strerror(errno));
    if (rc == 0) return 0;
    // An empty name means that no temporary file was reached; otherwise a failed write or rename
    // must not leave it behind.
    if (partial[0]) unlink(partial);
    // The text is copied first because KVN_FAIL records a new error that quotes it. Whatever step
    // failed, the caller gets KVN_ERR_SYSTEM with the original message inside.
    const std::string text = kvnErrorText();
    return KVN_FAIL(KVN_ERR_SYSTEM, "Could not smooth Page Render with ImageMagick. %s",
                    text.c_str());
}
