// "pdfbench edit [--password PW] IN OUT PAGE STEP..." runs the steps on page
// PAGE (from 1, or "all": every page, the selection cleared between pages)
// through the document's selection, then saves to OUT ("-" saves nothing).
// A step "@FILE" reads steps from the file, one a line. Steps and what they
// print:
//   select L B R T      "selected N [l b r t]" (the selection's bounds), then
//                       "  OID KIND [l b r t]" per selected object (KIND as
//                       pdfbench dump prints it)
//   select-box L B R T  the same, taking objects whose clipped box lies
//                       within the rectangle
//   clear               empties the selection
//   delete              deletes the selection (recorded): "deleted [l b r t]"
//   move DX DY          moves the selection (recorded): "moved [l b r t]" (the
//                       selection's new bounds)
//   scale SX SY X Y     scales the selection about (X, Y) (recorded):
//                       "scaled [l b r t]"
//   rotate DEG X Y      turns the selection about (X, Y) (recorded):
//                       "rotated [l b r t]"
//   flip                mirrors the page about its MediaBox: "flipped"
//   undo [N|all]        undoes the newest record (N records, every record):
//                       "undone [l b r t] second [l b r t]" per record
//   place ..., replace ...  image files (pdfbench_editimage.h)
//   guide-x X, guide-y Y  adds a guide
//   margins L B R T     sets the margins: "margin-box [l b r t]"
//   style, mode, line, rect, ellipse, polygon, arrows, border: drawing (see
//                       pdfbench_draw.h)
// The save prints what pdfbench rewrite prints ("page N regenerated" or
// "page N kept: REASON" for each page it writes from its list, then the
// time); the last line is "result=0" or "result=CODE message" (exit 1, OUT
// not written). Bad input (a number that is no finite number, a page out of
// range, an unknown step) answers 19 before anything is written.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_draw.h"
#include "bench/pdfbench/pdfbench_dump.h"
#include "bench/pdfbench/pdfbench_editimage.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dpselect.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/write/dppagewrite.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"

