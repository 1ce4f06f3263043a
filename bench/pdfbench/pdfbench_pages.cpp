// Pages between documents:
//
// "pdfbench insert TARGET SOURCE AFTER FIRST LAST OUT" inserts source pages
// FIRST..LAST (1-based) after the first AFTER pages of TARGET and saves OUT.
// "pdfbench extract IN OUT FIRST LAST" extracts pages FIRST..LAST into OUT;
// "pdfbench extract IN OUT odd" copies the odd pages into a new document.
// "pdfbench join OUT IN..." joins the files into OUT.
// "pdfbench outlines FILE" prints the outline, one item a line: two spaces
// per depth, then the title in UTF-8.
// --password PW opens TARGET / IN / FILE (every input of a join).
// Failures print "error=CODE message".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/assemble/dppagefiles.h"
#include "dpd/edit/dpbookmark.h"
#include "dpd/edit/dpimport.h"
#include "dpd/page/dppage.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

int fail(int rc) {
    printf("error=%d %s\n", rc ? rc : kvnErrorCode(), kvnErrorText());
    return 1;
}

bool number(const char* text, int32_t* out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!end || *end || end == text || v < 0 || v > 0x3fffffff) return false;
    *out = int32_t(v);
    return true;
}

int runInsert(PbArgs& a) {
    int32_t after, first, last;
    if (a.args.size() != 6 || !number(a.args[2], &after) || !number(a.args[3], &first) ||
        !number(a.args[4], &last) || first < 1 || last < 1)
        return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    int32_t at = 0;
    int rc = after == 0 ? dpDocInsertPagesFromFile(doc, a.args[1], 0, 1, &at, first - 1, last - 1,
                                                   0, nullptr, 0)
                        : dpDocInsertPagesFromFile(doc, a.args[1], after - 1, 0, &at, first - 1,
                                                   last - 1, 0, nullptr, 0);
    if (!rc) rc = dpDocSerialise(a.args[5], doc, 0, 0, 0, 0, nullptr, 0);
    int status = rc ? fail(rc) : 0;
    if (!rc) printf("inserted at %d, pages %d\n", int(at + 1), int(doc->pageCount));
    dpDocFree(doc);
    return status;
}

// The odd pages copied into a new document and saved.
int extractOdd(DPDOC* doc, const char* out) {
    std::vector<int32_t> odd;
    for (int32_t i = 0; i < doc->pageCount; i += 2) odd.push_back(i);
    DPDOC* copy = dpDocNew();
    if (!copy) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    int rc = dpDocImportPagesList(doc, odd.data(), int32_t(odd.size()));
    for (size_t k = 0; k < odd.size() && !rc; k++) {
        DPPage* page = dpDocGetPage(doc, odd[k]);
        rc = page ? dpDocCopyPageToDoc(doc, copy, page) : kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        dpPageFree(page);
    }
    dpDocFreeImportMap(doc);
    if (!rc) rc = dpDocSerialise(out, copy, 0, 1, 0, 0, nullptr, 0);
    dpDocFree(copy);
    return rc;
}

int runExtract(PbArgs& a) {
    bool odd = a.args.size() == 3 && std::string(a.args[2]) == "odd";
    int32_t first = 0, last = 0;
    if (!odd && (a.args.size() != 4 || !number(a.args[2], &first) || !number(a.args[3], &last) ||
                 first < 1))
        return 2;
    auto start = PbClock::now();
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    int rc = odd ? extractOdd(doc, a.args[1])
                 : dpDocExtractPages(doc, a.args[1], first - 1, last - first + 1, 0, 0, nullptr,
                                     nullptr, 0);
    int status = rc ? fail(rc) : 0;
    dpDocFree(doc);
    if (!rc) printf("extracted in %.3f s\n", pbSince(start));
    return status;
}

int runJoin(PbArgs& a) {
    if (a.args.size() < 2) return 2;
    std::vector<const char*> inputs(a.args.begin() + 1, a.args.end());
    int rc = dpDocMergeFiles(inputs.data(), int32_t(inputs.size()), a.args[0],
                             a.password.empty() ? nullptr : a.password.data(), a.password.size());
    return rc ? fail(rc) : 0;
}

void printChain(DPObj item, int depth, std::unordered_set<DPDict*>& seen) {
    for (; item.type != DP_NULL && seen.insert(item.u.dict).second;
         item = dpBookmarkGetNext(&item)) {
        ichar* title = dpBookmarkGetiTitle(&item);
        char* text = title ? istrtoUTF8Alloc(title) : nullptr;
        printf("%*s%s\n", depth * 2, "", text ? text : "");
        free(text);
        free(title);
        if (depth < 256) printChain(dpBookmarkGetFirst(&item), depth + 1, seen);
    }
}

int runOutlines(PbArgs& a) {
    if (a.args.size() != 1) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    DPObj root = dpDocGetOutlines(doc);
    std::unordered_set<DPDict*> seen;
    if (root.type != DP_NULL) {
        seen.insert(root.u.dict);
        printChain(dpBookmarkGetFirst(&root), 0, seen);
    }
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("insert", "insert TARGET SOURCE AFTER FIRST LAST OUT [--password PW]", runInsert);
PDFBENCH_COMMAND("extract", "extract IN OUT FIRST LAST | extract IN OUT odd [--password PW]",
                 runExtract);
PDFBENCH_COMMAND("join", "join OUT IN... [--password PW]", runJoin);
PDFBENCH_COMMAND("outlines", "outlines FILE [--password PW]", runOutlines);
