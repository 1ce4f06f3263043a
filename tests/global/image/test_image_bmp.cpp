// Bitmap files: the header layout of the writer and its header functions,
// and the reader over bitmaps assembled here byte by byte.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "global/image/kvnbmp.h"
#include "global/image/kvnimage.h"
#include "tests/testutil.h"

namespace {

using BmpTest = KvnDirTest;

// Reads from the highest byte down, so the bytes 2c 01 00 00 become 0x12c, or 300. The cast to
// uint8_t keeps bytes from 0x80 up from turning negative and spoiling the value. The string must
// reach at least to at + 3.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | uint8_t(s[at + i]);
    return v;
}
uint32_t le16(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint8_t(s[at + 1]) << 8;
}

// Writes `rows` through a BMP stream of the colour type.
int writeStream(const std::string& path, int type, int w, int dpi, std::vector<std::string> rows) {
    KVNImageStream* s = kvnImageStreamCreate(KVN_IMAGE_BMP, path.c_str());
    if (!s) return kvnErrorCode();
    // The height is the number of rows given. An open that fails leaves rc non-zero, so the loop
    // below writes nothing.
    int rc = s->open(s, w, int(rows.size()), dpi, "ignored", nullptr, type);
    for (size_t y = 0; rc == 0 && y < rows.size(); y++) {
        // writeRow may reorder the bytes in the buffer it is given, so this helper takes its rows
        // by value and hands over its own copy.
        rc = s->writeRow(s, reinterpret_cast<uint8_t*>(rows[y].data()));
    }
    // Runs on failure as well. On success the tests read the file back only after this call, when
    // the stream is finished with it.
    kvnImageStreamFree(s);
    return rc;
}

TEST_F(BmpTest, StreamHeaders) {
    // The sizes add up from 54 header bytes, four bytes per palette entry and one padded row. The
    // nine-pixel row needs 2 bytes, padded to 4, after a palette of 8: 54 + 8 + 4 = 66. Grey has
    // 256 entries, so its pixels start at 54 + 1024 = 1078.
    struct Case {
        const char* name;
        int type, width, dpi;
        uint32_t fileSize, offset, bitCount, colours, ppm;
    } cases[] = {
        {"rgb1x1", KVN_COLOUR_RGB, 1, 300, 58, 54, 24, 0, 11808},
        {"bits9", KVN_COLOUR_BILEVEL, 9, 72, 62 + 4, 62, 1, 2, 2834},
        {"grey", KVN_COLOUR_GREY, 3, 72, 1078 + 4, 1078, 8, 256, 2834},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = at(std::string(c.name) + ".bmp");
        // Bytes before padding: three per pixel for RGB, one for grey, and for bilevel one bit per
        // pixel rounded up, so 9 pixels take (9 + 7) / 8 = 2.
        size_t rowBytes = c.type == KVN_COLOUR_RGB    ? 3u * c.width
                          : c.type == KVN_COLOUR_GREY ? c.width
                                                      : (c.width + 7) / 8;
        ASSERT_EQ(writeStream(path, c.type, c.width, c.dpi, {std::string(rowBytes, '\x11')}), 0)
            << kvnErrorText();
        std::string bmp = readTextFile(path);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_EQ(bmp.size(), c.fileSize);
        // The positions follow the BMP layout: file size at 2, start of the pixels at 10, then the
        // 40-byte info header with height at 22, bit depth at 28, data size at 34, resolution at
        // 38 and 42, and colour count at 46.
        EXPECT_EQ(le32(bmp, 2), c.fileSize);
        EXPECT_EQ(le32(bmp, 10), c.offset);
        EXPECT_EQ(le32(bmp, 14), 40u);
        EXPECT_EQ(int32_t(le32(bmp, 22)), -1);  // rows arrive top first
        EXPECT_EQ(le16(bmp, 28), c.bitCount);
        EXPECT_EQ(le32(bmp, 38), c.ppm);
        EXPECT_EQ(le32(bmp, 42), c.ppm);
        EXPECT_EQ(le32(bmp, 46), c.colours);
        // Rows are padded to four bytes.
        EXPECT_EQ(le32(bmp, 34), (rowBytes + 3) / 4 * 4);
    }
    // The one-bit palette: black, then white with reserved 255.
    std::string bits = readTextFile(at("bits9.bmp"));
    EXPECT_EQ(HexBytes(bits.data() + 54, 8), "00000000ffffffff");
    std::string grey = readTextFile(at("grey.bmp"));
    // Entry 200 is the grey level 200, or c8, in all three colours. Its reserved byte is 0, unlike
    // that of white in the one-bit palette.
    EXPECT_EQ(HexBytes(grey.data() + 54 + 4 * 200, 4), "c8c8c800");
    EXPECT_EQ(kvnBMPPixelsPerMetre(300), 11808);
    EXPECT_EQ(kvnBMPPixelsPerMetre(72), 2834);
}

