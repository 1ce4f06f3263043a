// "pdfbench picture-feed FILE PAGE N --size WxH [--flags F] [--nearest] --format png|raw
// --out PATH" reads the decoded rows of the page's N-th image object (in paint order) through the
// picture feed at the given output size (F: the feed's flags, 1 CMYK to RGB, 2 bottom-up,
// 4 inverted, 8 Lab to RGB) and writes them as a PNG file or as raw rows. It prints
// "FILE page=P image=N result=CODE WxH row=BYTES[ message] ms=T" and exits 0 only when the file
// was written; a failure leaves no file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_thin.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "global/image/kvnimage.h"
#include "global/image/kvnimagefeed.h"

namespace {

bool parseLong(const char* text, long* out, int base = 10) {
    char* end = nullptr;
    *out = strtol(text, &end, base);
    return end != text && *end == 0;
}

// The rows through the feed into the file; 0 or the error code.
int writeRows(ImageFeed* feed, int32_t width, int32_t height, int64_t rowBytes, int32_t colourType,
              bool png, const char* out) {
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    if (png) {
        KVNImageStream* stream = kvnImageStreamCreate(KVN_IMAGE_PNG, out);
        if (!stream) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
        int rc = stream->open(stream, width, height, 72, nullptr, nullptr, colourType);
        for (int32_t r = 0; r < height && rc == 0; r++) {
            rc = imageFeedReadLine(feed, row.data());
            if (rc == 0) rc = stream->writeRow(stream, row.data());
        }
        // A short image is not kept.
        kvnImageStreamFree(stream);
        return rc;
    }
    char temp[KVN_PATH_SIZE];
    FILE* f = kvnImageOutputOpen(out, temp);
    if (!f) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    int rc = 0;
    for (int32_t r = 0; r < height && rc == 0; r++) {
        rc = imageFeedReadLine(feed, row.data());
        if (rc == 0 && fwrite(row.data(), 1, row.size(), f) != row.size())
            rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Write failed: %s", out);
    }
    return kvnImageOutputClose(f, temp, out, rc);
}

int runPictureFeed(PbArgs& args) {
    const char* sizeText = args.takeOption("--size");
    const char* flagsText = args.takeOption("--flags");
    const char* formatText = args.takeOption("--format");
    const char* outText = args.takeOption("--out");
    const bool nearest = args.takeFlag("--nearest");
    long pageNum = 0, index = 0, flags = 0;
    int width = 0, height = 0, used = 0;
    if (args.args.size() != 3 || !sizeText || !formatText || !outText ||
        sscanf(sizeText, "%dx%d%n", &width, &height, &used) != 2 || sizeText[used] != 0 ||
        !parseLong(args.args[1], &pageNum) || pageNum < 1 || !parseLong(args.args[2], &index) ||
        index < 1 || (flagsText && !parseLong(flagsText, &flags, 0)))
        return 2;
    bool png = strcmp(formatText, "png") == 0;
    if (!png && strcmp(formatText, "raw") != 0) return 2;
    const char* path = args.args[0];
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    DPPage* page = dpDocGetPage(doc, int32_t(pageNum - 1));
    DPVisObj* image = page ? pbNthImage(page, index) : nullptr;
    DPPicInfo* info = dpImageGetPicInfo(image);
    if (!info || !info->data) {
        printf("%s page=%ld image=%ld error=%d %s\n", path, pageNum, index, kvnErrorCode(),
               page ? "no such image" : kvnErrorText());
        dpPageFree(page);
        dpDocFree(doc);
        return 1;
    }
    int32_t comps = dpImageDataComponents(info->data), bits = dpImageDataBits(info->data);
    int32_t sourceWidth = info->savedWidth ? info->savedWidth : info->width;
    int64_t sourceRowBytes = (int64_t(sourceWidth) * comps * bits + 7) / 8;
    int64_t rowBytes = (int64_t(width < 0 ? 0 : width) * comps * bits + 7) / 8;
    if (width == sourceWidth && !(flags & KVN_FEED_FLIP)) rowBytes = sourceRowBytes;
    int32_t colourType = 0;
    if (flags & (KVN_FEED_CMYK_TO_RGB | KVN_FEED_LAB_TO_RGB))
        colourType = KVN_COLOUR_RGB;
    else if (bits == 8 && comps == 1)
        colourType = KVN_COLOUR_GREY;
    else if (bits == 8 && comps == 3)
        colourType = KVN_COLOUR_RGB;
    else if (bits == 1 && comps == 1)
        colourType = KVN_COLOUR_BILEVEL;

    kvnErrorClear();  // the feed reports its own failure
    PbClock::time_point start = PbClock::now();
    int rc = 0;
    ImageFeed* feed = imageFeedCreate(dpImageGetStreamObj(image), info, sourceRowBytes);
    if (!feed) rc = kvnErrorOr(KVN_ERR_READ_FAILED);
    if (rc == 0) rc = imageFeedSetFlags(feed, int32_t(flags));
    if (rc == 0) rc = imageFeedSetOutput(feed, width, height, comps, bits, nearest);
    if (rc == 0 && png && !colourType)
        rc =
            KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "No PNG colour type for %d x %d bits", comps, bits);
    if (rc == 0) rc = writeRows(feed, width, height, rowBytes, colourType, png, outText);
    imageFeedFree(feed);
    double ms = pbSince(start) * 1000.0;
    std::string message = rc != 0 ? std::string(" ") + kvnErrorText() : std::string();
    printf("%s page=%ld image=%ld result=%d %dx%d row=%lld%s ms=%.1f\n", path, pageNum, index, rc,
           width, height, static_cast<long long>(rowBytes), message.c_str(), ms);
    dpPageFree(page);
    dpDocFree(doc);
    return rc == 0 ? 0 : 1;
}

PDFBENCH_COMMAND("picture-feed",
                 "picture-feed FILE PAGE N --size WxH [--flags F] [--nearest] --format png|raw "
                 "--out PATH",
                 runPictureFeed);

}  // namespace
