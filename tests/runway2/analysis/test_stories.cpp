// Stories: headlines found for body galleys, chains joined under a shared
// headline, a headline kept by one story, the byline and break-outs of a
// story, pictures housed in stories, the analysis confidence, the byline
// word test, and bad input (many candidates, many chains) in bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnclassify.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvnstorybits.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/pictures/kvnpic.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/runway2/analysis/linetest.h"

namespace {

// A box from its left, bottom, right and top.
DPRect Box(float x0, float y0, float x1, float y1) { return DPRect{y1, x0, y0, x1}; }

class StoriesTest : public AnalyseTest {
protected:
    KVNPage* page = nullptr;

    // An empty 600 x 800 page with its empty galley information and story
    // records.
    void Empty(uint32_t features = KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ARTICLE_SORTING) {
        page = EmptyGalleyPage(features);
        ASSERT_NE(page, nullptr);
        page->stories = static_cast<Story*>(calloc(KVN_PAGE_MAX_STORIES, sizeof(Story)));
        ASSERT_NE(page->stories, nullptr);
    }

    // A line over the box holding the text; U+E000 separates its words as
    // the line builder does (a '|' in the text is a separator on its own).
    Line* MakeLine(DPRect box, const std::string& text) {
        lines.push_back(MakeTestLine());
        Line* l = lines.back().get();
        int32_t words = 1;
        for (char c : text) {
            if (c == ' ') {
                l->text[l->length++] = KVN_WORD_SEPARATOR;
                l->text[l->length++] = ' ';
                words++;
            } else if (c == '|') {
                l->text[l->length++] = KVN_WORD_SEPARATOR;
            } else {
                l->text[l->length++] = ichar(c);
            }
        }
        for (int32_t i = 0; i < words; i++) l->words[i] = &blank;
        l->wordCount = words;
        quadFromRect(&l->quad, &box);
        l->size = l->currentSize = 10;
        l->flags = KVN_LINE_PARA_START;
        return l;
    }

    // A galley over the box with one single-line paragraph per text.
    Galley* AddGalley(DPRect box, std::vector<std::string> paras = {"some words here"}) {
        return AddBoxGalley(page, box, paras, [this](DPRect line, const std::string& text) {
            return MakeLine(line, text);
        });
    }

    Story* AddStory(std::vector<Galley*> heads, std::vector<Galley*> galleys) {
        Story* s = &page->stories[page->storyCount++];
        for (Galley* h : heads) s->headlines[s->headlineCount++] = h;
        for (Galley* g : galleys) s->galleys[s->galleyCount++] = g;
        storyComputeBox(s);
        return s;
    }

    // A picture at the end of the page's list, captioned by the galley
    // when one is given.
    DItem* AddPicture(DPRect box, Galley* caption = nullptr) {
        DItem* p = dItemCreate(KVN_DITEM_PICTURE, page);
        EXPECT_NE(p, nullptr);
        p->box = box;
        DItem** at = &page->pictures;
        while (*at) at = &(*at)->next;
        *at = p;
        if (caption) {
            auto* node = static_cast<CaptionCandidate*>(calloc(1, sizeof(CaptionCandidate)));
            node->galley = caption;
            node->score = 1;
            asPicture(p)->captions = node;
            asPicture(p)->captionCount = 1;
        }
        return p;
    }

    void Link(Galley* a, Galley* b) {
        a->chainNext = b;
        b->chainPrev = a;
    }

