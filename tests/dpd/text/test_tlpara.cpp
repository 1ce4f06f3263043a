// Paragraph attributes of text lines: where the Para dict lives, reads with
// their defaults, copy-on-write writes and reflow marks, leading and space
// after under autofit, leading conversions, list indents, char attributes,
// the space-after statistics, and style chains that loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/text/paratest.h"

namespace {

class TLParaTest : public ParaChainTest {
protected:
    DPObj Name(const char* text) {
        DPObj v;
        dpObjSetName(text, &v);
        return v;
    }
    static std::string NameOf(DPObj* v) {
        return v && v->type == DP_NAME ? v->u.name->text : std::string("(none)");
    }
    static DPObj Real(float r) {
        DPObj v;
        dpObjSetReal(&v, r);
        return v;
    }
    // The break char of the line's paragraph.
    static DPVisObj* BreakChar(DPTLine* line) {
        DPVisObj* c = nullptr;
        dpTLGetParaDict(line, &c);
        return c;
    }
};

// The dict hangs on the first char of the run of control chars that ends
// the paragraph's last line; the last paragraph may end with the end char.
TEST_F(TLParaTest, WhereTheDictLives) {
    auto l = Chain({"", "P", "", "PE", "E"});
    ASSERT_EQ(l.size(), 5u);
    DPDict* first = ParseDict("<< /Type /Para /Name /P1 >>");
    DPDict* second = ParseDict("<< /Type /Para /Name /P2 >>");
    DPDict* last = ParseDict("<< /Type /Para /Name /P3 >>");
    SetPara(l[1], first);
    SetPara(l[3], second);
    SetPara(l[4], last);
    DPVisObj* c = nullptr;
    EXPECT_EQ(dpTLGetParaDict(l[0], &c), first);
    EXPECT_EQ(c, l[1]->chars[l[1]->count - 1]);
    EXPECT_EQ(dpTLGetParaDict(l[2], &c), second);
    // The run 10, 1: its first char holds the dict.
    EXPECT_EQ(c, l[3]->chars[l[3]->count - 2]);
    EXPECT_EQ(tlGetParaDict(l[4]), last);
    // A run whose first char has no dictionary: none.
    l[4]->chars[l[4]->count - 1]->props = DPObj{};
    EXPECT_EQ(dpTLGetParaDict(l[4], &c), nullptr);
    EXPECT_EQ(c, l[4]->chars[l[4]->count - 1]);
    // A chain without an end: none, and no char.
    auto open = Chain({"", ""});
    EXPECT_EQ(dpTLGetParaDict(open[0], &c), nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(dpTLGetParaDict(nullptr, &c), nullptr);
}

TEST_F(TLParaTest, ReadsThroughTheStyleChain) {
    auto l = Chain({"P"});
    DPDict* style = ParseDict("<< /Type /Para /TextAlign /Center /SpaceAfter 6 /Leading 1.5 >>");
    DPDict* local = dpStyleNewLocal(style);
    ASSERT_NE(local, nullptr);
    dpDictPutReal(local, "Leading", 2.5f);
    SetPara(l[0], local);
    EXPECT_EQ(dpTLGetParaAlign(l[0]), 'C');
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[0], "SpaceAfter"), 6);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[0], "Leading"), 2.5f);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[0], "TextAlign"), 0);
    EXPECT_EQ(NameOf(dpTLGetParaAttr(l[0], "TextAlign")), "Center");
    EXPECT_EQ(dpTLGetParaAttr(l[0], "Missing"), nullptr);
    // Without a dict the alignment is Start.
    SetPara(l[0], nullptr);
    l[0]->chars[l[0]->count - 1]->props = DPObj{};
    EXPECT_EQ(dpTLGetParaAlign(l[0]), 'L');
}

