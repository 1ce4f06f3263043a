// Porter's stemmer (1980): five steps of suffix rules guarded by the measure
// of the stem that would remain.
#include "global/text/stem.h"

#include <cstring>

namespace {

// Reduces an English word to its stem by cutting or swapping suffixes inside the caller's buffer.
// porterStem runs the steps in a fixed order, passing along the word and its current length; until
// the end that length, not a terminator, marks where the word stops, which is why suffixes are
// compared against it. Many decisions rest on porterMeasure, which counts vowel-consonant groups
// through porterIsConsonant, so that a stem that is too short keeps its ending. No step empties
// the word, and it never grows past its input length.
bool endsWith(const char* word, int length, const char* suffix) {
    int n = int(strlen(suffix));
    return n <= length && memcmp(word + length - n, suffix, size_t(n)) == 0;
}

bool hasVowel(const char* word, int n) {
    for (int i = 0; i < n; i++)
        if (!porterIsConsonant(word, i)) return true;
    return false;
}

bool doubleConsonant(const char* word, int n) {
    return n >= 2 && word[n - 1] == word[n - 2] && porterIsConsonant(word, n - 1);
}

// The first n letters end consonant, vowel, consonant, the last not w, x or y.
bool cvc(const char* word, int n) {
    if (n < 3 || !porterIsConsonant(word, n - 1) || porterIsConsonant(word, n - 2) ||
        !porterIsConsonant(word, n - 3))
        return false;
    char c = word[n - 1];
    return c != 'w' && c != 'x' && c != 'y';
}

void setEnding(char* word, int* length, int suffixLength, const char* replacement) {
    int stem = *length - suffixLength;
    int n = int(strlen(replacement));
    memcpy(word + stem, replacement, size_t(n));
    *length = stem + n;
}

struct Rule {
    const char* suffix;
    const char* replacement;
};

// Tries the rules in order; the first suffix that matches ends the step.
void replaceFirst(char* word, int* length, const Rule* rules, int count) {
    // A matching suffix stops the search even when its stem is too short: "rational" matches
    // "ational", the stem "r" has measure 0, and the word stays without "tional" being tried.
    for (int i = 0; i < count; i++)
        if (porterReplaceEnding(word, length, rules[i].suffix, rules[i].replacement)) return;
}

void step1a(char* w, int* k) {
    // Longest endings first: "caresses" gives "caress", "ponies" gives "poni", and the "ss" branch
    // keeps "caress" from losing an s.
    if (endsWith(w, *k, "sses")) *k -= 2;
    else if (endsWith(w, *k, "ies")) *k -= 2;
    else if (endsWith(w, *k, "ss")) return;
    else if (endsWith(w, *k, "s")) *k -= 1;
}

void step1b(char* w, int* k) {
    if (endsWith(w, *k, "eed")) {
        // "agreed" becomes "agree", since "agr" has measure 1; "feed" stays. The return below
        // covers both cases, or "feed" would go on to lose its "ed".
        if (porterMeasure(w, *k - 3) > 0) *k -= 1;
        return;
    }
    int cut = 0;
    if (endsWith(w, *k, "ed")) cut = 2;
    else if (endsWith(w, *k, "ing")) cut = 3;
    if (!cut || !hasVowel(w, *k - cut)) return;
    *k -= cut;
    // Puts back an e that the ending had displaced: "conflated" to "conflat" to "conflate". The
    // cut freed at least two bytes, so there is room.
    if (endsWith(w, *k, "at") || endsWith(w, *k, "bl") || endsWith(w, *k, "iz")) {
        w[(*k)++] = 'e';
    } else if (doubleConsonant(w, *k)) {
        char c = w[*k - 1];
        // "hopping" ends as "hop", while "falling" keeps "fall".
        if (c != 'l' && c != 's' && c != 'z') *k -= 1;
    } else if (porterMeasure(w, *k) == 1 && cvc(w, *k)) {
        // "hoping" was cut to "hop", whose measure is 1, and gets its e back: "hope".
        w[(*k)++] = 'e';
    }
}

void step1c(char* w, int k) {
    // "happy" becomes "happi", "sky" stays. The i lets step2 match endings such as "bli" and
    // "alli".
    if (endsWith(w, k, "y") && hasVowel(w, k - 1)) w[k - 1] = 'i';
}

void step2(char* w, int* k) {
    // Within a table the longer of two nested suffixes must come first, since "ational" also ends
    // in "tional".
    static const Rule a[] = {{"ational", "ate"}, {"tional", "tion"}};
    static const Rule c[] = {{"enci", "ence"}, {"anci", "ance"}};
    static const Rule e[] = {{"izer", "ize"}};
    static const Rule l[] = {{"bli", "ble"}, {"alli", "al"}, {"entli", "ent"}, {"eli", "e"},
                             {"ousli", "ous"}};
    static const Rule o[] = {{"ization", "ize"}, {"ation", "ate"}, {"ator", "ate"}};
    static const Rule s[] = {{"alism", "al"}, {"iveness", "ive"}, {"fulness", "ful"},
                             {"ousness", "ous"}};
    static const Rule t[] = {{"aliti", "al"}, {"iviti", "ive"}, {"biliti", "ble"}};
    static const Rule g[] = {{"logi", "log"}};
    if (*k < 2) return;
    // The letter before the last picks the table: "relational" has a, matches "ational" after
    // "rel" and becomes "relate".
    switch (w[*k - 2]) {
        case 'a': replaceFirst(w, k, a, 2); break;
        case 'c': replaceFirst(w, k, c, 2); break;
        case 'e': replaceFirst(w, k, e, 1); break;
        case 'l': replaceFirst(w, k, l, 5); break;
        case 'o': replaceFirst(w, k, o, 3); break;
        case 's': replaceFirst(w, k, s, 4); break;
        case 't': replaceFirst(w, k, t, 3); break;
        case 'g': replaceFirst(w, k, g, 1); break;
        default: break;
    }
}

void step3(char* w, int* k) {
    static const Rule e[] = {{"icate", "ic"}, {"ative", ""}, {"alize", "al"}};
    static const Rule i[] = {{"iciti", "ic"}};
    static const Rule l[] = {{"ical", "ic"}, {"ful", ""}};
    static const Rule s[] = {{"ness", ""}};
    switch (w[*k - 1]) {
        case 'e': replaceFirst(w, k, e, 3); break;
        case 'i': replaceFirst(w, k, i, 1); break;
        case 'l': replaceFirst(w, k, l, 2); break;
        case 's': replaceFirst(w, k, s, 1); break;
        default: break;
    }
}

// The suffix of step 4 that the word ends in, or null.
const char* step4Suffix(const char* w, int k) {
    static const char* const a[] = {"al", nullptr};
    static const char* const c[] = {"ance", "ence", nullptr};
    static const char* const e[] = {"er", nullptr};
    static const char* const i[] = {"ic", nullptr};
    static const char* const l[] = {"able", "ible", nullptr};
    // Longest first, because step4 tests only the one suffix returned: "element" matches "ement",
    // the stem "el" has measure 1, and "ent" is not tried.
    static const char* const n[] = {"ant", "ement", "ment", "ent", nullptr};
    static const char* const o[] = {"ou", nullptr};
    static const char* const s[] = {"ism", nullptr};
    static const char* const t[] = {"ate", "iti", nullptr};
    static const char* const u[] = {"ous", nullptr};
    static const char* const v[] = {"ive", nullptr};
    static const char* const z[] = {"ize", nullptr};
    const char* const* list = nullptr;
    switch (w[k - 2]) {
        case 'a': list = a; break;
        case 'c': list = c; break;
        case 'e': list = e; break;
        case 'i': list = i; break;
        case 'l': list = l; break;
        case 'n': list = n; break;
        case 'o':
            if (endsWith(w, k, "ion") && k >= 4 && (w[k - 4] == 's' || w[k - 4] == 't'))
                return "ion";
            list = o;
            break;
        case 's': list = s; break;
        case 't': list = t; break;
        case 'u': list = u; break;
        case 'v': list = v; break;
        case 'z': list = z; break;
        default: return nullptr;
    }
    for (; *list; list++)
        if (endsWith(w, k, *list)) return *list;
    return nullptr;
}

void step4(char* w, int* k) {
    if (*k < 2) return;
    const char* suffix = step4Suffix(w, *k);
    if (!suffix) return;
    int stem = *k - int(strlen(suffix));
    // "replacement" loses "ement", since "replac" has measure 2.
    if (porterMeasure(w, stem) > 1) *k = stem;
}

void step5(char* w, int* k) {
    if (w[*k - 1] == 'e') {
        int m = porterMeasure(w, *k - 1);
        // A final e goes after measure 2 ("probate" to "probat"). At measure 1 it stays after a
        // cvc stem, so "rate" keeps it and "cease" gives "ceas".
        if (m > 1 || (m == 1 && !cvc(w, *k - 1))) *k -= 1;
    }
    // "controll" becomes "control"; "roll" has measure 1 and stays.
    if (*k >= 2 && w[*k - 1] == 'l' && w[*k - 2] == 'l' && porterMeasure(w, *k) > 1) *k -= 1;
}

}  // namespace

