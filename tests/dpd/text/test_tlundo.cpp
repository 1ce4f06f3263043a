// Replay of text edit journal records made by hand (this system records
// none): deleted chars put back with one reflow after the last of a run,
// inserted chars taken out, a reflow record marking its line, and records
// whose places are gone changing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

// A record packed as the recorders pack it: the kind, then the fields.
class Packed {
public:
    explicit Packed(uint8_t kind) { bytes_.push_back(kind); }
    template <typename T>
    Packed& put(const T& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes_.insert(bytes_.end(), p, p + sizeof v);
        return *this;
    }
    DPTLUndoEntry Entry(DPVisObj* obj) const {
        return DPTLUndoEntry{DP_TL_UNDO_JOURNAL, obj, bytes_.data(), int32_t(bytes_.size()), 0};
    }

private:
    std::vector<uint8_t> bytes_;
};

class UndoReplayTest : public GalleyFitTest {
protected:
    DPTextGroupObj* g = nullptr;
    DPTLine* line = nullptr;

    void MakeLine() {
        Make({{{100, 700, "Alpha"}}});
        g = Galleys(pages[0]).at(0);
        line = g->firstLine;
        ASSERT_EQ(Text(line), "Alpha");
    }
    // The record of deleting the char at the index, the char taken out.
    Packed Delete(int32_t index) {
        DPVisObj* chr = line->chars[index];
        DPVisObj* next = index + 1 < line->count ? line->chars[index + 1] : nullptr;
        DPVisObj* prev = index > 0 ? line->chars[index - 1] : nullptr;
        Packed p(DP_TL_JOURNAL_DELETE);
        p.put(line).put(index).put(chr).put(next).put(prev);
        EXPECT_EQ(dpTLRemoveChar(line, index), 0);
        return p;
    }
};

