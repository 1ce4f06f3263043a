// "pdfbench render FILE PAGE --dpi D [--device N] [--format png|bmp|tiff|jpeg|raw]
// [--budget KB] [--out PATH] [--no-annots] [--printing]" renders one page's CropBox (as displayed)
// at D dots per inch: ceil(box x D / 72) pixels a side, the area grown right and down so that the
// scale is exactly D / 72. It prints "FILE page=N WxH passes=P result=CODE[ message][ note: NOTE]
// ms=T" and exits 0 only when the render succeeded; the note says what a render left out
// ("annotations not drawn"). --no-annots leaves the annotations out,
// --printing draws them as for print (the request's two switches).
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

int runRender(PbArgs& args) {
    const char* dpiText = args.takeOption("--dpi");
    const char* deviceText = args.takeOption("--device");
    const char* formatText = args.takeOption("--format");
    const char* budgetText = args.takeOption("--budget");
    const char* outText = args.takeOption("--out");
    const bool noAnnots = args.takeFlag("--no-annots");
    const bool printing = args.takeFlag("--printing");
    if (args.args.size() != 2 || !dpiText) return 2;
    const char* path = args.args[0];
    long pageNum = 0, device = RIP_DEVICE_RGB, budget = 20000;
    char* end = nullptr;
    double dpi = strtod(dpiText, &end);
    if (end == dpiText || *end || !(dpi > 0) || !parseInt(args.args[1], &pageNum) || pageNum < 1 ||
        (deviceText && !parseInt(deviceText, &device)) ||
        (budgetText && !parseInt(budgetText, &budget)))
        return 2;
    const FormatName* format = &kFormats[0];
    if (formatText) {
        format = nullptr;
        for (const FormatName& f : kFormats)
            if (strcmp(f.name, formatText) == 0) format = &f;
        if (!format) return 2;
    }

    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    DPPage* page = dpDocGetPage(doc, int32_t(pageNum - 1));
    if (!page) {
        printf("%s page=%ld error=%d %s\n", path, pageNum, kvnErrorCode(), kvnErrorText());
        dpDocFree(doc);
        return 1;
    }
    DPRect crop{}, area{};
    DPMatrix matrix;
    dpPageGetCropBox(page, &crop);
    dpPageGetDefaultMatrix(page, &matrix);
    dpRectTransform(&area, &matrix, &crop);
    rectNormalise(&area);
    double scale = dpi / 72.0;
    double width = std::ceil(double(area.right - area.left) * scale - 1e-6);
    double height = std::ceil(double(area.top - area.bottom) * scale - 1e-6);
    area.right = float(double(area.left) + width / scale);
    area.bottom = float(double(area.top) - height / scale);

    RenderRequest rq{};
    rq.document = doc;
    rq.page = page;
    rq.format = format->code;
    rq.device = int32_t(device);
    rq.jpegQuality = 85;
    rq.fontsDir = ZV_RESOURCES_DIR "/fonts";  // substitutes for fonts not embedded
    rq.area = &area;
    rq.outputWidth = float(width);
    rq.outputHeight = float(height);
    rq.resolution = int32_t(std::lround(dpi > 1e6 ? 1e6 : dpi));
    rq.bandBudget = int32_t(budget);
    rq.glyphSizeLimit = 60;
    rq.noAnnotations = noAnnots ? 1 : 0;
    rq.printing = printing ? 1 : 0;
    uint8_t annotationsLeftOut = 0;
    rq.annotationsLeftOut = &annotationsLeftOut;
    if (outText) {
        snprintf(rq.outputPath, sizeof rq.outputPath, "%s", outText);
    } else {
        std::string base = path;
        size_t slash = base.rfind('/');
        if (slash != std::string::npos) base = base.substr(slash + 1);
        size_t dot = base.rfind('.');
        if (dot != std::string::npos) base = base.substr(0, dot);
        snprintf(rq.outputPath, sizeof rq.outputPath, "%s-%ld.%s", base.c_str(), pageNum,
                 format->ext);
    }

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
    dpPageFree(page);
    dpDocFree(doc);
    return rc == 0 ? 0 : 1;
}

PDFBENCH_COMMAND("render",
                 "render FILE PAGE --dpi D [--device N] [--format png|bmp|tiff|jpeg|raw] "
                 "[--budget KB] [--out PATH] [--no-annots] [--printing]",
                 runRender);

}  // namespace
