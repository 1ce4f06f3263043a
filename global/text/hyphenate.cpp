// Hyphenation dictionaries: reading TeX pattern files, Liang's pattern
// matching and the per-path dictionary cache in the process context.
#include "global/text/hyphenate.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_path.h"

namespace {

constexpr uint64_t kArenaBlock = 4096;
// The top-level file is read at depth 0, so a chain of 16 nested includes is accepted and a 17th
// is refused by readFile.
constexpr int kMaxIncludeDepth = 16;
// Pattern files are small; this only keeps sizes sane before decoding.
constexpr uint64_t kMaxFileBytes = 64u << 20;

using u16 = std::u16string;
using u16view = std::u16string_view;

// ---------------------------------------------------------------------------
// Reading the file text into the two collected block texts.

enum class Block { None, Patterns, Exceptions };

// One state goes by reference through the whole recursion of readFile, processLine and
// includeFile, so blocks from included files land in the same two texts, in reading order.
struct ReadState {
    std::string topDir;               // directory of the top-level file
    // Works as a stack of the current include chain: readFile pushes and pops. A file may
    // therefore be included twice in turn, but not from within itself.
    std::vector<std::string> active;  // resolved paths of the files being read
    Block block = Block::None;
    u16 patterns;
    u16 exceptions;
};

// "dir/a.tex" gives "dir", "a.tex" gives ".", and "/a.tex" gives an empty string, from which
// includeFile makes "/name.tex".
std::string directoryOf(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "";  // a file in the root: "" + "/" + name
    return std::string(path, size_t(slash - path));
}

std::string resolved(const char* path) {
    char* r = realpath(path, nullptr);
    if (!r) return path;
    std::string s(r);
    free(r);
    return s;
}

// True when a name from an include would leave the dictionary's directory.
bool escapesDirectory(const std::string& name) {
    if (name.empty() || name[0] == '/') return true;
    size_t start = 0;
    // The start may equal the size when the name ends in "/"; compare accepts that position but
    // throws for a larger one. Whole parts are tested, so "a/../b" is refused and "a/..b" passes.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

int readFile(const char* path, const char* shownName, ReadState& st, int depth);

// "\input name": the file directory/name.tex of the top-level file's directory.
int includeFile(u16view rest, ReadState& st, int depth) {
    size_t i = 0;
    while (i < rest.size() && icisspace(rest[i])) i++;
    size_t nameStart = i;
    while (i < rest.size() && !icisspace(rest[i])) i++;
    // nameStart is 0 when no blank follows "\input", so "\input{name}" ends here; i equals
    // nameStart when there are only blanks.
    if (nameStart == 0 || i == nameStart) {
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "/input - parse error");
    }
    u16 name16(rest.substr(nameStart, i - nameStart));
    char* name8 = istrtoUTF8Alloc(name16.c_str());
    if (!name8) return kvnErrorCode();
    std::string name(name8);
    free(name8);
    if (escapesDirectory(name)) {
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "Hyphenation dictionary '%s'", name.c_str());
    }
    std::string path = st.topDir + "/" + name + ".tex";
    return readFile(path.c_str(), name.c_str(), st, depth + 1);
}

