// Soft masks of image objects as the rasteriser and the image writers ask for
// them. A mask stream is read as gray through a private copy of the stream
// whose dictionary says so: the document's own stream keeps its entries (a
// saved stencil mask with a ColorSpace would be invalid).
#include "dpd/content/image/dpimage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvncolor.h"
#include "global/io/kvnfile.h"

namespace {

// Block size of a mask's own arena.
constexpr uint64_t kMaskArenaBlock = 16384;

// The soft mask's dictionary: the stream's, or the dictionary itself.
DPDict* maskDict(DPObj* mask) {
    // Covers both forms a soft mask takes: a mask image arrives as a stream, a graphics state's
    // mask as a dictionary. Any other type gives none, which callers treat as having no mask.
    if (!mask) return nullptr;
    if (mask->type == DP_STREAM) return dpStreamGetDict(mask->u.stream);
    if (mask->type == DP_DICT) return mask->u.dict;
    return nullptr;
}

bool isLuminosity(DPDict* dict) {
    // An S that is missing or is no name counts as not Luminosity, the same answer as for an Alpha
    // mask.
    DPObj* s = dpDocDictValue(dpDictGetDoc(dict), dict, "S");
    return s && s->type == DP_NAME && strcmp(dpNameGetStr(s->u.name), "Luminosity") == 0;
}

// The mask stream as an Image object in the arena, its samples read as gray.
DPVisObj* maskStreamImage(DPPage* page, DPVisObj* masked, DPStream* maskStream, KVNChain* arena,
                          const DPMatrix* matrix) {
    // The failure returns down to the dpStreamCopy call need no clean-up of their own: what was
    // made so far was created in the arena, which dpVisObjBuildSoftMaskFrom destroys when it gets
    // no result.
    DPDOC* doc = page->doc;
    DPStream* copy = dpStreamCreate(doc, arena);
    DPDict* dict = dpDictCreateInArena(doc, arena);
    if (!copy || !dict) return nullptr;
    if (dpDictCopyContents(dict, dpStreamGetDict(maskStream))) return nullptr;
    // Dropped from the private copy only; the document's dictionary keeps its entry.
    dpDictRemoveKey(dict, "PicInfo");
    DPObj gray;
    if (dpDictPutValue(dict, "ColorSpace", dpObjSetName("DeviceGray", &gray))) return nullptr;
    auto* img = static_cast<DPImageObj*>(dpVisObjCreate(arena, DP_VIS_IMAGE, nullptr));
    if (!img) return nullptr;
    // The copy's feeds are heap records: from here on they are freed on
    // every way out.
    dpStreamCopy(copy, maskStream);
    // Both setters come after dpStreamCopy, so that the mask's arena and the gray dictionary are
    // what the copy ends up with, whatever was taken over from the document's stream.
    dpStreamSetArena(copy, arena);
    dpStreamSetDict(copy, dict);
    img->xobject = copy;
    // The loader places the image with the current state: a fresh one, and
    // the page's own given back afterwards.
    DPVGState saved = page->gstate;
    dpGStateInit(&page->gstate, nullptr);
    int rc = dpImageObjectInit(page->parseContext, img, copy, nullptr);
    page->gstate = saved;
    // The state is already given back when the result is tested, so a failed load cannot leave the
    // page with the fresh one. The heap feeds must go here, because destroying the arena would not
    // free them.
    if (rc) {
        dpImageDataRelease(doc, img);
        dpStreamFreeFeeds(copy);
        return nullptr;
    }
    DPPicInfo* info = img->info;
    // A stencil used as a mask paints with its stencil colour, so that is set to DeviceGray 1.0,
    // which is full opacity in a soft mask.
    dpColourSetBlack(&info->stencilColour);
    info->stencilColour.space = DP_CS_DEVICE_GRAY;
    info->stencilColour.count = 1;
    info->stencilColour.comps[0] = 1.0f;
    if (dpImagePreLoad(page, img) != 0) {
        dpImageDataRelease(doc, img);
        dpStreamFreeFeeds(copy);
        return nullptr;
    }
    dpStreamCloseFeeds(copy);
    // Has to precede the clearing of the links below, since the header comes from an object that
    // sits in the page's lists.
    dpVisObjCopyHeader(img, masked);
    // The mask image is linked into no list.
    img->next = img->prev = img->parent = nullptr;
    img->parentStamp = 0;
    // Set after the load, because the loader placed the image by the fresh graphics state and not
    // by where the masked object lies.
    if (matrix) info->matrix = *matrix;
    return img;
}

// A group mask's form run into a detached list in the arena.
DPVisObj* maskGroupList(DPPage* page, DPVisObj* masked, DPDict* mask, KVNChain* arena,
                        const DPMatrix* matrix, int* kind, int* isolated,
                        DPSoftMaskBackdrop* backdrop) {
    DPDOC* doc = page->doc;
    // The starting matrix is the caller's, or the identity without one; a masked Form group puts
    // its own form matrix in its place. The mask form's Matrix entry, when there is one, is read
    // into m after that.
    DPMatrix m = matrix ? *matrix : DPMatrix{1, 0, 0, 1, 0, 0};
    if (dpVisObjIsFormGroup(masked)) m = static_cast<DPFormGroupObj*>(masked)->formMatrix;
    DPObj* g = dpDocDictValue(doc, mask, "G");
    if (!g || g->type != DP_STREAM) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "soft mask without its group form");
        return nullptr;
    }
    DPStream* form = g->u.stream;
    DPDict* formDict = dpStreamGetDict(form);
    if (DPObj* fm = dpDocDictValue(doc, formDict, "Matrix")) {
        if (fm->type != DP_ARRAY || dpMatrixFromArray(&m, fm->u.array) != 0) {
            KVN_ERROR(KVN_ERR_TYPE_CHECK, "soft mask form Matrix is no array of six numbers");
            return nullptr;
        }
    }
    // The page's marked-content state is put aside while the mask's form runs and is restored
    // straight after, before any return, so that marks in the mask's content do not mix with those
    // of the page being parsed.
    int32_t index = 0;
    void* marking = dpParseContextSaveMarking(page->parseContext, &index);
    dpParseContextResetMarking(page->parseContext);
    DPVisObj* first = dpPageParseStreamToVisList(page, form, arena, nullptr, &m, masked);
    dpParseContextRestoreMarking(page->parseContext, marking, index);
    // The backdrop is filled only inside this branch, so a caller that wants it must ask for
    // isolation as well. It is left untouched when the form has no Group, the mask is not
    // Luminosity, or BC is not an array; the caller should therefore clear it first.
    if (isolated) {
        *isolated = 0;
        if (DPDict* group = dpObjAsDict(dpDocDictValue(doc, formDict, "Group"))) {
            DPObj* i = dpDocDictValue(doc, group, "I");
            *isolated = i && i->type == DP_BOOL && i->u.i ? 1 : 0;
            DPObj* cs = dpDocDictValue(doc, group, "CS");
            DPObj* bc = dpDocDictValue(doc, mask, "BC");
            int32_t count = 0;
            // Only a colour space given by name is recognised. One given as an array yields kind
            // 0, and then no backdrop is reported.
            uint8_t space = cs && cs->type == DP_NAME
                                ? dpColourSpaceKindFromName(dpNameGetStr(cs->u.name), &count)
                                : 0;
            if (backdrop && isLuminosity(mask) && space && count > 0 && bc &&
                bc->type == DP_ARRAY) {
                backdrop->space = space;
                backdrop->count = uint8_t(count);
                // Entries that are not numbers become 0: for a three-component space, a BC of [1
                // null 0.5] is stored as 1, 0, 0.5. The second bound keeps the writes inside
                // comps.
                for (int32_t k = 0; k < count && k < 32; k++) {
                    DPObj* e = dpDocResolve(doc, dpArrayGetObj(bc->u.array, k));
                    backdrop->comps[k] =
                        e && (e->type == DP_INT || e->type == DP_REAL) ? dpObjNumberToFloat(e) : 0;
                }
            }
        }
    }
    if (!first) return nullptr;
    // The first object alone decides the kind, and only its samples are read here; siblings may
    // still follow it. If reading fails, the images of the whole list are released, because the
    // caller then just destroys the arena.
    if (dpVisObjIsImage(first)) {
        if (dpImagePreLoad(page, first) != 0) {
            dpVisListReleaseImages(doc, first);
            return nullptr;
        }
        *kind = DP_SOFT_MASK_IMAGE;
    } else {
        *kind = DP_SOFT_MASK_LIST;
    }
    return first;
}

