// Captions and galley classification: candidates around pictures, their
// assignment, break-out text, bylines, headlines, the headlines a body
// galley finds above it, galleys split at an obstacle, footnote lines, and
// a page with a captioned picture analysed whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "global/core/kvnmem.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnclassify.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/output/kvnentity.h"
#include "runway2/pictures/kvnpic.h"
#include "tests/procrun.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/runway2/analysis/linetest.h"

namespace {

// A box from its left, bottom, right and top.
DPRect Box(float x0, float y0, float x1, float y1) { return DPRect{y1, x0, y0, x1}; }

// One paragraph of a made galley: its lines' texts (words separated by
// blanks), font and size.
struct ParaSpec {
    // The first string becomes the line that starts the paragraph and the others follow it on the
    // next chain. AddGalley needs at least one string here, because it takes the paragraph's first
    // line from the slot this loop has just filled.
    std::vector<std::string> lines;
    float size = 10;
    std::string font = "Times";
    // Set on each line of the paragraph; AddGalley adds KVN_LINE_PARA_START to the first line
    // only.
    uint32_t flags = 0;
};

// Builds pages by hand, so that a single pass can run without a PDF. The words hold bare pointers
// into the containers at the end of the class, which grow for the whole test, also across the
// cases of a loop, and are released only with the fixture.
class CaptionTest : public AnalyseTest {
protected:
    // An empty 600 x 800 page with body size 10.
    KVNPage* Empty(uint32_t features = KVN_DOC_FEATURES_DEFAULT) {
        KVNPage* page = EmptyGalleyPage(features);
        // The page box is what the picture and galley coordinates of the tests are measured
        // against; the tests of very wide or large pictures depend on its 600 by 800 points.
        page->geometry.cropBox = Box(0, 0, 600, 800);
        // Tests that need another base size overwrite this after the call, as
        // HeadlinesByFontAndSize does with 11.5.
        doc->defaultSizeStat = 10;
        return page;
    }

    ::Word* MakeWord(const std::string& text, float size, const std::string& font) {
        // The word keeps pointers into these strings. A deque leaves its elements in place when it
        // grows at the end, whereas a vector would move them and leave the earlier words' pointers
        // dangling.
        names.push_back(font);
        texts.emplace_back(text.begin(), text.end());
        // The text is ended by a zero, since the word carries only a pointer and no length is set
        // here.
        texts.back().push_back(0);
        words.emplace_back();
        ::Word* w = &words.back();
        w->statName = names.back().c_str();
        w->size = size;
        w->text = texts.back().data();
        return w;
    }

    // A line over the box whose words are the text's blank-separated parts.
    Line* MakeLine(DPRect box, const std::string& text, float size, const std::string& font,
                   uint32_t flags) {
        // The vector keeps the line for the rest of the test; the pointer handed out is borrowed
        // and must not be freed by the caller.
        lines.push_back(MakeTestLine());
        Line* l = lines.back().get();
        size_t at = 0;
        // Cuts the text at single blanks. Two blanks in a row, or one in front, would make an
        // empty word, while one at the end adds none because the loop stops at the text's length.
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            // From the second word on, two characters stand between words, the separator and then
            // the kind of gap. "Fig. 1" thus takes 4 + 2 + 1 = 7 characters in the line, though
            // the string has 6.
            if (l->wordCount) {
                l->text[l->length++] = KVN_WORD_SEPARATOR;
                l->text[l->length++] = KVN_GAP_SPACE;
            }
            for (size_t i = at; i < end; i++) l->text[l->length++] = ichar(text[i]);
            // The word gets its own copy of the text, apart from the characters just put into the
            // line, and takes the line's size and font, so a test can change one word without
            // touching the others.
            l->words[l->wordCount++] = MakeWord(text.substr(at, end - at), size, font);
            at = end + 1;
        }
        quadFromRect(&l->quad, &box);
        // The line's size and the size it ends in start out equal.
        // BreakOutTextComparesTheSizeOfTheLineAbove later sets them apart to show which one is
        // read.
        l->size = l->currentSize = size;
        snprintf(l->font, sizeof l->font, "%s", font.c_str());
        snprintf(l->currentFont, sizeof l->currentFont, "%s", font.c_str());
        l->flags = flags;
        return l;
    }

    // A galley over the box, its paragraphs stacked from the top with the
    // box's height shared out evenly between their lines; each paragraph
    // has a paragraph item over its lines.
    Galley* AddGalley(KVNPage* page, DPRect box, const std::vector<ParaSpec>& paras) {
        // The cast relies on the DItem being the first member of a Galley, as the picture items do
        // for PicItem.
        auto* g = reinterpret_cast<Galley*>(dItemCreate(KVN_DITEM_GALLEY, page));
        EXPECT_NE(g, nullptr);
        g->item.box = box;
        // Line height is the box's height over the lines of all paragraphs: a box from 300 to 600
        // with paragraphs of two and one lines gives 100 points each. Without paragraphs the total
        // is 0, and the quotient goes unused because the loop below does not run.
        size_t total = 0;
        for (const ParaSpec& p : paras) total += p.lines.size();
        const float h = (box.top - box.bottom) / float(total);
        float top = box.top;
        for (const ParaSpec& p : paras) {
            DItem* item = dItemCreate(KVN_DITEM_PARA, page);
            paraItems.emplace_back(item, &free);
            // The paragraph's box spans its own lines only. In the example of 300 to 600, the
            // first paragraph of two lines gets 400 to 600 and the second 300 to 400.
            item->box = Box(box.left, top - h * float(p.lines.size()), box.right, top);
            Line* prev = nullptr;
            for (size_t i = 0; i < p.lines.size(); i++) {
                // A line fills the whole width of the galley, so its edges say nothing about
                // alignment until a test gives one of the lines a narrower quad.
                Line* l = MakeLine(Box(box.left, top - h, box.right, top), p.lines[i], p.size,
                                   p.font, p.flags | (i == 0 ? uint32_t(KVN_LINE_PARA_START) : 0u));
                l->paragraph = item;
                // Only a paragraph's first line goes into the galley's paras; the later ones hang
                // from it by next. Tests reach the second line of a paragraph as paras[0]->next.
                if (prev)
                    prev->next = l;
                else
                    g->paras[g->paraCount++] = l;
                // The running top moves down by one line here and is not reset between paragraphs,
                // so the next paragraph starts where this one ended.
                prev = l;
                top -= h;
            }
            // The paragraph item also points at its first line, so it and the galley's entry name
            // the same chain.
            reinterpret_cast<ParaInfo*>(item)->lines = g->paras[g->paraCount - 1];
        }
        GalleyInfo* info = page->galleyInfo;
        // The index must be the galley's place in the page's array, so it is taken before the
        // count goes up. Tests hand it on to galleysMerge and compare it after a split.
        g->index = info->count;
        EXPECT_EQ(kvnBufferAddPtr(info->buffer, g), 0);
        // The array's address is read again after adding, so that the page's pointer holds even if
        // the buffer had to move to grow.
        info->galleys = static_cast<DItem**>(kvnBufferGetData(info->buffer));
        info->count++;
        return g;
    }

    // A one-line galley.
    Galley* AddLine(KVNPage* page, DPRect box, const std::string& text, float size = 10,
                    const std::string& font = "Times", uint32_t flags = 0) {
        // One string makes one paragraph of one line, whose box is the whole box given.
        return AddGalley(page, box, {ParaSpec{{text}, size, font, flags}});
    }

