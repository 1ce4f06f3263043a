// "pdfbench tokcheck [--password PW] [--font-path DIR] FILE CHARSET.pdf
// [--start S --end E | --fields]" finds the merge tokens of FILE (text from
// S to E, UTF-8) or its text fields and checks the fonts they use against
// the characters of the first page of CHARSET.pdf. Prints one line per
// token, `token "TEXT" fonts=A,B`, one per font lacking characters,
// `font NAME missing=XXXX,...`, then `missing=N` (characters missing over
// all fonts), or "nothing found". A failure prints "error=CODE message"
// and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvntokcheck.h"

namespace {

int tokCheckCommand(PbArgs& args) {
    const char* fontPath = args.takeOption("--font-path");
    const char* start = args.takeOption("--start");
    const char* end = args.takeOption("--end");
    const bool fields = args.takeFlag("--fields");
    if (args.args.size() != 2 || (!start != !end) || (fields && start) || (!fields && !start))
        return 2;
    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    PbFontPath faces(fontPath ? fontPath : ZV_RESOURCES_DIR "/fonts");
    if (!faces.ok()) return 2;
    PbRunwayDoc opened;
    if (!opened.open(args.args[0], args.password, kvnDocDefaultFeatures())) return 1;
    KVNOwned<ichar, free> startToken(start ? utf8toistrAlloc(start) : nullptr);
    KVNOwned<ichar, free> endToken(end ? utf8toistrAlloc(end) : nullptr);
    int32_t missing = 0;
    kvnErrorClear();  // the check reports its own failures
    KVNTokFieldFonts* result = kvnDocCheckTokFieldFonts(
        opened.doc, startToken.get(), endToken.get(), fields ? 1 : 0, args.args[1], 0, 0, &missing);
    KVN_ON_EXIT { kvnTokFieldFontsFree(result); };
    if (!result && kvnErrorCode()) {
        printf("error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    if (!result) {
        printf("nothing found\n");
        return 0;
    }
    for (int32_t i = 0; i < result->textInfoCount; i++) {
        const DPTokenTextInfo& info = result->textInfo[i];
        KVNOwned<char, free> text(istrtoUTF8Alloc(info.text));
        std::string fonts;
        for (int32_t f = 0; f < info.fontCount; f++)
            fonts += (f ? "," : "") + std::string(info.fonts[f]);
        printf("token \"%s\" fonts=%s\n", text ? text.get() : "", fonts.c_str());
    }
    for (int32_t i = 0; i < result->auditCount; i++) {
        const DPFontAudit& e = result->audit[i];
        std::string codes;
        for (int32_t k = 0; k < e.missingCount; k++) {
            char hex[8];
            snprintf(hex, sizeof hex, "%s%04X", k ? "," : "", unsigned(e.missing[k]));
            codes += hex;
        }
        printf("font %s missing=%s\n", e.fontName, codes.c_str());
    }
    printf("missing=%d\n", int(missing));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("tokcheck",
                 "tokcheck [--password PW] [--font-path DIR] FILE CHARSET.pdf "
                 "[--start S --end E | --fields]",
                 tokCheckCommand);
