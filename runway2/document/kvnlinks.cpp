// Links and destinations of a document: link sources, page targets and what
// ties them to the text being written.
#include "runway2/document/kvnlinks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_cstr.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"

namespace {

using AnnotSet = std::unordered_set<const DPDict*>;

// Whether the annotation was gathered before in this document; notes it
// when not. Without memory for the note every annotation reads as seen
// (the caller then searches the list, as it always could).
bool annotSeen(KVNDoc* doc, const DPDict* annot) {
    try {
        // The set is made on first use and held through an untyped pointer; kvnDocFreeHyperSrcs
        // deletes it.
        if (!doc->linkAnnots) doc->linkAnnots = new AnnotSet();
        // insert reports true for a new entry, so the first call for an annotation gives false and
        // the next gives true.
        return !static_cast<AnnotSet*>(doc->linkAnnots)->insert(annot).second;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

bool pageInDoc(const KVNDoc* doc, int64_t index) {
    // With 3 pages, index 2 passes while 3 and -1 do not. The index is 64 bits wide so that a
    // destination's page is tested before it is narrowed.
    return doc && index >= 0 && uint64_t(index) < doc->pageCount;
}

HyperSrc** srcList(const KVNDoc* doc, int32_t index) {
    if (!pageInDoc(doc, index) || !doc->hyperSrcs) return nullptr;
    // Gives the address of the slot, not the first record, so that callers can put records in at
    // the head or unlink them in place.
    return reinterpret_cast<HyperSrc**>(&doc->hyperSrcs[index]);
}

PageTarget** targetList(const KVNDoc* doc, int32_t index) {
    if (!pageInDoc(doc, index) || !doc->hyperDests) return nullptr;
    return reinterpret_cast<PageTarget**>(&doc->hyperDests[index]);
}

void freeSrc(HyperSrc* src) {
    if (!src) return;
    // The record owns its text, so whoever moves a text to another record must leave this one with
    // a pointer it may free.
    free(src->text);
    free(src);
}

// Frees every record of each per-page list and empties the slots.
template <typename Record, typename FreeFn>
void freeLists(void** lists, uint32_t count, FreeFn freeOne) {
    if (!lists) return;
    for (uint32_t i = 0; i < count; i++) {
        auto* record = static_cast<Record*>(lists[i]);
        while (record) {
            // The link is read first because freeOne releases the record that holds it.
            Record* next = record->next;
            freeOne(record);
            record = next;
        }
        // An emptied slot can be filled again, and a second pass finds nothing to free.
        lists[i] = nullptr;
    }
}

// Schemes a link may keep: anything else (javascript:, data:, file: ...)
// would run or open something in the reader of the output.
bool keepsScheme(const char* uri) {
    if (kvnStrncasecmp(uri, "mailto:", 7) == 0) return true;
    for (const char* scheme : {"http://", "https://", "ftp://"})
        if (kvnStrncasecmp(uri, scheme, strlen(scheme)) == 0) return true;
    return false;
}

// The stored text of a web link: the URI, with "http://" in front unless it
// keeps its scheme.
char* webLinkText(const char* uri) {
    const size_t length = strlen(uri);
    auto* text = static_cast<char*>(kvnMalloc(length + 8, "URL"));
    if (!text) return nullptr;
    if (keepsScheme(uri)) {
        memcpy(text, uri, length + 1);
    } else {
        memcpy(text, "http://", 7);
        memcpy(text + 7, uri, length + 1);
    }
    return text;
}

// The page-link part of a new link source: its destination's target.
bool resolvePageLink(KVNDoc* doc, DPDict* annot, HyperSrc* src) {
    ViewDest dest{};
    if (viewDestFromLinkAnnot(doc->engineDoc, annot, &dest) != 0) return false;
    // A destination outside the document keeps number 0 and page 0.
    if (dest.pageIndex == VIEWDEST_OUTSIDE || !pageInDoc(doc, dest.pageIndex)) return true;
    int32_t number = 0;
    // The target may be one that an earlier link made, in which case this link takes over its
    // number.
    PageTarget* target =
        docFindOrAddPageTarget(doc, int32_t(dest.pageIndex), &number, &dest.view, dest.fit);
    if (!target) return false;
    target->pageDict = dpObjAsDict(dpDocResolve(doc->engineDoc, &dest.page));
    // Stored on a shared target as well, so the last link resolved to it decides the zoom.
    target->zoom = dest.zoom;
    src->number = number;
    src->targetPage = int32_t(dest.pageIndex);
    src->target = target;
    return true;
}

float width(const DPRect& r) { return r.right - r.left; }
// Top minus bottom, as y grows upwards on the page.
float height(const DPRect& r) { return r.top - r.bottom; }

QuadSpace* frameOf(KVNPage* page) { return page->geometry.frame; }

}  // namespace

int kvnDocGatherLinks(KVNDoc* doc) {
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnDocGatherLinks");
    // Gathering is done once per document; later calls return here with the lists untouched.
    if (doc->linksGathered) return 0;
    doc->linkCount = 0;
    // The -1 stands for the whole document instead of one page.
    docGatherLinks(doc, -1);
    doc->linksGathered = 1;
    return 0;
}

// Walks the document's annotation items and hands those of the wanted page, or of all pages for
// -1, to docAddLink. The result stays 0 even when single links fail.
int docGatherLinks(KVNDoc* doc, int32_t pageIndex) {
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "docGatherLinks");
    KVNProgress* progress = doc->runway ? kvnRunwayGetProgress(doc->runway) : nullptr;
    for (AnnotItem* item = doc->annotItems; item; item = annotItemNext(item)) {
        if (!item->subtype || !item->annot) continue;  // configured items have no annotation
        if (pageIndex != -1 && item->page != pageIndex) continue;
        // A link that cannot be made leaves its error and the others follow.
        docAddLink(doc, item->page, item->annot);
        // Checked after each link, so cancelling keeps the links gathered so far.
        if (progress && kvnProgressCancelled(progress)) break;
    }
    return 0;
}

// Builds the new record completely before touching the page's list, so a link that cannot be made
// leaves an earlier record of the same annotation as it was.
int docAddLink(KVNDoc* doc, int32_t pageIndex, DPDict* annot) {
    if (!doc || !annot) return KVN_FAIL(KVN_ERR_INVALID_ARG, "docAddLink");
    // Other annotations are passed over wherever they stand.
    if (!dpObjIsName(dpDictValue(annot, "Subtype"), "Link")) return 0;
    HyperSrc** list = srcList(doc, pageIndex);
    // Page indexes start at 0, but the message counts from 1.
    if (!list) return KVN_FAIL(KVN_ERR_RANGE, "Page %d out of range", pageIndex + 1);
    HyperSrc* src = linkCreateHyperSrc(doc, annot);
    if (!src) return kvnErrorCode();
    // Gathering again replaces what the annotation gave before. The record
    // keeps its address (a style may hold it as its open link) and the
    // document's current link text follows it to the new text. Only an
    // annotation seen before is looked for: a page of many links gathers in
    // linear time.
    if (!annotSeen(doc, annot)) {
        src->next = *list;
        *list = src;
        // Null marks the record as placed, which skips both the search and the second insertion
        // below.
        src = nullptr;
    }
    // Walks by the address of each link so that a match can be unlinked without a special case for
    // the head. If no match turns up, src is still set and is added as new below.
    for (HyperSrc** at = list; src && *at; at = &(*at)->next) {
        if ((*at)->annot != annot) continue;
        HyperSrc* old = *at;
        *at = old->next;
        // Must be compared before the old text is freed; afterwards the current text would point
        // at released memory.
        if (doc->currentLinkText == old->text) doc->currentLinkText = src->text;
        // The two texts change places: the old record takes over the new contents, and the spare
        // record carries the old text into freeSrc.
        char* oldText = old->text;
        *old = *src;
        src->text = oldText;
        freeSrc(src);
        src = old;
        break;
    }
    // Reached with the reused record or with a new one that had no match. Either way its next
    // pointer is set afresh, replacing the one copied with the contents.
    if (src) {
        src->next = *list;
        *list = src;
    }
    // The count is read before it goes up, so messages appear at 0, 100, 200 and so on.
    if (doc->linkCount % 100 == 0) {
        KVNProgress* progress = doc->runway ? kvnRunwayGetProgress(doc->runway) : nullptr;
        if (progress)
            kvnProgressMessage(progress, 0, "Gathering hypertext links...%d", doc->linkCount);
    }
    doc->linkCount++;
    return 0;
}

// Reads the rectangle and action of an annotation into a new record, which the caller owns and has
// to put in a list or free. Null means that the annotation gave no usable link.
HyperSrc* linkCreateHyperSrc(KVNDoc* doc, DPDict* annot) {
    if (!doc || !annot) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "linkCreateHyperSrc");
        return nullptr;
    }
    auto* src = static_cast<HyperSrc*>(kvnMalloc(sizeof(HyperSrc), "HyperSrc"));
    if (!src) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for link source");
        return nullptr;
    }
    memset(src, 0, sizeof *src);
    src->annot = annot;
    // If the rectangle cannot be read, the type stays null and the action empty, which leads to
    // the last branch and drops the record.
    bool made = dpAnnotGetRect(annot, &src->area) == 0;
    rectNormalise(&src->area);
    const DPObj* type = made ? dpAnnotGetActionType(annot) : nullptr;
    const char* action = type && type->type == DP_NAME ? type->u.name->text : "";
    if (strcmp(action, "GoTo") == 0) {
        src->kind = KVN_LINK_KIND_PAGE;
        made = resolvePageLink(doc, annot, src);
    } else if (strcmp(action, "URI") == 0) {
        src->kind = KVN_LINK_KIND_WEB;
        char* uri = dpAnnotGetURL(annot);
        // The record gets a text of its own, so the URI from the annotation is freed in either
        // case.
        src->text = uri ? webLinkText(uri) : nullptr;
        free(uri);
        made = src->text != nullptr;
    } else if (strcmp(action, "Launch") == 0 || strcmp(action, "GoToR") == 0) {
        // The first letter is enough to tell the two apart, since only "Launch" and "GoToR" reach
        // this branch.
        src->kind = action[0] == 'L' ? KVN_LINK_KIND_LAUNCH : KVN_LINK_KIND_FILE;
        src->text = dpAnnotGetActionFile(annot);
        if (!src->text) KVN_ERROR(KVN_ERR_MISSING_ARGS, "Missing key in launch dictionary");
        made = src->text != nullptr;
    } else {
        made = false;  // not a link action: dropped as it is
    }
    if (!made) {
        freeSrc(src);
        return nullptr;
    }
    // A page link took its number from its target in resolvePageLink. The other kinds draw from
    // the same runway counter, and only after they have been made, so a dropped one uses up no
    // number.
    if (src->kind != KVN_LINK_KIND_PAGE) src->number = runwayNextTargetNumber(doc->runway);
    return src;
}

