// Putting image files on pages: the placing entry point, the XObject and
// PDF routes, fitting into rectangles, boxes and quads, the Crop clip, the
// page's named groups and a page made from an image.
#include "dpd/edit/dpinsertimage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dpimagefile.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/image/kvntiff.h"
#include "global/image/kvntiffpdf.h"
#include "global/io/kvnfile.h"

namespace {

// The resource name of a new image until the writer gives it its own.
constexpr const char* kNewImageName = "THE NAME";

DPRect norm(DPRect r) {
    rectNormalise(&r);
    return r;
}

float widthOf(const DPRect& r) { return r.right - r.left; }
float heightOf(const DPRect& r) { return r.top - r.bottom; }

DPImageObj* imageOf(DPVisObj* obj) {
    return obj && obj->kind == DP_VIS_IMAGE ? static_cast<DPImageObj*>(obj) : nullptr;
}

// The image matrix, with the quad and box it gives.
void setImageMatrix(DPVisObj* obj, const DPMatrix& m) {
    DPImageObj* img = imageOf(obj);
    img->loadMatrix = m;
    if (img->info) img->info->matrix = m;
    const DPQuad unit{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    dpQuadTransform(&obj->quad, &m, &unit);
    quadBounds(&obj->bbox, &obj->quad);
}

// Applies m after the image matrix.
void concatImage(DPVisObj* obj, const DPMatrix& m) {
    DPMatrix r;
    dpMatrixConcat(&r, &imageOf(obj)->loadMatrix, &m);
    setImageMatrix(obj, r);
}

void scaleAndMove(DPVisObj* obj, float sx, float sy, float tx, float ty) {
    concatImage(obj, DPMatrix{sx, 0, 0, sy, tx, ty});
}

// Offset of a length within a span by an alignment code: low edge, high
// edge, or centred (also for a code none of those names).
float alignIn(float low, float span, float length, int32_t code, int32_t lowCode,
              int32_t highCode) {
    if (code == lowCode) return low;
    if (code == highCode) return low + span - length;
    return low + (span - length) / 2;
}

// The natural-size image fitted into the target rectangle by fit mode.
void fitIntoRect(DPVisObj* obj, const DPRect& target, const DPPlaceInfo* info) {
    DPRect box = norm(obj->bbox);
    float w = widthOf(box), h = heightOf(box);
    float rw = widthOf(target), rh = heightOf(target);
    float sx = rw / w, sy = rh / h;
    // Start from the lower-left corner at the origin.
    scaleAndMove(obj, 1, 1, -box.left, -box.bottom);
    switch (info->fitType) {
    case DP_FIT_NATURAL: scaleAndMove(obj, 1, 1, target.left, target.bottom); break;
    case DP_FIT_CROP: {
        float s = std::max(sx, sy);
        float x = target.left, y = target.bottom;
        if (s == sy) x = target.left - (w * s - rw) / 2;
        if (s == sx) y = target.bottom - (h * s - rh) / 2;
        scaleAndMove(obj, s, s, x, y);
        break;
    }
    case DP_FIT_FIT: {
        float s = std::min(sx, sy);
        float x = target.left, y = target.bottom;
        if (s == sy)
            x = alignIn(target.left, rw, w * s, info->hAlign, 'L', 'R');
        else
            y = alignIn(target.bottom, rh, h * s, info->vAlign, 'B', 'T');
        scaleAndMove(obj, s, s, x, y);
        break;
    }
    case DP_FIT_STRETCH: scaleAndMove(obj, sx, sy, target.left, target.bottom); break;
    default: break;
    }
}

// The page area of a free placement: the crop box turned by the page
// rotation, cut by the request's area.
DPRect pageArea(DPPage* page, const DPPlaceInfo* info, bool turn) {
    DPRect area = norm(page->cropBox);
    uint8_t code = page->rotation ? page->rotation->code : 0;
    if (turn && (code == 1 || code == 3)) {
        float cx = (area.left + area.right) / 2, cy = (area.bottom + area.top) / 2;
        float w = widthOf(area), h = heightOf(area);
        area = DPRect{cy + w / 2, cx - h / 2, cy - w / 2, cx + h / 2};
    }
    if (info->area) {
        DPRect cut{};
        DPRect given = norm(*info->area);
        if (rectIntersect(&cut, &area, &given)) area = cut;
    }
    return area;
}

// Centred in the area, scaled down by the smaller ratio when larger in
// either direction, so that it fits both ways.
void fitIntoArea(DPVisObj* obj, const DPRect& area) {
    DPRect box = norm(obj->bbox);
    float w = widthOf(box), h = heightOf(box);
    float aw = widthOf(area), ah = heightOf(area);
    float s = (w > aw || h > ah) ? std::min(aw / w, ah / h) : 1.0f;
    scaleAndMove(obj, 1, 1, -box.left, -box.bottom);
    scaleAndMove(obj, s, s, area.left + (aw - w * s) / 2, area.bottom + (ah - h * s) / 2);
}

// The new object in the reference object's place (after it with `keep`).
void takePlace(DPPage* page, DPVisObj* ref, DPVisObj* obj, bool keep) {
    if (keep) {
        dpVisListInsertAfter(page, ref, obj);
        return;
    }
    dpVisListInsertAfter(page, ref, obj);
    dpVisObjUnlink(page, ref);
    dpPageUpdateLastVisual(page);
}

void copyGState(DPVisObj* to, const DPVisObj* from) {
    to->extGStates = from->extGStates;
    to->extGStateTop = from->extGStateTop;
}

void growUnion(DPRect* changed, const DPRect& a, const DPRect& b) {
    DPRect na = norm(a), nb = norm(b);
    rectUnionRaw(changed, &na, &nb);
    rectInflate(changed, 4, 4);
}

// The reference's Mask (a stream by reference, or a copy of a colour-key
// array) and its SMask, carried over to the new image: an image may hold
// both, and its SMask then wins, so dropping either changes what shows.
int carryMask(DPDOC* doc, DPVisObj* ref, DPVisObj* obj) {
    DPDict* from = dpImageGetStreamDict(ref);
    DPDict* to = dpImageGetStreamDict(obj);
    if (!from || !to) return 0;
    DPObj* mask = dpDictRawValue(from, "Mask");
    DPObj* resolved = dpDocResolve(doc, mask);
    if (mask && mask->type == DP_REF && resolved && resolved->type == DP_STREAM) {
        if (int rc = dpDictPutValue(to, "Mask", mask)) return rc;
    } else if (resolved && resolved->type == DP_ARRAY) {
        DPObj copy;
        if (int rc = dpValueDeepCopy(doc, resolved, &copy)) return rc;
        if (int rc = dpDictPutValue(to, "Mask", &copy)) return rc;
    }
    DPObj* smask = dpDictRawValue(from, "SMask");
    DPObj* smaskResolved = dpDocResolve(doc, smask);
    if (smask && smask->type == DP_REF && smaskResolved && smaskResolved->type == DP_STREAM)
        return dpDictPutValue(to, "SMask", smask);
    return 0;
}

// The image stretched onto the target quad, in the reference object's place.
int placeOntoQuad(DPPage* page, DPVisObj* ref, DPVisObj* obj, DPPlaceInfo* info) {
    DPRect old = ref->bbox;
    if (info->changedArea) *info->changedArea = obj->bbox;
    if (int rc = dpVisObjDissolveFormGroups(page, ref)) return rc;
    takePlace(page, ref, obj, false);
    DPQuad quad = info->ownBox || !info->targetQuad ? ref->quad : *info->targetQuad;
    double angle = quadAngle(&quad);
    if (std::fabs(angle - 180) < 0.0005 || std::fabs(angle + 180) < 0.0005) {
        // A quad listed from its top-right corner reads 180 degrees while
        // its sides stand upright.
        if (std::fabs(quad.p0.y - quad.p3.y) <= 0.0005f && quad.p1.x > quad.p2.x &&
            quad.p0.x > quad.p3.x)
            angle = 0;
    }
    DPRect target;
    DPPoint centre;
    if (angle == 0) {
        quadBounds(&target, &quad);
        centre = DPPoint{(target.left + target.right) / 2, (target.bottom + target.top) / 2};
    } else {
        DPQuad upright = quad;
        dpQuadRotate(&upright, -angle, 0, 0);
        quadBounds(&target, &upright);
        centre = DPPoint{(target.left + target.right) / 2, (target.bottom + target.top) / 2};
        dpPointRotate(&centre, angle, 0, 0);
    }
    DPRect box = norm(obj->bbox);
    float w = widthOf(box), h = heightOf(box);
    scaleAndMove(obj, 1, 1, -(box.left + w / 2), -(box.bottom + h / 2));
    scaleAndMove(obj, widthOf(target) / w, heightOf(target) / h, 0, 0);
    if (angle != 0) {
        DPMatrix turn;
        dpMatrixIdentity(&turn);
        DPPoint origin{0, 0};
        dpMatrixRotateAbout(&turn, &origin, angle * M_PI / 180.0);
        concatImage(obj, turn);
    }
    scaleAndMove(obj, 1, 1, centre.x, centre.y);
    copyGState(obj, ref);
    obj->opacity = ref->opacity;
    obj->opacityMode = ref->opacityMode;
    if (info->changedArea) growUnion(info->changedArea, obj->bbox, old);
    return carryMask(page->doc, ref, obj);
}

// Objects made by a failed insertion leave the object table again.
void dropObjects(DPDOC* doc, const std::vector<DPObjId>& ids) {
    for (DPObjId id : ids) {
        dpDocFreeObj(doc, id);
        dpXRefDeleteObj(doc, id);
    }
}

// The indirect objects hanging off a new image stream.
void collectIds(DPDOC* doc, DPDict* dict, std::vector<DPObjId>* ids) {
    if (!dict) return;
    if (DPObjId id = dpDictGetId(dict)) ids->push_back(id);
    for (const char* key : {"SMask", "ColorSpace"}) {
        DPObj* raw = dpDictRawValue(dict, key);
        if (!raw || raw->type != DP_REF) continue;
        ids->push_back(raw->u.id);
        DPObj* cs = dpDocGetObj(doc, raw->u.id);
        DPObj* profile = cs && cs->type == DP_ARRAY ? dpArrayGetObj(cs->u.array, 1) : nullptr;
        if (profile && profile->type == DP_REF) ids->push_back(profile->u.id);
    }
}

// The files the document listed since `mark` are deleted and unlisted.
void dropTempFilesSince(DPDOC* doc, DPTempFileNode* mark) {
    while (doc->tempFiles && doc->tempFiles != mark) {
        DPTempFileNode* n = doc->tempFiles;
        doc->tempFiles = n->next;
        kvnDeleteFile(n->path);
        free(n);
    }
}

// A new Image object of the page drawing the stream, at one point a pixel.
DPVisObj* newImageObject(DPPage* page, DPStream* stream) {
    DPVisObj* obj = dpVisObjCreate(page->objectArena, DP_VIS_IMAGE, nullptr);
    if (!obj) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpImageInsertTiff");
        return nullptr;
    }
    DPImageObj* img = imageOf(obj);
    img->xobject = stream;
    DPName* name = dpNameCreate(kNewImageName);
    if (!name || dpImageObjectInit(page->parseContext, obj, stream, name)) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    // The state left over from interpreting the page is not the new image's.
    obj->extGStates = nullptr;
    obj->extGStateTop = -1;
    obj->props = DPObj{};
    obj->locked = 0;
    int32_t w = img->info ? img->info->width : 1, h = img->info ? img->info->height : 1;
    setImageMatrix(obj, DPMatrix{float(w), 0, 0, float(h), 0, 0});
    return obj;
}

// Positions the new object per the request and links it in.
int position(DPPage* page, DPVisObj* obj, DPPlaceInfo* info, bool turnWithPage) {
    DPVisObj* ref = info->refObject;
    if (ref && info->replaceOntoQuad) return placeOntoQuad(page, ref, obj, info);
    if (ref) {
        uint8_t code = page->rotation ? page->rotation->code : 0;
        if (turnWithPage && code >= 1 && code <= 3) {
            DPRect box = norm(obj->bbox);
            DPPoint centre{(box.left + box.right) / 2, (box.bottom + box.top) / 2};
            DPMatrix turn;
            dpMatrixIdentity(&turn);
            dpMatrixRotateAbout(&turn, &centre, code * M_PI / 2);
            concatImage(obj, turn);
            DPRect turned = norm(obj->bbox);
            scaleAndMove(obj, 1, 1, -turned.left, -turned.bottom);
        }
        if (info->changedArea) *info->changedArea = obj->bbox;
        return dpImagePlaceAtObject(page, ref, obj, info->changedArea, info);
    }
    if (info->targetGiven && info->targetRect)
        fitIntoRect(obj, norm(*info->targetRect), info);
    else
        fitIntoArea(obj, pageArea(page, info, turnWithPage));
    dpPageAppendVisual(page, obj);
    if (info->changedArea) *info->changedArea = norm(obj->bbox);
    return 0;
}

// The new stream drawn by a new Image object of the page, placed per the
// request, after `finish` completed the stream (it may replace it in its
// slot). Until the object holds the stream, a failure takes the new streams
// out again. 0 or the error code.
template <class Finish>
int placeNewStream(DPPlaceInfo* info, DPPage* page, DPStream* stream, DPDict* dict, Finish finish) {
    bool held = false;
    KVN_ON_EXIT {
        if (held) return;
        std::vector<DPObjId> ids;
        collectIds(page->doc, dict, &ids);
        dropObjects(page->doc, ids);
    };
    if (int rc = finish(&stream)) return rc;
    DPVisObj* obj = newImageObject(page, stream);
    if (!obj) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // From here the caller's clean-up finds the object through the request.
    held = true;
    info->inserted = obj;
    if (int rc = position(page, obj, info, true)) return rc;
    dpPageSetModified(page);
    return 0;
}

// After the new object was made (rc 0) or not: a failure unlinks and drops
// what was made and deletes the files listed since `filesMark`; a success
// gets the Crop mode's clip, the undo record and the selection's slot.
int finishInsert(DPPlaceInfo* info, DPPage* page, DPTempFileNode* filesMark, int rc) {
    DPDOC* doc = info->target;
    DPVisObj* ref = info->refObject;
    if (rc || !info->inserted) {
        KVNErrorKeeper kept;
        if (info->inserted) {
            std::vector<DPObjId> ids;
            collectIds(doc, dpImageGetStreamDict(info->inserted), &ids);
            if (dpPageHasVisObj(page, info->inserted)) {
                if (ref && !info->keepReference && !dpPageHasVisObj(page, ref))
                    dpVisListInsertAfter(page, info->inserted, ref);
                dpVisObjUnlink(page, info->inserted);
                dpPageUpdateLastVisual(page);
            }
            dropObjects(doc, ids);
            info->inserted = nullptr;
        }
        dropTempFilesSince(doc, filesMark);
        return rc ? rc : kvnErrorOr(KVN_ERR_INTERNAL);
    }
    DPVisObj* obj = info->inserted;
    // The undo takes back what was linked in: the Crop mode's Clip group
    // with the image, not the image alone.
    DPVisObj* linked = obj;
    if (info->fitType == DP_FIT_CROP && !info->signature && (ref || info->targetGiven)) {
        DPRect clip = info->targetRect ? *info->targetRect : ref->bbox;
        if (int crc = dpVisObjClipInPlace(page, obj, clip)) return crc;
        linked = dpVisObjGetParent(obj);
    }
    if (DPSelect* select = doc->selection) {
        if (!info->noUndo)
            if (int urc = dpSelectUndoRecordImage(
                    select, linked, info->keepReference ? nullptr : ref, info->targetPage))
                return urc;
        if (ref && !info->keepReference) dpDocSelectReplaceObject(doc, ref, obj);
    }
    dpPageSetModified(page);
    page->listEdited = 1;
    return 0;
}

// The request's page, parsed, handed to `body` with its document; the
// request holds no inserted object yet. 0 or the error code.
template <class Body>
int onTargetPage(DPPlaceInfo* info, Body body) {
    DPDOC* doc = info->target;
    DPPage* page = dpDocGetPage(doc, info->targetPage);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(page); };
    if (int rc = dpPageParse(page)) return rc;
    info->inserted = nullptr;
    return body(doc, page);
}

