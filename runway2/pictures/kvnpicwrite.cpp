// The picture writers' shared steps: image facts, the soft mask joined for
// one write, the output file beside its target, the row pipeline, palettes
// and TIFF photometric codes.
#include "runway2/pictures/kvnpicwrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/image/kvncolor.h"
#include "global/image/kvnimageformat.h"
#include "global/image/kvnimagefeed.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "rip/image/ripthin.h"
#include "runway2/pictures/kvnpicwritepriv.h"

namespace {

// Whether the feed must invert the samples for a falling Decode. It reads
// the samples the engine holds when it holds them all, and those carry the
// inversion already at 1 and 8 bits; the decoded stream never does.
int32_t decodeStillToApply(const DPImageData* data, const PicImageFacts& f) {
    if (!f.decodeFalls) return 0;
    const int64_t rowBytes = (int64_t(f.sourceWidth) * f.components * f.bits + 7) / 8;
    const bool held = data->data && data->dataLength >= rowBytes * f.sourceHeight;
    return held && (f.bits == 1 || f.bits == 8) ? 0 : 1;
}

}  // namespace

int picImageFacts(const PicWriteJob* job, PicImageFacts* facts) {
    memset(facts, 0, sizeof *facts);
    DPPicInfo* info = job->info;
    DPImageData* data = info ? info->data : nullptr;
    if (!data) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Picture has no image data");
    facts->colour = &data->colour;
    facts->ownSpace = data->imageMask ? uint8_t(DP_CS_DEVICE_GRAY) : data->colour.space;
    facts->space = facts->ownSpace;
    if (facts->space == DP_CS_ICC && data->colour.base) facts->space = data->colour.base->space;
    facts->components = dpImageDataComponents(data);
    facts->bits = dpImageDataBits(data);
    facts->sourceWidth = info->savedWidth ? info->savedWidth : info->width;
    facts->sourceHeight = info->savedHeight ? info->savedHeight : info->height;
    // The samples may come from the stream before anything read the Decode.
    if (job->image) dpImageReadDecode(job->image);
    facts->decodeFalls = data->decode.present && data->decode.values[1] == 0.0f;
    facts->imageMask = data->imageMask;
    facts->stencilRGB = info->stencilRGB;
    if (facts->components < 1 || facts->bits < 1)
        return KVN_FAIL(KVN_ERR_RANGE, "Picture has no samples");
    if (facts->sourceWidth <= 0 || facts->sourceHeight <= 0 || job->width <= 0 || job->height <= 0)
        return KVN_FAIL(KVN_ERR_RANGE, "Picture has no pixels");
    // Rows are sized in 64 bits, and a row of the source or the output (up
    // to four components of 16 bits once expanded) must fit the feed's
    // 32-bit row size.
    const int64_t widest = std::max<int64_t>(facts->sourceWidth, job->width);
    if (widest * std::max(facts->components, 4) * std::max(facts->bits, 16) / 8 > INT32_MAX)
        return KVN_FAIL(KVN_ERR_LIMIT, "Picture rows of %lld pixels are too wide",
                        static_cast<long long>(widest));
    facts->invertSamples = decodeStillToApply(data, *facts);
    return 0;
}

void picMaskBegin(PicWriteJob* job, PicImageFacts* facts, PicMaskState* mask, int keepCMYK) {
    memset(mask, 0, sizeof *mask);
    if (job->noMask || !job->image) return;
    DPImageData* data = job->info->data;
    const bool heldBefore = data->data != nullptr;
    if (!dpImagePrepareExportMask(job->page, job->image, keepCMYK ? 1 : 0, &mask->exported)) {
        // An image without a usable soft mask is written from its samples.
        // The attempt may have read them (samples that end early, say):
        // they are let go again, so the write reads what it read before and
        // nothing outlives it.
        if (kvnErrorCode()) kvnErrorTolerate("the image is written without its soft mask");
        if (!heldBefore && data->data && job->page) dpImageDataRelease(job->page->doc, job->image);
        facts->invertSamples = decodeStillToApply(data, *facts);
        return;
    }
    data->data = mask->exported.merged;
    data->dataLength = mask->exported.mergedLength;
    job->data = mask->exported.streamValue;
    if (!keepCMYK && (facts->space == DP_CS_DEVICE_CMYK || facts->space == DP_CS_CAL_CMYK))
        facts->space = DP_CS_DEVICE_RGB;
    facts->components = mask->exported.components;
    // The joined samples were taken from the engine's, which carry the
    // image's Decode, and the mask's carry its own: nothing is left to invert.
    facts->invertSamples = 0;
    mask->active = 1;
}

