/*
 * Writes pages of pixel rows into TIFF files and turns TIFF files back into raw sample rows, with
 * libtiff doing the coding both ways. On the writing side an open sets up a page, rows follow in
 * order from the top, and freeing the stream closes the file; the handle, page count, row count
 * and failure flag in the stream record link these calls. On the reading side
 * kvnTIFFFileDecompress reads the tags and keeps the file open, and the samples are decoded later
 * by stripAlphaFileFromTiffBuffer through that handle. Palette files first pass through
 * kvnTIFFPaletteToRGB, and the reader then runs again on the RGB result.
 */
#include "global/image/kvntiff.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

// Decoded samples are refused beyond this before a buffer is sized.
constexpr int64_t kMaxDecodedBytes = int64_t(1) << 30;

TIFF* handleOf(KVNImageStream* s) { return static_cast<TIFF*>(s->tiff); }

// The flag outlives the failing call: kvnTIFFStreamFree sees it and skips the flush. The export
// code is handed to kvnErrorOr as a fallback, because libtiff's handler may already have recorded
// a more exact error.
int tiffFailed(KVNImageStream* s) {
    s->failed = 1;
    return kvnErrorOr(KVN_ERR_TIFF_EXPORT);
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

void kvnTIFFSizeCheck(const char*, const char* format, va_list args) {
    // The comparison is with the raw format string, before its arguments are filled in, so it
    // matches only when libtiff passes exactly this text.
    if (format && strcmp(format, "Maximum TIFF file size exceeded") == 0) {
        KVN_ERROR(KVN_ERR_TIFF_EXPORT2,
                  "TIFF file size has exceeded the maximum size of 4GB\nPlease select a lower "
                  "resolution, or if you're exporting a multi-page TIFF, export fewer pages.");
        return;
    }
    // Longer messages are cut to 899 characters. The finished text then goes through "%s", so a
    // percent sign in it is not taken for a conversion.
    char text[900];
    vsnprintf(text, sizeof text, format ? format : "", args);
    KVN_ERROR(KVN_ERR_TIFF_EXPORT, "%s", text);
}

KVNImageStream* kvnTIFFStreamCreate() {
    auto* s = static_cast<KVNImageStream*>(kvnMalloc(sizeof(KVNImageStream), "Tiff stream"));
    if (!s) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for tiff stream");
        return nullptr;
    }
    // Open depends on these zeros: a null handle means the file has yet to be created, and a page
    // count of 0 means no earlier page needs its directory written.
    memset(s, 0, sizeof *s);
    s->open = kvnTIFFStreamOpen;
    s->writeRow = kvnTIFFStreamWriteRow;
    s->finish = kvnTIFFStreamFinish;
    s->free = kvnTIFFStreamFree;
    // libtiff has one such handler for the whole process, so errors met by the reader arrive there
    // too once a stream has been created.
    TIFFSetErrorHandler(kvnTIFFSizeCheck);
    return s;
}

