// Fuzz target: the fuzzer's bytes as a PDF file. Opens the document, loads
// every page record and parses its content (up to 200 pages) with column
// detection on, lists the page's annotations and resolves its links'
// destinations, records and restores its link page references, walks its
// article threads, then asks for every object of its cross-reference table
// and walks the structure tree. Then the file is opened as a runway
// document whose links are gathered (twice for the first page) and placed:
// words and boxes tied to them, destinations written through a style; its
// outline is written as a bookmark tree (entries nesting and not) and
// counted.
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
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnbookmarks.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"

namespace {

// Objects asked for and pages parsed at most per input, so that one input
// stays quick.
constexpr int32_t kMaxObjects = 20000;
constexpr int32_t kMaxParsed = 200;
constexpr int32_t kMaxAnnots = 2000;
constexpr size_t kMaxElements = 20000;
constexpr int32_t kMaxThreads = 200;

std::string gPath;
Runway* gRunway = nullptr;
StyleObject* gStyle = nullptr;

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

// The file as a runway document: its links gathered, each page's first
// links tied to words and boxes around them, its destinations placed and
// written with the link macros, into a memory nozzle.
void placeLinks() {
    KVNDoc* doc = kvnDocCreate(gRunway, gPath.c_str(), 0);
    if (!doc) return;
    kvnRunwaySetDoc(gRunway, doc);
    // Without its own nozzle the output would go to a file.
    KVNNozzle* sink = kvnMemNozzleCreate(1);
    if (!sink || kvnRunwayPushNozzle(gRunway, sink) != 0) {
        kvnNozzleFree(sink);
        kvnDocFree(doc);
        return;
    }
    kvnDocGatherLinks(doc);
    docGatherLinks(doc, 0);
    for (uint32_t i = 0; i < doc->pageCount && i < uint32_t(kMaxParsed); i++) {
        KVNPage* page = kvnDocGetPage(doc, int32_t(i));
        if (!page) continue;
        kvnDocSetCurrentPage(doc, int32_t(i));
        pageWriteLeftoverDest(page, gStyle);
        int32_t n = 0;
        for (HyperSrc* src = static_cast<HyperSrc*>(doc->hyperSrcs[i]); src && n < 50;
             src = src->next, n++) {
            const DPRect& a = src->area;
            const float h = a.top - a.bottom;
            const DPRect boxes[] = {a,
                                    {a.top, a.left - 20, a.bottom, a.left + 20},
                                    {a.top + h, a.left, a.bottom - h, a.right},
                                    {a.top, a.left, a.top, a.right}};
            for (const DPRect& box : boxes) {
                DPRect cut{};
                findHyperSrcForWord(page, &box, &cut);
                if (const ichar* end = pageOpenLinkForBox(page, gStyle, &box))
                    kvnDocWriteTemplate(doc, gStyle, end);
                if (const StyleLinkMarkup* pair = pageNextDestForWord(page, gStyle, &box)) {
                    kvnDocWriteTemplate(doc, gStyle, pair->start);
                    kvnDocWriteTemplate(doc, gStyle, pair->end);
                }
            }
        }
        kvnPageRelease(page);
    }
    for (int32_t nest : {0, 1}) {
        gStyle->bookmarkEntriesNest = nest;
        kvnDocOutputBookmarks(doc, gStyle);
    }
    kvnDocCountBookmarks(doc);
    kvnRunwayPopNozzle(gRunway);
    kvnDocFree(doc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kvnInit(nullptr) || dpdInit() != 0) abort();
    // Every parse looks for the page's column rules too.
    dpSetDoColumns(1);
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    gPath = std::string(dir) + "/zv-fuzz-open-" + std::to_string(getpid()) + ".pdf";
    gRunway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    gStyle = gRunway ? kvnStyleCreate(gRunway) : nullptr;
    KVNOutputMap* map = kvnOutputMapCreate();
    if (!gStyle || !map) abort();
    kvnStyleSetOutputMap(gStyle, map);
    const char* pairs[][2] = {{"<a href=\"#[TARGET]\" p=\"[PAGEREF 1]\">", "</a>"},
                              {"<a href=\"[URL]\">", "</a>"},
                              {"<a href=\"[RTF_URL]\">", "</a>"},
                              {"<a id=\"[HYPERDEST]\">[IFHYPERDEST x]", "</a>"},
                              {"<ul n=\"[NESTING]\">", "</ul>"},
                              {"<li>", "</li>"},
                              {"<a href=\"#[TARGET]\" p=\"[PAGEREF]\">[BOOKMARK_TITLE]", "</a>"},
                              {"<b>[TITLE]", "</b>"}};
    const int32_t slots[] = {KVN_LINK_SRC,          KVN_LINK_WEB,      KVN_LINK_FILE,
                             KVN_LINK_DEST,         KVN_LINK_TREE,     KVN_LINK_ENTRY,
                             KVN_LINK_BOOKMARK_SRC, KVN_LINK_BOOKMARKS};
    for (int i = 0; i < 8; i++) {
        free(gStyle->links[slots[i]].start);
        free(gStyle->links[slots[i]].end);
        gStyle->links[slots[i]].start = utf8toistrAlloc(pairs[i][0]);
        gStyle->links[slots[i]].end = utf8toistrAlloc(pairs[i][1]);
    }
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
        placeLinks();
    }
    kvnErrorClear();
    return 0;
}
