// The document's colour catalogue: building it from the pages, looking
// colours up, extending it, and storing it in the file as a private form.
#include "dpd/content/dpcolourarray.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpform.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"

namespace {

// Collects the distinct colours used by text and paths into a numbered list kept with the
// document, and answers lookups by colour or by index. The list is built on first demand from the
// pages, or read back from a private form in which each colour is the fill of one text object. A
// process-wide flag stops a page visited during a build from starting another; some entry points
// lift it for the length of a call, others respect it. Entries may be reordered by kind, so an
// entry's stored index, not its position, identifies a colour. The list owns its colour copies,
// and whoever receives entries only borrows them.
constexpr const char* kFormKey = "KVA_AP";
constexpr const char* kOffsetKey = "KVA_OFFSET";
constexpr const char* kBuildingText = "Building swatches catalogue...";
constexpr uint64_t kScratchBlock = 16384;
// Swatch indexes count up from the offset; a stored offset past this could
// only come from a damaged or hostile file, and would overflow the numbering.
constexpr int32_t kMaxOffset = 1 << 30;

DPSwatch* entriesOf(KVNBuff* list) {
    return list ? static_cast<DPSwatch*>(kvnBufferGetData(list)) : nullptr;
}

// The count must be the number of entries really appended, as each one's colour is freed before
// the buffer.
void freeList(KVNBuff* list, int32_t count) {
    DPSwatch* e = entriesOf(list);
    for (int32_t i = 0; e && i < count; i++) dpColourFree(e[i].colour);
    kvnBufferFree(list);
}

// Lifts the engine's suppress flag for one build and puts it back.
struct SuppressLifted {
    // The member initialiser runs before the constructor body, so the old value is read before the
    // flag is cleared.
    int saved = dpGetSwatchesBuilding();
    SuppressLifted() { dpSetSwatchesBuilding(0); }
    ~SuppressLifted() { dpSetSwatchesBuilding(saved); }
};

bool isPatternColour(const DPColour* c) {
    return c->space == DP_CS_PATTERN || c->space == DP_CS_SHADE;
}

bool isUnicodeText(const DPTextObj* t) { return t->font && (t->font->kind & DP_FONT_UNICODE); }

int addDefault(DPParseContext* ctx, KVNBuff* list, int32_t* count, int32_t firstIndex,
               void (*set)(DPColour*)) {
    DPColour c{};
    set(&c);
    // A default goes through the same duplicate check as a page's colours. If it is already
    // listed, no entry is added, but the entry is marked as used by text.
    return dpSwatchListAddColour(ctx, list, count, &c, 0, firstIndex);
}

// The first Text object of the page in a font that is not Unicode-coded.
DPVisObj* firstPlainText(DPPage* page) {
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        // Text in a Unicode-coded font will not do, because dpPageCollectSwatchColours skips it
        // when the form is read back.
        if (t && !isUnicodeText(t)) return o;
    }
    return nullptr;
}

}  // namespace

int dpColourCompareKindDesc(const void* a, const void* b) {
    const auto* x = static_cast<const DPSwatch*>(a);
    const auto* y = static_cast<const DPSwatch*>(b);
    // A missing colour counts as kind 0 and sorts last. RGB (2) against gray (1) gives 1 - 2 = -1,
    // so RGB comes first.
    int kx = x->colour ? x->colour->space : 0, ky = y->colour ? y->colour->space : 0;
    return ky - kx;
}