// Two deletes replayed newest first: the first waits for the second, which
// puts its char back and breaks the paragraph again once.
TEST_F(UndoReplayTest, TwoDeletesOneReflow) {
    MakeLine();
    Packed p = Delete(2);  // "Alha"
    Packed h = Delete(2);  // "Ala"
    ASSERT_EQ(Text(line), "Ala");
    DPTLUndoEntry newest = h.Entry(nullptr), older = p.Entry(nullptr);
    newest.pageNum = 3;
    DPTLUndoResult result{};
    result.reflowMode = 1;
    const int32_t layouts = g->layoutCount;
    ASSERT_EQ(dpTLUndoReplay(&newest, &result, &older), 0) << kvnErrorText();
    EXPECT_EQ(Text(line), "Alha");
    EXPECT_EQ(g->layoutCount, layouts) << "no reflow before the last delete";
    EXPECT_EQ(result.pageNum, 3);
    EXPECT_EQ(result.line, line);
    ASSERT_EQ(dpTLUndoReplay(&older, &result, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(Text(line), "Alpha");
    EXPECT_GT(g->layoutCount, layouts);
    EXPECT_EQ(result.start, line->chars[2]);
    // Laid out again: each char starts where the one before it ends.
    for (int32_t i = 1; i < line->count; i++)
        EXPECT_GT(dpTextGetMatrix(line->chars[i])->e, dpTextGetMatrix(line->chars[i - 1])->e);
}

// A reflow record marks its line and hands its mode to the result.
TEST_F(UndoReplayTest, ReflowRecordMarksTheLine) {
    MakeLine();
    line->needsReflow = 0;
    Packed r(DP_TL_JOURNAL_REFLOW);
    r.put(line).put(line).put(line->chars[0]).put(line->chars[0]).put(int32_t(1));
    DPTLUndoEntry e = r.Entry(line->chars[0]);
    DPTLUndoResult result{};
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_TRUE(line->needsReflow);
    EXPECT_EQ(result.needsReflow, 1);
    EXPECT_EQ(result.reflowMode, 1);
}

// Places that are gone: a delete whose next and previous chars have both
// left the chain, a record cut short, an entry of another code and a kind
// above 20 change nothing and answer 0.
TEST_F(UndoReplayTest, GonePlacesRestoreNothing) {
    MakeLine();
    Packed gone = Delete(2);        // 'p', between 'l' and 'h'
    Packed neighbours = Delete(1);  // 'l'
    (void)neighbours;
    Packed next = Delete(1);  // 'h'
    (void)next;
    ASSERT_EQ(Text(line), "Aa");
    Packed shortRecord(DP_TL_JOURNAL_DELETE);
    shortRecord.put(line);
    Packed unknown(21);
    unknown.put(line);
    DPTLUndoEntry otherCode = gone.Entry(nullptr);
    otherCode.code = DP_TL_UNDO_CHAR_ARRAY;
    const DPTLUndoEntry entries[] = {gone.Entry(nullptr), shortRecord.Entry(nullptr),
                                     unknown.Entry(nullptr), otherCode};
    for (const DPTLUndoEntry& e : entries) {
        DPTLUndoResult result{};
        EXPECT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
        EXPECT_EQ(Text(line), "Aa");
        EXPECT_EQ(result.line, nullptr);
    }
    DPTLUndoResult result{};
    EXPECT_NE(dpTLUndoReplay(nullptr, &result, nullptr), 0);
}

// Inserts replayed: a char inserted is taken out again; while the next
// entry is an insert too, nothing is reflowed.
TEST_F(UndoReplayTest, InsertTakenOut) {
    MakeLine();
    DPVisObj* h = line->chars[3];
    Packed ins(DP_TL_JOURNAL_INSERT);
    ins.put(line).put(int32_t(3)).put(h).put(line->chars[4]).put(line->chars[2]);
    DPTLUndoEntry e = ins.Entry(h), more = ins.Entry(h);
    DPTLUndoResult result{};
    const int32_t layouts = g->layoutCount;
    ASSERT_EQ(dpTLUndoReplay(&e, &result, &more), 0);
    EXPECT_EQ(Text(line), "Alpa");
    EXPECT_EQ(g->layoutCount, layouts);
    EXPECT_EQ(result.line, line);
    EXPECT_EQ(result.count, 3);
    // The same char again: no longer in the chain, nothing happens.
    ASSERT_EQ(dpTLUndoReplay(&e, &result, &more), 0);
    EXPECT_EQ(Text(line), "Alpa");
}

// Make-spares taken back: the run leaves the galley's spare list and
// follows the galley's end line again.
TEST_F(UndoReplayTest, SparesLinkedBackIn) {
    Make({{{100, 700, "aa"}, {100, 686, "bb"}, {100, 672, "cc"}}});
    g = Galleys(pages[0]).at(0);
    auto lines = Lines(g);
    ASSERT_EQ(lines.size(), 3u);
    dpGalleyMakeSpareLines(lines[1], lines[2]);
    ASSERT_EQ(dpGalleyGetNumTLines(g), 1);
    Packed r(DP_TL_JOURNAL_MAKE_SPARES);
    r.put(lines[1]).put(lines[2]);
    DPTLUndoEntry e = r.Entry(nullptr);
    DPTLUndoResult result{};
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_EQ(Lines(g), lines);
    EXPECT_EQ(g->spare, nullptr);
    EXPECT_EQ(g->spareCount, 0);
    EXPECT_EQ(lines[2]->next, nullptr);
    // Replayed again: the run is no longer spare, nothing changes.
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_EQ(Lines(g), lines);
}

// Galley links taken back: a link made again between two galleys' lines,
// and a record without a line cutting the other line loose to start its
// own chain; both galleys' boxes are reported.
TEST_F(UndoReplayTest, GalleyLinksRestored) {
    Make({{{100, 700, "One"}, {100, 300, "Two"}}});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 2u);
    DPTLine* a = galleys[0]->firstLine;
    DPTLine* b = galleys[1]->firstLine;
    struct Case {
        const char* name;
        DPTLine* line;
        int32_t lastInGalley;
        bool linked;
    } cases[] = {
        {"link", a, 0, true}, {"cut", nullptr, 0, false}, {"from the galley end", a, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packed r(DP_TL_JOURNAL_GALLEY_LINK);
        r.put(c.line).put(b).put(c.lastInGalley);
        DPTLUndoEntry e = r.Entry(nullptr);
        DPTLUndoResult result{};
        ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
        EXPECT_EQ(a->next == b, c.linked);
        EXPECT_EQ(b->prev == a, c.linked);
        EXPECT_EQ(dpTLChainCountGalleys(a), c.linked ? 2 : 1);
        EXPECT_FALSE(rectIsEmpty(&result.second));
    }
}

// A snapshot taken back: every line of the galley gets its chars, counts
// and baselines back, the galley's children follow the lines again, and a
// line gained since goes to the spares.
TEST_F(UndoReplayTest, SnapShotRestoresTheGalley) {
    Make({{{100, 700, "aa"}, {100, 686, "bb"}, {100, 672, "cc"}}});
    g = Galleys(pages[0]).at(0);
    auto lines = Lines(g);
    ASSERT_EQ(lines.size(), 3u);
    Packed r(DP_TL_JOURNAL_SNAPSHOT);
    int32_t chars = 0;
    for (DPTLine* l : lines) chars += l->count;
    r.put(lines[0]).put(int32_t(lines.size())).put(chars).put(g->layoutCount).put(lines[2]->next);
    for (DPTLine* l : lines)
        for (int32_t i = 0; i < l->count; i++) r.put(l->chars[i]);
    for (DPTLine* l : lines) r.put(l->count);
    for (DPTLine* l : lines) r.put(l->baseline);
    DPVisObj* a = lines[0]->chars[0];
    ASSERT_EQ(dpTLRemoveChar(lines[0], 0), 0);
    lines[1]->baseline -= 5;
    ASSERT_NE(dpGalleyAddLine(g, lines[2]), nullptr);
    ASSERT_EQ(dpGalleyGetNumTLines(g), 4);
    const int32_t spares = g->spareCount;

    DPTLUndoEntry e = r.Entry(g);
    DPTLUndoResult result{};
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(Lines(g), lines);
    EXPECT_EQ(Text(lines[0]), "aa");
    EXPECT_EQ(lines[0]->chars[0], a);
    EXPECT_FLOAT_EQ(lines[1]->baseline, 686);
    EXPECT_EQ(g->spareCount, spares + 1);
    EXPECT_EQ(dpGroupGetFirstChild(g), a);
    // The children follow the lines' chars.
    DPVisObj* c = dpGroupGetFirstChild(g);
    for (DPTLine* l : lines)
        for (int32_t i = 0; i < l->count; i++, c = c ? c->next : nullptr) EXPECT_EQ(c, l->chars[i]);
    EXPECT_TRUE(lines[2]->needsReflow);
}

// A snapshot record whose counts its bytes cannot hold (a char count near
// the int32 limit, or line counts that overflow when added) restores
// nothing and allocates nothing for them.
TEST_F(UndoReplayTest, SnapShotCountsBeyondTheRecordRestoreNothing) {
    MakeLine();
    const int32_t generation = g->layoutCount;
    struct Case {
        int32_t chars;
        std::vector<int32_t> counts;
    };
    // Three line counts whose sum wraps an int32 round to 3.
    for (const Case& c : {Case{0x7ffffff0, {1, 1, 1}}, Case{3, {0x7fffffff, 0x7fffffff, 5}}}) {
        Packed r(DP_TL_JOURNAL_SNAPSHOT);
        r.put(line).put(int32_t(c.counts.size())).put(c.chars).put(generation + 7).put(line->next);
        for (int32_t i = 0; i < 3; i++) r.put(line->chars[0]);
        for (int32_t n : c.counts) r.put(n);
        for (size_t i = 0; i < c.counts.size(); i++) r.put(700.0f);
        DPTLUndoEntry e = r.Entry(g);
        DPTLUndoResult result{};
        EXPECT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0) << c.chars;
        EXPECT_EQ(Text(line), "Alpha") << c.chars;
        EXPECT_EQ(g->layoutCount, generation) << c.chars;
    }
}

// An indent taken back moves the paragraph by minus the recorded change
// and asks for a reflow; a line record cuts the line out of its chain and
// frees it.
TEST_F(UndoReplayTest, IndentAndLineRecords) {
    Make({{{100, 700, "aa"}, {100, 686, "bb"}, {100, 672, "cc"}}});
    g = Galleys(pages[0]).at(0);
    auto lines = Lines(g);
    ASSERT_EQ(lines.size(), 3u);
    EndPara(lines[0]);
    Packed indent(DP_TL_JOURNAL_INDENT);
    indent.put(lines[0])
        .put(static_cast<void*>(nullptr))
        .put(-12.0f)
        .put(int16_t(0))
        .put(int32_t(0));
    DPTLUndoEntry e = indent.Entry(nullptr);
    DPTLUndoResult result{};
    lines[0]->needsReflow = 0;
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0) << kvnErrorText();
    EXPECT_NEAR(dpTLGetParaReal(lines[0], "StartIndent"), 12, 1e-3);
    EXPECT_TRUE(lines[0]->needsReflow);
    EXPECT_EQ(result.needsReflow, 1);

    Packed cut(17);
    cut.put(lines[1]);
    e = cut.Entry(nullptr);
    result = DPTLUndoResult{};
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_EQ(Lines(g), (std::vector<DPTLine*>{lines[0], lines[2]}));
    EXPECT_EQ(lines[1]->count, 0);
    EXPECT_EQ(result.linesFreed, 1);
    EXPECT_FALSE(rectIsEmpty(&result.dirty));
}