// Copy-on-write: a paragraph sharing a named style with two others gets a
// local dict; the others keep the style's value.
TEST_F(TLParaTest, WriteIntoSharedStyleMakesLocalDict) {
    auto l = Chain({"P", "P", "P"});
    DPDict* style = DocDict("<< /Type /Para /Name /Body /TextAlign /Start >>");
    for (DPTLine* line : l) SetPara(line, style);
    int32_t localsBefore = int32_t(kvnBufferGetSize(doc->anonDicts) / sizeof(void*));
    DPObj center = Name("Center");
    ASSERT_EQ(dpTLSetParaAttr(l[1], "TextAlign", &center), 0);
    DPDict* local = tlGetParaDict(l[1]);
    ASSERT_NE(local, style);
    EXPECT_EQ(dpStyleGetParent(local), style);
    EXPECT_EQ(dpTLGetParaAlign(l[1]), 'C');
    EXPECT_EQ(dpTLGetParaAlign(l[0]), 'L');
    EXPECT_EQ(dpTLGetParaAlign(l[2]), 'L');
    EXPECT_EQ(tlGetParaDict(l[0]), style);
    EXPECT_EQ(NameOf(dpDictValue(style, "TextAlign")), "Start");
    EXPECT_EQ(int32_t(kvnBufferGetSize(doc->anonDicts) / sizeof(void*)), localsBefore + 1);
    // A second write goes into the same local dict.
    DPObj end = Name("End");
    ASSERT_EQ(dpTLSetParaAttr(l[1], "TextAlign", &end), 0);
    EXPECT_EQ(tlGetParaDict(l[1]), local);
}

// An equal value (own or inherited) changes nothing; EditCount marks no
// line; any other key marks this and the next paragraph's first lines.
TEST_F(TLParaTest, ReflowMarks) {
    auto l = Chain({"", "P", "", "P", "P"});
    DPDict* style = ParseDict("<< /Type /Para /TextAlign /Start /EditCount 1 >>");
    for (DPTLine* line : l)
        if (dpTLEndsPara(line)) SetPara(line, style);
    struct Case {
        const char* name;
        const char* key;
        DPObj value;
        const char* marks;
        bool local;
    } cases[] = {
        {"inherited equal value", "TextAlign", Name("Start"), "00000", false},
        {"EditCount", "EditCount", DPObj{}, "00000", true},
        {"another key", "TextAlign", Name("End"), "10100", true},
    };
    dpObjSetInt(2, &cases[1].value);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPara(l[1], style);
        ClearMarks(l);
        ASSERT_EQ(dpTLSetParaAttr(l[0], c.key, &c.value), 0);
        EXPECT_EQ(Marks(l), c.marks);
        EXPECT_EQ(tlGetParaDict(l[0]) != style, c.local);
    }
    // The same value again, now held by the local dict itself.
    ClearMarks(l);
    DPDict* local = tlGetParaDict(l[0]);
    DPObj end = Name("End");
    ASSERT_EQ(dpTLSetParaAttr(l[1], "TextAlign", &end), 0);
    EXPECT_EQ(Marks(l), "00000");
    EXPECT_EQ(tlGetParaDict(l[0]), local);
}

TEST_F(TLParaTest, RealsRoundedToThousandths) {
    auto l = Chain({"P"});
    SetPara(l[0], ParseDict("<< /Type /Para /Leading 3 >>"));
    struct Case {
        float in, stored;
    } cases[] = {{12.3456f, 12.346f}, {0.0004f, 0}, {-1.2345f, -1.234f}, {2.5f, 2.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        ASSERT_EQ(dpTLSetParaReal(l[0], "SpaceAfter", c.in), 0);
        DPObj* v = dpTLGetParaAttr(l[0], "SpaceAfter");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, DP_REAL);
        EXPECT_FLOAT_EQ(v->u.r, c.stored);
    }
    // Integers read as reals.
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[0], "Leading"), 3);
}

TEST_F(TLParaTest, WritesWithoutDict) {
    auto l = Chain({"", ""});
    DPObj v = Name("Center");
    kvnErrorClear();  // the write answers the error already recorded
    EXPECT_EQ(dpTLSetParaAttr(l[0], "TextAlign", &v), 0);
    EXPECT_EQ(dpTLSetParaReal(l[0], "SpaceAfter", 3), 0);
    EXPECT_EQ(dpTLGetParaAttr(l[0], "TextAlign"), nullptr);
    (void)KVN_FAIL(KVN_ERR_RANGE, "earlier failure");
    EXPECT_EQ(dpTLSetParaAttr(l[0], "TextAlign", &v), KVN_ERR_RANGE);
    kvnErrorClear();  // the next cases start clean
}

