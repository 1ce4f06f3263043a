// Page structure commands.
#include "zadevodediz/commands/tscmd_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/annot/dppagelinks.h"
#include "dpd/assemble/dppagefiles.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpimport.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dpcropmarks.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Null without an open document, and no error is recorded; enginePage is the one that records it.
DPDOC* engineOf(ServerContext* ctx) { return ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr; }

// The engine page of a pass (one use the caller drops with dpPageFree).
DPPage* enginePage(ServerContext* ctx, int32_t index) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No document open");
        return nullptr;
    }
    return dpDocGetPage(doc, index);
}

// Runs a pass over the command's page range; `range` gives the range read.
struct Range {
    // The defaults describe an empty range, for which pagesVisited gives 0.
    int32_t first = 0, last = -1;
    char restriction = 'A';
};

int readRange(ServerContext* ctx, EzxmlNode* command, Range* r) {
    return loadPageRange(ctx, command, &r->first, &r->last, &r->restriction);
}

// How many pages a pass over the range visits (the parity rule of the page
// pass).
int32_t pagesVisited(const Range& r) {
    // Indexes are 0-based, so odd page numbers have even indexes. For 0 to 9, 'O' narrows to 0 to
    // 8 and gives 8 / 2 + 1 = 5 pages; 'E' narrows to 1 to 9 and also gives 5.
    int32_t first = r.first, last = r.last;
    if (r.restriction == 'O') {
        first += first & 1;
        last -= last & 1;
    } else if (r.restriction == 'E') {
        first += 1 - (first & 1);
        last -= 1 - (last & 1);
    }
    // Narrowing can empty the range: 'E' over the single index 0 becomes 1 to -1.
    if (first > last) return 0;
    bool parity = r.restriction == 'O' || r.restriction == 'E';
    return parity ? (last - first) / 2 + 1 : last - first + 1;
}

int pass(ServerContext* ctx, const Range& r, int backwards, EzxmlNode* command, EzxmlNode* result,
         TSPageCallback callback, void* user) {
    return tsForEachPage(ctx, r.first, r.last, r.restriction, backwards, 0, command, result,
                         callback, user);
}

// The copy is needed because ezxml stores the pointer only, and some values come from a local
// buffer, such as the UID in reportPage.
void setAttr(ServerContext* ctx, EzxmlNode* element, const char* name, const char* value) {
    ezxml_set_attr(element, name, kvnChainStrdup(ctx->textArena, value));
}

// ---------------------------------------------------------------------------
// Rotate Pages

int rotatePage(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode*, void* user) {
    tsProgressLog(ctx, "Rotating page %d", int(index + 1));
    DPPage* page = enginePage(ctx, index);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // `user` points at the angle read by tsCmdRotatePages, one value for the whole pass. The page
    // use is dropped before the code is returned, so a refused angle leaks nothing.
    int rc = dpPageSetRotate(page, *static_cast<int32_t*>(user));
    dpPageFree(page);
    return rc;
}

// ---------------------------------------------------------------------------
// Delete Page

int deletePage(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode*, void*) {
    tsProgressLog(ctx, "Deleting page %d", int(index + 1));
    // The page is fetched to make sure that it can be had; the deletion itself goes by index.
    DPPage* page = enginePage(ctx, index);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // The use is dropped first: the deleted page then belongs to the document.
    dpPageFree(page);
    return dpDocDeletePage(engineOf(ctx), index);
}

// ---------------------------------------------------------------------------
// Extract Page

struct ExtractState {
    // One record serves the whole pass. firstName is the path of the first page written, and
    // `named` tells whether it has been set.
    std::string firstName;
    bool named = false;
    // Looked up by the page's index in the document, not by its place in the range: extracting
    // page 3 alone reads the third number of the list.
    std::vector<int32_t> pageNums;
    bool hasPageNums = false;
    // Stays null, and maxGID stays 0, unless the range spans the whole document; `fonts` also
    // needs IncludeResources.
    DPDict* fonts = nullptr;
    uint32_t maxGID = 0;
    int32_t pageCount = 0;
};

