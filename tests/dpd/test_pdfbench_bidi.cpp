// "pdfbench bidi" and "pdfbench pdfafonts" on made and real files: a
// Hebrew line read in reading order and saved back drawing the same, and
// the font entries of the PDF/A pass held against qpdf and FreeType.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

class PdfBenchBidiTest : public PdfBenchFileTest {
protected:
    // The file saved back by "bidi --save" renders as its source at 72 dpi
    // and extracts the same text.
    void ExpectSavedBackAlike(const std::string& in) {
        std::string out = at("back.pdf");
        ProcResult r = procRun({bench(), "bidi", "--save", out, in});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(qpdfCheck(out).status, 0);
        ProcResult a = pdfToPpm(in, {"-r", "72"}), b = pdfToPpm(out, {"-r", "72"});
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        EXPECT_FALSE(a.out.empty());
        EXPECT_TRUE(a.out == b.out) << "the saved page draws differently";
        EXPECT_EQ(pdfToText(out).out, pdfToText(in).out);
    }
    // The objects of a file as qpdf writes them without object streams
    // (numbers as in `plain`, which the other look-ups then read).
    static std::map<int, std::string> AllObjects(const std::string& file,
                                                 const std::string& plain) {
        std::map<int, std::string> out;
        if (procRun({"qpdf", "--object-streams=disable", "--stream-data=preserve", file, plain})
                .status > 2)
            return out;
        std::string text = readTextFile(plain);
        // Each object from its "N 0 obj" to its "endobj" (stream data
        // passed over).
        for (size_t at = 0; (at = text.find(" 0 obj", at)) != std::string::npos;) {
            size_t start = text.rfind('\n', at);
            int n = atoi(text.c_str() + (start == std::string::npos ? 0 : start + 1));
            size_t end = text.find("endobj", at);
            size_t stream = text.find("stream", at);
            if (stream != std::string::npos && stream < end) end = stream;
            if (n > 0) out[n] = text.substr(at, end - at);
            at = text.find("endobj", at);
            if (at == std::string::npos) break;
        }
        return out;
    }
    // "pdfafonts" run on the file, its output checked by qpdf and read as
    // AllObjects reads it.
    void PdfaFonts(const std::string& in, const std::string& plain,
                   std::map<int, std::string>* all) {
        std::string out = at("pdfa.pdf");
        ProcResult r = procRun({bench(), "pdfafonts", in, out});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(qpdfCheck(out).status, 0);
        *all = AllObjects(out, plain);
    }
    // Numbers of the objects holding `needle`.
    static std::vector<int> Objects(const std::map<int, std::string>& all,
                                    const std::string& needle) {
        std::vector<int> out;
        for (const auto& [n, text] : all)
            if (text.find(needle) != std::string::npos) out.push_back(n);
        return out;
    }
    // The value after "/KEY " (up to the next blank, or the rest).
    static std::string Value(const std::string& text, const std::string& key) {
        size_t at = text.find("/" + key + " ");
        if (at == std::string::npos) return "";
        at += key.size() + 2;
        size_t end = text.find_first_of(" \n>", at);
        return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    // The object number of "/KEY N 0 R"; 0 without one.
    static int Ref(const std::string& text, const std::string& key) {
        size_t at = text.find("/" + key + " ");
        if (at == std::string::npos) return 0;
        const char* p = text.c_str() + at + key.size() + 2;
        char* end = nullptr;
        long n = strtol(p, &end, 10);
        return end && strncmp(end, " 0 R", 4) == 0 ? int(n) : 0;
    }
};

TEST_F(PdfBenchBidiTest, HebrewLineInReadingOrderSavesBackAlike) {
    const char* dejavu = "/usr/share/fonts/truetype/dejavu";
    if (!fs::exists(std::string(dejavu) + "/DejaVuSans.ttf")) GTEST_SKIP() << "no DejaVu Sans";
    PdfBuild blank;
    blank.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    blank.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    blank.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 760] /Resources << >> "
        "/Contents 4 0 R >>";
    blank.objects[4] = PdfBuild::stream("", "");
    writeTextFile(at("blank.pdf"), blank.classic());
    std::string page = at("hebrew.pdf");
    // "abc " and shalom in display order: final mem leftmost.
    ProcResult made = procRun({bench(), "embedfont", "--font-path", dejavu, at("blank.pdf"), page,
                               "DejaVuSans", "abc \u05DD\u05D5\u05DC\u05E9"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    ProcResult r = procRun({bench(), "bidi", page});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("line\t1\t1\tdir=2\tabc \u05E9\u05DC\u05D5\u05DD"), std::string::npos)
        << r.out;
    r = procRun({bench(), "bidi", "--nobidi", page});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("line\t1\t1\tdir=0\tabc \u05DD\u05D5\u05DC\u05E9"), std::string::npos)
        << r.out;
    ExpectSavedBackAlike(page);
    // The page's content was written again, in display order.
    ASSERT_EQ(
        procRun({"qpdf", "--qdf", "--object-streams=disable", at("back.pdf"), at("q.pdf")}).status,
        0);
    const std::string written = readTextFile(at("q.pdf"));
    EXPECT_NE(written.find("/Type /Galley"), std::string::npos);
    EXPECT_NE(written.find("05dd05d505dc05e9"), std::string::npos);
    EXPECT_EQ(written.find("05e905dc05d505dd"), std::string::npos);
}

