// "pdfbench render FILE PAGES --dpi D [--device N] [--format png|bmp|tiff|jpeg|raw]
// [--budget KB] [--out PATH] [--no-annots] [--printing]" renders pages' CropBoxes (as displayed)
// at D dots per inch: ceil(box x D / 72) pixels a side, the area grown right and down so that the
// scale is exactly D / 72. PAGES is a page (from 1), a range N-M or "all"; with more than one page
// PATH holds "%d" for the page number. Per page it prints "FILE page=N WxH passes=P
// result=CODE[ message][ note: NOTE] ms=T" and exits 0 only when every render succeeded; the
// note says what a render left out ("annotations not drawn"). --no-annots leaves the annotations
// out, --printing draws them as for print (the request's two switches).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "rip/job/riprender.h"

namespace {

int gPasses = 0;
RipCallbacks gDrawing;

// Slot 8 counted on its way to the band writer.
int countedEndBand(RenderContext* ctx) {
    gPasses++;
    return gDrawing.endBand(ctx);
}

struct FormatName {
    const char* name;
    int32_t code;
    const char* ext;
};
const FormatName kFormats[] = {{"png", RIP_FORMAT_PNG, "png"},
                               {"bmp", RIP_FORMAT_BMP, "bmp"},
                               {"tiff", RIP_FORMAT_TIFF, "tif"},
                               {"jpeg", RIP_FORMAT_JPEG, "jpg"},
                               {"raw", RIP_FORMAT_RAW, "raw"}};

bool parseInt(const char* text, long* out) {
    char* end = nullptr;
    *out = strtol(text, &end, 10);
    return end != text && *end == 0;
}

// PAGES as the first and last page (from 1): "N", "N-M" or "all"; false
// when malformed.
bool parsePages(const char* text, long count, long* first, long* last) {
    if (strcmp(text, "all") == 0) {
        *first = 1, *last = count;
        return true;
    }
    std::string t = text;
    size_t dash = t.find('-');
    if (dash == std::string::npos) {
        if (!parseInt(text, first)) return false;
        *last = *first;
    } else if (!parseInt(t.substr(0, dash).c_str(), first) ||
               !parseInt(t.substr(dash + 1).c_str(), last)) {
        return false;
    }
    return *first >= 1 && *last >= *first;
}

// The output path of one page: "%d" in the pattern becomes its number.
std::string pagePath(const std::string& pattern, long pageNum) {
    std::string out = pattern;
    size_t at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(pageNum));
    return out;
}

struct RenderOptions {
    double dpi;
    long device, budget;
    const FormatName* format;
    const char* out;
    bool noAnnots, printing;
};

