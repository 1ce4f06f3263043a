#include "rip/write/ripwrite.h"

#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/image/kvnbmp.h"
#include "global/image/kvncolor.h"
#include "global/image/kvnimage.h"
#include "global/image/kvnjpeg.h"
#include "global/image/kvnpng.h"
#include "global/image/kvntiff.h"
#include "global/io/kvnfile.h"

// What the band writers keep open from the first band to the finish.
struct RipOutput {
    KVNImageStream* stream;  // the open stream, or null for raw rows
    bool ownsStream;         // made by this render; a caller's TIFF stream is not
    FILE* raw;               // raw rows: the temporary file beside the target
    char rawTemp[KVN_PATH_SIZE];
    uint8_t* row;  // one row as the stream takes it
    int32_t rowBytes;
    int32_t rowsWritten;
};

namespace {

// Bytes between two rows of the band: dithered grey keeps its eight-bit
// stride after the bits were packed at the start of each row.
int64_t bandStride(const RenderContext* ctx) {
    if (ctx->ditherGray) return ctx->outputWidth;
    return (int64_t(ctx->deviceBitsPerPixel) * ctx->outputWidth + 7) / 8;
}

// Bytes of one row as it leaves the band (packed bits for dithered grey).
int64_t packedRowBytes(const RenderContext* ctx) {
    return (int64_t(ctx->deviceBitsPerPixel) * ctx->outputWidth + 7) / 8;
}

// JPEG and BMP take no alpha: four-byte RGB pixels lose their fourth byte
// row by row and go out as RGB.
bool dropsAlpha(const RenderContext* ctx, int32_t formatBits) {
    return (formatBits == KVN_IMAGE_JPEG || formatBits == KVN_IMAGE_BMP) &&
           ctx->deviceBitsPerPixel == 32 && ctx->device != RIP_DEVICE_CMYK;
}

// The colour type the streams are opened with. Blue-green-red pixels go out
// as RGB with alpha, reordered row by row: handed over as they are, the
// streams would read them as CMYK.
int32_t colourType(const RenderContext* ctx, int32_t formatBits) {
    if (dropsAlpha(ctx, formatBits)) return KVN_COLOUR_RGB;
    switch (ctx->deviceBitsPerPixel) {
    case 24: return KVN_COLOUR_RGB;
    case 32: return ctx->device == RIP_DEVICE_CMYK ? KVN_COLOUR_CMYK : KVN_COLOUR_RGBA;
    case 1: return KVN_COLOUR_BILEVEL;
    default: return KVN_COLOUR_GREY;
    }
}

void freeOutput(RenderContext* ctx) {
    RipOutput* out = ctx->output;
    if (!out) return;
    free(out->row);
    free(out);
    ctx->output = nullptr;
}

RipOutput* newOutput(RenderContext* ctx) {
    auto* out = static_cast<RipOutput*>(kvnMalloc(sizeof(RipOutput), "ImageWrite"));
    if (!out) return nullptr;
    memset(out, 0, sizeof *out);
    ctx->output = out;
    return out;
}

// Gets and opens the stream on the first band.
int openStream(RenderContext* ctx, int32_t formatBits) {
    RipOutput* out = newOutput(ctx);
    if (!out) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVNImageStream* s = formatBits == KVN_IMAGE_TIFF ? ctx->imageStream : nullptr;
    if (!s) {
        s = kvnImageStreamCreate(formatBits, ctx->outputPath ? ctx->outputPath : "");
        if (!s) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        out->ownsStream = true;
    }
    out->stream = s;
    if (formatBits == KVN_IMAGE_JPEG) kvnImageStreamSetQuality(s, ctx->jpegQuality);
    if (formatBits == KVN_IMAGE_TIFF) kvnImageStreamSetInvertBilevel(s);
    if (int rc = s->open(s, ctx->outputWidth, ctx->outputHeight, ctx->resolution, ctx->imageText1,
                         ctx->imageText2, colourType(ctx, formatBits)))
        return rc;
    s->samples = ctx->deviceComponents;
    if (formatBits == KVN_IMAGE_TIFF && ctx->deviceBitsPerPixel == 1) {
        if (auto* t = static_cast<TIFF*>(kvnTIFFStreamGetHandle(s)))
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    }
    out->rowBytes = int32_t(packedRowBytes(ctx));
    out->row = static_cast<uint8_t*>(kvnMalloc(size_t(out->rowBytes), "ImageWrite"));
    if (!out->row) return KVN_FAIL(KVN_ERR_NO_MEMORY, "ImageWrite");
    return 0;
}

// The band's rows, top first, into the stream.
int streamBand(RenderContext* ctx, int32_t formatBits) {
    if (!ctx->output) {
        if (int rc = openStream(ctx, formatBits)) return rc;
    }
    RipOutput* out = ctx->output;
    KVNImageStream* s = out->stream;
    int64_t stride = bandStride(ctx);
    int32_t rows = ctx->bandEndRow - ctx->bandTopRow;
    bool bgr = ctx->device == RIP_DEVICE_BGRX;
    bool dropAlpha = dropsAlpha(ctx, formatBits);
    for (int32_t r = 0; r < rows; r++) {
        const uint8_t* src = ctx->bandBitmap + stride * r;
        // A copy: the streams may change a row in place.
        memcpy(out->row, src, size_t(out->rowBytes));
        if (bgr) {
            for (int32_t i = 0; i + 3 < out->rowBytes; i += 4) {
                uint8_t b = out->row[i];
                out->row[i] = out->row[i + 2];
                out->row[i + 2] = b;
            }
        }
        if (dropAlpha) {
            for (int32_t x = 0; x < ctx->outputWidth; x++)
                memmove(out->row + 3 * x, out->row + 4 * x, 3);
        }
        if (int rc = s->writeRow(s, out->row)) return rc;
        out->rowsWritten++;
    }
    return 0;
}

// A page that reached the finish without all its rows is not written, and
// says so: without a failure of its own the render would report success.
int missingRows(const RenderContext* ctx, const RipOutput* out) {
    return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Image '%s': %d of %d rows written",
                    ctx->outputPath ? ctx->outputPath : "", out->rowsWritten, ctx->outputHeight);
}

