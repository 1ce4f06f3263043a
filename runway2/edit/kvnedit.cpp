// Begin edit: the page's analysed galleys become engine text lines and
// galleys (see the header).
#include "runway2/edit/kvnedit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "dpd/content/visual/dpform.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/program/dpfreetypeoutline.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlbold.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptldecorate.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflowdrv.h"
#include "dpd/text/dptlrunaround.h"
#include "dpd/text/dptltab.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnstyle.h"

namespace {

// The pages whose lines are being built: a page reached again through the
// galley chains of a page it links to is left alone until it is done.
std::vector<const KVNPage*> building;

bool isBuilding(const KVNPage* page) {
    return std::find(building.begin(), building.end(), page) != building.end();
}

// Whether the engine page's text lines stand for its current state. The
// engine's own test cannot tell lines built on an unedited page (whose
// edit count begin-edit keeps at 0) from no lines at all.
bool linesAreCurrent(KVNPage* page) {
    DPPage* engine = page->enginePage;
    if (!dpPageNeedsRebuild(engine, pageGetTextLineState(page))) return true;
    if (!pageGetTextLineState(page) || !engine->galleys || !engine->textLinesRebuilt) return false;
    const int32_t version = dpDocGetLayerStateVersion(engine->doc);
    if (engine->editCount != 0 || engine->laidOutEditCount != 0 ||
        engine->layerStateVersion != version || pageIsStale(page))
        return false;
    engine->rebuildPending = 0;
    return true;
}

// The word's text object, when it is one to put into a line.
DPVisObj* wordObject(const Word* word) {
    return word && word->textObject && !word->removed ? word->textObject : nullptr;
}

DPVisObj* firstWordObject(const Line* line) {
    for (int32_t i = 0; line && i < line->wordCount; i++)
        if (DPVisObj* obj = wordObject(line->words[i])) return obj;
    return nullptr;
}

bool wordHasNoInk(const Word* word) {
    DPVisObj* obj = wordObject(word);
    return !obj || dpTextHasNoInk(obj);
}

// A list item loses the inkless words (spaces drawn as text) before its
// text: they would start its text line with blanks. They leave the page.
void dropLeadingBlanks(DPPage* engine, Line* line) {
    while (line->wordCount > 1 && wordHasNoInk(line->words[0])) {
        if (DPVisObj* obj = wordObject(line->words[0])) dpPageRemoveVisual(engine, obj);
        line->words[0]->removed = 1;
        const int32_t n = line->wordCount - 1;
        std::move(line->words + 1, line->words + 1 + n, line->words);
        std::move(line->styles + 1, line->styles + 1 + n, line->styles);
        std::move(line->gaps + 1, line->gaps + 1 + n, line->gaps);
        std::move(line->offsets + 1, line->offsets + 1 + n, line->offsets);
        line->wordCount = n;
    }
}

bool endsInSoftHyphen(const Word* word) {
    if (!word || !word->text) return false;
    int32_t n = istrlen(word->text);
    return n > 0 && word->text[n - 1] == 0xAD;
}

// Whether the line runs on into the next one as two words: its last word
// ends in a letter (or has no text), not in a hyphen, a soft hyphen or
// white space.
bool runsOnAsWords(const Line* line) {
    const Word* last = nullptr;
    for (int32_t i = line->wordCount; i-- > 0 && !last;)
        if (wordObject(line->words[i])) last = line->words[i];
    if (!last || !last->text || !last->text[0]) return true;
    const ichar c = last->text[istrlen(last->text) - 1];
    return c != '-' && c != 0xAD && c != ' ' && c != KVN_GAP_SPACE;
}

// The line's word objects for dpTLCreate: each text object split at its
// spaces, a null entry (a place a space may stand) between every two; the
// script of each word goes on its pieces. The soft-hyphen mark goes to
// *softHyphen. 0 or the error code.
int lineWordArray(DPPage* engine, const Line* line, std::vector<DPVisObj*>* out, bool* softHyphen) {
    out->clear();
    *softHyphen = false;
    for (int32_t i = 0; i < line->wordCount; i++) {
        const Word* word = line->words[i];
        DPVisObj* obj = wordObject(word);
        if (!obj) continue;
        *softHyphen = *softHyphen || endsInSoftHyphen(word);
        const uint8_t script = uint8_t(line->styles[i] | word->style);
        DPVisObj* after = obj->next;
        if (int rc = dpTextSplitAtSpaces(engine, obj)) return rc;
        for (DPVisObj* w = obj; w && w != after; w = w->next) {
            if (w->kind != DP_VIS_TEXT || dpTextGetNumChars(w) <= 0) continue;
            if (script & KVN_WORD_SUPERSCRIPT)
                dpVisObjSetIntProp(engine->doc, w, "SuperScript", 1);
            else if (script & KVN_WORD_SUBSCRIPT)
                dpVisObjSetIntProp(engine->doc, w, "SuperScript", -1);
            if (!out->empty()) out->push_back(nullptr);
            out->push_back(w);
        }
    }
    return 0;
}

// Tab detection off while a line of no recorded paragraph is made: its gaps
// are the analysis' spaces, not tabs the content marked.
struct TabDetectionHeld {
    const int was = dpGetDoTabs();
    explicit TabDetectionHeld(bool off) {
        if (off && was) dpSetDoTabs(0);
    }
    TabDetectionHeld(const TabDetectionHeld&) = delete;
    TabDetectionHeld& operator=(const TabDetectionHeld&) = delete;
    ~TabDetectionHeld() { dpSetDoTabs(was); }
};

// One text line from an analysed line; null with the error recorded.
DPTLine* makeTLine(KVNPage* page, const Line* line, std::vector<DPVisObj*>* words) {
    DPPage* engine = page->enginePage;
    bool softHyphen = false;
    if (int rc = lineWordArray(engine, line, words, &softHyphen)) {
        kvnErrorOr(rc);
        return nullptr;
    }
    if (words->empty()) return nullptr;
    DPTLine* tline = nullptr;
    {
        const TabDetectionHeld tabs(!dpTextGetPara(engine->doc, words->front()));
        tline = dpTLCreate(engine, words->data(), int32_t(words->size()), page);
    }
    if (!tline) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    dpTLComputeBounds(tline);
    if (softHyphen) dpTLMarkSoftHyphen(tline);
    return tline;
}

bool lineHasWords(const Line* line) { return firstWordObject(line) != nullptr; }

}  // namespace