// Looks for a target on the page that the new link can share and adds one otherwise. Two
// whole-page fits share, as do two XYZ targets with the same top, whatever their left edge: tops
// of 700 with lefts of 50 and 300 give one target. Other fits get a new target each time.
PageTarget* docFindOrAddPageTarget(KVNDoc* doc, int32_t pageIndex, int32_t* number,
                                   const DPRect* area, uint8_t fit) {
    PageTarget** list = targetList(doc, pageIndex);
    if (!list) return nullptr;
    const DPRect where = area ? *area : DPRect{};
    for (PageTarget* t = *list; t; t = t->next) {
        const bool shared =
            (fit == KVN_DEST_FIT && t->fit == KVN_DEST_FIT) ||
            (fit == KVN_DEST_XYZ && t->fit == KVN_DEST_XYZ && t->area.top == where.top);
        if (!shared) continue;
        if (number) *number = t->number;
        return t;
    }
    auto* target = static_cast<PageTarget*>(kvnMalloc(sizeof(PageTarget), "Page target"));
    if (!target) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for page target");
        return nullptr;
    }
    memset(target, 0, sizeof *target);
    target->number = runwayNextTargetNumber(doc->runway);
    target->fit = fit;
    target->page = uint16_t(pageIndex);
    target->area = where;
    // Put in at the head, so later searches meet the newest target first.
    target->next = *list;
    *list = target;
    if (number) *number = target->number;
    return target;
}

