// The BMP picture writer.
#include "runway2/pictures/kvnpicwrite.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvnbmp.h"
#include "global/image/kvncolor.h"
#include "global/image/kvnimageformat.h"
#include "global/image/kvnimagefeed.h"
#include "runway2/pictures/kvnpicwritepriv.h"

namespace {

// Sample `index` of a row of `bits`-bit samples as 8 bits: 16-bit samples
// are big-endian, so their high byte comes first; fewer bits are spread
// over 0..255.
uint8_t sampleAs8(const uint8_t* row, int64_t index, int32_t bits) {
    if (bits == 8) return row[index];
    if (bits == 16) return row[index * 2];
    const int64_t bit = index * bits;
    const int max = (1 << bits) - 1;
    const int v = (row[bit >> 3] >> (8 - bits - int(bit & 7))) & max;
    return uint8_t((v * 255 + max / 2) / max);
}

}  // namespace

int picWriteBMP(PicWriteJob* job) {
    if (job->height == 0) return KVN_FAIL(KVN_ERR_RANGE, "generateBMP");
    if (job->hasMaskImage) return picRenderMasked(job, KVN_PICTURE_BMP);
    PicImageFacts f;
    if (int rc = picImageFacts(job, &f)) return rc;
    bool palette = false;
    int photometric;
    if (f.ownSpace == DP_CS_INDEXED && f.components == 1 && f.bits == 1) {
        photometric = tiffPhotometric("DeviceGray", 1);
    } else if (f.ownSpace == DP_CS_INDEXED) {
        if (int rc = picPaletteLoad(job->page, f.colour, &job->palette)) return rc;
        const uint8_t space = *job->palette.bytes ? job->palette.space : 0;
        if (space != DP_CS_DEVICE_RGB && space != DP_CS_CAL_RGB)
            return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Cannot output non-rgb paletted BMP image");
        palette = true;
        photometric = 3;
    } else {
        const int32_t declared = f.colour->count ? f.colour->count : f.components;
        photometric =
            tiffPhotometric(f.imageMask ? "Mask" : dpColourSpaceKindStr(f.ownSpace), declared);
        if (photometric < 0) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Cannot output BMP image");
    }
    // Rows are stored from the bottom: the feed delivers them so, unless the
    // picture is upside down already. It inverts a falling Decode; depth and
    // colour are changed here, after it.
    int32_t flags = job->upsideDown ? 0 : KVN_FEED_FLIP;
    if (f.invertSamples) flags |= KVN_FEED_INVERT;
    // A BMP holds 1, 4 or 8 bits a channel: 2-bit indices are written as 4-bit
    // ones, one-bit grey stays, every other depth becomes 8 bits.
    int32_t channels = f.components;
    int32_t fileBits = 8;
    if (palette && f.bits < 8)
        fileBits = 4;
    else if (photometric == 1 && f.bits == 1)
        fileBits = 1;
    if (photometric == 5) channels = 3;

    PicOutput out{};
    if (int rc = picOutputOpen(&out, job->path)) return rc;
    KVN_ON_EXIT { picOutputAbandon(&out); };
    KVNBMPInfo* bmp =
        kvnBMPInfoCreate(out.file, job->width, job->height,
                         int32_t(picStatedDpi(job, INT32_MAX / 40)), fileBits, channels);
    if (!bmp) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to create BMP structures");
    KVN_ON_EXIT { kvnBMPInfoFree(bmp); };
    if (palette) {
        // Indices past the last entry show the last colour, as in the other
        // formats.
        const int32_t entries = 1 << fileBits;
        std::vector<uint8_t> colours(size_t(entries) * 3);
        for (int32_t i = 0; i < entries; i++)
            memcpy(&colours[size_t(i) * 3], picPaletteEntry(job, i), 3);
        if (int rc = kvnBMPInfoSetPalette(bmp, entries, colours.data())) return rc;
    }
    if (int rc = kvnBMPInfoComputeSizes(bmp)) return rc;

    int64_t rowBytes = 0;
    ImageFeed* feed = picFeedOpen(job, &f, flags, f.components, &rowBytes);
    if (!feed) return kvnErrorOr(KVN_ERR_READ_FAILED);
    KVN_ON_EXIT { imageFeedFree(feed); };
    auto* row = static_cast<uint8_t*>(kvnMalloc(size_t(rowBytes), "bmp image"));
    if (!row) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Not enough memory for image date");
    KVN_ON_EXIT { free(row); };
    // The file's row: 8-bit samples of every component (CMYK converted in
    // place needs all four), or the repacked indices.
    const bool asIs = f.bits == fileBits;
    const int64_t samples = int64_t(job->width) * f.components;
    std::vector<uint8_t> converted(asIs ? 0 : size_t(samples + 8));
    for (int32_t r = 0; r < job->height; r++) {
        if (int rc = imageFeedReadLine(feed, row)) return rc;
        uint8_t* line = row;
        if (!asIs && fileBits == 4) {
            std::fill(converted.begin(), converted.end(), uint8_t(0));
            const int max = (1 << f.bits) - 1;
            for (int64_t i = 0; i < samples; i++) {
                const int64_t bit = i * f.bits;
                const int v = (row[bit >> 3] >> (8 - f.bits - int(bit & 7))) & max;
                converted[size_t(i >> 1)] |= uint8_t((i & 1) ? v : v << 4);
            }
            line = converted.data();
        } else if (!asIs) {
            for (int64_t i = 0; i < samples; i++) converted[size_t(i)] = sampleAs8(row, i, f.bits);
            line = converted.data();
        }
        if (photometric == 5)
            convertCMYKtoRGB(line, line, samples);
        else if (photometric == 8)
            convertLabtoRGB(line, line, samples);
        picMirrorRow(job, line, channels, fileBits);
        if (int rc = kvnBMPWriteRow(bmp, line)) return rc;
        picRowProgress(job, r);
    }
    picRowsDone(job);
    if (palette) paletteDone();
    return picOutputCommit(&out, job->path);
}
