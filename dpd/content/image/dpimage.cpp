// Image objects: loading from the image dictionary, the record cache of
// image XObjects, the accessors, OPI names and the page's image list.
#include "dpd/content/image/dpimage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"

namespace {

// The records of image XObjects loaded so far, by document and stream.
// They live in the document's arena, so a document's records go when it is
// freed (a later document may be given the same addresses). Only records
// stored here are ever read back: a file's own "PicInfo" entry means
// nothing.
using CacheKey = std::pair<const DPDOC*, const DPStream*>;

// Built on the first call and shared by all the functions here. It holds bare pointers: erasing an
// entry frees no record, since the memory belongs to an arena.
std::map<CacheKey, DPPicInfo*>& cache() {
    static std::map<CacheKey, DPPicInfo*> records;
    return records;
}

// The document comes first in the key, so the records of one document lie side by side in the map;
// dpImageForgetDoc relies on that order.
CacheKey cacheKey(const DPStream* stream) {
    return {stream ? dpStreamGetDoc(stream) : nullptr, stream};
}

// A null stream is a miss. Inline images have no XObject stream, so they take the full load each
// time.
DPPicInfo* cachedInfo(const DPStream* stream) {
    if (!stream) return nullptr;
    auto it = cache().find(cacheKey(stream));
    return it == cache().end() ? nullptr : it->second;
}

// The downcast is valid only for image kinds, so the test comes first. The accessors below pass
// the null on as their own answer for none.
DPImageObj* imageObj(DPVisObj* obj) {
    return dpVisObjIsImage(obj) ? static_cast<DPImageObj*>(obj) : nullptr;
}

// A null arena and a failed allocation both give null, so callers need one test. The zeroing
// matters: savedWidth, dataOnHeap, derived and decode.present are read later and must start out as
// unset.
template <typename T>
T* zeroAlloc(KVNChain* arena) {
    void* p = arena ? kvnChainAllocX(arena, sizeof(T), __FILE__, __LINE__) : nullptr;
    if (p) memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

// Width or Height (with its short key): an integer, else a real raised to the
// next whole number. 0, or error 34 when both keys are missing.
int readDimension(DPDict* dict, const char* key, const char* shortKey, int32_t* out) {
    DPObj* v = dpDictValue(dict, key);
    // The short key is tried when the long one is missing and also when it holds something other
    // than a number.
    if (!v || (v->type != DP_INT && v->type != DP_REAL)) v = dpDictValue(dict, shortKey);
    if (v && v->type == DP_INT) {
        *out = v->u.i;
        return 0;
    }
    if (v && v->type == DP_REAL) {
        double r = v->u.r;
        // Written as a negated comparison so that NaN fails too. The bound keeps the value, even
        // after adding 1, inside int32_t, whose maximum is 2147483647.
        if (!(std::fabs(r) < 2e9)) return KVN_FAIL(KVN_ERR_RANGE, "Image %s %g", key, r);
        // 10.0 equals its truncation and stays 10; 10.2 truncates to 10 and becomes 11, so a
        // partly used row or column still counts.
        double t = std::trunc(r);
        *out = int32_t(t == r ? t : t + 1);
        return 0;
    }
    // A key that is present but holds no number under either name ends here as well.
    return KVN_FAIL(KVN_ERR_MISSING_KEY, "Missing key %s", key);
}

// The image matrix, quad and box from the current transformation matrix.
void placeImage(DPPage* page, DPVisObj* obj, DPPicInfo* info) {
    // An image fills the unit square of user space, so its corners go through the matrix. With a
    // scale of 200 by 100 and an offset of (50, 60), the quad is (50,60), (50,160), (250,160),
    // (250,60), and the box runs from 50 to 250 and from 60 to 160.
    info->matrix = page->gstate.ctm;
    const DPPoint unit[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    DPPoint* corners[4] = {&obj->quad.p0, &obj->quad.p1, &obj->quad.p2, &obj->quad.p3};
    for (int i = 0; i < 4; i++) dpPointTransform(corners[i], &info->matrix, &unit[i]);
    quadBounds(&obj->bbox, &obj->quad);
}

// The fill colour is copied as it is at this moment, so later colour changes on the page do not
// reach the image. The RGB value starts at 0 in case the conversion writes nothing.
void takeStencil(DPPage* page, DPPicInfo* info) {
    info->stencilColour = page->gstate.fillColour;
    uint32_t rgb = 0;
    dpColourToRGBInt(page, &rgb, &info->stencilColour);
    info->stencilRGB = rgb;
}

// Steps shared by image objects and standalone records: size, bits, mask or
// colour space, Decode and colour-key mask.
int loadFromDict(DPPage* page, DPDict* dict, DPPicInfo* info) {
    if (int rc = readDimension(dict, "Width", "W", &info->width)) return rc;
    if (int rc = readDimension(dict, "Height", "H", &info->height)) return rc;
    DPImageData* data = info->data;
    DPObj* bpc = dpDictValue(dict, "BitsPerComponent");
    if (!bpc || bpc->type != DP_INT) bpc = dpDictValue(dict, "BPC");
    // Only 1 to 16 is accepted: 8 is kept, while 0, 32 or a missing entry becomes 1.
    data->bitsPerComponent =
        bpc && bpc->type == DP_INT && bpc->u.i > 0 && bpc->u.i <= 16 ? uint8_t(bpc->u.i) : 1;
    DPObj* mask = dpDictValue(dict, "ImageMask");
    if (!mask || mask->type != DP_BOOL) mask = dpDictValue(dict, "IM");
    // A stencil mask has no colour space of its own: it paints the fill colour through one gray
    // component. Setting gray here also lets dpImageLoadDecode accept the mask's Decode array.
    if (mask && mask->type == DP_BOOL && mask->u.i) {
        data->imageMask = 1;
        takeStencil(page, info);
        data->colour.space = DP_CS_DEVICE_GRAY;
        data->colour.count = 1;
    } else if (int rc = dpImageLoadColourSpace(&info->data, page, dict)) {
        return rc;
    }
    // Must follow the colour step, because the Decode array is read only for gray spaces.
    if (int rc = dpImageLoadDecode(dict, info)) return rc;
    DPObj* keyMask = dpDictValue(dict, "Mask");
    // Borrowed from the dictionary, not copied. A Mask that is a stream is not recorded here;
    // dpImageGetMask finds it on request.
    if (keyMask && keyMask->type == DP_ARRAY) data->colourKeyMask = keyMask->u.array;
    return 0;
}

// The decoded feed of an image whose last filter is JPXDecode, in `out`
// (none for other images). Pending decode feeds are stacked here without the
// chain reset that stacking on a read does: that reset would decode the whole
// image at full size before the decoder has chosen its reduction level.
// 0 or the error of stacking the filters.
int jpxFeed(DPStream* stream, DPFeed** out) {
    *out = nullptr;
    // Only the last filter of an array counts, since that one yields the samples; an empty array
    // leaves none.
    DPObj* filter = dpStreamGetFilter(dpStreamGetDoc(stream), stream);
    DPObj* last = filter;
    if (filter && filter->type == DP_ARRAY)
        last = dpArrayLen(filter->u.array) > 0
                   ? dpArrayGetObj(filter->u.array, dpArrayLen(filter->u.array) - 1)
                   : nullptr;
    if (!last || last->type != DP_NAME || strcmp(dpNameGetStr(last->u.name), "JPXDecode")) return 0;
    // A stream whose filters are already stacked, and whose source is still held, is used as it
    // stands.
    if (stream->filtersPending || stream->sourceReleased) {
        if (int rc = dpStreamApplyFilters(stream, filter)) return rc;
        dpStreamSetFeed(stream, stream->chain);
    }
    if (dpFeedGetKind(stream->chain) == DP_FEED_JPX) *out = stream->chain;
    return 0;
}

// JPEG 2000 images: only the decoder knows their true size, sample depth
// and channel count. A channel count other than the colour space's takes
// the space's alternate when that has the file's count, else DeviceRGB for
// three channels. 0 or the decoder's error.
int completeJpx(DPStream* stream, DPPicInfo* info) {
    DPFeed* feed = nullptr;
    if (int rc = jpxFeed(stream, &feed)) return rc;
    if (!feed) return 0;
    DPImageData* data = info->data;
    DPColour& colour = data->colour;
    const DPColour* base = colour.base;
    // Hands the decoder the declared space and its alternate to choose from. Both structures live
    // on this frame, so info->colour has to be cleared before returning, on failure too.
    const DPImageColour alternate{0, 0, base ? base->space : uint8_t(0),
                                  base ? base->count : uint8_t(0), nullptr};
    DPImageColour report{data->bitsPerComponent, colour.count, colour.space, colour.count,
                         base ? &alternate : nullptr};
    info->colour = &report;
    int rc = dpFeedGetJPXImage(feed, info);
    info->colour = nullptr;  // the report lives on this frame only
    if (rc) return rc;
    // The decoded figures are stored only where they differ from the declared ones. Otherwise the
    // fields keep the zero from allocation, which therefore means "as declared".
    if (report.channels != colour.count) data->decodedComps = report.channels;
    if (report.bitsPerComponent != data->bitsPerComponent)
        data->decodedBits = report.bitsPerComponent;
    if (report.space == colour.space && report.count == colour.count) return 0;
    if (base && report.space == base->space && report.count == base->count) {
        colour = *base;
    } else {
        // Starting from a blank colour drops the old space's base and array, which would no longer
        // match. An image declared with one gray component whose file reports three channels ends
        // up here as DeviceRGB with count 3.
        colour = DPColour{};
        colour.space = DP_CS_DEVICE_RGB;
        colour.count = 3;
        colour.csName = dpColourSpaceKindName(DP_CS_DEVICE_RGB);
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

int dpImageObjectInit(DPParseContext* ctx, DPVisObj* obj, DPStream* stream, DPName* resName) {
    DPPage* page = dpParseContextGetPage(ctx);
    DPImageObj* img = static_cast<DPImageObj*>(obj);
    if (!page || !obj || !stream) return KVN_FAIL(KVN_ERR_PARSE, "Bad context for image");
    obj->kind = DP_VIS_IMAGE;
    int locked = 0;
    DPObj* props = dpParseContextGetLockState(ctx, &locked, nullptr);
    obj->locked = uint8_t(locked);
    if (props && props->type != DP_NULL) obj->props = *props;
    if (int rc = dpGStateSnapshotExtGState(page, obj)) return rc;
    img->stream.type = DP_STREAM;
    img->stream.u.stream = stream;
    img->resName = resName;
    // XObject images live with the document, inline ones with the page.
    KVNChain* arena = img->xobject && page->doc ? page->doc->arena : page->objectArena;
    // A record the object already holds is reused; only a new one arrives zeroed.
    if (!img->info && !(img->info = zeroAlloc<DPPicInfo>(arena)))
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Xobject: Image");
    DPPicInfo* info = img->info;
    // The copy is shallow. Size, matrix and stencil colour become this object's own, so changing
    // them leaves the cached record alone, but info->data stays shared by the objects that draw
    // this stream.
    if (DPPicInfo* cached = cachedInfo(img->xobject)) {
        *info = *cached;
        // A record enlarged by thin-image combining gives back the image's
        // own size.
        if (info->savedHeight) info->height = info->savedHeight, info->savedHeight = 0;
        if (info->savedWidth) info->width = info->savedWidth, info->savedWidth = 0;
        // Position and stencil colour depend on the graphics state at this drawing, not on the
        // stream, so they are taken afresh even when the rest comes from the cache.
        placeImage(page, obj, info);
        img->loadMatrix = info->matrix;
        takeStencil(page, info);
        return 0;
    }
    if (!(info->data = zeroAlloc<DPImageData>(arena)))
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Xobject: Image");
    DPDict* dict = dpStreamGetDict(stream);
    if (DPDict* oc = dpDictValueDict(dict, "OC")) obj->ocDict = oc;
    if (int rc = loadFromDict(page, dict, info)) return rc;
    placeImage(page, obj, info);
    img->loadMatrix = info->matrix;
    // The decoder compares against the declared space, so this has to follow loadFromDict. Caching
    // comes last, so that a load that failed on the way leaves no half-filled record for the next
    // object.
    if (img->xobject) {
        if (int rc = completeJpx(img->xobject, info)) return rc;
        cache()[cacheKey(img->xobject)] = info;
    }
    return 0;
}

// Gives the record of a stream without needing an object on the page. On a cache hit the caller
// receives the shared record itself, so changes to it reach later copies, and its matrix may be
// the one from an earlier drawing. Null means bad arguments or a failed load.
DPPicInfo* dpImageGetInfo(DPPage* page, DPStream* stream) {
    if (!page || !page->doc || !stream) return nullptr;
    if (DPPicInfo* cached = cachedInfo(stream)) return cached;
    DPPicInfo* info = zeroAlloc<DPPicInfo>(page->doc->arena);
    if (!info || !(info->data = zeroAlloc<DPImageData>(page->doc->arena))) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpImageGetInfo");
        return nullptr;
    }
    dpMatrixIdentity(&info->matrix);
    if (loadFromDict(page, dpStreamGetDict(stream), info)) return nullptr;
    // Masks took the fill colour inside loadFromDict, so only the other images need it here.
    if (!info->data->imageMask) takeStencil(page, info);
    // Spaces that need converting keep the dictionary's description.
    if (!dpColourNeedsConversion(&info->data->colour) && completeJpx(stream, info)) return nullptr;
    // From now on dpImageObjectInit for the same stream copies this record and does not read the
    // dictionary again.
    cache()[cacheKey(stream)] = info;
    return info;
}

int dpImageLoadColourSpace(DPImageData** slot, DPPage* page, DPDict* dict) {
    DPImageData* data = slot ? *slot : nullptr;
    if (!data) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No image data");
    DPObj* value = dpDictValue(dict, "ColorSpace");
    if (!value) value = dpDictValue(dict, "CS");
    DPObj gray;
    if (!value) value = dpObjSetName("DeviceGray", &gray);
    // A value that is still a reference at this point has no object behind it and cannot be
    // loaded.
    if (value->type == DP_REF) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    if (int rc = dpColourSpaceLoad(page, value, &data->colour)) return rc;
    // Keeps the form in which the dictionary named the space, a name or an array. This comes after
    // the load, which works on the same colour structure.
    if (value->type == DP_NAME)
        data->colour.csName = value->u.name;
    else if (value->type == DP_ARRAY)
        data->colour.csArray = value->u.array;
    return 0;
}

int dpImageLoadDecode(DPDict* dict, DPPicInfo* info) {
    DPImageData* data = info ? info->data : nullptr;
    if (!data) return 0;
    DPObj* v = dpDictValue(dict, "Decode");
    if (!v || v->type != DP_ARRAY) v = dpDictValue(dict, "D");
    uint8_t kind = data->colour.space;
    if (!v || v->type != DP_ARRAY || (kind != DP_CS_DEVICE_GRAY && kind != DP_CS_CAL_GRAY)) {
        // With no usable array, or in a space that is not gray, the first value is set to -1 and
        // `present` is left alone, so the image counts as having no Decode.
        data->decode.values[0] = -1.0f;
        return 0;
    }
    // Gray has one component, so one pair is enough: [1 0] gives 1 and 0, which inverts the image.
    // A missing or non-numeric entry fails the load, and `present` is set only once both values
    // are in.
    for (int i = 0; i < 2; i++) {
        DPObj* e = dpArrayGetObj(v->u.array, i);
        if (!e) return kvnErrorOr(KVN_ERR_RANGE);
        if (e->type == DP_INT)
            data->decode.values[i] = float(e->u.i);
        else if (e->type == DP_REAL)
            data->decode.values[i] = e->u.r;
        else
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "image decode array\n");
    }
    data->decode.present = 1;
    return 0;
}

// The long names and their short forms match exactly, with case: "A85" gives 1, "a85" gives 0, and
// so does null.
int dpIsAsciiFilterName(const char* name) {
    if (!name) return 0;
    return !strcmp(name, "AHx") || !strcmp(name, "ASCIIHexDecode") || !strcmp(name, "A85") ||
           !strcmp(name, "ASCII85Decode");
}

void dpImageDataRelease(DPDOC* doc, DPVisObj* obj) {
    // Follows the linked images until the link is null or leads to something that is not an image.
    for (DPImageObj* img = imageObj(obj); img; img = imageObj(img->linked)) {
        DPImageData* data = img->info ? img->info->data : nullptr;
        // Only heap data is freed. Pointer, length and flag are cleared together because several
        // objects can share this data: the next one finds the flag at 0 and does not free it
        // again. The document's total is reduced first, while the length is still known.
        if (data && data->dataOnHeap) {
            if (doc) doc->imageMemory -= data->dataLength;
            free(data->data);
            data->data = nullptr;
            data->dataLength = 0;
            data->dataOnHeap = 0;
        }
        if (img->kind == DP_VIS_IMAGE && img->xobject) {
            // Without its entry the stream is read from its dictionary at the next load. The key
            // is made from the stream, so the stream must still exist here.
            cache().erase(cacheKey(img->xobject));
            dpDictRemoveKey(img->xobject->dict, "PicInfo");
        }
    }
}

void dpImageForgetDoc(const DPDOC* doc) {
    auto& records = cache();
    if (!doc) {
        records.clear();
        return;
    }
    // The search begins at the document's lowest possible key and erases up to the first key of
    // another document. A null document, handled above, empties the whole cache.
    auto it = records.lower_bound({doc, nullptr});
    while (it != records.end() && it->first.first == doc) it = records.erase(it);
}

size_t dpImageCachedCount() { return cache().size(); }

void dpPageDeleteImageFiles(DPPage* page) {
    if (!page) return;
    for (DPTempFileNode* n = page->imageFiles; n;) {
        // Read before the node is freed, since the step to the next node needs it.
        DPTempFileNode* next = n->next;
        if (n->path[0] && kvnFileExists(n->path)) kvnDeleteFile(n->path);
        free(n);
        n = next;
    }
    // Clearing the head makes a second call harmless: it finds an empty list.
    page->imageFiles = nullptr;
}

// ---------------------------------------------------------------------------
// Accessors

DPPicInfo* dpImageGetPicInfo(DPVisObj* obj) {
    DPImageObj* img = imageObj(obj);
    return img ? img->info : nullptr;
}

DPImageData* dpPicInfoGetData(DPPicInfo* info) {
    if (!info || !info->data) return nullptr;
    // Derived data takes the place of the image's own when there is some; only one step is
    // followed.
    return info->data->derived ? info->data->derived : info->data;
}

int32_t dpImageGetBitsPerComponent(DPVisObj* obj) {
    DPPicInfo* info = dpImageGetPicInfo(obj);
    // Reads the image's own data, not the derived data that dpPicInfoGetData would prefer.
    return info && info->data ? info->data->bitsPerComponent : 0;
}

int dpImageIsInline(DPVisObj* obj) { return obj && obj->kind == DP_VIS_INLINE_IMAGE ? 1 : 0; }

DPObj* dpImageGetStreamObj(DPVisObj* obj) {
    DPImageObj* img = imageObj(obj);
    // Points into the image object, so it is valid only as long as the object is.
    return img ? &img->stream : nullptr;
}

DPObj* dpImageGetOPIDict(DPVisObj* obj) {
    DPImageObj* img = imageObj(obj);
    return img ? img->opi : nullptr;
}

DPName* dpImageGetResName(DPVisObj* obj) {
    DPImageObj* img = imageObj(obj);
    return img ? img->resName : nullptr;
}

DPVisObj* dpImageGetLinkedImage(DPVisObj* obj) {
    DPImageObj* img = imageObj(obj);
    return img ? img->linked : nullptr;
}

DPDict* dpImageGetStreamDict(DPVisObj* obj) {
    DPImageObj* img = imageObj(obj);
    if (!img) return nullptr;
    if (img->xobject) return dpStreamGetDict(img->xobject);
    return img->inlineStream ? dpStreamGetDict(img->inlineStream) : nullptr;
}

const char* dpImageGetFilterName(DPVisObj* obj) {
    DPDict* dict = dpImageGetStreamDict(obj);
    DPObj* f = dpDictValue(dict, "Filter");
    // The short key is tried for inline images only, because in an ordinary stream dictionary F is
    // a file specification.
    if (!f && dpImageIsInline(obj)) f = dpDictValue(dict, "F");
    // The first filter is the first to be undone when decoding: [/ASCII85Decode /DCTDecode] gives
    // "ASCII85Decode".
    if (f && f->type == DP_ARRAY) f = dpArrayGetObj(f->u.array, 0);
    return f && f->type == DP_NAME ? dpNameGetStr(f->u.name) : nullptr;
}

const char* dpImageGetName(DPVisObj* obj, int bracket) {
    // Shared by all calls: a bracketed name lasts only until the next one is made, so copy it to
    // keep it. Resource name Im1 gives "(Im1)"; the buffer holds 255 characters, and longer text
    // is cut.
    static char buffer[256];
    DPImageObj* img = imageObj(obj);
    if (!img) return nullptr;
    DPObj* v = img->xobject ? dpDictValue(dpStreamGetDict(img->xobject), "VanduName") : nullptr;
    if (v && v->type == DP_NAME) return dpNameGetStr(v->u.name);
    if (bracket && img->resName) {
        snprintf(buffer, sizeof buffer, "(%s)", dpNameGetStr(img->resName));
        return buffer;
    }
    return nullptr;
}

namespace {
// Inline images, missing keys and values that are not integers all give the default.
int32_t privateInt(DPVisObj* obj, const char* key, int32_t def) {
    DPImageObj* img = imageObj(obj);
    DPObj* v = img && img->xobject ? dpDictValue(dpStreamGetDict(img->xobject), key) : nullptr;
    return v && v->type == DP_INT ? v->u.i : def;
}
}  // namespace

int32_t dpImageGetScale(DPVisObj* obj) { return privateInt(obj, "VanduScale", 1); }
// The default is the character code of 'M', 77, so callers can compare the result with character
// constants.
int32_t dpImageGetAlignV(DPVisObj* obj) { return privateInt(obj, "VanduAlignV", 'M'); }
int32_t dpImageGetAlignH(DPVisObj* obj) { return privateInt(obj, "VanduAlignH", 'C'); }

DPObj* dpImageGetMask(DPStream* stream, int accept) {
    DPDict* dict = dpStreamGetDict(stream);
    DPObj* mask = dpDictValue(dict, "Mask");
    if (!mask) return nullptr;
    if (mask->type == DP_STREAM) return mask;
    if (mask->type != DP_ARRAY) return nullptr;
    DPObj* bpc = dpDictValue(dict, "BitsPerComponent");
    if (!bpc) bpc = dpDictValue(dict, "BPC");
    // A missing depth counts as one bit. For an 8-bit image a colour-key array is returned only
    // when `accept` is set, whereas a mask stream is returned at any depth.
    bool oneBit = !bpc || (bpc->type == DP_INT && bpc->u.i == 1);
    return oneBit || accept ? mask : nullptr;
}

DPObj* dpImageObjGetMask(DPVisObj* obj, int accept) {
    DPImageObj* img = imageObj(obj);
    if (!img) return nullptr;
    return dpImageGetMask(img->xobject ? img->xobject : img->inlineStream, accept);
}

DPStream* dpImageObjGetSMask(DPVisObj* obj) {
    DPObj* v = dpDictValue(dpImageGetStreamDict(obj), "SMask");
    return v && v->type == DP_STREAM ? v->u.stream : nullptr;
}

char* dpImageGetOPIName(DPVisObj* obj) {
    DPObj* opi = dpImageGetOPIDict(obj);
    DPDict* dict = dpObjAsDict(opi);
    if (!dict) return nullptr;
    // The name is looked for as F inside an F dictionary, then as F itself, then as ID; the first
    // string found wins.
    DPObj* s = dpDictValue(dpDictValueDict(dict, "F"), "F");
    if (!s || s->type != DP_STRING) s = dpDictValue(dict, "F");
    if (!s || s->type != DP_STRING) s = dpDictValue(dict, "ID");
    if (!s || s->type != DP_STRING || !s->u.str) return nullptr;
    const DPSTRING* str = s->u.str;
    size_t start = 0;
    // Keeps what follows the last separator of any of the three path styles. "disk:art/logo.lay"
    // leaves "logo.lay", and the ending is cut below to give "logo". A name ending in a separator
    // gives an empty string, not null.
    for (size_t i = 0; i < str->length; i++)
        if (str->bytes[i] == '/' || str->bytes[i] == ':' || str->bytes[i] == '\\') start = i + 1;
    size_t len = str->length - start;
    // The caller owns this buffer and has to free it.
    char* out = static_cast<char*>(kvnMalloc(len + 1, "opi image name"));
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "opi image name");
        return nullptr;
    }
    memcpy(out, str->bytes + start, len);
    out[len] = 0;
    if (len >= 4 && !strcmp(out + len - 4, ".lay")) out[len - 4] = 0;
    return out;
}

DPVisObj** dpPageGetImageArray(DPPage* page, int32_t* count, int withInline) {
    if (count) *count = 0;
    if (!page) return nullptr;
    int32_t n = 0;
    // The first pass only finds out how much room is needed. The group count does not take
    // withInline into account, so n can exceed the number of images; the second pass sets the real
    // count in `stored`.
    for (DPVisObj* o = page->listRoot.next; o; o = o->next) {
        if (dpVisObjIsGroup(o))
            dpGroupCountLeaves(o, &n);
        else if (o->kind == DP_VIS_IMAGE || (withInline && o->kind == DP_VIS_INLINE_IMAGE))
            n++;
    }
    DPVisObj** out =
        n ? static_cast<DPVisObj**>(kvnMalloc(sizeof(DPVisObj*) * size_t(n), "dpPageGetImageArray"))
          : nullptr;
    if (n && !out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpPageGetImageArray");
        return nullptr;
    }
    int32_t stored = 0;
    // The limit of n guards the array, and the group helper receives the same limit.
    for (DPVisObj* o = page->listRoot.next; o && stored < n; o = o->next) {
        if (dpVisObjIsGroup(o))
            dpGroupCollectImages(o, out, n, &stored, withInline);
        else if (o->kind == DP_VIS_IMAGE || (withInline && o->kind == DP_VIS_INLINE_IMAGE))
            out[stored++] = o;
    }
    // Null is returned both for no images and for failed memory; the error state tells them apart,
    // which is why it is cleared here.
    if (!stored) {
        free(out);
        kvnErrorClear();  // an image-less page is no failure
        return nullptr;
    }
    // Set only on success, so the count stays 0 on the other ways out. The caller frees the array
    // but not the objects in it, which belong to the page.
    if (count) *count = stored;
    return out;
}
