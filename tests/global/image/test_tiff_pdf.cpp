// TIFF files converted to PDF: fixtures written by libtiff, ppm2tiff and
// tiffcp here; the PDFs held against qpdf, mutool, pdftoppm and djpeg.
#include <tiffio.h>

#include <filesystem>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/image/kvntiffpdf.h"
#include "tests/checkers.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

using TiffPdfTest = KvnDirTest;

// One directory of a fixture; samples come from `sample` (one-bit pages:
// non-zero is a 1 bit).
struct Dir {
    // The default page is 300 by 150 samples at 150 dpi, so it comes out as 144 by 72 points (300
    // / 150 * 72 = 144). Several tests look for those numbers in the MediaBox, so changing a
    // default here means changing their expected text too.
    uint32_t width = 300, length = 150;
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0;  // 0: one strip
    // Non-zero writes square tiles with this side in pixels instead of strips, and `rowsPerStrip`
    // is then not used.
    uint32_t tile = 0;
    float dpi = 150;
    // Runs after the common tags are set and before the strip or tile layout and the samples are
    // written, so it can add tags or replace common ones. It may be null.
    std::function<void(TIFF*)> setup;
    // The pattern is constant inside blocks of 10 by 10 pixels and differs by 85 from channel to
    // channel. At x = 25, y = 13, c = 1 it gives 2 * 17 + 1 * 29 + 85 = 148. The grey test depends
    // on the flat blocks when it compares a renderer that smooths at edges.
    std::function<uint8_t(uint32_t, uint32_t, int)> sample = [](uint32_t x, uint32_t y, int c) {
        return uint8_t(((x / 10) * 17 + (y / 10) * 29 + c * 85) % 256);
    };
};

// Writes one TIFF directory for each Dir, in the given order. The assertion on the open file is
// fatal for this function only: the calling test goes on and then fails at its conversion.
void makeTiff(const std::string& path, const std::vector<Dir>& dirs) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (const Dir& d : dirs) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, d.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, d.length);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, d.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, d.samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, d.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, d.compression);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, d.dpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, d.dpi);
        // Has to come after the compression tag: libtiff knows codec tags such as
        // TIFFTAG_PREDICTOR and TIFFTAG_JPEGCOLORMODE only once the codec is chosen. It also has
        // to come before the first samples are written, because the encoder is set up from the
        // tags then.
        if (d.setup) d.setup(t);
        // Rows are padded to whole bytes: 300 one-bit samples take (300 + 7) / 8 = 38 bytes.
        size_t rowBytes = (size_t(d.width) * d.bits * d.samples + 7) / 8;
        // Writes `n` pixels of page row `y` into `row`, starting at page column `x0`, so strips
        // and tiles share one generator and draw the same page. One-bit samples are ORed in from
        // the high bit down, so the buffer must be zeroed before the call.
        auto fill = [&](uint8_t* row, uint32_t y, uint32_t x0, uint32_t n) {
            for (uint32_t x = 0; x < n; x++) {
                if (d.bits == 1) {
                    if (d.sample(x0 + x, y, 0)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                } else {
                    // Samples of one pixel lie side by side, as PLANARCONFIG_CONTIG demands. With
                    // 8 bits and 3 samples, channel 1 of pixel 2 goes to byte 2 * 3 + 1 = 7.
                    for (int c = 0; c < d.samples; c++)
                        row[(size_t(x) * d.samples + c) * (d.bits / 8)] = d.sample(x0 + x, y, c);
                }
            }
        };
        if (d.tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, d.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, d.tile);
            size_t tileRow = (size_t(d.tile) * d.bits * d.samples + 7) / 8;
            for (uint32_t ty = 0; ty < d.length; ty += d.tile)
                for (uint32_t tx = 0; tx < d.width; tx += d.tile) {
                    // Tiles are written at full size even where they reach past the page. A 300 by
                    // 150 page in tiles of 64 needs 5 by 3 of them, covering 320 by 192, and
                    // `sample` is also asked for coordinates outside the page. The converter has
                    // to crop that margin for the drawn pixels to match.
                    std::vector<uint8_t> tile(tileRow * d.tile);
                    for (uint32_t y = 0; y < d.tile; y++)
                        fill(&tile[y * tileRow], ty + y, tx, d.tile);
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, d.rowsPerStrip ? d.rowsPerStrip : d.length);
            for (uint32_t y = 0; y < d.length; y++) {
                // A new zeroed row for each line, since `fill` only ever sets bits in one-bit
                // pages. Rows go to libtiff from the top down, the order compressed strips need.
                std::vector<uint8_t> row(rowBytes + 8);
                fill(row.data(), y, 0, d.width);
                TIFFWriteScanline(t, row.data(), y, 0);
            }
        }
        // Ends this page and starts an empty directory, so no tag carries over from one Dir to the
        // next.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// Pixels of page `page` drawn by mutool ("gray" or "rgb").
std::string draw(const std::string& pdf, const std::string& colour, int page = 1, int dpi = 150) {
    // Gives the bare samples, ready for `compare` with `expectedPixels`. Drawing at the fixture's
    // own resolution puts one device pixel on each sample; with another `dpi` the sizes would
    // differ. When mutool fails, its error text is returned in place of pixels, so it shows up in
    // the failed comparison as a difference or as a wrong size.
    std::string out = pdf + ".pnm";
    ProcResult r = procRun({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-c", colour, "-o",
                            out, pdf, std::to_string(page)});
    if (r.status != 0) return "(mutool failed) " + r.err;
    std::string pnm = readTextFile(out);
    size_t at = 0;
    // Steps over the four header fields, magic, width, height and maximum, as in "P5\n300
    // 150\n255\n". It stops on the single white space after the last one, so a first sample that
    // happens to equal a space or newline is kept as data.
    for (int fields = 0; fields < 4; fields++) {
        at = pnm.find_first_not_of(" \n", at);
        at = pnm.find_first_of(" \n", at);
    }
    return pnm.substr(at + 1);
}

// `channels` may be smaller than the page's sample count: for pages with alpha the tests ask for 3
// of 4 samples, which is what the PDF should hold. One-bit patterns must return 0 or 255 for
// non-zero bits to agree with an 8-bit drawing.
std::string expectedPixels(const Dir& d, int channels) {
    std::string s;
    for (uint32_t y = 0; y < d.length; y++)
        for (uint32_t x = 0; x < d.width; x++)
            for (int c = 0; c < channels; c++) s += char(d.sample(x, y, c));
    return s;
}

// "same" or where two pixel strings first differ (they are too long to print).
std::string compare(const std::string& got, const std::string& want) {
    // Sizes are compared first, which also keeps the loop's index inside both strings.
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); i++) {
        // Bytes are printed through uint8_t, because a plain char above 127 could show as a
        // negative number.
        if (got[i] != want[i]) {
            return "byte " + std::to_string(i) + ": " + std::to_string(uint8_t(got[i])) + " not " +
                   std::to_string(uint8_t(want[i]));
        }
    }
    return "same";
}

// The bytes of the first stream of the first image XObject.
std::string imageData(const std::string& pdf) {
    // Starts at the image's dictionary, so page content streams written before it are passed over.
    // The search relies on the converter's exact line ends: "stream\r\n" is 8 characters, and
    // "\rendstream" closes the data. The bytes come back still encoded if the image has a filter.
    size_t image = pdf.find("/Subtype /Image");
    size_t start = pdf.find("stream\r\n", image) + 8;
    return pdf.substr(start, pdf.find("\rendstream", start) - start);
}

