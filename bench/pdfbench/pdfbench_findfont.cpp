// "pdfbench findfont [--font-path DIR] [--doc FILE] [--installed-first]
// [--style bold|italic|bolditalic] NAME" asks for a font by name the way
// the commands do: the document's fonts (FILE, else a new blank document)
// and the installed faces, the installed first with --installed-first;
// with --style the font found is then switched to that style. Prints
//   found NAME obj=N from=doc|installed
// or "none".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

int styleOf(const char* text) {
    if (!text) return -1;
    if (strcmp(text, "bold") == 0) return 1;
    if (strcmp(text, "italic") == 0) return 2;
    if (strcmp(text, "bolditalic") == 0) return 3;
    return -2;
}

int runFindFont(PbArgs& a) {
    const char* fontPath = a.takeOption("--font-path");
    const char* file = a.takeOption("--doc");
    bool installedFirst = a.takeFlag("--installed-first");
    int style = styleOf(a.takeOption("--style"));
    if (a.args.size() != 1 || style == -2) return 2;
    PbFontPath faces(fontPath);
    if (!faces.ok()) return 1;
    DPDOC* doc = file ? pbOpenDoc(file, a.password) : dpDocNew();
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    int32_t count = 0;
    dpDocGetFontList(doc, &count);
    kvnErrorClear();  // a document without fonts is still asked
    const char* name = a.args[0];
    DPFont* font =
        installedFirst ? dpFontFindInstalledFirst(doc, name) : dpFontFindByName(doc, name);
    if (font && style >= 0) font = dpDocFindStyledFont(doc, font, style, nullptr);
    if (!font) {
        printf("none\n");
        return 0;
    }
    char found[256];
    dpFontGetName(font, found, sizeof found);
    bool fromDoc = dpFontListFindFont(doc->fontList, doc->fontListCount, font) != nullptr;
    printf("found %s obj=%u from=%s\n", found,
           font->dict ? unsigned(dpObjIdNumber(font->dict->id)) : 0u,
           fromDoc ? "doc" : "installed");
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("findfont",
                 "findfont [--font-path DIR] [--doc FILE] [--installed-first] "
                 "[--style bold|italic|bolditalic] NAME",
                 runFindFont);
