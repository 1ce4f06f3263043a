// Text lines and galleys on a page.
#include "dpd/text/dptlines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptlrunaround.h"
#include "dpd/text/dptranslate.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"

namespace {

// The character the text-line engine leaves in place of one it took over.
constexpr uint16_t kTakenOver = 0xE001;

// Exporter settings when the caller gives none: paragraphs end with a line
// feed, characters go out as they are.
constexpr const char* kMarkupPrefs =
    "VANDU PREFS\nOWNER:TARVO\nVERSION:100\n\n"
    "[PARA MARKUP]\nStart=;\nEnd=\\n;\nNesting Level=0;\n[-- END --]\n\n"
    "[CHAR MAP]\nxfffe=;\nDbl Byte Esc Start=;\nDbl Byte Esc End=;\nDbl Byte Format=hex;\n"
    "UTF-8 Output=false;\nEncoding=;\n[-- END --]\n";

// The walk starts behind listRoot, which serves as the list's anchor and keeps its own marks. Bits
// outside DP_VIS_MARK_KEEP are cleared on each object the walk reaches.
void clearMarks(DPPage* page) {
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) o->marks &= DP_VIS_MARK_KEEP;
}

// Marks are cleared over the whole display list before the callback runs, so bits from an earlier
// pass can't mix with the new ones. The callback gets null as its user pointer, so it must work
// from the character alone.
void markChars(DPPage* page, DPTLCharProc proc) {
    clearMarks(page);
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley)
        dpTLChainForEachChar(dpGalleyGetTLine(g), page, proc, nullptr);
}

// Drops the characters the engine took over from an edited page's text
// objects; objects left empty, and those in the engine's own font, go.
void dropTakenOver(DPPage* page) {
    bool removed = false;
    for (DPVisObj* o = page->listRoot.next; o;) {
        // The successor is read before the object can be unlinked below; after dpVisListRemove the
        // walk could no longer go on from o.
        DPVisObj* next = dpVisObjWalkNext(o);
        if (o->kind == DP_VIS_TEXT) {
            CharString* cs = dpTextGetCharString(o);
            if (cs) {
                // Compacts the string in place. With the codes A, kTakenOver, B the loop copies A
                // to 0 and B to 1, and the count becomes 2; since kept never passes i, no entry is
                // overwritten before it is read.
                uint64_t kept = 0;
                for (uint64_t i = 0; i < cs->count; i++)
                    if (cs->chars[i].code != kTakenOver) cs->chars[kept++] = cs->chars[i];
                cs->count = kept;
            }
            // A text object without a character string goes too, as does one whose string was
            // emptied just above.
            if (!cs || cs->count == 0 || dpTextRenderModeLocked(o)) {
                dpVisListRemove(page, o);
                removed = true;
            }
        }
        o = next;
    }
    // The page's last visual may have been one of the removed objects, so it is worked out again,
    // but just once after the walk.
    if (removed) dpPageUpdateLastVisual(page);
}

// Rotates the chain upright, re-lays its lines, makes tabs and (when asked)
// lists, and turns it back.
int relayoutChain(DPPage* page, DPTLine* chain, bool lists) {
    // A chain that can't be turned upright is left at once. From here on the chain is turned back
    // whichever step fails, and the first error is the one returned.
    if (int rc = dpTLChainRotateUpright(chain)) return rc;
    int rc = dpTLRelayout(page, dpTLGetFirst(chain));
    if (rc == 0) rc = dpTLCreateTabs(chain);
    if (rc == 0 && lists) rc = dpTLDetectLists(chain);
    dpTLChainRotateBack(chain);
    return rc;
}

// The page's galleys are reflowed after a layout that succeeded; on an error the reflow is skipped
// and the error goes to the caller.
int relayoutGalley(DPPage* page, DPVisObj* galley, bool lists) {
    int rc = relayoutChain(page, dpGalleyGetTLine(galley), lists);
    return rc ? rc : dpPageReflowGalleys(page);
}

// Keeps the numbers distinct and in the order found. A negative number, meaning no such page, and
// the page itself are left out: with self 4, the inputs 7, -1, 7, 4 leave just 7.
void addPage(std::vector<int32_t>* nums, int32_t n, int32_t self) {
    if (n >= 0 && n != self && std::find(nums->begin(), nums->end(), n) == nums->end()) nums->push_back(n);
}

bool hasFields(DPPage* page) { return page->fidArray && dpArrayLen(page->fidArray) > 0; }

}  // namespace

