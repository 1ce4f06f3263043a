// "pdfbench stamp IN... --out OUT [--pos POS --text TEXT]... [--font NAME]
// [--size S] [--margins T,L,B,R] [--bates-digits D] [--bates-start N]
// [--pages A-B] [--parity even|odd] [--page-start N] [--font-path DIR]"
// stamps every input with one header or footer per --pos/--text pair
// (POS: TopLeft, TopRight, Top, BottomLeft, BottomRight, anything else the
// bottom centre; TEXT UTF-8 with [BATES], [PAGENUM], [DATE], [PAGECOUNT],
// [DOCNUM] and [DOCCOUNT]) and saves each under OUT (a file ending in
// ".pdf", else a folder). Pages A-B count from 1; --parity even stamps pages
// 2, 4 …, odd pages 1, 3 …; --page-start is the number of the first page.
// Fonts: the document's and those of DIR (default: the resources' fonts,
// so that "Arial" names Liberation Sans). Prints "stamped files=N
// bates-next=B seconds=T", or "error=CODE message" and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpheader.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "runway2/edit/kvnstamp.h"

namespace {

int32_t positionOf(const char* name) {
    const struct {
        const char* name;
        int32_t code;
    } names[] = {{"TopLeft", DP_HEADER_TOP_LEFT},
                 {"TopRight", DP_HEADER_TOP_RIGHT},
                 {"Top", DP_HEADER_TOP_CENTRE},
                 {"BottomLeft", DP_HEADER_BOTTOM_LEFT},
                 {"BottomRight", DP_HEADER_BOTTOM_RIGHT}};
    for (const auto& n : names)
        if (name && strcmp(name, n.name) == 0) return n.code;
    return DP_HEADER_BOTTOM_CENTRE;
}

int stampCommand(PbArgs& args) {
    const char* out = args.takeOption("--out");
    const char* font = args.takeOption("--font");
    const char* size = args.takeOption("--size");
    const char* margins = args.takeOption("--margins");
    const char* digits = args.takeOption("--bates-digits");
    const char* start = args.takeOption("--bates-start");
    const char* pages = args.takeOption("--pages");
    const char* parity = args.takeOption("--parity");
    const char* pageStart = args.takeOption("--page-start");
    const char* fontPath = args.takeOption("--font-path");
    std::vector<std::pair<const char*, const char*>> stamps;
    for (;;) {
        const char* pos = args.takeOption("--pos");
        const char* text = args.takeOption("--text");
        if (!pos && !text) break;
        if (!text) return 2;
        stamps.push_back({pos, text});
    }
    if (!out || args.args.empty() || stamps.empty()) return 2;
    float m[4] = {0, 0, 0, 0};
    if (margins && sscanf(margins, "%f,%f,%f,%f", &m[0], &m[1], &m[2], &m[3]) != 4) return 2;
    int first = 0, last = 0;
    if (pages && (sscanf(pages, "%d-%d", &first, &last) != 2 || first < 1 || last < first))
        return 2;
    if (parity && strcmp(parity, "even") != 0 && strcmp(parity, "odd") != 0) return 2;
    if (font && strlen(font) >= DP_HEADER_FONT_NAME_SIZE) return 2;

    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    PbFontPath faces(fontPath ? fontPath : ZV_RESOURCES_DIR "/fonts");
    if (!faces.ok()) return 2;
    PbRunwayDoc runway;
    if (!runway.makeRunway()) return 1;

    DPColour black{};
    black.space = DP_CS_DEVICE_GRAY;
    black.count = 1;
    std::vector<DPHeaderInfo> infos(stamps.size());
    int rc = 0;
    for (size_t i = 0; i < stamps.size() && rc == 0; i++) {
        DPHeaderInfo& h = infos[i];
        h = DPHeaderInfo{};
        h.text = utf8toistrAlloc(stamps[i].second);
        if (!h.text) rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
        h.position = positionOf(stamps[i].first);
        h.topMargin = m[0];
        h.leftMargin = m[1];
        h.bottomMargin = m[2];
        h.rightMargin = m[3];
        snprintf(h.fontName, sizeof h.fontName, "%s", font ? font : "");
        h.size = size ? float(atof(size)) : 10;
        h.fill = &black;
        h.batesDigits = digits ? atoi(digits) : 6;
        h.batesNumber = start ? strtoll(start, nullptr, 10) : 1;
        h.firstPage = pages ? first - 1 : 0;
        h.endPage = pages ? last : 0;
        h.parity = !parity ? 0 : strcmp(parity, "even") == 0 ? 1 : 2;
        h.pageNumBase = pageStart ? atoi(pageStart) : 1;
        h.pageNumFormat[0] = u'%';
        h.pageNumFormat[1] = u'd';
        snprintf(h.dateFormat, sizeof h.dateFormat, "%s", "%Y-%m-%d");
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (rc == 0)
        rc = kvnAddHeaderFooter(runway.runway, infos.data(), int32_t(infos.size()),
                                args.args.data(), int32_t(args.args.size()), out, nullptr, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long long next = infos.empty() ? 0 : (long long)infos[0].batesNumber;
    for (DPHeaderInfo& h : infos) dpHeaderInfoFree(&h);
    if (rc) {
        printf("error=%d %s\n", rc, kvnErrorText());
        return 1;
    }
    printf("stamped files=%d bates-next=%lld seconds=%.3f\n", int(args.args.size()), next, seconds);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("stamp",
                 "stamp IN... --out OUT [--pos POS --text TEXT]... [--font NAME] [--size S] "
                 "[--margins T,L,B,R] [--bates-digits D] [--bates-start N] [--pages A-B] "
                 "[--parity even|odd] [--page-start N] [--font-path DIR]",
                 stampCommand);
