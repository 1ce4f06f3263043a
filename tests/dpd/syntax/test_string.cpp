// String objects, their conversions, the string operators, the string feed,
// code strings and the dictionary comparison callbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpstring.h"
#include "tests/dpd/dptest.h"

namespace {

using namespace std::string_literals;

// Compares by the stored length, so zero bytes inside a string count. A null string reads as
// "(none)", which keeps a failed creation distinct from an empty string.
std::string Bytes(const DPSTRING* s) {
    return s ? std::string(reinterpret_cast<const char*>(s->bytes), s->length) : "(none)";
}

// Takes over the block it is given: the text is copied up to its first zero unit and the block is
// then freed, so callers must not use the pointer again.
std::u16string Text(ichar* t) {
    std::u16string out = t ? std::u16string(t) : u"(none)";
    free(t);
    return out;
}

// Null and a zero count both give an empty vector. Tests that must tell them apart look at the
// pointer or the count themselves.
std::vector<uint16_t> Codes(const CharString* cs) {
    std::vector<uint16_t> out;
    for (uint64_t i = 0; cs && i < cs->count; i++) {
        EXPECT_EQ(cs->chars[i].code, cs->chars[i].code2);
        out.push_back(cs->chars[i].code);
    }
    return out;
}

using StringTest = DpTest;

TEST_F(StringTest, CreateCopiesBytesAndLeavesZeroedSpare) {
    DPSTRING* s = dpStringCreate(doc.arena, "a\0b", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hex, 0);
    EXPECT_EQ(Bytes(s), "a\0b"s);
    // Reads past the stored length on purpose: a three-byte string must be followed by at least
    // seven zero bytes.
    for (int i = 3; i < 10; i++) EXPECT_EQ(s->bytes[i], 0) << i;

    // Without an arena the string is one block the caller frees.
    DPSTRING* own = dpStringCreate(nullptr, "xyz", 3);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(Bytes(own), "xyz");
    free(own);
}

// With an odd number of digits the first one stands alone as a low half and the rest pair up after
// it: "ABC" gives 0A BC, not AB C0.
TEST_F(StringTest, FromHex) {
    struct Case {
        const char* digits;
        std::string bytes;
    } cases[] = {
        {"ABC", "\x0a\xbc"s}, {"4142", "AB"}, {"", ""}, {"7", "\x07"s},
        {"4G42", "\xff\x42"s},  // a pair with a non-digit gives 0xFF
        {"G41", "\xff\x41"s},   // so does a lone first non-digit
        {"4a4", "\x04\xa4"s},
    };
    for (const Case& c : cases) {
        DPSTRING* s = dpStringCreateFromHex(doc.arena, c.digits, strlen(c.digits));
        ASSERT_NE(s, nullptr) << c.digits;
        // The flag is set for every input, the empty one included.
        EXPECT_EQ(s->hex, 1) << c.digits;
        EXPECT_EQ(Bytes(s), c.bytes) << c.digits;
    }
}

TEST_F(StringTest, FromIStrAndIChar) {
    EXPECT_EQ(Bytes(dpStringCreateFromIStr(doc.arena, u"abc", 3)), "abc");
    // One character beyond ASCII turns the whole string into big-endian UTF-16 behind the mark FE
    // FF, so "a" also takes two bytes, 00 61. Plain "abc" above stays at one byte each.
    EXPECT_EQ(Bytes(dpStringCreateFromIStr(doc.arena, u"a\u00e9", 2)), "\xfe\xff\x00\x61\x00\xe9"s);
    // Null text of length 0 still gives a string object; a null result would read as "(none)"
    // here.
    EXPECT_EQ(Bytes(dpStringCreateFromIStr(doc.arena, nullptr, 0)), "");
    EXPECT_EQ(Bytes(dpStringCreateFromIChar(doc.arena, u"A\u20ac", 2)), "\xfe\xff\x00\x41\x20\xac"s);
}

TEST_F(StringTest, ToIChar) {
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"\xfe\xff\x00\x41"s, u"A"},
        {"\x41\x00\x42"s, u"A"},  // stops at the zero byte
        {"\xff\xfe\x41\x00\xac\x20"s, u"A\u20ac"},
        {"caf\xe9", u"caf\u00e9"},
        {"", u""},
    };
    // The first two bytes choose the reading: FE FF is big-endian, FF FE little-endian, and
    // without a mark each byte is one character, so E9 becomes U+00E9.
    for (const Case& c : cases) EXPECT_EQ(Text(dpString2ichar(MakeString(c.bytes))), c.text) << c.bytes;
    EXPECT_EQ(dpString2ichar(nullptr), nullptr);
}

