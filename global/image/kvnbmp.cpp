#include "global/image/kvnbmp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

constexpr int32_t kHeaderBytes = 54;

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A fresh zeroed palette of `entries` entries in place of the old one.
int newPalette(KVNBMPInfo* info, int32_t entries, const char* tag) {
    auto* palette = static_cast<uint8_t*>(kvnMalloc(size_t(entries) * 4, tag));
    if (!palette) return KVN_FAIL(KVN_ERR_NO_MEMORY, "No room for BMP palette");
    memset(palette, 0, size_t(entries) * 4);
    free(info->palette);
    info->palette = palette;
    info->paletteCount = entries;
    return 0;
}

int writeFailed() { return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Write failed: %s", strerror(errno)); }

}  // namespace

int32_t kvnBMPPixelsPerMetre(int32_t dpi) { return int32_t(dpi * 39.361111111111114 + 0.5); }

// ---------------------------------------------------------------------------
// Header functions

KVNBMPInfo* kvnBMPInfoCreate(FILE* file, int32_t width, int32_t height, int32_t dpi,
                             int32_t bitsPerChannel, int32_t channels) {
    auto* info = static_cast<KVNBMPInfo*>(kvnMalloc(sizeof(KVNBMPInfo), "No room for BMP output"));
    if (!info) return nullptr;
    memset(info, 0, sizeof *info);
    info->headerSize = 40;
    info->width = width;
    info->height = height;
    info->channels = int16_t(channels);
    info->bitsPerChannel = int16_t(bitsPerChannel);
    info->rowBytes = int32_t((int64_t(width) * channels * bitsPerChannel + 7) / 8);
    info->file = file;
    info->xPixelsPerMetre = info->yPixelsPerMetre = kvnBMPPixelsPerMetre(dpi);
    int rc = 0;
    if (channels == 1 && bitsPerChannel == 1) {
        rc = newPalette(info, 2, "tiny palette");
        if (rc == 0) memset(info->palette + 4, 0xFF, 4);
    } else if (channels == 1 && bitsPerChannel == 8) {
        rc = newPalette(info, 256, "BMP Palette");
        for (int i = 0; rc == 0 && i < 256; i++) {
            memset(info->palette + 4 * i, i, 3);
        }
    }
    if (rc != 0) {
        kvnBMPInfoFree(info);
        return nullptr;
    }
    return info;
}

int kvnBMPInfoSetPalette(KVNBMPInfo* info, int32_t count, const uint8_t* colours) {
    int32_t entries;
    if (info->bitsPerChannel == 4) {
        entries = 16;
    } else if (info->bitsPerChannel == 8) {
        entries = 256;
    } else {
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Unsupported BMP colour palette");
    }
    if (int rc = newPalette(info, entries, "BMP Palette")) return rc;
    for (int32_t i = 0; i < count && i < entries; i++) {
        info->palette[4 * i] = colours[3 * i + 2];
        info->palette[4 * i + 1] = colours[3 * i + 1];
        info->palette[4 * i + 2] = colours[3 * i];
    }
    return 0;
}

int kvnBMPInfoComputeSizes(KVNBMPInfo* info) {
    if (info->width <= 0 || info->height <= 0)
        return KVN_FAIL(KVN_ERR_RANGE, "Bitmap size %d x %d is not valid", int(info->width),
                        int(info->height));
    // The header's sizes are 32 bits: a larger picture would be written with
    // wrapped sizes and read back as another.
    int64_t rowBytes = (int64_t(info->width) * info->channels * info->bitsPerChannel + 7) / 8;
    int64_t padded = (rowBytes + 3) / 4 * 4;
    int64_t dataOffset = 4 * int64_t(info->paletteCount) + kHeaderBytes;
    if (padded * info->height + dataOffset > INT32_MAX)
        return KVN_FAIL(KVN_ERR_LIMIT, "Bitmap of %d x %d pixels does not fit a BMP file",
                        int(info->width), int(info->height));
    info->rowBytes = int32_t(rowBytes);
    info->dataOffset = int32_t(dataOffset);
    info->padBytes = uint8_t(padded - rowBytes);
    info->imageSize = int32_t(padded * info->height);
    info->fileSize = info->imageSize + info->dataOffset;

    uint8_t h[kHeaderBytes] = {'B', 'M'};
    put32(h + 2, uint32_t(info->fileSize));
    put32(h + 10, uint32_t(info->dataOffset));
    put32(h + 14, uint32_t(info->headerSize));
    put32(h + 18, uint32_t(info->width));
    put32(h + 22, uint32_t(info->topDown ? -info->height : info->height));
    put16(h + 26, 1);
    put16(h + 28, uint32_t(info->channels * info->bitsPerChannel));
    put32(h + 30, uint32_t(info->compression));
    put32(h + 34, uint32_t(info->imageSize));
    put32(h + 38, uint32_t(info->xPixelsPerMetre));
    put32(h + 42, uint32_t(info->yPixelsPerMetre));
    put32(h + 46, uint32_t(info->paletteCount));
    put32(h + 50, uint32_t(info->importantColours));
    if (fwrite(h, 1, sizeof h, info->file) != sizeof h) return writeFailed();
    size_t paletteBytes = size_t(info->paletteCount) * 4;
    if (paletteBytes && fwrite(info->palette, 1, paletteBytes, info->file) != paletteBytes) {
        return writeFailed();
    }
    return 0;
}