// Finds a link whose side edge cuts through the word, so that just part of the word is linked. For
// a word from 100 to 160, a link from 120 to 200 matches because it starts inside, while one from
// 90 to 200 covers the word whole and does not.
int findHyperSrcForWord(KVNPage* page, const DPRect* wordBox, DPRect* area) {
    if (!page || !wordBox) return 0;
    HyperSrc** list = srcList(page->doc, page->index);
    const float wordHeight = height(*wordBox);
    // Written as a negated comparison so that a height that is not a number is refused along with
    // zero and negative ones.
    if (!list || !(wordHeight > 0)) return 0;
    for (HyperSrc* src = *list; src; src = src->next) {
        DPRect turned = src->area;
        // A copy is turned into the page's frame for the comparison; the stored area stays as it
        // was.
        pageRotRect(frameOf(page), &turned);
        const float bottom = std::max(turned.bottom, wordBox->bottom);
        const float top = std::min(turned.top, wordBox->top);
        const float left = std::max(turned.left, wordBox->left);
        const float right = std::min(turned.right, wordBox->right);
        // The overlap must exceed three quarters of the word's height, more than 7.5 for a word 10
        // high, which keeps links on neighbouring lines out.
        if (!(top - bottom > 0.75f * wordHeight) || !(right > left)) continue;
        if (wordBox->left < left || wordBox->right > right) {
            // The caller gets the area as stored, without the page's rotation.
            if (area) *area = src->area;
            return 1;
        }
    }
    return 0;
}

