// Paragraph styles of text lines in written content: the Para record and
// the line marks before a line's first char, the resource name of a line's
// paragraph, the space-after and squeeze statistics, the Parent-entry
// callback, and StatRecord buffers that are never written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlstyle.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/text/paratest.h"

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class TLStyleTest : public ParaChainTest {
protected:
    // One line per entry, its text shown at (100, y) in F1 at 10 points,
    // ended by the controls of its `ends` ("P" paragraph break, "L" line
    // break, "E" end char), linked into one chain.
    std::vector<DPTLine*> Lines(const std::vector<std::pair<std::string, float>>& texts,
                                const std::vector<std::string>& ends) {
        std::string content = "BT /F1 10 Tf";
        for (auto& [text, y] : texts)
            content += " 1 0 0 1 100 " + std::to_string(y) + " Tm (" + text + ") Tj";
        content += " ET";
        EXPECT_EQ(Parse(content, "/Font << /F1 10 0 R >>", {simpleFont()}), 0);
        std::vector<DPTLine*> lines;
        auto shown = Texts();
        for (size_t i = 0; i < texts.size() && i < shown.size(); i++) {
            DPVisObj* word = shown[i];
            DPTLine* line = Keep(dpTLCreate(page, &word, 1, nullptr));
            EXPECT_NE(line, nullptr);
            if (!line) break;
            for (char c : ends[i])
                Append(line, Control(line->chars[0], c == 'P' ? 10 : c == 'L' ? 13 : 1));
            if (!lines.empty()) dpTLLink(lines.back(), line);
            lines.push_back(line);
        }
        return lines;
    }
    // What the paragraph writer writes for the chars in turn (the galley
    // being written: the lines' own), with the results.
    std::string Write(const std::vector<DPVisObj*>& chars, std::vector<int>* results = nullptr,
                      bool fresh = true) {
        char* data = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&data, &size);
        if (fresh) page->writerState[1] = nullptr;
        for (DPVisObj* c : chars) {
            DPTLine* line = dpPageFindCharTLine(page, c, nullptr);
            page->lastGalleyWritten = line ? line->galley : nullptr;
            int rc = dpTLWriteParaStyle(out, page, c);
            if (results) results->push_back(rc);
        }
        fclose(out);
        std::string text(data, size);
        free(data);
        return text;
    }
    // Every char of the lines, in line order.
    static std::vector<DPVisObj*> Chars(const std::vector<DPTLine*>& lines) {
        std::vector<DPVisObj*> out;
        for (DPTLine* l : lines)
            for (int32_t i = 0; i < l->count; i++) out.push_back(l->chars[i]);
        return out;
    }
    // The page's temporary Para names given so far.
    DPDict* Resources() {
        if (!page->resources) page->resources = dpDictValueDict(page->pageDict, "Resources");
        return page->resources;
    }
};

