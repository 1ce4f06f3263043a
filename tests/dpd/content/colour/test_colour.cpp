// PostScript and graphics-state operators, PDF functions, colour spaces and
// colour operators, run on test-made pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dpfunction.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/dppath.h"
#include "dpd/content/dppsops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpstring.h"
#include "global/image/kvncolor.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// A one-page document: the content, the page's resources and further
// objects from number 10 on.
std::string pageDoc(const std::string& content, const std::string& resources,
                    const std::vector<std::string>& extra) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // The resources text is spliced between "<<" and ">>", so a caller passes bare entries such as
    // "/ColorSpace << ... >>", and an empty string gives an empty dictionary.
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << " +
                   resources + " >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    // extra[0] becomes object 10, so an entry's index plus 10 is the number that Load and "10 0 R"
    // style references must use. Inserting an entry in the middle of a list renumbers those after
    // it.
    for (size_t i = 0; i < extra.size(); i++) b.objects[int(10 + i)] = extra[i];
    return b.classic();
}

// The prefix keeps an integer apart from a real of equal value: integer 1 prints "i1" and real 1
// prints "r1". Types without a case of their own, strings among them, show just "t" and their type
// number.
std::string valueText(const DPObj& v) {
    char buf[64];
    switch (v.type) {
    case DP_INT: snprintf(buf, sizeof buf, "i%d", int(v.u.i)); return buf;
    // Six significant digits hide the float's rounding, so 12.7, which a float cannot hold
    // exactly, still prints as "r12.7".
    case DP_REAL: snprintf(buf, sizeof buf, "r%.6g", double(v.u.r)); return buf;
    case DP_BOOL: return v.u.i ? "true" : "false";
    case DP_NAME: return std::string("/") + v.u.name->text;
    case DP_MARK: return "mark";
    default: snprintf(buf, sizeof buf, "t%d", int(v.type)); return buf;
    }
}

// Parse has to succeed before Run, Stack, Load or Eval is used, since these reach through page
// without checking it. The graphics state and the operand stack live on the page and carry over
// from one Run to the next.
class ColourTest : public DocFileTest {
protected:
    DPPage* page = nullptr;

    void TearDown() override {
        // The page was obtained from doc, so it is released before the base class tears its part
        // down.
        dpPageFree(page);
        DocFileTest::TearDown();
    }

    // Returns the result of dpPageParse, or -1 when the document or the page could not be had. A
    // test may call it repeatedly; each call replaces the page, so pointers taken from the old
    // graphics state must be fetched again.
    int Parse(const std::string& content, const std::string& resources = "",
              const std::vector<std::string>& extra = {}) {
        // On the first call page is still null, so this relies on dpPageFree accepting null.
        dpPageFree(page);
        // Cleared before Open, because the early return below would otherwise leave a freed
        // pointer for TearDown to free a second time.
        page = nullptr;
        EXPECT_NE(Open(pageDoc(content, resources, extra)), nullptr);
        // EXPECT_NE records a failure but does not leave the method, so the null document needs
        // its own exit.
        if (!doc) return -1;
        page = dpDocGetPage(doc, 0);
        EXPECT_NE(page, nullptr);
        return page ? dpPageParse(page) : -1;
    }

    // Runs more content strictly on the parsed page.
    int Run(const std::string& content) {
        // The stream record is local and gets nothing but its feed chain. The chain is freed here
        // after the run, whether or not execution succeeded.
        DPStream s{};
        s.chain = dpStringFeedCreate(dpStringCreate(nullptr, content.data(), content.size()), 1);
        int rc = dpStreamExecute(page->parseContext, &s, 0);
        dpFeedFree(s.chain);
        return rc;
    }

    // The operand stack after running the content on a clean stack.
    std::string Stack(const std::string& content, int* rc) {
        // opTop is the index of the top operand, so -1 means an empty stack. What an earlier run
        // left behind must not show up in this result.
        page->parseContext->opTop = -1;
        kvnErrorClear();  // each case starts clean
        *rc = Run(content);
        std::string out;
        // With opTop at -1 the loop makes no pass and the text is empty, which is how the tables
        // write an empty stack.
        for (int32_t i = 0; i <= page->parseContext->opTop; i++)
            out += (i ? " " : "") + valueText(page->parseContext->ops[i]);
        return out;
    }

    // Functions with data or a program are streams, the others plain dictionaries, and
    // dpFunctionLoad takes them through separate arguments. An object that is neither passes null
    // for both. The tests do not free the result, since loading the same object again gives back
    // the same pointer.
    DPFunction* Load(uint32_t number) {
        DPObj* v = Get(number);
        if (!v) return nullptr;
        if (v->type == DP_STREAM) return dpFunctionLoad(page->parseContext, v->u.stream, nullptr);
        return dpFunctionLoad(page->parseContext, nullptr,
                              v->type == DP_DICT ? v->u.dict : nullptr);
    }

    // The length of the result comes from dpFunctionOutputCount and not from the evaluation, so a
    // failed run still yields a vector of full length. Callers that expect failure must pass rc
    // and look at that. fn must not be null.
    std::vector<float> Eval(DPFunction* fn, std::vector<float> in, int* rc = nullptr) {
        // Zeroed and sized to the largest output count, because the vector below copies from it
        // even when the evaluation wrote nothing.
        float out[DP_FUNCTION_MAX_VALUES] = {};
        int r = dpFunctionEval(page->parseContext, fn, in.data(), out, int32_t(in.size()),
                               int32_t(in.size()), DP_FUNCTION_MAX_VALUES);
        if (rc) *rc = r;
        return std::vector<float>(out, out + dpFunctionOutputCount(fn));
    }
};

