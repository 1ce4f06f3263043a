// The scanner and executive loop: tokens, values, operator dispatch, the
// tolerant and strict modes, and the object-definition operators.
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpscan.h"
#include "global/core/kvnscope.h"
#include "global/crypto/kvncrypt.h"
#include "tests/dpd/dptest.h"

namespace {

// Operators whose handlers the tests replace with recorders.
const char* const kRecorded[] = {"q", "Q", "cm", "BT", "ET", "Tj", "Td", "Tf", "re", "f"};

std::vector<std::string>* gLog = nullptr;

std::string Text(const DPObj& v) {
    switch (v.type) {
    case DP_INT: return std::to_string(v.u.i);
    case DP_REAL: {
        char b[32];
        snprintf(b, sizeof b, "%g", double(v.u.r));
        return b;
    }
    case DP_NAME: return std::string("/") + v.u.name->text;
    case DP_STRING: {
        std::string s(reinterpret_cast<const char*>(v.u.str->bytes), v.u.str->length);
        return v.u.str->hex ? "<" + s + ">" : "(" + s + ")";
    }
    case DP_BOOL: return v.u.i ? "true" : "false";
    case DP_ARRAY: return "[" + std::to_string(v.u.array->count) + "]";
    case DP_PROC: return "{" + std::to_string(v.u.array->count) + "}";
    case DP_DICT: return "<<dict>>";
    default: return "?" + std::to_string(v.type);
    }
}

// Logs the operator's name and its operands and clears the stack.
template <size_t I>
int Record(DPParseContext* ctx) {
    std::string line = kRecorded[I];
    for (int32_t i = 0; i <= ctx->opTop; i++) line += " " + Text(ctx->ops[i]);
    ctx->opTop = -1;
    gLog->push_back(line);
    return 0;
}

template <size_t... I>
std::vector<DPOperator> Recorders(std::index_sequence<I...>) {
    return {{kRecorded[I], &Record<I>}...};
}

int Failing(DPParseContext*) {
    KVN_ERROR(KVN_ERR_RANGE, "failing");
    return KVN_ERR_RANGE;
}

class ScanTest : public DpTest {
protected:
    std::vector<std::string> log;

    void SetUp() override {
        DpTest::SetUp();
        gLog = &log;
        auto rec = Recorders(std::make_index_sequence<std::size(kRecorded)>());
        ASSERT_EQ(dpOperatorsRegister(rec.data(), int32_t(rec.size())), 0);
    }
    void TearDown() override {
        gLog = nullptr;
        DpTest::TearDown();
    }

    // Runs the bytes through the interpreter as a stream.
    int Run(const std::string& bytes, int tolerant) {
        DPStream s{};
        s.chain = dpStringFeedCreate(dpStringCreate(nullptr, bytes.data(), bytes.size()), 1);
        int rc = dpStreamExecute(ctx, &s, tolerant);
        dpFeedFree(s.chain);
        return rc;
    }
    // The operands left on the stack, bottom first.
    std::vector<std::string> Operands() {
        std::vector<std::string> out;
        for (int32_t i = 0; i <= ctx->opTop; i++) out.push_back(Text(ctx->ops[i]));
        return out;
    }
    using Strings = std::vector<std::string>;
};

}  // namespace

TEST_F(ScanTest, ContentOperatorsAndOperands) {
    ASSERT_EQ(Run("q 1 0 0 1 5 5 cm BT (a\\101\\12b) Tj <41 42> Tj /A#20B 3-4 Td5 ET Q", 1), 0);
    EXPECT_EQ(log, (Strings{"q", "cm 1 0 0 1 5 5", "BT", "Tj (aA\nb)", "Tj <AB>", "Td /A B 3 -4", "ET", "Q"}));
    EXPECT_EQ(ctx->execTop, -1);
    EXPECT_EQ(ctx->token, nullptr);
}

