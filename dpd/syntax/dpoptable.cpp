// The interpreter's operator table.
#include "dpd/syntax/dpoptable.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpchars.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpscan.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "global/text/utils_path.h"

namespace {

// Operands a stand-in drops: every operand on the stack.
constexpr int8_t kAll = -1;

struct OpDef {
    const char* name;
    DPOpHandler handler;  // none until the owning module registers one
    int8_t arity;         // operands the stand-in drops
};

int standInNull(DPParseContext* ctx);

constexpr OpDef kOps[] = {
    // Arrays and procedures.
    {"[", dpfArrayBegin, 0},
    {"]", dpfArrayEnd, 0},
    {"{", dpfProcBegin, 0},
    {"}", dpfProcEnd, 0},
    {"array", dpfArray, 0},
    {"get", dpfGet, 0},
    {"put", dpfPut, 0},
    {"true", dpfTrue, 0},
    {"false", dpfFalse, 0},
    // Dictionaries.
    {"<<", dpfDictBegin, 0},
    {">>", dpfDictEnd, 0},
    {"known", dpfKnown, 0},
    {"userdict", dpfUserDict, 0},
    {"systemdict", dpfUserDict, 0},
    {"FontDirectory", dpfUserDict, 0},
    {"currentdict", dpfCurrentDict, 0},
    {"currentdic", dpfCurrentDict, 0},
    {"cm", dpfConcatMatrix, 0},
    // Objects and streams.
    {"obj", dpfObj, 0},
    {"endobj", dpfEndObj, 0},
    {"stream", dpfStream, 0},
    {"endstream", dpfEndStream, 0},
    // Strings, the cross-reference reader and references.
    {"readstring", dpfReadString, 0},
    {"string", dpfString, 0},
    {"xref", dpfXRefStop, 0},
    {"startxref", dpfXRefStop, 0},
    {"startref", dpfXRefStop, 0},
    {"R", dpfRef, 2},
    // PostScript operators.
    {"abs", nullptr, 1},
    {"add", nullptr, 2},
    {"and", nullptr, 2},
    {"atan", nullptr, 2},
    {"bitshift", nullptr, 2},
    {"ceiling", nullptr, 1},
    {"cleartomark", nullptr, kAll},
    {"endnotdefrange", nullptr, kAll},
    {"copy", nullptr, 1},
    {"cos", nullptr, 1},
    {"count", nullptr, 0},
    {"currentfile", nullptr, 0},
    {"cvi", nullptr, 1},
    {"cvr", nullptr, 1},
    {"cvx", nullptr, 1},
    {"div", nullptr, 2},
    {"eq", nullptr, 2},
    {"exch", nullptr, 2},
    {"exec", nullptr, 1},
    {"exp", nullptr, 2},
    {"findfont", nullptr, 1},
    {"floor", nullptr, 1},
    {"for", nullptr, 4},
    {"ge", nullptr, 2},
    {"gt", nullptr, 2},
    {"idiv", nullptr, 2},
    {"if", nullptr, 2},
    {"ifelse", nullptr, 3},
    {"index", nullptr, 1},
    {"le", nullptr, 2},
    {"ln", nullptr, 1},
    {"log", nullptr, 1},
    {"lt", nullptr, 2},
    {"mark", nullptr, 0},
    {"mod", nullptr, 2},
    {"mul", nullptr, 2},
    {"ne", nullptr, 2},
    {"neg", nullptr, 1},
    {"not", nullptr, 1},
    {"null", standInNull, 0},
    {"CMapName", standInNull, 0},
    {"or", nullptr, 2},
    {"readonly", nullptr, 1},
    {"noaccess", nullptr, 1},
    {"executeonly", nullptr, 1},
    {"roll", nullptr, 2},
    {"round", nullptr, 1},
    {"save", nullptr, 0},
    {"restore", nullptr, 1},
    {"bind", nullptr, 1},
    {"sin", nullptr, 1},
    {"sqrt", nullptr, 1},
    {"stop", nullptr, 0},
    {"sub", nullptr, 2},
    {"truncate", nullptr, 1},
    {"type", nullptr, 1},
    {"xor", nullptr, 2},
    {"CIDSystemInfo", nullptr, 0},
    // Content operators.
    {"b", nullptr, 0},
    {"B", nullptr, 0},
    {"b*", nullptr, 0},
    {"B*", nullptr, 0},
    {"BDC", nullptr, 2},
    {"BI", nullptr, 0},
    {"BMC", nullptr, 1},
    {"BT", nullptr, 0},
    {"BX", nullptr, 0},
    {"c", nullptr, 6},
    {"cs", nullptr, 1},
    {"CS", nullptr, 1},
    {"d", nullptr, 2},
    {"d0", nullptr, 2},
    {"d1", nullptr, 6},
    {"Do", nullptr, 1},
    {"DP", nullptr, 2},
    {"EI", nullptr, 0},
    {"EMC", nullptr, 0},
    {"ET", nullptr, 0},
    {"EX", nullptr, 0},
    {"f", nullptr, 0},
    {"F", nullptr, 0},
    {"f*", nullptr, 0},
    {"g", nullptr, 1},
    {"G", nullptr, 1},
    {"gs", nullptr, 1},
    {"h", nullptr, 0},
    {"i", nullptr, 1},
    {"ID", nullptr, kAll},
    {"j", nullptr, 1},
    {"J", nullptr, 1},
    {"k", nullptr, 4},
    {"K", nullptr, 4},
    {"l", nullptr, 2},
    {"m", nullptr, 2},
    {"M", nullptr, 1},
    {"MP", nullptr, 1},
    {"n", nullptr, 0},
    {"q", nullptr, 0},
    {"Q", nullptr, 0},
    {"re", nullptr, 4},
    {"rg", nullptr, 3},
    {"RG", nullptr, 3},
    {"ri", nullptr, 1},
    {"s", nullptr, 0},
    {"S", nullptr, 0},
    {"sc", nullptr, kAll},
    {"SC", nullptr, kAll},
    {"scn", nullptr, kAll},
    {"SCN", nullptr, kAll},
    {"sh", nullptr, 1},
    {"Tc", nullptr, 1},
    {"Td", nullptr, 2},
    {"TD", nullptr, 2},
    {"Tf", nullptr, 2},
    {"Tj", nullptr, 1},
    {"TJ", nullptr, 1},
    {"TL", nullptr, 1},
    {"Tm", nullptr, 6},
    {"Tr", nullptr, 1},
    {"Ts", nullptr, 1},
    {"Tw", nullptr, 1},
    {"Tz", nullptr, 1},
    {"T*", nullptr, 0},
    {"v", nullptr, 4},
    {"w", nullptr, 1},
    {"W", nullptr, 0},
    {"W*", nullptr, 0},
    {"y", nullptr, 4},
    {"'", nullptr, 1},
    {"\"", nullptr, 3},
    // CMaps and fonts.
    {"usecmap", nullptr, 1},
    {"begincmap", nullptr, 0},
    {"endcmap", nullptr, 0},
    {"begincodespacerange", nullptr, 1},
    {"endcodespacerange", nullptr, kAll},
    {"begincidrange", nullptr, 1},
    {"beginbfrange", nullptr, 1},
    {"endcidrange", nullptr, kAll},
    {"endbfrange", nullptr, kAll},
    {"begincidchar", nullptr, 1},
    {"beginbfchar", nullptr, 1},
    {"endcidchar", nullptr, kAll},
    {"endbfchar", nullptr, kAll},
    {"beginnotdefrange", nullptr, 1},
    {"findresource", nullptr, 2},
    {"defineresource", nullptr, 3},
    {"dict", nullptr, 1},
    {"begin", nullptr, 1},
    {"end", nullptr, 0},
    {"def", nullptr, 2},
    {"pop", nullptr, 1},
    {"dup", nullptr, 1},
    {"definefont", nullptr, 2},
    // Type 1 font programs.
    {"StandardEncoding", nullptr, 0},
    {"WMode", nullptr, 0},
    {"eexec", nullptr, 1},
    {"closefile", nullptr, 1},
};

constexpr size_t kOpCount = sizeof kOps / sizeof kOps[0];
// Adding or removing a row requires changing DP_OPERATOR_COUNT with it.
static_assert(kOpCount == DP_OPERATOR_COUNT, "the table holds every operator word");

// Runs of each word's stand-in, process-wide.
uint64_t gStandInRuns[kOpCount];

int runStandIn(DPParseContext* ctx, const OpDef& op) {
    // The subtraction gives the row number, so op must refer to an element of kOps itself and not
    // to a copy.
    gStandInRuns[&op - kOps]++;
    ctx->standInRuns++;
    // Outside tolerant mode the operands stay on the stack and the error is returned.
    if (!ctx->tolerant) return KVN_PENDING(op.name);
    // opTop is the index of the top operand, -1 for an empty stack, so opTop below the arity means
    // there are no more operands than the word takes, and the stack is emptied. With arity 2, an
    // index of 1 or less becomes -1 and an index of 4 becomes 2.
    if (op.arity == kAll || ctx->opTop < op.arity)
        ctx->opTop = -1;
    else
        ctx->opTop -= op.arity;
    return 0;
}

// One distinct function per word, so that a stand-in value still names its
// operator (dumps find the name by the handler).
template <size_t I>
int standIn(DPParseContext* ctx) {
    return runStandIn(ctx, kOps[I]);
}

// Expands the indexes 0, 1, 2 and so on into one function pointer each, so that element i of
// kStandIns belongs to row i of kOps. dpOperatorTableFill relies on that pairing.
template <size_t... I>
constexpr std::array<DPOpHandler, sizeof...(I)> makeStandIns(std::index_sequence<I...>) {
    return {&standIn<I>...};
}

constexpr auto kStandIns = makeStandIns(std::make_index_sequence<kOpCount>());

// Object syntax needs null before the PostScript operators are registered.
int standInNull(DPParseContext* ctx) {
    DPObj null{};
    return dpParseContextPush(ctx, &null);
}

// Orders by unsigned bytes, so capitals come before small letters. The sort, the bsearch and the
// hand-written search in dpOperatorLookup must agree on this order.
int compareOperators(const void* a, const void* b) {
    return strcmp(static_cast<const DPOperator*>(a)->name, static_cast<const DPOperator*>(b)->name);
}

// Operator words met recently, by a hash of the word: the index of the entry
// plus one (the table's names never move once it is filled).
struct WordCache {
    // The table the slots were filled from; slots are ignored when a lookup uses another one.
    const DPOperator* table;
    // 0 marks an empty slot, which is why indexes are stored plus one. The size must match the
    // mask in wordSlot.
    int16_t slots[1024];
};
WordCache gWords;

// An FNV-1a hash with its upper bits folded into the ten that are kept. Two words may share a
// slot; the lookup compares the text, so a collision costs a search and the newer word takes the
// slot.
size_t wordSlot(const char* word) {
    uint32_t h = 2166136261u;
    for (const char* p = word; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
    return (h ^ (h >> 10)) & 1023;
}

}  // namespace

void dpOperatorTableFill(DPOperator* table, int32_t* count) {
    for (size_t i = 0; i < kOpCount; i++)
        table[i] = {kOps[i].name, kOps[i].handler ? kOps[i].handler : kStandIns[i]};
    shell_sort(table, kOpCount, sizeof(DPOperator), compareOperators);
    if (count) *count = int32_t(kOpCount);
    // Cached indexes belong to the previous contents, even when the table's address is the same.
    memset(&gWords, 0, sizeof gWords);
}

const DPOperator* dpGetOperatorTable(int32_t* count) {
    DPGlobal* g = dpGetGlobal();
    if (count) *count = g ? g->operatorCount : 0;
    return g ? g->operators : nullptr;
}

int dpOperatorIsHandler(DPOpHandler handler) {
    int32_t n = 0;
    const DPOperator* table = dpGetOperatorTable(&n);
    for (int32_t i = 0; table && i < n; i++)
        if (table[i].handler == handler) return 1;
    return 0;
}

// Finds a word exactly or, failing that, as an operator name run together with a digit: "endobj12"
// answers the handler of "endobj". The fallback tries just the nearest name below the word, so
// "d2" finds nothing: its neighbour is "d1", not "d". Fallback results are not cached.
DPOpHandler dpOperatorLookup(const char* word) {
    int32_t n = 0;
    const DPOperator* table = dpGetOperatorTable(&n);
    if (!table || !word) return nullptr;
    size_t slot = wordSlot(word);
    // The cache holds positions, not handlers, so a handler registered later takes effect without
    // clearing it.
    if (gWords.table == table && gWords.slots[slot] > 0 && gWords.slots[slot] <= n &&
        strcmp(table[gWords.slots[slot] - 1].name, word) == 0)
        return table[gWords.slots[slot] - 1].handler;
    int32_t lo = 0, hi = n - 1;
    // An end that is not yet at mid moves to mid, and one already there steps past it, so the
    // range shrinks on each pass and finishes with hi just below lo.
    while (hi >= lo) {
        int32_t mid = (lo + hi) / 2;
        int cmp = strcmp(word, table[mid].name);
        if (cmp == 0) {
            // The first hit in a different table discards the old slots before the cache is tied
            // to the new one.
            if (gWords.table != table) {
                memset(&gWords, 0, sizeof gWords);
                gWords.table = table;
            }
            gWords.slots[slot] = int16_t(mid + 1);
            return table[mid].handler;
        }
        if (cmp < 0)
            hi = hi == mid ? mid - 1 : mid;
        else
            lo = lo == mid ? mid + 1 : mid;
    }
    // hi is now the greatest name below the word.
    if (hi < 0 || hi >= n) return nullptr;
    size_t len = strlen(table[hi].name);
    // A match over len bytes proves that the word is at least that long, so word[len] is at worst
    // its terminator, which is no digit.
    if (strncmp(word, table[hi].name, len) == 0 && icisdigit(static_cast<unsigned char>(word[len])))
        return table[hi].handler;
    return nullptr;
}

// The index runs over the unsorted list, from 0 to DP_OPERATOR_COUNT - 1. Outside it the answer is
// 0 and the word is left unset, which tells it from an operator that has not run.
uint64_t dpOperatorStandInRuns(int32_t index, const char** word) {
    if (index < 0 || size_t(index) >= kOpCount) return 0;
    if (word) *word = kOps[index].name;
    return gStandInRuns[index];
}

void dpOperatorStandInReset() { memset(gStandInRuns, 0, sizeof gStandInRuns); }

// Overwrites handlers in place and leaves the names alone, so the sort order and the cached
// positions stay valid. It stops at the first unknown word, with the entries before it already
// registered. Without a table the first entry fails.
int dpOperatorsRegister(const DPOperator* entries, int32_t count) {
    int32_t n = 0;
    auto* table = const_cast<DPOperator*>(dpGetOperatorTable(&n));
    for (int32_t i = 0; i < count; i++) {
        // The comparison reads names alone, so the key needs no handler.
        DPOperator key{entries[i].name, nullptr};
        auto* hit = table ? static_cast<DPOperator*>(
                                bsearch(&key, table, size_t(n), sizeof(DPOperator), compareOperators))
                          : nullptr;
        if (!hit) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No operator '%s'", entries[i].name);
        hit->handler = entries[i].handler;
    }
    return 0;
}