    std::vector<TestLine> lines;
    ::Word blank{};
};

TEST_F(StoriesTest, BylineWordTest) {
    Empty();
    struct Case {
        std::vector<std::string> lines;
        const char* word;
        int expected;
    } cases[] = {
        {{"By Jane Doe"}, "by", 1},
        {{"standby crew"}, "by", 1},              // only the letter after counts
        {{"bypass by the road"}, "by", 0},        // the first occurrence decides
        {{"by|Smith"}, "by", 0},                  // joined across a separator
        {{"words only", "written by"}, "by", 1},  // a following line
        {{"from"}, "from", 1},
        {{"fromage"}, "from", 0},
        {{"nothing"}, "by", 0},
    };
    for (const Case& c : cases) {
        Line* first = nullptr;
        Line* prev = nullptr;
        for (const std::string& t : c.lines) {
            Line* l = MakeLine(Box(0, 0, 100, 10), t);
            if (prev) prev->next = l;
            if (!first) first = l;
            prev = l;
        }
        EXPECT_EQ(lineTextHasWord(first, c.word), c.expected) << c.lines[0];
    }
    EXPECT_EQ(galleyHasBylineWord(nullptr), 0);
    Galley* a = AddGalley(Box(0, 700, 100, 710), {"plain text"});
    Galley* b = AddGalley(Box(0, 680, 100, 690), {"words", "photo from Reuters"});
    EXPECT_EQ(galleyHasBylineWord(a), 0);
    Link(a, b);
    EXPECT_EQ(galleyHasBylineWord(a), 1);  // found in the chain behind
}

TEST_F(StoriesTest, ItemDistanceAndGalleysInBox) {
    Empty();
    struct Case {
        DPRect item;
        float expected;
    } cases[] = {
        {Box(0, 100, 50, 200), 50},       // left of the target, side by side
        {Box(250, 100, 300, 200), 50},    // right of it
        {Box(100, 300, 200, 400), 100},   // above: gap to its bottom
        {Box(100, 0, 200, 50), 50},       // below
        {Box(400, 400, 500, 500), 1e6f},  // neither
        {Box(120, 150, 180, 160), 100},   // inside: the vertical overlap in percent
    };
    for (const Case& c : cases) {
        Galley* g = AddGalley(c.item);
        StoryItemSearch search{Box(100, 100, 200, 200), nullptr, 1e6f};
        EXPECT_EQ(storyItemDistance(g, &search), 1);
        if (c.expected < 1e6f) {
            EXPECT_EQ(search.best, g);
            EXPECT_FLOAT_EQ(search.bestDistance, c.expected);
        } else {
            EXPECT_EQ(search.best, nullptr);
        }
    }

    // More than 95 percent inside; chained galleys of more than 9 words and
    // galleys with a chain previous are left out.
    Galley* in = AddGalley(Box(10, 10, 110, 110));
    Galley* edge = AddGalley(Box(10, 10, 110, 115));  // 95.2 percent inside
    Galley* half = AddGalley(Box(60, 10, 160, 110));
    Galley* chained =
        AddGalley(Box(10, 10, 100, 50), {"one two three four five six seven eight nine ten"});
    Galley* next = AddGalley(Box(10, 60, 100, 100));
    Link(chained, next);
    const DPRect box = Box(0, 0, 110, 110);
    int32_t n = 0;
    Galley** found = findGalleysByBBox(page->galleyInfo, &box, &n);
    ASSERT_NE(found, nullptr);
    std::vector<Galley*> got(found, found + n);
    free(found);
    EXPECT_NE(std::find(got.begin(), got.end(), in), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), edge), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), half), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), chained), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), next), got.end());
}

TEST_F(StoriesTest, SharedHeadlineStaysWithHigherOrLeftStory) {
    Empty();
    // Same column: the higher story keeps the headline.
    Galley* head = AddGalley(Box(0, 700, 200, 730), {"Headline"});
    Galley* other = AddGalley(Box(0, 650, 200, 690), {"Other head"});
    Galley* top = AddGalley(Box(0, 500, 200, 640));
    Galley* low = AddGalley(Box(0, 300, 200, 450));
    Story* lower = AddStory({head, other}, {low});
    Story* upper = AddStory({head}, {top});
    storiesResolveSharedHeadlines(page);
    EXPECT_EQ(upper->headlineCount, 1);
    ASSERT_EQ(lower->headlineCount, 1);
    EXPECT_EQ(lower->headlines[0], other);
    EXPECT_EQ(lower->discarded, 0);

    // Side by side: the left story keeps it; the right one loses its only
    // headline and is discarded, its galleys unlinked and without headlines.
    Empty();
    head = AddGalley(Box(0, 700, 400, 730), {"Headline"});
    Galley* left = AddGalley(Box(0, 300, 190, 690));
    Galley* right = AddGalley(Box(210, 300, 400, 690));
    Galley* rightNext = AddGalley(Box(210, 100, 400, 290));
    Link(right, rightNext);
    right->headlines[0] = head;
    right->headlineCount = 1;
    rightNext->headlines[0] = head;
    rightNext->headlineCount = 1;
    Story* r = AddStory({head}, {right, rightNext});
    Story* l = AddStory({head}, {left});
    storiesResolveSharedHeadlines(page);
    EXPECT_EQ(l->headlineCount, 1);
    EXPECT_EQ(r->discarded, 1);
    EXPECT_EQ(r->galleyCount, 0);
    EXPECT_EQ(right->headlineCount, 0);
    EXPECT_EQ(rightNext->headlineCount, 0);
    EXPECT_EQ(rightNext->chainPrev, nullptr);
    EXPECT_EQ(right->chainNext, nullptr);  // no one-sided link is left
}