// Returns 0 to go on, or an error code that ends the whole read. Outside a block it looks for an
// include, then for a block opening; inside one, or right after an opening, the text goes to that
// block.
int processLine(u16view line, ReadState& st, int depth) {
    size_t pct = line.find(u'%');
    if (pct != u16view::npos) line = line.substr(0, pct);
    if (st.block == Block::None) {
        size_t in = line.find(u"\\input");
        // "\inputxyz" is another control word, not an include.
        if (in != u16view::npos && !(in + 6 < line.size() && icisalpha(line[in + 6])))
            return includeFile(line.substr(in + 6), st, depth);
        size_t p = line.find(u"\\patterns{");
        size_t h = line.find(u"\\hyphenation{");
        if (p == u16view::npos && h == u16view::npos) return 0;
        if (p != u16view::npos && (h == u16view::npos || p < h)) {
            st.block = Block::Patterns;
            // Drops the 10 characters of "\patterns{", so that its own brace does not count as the
            // "{" that keeps a block open below.
            line = line.substr(p + 10);
        } else {
            st.block = Block::Exceptions;
            line = line.substr(h + 13);
        }
    }
    // Chosen before the block is set back to None below: the text before a closing brace still
    // belongs to the block being closed.
    u16& text = st.block == Block::Patterns ? st.patterns : st.exceptions;
    size_t close = line.find(u'}');
    // A line holding "{" too (the cedilla form \c{c}) does not end the block.
    if (close != u16view::npos && line.find(u'{') == u16view::npos) {
        line = line.substr(0, close);
        st.block = Block::None;
    }
    text.append(line);
    // readFile removed the newline, so this blank keeps the last word of one line apart from the
    // first of the next.
    text.push_back(u' ');
    return 0;
}

int readFile(const char* path, const char* shownName, ReadState& st, int depth) {
    if (depth > kMaxIncludeDepth) {
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Hyphenation dictionary '%s' nested too deeply",
                        shownName);
    }
    // Resolved paths reveal a cycle even when one file is spelled in two ways, such as "a.tex" and
    // "./a.tex".
    std::string real = resolved(path);
    for (const std::string& a : st.active) {
        if (a == real) {
            return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                            "Hyphenation dictionary '%s' includes itself", shownName);
        }
    }
    KVNBuff* buf = kvnBufferCreateX();
    if (!buf) return KVN_ERR_NO_MEMORY;
    int rc = kvnBufferLoadFile(buf, path);
    if (rc == KVN_ERR_OPEN_FAILED) KVN_ERROR(rc, "Hyphenation dictionary '%s'", shownName);
    if (!rc && kvnBufferGetLength(buf) > kMaxFileBytes) {
        rc = KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Hyphenation dictionary '%s' is too large",
                      shownName);
    }
    ichar* text = nullptr;
    if (!rc) {
        // Malformed bytes stand for themselves, so a Latin-1 byte E9 before a plain letter still
        // reads as U+00E9. Decoding ends at the first zero byte.
        text = utf8toistrAlloc(static_cast<const char*>(kvnBufferGetData(buf)));
        if (!text) {
            rc = KVN_FAIL(KVN_ERR_NO_MEMORY, "convert2iCharBuff");
        }
    }
    kvnBufferFree(buf);
    if (rc) return rc;
    std::unique_ptr<ichar, decltype(&free)> owned(text, free);  // freed on bad_alloc too
    // Must follow the cycle check, which would otherwise find the file itself. If an allocation
    // throws before the pop, loadHyphenationDict discards the whole state.
    st.active.push_back(real);
    u16view all(text);
    while (!rc && !all.empty()) {
        size_t lf = all.find(u'\n');
        u16view line = all.substr(0, lf);
        all = lf == u16view::npos ? u16view() : all.substr(lf + 1);
        rc = processLine(line, st, depth);
    }
    st.active.pop_back();
    return rc;
}

// Reads a file and its includes into the two block texts.
int convert2iCharBuff(const char* path, ReadState& st) {
    st.topDir = directoryOf(path);
    return readFile(path, path, st, 0);
}

// ---------------------------------------------------------------------------
// Parsing the block texts into entries.

struct ParsedEntry {
    u16 letters;
    std::vector<int32_t> values;  // letters.size() + 1
};

struct AccentForm {
    const char16_t* form;
    const char16_t* result;
};

