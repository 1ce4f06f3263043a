// One page between documents: the import, blank page records, the flip and
// the fit matrix.
#include "dpd/edit/dpimport.h"

#include <algorithm>
#include <cmath>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlrunaround.h"
#include "global/core/kvnerror.h"

namespace {

// Text groups met while a page is flipped are turned back by their own
// rotation and their runaround insets change sides; anything else is no
// galley. The hook is off while it works.
int flipGalleyHook(DPPage* page, DPVisObj* group, const DPMatrix*, float) {
    if (!dpVisObjIsTextGroup(group)) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Expected Galley");
    DPTextGroupTransformHook self = dpSetTextGroupTransformHook(nullptr);
    int rc = dpPageUnrotateVisObj(page, group);
    dpSetTextGroupTransformHook(self);
    // The text now reads from the other side of whatever it runs around.
    if (!rc) dpGalleyFlipRunaround(group);
    return rc;
}

DPRect normalised(const DPRect& r) {
    return DPRect{std::max(r.top, r.bottom), std::min(r.left, r.right), std::min(r.top, r.bottom),
                  std::max(r.left, r.right)};
}

// The source page made self-contained: its boxes, Resources and rotation in
// its own dictionary, so that the copy does not depend on the page tree.
int standAlone(DPPage* page) {
    if (int rc = dpPageStoreBox(page, "MediaBox", &page->mediaBox)) return rc;
    if (int rc = dpPageStoreBox(page, "CropBox", &page->cropBox)) return rc;
    if (page->resources && !dpDictRawValue(page->pageDict, "Resources"))
        if (int rc = dpDictPutDict(page->pageDict, "Resources", page->resources)) return rc;
    if (!dpDictRawValue(page->pageDict, "Rotate")) {
        DPObj* rotate = dpPageGetInheritedAttr(page, "Rotate");
        if (rotate && rotate->type == DP_INT && rotate->u.i % 360 != 0)
            if (int rc = dpDictPutInt(page->pageDict, "Rotate", rotate->u.i)) return rc;
    }
    kvnErrorTolerate("a page without inherited rotation");
    return 0;
}

// A page dictionary copied earlier through a link lacks what the source
// page was given since: those entries are copied now.
int completeCopy(DPDOC* dst, DPDOC* src, DPDict* copy, DPDict* source, int flag) {
    for (const char* key : {"MediaBox", "CropBox", "Resources", "Rotate"}) {
        if (dpDictRawValue(copy, key)) continue;
        DPObj* v = dpDictRawValue(source, key);
        if (!v) continue;
        DPObj c;
        if (int rc = dpObjDeepCopy(dst, src, v, &c, flag)) return rc;
        if (c.type != DP_NULL)
            if (int rc = dpDictPutValue(copy, key, &c)) return rc;
    }
    return 0;
}

bool isPageOf(DPDOC* doc, DPObjId id) {
    for (int32_t i = 0; id && doc->pageObjIds && i < doc->pageCount; i++)
        if (doc->pageObjIds[i] == id) return true;
    return false;
}

}  // namespace