TEST_F(BmpTest, RowComesBackSwappedAndTypesRefused) {
    KVNImageStream* s = kvnImageStreamCreate(KVN_IMAGE_BMP, at("swap.bmp").c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->open(s, 2, 1, 72, nullptr, nullptr, KVN_COLOUR_RGB), 0);
    uint8_t row[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(s->writeRow(s, row), 0);
    // The change from R, G, B to B, G, R happens in the caller's own buffer. A caller that needs
    // the row again must copy it first or expect swapped colours.
    EXPECT_EQ(HexBytes(row, 6), "030201060504");
    kvnImageStreamFree(s);
    // Two pixels take 6 bytes, so two zero bytes follow to fill the row to 8.
    EXPECT_EQ(HexBytes(readTextFile(at("swap.bmp")).data() + 54, 8), "0302010605040000");

    // These types are refused in open, so the row is never written.
    for (int type : {int(KVN_COLOUR_BILEVEL2), int(KVN_COLOUR_CMYK), int(KVN_COLOUR_RGBA)}) {
        EXPECT_EQ(writeStream(at("no.bmp"), type, 1, 72, {"xxxx"}), KVN_ERR_RANGE);
        EXPECT_STREQ(kvnErrorText(), "Invalid bit depth per channel for BMP stream");
        // A refused type leaves no file behind, although the stream was created with this path.
        EXPECT_FALSE(std::filesystem::exists(at("no.bmp")));
    }
}

// The picture export's header functions keep a positive height.
TEST_F(BmpTest, HeaderFunctionsWithPalette) {
    FILE* f = fopen(at("pal.bmp").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // A picture of 2 by 2 pixels at 96 dpi, with one component of 8 bits. The file is still the
    // caller's: it is closed separately, after the info has been freed.
    KVNBMPInfo* info = kvnBMPInfoCreate(f, 2, 2, 96, 8, 1);
    ASSERT_NE(info, nullptr);
    // Two colours as R, G, B triples. In the file each becomes B, G, R and a zero, so 10, 20, 30
    // is stored as 1e 14 0a 00.
    uint8_t colours[6] = {10, 20, 30, 40, 50, 60};
    ASSERT_EQ(kvnBMPInfoSetPalette(info, 2, colours), 0);
    ASSERT_EQ(kvnBMPInfoComputeSizes(info), 0);
    uint8_t row[2] = {0, 1};
    ASSERT_EQ(kvnBMPWriteRow(info, row), 0);
    ASSERT_EQ(kvnBMPWriteRow(info, row), 0);
    kvnBMPInfoFree(info);
    fclose(f);
    std::string bmp = readTextFile(at("pal.bmp"));
    EXPECT_EQ(le32(bmp, 22), 2u);
    // The header announces 256 colours though only two were set. The table is written at full
    // length, with the next entry zero, so the pixels start at 54 + 1024.
    EXPECT_EQ(le32(bmp, 46), 256u);
    EXPECT_EQ(HexBytes(bmp.data() + 54, 12),
              "1e140a003c322800"
              "00000000");
    // Two rows of 2 bytes, each padded to 4, make the final 8.
    EXPECT_EQ(bmp.size(), 54u + 1024 + 8);

    // No file is needed as long as nothing is written, so the checks below pass null.
    KVNBMPInfo* bits = kvnBMPInfoCreate(nullptr, 8, 1, 72, 1, 1);
    ASSERT_NE(bits, nullptr);
    // A one-bit picture needs both of its colours, so a palette with a single entry is refused.
    EXPECT_EQ(kvnBMPInfoSetPalette(bits, 1, colours), KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_STREQ(kvnErrorText(), "Unsupported BMP colour palette");
    kvnBMPInfoFree(bits);

    // Sizes the header's 32-bit fields cannot hold, and empty pictures, are refused.
    struct Case {
        int32_t width, height;
        int code;
    } cases[] = {{40000, 20000, KVN_ERR_LIMIT}, {0, 5, KVN_ERR_RANGE}, {5, 0, KVN_ERR_RANGE}};
    // 40000 by 20000 pixels at three bytes make 2,400,000,000 bytes, above the signed 32-bit
    // maximum of 2,147,483,647.
    for (const Case& c : cases) {
        KVNBMPInfo* big = kvnBMPInfoCreate(nullptr, c.width, c.height, 72, 8, 3);
        ASSERT_NE(big, nullptr);
        // Creating the info accepts any of these sizes. The refusal comes from this call, so its
        // result has to be checked before rows are written.
        EXPECT_EQ(kvnBMPInfoComputeSizes(big), c.code) << c.width << "x" << c.height;
        kvnBMPInfoFree(big);
    }
}

// ---------------------------------------------------------------------------
// Reader

// A bitmap file: headers, palette and the given row bytes (padded by the
// caller), stored in the given order.
std::string makeBmp(int32_t width, int32_t height, int bitCount, uint32_t compression,
                    const std::vector<uint32_t>& palette, const std::vector<std::string>& rows) {
    std::string data;
    for (const std::string& r : rows) data += r;
    // The palette sits between the headers and the pixels, so the start moves by four bytes per
    // entry: 62 for two colours.
    uint32_t offset = 54 + 4 * uint32_t(palette.size());
    std::string h(54, '\0');
    auto put = [&](size_t at, uint32_t v, int n) {
        // Writes the lowest byte first, n bytes in all, whatever the byte order of the machine.
        for (int i = 0; i < n; i++) h[at + i] = char(v >> (8 * i));
    };
    h[0] = 'B', h[1] = 'M';
    put(2, offset + uint32_t(data.size()), 4);
    put(10, offset, 4);
    put(14, 40, 4);
    put(18, uint32_t(width), 4);
    // A negative height keeps its bit pattern through the cast: -2 is stored as fe ff ff ff, which
    // marks rows stored top first.
    put(22, uint32_t(height), 4);
    put(26, 1, 2);
    put(28, uint32_t(bitCount), 2);
    put(30, compression, 4);
    put(34, uint32_t(data.size()), 4);
    put(46, uint32_t(palette.size()), 4);
    std::string pal;
    for (uint32_t c : palette)
        pal += std::string{char(c), char(c >> 8), char(c >> 16), 0};  // B G R 0
    return h + pal + data;
}

// An rc of -1 means the file was refused and no write was tried. A non-null image belongs to the
// test, which releases it with kvnBMPImageFree.
struct Read {
    KVNDecodedImage* image = nullptr;
    std::string raw;
    int rc = -1;
};

Read readBmp(const std::string& path, const std::string& bytes) {
    writeTextFile(path, bytes);
    Read r;
    FILE* f = fopen(path.c_str(), "rb");
    r.image = kvnBMPFileDecompress(f, path.c_str());
    if (!r.image) {
        // A refused file is still the caller's to close. After success it must stay open, because
        // the pixels are read later: a file cut short gets through decoding and fails only in
        // kvnBMPWriteDataToFile.
        fclose(f);
        return r;
    }
    r.rc = kvnBMPWriteDataToFile(r.image, (path + ".raw").c_str());
    if (r.rc == 0) r.raw = readTextFile(path + ".raw");
    return r;
}

TEST_F(BmpTest, ReaderRefusals) {
    struct Case {
        const char* name;
        int bitCount;
        uint32_t compression;
        size_t colours;
        const char* message;
    } cases[] = {
        {"indexed", 8, 0, 256, "Indexed Bitmap Images are not supported"},
        {"rle", 8, 1, 0, "Compressed Bitmaps are not supported"},
        {"rgb16", 16, 0, 0, "Image has an unsupported colour space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records another error first, so the checks below show that the reader replaces an older
        // code and text with its own.
        KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "an earlier reader");
        Read r = readBmp(at(std::string(c.name) + ".bmp"),
                         makeBmp(4, 2, c.bitCount, c.compression, std::vector<uint32_t>(c.colours),
                                 {std::string(16, '\0')}));
        // Sixteen data bytes are enough for the largest case, 4 by 2 pixels of 16 bits, so it is
        // the format that gets refused and not missing data.
        EXPECT_EQ(r.image, nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_IMAGE_UNSUPPORTED);
        EXPECT_STREQ(kvnErrorText(), c.message);
    }
    // Not a bitmap: null with nothing recorded.
    kvnErrorClear();  // the check below starts clean
    // The first input lacks the BM mark; the second has the mark but ends before the headers do.
    EXPECT_EQ(readBmp(at("text.bmp"), std::string(100, 'x')).image, nullptr);
    EXPECT_EQ(readBmp(at("short.bmp"), "BM").image, nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
    // More than 1 GiB of samples.
    Read huge = readBmp(at("huge.bmp"), makeBmp(40000, 40000, 24, 0, {}, {std::string(8, '\0')}));
    // 40000 by 40000 pixels at three samples each are 4.8 billion samples. The file carries only 8
    // bytes of them, so the limit must be applied from the header before any pixels are read.
    EXPECT_EQ(huge.image, nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
}

TEST_F(BmpTest, ReaderRows) {
    // 24-bit, width 4 (no padding), stored bottom first: the raw output is
    // top first in R, G, B order, the last pixel included.
    std::string bottom =
        "\x03\x02\x01"
        "\x06\x05\x04"
        "\x09\x08\x07"
        "\x0c\x0b\x0a";
    // Each pixel is stored blue, green, red, so 13 12 11 has to come out as 11 12 13.
    std::string top =
        "\x13\x12\x11"
        "\x16\x15\x14"
        "\x19\x18\x17"
        "\x1c\x1b\x1a";
    // A positive height means the rows are stored from the bottom up, so the bottom row is passed
    // first and must come out last.
    Read up = readBmp(at("up.bmp"), makeBmp(4, 2, 24, 0, {}, {bottom, top}));
    ASSERT_NE(up.image, nullptr);
    EXPECT_EQ(up.image->components, 3);
    EXPECT_EQ(up.image->bitsPerComponent, 8);
    EXPECT_EQ(HexBytes(up.raw.data(), up.raw.size()),
              "111213141516171819"
              "1a1b1c"
              "010203040506070809"
              "0a0b0c");
    kvnBMPImageFree(up.image);

    // The same picture stored top first (negative height).
    Read down = readBmp(at("down.bmp"), makeBmp(4, -2, 24, 0, {}, {top, bottom}));
    ASSERT_NE(down.image, nullptr);
    // The sign only gives the row order; the image reports the height as a plain 2.
    EXPECT_EQ(down.image->height, 2);
    EXPECT_EQ(down.raw, up.raw);
    kvnBMPImageFree(down.image);

    // 32-bit keeps every pixel's colour and drops the fourth byte.
    Read wide =
        readBmp(at("wide.bmp"), makeBmp(2, 1, 32, 0, {}, {"\x03\x02\x01\xff\x06\x05\x04\xff"}));
    ASSERT_NE(wide.image, nullptr);
    EXPECT_EQ(HexBytes(wide.raw.data(), wide.raw.size()), "010203040506");
    kvnBMPImageFree(wide.image);

    // One bit: palette entry 0 white inverts the rows; black first keeps them.
    for (uint32_t first : {0xFFFFFFu, 0x000000u}) {
        // The second palette entry is the complement of the first, so each pass has one black and
        // one white entry, in either order.
        Read bits = readBmp(at("bits.bmp"), makeBmp(9, 1, 1, 0, {first, first ^ 0xFFFFFF},
                                                    {std::string("\xf0\x80\0\0", 4)}));
        ASSERT_NE(bits.image, nullptr);
        EXPECT_EQ(bits.image->bitsPerComponent, 1);
        EXPECT_EQ(bits.image->components, 1);
        // Nine pixels need two bytes, so the two padding bytes are dropped. Inversion covers whole
        // bytes, including the seven unused bits at the end: f0 80 becomes 0f 7f.
        EXPECT_EQ(HexBytes(bits.raw.data(), bits.raw.size()), first ? "0f7f" : "f080");
        kvnBMPImageFree(bits.image);
    }

    // Data cut short: 11.
    std::string cut = makeBmp(4, 2, 24, 0, {}, {bottom, top});
    // The last four bytes belong to the row stored second. The headers are whole, so the image is
    // still created and the shortage shows only when the rows are written out.
    Read shortRead = readBmp(at("cut.bmp"), cut.substr(0, cut.size() - 4));
    ASSERT_NE(shortRead.image, nullptr);
    EXPECT_EQ(shortRead.rc, KVN_ERR_READ_FAILED);
    // The failed write leaves no partial output file behind.
    EXPECT_FALSE(std::filesystem::exists(at("cut.bmp.raw")));
    kvnBMPImageFree(shortRead.image);
}

// The stream's own output reads back upright.
TEST_F(BmpTest, StreamReadsBack) {
    // Two pixels make 6 bytes padded to 8, so reading back must undo the colour swap, drop the
    // padding and honour the negative height to return the same twelve bytes in order.
    ASSERT_EQ(writeStream(at("rt.bmp"), KVN_COLOUR_RGB, 2, 72,
                          {"\x01\x02\x03\x04\x05\x06", "\x07\x08\x09\x0a\x0b\x0c"}),
              0);
    FILE* f = fopen(at("rt.bmp").c_str(), "rb");
    KVNDecodedImage* image = kvnBMPFileDecompress(f, "rt.bmp");
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(kvnBMPWriteDataToFile(image, at("rt.raw").c_str()), 0);
    std::string raw = readTextFile(at("rt.raw"));
    EXPECT_EQ(HexBytes(raw.data(), raw.size()), "0102030405060708090a0b0c");
    kvnBMPImageFree(image);
}

}  // namespace