// Renders one page; 0 when the render succeeded, else 1 (the line says why).
int renderPage(DPDOC* doc, const char* path, long pageNum, const RenderOptions& o) {
    DPPage* page = dpDocGetPage(doc, int32_t(pageNum - 1));
    if (!page) {
        printf("%s page=%ld error=%d %s\n", path, pageNum, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    kvnErrorClear();  // each page starts clean
    DPRect crop{}, area{};
    DPMatrix matrix;
    dpPageGetCropBox(page, &crop);
    dpPageGetDefaultMatrix(page, &matrix);
    dpRectTransform(&area, &matrix, &crop);
    rectNormalise(&area);
    double scale = o.dpi / 72.0;
    double width = std::ceil(double(area.right - area.left) * scale - 1e-6);
    double height = std::ceil(double(area.top - area.bottom) * scale - 1e-6);
    area.right = float(double(area.left) + width / scale);
    area.bottom = float(double(area.top) - height / scale);

    RenderRequest rq{};
    rq.document = doc;
    rq.page = page;
    rq.format = o.format->code;
    rq.device = int32_t(o.device);
    rq.jpegQuality = 85;
    rq.fontsDir = ZV_RESOURCES_DIR "/fonts";  // substitutes for fonts not embedded
    rq.area = &area;
    rq.outputWidth = float(width);
    rq.outputHeight = float(height);
    rq.resolution = int32_t(std::lround(o.dpi > 1e6 ? 1e6 : o.dpi));
    rq.bandBudget = int32_t(o.budget);
    rq.glyphSizeLimit = 60;
    rq.noAnnotations = o.noAnnots ? 1 : 0;
    rq.printing = o.printing ? 1 : 0;
    uint8_t annotationsLeftOut = 0;
    rq.annotationsLeftOut = &annotationsLeftOut;
    std::string out;
    if (o.out) {
        out = pagePath(o.out, pageNum);
    } else {
        std::string base = path;
        size_t slash = base.rfind('/');
        if (slash != std::string::npos) base = base.substr(slash + 1);
        size_t dot = base.rfind('.');
        if (dot != std::string::npos) base = base.substr(0, dot);
        out = base + "-" + std::to_string(pageNum) + "." + o.format->ext;
    }
    snprintf(rq.outputPath, sizeof rq.outputPath, "%s", out.c_str());

    ripDefaultCallbacks(&gDrawing);
    RipCallbacks callbacks = gDrawing;
    callbacks.endBand = countedEndBand;
    gPasses = 0;
    PbClock::time_point start = PbClock::now();
    int rc = ripRenderPageWith(&rq, &callbacks);
    double ms = pbSince(start) * 1000.0;
    std::string message = rc != 0 ? std::string(" ") + kvnErrorText() : std::string();
    if (annotationsLeftOut) message += " note: annotations not drawn";
    printf("%s page=%ld %.0fx%.0f passes=%d result=%d%s ms=%.0f\n", path, pageNum, width, height,
           gPasses, rc, message.c_str(), ms);
    fflush(stdout);
    dpPageFree(page);
    return rc == 0 ? 0 : 1;
}

int runRender(PbArgs& args) {
    const char* dpiText = args.takeOption("--dpi");
    const char* deviceText = args.takeOption("--device");
    const char* formatText = args.takeOption("--format");
    const char* budgetText = args.takeOption("--budget");
    RenderOptions o{};
    o.out = args.takeOption("--out");
    o.noAnnots = args.takeFlag("--no-annots");
    o.printing = args.takeFlag("--printing");
    if (args.args.size() != 2 || !dpiText) return 2;
    const char* path = args.args[0];
    o.device = RIP_DEVICE_RGB, o.budget = 20000;
    char* end = nullptr;
    o.dpi = strtod(dpiText, &end);
    if (end == dpiText || *end || !(o.dpi > 0) ||
        (deviceText && !parseInt(deviceText, &o.device)) ||
        (budgetText && !parseInt(budgetText, &o.budget)))
        return 2;
    o.format = &kFormats[0];
    if (formatText) {
        o.format = nullptr;
        for (const FormatName& f : kFormats)
            if (strcmp(f.name, formatText) == 0) o.format = &f;
        if (!o.format) return 2;
    }
    // The page list is checked before the file is opened, except for "all".
    long first = 0, last = 0;
    const char* pages = args.args[1];
    if (strcmp(pages, "all") != 0 && !parsePages(pages, 0, &first, &last)) return 2;
    bool several = strcmp(pages, "all") == 0 || last > first;
    // Several pages written to one named file would overwrite each other.
    if (several && o.out && !strstr(o.out, "%d")) {
        fprintf(stderr,
                "render: --out needs %%d for the page number when several pages are drawn\n");
        return 2;
    }

    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    if (strcmp(pages, "all") == 0) parsePages(pages, doc->pageCount, &first, &last);
    int failed = 0;
    for (long pageNum = first; pageNum <= last; pageNum++)
        failed |= renderPage(doc, path, pageNum, o);
    return failed ? 1 : 0;
}

PDFBENCH_COMMAND("render",
                 "render FILE PAGES --dpi D [--device N] [--format png|bmp|tiff|jpeg|raw] "
                 "[--budget KB] [--out PATH] [--no-annots] [--printing]",
                 runRender);

}  // namespace
