// Imposition commands.
#include "zadevodediz/commands/tscmd_impose.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "dpd/edit/dpimpose.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagetree.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/io/kvnfile.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsreaders.h"

namespace {

// Lays pages out on sheets in two ways. The booklet and n-up handlers fill a request from the XML,
// have the engine place the open document's pages on a new document made from the template, and
// swap that in for the open one only when all went well. For booklets the page order is worked out
// first, as lists whose pairs are the halves of a sheet side. The handler for two files instead
// works on the open document itself, resizing its pages one by one and placing a page of each file
// on them.
const char kNewDocumentName[] = "New Document.pdf";
// Applies to a count given in the command and to one worked out for booklets, as both end up in
// numOutputPages.
constexpr int32_t kMaxSheets = 100000;

int tagMissing(const char* tag, const char* parent) {
    return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read xml file, <%s> tag missing for <%s>", tag,
                    parent);
}

// An optional whole-number child: `out` stays when the child is missing.
int readOptionalInteger(EzxmlNode* command, const char* name, int32_t* out) {
    const char* text = tsChildText(command, name);
    return text ? tsReadInteger(text, name, out) : 0;
}

// A 1-based number of the command made 0-based; the lowest stays the lowest
// (out of range either way) instead of wrapping round.
int32_t oneBased(int32_t v) { return int32_t(std::max<int64_t>(int64_t(v) - 1, INT32_MIN)); }

// SinglePage (1-based in the command, 0-based here; -1 for all sheets) and
// NumOutputPages.
int readSheetChoice(EzxmlNode* command, DPImposeRequest* r) {
    int32_t single = 0;
    if (int rc = readOptionalInteger(command, "SinglePage", &single)) return rc;
    // The tag's presence is looked up separately, since `single` alone cannot tell a missing tag
    // from a given 0. SinglePage 3 becomes 2.
    r->singleSheet = tsChildText(command, "SinglePage") ? oneBased(single) : -1;
    // A missing tag keeps the caller's default, which is the booklet's side count or -1, so
    // callers set that before they come here.
    if (int rc = readOptionalInteger(command, "NumOutputPages", &r->numOutputPages)) return rc;
    // Every sheet asked for is made before any page is placed.
    if (r->numOutputPages > kMaxSheets)
        return KVN_FAIL(KVN_ERR_LIMIT, "NumOutputPages %d is above the limit of %d sheets",
                        int(r->numOutputPages), int(kMaxSheets));
    return 0;
}

// The sheet document takes the open document's place (whose engine
// document goes with it); output-name macros then see the new document's name.
int adoptSheets(ServerContext* ctx, DPDOC* sheets) {
    kvnDocFree(ctx->doc);
    ctx->doc = nullptr;
    // Copied before the handover, after which `sheets` no longer belongs to this function.
    const std::string path = sheets->path;
    // The store has to come first: the adopting call gets no document as an argument and takes up
    // the one left there.
    tsHandOverStore(sheets);
    ctx->doc = tsHandOverAdopt(ctx, path.empty() ? nullptr : path.c_str());
    if (!ctx->doc) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The setting belongs to the document object, and this is a new one, so it has to be applied
    // again.
    kvnDocSetUseZones(ctx->doc, ctx->zoneControl);
    ctx->inputPath = kNewDocumentName;
    return 0;
}

// Imposes the open document onto a new sheet document, which replaces the
// open document only on success.
int impose(ServerContext* ctx, DPImposeRequest* r, DPImposeSource* source) {
    // Belongs to this function until adoptSheets takes it over: freed here when the imposing
    // fails, not touched after the handover. The open document stays in place while its pages are
    // being read.
    DPDOC* sheets = tsNewSheetDocument(ctx);
    if (!sheets) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    r->outDoc = sheets;
    r->source = source;
    if (int rc = dpCombinePages(r)) {
        dpDocFree(sheets);
        return rc;
    }
    return adoptSheets(ctx, sheets);
}

// The pointer is borrowed from the open document and dangles once adoptSheets has freed that. Null
// comes with the error already recorded.
DPDOC* sourceDoc(ServerContext* ctx) {
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (!doc) KVN_ERROR(KVN_ERR_NOT_EXIST, "No document open");
    return doc;
}

