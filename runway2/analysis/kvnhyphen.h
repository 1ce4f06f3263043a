// Hyphen joining: whether a word broken at a line end keeps its hyphen when
// the parts are joined again, decided from a sorted word list or a
// word-check callback.
#pragma once

#include <cstdint>

// The words of a list file, sorted, as an array of pointers into one buffer
// (entry 0 is the buffer's start). An empty or null path gives null with
// count 0 and no error.
char** hyphenLoadWordList(int32_t* count, const char* path);
// Frees the buffer and the array (null allowed).
void hyphenFreeWordList(char** list);