// Applied in this order, each to the whole word. The cedilla form comes
// before "}" is removed and the long form of oe before the short one, so
// that every form can still be seen when its turn comes.
const AccentForm kAccentForms[] = {
    {u"\\n{", u""},          {u"\\c{c}", u"\u00e7"},  {u"}", u""},
    {u"\\`a", u"\u00e0"},    {u"\\^a", u"\u00e2"},    {u"\\`e", u"\u00e8"},
    {u"\\'e", u"\u00e9"},    {u"\\^e", u"\u00ea"},    {u"\\\"e", u"\u00eb"},
    {u"\\^i", u"\u00ee"},    {u"\\\"i", u"\u00ef"},   {u"\\^o", u"\u00f4"},
    {u"\\oeOT", u"\u0153"},  {u"\\oe", u"\u0153"},    {u"\\`u", u"\u00f9"},
    {u"\\^u", u"\u00fb"},    {u"\\\"u", u"\u00fc"},   {u"\\\"y", u"\u00ff"},
    {u"\"a", u"\u00e4"},     {u"\"o", u"\u00f6"},     {u"\"u", u"\u00fc"},
};

// The search resumes behind the inserted text, so a result is not replaced again. With an empty
// result the position stays, and "}}" loses both braces.
void replaceAll(u16& word, u16view form, u16view result) {
    size_t at = 0;
    while ((at = word.find(form, at)) != u16::npos) {
        word.replace(at, form.size(), result);
        at += result.size();
    }
}

