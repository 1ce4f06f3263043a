// Page resources, parsing a page's content into its display list, the page
// queries and object ids, and the page's text-line bookkeeping.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dppagestream.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptlines.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Operands of the recording operator, in the order it ran.
std::vector<std::string> gRecorded;

// A stand-in for the grey operator that records its operand.
int recordGrey(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return KVN_ERR_STACK_UNDERFLOW;
    gRecorded.push_back(dpObjToStr(v));
    return 0;
}

class PageParseTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        gRecorded.clear();
        DPOperator grey{"g", recordGrey};
        ASSERT_EQ(dpOperatorsRegister(&grey, 1), 0);
    }

    // A one-page document; `contents` is the page's /Contents entry and
    // objects 4 and up are the given texts.
    DPPage* Load(const std::string& pageExtra, const std::vector<std::string>& extra = {}) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << /X1 3 0 R >> >> >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] " + pageExtra + " >>";
        for (size_t i = 0; i < extra.size(); i++) b.objects[int(i) + 4] = extra[i];
        if (!Open(b.classic())) return nullptr;
        return dpDocGetPage(doc, 0);
    }

    static std::string Stream(const std::string& data) { return PdfBuild::stream("", data); }
};

TEST_F(PageParseTest, ContentsArrayRunsEveryStreamInOrder) {
    DPPage* page = Load("/Contents [4 0 R 5 0 R]", {Stream("0.25 g 1 0 0 1 5 5 cm"), Stream("0.75 g")});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageIsParsed(page), 0);
    int status = -1;
    EXPECT_EQ(dpPageGetFirstVisual(page, &status), nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(gRecorded, (std::vector<std::string>{"0.25", "0.75"}));
    EXPECT_EQ(dpPageIsParsed(page), 1);
    EXPECT_EQ(dpPageIsIncomplete(page), 0);
    EXPECT_EQ(page->listTail, &page->listRoot);
    EXPECT_FLOAT_EQ(page->gstate.ctm.e, 5);
    // A parsed page is not parsed again.
    EXPECT_EQ(dpPageParse(page), 0);
    EXPECT_EQ(gRecorded.size(), 2u);
}

// A page's context holds a token buffer only while it scans: pages kept
// loaded for their edits do not each keep one. The document's own context
// keeps its buffer.
TEST_F(PageParseTest, PageContextBorrowsItsTokenBufferPerScan) {
    // A token longer than the buffer's first page, so the scan writes deep
    // into it.
    const std::string longString = "(" + std::string(5000, 'x') + ")";
    DPPage* page = Load("/Contents 4 0 R", {Stream("0.25 g " + longString + " 0.75 g")});
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->parseContext, nullptr);
    EXPECT_EQ(page->parseContext->scratch, nullptr);
    ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
    EXPECT_EQ(gRecorded, (std::vector<std::string>{"0.25", "0.75"}));
    EXPECT_EQ(page->parseContext->scratch, nullptr);
    EXPECT_EQ(page->parseContext->token, nullptr);
    EXPECT_NE(doc->parseContext->scratch, nullptr);

    // Lent for one scan and given back; a context holding one keeps it.
    DPParseContext* ctx = page->parseContext;
    ASSERT_EQ(dpParseContextLendScratch(ctx), 1);
    char* lent = ctx->scratch;
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(dpParseContextLendScratch(ctx), 0);
    EXPECT_EQ(ctx->scratch, lent);
    dpParseContextReturnScratch(ctx);
    EXPECT_EQ(ctx->scratch, nullptr);
}