// The decoded width wins only when it is larger: a width of 100 with a decoded width of 200
// measures 200, while a decoded width of 0 leaves 100.
int32_t pixelWidth(const DPPicInfo* info) {
    return info->width > info->decodedWidth ? info->width : info->decodedWidth;
}
int32_t pixelHeight(const DPPicInfo* info) {
    return info->height > info->decodedHeight ? info->height : info->decodedHeight;
}

// The object's box on the page, turned upright.
DPRect uprightBox(DPVisObj* obj) {
    DPRect box{};
    // An object with linked images stands for a whole run, so its own quad would measure just one
    // piece.
    if (dpVisObjHasLinkedImage(obj)) {
        box = obj->bbox;
    } else {
        DPQuad q = obj->quad;
        // The tilt is that of the edge from p0 to p3, in degrees. With p0 at (0,0) and p3 at
        // (0,100) it is 90, so the quad is turned back by 90 about its centre and the edge of 100
        // becomes the box's width. Tilts up to 0.0005 degrees count as upright.
        double angle = std::atan2(double(q.p3.y) - q.p0.y, double(q.p3.x) - q.p0.x) * 180 / M_PI;
        if (std::fabs(angle) > 0.0005) {
            DPPoint c;
            quadCentre(&c, &q);
            dpQuadRotate(&q, -angle, c.x, c.y);
        }
        quadBounds(&box, &q);
    }
    rectNormalise(&box);
    return box;
}