TEST_F(StoriesTest, BylineChoice) {
    Empty();
    const int32_t bylineId = kvnRunwayFindEntity(runway, "Byline");
    ASSERT_GE(bylineId, 0);
    // The story's byline so far (offered first) against a later candidate.
    struct Case {
        const char* name;
        std::vector<std::string> held, later;  // texts
        float heldGap, laterGap;               // gaps to the text below
        bool laterWins;
    } cases[] = {
        {"'by' beats a nearer plain one", {"Jane Doe"}, {"by John Roe"}, 5, 20, true},
        {"a plain one never beats 'by'", {"by Jane"}, {"John Roe"}, 20, 5, false},
        {"both plain: the nearer", {"Jane Doe"}, {"John Roe"}, 5, 20, false},
        {"both plain, the later nearer", {"Jane Doe"}, {"John Roe"}, 20, 5, true},
        {"both with the word: the nearer", {"by Jane"}, {"by John"}, 5, 20, false},
        {"same distance: the later", {"Jane Doe"}, {"John Roe"}, 5, 5, true},
    };
    for (const Case& c : cases) {
        Empty();
        Galley* head = AddGalley(Box(0, 740, 200, 780), {"Headline"});
        Galley* body = AddGalley(Box(0, 300, 200, 600), {"body text of the story"});
        Galley* held = AddGalley(Box(0, 600 + c.heldGap, 200, 610 + c.heldGap), c.held);
        Galley* later = AddGalley(Box(0, 600 + c.laterGap, 200, 610 + c.laterGap), c.later);
        held->item.entity = later->item.entity = bylineId;
        AddStory({head}, {body});
        ASSERT_EQ(storiesAttachBylines(page), 0);
        EXPECT_EQ(page->stories[0].byline, c.laterWins ? later : held) << c.name;
    }

    // A byline galley in another zone than the story's first galley is not
    // attached, and a byline head no story holds loses its entity.
    Empty();
    Galley* head = AddGalley(Box(0, 740, 200, 780), {"Headline"});
    Galley* body = AddGalley(Box(0, 300, 200, 600));
    Galley* by = AddGalley(Box(0, 610, 200, 620), {"by Jane"});
    by->item.entity = bylineId;
    by->item.zone = 7;
    AddStory({head}, {body});
    ASSERT_EQ(identifyGalleyChains(page), 0);
    ASSERT_EQ(storiesAttachBylines(page), 0);
    EXPECT_EQ(page->stories[0].byline, nullptr);
    EXPECT_EQ(by->item.entity, 255);

    // Two stories claim one byline: the one whose text below is strictly
    // nearer keeps it.
    Empty();
    Galley* h1 = AddGalley(Box(0, 740, 300, 780), {"First"});
    Galley* b1 = AddGalley(Box(0, 500, 300, 580));
    Galley* h2 = AddGalley(Box(0, 700, 300, 735), {"Second"});
    Galley* b2 = AddGalley(Box(0, 590, 300, 640));
    Galley* shared = AddGalley(Box(0, 650, 300, 660), {"by Jane"});
    shared->item.entity = bylineId;
    Story* s1 = AddStory({h1}, {b1});
    Story* s2 = AddStory({h2}, {b2});
    s1->byline = s2->byline = shared;
    ASSERT_EQ(identifyGalleyChains(page), 0);
    ASSERT_EQ(storiesAttachBylines(page), 0);
    EXPECT_EQ(s1->byline, nullptr);
    EXPECT_EQ(s2->byline, shared);  // 10 points above its text, 70 above the first's
    EXPECT_EQ(shared->item.entity, bylineId);
}

