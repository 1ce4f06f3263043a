// Fuzz target: print production. The first 4 bytes choose the pages per
// sheet, the reading order, the turn and margins of a placement, and the
// booklet order; the rest is the content stream of both pages of a source
// document whose resources offer a simple font, a Type 3 font and a form.
// The source is imposed onto a blank sheet (n-up or as a booklet), its
// second page placed as a form onto the first sheet with a clip, opacity
// and border, its crop marks looked for, its text turned into outlines; both
// documents are saved and the saved files opened and parsed again.
#include <cstdint>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dpimpose.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dpcropmarks.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptextoutline.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gSource, gSheets, gOutlined;
constexpr size_t kChoices = 4;

std::string document(const uint8_t* data, size_t size) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 600 800] /Resources << "
        "/Font << /F1 6 0 R /T3 7 0 R >> /XObject << /X1 9 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 5 0 R] /Rotate 90 >>",
        fuzzStreamObject("", std::string(reinterpret_cast<const char*>(data), size)),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
        "0] "
        "/CharProcs << /sq 8 0 R >> /Encoding << /Type /Encoding /Differences [97 /sq] >> "
        "/FirstChar 97 /LastChar 97 /Widths [1000] >>",
        fuzzStreamObject("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font "
                         "<< /F1 6 0 R >> >>",
                         "BT /F1 12 Tf 10 10 Td (form) Tj ET 0 0 1 rg 10 10 50 50 re f"),
    };
    return fuzzPdf(objects);
}

// A new document of one sheet of the given size.
DPDOC* sheet(float w, float h) {
    DPDOC* out = dpDocNew();
    DPPage* page = out ? dpPageCreateBlank(out) : nullptr;
    if (!page) {
        dpDocFree(out);
        return nullptr;
    }
    const DPRect box{h, 0, 0, w};
    page->mediaBox = page->cropBox = box;
    if (dpPageStoreBox(page, "MediaBox", &box) || dpPageStoreBox(page, "CropBox", &box) ||
        dpDocAppendPage(out, page)) {
        dpPageFree(page);
        dpDocFree(out);
        return nullptr;
    }
    dpPageFree(page);
    return out;
}

void impose(DPDOC* src, const uint8_t* c) {
    static const int32_t perSheet[] = {2, 4, 6, 9, 16, 8};
    DPDOC* out = sheet(c[0] & 0x80 ? 0 : 1190, 842);
    if (!out) return;
    const int32_t side0[] = {int32_t(c[3] % 3) - 1, 1}, side1[] = {0, int32_t(c[3] >> 4) - 1};
    const DPImposeSide sides[] = {{side0, 2}, {side1, 2}};
    DPImposeSource source{src, sides, 2};
    DPImposeRequest r{};
    r.outDoc = out;
    r.source = &source;
    r.pagesPerSheet = perSheet[(c[0] & 0x7f) % 6];
    r.layout = c[1] % 7;
    r.singleSheet = c[1] & 0x80 ? 1 : -1;
    r.numOutputPages = c[1] & 0x40 ? 1 : -1;
    r.rotateAlternate = c[1] & 0x20;
    r.marginTop = r.marginLeft = float(c[2] & 0x3f);
    r.border = c[2] & 0x40 ? 1.5f : -1;
    kvnErrorClear();  // each step starts clean
    if (dpCombinePages(&r) == 0) {
        DPPlaceInfo p{};
        p.target = out;
        p.sourceDoc = src;
        p.sourcePage = 1;
        p.rotation = int32_t(c[2] >> 6) * 90;
        p.boxChoice = c[3] & 3;
        p.clip = DPRect{500, float(c[3] & 0x0f), 100, 400};
        p.opacity = float(c[3]) / 255;
        p.border = c[2] & 1;
        p.borderWidth = 2;
        DPRect cell{400, 100, 10, 600};
        p.targetRect = c[0] & 0x40 ? &cell : nullptr;
        p.fitType = uint8_t(c[0] % 4);
        kvnErrorClear();  // each step starts clean
        placePageImport(&p);
        kvnErrorClear();  // the save starts clean
        if (dpDocSerialise(gSheets.c_str(), out, 0, 0, 0, 0, nullptr, 0) == 0)
            fuzzReopenAndParse(gSheets, 8);
    }
    dpDocFree(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    gSource = fuzzScratch("impose", "pdf");
    gSheets = fuzzScratch("impose-sheets", "pdf");
    gOutlined = fuzzScratch("impose-outlined", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kChoices) return 0;
    if (!fuzzWriteFile(gSource, document(data + kChoices, size - kChoices))) return 0;
    kvnErrorClear();  // each input starts clean
    DPDOC* src = dpDocOpen(gSource.c_str(), nullptr, 0);
    if (!src) return 0;
    impose(src, data);
    for (int32_t i = 0; i < src->pageCount; i++) {
        kvnErrorClear();  // each page starts clean
        if (DPPage* page = dpDocGetPage(src, i)) {
            DPRect box;
            dpPageGetAutoTrimBox(page, &box);
            dpPageGetAutoBleedBox(page, &box);
            dpPageFree(page);
        }
    }
    kvnErrorClear();  // the conversion starts clean
    bool saved = dpDocCreateTextOutlines(src, 0, 0) == 0 &&
                 dpDocSerialise(gOutlined.c_str(), src, 0, 0, 0, 0, nullptr, 0) == 0;
    dpDocFree(src);
    if (saved) fuzzReopenAndParse(gOutlined, 8);
    return 0;
}