int extractPage(ServerContext* ctx, int32_t index, EzxmlNode* command, EzxmlNode*, void* user) {
    auto* state = static_cast<ExtractState*>(user);
    const char* file = tsChildText(command, "File");
    if (!file) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "%s", "File");
    // The pass runs backwards, so pageCount - index counts up: with 5 pages, index 4 gives 1 and
    // index 0 gives 5.
    kvnProgressMessagePercent(dpGetProgress(), 1, "Extracting page...", uint64_t(state->pageCount),
                              uint64_t(state->pageCount - index));
    KVNPage* runwayPage = kvnDocGetPage(ctx->doc, index);
    if (!runwayPage) return kvnErrorOr(KVN_ERR_RANGE);
    // The engine page is reached through the runway page here and has no use of its own to drop;
    // releasing the runway page is enough.
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    DPPage* page = kvnPageGetEnginePage(runwayPage);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    if (state->hasPageNums) {
        if (size_t(index) >= state->pageNums.size())
            return KVN_FAIL(KVN_ERR_RANGE, "Exhausted pageNums list at page %d", int(index));
        // The list is 1-based and the document wants a 0-based page, so 7 is set as 6.
        // tsCmdExtractPage puts the setting back to 0 after the pass.
        kvnDocSetOidPage(ctx->doc, state->pageNums[size_t(index)] - 1);
    }
    char* expanded = tsExpandName(ctx, file);
    if (!expanded) return kvnErrorOr(KVN_ERR_UNKNOWN_MACRO);
    // The expanded name is copied and freed at once, so that none of the returns below has to free
    // it.
    std::string path = expanded;
    free(expanded);
    // A File without a macro that differs per page expands to the same path each time, so the
    // second page is refused instead of replacing the first one's file. Comparing with the first
    // path is enough for that case.
    if (!state->named) {
        state->firstName = path;
        state->named = true;
    } else if (path == state->firstName) {
        return KVN_FAIL(KVN_ERR_BAD_FILENAME,
                        "overwriting '%s'. Use macros to make unique file for each page",
                        path.c_str());
    }
    char dir[KVN_PATH_SIZE];
    if (int rc = splitPath(dir, nullptr, path.c_str())) return rc;
    // An empty folder part means the path names a file in the current folder, and nothing has to
    // be made.
    if (dir[0])
        if (int rc = kvnMakePath(dir, 1)) return rc;
    DPDOC* doc = engineOf(ctx);
    // Links between pages written to separate files are kept through the
    // pages' link ids; the ids go again with the extraction, so that the
    // document itself keeps its references and saves none of them.
    DPLinkIDsMade* made = dpLinkIDsMadeCreate();
    if (!made) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Set up before the links are changed, so each return from here on, failed or not, turns them
    // back. `made` is freed last because dpDocLinksToPageIDsNoting fills it during the extraction.
    KVN_ON_EXIT {
        KVNErrorKeeper kept;  // the extraction's own result is the one reported
        dpDocLinksFromPageIDs(doc, index, index + 1);
        dpLinkIDsMadeFree(made);
    };
    // Called for its effect on the page dictionary: the page must have its link id before the
    // links are rewritten to ids.
    if (!dpDictGetPageLinkID(page->pageDict)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpDocLinksToPageIDsNoting(doc, index, index + 1, made)) return rc;
    return dpDocExtractPages(doc, path.c_str(), index, 1, 0, 0, nullptr, state->fonts,
                             state->maxGID);
}

// ---------------------------------------------------------------------------
// Crop and Set BBox

struct CropRequest {
    const char* to;  // a box name, or null for the rectangle
    DPRect rect;
};

int cropPage(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode*, void* user) {
    auto* request = static_cast<CropRequest*>(user);
    if (request->to)
        tsProgressLog(ctx, "Cropping to '%s' for page %d", request->to, int(index + 1));
    else
        tsProgressLog(ctx, "Cropping to Rect for page %d", int(index + 1));
    DPPage* page = enginePage(ctx, index);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    KVN_ON_EXIT { dpPageFree(page); };
    // The request is shared by all pages of the pass, so the box is worked out in a copy.
    DPRect box = request->rect;
    if (request->to) {
        int present = 0;
        if (int rc = tsResolvePageBox(page, request->to, &box, &present)) return rc;
        // A page without crop marks, painted rectangles, clips or visible
        // objects gives an empty box: its CropBox stays rather than
        // collapsing to nothing.
        if (box.top == box.bottom || box.left == box.right) return 0;
    }
    // A box from tsResolvePageBox is already in the page's unrotated space, so it is set without
    // the mapping back that tsSetPageBox does.
    if (int rc = dpPageSetCropBox(page, &box)) return rc;
    dpPageSetDictModified(page);
    return 0;
}

struct BoxRequest {
    const char* type;  // null: the CropBox
    DPRect rect;
};

