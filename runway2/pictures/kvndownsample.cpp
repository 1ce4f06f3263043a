// Image downsampling of a page through the image library.
#include "runway2/pictures/kvndownsample.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnmagick.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicexport.h"

namespace {

// Images smaller than this either way are never resampled.
constexpr int32_t kSmallImage = 50;
// Pixels kept around the visible part of a cropped image.
constexpr double kCropMargin = 10;

// One class's share of the settings, so that the code after classOf need not branch on the kind
// again.
struct ClassSettings {
    int32_t threshold, target, output, quality;
};

// One-bit images have no quality setting, so the default branch, which also takes a kind outside
// the enum, answers quality 0.
ClassSettings classOf(const KVNDownsampleSettings* s, int32_t kind) {
    switch (kind) {
    case KVN_DS_COLOUR:
        return {s->colourThreshold, s->colourTarget, s->colourOutput, s->colourQuality};
    case KVN_DS_GREY: return {s->greyThreshold, s->greyTarget, s->greyOutput, s->greyQuality};
    default: return {s->monoThreshold, s->monoTarget, s->monoOutput, 0};
    }
}

// A missing page, document or runway gives null instead of a progress.
KVNProgress* progressOf(KVNPage* page) {
    return page && page->doc && page->doc->runway ? page->doc->runway->progress : nullptr;
}

// The kind of coding of the image's samples: the feed kind of its last
// decode filter (DCT, JPX, two-dimensional CCITT fax), else 0.
int32_t sourceCoding(DPVisObj* image) {
    DPDict* dict = dpImageGetStreamDict(image);
    if (!dict) return 0;
    DPDOC* doc = dict->doc;
    const bool inlineImage = dpImageIsInline(image);
    DPObj* filter = dpDocResolve(doc, dpDictRawValue(dict, "Filter"));
    // Inline images may write the filter and its parameters under the short keys, so these are
    // tried when the long ones are absent; other images are read by the long keys alone.
    if (!filter && inlineImage) filter = dpDictValue(dict, "F");
    DPObj* parms = dpDocResolve(doc, dpDictRawValue(dict, "DecodeParms"));
    if (!parms && inlineImage) parms = dpDictValue(dict, "DP");
    if (filter && filter->type == DP_ARRAY) {
        // Filters are listed in decoding order, so the last one yields the samples: [FlateDecode
        // DCTDecode] counts as DCT. The parameters must come from the same position when they are
        // an array too. An empty array leaves no filter, and the answer is 0.
        const int32_t last = dpArrayLen(filter->u.array) - 1;
        filter = last >= 0 ? dpDocResolve(doc, dpArrayGetObj(filter->u.array, last)) : nullptr;
        if (parms && parms->type == DP_ARRAY)
            parms = last >= 0 ? dpDocResolve(doc, dpArrayGetObj(parms->u.array, last)) : nullptr;
    }
    if (!filter || filter->type != DP_NAME) return 0;
    const char* name = dpNameGetStr(filter->u.name);
    if (!strcmp(name, "DCTDecode") || !strcmp(name, "DCT")) return DP_FEED_DCT;
    if (!strcmp(name, "JPXDecode")) return DP_FEED_JPX;
    if (strcmp(name, "CCITTFaxDecode") && strcmp(name, "CCF")) return 0;
    DPDict* p = dpObjAsDict(parms);
    DPObj* k = p ? dpDocResolve(doc, dpDictRawValue(p, "K")) : nullptr;
    // A negative K means purely two-dimensional coding (group 4). A missing, zero or positive K
    // counts as plain fax; dsChooseOutput uses the difference to keep one-bit images in their own
    // coding.
    return k && dpObjGetInt(k) < 0 ? DP_FEED_FAX4 : DP_FEED_FAX;
}

// The visible area of the image on the page (page space, normalised): its
// clip group's box, else the crop box cut to the image's box.
DPRect visibleArea(DPPage* page, DPVisObj* image, bool* clipped) {
    // Both boxes are copied before normalising, so the page and the image keep theirs.
    DPRect crop = page->cropBox, box = image->bbox, area{};
    rectNormalise(&crop);
    rectNormalise(&box);
    DPVisObj* clip = picEnclosingClipGroup(image);
    *clipped = clip != nullptr;
    if (clip) {
        // The group's box is taken whole, without cutting it to the crop box. It can therefore
        // reach outside the page's visible part, which processImage checks for.
        area = clip->bbox;
        rectNormalise(&area);
    } else {
        rectIntersect(&area, &crop, &box);
    }
    return area;
}

bool inside(const DPRect& inner, const DPRect& outer) {
    // Shared edges count as inside, so an area that exactly fills the crop box needs no clipping.
    return inner.left >= outer.left && inner.right <= outer.right && inner.bottom >= outer.bottom &&
           inner.top <= outer.top;
}

// Whether the resources (their forms' resources too, to a bounded depth)
// name an image XObject; a page whose resources name none has no image to
// take, and its content need not be parsed to learn so.
bool resourcesNameImage(DPDOC* doc, DPDict* resources, int depth, std::vector<DPDict*>* seen) {
    // The depth limit ends very deep nesting, and the list of visited dictionaries ends loops
    // where a form leads back to resources already being searched.
    if (!resources || depth > DP_FORM_MAX_DEPTH) return false;
    // False here means "nothing new": had the earlier visit found an image, the whole search would
    // have ended with true.
    if (std::find(seen->begin(), seen->end(), resources) != seen->end()) return false;
    seen->push_back(resources);
    DPDict* xobjects = dpObjAsDict(dpDocResolve(doc, dpDictRawValue(resources, "XObject")));
    for (int32_t i = 0; xobjects && i < xobjects->count; i++) {
        DPObj* value = dpDocResolve(doc, &xobjects->entries[i].value);
        // An XObject is normally a stream, so its Subtype is read from the stream's dictionary.
        DPDict* dict = dpObjDictOrStreamDict(value);
        DPObj* subtype = dict ? dpDocResolve(doc, dpDictRawValue(dict, "Subtype")) : nullptr;
        if (dpObjIsName(subtype, "Image")) return true;
        if (dpObjIsName(subtype, "Form") &&
            resourcesNameImage(doc,
                               dpObjAsDict(dpDocResolve(doc, dpDictRawValue(dict, "Resources"))),
                               depth + 1, seen))
            return true;
    }
    return false;
}

// Temporary files of one image: removed at scope end unless kept.
struct TempFiles {
    // An empty name means there is nothing to remove. Clearing the first character is how
    // processImage tells the destructor that a file is already gone or now belongs to the
    // document.
    char exported[KVN_PATH_SIZE] = "";
    char result[KVN_PATH_SIZE] = "";
    ~TempFiles() {
        if (exported[0]) unlink(exported);
        if (result[0]) unlink(result);
    }
};

// The part of the unit square of image space kept by a crop, and the crop
// in pixels (rows from the top); false when nothing is to be cropped.
struct Crop {
    double u0, v0, u1, v1;
    int32_t x, y, width, height;
};

// Takes the area back into the image's unit square through the inverse matrix, widens it by the
// margin, clamps it and rounds it to pixels. For an image 400 pixels wide placed 200 units wide at
// x = 0, an area from x = 50 to 100 gives u 0.25 to 0.5, with the margin 0.225 to 0.525, so pixels
// 90 to 210 are kept.
bool findCrop(const DPMatrix& m, const DPRect& area, int32_t pixelWidth, int32_t pixelHeight,
              Crop* crop) {
    DPMatrix inverse;
    // A matrix without an inverse gives no way back from the page to pixels, so such an image is
    // not cropped.
    if (pixelWidth <= 0 || pixelHeight <= 0 || calcInverseMatrix(&inverse, &m)) return false;
    const float xs[2] = {area.left, area.right}, ys[2] = {area.bottom, area.top};
    // The start values lie beyond any real coordinate, so the first corner replaces them. All four
    // corners are needed because a rotated or skewed image may have its extremes at any of them;
    // the result is the box around the area in image space.
    double u0 = 1e30, v0 = 1e30, u1 = -1e30, v1 = -1e30;
    for (float x : xs)
        for (float y : ys) {
            float u = 0, v = 0;
            dpMatrixTransformXY(&u, &v, &inverse, x, y);
            u0 = std::min(u0, double(u));
            u1 = std::max(u1, double(u));
            v0 = std::min(v0, double(v));
            v1 = std::max(v1, double(v));
        }
    // The margin is counted in pixels, while u and v run from 0 to 1, hence the division.
    u0 -= kCropMargin / pixelWidth;
    u1 += kCropMargin / pixelWidth;
    v0 -= kCropMargin / pixelHeight;
    v1 += kCropMargin / pixelHeight;
    // This test must come before the clamping, which would turn an area beside the image into an
    // empty or reversed range.
    if (u1 <= 0 || v1 <= 0 || u0 >= 1 || v0 >= 1) return false;  // misses the image
    u0 = std::max(0.0, u0);
    v0 = std::max(0.0, v0);
    u1 = std::min(1.0, u1);
    v1 = std::min(1.0, v1);
    if (u0 <= 0 && v0 <= 0 && u1 >= 1 && v1 >= 1) return false;  // covers all of it
    const auto x0 = int32_t(std::lround(u0 * pixelWidth)),
               x1 = int32_t(std::lround(u1 * pixelWidth));
    // v grows upwards but pixel rows count from the top, so the ends swap: with 200 rows, v from
    // 0.5 to 1 becomes rows 0 to 100.
    const auto y0 = int32_t(std::lround((1 - v1) * pixelHeight));
    const auto y1 = int32_t(std::lround((1 - v0) * pixelHeight));
    // A remainder of one pixel or less in either direction is not worth a crop, and the image
    // stays whole.
    if (x1 - x0 <= 1 || y1 - y0 <= 1) return false;
    // The placement follows the whole pixels kept.
    *crop = Crop{double(x0) / pixelWidth,
                 1 - double(y1) / pixelHeight,
                 double(x1) / pixelWidth,
                 1 - double(y0) / pixelHeight,
                 x0,
                 y0,
                 x1 - x0,
                 y1 - y0};
    return true;
}

// Puts the result file in the image's place at the placement; the new
// object in `inserted`. 0 or the placement's error.
int replaceImage(DPPage* page, DPVisObj* image, const char* path, const DPMatrix& placement,
                 DPVisObj** inserted) {
    // The old image serves as the reference object of the placement. The matrix the placement
    // arrives at is only a first fit, set right further down.
    DPPlaceInfo info{};
    DPRect changed{};
    info.target = page->doc;
    info.targetPage = page->pageNum;
    info.sourcePath = path;
    info.refObject = image;
    info.replaceOntoQuad = 1;
    info.ownBox = 1;
    info.noUndo = 1;
    info.fitType = DP_FIT_STRETCH;
    info.changedArea = &changed;
    if (int rc = dpPageInsertImage(&info)) return rc;
    if (!info.inserted) return KVN_FAIL(KVN_ERR_INTERNAL, "The placement made no image");
    // The new image stays in the old one's optional-content group.
    DPDict* from = dpImageGetStreamDict(image);
    DPDict* to = dpImageGetStreamDict(info.inserted);
    // The entry is passed on as it stands, without resolving it. With either dictionary missing,
    // or no such entry, nothing is copied.
    if (DPObj* oc = from && to ? dpDictRawValue(from, "OC") : nullptr)
        if (int rc = dpDictPutValue(to, "OC", oc)) return rc;
    // The quad fit loses a mirrored matrix; the image takes the exact one.
    DPPicInfo* placed = dpImageGetPicInfo(info.inserted);
    // Without picture information the matrix is read from the image object itself.
    DPMatrix now = placed ? placed->matrix : static_cast<DPImageObj*>(info.inserted)->loadMatrix;
    DPMatrix inverse, correction;
    if (calcInverseMatrix(&inverse, &now) == 0) {
        // The correction undoes the present matrix and then applies the wanted one, so that
        // applied on top of the present matrix it leaves exactly `placement`. If the fit scaled x
        // by 100 and the placement asks for -100, the correction scales x by -1.
        dpMatrixConcat(&correction, &inverse, &placement);
        if (int rc = dpVisObjApplyMatrix(page, info.inserted, &correction, 1)) return rc;
    } else {
        kvnErrorTolerate("a degenerate placement keeps the quad fit");
    }
    *inserted = info.inserted;
    return 0;
}

// One candidate through the library and back into the page. 0 or the error.
int processImage(KVNPage* page, const KVNDownsampleEntry& entry,
                 const KVNDownsampleSettings* settings, DPVisObj** inserted) {
    DPPage* engine = page->enginePage;
    DPVisObj* image = entry.image;
    const DPPicInfo* info = dpImageGetPicInfo(image);
    if (!info) return KVN_FAIL(KVN_ERR_INVALID_IMAGE, "Image without image information");
    // Copied by value before the image is clipped or replaced, since `info` points into the
    // object's own data.
    const DPMatrix original = info->matrix;
    const ClassSettings cls = classOf(settings, entry.kind);

    // A kind of output the library cannot write fails before anything is made.
    KVNDownsampleOutput output{};
    dsChooseOutput(image, entry.kind, settings, &output);
    if (output.compression == KVN_MAGICK_JPEG2000)
        return KVN_FAIL(KVN_ERR_IMAGE_LIBRARY,
                        "JPEG 2000 output is not available: placed image files are read as "
                        "JPEG, PNG, TIFF or BMP");
    if (!kvnMagickCanWrite(output.format ? output.format : "TIFF", output.compression))
        return KVN_FAIL(KVN_ERR_IMAGE_LIBRARY, "The image library cannot write %s files",
                        output.format ? output.format : "TIFF");

    // Declared before the exit guard for the wand, so it is destroyed after it: on an early return
    // the library frees its image first and the files are removed afterwards.
    TempFiles files;
    if (int rc = kvnTempFileExt(files.exported, ".tif")) return rc;
    static const ichar kNoCopyright[1] = {0};
    if (int rc =
            kvnImageExtract(page, image, files.exported, KVN_EXTRACT_TIFF, kNoCopyright, "", 1, 1))
        return rc;

    KVNMagick* wand = dsLoadImage(files.exported, 1);
    // A failed dsLoadImage has already stopped the library, so this return must stay ahead of the
    // guard that would stop it again.
    if (!wand) return dsReportImageError(nullptr);
    KVN_ON_EXIT { dsFreeImage(wand, 1); };
    if (kvnMagickLimitDepth(wand)) return dsReportImageError(wand);
    // The size before cropping is kept because the resolution further down belongs to the whole
    // image, not to the part left.
    const int32_t loadedWidth = kvnMagickWidth(wand), loadedHeight = kvnMagickHeight(wand);

    // Cropping to the visible part.
    DPMatrix placement = original;
    if (settings->cropToVisible) {
        bool clipped = false;
        DPRect area = visibleArea(engine, image, &clipped);
        DPRect crop = engine->cropBox;
        rectNormalise(&crop);
        // Only a clip group's box can reach past the crop box here. The image object is then
        // clipped to the crop box, and the area is cut to match.
        if (!inside(area, crop)) {
            if (dsClipImageToRect(engine, image, &crop, nullptr) == 0) {
                DPRect cut{};
                rectIntersect(&cut, &area, &crop);
                area = cut;
            } else {
                kvnErrorTolerate("an image that cannot be clipped is not cropped");
                // The empty area makes the test below skip the crop; resampling and recompression
                // still go on.
                area = DPRect{};
            }
        }
        Crop c{};
        if (!rectIsEmpty(&area) && findCrop(original, area, loadedWidth, loadedHeight, &c)) {
            if (kvnMagickCrop(wand, c.x, c.y, c.width, c.height)) return dsReportImageError(wand);
            // Maps the unit square onto the kept part of it. Followed by the original matrix, it
            // puts the smaller picture exactly where those pixels stood: keeping u 0.25 to 0.75 of
            // an image 200 wide at x = 0 gives a width of 100 starting at x = 50.
            const DPMatrix part{float(c.u1 - c.u0), 0,           0,
                                float(c.v1 - c.v0), float(c.u0), float(c.v0)};
            dpMatrixConcat(&placement, &part, &original);
        }
    }

    // Resampling to the class's target resolution.
    const int32_t width = kvnMagickWidth(wand), height = kvnMagickHeight(wand);
    // The threshold plays no part here. An image chosen only for cropping or for turning grey is
    // also resampled when its resolution exceeds the target. The size limit applies to the cropped
    // size, so a crop down to 40 pixels is left as it is.
    if (cls.target > 0 && float(cls.target) < entry.resolution && width >= kSmallImage &&
        height >= kSmallImage) {
        double xres = 0, yres = 0, inchesWide = 0, inchesHigh = 0;
        dpImageComputeResolution(nullptr, image, &xres, &yres, &inchesWide, &inchesHigh);
        if (inchesWide > 0 && inchesHigh > 0) {
            // Pixels per inch of the loaded file, whatever size the decoder gave.
            const double perInchX = loadedWidth / inchesWide, perInchY = loadedHeight / inchesHigh;
            // A file 3000 pixels wide shown 10 inches wide has 300 pixels per inch; cropped to
            // 1000 pixels and with a target of 150 it becomes 500 wide. The lower bound of 1 keeps
            // a thin image from vanishing.
            const auto newWidth =
                std::max<int32_t>(1, int32_t(std::lround(width * cls.target / perInchX)));
            const auto newHeight =
                std::max<int32_t>(1, int32_t(std::lround(height * cls.target / perInchY)));
            if (kvnMagickResize(wand, newWidth, newHeight)) return dsReportImageError(wand);
            if (kvnMagickSetResolution(wand, cls.target, cls.target))
                return dsReportImageError(wand);
        }
    }

    // The output was chosen above from the colour class, so an image turned grey here is still
    // written with the colour settings' kind and quality.
    if (entry.kind == KVN_DS_COLOUR && settings->convertToGrey && kvnMagickToGrey(wand))
        return dsReportImageError(wand);

    if (int rc = kvnTempFileExt(files.result, output.extension)) return rc;
    if (dsSaveImage(wand, files.result, &output)) return dsReportImageError(wand);
    // The library lets go of the image before the page takes the file.
    dsFreeImage(wand, 1);
    // The exit guard runs on this variable too. Null makes it do nothing; otherwise the image
    // would be freed and the library stopped twice.
    wand = nullptr;
    unlink(files.exported);
    // The file is already removed, so the destructor must not try again.
    files.exported[0] = 0;

    if (int rc = replaceImage(engine, image, files.result, placement, inserted)) return rc;
    // The new image's stream reads the file until the document is saved.
    if (int rc = dpDocAddTempFile(engine->doc, files.result)) return rc;
    // The document now has charge of the file. Clearing the name keeps the destructor from
    // deleting data the new image still reads.
    files.result[0] = 0;
    return 0;
}

}  // namespace

