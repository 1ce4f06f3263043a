/*
 * Turns the pages of a TIFF file into a new PDF file, copying compressed image data where a PDF
 * filter can read it and decoding it through libtiff where not. Converter::run drives the work:
 * readPages sorts the pages and numbers the PDF objects before a byte is written, then writePage
 * settles a page's facts in a PageInfo through checkPage, builds its images in memory and writes
 * its objects. Output goes through put, whose running offset beginObject records for the
 * cross-reference table. The object counts in readPages and the numbering in writePage describe
 * one layout and must change together.
 */
#include "global/image/kvntiffpdf.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/image/kvntiff.h"
#include "global/io/kvnfile.h"

namespace {

// Decoded image data is refused beyond this before a buffer is sized.
constexpr int64_t kMaxDecodedBytes = int64_t(1) << 30;

// Which filter the image stream names. The values are used one at a time and not combined; kNone
// writes plain samples with no /Filter entry.
enum PdfCompression { kNone = 0, kGroup4 = 1, kJpeg = 2, kDeflate = 4 };

// One page as readPages finds it: where it stands in the TIFF and where its PDF objects begin. The
// list gets sorted by `number`, so `directory` is the way back to the TIFF page.
struct PageEntry {
    tdir_t directory = 0;
    uint32_t number = 0;
    // 0 for a page in strips. For a tiled page readPages reduces libtiff's count to the tiles of
    // one plane, because the planes of a tile end up in one image: 12 tiles in 3 planes become 4.
    uint32_t tiles = 0;
    uint32_t firstObject = 0;  // the page object
    uint32_t objects = 0;
};

// What one page's checks decide.
struct PageInfo {
    uint32_t width = 0, length = 0;
    // These defaults stand in for absent tags. checkPage overwrites them and may correct what it
    // read, such as 0 bits becoming 1.
    uint16_t bits = 1, samples = 1, photometric = 0, fillOrder = 1, planar = 1, orientation = 1;
    uint16_t compression = 1;
    // `palette` is set along with rgb or cmyk, which then describe the colours in the table and
    // not the samples.
    bool bilevel = false, grey = false, rgb = false, cmyk = false, lab = false, palette = false;
    // Set when the file gives a white point or primaries. colourSpace then writes a calibrated
    // space in place of a device one, unless there is an ICC profile.
    bool calGray = false, calRgb = false;
    // Traits of the stored samples that need work before they match the image dictionary.
    // storedAsWritten turns deflate data down when one of them is set.
    bool separate = false, assocAlpha = false, unassocAlpha = false, ycbcr = false,
         signedLab = false;
    // The sample values count the opposite way from the PDF colour space. The dictionary states
    // the inversion, so the data itself is left alone.
    bool decode = false;
    // The entries one after the other, 3 bytes each for RGB and 4 for CMYK, so an 8-bit RGB
    // palette takes 256 * 3 = 768 bytes.
    std::vector<uint8_t> paletteBytes;
    uint32_t paletteEntries = 0;
    int trCount = 0;
    // Curves of 1 << bits values each, in memory that belongs to libtiff and to the current
    // directory. With a trCount of 1 just the first one is written.
    uint16_t* tr[3] = {};
    // Used for Lab, and for RGB when the file gives primaries alone; a white point in the file
    // replaces it.
    float white[2] = {0.3457f, 0.3585f};
    // x and y of red, then of green, then of blue.
    float primaries[6] = {};
    int labRange[4] = {};
    // Borrowed from libtiff like `tr`, so it has to be written before the input handle moves to
    // another directory.
    const uint8_t* icc = nullptr;
    uint32_t iccLength = 0;
    int pdfCompression = kNone;
    // The image stream is made from the stored bytes and not from decoded samples. kGroup4 without
    // this flag means that the samples are decoded and then encoded again by group4.
    bool passThrough = false;
    bool ojpeg = false;       // old-style JPEG: `ojpegHead` goes before the raw strips
    bool ojpegWhole = false;  // the interchange stream at its offset is the whole image
    std::vector<uint8_t> ojpegHead;
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0;
    // Page size in points, before width and height change places for orientations 5 to 8.
    double widthPt = 0, lengthPt = 0;
    // Takes the unit square, in which PDF draws an image, to the page, with the orientation worked
    // in.
    double matrix[6] = {};
};

// Byte sink of the libtiff handle that borrows its Group 4 encoder: only
// what arrives while `capture` is set is kept.
struct EncodeSink {
    std::vector<uint8_t> data;
    bool capture = false;
    // Kept as a real file would have them, because libtiff seeks and asks for the size while it
    // lays out its own header and directory.
    toff_t position = 0, size = 0;
};

tmsize_t sinkRead(thandle_t, void*, tmsize_t) { return 0; }
// Reports success even for bytes it drops, so libtiff believes its file is complete. The size
// grows just when a write passes the old end: 8 bytes written at position 4 of a 10-byte sink make
// it 12.
tmsize_t sinkWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<EncodeSink*>(h);
    if (s->capture)
        s->data.insert(s->data.end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + n);
    s->position += toff_t(n);
    s->size = std::max(s->size, s->position);
    return n;
}
// May move past the end without changing the size; a later sinkWrite does that.
toff_t sinkSeek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<EncodeSink*>(h);
    s->position = whence == SEEK_SET ? off : whence == SEEK_CUR ? s->position + off : s->size + off;
    return s->position;
}
int sinkClose(thandle_t) { return 0; }
toff_t sinkSize(thandle_t h) { return static_cast<EncodeSink*>(h)->size; }
// 0 tells libtiff that the sink cannot be mapped into memory.
int sinkMap(thandle_t, void**, toff_t*) { return 0; }
void sinkUnmap(thandle_t, void*, toff_t) {}

// Holds one conversion from an open TIFF to an open output stream. It owns neither the handles nor
// the names: kvnTIFFToPDF closes both files, and the pointers must outlive the object. Call run
// once per object, since the page list and the error flags are not reset.
class Converter {
public:
    Converter(TIFF* in, FILE* out, const char* inName, const char* outName)
        : in_(in), out_(out), inName_(inName), outName_(outName) {}
    bool run();

private:
    // The indices count the hidden `this` as argument 1, so 2 is the format and 3 the first value
    // the compiler checks against it.
    void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void put(const void* data, size_t n);
    void beginObject(uint32_t number);
    void endObject() { print("endobj\r"); }
    bool readPages();
    bool checkPage(PageInfo& pi);
    bool storedAsWritten(const PageInfo& pi);
    void geometry(PageInfo& pi);
    std::string colourSpace(const PageInfo& pi, uint32_t iccObject, uint32_t paletteObject);
    std::string literal(const char* text);
    void writeInfo();
    bool writePage(size_t index);
    bool rawStrip(uint32_t strip, bool tile, std::vector<uint8_t>& data, const PageInfo& pi);
    bool joinJpeg(const PageInfo& pi, bool tile, uint32_t first, uint32_t count,
                  std::vector<uint8_t>& data);
    bool readInput(uint64_t offset, uint64_t n, std::vector<uint8_t>& out);
    uint32_t stripMcus(const PageInfo& pi, int blockSize);
    bool ojpegSetup(PageInfo& pi);
    bool ojpegRebuild(PageInfo& pi);
    bool ojpegDecoded(PageInfo& pi);
    bool ojpegData(const PageInfo& pi, std::vector<uint8_t>& data);
    bool decoded(PageInfo& pi, std::vector<uint8_t>& data);
    bool decodedTile(PageInfo& pi, uint32_t tile, uint32_t cutWidth, uint32_t cutLength,
                     std::vector<uint8_t>& data);
    void convertSamples(PageInfo& pi, std::vector<uint8_t>& data, int64_t pixels);
    bool group4(const PageInfo& pi, uint32_t width, uint32_t length, std::vector<uint8_t>& data);
    void writeImage(const PageInfo& pi, uint32_t object, size_t pageIndex, int tileIndex,
                    uint32_t width, uint32_t length, const std::string& space,
                    const std::vector<uint8_t>& data);

    TIFF* in_;
    FILE* out_;
    const char* inName_;
    const char* outName_;
    // Bytes handed to put so far, which is the file offset of whatever is written next.
    int64_t position_ = 0;
    bool error_ = false;
    // Set by a short fwrite and turned into an error once, near the end of run.
    bool writeFailed_ = false;
    // Indexed by object number minus 1. An entry is 0 until beginObject has reached that object.
    std::vector<int64_t> offsets_;
    std::vector<PageEntry> pages_;
    // Minor PDF version. readPages raises it to what the pages need, and must be done before run
    // prints the header.
    int minor_ = 1;
    std::string date_;
    // Upper bound for the sizes and offsets that the TIFF claims to have.
    int64_t fileSize_ = 0;
};

// Marks the conversion as failed and hands the formatted reason to libtiff's error handler. It
// does not unwind anything: callers return false themselves. The text is cut at 899 characters.
void Converter::fail(const char* format, ...) {
    // The first reason is the one worth keeping.
    if (error_) return;
    error_ = true;
    char text[900];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TIFFErrorExt(nullptr, "tiff2pdf", "%s", text);
}

// The position moves on even after a short write, so the numbering and the offsets carry on
// unchanged and the failure is reported from writeFailed_.
void Converter::put(const void* data, size_t n) {
    if (n && fwrite(data, 1, n, out_) != n) writeFailed_ = true;
    position_ += int64_t(n);
}