int setPageBox(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode*, void* user) {
    auto* request = static_cast<BoxRequest*>(user);
    tsProgressLog(ctx, "Setting bounding box for page %d", int(index + 1));
    // A type that tsSetPageBox does not know leaves the page as it was and still answers 0, so the
    // pass goes on.
    return tsSetPageBox(ctx, index, request->type, &request->rect);
}

// ---------------------------------------------------------------------------
// Page BBox

struct ReportRequest {
    int ignoreRotation;
};

int reportPage(ServerContext* ctx, int32_t index, EzxmlNode* command, EzxmlNode* result,
               void* user) {
    auto* request = static_cast<ReportRequest*>(user);
    DPPage* page = enginePage(ctx, index);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    KVN_ON_EXIT { dpPageFree(page); };
    EzxmlNode* element = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, result, "Page", "", &element)) return rc;
    tsAddIntAttr(element, "PageNum", int(index + 1), ctx->textArena);
    tsAddIntAttr(element, "Angle", int(dpPageGetRotate(page)), ctx->textArena);
    DPPageRotation rotation{};
    dpPageGetRotation(page, &rotation);
    // Writes one BBox element per name asked. A box the page does not have still gets its element
    // with the Name, but no rectangle in it, so the answers line up with the questions.
    auto report = [&](const char* name) {
        DPRect box{};
        int present = 0;
        if (int rc = tsResolvePageBox(page, name, &box, &present)) return rc;
        // An empty measured box stays all zeros whatever the rotation.
        bool empty = box.top == 0 && box.left == 0 && box.bottom == 0 && box.right == 0;
        // tsResolvePageBox answers in unrotated space; the box is turned here to the page as
        // displayed, unless the command asked for IgnoreRotation.
        if (!request->ignoreRotation && !empty) pageRotRect(&rotation, &box);
        EzxmlNode* bbox = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, element, "BBox", "", &bbox)) return rc;
        setAttr(ctx, bbox, "Name", name);
        return present ? tsAddRectElements(&box, bbox, ctx) : 0;
    };
    EzxmlNode* asked = ezxml_child_named(command, "BBox");
    // Without a BBox child the CropBox alone is reported, and the loop below does not run since
    // `asked` is null.
    if (!asked) {
        if (int rc = report("CropBox")) return rc;
    }
    // In ezxml `next` leads to the next sibling of the same name, so other children of the command
    // are not met.
    for (; asked; asked = asked->next) {
        const char* name = ezxml_attr_plain(asked, "Name");
        if (int rc = report(name ? name : "CropBox")) return rc;
    }
    // The UID is left out both when the context disables it and when the page yields no OID
    // string; neither is an error.
    if (!ctx->disableUid) {
        char uid[21];
        if (dpPageGetOidStr(page, uid, sizeof uid)) setAttr(ctx, element, "UID", uid);
    }
    const char* link = dpDictGetPageLinkID(page->pageDict);
    if (!link) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    setAttr(ctx, element, "LinkID", link);
    return 0;
}

// ---------------------------------------------------------------------------
// Horizontal Flip

int flipPage(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode*, void*) {
    tsProgressLog(ctx, "Horizontal-flip, page %d", int(index + 1));
    KVNPage* runwayPage = kvnDocGetPage(ctx->doc, index);
    if (!runwayPage) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    // Editing is begun on the runway page before the engine page under it is changed.
    if (int rc = kvnPageBeginEdit(runwayPage, nullptr)) return rc;
    return dpPageFlipHorizontal(kvnPageGetEnginePage(runwayPage));
}

}  // namespace

// Starts from an all-zero box marked as present. Only the BleedBox and TrimBox can clear
// `present`, and a name not known here falls through to the CropBox.
int tsResolvePageBox(DPPage* page, const char* name, DPRect* out, int* present) {
    *present = 1;
    *out = DPRect{};
    if (strcmp(name, "MediaBox") == 0) {
        dpPageGetMediaBox(page, out);
        return 0;
    }
    if (strcmp(name, "BleedBox") == 0 || strcmp(name, "TrimBox") == 0) {
        int32_t has = 0;
        // Only two names reach this point, so the first letter tells them apart.
        if (name[0] == 'B')
            dpPageGetBleedBox(page, out, &has);
        else
            dpPageGetTrimBox(page, out, &has);
        *present = has != 0;
        return 0;
    }
    // Measured on the display list. The largest-box queries answer only
    // whether one was found, so the page is parsed first: a content stream
    // that cannot be read is an error, not an empty box.
    if (strcmp(name, "VisibleBox") == 0) return dpPageGetVisibleBox(page, out);
    if (strcmp(name, "LargestBox") == 0 || strcmp(name, "LargestClipBox") == 0) {
        if (!page->parsed)
            if (int rc = dpPageParse(page)) return rc;
        // Index 7 is the first character after "Largest": 'B' in LargestBox, 'C' in
        // LargestClipBox.
        if (name[7] == 'B')
            dpPageGetLargestBox(page, out);
        else
            dpPageGetLargestClipBox(page, out);
        return 0;
    }
    // Boxes computed from crop marks: all zeros when the page has none.
    if (strcmp(name, "AutoBleedBox") == 0) return dpPageGetAutoBleedBox(page, out);
    if (strcmp(name, "AutoTrimBox") == 0) return dpPageGetAutoTrimBox(page, out);
    dpPageGetCropBox(page, out);
    return 0;
}