int kvnTIFFStreamOpen(KVNImageStream* s, int32_t width, int32_t height, int32_t dpi,
                      const char* comment, const char* copyright, int32_t colourType) {
    uint16_t bits = 8, samples, photometric;
    int32_t bitsPerPixel;
    // The colour type is settled before the file is touched, so an invalid one returns with
    // neither the file nor the stream record changed.
    switch (colourType) {
    case KVN_COLOUR_BILEVEL:
    case KVN_COLOUR_BILEVEL2:
        // With this photometric a 0 bit is white and a 1 bit is black. Rows of the opposite sense
        // need invertBilevel, which kvnTIFFStreamWriteRow applies.
        bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, bitsPerPixel = 1;
        break;
    case KVN_COLOUR_GREY:
        samples = 1, photometric = PHOTOMETRIC_MINISBLACK, bitsPerPixel = 8;
        break;
    case KVN_COLOUR_RGB: samples = 3, photometric = PHOTOMETRIC_RGB, bitsPerPixel = 24; break;
    case KVN_COLOUR_CMYK:
        samples = 4, photometric = PHOTOMETRIC_SEPARATED, bitsPerPixel = 32;
        break;
    case KVN_COLOUR_RGBA: samples = 4, photometric = PHOTOMETRIC_RGB, bitsPerPixel = 32; break;
    default: return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Invalid colour format specified");
    }
    // Only an open that finds no handle creates the file; later ones add a page through the same
    // handle.
    if (!s->tiff) {
        FILE* f = kvnImageStreamCreateFile(s);
        // libtiff keeps its own descriptor; the stdio one goes at once.
        int fd = f ? dup(fileno(f)) : -1;
        if (f) fclose(f);
        TIFF* t = fd >= 0 ? TIFFFdOpen(fd, s->tempPath, "w") : nullptr;
        if (!t) {
            // TIFFFdOpen takes over the descriptor only when it succeeds, so after a failure it
            // must be closed here. It is -1 when the file could not be created or duplicated.
            if (fd >= 0) close(fd);
            s->failed = 1;
            return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Failed to create tiff stream");
        }
        s->tiff = t;
    }
    TIFF* t = handleOf(s);
    // The previous page's directory has to be written before any tag is set, or the settings below
    // would alter that page instead of starting a new one. The last page has no following open and
    // is completed when the stream is freed.
    if (s->pageCount > 0 && !TIFFWriteDirectory(t)) return tiffFailed(s);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    if (colourType == KVN_COLOUR_CMYK) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    // The samples per pixel must already be set, since libtiff checks the number of extra samples
    // against it.
    if (colourType == KVN_COLOUR_RGBA) {
        // Without it readers take the fourth sample for a colour of its own.
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(0));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, double(dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, double(dpi));
    TIFFSetField(t, TIFFTAG_COMPRESSION, bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_PACKBITS);
    // The default strip size depends on the row size and codec, so this has to follow the tags
    // above. It is capped at the page height: a proposal of 8 rows for a page of 5 becomes 5, and
    // a height of 0 or less gives 1.
    uint32_t rows = std::min<uint32_t>(TIFFDefaultStripSize(t, 0), uint32_t(std::max(height, 1)));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    std::string description =
        std::string(copyright ? copyright : "") + " " + (comment ? comment : "");
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    s->height = height;
    s->width = width;
    s->bitsPerPixel = bitsPerPixel;
    // Counted only once the page is set up, which tells the next open that a directory is pending.
    // The row count restarts because libtiff numbers scanlines within a page.
    s->pageCount++;
    s->rowCount = 0;
    return 0;
}

int kvnTIFFStreamWriteRow(KVNImageStream* s, uint8_t* row) {
    if (!s || !row || !s->tiff)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "TIFFStream structure not allocated");
    if (s->bitsPerPixel == 1 && s->invertBilevel) {
        // Whole bytes are flipped first, then the partly used last one. A width of 20 flips bytes
        // 0 and 1, then byte 2 with its 4 padding bits. The caller's buffer is changed, so passing
        // the same buffer again without refilling it would flip it back.
        int32_t whole = s->width / 8;
        for (int32_t i = 0; i < whole; i++) row[i] = uint8_t(~row[i]);
        if (s->width % 8) row[whole] = uint8_t(~row[whole]);
    }
    // The row number comes from the stream, so rows must arrive from the top in order. A failed
    // row is not counted.
    if (TIFFWriteScanline(handleOf(s), row, uint32_t(s->rowCount), 0) < 0) return tiffFailed(s);
    s->rowCount++;
    return 0;
}

// Nothing happens here because flushing and closing are left to kvnTIFFStreamFree, which must
// still be called.
void kvnTIFFStreamFinish(KVNImageStream*) {}

void kvnTIFFStreamFree(KVNImageStream* s) {
    if (!s) return;
    if (TIFF* t = handleOf(s)) {
        // TIFFClose returns no result, so a write error can only be noticed by flushing first.
        // After an earlier failure the flush is skipped, but the handle is still closed to release
        // it and its descriptor.
        if (!s->failed && TIFFFlush(t) != 1) s->failed = 1;
        TIFFClose(t);
        s->tiff = nullptr;
    }
    // The commit comes after the close, when libtiff has nothing left to write, and after the
    // failure flag has its final value. It also runs for a stream that was never opened.
    kvnImageStreamCommit(s);
    free(s);
}

