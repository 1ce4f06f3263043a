// "pdfbench image-write OUT --format png|bmp|jpeg|tiff --type T --size WxH
// --dpi D [--comment C] [--copyright C] [--quality Q] [--progressive]
// [--pages N]" writes a test picture of colour type T (JPEG: quality Q,
// progressive on request; TIFF: N opens of one stream, a page each):
// component c of pixel (x, y) is (3x + 5y + 85c) mod 256, alpha
// (7x + 11y) mod 256, one-bit pixels white where x + y is even.
//
// "pdfbench image-read FILE RAW" runs the readers in the engine's order
// (JPEG, PNG, TIFF, BMP), prints "kind=K width=W height=H bpc=B
// components=C alpha=yes|no" and writes the raw samples to RAW (for JPEG,
// which the engine embeds whole, the file itself) and the alpha plane to
// RAW.alpha.
//
// Both end with "result=CODE[ message]".
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "global/core/kvnerror.h"
#include "global/image/kvnbmp.h"
#include "global/image/kvnimage.h"
#include "global/image/kvnjpeg.h"
#include "global/image/kvnpng.h"
#include "global/image/kvntiff.h"

namespace {

int printResult(int code) {
    if (code) {
        printf("result=%d %s\n", code, kvnErrorText());
    } else {
        printf("result=0\n");
    }
    return code ? 1 : 0;
}

// dst[i] = src[i] + shift (mod 256) for n bytes, eight at a time: the seven
// low bits of each byte are added apart, so no carry reaches the next byte.
void addToBytes(uint8_t* dst, const uint8_t* src, size_t n, uint8_t shift) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t s = 0x0101010101010101ULL * shift;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        memcpy(&x, src + i, 8);
        uint64_t sum = ((x & low7) + (s & low7)) ^ ((x ^ s) & ~low7);
        memcpy(dst + i, &sum, 8);
    }
    for (; i < n; i++) dst[i] = uint8_t(src[i] + shift);
}

// One row of the test picture. Colour rows are the first row's samples
// shifted by 5y (mod 256), so large pictures cost little to draw (the peers
// of the image benchmark read their pixels from a file instead).
void fillRow(std::vector<uint8_t>& row, int type, int width, int y) {
    static std::vector<uint8_t> first;
    static int firstType = 0, firstWidth = 0;
    if (type >= KVN_COLOUR_GREY && type <= KVN_COLOUR_CMYK) {
        if (first.empty() || firstType != type || firstWidth != width) {
            first.clear();
            first.resize(row.size());
            firstType = type, firstWidth = width;
            for (int x = 0, n = type == KVN_COLOUR_GREY  ? 1
                                : type == KVN_COLOUR_RGB ? 3
                                                         : 4;
                 x < width; x++) {
                for (int c = 0; c < n; c++)
                    first[size_t(n * x + c)] = uint8_t((3 * x + 85 * c) % 256);
            }
        }
        size_t used = size_t(width) * (type == KVN_COLOUR_GREY  ? 1
                                       : type == KVN_COLOUR_RGB ? 3
                                                                : 4);
        addToBytes(row.data(), first.data(), used, uint8_t(5 * y));
        return;
    }
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < width; x++) {
        auto sample = [&](int c) { return uint8_t((3 * x + 5 * y + 85 * c) % 256); };
        switch (type) {
        case KVN_COLOUR_BILEVEL:
        case KVN_COLOUR_BILEVEL2:
            if ((x + y) % 2 == 0) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            break;
        case KVN_COLOUR_GREY: row[size_t(x)] = sample(0); break;
        case KVN_COLOUR_RGB:
            for (int c = 0; c < 3; c++) row[size_t(3 * x + c)] = sample(c);
            break;
        case KVN_COLOUR_CMYK:
            for (int c = 0; c < 4; c++) row[size_t(4 * x + c)] = sample(c);
            break;
        default:
            for (int c = 0; c < 3; c++) row[size_t(4 * x + c)] = sample(c);
            row[size_t(4 * x + 3)] = uint8_t((7 * x + 11 * y) % 256);
            break;
        }
    }
}