// Checks one plain page at three levels: the exact text and cross-reference table of the file, the
// pixels seen by two independent renderers, and the identifier, which must differ between two runs
// on the same input. The fixture comes from ppm2tiff, so this input does not pass through
// `makeTiff`.
TEST_F(TiffPdfTest, GreyPageFileAndPixels) {
    Dir d;
    std::string pgm = "P5\n300 150\n255\n" + expectedPixels(d, 1);
    writeTextFile(at("g.pgm"), pgm);
    ASSERT_EQ(procRun({"ppm2tiff", "-R", "150", at("g.pgm"), at("g.tif")}).status, 0);
    ASSERT_EQ(kvnTIFFToPDF(at("g.tif").c_str(), at("g.pdf").c_str()), 0) << kvnErrorText();
    std::string pdf = readTextFile(at("g.pdf"));
    EXPECT_EQ(qpdfCheck(at("g.pdf")).status, 0) << qpdfCheck(at("g.pdf")).out;
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.1 ");
    EXPECT_NE(pdf.find("/MediaBox [0.0000 0.0000 144.0000 72.0000]"), std::string::npos);
    EXPECT_NE(
        pdf.find(
            "stream\r\nq  144.0000 0.0000 0.0000 72.0000 0.0000 0.0000 cm /Im1 Do Q\r\rendstream"),
        std::string::npos);
    // Objects 1 to 8, entries of exactly 20 bytes, startxref at "xref".
    size_t xref = pdf.find("xref\r0 9 \r");
    ASSERT_NE(xref, std::string::npos);
    // The first '\r' at or after `xref + 5` ends the "0 9 " line, so the entries begin one
    // character later.
    std::string entries = pdf.substr(pdf.find('\r', xref + 5) + 1, 9 * 20);
    for (size_t e = 0; e < 9; e++) {
        std::string line = entries.substr(e * 20, 20);
        // Ten digits of offset and the ten characters checked on the next line make up the 20
        // bytes. The first non-digit must therefore stand at index 10. Readers find entry n by
        // multiplying, so a single byte too many would shift all later entries.
        EXPECT_EQ(line.find_first_not_of("0123456789"), 10u) << line;
        EXPECT_EQ(line.substr(10), e == 0 ? " 65535 f\r\n" : " 00000 n\r\n");
    }
    size_t start = pdf.rfind("startxref\r");
    ASSERT_NE(start, std::string::npos);
    // "startxref\r" is 10 characters long, and `stoul` stops at the first character that is no
    // digit. The number must be the offset where the table was found above.
    EXPECT_EQ(std::stoul(pdf.substr(start + 10)), xref);
    EXPECT_EQ(pdf.substr(pdf.size() - 7), "\r%%EOF\r");
    EXPECT_EQ(compare(draw(at("g.pdf"), "gray"), expectedPixels(d, 1)), "same");
    // pdftoppm smooths across the edges of samples: inside every block only.
    ProcResult ppm = pdfToPpm(at("g.pdf"), {"-r", "150", "-gray"});
    ASSERT_EQ(ppm.status, 0);
    // Taking the last 300 * 150 bytes avoids parsing the header, since a grey PNM holds one byte a
    // pixel after it.
    std::string pixels = ppm.out.substr(ppm.out.size() - 300 * 150);
    int checked = 0;
    for (uint32_t y = 0; y < 150; y++)
        for (uint32_t x = 0; x < 300; x++) {
            // Skips the outer ring of each 10 by 10 block, leaving 8 by 8 pixels that smoothing
            // does not touch. That is 64 of every 100, or 28,800 of 45,000, and the count after
            // the loop proves the filter did not skip more than intended.
            if (x % 10 == 0 || x % 10 == 9 || y % 10 == 0 || y % 10 == 9) continue;
            ASSERT_EQ(uint8_t(pixels[y * 300 + x]), d.sample(x, y, 0)) << x << "," << y;
            checked++;
        }
    EXPECT_EQ(checked, 300 * 150 * 64 / 100);
    // A second run: another identifier of 32 hexadecimal digits.
    ASSERT_EQ(kvnTIFFToPDF(at("g.tif").c_str(), at("h.pdf").c_str()), 0);
    // Returns the 32 digits only if the file identifier is well formed. "/ID[<" takes 5 characters
    // and the digits 32, so the second half starts at `at + 37`; "><", the repeated digits and
    // ">]" are 2 + 32 + 2 = 36 characters. The results for failure, "(none)" and "(bad) ...", are
    // not 32 characters long when the digits were all there, so the size checks below catch them.
    auto identifier = [](const std::string& file) {
        size_t at = file.find("/ID[<");
        if (at == std::string::npos) return std::string("(none)");
        std::string id = file.substr(at + 5, 32);
        bool hex = id.find_first_not_of("0123456789ABCDEF") == std::string::npos;
        bool twice = file.compare(at + 37, 36, "><" + id + ">]") == 0;
        return hex && twice ? id : "(bad) " + id;
    };
    std::string first = identifier(pdf), second = identifier(readTextFile(at("h.pdf")));
    EXPECT_EQ(first.size(), 32u) << first;
    EXPECT_EQ(second.size(), 32u) << second;
    EXPECT_NE(first, second);
}

// Covers what becomes of stored data by compression: a single Group 4 strip is copied, several
// Group 4 strips become one new Group 4 image, LZW is stored unpacked, and JPEG strips are joined.
TEST_F(TiffPdfTest, CompressionDecisions) {
    // Gives 255 for a set bit, which serves both uses: `makeTiff` takes any non-zero value as 1,
    // and `expectedPixels` needs the 255 that a drawn white pixel has.
    auto blackBlocks = [](uint32_t x, uint32_t y, int) {
        return uint8_t((x / 10 + y / 10) % 2 ? 255 : 0);
    };
    Dir g4;
    g4.bits = 1, g4.photometric = PHOTOMETRIC_MINISBLACK, g4.compression = COMPRESSION_CCITTFAX4;
    g4.sample = blackBlocks;
    makeTiff(at("g4.tif"), {g4});
    ASSERT_EQ(kvnTIFFToPDF(at("g4.tif").c_str(), at("g4.pdf").c_str()), 0) << kvnErrorText();
    // Reads the strip back undecoded. Equal bytes in the PDF show that the data was copied and not
    // decoded and coded again, which equal pixels alone would not show.
    TIFF* t = TIFFOpen(at("g4.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::string raw(size_t(TIFFRawStripSize(t, 0)), '\0');
    TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
    TIFFClose(t);
    std::string pdf = readTextFile(at("g4.pdf"));
    EXPECT_EQ(compare(imageData(pdf), raw), "same");
    EXPECT_EQ(qpdfCheck(at("g4.pdf")).status, 0);
    EXPECT_EQ(compare(draw(at("g4.pdf"), "gray"), expectedPixels(g4, 1)), "same");

    Dir multi = g4;
    // 150 rows in strips of 16 make 10 strips, the last of 6 rows. Each strip is coded from a
    // fresh reference line, so their bytes cannot simply be laid end to end. The PDF is expected
    // to hold one Group 4 image (/K -1) of all 150 rows.
    multi.rowsPerStrip = 16;
    makeTiff(at("m.tif"), {multi});
    ASSERT_EQ(kvnTIFFToPDF(at("m.tif").c_str(), at("m.pdf").c_str()), 0) << kvnErrorText();
    pdf = readTextFile(at("m.pdf"));
    EXPECT_NE(pdf.find("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 300 /Rows 150"),
              std::string::npos);
    EXPECT_EQ(qpdfCheck(at("m.pdf")).status, 0);
    EXPECT_EQ(compare(draw(at("m.pdf"), "gray"), expectedPixels(multi, 1)), "same");

    Dir lzw;
    lzw.samples = 3, lzw.photometric = PHOTOMETRIC_RGB, lzw.compression = COMPRESSION_LZW,
    lzw.rowsPerStrip = 7;
    makeTiff(at("l.tif"), {lzw});
    ASSERT_EQ(kvnTIFFToPDF(at("l.tif").c_str(), at("l.pdf").c_str()), 0) << kvnErrorText();
    pdf = readTextFile(at("l.pdf"));
    // No filter at all may appear in the file, neither on the image nor on the page content. The
    // image stream can then be compared directly with the raw samples.
    EXPECT_EQ(pdf.find("/Filter"), std::string::npos);
    EXPECT_EQ(compare(imageData(pdf), expectedPixels(lzw, 3)), "same");
    EXPECT_EQ(qpdfCheck(at("l.pdf")).status, 0);

    // JPEG in strips of 16 rows joins into one DCT stream.
    std::string ppm = "P6\n300 150\n255\n" + expectedPixels(lzw, 3);
    writeTextFile(at("c.ppm"), ppm);
    ASSERT_EQ(procRun({"ppm2tiff", "-R", "150", at("c.ppm"), at("c.tif")}).status, 0);
    // Strips of 16 rows give 10 separate JPEG streams for the 150 rows, so passing this page on as
    // one image needs a real join.
    ASSERT_EQ(procRun({"tiffcp", "-c", "jpeg", "-r", "16", at("c.tif"), at("j.tif")}).status, 0);
    ASSERT_EQ(kvnTIFFToPDF(at("j.tif").c_str(), at("j.pdf").c_str()), 0) << kvnErrorText();
    pdf = readTextFile(at("j.pdf"));
    EXPECT_NE(pdf.find("/Filter /DCTDecode"), std::string::npos);
    EXPECT_EQ(qpdfCheck(at("j.pdf")).status, 0);
    writeTextFile(at("j.jpg"), imageData(pdf));
    ProcResult dj = procRun({"djpeg", "-pnm", at("j.jpg")});
    ASSERT_EQ(dj.status, 0) << dj.err;
    // The frame must announce the page's 150 rows and not a strip's 16. Pixels are not compared
    // here because the JPEG step is lossy.
    EXPECT_EQ(dj.out.substr(0, 15), "P6\n300 150\n255\n");
}

// Runs a series of small fixtures, each aimed at one decision on page geometry, page order or
// colour. Most look for the exact dictionary text the decision produces; tiles and page order are
// judged from drawn pixels.
TEST_F(TiffPdfTest, LayoutAndColourDecisions) {
    Dir tiled;
    // At 72 dpi a tile's box is whole points, which mutool draws without resampling.
    tiled.samples = 3, tiled.photometric = PHOTOMETRIC_RGB, tiled.tile = 64, tiled.dpi = 72;
    makeTiff(at("t.tif"), {tiled});
    ASSERT_EQ(kvnTIFFToPDF(at("t.tif").c_str(), at("t.pdf").c_str()), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("t.pdf")).status, 0);
    EXPECT_EQ(compare(draw(at("t.pdf"), "rgb", 1, 72), expectedPixels(tiled, 3)), "same");

    Dir rotated;
    // Orientation 6 turns the page by a quarter, so the 144 by 72 points of the default page must
    // change places in the MediaBox.
    rotated.setup = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, 6); };
    makeTiff(at("o.tif"), {rotated});
    ASSERT_EQ(kvnTIFFToPDF(at("o.tif").c_str(), at("o.pdf").c_str()), 0);
    EXPECT_NE(readTextFile(at("o.pdf")).find("/MediaBox [0.0000 0.0000 72.0000 144.0000]"),
              std::string::npos);

    // Pages in PageNumber order; a reduced image is no page.
    std::vector<Dir> dirs;
    // The directories are written in the order 2, 0, 1, with greys 150, 50 and 100. Sorted by page
    // number, output page k must show 50 * k, while file order would put 150 on the first page.
    for (uint16_t number : {2, 0, 1}) {
        Dir d;
        d.width = d.length = 20;
        d.sample = [number](uint32_t, uint32_t, int) { return uint8_t(50 * (number + 1)); };
        d.setup = [number](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, number, uint16_t(3)); };
        dirs.push_back(d);
    }
    makeTiff(at("p.tif"), dirs);
    ASSERT_EQ(kvnTIFFToPDF(at("p.tif").c_str(), at("p.pdf").c_str()), 0);
    for (int page = 1; page <= 3; page++)
        EXPECT_EQ(uint8_t(draw(at("p.pdf"), "gray", page)[0]), 50 * page);
    // Both directories have the same size and pattern, so the subfile type is the one thing that
    // can tell the converter to leave the second out.
    Dir full, reduced;
    reduced.setup = [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE); };
    makeTiff(at("r.tif"), {full, reduced});
    ASSERT_EQ(kvnTIFFToPDF(at("r.tif").c_str(), at("r.pdf").c_str()), 0);
    EXPECT_NE(readTextFile(at("r.pdf")).find("/Count 1 "), std::string::npos);

    Dir white;
    // In such a page 0 means white. The expected /Decode array turns the scale around in the
    // dictionary.
    white.photometric = PHOTOMETRIC_MINISWHITE;
    makeTiff(at("w.tif"), {white});
    ASSERT_EQ(kvnTIFFToPDF(at("w.tif").c_str(), at("w.pdf").c_str()), 0);
    EXPECT_NE(readTextFile(at("w.pdf")).find("/Decode [ 1 0 ]"), std::string::npos);

    Dir alpha;
    alpha.width = alpha.length = 8, alpha.samples = 4, alpha.photometric = PHOTOMETRIC_RGB;
    // Colour and alpha are all 0, fully transparent. Laid over white, each colour becomes 0 + 255
    // - 0 = 255, so the stream must be 8 * 8 * 3 bytes of 0xFF with the alpha channel gone.
    alpha.sample = [](uint32_t, uint32_t, int) { return uint8_t(0); };
    alpha.setup = [](TIFF* t) {
        // A local is enough here, since libtiff copies the array when the tag is set.
        uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    };
    makeTiff(at("a.tif"), {alpha});
    ASSERT_EQ(kvnTIFFToPDF(at("a.tif").c_str(), at("a.pdf").c_str()), 0);
    EXPECT_EQ(imageData(readTextFile(at("a.pdf"))), std::string(8 * 8 * 3, '\xff'));

    Dir icc;
    icc.samples = 3, icc.photometric = PHOTOMETRIC_RGB;
    std::string profile = readTextFile("/usr/share/color/icc/ghostscript/default_rgb.icc");
    // The profile is read from the Ghostscript installation. Without it the test fails here
    // instead of going on with an empty profile.
    ASSERT_FALSE(profile.empty());
    icc.setup = [&](TIFF* t) {
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
    };
    makeTiff(at("i.tif"), {icc});
    ASSERT_EQ(kvnTIFFToPDF(at("i.tif").c_str(), at("i.pdf").c_str()), 0);
    std::string pdf = readTextFile(at("i.pdf"));
    // /ICCBased colour spaces came with PDF 1.3, so the header has to rise from the 1.1 that a
    // plain page gets.
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.3 ");
    EXPECT_NE(pdf.find("/N 3 \r"), std::string::npos);
    EXPECT_NE(pdf.find("/ColorSpace [/ICCBased 7 0 R]"), std::string::npos);
    EXPECT_EQ(qpdfCheck(at("i.pdf")).status, 0);

    Dir small;
    small.width = small.length = 4;
    // Nine pages are one more than fit on a line of the /Kids array, which breaks after eight. The
    // numbers also fix the object layout: these pages are 5 objects apart, from 4 to 4 + 8 * 5 =
    // 44.
    makeTiff(at("n.tif"), std::vector<Dir>(9, small));
    ASSERT_EQ(kvnTIFFToPDF(at("n.tif").c_str(), at("n.pdf").c_str()), 0);
    pdf = readTextFile(at("n.pdf"));
    EXPECT_NE(
        pdf.find(
            "/Kids [ 4 0 R 9 0 R 14 0 R 19 0 R 24 0 R 29 0 R 34 0 R 39 0 R \r44 0 R ] \r/Count 9 "),
        std::string::npos);
    // Every output of the decisions above is a sound file.
    for (const char* name : {"t", "o", "p", "r", "w", "a", "i", "n"}) {
        ProcResult check = qpdfCheck(at(std::string(name) + ".pdf"));
        EXPECT_EQ(check.status, 0) << name << ": " << check.out;
    }
}

