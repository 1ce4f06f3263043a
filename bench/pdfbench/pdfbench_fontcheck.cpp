// "pdfbench fontcheck [--font-path DIR] [--style] [--merge] DOC CHARSET.pdf
// [FONT...]" checks the document's fonts (those named, else all) against the
// characters of the first page of CHARSET.pdf. Prints one tab-separated line
// per audit entry:
//   font NAME  missing=XXXX,...  installed=0|1  unembedded=A,...
//   notounicode=A,...  manytoone=A,...  style=S  occurrences=N
// or "nothing missing"; a failure prints "error=CODE message" and exits 1.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/font/system/dpdocfonts.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

std::string joined(char** names, int32_t count) {
    std::string out;
    for (int32_t i = 0; i < count; i++) {
        if (i) out += ',';
        out += names[i];
    }
    return out;
}

int runFontCheck(PbArgs& a) {
    const char* fontPath = a.takeOption("--font-path");
    bool style = a.takeFlag("--style");
    bool merge = a.takeFlag("--merge");
    // The files the server names at start: built-in fonts and CMaps.
    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    if (!dpGetCMapsPath()[0]) dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
    if (a.args.size() < 2) return 2;
    PbFontPath faces(fontPath);
    if (!faces.ok()) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    std::vector<DPFont*> fonts;
    if (a.args.size() > 2) {
        int32_t listCount = 0;
        dpDocGetFontList(doc, &listCount);
        for (size_t i = 2; i < a.args.size(); i++) {
            DPFont* f = dpDocFindFontByListName(doc, a.args[i]);
            if (!f) f = dpDocFindFontByBaseName(doc, a.args[i], 0);
            if (f) fonts.push_back(f);
        }
        kvnErrorClear();  // names the document lacks are simply not checked
    }
    PbClock::time_point start = PbClock::now();
    int32_t count = 0;
    int error = 0;
    DPFontAudit* audit =
        dpDocCheckFontsCharSets(doc, &count, a.args[1], a.args.size() > 2 ? fonts.data() : nullptr,
                                int32_t(fonts.size()), style ? 1 : 0, merge ? 1 : 0, &error);
    double seconds = pbSince(start);
    KVN_ON_EXIT { dpFontAuditFree(audit, count); };
    if (!audit && error) {
        printf("error=%d %s\n", error, kvnErrorText());
        return 1;
    }
    if (!audit) printf("nothing missing\n");
    for (int32_t i = 0; i < count; i++) {
        const DPFontAudit& e = audit[i];
        std::string missing;
        for (int32_t k = 0; k < e.missingCount; k++) {
            char hex[8];
            snprintf(hex, sizeof hex, "%s%04X", k ? "," : "", unsigned(e.missing[k]));
            missing += hex;
        }
        printf(
            "font %s\tmissing=%s\tinstalled=%d\tunembedded=%s\tnotounicode=%s\tmanytoone=%s"
            "\tstyle=%d\toccurrences=%d\n",
            e.fontName, missing.c_str(), e.installed,
            joined(e.unembedded, e.unembeddedCount).c_str(),
            joined(e.noToUnicode, e.noToUnicodeCount).c_str(),
            joined(e.manyToOne, e.manyToOneCount).c_str(), e.style, e.occurrences);
    }
    fprintf(stderr, "check seconds=%.4f\n", seconds);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("fontcheck",
                 "fontcheck [--font-path DIR] [--style] [--merge] DOC CHARSET.pdf [FONT...]",
                 runFontCheck);
