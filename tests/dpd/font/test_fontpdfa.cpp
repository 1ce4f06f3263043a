// The PDF/A font pass on made documents: CIDSet streams of the CIDs the
// text shows and the program holds, the CIDToGIDMap a CIDFontType2 font
// lacks, one record per font, and the CharSet of a Type 1 program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpdfa.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// A TrueType program of `glyphs` glyphs besides glyph 0.
std::string Program(int glyphs) {
    // Glyph i gets its second point at x = 100 + 10 * i, so no two outlines are alike. Program(3)
    // thus has glyphs 1, 2 and 3 as three different triangles.
    std::vector<std::string> outlines;
    for (int i = 0; i < glyphs; i++)
        outlines.push_back(
            fb::simpleGlyph({{{0, 0, true}, {100 + 10 * i, 0, true}, {100, 100, true}}}));
    return fb::glyfProgram(outlines);
}

// The CIDToGIDMap stream bytes of the pairs (CID, glyph).
std::string CidMap(const std::vector<std::pair<int, int>>& pairs) {
    // The map has to reach the highest CID, so its length is 2 * (top + 1) bytes. With no pairs it
    // would still be two zero bytes, which is a map for CID 0; callers that want no map pass an
    // empty string to Doc instead.
    int top = 0;
    for (auto& [cid, gid] : pairs) top = std::max(top, cid);
    // Zero filling sends the CIDs between the given pairs to glyph 0. For the pairs (1, 1), (2,
    // 2), (9, 3) the string is 20 bytes long and CIDs 3 to 8 read as glyph 0.
    std::string bytes(size_t(2 * (top + 1)), '\0');
    for (auto& [cid, gid] : pairs) {
        // Glyph numbers go in high byte first, as a CIDToGIDMap stream wants them. CID 9 to glyph
        // 3 writes 0 at byte 18 and 3 at byte 19.
        bytes[size_t(2 * cid)] = char(gid >> 8);
        bytes[size_t(2 * cid + 1)] = char(gid & 0xFF);
    }
    return bytes;
}

// Fixture whose documents have fixed object numbers: 10 is the Type 0 font, 11 its descendant, 12
// the descriptor, 13 the program and 14 the optional map. The accessors below fetch 11 and 12 by
// number, so a renumbering in Doc must be followed there.
class FontPdfaTest : public DocFileTest {
protected:
    // Each page's Contents an array whose second entry is no stream: the
    // text shows, but the page never parses cleanly.
    bool brokenContents = false;
    // Pages showing the hex code runs (one Tj each) in a Type 0 font with
    // Identity-H over a CIDFontType2 of the program; `map` empty: none.
    DPDOC* Doc(const std::vector<std::vector<std::string>>& pages, const std::string& program,
               const std::string& map) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        std::string kids;
        // Pages take even numbers from 20 and their contents the odd number after, so the first
        // page is 20 with contents 21 and the second 22 with 23. They stay clear of the font
        // objects 10 to 14.
        int n = 20;
        for (const auto& runs : pages) {
            // A page with no runs still selects F1 with Tf but shows nothing. NoTextChangesNothing
            // depends on that difference between naming a font and drawing with it.
            std::string content = "BT /F1 12 Tf 100 700 Td";
            for (const std::string& r : runs) content += " <" + r + "> Tj";
            content += " ET";
            b.objects[n] =
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources "
                "<< /Font << /F1 10 0 R >> >> /Contents " +
                (brokenContents ? "[" + std::to_string(n + 1) + " 0 R 5]"
                                : std::to_string(n + 1) + " 0 R") +
                " >>";
            b.objects[n + 1] = PdfBuild::stream("", content);
            kids += std::to_string(n) + " 0 R ";
            n += 2;
        }
        b.objects[2] =
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
        // Identity-H reads two bytes per code and takes the code as the CID, so the hex run
        // 000100020009 shows CIDs 1, 2 and 9.
        b.objects[10] =
            "<< /Type /Font /Subtype /Type0 /BaseFont /AAAAAA+Test /Encoding /Identity-H "
            "/DescendantFonts [11 0 R] >>";
        b.objects[11] =
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AAAAAA+Test "
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 "
            ">> /FontDescriptor 12 0 R /DW 500" +
            std::string(map.empty() ? "" : " /CIDToGIDMap 14 0 R") + " >>";
        b.objects[12] =
            "<< /Type /FontDescriptor /FontName /AAAAAA+Test /Flags 4 /FontBBox [0 "
            "0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 "
            "/StemV 80 /FontFile2 13 0 R >>";
        b.objects[13] = PdfBuild::stream("", program);
        if (!map.empty()) b.objects[14] = PdfBuild::stream("", map);
        return Open(b.classic());
    }
    DPDict* Descendant() { return dpObjAsDict(Get(11)); }
    DPDict* Descriptor() { return dpObjAsDict(Get(12)); }
    // The CIDSet stream's bytes, empty without one.
    std::string CidSet() {
        // The raw value is wanted here, since the set must be an indirect stream: a value that is
        // not a reference gives the same empty string as a missing entry. A stream that fails to
        // reset does too.
        DPObj* ref = dpDictRawValue(Descriptor(), "CIDSet");
        if (!ref || ref->type != DP_REF) return "";
        DPObj* v = dpDocResolve(doc, ref);
        if (!v || v->type != DP_STREAM) return "";
        std::string out;
        if (dpStreamReset(v->u.stream)) return "";
        char buffer[256];
        // Reads in pieces of up to 256 bytes and stops at zero or a negative count, so a read
        // error ends the loop with the bytes gathered so far.
        for (int64_t n; (n = dpStreamRead(v->u.stream, buffer, sizeof buffer)) > 0;)
            out.append(buffer, size_t(n));
        return out;
    }
    static std::string Hex(const std::string& bytes) {
        std::string out;
        char b[4];
        // The bytes are taken as unsigned char because a negative char would be widened and
        // printed with more than two digits, past what the four-byte buffer can show.
        for (unsigned char c : bytes) {
            snprintf(b, sizeof b, "%02X", c);
            out += b;
        }
        return out;
    }
};

