// The CMaps a parse context holds while CMap programs run: the words of a
// CMap program met anywhere else open none, and whatever the slots hold goes
// exactly once, with the context's reset or with the context itself (the
// sanitizers of the test build report a record left behind or freed twice).
#include <cstring>
#include <string>

#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

class CMapContextTest : public DocFileTest {
protected:
    // Runs the text through the parse context as a stream of the document.
    static int Execute(DPParseContext* ctx, const std::string& text) {
        DPSTRING* s = dpStringCreate(nullptr, text.data(), text.size());
        DPFeed* feed = s ? dpStringFeedCreate(s, 1) : nullptr;
        if (!feed) {
            free(s);
            return KVN_ERR_NO_MEMORY;
        }
        DPStream stream{};
        stream.doc = ctx->doc;
        dpStreamSetFeed(&stream, feed);
        int rc = dpStreamExecute(ctx, &stream, 0);
        dpStreamFreeFeeds(&stream);
        return rc;
    }
};

// A file may put the words of a CMap program where an object or page content
// belongs. Before, begincmap left a record in the document's parse context
// that nothing freed, and a block pointed the context's arena at that
// record's scratch arena, so the object's values were made there.
TEST_F(CMapContextTest, CMapWordsOutsideACMapProgramOpenNone) {
    const char* const texts[] = {
        "begincmap",
        "begincmap begincmap 1 begincodespacerange <00> <FF>",
        "1 begincodespacerange << /A 1 >>",
        "1 beginbfchar <01> <0041> endbfchar endcmap",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Extra 4 0 R >>";
        b.objects[4] = text;
        b.objects[5] = PdfBuild::stream("", text);
        b.objects[6] = "<< /Kept (yes) >>";
        ASSERT_NE(Open(b.classic()), nullptr) << kvnErrorText();
        DPParseContext* ctx = doc->parseContext;
        KVNChain* arena = ctx->arena;
        Get(4);
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        dpPageParse(page);
        dpPageFree(page);
        EXPECT_EQ(ctx->cmapCursor, -1);
        for (DPCMap* slot : ctx->cmapSlots) EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(ctx->arena, arena) << "values are still made in the document's arena";
        DPObj* kept = Get(6);
        ASSERT_NE(kept, nullptr) << kvnErrorText();
        EXPECT_NE(dpDictRawValue(kept->u.dict, "Kept"), nullptr);
        kvnErrorClear();  // the next file starts clean
    }
}

// Each slot holds a reference, which the context drops when it is reset and
// when it goes with its document, giving its arena back from an open block.
TEST_F(CMapContextTest, SlotsAreReleasedOnceByResetAndFree) {
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "freed with the document");
        ASSERT_NE(Open(onePage().classic()), nullptr) << kvnErrorText();
        DPParseContext* ctx = doc->parseContext;
        KVNChain* arena = ctx->arena;
        ctx->cmapRuns = 1;  // as while a CMap program runs
        // A closed CMap, then one whose block stays open.
        ASSERT_EQ(Execute(ctx, "begincmap endcmap begincmap begincmap 1 beginbfchar <01>"), 0)
            << kvnErrorText();
        ctx->cmapRuns = 0;
        ASSERT_NE(ctx->cmapSlots[0], nullptr);
        ASSERT_NE(ctx->cmapSlots[1], nullptr);
        ASSERT_EQ(ctx->cmapSlots[1]->outerArena, arena) << "the block is open";
        ctx->arena = ctx->cmapSlots[1]->scratch;  // as while the block is read
        if (reset) {
            dpParseContextReset(ctx);
            EXPECT_EQ(ctx->cmapCursor, -1);
            for (DPCMap* slot : ctx->cmapSlots) EXPECT_EQ(slot, nullptr);
            EXPECT_EQ(ctx->arena, arena);
        }
        dpDocFree(doc);
        docs.pop_back();
    }
}

// A CMap program that defines an object: inside a block the value was made
// in the CMap's scratch arena, which went with the run while the document's
// object table still pointed into it.
TEST_F(CMapContextTest, ACMapProgramDefinesNoObject) {
    const char* const programs[] = {
        "1 beginbfchar 9 0 obj (x) endobj <01> <0041> endbfchar endcmap",
        "begincmap 9 0 obj (x) endobj endcmap",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        ASSERT_NE(Open(onePage().classic()), nullptr) << kvnErrorText();
        writeTextFile(at("program"), program);
        DPStream* s = dpStreamCreate(doc, doc->arena);
        dpStreamSetLength(s, strlen(program));
        ASSERT_EQ(dpStreamOpenFile(doc, s, at("program").c_str()), 0) << kvnErrorText();
        DPCMap* c = dpCMapRunStream(doc->parseContext, s, 1);
        dpStreamFreeFeeds(s);
        dpStreamFree(s);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_SYNTAX) << kvnErrorText();
        EXPECT_EQ(Get(9), nullptr);
        kvnErrorClear();  // the next program starts clean
    }
}

}  // namespace