void* kvnTIFFStreamGetHandle(KVNImageStream* s) { return s ? s->tiff : nullptr; }

// ---------------------------------------------------------------------------
// Reader

KVNDecodedImage* kvnTIFFFileDecompress(const char* path, char* convertedPath) {
    // Cleared before anything can fail, so a non-empty path on return means there is a converted
    // file for the caller to delete.
    if (convertedPath) convertedPath[0] = 0;
    if (!path) return nullptr;
    TIFF* t = TIFFOpen(path, "r");
    if (!t) return nullptr;
    uint16_t bits = 1, photometric = 0, samples = 1;
    uint32_t width = 0, length = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits > 8) {
        kvnErrorClear();  // libtiff's warnings about the file do not matter now
        KVN_ERROR(KVN_ERR_IMAGE_UNSUPPORTED, "Image has an unsupported colour space");
        TIFFClose(t);
        return nullptr;
    }
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // The converter opens the path itself, so this handle is closed first and the tags read so far
    // are dropped.
    if (photometric == PHOTOMETRIC_PALETTE) {
        TIFFClose(t);
        char temp[KVN_PATH_SIZE];
        if (kvnTempFile(temp) != 0) return nullptr;
        int converted = kvnTIFFPaletteToRGB(path, temp);
        if (converted != 0) {
            kvnDeleteFile(temp);
            // A result of -1 blames the input. Otherwise the output failed, and the general
            // message is used only if no error has been recorded already.
            if (converted == -1) {
                KVN_ERROR(KVN_ERR_IMAGE_UNSUPPORTED, "Palette image cannot be converted to RGB");
            } else if (kvnErrorCode() == 0) {
                KVN_ERROR(KVN_ERR_WRITE_FAILED, "Cannot write the converted palette image");
            }
            return nullptr;
        }
        // The converted file is RGB, so this second call does not enter the palette branch again.
        KVNDecodedImage* image = kvnTIFFFileDecompress(temp, nullptr);
        // The image reads through its open handle; without a caller to
        // delete the file later, its name goes now.
        if (!image || !convertedPath) {
            kvnDeleteFile(temp);
        } else {
            snprintf(convertedPath, KVN_PATH_SIZE, "%s", temp);
        }
        return image;
    }
    auto* image = static_cast<KVNDecodedImage*>(
        kvnMalloc(sizeof(KVNDecodedImage), "TIFF decode imagestream"));
    if (!image) {
        TIFFClose(t);
        return nullptr;
    }
    memset(image, 0, sizeof *image);
    image->kind = KVN_IMAGE_TIFF;
    // From here the image owns the open handle, and kvnTIFFImageFree closes it. No samples have
    // been decoded yet.
    image->tiff = t;
    image->width = int32_t(width);
    image->height = int32_t(length);
    image->bitsPerComponent = bits;
    image->photometric = photometric;
    image->components = samples;
    uint32_t iccLength = 0;
    void* icc = nullptr;
    // The profile returned by libtiff belongs to the handle, so a copy is kept. If memory for the
    // copy runs out, the image is still returned, just without a profile.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0) {
        image->icc = static_cast<uint8_t*>(kvnMalloc(iccLength, "TIFF stream ICC profile"));
        if (image->icc) {
            memcpy(image->icc, icc, iccLength);
            image->iccLength = iccLength;
        }
    }
    // Alpha is recognised by one sample more than the colour space needs, not by the extra-samples
    // tag. RGB with 4 samples becomes 3 components plus alpha; other counts are left as they are.
    if (bits == 8 && ((photometric == PHOTOMETRIC_MINISBLACK && samples == 2) ||
                      (photometric == PHOTOMETRIC_RGB && samples == 4) ||
                      (photometric == PHOTOMETRIC_SEPARATED && samples == 5))) {
        image->hasAlpha = 1;
        image->components--;
    }
    return image;
}

bool kvnTIFFImageIsSimple(const KVNDecodedImage* image) {
    return image && image->bitsPerComponent == 8 &&
           (image->photometric == PHOTOMETRIC_MINISBLACK || image->photometric == PHOTOMETRIC_RGB ||
            image->photometric == PHOTOMETRIC_SEPARATED);
}