    // A picture of an image at the end of the page's list.
    PicItem* AddPicture(KVNPage* page, DPRect box) {
        auto* pic = reinterpret_cast<PicItem*>(dItemCreate(KVN_DITEM_PICTURE, page));
        EXPECT_NE(pic, nullptr);
        // The three boxes agree, so no case depends on a picture being clipped or shown in part.
        pic->item.box = pic->pageBox = pic->visibleBox = box;
        // This is just the address of an int, shared by the pictures of a test. Code under test
        // can see that the picture has an image, but must not read one through it.
        pic->image = reinterpret_cast<DPVisObj*>(&imageStandIn);
        // Walks to the end so that pictures stay in the order they were added. That order decides
        // who gets a galley when two pictures score the same on it.
        DItem** at = &page->pictures;
        while (*at) at = &(*at)->next;
        *at = &pic->item;
        return pic;
    }

    // Keeps the list's own order, head first; tests that do not care about order put the result
    // into a set.
    static std::vector<const Galley*> Candidates(const PicItem* pic) {
        std::vector<const Galley*> out;
        for (const CaptionCandidate* c = pic->captions; c; c = c->next) out.push_back(c->galley);
        return out;
    }

    // Counts by walking, so the result is independent of the captionCount the library keeps.
    static int32_t ListLength(const PicItem* pic) {
        int32_t n = 0;
        for (const CaptionCandidate* c = pic->captions; c; c = c->next) n++;
        return n;
    }

    // Every picture's count equals its list's length.
    static void ExpectCountsAgree(KVNPage* page) {
        // Run after finding, assigning and merging, since these steps add nodes to or take nodes
        // from the lists and must adjust the count with them.
        for (DItem* p = page->pictures; p; p = p->next)
            EXPECT_EQ(asPicture(p)->captionCount, ListLength(asPicture(p)));
    }

    int32_t Entity(const char* name) { return kvnRunwayFindEntity(runway, name); }

    // A font statistic, so that galleys in the font have a base font.
    FontStat* AddStat(const char* name, float size) {
        // The memory belongs to the document's arena, so tests do not free it.
        auto* stat = static_cast<FontStat*>(
            kvnChainAllocX(doc->arena, sizeof(FontStat), __FILE__, __LINE__));
        // Clearing leaves the heading class and the reference-font mark at 0; tests that need them
        // set them through the returned pointer.
        memset(stat, 0, sizeof *stat);
        snprintf(stat->name, sizeof stat->name, "%s", name);
        stat->size = size;
        stat->count = 100;
        // Stored and counted in one step, so that code going through the statistics up to the
        // count meets the new one.
        doc->fontStats[doc->fontStatCount++] = stat;
        return stat;
    }

    // Element addresses must last: the words point at the strings and texts, and the lines point
    // at the words. This is why these three are deques.
    std::deque<std::string> names;
    std::deque<std::vector<ichar>> texts;
    std::deque<::Word> words;
    std::vector<TestLine> lines;
    // Paragraph items stay the test's: the page would free their lines.
    std::vector<std::unique_ptr<DItem, decltype(&free)>> paraItems;
    int imageStandIn = 0;
};

// ---------------------------------------------------------------------------
// Candidates

