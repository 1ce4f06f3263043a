// The find service: creation, settings, the page and galley walk, the
// quick page test and progress. The matcher is in kvnfind_match.cpp, the
// field walk in kvnfind_fields.cpp.
#include "runway2/edit/kvnfind.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/kvnregex.h"
#include "global/text/utils_cstr.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

namespace {

// Processor-clock ticks between two progress reports.
constexpr clock_t kProgressInterval = 333334;

// The letters every find spells characters with: one map for the process,
// never changed (a map is a table of every UTF-16 unit, and making one per
// find was a fifth of stamping a document page by page).
const KVNOutputMap* defaultLetterMap() {
    static KVNOutputMap* const map = kvnOutputMapCreateDefault();
    if (!map) KVN_ERROR(KVN_ERR_NO_MEMORY, "Could not allocate memory for Find");
    return map;
}

// A galley's find mark: 0 not searched yet, 1 searched.
int galleyFindState(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    return g ? g->findState : 0;
}
void setGalleyFindState(DPVisObj* galley, int state) {
    if (DPTextGroupObj* g = dpGalleyOf(galley)) g->findState = uint8_t(state);
}

// With wildcards, '+' (one letter or more) becomes "?*"; a new string, or
// none with error 4.
ichar* expandPlus(const ichar* pattern) {
    const int n = istrlen(pattern);
    auto* out = static_cast<ichar*>(kvnMalloc(sizeof(ichar) * (2 * size_t(n) + 1), "expandPlus"));
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "expandPlus");
        return nullptr;
    }
    ichar* at = out;
    for (int i = 0; i < n; i++) {
        if (pattern[i] == '+') {
            *at++ = '?';
            *at++ = '*';
        } else {
            *at++ = pattern[i];
        }
    }
    *at = 0;
    return out;
}