DPDict* tlineParaDictOf(DPPage* page, DPVisObj* galley, DPTLine* last, DPFont** font, float* size) {
    *size = 0;
    *font = dpGalleyGetMostCommonFont(galley, size);
    DPTLine* start = dpTLGetParaStart(last);
    DPDict* para = start && start->count ? dpTextGetPara(page->doc, start->chars[0]) : nullptr;
    if (!para && *font) para = dpStyleCreatePara(page->doc, nullptr, *font, *size);
    return para;
}

int tlineEndParagraph(DPPage* page, DPTLine* last, DPDict* para, DPFont* font, float size) {
    if (!page || !last || !para || last->count <= 0) return 0;
    DPTextObj* end = dpVisObjAsText(last->chars[last->count - 1]);
    if (!end) return 0;
    DPVisObj* brk =
        dpPageNewCharObject(page, 10, para, font, size, end->textMatrix.e, end->textMatrix.f);
    if (!brk) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The dictionary itself: a made-up style is shared by the chains of
    // that font and size.
    brk->props = DPObj{};
    brk->props.type = DP_DICT;
    brk->props.u.dict = para;
    return dpTLInsertCharObject(last, last->count, brk);
}

DPTLine* tlineFromPara(Line* first, int applyPara) {
    if (!first || !first->page || !first->page->enginePage) return nullptr;
    KVNPage* page = first->page;
    DPTLine* head = nullptr;
    DPTLine* last = nullptr;
    std::vector<DPVisObj*> words;
    for (Line* line = first; line; line = line->next) {
        if (line->flags & KVN_LINE_ABSORBED) continue;
        if (line->flags & KVN_LINE_LIST) dropLeadingBlanks(page->enginePage, line);
        if (!lineHasWords(line)) continue;
        DPTLine* tline = makeTLine(page, line, &words);
        if (!tline) return nullptr;
        Line* next = line->next;
        while (next && ((next->flags & KVN_LINE_ABSORBED) || !lineHasWords(next)))
            next = next->next;
        bool broken = false;
        if (next && (next->flags & KVN_LINE_BREAK)) {
            if (int rc = dpTLAppendChar(tline, 13)) {
                kvnErrorOr(rc);
                return nullptr;
            }
            broken = true;
        }
        dpTLLink(last, tline);
        last = tline;
        if (!head) head = tline;
        // The space between a line's last word and the next line's first,
        // which the reflow keeps as a space between two words.
        if (next && !broken && runsOnAsWords(line)) {
            DPVisObj* nextWord = firstWordObject(next);
            if (nextWord && !dpTextHasTabMark(nextWord) && dpTLAddWord(tline, nextWord) != 0)
                kvnErrorTolerate("the line runs on into the next without a space");
        }
        dpTLTakeParaChanged(tline);
        dpTLNormaliseBulletSuperscript(tline);
    }
    if (!last) return nullptr;
    return applyPara ? paraApplyDropCap(last, first) : head;
}