bool startsWith(const char* path, const char* magic, size_t length) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char head[8] = {};
    size_t got = fread(head, 1, length, f);
    fclose(f);
    return got == length && memcmp(head, magic, length) == 0;
}

// TIFF files the plain reader does not carry: converted into a PDF whose
// first image is copied into the document.
int insertThroughPdf(DPPlaceInfo* info, DPPage* page) {
    DPDOC* doc = page->doc;
    char pdf[KVN_PATH_SIZE];
    if (kvnTempFile(pdf) != 0 || dpDocAddTempFile(doc, pdf))
        return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    if (kvnTIFFToPDF(info->sourcePath, pdf) != 0)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Unable to convert tiff to pdf");
    DPDOC* src = dpDocOpen(pdf, nullptr, 0);
    if (!src) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    bool kept = false;
    KVN_ON_EXIT {
        if (!kept) dpDocFree(src);
    };
    DPPage* srcPage = dpDocGetPage(src, 0);
    if (!srcPage) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(srcPage); };
    if (int rc = dpPageParse(srcPage)) return rc;
    DPImageObj* found = nullptr;
    for (DPVisObj* o = srcPage->listRoot.next; o && !found; o = dpVisObjWalkNext(o))
        found = imageOf(o);
    if (!found || !found->xobject) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dpImageInsertTiff");
    DPObj from{};
    DPObjId srcId = dpStreamGetId(found->xobject);
    if (srcId) {
        dpObjSetRef(srcId, &from);
    } else {
        from.type = DP_STREAM;
        from.u.stream = found->xobject;
    }
    DPObj copy{};
    if (int rc = dpObjDeepCopy(doc, src, &from, &copy, 0)) return rc;
    if (int rc = dpDocAddSourceDoc(doc, src)) return rc;
    kept = true;
    DPObj* value = dpDocResolve(doc, &copy);
    if (!value || value->type != DP_STREAM)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dpImageInsertTiff");
    DPStream* stream = value->u.stream;
    if (!dpDictGetId(stream->dict)) {
        DPObjId id = 0;
        if (!dpDocAddObj(doc, value, &id)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPVisObj* obj = newImageObject(page, stream);
    if (!obj) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    info->inserted = obj;
    if (int rc = position(page, obj, info, false)) return rc;
    dpPageSetModified(page);
    return 0;
}

}  // namespace