TEST_F(StoriesTest, PicturesJoinStories) {
    Empty();
    Galley* head = AddGalley(Box(0, 700, 200, 730), {"Headline"});
    Galley* body = AddGalley(Box(0, 400, 200, 690));
    Story* s = AddStory({head}, {body});
    // Exactly half inside the story box: not added; just over: added and
    // the box grows.
    DItem* half = AddPicture(Box(100, 500, 300, 600));
    DItem* over = AddPicture(Box(99.9f, 420, 299.9f, 480));
    ASSERT_EQ(storiesAddPictures(page), 0);
    ASSERT_EQ(s->pictureCount, 1);
    EXPECT_EQ(s->pictures[0], over);
    EXPECT_FLOAT_EQ(s->box.right, 299.9f);
    EXPECT_EQ(pictureInAnyStory(half), 0);
    EXPECT_EQ(pictureInAnyStory(over), 1);
}

TEST_F(StoriesTest, StrayPicturesAreHousedNearby) {
    struct Case {
        const char* name;
        float gap;
        const char* caption;
        bool rule;
        bool housed;
    } cases[] = {
        {"108 points away", 108, "A caption", false, true},
        {"108.01 points away", 108.01f, "A caption", false, false},
        {"an advertisement graphic", 50, "ad.eps", false, false},
        {"a rule between", 50, "A caption", true, false},
    };
    for (const Case& c : cases) {
        Empty();
        Galley* head = AddGalley(Box(0, 700, 200, 730), {"Headline"});
        Galley* body = AddGalley(Box(0, 400, 200, 690));
        Story* s = AddStory({head}, {body});
        const float left = 200 + c.gap;
        Galley* caption = AddGalley(Box(left, 480, left + 100, 490), {c.caption});
        DItem* pic = AddPicture(Box(left, 500, left + 100, 600), caption);
        if (c.rule) {
            kvnDocSetUseZones(doc, 255);  // drawn lines are rules
            drawAddVerticalRule(page, 230, 50, 230, 750);
        }
        ASSERT_EQ(storiesHouseStrayPictures(page), 0);
        EXPECT_EQ(pictureInAnyStory(pic), c.housed ? 1 : 0) << c.name;
        EXPECT_EQ(s->pictureCount, c.housed ? 1 : 0) << c.name;
    }
}

TEST_F(StoriesTest, AnalysisConfidence) {
    Empty();
    // Nothing to explain: 100.
    kvnRunwaySetLimit(runway, KVN_LIMIT_MIN_ANAL_ACCURACY, 100);
    EXPECT_EQ(pageCheckAnalysisConfidence(page), 0);

    // Two captioned pictures, one of them stray: 50.
    Galley* head = AddGalley(Box(0, 700, 200, 730), {"Headline"});
    Galley* body = AddGalley(Box(0, 400, 200, 690));
    AddStory({head}, {body});
    Galley* c1 = AddGalley(Box(20, 450, 180, 460), {"First caption"});
    Galley* c2 = AddGalley(Box(400, 100, 500, 110), {"Second caption"});
    Galley* c3 = AddGalley(Box(400, 300, 500, 310), {"Third|.eps"});
    DItem* inside = AddPicture(Box(20, 470, 180, 600), c1);
    AddPicture(Box(400, 120, 500, 200), c2);
    AddPicture(Box(400, 320, 500, 400), c3);  // an ad graphic: not counted
    page->stories[0].pictures[page->stories[0].pictureCount++] = inside;
    ASSERT_EQ(identifyGalleyChains(page), 0);
    kvnRunwaySetLimit(runway, KVN_LIMIT_MIN_ANAL_ACCURACY, 50);
    EXPECT_EQ(pageCheckAnalysisConfidence(page), 0);
    kvnRunwaySetLimit(runway, KVN_LIMIT_MIN_ANAL_ACCURACY, 60);
    kvnErrorClear();  // the check starts clean
    EXPECT_EQ(pageCheckAnalysisConfidence(page), 39);
    EXPECT_EQ(kvnErrorCode(), 39);
    EXPECT_STREQ(kvnErrorText(), "Low analysis confidence: 50.00");
    EXPECT_EQ(doc->analysisConfidence, 50);
    kvnErrorClear();  // the test's own failure
}

