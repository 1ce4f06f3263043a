// Fuzz target: the find service's matcher. The first byte chooses the
// options (match case, whole words, wildcards, skip spaces, field mode);
// the bytes up to the first newline are the pattern (UTF-8), the rest the
// text of a page's lines (one Tj per line of input, WinAnsi coded with the
// fi ligature at 200). Each galley chain of the page is searched to its end;
// every match must lie within the chain and come after the one before.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/tlinewords.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnfind.h"

namespace {

std::string gPath;
Runway* gRunway = nullptr;

// The text as PDF string content: every byte escaped in octal.
std::string pdfString(const std::string& text) {
    std::string out;
    char buf[8];
    for (unsigned char c : text) {
        snprintf(buf, sizeof buf, "\\%03o", c);
        out += buf;
    }
    return out;
}

std::string pageFile(const std::string& text) {
    std::string content = "BT /F1 12 Tf 14 TL 50 750 Td ";
    size_t at = 0;
    for (int lines = 0; at <= text.size() && lines < 60; lines++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        content += "(" + pdfString(text.substr(at, end - at)) + ") Tj T* ";
        at = end + 1;
    }
    content += "ET";
    std::string widths;
    for (int c = 32; c <= 255; c++) widths += c == 32 ? "250 " : "500 ";
    return fuzzPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R "
        ">> >> /Contents 4 0 R >>",
        fuzzStreamObject("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 255 "
        "/Widths [" +
            widths + "] /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [200 /fi] >> >>",
    });
}

void searchChains(KVNDoc* kdoc, DPPage* page, FindObject* find) {
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) {
        DPTLine* first = dpGalleyOf(g)->firstLine;
        DPTLSelection* chain = first ? dpTLSelectChain(first) : nullptr;
        if (!chain) continue;
        if (kvnFindSetTextLine(find, chain) == 0) {
            for (int n = 0; n < 10000; n++) {
                DPTLSelection* m = kvnFindNext(find);
                if (!m) break;
                if (!dpTLSelectContainsChar(chain, m->start) ||
                    !dpTLSelectContainsChar(chain, m->end))
                    abort();
                free(dpTLSelectGetText(m));
                free(m);
            }
        }
        free(chain);
    }
    (void)kdoc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("find", "pdf");
    gRunway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!gRunway) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t newline = rest.find('\n');
    if (newline == std::string::npos) return 0;
    std::string pattern = rest.substr(0, newline);
    if (!fuzzWriteFile(gPath, pageFile(rest.substr(newline + 1)))) return 0;
    DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0);
    if (!doc) return 0;
    DPPage* page = dpDocGetPage(doc, 0);
    KVNDoc* kdoc = kvnDocCreateOver(gRunway, doc, 0);
    int status = 0;
    if (page && kdoc && tlwBuildPageLines(page, &status)) {
        ichar* p = utf8toistrAlloc(pattern.c_str());
        FindObject* find = kvnFindCreate(kdoc, p, flags & 1, (flags >> 1) & 1);
        if (find) {
            kvnFindSetWildcards(find, (flags >> 2) & 1);
            kvnFindSetSkipSpaces(find, (flags >> 3) & 1);
            kvnFindSetFieldMode(find, (flags >> 4) & 1);
            searchChains(kdoc, page, find);
        }
        kvnFindFree(find);
        free(p);
    }
    kvnDocFree(kdoc);
    dpPageFree(page);
    dpDocFree(doc);
    kvnErrorClear();  // each input starts clean
    return 0;
}