int hexValue(ichar c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// One pattern word: digits give the value of the gap before the next letter,
// "^^xx" is the letter with that code, everything else is a letter.
ParsedEntry parsePattern(u16 word) {
    for (const AccentForm& a : kAccentForms) replaceAll(word, a.form, a.result);
    ParsedEntry e;
    // Each letter adds the gap behind it, so values stays one longer than letters. ".ach4" gives
    // the letters ".ach" and the values 0, 0, 0, 0, 4.
    e.values.push_back(0);
    for (size_t i = 0; i < word.size(); i++) {
        ichar c = word[i];
        if (c >= u'0' && c <= u'9') {
            e.values.back() = c - u'0';
            continue;
        }
        // "^^e9" gives 14 * 16 + 9 = 233, U+00E9. The result is stored without a digit test, so
        // "^^31" is the letter "1" and no gap value.
        if (c == u'^' && i + 3 < word.size() && word[i + 1] == u'^' &&
            hexValue(word[i + 2]) >= 0 && hexValue(word[i + 3]) >= 0) {
            c = ichar(hexValue(word[i + 2]) * 16 + hexValue(word[i + 3]));
            i += 3;
        }
        e.letters.push_back(c);
        e.values.push_back(0);
    }
    return e;
}

// One exception word: letters and digits, "-" marking the gap before the
// next letter; stored as ".word." with value 1 at each marked gap.
ParsedEntry parseException(u16view word) {
    size_t i = 0;
    while (i < word.size() && !icisalpha(word[i]) && !icisdigit(word[i]) && word[i] != u'-') i++;
    ParsedEntry e;
    e.letters.push_back(u'.');
    e.values = {0, 0};  // the gaps before and after the "."
    int taken = 0;
    for (; i < word.size() && taken < KVN_HYPHEN_MAX_WORD; i++) {
        ichar c = word[i];
        if (c == u'-') {
            // In "ta-ble" values has four elements when the hyphen is met, so values[3], the gap
            // before "b", becomes 1. The finished entry is ".table." with 0, 0, 0, 1, 0, 0, 0, 0.
            e.values.back() = 1;
        } else if (icisalpha(c) || icisdigit(c)) {
            // Lower case, because kvnHyphenateWord lower-cases the word before its search.
            e.letters.push_back(ictolower(c));
            e.values.push_back(0);
            taken++;
        } else {
            break;
        }
    }
    e.letters.push_back(u'.');
    e.values.push_back(0);
    // A word without letters would leave ".."; emptied, it is dropped by storeEntries.
    if (taken == 0) e.letters.clear();
    return e;
}

// The views point into the given text, which must outlive them unchanged.
std::vector<u16view> splitWords(u16view text) {
    std::vector<u16view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && icisspace(text[i])) i++;
        size_t start = i;
        while (i < text.size() && !icisspace(text[i])) i++;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Copies the parsed entries into one array in the arena; entries without
// letters are left out.
int storeEntries(const std::vector<ParsedEntry>& parsed, KVNChain* arena, KVNHyphenEntry** out,
                 int32_t* count) {
    *out = nullptr;
    *count = 0;
    size_t usable = 0;
    for (const ParsedEntry& p : parsed)
        if (!p.letters.empty()) usable++;
    if (!usable) return 0;
    if (usable > size_t(INT32_MAX)) return KVN_ERR_NO_MEMORY;
    auto* entries = static_cast<KVNHyphenEntry*>(kvnChainAllocr(arena, usable * sizeof(KVNHyphenEntry)));
    if (!entries) return KVN_ERR_NO_MEMORY;
    int32_t n = 0;
    for (const ParsedEntry& p : parsed) {
        if (p.letters.empty()) continue;
        KVNHyphenEntry* e = &entries[n];
        // The blocks come from the same arena as the array, so a failure halfway needs no cleanup
        // here; the arena goes with the dictionary.
        if (allocateHyphenEntry(e, int32_t(p.letters.size()), arena)) return KVN_ERR_NO_MEMORY;
        memcpy(e->letters, p.letters.data(), p.letters.size() * sizeof(ichar));
        memcpy(e->values, p.values.data(), p.values.size() * sizeof(int32_t));
        n++;
    }
    *out = entries;
    *count = n;
    return 0;
}

// Needs sorted patterns of 1 to 255 letters. The second loop runs backwards so that the lowest
// position of each length is written last: for lengths 2, 2 and 4 the table begins -1, 0, -1, 2,
// -2.
void fillLengthIndex(KVNHyphenDict* d) {
    for (int32_t& v : d->lengthIndex) v = -1;
    for (int32_t i = d->patternCount - 1; i >= 0; i--) d->lengthIndex[d->patterns[i].n - 1] = i;
    int longest = d->patternCount ? d->patterns[d->patternCount - 1].n : 0;
    if (longest < 256) d->lengthIndex[longest] = -2;
}

int buildDict(KVNHyphenDict* d, const ReadState& st) {
    std::vector<ParsedEntry> parsed;
    for (u16view w : splitWords(st.patterns)) {
        ParsedEntry e = parsePattern(u16(w));
        if (e.letters.size() <= 255) parsed.push_back(std::move(e));  // the index ends at 256
    }
    if (int rc = storeEntries(parsed, d->arena, &d->patterns, &d->patternCount)) return rc;
    shell_sort(d->patterns, size_t(d->patternCount), sizeof(KVNHyphenEntry), hyphenComparePatterns);
    fillLengthIndex(d);

    parsed.clear();
    for (u16view w : splitWords(st.exceptions)) parsed.push_back(parseException(w));
    if (int rc = storeEntries(parsed, d->arena, &d->exceptions, &d->exceptionCount)) return rc;
    shell_sort(d->exceptions, size_t(d->exceptionCount), sizeof(KVNHyphenEntry),
               hyphenCompareLetters);
    return 0;
}

// n letters at text against an entry: by letters only (exception order)...
int compareLetters(const ichar* text, int32_t n, const KVNHyphenEntry& e) {
    return u16view(text, size_t(n)).compare(u16view(e.letters, size_t(e.n)));
}

// ... or by letter count first, then letters (pattern order).
int compareAt(const ichar* text, int32_t n, const KVNHyphenEntry& e) {
    if (n != e.n) return n < e.n ? -1 : 1;
    return compareLetters(text, n, e);
}

// Binary search over [lo, hi), which must be sorted in the order compare uses. An empty range
// gives null; among equal entries, the one met first is returned.
template <typename Compare>
const KVNHyphenEntry* findEntry(const KVNHyphenEntry* entries, int32_t lo, int32_t hi,
                                const ichar* text, int32_t n, Compare compare) {
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = compare(text, n, entries[mid]);
        if (c == 0) return &entries[mid];
        if (c < 0) hi = mid;
        else lo = mid + 1;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The cache: one dictionary per path with a use count.

struct CacheEntry {
    char* path;
    KVNHyphenDict* dict;
    int32_t uses;
    CacheEntry* next;
};

CacheEntry*& cacheHead() {
    return reinterpret_cast<CacheEntry*&>(kvnContext()->hyphenCache);
}

// Given the link rather than the entry, it unlinks without searching for the predecessor.
// Afterwards the link holds the following entry.
void dropEntry(CacheEntry** link) {
    CacheEntry* e = *link;
    *link = e->next;
    freeHyphenationDict(e->dict);
    free(e->path);
    free(e);
}

}  // namespace

int allocateHyphenEntry(KVNHyphenEntry* entry, int32_t n, KVNChain* arena) {
    if (!entry || n < 0) return KVN_ERR_INVALID_ARG;
    // Values first: the block start keeps them aligned.
    size_t bytes = size_t(n + 1) * sizeof(int32_t) + size_t(n + 1) * sizeof(ichar);
    void* block = arena ? kvnChainAllocr(arena, bytes) : kvnMalloc(bytes, "allocateHyphenEntry");
    if (!block) return KVN_ERR_NO_MEMORY;
    memset(block, 0, bytes);
    entry->n = n;
    entry->values = static_cast<int32_t*>(block);
    // With n = 3, values takes bytes 0 to 15 and letters bytes 16 to 23 of one block, so freeing
    // values frees both.
    entry->letters = reinterpret_cast<ichar*>(entry->values + n + 1);
    return 0;
}

int hyphenComparePatterns(const void* a, const void* b) {
    const auto* x = static_cast<const KVNHyphenEntry*>(a);
    const auto* y = static_cast<const KVNHyphenEntry*>(b);
    return compareAt(x->letters, x->n, *y);
}

int hyphenCompareLetters(const void* a, const void* b) {
    const auto* x = static_cast<const KVNHyphenEntry*>(a);
    const auto* y = static_cast<const KVNHyphenEntry*>(b);
    return compareLetters(x->letters, x->n, *y);
}

// Not for dictionaries from kvnHyphenationOpen: the cache would keep pointing at them.
void freeHyphenationDict(KVNHyphenDict* dict) {
    if (!dict) return;
    kvnChainDestroy(dict->arena);
    free(dict);
}

KVNHyphenDict* loadHyphenationDict(const char* path) {
    if (!path || !*path) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Hyphenation dictionary '%s'", "");
        return nullptr;
    }
    // Freed on every failure, thrown or returned.
    KVNOwned<KVNHyphenDict, freeHyphenationDict> dict;
    try {
        ReadState st;
        if (convert2iCharBuff(path, st)) return nullptr;
        dict.reset(
            static_cast<KVNHyphenDict*>(kvnMalloc(sizeof(KVNHyphenDict), "loadHyphenationDict")));
        if (dict) {
            // Sets the counts to 0 and the arena to null before a later step can fail and the
            // owner frees the dictionary.
            memset(dict.get(), 0, sizeof *dict);
            dict->arena = kvnChainCreate(kArenaBlock);
        }
        if (!dict || !dict->arena || buildDict(dict.get(), st)) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "Could not allocate memory for hyphens");
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Hyphen file sections");
        return nullptr;
    }
    return dict.release();
}