// For each case a 16 by 16 page gets one colour tag or photometric, and the matching dictionary
// text is looked up. Drawing the page afterwards checks that a renderer accepts the colour space.
TEST_F(TiffPdfTest, ColourSpacesPalettesAndTransferFunctions) {
    // Static, so that the lambdas in the table can use the arrays without capturing them.
    static std::vector<uint16_t> ramp(256), maps(3 * 256);
    // Multiplying by 257 spreads 0 to 255 over the full 16-bit range, 255 * 257 = 65535. `ramp`
    // falls from 65535 to 0, an inverting curve; `maps` holds three rising ramps in a row, so
    // palette entry i is the grey i.
    for (int i = 0; i < 256; i++) ramp[size_t(i)] = uint16_t(257 * (255 - i));
    for (int i = 0; i < 3 * 256; i++) maps[size_t(i)] = uint16_t(257 * (i % 256));
    struct Case {
        const char* name;
        uint16_t samples, photometric;
        std::function<void(TIFF*)> setup;
        const char* expect;
    } cases[] = {
        {"lab", 3, PHOTOMETRIC_CIELAB, nullptr,
         "/ColorSpace [/Lab << \r/WhitePoint [0.9643 1.0000 0.8251] \r/Range [-127 127 -127 127] "
         "\r>>] \r"},
        {"calrgb", 3, PHOTOMETRIC_RGB,
         [](TIFF* t) {
             // The tag holds chromaticities x and y, while PDF wants X = x / y, Y = 1 and Z = (1 -
             // x - y) / y. Here 0.3127 / 0.3290 = 0.9505 and 0.3583 / 0.3290 = 1.0891. The fixture
             // sets no primaries, yet a matrix is expected as well.
             float white[2] = {0.3127f, 0.3290f};
             TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
         },
         "/ColorSpace [/CalRGB << \r/WhitePoint [0.9505 1.0000 1.0891] \r/Matrix [0.4124 0.2126 "
         "0.0193 "},
        {"calgray", 1, PHOTOMETRIC_MINISBLACK,
         [](TIFF* t) {
             // The same conversion gives 0.3457 / 0.3585 = 0.9643 and 0.2958 / 0.3585 = 0.8251.
             // These are also the numbers the Lab case expects without setting any white point.
             float white[2] = {0.3457f, 0.3585f};
             TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
         },
         "/ColorSpace [/CalGray << \r/WhitePoint [0.9643 1.0000 0.8251] \r/Gamma 2.2 \r>>] \r"},
        {"transfer", 1, PHOTOMETRIC_MINISBLACK,
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, ramp.data()); },
         "/ExtGState <</GS1 7 0 R >> \r"},
        {"palette", 1, PHOTOMETRIC_PALETTE,
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_COLORMAP, &maps[0], &maps[256], &maps[512]); },
         "/ColorSpace [ /Indexed /DeviceRGB 255 7 0 R ]\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        d.width = d.length = 16, d.samples = c.samples, d.photometric = c.photometric,
        d.setup = c.setup;
        std::string tif = at(std::string(c.name) + ".tif"), pdf = at(std::string(c.name) + ".pdf");
        makeTiff(tif, {d});
        ASSERT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 0) << kvnErrorText();
        std::string text = readTextFile(pdf);
        EXPECT_NE(text.find(c.expect), std::string::npos) << text.substr(0, 1500);
        ProcResult check = qpdfCheck(pdf);
        EXPECT_EQ(check.status, 0) << check.out;
        // Only the size is checked: 16 by 16 pixels in three channels at the fixture's 150 dpi.
        EXPECT_EQ(draw(pdf, "rgb").size(), 16u * 16 * 3);
    }
}

