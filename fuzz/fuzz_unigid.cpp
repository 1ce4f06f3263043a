// Fuzz target: UniGid map texts. The bytes are the map text given to the
// composite font of a one-page document (a CIDFontType2 descendant with an
// embedded TrueType program, Identity-H, a ToUnicode map of ranges and a
// string destination); the map is applied as the font-subsetting command
// applies it, the font's CIDToGIDMap and ToUnicode are written, the
// document is saved, and the saved file is opened again and its page's text
// turned into Unicode.
#include <cstdint>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontedit.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gIn, gOut, gDocument;

// The document: the font program is read once at start-up.
std::string document(const std::string& program) {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        "1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfrange "
        "<0020> <007E> <0020> <E003> <E010> <20AC> endbfrange 2 beginbfchar <0003> <> "
        "<0044> <0066006C> endbfchar endcmap CMapName currentdict /CMap defineresource pop "
        "end end";
    return fuzzPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        fuzzStreamObject("", "BT /F1 12 Tf 10 700 Td <004100440003E003E004F8FF> Tj ET"),
        "<< /Type /Font /Subtype /Type0 /BaseFont /Fuzz /Encoding /Identity-H "
        "/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fuzz /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /W [36 [600 610]] /FontDescriptor 8 0 R >>",
        fuzzStreamObject("", cmap),
        "<< /Type /FontDescriptor /FontName /Fuzz /Flags 32 /FontBBox [0 -200 1000 800] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 9 0 R >>",
        fuzzStreamObject("", program),
    });
}

void readText(const char* path) {
    DPDOC* doc = dpDocOpen(path, nullptr, 0);
    if (!doc) return;
    if (DPPage* page = dpDocGetPage(doc, 0)) {
        int status = 0;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
            if (DPTextObj* t = dpVisObjAsText(o); t && t->font && t->chars)
                free(dpFontCodesToUnicodeChecked(t->font, t->chars));
        dpPageFree(page);
    }
    dpDocFree(doc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
    kvnErrorTolerate("the names file beside the CMaps is not needed here");
    std::string program;
    if (FILE* f = fopen("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", "rb")) {
        char buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) program.append(buf, n);
        fclose(f);
    }
    gDocument = document(program);
    gIn = fuzzScratch("unigid", "pdf");
    gOut = fuzzScratch("unigid-out", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gIn, gDocument)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // a map text ends at its first NUL
    kvnErrorClear();      // each input starts clean
    DPDOC* doc = dpDocOpen(gIn.c_str(), nullptr, 0);
    if (!doc) return 0;
    DPDict* dict = dpObjAsDict(dpDocGetObj(doc, dpObjIdMake(5, 0)));
    DPFont* font = dict ? dpFontLoadFromDict(doc, dict) : nullptr;
    char uid[DP_UNIGID_UID_MAX + 1];
    bool saved = false;
    if (font && dpDictMakeUIDStr(uid, sizeof uid, dict, 1) &&
        dpDocAddUniGidMap(doc, "Fuzz", uid, text.c_str()) == 0 &&
        dpFontUniGidMapCreate(font) == 0 && dpFontRebuildCIDToGIDMap(font) == 0) {
        int rc = dpFontUpdateEncoding(font);
        if (rc == 0 || rc == KVN_ERR_CANCEL)
            saved = dpDocSerialise(gOut.c_str(), doc, 0, 0, 0, 0, nullptr, 0) == 0;
    }
    dpDocFree(doc);
    if (saved) readText(gOut.c_str());
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