TEST_F(StoriesTest, ManyHeadlineCandidatesKeepNine) {
    Empty();
    // 200 one-line galleys flush left above one body galley, made from the
    // top down so the nearer ones must push the farther ones out.
    std::vector<Galley*> candidates(200);
    for (int i = 199; i >= 0; i--) {
        const float bottom = 300 + 2.4f * float(i);
        candidates[size_t(i)] = AddGalley(Box(50, bottom, 250, bottom + 2), {"Head"});
    }
    Galley* body = AddGalley(
        Box(50, 50, 250, 290),
        {"one two three four five six seven eight nine ten eleven twelve thirteen",
         "fourteen fifteen sixteen seventeen eighteen nineteen twenty twentyone twentytwo "
         "twentythree twentyfour twentyfive"});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(storiesFindHeadlines(page), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0);  // a generous bound; the check is that it ends
    ASSERT_EQ(body->headlineCount, 9);
    EXPECT_EQ(body->headlineIndex, 8);
    // The nine nearest, farthest first.
    for (int i = 0; i < 9; i++) EXPECT_EQ(body->headlines[i], candidates[size_t(8 - i)]) << i;
    EXPECT_TRUE(candidates[0]->paras[0]->flags & KVN_LINE_HEADLINE);
}

TEST_F(StoriesTest, HundredHeadedChainsMakeSeventyNineStories) {
    Empty();
    std::vector<Galley*> bodies;
    for (int i = 0; i < 100; i++) {
        const float left = 5.9f * float(i);
        Galley* head = AddGalley(Box(left, 700, left + 5, 720), {"H"});
        Galley* body = AddGalley(Box(left, 100, left + 5, 650));
        body->headlines[0] = head;
        body->headlineCount = 1;
        bodies.push_back(body);
    }
    ASSERT_EQ(identifyGalleyChains(page), 0);
    ASSERT_EQ(pageBuildStories(page), 0) << kvnErrorText();
    EXPECT_EQ(page->storyCount, 79);
    for (int32_t i = 0; i < page->storyCount; i++) {
        const Story& s = page->stories[i];
        ASSERT_EQ(s.headlineCount, 1);
        ASSERT_GE(s.galleyCount, 1);
        EXPECT_EQ(s.galleys[0]->headlines[0], s.headlines[0]);
    }
    for (int32_t i = page->storyCount; i < KVN_PAGE_MAX_STORIES; i++)
        EXPECT_EQ(page->stories[i].galleyCount, 0);
}

TEST_F(StoriesTest, TwoColumnsUnderOneHeadlineJoin) {
    Empty();
    Galley* head = AddGalley(Box(0, 700, 400, 740), {"Headline"});
    Galley* left = AddGalley(Box(0, 300, 190, 690));
    Galley* right = AddGalley(Box(210, 300, 400, 690));
    for (Galley* g : {left, right}) {
        g->headlines[0] = head;
        g->headlineCount = 1;
    }
    ASSERT_EQ(identifyGalleyChains(page), 0);
    ASSERT_EQ(pageBuildStories(page), 0) << kvnErrorText();
    int32_t live = 0;
    const Story* story = nullptr;
    for (int32_t i = 0; i < page->storyCount; i++)
        if (!page->stories[i].discarded) {
            live++;
            story = &page->stories[i];
        }
    ASSERT_EQ(live, 1);
    ASSERT_EQ(story->galleyCount, 2);
    EXPECT_EQ(story->galleys[0], left);
    EXPECT_EQ(story->galleys[1], right);
    EXPECT_EQ(left->chainNext, right);
    EXPECT_EQ(head->item.written, 1);  // consumed
    Story* found = nullptr;
    EXPECT_EQ(pageFindStoryByHead(left, &found), 1);
    EXPECT_EQ(found, story);
    EXPECT_EQ(pageFindStoryOfGalley(head, &found), 1);
    EXPECT_EQ(galleyFindStory(right), story);
    EXPECT_EQ(storyHasGalley(found, right), 1);
    // The box holds every galley.
    for (const Galley* g : {head, left, right}) {
        EXPECT_LE(story->box.left, g->item.box.left);
        EXPECT_GE(story->box.right, g->item.box.right);
        EXPECT_GE(story->box.top, g->item.box.top);
        EXPECT_LE(story->box.bottom, g->item.box.bottom);
    }
    ASSERT_EQ(storiesMarkHeadlines(page, kvnRunwayFindEntity(runway, "Headline")), 0);
    EXPECT_EQ(head->item.entity, kvnRunwayFindEntity(runway, "Headline"));
}

}  // namespace

