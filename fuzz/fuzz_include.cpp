// Fuzz target: files taken in by INCLUDE. The bytes are the included file:
// written whole (bytes or UTF-16 after a byte-order mark) and once per line
// through a template of the line macros, for a document of one empty page,
// into the runway's expansion; the text must come back or a clear error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnstyle.h"

namespace {

Runway* gRunway = nullptr;
KVNDoc* gDoc = nullptr;
StyleObject* gStyle = nullptr;
std::string gFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gFile = fuzzScratch("include", "txt");
    const std::string pdf = fuzzScratch("include", "pdf");
    if (!fuzzWriteFile(pdf, fuzzPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"})))
        abort();
    gRunway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    gDoc = gRunway ? kvnDocCreate(gRunway, pdf.c_str(), 0) : nullptr;
    gStyle = gRunway ? kvnStyleCreate(gRunway) : nullptr;
    KVNOutputMap* map = kvnOutputMapCreate();  // lives with the process
    if (!gDoc || !gStyle || !map) abort();
    kvnStyleSetOutputMap(gStyle, map);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gFile, data, size)) return 0;
    const std::string path = "'" + gFile + "'";
    const std::string templates[] = {
        "[INCLUDE " + path + "]",
        "[INCLUDE " + path + " false]",
        "<[INCLUDE " + path + " true '[INCLUDELINE]|[INCLUDEFROM]|[INCLUDETO]']>",
    };
    for (const std::string& text : templates) {
        kvnErrorClear();  // each expansion starts clean
        int length = 0;
        ichar* out = kvnDocExpandTemplateC(gDoc, gStyle, text.c_str(), &length);
        if (out && (length < 0 || istrlen(out) > length)) abort();
        if (!out && kvnErrorCode() == 0) abort();
        free(out);
    }
    if (gRunway->includeLine) abort();
    kvnRunwaySetDoc(gRunway, nullptr);
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