DPTLine* paraApplyDropCap(DPTLine* last, Line* first) {
    if (!last || !first || !first->page || !first->page->doc) return nullptr;
    KVNDoc* doc = first->page->doc;
    DPPage* engine = first->page->enginePage;
    float modalSize = 0;
    const char* name = lineGetModalFont(first, &modalSize);
    if (!name) return nullptr;
    DPFont* font = kvnDocFindFontByName(doc, name);
    DPVisObj* firstWord = firstWordObject(first);
    DPDict* own = firstWord ? dpTextGetPara(engine->doc, firstWord) : nullptr;
    DPDict* para = own;
    if (!para && font) para = dpStyleCreatePara(engine->doc, nullptr, font, modalSize);
    if (!para) {
        kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
        return nullptr;
    }
    if (!dpTLEndsWithParaBreak(last)) {
        if (tlineEndParagraph(engine, last, para, font, modalSize) != 0) return nullptr;
    }
    if (!own) dpTLNormalisePara(last);
    if ((first->flags & KVN_LINE_DROP_CAP) && modalSize > 0 && first->wordCount > 0 &&
        first->words[0]) {
        const DPRect& cap = first->words[0]->box;
        const float height = cap.top > cap.bottom ? cap.top - cap.bottom : cap.bottom - cap.top;
        if (DPDict* dict = dpTLGetParaDict(last, nullptr))
            dpDictPutReal(dict, "DropCapRatio", height / modalSize);
    }
    DPTLine* start = dpTLGetParaStart(last);
    if (!own) {
        dpTLDetectDropCap(start);
        if (dpTLComputeLeadingParaBreaks(start) != 0) return nullptr;
        if (dpTLBreakBeforeBlankLines(start) != 0) kvnErrorTolerate("blank lines keep no break");
        start = dpTLGetParaStart(last);
    }
    return start;
}

void tlineUnionBox(DPRect* box, const DPTLine* line) {
    DPRect lb = line->box;
    rectNormalise(&lb);
    if (rectIsEmpty(box))
        *box = lb;
    else
        rectUnion(box, box, &lb);
}

DPTLine* kvnPageNewGalleyInRect(KVNPage* page, const DPRect* rect, DPFont* font, float size) {
    if (!page || !page->enginePage || !rect || !font) return nullptr;
    DPRect box = *rect;
    if (page->geometry.frame) pageRotRectCopy(page->geometry.frame, &box);
    return dpPageNewGalley(page->enginePage, &box, font, nullptr, size);
}

namespace {

// The runway's settled reading order: the page's galleys written through a
// default style into a null nozzle, which orders and chains them; their
// written marks are cleared again. 0 or the error code (a failure counts
// only when one was recorded).
int settleReadingOrder(KVNPage* page) {
    Runway* runway = page->doc->runway;
    GalleyInfo* info = page->galleyInfo;
    if (!runway || !info || info->count <= 0) return 0;
    StyleObject* style = kvnStyleCreate(runway);
    if (!style) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { kvnStyleFree(style); };
    // One map for every page: made and cleared afresh for each, its 64K
    // slots cost as much as a page's settling. Nothing writes into it.
    static KVNOutputMap* const map = kvnOutputMapCreate();
    kvnStyleSetOutputMap(style, map);
    KVNNozzle* nozzle = kvnNullNozzleCreate(1);
    if (!nozzle) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = kvnRunwayPushNozzle(runway, nozzle)) {
        kvnNozzleFree(nozzle);
        return rc;
    }
    KVNDoc* active = kvnRunwayGetDoc(runway);
    kvnRunwaySetDoc(runway, page->doc);
    kvnErrorClear();  // the order is settled afresh
    int rc = kvnRunwayAddDisplayItems(runway, info->galleys, info->count);
    if (rc == 0) rc = kvnRunwayOutputDisplayList(runway, style);
    kvnRunwayPopNozzle(runway);
    kvnRunwaySetDoc(runway, active);
    kvnRunwayClearDisplayList(runway);
    galleysClearDone(page);
    if (rc && kvnErrorCode()) return rc;
    kvnErrorClear();  // an order not settled leaves the galleys as analysed
    return 0;
}