KVNHyphenDict* kvnHyphenationOpen(const char* path) {
    for (CacheEntry* e = cacheHead(); e; e = e->next) {
        // Paths are compared as written, so two spellings of one file give two dictionaries. A
        // null path matches nothing and is reported by the load below.
        if (path && strcmp(e->path, path) == 0) {
            e->uses++;
            return e->dict;
        }
    }
    KVNHyphenDict* dict = loadHyphenationDict(path);
    if (!dict) return nullptr;
    auto* e = static_cast<CacheEntry*>(kvnMalloc(sizeof(CacheEntry), "kvnHyphenationOpen"));
    // Null when either allocation failed, so one branch undoes both. The dictionary is not cached
    // yet and must be freed there too.
    char* copy = e ? strdup(path) : nullptr;
    if (!copy) {
        if (e) KVN_ERROR(KVN_ERR_NO_MEMORY, "kvnHyphenationOpen");
        free(e);
        freeHyphenationDict(dict);
        return nullptr;
    }
    *e = {copy, dict, 1, cacheHead()};
    cacheHead() = e;
    return dict;
}

void kvnHyphenationClose(KVNHyphenDict* dict) {
    if (!dict) return;
    for (CacheEntry** link = &cacheHead(); *link; link = &(*link)->next) {
        if ((*link)->dict != dict) continue;
        if (--(*link)->uses <= 0) dropEntry(link);
        // The walk must end here: after dropEntry the link holds the following entry or null.
        return;
    }
}