int dpSwatchListAddColour(DPParseContext* ctx, KVNBuff* list, int32_t* count,
                          const DPColour* colour, int pathFlag, int32_t firstIndex) {
    // Patterns and shadings are passed over without an error, so a caller need not sort them out.
    if (!list || !count || !colour || isPatternColour(colour)) return 0;
    DPSwatch* e = entriesOf(list);
    for (int32_t i = 0; i < *count; i++) {
        if (dpColourCompare(e[i].colour, colour) == 0) {
            // A text use marks an entry first found on a path; a path use never takes the mark
            // away.
            if (!pathFlag) e[i].textFlag = 1;
            return 0;
        }
    }
    DPColour* copy = dpColourCopy(colour);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A colour with a base gets the base components worked out now, while its tint function can
    // still be run; afterwards only the stored values remain.
    if (copy->base) {
        float out[DP_COLOUR_MAX_COMPS] = {};
        DPColour scratch = *colour;
        if (dpColourApplyTintTransform(ctx, &scratch, out) == 0)
            std::copy(out, out + std::min<int>(copy->base->count, DP_COLOUR_MAX_COMPS),
                      copy->base->comps);
        else
            kvnErrorTolerate("a colour whose tint cannot be worked out keeps its base as read");
    }
    // The catalogue outlives the document's function records.
    copy->tint = nullptr;
    // The new index is the first index plus the entries so far: from 5 with 3 entries it is 8. The
    // sum is done in 64 bits so that passing the limit shows instead of wrapping.
    const int64_t index = int64_t(firstIndex) + *count;
    if (index > INT32_MAX) {
        dpColourFree(copy);
        return KVN_FAIL(KVN_ERR_RANGE, "swatch index past %d", INT32_MAX);
    }
    DPSwatch entry{copy, pathFlag ? 0 : 1, int32_t(index)};
    // On success the list owns the copy, on failure it is freed here. The count rises only after
    // the append, so it matches what freeList has to release.
    if (int rc = kvnBufferAddData(list, &entry, sizeof entry)) {
        dpColourFree(copy);
        return rc;
    }
    ++*count;
    return 0;
}

int dpPageCollectSwatchColours(DPPage* page, DPVisObj* first, int32_t firstIndex, KVNBuff* list,
                               int32_t* count) {
    if (!page || !list || !count)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpPageCollectSwatchColours");
    DPParseContext* ctx = page->parseContext;
    int status = 0;
    // With a first object only its chain is walked, as for a drawn form; without one the walk
    // covers the whole page.
    DPVisObj* o = first ? first : dpPageGetFirstVisual(page, &status);
    for (; o; o = dpVisObjWalkNext(o)) {
        int rc = 0;
        if (DPTextObj* t = dpVisObjAsText(o)) {
            if (isUnicodeText(t)) continue;
            DPColour fill{}, stroke{};
            dpTextGetColours(o, &fill, &stroke, 0);
            // Fill comes before stroke, and together with drawing order this fixes the numbers the
            // colours get.
            if (dpTextIsFilled(o))
                rc = dpSwatchListAddColour(ctx, list, count, &fill, 0, firstIndex);
            if (!rc && dpTextIsStroked(o))
                rc = dpSwatchListAddColour(ctx, list, count, &stroke, 0, firstIndex);
        } else if (DPPathObj* p = dpVisObjAsPath(o)) {
            // Guides, pure clips, shading fills and the paint-and-clip operations in the range
            // below contribute no colours.
            if (dpPathGetGuideFlags(o) || dpVisObjIsPureClip(o)) continue;
            if (p->paintOp == DP_PAINT_SHADE_FILL ||
                (p->paintOp >= DP_PAINT_FS_CLIP && p->paintOp <= DP_PAINT_EOFILL_CLIP))
                continue;
            DPColour fill{}, stroke{};
            dpPathGetColours(o, &fill, &stroke, 0);
            if (dpPathIsFilled(o))
                rc = dpSwatchListAddColour(ctx, list, count, &fill, 1, firstIndex);
            if (!rc && dpPathIsStroked(o))
                rc = dpSwatchListAddColour(ctx, list, count, &stroke, 1, firstIndex);
        }
        if (rc) return rc;
    }
    // Black and red follow the objects on each call, so even a page without objects yields both.
    // If the first page holds only blue, the indexes from 0 are blue 0, black 1, red 2, and a new
    // colour on the next page gets 3.
    if (int rc = addDefault(ctx, list, count, firstIndex, dpColourSetBlack)) return rc;
    return addDefault(ctx, list, count, firstIndex, dpColourSetRed);
}