bool allClipOnly(const Galley* galley) {
    for (int32_t p = 0; p < galley->paraCount; p++)
        for (const Line* l = galley->paras[p]; l; l = l->next)
            for (int32_t i = 0; i < l->wordCount; i++) {
                DPVisObj* obj = wordObject(l->words[i]);
                const DPTextObj* t = obj ? dpVisObjAsText(obj) : nullptr;
                if (t && (t->renderMode & 0xF) != 7) return false;
            }
    return true;
}

bool paraExcluded(const Line* first) { return !first || (first->flags & KVN_LINE_ABSORBED); }

bool wordHasPara(DPDOC* doc, const Line* first) {
    DPVisObj* obj = firstWordObject(first);
    return obj && dpTextGetPara(doc, obj);
}

// One galley's chain of text lines made into an engine galley. 0, or the
// error code (with nothing made, 4 when no error was recorded).
int buildGalley(KVNPage* page, Galley* galley, int32_t anonStart) {
    DPPage* engine = page->enginePage;
    DPDOC* doc = engine->doc;
    DPTLine* chainHead = nullptr;
    DPTLine* chainTail = nullptr;
    auto append = [&](DPTLine* first) {
        if (!first) return;
        dpTLLink(chainTail, first);
        if (!chainHead) chainHead = first;
        chainTail = dpTLGetLast(first);
    };
    const int32_t paras = galley->paraCount;
    for (int32_t p = 0; p + 1 < paras; p++) {
        if (paraExcluded(galley->paras[p])) continue;
        DPTLine* first = tlineFromPara(galley->paras[p], 1);
        if (!first) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        append(dpTLGetFirst(first));
    }
    const Line* lastPara = paras > 0 ? galley->paras[paras - 1] : nullptr;
    if (!paraExcluded(lastPara)) {
        DPTLine* first = tlineFromPara(galley->paras[paras - 1], 0);
        if (!first) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        append(first);
        if (!paraApplyDropCap(dpTLGetLast(first), galley->paras[paras - 1]))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    if (!chainHead) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    chainHead = dpTLGetFirst(chainHead);
    // The galley's box from its lines, in PDF space.
    DPRect box{};
    for (DPTLine* l = chainHead; l; l = l->next) tlineUnionBox(&box, l);
    DPVisObj* after = dpTLCreateGalleyObject(chainHead, &box, galley->galleyId);
    if (!dpTLGetGalley(chainHead)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpGalleySetLineLimits(chainHead);
    if (wordHasPara(doc, galley->paras[0])) dpTLResetSpacing(chainHead);
    // Before the object that followed its text; a galley whose text ended
    // the list stays where its text stood (inside its group, if any).
    if (after) dpPageMoveGalley(engine, chainHead, after);
    galley->item.written++;
    dpTLChainClearChanged(chainHead);
    dpTLHideControlChars(chainHead);
    dpTLCleanFieldIDs(chainHead);
    if (paras > 1) {
        if (int rc = dpTLNormaliseSpaceAfter(chainHead)) {
            dpDocSetAnonDictStart(doc, 0);
            return rc;
        }
    }
    if (!wordHasPara(doc, lastPara)) {
        dpDocSetAnonDictStart(doc, anonStart);
        dpDocSetAnonDictStart(doc, 0);
    }
    return 0;
}

// The galleys' editable layout: empty galleys and chains across pages,
// trailing tab spaces trimmed, runaround, every galley laid out again with
// CanGrow off, paragraph and galley alignment. 0 or the error code.
int layOutGalleys(DPPage* engine) {
    dpPageCreateGalleys(engine->doc);
    dpPageInitGalleys(engine);
    dpPageTrimTabTrailers(engine);
    if (dpPageUseRunaround(engine)) {
        if (int rc = dpPageUpdateRunaround(engine)) return rc;
        if (int rc = dpPageApplyRunaround(engine, 10.0f)) return rc;
    }
    if (!dpGetMinimiseReflow()) {
        const int canGrow = dpGetGalleyCanGrow();
        dpSetGalleyCanGrow(0);
        KVN_ON_EXIT { dpSetGalleyCanGrow(canGrow); };
        if (int rc = dpPageRelayoutGalleys(engine)) return rc;
    }
    if (int rc = dpPageInferParaAlign(engine)) return rc;
    return dpPageDetectGalleyAlign(engine);
}

}  // namespace

int pageMakeTLines(KVNPage* page, int32_t* galleyCount) {
    int32_t scratch = 0;
    if (!galleyCount) galleyCount = &scratch;
    if (!page || !page->doc || !page->enginePage) return KVN_ERR_INVALID_ARG;
    if (!dpGetMakeTLines()) return 0;
    *galleyCount = 0;
    KVNDoc* doc = page->doc;
    Runway* runway = doc->runway;
    KVNProgress* progress = runway ? kvnRunwayGetProgress(runway) : nullptr;
    if (progress) {
        const float at = kvnProgressGet(progress);
        kvnProgressReset(progress);
        kvnProgressSet(progress, at);
    }
    if (linesAreCurrent(page)) return 0;
    DPPage* engine = page->enginePage;
    DPDOC* engineDoc = engine->doc;
    const int32_t cropped = runway ? runway->includeCroppedText : 0;
    if (runway) runway->includeCroppedText = dpGetIncludeCroppedText();
    KVN_ON_EXIT {
        if (runway) runway->includeCroppedText = cropped;
    };
    if (pageIsStale(page)) kvnPageClearAnalysis(page);
    const int32_t anonStart = dpDocGetAnonDictCount(engineDoc);
    const bool hadLines = engine->galleys != nullptr;
    if (hadLines) dpPageMarkTLineChars(engine);
    if (hadLines || page->geometry.wordCount == 0) {
        kvnDocResetFontStats(doc);
        kvnPageClearAnalysis(page);
    }
    if (page->geometry.wordCount > 0 && dpPageDetectBoldText(engine) > 0) {
        kvnDocResetFontStats(doc);
        kvnPageClearAnalysis(page);
    }
    int rc = kvnDocScanPageFonts(doc, page->index);
    if (rc == 0) rc = kvnPageEnsureAnalysed(page);
    if (hadLines) dpPageUnmarkTLineChars(engine);
    if (rc) return rc;
    if (page->geometry.wordCount == 0) {
        dpPageCreateGalleys(engineDoc);
        dpPageSetReflowed(engine->galleys, engine);
        return 0;
    }
    if ((rc = settleReadingOrder(page)) != 0) return rc;

    DPSelect* selection = engineDoc->selection;
    dpSelectUndoBegin(selection, "Begin Edit");
    const int noReflow = dpDocSetNoReflow(engineDoc, 1);
    bool undoOpen = true;
    auto closeUndo = [&] {
        if (!undoOpen) return;
        undoOpen = false;
        dpSelectUndoEnd(selection);
        dpDocSetNoReflow(engineDoc, noReflow);
    };
    KVN_ON_EXIT { closeUndo(); };
    GalleyInfo* info = page->galleyInfo;
    const int32_t count = info ? info->count : 0;
    *galleyCount = count;
    {
        // The galleys are made in a row with no content added between
        // them: the page's decorations are read for the first only.
        DPPage* heldReads = dpTLHoldDecorationReads(engine);
        KVN_ON_EXIT { dpTLHoldDecorationReads(heldReads); };
        for (int32_t k = 0; k < count; k++) {
            if (k > 0 && k % 10 == 0) {
                if (kvnProgressMessage(progress, 1, "Building text box %d of %d", int(k + 1),
                                       int(count)) ||
                    kvnProgressCancelled(progress))
                    // Half-built: the page is not stamped, so the next
                    // begin-edit builds it again.
                    return KVN_ERR_CANCEL;
            }
            Galley* galley = asGalley(info->galleys[k]);
            if (!galley || galley->paraCount <= 0 || paraExcluded(galley->paras[0])) continue;
            if (allClipOnly(galley)) continue;
            if ((rc = buildGalley(page, galley, anonStart)) != 0) return rc;
        }
    }
    dpPageUpdateLastVisual(engine);
    dpPageSetTLineFlag(engine, 1);
    // Pages this one's galleys continue on, or come from, are opened for
    // editing too (their holds stay with the document).
    int32_t linkedCount = 0;
    if (int32_t* linked = dpPageGetLinkedPageNums(engine, &linkedCount)) {
        for (int32_t i = 0; i < linkedCount; i++) {
            KVNPage* other = kvnDocGetPage(doc, linked[i]);
            if (!other || isBuilding(other)) continue;
            if (pageBeginEdit(other, nullptr) != 0)
                kvnErrorTolerate("a linked page keeps the lines it has");
        }
        free(linked);
    }
    rc = layOutGalleys(engine);
    closeUndo();
    dpPageSetFormsChanged(engine, 0);
    dpPageEditDone(engine);
    dpPageSetLayerStateVersion(engine, dpDocGetLayerStateVersion(engineDoc));
    if (rc) return rc;
    page->geometry.analysedEditCount = dpPageGetEditCount(engine);
    dpPageSetReflowed(engine->galleys, engine);
    return 0;
}

int pageBeginEdit(KVNPage* page, int32_t* galleyCount) {
    if (!page || !page->doc || !page->enginePage) return KVN_ERR_INVALID_ARG;
    if (isBuilding(page)) return 0;
    KVNDoc* doc = page->doc;
    doc->features &= ~(KVN_FEATURE_COLLAPSE_SPACES | KVN_FEATURE_DROP_CAPS);
    doc->features |= KVN_FEATURE_SPLIT_LINES;
    doc->keepsContent = 1;
    building.push_back(page);
    KVN_ON_EXIT { building.erase(std::find(building.begin(), building.end(), page)); };
    DPPage* engine = page->enginePage;
    const int32_t edits = dpPageGetEditCount(engine);
    // Building lines changes no font and asks of the same characters again
    // and again whether they draw: their outlines are read once meanwhile.
    const int heldOutlines = dpFontHoldOutlineAnswers(1);
    KVN_ON_EXIT { dpFontHoldOutlineAnswers(heldOutlines); };
    int rc = pageMakeTLines(page, galleyCount);
    if (rc == KVN_ERR_POOR_ACCURACY) {
        kvnErrorClear();  // the page starts over from its content
        dpPageFreeTLines(engine);
        dpPageUnparse(engine);
        dpPageClearEditCount(engine);
        kvnPageClearAnalysis(page);
        dpPageSetValidStructure(engine, 0);
        rc = pageMakeTLines(page, galleyCount);
    }
    dpPageApplyBidi(engine);
    if (edits == 0 && rc == 0) {
        // Building lines is no edit; the stamps follow the counter.
        dpPageClearEditCount(engine);
        engine->laidOutEditCount = 0;
        page->geometry.analysedEditCount = 0;
    }
    return rc;
}

int kvnPageBeginEdit(KVNPage* page, int32_t* galleyCount) {
    if (!page) return 0;
    return pageBeginEdit(page, galleyCount);
}

int pageBeginEditCallback(void* user, int32_t index) {
    auto* doc = static_cast<KVNDoc*>(user);
    if (!doc) return 0;
    // The hold stays until the release callback.
    KVNPage* page = kvnDocGetPage(doc, index);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    return pageBeginEdit(page, nullptr);
}

int pageReleaseCallback(void* user, int32_t index) {
    auto* doc = static_cast<KVNDoc*>(user);
    if (!doc) return 0;
    if (kvnDocHasPage(doc, index)) {
        KVNPage* page = kvnDocGetPage(doc, index);
        if (!page) return kvnErrorOr(KVN_ERR_RANGE);
        if (kvnPageGetRefCount(page) > 1) kvnPageUnretain(page);
        kvnPageRelease(page);
        return 0;
    }
    // No runway page: the engine's own use of a loaded page goes back.
    DPDOC* engineDoc = doc->engineDoc;
    if (engineDoc && engineDoc->pages && index >= 0 && index < engineDoc->pageCount &&
        engineDoc->pages[index])
        dpPageFree(engineDoc->pages[index]);
    return 0;
}

int pageDropHoldsCallback(void* user, int32_t index) {
    auto* doc = static_cast<KVNDoc*>(user);
    if (!doc || !kvnDocHasPage(doc, index)) return 0;
    KVNPage* page = kvnDocGetPage(doc, index);
    while (kvnPageGetRefCount(page) > 0) kvnPageUnretain(page);
    return 0;
}
