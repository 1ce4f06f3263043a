// The annotation items a document brings: its private box links and
// hyperlinks, and the full-page render boxes its features ask for.
#include "runway2/document/kvnannot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/range.h"
#include "global/text/utils_cstr.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"

namespace {

// An `End` of this value, like one below 1, gives the open range "N-#".
constexpr int32_t kEndOfDocument = 2147483647;

// The items of one page's link annotations, put at the head of the list.
AnnotItem* addPageLinks(KVNDoc* doc, DPPage* page, AnnotItem* list) {
    DPObj* annots = dpDictValue(page->pageDict, "Annots");
    if (!annots || annots->type != DP_ARRAY) return list;
    parseTextAnnot(page);
    // Pages are counted from 0 in the engine but from 1 in range texts.
    const int32_t pageNumber = page->pageNum + 1;
    for (int32_t i = 0, n = dpArrayLen(annots->u.array); i < n; i++) {
        // An array element may be a reference, so it is resolved before its type is tested;
        // anything but a dictionary is skipped.
        DPDict* annot =
            dpObjAsDict(dpDocResolve(doc->engineDoc, dpArrayGetObj(annots->u.array, i)));
        if (!annot || !dpObjIsName(dpDictValue(annot, "Subtype"), "Link")) continue;
        DPObj* type = dpAnnotGetActionType(annot);
        if (!type || type->type != DP_NAME || dpDictIsVanduStamp(annot)) continue;
        // `End` counts pages from the link's own page. On page index 4 an `End` of 3 gives "5-7",
        // and a missing one gives "5-5". The sum is made in 64 bits because a large `End` would
        // overflow 32.
        int32_t end = 1;
        if (DPDict* action = dpObjAsDict(dpDictValue(annot, "A"))) {
            DPObj* value = dpDictValue(action, "End");
            if (value && value->type == DP_INT) end = dpObjGetInt(value);
        }
        char range[64];
        if (end == kEndOfDocument || end < 1)
            snprintf(range, sizeof range, "%d-#", pageNumber);
        else
            snprintf(range, sizeof range, "%d-%lld", pageNumber,
                     static_cast<long long>(pageNumber) + end - 1);
        DPRect box{};
        if (dpAnnotGetRect(annot, &box) != 0) continue;
        // A PDF rectangle may name either pair of opposite corners, so the box is put in order
        // before it is stored.
        rectNormalise(&box);
        char label[100] = {};
        if (char* iid = dpObjStringToText(dpDictValue(annot, "IID"))) {
            kvnStrncpy(label, iid, sizeof label - 1);
            free(iid);
        }
        AnnotItem* item = annotItemCreate(dpNameGetStr(type->u.name), range, &box, 0, label);
        // An action type that `annotItemCreate` does not know ends here; the error it records is
        // dealt with at the end of `kvnDocBuildAnnotItems`.
        if (!item) continue;
        item->page = page->pageNum;
        // The dictionary is used again by `annotItemWriteLink`, long after the page is released,
        // so it must outlive the page.
        item->annot = annot;
        list = annotItemPrepend(list, item);
    }
    return list;
}

}  // namespace

AnnotItem* kvnDocBuildAnnotItems(KVNDoc* doc) {
    if (!doc || !doc->engineDoc) return nullptr;
    AnnotItem* list = nullptr;
    const int32_t count = int32_t(doc->pageCount);
    KVNProgress* progress = doc->runway ? kvnRunwayGetProgress(doc->runway) : nullptr;
    for (int32_t i = 0; i < count; i++) {
        if (progress) {
            char message[64];
            snprintf(message, sizeof message, "Reading page %d / %d...", i + 1, count);
            kvnProgressMessagePercent(progress, 0, message, uint64_t(count), uint64_t(i));
        }
        DPPage* page = dpDocGetPage(doc->engineDoc, i);
        if (!page) continue;  // a page that cannot be had brings no links
        list = addPageLinks(doc, page, list);
        dpPageFree(page);
    }
    // This second pass puts its boxes ahead of the links. With three pages the list runs page 3,
    // 2, 1, then the links.
    if (doc->features & KVN_FEATURE_FULL_PAGE_RENDER) {
        for (int32_t i = 0; i < count; i++) {
            DPPage* page = dpDocGetPage(doc->engineDoc, i);
            // Stricter than the link pass: one page that cannot be had discards the whole list,
            // links included.
            if (!page) {
                annotItemListFree(list);
                list = nullptr;
                break;
            }
            char range[32];
            snprintf(range, sizeof range, "%d", i + 1);
            // The crop box is copied into the item, so the page can be released right after. A
            // null item leaves the list as it was.
            AnnotItem* item = annotItemCreate("Vandu Image Box", range, &page->cropBox, 0, nullptr);
            dpPageFree(page);
            list = annotItemPrepend(list, item);
        }
    }
    kvnErrorTolerate("a document's links that cannot be read leave it without those items");
    return list;
}

