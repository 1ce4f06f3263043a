// "pdfbench scramble TEXT" prints TEXT scrambled as the configuration's
// hidden texts are, in hexadecimal (two lower-case digits a byte): the form
// that command documents give scrambled user names and passwords in. The
// scramble protects nothing; it is for making such documents.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "global/io/kvnprefs.h"

namespace {

int runScramble(PbArgs& a) {
    if (a.args.size() != 1) return 2;
    std::string text = a.args[0];
    prefsScramble(text.data(), int64_t(text.size()));
    for (char c : text) printf("%02x", unsigned(static_cast<unsigned char>(c)));
    printf("\n");
    return 0;
}

}  // namespace

PDFBENCH_FOUNDATION_COMMAND("scramble", "scramble TEXT", runScramble);
