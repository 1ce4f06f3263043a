// Fuzz target: the fuzzer's bytes as a PDF file whose font list is built and
// listed: every entry's kind, embedding, glyph count, style and mappable
// characters (the range text of each run of same-named entries), the dump,
// and the look-ups by each entry's name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/font/system/dpsysfont.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gPath;

// Entries listed at most per input, so that one input stays quick.
constexpr int32_t kMaxEntries = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("fontlist", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gPath, data, size)) return 0;
    DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0);
    if (!doc) {
        kvnErrorClear();
        return 0;
    }
    int32_t count = 0;
    DPFontList* list = dpDocGetFontList(doc, &count);
    for (int32_t i = 0; list && i < count && i < kMaxEntries; i++) {
        dpFontGetTypeName(list, i);
        dpFontListEntryIsEmbedded(list, i);
        dpFontListGetGlyphCount(list, i);
        dpFontComputeFamilyName(list, i, "Arial");
        int32_t last = i;
        free(dpFontListGetMappedCharArray(doc, list, count, i, &last));
        dpDocGetFontByName(doc, list[i].name, 0, 1);
        dpFontFindByName(doc, list[i].name);
        int found = 0;
        dpDocFindStyledFont(doc, list[i].font, 1, &found);
        kvnErrorClear();
    }
    free(dpDocDumpFonts(doc));
    dpDocFree(doc);
    kvnErrorClear();
    return 0;
}