int dpVisObjClipInPlace(DPPage* page, DPVisObj* obj, const DPRect& rect) {
    DPVisObj* prev = obj->prev;
    bool firstChild = prev && dpVisObjIsGroup(prev) && dpGroupGetFirstChild(prev) == obj;
    DPRect r = norm(rect);
    if (!dpVisListClipToRect(page, prev, obj->next, &r, firstChild ? 1 : 0))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpPageUpdateLastVisual(page);
    return 0;
}

int dpImageInsertTiff(DPPlaceInfo* info, KVNDecodedImage* image) {
    if (!info || !info->target || !image) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpImageInsertTiff");
    DPPage* page = dpDocGetPage(info->target, info->targetPage);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(page); };
    if (image->kind == KVN_IMAGE_TIFF && !image->hasAlpha && !kvnTIFFImageIsSimple(image))
        return insertThroughPdf(info, page);
    DPDict* dict = nullptr;
    DPStream* stream = dpImageCreateXObject(page, image, info->sourcePath, &dict);
    if (!stream) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return placeNewStream(info, page, stream, dict, [&](DPStream** slot) {
        if (image->kind == KVN_IMAGE_JPEG && image->components == 4) {
            DPArray* decode = dpArrayCreate(page->doc, 0);
            if (!decode) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            for (int i = 0; i < 8; i++) {
                DPObj v;
                if (dpArrayAppend(decode, dpObjSetReal(&v, float((i + 1) % 2))))
                    return kvnErrorOr(KVN_ERR_NO_MEMORY);
            }
            DPObj v;
            if (dpDictPutValue(dict, "Decode", dpObjSetArray(decode, &v)))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        if (image->alpha) return dpImageAddSoftmask(page->doc, image, slot);
        return 0;
    });
}

