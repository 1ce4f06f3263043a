// Bookmark trees.
#include "runway2/document/kvnbookmarks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dpd/annot/dpviewdest.h"
#include "dpd/edit/dpbookmark.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"

namespace {

DPDict* itemDict(DPObj value) { return value.type == DP_DICT ? value.u.dict : nullptr; }

DPObj dictObj(DPDict* dict) {
    DPObj v;
    v.type = DP_DICT;
    v.u.dict = dict;
    return v;
}

DPDict* firstChild(DPDict* item) {
    const DPObj v = dictObj(item);
    return itemDict(dpBookmarkGetFirst(&v));
}

DPDict* nextSibling(DPDict* item) {
    const DPObj v = dictObj(item);
    return itemDict(dpBookmarkGetNext(&v));
}

// The Start or End text of a link pair, expanded and written.
int writePair(KVNDoc* doc, StyleObject* style, int32_t pair, bool start) {
    const StyleLinkMarkup& link = style->links[pair];
    return kvnDocWriteTemplate(doc, style, start ? link.start : link.end);
}

// BOOKMARKS Start or End: expanded once for the document and written as it
// stands (the macros mapped what they wrote already).
int writeFrame(KVNDoc* doc, StyleObject* style, bool start) {
    const StyleLinkMarkup& link = style->links[KVN_LINK_BOOKMARKS];
    const ichar* text = start ? link.start : link.end;
    if (!text || !*text) return 0;
    int length = 0;
    ichar* expanded = kvnDocExpandTemplateStyle(doc, style, text, &length);
    if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { free(expanded); };
    return docWriteToNozzles(doc, styleGetOutputMap(style), expanded, 0);
}

// Resolves the item's destination and makes its page and target current:
// true, or false with the resolver's error left recorded. A destination
// that is simply missing (nothing recorded) stays on the current target
// page, fitted whole: the entry is still written and counted.
bool makeItemTargetCurrent(KVNDoc* doc, DPDict* item) {
    ViewDest dest{};
    if (viewDestFromDict(doc->engineDoc, item, &dest) != 0) {
        if (kvnErrorCode() != 0) return false;
        const int32_t page =
            doc->currentTargetPage >= 0 && uint32_t(doc->currentTargetPage) < doc->pageCount
                ? doc->currentTargetPage
                : 0;
        const DPRect none{};
        return docFindOrAddPageTarget(doc, page, &doc->currentTargetNumber, &none, 0) != nullptr;
    }
    if (dest.pageIndex >= doc->pageCount) {
        KVN_ERROR(KVN_ERR_RANGE, "Bookmark destination outside the document");
        return false;
    }
    PageTarget* target = docFindOrAddPageTarget(doc, int32_t(dest.pageIndex),
                                                &doc->currentTargetNumber, &dest.view, dest.fit);
    if (!target) return false;
    target->pageDict = dpObjAsDict(dpDocResolve(doc->engineDoc, &dest.page));
    target->zoom = dest.zoom;
    doc->currentTargetPage = int32_t(dest.pageIndex);
    return true;
}

void setCurrentTitle(KVNDoc* doc, ichar* title) {
    free(doc->currentBookmarkTitle);
    doc->currentBookmarkTitle = title;
}

// One outline entry: Entry Start, the title between the Bookmark Src texts
// and, unless entries nest, Entry End. *opened tells whether Entry Start was
// written (an item whose destination does not resolve writes nothing).
int writeOutlineEntry(KVNDoc* doc, StyleObject* style, DPDict* item, bool* opened) {
    *opened = false;
    Runway* runway = doc->runway;
    const DPObj v = dictObj(item);
    ichar* title = dpBookmarkGetiTitle(&v);
    if (!title && kvnErrorCode()) return kvnErrorCode();
    if (KVNProgress* progress = kvnRunwayGetProgress(runway))
        kvnProgressMessage(progress, 0, "Gathering bookmarks...%d", runway->bookmarkCount);
    runway->bookmarkCount++;
    // An item without a title still leads to its destination and children.
    setCurrentTitle(doc, title);
    KVN_ON_EXIT { setCurrentTitle(doc, nullptr); };
    if (!makeItemTargetCurrent(doc, item)) {
        kvnErrorTolerate(
            "an item whose destination does not resolve is left out, not its children");
        return 0;
    }
    *opened = true;
    if (int rc = writePair(doc, style, KVN_LINK_ENTRY, true)) return rc;
    if (int rc = writePair(doc, style, KVN_LINK_BOOKMARK_SRC, true)) return rc;
    if (title) {
        if (int rc = kvnDocWriteText(doc, styleGetOutputMap(style), title)) return rc;
    }
    if (int rc = writePair(doc, style, KVN_LINK_BOOKMARK_SRC, false)) return rc;
    if (style->bookmarkEntriesNest) return 0;
    return writePair(doc, style, KVN_LINK_ENTRY, false);
}

// The tree from the first item, each item once (a visited set ends a level
// whose links loop). Levels are kept on a list rather than the call stack,
// so that no nesting depth of a damaged file can exhaust it. 0 or the first
// failure's code.
int writeOutlineTree(KVNDoc* doc, StyleObject* style, DPDict* first) {
    struct Level {
        DPDict* item;
        bool entryOpen;  // the parent's Entry End waits for this level's end
    };
    Runway* runway = doc->runway;
    const bool nest = style->bookmarkEntriesNest != 0;
    std::unordered_set<DPDict*> seen;
    std::vector<Level> levels{{first, false}};
    while (true) {
        DPDict* item = levels.back().item;
        if (!item || !seen.insert(item).second) {
            levels.pop_back();
            if (levels.empty()) return 0;
            if (int rc = writePair(doc, style, KVN_LINK_TREE, false)) return rc;
            runway->bookmarkNesting--;
            Level& parent = levels.back();
            if (parent.entryOpen) {
                if (int rc = writePair(doc, style, KVN_LINK_ENTRY, false)) return rc;
            }
            parent.entryOpen = false;
            parent.item = nextSibling(parent.item);
            continue;
        }
        bool opened = false;
        if (int rc = writeOutlineEntry(doc, style, item, &opened)) return rc;
        DPDict* child = firstChild(item);
        if (child && !seen.count(child)) {
            levels.back().entryOpen = nest && opened;
            runway->bookmarkNesting++;
            if (int rc = writePair(doc, style, KVN_LINK_TREE, true)) return rc;
            levels.push_back({child, false});
            continue;
        }
        if (nest && opened) {
            if (int rc = writePair(doc, style, KVN_LINK_ENTRY, false)) return rc;
        }
        levels.back().item = nextSibling(item);
    }
}

// Synthetic bookmarks.

SynthBookmark* synthHead(const KVNDoc* doc) {
    return static_cast<SynthBookmark*>(doc->synthBookmarks);
}

// Drops the bookmarks of a page (made by an earlier analysis of it).
void dropPageBookmarks(KVNDoc* doc, int32_t page) {
    SynthBookmark* last = nullptr;
    for (SynthBookmark** link = reinterpret_cast<SynthBookmark**>(&doc->synthBookmarks); *link;) {
        SynthBookmark* bm = *link;
        if (bm->page == page) {
            *link = bm->next;
            free(bm);
        } else {
            last = bm;
            link = &bm->next;
        }
    }
    doc->synthBookmarksTail = last;
}

bool isTitleSpace(ichar c) { return c == KVN_GAP_SPACE || icisspace(c); }

bool hasLetter(Line* first) {
    for (Line* line = first; line; line = line->next)
        for (int32_t i = 0; i < line->length; i++)
            if (icisalpha(line->text[i])) return true;
    return false;
}

bool hasLeader(Line* first) {
    for (Line* line = first; line; line = line->next)
        if (textHasLeader(line->text)) return true;
    return false;
}

// The heading class of a paragraph that can be a bookmark; 0 for one that
// cannot: too long for a heading, in a font of no class, a contents line
// with leaders, without letters, or with a first line of fewer than 3
// words.
int32_t headingClassOf(KVNDoc* doc, Line* first, int32_t maxChars) {
    if (lineChainCountChars(first) >= maxChars) return 0;
    float size = 0;
    const char* font = lineGetModalFont(first, &size);
    const int32_t cls = font ? fontStatsGetClass(doc, font, size) : 0;
    if (cls <= 0 || hasLeader(first) || !hasLetter(first)) return 0;
    const int32_t firstLineWords = lineChainCountWords(first) - lineChainCountWords(first->next);
    return firstLineWords < 3 ? 0 : cls;
}

// A bookmark for the paragraph appended to the document's list, with a new
// page target over the paragraph; 0, or 4.
int addSynthBookmark(KVNPage* page, Line* first, int32_t cls) {
    KVNDoc* doc = page->doc;
    auto* bm = static_cast<SynthBookmark*>(kvnMalloc(sizeof(SynthBookmark), "Synthetic boomkmark"));
    if (!bm) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Synth Bookmark");
    memset(bm, 0, sizeof *bm);
    bm->headingClass = cls;
    bm->page = page->index;
    lineChainGetBox(&bm->area, first);
    synthBookmarkTitle(first, bm->title);
    if (!docFindOrAddPageTarget(doc, page->index, &bm->targetNumber, &bm->area, KVN_DEST_FITR)) {
        free(bm);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    if (auto* tail = static_cast<SynthBookmark*>(doc->synthBookmarksTail))
        tail->next = bm;
    else
        doc->synthBookmarks = bm;
    doc->synthBookmarksTail = bm;
    return 0;
}

// The page's galleys in the order its output reads them: the display list
// of zone 0, sorted. The chain analysis leaves galleys marked written; the
// marks are cleared first, as the output clears them.
std::vector<Galley*> galleysInReadingOrder(KVNPage* page, int* rc) {
    std::vector<Galley*> out;
    const PageZone* zone = pageFindZone(page, 0);
    if (!zone) return out;
    galleysClearDone(page);
    int32_t count = 0;
    DItem** items = pageBuildDisplayList(page, zone, &count);
    KVN_ON_EXIT { free(items); };
    // No list: a page without items (the slot is cleared) or a list that
    // could not be made (its error).
    if (!items) {
        *rc = kvnErrorCode();
        return out;
    }
    pageSortDisplayList(page, items, count);
    for (int32_t i = 0; i < count; i++)
        if (Galley* g = asGalley(items[i])) out.push_back(g);
    return out;
}

bool sameArea(const DPRect& a, const DPRect& b) {
    const float ha = a.top - a.bottom, hb = b.top - b.bottom;
    const float wa = a.right - a.left, wb = b.right - b.left;
    return std::fabs(ha - hb) <= 2 && std::fabs(wa - wb) <= 10 && std::fabs(a.left - b.left) <= 2 &&
           std::fabs(a.bottom - b.bottom) <= 2;
}

// One level of the synthetic tree: the bookmarks from the cursor on while
// their class is at least the level's; deeper classes open deeper levels.
int writeSynthLevel(KVNDoc* doc, StyleObject* style, SynthBookmark** cursor, int32_t level) {
    Runway* runway = doc->runway;
    const bool nest = style->bookmarkEntriesNest != 0;
    const ichar* previous = nullptr;
    bool treeOpen = false;
    bool entryOpen = false;
    while (*cursor && (*cursor)->headingClass >= level) {
        SynthBookmark* bm = *cursor;
        if (bm->duplicate || (previous && istrcmp(previous, bm->title) == 0)) {
            *cursor = bm->next;
            continue;
        }
        doc->currentTargetNumber = bm->targetNumber;
        doc->currentTargetPage = bm->page;
        previous = bm->title;
        if (!treeOpen) {
            runway->bookmarkNesting++;
            treeOpen = true;
            if (int rc = writePair(doc, style, KVN_LINK_TREE, true)) return rc;
        }
        if (bm->headingClass > level) {
            if (int rc = writeSynthLevel(doc, style, cursor, bm->headingClass)) return rc;
            continue;
        }
        if (entryOpen) {
            entryOpen = false;
            if (int rc = writePair(doc, style, KVN_LINK_ENTRY, false)) return rc;
        }
        if (int rc = writePair(doc, style, KVN_LINK_ENTRY, true)) return rc;
        if (int rc = writePair(doc, style, KVN_LINK_BOOKMARK_SRC, true)) return rc;
        if (int rc = kvnDocWriteText(doc, styleGetOutputMap(style), bm->title)) return rc;
        if (int rc = writePair(doc, style, KVN_LINK_BOOKMARK_SRC, false)) return rc;
        if (nest)
            entryOpen = true;
        else if (int rc = writePair(doc, style, KVN_LINK_ENTRY, false))
            return rc;
        *cursor = bm->next;
    }
    if (entryOpen) {
        if (int rc = writePair(doc, style, KVN_LINK_ENTRY, false)) return rc;
    }
    if (!treeOpen) return 0;
    // Balanced with the opening, so that NESTING names each tree's depth.
    runway->bookmarkNesting--;
    return writePair(doc, style, KVN_LINK_TREE, false);
}

}  // namespace

void synthBookmarkTitle(Line* first, ichar* title) {
    int32_t n = 0;
    bool space = false;
    for (Line* line = first; line && n < KVN_SYNTH_TITLE_MAX; line = line->next) {
        ichar* text = lineBuildText(line);
        if (!text) continue;
        for (const ichar* p = text; *p && n < KVN_SYNTH_TITLE_MAX; p++) {
            if (*p == KVN_WORD_SEPARATOR) continue;
            if (isTitleSpace(*p)) {
                space = n > 0;
                continue;
            }
            if (space) {
                title[n++] = ' ';
                space = false;
                if (n == KVN_SYNTH_TITLE_MAX) break;
            }
            title[n++] = *p;
        }
        free(text);
        space = n > 0;
    }
    if (n > 0 && title[n - 1] >= 0xD800 && title[n - 1] <= 0xDBFF) n--;
    while (n > 0 && title[n - 1] == ' ') n--;
    title[n] = 0;
}

int kvnDocOutputBookmarks(KVNDoc* doc, StyleObject* style) {
    if (!doc || !doc->runway || !style)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnDocOutputBookmarks");
    DPDict* outlines = itemDict(dpDocGetOutlines(doc->engineDoc));
    if (!outlines) {
        kvnErrorClear();  // no outline: nothing to write, which is no failure
        return 0;
    }
    Runway* runway = doc->runway;
    runway->bookmarkNesting = 0;
    runway->bookmarkCount = 0;
    if (int rc = writeFrame(doc, style, true)) return rc;
    if (int rc = writePair(doc, style, KVN_LINK_TREE, true)) return rc;
    if (int rc = writeOutlineTree(doc, style, firstChild(outlines))) return rc;
    if (int rc = writePair(doc, style, KVN_LINK_TREE, false)) return rc;
    return writeFrame(doc, style, false);
}

int kvnDocCountOutlineItems(KVNDoc* doc, int* count) {
    if (count) *count = 0;
    if (!doc || !count) return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnDocCountOutlineItems");
    DPDict* outlines = itemDict(dpDocGetOutlines(doc->engineDoc));
    if (!outlines) {
        kvnErrorClear();  // no outline counts no items
        return 0;
    }
    std::unordered_set<DPDict*> seen;
    std::vector<DPDict*> pending{firstChild(outlines)};
    // Depth first, as the tree is written: an item, its children, then its
    // next sibling.
    while (!pending.empty()) {
        DPDict* item = pending.back();
        pending.pop_back();
        if (!item || !seen.insert(item).second) continue;
        if (makeItemTargetCurrent(doc, item))
            (*count)++;
        else
            kvnErrorTolerate("an item whose destination does not resolve is not counted");
        pending.push_back(nextSibling(item));
        pending.push_back(firstChild(item));
    }
    return 0;
}

int pageMakeSynthBookmarks(KVNPage* page) {
    if (!page || !page->doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "pageMakeSynthBookmarks");
    KVNDoc* doc = page->doc;
    dropPageBookmarks(doc, page->index);
    const int32_t maxChars = 8 * kvnRunwayGetLimit(doc->runway, KVN_LIMIT_MAX_WORDS_IN_HEADING);
    std::unordered_set<const Galley*> seen;
    int rc = 0;
    const std::vector<Galley*> order = galleysInReadingOrder(page, &rc);
    if (rc) return rc;
    for (Galley* head : order) {
        // A chain is followed on this page only: the next page makes its own.
        int32_t steps = galleyWalkLimit(head);
        for (Galley* g = head; g && g->item.page == page && steps-- > 0 && seen.insert(g).second;
             g = g->chainNext) {
            for (int32_t j = 0; j < g->paraCount && j < KVN_GALLEY_PARAS; j++) {
                Line* first = g->paras[j];
                if (!first) continue;
                const int32_t cls = headingClassOf(doc, first, maxChars);
                if (cls <= 0) continue;
                if (int rc = addSynthBookmark(page, first, cls)) return rc;
            }
        }
    }
    return 0;
}

void kvnDocFreeSynthBookmarks(KVNDoc* doc) {
    if (!doc) return;
    for (SynthBookmark* bm = synthHead(doc); bm;) {
        SynthBookmark* next = bm->next;
        free(bm);
        bm = next;
    }
    doc->synthBookmarks = nullptr;
    doc->synthBookmarksTail = nullptr;
}

int compareSynthBookmarkLevel(const void* a, const void* b) {
    const int32_t x = (*static_cast<SynthBookmark* const*>(a))->headingClass;
    const int32_t y = (*static_cast<SynthBookmark* const*>(b))->headingClass;
    return x < y ? -1 : x > y ? 1 : 0;
}

void synthBookmarksRank(KVNDoc* doc) {
    if (!doc) return;
    int32_t n = 0;
    for (SynthBookmark* bm = synthHead(doc); bm; bm = bm->next) n++;
    if (n == 0) return;
    auto** sorted =
        static_cast<SynthBookmark**>(kvnMalloc(sizeof(SynthBookmark*) * size_t(n), "BM Sorting"));
    if (sorted) {
        int32_t i = 0;
        for (SynthBookmark* bm = synthHead(doc); bm; bm = bm->next) sorted[i++] = bm;
        qsort(sorted, size_t(n), sizeof *sorted, compareSynthBookmarkLevel);
        int32_t rank = 0;
        for (i = 0; i < n; i++) {
            if (i == 0 || sorted[i]->headingClass != sorted[i - 1]->headingClass) rank++;
            sorted[i]->levelRank = rank;
        }
        free(sorted);
    } else {
        kvnErrorTolerate("bookmarks without ranks are written all the same");
    }
    // A heading repeated under itself (the same title and rank after only
    // deeper ones) is written once.
    for (SynthBookmark* a = synthHead(doc); a; a = a->next) {
        SynthBookmark* b = a->next;
        while (b && b->levelRank > a->levelRank) b = b->next;
        if (b && b->levelRank == a->levelRank && istrcmp(a->title, b->title) == 0) b->duplicate = 1;
    }
    // Running heads and feet: the same text but for page numbers, at one
    // place of their pages.
    for (SynthBookmark* a = synthHead(doc); a; a = a->next) {
        for (SynthBookmark* b = a->next; b; b = b->next) {
            if (!sameArea(a->area, b->area) || istrcmpSkipDigits(a->title, b->title) != 0) continue;
            a->duplicate = 1;
            b->duplicate = 1;
        }
    }
}

int kvnDocOutputSynthBookmarks(KVNDoc* doc, StyleObject* style) {
    if (!doc || !doc->runway || !style)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnDocOutputSynthBookmarks");
    SynthBookmark* cursor = synthHead(doc);
    if (!cursor) return 0;
    synthBookmarksRank(doc);
    if (int rc = writeFrame(doc, style, true)) return rc;
    if (int rc = writeSynthLevel(doc, style, &cursor, 1)) return rc;
    return writeFrame(doc, style, false);
}