// The pointer stays the property of the image and is valid until kvnTIFFImageFree. Without an
// image or a profile the length is set to 0.
const uint8_t* kvnTIFFImageGetICC(const KVNDecodedImage* image, uint32_t* length) {
    if (length) *length = image && image->icc ? image->iccLength : 0;
    return image ? image->icc : nullptr;
}

void kvnTIFFImageFree(KVNDecodedImage* image) {
    if (!image) return;
    free(image->alpha);
    if (image->tiff) TIFFClose(static_cast<TIFF*>(image->tiff));
    free(image->icc);
    free(image);
}

namespace {

int unreadable(const char* what, uint32_t index) {
    return KVN_FAIL(KVN_ERR_READ_FAILED, "Cannot read %s %u of the TIFF image", what, index);
}

// Every sample of the image, rows from the top, each pixel's samples
// together, into `out` (rowBytes per row).
int assembleSamples(TIFF* t, uint32_t width, uint32_t length, uint16_t samples, uint16_t bits,
                    std::vector<uint8_t>& out, int64_t* rowBytesOut) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // With one sample per pixel both layouts are the same, so such a file takes the simpler
    // contiguous path.
    bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    // Planes are interleaved a byte at a time below, which works only for 8-bit samples.
    if (separate && bits != 8) {
        return KVN_FAIL(KVN_ERR_IMAGE_UNSUPPORTED, "Image has an unsupported colour space");
    }
    // For separate planes libtiff's scanline size covers one plane, so the full row is worked out
    // here: 100 CMYK pixels need 400 bytes, not 100.
    int64_t rowBytes = separate ? int64_t(width) * samples : int64_t(TIFFScanlineSize64(t));
    if (rowBytes <= 0 || rowBytes * length > kMaxDecodedBytes) {
        return KVN_FAIL(KVN_ERR_RANGE, "TIFF image of %u x %u is too large", width, length);
    }
    *rowBytesOut = rowBytes;
    out.assign(size_t(rowBytes * length), 0);
    int planes = separate ? samples : 1;
    // Sample p of pixel x lands at x * step + p, so in an RGB file the green sample (plane 1) of
    // pixel 2 goes to byte 7 of its row.
    int step = separate ? samples : 1;  // bytes between a plane's samples in `out`
    if (!TIFFIsTiled(t)) {
        uint32_t rowsPerStrip = length;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // A file without this tag yields a huge default meaning one strip for the whole image; the
        // clamp brings it down to the image length before it sizes a buffer. The lower bound of 1
        // keeps the division below valid.
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, std::max<uint32_t>(length, 1));
        uint32_t stripsPerPlane = (length + rowsPerStrip - 1) / rowsPerStrip;
        int64_t planeRow = separate ? int64_t(width) : rowBytes;
        std::vector<uint8_t> strip(size_t(planeRow * rowsPerStrip));
        for (uint32_t s = 0; s < stripsPerPlane; s++) {
            // The last strip may be short: 100 rows in strips of 32 make 4 strips, the last
            // starting at row 96 with 4 rows.
            uint32_t row0 = s * rowsPerStrip, rows = std::min(rowsPerStrip, length - row0);
            for (int p = 0; p < planes; p++) {
                // Separate planes are stored one after another in the strip numbering: with 4
                // strips a plane, strip 1 of plane 2 is number 9.
                uint32_t index = uint32_t(p) * stripsPerPlane + s;
                tmsize_t want = tmsize_t(planeRow * rows);
                if (TIFFReadEncodedStrip(t, index, strip.data(), want) < 0)
                    return unreadable("strip", index);
                if (!separate) {
                    memcpy(&out[size_t(row0 * rowBytes)], strip.data(), size_t(want));
                    continue;
                }
                for (uint32_t r = 0; r < rows; r++) {
                    uint8_t* dst = &out[size_t((row0 + r) * rowBytes) + p];
                    const uint8_t* src = &strip[size_t(r * planeRow)];
                    for (uint32_t x = 0; x < width; x++) dst[size_t(x) * step] = src[x];
                }
            }
        }
        return 0;
    }
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    // A zero tile size would keep the loops below from advancing, and samples smaller than a byte
    // cannot be placed by the byte copies.
    if (tw == 0 || th == 0 || bits % 8 != 0) {
        return KVN_FAIL(KVN_ERR_IMAGE_UNSUPPORTED, "Image has an unsupported colour space");
    }
    int64_t pixelBytes = int64_t(bits / 8) * (separate ? 1 : samples);
    int64_t tileBytes = int64_t(tw) * th * pixelBytes;
    // TIFFReadTile fills a whole tile, so the buffer computed here must be at least as large as
    // the size libtiff reports.
    if (tileBytes > kMaxDecodedBytes || int64_t(TIFFTileSize64(t)) > tileBytes) {
        return KVN_FAIL(KVN_ERR_RANGE, "TIFF tiles of %u x %u are too large", tw, th);
    }
    std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
    for (uint32_t y = 0; y < length; y += th) {
        for (uint32_t x = 0; x < width; x += tw) {
            // Tiles at the right and bottom edges are decoded in full but copied only in part: at
            // width 100 with 64-pixel tiles, the second column supplies 36 pixels.
            uint32_t cols = std::min(tw, width - x), rows = std::min(th, length - y);
            for (int p = 0; p < planes; p++) {
                if (TIFFReadTile(t, tile.data(), x, y, 0, uint16_t(p)) < 0) {
                    return unreadable("tile", TIFFComputeTile(t, x, y, 0, uint16_t(p)));
                }
                for (uint32_t r = 0; r < rows; r++) {
                    // Rows in the buffer are a full tile width apart, even where fewer columns are
                    // copied.
                    const uint8_t* src = &tile[size_t(int64_t(r) * tw * pixelBytes)];
                    // Either pixelBytes or step carries the sample count, so both layouts agree on
                    // the offset: in 8-bit RGB, x = 64 starts at byte 192 of the row.
                    uint8_t* dst =
                        &out[size_t((y + r) * rowBytes + int64_t(x) * pixelBytes * step) + p];
                    if (!separate) {
                        memcpy(dst, src, size_t(cols * pixelBytes));
                        continue;
                    }
                    for (uint32_t c = 0; c < cols; c++) dst[size_t(c) * step] = src[c];
                }
            }
        }
    }
    return 0;
}

}  // namespace

