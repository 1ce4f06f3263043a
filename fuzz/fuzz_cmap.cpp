// Fuzz target: CMap programs. The bytes are a CMap stream that a one-page
// document uses, as the first byte says, as the encoding of a composite
// font (else Identity-H), as that font's ToUnicode map and as the ToUnicode
// map of a simple font; the CMaps directory of the resources is set, so
// that a usecmap of a predefined name is followed. The page shows strings
// in both fonts; it is parsed, its text turned into Unicode, and the maps
// asked for code lengths, code look-ups and Unicode-to-code look-ups.
#include <cstdint>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gPath;

std::string document(const uint8_t* data, size_t size) {
    uint8_t use = size > 0 ? data[0] : 0;
    std::string cmap(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                     size > 0 ? size - 1 : 0);
    std::string composite =
        "<< /Type /Font /Subtype /Type0 /BaseFont /FuzzCID /Encoding " +
        std::string(use & 1 ? "6 0 R" : "/Identity-H") + (use & 2 ? " /ToUnicode 6 0 R" : "") +
        " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /FuzzCID "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 "
        "/FontDescriptor << /Type /FontDescriptor /FontName /FuzzCID /Flags 32 "
        "/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
        "/CapHeight 700 /StemV 80 >> >>] >>";
    std::string simple = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica" +
                         std::string(use & 4 ? " /ToUnicode 6 0 R" : "") + " >>";
    const std::string content =
        "BT /F1 12 Tf 10 700 Td (\\000\\001\\000A\\001\\002) Tj <20ff8140a1a2e0e1f0f1f2> Tj "
        "[<0041> -200 <00420043>] TJ /F2 12 Tf 0 -20 Td (Hello \\201\\377 world) Tj ET";
    return fuzzPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R /F2 7 0 R >> >> >>",
        fuzzStreamObject("", content),
        composite,
        fuzzStreamObject("/Type /CMap /CMapName /FuzzMap", cmap),
        simple,
    });
}

// What the text and font layers ask of a map; the way back from Unicode
// (which builds a reverse table of the whole map) once.
void askMap(DPCMap* cmap, DPFont* font, bool back) {
    if (!cmap) return;
    uint16_t units[64];
    for (int first = 0; first < 256; first += 3) dpCMapCodeLength(cmap, first);
    for (uint32_t code : {0u, 1u, 0x20u, 0x41u, 0xFFu, 0x100u, 0x8140u, 0xFFFFu, 0x10000u})
        dpCMapChainLookup(cmap, font, units, 64, code);
    if (back) dpCMapUnicodeToCode(cmap, font, 0x41);
}

void extract(DPPage* page) {
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        if (!t || !t->font) continue;
        if (t->chars) free(dpFontCodesToUnicodeChecked(t->font, t->chars));
        askMap(t->font->encodingCMap, t->font, false);
        askMap(dpFontGetToUnicodeCMap(t->font), t->font, true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
    kvnErrorTolerate("the names file beside the CMaps is not needed here");
    gPath = fuzzScratch("cmap", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gPath, document(data, size))) return 0;
    kvnErrorClear();  // each input starts clean
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        if (DPPage* page = dpDocGetPage(doc, 0)) {
            extract(page);
            dpPageFree(page);
        }
        dpDocFree(doc);
    }
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
