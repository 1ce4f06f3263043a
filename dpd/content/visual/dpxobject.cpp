// The Do operator: image XObjects become Image objects, form XObjects are
// interpreted in place under a Form group clipped to their BBox.
#include <cmath>
#include <cstring>

#include "dpd/content/dpgstate.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Set when a form that draws itself reached the nesting limit; until the
// run of a form that was not nested ends, every further run of a form that
// is already being drawn fails at once. Without it a form drawing itself
// twice would be drawn 2^DP_FORM_MAX_DEPTH times.
bool gNestingExhausted = false;

// The OPI version dictionary of the image, else of the innermost enclosing
// form that has one: its "1.3" entry, else its "2.0".
DPObj* findOPI(DPPage* page, DPDict* imageDict) {
    DPDict* opi = dpDictValueDict(imageDict, "OPI");
    for (int32_t i = page->formResTop; !opi && i >= 0; i--)
        opi = dpDictValueDict(page->formResources[i], "OPI");
    if (!opi) return nullptr;
    DPObj* v = dpDictValue(opi, "1.3");
    if (!v || v->type != DP_DICT) v = dpDictValue(opi, "2.0");
    return v && v->type == DP_DICT ? v : nullptr;
}

int drawImage(DPParseContext* ctx, DPPage* page, DPStream* stream, DPName* name) {
    DPVisObj* container = dpParseContextCurrentContainer(ctx);
    DPVisObj* obj = dpVisObjCreate(page->doc ? page->doc->arena : page->objectArena, DP_VIS_IMAGE,
                                   dpVisObjGetOC(container));
    if (!obj) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Xobject: Image");
    auto* img = static_cast<DPImageObj*>(obj);
    img->xobject = stream;
    if (int rc = dpImageObjectInit(ctx, obj, stream, name)) return rc;
    img->opi = findOPI(page, dpStreamGetDict(stream));
    dpPageAppendVisual(page, obj);
    return 0;
}

// The path around the form's BBox (transformed by the form's matrix) as the
// first child of a Clip group over the form's objects after `last`.
DPVisObj* clipToBBox(DPPage* page, DPVisObj* last, const DPRect* bbox, const DPMatrix* ctm) {
    DPQuad q;
    quadFromRect(&q, bbox);
    DPPoint* corners[4] = {&q.p0, &q.p1, &q.p2, &q.p3};
    for (DPPoint* p : corners) dpPointTransform(p, ctm, p);
    DPRect box;
    quadBounds(&box, &q);
    DPVisObj* clip = dpVisListClipToRect(page, last, nullptr, &box, 0);
    if (!clip) return nullptr;
    DPVisObj* path = dpGroupGetFirstChild(clip);
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p) return clip;
    DPPathSeg** tail = &p->segs;
    for (int i = 0; i < 4; i++) {
        const float xy[2] = {corners[i]->x, corners[i]->y};
        DPPathSeg* s = dpPathSegCreate(page->objectArena, i ? DP_SEG_LINE : DP_SEG_MOVE, xy, 2);
        if (!s) return nullptr;
        *tail = s;
        tail = &s->next;
    }
    if (!(*tail = dpPathSegCreate(page->objectArena, DP_SEG_CLOSE, nullptr, 0))) return nullptr;
    p->paintOp = DP_PAINT_EOCLIP;
    p->paintMatrix = *ctm;
    path->quad = q;
    path->bbox = box;
    dpVisObjCopyGStateRefs(page, last, path);
    dpVisObjCopyGStateRefs(page, last, clip);
    return clip;
}

}  // namespace