// A refused page must give status 1, a message naming the reason, and no trace in the output
// directory.
TEST_F(TiffPdfTest, RefusedPagesLeaveNoFile) {
    struct Case {
        const char* name;
        Dir dir;
        const char* message;
    } cases[4];
    // Each case changes a single property of the default page, so the message can be tied to that
    // property.
    cases[0].name = "twelve", cases[0].dir.bits = 12, cases[0].message = "with 12 bits per sample";
    cases[1].name = "float",
    cases[1].dir.setup = [](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, 3); };
    cases[1].message = "with sample format 3";
    cases[2].name = "five", cases[2].dir.samples = 5, cases[2].message = "with 5 samples per pixel";
    cases[3].name = "logluv", cases[3].dir.photometric = PHOTOMETRIC_LOGLUV;
    cases[3].message = "with photometric interpretation LogL/LogLuv";
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tif = at(std::string(c.name) + ".tif"), pdf = at(std::string(c.name) + ".pdf");
        makeTiff(tif, {c.dir});
        kvnErrorClear();  // each conversion starts clean
        EXPECT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 1);
        EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos) << kvnErrorText();
        EXPECT_FALSE(std::filesystem::exists(pdf));
    }
    // An existing file stays as it was.
    writeTextFile(at("old.pdf"), "old");
    // Uses five.tif, left by the loop above, with an output path that already exists. The refusal
    // must not truncate or delete the old file.
    EXPECT_EQ(kvnTIFFToPDF(at("five.tif").c_str(), at("old.pdf").c_str()), 1);
    EXPECT_EQ(readTextFile(at("old.pdf")), "old");
    // Counts everything in the test's directory, so a temporary file left behind by a refused
    // conversion would be noticed as well as a PDF.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}),
              5);  // the four fixtures and old.pdf
}

// Sixteen bits a sample, written in the host's order by libtiff: the image
// keeps its depth, its samples big-endian as PDF reads them.
TEST_F(TiffPdfTest, SixteenBitSamplesKeepTheirDepth) {
    // Runs once on unpacked and once on deflated samples. Both rounds use the same file names, so
    // the second conversion also has to replace the PDF of the first.
    for (uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_ADOBE_DEFLATE)}) {
        SCOPED_TRACE(compression);
        std::string tif = at("deep.tif"), pdf = at("deep.pdf");
        TIFF* t = TIFFOpen(tif.c_str(), "w");
        ASSERT_NE(t, nullptr);
        const uint32_t w = 20, h = 10;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
        std::string want;
        std::vector<uint16_t> row(w * 3);
        for (uint32_t y = 0; y < h; y++) {
            // `x` counts samples, not pixels: 20 pixels of 3 channels make 60 a row.
            for (uint32_t x = 0; x < w * 3; x++) {
                uint8_t v = uint8_t(x * 11 + y * 23);
                // Puts v in both bytes, the exact 16-bit equal of an 8-bit value. For x = 1, y =
                // 1, v is 34 and the sample 8738, or 0x2222, which scales back to 34 when mutool
                // draws 8 bits. `want` can therefore hold plain bytes without any rounding.
                row[x] = uint16_t(v * 257);
                want += char(v);
            }
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        TIFFClose(t);
        ASSERT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 0) << kvnErrorText();
        EXPECT_NE(readTextFile(pdf).find("/BitsPerComponent 16"), std::string::npos);
        EXPECT_EQ(qpdfCheck(pdf).status, 0) << qpdfCheck(pdf).out;
        EXPECT_EQ(compare(draw(pdf, "rgb", 1, 72), want), "same");
    }
}

// Damaged files of under 300 bytes found by fuzzing, refused at once instead
// of converted for minutes: one declaring 131,064 tiles one pixel wide, one
// declaring 54,773 by 16,427 uncompressed samples.
TEST_F(TiffPdfTest, MoreThanTheFileCanHoldIsRefused) {
    // The files are kept as hexadecimal text because the damage is in their exact bytes. `message`
    // is the part of the error that shows the refusal came from the size check and not from some
    // later failure.
    struct Case {
        const char* name;
        std::string hex;
        const char* message;
    } cases[] = {
        {"tiles",
         "49492a0044000000ff5bffc00011080009000c03012200bb3f000070600000000c03010002110311"
         "00e9006ab6c0c53fb04761f20e29b8ddab563fb82beccf933fffd9000d0000010300010000000c00"
         "00000101030001000000f7fffffffdfefc0003000000e60003000001030100000000073225323232"
         "32000100000006000000110104000100000008000000126f626a0100000001000000550103000100"
         "00000300000016010300010000000600000017010400110000003b00000042010300010000000100"
         "0000000055010300010000000300000016010300010000000900000017010400010000003b000000"
         "420103000100080001200000800000080707070909080a0c140d0c747261696c65720b0b0c191213"
         "0f141d1af7f8f9faffd9",
         "declares 131064 tiles"},
        {"samples",
         "49492a0044000000ffd8ff0008c0001109000c03012200021101031101ffda000c03010002110311"
         "003f00c0b6b0e9c56a4761f20e29b8ddab563fb82beccf933fffd9000d000001030001000000f5d5"
         "000001010300010000002b4000000201030003000000e60000000340030001360200000000000001"
         "03000100000006000000110104000100000008000000120103000100000001000000f2fe03000100"
         "00000300000016010300010000000900000017010400010000003b0000001c010300010000000100"
         "00005b0107003e0200001c0100001402050006000000ec0000000000000008000800080000000000"
         "01000000ff00002e333432ffdb0043010909090c0b0c323232d5d6d7d8d9dae2e3e4e5e6e7e8e9ea"
         "f2f3f4f5f6f7f8f9faffd9",
         "bytes of uncompressed samples, more than its 291 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        // Two digits make one byte, so "ff" becomes 255.
        for (size_t i = 0; i + 1 < c.hex.size(); i += 2)
            bytes += char(std::stoi(c.hex.substr(i, 2), nullptr, 16));
        std::string tif = at(std::string(c.name) + ".tif"), pdf = at(std::string(c.name) + ".pdf");
        writeTextFile(tif, bytes);
        kvnErrorClear();  // each conversion starts clean
        EXPECT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 1);
        EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos) << kvnErrorText();
        EXPECT_FALSE(std::filesystem::exists(pdf));
    }
}

TEST_F(TiffPdfTest, SamplesTheConverterCannotCarryAreRefused) {
    // `message` is a printf format whose %s takes the path of the TIFF. An `extra` of 0 means that
    // no ExtraSamples tag is written.
    struct Case {
        const char* name;
        uint16_t bits, samples, photometric, extra;
        const char* message;
    } cases[] = {
        {"lab-one", 8, 1, PHOTOMETRIC_CIELAB, 0, "Lab image %s with 1 samples per pixel"},
        {"lab-four-bits", 4, 3, PHOTOMETRIC_CIELAB, 0, "Lab image %s with 4 bits per sample"},
        {"alpha-four-bits", 4, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA,
         "RGB image %s with alpha and 4 bits per sample"},
        {"alpha-two-bits", 2, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA,
         "RGB image %s with alpha and 2 bits per sample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        d.width = d.length = 40, d.bits = c.bits, d.samples = c.samples,
        d.photometric = c.photometric;
        // The setup lambda refers to this copy, which lives until the end of the loop body and so
        // outlasts the call of `makeTiff`.
        uint16_t extra = c.extra;
        if (extra)
            d.setup = [&extra](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra); };
        std::string tif = at(std::string(c.name) + ".tif"), pdf = at(std::string(c.name) + ".pdf");
        makeTiff(tif, {d});
        kvnErrorClear();  // each conversion starts clean
        EXPECT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 1);
        char message[300];
        // A very long path would cut the text at 299 characters. The search would still work then,
        // since what is left is the beginning of the expected message.
        snprintf(message, sizeof message, c.message, tif.c_str());
        EXPECT_NE(std::string(kvnErrorText()).find(message), std::string::npos) << kvnErrorText();
        EXPECT_FALSE(std::filesystem::exists(pdf));
    }
}