TEST_F(StringTest, ToCharAndUtf8) {
    char* c = dpString2char(MakeString("ab"));
    EXPECT_STREQ(c, "ab");
    free(c);
    EXPECT_EQ(dpString2char(nullptr), nullptr);

    DPObj v = Str("caf\xe9");
    char* utf8 = dpObjStringToText(&v);
    EXPECT_STREQ(utf8, "caf\xc3\xa9");
    free(utf8);
    DPObj i = Int(3);
    // A value that is not a string gives null, not a converted number.
    EXPECT_EQ(dpObjStringToText(&i), nullptr);
}

TEST_F(StringTest, FindIgnoresCase) {
    DPSTRING* s = MakeString("hello world");
    // The result is the position just after the match, not its start: "world" begins at 6 and has
    // 5 characters, giving 11.
    EXPECT_EQ(dpStringFind(s, "WORLD"), 11);
    EXPECT_EQ(dpStringFind(s, "lo W"), 7);
    EXPECT_EQ(dpStringFind(s, "worlds"), -1);
    EXPECT_EQ(dpStringFind(MakeString("ab"), "abc"), -1);
    EXPECT_EQ(dpStringFind(nullptr, "a"), -1);
}

TEST_F(StringTest, StringOperator) {
    Push(Int(3));
    ASSERT_EQ(dpfString(ctx), 0);
    DPObj* v = dpParseContextPop(ctx);
    ASSERT_EQ(v->type, DP_STRING);
    EXPECT_EQ(Bytes(v->u.str), "\0\0\0"s);

    struct Row {
        DPObj n;
        int rc;
        const char* message;
    };
    for (const Row& row : {Row{Name("x"), KVN_ERR_TYPE_CHECK, "Integer required for 'string'"},
                           Row{Int(-1), KVN_ERR_TYPE_CHECK, "Integer required for 'string'"},
                           Row{Int(1 << 30), KVN_ERR_LIMIT, "String size '1073741824'"}}) {
        Push(row.n);
        EXPECT_EQ(dpfString(ctx), row.rc) << row.message;
        EXPECT_STREQ(kvnErrorText(), row.message);
    }
    // The failing calls took their operand off the stack too, so nothing is left over from the
    // three rows.
    EXPECT_EQ(dpParseContextOpCount(ctx), 0);
}

TEST_F(StringTest, ReadStringChecksOperands) {
    DPStream stream{};
    EXPECT_EQ(dpfReadString(ctx), KVN_ERR_STACK_UNDERFLOW);

    // The stream goes below and the string on top. Here the integer sits in the string's place; in
    // the next pair it sits in the stream's.
    Push(Of(DP_STREAM, &stream));
    Push(Int(1));
    EXPECT_EQ(dpfReadString(ctx), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "String required for readstring");

    Push(Int(1));
    Push(Str("abcd"));
    EXPECT_EQ(dpfReadString(ctx), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "File required for readstring");
}