void expectFloats(const std::vector<float>& got, const std::vector<float>& want,
                  float tol = 1e-5f) {
    // A size mismatch leaves this helper before the loop could index past got, but the calling
    // test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], tol) << "index " << i;
}

void expectComps(const DPColour& c, uint8_t space, const std::vector<float>& want) {
    EXPECT_EQ(c.space, space);
    // Checked before the loop, so that a wrong count is reported as such and is not followed by
    // comparisons of components the colour does not have.
    ASSERT_EQ(c.count, want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_NEAR(c.comps[i], want[i], 1e-5) << "index " << i;
}

// ---------------------------------------------------------------------------
// PostScript operators

TEST_F(ColourTest, PostScriptOperatorTable) {
    // The stack text is compared for codes 0 and 19 only. In rows with another code it plays no
    // part, so an empty string there says nothing about what is left on the stack.
    struct Case {
        const char* program;
        const char* stack;  // after the run
        int rc;
    };
    // The rows pin down the edge cases. idiv cuts toward zero (-7 by 2 is -3) and mod keeps the
    // dividend's sign (-1). Halves round away from zero: 2.5 to 3, -2.5 to -3. Integer overflow
    // wraps, so 2147483647 plus 1 is -2147483648. A divisor of 0.001 works where 0.0001 is
    // refused. A loop ending at 2147483647 must stop there, although its counter cannot go one
    // step further. "3 1 roll" moves the top of three to the bottom, and -1 does the reverse.
    const Case cases[] = {
        {"1 1.0 eq", "true", 0},
        {"1 1.5 eq", "false", 0},
        {"/abc (abc) eq", "true", 0},
        {"(abc) (abc) ne", "false", 0},
        {"(abc) (abd) lt", "true", 0},
        {"(ab) (abc) lt", "true", 0},
        {"2 (a) gt", "", 35},
        {"/a /b 2 copy", "/a /b /a /b", 0},
        {"1 2 exch", "i2 i1", 0},
        {"5 6 1 index", "i5 i6 i5", 0},
        {"1 2 count", "i1 i2 i2", 0},
        {"mark 1 2 cleartomark", "", 0},
        {"/a /b /c 3 1 roll", "/c /a /b", 0},
        {"/a /b /c 3 -1 roll", "/b /c /a", 0},
        {"0 1 3 {} for", "i0 i1 i2 i3", 0},
        {"3 -1 0 {} for", "i3 i2 i1 i0", 0},
        {"1 0.5 2 {} for", "r1 r1.5 r2", 0},
        {"0 0 1 {} for", "", 0},
        {"1 0 1 {} for", "i1", 19},
        {"1 0.0 1 {} for", "r1", 19},
        {"1 1e-30 2 {} for", "r1", 19},
        {"2147483646 1 2147483647 {} for", "i2147483646 i2147483647", 0},
        {"true {1} if false {2} if", "i1", 0},
        {"false {1} {2} ifelse", "i2", 0},
        {"7 2 idiv", "i3", 0},
        {"-7 2 idiv", "i-3", 0},
        {"7 -2 mod", "i1", 0},
        {"-7 2 mod", "i-1", 0},
        {"7 0 idiv", "", 19},
        {"7 0 mod", "", 19},
        {"-2147483648 -1 idiv", "i-2147483648", 0},
        {"-2147483648 -1 mod", "i0", 0},
        {"1 0.0001 div", "", 19},
        {"1 0.001 div", "r1000", 0},
        {"1.2 ceiling -1.2 ceiling -1.2 floor 1.7 floor", "r2 r-1 r-2 r1", 0},
        {"2.5 round -2.5 round 3 round", "r3 r-3 i3", 0},
        {"1 3 bitshift -16 -2 bitshift", "i8 i-4", 0},
        {"1 2.0 bitshift", "", 35},
        {"30 sin 0 1 atan 1 0 atan -1 0 atan", "r0.5 r0 r90 r270", 0},
        {"true false xor", "true", 0},
        {"1 true and", "", 12},
        {"2147483647 1 add", "i-2147483648", 0},
        {"-2147483648 neg -2147483648 abs", "i-2147483648 i-2147483648", 0},
        {"(12.7) cvi (12.7) cvr", "i12 r12.7", 0},
        {"5 type", "/integertype", 0},
        {"true not", "false", 0},
        {"1 BX 2 3 EX", "i1", 0},
        {"1 2 2 dup pop", "i1 i2 i2", 0},
    };
    // Empty content is enough: the rows need just the parse context that a parsed page brings.
    ASSERT_EQ(Parse(""), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Preset to a value no row expects, so a code that was not written cannot pass for
        // success.
        int rc = -1;
        std::string stack = Stack(c.program, &rc);
        EXPECT_EQ(rc, c.rc);
        // These are the codes for which the remaining operands are part of the expected behaviour:
        // "1 0 1 {} for" fails with 19 after its first pass and leaves that pass's 1 behind.
        if (c.rc == 0 || c.rc == 19) {
            EXPECT_EQ(stack, c.stack);
        }
    }
}

TEST_F(ColourTest, PopOperandsDiscardsOrFails) {
    ASSERT_EQ(Parse(""), 0);
    int rc = 0;
    // Leaves three operands. Popping two brings opTop from 2 to 0, which is one operand, so the
    // second request for two must fail with an underflow.
    Stack("1 2 3", &rc);
    EXPECT_EQ(dpfPopOperands(page->parseContext, 2), 0);
    EXPECT_EQ(page->parseContext->opTop, 0);
    EXPECT_EQ(dpfPopOperands(page->parseContext, 2), KVN_ERR_STACK_UNDERFLOW);
}

TEST_F(ColourTest, LoopWithoutProgressInContentEnds) {
    // The second loop has a zero step and fails with 19 when run strictly. As page content the
    // same error does not end the parse: the result is 0 and the line after it is still stroked.
    ASSERT_EQ(Parse("0 0 1 {} for 1 0 1 {} for 0 0 m 10 0 l S"), 0);
    int strokes = 0;
    for (DPVisObj* o = dpPageGetVisListHead(page); o; o = dpVisObjWalkNext(o))
        if (dpVisObjAsPath(o) && dpVisObjAsPath(o)->paintOp == DP_PAINT_STROKE) strokes++;
    EXPECT_EQ(strokes, 1);
}

// Long or nested loops end with a clear error instead of running billions
// of passes.
TEST_F(ColourTest, LoopPassesAreBudgeted) {
    ASSERT_EQ(Parse(""), 0);
    // The nested case would make about 100001 times 100001 passes, roughly ten billion. Each
    // counter is popped, so the operand stack stays small and cannot be what stops it; the passes
    // have to be counted across the inner loops.
    for (const char* content :
         {"0 1 2147483647 {} for", "0 1 100000 { pop 0 1 100000 { pop } for } for"}) {
        SCOPED_TRACE(content);
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(Run(content), KVN_ERR_LIMIT);
    }
}

// ---------------------------------------------------------------------------
// Graphics-state operators

TEST_F(ColourTest, DashOperator) {
    // An odd array is doubled so that dashes and gaps pair up: [3] is stored as 3 3.
    ASSERT_EQ(Parse("[3] 0 d"), 0);
    DPArray* dash = page->gstate.dashArray;
    ASSERT_NE(dash, nullptr);
    ASSERT_EQ(dash->count, 2);
    EXPECT_FLOAT_EQ(dpObjNumberToFloat(&dash->vector[0]), 3);
    EXPECT_FLOAT_EQ(dpObjNumberToFloat(&dash->vector[1]), 3);
    // An odd count repeats whole, not its last entry.
    ASSERT_EQ(Parse("[2 1 0.5] 0 d"), 0);
    // Parse has replaced the page, so the earlier pointer is stale and the array is fetched again.
    dash = page->gstate.dashArray;
    ASSERT_NE(dash, nullptr);
    ASSERT_EQ(dash->count, 6);
    const float repeated[6] = {2, 1, 0.5f, 2, 1, 0.5f};
    for (int32_t i = 0; i < 6; i++)
        EXPECT_FLOAT_EQ(dpObjNumberToFloat(&dash->vector[i]), repeated[i]);
    // A pattern whose gap is 0 has no visible breaks, and it is stored as no dash array at all.
    ASSERT_EQ(Parse("[2 0] 0 d"), 0);
    EXPECT_EQ(page->gstate.dashArray, nullptr);
    // Dash lengths and phase are stored after scaling by the matrix in force at "d". With a scale
    // of 2, [1 2] becomes 2 4 and the phase 1.5 becomes 3, so "cm" has to come first.
    ASSERT_EQ(Parse("2 0 0 2 0 0 cm [1 2] 1.5 d"), 0);
    dash = page->gstate.dashArray;
    ASSERT_NE(dash, nullptr);
    EXPECT_FLOAT_EQ(dpObjNumberToFloat(&dash->vector[0]), 2);
    EXPECT_FLOAT_EQ(dpObjNumberToFloat(&dash->vector[1]), 4);
    EXPECT_FLOAT_EQ(page->gstate.dashPhase, 3);
}

TEST_F(ColourTest, LineStyleOperators) {
    struct Case {
        const char* content;
        int rc;
    };
    // A miter limit of 0 ends up as 10, and a flatness of 2.7 is cut to 2. The width is scaled by
    // the matrix set just before it: 2 times 3 gives 6.
    ASSERT_EQ(Parse("0 M 2.7 i 2 j 1 J /Perceptual ri 3 0 0 1 0 0 cm 2 w"), 0);
    EXPECT_FLOAT_EQ(page->gstate.miterLimit, 10);
    EXPECT_EQ(page->gstate.flatness, 2);
    EXPECT_EQ(page->gstate.lineJoin, 2);
    EXPECT_EQ(page->gstate.lineCap, 1);
    ASSERT_NE(page->gstate.renderingIntent, nullptr);
    EXPECT_STREQ(page->gstate.renderingIntent->text, "Perceptual");
    EXPECT_FLOAT_EQ(page->gstate.lineWidth, 6);
    // Values outside an operator's range give 19; operands of the wrong type, such as a real cap
    // style or a name as miter limit, give 12.
    const Case errors[] = {{"101 i", 19}, {"3 j", 19}, {"1.5 J", 12}, {"-1 w", 19}, {"/x M", 12}};
    for (const Case& c : errors) {
        SCOPED_TRACE(c.content);
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(Run(c.content), c.rc);
    }
    // The refused "-1 w" above must leave the earlier width in place.
    EXPECT_FLOAT_EQ(page->gstate.lineWidth, 6);
}

TEST_F(ColourTest, ExtGStateStack) {
    std::string res = "/ExtGState << /A << /LW 2 >> /B << /LW 3 >> ";
    std::string many;
    // Each of the 300 states has its own name and its own value, so none repeats another and the
    // run below can fill the stack.
    for (int i = 0; i < 300; i++) {
        res += "/G" + std::to_string(i) + " << /CA " + std::to_string(i) + " >> ";
        many += "/G" + std::to_string(i) + " gs ";
    }
    res += ">>";
    // Selecting the same state twice takes one slot, so the top index stays 0.
    ASSERT_EQ(Parse("/A gs /A gs", res), 0);
    EXPECT_EQ(page->gstate.extGTop, 0);
    // An unknown name is skipped without failing the parse, and the stack stays empty at -1.
    ASSERT_EQ(Parse("/Nope gs", res), 0);
    EXPECT_EQ(page->gstate.extGTop, -1);
    ASSERT_EQ(Parse("/A gs /B gs /A gs", res), 0);
    EXPECT_EQ(page->gstate.extGTop, 0);  // A alone says what the merged state says
    // Once the stack is full the top index stays at the last slot, and the parse still succeeds.
    ASSERT_EQ(Parse(many, res), 0);
    EXPECT_EQ(page->gstate.extGTop, DP_EXTG_STACK_MAX - 1);
}

// ---------------------------------------------------------------------------
// Functions

TEST_F(ColourTest, FunctionTypes) {
    // The numbers after the entries are their object numbers, which the stitching functions 18 and
    // 20 and the cases below refer to.
    std::vector<std::string> objs = {
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0.5 0.25] /N 2 >>",  // 10
        "<< /FunctionType 2 /Domain [0 1] /N 1 >>",                               // 11
        PdfBuild::stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8",
                         std::string("\x00\xff", 2)),  // 12
        PdfBuild::stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 4",
                         std::string("\x0f", 1)),  // 13
        PdfBuild::stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 12",
                         std::string("\x00\x0f\xff", 3)),  // 14
        PdfBuild::stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 1",
                         std::string("\x40", 1)),                    // 15
        "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >>",  // 16
        "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >>",  // 17
        "<< /FunctionType 3 /Domain [0 1] /Functions [16 0 R 17 0 R] /Bounds [0.5] /Encode [0 1 0 "
        "1] >>",                                                                       // 18
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ 2 mul }"),  // 19
        "<< /FunctionType 3 /Domain [0 1] /Functions [19 0 R 18 0 R] /Bounds [0.5] /Encode [0 1 0 "
        "1] >>",  // 20
    };
    ASSERT_EQ(Parse("", "", objs), 0);
    struct Case {
        uint32_t obj;
        float x;
        std::vector<float> want;
    };
    // Object 10 raises 0.5 to the power 2 and scales each C1 by 0.25. Object 11 has no C0 or C1,
    // so the defaults 0 and 1 return the input. In 18 the bound belongs to the upper part: 0.5
    // picks object 17, 0.49 picks 16. In 20, an input of 0.25 lies halfway through the lower part,
    // is encoded to 0.5 and doubled to 1 by object 19; 0.75 is encoded to 0.5 for object 18, which
    // again picks 17.
    const Case cases[] = {
        {10, 0.5f, {0.25f, 0.125f, 0.0625f}},
        {11, 0.3f, {0.3f}},
        {12, 0, {0}},
        {12, 0.5f, {0.5f}},
        {12, 1, {1}},
        {13, 1, {1}},
        {14, 1, {1}},
        {15, 1, {1}},
        {18, 0.5f, {1}},
        {18, 0.49f, {0}},
        {18, 7, {1}},      // clamped into the Domain
        {20, 0.25f, {1}},  // a calculator under a stitching function
        {20, 0.75f, {1}},  // a stitching function under another
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.obj) + " at " + std::to_string(c.x));
        DPFunction* fn = Load(c.obj);
        ASSERT_NE(fn, nullptr) << kvnErrorText();
        int rc = -1;
        expectFloats(Eval(fn, {c.x}, &rc), c.want);
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(Load(10), Load(10));  // loaded once
}

