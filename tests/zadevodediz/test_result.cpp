// The result document writers.
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/geom/quad.h"
#include "global/xml/ezxml.h"
#include "tests/zadevodediz/servertest.h"
#include "zadevodediz/tsresult.h"

namespace {

// Each test gets a fresh server context, adds elements and attributes under ctx.currentResult
// through the ts* writers, and then checks them in one of two ways: by reading the tree in memory,
// or by writing it with tsWriteResults and parsing the file again. The context is set up after the
// base fixture and freed before it.
class ResultTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        // A failure here skips the test body, but TearDown still runs and frees ctx, so ctx needs
        // defined contents beforehand; its {} initialiser gives them.
        ASSERT_EQ(tsContextInit(&ctx), 0);
    }
    void TearDown() override {
        tsContextFree(&ctx);
        KvnDirTest::TearDown();
    }
    std::string childText(EzxmlNode* parent, const char* name) {
        EzxmlNode* c = ezxml_child_named(parent, name);
        return c ? c->txt : "<none>";
    }
    ServerContext ctx{};
};

TEST_F(ResultTest, RectanglesAndRealAttributes) {
    // The fields are top, left, bottom, right. 842 comes out with four decimals, but 0.0004 is
    // expected as "0.00", not "0.0004": values this close to zero are written like zero itself.
    DPRect rect{842.0f, 0.0004f, 0.0f, 595.5f};
    ASSERT_EQ(tsAddRectElements(&rect, ctx.currentResult, &ctx), 0);
    EXPECT_EQ(childText(ctx.currentResult, "Top"), "842.0000");
    EXPECT_EQ(childText(ctx.currentResult, "Left"), "0.00");
    EXPECT_EQ(childText(ctx.currentResult, "Bottom"), "0.00");
    EXPECT_EQ(childText(ctx.currentResult, "Right"), "595.5000");
    // In this order.
    EzxmlNode* first = ctx.currentResult->child;
    // Fatal, because the next lines dereference the pointer. The ordered link follows siblings in
    // document order whatever their names, while next links siblings of the same name.
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "Top");
    EXPECT_STREQ(first->ordered->name, "Left");

    // At most two decimals, trailing zeros dropped, and no minus sign on a zero: -0.001 rounds to
    // zero and must give "0". 12.345f is stored slightly above 12.345, so it rounds up to 12.35.
    struct {
        float value;
        const char* text;
    } reals[] = {{2.50f, "2.5"}, {-0.0f, "0"}, {-0.001f, "0"}, {12.345f, "12.35"}, {3.0f, "3"}};
    for (const auto& r : reals) {
        tsAddRealAttr(ctx.currentResult, "V", ctx.textArena, r.value);
        EXPECT_STREQ(ezxml_attr_plain(ctx.currentResult, "V"), r.text) << r.value;
    }
    tsAddIntAttr(ctx.currentResult, "N", -42, ctx.textArena);
    EXPECT_STREQ(ezxml_attr_plain(ctx.currentResult, "N"), "-42");

    // The corners are given from bottom left by way of top left, but are expected in the order TL,
    // TR, BR, BL, so the names have to follow the coordinates.
    DPQuad quad{{1, 2}, {1, 20}, {30, 20}, {30, 2}};
    ASSERT_EQ(tsAddQuadElement(&quad, ctx.currentResult, &ctx), 0);
    EzxmlNode* q = ezxml_child_named(ctx.currentResult, "Quad");
    ASSERT_NE(q, nullptr);
    const char* expected[][3] = {
        {"TL", "1", "20"}, {"TR", "30", "20"}, {"BR", "30", "2"}, {"BL", "1", "2"}};
    int i = 0;
    for (EzxmlNode* p = q->child; p; p = p->ordered, i++) {
        // Stops before a fifth point would index past the table; the count after the loop catches
        // too few points.
        ASSERT_LT(i, 4);
        EXPECT_STREQ(ezxml_attr_plain(p, "Name"), expected[i][0]);
        EXPECT_STREQ(ezxml_attr_plain(p, "X"), expected[i][1]);
        EXPECT_STREQ(ezxml_attr_plain(p, "Y"), expected[i][2]);
    }
    EXPECT_EQ(i, 4);
}