int kvnBMPWriteRow(KVNBMPInfo* info, uint8_t* row) {
    if (info->channels == 3 && info->bitsPerChannel == 8) {
        for (int32_t x = 0; x < info->width; x++) std::swap(row[3 * x], row[3 * x + 2]);
    }
    if (fwrite(row, 1, size_t(info->rowBytes), info->file) != size_t(info->rowBytes)) {
        return writeFailed();
    }
    static const uint8_t zeros[4] = {};
    if (info->padBytes && fwrite(zeros, 1, info->padBytes, info->file) != info->padBytes) {
        return writeFailed();
    }
    return 0;
}

void kvnBMPInfoFree(KVNBMPInfo* info) {
    if (!info) return;
    free(info->palette);
    free(info);
}

// ---------------------------------------------------------------------------
// Writer

KVNImageStream* kvnBMPStreamCreate() {
    auto* s = static_cast<KVNImageStream*>(kvnMalloc(sizeof(KVNImageStream), "BMP stream"));
    if (!s) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for bmp stream");
        return nullptr;
    }
    memset(s, 0, sizeof *s);
    s->open = kvnBMPStreamOpen;
    s->writeRow = kvnBMPStreamWriteRow;
    s->finish = kvnBMPStreamNoop;
    s->free = kvnBMPStreamFree;
    return s;
}

int kvnBMPStreamOpen(KVNImageStream* s, int32_t width, int32_t height, int32_t dpi, const char*,
                     const char*, int32_t colourType) {
    int32_t bits, channels;
    switch (colourType) {
    case KVN_COLOUR_GREY: bits = 8, channels = 1; break;
    case KVN_COLOUR_RGB: bits = 8, channels = 3; break;
    case KVN_COLOUR_BILEVEL: bits = 1, channels = 1; break;
    default: return KVN_FAIL(KVN_ERR_RANGE, "Invalid bit depth per channel for BMP stream");
    }
    s->file = kvnImageStreamCreateFile(s);
    if (!s->file) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Failed to create bmp stream");
    s->bmpInfo = kvnBMPInfoCreate(s->file, width, height, dpi, bits, channels);
    if (!s->bmpInfo) {
        s->failed = 1;
        kvnImageStreamCommit(s);
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to create BMP structures");
    }
    // Rows arrive top first; a negative height keeps the picture upright.
    s->bmpInfo->topDown = 1;
    if (int rc = kvnBMPInfoComputeSizes(s->bmpInfo)) {
        s->failed = 1;
        return rc;
    }
    s->width = width;
    s->height = height;
    s->samples = channels;
    s->bitsPerPixel = bits * channels;
    s->rowCount = 0;
    return 0;
}

int kvnBMPStreamWriteRow(KVNImageStream* s, uint8_t* row) {
    if (!s->bmpInfo) return KVN_FAIL(KVN_ERR_NOT_READY, "BMP stream not open");
    int rc = kvnBMPWriteRow(s->bmpInfo, row);
    if (rc != 0) {
        s->failed = 1;
        return rc;
    }
    s->rowCount++;
    return 0;
}

void kvnBMPStreamNoop(KVNImageStream*) {}

void kvnBMPStreamFree(KVNImageStream* s) {
    if (!s) return;
    kvnImageStreamCommit(s);
    kvnBMPInfoFree(s->bmpInfo);
    free(s);
}

// ---------------------------------------------------------------------------
// Reader