// The forms /Contents takes and what the parse answers for each.
TEST_F(PageParseTest, ContentsForms) {
    struct Case {
        std::string contents;
        std::vector<std::string> objects;
        int code;
        std::vector<std::string> recorded;
        int incomplete;
    } cases[] = {
        {"", {}, 0, {}, 0},
        {"/Contents 4 0 R", {Stream("1 g")}, 0, {"1"}, 0},
        {"/Contents null", {}, 0, {}, 0},
        {"/Contents 8 0 R", {}, 0, {}, 0},
        {"/Contents << /A 1 >>", {}, 0, {}, 0},
        {"/Contents 12", {}, KVN_ERR_TYPE_CHECK, {}, 1},
        // A number in the array stops the parse there.
        {"/Contents [4 0 R 7 5 0 R]", {Stream("1 g"), Stream("2 g")}, KVN_ERR_SYNTAX, {"1"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        gRecorded.clear();
        DPPage* page = Load(c.contents, c.objects);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dpPageParse(page), c.code);
        EXPECT_EQ(gRecorded, c.recorded);
        EXPECT_EQ(dpPageIsParsed(page), 1);
        EXPECT_EQ(dpPageIsIncomplete(page), c.incomplete);
        // The failure is reported once.
        EXPECT_EQ(dpPageParse(page), 0);
    }
}

std::string UnknownWords(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "bogus" + std::to_string(i) + " ";
    return s;
}

// A stream that stops early (unknown words past the limit) leaves the page
// parsed but incomplete: alone it fails the parse, inside an array the other
// streams still run and the page carries a warning.
TEST_F(PageParseTest, ContentThatStopsEarly) {
    DPPage* page = Load("/Contents 4 0 R", {Stream("1 g " + UnknownWords(20) + "2 g")});
    ASSERT_NE(page, nullptr);
    EXPECT_NE(dpPageParse(page), 0);
    EXPECT_EQ(gRecorded, (std::vector<std::string>{"1"}));
    EXPECT_EQ(dpPageIsParsed(page), 1);
    EXPECT_EQ(dpPageIsIncomplete(page), 1);

    gRecorded.clear();
    page = Load("/Contents [4 0 R 5 0 R]", {Stream(UnknownWords(20) + "1 g"), Stream("2 g")});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageParse(page), 0);
    EXPECT_EQ(gRecorded, (std::vector<std::string>{"2"}));
    EXPECT_EQ(dpPageIsIncomplete(page), 1);
    int code = 0;
    EXPECT_NE(dpPageGetParseWarning(page, &code), nullptr);
    EXPECT_NE(code, 0);

    // A few unknown words are tolerated.
    gRecorded.clear();
    page = Load("/Contents 4 0 R", {Stream(UnknownWords(3) + "1 g")});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageParse(page), 0);
    EXPECT_EQ(gRecorded, (std::vector<std::string>{"1"}));
    EXPECT_EQ(dpPageGetParseWarning(page, nullptr), nullptr);
}

// Converting to black a page whose content does not parse reports the parse's
// error and marks nothing edited; a page that parses converts.
TEST_F(PageParseTest, ConvertToBlackReportsAPageThatDoesNotParse) {
    DPPage* page = Load("/Contents 4 0 R", {Stream("1 0 0 rg 0 0 9 9 re f " + UnknownWords(20))});
    ASSERT_NE(page, nullptr);
    const int rc = dpPageConvertToBlack(page);
    EXPECT_NE(rc, 0);
    EXPECT_NE(kvnErrorCode(), 0);
    EXPECT_EQ(dpPageGetEditCount(page), 0);
    kvnErrorClear();  // the next page starts clean

    page = Load("/Contents 4 0 R", {Stream("1 0 0 rg 0 0 9 9 re f")});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageConvertToBlack(page), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpPageGetEditCount(page), 1);
    dpPageClearEditCount(page);
}

TEST_F(PageParseTest, UnparseAndParseAgain) {
    DPPage* page = Load("/Contents 4 0 R", {Stream("1 g")});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageParse(page), 0);
    dpPageUnparse(page);
    EXPECT_EQ(dpPageIsParsed(page), 0);
    EXPECT_EQ(dpPageParse(page), 0);
    EXPECT_EQ(gRecorded, (std::vector<std::string>{"1", "1"}));
}

