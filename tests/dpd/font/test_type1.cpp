// Glyph outlines of Type 1 and CFF fonts: the glyph driver's key and
// fall-backs, composite records, stem edges, the snap width and blue zones;
// the look-ups by coded names, codes and glyph names; and the glyph-path
// record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dptype1.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"

namespace {

using fb::charstring;

class Type1GlyphTest : public DpTest {
protected:
    // Value-initialised, so the encoding pointer starts null and the codeNameClass zero; tests
    // that need either one set it themselves.
    RawFontStruct raw{};
    std::unique_ptr<DPFont> font{new DPFont{}};
    DPTextObj* text = nullptr;
    DPFontPath* fp = nullptr;

    // The base class goes first because the dictionaries and the text object are all made from its
    // document.
    void SetUp() override {
        DpTest::SetUp();
        raw.charStrings = dpDictCreate(&doc);
        raw.privateDict = dpDictCreate(&doc);
        raw.dict = dpDictCreate(&doc);
        ASSERT_TRUE(raw.charStrings && raw.privateDict && raw.dict);
        raw.kind = DP_RAW_TYPE1;
        // Codes reach glyphs through these names: 65 becomes "A", 66 "B" and 32 "space". A test
        // can redirect a code by overwriting its slot, as is done with 200 for "Aacute".
        dpGlyphFillEncodingNames(font->glyphNames, DP_ENC_STANDARD);
        text = dpVisObjAsText(dpVisObjCreate(doc.arena, DP_VIS_TEXT, nullptr));
        ASSERT_NE(text, nullptr);
        text->font = font.get();
        fp = dpFontPathCreate(nullptr, nullptr);
        ASSERT_NE(fp, nullptr);
    }
    // Runs after a failed SetUp too, when fp may still be null; dpFontPathFree accepts that.
    void TearDown() override {
        dpFontPathFree(fp);
        DpTest::TearDown();
    }
    // A glyph of the program: Type 1 ones encrypted with lenIV 4.
    void Glyph(const char* name, const std::string& program) {
        // The kind is read on each call: a Type 1 program is encoded with Type 1 operators and
        // encrypted, any other kind is stored as plain Type 2 bytes.
        bool type1 = raw.kind == DP_RAW_TYPE1;
        std::string bytes = charstring(program, type1);
        if (type1) bytes = fb::type1Encrypt(bytes);
        // Storing under a name already present replaces the old program, which lets a loop
        // redefine "A" for each case. A failed ASSERT here leaves only this helper, not the test
        // that called it.
        ASSERT_EQ(dpDictPutStringObj(raw.charStrings, name, MakeString(bytes)), 0);
    }
    // The reset drops the previous glyph's path, stems and zones, so that what a test reads from
    // fp afterwards stems from this code alone.
    DPVisObj* Char(int code) {
        dpFontPathReset(fp);
        return dpFontGetCharPath(&doc, text, &raw, fp, code, DP_ENC_STANDARD);
    }
    // The first segment's coordinates as text.
    std::string First() {
        // Coordinates are cut to whole numbers and joined by blanks, so a glyph starting with "20
        // 0 rmoveto" gives "20 0". A record without segments gives an empty string.
        DPPathSeg* s = fp->segHead;
        if (!s) return "";
        std::string out;
        for (uint32_t i = 0; i < dpPathSegCount(s); i++)
            out += (i ? " " : "") + std::to_string(int(s->coords[i]));
        return out;
    }
    // Stores the values as an array of reals in the Private dictionary, where the driver looks for
    // hints such as StemSnapV and BlueValues.
    void PutNumbers(const char* key, const std::vector<float>& values) {
        DPArray* a = dpArrayCreate(&doc, 0);
        ASSERT_NE(a, nullptr);
        for (float v : values) {
            DPObj o = Real(v);
            ASSERT_EQ(dpArrayAppend(a, &o), 0);
        }
        DPObj v;
        ASSERT_EQ(dpDictPutValue(raw.privateDict, key, dpObjSetArray(a, &v)), 0);
    }
};

// The operands of hsbw are the left sidebearing and the width: "0 600 hsbw" leaves the first move
// at 20 0 and sets the advance to 600. The two glyphs differ in both, so each check tells which
// one was drawn.
TEST_F(Type1GlyphTest, CodesFindTheirGlyphOrNotdef) {
    Glyph(".notdef", "0 250 hsbw 10 10 rmoveto 100 0 rlineto closepath endchar");
    Glyph("A", "0 600 hsbw 20 0 rmoveto 300 700 rlineto closepath endchar");
    ASSERT_NE(Char(65), nullptr);
    EXPECT_EQ(First(), "20 0");
    EXPECT_EQ(fp->advance.x, 600);
    // A code above 255 and a name the program lacks draw ".notdef".
    for (int code : {300, 66}) {
        // Code 300 lies outside the 256 encoding names, while 66 has the name "B" but no
        // charstring. Both arrive at ".notdef" with its move 10 10 and width 250.
        ASSERT_NE(Char(code), nullptr) << code;
        EXPECT_EQ(First(), "10 10") << code;
        EXPECT_EQ(fp->advance.x, 250) << code;
    }
    // Through the named look-up ".notdef" and missing names answer none.
    EXPECT_NE(dpType1CharToOutline(&doc, text, &raw, fp, "A"), nullptr);
    EXPECT_EQ(dpType1CharToOutline(&doc, text, &raw, fp, ".notdef"), nullptr);
    EXPECT_EQ(dpType1CharToOutline(&doc, text, &raw, fp, "B"), nullptr);
    // A Type 1 program whose charstrings are not encrypted.
    ASSERT_EQ(dpDictPutInt(raw.privateDict, "lenIV", -1), 0);
    // Stored directly because Glyph would encrypt the bytes, and with lenIV -1 they are read as
    // they stand. The new start point 7 8 proves that this program replaced the encrypted one.
    ASSERT_EQ(dpDictPutStringObj(
                  raw.charStrings, "A",
                  MakeString(charstring("0 600 hsbw 7 8 rmoveto 1 1 rlineto endchar", true))),
              0);
    ASSERT_NE(Char(65), nullptr);
    EXPECT_EQ(First(), "7 8");
}

// The name for code 65 is "A", which this program lacks; class 2 lets the driver find "G65"
// instead, the code being written in decimal after the letter.
TEST_F(Type1GlyphTest, ProgramsWithCodedNames) {
    raw.codeNameClass = 2;
    Glyph(".notdef", "0 250 hsbw endchar");
    Glyph("G65", "0 600 hsbw 20 0 rmoveto 300 700 rlineto closepath endchar");
    ASSERT_NE(Char(65), nullptr);
    EXPECT_EQ(First(), "20 0");
    DPSTRING* s = dpType1GetCharString(&doc, font.get(), 65, &raw);
    // Pointers are compared, not bytes: the look-up hands out the dictionary's own string, so the
    // caller must not free it.
    EXPECT_EQ(s, dpDictValue(raw.charStrings, "G65")->u.str);
    EXPECT_EQ(dpType1GetCharString(&doc, font.get(), 66, &raw),
              dpDictValue(raw.charStrings, ".notdef")->u.str);
    raw.codeNameClass = 0;  // without code names the name alone counts
    EXPECT_EQ(dpType1GetCharString(&doc, font.get(), 65, &raw),
              dpDictValue(raw.charStrings, ".notdef")->u.str);
}

// An accented glyph makes the driver return null and leave a composite record in fp, so a null
// result alone does not mean failure. The record comes either from the glyph's own operands or
// from a built-in table of the substitute font.
TEST_F(Type1GlyphTest, AccentedGlyphs) {
    font->descriptorFlags = 2 | 0x40;  // serif, italic: Times-Italic
    const DPCompositeRecord* table = dpBuiltInFontGetComposite("Times-Italic", "Aacute");
    ASSERT_NE(table, nullptr);
    int aacute = dpGlyphListSearch("Aacute"), a = dpGlyphListSearch("A"),
        acute = dpGlyphListSearch("acute");

    // A seac glyph keeps its own operands: accent at adx - asb + sidebearing.
    Glyph("Aacute", "10 667 hsbw 55 211 183 65 194 seac");
    // Slot 200 is given the accented name so that Char can reach it by code.
    font->glyphNames[200] = "Aacute";
    EXPECT_EQ(Char(200), nullptr);
    ASSERT_NE(fp->composite, nullptr);
    // A record different from the table's entry shows that the glyph's own operands won over the
    // built-in metrics.
    EXPECT_NE(fp->composite, table);
    EXPECT_EQ(fp->composite->glyph, aacute);
    EXPECT_EQ(fp->composite->base, a);
    EXPECT_EQ(fp->composite->accent, acute);
    // The seac operands are asb 55, adx 211, ady 183, base 65 and accent 194; the sidebearing from
    // hsbw is 10. The accent therefore lands at x = 211 - 55 + 10 = 166 and y = 183.
    EXPECT_EQ(fp->composite->accentX, 211 - 55 + 10);
    EXPECT_EQ(fp->composite->accentY, 183);
    // Guards the checks above: if the table held the same x, they could not tell the two sources
    // apart.
    EXPECT_NE(fp->composite->accentX, table->accentX);
    EXPECT_EQ(fp->advance.x, 667);

    // Without operands the standard table of the substitute base font.
    Glyph("Aacute", "0 667 hsbw endchar");
    // This program sets a width and draws nothing, so the driver falls back to the table, which it
    // picks by the serif and italic descriptor flags set at the start.
    EXPECT_EQ(Char(200), nullptr);
    EXPECT_EQ(fp->composite, table);

    // A Type 2 endchar with adx ady bchar achar.
    raw.kind = DP_RAW_CFF;
    // Type 2 has no seac; four operands before endchar do its work. There is no sidebearing to
    // correct for, so the offsets 0 0 come through unchanged, and they again differ from the
    // standard table's entry.
    ASSERT_EQ(
        dpDictPutStringObj(raw.charStrings, "Aacute", MakeString(charstring("0 0 65 194 endchar"))),
        0);
    EXPECT_EQ(Char(200), nullptr);
    ASSERT_NE(fp->composite, nullptr);
    EXPECT_EQ(fp->composite->glyph, aacute);
    EXPECT_EQ(fp->composite->base, a);
    EXPECT_EQ(fp->composite->accent, acute);
    EXPECT_EQ(fp->composite->accentX, 0);
    EXPECT_EQ(fp->composite->accentY, 0);
    // A glyph drawing nothing that no table lists has no record.
    ASSERT_EQ(dpDictPutStringObj(raw.charStrings, "space", MakeString(charstring("endchar"))), 0);
    // Both results are null here, which is how an empty glyph differs from an accented one: the
    // latter leaves a record behind.
    EXPECT_EQ(Char(32), nullptr);
    EXPECT_EQ(fp->composite, nullptr);
}

// The expected width lands in vStemScale. For a stem of 92 the distances to 80, 90 and 100 are 12,
// 2 and 8, so 90 wins; for 90 between 80 and 100 both are 10 and the earlier entry is kept. A
// leading -1 disables StemSnapV, so StdVW's 88 is used although 70 would match exactly. With
// neither key the result is -1.
TEST_F(Type1GlyphTest, VerticalStemSnapWidth) {
    struct Case {
        const char* what;
        std::vector<float> snap;
        std::vector<float> stdVW;
        int stemWidth;
        float expected;
    } cases[] = {
        {"closest of three", {80, 90, 100}, {}, 92, 90},
        {"first of equally close", {80, 100}, {}, 90, 80},
        {"a single value", {85}, {}, 50, 85},
        {"StdVW without StemSnapV", {}, {88}, 50, 88},
        {"StemSnapV starting -1", {-1, 70}, {88}, 70, 88},
        {"neither", {}, {}, 50, -1},
    };
    for (const Case& c : cases) {
        // The Private dictionary is shared by the loop, so both keys must go first or a case would
        // see the arrays of the one before.
        dpDictRemoveKey(raw.privateDict, "StemSnapV");
        dpDictRemoveKey(raw.privateDict, "StdVW");
        if (!c.snap.empty()) PutNumbers("StemSnapV", c.snap);
        if (!c.stdVW.empty()) PutNumbers("StdVW", c.stdVW);
        // The stem under test starts at x = 100. The second horizontal stem checks ordinary edges,
        // the first a negative width, and the short line gives the glyph an outline, which Char
        // needs to return non-null.
        Glyph("A", "0 600 hsbw 100 " + std::to_string(c.stemWidth) +
                       " vstem 0 -20 hstem 300 20 hstem 1 1 rmoveto 1 1 rlineto endchar");
        ASSERT_NE(Char(65), nullptr) << c.what;
        EXPECT_EQ(fp->vStemScale, c.expected) << c.what;
    }
    // These edges are left from the last case, whose stem width is 50: 100 and 100 + 50. Vertical
    // stems use x, horizontal ones y, and two entries make one stem.
    ASSERT_EQ(fp->vStemCount, 2);
    EXPECT_EQ(fp->vStems[0].x, 100);
    EXPECT_EQ(fp->vStems[1].x, 150);
    ASSERT_EQ(fp->hStemCount, 4);
    EXPECT_EQ(fp->hStems[0].y, 0);
    // Type 1 edges stay in the order written: "0 -20" gives 0 and then 0 - 20, unlike the Type 2
    // pairs below.
    EXPECT_EQ(fp->hStems[1].y, -20);
    EXPECT_EQ(fp->hStems[2].y, 300);
    EXPECT_EQ(fp->hStems[3].y, 320);
    // Type 2 stems are relative, each pair ordered low first.
    raw.kind = DP_RAW_CFF;
    ASSERT_EQ(dpDictPutStringObj(
                  raw.charStrings, "A",
                  MakeString(charstring("10 20 5 -30 hstem 1 1 rmoveto 1 1 rlineto endchar"))),
              0);
    ASSERT_NE(Char(65), nullptr);
    ASSERT_EQ(fp->hStemCount, 4);
    // Each Type 2 stem starts from the previous end: 10 + 20 = 30 closes the first, 30 + 5 = 35
    // opens the second and 35 - 30 = 5 closes it. Being ordered, the second pair reads 5, 35.
    EXPECT_EQ(fp->hStems[0].y, 10);
    EXPECT_EQ(fp->hStems[1].y, 30);
    EXPECT_EQ(fp->hStems[2].y, 5);
    EXPECT_EQ(fp->hStems[3].y, 35);
}

// BlueValues are pairs of zone edges. With the zones -15..0, 450..460 and 700..710, a bottom of
// -10 snaps to 0 and a top of 705 to 700. A bottom of -20 lies under the lowest zone and stays; a
// top of 480 between zones goes up to 700, and one of 800 above them all comes down to 710.
// Without zones the glyph's own extent is answered.
TEST_F(Type1GlyphTest, BlueZones) {
    struct Case {
        const char* what;
        std::vector<float> blues;
        int yMin, yMax;
        int bottom, top;
    } cases[] = {
        {"inside the zones", {-15, 0, 450, 460, 700, 710}, -10, 705, 0, 700},
        {"below the bottom zone, between zones", {-15, 0, 450, 460, 700, 710}, -20, 480, -20, 700},
        {"inside the first upper zone", {-15, 0, 450, 460, 700, 710}, 0, 455, 0, 450},
        {"above every zone", {-15, 0, 450, 460, 700, 710}, 0, 800, 0, 710},
        {"no BlueValues", {}, -30, 640, -30, 640},
    };
    for (const Case& c : cases) {
        dpDictRemoveKey(raw.privateDict, "BlueValues");
        if (!c.blues.empty()) PutNumbers("BlueValues", c.blues);
        // A single vertical line from yMin up to yMax makes the glyph's extent exactly the pair in
        // the table.
        Glyph("A", "0 600 hsbw 0 " + std::to_string(c.yMin) + " rmoveto 0 " +
                       std::to_string(c.yMax - c.yMin) + " rlineto endchar");
        ASSERT_NE(Char(65), nullptr) << c.what;
        int32_t* blue = nullptr;
        int32_t count = 0;
        float scale = 0;
        dpFontPathGetBlueZones(fp, &blue, &count, &scale);
        ASSERT_EQ(count, 2) << c.what;
        // The pair is stored top first: index 0 is the upper edge and index 1 the lower.
        EXPECT_EQ(blue[1], c.bottom) << c.what;
        EXPECT_EQ(blue[0], c.top) << c.what;
        if (!c.blues.empty()) {
            // No BlueScale has been set yet, so this is the default that Type 1 defines.
            EXPECT_FLOAT_EQ(scale, 0.039625f) << c.what;
        }
    }
    // An explicit BlueScale replaces the default. The glyph "A" of the last case is still stored
    // and serves again.
    ASSERT_EQ(dpDictPutReal(raw.privateDict, "BlueScale", 0.05f), 0);
    PutNumbers("BlueValues", {-15, 0});
    ASSERT_NE(Char(65), nullptr);
    EXPECT_FLOAT_EQ(fp->blueScale, 0.05f);
}

TEST_F(Type1GlyphTest, GlyphsPastALimitOrMissingHaveNoOutline) {
    ASSERT_EQ(dpDictPutInt(raw.privateDict, "lenIV", -1), 0);
    // In a charstring byte 140 alone encodes the number 1, so this is a run of 200000 operands
    // without an operator. They follow a valid move and line, which shows that an outline already
    // begun is dropped too.
    std::string numbers(200000, char(140));
    ASSERT_EQ(dpDictPutStringObj(raw.charStrings, "A",
                                 MakeString(charstring("0 600 hsbw 1 1 rmoveto 5 5 rlineto", true) +
                                            numbers + charstring("endchar", true))),
              0);
    EXPECT_EQ(Char(65), nullptr);
    EXPECT_EQ(fp->pathObject, nullptr);
    // A CFF program without the glyph and ".notdef": the default width.
    raw.kind = DP_RAW_CFF;
    ASSERT_EQ(dpDictPutReal(raw.privateDict, "defaultWidthX", 432), 0);
    // Cleared by hand so that the sum checked below holds the width of this one glyph.
    fp->accumulatedAdvance = {0, 0};
    EXPECT_EQ(Char(66), nullptr);
    // A missing glyph still moves the pen: the default width goes into both the advance and the
    // running sum, although no path comes back.
    EXPECT_EQ(fp->advance.x, 432);
    EXPECT_EQ(fp->accumulatedAdvance.x, 432);
    // Type 3 has no outline here; a TrueType raw font without its tables
    // draws nothing, and that is no failure.
    raw.kind = DP_RAW_TYPE3;
    EXPECT_EQ(Char(65), nullptr);
    raw.kind = DP_RAW_TRUETYPE;
    kvnErrorClear();  // what the TrueType builder reports is looked at
    EXPECT_EQ(Char(65), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
}

// A CID-keyed CFF program: CIDs 0, 5 and 7; CID 7 in the second font
// dictionary, whose Private dictionary has a local subroutine.
std::string cidKeyedCff() {
    using namespace fb;
    // The operators are those of a CFF Top DICT: ROS first, as a CID-keyed font requires, then
    // CharStrings, charset, FDArray and FDSelect. String numbers 391 and 392 are the first two
    // after the standard strings, here "Adobe" and "Identity".
    auto top = [](uint32_t cs, uint32_t charset, uint32_t fdArray, uint32_t fdSelect) {
        return num(391) + num(392) + num(0) + op(0x0C1E) + num(int32_t(cs)) + op(17) +
               num(int32_t(charset)) + op(15) + num(int32_t(fdArray)) + op(0x0C24) +
               num(int32_t(fdSelect)) + op(0x0C25);
    };
    std::string head = u8(1) + u8(0) + u8(4) + u8(4) + index({"CIDTest"});
    std::string strings = index({"Adobe", "Identity"}) + index({});
    // The Top DICT holds offsets that depend on its own size. It is measured with zeros first,
    // which works because num takes the same room for any value.
    size_t base = head.size() + index({top(0, 0, 0, 0)}).size() + strings.size();
    // Glyph 0 is empty. The last one calls a local subroutine: for a small index the bias is 107,
    // so -107 means subroutine 0.
    std::string chars =
        index({charstring("endchar"), charstring("10 20 rmoveto 30 0 rlineto endchar"),
               charstring("-107 callsubr endchar")});
    // Format 0 lists the CIDs from glyph 1 on, since glyph 0 is always CID 0. FDSelect below has
    // one byte for each glyph, glyph 0 included: 0, 0 and 1.
    std::string charset = u8(0) + u16(5) + u16(7);
    std::string fdSelect = u8(0) + u8(0) + u8(0) + u8(1);
    std::string priv0 = num(500) + op(20);
    // Operator 19 gives the subroutines' offset from the start of this Private dictionary. 12 is
    // the dictionary's own length, so subrs must follow it directly.
    std::string priv1 = num(600) + op(20) + num(12) + op(19);
    std::string subrs = index({charstring("7 8 rmoveto 1 2 rlineto return")});
    uint32_t csAt = uint32_t(base), charsetAt = csAt + uint32_t(chars.size());
    uint32_t fdSelectAt = charsetAt + uint32_t(charset.size());
    uint32_t fdArrayAt = fdSelectAt + uint32_t(fdSelect.size());
    // Built with zero offsets just to learn the size of the index; 6 and 12 are the lengths of
    // priv0 and priv1.
    std::string fdArraySized = index({num(6) + num(0) + op(18), num(12) + num(0) + op(18)});
    uint32_t priv0At = fdArrayAt + uint32_t(fdArraySized.size());
    uint32_t priv1At = priv0At + uint32_t(priv0.size());
    std::string fdArray = index({num(int32_t(priv0.size())) + num(int32_t(priv0At)) + op(18),
                                 num(int32_t(priv1.size())) + num(int32_t(priv1At)) + op(18)});
    // The order must match the offsets added up above; a part moved or inserted here needs the
    // same change there.
    return head + index({top(csAt, charsetAt, fdArrayAt, fdSelectAt)}) + strings + chars + charset +
           fdSelect + fdArray + priv0 + priv1 + subrs;
}

TEST_F(Type1GlyphTest, CidKeyedGlyphsReadTheirFontDictionary) {
    std::string program = cidKeyedCff();
    RawFontStruct* cid = dpType1CRawFontFromData(
        &doc, reinterpret_cast<const uint8_t*>(program.data()), program.size(), nullptr);
    ASSERT_NE(cid, nullptr) << kvnErrorText();
    ASSERT_TRUE(cid->cff->cidKeyed);
    // With this kind the code passed to the driver is taken as a CID, not looked up through the
    // encoding names.
    cid->kind = DP_RAW_CID_CFF;
    dpFontPathReset(fp);
    ASSERT_NE(dpFontGetCharPath(&doc, text, cid, fp, 5, DP_ENC_STANDARD), nullptr);
    EXPECT_EQ(First(), "10 20");
    // The charstring carries no width, so the advance is the defaultWidthX of the glyph's own font
    // dictionary: 500 here and 600 for CID 7.
    EXPECT_EQ(fp->advance.x, 500);
    EXPECT_EQ(cid->cff->currentFD, 0);
    int32_t* blue = nullptr;
    dpFontPathGetBlueZones(fp, &blue, nullptr, nullptr);
    ASSERT_NE(blue, nullptr);
    EXPECT_EQ(blue[0], 20);  // without BlueValues: the glyph's own extent
    EXPECT_EQ(blue[1], 20);
    // The second font dictionary: its Private and its local subroutine.
    dpFontPathReset(fp);
    ASSERT_NE(dpFontGetCharPath(&doc, text, cid, fp, 7, DP_ENC_STANDARD), nullptr);
    EXPECT_EQ(First(), "7 8");
    EXPECT_EQ(fp->advance.x, 600);
    // Drawing a glyph switches the program's current font dictionary, and it stays switched until
    // a glyph of another one is drawn.
    EXPECT_EQ(cid->cff->currentFD, 1);
    // A CID outside the charset has no glyph.
    dpFontPathReset(fp);
    EXPECT_EQ(dpFontGetCharPath(&doc, text, cid, fp, 6, DP_ENC_STANDARD), nullptr);
    EXPECT_EQ(fp->segHead, nullptr);
    dpRawFontFree(cid);
}

// Class 2 reads the digits as decimal, while classes 1 and 4 read the hexadecimal forms here:
// "G0041" is 65 and "C1F" is 31. Two digits are tried before other lengths, so "G05" beats "G5"
// and "C65" beats "G0065"; at equal length "g65" goes before "C65". Under class 2 "g41" means 41,
// so 65 finds nothing.
TEST_F(Type1GlyphTest, CodedNameLookUps) {
    struct Case {
        std::vector<const char*> keys;
        int code;
        int codeNameClass;
        const char* found;
    } cases[] = {
        {{"C65", "g65"}, 65, 2, "g65"}, {{"C65", "G0065"}, 65, 2, "C65"},
        {{"G5", "G05"}, 5, 2, "G05"},   {{"c5"}, 5, 2, "c5"},
        {{"G0041"}, 65, 1, "G0041"},    {{"g41"}, 65, 1, "g41"},
        {{"g41"}, 65, 2, nullptr},      {{"C1F"}, 31, 4, "C1F"},
        {{"c0031"}, 31, 2, "c0031"},
    };
    for (const Case& c : cases) {
        // A fresh dictionary for each case keeps the keys apart. Only the keys matter; the value 1
        // is a filler.
        DPDict* cs = dpDictCreate(&doc);
        ASSERT_NE(cs, nullptr);
        for (const char* k : c.keys) ASSERT_EQ(dpDictPutInt(cs, k, 1), 0);
        DPDictEntry* e = dpCharStringsFindCodedGlyph(cs, c.code, c.codeNameClass);
        EXPECT_STREQ(e ? e->key : nullptr, c.found) << c.keys[0] << " " << c.code;
    }
    DPDict* cs = dpDictCreate(&doc);
    ASSERT_EQ(dpDictPutInt(cs, "G200", 1), 0);
    ASSERT_EQ(dpDictPutInt(cs, "G65", 1), 0);
    // A name first looks for its own code, then the code asked for.
    EXPECT_STREQ(dpCharStringsFindGlyph(cs, "A", 200, 2, DP_ENC_STANDARD)->key, "G65");
    EXPECT_STREQ(dpCharStringsFindGlyph(cs, ".notdef", 200, 2, DP_ENC_STANDARD)->key, "G200");
    EXPECT_STREQ(dpCharStringsFindGlyph(cs, nullptr, 200, 2, DP_ENC_STANDARD)->key, "G200");
    EXPECT_STREQ(dpCharStringsFindGlyph(cs, "Aogonek", 200, 2, DP_ENC_STANDARD)->key, "G200");
    EXPECT_STREQ(dpCharStringsFindCodedName(cs, 200, 'G', 1, 2)->key, "G200");
    // The fourth argument is the least number of digits: with 4 the name sought is "G0200", which
    // is not in the dictionary.
    EXPECT_EQ(dpCharStringsFindCodedName(cs, 200, 'G', 4, 2), nullptr);
}

// The fixed-pitch bit 1 leads to Courier only together with the serif bit 2; alone it still gives
// Helvetica. Bit 0x40 selects the slanted variant.
TEST_F(Type1GlyphTest, NamesAndCodes) {
    struct Case {
        uint32_t flags;
        const char* name;
    } cases[] = {
        {0, "Helvetica"},   {0x40, "Helvetica-Oblique"},
        {2, "Times-Roman"}, {2 | 0x40, "Times-Italic"},
        {3, "Courier"},     {3 | 0x40, "Courier-Oblique"},
        {1, "Helvetica"},
    };
    for (const Case& c : cases) {
        char buffer[25];
        EXPECT_STREQ(dpFontBase14NameByFlags(c.flags, buffer), c.name) << c.flags;
    }
    EXPECT_EQ(dpFontCodeOfGlyphName(font.get(), "A"), 65);
    // An unknown name answers 0, which is also a valid code, so a caller cannot tell the two apart
    // by the result.
    EXPECT_EQ(dpFontCodeOfGlyphName(font.get(), "nonesuch"), 0);

    // The program's own Encoding.
    EXPECT_EQ(dpRawFontEncodingIsEmpty(&raw), 1);
    EXPECT_EQ(dpRawFontCodeOfGlyphName(font.get(), &raw, 65), -1);
    std::vector<DPObj> encoding(256, Name(".notdef"));
    // The font only borrows the vector's storage, so the vector must not grow while raw points to
    // it. An encoding of nothing but ".notdef" counts as empty.
    raw.encoding = encoding.data();
    raw.encodingCount = 256;
    raw.encodingEmptyKnown = 0;
    EXPECT_EQ(dpRawFontEncodingIsEmpty(&raw), 1);
    encoding[70] = Name("A");
    encoding[71] = Name("apostrophemod");
    // The emptiness flag is cleared after the entries change, so that the next call examines them
    // again instead of relying on an earlier answer.
    raw.encodingEmptyKnown = 0;
    EXPECT_EQ(dpRawFontEncodingIsEmpty(&raw), 0);
    // The code is turned into its name, "A", and the answer is the position of that name in the
    // program's own encoding, here 70.
    EXPECT_EQ(dpRawFontCodeOfGlyphName(font.get(), &raw, 65), 70);
    EXPECT_EQ(dpRawFontCodeOfGlyphName(font.get(), &raw, 0x27), 71);  // quoteright
    EXPECT_EQ(dpRawFontCodeOfGlyphName(font.get(), &raw, 0x60), 0);   // quoteleft, none
    EXPECT_EQ(dpRawFontCodeOfGlyphName(font.get(), &raw, 66), -1);
    raw.codeNameClass = 2;
    // Once the program uses coded names, a name missing from its encoding answers 0 instead of -1.
    // Codes beyond the table or without a name still answer -1.
    EXPECT_EQ(dpRawFontCodeOfGlyphName(font.get(), &raw, 66), 0);
    EXPECT_EQ(dpRawFontCodeOfGlyphName(font.get(), &raw, 300), -1);
    EXPECT_EQ(dpRawFontCodeOfGlyphName(font.get(), &raw, 5), -1);  // no name
}

TEST_F(Type1GlyphTest, FontPathAccessorsAndReset) {
    dpFontPathFree(fp);  // a record of this test's own
    fp = nullptr;
    EXPECT_EQ(dpFontPathGetVisual(nullptr), nullptr);
    EXPECT_EQ(dpFontPathGetCharData(nullptr), nullptr);
    // Without a record the accessor hands out a shared state block, so values written there do not
    // survive the next call with null.
    int32_t* shared = dpFontPathGetState(nullptr);
    shared[1] = 5;
    EXPECT_EQ(dpFontPathGetState(nullptr)[1], 0);  // zeroed on every such call
    DPPoint p{3, 4};
    // A null record leaves the output untouched, so the point keeps 3 and, below, the count keeps
    // 7. Callers must set defaults beforehand.
    dpFontPathGetPosition(&p, nullptr);
    EXPECT_EQ(p.x, 3);
    int32_t count = 7;
    dpFontPathGetBlueZones(nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 7);

    // Assigned to the fixture's member so that TearDown frees it.
    fp = dpFontPathCreate(nullptr, nullptr);
    ASSERT_NE(fp, nullptr);
    dpFontPathGetState(fp)[2] = 9;
    EXPECT_EQ(fp->state[2], 9);
    // Only the address of marker is used, as an opaque pointer to store and read back.
    int marker;
    dpFontPathSetVisual(fp, reinterpret_cast<DPVisObj*>(&marker));
    dpFontPathSetCharData(fp, &marker);
    EXPECT_EQ(dpFontPathGetVisual(fp), reinterpret_cast<DPVisObj*>(&marker));
    EXPECT_EQ(dpFontPathGetCharData(fp), &marker);
    DPPoint q{1.5f, -2};
    dpFontPathSetPosition(fp, &q);
    dpFontPathGetPosition(&p, fp);
    EXPECT_EQ(p.x, 1.5f);
    EXPECT_EQ(p.y, -2);
    // Taken from the record's own arena, with 8 bytes for two 32-bit values, so nothing here has
    // to free it.
    fp->blueValues = static_cast<int32_t*>(kvnChainAllocr(fp->arena, 8));
    fp->blueCount = 2;
    fp->vStemCount = fp->hStemCount = 2;
    fp->vStemScale = 80;
    float scale = 0;
    DPPoint* stems = nullptr;
    dpFontPathGetVStems(fp, &stems, &count, &scale);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(scale, 80);
    // The reset forgets what belongs to one glyph, such as zones, stems and path, but keeps the
    // visual that the record was given.
    dpFontPathReset(fp);
    EXPECT_EQ(fp->blueValues, nullptr);
    EXPECT_EQ(fp->blueCount, 0);
    EXPECT_EQ(fp->vStemCount, 0);
    EXPECT_EQ(fp->hStemCount, 0);
    EXPECT_EQ(fp->segHead, nullptr);
    EXPECT_EQ(fp->pathObject, nullptr);
    EXPECT_EQ(dpFontPathGetVisual(fp), reinterpret_cast<DPVisObj*>(&marker));  // kept for the run
    dpFontPathFree(nullptr);
}

}  // namespace