int dpImageIsGray(DPPage* enginePage, DPVisObj* image) {
    DPPicInfo* info = dpImageGetPicInfo(image);
    if (!info || !info->data) return 0;
    DPColour* colour = &info->data->colour;
    switch (colour->space) {
    case DP_CS_DEVICE_GRAY:
    case DP_CS_CAL_GRAY:
    case DP_CS_PATTERN:
    case DP_CS_SHADE: return 1;
    case DP_CS_ICC: return colour->count == 1;
    case DP_CS_INDEXED:
        // The base of an Indexed space may not be loaded yet, so it is fetched on demand before
        // being judged. loadImageArrayWithDPI passes over Indexed images before asking, so this
        // case serves other callers.
        if (!colour->base && dpColourSpaceLoadIndexed(enginePage, colour) != 0) {
            kvnErrorTolerate("an Indexed space without its base counts as colour");
            return 0;
        }
        return colour->base &&
               (colour->base->space == DP_CS_DEVICE_GRAY || colour->base->space == DP_CS_CAL_GRAY ||
                (colour->base->space == DP_CS_ICC && colour->base->count == 1));
    default: return 0;
    }
}

// Sorts out the images by colour space and depth first, then by resolution and size, then by the
// crop. A null result has two meanings, no candidates or no memory, told apart by `error`.
KVNDownsampleEntry* loadImageArrayWithDPI(DPPage* enginePage, const KVNDownsampleSettings* settings,
                                          DPVisObj** images, int32_t n, int32_t* count, int* error,
                                          KVNDownsampleStats* stats) {
    *count = 0;
    if (error) *error = 0;
    if (!images || n <= 0) return nullptr;
    // Room for every image is taken at once, as the number of candidates is not known beforehand.
    auto* entries = static_cast<KVNDownsampleEntry*>(
        kvnMalloc(sizeof(KVNDownsampleEntry) * size_t(n), "loadImageArrayWithDPI"));
    if (!entries) {
        if (error) *error = kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    DPRect crop = enginePage->cropBox;
    rectNormalise(&crop);
    int32_t found = 0;
    for (int32_t i = 0; i < n; i++) {
        DPVisObj* image = images[i];
        const DPPicInfo* info = dpImageGetPicInfo(image);
        const DPImageData* data = info ? info->data : nullptr;
        if (!data) {
            if (stats) stats->skipped++;
            continue;
        }
        if (data->imageMask) {
            if (stats) stats->masks++;
            continue;
        }
        if (data->colour.space == DP_CS_INDEXED) {
            if (stats) stats->indexed++;
            continue;
        }
        const int32_t bits = dpImageGetBitsPerComponent(image);
        // Must come before the grey test, since DeviceCMYK is not grey and the image would
        // otherwise be classed as colour.
        if (data->colour.space == DP_CS_DEVICE_CMYK && bits == 1) {
            if (stats) stats->cmykOneBit++;
            continue;
        }
        double xres = 0, yres = 0, wide = 0, high = 0;
        dpImageComputeResolution(nullptr, image, &xres, &yres, &wide, &high);
        int32_t kind = KVN_DS_COLOUR;
        // Only a grey image with one bit per component is mono; a one-bit image in a colour space
        // such as DeviceRGB stays in the colour class.
        if (dpImageIsGray(enginePage, image)) kind = bits == 1 ? KVN_DS_MONO : KVN_DS_GREY;
        const ClassSettings cls = classOf(settings, kind);
        // The resolutions lose their fraction before the comparison: with a threshold of 150,
        // 150.9 does not pass and 151 does. One direction above the threshold is enough.
        const bool above =
            cls.threshold == 0 || int32_t(xres) > cls.threshold || int32_t(yres) > cls.threshold;
        const bool large = info->width >= kSmallImage && info->height >= kSmallImage;
        // Turning grey makes every colour image a candidate, whatever its size and resolution.
        bool candidate = (above && large) || (kind == KVN_DS_COLOUR && settings->convertToGrey);
        if (settings->cropToVisible && !candidate) {
            if (picEnclosingClipGroup(image)) {
                candidate = true;
            } else {
                DPRect box = image->bbox, common{};
                rectNormalise(&box);
                // An image partly outside the crop box has something to cut off. One wholly inside
                // gives its own box back, and one wholly outside has no common part; neither
                // becomes a candidate for this.
                candidate = rectIntersect(&common, &crop, &box) && !rectEqual(&common, &box);
            }
        }
        if (!candidate) {
            if (stats) stats->skipped++;
            continue;
        }
        entries[found++] = KVNDownsampleEntry{image, kind, float(std::max(xres, yres))};
    }
    if (found == 0) {
        // The array is not handed out empty, so a non-null result holds at least one entry.
        free(entries);
        return nullptr;
    }
    *count = found;
    return entries;
}

// Adds to `count` and `area` without setting them first, so the caller must have initialised both.
int dsResampleImages(KVNPage* page, const KVNDownsampleEntry* entries, int32_t n,
                     const KVNDownsampleSettings* settings, int32_t* count, DPRect* area) {
    KVNProgress* progress = progressOf(page);
    // The bound of 1 avoids a division by zero for an empty list. With four images and no progress
    // per image, each adds 25.
    const float step = settings->progressPerImage ? 100.0f : 100.0f / float(std::max(n, 1));
    for (int32_t i = 0; i < n; i++) {
        // Cancelling is looked at between images only, so a replacement that has begun runs to its
        // end.
        if (kvnProgressCancelled(progress)) return kvnErrorOr(KVN_ERR_CANCEL);
        kvnProgressMessage(progress, 0, "Resampling image %d from page %d", int(i + 1),
                           int(page->index + 1));
        kvnProgressAdd(progress, step);
        DPVisObj* inserted = nullptr;
        if (int rc = processImage(page, entries[i], settings, &inserted)) return rc;
        if (area) {
            DPRect box = inserted->bbox;
            rectNormalise(&box);
            rectUnion(area, area, &box);
        }
        (*count)++;
    }
    return 0;
}

int kvnPageDownsampleImages(KVNPage* page, const KVNDownsampleSettings* settings, int32_t* count,
                            DPRect* area, KVNDownsampleStats* stats) {
    // The results are reset before the arguments are checked, so they are defined even when the
    // call is refused. The statistics are not reset; they add up over several pages.
    if (count) *count = 0;
    if (area) *area = DPRect{};
    if (!page || !page->enginePage || !settings || !count)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnPageDownsampleImages");
    DPPage* engine = page->enginePage;
    std::vector<DPDict*> seen;
    // Inline images stand in the page content and are not named in the resources, so this shortcut
    // holds only when they are left out.
    if (!settings->includeInline && !resourcesNameImage(engine->doc, engine->resources, 0, &seen)) {
        kvnProgressAdd(progressOf(page), 100);
        return 0;
    }
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(engine, &status);
    // The status is checked before the null test, so that a page that failed to load is not taken
    // for one without content.
    if (status) return status;
    if (!first) return 0;
    int32_t n = 0;
    // This array and the entries are released with free at scope end; the image objects they point
    // to are not.
    KVNOwned<DPVisObj*, free> images(dpPageGetImageArray(engine, &n, settings->includeInline));
    int32_t candidates = 0;
    int error = 0;
    KVNOwned<KVNDownsampleEntry, free> entries(
        loadImageArrayWithDPI(engine, settings, images.get(), n, &candidates, &error, stats));
    // Must precede the null test, because a lack of memory also gives a null array.
    if (error) return error;
    if (!entries) {
        kvnProgressAdd(progressOf(page), 100);
        return 0;
    }
    const int rc = dsResampleImages(page, entries.get(), candidates, settings, count, area);
    if (rc == KVN_ERR_CANCEL) {
        kvnErrorTolerate("a cancel keeps the images replaced so far");
        return 0;
    }
    return rc;
}

int32_t dsChooseOutput(DPVisObj* image, int32_t kind, const KVNDownsampleSettings* settings,
                       KVNDownsampleOutput* out) {
    const ClassSettings cls = classOf(settings, kind);
    const int32_t coding = sourceCoding(image);
    const bool jpegSource = coding == DP_FEED_DCT || coding == DP_FEED_JPX;
    auto set = [&](const char* ext, const char* format, int32_t compression, int32_t quality) {
        *out = KVNDownsampleOutput{ext, format, compression, quality};
        return compression;
    };
    if (kind == KVN_DS_MONO) {
        switch (cls.output) {
        case 0:
            // Keeping the source's coding goes to group 4 only for a group 4 source; any other
            // source, fax or not, becomes plain fax.
            return set(".tif", "TIFF", coding == DP_FEED_FAX4 ? KVN_MAGICK_GROUP4 : KVN_MAGICK_FAX,
                       0);
        case 1: return set(".tif", "TIFF", KVN_MAGICK_FAX, 0);
        case 2: return set(".tif", "TIFF", KVN_MAGICK_GROUP4, 0);
        case 3: return set(".tif", "TIFF", KVN_MAGICK_ZIP, 0);
        default: break;
        }
    } else {
        switch (cls.output) {
        case 0:
            // Keeping a JPEG or JPEG 2000 source means JPEG at a fixed quality of 75; the class's
            // own quality counts only when JPEG is asked for outright.
            if (jpegSource) return set(".jpg", "JPEG", KVN_MAGICK_JPEG, 75);
            return kind == KVN_DS_COLOUR ? set(".tif", "TIFF", KVN_MAGICK_ZIP, 0)
                                         : set(".png", "PNG", KVN_MAGICK_ZIP, 0);
        case 1: return set(".jpg", "JPEG", KVN_MAGICK_JPEG, cls.quality);
        case 2: return set(".png", "PNG", KVN_MAGICK_ZIP, 0);
        // processImage turns this compression down before it makes any file.
        case 3: return set(".jpg", "JP2", KVN_MAGICK_JPEG2000, 0);
        default: break;
        }
    }
    // Any other kind: JPEG compression in the format read, under no extension.
    return set("", nullptr, KVN_MAGICK_JPEG, cls.quality);
}

int dsClipImageToRect(DPPage* enginePage, DPVisObj* image, const DPRect* clip, DPQuad* quad) {
    if (!enginePage || !image) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dsClipImageToRect");
    // Works on a copy, so the caller's rectangle is not normalised along with it.
    DPRect rect = clip ? *clip : enginePage->cropBox;
    rectNormalise(&rect);
    if (int rc = dpVisObjClipInPlace(enginePage, image, rect)) return rc;
    if (quad) {
        const DPMatrix identity{1, 0, 0, 1, 0, 0};
        // The corners go round from the lower left, up the left side and down the right; the
        // identity leaves them in page space.
        const DPQuad corners{{rect.left, rect.bottom},
                             {rect.left, rect.top},
                             {rect.right, rect.top},
                             {rect.right, rect.bottom}};
        dpQuadTransform(quad, &identity, &corners);
    }
    return 0;
}

KVNMagick* dsLoadImage(const char* path, int start) {
    if (start) kvnMagickStart();
    KVNMagick* wand = kvnMagickRead(path);
    // Undoes the start on failure, so a caller that gets null owes no stop.
    if (!wand && start) kvnMagickStop();
    return wand;
}

int dsSaveImage(KVNMagick* wand, const char* path, const KVNDownsampleOutput* output) {
    if (!wand || !path || !output) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dsSaveImage");
    const int rc = kvnMagickWrite(wand, path, output->format, output->compression, output->quality);
    // Whatever code the library gives, callers see a single one for its failures.
    return rc ? KVN_ERR_IMAGE_LIBRARY : 0;
}

void dsFreeImage(KVNMagick* wand, int stop) {
    // A null image also skips the stop, which is why a repeated call after clearing the pointer is
    // harmless.
    if (!wand) return;
    kvnMagickFree(wand);
    if (stop) kvnMagickStop();
}

int dsReportImageError(KVNMagick*) {
    // The text is copied first because the new error goes into the same slot the text is read
    // from.
    const std::string text = kvnErrorText();
    return KVN_FAIL(KVN_ERR_IMAGE_LIBRARY, "%s %s %lu %s\n", "kvndownsample.cpp", "unknown", 1379ul,
                    text.c_str());
}
