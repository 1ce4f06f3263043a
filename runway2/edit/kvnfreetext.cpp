// A free-text annotation's text replaced through its galley (see the
// header).
#include "runway2/edit/kvnfreetext.h"

#include <cstdlib>

#include "dpd/annot/dpannotappear.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpfreetext.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnedit.h"

namespace {

bool isInside(DPVisObj* obj, DPVisObj* group) {
    for (DPVisObj* p = obj; p; p = dpVisObjGetParent(p))
        if (p == group) return true;
    return false;
}

// The galleys made of the appearance's text leave the page's galley list
// with the group: their chars belong to the annotation, not to the page.
void dropGroupGalleys(DPPage* engine, DPVisObj* group) {
    DPVisObj** link = &engine->galleys;
    while (DPVisObj* g = *link) {
        DPTextGroupObj* tg = dpGalleyOf(g);
        if (!isInside(g, group)) {
            link = &tg->nextGalley;
            continue;
        }
        *link = tg->nextGalley;
        tg->nextGalley = nullptr;
        if (DPTLine* first = tg->firstLine) dpTLChainFree(dpTLGetFirst(first));
        tg->firstLine = nullptr;
    }
}

void removeGroup(DPPage* engine, DPVisObj* group) {
    dropGroupGalleys(engine, group);
    if (dpPageHasVisObj(engine, group)) dpVisListRemove(engine, group);
}

// The appearance's group leaves the page and the page's lines are built
// again without it. The first error met (this one's when none was) is
// answered.
int closeGroup(KVNPage* page, DPPage* engine, DPVisObj* group, int rc) {
    removeGroup(engine, group);
    if (!page) return rc;
    kvnPageClearAnalysis(page);
    const int again = pageBeginEdit(page, nullptr);
    return rc ? rc : again;
}

// The colour of a text object as dpTLInsertString takes it: a paint its
// render mode does not use is left out (space 0).
DPColour paintOf(const DPColour* colour, bool used) {
    DPColour c{};
    if (used && colour) c = *colour;
    return c;
}

}  // namespace

int kvnDocUpdateFreeText(KVNPage* page, DPPage* enginePage, DPAnnot* annot, const ichar* text) {
    if (!annot || !text || !enginePage)
        return KVN_FAIL(KVN_ERR_NOT_EXIST,
                        "Unable to update free text string due to NULL arguments");
    DPVisObj* group = dpFreeTextAnnotGetTextGroup(enginePage, annot);
    if (!group) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    if (page) {
        // The lines are made afresh, so that the appearance's text gets a
        // galley of its own.
        kvnPageClearAnalysis(page);
        if (int rc = pageBeginEdit(page, nullptr)) {
            removeGroup(enginePage, group);
            return rc;
        }
    }
    DPGroupObj* asGroup = dpVisObjAsGroup(group);
    DPVisObj* galley = asGroup ? dpVisFindFirstGalley(asGroup->firstChild) : nullptr;
    DPTLine* first = galley ? dpGalleyGetTLine(galley) : nullptr;
    if (!first)
        return closeGroup(
            page, enginePage, group,
            KVN_FAIL(KVN_ERR_NOT_EXIST, "Unable to find matching galley for Free Text annot"));
    DPTextObj* sample = first->count > 0 ? dpVisObjAsText(first->chars[0]) : nullptr;
    if (!sample || !sample->font)
        return closeGroup(page, enginePage, group, kvnErrorOr(KVN_ERR_NOT_EXIST));
    const int mode = sample->renderMode & 0xF;
    const DPColour fill = paintOf(sample->fill, mode == 0 || mode == 2);
    const DPColour stroke = paintOf(sample->stroke, mode == 1 || mode == 2);
    const float size = sample->textSize;
    char name[100] = "";
    DPFont* font = nullptr;
    if (dpFontGetNormalisedName(sample->font, name) == 0 && name[0])
        font = dpFontFindInstalledFirst(enginePage->doc, name);
    if (!font) font = dpAnnotLoadAppearanceFonts(enginePage, annot);
    if (!font)
        return closeGroup(page, enginePage, group,
                          KVN_FAIL(KVN_ERR_NOT_EXIST, "Unable to load font for Free Text Annot"));
    int rc = 0;
    if (DPTLSelection* all = dpTLSelectGalley(first)) {
        rc = dpTLSelectDelete(all);
        free(all);
    }
    first = dpGalleyGetTLine(galley);
    if (rc == 0 && (!first || dpTLInsertString(first, 0, text, font, &fill, &stroke, size) < 0))
        rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (rc == 0) {
        for (DPTLine* l = first; l && l->galley == galley; l = l->next)
            for (int32_t i = 0; i < l->count; i++) l->chars[i]->marks &= 0x10;
        rc = dpTLReflow(first);
    }
    if (rc) return closeGroup(page, enginePage, group, rc);
    // Written back, the group leaves the page with the new appearance.
    rc = dpFreeTextAnnotSetContents(enginePage, group, annot, text, font);
    dropGroupGalleys(enginePage, group);
    if (page) {
        kvnPageClearAnalysis(page);
        if (int again = pageBeginEdit(page, nullptr); again && !rc) rc = again;
    }
    return rc;
}
