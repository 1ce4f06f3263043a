// The image library behind the runway's downsampling, comparison and render
// smoothing.
#include "runway2/pictures/kvnmagick.h"

#include <sys/mman.h>
#include <wand/MagickWand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "global/core/kvnerror.h"

struct KVNMagick {
    MagickWand* wand;
    char map[8];  // the samples it was made from in memory; empty when read from a file
};

namespace {

std::mutex gStartLock;
int gStarts = 0;
bool gStarted = false;

// Records 56 with the wand's exception text (or the fallback) and clears
// the exception.
int failWith(MagickWand* wand, const char* fallback) {
    ExceptionType severity = UndefinedException;
    char* text = wand ? MagickGetException(wand, &severity) : nullptr;
    const int rc = KVN_FAIL(KVN_ERR_IMAGE_LIBRARY, "%s", text && *text ? text : fallback);
    if (text) MagickRelinquishMemory(text);
    if (wand) MagickClearException(wand);
    return rc;
}

CompressionType compressionOf(int32_t kind) {
    switch (kind) {
    case KVN_MAGICK_NONE: return NoCompression;
    case KVN_MAGICK_JPEG: return JPEGCompression;
    case KVN_MAGICK_ZIP: return ZipCompression;
    case KVN_MAGICK_FAX: return FaxCompression;
    case KVN_MAGICK_GROUP4: return Group4Compression;
    case KVN_MAGICK_JPEG2000: return JPEG2000Compression;
    default: return UndefinedCompression;
    }
}

// A name the library reads as the file itself: letters, digits and "/._-+"
// only, so no format prefix, frame list, "@" indirection or pattern.
bool plainName(const char* path) {
    if (!*path) return false;
    for (const char* c = path; *c; c++)
        if (!isalnum(static_cast<unsigned char>(*c)) && !strchr("/._-+", *c)) return false;
    return true;
}

// Large blocks of pixels on huge pages: touching a fresh one (the library
// keeps eight bytes a pixel, 15 MB for a Letter page at 144 dpi) page by
// page faulted in thousands of small pages, which took a fifth of a page
// comparison. The contents are the same either way; only the faulting
// differs.
constexpr size_t kHugePage = size_t(2) << 20;

void* acquireAligned(size_t size, size_t alignment) {
    void* p = nullptr;
    if (size < 2 * kHugePage) return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    madvise(p, rounded, MADV_HUGEPAGE);  // a refusal leaves small pages, which also work
    return p;
}

void relinquishAligned(void* p) { free(p); }

bool hasFormat(const char* name) {
    size_t count = 0;
    char** found = MagickQueryFormats(name, &count);
    if (found) {
        for (size_t i = 0; i < count; i++) MagickRelinquishMemory(found[i]);
        MagickRelinquishMemory(found);
    }
    return count > 0;
}

}  // namespace

void kvnMagickStart() {
    std::lock_guard<std::mutex> hold(gStartLock);
    gStarts++;
    // The environment stays up once started: tearing it down reloads every
    // coder module at the next start and loses the tables they made.
    if (!gStarted) {
        SetMagickAlignedMemoryMethods(acquireAligned, relinquishAligned);
        MagickWandGenesis();
        // One thread per call: the server runs its jobs side by side, and on
        // a busy machine the library's worker threads mostly wait for each
        // other at every step (page comparisons took half as much processor
        // time again).
        MagickSetResourceLimit(ThreadResource, 1);
    }
    gStarted = true;
}

void kvnMagickStop() {
    std::lock_guard<std::mutex> hold(gStartLock);
    if (gStarts > 0) gStarts--;
}

KVNMagick* kvnMagickRead(const char* path) {
    if (!path) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "kvnMagickRead");
        return nullptr;
    }
    FILE* f = fopen(path, "rb");
    if (!f) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Cannot open %s, %s", path, strerror(errno));
        return nullptr;
    }
    MagickWand* wand = NewMagickWand();
    if (!wand) {
        fclose(f);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Image library wand");
        return nullptr;
    }
    // A plain name is read in place; any other goes through the open stream,
    // which the library first copies whole (several times slower).
    MagickBooleanType read = MagickFalse;
    if (plainName(path)) {
        fclose(f);
        read = MagickReadImage(wand, path);
    } else {
        read = MagickReadImageFile(wand, f);
        fclose(f);
    }
    if (read == MagickFalse || MagickGetNumberImages(wand) == 0) {
        failWith(wand, "The image library read no image");
        DestroyMagickWand(wand);
        return nullptr;
    }
    // Only the first image of a multi-image file is worked on.
    MagickResetIterator(wand);
    MagickNextImage(wand);
    auto* image = new (std::nothrow) KVNMagick{wand, ""};
    if (!image) {
        DestroyMagickWand(wand);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Image library wand");
    }
    return image;
}

void* kvnMagickAllocPixels(size_t bytes) { return acquireAligned(bytes ? bytes : 1, 64); }