// A galley-snapshot record gives the galley group its recorded state back
// (alignment, box, scale, counts); its links into the display list, the
// galley list and the chain stay as they are. A record too short for the
// copy changes nothing.
TEST_F(UndoReplayTest, GalleySnapShotRestoresTheGroup) {
    MakeLine();
    const DPTextGroupObj before = *g;
    Packed full(DP_TL_JOURNAL_GALLEY_SNAPSHOT);
    full.put(line).put(before);
    Packed cut(DP_TL_JOURNAL_GALLEY_SNAPSHOT);
    cut.put(line).put(int64_t(0));
    g->vAlign = 'B';
    g->layoutCount += 3;
    g->textScale = 0.8;
    g->bbox.left -= 10;
    g->galleyId += 5;
    DPTLUndoResult result{};
    DPTLUndoEntry e = cut.Entry(g);
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_EQ(g->vAlign, 'B');
    e = full.Entry(g);
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_EQ(g->vAlign, before.vAlign);
    EXPECT_EQ(g->layoutCount, before.layoutCount);
    EXPECT_EQ(g->textScale, before.textScale);
    EXPECT_FLOAT_EQ(g->bbox.left, before.bbox.left);
    EXPECT_EQ(g->galleyId, before.galleyId);
    EXPECT_EQ(g->firstLine, line);
    EXPECT_EQ(g->firstChild, before.firstChild);
    EXPECT_EQ(g->next, before.next);
    EXPECT_EQ(Text(line), "Alpha");
}