TEST_F(TiffPdfTest, DeflateIsPassedThroughOnlyAsWritten) {
    using Sample = std::function<uint8_t(uint32_t, uint32_t, int)>;
    // Supplies the default pattern. The fixtures below keep that pattern too, so `base.sample` is
    // exactly what was written to them.
    Dir base;
    // Builds a setup function for the given kind of alpha. The kind is captured by value, as the
    // returned lambda outlives this call.
    auto alpha = [](uint16_t kind) {
        return [kind](TIFF* t) {
            uint16_t extra = kind;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        };
    };
    // The page's samples as the PDF should carry them (null: only their count).
    Sample composited = [&](uint32_t x, uint32_t y, int c) {
        // Associated alpha over white: colour + 255 - alpha. At (0, 0) alpha is 255 and the colour
        // stays. At (10, 0) the samples are 17, 102, 187 and alpha 16, so red is 17 + 239 = 256,
        // which wraps to 0. The pattern is not true premultiplied colour, so such wraps occur and
        // the expected bytes include them.
        return uint8_t(base.sample(x, y, c) + 255 - base.sample(x, y, 3));
    };
    Sample unsignedLab = [&](uint32_t x, uint32_t y, int c) {
        // TIFF stores a and b as signed bytes, whereas the image samples in the PDF are unsigned.
        // Adding 128 modulo 256 moves them: 0 becomes 128 and 255, which stands for -1, becomes
        // 127. L is left alone.
        return uint8_t(base.sample(x, y, c) + (c ? 128 : 0));
    };
    // In each of these cases the deflated bytes do not hold the samples the PDF needs: alpha is
    // mixed in, a and b are signed, the colour is YCbCr, or the predictor stored differences.
    // Copying the strip would give wrong pixels.
    struct Case {
        const char* name;
        uint16_t samples, photometric;
        std::function<void(TIFF*)> setup;
        Sample want;
    } cases[] = {
        {"associated", 4, PHOTOMETRIC_RGB, alpha(EXTRASAMPLE_ASSOCALPHA), composited},
        {"unassociated", 4, PHOTOMETRIC_RGB, alpha(EXTRASAMPLE_UNASSALPHA), base.sample},
        {"lab", 3, PHOTOMETRIC_CIELAB, nullptr, unsignedLab},
        {"ycbcr", 3, PHOTOMETRIC_YCBCR,
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); }, nullptr},
        {"predictor", 3, PHOTOMETRIC_RGB,
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); }, base.sample},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        d.width = d.length = 200, d.samples = c.samples, d.photometric = c.photometric,
        d.compression = COMPRESSION_ADOBE_DEFLATE, d.setup = c.setup;
        std::string tif = at(std::string(c.name) + ".tif"), pdf = at(std::string(c.name) + ".pdf");
        makeTiff(tif, {d});
        ASSERT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 0) << kvnErrorText();
        std::string text = readTextFile(pdf);
        // Searches the whole file, so the image data that follows is known not to be deflated and
        // can be compared byte by byte.
        EXPECT_EQ(text.find("/FlateDecode"), std::string::npos);
        std::string data = imageData(text);
        // Three channels for every case, 120,000 bytes, also where the TIFF holds four samples a
        // pixel.
        EXPECT_EQ(data.size(), 200u * 200 * 3);
        if (c.want) {
            // Same size as the fixture but with the converted samples as its pattern, so
            // `expectedPixels` can produce the expected stream.
            Dir want = d;
            want.sample = c.want;
            EXPECT_EQ(compare(data, expectedPixels(want, 3)), "same");
        }
        ProcResult check = qpdfCheck(pdf);
        EXPECT_EQ(check.status, 0) << check.out;
    }
    // Samples stored as written still pass through.
    Dir rgb;
    // The counterpart: plain RGB in one deflated strip needs no change to its samples, so the
    // filter must be there.
    rgb.samples = 3, rgb.photometric = PHOTOMETRIC_RGB, rgb.compression = COMPRESSION_ADOBE_DEFLATE;
    makeTiff(at("rgb.tif"), {rgb});
    ASSERT_EQ(kvnTIFFToPDF(at("rgb.tif").c_str(), at("rgb.pdf").c_str()), 0) << kvnErrorText();
    EXPECT_NE(readTextFile(at("rgb.pdf")).find("/Filter /FlateDecode"), std::string::npos);
    EXPECT_EQ(compare(draw(at("rgb.pdf"), "rgb"), expectedPixels(rgb, 3)), "same");
}

// Points every strip of the first directory at the bytes of strip 0.
void shareFirstStrip(const std::string& path) {
    // Patches the file in place, without libtiff. Every replacement has the length of what it
    // replaces, so no offset in the file moves.
    std::string f = readTextFile(path);
    // The readers below take the low byte first, so the fixture must be little-endian.
    ASSERT_EQ(f.substr(0, 2), "II");
    auto u16 = [&](size_t at) {
        return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Bytes 4 to 7 of the header hold the position of the first directory: a 2-byte entry count,
    // then entries of 12 bytes each.
    size_t ifd = u32(4);
    uint32_t entries = u16(ifd);
    int patched = 0;
    for (uint32_t e = 0; e < entries; e++) {
        size_t entry = ifd + 2 + 12 * e;
        uint32_t tag = u16(entry), type = u16(entry + 2), count = u32(entry + 4);
        if (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_STRIPBYTECOUNTS) continue;
        size_t size = type == TIFF_SHORT ? 2 : 4;
        // An entry's last four bytes hold the values themselves if they fit, else the offset of
        // the values. Two SHORTs take 4 bytes and stay in the entry; ten take 20 and lie
        // elsewhere.
        size_t values = count * size > 4 ? u32(entry + 8) : entry + 8;
        // Copies value 0 over value i. Done for offsets and byte counts alike, this makes each
        // strip name the same valid bytes.
        for (uint32_t i = 1; i < count; i++) f.replace(values + i * size, size, f, values, size);
        patched++;
    }
    // Both tags must have been found; patching only one would leave strips whose offset and length
    // do not belong together.
    ASSERT_EQ(patched, 2);
    writeTextFile(path, f);
}

TEST_F(TiffPdfTest, JoinedJpegStripsAreBoundedByTheFile) {
    Dir d;
    d.samples = 3, d.photometric = PHOTOMETRIC_RGB, d.compression = COMPRESSION_JPEG,
    d.rowsPerStrip = 16;
    // Noise in the first strip, flat grey below: strip 0 outweighs the rest.
    d.sample = [](uint32_t x, uint32_t y, int c) {
        // A multiplicative hash in wrapping 32-bit arithmetic, of which the top byte is kept.
        // Noise compresses badly and so makes strip 0 large, while the nine flat strips stay
        // small.
        return y < 16
                   ? uint8_t((x * 7919u + y * 104729u + uint32_t(c) * 31337u) * 2654435761u >> 24)
                   : uint8_t(128);
    };
    makeTiff(at("j.tif"), {d});
    // The file converts before it is patched, so the refusal below can only come from the shared
    // strips.
    ASSERT_EQ(kvnTIFFToPDF(at("j.tif").c_str(), at("j.pdf").c_str()), 0) << kvnErrorText();
    shareFirstStrip(at("j.tif"));
    kvnErrorClear();  // the refused conversion starts clean
    // After patching, all ten strips claim the bytes of the large one. Joined, they would take
    // about ten times its size, more than the whole file holds, and that must be refused before
    // anything is written.
    EXPECT_EQ(kvnTIFFToPDF(at("j.tif").c_str(), at("k.pdf").c_str()), 1);
    EXPECT_NE(std::string(kvnErrorText()).find("Can't allocate"), std::string::npos)
        << kvnErrorText();
    EXPECT_FALSE(std::filesystem::exists(at("k.pdf")));
}

// JPEG pages whose stored samples the image dictionary could not describe
// (alpha, signed Lab) are decoded, not passed through.
TEST_F(TiffPdfTest, JpegIsPassedThroughOnlyAsWritten) {
    Dir base;
    auto alpha = [](uint16_t kind) {
        return [kind](TIFF* t) {
            uint16_t extra = kind;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        };
    };
    struct Case {
        const char* name;
        uint16_t samples, photometric;
        std::function<void(TIFF*)> setup;
        // The PDF's samples from the TIFF's decoded pixel p (samples s).
        std::function<uint8_t(const uint8_t* p, int c)> want;
    } cases[] = {
        {"associated", 4, PHOTOMETRIC_RGB, alpha(EXTRASAMPLE_ASSOCALPHA),
         [](const uint8_t* p, int c) { return uint8_t(p[c] + 255 - p[3]); }},
        {"unassociated", 4, PHOTOMETRIC_RGB, alpha(EXTRASAMPLE_UNASSALPHA),
         [](const uint8_t* p, int c) { return p[c]; }},
        {"lab", 3, PHOTOMETRIC_CIELAB, nullptr,
         [](const uint8_t* p, int c) { return uint8_t(p[c] + (c ? 128 : 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        // 48 rows in strips of 16 make 3 strips, the number the reading loop below counts on.
        d.width = 64, d.length = 48, d.samples = c.samples, d.photometric = c.photometric,
        d.compression = COMPRESSION_JPEG, d.rowsPerStrip = 16, d.setup = c.setup;
        std::string tif = at(std::string(c.name) + ".tif"), pdf = at(std::string(c.name) + ".pdf");
        makeTiff(tif, {d});
        // What libtiff decodes from the lossy strips is what the PDF must carry.
        TIFF* t = TIFFOpen(tif.c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::vector<uint8_t> decodedPixels(size_t(64 * 48 * c.samples));
        for (uint32_t s = 0; s < 3; s++) {
            // Strip s starts at s * 16 * 64 * samples, so with four samples strip 1 lands at byte
            // 4096. The call returns a negative number on failure.
            ASSERT_GE(TIFFReadEncodedStrip(t, s, &decodedPixels[size_t(s * 16 * 64 * c.samples)],
                                           tmsize_t(16 * 64 * c.samples)),
                      0);
        }
        TIFFClose(t);
        std::string want;
        for (size_t k = 0; k < 64 * 48; k++)
            for (int ch = 0; ch < 3; ch++) want += char(c.want(&decodedPixels[k * c.samples], ch));
        ASSERT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 0) << kvnErrorText();
        std::string text = readTextFile(pdf);
        EXPECT_EQ(text.find("/DCTDecode"), std::string::npos);
        EXPECT_EQ(compare(imageData(text), want), "same");
        ProcResult check = qpdfCheck(pdf);
        EXPECT_EQ(check.status, 0) << check.out;
    }
    // Three samples stored as written still pass through.
    Dir rgb;
    // One flat colour over the whole page survives JPEG coding almost unchanged, so a drawn pixel
    // can be compared with a small tolerance.
    rgb.samples = 3, rgb.photometric = PHOTOMETRIC_RGB, rgb.compression = COMPRESSION_JPEG,
    rgb.rowsPerStrip = 16;
    rgb.sample = [](uint32_t, uint32_t, int c) { return uint8_t(c == 0 ? 200 : c == 1 ? 30 : 60); };
    makeTiff(at("rgb.tif"), {rgb});
    ASSERT_EQ(kvnTIFFToPDF(at("rgb.tif").c_str(), at("rgb.pdf").c_str()), 0) << kvnErrorText();
    std::string rgbPdf = readTextFile(at("rgb.pdf"));
    // Three-component JPEG data is usually taken as YCbCr. /ColorTransform 0 tells the reader that
    // these are the final samples.
    EXPECT_NE(rgbPdf.find("/Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>"),
              std::string::npos);
    // Read as YCbCr the colour would come back far from what was stored.
    std::string drawn = draw(at("rgb.pdf"), "rgb");
    ASSERT_GE(drawn.size(), 3u) << drawn;
    // Taken for Y, Cb and Cr, these numbers would be drawn as about (105, 255, 26), so a tolerance
    // of 6 separates the two readings clearly.
    const int stored[3] = {200, 30, 60};
    for (int c = 0; c < 3; c++) EXPECT_NEAR(uint8_t(drawn[size_t(c)]), stored[c], 6) << c;
    // ICC Lab samples are no YCbCr either; YCbCr ones keep the default.
    Dir lab = rgb, ycbcr = rgb;
    lab.photometric = PHOTOMETRIC_ICCLAB;
    ycbcr.photometric = PHOTOMETRIC_YCBCR;
    // Lets libtiff accept RGB rows and do the conversion to YCbCr itself. The fixture can thus use
    // the same sample function, and its drawn colour must come back near the same three numbers.
    ycbcr.setup = [](TIFF* t) { TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); };
    makeTiff(at("icclab.tif"), {lab});
    makeTiff(at("ycbcr.tif"), {ycbcr});
    ASSERT_EQ(kvnTIFFToPDF(at("icclab.tif").c_str(), at("icclab.pdf").c_str()), 0)
        << kvnErrorText();
    ASSERT_EQ(kvnTIFFToPDF(at("ycbcr.tif").c_str(), at("ycbcr.pdf").c_str()), 0) << kvnErrorText();
    EXPECT_NE(readTextFile(at("icclab.pdf")).find("/DCTDecode /DecodeParms << /ColorTransform 0"),
              std::string::npos);
    std::string ycbcrPdf = readTextFile(at("ycbcr.pdf"));
    EXPECT_NE(ycbcrPdf.find("/DCTDecode"), std::string::npos);
    // The default already fits YCbCr data, so no parameter is expected.
    EXPECT_EQ(ycbcrPdf.find("/ColorTransform"), std::string::npos);
    drawn = draw(at("ycbcr.pdf"), "rgb");
    ASSERT_GE(drawn.size(), 3u) << drawn;
    for (int c = 0; c < 3; c++) EXPECT_NEAR(uint8_t(drawn[size_t(c)]), stored[c], 6) << c;
}

// Every image stream of a PDF, in order.
std::vector<std::string> imageStreams(const std::string& pdf) {
    std::vector<std::string> out;
    // Cuts the text at each image dictionary in turn, so `imageData`, which takes the first image
    // it sees, returns that one's stream.
    for (size_t image = pdf.find("/Subtype /Image"); image != std::string::npos;
         image = pdf.find("/Subtype /Image", image + 1))
        out.push_back(imageData(pdf.substr(image)));
    return out;
}

// The samples of a PNM as djpeg writes it: what follows its three header lines.
std::string pnmSamples(const std::string& pnm) {
    size_t at = 0;
    // Moves past three newlines: "P6\n40 8\n255\n" leaves `at` on byte 12, the first sample.
    for (int line = 0; line < 3 && at != std::string::npos; line++) at = pnm.find('\n', at) + 1;
    return at == std::string::npos ? std::string() : pnm.substr(at);
}

// "close" or where two sample strings first differ by more than `slack`.
std::string near(const std::string& got, const std::string& want, int slack) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); i++) {
        // The bytes are widened through uint8_t before subtracting, so 250 against 5 counts as
        // 245. A slack of 0 asks for equality.
        if (std::abs(int(uint8_t(got[i])) - int(uint8_t(want[i]))) > slack) {
            return "byte " + std::to_string(i) + ": " + std::to_string(uint8_t(got[i])) + " not " +
                   std::to_string(uint8_t(want[i]));
        }
    }
    return "close";
}

// Tiles keep their own frame size; they are not the page's strips.
TEST_F(TiffPdfTest, JpegTilesPassAsStored) {
    Dir d;
    // 128 by 192 in tiles of 64 is 2 by 3, so the PDF must hold six images. The sides are exact
    // multiples, which leaves no partly filled tile.
    d.width = 128, d.length = 192, d.tile = 64, d.compression = COMPRESSION_JPEG, d.dpi = 72;
    makeTiff(at("t.tif"), {d});
    ASSERT_EQ(kvnTIFFToPDF(at("t.tif").c_str(), at("t.pdf").c_str()), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("t.pdf")).status, 0);
    std::vector<std::string> tiles = imageStreams(readTextFile(at("t.pdf")));
    ASSERT_EQ(tiles.size(), 6u);
    for (size_t i = 0; i < tiles.size(); i++) {
        SCOPED_TRACE(i);
        writeTextFile(at("tile.jpg"), tiles[i]);
        ProcResult dj = procRun({"djpeg", "-pnm", at("tile.jpg")});
        ASSERT_EQ(dj.status, 0) << dj.err;
        // Each stream must be a complete JPEG with a frame of the tile's size, 64 by 64, not that
        // of the page.
        EXPECT_EQ(dj.out.substr(0, 13), "P5\n64 64\n255\n");
        // djpeg reports damaged or surplus data as a warning on stderr, so that must stay empty.
        EXPECT_EQ(dj.err, "");
    }
}

