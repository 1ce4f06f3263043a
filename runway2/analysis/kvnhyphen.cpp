// Hyphen joining.
#include "runway2/analysis/kvnhyphen.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvninputmap.h"
#include "global/text/stem.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/document/kvndoc.h"

namespace {

// Endings that make a word of any stem: a second part that is one of them
// is joined without looking anything up.
constexpr const char* kSuffixes[] = {
    "able",     "al",       "alism",  "alize",   "ance",    "ant",     "ate",     "ation",
    "ational",  "ative",    "ator",   "ators",   "ble",     "ed",      "eds",     "eed",
    "ement",    "ements",   "ence",   "ent",     "er",      "fic",     "ful",     "fulness",
    "fully",    "ible",     "ic",     "ical",    "icate",   "icates",  "ies",     "ing",
    "ings",     "ion",      "ions",   "ism",     "ive",     "ised",    "ity",     "ities",
    "eration",  "erations", "est",    "ives",    "ivity",   "ivities", "iveness", "ization",
    "izations", "ize",      "izer",   "lence",   "lences",  "less",    "log",     "logs",
    "ment",     "ments",    "ness",   "ous",     "ousness", "sses",    "ter",     "ters",
    "tion",     "tions",    "tional", "tionals",
};
static_assert(sizeof kSuffixes / sizeof kSuffixes[0] == 68);

// Byte-wise order (strcmp compares as unsigned char), the order binary
// search needs.
bool byteLess(const char* a, const char* b) { return strcmp(a, b) < 0; }

// Entries end at white space and at zero bytes (binary input), which would
// otherwise hide the rest of an entry. Only ASCII white space: bytes of
// 0x80 and above are parts of UTF-8 words.
bool endsEntry(unsigned char c) {
    return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool inList(const HyphenWordList* list, const char* key, int (*compare)(const void*, const void*)) {
    return bsearch(key, list->words, size_t(list->count), sizeof(char*), compare) != nullptr;
}

bool isWhite(ichar c) { return c == KVN_WORD_SEPARATOR || c == KVN_GAP_SPACE || icisspace(c); }

// Copies at most `size` - 1 units of [from, from + n), lower-cased, and cuts
// trailing units that are not letters. Answers the length kept.
int lowerWord(ichar* out, int size, const ichar* from, int n) {
    n = std::min(n, size - 1);
    for (int i = 0; i < n; i++) out[i] = ictolower(from[i]);
    while (n > 0 && !icisalpha(out[n - 1])) n--;
    out[n] = 0;
    return n;
}

bool isSuffix(const ichar* word) {
    for (const char* suffix : kSuffixes)
        if (istrcmpc(word, suffix) == 0) return true;
    return false;
}

// The decision from the list file: the joined word, then its stem, then the
// parts on their own.
int joinByList(const HyphenWordList* list, const ichar* joined, const ichar* first,
               const ichar* second) {
    if (!list->words || list->count <= 0) return 1;
    char key[KVN_HYPHEN_KEY_SIZE];
    istrtoUTF8(key, sizeof key, joined);
    if (inList(list, key, compareWord)) return 1;
    if (static_cast<unsigned char>(key[0]) >= 'a') {
        const char* space = strrchr(key, ' ');
        char token[KVN_HYPHEN_STEM_SIZE];
        snprintf(token, sizeof token, "%s", space ? space + 1 : key);
        porterStem(token);
        if (inList(list, token, compareWordStem)) return 1;
    }
    istrtoUTF8(key, sizeof key, first);
    if (inList(list, key, compareWord)) return 0;
    istrtoUTF8(key, sizeof key, second);
    if (inList(list, key, compareWord)) return 0;
    return 1;
}

}  // namespace

int compareWord(const void* key, const void* entry) {
    return strcmp(static_cast<const char*>(key), *static_cast<char* const*>(entry));
}

// A key finds an entry equal to it or whose (lower-cased) stem equals it;
// otherwise the plain order steers the search.
int compareWordStem(const void* key, const void* entry) {
    const char* k = static_cast<const char*>(key);
    const char* e = *static_cast<char* const*>(entry);
    char stem[KVN_HYPHEN_STEM_SIZE];
    size_t n = strnlen(e, sizeof stem - 1);
    for (size_t i = 0; i < n; i++) {
        const char c = e[i];
        stem[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    stem[n] = 0;
    porterStem(stem);
    if (strcmp(k, stem) == 0) return 0;
    return strcmp(k, e);
}

char** hyphenLoadWordList(int32_t* count, const char* path) {
    if (count) *count = 0;
    if (!path || !*path) return nullptr;
    const int64_t size = kvnFileSize(path);
    if (size <= 0) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Problem opening word list '%s'", path);
        return nullptr;
    }
    // The entry count is a 32-bit number.
    if (size > INT32_MAX - 10) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Word list");
        return nullptr;
    }
    char* raw = static_cast<char*>(kvnMalloc(size_t(size) + 10, "Raw word list"));
    if (!raw) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Word list");
        return nullptr;
    }
    KVN_ON_EXIT { free(raw); };
    FILE* f = kvnFOpen(path, "rb");
    if (!f) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Problem reading '%s'", path);
        return nullptr;
    }
    const size_t got = fread(raw, 1, size_t(size), f);
    kvnFClose(f);
    if (got != size_t(size)) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Problem reading '%s'", path);
        return nullptr;
    }
    raw[size] = 0;

    // Split in place; runs of separators (a CR LF line end) make no entry.
    int64_t n = 0;
    for (int64_t i = 0; i < size; i++)
        if (!endsEntry(raw[i]) && (i == 0 || endsEntry(raw[i - 1]))) n++;
    if (n == 0) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Problem opening word list '%s'", path);
        return nullptr;
    }
    auto** words = static_cast<char**>(kvnMalloc(size_t(n) * sizeof(char*), "Dictionary"));
    if (!words) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Word dictionary");
        return nullptr;
    }
    KVNScopeExit freeWords([&] { free(words); });
    int64_t at = 0;
    for (int64_t i = 0; i < size; i++) {
        if (endsEntry(raw[i])) {
            raw[i] = 0;
        } else if (i == 0 || raw[i - 1] == 0) {
            words[at++] = raw + i;
        }
    }
    // Lists come in any order (a locale's sort, a hand-edited file); the
    // look-ups search by halves in byte order.
    std::sort(words, words + n, byteLess);

    // Copied in their new order, so that entry 0 is again the buffer's start.
    char* sorted = static_cast<char*>(kvnMalloc(size_t(size) + 10, "Raw word list"));
    if (!sorted) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Word list");
        return nullptr;
    }
    char* out = sorted;
    for (int64_t i = 0; i < n; i++) {
        const size_t len = strlen(words[i]) + 1;
        memcpy(out, words[i], len);
        words[i] = out;
        out += len;
    }
    freeWords.dismiss();
    if (count) *count = int32_t(n);
    return words;
}