// Replaces the find's pattern by a copy (expanded when wildcards are on).
int setPatternText(FindObject* find, const ichar* pattern) {
    ichar* copy = nullptr;
    if (pattern) {
        copy = find->wildcards ? expandPlus(pattern) : istrdup(pattern);
        if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    free(find->pattern);
    find->pattern = copy;
    delete find->regex;  // compiled again from the new pattern
    find->regex = nullptr;
    return 0;
}

void freeChained(FindObject* find) {
    while (FindObject* c = find->chained) {
        find->chained = c->chained;
        c->chained = nullptr;
        kvnFindFree(c);
    }
}

void releasePage(FindObject* find) {
    if (!find->page) return;
    kvnPageRelease(find->page);
    find->page = nullptr;
    find->galley = nullptr;
    find->prevGalley = nullptr;
}

// Every galley of the loaded pages first..last becomes unsearched.
void resetFindStates(FindObject* find, int32_t first, int32_t last) {
    DPDOC* doc = kvnDocGetEngineDoc(find->doc);
    for (int32_t i = first < 0 ? 0 : first; doc && i <= last; i++) {
        DPPage* page = dpDocGetLoadedPage(doc, i);
        for (DPVisObj* g = page ? page->galleys : nullptr; g; g = dpGalleyOf(g)->nextGalley)
            setGalleyFindState(g, 0);
    }
}

// Range changes start the search again from the range's first page.
void setRange(FindObject* find, int32_t first, int32_t last) {
    // The walk goes page by page: a range past the document ends with it.
    const int32_t pages =
        find->doc ? int32_t(std::min<uint32_t>(kvnDocGetPageCount(find->doc), INT32_MAX)) : 0;
    if (last >= pages) last = pages - 1;
    find->firstGiven = first;
    find->lastGiven = last;
    find->lastPage = last;
    find->mode = KVN_FIND_PAGES;
    find->done = 0;
    find->resumeChar = nullptr;
    find->resumeChain = nullptr;
    if (find->page && find->pageIndex != first) releasePage(find);
    // A page kept is searched again from its last galley.
    find->galley = nullptr;
    find->prevGalley = nullptr;
    find->pageIndex = first;
}

// A galley the find may take: listed, unsearched, displayed and unlocked.
bool searchable(DPVisObj* obj) {
    DPTextGroupObj* g = dpGalleyOf(obj);
    return g && g->firstLine && galleyFindState(obj) == 0 && dpGalleyIsInDisplayList(obj) &&
           !dpGalleyIsLocked(obj);
}

// The last object of the page in paint order (the deepest last child).
DPVisObj* lastInPaintOrder(DPPage* page) {
    DPVisObj* obj = dpPageGetLastVisObject(page);
    while (obj && obj->kind == DP_VIS_GROUP) {
        DPVisObj* child = static_cast<DPGroupObj*>(obj)->firstChild;
        if (!child) break;
        obj = dpVisObjGetLastSibling(child);
    }
    return obj;
}

// Walking back through the page's display list in paint order from the
// object (itself included when asked), the first galley the find may take.
// Every such galley is searched, whatever the page's last object is.
DPVisObj* findPrevGalley(DPPage* page, DPVisObj* from, bool inclusive) {
    DPVisObj* obj = inclusive ? from : (from ? dpVisObjWalkPrev(from) : nullptr);
    for (; obj && obj != &page->listRoot; obj = dpVisObjWalkPrev(obj))
        if (dpVisObjIsTextGroup(obj) && searchable(obj)) return obj;
    return nullptr;
}

// Marks every galley of the line's chain searched.
void markChainVisited(DPTLine* line) {
    int32_t n = 0;
    DPVisObj** galleys = dpTLGetGalleys(line, -1, &n, 0);
    for (int32_t i = 0; i < n; i++) setGalleyFindState(galleys[i], 1);
    free(galleys);
}

// Hands the galley's chain (from the resume character when it lies in that
// chain) to the chained find. 0 or the error code.
int searchGalley(FindObject* find, DPVisObj* galley) {
    find->prevGalley = find->galley;
    find->galley = galley;
    DPTLine* line = dpGalleyOf(galley)->firstLine;
    markChainVisited(line);
    KVNOwned<DPTLSelection, free> sel(dpTLSelectChain(line));
    if (!sel) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    if (find->resumeChar && find->resumeChain &&
        dpTLGetFirst(find->resumeChain) == dpTLGetFirst(line)) {
        int32_t index = 0;
        if (DPTLine* at = dpTLFindChar(line, find->resumeChar, &index)) {
            sel->start = find->resumeChar;
            sel->startLine = at;
            sel->startIndex = index;
        }
    }
    find->resumeChar = nullptr;
    find->resumeChain = nullptr;
    return kvnFindSetTextLine(find->chained, sel.get());
}

// The chained find: the pattern, options, format and progress of its owner.
int makeChained(FindObject* find) {
    FindObject* c = kvnFindCreate(find->doc, nullptr, find->matchCase, find->wholeWords);
    if (!c) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    c->wildcards = find->wildcards;  // the owner's pattern is expanded already
    if (find->pattern && !(c->pattern = istrdup(find->pattern))) {
        kvnFindFree(c);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Could not allocate memory for Find");
    }
    c->format = find->format;
    c->spinner = find->spinner;
    c->lastReport = find->lastReport;
    c->page = nullptr;
    c->progress = find->progress;
    c->progressUser = find->progressUser;
    c->firstGiven = find->firstGiven;
    c->lastGiven = find->lastGiven;
    c->fieldMode = find->fieldMode;
    c->skipSpaces = find->skipSpaces;
    c->regExp = find->regExp;
    find->chained = c;
    return 0;
}

// After the chained find searched: what it found out about the match.
void takeFromChained(FindObject* find) {
    FindObject* c = find->chained;
    memcpy(find->prefix, c->prefix, sizeof find->prefix);
    memcpy(find->suffix, c->suffix, sizeof find->suffix);
    if (c->calloutName != find->calloutName) {
        free(find->calloutName);
        find->calloutName = c->calloutName;
        c->calloutName = nullptr;
    }
    find->spinner = c->spinner;
    find->lastReport = c->lastReport;
}

// Takes the next page of the range whose text may hold the pattern and
// hands its last galley to the chained find: 1 when a galley is ready, 0
// when the pages ran out, -1 on a cancel.
int nextPage(FindObject* find) {
    for (;;) {
        if (find->pageIndex > find->lastPage) {
            // Once round from the start, for a search that began after it: a
            // page released and loaded again has its galleys unsearched, so
            // going over pages searched already would find their matches
            // twice.
            if (find->mode != KVN_FIND_DOCUMENT || find->wrapPage < 0 ||
                find->wrapPage >= find->firstGiven)
                return 0;
            find->mode = KVN_FIND_PAGES;
            find->pageIndex = 0;
            find->lastPage = find->wrapPage;
            find->wrapPage = -1;
            continue;
        }
        const int32_t index = find->pageIndex;
        if (findReportProgress(find, index + 1)) return -1;
        KVNPage* page = kvnDocGetPage(find->doc, index);
        if (!page) {
            kvnErrorTolerate("a page that cannot be had is passed over");
            find->pageIndex++;
            continue;
        }
        find->page = page;
        DPPage* engine = kvnPageGetEnginePage(page);
        const int32_t edits = dpPageGetEditCount(engine);
        // The quick test reads the page's words from its content: a page
        // whose text lines are built already holds its text in their
        // galleys, so it is searched whole.
        bool skip = !dpPageGetRebuildPending(engine) && !engine->galleys && !findPageMayMatch(find);
        if (!skip) {
            const int rc = kvnPageBeginEdit(page, nullptr);
            if (rc == KVN_ERR_CANCEL) return -1;  // a cancel is the search's, not the page's
            if (rc != 0) {
                kvnErrorTolerate("a page that cannot be edited is not searched");
                skip = true;
            }
        }
        // Building text lines is not an edit of the page.
        if (edits == 0) dpPageClearEditCount(engine);
        DPVisObj* galley = skip ? nullptr : findPrevGalley(engine, lastInPaintOrder(engine), true);
        if (galley && searchGalley(find, galley) == 0) return 1;
        releasePage(find);
        find->pageIndex++;
    }
}

}  // namespace

