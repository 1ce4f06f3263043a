// Replay of text edit journal records made by hand (this system records
// none): deleted chars put back with one reflow after the last of a run,
// inserted chars taken out, a reflow record marking its line, and records
// whose places are gone changing nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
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

}  // namespace
