// Fuzz target: the fuzzer's bytes as a PDF file whose fonts are checked the
// way translation and the "Font Check" command check them: the file's first
// page read as a character set, every font of its list audited against that
// set (merged and not, with styles), each font's fall-back for a few
// characters and its substitute for a string, and the large face for its
// CID fonts. The installed faces are the DejaVu folder when it is there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfallback.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gPath;

// Fonts looked at per input, so that one input stays quick.
constexpr int32_t kMaxEntries = 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("fontcheck", "pdf");
    std::string cache = fuzzScratch("fontcheck", "cache");
    dpSetFontCachePath(cache.c_str());
    const char* fonts = "/usr/share/fonts/truetype/dejavu";
    dpSetSystemFontPath(&fonts, 1);
    dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gPath, data, size)) return 0;
    DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0);
    if (!doc) {
        kvnErrorClear();
        return 0;
    }
    for (int merge = 0; merge < 2; merge++) {
        int32_t count = 0;
        int error = 0;
        DPFontAudit* audit =
            dpDocCheckFontsCharSets(doc, &count, gPath.c_str(), nullptr, 0, merge, merge, &error);
        dpFontAuditFree(audit, count);
        kvnErrorClear();
    }
    int32_t count = 0;
    DPFontList* list = dpDocGetFontList(doc, &count);
    const ichar text[] = {u'a', u'\u2019', u'\u0416', u'\u4E2D'};
    for (int32_t i = 0; list && i < count && i < kMaxEntries; i++) {
        DPFont* font = list[i].font;
        for (ichar c : text) dpFontFindFallbackFont(doc, font, c);
        int all = 0;
        dpFontFindSubstituteFont(doc, font, text, 4, &all);
        if (font && (font->kind & DP_FONT_CID_MASK)) dpSystemFontFindForFont(doc, font, 1 << 27);
        kvnErrorClear();
    }
    dpDocFree(doc);
    kvnErrorClear();
    return 0;
}
