// The JPEG picture writer.
#include "runway2/pictures/kvnpicwrite.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "dpd/content/colour/dpcolour.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvnimageformat.h"
#include "global/image/kvnimagefeed.h"
#include "runway2/pictures/kvnpicwritepriv.h"

namespace {

// Writes a picture as a JPEG, one row at a time, through libjpeg. picWriteJPEG turns the image
// facts into a JpegPlan, opens the output and the feed and allocates two row buffers; compressRows
// then runs the compressor. A row goes from the feed into raw, through expandRow into 8-bit grey
// or RGB in bytes, and from there to libjpeg. Feed errors come back as return codes and libjpeg
// errors by long jump, so whatever must be released sits in a JpegRun owned by picWriteJPEG.
enum : uint32_t {
    kProgressive = 0x40,
    kConvertCMYK = 0x1000,
};

// libjpeg's error exit jumps back here; the compressor is destroyed first.
struct JpegErrors {
    // Must stay the first member: errorExit casts the jpeg_error_mgr pointer it gets from libjpeg
    // back to JpegErrors to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that this does not return. The error is recorded before the jump, so that
// compressRows can pick it up with kvnErrorOr.
void errorExit(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    KVN_ERROR(KVN_ERR_SYSTEM, "JPEG Compression Engine : %s", text);
    auto* err = reinterpret_cast<JpegErrors*>(info->err);
    jpeg_destroy(info);
    longjmp(err->jump, 1);
}

void outputNothing(j_common_ptr) {}

// How rows become scanlines.
struct JpegPlan {
    // Samples per pixel before any conversion by the feed; also the stride expandRow uses.
    int32_t feedComps;
    int32_t outComps;  // 1 or 3
    int32_t flags;
    int palette;
    int invert;  // neutral image masks
};

// Everything that survives the long jump lives here, outside the region.
struct JpegRun {
    jpeg_compress_struct cinfo;
    JpegErrors err;
    ImageFeed* feed;
    uint8_t* raw;
    uint8_t* bytes;
    int64_t rawBytes;
    // Nonzero only while cinfo needs destroying, which keeps the exit handler in picWriteJPEG from
    // destroying it twice.
    int created;
};

void expandRow(const PicWriteJob* job, const PicImageFacts& f, const JpegPlan& plan,
               const uint8_t* raw, uint8_t* out) {
    const int32_t width = job->width;
    if (plan.palette) {
        picPaletteExpand(out, raw, (int64_t(width) * f.bits + 7) / 8, f.bits, &job->palette);
        return;
    }
    const int32_t comps = plan.feedComps;
    if (f.bits == 8 && comps == plan.outComps) {
        memcpy(out, raw, size_t(width) * size_t(comps));
        return;
    }
    // With CMYK conversion the feed's row already holds three bytes a pixel although feedComps is
    // still 4, so this test must come before the general loop, which would step by 4.
    if (f.bits == 8 && (plan.flags & (KVN_FEED_CMYK_TO_RGB | KVN_FEED_LAB_TO_RGB))) {
        memcpy(out, raw, size_t(width) * 3);
        return;
    }
    // Fewer than 8 bits: each sample to 0..255; other layouts keep the
    // first component of each pixel.
    const int32_t max = (1 << std::min(f.bits, 16)) - 1;
    for (int32_t i = 0; i < width; i++) {
        for (int32_t c = 0; c < plan.outComps; c++) {
            // Steps by the source's components and reads the leading ones: with 2 source
            // components and 1 output component, pixel 3 reads sample 6.
            const int64_t s = int64_t(i) * comps + c;
            uint32_t v;
            if (f.bits < 8) {
                const int64_t bit = s * f.bits;
                // For 2-bit sample 5, bit is 10: byte 1 is shifted right by 4 and masked with 3. A
                // value of 2 then becomes 170.
                v = (raw[bit >> 3] >> (8 - f.bits - int(bit & 7))) & uint32_t(max);
                v = uint32_t(v * 255.0 / max + 0.5);
            } else if (f.bits == 16) {
                v = raw[s * 2];
            } else {
                v = raw[s];
            }
            out[int64_t(i) * plan.outComps + c] = uint8_t(v);
        }
    }
}

int compressRows(PicWriteJob* job, const PicImageFacts& f, const JpegPlan& plan, JpegRun* run,
                 FILE* file) {
    jpeg_compress_struct* c = &run->cinfo;
    // Must precede the libjpeg calls, since errorExit jumps here from any of them. State changed
    // later is kept in run because changed locals may be lost in the jump.
    if (setjmp(run->err.jump)) {
        run->created = 0;  // the error exit destroyed it
        return kvnErrorOr(KVN_ERR_SYSTEM);
    }
    jpeg_std_error(&run->err.pub);
    run->err.pub.error_exit = errorExit;
    run->err.pub.output_message = outputNothing;
    // Set before jpeg_create_compress, which can already fail and reports through err.
    c->err = &run->err.pub;
    jpeg_create_compress(c);
    run->created = 1;
    jpeg_stdio_dest(c, file);
    c->image_width = JDIMENSION(job->width);
    c->image_height = JDIMENSION(job->height);
    c->input_components = plan.outComps;
    // jpeg_set_defaults reads the input colour space, so it has to be set first.
    c->in_color_space = plan.outComps == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(c);
    // Unit 1 is dots per inch. The density follows jpeg_set_defaults, which would reset it, and
    // its fields are 16 bits wide, hence the limit of 65535.
    c->density_unit = 1;
    c->X_density = UINT16(picStatedDpi(job, 65535));
    c->Y_density = c->X_density;
    if (job->formatBits & kProgressive) jpeg_simple_progression(c);
    jpeg_set_quality(c, job->quality, TRUE);
    jpeg_start_compress(c, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline. Text
    // over 65533 bytes raises an error and ends in the long jump.
    jpeg_write_marker(c, JPEG_COM, reinterpret_cast<const JOCTET*>(job->copyright.data()),
                      unsigned(job->copyright.size()));
    jpeg_write_marker(c, JPEG_COM, reinterpret_cast<const JOCTET*>(job->comment.data()),
                      unsigned(job->comment.size()));
    for (int32_t r = 0; r < job->height; r++) {
        // A feed failure is a plain return, so the compressor is destroyed here and created
        // cleared.
        if (int rc = imageFeedReadLine(run->feed, run->raw)) {
            jpeg_destroy_compress(c);
            run->created = 0;
            return rc;
        }
        expandRow(job, f, plan, run->raw, run->bytes);
        picMirrorRow(job, run->bytes, plan.outComps, 8);
        if (plan.invert) invertRow(run->bytes, int64_t(job->width) * plan.outComps);
        JSAMPROW rows[1] = {run->bytes};
        jpeg_write_scanlines(c, rows, 1);
        picRowProgress(job, r);
    }
    jpeg_finish_compress(c);
    jpeg_destroy_compress(c);
    run->created = 0;
    return 0;
}

}  // namespace

int picWriteJPEG(PicWriteJob* job) {
    if (job->hasMaskImage) return picRenderMasked(job, KVN_PICTURE_JPEG);
    PicImageFacts f;
    if (int rc = picImageFacts(job, &f)) return rc;
    JpegPlan plan{};
    plan.feedComps = f.components;
    int32_t comps = f.components;
    bool lab = f.space == DP_CS_LAB;
    if (f.space == DP_CS_INDEXED) {
        if (int rc = picPaletteLoad(job->page, f.colour, &job->palette)) return rc;
        if (!*job->palette.bytes) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "No palette");
        comps = *job->palette.components;
        lab = job->palette.space == DP_CS_LAB;
        plan.palette = 1;
    }
    // Four components also give RGB scanlines; counts other than 3 and 4 give grey.
    plan.outComps = comps == 3 || comps == 4 ? 3 : 1;
    if (f.components == 4 && (job->formatBits & kConvertCMYK)) plan.flags |= KVN_FEED_CMYK_TO_RGB;
    // For a palette image the feed delivers indices, not Lab colours, so it must not convert them.
    if (lab && !plan.palette) plan.flags |= KVN_FEED_LAB_TO_RGB;
    if (job->upsideDown) plan.flags |= KVN_FEED_FLIP;
    // A tint of 0 means no ink, which is white, while a grey of 0 is black.
    if (f.space == DP_CS_SEPARATION || (f.space == DP_CS_DEVICE_N && f.components == 1))
        plan.flags |= KVN_FEED_INVERT;
    // Toggled, not set: a tint image that also needs its samples inverted ends up with no
    // inversion.
    if (f.invertSamples) plan.flags ^= KVN_FEED_INVERT;
    if (f.imageMask && f.bits == 1) {
        const uint32_t rgb = f.stencilRGB;
        const uint32_t r = rgb >> 16 & 0xff, g = rgb >> 8 & 0xff, b = rgb & 0xff;
        // A stencil of 0xC0C0C0 gets its rows inverted; 0x404040 and coloured stencils do not.
        plan.invert = r == g && g == b && r >= 128;
    }

