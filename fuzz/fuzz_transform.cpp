// Fuzz target: page objects transformed and the edits undone. The first 16
// bytes choose the edits (a move, a scale about a point, a turn, a deletion,
// a flip, how many undos); the rest is the content stream of a one-page
// document whose resources offer a tiling pattern without Matrix, a shading
// pattern with one, a shading for sh, an image and a form. Everything is
// selected, the edits are made (each recorded), some or all undone, and the
// document is saved and the saved file opened and parsed again.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dpd/edit/dpimport.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gPath, gSaved;
constexpr size_t kChoices = 16;

std::string document(const uint8_t* data, size_t size) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << "
        "/Pattern << /P1 5 0 R /P2 6 0 R >> /Shading << /S1 7 0 R >> /XObject << /I1 8 0 R "
        "/X1 9 0 R >> >> >>",
        fuzzStreamObject("", std::string(reinterpret_cast<const char*>(data), size)),
        fuzzStreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 30 30] /XStep 30 "
                         "/YStep 30 /Resources << >>",
                         "0 1 0 rg 0 0 15 15 re f"),
        "<< /PatternType 2 /Matrix [1 0 0 1 50 50] /Shading 7 0 R >>",
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << "
        "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
        fuzzStreamObject("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                         "/DeviceGray /BitsPerComponent 8",
                         std::string("\x00\xff\xff\x00", 4)),
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                         "0 0 1 rg 10 10 50 50 re f"),
    };
    return fuzzPdf(objects);
}

// A signed number from a byte: -128..127 scaled.
float number(uint8_t byte, float scale) { return float(int8_t(byte)) * scale; }

void edit(DPDOC* doc, DPPage* page, const uint8_t* c) {
    DPSelect* s = doc->selection;
    if (!s) return;
    const DPRect all{10000, -10000, -10000, 10000};
    if (dpSelectInRect(s, 0, &all)) return;
    const DPRect from{0, 0, 0, 0},
        to{number(c[1], 4), number(c[0], 4), number(c[1], 4), number(c[0], 4)};
    if (c[15] & 1) dpSelectMove(s, &from, &to, 0);
    DPPoint centre{number(c[2], 3), number(c[3], 3)};
    if (c[15] & 2)
        dpSelectScalePage(s, &centre, &centre, 0, 1, number(c[4], 0.05f), number(c[5], 0.05f));
    if (c[15] & 4) dpSelectRotate(s, &centre, 0, number(c[6], 0.05f));
    if (c[15] & 8) {
        DPQuad q0{{0, 0}, {0, 100}, {100, 100}, {100, 0}};
        DPQuad q1{
            {0, 0}, {0, number(c[7], 2)}, {number(c[8], 2), number(c[7], 2)}, {number(c[8], 2), 0}};
        DPPoint anchor{0, 0};
        dpSelectScale(s, &anchor, &q0, &q1, 0, 0, 1, c[9] & 1);
    }
    if (c[15] & 16) {
        DPRect out{};
        DPRect some{number(c[10], 8), number(c[11], 8), number(c[12], 8), number(c[13], 8)};
        dpSelectClear(s);
        dpSelectInRect(s, 0, &some);
        dpSelectDelete(s, 0, "Delete", &out, 1);
    }
    if (c[15] & 32) dpPageFlipHorizontal(page);
    int undos = c[14] == 255 ? 1 << 20 : c[14] % 8;
    for (int i = 0; i < undos && dpSelectUndoPeek(s); i++) dpUndoInfoFree(dpSelectUndo(s));
    dpSelectClear(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("transform", "pdf");
    gSaved = fuzzScratch("transform-saved", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kChoices) return 0;
    if (!fuzzWriteFile(gPath, document(data + kChoices, size - kChoices))) return 0;
    kvnErrorClear();  // each input starts clean
    bool saved = false;
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        if (DPPage* page = dpDocGetPage(doc, 0)) {
            if (dpPageParse(page) == 0) edit(doc, page, data);
            dpPageFree(page);
        }
        kvnErrorClear();  // the save starts clean
        saved = dpDocSerialise(gSaved.c_str(), doc, 0, 0, 0, 0, nullptr, 0) == 0;
        dpDocFree(doc);
    }
    if (saved)
        if (DPDOC* again = dpDocOpen(gSaved.c_str(), nullptr, 0)) {
            if (DPPage* page = dpDocGetPage(again, 0)) {
                dpPageParse(page);
                dpPageFree(page);
            }
            dpDocFree(again);
        }
    return 0;
}