// Loading a page makes none of the stacks only parsing uses; parsing grows
// them as deep as the content nests.
TEST_F(PageParseTest, ParseStacksAreMadeByParsing) {
    DPPage* page = Load("/Contents 4 0 R", {Stream("q q 0 0 9 9 re W n 1 g Q Q")});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->gstateStack, nullptr);
    EXPECT_EQ(page->groupStack, nullptr);
    EXPECT_EQ(page->groupCounters, nullptr);
    ASSERT_EQ(dpPageParse(page), 0);
    EXPECT_NE(page->gstateStack, nullptr);
    EXPECT_EQ(page->groupTop, -1);
    EXPECT_EQ(gRecorded, (std::vector<std::string>{"1"}));
}

TEST_F(PageParseTest, ExtraStreamNeedsAParsedPage) {
    DPPage* page = Load("/Contents 4 0 R", {Stream("1 g")});
    ASSERT_NE(page, nullptr);
    KVNChain* arena = kvnChainCreate(4096);
    DPMatrix m{1, 0, 0, 1, 0, 0};
    DPStream* s = Get(4)->u.stream;
    EXPECT_EQ(dpPageParseExtraStream(page, s, arena, &m, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_PARSE);
    EXPECT_STREQ(kvnErrorText(), "Page has not yet been parsed");
    EXPECT_TRUE(gRecorded.empty());

    // On a parsed page it runs the stream without touching the page's list.
    ASSERT_EQ(dpPageParse(page), 0);
    dpPageParseExtraStream(page, s, arena, &m, nullptr);
    EXPECT_EQ(gRecorded, (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(page->objectArena, dpPageGetChainBuff(page));
    EXPECT_EQ(page->listTail, &page->listRoot);
    EXPECT_EQ(dpParseContextGetArena(page->parseContext), page->objectArena);
    kvnChainDestroy(arena);
}

// Each extra stream is placed by its own matrix from the page's state: a
// second run with the same matrix lands where the first did.
TEST_F(PageParseTest, ExtraStreamLeavesThePageStateAlone) {
    DPPage* page = Load("/Contents 4 0 R", {Stream("0 0 10 10 re f")});
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0);
    KVNChain* arena = kvnChainCreate(4096);
    const DPMatrix before = page->gstate.ctm;
    DPMatrix twice{2, 0, 0, 2, 5, 0};
    DPColour red{};
    dpColourSetRed(&red);
    const DPColour fillBefore = page->gstate.fillColour;
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        DPVisObj* first = dpPageParseExtraStream(page, Get(4)->u.stream, arena, &twice, &red);
        ASSERT_NE(first, nullptr);
        DPRect* box = dpVisObjGetBBox(first);
        ASSERT_NE(box, nullptr);
        EXPECT_FLOAT_EQ(box->left, 5);
        EXPECT_FLOAT_EQ(box->right, 25);
        EXPECT_FLOAT_EQ(box->top, 20);
    }
    EXPECT_EQ(memcmp(&page->gstate.ctm, &before, sizeof before), 0);
    EXPECT_EQ(dpColourCompare(&page->gstate.fillColour, &fillBefore), 0);
    kvnChainDestroy(arena);
}

// Look-ups go through the form stack, the page's resources and then the
// page tree; a page without Resources owns a copy of its parent's.
TEST_F(PageParseTest, ResourceLookups) {
    DPPage* page = Load("/Resources << /Font << /F1 4 0 R /F2 5 >> >>",
                        {"<< /Type /Font /Name /Page >>", "<< /Type /Font /Name /Form >>",
                         "<< /Font << /F1 5 0 R >> >>"});
    ASSERT_NE(page, nullptr);
    DPDict* font = dpPageGetFontResource(page, "F1");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(dpDictGetId(font), dpObjIdMake(4, 0));

    // Not in the page's own resources: found on the /Pages node.
    DPDict* where = nullptr;
    DPObj* x1 = dpPageLookupResourceDict(page, "XObject", "X1", &where);
    ASSERT_NE(x1, nullptr);
    EXPECT_EQ(x1->type, DP_DICT);
    EXPECT_NE(where, page->resources);
    EXPECT_EQ(dpPageGetResource(page, "XObject", "X2"), nullptr);

    // A form's resources come first while it runs.
    DPDict* form = dpDictCreate(doc);
    DPObj res;
    dpDictPut(form, dpNameCreate("Resources"), dpObjSetRef(dpObjIdMake(6, 0), &res));
    EXPECT_EQ(dpPagePushFormResources(page, form), 0);
    EXPECT_EQ(dpDictGetId(dpPageGetFontResource(page, "F1")), dpObjIdMake(5, 0));
    dpPagePopFormResources(page);
    EXPECT_EQ(dpDictGetId(dpPageGetFontResource(page, "F1")), dpObjIdMake(4, 0));

    EXPECT_EQ(dpPageGetFontResource(page, "F2"), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Font must be a dictionary not a 5");
}

TEST_F(PageParseTest, FormStackStaysInsideItsRecord) {
    DPPage* page = Load("");
    ASSERT_NE(page, nullptr);
    DPDict* form = dpDictCreate(doc);
    for (int i = 0; i < DP_FORM_RES_MAX; i++) ASSERT_EQ(dpPagePushFormResources(page, form), 0);
    EXPECT_EQ(dpPagePushFormResources(page, form), KVN_ERR_STACK_OVERFLOW);
    EXPECT_EQ(page->formResTop, DP_FORM_RES_MAX - 1);
    for (int i = 0; i < DP_FORM_RES_MAX + 3; i++) dpPagePopFormResources(page);
    EXPECT_EQ(page->formResTop, -1);
}

// The fonts of the page and of its form XObjects; a form listed twice is
// walked once.
TEST_F(PageParseTest, EnumFonts) {
    DPPage* page = Load("/Resources << /Font << /F1 4 0 R >> /XObject << /Fm1 5 0 R /Fm2 5 0 R /Im 6 0 R >> >>",
                        {"<< /Type /Font >>",
                         PdfBuild::stream("/Subtype /Form /Resources << /Font << /F9 4 0 R /F3 7 0 R >> >>", ""),
                         PdfBuild::stream("/Subtype /Image", ""), "<< /Type /Font >>"});
    ASSERT_NE(page, nullptr);
    std::vector<std::string> keys;
    int rc = dpResDictEnumFonts(
        page->resources, page->pageDict,
        [](const char* key, DPObj*, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(key);
            return 0;
        },
        &keys);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(keys, (std::vector<std::string>{"F1", "F3", "F9"}));
}

TEST_F(PageParseTest, OidStrIsMadeOnceAndKept) {
    DPPage* page = Load("");
    ASSERT_NE(page, nullptr);
    char first[21], second[21];
    ASSERT_EQ(dpPageGetOidStr(page, first, sizeof first), first);
    EXPECT_EQ(strlen(first), 20u);
    ASSERT_EQ(dpPageGetOidStr(page, second, sizeof second), second);
    EXPECT_STREQ(first, second);
    char* stored = dpObjStringToText(dpDictGet(page->pageDict, "KVOID", DP_STRING));
    EXPECT_STREQ(stored, first);
    free(stored);
    char shorter[5];
    dpPageGetOidStr(page, shorter, sizeof shorter);
    EXPECT_EQ(std::string(first, 4), shorter);
}

TEST_F(PageParseTest, ObjSetParent) {
    DPPage* page = Load("", {"<< /Type /Page >>", "42"});
    ASSERT_NE(page, nullptr);
    DPObj ref;
    EXPECT_EQ(dpPageObjSetParent(doc, dpObjSetRef(dpObjIdMake(4, 0), &ref), dpObjIdMake(2, 0)), 0);
    EXPECT_EQ(dpDictGet(Get(4)->u.dict, "Parent", DP_REF)->u.id, dpObjIdMake(2, 0));
    EXPECT_EQ(dpPageObjSetParent(doc, dpObjSetRef(dpObjIdMake(5, 0), &ref), 1), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "dpPageObjSetParent obj is not a dict it is: 42");
}

TEST_F(PageParseTest, ModifiedMarkingAndEditCount) {
    DPPage* page = Load("");
    ASSERT_NE(page, nullptr);
    doc->suspendModified = 1;
    dpPageSetModified(page);
    EXPECT_EQ(dpPageGetEditCount(page), 0);
    doc->suspendModified = 0;
    dpPageSetModified(page);
    EXPECT_EQ(dpPageGetEditCount(page), 1);
    // An edited page stays loaded after its last use.
    dpPageFree(page);
    EXPECT_EQ(dpDocGetLoadedPage(doc, 0), page);
    dpPageClearEditCount(page);
}

TEST_F(PageParseTest, QueriesOnAnEmptyPage) {
    DPPage* page = Load("/Contents 4 0 R", {Stream("1 g")});
    ASSERT_NE(page, nullptr);
    DPRect box{1, 1, 1, 1};
    EXPECT_EQ(dpPageGetContentBBox(page, &box, 0), 0);
    EXPECT_TRUE(rectIsEmpty(&box));
    EXPECT_EQ(dpPageIsParsed(page), 1);
    int32_t count = -1;
    EXPECT_EQ(dpPageGetVisObjects(page, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dpPageGetLargestClipBox(page, &box), 0);
    EXPECT_EQ(dpPageContainsText(page), 0);
    EXPECT_EQ(dpPageCountVisualItems(dpPageGetFirstVisual(page, nullptr)), 0);
}

// The largest stroked rectangle counts its corners grown by half the line
// width once and never a guide; the largest clip counts a clip the parse
// removed because nothing crossed it, but not one equal to the CropBox.
TEST_F(PageParseTest, LargestStrokedRectangleAndClip) {
    DPPage* page =
        Load("/Contents 4 0 R",
             {Stream("q 0 0 600 800 re W n q 20 20 500 700 re W n 2 w 50 60 300 400 re S "
                     "0.5 w 70 80 10 10 re S Q Q q 0 0 100 100 re W n 0 g -10 -10 50 50 re f "
                     "Q")});
    ASSERT_NE(page, nullptr);
    DPRect box{};
    ASSERT_EQ(dpPageGetLargestBox(page, &box), 1);
    EXPECT_FLOAT_EQ(box.left, 49);
    EXPECT_FLOAT_EQ(box.bottom, 59);
    EXPECT_FLOAT_EQ(box.right, 351);
    EXPECT_FLOAT_EQ(box.top, 461);
    ASSERT_EQ(dpPageGetLargestClipBox(page, &box), 1);
    EXPECT_FLOAT_EQ(box.left, 20);
    EXPECT_FLOAT_EQ(box.bottom, 20);
    EXPECT_FLOAT_EQ(box.right, 520);
    EXPECT_FLOAT_EQ(box.top, 720);
    dpPageFree(page);
}

// Text-line bookkeeping.
TEST_F(PageParseTest, NeedsRebuild) {
    DPPage* page = Load("");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageNeedsRebuild(page, 0), 1);
    page->editCount = 3;
    dpPageSetReflowed(nullptr, page);
    dpPageSetLayerStateVersion(page, doc->ocStateCounter);
    EXPECT_EQ(dpPageNeedsRebuild(page, 1), 0);
    EXPECT_EQ(dpPageGetRebuildPending(page), 0);
    page->editCount++;
    EXPECT_EQ(dpPageNeedsRebuild(page, 1), 1);
    EXPECT_EQ(dpPageGetRebuildPending(page), 1);
    page->editCount = 0;
}

TEST_F(PageParseTest, FreeTLinesOfAnUneditedPage) {
    DPPage* page = Load("/Contents 4 0 R", {Stream("1 g")});
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0);
    page->textLinesRebuilt = 1;
    EXPECT_EQ(dpPageFreeTLines(page), 0);
    EXPECT_EQ(page->textLinesRebuilt, 0);
    EXPECT_EQ(dpPageHasTLines(page), 0);
    EXPECT_EQ(page->listTail, &page->listRoot);
}

TEST_F(PageParseTest, FindNextWithFields) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /FIDArray [1 2] >>";
    b.objects[4] = "<< /Type /Page /Parent 2 0 R >>";
    b.objects[5] = "<< /Type /Page /Parent 2 0 R /FIDArray [3] >>";
    ASSERT_TRUE(Open(b.classic()));
    DPPage* first = dpDocGetPage(doc, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dpPageHasFields(first), 1);
    DPPage* next = dpPageFindNextWithFields(first, 0);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(dpPageGetPageNum(next), 2);
    // The page without fields was released again.
    EXPECT_EQ(doc->pages[1], nullptr);
    EXPECT_EQ(dpPageFindNextWithFields(next, 0), nullptr);
    EXPECT_EQ(dpPageFindNextWithFields(next, 1), first);

    // The last page can find itself.
    dpPageClearFieldIds(first);
    EXPECT_EQ(dpPageHasFields(first), 0);
    EXPECT_EQ(dpPageFindNextWithFields(next, 1), next);
}