int porterIsConsonant(const char* word, int i) {
    auto vowelLetter = [](char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; };
    if (word[i] != 'y') return vowelLetter(word[i]) ? 0 : 1;
    // Each y of a run flips the letter before it; before the word counts as a vowel.
    int j = i;
    while (j > 0 && word[j - 1] == 'y') j--;
    bool before = j > 0 && !vowelLetter(word[j - 1]);
    // In "toy" the run is one y after a vowel, so it flips to a consonant; in "sky" it follows k
    // and flips to a vowel.
    bool flips = (i - j + 1) % 2 != 0;
    return (flips ? !before : before) ? 1 : 0;
}

int porterMeasure(const char* word, int n) {
    if (n < 2) return 0;
    int i = 0, m = 0;
    while (i < n && porterIsConsonant(word, i)) i++;
    // Each full pass counts one vowel run followed by a consonant run: "trouble" gives 1,
    // "troubles" gives 2.
    for (;;) {
        while (i < n && !porterIsConsonant(word, i)) i++;
        if (i >= n) return m;
        while (i < n && porterIsConsonant(word, i)) i++;
        m++;
    }
}

int porterReplaceEnding(char* word, int* length, const char* suffix, const char* replacement) {
    if (!endsWith(word, *length, suffix)) return 0;
    int n = int(strlen(suffix));
    if (porterMeasure(word, *length - n) > 0) setEnding(word, length, n, replacement);
    return 1;
}

int porterStem(char* word) {
    if (!word) return 0;
    int k = int(strlen(word));
    if (k < 3) return k;
    step1a(word, &k);
    step1b(word, &k);
    step1c(word, k);
    step2(word, &k);
    step3(word, &k);
    step4(word, &k);
    step5(word, &k);
    word[k] = 0;
    return k;
}
