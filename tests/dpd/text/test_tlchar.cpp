// Chars made for text lines: control chars appended and inserted (paragraph
// and line breaks, the end char, the synthetic space), copies of template
// chars, chars made from nothing, and where new chars go in line and
// display list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/text/paratest.h"

namespace {

class TLCharTest : public ParaChainTest {
protected:
    static std::vector<int> LineCodes(DPTLine* line) {
        std::vector<int> out;
        for (int32_t i = 0; i < line->count; i++) out.push_back(dpTextGetCharCode(line->chars[i]));
        return out;
    }
    static DPDict* PropsDict(DPVisObj* c) { return dpObjAsDict(&c->props); }
};

TEST_F(TLCharTest, AppendingBreaksAndEnds) {
    auto lines = Chain({"", ""});
    ASSERT_EQ(lines.size(), 2u);
    DPTLine* line = lines[0];
    DPDict* para = DocDict("<< /Type /Para /FontSize 10 /TextAlign /Center >>");
    ASSERT_NE(para, nullptr);
    // A line ending in a line break: a paragraph break takes its place.
    Append(line, Control(line->chars[0], 13));
    Append(lines[1], Control(lines[1]->chars[0], 10));
    SetPara(lines[1], para);
    int32_t count = line->count;
    ASSERT_EQ(dpTLAppendChar(line, 10), 0);
    EXPECT_EQ(line->count, count);
    EXPECT_EQ(LineCodes(line).back(), 10);
    DPDict* carried = PropsDict(line->chars[count - 1]);
    ASSERT_NE(carried, nullptr);
    EXPECT_NE(carried, para);  // a local copy
    EXPECT_EQ(dpStyleGetName(carried, "TextAlign"), std::string("Center"));
    // A line break appended goes before the paragraph break.
    ASSERT_EQ(dpTLAppendChar(line, 13), 0);
    std::vector<int> codes = LineCodes(line);
    ASSERT_EQ(codes.size(), size_t(count + 1));
    EXPECT_EQ(codes[size_t(count - 1)], 13);
    EXPECT_EQ(codes[size_t(count)], 10);
    EXPECT_TRUE(dpTextIsControl(line->chars[count - 1], 13));
    // The end char replaces the trailing control char too.
    ASSERT_EQ(dpTLAppendChar(line, 1), 0);
    EXPECT_EQ(LineCodes(line).back(), 1);
    EXPECT_EQ(line->count, count + 1);
}

TEST_F(TLCharTest, ThreeParagraphBreaksInARow) {
    auto lines = Chain({"", ""});
    ASSERT_EQ(lines.size(), 2u);
    DPTLine* line = lines[0];
    int32_t count = line->count;
    lines[1]->needsReflow = 0;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(dpTLInsertChar(line, line->count, 10, nullptr, nullptr, nullptr, 0), 0);
    std::vector<int> codes = LineCodes(line);
    ASSERT_EQ(codes.size(), size_t(count + 3));
    for (int i = 0; i < 3; i++) {
        DPVisObj* c = line->chars[count + i];
        EXPECT_TRUE(dpTextIsControl(c, 10));
        EXPECT_EQ(dpTextGetFont(c), doc->editFont);
        // Each starts where the one before it ends, in line and list.
        EXPECT_EQ(c->prev, line->chars[count + i - 1]);
        EXPECT_GE(dpTextGetMatrix(c)->e, dpTextGetMatrix(line->chars[count + i - 1])->e);
    }
    EXPECT_EQ(lines[1]->needsReflow, 1);  // the next line is reflowed
    EXPECT_EQ(line->changed, 1);
}

TEST_F(TLCharTest, InsertsAtTheStartAndRefusesWhatItCannotMake) {
    auto lines = Chain({""});
    ASSERT_EQ(lines.size(), 1u);
    DPTLine* line = lines[0];
    DPVisObj* first = line->chars[0];
    int32_t count = line->count;
    ASSERT_EQ(dpTLInsertChar(line, 0, DP_TEXT_SYNTHETIC_SPACE, nullptr, nullptr, nullptr, 12), 0);
    ASSERT_EQ(line->count, count + 1);
    DPVisObj* space = line->chars[0];
    EXPECT_EQ(dpTextGetCharCode(space), DP_TEXT_SYNTHETIC_SPACE);
    EXPECT_FLOAT_EQ(dpTextGetMatrix(space)->e, line->startX);
    EXPECT_EQ(space->next, first);  // in front of the old first char
    EXPECT_FLOAT_EQ(dpVisObjAsText(space)->vanduFontSize, dpVisObjAsText(space)->fontSize);
    // Nothing happens for a negative index; text chars wait for font choice.
    EXPECT_EQ(dpTLInsertChar(line, -1, 10, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(line->count, count + 1);
    EXPECT_EQ(dpTLInsertChar(line, 0, 'x', nullptr, nullptr, nullptr, 0), KVN_ERR_NOT_AVAILABLE);
    kvnErrorClear();  // the refusal was the case
    EXPECT_EQ(line->count, count + 1);
    // An empty chain has no char to copy.
    DPTLine* empty = Keep(dpTLAlloc(page));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(dpTLAppendChar(empty, 10), KVN_ERR_NO_SUCH_OBJECT);
    kvnErrorClear();  // as expected
}

TEST_F(TLCharTest, CopiesOfTemplates) {
    auto lines = Chain({""});
    ASSERT_EQ(lines.size(), 1u);
    DPTLine* line = lines[0];
    DPVisObj* a = line->chars[0];
    dpVisObjAsText(a)->attribs = DocDict("<< /FID 3 >>");
    doc->caret = a;
    DPVisObj* copy = dpTLCreateCharObject(line, a, -1, nullptr, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(dpTextGetCharCode(copy), dpTextGetCharCode(a));
    EXPECT_EQ(doc->caret, copy);  // the caret moves to the copy
    ASSERT_NE(dpVisObjAsText(copy)->attribs, nullptr);
    EXPECT_NE(dpVisObjAsText(copy)->attribs, dpVisObjAsText(a)->attribs);
    EXPECT_EQ(dpStyleGetInt(dpVisObjAsText(copy)->attribs, "FID"), 3);
    // A control char made from a text char: edit-control font, invisible.
    DPVisObj* end = dpTLCreateCharObject(line, a, 1, nullptr, nullptr, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(dpTextIsControl(end, 1));
    EXPECT_EQ(dpColourCompare(&dpVisObjAsText(end)->fill, dpGetInvisibleColour()), 0);
    // Given colours set the render mode.
    DPColour red = dpVisObjAsText(a)->fill;
    dpColourSetRed(&red);
    DPVisObj* both = dpTLCopyCharObject(line, a, -1, nullptr, &red, &red, 'b', 0);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(dpTextGetRenderMode(both) & 0x0f, 2);
    DPVisObj* outline = dpTLCopyCharObject(line, a, -1, nullptr, nullptr, &red, 'b', 0);
    EXPECT_EQ(dpTextGetRenderMode(outline) & 0x0f, 1);
    EXPECT_EQ(dpTLCopyCharObject(line, nullptr, -1, nullptr, nullptr, nullptr, 'b', 0), nullptr);
    kvnErrorClear();  // no template was the case
}

TEST_F(TLCharTest, CharsMadeFromNothing) {
    ASSERT_EQ(Parse("BT /F1 10 Tf (A) Tj ET", "/Font << /F1 10 0 R >>", {simpleFont()}), 0);
    DPFont* font = Texts()[0]->font;
    DPDict* para = DocDict("<< /Type /Para /SpaceAfter 4 >>");
    DPVisObj* brk = dpPageNewCharObject(page, 10, para, font, 14, 50, 60);
    ASSERT_NE(brk, nullptr);
    EXPECT_TRUE(dpTextIsControl(brk, 10));
    DPDict* carried = PropsDict(brk);
    ASSERT_NE(carried, nullptr);
    EXPECT_NE(carried, para);
    EXPECT_FLOAT_EQ(dpStyleGetReal(carried, "SpaceAfter"), 4);
    DPVisObj* letter = dpPageNewCharObject(page, 'A', para, font, 14, 50, 60);
    ASSERT_NE(letter, nullptr);
    DPTextObj* t = dpVisObjAsText(letter);
    EXPECT_EQ(t->font, font);
    EXPECT_EQ(t->props.type, DP_NULL);
    EXPECT_EQ(t->chars->chars[0].code, 'A');
    EXPECT_FLOAT_EQ(t->textMatrix.a, 14);
    EXPECT_FLOAT_EQ(t->textMatrix.e, 50);
    EXPECT_FLOAT_EQ(t->textMatrix.f, 60);
    EXPECT_FLOAT_EQ(t->hScale, 100);
    EXPECT_EQ(dpColourCompare(&t->fill, &t->stroke), 0);
}

}  // namespace
