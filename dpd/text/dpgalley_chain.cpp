// Galleys: break chars, empty galleys and chain links made after the pages'
// lines, lines added to fill a galley, and the chain operations that need
// no reflow (turning upright, counting, splitting off, spare lines).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpgalleypriv.h"
#include "dpd/text/dpgalleyxform.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

DPFont* editFontOf(DPDOC* doc) {
    if (!doc) return nullptr;
    if (!doc->editFont) doc->editFont = dpDocCreateEditControlFont(doc);
    return doc->editFont;
}

void makeControl(DPTextObj* t, DPDOC* doc, int code) {
    t->font = editFontOf(doc);
    t->chars->chars[0].code = uint16_t(code);
    t->chars->chars[0].code2 = uint16_t(code);
    t->props = DPObj{};
    t->textFlags = 0;
    t->lineBreaks = 0;
    t->renderMode = uint8_t((t->renderMode & 0x10) | 3);
    if (DPColour* invisible = dpGetInvisibleColour())
        if (dpTextSetColours(t, invisible, invisible))
            kvnErrorTolerate("a control char without memory keeps its colours");
}

DPTLine* lastOfGalley(DPTextGroupObj* g) {
    DPTLine* l = g ? g->firstLine : nullptr;
    while (l && l->next && l->next->galley == g) l = l->next;
    return l;
}

}  // namespace

void galleyMakeBreakChar(DPPage* page, DPVisObj* chr, int code) {
    DPTextObj* t = dpVisObjAsText(chr);
    if (!page || !t || !t->chars || !t->chars->count) return;
    t->chars->count = 1;
    makeControl(t, page->doc, code);
}

DPVisObj* galleyAppendBreak(DPPage* page, DPTLine* line, DPVisObj* like, int code) {
    if (!page || !line || !dpVisObjAsText(like)) return nullptr;
    DPVisObj* chr = dpTLCreateCharObject(line, like, code, nullptr, nullptr, nullptr);
    DPTextObj* t = dpVisObjAsText(chr);
    if (!t) return nullptr;
    t->textFlags = 0;
    t->lineBreaks = 0;
    t->renderMode = uint8_t((t->renderMode & 0x10) | 3);  // control chars are not painted
    if (!line->count) {
        // The first char of a line starts at the line's start.
        t->textMatrix.e = line->startX;
        t->textMatrix.f = line->startY;
    }
    return dpTLInsertCharObject(line, line->count, chr) ? nullptr : chr;
}

// ---------------------------------------------------------------------------
// Lines that fill a galley

DPTLine* dpGalleyAddLine(DPVisObj* galley, DPTLine* after) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || !after) return nullptr;
    DPTLine* line = g->spare;
    if (line) {
        g->spare = line->next;
        g->spareCount = std::max(0, g->spareCount - 1);
        line->next = line->prev = nullptr;
        line->count = 0;
        if (line->charBuf) kvnBufferReset(line->charBuf);
        line->chars =
            line->charBuf ? static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf)) : nullptr;
        line->bidiState = 1;
    } else {
        line = dpTLAlloc(after->page);
        if (!line) return nullptr;
    }
    line->galley = galley;
    line->leftLimit = after->leftLimit;
    line->rightLimit = after->rightLimit;
    float size = after->fontSize != 0 ? after->fontSize : 10;
    line->fontSize = 0;
    line->startX = after->startX;
    line->startY = line->baseline = after->baseline - 1.2f * size;
    line->box = DPRect{line->baseline, line->leftLimit, line->baseline, line->rightLimit};
    quadFromRect(&line->quad, &line->box);
    DPTLine* next = after->next;
    dpTLLink(after, line);
    line->next = nullptr;
    if (next) {
        dpTLLink(line, next);
        dpTLMarkForReflow(next);
    }
    return line;
}

int galleyFillLines(DPVisObj* galley, float step) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || !g->firstLine) return 0;
    if (int rc = dpTLChainRotateUpright(g->firstLine)) return rc;
    DPRect box;
    dpGalleyGetUprightBox(galley, &box);
    DPTLine* last = lastOfGalley(g);
    auto gap = [step](DPTLine* l) {
        return step > 0 ? step : 1.2f * (l->fontSize ? l->fontSize : 10);
    };
    int rc = 0;
    // A bound on the lines one box can hold keeps a degenerate size from
    // running away.
    for (int n = 0; last && box.bottom < last->baseline - gap(last) && n < 100000; n++) {
        float baseline = last->baseline - gap(last);
        DPTLine* added = dpGalleyAddLine(galley, last);
        if (!added) {
            rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            break;
        }
        if (step > 0) {
            added->startY = added->baseline = baseline;
            added->box.top = added->box.bottom = baseline;
            quadFromRect(&added->quad, &added->box);
        }
        last = added;
    }
    dpTLChainRotateBack(g->firstLine);
    return rc;
}