// A galley made by the edit (new-galley) or rebuilt by it goes again: the
// page's galley list and display list are as before the edit, its lines
// freed. A galley that no longer heads the list is left alone.
TEST_F(UndoReplayTest, NewGalleyTakenAway) {
    for (uint8_t kind : {DP_TL_JOURNAL_NEW_GALLEY, DP_TL_JOURNAL_REBUILD_GALLEY}) {
        SCOPED_TRACE(int(kind));
        MakeLine();
        DPPage* page = pages[0];
        const size_t galleys = Galleys(page).size();
        DPVisObj* head = page->galleys;
        DPRect box{500, 300, 300, 500};  // top, left, bottom, right
        DPTLine* made = dpPageNewGalley(page, &box, dpTextGetFont(line->chars[0]), nullptr, 12);
        ASSERT_NE(made, nullptr) << kvnErrorText();
        DPVisObj* galley = made->galley;
        ASSERT_EQ(page->galleys, galley);
        ASSERT_EQ(Galleys(page).size(), galleys + 1);
        // Packed as the edit recorder packs it: line, caret, char and its
        // neighbours.
        Packed r(kind);
        r.put(made).put(int32_t(0)).put(made->chars[0]).put(static_cast<DPVisObj*>(nullptr));
        r.put(static_cast<DPVisObj*>(nullptr));
        // Not the head of the list: nothing happens.
        Packed other(kind);
        other.put(line);
        DPTLUndoEntry e = other.Entry(nullptr);
        DPTLUndoResult result{};
        ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
        EXPECT_EQ(Galleys(page).size(), galleys + 1);
        EXPECT_EQ(result.linesFreed, 0);
        e = r.Entry(nullptr);
        ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0) << kvnErrorText();
        EXPECT_EQ(result.linesFreed, 1);
        EXPECT_EQ(page->galleys, head);
        EXPECT_EQ(Galleys(page).size(), galleys);
        EXPECT_FALSE(dpPageHasVisObj(page, galley));
        EXPECT_EQ(made->count, 0);
        EXPECT_EQ(Text(line), "Alpha");
        EXPECT_EQ(line->next == nullptr || line->next->galley == line->galley, true);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// A galley split after each paragraph, the split taken back: one galley
// again with every line, its chars its children in line order, its quad
// reaching down to the last line again.
TEST_F(UndoReplayTest, SplitGalleysTakenBack) {
    Make({{{100, 700, "aa"}, {100, 686, "bb"}, {100, 672, "cc"}}});
    g = Galleys(pages[0]).at(0);
    auto lines = Lines(g);
    ASSERT_EQ(lines.size(), 3u);
    EndPara(lines[0]);
    EndPara(lines[2]);
    const DPQuad quad = g->quad;
    ASSERT_EQ(dpGalleySplitParas(g), 0) << kvnErrorText();
    ASSERT_EQ(Galleys(pages[0]).size(), 2u);
    ASSERT_NE(lines[1]->galley, lines[0]->galley);
    // The split of the newest galley's record: the line before it and its
    // first line.
    Packed r(DP_TL_JOURNAL_SPLIT_GALLEYS);
    r.put(lines[0]).put(lines[1]);
    DPTLUndoEntry e = r.Entry(g);
    DPTLUndoResult result{};
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0) << kvnErrorText();
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    EXPECT_EQ(galleys[0], g);
    EXPECT_EQ(pages[0]->galleys, static_cast<DPVisObj*>(g));
    EXPECT_EQ(Lines(g), lines);
    EXPECT_EQ(result.line, lines[0]);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ((&quad.p0)[k].y, (&g->quad.p0)[k].y) << k;
    DPVisObj* c = dpGroupGetFirstChild(g);
    for (DPTLine* l : lines)
        for (int32_t i = 0; i < l->count; i++, c = c ? c->next : nullptr) EXPECT_EQ(c, l->chars[i]);
    // Replayed again: the lines are one galley's, nothing to give back.
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_EQ(Lines(g), lines);
}

