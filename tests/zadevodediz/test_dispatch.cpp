// The job processor's parts run inside the test process: loading and markup
// rewriting, the command table, the page iterator with its intermediate
// saves, the page-range readers, saves and the signal trap.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "global/xml/ezxml.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/core/kvnsignal.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/context/kvnrunway.h"
#include "tests/dpd/dptest.h"
#include "zadevodediz/tscommands.h"
#include "zadevodediz/tscontext.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsload.h"
#include "zadevodediz/tsreaders.h"

namespace {

// Calls the stages of a job one by one on a ServerContext that the fixture prepares, so a test can
// look at return codes, the error text, the result tree and context fields between the calls.
// Requests are literal XML parsed by Xml, or a job.xml where loading itself is under test; the
// document comes from Blank or from a corpus file. The error state is read without a context and
// outlasts a call, which is why several loops clear it between cases. Signals and exceptions are
// raised on purpose inside tsGuardedJob, which has to hand control back to the same process.
std::string Corpus(const std::string& name) { return std::string(ZV_CORPUS_DIR) + "/" + name; }

// Fixture that holds the context, the open document and the parsed elements of one test. They are
// released in TearDown, so a test body may stop at a failed ASSERT without cleaning up after
// itself.
class JobTest : public DpEngineTest {
protected:
    // Zeroed before tsContextInit because gtest runs TearDown even after a fatal failure in SetUp,
    // and TearDown reads the doc and runway pointers.
    ServerContext ctx{};
    // Roots handed out by Xml. A test uses them without releasing them, since TearDown does that.
    std::vector<EzxmlNode*> trees;
    std::vector<std::string> texts;

    void SetUp() override {
        DpEngineTest::SetUp();
        ASSERT_EQ(tsContextInit(&ctx), 0);
        // The runway belongs to the fixture, not to the context: TearDown frees it with its own
        // call after tsContextFree.
        ctx.runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(ctx.runway, nullptr);
        tsRegisterHandOver();
        // More than the pages of the documents opened here, so no block boundary falls inside one.
        // The test of intermediate saves lowers it to 2.
        ctx.maxPagesPerBlock = 200;
    }
    void TearDown() override {
        // The document goes first, while the context and the runway still exist, and its pointer
        // is cleared so that the calls below cannot reach freed memory through ctx.doc.
        kvnDocFree(ctx.doc);
        ctx.doc = nullptr;
        for (EzxmlNode* t : trees) ezxml_release(t);
        tsContextFree(&ctx);
        kvnRunwayFree(ctx.runway);
        // Set without a context, so the hooks would outlast this one and still be in place for the
        // next test.
        kvnDocSetServerHooks(nullptr);
        DpEngineTest::TearDown();
    }
    // A parsed element kept for the test.
    EzxmlNode* Xml(const std::string& text) {
        texts.push_back(text);
        std::string& kept = texts.back();
        // ezxml cuts the buffer up in place and its nodes point into it, so it gets a writable
        // copy instead of the caller's const text.
        EzxmlNode* tree = ezxml_parse_str(kept.data(), kept.size());
        trees.push_back(tree);
        return tree;
    }
    // A blank document of `pages` pages as the open document.
    void Blank(int pages) {
        // An ASSERT in this helper returns from the helper alone; the test that called it carries
        // on with its next line.
        DPDOC* engineDoc = dpDocNew();
        ASSERT_NE(engineDoc, nullptr);
        ASSERT_EQ(dpDocAppendNewPages(engineDoc, pages, 595, 842), 0);
        // The engine document does not go into the context directly. It is put into the hand-over
        // store and taken out again by tsHandOverAdopt, which wraps it as a KVNDoc. The name
        // blank.pdf is a label here: this helper writes no such file.
        tsHandOverStore(engineDoc);
        ctx.doc = tsHandOverAdopt(&ctx, "blank.pdf");
        ASSERT_NE(ctx.doc, nullptr) << kvnErrorText();
    }
};

TEST_F(JobTest, MarkupIsRewrittenBeforeParsing) {
    // What the rows pin down: a br in either case, as a pair or with a space, becomes one \r, and
    // a newline right after it is dropped. A paragraph gets a closing \n when another follows, so
    // x gets one and the final y does not, while each list item gets one, the last included. The
    // control byte \x01 and the \r of a CR LF vanish, but a tab stays.
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"upper-case BR with a slash", "<Text>a<BR/>b</Text>", "<Text>a\rb</Text>"},
        {"br pair and spaced form", "<Text>a<br></br>b<br />\nc</Text>", "<Text>a\rb\rc</Text>"},
        {"paragraphs", "<Text><P>x</P><p>y</p></Text>", "<Text><p>x\n</p><p>y</p></Text>"},
        {"list items", "<Text><li>x</li>\n<li>y</li></Text>",
         "<Text><li>x\n</li><li>y\n</li></Text>"},
        {"control characters and CR LF",
         "<Text>a\r\n\x01"
         "b\tc</Text>",
         "<Text>a\nb\tc</Text>"},
        {"UTF-8 stays", "<Text>\xc3\xa9\xe2\x82\xac</Text>", "<Text>\xc3\xa9\xe2\x82\xac</Text>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string doc = "<ZadevOdediz>" + c.in + "</ZadevOdediz>";
        // Each case gets a new buffer, so text left by the case before cannot end up in the
        // comparison.
        kvnBufferFree(ctx.commandText);
        ctx.commandText = kvnBufferCreateX();
        ASSERT_EQ(kvnBufferAddData(ctx.commandText, doc.data(), doc.size()), 0);
        ASSERT_EQ(tsNormaliseMarkup(&ctx), 0) << kvnErrorText();
        // Read as a C string, so the check relies on the rewritten buffer ending in a NUL byte.
        std::string got(static_cast<const char*>(kvnBufferGetData(ctx.commandText)));
        EXPECT_EQ(got, "<ZadevOdediz>" + c.out + "</ZadevOdediz>");
        // The same call also parses: commandTree must now hold the root of the rewritten text.
        EXPECT_STREQ(ctx.commandTree->name, "ZadevOdediz");
    }
    // A document that does not parse keeps the previous tree.
    EzxmlNode* before = ctx.commandTree;
    kvnBufferReset(ctx.commandText);
    // The column in the expected message is the length of this text: 13 characters for the root
    // tag and 6 for <Open> make 19.
    kvnBufferAddString(ctx.commandText, "<ZadevOdediz><Open>");
    EXPECT_EQ(tsNormaliseMarkup(&ctx), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "XML Parse Error: standard input:1:19: unclosed tag <Open>");
    // Comparing pointers shows that the tree was not replaced, and reading its name afterwards
    // shows that it was not emptied either.
    EXPECT_EQ(ctx.commandTree, before);
    EXPECT_STREQ(ctx.commandTree->name, "ZadevOdediz");
}