int dpImagePlaceAtObject(DPPage* page, DPVisObj* ref, DPVisObj* obj, DPRect* changed,
                         DPPlaceInfo* info) {
    if (!page || !ref || !obj || !info)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpImagePlaceAtObject");
    DPRect old = ref->bbox;
    if (int rc = dpVisObjDissolveFormGroups(page, ref)) return rc;
    takePlace(page, ref, obj, info->keepReference != 0);
    DPRect target = norm(ref->bbox);
    if (!info->ownBox)
        if (DPVisObj* clip = dpVisObjGetClipPath(ref)) {
            DPRect clipBox = norm(clip->bbox);
            if (clipBox.left >= target.left - 0.1f && clipBox.right <= target.right + 0.1f)
                target = clipBox;
        }
    DPRect box = norm(obj->bbox);
    float w = widthOf(box), h = heightOf(box);
    float tw = widthOf(target), th = heightOf(target);
    float sx = tw / w, sy = th / h;
    switch (info->fitType) {
    case DP_FIT_FIT: sx = sy = (h * sx > th) ? sy : sx; break;
    case DP_FIT_CROP: sx = sy = (th > h * sx) ? sy : sx; break;
    case DP_FIT_STRETCH: break;
    default: sx = sy = 1; break;
    }
    float sw = w * sx, sh = h * sy;
    float x = target.left, y = target.bottom;
    if (std::lround(sh) == std::lround(th))
        x = alignIn(target.left, tw, sw, info->hAlignChar, 'L', 'R');
    else
        y = alignIn(target.bottom, th, sh, info->vAlignChar, 'B', 'T');
    scaleAndMove(obj, 1, 1, -box.left, -box.bottom);
    scaleAndMove(obj, sx, sy, x, y);
    if (!info->keepOwnGState) copyGState(obj, ref);
    if (changed) growUnion(changed, obj->bbox, old);
    return 0;
}