// Completes (or, after a failure, abandons) the stream: a stream this
// render made is freed, which renames a complete file onto the target and
// removes an incomplete one; a caller's stream stays open for the next page.
int endStream(RenderContext* ctx, int failed) {
    RipOutput* out = ctx->output;
    if (!out) return 0;
    KVNImageStream* s = out->stream;
    int rc = 0;
    if (s && out->ownsStream) {
        if (failed || out->rowsWritten != ctx->outputHeight) {
            s->failed = 1;
            kvnImageStreamFree(s);
            if (!failed) rc = missingRows(ctx, out);
        } else {
            kvnErrorClear();  // the file's completion starts clean: its own failure is the result
            kvnImageStreamFree(s);
            rc = kvnErrorCode();
        }
    }
    freeOutput(ctx);
    return rc;
}

}  // namespace

int ripEndBand(RenderContext* ctx) {
    if (!ctx->bandBitmap) return kvnErrorCode();
    if (ctx->ditherGray) {
        size_t bytes = size_t(ctx->outputWidth > 0 ? ctx->outputWidth : 0) * sizeof(float);
        if (!ctx->ditherErrorRow) {
            ctx->ditherErrorRow = static_cast<uint8_t*>(kvnMalloc(bytes, "rend dither1"));
            if (!ctx->ditherErrorRow) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            memset(ctx->ditherErrorRow, 0, bytes);
        }
        auto* scratch = static_cast<float*>(kvnMalloc(bytes, "rend dither2"));
        if (!scratch) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        memset(scratch, 0, bytes);
        auto* carried = reinterpret_cast<float*>(ctx->ditherErrorRow);
        int nothingCarried = int(ctx->ditherState);
        for (int32_t r = 0; r < ctx->bandHeight; r++) {
            kvnColorDitherRow(ctx->bandBitmap + int64_t(r) * ctx->outputWidth, carried, scratch,
                              ctx->outputWidth, 0, &nothingCarried);
        }
        ctx->ditherState = uint32_t(nothingCarried);
        free(scratch);
        if (ctx->bandNumber == 0 || ctx->bandCount == 1) {
            free(ctx->ditherErrorRow);
            ctx->ditherErrorRow = nullptr;
        }
        ctx->deviceBitsPerPixel = 1;
    }
    int rc = ctx->bandWriter(ctx);
    // The next pass draws eight-bit grey again.
    if (ctx->ditherGray) ctx->deviceBitsPerPixel = 8;
    return rc;
}

