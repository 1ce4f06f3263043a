// Text decoding: shown strings to codes, codes to Unicode (ToUnicode with
// ligature folding and box splitting, glyph names through PDFDocEncoding,
// symbol fonts, the WinAnsi case fix-up), space codes, PDFDocEncoding and its
// fall-backs, the glyph-list Unicode table, and the fonts of sample files.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/cmap/dppdfdoc.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"

namespace {

// Checks the way from the bytes a PDF shows, through character codes, to Unicode. Most tests write
// a one-page PDF with its fonts from object 10 on and its ToUnicode stream as object 20, load a
// font and compare the decoded units. Codes builds the input list, dpFontCodesToUnicode turns it
// into a new list, and Values reads that back as a string. A font keeps state between calls, such
// as cached values, space entries and a corrected CMap, so the order of the checks within a test
// matters. The error state is shared too and is cleared before a step whose error is checked.
struct Box {
    float x0, x1;
};

// A heap code string of the codes, each with the box 0-30 (or the given one).
CharString* Codes(const std::vector<uint16_t>& codes, Box box = {0, 30}) {
    // An empty list still gets room for one entry, so the allocation is never of size zero; the
    // count then stays 0.
    CharString* cs = csalloc(codes.size() ? codes.size() : 1, nullptr);
    for (size_t i = 0; i < codes.size(); i++) {
        CharStringEntry& e = cs->chars[i];
        // Decoding replaces code with the Unicode value, while code2 goes on naming the source
        // code, as the ligature test checks.
        e.code = e.code2 = codes[i];
        e.x0 = box.x0;
        e.x1 = box.x1;
        e.y0 = -2;
        e.y1 = 8;
    }
    cs->count = codes.size();
    return cs;
}

// A null list reads as an empty string, so a test that must tell the two apart has to check the
// pointer itself.
std::u16string Values(const CharString* cs) {
    std::u16string s;
    for (uint64_t i = 0; cs && i < cs->count; i++) s += char16_t(cs->chars[i].code);
    return s;
}

// Compatibility normalization makes different spellings equal: U+FB01 and the two letters "fi"
// both become "fi", and U+00A0 becomes a plain space.
std::u16string Nfkc(const std::u16string& s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString out = n->normalize(icu::UnicodeString(s.data(), int32_t(s.size())), status);
    return std::u16string(reinterpret_cast<const char16_t*>(out.getBuffer()), size_t(out.length()));
}

// A ToUnicode stream of one-byte codes with the given mapping blocks.
std::string ToUnicode(const std::string& blocks, const std::string& space = "<00> <FF>") {
    // The code space range sets the code length: "<00> <FF>" declares one-byte codes, "<0000>
    // <FFFF>" two-byte ones.
    return PdfBuild::stream("",
                            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "/CMapName /T def 1 begincodespacerange " +
                                space + " endcodespacerange\n" + blocks +
                                "\nendcmap CMapName currentdict /CMap defineresource pop end end");
}

class ToUnicodeTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps");
        kvnErrorClear();  // the names file beside the CMaps is not needed here
    }
    // Font dictionaries as objects 10, 11, …; `extra` adds numbered objects.
    DPDOC* OpenFonts(const std::vector<std::string>& fonts,
                     const std::map<int, std::string>& extra = {}) {
        PdfBuild b = onePage();
        for (size_t i = 0; i < fonts.size(); i++) b.objects[int(10 + i)] = fonts[i];
        // The extra objects go in last, so one with a font's number would replace that font; using
        // 20 for the stream leaves room for ten fonts.
        for (auto& [n, text] : extra) b.objects[n] = text;
        return Open(b.classic("/Root 1 0 R"));
    }
    // Takes the object number, not the position in the list: the second font is 11. A returned
    // font may still have left an error behind.
    DPFont* Load(int n) { return dpFontLoadFromDict(doc, dpObjAsDict(Get(uint32_t(n)))); }
    // Frees both lists, so callers get a plain string. A failed decoding shows up as an empty one.
    std::u16string Decode(DPFont* f, const std::vector<uint16_t>& codes) {
        CharString* in = Codes(codes);
        CharString* out = dpFontCodesToUnicode(f, in);
        std::u16string s = Values(out);
        free(out);
        free(in);
        return s;
    }
    // The font is a simple one, so a code is a single byte. The text in rest supplies the encoding
    // and ToUnicode keys under test.
    static std::string Simple(const std::string& rest) {
        return "<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica " + rest + " >>";
    }
};