TEST_F(PdfBenchBidiTest, ArabicFileSavesBackAlike) {
    std::string in = corpus("habibi.pdf");
    if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
    ExpectSavedBackAlike(in);
}

TEST_F(PdfBenchBidiTest, PdfaFontsCoverTheTrueTypePrograms) {
    std::string in = corpus("habibi.pdf");
    if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
    const std::string plain = at("plain.pdf");
    std::map<int, std::string> all;
    ASSERT_NO_FATAL_FAILURE(PdfaFonts(in, plain, &all));
    std::vector<int> kids = Objects(all, "/Subtype /CIDFontType2");
    ASSERT_EQ(kids.size(), 2u);
    FT_Library ft = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    for (int kid : kids) {
        SCOPED_TRACE(kid);
        std::string text = all[kid];
        EXPECT_NE(text.find("/CIDToGIDMap /Identity"), std::string::npos) << text;
        std::string descriptor = all[Ref(text, "FontDescriptor")];
        int set = Ref(descriptor, "CIDSet"), program = Ref(descriptor, "FontFile2");
        ASSERT_GT(set, 0) << descriptor;
        ASSERT_GT(program, 0) << descriptor;
        std::string bits = object(plain, set, true);
        std::string bytes = object(plain, program, true);
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Memory_Face(ft, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                     FT_Long(bytes.size()), 0, &face),
                  0);
        const long glyphs = face->num_glyphs;
        FT_Done_Face(face);
        // Identity: every glyph's CID, and nothing past the program.
        EXPECT_EQ(bits.size(), size_t((glyphs - 1) / 8 + 1));
        for (long c = 1; c < glyphs; c++)
            EXPECT_TRUE(uint8_t(bits[size_t(c / 8)]) & (0x80 >> (c % 8))) << "CID " << c;
    }
    FT_Done_FreeType(ft);
}

TEST_F(PdfBenchBidiTest, PdfaFontsKeepCidToGidMaps) {
    std::string in = corpus("google-doc-document.pdf");
    if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
    std::map<int, std::string> converted;
    ASSERT_NO_FATAL_FAILURE(PdfaFonts(in, at("plain.pdf"), &converted));
    auto maps = [](const std::map<int, std::string>& all) {
        std::multiset<std::string> out;
        for (int n : Objects(all, "/Subtype /CIDFontType2")) {
            std::string v = Value(all.at(n), "CIDToGIDMap");
            out.insert(v.empty() ? "-" : v[0] == '/' ? v : "stream");
        }
        return out;
    };
    std::multiset<std::string> before = maps(AllObjects(in, at("source.pdf")));
    std::multiset<std::string> after = maps(converted);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(after, before);
}