TEST_F(FontPdfaTest, CidSetsAndMaps) {
    // A CIDSet bit stands for one CID, highest bit first. CIDs 1, 2 and 9 give 0110 0000 0100
    // 0000, or 6040. In the Identity case CIDs 1 to 9 are set though one is shown, and CID 0 is
    // not, hence 7FC0. In the last case CID 12 is past the end of the map but shown on page two,
    // so its bit (08 in the second byte) is set.
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> pages;
        int glyphs;
        std::vector<std::pair<int, int>> map;  // none: no CIDToGIDMap
        const char* cidSet;                    // hex
        int streams;                           // new objects the pass made
        const char* cidToGid;                  // "Identity", or "stream"
    } cases[] = {
        {"CIDs 1, 2, 9 of a program holding those",
         {{"000100020009"}},
         3,
         {{1, 1}, {2, 2}, {9, 3}},
         "6040",
         1,
         "stream"},
        {"an Identity program of 9 glyphs, one shown", {{"0001"}}, 9, {}, "7FC0", 1, "Identity"},
        {"two runs in one font make one record",
         {{"0001", "0002"}},
         3,
         {{1, 1}, {2, 2}, {9, 3}},
         "6040",
         1,
         "stream"},
        {"one font on two pages: both pages' CIDs",
         {{"0001"}, {"000C"}},
         1,
         {{1, 1}},
         "4008",
         1,
         "stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Doc(c.pages, Program(c.glyphs), c.map.empty() ? "" : CidMap(c.map)), nullptr);
        // Asking for an object number uses one up, so the pass's own objects are counted as the
        // gap between two such calls less one: 30 before and 32 after means one object, 31, was
        // made.
        DPObjId before = dpDocNewObjId(doc);
        kvnErrorClear();  // each case starts clean
        ASSERT_EQ(dpDocConvertFontsToPDFA(doc), 0) << kvnErrorText();
        EXPECT_EQ(Hex(CidSet()), c.cidSet);
        EXPECT_EQ(int(dpObjIdNumber(dpDocNewObjId(doc)) - dpObjIdNumber(before)) - 1, c.streams);
        DPObj* map = dpDictRawValue(Descendant(), "CIDToGIDMap");
        ASSERT_NE(map, nullptr);
        // The Identity case stores a name and so adds no object, which is why its count of new
        // objects is 1 as well: the CIDSet stream alone.
        EXPECT_EQ(std::string(dpObjIsName(map, "Identity") ? "Identity" : "stream"), c.cidToGid);
        EXPECT_EQ(dpDictRawValue(Descriptor(), "CharSet"), nullptr);
    }
}

