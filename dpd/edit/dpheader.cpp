/*
 * Cuts header text into runs and macros, computes the text box a position code stands for, and
 * moves header galleys when a page changes size. The position code ties these together:
 * dpHeaderSetGalleyPosition writes it into a galley record, and dpHeaderResizePage reads it back
 * to find the matching settings entry. A galley is moved by the difference between the entry's
 * stored box and the box dpHeaderGetBox gives for the new page. The stored box must therefore
 * describe where the galley stands before a resize starts.
 */
#include "dpd/edit/dpheader.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// A new string of the units [from, to).
ichar* copyRun(const ichar* from, const ichar* to) {
    size_t n = size_t(to - from);
    // The extra unit holds the terminating zero, so a run of two units takes three.
    auto* s =
        static_cast<ichar*>(kvnMalloc((n + 1) * sizeof(ichar), "dpHeaderSplitTextIntoMacros text"));
    if (!s) return nullptr;
    memcpy(s, from, n * sizeof(ichar));
    s[n] = 0;
    return s;
}

bool isRight(int32_t position) {
    return position == DP_HEADER_TOP_RIGHT || position == DP_HEADER_BOTTOM_RIGHT;
}
bool isCentre(int32_t position) {
    return position == DP_HEADER_TOP_CENTRE || position == DP_HEADER_BOTTOM_CENTRE;
}
// The range test relies on the three bottom codes being adjacent, 5 to 7; renumbering the enum
// would break it.
bool isBottom(int32_t position) {
    return position >= DP_HEADER_BOTTOM_LEFT && position <= DP_HEADER_BOTTOM_CENTRE;
}

// With duplicate positions the first entry wins; null settings or a count of zero find nothing.
DPHeaderInfo* entryFor(DPHeaderInfo* settings, int32_t count, int32_t position) {
    for (int32_t i = 0; settings && i < count; i++)
        if (settings[i].position == position) return &settings[i];
    return nullptr;
}

}  // namespace

ichar** dpHeaderSplitTextIntoMacros(const ichar* text, int32_t* count) {
    if (count) *count = 0;
    if (!text || !text[0]) {
        KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "dpHeaderSplitTextIntoMacros");
        return nullptr;
    }
    std::vector<ichar*> parts;
    bool failed = false;
    // Empty runs are dropped, so a leading macro or two adjacent ones produce no empty element.
    // After a failed allocation further calls do nothing, and the parts already made are freed at
    // the end.
    auto store = [&](const ichar* from, const ichar* to) {
        if (failed || from == to) return;
        ichar* s = copyRun(from, to);
        if (!s) {
            failed = true;
            return;
        }
        parts.push_back(s);
    };
    const ichar* start = text;
    bool inMacro = false;
    const ichar* p = text;
    // "Page [n] of" gives "Page ", "[n]" and " of"; "a[b[c]" gives "a", "[b" and "[c]". A closing
    // bracket outside a macro is plain text.
    for (; *p; p++) {
        if (*p == u'[') {
            // Outside a macro the run ends here; inside one, the text read
            // so far stays a run and a new macro starts.
            store(start, p);
            start = p;
            inMacro = true;
        } else if (*p == u']' && inMacro) {
            store(start, p + 1);
            start = p + 1;
            inMacro = false;
        }
    }
    store(start, p);  // pending text, an unterminated macro too
    if (!failed) {
        // Non-empty text yields at least one part, so the array is never requested with size zero.
        auto** array = static_cast<ichar**>(
            kvnMalloc(parts.size() * sizeof(ichar*), "dpHeaderSplitTextIntoMacros array"));
        if (array) {
            memcpy(array, parts.data(), parts.size() * sizeof(ichar*));
            if (count) *count = int32_t(parts.size());
            return array;
        }
    }
    for (ichar* s : parts) free(s);
    return nullptr;
}

const char* dpHeaderPosToAlign(int32_t position) {
    if (isRight(position)) return "R";
    if (isCentre(position)) return "C";
    return "L";
}