TEST(TLLeading, ComputeLeading) {
    struct Case {
        const char* mode;
        float a, b, want;
    } cases[] = {
        {"AtLeast", 14, 12, 14}, {"AtLeast", 10, 12, 12}, {"Exactly", 10, 12, 12},
        {"Auto", 10, 1.5f, 15},  {"Auto", 10, 0, 10},     {"Auto", 10, -2, 10},
        {nullptr, 10, 12, 12},   {"Other", 10, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "(none)");
        EXPECT_FLOAT_EQ(dpTLComputeLeading(c.mode, c.a, c.b), c.want);
    }
}

TEST_F(TLParaTest, ParagraphAndLineLeading) {
    auto l = Chain({"P", "P", "P", "", "P"});
    ASSERT_FLOAT_EQ(l[0]->fontSize, 10);
    struct Case {
        const char* name;
        const char* dict;
        const char* mode;
        float leading, line;
        int exact;
    } cases[] = {
        {"no LeadingMode", "<< /Type /Para >>", "Auto", 1.2f, 12, 0},
        {"Auto 1.5", "<< /LeadingMode /Auto /Leading 1.5 >>", "Auto", 1.5f, 15, 0},
        {"Exactly 14", "<< /LeadingMode /Exactly /Leading 14 >>", "Exactly", 14, 14, 1},
        {"AtLeast 11", "<< /LeadingMode /AtLeast /Leading 11 >>", "AtLeast", 11, 11, 0},
        {"mode without value", "<< /LeadingMode /Exactly >>", "Exactly", 0, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPara(l[1], ParseDict(c.dict));
        const char* mode = nullptr;
        float leading = -1;
        dpTLGetParaLeading(l[1], &mode, &leading);
        EXPECT_STREQ(mode, c.mode);
        EXPECT_FLOAT_EQ(leading, c.leading);
        int exact = -1;
        EXPECT_FLOAT_EQ(dpTLGetLineLeading(l[1], &exact), c.line);
        EXPECT_EQ(exact, c.exact);
    }
    // A paragraph with leading 0 takes the previous line's paragraph values
    // and that line's font size.
    SetPara(l[0], ParseDict("<< /LeadingMode /Auto /Leading 2 >>"));
    SetPara(l[1], ParseDict("<< /LeadingMode /Auto /Leading 0 >>"));
    l[0]->fontSize = 8;
    EXPECT_FLOAT_EQ(dpTLGetLineLeading(l[1], nullptr), 16);
    // ... over empty lines, and 1.2 times its size when it has none either.
    SetPara(l[2], ParseDict("<< /Leading 0 /LeadingMode /Exactly >>"));
    SetPara(l[4], ParseDict("<< /LeadingMode /AtLeast /Leading 0 >>"));
    l[3]->count = 0;
    l[2]->fontSize = 9;
    EXPECT_FLOAT_EQ(dpTLGetLineLeading(l[4], nullptr), 1.2f * 9);
    // The chain's first line has no previous line: its own size.
    SetPara(l[0], ParseDict("<< /LeadingMode /Auto /Leading 0 >>"));
    EXPECT_FLOAT_EQ(dpTLGetLineLeading(l[0], nullptr), 1.2f * 8);
}

// Under autofit the leading is a factor scaled by LeadingAdjust (unless
// DoLeading is 2); space after follows the galley's adjustments.
TEST_F(TLParaTest, AutofitLeadingAndSpaceAfter) {
    auto l = Chain({"P", "P"});
    struct Case {
        const char* name;
        uint8_t vAlign;
        const char* galley;
        const char* para;
        float leading, spaceAfter;
    } cases[] = {
        {"no autofit", 'T', "<< /LeadingAdjust 2 /ParaAdjust 3 >>",
         "<< /LeadingMode /Exactly /Leading 12 /SpaceAfter 4 >>", 12, 4},
        {"vertically justified", 'F', "<< /LeadingAdjust 2 /ParaAdjust 3 >>",
         "<< /LeadingMode /Exactly /Leading 12 /SpaceAfter 4 >>", 2.4f, 11},
        {"negative space divided", 'F', "<< /LeadingAdjust 2 /ParaAdjust 1 >>",
         "<< /LeadingMode /Auto /Leading 1.2 /SpaceAfter -4 >>", 2.4f, 0},
        {"negative space, room left", 'F', "<< /LeadingAdjust 2 /ParaAdjust 3 >>",
         "<< /SpaceAfter -4 >>", 0, 1},
        {"no LeadingAdjust", 'F', "<< /ParaAdjust -9 >>",
         "<< /LeadingMode /Auto /Leading 1.4 /SpaceAfter 4 >>", 1.4f, 0},
        {"DoLeading 2", 'F', "<< /DoLeading 2 /LeadingAdjust 2 >>",
         "<< /LeadingMode /Auto /Leading 1.4 >>", 1.4f, 0},
        {"shrink", 'T', "<< /DoShrink 1 /LeadingAdjust 0.5 >>",
         "<< /LeadingMode /Auto /Leading 1.4 /SpaceAfter 4 >>", 0.7f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTextGroupObj* g = Galley(l, 0, 2, 7, c.galley);
        g->vAlign = c.vAlign;
        SetPara(l[0], ParseDict(c.para));
        const char* mode = nullptr;
        float leading = -1;
        dpTLGetParaLeading(l[0], &mode, &leading);
        EXPECT_STREQ(mode, c.vAlign == 'F' || strstr(c.galley, "DoShrink") ? "Auto"
                                                                          : "Exactly");
        EXPECT_NEAR(leading, c.leading, 1e-5);
        EXPECT_NEAR(dpTLGetSpaceAfter(l[0]), c.spaceAfter, 1e-5);
    }
}

TEST_F(TLParaTest, LeadingConversions) {
    auto l = Chain({"P", "P"});
    DPTextGroupObj* g = Galley(l, 0, 2, 3, "<< /Type /Galley /TS 1 >>");
    DPDict* style = ParseDict("<< /Type /Para /LeadingMode /Auto /Leading 1.2 >>");
    SetPara(l[0], style);
    SetPara(l[1], style);
    ASSERT_EQ(dpTLParaLeadingToExact(l[0]), 1);
    EXPECT_EQ(NameOf(dpTLGetParaAttr(l[0], "LeadingMode")), "Exactly");
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[0], "Leading"), 12);
    // The style itself is untouched.
    EXPECT_EQ(NameOf(dpDictValue(style, "LeadingMode")), "Auto");
    EXPECT_EQ(dpTLParaLeadingToExact(l[0]), 0);
    ASSERT_EQ(dpTLParaLeadingToAuto(l[0]), 1);
    EXPECT_EQ(NameOf(dpTLGetParaAttr(l[0], "LeadingMode")), "Auto");
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[0], "Leading"), 1.2f);
    EXPECT_EQ(dpTLParaLeadingToAuto(l[0]), 0);
    // A text scale of 2 halves the factor's size.
    dpDictPutReal(g->dict, "TS", 2);
    ASSERT_EQ(dpTLParaLeadingToExact(l[1]), 1);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[1], "Leading"), 6);
    // Refused: no size, no dict, no mode.
    l[0]->fontSize = 0;
    EXPECT_EQ(dpTLParaLeadingToExact(l[0]), 0);
    auto bare = Chain({"P"});
    EXPECT_EQ(dpTLParaLeadingToExact(bare[0]), 0);
    SetPara(bare[0], ParseDict("<< /Leading 2 >>"));
    EXPECT_EQ(dpTLParaLeadingToExact(bare[0]), 0);
    EXPECT_EQ(dpTLParaLeadingToExact(nullptr), 0);
}

