// Fuzz target: the fuzzer's bytes as a CFF program read whole for
// rewriting; what loads is written again as a CID-keyed program of glyph 0
// and up to 300 glyphs under CIDs from the first byte on, and the written
// program must load again with the glyphs and CIDs it was given. The bytes
// also become a simple Type1C font of a document whose program is converted
// the way embedded fonts are.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dptype1cid.h"
#include "dpd/font/program/dptype1cload.h"
#include "dpd/syntax/dpentry.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

std::string gPath;

// Writes the loaded program again and checks the result reads back.
void rewrite(DPDOC* doc, DPType1cFont* font, uint8_t firstCid) {
    std::vector<DPCFFGlyphEntry> glyphs;
    glyphs.push_back({0, &font->charStrings[0], 500, 0});
    for (int32_t g = 1; g < font->glyphCount && g <= 300; g++)
        glyphs.push_back({uint16_t(firstCid + g), &font->charStrings[size_t(g)], 500, g});
    std::string out;
    if (dpFontWriteCIDFontBuffer(font, "Fuzz", glyphs, &out) != 0) return;
    KVNOwned<DPType1cFont, dpType1cFontFree> back(dpType1cLoadFontData(
        doc, reinterpret_cast<const uint8_t*>(out.data()), out.size(), "Fuzz", nullptr));
    if (!back || back->glyphCount != int32_t(glyphs.size()) || !back->cidKeyed) abort();
    for (size_t i = 0; i < glyphs.size(); i++)
        if (back->charset[i] != glyphs[i].cid || back->charStrings[i] != *glyphs[i].charString)
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("cidcff", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string program(reinterpret_cast<const char*>(data), size);
    std::string pdf =
        fuzzPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
                 "<< /Type /Font /Subtype /Type1 /BaseFont /Fuzz /Encoding "
                 "/WinAnsiEncoding /FirstChar 32 /LastChar 32 /Widths [500] "
                 "/FontDescriptor 5 0 R >>",
                 "<< /Type /FontDescriptor /FontName /Fuzz /Flags 32 "
                 "/FontFile3 6 0 R >>",
                 fuzzStreamObject("/Subtype /Type1C", program)});
    if (!fuzzWriteFile(gPath, pdf)) return 0;
    DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0);
    if (!doc) {
        kvnErrorClear();
        return 0;
    }
    {
        KVNOwned<DPType1cFont, dpType1cFontFree> font(
            dpType1cLoadFontData(doc, data, size, "Fuzz", nullptr));
        if (font) rewrite(doc, font.get(), size ? data[0] : 0);
    }
    kvnErrorClear();
    DPDict* dict = dpObjAsDict(dpDocGetObj(doc, dpObjIdMake(4, 0)));
    DPFont* font = dict ? dpFontLoadFromDict(doc, dict) : nullptr;
    DPDict* desc = dict ? dpObjAsDict(dpDocGetObj(doc, dpObjIdMake(5, 0))) : nullptr;
    DPObj* ff = desc ? dpDocDictValue(doc, desc, "FontFile3") : nullptr;
    if (font && ff && ff->type == DP_STREAM) {
        float bbox[4];
        double scale = 1;
        DPDict* cid = dpDictCreate(doc);
        dpFontConvertToType1CID(doc, font, ff->u.stream, nullptr, cid, bbox, &scale, nullptr, 0,
                                -1);
    }
    dpDocFree(doc);
    kvnErrorClear();
    return 0;
}