namespace {

struct Step {
    std::string name;
    std::vector<float> numbers;
    std::vector<std::string> words = {};  // an image step's words, its name first
};

// The steps of the arguments, @FILE read one step a line; 0 or 19.
int readSteps(const std::vector<const char*>& args, size_t from, std::vector<Step>* steps) {
    std::vector<std::string> words;
    auto addLine = [&](const std::string& line) {
        size_t at = 0;
        while (at < line.size()) {
            size_t start = line.find_first_not_of(" \t\r", at);
            if (start == std::string::npos) break;
            size_t end = line.find_first_of(" \t\r", start);
            if (end == std::string::npos) end = line.size();
            words.push_back(line.substr(start, end - start));
            at = end;
        }
    };
    for (size_t i = from; i < args.size(); i++) {
        if (args[i][0] == '@') {
            std::ifstream in(args[i] + 1);
            if (!in) return KVN_FAIL(KVN_ERR_RANGE, "Cannot read steps from '%s'", args[i] + 1);
            for (std::string line; std::getline(in, line);) addLine(line);
        } else {
            words.push_back(args[i]);
        }
    }
    static const struct {
        const char* name;
        int operands;
    } kSteps[] = {{"select", 4},  {"select-box", 4}, {"clear", 0},   {"delete", 0},
                  {"guide-x", 1}, {"guide-y", 1},    {"margins", 4}, {"move", 2},
                  {"scale", 4},   {"rotate", 3},     {"flip", 0}};
    for (size_t i = 0; i < words.size();) {
        if (words[i] == "undo") {
            // An optional count: a number of records, or every record (-1).
            Step step{"undo", {1}};
            size_t used = 1;
            if (i + 1 < words.size()) {
                const std::string& w = words[i + 1];
                char* end = nullptr;
                long n = strtol(w.c_str(), &end, 10);
                if (w == "all") {
                    step.numbers[0] = -1;
                    used = 2;
                } else if (!w.empty() && end && !*end) {
                    if (n < 1 || n > 1000000000)
                        return KVN_FAIL(KVN_ERR_RANGE, "Step 'undo': '%s' is no usable count",
                                        w.c_str());
                    step.numbers[0] = float(n);
                    used = 2;
                }
            }
            steps->push_back(step);
            i += used;
            continue;
        }
        if (pbDrawIsStep(words[i])) {
            Step step{words[i], {}};
            size_t used = 0;
            if (int rc = pbDrawReadStep(words, i, &step.numbers, &used)) return rc;
            steps->push_back(step);
            i += used;
            continue;
        }
        {
            Step step{words[i], {}, {}};
            size_t used = 0;
            int rc = pbImageStepRead(words, i, &step.words, &used);
            if (rc > 0) return rc;
            if (rc == 0) {
                steps->push_back(step);
                i += used;
                continue;
            }
        }
        int operands = -1;
        for (const auto& k : kSteps)
            if (words[i] == k.name) operands = k.operands;
        if (operands < 0) return KVN_FAIL(KVN_ERR_RANGE, "Unknown step '%s'", words[i].c_str());
        Step step{words[i], {}};
        for (int k = 0; k < operands; k++) {
            size_t at = i + 1 + size_t(k);
            if (at >= words.size())
                return KVN_FAIL(KVN_ERR_RANGE, "Step '%s' needs %d numbers", step.name.c_str(),
                                operands);
            char* end = nullptr;
            double v = strtod(words[at].c_str(), &end);
            if (!end || *end || !std::isfinite(v) || std::fabs(v) > 1e9)
                return KVN_FAIL(KVN_ERR_RANGE, "Step '%s': '%s' is no usable number",
                                step.name.c_str(), words[at].c_str());
            step.numbers.push_back(float(v));
        }
        i += 1 + size_t(operands);
        steps->push_back(step);
    }
    return 0;
}

// Rectangle operands L B R T as a DPRect.
DPRect rectOf(const Step& s) {
    return DPRect{s.numbers[3], s.numbers[0], s.numbers[1], s.numbers[2]};
}

int selectStep(DPSelect* select, DPPage* page, const Step& step, bool box) {
    DPRect r = rectOf(step);
    int keep = dpGetBoxSelect();
    dpSetBoxSelect(box ? 1 : 0);
    int rc = dpSelectInRect(select, page->pageNum, &r);
    dpSetBoxSelect(keep);
    if (rc) return rc;
    DPRect bounds{};
    dpSelectGetBounds(select, page->pageNum, &bounds);
    int32_t count = 0;
    std::string lines;
    for (int32_t i = 0; i < int32_t(kvnBufferGetLength(select->objects) / sizeof(DPVisObj*)); i++) {
        DPVisObj* o = static_cast<DPVisObj**>(kvnBufferGetData(select->objects))[i];
        if (!o) continue;
        count++;
        char oid[DP_OID_STR_SIZE];
        dpVisObjGetOidStr(oid, page, o);
        lines += std::string("  ") + oid + " " + pbDumpKind(o) + " " + pbDumpBox(o->bbox) + "\n";
    }
    printf("selected %d %s\n%s", int(count), pbDumpBox(bounds).c_str(), lines.c_str());
    return 0;
}

int transformStep(DPSelect* select, DPPage* page, const Step& s) {
    const float* n = s.numbers.data();
    int rc = 0;
    const char* done = "moved";
    if (s.name == "move") {
        DPRect from{0, 0, 0, 0}, to{n[1], n[0], n[1], n[0]};
        rc = dpSelectMove(select, &from, &to, page->pageNum);
    } else if (s.name == "scale") {
        DPPoint origin{n[2], n[3]};
        rc = dpSelectScalePage(select, &origin, &origin, page->pageNum, 1, n[0], n[1]);
        done = "scaled";
    } else {
        DPPoint centre{n[1], n[2]};
        rc = dpSelectRotate(select, &centre, page->pageNum, double(n[0]) * M_PI / 180.0);
        done = "rotated";
    }
    if (rc) return rc;
    DPRect bounds{};
    dpSelectGetBounds(select, page->pageNum, &bounds);
    printf("%s %s\n", done, pbDumpBox(bounds).c_str());
    return 0;
}

// Undoes count records (every record for -1); an empty stack ends early.
int undoStep(DPSelect* select, long count) {
    for (long i = 0; count < 0 || i < count; i++) {
        if (!dpSelectUndoPeek(select)) break;
        DPUndoInfo* info = dpSelectUndo(select);
        if (!info) return kvnErrorOr(KVN_ERR_INTERNAL);
        printf("undone %s second %s\n", pbDumpBox(info->changed).c_str(),
               pbDumpBox(info->second).c_str());
        dpUndoInfoFree(info);
    }
    return 0;
}

int runSteps(DPDOC* doc, DPPage* page, const std::vector<Step>& steps) {
    DPSelect* select = doc->selection;
    if (!select) return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "The document has no selection");
    PbDrawState draw;
    for (const Step& s : steps) {
        kvnErrorClear();  // each step starts clean
        int rc = 0;
        if (!s.words.empty()) {
            rc = pbImageStepRun(doc, page, s.words);
        } else if (s.name == "select" || s.name == "select-box") {
            rc = selectStep(select, page, s, s.name == "select-box");
        } else if (s.name == "clear") {
            dpSelectClear(select);
        } else if (s.name == "delete") {
            DPRect out{};
            rc = dpSelectDelete(select, page->pageNum, "Delete", &out, 1);
            if (rc == 1) rc = 0;  // something was deleted
            if (!rc) printf("deleted %s\n", pbDumpBox(out).c_str());
        } else if (s.name == "move" || s.name == "scale" || s.name == "rotate") {
            rc = transformStep(select, page, s);
        } else if (s.name == "flip") {
            rc = dpPageFlipHorizontal(page);
            if (!rc) printf("flipped\n");
        } else if (s.name == "undo") {
            rc = undoStep(select, s.numbers[0] < 0 ? -1 : long(s.numbers[0]));
        } else if (s.name == "guide-x") {
            rc = dpPageAddGuideX(page, s.numbers[0]);
        } else if (s.name == "guide-y") {
            rc = dpPageAddGuideY(page, s.numbers[0]);
        } else if (pbDrawIsStep(s.name)) {
            rc = pbDrawRunStep(&draw, doc, page, s.name, s.numbers);
        } else if (s.name == "margins") {
            DPRect insets = rectOf(s);
            rc = dpPageSetMargins(page, &insets);
            if (!rc) printf("margin-box %s\n", pbDumpBox(dpPageGetMarginBox(page)).c_str());
        }
        if (rc) return rc;
    }
    return 0;
}

