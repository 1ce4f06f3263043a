// Private text marks written into content (TextAttribs spans, the page's
// field ids, Unicode text) and read back (break points), and the decoration
// record with its text form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptextmarks.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_path.h"
#include "tests/dpd/content/texttest.h"
#include "tests/testutil.h"

namespace {

// The search resumes one character after each hit, so overlapping matches are counted too.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Runs on a page with six one-character text objects, one for each Tj. `texts` lists the objects
// of the SetUp parse; a test that parses other content has to call Texts() again for its own list.
class TextMarkTest : public ContentPageTest {
protected:
    void SetUp() override {
        ContentPageTest::SetUp();
        validStructure = true;
        ASSERT_EQ(Parse("BT /F1 10 Tf (A) Tj (B) Tj (C) Tj (D) Tj (E) Tj (F) Tj ET",
                        "/Font << /F1 10 0 R >>", {simpleFont()}),
                  0);
        texts = Texts();
        ASSERT_EQ(texts.size(), 6u);
    }
    // What the attribute writer writes for the objects in turn, then for none.
    std::string Write(const std::vector<DPTextObj*>& objects) {
        // open_memstream allocates the block behind `data`. The caller owns it and must free it
        // after copying the text out.
        char* data = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&data, &size);
        // Clears what an earlier call may have left in the writer's slot, so each Write starts
        // with no span open and its output depends on the given objects alone.
        page->writerState[2] = nullptr;
        for (DPTextObj* t : objects) EXPECT_EQ(dpTextWriteAttribs(page, t, out), 0);
        // The null object ends the span that is still open; with none open it writes nothing.
        EXPECT_EQ(dpTextWriteAttribs(page, nullptr, out), 0);
        // The stream has to be closed before `data` and `size` are read, because they are only
        // brought up to date by a flush or a close.
        fclose(out);
        std::string text(data, size);
        free(data);
        return text;
    }
    std::vector<DPTextObj*> texts;
};

TEST_F(TextMarkTest, EqualAttributesShareOneSpan) {
    DPDict* typed = ParseDict("<< /Type /TextAttribs /FID 4 /Len 2 >>");
    // The first object holds the dictionary itself and the next four hold copies, so sharing a
    // span must rest on equal content and not on equal pointers. The sixth object has no
    // attributes.
    for (int i = 0; i < 5; i++) texts[size_t(i)]->attribs = i == 0 ? typed : dpDictCopy(typed);
    std::string text = Write(texts);
    EXPECT_EQ(Count(text, "/VanduObject <<"), 1) << text;
    EXPECT_EQ(Count(text, "/TextAttribsEnd MP"), 1) << text;
    EXPECT_LT(text.find("/FID 4"), text.find("/TextAttribsEnd"));
    // Made in this run, without Type: each differs from the typed one
    // written before it.
    for (int i = 0; i < 5; i++) texts[size_t(i)]->attribs = ParseDict("<< /FID 4 /Len 2 >>");
    text = Write(texts);
    EXPECT_EQ(Count(text, "/VanduObject <<"), 5) << text;
    EXPECT_EQ(Count(text, "/Type /TextAttribs"), 5) << text;
    // Five spans are opened but only one end mark is written: a differing dictionary starts its
    // span without first ending the one before.
    EXPECT_EQ(Count(text, "/TextAttribsEnd MP"), 1) << text;
    // Nothing open, nothing to end.
    for (DPTextObj* t : texts) t->attribs = nullptr;
    EXPECT_EQ(Write(texts), "");
}

TEST_F(TextMarkTest, FieldIdsRecordedOnceForKnownFields) {
    DPDict* field = dpDictCreate(doc);
    dpDictPutNameStr(field, "Type", "Field");
    dpDictPutInt(field, "ID", 4);
    ASSERT_EQ(dpStyleAddNamed("Field", field), 0);
    texts[0]->attribs = ParseDict("<< /FID 4 >>");
    // The extra key makes this dictionary differ from the first one, yet both name field 4, which
    // must still be recorded once.
    texts[1]->attribs = ParseDict("<< /FID 4 /X 1 >>");
    texts[2]->attribs = ParseDict("<< /FID 9 >>");  // no such field
    // Starts without an array, so the writer has to create it when it meets the first known field.
    page->fidArray = nullptr;
    Write({texts[0], texts[1], texts[2]});
    ASSERT_NE(page->fidArray, nullptr);
    ASSERT_EQ(page->fidArray->count, 1);
    EXPECT_EQ(page->fidArray->vector[0].u.i, 4);
    EXPECT_EQ(dpDictRawValue(page->pageDict, "TextIsUnicode"), nullptr);
    dpTextSetUnicode(texts[0], 1);
    // The array is not reset here: the second write meets field 4 again and must leave the count
    // at 1. Writing a Unicode text is also what puts TextIsUnicode into the page dictionary.
    Write({texts[0]});
    EXPECT_EQ(page->fidArray->count, 1);
    DPObj* unicode = dpDictRawValue(page->pageDict, "TextIsUnicode");
    ASSERT_NE(unicode, nullptr);
    EXPECT_EQ(unicode->type, DP_BOOL);
    EXPECT_TRUE(texts[0]->textFlags & DP_TEXT_IS_UNICODE);
    dpTextSetUnicode(texts[0], 0);
    EXPECT_FALSE(texts[0]->textFlags & DP_TEXT_IS_UNICODE);
}