int dpPageFreeTLines(DPPage* page) {
    if (!page) return 0;
    // Profiles go first: a chain that fails to release below stops the walk.
    dpPageFreeRunaround(page);
    for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
        DPTextGroupObj* g = dpGalleyOf(o);
        DPTLine* chain = g->firstLine;
        // For each chain the order is unlink, release the characters, free. When the release
        // fails, the page's galley list is cut to start at this galley, and the arena is not reset
        // because the galleys that stay still have their lines in it.
        dpTLChainUnlink(chain);
        if (int rc = dpTLChainReleaseChars(chain)) {
            page->galleys = o;
            return rc;
        }
        dpTLChainFree(chain);
        // Spare lines hold no chars but keep their buffers.
        for (DPTLine* l = g->spare; l; l = l->next) {
            kvnBufferFree(l->charBuf);
            l->charBuf = nullptr;
        }
    }
    // The galleys stay in the display list as plain Text groups; the lines
    // they pointed to live in the text-line arena, which is reset below.
    for (DPVisObj* o = page->galleys; o;) {
        DPTextGroupObj* g = dpGalleyOf(o);
        // The next galley is read before nextGalley is cleared below. With its line, spare and
        // galley pointers gone, the group holds nothing that points into the arena.
        o = g->nextGalley;
        g->firstLine = nullptr;
        g->spare = nullptr;
        g->spareCount = 0;
        g->nextGalley = nullptr;
    }
    // An unedited page skips this step. An edited one is parsed first if needed, since the display
    // list must exist to be swept; if parsing fails the sweep is left out and the freeing goes on.
    if (page->editCount && (page->parsed || dpPageParse(page) == 0)) dropTakenOver(page);
    page->textLinesRebuilt = 0;
    page->galleys = nullptr;
    page->writerState[1] = nullptr;  // the paragraph writer's lines go with the arena
    // Comes last, because the lines of all galleys freed above live in this arena. The pointers to
    // them in the galleys and in writerState are cleared before it.
    kvnChainReset(page->textLineArena);
    return 0;
}

// The array comes from kvnMalloc and belongs to the caller. The count is set to 0 first and raised
// after the allocation has succeeded, so a null result goes with a count of 0.
DPVisObj** dpPageGetGalleys(DPPage* page, int32_t* count) {
    if (count) *count = 0;
    if (!page) return nullptr;
    std::vector<DPVisObj*> found;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) {
        DPVisObj* first = dpGalleyGetFirstChar(g);
        if (first && dpPageHasVisObj(page, first)) found.push_back(g);
    }
    if (found.empty()) return nullptr;
    auto** out =
        static_cast<DPVisObj**>(kvnMalloc(found.size() * sizeof(DPVisObj*), "dpPageGetGalleys"));
    if (!out) return nullptr;
    memcpy(out, found.data(), found.size() * sizeof(DPVisObj*));
    if (count) *count = int32_t(found.size());
    return out;
}

void dpPageMarkTLineChars(DPPage* page) {
    if (page) markChars(page, [](DPVisObj* c, void*) { c->marks |= DP_VIS_MARK_TLINE; });
}

void dpPageUnmarkTLineChars(DPPage* page) {
    // clearMarks covers the display list; the callback then does the same to the characters the
    // lines hold, which also reaches a held character that is not in that list.
    if (page) markChars(page, [](DPVisObj* c, void*) { c->marks &= DP_VIS_MARK_KEEP; });
}

void dpPageClearVisualMarks(DPPage* page) {
    if (page) clearMarks(page);
}

// Takes the page from the first line of the galley's chain. Growing is switched off during the
// layout and set back afterwards on success and failure alike. Lists are detected here in any
// case, while dpPageRelayoutGalleys does so only when minimised reflow is off.
int dpGalleyRelayout(DPVisObj* galley) {
    if (!dpGalleyOf(galley)) return 0;
    int grow = dpGetGalleyCanGrow();
    dpSetGalleyCanGrow(0);
    int rc = relayoutGalley(dpTLGetPage(dpTLGetFirst(dpGalleyGetTLine(galley))), galley, true);
    dpSetGalleyCanGrow(grow);
    return rc;
}

int dpPageRelayoutGalleys(DPPage* page) {
    if (!page) return 0;
    DPDOC* doc = page->doc;
    DPSelect* selection = doc ? doc->selection : nullptr;
    // Three settings are changed for the run: no reflow, held undo and no galley growth. An error
    // ends the loop but does not return from it, so the lines after it set them back in reverse
    // order.
    int noReflow = dpDocSetNoReflow(doc, 1);
    dpSelectUndoHold(selection, 1);
    int grow = dpGetGalleyCanGrow();
    dpSetGalleyCanGrow(0);
    bool lists = !dpGetMinimiseReflow();
    int rc = 0;
    DPTLine* previous = nullptr;
    for (DPVisObj* g = page->galleys; g && rc == 0; g = dpGalleyOf(g)->nextGalley) {
        // Galleys of one chain are laid out together.
        DPTLine* chain = dpTLGetFirst(dpGalleyGetTLine(g));
        // Only the chain handled last is remembered, so the skip relies on galleys of one chain
        // following each other in the page's list. A galley without lines is passed over.
        if (!chain || chain == previous) continue;
        previous = chain;
        rc = relayoutGalley(page, g, lists);
    }
    dpSetGalleyCanGrow(grow);
    dpSelectUndoHold(selection, 0);
    dpDocSetNoReflow(doc, noReflow);
    return rc;
}

