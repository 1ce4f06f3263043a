// "pdfbench header-font IN OUT [--font NAME] [--font-path DIR] --text TEXT
// ..." gives every header form of IN (a form XObject marked /VanduHeader)
// one font: NAME (default "Arial") from the installed faces of DIR (default
// the resources' font folder), subset to the characters of the texts when
// they are fewer than 256. One header settings record per --text. Prints
// "result=CODE [message]" and saves OUT only when the result is 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpheader.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

int runHeaderFont(PbArgs& a) {
    const char* font = a.takeOption("--font");
    const char* fontPath = a.takeOption("--font-path");
    std::vector<const char*> texts;
    while (const char* t = a.takeOption("--text")) texts.push_back(t);
    if (a.args.size() != 2 || texts.empty()) return 2;
    if (font && strlen(font) >= DP_HEADER_FONT_NAME_SIZE) {
        printf("result=%d font name too long\n", KVN_ERR_NAME_TOO_LONG);
        return 1;
    }
    int32_t configured = 0;
    dpGetSystemFontPaths(&configured);
    PbFontPath faces(fontPath ? fontPath : configured ? nullptr : ZV_RESOURCES_DIR "/fonts");
    if (!faces.ok()) return 1;
    pbUseResourceCMaps();
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };

    std::vector<DPHeaderInfo> settings(texts.size());
    KVN_ON_EXIT {
        for (DPHeaderInfo& s : settings) dpHeaderInfoFree(&s);
    };
    for (size_t i = 0; i < texts.size(); i++) {
        DPHeaderInfo& s = settings[i];
        s = DPHeaderInfo{};
        if (font) snprintf(s.fontName, sizeof s.fontName, "%s", font);
        s.text = utf8toistrAlloc(texts[i]);
        s.usedChars = kvnBufferCreateX(__FILE__, __LINE__);
        if (!s.text || !s.usedChars) return 1;
        for (const ichar* p = s.text; *p; p++)
            if (kvnBufferAddShort(s.usedChars, uint16_t(*p))) return 1;
    }
    kvnErrorClear();  // the replacing starts clean
    int rc = dpHeaderFooterReplaceFonts(doc, settings.data(), int32_t(settings.size()));
    printf("result=%d%s%s\n", rc, rc ? " " : "", rc ? kvnErrorText() : "");
    if (rc) return 1;
    return pbSaveDoc(doc, a.args[1]) ? 1 : 0;
}

}  // namespace

PDFBENCH_COMMAND("header-font",
                 "header-font IN OUT [--font NAME] [--font-path DIR] --text TEXT [--text TEXT ...]",
                 runHeaderFont);
