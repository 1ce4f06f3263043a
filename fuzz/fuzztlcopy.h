// Copy, cut and paste over every chain of a page's galleys, for the fuzz
// targets that build text lines: each chain is copied whole and its text
// read, the copy is pasted (shared) at the chain's end, the first half of
// the chain's first line with chars is cut, handed over as owned and pasted
// twice (at the start of the chain's last line, then into the first line,
// where the second paste copies), and the chain's text is copied once more.
#pragma once

#include <cstdlib>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"

inline void fuzzCopyCutPasteChain(DPTLine* first) {
    DPTLSelection* all = dpTLSelectChain(first);
    DPTLCharArray* copy = all ? dpTLCopy(all) : nullptr;
    free(dpTLCopyGetText(copy));
    DPTLine* last = dpTLGetLast(first);
    if (copy && last) dpTLInsertCharArray(last, last->count, copy);
    DPTLine* line = first->count ? first : dpTLGetNextNonEmpty(first);
    if (line) {
        DPTLSelection* half = dpTLCreateSelectionAt(line, 0, line, line->count / 2);
        DPTLCharArray* cut = half ? dpTLCut(half) : nullptr;
        dpTLCopySetOwned(cut);
        last = dpTLGetLast(first);
        if (cut && last) dpTLInsertCharArray(last, 0, cut);
        if (cut) dpTLInsertCharArray(first, 1, cut);
        free(cut);
        free(half);
    }
    DPTLSelection* again = dpTLSelectChain(first);
    DPTLCharArray* second = again ? dpTLCopy(again) : nullptr;
    free(dpTLCopyGetText(second));
    free(second);
    free(again);
    free(copy);
    free(all);
}

inline void fuzzCopyCutPaste(DPPage* page) {
    std::vector<DPTLine*> heads;
    for (DPVisObj* o = page ? page->listRoot.next : nullptr; o; o = dpVisObjWalkNext(o))
        if (dpGalleyOf(o))
            if (DPTLine* first = dpGalleyGetTLine(o); first && !first->prev) heads.push_back(first);
    for (DPTLine* first : heads) fuzzCopyCutPasteChain(first);
}