TEST_F(ColourTest, CalculatorRunsOnceAndOnlyCalculatorWords) {
    std::vector<std::string> objs = {
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ 2 mul }"),  // 10
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]",
                         "{ 0 1 3 { pop } for }"),                                           // 11
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ currentfile }"),  // 12
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]",
                         "currentfile { 2 mul }"),  // 13
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]",
                         "{ dup 0.5 gt { 1 } { 0 } ifelse add }"),  // 14
    };
    ASSERT_EQ(Parse("", "", objs), 0);
    // runs counts executions of the program. The second evaluation has the same input and is
    // answered from the remembered result, so the count stays at 1.
    DPFunction* fn = Load(10);
    ASSERT_NE(fn, nullptr);
    expectFloats(Eval(fn, {0.5f}), {1.0f});
    expectFloats(Eval(fn, {0.5f}), {1.0f});
    EXPECT_EQ(fn->runs, 1u);
    // The three programs hold a loop, a word that is no calculator operator, and text before the
    // opening brace. All of them load; the fault comes out at evaluation, before anything has run,
    // hence runs 0.
    for (uint32_t bad : {11u, 12u, 13u}) {
        SCOPED_TRACE(bad);
        DPFunction* f = Load(bad);
        ASSERT_NE(f, nullptr);
        int rc = 0;
        Eval(f, {0.5f}, &rc);
        EXPECT_EQ(rc, KVN_ERR_SYNTAX);
        EXPECT_EQ(f->runs, 0u);
    }
    DPFunction* cond = Load(14);
    ASSERT_NE(cond, nullptr);
    // 0.75 is above 0.5, so 1 is added and the result is 1.75. 0.25 takes the other branch, which
    // adds 0.
    expectFloats(Eval(cond, {0.75f}), {1.75f});
    expectFloats(Eval(cond, {0.25f}), {0.25f});
    EXPECT_EQ(page->parseContext->opTop, -1);  // the stack is left as it was
}