namespace {

// A column of body lines in Times 10 from the top down.
std::string Column(float x, float top, int lines) {
    std::string out =
        "BT /F2 10 Tf " + std::to_string(x) + " " + std::to_string(top) + " Td 12 TL\n";
    for (int i = 0; i < lines; i++)
        out += "(the story goes on here with words " + std::to_string(i) + ") '\n";
    return out + "ET\n";
}

class StoriesPageTest : public AnalyseTest {};

TEST_F(StoriesPageTest, HeadlineOverTwoColumnsMakesOneStory) {
    const std::string content = "BT /F4 24 Tf 50 740 Td (Big News Today) Tj ET\n" +
                                Column(50, 690, 30) + Column(320, 690, 30);
    OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"),
            KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ARTICLE_SORTING);
    KVNPage* page = Page(0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    std::vector<const Story*> live;
    for (int32_t i = 0; page->stories && i < page->storyCount; i++)
        if (!page->stories[i].discarded) live.push_back(&page->stories[i]);
    ASSERT_EQ(live.size(), 1u);
    const Story* s = live[0];
    ASSERT_EQ(s->headlineCount, 1);
    EXPECT_NEAR(s->headlines[0]->item.box.top, 740 + 24 * 0.75, 12);
    EXPECT_EQ(s->headlines[0]->item.entity, kvnRunwayFindEntity(runway, "Headline"));
    EXPECT_TRUE(s->headlines[0]->paras[0]->flags & KVN_LINE_HEADLINE);
    ASSERT_EQ(s->galleyCount, 2);
    EXPECT_LT(s->galleys[0]->item.box.left, 100);
    EXPECT_GT(s->galleys[1]->item.box.left, 300);
    for (int32_t i = 0; i < s->galleyCount; i++) {
        const DPRect& g = s->galleys[i]->item.box;
        EXPECT_TRUE(s->box.left <= g.left && g.right <= s->box.right && s->box.bottom <= g.bottom &&
                    g.top <= s->box.top);
    }
}

}  // namespace