TEST_F(StringTest, ReadStringShortStream) {
    DPStream stream{};
    stream.chain = dpStringFeedCreate(dpStringCreate(nullptr, " xy", 3), 1);
    ASSERT_EQ(dpFeedResetChain(stream.chain), 0);
    Push(Of(DP_STREAM, &stream));
    Push(Str("abcd"));
    // The result is only checked after the feed is freed, since a failing ASSERT returns from the
    // test at once and would leak it.
    int rc = dpfReadString(ctx);
    // The separator and both bytes were taken: the string feed is at its end.
    EXPECT_EQ(dpFeedEOF(stream.chain), 1);
    dpFeedFree(stream.chain);
    ASSERT_EQ(rc, 0);
    // The flag lies above the string. It is false because only two of the four bytes could be
    // filled, and the string below is cut to those two.
    DPObj* filled = dpParseContextPop(ctx);
    EXPECT_EQ(filled->type, DP_BOOL);
    EXPECT_EQ(filled->u.i, 0);
    DPObj* s = dpParseContextPop(ctx);
    EXPECT_EQ(Bytes(s->u.str), "xy");
}

TEST_F(StringTest, StringFeedBytes) {
    DPFeed* f = dpStringFeedCreate(MakeString("ab"), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dpFeedGetKind(f), DP_FEED_STRING);
    EXPECT_EQ(dpFeedGetLength(f), 2u);
    EXPECT_EQ(dpFeedGetc(f), 'a');  // no reset needed before the first read
    EXPECT_EQ(dpFeedEOF(f), 0);
    EXPECT_EQ(dpFeedTell(f), 1);
    EXPECT_EQ(dpFeedGetc(f), 'b');
    // The end is reported as soon as the last byte is taken, before any read has failed.
    EXPECT_EQ(dpFeedEOF(f), 1);
    EXPECT_EQ(dpFeedGetc(f), -1);

    ASSERT_EQ(dpFeedResetChain(f), 0);
    char buf[8];
    EXPECT_EQ(dpFeedRead(f, buf, 1), 1);
    EXPECT_EQ(dpFeedRead(f, buf + 1, 8), 1);
    EXPECT_EQ(std::string(buf, 2), "ab");
    // At the end a block read gives -1, not 0; 0 is the answer to a request for no bytes.
    EXPECT_EQ(dpFeedRead(f, buf, 8), -1);

    ASSERT_EQ(dpFeedResetChain(f), 0);
    EXPECT_EQ(dpFeedRead(f, buf, 0), 0);
    // Closing ends the feed although both bytes are unread again after the reset. The feed itself
    // must still be freed.
    dpFeedClose(f);
    EXPECT_EQ(dpFeedEOF(f), 1);
    EXPECT_EQ(dpFeedGetc(f), -1);
    dpFeedFree(f);
}

TEST_F(StringTest, StringFeedLinesAndOwnership) {
    // The feed owns the single-block string; the leak checker sees it freed.
    DPFeed* f = dpStringFeedCreate(dpStringCreate(nullptr, "1 0 obj\r\n<<>>", 13), 1);
    // CR LF counts as one line end and is stripped, so no empty line comes between the two. The
    // last line needs no end of its own.
    EXPECT_STREQ(dpFeedGets(f), "1 0 obj");
    EXPECT_STREQ(dpFeedGets(f), "<<>>");
    EXPECT_EQ(dpFeedGets(f), nullptr);
    dpFeedFree(f);

    DPFeed* empty = dpStringFeedCreate(MakeString(""), 0);
    EXPECT_EQ(dpFeedEOF(empty), 1);
    dpFeedFree(empty);
    EXPECT_EQ(dpStringFeedCreate(nullptr, 0), nullptr);
}

