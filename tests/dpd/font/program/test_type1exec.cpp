// Charstring interpreter: Type 2 widths, path operators, arithmetic and
// stack operators, hint masks and subroutines; Type 1 moves from the
// sidebearing point, flex, div, seac, hint replacement and decryption; and
// hostile charstrings, which stay bounded and draw nothing past a limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptype1exec.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"

namespace {

using fb::charstring;

// Runs charstrings against a bare raw font made of two empty dictionaries, which a test fills with
// just the keys it needs. The interpreter state stays in exec after a run, so stack, stems and
// limits can be examined along with the path.
class CharStringTest : public DpTest {
protected:
    RawFontStruct raw{};
    DPDict* top = nullptr;
    DPDict* priv = nullptr;
    DPFontPath* fp = nullptr;
    DPCharStringExec exec{};

    void SetUp() override {
        DpTest::SetUp();
        top = dpDictCreate(&doc);
        priv = dpDictCreate(&doc);
        ASSERT_TRUE(top && priv);
        raw.dict = top;
        raw.privateDict = priv;
        fp = dpFontPathCreate(nullptr, nullptr);
        ASSERT_NE(fp, nullptr);
    }
    void TearDown() override {
        dpFontPathFree(fp);
        DpTest::TearDown();
    }
    // Runs the program text as a charstring of the kind; Type 2 runs may
    // start with the width already read.
    void Run(int kind, const std::string& text, bool widthPending = true) {
        // The second argument makes the assembler write Type 1 code, because the two kinds differ
        // in operators and number forms.
        RunBytes(kind, charstring(text, kind == DP_RAW_TYPE1), widthPending);
    }
    void RunBytes(int kind, const std::string& bytes, bool widthPending = true) {
        // The path is emptied before each run, but the accumulated advance is kept, as the width
        // test relies on.
        dpFontPathReset(fp);
        raw.kind = uint8_t(kind);
        dpCharStringExecInit(&exec, &doc, nullptr, &raw, priv, fp);
        // Set after the init call, so that the test's choice is the one in force. With false, the
        // first operand of a Type 2 run is never taken for a width.
        exec.widthPending = widthPending;
        dpCharStringRun(&exec, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // The segments as text: M, L, C, Z with their relative values.
    std::string Segs() {
        // Anything that is not a move, line or curve prints as Z. The numbers are the segment's
        // own operands, not absolute points, and %g leaves out trailing zeros so that whole
        // numbers compare as plain text.
        std::string out;
        for (DPPathSeg* s = fp->segHead; s; s = s->next) {
            uint32_t op = dpPathSegOp(s);
            out += out.empty() ? "" : " ";
            out += op == DP_SEG_MOVE    ? "M"
                   : op == DP_SEG_LINE  ? "L"
                   : op == DP_SEG_CURVE ? "C"
                                        : "Z";
            for (uint32_t i = 0; i < dpPathSegCount(s); i++) {
                char n[32];
                snprintf(n, sizeof n, " %g", double(s->coords[i]));
                out += n;
            }
        }
        return out;
    }
    // Pointers do not convert to float, so the braces choose the vector's range constructor: the
    // entries from the bottom of the stack up to count.
    std::vector<float> Stack() { return {exec.stack, exec.stack + exec.count}; }
    // An array of strings under the key.
    void PutStrings(DPDict* d, const char* key, const std::vector<std::string>& items) {
        DPArray* a = dpArrayCreate(&doc, 0);
        ASSERT_NE(a, nullptr);
        for (const std::string& s : items) {
            DPObj v;
            ASSERT_EQ(dpArrayAppend(a, dpObjSetString(MakeString(s), &v)), 0);
        }
        DPObj v;
        ASSERT_EQ(dpDictPutValue(d, key, dpObjSetArray(a, &v)), 0);
    }
};

// A width is found by a surplus operand: one more than a move needs, or an odd number before a
// stem operator. It is added to nominalWidthX, so 100 gives 300 + 100 = 400. With none the advance
// is defaultWidthX. An operand equal to defaultWidthX is taken as the width itself, giving 500 and
// not 800.
TEST_F(CharStringTest, Type2WidthRules) {
    struct Case {
        const char* what;
        const char* program;
        float advance;
        const char* segs;
    } cases[] = {
        {"hmoveto after two operands takes the first as the width", "100 50 hmoveto", 400,
         "M 50 0"},
        {"hmoveto after one operand has the default width", "50 hmoveto", 500, "M 50 0"},
        {"vmoveto after two operands", "-20 30 vmoveto", 280, "M 0 30"},
        {"rmoveto after three operands", "10 5 6 rmoveto", 310, "M 5 6"},
        {"hstem with five operands has a width", "40 0 10 50 10 hstem 5 5 rmoveto", 340, "M 5 5"},
        {"hstem with four has none", "0 10 50 10 hstem 5 5 rmoveto", 500, "M 5 5"},
        {"a width operand equal to defaultWidthX", "500 5 5 rmoveto", 500, "M 5 5"},
        {"endchar alone", "endchar", 500, ""},
        {"endchar with one operand", "77 endchar", 377, ""},
    };
    ASSERT_EQ(dpDictPutReal(priv, "defaultWidthX", 500), 0);
    ASSERT_EQ(dpDictPutReal(priv, "nominalWidthX", 300), 0);
    for (const Case& c : cases) {
        Run(DP_RAW_CFF, c.program);
        EXPECT_EQ(fp->advance.x, c.advance) << c.what;
        EXPECT_EQ(fp->nominalWidth, 300) << c.what;
        EXPECT_EQ(Segs(), c.segs) << c.what;
        EXPECT_FALSE(exec.widthPending) << c.what;
    }
    Run(DP_RAW_CFF, "40 0 10 50 10 hstem");
    // The count is of values, two for each stem, while stemCount counts the pairs. The leading 40
    // went to the width and is not among them.
    EXPECT_EQ(exec.stems.hCount, 4);
    EXPECT_EQ(exec.stems.h[0], 0);
    EXPECT_EQ(exec.stems.h[3], 10);
    EXPECT_EQ(exec.stemCount, 2);
    // The accumulated advance sums the glyphs run into the record.
    EXPECT_EQ(fp->accumulatedAdvance.x, 400 + 500 + 280 + 310 + 340 + 500 + 500 + 500 + 377 + 340);
}

TEST_F(CharStringTest, Type2PathOperators) {
    struct Case {
        const char* program;
        const char* segs;
    } cases[] = {
        {"1 2 3 4 rlineto", "L 1 2 L 3 4"},
        {"1 2 3 hlineto", "L 1 0 L 0 2 L 3 0"},
        {"1 2 vlineto", "L 0 1 L 2 0"},
        {"1 2 3 4 5 6 7 8 9 10 11 12 rrcurveto", "C 1 2 3 4 5 6 C 7 8 9 10 11 12"},
        {"1 2 3 4 hhcurveto", "C 1 0 2 3 4 0"},
        {"9 1 2 3 4 5 6 7 8 hhcurveto", "C 1 9 2 3 4 0 C 5 0 6 7 8 0"},
        {"1 2 3 4 vvcurveto", "C 0 1 2 3 0 4"},
        {"9 1 2 3 4 vvcurveto", "C 9 1 2 3 0 4"},
        {"1 2 3 4 hvcurveto", "C 1 0 2 3 0 4"},
        {"1 2 3 4 5 hvcurveto", "C 1 0 2 3 5 4"},
        {"1 2 3 4 5 6 7 8 9 hvcurveto", "C 1 0 2 3 0 4 C 0 5 6 7 8 9"},
        {"1 2 3 4 vhcurveto", "C 0 1 2 3 4 0"},
        {"1 2 3 4 5 6 7 8 vhcurveto", "C 0 1 2 3 4 0 C 5 0 6 7 0 8"},
        {"1 2 3 4 5 6 7 8 rcurveline", "C 1 2 3 4 5 6 L 7 8"},
        {"1 2 3 4 5 6 7 8 rlinecurve", "L 1 2 C 3 4 5 6 7 8"},
        {"1 2 3 4 5 6 7 8 9 10 11 12 50 flex", "L 36 42"},
        {"1 2 3 4 5 6 7 hflex", "L 25 0"},
        {"1 2 3 4 5 6 7 8 9 hflex1", "L 31 0"},
        {"10 1 10 1 10 1 10 1 10 1 5 flex1", "L 55 0"},
        {"1 10 1 10 1 10 1 10 1 10 5 flex1", "L 0 55"},
        {"4.5 -0.25 rmoveto", "M 4.5 -0.25"},
        {"1000 -1000 rmoveto 30000 -30000 rlineto", "M 1000 -1000 L 30000 -30000"},
        {"1 2 3 4 5 rlineto", "L 1 2 L 3 4"},  // an odd operand is left over
    };
    for (const Case& c : cases) {
        // The width is passed as already read; otherwise a surplus first operand, such as the 9
        // before hhcurveto, could be taken for it.
        Run(DP_RAW_CFF, c.program, false);
        // The flex forms come out as one line to their end point. For flex the x deltas 1 + 3 + 5
        // + 7 + 9 + 11 give 36 and the y deltas 42. flex1 adds its last operand to the longer
        // direction: 50 + 5 = 55 in x, and y returns to 0.
        EXPECT_EQ(Segs(), c.segs) << c.program;
    }
}

TEST_F(CharStringTest, ArithmeticAndStackOperatorsKeepTheirResults) {
    // Cases without a plain answer have fixed ones: division by zero and the root of a negative
    // number give 0, random gives 1, and a negative index copies the top entry. put, get, store
    // and load take off 2, 1, 4 and 3 operands and push nothing, and blend empties the stack.
    struct Case {
        const char* program;
        std::vector<float> stack;
    } cases[] = {
        {"3 4 sub", {-1}},
        {"12 4 div", {3}},
        {"1 0 div", {0}},
        {"2 3 add 4 mul", {20}},
        {"1 2 exch", {2, 1}},
        {"5 dup", {5, 5}},
        {"1 2 3 4 ifelse", {1}},
        {"1 2 4 3 ifelse", {2}},
        {"7 8 9 1 index", {7, 8, 9, 8}},
        {"7 8 9 -3 index", {7, 8, 9, 9}},
        {"1 2 3 3 1 roll", {3, 1, 2}},
        {"1 2 3 3 -1 roll", {2, 3, 1}},
        {"9 neg abs", {9}},
        {"2 3 eq", {0}},
        {"0 not", {1}},
        {"1 0 and", {0}},
        {"1 0 or", {1}},
        {"16 sqrt", {4}},
        {"-4 sqrt", {0}},
        {"1 2 drop", {1}},
        {"random", {1}},
        {"1 2 3 put", {1}},
        {"1 2 get", {1}},
        {"1 2 3 4 5 store", {1}},
        {"1 2 3 4 load", {1}},
        {"1 2 blend", {}},
        {"4 5 return", {4, 5}},
    };
    for (const Case& c : cases) {
        Run(DP_RAW_CFF, c.program, false);
        EXPECT_EQ(Stack(), c.stack) << c.program;
    }
    // Type 1 div divides too, keeping the count.
    Run(DP_RAW_TYPE1, "0 1000 3 div hsbw");
    EXPECT_FLOAT_EQ(fp->advance.x, 1000.0f / 3);
}

TEST_F(CharStringTest, StackHolds201Operands) {
    std::string program;
    // The values repeat after 99, yet the last three still differ: numbers 201, 202 and 203 are
    // pushed as 1, 2 and 3.
    for (int i = 1; i <= 203; i++) program += std::to_string(i % 100) + " ";
    Run(DP_RAW_CFF, program, false);
    ASSERT_EQ(exec.count, 201);
    // The top entry is 1, so the two operands too many were dropped and did not overwrite it.
    EXPECT_EQ(exec.stack[200], 201 % 100);
    // dup and random push nothing past 48 entries.
    std::string deep;
    for (int i = 0; i < 49; i++) deep += "1 ";
    Run(DP_RAW_CFF, deep + "dup random", false);
    EXPECT_EQ(exec.count, 49);
}

TEST_F(CharStringTest, HintMasksSkipTheirBytes) {
    // The mask byte F7 is also the first byte of a two-byte number. If it were not skipped it
    // would swallow the 5 that follows, and the move would come out differently.
    struct Case {
        const char* what;
        const char* program;
        int stems;
    } cases[] = {
        {"no stems: one byte", "hintmask #F7 5 6 rmoveto", 0},
        {"implicit vstems", "1 2 3 4 hintmask #F7 5 6 rmoveto", 2},
        {"nine stems: two bytes",
         "1 2 3 4 5 6 7 8 9 10 hstemhm 1 2 3 4 5 6 7 8 hintmask #F7 #F7 5 6 rmoveto", 9},
        {"cntrmask", "1 2 3 4 vstem cntrmask #F7 5 6 rmoveto", 2},
    };
    for (const Case& c : cases) {
        // Operands waiting before a mask count as vertical stems, two for each. Five pairs and
        // four pairs make nine stems, which need a second mask byte; with no stems one byte is
        // still skipped.
        Run(DP_RAW_CFF, c.program, false);
        EXPECT_EQ(Segs(), "M 5 6") << c.what;
        EXPECT_EQ(exec.stemCount, c.stems) << c.what;
    }
    Run(DP_RAW_CFF, "hintmask", false);  // the mask cut off by the end
    EXPECT_EQ(Segs(), "");
}

TEST_F(CharStringTest, EndcharMakesThePathObject) {
    Run(DP_RAW_CFF, "", false);
    EXPECT_EQ(fp->pathObject, nullptr);
    Run(DP_RAW_CFF, "endchar", false);
    EXPECT_EQ(fp->pathObject, nullptr);  // nothing drawn
    // Four operands stay for the accented glyph.
    Run(DP_RAW_CFF, "0 0 65 194 endchar");
    EXPECT_EQ(Stack(), (std::vector<float>{0, 0, 65, 194}));
    EXPECT_EQ(fp->pathObject, nullptr);

    // The path takes the text object's paint: render mode 1 strokes.
    auto* text = dpVisObjAsText(dpVisObjCreate(doc.arena, DP_VIS_TEXT, nullptr));
    ASSERT_NE(text, nullptr);
    text->renderMode = 1;
    text->lineWidth = 3;
    // The colour is copied before the change, so the text object gets it through dpTextSetStroke
    // and is not altered behind its back.
    DPColour grey = *text->stroke;
    grey.comps[0] = 0.5f;
    ASSERT_EQ(dpTextSetStroke(text, &grey), 0);
    dpFontPathReset(fp);
    raw.kind = DP_RAW_CFF;
    // Called directly because RunBytes passes no text object to take the paint from.
    dpCharStringExecInit(&exec, &doc, text, &raw, priv, fp);
    std::string bytes = charstring("10 20 rmoveto 5 0 rlineto endchar");
    dpCharStringRun(&exec, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    DPPathObj* path = dpVisObjAsPath(fp->pathObject);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->paintOp, DP_PAINT_STROKE);
    EXPECT_EQ(path->lineWidth, 3);
    EXPECT_EQ(path->stroke.comps[0], 0.5f);
    // The path object points at the same segment list as the font path and holds no copy of it.
    EXPECT_EQ(path->segs, fp->segHead);
    // The line runs level from (10, 20) to (15, 20), so both vertical bounds are 20.
    EXPECT_EQ(exec.bounds.yMax, 20);
    EXPECT_EQ(exec.bounds.yMin, 20);
}

TEST_F(CharStringTest, Type2Subroutines) {
    // Type 2 subroutine numbers are stored less the bias: with 107, operand -107 calls entry 0 and
    // -106 entry 1. The second body draws nothing; it leaves 3 and 4 for the rlineto of the
    // caller.
    PutStrings(priv, "Subrs", {charstring("1 2 rlineto return"), charstring("3 4 return")});
    PutStrings(top, "GSubrs", {charstring("7 8 rlineto return")});
    ASSERT_EQ(dpDictPutInt(priv, "Bias", 107), 0);
    // A subroutine's operands stay for its caller.
    Run(DP_RAW_CFF, "5 5 rmoveto -107 callsubr -106 callsubr rlineto endchar", false);
    EXPECT_EQ(Segs(), "M 5 5 L 1 2 L 3 4");
    // Without a Bias the global subroutines are not called.
    Run(DP_RAW_CFF, "-107 callgsubr", false);
    EXPECT_EQ(Segs(), "");
    ASSERT_EQ(dpDictPutInt(top, "Bias", 107), 0);
    Run(DP_RAW_CFF, "-107 callgsubr", false);
    EXPECT_EQ(Segs(), "L 7 8");
    // Numbers outside the arrays call nothing; the glyph goes on.
    for (const char* number : {"-108", "-105", "30000", "-30000"}) {
        Run(DP_RAW_CFF, std::string("5 5 rmoveto ") + number + " callsubr 1 1 rlineto", false);
        EXPECT_EQ(Segs(), "M 5 5 L 1 1") << number;
        EXPECT_FALSE(exec.overLimit) << number;
    }
}

TEST_F(CharStringTest, LocalSubroutinesAreReadOnTheirFirstCall) {
    fb::CffLayout layout;
    layout.subrs = 2;
    std::string program = fb::cff(layout);
    RawFontStruct* cffRaw = dpType1CRawFontFromData(
        &doc, reinterpret_cast<const uint8_t*>(program.data()), program.size(), nullptr);
    ASSERT_NE(cffRaw, nullptr) << kvnErrorText();
    DPDict* cffPriv = cffRaw->cff->priv;
    DPArray* subrs = dpObjGetArray(dpDictValue(cffPriv, "Subrs"));
    ASSERT_NE(subrs, nullptr);
    // The entry is null until something calls it. The run fills in the slot it needs, so entry 1
    // turns into a string while entry 0, which nobody called, stays null.
    EXPECT_EQ(subrs->vector[1].type, DP_NULL);
    dpCharStringExecInit(&exec, &doc, nullptr, cffRaw, cffPriv, fp);
    std::string bytes = charstring("5 -106 callsubr");
    dpCharStringRun(&exec, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(subrs->vector[1].type, DP_STRING);
    EXPECT_EQ(subrs->vector[1].u.str->length, 1u);  // the body: return
    EXPECT_EQ(subrs->vector[0].type, DP_NULL);
    // The run state still refers to this raw font, so it is freed only after the last run and the
    // last look at its arrays.
    dpRawFontFree(cffRaw);
}

TEST_F(CharStringTest, Type1FirstMoveStartsAtTheSidebearingPoint) {
    // hsbw puts the current point at the sidebearing without drawing, so the first move includes
    // it: 30 + 10 = 40. A move after closepath is written as it stands, 7 and not 37. sbw gives a
    // y part as well: 40 + 5 = 45.
    struct Case {
        const char* program;
        const char* segs;
    } cases[] = {
        {"30 500 hsbw 10 20 rmoveto", "M 40 20"},
        {"-20 500 hsbw 10 20 rmoveto", "M -10 20"},
        {"30 500 hsbw 15 hmoveto", "M 45 0"},
        {"30 40 500 0 sbw 5 vmoveto", "M 30 45"},
        {"30 500 hsbw 10 20 rmoveto 5 5 rlineto closepath 7 hmoveto", "M 40 20 L 5 5 Z M 7 0"},
        {"0 500 hsbw 1 2 3 4 vhcurveto 1 2 3 4 hvcurveto", "C 0 1 2 3 4 0 C 1 0 2 3 0 4"},
    };
    for (const Case& c : cases) {
        Run(DP_RAW_TYPE1, c.program);
        EXPECT_EQ(Segs(), c.segs) << c.program;
    }
    Run(DP_RAW_TYPE1, "30 40 500 7 sbw");
    EXPECT_EQ(fp->sidebearing.x, 30);
    EXPECT_EQ(fp->sidebearing.y, 40);
    EXPECT_EQ(fp->advance.y, 7);
}

TEST_F(CharStringTest, Type1FlexIsOneLineToItsEndPoint) {
    // The subroutines are stored encrypted with 4 leading bytes, while the main program is handed
    // to the interpreter already plain.
    ASSERT_EQ(dpDictPutInt(priv, "lenIV", 4), 0);
    PutStrings(
        priv, "Subrs",
        {fb::type1Encrypt(charstring("3 0 callothersubr pop pop setcurrentpoint return", true)),
         fb::type1Encrypt(charstring("0 1 callothersubr return", true)),
         fb::type1Encrypt(charstring("0 2 callothersubr return", true))});
    std::string flex = "1 callsubr ";
    // Subroutine 1 opens the flex and subroutine 2 records each of the seven moves, the first of
    // which reaches the reference point. Together they go 60 in x, and in y 5 + 5 - 5 - 5 returns
    // to 0.
    for (const char* point : {"10 0", "10 5", "10 5", "10 0", "10 -5", "10 -5", "0 0"})
        flex += std::string(point) + " rmoveto 2 callsubr ";
    // Subroutine 0 closes the flex with the height 50 and the absolute end point (160, 0). The
    // line is 60 0 from x = 100, and the seven moves leave no M of their own.
    Run(DP_RAW_TYPE1,
        "0 500 hsbw 100 0 rmoveto " + flex + "50 160 0 0 callsubr 0 100 rlineto closepath endchar");
    EXPECT_EQ(Segs(), "M 100 0 L 60 0 L 0 100 Z");
    EXPECT_EQ(exec.flex, 0);
    EXPECT_EQ(exec.current.x, 160);
    EXPECT_NE(fp->pathObject, nullptr);
}

TEST_F(CharStringTest, Type1SeacStemsAndHintReplacement) {
    Run(DP_RAW_TYPE1, "0 667 hsbw 55 211 183 65 194 seac");
    ASSERT_TRUE(exec.hasSeac);
    // The five operands are saved for the caller, which has to put the base and accent glyphs
    // together; the run itself draws nothing.
    EXPECT_EQ(std::vector<float>(exec.seac, exec.seac + 5),
              (std::vector<float>{55, 211, 183, 65, 194}));
    EXPECT_EQ(fp->pathObject, nullptr);

    Run(DP_RAW_TYPE1, "0 500 hsbw 0 10 hstem 20 30 vstem 1 2 3 4 5 6 hstem3 7 8 9 10 11 12 vstem3");
    EXPECT_EQ(std::vector<float>(exec.stems.h, exec.stems.h + exec.stems.hCount),
              (std::vector<float>{0, 10, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(std::vector<float>(exec.stems.v, exec.stems.v + exec.stems.vCount),
              (std::vector<float>{20, 30, 7, 8, 9, 10, 11, 12}));
    // hstem stops taking pairs at 28 values.
    std::string many = "0 500 hsbw ";
    for (int i = 0; i < 16; i++) many += "1 2 hstem ";
    Run(DP_RAW_TYPE1, many);
    // 16 pairs offer 32 values, and the 14 pairs that fit are kept.
    EXPECT_EQ(exec.stems.hCount, 28);

    // Hint replacement: othersubr 3 leaves the subroutine number for pop.
    ASSERT_EQ(dpDictPutInt(priv, "lenIV", -1), 0);
    // With lenIV -1 the strings are read unencrypted. Type 1 numbers have no bias, so four empty
    // strings fill entries 0 to 3 and the body sits at 4.
    PutStrings(priv, "Subrs", {"", "", "", "", charstring("5 15 hstem return", true)});
    // The operands are the argument 4, the argument count 1 and the othersubr number 3. pop brings
    // the 4 back for callsubr, which runs the replacement hstem.
    Run(DP_RAW_TYPE1, "0 500 hsbw 4 1 3 callothersubr pop callsubr 1 1 rmoveto endchar");
    EXPECT_EQ(std::vector<float>(exec.stems.h, exec.stems.h + exec.stems.hCount),
              (std::vector<float>{5, 15}));
    EXPECT_EQ(Segs(), "M 1 1");
}

TEST_F(CharStringTest, Type1Decryption) {
    std::string plain = charstring("0 500 hsbw endchar", true);
    DPSTRING* enc = MakeString(fb::type1Encrypt(plain));
    size_t n = 0;
    // The result is a heap block that the caller releases with free(), and its length comes back
    // through n.
    uint8_t* out = dpType1DecryptCharString(enc, priv, &n);  // lenIV 4 when missing
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), plain);
    free(out);
    ASSERT_EQ(dpDictPutInt(priv, "lenIV", 0), 0);
    out = dpType1DecryptCharString(MakeString(fb::type1Encrypt(plain, 0)), priv, &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), plain);
    free(out);
    ASSERT_EQ(dpDictPutInt(priv, "lenIV", -1), 0);  // not encrypted
    out = dpType1DecryptCharString(MakeString(plain), priv, &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), plain);
    free(out);
    ASSERT_EQ(dpDictPutInt(priv, "lenIV", 4), 0);
    // Three bytes are fewer than the four that lenIV says to drop, so there is no charstring to
    // return.
    EXPECT_EQ(dpType1DecryptCharString(MakeString("abc"), priv, &n), nullptr);
    EXPECT_EQ(dpType1GetDecryptedCharString(MakeString(""), priv, &n), nullptr);
    out = dpType1DecryptCharString(MakeString(""), nullptr, &n);  // lenIV 4, none left
    EXPECT_EQ(out, nullptr);
}

TEST_F(CharStringTest, HostileCharstringsStayBounded) {
    ASSERT_EQ(dpDictPutInt(priv, "Bias", 107), 0);
    ASSERT_EQ(dpDictPutInt(priv, "lenIV", -1), 0);
    struct Case {
        const char* what;
        int kind;
        // These replace the Subrs array for the case. In the second case each body calls the other
        // twice, so the number of calls doubles with every level and a limit on depth alone would
        // not keep the run short.
        std::vector<std::string> subrs;
        std::string program;
        bool overLimit;
        // Null where the drawing is not compared, as in the runs that pass a limit.
        const char* segs;
    } cases[] = {
        {"a Type 2 subroutine calling itself",
         DP_RAW_CFF,
         {charstring("-107 callsubr")},
         charstring("5 5 rmoveto -107 callsubr 1 1 rlineto endchar"),
         true,
         nullptr},
        {"two subroutines calling each other twice",
         DP_RAW_CFF,
         {charstring("-106 callsubr -106 callsubr"), charstring("-107 callsubr -107 callsubr")},
         charstring("-107 callsubr endchar"),
         true,
         nullptr},
        {"a Type 1 subroutine calling itself",
         DP_RAW_TYPE1,
         {"", "", "", "", "", charstring("5 callsubr", true)},
         charstring("0 500 hsbw 1 1 rmoveto 5 callsubr", true),
         true,
         nullptr},
        {"callsubr past the array",
         DP_RAW_TYPE1,
         {},
         charstring("0 500 hsbw 1 1 rmoveto 9 callsubr -9 callsubr 2 2 rlineto", true),
         false,
         "M 1 1 L 2 2"},
        {"a number cut off: 28",
         DP_RAW_CFF,
         {},
         charstring("5 6 rmoveto 7 #1C #01"),
         false,
         "M 5 6"},
        {"a number cut off: 255",
         DP_RAW_CFF,
         {},
         charstring("5 6 rmoveto #FF #00 #00"),
         false,
         "M 5 6"},
        {"a number cut off: 247",
         DP_RAW_TYPE1,
         {},
         charstring("5 6 rmoveto #F7", true),
         false,
         "M 5 6"},
        {"an escape cut off", DP_RAW_CFF, {}, charstring("5 6 rmoveto #0C"), false, "M 5 6"},
        {"roll and index past the stack",
         DP_RAW_CFF,
         {},
         charstring("1 2 3 30000 1 roll 1 2 30000 index 1 2 -3 roll 5 6 rmoveto"),
         false,
         "M 5 6"},
        {"huge products",
         DP_RAW_CFF,
         {},
         charstring("30000 30000 mul 30000 mul 30000 mul dup mul 30000 mul 0 rlineto "
                    "30000 30000 mul 30000 mul callsubr"),
         false,
         "L 0 0"},
    };
    for (const Case& c : cases) {
        PutStrings(priv, "Subrs", c.subrs);
        auto start = std::chrono::steady_clock::now();
        // The width is passed as read. In the huge products case the first operand grows to about
        // 2e40, past what a float holds, and is drawn as 0; the later 2.7e13 is no usable
        // subroutine number and calls nothing.
        RunBytes(c.kind, c.program, false);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0) << c.what;
        EXPECT_EQ(bool(exec.overLimit), c.overLimit) << c.what;
        if (c.segs) {
            EXPECT_EQ(Segs(), c.segs) << c.what;
        }
    }
    // A megabyte of numbers runs past the step limit.
    RunBytes(DP_RAW_CFF, std::string(1 << 20, char(139 + 1)) + charstring("rlineto endchar"));
    EXPECT_TRUE(exec.overLimit);
    EXPECT_EQ(fp->pathObject, nullptr);
    // The step that goes over the limit is itself counted, hence the one extra.
    EXPECT_LE(exec.steps, DP_CHARSTRING_MAX_STEPS + 1);
    // Every operator on an empty stack draws nothing.
    for (int kind : {DP_RAW_TYPE1, DP_RAW_CFF}) {
        for (int op = 0; op < 32; op++) {
            // 28 would be a cut-off number and 12 is covered by the next loop. 9 closes the path
            // in Type 1 without needing operands, so it can add a segment on an empty stack.
            if (op == 28 || op == 12 || op == 9) continue;  // a number, the escape, closepath
            RunBytes(kind, std::string(1, char(op)), false);
            EXPECT_EQ(Segs(), "") << kind << " " << op;
            EXPECT_EQ(exec.count, 0) << kind << " " << op;
        }
        for (int op = 0; op < 40; op++) {
            RunBytes(kind, std::string{char(12), char(op)}, false);
            // The stack is not checked here because random, one of the two-byte operators, pushes
            // a value without taking any.
            EXPECT_EQ(Segs(), "") << kind << " 12 " << op;
        }
    }
}

}  // namespace