int tsSetPageBox(ServerContext* ctx, int32_t index, const char* type, const DPRect* rect) {
    DPPage* page = enginePage(ctx, index);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    KVN_ON_EXIT { dpPageFree(page); };
    // The rectangle is given on the page as displayed.
    DPRect box = *rect;
    // The inverse of what reportPage does, so a box reported with rotation can be given back to
    // Set BBox unchanged.
    DPPageRotation rotation{};
    dpPageGetRotation(page, &rotation);
    pageRotRectBack(&rotation, &box);
    int rc = 0;
    if (!type || strcmp(type, "CropBox") == 0)
        rc = dpPageSetCropBox(page, &box);
    else if (strcmp(type, "TrimBox") == 0)
        rc = dpPageSetTrimBox(page, &box);
    else if (strcmp(type, "BleedBox") == 0)
        rc = dpPageSetBleedBox(page, &box);
    else
        return 0;  // other boxes are not set here
    // The page is marked modified only when the box was accepted.
    if (!rc) dpPageSetDictModified(page);
    return rc;
}

int tsRewrapDocument(ServerContext* ctx) {
    if (!ctx->doc) return 0;
    // The path belongs to the runway document, so it is copied before that document is freed.
    std::string path = kvnDocGetPath(ctx->doc) ? kvnDocGetPath(ctx->doc) : "";
    DPDOC* engineDoc = kvnDocGetEngineDoc(ctx->doc);
    // The order matters: the engine document is handed over first, the old runway document is
    // freed without it, and the new one then adopts it. If the adoption fails, ctx->doc is left
    // null.
    tsHandOverStore(engineDoc);
    kvnDocFreeKeepEngineDoc(ctx->doc);
    ctx->doc = tsHandOverAdopt(ctx, path.empty() ? nullptr : path.c_str());
    if (!ctx->doc) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The zone setting sits on the runway document, so the new one has to be given it again from
    // the context.
    kvnDocSetUseZones(ctx->doc, ctx->zoneControl);
    return 0;
}

