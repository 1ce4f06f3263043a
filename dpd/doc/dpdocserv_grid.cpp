// Document services: grid and guide settings.
#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dpentry.h"

#include <utility>

#include "dpd/doc/dpenginedict.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"

// Holds the grid and guide display flags, and writes the grid settings to the document's private
// dictionary. Changing the flag in memory does not write it there; that takes a call of
// dpDocWriteGridSettings.
int dpDocGetShowGrid(DPDOC* doc) { return doc ? doc->showGrid : 0; }

int dpDocGetShowGuides(DPDOC* doc) { return doc ? doc->showGuides : 0; }

void dpDocSetShowGrid(DPDOC* doc, int value) {
    if (!doc) return;
    // Compared as truth values: going from 1 to 2 stores the 2 but rebuilds nothing.
    if ((value != 0) != (doc->showGrid != 0)) {
        for (int32_t i = 0; doc->pages && i < doc->pageCount; i++) {
            DPPage* page = doc->pages[i];
            if (!page) continue;
            dpPageFreeGuides(page);
            if (value) dpPageBuildGuideLines(page);
        }
    }
    doc->showGrid = value;
}

int dpDocWriteGridSettings(DPDOC* doc) {
    if (!doc) return 0;
    DPDict* tarvo = dpDocGetPrivateDict(doc);
    if (!tarvo) return kvnErrorCode();
    DPObj v;
    // One scratch cell serves all entries, because a braced list is evaluated left to right and
    // each value is copied out before the next is set.
    const std::pair<const char*, DPObj> entries[] = {
        {"ShowGuides", *dpObjSetBool(doc->showGuides, &v)},
        {"SnapToGrid", *dpObjSetBool(doc->snapToGrid, &v)},
        {"ShowGrid", *dpObjSetBool(doc->showGrid, &v)},
        {"GridSpacing", *dpObjSetReal(&v, doc->gridSpacing)},
        {"GridDivisions", *dpObjSetInt(doc->gridDivisions, &v)},
    };
    for (const auto& [key, entry] : entries)
        if (int rc = dpDictPutValue(tarvo, key, &entry)) return rc;
    return 0;
}
