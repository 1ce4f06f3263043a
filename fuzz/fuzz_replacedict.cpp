// Fuzz target: font substitution list files. The bytes are a list file
// loaded into the substitution record of a one-page document with two lines
// of text; every recorded substitution is then looked up (forward and
// reverse), the text's characters are recorded under it, its unique id is
// replaced, the document is saved, and the saved file's record read again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/tlinewords.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gList, gIn, gOut, gDocument;

// Each key of the record, looked up both ways; the first 32 get the
// selection's characters and a new unique id.
void walkRecord(DPDOC* doc, DPTLSelection* sel) {
    DPDict* rf = dpDocHasPrivateDict(doc)
                     ? dpDictValueDict(dpDocGetPrivateDict(doc), "ReplaceFonts")
                     : nullptr;
    for (int32_t i = 0; rf && i < dpDictCount(rf); i++) {
        // Copied: recording characters may move the entries.
        std::string key = dpDictEntryKey(dpDictEntryAt(rf, i));
        char uid[DP_REPLACE_UID_SIZE];
        int hasUid = 0;
        dpReplaceDictLookupFont(doc, key.c_str(), &hasUid);
        dpReplaceDictGetReplacementName(doc, key.c_str(), uid, 1);
        dpDocGetReplacementFontName(doc, key.c_str(), uid);
        if (i < 32) {
            dpReplaceDictGetUsedCharArray(doc, key.c_str(), sel);
            dpReplaceDictUpdateFontUID(doc, key.c_str(), key.c_str());
        }
    }
    dpReplaceDictGetSubstituteAll(doc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gDocument = fuzzPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        fuzzStreamObject("", "BT /F1 12 Tf 100 700 Td (Fonts) Tj 0 -20 Td (swap) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
        "/Widths [" +
            fuzzSimpleWidths() + "] /Encoding /WinAnsiEncoding >>",
    });
    gList = fuzzScratch("replacedict", "txt");
    gIn = fuzzScratch("replacedict", "pdf");
    gOut = fuzzScratch("replacedict-out", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gList, data, size) || !fuzzWriteFile(gIn, gDocument)) return 0;
    kvnErrorClear();  // each input starts clean
    DPDOC* doc = dpDocOpen(gIn.c_str(), nullptr, 0);
    if (!doc) return 0;
    DPPage* page = dpDocGetPage(doc, 0);
    int status = -1;
    DPTLine* first = page && dpPageParse(page) == 0 ? tlwBuildPageLines(page, &status) : nullptr;
    DPTLSelection* sel = first && status == 0 ? dpTLSelectChain(first) : nullptr;
    bool saved = false;
    if (dpReplaceDictLoadFromFile(doc, gList.c_str()) == 0) {
        if (size && data[0] & 1) dpReplaceDictSetSubstituteAll(doc);
        walkRecord(doc, sel);
        saved = dpDocSerialise(gOut.c_str(), doc, 0, 0, 0, 0, nullptr, 0) == 0;
    }
    free(sel);
    dpPageFree(page);
    dpDocFree(doc);
    if (saved) {
        if (DPDOC* again = dpDocOpen(gOut.c_str(), nullptr, 0)) {
            walkRecord(again, nullptr);
            dpDocFree(again);
        }
    }
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
