// Link sources and page targets: gathering from built documents (targets
// shared or not, web addresses made safe, records replaced when gathered
// again), the counter of target numbers, what ties words and boxes to links
// and destinations, leftover destinations, and the corpus files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnfontchange.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

// A document of `pages` pages (objects 3, 4, ...; media box 0 0 600 800)
// whose first page carries the given link annotations, each a dictionary's
// inner text; links are numbered from object 20.
std::string LinkPdf(int pages, const std::vector<std::string>& links, int rotate = 0) {
    PdfBuild b;
    std::string kids;
    std::string annots;
    for (size_t i = 0; i < links.size(); i++) {
        int n = 20 + int(i);
        annots += std::to_string(n) + " 0 R ";
        b.objects[n] = "<< /Type /Annot /Subtype /Link " + links[i] + " >>";
    }
    for (int i = 0; i < pages; i++) {
        int n = 3 + i;
        kids += std::to_string(n) + " 0 R ";
        b.objects[n] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Rotate " +
                       std::to_string(rotate) +
                       (i == 0 ? " /Annots [" + annots + "]" : std::string()) + " >>";
    }
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return b.classic();
}

// A link's Rect whose left edge tells the links apart.
std::string At(int left) {
    return "/Rect [" + std::to_string(left) + " 700 " + std::to_string(left + 5) + " 710]";
}

class LinksTest : public RunwayStyleTest {
protected:
    KVNDoc* doc = nullptr;
    KVNPage* page = nullptr;

    void TearDown() override {
        kvnPageRelease(page);
        kvnDocFree(doc);
        RunwayStyleTest::TearDown();
    }

    void Open(int pages, const std::vector<std::string>& links, int rotate = 0) {
        writeTextFile(at("links.pdf"), LinkPdf(pages, links, rotate));
        doc = kvnDocCreate(runway, at("links.pdf").c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        page = kvnDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        kvnDocSetCurrentPage(doc, 0);
    }

    HyperSrc* Sources(int32_t index = 0) { return static_cast<HyperSrc*>(doc->hyperSrcs[index]); }
    PageTarget* Targets(int32_t index) { return static_cast<PageTarget*>(doc->hyperDests[index]); }

    // The page's link sources by the left edge of their area.
    std::map<int, HyperSrc*> ByLeft(int32_t index = 0) {
        std::map<int, HyperSrc*> out;
        for (HyperSrc* s = Sources(index); s; s = s->next) out[int(s->area.left)] = s;
        return out;
    }

    // A link source added to page 0 by hand (the document frees it).
    HyperSrc* AddSource(const DPRect& area, int32_t kind = KVN_LINK_KIND_WEB,
                        const char* text = nullptr) {
        auto* src = static_cast<HyperSrc*>(calloc(1, sizeof(HyperSrc)));
        src->area = area;
        src->kind = kind;
        src->text = text ? strdup(text) : nullptr;
        src->next = Sources();
        doc->hyperSrcs[0] = src;
        return src;
    }
};

TEST_F(LinksTest, PageLinksShareXyzAndFitTargetsButNotFitR) {
    // Objects 3, 4 and 5 are the pages; a direct page dictionary is none of
    // the document's.
    Open(3, {
                At(10) + " /Dest [4 0 R /XYZ 0 500 0]",
                At(20) + " /A << /S /GoTo /D [4 0 R /XYZ 100 500 2] >>",
                At(30) + " /Dest [4 0 R /XYZ 0 400 0]",
                At(40) + " /Dest [4 0 R /FitR 10 10 100 100]",
                At(50) + " /Dest [4 0 R /FitR 10 10 100 100]",
                At(60) + " /Dest [5 0 R /Fit]",
                At(70) + " /Dest [5 0 R /FitH 300]",
                At(80) + " /Dest [5 0 R /Fit]",
                At(90) + " /Dest [<< /Type /Page >> /Fit]",
            });
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    std::map<int, HyperSrc*> links = ByLeft();
    ASSERT_EQ(links.size(), 9u);
    for (auto& [left, src] : links) {
        SCOPED_TRACE(left);
        EXPECT_EQ(src->kind, KVN_LINK_KIND_PAGE);
        EXPECT_EQ(src->text, nullptr);
    }
    struct Pair {
        int a, b;
        bool shared;
    } pairs[] = {
        {10, 20, true},   // the same XYZ top
        {10, 30, false},  // another top
        {40, 50, false},  // FitR is never shared
        {60, 80, true},   // Fit is shared
        {60, 70, false},  // FitH is another kind
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::to_string(p.a) + " and " + std::to_string(p.b));
        EXPECT_EQ(links[p.a]->number == links[p.b]->number, p.shared);
        EXPECT_EQ(links[p.a]->target == links[p.b]->target, p.shared);
    }
    EXPECT_EQ(links[10]->targetPage, 1);
    EXPECT_EQ(links[60]->targetPage, 2);
    EXPECT_FLOAT_EQ(links[10]->target->area.top, 500);
    EXPECT_EQ(links[40]->target->fit, KVN_DEST_FITR);
    EXPECT_FLOAT_EQ(links[40]->target->area.right, 100);
    EXPECT_NE(links[10]->target->pageDict, nullptr);
    // A page outside the document: no target, number 0 and page 0.
    EXPECT_EQ(links[90]->target, nullptr);
    EXPECT_EQ(links[90]->number, 0);
    EXPECT_EQ(links[90]->targetPage, 0);
    int targets[3] = {};
    for (int32_t i = 0; i < 3; i++)
        for (PageTarget* t = Targets(i); t; t = t->next) targets[i]++;
    EXPECT_EQ(targets[0], 0);
    EXPECT_EQ(targets[1], 4);  // two XYZ tops, two FitR
    EXPECT_EQ(targets[2], 2);  // Fit, FitH
}

