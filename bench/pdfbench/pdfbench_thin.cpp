// "pdfbench thin FILE PAGE N --kind 1..5 --format png|bmp|tiff|jpeg --out PATH" writes the page's
// N-th image object (in paint order) as it is drawn on the page, alone but for the rest of the
// groups around it, over its own box at its own pixel width and 72 dpi. It prints
// "FILE page=P image=N result=CODE WxH box=LEFT,BOTTOM,RIGHT,TOP[ message] ms=T" (the box as the
// page is displayed, in points) and exits 0 only when the file was written.
#include "bench/pdfbench/pdfbench_thin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "rip/image/ripthin.h"

DPVisObj* pbNthImage(DPPage* page, long n) {
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
        if (dpVisObjIsImage(o) && --n == 0) return o;
    return nullptr;
}

namespace {

struct FormatFlag {
    const char* name;
    uint32_t flag;
};
const FormatFlag kFormats[] = {{"png", 0x10}, {"bmp", 0x20}, {"tiff", 0x4}, {"jpeg", 0x1}};

bool parseLong(const char* text, long* out) {
    char* end = nullptr;
    *out = strtol(text, &end, 10);
    return end != text && *end == 0;
}

int runThin(PbArgs& args) {
    const char* kindText = args.takeOption("--kind");
    const char* formatText = args.takeOption("--format");
    const char* outText = args.takeOption("--out");
    long pageNum = 0, index = 0, kind = 4;
    if (args.args.size() != 3 || !formatText || !outText || !parseLong(args.args[1], &pageNum) ||
        pageNum < 1 || !parseLong(args.args[2], &index) || index < 1 ||
        (kindText && !parseLong(kindText, &kind)))
        return 2;
    const FormatFlag* format = nullptr;
    for (const FormatFlag& f : kFormats)
        if (strcmp(f.name, formatText) == 0) format = &f;
    if (!format) return 2;
    const char* path = args.args[0];
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    DPPage* page = dpDocGetPage(doc, int32_t(pageNum - 1));
    DPVisObj* image = page ? pbNthImage(page, index) : nullptr;
    if (!image) {
        printf("%s page=%ld image=%ld error=%d %s\n", path, pageNum, index, kvnErrorCode(),
               page ? "no such image" : kvnErrorText());
        dpPageFree(page);
        dpDocFree(doc);
        return 1;
    }
    DPRect area{};
    float width = 0, height = 0;
    ripThinGeometry(page, image, &area, &width, &height);
    kvnErrorClear();  // the thinning reports its own failure
    PbClock::time_point start = PbClock::now();
    int rc = ripThinImages(page, image, outText, format->flag, int32_t(kind));
    double ms = pbSince(start) * 1000.0;
    std::string message = rc != 0 ? std::string(" ") + kvnErrorText() : std::string();
    printf("%s page=%ld image=%ld result=%d %dx%d box=%.4g,%.4g,%.4g,%.4g%s ms=%.1f\n", path,
           pageNum, index, rc, int(width), int(height), double(area.left), double(area.bottom),
           double(area.right), double(area.top), message.c_str(), ms);
    dpPageFree(page);
    dpDocFree(doc);
    return rc == 0 ? 0 : 1;
}

PDFBENCH_COMMAND("thin", "thin FILE PAGE N --kind 1..5 --format png|bmp|tiff|jpeg --out PATH",
                 runThin);

}  // namespace