TEST_F(ToUnicodeTest, LigaturesFoldAndLongerDestinationsSplitTheBox) {
    std::string units200;
    for (int i = 0; i < 200; i++) units200 += "0078";
    ASSERT_NE(OpenFonts({Simple("/ToUnicode 20 0 R")},
                        {{20, ToUnicode("6 beginbfchar <01> <00660069> <02> <006100620063>\n"
                                        "<03> <0044005A> <04> <01660069> <05> <" +
                                        units200 + "> <06> <0044017D> endbfchar")}}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    CharString* in = Codes({1, 2, 3, 4, 5});
    CharString* out = dpFontCodesToUnicode(f, in);
    ASSERT_NE(out, nullptr);
    // Code 1 folds to one entry, code 2 gives three, code 3 folds to one, code 4 gives two and
    // code 5 is cut to 100, which makes 107.
    ASSERT_EQ(out->count, 1u + 3u + 1u + 2u + 100u) << "200 units are cut to 100";
    EXPECT_EQ(out->chars[0].code, 0xFB01);
    EXPECT_EQ(out->chars[0].code2, 1);
    EXPECT_FLOAT_EQ(out->chars[0].x0, 0);
    EXPECT_FLOAT_EQ(out->chars[0].x1, 30) << "the ligature keeps the code's box";
    // The box from 0 to 30 is shared out evenly, 10 units to a letter, and the vertical extent is
    // copied unchanged.
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out->chars[1 + k].code, u"abc"[k]);
        EXPECT_FLOAT_EQ(out->chars[1 + k].x0, 10.0f * float(k));
        EXPECT_FLOAT_EQ(out->chars[1 + k].x1, 10.0f * float(k + 1));
        EXPECT_FLOAT_EQ(out->chars[1 + k].y0, -2);
        EXPECT_FLOAT_EQ(out->chars[1 + k].y1, 8);
    }
    // Entry 4 comes after the one entry of code 1 and the three of code 2.
    EXPECT_EQ(out->chars[4].code, 0x01F1) << "DZ folds to U+01F1";
    EXPECT_EQ(out->chars[5].code, 0x0166) << "U+0166 has no Windows-1252 byte: no fold";
    EXPECT_EQ(out->chars[6].code, u'i');
    EXPECT_EQ(out->chars[7].code, u'x');
    free(out);
    free(in);
    EXPECT_EQ(Decode(f, {6}), u"\u01C4") << "D and Z caron (0x8E) fold to DŽ";

    EXPECT_EQ(dpLigatureLookup("ff"), 0xFB00);
    EXPECT_EQ(dpLigatureLookup("zz"), -1);
    EXPECT_EQ(dpCMapUnicodeToCode(f->toUnicode, f, 0xFB01), 1)
        << "a destination spelling fi answers for the ligature";
    // Filled with -1 beforehand, so an entry the look-up does not write can be told from a code.
    // Here code 3 alone spells U+01F1, and entry 1 must still be -1.
    int32_t codes[21];
    std::fill(codes, codes + 21, -1);
    dpCMapUnicodeToCodes(f->toUnicode, f, 0x01F1, codes);
    EXPECT_EQ(codes[0], 3);
    EXPECT_EQ(codes[1], -1);
}