// 8-bit DeviceGray, RGB, CMYK and their Cal kinds.
bool exportableKind(uint8_t space) { return space >= DP_CS_DEVICE_GRAY && space <= DP_CS_CAL_CMYK; }
bool isCMYK(uint8_t space) { return space == DP_CS_DEVICE_CMYK || space == DP_CS_CAL_CMYK; }

}  // namespace

int dpVisObjSoftMaskIsLuminosity(DPVisObj* obj) {
    DPDict* dict = maskDict(dpVisObjGetSoftMask(obj));
    return dict && isLuminosity(dict) ? 1 : 0;
}

// Siblings are walked in a loop and only groups recurse, so the stack depth follows the nesting of
// groups and not the length of the list. The first hit ends the search.
int dpVisListHasLuminosityMask(DPVisObj* first) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpVisObjSoftMaskIsLuminosity(o)) return 1;
        if (dpVisObjIsGroup(o) && dpVisListHasLuminosityMask(dpGroupGetFirstChild(o))) return 1;
    }
    return 0;
}

DPVisObj* dpVisObjBuildSoftMaskImage(DPPage* page, DPVisObj* obj, int* luminosity,
                                     KVNChain** arenaOut, const DPMatrix* matrix, int* kind,
                                     int* isolated, DPSoftMaskBackdrop* backdrop) {
    return dpVisObjBuildSoftMaskFrom(page, obj, dpVisObjGetSoftMask(obj), luminosity, arenaOut,
                                     matrix, kind, isolated, backdrop);
}

