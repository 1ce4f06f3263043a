// "pdfbench setunicode", "unigid" and "replacefont" on real and made files,
// their outputs held against qpdf, pdftotext and pdffonts.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

using PdfBenchFontMapsTest = PdfBenchFileTest;

TEST_F(PdfBenchFontMapsTest, SetUnicodeChangesTheExtractedText) {
    std::string in = corpus("libre-office-link.pdf");
    if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
    std::string out = at("out.pdf");
    ProcResult r = procRun({bench(), "setunicode", in, out, "10", "0D", "U+00E9"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The line reports the old and new value: code 0D read as the letter e and now reads as e with
    // an acute accent.
    EXPECT_NE(r.out.find("code=0D was=U+0065 now=U+00E9"), std::string::npos) << r.out;
    EXPECT_EQ(qpdfCheck(out).status, 0);
    ProcResult text = pdfToText(out);
    ASSERT_EQ(text.status, 0);
    // Both letters e in "awesome" change, since the new value belongs to the code and not to one
    // place in the text.
    EXPECT_NE(text.out.find("This is a link to an aw\u00e9som\u00e9 blog."), std::string::npos)
        << text.out;

    // Several values: one code reads as two letters.
    ASSERT_EQ(procRun({bench(), "setunicode", in, out, "10", "0D", "U+0065", "U+0301"}).status, 0);
    // Only the letters before the changed one are looked for, so this holds whether e and the
    // combining accent U+0301 come out as two characters or as one.
    EXPECT_NE(pdfToText(out).out.find("aw"), std::string::npos);
    // ZZ is not hexadecimal. The command ends with 2 here, while the bad map texts given to unigid
    // below end with 1.
    EXPECT_EQ(procRun({bench(), "setunicode", in, out, "10", "0D", "U+ZZ"}).status, 2);
}

TEST_F(PdfBenchFontMapsTest, UniGidMapReachesTheSavedFont) {
    std::string in = corpus("habibi.pdf");
    if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
    std::string out = at("out.pdf");
    // The map text is cid:gid:uni in hexadecimal: CID E003 shows glyph 1F4, which is 500, and
    // reads as U+20AC. Object 16 is the font.
    ProcResult r = procRun({bench(), "unigid", in, out, "16", "E003:1F4:20AC"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("entries=1\nresult=0\n"), std::string::npos) << r.out;
    EXPECT_EQ(qpdfCheck(out).status, 0);

    std::string font = object(out, 16);
    // A failed find becomes -1 in an int, which the next check catches.
    int kidsAt = int(font.find("/DescendantFonts [ "));
    ASSERT_GE(kidsAt, 0) << font;
    // The searched text is 19 characters long, so this points at the kid's object number, and atoi
    // stops at the space after it.
    int kid = atoi(font.c_str() + kidsAt + 19);
    int map = ref(object(out, kid), "CIDToGIDMap");
    ASSERT_GT(map, 0) << object(out, kid);
    std::string bytes = object(out, map, true);
    // The map holds two bytes for each CID from 0 to F8FF, 127488 bytes in all.
    ASSERT_EQ(bytes.size(), size_t(2 * 0xF900));
    // Entries are stored high byte first. The casts to uint8_t matter because a plain char may be
    // signed, and a byte of 80 hex or more would then spoil the sum.
    auto gid = [&bytes](int cid) {
        return int(uint8_t(bytes[size_t(2 * cid)])) << 8 | int(uint8_t(bytes[size_t(2 * cid + 1)]));
    };
    EXPECT_EQ(gid(0xE003), 500);
    bool identity = true;
    // The loop ends at the first CID that differs, so identity stays true only if all CIDs below
    // the new entry map to themselves.
    for (int cid = 0; cid < 0xE003 && identity; cid++) identity = gid(cid) == cid;
    EXPECT_TRUE(identity) << "every CID below 0xE003 shows its own glyph";

    int toUnicode = ref(font, "ToUnicode");
    ASSERT_GT(toUnicode, 0);
    std::string cmap = object(out, toUnicode, true);
    // The new pair must stand in the same CMap as the longer mapping checked next, where one CID
    // reads as seven UTF-16 units.
    EXPECT_NE(cmap.find("<E003> <20AC>"), std::string::npos);
    EXPECT_NE(cmap.find("<03A3> <062D064E0628064A0628064A0020>"), std::string::npos);
    EXPECT_NE(cmap.find("/CMapName /DWGDXP+TimesNewRoman-UCS def"), std::string::npos);
    // The extra entry must leave the text of the document as it was.
    EXPECT_EQ(pdfToText(out).out, pdfToText(in).out);
}

TEST_F(PdfBenchFontMapsTest, UniGidRefusesBadMapTexts) {
    std::string in = corpus("habibi.pdf");
    if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
    std::string out = at("bad.pdf");
    // The first text lacks its third part, 120AC has more than four digits, F900 is one past the
    // last CID of the map checked above, and the last text starts with bytes that are no digits.
    for (const char* text :
         {"E003:1F4", "E003:3F5:20AC", "E003:1F4:120AC", "F900:1:1", "\x01\xff:"}) {
        SCOPED_TRACE(text);
        ProcResult r = procRun({bench(), "unigid", in, out, "16", text});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("result=14 pendingToMapping: Expected cid:gid:uni but go '"),
                  std::string::npos)
            << r.out;
        // All rounds name the same output, so a file written by one of them would make this check
        // fail.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(PdfBenchFontMapsTest, ReplaceFontPutsOneFontForAnother) {
    const char* fonts = "/usr/share/fonts/truetype/liberation2";
    if (!fs::exists(fonts)) GTEST_SKIP() << "Liberation fonts not installed";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    // Pages 3 and 4 take contents 6 and 7 (p + 3) and share resource object 5, so both draw with
    // the one font object 10.
    for (int p : {3, 4})
        b.objects[p] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources 5 0 R "
            "/Contents " +
            std::to_string(p + 3) + " 0 R >>";
    b.objects[5] = "<< /Font << /F1 10 0 R >> >>";
    b.objects[6] = PdfBuild::stream("", "BT /F1 18 Tf 20 100 Td (Hello world) Tj ET");
    b.objects[7] = PdfBuild::stream("", "BT /F1 18 Tf 20 100 Td (Second page) Tj ET");
    b.objects[10] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    std::string in = at("in.pdf"), out = at("out.pdf");
    writeTextFile(in, b.classic());

    // With --simple the replacement succeeds; the run further down differs only in leaving it out
    // and is refused.
    ProcResult r = procRun({bench(), "replacefont", "--font-path", fonts, "--simple", in, out,
                            "Helvetica", "Liberation Sans"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Font 10 is reported once although two pages use it.
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"replaced 10", "result=0"}));
    EXPECT_EQ(qpdfCheck(out).status, 0);
    ProcResult listed = pdfFonts(out);
    std::vector<std::string> rows = lines(listed.out);
    // pdffonts prints two heading lines first, so three rows mean one font and rows[2] describes
    // it.
    ASSERT_EQ(rows.size(), 3u) << listed.out;
    EXPECT_NE(rows[2].find("Liberation Sans"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("TrueType"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find(" yes "), std::string::npos) << "embedded: " << rows[2];
    EXPECT_EQ(pdfToText(out).out, pdfToText(in).out);

    // The first run's output has to go, or the last check could not tell whether the refused run
    // wrote a file.
    fs::remove(out);
    r = procRun(
        {bench(), "replacefont", "--font-path", fonts, in, out, "Helvetica", "Liberation Sans"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("result=35 Font "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" cannot replace Helvetica"), std::string::npos) << r.out;
    // The refusal must come without any report of a replaced font.
    EXPECT_EQ(r.out.find("replaced"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
