// The UniFont fall-back font: loading its file once per document, the
// format faults it refuses, and its glyphs (the file's program, the box of a
// character it lacks, none for the space), checked against the pixels of
// GNU Unifont's own glyph file.
#include <cfloat>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dpd/content/dppath.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpunifont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Glyph file of the system's unifont package; the test that reads it is skipped when it is absent.
const char* kUnifontHex = "/usr/share/unifont/unifont.hex";

// A UniFont file of the glyph programs by code, with the dictionary and the
// offset text given.
std::string uniFontFile(
    const std::vector<std::pair<uint32_t, std::string>>& glyphs,
    const std::string& dict = "<< /FontMatrix [0.0009765625 0 0 0.0009765625 0 0] >>\n",
    const char* offsetText = nullptr) {
    // The layout is a title line, the glyph records, a line with a colon and the count, one line
    // of code and offset for each glyph, the dictionary, and finally a percent sign with the
    // offset of the count line. All numbers are hexadecimal.
    std::string out = "UniFont Format File 1.0\n";
    std::string xref;
    char line[64];
    for (const auto& [code, program] : glyphs) {
        // The offset is taken before the record is appended, so it points at the record's size
        // line. The title has 24 bytes, which puts the first glyph at 18 in hexadecimal.
        snprintf(line, sizeof line, "%x %zx\n", code, out.size());
        xref += line;
        snprintf(line, sizeof line, " %zx\n", program.size());
        out += line + program;
    }
    size_t start = out.size();
    snprintf(line, sizeof line, ":%zx\n", glyphs.size());
    out += line + xref + dict + "%";
    // The offset always fills eight digits, so a reader can find it by counting back from the end
    // of the file. A test can pass its own text instead to damage it.
    snprintf(line, sizeof line, "%08zx", start);
    return out + (offsetText ? offsetText : line);
}

// Starts inside out, so the first point sets all four edges; without any point x0 stays above x1.
struct Box {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
};

// Each test gets a one-page document opened from a file and a glyph-path record made for its
// parsed page. The UniFont is kept by the document, so a successful load lasts for the rest of the
// test.
class UniFontTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        PdfBuild b = onePage();
        ASSERT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0);
        fp = dpFontPathCreate(page, nullptr);
    }
    // The path record was created with the page, and the page belongs to the document, so they are
    // released in the reverse order.
    void TearDown() override {
        dpFontPathFree(fp);
        dpPageFree(page);
        DocFileTest::TearDown();
    }
    // Each call overwrites the same file and clears the error, so that the code and text checked
    // afterwards belong to this load. The path is set without naming a document, so it stays in
    // force until it is set again.
    RawFontStruct* LoadFile(const std::string& bytes) {
        writeTextFile(at("unifont"), bytes);
        dpSetUnifontPath(at("unifont").c_str());
        kvnErrorClear();
        return dpFontLoadUniFont(doc, nullptr);
    }
    // The box of the glyph's relative chain; false without a path.
    bool Glyph(RawFontStruct* raw, int code, Box* box) {
        // The box only grows, so a caller must pass a fresh one for every glyph.
        dpFontPathReset(fp);
        if (!dpUniFontGetGlyphPath(doc, nullptr, raw, fp, code)) return false;
        float x = 0, y = 0;
        for (DPPathSeg* s = fp->segHead; s; s = s->next)
            for (uint32_t i = 0; i + 1 < dpPathSegCount(s); i += 2) {
                // Coordinates are steps from the point before, across segments too, so the sum
                // must not restart at a new segment.
                x += s->coords[i];
                y += s->coords[i + 1];
                box->x0 = std::min(box->x0, x), box->x1 = std::max(box->x1, x);
                box->y0 = std::min(box->y0, y), box->y1 = std::max(box->y1, y);
            }
        return true;
    }
    DPPage* page = nullptr;
    DPFontPath* fp = nullptr;
};