int dpGalleyFillWithLines(DPVisObj* galley) { return galleyFillLines(galley, 0); }

int dpGalleyRefitLines(DPVisObj* galley) {
    DPTLine* last = dpGalleyGetEndTLine(galley);
    if (!last || !last->next) return 0;
    DPRect box;
    dpGalleyGetUprightBox(galley, &box);
    for (DPTLine* l = dpGalleyGetTLine(galley); l && l->galley == galley; l = l->next)
        if (l->baseline < box.bottom) return 0;  // moving text on is the reflow's
    int rc = dpGalleyFillWithLines(galley);
    if (DPTLine* next = dpGalleyGetEndTLine(galley)) dpTLMarkForReflow(next->next);
    return rc;
}

// ---------------------------------------------------------------------------
// Galleys made after the pages' lines

namespace {

// Step 1 of making galleys: an empty galley for each negative GIDArray entry
// whose id has no galley on the page.
void makeEmptyGalleys(DPDOC* doc, DPPage* page) {
    DPArray* gids = page->gidArray;
    for (int32_t i = 0; i < dpArrayLen(gids); i++) {
        DPObj* v = dpArrayGetObj(gids, i);
        if (!v || v->type != DP_INT || v->u.i >= 0 || v->u.i == INT32_MIN) continue;
        int32_t id = -v->u.i;
        if (dpPageFindGalleyById(page, id)) continue;
        if (!page->galleys) {
            const DPTLineBuilder* b = dpDocGetTLineBuilder(doc);
            if (!b || !b->build || b->build(b->user, page->pageNum) != 0) continue;
            gids = page->gidArray;
            if (dpPageFindGalleyById(page, id)) continue;
        }
        DPDict* style = dpStyleFindByID(doc, "Galley", id);
        if (!style) continue;
        auto* g = static_cast<DPTextGroupObj*>(
            dpVisObjCreate(page->objectArena, DP_VIS_TEXT_GALLEY, nullptr));
        DPTLine* line = g ? dpTLAlloc(page) : nullptr;
        if (!line) continue;
        g->groupKind = DP_GROUP_TEXT;
        g->galleyId = id;
        g->existing = 1;
        dpMatrixIdentity(&g->matrix);
        dpGalleyLoadStyle(doc, g);
        DPRect box = g->bbox;
        line->galley = g;
        line->leftLimit = box.left;
        line->rightLimit = box.right;
        line->startX = box.left;
        line->startY = line->baseline = box.top - 12;
        line->box = box;
        quadFromRect(&line->quad, &box);
        g->firstLine = line;
        g->nextGalley = page->galleys;
        page->galleys = g;
        if (dpGalleyFillWithLines(g))
            kvnErrorTolerate("an empty galley keeps the lines it could get");
        dpPageAppendVisual(page, g);
    }
}

bool allEmpty(DPTLine* first) {
    for (DPTLine* l = first; l; l = l->next)
        if (l->count) return false;
    return true;
}

// The last line with chars of the galley.
DPTLine* lastNonEmpty(DPTextGroupObj* g) {
    DPTLine* found = nullptr;
    for (DPTLine* l = g->firstLine; l && l->galley == g; l = l->next)
        if (l->count) found = l;
    return found;
}

// Joins galley b's chain after galley a's; the break that ended a's text
// follows a's LastLine.
void joinPair(DPTextGroupObj* a, DPTextGroupObj* b) {
    dpGalleyRefitLines(a);
    DPTLine* aLast = lastOfGalley(a);
    DPTLine* bFirst = b->firstLine;
    if (!aLast || !bFirst) return;
    DPTLine* after = aLast->next;
    dpTLLink(aLast, bFirst);
    if (after && after != bFirst) {
        // Lines that followed stay after b's chain.
        DPTLine* end = dpTLGetLast(bFirst);
        if (end != after && !after->prev) dpTLLink(end, after);
    }
    const char* how = a->dict ? dpStyleGetName(a->dict, "LastLine") : nullptr;
    DPTLine* text = lastNonEmpty(a);
    if (how && text && text->count) {
        DPVisObj* c = text->chars[text->count - 1];
        if (strcmp(how, "LineBreak") == 0 && dpTextIsControl(c, 10)) {
            galleyMakeBreakChar(text->page, c, 13);
        } else if (strcmp(how, "LineWrap") == 0 && dpTextIsBreak(c)) {
            dpTLRemoveChar(text, text->count - 1);
            dpVisListRemove(text->page, c);
        }
    }
    dpTLRestoreCharSpacing(dpTLGetFirst(aLast));
    a->nextId = 0;
}

}  // namespace

