// Fuzz target: the colour catalogue. The bytes are the content stream of a
// one-page document (a simple font, a separation, an indexed space, a
// pattern and a form that draws itself among its resources) and also the
// content of the catalogue form stored under the catalogue's KVA_AP. The
// stored form is read, the catalogue rebuilt from the page, sorted by kind
// and looked up, stored again, saved, and the saved file's form read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dpd/content/dpcolourarray.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gPath, gSaved;

std::string document(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string resources =
        "/Resources << /Font << /F1 5 0 R >> /ColorSpace << /CS0 [/Separation /Spot /DeviceRGB "
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] /N 1 >>] /CS1 [/Indexed "
        "/DeviceRGB 1 <FF000000FF00>] >> /Pattern << /P1 << /PatternType 2 /Shading << "
        "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 2 "
        "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >> /XObject << /X1 6 0 R >> >>";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /KVA_AP 6 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R " + resources + " >>",
        fuzzStreamObject("", bytes),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        fuzzStreamObject(
            "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /KVA_OFFSET 3 " + resources, bytes),
    };
    return fuzzPdf(objects);
}

void lookUps(DPDOC* doc) {
    int32_t n = 0;
    const DPSwatch* e = dpDocGetSwatches(doc, &n);
    for (int32_t i = 0; e && i < n; i++) {
        DPColour c{};
        dpDocGetSwatchColour(&c, doc, e[i].index);
        dpDocFindSwatch(doc, e[i].colour, 0);
    }
    DPColour out{};
    dpDocGetSwatchColour(&out, doc, -1);
    int32_t kinds = 0;
    free(dpDocLoadColourSpaceArray(doc, &kinds));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("swatches", "pdf");
    gSaved = fuzzScratch("swatches-saved", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gPath, document(data, size))) return 0;
    kvnErrorClear();  // each input starts clean
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        dpDocLoadColourArrayAP(doc);
        lookUps(doc);
        dpDocFreeSwatches(doc);
        kvnErrorTolerate("a page that fails still leaves a document to catalogue");
        lookUps(doc);
        bool stored = dpDocCreateColourArrayForm(doc) != nullptr;
        if (stored && dpDocSerialise(gSaved.c_str(), doc, 0, 0, 0, 0, nullptr, 0) == 0) {
            if (DPDOC* again = dpDocOpen(gSaved.c_str(), nullptr, 0)) {
                dpDocLoadColourArrayAP(again);
                lookUps(again);
                dpDocFree(again);
            }
        }
        dpDocFree(doc);
    }
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
