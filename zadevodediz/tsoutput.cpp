// Output steps.
#include "zadevodediz/tsoutput.h"

#include <string>

#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/text/dptextoutline.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/io/kvnlog.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "zadevodediz/commands/tscmd_pages.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Passed through the save call as its `user` pointer, so it must outlive that call;
// tsSavePagePerFile() keeps it on its stack.
struct PageFileReport {
    ServerContext* ctx;
    std::string path;  // the file being written, for the failure line
};

// Called for a page as its file is saved. The path is copied, so it can still be named after the
// call has returned; the page counts from 0 and is logged from 1.
void reportPageFile(int32_t page, const char* path, void* user) {
    auto* report = static_cast<PageFileReport*>(user);
    report->path = path;
    kvnLogWrite(report->ctx->log, "Saving page %d to file '%s'", int(page + 1), path);
    tsProgressLog(report->ctx, "Saving page %d to file '%s'", int(page + 1), path);
}

}  // namespace

int tsSavePagePerFile(ServerContext* ctx, const char* pattern) {
    if (!ctx->doc || !pattern) return KVN_FAIL(KVN_ERR_INVALID_ARG, "tsSavePagePerFile");
    // The path starts as the pattern itself, so a failure before the first page is reported still
    // names something useful in the log.
    PageFileReport report{ctx, pattern};
    int rc = kvnDocSavePagePerFile(ctx->doc, pattern, reportPageFile, &report);
    if (rc) {
        kvnLogWrite(ctx->log, "%s, %s: %s", kvnErrorName(kvnErrorCode()), kvnErrorText(),
                    report.path.c_str());
        return kvnErrorOr(rc);
    }
    return 0;
}

int tsReportBBoxes(EzxmlNode* output, ServerContext* ctx) {
    // `next` leads to the next sibling of the same name, so other children of the Output element
    // are passed over. Without an Output element the loop does not run and the answer is 0.
    EzxmlNode* asked = output ? ezxml_child_named(output, "BBox") : nullptr;
    for (; asked; asked = asked->next) {
        const char* name = ezxml_attr_plain(asked, "Name");
        if (!name) name = "CropBox";
        int32_t pageNum = 1;
        if (const char* text = ezxml_attr_plain(asked, "PageNum"))
            if (int rc = tsReadInteger(text, "PageNum", &pageNum)) return rc;
        // Only 0 is mapped to page 1; a negative number goes on to the range test and fails there.
        if (pageNum == 0) pageNum = 1;
        EzxmlNode* element = nullptr;
        // Added before the document and page are checked, so a request that fails still shows its
        // Name and PageNum in the results.
        if (int rc = tsAddTextElement(ctx->textArena, ctx->currentResult, "BBox", "", &element))
            return rc;
        // Copied into the arena so that the result does not depend on the command tree, which owns
        // the requested name.
        ezxml_set_attr(element, "Name", kvnChainStrdup(ctx->textArena, name));
        tsAddIntAttr(element, "PageNum", int(pageNum), ctx->textArena);
        // Looked up inside the loop, so an Output element without BBox requests succeeds even with
        // no document open.
        DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
        if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
        if (pageNum < 1 || pageNum > doc->pageCount)
            return KVN_FAIL(KVN_ERR_RANGE, "Page %d out of range (1 to %d)", int(pageNum),
                            int(doc->pageCount));
        DPPage* page = dpDocGetPage(doc, pageNum - 1);
        if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
        // Releases the page on every way out of this pass, the `continue` for an absent box and
        // the error returns included.
        KVN_ON_EXIT { dpPageFree(page); };
        DPRect box{};
        int present = 0;
        if (int rc = tsResolvePageBox(page, name, &box, &present)) return rc;
        if (!present) continue;
        DPPageRotation rotation{};
        dpPageGetRotation(page, &rotation);
        // An empty measured box stays all zeros whatever the rotation.
        if (box.top != 0 || box.left != 0 || box.bottom != 0 || box.right != 0)
            pageRotRect(&rotation, &box);
        if (int rc = tsAddRectElements(&box, element, ctx)) return rc;
    }
    return 0;
}

int tsScalePages(ServerContext* ctx, int32_t first, int32_t last) {
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    // One selection serves all pages and is freed on return, also after a failure.
    KVNOwned<DPSelect, dpSelectFree> selection(dpSelectCreate(doc));
    if (!selection) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A range whose first page lies after its last does nothing and gives 0. On a failure the
    // pages already scaled stay scaled.
    for (int32_t i = first; i <= last; i++) {
        tsProgressLog(ctx, "Scaling page %d", int(i + 1));
        KVNPage* page = kvnDocGetPage(ctx->doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_RANGE);
        KVN_ON_EXIT { kvnPageRelease(page); };
        // The objects are moved as edited text lines, so their galleys follow.
        if (int rc = kvnPageBeginEdit(page, nullptr)) return rc;
        DPPage* engine = kvnPageGetEnginePage(page);
        if (!engine) return kvnErrorOr(KVN_ERR_NOT_EXIST);
        if (int rc = dpPageScale(engine, selection.get(), 0, nullptr, 1, 1, ctx->outputScale,
                                 ctx->outputScale))
            return rc;
    }
    return 0;
}

int tsOutlineFonts(ServerContext* ctx, EzxmlNode* output, int32_t first, int32_t last) {
    // Tested before the document, so without the request the step succeeds even when nothing is
    // open.
    if (!output || !ezxml_child_named(output, "OutlineFonts")) return 0;
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    for (int32_t i = first; i <= last; i++) {
        tsProgressLog(ctx, "Converting text to outlines on page %d", int(i + 1));
        // Converts one page per call, which lets progress be logged page by page; pages converted
        // before a failure stay converted.
        if (int rc = dpDocConvertTextToOutlines(doc, i, i)) return rc;
    }
    return 0;
}