int dpPageInsertImage(DPPlaceInfo* info) {
    if (!info || !info->target || !info->sourcePath)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpPageInsertImage");
    return onTargetPage(info, [info](DPDOC* doc, DPPage* page) {
        if (!kvnFileExists(info->sourcePath))
            return KVN_FAIL(KVN_ERR_NOT_EXIST, "File Does Not Exist");

        if (startsWith(info->sourcePath, "%PDF-", 5)) {
            if (info->beginEdit && info->beginEdit(info->beginEditArg, info->targetPage))
                return kvnErrorOr(KVN_ERR_CANCEL);
            info->vAlign = info->vAlignChar;
            info->hAlign = info->hAlignChar;
            if (int rc = dpPagePlacePDF(info, 0)) return rc;
            dpPageSetModified(page);
            page->listEdited = 1;
            return 0;
        }

        DPTempFileNode* filesMark = doc->tempFiles;
        int rc = 0;
        KVNDecodedImage* image = dpImageReadFile(doc, info->sourcePath);
        if (image) {
            rc = dpImageInsertTiff(info, image);
            dpImageFileFree(image);
        } else if (kvnErrorCode() == KVN_ERR_IMAGE_UNSUPPORTED &&
                   dpImageFileIsTiff(info->sourcePath)) {
            // A depth the TIFF reader refuses is what the PDF route carries.
            kvnErrorClear();  // the conversion answers for itself
            rc = insertThroughPdf(info, page);
        } else {
            rc = kvnErrorOr(KVN_ERR_UNEXPECTED_FORMAT);
        }
        return finishInsert(info, page, filesMark, rc);
    });
}