TEST_F(TLParaTest, ListIndent) {
    auto l = Chain({"", "P", "P"});
    DPDict* style = ParseDict(
        "<< /Type /Para /StartIndent 10 /Tabs [ << /Pos 100 >> << /Pos 20 /Name /Bullet >> "
        "<< /Type /Right >> ] >>");
    SetPara(l[1], style);
    SetPara(l[2], style);
    ASSERT_EQ(dpTLParaSetListIndent(l[0], 18), 0);
    DPDict* local = tlGetParaDict(l[0]);
    EXPECT_NE(local, style);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[0], "StartIndent"), 28);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[2], "StartIndent"), 10);
    EXPECT_EQ(l[0]->needsReflow, 1);
    DPArray* tabs = dpParaGetTabs(local);
    ASSERT_EQ(dpArrayLen(tabs), 3);
    EXPECT_FLOAT_EQ(dpTabGetPos(dpObjAsDict(dpArrayGetObj(tabs, 0))), 118);
    EXPECT_FLOAT_EQ(dpTabGetPos(dpObjAsDict(dpArrayGetObj(tabs, 1))), 20);
    EXPECT_FLOAT_EQ(dpTabGetPos(dpObjAsDict(dpArrayGetObj(tabs, 2))), 18);
    // The style's stops, and so the other paragraphs', stay where they were;
    // a stop added to one paragraph is its own too.
    auto firstStop = [](DPDict* para) {
        DPArray* t = dpParaGetTabs(para);
        return dpArrayLen(t) ? dpTabGetPos(dpObjAsDict(dpArrayGetObj(t, 0))) : -1.0f;
    };
    EXPECT_FLOAT_EQ(firstStop(style), 100);
    EXPECT_FLOAT_EQ(firstStop(tlGetParaDict(l[2])), 100);
    DPTLTabRecord record{300, 'L'};
    ASSERT_EQ(addTabCallback(l[1], tlGetParaDict(l[1]), &record), 0);
    EXPECT_NE(dpParaFindTab(tlGetParaDict(l[1]), 300, 0.01f), nullptr);
    EXPECT_EQ(dpParaFindTab(tlGetParaDict(l[2]), 300, 0.01f), nullptr);
    EXPECT_EQ(dpArrayLen(dpParaGetTabs(style)), 3);
    // Outdenting past 0 stops at 0.
    ASSERT_EQ(dpTLParaSetListIndent(l[0], -50), 0);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[0], "StartIndent"), 0);
    // A list paragraph changes its level: lists are not available here.
    SetPara(l[2], ParseDict("<< /Type /Para /ListType 1 /ListLevel 1 /StartIndent 10 >>"));
    kvnErrorClear();  // the list branch records its own failure
    EXPECT_EQ(dpTLParaSetListIndent(l[2], 18), KVN_ERR_NOT_AVAILABLE);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[2], "StartIndent"), 10);
    kvnErrorClear();  // the next cases start clean
    // An empty line does nothing.
    l[1]->count = 0;
    EXPECT_EQ(dpTLParaSetListIndent(l[1], 18), 0);
}