    PicOutput out{};
    if (picOutputOpen(&out, job->path) != 0)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Failed to create JPEG file '%s'", job->path);
    KVN_ON_EXIT { picOutputAbandon(&out); };
    if (job->height == 0 || f.bits * f.components == 0)
        return KVN_FAIL(KVN_ERR_RANGE, "processImage");
    JpegRun run{};
    KVN_ON_EXIT {
        if (run.created) jpeg_destroy_compress(&run.cinfo);
        imageFeedFree(run.feed);
        free(run.raw);
        free(run.bytes);
    };
    run.feed = picFeedOpen(job, &f, plan.flags, plan.feedComps, &run.rawBytes);
    if (!run.feed) return kvnErrorOr(KVN_ERR_READ_FAILED);
    run.raw = static_cast<uint8_t*>(kvnMalloc(size_t(run.rawBytes), "JRLine"));
    // Sized for the larger layout: a 100-pixel row with a four-component palette gets 108 * 4 =
    // 432 bytes although three components are written.
    run.bytes = static_cast<uint8_t*>(
        kvnMalloc(size_t((int64_t(job->width) + 8) * std::max(plan.outComps, comps)), "JBLine"));
    if (!run.raw || !run.bytes)
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Not enough memory for image data");
    const int rc = compressRows(job, f, plan, &run, out.file);
    picRowsDone(job);
    if (rc != 0) return rc;
    if (plan.palette) paletteDone();
    return picOutputCommit(&out, job->path);
}