// Strips that one frame with a restart interval a strip cannot carry: taller
// than a frame holds, or not whole MCU rows. They are decoded instead, YCbCr
// to RGB. libtiff's encoder refuses such strips, so each strip is a whole
// JPEG file from cjpeg, written raw.
TEST_F(TiffPdfTest, JpegStripsThatCannotJoinAreDecoded) {
    // An MCU row is 8 rows high for grey and 16 for YCbCr subsampled 2 by 2. Strips of 12 or 4
    // grey rows, and of 8 or 12 colour rows, end inside one. The last case has whole MCU rows,
    // 10000 / 8 = 1250, but its 70,000 rows are beyond the 65,535 a JPEG frame can state.
    struct Case {
        const char* name;
        uint32_t width, length, rows;
        bool colour;
    } cases[] = {
        {"twelve-rows", 40, 48, 12, false},
        {"four-rows", 40, 16, 4, false},
        {"ycbcr-eight-rows", 40, 32, 8, true},
        {"ycbcr-twelve-rows", 40, 36, 12, true},
        {"taller-than-a-frame", 8, 70000, 10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int channels = c.colour ? 3 : 1;
        std::string tif = at(std::string(c.name) + ".tif"), pdf = at(std::string(c.name) + ".pdf");
        TIFF* t = TIFFOpen(tif.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.length);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
        // Has to agree with the files cjpeg writes, which subsample chroma 2 by 2 unless told
        // otherwise.
        if (c.colour) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rows);
        std::string want;
        for (uint32_t y0 = 0, s = 0; y0 < c.length; y0 += c.rows, s++) {
            uint32_t rows = std::min(c.rows, c.length - y0);
            std::string pnm = std::string(c.colour ? "P6\n" : "P5\n") + std::to_string(c.width) +
                              " " + std::to_string(rows) + "\n255\n";
            for (uint32_t y = y0; y < y0 + rows; y++)
                for (uint32_t x = 0; x < c.width; x++)
                    for (int ch = 0; ch < channels; ch++)
                        pnm += char(((x / 4) * 40 + (y / 4) * 25 + ch * 90) % 256);
            writeTextFile(at("strip.pnm"), pnm);
            ProcResult cj =
                procRun({"cjpeg", "-quality", "90", "-outfile", at("strip.jpg"), at("strip.pnm")});
            ASSERT_EQ(cj.status, 0) << cj.err;
            ProcResult dj = procRun({"djpeg", "-pnm", at("strip.jpg")});
            ASSERT_EQ(dj.status, 0) << dj.err;
            // The expected samples are what djpeg decodes from each strip, collected from top to
            // bottom, so the loss from coding does not enter into the comparison.
            want += pnmSamples(dj.out);
            std::string jpeg = readTextFile(at("strip.jpg"));
            // Stores the file's bytes untouched, past libtiff's encoder. The call returns the
            // number of bytes written, or a negative number on failure.
            ASSERT_EQ(TIFFWriteRawStrip(t, s, jpeg.data(), tmsize_t(jpeg.size())),
                      tmsize_t(jpeg.size()));
        }
        TIFFClose(t);
        ASSERT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 0) << kvnErrorText();
        std::string text = readTextFile(pdf);
        EXPECT_EQ(text.find("/DCTDecode"), std::string::npos);
        // The stored colour is YCbCr, but once decoded the samples are RGB and the dictionary has
        // to say so.
        EXPECT_NE(text.find(c.colour ? "/ColorSpace /DeviceRGB" : "/ColorSpace /DeviceGray"),
                  std::string::npos);
        // libtiff upsamples chroma its own way; grey comes back exactly.
        EXPECT_EQ(near(imageData(text), want, c.colour ? 12 : 0), "close");
        ProcResult check = qpdfCheck(pdf);
        EXPECT_EQ(check.status, 0) << check.out;
    }
}

