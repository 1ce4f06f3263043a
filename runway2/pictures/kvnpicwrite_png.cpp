// The PNG picture writer.
#include "runway2/pictures/kvnpicwrite.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dpd/content/colour/dpcolour.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvnimageformat.h"
#include "global/image/kvnimagefeed.h"
#include "runway2/pictures/kvnpicwritepriv.h"

namespace {

// Writes a picture as a PNG through libpng. picWritePNG gathers the facts and the mask state, and
// planRows turns them into a PngPlan: colour type, depth, feed flags and how indices are treated.
// The palette, feed and row buffers are prepared before the output is opened, then writeImage sets
// the header chunks and passes each row through inversion, expansion or clamping, and mirroring.
// libpng's failures are recorded here and jump back to the setjmp in writeImage, so the resources
// live in a PngRun that picWritePNG releases on exit.
void pngError(png_structp png, png_const_charp message) {
    KVN_ERROR(KVN_ERR_WRITE_FAILED, "PNG engine failed: %s", message ? message : "");
    longjmp(png_jmpbuf(png), 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

void pngRowWritten(png_structp, png_uint_32, int) {}

// How the rows reach the file.
struct PngPlan {
    int colourType;
    // Depth of the samples in the file: 8 when indices are expanded, otherwise the source's depth.
    int bitDepth;
    int32_t feedFlags;
    int32_t channels;   // per output pixel
    int32_t feedComps;  // per source pixel
    int palette;        // PLTE from the item's palette
    int expand;         // indices expanded to palette colours
    int clampIndices;   // 8-bit indices past the last entry
    int paletteEntries;  // PLTE entries
    int invertRows;
};

// Besides filling the plan, this loads job->palette for indexed images; picWritePNG and writeImage
// read it later. At most one of palette and expand is set. Failures here come before the output is
// opened.
int planRows(PicWriteJob* job, const PicImageFacts& f, int alpha, PngPlan* plan) {
    memset(plan, 0, sizeof *plan);
    plan->bitDepth = f.bits;
    plan->feedComps = f.components;
    plan->channels = f.components;
    switch (f.space) {
    case DP_CS_INDEXED: {
        if (int rc = picPaletteLoad(job->page, f.colour, &job->palette)) return rc;
        if (!*job->palette.bytes) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "No palette");
        const uint8_t space = job->palette.space;
        if ((space == DP_CS_DEVICE_RGB || space == DP_CS_CAL_RGB) && f.bits != 4) {
            plan->colourType = PNG_COLOR_TYPE_PALETTE;
            plan->palette = 1;
            // libpng refuses an index past the PLTE: 8-bit indices are cut to
            // the last entry, and fewer bits get 2^bits entries, the ones past
            // the palette repeating its last colour.
            plan->clampIndices = f.bits == 8;
            // A 2-bit image with a three-entry palette gets 4 entries, the fourth repeating the
            // third; an 8-bit one with 300 entries gets 256.
            plan->paletteEntries =
                f.bits == 8 ? std::min<int32_t>(*job->palette.entries, 256) : 1 << f.bits;
        } else {
            // 4-bit indices, and palettes of other spaces, are written as the
            // palette's colours.
            plan->expand = 1;
            // Expanded rows hold one byte per colour component, whatever the depth of the indices.
            plan->bitDepth = 8;
            plan->channels = *job->palette.components;
            plan->colourType = plan->channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
            if (plan->channels != 1 && plan->channels != 3)
                return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Cannot output palette of %d components",
                                plan->channels);
        }
        break;
    }
    case DP_CS_DEVICE_GRAY:
    case DP_CS_CAL_GRAY:
        plan->colourType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
        if (f.imageMask) {
            const uint32_t rgb = f.stencilRGB;
            const uint32_t r = rgb >> 16 & 0xff, g = rgb >> 8 & 0xff, b = rgb & 0xff;
            // A white stencil, 0xFFFFFF, has its rows inverted; 0x404040 or any unequal r, g and b
            // leaves them as they are.
            plan->invertRows = r == g && g == b && r >= 128;
        }
        break;
    case DP_CS_SEPARATION:
        plan->colourType = PNG_COLOR_TYPE_GRAY;
        // Tints count ink, so 0 is white; PNG grey counts light, so the samples are complemented.
        plan->feedFlags = KVN_FEED_INVERT;
        break;
    case DP_CS_DEVICE_N:
        plan->colourType = f.components == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
        plan->feedFlags = KVN_FEED_INVERT;
        break;
    case DP_CS_DEVICE_RGB:
    case DP_CS_CAL_RGB:
        plan->colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        break;
    case DP_CS_DEVICE_CMYK:
    case DP_CS_CAL_CMYK:
        plan->colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        if (!alpha) {
            plan->feedFlags = KVN_FEED_CMYK_TO_RGB;
            // Only the output count changes to 3. feedComps stays 4, because picFeedOpen is told
            // the layout of the source.
            plan->channels = 3;
        }
        break;
    case DP_CS_LAB:
        plan->colourType = PNG_COLOR_TYPE_RGB;
        plan->feedFlags = KVN_FEED_LAB_TO_RGB;
        break;
    default:
        // Spaces without a case of their own are judged by component count: 3 is taken as RGB, 4
        // as CMYK, anything else as grey.
        if (f.components == 3) {
            plan->colourType = PNG_COLOR_TYPE_RGB;
        } else if (f.components == 4) {
            plan->colourType = PNG_COLOR_TYPE_RGB;
            plan->feedFlags = KVN_FEED_CMYK_TO_RGB;
            plan->channels = 3;
        } else {
            plan->colourType = PNG_COLOR_TYPE_GRAY;
        }
        break;
    }
    // Toggled so that a falling Decode on a tint image cancels the inversion set above. This and
    // the flip must follow the switch, whose cases assign feedFlags outright and would wipe
    // earlier bits.
    if (f.invertSamples) plan->feedFlags ^= KVN_FEED_INVERT;
    if (job->upsideDown) plan->feedFlags |= KVN_FEED_FLIP;
    return 0;
}

// What the long jump must not lose lives here, outside the region.
struct PngRun {
    png_structp png;
    png_infop info;
    ImageFeed* feed;
    uint8_t* row;
    // Allocated only when the plan expands indices; otherwise null.
    uint8_t* expanded;
    png_color* colours;
    int64_t rowBytes;
    PicOutput out;
};

// Stores the pointers, not copies, so the strings must live until png_set_text has run. The
// caller's array must have room for another entry.
void addText(png_text* texts, int* n, const char* key, const char* value) {
    texts[*n].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[*n].key = const_cast<char*>(key);
    texts[*n].text = const_cast<char*>(value);
    (*n)++;
}

// The header, the rows and the end; 0 or the error code. libpng's failures
// come back through its long jump as 22.
int writeImage(PicWriteJob* job, const PicImageFacts& f, const PngPlan& plan, PngRun* run,
               const char* pageText, const char* timeText) {
    png_structp png = run->png;
    png_infop info = run->info;
    // Nothing is released on this path; the exit handler in picWritePNG does it. The png and info
    // locals are set before setjmp and never changed, so they stay valid after a jump.
    if (setjmp(png_jmpbuf(png))) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    png_init_io(png, run->out.file);
    png_set_write_status_fn(png, pngRowWritten);
    if (job->storedPng) {
        // Read back at once and thrown away: compressing it is wasted time.
        png_set_compression_level(png, 0);
        png_set_filter(png, 0, PNG_FILTER_NONE);
    }
    // The header comes first because libpng checks the later PLTE against its colour type and
    // depth.
    png_set_IHDR(png, info, png_uint_32(job->width), png_uint_32(job->height), plan.bitDepth,
                 plan.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Dots per inch to dots per metre: 300 / 0.0254 rounds to 11811. The limit is the largest
    // 31-bit PNG integer turned back into dpi, so the result fits the chunk.
    const auto perMetre =
        png_uint_32(std::lround(picStatedDpi(job, PNG_UINT_31_MAX * 0.0254) / 0.0254));
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    if (plan.palette) png_set_PLTE(png, info, run->colours, plan.paletteEntries);
    png_time stamp;
    // The time chunk is in UTC, as PNG asks.
    png_convert_from_time_t(&stamp, time(nullptr));
    png_set_tIME(png, info, &stamp);
    png_text texts[6] = {};
    int n = 0;
    addText(texts, &n, "Description", job->comment.c_str());
    addText(texts, &n, "Copyright", job->copyright.c_str());
    addText(texts, &n, "Document Name", job->documentPath.c_str());
    addText(texts, &n, "Page Number", pageText);
    addText(texts, &n, "Software", "Written using Vandu Technology");
    addText(texts, &n, "Time", timeText);
    png_set_text(png, info, texts, n);
    // Writes the chunks set so far; PLTE in particular has to reach the file before the rows.
    png_write_info(png, info);
    // Length of a packed row of indices at the source depth, not at plan.bitDepth: 5 pixels of 4
    // bits take 3 bytes.
    const int64_t indexBytes = (int64_t(job->width) * f.bits + 7) / 8;
    for (int32_t r = 0; r < job->height; r++) {
        if (int rc = imageFeedReadLine(run->feed, run->row)) return rc;
        uint8_t* row = run->row;
        if (plan.invertRows) invertRow(row, (int64_t(job->width) * plan.bitDepth + 7) / 8);
        if (plan.expand) {
            picPaletteExpand(run->expanded, row, indexBytes, f.bits, &job->palette);
            // From here on the expanded pixels are the row; run->row stays the feed's buffer for
            // the next read.
            row = run->expanded;
        } else if (plan.clampIndices) {
            // With 200 entries, index 250 becomes 199.
            const int32_t last = *job->palette.entries - 1;
            for (int32_t i = 0; i < job->width; i++)
                if (row[i] > last) row[i] = uint8_t(last);
        }
        // Runs after expansion, since channels and bitDepth describe output pixels.
        picMirrorRow(job, row, plan.channels, plan.bitDepth);
        png_write_row(png, row);
        picRowProgress(job, r);
    }
    png_write_end(png, info);
    return 0;
}

}  // namespace

int picWritePNG(PicWriteJob* job) {
    if (job->height == 0) return KVN_FAIL(KVN_ERR_RANGE, "generatePNG");
    if (job->hasMaskImage) return picRenderMasked(job, KVN_PICTURE_PNG);
    PicImageFacts f;
    if (int rc = picImageFacts(job, &f)) return rc;
    PicMaskState mask;
    // Comes before planRows, which chooses the alpha colour types from mask.active.
    picMaskBegin(job, &f, &mask, 0);
    KVN_ON_EXIT { picMaskEnd(job, &mask); };
    PngPlan plan;
    if (int rc = planRows(job, f, mask.active, &plan)) return rc;

    PngRun run{};
    // Registered while run is still zeroed, so a return at any later step frees just what was
    // acquired. Destroying the write struct frees the info struct too.
    KVN_ON_EXIT {
        if (run.png) png_destroy_write_struct(&run.png, &run.info);
        imageFeedFree(run.feed);
        free(run.row);
        free(run.expanded);
        free(run.colours);
        picOutputAbandon(&run.out);
    };
    if (plan.palette) {
        const int32_t entries = plan.paletteEntries;
        // Asks for at least one entry so that an empty palette is not a zero-byte request.
        run.colours = static_cast<png_color*>(
            kvnMalloc(size_t(std::max(entries, 1)) * sizeof(png_color), "PNG CLUT"));
        if (!run.colours) return KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for PNG colormap");
        for (int32_t i = 0; i < entries; i++) {
            const uint8_t* c = picPaletteEntry(job, i);
            run.colours[i] = {c[0], c[1], c[2]};
        }
    }
    run.feed = picFeedOpen(job, &f, plan.feedFlags, plan.feedComps, &run.rowBytes);
    if (!run.feed) return kvnErrorOr(KVN_ERR_READ_FAILED);
    run.row = static_cast<uint8_t*>(kvnMalloc(size_t(run.rowBytes), "png image"));
    if (!run.row) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Not enough memory for image date");
    if (plan.expand) {
        const int64_t bytes = (int64_t(job->width) + 8) * plan.channels;
        run.expanded = static_cast<uint8_t*>(kvnMalloc(size_t(bytes), "CLUT Expansion"));
        if (!run.expanded) return KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for palette lookup");
    }
    if (int rc = picOutputOpen(&run.out, job->path)) return rc;
    // libpng compares this version string with the library in use and returns null when they do
    // not match.
    run.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    run.info = run.png ? png_create_info_struct(run.png) : nullptr;
    if (!run.png || !run.info)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to create PNG structures");
    char pageText[16];
    snprintf(pageText, sizeof pageText, "%d", job->pageNumber);
    const std::string timeText = picCtimeNow();
    // The page and time texts belong to this function, so a long jump out of libpng passes over no
    // string destructor in writeImage.
    int rc = writeImage(job, f, plan, &run, pageText, timeText.c_str());
    picRowsDone(job);
    if (rc != 0) return rc;
    if (plan.palette || plan.expand) paletteDone();
    // Reached only after png_write_end has succeeded; earlier returns leave the output to
    // picOutputAbandon alone.
    return picOutputCommit(&run.out, job->path);
}