int dpFormExecute(DPStream* form, DPParseContext* ctx, DPName* name, int changed, DPDict* widget,
                  int keep, DPVisObj** out) {
    if (out) *out = nullptr;
    DPPage* page = ctx ? dpParseContextGetPage(ctx) : nullptr;
    if (!form || !page) return 0;
    DPDict* dict = dpStreamGetDict(form);
    DPVisObj* last = page->listTail ? page->listTail : &page->listRoot;
    int32_t opTop = ctx->opTop;
    // A form already being drawn (one that draws itself) reads its own copy
    // of the data, so that the outer run keeps its place.
    bool nested = false;
    for (int32_t i = 0; i <= page->formResTop; i++) nested |= page->formResources[i] == dict;
    if (page->formResTop + 1 >= DP_FORM_MAX_DEPTH || (nested && gNestingExhausted)) {
        gNestingExhausted = true;
        return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Too many nested forms");
    }
    DPMatrix matrix;
    dpMatrixIdentity(&matrix);
    if (DPObj* m = dpDictValue(dict, "Matrix"); m && m->type == DP_ARRAY) {
        float v[6];
        for (int i = 0; i < 6; i++) {
            DPObj* e = dpArrayGetObj(m->u.array, i);
            if (!e || (e->type != DP_INT && e->type != DP_REAL))
                return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Bad form Matrix");
            v[i] = e->type == DP_INT ? float(e->u.i) : e->u.r;
        }
        matrix = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }

    int32_t saveDepth = page->gstateDepth;
    if (int rc = dpGStatePush(page)) return rc;
    DPMatrix outer = page->gstate.ctm;
    dpGStateConcatMatrix(page, &matrix);
    DPMatrix inner = page->gstate.ctm;
    if (int rc = dpPagePushFormResources(page, dict)) {
        while (page->gstateDepth > saveDepth && dpGStatePop(page) == 0) {}
        return rc;
    }
    DPVGState& gs = page->gstate;
    DPDict* lastExtG = gs.lastExtGState;
    DPDict* merged = gs.mergedExtGState;
    int32_t extGTop = gs.extGTop;
    gs.lastExtGState = gs.mergedExtGState = nullptr;
    gs.extGTop = -1;

    int result = 0;
    if (nested) {
        DPStream copy{};
        copy.doc = form->doc;
        dpStreamCopy(&copy, form);
        result = dpStreamReset(&copy);
        if (!result) result = dpStreamExecute(ctx, &copy, ctx->tolerant);
        dpStreamFreeFeeds(&copy);
    } else {
        gNestingExhausted = false;
        dpStreamReset(form);
        result = dpStreamExecute(ctx, form, ctx->tolerant);
        dpStreamCloseFeeds(form);
        gNestingExhausted = false;
    }
    page->gstate.lastExtGState = lastExtG;
    page->gstate.mergedExtGState = merged;
    page->gstate.extGTop = extGTop;
    ctx->opTop = opTop < ctx->opTop ? opTop : ctx->opTop;

    // Closing the form's state first also closes the groups opened in it.
    while (page->gstateDepth > saveDepth && dpGStatePop(page) == 0) {}
    page->gstateDepth = page->gstateDepth > saveDepth ? saveDepth : page->gstateDepth;
    dpPagePopFormResources(page);
    DPVisObj* first = last->next;
    if (!first) return result;

    DPVisObj* head = first;
    DPRect bbox;
    if (DPObj* b = dpDictValue(dict, "BBox"); b && b->type == DP_ARRAY &&
                                              dpArrayLen(b->u.array) == 4 &&
                                              dpRectFromArrayObj(&bbox, b) == 0) {
        head = clipToBBox(page, last, &bbox, &inner);
        if (!head) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPVisObj* group = dpGroupCreateFormGroup(page, head, nullptr, keep);
    if (!group) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    auto* f = static_cast<DPFormGroupObj*>(group);
    f->form = form;
    f->resName = name;
    f->changed = changed;
    f->widget = widget;
    f->matrix = outer;
    f->formMatrix = outer;
    int locked = 0;
    DPObj* props = dpParseContextGetLockState(ctx, &locked, nullptr);
    group->locked = uint8_t(locked);
    if (props && props->type != DP_NULL) group->props = *props;
    if (int rc = dpGStateSnapshotExtGState(page, group)) return rc;
    if (out) *out = group;
    return result;
}

int dpfDo(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    if (v->type != DP_NAME) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Do requires a name");
    DPName* name = v->u.name;
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Bad context for page marking command");
    DPStream* stream = dpPageGetXObjectResource(page, dpNameGetStr(name));
    if (!stream) {
        kvnErrorTolerate("a Do of an unknown XObject draws nothing");
        return 0;
    }
    DPObj* subtype = dpDictValue(dpStreamGetDict(stream), "Subtype");
    if (!subtype || subtype->type != DP_NAME)
        return KVN_FAIL(KVN_ERR_MISSING_KEY, "Missing key Subtype");
    const char* kind = dpNameGetStr(subtype->u.name);
    if (!strcmp(kind, "Form")) {
        // An empty form leaves no group in the list, yet its Do stays in the
        // content: the save must not drop its resource entry.
        if (!page->drawnObjects && !(page->drawnObjects = kvnBufferCreateX()))
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "Do");
        if (kvnBufferAddPtr(page->drawnObjects, dpStreamGetDict(stream)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        return dpFormExecute(stream, ctx, name, 0, nullptr, 1, nullptr);
    }
    if (!strcmp(kind, "Image")) return drawImage(ctx, page, stream, name);
    return 0;
}

int dpImageRegisterOperators() {
    static const DPOperator kOperators[] = {
        {"Do", dpfDo},
        {"BI", dpfBeginImage},
        {"ID", dpfImageData},
        {"EI", dpfEndImage},
    };
    return dpOperatorsRegister(kOperators, int32_t(sizeof kOperators / sizeof kOperators[0]));
}
