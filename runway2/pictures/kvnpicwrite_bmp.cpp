// The BMP picture writer.
#include "runway2/pictures/kvnpicwrite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvnbmp.h"
#include "global/image/kvnimageformat.h"
#include "global/image/kvnimagefeed.h"
#include "runway2/pictures/kvnpicwritepriv.h"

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
    // picture is upside down already.
    const int32_t flip = job->upsideDown ? 0 : KVN_FEED_FLIP;
    int32_t flags = flip;
    int32_t channels = f.components;
    if (photometric == 5) {
        channels = 3;
        flags |= KVN_FEED_CMYK_TO_RGB;
    } else if (photometric == 8) {
        flags |= KVN_FEED_LAB_TO_RGB;
    } else if (photometric == 1 && (f.decodeFalls || f.imageMask)) {
        if (f.decodeFalls) flags |= KVN_FEED_INVERT;
    }

    PicOutput out{};
    if (int rc = picOutputOpen(&out, job->path)) return rc;
    KVN_ON_EXIT { picOutputAbandon(&out); };
    KVNBMPInfo* bmp =
        kvnBMPInfoCreate(out.file, job->width, job->height, int32_t(job->dpi), f.bits, channels);
    if (!bmp) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to create BMP structures");
    KVN_ON_EXIT { kvnBMPInfoFree(bmp); };
    if (palette) {
        // Indices past the last entry show the last colour, as in the other
        // formats.
        std::vector<uint8_t> colours(256 * 3);
        for (int32_t i = 0; i < 256; i++)
            memcpy(&colours[size_t(i) * 3], picPaletteEntry(job, i), 3);
        if (int rc = kvnBMPInfoSetPalette(bmp, 256, colours.data())) return rc;
    }
    if (int rc = kvnBMPInfoComputeSizes(bmp)) return rc;

    int64_t rowBytes = 0;
    ImageFeed* feed = picFeedOpen(job, &f, flags, f.components, &rowBytes);
    if (!feed) return kvnErrorOr(KVN_ERR_READ_FAILED);
    KVN_ON_EXIT { imageFeedFree(feed); };
    auto* row = static_cast<uint8_t*>(kvnMalloc(size_t(rowBytes), "bmp image"));
    if (!row) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Not enough memory for image date");
    KVN_ON_EXIT { free(row); };
    for (int32_t r = 0; r < job->height; r++) {
        if (int rc = imageFeedReadLine(feed, row)) return rc;
        picMirrorRow(job, row, channels, f.bits);
        if (int rc = kvnBMPWriteRow(bmp, row)) return rc;
        picRowProgress(job, r);
    }
    picRowsDone(job);
    if (palette) paletteDone();
    return picOutputCommit(&out, job->path);
}