DPRect* dpHeaderGetBox(const DPHeaderInfo* settings, const DPRect* page, DPRect* out) {
    if (!out || !settings || !page) return nullptr;
    int32_t pos = settings->position;
    // On a page from 0 to 612 with a right margin of 36, the box runs from 176 to 576. The centred
    // case ignores the side margins and gives 106 to 506.
    if (isRight(pos)) {
        out->right = page->right - settings->rightMargin;
        out->left = out->right - DP_HEADER_BOX_WIDTH;
    } else if (isCentre(pos)) {
        float centre = (page->left + page->right) / 2;
        out->left = centre - DP_HEADER_BOX_WIDTH / 2;
        out->right = centre + DP_HEADER_BOX_WIDTH / 2;
    } else {
        out->left = page->left + settings->leftMargin;
        out->right = out->left + DP_HEADER_BOX_WIDTH;
    }
    // The y axis points up. On a page 792 high with margins of 36, a bottom box spans 36 to 236
    // and a top box 556 to 756.
    if (isBottom(pos)) {
        out->bottom = page->bottom + settings->bottomMargin;
        out->top = out->bottom + DP_HEADER_BOX_HEIGHT;
    } else {
        out->top = page->top - settings->topMargin;
        out->bottom = out->top - DP_HEADER_BOX_HEIGHT;
    }
    return out;
}

int dpHeaderIsHeaderObject(DPVisObj* object) {
    // The group test must come first, because the cast below is valid for form groups only.
    if (!dpVisObjIsFormGroup(object)) return 0;
    auto* form = static_cast<DPFormGroupObj*>(object);
    DPDict* dict = form->form ? dpStreamGetDict(form->form) : nullptr;
    return dict && dpDictRawValue(dict, "VanduHeader") ? 1 : 0;
}

void dpHeaderSetGalleyPosition(DPTLine* line, int32_t position) {
    if (!line) return;
    if (DPTextGroupObj* g = dpGalleyOf(line->galley)) g->headerPosition = position;
}

int dpHeaderResizePage(DPPage* page, const DPRect* rect, DPHeaderInfo* settings, int32_t count) {
    if (!page || !rect) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpHeaderResizePage");
    // Every header galley is matched with its entry before anything
    // changes, so that a refused page keeps its boxes.
    int status = 0;
    std::vector<std::pair<DPTextGroupObj*, DPHeaderInfo*>> headers;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
        DPTextGroupObj* g = dpGalleyOf(o);
        if (!g || g->headerPosition == 0) continue;
        DPHeaderInfo* entry = entryFor(settings, count, g->headerPosition);
        if (!entry) return KVN_FAIL(KVN_ERR_NOT_EXIST, "Unable to locate header for resizing");
        headers.push_back({g, entry});
    }
    // No first object can mean an empty page or a failed load; status tells them apart before any
    // box is written.
    if (status) return status;

    if (int rc = dpPageStoreBox(page, "MediaBox", rect)) return rc;
    // An inherited CropBox counts too, since it would otherwise go on clipping the page to the old
    // size.
    if (dpPageGetInheritedAttr(page, "CropBox"))
        if (int rc = dpPageStoreBox(page, "CropBox", rect)) return rc;
    page->mediaBox = *rect;
    page->cropBox = *rect;
    for (auto& [g, entry] : headers) {
        DPRect moved;
        dpHeaderGetBox(entry, &page->cropBox, &moved);
        DPMatrix m;
        // The box size is fixed, so one corner gives the whole move. Widening a page from 612 to
        // 792 with a right margin of 36 takes the left edge from 176 to 356, a shift of 180.
        dpMatrixInitTranslate(&m, moved.left - entry->box.left, moved.top - entry->box.top);
        if (int rc = dpVisObjTransform(page, g, &m, 1)) return rc;
        entry->box = moved;
        page->listEdited = 1;
    }
    // Only moved galleys change what the content draws.
    if (headers.empty())
        dpPageSetDictModified(page);
    else
        dpPageSetModified(page);
    return 0;
}

void dpHeaderInfoFree(DPHeaderInfo* settings) {
    if (!settings) return;
    // Each pointer is cleared after its release so that the surviving record holds no dangling
    // ones. The fill and stroke colours are borrowed and stay untouched.
    kvnBufferFree(settings->usedChars);
    settings->usedChars = nullptr;
    kvnBufferFree(settings->extra);
    settings->extra = nullptr;
    free(settings->text);
    settings->text = nullptr;
}
