// Fuzz target: the fuzzer's bytes as a PDF file. Opens the document, loads
// every page record and parses its content (up to 200 pages) with column
// detection on, lists the page's annotations and resolves its links'
// destinations, records and restores its link page references, walks its
// article threads, then asks for every object of its cross-reference table
// and walks the structure tree.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dppagelinks.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dptags.h"
#include "dpd/doc/dpthread.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// Objects asked for and pages parsed at most per input, so that one input
// stays quick.
constexpr int32_t kMaxObjects = 20000;
constexpr int32_t kMaxParsed = 200;
constexpr int32_t kMaxAnnots = 2000;
constexpr size_t kMaxElements = 20000;
constexpr int32_t kMaxThreads = 200;

std::string gPath;

bool writeInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(gPath.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// The tag catalogue, then every structure element once: its name, leaf
// text, page, Layout alignment, table cell and kids.
void walkTags(DPDOC* doc) {
    int32_t count = 0;
    free(dpTagCatalogueGetArray(doc->structureTree, &count));
    std::vector<DPObj*> stack;
    std::unordered_set<DPDict*> seen;
    for (int32_t i = 0; i < dpTagRootGetNumKids(doc); i++)
        if (DPObj* kid = dpTagRootGetKid(doc, i)) stack.push_back(kid);
    while (!stack.empty() && seen.size() < kMaxElements) {
        DPObj* node = stack.back();
        stack.pop_back();
        char text[200];
        dpTagLeafToStr(node, text, sizeof text);
        DPDict* e = node->type == DP_DICT ? node->u.dict : nullptr;
        if (!e || !seen.insert(e).second) continue;
        dpTagElemGetName(e);
        dpTagElemGetPageNum(e);
        dpTagGetLayoutAttr(e, "Layout", "TextAlign");
        dpTagIsType(nullptr, node, "H");
        dpTagGetTableCell(nullptr, node, nullptr, nullptr, nullptr);
        for (int32_t k = 0; k < dpTagElemGetNumKids(node); k++)
            if (DPObj* kid = dpTagElemGetKid(node, k)) stack.push_back(kid);
    }
}

// Every bead of every thread: its position, its page and its info text.
void walkThreads(DPDOC* doc) {
    for (int32_t n = 0; n < dpDocGetThreadCount(doc) && n < kMaxThreads; n++) {
        DPObj* thread = dpDocGetThread(doc, n);
        ichar title[64];
        dpThreadGetiInfo(thread, "Title", title, 64);
        std::unordered_set<DPDict*> seen;
        for (DPDict* bead = dpThreadGetFirstBead(thread); bead && seen.insert(bead).second;
             bead = dpBeadGetNext(bead)) {
            dpBeadGetIndex(bead);
            dpPageFree(dpBeadGetPage(doc, bead));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kvnInit(nullptr) || dpdInit() != 0) abort();
    // Every parse looks for the page's column rules too.
    dpSetDoColumns(1);
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    gPath = std::string(dir) + "/zv-fuzz-open-" + std::to_string(getpid()) + ".pdf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeInput(data, size)) return 0;
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        for (int32_t i = 0; i < doc->pageCount; i++) {
            DPPage* page = dpDocGetPage(doc, i);
            if (page && i < kMaxParsed) dpPageParse(page);
            if (page && i < kMaxParsed) {
                dpPageGetAnnotList(page);
                for (int32_t k = 0; k < dpPageGetAnnotCount(page) && k < kMaxAnnots; k++) {
                    ViewDest dest{};
                    if (DPDict* annot = dpPageGetAnnot(page, k))
                        viewDestFromLinkAnnot(doc, annot, &dest);
                }
                DPRect area{100, 0, 0, 100};
                dpPageGetBestLinkAnnot(page, &area);
                dpDocLinksToPageIDs(doc, i, i + 1);
                dpDocLinksFromPageIDs(doc, i, i + 1);
            }
            dpDocGetPage(doc, i);
            dpPageFree(page);
            dpPageFree(page);
        }
        walkThreads(doc);
        int32_t n = dpXRefCount(doc);
        for (int32_t i = 0; i < n && i < kMaxObjects && i < dpXRefCount(doc); i++)
            dpDocGetObj(doc, dpXRefGetIdAt(doc, i));
        walkTags(doc);
        dpDocFree(doc);
    }
    kvnErrorClear();
    return 0;
}