DPVisObj* dpVisObjBuildSoftMaskFrom(DPPage* page, DPVisObj* obj, DPObj* mask, int* luminosity,
                                    KVNChain** arenaOut, const DPMatrix* matrix, int* kind,
                                    int* isolated, DPSoftMaskBackdrop* backdrop) {
    // Cleared before any check, so that after a failure the caller can hand its mask and arena to
    // dpSoftMaskImageFree without testing them.
    if (arenaOut) *arenaOut = nullptr;
    if (!page || !page->doc || !mask || (mask->type != DP_STREAM && mask->type != DP_DICT))
        return nullptr;
    KVNChain* arena = kvnChainCreate(kMaskArenaBlock);
    if (!arena) return nullptr;
    int k = 0;
    DPVisObj* result = nullptr;
    // A mask stream leaves luminosity, isolated and backdrop untouched, and a group mask only ever
    // sets luminosity to 1. Callers that read these values must initialise them.
    if (mask->type == DP_STREAM) {
        result = maskStreamImage(page, obj, mask->u.stream, arena, matrix);
        k = DP_SOFT_MASK_IMAGE;
    } else {
        result = maskGroupList(page, obj, mask->u.dict, arena, matrix, &k, isolated, backdrop);
        if (result && luminosity && isLuminosity(mask->u.dict)) *luminosity = 1;
    }
    // Both builders have released their heap samples and feeds by the time they return none, so
    // only the arena is left to destroy.
    if (!result) {
        kvnChainDestroy(arena, __FILE__, __LINE__);
        return nullptr;
    }
    if (kind) *kind = k;
    if (arenaOut) {
        *arenaOut = arena;
    } else {
        // Nobody to own it: the caller only wanted the answer.
        dpSoftMaskImageFree(page->doc, result, arena);
        return nullptr;
    }
    return result;
}

void dpSoftMaskImageFree(DPDOC* doc, DPVisObj* mask, KVNChain* arena) {
    // A lone image may be one built by maskStreamImage, whose private stream copy holds heap feeds
    // that must be freed along with the samples. Anything linked to siblings, or not an image, is
    // released as a list.
    if (mask && !mask->next && !mask->prev && dpVisObjIsImage(mask)) {
        auto* img = static_cast<DPImageObj*>(mask);
        dpImageDataRelease(doc, mask);
        if (img->xobject) dpStreamFreeFeeds(img->xobject);
    } else if (mask) {
        dpVisListReleaseImages(doc, mask);
    }
    // Comes last: the objects live in the arena, and the pointers to their heap samples and feeds
    // are lost with it.
    if (arena) kvnChainDestroy(arena, __FILE__, __LINE__);
}

void dpImageComputeResolution(DPPage* page, DPVisObj* obj, double* xres, double* yres,
                              double* widthInches, double* heightInches) {
    double xr = 0, yr = 0, wi = 0, hi = 0;
    if (obj) {
        DPRect box = uprightBox(obj);
        // Page units are points, 72 to the inch. A box 144 points wide is 2 inches, so an image
        // 300 pixels wide comes out at 150 pixels per inch. The inches are the object's own even
        // when the mask supplies the pixels.
        wi = (double(box.right) - box.left) / 72;
        hi = (double(box.top) - box.bottom) / 72;
        DPVisObj* measured = obj;
        DPVisObj* mask = nullptr;
        KVNChain* arena = nullptr;
        // An image with a colour key mask is measured by its own pixels, so no soft mask is built
        // for it.
        if (page && dpVisObjGetSoftMask(obj) &&
            !(dpVisObjIsImage(obj) && dpImageHasColourKeyMask(obj))) {
            int kind = 0;
            DPPicInfo* info = dpImageGetPicInfo(obj);
            mask =
                dpVisObjBuildSoftMaskImage(page, obj, nullptr, &arena,
                                           info ? &info->matrix : nullptr, &kind, nullptr, nullptr);
            // A mask that came out as a list has no single pixel size, so the object itself stays
            // the one measured.
            if (mask && kind == DP_SOFT_MASK_IMAGE && dpVisObjIsImage(mask)) measured = mask;
            kvnErrorClear();  // a mask that cannot be built leaves the image's own measure
        }
        double pw = 0, ph = 0;
        bool measurable = false;
        if (dpVisObjIsImage(measured)) {
            if (DPPicInfo* info = dpImageGetPicInfo(measured)) {
                pw = pixelWidth(info);
                ph = pixelHeight(info);
                measurable = true;
            }
        } else if (dpVisObjIsFormGroup(measured)) {
            // Form groups are measured as the forms they start, by their box.
            DPRect b = measured->bbox;
            rectNormalise(&b);
            // One point counts as one pixel, so the result is close to 72 where the box and the
            // quad agree. For a width of 100.4 points it is 100 / (100.4 / 72), about 71.7.
            pw = std::round(double(b.right) - b.left);
            ph = std::round(double(b.top) - b.bottom);
            measurable = true;
        }
        if (measurable) {
            // An empty box gives resolution 0 instead of a division by zero.
            xr = wi > 0 ? pw / wi : 0;
            yr = hi > 0 ? ph / hi : 0;
        }
        if (mask || arena) dpSoftMaskImageFree(page->doc, mask, arena);
    }
    if (xres) *xres = xr;
    if (yres) *yres = yr;
    if (widthInches) *widthInches = wi;
    if (heightInches) *heightInches = hi;
}

