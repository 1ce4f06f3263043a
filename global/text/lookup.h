// Lookup lists: lines of a source, a separator and a target, read from text,
// sorted by source and searched for phrases at word starts in running text.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNLookup {
    int32_t count;
    ichar separator;  // between source and target of an entry
    ichar** entries;  // owned; one line each, with or without separator
};

// Search comparison of a text against an entry's source (see lookupCompareKey).
typedef int (*KVNLookupCompare)(const ichar* text, const ichar* entry, int slashIsPunct);

// One entry per line of text, which is cut in place. Null after error 4, or
// when a line cannot be converted.
KVNLookup* kvnLookupParse(char* text, ichar separator);
// The whole file parsed with ":" (file order).
KVNLookup* kvnLookupLoadFile(const char* path);
// kvnLookupLoadFile, then sorted by source for searching.
KVNLookup* kvnLookupLoad(const char* path);
void kvnLookupFree(KVNLookup* list);
int32_t kvnLookupCount(const KVNLookup* list);
// New strings (released with free()) of the text before the separator and
// after it; no separator gives the whole entry and a null target. An index
// outside the list returns 19 without recording an error.
int kvnLookupGet(const KVNLookup* list, int32_t index, ichar** source, ichar** target);

// Finds an entry whose source occurs in text at a word start, with the plural
// rule; returns its target (inside the entry: the text after its first ":"),
// or the whole entry when it has no ":", or null. With bestMatch, the hit
// whose word has the most leading capitals wins. matchStart and matchEnd (may
// be null) receive the span of the match in text. compare null chooses
// lookupCompareKey, with its flag 0 when some source holds "/" and 1
// otherwise; a given comparator gets flag 1. The list must be sorted
// (kvnLookupLoad).
const ichar* kvnLookupFind(const ichar* text, const KVNLookup* list, int bestMatch,
                           const ichar** matchStart, const ichar** matchEnd,
                           KVNLookupCompare compare);
const ichar* kvnLookupFindKey(const ichar* text, const KVNLookup* list);

// Sort order of entries: sources (cut at their first ":") compared through
// the lower-case mapping. a and b point at ichar* entries (shell_sort form).
int lookupCompareSource(const void* a, const void* b);
// Text against an entry's source: 0 on a match, else the order of the
// binary search. "/" ends a word only when slashIsPunct is set.
int lookupCompareKey(const ichar* text, const ichar* entry, int slashIsPunct);