// Two galleys joined into one (the second's lines moved into the first,
// the second out of the page), the join taken back: the second galley in
// its place in the display list again with its lines and chars, the first
// with its box and quad, the lines linked from one to the other.
TEST_F(UndoReplayTest, JoinGalleysTakenBack) {
    Make({{{100, 700, "One"}, {100, 300, "Two"}}});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 2u);
    DPTextGroupObj* a = galleys[0];
    DPTextGroupObj* b = galleys[1];
    DPTLine* aLast = dpGalleyGetEndTLine(a);
    DPTLine* bFirst = b->firstLine;
    ASSERT_EQ(bFirst->prev, nullptr);
    const DPRect box = a->bbox;
    const DPQuad quad = a->quad;
    DPVisObj* before = b->prev;
    Packed r(DP_TL_JOURNAL_JOIN_GALLEYS);
    r.put(aLast).put(bFirst).put(static_cast<DPVisObj*>(b)).put(before).put(box).put(quad);
    // The join, as an edit makes it.
    for (DPTLine* l = bFirst; l && l->galley == b; l = l->next) l->galley = a;
    dpTLLink(aLast, bFirst);
    b->firstLine = nullptr;
    dpGalleyReorderChars(a->firstLine);
    for (DPVisObj** at = &pages[0]->galleys; *at; at = &dpGalleyOf(*at)->nextGalley)
        if (*at == b) {
            *at = b->nextGalley;
            break;
        }
    dpVisListRemove(pages[0], b);
    DPRect both = box;
    rectUnion(&both, &both, &b->bbox);
    a->bbox = both;
    ASSERT_EQ(Galleys(pages[0]).size(), 1u);

    DPTLUndoEntry e = r.Entry(a);
    DPTLUndoResult result{};
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0) << kvnErrorText();
    ASSERT_EQ(Galleys(pages[0]).size(), 2u);
    EXPECT_TRUE(dpPageHasVisObj(pages[0], b));
    EXPECT_EQ(b->firstLine, bFirst);
    EXPECT_EQ(bFirst->galley, static_cast<DPVisObj*>(b));
    EXPECT_EQ(aLast->next, bFirst);
    EXPECT_EQ(dpTLChainCountGalleys(aLast), 2);
    EXPECT_FLOAT_EQ(a->bbox.bottom, box.bottom);
    EXPECT_FLOAT_EQ(a->bbox.top, box.top);
    // Reflowed from there: the chain reads as before, and whatever the
    // second galley's lines hold are its children, in order.
    std::string text;
    for (DPTLine* l = dpTLGetFirst(aLast); l; l = l->next) text += Text(l);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    EXPECT_EQ(text, "OneTwo");
    DPVisObj* c = dpGroupGetFirstChild(b);
    for (DPTLine* l = bFirst; l && l->galley == static_cast<DPVisObj*>(b); l = l->next)
        for (int32_t i = 0; i < l->count; i++, c = c ? c->next : nullptr) EXPECT_EQ(c, l->chars[i]);
    EXPECT_FALSE(rectIsEmpty(&result.dirty));
    // A record whose joined line is not in the line's galley changes nothing.
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_EQ(Galleys(pages[0]).size(), 2u);
}

