// libpng reports failures by long jumps back to the setjmp of the calling
// function; every function that arms one keeps no object with a destructor
// in its frame between the setjmp and the libpng calls.
#include "global/image/kvnpng.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnfile.h"

// The reader's libpng structures, held by the decoded image.
struct KVNPNGReadState {
    png_structp read;
    png_infop info;
    png_infop endInfo;
    FILE* file;
    int32_t rowsRead;  // the release then finishes the read
};

namespace {

// libpng's messages are not ours to print: a failure jumps back to the
// operation, which records its own error.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}
void pngRowWritten(png_structp, png_uint_32, int) {}

int engineFailed(KVNImageStream* s) {
    s->failed = 1;
    return KVN_FAIL(KVN_ERR_WRITE_FAILED, "PNG engine failed");
}

// The PNG reader's release of the libpng side, without closing the file.
void releaseState(KVNPNGReadState* state) {
    if (!state) return;
    if (state->read) {
        if (state->rowsRead && !setjmp(png_jmpbuf(state->read))) {
            png_read_end(state->read, state->endInfo);
        }
        png_destroy_read_struct(&state->read, &state->info, &state->endInfo);
    }
    free(state);
}

// Builds the alpha plane from rows that still carry their alpha samples:
// `mode` 4 for grey with alpha (2 bytes a pixel), 6 for RGBA (4 bytes).
uint8_t* createPNGAlphaFile(KVNDecodedImage* image, int mode) {
    char temp[KVN_PATH_SIZE];
    if (kvnTempFile(temp) != 0) return nullptr;
    int rc = kvnPNGWriteDataToFile(image, temp);
    int64_t size = rc == 0 ? kvnFileSize(temp) : 0;
    int64_t pixels = int64_t(image->width) * image->height;
    int bytesPerPixel = mode == 4 ? 2 : 4;
    uint8_t* buffer = nullptr;
    if (rc == 0 && size >= pixels * bytesPerPixel && pixels > 0) {
        buffer = static_cast<uint8_t*>(kvnMalloc(size_t(size), "createPNGAlphaFile"));
    }
    if (buffer) {
        FILE* in = fopen(temp, "rb");
        bool whole = in && fread(buffer, 1, size_t(size), in) == size_t(size);
        if (in) fclose(in);
        if (!whole) {
            free(buffer);
            buffer = nullptr;
        }
    }
    kvnDeleteFile(temp);
    if (!buffer) return nullptr;
    for (int64_t k = 0; k < pixels; k++) buffer[k] = buffer[bytesPerPixel * k + bytesPerPixel - 1];
    return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

KVNImageStream* kvnPNGStreamCreate() {
    auto* s = static_cast<KVNImageStream*>(kvnMalloc(sizeof(KVNImageStream), "PNG stream"));
    if (!s) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for png stream");
        return nullptr;
    }
    memset(s, 0, sizeof *s);
    s->open = kvnPNGStreamOpenOp;
    s->writeRow = kvnPNGStreamWriteRow;
    s->finish = kvnPNGStreamFinish;
    s->free = kvnPNGStreamFree;
    return s;
}

int kvnPNGStreamOpenOp(KVNImageStream* s, int32_t width, int32_t height, int32_t dpi,
                       const char* comment, const char* copyright, int32_t colourType) {
    return kvnPNGStreamOpen(s, width, height, dpi, comment, copyright, uint8_t(colourType));
}

int kvnPNGStreamOpen(KVNImageStream* s, int32_t width, int32_t height, int32_t dpi,
                     const char* comment, const char* copyright, uint8_t colourType) {
    int bitDepth, pngType, samples = 0, bitsPerPixel;
    switch (colourType) {
    case KVN_COLOUR_BILEVEL:
    case KVN_COLOUR_BILEVEL2:
        bitDepth = 1, pngType = PNG_COLOR_TYPE_GRAY, samples = 1, bitsPerPixel = 1;
        break;
    case KVN_COLOUR_GREY:
        bitDepth = 8, pngType = PNG_COLOR_TYPE_GRAY, samples = 1, bitsPerPixel = 8;
        break;
    case KVN_COLOUR_RGB:
        bitDepth = 8, pngType = PNG_COLOR_TYPE_RGB, samples = 3, bitsPerPixel = 24;
        break;
    case KVN_COLOUR_RGBA:
        bitDepth = 8, pngType = PNG_COLOR_TYPE_RGB_ALPHA, bitsPerPixel = 32;
        break;
    default: return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Bad colour format for PNG");
    }
    s->file = kvnImageStreamCreateFile(s);
    if (!s->file) {
        int code = errno == ENAMETOOLONG ? KVN_ERR_NAME_TOO_LONG : KVN_ERR_OPEN_FAILED;
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "PNG stream '%s' : %s", s->path, kvnErrorName(code));
    }
    s->width = width;
    s->height = height;
    s->bitsPerPixel = bitsPerPixel;
    if (samples) s->samples = samples;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    s->pngWrite = png;
    s->pngInfo = info;
    if (!png || !info) {
        s->failed = 1;
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to create PNG structures");
    }
    if (setjmp(png_jmpbuf(png))) return engineFailed(s);
    png_init_io(png, s->file);
    png_set_write_status_fn(png, pngRowWritten);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bitDepth, pngType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A rendered page is written as the reference renderers write one: rows
    // unfiltered, zlib at its default level and strategy. Choosing a filter
    // per row took a third of the time of a vector page; flat areas compress
    // about as well without one.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    auto perMetre = png_uint_32(dpi * 39.361111111111114 + 0.5);
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_text texts[2] = {};
    texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[0].key = const_cast<char*>("Comment");
    texts[0].text = const_cast<char*>(comment ? comment : "");
    texts[1].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[1].key = const_cast<char*>("Copyright");
    texts[1].text = const_cast<char*>(copyright ? copyright : "");
    png_set_text(png, info, texts, 2);
    png_write_info(png, info);
    s->rowCount = 0;
    return 0;
}