// The record: written before the first char of a paragraph whose dict is
// not the one written last, in the four lines of its format, naming a
// temporary Para resource of the page; the dict loses StatRecord and its
// Parent joins the Para styles. Two paragraphs sharing a dict: one record,
// then only marks.
TEST_F(TLStyleTest, OneRecordForParagraphsSharingADict) {
    auto l = Lines({{"One", 700}, {"Two", 686}, {"Three", 672}}, {"P", "P", "P"});
    Galley(l, 0, 3, 1);
    DPDict* style = DocDict("<< /Type /Para /Name /Body /FontSize 10 >>");
    DPDict* shared = dpStyleNewLocal(style);
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(dpParaGetStatRecord(shared, 1), nullptr);
    SetPara(l[0], shared);
    SetPara(l[1], shared);
    DPDict* own = DocDict("<< /Type /Para /SpaceAfter 4 >>");
    SetPara(l[2], own);
    std::vector<int> results;
    std::string text = Write(Chars(l), &results);
    EXPECT_EQ(Count(text, "/VanduObject <<\n/Type /Para\n/Name /"), 2) << text;
    EXPECT_EQ(Count(text, ">> DP\n"), 2) << text;
    EXPECT_EQ(text.find("/VanduObject <<\n/Type /Para\n/Name /"), 0u) << text;
    // 1 for the first char of each record, 0 for every other char.
    std::vector<int> want(results.size(), 0);
    want[0] = 1;
    want[size_t(l[0]->count + l[1]->count)] = 1;
    EXPECT_EQ(results, want);
    // The names are the page's, and dpPageFindParaOfTLine finds them.
    const char* first = dpPageFindParaOfTLine(page, l[0]);
    const char* third = dpPageFindParaOfTLine(page, l[2]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_STRNE(first, third);
    EXPECT_STREQ(dpPageFindParaOfTLine(page, l[1]), first);
    EXPECT_NE(text.find(std::string("/Name /") + first + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("/Name /") + third + "\n"), std::string::npos) << text;
    // The page's Para resources take the names at the save.
    ASSERT_EQ(dpPageFlushTmpResources(page), 0);
    DPDict* paras = dpDictValueDict(Resources(), "Para");
    ASSERT_NE(paras, nullptr);
    EXPECT_EQ(dpDictValueDict(paras, first), shared);
    EXPECT_EQ(dpDictValueDict(paras, third), own);
    EXPECT_STREQ(dpPageFindParaOfTLine(page, l[2]), third);
    // StatRecord went with the write; the shared dict's Parent is a style.
    EXPECT_EQ(dpDictRawValue(shared, "StatRecord"), nullptr);
    EXPECT_EQ(dpStyleFindMatching(doc, "Para", style), style);
    // A line without a paragraph, or none listed: no name.
    auto open = Lines({{"Open", 700}}, {""});
    EXPECT_EQ(dpPageFindParaOfTLine(page, open[0]), nullptr);
    EXPECT_EQ(dpPageFindParaOfTLine(nullptr, l[0]), nullptr);
}

// The marks before a line's first char, once the paragraph's record is out:
// how the line before it ended, and the tab trailers it carries.
TEST_F(TLStyleTest, LineMarks) {
    struct Case {
        const char* name;
        std::vector<std::string> ends;
        bool softHyphen;
        bool tabTrailers;
        bool handBreakToWriter;  // the first of a run of breaks, as the run writer does
        const char* mark;        // before the second line, "" for none
    } cases[] = {
        {"a line that wraps", {"", "P"}, false, false, false, ""},
        {"after a line break", {"L", "P"}, false, false, false, "/LineBreak MP\n"},
        {"after a line break the caller marked", {"L", "P"}, false, false, true, ""},
        {"after two line breaks the caller marked", {"LL", "P"}, false, false, true, ""},
        {"after a soft hyphen", {"", "P"}, true, false, false, "/LineHyphen MP\n"},
        {"tab trailers", {"", "P"}, false, true, false, "/TabTrailers MP\n"},
        {"a line break and tab trailers", {"L", "P"}, false, true, false,
         "/LineBreak MP\n/TabTrailers MP\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = Lines({{"Hyph-", 700}, {"enated", 686}}, c.ends);
        ASSERT_EQ(l.size(), 2u);
        Galley(l, 0, 2, 1);
        SetPara(l[1], DocDict("<< /Type /Para >>"));
        if (c.softHyphen) dpTLMarkSoftHyphen(l[0]);
        l[0]->tabTrailers = c.tabTrailers;
        std::vector<DPVisObj*> chars;
        for (int32_t i = 0; i < l[0]->count; i++) {
            bool isBreak = dpTextIsControl(l[0]->chars[i], 13);
            bool runGoesOn = isBreak && i > 0 && dpTextIsControl(l[0]->chars[i - 1], 13);
            if (!isBreak || (c.handBreakToWriter && !runGoesOn)) chars.push_back(l[0]->chars[i]);
        }
        std::string head = Write(chars);
        ASSERT_EQ(Count(head, "/Type /Para"), 1) << head;
        // Each char of the second line in turn: the marks come before its
        // first char only.
        std::vector<DPVisObj*> second(l[1]->chars, l[1]->chars + l[1]->count);
        EXPECT_EQ(Write({second[0]}, nullptr, false), c.mark);
        EXPECT_EQ(Write(std::vector<DPVisObj*>(second.begin() + 1, second.end()), nullptr, false), "");
    }
}

// LineWrap: a line without a previous line whose dict was written last (a
// second chain in the style of the first), and a line whose previous line
// is on another page.
TEST_F(TLStyleTest, LineWrapStartsAChainOrAPage) {
    auto l = Lines({{"First", 700}, {"Second", 600}, {"Third", 586}}, {"P", "", "P"});
    Galley(l, 0, 1, 1);
    Galley(l, 1, 3, 2);
    l[0]->next = nullptr;
    l[1]->prev = nullptr;
    DPDict* style = DocDict("<< /Type /Para >>");
    SetPara(l[0], style);
    SetPara(l[2], style);
    std::string text = Write(Chars(l));
    EXPECT_EQ(Count(text, "/Type /Para"), 1) << text;
    EXPECT_EQ(Count(text, "/LineWrap MP\n"), 1) << text;
    EXPECT_LT(text.find(">> DP\n"), text.find("/LineWrap MP\n"));
    // The third line's previous line on another page.
    DPPage other{};
    l[1]->page = &other;
    std::string again = Write({l[0]->chars[0], l[2]->chars[0]});
    EXPECT_EQ(again.substr(again.find(">> DP\n") + 6), "/LineWrap MP\n");
    l[1]->page = page;
}

// Nothing is written for a char outside the galley being written, for a
// line without Para dict, or without arguments.
TEST_F(TLStyleTest, NothingOutsideTheGalleyOrWithoutDict) {
    auto l = Lines({{"In", 700}, {"Out", 686}}, {"P", "P"});
    Galley(l, 0, 1, 1);
    SetPara(l[0], DocDict("<< /Type /Para >>"));
    SetPara(l[1], DocDict("<< /Type /Para >>"));
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    page->writerState[1] = nullptr;
    page->lastGalleyWritten = l[0]->galley;
    EXPECT_EQ(dpTLWriteParaStyle(out, page, l[1]->chars[0]), 0);  // another galley's
    page->lastGalleyWritten = nullptr;
    EXPECT_EQ(dpTLWriteParaStyle(out, page, l[0]->chars[0]), 0);  // no galley written
    EXPECT_EQ(dpTLWriteParaStyle(nullptr, page, l[0]->chars[0]), 0);
    EXPECT_EQ(dpTLWriteParaStyle(out, nullptr, l[0]->chars[0]), 0);
    EXPECT_EQ(dpTLWriteParaStyle(out, page, nullptr), 0);
    fclose(out);
    EXPECT_EQ(size, 0u);
    free(data);
    auto bare = Lines({{"Bare", 700}}, {"P"});
    Galley(bare, 0, 1, 1);
    EXPECT_EQ(Write(Chars(bare)), "");
}

// Space after: measured 6.018 with SpaceAfter 2 counts 8.01; a second
// paragraph within 0.0005 of it raises its count to 2; 6.035 adds 8.03; a
// line followed by a line of another galley is passed over. Then the
// document's Para styles take their commonest value and lose StatRecord.
TEST_F(TLStyleTest, SpaceAfterStatistics) {
    const float y1 = 700 - 14 - 6.018f;
    const float y2 = y1 - 14 - 6.0183f;
    const float y3 = y2 - 14 - 6.035f;
    auto l = Lines({{"Ab", 700}, {"Ab", y1}, {"Ab", y2}, {"Ab", y3}, {"Ab", 100}},
                   {"P", "P", "P", "P", "P"});
    Galley(l, 0, 4, 1);
    Galley(l, 4, 5, 2);
    DPDict* style = DocDict("<< /Type /Para /LeadingMode /Exactly /Leading 12 /SpaceAfter 2 >>");
    for (DPTLine* line : l) SetPara(line, style);
    EXPECT_NEAR(dpTLMeasureSpaceAfter(l[0], l[1], nullptr), 6.018, 0.001);
    float height = 0;
    dpTLMeasureSpaceAfter(l[0], l[1], &height);
    EXPECT_NEAR(height, 14, 1e-4);
    ASSERT_EQ(dpTLSyncSpaceAfter(l[2]), 0);
    KVNBuff* buffer = dpParaGetStatRecord(style, 0);
    ASSERT_NE(buffer, nullptr);
    auto* records = static_cast<const DPTLStatRecord*>(kvnBufferGetData(buffer));
    ASSERT_EQ(kvnBufferGetSize(buffer), 2 * sizeof(DPTLStatRecord));
    EXPECT_NEAR(records[0].value, 8.01, 1e-4);
    EXPECT_EQ(records[0].count, 2);
    EXPECT_NEAR(records[1].value, 8.03, 1e-4);
    EXPECT_EQ(records[1].count, 1);
    // Registered as a Para style, the dict takes 8.01 and its buffer goes.
    ASSERT_EQ(dpStyleAddNamed("Para", style), 0);
    ASSERT_EQ(dpTLSyncSpaceAfter(l[0]), 0);
    EXPECT_NEAR(dpStyleGetReal(style, "SpaceAfter"), 8.01, 1e-4);
    EXPECT_EQ(dpDictRawValue(style, "StatRecord"), nullptr);
    // A negative sum counts 0.
    DPDict* tight = DocDict("<< /Type /Para /LeadingMode /Exactly /Leading 30 >>");
    auto t = Lines({{"Ab", 700}, {"Ab", 690}}, {"P", "P"});
    Galley(t, 0, 2, 1);
    SetPara(t[0], tight);
    ASSERT_EQ(dpTLSyncSpaceAfter(t[0]), 0);
    buffer = dpParaGetStatRecord(tight, 0);
    ASSERT_NE(buffer, nullptr);
    records = static_cast<const DPTLStatRecord*>(kvnBufferGetData(buffer));
    EXPECT_EQ(records[0].value, 0);
}

// Records that come between syncs: a registered style counted again
// settles again; a dict counted before it is a style keeps its record until
// it joins the Para styles, and settles then; an anonymous dictionary
// settles from the list's start on, one before the start keeps its record.
TEST_F(TLStyleTest, SpaceAfterSettlesRecordsMadeBetweenSyncs) {
    auto l = Lines({{"Ab", 700}}, {"P"});
    DPDict* style = DocDict("<< /Type /Para /SpaceAfter 1 >>");
    DPDict* loose = DocDict("<< /Type /Para >>");
    ASSERT_EQ(dpStyleAddNamed("Para", style), 0);
    auto give = [](DPDict* d, float value) {
        const DPTLStatRecord r{value, 1};
        return kvnBufferAddData(dpParaGetStatRecord(d, 1), &r, sizeof r);
    };
    auto settled = [](DPDict* d) { return dpDictRawValue(d, "StatRecord") == nullptr; };
    auto sync = [&] { ASSERT_EQ(dpTLSyncSpaceAfter(l[0]), 0); };
    ASSERT_EQ(give(style, 4), 0);
    sync();
    EXPECT_FLOAT_EQ(dpStyleGetReal(style, "SpaceAfter"), 4);
    ASSERT_EQ(give(style, 6), 0);
    ASSERT_EQ(give(loose, 3), 0);
    sync();
    EXPECT_FLOAT_EQ(dpStyleGetReal(style, "SpaceAfter"), 6);
    EXPECT_TRUE(settled(style));
    sync();
    EXPECT_FALSE(settled(loose));
    EXPECT_FLOAT_EQ(dpStyleGetReal(loose, "SpaceAfter"), 0);
    ASSERT_EQ(dpStyleAddNamed("Para", loose), 0);
    sync();
    EXPECT_FLOAT_EQ(dpStyleGetReal(loose, "SpaceAfter"), 3);
    EXPECT_TRUE(settled(loose));
    // Children of the parentless styles join the anonymous list.
    const int32_t first = dpDocGetAnonDictCount(doc);
    DPDict* before = dpStyleNewLocal(style);
    DPDict* after = dpStyleNewLocal(loose);
    ASSERT_EQ(dpDocGetAnonDictCount(doc), first + 2);
    ASSERT_EQ(give(before, 7), 0);
    sync();
    EXPECT_FLOAT_EQ(dpDictValue(before, "SpaceAfter")->u.r, 7);
    EXPECT_TRUE(settled(before));
    ASSERT_EQ(give(before, 8), 0);
    sync();
    EXPECT_FLOAT_EQ(dpDictValue(before, "SpaceAfter")->u.r, 8);
    dpDocSetAnonDictStart(doc, first + 1);
    ASSERT_EQ(give(before, 9), 0);
    ASSERT_EQ(give(after, 5), 0);
    sync();
    EXPECT_FALSE(settled(before));
    EXPECT_TRUE(settled(after));
    EXPECT_FLOAT_EQ(dpDictValue(after, "SpaceAfter")->u.r, 5);
    ASSERT_EQ(give(after, 2), 0);
    sync();
    EXPECT_FALSE(settled(before));
    EXPECT_FLOAT_EQ(dpDictValue(after, "SpaceAfter")->u.r, 2);
    dpDocSetAnonDictStart(doc, 0);
}

// Squeeze: a paragraph without values and a char squeeze of 0.97 gets
// MinCharSqueeze 0.97 (no maximum); 1.02 then sets MaxCharSqueeze and
// leaves the minimum; a stored 0 counts as 1; values read through the
// style chain are written into the paragraph's own dict.
TEST_F(TLStyleTest, SqueezeStatistics) {
    auto l = Lines({{"Ab", 700}}, {"P"});
    DPDict* parent = DocDict("<< /Type /Para /MinWordSqueeze 0.9 /MaxWordSqueeze 0 >>");
    DPDict* own = dpStyleNewLocal(parent);
    ASSERT_NE(own, nullptr);
    SetPara(l[0], own);
    auto has = [&](const char* key) { return dpDictRawValue(own, key) != nullptr; };
    auto value = [&](const char* key) { return dpStyleGetReal(own, key); };
    ASSERT_EQ(dpTLRecordSqueezeStats(l[0], 0.97f, 0.97f, 0.95f, 1.0f), 0);
    EXPECT_FLOAT_EQ(value("MinCharSqueeze"), 0.97f);
    EXPECT_FALSE(has("MaxCharSqueeze"));
    EXPECT_FALSE(has("MinWordSqueeze"));  // 0.95 is not below the inherited 0.9
    EXPECT_FALSE(has("MaxWordSqueeze"));  // 1 is not above the inherited 0 (as 1)
    ASSERT_EQ(dpTLRecordSqueezeStats(l[0], 1.02f, 1.02f, 0.85f, 1.1f), 0);
    EXPECT_FLOAT_EQ(value("MinCharSqueeze"), 0.97f);
    EXPECT_FLOAT_EQ(value("MaxCharSqueeze"), 1.02f);
    EXPECT_FLOAT_EQ(value("MinWordSqueeze"), 0.85f);
    EXPECT_FLOAT_EQ(value("MaxWordSqueeze"), 1.1f);
    EXPECT_EQ(dpDictRawValue(own, "MinWordSqueeze")->type, DP_REAL);
    EXPECT_FLOAT_EQ(dpStyleGetReal(parent, "MinWordSqueeze"), 0.9f);
    // A line without paragraph: nothing, no failure.
    auto bare = Lines({{"Ab", 700}}, {""});
    EXPECT_EQ(dpTLRecordSqueezeStats(bare[0], 0.5f, 2, 0.5f, 2), 0);
}

// The Parent-entry callback: missing keys are copied deeply, present ones
// and Parent are left.
TEST_F(TLStyleTest, ParentEntriesFillTheTarget) {
    Lines({{"Ab", 700}}, {""});
    DPDict* source = DocDict("<< /Parent << /X 1 >> /TextAlign /Center /Tabs [ << /Pos 72 >> ] "
                             "/SpaceAfter 3 >>");
    DPDict* target = DocDict("<< /SpaceAfter 6 >>");
    ASSERT_EQ(dpDictEnumContents(source, paraStyleParentCallback, target), 0);
    EXPECT_EQ(dpDictRawValue(target, "Parent"), nullptr);
    EXPECT_STREQ(dpStyleGetName(target, "TextAlign"), "Center");
    EXPECT_FLOAT_EQ(dpStyleGetReal(target, "SpaceAfter"), 6);
    DPObj* tabs = dpDictRawValue(target, "Tabs");
    ASSERT_TRUE(tabs && tabs->type == DP_ARRAY);
    EXPECT_NE(tabs->u.array, dpDictRawValue(source, "Tabs")->u.array);
    DPDict* stop = dpObjAsDict(dpArrayGetObj(tabs->u.array, 0));
    ASSERT_NE(stop, nullptr);
    EXPECT_NE(stop, dpObjAsDict(dpArrayGetObj(dpDictRawValue(source, "Tabs")->u.array, 0)));
    EXPECT_FLOAT_EQ(dpStyleGetReal(stop, "Pos"), 72);
    EXPECT_EQ(paraStyleParentCallback("K", nullptr, target), 0);
    EXPECT_EQ(paraStyleParentCallback(nullptr, dpDictRawValue(source, "SpaceAfter"), target), 0);
}

// Bad input: a StatRecord of 10,000 pairs is counted into and resolved
// quickly; a StatRecord read from a file (no buffer) is left to the write,
// which takes it out; a dropped buffer is freed once.
TEST_F(TLStyleTest, LargeAndForeignStatRecords) {
    auto l = Lines({{"Ab", 700}, {"Ab", 680}, {"Ab", 660}}, {"P", "P", "P"});
    Galley(l, 0, 3, 1);
    DPDict* style = DocDict("<< /Type /Para /LeadingMode /Exactly /Leading 12 >>");
    for (DPTLine* line : l) SetPara(line, style);
    KVNBuff* buffer = dpParaGetStatRecord(style, 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(dpParaGetStatRecord(style, 1), buffer);
    for (int32_t i = 0; i < 10000; i++) {
        DPTLStatRecord r{100.0f + float(i), i == 5000 ? 50 : 1};
        kvnBufferAddData(buffer, &r, sizeof r);
    }
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dpStyleAddNamed("Para", style), 0);
    ASSERT_EQ(dpTLSyncSpaceAfter(l[0]), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FLOAT_EQ(dpStyleGetReal(style, "SpaceAfter"), 5100);
    EXPECT_EQ(dpDictRawValue(style, "StatRecord"), nullptr);
    // From a file: an array, no buffer of ours; the record's write drops it.
    DPDict* read = DocDict("<< /Type /Para /StatRecord [1 2 3 4] >>");
    EXPECT_EQ(dpParaGetStatRecord(read, 0), nullptr);
    SetPara(l[0], read);
    std::string text = Write({l[0]->chars[0]});
    EXPECT_EQ(Count(text, "/Type /Para"), 1);
    EXPECT_EQ(dpDictRawValue(read, "StatRecord"), nullptr);
    // Made and dropped twice: freed once (the sanitizer sees the rest).
    ASSERT_NE(dpParaGetStatRecord(read, 1), nullptr);
    dpParaDropStatRecord(read);
    dpParaDropStatRecord(read);
    EXPECT_EQ(dpParaGetStatRecord(read, 0), nullptr);
    // One left for the document to free.
    EXPECT_NE(dpParaGetStatRecord(read, 1), nullptr);
}

}  // namespace