void picMaskEnd(PicWriteJob* job, PicMaskState* mask) {
    if (!mask->active) return;
    dpImageExportMaskFree(&mask->exported, job->info->data);
    mask->active = 0;
    // The samples the mask was joined to were decoded for this write only.
    if (job->page) dpImageDataRelease(job->page->doc, job->image);
}

int picOutputOpen(PicOutput* out, const char* path) {
    out->tempPath[0] = 0;
    out->file = kvnTempFileBeside(path, out->tempPath);
    if (!out->file)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to open '%s' - reason: %s", path,
                        strerror(errno));
    return 0;
}

int picOutputCommit(PicOutput* out, const char* path) {
    int rc = 0;
    if (out->file && fclose(out->file) != 0)
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Failed to write '%s' - reason: %s", path,
                      strerror(errno));
    out->file = nullptr;
    if (rc == 0 && rename(out->tempPath, path) != 0)
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Failed to write '%s' - reason: %s", path,
                      strerror(errno));
    if (rc != 0) unlink(out->tempPath);
    out->tempPath[0] = 0;
    return rc;
}

void picOutputAbandon(PicOutput* out) {
    if (out->file) fclose(out->file);
    out->file = nullptr;
    if (out->tempPath[0]) unlink(out->tempPath);
    out->tempPath[0] = 0;
}

ImageFeed* picFeedOpen(const PicWriteJob* job, const PicImageFacts* facts, int32_t flags,
                       int32_t components, int64_t* rowBytes) {
    const int64_t sourceRow = (int64_t(facts->sourceWidth) * components * facts->bits + 7) / 8;
    const int64_t outputRow = (int64_t(job->width) * components * facts->bits + 7) / 8;
    // CMYK rows are converted in place and Lab rows keep their width.
    *rowBytes = std::max(sourceRow, outputRow) + 8;
    ImageFeed* feed = imageFeedCreate(job->data, job->info, sourceRow);
    if (!feed) {
        kvnErrorOr(KVN_ERR_READ_FAILED);
        return nullptr;
    }
    int rc = imageFeedSetFlags(feed, flags);
    if (rc == 0) rc = imageFeedSetOutput(feed, job->width, job->height, components, facts->bits, 0);
    if (rc != 0) {
        imageFeedFree(feed);
        return nullptr;
    }
    return feed;
}

void picMirrorRow(const PicWriteJob* job, uint8_t* row, int32_t components, int32_t bits) {
    if (job->mirrored) imageFeedMirrorPackedRow(row, job->width, components * bits);
}

void picRowProgress(const PicWriteJob* job, int32_t row) {
    if (!job->progress || job->height <= 0) return;
    kvnProgressAdd(job->progress, job->scale / float(job->height));
    char text[64];
    snprintf(text, sizeof text, "Writing image %d...", job->itemNumber);
    kvnProgressMessagePercent(job->progress, 1, text, uint64_t(job->height), uint64_t(row) + 1);
}

void picRowsDone(const PicWriteJob* job) {
    if (job->progress) kvnProgressMessage(job->progress, 1, "%s", "");
}

int picRenderMasked(PicWriteJob* job, uint32_t format) {
    return ripThinImages(job->page, job->image, job->path, format, job->colourFormat);
}

