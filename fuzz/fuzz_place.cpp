// Fuzz target: pages placed as objects. The first 4 bytes choose the fit
// mode, box choice, tiling origin, turn, and the switches (watermark, behind,
// clip to content, as form, keep position, pattern marks, replacing an
// object, opacity); the rest is the content stream of the source page,
// whose resources offer a simple font, a Type 3 font, a form and a shading
// pattern. The source page is placed on each of the three pages of a target
// (two crop boxes, one turned), then the target is saved and the saved file
// opened and parsed again.
#include <cstdint>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gSource, gTarget, gOut;
constexpr size_t kChoices = 4;

std::string source(const uint8_t* data, size_t size) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R /T3 6 0 R >> "
        "/XObject << /X1 8 0 R >> /Pattern << /P1 9 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /CropBox [10 10 290 390] "
        "/Contents 4 0 R >>",
        fuzzStreamObject("", std::string(reinterpret_cast<const char*>(data), size)),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
        "0] /CharProcs << /sq 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /sq] >> "
        "/FirstChar 97 /LastChar 97 /Widths [1000] >>",
        fuzzStreamObject("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font "
                         "<< /F1 5 0 R >> >>",
                         "BT /F1 12 Tf 10 10 Td (form) Tj ET 0 0 1 rg 10 10 50 50 re f"),
        "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>",
    };
    return fuzzPdf(objects);
}

std::string target() {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [50 50 842 662] /Contents 6 0 R >>",
        fuzzStreamObject("", "0 g 100 100 50 50 re f 0 0 1 RG 10 10 m 200 300 l S"),
    };
    return fuzzPdf(objects);
}

void place(DPDOC* doc, const uint8_t* c) {
    DPPlaceInfo p{};
    p.target = doc;
    p.sourcePath = gSource.c_str();
    p.fitType = uint8_t(c[0] % 5);
    p.boxChoice = (c[0] >> 3) % 5;
    p.tileX = float(int8_t(c[1]));
    p.tileY = float(int8_t(c[2])) * 7;
    p.watermark = c[1] & 3;
    if (p.watermark == 3) p.watermark = 0;
    p.behind = c[1] & 4;
    p.clipToContent = c[1] & 8;
    p.asForm = c[1] & 16;
    p.rebindFonts = c[1] & 32;
    p.patternMarking = c[1] & 64 ? 1 : 0;
    p.opacity = float(c[2]) / 255;
    const int keep = c[3] & 1;
    const bool replace = c[3] & 2;
    const int32_t angle = int32_t((c[3] >> 2) & 3) * 90 * (c[3] & 16 ? -1 : 1);
    DPPage* src = nullptr;
    for (int32_t n = 0; n < doc->pageCount; n++) {
        DPPage* page = dpDocGetPage(doc, n);
        if (!page) continue;
        if (!src || !p.watermark) {
            kvnErrorClear();  // each import starts clean
            src = dpDocImportPageFromFile(doc, gSource.c_str(), 0, 0);
            if (src && angle) dpPageRotateObjects(doc->selection, &p, src, angle);
        }
        DPRect rect{float(c[2] % 100) + 200, float(c[0] % 50), float(c[2] % 60), 300};
        DPRect empty{};
        p.targetRect = c[3] & 32 ? &rect : p.fitType == DP_FIT_TILE && c[3] & 64 ? &empty : nullptr;
        p.targetPage = n;
        if (replace) {
            kvnErrorClear();  // the target's parse starts clean
            p.refObject = dpPageGetFirstVisual(page, nullptr);
        }
        kvnErrorClear();  // each placing starts clean
        if (src) dpPagePlaceObjects(page, src, &p, keep);
        p.refObject = nullptr;
        dpPageFree(page);
    }
    kvnErrorClear();  // the save starts clean
    if (dpDocSerialise(gOut.c_str(), doc, 0, 0, 0, 0, nullptr, 0) == 0) fuzzReopenAndParse(gOut);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    gSource = fuzzScratch("place-source", "pdf");
    gTarget = fuzzScratch("place-target", "pdf");
    gOut = fuzzScratch("place-out", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kChoices) return 0;
    if (!fuzzWriteFile(gSource, source(data + kChoices, size - kChoices))) return 0;
    if (!fuzzWriteFile(gTarget, target())) return 0;
    kvnErrorClear();  // each input starts clean
    DPDOC* doc = dpDocOpen(gTarget.c_str(), nullptr, 0);
    if (!doc) return 0;
    place(doc, data);
    dpDocFree(doc);
    return 0;
}