TEST_F(TextMarkTest, BreakPointsCountForTheNextText) {
    // The three marks stand before the first BT, so they all count for (A) and are used up there:
    // (B) gets 0. The span encloses (B) alone, which leaves (C) without attributes.
    ASSERT_EQ(Parse("/ParaBreak MP /ParaBreak MP /ParaBreak MP BT /F1 10 Tf (A) Tj ET "
                    "/VanduObject << /Type /TextAttribs /L 1 >> DP BT (B) Tj ET /TextAttribsEnd MP "
                    "BT (C) Tj ET",
                    "/Font << /F1 10 0 R >>", {simpleFont()}),
              0);
    auto t = Texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0]->lineBreaks, 3);
    EXPECT_TRUE(t[0]->textFlags & DP_TEXT_PARA_BREAK);
    EXPECT_EQ(t[1]->lineBreaks, 0);
    ASSERT_NE(t[1]->attribs, nullptr);
    EXPECT_EQ(dpStyleGetInt(t[1]->attribs, "L"), 1);
    EXPECT_EQ(t[2]->attribs, nullptr);
}

// ---------------------------------------------------------------------------
// Decoration records

class DecorationTest : public KvnTest {
protected:
    void SetUp() override {
        KvnTest::SetUp();
        arena = kvnChainCreate(4096);
    }
    void TearDown() override {
        kvnChainDestroy(arena);
        KvnTest::TearDown();
    }
    KVNChain* arena = nullptr;
};

