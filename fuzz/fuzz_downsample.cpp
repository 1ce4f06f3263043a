// Fuzz target: image downsampling of a page. The first eight bytes choose
// the image's width and height (1 to 96), its bits and colour space, its
// placement (partly off the page among them), the output kind of each class
// and the switches (crop, grey, inline); the rest are the image's samples,
// as many as there are. The page's images go through the image library and
// back into the page, which is then saved.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvndownsample.h"

namespace {

std::string gIn, gOut;
Runway* gRunway = nullptr;

const int kBits[] = {1, 2, 4, 8, 16};
const char* const kSpaces[] = {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK",
                               "[/Indexed /DeviceRGB 1 <ff000000ff00>]"};
const char* const kPlacements[] = {"100 0 0 50 10 10",     "200 0 0 100 -100 50",
                                   "-100 0 0 -50 150 150", "0 50 -100 0 150 10",
                                   "3 0 0 2 198 198",      "100 0 0 0.0001 5 5"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gRunway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    gIn = fuzzScratch("downsample", "pdf");
    gOut = fuzzScratch("downsample", "out.pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || !gRunway) return 0;
    const uint8_t* choice = data;
    int width = 1 + choice[0] % 96, height = 1 + choice[1] % 96;
    int bits = kBits[choice[2] % 5];
    const char* space = kSpaces[(choice[2] / 5) % 4];
    std::string samples(reinterpret_cast<const char*>(data + 8), size - 8);
    std::string pdf =
        fuzzOneImagePdf(width, height, space, bits, samples, kPlacements[choice[3] % 6]);
    if (!fuzzWriteFile(gIn, pdf)) return 0;
    KVNDownsampleSettings s{};
    s.colourThreshold = s.greyThreshold = s.monoThreshold = choice[4] & 1 ? 0 : 50;
    s.colourTarget = s.greyTarget = s.monoTarget = 10 + choice[4] % 60;
    s.colourOutput = choice[5] % 5;
    s.greyOutput = (choice[5] / 5) % 5;
    s.monoOutput = (choice[5] / 25) % 5;
    s.cropToVisible = choice[6] & 1;
    s.convertToGrey = (choice[6] >> 1) & 1;
    s.includeInline = 1;
    s.colourQuality = s.greyQuality = 1 + choice[7] % 100;
    kvnErrorClear();  // each input starts clean
    if (KVNDoc* doc = kvnDocCreate(gRunway, gIn.c_str(), 0)) {
        if (KVNPage* page = kvnDocGetPage(doc, 0)) {
            int32_t count = 0;
            if (kvnPageDownsampleImages(page, &s, &count, nullptr, nullptr) == 0 && count > 0)
                dpDocSerialise(gOut.c_str(), page->enginePage->doc, 0, 0, 0, 0, nullptr, 0);
            kvnPageRelease(page);
        }
        kvnDocFree(doc);
    }
    unlink(gOut.c_str());
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
