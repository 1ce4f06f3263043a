// Configuration (prefs) files: reader, writer, records and getters.
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "global/io/kvnprefs.h"
#include "tests/testutil.h"

namespace {

using PrefsTest = KvnDirTest;

// The smallest header the reader accepts: the fixed first line, the owner and the version. Tests
// add their sections after it.
const char kHead[] = "VANDU PREFS\nOWNER:Tester\nVERSION:7\n\n";

// Fetches a value and frees the getter's copy. A missing entry becomes "<missing>", so it cannot
// be confused with an entry that holds an empty text.
std::u16string value(const KVNPrefs* p, const char* section, const char* key) {
    ichar* v = prefsGetIString(p, section, key);
    std::u16string out = v ? std::u16string(v) : u"<missing>";
    free(v);
    return out;
}

std::string str(const KVNPrefs* p, const char* section, const char* key) {
    char* v = prefsGetString(p, section, key);
    std::string out = v ? v : "<missing>";
    free(v);
    return out;
}

// Lists the keys in stored order, with repeats and their original spelling. The cursor call copies
// the key into the local buffer but hands over an allocated value, which has to be freed in every
// round.
std::vector<std::string> keys(const KVNPrefs* p, const char* section) {
    std::vector<std::string> out;
    KVNPrefsEntry* cursor = prefsFirstEntry(p, section);
    char key[KVN_PREFS_KEY_SIZE];
    ichar* v = nullptr;
    while (prefsNextEntry(&cursor, key, &v)) {
        out.push_back(key);
        free(v);
    }
    return out;
}

// Lists the section names in the record's own order, which puts a newly added section first.
std::vector<std::string> sections(const KVNPrefs* p) {
    std::vector<std::string> out;
    KVNPrefsSection* cursor = prefsFirstSection(p);
    char name[KVN_PREFS_SECTION_SIZE];
    while (prefsNextSection(&cursor, name))
        out.push_back(name);
    return out;
}

// Loads a text written to "p.txt"; the record or null, the result in rc.
KVNPrefs* loadText(const std::string& text, int* rc, const std::string& name = "p.txt") {
    writeTextFile(name, text);
    KVNPrefs* p = nullptr;
    *rc = prefsLoad(&p, name.c_str(), nullptr, nullptr);
    // On success the record belongs to the caller, who must free it.
    return p;
}

TEST_F(PrefsTest, RoundTripKeepsLongNonAsciiValuesAndReversesSectionOrder) {
    // 200 characters of one-, two- and three-byte UTF-8 with the characters
    // the writer escapes.
    std::u16string longValue;
    const std::u16string pieces[] = {u"ä", u"€", u"x", u";", u"\\", u"ß", u"\u0001"};
    for (int i = 0; i < 200; i++)
        longValue += pieces[i % 7];
    // The pieces are one UTF-16 unit each, whatever their size in UTF-8, so 200 rounds give 200
    // units.
    ASSERT_EQ(longValue.size(), 200u);

    KVNPrefs* p = prefsCreate("ZadevOdediz", 3);
    ASSERT_EQ(prefsSetIString(p, "First", "Long", longValue.c_str()), 0);
    // The three kinds of line break all come back as a single line feed. The last line looks like
    // an include directive and must return as plain text, without a file being looked up.
    ASSERT_EQ(prefsSetString(p, "First", "Lines", "one\r\ntwo\rthree\n#include x"), 0);
    ASSERT_EQ(prefsSetString(p, "Second", "Path", " C:\\dir\\f.txt"), 0);
    ASSERT_EQ(prefsSetInt(p, "Second", "Count", -42), 0);
    // A boolean is stored as a word: the 5 comes back as "true".
    ASSERT_EQ(prefsSetBool(p, "Second", "Flag", 5), 0);
    ASSERT_EQ(prefsWrite(p, "out.prefs"), 0);

    std::string text = readTextFile("out.prefs");
    // "First" was created first, yet the file starts with [Second], because the writer follows the
    // record's newest-first order.
    EXPECT_EQ(text.rfind("VANDU PREFS\nOWNER:ZadevOdediz\nVERSION:3\n\n[Second]\n", 0), 0u);
    // The long value spans several lines, each but the last ending with a
    // backslash, each valid UTF-8 on its own.
    size_t from = text.find("Long ="), to = text.find("Lines =");
    ASSERT_LT(from, to);
    std::istringstream lines(text.substr(from, to - from));
    std::vector<std::string> written;
    for (std::string line; std::getline(lines, line);)
        written.push_back(line);
    ASSERT_GE(written.size(), 3u);
    for (size_t i = 0; i < written.size(); i++) {
        // A line broken in the middle of an ä or € would leave partial bytes on both sides and
        // fail this check.
        EXPECT_NE(utf8Valid(written[i].c_str()), 0) << written[i];
        // A closing backslash tells the reader that the value goes on in the next line; the
        // semicolon ends it.
        EXPECT_EQ(written[i].back(), i + 1 < written.size() ? '\\' : ';') << written[i];
    }
    // A file that cannot be created gives code 5, the same as a failed open when loading.
    EXPECT_EQ(prefsWrite(p, "no/such/dir/x.txt"), 5);

    KVNPrefs* back = nullptr;
    char owner[KVN_PREFS_OWNER_SIZE];
    int32_t version = 0;
    ASSERT_EQ(prefsLoad(&back, "out.prefs", owner, &version), 0) << kvnErrorText();
    EXPECT_STREQ(owner, "ZadevOdediz");
    EXPECT_EQ(version, 3);
    EXPECT_STREQ(back->path, "out.prefs");
    EXPECT_EQ(value(back, "First", "Long"), longValue);
    EXPECT_EQ(value(back, "First", "Lines"), u"one\ntwo\nthree\n#include x");
    EXPECT_EQ(str(back, "Second", "Path"), " C:\\dir\\f.txt");
    EXPECT_EQ(prefsGetInt(back, "Second", "Count"), -42);
    EXPECT_EQ(str(back, "Second", "Flag"), "true");
    EXPECT_EQ(sections(p), (std::vector<std::string>{"Second", "First"}));
    // The reader also puts new sections in front, so one write and load turns the order round, and
    // a second would restore it.
    EXPECT_EQ(sections(back), (std::vector<std::string>{"First", "Second"}));
    prefsFree(back);
    prefsFree(p);
}

TEST_F(PrefsTest, OnlyTheFilterSectionKeepsRepeatedKeys) {
    KVNPrefs* p = prefsCreate("o", 1);
    // The two names differ in case alone: the exact spelling "FILTER:" permits repeated keys, and
    // "Filter:" behaves like an ordinary section.
    for (const char* section : {"FILTER:", "Filter:"}) {
        prefsSetString(p, section, "Rule", "a");
        prefsSetString(p, section, "Other", "b");
        prefsSetString(p, section, "RULE", "c");
    }
    EXPECT_EQ(keys(p, "FILTER:"), (std::vector<std::string>{"Rule", "Other", "RULE"}));
    // Setting an existing key drops the old entry and adds the new one at the end, with the new
    // spelling. So "Rule" is gone and "RULE" follows "Other".
    EXPECT_EQ(keys(p, "Filter:"), (std::vector<std::string>{"Other", "RULE"}));
    EXPECT_EQ(str(p, "Filter:", "rule"), "c");
    // Section names must match in case, while the key lookup above finds "RULE" by "rule".
    EXPECT_EQ(prefsHasSection(p, "filter:"), 0);

    // The same holds for a file read back.
    int rc = 0;
    writeTextFile("f.txt",
                  std::string(kHead) +
                      "[FILTER:]\nk=1;\nK=2;\n[-- END --]\n[Plain]\nk=1;\nK=2;\n[-- END --]\n");
    KVNPrefs* r = nullptr;
    ASSERT_EQ(rc = prefsLoad(&r, "f.txt", nullptr, nullptr), 0);
    EXPECT_EQ(prefsCountEntries(r, "FILTER:"), 2);
    EXPECT_EQ(prefsCountEntries(r, "Plain"), 1);
    // In an ordinary section the later of two equal keys wins, so K=2 replaces k=1.
    EXPECT_EQ(prefsGetInt(r, "Plain", "k"), 2);
    prefsFree(r);
    prefsFree(p);
}

TEST_F(PrefsTest, ReaderFormat) {
    int rc = 0;
    // The text packs the reader's rules together: lines before the first section, text after a
    // closing bracket and text after a value's semicolon are skipped.
    KVNPrefs* p = loadText(std::string(kHead) +
                               "comment line\n"
                               "[Main]  trailing text\n"
                               "  Log File = out.log; a comment\n"
                               "Multi=first \\\nsecond\nthird;\n"
                               "Esc=a\\;b\\\\c\\nd\\x0041\\101\\q;\n"
                               "Spaced\n  = v;\n"
                               "Empty=;\n"
                               "[-- END --]\n"
                               "[Nothing]\n[-- END --]\n"
                               "[]\nk=empty name;\n[-- END --]\n",
                           &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    // Blanks around the key are dropped, but the blank after '=' belongs to the value until a
    // trimming getter removes it.
    EXPECT_EQ(str(p, "Main", "log file"), " out.log");
    char* trimmed = prefsGetTrimmed(p, "Main", "Log File");
    EXPECT_STREQ(trimmed, "out.log");
    free(trimmed);
    // A backslash at the end of a line joins the next line without a break. A bare line break
    // inside a value is kept, as before "third".
    EXPECT_EQ(value(p, "Main", "Multi"), u"first second\nthird");
    // The hexadecimal x0041 and the octal 101 both give A. An unknown escape such as \q gives the
    // character after the backslash.
    EXPECT_EQ(value(p, "Main", "Esc"), u"a;b\\c\ndAAq");
    EXPECT_EQ(value(p, "Main", "Spaced"), u" v");
    // An entry with an empty value exists and counts as having a value, but a section without
    // entries, checked next, does not appear in the record.
    EXPECT_EQ(prefsHasValue(p, "Main", "Empty"), 1);
    EXPECT_EQ(prefsHasSection(p, "Nothing"), 0);
    EXPECT_EQ(str(p, "", "k"), "empty name");
    prefsFree(p);
}

TEST_F(PrefsTest, MalformedTextsFailAndFreeTheRecord) {
    // Each body breaks off a section or an entry. They share code 12, and where the caller passed
    // an empty slot the partly read record is not handed out.
    struct Case {
        const char* body;
        int code;
    } cases[] = {
        {"[S]\nk=v;\n", 12},                    // no end marker
        {"[S]\nk=v;\n[-- END --]\n[T]\n", 12},  // last section unclosed
        {"[S]\nkey without sign\n", 12},
        {"[S]\nk=unterminated\n[-- END --]\n", 12},
    };
    for (const Case& c : cases) {
        int rc = 0;
        KVNPrefs* p = loadText(std::string(kHead) + c.body, &rc);
        EXPECT_EQ(rc, c.code) << c.body;
        EXPECT_EQ(kvnErrorCode(), c.code);
        EXPECT_EQ(p, nullptr);
    }
    int rc = 0;
    EXPECT_EQ(loadText("VANDU PREFS\nOWNER:x\n", &rc), nullptr);
    // A header without its version line gives 14, not the 12 of a broken section, and the error
    // text is just the quoted file name.
    EXPECT_EQ(rc, 14);
    EXPECT_STREQ(kvnErrorText(), "'p.txt'");

    // A record the caller supplied stays in the slot.
    KVNPrefs* mine = prefsCreate("me", 1);
    KVNPrefs* slot = mine;
    EXPECT_EQ(prefsParseBuffer(&slot, (std::string(kHead) + "[S]\nk=1;\n").c_str(), nullptr,
                               nullptr, "text"),
              12);
    // The caller's record stays in the slot after the failed parse, so the caller remains
    // responsible for freeing it.
    EXPECT_EQ(slot, mine);
    prefsFree(mine);

    // An unreadable file leaves the slot alone.
    slot = nullptr;
    EXPECT_EQ(prefsLoad(&slot, "missing.txt", nullptr, nullptr), 5);
    EXPECT_EQ(slot, nullptr);
}

TEST_F(PrefsTest, IncludesResolveBesideTheIncludingFile) {
    // main.txt includes parts/a.txt, and that file includes plain b.txt. The second name has to
    // lead to conf/parts/b.txt, beside a.txt, and not to the folder of main.txt or the working
    // folder.
    std::filesystem::create_directories("conf/parts");
    writeTextFile("conf/main.txt",
                  std::string(kHead) + "#include parts/a.txt\n[Main]\nk=main;\n[-- END --]\n");
    // The tab and blanks around the file name are not part of it.
    writeTextFile("conf/parts/a.txt", "[A]\nk=a;\n[-- END --]\n#include\t  b.txt  \n");
    // Scrambled included files are restored too.
    std::string b = "[B]\nsecret=hidden;\n[-- END --]\n";
    // Changes the plain text in place with its length unchanged. The reader has to reverse exactly
    // this step to get "hidden" back.
    prefsUnscramble(b.data(), int64_t(b.size()));
    // The marker stands in front as plain text, and the scrambled bytes start right after it.
    writeTextFile("conf/parts/b.txt", "<:VANDU ENCRYPTED:>" + b);
    // A decoy with the same name: if names were resolved against the working folder, "secret"
    // would show this text.
    writeTextFile("b.txt", "[B]\nsecret=wrong one in the working folder;\n[-- END --]\n");

    KVNPrefs* p = nullptr;
    ASSERT_EQ(prefsLoad(&p, "conf/main.txt", nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(str(p, "A", "k"), "a");
    EXPECT_EQ(str(p, "B", "secret"), "hidden");
    // Included files are read before the sections of the including text.
    EXPECT_EQ(sections(p), (std::vector<std::string>{"Main", "A", "B"}));
    prefsFree(p);

    // Text from outside input does not read files.
    KVNPrefs* q = nullptr;
    std::string outside =
        std::string(kHead) + "#include conf/parts/a.txt\n[M]\nk=1;\n[-- END --]\n";
    // The final 0 switches includes off. The named file exists from the steps above, so a missing
    // [A] section means that the line was skipped, not that the file was not found.
    ASSERT_EQ(prefsParseBuffer(&q, outside.c_str(), nullptr, nullptr, "import", 0), 0);
    EXPECT_EQ(sections(q), std::vector<std::string>{"M"});
    prefsFree(q);

    int rc = 0;
    EXPECT_EQ(loadText(std::string(kHead) + "#include nowhere.txt\n", &rc), nullptr);
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(std::string(kvnErrorText()).rfind("Cannot open include file 'nowhere.txt':", 0), 0u);
}

TEST_F(PrefsTest, IncludeCyclesAndDeepNestingFailCleanly) {
    int rc = 0;
    // A file that includes itself is refused with 14 instead of being read again and again.
    EXPECT_EQ(loadText(std::string(kHead) + "#include self.txt\n[S]\nk=1;\n[-- END --]\n", &rc,
                       "self.txt"),
              nullptr);
    EXPECT_EQ(rc, 14);

    // The loop can also run through two files: x.txt includes y.txt, which leads back to x.txt.
    writeTextFile("x.txt", "\n#include y.txt\n");
    writeTextFile("y.txt", "\n#include x.txt\n");
    EXPECT_EQ(loadText(std::string(kHead) + "#include x.txt\n", &rc), nullptr);
    EXPECT_EQ(rc, 14);

    // A chain of distinct files: 16 levels are read, 17 are refused.
    for (int levels : {16, 17}) {
        // Builds files n1 to n16, or to n17, each with its own section and an include of the next;
        // the last file has none. The second round overwrites the first, so n16 then leads on to
        // n17.
        for (int i = 1; i <= levels; i++) {
            std::string next = i < levels ? "\n#include n" + std::to_string(i + 1) + ".txt\n" : "";
            writeTextFile("n" + std::to_string(i) + ".txt",
                          "[L" + std::to_string(i) + "]\nk=1;\n[-- END --]" + next);
        }
        KVNPrefs* p = loadText(std::string(kHead) + "#include n1.txt\n", &rc);
        // The depth counts included files, not p.txt itself. With 17 the whole load fails, so even
        // the sections of the first 16 files are lost.
        EXPECT_EQ(rc, levels == 16 ? 0 : 14) << levels;
        // In the failing round p is null, so the section check has to answer 0 and the free below
        // has to accept null.
        EXPECT_EQ(prefsHasSection(p, "L16"), levels == 16 ? 1 : 0);
        prefsFree(p);
    }
}

TEST_F(PrefsTest, GettersGiveDefaultsWithoutRecordingErrors) {
    KVNPrefs* p = prefsCreate("o", 1);
    prefsSetString(p, "S", "Flag", "  TRUE");
    // Cleared after the setup, so the final check for code 0 covers the getters alone.
    kvnErrorClear();
    EXPECT_EQ(prefsGetInt(p, "S", "missing"), 0);
    EXPECT_EQ(prefsGetInt(p, "Nope", "Flag"), 0);
    EXPECT_EQ(prefsGetBool(p, "S", "missing"), 0);
    // The default comes back as given, 9 and not 1, so callers should not compare the result with
    // 1.
    EXPECT_EQ(prefsGetBoolDef(p, "S", "missing", 9), 9);
    EXPECT_EQ(prefsHasValue(p, "S", "missing"), 0);
    EXPECT_EQ(prefsGetString(p, "S", "missing"), nullptr);
    EXPECT_EQ(prefsGetTrimmed(nullptr, "S", "Flag"), nullptr);
    EXPECT_EQ(prefsGetIString(p, "S", "missing"), nullptr);
    EXPECT_EQ(prefsGetIStringTrimmed(p, "S", "missing"), nullptr);
    EXPECT_EQ(prefsGetFourCC(p, "S", "missing"), 0u);
    char* list[2] = {nullptr, nullptr};
    EXPECT_EQ(prefsGetStringList(p, "S", "missing", list, 2), 0);
    EXPECT_EQ(prefsCountEntries(p, "Nope"), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    prefsFree(p);
}

TEST_F(PrefsTest, TypedGetters) {
    KVNPrefs* p = prefsCreate("o", 1);
    // The integer getter honours number prefixes: 0x1F is 31 and 017 is 8 + 7 = 15. The boolean
    // getter reads decimal, so 017 gives 17 and 0x1F stops at the x with 0. It returns positive
    // numbers as they are, turns -1 into 0, and accepts "true" in capitals after blanks but not
    // before one.
    struct {
        const char* text;
        int asInt, asBool;
    } cases[] = {
        {"  TRUE", 0, 1}, {"true ", 0, 0}, {"2", 2, 2},   {"-1", -1, 0},          {"0x1F", 31, 0},
        {"017", 15, 17},  {"", 0, 0},      {"abc", 0, 0}, {" 12 apples", 12, 12},
    };
    for (const auto& c : cases) {
        prefsSetString(p, "T", "v", c.text);
        EXPECT_EQ(prefsGetInt(p, "T", "V"), c.asInt) << c.text;
        EXPECT_EQ(prefsGetBool(p, "T", "V"), c.asBool) << c.text;
    }

    prefsSetString(p, "T", "list", "a& \\b:c");
    // The slots hold null or heap strings, so the loop at the end can free each of them.
    char* list[3] = {nullptr, nullptr, strdup("old")};
    ASSERT_EQ(prefsGetStringList(p, "T", "list", list, 3), 2);
    // The '&' separates the two items. The blank after it is dropped, the backslash turns into a
    // slash, and the colon stays part of the second item.
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "/b:c");
    prefsSetString(p, "T", "list", "/x/y: /z");
    // In this value the colon does separate. With room for one item, the "/z" is left out and the
    // result is 1, without an error.
    ASSERT_EQ(prefsGetStringList(p, "T", "list", list, 1), 1);
    EXPECT_STREQ(list[0], "/x/y");
    for (char* s : list)
        free(s);

    prefsSetString(p, "T", "code", "AB");
    // The characters fill the number from the top byte: A is 0x41, B is 0x42, and the two missing
    // ones are zero.
    EXPECT_EQ(prefsGetFourCC(p, "T", "code"), 0x41420000u);
    prefsSetString(p, "T", "path", " a\\b");
    ichar* slashed = prefsGetIStringTrimmed(p, "T", "path");
    // Despite its name this getter keeps the leading blank, unlike prefsGetTrimmed, but it turns
    // backslashes into slashes.
    EXPECT_EQ(std::u16string(slashed), u" a/b");
    free(slashed);
    // Keys are kept to 31 characters and found by the same cut.
    std::string longKey(40, 'k');
    // The 40 characters are cut to 31 when stored, so two keys that differ after the 31st
    // character would share one entry.
    prefsSetInt(p, "T", longKey.c_str(), 5);
    EXPECT_EQ(prefsGetInt(p, "T", longKey.substr(0, 31).c_str()), 5);
    prefsFree(p);
}

TEST_F(PrefsTest, ScrambleIsUndoneByUnscramble) {
    // The 300 zero bytes show that the work goes by the given length and does not stop at a zero.
    // The empty text covers a length of 0.
    for (std::string text : {std::string("p=w d&x"), std::string(300, '\0'), std::string()}) {
        std::string hidden = text;
        prefsScramble(hidden.data(), int64_t(hidden.size()));
        // An empty text has nothing to change, so it is left out of the check that scrambling
        // altered the bytes.
        if (!text.empty()) {
            EXPECT_NE(hidden, text);
        }
        prefsUnscramble(hidden.data(), int64_t(hidden.size()));
        EXPECT_EQ(hidden, text);
    }
}

}  // namespace