int writePngBand(RenderContext* ctx) { return streamBand(ctx, KVN_IMAGE_PNG); }

int writePngEnd(RenderContext* ctx, int failed) { return endStream(ctx, failed); }

int writeBmpBand(RenderContext* ctx) { return streamBand(ctx, KVN_IMAGE_BMP); }

int writeBmpEnd(RenderContext* ctx, int failed) { return endStream(ctx, failed); }

int writeTiffBand(RenderContext* ctx) { return streamBand(ctx, KVN_IMAGE_TIFF); }

int writeTiffEnd(RenderContext* ctx, int failed) { return endStream(ctx, failed); }

int writeJpegBand(RenderContext* ctx) { return streamBand(ctx, KVN_IMAGE_JPEG); }

int writeJpegEnd(RenderContext* ctx, int failed) { return endStream(ctx, failed); }

int writeRawBand(RenderContext* ctx) {
    if (!ctx->outputPath || !ctx->outputPath[0]) return 0;
    if (!ctx->output) {
        RipOutput* out = newOutput(ctx);
        if (!out) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        out->raw = kvnTempFileBeside(ctx->outputPath, out->rawTemp);
        if (!out->raw)
            return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Raw image '%s': %s", ctx->outputPath,
                            strerror(errno));
    }
    RipOutput* out = ctx->output;
    int64_t stride = bandStride(ctx);
    size_t rowBytes = size_t(packedRowBytes(ctx));
    int32_t rows = ctx->bandEndRow - ctx->bandTopRow;
    if (stride == int64_t(rowBytes) && rows > 0) {
        // Rows without padding leave in one write, past the stream's small
        // buffer: a page of several megabytes is otherwise a thousand writes.
        size_t all = rowBytes * size_t(rows);
        size_t written = fwrite(ctx->bandBitmap, 1, all, out->raw);
        out->rowsWritten += int32_t(written / rowBytes);
        if (written != all)
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Raw image '%s': %s", ctx->outputPath,
                            strerror(errno));
        return 0;
    }
    for (int32_t r = 0; r < rows; r++) {
        // A row that did not reach the file would shift every later one.
        if (fwrite(ctx->bandBitmap + stride * r, 1, rowBytes, out->raw) != rowBytes)
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Raw image '%s': %s", ctx->outputPath,
                            strerror(errno));
        out->rowsWritten++;
    }
    return 0;
}

int writeRawEnd(RenderContext* ctx, int failed) {
    RipOutput* out = ctx->output;
    if (!out) return 0;
    int rc = 0;
    if (out->raw) {
        bool complete = !failed && out->rowsWritten == ctx->outputHeight;
        rc = kvnImageOutputClose(out->raw, out->rawTemp, ctx->outputPath,
                                 complete ? 0 : KVN_ERR_WRITE_FAILED);
        if (!complete) rc = failed ? 0 : missingRows(ctx, out);  // a failure is its own result
    }
    freeOutput(ctx);
    return rc;
}