// A "%" inside a string is not a comment: the program ends where the
// interpreter says it does, and nothing in it reaches the page's state.
TEST_F(ColourTest, CalculatorProgramCutLikeTheInterpreter) {
    // In object 10, reading "%" as a comment would hide the first closing brace and stretch the
    // program to the last one, taking in "7 w". In object 11 the brace inside the string must not
    // be taken for the program's end.
    std::vector<std::string> objs = {
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ (%) }\n7 w }"),  // 10
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ (}) 2 mul }"),   // 11
    };
    // Sets the width to a known 1, so that a "7 w" reaching the page would show in the check
    // below.
    ASSERT_EQ(Parse("1 w", "", objs), 0);
    for (uint32_t bad : {10u, 11u}) {
        SCOPED_TRACE(bad);
        DPFunction* fn = Load(bad);
        ASSERT_NE(fn, nullptr);
        int rc = 0;
        Eval(fn, {0.5f}, &rc);
        EXPECT_NE(rc, 0);
        EXPECT_EQ(fn->runs, 0u);
        EXPECT_FLOAT_EQ(page->gstate.lineWidth, 1);
        EXPECT_EQ(page->parseContext->opTop, -1);
    }
}

// index, roll and copy reach only the program's own operands, never the
// caller's below them.
TEST_F(ColourTest, CalculatorStackOpsStayOnTheirOperands) {
    std::vector<std::string> objs = {
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ 2 index }"),   // 10
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ 3 1 roll }"),  // 11
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ 3 copy }"),    // 12
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ 0 copy }"),    // 13
    };
    ASSERT_EQ(Parse("", "", objs), 0);
    DPObj caller{};
    // Stands for an operand of whoever calls the function. It puts opTop at 0, which is the level
    // each evaluation must return to.
    dpObjSetInt(5, &caller);
    ASSERT_EQ(dpParseContextPush(page->parseContext, &caller), 0);
    // Each program asks for three operands while its single input is all it owns. Counting the
    // caller's 5 as available would break the separation, so an underflow is expected.
    for (uint32_t bad : {10u, 11u, 12u}) {
        SCOPED_TRACE(bad);
        DPFunction* fn = Load(bad);
        ASSERT_NE(fn, nullptr);
        int rc = 0;
        Eval(fn, {0.5f}, &rc);
        EXPECT_EQ(rc, KVN_ERR_STACK_UNDERFLOW);
        EXPECT_EQ(page->parseContext->opTop, 0);
    }
    // The failures above left an error set, and the next case is meant to succeed.
    kvnErrorClear();
    DPFunction* zero = Load(13);
    ASSERT_NE(zero, nullptr);
    // Copying zero operands is valid and adds nothing, so the input itself comes out as the
    // result.
    expectFloats(Eval(zero, {0.5f}), {0.5f});
    EXPECT_EQ(page->parseContext->opTop, 0);
}