HyperSrc* pageFindLinkForBox(KVNPage* page, const DPRect* box) {
    if (!page || !box) return nullptr;
    HyperSrc** list = srcList(page->doc, page->index);
    if (!list) return nullptr;
    for (HyperSrc* src = *list; src; src = src->next) {
        DPRect common{};
        if (!rectIntersect(&common, &src->area, box)) continue;
        // Either the link covers nearly the whole box, or the box takes in most of a short link.
        // With a box 100 wide, a link 40 wide and 35 in common, the second test passes, since 35
        // is more than 32.
        const bool wide =
            width(common) > 0.9f * width(*box) || width(common) > 0.8f * width(src->area);
        // Height is measured against the box alone: a box 10 high needs more than 7 in common.
        if (wide && height(common) > 0.7f * height(*box)) return src;
    }
    return nullptr;
}

void linkMakeCurrent(KVNDoc* doc, const HyperSrc* link) {
    if (!doc || !link) return;
    doc->currentTargetNumber = link->number;
    doc->currentTargetPage = link->targetPage;
    // The text is borrowed, not copied, which is why docAddLink moves this pointer when it
    // replaces a record.
    doc->currentLinkText = link->text;
}

int32_t linkSectionForKind(int32_t kind) {
    if (kind == KVN_LINK_KIND_WEB) return KVN_LINK_WEB;
    // Launch links share the file markup; kinds not named here fall to KVN_LINK_SRC.
    if (kind == KVN_LINK_KIND_FILE || kind == KVN_LINK_KIND_LAUNCH) return KVN_LINK_FILE;
    return KVN_LINK_SRC;
}

// Writes the opening markup of the link that covers the box and hands back the closing markup for
// the caller to write later. Null comes back when no link fits or the opening could not be
// written.
const ichar* pageOpenLinkForBox(KVNPage* page, StyleObject* style, const DPRect* box) {
    if (!style) return nullptr;
    HyperSrc* link = pageFindLinkForBox(page, box);
    if (!link) return nullptr;
    // The link is made current before its opening markup is written, so the template runs with
    // this link's values in the document.
    linkMakeCurrent(page->doc, link);
    const StyleLinkMarkup& pair = style->links[linkSectionForKind(link->kind)];
    if (kvnDocWriteTemplate(page->doc, style, pair.start) != 0) return nullptr;
    return pair.end;
}