const uint8_t* picPaletteEntry(const PicWriteJob* job, int32_t index) {
    const int32_t entries = *job->palette.entries;
    if (index >= entries) index = entries - 1;
    if (index < 0) index = 0;
    return *job->palette.bytes + int64_t(index) * *job->palette.components;
}

double picStatedDpi(const PicWriteJob* job, double most) {
    const double dpi = job->dpi;
    return std::isfinite(dpi) ? std::clamp(dpi, 0.0, most) : 0.0;
}

std::string picCtimeNow() {
    time_t now = time(nullptr);
    char text[64] = {};
    struct tm local {};
    localtime_r(&now, &local);
    asctime_r(&local, text);
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

int picPaletteLoad(DPPage* page, DPColour* colour, PicPaletteView* view) {
    if (!colour || colour->space != DP_CS_INDEXED || !colour->base) return 0;
    DPColour* table = dpColourIndexedLookup(page, colour);
    if (!table) return kvnErrorOr(KVN_ERR_TYPE_CHECK);
    if (!table->lookup) return 0;
    free(*view->bytes);
    *view->bytes = nullptr;
    *view->entries = 0;
    const int32_t entries = std::max<int32_t>(colour->entryCount, 1);
    const bool cmyk = table->space == DP_CS_DEVICE_CMYK || table->space == DP_CS_CAL_CMYK;
    const int32_t components = cmyk ? 3 : std::max<int32_t>(table->count, 1);
    // CMYK entries are converted in place, which needs four bytes an entry.
    const int64_t room = int64_t(entries) * (cmyk ? 4 : components);
    auto* bytes = static_cast<uint8_t*>(kvnMalloc(size_t(room), "loadColorLookUpTable clut"));
    if (!bytes) return KVN_FAIL(KVN_ERR_NO_MEMORY, "loadColorLookUpTable clut");
    if (cmyk) {
        convertCMYKtoRGB(bytes, table->lookup, int64_t(entries) * 4);
        view->space = DP_CS_DEVICE_RGB;
    } else {
        memcpy(bytes, table->lookup, size_t(room));
        view->space = table->space;
    }
    *view->bytes = bytes;
    *view->components = components;
    *view->entries = entries;
    return 0;
}

void picPaletteExpand(uint8_t* out, const uint8_t* in, int64_t inBytes, int32_t bits,
                      const PicPaletteView* view) {
    if (!out || !in || !*view->bytes || *view->entries <= 0 || bits < 1 || bits > 8) return;
    const int32_t comps = *view->components;
    const int32_t last = *view->entries - 1;
    const int64_t count = inBytes * 8 / bits;
    const int mask = (1 << bits) - 1;
    for (int64_t i = 0; i < count; i++) {
        const int64_t bit = i * bits;
        int index = (in[bit >> 3] >> (8 - bits - int(bit & 7))) & mask;
        if (index > last) index = last;
        memcpy(out + i * comps, *view->bytes + int64_t(index) * comps, size_t(comps));
    }
}

void invertRow(uint8_t* row, int64_t bytes) {
    if (!row) return;
    for (int64_t i = 0; i < bytes; i++) row[i] = uint8_t(~row[i]);
}

int tiffPhotometric(const char* space, int32_t components) {
    if (!space) return -1;
    struct Code {
        const char* name;
        int code;
    };
    static const Code kCodes[] = {
        {"DeviceN", 0},   {"Separation", 0}, {"DeviceGray", 1}, {"Mask", 1},       {"CalGray", 1},
        {"DeviceRGB", 2}, {"CalRGB", 2},     {"Indexed", 3},    {"DeviceCMYK", 5}, {"Lab", 8},
    };
    for (const Code& c : kCodes)
        if (strcmp(space, c.name) == 0) return c.code;
    if (strcmp(space, "ICCBased") == 0) {
        if (components == 1) return 1;
        if (components == 3) return 2;
        if (components == 4) return 5;
    }
    return -1;
}

void paletteDone() {}