// A program that does not parse is read once, not at every evaluation.
TEST_F(ColourTest, CalculatorParseFailureIsRemembered) {
    std::vector<std::string> objs = {
        PdfBuild::stream("/FunctionType 4 /Domain [0 1] /Range [0 10]", "{ currentfile }"),  // 10
    };
    ASSERT_EQ(Parse("", "", objs), 0);
    DPFunction* fn = Load(10);
    ASSERT_NE(fn, nullptr);
    // Two different inputs are used, so the second evaluation cannot be answered from a result
    // stored for the first.
    for (float x : {0.1f, 0.7f}) {
        int rc = 0;
        Eval(fn, {x}, &rc);
        EXPECT_EQ(rc, KVN_ERR_SYNTAX);
    }
    EXPECT_EQ(fn->parses, 1u);
}

TEST_F(ColourTest, BadFunctionsFailWithoutHugeWork) {
    // Object 10 declares 65536 times 32768 samples, 2 to the power 31, over two bytes of data, so
    // it must be refused from the sizes alone. Objects 11 and 14 list themselves among their own
    // parts. Object 12 needs four bytes and has two; 13 uses a sample width the format does not
    // allow. Object 16 has no outputs, so a total multiplied by the output count would be 0 and
    // slip under a cap.
    std::vector<std::string> objs = {
        PdfBuild::stream(
            "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [65536 32768] /BitsPerSample 8",
            "xx"),                                                                           // 10
        "<< /FunctionType 3 /Domain [0 1] /Functions [11 0 R] /Bounds [] /Encode [0 1] >>",  // 11
        PdfBuild::stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 8",
                         "ab"),  // 12
        PdfBuild::stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 3",
                         "ab"),  // 13
        "<< /FunctionType 3 /Domain [0 1] /Functions [14 0 R 15 0 R] /Bounds [0.5] /Encode [0 1 0 "
        "1] >>",                                // 14
        "<< /FunctionType 2 /Domain [0 1] >>",  // 15
        PdfBuild::stream("/FunctionType 0 /Domain [0 1 0 1 0 1] /Range [] /Size [2147483647 "
                         "2147483647 2147483647] /BitsPerSample 8",
                         "ab"),  // 16: no outputs, sizes far past the cap
    };
    ASSERT_EQ(Parse("", "", objs), 0);
    struct Case {
        uint32_t obj;
        int rc;
    };
    const Case cases[] = {{10, KVN_ERR_LIMIT},
                          {11, KVN_ERR_SYNTAX},
                          {12, KVN_ERR_UNEXPECTED_FORMAT},
                          {13, KVN_ERR_UNEXPECTED_FORMAT},
                          {14, KVN_ERR_SYNTAX},
                          {16, KVN_ERR_LIMIT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.obj);
        kvnErrorClear();  // each case starts clean
        // A failed load returns null, and the reason is to be found in the global error code,
        // which is why that is cleared first.
        EXPECT_EQ(Load(c.obj), nullptr);
        EXPECT_EQ(kvnErrorCode(), c.rc);
    }
}