// Picks one unwritten target of the page for a word, notes its page and number as pending and
// returns the destination markup. The caller must use the pending values before the next call,
// which resets the number to -1.
const StyleLinkMarkup* pageNextDestForWord(KVNPage* page, StyleObject* style,
                                           const DPRect* wordBox) {
    if (!page || !page->doc || !style || !wordBox) return nullptr;
    KVNDoc* doc = page->doc;
    doc->pendingDestNumber = -1;
    PageTarget** list = targetList(doc, page->index);
    if (!list) return nullptr;
    PageTarget* best = nullptr;
    // An XYZ top farther above the word than the page is tall is no candidate.
    float bestDistance = page->geometry.mediaBox.top;
    for (PageTarget* t = *list; t; t = t->next) {
        if (t->written) continue;
        DPRect turned = t->area;
        pageRotRect(frameOf(page), &turned);
        if (t->fit == KVN_DEST_FITR) {
            DPRect common{};
            if (rectIntersect(&common, &turned, wordBox)) {
                best = t;
                // Distance 0 keeps later XYZ targets from replacing this one, since they must be
                // strictly nearer.
                bestDistance = 0;
            }
            continue;
        }
        if (t->fit == KVN_DEST_XYZ && turned.top > wordBox->top) {
            // The nearest target above the word wins: for a word top of 600, a target at 620
            // (distance 20) beats one at 700 (distance 100).
            const float distance = turned.top - wordBox->top;
            if (distance < bestDistance) {
                best = t;
                bestDistance = distance;
            }
            continue;
        }
        // An XYZ target level with the word or below it waits for a later word. A top of 0 goes on
        // to be taken at once, like a whole-page fit.
        if (t->fit == KVN_DEST_XYZ && turned.top != 0) continue;
        // Taken at once, even if a nearer XYZ target had been found before it.
        best = t;
        break;
    }
    if (!best) return nullptr;
    // Marked here so that neither a later word nor pageWriteLeftoverDest gives it out again.
    best->written = 1;
    doc->pendingDestPage = best->page;
    doc->pendingDestNumber = best->number;
    return &style->links[KVN_LINK_DEST];
}

// Writes at most one target that no word took up, and returns 0 also when none is left.
int pageWriteLeftoverDest(KVNPage* page, StyleObject* style) {
    if (!page || !page->doc || !style)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "pageWriteLeftoverDest");
    KVNDoc* doc = page->doc;
    PageTarget** list = targetList(doc, page->index);
    if (!list) return 0;
    const float pageTop = page->geometry.mediaBox.top;
    for (PageTarget* t = *list; t; t = t->next) {
        if (t->written) continue;
        // An XYZ top above the page edge, such as 900 on a page 842 high, counts as a leftover.
        // Other XYZ and FitR targets are passed over.
        const bool above = t->fit == KVN_DEST_XYZ && t->area.top > pageTop;
        if (!above && (t->fit == KVN_DEST_XYZ || t->fit == KVN_DEST_FITR)) continue;
        t->written = 1;
        doc->pendingDestPage = t->page;
        doc->pendingDestNumber = t->number;
        const StyleLinkMarkup& pair = style->links[KVN_LINK_DEST];
        static const ichar kAnchor[] = {'<', 'a', 0};
        // The extra div is for anchors above the page: the opening markup must contain "<a" for it
        // to be written.
        const bool wrap = above && pair.start && istrstr(pair.start, kAnchor);
        if (wrap)
            if (int rc = kvnDocWriteTemplateC(doc, style, "<div>")) return rc;
        if (int rc = kvnDocWriteTemplate(doc, style, pair.start)) return rc;
        if (int rc = kvnDocWriteTemplate(doc, style, pair.end)) return rc;
        return wrap ? kvnDocWriteTemplateC(doc, style, "</div>") : 0;
    }
    return 0;
}

void kvnDocFreeHyperSrcs(KVNDoc* doc) {
    if (!doc) return;
    freeLists<HyperSrc>(doc->hyperSrcs, doc->pageCount, freeSrc);
    // The set goes together with the records it was built for, so a new gathering starts with no
    // annotation marked as seen.
    delete static_cast<AnnotSet*>(doc->linkAnnots);
    doc->linkAnnots = nullptr;
}

void kvnDocFreeHyperDests(KVNDoc* doc) {
    // A plain free is enough: unlike a link source, a target has no text to release, and its
    // pageDict is left alone.
    if (doc) freeLists<PageTarget>(doc->hyperDests, doc->pageCount, [](PageTarget* t) { free(t); });
}

// Sorts from the top of the page down: 700 comes before 500. The value compared must stand at the
// very start of the element, since the pointer is read as a float.
int compareBookmarkY(const void* a, const void* b) {
    const float ya = *static_cast<const float*>(a);
    const float yb = *static_cast<const float*>(b);
    return ya > yb ? -1 : ya < yb ? 1 : 0;
}

// For arrays of pointers: one level is taken off, then the records are compared as above.
int compareBookmarkPtrY(const void* a, const void* b) {
    return compareBookmarkY(*static_cast<const void* const*>(a),
                            *static_cast<const void* const*>(b));
}