FindObject* kvnFindCreate(KVNDoc* doc, const ichar* pattern, int32_t matchCase,
                          int32_t wholeWords) {
    if (!doc) return nullptr;
    auto* find = static_cast<FindObject*>(kvnMalloc(sizeof(FindObject), "kvnFindCreate"));
    if (!find) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Could not allocate memory for Find");
        return nullptr;
    }
    memset(find, 0, sizeof *find);
    KVNScopeExit undo([&] { kvnFindFree(find); });
    if (pattern && !(find->pattern = istrdup(pattern))) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Could not allocate memory for Find");
        return nullptr;
    }
    if (!(find->outputMap = defaultLetterMap())) return nullptr;
    find->doc = doc;
    find->matchCase = matchCase;
    find->wholeWords = wholeWords;
    find->format.style = -1;
    find->wrapPage = 0;
    find->firstGiven = 0;
    find->lastGiven = int32_t(kvnDocGetPageCount(doc)) - 1;
    find->lastPage = find->lastGiven;
    find->mode = KVN_FIND_DOCUMENT;
    resetFindStates(find, 0, find->lastPage);
    undo.dismiss();
    return find;
}

void kvnFindFree(FindObject* find) {
    if (!find) return;
    freeChained(find);
    releasePage(find);
    free(find->calloutName);
    findDropParagraph(find);
    free(find->searched);
    free(find->pattern);
    delete find->regex;
    free(find);
}

int kvnFindSetPattern(FindObject* find, const ichar* pattern, int32_t first, int32_t last) {
    if (!find) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No find");
    if (int rc = setPatternText(find, pattern)) return rc;
    freeChained(find);
    setRange(find, first, last);
    find->wrapPage = -1;
    resetFindStates(find, first, find->lastPage);
    return 0;
}

int kvnFindSetPageRange(FindObject* find, int32_t first, int32_t last) {
    if (!find) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No find");
    setRange(find, first, last);
    return 0;
}

int kvnFindSetTextLine(FindObject* find, DPTLSelection* sel) {
    if (!find || !sel) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No find or selection");
    DPTLSelection* copy = dpTLSelectDup(sel);
    if (!copy) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Could not allocate memory for Find");
    findDropParagraph(find);
    free(find->searched);
    find->searched = copy;
    find->mode = KVN_FIND_SELECTION;
    find->done = 0;
    return 0;
}

void kvnFindKeepParagraph(FindObject* find, int32_t on) {
    for (FindObject* f = find; f; f = f->chained) {
        f->keepParagraph = on ? 1 : 0;
        findDropParagraph(f);
    }
}

void kvnFindSetProgressCallback(FindObject* find, KVNFindProgressFn callback, void* user) {
    if (!find) return;
    find->progress = callback;
    find->progressUser = user;
    if (find->chained) {
        find->chained->progress = callback;
        find->chained->progressUser = user;
    }
}

void kvnFindSetWildcards(FindObject* find, int32_t on) {
    if (!find) return;
    const int32_t was = find->wildcards;
    find->wildcards = on;
    if (on && !was && find->pattern) setPatternText(find, find->pattern);
}

void kvnFindSetRegExp(FindObject* find, int32_t on) {
    if (!find) return;
    find->regExp = on;
    freeChained(find);  // a chained find compiled the pattern as it was
}

void kvnFindSetSkipSpaces(FindObject* find, int32_t on) {
    if (find) find->skipSpaces = uint8_t(on & 0xFF);
}

void kvnFindSetFieldMode(FindObject* find, int32_t on) {
    if (find) find->fieldMode = on;
}

FindFormat* kvnFindGetFormat(FindObject* find) { return find ? &find->format : nullptr; }

