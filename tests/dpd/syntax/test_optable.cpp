// The operator table: contents, order, lookup and registration.
#include <cstring>
#include <set>
#include <string>

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpscan.h"
#include "tests/dpd/dptest.h"

using OpTableTest = DpTest;

namespace {

// Serves only as a recognizable address: the registration test compares this pointer and does not
// run it.
int Marker(DPParseContext*) { return 0; }

}  // namespace

TEST_F(OpTableTest, EveryWordIsFoundInOrder) {
    int32_t n = 0;
    const DPOperator* table = dpGetOperatorTable(&n);
    ASSERT_EQ(n, DP_OPERATOR_COUNT);
    std::set<std::string> words;
    for (int32_t i = 0; i < n; i++) {
        SCOPED_TRACE(table[i].name);
        words.insert(table[i].name);
        EXPECT_NE(table[i].handler, nullptr);
        EXPECT_EQ(dpOperatorLookup(table[i].name), table[i].handler);
        // Strictly rising byte order also rules out a repeated word; the first entry has no
        // predecessor to compare with.
        if (i) {
            EXPECT_LT(strcmp(table[i - 1].name, table[i].name), 0);
        }
    }
    EXPECT_EQ(words.size(), size_t(DP_OPERATOR_COUNT));
    // The ends follow from the byte values: '"' is 0x22, the apostrophe 0x27, '<' 0x3C and '>'
    // 0x3E, while '}' is 0x7D and sorts after all letters.
    EXPECT_STREQ(table[0].name, "\"");
    EXPECT_STREQ(table[1].name, "'");
    EXPECT_STREQ(table[2].name, "<<");
    EXPECT_STREQ(table[3].name, ">>");
    EXPECT_STREQ(table[n - 1].name, "}");
}

// The interpreter's whole vocabulary, written out independently of the
// table's own definition: each word is found under its own entry.
TEST_F(OpTableTest, EveryOperatorWordIsKnown) {
    const char* const words[] = {
        // Arrays, procedures, dictionaries, object syntax, references.
        "[", "]", "{", "}", "array", "get", "put", "true", "false", "<<", ">>", "known", "userdict",
        "systemdict", "FontDirectory", "currentdict", "currentdic", "cm", "obj", "endobj", "readstring",
        "string", "stream", "endstream", "xref", "startxref", "startref", "R",
        // PostScript operators.
        "abs", "add", "and", "atan", "bitshift", "ceiling", "cleartomark", "endnotdefrange", "copy", "cos",
        "count", "currentfile", "cvi", "cvr", "cvx", "div", "eq", "exch", "exec", "exp", "findfont", "floor",
        "for", "ge", "gt", "idiv", "if", "ifelse", "index", "le", "ln", "log", "lt", "mark", "mod", "mul", "ne",
        "neg", "not", "null", "CMapName", "or", "readonly", "noaccess", "executeonly", "roll", "round", "save",
        "restore", "bind", "sin", "sqrt", "stop", "sub", "truncate", "type", "xor", "CIDSystemInfo",
        // Content operators.
        "b", "B", "b*", "B*", "BDC", "BI", "BMC", "BT", "BX", "c", "cs", "CS", "d", "d0", "d1", "Do", "DP", "EI",
        "EMC", "ET", "EX", "f", "F", "f*", "g", "G", "gs", "h", "i", "ID", "j", "J", "k", "K", "l", "m", "M", "MP",
        "n", "q", "Q", "re", "rg", "RG", "ri", "s", "S", "sc", "SC", "scn", "SCN", "sh", "Tc", "Td", "TD", "Tf",
        "Tj", "TJ", "TL", "Tm", "Tr", "Ts", "Tw", "Tz", "T*", "v", "w", "W", "W*", "y", "'", "\"",
        // CMaps, fonts and Type 1 programs.
        "usecmap", "begincmap", "endcmap", "begincodespacerange", "endcodespacerange", "begincidrange",
        "beginbfrange", "endcidrange", "endbfrange", "begincidchar", "beginbfchar", "endcidchar", "endbfchar",
        "beginnotdefrange", "findresource", "defineresource", "dict", "begin", "end", "def", "pop", "dup",
        "definefont", "StandardEncoding", "WMode", "eexec", "closefile",
    };
    // The list has to match the table's declared size, so an operator added to the table must be
    // added here as well.
    ASSERT_EQ(std::size(words), size_t(DP_OPERATOR_COUNT));
    int32_t n = 0;
    const DPOperator* table = dpGetOperatorTable(&n);
    std::set<std::string> inTable;
    for (int32_t i = 0; i < n; i++) inTable.insert(table[i].name);
    for (const char* w : words) {
        SCOPED_TRACE(w);
        // Membership is checked in the table itself because lookup ignores trailing digits: if
        // "d0" were absent, a lookup could still succeed by way of "d".
        EXPECT_EQ(inTable.count(w), 1u);
        EXPECT_NE(dpOperatorLookup(w), nullptr);
    }
    // With each listed word already found in the table, equal set sizes mean that neither side has
    // a word the other lacks.
    EXPECT_EQ(inTable.size(), std::set<std::string>(std::begin(words), std::end(words)).size());
}