// Formats on the stack first and turns to a heap string when the text needs 512 characters or
// more. An escaped tag value can get there: 512 bytes written in octal make 2048 characters.
void Converter::print(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < int(sizeof small)) {
        put(small, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started anew.
    va_start(args, format);
    vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    put(big.data(), size_t(n));
}

// Has to come right before the object's text, as it notes the current offset. Object 1 fills
// offsets_[0]; a number beyond the table is not recorded.
void Converter::beginObject(uint32_t number) {
    if (number >= 1 && number <= offsets_.size()) offsets_[number - 1] = position_;
    print("%u 0 obj\r", number);
}

// Works in two passes, because object numbers follow the sorted page order and not the file's. The
// first pass lists the directories that count as pages; the second adds up the objects each page
// needs and gives it its first number.
bool Converter::readPages() {
    tdir_t count = TIFFNumberOfDirectories(in_);
    for (tdir_t d = 0; d < count; d++) {
        if (!TIFFSetDirectory(in_, d)) {
            fail("Can't set directory %u of input file %s", unsigned(d), inName_);
            return false;
        }
        PageEntry page;
        page.directory = d;
        uint16_t first = 0, second = 0, oldType = 0;
        uint32_t newType = 0;
        bool numbered = false, isPage = true;
        // The page number is asked for first, so a numbered directory is kept whatever its subfile
        // type says.
        if (TIFFGetField(in_, TIFFTAG_PAGENUMBER, &first, &second)) {
            // The tag holds a number and a total. A nonzero total below the number is taken to
            // mean that the two are swapped: (5, 2) gives page 2, and so do (2, 5) and (2, 0).
            page.number = second != 0 && second < first ? second : first;
            numbered = true;
        } else if (TIFFGetField(in_, TIFFTAG_SUBFILETYPE, &newType)) {
            // Type 0 is a plain full image. A reduced image or a mask is left out unless the page
            // bit is set as well.
            isPage = newType == 0 || (newType & FILETYPE_PAGE);
        } else if (TIFFGetField(in_, TIFFTAG_OSUBFILETYPE, &oldType)) {
            // The older tag holds plain values and not bits: 1 is a full image and 3 a page, so a
            // reduced image, 2, drops out.
            isPage = oldType == 0 || oldType == 1 || oldType == 3;
        }
        if (!isPage) continue;
        // An unnumbered page takes its place after the pages kept so far.
        if (!numbered) page.number = uint32_t(pages_.size());
        if (TIFFIsTiled(in_)) page.tiles = TIFFNumberOfTiles(in_);
        pages_.push_back(page);
    }
    // Stable, so that pages sharing a number stay in file order.
    std::stable_sort(pages_.begin(), pages_.end(),
                     [](const PageEntry& a, const PageEntry& b) { return a.number < b.number; });
    // 1 to 3 are the catalog, the info dictionary and the page tree, which run writes itself.
    uint32_t object = 4;
    for (PageEntry& page : pages_) {
        if (!TIFFSetDirectory(in_, page.directory)) {
            fail("Can't set directory %u of input file %s", unsigned(page.directory), inName_);
            return false;
        }
        // The page, its contents, the contents' length, one image and the image's length.
        uint32_t objects = 5;
        uint16_t photometric = 0, indexed = 0, compression = 1, samples = 1, planar = 1;
        TIFFGetField(in_, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(in_, TIFFTAG_INDEXED, &indexed);
        TIFFGetFieldDefaulted(in_, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(in_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(in_, TIFFTAG_PLANARCONFIG, &planar);
        if (photometric == PHOTOMETRIC_PALETTE || indexed == 1) objects++;
        bool deflate =
            compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
        // The Flate filter needs PDF 1.2. One strip or tiles are the cases in which checkPage may
        // copy deflate data as it is.
        if (deflate && (TIFFIsTiled(in_) || TIFFNumberOfStrips(in_) == 1))
            minor_ = std::max(minor_, 2);
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(in_, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b)) {
            // One graphics state and one function, or three functions when the channels have
            // curves of their own. The pointers are compared, not the curves behind them.
            objects += (g && b && (g != r || b != r)) ? 4 : 2;
            minor_ = std::max(minor_, 2);
        }
        uint32_t iccLength = 0;
        void* icc = nullptr;
        if (TIFFGetField(in_, TIFFTAG_ICCPROFILE, &iccLength, &icc)) {
            objects++;
            // ICC-based colour spaces need PDF 1.3.
            minor_ = std::max(minor_, 3);
        }
        if (page.tiles) {
            uint32_t tiles = planar == PLANARCONFIG_SEPARATE
                                 ? page.tiles / std::max<uint16_t>(samples, 1)
                                 : page.tiles;
            page.tiles = std::max<uint32_t>(tiles, 1);
            // The 5 above already covers the image and length of the first tile, so 6 tiles add
            // 10.
            objects += 2 * (page.tiles - 1);
        }
        page.firstObject = object;
        page.objects = objects;
        object += objects;
    }
    // `object` is now one past the last number. A lone page in strips with no extras takes 4 to 8,
    // which leaves 9 here and 8 entries in the table.
    offsets_.assign(object - 1, 0);
    return true;
}

// Reads the tags of the current directory into `pi`, rejects what cannot be converted and decides
// how the image data travels. The order counts: sample sizes are checked before the colour cases
// that rely on them, and the tests near the end take back a pass-through chosen earlier.
bool Converter::checkPage(PageInfo& pi) {
    TIFFGetField(in_, TIFFTAG_IMAGEWIDTH, &pi.width);
    TIFFGetField(in_, TIFFTAG_IMAGELENGTH, &pi.length);
    if (pi.length == 0) {
        fail("No support for %s with zero length", inName_);
        return false;
    }
    if (pi.width == 0) {
        fail("No support for %s with zero width", inName_);
        return false;
    }
    TIFFGetFieldDefaulted(in_, TIFFTAG_COMPRESSION, &pi.compression);
    // The codec has to be present even when the data would later be copied without decoding.
    if (!TIFFIsCODECConfigured(pi.compression)) {
        fail("No support for %s with compression type %u:  not configured", inName_,
             pi.compression);
        return false;
    }
    TIFFGetFieldDefaulted(in_, TIFFTAG_BITSPERSAMPLE, &pi.bits);
    if (pi.bits == 0) {
        TIFFWarningExt(nullptr, "tiff2pdf", "Image %s has 0 bits per sample, assuming 1", inName_);
        pi.bits = 1;
    }
    if (pi.bits != 1 && pi.bits != 2 && pi.bits != 4 && pi.bits != 8 && pi.bits != 16) {
        fail("No support for %s with %u bits per sample", inName_, pi.bits);
        return false;
    }
    TIFFGetFieldDefaulted(in_, TIFFTAG_SAMPLESPERPIXEL, &pi.samples);
    // The limit also bounds the table lists in ojpegRebuild, which hold one entry per sample.
    if (pi.samples > 4) {
        fail("No support for %s with %u samples per pixel", inName_, pi.samples);
        return false;
    }
    if (pi.samples == 0) {
        TIFFWarningExt(nullptr, "tiff2pdf", "Image %s has 0 samples per pixel, assuming 1",
                       inName_);
        pi.samples = 1;
    }
    uint16_t format = 1;
    // 1 is unsigned integer and 4 is undefined. Signed and floating-point samples are refused,
    // since PDF image samples are unsigned.
    if (TIFFGetField(in_, TIFFTAG_SAMPLEFORMAT, &format) && format != 1 && format != 4) {
        fail("No support for %s with sample format %u", inName_, format);
        return false;
    }
    TIFFGetFieldDefaulted(in_, TIFFTAG_FILLORDER, &pi.fillOrder);
    if (!TIFFGetField(in_, TIFFTAG_PHOTOMETRIC, &pi.photometric))
        pi.photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t indexed = 0;
    TIFFGetField(in_, TIFFTAG_INDEXED, &indexed);
    // Builds the PDF colour table from the TIFF colour map, whose 16-bit values keep their high
    // byte: 0xFFFF becomes 0xFF. A channel without a map is filled with 0. The table has one entry
    // for each value a sample can take, so `bits` must already be checked.
    auto takePalette = [&](int bytesPerEntry, const char* oneSample, const char* noMap) {
        if (pi.samples != 1) {
            fail(oneSample, inName_);
            return false;
        }
        uint16_t* maps[4] = {};
        bool has =
            bytesPerEntry == 3
                ? TIFFGetField(in_, TIFFTAG_COLORMAP, &maps[0], &maps[1], &maps[2])
                : TIFFGetField(in_, TIFFTAG_COLORMAP, &maps[0], &maps[1], &maps[2], &maps[3]);
        if (!has || !maps[0]) {
            fail(noMap, inName_);
            return false;
        }
        pi.palette = true;
        pi.paletteEntries = 1u << pi.bits;
        for (uint32_t i = 0; i < pi.paletteEntries; i++) {
            for (int c = 0; c < bytesPerEntry; c++) {
                pi.paletteBytes.push_back(maps[c] ? uint8_t(maps[c][i] >> 8) : 0);
            }
        }
        return true;
    };
    switch (pi.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        (pi.bits == 1 ? pi.bilevel : pi.grey) = true;
        // Here 0 means white, while 0 in PDF's grey space is black.
        if (pi.photometric == PHOTOMETRIC_MINISWHITE) pi.decode = true;
        break;
    case PHOTOMETRIC_RGB:
        if (indexed == 1) {
            if (!takePalette(3, "No support for palettized image %s with not one sample per pixel",
                             "Palettized image %s has no color map")) {
                return false;
            }
            pi.rgb = true;
        } else if (pi.samples == 3) {
            pi.rgb = true;
        } else if (pi.samples == 4) {
            // The first extra sample decides. Unless it is associated alpha it is treated as
            // unassociated, and four samples with no extra one declared are taken for inverted
            // CMYK.
            uint16_t extraCount = 0;
            uint16_t* extra = nullptr;
            if (TIFFGetField(in_, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount >= 1) {
                pi.rgb = true;
                if (extra[0] == EXTRASAMPLE_ASSOCALPHA) {
                    pi.assocAlpha = true;
                } else if (extra[0] == EXTRASAMPLE_UNASSALPHA) {
                    pi.unassocAlpha = true;
                } else {
                    TIFFWarningExt(nullptr, "tiff2pdf",
                                   "RGB image %s has 4 samples per pixel, assuming RGBA", inName_);
                    pi.unassocAlpha = true;
                }
            } else {
                TIFFWarningExt(nullptr, "tiff2pdf",
                               "RGB image %s has 4 samples per pixel, assuming inverse CMYK",
                               inName_);
                pi.cmyk = true;
                pi.decode = true;
            }
        } else {
            fail("No support for RGB image %s with %u samples per pixel", inName_, pi.samples);
            return false;
        }
        break;
    case PHOTOMETRIC_PALETTE:
        if (!takePalette(3, "No support for palettized image %s with not one sample per pixel",
                         "Palettized image %s has no color map")) {
            return false;
        }
        pi.rgb = true;
        break;
    case PHOTOMETRIC_SEPARATED:
        if (indexed == 1) {
            if (!takePalette(
                    4, "No support for palettized CMYK image %s with not one sample per pixel",
                    "Palettized image %s has no color map")) {
                return false;
            }
            pi.cmyk = true;
            break;
        }
        {
            uint16_t inkSet = INKSET_CMYK;
            TIFFGetFieldDefaulted(in_, TIFFTAG_INKSET, &inkSet);
            if (inkSet != INKSET_CMYK) {
                fail("No support for %s because its inkset is not CMYK", inName_);
                return false;
            }
        }
        if (pi.samples != 4) {
            fail("No support for %s because it has %u samples per pixel", inName_, pi.samples);
            return false;
        }
        pi.cmyk = true;
        break;
    case PHOTOMETRIC_YCBCR:
        // A single channel can be shown as plain grey, so the page drops its YCbCr label here.
        if (pi.samples == 1) {
            pi.grey = true;
            pi.photometric = PHOTOMETRIC_MINISBLACK;
        } else {
            pi.rgb = true;
            // Passed-through JPEG data keeps its YCbCr; decoded samples
            // come out as RGB.
            pi.ycbcr = true;
        }
        break;
    case PHOTOMETRIC_CIELAB:
        // a and b are signed bytes in this form, while PDF maps sample values upwards from 0, so
        // convertSamples shifts them by 128.
        pi.lab = true, pi.signedLab = true;
        pi.labRange[0] = -127, pi.labRange[1] = 127, pi.labRange[2] = -127, pi.labRange[3] = 127;
        break;
    case PHOTOMETRIC_ICCLAB:
        // signedLab stays false here, so the samples are not shifted and the 8-bit limit below
        // does not apply.
        pi.lab = true;
        pi.labRange[0] = 0, pi.labRange[1] = 255, pi.labRange[2] = 0, pi.labRange[3] = 255;
        break;
    case PHOTOMETRIC_ITULAB:
        pi.lab = true, pi.signedLab = true;
        pi.labRange[0] = -85, pi.labRange[1] = 85, pi.labRange[2] = -75, pi.labRange[3] = 124;
        break;
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
        fail("No support for %s with photometric interpretation LogL/LogLuv", inName_);
        return false;
    default:
        fail("No support for %s with photometric interpretation %u", inName_, pi.photometric);
        return false;
    }
    // The sample conversions below work on whole bytes: one a sample, three
    // for Lab, four with alpha.
    if ((pi.assocAlpha || pi.unassocAlpha) && pi.bits != 8) {
        fail("No support for RGB image %s with alpha and %u bits per sample", inName_, pi.bits);
        return false;
    }
    if (pi.lab && pi.samples != 3) {
        fail("No support for Lab image %s with %u samples per pixel", inName_, pi.samples);
        return false;
    }
    if (pi.signedLab && pi.bits != 8) {
        fail("No support for Lab image %s with %u bits per sample", inName_, pi.bits);
        return false;
    }
    TIFFGetFieldDefaulted(in_, TIFFTAG_PLANARCONFIG, &pi.planar);
    if (pi.planar == PLANARCONFIG_SEPARATE) {
        // `decoded` and `decodedTile` put separated planes together byte by byte, which works when
        // a sample is one byte.
        if (pi.bits != 8) {
            fail("No support for %s with separated planar configuration and %u bits per sample",
                 inName_, pi.bits);
            return false;
        }
        // With a single sample the two layouts are the same.
        pi.separate = pi.samples > 1;
    } else if (pi.planar == 0) {
        TIFFWarningExt(nullptr, "tiff2pdf", "Image %s has planar configuration 0, assuming 1",
                       inName_);
        pi.planar = 1;
    } else if (pi.planar != PLANARCONFIG_CONTIG) {
        fail("No support for %s with planar configuration %u", inName_, pi.planar);
        return false;
    }
    TIFFGetFieldDefaulted(in_, TIFFTAG_ORIENTATION, &pi.orientation);
    // The value picks a row of the matrix table in geometry, which has rows 0 to 8, so this must
    // come before that call.
    if (pi.orientation > 8) {
        TIFFWarningExt(nullptr, "tiff2pdf", "Image %s has orientation %u, assuming 0", inName_,
                       pi.orientation);
        pi.orientation = 0;
    }
    geometry(pi);
    pi.tiled = TIFFIsTiled(in_);
    if (pi.tiled) {
        TIFFGetField(in_, TIFFTAG_TILEWIDTH, &pi.tileWidth);
        TIFFGetField(in_, TIFFTAG_TILELENGTH, &pi.tileLength);
        if (pi.tileWidth == 0 || pi.tileLength == 0) {
            fail("No support for %s with zero tile size", inName_);
            return false;
        }
    }
    // One compressed block per image can be copied. Several Group 4 or deflate strips are separate
    // streams, which one PDF filter cannot read in a row. A tile becomes an image of its own, so
    // it counts as one block.
    bool single = pi.tiled || TIFFNumberOfStrips(in_) == 1;
    if (pi.compression == COMPRESSION_CCITTFAX4 && single) {
        pi.pdfCompression = kGroup4, pi.passThrough = true;
    } else if ((pi.compression == COMPRESSION_ADOBE_DEFLATE ||
                pi.compression == COMPRESSION_DEFLATE) &&
               single && storedAsWritten(pi)) {
        pi.pdfCompression = kDeflate, pi.passThrough = true;
    } else if (pi.compression == COMPRESSION_OJPEG) {
        if (pi.separate) {
            fail("No support for %s with OJPEG compression and separated planar configuration",
                 inName_);
            return false;
        }
        // Old-style tiles are left to libtiff's decoder.
        if (!pi.tiled) pi.pdfCompression = kJpeg, pi.passThrough = true, pi.ojpeg = true;
    } else if (pi.compression == COMPRESSION_JPEG) {
        if (pi.separate) {
            fail("No support for %s with JPEG compression and separated planar configuration",
                 inName_);
            return false;
        }
        pi.pdfCompression = kJpeg, pi.passThrough = true;
    }
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (TIFFGetField(in_, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b) && r) {
        // Missing green or blue curves fall back on the red one. The test for three curves has to
        // agree with the one in readPages, where the objects were counted.
        pi.tr[0] = r, pi.tr[1] = g ? g : r, pi.tr[2] = b ? b : r;
        pi.trCount = (g && b && (g != r || b != r)) ? 3 : 1;
    }
    float* white = nullptr;
    if (TIFFGetField(in_, TIFFTAG_WHITEPOINT, &white) && white) {
        pi.white[0] = white[0], pi.white[1] = white[1];
        if (pi.grey) pi.calGray = true;
        if (pi.rgb && !pi.palette) pi.calRgb = true;
    }
    float* primaries = nullptr;
    if (pi.rgb && !pi.palette && TIFFGetField(in_, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) &&
        primaries) {
        std::copy(primaries, primaries + 6, pi.primaries);
        pi.calRgb = true;
    }
    // colourSpace divides by this y, so the zero of an absent tag must not stay.
    if (pi.calRgb && pi.primaries[1] == 0) {
        // sRGB primaries when only a white point was given
        const float srgb[6] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
        std::copy(srgb, srgb + 6, pi.primaries);
    }
    void* icc = nullptr;
    if (TIFFGetField(in_, TIFFTAG_ICCPROFILE, &pi.iccLength, &icc) && icc)
        pi.icc = static_cast<uint8_t*>(icc);
    // One-bit images with one sample leave as Group 4 whatever they came in as. A single stored
    // Group 4 block is kept; other data, such as deflate or several strips, is decoded and then
    // encoded again.
    if (pi.bilevel && pi.samples == 1) {
        pi.passThrough = pi.pdfCompression == kGroup4 && pi.passThrough;
        pi.pdfCompression = kGroup4;
    }
    // DCT data carries the samples as stored: eight bits, and no alpha or
    // signed Lab that the image dictionary could not describe.
    if (pi.pdfCompression == kJpeg &&
        (pi.bits != 8 || pi.assocAlpha || pi.unassocAlpha || pi.signedLab))
        pi.pdfCompression = kNone, pi.passThrough = false, pi.ojpeg = false;
    // One frame holds at most 65,535 rows and columns, and strips join as
    // restart intervals only when each is whole MCU rows: otherwise decoded.
    if (pi.pdfCompression == kJpeg && !pi.tiled &&
        (pi.width > 0xFFFF || pi.length > 0xFFFF ||
         (!pi.ojpeg && TIFFNumberOfStrips(in_) > 1 && stripMcus(pi, 8) == 0)))
        pi.pdfCompression = kNone, pi.passThrough = false, pi.ojpeg = false;
    // Sixteen-bit samples stand in the file's byte order and PDF's are
    // big-endian: they are decoded and turned, never passed through.
    if (pi.bits == 16) pi.pdfCompression = kNone, pi.passThrough = false, pi.ojpeg = false;
    // Comes last because it builds on the choices above and may itself send the page back to
    // decoding through ojpegDecoded.
    return !pi.ojpeg || ojpegSetup(pi);
}

// Whether the stored samples are what the image dictionary will say: no
// sample conversion pending and no predictor the dictionary does not name.
bool Converter::storedAsWritten(const PageInfo& pi) {
    // 1 means no predictor. For other values libtiff has to undo the differencing, since
    // writeImage prints no predictor parameters for the Flate filter.
    uint16_t predictor = 1;
    TIFFGetFieldDefaulted(in_, TIFFTAG_PREDICTOR, &predictor);
    return !(pi.assocAlpha || pi.unassocAlpha || pi.signedLab || pi.ycbcr || pi.separate) &&
           predictor == 1;
}

// The page size in points is pixels * 72 / resolution: 2550 pixels at 300 per inch give 612. A
// resolution that is absent, zero or negative counts as 300, and a unit other than centimetres as
// inches.
void Converter::geometry(PageInfo& pi) {
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetField(in_, TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(in_, TIFFTAG_YRESOLUTION, &y);
    TIFFGetFieldDefaulted(in_, TIFFTAG_RESOLUTIONUNIT, &unit);
    double xres = x, yres = y;
    // Turned into pixels per inch: 100 per centimetre becomes 254.
    if (unit == RESUNIT_CENTIMETER) xres *= 2.54, yres *= 2.54;
    if (xres <= 0) xres = 300;
    if (yres <= 0) yres = 300;
    double w = pi.width * 72.0 / xres, h = pi.length * 72.0 / yres;
    pi.widthPt = w, pi.lengthPt = h;
    // One matrix per orientation, with 0 the same as 1. An image sits in the unit square with its
    // first row at y = 1. Orientation 3 takes the corner (0, 1) to (w, 0), a half turn; 5 to 8
    // swap the axes, so the page becomes h wide and w high.
    double m[9][6] = {{w, 0, 0, h, 0, 0},   {w, 0, 0, h, 0, 0},  {-w, 0, 0, h, w, 0},
                      {-w, 0, 0, -h, w, h}, {w, 0, 0, -h, 0, h}, {0, -w, -h, 0, h, w},
                      {0, -w, h, 0, 0, w},  {0, w, h, 0, 0, 0},  {0, w, -h, 0, h, 0}};
    std::copy(m[pi.orientation], m[pi.orientation] + 6, pi.matrix);
}

// Makes a PDF string in parentheses, with a space behind it as separator. Bytes outside printable
// ASCII become three octal digits, so 0xE9 turns into \351. Parentheses and backslashes are
// escaped, because they would otherwise end or change the string.
std::string Converter::literal(const char* text) {
    std::string s = "(";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char octal[8];
        if (*p >= 128 || *p == 127 || *p < 32) {
            snprintf(octal, sizeof octal, "\\%.3o", *p);
            s += octal;
        } else {
            if (*p == '(' || *p == ')' || *p == '\\') s += '\\';
            s += char(*p);
        }
    }
    return s + ") ";
}

// Reads the tags of the current directory, which run has set to the last page, so it has to be
// called before writePage moves on. An absent tag leaves its line out.
void Converter::writeInfo() {
    beginObject(2);
    std::string date = literal(date_.c_str());
    print("<< \r/CreationDate %s\r/ModDate %s", date.c_str(), date.c_str());
    char producer[64];
    snprintf(producer, sizeof producer, "libtiff / tiff2pdf - %d / %s", 20201219, "d");
    print("\r/Producer %s\r", literal(producer).c_str());
    struct Entry {
        const char* key;
        uint32_t tag, fallback;
    } entries[] = {{"Creator", TIFFTAG_SOFTWARE, 0},
                   {"Author", TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT},
                   {"Title", TIFFTAG_DOCUMENTNAME, 0},
                   {"Subject", TIFFTAG_IMAGEDESCRIPTION, 0}};
    for (const Entry& e : entries) {
        char* value = nullptr;
        if (!TIFFGetField(in_, e.tag, &value) && e.fallback) TIFFGetField(in_, e.fallback, &value);
        if (!value) continue;
        // Looks at no more than 512 bytes and stops sooner at a terminator.
        std::string cut(value, strnlen(value, 512));
        // The escaped text is passed as an argument and not as the format, so a percent sign in a
        // tag stays plain text.
        print("/%s %s\r", e.key, literal(cut.c_str()).c_str());
    }
    print(">> \r");
    endObject();
}

// Picks the first description that applies: ICC profile, Lab, calibrated grey, calibrated RGB,
// then a device space. Object number 0 means there is none. For a palette the result is wrapped in
// /Indexed, since the samples are then indices and the space describes the table.
std::string Converter::colourSpace(const PageInfo& pi, uint32_t iccObject, uint32_t paletteObject) {
    char buf[512];
    auto whitePoint = [&](char* at, size_t n) {
        double x = pi.white[0], y = pi.white[1];
        // From x and y to X, Y and Z with Y = 1: the default 0.3457 and 0.3585 give 0.9643, 1 and
        // 0.8251.
        snprintf(at, n, "/WhitePoint [%.4f %.4f %.4f] \r", x / y, 1.0, (1 - x - y) / y);
    };
    std::string base;
    if (iccObject) {
        snprintf(buf, sizeof buf, "[/ICCBased %u 0 R] \r", iccObject);
        base = buf;
    } else if (pi.lab) {
        char wp[128];
        whitePoint(wp, sizeof wp);
        snprintf(buf, sizeof buf, "[/Lab << \r%s/Range [%d %d %d %d] \r>>] \r", wp, pi.labRange[0],
                 pi.labRange[1], pi.labRange[2], pi.labRange[3]);
        base = buf;
    } else if (pi.calGray) {
        char wp[128];
        whitePoint(wp, sizeof wp);
        snprintf(buf, sizeof buf, "[/CalGray << \r%s/Gamma 2.2 \r>>] \r", wp);
        base = buf;
    } else if (pi.calRgb) {
        // The columns of the matrix are the primaries' XYZ, scaled so that
        // they add up to the white point.
        double xyz[3][3], w[3];
        double wx = pi.white[0], wy = pi.white[1];
        w[0] = wx / wy, w[1] = 1, w[2] = (1 - wx - wy) / wy;
        for (int c = 0; c < 3; c++) {
            double x = pi.primaries[2 * c], y = pi.primaries[2 * c + 1];
            xyz[0][c] = x / y, xyz[1][c] = 1, xyz[2][c] = (1 - x - y) / y;
        }
        auto det3 = [](double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        double d = det3(xyz), s[3];
        // Cramer's rule: column c is replaced by the white point, and the ratio of the
        // determinants is the scale of that primary. A determinant of 0, which primaries on one
        // line give, leaves the scales at 1.
        for (int c = 0; c < 3; c++) {
            double m[3][3];
            memcpy(m, xyz, sizeof m);
            for (int r = 0; r < 3; r++) m[r][c] = w[r];
            s[c] = d != 0 ? det3(m) / d : 1;
        }
        char wp[128];
        whitePoint(wp, sizeof wp);
        // The matrix is written column by column: X, Y and Z of red, then of green, then of blue.
        snprintf(buf, sizeof buf,
                 "[/CalRGB << \r%s/Matrix [%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f] \r/Gamma "
                 "[2.2 2.2 2.2] \r>>] \r",
                 wp, xyz[0][0] * s[0], xyz[1][0] * s[0], xyz[2][0] * s[0], xyz[0][1] * s[1],
                 xyz[1][1] * s[1], xyz[2][1] * s[1], xyz[0][2] * s[2], xyz[1][2] * s[2],
                 xyz[2][2] * s[2]);
        base = buf;
    } else if (pi.cmyk) {
        base = "/DeviceCMYK \r";
    } else if (pi.rgb) {
        base = "/DeviceRGB \r";
    } else {
        base = "/DeviceGray \r";
    }
    if (!pi.palette) return base;
    while (!base.empty() && (base.back() == '\r' || base.back() == ' ')) base.pop_back();
    // /Indexed takes the highest index and not the count, so 256 entries give 255.
    snprintf(buf, sizeof buf, "[ /Indexed %s %u %u 0 R ]\r", base.c_str(), pi.paletteEntries - 1,
             paletteObject);
    return buf;
}

// Fetches one strip or tile still compressed. The claimed size is held against the file size
// before the buffer is made, and the buffer is then cut to what libtiff returned. `strip` indexes
// the count array directly, so it must be below the number of strips or tiles.
bool Converter::rawStrip(uint32_t strip, bool tile, std::vector<uint8_t>& data,
                         const PageInfo& pi) {
    uint64_t* counts = nullptr;
    if (!TIFFGetField(in_, tile ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !counts) {
        fail("Input file %s missing field: TIFFTAG_STRIPBYTECOUNTS", inName_);
        return false;
    }
    uint64_t n = counts[strip];
    if (n > uint64_t(fileSize_) || n > uint64_t(kMaxDecodedBytes)) {
        fail("Can't allocate %llu bytes of memory for t2p_readwrite_pdf_image, %s",
             (unsigned long long)n, inName_);
        return false;
    }
    data.resize(size_t(n));
    tmsize_t got = tile ? TIFFReadRawTile(in_, strip, data.data(), tmsize_t(n))
                        : TIFFReadRawStrip(in_, strip, data.data(), tmsize_t(n));
    if (got < 0) {
        fail(tile ? "Error on decoding tile %u of %s" : "Error on decoding strip %u of %s", strip,
             inName_);
        return false;
    }
    data.resize(size_t(got));
    // PDF filters read the highest bit of a byte first, so data stored the other way is turned
    // round. JPEG data has a bit order of its own and stays.
    if (pi.fillOrder == FILLORDER_LSB2MSB && pi.pdfCompression != kJpeg)
        TIFFReverseBits(data.data(), got);
    return true;
}

// The strips (or one tile) of a JPEG page joined into one interchange
// stream: the shared tables, the first strip's markers with the frame's
// height set to the page's, a restart interval of one strip, and the strips'
// scans separated by restart markers.
bool Converter::joinJpeg(const PageInfo& pi, bool tile, uint32_t first, uint32_t count,
                         std::vector<uint8_t>& out) {
    uint32_t tablesLength = 0;
    uint8_t* tables = nullptr;
    out.clear();
    // Strips may share their bytes: the joined whole is bounded too.
    uint64_t* counts = nullptr;
    if (!TIFFGetField(in_, tile ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !counts) {
        fail("Input file %s missing field: TIFFTAG_STRIPBYTECOUNTS", inName_);
        return false;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        // Each count is capped before it is added and the loop leaves at the limit, so the sum
        // cannot wrap round.
        total += std::min<uint64_t>(counts[first + i], uint64_t(kMaxDecodedBytes) + 1);
        if (total > uint64_t(fileSize_) || total > uint64_t(kMaxDecodedBytes)) {
            fail("Can't allocate %llu bytes of memory for t2p_readwrite_pdf_image, %s",
                 (unsigned long long)total, inName_);
            return false;
        }
    }
    // Tables of 4 bytes hold nothing but a start and an end marker, so a bare start marker does as
    // well.
    if (TIFFGetField(in_, TIFFTAG_JPEGTABLES, &tablesLength, &tables) && tables &&
        tablesLength > 4) {
        out.insert(out.end(), tables, tables + tablesLength - 2);  // without its end marker
    } else {
        out.push_back(0xFF), out.push_back(0xD8);
    }
    for (uint32_t i = 0; i < count; i++) {
        std::vector<uint8_t> strip;
        if (!rawStrip(first + i, tile, strip, pi)) return false;
        // Starts behind the strip's own start marker, since `out` already has one.
        size_t at = 2, n = strip.size();
        if (n < 4 || strip[0] != 0xFF || strip[1] != 0xD8) {
            fail("Can't process JPEG data in input file %s", inName_);
            return false;
        }
        bool scanned = false;
        // Walks the marker segments up to the scan header. A segment's length counts its own two
        // bytes but not the marker, so a length of 67 moves `at` by 69.
        while (at + 4 <= n && !scanned) {
            if (strip[at] != 0xFF) break;
            uint8_t code = strip[at + 1];
            size_t length = size_t(strip[at + 2]) << 8 | strip[at + 3];
            if (at + 2 + length > n) break;
            if (code == 0xDA) {
                // The restart interval has to stand in front of the scan header and is written
                // once. One strip, or a tile, needs none.
                if (i == 0 && count > 1) {
                    // checkPage made sure the strips fit an interval.
                    uint32_t interval = stripMcus(pi, 8);
                    uint8_t dri[6] = {0xFF, 0xDD, 0, 4, uint8_t(interval >> 8), uint8_t(interval)};
                    out.insert(out.end(), dri, dri + 6);
                }
                if (i == 0)
                    out.insert(out.end(), strip.begin() + long(at),
                               strip.begin() + long(at + 2 + length));
                // `at` now points to the entropy-coded data. Later strips get here without having
                // copied anything, so the joined scan is read with the shared tables and the first
                // strip's headers.
                at += 2 + length;
                scanned = true;
                break;
            }
            if (i == 0) {
                size_t start = out.size();
                out.insert(out.end(), strip.begin() + long(at),
                           strip.begin() + long(at + 2 + length));
                // A tile's frame already says its own size.
                if (!tile && code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 &&
                    code != 0xCC && length >= 7) {
                    // The height comes after two bytes of marker, two of length and one of
                    // precision. A strip's frame may give just that strip's rows, so the page's
                    // length, held to 16 bits by checkPage, replaces it. The codes left out above
                    // lie in the same range but are not frame headers.
                    out[start + 5] = uint8_t(pi.length >> 8);
                    out[start + 6] = uint8_t(pi.length);
                }
            }
            at += 2 + length;
        }
        if (!scanned) {
            fail("Can't process JPEG data in input file %s", inName_);
            return false;
        }
        // The strip's end marker is dropped so that another scan can follow; one is added behind
        // the last strip.
        size_t end = n;
        if (end >= 2 && strip[end - 2] == 0xFF && strip[end - 1] == 0xD9) end -= 2;
        // Restart markers count from 0 to 7 and begin again: strip 1 gets 0xD0, strip 8 gets 0xD7
        // and strip 9 gets 0xD0.
        if (i > 0) out.push_back(0xFF), out.push_back(uint8_t(0xD0 + (i - 1) % 8));
        out.insert(out.end(), strip.begin() + long(at), strip.begin() + long(end));
    }
    out.push_back(0xFF), out.push_back(0xD9);
    return true;
}

// Bytes of the input at `offset`, through the input handle's own procedures.
bool Converter::readInput(uint64_t offset, uint64_t n, std::vector<uint8_t>& out) {
    // The length is compared with what is left behind the offset, as offset plus length could wrap
    // round.
    if (offset > uint64_t(fileSize_) || n > uint64_t(fileSize_) - offset) return false;
    out.resize(size_t(n));
    thandle_t h = TIFFClientdata(in_);
    if (TIFFGetSeekProc(in_)(h, toff_t(offset), SEEK_SET) != toff_t(offset)) return false;
    // Reading 0 bytes succeeds with an empty buffer, which a Huffman table without values relies
    // on.
    return n == 0 || TIFFGetReadProc(in_)(h, out.data(), tmsize_t(n)) == tmsize_t(n);
}

// Minimum coded units in one strip: the restart interval that makes every
// strip one interval; 0 when strips are not whole MCU rows or the interval
// does not fit its marker.
uint32_t Converter::stripMcus(const PageInfo& pi, int blockSize) {
    uint16_t hs = 1, vs = 1;
    // Subsampling enlarges the unit: 2 by 2 with blocks of 8 makes it 16 by 16 pixels.
    if (pi.photometric == PHOTOMETRIC_YCBCR && pi.samples == 3)
        TIFFGetFieldDefaulted(in_, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
    uint32_t mcuWidth = uint32_t(blockSize) * std::max<uint16_t>(hs, 1);
    uint32_t mcuHeight = uint32_t(blockSize) * std::max<uint16_t>(vs, 1);
    uint32_t rowsPerStrip = pi.length;
    TIFFGetFieldDefaulted(in_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Without the tag libtiff gives a huge row count, meaning one strip. The page's last strip may
    // have fewer rows; it is then a shorter final interval.
    rowsPerStrip = std::min(rowsPerStrip, pi.length);
    if (rowsPerStrip == 0 || rowsPerStrip % mcuHeight != 0) return 0;
    // A width of 1000 with units of 16 by 16 and 16 rows a strip gives 63 * 1 = 63. The marker has
    // 16 bits for the interval, hence the limit.
    uint64_t mcus = uint64_t((pi.width + mcuWidth - 1) / mcuWidth) * (rowsPerStrip / mcuHeight);
    return mcus <= 0xFFFF ? uint32_t(mcus) : 0;
}

// Old-style JPEG: the stream that goes before the raw strips, from the
// interchange format the file points at or rebuilt from the table tags.
bool Converter::ojpegSetup(PageInfo& pi) {
    uint64_t* counts = nullptr;
    if (!TIFFGetField(in_, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) {
        fail("Input file %s missing field: TIFFTAG_STRIPBYTECOUNTS", inName_);
        return false;
    }
    uint64_t total = 0;
    // The total is checked here on behalf of ojpegData, which later reads the strips one by one
    // with no limit on their sum.
    for (uint32_t i = 0, n = TIFFNumberOfStrips(in_); i < n; i++)
        total += std::min<uint64_t>(counts[i], uint64_t(kMaxDecodedBytes) + 1);
    if (total > uint64_t(fileSize_) || total > uint64_t(kMaxDecodedBytes)) {
        fail("Can't allocate %llu bytes of memory for t2p_readwrite_pdf_image, %s",
             (unsigned long long)total, inName_);
        return false;
    }
    uint64_t offset = 0, length = 0;
    // With no interchange stream in the file, the header is put together from the table tags.
    if (!TIFFGetField(in_, TIFFTAG_JPEGIFOFFSET, &offset) || offset == 0) return ojpegRebuild(pi);
    if (!TIFFGetField(in_, TIFFTAG_JPEGIFBYTECOUNT, &length) || length == 0) {
        fail("Input file %s missing field: TIFFTAG_JPEGIFBYTECOUNT", inName_);
        return false;
    }
    // A stream at least as long as all strips together is taken for the complete image, and the
    // strips are then not read. A shorter one serves as the header in front of them.
    if (length >= total) {
        pi.ojpegWhole = true;
    } else {
        TIFFWarningExt(nullptr, "tiff2pdf",
                       "Input file %s has short JPEG interchange file byte count", inName_);
    }
    if (!readInput(offset, length, pi.ojpegHead)) {
        fail("Can't process JPEG data in input file %s", inName_);
        return false;
    }
    // Neither a complete stream nor a single strip needs restart intervals.
    if (pi.ojpegWhole || TIFFNumberOfStrips(in_) < 2) return true;
    // A restart interval of one strip, in front of the header's scan when it
    // has one: the strips follow as its intervals.
    uint32_t interval = stripMcus(pi, 8);
    if (interval == 0) return ojpegDecoded(pi);
    uint8_t dri[6] = {0xFF, 0xDD, 0, 4, uint8_t(interval >> 8), uint8_t(interval)};
    std::vector<uint8_t>& head = pi.ojpegHead;
    // Steps behind the start marker and then over whole segments until the scan header or the end
    // of the bytes.
    size_t at = 2;
    while (at + 4 <= head.size() && head[at] == 0xFF && head[at + 1] != 0xDA)
        at += 2 + (size_t(head[at + 2]) << 8 | head[at + 3]);
    // Without a scan header the interval goes to the end, where the strips will follow.
    if (at + 4 <= head.size() && head[at] == 0xFF && head[at + 1] == 0xDA) {
        head.insert(head.begin() + long(at), dri, dri + 6);
    } else {
        head.insert(head.end(), dri, dri + 6);
    }
    return true;
}

// Strips that cannot be restart intervals: libtiff decodes the page.
bool Converter::ojpegDecoded(PageInfo& pi) {
    // Puts the page back on the path through `decoded`. It returns true because this is a change
    // of plan and not an error. The flags have to change together, since writePage and writeImage
    // both choose by them.
    pi.pdfCompression = kNone, pi.passThrough = false, pi.ojpeg = false, pi.ojpegWhole = false;
    pi.ojpegHead.clear();
    return true;
}

// The JPEG header made from JPEGProc, the quantisation and Huffman table
// offsets and, for the lossless process, the predictor and point transform.
bool Converter::ojpegRebuild(PageInfo& pi) {
    uint16_t proc = 0;
    if (!TIFFGetField(in_, TIFFTAG_JPEGPROC, &proc)) {
        fail("Missing JPEGProc field in OJPEG image %s", inName_);
        return false;
    }
    if (proc != JPEGPROC_BASELINE && proc != JPEGPROC_LOSSLESS) {
        fail("Bad JPEGProc field in OJPEG image %s", inName_);
        return false;
    }
    bool lossless = proc == JPEGPROC_LOSSLESS;
    uint32_t n = pi.samples;
    // Reads a list of table offsets, one per component. Surplus entries are ignored and too few
    // are an error. `bad` may be null, which selects the general message.
    auto offsets = [&](uint32_t tag, const char* missing, const char* bad,
                       std::vector<uint64_t>& out) {
        uint32_t count = 0;
        uint64_t* values = nullptr;
        if (!TIFFGetField(in_, tag, &count, &values) || !values || count == 0) {
            fail(missing, inName_);
            return false;
        }
        if (count < n) {
            fail(bad ? bad : "No support for OJPEG image %s with bad tables", inName_);
            return false;
        }
        out.assign(values, values + n);
        return true;
    };
    // Lossless JPEG has neither quantisation nor AC coefficients, so it asks for the DC tables
    // alone and leaves `q` and `ac` empty.
    std::vector<uint64_t> q, dc, ac;
    if (!lossless && !offsets(TIFFTAG_JPEGQTABLES, "Missing JPEGQTables field in OJPEG image %s",
                              "Bad JPEGQTables field in OJPEG image %s", q))
        return false;
    if (!offsets(TIFFTAG_JPEGDCTABLES, "Missing JPEGDCTables field in OJPEG image %s", nullptr, dc))
        return false;
    if (!lossless &&
        !offsets(TIFFTAG_JPEGACTABLES, "Missing JPEGACTables field in OJPEG image %s", nullptr, ac))
        return false;
    uint16_t predictor = 1, transform = 0;
    if (lossless) {
        // Tags this libtiff's old-style codec does not know: read as stored.
        uint32_t count = 0;
        uint16_t* values = nullptr;
        if (!TIFFGetField(in_, TIFFTAG_JPEGLOSSLESSPREDICTORS, &count, &values) || !values ||
            !count) {
            fail("Missing JPEGLosslessPredictors field in OJPEG image %s", inName_);
            return false;
        }
        predictor = values[0];
        if (!TIFFGetField(in_, TIFFTAG_JPEGPOINTTRANSFORM, &count, &values) || !values || !count) {
            fail("Missing JPEGPointTransform field in OJPEG image %s", inName_);
            return false;
        }
        transform = values[0];
    }
    std::vector<uint8_t>& out = pi.ojpegHead;
    out = {0xFF, 0xD8};
    // Appends a marker, its length and the body. The length counts its own two bytes: a body of 65
    // is written as 67.
    auto segment = [&](uint8_t code, const std::vector<uint8_t>& body) {
        size_t length = body.size() + 2;
        out.insert(out.end(), {0xFF, code, uint8_t(length >> 8), uint8_t(length)});
        out.insert(out.end(), body.begin(), body.end());
    };
    // Components naming the same bytes share one table.
    auto tableIds = [&](const std::vector<uint64_t>& offs, std::vector<uint8_t>& ids,
                        std::vector<uint64_t>& distinct) {
        // Offsets 100, 200, 200 give the ids 0, 1, 1 and two tables. `it` is used before
        // push_back, which may invalidate it.
        for (uint64_t o : offs) {
            auto it = std::find(distinct.begin(), distinct.end(), o);
            ids.push_back(uint8_t(it - distinct.begin()));
            if (it == distinct.end()) distinct.push_back(o);
        }
        // Table ids run from 0 to 3.
        return distinct.size() <= 4;
    };
    std::vector<uint8_t> qId, dcId, acId;
    std::vector<uint64_t> qAt, dcAt, acAt;
    // In the lossless case the empty lists pass without giving out ids.
    if (!tableIds(q, qId, qAt) || !tableIds(dc, dcId, dcAt) || !tableIds(ac, acId, acAt)) {
        fail("No support for OJPEG image %s with bad tables", inName_);
        return false;
    }
    std::vector<uint8_t> body;
    // A table is 64 bytes in the file. The byte put in front holds the precision in its upper
    // half, 0 for 8-bit values, and the id in its lower half.
    for (size_t i = 0; i < qAt.size(); i++) {
        if (!readInput(qAt[i], 64, body)) {
            fail("No support for OJPEG image %s with bad tables", inName_);
            return false;
        }
        body.insert(body.begin(), uint8_t(i));
        segment(0xDB, body);
    }
    uint16_t hs = 1, vs = 1;
    if (pi.photometric == PHOTOMETRIC_YCBCR && n == 3)
        TIFFGetFieldDefaulted(in_, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
    // The frame header: 8 bits a sample, height, width and the number of components. checkPage has
    // already kept both sizes within 16 bits.
    body = {8,
            uint8_t(pi.length >> 8),
            uint8_t(pi.length),
            uint8_t(pi.width >> 8),
            uint8_t(pi.width),
            uint8_t(n)};
    for (uint32_t c = 0; c < n; c++) {
        // The first component carries the subsampling, horizontal in the upper half, so 2 by 2 is
        // 0x22; the others are 1 by 1.
        uint8_t sampling = c == 0 ? uint8_t(hs << 4 | vs) : 0x11;
        // qId is empty for lossless and must not be indexed then.
        body.insert(body.end(), {uint8_t(c + 1), sampling, lossless ? uint8_t(0) : qId[c]});
    }
    segment(lossless ? 0xC3 : 0xC0, body);
    // A stored table is 16 counts, one per code length, followed by as many values as the counts
    // add up to; 256 is the number of different byte values. The id byte has the class in its
    // upper half, 0 for DC and 1 for AC, so AC table 1 is 0x11.
    auto huffman = [&](const std::vector<uint64_t>& at, uint8_t tableClass) {
        for (size_t i = 0; i < at.size(); i++) {
            std::vector<uint8_t> values;
            size_t sum = 0;
            if (readInput(at[i], 16, body)) {
                for (uint8_t k : body) sum += k;
                if (sum <= 256 && readInput(at[i] + 16, sum, values)) {
                    body.insert(body.end(), values.begin(), values.end());
                    body.insert(body.begin(), uint8_t(tableClass << 4 | i));
                    segment(0xC4, body);
                    continue;
                }
            }
            fail("No support for OJPEG image %s with bad tables", inName_);
            return false;
        }
        return true;
    };
    if (!huffman(dcAt, 0) || (!lossless && !huffman(acAt, 1))) return false;
    if (TIFFNumberOfStrips(in_) > 1) {
        // For lossless JPEG the coded unit is a single sample and not a block of 8 by 8.
        uint32_t interval = stripMcus(pi, lossless ? 1 : 8);
        if (interval == 0) return ojpegDecoded(pi);
        segment(0xDD, {uint8_t(interval >> 8), uint8_t(interval)});
    }
    body = {uint8_t(n)};
    // A component names its DC table in the upper half of the byte and its AC table in the lower
    // half.
    for (uint32_t c = 0; c < n; c++)
        body.insert(body.end(), {uint8_t(c + 1), uint8_t(dcId[c] << 4 | (lossless ? 0 : acId[c]))});
    if (lossless) {
        // The scan header's last three bytes depend on the process. Lossless puts the predictor, 0
        // and the point transform there; baseline puts the coefficient range 0 to 63 and a 0.
        body.insert(body.end(), {uint8_t(predictor), 0, uint8_t(transform & 0x0F)});
    } else {
        body.insert(body.end(), {0, 63, 0});
    }
    segment(0xDA, body);
    return true;
}

// The old-style page as one interchange stream: the interchange bytes alone,
// or the header followed by the raw strips, restart markers between them and
// an end marker.
bool Converter::ojpegData(const PageInfo& pi, std::vector<uint8_t>& data) {
    data = pi.ojpegHead;
    if (pi.ojpegWhole) return true;
    uint32_t strips = TIFFNumberOfStrips(in_);
    // libtiff's raw reader refuses old-style JPEG: the strips are read
    // where the directory says they are.
    uint64_t *offsets = nullptr, *counts = nullptr;
    if (!TIFFGetField(in_, TIFFTAG_STRIPOFFSETS, &offsets) || !offsets ||
        !TIFFGetField(in_, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) {
        fail("Input file %s missing field: TIFFTAG_STRIPBYTECOUNTS", inName_);
        return false;
    }
    std::vector<uint8_t> strip;
    for (uint32_t i = 0; i < strips; i++) {
        if (!readInput(offsets[i], counts[i], strip)) {
            fail("Error on decoding strip %u of %s", i, inName_);
            return false;
        }
        // The previous strip may already end with a restart marker, or this one begin with it, and
        // then none is added. The mask matches 0xD0 to 0xD7.
        auto restart = [](const uint8_t* at) { return at[0] == 0xFF && (at[1] & 0xF8) == 0xD0; };
        bool marked = (data.size() >= 2 && restart(&data[data.size() - 2])) ||
                      (strip.size() >= 2 && restart(strip.data()));
        if (i > 0 && !marked) data.push_back(0xFF), data.push_back(uint8_t(0xD0 + (i - 1) % 8));
        data.insert(data.end(), strip.begin(), strip.end());
    }
    // The last strip may have brought its own end marker.
    if (data.size() < 2 || data[data.size() - 2] != 0xFF || data.back() != 0xD9)
        data.push_back(0xFF), data.push_back(0xD9);
    return true;
}

// Brings decoded samples into the form the image dictionary states, in place. `pixels` must be the
// number of pixels in `data`. The alpha and Lab steps count on 8-bit samples, with four and three
// to a pixel, which checkPage has made sure of.
void Converter::convertSamples(PageInfo& pi, std::vector<uint8_t>& data, int64_t pixels) {
    // libtiff hands sixteen-bit samples over in the host's order.
    const uint16_t probe = 1;
    // PDF wants the high byte first, so a little-endian host swaps each pair.
    if (pi.bits == 16 && *reinterpret_cast<const uint8_t*>(&probe) == 1)
        for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    if (pi.assocAlpha || pi.unassocAlpha) {
        // Packs four bytes into three. Writing does not overtake reading, as 3 * k + c is at most
        // 4 * k + c, and alpha is saved before the colours are written. pi.samples still says 4
        // afterwards, which writeImage allows for.
        for (int64_t k = 0; k < pixels; k++) {
            uint8_t* p = &data[size_t(4 * k)];
            uint8_t a = p[3];
            for (int c = 0; c < 3; c++) {
                // Premultiplied colour is laid on white: 100 at alpha 128 becomes 100 + 255 - 128
                // = 227. Otherwise the colour is kept and the alpha dropped.
                data[size_t(3 * k + c)] = pi.assocAlpha ? uint8_t(p[c] + 255 - a) : p[c];
            }
        }
        data.resize(size_t(3 * pixels));
    }
    if (pi.signedLab) {
        for (int64_t k = 0; k < pixels; k++) {
            // From signed to offset form: 0 becomes 128, and -1, stored as 255, wraps round to
            // 127.
            data[size_t(3 * k + 1)] = uint8_t(data[size_t(3 * k + 1)] + 128);
            data[size_t(3 * k + 2)] = uint8_t(data[size_t(3 * k + 2)] + 128);
        }
    }
}

// Reads a page stored in strips as uncompressed samples in one buffer, with separated planes
// interleaved. It may change `pi`, so the dictionary has to be written from `pi` afterwards.
bool Converter::decoded(PageInfo& pi, std::vector<uint8_t>& data) {
    int64_t pixels = int64_t(pi.width) * pi.length;
    // libtiff's RGBA reader undoes the subsampling and converts the colours. It needs 4 bytes a
    // pixel, so that is the size held against the limit, though 3 are kept.
    if (pi.ycbcr) {
        if (pixels * 4 > kMaxDecodedBytes) {
            fail("Can't allocate %lld bytes of memory for t2p_readwrite_pdf_image, %s",
                 (long long)(pixels * 4), inName_);
            return false;
        }
        std::vector<uint32_t> rgba(static_cast<size_t>(pixels));
        if (!TIFFReadRGBAImageOriented(in_, pi.width, pi.length, rgba.data(), ORIENTATION_TOPLEFT,
                                       0)) {
            fail("Can't use TIFFReadRGBAImageOriented to extract RGB image from %s", inName_);
            return false;
        }
        data.resize(size_t(pixels * 3));
        for (int64_t k = 0; k < pixels; k++) {
            uint32_t v = rgba[size_t(k)];
            data[size_t(3 * k)] = uint8_t(TIFFGetR(v));
            data[size_t(3 * k + 1)] = uint8_t(TIFFGetG(v));
            data[size_t(3 * k + 2)] = uint8_t(TIFFGetB(v));
        }
        // writeImage prints pi.bits, which has to describe the converted samples from here on.
        pi.samples = 3, pi.bits = 8;
        return true;
    }
    // Separated samples are one byte each, so an interleaved row takes width * samples bytes;
    // otherwise libtiff gives the row size, padding included.
    int64_t rowBytes =
        pi.separate ? int64_t(pi.width) * pi.samples : int64_t(TIFFScanlineSize64(in_));
    if (rowBytes <= 0 || rowBytes * pi.length > kMaxDecodedBytes) {
        fail("Can't allocate %lld bytes of memory for t2p_readwrite_pdf_image, %s",
             (long long)(rowBytes * pi.length), inName_);
        return false;
    }
    // Uncompressed samples all stand in the file: more than it holds is a
    // damaged size, not a picture to spend minutes on.
    if (pi.compression == COMPRESSION_NONE && rowBytes * pi.length > fileSize_) {
        fail("Input file %s declares %lld bytes of uncompressed samples, more than its %lld bytes",
             inName_, (long long)(rowBytes * pi.length), (long long)fileSize_);
        return false;
    }
    data.assign(size_t(rowBytes * pi.length), 0);
    uint32_t rowsPerStrip = pi.length;
    TIFFGetFieldDefaulted(in_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The upper bound covers an absent tag, the lower one keeps the division below from dividing
    // by zero. 100 rows at 30 a strip give 4 strips, the last with 10 rows.
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, pi.length);
    uint32_t strips = (pi.length + rowsPerStrip - 1) / rowsPerStrip;
    int planes = pi.separate ? pi.samples : 1;
    int64_t planeRow = pi.separate ? int64_t(pi.width) : rowBytes;
    std::vector<uint8_t> strip(size_t(planeRow * rowsPerStrip));
    for (uint32_t s = 0; s < strips; s++) {
        uint32_t row0 = s * rowsPerStrip, rows = std::min(rowsPerStrip, pi.length - row0);
        for (int p = 0; p < planes; p++) {
            // The strips are numbered plane by plane: with 4 strips to a plane, plane 1 starts at
            // 4.
            uint32_t index = uint32_t(p) * strips + s;
            if (TIFFReadEncodedStrip(in_, index, strip.data(), tmsize_t(planeRow * rows)) < 0) {
                fail("Error on decoding strip %u of %s", index, inName_);
                return false;
            }
            for (uint32_t r = 0; r < rows; r++) {
                uint8_t* dst = &data[size_t((row0 + r) * rowBytes)];
                const uint8_t* src = &strip[size_t(r * planeRow)];
                if (!pi.separate) {
                    memcpy(dst, src, size_t(rowBytes));
                    continue;
                }
                for (uint32_t x = 0; x < pi.width; x++) dst[size_t(x) * pi.samples + p] = src[x];
            }
        }
    }
    convertSamples(pi, data, pixels);
    return true;
}

// Decodes one tile and keeps its top left part of cutWidth by cutLength, which is smaller than the
// tile at the right and bottom edges of the page. Neither may be larger than the tile. `tile` is
// the number within the first plane.
bool Converter::decodedTile(PageInfo& pi, uint32_t tile, uint32_t cutWidth, uint32_t cutLength,
                            std::vector<uint8_t>& data) {
    if (pi.ycbcr) {
        fail("No support for YCbCr to RGB in tile for %s", inName_);
        return false;
    }
    int planes = pi.separate ? pi.samples : 1;
    int64_t pixelBits = int64_t(pi.bits) * pi.samples;
    int64_t tileRow =
        pi.separate ? int64_t(pi.tileWidth) : (int64_t(pi.tileWidth) * pixelBits + 7) / 8;
    int64_t tileBytes = tileRow * pi.tileLength;
    // The decoder fills whole tiles, so libtiff's own tile size must fit the buffer computed here.
    if (tileBytes > kMaxDecodedBytes || int64_t(TIFFTileSize64(in_)) > tileBytes) {
        fail("Can't allocate %lld bytes of memory for t2p_readwrite_pdf_image_tile, %s",
             (long long)tileBytes, inName_);
        return false;
    }
    // Rounded up to whole bytes: 10 one-bit pixels take 2.
    int64_t cutRow = (int64_t(cutWidth) * pixelBits + 7) / 8;
    data.assign(size_t(cutRow * cutLength), 0);
    std::vector<uint8_t> buf(static_cast<size_t>(tileBytes));
    // libtiff's count includes the tiles of each plane.
    uint32_t perPlane = TIFFNumberOfTiles(in_) / uint32_t(planes);
    for (int p = 0; p < planes; p++) {
        uint32_t index = tile + uint32_t(p) * perPlane;
        if (TIFFReadEncodedTile(in_, index, buf.data(), tmsize_t(tileBytes)) < 0) {
            fail("Error on decoding tile %u of %s", index, inName_);
            return false;
        }
        for (uint32_t r = 0; r < cutLength; r++) {
            uint8_t* dst = &data[size_t(r * cutRow)];
            const uint8_t* src = &buf[size_t(r * tileRow)];
            if (!pi.separate) {
                memcpy(dst, src, size_t(cutRow));
                continue;
            }
            for (uint32_t x = 0; x < cutWidth; x++) dst[size_t(x) * pi.samples + p] = src[x];
        }
    }
    convertSamples(pi, data, int64_t(cutWidth) * cutLength);
    return true;
}

// Group 4 through libtiff's own encoder, on a handle whose bytes go nowhere
// but the strip's.
bool Converter::group4(const PageInfo& pi, uint32_t width, uint32_t length,
                       std::vector<uint8_t>& data) {
    // `data` holds packed one-bit rows on entry and the encoded strip on return. The sink has to
    // live until TIFFClose, which still writes through it.
    EncodeSink sink;
    TIFF* t = TIFFClientOpen("tiff2pdf", "w", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose,
                             sinkSize, sinkMap, sinkUnmap);
    if (!t) {
        fail("Error writing encoded strip to output PDF %s", outName_);
        return false;
    }
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, pi.photometric == PHOTOMETRIC_MINISWHITE ? 0 : 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
    // The whole image is one strip, so that the encoder yields a single Group 4 stream.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, length);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The PDF filter reads the highest bit first, whatever order the input file used.
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // The file header is already written and the directory follows later, so just the strip's
    // bytes are caught.
    sink.capture = true;
    tmsize_t written = TIFFWriteEncodedStrip(t, 0, data.data(), tmsize_t(data.size()));
    sink.capture = false;
    TIFFClose(t);
    // Looked at after closing, so that the handle is released on failure too.
    if (written < 0) {
        fail("Error writing encoded strip to output PDF %s", outName_);
        return false;
    }
    data.swap(sink.data);
    return true;
}

// Writes an image as two objects: the stream under `object` and its length under the next number.
// `tileIndex` counts from 1, and 0 means that the page is a single image.
void Converter::writeImage(const PageInfo& pi, uint32_t object, size_t pageIndex, int tileIndex,
                           uint32_t width, uint32_t length, const std::string& space,
                           const std::vector<uint8_t>& data) {
    beginObject(object);
    print("<< \r/Length %u 0 R \r/Type /XObject \r/Subtype /Image \r/Name /Im%zu", object + 1,
          pageIndex + 1);
    if (tileIndex) print("_%d", tileIndex);
    print("\r/Width %u\r/Height %u\r/BitsPerComponent %u\r/ColorSpace %s", width, length, pi.bits,
          space.c_str());
    // Each pair "1 0" inverts one component; a page with alpha has three left. One-bit Group 4
    // images settle this through /BlackIs1, and a Decode array would turn them round once more.
    if (pi.decode && !(pi.bilevel && pi.pdfCompression == kGroup4)) {
        print("/Decode [ ");
        for (int s = 0; s < (pi.palette ? 1 : (pi.assocAlpha || pi.unassocAlpha ? 3 : pi.samples));
             s++)
            print("1 0 ");
        print("]\r");
    }
    if (pi.pdfCompression == kJpeg) {
        print("/Filter /DCTDecode ");
        // Without JFIF or Adobe markers readers take three components for
        // YCbCr; RGB and Lab samples must be left as they are.
        if (pi.samples == 3 && pi.photometric != PHOTOMETRIC_YCBCR)
            print("/DecodeParms << /ColorTransform 0 >> ");
    }
    if (pi.pdfCompression == kDeflate) print("/Filter /FlateDecode ");
    if (pi.pdfCompression == kGroup4) {
        print("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %u /Rows %u ", width, length);
        // The filter gives 0 for black runs, which is right for a page where 0 is stored as white.
        // Where 0 is stored as black, the runs coded as black are 1 bits that mean white, and
        // /BlackIs1 keeps them at 1.
        if (!pi.decode) print(" /BlackIs1 true ");
        print(">>\r");
    }
    print(" >>\rstream\r\n");
    put(data.data(), data.size());
    // The carriage return before endstream is not part of the stated length.
    print("\rendstream\r");
    endObject();
    beginObject(object + 1);
    print("%lld\r", (long long)data.size());
    endObject();
}

// Converts one page. The curves and the profile in `pi` belong to the directory set here, so the
// input handle has to stay on it until the page is written; group4 works on a handle of its own.
bool Converter::writePage(size_t index) {
    const PageEntry& page = pages_[index];
    if (!TIFFSetDirectory(in_, page.directory)) {
        fail("Can't set directory %u of input file %s", unsigned(page.directory), inName_);
        return false;
    }
    PageInfo pi;
    if (!checkPage(pi)) return false;
    // The numbers are given out in a fixed order: page, contents, contents length, transfer
    // functions, palette, profile and then two for each image.
    uint32_t p = page.firstObject, next = p + 3;
    uint32_t trObject = 0, paletteObject = 0, iccObject = 0;
    if (pi.trCount) trObject = next, next += pi.trCount == 3 ? 4 : 2;
    if (pi.palette) paletteObject = next++;
    if (pi.icc) iccObject = next++;
    uint32_t imageObject = next;

    // The images first, so that a failure writes nothing of the page.
    struct Image {
        uint32_t width, length;
        double box[4];  // of the unit square: u0, v0, u1, v1
        std::vector<uint8_t> data;
    };
    std::vector<Image> images;
    if (!pi.tiled) {
        Image im{pi.width, pi.length, {0, 0, 1, 1}, {}};
        // Copied data comes from one of three readers. Otherwise `decoded` supplies the samples,
        // which a one-bit page then sends through group4.
        bool ok = !pi.passThrough ? decoded(pi, im.data)
                  : pi.ojpeg      ? ojpegData(pi, im.data)
                  : pi.pdfCompression == kJpeg
                      ? joinJpeg(pi, false, 0, TIFFNumberOfStrips(in_), im.data)
                      : rawStrip(0, false, im.data, pi);
        if (ok && !pi.passThrough && pi.pdfCompression == kGroup4)
            ok = group4(pi, pi.width, pi.length, im.data);
        if (!ok) return false;
        images.push_back(std::move(im));
    } else {
        // Rounded up: 100 pixels in tiles of 64 make 2.
        uint32_t across = (pi.width + pi.tileWidth - 1) / pi.tileWidth;
        uint32_t down = (pi.length + pi.tileLength - 1) / pi.tileLength;
        // Every tile becomes an image of its own, and each takes at least a
        // byte of the file: a few hundred bytes declaring tiles one pixel
        // wide would otherwise keep the conversion busy for minutes.
        if (uint64_t(across) * down > uint64_t(fileSize_)) {
            fail("Input file %s declares %llu tiles, more than its %lld bytes can hold", inName_,
                 (unsigned long long)(uint64_t(across) * down), (long long)fileSize_);
            return false;
        }
        for (uint32_t ty = 0; ty < down; ty++) {
            for (uint32_t tx = 0; tx < across; tx++) {
                uint32_t tile = ty * across + tx;
                uint32_t x0 = tx * pi.tileWidth, y0 = ty * pi.tileLength;
                // Stored tiles keep their full size; the page box cuts them.
                uint32_t w = pi.passThrough ? pi.tileWidth : std::min(pi.tileWidth, pi.width - x0);
                uint32_t h =
                    pi.passThrough ? pi.tileLength : std::min(pi.tileLength, pi.length - y0);
                // PDF counts upwards and rows count down, hence the 1 minus. With 100 pixels in
                // tiles of 64, the second tile spans 0.64 to 1 when cut, or 0.64 to 1.28 when
                // stored whole, and what lies past 1 falls outside the page.
                Image im{w,
                         h,
                         {double(x0) / pi.width, 1 - double(y0 + h) / pi.length,
                          double(x0 + w) / pi.width, 1 - double(y0) / pi.length},
                         {}};
                bool ok = pi.passThrough
                              ? (pi.pdfCompression == kJpeg ? joinJpeg(pi, true, tile, 1, im.data)
                                                            : rawStrip(tile, true, im.data, pi))
                              : decodedTile(pi, tile, w, h, im.data);
                if (ok && !pi.passThrough && pi.pdfCompression == kGroup4)
                    ok = group4(pi, w, h, im.data);
                if (!ok) return false;
                images.push_back(std::move(im));
            }
        }
    }
    bool swapped = pi.orientation >= 5;
    beginObject(p);
    print(
        "<<\r/Type /Page \r/Parent 3 0 R \r/MediaBox [%.4f %.4f %.4f %.4f] \r/Contents %u 0 R "
        "\r/Resources << \r/XObject <<\r",
        0.0, 0.0, swapped ? pi.lengthPt : pi.widthPt, swapped ? pi.widthPt : pi.lengthPt, p + 1);
    for (size_t i = 0; i < images.size(); i++) {
        if (pi.tiled) {
            print("/Im%zu_%zu %u 0 R ", index + 1, i + 1, imageObject + 2 * uint32_t(i));
            if ((i + 1) % 4 == 0) print("\r");
        } else {
            print("/Im%zu %u 0 R ", index + 1, imageObject);
        }
    }
    print(">>\r");
    if (pi.trCount) print("/ExtGState <</GS1 %u 0 R >> \r", trObject);
    print("/ProcSet [ %s%s]\r>>\r>>\r", pi.bilevel || pi.grey ? "/ImageB " : "/ImageC ",
          pi.palette ? "/ImageI " : "");
    endObject();

    std::string content;
    const double* m = pi.matrix;
    for (size_t i = 0; i < images.size(); i++) {
        const double* b = images[i].box;
        // The box is written as a matrix and multiplied by the page matrix. On an upright page of
        // 612 by 792, the box 0.5, 0, 1, 0.5 gives a = 306, d = 396, e = 306 and f = 0, the lower
        // right quarter.
        double ta = b[2] - b[0], td = b[3] - b[1], te = b[0], tf = b[1];
        double a = ta * m[0], bb = ta * m[1], c = td * m[2], d = td * m[3];
        double e = te * m[0] + tf * m[2] + m[4], f = te * m[1] + tf * m[3] + m[5];
        char line[256];
        char name[64];
        if (pi.tiled) {
            snprintf(name, sizeof name, "/Im%zu_%zu", index + 1, i + 1);
        } else {
            snprintf(name, sizeof name, "/Im%zu", index + 1);
        }
        // q and Q confine the matrix to its image; without them the next one would be multiplied
        // onto it.
        snprintf(line, sizeof line, "q %s %.4f %.4f %.4f %.4f %.4f %.4f cm %s Do Q\r",
                 pi.trCount ? "/GS1 gs " : "", a, bb, c, d, e, f, name);
        content += line;
    }
    beginObject(p + 1);
    print("<< \r/Length %u 0 R \r >>\rstream\r\n", p + 2);
    put(content.data(), content.size());
    print("\rendstream\r");
    endObject();
    beginObject(p + 2);
    print("%lld\r", (long long)content.size());
    endObject();

    if (pi.trCount) {
        beginObject(trObject);
        if (pi.trCount == 1) {
            print("<< /Type /ExtGState \r/TR %u 0 R  >> \r", trObject + 1);
        } else {
            // An array for /TR has four functions, so /Identity fills the last place.
            print("<< /Type /ExtGState \r/TR [ %u 0 R %u 0 R %u 0 R /Identity ]  >> \r",
                  trObject + 1, trObject + 2, trObject + 3);
        }
        endObject();
        // One 16-bit value for each sample level: 8 bits give 256 entries in 512 bytes.
        uint32_t entries = 1u << pi.bits;
        for (int k = 0; k < pi.trCount; k++) {
            beginObject(trObject + 1 + uint32_t(k));
            print(
                "<< \r/FunctionType 0 \r/Domain [0.0 1.0] \r/Range [0.0 1.0] \r/Size [%u] "
                "\r/BitsPerSample 16 \r/Length %u >>\rstream\r\n",
                entries, 2 * entries);
            std::vector<uint8_t> table;
            for (uint32_t i = 0; i < entries; i++) {
                // Split by hand with the high byte first, so the host's byte order plays no part.
                table.push_back(uint8_t(pi.tr[k][i] >> 8));
                table.push_back(uint8_t(pi.tr[k][i]));
            }
            put(table.data(), table.size());
            print("\rendstream\r");
            endObject();
        }
    }
    if (pi.palette) {
        beginObject(paletteObject);
        print("<< \r/Length %zu \r >>\rstream\r\n", pi.paletteBytes.size());
        put(pi.paletteBytes.data(), pi.paletteBytes.size());
        print("\rendstream\r");
        endObject();
    }
    // The profile's fallback space describes colours and not indices, so the copy drops the
    // palette. Passing 0 below keeps the space from naming the profile as its own fallback.
    PageInfo alternate = pi;
    alternate.palette = false;
    if (pi.icc) {
        beginObject(iccObject);
        std::string alt = colourSpace(alternate, 0, 0);
        int components = pi.cmyk ? 4 : (pi.rgb || pi.lab) ? 3 : 1;
        print("<< \r/N %u \r/Alternate %s/Length %u\r >>\rstream\r\n", unsigned(components),
              alt.c_str(), pi.iccLength);
        put(pi.icc, pi.iccLength);
        print("\rendstream\r");
        endObject();
    }
    std::string space = colourSpace(pi, iccObject, paletteObject);
    for (size_t i = 0; i < images.size(); i++) {
        writeImage(pi, imageObject + 2 * uint32_t(i), index, pi.tiled ? int(i + 1) : 0,
                   images[i].width, images[i].length, space, images[i].data);
    }
    return !error_;
}

// The order is fixed. The file size comes first because the readers check against it, then
// readPages because the header needs the version and beginObject the offset table, and the
// cross-reference table last, when the offsets are known. After false the output is incomplete and
// must be discarded.
bool Converter::run() {
    fileSize_ = kvnFileSize(inName_);
    if (!readPages()) return false;
    // The date, once: from the DateTime tag of the last page when it is long enough.
    char date[80];
    char* stamp = nullptr;
    // Also leaves this directory current for writeInfo.
    if (!pages_.empty()) TIFFSetDirectory(in_, pages_.back().directory);
    if (!pages_.empty() && TIFFGetField(in_, TIFFTAG_DATETIME, &stamp) && stamp &&
        strlen(stamp) > 18) {
        // The tag has the form YYYY:MM:DD HH:MM:SS, 19 characters. The offsets pick out the digits
        // and pass over the separators.
        snprintf(date, sizeof date, "D:%.4s%.2s%.2s%.2s%.2s%.2s", stamp, stamp + 5, stamp + 8,
                 stamp + 11, stamp + 14, stamp + 17);
    } else {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        snprintf(date, sizeof date, "D:%.4d%.2d%.2d%.2d%.2d%.2d", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    }
    date_ = date;

    print("%%PDF-%u.%u ", 1u, unsigned(minor_));
    // A comment with four bytes above 127 marks the file as binary for tools that might treat it
    // as text. The count of 8 leaves out the string's final zero.
    put("\r%\342\343\317\323\r\n", 8);
    beginObject(1);
    print("<< \r/Type /Catalog \r/Pages 3 0 R \r>>\r");
    endObject();
    writeInfo();
    beginObject(3);
    print("<< \r/Type /Pages \r/Kids [ ");
    for (size_t i = 0; i < pages_.size(); i++) {
        print("%u 0 R ", pages_[i].firstObject);
        if ((i + 1) % 8 == 0) print("\r");
    }
    print("] \r/Count %zu \r>> \r", pages_.size());
    endObject();
    for (size_t i = 0; i < pages_.size(); i++) {
        if (!writePage(i)) return false;
    }
    // Taken before the table is printed, as startxref has to point to its first byte.
    int64_t xref = position_;
    // The count includes entry 0, the head of the free list, hence the + 1.
    print("xref\r0 %zu \r0000000000 65535 f\r\n", offsets_.size() + 1);
    // An entry must be exactly 20 bytes, because readers find one by multiplying: 10 digits, a
    // space, 5 digits, a space, a letter and a two-byte line end.
    for (int64_t offset : offsets_) print("%.10lld 00000 n\r\n", (long long)offset);
    uint8_t idBytes[16];
    arc4random_buf(idBytes, sizeof idBytes);
    char id[33];
    // Each pass writes two digits and a terminator, which the next pass overwrites; the last
    // terminator lands in id[32].
    for (int i = 0; i < 16; i++) snprintf(id + 2 * i, 3, "%.2X", idBytes[i]);
    // /ID takes two strings, which are the same in a newly made file.
    print(
        "trailer\r<<\r/Size %zu\r/Root 1 0 R \r/Info 2 0 R "
        "\r/ID[<%s><%s>]\r>>\rstartxref\r%lld\r%%%%EOF\r",
        offsets_.size() + 1, id, id, (long long)xref);
    // Writing goes on after a short write, so this is where a full disk, for example, turns the
    // run into a failure.
    if (writeFailed_) fail("Write failed: %s", strerror(errno));
    return !error_;
}

}  // namespace

// Returns 0 on success and 1 on failure. The PDF grows under a temporary name, so a failed
// conversion does not leave a half-written file at pdfPath.
int kvnTIFFToPDF(const char* tiffPath, const char* pdfPath) {
    if (!tiffPath || !pdfPath) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "No file to convert");
        return 1;
    }
    // libtiff's complaints land in the error slot, as for the TIFF writer.
    TIFFSetErrorHandler(kvnTIFFSizeCheck);
    char temp[KVN_PATH_SIZE];
    FILE* out = kvnTempFileBeside(pdfPath, temp);
    if (!out) {
        TIFFErrorExt(nullptr, "tiff2pdf", "Can't open output file %s for writing", pdfPath);
        return 1;
    }
    TIFF* in = TIFFOpen(tiffPath, "r");
    bool ok = false;
    if (!in) {
        TIFFErrorExt(nullptr, "tiff2pdf", "Can't open input file %s for reading", tiffPath);
    } else {
        Converter converter(in, out, tiffPath, pdfPath);
        ok = converter.run();
        if (!ok) {
            KVNErrorKeeper kept;
            TIFFErrorExt(nullptr, "tiff2pdf", "An error occurred in converting TIFF %s to PDF %s",
                         tiffPath, pdfPath);
        }
        TIFFClose(in);
    }
    // fclose writes out what is still buffered, so a write error may first show here. After an
    // earlier failure no second message is given.
    if (fclose(out) != 0 && ok) {
        KVN_ERROR(KVN_ERR_WRITE_FAILED, "Write failed: %s", strerror(errno));
        ok = false;
    }
    // The rename replaces an existing file in one step, and comes after fclose so that the content
    // is complete.
    if (ok && rename(temp, pdfPath) != 0) {
        KVN_ERROR(KVN_ERR_CREATE_FAILED, "Cannot create file '%s': %s", pdfPath, strerror(errno));
        ok = false;
    }
    // Covers a failed rename as well, so that the temporary file does not stay behind.
    if (!ok) unlink(temp);
    return ok ? 0 : 1;
}