// A tab stop's old position, leader and type come back and the line is
// marked for reflow; a record with a type no stop has changes nothing. A
// list-level record marks its line for reflow and sets the level again.
TEST_F(UndoReplayTest, TabStopAndListLevel) {
    MakeLine();
    EndPara(line);
    DPDict* stop = dpParaAddTab(dpTLGetParaDict(line, nullptr), 'L', 100);
    ASSERT_NE(stop, nullptr);
    Packed r(16);
    r.put(line).put(stop).put(100.0f).put(int32_t(0)).put(int32_t('L'));
    Packed bad(16);
    bad.put(line).put(stop).put(50.0f).put(int32_t(46)).put(int32_t('X'));
    dpTabSetPos(stop, 150);
    dpTabSetLeader(stop, 46);
    dpTabSetType(stop, 'R');
    line->needsReflow = 0;
    DPTLUndoResult result{};
    DPTLUndoEntry e = bad.Entry(nullptr);
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_FLOAT_EQ(dpTabGetPos(stop), 150);
    EXPECT_EQ(result.needsReflow, 0);
    e = r.Entry(nullptr);
    ASSERT_EQ(dpTLUndoReplay(&e, &result, nullptr), 0);
    EXPECT_FLOAT_EQ(dpTabGetPos(stop), 100);
    EXPECT_EQ(dpTabGetLeader(stop), 0);
    EXPECT_EQ(dpTabGetType(stop), 'L');
    EXPECT_EQ(result.needsReflow, 1);
    EXPECT_TRUE(line->needsReflow);

    Packed list(DP_TL_JOURNAL_LIST_LEVEL);
    list.put(line).put(static_cast<void*>(nullptr)).put(int32_t(0)).put(int16_t(0)).put(int32_t(0));
    line->needsReflow = 0;
    result = DPTLUndoResult{};
    e = list.Entry(nullptr);
    const int rc = dpTLUndoReplay(&e, &result, nullptr);
    // The answer is the list setter's: 0, or its refusal while bullets are
    // off.
    EXPECT_TRUE(rc == 0 || rc == 26) << rc;
    EXPECT_EQ(result.needsReflow, 1);
    EXPECT_TRUE(line->needsReflow);
}

}  // namespace
