// "pdfbench programs [--password PW] FILE" reads every embedded TrueType or
// CFF program of the file (the FontFile2 and FontFile3 streams of its font
// descriptors, each once) with the engine's readers and prints
//   prog obj=N kind=K glyphs=G
// (N the program stream's object, K the raw font kind: 5 TrueType, 3 CFF),
// or "prog obj=N error=CODE message" when the program cannot be read. It
// exits 1 when the file cannot be opened.
#include <cstdio>
#include <set>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/program/dpfontprogram.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

int runPrograms(PbArgs& a) {
    if (a.args.size() != 1) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    std::set<DPObj*> seen;
    int32_t n = dpXRefCount(doc);
    for (int32_t i = 0; i < n; i++) {
        DPDict* d = dpObjAsDict(dpDocGetObj(doc, dpXRefGetIdAt(doc, i)));
        if (!d || !dpObjIsName(dpDictValue(d, "Type"), "FontDescriptor")) continue;
        DPObj* prog = dpDictValue(d, "FontFile2");
        if (!prog) prog = dpDictValue(d, "FontFile3");
        if (!prog || !seen.insert(dpDocResolve(doc, prog)).second) continue;
        kvnErrorClear();  // each program starts clean
        uint32_t obj = 0;
        RawFontStruct* raw = dpFontProgramFromDescriptor(doc, d, &obj);
        if (!raw) {
            printf("prog obj=%u error=%d %s\n", obj, kvnErrorCode(), kvnErrorText());
            continue;
        }
        printf("prog obj=%u kind=%d glyphs=%d\n", obj, int(raw->kind),
               int(dpRawFontGlyphCount(raw)));
        dpRawFontFree(raw);
    }
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("programs", "programs [--password PW] FILE", runPrograms);