int dpPageInsertSamples(DPPlaceInfo* info, const uint8_t* samples, int32_t width, int32_t height,
                        int32_t components) {
    if (!info || !info->target || !samples)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpPageInsertSamples");
    return onTargetPage(info, [&](DPDOC* doc, DPPage* page) {
        DPTempFileNode* filesMark = doc->tempFiles;
        DPDict* dict = nullptr;
        DPStream* stream =
            dpImageCreateXObjectFromSamples(doc, samples, width, height, components, &dict);
        int rc = stream ? placeNewStream(info, page, stream, dict, [](DPStream**) { return 0; })
                        : kvnErrorOr(KVN_ERR_NO_MEMORY);
        return finishInsert(info, page, filesMark, rc);
    });
}

KVNBuff* dpPageGetNamedGroups(DPPage* page, int32_t* count) {
    if (count) *count = 0;
    if (!page || dpPageParse(page)) return nullptr;
    KVNBuff* buffer = kvnBufferCreateX(__FILE__, __LINE__);
    if (!buffer) return nullptr;
    int32_t n = 0;
    std::vector<DPVisObj*> pending{page->listRoot.next};
    while (!pending.empty()) {
        DPVisObj* o = pending.back();
        pending.pop_back();
        for (; o; o = o->next) {
            if (dpGroupGetKind(o) == DP_GROUP_SELECT && dpVisObjIsGroup(o) &&
                dpVisObjAsGroup(o)->dict) {
                if (kvnBufferAddPtr(buffer, o) != 0) {
                    kvnBufferFree(buffer);
                    return nullptr;
                }
                n++;
            } else if (dpVisObjIsGroup(o) && dpGroupIsClip(o)) {
                pending.push_back(dpGroupGetFirstChild(o));
            }
        }
    }
    if (n == 0) {
        kvnBufferFree(buffer);
        return nullptr;
    }
    if (count) *count = n;
    return buffer;
}

int dpDocSetPageFromImage(DPDOC* doc, const char* path) {
    if (!doc || !path) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpDocSetPageFromImage");
    DPPage* page = dpDocGetPage(doc, 0);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(page); };
    DPRect area = page->cropBox, target = page->cropBox, changed{};
    DPPlaceInfo info{};
    info.target = doc;
    info.targetPage = 0;
    info.sourcePath = path;
    info.area = &area;
    info.targetRect = &target;
    info.changedArea = &changed;
    if (int rc = dpPageInsertImage(&info)) return rc;
    if (!info.inserted) return kvnErrorOr(KVN_ERR_INTERNAL);
    DPRect box = norm(info.inserted->bbox);
    return dpPageSetCropBox(page, &box);
}