TEST_F(CaptionTest, ABackgroundPictureGetsNoCandidates) {
    // Only the picture's box changes between cases; the line under it keeps its distance, so the
    // picture's size alone decides.
    struct Case {
        const char* what;
        DPRect picture;
        size_t candidates;
    };
    // The first box covers 200 by 200 points, about 8 percent of the page. The second covers only
    // 25 percent but runs from edge to edge. The third stops short of both side edges but takes
    // 510 by 770 of 600 by 800 points, about 82 percent.
    const Case cases[] = {
        {"a picture in the page", Box(100, 400, 300, 600), 1},
        {"as wide as the page box", Box(0, 400, 600, 600), 0},
        {"covering 70 percent of the page box", Box(50, 30, 560, 800), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty();
        PicItem* pic = AddPicture(page, c.picture);
        AddLine(
            page,
            Box(c.picture.left, c.picture.bottom - 20, c.picture.left + 150, c.picture.bottom - 8),
            "Figure one");
        ASSERT_EQ(pageFindCaptions(page), 0);
        EXPECT_EQ(Candidates(pic).size(), c.candidates);
        ExpectCountsAgree(page);
    }
}

TEST_F(CaptionTest, ALeftCaptionIsSetFlushRight) {
    struct Case {
        const char* what;
        DPRect second;  // the second line
        bool caption;
    };
    // Beside a picture on its right, a caption has its straight edge towards the picture. The
    // first line spans 210 to 290; a second from 210 to 250 shares the left edge, one from 250 to
    // 290 the right edge.
    const Case cases[] = {
        {"left edges shared (right edges move, 1024)", Box(210, 480, 250, 495), false},
        {"right edges shared (left edges move, 4)", Box(250, 480, 290, 495), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty();
        PicItem* pic = AddPicture(page, Box(300, 400, 500, 600));
        // The galley ends at 290, ten points left of the picture, and its height lies within the
        // picture's 400 to 600.
        Galley* g = AddGalley(page, Box(210, 480, 290, 510), {ParaSpec{{"Left of", "it"}}});
        // Only the second line's quad is narrowed; the galley's box stays as it was, so both cases
        // offer the picture the same box.
        quadFromRect(&g->paras[0]->next->quad, &c.second);
        // Checked first, so that a failure below is about the caption rule and not about how the
        // alignment was recognised.
        ASSERT_EQ(galleyAlignment(g), c.caption ? KVN_ALIGN_RAGGED_LEFT : KVN_ALIGN_RAGGED_RIGHT);
        ASSERT_EQ(pageFindCaptions(page), 0);
        EXPECT_EQ(pictureFindCaption(&pic->item, g) != nullptr, c.caption);
        if (c.caption) {
            EXPECT_EQ(pictureFindCaption(&pic->item, g)->kind, KVN_CAPTION_LEFT);
        }
    }
}

// Candidates sit in a column under the picture, whose bottom is at 300: something at about 270 to
// 292, then lines at 240 to 252 and 210 to 222.
TEST_F(CaptionTest, TextBetweenPictureAndCandidateCutsItAndThoseUnderIt) {
    struct Case {
        const char* what;
        int between;            // 0 nothing, 1 a three-paragraph galley, 2 a better candidate
        std::vector<int> kept;  // of between, first, second
    };
    // The numbers in kept are places in byIndex. Three paragraphs make the galley between no
    // candidate itself, yet it shuts off both lines below. A one-line galley there is listed, and
    // then only the two nearest of the three remain.
    const Case cases[] = {
        {"nothing between", 0, {1, 2}},
        {"a galley's lines between", 1, {}},
        {"a better candidate between", 2, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty();
        PicItem* pic = AddPicture(page, Box(100, 300, 300, 700));
        Galley* between = nullptr;
        // The 24 points are shared by three one-line paragraphs of 8 points each.
        if (c.between == 1)
            between = AddGalley(page, Box(100, 268, 300, 292),
                                {ParaSpec{{"one"}}, ParaSpec{{"two"}}, ParaSpec{{"three"}}});
        if (c.between == 2) between = AddLine(page, Box(100, 280, 250, 292), "Near the picture");
        Galley* first = AddLine(page, Box(100, 240, 250, 252), "First caption");
        Galley* second = AddLine(page, Box(100, 210, 250, 222), "Second caption");
        ASSERT_EQ(pageFindCaptions(page), 0);
        std::set<const Galley*> expected;
        // With nothing between, the first entry is null; no case that leaves it null names place
        // 0.
        const Galley* byIndex[] = {between, first, second};
        for (int k : c.kept) expected.insert(byIndex[k]);
        const std::vector<const Galley*> got = Candidates(pic);
        // Compared as sets, because the order of the list is the business of
        // TheListHoldsTheSecondBestAheadOfTheBest.
        EXPECT_EQ(std::set<const Galley*>(got.begin(), got.end()), expected);
        for (const CaptionCandidate* n = pic->captions; n; n = n->next)
            EXPECT_EQ(n->kind, KVN_CAPTION_BELOW);
    }
}

// "Fig. 1" also ends in a one-character word, so it shows that the rule is about the whole text
// being one character and not about a single word in it.
TEST_F(CaptionTest, AOneCharacterWordIsNeverACaption) {
    const char* texts[] = {"A", "Fig. 1"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        KVNPage* page = Empty();
        PicItem* pic = AddPicture(page, Box(100, 400, 300, 600));
        AddLine(page, Box(100, 380, 160, 392), text);
        ASSERT_EQ(pageFindCaptions(page), 0);
        // The expected count comes from the text itself: "A" has length 1 and gives none, "Fig. 1"
        // has length 6 and gives one.
        EXPECT_EQ(Candidates(pic).size(), strlen(text) > 1 ? 1u : 0u);
    }
}

TEST_F(CaptionTest, TheListHoldsTheSecondBestAheadOfTheBest) {
    KVNPage* page = Empty();
    PicItem* pic = AddPicture(page, Box(100, 300, 300, 700));
    Galley* nearer = AddLine(page, Box(100, 280, 250, 292), "Near the picture");
    Galley* farther = AddLine(page, Box(100, 240, 250, 252), "Farther away");
    Galley* third = AddLine(page, Box(100, 210, 250, 222), "Farthest");
    ASSERT_EQ(pageFindCaptions(page), 0);
    ASSERT_EQ(ListLength(pic), 2);
    // Code that wants the best candidate must not simply take the head of the list: with two nodes
    // the better one, here the nearer line, comes second.
    EXPECT_EQ(pic->captions->galley, farther);
    EXPECT_EQ(pic->captions->next->galley, nearer);
    EXPECT_GT(pic->captions->next->score, pic->captions->score);
    EXPECT_EQ(pictureFindCaption(&pic->item, third), nullptr);
    float score = 0;
    // The score is found from the galley's side and has to match the one stored in the picture's
    // node.
    EXPECT_EQ(galleyCaptionScore(nearer, &score), 1);
    EXPECT_EQ(score, pic->captions->next->score);
    // The variable still holds the nearer galley's score from the call before, so the call has to
    // write the 0 itself when no picture lists the galley.
    EXPECT_EQ(galleyCaptionScore(third, &score), 0);
    EXPECT_EQ(score, 0);
    // Clearing the lists must reset the head and the count as well, or a later walk would follow
    // released nodes.
    pageFreeCaptions(page);
    EXPECT_EQ(pic->captions, nullptr);
    EXPECT_EQ(pic->captionCount, 0);
}

// Two candidates of one picture merged into one galley afterwards: the list
// names the kept galley once and no longer the released one.
TEST_F(CaptionTest, CandidatesMergedIntoOneGalleyLeaveOneNode) {
    KVNPage* page = Empty();
    PicItem* pic = AddPicture(page, Box(100, 300, 300, 700));
    Galley* nearer = AddLine(page, Box(100, 280, 250, 292), "Near the picture");
    AddLine(page, Box(100, 240, 250, 252), "Farther away");
    ASSERT_EQ(pageFindCaptions(page), 0);
    ASSERT_EQ(ListLength(pic), 2);
    // The merge is addressed by a place in the page's array, so the test makes sure that place 0
    // is the galley it expects to survive.
    ASSERT_EQ(nearer->index, 0);
    ASSERT_EQ(galleysMerge(page, 0), 0) << kvnErrorText();
    // A node still naming the galley that was merged away would point at released memory, and one
    // renamed without a check would list the kept galley twice.
    ASSERT_EQ(ListLength(pic), 1);
    EXPECT_EQ(pic->captions->galley, nearer);
    ExpectCountsAgree(page);
}

// ---------------------------------------------------------------------------
// Assignment

// One galley under two pictures, scoring on each by its alignment; with
// `fillers` more pictures far from any text.
struct SharedCase {
    const char* what;
    DPRect first, second;
    // Added to the two pictures that share the galley: 12 make 14 pictures in all, 13 make 15,
    // which are the two sides of the switch between the two ways of choosing.
    int fillers;
    int winner;  // 1 or 2
};

TEST_F(CaptionTest, AGalleyListedByTwoPicturesGoesToOne) {
    // The line under the pictures begins at 100, the left edge of the exact box. The wide one
    // sticks out by 10 points on both sides and scores lower for it.
    const DPRect wide = Box(90, 400, 310, 600), exact = Box(100, 400, 300, 600);
    const SharedCase cases[] = {
        {"higher on the second", wide, exact, 0, 2},
        {"higher on the first", exact, wide, 0, 1},
        // Equal totals: the exhaustive choice keeps the first mask with
        // the largest total, which leaves the galley to the later picture;
        // the greedy rule gives it to the earlier one.
        {"equal, 14 pictures (exhaustive)", exact, exact, 12, 2},
        {"equal, 15 pictures (greedy)", exact, exact, 13, 1},
        {"higher on the second, 15 pictures", wide, exact, 13, 2},
    };
    for (const SharedCase& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty();
        PicItem* p1 = AddPicture(page, c.first);
        PicItem* p2 = AddPicture(page, c.second);
        // At most 13 fillers are asked for, which fit one row: x from 20 to 520 and y from 740 to
        // 750, well above the shared line at 380 to 392. They change the number of pictures and
        // add no candidates.
        for (int i = 0; i < c.fillers; i++)
            AddPicture(page, Box(20 + 40 * float(i % 13), 740 + 20 * float(i / 13),
                                 40 + 40 * float(i % 13), 750 + 20 * float(i / 13)));
        Galley* g = AddLine(page, Box(100, 380, 250, 392), "Shared caption");
        ASSERT_EQ(pageFindCaptions(page), 0);
        // Both pictures must list the galley beforehand; otherwise the assignment would have
        // nothing to decide and the case would pass for the wrong reason.
        ASSERT_NE(pictureFindCaption(&p1->item, g), nullptr);
        ASSERT_NE(pictureFindCaption(&p2->item, g), nullptr);
        ASSERT_EQ(pageAssignCaptions(page), 0);
        PicItem* winner = c.winner == 1 ? p1 : p2;
        PicItem* loser = c.winner == 1 ? p2 : p1;
        // The outcome has to agree in three places: the galley's link to its picture, the winner's
        // list holding that galley alone, and the loser's list being empty.
        EXPECT_EQ(g->picture, &winner->item);
        EXPECT_EQ(Candidates(winner), std::vector<const Galley*>{g});
        EXPECT_EQ(loser->captions, nullptr);
        // The flag on the line is what later passes read; pageMarkCaptions turns it into an
        // entity.
        EXPECT_TRUE(g->paras[0]->flags & KVN_LINE_CAPTION);
        ExpectCountsAgree(page);
    }
}

// Candidate lists made by hand: picture i lists galleys i and i + 1 of a
// row, so every galley but the ends is wanted by two pictures.
struct HandLists {
    std::vector<PicItem*> pictures;
    std::vector<Galley*> galleys;
};

void Push(PicItem* pic, Galley* g, float score) {
    auto* c = static_cast<CaptionCandidate*>(malloc(sizeof(CaptionCandidate)));
    *c = {g, score, KVN_CAPTION_BELOW, pic->captions};
    // The new node goes in front, so the candidate pushed last is read first. The count is raised
    // with it, which ExpectCountsAgree relies on after the assignment.
    pic->captions = c;
    pic->captionCount++;
}

// The choice searched without remembering anything: the first mask
// with the largest total above 0, picture by picture.
float ReferenceBest(const std::vector<std::vector<std::pair<int, float>>>& lists, size_t j,
                    std::vector<bool>& taken, std::vector<std::vector<int>>* chosen) {
    // Past the last picture there is nothing left to gain, which ends the recursion.
    if (j >= lists.size()) return 0;
    std::vector<size_t> free;
    // Collects places in this picture's list, not galley numbers. The bits of a mask refer to
    // these places, so a galley taken by an earlier picture has no bit at all.
    for (size_t i = 0; i < lists[j].size(); i++)
        if (!taken[size_t(lists[j][i].first)]) free.push_back(i);
    uint32_t bestMask = 0;
    float best = 0;
    // Each mask is one choice among the free candidates, from none up to the whole lot; two free
    // candidates give four masks, 0 to 3.
    for (uint32_t mask = 0; mask < (1u << free.size()); mask++) {
        float sum = 0;
        std::vector<int> took;
        for (size_t i = 0; i < free.size(); i++) {
            const auto& [galley, score] = lists[j][free[i]];
            // A candidate scoring 0 or less is never taken, even when its bit is set. Such a mask
            // only repeats the total of the one without the bit, and so never replaces it.
            if (!(mask & (1u << i)) || !(score > 0)) continue;
            sum += score;
            took.push_back(galley);
        }
        // The galleys are marked only while the later pictures are searched and released again
        // before the next mask is tried.
        for (int g : took) taken[size_t(g)] = true;
        const float t = sum + ReferenceBest(lists, j + 1, taken, nullptr);
        for (int g : took) taken[size_t(g)] = false;
        // Only a larger total replaces the mask, so the first one wins a tie. If two pictures want
        // the same galley for 5 each, mask 0 on the first already totals 0 + 5, and mask 1 with 5
        // + 0 does not beat it: the later picture gets the galley.
        if (t > best) best = t, bestMask = mask;
    }
    // Only the outermost line of calls carries a place for the result. It applies the best mask
    // for good, leaving its galleys marked, and then goes on to the next picture with what is
    // left; the trial calls above pass null and want only the total.
    if (chosen) {
        for (size_t i = 0; i < free.size(); i++) {
            const auto& [galley, score] = lists[j][free[i]];
            if (!(bestMask & (1u << i)) || !(score > 0)) continue;
            (*chosen)[j].push_back(galley);
            taken[size_t(galley)] = true;
        }
        // Called for the choices it records; its total is already part of best.
        ReferenceBest(lists, j + 1, taken, chosen);
    }
    return best;
}

TEST_F(CaptionTest, TheExhaustiveChoiceMatchesAPlainSearch) {
    // Scores with ties, zeros and negatives; galleys shared along a row.
    const float scores[][2] = {{3, 2}, {2, 3}, {1, 1}, {0, 4}, {4, -1}, {2.5f, 2.5f}, {1, 0}};
    const size_t m = std::size(scores);
    KVNPage* page = Empty();
    std::vector<PicItem*> pics;
    std::vector<Galley*> galleys;
    // One galley more than there are pictures, since each picture reaches one past its own number.
    // Where they lie does not matter, because the lists are made by hand and pageFindCaptions is
    // not run.
    for (size_t i = 0; i <= m; i++)
        galleys.push_back(AddLine(page, Box(10, 10 + 20 * float(i), 100, 20 + 20 * float(i)),
                                  "g " + std::to_string(i)));
    std::vector<std::vector<std::pair<int, float>>> lists(m);
    for (size_t j = 0; j < m; j++) {
        pics.push_back(AddPicture(page, Box(200, 10 + 20 * float(j), 210, 20 + 20 * float(j))));
        // The list reads newest first: the second pushed is the first.
        Push(pics[j], galleys[j + 1], scores[j][1]);
        Push(pics[j], galleys[j], scores[j][0]);
        // Written in the order in which the picture's list reads, so that bit 0 means the same
        // candidate in both searches; with ties, another order could pick another mask.
        lists[j] = {{int(j), scores[j][0]}, {int(j + 1), scores[j][1]}};
    }
    std::vector<bool> taken(m + 1, false);
    std::vector<std::vector<int>> chosen(m);
    // Called with a place for the result, the reference leaves the galleys it chose marked in
    // taken, which is not used again.
    ReferenceBest(lists, 0, taken, &chosen);
    ASSERT_EQ(pageAssignCaptions(page), 0);
    for (size_t j = 0; j < m; j++) {
        SCOPED_TRACE(j);
        std::vector<const Galley*> expected;
        for (int g : chosen[j]) expected.push_back(galleys[size_t(g)]);
        std::vector<const Galley*> got = Candidates(pics[j]);
        EXPECT_EQ(std::set<const Galley*>(got.begin(), got.end()),
                  std::set<const Galley*>(expected.begin(), expected.end()));
        // The link from the galley back to its picture is checked too, not just the lists.
        for (const Galley* g : expected) EXPECT_EQ(g->picture, &pics[j]->item);
    }
    ExpectCountsAgree(page);
}

TEST_F(CaptionTest, FourteenPicturesWithTwoSharedCandidatesEachChooseQuickly) {
    KVNPage* page = Empty();
    // The largest number of pictures still chosen exhaustively. With up to four masks each, trying
    // every combination would mean up to 4 to the 14th, about 268 million, so the library must
    // reuse what it has worked out for later pictures.
    const size_t m = 14;
    std::vector<Galley*> galleys;
    std::vector<PicItem*> pics;
    for (size_t i = 0; i <= m; i++)
        galleys.push_back(AddLine(page, Box(10, 10 + 20 * float(i), 100, 20 + 20 * float(i)),
                                  "g " + std::to_string(i)));
    std::vector<float> best(m + 1, 0);
    for (size_t j = 0; j < m; j++) {
        pics.push_back(AddPicture(page, Box(200, 10 + 20 * float(j), 210, 20 + 20 * float(j))));
        // Scores are whole numbers from 1 to 5 and from 1 to 4, so each candidate is worth taking.
        // Picture 1, for example, gets 1 + 7 % 5 = 3 for its own galley and 1 + 3 % 4 = 4 for the
        // next.
        const float a = float(1 + (j * 7) % 5), b = float(1 + (j * 3) % 4);
        Push(pics[j], galleys[j + 1], b);
        Push(pics[j], galleys[j], a);
        // A galley is wanted by the picture with its number and by the one before, so its best
        // score is settled only after both have been through here.
        best[j] = std::max(best[j], a);
        best[j + 1] = std::max(best[j + 1], b);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(pageAssignCaptions(page), 0);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The time is recorded with the test's result and not compared with a limit, so a slow machine
    // does not fail the test.
    RecordProperty("assign_ms", std::to_string(ms));
    // A picture may take both its candidates, so the best total gives each
    // galley its best score.
    float total = 0, expected = 0;
    for (size_t i = 0; i <= m; i++) {
        expected += best[i];
        // A galley left without a picture adds nothing and makes the total fall short. Who wins a
        // tie does not matter here, since the total is the same either way.
        if (galleys[i]->picture)
            total += pictureFindCaption(galleys[i]->picture, galleys[i])->score;
    }
    // Exact comparison is fine for these floats: sums of small whole numbers are not rounded.
    EXPECT_EQ(total, expected);
    ExpectCountsAgree(page);
}

TEST_F(CaptionTest, BylineGalleysAreNoCaptions) {
    KVNPage* page = Empty();
    PicItem* pic = AddPicture(page, Box(100, 400, 300, 600));
    Galley* g = AddLine(page, Box(100, 380, 250, 392), "By Jane Doe");
    ASSERT_EQ(pageFindCaptions(page), 0);
    ASSERT_EQ(Candidates(pic).size(), 1u);
    // The entity is set between the two passes, so the galley is already listed when the
    // assignment has to throw it out again.
    g->item.entity = Entity("Byline");
    ASSERT_EQ(pageAssignCaptions(page), 0);
    EXPECT_EQ(pic->captions, nullptr);
    EXPECT_EQ(g->picture, nullptr);
    ExpectCountsAgree(page);
}

// ---------------------------------------------------------------------------
// Classification

TEST_F(CaptionTest, CaptionFlagsBecomeTheCaptionEntity) {
    KVNPage* page = Empty();
    Galley* flagged =
        AddLine(page, Box(100, 380, 250, 392), "Flagged", 10, "Times", KVN_LINE_CAPTION);
    Galley* plain = AddLine(page, Box(100, 300, 250, 312), "Plain");
    // Carries the flag like the first galley but already has an entity that links to images; the
    // pass has to leave that entity in place.
    Galley* linked =
        AddLine(page, Box(100, 200, 250, 212), "Linked", 10, "Times", KVN_LINE_CAPTION);
    const int32_t photo = Entity("Photo");
    ASSERT_TRUE(kvnEntityLinksToImage(runway, Entity("Caption")));
    linked->item.entity = Entity("Caption");
    ASSERT_EQ(pageMarkCaptions(page), 0);
    EXPECT_EQ(flagged->item.entity, kvnEntityGetId(runway, "Caption"));
    EXPECT_EQ(plain->item.entity, Entity("Text"));
    EXPECT_EQ(linked->item.entity, Entity("Caption"));
    EXPECT_NE(photo, Entity("Caption"));
}

// The base size is 11.5, and 5 percent more is 12.075: the first two cases stand just below and
// just above it. The next two are large enough but fail for another reason, and the last has
// small, mixed, unflagged type and is a headline by its entity alone.
TEST_F(CaptionTest, HeadlinesByFontAndSize) {
    struct Case {
        const char* what;
        float size;
        bool mixedFonts;
        bool heading;  // lines flagged as a heading-class font
        const char* entity;
        bool headline;
    };
    const Case cases[] = {
        {"12 points over a base of 11.5", 12, false, true, "Text", false},
        {"12.1 points over a base of 11.5", 12.1f, false, true, "Text", true},
        {"two fonts", 16, true, true, "Text", false},
        {"body lines", 16, false, false, "Text", false},
        {"an entity naming a head", 9, true, false, "Subheading", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty();
        doc->defaultSizeStat = 11.5f;
        // The galley's font needs a statistic of its own size, or the galley would have no base
        // font to be judged by.
        AddStat("Helvetica", c.size);
        Galley* g = AddLine(page, Box(100, 500, 400, 520), "A Title Of Some Words", c.size,
                            "Helvetica", c.heading ? uint32_t(KVN_LINE_HEADING) : 0u);
        // Only the second word changes font; the line's own font still says Helvetica, so the
        // mixture can be seen only by looking at the words.
        if (c.mixedFonts) g->paras[0]->words[1]->statName = "Times";
        g->item.entity = kvnEntityCreate(runway, c.entity);
        EXPECT_EQ(galleyIsHeadline(g), c.headline ? 1 : 0);
    }
}

TEST_F(CaptionTest, HeadlineEntityForGalleysWhollyInHeadingFonts) {
    KVNPage* page = Empty();
    const uint32_t h = KVN_LINE_HEADING;
    Galley* all =
        AddGalley(page, Box(100, 600, 400, 640),
                  {ParaSpec{{"Head"}, 20, "Helvetica", h}, ParaSpec{{"Sub"}, 16, "Helvetica", h}});
    // The second paragraph has no heading flag. One such paragraph is enough to keep the galley as
    // text, although the first is larger than anything in the other galley but its head.
    Galley* part = AddGalley(page, Box(100, 500, 400, 540),
                             {ParaSpec{{"Head"}, 20, "Helvetica", h}, ParaSpec{{"Body text"}}});
    // The heading flag is there, but the caption flag comes before it and the entity stays as it
    // was.
    Galley* caption =
        AddLine(page, Box(100, 400, 400, 420), "Caption", 20, "Helvetica", h | KVN_LINE_CAPTION);
    const int32_t headline = Entity("Headline");
    ASSERT_EQ(pageMarkHeadlines(page, headline), 0);
    EXPECT_EQ(all->item.entity, headline);
    EXPECT_EQ(part->item.entity, Entity("Text"));
    EXPECT_EQ(caption->item.entity, Entity("Text"));
}

// A column of body text with a two-line quotation in a larger heading font
// set into it.
struct BreakOutCase {
    const char* what;
    bool above;         // body text above the quotation
    // What counts is its first character: the quotation's last line ends with a quotation mark in
    // each case, and that alone does not make it break-out text.
    const char* quote;  // its first line
    bool breakOut;
};

TEST_F(CaptionTest, AQuotationBetweenPartsOfAColumnIsBreakOutText) {
    const BreakOutCase cases[] = {
        {"between two parts of a column", true, "\"Words set large", true},
        {"at the top of the column", false, "\"Words set large", false},
        {"beginning with a letter", true, "Words set large", false},
    };
    for (const BreakOutCase& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty();
        // Both fonts need statistics, the body's as well as the quotation's, so that galleys of
        // either have a base font.
        AddStat("Times", 10);
        AddStat("Helvetica", 16);
        Galley* above = nullptr;
        if (c.above)
            above = AddGalley(page, Box(100, 500, 300, 600),
                              {ParaSpec{{"body text above", "more body text", "and more"}}});
        // Set in by 20 points on each side of a column from 100 to 300, with 20 points free above
        // it and 10 below.
        Galley* quote =
            AddGalley(page, Box(120, 440, 280, 480),
                      {ParaSpec{{c.quote, "in the column\""}, 16, "Helvetica", KVN_LINE_HEADING}});
        Galley* below = AddGalley(page, Box(100, 300, 300, 430),
                                  {ParaSpec{{"body text below", "more body text", "and more"}}});
        const int32_t entity = Entity("BreakOut");
        // The quotation passes as a headline in each case, so its place in the column and its
        // first character are what decide.
        ASSERT_EQ(galleyIsHeadline(quote), 1);
        ASSERT_EQ(pageMarkBreakOuts(page, entity), 0);
        EXPECT_EQ(quote->item.entity == entity, c.breakOut);
        if (above) {
            EXPECT_EQ(above->item.entity, Entity("Text"));
        }
        EXPECT_EQ(below->item.entity, Entity("Text"));
    }
}

// A headline, a short line under it and body text under that.
struct BylineCase {
    const char* what;
    // Point sizes of the headline, the short line and the body text. The line is judged against
    // both of its neighbours.
    float head, line, body;
    const char* text;  // the short line's
    bool byline;
};

TEST_F(CaptionTest, AShortLineUnderAHeadlineIsItsByline) {
    // A headline of 24 over a line of 10 is more than twice as large; 20 over 10 is exactly twice
    // and not enough. From the third case on the headline passes, and the line's lead over the
    // body decides: 4.5 points will do, 5 will not, unless a whole word such as "by" or "From"
    // begins the line.
    const BylineCase cases[] = {
        {"under a headline, the body's size", 24, 10, 10, "Jane Doe", true},
        {"under a galley at most twice its size", 20, 10, 10, "Jane Doe", false},
        {"4.5 points larger than the body", 30, 13.5f, 9, "Jane Doe", true},
        {"5 points larger than the body", 30, 14, 9, "Jane Doe", false},
        // Set well apart from the text, the line still names its author.
        {"5.5 points larger, no word", 30, 14, 8.5f, "Jane Doe", false},
        {"5.5 points larger with \"by\"", 30, 14, 8.5f, "by Jane Doe", true},
        {"5.5 points larger with \"From\"", 30, 14, 8.5f, "From our reporter", true},
        {"5.5 points larger, \"by\" in a word", 30, 14, 8.5f, "Byron Doe", false},
    };
    for (const BylineCase& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty();
        AddStat("Helvetica", c.head);
        AddLine(page, Box(100, 600, 400, 630), "The Headline", c.head, "Helvetica",
                KVN_LINE_HEADING);
        // The line ends 16 points under the headline and 10 above the body, in each case alike, so
        // the distances do not influence the outcome.
        Galley* line = AddLine(page, Box(100, 570, 300, 584), c.text, c.line);
        AddGalley(page, Box(100, 400, 400, 560),
                  {ParaSpec{{"body text of the story", "goes on here", "and on"}, c.body}});
        const int32_t entity = Entity("Byline");
        ASSERT_EQ(pageMarkBylines(page, entity), 0);
        EXPECT_EQ(line->item.entity == entity, c.byline);
    }
}

// ---------------------------------------------------------------------------
// Story headlines

class HeadlineWalkTest : public CaptionTest {
protected:
    // Body text in Times 10 at the left edge 100 under the galleys above
    // it: three lines of more than 24 words, so it looks for headlines.
    Galley* AddBody(KVNPage* page) {
        // The three lines hold 10 + 10 + 8 = 28 words, just over the 24 needed. Shortening the
        // text could take the body below that number, and the tests would then find no headlines
        // for another reason.
        return AddGalley(page, Box(100, 464, 400, 500),
                         {ParaSpec{{"the body text of the story starts here and goes",
                                    "on for a good many words in this column of",
                                    "the page until the story has been told"}}});
    }
};

TEST_F(HeadlineWalkTest, ANearlyBodySizedLineHeadsTheBodyOnlyFlushLeftOrInAHeadingFont) {
    struct Case {
        const char* what;
        float size;   // the line's, over a body of 10
        // Also decides whether the line carries the heading flag, so that the font's class and the
        // line's flag never contradict each other.
        int16_t cls;  // its font's heading class
        float left;   // the body's left edge is 100
        bool headline;
    };
    // Over a body of 10, 5 percent more is 10.5. Above that a heading class is enough even when
    // indented, as with 10.6; below it, as with 10.4, only the shared left edge helps, and a
    // heading class does not make up for it.
    const Case cases[] = {
        {"4 % larger, no heading class, indented", 10.4f, 0, 110, false},
        {"4 % larger, no heading class, flush left", 10.4f, 0, 100, true},
        {"6 % larger, no heading class, indented", 10.6f, 0, 110, false},
        {"6 % larger in a heading class, indented", 10.6f, 1, 110, true},
        {"4 % larger in a heading class, indented", 10.4f, 1, 110, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The walk is tested with article sorting switched on in addition to the default features.
        KVNPage* page = Empty(KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ARTICLE_SORTING);
        AddStat("Times", 10);
        AddStat("Helvetica", c.size)->fontClass = c.cls;
        Galley* head = AddLine(page, Box(c.left, 520, 400, 532), "A Line Set Above", c.size,
                               "Helvetica", c.cls ? uint32_t(KVN_LINE_HEADING) : 0u);
        Galley* body = AddBody(page);
        // The size walk decides, not a link to the body.
        ASSERT_FALSE(galleysShouldChain(head, body));
        ASSERT_EQ(storiesFindHeadlines(page), 0);
        if (!c.headline) {
            EXPECT_EQ(body->headlineCount, 0);
            // The index is the place of the nearest headline in the list, so it is one less than
            // the count: -1 without any, 0 here with one, and 1 in the kicker test with two.
            EXPECT_EQ(body->headlineIndex, -1);
            EXPECT_FALSE(head->paras[0]->flags & KVN_LINE_HEADLINE);
            continue;
        }
        ASSERT_EQ(body->headlineCount, 1);
        EXPECT_EQ(body->headlines[0], head);
        EXPECT_EQ(body->headlineIndex, 0);
        EXPECT_TRUE(head->paras[0]->flags & KVN_LINE_HEADLINE);
    }
}

// A kicker in a bold body-sized heading font between the headline and the
// body: smaller than the body's size plus 5 %, it is taken only flush left
// and at most two lines long, and the walk up to the headline ends at it
// otherwise.
TEST_F(HeadlineWalkTest, AShortFlushLeftKickerUnderTheHeadlineIsTaken) {
    struct Case {
        const char* what;
        int lines;
        float left;
        bool taken;
    };
    // The kicker has the body's size of 10, under the 10.5 that would let it in by size. The last
    // two cases each break one of the two remaining conditions.
    const Case cases[] = {
        {"two lines flush left", 2, 100, true},
        {"three lines flush left", 3, 100, false},
        {"two lines indented", 2, 110, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty(KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ARTICLE_SORTING);
        AddStat("Times", 10);
        AddStat("Helvetica", 24)->fontClass = 1;
        // A heading class of its own, but no larger than the body, so that the class alone cannot
        // get the kicker taken.
        AddStat("Times-Bold", 10)->fontClass = 2;
        Galley* head = AddLine(page, Box(100, 560, 400, 590), "The Headline", 24, "Helvetica",
                               KVN_LINE_HEADING);
        std::vector<std::string> kickerLines(size_t(c.lines), "Kicker words");
        // Twelve points a line from a fixed bottom at 516: two lines reach 540 and three reach
        // 552, both still under the headline, which starts at 560.
        Galley* kicker = AddGalley(page, Box(c.left, 516, 400, 516 + 12 * float(c.lines)),
                                   {ParaSpec{kickerLines, 10, "Times-Bold", KVN_LINE_HEADING}});
        Galley* body = AddBody(page);
        ASSERT_EQ(storiesFindHeadlines(page), 0);
        if (!c.taken) {
            // Not even the headline is found: a refused kicker stops the walk, so the larger line
            // above it is never reached.
            EXPECT_EQ(body->headlineCount, 0);
            continue;
        }
        ASSERT_EQ(body->headlineCount, 2);
        EXPECT_EQ(body->headlines[0], head);  // the farthest first
        EXPECT_EQ(body->headlines[1], kicker);
        EXPECT_EQ(body->headlineIndex, 1);
        EXPECT_TRUE(head->paras[0]->flags & KVN_LINE_HEADLINE);
        EXPECT_TRUE(kicker->paras[0]->flags & KVN_LINE_HEADLINE);
    }
}

TEST_F(CaptionTest, AOneCharacterParagraphBehindAnObstacleSplitsItsGalley) {
    struct Case {
        const char* what;
        const char* last;
        bool obstacle;
        bool split;
    };
    // The picture's words lie between the two paragraphs only in the first and third case, and the
    // foot is a single character only in the first two. The galley splits where both hold.
    const Case cases[] = {
        {"\"A\" behind a picture's galley", "A", true, true},
        {"\"A\" with nothing between", "A", false, false},
        {"\"AB\" behind a picture's galley", "AB", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty();
        Galley* q = AddGalley(page, Box(100, 300, 300, 600),
                              {ParaSpec{{"text before", "the picture"}}, ParaSpec{{c.last}}});
        // The second paragraph sits at the foot, far below the first.
        Line* lastLine = q->paras[1];
        const DPRect foot = Box(100, 300, 120, 312);
        // The line's quad and the paragraph's box are moved together; left apart, the line and its
        // paragraph would claim different places. The space from 312 to 400 becomes free for the
        // obstacle at 330 to 390.
        quadFromRect(&lastLine->quad, &foot);
        lastLine->paragraph->box = foot;
        const DPRect firstBox = Box(100, 400, 300, 600);
        q->paras[0]->paragraph->box = firstBox;
        Galley* obstacle = nullptr;
        if (c.obstacle) obstacle = AddLine(page, Box(120, 330, 280, 390), "Picture words");
        ASSERT_EQ(pageSplitGalleysAtObstacles(page), 0);
        const int32_t galleys = page->galleyInfo->count;
        // One galley, or two with the obstacle, and one more if it was split: 3, 1 and 2 in the
        // three cases.
        EXPECT_EQ(galleys, (c.obstacle ? 2 : 1) + (c.split ? 1 : 0));
        EXPECT_EQ(q->paraCount, c.split ? 1 : 2);
        if (!c.split) continue;
        // The original galley keeps the rear part. Pointers to it held elsewhere therefore now
        // mean the paragraph at the foot, and its box has shrunk to end at 312.
        EXPECT_EQ(q->paras[0], lastLine);
        EXPECT_EQ(q->item.box.top, 312);
        // The front part becomes a new galley at the end of the page's array, not next to the
        // galley it came from, so the array is not in reading order after the pass.
        Galley* front = asGalley(page->galleyInfo->galleys[galleys - 1]);
        ASSERT_NE(front, obstacle);
        ASSERT_EQ(front->paraCount, 1);
        EXPECT_EQ(front->item.box.top, 600);
        EXPECT_EQ(front->item.box.bottom, 400);
        EXPECT_EQ(front->index, galleys - 1);
    }
}

TEST_F(CaptionTest, SplitFrontKeepsOneParagraphGalleysWhole) {
    KVNPage* page = Empty();
    Galley* one = AddLine(page, Box(100, 500, 300, 520), "alone");
    Galley* front = nullptr;
    Galley* rest = nullptr;
    // With one paragraph there is nothing to cut: the galley itself comes back as the front, the
    // rest is null and no galley is added.
    ASSERT_EQ(galleySplitFront(one, 1, &front, &rest), 0);
    EXPECT_EQ(front, one);
    EXPECT_EQ(rest, nullptr);
    Galley* three = AddGalley(page, Box(100, 300, 300, 400),
                              {ParaSpec{{"a"}}, ParaSpec{{"b"}}, ParaSpec{{"c"}}});
    // The first two paragraphs move to a new galley and the third stays in the old one. Both
    // results are written again, since they still hold the values of the call before.
    ASSERT_EQ(galleySplitFront(three, 2, &front, &rest), 0);
    EXPECT_EQ(rest, three);
    ASSERT_NE(front, three);
    EXPECT_EQ(front->paraCount, 2);
    EXPECT_EQ(three->paraCount, 1);
    // The vacated place behind the last paragraph has to be cleared, so the moved lines are not
    // reachable from two galleys.
    EXPECT_EQ(three->paras[1], nullptr);
    // The single galley, the one that was split and the new front part; the first call added none.
    EXPECT_EQ(page->galleyInfo->count, 3);
}

TEST_F(CaptionTest, FootnoteLinesAreMarkedByTheirNumbers) {
    struct Case {
        const char* what;
        const char* text;
        const char* font;
        float smallerWord;  // the size of the second word, 0 for the line's
        bool marked;
    };
    // Each case after the first spoils one condition of the first: the size of the word that
    // follows, a known number, the reference font and the length of the first word.
    const Case cases[] = {
        {"a known number in the reference font", "1 The note text", "Helvetica", 0, true},
        {"a smaller word after the number", "1 The note text", "Helvetica", 5, false},
        {"a number without a footnote text", "9 The note text", "Helvetica", 0, false},
        {"another font", "1 The note text", "Times", 0, false},
        {"a five-character first word", "12345 The note", "Helvetica", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVNPage* page = Empty();
        // Only Helvetica is marked as the reference font; Times gets a statistic of the same size,
        // so the case with another font differs in the mark alone.
        AddStat("Helvetica", 6)->refFont = 1;
        AddStat("Times", 6);
        const ichar one[] = {'1', 0}, longer[] = {'1', '2', '3', '4', '5', 0};
        const int32_t n = footnoteTextAdd(doc, one);
        // "12345" is registered as well, so the last case is refused for its length and not
        // because the number is unknown.
        ASSERT_GT(footnoteTextAdd(doc, longer), 0);
        Galley* g = AddGalley(page, Box(100, 100, 400, 130),
                              {ParaSpec{{c.text, "more of the note"}, 6, c.font}});
        if (c.smallerWord > 0) g->paras[0]->words[1]->size = c.smallerWord;
        ASSERT_EQ(pageMarkFootnoteLines(page), 0);
        const uint32_t flags = g->paras[0]->flags;
        EXPECT_EQ((flags & KVN_LINE_FOOTNOTE) != 0, c.marked);
        // A marked word carries the number that footnoteTextAdd returned for its text, which links
        // it to that footnote; otherwise it stays 0.
        EXPECT_EQ(g->paras[0]->words[0]->refNumber, c.marked ? n : 0);
        // Only the line with the number is marked, not the rest of the note under it.
        EXPECT_FALSE(g->paras[0]->next->flags & KVN_LINE_FOOTNOTE);
    }
}

// ---------------------------------------------------------------------------
// A whole page

// Body text at the top, an 8 x 8 grey image shown 200 points square and a
// one-line caption under it, flush with its left edge, in the body's font.
std::string CaptionedPicture() {
    std::string content;
    for (int i = 0; i < 4; i++)
        content += "BT /F1 10 Tf 60 " + std::to_string(740 - 12 * i) +
                   " Td (Body text of the page runs on over several lines here) Tj ET\n";
    // Eight by eight samples of one byte make exactly the 64 bytes that follow ID. Another count
    // would not fit the stated size, and a run of one letter cannot contain the EI that ends the
    // image.
    content += "q 200 0 0 200 100 400 cm BI /W 8 /H 8 /BPC 8 /CS /G ID\n" + std::string(64, 'Z') +
               "\nEI Q\n";
    // The baseline is 14 points under the picture's bottom at 400, and x is the picture's left
    // edge.
    content += "BT /F1 10 Tf 100 386 Td (Figure 1 The picture above) Tj ET\n";
    return content;
}

TEST_F(CaptionTest, AOneLineCaptionUnderAPictureIsMarked) {
    const uint32_t features = KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_CAPTIONS;
    // The same content is analysed twice in this test, with and without the caption feature, so
    // the feature bit is the only difference.
    OpenDoc(Pages({CaptionedPicture()}, "/MediaBox [0 0 600 800]"), features);
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    PicItem* pic = asPicture(page->pictures);
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(pic->captionCount, 1);
    ASSERT_EQ(ListLength(pic), 1);
    const Galley* caption = pic->captions->galley;
    EXPECT_EQ(caption->picture, &pic->item);
    EXPECT_EQ(caption->item.entity, kvnEntityGetId(runway, "Caption"));
    EXPECT_TRUE(caption->paras[0]->flags & KVN_LINE_CAPTION);
    // The captions are the exception: the body text above the picture must come out without the
    // flag.
    for (int32_t i = 0; i < page->galleyInfo->count; i++) {
        const Galley* g = asGalley(page->galleyInfo->galleys[i]);
        if (g != caption) {
            EXPECT_FALSE(g->paras[0]->flags & KVN_LINE_CAPTION);
        }
    }
    // Without the feature nothing is a caption.
    OpenDoc(Pages({CaptionedPicture()}, "/MediaBox [0 0 600 800]"), KVN_DOC_FEATURES_DEFAULT);
    page = Page(0);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    // The picture must still be found, or an empty caption list would prove nothing.
    ASSERT_NE(asPicture(page->pictures), nullptr);
    EXPECT_EQ(asPicture(page->pictures)->captions, nullptr);
}

// Wider text right under the caption: the caption's score keeps it out of
// the caption's galley.
TEST_F(CaptionTest, TextUnderACaptionStartsAGalleyOfItsOwn) {
    std::string content = CaptionedPicture();
    // Baselines at 368, 356 and 344, the first 18 points under the caption's and flush with it, so
    // that by position alone the text could go on from the caption.
    for (int i = 0; i < 3; i++)
        content += "BT /F1 10 Tf 100 " + std::to_string(368 - 12 * i) +
                   " Td (Text after the figure goes on and on across the whole width of it all) "
                   "Tj ET\n";
    struct Case {
        uint32_t features;
        int32_t galleys;
    };
    // Without captions the page has the body text and one galley of caption and text together.
    // With them the caption stands alone, which makes three.
    const Case cases[] = {{KVN_DOC_FEATURES_DEFAULT, 2},
                          {KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_CAPTIONS, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"), c.features);
        KVNPage* page = Page(0);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        ASSERT_NE(page->galleyInfo, nullptr);
        EXPECT_EQ(page->galleyInfo->count, c.galleys);
        // Place 1 is the galley after the body text at the top; it begins with the caption in both
        // cases and has a second paragraph only when the text was joined to it.
        const Galley* caption = asGalley(page->galleyInfo->galleys[1]);
        EXPECT_EQ(caption->paraCount, c.galleys == 3 ? 1 : 2);
    }
}

TEST_F(CaptionTest, PdfbenchNamesThePictureOfEachCaption) {
    writeTextFile(at("captioned.pdf"), Pages({CaptionedPicture()}, "/MediaBox [0 0 600 800]"));
    char features[32];
    // Written in hexadecimal for the command's --features.
    snprintf(features, sizeof features, "%x", KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_CAPTIONS);
    ProcResult out = procRun({std::string(ZV_BIN_DIR) + "/pdfbench", "analyse", "--features",
                              features, at("captioned.pdf")});
    ASSERT_EQ(out.status, 0) << out.err;
    std::istringstream lines(out.out);
    std::vector<std::string> caps;
    std::string captionGalley, captionLine;
    for (std::string line; std::getline(lines, line);) {
        // Lines are told apart by how they begin: "cap " pairs a picture with its caption's
        // galley, "g " is a galley and "l " a line of text.
        if (line.rfind("cap ", 0) == 0) caps.push_back(line);
        if (line.rfind("g ", 0) == 0 && line.find("entity=Caption") != std::string::npos)
            captionGalley = line;
        if (line.rfind("l ", 0) == 0 && line.find("Figure 1") != std::string::npos)
            captionLine = line;
    }
    ASSERT_EQ(caps.size(), 1u) << out.out;
    ASSERT_FALSE(captionGalley.empty()) << out.out;
    // The number between "g " and the next blank, so a line starting "g 1 " gives "1". The cap
    // line must name that galley after picture 0.
    const std::string index = captionGalley.substr(2, captionGalley.find(' ', 2) - 2);
    EXPECT_EQ(caps[0], "cap 0 " + index);
    unsigned flags = 0;
    float box[5];
    ASSERT_EQ(sscanf(captionLine.c_str(), "l %f %f %f %f %f %x", &box[0], &box[1], &box[2], &box[3],
                     &box[4], &flags),
              6)
        << captionLine;
    // The sixth field is printed in hexadecimal and uses the same bits as the library's line
    // flags, so it can be tested with the constant.
    EXPECT_TRUE(flags & KVN_LINE_CAPTION) << captionLine;
}

// A galley left without paragraphs, in an entity that links to images, beside
// a picture: the side passes must pass it over, not read its first line.
TEST_F(CaptionTest, AnEmptyImageLinkedGalleyBesideAPictureIsPassedOver) {
    KVNPage* page = Empty();
    PicItem* pic = AddPicture(page, Box(300, 400, 500, 600));
    // No paragraphs at all: the galley has a box and a place in the page's array, but its
    // paragraph count is 0 and there is no first line to read.
    Galley* left = AddGalley(page, Box(210, 450, 290, 550), {});
    Galley* right = AddGalley(page, Box(510, 450, 590, 550), {});
    ASSERT_TRUE(kvnEntityLinksToImage(runway, Entity("Caption")));
    // Without an entity that links to images the passes could leave the galleys out sooner, and
    // the empty paragraph list would not be put to the test.
    left->item.entity = right->item.entity = Entity("Caption");
    ASSERT_EQ(pageFindCaptions(page), 0);
    EXPECT_EQ(pictureFindCaption(&pic->item, left), nullptr);
    EXPECT_EQ(pictureFindCaption(&pic->item, right), nullptr);
}

// Under a picture a galley need only lie within the picture's width, whatever
// zone it fell into.
TEST_F(CaptionTest, ALineUnderAPictureInAnotherZoneIsACandidate) {
    KVNPage* page = Empty();
    PicItem* pic = AddPicture(page, Box(100, 400, 300, 600));
    // Set by hand, since no zones are worked out on this page; the two numbers only need to
    // differ.
    pic->item.zone = 1;
    Galley* g = AddLine(page, Box(100, 380, 250, 392), "Figure one");
    g->item.zone = 2;
    ASSERT_EQ(pageFindCaptions(page), 0);
    ASSERT_NE(pictureFindCaption(&pic->item, g), nullptr);
    EXPECT_EQ(pictureFindCaption(&pic->item, g)->kind, KVN_CAPTION_BELOW);
}

// The text above and below a quotation is compared by the last line's
// size (its first plain word), not by the size its last word ends in.
TEST_F(CaptionTest, BreakOutTextComparesTheSizeOfTheLineAbove) {
    KVNPage* page = Empty();
    AddStat("Times", 10);
    AddStat("Helvetica", 16);
    Galley* above = AddGalley(page, Box(100, 500, 300, 600),
                              {ParaSpec{{"body text above", "more body text", "and more"}}});
    // The last line above ends in a larger word of the same font.
    above->paras[0]->next->next->currentSize = 16;
    Galley* quote = AddGalley(
        page, Box(120, 440, 280, 480),
        {ParaSpec{{"\"Words set large", "in the column\""}, 16, "Helvetica", KVN_LINE_HEADING}});
    AddGalley(page, Box(100, 300, 300, 430),
              {ParaSpec{{"body text below", "more body text", "and more"}}});
    // The last line above now has size 10 but ends in 16, while the text below has 10. Only a
    // comparison by the line's size sees one column running on around the quotation and marks it.
    const int32_t entity = Entity("BreakOut");
    ASSERT_EQ(galleyIsHeadline(quote), 1);
    ASSERT_EQ(pageMarkBreakOuts(page, entity), 0);
    EXPECT_EQ(quote->item.entity, entity);
}

}  // namespace