TEST_F(LinksTest, WebAddressesKeepOnlySafeSchemes) {
    struct Case {
        const char* uri;
        const char* stored;
    } cases[] = {
        {"https://martin-thoma.com/", "https://martin-thoma.com/"},
        {"HTTP://UPPER.EXAMPLE/", "HTTP://UPPER.EXAMPLE/"},
        {"ftp://files.example/a", "ftp://files.example/a"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"www.example.org/x", "http://www.example.org/x"},
        {"", "http://"},
        // Schemes that run or open something go behind "http://".
        {"javascript://x%0Aalert(1)", "http://javascript://x%0Aalert(1)"},
        {"javascript:alert(1)", "http://javascript:alert(1)"},
        {"file:///etc/passwd", "http://file:///etc/passwd"},
        {"data:text/html,<b>", "http://data:text/html,<b>"},
        {"www.example.org/?u=http://a", "http://www.example.org/?u=http://a"},
    };
    std::vector<std::string> links;
    int left = 10;
    for (const Case& c : cases) {
        links.push_back(At(left) + " /A << /S /URI /URI (" + c.uri + ") >>");
        left += 10;
    }
    Open(1, links);
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    std::map<int, HyperSrc*> found = ByLeft();
    left = 10;
    std::vector<int32_t> numbers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        HyperSrc* src = found[left];
        left += 10;
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(src->kind, KVN_LINK_KIND_WEB);
        EXPECT_STREQ(src->text, c.stored);
        numbers.push_back(src->number);
    }
    // Each web link draws its own number.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
}

TEST_F(LinksTest, FileLaunchAndUnsupportedActions) {
    Open(1, {
                At(10) + " /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >>",
                At(20) + " /A << /S /Launch /F (run.exe) >>",
                At(30) + " /A << /S /Launch >>",
                At(40) + " /A << /S /URI >>",
                At(50) + " /A << /S /Named /N /NextPage >>",
                At(60) + " /Dest (nowhere)",
            });
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    std::map<int, HyperSrc*> found = ByLeft();
    ASSERT_EQ(found.count(10), 1u);
    EXPECT_EQ(found[10]->kind, KVN_LINK_KIND_FILE);
    EXPECT_STREQ(found[10]->text, "other.pdf");
    ASSERT_EQ(found.count(20), 1u);
    EXPECT_EQ(found[20]->kind, KVN_LINK_KIND_LAUNCH);
    EXPECT_STREQ(found[20]->text, "run.exe");
    // Dropped: no file, no URI, a named action, a destination that does not resolve.
    for (int left : {30, 40, 50, 60}) EXPECT_EQ(found.count(left), 0u) << left;
    kvnErrorClear();  // the dropped links leave their errors behind

    // One link made alone: the launch link without a file says why.
    DPDict* annot = nullptr;
    for (AnnotItem* item = doc->annotItems; item; item = item->next)
        if (item->annot && item->box.left == 30) annot = item->annot;
    ASSERT_NE(annot, nullptr);
    EXPECT_EQ(linkCreateHyperSrc(doc, annot), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_ARGS);
    EXPECT_STREQ(kvnErrorText(), "Missing key in launch dictionary");
    EXPECT_EQ(docAddLink(doc, 0, annot), KVN_ERR_MISSING_ARGS);
    kvnErrorClear();
}

