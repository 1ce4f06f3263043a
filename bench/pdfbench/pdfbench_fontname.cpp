// "pdfbench fontname [--fonts-dir DIR] NAME…" prints for each font name
//   NAME norm=N bold=B italic=I symbolic=S
// with N the normalised name without the style flag and B, I, S the name
// tests (no font record, no descriptor). The family-name words come from
// DIR's "fontFamilyNames.txt" when DIR is given; otherwise the built-in
// rules apply.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontname.h"
#include "global/core/kvnerror.h"

namespace {

int runFontName(PbArgs& a) {
    if (const char* dir = a.takeOption("--fonts-dir")) dpSetBuiltInFontsDir(dir);
    if (a.args.empty()) return 2;
    for (const char* name : a.args) {
        std::vector<char> norm(strlen(name) + 1);
        if (dpFontNormaliseName(nullptr, norm.data(), name, nullptr, 0) != 0) {
            printf("%s error=%d %s\n", name, kvnErrorCode(), kvnErrorText());
            continue;
        }
        printf("%s norm=%s bold=%d italic=%d symbolic=%d\n", name, norm.data(),
               dpFontNameIsBold(nullptr, nullptr, name), dpFontNameIsItalic(nullptr, nullptr, name),
               dpFontNameIsSymbolic(name, 0));
    }
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("fontname", "[--fonts-dir DIR] NAME...", runFontName);
