// Fuzz target: word-list files of hyphen joining. The bytes are a list file
// loaded as the runway loads it; the entries must come out non-empty, free
// of white space and in byte order. Joins are then asked of the list: a few
// fixed pairs, each of the first 64 entries split in two, and the input's
// own text (as UTF-8) cut at its middle, both from the list and through a
// word-check callback that searches it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnhyphen.h"

namespace {

std::string gList;

int inLoaded(const ichar* word, void* data) {
    const auto* list = static_cast<const HyphenWordList*>(data);
    if (list->count == 0) return 0;
    char* key = istrtoUTF8Alloc(word);
    if (!key) return 0;
    const void* found = bsearch(
        key, list->words, size_t(list->count), sizeof(char*), [](const void* k, const void* e) {
            return strcmp(static_cast<const char*>(k), *static_cast<char* const*>(e));
        });
    free(key);
    return found ? 1 : 0;
}

void checkEntries(const HyphenWordList& list) {
    for (int32_t i = 0; i < list.count; i++) {
        const char* w = list.words[i];
        if (!*w || strpbrk(w, " \t\n\v\f\r")) abort();
        if (i && strcmp(list.words[i - 1], w) > 0) abort();
    }
}

// Asks the join of the UTF-8 parts from the list and through the callback.
void join(HyphenWordList& list, const std::string& first, const std::string& second) {
    ichar* a = utf8toistrAlloc(first.c_str());
    ichar* b = utf8toistrAlloc(second.c_str());
    if (a && b) {
        list.wordCheck = nullptr;
        hyphenCanJoin(&list, a, b, "Helvetica");
        list.wordCheck = inLoaded;
        list.wordCheckData = &list;
        hyphenCanJoin(&list, a, b, "Helvetica");
    }
    free(a);
    free(b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kvnInit(nullptr)) abort();
    gList = fuzzScratch("wordlist", "txt");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gList, data, size)) return 0;
    kvnErrorClear();  // each input starts clean
    HyphenWordList list = {};
    list.words = hyphenLoadWordList(&list.count, gList.c_str());
    if ((list.words == nullptr) != (list.count == 0)) abort();
    checkEntries(list);
    join(list, "exam", "ple");
    join(list, "well", "known");
    join(list, "motor", "ization");
    for (int32_t i = 0; i < list.count && i < 64; i++) {
        const std::string w = list.words[i];
        join(list, w.substr(0, w.size() / 2), w.substr(w.size() / 2));
    }
    // The bytes themselves, up to the first zero, as the two parts.
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    join(list, text.substr(0, text.size() / 2), text.substr(text.size() / 2));
    hyphenFreeWordList(list.words);
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