// One booklet of m pages from page `first`: its list of sheet-side halves.
std::vector<int32_t> bookletList(int32_t first, int32_t m, int32_t pageCount, int duplex) {
    std::vector<int32_t> list;
    if (m == 1) {
        // One page takes one sheet side, duplex or not; the next booklet
        // starts on the next page.
        list = {-1, first};
        return list;
    }
    // Pads the booklet to a multiple of four, the pages on one folded sheet: 6 pages get 2 blanks
    // and 8 slots, 8 pages get none.
    const int32_t blanks = (4 - m % 4) % 4, slots = m + blanks;
    // Without duplex the sides alternate which half holds the outer page. For a booklet of the
    // whole document, an odd page count means 1 or 3 blanks, so the first full pair falls on an
    // odd k and puts the inner page first.
    bool outerFirst = pageCount % 2 == 0;
    for (int32_t k = 0; k < slots / 2; k++) {
        // The pair closes in from both ends, outer going down and inner going up. Six pages from 0
        // with duplex give (-1,0), (-1,1), (5,2), (4,3); without duplex they give (-1,0), (1,-1),
        // (5,2), (3,4).
        const int32_t outer = first + slots - 1 - k, inner = first + k;
        // The blanks stand for the slots after the last page, which are the outer halves of the
        // first pairs.
        if (k < blanks) {
            if (duplex || k % 2 == 0)
                list.insert(list.end(), {-1, inner});
            else
                list.insert(list.end(), {inner, -1});
        } else if (duplex || outerFirst) {
            list.insert(list.end(), {outer, inner});
            outerFirst = duplex || !outerFirst;
        } else {
            list.insert(list.end(), {inner, outer});
            outerFirst = true;
        }
    }
    return list;
}

// The open document's page box on the page as displayed, normalised.
int viewedCropBox(DPPage* page, DPRect* out) {
    dpPageGetCropBox(page, out);
    DPPageRotation rotation{};
    dpPageGetRotation(page, &rotation);
    pageRotRect(&rotation, out);
    // Has to follow the rotation, which can leave the edges swapped; the sizes tested below would
    // then come out negative.
    rectNormalise(out);
    // Callers divide by these sizes, so an empty box has to be refused here.
    if (out->right - out->left <= 0 || out->top - out->bottom <= 0)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "An empty page box on page %d",
                        int(page->pageNum + 1));
    return 0;
}

// Owns the two source documents and frees them when it goes out of scope. Pass it by reference,
// because a copy would free them a second time.
struct FilePair {
    DPDOC* docs[2] = {nullptr, nullptr};
    ~FilePair() { close(); }
    void close() {
        for (DPDOC*& d : docs) {
            dpDocFree(d);
            d = nullptr;
        }
    }
    // Closes first, so it can be called again on an open pair. If the second file fails, the first
    // stays held until the next close or the destructor.
    int open(const char* const paths[2]) {
        close();
        for (int k = 0; k < 2; k++) {
            docs[k] = dpDocOpen(paths[k], nullptr, 0);
            if (!docs[k]) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
        }
        return 0;
    }
};

// Page i of the open document resized to hold page i of both files side by
// side, 10 points apart, each placed at its natural size.
int imposePagePair(ServerContext* ctx, FilePair& files, int32_t i) {
    // Fetched anew for each pair, because the caller saves and reopens the open document during
    // long runs.
    DPDOC* doc = kvnDocGetEngineDoc(ctx->doc);
    float width[2], height[2];
    // Both pages are measured, and checked to exist, before the open document's page is changed,
    // since its new size depends on both.
    for (int k = 0; k < 2; k++) {
        if (i >= files.docs[k]->pageCount)
            return KVN_FAIL(KVN_ERR_RANGE, "Page number %d of %d pages", int(i + 1),
                            int(files.docs[k]->pageCount));
        DPPage* page = dpDocGetPage(files.docs[k], i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        DPRect box{};
        // The result is held back so that the page is freed on failure as well.
        int rc = viewedCropBox(page, &box);
        dpPageFree(page);
        if (rc) return rc;
        width[k] = box.right - box.left;
        height[k] = box.top - box.bottom;
    }
    if (i >= doc->pageCount)
        return KVN_FAIL(KVN_ERR_RANGE, "Page number %d of %d pages", int(i + 1),
                        int(doc->pageCount));
    DPPage* target = dpDocGetPage(doc, i);
    if (!target) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(target); };
    DPRect viewed{};
    if (int rc = viewedCropBox(target, &viewed)) return rc;
    // Width is shared out and height is the taller of the two. Pages of 300 by 400 and 200 by 500
    // on a page shown as 600 by 800 give sx = 510 / 600 = 0.85 and sy = 500 / 800 = 0.625.
    float sx = (width[0] + width[1] + 10) / (viewed.right - viewed.left);
    float sy = std::max(height[0], height[1]) / (viewed.top - viewed.bottom);
    // The factors apply to the unrotated boxes.
    if (dpPageGetRotate(target) % 180 != 0) std::swap(sx, sy);
    if (int rc = dpPageScale(target, nullptr, 1, nullptr, 0, 1, sx, sy)) return rc;
    DPRect crop{};
    // Read again because the scaling has changed the box; the placing below starts from its new
    // lower left corner.
    dpPageGetCropBox(target, &crop);
    rectNormalise(&crop);
    float left = crop.left;
    for (int k = 0; k < 2; k++) {
        // The values are top, left, bottom and right. Both pages stand on the bottom edge; with
        // widths 300 and 200 and a left edge of 0 they cover 0 to 300 and 310 to 510.
        DPRect rect{crop.bottom + height[k], left, crop.bottom, left + width[k]};
        DPPlaceInfo p{};
        p.target = doc;
        p.targetPage = i;
        p.sourceDoc = files.docs[k];
        p.sourcePage = i;
        p.targetRect = &rect;
        p.fitType = DP_FIT_NATURAL;
        if (int rc = placePageImport(&p)) return rc;
        left += width[k] + 10;
    }
    return 0;
}

}  // namespace