TEST_F(FontPdfaTest, NoTextChangesNothing) {
    ASSERT_NE(Doc({{}}, Program(3), ""), nullptr);
    DPObjId before = dpDocNewObjId(doc);
    EXPECT_EQ(dpDocConvertFontsToPDFA(doc), 0);
    // Two requests that follow each other directly differ by 1, so this shows that the pass took
    // no object number in between.
    EXPECT_EQ(dpObjIdNumber(dpDocNewObjId(doc)), dpObjIdNumber(before) + 1);
    EXPECT_EQ(dpDictRawValue(Descriptor(), "CIDSet"), nullptr);
    EXPECT_EQ(dpDictRawValue(Descendant(), "CIDToGIDMap"), nullptr);
}

TEST_F(FontPdfaTest, ProgramThatDoesNotLoadIsSkippedWithItsError) {
    ASSERT_NE(Doc({{"0001"}}, "not a font program", ""), nullptr);
    kvnErrorClear();  // the pass starts clean
    EXPECT_EQ(dpDocConvertFontsToPDFA(doc), 0);
    // The pass returns 0 yet leaves the load error set. The error was cleared just before, so a
    // nonzero code here can come from the pass alone.
    EXPECT_NE(kvnErrorCode(), 0);
    EXPECT_EQ(dpDictRawValue(Descriptor(), "CIDSet"), nullptr);
    EXPECT_EQ(dpDictRawValue(Descendant(), "CIDToGIDMap"), nullptr);
}

// The used chars of a page that does not parse cannot all be known: the
// pass ends with that error and adds nothing, rather than a CIDSet that
// misses chars.
TEST_F(FontPdfaTest, UsedCharsThatCannotBeCollectedEndThePass) {
    // Must be set before Doc runs, since Doc reads it while writing each page's Contents entry.
    brokenContents = true;
    ASSERT_NE(Doc({{"0001", "0002"}}, Program(3), ""), nullptr);
    kvnErrorClear();
    EXPECT_EQ(dpDocConvertFontsToPDFA(doc), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "Contents array must contain streams");
    EXPECT_EQ(dpDictRawValue(Descriptor(), "CIDSet"), nullptr);
    EXPECT_EQ(dpDictRawValue(Descendant(), "CIDToGIDMap"), nullptr);
}

TEST_F(FontPdfaTest, CidSetBitsAndOrder) {
    struct Case {
        std::vector<uint16_t> cids;
        // The length is the highest CID / 8 + 1 bytes. CIDs 7 and 8 fall on either side of a byte
        // border and give 01 80, and CID 15 alone still needs a zero byte in front.
        const char* hex;
    } cases[] = {{{1, 2, 9}, "6040"}, {{0}, "80"}, {{7, 8}, "0180"}, {{15}, "0001"}};
    for (const Case& c : cases) {
        uint8_t* bytes = nullptr;
        size_t n = 0;
        dpCIDSetBits(c.cids.data(), c.cids.size(), &bytes, &n);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(bytes), n)), c.hex);
        // The bit buffer is handed over to the caller, who releases it with free.
        free(bytes);
    }
    EXPECT_EQ(cmpUInt16(1, 2), -1);
    EXPECT_EQ(cmpUInt16(2, 1), 1);
    EXPECT_EQ(cmpUInt16(2, 2), 1);
}

TEST_F(FontPdfaTest, Type1CharSet) {
    // The document matters here just as the owner that dpDictCreate needs for the glyph
    // dictionary; its font is not used.
    ASSERT_NE(Doc({{}}, Program(1), ""), nullptr);
    RawFontStruct raw{};
    raw.kind = DP_RAW_TYPE1;
    raw.charStrings = dpDictCreate(doc);
    ASSERT_NE(raw.charStrings, nullptr);
    // The names go in out of order and with .notdef among them, so the expected /A/B shows both
    // that the result is sorted and that .notdef is left out.
    for (const char* name : {"B", ".notdef", "A"})
        ASSERT_EQ(dpDictPutInt(raw.charStrings, name, 1), 0);
    DPFont font{};
    dpFontSetRawFont(&font, &raw);
    char* text = dpFontProgramCharSetAlloc(&font);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "/A/B");
    free(text);
    // A font record with no program set gives null rather than an empty string.
    DPFont none{};
    EXPECT_EQ(dpFontProgramCharSetAlloc(&none), nullptr);
}

}  // namespace