int dpPageCreateGalleys(DPDOC* doc) {
    if (!doc) return 0;
    std::vector<DPTextGroupObj*> all;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetLoadedPage(doc, i);
        if (!page || !page->parsed) continue;
        if (page->gidArray && dpPageHasValidStructure(page)) makeEmptyGalleys(doc, page);
    }
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetLoadedPage(doc, i);
        if (!page || !page->parsed) continue;
        for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley)
            all.push_back(dpGalleyOf(o));
    }
    // Each pass links at least one pair or ends; a link is made only to a
    // galley that starts its own chain and is not already in this one, so
    // chains read from a file never loop.
    for (bool changed = true; changed;) {
        changed = false;
        for (DPTextGroupObj* a : all) {
            if (!a->nextId || !a->firstLine) continue;
            int64_t want = llabs(int64_t(a->nextId));
            DPTextGroupObj* b = nullptr;
            for (DPTextGroupObj* c : all)
                if (c != a && c->galleyId == want && c->firstLine) b = c;
            bool ok = b && !b->firstLine->prev;
            for (DPTLine* l = a->firstLine; ok && l; l = l->prev) ok = l->galley != b;
            if (ok) ok = dpTLGetFirst(a->firstLine) != dpTLGetFirst(b->firstLine);
            if (ok) {
                joinPair(a, b);
                changed = true;
            }
            // A galley not loaded yet keeps the link for a later call, when
            // its page's lines are made; a link that cannot be made goes.
            if (b) a->nextId = 0;
        }
    }
    for (DPTextGroupObj* g : all) {
        DPTLine* first = g->firstLine;
        if (!first || first->prev) continue;
        if (allEmpty(first)) dpTLEnsureParaBreak(first);
    }
    // The break that ends a chain belongs to no field: a field located
    // there would take the paragraph's end with it.
    for (DPTextGroupObj* g : all) {
        DPTLine* end = dpGalleyGetEndTLine(g);
        if (end && !end->next) dpTLDropBreakFID(dpGalleyGetLastTLine(g));
    }
    return 0;
}

void dpPageInitGalleys(DPPage* page) {
    if (!page) return;
    // A galley holds chars only: the walk passes over them, the bulk of a
    // page's list once its lines are made.
    for (DPVisObj* o = page->listRoot.next; o;
         o = dpGalleyOf(o) ? (o->next ? o->next : dpVisObjNextUp(o)) : dpVisObjWalkNext(o)) {
        DPTextGroupObj* g = dpGalleyOf(o);
        if (!g || !g->firstLine) continue;
        DPTLine* first = g->firstLine;
        bool single = !first->prev && !first->next;
        first->fitWidth = single && !dpGetGalleyOption() && !dpGalleyHasAutofit(g) ? 1 : 0;
    }
}

void dpTLAddEmptyParaBreak(DPTLine* line) {
    DPPage* page = line ? line->page : nullptr;
    DPDOC* doc = page ? page->doc : nullptr;
    if (!doc || !line->galley || !line->charBuf) return;
    // The font is the paragraph's, for the text typed in later: a fall-back
    // that shows a space (no font maps the break's code 10 itself).
    DPFont* font = dpDocFindFontByBaseName(doc, "Times New Roman", 0);
    if (!font) font = dpDocFindFallbackFont(doc, nullptr, "Times New Roman", ' ');
    kvnErrorClear();  // a missing font only means no break char
    if (!font) return;
    DPDict* para = dpStyleCreatePara(doc, nullptr, font, 12);
    DPVisObj* chr =
        para ? dpPageNewCharObject(page, 10, para, font, 12, line->startX, line->startY) : nullptr;
    if (!chr || kvnBufferAddPtr(line->charBuf, chr)) {
        kvnErrorTolerate("an empty line without its break char stays empty");
        return;
    }
    line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
    line->count = 1;
    dpGroupPrependChild(line->galley, chr);
    dpTLHideControlChars(line);
    dpTLComputeBounds(line);
    line->changed = 1;
    dpTLMarkForReflow(line);
    if (dpDocCanReflow(doc)) dpTLRecordEdit(DP_TL_JOURNAL_INSERT, line, 0, chr);
}