DPSwatch* dpDocBuildSwatches(DPDOC* doc, int32_t* count, const char* progressText) {
    if (count) *count = 0;
    // While another build is running or suppressed the answer is null, even if a finished
    // catalogue exists.
    if (!doc || dpGetSwatchesDisabled() || dpGetSwatchesBuilding()) return nullptr;
    int32_t resCount = 0, resError = 0;
    DPPage** res = dpDocGetResPagesCached(doc, &resCount, &resError);
    // Cached resource pages rule out a catalogue altogether; this is checked before the stored one
    // is looked at.
    if (res && resCount > 0) return nullptr;
    if (doc->swatches) {
        if (count) *count = doc->swatchCount;
        return entriesOf(doc->swatches);
    }
    KVNBuff* list = kvnBufferCreateX(__FILE__, __LINE__);
    if (!list) return nullptr;
    int32_t n = 0;
    // Each early return below leaves this false, so the partial list and its colours are freed on
    // the way out.
    bool keep = false;
    KVN_ON_EXIT {
        if (!keep) freeList(list, n);
    };
    // Pages visited load others' fonts and colours; a page may not start a
    // second build of the catalogue it is being collected into.
    dpSetSwatchesBuilding(1);
    // Clearing to 0 restores the former state, because the function returned above if the flag was
    // set.
    KVN_ON_EXIT { dpSetSwatchesBuilding(0); };
    // Colours that occur only on pages past this limit are not collected.
    const int32_t pages = std::min<int32_t>(doc->pageCount, DP_SWATCH_MAX_PAGES);
    KVNProgress* progress = dpGetProgress();
    for (int32_t i = 0; i < pages; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        // One page that cannot be loaded gives up the whole build; no partial catalogue is stored,
        // and a later call starts from the first page.
        if (!page) return nullptr;
        int rc = dpPageCollectSwatchColours(page, nullptr, doc->colourArrayOffset, list, &n);
        // The page is freed before the result is looked at, so a failure does not leak it. The
        // list holds copies and does not need the page.
        dpPageFree(page);
        if (rc) return nullptr;
        if (progress) {
            kvnProgressMessagePercent(progress, 1, progressText ? progressText : "",
                                      uint64_t(pages), uint64_t(i + 1));
            // Cancelling looks like a failure to the caller: null and a count of 0.
            if (kvnProgressCancelled(progress)) return nullptr;
        }
    }
    if (n == 0) return nullptr;
    // From here the document owns the list, and it is released by dpDocFreeSwatches.
    keep = true;
    doc->swatches = list;
    doc->swatchCount = n;
    if (count) *count = n;
    return entriesOf(list);
}

DPSwatch* dpDocGetSwatches(DPDOC* doc, int32_t* count) {
    SuppressLifted lifted;
    return dpDocBuildSwatches(doc, count, kBuildingText);
}

DPColour* dpDocLoadColourSpaceArray(DPDOC* doc, int32_t* count) {
    if (count) *count = 0;
    int32_t n = 0;
    DPSwatch* e = nullptr;
    {
        SuppressLifted lifted;
        e = dpDocBuildSwatches(doc, &n, kBuildingText);
    }
    if (!e || n <= 0) return nullptr;
    // Equal kinds keep their order of first use.
    std::stable_sort(e, e + n, [](const DPSwatch& a, const DPSwatch& b) {
        return dpColourCompareKindDesc(&a, &b) < 0;
    });
    auto* out = static_cast<DPColour*>(
        kvnMalloc(sizeof(DPColour) * size_t(n), "dpDocLoadColourSpaceArray"));
    if (!out) return nullptr;
    int32_t kept = 0;
    for (int32_t i = 0; i < n; i++) {
        const DPColour* c = e[i].colour;
        // Kinds outside the known range are left out, so the result may be shorter than the
        // catalogue and the count has to be used.
        if (c->space == DP_CS_NONE || c->space > DP_CS_SHADE) continue;  // Bad Space
        // Only the colour kept just before is compared, so this removes neighbouring repeats.
        if (kept > 0 && dpColourCompare(&out[kept - 1], c) == 0) continue;
        // The record is copied but what it points to is shared with the catalogue. The caller
        // releases the array alone and must not use it after the catalogue is freed.
        out[kept++] = *c;
    }
    if (kept == 0) {
        free(out);
        return nullptr;
    }
    if (count) *count = kept;
    return out;
}