DPPage* dpPageImport(DPDOC* dst, DPDOC* src, DPPage* srcPage, int keepObject, int deepFlag) {
    if (!dst || !src || !srcPage || !srcPage->pageDict) return nullptr;
    if (standAlone(srcPage)) return nullptr;
    DPObj ref;
    DPObjId srcId = dpDictGetId(srcPage->pageDict);
    if (srcId)
        dpObjSetRef(srcId, &ref);
    else
        ref.type = DP_DICT, ref.u.raw = 0, ref.u.dict = srcPage->pageDict;
    DPObj copy;
    if (dpObjDeepCopy(dst, src, &ref, &copy, deepFlag)) return nullptr;
    DPDict* dict = nullptr;
    if (copy.type == DP_REF) {
        dict = dpObjAsDict(dpDocGetObj(dst, copy.u.id));
    } else if (copy.type == DP_DICT) {
        dict = dpDocRegisterDict(dst, copy.u.dict);
    }
    if (!dict) {
        if (!kvnErrorCode())
            KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Cannot import page %d", int(srcPage->pageNum + 1));
        return nullptr;
    }
    // The copy found again for a page imported before is already a page of
    // the target: a page object stands once in the page tree, so this one
    // gets a dictionary of its own (resources and content stay shared).
    if (isPageOf(dst, dpDictGetId(dict))) {
        DPDict* own = dpDictCreateIndirect(dst);
        if (!own || dpDictCopyContents(own, dict)) return nullptr;
        dict = own;
    }
    if (completeCopy(dst, src, dict, srcPage->pageDict, deepFlag)) return nullptr;
    if (src->version > dst->version) dst->version = src->version;
    DPPage* page = dpPageFromDict(dst, dict, srcPage->pageNum);
    if (!page) return nullptr;
    dpPageRetain(page);
    DPRect box;
    if (dpPageReadBox(page, "MediaBox", &box)) {
        page->mediaBox = srcPage->mediaBox;
        dpPageStoreBox(page, "MediaBox", &srcPage->mediaBox);
    }
    if (dpPageReadBox(page, "CropBox", &box)) {
        page->cropBox = srcPage->cropBox;
        dpPageStoreBox(page, "CropBox", &srcPage->cropBox);
    }
    kvnErrorTolerate("boxes the copy lacks are taken from the source page");
    if (!keepObject) {
        DPObjId id = dpDictGetId(dict);
        dpDocForgetObj(dst, id);
        dpXRefDeleteObj(dst, id);
    }
    return page;
}

DPPage* dpDocImportPageEx(DPDOC* dst, DPDOC* src, int32_t pageNum, int keepObject, int deepFlag,
                          DPWidgetList* widgets) {
    if (!dst || !src) return nullptr;
    DPPage* srcPage = dpDocGetPage(src, pageNum);
    if (!srcPage) return nullptr;
    DPPage* page = dpPageImport(dst, src, srcPage, keepObject, deepFlag);
    if (page && dpPageRemoveStaleWidgets(dst, page, widgets)) {
        dpPageFree(page);
        page = nullptr;
    }
    if (page) page->importedFrom = dpDictGetId(srcPage->pageDict);
    dpPageFree(srcPage);
    return page;
}

DPPage* dpDocImportPage(DPDOC* dst, DPDOC* src, int32_t pageNum, int keepObject, int deepFlag) {
    return dpDocImportPageEx(dst, src, pageNum, keepObject, deepFlag, nullptr);
}

DPPage* dpPageCreateBlank(DPDOC* doc) {
    if (!doc) return nullptr;
    DPDict* dict = dpDictCreateIndirect(doc);
    DPDict* resources = dict ? dpDictCreateIndirect(doc) : nullptr;
    if (!resources || dpDictPutNameStr(dict, "Type", "Page") ||
        dpDictPutRef(dict, "Resources", dpDictGetId(resources)))
        return nullptr;
    const DPRect letter{792, 0, 0, 612};
    DPPage* page = dpPageFromDict(doc, dict, 0);
    if (!page) return nullptr;
    // The boxes go into the record only: the caller writes the arrays.
    page->mediaBox = letter;
    page->cropBox = letter;
    return page;
}