int stripAlphaFileFromTiffBuffer(KVNDecodedImage* image, const char* outputPath) {
    if (!image || !image->tiff)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "TIFFStream structure not allocated");
    TIFF* t = static_cast<TIFF*>(image->tiff);
    uint32_t width = uint32_t(image->width), length = uint32_t(image->height);
    // The reader took alpha out of the component count, so it is added back to match the samples
    // stored in the file.
    auto samples = uint16_t(image->components + (image->hasAlpha ? 1 : 0));
    std::vector<uint8_t> data;
    int64_t rowBytes = 0;
    if (int rc = assembleSamples(t, width, length, samples, uint16_t(image->bitsPerComponent), data,
                                 &rowBytes)) {
        return rc;
    }
    if (image->hasAlpha) {
        int64_t pixels = int64_t(width) * length;
        // A plane left from an earlier call is released, so the function can run more than once on
        // an image.
        free(image->alpha);
        image->alpha =
            static_cast<uint8_t*>(kvnMalloc(size_t(pixels), "stripAlphaFileFromTiffBuffer"));
        if (!image->alpha) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        int32_t colour = image->components;
        // Colour is packed in place from front to back. RGBA pixel 1 moves from byte 4 to byte 3,
        // so a write never reaches a pixel still to be read, nor the alpha byte taken next. The
        // ranges can overlap, hence memmove.
        for (int64_t k = 0; k < pixels; k++) {
            const uint8_t* pixel = &data[size_t(k * samples)];
            memmove(&data[size_t(k * colour)], pixel, size_t(colour));
            image->alpha[k] = pixel[colour];
        }
        // Rows are now shorter, 30 bytes instead of 40 for 10 RGBA pixels, and the size written
        // below must leave out the stale tail of the buffer.
        rowBytes = int64_t(width) * colour;
    }
    char temp[KVN_PATH_SIZE];
    FILE* f = kvnImageOutputOpen(outputPath, temp);
    if (!f) return KVN_ERR_OPEN_FAILED;
    size_t n = size_t(rowBytes * length);
    int rc = fwrite(data.data(), 1, n, f) == n
                 ? 0
                 : KVN_FAIL(KVN_ERR_WRITE_FAILED, "Write failed: %s", strerror(errno));
    return kvnImageOutputClose(f, temp, outputPath, rc);
}