TEST_F(ScanTest, Tokens) {
    using namespace std::string_literals;
    struct Row {
        std::string input;
        Strings operands;
    };
    const Row rows[] = {
        {"0.5-1", {"0.5", "-1"}},
        {"(a\\101\\12b\\\nc)", {"(aA\nbc)"}},
        {"(a\\\r\nb\\\rc)", {"(abc)"}},
        {"(x\\9)", {"(x\t)"}},
        {"(\\0053)", {std::string("(\x05") + "3)"}},
        {"(n(e)st\\)ed)", {"(n(e)st)ed)"}},
        {"(\\n\\r\\t\\b\\f\\\\\\q)", {"(\n\r\t\b\f\\q)"}},
        {"(unterminated", {"(bad string)"}},
        {"/A#20B /A%x", {"/A B", "/A"}},
        {"/a#2 /b#zz", {"/a\x02", "/b#zz"}},
        {"<41 42> <> < 4 1 >", {"<AB>", "<>", "<A>"}},
        {"2147483647 -2147483648 2147483648 +5 - 1e2", {"2147483647", "-2147483648", "2.14748e+09", "5", "0", "100"}},
        {"%comment\r5% more\n6", {"5", "6"}},
        {"\x80\x01\x04\x00\x00\x00" "7"s, {"7"}},
        {"[1 (x)]", {"[2]"}},
        {"<< /K 1 >>", {"<<dict>>"}},
        {"a\x01" "b", {}},  // control bytes are dropped: the word ab is unknown
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.input);
        dpParseContextClearOps(ctx);
        EXPECT_EQ(Run(r.input, 0), 0);
        EXPECT_EQ(Operands(), r.operands);
    }
}

TEST_F(ScanTest, NulEndsScanOnlyWhenAsked) {
    std::string bytes("1\0002 \0003", 6);
    ASSERT_EQ(Run(bytes, 0), 0);
    EXPECT_EQ(Operands(), (Strings{"12", "3"}));
    dpParseContextClearOps(ctx);
    ctx->nulEndsScan = 1;
    ASSERT_EQ(Run(bytes, 0), 0);
    EXPECT_EQ(Operands(), (Strings{"1", "2"}));
}

TEST_F(ScanTest, TokenErrorsEndTheRun) {
    EXPECT_EQ(Run("1 <41 2", 0), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "Unterminated hex string <...>");
    EXPECT_EQ(Operands(), (Strings{"1"}));

    dpParseContextClearOps(ctx);
    EXPECT_EQ(Run("/" + std::string(256, 'n') + " 3", 0), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_SYNTAX);
    EXPECT_EQ(std::string(kvnErrorText()).substr(0, 16), "Name too long '/");
    EXPECT_TRUE(Operands().empty());
    EXPECT_EQ(Run("/" + std::string(255, 'n'), 0), 0);
    EXPECT_EQ(Operands().size(), 1u);
}

TEST_F(ScanTest, UnknownWords) {
    std::string ten;
    for (int i = 0; i < 10; i++) ten += "junk" + std::to_string(i) + " ";
    EXPECT_EQ(Run(ten + "1", 1), 0);
    EXPECT_EQ(Operands(), (Strings{"1"}));
    for (int tolerant : {0, 1}) {
        kvnErrorClear();
        EXPECT_EQ(Run(ten + "junk10 1", tolerant), KVN_ERR_NO_SUCH_OBJECT);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_PARSE);
        EXPECT_STREQ(kvnErrorText(), "");
    }
}