// The style char's font, size and swatches go into the paragraph's own
// dict; a shared style keeps its values.
TEST_F(TLParaTest, FontFromFirstChar) {
    auto l = Chain({"", "P"}, 12);
    DPDict* style = ParseDict("<< /Type /Para /FontSize 9 >>");
    SetPara(l[1], style);
    // A list bullet at the start is passed over, as is the break char.
    dpVisObjAsText(l[0]->chars[0])->textFlags |= DP_TEXT_LIST_BULLET;
    DPVisObj* styleChar = l[0]->chars[1];
    EXPECT_EQ(dpTLGetStyleChar(l[0], 0, nullptr), styleChar);
    EXPECT_EQ(dpTLGetStyleChar(l[1], 2, nullptr), nullptr);
    ASSERT_EQ(dpTLParaSetFontFromFirstChar(l[1]), 0);
    DPDict* local = tlGetParaDict(l[0]);
    ASSERT_NE(local, style);
    EXPECT_STREQ(dpStyleGetName(local, "FontName"), "TestSans");
    DPObj* font = dpDictValue(local, "Font");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(reinterpret_cast<DPFont*>(font->u.raw), dpTextGetFont(styleChar));
    EXPECT_FLOAT_EQ(dpStyleGetReal(local, "FontSize"), 12);
    int32_t fill = -9, stroke = -9;
    dpTextGetColourSwatches(doc, styleChar, &fill, &stroke);
    EXPECT_EQ(dpStyleGetInt(local, "FSwatch"), fill);
    EXPECT_EQ(dpStyleGetIntDefault(local, "SSwatch", -9), stroke);
    EXPECT_FLOAT_EQ(dpStyleGetReal(style, "FontSize"), 9);
    EXPECT_EQ(dpDictValue(style, "Font"), nullptr);
    // A paragraph without dict, or without a style char, is left alone.
    auto bare = Chain({"P"});
    EXPECT_EQ(dpTLParaSetFontFromFirstChar(bare[0]), 0);
    EXPECT_EQ(tlGetParaDict(bare[0]), nullptr);
}