int dpImagePrepareExportMask(DPPage* page, DPVisObj* image, int mode, DPImageExport* out) {
    if (!page || !page->doc || !out || !dpVisObjIsImage(image)) return 0;
    DPPicInfo* info = dpImageGetPicInfo(image);
    DPImageData* data = info ? info->data : nullptr;
    if (!data || data->imageMask || dpImageDataBits(data) != 8 ||
        !exportableKind(data->colour.space))
        return 0;
    // The same choice of size as in dpImagePreLoad, so the length expected below matches what that
    // reads. Both are taken before the samples are read, since a stream that falls slightly short
    // makes the loader lower info->height.
    const int32_t width = info->savedWidth ? info->savedWidth : info->width;
    const int32_t height = info->savedHeight ? info->savedHeight : info->height;
    const int comps = dpImageDataComponents(data);
    if (width <= 0 || height <= 0 || comps <= 0) return 0;
    KVNChain* arena = nullptr;
    int kind = 0;
    DPVisObj* mask = dpVisObjBuildSoftMaskImage(page, image, nullptr, &arena, &info->matrix, &kind,
                                                nullptr, nullptr);
    // Runs on every return from here on. The mask's samples are needed until the merge loop is
    // done; the merged buffer holds copies, so nothing in the result points into the arena.
    KVN_ON_EXIT { dpSoftMaskImageFree(page->doc, mask, arena); };
    DPPicInfo* maskInfo = mask && kind == DP_SOFT_MASK_IMAGE ? dpImageGetPicInfo(mask) : nullptr;
    DPImageData* maskData = maskInfo ? maskInfo->data : nullptr;
    // The mask is never scaled: its samples must pair one to one with the image's pixels. A mask
    // stream that arrived short had its height lowered while loading and fails the comparison
    // here.
    if (!maskData || !maskData->data || dpImageDataBits(maskData) != 8 ||
        dpImageDataComponents(maskData) != 1 || maskData->colour.space != DP_CS_DEVICE_GRAY ||
        maskInfo->width != width || maskInfo->height != height)
        return 0;
    // The loader also returns 0 when the image has no stream to read, so the samples themselves
    // have to be checked too.
    if (dpImagePreLoad(page, image) != 0 || !data->data) return 0;
    const int64_t pixels = int64_t(width) * height;
    // Keeps the merge loop inside both buffers. A 100 x 50 RGB image needs 15000 bytes and its
    // mask 5000; with fewer in either, nothing is prepared.
    if (data->dataLength < pixels * comps || maskData->dataLength < pixels) return 0;
    // Gray gives 2 channels and RGB 4. CMYK gives 5 in mode 1; in other modes it becomes RGB plus
    // mask, which is 4.
    const bool toRGB = mode != 1 && isCMYK(data->colour.space);
    const int outComps = toRGB ? 4 : comps + 1;
    const int64_t length = pixels * outComps;
    // This limit also guarantees that the length fits the 32-bit mergedLength stored at the end.
    if (length > DP_IMAGE_MAX_BYTES) return 0;
    auto* merged = static_cast<uint8_t*>(calloc(size_t(length), 1));
    if (!merged) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpImagePrepareExportMask munged image");
        return 0;
    }
    const uint8_t* source = data->data;
    uint8_t* rgb = nullptr;
    int srcComps = comps;
    if (toRGB) {
        rgb = static_cast<uint8_t*>(malloc(size_t(pixels * 4)));
        if (!rgb) {
            free(merged);
            KVN_ERROR(KVN_ERR_NO_MEMORY, "dpImagePrepareExportMask convert CMYK buffer");
            return 0;
        }
        convertCMYKtoRGB(rgb, data->data, pixels * 4);
        source = rgb;
        srcComps = 3;
    }
    // Pixels are interleaved with the mask last. For RGB, pixel 2 takes source bytes 6 to 8 into
    // merged bytes 8 to 10, and its mask sample goes into byte 11.
    for (int64_t p = 0; p < pixels; p++) {
        memcpy(merged + p * outComps, source + p * srcComps, size_t(srcComps));
        merged[p * outComps + srcComps] = maskData->data[p];
    }
    free(rgb);
    // The merged image is read back through a file, like any stream-backed
    // image.
    char path[512] = {};
    bool ok = kvnTempFile(path) == 0;
    if (ok) {
        FILE* f = fopen(path, "wb");
        ok = f && fwrite(merged, 1, size_t(length), f) == size_t(length);
        // Buffered bytes may only reach the disk at the close, so a failed close counts as a
        // failed write.
        if (f && fclose(f) != 0) ok = false;
    }
    // Each step yields none when the one before it failed, so the single test of value below
    // covers the file, the stream, the feed and the allocation.
    DPStream* stream = ok ? dpStreamCreate(page->doc, nullptr) : nullptr;
    DPFeed* feed = stream ? dpFileFeedCreate(path, 0, length) : nullptr;
    auto* value = feed ? static_cast<DPObj*>(calloc(1, sizeof(DPObj))) : nullptr;
    if (!value) {
        // The feed is not yet attached to the stream here, so it has to be freed separately.
        if (feed) dpFeedFree(feed);
        dpStreamFree(stream);
        if (path[0]) unlink(path);
        free(merged);
        if (ok && !kvnErrorCode())
            KVN_ERROR(KVN_ERR_NO_MEMORY, "dpImagePrepareExportMask munged stream object");
        return 0;
    }
    dpStreamSetFeed(stream, feed);
    dpStreamSetLength(stream, uint64_t(length));
    value->type = DP_STREAM;
    value->u.stream = stream;
    // The record is written only once nothing can fail any more, so a return of 0 leaves it as the
    // caller zero-filled it. ownData merely notes the image's present samples; the data record
    // still points at them until the caller swaps in the merged buffer.
    snprintf(out->path, sizeof out->path, "%s", path);
    out->components = outComps;
    out->stream = stream;
    out->streamValue = value;
    out->merged = merged;
    out->mergedLength = int32_t(length);
    out->ownData = data->data;
    out->ownDataLength = data->dataLength;
    return 1;
}