// Gathers links from three places for each galley: the dictionary's NextPg, its PrevPg, and the
// line chain in memory. addPage removes duplicates between them. The caller owns the returned
// array.
int32_t* dpPageGetLinkedPageNums(DPPage* page, int32_t* count) {
    if (count) *count = 0;
    if (!page) return nullptr;
    std::vector<int32_t> nums;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) {
        DPDict* dict = dpGalleyOf(g)->dict;
        // NextPg is a reference to the page dictionary, PrevPg its object id.
        DPDictEntry* next = dpDictRawEntry(dict, "NextPg");
        // The raw entry is needed here: its object number is looked up among the document's pages,
        // while a resolved value would be the page dictionary and no longer carry the id.
        if (next && next->value.type == DP_REF)
            addPage(&nums, dpDocFindPageByObjNum(page->doc, dpObjIdNumber(next->value.u.id)), page->pageNum);
        DPObj* prev = dict ? dpStreamDictValue(dict, "PrevPg") : nullptr;
        if (prev && prev->type == DP_INT)
            addPage(&nums, dpDocFindPageByObjNum(page->doc, dpObjIdNumber(DPObjId(prev->u.i))), page->pageNum);
        addPage(&nums, dpTLGetLinkedPageNum(dpGalleyGetTLine(g)), page->pageNum);
    }
    if (nums.empty()) return nullptr;
    auto* out = static_cast<int32_t*>(kvnMalloc(nums.size() * sizeof(int32_t), "dpPageGetLinkedPageNums"));
    if (!out) return nullptr;
    memcpy(out, nums.data(), nums.size() * sizeof(int32_t));
    if (count) *count = int32_t(nums.size());
    return out;
}

int dpPageDeleteClips(DPPage* page) {
    // With the option off, or without a page, nothing is deleted and the answer is 0, the same as
    // for success.
    if (!page || !dpGetDeleteTextClips()) return 0;
    // The undo step "Delete clips" opens and closes on empty hooks here.
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley)
        if (int rc = dpTLChainDeleteClips(dpGalleyGetTLine(g))) return rc;
    return 0;
}

// Galleys in the list may lie on different pages, so each one's page is found through its first
// line. Equal counts are what dpPageNeedsRebuild later takes as a sign that the layout is up to
// date.
void dpPageSetReflowed(DPVisObj* galleys, DPPage* page) {
    for (DPVisObj* g = galleys; g; g = dpGalleyOf(g)->nextGalley)
        if (DPPage* p = dpTLGetPage(dpTLGetFirst(dpGalleyGetTLine(g))))
            p->laidOutEditCount = p->editCount;
    if (page) page->laidOutEditCount = page->editCount;
}

int dpPageNeedsRebuild(DPPage* page, int check) {
    if (!page) return 0;
    // Without check the answer is 1 and rebuildPending stays as it was; the flag is set on the
    // checked path below.
    if (!check) return 1;
    int32_t version = page->doc ? page->doc->ocStateCounter : 0;
    // All three tests must hold to keep the lines. With equal layer versions and both counts at 3
    // the answer is 0; one more edit makes them 4 and 3, and the answer is 1. A laid-out count of
    // 0 means a rebuild even when the edit count is 0 too.
    if (page->layerStateVersion == version && page->laidOutEditCount && page->laidOutEditCount == page->editCount)
        return 0;
    page->rebuildPending = 1;
    return 1;
}

void dpPageSetLayerStateVersion(DPPage* page, int32_t version) {
    if (page) page->layerStateVersion = version;
}

int dpPageHasFields(DPPage* page) { return page && hasFields(page) ? 1 : 0; }

void dpPageClearFieldIds(DPPage* page) {
    if (page && page->fidArray) dpArrayClear(page->fidArray);
}

// The page returned is handed over without being freed here; pages looked at and found to have no
// fields are freed in tryPage. With 5 pages and the current page 3, the order is 4, then with wrap
// 0, 1, 2, 3.
DPPage* dpPageFindNextWithFields(DPPage* page, int wrap) {
    if (!page || !page->doc) return nullptr;
    DPDOC* doc = page->doc;
    int32_t n = doc->pageCount, self = page->pageNum;
    auto tryPage = [doc](int32_t i) -> DPPage* {
        DPPage* p = dpDocGetPage(doc, i);
        if (!p) {
            // The load error is tolerated so that one bad page doesn't end the search; the loop
            // goes on with the next number.
            kvnErrorTolerate("a page that cannot be loaded has no fields to visit");
            return nullptr;
        }
        if (hasFields(p)) return p;
        dpPageFree(p);
        return nullptr;
    };
    for (int32_t i = self + 1; i < n; i++)
        if (DPPage* p = tryPage(i)) return p;
    if (wrap)
        for (int32_t i = 0; i <= self && i < n; i++)
            if (DPPage* p = tryPage(i)) return p;
    return nullptr;
}

