// The image steps of "pdfbench edit" (pdfbench_editimage.h) and
// "pdfbench image-to-pdf IMAGE OUT": a new document whose one 612 x 792 page
// is made from the image, saved to OUT; prints "result=0" or
// "result=CODE message" (exit 1, OUT not written).
#include "bench/pdfbench/pdfbench_editimage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"

namespace {

// Checks the words of a "place" or "replace" step, runs the step by filling a DPPlaceInfo for
// dpPageInsertImage, and separately builds a one-page document from an image. pbImageStepRead does
// the checking, and pbImageStepRun depends on it: it indexes the operands by fixed position and
// reads first characters without testing them again. The number of operands tells the forms apart:
// 2 or 9 for "place", 6 or 7 for "replace". A change to the layout on one side therefore needs the
// same change on the other.
bool isNumber(const std::string& w, float* out) {
    char* end = nullptr;
    double v = strtod(w.c_str(), &end);
    // strtod also accepts "inf" and "nan", hence the isfinite test; "12pt" stops at the 'p' and is
    // refused. The 1e9 limit keeps the narrowing to float in range.
    if (w.empty() || !end || *end || !std::isfinite(v) || std::fabs(v) > 1e9) return false;
    if (out) *out = float(v);
    return true;
}

bool isFit(const std::string& w) { return w.size() == 1 && w[0] >= '0' && w[0] <= '3'; }

bool isAlign(const std::string& w, const char* allowed) {
    // The letters are matched by case, so "l" is refused where "L" is allowed. The length test
    // comes first, which makes w[0] valid.
    return w.size() == 1 && std::string(allowed).find(w[0]) != std::string::npos;
}

int fail(const std::string& step, const char* what) {
    return KVN_FAIL(KVN_ERR_RANGE, "Step '%s' needs %s", step.c_str(), what);
}

}  // namespace

int pbImageStepRead(const std::vector<std::string>& words, size_t at,
                    std::vector<std::string>* operands, size_t* used) {
    const std::string& name = words[at];
    if (name != "place" && name != "replace") return -1;
    // Gives null past the last word, so the checks below test for presence before they read a
    // word.
    auto word = [&](size_t k) -> const std::string* {
        return at + k < words.size() ? &words[at + k] : nullptr;
    };
    operands->assign(1, name);
    if (name == "place") {
        if (!word(1)) return fail(name, "a path");
        operands->push_back(*word(1));
        *used = 2;
        // A number after the path commits the step to the full form, and anything missing after it
        // is an error. Any other word is left for the next step: in "place a.png undo", used is 2
        // and "undo" is read on its own.
        if (word(2) && isNumber(*word(2), nullptr)) {
            for (size_t k = 2; k < 6; k++)
                if (!word(k) || !isNumber(*word(k), nullptr)) return fail(name, "L B R T FIT H V");
            if (!word(6) || !isFit(*word(6)) || !word(7) || !isAlign(*word(7), "LCR") || !word(8) ||
                !isAlign(*word(8), "BCT"))
                return fail(name, "FIT 0-3, H L|C|R and V B|C|T");
            for (size_t k = 2; k <= 8; k++) operands->push_back(*word(k));
            *used = 9;
        }
        return 0;
    }
    if (!word(1) || !word(2)) return fail(name, "an OID and a path");
    if (!word(3) || !isFit(*word(3)) || !word(4) || !isAlign(*word(4), "LCR") || !word(5) ||
        !isAlign(*word(5), "BCT"))
        return fail(name, "FIT 0-3, H L|C|R and V B|C|T");
    for (size_t k = 1; k <= 5; k++) operands->push_back(*word(k));
    *used = 6;
    // The word is taken only on an exact match; otherwise it stays in the list as the start of the
    // next step.
    if (word(6) && *word(6) == "quad") {
        operands->push_back("quad");
        *used = 7;
    }
    return 0;
}

int pbImageStepRun(DPDOC* doc, DPPage* page, const std::vector<std::string>& op) {
    DPPlaceInfo info{};
    DPRect target{}, changed{};
    info.target = doc;
    info.targetPage = page->pageNum;
    info.changedArea = &changed;
    if (op[0] == "place") {
        info.sourcePath = op[1].c_str();
        // Nine operands are the form with a rectangle: name, path, four numbers, FIT, H and V.
        // With two, targetGiven stays 0 and no rectangle is passed.
        if (op.size() == 9) {
            float n[4];
            for (int k = 0; k < 4; k++) isNumber(op[2 + size_t(k)], &n[k]);
            // DPRect is ordered top, left, bottom, right, while the step gives L B R T. "10 20 110
            // 220" becomes top 220, left 10, bottom 20, right 110.
            target = DPRect{n[3], n[0], n[1], n[2]};
            info.targetRect = &target;
            info.targetGiven = 1;
            info.fitType = uint8_t(op[6][0] - '0');
            info.hAlign = op[7][0];
            info.vAlign = op[8][0];
        }
    } else {
        int32_t pageNum = -1;
        uint32_t id = 0;
        if (int rc = dpVisObjParseOidStr(op[1].c_str(), &pageNum, &id)) return rc;
        // The id is looked up only when the OID names this page, so a hit on another page's number
        // is impossible. In a run over all pages, the step fails on the first page that is not the
        // one named.
        DPVisObj* ref = pageNum == page->pageNum ? dpPageFindVisObjById(page, id) : nullptr;
        if (!ref)
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No object %s on page %d", op[1].c_str(),
                            int(page->pageNum + 1));
        info.refObject = ref;
        info.sourcePath = op[2].c_str();
        info.fitType = uint8_t(op[3][0] - '0');
        info.hAlignChar = op[4][0];
        info.vAlignChar = op[5][0];
        // A seventh operand can only be "quad", as the reader adds nothing else there.
        if (op.size() == 7) info.replaceOntoQuad = info.ownBox = 1;
    }
    if (int rc = dpPageInsertImage(&info)) return rc;
    // When the insert succeeds but reports no object, the line still prints, with "-" and an
    // all-zero box.
    char oid[DP_OID_STR_SIZE] = "-";
    if (info.inserted) dpVisObjGetOidStr(oid, page, info.inserted);
    printf("placed %s %s changed %s\n", oid,
           pbDumpBox(info.inserted ? info.inserted->bbox : DPRect{}).c_str(),
           pbDumpBox(changed).c_str());
    return 0;
}

namespace {

int imageToPdf(PbArgs& a) {
    if (a.args.size() != 2) return 2;
    auto start = PbClock::now();
    kvnErrorClear();  // the run starts clean
    DPDOC* doc = dpDocNew();
    // Each stage runs only while rc is 0, so a document that could not be created never reaches
    // the later calls.
    int rc = doc ? dpDocAppendNewPages(doc, 1, 612, 792) : kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (!rc) rc = dpDocSetPageFromImage(doc, a.args[0]);
    if (!rc) rc = dpDocSerialise(a.args[1], doc, 0, 0, 0, 0, nullptr, 0);
    if (rc) {
        printf("result=%d %s\n", rc, kvnErrorText());
        dpDocFree(doc);
        return 1;
    }
    dpDocFree(doc);
    // The time is taken after dpDocFree, so the total covers freeing the document as well as
    // building and saving it.
    printf("total %.3f s\nresult=0\n", pbSince(start));
    return 0;
}

PDFBENCH_COMMAND("image-to-pdf", "image-to-pdf IMAGE OUT", imageToPdf);

}  // namespace