// Every page of every sample file parses without an error; the paths of its
// list carry known paint ops. The encrypted sample is opened with its
// password.
TEST_F(PageParseTest, CorpusPagesParse) {
    std::string dir = ZV_CORPUS_DIR;
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".pdf") continue;
        SCOPED_TRACE(name);
        std::u16string password = name.find("password") != std::string::npos ? u"openpassword" : u"";
        DPDOC* d = dpDocOpen(entry.path().c_str(), password.data(), password.size());
        ASSERT_NE(d, nullptr) << kvnErrorText();
        for (int32_t i = 0; i < d->pageCount; i++) {
            DPPage* page = dpDocGetPage(d, i);
            ASSERT_NE(page, nullptr) << i << ": " << kvnErrorText();
            EXPECT_EQ(dpPageParse(page), 0) << i << ": " << kvnErrorText();
            EXPECT_EQ(dpPageIsIncomplete(page), 0) << i;
            for (DPVisObj* o = dpPageGetFirstVisual(page, nullptr); o; o = dpVisObjWalkNext(o)) {
                if (DPPathObj* p = dpVisObjAsPath(o)) {
                    EXPECT_STRNE(dpPathPaintOpName(p->paintOp), "Unknown") << i;
                }
            }
            dpPageFree(page);
            pages++;
        }
        dpDocFree(d);
    }
    EXPECT_GT(pages, 150);
}

