// Fuzz target: the image decode feeds. The first byte chooses the filter of
// an image XObject whose data are the remaining bytes: DCTDecode, JPXDecode
// or JBIG2Decode; the second gives the image's colour space and a size of
// 1-16 x 1-16 (the decoders find their own). The JBIG2 decoder is a stand-in
// that hands the data on as its output, so that what the feed reads of the
// decoder's output (a PBM image) is the fuzzer's. The image's stream is
// decoded to its end, its page parsed and its samples loaded and read.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpobj.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gPath;

const char* const kFilters[] = {"/DCTDecode", "/JPXDecode", "/JBIG2Decode"};
const char* const kSpaces[] = {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK", ""};

std::string document(const uint8_t* data, size_t size) {
    uint8_t filter = size > 0 ? data[0] % 3 : 0;
    uint8_t shape = size > 1 ? data[1] : 0;
    std::string image(reinterpret_cast<const char*>(data) + (size > 2 ? 2 : size),
                      size > 2 ? size - 2 : 0);
    std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(1 + shape % 16) +
                       " /Height " + std::to_string(1 + (shape >> 4)) + " /Filter " +
                       kFilters[filter];
    if (filter == 2) {
        dict += " /ColorSpace /DeviceGray /BitsPerComponent 1";
    } else if (const char* space = kSpaces[(shape >> 2) & 3]; *space) {
        dict += std::string(" /ColorSpace ") + space + " /BitsPerComponent 8";
    }
    return fuzzPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
        "/Resources << /XObject << /Im1 5 0 R >> >> >>",
        fuzzStreamObject("", "q 100 0 0 100 0 0 cm /Im1 Do Q"),
        fuzzStreamObject(dict, image),
    });
}

// The image's stream decoded to its end (at most 64 MB are taken).
void decodeStream(DPDOC* doc) {
    DPObj* obj = dpDocGetObj(doc, dpObjIdMake(5, 0));
    if (!obj || obj->type != DP_STREAM || dpStreamReset(obj->u.stream) != 0) return;
    static char buffer[65536];
    for (int i = 0; i < 1024 && dpStreamRead(obj->u.stream, buffer, sizeof buffer) > 0; i++) {}
}

// Every image of the page: its samples loaded and read (64 x 64 at most).
void readImages(DPPage* page) {
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
        if (o->kind != DP_VIS_IMAGE || dpImagePreLoad(page, o) != 0) continue;
        DPPicInfo* info = dpImageGetPicInfo(o);
        DPColour sample{};
        for (int32_t y = 0; info && y < info->height && y < 64; y++)
            for (int32_t x = 0; x < info->width && x < 64; x++)
                dpPicInfoReadRows(info, &sample, x, y, info->width);
    }
    dpPageReleaseImages(page);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("imagefeed", "pdf");
    // The stand-in decoder: "-t pbm -o OUT GLOBALS DATA"; the data become the output.
    std::string standIn = fuzzScratch("imagefeed-jbig2", "sh");
    if (!fuzzWriteFile(standIn, std::string("#!/bin/sh\nexec cat \"$6\" > \"$4\"\n")) ||
        chmod(standIn.c_str(), 0700) != 0 || dpSetJBIG2Decoder(standIn.c_str()) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gPath, document(data, size))) return 0;
    kvnErrorClear();  // each input starts clean
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        decodeStream(doc);
        kvnErrorTolerate("a damaged image is what is fuzzed");
        if (DPPage* page = dpDocGetPage(doc, 0)) {
            readImages(page);
            dpPageFree(page);
        }
        dpDocFree(doc);
    }
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