DPDOC* tsNewSheetDocument(ServerContext* ctx) {
    const char* path = ctx->newDocumentPath ? ctx->newDocumentPath : kNewDocumentName;
    DPDOC* sheets = dpDocOpen(path, nullptr, 0);
    if (!sheets) return nullptr;
    DPPage* first = dpDocGetPage(sheets, 0);
    // The template must have a first page; it is scaled only when the command document asked for a
    // new document, and otherwise keeps the template's size.
    int rc = first ? (ctx->newDocument ? tsScaleToNewDocumentSize(ctx, first) : 0)
                   : kvnErrorOr(KVN_ERR_RANGE);
    dpPageFree(first);
    if (rc) {
        dpDocFree(sheets);
        return nullptr;
    }
    return sheets;
}

int tsReadImposeMargins(EzxmlNode* command, DPImposeRequest* r) {
    // Set before Margin is looked up, so it also holds when Margin is there without a Border.
    r->border = -1;
    EzxmlNode* margin = ezxml_child_named(command, "Margin");
    if (!margin) return 0;
    const struct {
        const char* name;
        float* value;
    } edges[] = {{"Top", &r->marginTop},
                 {"Left", &r->marginLeft},
                 {"Bottom", &r->marginBottom},
                 {"Right", &r->marginRight}};
    for (const auto& e : edges) {
        const char* text = tsChildText(margin, e.name);
        if (!text) return tagMissing(e.name, "Margin");
        if (int rc = tsReadReal(text, e.name, e.value)) return rc;
    }
    if (const char* border = tsChildText(margin, "Border"))
        return tsReadReal(border, "Border", &r->border);
    return 0;
}

int loadImposePageOrder(EzxmlNode* command, int32_t pageCount, int duplex, TSImposeOrder* order) {
    order->lists.clear();
    order->outputPages = -1;
    // Pages elements win: when there is one, PagesPerBooklet is not read and the output count
    // stays -1.
    if (EzxmlNode* pages = ezxml_child_named(command, "Pages")) {
        for (; pages; pages = pages->next) {
            // The text is cut at every space: what follows the last one is
            // not read.
            std::vector<int32_t> list;
            const std::string text = pages->txt ? pages->txt : "";
            for (size_t start = 0, space; (space = text.find(' ', start)) != std::string::npos;
                 start = space + 1) {
                // Several spaces in a row count as one separator.
                if (space == start) continue;
                const std::string word = text.substr(start, space - start);
                int32_t v = 0;
                if (int rc = tsReadInteger(word.c_str(), "Pages", &v)) return rc;
                // "4 -1 1 " gives 3, -1, 0: an empty half stays -1 and page numbers go down by
                // one. Whether a page exists is not checked here.
                list.push_back(v == -1 ? -1 : oneBased(v));
            }
            order->lists.push_back(std::move(list));
        }
        return 0;
    }
    int32_t n = 0;
    if (int rc = readOptionalInteger(command, "PagesPerBooklet", &n)) return rc;
    // Zero, a negative number or more pages than there are all mean one booklet of the whole
    // document. An empty document leaves n at 0, but the loop below then does not run.
    if (n <= 0 || n > pageCount) n = pageCount;
    int32_t sides = 0;
    for (int32_t first = 0; first < pageCount; first += n) {
        const int32_t m = std::min(n, pageCount - first);
        order->lists.push_back(bookletList(first, m, pageCount, duplex));
        // Two entries make one side. Ten pages in booklets of 4 give booklets of 4, 4 and 2 pages
        // with four entries each, so 2 + 2 + 2 = 6 sides.
        sides += int32_t(order->lists.back().size() + 1) / 2;
    }
    order->outputPages = sides;
    return 0;
}

