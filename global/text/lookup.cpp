// Lookup lists: parsing, loading, sorting and the word-start search with the
// plural rule.
#include "global/text/lookup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"

namespace {

// Searching and sorting cut a source at its first ":" whatever the separator.
bool sourceEnds(ichar c) { return c == 0 || c == u':'; }

int sourceLength(const ichar* entry) {
    int n = 0;
    while (!sourceEnds(entry[n])) n++;
    return n;
}

// The slash is decided before the punctuation test, so a zero flag makes it part of the word.
bool endsWord(ichar c, int slashIsPunct) {
    if (c == 0 || icisspace(c)) return true;
    if (c == u'/') return slashIsPunct != 0;
    return icispunct(c) != 0;
}

// Binary search, so the entries must be sorted in the order that compare implies. When several
// entries compare equal, whichever is met first is returned, not necessarily the lowest index.
int32_t searchAt(const ichar* text, const KVNLookup* list, KVNLookupCompare compare, int flag) {
    int32_t lo = 0, hi = list->count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = compare(text, list->entries[mid], flag);
        if (c == 0) return mid;
        if (c < 0) hi = mid;
        else lo = mid + 1;
    }
    return -1;
}

// Rates how strongly a word is capitalised: "cat" 0, "Cat" 1, "CAT" 2. kvnLookupFind uses it to
// rank hits.
int capitals(const ichar* word) {
    if (!icisupper(word[0])) return 0;
    return word[1] && icisupper(word[1]) ? 2 : 1;
}

// Takes the count separately so that a partly filled array can be released during parsing.
void freeEntries(ichar** entries, size_t n) {
    for (size_t i = 0; i < n; i++) free(entries[i]);
}

}  // namespace

// Splits text in place by writing terminators over line breaks, so the buffer must be writable.
// The entries are separate copies, and the buffer may be freed afterwards. The separator is only
// stored here; kvnLookupGet does the splitting.
KVNLookup* kvnLookupParse(char* text, ichar separator) {
    std::vector<char*> lines;
    try {
        // Unsigned, so that bytes from 0x80 up do not compare as below 32 and get skipped as
        // controls.
        auto* p = reinterpret_cast<unsigned char*>(text ? text : const_cast<char*>(""));
        while (*p && *p < 32) p++;
        while (*p) {
            lines.push_back(reinterpret_cast<char*>(p));
            while (*p && *p != '\n' && *p != '\r') p++;
            // The last line may lack a break and already ends at the terminator.
            if (!*p) break;
            *p++ = 0;
            while (*p && *p < 32) p++;  // further breaks and a line's leading controls
        }
    } catch (const std::bad_alloc&) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Not enough memory for lookup list");
        return nullptr;
    }
    // The count is stored as int32_t, so a larger list is refused instead of being truncated.
    if (lines.size() > size_t(INT32_MAX)) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Not enough memory for lookup list");
        return nullptr;
    }
    // The record and its entry array are one allocation.
    size_t head = (sizeof(KVNLookup) + alignof(ichar*) - 1) / alignof(ichar*) * alignof(ichar*);
    auto* block = static_cast<char*>(kvnMalloc(head + lines.size() * sizeof(ichar*) + 1, "Lookup struct"));
    if (!block) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Not enough memory for lookup list");
        return nullptr;
    }
    auto* list = reinterpret_cast<KVNLookup*>(block);
    list->count = int32_t(lines.size());
    list->separator = separator;
    list->entries = reinterpret_cast<ichar**>(block + head);
    for (size_t i = 0; i < lines.size(); i++) {
        // Later lines are UTF-8 when they are valid UTF-8, else bytes as code points.
        ichar* e = (i == 0 || utf8Valid(lines[i])) ? utf8toistrAlloc(lines[i]) : istrdupc(lines[i]);
        if (!e) {
            // Exactly i entries exist at this point; the slots after them are uninitialised.
            freeEntries(list->entries, i);
            free(block);
            KVN_ERROR(KVN_ERR_NO_MEMORY, "Not enough memory for lookup list");
            return nullptr;
        }
        list->entries[i] = e;
    }
    return list;
}

// Keeps the entries in file order. kvnLookupFind needs them sorted, which kvnLookupLoad adds.
KVNLookup* kvnLookupLoadFile(const char* path) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        int e = path ? errno : EINVAL;
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Failed to open %s - %s", path ? path : "", strerror(e));
        return nullptr;
    }
    // The open only checks access and supplies errno for the message; the buffer call below reads
    // the file by its path.
    fclose(f);
    KVNBuff* buf = kvnBufferCreateX();
    if (!buf) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Not enough memory for lookup list %s", path);
        return nullptr;
    }
    KVNLookup* list = nullptr;
    int rc = kvnBufferLoadFile(buf, path);
    if (rc == KVN_ERR_NO_MEMORY) KVN_ERROR(rc, "Not enough memory for lookup list %s", path);
    if (!rc) list = kvnLookupParse(static_cast<char*>(kvnBufferGetData(buf)), u':');
    // Can go as soon as parsing is done, because the list holds its own strings.
    kvnBufferFree(buf);
    return list;
}

KVNLookup* kvnLookupLoad(const char* path) {
    KVNLookup* list = kvnLookupLoadFile(path);
    // The comparator receives the addresses of array elements, as with qsort, hence its extra
    // dereference.
    if (list) shell_sort(list->entries, size_t(list->count), sizeof(ichar*), lookupCompareSource);
    return list;
}