int imageWrite(PbArgs& a) {
    const char* format = a.takeOption("--format");
    const char* type = a.takeOption("--type");
    const char* size = a.takeOption("--size");
    const char* dpi = a.takeOption("--dpi");
    const char* comment = a.takeOption("--comment");
    const char* copyright = a.takeOption("--copyright");
    const char* quality = a.takeOption("--quality");
    const char* pages = a.takeOption("--pages");
    bool progressive = a.takeFlag("--progressive");
    int width = 0, height = 0;
    if (a.args.size() != 1 || !format || !type || !size || !dpi ||
        sscanf(size, "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        return 2;
    }
    int code = strcmp(format, "png") == 0    ? KVN_IMAGE_PNG
               : strcmp(format, "bmp") == 0  ? KVN_IMAGE_BMP
               : strcmp(format, "jpeg") == 0 ? KVN_IMAGE_JPEG
               : strcmp(format, "tiff") == 0 ? KVN_IMAGE_TIFF
                                             : 0;
    int pageCount = pages ? atoi(pages) : 1;
    if (!code || pageCount < 1) return 2;
    int colourType = atoi(type);
    kvnErrorClear();  // a failure of the free below shows in the slot
    KVNImageStream* s = kvnImageStreamCreate(code, a.args[0]);
    if (!s) return printResult(kvnErrorOr(KVN_ERR_INTERNAL));
    if (quality) kvnImageStreamSetQuality(s, atoi(quality));
    if (progressive) s->progressive = 1;
    std::vector<uint8_t> row((size_t(width) * 32 + 7) / 8);
    int rc = 0;
    for (int page = 0; rc == 0 && page < pageCount; page++) {
        rc = s->open(s, width, height, atoi(dpi), comment, copyright, colourType);
        for (int y = 0; rc == 0 && y < height; y++) {
            fillRow(row, colourType, width, y);
            rc = s->writeRow(s, row.data());
        }
    }
    kvnImageStreamFree(s);
    return printResult(rc ? rc : kvnErrorCode());
}

int writeFile(const std::string& path, const uint8_t* data, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(errno), path.c_str());
    bool ok = fwrite(data, 1, n, f) == n;
    if (fclose(f) != 0 || !ok)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Write failed: %s", path.c_str());
    return 0;
}

int copyFile(const char* from, const std::string& to) {
    FILE* f = fopen(from, "rb");
    if (!f) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(errno), from);
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    fclose(f);
    return writeFile(to, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int imageRead(PbArgs& a) {
    if (a.args.size() != 2) return 2;
    const char* path = a.args[0];
    std::string raw = a.args[1];
    FILE* f = fopen(path, "rb");
    if (!f) return printResult(KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(errno), path));
    KVNDecodedImage* image = kvnJPEGDecodeFeedCreate(f);
    if (!image) {
        kvnErrorTolerate("the next reader is tried");
        rewind(f);
        image = kvnPNGFileDecompress(f, nullptr);
    }
    char converted[512] = "";
    if (!image) {
        fclose(f);
        f = nullptr;
        kvnErrorTolerate("the next reader is tried");
        image = kvnTIFFFileDecompress(path, converted);
    } else if (image->kind == KVN_IMAGE_JPEG) {
        fclose(f);
    }
    if (!image) {
        kvnErrorTolerate("the next reader is tried");
        f = fopen(path, "rb");
        image = f ? kvnBMPFileDecompress(f, path) : nullptr;
        if (!image && f) fclose(f);
    }
    if (!image) {
        return printResult(kvnErrorCode()
                               ? kvnErrorCode()
                               : KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                                          "'%s' is no image file this program reads", path));
    }
    int rc = 0;
    switch (image->kind) {
    case KVN_IMAGE_PNG: rc = kvnPNGWriteDataToFile(image, raw.c_str()); break;
    case KVN_IMAGE_BMP: rc = kvnBMPWriteDataToFile(image, raw.c_str()); break;
    case KVN_IMAGE_TIFF: rc = stripAlphaFileFromTiffBuffer(image, raw.c_str()); break;
    default: rc = copyFile(path, raw); break;
    }
    // After the samples: the TIFF reader fills the alpha plane as it writes them.
    printf("kind=%d width=%d height=%d bpc=%d components=%d alpha=%s\n", image->kind, image->width,
           image->height, image->bitsPerComponent, image->components, image->alpha ? "yes" : "no");
    if (rc == 0 && image->alpha) {
        rc = writeFile(raw + ".alpha", image->alpha, size_t(image->width) * size_t(image->height));
    }
    switch (image->kind) {
    case KVN_IMAGE_PNG: kvnPNGImageFree(image, 1); break;
    case KVN_IMAGE_BMP: kvnBMPImageFree(image); break;
    case KVN_IMAGE_TIFF: kvnTIFFImageFree(image); break;
    default: kvnJPEGImageFree(image); break;
    }
    if (converted[0]) remove(converted);
    return printResult(rc);
}

PDFBENCH_FOUNDATION_COMMAND(
    "image-write",
    "image-write OUT --format png|bmp|jpeg|tiff --type T --size WxH --dpi D [--comment C] "
    "[--copyright C] [--quality Q] [--progressive] [--pages N]",
    imageWrite);
PDFBENCH_FOUNDATION_COMMAND("image-read", "image-read FILE RAW", imageRead);

}  // namespace