// ---------------------------------------------------------------------------
// Colour spaces

TEST_F(ColourTest, ColourSpacesFromResources) {
    std::string res =
        "/ColorSpace << /I4 [/ICCBased 10 0 R] /I2 [/ICCBased 11 0 R] "
        "/IL [/Indexed /Lab 1 <32FF80 FF0000>] /IH [/Indexed /DeviceRGB 65535 <FF0000>] "
        "/SN [/Separation /None /DeviceCMYK 13 0 R] /DN [/DeviceN [/A /B] /DeviceRGB 12 0 R] "
        "/SS [/Separation /Spot /DeviceGray 14 0 R] /Loop [/Indexed /Loop 3 <00>] >>";
    std::vector<std::string> objs = {
        PdfBuild::stream("/N 4", "icc"),  // 10
        PdfBuild::stream("/N 2", "icc"),  // 11
        PdfBuild::stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                         "{ 2 copy sub }"),                                                  // 12
        "<< /FunctionType 2 /Domain [0 1] /N 1 >>",                                          // 13
        "<< /FunctionType 3 /Domain [0 1] /Functions [13 0 R] /Bounds [] /Encode [0 1] >>",  // 14
    };
    ASSERT_EQ(Parse("", res, objs), 0);
    // A reference into the page's graphics state: each Run below changes what it shows. It holds
    // good because this test does not parse again.
    DPColour& fill = page->gstate.fillColour;

    // A bare name.
    DPColour rgb{};
    DPObj name{};
    dpObjSetName("RGB", &name);
    ASSERT_EQ(dpColourSpaceLoad(page, &name, &rgb), 0);
    expectComps(rgb, DP_CS_DEVICE_RGB, {0, 0, 0});

    // The profile names no alternate space, so the base is chosen from the component count: four
    // gives CMYK. Two fits no device space and falls back to gray, with the count kept at 2.
    ASSERT_EQ(Run("/I4 cs"), 0);
    EXPECT_EQ(fill.space, DP_CS_ICC);
    EXPECT_EQ(fill.count, 4);
    ASSERT_NE(fill.base, nullptr);
    EXPECT_EQ(fill.base->space, DP_CS_DEVICE_CMYK);
    EXPECT_EQ(fill.base->count, 4);
    ASSERT_EQ(Run("/I2 cs"), 0);
    EXPECT_EQ(fill.base->space, DP_CS_DEVICE_GRAY);
    EXPECT_EQ(fill.base->count, 2);

    // Indexed over Lab: the table becomes RGB.
    ASSERT_EQ(Run("/IL cs 1 sc"), 0);
    EXPECT_EQ(fill.entryCount, 2);
    DPColour* held = dpColourIndexedLookup(page, &fill);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->space, DP_CS_DEVICE_RGB);
    // The same six bytes as the table, converted in place by the library routine, give the
    // expected values without writing them out by hand.
    uint8_t want[6] = {0x32, 0xFF, 0x80, 0xFF, 0x00, 0x00};
    convertLabtoRGB(want, want, 6);
    ASSERT_NE(held->lookup, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(held->lookup, held->lookup + 6),
              std::vector<uint8_t>(want, want + 6));

    // hival 65535: 256 entries, the short table zero-filled.
    ASSERT_EQ(Run("/IH cs"), 0);
    EXPECT_EQ(fill.entryCount, 256);
    // The fill now has another table, so the lookup is fetched anew. The string fills just entry
    // 0; the last byte checked is 3 * 255 + 2 = 767, the end of 256 RGB entries.
    held = dpColourIndexedLookup(page, &fill);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->lookup[0], 0xFF);
    EXPECT_EQ(held->lookup[1], 0);
    EXPECT_EQ(held->lookup[3 * 255 + 2], 0);

    // Separation None.
    ASSERT_EQ(Run("/SN cs"), 0);
    // The array names DeviceCMYK and a tint function, but for None the base is RGB and no function
    // is kept. Applying the transform must still return 0.
    EXPECT_EQ(fill.space, DP_CS_SEPARATION);
    EXPECT_STREQ(fill.colourant, "None");
    ASSERT_NE(fill.base, nullptr);
    EXPECT_EQ(fill.base->space, DP_CS_DEVICE_RGB);
    EXPECT_EQ(fill.base->count, 3);
    EXPECT_EQ(fill.tint, nullptr);
    float out[DP_COLOUR_MAX_COMPS] = {};
    EXPECT_EQ(dpColourApplyTintTransform(page->parseContext, &fill, out), 0);

    // DeviceN with a calculator: the components go in in their order.
    ASSERT_EQ(Run("/DN cs 0.75 0.25 sc"), 0);
    EXPECT_EQ(fill.count, 2);
    ASSERT_EQ(dpColourApplyTintTransform(page->parseContext, &fill, out), 0);
    // The program leaves both inputs and then their difference: 0.75, 0.25 and 0.5. Inputs in the
    // wrong order would swap the first two and turn the third negative.
    expectFloats(std::vector<float>(out, out + 3), {0.75f, 0.25f, 0.5f});

    // A stitching tint transform cannot convert.
    ASSERT_EQ(Run("/SS cs 1 sc"), 0);
    EXPECT_EQ(dpColourApplyTintTransform(page->parseContext, &fill, out), KVN_ERR_SUB_COLOUR);

    // A space that names itself ends at the depth limit.
    EXPECT_EQ(Run("/Loop cs"), KVN_ERR_SYNTAX);
    EXPECT_EQ(Run("/Missing cs"), KVN_ERR_NOT_EXIST);
}

