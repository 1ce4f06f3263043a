// The placing commands: each reads its settings once, then places per page
// of its range.
#include <cstdio>
#include <cstring>
#include <utility>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnplace.h"
#include "zadevodediz/commands/tscmd_objlist.h"
#include "zadevodediz/commands/tscmd_place.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsresult.h"

namespace {

// The command's page range; a first page the document does not have is
// refused (19) instead of visiting no page and answering OK.
int readRange(ServerContext* ctx, EzxmlNode* command, int32_t* first, int32_t* last,
              char* restriction) {
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    if (int rc = loadPageRange(ctx, command, first, last, restriction)) return rc;
    // Only the first page is held against the count here. Indexes start at 0, so in a document of
    // 5 pages a request for page 6 arrives as 5 and is refused, and the message adds 1 to show it
    // as 6 again.
    const int32_t count = int32_t(kvnDocGetPageCount(ctx->doc));
    if (*first >= count)
        return KVN_FAIL(KVN_ERR_RANGE, "Page number %lld of %d pages", (long long)*first + 1,
                        int(count));
    return 0;
}

// The command's range walked forwards, saving in blocks with `blocks`.
int eachPage(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result, int blocks,
             TSPageCallback callback, void* user, int32_t* firstOut = nullptr) {
    int32_t first = 0, last = 0;
    char restriction = 'A';
    if (int rc = readRange(ctx, command, &first, &last, &restriction)) return rc;
    // Written before the walk starts, so the caller knows the first page whatever the walk
    // returns.
    if (firstOut) *firstOut = first;
    return tsForEachPage(ctx, first, last, restriction, 0, blocks, command, result, callback, user);
}

// Reads an optional percentage. A missing child is no error and leaves -1, which means no
// tolerance, whereas a 0 in the command is a real limit of zero percent. Unreadable text also
// leaves -1 but returns the reader's code.
int tolerance(EzxmlNode* command, const char* name, int* out) {
    *out = -1;
    const char* text = tsChildText(command, name);
    if (!text) return 0;
    int32_t value = 0;
    if (int rc = tsReadInteger(text, name, &value)) return rc;
    *out = value;
    return 0;
}

void setOid(ServerContext* ctx, EzxmlNode* result, const char* name, DPPage* page, DPVisObj* obj) {
    tsAddOidAttrNamed(ctx, page, obj, result, name);
}

// ---------------------------------------------------------------------------
// PDF pages

struct PdfPass {
    // One record serves the whole walk. It carries the settings into every page and brings the
    // target page and the placed objects of the latest placing back to placePdfCommand.
    TSPlace request;
    int rapid;
};

int placePdfPage(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode*, void* user) {
    auto* pass = static_cast<PdfPass*>(user);
    TSPlace& r = pass->request;
    // Every page fits into the same rectangle: the placing writes back
    // the one it covered.
    const DPRect kept = r.rect;
    int xTolerance = -1, yTolerance = -1;
    if (int rc = tolerance(command, "XTolerance", &xTolerance)) return rc;
    if (int rc = tolerance(command, "YTolerance", &yTolerance)) return rc;
    r.info.targetPage = page;
    tsProgressLog(ctx, "Placing '%s' page %d on page %d", r.info.sourcePath,
                  int(r.info.sourcePage + 1), int(page));
    // Both workers run with reporting on, so a size that differs from the rectangle gives a
    // warning. Only tsPlacePdf adds Status OK by itself; for the rapid way tsCmdPlacePdf sets it
    // after the walk.
    int rc = pass->rapid ? tsPlaceRapid(ctx, &r, xTolerance, yTolerance, 1)
                         : tsPlacePdf(ctx, &r, xTolerance, yTolerance, 1, 1);
    if (rc) return rc;
    r.rect = kept;
    return 0;
}

// A null docUsed means that the placed objects are not described in the result. When docUsed is
// given, lastPage must be given too, as it is written without a test.
int placePdfCommand(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result, int rapid,
                    DPDOC** docUsed, int32_t* lastPage) {
    PdfPass pass{};
    if (int rc = tsReadPlaceSettings(ctx, command, &pass.request)) return rc;
    pass.rapid = rapid;
    // Must be taken before the walk, to be compared with the document found after it. A missing
    // document is tolerated here because readRange refuses it.
    DPDOC* before = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (int rc = eachPage(ctx, command, result, 1, placePdfPage, &pass)) return rc;
    if (docUsed) {
        // A pass that saved and reopened the document left no placed
        // objects to describe.
        DPDOC* after = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
        *docUsed = after == before ? after : nullptr;
        *lastPage = pass.request.info.targetPage;
        // Only the page visited last is described, since targetPage is overwritten on each page.
        // For pages 1 to 3 with none left out, that is index 2.
        if (*docUsed && pass.request.info.firstPlaced) {
            DPVisObj* f = pass.request.info.firstPlaced;
            DPVisObj* l = pass.request.info.lastPlaced;
            // The count takes in the group itself, so a group with a single object in it counts 2,
            // the value tested below.
            int32_t count = tsCountListedObjects(&f, &l);
            // The group that holds the placed content gives way to its
            // children when asked, or when it holds a single object.
            if ((pass.request.ungrouped || count == 2) && f->kind == DP_VIS_GROUP) {
                // Both children are fetched while the group still exists, because dpGroupDissolve
                // takes it away.
                DPVisObj* firstChild = dpGroupGetFirstChild(f);
                DPVisObj* lastChild = dpGroupGetLastChild(f);
                // An empty group stays as it is, as it has no child that could become the new
                // start of the run.
                if (firstChild) {
                    // The end of the run must not stay on a group that is about to go. If the
                    // group is both start and end, its last child becomes the end; any other end
                    // object is kept.
                    if (l == f || dpGroupContains(f, l)) l = l == f ? lastChild : l;
                    dpGroupDissolve(f);
                    f = firstChild;
                    // Counted again because the dissolved group no longer belongs to the run and
                    // must not show in the Count attribute.
                    count = tsCountListedObjects(&f, &l);
                    if (DPPage* p = dpDocGetLoadedPage(*docUsed, *lastPage)) dpPageSetModified(p);
                    kvnErrorTolerate("a page not loaded cannot be marked");
                }
            }
            pass.request.info.firstPlaced = f;
            pass.request.info.lastPlaced = l;
            // Added before the page is looked up, so a page that is not loaded still gets its
            // Count but no Start, End or list.
            tsAddIntAttr(result, "Count", count, ctx->textArena);
            DPPage* page = dpDocGetLoadedPage(*docUsed, *lastPage);
            if (!page) {
                kvnErrorTolerate("a page not loaded has nothing to list");
                return 0;
            }
            setOid(ctx, result, "Start", page, f);
            setOid(ctx, result, "End", page, l);
            return tsListPageObjects(ctx, result, page, f, l);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Images

int placeImage(ServerContext* ctx, int32_t page, EzxmlNode*, EzxmlNode*, void* user) {
    auto* r = static_cast<TSPlace*>(user);
    const DPRect kept = r->rect;
    r->info.targetPage = page;
    // Cleared for each page, so that the object of the previous page is not taken for this one
    // when the engine reports none.
    r->info.inserted = nullptr;
    tsProgressLog(ctx, "Placing '%s' page %d on page %d", r->info.sourcePath,
                  int(r->info.sourcePage + 1), int(page));
    if (int rc = dpPageInsertImage(&r->info)) return kvnErrorOr(rc);
    DPVisObj* inserted = r->info.inserted;
    // When the engine names no object, the last visual on the page is taken as the new one, but
    // only if it is an image or a group. Anything else means that nothing was inserted.
    if (!inserted) {
        DPPage* p = dpDocGetPage(r->info.target, page);
        if (!p) return kvnErrorOr(KVN_ERR_RANGE);
        inserted = dpPageGetLastVisual(p);
        dpPageFree(p);
        if (!inserted || (inserted->kind != DP_VIS_IMAGE && inserted->kind != DP_VIS_GROUP))
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "No object inserted for placeImage");
        r->info.inserted = inserted;
    }
    inserted->id = dpNextVisualId();
    if (inserted->kind == DP_VIS_GROUP)
        if (DPVisObj* c = dpGroupGetFirstChild(inserted)) dpVisListAssignIds(c, 0);
    setResultStatusOK(ctx);
    r->rect = kept;
    return 0;
}

// ---------------------------------------------------------------------------
// Shapes

int drawOnPage(ServerContext* ctx, int32_t page, EzxmlNode*, EzxmlNode*, void* user) {
    auto* d = static_cast<TSDraw*>(user);
    d->page = page;
    return drawRect(ctx, d);
}

int drawObjectsOnPage(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode*, void*) {
    // In ezxml, next leads to the next sibling of the same name, so other children are passed
    // over. The shapes are read again for every page and drawn in document order; the first
    // failure stops the page and leaves the earlier shapes drawn. Without a Draw child the page
    // succeeds untouched.
    for (EzxmlNode* e = ezxml_child_named(command, "Draw"); e; e = e->next)
        if (int rc = tsDrawElement(ctx, e, page)) return rc;
    return 0;
}

// ---------------------------------------------------------------------------
// Text

struct TextPass {
    // Once warned is set on one page it stays set, and tsCmdPlaceText then leaves out the final
    // Status OK.
    TSText text;
    int warned;
};

int placeTextOnPage(ServerContext* ctx, int32_t page, EzxmlNode*, EzxmlNode* result, void* user) {
    auto* pass = static_cast<TextPass*>(user);
    TSText& t = pass->text;
    t.page = page;
    tsProgressLog(ctx, "Placing Text on page %d", int(page));
    // Both values must be 0 for a point. Left 72 and top 700 with nothing else is a point, but a
    // box with bottom 0 and right 300 is still a box.
    if (t.rect.bottom == 0 && t.rect.right == 0) return tsPlaceTextAtPoint(ctx, &t);
    KVNPlaceText block{};
    block.page = page;
    // The pointer is lent, not handed over: the same text serves every page and is freed once,
    // when tsCmdPlaceText ends.
    block.text = t.text;
    snprintf(block.fontName, sizeof block.fontName, "%s", t.fontName);
    snprintf(block.fontPath, sizeof block.fontPath, "%s", t.fontPath);
    block.size = t.size;
    block.fill = t.fill;
    block.stroke = t.stroke;
    block.align = t.align;
    block.box = t.rect;
    // The flag is not tied to a document or page, so it is reset right before placing to make the
    // check below speak for this text alone.
    dpSetCharsMissing(0);
    if (int rc = kvnDocPlaceText(ctx->doc, &block)) return rc;
    if (block.galley) {
        DPPage* p = dpDocGetLoadedPage(kvnDocGetEngineDoc(ctx->doc), page);
        if (p)
            if (int rc = tsListPageObjects(ctx, result, p, block.galley, block.galley)) return rc;
    }
    if (!dpAllCharsAvailable() && t.fontName[0]) {
        // Large enough for the longest name: 42 characters of message, at most 511 of font name
        // and the terminator make 554.
        char text[640];
        snprintf(text, sizeof text, "Some characters not available in the font %s", t.fontName);
        tsSetResultWarning(ctx, 11, text);
        pass->warned = 1;
    }
    kvnErrorClear();  // the placing answered for itself
    return 0;
}

// ---------------------------------------------------------------------------
// Watermarks

int watermarkPage(ServerContext* ctx, int32_t page, EzxmlNode*, EzxmlNode*, void* user) {
    auto* r = static_cast<TSPlace*>(user);
    DPPage* p = dpDocGetPage(r->info.target, page);
    if (!p) return kvnErrorOr(KVN_ERR_RANGE);
    DPRect crop{};
    dpPageGetCropBox(p, &crop);
    dpPageFree(p);
    // The fitting and the tile loop below rely on top being above bottom and right being beyond
    // left, so a box of top 0 and bottom 842 is turned into 842 and 0.
    if (crop.top < crop.bottom) std::swap(crop.top, crop.bottom);
    if (crop.right < crop.left) std::swap(crop.right, crop.left);
    r->info.targetPage = page;
    r->info.beginEdit = nullptr;
    tsProgressLog(ctx, "Watermarking page %d", int(page));
    if (r->info.fitType != DP_FIT_TILE) {
        // Set afresh from the crop box of each page, so the rectangle written back by the previous
        // placing does not matter.
        r->rect = crop;
        r->rectGiven = 1;
        if (int rc = tsPlacePdf(ctx, r, -1, -1, 0, 0)) return rc;
        setResultStatusOK(ctx);
        return 0;
    }
    // Tiles: a grid of equal cells from the first, which the engine chooses
    // from the tile offsets and the watermark's size.
    r->rect = DPRect{};
    // The rectangle counts as given although it is empty: the first placing fills it with the cell
    // it covered, which is read back as the pattern for the grid.
    r->rectGiven = 1;
    // No editing of the page's text between the tiles: it would gather the
    // tiles' text into galleys and part the run the form is made of.
    if (int rc = tsPlacePdf(ctx, r, -1, -1, 0, 0)) return rc;
    DPRect cell = r->rect;
    const float stepX = cell.right - cell.left, stepY = cell.top - cell.bottom;
    // The outer end of the first tile has to be saved now, because each further tile overwrites
    // firstPlaced and lastPlaced. Behind the content, later tiles go in before earlier ones, so
    // the first tile holds the end of the run, otherwise its start.
    DPVisObj* runEnd = r->info.behind ? r->info.lastPlaced : r->info.firstPlaced;
    // A cell without width or height cannot be stepped, so the single tile already placed is then
    // the whole run.
    if (stepX > 0 && stepY > 0) {
        const float rowLeft = cell.left, rowRight = cell.right;
        // Enough cells to cover the box from the first, and no more: a
        // hostile offset cannot make the grid endless.
        const double cells = (double(crop.right - cell.left) / stepX + 2) *
                             (double(crop.top - cell.bottom) / stepY + 2);
        // For a box of 600 by 800 and tiles of 100 by 200 from its lower left corner the estimate
        // is (6 + 2) * (4 + 2) = 48, while 24 tiles are placed. The limit thus works on a generous
        // count.
        if (cells > 100000)
            return KVN_FAIL(KVN_ERR_LIMIT, "Watermark tile of %.2f x %.2f too small for the page",
                            double(stepX), double(stepY));
        // The step comes before the placing, as the first cell is already filled. Rows run left to
        // right and then upwards.
        for (;;) {
            cell.left += stepX;
            cell.right += stepX;
            // The test looks at the left edge, so a tile that sticks out on the right is still
            // placed. With a width of 250 from 0 in a box of 600, tiles start at 0, 250 and 500.
            // The bottom edge is tested likewise for rows.
            if (cell.left >= crop.right) {
                cell.top += stepY;
                cell.bottom += stepY;
                cell.left = rowLeft;
                cell.right = rowRight;
                if (cell.bottom >= crop.top) break;
            }
            // The grid position is kept in cell and copied for each tile, because the placing
            // writes into r->rect and would otherwise shift the following steps.
            r->rect = cell;
            if (int rc = tsPlacePdf(ctx, r, -1, -1, 0, 0)) return rc;
        }
    }
    DPVisObj* otherEnd = r->info.behind ? r->info.firstPlaced : r->info.lastPlaced;
    DPVisObj* first = r->info.behind ? otherEnd : runEnd;
    DPVisObj* last = r->info.behind ? runEnd : otherEnd;
    // Fetched again because the earlier page reference was released once the crop box had been
    // read.
    p = dpDocGetPage(r->info.target, page);
    if (!p) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT { dpPageFree(p); };
    if (first && last)
        if (int rc = dpPageAddWatermarkForm(p, &r->info, first, last)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

}  // namespace

int tsCmdPastePdf(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    // The two variables are not read afterwards; passing them is what makes placePdfCommand
    // describe the placed objects.
    DPDOC* doc = nullptr;
    int32_t lastPage = 0;
    return placePdfCommand(ctx, command, result, 0, &doc, &lastPage);
}

int tsCmdPlacePdf(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    if (int rc = placePdfCommand(ctx, command, result, 1, nullptr, nullptr)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsCmdPlaceImage(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    TSPlace request{};
    if (int rc = tsReadImageSettings(ctx, command, &request)) return rc;
    // The pointer leads into this very record, so the request must stay in place during the walk;
    // a copy would still point at the original's rectangle.
    request.info.targetRect = &request.rect;
    request.info.targetGiven = request.rectGiven;
    int32_t first = 0;
    if (int rc = eachPage(ctx, command, result, 1, placeImage, &request, &first)) return rc;
    int32_t listed = first;
    if (tsChildText(command, "CurrentPage")) {
        int32_t current = 0;
        if (int rc = tsReadInteger(tsChildText(command, "CurrentPage"), "CurrentPage", &current))
            return rc;
        // CurrentPage counts from 1, so 3 lists index 2. Without it, the first page of the range
        // is listed.
        listed = current - 1;
    }
    DPPage* page = ctx->doc ? dpDocGetLoadedPage(kvnDocGetEngineDoc(ctx->doc), listed) : nullptr;
    DPVisObj* obj = page ? dpPageGetLastVisual(page) : nullptr;
    if (obj && (obj->kind == DP_VIS_IMAGE || obj->kind == DP_VIS_GROUP)) {
        tsAddIntAttr(result, "Count", 1, ctx->textArena);
        setOid(ctx, result, "Start", page, obj);
        setOid(ctx, result, "End", page, obj);
        if (int rc = tsListPageObjects(ctx, result, page, obj, obj)) return rc;
    }
    kvnErrorTolerate("a page not loaded has nothing to list");
    setResultStatusOK(ctx);
    return 0;
}

int tsCmdDraw(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    TSDraw draw{};
    // The draw record points at these two colours instead of holding copies, so they have to live
    // until the walk is over.
    DPColour fill{}, stroke{};
    if (int rc = drawShapeLoadInfoFromXML(ctx, command, &draw, &fill, &stroke)) return rc;
    KVN_ON_EXIT { tsDrawFree(&draw); };
    if (int rc = eachPage(ctx, command, result, 1, drawOnPage, &draw)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsCmdDrawObjects(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    // No settings are read beforehand, so a faulty Draw element shows up only when the first page
    // is drawn.
    if (int rc = eachPage(ctx, command, result, 1, drawObjectsOnPage, nullptr)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsCmdPlaceText(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    TextPass pass{};
    // Set up before the reading, so that text allocated by a reader that then fails is freed as
    // well.
    KVN_ON_EXIT { tsTextFree(&pass.text); };
    if (int rc = tsReadTextSettings(ctx, command, &pass.text)) return rc;
    if (int rc = eachPage(ctx, command, result, 1, placeTextOnPage, &pass)) return rc;
    if (!pass.warned) setResultStatusOK(ctx);
    return 0;
}

// The only command here that walks its range without saving in blocks.
int tsCmdWatermark(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    TSPlace request{};
    if (int rc = tsReadWatermarkSettings(ctx, command, &request)) return rc;
    // Every page of the range is marked, however long the range: marking a
    // sample of pages would leave most of them bare and still answer OK.
    if (int rc = eachPage(ctx, command, result, 0, watermarkPage, &request)) return rc;
    setResultStatusOK(ctx);
    return 0;
}