int dpPageFlipHorizontal(DPPage* page) {
    if (!page) return 0;
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    if (status) return status;
    const DPRect media = normalised(page->mediaBox);
    const DPMatrix m{-1, 0, 0, 1, media.left + media.right, 0};
    // Galleys are turned back so that their text stays readable, images are
    // placed at their mirrored place without being mirrored, and galleys
    // reflow as they go.
    DPTextGroupTransformHook oldText = dpSetTextGroupTransformHook(flipGalleyHook);
    DPImageTransformHook oldImage = dpSetImageTransformHook(dpPageUnrotateHook);
    int oldReflow = dpSetReflowOnTransform(1);
    int rc = 0;
    for (DPVisObj* o = first; o && rc == 0; o = o->next) rc = dpVisObjTransform(page, o, &m, 1.0f);
    dpSetTextGroupTransformHook(oldText);
    dpSetImageTransformHook(oldImage);
    dpSetReflowOnTransform(oldReflow);
    if (rc) return rc;
    DPRect crop = normalised(page->cropBox);
    DPRect flipped{crop.top, m.e - crop.right, crop.bottom, m.e - crop.left};
    if (int rc2 = dpPageSetCropBox(page, &flipped)) return rc2;
    return page->galleys ? dpPageReflowGalleys(page) : 0;
}

int dpPageComputeFitMatrix(float matrix[6], DPPage* srcPage, DPRect* target, const DPRect* srcBox,
                           int fitType, DPPlaceInfo* request) {
    if (!matrix) return 0;
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    std::copy(identity, identity + 6, matrix);
    if (!target) return 0;
    if (srcPage && fitType != 0 && target->top == target->bottom && target->left == target->right)
        *target = srcPage->cropBox;
    DPRect s = srcBox ? normalised(*srcBox) : srcPage ? normalised(srcPage->cropBox) : DPRect{};
    DPRect t = normalised(*target);
    float sw = s.right - s.left, sh = s.top - s.bottom;
    if (!(sw > 0) || !(sh > 0)) return KVN_FAIL(KVN_ERR_INVALID_ARG, "Empty source box to fit");
    float tw = t.right - t.left, th = t.top - t.bottom;
    if (th == 0) th = tw * sh / sw;
    if (tw == 0) tw = th * sw / sh;
    float sx = tw / sw, sy = th / sh;
    bool keepRule = request && request->keepSize && !request->noKeepSize1 && !request->noKeepSize2;
    float a = 1, d = 1, e = 0, f = 0;
    auto centred = [&] {
        e = (tw - sw) / 2 - s.left + t.left;
        f = (th - sh) / 2 - s.bottom + t.bottom;
    };
    int32_t h = request ? request->hAlign : 0, v = request ? request->vAlign : 0;
    // Places the axis that is not limiting by its alignment, with scale k.
    auto alignX = [&](float k) {
        if (h == 'L')
            e = t.left - s.left * k;
        else if (h == 'R')
            e = t.left + tw - sw * k - s.left * k;
        else if (h == 'M' || h == 'C' || h == 0)
            e = (tw - sw * k) / 2 - s.left * k + t.left;
        else
            e = 0;
    };
    auto alignY = [&](float k) {
        if (v == 'B')
            f = t.bottom - s.bottom * k;
        else if (v == 'T')
            f = t.bottom + th - sh * k - s.bottom * k;
        else if (v == 'M' || v == 'C' || v == 0)
            f = (th - sh * k) / 2 - s.bottom * k + t.bottom;
        else
            f = 0;
    };
    if (keepRule && sx > 1 && sy > 1) {
        request->fitType = 44;
        centred();
    } else if (fitType == 2 || fitType == 1) {
        bool xLimits = fitType == 2 ? sy > sx : sx > sy;
        float k = fitType == 2 ? std::min(sx, sy) : std::max(sx, sy);
        a = d = k;
        if (xLimits) {
            e = t.left - s.left * k;
            alignY(k);
        } else {
            f = t.bottom - s.bottom * k;
            alignX(k);
        }
    } else if (fitType == 3) {
        a = sx, d = sy;
        e = t.left - s.left * sx;
        f = t.bottom - s.bottom * sy;
    } else if (keepRule) {
        centred();
    } else {
        e = t.left - s.left;
        f = t.top - s.top;
    }
    matrix[0] = a, matrix[3] = d, matrix[4] = e, matrix[5] = f;
    return 0;
}