TEST_F(TLParaTest, CharAttributes) {
    auto l = Chain({"P"});
    DPVisObj* c = l[0]->chars[0];
    c->props = DPObj{};
    DPObj one;
    dpObjSetInt(1, &one);
    ASSERT_EQ(dpTextSetAttr(l[0], c, "SoftHyphen", &one), 0);
    ASSERT_EQ(c->props.type, DP_DICT);
    DPDict* made = c->props.u.dict;
    EXPECT_TRUE(dpStyleHasParent(made));
    EXPECT_EQ(dpDictRawValue(made, "Parent")->type, DP_NULL);
    EXPECT_EQ(dpObjGetInt(dpDictValue(made, "SoftHyphen")), 1);
    // A shared dictionary (no Parent) is replaced by a local one first.
    DPDict* shared = ParseDict("<< /Type /TextAttribs /Len 3 >>");
    c->props.u.dict = shared;
    ASSERT_EQ(dpTextSetAttr(l[0], c, "Len", &one), 0);
    EXPECT_NE(c->props.u.dict, shared);
    EXPECT_EQ(dpStyleGetParent(c->props.u.dict), shared);
    EXPECT_EQ(dpObjGetInt(dpDictValue(shared, "Len")), 3);
    EXPECT_EQ(dpStyleGetInt(c->props.u.dict, "Len"), 1);
    // An equal value changes nothing.
    c->props.u.dict = shared;
    DPObj three;
    dpObjSetInt(3, &three);
    ASSERT_EQ(dpTextSetAttr(l[0], c, "Len", &three), 0);
    EXPECT_EQ(c->props.u.dict, shared);
}

TEST_F(TLParaTest, SpaceAfterStatistics) {
    ASSERT_EQ(Parse("BT ET"), 0);
    struct Case {
        const char* name;
        std::vector<DPTLStatRecord> records;
        bool set;
        float value;
    } cases[] = {
        {"largest count", {{4, 2}, {6, 5}, {8, 1}}, true, 6},
        {"earliest on a tie", {{3, 4}, {9, 4}}, true, 3},
        {"no records", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDict* d = ParseDict("<< /Type /Para >>");
        KVNBuff* buffer = kvnBufferCreateX();
        for (const DPTLStatRecord& r : c.records) kvnBufferAddData(buffer, &r, sizeof r);
        DPObj stat{};
        stat.type = DP_OPERATOR;
        stat.u.raw = reinterpret_cast<uint64_t>(buffer);
        dpDictPutValue(d, "StatRecord", &stat);
        DPObj entry{};
        entry.type = DP_DICT;
        entry.u.dict = d;
        char key[] = "SpaceAfter";
        EXPECT_EQ(spaceAfterStatCallback("AnonDict", &entry, key), 0);
        EXPECT_EQ(dpDictRawValue(d, "StatRecord"), nullptr);
        DPObj* v = dpDictValue(d, "SpaceAfter");
        EXPECT_EQ(v != nullptr, c.set);
        if (v) {
            EXPECT_FLOAT_EQ(dpObjGetReal(v), c.value);
        }
        // A second call finds no buffer and changes nothing.
        EXPECT_EQ(spaceAfterStatCallback("AnonDict", &entry, key), 0);
    }
}

// Bad input: a Para style that is its own Parent, and A -> B -> A. Reads
// answer, writes work, nothing loops.
TEST_F(TLParaTest, StyleLoops) {
    auto l = Chain({"P", "P"});
    DPDict* self = ParseDict("<< /Type /Para /TextAlign /End >>");
    dpDictPutDict(self, "Parent", self);
    DPDict* a = ParseDict("<< /Type /Para /Leading 1.5 >>");
    DPDict* b = ParseDict("<< /Type /Para /LeadingMode /Exactly /SpaceAfter 2 >>");
    dpDictPutDict(a, "Parent", b);
    dpDictPutDict(b, "Parent", a);
    SetPara(l[0], self);
    SetPara(l[1], a);
    EXPECT_EQ(dpTLGetParaAlign(l[0]), 'R');
    EXPECT_EQ(dpTLGetParaAttr(l[0], "Missing"), nullptr);
    EXPECT_FLOAT_EQ(dpTLGetSpaceAfter(l[1]), 2);
    const char* mode = nullptr;
    float leading = 0;
    dpTLGetParaLeading(l[1], &mode, &leading);
    EXPECT_STREQ(mode, "Exactly");
    EXPECT_FLOAT_EQ(leading, 1.5f);
    EXPECT_FLOAT_EQ(dpTLGetLineLeading(l[1], nullptr), 1.5f);
    // Both have a Parent, so writes go straight in.
    ASSERT_EQ(dpTLSetParaReal(l[1], "SpaceAfter", 5), 0);
    EXPECT_EQ(tlGetParaDict(l[1]), a);
    EXPECT_FLOAT_EQ(dpTLGetSpaceAfter(l[1]), 5);
    DPObj center = Name("Center");
    ASSERT_EQ(dpTLSetParaAttr(l[0], "TextAlign", &center), 0);
    EXPECT_EQ(dpTLGetParaAlign(l[0]), 'C');
    EXPECT_EQ(dpTLParaLeadingToAuto(l[1]), 1);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[1], "Leading"), 0.15f);
    ASSERT_EQ(dpTLParaSetListIndent(l[1], 4), 0);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[1], "StartIndent"), 4);
    // A local copy of a looping style loops too, and still answers.
    DPDict* copy = dpStyleNewLocal(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_FLOAT_EQ(dpStyleGetReal(copy, "SpaceAfter"), 5);
}