// Pointers still held from kvnHyphenationOpen are invalid afterwards.
void kvnHyphenationFree() {
    while (cacheHead()) dropEntry(&cacheHead());
}

// Exceptions are tried first; otherwise each piece of the dotted word is matched against the
// patterns. values may be null when only the answer yes or no is wanted.
int kvnHyphenateWord(const KVNHyphenDict* dict, const ichar* word, int32_t* values) {
    int len = istrlen(word);
    if (len > KVN_HYPHEN_MAX_WORD || len < 2) return 0;
    // Gaps behind a separator, and the results without a dictionary, keep this 0.
    if (values) memset(values, 0, size_t(len - 1) * sizeof(int32_t));
    if (!dict) return 0;

    // "." + the word up to its first separator, lower-cased, + "."
    ichar text[KVN_HYPHEN_MAX_WORD + 3];
    int m = 0;
    text[0] = u'.';
    for (; m < len; m++) {
        ichar c = word[m];
        if (c == u' ' || c == u'.' || c == u',' || c == u';' || c == u':' || c == u'-') break;
        text[m + 1] = ictolower(c);
    }
    if (m < 2) return 0;
    int tl = m + 2;
    text[tl - 1] = u'.';
    text[tl] = 0;

    // gaps[i] belongs to the gap before text[i].
    int32_t gaps[KVN_HYPHEN_MAX_WORD + 3] = {};
    const KVNHyphenEntry* exc = findEntry(dict->exceptions, 0, dict->exceptionCount, text, tl, compareLetters);
    if (exc) {
        // Equal letters mean equal length, so the entry holds tl + 1 values. The patterns are then
        // not consulted at all.
        memcpy(gaps, exc->values, size_t(tl + 1) * sizeof(int32_t));
    } else if (dict->patternCount > 0) {
        int longest = dict->patterns[dict->patternCount - 1].n;
        for (int s = 0; s < tl; s++) {
            for (int n = 1; n <= longest && s + n <= tl; n++) {
                int32_t first = dict->lengthIndex[n - 1];
                // Covers -1 and -2 alike. The search below may run to the end of the array because
                // compareAt places longer patterns behind those of n letters.
                if (first < 0) continue;
                const KVNHyphenEntry* p =
                    findEntry(dict->patterns, first, dict->patternCount, text + s, n, compareAt);
                if (!p) continue;
                // The greatest value wins. In ".tabs." the pattern "a1b" matches at 2 and gives
                // gap 3 the value 1; "2b" matches at 3 and raises it to 2, an even value, so no
                // hyphen is allowed between "a" and "b".
                for (int k = 0; k <= n; k++)
                    if (p->values[k] > gaps[s + k]) gaps[s + k] = p->values[k];
            }
        }
    }

    int any = 0;
    // m letters have m - 1 inner gaps. Letter j is text[j + 1], so the gap after it is gaps[j +
    // 2]; the gaps beside the two "." are not reported.
    for (int j = 0; j < m - 1; j++) {
        int32_t v = gaps[j + 2];  // the gap after the word's letter j
        if (values) values[j] = v;
        if (v & 1) any = 1;
    }
    return any;
}