TEST_F(ScanTest, ProceduresRunTheirElements) {
    // A procedure defined in a dictionary runs when its name is scanned.
    DPDict* d = dpDictCreate(&doc);
    ASSERT_EQ(Run("{ 1 2 re { 3 } f }", 0), 0);
    ASSERT_EQ(ctx->opTop, 0);
    DPObj proc = ctx->ops[0];
    EXPECT_EQ(proc.type, DP_PROC);
    EXPECT_EQ(ctx->procDepth, 0);
    Put(d, "P", proc);
    dpParseContextClearOps(ctx);
    ASSERT_EQ(dpParseContextDictPush(ctx, d), 0);
    ASSERT_EQ(Run("P P", 0), 0);
    EXPECT_EQ(log, (Strings{"re 1 2", "f {1}", "re 1 2", "f {1}"}));

    // An unknown word inside a procedure fails when the procedure runs.
    dpParseContextClearOps(ctx);
    ASSERT_EQ(Run("{ nosuch }", 0), 0);
    Put(d, "Pz", ctx->ops[0]);
    EXPECT_EQ(Run("Pz", 0), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "proc 'Pz', token 'nosuch'");
}

TEST_F(ScanTest, DictionaryValuesOfWords) {
    DPDict* d = dpDictCreate(&doc);
    Put(d, "seven", Int(7));
    DPObj marker = Of(DP_OPERATOR);
    marker.u.i = 1;  // a private in-memory marker
    Put(d, "Mark", marker);
    DPObj op = Of(DP_OPERATOR);
    op.u.op = dpOperatorLookup("q");
    Put(d, "myq", op);
    ASSERT_EQ(dpParseContextDictPush(ctx, d), 0);
    // The marker comes out as null; an operator stored under a name runs.
    ASSERT_EQ(Run("seven Mark myq", 0), 0);
    EXPECT_EQ(log, (Strings{"q 7 ?0"}));
}

TEST_F(ScanTest, FailingOperatorsByMode) {
    DPOperator failing{"Tf", Failing};
    ASSERT_EQ(dpOperatorsRegister(&failing, 1), 0);
    // The failed operator's operand is still there for the next one.
    EXPECT_EQ(Run("q /F1 Tf Q", 1), 0);
    EXPECT_EQ(log, (Strings{"q", "Q /F1"}));
    log.clear();
    EXPECT_EQ(Run("q /F1 Tf Q", 0), KVN_ERR_RANGE);
    EXPECT_EQ(log, (Strings{"q"}));
}

TEST_F(ScanTest, StandInsDropOperandsInTolerantRuns) {
    // TD runs its stand-in here, as a word without a handler does.
    DPOperator standIn{"TD", dpTestStandIn("TD")}, real{"TD", dpOperatorLookup("TD")};
    ASSERT_EQ(dpOperatorsRegister(&standIn, 1), 0);
    KVN_ON_EXIT { dpOperatorsRegister(&real, 1); };
    EXPECT_EQ(Run("/P BMC 2 3 TD 4", 1), 0);
    EXPECT_EQ(Operands(), (Strings{"4"}));
    EXPECT_EQ(Run("2 3 TD", 0), KVN_ERR_NOT_AVAILABLE);
    EXPECT_STREQ(kvnErrorText(), "TD is not available yet");

    // Inline image data are skipped up to EI.
    dpParseContextClearOps(ctx);
    using namespace std::string_literals;
    EXPECT_EQ(Run("q BI /W 2 /H 1 ID \xff" "EIx\n EI Q"s, 1), 0);
    EXPECT_EQ(log, (Strings{"q", "Q"}));
    EXPECT_TRUE(Operands().empty());
}

TEST_F(ScanTest, StopMarks) {
    DPObj stop = Of(DP_STOP);
    DPStream s{};
    s.chain = dpStringFeedCreate(dpStringCreate(nullptr, "1 2", 3), 1);
    DPObj sv = Of(DP_STREAM, &s);
    for (int tolerant : {0, 1}) {
        dpParseContextClearOps(ctx);
        dpFeedResetChain(s.chain);
        ASSERT_EQ(dpParseContextExecPush(ctx, &sv), 0);
        ASSERT_EQ(dpParseContextExecPush(ctx, &stop), 0);
        EXPECT_EQ(dpScanExecute(ctx, tolerant), 0);
        // A strict run ends at the mark; a tolerant one goes on into the stream.
        EXPECT_EQ(Operands(), (tolerant ? Strings{"1", "2"} : Strings{}));
        ctx->execTop = -1;
    }
    dpFeedFree(s.chain);
}

