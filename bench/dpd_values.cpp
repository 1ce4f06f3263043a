// Micro-benchmarks of the object model: dictionary insert and look-up of
// 1,000 keys, and name interning.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvncontext.h"

namespace {

constexpr int kKeys = 1000;

// Answers the prefix followed by 0 to n - 1, for example "Key0" to "Key999". Callers build the
// texts before their timed loops, so formatting is not measured.
std::vector<std::string> keyTexts(const char* prefix, int n) {
    std::vector<std::string> out;
    char buf[64];
    for (int i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, "%s%d", prefix, i);
        out.emplace_back(buf);
    }
    return out;
}

// Interns the keys ahead of time, so that the insert benchmark measures dictionary work alone.
std::vector<DPName*> keyNames() {
    std::vector<DPName*> names;
    for (const std::string& t : keyTexts("Key", kKeys)) names.push_back(dpNameCreate(t.c_str()));
    return names;
}

// Stores the number i under names[i], so names must hold at least kKeys entries.
DPDict* filledDict(DPDOC* doc, const std::vector<DPName*>& names) {
    DPDict* d = dpDictCreate(doc);
    DPObj v;
    for (int i = 0; i < kKeys; i++) dpDictPut(d, names[i], dpObjSetInt(i, &v));
    return d;
}

void BM_DictInsert1000(benchmark::State& state) {
    // No file is opened: a zeroed document with just its arena set is enough to hold the
    // dictionaries.
    DPDOC doc{};
    doc.arena = kvnChainCreate(65536);
    std::vector<DPName*> names = keyNames();
    for (auto _ : state) {
        DPDict* d = filledDict(&doc, names);
        benchmark::DoNotOptimize(d);
        // Clears the arena for the next round in place of freeing the dictionary. It sits inside
        // the timed loop, so its cost is part of the result.
        kvnChainReset(doc.arena);
    }
    // Counts keys, not dictionaries, so the reported rate is per insert.
    state.SetItemsProcessed(state.iterations() * kKeys);
    kvnChainDestroy(doc.arena);
}
BENCHMARK(BM_DictInsert1000);

// A document arena holding one dictionary of the 1,000 keys.
struct FilledDoc {
    // The destructor destroys the arena through this member, so a FilledDoc must not be copied:
    // two copies would destroy one arena twice.
    DPDOC doc{};
    std::vector<DPName*> names = keyNames();
    // Not freed on its own; the destructor only destroys the arena.
    DPDict* dict;
    FilledDoc() {
        doc.arena = kvnChainCreate(65536);
        dict = filledDict(&doc, names);
    }
    ~FilledDoc() { kvnChainDestroy(doc.arena); }
};

void BM_DictLookup1000ByName(benchmark::State& state) {
    FilledDoc f;
    for (auto _ : state)
        for (DPName* n : f.names) benchmark::DoNotOptimize(dpDictGetByName(f.dict, n, DP_INT));
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_DictLookup1000ByName);

void BM_DictLookup1000ByText(benchmark::State& state) {
    FilledDoc f;
    // Same prefix and count as the names in the dictionary, so each look-up asks for a key that
    // was inserted.
    std::vector<std::string> texts = keyTexts("Key", kKeys);
    for (auto _ : state)
        for (const std::string& t : texts) benchmark::DoNotOptimize(dpDictGet(f.dict, t.c_str(), DP_INT));
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_DictLookup1000ByText);

void BM_NameInternExisting(benchmark::State& state) {
    std::vector<std::string> texts = keyTexts("Existing", kKeys);
    // This untimed pass puts the names in the table, so the timed calls find them there.
    for (const std::string& t : texts) dpNameCreate(t.c_str());
    for (auto _ : state)
        for (const std::string& t : texts) benchmark::DoNotOptimize(dpNameCreate(t.c_str()));
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_NameInternExisting);

void BM_NameInternNew(benchmark::State& state) {
    // 1,048,576 different texts, made before timing. Their prefix keeps them apart from the "Key"
    // and "Existing" names of the other benchmarks.
    std::vector<std::string> texts = keyTexts("New", 1 << 20);
    size_t next = 0;
    for (auto _ : state) {
        if (next == texts.size()) {
            // Start again with an empty table so every name is new.
            state.PauseTiming();
            // Names created earlier must not be used after this. That holds here because this loop
            // keeps none of the pointers it gets.
            dpdFree();
            dpdInit();
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(dpNameCreate(texts[next++].c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameInternNew);

}  // namespace

int main(int argc, char** argv) {
    kvnInit(nullptr);
    // Comes after kvnInit, and the shutdown below runs in the reverse order. Any result but 0 ends
    // the program.
    if (dpdInit() != 0) return 1;
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over is reported and stops
    // the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dpdFree();
    kvnTerm();
    return 0;
}