TEST_F(ToUnicodeTest, ManyCodesOfTwoUnitsDecodeInOnePass) {
    // 4,000 records besides code 0x41: a look-up that scanned them all per
    // code would take 400 million steps.
    constexpr int kRecords = 4000;
    std::string blocks = "1 beginbfchar <0041> <00410042> endbfchar\n";
    char entry[40];
    // Records go out in blocks of 100, and a block is closed at its last record, so kRecords has
    // to be a multiple of 100.
    for (int i = 0; i < kRecords; i++) {
        if (i % 100 == 0) blocks += "100 beginbfchar\n";
        snprintf(entry, sizeof entry, "<%04X> <%04X0042>\n", 0x100 + i, 0x4E00 + i);
        blocks += entry;
        if (i % 100 == 99) blocks += "endbfchar\n";
    }
    ASSERT_NE(OpenFonts({Simple("/ToUnicode 20 0 R")}, {{20, ToUnicode(blocks, "<0000> <FFFF>")}}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // The extra record is the one for code 0x41 in the first block.
    ASSERT_EQ(f->toUnicode->recordCount, uint32_t(kRecords + 1));
    std::vector<uint16_t> codes(100000, 0x41);
    // The step 7 has no common factor with 4000, so the codes visit all the records before one
    // repeats and neighbours never hit the same record. The last code stays 0x41.
    for (size_t i = 0; i + 1 < codes.size(); i++) codes[i] = uint16_t(0x100 + (i * 7) % kRecords);
    CharString* in = Codes(codes);
    auto start = std::chrono::steady_clock::now();
    CharString* out = dpFontCodesToUnicode(f, in);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->count, 200000u);
    // With two units to a code, code i fills entries 2i and 2i + 1, so the last code, number
    // 99999, starts at entry 199998.
    EXPECT_EQ(out->chars[199998].code, u'A');
    EXPECT_EQ(out->chars[199999].code, u'B');
    // The second of two units takes the right half of the box from 0 to 30.
    EXPECT_FLOAT_EQ(out->chars[199999].x0, 15);
    // Code 1000 was made from record 7000 % 4000 = 3000, so its first unit is U+59B8.
    EXPECT_EQ(out->chars[2 * 1000].code, 0x4E00 + (1000 * 7) % kRecords);
    EXPECT_EQ(out->chars[2 * 1000 + 1].code, u'B');
    // The time is recorded and printed but not compared with a limit, so a slow machine does not
    // fail the test.
    RecordProperty("milliseconds", int(ms));
    printf("100000 codes through %d records: %lld ms\n", kRecords + 1, (long long)ms);
    free(out);
    free(in);
}

TEST_F(ToUnicodeTest, WinAnsiCaseFixUpCorrectsTheCMap) {
    ASSERT_NE(OpenFonts({Simple("/Encoding /WinAnsiEncoding /ToUnicode 20 0 R")},
                        {{20, ToUnicode("2 beginbfchar <41> <0061> <61> <0061> endbfchar")}}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // Codes 0x41 and 0x61 both map to U+0061, so the font is marked as sending several codes to
    // one value.
    ASSERT_EQ(f->manyToOne, 1u);
    // This has to run before the single-code look-up below, which writes its correction into the
    // CMap; afterwards the first mapping would no longer be there to see.
    EXPECT_EQ(Decode(f, {0x41}), u"a") << "the plain decoding keeps the CMap's word";
    EXPECT_EQ(dpFontCodeToUnicode(f, 0x41), 0x41);
    uint16_t unit = 0;
    ASSERT_EQ(dpCMapChainLookup(f->toUnicode, f, &unit, 1, 0x41), 1);
    EXPECT_EQ(unit, 0x41) << "the CMap is corrected";
    EXPECT_EQ(dpCMapIsModified(f->toUnicode), 1);
    // The code whose mapping already agreed with WinAnsi keeps it.
    EXPECT_EQ(dpFontCodeToUnicode(f, 0x61), 0x61);
}

TEST_F(ToUnicodeTest, SimpleFontsWithoutToUnicode) {
    // A number in Differences sets the code for the name after it, so 128 is bullet and 65 is fi.
    // The second font has a symbol font's name behind a subset prefix and no encoding at all.
    ASSERT_NE(OpenFonts({Simple("/Encoding << /Differences [128 /bullet 65 /fi] >>"),
                         "<< /Type /Font /Subtype /TrueType /BaseFont /XYZ+WingDings >>",
                         Simple("/Encoding /WinAnsiEncoding")}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    EXPECT_EQ(dpFontCodeToUnicode(f, 0x80), 0x2022) << "bullet through PDFDocEncoding";
    EXPECT_EQ(Decode(f, {0x41}), u"\uFB01");
    EXPECT_EQ(dpFontCodeToUnicode(f, 5), 32) << "an unnamed code below 32";

    DPFont* wing = Load(11);
    ASSERT_NE(wing, nullptr) << kvnErrorText();
    // The codes of a symbol font come back unchanged, even 0x80, which the other two fonts turn
    // into a bullet and a Euro sign.
    EXPECT_EQ(Decode(wing, {0x41, 0x80, 0xFC}), u"\x41\x80\xFC");
    EXPECT_EQ(wing->symbolState, 1);

    DPFont* win = Load(12);
    ASSERT_NE(win, nullptr) << kvnErrorText();
    EXPECT_EQ(dpFontCodeToUnicode(win, 0x80), 0x20AC) << "WinAnsi Euro";
    EXPECT_EQ(dpFontCodeToUnicode(win, 0xE9), 0xE9);
    // The look-up just above filled this slot.
    EXPECT_EQ(win->unicodeCache[0xE9], 0xE9) << "single codes are cached";
    // The result is a zero-terminated string that the caller frees.
    ichar* text = dpFontCodeToUnicodeStr(win, 0x41, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"A");
    free(text);
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
}

// Glyph names are read once per code: a name changed in the encoding, or
// the encoding's kind, is read again; a name never read is no answer.
TEST_F(ToUnicodeTest, GlyphNamesReadAgainWhenTheEncodingChanges) {
    ASSERT_NE(OpenFonts({Simple("/Encoding << /Differences [65 /fi /bullet] >>")}), nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // Code 0x41 comes twice, so the second answer can come from what the first one stored and must
    // be the same.
    EXPECT_EQ(Decode(f, {0x41, 0x42, 0x41}), u"\uFB01\u2022\uFB01");
    struct Case {
        const char* what;
        const char* name;  // the new name of code 0x41
        uint8_t style;     // glyphNameStyle
        std::u16string want;
    };
    // The cases run in order on one font, each starting from the state the one before left. The
    // name g66 stays while the style changes, so its number is read first as decimal 66, the
    // letter B, and then as hex 0x66, the letter f.
    const Case cases[] = {
        {"a list name", "Euro", 0, u"\u20AC"},
        {"a code name read as decimal", "g66", 0, u"B"},
        {"the same name read as hex", "g66", 1, u"f"},
        {"no name: the code stays", nullptr, 1, u"A"},
        {"a name again", "fi", 0, u"\uFB01"},
    };
    for (const Case& c : cases) {
        // The name is written straight into the font, with no call to tell it, so decoding has to
        // notice the change by itself.
        f->glyphNames[0x41] = c.name ? dpNameCreate(c.name)->text : nullptr;
        f->glyphNameStyle = c.style;
        EXPECT_EQ(Decode(f, {0x41}), c.want) << c.what;
    }
}

TEST_F(ToUnicodeTest, CodesPastSixteenBitsAreNotCut) {
    ASSERT_NE(
        OpenFonts({Simple("/Encoding /WinAnsiEncoding"), Simple("/Encoding /WinAnsiEncoding")}),
        nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // Puts 0x41 in the cache first. The low 16 bits of 0x10041 are also 0x41, so a code cut to 16
    // bits would find this entry and look like a success.
    ASSERT_EQ(dpFontCodeToUnicode(f, 0x41), 0x41);
    kvnErrorClear();  // the wide code's own failure is checked
    EXPECT_NE(dpFontCodeToUnicode(f, 0x10041), 0x41);
    EXPECT_EQ(dpFontCodeToUnicodeStr(f, 0x10041, 0), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);

    DPFont* u = Load(11);  // made a font whose codes are Unicode values
    ASSERT_NE(u, nullptr) << kvnErrorText();
    // With this flag the code itself is taken as the character, so 0x10041 is valid and comes out
    // as the surrogate pair D800 DC41.
    u->kind |= DP_FONT_UNICODE;
    ichar* text = dpFontCodeToUnicodeStr(u, 0x10041, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"\U00010041");
    free(text);
    kvnErrorClear();  // the next failure is checked
    // One past U+10FFFF, the last Unicode code point.
    EXPECT_EQ(dpFontCodeToUnicodeStr(u, 0x110000, 0), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
}

TEST_F(ToUnicodeTest, ShownStringsBecomeCodes) {
    ASSERT_NE(OpenFonts({Simple(""),
                         "<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H "
                         "/DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /F >>] >>"}),
              nullptr);
    DPFont* simple = Load(10);
    DPFont* cid = Load(11);
    ASSERT_NE(simple, nullptr);
    ASSERT_NE(cid, nullptr) << kvnErrorText();
    DPSTRING s{};
    uint8_t bytes[12] = {0x01, 0x41, 0x30, 0x42};  // with the spare bytes strings carry
    s.bytes = bytes;
    s.length = 4;
    // The simple font reads a code from each byte, giving four. The Identity-H font below reads
    // the same bytes as big-endian pairs, giving 0x0141 and 0x3042.
    CharString* one = dpFontStringToCodes(nullptr, simple, &s);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->count, 4u);
    EXPECT_EQ(one->chars[1].code, 0x41);
    CharString* two = dpFontStringToCodes(nullptr, cid, &s);
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->count, 2u);
    EXPECT_EQ(two->chars[0].code, 0x0141);
    EXPECT_EQ(two->chars[1].code, 0x3042);
    free(one);
    free(two);
    // An empty string gives null, not a list with count 0, so callers have to allow for null
    // without taking it as a failure.
    s.length = 0;
    EXPECT_EQ(dpFontStringToCodes(nullptr, simple, &s), nullptr);
}

TEST_F(ToUnicodeTest, Type0WithoutEncodingKeepsItsError) {
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /Type0 /BaseFont /F "
                         "/DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /F >>] >>"}),
              nullptr);
    kvnErrorClear();  // the load below is under test
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << "the record is still returned";
    // The pointer alone does not tell whether the load went well; the missing key is reported
    // through the error state.
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_KEY);
    EXPECT_STREQ(kvnErrorText(), "/Encoding missing from CID font");
}

// "pdfbench fonts --unicode" lists the units of each decoded code.
TEST_F(ToUnicodeTest, BenchListsUnicode) {
    if (!std::filesystem::exists(std::string(ZV_BIN_DIR) + "/pdfbench"))
        GTEST_SKIP() << "benchmarks not built";
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> >>";
    // The ToUnicode stream maps code 1 alone, so the other codes listed below get their values
    // from WinAnsiEncoding.
    b.objects[10] = Simple("/Encoding /WinAnsiEncoding /ToUnicode 20 0 R");
    b.objects[20] = ToUnicode("1 beginbfchar <01> <00660069> endbfchar");
    writeTextFile(at("u.pdf"), b.classic());
    ProcResult r =
        procRun({std::string(ZV_BIN_DIR) + "/pdfbench", "fonts", "--unicode", at("u.pdf")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The newlines on both sides make each search match a whole output line: the code in decimal,
    // then its unit as four hex digits.
    for (const char* line : {"\nu 1 FB01\n", "\nu 65 0041\n", "\nu 128 20AC\n", "\nu 233 00E9\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.find("\nu 2 "), std::string::npos) << "code 2 has no name and no mapping";
}

TEST_F(ToUnicodeTest, SpaceCodes) {
    ASSERT_NE(OpenFonts({Simple("/ToUnicode 20 0 R")},
                        {{20, ToUnicode("4 beginbfchar <41> <0020> <42> <0058> <43> <0627>\n"
                                        "<44> <0059> endbfchar")}}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    kvnErrorClear();  // what the load left behind is not under test here
    // Code 0x44 gets no entry on purpose, so its state has to be worked out when it is asked for.
    dpFontSetCharIsSpace(f, 0x41, 0);
    dpFontSetCharIsSpace(f, 0x42, 1);
    dpFontSetCharIsSpace(f, 0x43, 1);
    struct Case {
        uint16_t code;
        uint16_t value;  // after the space update
        int state;       // dpFontGetCharSpaceState afterwards
    } cases[] = {
        {0x41, 0x20, 0},                      // entry 0 stays, though it maps to a space
        {0x42, 0xE001, 1},                    // entry 1 reads U+E001
        {0x43, 0x0627, 1},                    // an Arabic value never becomes U+E001
        {0x44, 0x59, DP_FONT_SPACE_UNKNOWN},  // the outline cannot be told: unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CharString* in = Codes({c.code});
        CharString* out = dpFontCodesToUnicode(f, in);
        ASSERT_NE(out, nullptr);
        // Changes the decoded list in place, going by the font's space entries, so it has to
        // follow the decoding.
        dpFontUpdateSpaceChars(f, out, 0);
        EXPECT_EQ(out->chars[0].code, c.value);
        EXPECT_EQ(dpFontGetCharSpaceState(f, c.code), c.state);
        free(out);
        free(in);
    }
    EXPECT_EQ(kvnErrorCode(), 0) << "an unknown outline is no failure: " << kvnErrorText();
    ichar* text = dpFontCodeToUnicodeStr(f, 0x42, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], 32) << "U+E001 reads as a space";
    free(text);
    // The two answers run against the entries set above: 0x41 has entry 0 but maps to U+0020, and
    // 0x42 has entry 1 but maps to the letter X.
    EXPECT_EQ(dpFontCodeIsSpace(f, 0x41), 1);
    EXPECT_EQ(dpFontCodeIsSpace(f, 0x42), 0);
    EXPECT_EQ(dpFontCharIsSpace(f, 0xE001), 1);

    dpFontSetCharIsSpace(f, 0x0627, 1);
    EXPECT_EQ(dpFontCharIsSpace(f, 0x0627), 0) << "right-to-left codes are never spaces";
    // The list of large codes holds 256, so 0x1000 to 0x10FF are kept and the 44 after them are
    // dropped without an error. That 0x10FF still fits shows that the refused 0x0627 took no
    // place.
    for (int i = 0; i < 300; i++) dpFontSetCharIsSpace(f, 0x1000 + i, 1);
    EXPECT_EQ(f->largeSpaceCount, 256);
    EXPECT_EQ(dpFontCharIsSpace(f, 0x1000 + 255), 1);
    EXPECT_EQ(dpFontCharIsSpace(f, 0x1000 + 256), 0);
    EXPECT_EQ(dpFontGetCharSpaceState(f, 0x1000 + 299), DP_FONT_SPACE_UNKNOWN);
    // The ToUnicode stream has no mapping for this code, so the value comes from the space entry.
    EXPECT_EQ(Decode(f, {0x1000}), u"\uE001") << "a listed large code";
}

class PDFDocEncodingTest : public DpEngineTest {};

TEST_F(PDFDocEncodingTest, StringsAndFallBacks) {
    // The second case has a byte-order mark and so is read as big-endian UTF-16; it needs an
    // explicit length because it contains a zero byte. In the third, 0x9F has no character and
    // keeps its value.
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"\x80\x41", u"\u2022A"},
        {std::string("\xFE\xFF\x00\x41", 4), u"A"},
        {"\x9F\x1F\xA0", u"\u009F~\u20AC"},
        {"", u""},
    };
    for (const Case& c : cases) {
        ichar* s =
            dpICharFromPDFDoc(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        // Even empty input gives a string of its own, which has to be freed.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(s)), c.text);
        free(s);
    }
    EXPECT_EQ(dpPDFDocFromUnicode(0x20AC), 160);
    // The letter A does have a byte, equal to its own code, yet the answer is -1, so -1 does not
    // mean that a character cannot be written.
    EXPECT_EQ(dpPDFDocFromUnicode(u'A'), -1);
    EXPECT_EQ(dpPDFDocFromUnicode(u'~'), 31);

    CharString* in = Codes({0x41, 0x93, 0x9F});
    CharString* out = dpPDFDocCharStringToUnicode(in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Values(out), u"A\uFB01\u009F");
    // Conversion is one to one here, so the ligature keeps the full box.
    EXPECT_FLOAT_EQ(out->chars[1].x1, 30);
    free(out);
    free(in);

    // A character becomes its own byte, its base letter or a spelling of several bytes. One third
    // is "1", the fraction slash 0x87 and "3": it is written with room for 4, but with room for 3
    // nothing is written, not even a part. Its literal is split because the 3 would otherwise be
    // read as part of the hex escape.
    struct Fallback {
        int unicode;
        int room;
        std::string bytes;
    } fallbacks[] = {
        {0x00E9, 4, "\xE9"},
        {0x0101, 4, "a"},
        {0x2153, 4,
         "1\x87"
         "3"},
        {0x2153, 3, ""},
        {0x2075, 4, "5"},
        {0x1E09, 4, "\xE7"},
        {0x2022, 4, "\x80"},
        {0x216B, 4, "XII"},
        {0x4E00, 4, ""},
    };
    for (const Fallback& f : fallbacks) {
        SCOPED_TRACE(f.unicode);
        uint8_t buf[8] = {};
        int n = dpUnicodeToPDFDocFallback(f.unicode, buf, f.room);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(n)), f.bytes);
    }

    int a = dpGlyphListFind("A");
    // Names and values are checked both ways: the index found for the name must also be the one
    // found for its value.
    ASSERT_GE(a, 0);
    EXPECT_EQ(dpGlyphListIndexToUnicode(a), 0x41);
    EXPECT_EQ(dpGlyphListIndexOfUnicode(0x41), a);
    EXPECT_EQ(dpGlyphListIndexToUnicode(dpGlyphListFind("bullet")), 0x2022);
    EXPECT_EQ(dpGlyphListIndexOfUnicode(0x4E00), -1);
    for (int32_t i = 1; i < kDpGlyphUnicodeCount; i++)
        ASSERT_LT(kDpGlyphUnicode[i - 1].index, kDpGlyphUnicode[i].index)
            << "ordered, one per index";
}

// Every font of the sample files that has a ToUnicode decodes its mapped
// codes to their destinations; the WinAnsi Helvetica fonts decode as
// Windows-1252 does.
TEST_F(ToUnicodeTest, SampleFonts) {
    int toUnicodeFonts = 0, winAnsiFonts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZV_CORPUS_DIR)) {
        std::string path = entry.path().string();
        if (entry.path().extension() != ".pdf") continue;
        std::u16string none;
        DPDOC* d = dpDocOpen(path.c_str(), none.data(), 0);
        if (!d) continue;  // the password-protected sample
        docs.push_back(d);
        SCOPED_TRACE(path);
        // Kept for the whole file, so a font used on several pages is checked once.
        std::set<DPDict*> seen;
        for (int32_t i = 0; i < d->pageCount; i++) {
            DPPage* page = dpDocGetPage(d, i);
            if (!page) continue;
            std::vector<DPDict*> dicts;
            // The callback captures nothing, so what it needs travels through the user pointer.
            struct Walk {
                DPDOC* doc;
                std::set<DPDict*>* seen;
                std::vector<DPDict*>* out;
            } walk{d, &seen, &dicts};
            dpResDictEnumFonts(
                page->resources, page->pageDict,
                [](const char*, DPObj* value, void* user) {
                    auto* w = static_cast<Walk*>(user);
                    // The value may be a reference. Resolving it first gives the same dictionary
                    // pointer for each use of a font, which is what the set compares.
                    DPDict* dict = dpObjAsDict(dpDocResolve(w->doc, value));
                    if (dict && w->seen->insert(dict).second) w->out->push_back(dict);
                    return 0;
                },
                &walk);
            // The page goes before its fonts are loaded, so the collected dictionaries have to
            // outlive it.
            dpPageFree(page);
            for (DPDict* dict : dicts) {
                DPFont* f = dpFontLoadFromDict(d, dict);
                if (!f) continue;
                if (f->toUnicode) {
                    toUnicodeFonts++;
                    int checked = 0;
                    for (uint32_t r = 0; r < f->toUnicode->recordCount && checked < 2000; r++) {
                        const DPCMapRecord& rec = f->toUnicode->records[r];
                        // Decode takes 16-bit codes, so larger ones are left out. The wider
                        // counter also lets the loop end when a range reaches 0xFFFF. At most 2000
                        // codes of a font are checked, to bound the time on large CMaps.
                        for (uint32_t c = rec.low; c <= rec.high && c <= 0xFFFF && checked < 2000;
                             c++, checked++) {
                            uint16_t units[DP_CMAP_UNITS_MAX];
                            int n = dpCMapChainLookupString(f->toUnicode, f, units, c);
                            std::u16string want(reinterpret_cast<char16_t*>(units), size_t(n));
                            // The look-up gives the destination as the CMap spells it, while
                            // Decode folds ligatures, so both sides are normalized before they are
                            // compared.
                            EXPECT_EQ(Nfkc(Decode(f, {uint16_t(c)})), Nfkc(want)) << "code " << c;
                        }
                    }
                    EXPECT_GT(checked, 0);
                    continue;
                }
                DPObj* base = dpDictValue(dict, "BaseFont");
                if (!dpObjIsName(dpDictValue(dict, "Encoding"), "WinAnsiEncoding") || !base ||
                    base->type != DP_NAME || !strstr(base->u.name->text, "Helvetica"))
                    continue;
                winAnsiFonts++;
                for (int c = 32; c < 256; c++) {
                    // Leaves out 127 to 159, where a Windows-1252 byte is not in general its own
                    // Unicode value, and the soft hyphen at 173. For the remaining bytes the
                    // expected character is the byte value itself.
                    if ((c > 126 && c < 160) || c == 173) continue;
                    uint8_t byte = uint8_t(c);
                    std::u16string want = c == 160 ? u"\u00A0" : std::u16string(1, char16_t(c));
                    ichar* got = dpFontCodeToUnicodeStr(f, byte, 0);
                    ASSERT_NE(got, nullptr);
                    EXPECT_EQ(Nfkc(std::u16string(reinterpret_cast<char16_t*>(got))), Nfkc(want))
                        << "code " << c;
                    free(got);
                }
            }
        }
    }
    // Without these counts the test would pass even if no sample file opened or no font loaded.
    EXPECT_GT(toUnicodeFonts, 5);
    EXPECT_GT(winAnsiFonts, 0);
}

}  // namespace
