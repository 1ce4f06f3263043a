// Output character maps and the markup table.

#include <cstdlib>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/text/ichar.h"
#include "tests/testutil.h"

namespace {

using OutputMapTest = KvnDirTest;

// Runs the map into a buffer of `size` units, terminator included, and gives back the text up to
// that terminator. The buffer is filled with '#', so the map has to write the terminator itself,
// even when it runs out of space. rc receives the units written without the terminator, or -1.
std::u16string run(KVNOutputMap* map, const std::u16string& text, int size = 64, int* rc = nullptr) {
    std::vector<ichar> out(size, u'#');
    int n = kvnOutputMapRun(map, out.data(), out.data() + size, text.c_str());
    if (rc) *rc = n;
    return std::u16string(out.data());
}

std::u16string entry(KVNOutputMap* map, ichar c) {
    ichar buf[64];
    return kvnOutputMapGet(map, c, buf, 64) < 0 ? u"<none>" : std::u16string(buf);
}

TEST_F(OutputMapTest, MapsCharacters) {
    KVNOutputMap* map = kvnOutputMapCreate();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(kvnOutputMapSet(map, u'&', u"&amp;"), 0);
    // An empty text is still an entry: it deletes the character, whereas a character without an
    // entry is copied.
    ASSERT_EQ(kvnOutputMapSet(map, 0x00AD, u""), 0);
    ASSERT_EQ(kvnOutputMapSetC(map, 0, "<br/>"), 0);
    int rc;
    EXPECT_EQ(run(map, u"a&b", 64, &rc), u"a&amp;b");
    // One unit for a, five for &amp; and one for b; the terminator is not counted.
    EXPECT_EQ(rc, 7);
    // U+E002 produces the text of slot 0, set above, and U+E001 gives a space that a new map
    // already holds. The soft hyphen disappears.
    EXPECT_EQ(run(map, u"soft\u00adhy\ue001x\ue002"), u"softhy x<br/>");
    EXPECT_EQ(run(nullptr, u"a&b"), u"a&b");

    // The terminator must fit; the output still ends inside the buffer.
    EXPECT_EQ(run(map, u"a&b", 7, &rc), u"a&amp;");
    // The full result needs 7 units plus the terminator, so 8 is the smallest size that works. At
    // 7 the b is dropped, and the 6 units of "a&amp;" still end properly.
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(kvnErrorText(), "Output mapping ran out of space");
    EXPECT_EQ(run(map, u"a&b", 8, &rc), u"a&amp;b");
    EXPECT_EQ(rc, 7);

    EXPECT_EQ(entry(map, u'&'), u"&amp;");
    EXPECT_EQ(entry(map, u'z'), u"<none>");
    ichar small[3];
    // Reading an entry into a small buffer is not an error: three units hold two characters and
    // the terminator, and the result is the shortened length.
    EXPECT_EQ(kvnOutputMapGet(map, u'&', small, 3), 2);
    EXPECT_EQ(std::u16string(small), u"&a");
    EXPECT_EQ(kvnOutputMapFindString(map, u"&amp;"), u'&');
    // A search by text reports "not found" as -1, so unlike the search by character below it can
    // tell that apart from slot 0.
    EXPECT_EQ(kvnOutputMapFindString(map, u"nope"), -1);
    EXPECT_EQ(kvnOutputMapFindChar(map, u'<'), 0);  // slot 0 and "none" alike
    EXPECT_EQ(kvnOutputMapFindChar(map, u'&'), u'&');
    EXPECT_EQ(kvnOutputMapFindChar(map, u'q'), 0);

    EXPECT_EQ(kvnOutputMapSetC(map, u'x', std::string(100, 'x').c_str()), KVN_ERR_LIMIT);
    EXPECT_STREQ(kvnErrorText(), "CHAR MAP entry too long");
    // 99 characters is the longest text an entry accepts; the 100 above are refused.
    EXPECT_EQ(kvnOutputMapSetC(map, u'x', std::string(99, 'x').c_str()), 0);
    // A null text removes the entry, so the character is copied again. An empty text would delete
    // it from the output instead.
    EXPECT_EQ(kvnOutputMapSet(map, u'x', nullptr), 0);
    EXPECT_EQ(entry(map, u'x'), u"<none>");
    int count = -1;
    EXPECT_EQ(kvnOutputMapGetRanges(map, &count), nullptr);
    EXPECT_EQ(count, 0);
    kvnOutputMapFree(map);
}

TEST_F(OutputMapTest, DefaultMapFoldsLigaturesAndQuotes) {
    KVNOutputMap* map = kvnOutputMapCreateDefault();
    ASSERT_NE(map, nullptr);
    // One character can grow into several: the ligatures here become "fi", "ffi" and "st", and the
    // curly and low quotes become plain ones.
    EXPECT_EQ(run(map, u"\ufb01n\ufb03 \u0152uvre \u2018a\u2019 \u201cb\u301e \ufb06"),
              u"finffi OEuvre 'a' \"b\" st");
    kvnOutputMapFree(map);
}

TEST_F(OutputMapTest, CaseModes) {
    KVNOutputMap* map = kvnOutputMapCreate();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(kvnOutputMapSetCase(map, 4), KVN_ERR_INVALID_ARG);
    EXPECT_STREQ(kvnErrorText(), "Case mode invalid");
    ASSERT_EQ(kvnOutputMapSetCase(map, KVN_OUTPUT_CASE_UPPER), 0);
    EXPECT_EQ(run(map, u"abc"), u"ABC");
    ASSERT_EQ(kvnOutputMapSetCase(map, KVN_OUTPUT_CASE_TITLE), 0);
    // Title case leaves the inner "and" in small letters. The run ends inside the word "Pe", and
    // the map remembers that for its next run.
    EXPECT_EQ(run(map, u"war and pe"), u"War and Pe");
    EXPECT_EQ(run(map, u"ace"), u"ace");  // the word runs on
    // The word state lives in the map and outlasts a run, so separate texts need a reset between
    // them. After it the same "ace" starts a new word and gets its capital.
    kvnOutputMapResetCase(map);
    EXPECT_EQ(run(map, u"ace"), u"Ace");
    kvnOutputMapFree(map);
}

TEST_F(OutputMapTest, BufferAndNozzle) {
    KVNOutputMap* map = kvnOutputMapCreate();
    ASSERT_EQ(kvnOutputMapSet(map, u'<', u"&lt;"), 0);
    KVNBuff* b = kvnBufferCreateX();
    // This variant returns 0 on success, not the number of units as kvnOutputMapRun does.
    ASSERT_EQ(kvnOutputMapRunToBuffer(map, b, u"a<b"), 0);
    EXPECT_EQ(std::u16string(static_cast<ichar*>(kvnBufferGetData(b))), u"a&lt;b");
    kvnBufferFree(b);

    KVNNozzle* n = kvnMemNozzleCreate(1);
    ASSERT_EQ(kvnOutputMapRunToNozzle(map, n, u"<x<"), 0);
    // Runs add to what the nozzle already holds. The null map writes its '<' unchanged, which is
    // why the expected text ends in a bare '<' after two mapped ones.
    ASSERT_EQ(kvnOutputMapRunToNozzle(nullptr, n, u"<"), 0);
    int len;
    ichar* text = kvnMemNozzleGetText(n, &len);
    EXPECT_EQ(std::u16string(text), u"&lt;x&lt;<");
    free(text);
    kvnNozzleFree(n);
    kvnOutputMapFree(map);
}

TEST_F(OutputMapTest, SurrogatePairsReachAUtf8FileWhole) {
    uint32_t mode = 0;
    char start[20] = "", end[20] = "";
    // The escape settings are shared by the whole process. They are saved here and put back below,
    // so that later tests do not inherit UTF-8 output.
    istrGetEscape(&mode, start, end);
    ASSERT_EQ(istrSetEscape(KVN_ICHAR_UTF8, "", ""), 0);
    KVNOutputMap* map = kvnOutputMapCreate();
    ASSERT_EQ(kvnOutputMapSet(map, u'<', u"&lt;"), 0);
    KVNNozzle* n = kvnFileNozzleCreate(at("out.txt").c_str(), 0, 1);
    ASSERT_NE(n, nullptr);
    // A pair, a pair after a mapped character, a lone high surrogate before
    // a mapped one and one at the end of the text.
    ASSERT_EQ(kvnOutputMapRunToNozzle(map, n, u"a\U0001F600<\U0001F1E9\xD83D<"), 0);
    // The text ends on half a pair. No second half follows, so the half must reach the file by
    // itself by the time the nozzle is freed.
    ASSERT_EQ(kvnOutputMapRunToNozzle(map, n, u"\xD83D"), 0);
    kvnNozzleFree(n);
    kvnOutputMapFree(map);
    istrSetEscape(mode, start, end);
    // A complete pair becomes one four-byte sequence, such as F0 9F 98 80. A lone high surrogate
    // becomes the three bytes ED A0 BD and must come before the mapped "&lt;" that follows it, not
    // after or merged with it.
    EXPECT_EQ(readTextFile(at("out.txt")),
              "a\xF0\x9F\x98\x80&lt;\xF0\x9F\x87\xA9\xED\xA0\xBD&lt;\xED\xA0\xBD");
}

// Counts its calls through `user` and replaces z by Z. For other codes it returns null, which
// tells the map to keep the character as it is.
ichar* fallbackGivesZ(ichar code, void* user) {
    ++*static_cast<int*>(user);
    return code == u'z' ? outputMapPassThrough(u'Z', nullptr) : nullptr;
}

TEST_F(OutputMapTest, CharacterEntries) {
    KVNOutputMap* map = kvnOutputMapCreate();
    ASSERT_EQ(kvnOutputMapSet(map, u'a', u"xy"), 0);
    ASSERT_EQ(kvnOutputMapSet(map, u'e', u""), 0);
    CharString* in = istrtocs(u"abez", nullptr);
    ASSERT_NE(in, nullptr);
    // Numbers the input entries through x0, so that an output entry shows which input it was
    // copied from.
    for (uint64_t i = 0; i < in->count; i++) in->chars[i].x0 = float(i);
    CharString* out = csalloc(10, nullptr);
    auto codes = [&]() {
        std::u16string s;
        for (uint64_t i = 0; i < out->count; i++) s += out->chars[i].code;
        return s;
    };
    // The a gives "xy" and the e is mapped to nothing. The b and z have no entry, and without a
    // fallback function they are left out.
    EXPECT_EQ(kvnOutputMapRunCS(map, out, in, nullptr, nullptr), 0);
    EXPECT_EQ(codes(), u"xy");  // unmapped characters dropped
    EXPECT_EQ(out->chars[1].x0, 0.0f);  // the entry is copied with the new code
    EXPECT_EQ(kvnOutputMapRunCS(map, out, in, outputMapNoGlyph, nullptr), 0);
    EXPECT_EQ(codes(), u"xybz");
    EXPECT_EQ(kvnOutputMapRunCS(map, out, in, outputMapPassThrough, nullptr), 0);
    EXPECT_EQ(codes(), u"xybz");
    // The z was at index 3 of "abez" and lands at index 3 again, because "xy" adds one entry and
    // the deleted e takes one away.
    EXPECT_EQ(out->chars[3].x0, 3.0f);
    int asked = 0;
    EXPECT_EQ(kvnOutputMapRunCS(map, out, in, fallbackGivesZ, &asked), 0);
    EXPECT_EQ(codes(), u"xybZ");
    // The fallback is asked about b and z. The a and e have entries, and the empty text of e
    // counts as one, so neither reaches it.
    EXPECT_EQ(asked, 2);

    // Lowers the stated capacity while the memory stays as allocated. The run returns 1 and keeps
    // what fitted: x, y and b, but not the z.
    out->capacity = 3;
    EXPECT_EQ(kvnOutputMapRunCS(map, out, in, outputMapNoGlyph, nullptr), 1);
    EXPECT_EQ(codes(), u"xyb");
    EXPECT_STREQ(kvnErrorText(), "Output mapping ran out of space");
    out->capacity = 1;  // the replacement is cut to fit
    EXPECT_EQ(kvnOutputMapRunCS(map, out, in, nullptr, nullptr), 1);
    EXPECT_EQ(codes(), u"x");
    free(in);
    free(out);
    kvnOutputMapFree(map);
}

// Wraps key lines in the smallest prefs text with a [CHAR MAP] section. Each line in `keys` must
// bring its own ';' and line break.
std::string charMapFile(const std::string& keys) {
    return "VANDU PREFS\nOWNER:test\nVERSION:1\n\n[CHAR MAP]\n" + keys + "[-- END --]\n";
}

TEST_F(OutputMapTest, LoadCharMap) {
    // A key can be decimal (d65), hexadecimal (x41), octal (101) or a quoted character, and these
    // four forms can name the same slot: 101 octal is 64 + 1 = 65, the letter A. Keys beyond xFFFF
    // or without a readable number are skipped without an error.
    struct Case {
        std::string keys;
        int rc;
        ichar c;
        std::u16string text;
    } cases[] = {
        {"d65 =one;\nx41 =two;\n", KVN_ERR_PARSE, u'A', u"one"},
        {"101 =one;\n'A' =two;\n", KVN_ERR_PARSE, u'A', u"one"},
        {"d300 =one;\nx12c =two;\n", 0, 0x12C, u"two"},
        {"'\xc3\xa9' =e;\n", 0, 0xE9, u"e"},
        {"xFFFF =top;\nd65536 =no;\nzz =no;\n", 0, 0xFFFF, u"top"},
        {"000 =nul;\n", 0, 0xE001, u"<none>"},  // the section replaces every entry
    };
    for (const Case& c : cases) {
        KVNPrefs* prefs = nullptr;
        ASSERT_EQ(prefsParseBuffer(&prefs, charMapFile(c.keys).c_str(), nullptr, nullptr, "t"), 0);
        KVNOutputMap* map = kvnOutputMapCreate();
        EXPECT_EQ(kvnOutputMapLoadPrefs(map, prefs), c.rc) << c.keys;
        // Also checked after a failed load: the first definition stays in the map and the
        // duplicate does not overwrite it.
        EXPECT_EQ(entry(map, c.c), c.text) << c.keys;
        if (c.rc) {
            // The message gives the slot in octal however the key was written, and quotes the text
            // of the refused second definition.
            EXPECT_STREQ(kvnErrorText(), "Duplicate definition in [CHAR MAP] of char 101 (octal) - \"two\"");
        }
        kvnOutputMapFree(map);
        prefsFree(prefs);
    }
}

TEST_F(OutputMapTest, CharMapRoundTrip) {
    // The settings follow the character entries, in this order.
    const std::vector<std::string> settings = {"Dbl Byte Esc Start", "Dbl Byte Esc End",
                                               "Dbl Byte Format", "UTF-8 Output", "Encoding"};
    // Codes that do not get a quoted key are written in octal: 0x100 is 4 * 64, hence "400". Both
    // rows also expect "160001", slot 0xE001, which a new map fills by itself. The 0xE9 key is a
    // single byte here, not UTF-8.
    struct Row {
        std::vector<std::pair<ichar, std::u16string>> entries;
        std::vector<std::string> keys;  // before the settings
    } rows[] = {
        {{{u'a', u"<a>"}, {0xE9, u"&eacute;"}, {0x100, u"\u0100;x"}},
         {"'a'", "'\xe9'", "400", "160001"}},
        // 'A' takes the key "'A'", so 'a' (the same key ignoring case) goes octal.
        {{{u'a', u"<a>"}, {u'A', u"<A>"}, {0xE9, u"&eacute;"}, {0xE002, u"never slot E002"}},
         {"'A'", "141", "'\xe9'", "160001", "160002"}},
    };
    for (const Row& r : rows) {
        KVNOutputMap* map = kvnOutputMapCreate();
        for (const auto& [c, text] : r.entries) ASSERT_EQ(kvnOutputMapSet(map, c, text.c_str()), 0);
        strcpy(map->escapeStart, "&#");
        strcpy(map->escapeEnd, ";");
        map->flags = KVN_ICHAR_DECIMAL | KVN_ICHAR_UTF8;
        strcpy(map->encoding, "ISO-8859-2");

        KVNPrefs* prefs = prefsCreate("test", 1);
        ASSERT_EQ(kvnOutputMapSavePrefs(map, prefs), 0);
        const KVNPrefsSection* s = prefsFindSection(prefs, "CHAR MAP");
        ASSERT_NE(s, nullptr);
        std::vector<std::string> keys;
        for (const KVNPrefsEntry* e = s->entries; e; e = e->next) keys.push_back(e->key);
        std::vector<std::string> want = r.keys;
        want.insert(want.end(), settings.begin(), settings.end());
        EXPECT_EQ(keys, want);

        // Through a file and back.
        ASSERT_EQ(prefsWrite(prefs, at("map.prefs").c_str()), 0);
        // Frees the record before loading, so that the second map can get its content from the
        // file alone. The slot must be null for the loader to create a new record.
        prefsFree(prefs);
        prefs = nullptr;
        ASSERT_EQ(prefsLoad(&prefs, at("map.prefs").c_str(), nullptr, nullptr), 0);
        KVNOutputMap* back = kvnOutputMapCreate();
        ASSERT_EQ(kvnOutputMapLoadPrefs(back, prefs), 0);
        // Compares empty slots too, so an entry that loading added by mistake would show. The
        // counter is an int because 0xFFFF is a valid slot and a 16-bit counter would wrap there
        // and loop forever.
        for (int c = 0; c < KVN_OUTPUT_MAP_SLOTS; c++) {
            EXPECT_EQ(entry(back, ichar(c)), entry(map, ichar(c))) << c;
        }
        EXPECT_STREQ(back->escapeStart, "&#");
        EXPECT_STREQ(back->escapeEnd, ";");
        EXPECT_EQ(back->flags, KVN_ICHAR_DECIMAL | KVN_ICHAR_UTF8);
        EXPECT_STREQ(kvnOutputMapGetEncoding(back), "ISO-8859-2");
        kvnOutputMapFree(back);
        kvnOutputMapFree(map);
        prefsFree(prefs);
    }
}

TEST_F(OutputMapTest, MarkupTable) {
    KVNMarkup* table = kvnMarkupCreate(KVN_MARKUP_STYLES);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table[0].name, "BOLD MARKUP");
    EXPECT_STREQ(table[31].name, "HREF MARKUP");
    EXPECT_EQ(std::u16string(table[0].start), u"");
    // A new style has an empty start text but a null prefix, so code that reads a prefix has to
    // check for null first.
    EXPECT_EQ(table[0].prefix, nullptr);
    EXPECT_EQ(table[0].value.i, 0);

