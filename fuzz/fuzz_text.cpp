// Fuzz target: text extraction. The bytes are a PDF file; on each of its
// first 50 pages the question whether it holds text is answered, the text
// of every visible text object is turned into Unicode (runs between the
// entries layout skips), the objects are cut into words as the text
// commands cut them, and the words are turned into Unicode again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptext.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

constexpr int32_t kMaxPages = 50;

std::string gPath;

// The Unicode of one text object, run by run.
void unicodeOf(DPTextObj* t) {
    const CharString* cs = t->chars;
    CharString* run = cs && cs->count ? csalloc(cs->count, nullptr) : nullptr;
    if (!run) return;
    for (uint64_t i = 0; i <= cs->count; i++) {
        if (i < cs->count && !dpTextCharIsSkipped(&cs->chars[i])) {
            run->chars[run->count++] = cs->chars[i];
            continue;
        }
        if (run->count && t->font) free(dpFontCodesToUnicodeChecked(t->font, run));
        run->count = 0;
    }
    free(run);
}

void extract(DPPage* page) {
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        if (!t || dpVisObjIsHidden(page, o)) continue;
        unicodeOf(t);
        dpTextGetAngle(o);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("text", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gPath, data, size)) return 0;
    kvnErrorClear();  // each input starts clean
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        for (int32_t i = 0; i < doc->pageCount && i < kMaxPages; i++) {
            if (DPPage* page = dpDocGetPage(doc, i)) {
                if (dpPageContainsText(page)) {
                    extract(page);
                    if (dpPageExplodeTextObjects(page) == 0) extract(page);
                }
                dpPageFree(page);
            }
            kvnErrorTolerate("a damaged page is part of what is fuzzed");
        }
        dpDocFree(doc);
    }
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
