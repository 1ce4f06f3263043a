// Macro expander with the basic and date macro sets.

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnoutputmap.h"
#include "global/xml/srep.h"
#include "global/xml/srep_basic.h"
#include "tests/testutil.h"

namespace {

// Test sets: ECHO writes its arguments joined by "|" (or "-" without any),
// FAIL answers 3 without recording an error.
int writeText(ichar** out, ichar* end, const std::u16string& s) {
    // Text is written whole or not at all, and an exact fit is allowed. Comparing with the room
    // left avoids forming a pointer beyond the end.
    if (ptrdiff_t(s.size()) > end - *out) {
        KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
        return KVN_ERR_BUFFER_TOO_SMALL;
    }
    for (char16_t c : s) *(*out)++ = c;
    return 0;
}

// The set's data is the macro name it answers to, and a nonzero result means a match.
int echoMatch(const ichar* name, void* data) {
    return istrcmpc(name, static_cast<const char*>(data)) == 0;
}
int echoPlain(ichar** out, ichar* end, void*) { return writeText(out, end, u"-"); }
int echoArgs(ichar** out, ichar* end, int argc, ichar** argv, void*) {
    std::u16string s;
    for (int i = 0; i < argc; i++) s += (i ? u"|" : u"") + std::u16string(argv[i]);
    return writeText(out, end, s);
}
int failPlain(ichar**, ichar*, void*) { return 3; }

// Builds a set that answers to one name. The data points at a string literal, so freeData is
// cleared to keep the engine from freeing it. mapOutput decides whether the expansion goes through
// the output map.
KVNMacroSet* testSet(const char* name, int mapOutput, KVNMacroExpandFn plain = echoPlain,
                     KVNMacroExpandArgsFn args = echoArgs) {
    KVNMacroSet* s = CreatTarget(echoMatch, plain, args, const_cast<char*>(name));
    s->freeData = 0;
    s->mapOutput = mapOutput;
    return s;
}

// Computes the expected date from the local clock, independently of the macros, with whole days
// added as 86400 seconds each.
std::u16string dateText(int days, const char* fmt) {
    time_t t = time(nullptr) + days * 86400;
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[100];
    strftime(buf, sizeof buf, fmt, &tm);
    return std::u16string(buf, buf + strlen(buf));
}

class SrepTest : public KvnTest {
protected:
    void SetUp() override {
        KvnTest::SetUp();
        engine = srepCreate();
        ASSERT_NE(engine, nullptr);
        map = kvnOutputMapCreate();
        ASSERT_EQ(kvnOutputMapSet(map, u'&', u"&amp;"), 0);
        // The set gets the address of the member, not its value. The engine already has the date
        // set at index 0, so NESTING lands at 1, ECHO at 2, RAW at 3 and FAIL at 4; later tests
        // rely on these positions.
        ASSERT_EQ(srepRegister(engine, basicSrepCreate("NESTING", &nesting)), 0);
        ASSERT_EQ(srepRegister(engine, testSet("ECHO", 1)), 0);
        ASSERT_EQ(srepRegister(engine, testSet("RAW", 0)), 0);
        ASSERT_EQ(srepRegister(engine, testSet("FAIL", 1, failPlain, nullptr)), 0);
    }
    void TearDown() override {
        srepFree(engine);
        kvnOutputMapFree(map);
        KvnTest::TearDown();
    }
    // Expands into a buffer of `size` units; the result and its code.
    int expand(const std::u16string& text, std::u16string* result, int size = 256) {
        // The filler is not a terminator, so the text can only end where the engine wrote one.
        std::vector<ichar> out(size, u'#');
        // The capacity goes in as the buffer size including the terminator and comes back as the
        // length without it.
        int cap = size;
        int rc = srepExpand(engine, out.data(), &cap, text.c_str(), map);
        *result = std::u16string(out.data());  // terminated within the buffer either way
        if (rc == 0) {
            EXPECT_EQ(cap, int(result->size()));
        }
        return rc;
    }
    KVNSrep* engine = nullptr;
    KVNOutputMap* map = nullptr;
    int32_t nesting = 3;
};

// The table gives the code and also the text left in the buffer, since output written before a
// failure stays: "ab[ECHO" leaves "ab". NESTING adds its argument to the value 3 and pads to two
// digits, so 2 gives "05" and -13 gives "-10".
TEST_F(SrepTest, Expansions) {
    // Nine arguments are the limit. A blank after the ninth already counts as the start of a tenth
    // and fails, although a trailing blank after fewer arguments does no harm.
    const std::u16string nine = u"[ECHO 1 2 3 4 5 6 7 8 9";
    struct Case {
        std::u16string text;
        int rc;
        std::u16string out;
    } cases[] = {
        {u"plain", 0, u"plain"},
        {u"a[[b", 0, u"a[b"},
        {u"[[NESTING]", 0, u"[NESTING]"},
        {u"x[NESTING]y", 0, u"x03y"},
        {u"[NESTING 2]", 0, u"05"},
        {u"[NESTING -13]", 0, u"-10"},
        {u"[NESTING 1 2]", KVN_ERR_SYNTAX, u""},
        {u"[ \tECHO  a   b ]", 0, u"a|b"},
        {u"[ECHO 'a b' \"c d\"]", 0, u"a b|c d"},
        {u"[ECHO a\\]b]", 0, u"a\\]b"},
        {u"[ECHO a[[b]", 0, u"a[b"},
        {u"[ECHO [NESTING 1]x]", 0, u"04x"},
        {u"[ECHO 'it''s']", 0, u"its"},
        {nine + u"]", 0, u"1|2|3|4|5|6|7|8|9"},
        {nine + u" ]", KVN_ERR_TOO_MANY_ARGS, u""},
        {nine + u" 10]", KVN_ERR_TOO_MANY_ARGS, u""},
        {u"ab[ECHO", KVN_ERR_BAD_EXPRESSION, u"ab"},
        {u"[ECHO 'a]", KVN_ERR_MISSING_QUOTE, u""},
        {u"x[NOPE]y", KVN_ERR_UNKNOWN_MACRO, u"x"},
        {u"[" + std::u16string(101, u'N') + u"]", KVN_ERR_SYNTAX, u""},
        {u"[RAW]", 0, u"-"},
        {u"[FAIL 1]", KVN_ERR_TOO_MANY_ARGS, u""},
        {u"[TODAY a b]", KVN_ERR_TOO_MANY_ARGS, u""},
        {u"[TODAY]x", 0, dateText(0, "%d/%m/%Y") + u"x"},
        {u"[TOMORROW]", 0, dateText(1, "%d/%m/%Y")},
        {u"[YESTERDAY '%Y-%m-%d']", 0, dateText(-1, "%Y-%m-%d")},
        {u"[TODAY %Y]", 0, dateText(0, "%Y")},
        {u"<[TODAY '']>", 0, u"<" + dateText(0, "%d/%m/%Y") + u">"},  // empty last token dropped
    };
    for (const Case& c : cases) {
        std::u16string out;
        EXPECT_EQ(expand(c.text, &out), c.rc) << istrprint(c.text.c_str());
        EXPECT_EQ(out, c.out) << istrprint(c.text.c_str());
        if (c.rc) {
            EXPECT_EQ(kvnErrorCode(), c.rc) << istrprint(c.text.c_str());
        }
    }
}

// The returned codes are ignored here because the Expansions table checks them for the same
// inputs.
TEST_F(SrepTest, Messages) {
    std::u16string out;
    expand(u"[NESTING 1 2]", &out);
    EXPECT_STREQ(kvnErrorText(), "NESTING requires 0 or 1 arguments");
    expand(u"[ECHO", &out);
    EXPECT_STREQ(kvnErrorText(), "Missing ']' from 'ECHO' macro");
    expand(u"[NOPE]", &out);
    EXPECT_STREQ(kvnErrorText(), "Unknown macro encountered: NOPE");
    expand(u"[FAIL 1]", &out);
    // FAIL has no function for arguments, so the engine refuses them. For TODAY the complaint
    // comes from the date macro itself, with different wording.
    EXPECT_STREQ(kvnErrorText(), "Too many arguments for macro 'FAIL'");
    expand(u"[TODAY a b]", &out);
    EXPECT_STREQ(kvnErrorText(), "Too many parameters for date macro");
}

TEST_F(SrepTest, OutputMapAppliesAtTopLevelOnly) {
    std::u16string out;
    EXPECT_EQ(expand(u"&[ECHO a&b]", &out), 0);
    EXPECT_EQ(out, u"&a&amp;b");  // literal text is not mapped
    EXPECT_EQ(expand(u"[RAW [ECHO &]]", &out), 0);
    EXPECT_EQ(out, u"&");  // the argument's expansion is not mapped
    EXPECT_EQ(expand(u"[RAW [NOPE]]", &out), KVN_ERR_UNKNOWN_MACRO);
    // The failure happened while expanding an argument, and the nesting counter must still return
    // to 0 or it would add up over later calls.
    EXPECT_EQ(engine->nesting, 0);
    EXPECT_EQ(expand(u"[ECHO &]", &out), 0);
    EXPECT_EQ(out, u"&amp;");
}

TEST_F(SrepTest, SmallOutputFailsTerminated) {
    std::u16string out;
    EXPECT_EQ(expand(u"abcdef", &out, 4), KVN_ERR_BUFFER_TOO_SMALL);
    // Four units hold three characters and the terminator, so the text is cut after "abc".
    EXPECT_EQ(out, u"abc");
    EXPECT_STREQ(kvnErrorText(), "");
    EXPECT_EQ(expand(u"abc", &out, 4), 0);
    EXPECT_EQ(out, u"abc");
    // A mapped expansion that grows past the end.
    EXPECT_EQ(expand(u"[ECHO &]", &out, 5), KVN_ERR_BUFFER_TOO_SMALL);
    // The single & grows to the five units of &amp;, and the terminator makes six.
    EXPECT_EQ(expand(u"[ECHO &]", &out, 6), 0);
    EXPECT_EQ(out, u"&amp;");
    // The result would be only "04", yet ten units are refused: this macro asks for more room than
    // it finally uses.
    EXPECT_EQ(expand(u"[NESTING 1]", &out, 10), KVN_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(expand(u"[TODAY]", &out, 10), KVN_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(kvnErrorText(), "dateGenerate");
    // Arguments share one budget.
    std::u16string big(300, u'a');
    // The joined result would need 601 units and fit into 1000, so it is the space for arguments
    // that runs out, not the output.
    EXPECT_EQ(expand(u"[ECHO " + big + u" " + big + u"]", &out, 1000), KVN_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(expand(u"[ECHO " + big + u" " + big + u" x]", &out, 1000), KVN_ERR_BUFFER_TOO_SMALL);
}

TEST_F(SrepTest, QuietFailureStillStops) {
    std::u16string out;
    EXPECT_EQ(expand(u"a[FAIL]b", &out), 3);
    // The macro recorded no error, so the engine has to store the returned code itself. Expansion
    // stops there and "b" is not written.
    EXPECT_EQ(kvnErrorCode(), 3);
    EXPECT_EQ(out, u"a");
}

TEST_F(SrepTest, ScanOnlyMatchesNamesWithoutWriting) {
    engine->scanOnly = 1;
    int cap = 0;
    // A scan needs no output buffer. The names found are noted in the sets that matched them,
    // including NESTING inside the argument of ECHO.
    EXPECT_EQ(srepExpand(engine, nullptr, &cap, u"x[ECHO [NESTING 1]] [TODAY]", map), 0);
    EXPECT_EQ(cap, 0);
    EXPECT_STREQ(engine->sets[0]->macroName, "TODAY");
    EXPECT_STREQ(engine->sets[1]->macroName, "NESTING");
    EXPECT_STREQ(engine->sets[2]->macroName, "ECHO");
    EXPECT_EQ(srepExpand(engine, nullptr, &cap, u"[NOPE]", map), KVN_ERR_UNKNOWN_MACRO);
}

TEST_F(SrepTest, FixedTextAndHotList) {
    // Index 1 is the NESTING set registered first in SetUp.
    auto* d = static_cast<BasicSrepData*>(engine->sets[1]->data);
    d->fixedText = istrdupc("fixed");
    std::u16string out;
    EXPECT_EQ(expand(u"[NESTING][ECHO][NESTING]", &out), 0);
    EXPECT_EQ(out, u"fixed-fixed");
    EXPECT_EQ(expand(u"[NESTING]", &out, 4), 0);  // cut to the space left
    // Fixed text that does not fit is shortened and still succeeds, where a computed NESTING value
    // fails with an error.
    EXPECT_EQ(out, u"fix");
    ASSERT_NE(engine->hot, nullptr);
    // The list starts with the macro used last. NESTING was expanded several times but appears
    // once, moved to the front.
    EXPECT_EQ(std::u16string(engine->hot->name), u"NESTING");
    ASSERT_NE(engine->hot->next, nullptr);
    EXPECT_EQ(std::u16string(engine->hot->next->name), u"ECHO");
    EXPECT_EQ(engine->hot->next->next, nullptr);
}

TEST_F(SrepTest, TooManySets) {
    while (engine->setCount < KVN_SREP_MAX_SETS) {
        ASSERT_EQ(srepRegister(engine, testSet("X", 1)), 0);
    }
    KVNMacroSet* extra = testSet("Y", 1);
    // A set that is refused stays with the caller, which is why it is freed here while the
    // registered ones go with the engine.
    EXPECT_EQ(srepRegister(engine, extra), KVN_ERR_NO_MEMORY);
    EXPECT_STREQ(kvnErrorText(), "Too many macros defined");
    free(extra);
}

TEST_F(SrepTest, DeepNestingIsRefused) {
    std::u16string text = u"[ECHO ";
    // None of the 5001 macros is closed, but the nesting limit has to stop the descent before the
    // missing brackets are reached.
    for (int i = 0; i < 5000; i++) text += u"[ECHO ";
    std::u16string out;
    EXPECT_EQ(expand(text, &out), KVN_ERR_STACK_OVERFLOW);
}

// Marks of document text in arguments: DOC writes document text, TPL
// echoes its arguments as the template's text, STORE expands "[DOC]" into a
// buffer of its own and copies it (as a stored value does), SEE notes the
// marks and length of each of its arguments.
struct MarkProbe {
    KVNSrep* engine;
    std::vector<std::string> seen;  // per argument: "0"/"1" per unit, then ":" and the length
};

// The text is read through the pointer at each expansion, so a test can change the string after
// registering the set.
int docPlain(ichar** out, ichar* end, void* data) {
    return writeText(out, end, *static_cast<const std::u16string*>(data));
}
// Calls the engine again while an expansion is running, and copies the result by its length so
// that a zero unit inside would survive.
int storePlain(ichar** out, ichar* end, void* data) {
    ichar own[32];
    int cap = 32;
    if (int rc = srepExpand(static_cast<MarkProbe*>(data)->engine, own, &cap, u"[DOC]", nullptr))
        return rc;
    return writeText(out, end, std::u16string(own, size_t(cap)));
}
// Writes nothing and only records what it was given. Without marks the entry has no digits, only
// the colon and the length.
int seeArgs(ichar**, ichar*, int argc, ichar**, void* data) {
    auto* probe = static_cast<MarkProbe*>(data);
    for (int k = 0; k < argc; k++) {
        int length = -1;
        const uint8_t* marks = srepArgMarks(probe->engine, k, &length);
        std::string s;
        for (int i = 0; marks && i < length; i++) s += marks[i] ? '1' : '0';
        probe->seen.push_back(s + ":" + std::to_string(length));
    }
    return 0;
}

TEST_F(SrepTest, DocumentTextInArgumentsIsMarked) {
    MarkProbe probe{engine, {}};
    std::u16string docText = u"d/";
    KVNMacroSet* doc = CreatTarget(echoMatch, docPlain, nullptr, &docText);
    // The data here is the document text and not a name, so the matcher has to be replaced with
    // one that does not read it as a name.
    doc->match = [](const ichar* name, void*) { return int(istrcmpc(name, "DOC") == 0); };
    KVNMacroSet* tpl = testSet("TPL", 0);
    // With documentText cleared, the output of this set does not count as document text by itself.
    // Marks still appear if it was given document text: in [TPL [DOC]z] all three units are
    // marked, the template's own z included.
    tpl->documentText = 0;
    KVNMacroSet* store =
        CreatTarget([](const ichar* name, void*) { return int(istrcmpc(name, "STORE") == 0); },
                    storePlain, nullptr, &probe);
    // Cleared here too, yet its result is marked, because the expansion it runs itself brought in
    // document text.
    store->documentText = 0;
    KVNMacroSet* see =
        CreatTarget([](const ichar* name, void*) { return int(istrcmpc(name, "SEE") == 0); },
                    nullptr, seeArgs, &probe);
    for (KVNMacroSet* set : {doc, tpl, store, see}) {
        // The data are locals of this test, and TearDown frees the engine after they are gone, so
        // the engine must not free them.
        set->freeData = 0;
        set->mapOutput = 0;
        ASSERT_EQ(srepRegister(engine, set), 0);
    }
    // Each string has one digit per unit of an argument: a[DOC]b becomes "ad/b" and gives 0110
    // with length 4.
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::string> seen;
    } cases[] = {
        {"template text", u"[SEE a/b 'c d']", {"000:3", "000:3"}},
        {"document text inside", u"[SEE a[DOC]b]", {"0110:4"}},
        {"escaped bracket", u"[SEE [[[DOC]]", {"011:3"}},
        {"the template's macro", u"[SEE [TPL x/y]]", {"000:3"}},
        {"a macro given document text", u"[SEE [TPL [DOC]z]]", {"111:3"}},
        {"expanded by a macro itself", u"[SEE <[STORE]>]", {"0110:4"}},
        {"an argument of its own", u"[SEE [DOC] x]", {"11:2", "0:1"}},
        {"dates are the clock's", u"[SEE [TODAY %Y]]", {"0000:4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe only appends, so results of the previous case must go first.
        probe.seen.clear();
        std::u16string out;
        ASSERT_EQ(expand(c.text, &out), 0) << kvnErrorText();
        EXPECT_EQ(probe.seen, c.seen);
    }
    // A NUL the document gives stays inside the argument's length.
    docText = std::u16string(u"a\0b", 3);
    probe.seen.clear();
    std::u16string out;
    ASSERT_EQ(expand(u"[SEE [DOC]]", &out), 0);
    EXPECT_EQ(probe.seen, std::vector<std::string>{"111:3"});
    // Outside an expander there are no arguments.
    int length = -1;
    EXPECT_EQ(srepArgMarks(engine, 0, &length), nullptr);
    // The length is set to 0 even though no marks are returned, so a caller that loops over it
    // does nothing.
    EXPECT_EQ(length, 0);
}

}  // namespace