TEST_F(JobTest, PageIteratorVisitsRestrictedRanges) {
    // Page indexes count from 0, but odd and even go by the page number counted from 1. 'O' over 0
    // to 4 therefore gives 0, 2, 4, which are pages 1, 3 and 5. Backwards over 1 to 5, the indexes
    // 5, 3 and 1 are pages 6, 4 and 2 and drop out, leaving 4, 2. A range whose first lies beyond
    // its last is no error: it visits nothing and returns 0.
    struct Case {
        const char* name;
        int first, last;
        char restriction;
        int backwards;
        std::vector<int> pages;
    } cases[] = {
        {"odd", 0, 4, 'O', 0, {0, 2, 4}},
        {"even", 0, 4, 'E', 0, {1, 3}},
        {"backwards", 0, 4, 'A', 1, {4, 3, 2, 1, 0}},
        {"odd backwards", 1, 5, 'O', 1, {4, 2}},
        {"even on page 0 alone", 0, 0, 'E', 0, {}},
        {"first beyond last", 3, 1, 'A', 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> seen;
        // The callback is a plain function pointer, so the lambda cannot capture; the vector
        // travels through the iterator's user argument instead.
        auto record = [](ServerContext*, int32_t page, EzxmlNode*, EzxmlNode*, void* user) {
            static_cast<std::vector<int>*>(user)->push_back(page);
            return 0;
        };
        // The 0 after backwards turns intermediate saves off; the next test passes 1 there.
        EXPECT_EQ(tsForEachPage(&ctx, c.first, c.last, c.restriction, c.backwards, 0, nullptr,
                                nullptr, record, &seen),
                  0);
        EXPECT_EQ(seen, c.pages);
    }
}

TEST_F(JobTest, IntermediateSavesComeEveryBlockAndAfterTheLast) {
    Blank(5);
    ctx.inputPath = "blank.pdf";
    // With five pages and blocks of two, the saves fall before index 2, before index 4 and once
    // more after the loop. Pages 0 and 1 see no file, 2 and 3 share the first, and 4 sees the
    // second.
    ctx.maxPagesPerBlock = 2;
    struct Seen {
        std::vector<std::string> saves;  // the intermediate file each page saw
    } seen;
    auto edit = [](ServerContext* c, int32_t, EzxmlNode*, EzxmlNode*, void* user) {
        // Copied into a string at once, because the context's path changes with the next save.
        static_cast<Seen*>(user)->saves.push_back(c->intermediatePath);
        // Marks the document as changed, as a real page edit would.
        dpDocSetModified(kvnDocGetEngineDoc(c->doc));
        return 0;
    };
    ASSERT_EQ(tsForEachPage(&ctx, 0, 4, 'A', 0, 1, nullptr, nullptr, edit, &seen), 0)
        << kvnErrorText();
    ASSERT_EQ(seen.saves.size(), 5u);
    EXPECT_EQ(seen.saves[0], "");
    EXPECT_EQ(seen.saves[1], "");
    EXPECT_NE(seen.saves[2], "");  // saved before page 2
    EXPECT_EQ(seen.saves[3], seen.saves[2]);
    EXPECT_NE(seen.saves[4], seen.saves[2]);                      // and before page 4
    EXPECT_NE(std::string(ctx.intermediatePath), seen.saves[4]);  // and after the last
    EXPECT_FALSE(std::filesystem::exists(seen.saves[2]));  // each newer file replaces the last
    // A save in the middle must not show to the rest of the job: a document is still open, with
    // its five pages and under its first name, not that of the intermediate file.
    ASSERT_NE(ctx.doc, nullptr);
    EXPECT_EQ(kvnDocGetPageCount(ctx.doc), 5u);
    EXPECT_STREQ(kvnDocGetPath(ctx.doc), "blank.pdf");
}

TEST_F(JobTest, EveryCommandNameIsKnownAndNoPlaceholderReportsOK) {
    // The name table and the command count must grow together; a name added on one side alone
    // stops the test here.
    ASSERT_EQ(sizeof tsCommandNames / sizeof *tsCommandNames, size_t(TS_COMMAND_COUNT));
    // Runs each name as a command of its own, with no attributes or children but the name. The
    // return code separates names the table does not know from commands that are known but lack
    // their input.
    for (const char* name : tsCommandNames) {
        SCOPED_TRACE(name);
        // Reset for each name, so the 1 expected after Exit can come from that run alone.
        ctx.exitRequested = 0;
        kvnErrorClear();  // each command starts clean
        EzxmlNode* commands =
            Xml(std::string("<Commands><Command Name=\"") + name + "\"/></Commands>");
        // A new Commands element for each name; otherwise ezxml_child_named below would find the
        // answer of the first command again.
        EzxmlNode* result = ezxml_add_child(ctx.resultTree, "Commands", 0);
        int rc = tsRunCommands(&ctx, commands, result);
        // 12 names an unknown command; a generation without its File is
        // refused with the same code, and its own message.
        if (strcmp(name, "Generate Fielded XML") == 0)
            EXPECT_STREQ(kvnErrorText(),
                         "File not supplied as part of \"Generate Fielded XML\" Command");
        else
            EXPECT_NE(rc, KVN_ERR_SYNTAX);
        // The answer element is there even when the command fails, and it repeats the requested
        // name.
        EzxmlNode* element = ezxml_child_named(result, "Command");
        ASSERT_NE(element, nullptr);
        EXPECT_STREQ(ezxml_attr_plain(element, "Name"), name);
        // May be null at this point. It is judged further down, for Exit and for names in none of
        // the lists.
        EzxmlNode* status = ezxml_child_named(element, "Status");
        // Built commands are checked in the tests of their families
        // (test_pagecmds.cpp, test_assemblecmds.cpp, test_annotcmds.cpp,
        // test_replacecmds.cpp ...).
        static const char* const kBuilt[] = {"Rotate Pages",
                                             "Delete Page",
                                             "Extract Page",
                                             "Crop",
                                             "Set BBox",
                                             "Page BBox",
                                             "Horizontal Flip",
                                             "Num Pages",
                                             "Dump Meta",
                                             "Dump All Meta",
                                             "Set Meta",
                                             "Set All Meta",
                                             "Doc Fields",
                                             "Security",
                                             "Check Password",
                                             "Dump Security",
                                             "Export Bookmarks",
                                             "Import Bookmarks",
                                             "Join",
                                             "Insert Page",
                                             "Optimise",
                                             "ImageToPDF",
                                             "Impose Booklet",
                                             "Impose PDF",
                                             "Impose Files",
                                             "AutoSession",
                                             "Dump Annots",
                                             "Annot",
                                             "Add Annot",
                                             "Update Annots",
                                             "Add Page Annots",
                                             "Replace Text",
                                             "Replace Hyperlinks",
                                             "Replace Properties"};
        // The lists below are joined into one flag. A name found in one of them is excused from
        // the check at the end, which expects KVN_ERR_NOT_AVAILABLE. Once a command is
        // implemented, its name therefore has to be put into a list, or this test fails for it.
        bool built = false;
        for (const char* b : kBuilt) built = built || strcmp(name, b) == 0;
        // Checked in test_infocmds.cpp and test_filecmds.cpp.
        static const char* const kInfoAndFiles[] = {"Info",
                                                    "Version",
                                                    "Document Contains Text",
                                                    "Has Locked Objects",
                                                    "Set State",
                                                    "Set Doc Features",
                                                    "Unzip"};
        for (const char* b : kInfoAndFiles) built = built || strcmp(name, b) == 0;
        // Checked in test_fontcmds.cpp.
        static const char* const kFonts[] = {"Doc Fonts",      "Disc Fonts",       "UniGidMaps",
                                             "SubsetDocFonts", "ConsolidateFonts", "Font Check"};
        for (const char* b : kFonts) built = built || strcmp(name, b) == 0;
        // Checked in test_placecmds.cpp.
        static const char* const kPlacing[] = {"Paste PDF",   "Place PDF", "Place Rapid",
                                               "Place Image", "Draw",      "Draw Objects",
                                               "Place Text",  "Watermark", "Add HeaderFooter"};
        for (const char* b : kPlacing) built = built || strcmp(name, b) == 0;
        // Checked in test_rendercmds.cpp.
        static const char* const kRender[] = {"Render", "Downsample Images", "Convert To Black",
                                              "Convert PDF/A", "Compare"};
        for (const char* b : kRender) built = built || strcmp(name, b) == 0;
        // Checked in tests/lorvi4/test_lorvijob.cpp.
        built = built || strcmp(name, "Lorvi") == 0;
        // Checked in test_fieldcmds.cpp.
        static const char* const kFields[] = {"Replace Fielded Text", "Generate Fielded XML",
                                              "Field BBox", "Replace Named Images"};
        for (const char* b : kFields) built = built || strcmp(name, b) == 0;
        // Checked in test_textcmds.cpp.
        static const char* const kText[] = {"Add Fields",      "Export Text",  "Export Text Align",
                                            "Set Object BBox", "Link Galleys", "Set Para Attribs"};
        for (const char* b : kText) built = built || strcmp(name, b) == 0;
        // Checked in test_translatecmds.cpp.
        static const char* const kTranslate[] = {"Translate Export", "Translate Import",
                                                 "Translate Auto", "Get MT Languages"};
        for (const char* b : kTranslate) built = built || strcmp(name, b) == 0;
        // Exit stands in none of the lists and must be tested first, because the other branch
        // would expect it to be unavailable.
        if (strcmp(name, "Exit") == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(status, nullptr);  // Exit writes nothing
            EXPECT_EQ(ctx.exitRequested, 1);
        } else if (!built) {
            EXPECT_EQ(rc, KVN_ERR_NOT_AVAILABLE);
            EXPECT_STREQ(kvnErrorText(), name);  // the command, never an inner service
            EXPECT_EQ(status, nullptr);
        }
    }
}

TEST_F(JobTest, AnUnknownNameEndsTheRunAndANamelessCommandIsSkipped) {
    // The second name ends in a space. Names are compared whole, without trimming, so it is
    // unknown although Exit is not.
    EzxmlNode* commands =
        Xml("<Commands><Command/><Command Name=\"Exit \"/><Command Name=\"Exit\"/></Commands>");
    EzxmlNode* result = ezxml_add_child(ctx.resultTree, "Commands", 0);
    EXPECT_EQ(tsRunCommands(&ctx, commands, result), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "XML Parse Error: Unknown Command Name \"Exit \"");
    int elements = 0;
    // In ezxml, next leads to the following sibling of the same name, so this counts the Command
    // elements alone.
    for (EzxmlNode* c = ezxml_child_named(result, "Command"); c; c = c->next) elements++;
    EXPECT_EQ(elements, 1);  // nothing for the nameless one, nothing after the failure
    // The proper Exit in third place would have set this flag, so 0 shows that the run stopped at
    // the second command.
    EXPECT_EQ(ctx.exitRequested, 0);
}

TEST_F(JobTest, PageRangesAreReadStrictlyAndCorrectedWithWarnings) {
    Blank(10);
    // Texts count pages from 1 and results from 0. In this document of ten pages, EndPage 4 gives
    // 3, and LastPage-1 is page 9 and gives 8. StartPage 11 gives 10 with last at 9, and
    // LastPage-10 gives -1; both are empty ranges that pass without a warning. In the refused rows
    // the zeros for first, last and restriction are mere fillers, since the loop does not compare
    // them.
    struct Case {
        const char* name;
        std::string xml;
        int rc;
        int first, last;
        char restriction;
        const char* message;
    } cases[] = {
        {"defaults", "<C/>", 0, 0, 9, 'A', nullptr},
        {"last page less one", "<C><EndPage>LastPage-1</EndPage></C>", 0, 0, 8, 'A', nullptr},
        {"last page plus nothing", "<C><StartPage>LastPage+0</StartPage></C>", 0, 9, 9, 'A',
         nullptr},
        {"odd", "<C><StartPage>2</StartPage><EndPage>4</EndPage><RestrictTo>Odd</RestrictTo></C>",
         0, 1, 3, 'O', nullptr},
        // Numbers outside the document: brought to its pages with a warning,
        // or left to visit no page.
        {"start 0", "<C><StartPage>0</StartPage></C>", 0, 0, 9, 'A', "StartPage less than 1"},
        {"start -1", "<C><StartPage>-1</StartPage></C>", 0, 0, 9, 'A', "StartPage less than 1"},
        {"start beyond", "<C><StartPage>11</StartPage></C>", 0, 10, 9, 'A', nullptr},
        {"end beyond", "<C><EndPage>50</EndPage></C>", 0, 0, 9, 'A',
         "EndPage greater than Nof Pages"},
        {"end after last page", "<C><EndPage>LastPage+1</EndPage></C>", 0, 0, 9, 'A',
         "EndPage greater than Nof Pages"},
        {"end before first page", "<C><EndPage>LastPage-10</EndPage></C>", 0, 0, -1, 'A', nullptr},
        // Texts that are no page number, whatever they start with.
        {"word", "<C><StartPage>two</StartPage></C>", 24, 0, 0, 0, "'two' in tag StartPage\n"},
        {"number and word", "<C><EndPage>1-x</EndPage></C>", 24, 0, 0, 0, "'1-x' in tag EndPage\n"},
        {"real", "<C><StartPage>1.5</StartPage></C>", 24, 0, 0, 0, "'1.5' in tag StartPage\n"},
        {"empty", "<C><StartPage></StartPage></C>", 24, 0, 0, 0, "'' in tag StartPage\n"},
        {"lone sign", "<C><StartPage>+</StartPage></C>", 24, 0, 0, 0, "'+' in tag StartPage\n"},
        {"offset word", "<C><EndPage>LastPage-x</EndPage></C>", 24, 0, 0, 0,
         "'LastPage-x' in tag EndPage\n"},
        {"last page inside", "<C><EndPage>xLastPage</EndPage></C>", 24, 0, 0, 0,
         "'xLastPage' in tag EndPage\n"},
        // Numbers no page can have are refused like words, never wrapped round.
        {"start too large", "<C><StartPage>99999999999</StartPage></C>", 24, 0, 0, 0,
         "'99999999999' in tag StartPage\n"},
        {"start 1e30", "<C><StartPage>1e30</StartPage></C>", 24, 0, 0, 0,
         "'1e30' in tag StartPage\n"},
        {"start least 64-bit number", "<C><StartPage>-9223372036854775808</StartPage></C>", 24, 0,
         0, 0, "'-9223372036854775808' in tag StartPage\n"},
        {"start beyond 64 bits", "<C><StartPage>9223372036854775808</StartPage></C>", 24, 0, 0, 0,
         "'9223372036854775808' in tag StartPage\n"},
        {"end after last page too far", "<C><EndPage>LastPage99999999999</EndPage></C>", 24, 0, 0,
         0, "'LastPage99999999999' in tag EndPage\n"},
        {"end before last page too far", "<C><EndPage>LastPage-99999999999</EndPage></C>", 24, 0, 0,
         0, "'LastPage-99999999999' in tag EndPage\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        EzxmlNode* element = Xml(c.xml);
        // Warnings are written as a Detail below currentResult, so each case needs an element that
        // has none yet.
        ctx.currentResult = ezxml_add_child(ctx.resultTree, "Command", 0);
        // No row expects -5, so an output that the reader forgot to set cannot pass for a result.
        int32_t first = -5, last = -5;
        char restriction = 0;
        EXPECT_EQ(loadPageRange(&ctx, element, &first, &last, &restriction), c.rc);
        // The error state must agree with the return value. A case with a warning returns 0 and
        // leaves the error code at 0 too.
        EXPECT_EQ(kvnErrorCode(), c.rc);
        EzxmlNode* detail = ezxml_child_named(ctx.currentResult, "Detail");
        if (c.rc) {
            // A refused text is reported through the error state alone; the reader adds no Detail
            // for it.
            EXPECT_EQ(detail, nullptr);
            EXPECT_STREQ(kvnErrorText(), c.message);
            continue;
        }
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(restriction, c.restriction);
        // On success the message column is the warning, if any.
        if (!c.message) {
            EXPECT_EQ(detail, nullptr);
            continue;
        }
        ASSERT_NE(detail, nullptr);
        // A corrected page number is told by this Detail and its code, while the call itself
        // succeeds.
        EXPECT_STREQ(ezxml_attr_plain(detail, "Code"), "8");
        EXPECT_STREQ(detail->txt, c.message);
    }
    // Without a document a page number names nothing.
    kvnErrorClear();  // the last case starts clean
    // Set aside and put back below, so that TearDown still finds the document and frees it.
    KVNDoc* open = ctx.doc;
    ctx.doc = nullptr;
    int32_t first = 0, last = 0;
    char restriction = 0;
    ctx.currentResult = ezxml_add_child(ctx.resultTree, "Command", 0);
    EXPECT_EQ(loadPageRange(&ctx, Xml("<C><EndPage>1</EndPage></C>"), &first, &last, &restriction),
              0);
    // EndPage 1 would be index 0 in an open document. Here last comes out as -1, which
    // tsForEachPage treats as an empty range.
    EXPECT_EQ(last, -1);  // no page to visit
    ctx.doc = open;
    kvnErrorClear();  // the save question starts clean
    // The save question reads the same ranges without a word.
    ctx.currentResult = ezxml_add_child(ctx.resultTree, "Command", 0);
    // loadPageRange refuses the same text with code 24. Here the answer is plainly 0, and neither
    // the result element nor the error state is touched.
    EXPECT_EQ(tsPagesHaveEdits(&ctx, Xml("<C><StartPage>two</StartPage></C>"), "Crop"), 0);
    EXPECT_EQ(ezxml_child_named(ctx.currentResult, "Detail"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(JobTest, PagesHaveEditsAsksParsedPagesOrPlacedForms) {
    ASSERT_EQ(tsOpenDocument(&ctx, Corpus("pdflatex-4-pages.pdf").c_str()), 0) << kvnErrorText();
    // Pages 2 to 3 are the indexes 1 and 2. Index 0, used below, is outside the range and index 2
    // is inside it.
    EzxmlNode* range = Xml("<C><StartPage>2</StartPage><EndPage>3</EndPage></C>");
    // Asked before the test has taken hold of a page, so no edit can be reported yet.
    EXPECT_EQ(tsPagesHaveEdits(&ctx, range, "Place PDF"), 0);
    EXPECT_EQ(tsPagesHaveEdits(&ctx, range, "Crop"), 0);
    KVNPage* outsideHold = kvnDocGetPage(ctx.doc, 0);
    ASSERT_NE(outsideHold, nullptr);
    DPPage* outside = kvnPageGetEnginePage(outsideHold);
    ASSERT_NE(outside, nullptr);
    // Both marks are set by hand, which lets the test vary them separately without running real
    // edits.
    outside->editCount = 1;
    outside->hasPlacedForms = 1;
    EXPECT_EQ(tsPagesHaveEdits(&ctx, range, "Place PDF"), 0);  // page 1 is outside the range
    EXPECT_EQ(tsPagesHaveEdits(&ctx, range, "Crop"), 0);
    KVNPage* insideHold = kvnDocGetPage(ctx.doc, 2);
    ASSERT_NE(insideHold, nullptr);
    DPPage* inside = kvnPageGetEnginePage(insideHold);
    ASSERT_NE(inside, nullptr);
    inside->editCount = 1;
    // The command name decides which mark counts. Place PDF and Impose Booklet answer 1 as soon as
    // editCount is set, whereas Crop waits for hasPlacedForms.
    EXPECT_EQ(tsPagesHaveEdits(&ctx, range, "Place PDF"), 1);
    EXPECT_EQ(tsPagesHaveEdits(&ctx, range, "Impose Booklet"), 1);
    EXPECT_EQ(tsPagesHaveEdits(&ctx, range, "Crop"), 0);  // no placed forms there
    inside->hasPlacedForms = 1;
    EXPECT_EQ(tsPagesHaveEdits(&ctx, range, "Crop"), 1);
    // The marks are taken off again while the holds still keep the pages valid; after the releases
    // these pointers must not be used.
    inside->editCount = outside->editCount = 0;
    inside->hasPlacedForms = outside->hasPlacedForms = 0;
    kvnPageRelease(insideHold);
    kvnPageRelease(outsideHold);
}

TEST_F(JobTest, AFailedSaveKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    ASSERT_EQ(tsOpenDocument(&ctx, Corpus("pdflatex-4-pages.pdf").c_str()), 0) << kvnErrorText();
    std::filesystem::create_directory("out");
    const std::string old = "old target bytes\n";
    writeTextFile("out/copy.pdf", old);
    ctx.outputPath = "out/copy.pdf";
    // A file-size limit makes the writer's writes fail part-way.
    struct rlimit saved {};
    // Kept so that the old limit can be restored. Lowering the soft limit alone allows this,
    // because a process may raise it again up to its hard limit.
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    // In bytes. The test needs the saved document to be larger than this, or the save would
    // succeed.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit returns an
    // error instead, so this has to come before setrlimit.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and not asserted here, so that the limit and the handler are put back
    // before a check can leave the test. The limit holds for files the test itself writes as well.
    int rc = tsSaveDocument(&ctx);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(readTextFile("out/copy.pdf"), old);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator("out"))
        left.push_back(e.path().filename());
    // The target is the sole entry left, so the file the save was writing has been removed.
    EXPECT_EQ(left, std::vector<std::string>{"copy.pdf"});
}

TEST_F(JobTest, AJobsEngineSwitchesAreRestoredAfterIt) {
    // A snapshot of the engine switches. The defaulted comparison covers all eight fields, and a
    // field added later joins it by itself.
    struct Switches {
        int underlining, columns, bidi, subset, unembed, finalSave, optimise, tidy;
        bool operator==(const Switches&) const = default;
    };
    auto read = [] {
        return Switches{dpGetDoUnderlining(), dpGetDoColumns(),    dpGetDoBidi(),
                        dpGetSubsetFonts(),   dpGetUnembedFonts(), dpGetFinalSave(),
                        dpGetOptimiseSave(),  dpGetTidyResources()};
    };
    // Starts from known values, each the reverse of what the job asks for. A switch that the job
    // left alone or that was not restored would otherwise go unnoticed.
    dpSetDoUnderlining(0);
    dpSetDoColumns(0);
    dpSetDoBidi(0);
    dpSetSubsetFonts(1);
    dpSetUnembedFonts(0);
    dpSetFinalSave(0);
    dpSetOptimiseSave(1);
    dpSetTidyResources(1);
    const Switches before = read();
    // The job asks for the opposite of each.
    ctx.doUnderlining = 1;
    // Underlining, columns and bidi reach the job through the context. The other switches come
    // from the Output element below, where DoOptimise stands for both optimising and tidying.
    ctx.engineOptions[TS_OPT_DO_COLUMNS] = 1;
    ctx.engineOptions[TS_OPT_DO_BIDI] = 1;
    const std::string in = Corpus("pdflatex-4-pages.pdf");
    const std::string output =
        "<Output><File>out/copy.pdf</File><SubsetFonts>false</SubsetFonts>"
        "<UnembedFonts>true</UnembedFonts><Final>true</Final><DoOptimise>false</DoOptimise>"
        "</Output>";
    // The first job succeeds and the second fails on its input, because the switches have to come
    // back on both ways out of processFile.
    for (const std::string& input : {in, std::string("missing.pdf")}) {
        SCOPED_TRACE(input);
        writeTextFile("job.xml", "<ZadevOdediz><Input><File>" + input + "</File></Input>" + output +
                                     "</ZadevOdediz>");
        ctx.commandPath = "job.xml";
        int rc = processFile(&ctx);
        EXPECT_EQ(rc != 0, input == "missing.pdf") << kvnErrorText();
        EXPECT_TRUE(read() == before);
        kvnErrorClear();  // the next job starts clean
    }
    // Shows that the good job got as far as its save and did not merely return early with the
    // switches untouched.
    EXPECT_TRUE(std::filesystem::exists("out/copy.pdf"));
}

TEST_F(JobTest, ASignalInAJobEndsItWith32AndTheNextJobRuns) {
    // The return is there for the compiler's sake: the trap jumps out of raise, and tsGuardedJob
    // reports KVN_ERR_SYSTEM, not this 0.
    auto crash = [](ServerContext*) {
        raise(SIGSEGV);
        return 0;
    };
    auto fine = [](ServerContext*) { return 0; };
    EXPECT_EQ(tsGuardedJob(&ctx, crash), KVN_ERR_SYSTEM);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_SYSTEM);
    EXPECT_STREQ(kvnErrorText(), strsignal(SIGSEGV));
    kvnErrorClear();  // the next job starts clean
    EXPECT_EQ(tsGuardedJob(&ctx, fine), 0);
    // Leaving a signal handler by a jump can leave the signal blocked or its handler unset, which
    // a single crash would not show. That is why a second one follows.
    EXPECT_EQ(tsGuardedJob(&ctx, crash), KVN_ERR_SYSTEM);  // the trap holds for the next one
}

TEST_F(JobTest, AnExceptionInAJobBecomesItsErrorAndTheNextJobRuns) {
    // Each row throws one kind of exception. bad_alloc has a code of its own, other standard
    // exceptions add their what() text to the message, and a thrown int has no text to add.
    struct Case {
        const char* name;
        int (*work)(ServerContext*);
        int code;
        const char* text;
    } cases[] = {
        {"out of memory",
         [](ServerContext*) -> int {
             kvnRegionPush();  // a deeper guarded region the exception passes
             throw std::bad_alloc();
         },
         KVN_ERR_NO_MEMORY, "The job ran out of memory"},
        {"a library's exception",
         [](ServerContext*) -> int { throw std::length_error("vector::reserve"); },
         KVN_ERR_INTERNAL, "The job failed: vector::reserve"},
        {"anything else", [](ServerContext*) -> int { throw 1; }, KVN_ERR_INTERNAL,
         "The job failed with an unknown exception"},
    };
    auto fine = [](ServerContext*) { return 0; };
    auto crash = [](ServerContext*) {
        raise(SIGSEGV);
        return 0;
    };
    // The first case pushes a region and throws before popping it. tsGuardedJob has to bring the
    // depth back to this value, or a later fault would jump into a region that is gone.
    const int depth = kvnRegionDepth();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tsGuardedJob(&ctx, c.work), c.code);
        EXPECT_STREQ(kvnErrorText(), c.text);
        EXPECT_EQ(kvnRegionDepth(), depth);
        kvnErrorClear();  // the next job starts clean
        EXPECT_EQ(tsGuardedJob(&ctx, fine), 0);
        // A fault after it still jumps back into a live region of its own job.
        EXPECT_EQ(tsGuardedJob(&ctx, crash), KVN_ERR_SYSTEM);
        kvnErrorClear();  // the next case starts clean
    }
}

TEST_F(JobTest, AFaultInASaveLeavesNoPartialFileBehind) {
    std::filesystem::create_directory("out");
    // Leaves a closed temporary file beside the target and returns its name, like a save that
    // stopped half-way.
    auto partial = [](const char* target) {
        char tmp[KVN_PATH_SIZE];
        FILE* f = kvnTempFileBeside(target, tmp);
        EXPECT_NE(f, nullptr);
        if (f) fclose(f);
        return std::string(tmp);
    };
    // Static, because crashInSave must convert to a function pointer and so cannot capture locals.
    static std::string saving, other;
    other = partial("out/other.pdf");  // another save's, not this one's
    auto crashInSave = [](ServerContext* c) {
        // savingTo names the target of the save in progress. The guard uses it to tell this save's
        // temporary file from the one made for other.pdf.
        snprintf(c->savingTo, sizeof c->savingTo, "%s", "out/x.pdf");
        char tmp[KVN_PATH_SIZE];
        if (FILE* f = kvnTempFileBeside("out/x.pdf", tmp)) {
            fputs("%PDF-1.7\n", f);
            fclose(f);
        }
        // Noted before the signal, since nothing after raise is run.
        saving = tmp;
        raise(SIGSEGV);
        return 0;
    };
    EXPECT_EQ(tsGuardedJob(&ctx, crashInSave), KVN_ERR_SYSTEM);
    // Shows that the job got as far as naming its file; without this the next check could pass for
    // no reason.
    EXPECT_FALSE(saving.empty());
    EXPECT_FALSE(std::filesystem::exists(saving)) << saving;
    EXPECT_TRUE(std::filesystem::exists(other)) << other;
    // Cleared by the guard as well, so a later fault does not go looking for this target again.
    EXPECT_STREQ(ctx.savingTo, "");
}

TEST(JobLimitTest, TheCpuLimitCountsFromTheTimeUsedAndStaysUnderTheHardLimit) {
    const uint64_t unlimited = RLIM_INFINITY;
    // The soft limit is the time used plus the job's limit less 2, with at least 1 second added
    // and the hard limit as ceiling. So 0 + 8 = 8 and 500 + 8 = 508; a limit of 2 would add 0 and
    // is raised to 1, giving 501; and 508 is cut to 505.
    struct Case {
        const char* name;
        uint64_t used;
        int limit;
        uint64_t hard, soft;
    } cases[] = {
        {"first job", 0, 10, unlimited, 8},
        {"later job", 500, 10, unlimited, 508},
        {"one second at least", 500, 2, unlimited, 501},
        {"never above the hard limit", 500, 10, 505, 505},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tsJobCpuSoftLimit(c.used, c.limit, c.hard), c.soft);
    }
}