int tsCmdImposeBooklet(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    // The tag's presence alone turns this on; its text is not read.
    const int duplex = ezxml_child_named(command, "Duplex") != nullptr;
    DPDOC* source = sourceDoc(ctx);
    if (!source) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    TSImposeOrder order;
    if (int rc = loadImposePageOrder(command, source->pageCount, duplex, &order)) return rc;
    DPImposeRequest r{};
    r.pagesPerSheet = 2;
    r.layout = DP_IMPOSE_BOOKLET;
    // Set before readSheetChoice, so that NumOutputPages in the command can replace the computed
    // count.
    r.numOutputPages = order.outputPages;
    r.rotateAlternate = duplex;
    if (int rc = readSheetChoice(command, &r)) return rc;
    if (int rc = tsReadImposeMargins(command, &r)) return rc;
    // Every pair of a list is one sheet side.
    std::vector<DPImposeSide> sides;
    // The sides point into the lists, so `order` has to stay alive and unchanged until the
    // imposing is done. A list of odd length ends in a side with one page: three entries give
    // sides of two and one.
    for (const std::vector<int32_t>& list : order.lists)
        for (size_t at = 0; at < list.size(); at += 2)
            sides.push_back(
                DPImposeSide{list.data() + at, int32_t(std::min<size_t>(2, list.size() - at))});
    DPImposeSource from{source, sides.data(), int32_t(sides.size())};
    return impose(ctx, &r, &from);
}

int tsCmdImposePDF(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    DPImposeRequest r{};
    const char* layout = tsChildText(command, "Layout");
    // A missing or unknown word gives left to right; case is ignored.
    r.layout = !layout                                  ? DP_IMPOSE_LEFT_RIGHT
               : strcasecmp(layout, "RightToLeft") == 0 ? DP_IMPOSE_RIGHT_LEFT
               : strcasecmp(layout, "TopToRight") == 0  ? DP_IMPOSE_COLUMNS_LEFT_RIGHT
               : strcasecmp(layout, "TopToLeft") == 0   ? DP_IMPOSE_COLUMNS_RIGHT_LEFT
                                                        : DP_IMPOSE_LEFT_RIGHT;
    const char* perSheet = tsChildText(command, "PagesPerSheet");
    if (!perSheet) return tagMissing("PagesPerSheet", "Impose PDF");
    if (int rc = tsReadInteger(perSheet, "PagesPerSheet", &r.pagesPerSheet)) return rc;
    r.numOutputPages = -1;
    if (int rc = readSheetChoice(command, &r)) return rc;
    if (int rc = tsReadImposeMargins(command, &r)) return rc;
    // Looked up after the settings, so a fault in the XML is reported before a missing document.
    DPDOC* source = sourceDoc(ctx);
    if (!source) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // No sides are given, so the page order is left to the engine and the layout.
    DPImposeSource from{source, nullptr, 0};
    return impose(ctx, &r, &from);
}

int tsImposeFiles(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    EzxmlNode* first = ezxml_child_named(command, "File");
    // Only the first two File elements count; further ones are not looked at.
    EzxmlNode* second = first ? first->next : nullptr;
    if (!second) return tagMissing("File", "Impose Files");
    int32_t pages = 1;
    if (int rc = readOptionalInteger(command, "NumPages", &pages)) return rc;
    // Comes after the tags are read, so a faulty command fails even without an open document,
    // while a good one then succeeds and does nothing.
    if (!ctx->doc) return 0;
    const char* const paths[2] = {first->txt, second->txt};
    for (const char* path : paths)
        if (int rc = kvnCheckFileName(path)) return rc;
    FilePair files;
    if (int rc = files.open(paths)) return rc;
    // Zero or a negative NumPages places nothing, though both files must still open.
    for (int32_t i = 0; i < pages; i++) {
        if (int rc = imposePagePair(ctx, files, i)) return rc;
        // Long runs are saved and reopened now and then, so that memory holds
        // a bounded number of placed pages.
        if (i > 0 && i % 100 == 0 && ctx->outputPath && *ctx->outputPath) {
            // Comes first at i = 100, when 101 pairs are placed, and then after every further 100.
            // Both files are closed for the save and opened again before the next pair.
            files.close();
            if (int rc = tsSaveDocument(ctx)) return rc;
            if (int rc = files.open(paths)) return rc;
        }
    }
    return 0;
}