TEST_F(ColourTest, ColourOperators) {
    std::string res =
        "/ColorSpace << /PU [/Pattern /DeviceRGB] >> "
        "/Pattern << /P1 << /PatternType 1 /PaintType 1 >> /P2 << /PatternType 1 /PaintType 2 >> "
        ">>";
    // RG gets its three numbers inside an array here and has to accept them like loose operands.
    ASSERT_EQ(Parse("0.5 g [1 0 0] RG", res), 0);
    expectComps(page->gstate.fillColour, DP_CS_DEVICE_GRAY, {0.5f});
    expectComps(page->gstate.strokeColour, DP_CS_DEVICE_RGB, {1, 0, 0});
    struct Case {
        const char* content;
        uint8_t space;
        std::vector<float> comps;
    };
    // Lab values are stored scaled to 0..1: 50 / 100 is 0.5, (20 + 128) / 255 is 0.580392 and (-20
    // + 128) / 255 is 0.423529. With surplus operands, as in "9 8 0.7 sc", the topmost is used.
    // The /PU row has to stay last, because the checks after the loop read what it left.
    const Case cases[] = {
        {"1 0 0 rg", DP_CS_DEVICE_RGB, {1, 0, 0}},
        {"0.1 0.2 0.3 0.4 k", DP_CS_DEVICE_CMYK, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"/DeviceRGB cs", DP_CS_DEVICE_RGB, {0, 0, 0}},
        {"/Lab cs 50 20 -20 sc", DP_CS_LAB, {0.5f, 0.580392f, 0.423529f}},
        {"/Lab cs 50 20 -20 scn", DP_CS_LAB, {0.5f, 0.580392f, 0.423529f}},
        {"/DeviceGray cs 0.3 /N scn", DP_CS_DEVICE_GRAY, {0.3f}},
        {"/DeviceGray cs 9 8 0.7 sc", DP_CS_DEVICE_GRAY, {0.7f}},
        {"/PU cs 0.1 0.2 0.3 /P2 scn", DP_CS_PATTERN, {0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        page->parseContext->opTop = -1;
        ASSERT_EQ(Run(c.content), 0) << kvnErrorText();
        const DPColour& f = page->gstate.fillColour;
        EXPECT_EQ(f.space, c.space);
        // Runs over the listed components, so a row may give fewer than the colour has; the /PU
        // row lists one of three.
        for (size_t i = 0; i < c.comps.size(); i++) EXPECT_NEAR(f.comps[i], c.comps[i], 1e-5);
    }
    EXPECT_EQ(page->parseContext->opTop, -1);
    EXPECT_NEAR(page->gstate.fillColour.comps[2], 0.3f, 1e-6);
    EXPECT_STREQ(page->gstate.fillColour.patternName->text, "P2");
    // A coloured pattern reads no numbers.
    page->parseContext->opTop = -1;
    ASSERT_EQ(Run("/Pattern cs 7 /P1 scn"), 0);
    EXPECT_EQ(page->gstate.fillColour.patternKind, DP_CS_PATTERN);
    EXPECT_STREQ(page->gstate.fillColour.patternName->text, "P1");
    EXPECT_NE(page->gstate.fillColour.patternDict, nullptr);
    EXPECT_EQ(page->parseContext->opTop, 0);  // the 7 stays
    // Two numbers under a name for a one-component space: the name stays.
    page->parseContext->opTop = -1;
    // A single number under the name was accepted in the table above. With two, the second-last is
    // not consumed by the one-component space and the operator reports a type error.
    EXPECT_EQ(Run("/DeviceGray cs 0.2 0.3 /N scn"), KVN_ERR_TYPE_CHECK);
    EXPECT_EQ(Run("5 cs"), KVN_ERR_TYPE_CHECK);
}

TEST_F(ColourTest, CompareCopyAndPathsTakeColours) {
    DPColour a{}, b{};
    dpColourSetRGB(&a, 0x808080);
    // 0x808080 gives 128 / 255, about 0.502, so the components are set to exactly 0.5 before the
    // tolerance is tried. A difference of 0.0002 still counts as equal.
    a.comps[0] = a.comps[1] = a.comps[2] = 0.5f;
    b = a;
    b.comps[0] = 0.5002f;
    EXPECT_EQ(dpColourCompare(&a, &b), 0);
    DPColour i1{}, i2{};
    // Two Indexed records with the same fields compare as different, while a record compared with
    // itself is equal.
    i1.space = i2.space = DP_CS_INDEXED;
    i1.count = i2.count = 1;
    EXPECT_EQ(dpColourCompare(&i1, &i2), 1);
    EXPECT_EQ(dpColourCompare(&i1, &i1), 0);
    DPColour base{};
    dpColourSetRed(&base);
    i1.base = &base;
    DPColour* copy = dpColourCopy(&i1);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->base, nullptr);
    // The base is copied along with the colour. The original base is a local variable, so the copy
    // must hold its own before it is freed.
    EXPECT_NE(copy->base, &base);
    EXPECT_EQ(dpColourCompare(copy->base, &base), 0);
    dpColourFree(copy);
    EXPECT_STREQ(dpColourSpaceKindStr(DP_CS_DEVICE_N), "DeviceN");
    EXPECT_STREQ(dpColourSpaceShortName(DP_CS_SHADE), "Bad");
    EXPECT_STREQ(dpColourSpaceKindStr(99), "UNKNOWN");

    // B fills and strokes one path, so a single object has to carry both colours.
    ASSERT_EQ(Parse("1 0 0 rg 0 0 1 RG 0 0 10 10 re B"), 0);
    DPVisObj* path = nullptr;
    for (DPVisObj* o = dpPageGetVisListHead(page); o; o = dpVisObjWalkNext(o))
        if (dpVisObjAsPath(o)) path = o;
    ASSERT_NE(path, nullptr);
    expectComps(dpVisObjAsPath(path)->fill, DP_CS_DEVICE_RGB, {1, 0, 0});
    expectComps(dpVisObjAsPath(path)->stroke, DP_CS_DEVICE_RGB, {0, 0, 1});
}

// ---------------------------------------------------------------------------
// Header copies and replaced pattern fills

TEST_F(ColourTest, CopyHeaderAndReplacedPatternFill) {
    ASSERT_EQ(Parse("0 0 10 10 re f 5 5 m 20 20 l S"), 0);
    std::vector<DPVisObj*> paths;
    for (DPVisObj* o = dpPageGetVisListHead(page); o; o = dpVisObjWalkNext(o))
        if (dpVisObjAsPath(o)) paths.push_back(o);
    ASSERT_EQ(paths.size(), 2u);
    // A plain struct copy that shares its segments with the path on the page. It is a local and
    // must not be freed as an object.
    DPPathObj copy = *dpVisObjAsPath(paths[1]);
    dpVisObjCopyHeader(&copy, paths[0]);
    EXPECT_EQ(copy.bbox.right, paths[0]->bbox.right);
    EXPECT_EQ(copy.next, paths[0]->next);
    EXPECT_EQ(copy.segs, dpVisObjAsPath(paths[1])->segs);  // the path's own fields stay
    // A null target must be ignored without touching the source.
    dpVisObjCopyHeader(nullptr, paths[0]);
    DPPathObj other = *dpVisObjAsPath(paths[1]);
    other.kind = DP_VIS_GROUP;  // across kinds the header comes, the kind stays
    dpVisObjCopyHeader(&other, paths[0]);
    EXPECT_EQ(other.kind, DP_VIS_GROUP);
    EXPECT_EQ(other.bbox.right, paths[0]->bbox.right);
    EXPECT_EQ(other.next, paths[0]->next);
    DPPathObj* p = dpVisObjAsPath(paths[0]);
    EXPECT_EQ(dpVisObjTextUsesPattern(paths[0]), 0);
    DPColour saved{};
    saved.patternKind = DP_CS_PATTERN;
    // The check looks at the colour saved when a pattern fill was replaced. Pattern and shade
    // kinds both count, and kind 0 does not.
    p->savedFill = &saved;
    EXPECT_EQ(dpVisObjTextUsesPattern(paths[0]), 1);
    saved.patternKind = DP_CS_SHADE;
    EXPECT_EQ(dpVisObjTextUsesPattern(paths[0]), 1);
    saved.patternKind = 0;
    EXPECT_EQ(dpVisObjTextUsesPattern(paths[0]), 0);
    // saved is a local variable, so the path must let go of it before TearDown frees the page.
    p->savedFill = nullptr;
}

}  // namespace