TEST_F(LinksTest, GatheringAgainReplacesTheSameAnnotation) {
    Open(2,
         {At(10) + " /A << /S /URI /URI (https://a.example/) >>", At(20) + " /Dest [4 0 R /Fit]"});
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    EXPECT_EQ(doc->linksGathered, 1);
    EXPECT_EQ(doc->linkCount, 2);
    HyperSrc* first = Sources();
    ASSERT_NE(first, nullptr);
    const int32_t pageLinkNumber = ByLeft()[20]->number;
    // Once per document.
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    EXPECT_EQ(Sources(), first);
    // Per page, again: the same two annotations, replaced, not added.
    ASSERT_EQ(docGatherLinks(doc, 0), 0);
    ASSERT_EQ(docGatherLinks(doc, 0), 0);
    EXPECT_EQ(ByLeft().size(), 2u);
    int count = 0;
    for (HyperSrc* s = Sources(); s; s = s->next) count++;
    EXPECT_EQ(count, 2);
    // The page link finds its target again; the target stays one.
    EXPECT_EQ(ByLeft()[20]->number, pageLinkNumber);
    EXPECT_EQ(Targets(1)->next, nullptr);
    // Another page has no links; a page outside the document is refused.
    ASSERT_EQ(docGatherLinks(doc, 1), 0);
    EXPECT_EQ(Sources(1), nullptr);
    EXPECT_EQ(docAddLink(doc, 5, ByLeft()[20]->annot), KVN_ERR_RANGE);
    kvnErrorClear();
    // Other annotations are passed over wherever they stand.
    DPDict* note = dpDictCreate(doc->engineDoc);
    ASSERT_NE(note, nullptr);
    DPObj subtype;
    ASSERT_EQ(dpDictPutValue(note, "Subtype", dpObjSetName("Text", &subtype)), 0);
    EXPECT_EQ(docAddLink(doc, 5, note), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(LinksTest, TargetNumbersStartAtZeroAndRunOnAcrossDocuments) {
    // A fresh runway: its counter starts at -1, so the first number is 0.
    Open(2, {At(10) + " /Dest [4 0 R /XYZ 0 300 0]"});
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    EXPECT_EQ(Sources()->number, 0);
    linkMakeCurrent(doc, Sources());
    kvnRunwaySetDoc(runway, doc);
    EXPECT_EQ(Expand("[TARGET]|[PAGEREF]"), "t0|02");
    // A second document of the same runway does not start again.
    kvnPageRelease(page);
    page = nullptr;
    kvnDocFree(doc);
    doc = nullptr;
    Open(2, {At(10) + " /Dest [4 0 R /XYZ 0 300 0]"});
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    EXPECT_EQ(Sources()->number, 1);
    int32_t number = -5;
    EXPECT_EQ(docFindOrAddPageTarget(doc, 2, &number, nullptr, KVN_DEST_FIT), nullptr);
    EXPECT_EQ(number, -5);
    EXPECT_EQ(runwayNextTargetNumber(runway), 2);
}

TEST_F(LinksTest, WordsAreCutOnlyByLinksThatCrossThem) {
    Open(1, {});
    const DPRect link{110, 100, 90, 200};
    AddSource(link);
    struct Case {
        const char* name;
        DPRect word;
        int cut;
    } cases[] = {
        {"straddles the left edge", {108, 80, 92, 120}, 1},
        {"straddles the right edge", {108, 180, 92, 220}, 1},
        {"wider than the link", {108, 50, 92, 250}, 1},
        {"inside the link", {108, 120, 92, 180}, 0},
        {"exactly the link's width", {108, 100, 92, 200}, 0},
        {"80 percent of its height covered", {114, 80, 94, 120}, 1},
        {"70 percent of its height covered", {116, 80, 96, 120}, 0},
        {"beside the link", {108, 210, 92, 260}, 0},
        {"zero height", {100, 80, 100, 120}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPRect area{};
        EXPECT_EQ(findHyperSrcForWord(page, &c.word, &area), c.cut);
        if (c.cut) {
            EXPECT_FLOAT_EQ(area.left, 100);
        }
    }
}

// Word boxes are in the page as displayed: a link is turned with the page
// before it is compared, and handed back as stored.
TEST_F(LinksTest, OnATurnedPageWordsMeetTheTurnedLink) {
    Open(1, {"/Rect [100 500 200 520] /A << /S /URI /URI (https://a.example/) >>"}, 180);
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    // Turned half round on a 600 x 800 page: left 400, right 500, bottom 280, top 300.
    const DPRect acrossTurnedEdge{298, 380, 282, 420};
    const DPRect acrossStoredEdge{518, 80, 502, 120};
    DPRect area{};
    EXPECT_EQ(findHyperSrcForWord(page, &acrossTurnedEdge, &area), 1);
    EXPECT_FLOAT_EQ(area.left, 100);
    EXPECT_FLOAT_EQ(area.top, 520);
    EXPECT_EQ(findHyperSrcForWord(page, &acrossStoredEdge, &area), 0);
}

TEST_F(LinksTest, BoxesBelongToLinksThatCoverThem) {
    Open(1, {});
    HyperSrc* link = AddSource({110, 100, 90, 200});
    struct Case {
        const char* name;
        DPRect box;
        bool found;
    } cases[] = {
        {"the link's own area", {110, 100, 90, 200}, true},
        {"a word inside", {105, 120, 95, 150}, true},
        {"91 percent of the box wide", {105, 9, 95, 109}, false},  // 9 of 100
        {"wider box, 85 percent of the link", {105, 115, 95, 300}, true},
        {"wider box, 75 percent of the link", {105, 125, 95, 300}, false},
        {"75 percent of its height", {112.5f, 120, 102.5f, 150}, true},
        {"65 percent of its height", {113.5f, 120, 103.5f, 150}, false},
        {"apart", {50, 100, 40, 200}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pageFindLinkForBox(page, &c.box), c.found ? link : nullptr);
    }
}

TEST_F(LinksTest, OpeningALinkMakesItCurrent) {
    Open(1, {});
    AddSource({110, 100, 90, 200}, KVN_LINK_KIND_WEB, "https://a.example/?q=\"x\"");
    SetLink(KVN_LINK_WEB, "<a href=\"[URL]\">", "</a>");
    const DPRect box{105, 120, 95, 150};
    int rc = -1;
    const ichar* end = nullptr;
    std::string out = CaptureOutput(
        [&] {
            end = pageOpenLinkForBox(page, style, &box);
            return 0;
        },
        &rc);
    EXPECT_EQ(out, "<a href=\"https://a.example/?q=%22x%22\">");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(Utf8(end), "</a>");
    EXPECT_STREQ(doc->currentLinkText, "https://a.example/?q=\"x\"");
    const DPRect apart{50, 100, 40, 200};
    EXPECT_EQ(pageOpenLinkForBox(page, style, &apart), nullptr);

    struct Kind {
        int32_t kind;
        int32_t pair;
    } kinds[] = {{KVN_LINK_KIND_PAGE, KVN_LINK_SRC},
                 {KVN_LINK_KIND_FILE, KVN_LINK_FILE},
                 {KVN_LINK_KIND_WEB, KVN_LINK_WEB},
                 {KVN_LINK_KIND_LAUNCH, KVN_LINK_FILE},
                 {0, KVN_LINK_SRC}};
    for (const Kind& k : kinds) EXPECT_EQ(linkSectionForKind(k.kind), k.pair) << k.kind;
}

TEST_F(LinksTest, EachDestinationGoesBeforeOneWord) {
    Open(2, {});
    struct Target {
        uint8_t fit;
        DPRect area;
    };
    struct Case {
        const char* name;
        std::vector<Target> targets;  // made in this order (each at the head)
        DPRect word;
        int chosen;  // index into targets, -1 for none
    } cases[] = {
        {"the nearest XYZ top above the word",
         {{KVN_DEST_XYZ, {700, 0, 0, 0}}, {KVN_DEST_XYZ, {520, 0, 0, 0}}},
         {500, 50, 490, 100},
         1},
        {"an XYZ top below the word waits",
         {{KVN_DEST_XYZ, {400, 0, 0, 0}}},
         {500, 50, 490, 100},
         -1},
        {"a FitR over the word beats any XYZ",
         {{KVN_DEST_XYZ, {501, 0, 0, 0}}, {KVN_DEST_FITR, {520, 40, 480, 60}}},
         {500, 50, 490, 100},
         1},
        {"a FitR apart from the word waits",
         {{KVN_DEST_FITR, {300, 40, 280, 60}}},
         {500, 50, 490, 100},
         -1},
        {"Fit is taken at once",
         {{KVN_DEST_XYZ, {520, 0, 0, 0}}, {KVN_DEST_FIT, {800, 0, 0, 600}}},
         {500, 50, 490, 100},
         1},
        {"an XYZ top of 0 is taken at once",
         {{KVN_DEST_XYZ, {0, 0, 0, 0}}},
         {500, 50, 490, 100},
         0},
        {"farther above than the page is tall",
         {{KVN_DEST_XYZ, {1400, 0, 0, 0}}},
         {500, 50, 490, 100},
         -1},
    };
    SetLink(KVN_LINK_DEST, "<a id=\"[HYPERDEST]\">", "</a>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnDocFreeHyperDests(doc);
        std::vector<int32_t> numbers;
        for (const Target& t : c.targets) {
            int32_t number = -1;
            ASSERT_NE(docFindOrAddPageTarget(doc, 0, &number, &t.area, t.fit), nullptr);
            numbers.push_back(number);
        }
        const StyleLinkMarkup* pair = pageNextDestForWord(page, style, &c.word);
        if (c.chosen < 0) {
            EXPECT_EQ(pair, nullptr);
            EXPECT_EQ(doc->pendingDestNumber, -1);
            continue;
        }
        ASSERT_EQ(pair, &style->links[KVN_LINK_DEST]);
        EXPECT_EQ(doc->pendingDestNumber, numbers[size_t(c.chosen)]);
        EXPECT_EQ(doc->pendingDestPage, 0);
        // Written once: the same word finds another target or none.
        const int32_t first = doc->pendingDestNumber;
        pageNextDestForWord(page, style, &c.word);
        EXPECT_NE(doc->pendingDestNumber, first);
    }
}

TEST_F(LinksTest, LeftoverDestinationsAfterThePageStart) {
    Open(1, {});
    SetLink(KVN_LINK_DEST, "<a id=\"[HYPERDEST]\">", "</a>");
    int32_t above = -1, fit = -1, within = -1, rect = -1;
    const DPRect high{900, 0, 0, 0}, inside{500, 0, 0, 0}, box{500, 10, 400, 100};
    docFindOrAddPageTarget(doc, 0, &within, &inside, KVN_DEST_XYZ);
    docFindOrAddPageTarget(doc, 0, &rect, &box, KVN_DEST_FITR);
    docFindOrAddPageTarget(doc, 0, &fit, &box, KVN_DEST_FIT);
    docFindOrAddPageTarget(doc, 0, &above, &high, KVN_DEST_XYZ);
    int rc = -1;
    // Newest first: the XYZ above the page, wrapped; then the Fit, not
    // wrapped; then nothing (the others are the words').
    std::string out = CaptureOutput([&] { return pageWriteLeftoverDest(page, style); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "<div><a id=\"t" + std::to_string(above) + "\"></a></div>");
    out = CaptureOutput([&] { return pageWriteLeftoverDest(page, style); }, &rc);
    EXPECT_EQ(out, "<a id=\"t" + std::to_string(fit) + "\"></a>");
    out = CaptureOutput([&] { return pageWriteLeftoverDest(page, style); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "");
    // Without "<a" in the Start text nothing is wrapped.
    kvnDocFreeHyperDests(doc);
    SetLink(KVN_LINK_DEST, "(([HYPERDEST]))", "");
    docFindOrAddPageTarget(doc, 0, &above, &high, KVN_DEST_XYZ);
    out = CaptureOutput([&] { return pageWriteLeftoverDest(page, style); }, &rc);
    EXPECT_EQ(out, "((t" + std::to_string(above) + "))");
}

// Corpus files: links gathered, web addresses and targets that make sense.
TEST_F(LinksTest, CorpusLinks) {
    const std::string libre = std::string(ZV_CORPUS_DIR) + "/libre-office-link.pdf";
    doc = kvnDocCreate(runway, libre.c_str(), 0);
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    bool found = false;
    for (HyperSrc* s = Sources(); s; s = s->next)
        found = found || (s->kind == KVN_LINK_KIND_WEB && s->text &&
                          strcmp(s->text, "https://martin-thoma.com/") == 0);
    EXPECT_TRUE(found);
    kvnDocFree(doc);

    doc =
        kvnDocCreate(runway, (std::string(ZV_CORPUS_DIR) + "/GeoTopo-komprimiert.pdf").c_str(), 0);
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    int pageLinks = 0, webLinks = 0, targets = 0;
    for (uint32_t i = 0; i < doc->pageCount; i++) {
        for (HyperSrc* s = Sources(int32_t(i)); s; s = s->next) {
            webLinks += s->kind == KVN_LINK_KIND_WEB;
            if (s->kind != KVN_LINK_KIND_PAGE) continue;
            pageLinks++;
            EXPECT_LT(uint32_t(s->targetPage), doc->pageCount);
            if (s->target) {
                EXPECT_EQ(s->target->page, s->targetPage);
            }
        }
        for (PageTarget* t = Targets(int32_t(i)); t; t = t->next) targets++;
    }
    // The file's Link annotations as qpdf --json lists them: 480 GoTo, 29 URI.
    EXPECT_EQ(pageLinks, 480);
    EXPECT_EQ(webLinks, 29);
    EXPECT_EQ(doc->linkCount, 509);
    EXPECT_GT(targets, 0);
    EXPECT_LE(targets, pageLinks);
    kvnErrorClear();  // links that did not resolve leave their errors
}

// Hostile link addresses through the whole export: a script scheme is made
// a plain web address, and a quote in an address does not end the
// attribute and a query's "&" is written as an entity, so the XML stays
// well formed.
TEST_F(LinksTest, HostileAddressesStayInertThroughTheExport) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [20 0 R 21 0 R] "
        "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("",
                                    "BT /F1 12 Tf 100 700 Td (script link here) Tj ET\n"
                                    "BT /F1 12 Tf 100 600 Td (quoted link here) Tj ET\n");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[20] =
        "<< /Type /Annot /Subtype /Link /Rect [95 695 250 715] "
        "/A << /S /URI /URI (javascript://x%0Aalert\\(1\\)) >> >>";
    b.objects[21] =
        "<< /Type /Annot /Subtype /Link /Rect [95 595 250 615] "
        "/A << /S /URI /URI (https://a.example/?q=\"x\"&y=<z>) >> >>";
    writeTextFile(at("hostile.pdf"), b.classic());
    const std::string out = at("hostile.xml");
    ProcResult run =
        procRun({std::string(ZV_BIN_DIR) + "/pdfbench", "export", at("hostile.pdf"), "--style",
                 std::string(ZV_SOURCE_DIR) + "/resources/styles/xml.cfg", "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string xml = readTextFile(out);
    EXPECT_NE(xml.find("href=\"http://javascript://x%0Aalert(1)\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("href=\"javascript"), std::string::npos) << xml;
    EXPECT_NE(xml.find("href=\"https://a.example/?q=%22x%22&amp;y=%3Cz%3E\""), std::string::npos)
        << xml;
    ProcResult lint = procRun({"xmllint", "--noout", out});
    EXPECT_EQ(lint.status, 0) << lint.err << xml;
}

// Gathering a page again frees the replaced link source with its
// text, while the document still borrows that text as the current link
// text (URL and RTF_URL read it: a use after free).
TEST_F(LinksTest, ReviewGatheringAgainLeavesNoDanglingCurrentLinkText) {
    Open(1, {At(10) + " /A << /S /URI /URI (https://a.example/) >>"});
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    linkMakeCurrent(doc, Sources());
    ASSERT_EQ(docGatherLinks(doc, 0), 0);
    ASSERT_NE(Sources(), nullptr);
    EXPECT_TRUE(doc->currentLinkText == nullptr || doc->currentLinkText == Sources()->text)
        << "current link text points at the freed record's text";
}

TEST_F(LinksTest, ALinkLeftOpenByAFreedDocumentIsNotClosedInTheNext) {
    Open(1, {});
    SetLink(KVN_LINK_WEB, "<a>", "</a>");
    auto closeAll = [&](int* rc) {
        return CaptureOutput(
            [&] { return styleWriteFontChange(doc, style, 0, -1, 0, nullptr, 0, 255, 0); }, rc);
    };
    // As the open side leaves it: the link's start written, its end due.
    auto leaveOpen = [&] {
        style->curLink = AddSource({110, 100, 90, 200}, KVN_LINK_KIND_WEB, "https://a.example/");
        style->curLinkDoc = doc->serial;
    };
    leaveOpen();
    int rc = -1;
    EXPECT_EQ(closeAll(&rc), "</a>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    leaveOpen();
    kvnPageRelease(page);
    page = nullptr;
    kvnDocFree(doc);
    doc = nullptr;
    Open(1, {});
    // The freed document's link is neither read nor closed here.
    EXPECT_EQ(closeAll(&rc), "");
    EXPECT_EQ(rc, 0) << kvnErrorText();
}

}  // namespace