KVNDecodedImage* kvnBMPFileDecompress(FILE* file, const char* path) {
    if (!file) return nullptr;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || st.st_size <= 56) return nullptr;
    uint8_t h[56];
    if (fread(h, 1, sizeof h, file) != sizeof h) return nullptr;
    if (h[0] != 'B' || h[1] != 'M' || get32(h + 14) != 40) return nullptr;
    uint32_t bitCount = get16(h + 28);
    if (get32(h + 46) != 0 && bitCount > 1) {
        kvnErrorClear();  // the refusal replaces the earlier readers' failures
        KVN_FAIL(KVN_ERR_IMAGE_UNSUPPORTED, "Indexed Bitmap Images are not supported");
        return nullptr;
    }
    if (get32(h + 30) != 0) {
        kvnErrorClear();  // the refusal replaces the earlier readers' failures
        KVN_FAIL(KVN_ERR_IMAGE_UNSUPPORTED, "Compressed Bitmaps are not supported");
        return nullptr;
    }
    int64_t width = int32_t(get32(h + 18));
    int64_t height = int32_t(get32(h + 22));
    bool topDown = height < 0;
    width = width < 0 ? -width : width;
    height = height < 0 ? -height : height;
    uint32_t planes = get16(h + 26);
    int32_t components, bitsPerComponent;
    if (planes == 1 && (bitCount == 24 || bitCount == 32)) {
        components = 3, bitsPerComponent = 8;
    } else if (planes == 1 && bitCount == 1) {
        components = 1, bitsPerComponent = 1;
    } else {
        kvnErrorClear();  // the refusal replaces the earlier readers' failures
        KVN_FAIL(KVN_ERR_IMAGE_UNSUPPORTED, "Image has an unsupported colour space");
        return nullptr;
    }
    if (width * height * components > KVN_IMAGE_MAX_SAMPLES) {
        KVN_FAIL(KVN_ERR_LIMIT, "Bitmap '%s' of %lld x %lld pixels is too large", path ? path : "",
                 static_cast<long long>(width), static_cast<long long>(height));
        return nullptr;
    }
    auto* info = static_cast<KVNBMPInfo*>(kvnMalloc(sizeof(KVNBMPInfo), "No room for BMP output"));
    if (!info) return nullptr;
    memset(info, 0, sizeof *info);
    auto* image = static_cast<KVNDecodedImage*>(
        kvnMalloc(sizeof(KVNDecodedImage), "kvnBMPFileDecompress bitmap stream"));
    if (!image) {
        free(info);
        return nullptr;
    }
    memset(image, 0, sizeof *image);
    info->fileSize = int32_t(get32(h + 2));
    info->dataOffset = int32_t(get32(h + 10));
    info->headerSize = 40;
    info->width = int32_t(width);
    info->height = int32_t(height);
    info->channels = int16_t(components);
    info->bitsPerChannel = int16_t(bitsPerComponent);
    info->xPixelsPerMetre = int32_t(get32(h + 38));
    info->yPixelsPerMetre = int32_t(get32(h + 42));
    info->paletteCount = int32_t(get32(h + 46));
    info->file = file;
    info->topDown = topDown;
    image->kind = KVN_IMAGE_BMP;
    image->bmpInfo = info;
    image->file = file;
    image->width = int32_t(width);
    image->height = int32_t(height);
    image->components = components;
    image->bitsPerComponent = bitsPerComponent;
    image->topDown = topDown;
    image->bitCount = int32_t(bitCount);
    // Palette entry 0 white: the file's 1 bits are black, so rows are inverted.
    if (bitCount == 1 && info->dataOffset > 56) image->invert = fgetc(file) == 255;
    return image;
}

int kvnBMPWriteDataToFile(KVNDecodedImage* image, const char* outputPath) {
    if (!image->bmpInfo)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "BMPHeader structure not allocated");
    if (!image->file) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "BMP file not open not allocated");
    int64_t width = image->width, height = image->height;
    int64_t stride = ((width * image->bitCount + 7) / 8 + 3) / 4 * 4;
    int64_t outLength = (width * image->components * image->bitsPerComponent + 7) / 8;
    auto* row = static_cast<uint8_t*>(kvnMalloc(size_t(stride), "kvnBMPWriteDataToFile buffer"));
    if (!row) return KVN_ERR_NO_MEMORY;
    KVN_ON_EXIT { free(row); };
    char tmp[KVN_PATH_SIZE];
    FILE* out = kvnImageOutputOpen(outputPath, tmp);
    if (!out) return KVN_ERR_OPEN_FAILED;
    int rc = 0;
    for (int64_t i = 0; rc == 0 && i < height; i++) {
        int64_t stored = image->topDown ? i : height - 1 - i;
        if (fseeko(image->file, off_t(image->bmpInfo->dataOffset + stored * stride), SEEK_SET) !=
                0 ||
            fread(row, 1, size_t(stride), image->file) != size_t(stride)) {
            rc = KVN_FAIL(KVN_ERR_READ_FAILED, "Bitmap data ends before row %lld",
                          static_cast<long long>(i));
            break;
        }
        if (image->components == 3) {
            if (image->bitCount == 32) {
                for (int64_t x = 0; x < width; x++) memmove(row + 3 * x, row + 4 * x, 3);
            }
            for (int64_t x = 0; x < width; x++) std::swap(row[3 * x], row[3 * x + 2]);
        }
        if (image->invert) {
            for (int64_t k = 0; k < outLength; k++) row[k] = uint8_t(~row[k]);
        }
        if (fwrite(row, 1, size_t(outLength), out) != size_t(outLength)) rc = writeFailed();
    }
    return kvnImageOutputClose(out, tmp, outputPath, rc);
}

void kvnBMPImageFree(KVNDecodedImage* image) {
    if (!image) return;
    kvnBMPInfoFree(image->bmpInfo);
    if (image->file) fclose(image->file);
    free(image->alpha);
    free(image);
}