namespace {

TEST_F(StoriesPageTest, ConfidenceBelowTheLimitFailsThePage) {
    OpenDoc(readTextFile(std::string(ZV_CORPUS_DIR) + "/002-trivial-libre-office-writer.pdf"),
            KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ARTICLE_SORTING);
    kvnRunwaySetLimit(runway, KVN_LIMIT_MIN_ANAL_ACCURACY, 101);
    KVNPage* page = Page(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(kvnPageAnalyse(page), 39);
    EXPECT_STREQ(kvnErrorText(), "Low analysis confidence: 100.00");
    EXPECT_EQ(doc->analysisConfidence, 100);
    kvnErrorClear();  // the failure is the test's own
    kvnRunwaySetLimit(runway, KVN_LIMIT_MIN_ANAL_ACCURACY, 100);
    kvnPageResetAnalysis(page, 1);
    EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
}

}  // namespace

namespace {

class StoryHeadlinesTest : public StoriesTest {};

// A chain running into another column brings that column's headline into
// the story; the head galley's list is the story's set, so its count never
// reaches past the entries it holds.
TEST_F(StoryHeadlinesTest, HeadListAgreesWithItsCount) {
    Empty();
    Galley* h1 = AddGalley(Box(0, 700, 190, 740), {"First"});
    Galley* h2 = AddGalley(Box(210, 700, 400, 740), {"Second"});
    Galley* left = AddGalley(Box(0, 300, 190, 690));
    Galley* right = AddGalley(Box(210, 300, 400, 690));
    left->headlines[0] = h1;
    left->headlineCount = 1;
    right->headlines[0] = h2;
    right->headlineCount = 1;
    Link(left, right);
    ASSERT_EQ(identifyGalleyChains(page), 0);
    ASSERT_EQ(pageBuildStories(page), 0) << kvnErrorText();
    ASSERT_EQ(page->storyCount, 1);
    const Story& s = page->stories[0];
    ASSERT_EQ(s.headlineCount, 2);
    EXPECT_EQ(s.headlines[0], h1);  // by galley index
    EXPECT_EQ(s.headlines[1], h2);
    ASSERT_EQ(left->headlineCount, 2);
    EXPECT_EQ(left->headlines[0], h1);
    EXPECT_EQ(left->headlines[1], h2);
}

}  // namespace

namespace {

// The byline pass marks a short line under a headline "Byline"; the story
// takes it as its byline instead of revoking it (the name test for byline
// entities is case-sensitive and does not see "Byline").
TEST_F(StoriesPageTest, BylineUnderTheHeadlineIsTheStorysByline) {
    const std::string content =
        "BT /F4 24 Tf 50 740 Td (Big News Today) Tj ET\n"
        "BT /F1 10 Tf 50 702 Td (By Jane Doe) Tj ET\n" +
        Column(50, 690, 30);
    OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"),
            KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ARTICLE_SORTING);
    KVNPage* page = Page(0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    ASSERT_EQ(page->storyCount, 1);
    const Story& s = page->stories[0];
    ASSERT_NE(s.byline, nullptr);
    EXPECT_EQ(s.byline->item.entity, kvnRunwayFindEntity(runway, "Byline"));
    EXPECT_EQ(lineTextHasWord(s.byline->paras[0], "by"), 1);
    ASSERT_EQ(s.galleyCount, 1);
    EXPECT_NE(s.galleys[0], s.byline);
}

// A story's first galley opening with a "by" paragraph in a font of its
// own has it split off as the story's byline.
TEST_F(StoryHeadlinesTest, ByParagraphSplitOffAsByline) {
    struct Case {
        const char* name;
        std::string first;
        bool alreadyHasByline;
        bool split;
    } cases[] = {
        {"a 'by' line", "By Jane Doe", false, true},
        {"no 'by' or 'from'", "Jane Doe", false, false},
        {"a byline already", "By Jane Doe", true, false},
    };
    for (const Case& c : cases) {
        Empty();
        doc->defaultSizeStat = 10;
        Galley* head = AddGalley(Box(0, 700, 200, 740), {"Headline"});
        Galley* body =
            AddGalley(Box(0, 300, 200, 690), {c.first, "the text of the story", "and more of it"});
        strcpy(body->paras[0]->font, "Helvetica");  // the others have the base font ""
        Story* s = AddStory({head}, {body});
        Galley* earlier = c.alreadyHasByline ? head : nullptr;
        s->byline = earlier;
        const int32_t before = page->galleyInfo->count;
        ASSERT_EQ(storiesFindBylines(page), 0) << kvnErrorText();
        if (!c.split) {
            EXPECT_EQ(s->byline, earlier) << c.name;
            EXPECT_EQ(body->paraCount, 3) << c.name;
            continue;
        }
        ASSERT_EQ(page->galleyInfo->count, before + 1) << c.name;
        ASSERT_NE(s->byline, nullptr);
        EXPECT_EQ(s->byline->paraCount, 1);
        EXPECT_EQ(s->byline->item.entity, kvnRunwayFindEntity(runway, "Byline"));
        EXPECT_EQ(body->paraCount, 2);
        EXPECT_EQ(s->galleys[0], body);
    }
}

}  // namespace

namespace {

// Galleys of the pro forma's entities inside story boxes go to the
// smallest story box that takes them; entities linking to images do not.
TEST_F(StoryHeadlinesTest, SchemeGalleysJoinTheSmallestStory) {
    Empty();
    const int32_t subhead = kvnRunwayFindEntity(runway, "SubHead");
    const int32_t caption = kvnRunwayFindEntity(runway, "Caption");
    const int32_t form = kvnProFormaCreate(runway, "Test form");
    ASSERT_GE(form, 0);
    ASSERT_EQ(kvnProFormaAddEntity(runway, form, schemeNodeCreate(subhead, KVN_REPEAT_ANY)), 0);
    ASSERT_EQ(kvnProFormaAddEntity(runway, form, schemeNodeCreate(caption, KVN_REPEAT_ANY)), 0);
    // Without an active pro forma nothing is added and no error is left.
    runway->activeProForma = -1;
    Galley* h1 = AddGalley(Box(0, 700, 400, 740), {"Outer"});
    Galley* b1 = AddGalley(Box(0, 100, 400, 690));
    Galley* h2 = AddGalley(Box(200, 500, 380, 520), {"Inner"});
    Galley* b2 = AddGalley(Box(200, 300, 380, 490));
    Galley* sub = AddGalley(Box(210, 400, 370, 410), {"A subhead"});
    Galley* cap = AddGalley(Box(210, 380, 370, 390), {"A caption"});
    sub->item.entity = subhead;
    cap->item.entity = caption;
    Story* outer = AddStory({h1}, {b1});
    Story* inner = AddStory({h2}, {b2});
    kvnErrorClear();  // the step starts clean
    ASSERT_EQ(storiesAddSchemeGalleys(page), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(outer->extraCount + inner->extraCount, 0);
    runway->activeProForma = form;
    ASSERT_EQ(storiesAddSchemeGalleys(page), 0);
    EXPECT_EQ(outer->extraCount, 0);
    ASSERT_EQ(inner->extraCount, 1);
    EXPECT_EQ(inner->extras[0], sub);
    runway->activeProForma = -1;
}

// The split-line join runs after the stories are built and releases the
// second galley of each pair it joins: no story may keep naming it.
TEST_F(StoriesTest, GalleyReleasedAfterTheStoriesLeavesNoStoryNamingIt) {
    Empty();
    Galley* head = AddGalley(Box(50, 700, 300, 730), {"Headline"});
    Galley* a = AddGalley(Box(50, 600, 300, 690));
    Galley* b = AddGalley(Box(50, 500, 300, 590));
    Link(a, b);
    Story* s = AddStory({head}, {a, b});
    ASSERT_EQ(s->galleyCount, 2);
    ASSERT_EQ(galleysMerge(page, a->index), 0) << kvnErrorText();
    const GalleyInfo* info = page->galleyInfo;
    auto onPage = [info](const Galley* g) {
        for (int32_t i = 0; i < info->count; i++)
            if (info->galleys[i] == reinterpret_cast<const DItem*>(g)) return true;
        return false;
    };
    for (int32_t k = 0; k < s->galleyCount; k++)
        EXPECT_TRUE(onPage(s->galleys[k])) << "story galley " << k << " was released";
    for (int32_t k = 0; k < s->headlineCount; k++)
        EXPECT_TRUE(onPage(s->headlines[k])) << "headline " << k << " was released";
}

// Galleys further apart than an int holds, in ems, are far apart, not a
// negative distance.
TEST_F(StoriesTest, GalleysBillionsOfPointsApartAreFar) {
    Empty();
    Galley* a = AddGalley(Box(50, 700, 300, 730));
    Galley* b = AddGalley(Box(50, -3e11f, 300, -3e11f + 30));
    EXPECT_EQ(galleyDistanceInEms(a, b), INT32_MAX);
    EXPECT_EQ(galleyDistanceFar(a, b), 1);
}

// The word test takes a word of any length; the callers' words are short,
// but nothing in the interface says so.
TEST_F(StoriesTest, LineWordTestTakesAWordOfAnyLength) {
    Empty();
    Line* l = MakeLine(Box(0, 0, 100, 10), "supercalifragilistic words");
    EXPECT_EQ(lineTextHasWord(l, "supercalifragilistic"), 1);
}

}  // namespace