int result(int rc) {
    if (rc)
        printf("result=%d %s\n", rc, kvnErrorText());
    else
        printf("result=0\n");
    return rc ? 1 : 0;
}

int runEdit(PbArgs& a) {
    if (a.args.size() < 3) return 2;
    auto start = PbClock::now();
    const char* in = a.args[0];
    const char* out = a.args[1];
    const char* pageArg = a.args[2];
    std::vector<Step> steps;
    if (int rc = readSteps(a.args, 3, &steps)) return result(rc);
    DPDOC* doc = pbOpenDoc(in, a.password);
    if (!doc) return 1;
    int rc = 0;
    int32_t first = 0, last = doc->pageCount - 1;
    if (std::string(pageArg) != "all") {
        char* end = nullptr;
        long n = strtol(pageArg, &end, 10);
        if (!end || *end || n < 1 || n > doc->pageCount)
            rc = KVN_FAIL(KVN_ERR_RANGE, "Page %s out of range (%d pages)", pageArg,
                          int(doc->pageCount));
        first = last = int32_t(n - 1);
    }
    for (int32_t i = first; rc == 0 && i <= last; i++) {
        kvnErrorClear();  // each page starts clean
        if (doc->selection) dpSelectClear(doc->selection);
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            rc = kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
            break;
        }
        dpPageParse(page);
        rc = runSteps(doc, page, steps);
        if (doc->selection) dpSelectClear(doc->selection);
        dpPageFree(page);
    }
    if (rc == 0 && std::string(out) != "-") {
        // What the save writes from the list: every page the edits touched.
        std::vector<std::string> lines;
        for (int32_t i = 0; doc->pages && i < doc->pageCount; i++) {
            DPPage* page = doc->pages[i];
            if (!page || !page->editCount) continue;
            const char* why = dpPageStreamKeepReason(page);
            lines.push_back("page " + std::to_string(i + 1) +
                            (why ? std::string(" kept: ") + why : " regenerated"));
        }
        kvnErrorClear();  // the save starts clean
        rc = dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0);
        for (const std::string& line : lines) printf("%s\n", line.c_str());
        printf("total %.3f s\n", pbSince(start));
    }
    int status = result(rc);
    dpDocFree(doc);
    return status;
}

}  // namespace

PDFBENCH_COMMAND(
    "edit",
    "edit [--password PW] [--guides] IN OUT PAGE STEP... (select L B R T, select-box "
    "L B R T, clear, delete, guide-x X, guide-y Y, margins L B R T, move DX DY, "
    "scale SX SY X Y, rotate DEG X Y, flip, undo [N|all], style STROKE FILL WIDTH, mode M, "
    "line X1 Y1 X2 Y2, rect L B R T, ellipse L B R T, polygon X1 Y1 ... [close], "
    "arrows SA EA, border W [white|black], @FILE)",
    runEdit);