TEST_F(UniFontTest, DamagedFilesAreRefused) {
    std::string good = uniFontFile({{0x41, "0 0 64 64 re f\n"}});
    std::string noColon = good;
    noColon[noColon.find(":1\n")] = ';';
    std::string noSpace = good;
    // Joins code and offset of the only entry, "41 18", into the "41_18" that the error message
    // quotes.
    noSpace.replace(noSpace.find("41 "), 3, "41_");
    struct Case {
        const char* name;
        std::string file;
        int code;
        const char* message;
    };
    // Each case breaks one part of an otherwise valid file and names the error expected. The
    // oversized count replaces the ":0" line right behind the title, so the section's start offset
    // remains right.
    const Case cases[] = {
        {"bad first line", "UniFont Format Fil\n" + good.substr(good.find('\n') + 1), 14,
         "dpFontLoadUniFont"},
        {"no cross-reference start",
         uniFontFile({{0x41, "0 0 64 64 re f\n"}}, "<< >>\n", "zzzzzzzz"), 14,
         "XREF start missing from UniFont"},
        {"cross-reference start past the end", uniFontFile({{0x41, "x"}}, "<< >>\n", "7fffffff"),
         14, "XREF start missing from UniFont"},
        {"no count line", noColon, 14, "Offsets in UniFont"},
        {"a count the file cannot hold",
         uniFontFile({}, "<< >>\n")
             .replace(std::string("UniFont Format File 1.0\n").size(), 3, ":7fffffff\n"),
         14, "Offsets in UniFont"},
        {"an entry without its space", noSpace, 14, "Bad XREF entry '41_18'"},
        {"no dictionary", uniFontFile({{0x41, "0 0 64 64 re f\n"}}, "12\n"), 35,
         "Dictionary required for Unifont"},
        {"no FontMatrix", uniFontFile({{0x41, "0 0 64 64 re f\n"}}, "<< /A 1 >>\n"), 34,
         "No FontMatrix in UniFont"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadFile(c.file), nullptr);
        EXPECT_EQ(kvnErrorCode(), c.code);
        EXPECT_STREQ(kvnErrorText(), c.message);
        // A refused file must leave nothing with the document; otherwise the next case would get
        // the kept font instead of reading its own file.
        EXPECT_EQ(dpDocGetUniFont(doc), nullptr);
    }
    // A cross-reference cut short: three entries promised, two lines left
    // (the last one ends in the offset of the section).
    size_t start = good.find(":1\n");
    char tail[16];
    snprintf(tail, sizeof tail, "%08zx", start);
    // The second entry borrows the closing eight digits as its offset, so the file ends where the
    // third of the three promised entries should begin.
    EXPECT_EQ(LoadFile(good.substr(0, start) + ":3\n41 18\n42 " + tail), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_READ_FAILED);
    // Compares only the beginning of the message.
    EXPECT_EQ(std::string(kvnErrorText()).rfind("EOF reading UniXref", 0), 0u);
    // No file: nothing loaded, and no error.
    dpSetUnifontPath(at("absent").c_str());
    EXPECT_EQ(dpFontLoadUniFont(doc, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(UniFontTest, LoadsOnceAndDrawsGlyphsBoxesAndNoSpace) {
    // The glyphs are deliberately not in code order, and the space has a program of its own, which
    // the last check shows is ignored.
    RawFontStruct* raw = LoadFile(uniFontFile({{0x42, "0 0 64 128 re 64 0 64 64 re f\n"},
                                               {0x41, "0 -128 64 64 re f\n"},
                                               {0x20, "0 0 1 1 re f\n"}}));
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    EXPECT_EQ(raw->kind, DP_RAW_UNIFONT);
    // A second request answers the same record without the file.
    std::filesystem::remove(at("unifont"));
    EXPECT_EQ(dpFontLoadUniFont(doc, nullptr), raw);
    Box a, b, missing, space;
    ASSERT_TRUE(Glyph(raw, 0x41, &a));
    EXPECT_EQ(a.x0, 0);
    EXPECT_EQ(a.y0, -128);
    EXPECT_EQ(a.x1, 64);
    EXPECT_EQ(a.y1, -64);
    ASSERT_TRUE(Glyph(raw, 0x42, &b));
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.y0, 0);
    // Glyph 42 joins a rectangle 64 wide and 128 high with a square to its right, so the box is
    // 128 by 128 only if both subpaths are chained correctly.
    EXPECT_EQ(b.x1, 128);
    EXPECT_EQ(b.y1, 128);
    ASSERT_TRUE(Glyph(raw, 0xE000, &missing));
    EXPECT_EQ(missing.x0, 100);
    EXPECT_EQ(missing.y0, 100);
    EXPECT_EQ(missing.x1, 400);
    EXPECT_EQ(missing.y1, 400);
    EXPECT_FALSE(Glyph(raw, 0x20, &space));
}

TEST_F(UniFontTest, WithoutTheDocumentsUniFontNothingIsDrawn) {
    // A record of the right kind is not enough: the glyphs are looked up through the document,
    // which has loaded no UniFont here.
    RawFontStruct stray{};
    stray.kind = DP_RAW_UNIFONT;
    kvnErrorClear();
    EXPECT_EQ(dpUniFontGetGlyphPath(doc, nullptr, &stray, fp, 0x41), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(), "Unifont not loaded");
}

// The shipped file's "A" covers the pixels of GNU Unifont's glyph: 64 units
// a pixel, the baseline two pixels up from the bottom.
TEST_F(UniFontTest, ShippedLetterMatchesUnifontPixels) {
    std::ifstream hex(kUnifontHex);
    if (!hex) GTEST_SKIP() << "unifont package not installed";
    std::string line, bits;
    while (std::getline(hex, line))
        if (line.rfind("0041:", 0) == 0) bits = line.substr(5);
    // A glyph 8 pixels wide has 16 rows of two hexadecimal digits each, 32 in all; the loop below
    // relies on that size.
    ASSERT_EQ(bits.size(), 32u);
    Box pixels;
    for (int row = 0; row < 16; row++) {
        unsigned v = unsigned(std::stoul(bits.substr(size_t(row) * 2, 2), nullptr, 16));
        for (int col = 0; col < 8; col++) {
            // The highest bit is the leftmost pixel.
            if (!(v & (0x80u >> col))) continue;
            pixels.x0 = std::min(pixels.x0, float(col * 64));
            pixels.x1 = std::max(pixels.x1, float((col + 1) * 64));
            // Rows run from the top, and row 13 stands on the baseline: it covers y 0 to 64, while
            // row 14 covers -64 to 0 and row 0 reaches 896.
            pixels.y0 = std::min(pixels.y0, float((13 - row) * 64));
            pixels.y1 = std::max(pixels.y1, float((14 - row) * 64));
        }
    }
    dpSetUnifontPath(ZV_SOURCE_DIR "/resources/unimaps/unifont");
    RawFontStruct* raw = dpFontLoadUniFont(doc, nullptr);
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    Box a;
    ASSERT_TRUE(Glyph(raw, 'A', &a));
    EXPECT_EQ(a.x0, pixels.x0);
    EXPECT_EQ(a.y0, pixels.y0);
    EXPECT_EQ(a.x1, pixels.x1);
    EXPECT_EQ(a.y1, pixels.y1);
    Box missing;
    // The box for a missing character is the same with the shipped file as with the small one
    // built above.
    ASSERT_TRUE(Glyph(raw, 0xE000, &missing));
    EXPECT_EQ(missing.x0, 100);
    EXPECT_EQ(missing.y1, 400);
}

}  // namespace
