// Imposition:
//
// "pdfbench impose IN OUT --up N --sheet W H [--layout L] [--margins T L B R]
// [--border W] [--single S] [--booklet SIDES] [--rotate-alternate]" makes a
// new document of one W x H sheet, imposes IN onto it N-up and saves OUT.
// SIDES lists the booklet's sheet sides, "/" between sides and "," between
// cells, 0-based page numbers with -1 for an empty cell ("-1,0/1,2"); it
// selects the booklet layout. Prints "sheets=S seconds=T sheets/s=R"
// (imposing and saving).
//
// --password PW opens IN. Failures print "error=CODE message" and exit 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_placeargs.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dpimpose.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

using namespace pbplace;

// "-1,0/1,2" as sides; false when malformed.
bool parseSides(const char* text, std::vector<std::vector<int32_t>>* sides) {
    std::string s = text;
    size_t at = 0;
    while (at <= s.size()) {
        size_t end = s.find('/', at);
        if (end == std::string::npos) end = s.size();
        std::vector<int32_t> side;
        size_t cell = at;
        while (cell < end) {
            size_t comma = s.find(',', cell);
            if (comma == std::string::npos || comma > end) comma = end;
            int32_t page;
            if (!integer(s.substr(cell, comma - cell).c_str(), &page) || page < -1) return false;
            side.push_back(page);
            cell = comma + 1;
        }
        if (side.empty()) return false;
        sides->push_back(side);
        at = end + 1;
    }
    return !sides->empty();
}

int runImpose(PbArgs& a) {
    float sheet[2], margins[4] = {0, 0, 0, 0};
    if (takeReals(a, "--sheet", sheet, 2) != 1 || takeReals(a, "--margins", margins, 4) < 0)
        return 2;
    const char* up = a.takeOption("--up");
    const char* layout = a.takeOption("--layout");
    const char* border = a.takeOption("--border");
    const char* single = a.takeOption("--single");
    const char* booklet = a.takeOption("--booklet");
    const bool rotateAlternate = a.takeFlag("--rotate-alternate");
    DPImposeRequest r{};
    r.layout = 0;
    r.singleSheet = -1;
    r.numOutputPages = -1;
    r.border = -1;
    r.rotateAlternate = rotateAlternate ? 1 : 0;
    r.marginTop = margins[0], r.marginLeft = margins[1], r.marginBottom = margins[2],
    r.marginRight = margins[3];
    if (a.args.size() != 2 || !up || !integer(up, &r.pagesPerSheet) ||
        (layout && !integer(layout, &r.layout)) || (border && !real(border, &r.border)) ||
        (single && !integer(single, &r.singleSheet)))
        return 2;
    std::vector<std::vector<int32_t>> sideLists;
    std::vector<DPImposeSide> sides;
    if (booklet) {
        if (!parseSides(booklet, &sideLists)) return 2;
        for (const auto& s : sideLists) sides.push_back(DPImposeSide{s.data(), int32_t(s.size())});
        r.layout = DP_IMPOSE_BOOKLET;
        r.numOutputPages = int32_t(sides.size());
    }
    DPDOC* in = pbOpenDoc(a.args[0], a.password);
    if (!in) return 1;
    KVN_ON_EXIT { dpDocFree(in); };
    auto start = PbClock::now();
    DPDOC* out = dpDocNew();
    if (!out) return fail(0);
    KVN_ON_EXIT { dpDocFree(out); };
    DPPage* first = dpPageCreateBlank(out);
    if (!first) return fail(0);
    const DPRect box{sheet[1], 0, 0, sheet[0]};
    first->mediaBox = first->cropBox = box;
    int rc = dpPageStoreBox(first, "MediaBox", &box);
    if (!rc) rc = dpPageStoreBox(first, "CropBox", &box);
    if (!rc) rc = dpDocAppendPage(out, first);
    dpPageFree(first);
    if (rc) return fail(rc);
    DPImposeSource source{in, sides.data(), int32_t(sides.size())};
    r.outDoc = out;
    r.source = &source;
    rc = dpCombinePages(&r);
    if (!rc) rc = dpDocSerialise(a.args[1], out, 0, 0, 0, 0, nullptr, 0);
    if (rc) return fail(rc);
    double seconds = pbSince(start);
    printf("sheets=%d seconds=%.3f sheets/s=%.1f\n", int(out->pageCount), seconds,
           seconds > 0 ? double(out->pageCount) / seconds : 0.0);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("impose",
                 "impose IN OUT --up N --sheet W H [--layout L] [--margins T L B R] [--border W] "
                 "[--single S] [--booklet SIDES] [--rotate-alternate]",
                 runImpose);