// A page whose content stopped early keeps its streams when saved, and the
// save says so; a complete page reaches the stream writer.
TEST_F(PageParseTest, IncompletePageKeepsItsContentOnSave) {
    KVNProgress* progress = kvnProgressCreate(100);
    ASSERT_NE(progress, nullptr);
    struct Restore {
        KVNProgress *saved, *mine;
        ~Restore() {
            dpSetProgress(saved);
            kvnProgressFree(mine);
        }
    } restore{dpGetProgress(), progress};
    std::string warning;
    kvnProgressSetCallbacks(
        progress, [](void* user, int, const char* text) { *static_cast<std::string*>(user) = text; }, nullptr,
        nullptr, nullptr, &warning);
    dpSetProgress(progress);
    DPPage* page = Load("/Contents [4 0 R 5 0 R]", {Stream(UnknownWords(20) + "1 g"), Stream("2 g")});
    ASSERT_NE(page, nullptr);
    DPObj before = *dpDictGet(page->pageDict, "Contents", DP_ARRAY);
    EXPECT_EQ(dpPageParse(page), 0);
    ASSERT_EQ(dpPageIsIncomplete(page), 1);
    kvnErrorClear();
    EXPECT_EQ(dpPageStreamModify(page, 0), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpDictGet(page->pageDict, "Contents", DP_ARRAY)->u.array, before.u.array);
    EXPECT_NE(warning.find("page 1 kept as stored"), std::string::npos) << warning;

    page = Load("/Contents 4 0 R", {Stream("1 g")});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageParse(page), 0);
    kvnErrorClear();
    EXPECT_EQ(dpPageStreamModify(page, 0), 0) << kvnErrorText();
    DPObj* contents = dpDictGet(page->pageDict, "Contents", DP_REF);
    ASSERT_NE(contents, nullptr);
    EXPECT_NE(contents->u.id, dpObjIdMake(4, 0));  // a new stream, written from the list
}

}  // namespace
