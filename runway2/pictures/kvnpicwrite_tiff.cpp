// The TIFF picture writer.
#include "runway2/pictures/kvnpicwrite.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvnimageformat.h"
#include "global/image/kvnimagefeed.h"
#include "global/image/kvntiff.h"
#include "runway2/pictures/kvnpicwritepriv.h"

namespace {

// Writes a picture as a single-strip TIFF through libtiff. picWriteTIFF picks the photometric,
// which decides how samples are shifted, inverted or mapped, and sets the tags. It then takes one
// of two ways: if faxCopy finds the CCITT data usable unchanged, the coded bytes go out as a raw
// strip; otherwise rows are read from the feed, adjusted in place and compressed by libtiff. Both
// ways flush and close the TIFF before committing the output.
enum : uint32_t {
    kFax3 = 0x200,
    kFax4 = 0x400,
    kConvertLab = 0x2000,
};

// The profile of an ICCBased image, read whole; empty when there is none.
std::vector<uint8_t> iccProfile(const PicImageFacts& f) {
    std::vector<uint8_t> bytes;
    const DPColour* colour = f.colour;
    // An ICCBased space is an array of its name and the profile stream, so element 1 must exist.
    if (!colour || colour->space != DP_CS_ICC || !colour->csArray || colour->csArray->count < 2)
        return bytes;
    DPStream* stream = dpObjGetStream(&colour->csArray->vector[1]);
    if (!stream || dpStreamReset(stream) != 0) return bytes;
    uint8_t chunk[16384];
    for (;;) {
        // The end of the data and a read error both stop the loop; what was read until then is
        // returned.
        int64_t got = dpStreamRead(stream, chunk, sizeof chunk);
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    dpStreamReleaseFeeds(stream);
    return bytes;
}

// The coding of a CCITT image that can be copied into the file unchanged:
// its only filter is CCITTFaxDecode, the style asks for fax output, and the
// rows go out as they are (own size, not turned). Compression 0 otherwise.
struct FaxCopy {
    uint16_t compression;
    // Goes into the file only with Group 3 compression.
    uint32_t t4Options;
    int blackIs1;  // the coded runs' black pixels decode to 1
};

// Answers with compression 0 as soon as one condition fails, and picWriteTIFF then decodes and
// re-codes the rows. The copy therefore needs no error path of its own.
FaxCopy faxCopy(const PicWriteJob* job, const PicImageFacts& f) {
    FaxCopy copy{0, 0, 0};
    // Resizing, mirroring or flipping needs decoded pixels, so any of them rules the copy out, as
    // does more than one bit or component.
    if (!job->image || dpImageIsInline(job->image) || f.imageMask ||
        !(job->formatBits & (kFax3 | kFax4)) || f.bits != 1 || f.components != 1 ||
        job->width != f.sourceWidth || job->height != f.sourceHeight || job->mirrored ||
        job->upsideDown)
        return copy;
    DPDict* dict = dpImageGetStreamDict(job->image);
    DPObj* filter = dpDictValue(dict, "Filter");
    if (filter && filter->type == DP_ARRAY) {
        // With more than one filter the stream bytes are not plain CCITT data. An array of one
        // means the same as the bare name.
        if (dpArrayLen(filter->u.array) != 1) return copy;
        filter = dpArrayGetObj(filter->u.array, 0);
    }
    if (!dpObjIsName(filter, "CCITTFaxDecode")) return copy;
    DPObj* parms = dpDictValue(dict, "DecodeParms");
    // The parameter array runs parallel to the filter array, so its first entry belongs to the
    // only filter.
    if (parms && parms->type == DP_ARRAY) parms = dpArrayGetObj(parms->u.array, 0);
    DPDict* p = dpObjAsDict(parms);
    // A missing or non-integer value gives the fallback; the ones passed below, 1728 columns and K
    // of 0, are PDF's defaults.
    auto number = [p](const char* key, int32_t fallback) {
        DPObj* v = p ? dpDictValue(p, key) : nullptr;
        return v && v->type == DP_INT ? int32_t(v->u.i) : fallback;
    };
    auto flag = [p](const char* key) {
        DPObj* v = p ? dpDictValue(p, key) : nullptr;
        return v && v->type == DP_BOOL && v->u.i != 0;
    };
    // Rows aligned to bytes have no TIFF counterpart; those are re-coded.
    if (flag("EncodedByteAlign") || number("Columns", 1728) != f.sourceWidth) return copy;
    // Negative K is Group 4, 0 is one-dimensional Group 3 and positive K is mixed Group 3: K = 4
    // gives CCITTFAX3 with the 2-D option.
    const int32_t k = number("K", 0);
    copy.compression = k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
    copy.t4Options = k > 0 ? GROUP3OPT_2DENCODING : 0;
    copy.blackIs1 = flag("BlackIs1");
    return copy;
}

}  // namespace

int picWriteTIFF(PicWriteJob* job) {
    if (job->height == 0 || job->width == 0) return KVN_FAIL(KVN_ERR_RANGE, "generateTIFF");
    if (job->hasMaskImage) return picRenderMasked(job, KVN_PICTURE_TIFF);
    PicImageFacts f;
    if (int rc = picImageFacts(job, &f)) return rc;
    PicMaskState mask;
    picMaskBegin(job, &f, &mask, 1);
    KVN_ON_EXIT { picMaskEnd(job, &mask); };
    // Also used as a number of samples below, so it has to be 0 or 1.
    const int alpha = mask.active;

    int photometric;
    if (f.ownSpace == DP_CS_INDEXED) {
        if (int rc = picPaletteLoad(job->page, f.colour, &job->palette)) return rc;
        const uint8_t space = job->palette.bytes && *job->palette.bytes ? job->palette.space : 0;
        if (space != DP_CS_DEVICE_RGB && space != DP_CS_CAL_RGB)
            return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Cannot output non-rgb paletted TIFF image");
        photometric = PHOTOMETRIC_PALETTE;
    } else {
        // The mask's alpha sample is not a colour component: RGB with alpha has 4 components and
        // declares 3. A count stated by the colour space wins.
        const int32_t declared = f.colour->count ? f.colour->count : f.components - alpha;
        photometric =
            tiffPhotometric(f.imageMask ? "Mask" : dpColourSpaceKindStr(f.ownSpace), declared);
        if (photometric < 0)
            return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Unknown photometric for TIFF image");
    }
    int32_t flags = 0;
    if (job->upsideDown) flags |= KVN_FEED_FLIP;
    if (f.invertSamples) flags |= KVN_FEED_INVERT;
    int32_t samples = f.components;
    bool shiftLab = false, invertGrey = false;
    if (photometric == PHOTOMETRIC_CIELAB) {
        if (job->formatBits & kConvertLab) {
            flags |= KVN_FEED_LAB_TO_RGB;
            photometric = PHOTOMETRIC_RGB;
        } else {
            // The samples stay Lab; the row loop moves a and b to the signed form that TIFF's
            // CIELab uses.
            shiftLab = true;
        }
    } else if (photometric == PHOTOMETRIC_MINISBLACK) {
        if (f.imageMask && f.bits == 1) {
            const uint32_t rgb = f.stencilRGB;
            const uint32_t r = rgb >> 16 & 0xff, g = rgb >> 8 & 0xff, b = rgb & 0xff;
            // The rows are left alone and the tag carries the meaning: a dark neutral stencil
            // shows sample 0 as black, a light one as white. A coloured stencil keeps MinIsBlack.
            if (r == g && g == b) photometric = r < 128 ? 1 : 0;
        } else {
            // White is zero: the stored samples are the complement of the
            // decoded ones.
            photometric = PHOTOMETRIC_MINISWHITE;
            invertGrey = true;
        }
    }

    PicOutput out{};
    if (picOutputOpen(&out, job->path) != 0)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Failed to create TIFF file '%s'", job->path);
    KVN_ON_EXIT { picOutputAbandon(&out); };
    // libtiff keeps one error handler for the whole process, so this setting outlasts the call.
    TIFFSetErrorHandler(kvnTIFFSizeCheck);
    // TIFFClose closes the descriptor it was given. The duplicate leaves out.file open for
    // picOutputCommit or picOutputAbandon.
    TIFF* tiff = TIFFFdOpen(dup(fileno(out.file)), out.tempPath, "w");
    if (!tiff) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Failed to create TIFF file '%s'", job->path);
    // Set before each explicit TIFFClose so that the exit handler does not close the handle a
    // second time.
    bool closed = false;
    KVN_ON_EXIT {
        if (!closed) TIFFClose(tiff);
    };
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(f.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(job->width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(job->height));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, uint32_t(0));
    // No resolution unit is set, so TIFF's default, the inch, applies.
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, picStatedDpi(job, 1e9));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, picStatedDpi(job, 1e9));
    const std::vector<uint8_t> icc = iccProfile(f);
    if (!icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(photometric));
    if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    if (alpha) {
        // The samples are not premultiplied.
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    const std::string description = job->comment + ". " + job->copyright;
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    char stamp[32] = {};
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // TIFF fixes this form at 19 characters, here in local time.
    strftime(stamp, sizeof stamp, "%Y:%m:%d %H:%M:%S", &local);
    TIFFSetField(tiff, TIFFTAG_DATETIME, stamp);
    TIFFSetField(tiff, TIFFTAG_DOCUMENTNAME, job->documentPath.c_str());
    // TIFF counts pages from 0, so page 1 is stored as 0. The second value is the page total,
    // where 0 means not known.
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(std::max(job->pageNumber - 1, 0)), uint16_t(0));
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Written using Vandu Technology");
    // All rows share one strip, which lets the fax path write its coded data whole as strip 0.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(job->height));
    const FaxCopy fax = photometric == PHOTOMETRIC_MINISWHITE ? faxCopy(job, f) : FaxCopy{0, 0, 0};
    if (fax.compression) {
        // The coded runs are copied and a TIFF reader shows their white runs
        // white under MinIsWhite. The image shows them black when exactly
        // one of BlackIs1 (white runs decode to 0, which a rising Decode
        // paints black) and a falling Decode holds.
        const bool runsInverted = (fax.blackIs1 != 0) != (f.decodeFalls != 0);
        // Replaces the photometric set earlier, which assumed complemented samples; copied runs
        // are not complemented.
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     uint16_t(runsInverted ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE));
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, fax.compression);
        // The Group 3 options tag belongs to the codec, so libtiff knows it only once the
        // compression is set.
        if (fax.compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, fax.t4Options);
        uint64_t length = 0;
        uint8_t* coded = dpStreamReadAll(dpObjGetStream(dpImageGetStreamObj(job->image)), &length);
        if (!coded) return kvnErrorOr(KVN_ERR_READ_FAILED);
        const tmsize_t wrote = TIFFWriteRawStrip(tiff, 0, coded, tmsize_t(length));
        // Released before the result is tested, so the failing path needs no free of its own.
        free(coded);
        if (wrote < 0) return kvnErrorOr(KVN_ERR_TIFF_EXPORT);
        closed = true;
        if (!TIFFFlush(tiff)) {
            TIFFClose(tiff);
            return kvnErrorOr(KVN_ERR_TIFF_EXPORT);
        }
        TIFFClose(tiff);
        return picOutputCommit(&out, job->path);
    }
    // The fax codecs take only one-bit, single-sample rows; everything else is PackBits. If both
    // fax bits are set, Group 3 wins.
    uint16_t compression = COMPRESSION_PACKBITS;
    if (f.bits == 1 && samples == 1) {
        if (job->formatBits & kFax3)
            compression = COMPRESSION_CCITTFAX3;
        else if (job->formatBits & kFax4)
            compression = COMPRESSION_CCITTFAX4;
    }
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    std::vector<uint16_t> colourMap;
    if (photometric == PHOTOMETRIC_PALETTE) {
        // Indices past the palette show its last colour, as in the other
        // formats.
        const int32_t entries = 1 << std::min(f.bits, 16);
        // TIFF wants all reds, then all greens, then all blues, 16 bits each. With 16 entries,
        // entry 3 has its red at 3, green at 19 and blue at 35; a byte of 255 is stored as 65280.
        colourMap.assign(size_t(entries) * 3, 0);
        for (int32_t i = 0; i < entries; i++) {
            const uint8_t* c = picPaletteEntry(job, i);
            colourMap[size_t(i)] = uint16_t(c[0] << 8);
            colourMap[size_t(entries + i)] = uint16_t(c[1] << 8);
            colourMap[size_t(2 * entries + i)] = uint16_t(c[2] << 8);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, colourMap.data(), colourMap.data() + entries,
                     colourMap.data() + 2 * entries);
    }
    if (flags & KVN_FEED_LAB_TO_RGB) samples = 3 + alpha;

    int64_t rowBytes = 0;
    ImageFeed* feed = picFeedOpen(job, &f, flags, f.components, &rowBytes);
    if (!feed) return kvnErrorOr(KVN_ERR_READ_FAILED);
    KVN_ON_EXIT { imageFeedFree(feed); };
    auto* row = static_cast<uint8_t*>(kvnMalloc(size_t(rowBytes), "Tiff image"));
    if (!row) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Not enough memory for image date");
    KVN_ON_EXIT { free(row); };
    // Bytes of a packed row as written: 10 one-bit pixels take 2 bytes.
    const int64_t outBytes = (int64_t(job->width) * samples * f.bits + 7) / 8;
    for (int32_t r = 0; r < job->height; r++) {
        if (int rc = imageFeedReadLine(feed, row)) return rc;
        if (shiftLab && f.bits == 8) {
            for (int32_t i = 0; i < job->width; i++) {
                uint8_t* p = row + int64_t(i) * samples;
                // The feed's a and b have their zero at 128, while TIFF stores them as signed
                // bytes: 128 becomes 0, 200 becomes 72, and 0 becomes the byte 128, which reads as
                // -128.
                p[1] = uint8_t(p[1] - 128);
                p[2] = uint8_t(p[2] - 128);
            }
        }
        if (invertGrey) {
            if (alpha && f.bits == 8) {
                // Only the grey byte of each grey and alpha pair is complemented; inverting the
                // whole row would turn opaque pixels transparent.
                for (int32_t i = 0; i < job->width; i++) row[2 * i] = uint8_t(~row[2 * i]);
            } else {
                invertRow(row, outBytes);
            }
        }
        picMirrorRow(job, row, samples, f.bits);
        // 16-bit samples arrive big-endian; libtiff takes them in the
        // host's order, which the file then states.
        if (f.bits == 16 && std::endian::native != std::endian::big)
            TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(row), tmsize_t(outBytes / 2));
        if (TIFFWriteScanline(tiff, row, uint32_t(r), 0) < 0)
            return kvnErrorOr(KVN_ERR_TIFF_EXPORT);
        picRowProgress(job, r);
    }
    picRowsDone(job);
    closed = true;
    // Flushed separately because TIFFClose returns nothing, so a failed write of the last data
    // would go unnoticed.
    if (!TIFFFlush(tiff)) {
        TIFFClose(tiff);
        return kvnErrorOr(KVN_ERR_TIFF_EXPORT);
    }
    // Must come before the commit, so that libtiff has finished with the file.
    TIFFClose(tiff);
    if (photometric == PHOTOMETRIC_PALETTE) paletteDone();
    return picOutputCommit(&out, job->path);
}
