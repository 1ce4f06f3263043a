// "pdfbench fontlist [--password PW] FILE" prints the document's font list,
// one tab-separated line per entry:
//   entry NAME obj=N type=TYPE emb=0|1 uni=0|1 glyphs=G style=S [was=OLD]
// (was= when the build gave the entry a fresh subset tag), a "warning TEXT"
// line when the build stopped early, then "dump" and the document's font
// dump.
//
// "pdfbench fontlist --installed [--font-path DIR] [--ranges]" prints the
// installed faces, one tab-separated line each:
//   face NAME path=P index=I type=T glyphs=G family=F style=S [ranges=TEXT]
// with TEXT the face's mappable characters as hexadecimal ranges.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

// The name the save puts back for a retagged font dictionary, or none.
const char* previousName(DPDOC* doc, DPDict* dict) {
    if (!doc->pendingRenames) return nullptr;
    auto* renames = static_cast<DPRetaggedFont*>(kvnBufferGetData(doc->pendingRenames));
    for (int32_t i = 0; i < doc->pendingRenameCount; i++)
        if (renames[i].fontDict == dict) return renames[i].previousName;
    return nullptr;
}

int listDocument(PbArgs& a) {
    if (a.args.size() != 1) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    int32_t count = 0;
    DPFontList* list = dpDocGetFontList(doc, &count);
    if (!list && kvnErrorCode())
        fprintf(stderr, "fontlist: error=%d %s\n", kvnErrorCode(), kvnErrorText());
    for (int32_t i = 0; i < count; i++) {
        DPFontList& e = list[i];
        char family[DP_FONT_FAMILY_MAX] = {};
        if (e.font) dpFontGetFamilyName(e.font, family, e.name);
        const char* style = dpFontComputeFamilyName(list, i, family);
        printf("entry %s\tobj=%u\ttype=%s\temb=%d\tuni=%d\tglyphs=%d\tstyle=%s", e.name,
               e.fontDict ? unsigned(dpObjIdNumber(e.fontDict->id)) : 0u,
               dpFontGetTypeName(list, i), dpFontListEntryIsEmbedded(list, i),
               e.font && e.font->toUnicode ? 1 : 0, int(dpFontListGetGlyphCount(list, i)),
               style ? style : "");
        if (const char* was = previousName(doc, e.fontDict)) printf("\twas=%s", was);
        printf("\n");
    }
    char warning[256];
    if (dpDocFontListWarning(doc, warning, sizeof warning)) printf("warning %s\n", warning);
    printf("dump\n");
    KVNOwned<char, free> dump(dpDocDumpFonts(doc));
    if (dump) fputs(dump.get(), stdout);
    return 0;
}

int listInstalled(PbArgs& a, bool ranges) {
    if (!a.args.empty()) return 2;
    DPDOC* doc = dpDocNew();
    if (!doc) {
        fprintf(stderr, "fontlist: error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    KVN_ON_EXIT { dpDocFree(doc); };
    int32_t count = 0;
    DPFontList* list = dpFontListLoadFromCache(doc, &count);
    for (int32_t i = 0; list && i < count; i++) {
        DPFontList& e = list[i];
        char type[32];
        int32_t glyphs = dpFontListGetTypeName(list, i, type, sizeof type);
        const char* style = dpFontComputeFamilyName(list, i, nullptr);
        printf("face %s\tpath=%s\tindex=%d\ttype=%s\tglyphs=%d\tfamily=%s\tstyle=%s", e.name,
               e.filePath ? e.filePath : "", int(e.ttcIndex), type, int(glyphs),
               e.family ? e.family : "", style ? style : "");
        if (ranges) {
            int32_t n = 0;
            KVNOwned<uint16_t, free> codes(dpFontListGetEntryMappableChars(doc, list, i, &n));
            KVNOwned<char, free> text(dpFontListGetMappedCharRange(codes.get(), n));
            printf("\tranges=%s", text ? text.get() : "");
            kvnErrorClear();  // each face starts clean
        }
        printf("\n");
    }
    return 0;
}

int runFontList(PbArgs& a) {
    bool installed = a.takeFlag("--installed");
    bool ranges = a.takeFlag("--ranges");
    const char* fontPath = a.takeOption("--font-path");
    PbFontPath faces(fontPath);
    if (!faces.ok()) return 1;
    return installed ? listInstalled(a, ranges) : listDocument(a);
}

}  // namespace

std::optional<std::string> pbUseFontPath(const char* dir) {
    if (dpSetSystemFontPath(&dir, 1) != 0) return std::nullopt;
    char tmp[] = "/tmp/pdfbench-fontcache-XXXXXX";
    if (!mkdtemp(tmp)) return std::string();
    std::string cache = std::string(tmp) + "/fonts.cache";
    dpSetFontCachePath(cache.c_str());
    return cache;
}

void pbUseResourceCMaps() {
    if (dpGetCMapsPath()[0]) return;
    dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
    kvnErrorClear();  // the names file beside the CMaps is not needed here
}

void pbDropFontCache(const std::string& cache) {
    if (cache.empty()) return;
    unlink(cache.c_str());
    rmdir(cache.substr(0, cache.rfind('/')).c_str());
}

PDFBENCH_COMMAND(
    "fontlist", "fontlist [--password PW] FILE | fontlist --installed [--font-path DIR] [--ranges]",
    runFontList);