void dpImageExportMaskFree(DPImageExport* record, DPImageData* data) {
    if (!record) return;
    // The merged pointer marks a record that was prepared. It is cleared below, so a second call
    // frees nothing twice.
    if (record->merged) {
        dpStreamFree(record->stream);
        if (record->path[0]) unlink(record->path);
        free(record->streamValue);
        free(record->merged);
        record->merged = nullptr;
        record->stream = nullptr;
        record->streamValue = nullptr;
        record->path[0] = 0;
    }
    // Pass the data record only with a record that was prepared: in a zero-filled one ownData is
    // none, and the image would lose its samples. The merged buffer is already freed at this
    // point, so a data record still pointing at it must be passed here.
    if (data) {
        data->data = record->ownData;
        data->dataLength = record->ownDataLength;
    }
}

void dpImageDataFree(DPDOC* doc, DPImageData* data, int keep) {
    if (!data) return;
    // The derived copy goes even with keep, and its length is taken off the total whether or not
    // its bytes are on the heap.
    if (DPImageData* derived = data->derived) {
        if (doc) doc->imageMemory -= derived->dataLength;
        if (derived->dataOnHeap) free(derived->data);
        free(derived);
        data->derived = nullptr;
    }
    if (keep) return;
    // Inline images keep their samples in the page's object arena and were never added to the
    // total, so these are neither freed nor subtracted.
    if (data->dataOnHeap) {
        if (doc) doc->imageMemory -= data->dataLength;
        free(data->data);
    }
    // With the pointer cleared, a later dpImagePreLoad reads the samples from the stream again; it
    // returns at once while the pointer is set.
    data->data = nullptr;
    data->dataLength = 0;
    data->dataOnHeap = 0;
}
