// Fuzz target: annotation XML read back into dictionaries. The bytes are an
// XML document whose Annot children (attributes PageNum and id as the
// server's commands take them) are read into the annotations of a small
// document (a note, a highlight and a square with appearances, a free text
// with its text, a widget, a link to a named destination) and into new
// dictionaries, with the record edits behind C, IC, CA and W; every
// annotation is then dumped back to XML and the text parsed again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/annot/dpannot.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_num.h"
#include "global/xml/ezxml.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/commands/tscmd_annotxml.h"
#include "zadevodediz/tscontext.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"

namespace {

// Written once at start-up; each input then opens this same file, so edits made to one opened
// document do not carry into the next.
std::string gPath;

std::string inputDocument() {
    // Position in the list is the object number, counted from 1, so the references depend on the
    // order: an object inserted in the middle shifts the later ones. The first page's Annots array
    // gives the indexes an id selects: 0 is the note (6 0 R), 2 the square (9 0 R), 5 the inline
    // link. The popup is outside the array and is reached through the note; the second page starts
    // with no annotations.
    return fuzzPdf({
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(there) [5 0 R /XYZ 0 700 "
        "null]] >> >> /AcroForm << /Fields [12 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots [6 0 R 7 0 R 9 0 R 10 0 R 12 0 R "
        "<< /Type /Annot /Subtype /Link /Rect [72 640 300 660] /A << /S /GoTo /D (there) >> >>] >>",
        fuzzStreamObject("", "BT /F1 11 Tf 72 700 Td (Words) Tj ET"),
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Annot /Subtype /Text /Rect [10 10 28 32] /Contents (note) /M "
        "(D:20240101120000Z) /Popup 14 0 R >>",
        "<< /Type /Annot /Subtype /Highlight /Rect [100 100 200 120] /C [1 1 0] /QuadPoints "
        "[100 120 200 120 100 100 200 100] /AP << /N 8 0 R >> >>",
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [100 100 200 120]",
                         "1 1 0 rg 100 100 100 20 re f"),
        "<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /C [0 0 1] /IC [1 0 0] /BS "
        "<< /W 2 >> /AP << /N 13 0 R >> >>",
        "<< /Type /Annot /Subtype /FreeText /Rect [50 500 250 540] /Contents (Hi) /DA (/Helv 12 "
        "Tf 0 0 1 rg) /DS (font: Helvetica 12pt; color:#0000FF) /RC (<p>Hi</p>) /IT "
        "/FreeTextTypeWriter /AP << /N 11 0 R >> >>",
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [50 500 250 540] /Resources << "
                         "/Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                         ">> >>",
                         "BT 0 0 1 rg /Helv 12 Tf 55 515 Td (Hi) Tj ET"),
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /DA (/Helv 10 Tf 0 g) /Rect "
        "[300 600 500 620] /P 3 0 R >>",
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [300 300 400 400]",
                         "1 0 0 rg 0 0 1 RG 2 w 301 301 98 98 re B"),
        "<< /Type /Annot /Subtype /Popup /Rect [30 10 230 210] /Parent 6 0 R >>",
    });
}

void readBack(ServerContext* ctx, EzxmlNode* root) {
    DPDOC* doc = kvnDocGetEngineDoc(ctx->doc);
    // Caps the Annot elements handled per input, so a long run of siblings cannot make one input
    // very slow.
    int budget = 64;
    for (EzxmlNode* e = ezxml_child_named(root, "Annot"); e && budget > 0; e = e->next, budget--) {
        const char* pageText = ezxml_attr_plain(e, "PageNum");
        // Only the first character counts: "2" and "20" both give index 1, while "1", "7" or a
        // missing attribute give 0, so the index stays within the two pages.
        const int32_t pageIndex = pageText && pageText[0] == '2' ? 1 : 0;
        DPDict* annot = nullptr;
        if (const char* id = ezxml_attr_plain(e, "id")) {
            uint32_t index = 0;
            // Five base-62 digits reach at most 62^5 - 1 = 916132831, which fits both uint32_t and
            // the int32_t cast below; six could overflow.
            if (strlen(id) <= 5) {
                base62Decode(&index, id);
                DPPage* page = dpDocGetPage(doc, pageIndex);
                // Widening to a signed 64-bit value keeps the comparison free of signed/unsigned
                // conversion.
                if (page && int64_t(index) < dpPageGetAnnotCount(page))
                    annot = dpPageGetAnnot(page, int32_t(index));
                dpPageFree(page);
            }
        }
        // A missing, overlong or out-of-range id ends here with a new indirect dictionary, so the
        // element is still read.
        if (!annot) annot = dpDictCreateIndirect(doc);
        if (annot) ezxmlToDict(ctx, doc, annot, e, pageIndex);
        kvnErrorTolerate("failures are what is fuzzed");
    }
}

// Runs after readBack on the same open document, so the dictionaries dumped include the edits just
// made.
void dumpAll(ServerContext* ctx) {
    DPDOC* doc = kvnDocGetEngineDoc(ctx->doc);
    EzxmlNode* tree = ezxml_new("Annots");
    if (!tree) return;
    for (int32_t p = 0; p < dpDocGetNumPages(doc); p++) {
        DPPage* page = dpDocGetPage(doc, p);
        for (int32_t i = 0; page && i < dpPageGetAnnotCount(page); i++) {
            DPDict* annot = dpPageGetAnnot(page, i);
            EzxmlNode* element = annot ? ezxml_add_child(tree, "Annot", 0) : nullptr;
            if (element) dictToEzxml(ctx, page, annot, element, 1, 0, 1);
            kvnErrorTolerate("failures are what is fuzzed");
        }
        // The page is held until its last annotation is written, because dictToEzxml takes it as
        // an argument.
        dpPageFree(page);
    }
    if (char* text = ezxml_toxml_format(tree)) {
        EzxmlNode* again = ezxml_parse_str(text, strlen(text));
        // What the dump writes is well-formed XML, whatever the dictionaries hold.
        if (!again || *ezxml_error_text(again)) abort();
        // ezxml parses in place and its nodes point into the buffer, so the tree goes before the
        // text.
        ezxml_release(again);
        free(text);
    }
    ezxml_release(tree);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    tsRegisterHandOver();
    gPath = fuzzScratch("annotxml", "pdf");
    // Without the document no input could exercise anything, so a failed write stops the run.
    if (!fuzzWriteFile(gPath, inputDocument())) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvnErrorClear();  // each input starts clean
    // The parser modifies its buffer, while the fuzzer's bytes are const, hence the copy. It must
    // outlive root.
    std::string text(reinterpret_cast<const char*>(data), size);
    EzxmlNode* root = ezxml_parse_str(text.data(), text.size());
    if (!root || *ezxml_error_text(root)) {
        // A failed parse can still return a tree carrying the error message, so it is released
        // here too.
        ezxml_release(root);
        return 0;
    }
    ServerContext ctx{};
    // Set-up does not depend on the input, so a failure here aborts instead of being tolerated.
    if (tsContextInit(&ctx) != 0) abort();
    ctx.runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!ctx.runway) abort();
    if (tsOpenDocument(&ctx, gPath.c_str()) == 0) {
        readBack(&ctx, root);
        dumpAll(&ctx);
    }
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    ezxml_release(root);
    kvnDocFree(ctx.doc);
    // Cleared so that tsContextFree does not meet a pointer to the freed document.
    ctx.doc = nullptr;
    // Kept in a local because ctx is torn down first; the runway goes last, after the document and
    // context that used it.
    Runway* runway = ctx.runway;
    tsContextFree(&ctx);
    kvnRunwayFree(runway);
    return 0;
}