TEST_F(DecorationTest, TextForm) {
    DPDecoration* d = dpDecorationCreate(arena);
    ASSERT_NE(d, nullptr);
    char buf[512];
    // Null means there is no mark to write, for an entry of type 0 as for index 2. This differs
    // from the empty string below, which is a present entry with nothing but defaults.
    EXPECT_EQ(dpTDToStr(d, 0, buf, sizeof buf), nullptr);  // absent
    EXPECT_EQ(dpTDToStr(d, 2, buf, sizeof buf), nullptr);
    d->entry[0].type = 1;
    ASSERT_NE(dpTDToStr(d, 0, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "");  // everything automatic, in the text colour
    // An offset or width shows up in the text form once its automatic flag is cleared.
    d->entry[0].autoOffset = 0;
    d->entry[0].offset = -1.5f;
    d->entry[0].autoWidth = 0;
    d->entry[0].width = 0.25f;
    EXPECT_STREQ(dpTDToStr(d, 0, buf, sizeof buf), "/o -1.5 /w 0.25 ");

    struct Case {
        const char* name;
        const char* uid;
        const char16_t* label;
        std::string want;  // "*" stands for a made uid
    } cases[] = {
        {"kept uid", "abcDEF_xy", u"", "/uid /abcDEF_xy "},
        {"foreign uid", "a/b)c", u"", "/uid /* "},
        {"no uid", "", u"", "/uid /* "},
        {"escaped label", "abc", u"a(b)\\c", "/uid /abc /l (a\\(b\\)\\\\c) "},
        {"label in UTF-8", "abc", u"\u00e9", "/uid /abc /l (\xc3\xa9) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDecoration* s = dpDecorationCreate(arena);
        s->entry[1].type = 1;
        // The entry now has a colour of its own instead of the text's, and the expected forms name
        // a uid.
        s->entry[1].textColour = 0;
        snprintf(s->entry[1].uid, sizeof s->entry[1].uid, "%s", c.uid);
        dpDecorationSetLabel(s, 1, reinterpret_cast<const ichar*>(c.label));
        const char* form = dpTDToStr(s, 1, buf, sizeof buf);
        ASSERT_NE(form, nullptr);
        // Copied because `buf` is shared by all the cases.
        std::string got = form;
        size_t star = c.want.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(got, c.want);
        } else {
            ASSERT_EQ(got.size(), c.want.size() + 8);
            std::string uid = got.substr(star, 9);
            EXPECT_TRUE(strIsRandomName(uid.c_str())) << uid;
            EXPECT_EQ(std::string(s->entry[1].uid), uid);  // kept for the drawn path
        }
    }
    // Too small a buffer is an error, not a cut mark.
    EXPECT_EQ(dpTDToStr(d, 0, buf, 8), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_BUFFER_TOO_SMALL);
    kvnErrorClear();  // the short buffer was the case
}

TEST_F(DecorationTest, EqualityLabelsAndReading) {
    DPDecoration* a = dpDecorationCreate(arena);
    DPDecoration* b = dpDecorationCopy(arena, a);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(dpDecorationEqual(a, b));
    EXPECT_FALSE(dpDecorationEqual(a, nullptr));
    EXPECT_TRUE(dpDecorationEqual(nullptr, nullptr));
    a->entry[0].type = b->entry[0].type = 1;
    a->entry[0].autoWidth = b->entry[0].autoWidth = 0;
    a->entry[0].width = 1.0f;
    // Widths are compared with a tolerance: a difference of 0.0004 still counts as equal, one of
    // 0.001 does not.
    b->entry[0].width = 1.0004f;
    EXPECT_TRUE(dpDecorationEqual(a, b));
    b->entry[0].width = 1.001f;
    EXPECT_FALSE(dpDecorationEqual(a, b));
    dpDecorationSetWidth(b, 0, 1.0f);
    a->entry[0].rightExtension = 5;  // extensions are not compared
    EXPECT_TRUE(dpDecorationEqual(a, b));
    dpDecorationSetUseTextColour(b, 0, 0);
    EXPECT_FALSE(dpDecorationEqual(a, b));
    dpDecorationSetUseTextColour(a, 0, 0);
    EXPECT_TRUE(dpDecorationEqual(a, b));  // both black
    // Starts from the entry's present colour, then changes it to red, so that the two records
    // differ in colour only.
    DPColour red = a->entry[0].colour;
    dpColourSetRed(&red);
    dpDecorationSetColour(a, 0, &red);
    EXPECT_FALSE(dpDecorationEqual(a, b));
    dpDecorationSetWidth(a, 5, 9);  // another index is ignored
    EXPECT_EQ(dpDecorationGetType(a, 5), 0);

    std::u16string longLabel(60, u'x');
    dpDecorationSetLabel(a, 0,
                         reinterpret_cast<const ichar*>(longLabel.c_str()));  // not the strike
    // A label given for entry 0 must not end up in entry 1.
    EXPECT_EQ(a->entry[1].label[0], 0);
    dpDecorationSetLabel(a, 1, reinterpret_cast<const ichar*>(longLabel.c_str()));
    // The 60 characters are cut to 39, and the label stays terminated.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(a->entry[1].label)).size(), 39u);
    dpDecorationSetLabel(a, 1, nullptr);
    EXPECT_EQ(a->entry[1].label[0], 0);
    dpDecorationClear(a);
    EXPECT_EQ(dpDecorationGetType(a, 0), 0);
}

class DecorationDictTest : public ContentPageTest {};

TEST_F(DecorationDictTest, FromMarkDictionaryAndCopy) {
    ASSERT_EQ(Parse("BT /F1 10 Tf (A) Tj ET", "/Font << /F1 10 0 R >>", {simpleFont()}), 0);
    DPDecoration* d = dpDecorationCreate(page->objectArena);
    ASSERT_NE(d, nullptr);
    dpDecorationFromDict(&d->entry[1],
                         ParseDict("<< /o 2 /w 0.5 /uid /abcdefghijkl /l <48C3A9> >>"));
    EXPECT_EQ(d->entry[1].autoOffset, 0);
    EXPECT_FLOAT_EQ(d->entry[1].offset, 2);
    EXPECT_EQ(d->entry[1].autoWidth, 0);
    EXPECT_FLOAT_EQ(d->entry[1].width, 0.5f);
    // The name has twelve characters; the first nine are kept.
    EXPECT_STREQ(d->entry[1].uid, "abcdefghi");
    // No key names a colour, yet reading this dictionary turns the text colour off. The wrongly
    // typed values below leave it on.
    EXPECT_EQ(d->entry[1].textColour, 0);
    // The string's three bytes are read as UTF-8: 48 gives 'H', and C3 A9 together give the single
    // unit 0xE9.
    EXPECT_EQ(d->entry[1].label[0], u'H');
    EXPECT_EQ(d->entry[1].label[1], 0xE9);
    EXPECT_EQ(d->entry[1].label[2], 0);
    // Values of the wrong kind change nothing.
    dpDecorationFromDict(&d->entry[0], ParseDict("<< /o (x) /w /Big /uid 3 /l 4 >>"));
    EXPECT_EQ(d->entry[0].autoOffset, 1);
    EXPECT_EQ(d->entry[0].autoWidth, 1);
    EXPECT_EQ(d->entry[0].textColour, 1);

    DPTextObj* t = Texts()[0];
    t->decoration = d;
    DPVisObj* copy = dpTextCopy(t, page);
    ASSERT_NE(copy, nullptr);
    auto* c = static_cast<DPDecoration*>(dpVisObjAsText(copy)->decoration);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, d);  // its own record
    EXPECT_TRUE(dpDecorationEqual(c, d));
}

}  // namespace
