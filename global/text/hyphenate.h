// Hyphenation dictionaries: TeX pattern files (Liang's method) with
// exceptions, loaded once per path and shared through the process context.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNChain;

// A pattern or an exception. values[i] belongs to the gap before letters[i];
// values[n] to the gap after the last letter.
struct KVNHyphenEntry {
    int32_t n;
    ichar* letters;   // n units and a terminator
    int32_t* values;  // n + 1 values
};

enum { KVN_HYPHEN_MAX_WORD = 255 };

// The shipped English (US) patterns, relative to the resource directory: the
// default of the configured hyphenation dictionary.
#define KVN_DEFAULT_HYPHENATION_DICT "hyphenation/hyph-en-us.tex"


struct KVNHyphenDict {
    int32_t patternCount;
    KVNHyphenEntry* patterns;  // by letter count, then letters
    // lengthIndex[k]: first pattern with k + 1 letters, -1 when there is none
    // of that length, -2 just after the longest length.
    int32_t lengthIndex[256];
    KVNChain* arena;  // holds every entry
    int32_t exceptionCount;
    KVNHyphenEntry* exceptions;  // by letters; letters are ".word."
};

// Shared dictionaries: one per path, with a use count.
KVNHyphenDict* kvnHyphenationOpen(const char* path);
void kvnHyphenationClose(KVNHyphenDict* dict);
// Frees every cached dictionary whatever its count (engine shutdown).
void kvnHyphenationFree();

// A dictionary of its own (not cached); null after a recorded error.
KVNHyphenDict* loadHyphenationDict(const char* path);
void freeHyphenationDict(KVNHyphenDict* dict);

// Letters and values of n letters, in the arena or (without one) as one
// allocation released with free(entry->values).
int allocateHyphenEntry(KVNHyphenEntry* entry, int32_t n, KVNChain* arena);

// Sort orders: patterns by letter count then letters; exceptions by letters.
// Arguments point at KVNHyphenEntry records.
int hyphenComparePatterns(const void* a, const void* b);
int hyphenCompareLetters(const void* a, const void* b);

// Fills values with one value per gap between two letters of the word
// (istrlen(word) - 1 of them, at most 254; the caller's array must hold that
// many); an odd value permits a hyphen there. Returns 1 when there is at
// least one such point. Only the word up to its first space, ".", ",", ";",
// ":" or "-" is examined; gaps after that get 0. A word of more than 255
// units gets 0 and values is left untouched.
int kvnHyphenateWord(const KVNHyphenDict* dict, const ichar* word, int32_t* values);
