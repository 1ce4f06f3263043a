// Style resolution: values through Parent chains and the structure
// element's Layout attributes, the typed getters, alignment codes and
// names, local styles, and chains that loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpstyles.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/text/paratest.h"

namespace {

class StyleTest : public ParaChainTest {
protected:
    void SetUp() override {
        ParaChainTest::SetUp();
        ASSERT_EQ(Parse("BT ET"), 0);
    }
    static int32_t Count(KVNBuff* list) { return int32_t(kvnBufferGetSize(list) / sizeof(void*)); }
};

TEST_F(StyleTest, ResolutionOrder) {
    DPDict* root = ParseDict(
        "<< /Type /Para /TextAlign /Center /Leading 1.5 /StructDef << /A [ << /O /Layout "
        "/SpaceAfter 3 /StartIndent 7 >> ] >> >>");
    DPDict* mid = ParseDict(
        "<< /Type /Para /Leading 2 /StructDef << /A << /O /Layout /SpaceAfter 9 /EndIndent 4 "
        "/TextIndent 1 >> >> >>");
    DPDict* own = ParseDict(
        "<< /Type /Para /StructDef << /A << /O /List /TextIndent 5 >> >> /FontSize 11 >>");
    dpDictPutDict(mid, "Parent", root);
    dpDictPutDict(own, "Parent", mid);
    struct Case {
        const char* key;
        DPDict* holder;
        float real;
    } cases[] = {
        {"FontSize", own, 11},   // its own entry
        {"Leading", mid, 2},     // the nearest level wins
        {"TextAlign", root, 0},  // a name reads as no number
        // Layout attributes: the root's first, then back down.
        {"SpaceAfter", nullptr, 3},
        {"EndIndent", nullptr, 4},
        {"TextIndent", nullptr, 1},  // the List owner is not asked
        {"Missing", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        DPDict* in = reinterpret_cast<DPDict*>(1);
        DPObj* v = dpStyleFindKey(own, c.key, &in);
        EXPECT_EQ(v != nullptr, std::string(c.key) != "Missing");
        if (c.holder) {
            EXPECT_EQ(in, c.holder);
        }
        if (!v) {
            EXPECT_EQ(in, nullptr);
        }
        EXPECT_FLOAT_EQ(dpStyleGetReal(own, c.key), c.real);
    }
    EXPECT_EQ(dpStyleAlignFromName(dpStyleGetName(own, "TextAlign")), 'C');
    EXPECT_EQ(dpStyleGetParent(own), mid);
    EXPECT_EQ(dpStyleFindKey(nullptr, "Leading", nullptr), nullptr);
}

// The structure element's Layout TextAlign /End applies when no level has
// its own.
TEST_F(StyleTest, LayoutAlignment) {
    DPDict* parent = ParseDict("<< /Type /Para >>");
    DPDict* style = ParseDict(
        "<< /Type /Para /StructDef << /A << /O /Layout /TextAlign /End >> >> >>");
    dpDictPutDict(style, "Parent", parent);
    EXPECT_EQ(dpStyleAlignFromName(dpStyleGetName(style, "TextAlign")), 'R');
}

TEST_F(StyleTest, TypedGetters) {
    DPDict* parent = ParseDict("<< /I 7 /R 2.5 /N /Foo /S (text) >>");
    DPDict* style = ParseDict("<< /Type /Para >>");
    dpDictPutDict(style, "Parent", parent);
    DPObj ptr{};
    ptr.type = DP_OPERATOR;
    ptr.u.raw = 0x1234567800000042ull;
    dpDictPutValue(style, "Ptr", &ptr);
    EXPECT_EQ(dpStyleGetInt(style, "I"), 7);
    EXPECT_EQ(dpStyleGetInt(style, "R"), 0);
    EXPECT_EQ(dpStyleGetInt(style, "Ptr"), 0x42);
    EXPECT_EQ(dpStyleGetIntDefault(style, "Missing", -3), -3);
    EXPECT_EQ(dpStyleGetIntDefault(style, "N", -3), -3);
    EXPECT_FLOAT_EQ(dpStyleGetReal(style, "I"), 7);
    EXPECT_FLOAT_EQ(dpStyleGetReal(style, "R"), 2.5f);
    EXPECT_STREQ(dpStyleGetName(style, "N"), "Foo");
    EXPECT_EQ(dpStyleGetName(style, "S"), nullptr);
    char* s = dpStyleGetStr(style, "S");
    EXPECT_STREQ(s, "text");
    free(s);
    EXPECT_EQ(dpStyleGetStr(style, "N"), nullptr);
    EXPECT_NE(dpStyleGetObj(style, "S"), nullptr);
    EXPECT_EQ(dpStyleGetInt(nullptr, "I"), 0);
    EXPECT_EQ(dpStyleGetParent(parent), nullptr);
}

TEST(StyleAlign, CodesAndNames) {
    struct Case {
        const char* name;
        int code;
        const char* html;
    } cases[] = {
        {"Start", 'L', "left"},           {"Center", 'C', "center"},
        {"End", 'R', "right"},            {"Justify", 'F', "justify"},
        {"JustifyAll", 'A', "justifyAll"}, {"JustifyRight", 'f', "justifyRight"},
        {"Auto", 0, "left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dpStyleAlignFromName(c.name), c.code);
        EXPECT_STREQ(dpStyleAlignToName(c.code), c.name);
        EXPECT_STREQ(dpStyleAlignToHtmlName(c.code), c.html);
    }
    EXPECT_EQ(dpStyleAlignFromName("Foo"), 0);
    EXPECT_EQ(dpStyleAlignFromName(nullptr), 'L');
    EXPECT_STREQ(dpStyleAlignToName('x'), "Start");
    EXPECT_STREQ(dpStyleAlignToHtmlName('x'), "left");
    EXPECT_STREQ(dpStyleAlignToHtmlName(0), "left");
}

TEST_F(StyleTest, LocalStyles) {
    DPDict* named = DocDict("<< /Type /Para /Name /Body /TextAlign /End >>");
    DPDict* galley = DocDict("<< /Type /Galley /ID 3 >>");
    int32_t locals = Count(doc->anonDicts), children = Count(doc->childStyles);
    // A named Para style: a new dict whose Parent is the style.
    DPDict* local = dpStyleNewLocal(named);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(dpStyleGetParent(local), named);
    EXPECT_EQ(dpDictCount(local), 1);
    EXPECT_EQ(dpStyleAlignFromName(dpStyleGetName(local, "TextAlign")), 'R');
    // A local one: a copy with the same Parent.
    dpDictPutReal(local, "SpaceAfter", 4);
    DPDict* copy = dpStyleNewLocal(local);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, local);
    EXPECT_EQ(dpStyleGetParent(copy), named);
    EXPECT_FLOAT_EQ(dpStyleGetReal(copy, "SpaceAfter"), 4);
    dpDictPutReal(copy, "SpaceAfter", 8);
    EXPECT_FLOAT_EQ(dpStyleGetReal(local, "SpaceAfter"), 4);
    EXPECT_EQ(Count(doc->anonDicts), locals + 2);
    // Other types: a child, or the style itself when it has a Parent.
    DPDict* child = dpStyleNewLocal(galley);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(dpStyleGetParent(child), galley);
    EXPECT_EQ(dpStyleNewLocal(child), child);
    EXPECT_EQ(dpStyleNewChild(child), child);
    EXPECT_EQ(Count(doc->childStyles), children + 1);
    EXPECT_EQ(dpStyleNewLocal(nullptr), nullptr);
    EXPECT_TRUE(dpStyleHasParent(child));
    EXPECT_FALSE(dpStyleHasParent(galley));
    // A style of a page's own (not the document's) gets its local beside it,
    // holding the style itself, and no list keeps it.
    DPDict* pageStyle = ParseDict("<< /Type /Para /TextAlign /Center >>");
    DPDict* pageLocal = dpStyleNewLocal(pageStyle);
    ASSERT_NE(pageLocal, nullptr);
    EXPECT_EQ(dpStyleGetParent(pageLocal), pageStyle);
    EXPECT_EQ(pageLocal->arena, pageStyle->arena);
    EXPECT_EQ(Count(doc->anonDicts), locals + 2);
}

// Bad input: a style that is its own Parent, A -> B -> A, and a long chain
// that closes on itself: every read answers.
TEST_F(StyleTest, LoopsEnd) {
    DPDict* self = ParseDict("<< /Type /Para /TextAlign /Justify >>");
    dpDictPutDict(self, "Parent", self);
    DPDict* a = ParseDict("<< /Type /Para /A 1 >>");
    DPDict* b = ParseDict("<< /Type /Para /B 2 /StructDef << /A << /O /Layout /L 3 >> >> >>");
    dpDictPutDict(a, "Parent", b);
    dpDictPutDict(b, "Parent", a);
    EXPECT_EQ(dpStyleAlignFromName(dpStyleGetName(self, "TextAlign")), 'F');
    EXPECT_EQ(dpStyleGetObj(self, "Missing"), nullptr);
    EXPECT_EQ(dpStyleGetInt(a, "B"), 2);
    EXPECT_EQ(dpStyleGetInt(b, "A"), 1);
    EXPECT_EQ(dpStyleGetInt(a, "L"), 3);
    EXPECT_EQ(dpStyleGetObj(a, "Missing"), nullptr);
    std::vector<DPDict*> ring;
    for (int i = 0; i < 200; i++) ring.push_back(ParseDict("<< /Type /Para >>"));
    for (int i = 0; i < 200; i++) dpDictPutDict(ring[i], "Parent", ring[(i + 1) % 200]);
    dpDictPutInt(ring[150], "Deep", 5);
    EXPECT_EQ(dpStyleGetInt(ring[0], "Deep"), 5);
    EXPECT_EQ(dpStyleGetObj(ring[0], "Missing"), nullptr);
}

}  // namespace