TEST_F(ResultTest, ErrorsAndWarningsGoToTheCurrentElement) {
    // Allocated with strdup because the path is released with free() when it is replaced.
    ctx.resultPath = strdup("r.xml");
    KVN_ERROR(KVN_ERR_SYNTAX, "XML Parse Error: Unknown Command Name \"%s\"", "Nope");
    // The code passed is 0, yet the Detail read back has code 12 and the formatted text, so both
    // come from the error recorded just above.
    EXPECT_EQ(tsSetResultError(&ctx, 0), 0);
    tsSetResultWarning(&ctx, 8, "page range corrected");
    tsAddInfo(&ctx, "note");
    ASSERT_EQ(tsWriteResults(&ctx), 0);

    ResultDoc doc(readTextFile("r.xml"));
    ASSERT_TRUE(doc.ok());
    EzxmlNode* args = doc.step("Args");
    ASSERT_NE(args, nullptr);
    EzxmlNode* status = ezxml_child_named(args, "Status");
    // Status and Detail are parallel lists: the first of each belongs to the error and the second
    // to the warning, in the order of the calls.
    ASSERT_TRUE(status && status->next);
    EXPECT_STREQ(status->txt, "Error");
    EXPECT_STREQ(status->next->txt, "Warning");
    EzxmlNode* detail = ezxml_child_named(args, "Detail");
    ASSERT_TRUE(detail && detail->next);
    EXPECT_STREQ(ezxml_attr_plain(detail, "Code"), "12");
    EXPECT_STREQ(detail->txt, "Syntax error: XML Parse Error: Unknown Command Name \"Nope\"");
    EXPECT_STREQ(ezxml_attr_plain(detail->next, "Code"), "8");
    EXPECT_STREQ(detail->next->txt, "page range corrected");
    EXPECT_EQ(childText(args, "Info"), "note");
}

TEST_F(ResultTest, TextsSurviveTheXmlChecker) {
    ctx.resultPath = strdup("r.xml");
    // Markup characters, both kinds of quotes, and UTF-8 sequences of two, three and four bytes.
    // The text is used as element content and as an attribute value, since the two places need
    // different escaping.
    const char* text = "a < b && c > d \"q\" 'x' \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EzxmlNode* e = nullptr;
    ASSERT_EQ(tsAddTextElement(ctx.textArena, ctx.currentResult, "Info", text, &e), 0);
    ezxml_set_attr(e, "Value", text);
    ASSERT_EQ(tsAddBoolElement(&ctx, ctx.currentResult, "Flag", 1), 0);
    ASSERT_EQ(tsWriteResults(&ctx), 0);

    // A parser independent of ezxml judges the file first, so a mistake shared by our writer and
    // reader would still show.
    ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
    EXPECT_EQ(lint.status, 0) << lint.err;
    ResultDoc doc(readTextFile("r.xml"));
    ASSERT_TRUE(doc.ok());
    EzxmlNode* info = ezxml_child_named(doc.step("Args"), "Info");
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->txt, text);
    EXPECT_STREQ(ezxml_attr_plain(info, "Value"), text);
    EXPECT_EQ(doc.text("Args", "Flag"), "true");
}

TEST_F(ResultTest, AnUnwritableResultFileIsReportedAndLeavesNoTemporaryFile) {
    writeTextFile("old.xml", "previous");
    // Mode 0500 lets the owner list and enter the folder but not create files in it. Root bypasses
    // these bits, hence the check of the user id below.
    ASSERT_EQ(mkdir("locked", 0500), 0);
    ctx.resultPath = strdup("locked/r.xml");
    // Outside a job from a command file the failure comes back to the caller.
    if (geteuid() != 0) {
        EXPECT_EQ(tsWriteResults(&ctx), 5);
        EXPECT_EQ(
            std::string(kvnErrorText()).rfind("Could not open xml results file locked/r.xml", 0),
            0u);
    }
    // A folder that does not exist fails for root as well, so this half runs for every user.
    free(ctx.resultPath);
    ctx.resultPath = strdup("missing/r.xml");
    EXPECT_EQ(tsWriteResults(&ctx), 5);
    EXPECT_EQ(std::string(kvnErrorText()).rfind("Could not open xml results file missing/r.xml", 0),
              0u);

    // Writing over an existing file replaces it whole.
    free(ctx.resultPath);
    ctx.resultPath = strdup("old.xml");
    ASSERT_EQ(tsWriteResults(&ctx), 0);
    std::string text = readTextFile("old.xml");
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    // Counts regular files, so the folder "locked" is left out. Only old.xml may remain: neither
    // the failed writes nor the successful one may leave another file here.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.is_regular_file()) files++;
    EXPECT_EQ(files, 1);
}

}  // namespace