TEST_F(PdfBenchBidiTest, PdfaFontsNameTheGlyphsOfType1CPrograms) {
    std::string in = corpus("GeoTopo-komprimiert.pdf");
    if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
    const std::string plain = at("plain.pdf");
    std::map<int, std::string> all;
    ASSERT_NO_FATAL_FAILURE(PdfaFonts(in, plain, &all));
    FT_Library ft = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    // Every Type 1C font of this file is in its pages' resources (pdffonts
    // lists them all), and 14 of their descriptors have no CharSet before
    // the pass: each must have one after it.
    int checked = 0;
    for (int n : Objects(all, "/FontFile3")) {
        const std::string& descriptor = all[n];
        const bool type1C = all[Ref(descriptor, "FontFile3")].find("/Type1C") != std::string::npos;
        size_t at = descriptor.find("/CharSet (");
        if (at == std::string::npos) {
            EXPECT_FALSE(type1C) << "descriptor " << n << " has no CharSet";
            continue;
        }
        at += 10;
        const std::string charSet = descriptor.substr(at, descriptor.find(')', at) - at);
        std::string bytes = object(plain, Ref(descriptor, "FontFile3"), true);
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Memory_Face(ft, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                     FT_Long(bytes.size()), 0, &face),
                  0);
        std::vector<std::string> names;
        for (long g = 0; g < face->num_glyphs; g++) {
            char name[128] = "";
            FT_Get_Glyph_Name(face, FT_UInt(g), name, sizeof name);
            if (std::string(name) != ".notdef") names.push_back(name);
        }
        FT_Done_Face(face);
        std::sort(names.begin(), names.end());
        std::string expected;
        for (const std::string& s : names) expected += "/" + s;
        EXPECT_EQ(charSet, expected) << "descriptor " << n;
        checked++;
    }
    FT_Done_FreeType(ft);
    EXPECT_GT(checked, 10);
}

}  // namespace

namespace {

// "tlines --bidi" shapes the Arabic of the sample files and leaves their
// Latin alone: a char with clusters shows "gid=G own=O"; without the flag
// none does. "replace --bidi" edits the file (shaped, reflowed and shaped
// again) and saves it sound.
TEST_F(PdfBenchBidiTest, TlinesAndReplaceWithBidi) {
    for (const char* name : {"habibi.pdf", "habibi-oneline-cmap.pdf"}) {
        SCOPED_TRACE(name);
        std::string in = corpus(name);
        if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
        ProcResult plain = procRun({bench(), "tlines", in});
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.out.find(" gid="), std::string::npos);
        ProcResult r = procRun({bench(), "tlines", "--bidi", in});
        ASSERT_EQ(r.status, 0) << r.err;
        int latin = 0, words = 0;
        for (const std::string& l : lines(r.out)) {
            // The code the file maps to the whole Arabic word keeps its glyph:
            // shaping its first letter would draw that letter instead.
            if (l.rfind("c 062D+064E", 0) == 0) {
                words++;
                EXPECT_EQ(l.find(" gid="), std::string::npos) << l;
            }
            if (l.rfind("c 00", 0) != 0) continue;
            const int u = int(strtol(l.c_str() + 2, nullptr, 16));
            if (!isalpha(u)) continue;
            latin++;
            EXPECT_EQ(l.find(" gid="), std::string::npos) << l;
        }
        EXPECT_EQ(latin, 5);
        EXPECT_EQ(words, 2);
        std::string out = at("replaced.pdf");
        ProcResult e = procRun({bench(), "replace", "--bidi", in, "1", "abibi", "abibti", out});
        ASSERT_EQ(e.status, 0) << e.out << e.err;
        EXPECT_NE(e.out.find("replaced page=1 line=1"), std::string::npos) << e.out;
        EXPECT_EQ(qpdfCheck(out).status, 0);
    }
}

}  // namespace