AnnotItem* kvnDocGetAnnotItems(KVNDoc* doc) {
    if (!doc) return nullptr;
    // A newly built list is not stored here, so until the caller stores it each call builds
    // another one, which that caller owns.
    return doc->annotItems ? doc->annotItems : kvnDocBuildAnnotItems(doc);
}

int annotItemWriteLink(KVNDoc* doc, AnnotItem* item) {
    // A null subtype marks a separator, which has no link to write.
    if (!doc || !item || !item->subtype) return 0;
    DPDict* annot = item->annot;
    int32_t flags = 0;
    if (annot) {
        if (int rc = dpAnnotSetRect(annot, &item->box)) return rc;
        DPDict* action = dpDictValueDict(annot, "A");
        DPObj* value = action ? dpDictValue(action, "Flags") : nullptr;
        // The existing flags are read here and written back at the end, so updating a link keeps
        // them; a missing or non-integer value becomes 0.
        if (value && value->type == DP_INT) flags = dpObjGetInt(value);
    } else {
        // An open start ("#") names the last page.
        int32_t index = item->range.count > 0 ? item->range.parts[0].from : 0;
        if (index >= KVN_RANGE_LAST) index = int32_t(doc->pageCount) - 1;
        // The sign is tested before the unsigned comparison. A document without pages turns an
        // open start into -1, which is caught here too.
        if (index < 0 || uint32_t(index) >= doc->pageCount)
            return KVN_FAIL(KVN_ERR_RANGE, "Page %d out of range", index + 1);
        DPPage* page = dpDocGetPage(doc->engineDoc, index);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        KVN_ON_EXIT { dpPageFree(page); };
        annot = dpAnnotCreate(doc->engineDoc, &item->box, "Link");
        if (!annot) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The new annotation is complete before the page lists it; a step
        // that fails takes it (and its action) out of the file again.
        const DPObjId made = dpDictGetId(annot);
        DPObjId action = 0;
        // `action` is captured by reference, so an id found later is cleaned up as well; an id
        // still 0 is skipped.
        auto undo = [&](int rc) {
            KVNErrorKeeper kept;
            for (DPObjId id : {action, made}) {
                if (!id) continue;
                dpDocFreeObj(doc->engineDoc, id);
                dpXRefDeleteObj(doc->engineDoc, id);
            }
            return rc;
        };
        DPObj* link = dpAnnotAddAction(annot, dpNameGetStr(item->subtype));
        // An action held directly has no id of its own, so there is only the annotation to delete.
        if (link && link->type == DP_REF) action = link->u.id;
        if (!link) {
            // A failed call may already have hung an action on the annotation, so its id is looked
            // up for the cleanup.
            if (DPObj* a = dpDictRawValue(annot, "A"); a && a->type == DP_REF) action = a->u.id;
            return undo(kvnErrorOr(KVN_ERR_NO_MEMORY));
        }
        if (dpAnnotHasSupportedAction(annot)) {
            if (int rc = dpLinkAnnotSetFlags(annot, 0)) return undo(rc);
            if (strcmp(dpNameGetStr(item->subtype), "Link") != 0)
                if (int rc = dpLinkAnnotSetEnd(annot, &item->range)) return undo(rc);
        }
        if (int rc = dpAnnotSetIID(annot, item->label)) return undo(rc);
        if (int rc = dpPageAddAnnot(page, annot)) return undo(rc);
        // Set only after the steps that can fail, so after an error the item still has no
        // annotation and a later call starts afresh.
        item->annot = annot;
        item->page = index;
        // Prepending an item that is already listed would damage its list: with A, B, putting B in
        // front sets its `next` to A while A still leads to B, an endless loop. The runway's list
        // is searched for the same reason.
        bool listed = false;
        for (AnnotItem* at = doc->annotItems; at && !listed; at = annotItemNext(at))
            listed = at == item;
        for (AnnotItem* at = doc->runway ? doc->runway->annotItems : nullptr; at && !listed;
             at = annotItemNext(at))
            listed = at == item;
        if (!listed) doc->annotItems = annotItemPrepend(doc->annotItems, item);
        // Its failure leaves the link out of the gathered sources, nothing more.
        docAddLink(doc, item->page, annot);
        return 0;
    }
    // On this path only a failed `dpAnnotSetRect` is reported; the results of the writes below are
    // not returned.
    if (dpAnnotHasSupportedAction(annot)) {
        dpLinkAnnotSetFlags(annot, flags);
        if (strcmp(dpNameGetStr(item->subtype), "Link") != 0)
            dpLinkAnnotSetEnd(annot, &item->range);
    }
    dpAnnotSetIID(annot, item->label);
    // Its failure leaves the link out of the gathered sources, nothing more.
    docAddLink(doc, item->page, annot);
    return 0;
}
