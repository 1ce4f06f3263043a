// Text fields one by one through the document: the next field not yet
// visited, and the next one with a given callout name.
#include <cstdlib>
#include <cstring>

#include "dpd/page/dppage.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnfind.h"

namespace {

// The run of the next unvisited field of the page (which marks it
// visited), or none.
DPTLSelection* nextFieldOn(DPPage* page) {
    DPTLine* line = nullptr;
    int32_t index = 0;
    if (!dpPageNextUnvisitedField(page, &line, &index) || !line) return nullptr;
    return dpTLSelectRunByKey(line, index, "FID");
}

// The page held and its text lines built; none (the page released) on
// failure.
KVNPage* editPage(KVNDoc* doc, int32_t index) {
    KVNPage* page = kvnDocGetPage(doc, index);
    if (page && kvnPageBeginEdit(page, nullptr) != 0) {
        kvnPageRelease(page);
        return nullptr;
    }
    return page;
}

// The callout name of the field the selection covers is `name`.
bool hasCallout(DPTLSelection* sel, const char* name) {
    DPDict* field = dpTLSelectGetField(sel);
    char callout[256];
    return field && dpDictGetStr(field, "CalloutName", callout, int(sizeof callout)) >= 0 &&
           strcmp(callout, name) == 0;
}

}  // namespace

DPTLSelection* kvnDocFindNextField(KVNDoc* doc, int32_t index, DPTLSelection* previous, void*,
                                   int32_t wrap) {
    if (!doc) return nullptr;
    KVNPage* page = kvnDocGetPage(doc, index);
    if (!page) return nullptr;
    DPPage* engine = kvnPageGetEnginePage(page);
    const bool samePage = previous && previous->tline && dpTLGetPage(previous->tline) == engine;
    if (!samePage && kvnPageBeginEdit(page, nullptr) != 0) {
        kvnPageRelease(page);
        return nullptr;
    }
    DPTLSelection* found = nextFieldOn(engine);
    // Each page with fields once at most, the first one again after a wrap.
    for (uint32_t tries = kvnDocGetPageCount(doc) + 1; !found && tries > 0; tries--) {
        DPPage* next = dpPageFindNextWithFields(engine, wrap);
        if (!next) break;
        const int32_t nextIndex = dpPageGetPageNum(next);
        dpPageFree(next);
        kvnPageRelease(page);
        if (!(page = editPage(doc, nextIndex))) return nullptr;
        engine = kvnPageGetEnginePage(page);
        // A page whose listed fields are gone lists none any more.
        if (!(found = nextFieldOn(engine))) dpPageClearFieldIds(engine);
    }
    // The field's page keeps its hold: the selection points into its lines.
    if (!found) kvnPageRelease(page);
    return found;
}

DPTLSelection* kvnDocFindFieldByCallout(const char* name, KVNDoc* doc, int32_t index,
                                        DPTLSelection* previous, void* ignored, int32_t wrap) {
    if (!name || !doc) return nullptr;
    DPTLSelection* last = previous;
    DPVisObj* firstSeen = nullptr;
    for (;;) {
        const int32_t at = last && last->tline ? dpTLGetPageNum(last->tline) : index;
        DPTLSelection* sel = kvnDocFindNextField(doc, at < 0 ? index : at, last, ignored, wrap);
        if (last != previous) free(last);
        if (!sel) return nullptr;
        if (hasCallout(sel, name)) return sel;
        // Round the document once: the fields met first come back.
        if (sel->start == firstSeen) {
            free(sel);
            return nullptr;
        }
        if (!firstSeen) firstSeen = sel->start;
        last = sel;
    }
}