int kvnMagickSetPixels(KVNMagick** image, int32_t width, int32_t height, const char* map,
                       const uint8_t* pixels) {
    if (width <= 0 || height <= 0 || !map || !pixels) {
        kvnMagickFree(*image);
        *image = nullptr;
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnMagickSetPixels %d x %d", width, height);
    }
    // Handed over in memory: no file is written for the library to read
    // back. An image of the same size keeps its pixel memory, which a new
    // one would map and clear again.
    KVNMagick* held = *image;
    if (held && MagickGetImageWidth(held->wand) == size_t(width) &&
        MagickGetImageHeight(held->wand) == size_t(height) && !strcmp(held->map, map)) {
        if (MagickImportImagePixels(held->wand, 0, 0, size_t(width), size_t(height), map, CharPixel,
                                    pixels))
            return 0;
        const int rc = failWith(held->wand, "The image library took no pixels");
        kvnMagickFree(held);
        *image = nullptr;
        return rc;
    }
    kvnMagickFree(held);
    *image = nullptr;
    MagickWand* wand = NewMagickWand();
    if (!wand) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Image library wand");
    if (!MagickConstituteImage(wand, size_t(width), size_t(height), map, CharPixel, pixels)) {
        const int rc = failWith(wand, "The image library took no pixels");
        DestroyMagickWand(wand);
        return rc;
    }
    *image = new (std::nothrow) KVNMagick{wand, ""};
    if (!*image) {
        DestroyMagickWand(wand);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Image library wand");
    }
    // Taken in place later only from the same samples: an alpha channel once
    // made would otherwise stay behind.
    snprintf((*image)->map, sizeof(*image)->map, "%s", map);
    return 0;
}

void kvnMagickFree(KVNMagick* image) {
    if (!image) return;
    DestroyMagickWand(image->wand);
    delete image;
}

int32_t kvnMagickWidth(const KVNMagick* image) {
    return image ? int32_t(MagickGetImageWidth(image->wand)) : 0;
}

int32_t kvnMagickHeight(const KVNMagick* image) {
    return image ? int32_t(MagickGetImageHeight(image->wand)) : 0;
}

int kvnMagickLimitDepth(KVNMagick* image) {
    if (MagickGetImageDepth(image->wand) <= 8) return 0;
    return MagickSetImageDepth(image->wand, 8) ? 0 : failWith(image->wand, "Setting the depth");
}

int kvnMagickCrop(KVNMagick* image, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || x < 0 || y < 0)
        return KVN_FAIL(KVN_ERR_RANGE, "Crop %d x %d at %d, %d", width, height, x, y);
    if (!MagickCropImage(image->wand, size_t(width), size_t(height), x, y))
        return failWith(image->wand, "Cropping the image");
    // The crop keeps its offset in the page geometry; written files start at 0, 0.
    MagickResetImagePage(image->wand, "0x0+0+0");
    return 0;
}

int kvnMagickResize(KVNMagick* image, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0)
        return KVN_FAIL(KVN_ERR_RANGE, "Resize to %d x %d", width, height);
    MagickWand* w = image->wand;
    const double oldWidth = double(MagickGetImageWidth(w)),
                 oldHeight = double(MagickGetImageHeight(w));
    double x = 0, y = 0;
    MagickGetImageResolution(w, &x, &y);
    if (!MagickResizeImage(w, size_t(width), size_t(height), LanczosFilter, 1.0))
        return failWith(w, "Resizing the image");
    // The image keeps its size on paper: the recorded resolution follows the pixels.
    if (x > 0 && y > 0 && oldWidth > 0 && oldHeight > 0)
        MagickSetImageResolution(w, x * width / oldWidth, y * height / oldHeight);
    return 0;
}

int kvnMagickSetResolution(KVNMagick* image, double x, double y) {
    if (!MagickSetImageResolution(image->wand, x, y))
        return failWith(image->wand, "Setting the resolution");
    MagickSetImageUnits(image->wand, PixelsPerInchResolution);
    return 0;
}

int kvnMagickToGrey(KVNMagick* image) {
    MagickWand* w = image->wand;
    if (!MagickTransformImageColorspace(w, GRAYColorspace) || !MagickSetImageDepth(w, 8) ||
        !MagickSetImageType(w, GrayscaleType))
        return failWith(w, "Converting the image to grey");
    return 0;
}

int kvnMagickKeepColour(KVNMagick* image) {
    return MagickSetOption(image->wand, "colorspace:auto-grayscale", "off")
               ? 0
               : failWith(image->wand, "Setting colorspace:auto-grayscale");
}

int kvnMagickExtend(KVNMagick* image, int32_t width, int32_t height) {
    MagickWand* w = image->wand;
    const size_t wide = std::max(size_t(width), MagickGetImageWidth(w));
    const size_t high = std::max(size_t(height), MagickGetImageHeight(w));
    if (wide == MagickGetImageWidth(w) && high == MagickGetImageHeight(w)) return 0;
    PixelWand* white = NewPixelWand();
    if (!white) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Image library colour");
    PixelSetColor(white, "white");
    const bool ok =
        MagickSetImageBackgroundColor(w, white) && MagickExtentImage(w, wide, high, 0, 0);
    DestroyPixelWand(white);
    return ok ? 0 : failWith(w, "Extending the image");
}

