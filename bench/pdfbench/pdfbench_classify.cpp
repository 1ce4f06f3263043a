// "pdfbench classify [--font-path DIR] [--names N1,N2,...] LANG NAME" chooses
// the replacement font for text in LANG (a language code or name; "" for
// none) in place of the font NAME, among the names given (put in font-list
// order) or else the installed faces; prints the chosen name or "none".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/font/system/dpfontclassify.h"
#include "dpd/font/system/dpfontlist.h"
#include "dpd/font/system/dpinstalled.h"
#include "global/core/kvnscope.h"

namespace {

std::vector<std::string> splitNames(const char* text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = text; *p; p++) {
        if (*p == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

int runClassify(PbArgs& a) {
    const char* fontPath = a.takeOption("--font-path");
    const char* names = a.takeOption("--names");
    if (a.args.size() != 2) return 2;
    PbFontPath faces(fontPath);
    if (!faces.ok()) return 2;
    DPFontList* list = nullptr;
    int32_t count = 0;
    if (names) {
        std::vector<std::string> given = splitNames(names);
        count = int32_t(given.size());
        list = dpFontListCreate(count);
        if (count > 0 && !list) return 1;
        for (int32_t i = 0; i < count; i++)
            snprintf(list[i].name, sizeof list[i].name, "%s", given[size_t(i)].c_str());
        dpFontListSort(list, count);
    } else {
        list = dpFontListLoadFromCache(nullptr, &count);
    }
    KVN_ON_EXIT { dpFontListDestroy(list, count); };
    const char* chosen = dpFontClassifyChooseFont(list, count, a.args[1], a.args[0]);
    printf("%s\n", chosen ? chosen : "none");
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("classify", "classify [--font-path DIR] [--names N1,N2,...] LANG NAME",
                 runClassify);