TEST_F(OpTableTest, Lookup) {
    struct Row {
        const char* word;
        DPOpHandler handler;
    };
    // Digits after a known word are ignored, so "endobj7" finds endobj, but extra letters are not,
    // so "endobja" and "TJX" fail. "T" merely begins several words and finds nothing. "!" (0x21)
    // sorts just before the first entry and "~" (0x7E) just after the last, which tries the search
    // past both ends.
    const Row rows[] = {
        {"<<", dpfDictBegin}, {">>", dpfDictEnd},  {"endobj", dpfEndObj}, {"endobj7", dpfEndObj},
        {"{", dpfProcBegin},  {"currentdic", dpfCurrentDict}, {"foo", nullptr}, {"TJX", nullptr},
        {"endobja", nullptr}, {"T", nullptr},      {"", nullptr},          {"!", nullptr},
        {"~", nullptr},
    };
    for (const Row& r : rows) EXPECT_EQ(dpOperatorLookup(r.word), r.handler) << r.word;
    EXPECT_EQ(dpOperatorLookup("Tf12"), dpOperatorLookup("Tf"));
    // Needed beside the equality above, which two failed lookups would satisfy as well.
    EXPECT_NE(dpOperatorLookup("Tf"), nullptr);
    // Words sharing a handler.
    EXPECT_EQ(dpOperatorLookup("systemdict"), dpOperatorLookup("userdict"));
}

TEST_F(OpTableTest, RegistrationReplacesHandlers) {
    // The entries need not follow the table's order: "sh" sorts after "Do" yet comes first here.
    DPOperator entries[] = {{"sh", Marker}, {"Do", Marker}};
    ASSERT_EQ(dpOperatorsRegister(entries, 2), 0);
    EXPECT_EQ(dpOperatorLookup("sh"), Marker);
    EXPECT_EQ(dpOperatorLookup("Do"), Marker);

    DPOperator unknown{"nosuch", Marker};
    // Registration changes only words the table already has; an unknown one is refused and named
    // in the error text.
    EXPECT_EQ(dpOperatorsRegister(&unknown, 1), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "No operator 'nosuch'");
}

TEST_F(OpTableTest, StandInsByMode) {
    DPOpHandler re = dpTestStandIn("Do");
    ASSERT_NE(re, nullptr);
    // Two operands for a handler that drops one per call: the count goes from 2 to 1 to 0, and a
    // third call on the empty stack still succeeds in tolerant mode.
    for (int i = 0; i < 2; i++) Push(Int(i));
    ctx->tolerant = 1;
    EXPECT_EQ(re(ctx), 0);
    EXPECT_EQ(dpParseContextOpCount(ctx), 1);
    EXPECT_EQ(re(ctx), 0);
    EXPECT_EQ(re(ctx), 0);  // fewer operands than it takes
    EXPECT_EQ(dpParseContextOpCount(ctx), 0);
    // The same handler in strict mode reports an error that names its operator, so one flag
    // decides whether the gap is passed over or ends the work.
    ctx->tolerant = 0;
    EXPECT_EQ(re(ctx), KVN_ERR_NOT_AVAILABLE);
    EXPECT_STREQ(kvnErrorText(), "Do is not available yet");
}