// A JPEG file taken apart: its markers before the scan and the scan's
// restart intervals.
struct JpegParts {
    // Leaving DRI out means that the header alone does not tell the restart interval.
    std::string header;                  // SOI up to and including SOS, without DRI
    std::vector<std::string> segments;   // entropy-coded intervals, without RSTn
    std::vector<std::string> q, dc, ac;  // tables as the old-style tags hold them
    std::vector<int> qOf, dcOf, acOf;    // the table each component uses
};

// Reads a baseline file with a single scan, as cjpeg makes by default. The first loop walks the
// marker segments up to the scan header, the second cuts the scan data, and the last lines put the
// tables in component order.
JpegParts splitJpeg(const std::string& j) {
    JpegParts parts;
    auto u8 = [&](size_t at) { return uint8_t(j[at]); };
    size_t at = 2;
    parts.header = j.substr(0, 2);
    std::map<int, std::string> q, dc, ac;
    while (at + 4 <= j.size()) {
        uint8_t code = u8(at + 1);
        // The stored length counts its own two bytes but not the marker, so a whole segment is 2 +
        // length bytes.
        size_t length = size_t(u8(at + 2)) << 8 | u8(at + 3);
        std::string seg = j.substr(at, 2 + length);
        if (code != 0xDD) parts.header += seg;
        if (code == 0xDB) {
            // A segment may hold several tables, each one byte of identifier and 64 values. The
            // loop starts at 4, after marker and length, and keeps only the 64 values.
            for (size_t k = 4; k + 65 <= seg.size(); k += 65)
                q[seg[k] & 15] = seg.substr(k + 1, 64);
        } else if (code == 0xC4) {
            // Each Huffman table is an identifier byte, 16 counts of codes by length, and as many
            // symbols as the counts add up to. With 12 symbols, 28 bytes are kept and `k` moves on
            // by 29. The high half of the identifier is 0 for DC and 1 for AC.
            for (size_t k = 4; k + 17 <= seg.size();) {
                int id = uint8_t(seg[k]);
                size_t sum = 0;
                for (int b = 1; b <= 16; b++) sum += uint8_t(seg[k + b]);
                (id >> 4 ? ac : dc)[id & 15] = seg.substr(k + 1, 16 + sum);
                k += 17 + sum;
            }
        } else if (code == 0xC0) {
            // Byte 9 of the segment is the number of components; each then has three bytes, the
            // last of which names its quantization table, hence 12 + 3 * c.
            for (int c = 0; c < uint8_t(seg[9]); c++) parts.qOf.push_back(uint8_t(seg[12 + 3 * c]));
        } else if (code == 0xDA) {
            // Each component has two bytes here, its identifier and its table numbers, DC in the
            // high four bits and AC in the low four.
            for (int c = 0; c < uint8_t(seg[4]); c++) {
                parts.dcOf.push_back(uint8_t(seg[6 + 2 * c]) >> 4);
                parts.acOf.push_back(uint8_t(seg[6 + 2 * c]) & 15);
            }
            // Leaves `at` on the first byte of entropy-coded data, where the next loop starts.
            at += 2 + length;
            break;
        }
        at += 2 + length;
    }
    size_t start = at;
    for (; at + 1 < j.size(); at++) {
        if (u8(at) != 0xFF) continue;
        uint8_t next = u8(at + 1);
        // Ends an interval at RST0 to RST7 (0xD0 to 0xD7) or at EOI (0xD9). A 0xFF that belongs to
        // the data is followed by a 0x00 byte and so does not match.
        if ((next & 0xF8) == 0xD0 || next == 0xD9) {
            parts.segments.push_back(j.substr(start, at - start));
            start = at + 2;
            at++;
        }
    }
    // One table for each component, so a table that two components share appears twice. The
    // old-style tags want this form, one offset a component.
    for (int id : parts.qOf) parts.q.push_back(q[id]);
    for (int id : parts.dcOf) parts.dc.push_back(dc[id]);
    for (int id : parts.acOf) parts.ac.push_back(ac[id]);
    return parts;
}

// A little-endian TIFF by hand (libtiff writes no old-style JPEG): `blob`
// at offset 8, then the directory. Values of LONG tags that point into the
// blob are given relative to it and moved by 8 here.
struct TiffTag {
    // `values` holds plain numbers; `handTiff` writes them in the width of `type`, and a RATIONAL
    // as value / 1.
    uint16_t tag, type;
    std::vector<uint32_t> values;
    bool intoBlob = false;
};