int32_t dpDocFindSwatch(DPDOC* doc, const DPColour* colour, int defaultFlag) {
    int32_t n = 0;
    // The suppress flag is not lifted here, so during a build each lookup ends with -2.
    DPSwatch* e = dpDocBuildSwatches(doc, &n, kBuildingText);
    if (!e || !colour) return -2;
    // A colour marked as the default answers -1, the same value that makes dpDocGetSwatchColour
    // return a marked colour.
    if (colour->defaultMark == -1) return -1;
    for (int32_t i = 0; i < n; i++)
        if (dpColourCompare(e[i].colour, colour) == 0) return e[i].index;
    // Without the default flag -2 says the colour is unknown. With it the first black entry stands
    // in, or 0 if there is none.
    if (!defaultFlag) return -2;
    for (int32_t i = 0; i < n; i++)
        if (dpColourIsBlack(e[i].colour)) return e[i].index;
    return 0;
}

int32_t dpDocGetSwatchIndex(DPDOC* doc, const DPColour* colour) {
    return dpDocFindSwatch(doc, colour, 1);
}

int dpDocAddSwatch(DPDOC* doc, const DPColour* colour, int pathFlag) {
    if (!doc || !colour || colour->defaultMark == -1) return 0;
    // The lookup may build the catalogue as a side effect. Any index of 0 or more means the colour
    // is there already.
    if (dpDocFindSwatch(doc, colour, 0) >= 0) return 0;
    if (!doc->swatches) {
        if (!(doc->swatches = kvnBufferCreateX(__FILE__, __LINE__)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        doc->swatchCount = 0;
    }
    DPColour* copy = dpColourCopy(colour);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // After the sort by kind the last entry need not hold the highest index;
    // the new colour goes after the highest so that no index is given twice.
    DPSwatch* e = entriesOf(doc->swatches);
    // The search starts at 1, so the first colour of an empty list gets 1. With entries in the
    // order 2, 0, 1 the new colour gets 3.
    int64_t index = 1;
    for (int32_t i = 0; i < doc->swatchCount; i++)
        index = std::max<int64_t>(index, e[i].index + int64_t(1));
    if (index > INT32_MAX) {
        dpColourFree(copy);
        return KVN_FAIL(KVN_ERR_RANGE, "swatch index past %d", INT32_MAX);
    }
    DPSwatch entry{copy, pathFlag ? 0 : 1, int32_t(index)};
    if (int rc = kvnBufferAddData(doc->swatches, &entry, sizeof entry)) {
        dpColourFree(copy);
        return rc;
    }
    doc->swatchCount++;
    return 0;
}

int dpDocGetSwatchColour(DPColour* out, DPDOC* doc, int32_t index) {
    // Only an existing catalogue is read; none is built. When 0 is returned, out has not been
    // written.
    if (!out || !doc || !doc->swatches || doc->swatchCount <= 0) return 0;
    DPSwatch* e = entriesOf(doc->swatches);
    if (index == -1) {
        // The first catalogued colour, also once the entries are sorted by kind.
        int32_t first = 0;
        for (int32_t i = 1; i < doc->swatchCount; i++)
            if (e[i].index < e[first].index) first = i;
        *out = *e[first].colour;
        // The mark lets dpDocFindSwatch recognise this colour later and answer -1 for it.
        out->defaultMark = -1;
        return 1;
    }
    for (int32_t i = 0; i < doc->swatchCount; i++) {
        if (e[i].index == index) {
            *out = *e[i].colour;
            return 1;
        }
    }
    return 0;
}

void dpDocSetColourArrayOffset(DPDOC* doc, int32_t offset) {
    // Only a catalogue built or read afterwards is numbered from the new offset; entries already
    // listed keep their indexes.
    if (doc) doc->colourArrayOffset = offset;
}

int32_t dpDocGetColourArrayEnd(DPDOC* doc) {
    if (!doc) return 0;
    // One past the last index of a freshly built list: offset 100 with 3 entries gives 103. The
    // sum is held at INT32_MAX.
    return int32_t(
        std::min<int64_t>(int64_t(doc->colourArrayOffset) + doc->swatchCount, INT32_MAX));
}

void dpDocFreeColourArrayCache(DPDOC* doc) {
    if (!doc) return;
    free(doc->colourArrayCache);
    doc->colourArrayCache = nullptr;
}

void dpDocFreeSwatches(DPDOC* doc) {
    if (!doc) return;
    freeList(doc->swatches, doc->swatchCount);
    // The null pointer is what lets the next request build the catalogue again.
    doc->swatches = nullptr;
    doc->swatchCount = 0;
    dpDocFreeColourArrayCache(doc);
}

DPVisObj* dpDocCreateColourArrayForm(DPDOC* doc) {
    int32_t n = 0;
    DPSwatch* e = nullptr;
    {
        SuppressLifted lifted;
        e = dpDocBuildSwatches(doc, &n, kBuildingText);
    }
    if (!e || n <= 0) return nullptr;
    DPPage* page = nullptr;
    DPVisObj* source = nullptr;
    // Looks for a text object to copy, page by page. A page without one is freed at once; the page
    // that has it stays open, since the copies are made against it.
    for (int32_t i = 0; i < doc->pageCount && !source; i++) {
        if (!(page = dpDocGetPage(doc, i))) return nullptr;
        if (!(source = firstPlainText(page))) {
            dpPageFree(page);
            page = nullptr;
        }
    }
    if (!source) return nullptr;
    KVN_ON_EXIT { dpPageFree(page); };
    // The copies form a chain of their own, off the page's list, so that the
    // page is neither changed nor marked for regeneration.
    // Reading the form numbers the colours from the offset in drawing order,
    // so they are drawn in index order: a catalogue sorted by kind keeps its
    // numbers.
    std::vector<const DPSwatch*> byIndex;
    for (int32_t i = 0; i < n; i++) byIndex.push_back(&e[i]);
    std::stable_sort(byIndex.begin(), byIndex.end(),
                     [](const DPSwatch* a, const DPSwatch* b) { return a->index < b->index; });
    std::vector<DPVisObj*> copies;
    for (const DPSwatch* s : byIndex) {
        DPVisObj* copy = dpTextCopy(source, page);
        // Getting the source itself back means that no copy was made; going on would recolour the
        // page's own text.
        if (copy == source) return nullptr;
        DPTextObj* t = dpVisObjAsText(copy);
        DPColour fill = *s->colour;
        fill.defaultMark = 0;
        if (dpTextSetFill(t, &fill)) return nullptr;
        // Mode 0 fills only, so each copy shows exactly one colour when the form is read.
        dpTextSetRenderMode(copy, 0);
        dpVisObjSetSuppressed(copy, 0);
        // The copied links still point into the source's list and are cleared before the copies
        // are joined into their own chain.
        copy->next = copy->prev = nullptr;
        copies.push_back(copy);
    }
    DPVisObj* first = dpVisListFromArray(copies.data(), int32_t(copies.size()));
    DPDict* resources = dpDictCreate(doc);
    if (!first || !resources) return nullptr;
    // Building the form must not mark the document as modified. The former state is put back
    // before the result is checked, so it is restored on failure too.
    const int suspended = dpDocSuspendModified(doc, 1);
    DPVisObj* group =
        dpFormCreateFromVisObjects(doc, page, resources, first, copies.back(), nullptr, 0);
    dpDocSuspendModified(doc, suspended);
    if (!group) return nullptr;
    DPStream* form = static_cast<DPFormGroupObj*>(group)->form;
    DPDict* dict = dpStreamGetDict(form);
    // The offset goes into the form before the catalogue refers to it, so a reader that finds the
    // form can number its colours from the same start.
    if (dpDictPutInt(dict, kOffsetKey, doc->colourArrayOffset) ||
        dpDictPutRef(doc->catalogue, kFormKey, dpDictGetId(dict)))
        return nullptr;
    return group;
}

DPSwatch* dpColourArrayReadForm(DPStream* form, KVNBuff* list, int32_t* count, int32_t* offset) {
    if (!form || !form->doc || !list || !count)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpColourArrayReadForm"), nullptr;
    DPDOC* doc = form->doc;
    DPDict* dict = dpStreamGetDict(form);
    if (!dpObjIsName(dpDocDictValue(doc, dict, "Subtype"), "Form"))
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "%s is not a form", kFormKey), nullptr;
    // The caller's offset is the fallback for a form that stores no integer offset.
    int32_t first = offset ? *offset : 0;
    DPObj* off = dpDocDictValue(doc, dict, kOffsetKey);
    if (off && off->type == DP_INT) {
        if (off->u.i < 0 || off->u.i > kMaxOffset)
            return KVN_FAIL(KVN_ERR_RANGE, "%s %lld out of range", kOffsetKey,
                            static_cast<long long>(off->u.i)),
                   nullptr;
        first = int32_t(off->u.i);
    }
    // This is written before the form is drawn, so the caller sees the new offset even if a later
    // step fails.
    if (offset) *offset = first;
    DPPage* page = dpDocGetPage(doc, 0);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE), nullptr;
    KVN_ON_EXIT { dpPageFree(page); };
    // The form is drawn against the page's resources; a fault in the page's
    // own content does not spoil the form's.
    int status = 0;
    dpPageGetFirstVisual(page, &status);
    if (status) kvnErrorTolerate("the first page's content is damaged");
    KVNChain* arena = kvnChainCreate(kScratchBlock);
    if (!arena) return kvnErrorOr(KVN_ERR_NO_MEMORY), nullptr;
    // Leaving the function destroys the arena before the page is freed. The drawn objects are
    // needed only until their colours have been copied into the list.
    KVN_ON_EXIT { kvnChainDestroy(arena); };
    DPMatrix identity;
    dpMatrixIdentity(&identity);
    // Errors left by the page are cleared so that the test after drawing sees only the form's own;
    // if there is none, an empty result is reported as a syntax error.
    kvnErrorClear();  // the drawn form reports its own failure
    DPVisObj* drawn = dpPageParseStreamToVisList(page, form, arena, nullptr, &identity, nullptr);
    if (!drawn) {
        if (!kvnErrorCode()) KVN_FAIL(KVN_ERR_SYNTAX, "%s draws nothing", kFormKey);
        return nullptr;
    }
    if (dpPageCollectSwatchColours(page, drawn, first, list, count)) return nullptr;
    return entriesOf(list);
}

int dpDocLoadColourArrayAP(DPDOC* doc) {
    // A catalogue already in memory takes precedence, and the stored form is then left untouched.
    if (!doc || doc->swatches || !doc->catalogue) return 0;
    DPObj* v = dpDocDictValue(doc, doc->catalogue, kFormKey);
    if (!v || v->type != DP_STREAM) return 0;
    dpDocFreeSwatches(doc);
    KVNBuff* list = kvnBufferCreateX(__FILE__, __LINE__);
    if (!list) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The offset is read into a local variable, so a form that fails to load does not change the
    // document's numbering.
    int32_t n = 0, offset = doc->colourArrayOffset;
    if (!dpColourArrayReadForm(v->u.stream, list, &n, &offset)) {
        // Reading may fail after some colours were added; n counts them, so they are freed with
        // the list.
        freeList(list, n);
        return kvnErrorOr(KVN_ERR_SYNTAX);
    }
    doc->swatches = list;
    doc->swatchCount = n;
    doc->colourArrayOffset = offset;
    // The key is removed only after a successful load; dpDocCreateColourArrayForm writes it again
    // for a new form.
    dpDictRemoveKey(doc->catalogue, kFormKey);
    return 0;
}