void hyphenFreeWordList(char** list) {
    if (!list) return;
    free(list[0]);
    free(list);
}

int hyphenCanJoin(const HyphenWordList* list, const ichar* first, const ichar* second,
                  const char* fontName) {
    if (!first || !second) return 0;
    const ichar fontHyphen = ichar(kvnInputMapGetHyphen(list ? list->inputMap : nullptr, fontName));
    auto isHyphen = [fontHyphen](ichar c) { return c == '-' || c == 0x00AD || c == fontHyphen; };

    const ichar* b = second;
    if (isHyphen(*b)) b++;
    if (isHyphen(first[0]) && first[1] == 0) return 0;

    // The first part's last word, passing over one hyphen inside it.
    int last = istrlen(first) - 1;
    while (last >= 0 && isWhite(first[last])) last--;
    if (last < 0) return 0;
    int stop = last;
    bool passedHyphen = false;
    for (; stop >= 0; stop--) {
        if (icisalpha(first[stop])) continue;
        if (!passedHyphen && isHyphen(first[stop])) {
            passedHyphen = true;
            continue;
        }
        break;
    }
    int start = stop + 1;
    if (start <= last && isHyphen(first[start])) start++;
    if (start > last) return 0;

    // Numbers and changes of case across the break keep the hyphen.
    const ichar l = first[last];
    if (icisdigit(first[start]) || icisdigit(l) || icisdigit(*b)) return 0;
    if (icislower(l) && !icislower(*b)) return 0;
    if (icisupper(l) && !icisupper(*b)) return 0;

    ichar f[KVN_HYPHEN_WORD_SIZE];
    ichar s[KVN_HYPHEN_WORD_SIZE];
    ichar joined[KVN_HYPHEN_WORD_SIZE];
    int sn = 0;
    while (sn < KVN_HYPHEN_WORD_SIZE - 1 && b[sn] && !isWhite(b[sn]) && !isHyphen(b[sn])) sn++;
    sn = lowerWord(s, KVN_HYPHEN_WORD_SIZE, b, sn);
    const int fn = lowerWord(f, KVN_HYPHEN_WORD_SIZE, first + start, last - start + 1);
    if (isSuffix(s)) return 1;
    const int jn = std::min(sn, KVN_HYPHEN_WORD_SIZE - 1 - fn);
    memcpy(joined, f, size_t(fn) * sizeof(ichar));
    memcpy(joined + fn, s, size_t(jn) * sizeof(ichar));
    joined[fn + jn] = 0;

    if (list && list->wordCheck) {
        KVNWordCheckFn known = list->wordCheck;
        void* data = list->wordCheckData;
        if (known(joined, data) || fn < 3) return 1;
        if (!known(f, data)) return 1;
        return known(s, data) ? 0 : 1;
    }
    static const HyphenWordList kNone = {};
    return joinByList(list ? list : &kNone, joined, f, s);
}

int kvnRunwayHyphenCanJoin(KVNDoc* doc, const ichar* first, const ichar* second,
                           const char* fontName) {
    Runway* runway = doc ? doc->runway : nullptr;
    HyphenWordList list = {};
    if (runway) {
        list.words = runway->wordList;
        list.count = runway->wordCount;
        list.wordCheck = runway->wordCheck;
        list.wordCheckData = runway->wordCheckData;
        list.inputMap = kvnRunwayGetInputMap(runway);
    }
    return hyphenCanJoin(&list, first, second, fontName);
}
