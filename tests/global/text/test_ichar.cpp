// UTF-16 strings: basics, byte, UTF-8 and code-page conversions, output
// settings, character runs and snippets.
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "global/core/kvncontext.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"
#include "tests/testutil.h"

namespace {

// Checks the UTF-16 string functions by feeding them table rows and literals and comparing the
// results with literal answers. U, hexBytes and captured turn results into values that can be
// compared and printed: a null string becomes "<null>", bytes become hex text, and file output
// becomes a string. The escape texts, mode and code-page converter are shared settings that
// conversions and writers read when called, so a test sets them before the call they affect, and
// the fixture clears them around each test. Strings and runs from the heap are released with free,
// while those made in an arena go with the arena.
std::u16string U(const ichar* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

// Stops at the first zero byte, so it suits C strings only. The separator is written before every
// byte but the first, which gives "C3 A9" with no trailing space.
std::string hexBytes(const char* s) {
    std::string out;
    // Read as unsigned, since a negative char would be widened and print as more than two digits.
    for (const auto* p = reinterpret_cast<const unsigned char*>(s); *p; p++) {
        // Room for a space, two hex digits and the terminator.
        char b[4];
        snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", *p);
        out += b;
    }
    return out;
}

// Everything f wrote to a temporary file.
template <typename Write>
std::string captured(Write write) {
    FILE* f = tmpfile();
    write(f);
    // After writing, the file position equals the number of bytes written, so it serves as the
    // size; rewind must come after this.
    std::string out(static_cast<size_t>(ftell(f)), '\0');
    rewind(f);
    size_t n = fread(out.data(), 1, out.size(), f);
    // Cuts the string to what was really read, so a short read shows up as a mismatch and not as
    // trailing zeros.
    out.resize(n);
    fclose(f);
    return out;
}

// The output settings are process-wide: each test starts and ends with none.
class ICharTest : public KvnTest {
protected:
    void SetUp() override {
        KvnTest::SetUp();
        istrSetEscape(0, "", "");
    }
    // Runs even when an ASSERT ends a test early, so an open converter never leaks into the next
    // test.
    void TearDown() override {
        istrCloseEncoding();
        istrSetEscape(0, "", "");
        KvnTest::TearDown();
    }
};

TEST_F(ICharTest, BasicOperations) {
    EXPECT_EQ(istrlen(nullptr), 0);
    EXPECT_EQ(istrlen(u"abc"), 3);
    EXPECT_EQ(cstrlen(nullptr), 0);

    struct Cmp {
        const ichar* a;
        const ichar* b;
        // Comparison goes by unit value, so U+00E9 sorts after "e" (0x65). A null on either side
        // gives a positive result, so null has no consistent place in an ordering.
        int sign;
    } cmps[] = {
        {u"abc", u"abc", 0}, {u"abc", u"abd", -1}, {u"\u00E9", u"e", 1},
        {u"ab", u"abc", -1}, {nullptr, u"a", 1},   {u"a", nullptr, 1},
    };
    for (const Cmp& c : cmps) {
        int r = istrcmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only the sign is checked here.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    // The count of 2 stops the comparison before X and Y differ.
    EXPECT_EQ(istrncmp(u"abX", u"abY", 2), 0);
    EXPECT_EQ(istrncmp(u"x", u"y", 0), 0);
    EXPECT_EQ(istrcmpc(u"abc", "abc"), 0);
    EXPECT_NE(istrcmpc(u"\u00E9", "\xE9"), 0);  // a high byte never equals a unit
    EXPECT_EQ(istrcmpc(nullptr, "a"), 1);
    // Digit runs of different length are passed over on both sides, leaving "pagea" against
    // "pagea".
    EXPECT_EQ(istrcmpSkipDigits(u"page12a", u"page3a"), 0);
    EXPECT_EQ(istrcmpSkipDigits(u"ab", u"a"), 0);  // 0 as soon as either ends
    EXPECT_LT(istrcmpSkipDigits(u"1a", u"b"), 0);

    ichar buf[8];
    // The filler makes it visible whether a terminator was written.
    for (ichar& c : buf) c = u'#';
    EXPECT_EQ(istrncpy(buf, u"abc", 3), 3);
    EXPECT_EQ(buf[3], u'#');  // no room for the terminator: none written
    // Two units and the terminator fit the limit of 3, so this time the string is closed.
    EXPECT_EQ(istrncpy(buf, u"ab", 3), 2);
    EXPECT_EQ(U(buf), u"ab");
    istrcat(buf, u"cd");
    EXPECT_EQ(U(buf), u"abcd");
    EXPECT_EQ(istrchr(buf, 'c'), buf + 2);
    EXPECT_EQ(istrchr(buf, 'z'), nullptr);

    // A CR without a following LF gains one, while an existing CR LF pair is kept and not doubled.
    // The result is a new string that the caller frees.
    ichar* e = escape015(u"a\rb\r\nc\r");
    EXPECT_EQ(U(e), u"a\r\nb\r\nc\r\n");
    free(e);
    // Empty input gives null and not an empty string, so callers have to handle null.
    EXPECT_EQ(escape015(u""), nullptr);

    // Null and empty text both hash to the same starting value.
    EXPECT_EQ(istrHash(u""), 12345);
    EXPECT_EQ(istrHash(nullptr), 12345);
    EXPECT_NE(istrHash(u"ab"), istrHash(u"ba"));
}

TEST_F(ICharTest, BytesToUnits) {
    struct Row {
        // Built with explicit lengths, because a literal alone would end at its first zero byte.
        // FE FF selects high byte first and FF FE low byte first; without either mark each byte
        // becomes one unit. A lone last byte is taken as the half that comes first in that order:
        // 20 gives U+2000 after FE FF, and 41 gives U+0041 after FF FE.
        std::string bytes;
        std::u16string units;
    } rows[] = {
        {std::string("\xFE\xFF\x00\x41\x00\x42", 6), u"AB"},
        {std::string("\xFF\xFE\x41\x00", 4), u"A"},
        {std::string("\xFE\xFF\x00\x41\x20", 5), u"A\u2000"},  // odd final byte
        {std::string("\xFF\xFE\x41", 3), u"A"},
        {std::string("\xFE\xFF", 2), u""},
        {"\xE9", u"\u00E9"},
        {std::string("ab\0cd", 5), u"ab"},
    };
    for (const Row& r : rows) {
        ichar out[16];
        int n = istrncpyc(out, r.bytes.data(), static_cast<int>(r.bytes.size()));
        EXPECT_EQ(U(out), r.units);
        // The count leaves out the terminator, and a zero byte in unmarked input ends the text, so
        // "ab\0cd" counts 2.
        EXPECT_EQ(n, static_cast<int>(r.units.size()));
    }
    ichar out[8];
    // A C string ends at its first zero byte, even inside UTF-16 text.
    EXPECT_EQ(istrcpyc(out, "\xFE\xFF\x00\x41"), 0);
    // Neither 30 nor 42 is zero, so this unit survives in a C string.
    EXPECT_EQ(istrcpyc(out, "\xFE\xFF\x30\x42"), 1);
    EXPECT_EQ(U(out), u"\u3042");
    ichar* d = istrdupc("caf\xE9");
    EXPECT_EQ(U(d), u"caf\u00E9");
    free(d);
    EXPECT_EQ(istrdupc(nullptr), nullptr);
}

TEST_F(ICharTest, UnitsToBytesWithEscapes) {
    struct Row {
        uint32_t mode;
        const char* start;
        const char* end;
        const ichar* text;
        // The size includes the terminator. "A<20ac>" is 7 bytes and so needs 8; with 7 the escape
        // is left out whole and never cut in the middle.
        int size;
        // Plain text cut to fit still returns 0, as "ABCDE" in 4 bytes does; an escape that does
        // not fit returns 1.
        int rc;
        const char* out;
    } rows[] = {
        {0, "<", ">", u"\u20AC", 32, 0, "<20ac>"},
        {KVN_ICHAR_DECIMAL, "<", ">", u"\u20AC", 32, 0, "<8364>"},
        {KVN_ICHAR_DECIMAL, "<", ">", u"\uE000", 32, 0, "<57344>"},
        {0, "", "", u"caf\u00E9", 32, 0, "caf\xE9"},
        {0, "<", ">", u"ABCDE", 4, 0, "ABC"},
        {0, "<", ">", u"A\u20AC", 4, 1, "A"},
        {0, "<", ">", u"A\u20AC", 7, 1, "A"},  // the escape would reach the last byte
        {0, "<", ">", u"A\u20AC", 8, 0, "A<20ac>"},
        {0, "<", ">", u"ABC", 1, 0, ""},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(istrSetEscape(r.mode, r.start, r.end), 0);
        char out[32];
        // Without this filler a missing terminator could go unnoticed, as the stack might hold a
        // zero there.
        memset(out, '#', sizeof out);
        EXPECT_EQ(istrtoc(out, r.size, r.text), r.rc) << r.out;
        EXPECT_STREQ(out, r.out);
        if (r.rc) {
            EXPECT_EQ(kvnErrorCode(), 1);
        }
    }
    char out[4];
    // A size of 0 leaves no room even for the terminator, so it is an error.
    EXPECT_EQ(istrtoc(out, 0, u"A"), 1);

    istrSetEscape(0, "&#x", ";");
    // The allocating form sizes its own result, so it needs no limit; the caller frees it.
    char* a = istrtocAlloc(u"x\u2022y");
    EXPECT_STREQ(a, "x&#x2022;y");
    free(a);
}

TEST_F(ICharTest, EscapeSettings) {
    // The mode bits are stored as given: 8 | 2 reads back as 10.
    EXPECT_EQ(istrSetEscape(8 | 2, "<", ">"), 0);
    uint32_t mode;
    char start[20], end[20];
    istrGetEscape(&mode, start, end);
    EXPECT_EQ(mode, 10u);
    EXPECT_STREQ(start, "<");
    EXPECT_STREQ(end, ">");
    EXPECT_EQ(kvnICharSettings()->escapeStartLength, 1);

    std::string longText(20, 'x');
    EXPECT_EQ(istrSetEscape(0, longText.c_str(), ""), 1);
    EXPECT_STREQ(kvnErrorText(), "Escape start sequence too long");
    // The start text is stored before the end text is checked, so a failed call can still change
    // half of the settings.
    EXPECT_EQ(istrSetEscape(0, "[", longText.c_str()), 1);
    istrGetEscape(&mode, start, end);
    EXPECT_STREQ(start, "[");  // what was stored before the failing check stays
    EXPECT_STREQ(end, ">");
}

TEST_F(ICharTest, UTF8Conversions) {
    struct Row {
        // Surrogate pairs join into one four-byte sequence, while a lone surrogate is encoded by
        // itself in three bytes, so that any unit string survives the round trip.
        std::u16string text;
        const char* hex;
    } rows[] = {
        {u"A", "41"},
        {u"\u00E9", "C3 A9"},
        {u"\u20AC", "E2 82 AC"},
        {u"\U0001F600", "F0 9F 98 80"},
        {std::u16string(1, char16_t(0xD83D)) + u"x", "ED A0 BD 78"},  // lone surrogate
        {std::u16string(1, char16_t(0xDE00)), "ED B8 80"},
    };
    for (const Row& r : rows) {
        char* u = istrtoUTF8Alloc(r.text.c_str());
        EXPECT_EQ(hexBytes(u), r.hex);
        // utf8len counts the UTF-16 units needed for decoding plus the terminator, not bytes or
        // characters: the four bytes of U+1F600 give 2 + 1 = 3.
        EXPECT_EQ(utf8len(u), static_cast<int>(r.text.size()) + 1) << r.hex;
        ichar* back = utf8toistrAlloc(u);
        EXPECT_EQ(U(back), r.text) << r.hex;
        free(back);
        free(u);
    }

    // Bytes that start no well-formed sequence stand for themselves.
    struct Decode {
        const char* bytes;
        std::u16string units;
    } decodes[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xA9", u"\u00A9"},
        {"caf\xE9!", u"caf\u00E9!"},
        {"\xE2\x82", u"\u00E2\u0082"},  // cut short by the end
        {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},  // above U+10FFFF
    };
    for (const Decode& d : decodes) {
        ichar* u = utf8toistrAlloc(d.bytes);
        EXPECT_EQ(U(u), d.units);
        // Stray bytes count one unit each, so the length agrees with what the decoder writes.
        EXPECT_EQ(utf8len(d.bytes), static_cast<int>(d.units.size()) + 1);
        free(u);
    }
    // Null needs no room at all, while empty text still needs its terminator.
    EXPECT_EQ(utf8len(nullptr), 0);
    EXPECT_EQ(utf8len(""), 1);
    EXPECT_EQ(utf8toistrAlloc(nullptr), nullptr);

    char buf[8];
    EXPECT_EQ(hexBytes(ictoUTF8(0x20AC, buf)), "E2 82 AC");
    // hexBytes already stopped at the zero in buf[3]; this expects the byte after it to be cleared
    // too, so the buffer must hold more than the sequence and one terminator.
    EXPECT_EQ(buf[4], 0);

    // Truncation keeps whole sequences.
    EXPECT_STREQ(istrtoUTF8(buf, 5, u"ab\U0001F600"), "ab");
    // 2 + 4 bytes and the terminator make 7, the smallest size that holds the whole text.
    EXPECT_STREQ(istrtoUTF8(buf, 7, u"ab\U0001F600"), "ab\xF0\x9F\x98\x80");
    EXPECT_EQ(istrtoUTF8(buf, 0, u"a"), nullptr);
    EXPECT_EQ(istrtoUTF8(nullptr, 5, u"a"), nullptr);

    // Holds U+1F600 once as a single element and once as a surrogate pair; both must encode to the
    // same four bytes.
    wchar_t wide[] = {L'a', 0x1F600, 0xD83D, 0xDE00, 0};
    char* w = wstrtoUTF8Alloc(wide);
    EXPECT_EQ(hexBytes(w), "61 F0 9F 98 80 F0 9F 98 80");
    wchar_t* back = utf8towcharAlloc(w);
    // Decoding yields UTF-16 units even in wchar_t, so each U+1F600 comes back as two elements and
    // the terminator lands at index 5.
    EXPECT_EQ(back[1], 0xD83D);
    EXPECT_EQ(back[2], 0xDE00);
    EXPECT_EQ(back[5], 0);
    free(back);
    free(w);
    // Units are widened one by one, and the surrogate pair is not joined.
    wchar_t* widened = istrtowcharAlloc(u"\u00E9\U0001F600");
    EXPECT_EQ(widened[0], 0xE9);
    EXPECT_EQ(widened[1], 0xD83D);
    free(widened);

    char* latin = cstrtoUTF8Alloc("caf\xE9");
    EXPECT_STREQ(latin, "caf\xC3\xA9");
    free(latin);
    // "caf" plus two bytes for U+00E9 and the terminator needs 6. With 5 the call returns null but
    // still leaves the part that fits, terminated.
    char small[5];
    EXPECT_EQ(cstrtoUTF8(small, sizeof small, "caf\xE9"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 1);
    EXPECT_STREQ(small, "caf");
    EXPECT_STREQ(cstrtoUTF8(buf, sizeof buf, "caf\xE9"), "caf\xC3\xA9");
}

TEST_F(ICharTest, StrictUTF8) {
    struct Row {
        // Unlike the decoder above, which keeps malformed bytes as units, this check refuses them:
        // overlong forms (C0 80, E0 80 80), an encoded surrogate (ED A0 80), values above
        // U+10FFFF, cut sequences, a stray continuation byte and a five-byte form.
        const char* bytes;
        int valid;
    } rows[] = {
        {"", 1},
        {"plain", 1},
        {"\xF0\x9F\x98\x80", 1},
        {"\xC3\xA9", 1},
        {"\xC0\x80", 0},
        {"\xED\xA0\x80", 0},
        {"\xF4\x90\x80\x80", 0},
        {"\xE2\x82", 0},
        {"\xE0\x80\x80", 0},
        {"\x80", 0},
        {"\xF8\x88\x80\x80\x80", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(utf8Valid(r.bytes), r.valid) << hexBytes(r.bytes);
    // Null is not valid, although the empty string is.
    EXPECT_EQ(utf8Valid(nullptr), 0);
}

TEST_F(ICharTest, CodePages) {
    ASSERT_EQ(istrSetEncoding("Shift-JIS"), 0);
    ichar* s = istrFromEncoding("\x82\xA0", 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(U(s), u"\u3042");
    EXPECT_EQ(istrFromEncoding("", 0), nullptr);

    // Characters the code page cannot hold become their escape text.
    istrSetEscape(0, "<", ">");
    UErrorCode status = U_ZERO_ERROR;
    char bytes[32];
    // Calls ICU directly to show that the escape text is attached to the converter itself, even
    // when it is set after the converter was opened. U+0E01 has no Shift-JIS code and comes out as
    // "<0e01>".
    int32_t n = ucnv_fromUChars(kvnICharSettings()->converter, bytes, sizeof bytes, u"a\u0E01",
                                2, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(std::string(bytes, n), "a<0e01>");

    // Longer than the conversion buffer: refused, never overrun.
    std::string big(KVN_CONV_BUFFER_UNITS, 'a');
    EXPECT_EQ(istrFromEncoding(big.data(), static_cast<int>(big.size())), nullptr);
    EXPECT_EQ(kvnErrorCode(), 1);
    // One byte less leaves a unit for the terminator, so this is the longest ASCII text that fits.
    big.pop_back();
    ichar* fits = istrFromEncoding(big.data(), static_cast<int>(big.size()));
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(istrlen(fits), KVN_CONV_BUFFER_UNITS - 1);

    EXPECT_EQ(istrSetEncoding("no-such-code-page"), 3);
    EXPECT_NE(strstr(kvnErrorText(), "Encoding converter 'no-such-code-page' ICU_ERRCODE"),
              nullptr);
    // A failed open also drops the converter that was open before, so later conversions return
    // null and do not carry on with the old code page.
    EXPECT_EQ(kvnICharSettings()->converter, nullptr);
    EXPECT_EQ(istrFromEncoding("a", 1), nullptr);

    ASSERT_EQ(istrSetEncoding("gb2312"), 0);
    // An empty name closes the converter and counts as success.
    EXPECT_EQ(istrSetEncoding(""), 0);
    EXPECT_EQ(kvnICharSettings()->converter, nullptr);
    istrCloseEncoding();
    EXPECT_EQ(kvnICharSettings()->convBuffer, nullptr);
}

TEST_F(ICharTest, WritingInTheOutputForm) {
    const ichar* text = u"a\u00E9\u20AC\U0001F600";
    istrSetEscape(0, "<", ">");
    // The count is in bytes: 1 for "a", 1 for E9, and 6 for each of the three escapes, as the two
    // surrogates are escaped separately. That makes 20.
    EXPECT_EQ(captured([&](FILE* f) { EXPECT_EQ(istrfputs(text, f), 20); }),
              "a\xE9<20ac><d83d><de00>");
    EXPECT_EQ(captured([](FILE* f) { EXPECT_EQ(icfputc(0x2022, f), 6); }), "<2022>");

    istrSetEscape(KVN_ICHAR_UTF8, "", "");
    // In UTF-8 the surrogate pair is joined, so the count is 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(captured([&](FILE* f) { EXPECT_EQ(istrfputs(text, f), 10); }),
              "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(captured([](FILE* f) { EXPECT_EQ(icfputc(0xE9, f), 2); }), "\xC3\xA9");

    // With a code page open, output is UTF-8 whatever the mode.
    istrSetEscape(0, "<", ">");
    ASSERT_EQ(istrSetEncoding("ISO-8859-1"), 0);
    // In ISO-8859-1 this would be the single byte E9; the two bytes show that the converter is not
    // used for output.
    EXPECT_EQ(captured([&](FILE* f) { EXPECT_EQ(istrfputs(u"\u00E9", f), 2); }), "\xC3\xA9");

    // Writing to a stream opened for reading fails, which lets the error return be tested.
    FILE* readOnly = fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(istrfputs(u"x", readOnly), -1);
    EXPECT_EQ(kvnErrorCode(), 22);
    istrCloseEncoding();
    // With the encoding closed and mode 0 the text takes the path that is not UTF-8, and that path
    // must report the failure as well.
    EXPECT_EQ(istrfputs(u"x", readOnly), -1);
    fclose(readOnly);
}

TEST_F(ICharTest, CharacterRuns) {
    // A null arena puts the run on the heap, so it is released with free below.
    CharString* cs = istrtocs(u"ab\u20AC", nullptr);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->count, 3u);
    EXPECT_EQ(cs->capacity, 3u);
    EXPECT_EQ(cs->chars[2].code, 0x20AC);
    EXPECT_EQ(cs->chars[2].code2, 0x20AC);
    EXPECT_EQ(cs->chars[2].x1, 0.0f);
    EXPECT_STREQ(icsnippet(cs), "ab<20ac>");

    // A zero code inside a run comes out as a space, since copying it as it is would end the
    // string early.
    cs->chars[1].code = 0;
    KVNChain* arena = kvnChainCreate(4096);
    ichar* s = istrdupcs(cs, arena, "test");
    EXPECT_EQ(U(s), u"a \u20AC");

    // Room for 10 with only 3 used, so that the copy made by csdup can show a smaller capacity.
    CharString* big = csalloc(10, nullptr);
    cscpy(big, cs);
    EXPECT_EQ(big->count, 3u);
    CharString* dup = csdup(big, arena);
    EXPECT_EQ(dup->count, 3u);
    EXPECT_EQ(dup->capacity, 3u);  // only the used entries were copied
    EXPECT_EQ(dup->chars[2].code, 0x20AC);

    CharString* empty = istrtocs(u"", arena);
    EXPECT_EQ(empty->count, 0u);
    EXPECT_STREQ(icsnippet(nullptr), "");
    EXPECT_EQ(istrtocs(nullptr, nullptr), nullptr);
    free(big);
    free(cs);
    // Releases s, dup and empty together, which is why none of them is freed singly.
    kvnChainDestroy(arena);
}

TEST_F(ICharTest, Snippets) {
    // Escapes appear although the fixture set empty escape texts, so snippets use their own form.
    // U+E000 is dropped.
    EXPECT_STREQ(istrsnippet(u"ok \uE000\u00E9\n"), "ok <00e9><000a>");
    EXPECT_STREQ(istrsnippet(nullptr), "");
    std::u16string many(3000, u'\u00E9');
    // Each U+00E9 takes 6 characters and 333 of them make 1998; another would pass the limit of
    // 2000, and an escape is not split.
    EXPECT_EQ(strlen(istrsnippet(many.c_str())), 1998u);
    std::u16string ascii(3000, u'x');
    EXPECT_EQ(strlen(istrprint(ascii.c_str())), 2000u);
    // The result is the context's own buffer: it must not be freed, and text that has to outlive
    // the next call must be copied.
    EXPECT_EQ(istrdebug(u"x"), kvnContext()->snippetBuffer);
}

}  // namespace