void dpTLEnsureParaBreak(DPTLine* line) {
    if (line && line->count == 0) dpTLAddEmptyParaBreak(line);
}

// ---------------------------------------------------------------------------
// Joining galleys into a chain

namespace {

bool inChain(DPTLine* first, DPVisObj* galley) {
    for (DPTLine* l = first; l; l = l->next)
        if (l->galley == galley) return true;
    return false;
}

// Every form group around the galley is drawn again on the next save.
void markFormsChanged(DPVisObj* galley) {
    for (DPVisObj* p = dpVisObjGetParent(galley); p; p = dpVisObjGetParent(p)) {
        DPGroupObj* group = dpVisObjAsGroup(p);
        if (group && group->groupKind == DP_GROUP_FORM)
            static_cast<DPFormGroupObj*>(p)->changed = 1;
    }
}

}  // namespace

int dpTLJoinGalleys(DPTLine* line, DPVisObj* galley) {
    DPTLine* f = dpTLGetFirst(line);
    DPTextGroupObj* h = dpGalleyOf(galley);
    if (!f || !f->galley || !h || !h->firstLine || inChain(f, galley))
        return KVN_FAIL(KVN_ERR_RANGE, "dpTLJoinGalleys");
    DPAutofitParams params;
    const bool chainFits = dpGalleyHasAutofit(f->galley) != 0;
    dpTLAutofitGetGalleyParams(&params, chainFits ? f->galley : galley);
    // Each galley's own settings, given back should the join fail.
    DPAutofitParams ownFirst, ownOther;
    dpTLAutofitGetGalleyParams(&ownFirst, f->galley);
    dpTLAutofitGetGalleyParams(&ownOther, galley);
    if (chainFits || dpGalleyHasAutofit(galley)) {
        // Both chains are first laid out plainly, without growing, so that
        // the joined text starts from its own sizes.
        const int canGrow = dpGetGalleyCanGrow();
        dpSetGalleyCanGrow(0);
        DPAutofitParams plain;
        dpTLAutofitInitParams(&plain);
        dpGalleySetAutofit(f->galley, &plain);
        dpGalleySetAutofit(galley, &plain);
        int rc = dpTLReflow(f);
        if (!rc) rc = dpTLReflow(dpTLGetFirst(h->firstLine));
        dpSetGalleyCanGrow(canGrow);
        if (rc) {
            dpGalleySetAutofit(f->galley, &ownFirst);
            dpGalleySetAutofit(galley, &ownOther);
            return rc;
        }
        f = dpTLGetFirst(f);
    }
    DPTextGroupObj* z = dpGalleyOf(dpTLGetLast(f)->galley);
    if (!z) return KVN_FAIL(KVN_ERR_RANGE, "dpTLJoinGalleys");
    DPTLine* e = lastNonEmpty(z);
    if (!e) e = z->firstLine;
    dpTLRecordGalleyLink(e, e->next);
    if (e->next && e->next->galley == z) dpGalleyMakeSpareLines(e->next, lastOfGalley(z));
    DPTLine* hFirst = h->firstLine;
    dpTLRecordGalleyLink(hFirst->prev, hFirst);
    if (hFirst->prev) hFirst->prev->next = nullptr;
    // What followed the chain's last text (lines of no galley) is cut off;
    // the galley's lines take its place.
    if (e->next) e->next->prev = nullptr;
    dpTLLink(e, hFirst);
    dpGalleySetAutofit(f->galley, &params);
    dpGalleySetAutofit(galley, &params);
    int rc = dpTLReflow(f);
    markFormsChanged(galley);
    return rc;
}

DPTLine* dpGalleyLinkChain(DPVisObj* a, DPVisObj* b) {
    DPTextGroupObj* ga = dpGalleyOf(a);
    DPTextGroupObj* gb = dpGalleyOf(b);
    if (!ga || !gb || !ga->firstLine || !gb->firstLine) return nullptr;
    DPTLine* first = dpTLGetFirst(ga->firstLine);
    if (inChain(first, b)) return first;
    if (dpGalleyGetPage(a) == dpGalleyGetPage(b) && dpVisObjGetOC(a) != dpVisObjGetOC(b))
        return nullptr;
    if (!gb->deleted) dpGalleySplitFromChain(b);
    first = dpTLGetFirst(ga->firstLine);
    if (dpTLJoinGalleys(first, b)) return nullptr;
    return dpTLGetFirst(ga->firstLine);
}