TEST_F(JobTest, EachJobMovesOnlyTheSoftCpuLimit) {
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_CPU, &before), 0);
    // Runs when the scope is left, also through a failed ASSERT, so the lowered limit does not
    // stay with the tests that follow.
    KVN_ON_EXIT { setrlimit(RLIMIT_CPU, &before); };
    ctx.cpuLimit = 1000;
    auto fine = [](ServerContext*) { return 0; };
    for (int job = 0; job < 3; job++) {
        SCOPED_TRACE(job);
        ASSERT_EQ(tsGuardedJob(&ctx, fine), 0) << kvnErrorText();
        struct rlimit now {};
        ASSERT_EQ(getrlimit(RLIMIT_CPU, &now), 0);
        EXPECT_EQ(now.rlim_max, before.rlim_max);  // a later job could not raise it again
        struct rusage use {};
        ASSERT_EQ(getrusage(RUSAGE_SELF, &use), 0);
        // The fractions of user and system time are dropped separately: 0.7 s and 0.6 s count as 0
        // here although 1.3 s were used. The upper bound below therefore allows 999 where the
        // limit of 1000 gives 998.
        rlim_t used = rlim_t(use.ru_utime.tv_sec + use.ru_stime.tv_sec);
        EXPECT_GE(now.rlim_cur, std::min<rlim_t>(used + 998, before.rlim_max));
        EXPECT_LE(now.rlim_cur, used + 999);
    }
}

TEST_F(JobTest, DoOptimiseSetsSaveOptimisationAndResourceTidying) {
    // Both start switched on, so finding them off afterwards is the job's doing.
    dpSetOptimiseSave(1);
    dpSetTidyResources(1);
    writeTextFile("job.xml", "<ZadevOdediz><Input><File>" + Corpus("pdflatex-4-pages.pdf") +
                                 "</File></Input><Output><File>out/copy.pdf</File>"
                                 "<DoOptimise>false</DoOptimise></Output></ZadevOdediz>");
    ctx.commandPath = "job.xml";
    ASSERT_EQ(tsLoadXML(&ctx), 0) << kvnErrorText();
    // The job's own run, without processFile putting the switches back.
    ASSERT_EQ(tsRunJob(&ctx), 0) << kvnErrorText();
    EXPECT_EQ(dpGetOptimiseSave(), 0);
    EXPECT_EQ(dpGetTidyResources(), 0);
    // tsRunJob leaves the switches as the job set them, so they are turned on again for the tests
    // that follow.
    dpSetOptimiseSave(1);
    dpSetTidyResources(1);
}

}  // namespace