TEST_F(ScanTest, ObjOperands) {
    // Without encryption obj only marks the definition.
    EXPECT_EQ(Run("obj", 0), 0);
    EXPECT_NE(ctx->objNumber, 0);
    ctx->objNumber = 0;

    doc.security.encrypted = 1;
    EXPECT_EQ(Run("1 obj", 0), KVN_ERR_STACK_UNDERFLOW);
    dpParseContextClearOps(ctx);
    EXPECT_EQ(Run("1 /x obj", 0), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "Invalid parameter for 'obj'");
    dpParseContextClearOps(ctx);
    EXPECT_EQ(Run("7 2 obj", 0), 0);
    EXPECT_EQ(ctx->objNumber, 7);
    EXPECT_EQ(ctx->objGeneration, 2);
    EXPECT_EQ(Operands(), (Strings{"7", "2"}));

    dpParseContextClearOps(ctx);
    EXPECT_EQ(Run("1 0 endobj", 0), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_STREQ(kvnErrorText(), "endobj: expected a value between 'obj' and 'endobj'");
    EXPECT_EQ(ctx->objNumber, 0);
    dpParseContextClearOps(ctx);
    EXPECT_EQ(Run("1 (x) 5 endobj", 0), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "Invalid parameter for 'endobj'");
}

TEST_F(ScanTest, ObjectDefinitionStoresAndStops) {
    ASSERT_EQ(Run("12 0 obj << /A 1 >> endobj 13", 0), 0) << kvnErrorText();
    EXPECT_EQ(ctx->lastObj, dpObjIdMake(12, 0));
    EXPECT_TRUE(Operands().empty());  // the run ended before 13
}

// Reals come out bit for bit as float(strtod()) gives them, whichever way the
// scanner reads them: short plain forms, long digit runs, exponents, bare points.
TEST_F(ScanTest, RealsAsTheCLibraryReadsThem) {
    const char* fixed =
        "595.276 841.89 -.5 +.25 . -. +. 1. -0.0 0.1 123456789012345.6 1234567890123456.7 "
        "0.33333333333333333 0.0000000000000000000001 0.00000000000000000000001 3.4028236e38 "
        "1e-3 -7.E2 00000000000000000012.5";
    std::vector<std::string> words;
    for (const char* p = fixed; *p;) {
        const char* end = strchr(p, ' ');
        if (!end) end = p + strlen(p);
        words.emplace_back(p, end);
        p = *end ? end + 1 : end;
    }
    std::mt19937 random(22);
    for (int i = 0; i < 2000; i++) {
        std::string w = random() % 2 ? "-" : "";
        int before = int(random() % 9), after = int(random() % 18);
        for (int k = 0; k < before; k++) w += char('0' + random() % 10);
        w += '.';
        for (int k = 0; k < after; k++) w += char('0' + random() % 10);
        words.push_back(w);
    }
    std::string input;
    for (const std::string& w : words) input += w + " ";
    dpParseContextClearOps(ctx);
    ASSERT_EQ(Run(input, 0), 0);
    ASSERT_EQ(ctx->opTop + 1, int32_t(words.size()));
    for (size_t i = 0; i < words.size(); i++) {
        SCOPED_TRACE(words[i]);
        const DPObj& v = ctx->ops[i];
        ASSERT_EQ(v.type, DP_REAL);
        float want = float(strtod(words[i].c_str(), nullptr));
        EXPECT_EQ(memcmp(&v.u.r, &want, sizeof want), 0) << v.u.r << " " << want;
    }
}

namespace {

// A value in full: containers with their entries (and a dictionary's room),
// reals by their bits, so that two values read alike only when built alike.
std::string Deep(const DPObj& v, int depth = 0) {
    if (depth > 1000) return "...";
    switch (v.type) {
    case DP_NULL: return "null";
    case DP_INT: return std::to_string(v.u.i);
    case DP_REAL: {
        char b[48];
        uint32_t rbits = 0;
        static_assert(sizeof v.u.r == sizeof rbits);
        memcpy(&rbits, &v.u.r, sizeof rbits);
        snprintf(b, sizeof b, "r%08x/%08x", v.u.wide.bits, rbits);
        return b;
    }
    case DP_BOOL: return v.u.i ? "true" : "false";
    case DP_NAME: return std::string("/") + v.u.name->text;
    case DP_REF:
        return std::to_string(dpObjIdNumber(v.u.id)) + " " +
               std::to_string(dpObjIdGeneration(v.u.id)) + " R";
    case DP_STRING: {
        std::string s(reinterpret_cast<const char*>(v.u.str->bytes), v.u.str->length);
        return (v.u.str->hex ? "<" : "(") + s + (v.u.str->hex ? ">" : ")");
    }
    case DP_ARRAY:
    case DP_PROC: {
        std::string out = v.type == DP_PROC ? "{" : "[";
        for (int32_t i = 0; i < v.u.array->count; i++)
            out += " " + Deep(v.u.array->vector[i], depth + 1);
        return out + (v.type == DP_PROC ? " }" : " ]");
    }
    case DP_DICT: {
        std::string out = "<<" + std::to_string(v.u.dict->capacity);
        for (int32_t i = 0; i < dpDictCount(v.u.dict); i++) {
            DPDictEntry* e = dpDictEntryAt(v.u.dict, i);
            out +=
                std::string(" /") + dpDictEntryKey(e) + " " + Deep(*dpDictEntryValue(e), depth + 1);
        }
        return out + " >>";
    }
    case DP_ARRAY_MARK:
    case DP_DICT_MARK: return "mark" + std::to_string(v.type) + ":" + std::to_string(v.u.i);
    case DP_UNKNOWN_WORD: return std::string("word:") + v.u.word;
    default: return "type" + std::to_string(v.type);
    }
}

// Everything a run of an object definition leaves behind: its answer, the
// error slot, the stacks and levels, the object it defined and what is left
// of the feed.
struct RunOutcome {
    int rc = 0;
    int error = 0;
    std::string message, token, operands, defined, rest;
    int32_t execTop = 0, dictTop = 0, dictLevel = 0, arrayLevel = 0, procDepth = 0, objNumber = 0;
    DPObjId lastObj = 0;

    bool operator==(const RunOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RunOutcome& o) {
    return out << "rc=" << o.rc << " error=" << o.error << " '" << o.message << "' token='"
               << o.token << "' ops=" << o.operands.substr(0, 300)
               << " defined=" << o.defined.substr(0, 300) << " rest=" << o.rest.substr(0, 60)
               << " exec=" << o.execTop << " dict=" << o.dictTop << "/" << o.dictLevel
               << " array=" << o.arrayLevel << " proc=" << o.procDepth << " obj=" << o.objNumber
               << " last=" << o.lastObj;
}

// The run of an object definition read through the object path and through
// the general loop, over a string feed and over a file feed (whose bytes the
// scanner takes in runs) and over a decrypting file feed (byte by byte).
class ObjectRunTest : public DpEngineTest {
protected:
    enum class Path { General, Object };
    enum class Feed { String, File, Bytes };

    // One run from a fresh document over the bytes.
    RunOutcome Run(const std::string& bytes, Path path, Feed feed) {
        DPDOC d{};
        d.arena = kvnChainCreate(65536);
        DPParseContext* c = dpParseContextCreate(&d, nullptr, d.arena);
        d.parseContext = c;
        d.objTable = dpObjTableCreate();
        KVN_ON_EXIT {
            dpObjTableFree(&d);
            dpParseContextFree(c);
            kvnChainDestroy(d.arena);
        };
        DPStream s{};
        if (feed == Feed::String) {
            s.chain = dpStringFeedCreate(dpStringCreate(nullptr, bytes.data(), bytes.size()), 1);
        } else {
            // RC4 with a key of zeroes: the file holds the bytes encrypted.
            RC4State rc4{};
            const uint8_t key[5] = {};
            rc4Init(&rc4, key, sizeof key);
            std::string stored = bytes;
            if (feed == Feed::Bytes) {
                RC4State encrypt = rc4;
                rc4Crypt(&encrypt, reinterpret_cast<uint8_t*>(stored.data()), stored.size());
            }
            writeTextFile(at("object.txt"), stored);
            s.chain = dpFileFeedCreate(at("object.txt").c_str(), 0, -1);
            if (feed == Feed::Bytes) dpFileFeedSetRC4(s.chain, &rc4);
            dpFeedReset(s.chain, nullptr);
        }
        KVN_ON_EXIT { dpFeedFree(s.chain); };
        kvnErrorClear();  // each run starts clean
        RunOutcome o;
        o.rc = path == Path::Object ? dpStreamExecuteObject(c, &s) : dpStreamExecute(c, &s, 0);
        o.error = kvnErrorCode();
        o.message = kvnErrorText();
        o.token = c->token ? c->token : "(none)";
        for (int32_t i = 0; i <= c->opTop; i++) o.operands += Deep(c->ops[i]) + " | ";
        o.execTop = c->execTop;
        o.dictTop = c->dictTop;
        o.dictLevel = c->dictLevel;
        o.arrayLevel = c->arrayLevel;
        o.procDepth = c->procDepth;
        o.objNumber = c->objNumber;
        o.lastObj = c->lastObj;
        if (int64_t i = dpObjTableIndex(&d, c->lastObj); c->lastObj && i >= 0)
            o.defined = Deep(*dpObjTableGetSlot(d.objTable, i)->value);
        for (int b; (b = dpFeedGetc(s.chain)) != -1;) o.rest += char(b);
        return o;
    }

    // Both paths over every feed come out as the general loop reading byte
    // by byte.
    void ExpectAlike(const std::string& bytes) {
        RunOutcome reference = Run(bytes, Path::General, Feed::Bytes);
        for (Feed feed : {Feed::String, Feed::File, Feed::Bytes}) {
            for (Path path : {Path::General, Path::Object}) {
                if (feed == Feed::Bytes && path == Path::General) continue;
                const char* feeds[] = {"a string", "a file", "bytes"};
                SCOPED_TRACE(std::string(path == Path::Object ? "object path" : "general loop") +
                             " over " + feeds[int(feed)]);
                EXPECT_EQ(Run(bytes, path, feed), reference);
            }
        }
    }
};

}  // namespace

// The object path takes the words of object syntax itself and the scanner
// takes plain tokens in runs; values, errors and what is left of the feed
// come out as from the general loop reading byte by byte, for clean, damaged
// and truncated objects.
TEST_F(ObjectRunTest, SameOutcomeAsTheGeneralLoop) {
    const std::string page =
        "<< /Type /Page /Parent 3 0 R /MediaBox [ 0 0 595.276 841.89 ] /CropBox [0 0 612 792]"
        "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> /XObject << /X0 7 0 R >> >> /Rotate 0 "
        "/Annots [ 8 0 R 9 0 R ] /Contents 10 0 R >>";
    const std::vector<std::string> cases = {
        // Clean objects, with and without blanks around the tokens.
        "12 0 obj " + page + " endobj",
        "12 0 obj\n" + page + "\nendobj\n13 0 obj << /B 2 >> endobj",
        "12 0 obj<</A[1 2.5 -3 .5 -.5 +4](s)<41 42>/N#41 true false null[]<<>>]>>endobj",
        "1 0 obj [ [ 1 [ 2 [ 3 ] ] ] << /A << /B [ << /C null >> ] >> >> true false null ] endobj",
        "1 0 obj (a\\101\\12b\\\r\nc (nested) \\) \\\\) endobj",
        "1 0 obj 4294967295 -2147483649 2147483648 99999999999999999999 1e5 3-4 endobj",
        "% comment\n1 0 obj 5 endobj",
        "1 0 obj 5 endobj",
        "1 0 obj /Only",
        "1 0 obj 12",
        // References, well and badly formed.
        "1 0 obj [ 1 0 R 0 R ] endobj",
        "1 0 obj << /A 1 0 R 0 R >> endobj",
        "1 0 obj [ -1 0 R ] endobj",
        "1 0 obj [ 1 -1 R 1 2000 R ] endobj",
        "1 0 obj [ R ] endobj",
        "1 0 obj [ /x 0 R ] endobj",
        "1 0 obj [ 2147483648 0 R ] endobj",
        "1 0 obj [ 5 0 R1 ] endobj",
        // Malformed tokens and structure.
        "1 0 obj << /A >> endobj",
        "1 0 obj << 1 2 >> endobj",
        "1 0 obj ] endobj",
        "1 0 obj >> endobj",
        "1 0 obj [ 1 2 endobj",
        "1 0 obj << /A 1 endobj",
        "1 0 obj (unterminated",
        "1 0 obj <4142",
        "1 0 obj << /A#zz /B#4 /C# >> endobj",
        "1 0 obj foo endobj",
        "1 0 obj truex nul R1 endobj1",
        "1 0 obj { 1 2 } endobj",
        "1 0 obj \x80\x01\x02\x03\x04\x05 7 endobj",
        std::string("1 0 obj 1\x01"
                    "2 \0 3 endobj",
                    22),
        "12 0 obj << /A 1 >> 13 0 obj << /B 2 >> endobj",
        "1 0 obj << /Length 3 >> stream\nabc\nendstream endobj",
        "1 0 obj /" + std::string(300, 'n') + " endobj",
        "1 0 obj " + std::string(DP_SCRATCH_SIZE + 100, 'w') + " endobj",
        "1 0 obj (" + std::string(DP_SCRATCH_SIZE + 100, 's') + ") endobj",
        // Truncated input.
        "1 0 obj << /A [ 1 2",
        "1 0 obj << /A (ab",
        "1 0 obj << /A 5 0",
        "1 0 o",
        "",
        // Nesting past the stacks.
        "1 0 obj " + std::string(700, '[') + std::string(700, ']') + " endobj",
        [] {
            std::string s = "1 0 obj ";
            for (int i = 0; i < 600; i++) s += "<< /A ";
            s += "1";
            for (int i = 0; i < 600; i++) s += " >>";
            return s + " endobj";
        }(),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 120));
        ExpectAlike(bytes);
    }
}

// A file's buffer holds 64 KB at a time: tokens of every kind cut by the
// end of a buffer read on in the next one.
TEST_F(ObjectRunTest, TokensAcrossTheFileBuffer) {
    std::string bytes = "1 0 obj [";
    const char* kinds[] = {" 12345.678", " /Name#20x",     " (str\\) (x)\n)", " <41 42>",
                           " 7 0 R",     " true",          " -3-4",           "\r\n",
                           " /Long",     " << /K [ 1 ] >>"};
    for (int i = 0; bytes.size() < 3 * 65536; i++) bytes += kinds[i % std::size(kinds)];
    bytes += " ] endobj";
    ExpectAlike(bytes);
    // Shifted by one byte at a time, so that every cut falls somewhere else.
    for (int shift = 1; shift < 12; shift++) {
        SCOPED_TRACE(shift);
        ExpectAlike(std::string(size_t(shift), ' ') + bytes);
    }
}