// Strings go first; the final free then releases the record together with its entry array.
void kvnLookupFree(KVNLookup* list) {
    if (!list) return;
    freeEntries(list->entries, size_t(list->count));
    free(list);
}

int32_t kvnLookupCount(const KVNLookup* list) { return list ? list->count : 0; }

// Splits at the list's own separator: "cat:dog" with ":" gives "cat" and "dog". The caller frees
// both copies. The target is null when there is no separator, but an empty string when nothing
// follows it. On failure neither output is written.
int kvnLookupGet(const KVNLookup* list, int32_t index, ichar** source, ichar** target) {
    if (!list || index < 0 || index >= list->count) return KVN_ERR_RANGE;
    const ichar* entry = list->entries[index] ? list->entries[index] : u"";
    int sep = 0;
    while (entry[sep] && entry[sep] != list->separator) sep++;
    auto* s = static_cast<ichar*>(kvnMalloc((sep + 1) * sizeof(ichar), "Lookup get source"));
    if (!s) return KVN_ERR_NO_MEMORY;
    memcpy(s, entry, sep * sizeof(ichar));
    s[sep] = 0;
    ichar* t = nullptr;
    if (entry[sep]) {
        int n = istrlen(entry + sep + 1);
        t = static_cast<ichar*>(kvnMalloc((n + 1) * sizeof(ichar), "Lookup get target"));
        if (!t) {
            free(s);
            return KVN_ERR_NO_MEMORY;
        }
        memcpy(t, entry + sep + 1, (n + 1) * sizeof(ichar));
    }
    // A caller may pass null for a part it does not want; that copy is dropped here.
    if (source) *source = s;
    else free(s);
    if (target) *target = t;
    else free(t);
    return 0;
}

// Sort order ignoring case. The end of a source counts as 0, so "car" comes before "cart" and
// targets play no part.
int lookupCompareSource(const void* a, const void* b) {
    const ichar* x = *static_cast<ichar* const*>(a);
    const ichar* y = *static_cast<ichar* const*>(b);
    for (;; x++, y++) {
        int cx = sourceEnds(*x) ? 0 : ictolower(*x);
        int cy = sourceEnds(*y) ? 0 : ictolower(*y);
        if (cx != cy || !cx) return cx - cy;
    }
}

// Compares the start of the text with one source: negative when the text sorts before it, positive
// when after, 0 for a hit. "cats sleep" hits the source "cat" through the plural rule, while
// "catalog" gives 1.
int lookupCompareKey(const ichar* text, const ichar* entry, int slashIsPunct) {
    const ichar* t = text;
    const ichar* s = entry;
    for (; *t && !sourceEnds(*s); t++, s++) {
        int d = int(ictolower(*t)) - int(ictolower(*s));
        if (d) return d;
    }
    if (sourceEnds(*s)) {
        if (endsWord(*t, slashIsPunct)) return 0;
        // The plural of the source.
        if ((*t == u's' || *t == u'S') && endsWord(t[1], slashIsPunct)) return 0;
        return 1;
    }
    // The singular of a plural source.
    if ((*s == u's' || *s == u'S') && sourceEnds(s[1])) return 0;
    // The text ran out inside the source, so it sorts first: "ca" against "cat".
    return -1;
}

// The list must be sorted to suit compare. The result points into the list, so it must not be
// freed and lasts only as long as the list.
const ichar* kvnLookupFind(const ichar* text, const KVNLookup* list, int bestMatch,
                           const ichar** matchStart, const ichar** matchEnd,
                           KVNLookupCompare compare) {
    if (matchStart) *matchStart = nullptr;
    if (matchEnd) *matchEnd = nullptr;
    // A text shorter than two characters finds nothing; testing text[0] first keeps text[1] within
    // the string.
    if (!text || !text[0] || !text[1] || !list || list->count <= 0) return nullptr;
    int flag = 1;
    if (!compare) {
        compare = lookupCompareKey;
        // A list with "/" inside its sources must not see "/" as a word end.
        for (int32_t i = 0; i < list->count && flag; i++) {
            const ichar* e = list->entries[i];
            for (int k = 0; !sourceEnds(e[k]); k++)
                if (e[k] == u'/') flag = 0;
        }
    }
    int32_t hit = -1;
    const ichar* hitAt = nullptr;
    int hitScore = -1;
    for (const ichar* p = text; *p; p = istrNextWord(p)) {
        int32_t i = searchAt(p, list, compare, flag);
        if (i < 0) continue;
        int score = bestMatch ? capitals(p) : 0;
        // Strictly greater, so the earliest of equally rated words wins. With both words listed,
        // "cat Dog" picks "Dog", 1 against 0.
        if (score > hitScore) {
            hit = i;
            hitAt = p;
            hitScore = score;
        }
        if (!bestMatch) break;
    }
    if (hit < 0) return nullptr;
    const ichar* entry = list->entries[hit];
    int n = sourceLength(entry);
    if (matchStart) *matchStart = hitAt;
    if (matchEnd) {
        // The source can be longer than the text left: "cat" found through "cats" has n 4 but rest
        // 3, so the end is held at the terminator. In the opposite case, "cats" found through
        // "cat", the range leaves out the final s.
        int rest = istrlen(hitAt);
        *matchEnd = hitAt + (n < rest ? n : rest);
    }
    // An entry without a colon has no target and is returned whole.
    return entry[n] == u':' ? entry + n + 1 : entry;
}

const ichar* kvnLookupFindKey(const ichar* text, const KVNLookup* list) {
    return kvnLookupFind(text, list, 1, nullptr, nullptr, nullptr);
}