int tsCmdRotatePages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    Range range;
    if (int rc = readRange(ctx, command, &range)) return rc;
    const char* angle = ezxml_attr_plain(command, "Angle");
    if (!angle) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "Angle missing from %s", "Rotate Pages");
    // Whether it is a multiple of 90 is the page's own check.
    int32_t degrees = 0;
    if (int rc = tsReadInteger(angle, "Angle", &degrees)) return rc;
    // The first page that refuses the angle ends the command with its code, and no OK status is
    // set.
    if (int rc = pass(ctx, range, 1, command, result, rotatePage, &degrees)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsCmdDeletePage(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    Range range;
    if (int rc = readRange(ctx, command, &range)) return rc;
    // The count is compared with the pages really visited: in a document of 4 pages, deleting 1 to
    // 4 with 'O' visits 2 and is allowed, while without a restriction it visits 4 and is refused.
    int32_t count = ctx->doc ? int32_t(kvnDocGetPageCount(ctx->doc)) : 0;
    // Refused before any page goes: a document without pages cannot be saved
    // or opened again.
    if (count > 0 && pagesVisited(range) >= count)
        return KVN_FAIL(KVN_ERR_RANGE,
                        "Delete Page would delete all %d pages: a document keeps at least one page",
                        int(count));
    // Backwards, because a deletion moves the pages after it: pages 3 to 5 go as indexes 4, 3, 2,
    // and the ones still to come keep their index. The document is wrapped again whatever the pass
    // answered, since some pages may be gone.
    tsFinishTolerantPass(ctx, command, pass(ctx, range, 1, command, result, deletePage, nullptr));
    return tsRewrapDocument(ctx);
}

int tsCmdExtractPage(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    Range range;
    if (int rc = readRange(ctx, command, &range)) return rc;
    ExtractState state;
    if (const char* list = tsChildText(command, "PageNums")) {
        state.hasPageNums = true;
        // Every number is checked before any page is written.
        std::vector<double> numbers(strlen(list) / 2 + 1);
        int32_t count = 0;
        // The buffer holds half the text's length plus one, which is enough when numbers are
        // parted by at least one character: "1,2,3" has 5 characters and room for 3. Its size is
        // passed as the limit.
        if (int rc = tsReadNumberList(list, "PageNums", 1, numbers.data(), 0,
                                      int32_t(numbers.size()), &count))
            return rc;
        for (int32_t i = 0; i < count; i++) {
            if (numbers[size_t(i)] < 1)
                return KVN_FAIL(KVN_ERR_RANGE, "Page number %d in pageNums list is less than 1",
                                int(numbers[size_t(i)]));
            state.pageNums.push_back(int32_t(numbers[size_t(i)]));
        }
    }
    DPDOC* doc = engineOf(ctx);
    state.pageCount = ctx->doc ? int32_t(kvnDocGetPageCount(ctx->doc)) : 0;
    // Only the ends of the range are compared; an odd or even restriction does not matter here.
    if (doc && state.pageCount == range.last - range.first + 1) {
        // Every page of the document: its fonts go along with each page when
        // the resources are asked for.
        DPDict* fonts = dpXRefAddUIDs(doc, 1);
        if (!fonts) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The font dictionary is built in either case but handed to the pages only on request.
        // maxGID below is filled without that condition.
        if (ezxml_child_named(command, "IncludeResources")) state.fonts = fonts;
        uint32_t current = 0;
        dpDocGetMaxGID(doc, &state.maxGID, &current);
    }
    int rc = pass(ctx, range, 1, command, result, extractPage, &state);
    // Reset before the code is looked at, so a failed pass does not leave the page number override
    // on the document.
    if (ctx->doc) kvnDocSetOidPage(ctx->doc, 0);
    if (rc) return rc;
    setResultStatusOK(ctx);
    kvnErrorClear();  // the pages are written; what the extraction tolerated is done
    return 0;
}

int tsCmdCrop(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    Range range;
    if (int rc = readRange(ctx, command, &range)) return rc;
    CropRequest request{tsChildText(command, "To"), DPRect{}};
    // A To child wins: the rectangle is not even read when a box name is given.
    if (!request.to)
        if (int rc = tsReadRect(ctx, command, &request.rect, "Crop", 1)) return rc;
    tsFinishTolerantPass(ctx, command, pass(ctx, range, 0, command, result, cropPage, &request));
    return 0;
}

int tsCmdSetBBox(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    // The type is not checked here; an unknown one simply sets nothing on any page.
    BoxRequest request{tsChildText(command, "Type"), DPRect{}};
    if (int rc = tsReadRect(ctx, command, &request.rect, "Set BBox", 0)) return rc;
    Range range;
    if (int rc = readRange(ctx, command, &range)) return rc;
    tsFinishTolerantPass(ctx, command, pass(ctx, range, 0, command, result, setPageBox, &request));
    return 0;
}

int tsCmdPageBBox(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    // OIDs are assigned before the pass so that reportPage finds one to write as the UID of each
    // page.
    if (DPDOC* doc = engineOf(ctx))
        if (int rc = dpDocAssignPageOids(doc)) return rc;
    Range range;
    if (int rc = readRange(ctx, command, &range)) return rc;
    ReportRequest request{tsAttrBool(command, "IgnoreRotation", 0)};
    if (int rc = pass(ctx, range, 0, command, result, reportPage, &request)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsCmdHorizontalFlip(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    Range range;
    if (int rc = readRange(ctx, command, &range)) return rc;
    if (int rc = pass(ctx, range, 0, command, result, flipPage, nullptr)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsCmdNumPages(ServerContext* ctx, EzxmlNode*, EzxmlNode* result) {
    char text[16];
    // Without an open document the answer is 0 pages with an OK status, not an error.
    snprintf(text, sizeof text, "%d", ctx->doc ? int(kvnDocGetPageCount(ctx->doc)) : 0);
    if (int rc = tsAddTextElement(ctx->textArena, result, "NumPages", text)) return rc;
    setResultStatusOK(ctx);
    return 0;
}