int kvnMagickWrite(KVNMagick* image, const char* path, const char* format, int32_t compression,
                   int32_t quality) {
    MagickWand* w = image->wand;
    if (format && !MagickSetImageFormat(w, format)) return failWith(w, "Setting the format");
    // The writer goes by the image's format, never by a name.
    MagickSetImageFilename(w, "");
    const CompressionType type = compressionOf(compression);
    if (type != UndefinedCompression && !MagickSetImageCompression(w, type))
        return failWith(w, "Setting the compression");
    if (quality > 0 && !MagickSetImageCompressionQuality(w, size_t(quality)))
        return failWith(w, "Setting the quality");
    // A plain name is written in place under its format's prefix; any other
    // through an open stream, which the library fills from a copy.
    if (plainName(path)) {
        char* read = format ? nullptr : MagickGetImageFormat(w);
        const std::string named = std::string(format ? format : read ? read : "") + ":" + path;
        if (read) MagickRelinquishMemory(read);
        return MagickWriteImage(w, named.c_str()) ? 0
                                                  : failWith(w, "The image library wrote no image");
    }
    FILE* f = fopen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot create %s, %s", path, strerror(errno));
    const MagickBooleanType written = MagickWriteImageFile(w, f);
    const bool closed = fclose(f) == 0;
    if (!written) return failWith(w, "The image library wrote no image");
    if (!closed) return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Writing %s, %s", path, strerror(errno));
    return 0;
}

int kvnMagickCompare(KVNMagick* a, KVNMagick* b, KVNMagick** difference, double* distortion) {
    *difference = nullptr;
    *distortion = 0;
    double d = 0;
    MagickWand* made = MagickCompareImages(a->wand, b->wand, MeanAbsoluteErrorMetric, &d);
    if (!made)
        return failWith(a->wand,
                        "Unable to Compare document, an unknown ImageMagick error occurred");
    // The highlights are laid over an opaque copy, so the result is opaque;
    // an alpha channel kept on it would only become a soft mask of full
    // opacity wherever the image is placed.
    if (!MagickSetImageAlphaChannel(made, DeactivateAlphaChannel)) {
        const int rc = failWith(made, "Dropping the difference image's alpha channel");
        DestroyMagickWand(made);
        return rc;
    }
    auto* out = new (std::nothrow) KVNMagick{made, ""};
    if (!out) {
        DestroyMagickWand(made);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Image library wand");
    }
    *difference = out;
    *distortion = d;  // the library gives the mean error as a share of full scale
    return 0;
}

uint8_t* kvnMagickExportPixels(KVNMagick* image, int32_t* components) {
    *components = 0;
    MagickWand* w = image->wand;
    Image* held = GetImageFromMagickWand(w);
    if (!held) {
        failWith(w, "The image library holds no image");
        return nullptr;
    }
    // The grey test the TIFF writer makes, so that the samples are the ones
    // a written file would have carried.
    // The image record is the library's: its fields are not reached from here.
    ExceptionInfo* exception = AcquireExceptionInfo();
    if (!exception) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Image library exception");
        return nullptr;
    }
    const bool grey = SetImageGray(held, exception) != MagickFalse;
    DestroyExceptionInfo(exception);
    const size_t width = MagickGetImageWidth(w), height = MagickGetImageHeight(w);
    const int32_t n = grey ? 1 : 3;
    auto* pixels = static_cast<uint8_t*>(kvnMagickAllocPixels(width * height * size_t(n)));
    if (!pixels) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Samples of a %zu x %zu image", width, height);
        return nullptr;
    }
    // A grey image's red channel is its grey level.
    if (!MagickExportImagePixels(w, 0, 0, width, height, grey ? "R" : "RGB", CharPixel, pixels)) {
        free(pixels);
        failWith(w, "The image library gave no pixels");
        return nullptr;
    }
    *components = n;
    return pixels;
}

int kvnMagickCanWrite(const char* format, int32_t compression) {
    // Coders are looked up once: a missing one stays missing for the process.
    static std::once_flag once;
    static bool tiff = false, jp2 = false, jpeg = false, png = false;
    std::call_once(once, [] {
        kvnMagickStart();
        tiff = hasFormat("TIFF");
        jp2 = hasFormat("JP2");
        jpeg = hasFormat("JPEG");
        png = hasFormat("PNG");
        kvnMagickStop();
    });
    if (compression == KVN_MAGICK_JPEG2000) return jp2;
    if (!format) return 1;
    if (!strcmp(format, "TIFF")) return tiff;
    if (!strcmp(format, "JPEG")) return jpeg;
    if (!strcmp(format, "PNG")) return png;
    if (!strcmp(format, "JP2")) return jp2;
    return 0;
}