// Lays the file out as header, blob, directory, then the values too long for their entries. `tags`
// is a copy, so sorting leaves the caller's list alone. The sort is needed because TIFF wants
// entries in ascending order of tag.
std::string handTiff(const std::string& blob, std::vector<TiffTag> tags) {
    std::sort(tags.begin(), tags.end(),
              [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += char(v >> (8 * i));
        return s;
    };
    // A directory must start on an even offset: a blob of 5 bytes gets one byte of padding and the
    // directory goes to 14.
    size_t ifd = 8 + blob.size() + (blob.size() & 1);
    // Long values start behind the directory: its 2-byte count, 12 bytes a tag and the 4-byte
    // link. With the directory at 14 and 3 tags that is 14 + 2 + 36 + 4 = 56.
    size_t extra = ifd + 2 + 12 * tags.size() + 4;
    std::string dir = le(uint32_t(tags.size()), 2), values;
    for (const TiffTag& t : tags) {
        int size = t.type == TIFF_SHORT ? 2 : t.type == TIFF_RATIONAL ? 8 : 4;
        std::string v;
        for (uint32_t x : t.values) {
            if (t.type == TIFF_RATIONAL) {
                v += le(x, 4) + le(1, 4);
            } else {
                v += le(t.intoBlob ? x + 8 : x, size);
            }
        }
        dir += le(t.tag, 2) + le(t.type, 2) + le(uint32_t(t.values.size()), 4);
        // Up to four bytes are stored in the entry itself, padded with zeros at the end. Longer
        // values go to `values`, and the entry gets their offset.
        if (v.size() <= 4) {
            dir += v + std::string(4 - v.size(), '\0');
        } else {
            dir += le(uint32_t(extra + values.size()), 4);
            values += v;
        }
    }
    // A zero link ends the chain of directories, so the file has one page.
    dir += le(0, 4);
    return "II*" + std::string(1, '\0') + le(uint32_t(ifd), 4) + blob +
           std::string(blob.size() & 1, '\0') + dir + values;
}

// Old-style JPEG pages in their three shapes: the whole interchange stream
// at its offset, a short interchange header before raw strips, and tables
// given by tag offsets. Each becomes one DCT stream that decodes to the
// pixels of the original JPEG.
TEST_F(TiffPdfTest, OldStyleJpegIsPassedThrough) {
    Dir d;
    d.width = 128, d.length = 96, d.samples = 3;
    // Noise keeps the entropy-coded intervals different from one another, so each can be found
    // again by its bytes.
    d.sample = [](uint32_t x, uint32_t y, int c) {
        return uint8_t((x * 7919u + y * 104729u + uint32_t(c) * 31337u) * 2654435761u >> 24);
    };
    writeTextFile(at("src.ppm"), "P6\n128 96\n255\n" + expectedPixels(d, 3));
    ProcResult cj = procRun(
        {"cjpeg", "-quality", "85", "-restart", "1", "-outfile", at("src.jpg"), at("src.ppm")});
    ASSERT_EQ(cj.status, 0) << cj.err;
    std::string jpeg = readTextFile(at("src.jpg"));
    ProcResult want = procRun({"djpeg", "-pnm", at("src.jpg")});
    ASSERT_EQ(want.status, 0);
    JpegParts parts = splitJpeg(jpeg);
    ASSERT_EQ(parts.segments.size(), 6u);  // one a 16-row strip of 2 × 2 subsampled YCbCr
    ASSERT_EQ(parts.q.size(), 3u);

    // The tags all three shapes share; each shape then adds its own. The strips are 16 rows high,
    // six for the 96 rows, and the offsets are relative to the blob.
    auto common = [](std::vector<uint32_t> offsets, std::vector<uint32_t> counts) {
        return std::vector<TiffTag>{
            {256, TIFF_LONG, {128}},
            {257, TIFF_LONG, {96}},
            {258, TIFF_SHORT, {8, 8, 8}},
            {259, TIFF_SHORT, {COMPRESSION_OJPEG}},
            {262, TIFF_SHORT, {PHOTOMETRIC_YCBCR}},
            {273, TIFF_LONG, offsets, true},
            {277, TIFF_SHORT, {3}},
            {278, TIFF_LONG, {16}},
            {279, TIFF_LONG, counts},
            {282, TIFF_RATIONAL, {72}},
            {283, TIFF_RATIONAL, {72}},
            {530, TIFF_SHORT, {2, 2}},
        };
    };
    // Whole: the strips are the intervals inside the interchange stream.
    std::vector<uint32_t> offsets, counts;
    // `parts.header` lacks the DRI segment and is thus shorter than the real header, so its size
    // is a starting point before the first interval, not the interval's offset. Each search then
    // goes on from the last find.
    for (size_t pos = parts.header.size(), i = 0; i < parts.segments.size(); i++) {
        pos = jpeg.find(parts.segments[i], pos);
        offsets.push_back(uint32_t(pos)), counts.push_back(uint32_t(parts.segments[i].size()));
    }
    std::vector<TiffTag> whole = common(offsets, counts);
    whole.push_back({513, TIFF_LONG, {0}, true});
    whole.push_back({514, TIFF_LONG, {uint32_t(jpeg.size())}});

    // Header: the interchange bytes end with the scan header; the strips follow.
    std::string headerBlob = parts.header;
    offsets.clear(), counts.clear();
    for (const std::string& s : parts.segments) {
        // The offset is taken before the interval is appended. The strips follow each other
        // without restart markers, so the converter has to put those back for the stream to
        // decode.
        offsets.push_back(uint32_t(headerBlob.size())), counts.push_back(uint32_t(s.size()));
        headerBlob += s;
    }
    std::vector<TiffTag> header = common(offsets, counts);
    header.push_back({513, TIFF_LONG, {0}, true});
    header.push_back({514, TIFF_LONG, {uint32_t(parts.header.size())}});

    // Tables: no interchange stream; the tables' bytes after the strips.
    std::string tableBlob;
    offsets.clear();
    for (const std::string& s : parts.segments) {
        offsets.push_back(uint32_t(tableBlob.size()));
        tableBlob += s;
    }
    size_t stripsEnd = tableBlob.size();
    // Returns an offset for each component's table and stores equal tables once, so components
    // with the same table share an offset. The search begins behind the strips, where only tables
    // lie.
    auto place = [&](const std::vector<std::string>& tables) {
        std::vector<uint32_t> where;
        for (const std::string& t : tables) {
            size_t found = tableBlob.find(t, stripsEnd);
            if (found == std::string::npos) {
                found = tableBlob.size();
                tableBlob += t;
            }
            where.push_back(uint32_t(found));
        }
        return where;
    };
    std::vector<uint32_t> qAt = place(parts.q), dcAt = place(parts.dc), acAt = place(parts.ac);
    std::vector<TiffTag> tables = common(offsets, counts);
    tables.push_back({512, TIFF_SHORT, {JPEGPROC_BASELINE}});
    tables.push_back({519, TIFF_LONG, qAt, true});
    tables.push_back({520, TIFF_LONG, dcAt, true});
    tables.push_back({521, TIFF_LONG, acAt, true});

    struct Case {
        const char* name;
        const std::string& blob;
        const std::vector<TiffTag>& tags;
    } cases[] = {
        {"whole", jpeg, whole}, {"header", headerBlob, header}, {"tables", tableBlob, tables}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tif = at(std::string(c.name) + ".tif"), pdf = at(std::string(c.name) + ".pdf");
        writeTextFile(tif, handTiff(c.blob, c.tags));
        kvnErrorClear();  // each conversion starts clean
        ASSERT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 0) << kvnErrorText();
        std::string text = readTextFile(pdf);
        EXPECT_NE(text.find("/ColorSpace /DeviceRGB \r/Filter /DCTDecode"), std::string::npos);
        ProcResult check = qpdfCheck(pdf);
        EXPECT_EQ(check.status, 0) << check.out;
        std::string dct = imageData(text);
        if (std::string(c.name) == "whole") {
            // With a whole interchange stream the bytes must be copied as they are. The other two
            // shapes have to be rebuilt, so only their decoded pixels are held against the
            // original.
            EXPECT_EQ(compare(dct, jpeg), "same");
        }
        writeTextFile(at("out.jpg"), dct);
        ProcResult got = procRun({"djpeg", "-pnm", at("out.jpg")});
        ASSERT_EQ(got.status, 0) << got.err;
        // Equality is fair in spite of JPEG's loss: the entropy-coded data is carried over, so
        // both streams decode from the same coefficients.
        EXPECT_EQ(compare(got.out, want.out), "same");
    }

    // Tags the rebuilt stream cannot do without.
    struct Refusal {
        // `drop` names the tag to remove, with 0 removing none. The value 1 is a marker: it
        // selects the header shape, which then loses its length tag 514. A non-zero `proc`
        // replaces the value of tag 512.
        const char* name;
        uint16_t drop;
        uint32_t proc;
        const char* message;
    } refusals[] = {
        {"no-proc", 512, 0, "Missing JPEGProc field in OJPEG image %s"},
        {"bad-proc", 0, 3, "Bad JPEGProc field in OJPEG image %s"},
        {"no-q", 519, 0, "Missing JPEGQTables field in OJPEG image %s"},
        {"no-dc", 520, 0, "Missing JPEGDCTables field in OJPEG image %s"},
        {"no-ac", 521, 0, "Missing JPEGACTables field in OJPEG image %s"},
        {"no-length", 1, 0, "Input file %s missing field: TIFFTAG_JPEGIFBYTECOUNT"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        std::vector<TiffTag> tags = r.drop == 1 ? header : tables;
        // Tag 514 occurs only in the header shape, so dropping it in every case does not change
        // the tables shape.
        std::erase_if(tags, [&](const TiffTag& t) { return t.tag == r.drop || t.tag == 514; });
        if (r.proc) {
            for (TiffTag& t : tags)
                if (t.tag == 512) t.values = {r.proc};
        }
        std::string tif = at(std::string(r.name) + ".tif"), pdf = at(std::string(r.name) + ".pdf");
        writeTextFile(tif, handTiff(r.drop == 1 ? headerBlob : tableBlob, tags));
        kvnErrorClear();  // each conversion starts clean
        EXPECT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 1);
        char message[300];
        snprintf(message, sizeof message, r.message, tif.c_str());
        EXPECT_NE(std::string(kvnErrorText()).find(message), std::string::npos) << kvnErrorText();
        EXPECT_FALSE(std::filesystem::exists(pdf));
    }

    // Offsets past the end and counts larger than the file are refused, not followed.
    const uint32_t far = 0x7FFFFF00;
    // `far` is just below 2 GiB: well past the end of these small files, yet still positive as a
    // signed 32-bit number.
    struct Hostile {
        const char* name;
        bool header;  // from the header shape, else the tables one
        uint16_t tag;
        uint32_t value;
        const char* message;
    } hostile[] = {
        {"q-past-end", false, 519, far, "No support for OJPEG image %s with bad tables"},
        {"dc-past-end", false, 520, far, "No support for OJPEG image %s with bad tables"},
        {"ac-past-end", false, 521, far, "No support for OJPEG image %s with bad tables"},
        // libtiff drops an interchange offset past the end: the tables are looked for.
        {"interchange-past-end", true, 513, far, "Missing JPEGProc field in OJPEG image %s"},
        {"strip-past-end", true, 273, far, "Error on decoding strip 0 of %s"},
        {"strip-huge", false, 279, 0xFFFFFFF0, "Can't allocate"},
    };
    for (const Hostile& h : hostile) {
        SCOPED_TRACE(h.name);
        std::vector<TiffTag> tags = h.header ? header : tables;
        for (TiffTag& t : tags) {
            if (t.tag != h.tag) continue;
            t.values[0] = h.value;
            // Table offsets are replaced for every component. Strip tags have only their first
            // value changed.
            if (t.values.size() > 1 && h.tag != 273 && h.tag != 279)
                std::fill(t.values.begin(), t.values.end(), h.value);
            // The value must be written as given, without the shift by 8 for blob offsets. That
            // switches the shift off for the whole tag, so the loop below adds the 8 by hand to
            // the strip offsets that stay valid. Byte counts are never shifted and get 0.
            t.intoBlob = false;
            if (h.tag == 273 || h.tag == 279) {
                // The first strip only: the others stay where they are.
                for (size_t k = 1; k < t.values.size(); k++) t.values[k] += h.tag == 273 ? 8 : 0;
            }
        }
        std::string tif = at(std::string(h.name) + ".tif"), pdf = at(std::string(h.name) + ".pdf");
        writeTextFile(tif, handTiff(h.header ? headerBlob : tableBlob, tags));
        kvnErrorClear();  // each conversion starts clean
        EXPECT_EQ(kvnTIFFToPDF(tif.c_str(), pdf.c_str()), 1);
        char message[300];
        // A message without %s simply ignores the path argument.
        snprintf(message, sizeof message, h.message, tif.c_str());
        EXPECT_NE(std::string(kvnErrorText()).find(message), std::string::npos) << kvnErrorText();
        EXPECT_FALSE(std::filesystem::exists(pdf));
    }
}

}  // namespace