    ASSERT_EQ(kvnMarkupSet(&table[1], u"<i>", u"p", nullptr, u"</i>", 2), 0);
    // Replaces start, end and nesting level. The null end is stored as an empty text, as was the
    // null suffix in the call above.
    ASSERT_EQ(kvnMarkupSetC(&table[1], "<em>", nullptr, 3), 0);
    EXPECT_EQ(std::u16string(table[1].start), u"<em>");
    EXPECT_EQ(std::u16string(table[1].end), u"");
    EXPECT_EQ(std::u16string(table[1].prefix), u"p");  // SetC leaves prefix and suffix
    EXPECT_EQ(std::u16string(table[1].suffix), u"");
    EXPECT_EQ(table[1].nesting, 3);

    KVNPrefs* prefs = nullptr;
    const std::string text =
        "VANDU PREFS\nOWNER:t\nVERSION:1\n\n"
        "[BOLD MARKUP]\nStart =<b>;\nEnd =</b>;\nPrefix =[;\nNesting Level =1;\n[-- END --]\n"
        "[ITALIC MARKUP]\nEnd =only end;\n[-- END --]\n";
    ASSERT_EQ(prefsParseBuffer(&prefs, text.c_str(), nullptr, nullptr, "t"), 0);
    ASSERT_EQ(kvnMarkupLoadPrefs(table, prefs), 0);
    EXPECT_EQ(std::u16string(table[0].start), u"<b>");
    EXPECT_EQ(std::u16string(table[0].end), u"</b>");
    EXPECT_EQ(std::u16string(table[0].prefix), u"[");
    // The section has no "Suffix" line, and the field ends up empty.
    EXPECT_EQ(std::u16string(table[0].suffix), u"");
    EXPECT_EQ(table[0].nesting, 1);
    EXPECT_EQ(std::u16string(table[1].start), u"<em>");  // no "Start": left as it was
    prefsFree(prefs);

    prefs = prefsCreate("t", 1);
    ASSERT_EQ(kvnMarkupSavePrefs(table, prefs), 0);
    EXPECT_EQ(prefsCountEntries(prefs, "BOLD MARKUP"), 3);
    ichar* end = prefsGetIString(prefs, "BOLD MARKUP", "End");
    EXPECT_EQ(std::u16string(end), u"</b>");
    free(end);
    // The level 3 from kvnMarkupSetC came through the load, because the italic section has no
    // "Start" line.
    EXPECT_EQ(prefsGetInt(prefs, "ITALIC MARKUP", "Nesting Level"), 3);
    // Saving leaves the prefix out even though table[0] holds "[" at this point, so a saved table
    // does not bring it back.
    EXPECT_EQ(prefsHasValue(prefs, "BOLD MARKUP", "Prefix"), 0);
    prefsFree(prefs);

    // Clearing one style leaves its start null. The call for the whole table below therefore has
    // to cope with a style that is already cleared.
    kvnMarkupClearStyle(&table[0]);
    EXPECT_EQ(table[0].start, nullptr);
    kvnMarkupClear(table, KVN_MARKUP_STYLES);
}

}  // namespace