// The paragraph's swatch numbers name catalogue colours; without a match for
// either the fill is DeviceGray black.
TEST_F(TLParaTest, SwatchColoursComeFromTheCatalogue) {
    auto l = Chain({"P", "P"});
    DPColour red{}, blue{};
    red.space = blue.space = DP_CS_DEVICE_RGB;
    red.count = blue.count = 3;
    red.comps[0] = 1;
    blue.comps[2] = 1;
    DPColour fill{}, stroke{};
    // No catalogue yet: neither lookup succeeds.
    SetPara(l[0], ParseDict("<< /FSwatch 1 /SSwatch 2 >>"));
    EXPECT_EQ(dpTLGetParaSwatchColours(l[0], &fill, &stroke), 0);
    EXPECT_EQ(fill.space, DP_CS_DEVICE_GRAY);
    EXPECT_EQ(fill.count, 1);
    ASSERT_EQ(dpDocAddSwatch(doc, &red, 0), 0);
    ASSERT_EQ(dpDocAddSwatch(doc, &blue, 0), 0);
    int32_t redIndex = dpDocFindSwatch(doc, &red, 0), blueIndex = dpDocFindSwatch(doc, &blue, 0);
    ASSERT_GT(redIndex, 0);
    ASSERT_GT(blueIndex, 0);
    SetPara(l[0], ParseDict(("<< /FSwatch " + std::to_string(blueIndex) + " /SSwatch " +
                             std::to_string(redIndex) + " >>")
                                .c_str()));
    EXPECT_EQ(dpTLGetParaSwatchColours(l[0], &fill, &stroke), 1);
    EXPECT_EQ(fill.space, DP_CS_DEVICE_RGB);
    EXPECT_FLOAT_EQ(fill.comps[2], 1);
    EXPECT_FLOAT_EQ(fill.comps[0], 0);
    EXPECT_FLOAT_EQ(stroke.comps[0], 1);
    EXPECT_FLOAT_EQ(stroke.comps[2], 0);
    // Numbers the catalogue lacks: the fill falls back to DeviceGray.
    SetPara(l[1], ParseDict("<< /FSwatch 99 /SSwatch 98 >>"));
    EXPECT_EQ(dpTLGetParaSwatchColours(l[1], &fill, &stroke), 0);
    EXPECT_EQ(fill.space, DP_CS_DEVICE_GRAY);
    // Without the keys: fill swatch 0, stroke -1 (the catalogue's first
    // colour, marked as the default).
    SetPara(l[1], ParseDict("<< >>"));
    DPColour first{}, zero{};
    ASSERT_EQ(dpDocGetSwatchColour(&first, doc, -1), 1);
    int haveZero = dpDocGetSwatchColour(&zero, doc, 0);
    fill = blue;
    EXPECT_EQ(dpTLGetParaSwatchColours(l[1], &fill, &stroke), 1);
    EXPECT_EQ(stroke.defaultMark, -1);
    EXPECT_EQ(stroke.space, first.space);
    EXPECT_FLOAT_EQ(stroke.comps[0], first.comps[0]);
    EXPECT_EQ(dpColourCompare(&fill, haveZero ? &zero : &blue), 0);
}

}  // namespace
