// Paths, dates, sorting, random names and external commands.
#pragma once

#include <cstddef>

typedef int (*KVNSortCompare)(const void* a, const void* b);
typedef int (*KVNSortCompareCtx)(const void* a, const void* b, void* ctx);

// Shell sort with the gap sequence g -> (5g - 1) / 11; not stable.
void shell_sort(void* elements, size_t count, size_t size, KVNSortCompare compare);
// The same with a context; elements of at most 128 bytes.
void shell_sort_ctx(void* elements, size_t count, size_t size, KVNSortCompareCtx compare,
                    void* ctx);

// The current local time as a PDF date, in the process context's date buffer.
const char* pdfDateNow();
// size - 1 random characters of the random-name alphabet and a terminator.
char* randomName(char* buffer, size_t size);
