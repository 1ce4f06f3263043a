// Hyphen joining: whether a word broken at a line end keeps its hyphen when
// the parts are joined again, decided from a sorted word list or a
// word-check callback.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"
#include "runway2/context/kvnrunway.h"

struct KVNDoc;
struct KVNInputMap;

enum {
    // Characters of the first part's last word, the second part's first word
    // and the joined word, terminator included; longer words are cut.
    KVN_HYPHEN_WORD_SIZE = 703,
    // Bytes of a word-list look-up key and of a stemmed token, terminator
    // included.
    KVN_HYPHEN_KEY_SIZE = 100,
    KVN_HYPHEN_STEM_SIZE = 201,
};

// What a join is decided from: the runway's word list and word-check
// callback (all borrowed). The callback, when set, is asked instead of the
// list.
struct HyphenWordList {
    char** words;  // sorted byte-wise, from hyphenLoadWordList; null for none
    int32_t count;
    KVNWordCheckFn wordCheck;
    void* wordCheckData;
    KVNInputMap* inputMap;  // the fonts' own hyphen characters; null: '-' only
};

// Comparators of a word-list search (bsearch): the key is a byte string,
// the entry a pointer to one. compareWord compares the two as strcmp does;
// compareWordStem answers 0 also when the key equals the entry's
// lower-cased Porter stem (of its first 200 bytes), otherwise the plain
// order, so a key finds an entry equal to it or to whose stem it is equal.
int compareWord(const void* key, const void* entry);
int compareWordStem(const void* key, const void* entry);

// The words of a list file (one per white-space separated entry; empty
// entries dropped), sorted byte-wise, as an array of pointers into one
// buffer (entry 0 is the buffer's start). An empty or null path gives null
// with count 0 and no error. A missing, empty or wordless file gives null
// after error 5 "Problem opening word list '%s'"; a file that cannot be read
// whole, error 5 "Problem reading '%s'"; no memory, error 4.
char** hyphenLoadWordList(int32_t* count, const char* path);
// Frees the buffer and the array (null allowed).
void hyphenFreeWordList(char** list);

// 1 when `first` (the text before a line-end hyphen, the hyphen taken off)
// and `second` (the next line's start, leading hyphens taken off) are to be
// joined without the hyphen, 0 when the hyphen stays. Never fails; a null
// part gives 0.
int hyphenCanJoin(const HyphenWordList* list, const ichar* first, const ichar* second,
                  const char* fontName);
// The same over the word list and word-check callback of the document's
// runway; without a runway only the rules that need no list decide.
int kvnRunwayHyphenCanJoin(KVNDoc* doc, const ichar* first, const ichar* second,
                           const char* fontName);
