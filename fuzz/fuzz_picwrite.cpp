// Fuzz target: the picture writers. The first eight bytes choose the image's
// width and height (1 to 32), its bits and colour space (grey, RGB, CMYK,
// Indexed over RGB or CMYK with the palette size from a byte, Lab), a
// falling Decode, a soft mask and its own falling Decode, an inline image
// instead of an XObject, the placement (ordinary, mirrored, upside down,
// turned, zero size, flat), the file format (PNG, TIFF, BMP, JPEG) and the
// no-mask flag; the rest of the bytes are the image's samples (the mask's
// the same bytes), as many as there are. The image is exported through
// kvnImageExtract into a scratch file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpicexport.h"

namespace {

Runway* gRunway = nullptr;
std::string gIn, gOut;

const int kBits[] = {1, 2, 4, 8, 16};
const char* const kPlacements[] = {
    "72 0 0 72 10 10", "-72 0 0 72 82 10",   "72 0 0 -72 10 82",  "0 72 -72 0 82 10",
    "0 0 0 0 10 10",   "72 0 0 0.001 10 10", "-30 0 0 -20 50 50", "500 0 0 500 -100 -100"};

std::string hexPalette(const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = "<";
    for (size_t i = 0; i < count; i++) {
        s += kHex[bytes[i % 8] >> 4];
        s += kHex[(bytes[i % 8] + i) & 15];
    }
    return s + ">";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gRunway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!gRunway) abort();
    gIn = fuzzScratch("picwrite", "pdf");
    gOut = fuzzScratch("picwrite", "img");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint8_t* choice = data;
    const int width = 1 + choice[0] % 32, height = 1 + choice[1] % 32;
    const int bits = kBits[choice[2] % 5];
    const int entries = 1 + choice[6] % 16;
    std::string space, inlineSpace;
    int comps = 1;
    switch ((choice[2] / 5) % 6) {
    case 0: space = "/DeviceGray", inlineSpace = "/G"; break;
    case 1: space = "/DeviceRGB", inlineSpace = "/RGB", comps = 3; break;
    case 2: space = "/DeviceCMYK", inlineSpace = "/CMYK", comps = 4; break;
    case 3:
        space = "[/Indexed /DeviceRGB " + std::to_string(entries - 1) + " " +
                hexPalette(choice, size_t(entries) * 3) + "]";
        inlineSpace = "[/I /RGB" + space.substr(20);
        break;
    case 4:
        space = "[/Indexed /DeviceCMYK " + std::to_string(entries - 1) + " " +
                hexPalette(choice, size_t(entries) * 4) + "]";
        inlineSpace = "[/I /CMYK" + space.substr(21);
        break;
    default:
        space = "[/Lab << /WhitePoint [0.95 1 1.09] >>]", inlineSpace = space, comps = 3;
        break;
    }
    std::string decode;
    if (choice[3] & 1) {
        decode = " /Decode [";
        const bool indexed = space[0] == '[' && space[2] == 'I';
        for (int c = 0; c < comps; c++)
            decode += indexed ? std::to_string((1 << bits) - 1) + " 0 " : "1 0 ";
        decode += "]";
    }
    const bool masked = (choice[3] & 2) != 0, isInline = (choice[3] & 8) != 0;
    const std::string samples(reinterpret_cast<const char*>(data + 8), size - 8);
    const std::string placement = kPlacements[choice[4] % 8];
    std::string content = "q " + placement + " cm ";
    std::string resources = "<< >>";
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
    if (isInline) {
        content += "BI /W " + std::to_string(width) + " /H " + std::to_string(height) + " /CS " +
                   inlineSpace + " /BPC " + std::to_string(bits) +
                   (decode.empty() ? "" : " /D" + decode.substr(8)) + " ID " + samples + "\nEI Q";
        objects.push_back(fuzzStreamObject("", content));
    } else {
        content += "/Im1 Do Q";
        resources = "<< /XObject << /Im1 5 0 R >> >>";
        objects.push_back(fuzzStreamObject("", content));
        std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                           " /Height " + std::to_string(height) + " /ColorSpace " + space +
                           " /BitsPerComponent " + std::to_string(bits) + decode;
        if (masked) dict += " /SMask 6 0 R";
        objects.push_back(fuzzStreamObject(dict, samples));
        if (masked)
            objects.push_back(fuzzStreamObject(
                "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                    std::to_string(height) + " /ColorSpace /DeviceGray /BitsPerComponent 8" +
                    ((choice[3] & 4) ? " /Decode [1 0]" : ""),
                std::string(samples.rbegin(), samples.rend())));
    }
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources +
                 " /Contents 4 0 R >>";
    if (!fuzzWriteFile(gIn, fuzzPdf(objects))) return 0;
    kvnErrorClear();  // each input starts clean
    if (KVNDoc* doc = kvnDocCreate(gRunway, gIn.c_str(), 0)) {
        if (KVNPage* page = kvnDocGetPage(doc, 0)) {
            int status = 0;
            dpPageGetFirstVisual(page->enginePage, &status);
            int32_t count = 0;
            DPVisObj** images = dpPageGetImageArray(page->enginePage, &count, 1);
            static const ichar kCopyright[] = {'(', 'c', ')', 0};
            for (int32_t i = 0; i < count; i++)
                kvnImageExtract(page, images[i], gOut.c_str(), choice[5] % 4, kCopyright,
                                "Title [x]", (choice[5] >> 2) & 1, 0);
            free(images);
            kvnPageRelease(page);
        }
        kvnDocFree(doc);
    }
    unlink(gOut.c_str());
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
