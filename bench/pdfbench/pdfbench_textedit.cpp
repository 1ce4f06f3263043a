// The open-and-build and the save of the commands that edit page text.
#include "bench/pdfbench/pdfbench_textedit.h"

#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "bench/tlinewords.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "global/core/kvnerror.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

// Also cleans up after a failed open: both openers store what they create in the struct at once
// and return 1 without freeing anything. The runway document goes first because it lies over
// `doc`, which it leaves for the last call here.
PbPageLines::~PbPageLines() {
    kvnDocFreeKeepEngineDoc(runwayDoc);
    kvnRunwayFree(runway);
    for (DPPage* page : pages) dpPageFree(page);
    dpDocFree(doc);
}

int pbOpenPageLines(const char* path, const std::vector<ichar>& password, int32_t pageNum,
                    PbPageLines* lines) {
    if (!(lines->doc = pbOpenDoc(path, password))) return 1;
    // Only the upper bound is tested, so the caller must have refused pages below 1, as
    // pbTakeEditArgs does; 0 would go on as index -1.
    if (pageNum > lines->doc->pageCount) {
        fprintf(stderr, "%s: no page %d\n", path, int(pageNum));
        return 1;
    }
    // An error counts as failure only when no page came back; with at least one page the result is
    // still 0.
    if (tlwBuildLinkedLines(lines->doc, pageNum - 1, &lines->pages) && lines->pages.empty()) {
        fprintf(stderr, "%s: error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    return 0;
}

int pbBeginEditPage(const char* path, const std::vector<ichar>& password, int32_t pageNum,
                    PbPageLines* lines) {
    if (!(lines->doc = pbOpenDoc(path, password))) return 1;
    // Reads the error slot when called, so it has to follow the failing call directly.
    auto fail = [&] {
        fprintf(stderr, "%s: error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return 1;
    };
    if (pageNum > lines->doc->pageCount) {
        fprintf(stderr, "%s: no page %d\n", path, int(pageNum));
        return 1;
    }
    if (!(lines->runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr))) return fail();
    const uint32_t features = kvnDocDefaultFeatures();
    lines->runwayDoc = kvnDocCreateOver(lines->runway, lines->doc, features);
    if (!lines->runwayDoc) return fail();
    kvnDocSetFeatures(lines->runwayDoc, features, kvnDocDefaultXFeatures());
    kvnDocSetUseZones(lines->runwayDoc, 255);
    const int32_t count = int32_t(kvnDocGetPageCount(lines->runwayDoc));
    if (kvnDocAnalysePages(lines->runwayDoc, 0, count - 1, nullptr, 0)) return fail();
    KVNPage* page = kvnDocGetPage(lines->runwayDoc, pageNum - 1);
    if (!page) return fail();
    // The hold stays with the runway document: a page whose lines count as
    // no edit would be unloaded with them.
    if (kvnPageBeginEdit(page, nullptr)) return fail();
    // The asked page first, then the others begin-edit gave lines.
    for (int32_t i = -1; i < count; i++) {
        // For page 3 of 5, i runs from -1 to 4 and index gives 2, 0, 1, 3, 4; i == 2 is skipped as
        // already taken.
        const int32_t index = i < 0 ? pageNum - 1 : i;
        if (i == pageNum - 1) continue;
        // Looks in the page table first, so that pages not loaded stay so. Each dpDocGetPage below
        // is paired with a dpPageFree in the destructor.
        DPPage* loaded = lines->doc->pages ? lines->doc->pages[index] : nullptr;
        if (loaded && (i < 0 || loaded->galleys))
            lines->pages.push_back(dpDocGetPage(lines->doc, index));
    }
    return 0;
}

int pbSaveEditedLines(PbPageLines* lines, const char* path, const char* out) {
    int saved = tlwSaveEdited(lines->doc, lines->pages, out);
    if (!saved) return 0;
    fprintf(stderr, "%s save error=%d %s\n", path, saved, kvnErrorText());
    return 1;
}

bool pbTakeEditArgs(const PbArgs& args, PbEditArgs* edit) {
    if (args.args.size() != 5) return false;
    edit->path = args.args[0];
    // Text that is no number reads as 0 and is refused by the last test.
    edit->pageNum = int32_t(atoi(args.args[1]));
    edit->text = args.args[2];
    edit->arg = args.args[3];
    edit->out = args.args[4];
    return edit->pageNum >= 1 && *edit->text;
}
