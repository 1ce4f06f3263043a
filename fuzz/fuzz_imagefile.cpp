// Fuzz target: the image file readers and the placing of image files. The
// first byte chooses what is done with the remaining bytes, written to a
// file: the PNG, BMP, JPEG (the header reader the engine uses before
// embedding the file) or TIFF reader, TIFF into PDF (the way the engine
// takes TIFF files the plain reader does not carry, whose PDF is then
// opened), or the file placed as an image on the page of a new document
// (a free placement or fitted into a rectangle, by the byte), the document
// saved and the saved file opened and its page parsed. What a reader
// accepts has its samples written out as raw rows, as the engine does before
// placing the image, when they come to at most 16 M samples (the readers
// allow 1 GiB, too much for a run of many inputs in shared memory); larger
// images are not placed either.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "dpd/content/dpimagefile.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/image/kvnbmp.h"
#include "global/core/kvnerror.h"
#include "global/image/kvnimage.h"
#include "global/image/kvnjpeg.h"
#include "global/image/kvnpng.h"
#include "global/image/kvntiff.h"
#include "global/image/kvntiffpdf.h"

namespace {

std::string gIn, gRaw, gPdf;

bool smallEnough(const KVNDecodedImage* image) {
    int64_t samples = int64_t(image->width) * image->height * (image->components + 1);
    return samples <= (int64_t(16) << 20);
}

void readPNG() {
    FILE* f = fopen(gIn.c_str(), "rb");
    if (!f) return;
    KVNDecodedImage* image = kvnPNGFileDecompress(f, nullptr);
    if (!image) {
        fclose(f);
        return;
    }
    if (smallEnough(image)) kvnPNGWriteDataToFile(image, gRaw.c_str());
    kvnPNGImageFree(image, 1);
}

void readBMP() {
    FILE* f = fopen(gIn.c_str(), "rb");
    if (!f) return;
    KVNDecodedImage* image = kvnBMPFileDecompress(f, gIn.c_str());
    if (!image) {
        fclose(f);
        return;
    }
    if (smallEnough(image)) kvnBMPWriteDataToFile(image, gRaw.c_str());
    kvnBMPImageFree(image);
}

void readJPEG() {
    FILE* f = fopen(gIn.c_str(), "rb");
    if (!f) return;
    KVNDecodedImage* image = kvnJPEGDecodeFeedCreate(f);
    fclose(f);
    if (image) kvnJPEGImageFree(image);
}

void readTIFF() {
    char converted[512] = "";
    KVNDecodedImage* image = kvnTIFFFileDecompress(gIn.c_str(), converted);
    if (image) {
        if (smallEnough(image)) stripAlphaFileFromTiffBuffer(image, gRaw.c_str());
        uint32_t length = 0;
        kvnTIFFImageGetICC(image, &length);
        kvnTIFFImageFree(image);
    }
    if (converted[0]) unlink(converted);
}

void convertTIFF() {
    if (kvnTIFFToPDF(gIn.c_str(), gPdf.c_str()) != 0) return;
    if (DPDOC* doc = dpDocOpen(gPdf.c_str(), nullptr, 0)) dpDocFree(doc);
}

void placeImage(uint8_t how) {
    DPDOC* doc = dpDocNew();
    if (!doc) return;
    // The size first: an image too large for the run is not placed.
    KVNDecodedImage* image = dpImageReadFile(doc, gIn.c_str());
    bool small = image && smallEnough(image);
    dpImageFileFree(image);
    DPRect target{300, 100, 100, 400};
    DPPlaceInfo info{};
    info.target = doc;
    info.sourcePath = gIn.c_str();
    info.targetRect = &target;
    info.targetGiven = how & 1;
    info.fitType = uint8_t((how >> 1) & 3);
    info.hAlign = "LCRX"[(how >> 3) & 3];
    if ((small || !image) && dpDocAppendNewPages(doc, 1, 612, 792) == 0 &&
        dpPageInsertImage(&info) == 0 &&
        dpDocSerialise(gPdf.c_str(), doc, 0, 0, 0, 0, nullptr, 0) == 0) {
        fuzzReopenAndParse(gPdf, 1);
    }
    dpDocFree(doc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gIn = fuzzScratch("imagefile", "img");
    gRaw = fuzzScratch("imagefile", "raw");
    gPdf = fuzzScratch("imagefile", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !fuzzWriteFile(gIn, data + 1, size - 1)) return 0;
    kvnErrorClear();  // each input starts clean
    switch (data[0] % 6) {
    case 0: readPNG(); break;
    case 1: readBMP(); break;
    case 2: readJPEG(); break;
    case 3: readTIFF(); break;
    case 4: convertTIFF(); break;
    default: placeImage(uint8_t(data[0] / 6)); break;
    }
    unlink(gRaw.c_str());
    unlink((gRaw + ".alpha").c_str());
    unlink(gPdf.c_str());
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
