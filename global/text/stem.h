// English stemming with Porter's suffix-stripping algorithm, so that
// inflected forms of a word compare equal.
#pragma once

// Reduces a lower-case ASCII word to its stem in place; words of fewer than
// three letters stay as they are. Returns the new length.
int porterStem(char* word);

// 1 when word[i] is a consonant: not a, e, i, o or u, and not a y that
// follows a consonant (a leading y is a consonant).
int porterIsConsonant(const char* word, int i);
// The measure m of the first n letters, which have the form [C](VC)^m[V].
int porterMeasure(const char* word, int n);
// When the first *length letters end in suffix: the suffix becomes
// replacement if the stem before it has m > 0, and the result is 1 (replaced
// or not); otherwise 0.
int porterReplaceEnding(char* word, int* length, const char* suffix, const char* replacement);
