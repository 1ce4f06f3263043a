// Fuzz target: the picture feed and image thinning. The first eight bytes
// choose the image's width and height (1 to 64), its bits and colour space,
// the feed's flags, its output size (0 to 79 a side) and sampling, the
// thinning's colour kind and format, and the image's placement (among them
// flat and zero-width boxes); the rest are the image's samples, as many as
// there are. Every row is read through the feed, and the image is thinned
// into a scratch file.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/image/kvnimagefeed.h"
#include "rip/image/ripthin.h"

namespace {

std::string gIn, gOut;

const int kBits[] = {1, 2, 4, 8, 16};
const char* const kSpaces[] = {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK"};
const uint32_t kFormats[] = {0x10, 0x20, 0x4, 0x1, 0x404, 0};
const char* const kPlacements[] = {"100 0 0 50 10 10",   "0 0 0 50 10 10", "100 0 0 0 10 10",
                                   "0 50 -100 0 150 10", "3 0 0 2 0 0",    "100 0 0 0.0001 5 5"};

void feedRows(DPVisObj* image, const uint8_t* choice) {
    DPPicInfo* info = dpImageGetPicInfo(image);
    if (!info || !info->data) return;
    int32_t comps = dpImageDataComponents(info->data), bits = dpImageDataBits(info->data);
    int64_t rowBytes = (int64_t(info->width) * comps * bits + 7) / 8;
    ImageFeed* feed = imageFeedCreate(dpImageGetStreamObj(image), info, rowBytes);
    if (!feed) return;
    int32_t width = choice[4] % 80, height = choice[5] % 80;
    imageFeedSetFlags(feed, choice[3] & 15);
    if (imageFeedSetOutput(feed, width, height, comps, bits, choice[6] & 1) == 0) {
        int64_t outBytes = std::max(rowBytes, (int64_t(width) * comps * bits + 7) / 8);
        std::vector<uint8_t> row(size_t(outBytes) + 1);
        for (int32_t r = 0; r < height; r++) {
            if (imageFeedReadLine(feed, row.data()) != 0) break;
            if ((choice[6] & 2) && bits % 8 == 0)
                imageFeedMirrorRow(row.data(), width, comps * bits / 8);
            if (bits == 1 && comps == 1 && (choice[6] & 4))
                imageFeedMirrorBitRow(row.data(), width);
            if (choice[3] & 16) imageFeedMirrorPackedRow(row.data(), width, comps * bits);
        }
    }
    imageFeedFree(feed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gIn = fuzzScratch("picture", "pdf");
    gOut = fuzzScratch("picture", "img");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint8_t* choice = data;
    int width = 1 + choice[0] % 64, height = 1 + choice[1] % 64;
    int bits = kBits[choice[2] % 5];
    const char* space = kSpaces[(choice[2] / 5) % 3];
    std::string samples(reinterpret_cast<const char*>(data + 8), size - 8);
    std::string pdf =
        fuzzOneImagePdf(width, height, space, bits, samples, kPlacements[choice[7] % 6]);
    if (!fuzzWriteFile(gIn, pdf)) return 0;
    kvnErrorClear();  // each input starts clean
    if (DPDOC* doc = dpDocOpen(gIn.c_str(), nullptr, 0)) {
        if (DPPage* page = dpDocGetPage(doc, 0)) {
            int status = 0;
            DPVisObj* image = nullptr;
            for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o && !image;
                 o = dpVisObjWalkNext(o))
                if (dpVisObjIsImage(o)) image = o;
            if (image) {
                feedRows(image, choice);
                ripThinImages(page, image, gOut.c_str(), kFormats[(choice[6] >> 3) % 6],
                              1 + (choice[6] >> 5) % 6);
            }
            dpPageFree(page);
        }
        dpDocFree(doc);
    }
    unlink(gOut.c_str());
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