void kvnFindSetFormat(DPPage* page, FindFormat* format, char* fontName, DPColour* fill,
                      int32_t fillAbsent, DPColour* stroke, float size, int32_t strokeAbsent,
                      int32_t style, char* styleName) {
    if (!format) return;
    // A wildcard pattern is matched as given: normalising could drop its
    // wildcards.
    if (fontName && *fontName && !strpbrk(fontName, "*?")) {
        // Normalising only removes characters: the name holds its result.
        KVNOwned<char, free> name(strdup(fontName));
        if (name && dpFontNormaliseName(nullptr, fontName, name.get(), nullptr, 0) != 0) {
            strcpy(fontName, name.get());
            kvnErrorTolerate("a font-name pattern that does not normalise is used as given");
        }
    }
    format->fontName = fontName && *fontName ? fontName : nullptr;
    format->styleName = styleName && *styleName ? styleName : nullptr;
    format->style = style;
    format->size = size;
    format->fill = fill;
    format->fillAbsent = fillAbsent;
    format->stroke = stroke;
    format->strokeAbsent = strokeAbsent;
    if (page && fill)
        dpColourToRGBBytes(page, fill, &format->fillRGB[0], &format->fillRGB[1],
                           &format->fillRGB[2]);
    if (page && stroke)
        dpColourToRGBBytes(page, stroke, &format->strokeRGB[0], &format->strokeRGB[1],
                           &format->strokeRGB[2]);
}

int32_t kvnFindGetCount(FindObject* find) { return find ? find->count : 0; }

DPTLSelection* kvnFindNext(FindObject* find) {
    if (!find || find->done) return nullptr;
    kvnErrorClear();  // each search starts clean
    if (find->mode == KVN_FIND_SELECTION) {
        DPTLSelection* match = findInTextLine(find);
        if (match) find->count++;
        return match;
    }
    if (!find->chained && makeChained(find) != 0) return nullptr;
    for (;;) {
        if (find->page && !find->galley) {
            // The range or pattern changed while the page was held.
            DPPage* engine = kvnPageGetEnginePage(find->page);
            DPVisObj* galley = findPrevGalley(engine, lastInPaintOrder(engine), true);
            if (!galley || searchGalley(find, galley) != 0) {
                releasePage(find);
                find->pageIndex++;
            }
        }
        if (!find->page) {
            const int got = nextPage(find);
            if (got < 0) {
                find->cancelled = 1;
                KVN_ERROR(KVN_ERR_CANCEL, "Find cancelled");
                return nullptr;
            }
            if (got == 0) {
                find->done = 1;
                return nullptr;
            }
        }
        find->chained->keepParagraph = find->keepParagraph;
        find->chained->spinner = find->spinner;
        find->chained->lastReport = find->lastReport;
        DPTLSelection* match = findInTextLine(find->chained);
        takeFromChained(find);
        if (match) {
            find->count++;
            return match;
        }
        if (find->chained->cancelled) {
            releasePage(find);
            find->cancelled = 1;
            KVN_ERROR(KVN_ERR_CANCEL, "Find cancelled");
            return nullptr;
        }
        if (find->chained->failed) {
            // The pattern cannot be searched for at all: no other galley
            // would fare better.
            releasePage(find);
            find->failed = 1;
            return nullptr;
        }
        if (kvnErrorCode())
            kvnErrorTolerate("a galley chain that cannot be searched is passed over");
        DPVisObj* galley = nullptr;
        while ((galley = findPrevGalley(kvnPageGetEnginePage(find->page), find->galley, false))) {
            if (searchGalley(find, galley) == 0) break;
            kvnErrorTolerate("a galley chain that cannot be selected is passed over");
        }
        if (!galley) {
            releasePage(find);
            find->pageIndex++;
        }
    }
}

int findPageMayMatch(FindObject* find) {
    if (!find || !find->pattern || !*find->pattern || find->wildcards || find->regExp ||
        find->fieldMode)
        return 1;
    for (const ichar* p = find->pattern; *p; p++)
        if (*p == ' ' || *p == '\'' || *p == '"') return 1;
    if (!find->page) return 1;
    const int columns = dpGetDoColumns();
    dpSetDoColumns(0);
    KVNOwned<ichar, free> text(kvnPageGetText(find->page));
    dpSetDoColumns(columns);
    KVNOwned<ichar, free> pattern(istrdup(find->pattern));
    if (!text || !pattern) {
        kvnErrorTolerate("a page whose text cannot be had is searched");
        return 1;
    }
    istrRemoveSpaces(text.get());
    istrRemoveSpaces(pattern.get());
    return istrcasestr(text.get(), pattern.get()) ? 1 : 0;
}

int findReportProgress(FindObject* find, int32_t page) {
    if (!find || !find->progress) return 0;
    const clock_t now = clock();
    if (now - find->lastReport < kProgressInterval) return 0;
    find->lastReport = now;
    static const char kSpinner[] = "|/-\\";
    find->spinner = (find->spinner + 1) % 4;
    char message[100];
    snprintf(message, sizeof message, "Searching page %d of %d...%c", int(page),
             int(kvnDocGetPageCount(find->doc)), kSpinner[find->spinner]);
    if (find->progress(message, page, find->progressUser) == 0) return 0;
    find->cancelled = 1;
    return 1;
}