TEST_F(StringTest, CodeStringsFromBytes) {
    DPSTRING* s = MakeString("\x01\x02\x03"s);
    EXPECT_EQ(Codes(dpCharStringFromString(doc.arena, s, 1)), (std::vector<uint16_t>{1, 2, 3}));
    // Only whole codes are kept: 01 02 make 0102 and the odd 03 is dropped. With four bytes per
    // code nothing is whole, leaving a count of 0, while a width of 0 gives null.
    EXPECT_EQ(Codes(dpCharStringFromString(doc.arena, s, 2)), (std::vector<uint16_t>{0x0102}));
    EXPECT_EQ(dpCharStringFromString(doc.arena, s, 4)->count, 0u);
    EXPECT_EQ(dpCharStringFromString(doc.arena, s, 0), nullptr);

    // A null target only counts the codes, which gives the size for the real call. Unlike the
    // function above, this one keeps an odd last byte as a code of its own, so three bytes make
    // two codes.
    EXPECT_EQ(dpStringMapCodes2(nullptr, s), 2u);
    CharString* cs = dpCharStringCreate(doc.arena, 2, "test", __LINE__);
    EXPECT_EQ(dpStringMapCodes2(cs, s), 2u);
    EXPECT_EQ(Codes(cs), (std::vector<uint16_t>{0x0102, 0x03}));
    EXPECT_EQ(dpStringMapCodes2(nullptr, MakeString("")), 0u);
}

TEST_F(StringTest, CodeStringsCopyAndJoin) {
    CharString* a = dpCharStringFromString(doc.arena, MakeString("ab"), 1);
    CharString* b = dpCharStringCopy(doc.arena, a->chars, 1);
    EXPECT_EQ(b->capacity, 1u);
    EXPECT_EQ(Codes(b), (std::vector<uint16_t>{'a'}));
    // The joined string is a block of its own that the caller frees, while both sources stay in
    // the arena.
    CharString* joined = dpCharStringJoin(a, b);
    EXPECT_EQ(Codes(joined), (std::vector<uint16_t>{'a', 'b', 'a'}));
    free(joined);
    EXPECT_EQ(dpCharStringJoin(a, nullptr), nullptr);

    CharString* blank = dpCharStringCreate(nullptr, 2, "test", __LINE__);
    // A new code string counts as full from the start: its count equals the size asked for, with
    // the entries zeroed.
    EXPECT_EQ(blank->count, 2u);
    EXPECT_EQ(blank->chars[1].extra, 0u);
    free(blank);
}

TEST_F(StringTest, DictEntryMatch) {
    struct Case {
        const char* what;
        DPObj mine;
        bool theirsPresent;
        DPObj theirs;
        // 0 means the entry is accepted and 31 that it differs or is missing; dpDictEnumContents
        // hands the value back.
        int expected;
    } cases[] = {
        {"equal integers", Int(3), true, Int(3), 0},
        {"different integers", Int(3), true, Int(4), 31},
        {"integer against real", Int(3), true, Real(3), 31},
        {"reals within 1", Real(2.0f), true, Real(2.9f), 0},
        {"reals 1 apart", Real(2.0f), true, Real(3.0f), 31},
        {"equal strings", Str("ab"), true, Str("ab"), 0},
        {"missing key", Int(3), false, Int(0), 31},
        {"reference", Ref(5), false, Int(0), 0},
        {"internal marker", Of(DP_OPERATOR), false, Int(0), 0},
    };
    // Entries of the first dictionary are looked up in the second. Reals match when less than 1
    // apart, so 2.0 and 2.9 agree but 2.0 and 3.0 do not. References and internal markers are
    // accepted even with no counterpart.
    for (const Case& c : cases) {
        DPDict* mine = dpDictCreate(&doc);
        DPDict* theirs = dpDictCreate(&doc);
        Put(mine, "K", c.mine);
        if (c.theirsPresent) Put(theirs, "K", c.theirs);
        EXPECT_EQ(dpDictEnumContents(mine, dpDictEntryMatchCB, theirs), c.expected) << c.what;
        EXPECT_EQ(dpDictEnumContents(mine, dpDictEntryMatchCB2, theirs), c.expected) << c.what;
    }

    // Only the second callback passes over Name.
    DPDict* mine = dpDictCreate(&doc);
    DPDict* theirs = dpDictCreate(&doc);
    Put(mine, "Name", Name("Style1"));
    Put(theirs, "Name", Name("Style2"));
    EXPECT_EQ(dpDictEnumContents(mine, dpDictEntryMatchCB, theirs), 31);
    EXPECT_EQ(dpDictEnumContents(mine, dpDictEntryMatchCB2, theirs), 0);
}

}  // namespace