DPVisObj* dpPageFindTextAt(DPPage* page, float x, float y, float tolerance) {
    if (!page || dpPageGetFirstVisual(page, nullptr) == nullptr) return nullptr;
    DPPoint point{x, y};
    for (DPVisObj* o = page->listRoot.next; o; o = o->next) {
        if (o->kind != DP_VIS_GROUP || dpGroupGetKind(o) != DP_GROUP_TEXT) continue;
        if (dpVisObjIsHidden(page, o) || dpVisObjIsLocked(o)) continue;
        // Works on a copy, because normalising changes the rectangle and the object's own box must
        // stay as it is.
        DPRect box = o->bbox;
        rectNormalise(&box);
        if (!rectContainsPointTol(&box, &point, tolerance)) continue;
        // The check may answer with another group than o, so the hidden test is repeated for it.
        // The cheap box test above spares most groups this search and the one through the galley's
        // lines.
        DPVisObj* candidate = dpPageCheckClippedTLines(page, o, x, y, tolerance);
        if (candidate && !dpVisObjIsHidden(page, candidate) &&
            dpPageFindGalleyAtPoint(dpGalleyGetTLine(candidate), page, x, y, tolerance))
            return candidate;
    }
    return nullptr;
}

ichar* dpPageGetMarkedUpText(DPPage* page, const char* prefsText, int flag) {
    if (!page || dpPageParse(page)) return nullptr;
    DPTranslate* exporter =
        dpTranslateBegin(page->doc, nullptr, nullptr, prefsText ? prefsText : kMarkupPrefs, flag);
    if (!exporter) return nullptr;
    // Goes backwards from the last painted object and stops at listRoot, which is why the last
    // galley comes first in the text.
    for (DPVisObj* o = dpTranslateLastPainted(page); o && o != &page->listRoot;
         o = dpVisObjWalkPrev(o)) {
        DPTLine* line = dpVisObjIsTextGroup(o) ? dpGalleyGetTLine(o) : nullptr;
        if (!line) continue;
        DPTLSelection* chain = dpTLSelectChain(line);
        int rc = chain ? translateExportPara(exporter, chain, 0, 0) : 0;
        free(chain);
        // An export error ends the walk, but the text gathered up to then is still copied and
        // returned.
        if (rc) break;
    }
    const ichar* text = dpTranslateGetBuffer(exporter);
    // The text must be copied before dpTranslateEnd, because the buffer is the exporter's.
    ichar* out = text ? istrdup(text) : nullptr;
    dpTranslateEnd(exporter);
    return out;
}

int dpPageAdoptObjects(DPPage* page) {
    if (!page || !page->parsed || !page->editCount) return 0;
    for (DPVisObj* o = page->listRoot.next; o;) {
        DPVisObj* next = o->next;
        if (!dpPageOwnsObject(page, o)) {
            DPVisObj* copy = dpVisObjCopy(page, page->objectArena, o, 1);
            if (!copy) return kvnErrorCode();
            // The copy has to take the original's place wherever it is held: in the display list,
            // in the text line that holds the character, and as the document's caret. If a copy
            // fails, objects replaced earlier stay replaced.
            dpPageReplaceVisual(page, o, &copy, 1);
            if (o->kind == DP_VIS_TEXT) dpTLReplaceChar(page, o, copy);
            if (page->doc && page->doc->caret == o) page->doc->caret = copy;
        }
        o = next;
    }
    return 0;
}

int dpPageTrimGalleyLinks(DPPage* page, DPPage* deleted) {
    if (!page || !page->parsed || !deleted) return 0;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) {
        if (dpGalleyCutPrevLink(g, deleted)) kvnDiag(__FILE__, __LINE__, "galley", "Trimmed prev galley link");
        DPTLine* former = nullptr;
        DPTLine* chain = dpGalleyGetTLine(g);
        // A last line that doesn't end its paragraph means the text ran on to the deleted page.
        // This line now closes the chain, so its leading is set from the line that used to follow,
        // and the page counts as modified.
        if (dpGalleyCutNextLink(g, deleted, &former) && !dpTLEndsPara(dpTLGetLast(chain))) {
            dpTLSetLastParaLeading(chain, former);
            dpPageSetModified(page);
        }
    }
    return 0;
}