int kvnPNGStreamWriteRow(KVNImageStream* s, uint8_t* row) {
    auto png = static_cast<png_structp>(s->pngWrite);
    if (!png || s->failed) return KVN_FAIL(KVN_ERR_NOT_READY, "PNG stream not open");
    if (setjmp(png_jmpbuf(png))) return engineFailed(s);
    png_write_row(png, row);
    s->rowCount++;
    return 0;
}

void kvnPNGStreamFinish(KVNImageStream*) {}

void kvnPNGStreamFree(KVNImageStream* s) {
    if (!s) return;
    auto png = static_cast<png_structp>(s->pngWrite);
    auto info = static_cast<png_infop>(s->pngInfo);
    if (png) {
        bool complete = !s->failed && s->height > 0 && s->rowCount >= s->height;
        if (complete) {
            if (setjmp(png_jmpbuf(png))) {
                engineFailed(s);
            } else {
                png_write_end(png, info);
            }
        }
        png_destroy_write_struct(&png, &info);
    }
    kvnImageStreamCommit(s);
    free(s);
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// The reader after the signature: the libpng side is set up in `state`,
// which the image owns from the start; `alpha` is the plane of a second
// pass or null.
KVNDecodedImage* readPNG(FILE* file, KVNPNGReadState* state, uint8_t* alpha);

// First pass of an image with alpha: the plane is made from the rows, the
// pass is released completely and the file is read again with the plane.
KVNDecodedImage* kvnPNGReadFinish(KVNDecodedImage* image, int mode, FILE* file) {
    png_read_update_info(image->png->read, image->png->info);
    uint8_t* plane = createPNGAlphaFile(image, mode);
    kvnPNGImageFree(image, 0);
    if (!plane) return nullptr;
    rewind(file);
    KVNDecodedImage* second = kvnPNGFileDecompress(file, plane);
    if (!second) free(plane);
    return second;
}

KVNDecodedImage* readPNG(FILE* file, KVNPNGReadState* state, uint8_t* alpha) {
    auto* image =
        static_cast<KVNDecodedImage*>(kvnMalloc(sizeof(KVNDecodedImage), "PNG decode imagestream"));
    if (!image) {
        releaseState(state);
        return nullptr;
    }
    memset(image, 0, sizeof *image);
    image->kind = KVN_IMAGE_PNG;
    image->png = state;
    png_structp png = state->read;
    png_infop info = state->info;
    if (setjmp(png_jmpbuf(png))) {
        image->alpha = nullptr;  // the caller still owns the plane it passed
        kvnPNGImageFree(image, 0);
        return nullptr;
    }
    png_init_io(png, file);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    image->width = int32_t(width);
    image->height = int32_t(height);
    image->bitsPerComponent = bitDepth;
    if (bitDepth == 16) {
        png_set_strip_16(png);
        image->bitsPerComponent = 8;
    }
    bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
    bool paletteAlpha = palette && png_get_valid(png, info, PNG_INFO_tRNS);
    int components = (colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    bool withAlpha = colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                     colourType == PNG_COLOR_TYPE_RGB_ALPHA || paletteAlpha;
    // Alpha counted too (the first pass holds it), before anything is allocated.
    int64_t samples = int64_t(width) * height * (components + (withAlpha ? 1 : 0));
    if (samples > KVN_IMAGE_MAX_SAMPLES) {
        kvnPNGImageFree(image, 0);
        return nullptr;
    }
    image->components = components;
    if (palette) image->bitsPerComponent = 8;
    if (palette && !paletteAlpha) {
        png_set_strip_alpha(png);
        png_set_palette_to_rgb(png);
    }
    png_set_interlace_handling(png);
    if (withAlpha && !alpha) {
        int mode = colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 4 : 6;
        if (paletteAlpha) {
            image->components = 4;
            png_set_expand(png);
        }
        return kvnPNGReadFinish(image, mode, file);
    }
    if (withAlpha) {
        image->alpha = alpha;
        if (paletteAlpha) png_set_expand(png);
        png_set_strip_alpha(png);
    }
    png_read_update_info(png, info);
    return image;
}

}  // namespace

KVNDecodedImage* kvnPNGFileDecompress(FILE* file, uint8_t* alpha) {
    if (!file) return nullptr;
    png_byte signature[8];
    if (fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) return nullptr;
    auto* state = static_cast<KVNPNGReadState*>(malloc(sizeof(KVNPNGReadState)));
    if (!state) return nullptr;
    memset(state, 0, sizeof *state);
    state->file = file;
    state->read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (state->read) state->info = png_create_info_struct(state->read);
    if (state->info) state->endInfo = png_create_info_struct(state->read);
    if (!state->endInfo) {
        releaseState(state);
        return nullptr;
    }
    return readPNG(file, state, alpha);
}

int kvnPNGWriteDataToFile(KVNDecodedImage* image, const char* outputPath) {
    KVNPNGReadState* state = image ? image->png : nullptr;
    if (!state) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "PNGStream structure not allocated");
    state->rowsRead = 1;
    char tmp[KVN_PATH_SIZE];
    FILE* out = kvnImageOutputOpen(outputPath, tmp);
    if (!out) return KVN_ERR_OPEN_FAILED;
    png_structp png = state->read;
    png_infop info = state->info;
    size_t rowBytes = png_get_rowbytes(png, info);
    uint32_t height = png_get_image_height(png, info);
    bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // Blocks freed after a jump too: kept in `volatile` locals.
    uint8_t* volatile row = nullptr;
    uint8_t** volatile rows = nullptr;
    volatile int rc = 0;
    if (setjmp(png_jmpbuf(png))) {
        rc = KVN_FAIL(KVN_ERR_READ_FAILED, "PNG data is damaged");
    } else if (interlaced) {
        rows = static_cast<uint8_t**>(kvnMalloc(sizeof(uint8_t*) * height, "png rows array"));
        if (!rows) {
            rc = KVN_ERR_NO_MEMORY;
        } else {
            memset(rows, 0, sizeof(uint8_t*) * height);
            for (uint32_t y = 0; rc == 0 && y < height; y++) {
                rows[y] = static_cast<uint8_t*>(kvnMalloc(rowBytes + 10, "PNG Data row"));
                if (!rows[y]) {
                    rc = KVN_ERR_NO_MEMORY;
                } else {
                    memset(rows[y], 0,
                           rowBytes + 10);  // libpng leaves the bits after the last pixel
                }
            }
            if (rc == 0) {
                png_read_image(png, rows);
                for (uint32_t y = 0; rc == 0 && y < height; y++) {
                    if (fwrite(rows[y], 1, rowBytes, out) != rowBytes) {
                        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Write failed: %s", strerror(errno));
                    }
                }
            }
        }
    } else {
        row = static_cast<uint8_t*>(kvnMalloc(rowBytes + 10, "PNG Data row"));
        if (!row) {
            rc = KVN_ERR_NO_MEMORY;
        } else {
            memset(row, 0, rowBytes + 10);  // libpng leaves the bits after the last pixel
        }
        for (uint32_t y = 0; rc == 0 && y < height; y++) {
            png_read_row(png, row, nullptr);
            if (fwrite(row, 1, rowBytes, out) != rowBytes) {
                rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Write failed: %s", strerror(errno));
            }
        }
    }
    if (rows) {
        for (uint32_t y = 0; y < height; y++) free(rows[y]);
        free(rows);
    }
    free(row);
    return kvnImageOutputClose(out, tmp, outputPath, rc);
}

void kvnPNGImageFree(KVNDecodedImage* image, int closeFile) {
    if (!image) return;
    FILE* file = image->png ? image->png->file : image->file;
    releaseState(image->png);
    if (closeFile && file) fclose(file);
    free(image->alpha);
    free(image);
}