// ---------------------------------------------------------------------------
// Palette files

namespace {

// Tags are grouped by the type libtiff stores through the pointer. TIFFGetField takes untyped
// arguments, so a tag in the wrong group would be read with the wrong size. Tags absent from the
// input are skipped.
void copyTags(TIFF* in, TIFF* out) {
    for (ttag_t tag : {256u, 257u, 254u, 292u, 293u}) {
        uint32_t v;
        if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
    }
    for (ttag_t tag : {258u, 259u, 263u, 266u, 274u, 280u, 281u, 296u}) {
        uint16_t v;
        if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
    }
    for (ttag_t tag : {282u, 283u, 286u, 287u}) {
        float v;
        if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
    }
    for (ttag_t tag : {269u, 270u, 271u, 272u, 285u, 305u, 306u, 315u, 316u}) {
        char* v;
        if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
    }
    for (ttag_t tag : {297u, 321u}) {
        uint16_t a, b;
        if (TIFFGetField(in, tag, &a, &b)) TIFFSetField(out, tag, a, b);
    }
}

}  // namespace

int kvnTIFFPaletteToRGB(const char* inputPath, const char* outputPath) {
    TIFF* in = TIFFOpen(inputPath, "r");
    if (!in) return -1;
    // The colour map pointers fetched below belong to this handle, so it stays open until the
    // function returns, by whichever path.
    KVN_ON_EXIT { TIFFClose(in); };
    uint16_t photometric = 0, bits = 1, samples = 1;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    uint32_t width = 0, length = 0;
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
    // One index a pixel is what the rows below assume.
    if (photometric != PHOTOMETRIC_PALETTE || bits != 8 || samples != 1 ||
        !TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        return -1;
    }
    // The row loop reads one index for each pixel, so a scanline must hold at least that many
    // bytes.
    if (int64_t(TIFFScanlineSize64(in)) < int64_t(width) || int64_t(width) * 3 > kMaxDecodedBytes)
        return -1;
    TIFF* out = TIFFOpen(outputPath, "w");
    if (!out) return -2;
    // Copying comes first so that the RGB settings below have the last word.
    copyTags(in, out);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    uint8_t map[3][256];
    bool eightBit = true;
    // Colour map entries are 16 bits wide, but some files store values of 0 to 255 in them. One
    // entry above 255 is enough to treat the whole map as 16-bit.
    for (int i = 0; i < 256; i++) {
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    }
    if (eightBit) fprintf(stderr, "Warning, assuming 8-bit colormap.\n");
    for (int i = 0; i < 256; i++) {
        const uint16_t* maps[3] = {red, green, blue};
        for (int c = 0; c < 3; c++) {
            // Scaling rounds down: 65535 becomes 255 and 32768 becomes 127. In an 8-bit map, 200
            // stays 200.
            map[c][i] = uint8_t(eightBit ? maps[c][i] : maps[c][i] * 255 / 65535);
        }
    }
    std::vector<uint8_t> indices(size_t(TIFFScanlineSize64(in))), rgb(size_t(width) * 3);
    int rc = 0;
    for (uint32_t row = 0; row < length && rc == 0; row++) {
        if (TIFFReadScanline(in, indices.data(), row, 0) < 0) {
            // Read failures give -1 and write failures -2, from which the caller picks its
            // message.
            rc = -1;
            break;
        }
        for (uint32_t x = 0; x < width; x++) {
            for (int c = 0; c < 3; c++) rgb[size_t(x) * 3 + c] = map[c][indices[x]];
        }
        if (TIFFWriteScanline(out, rgb.data(), row, 0) < 0) rc = -2;
    }
    // As in the writer, flushing before the close is what makes a late write error visible.
    if (rc == 0 && TIFFFlush(out) != 1) rc = -2;
    TIFFClose(out);
    // A half-converted file is of no use to anyone.
    if (rc != 0) unlink(outputPath);
    return rc;
}
