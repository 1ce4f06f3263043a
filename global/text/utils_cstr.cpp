// C strings and text operations.
#include "global/text/utils_cstr.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/kvnpattern.h"

namespace {

// Copies, compares, searches and rewrites C strings and ichar strings, and escapes control
// characters. The byte case changes that write leave bytes from 0x80 up alone, so UTF-8 sequences
// survive them. Edits of UTF-8 text that need whole characters go through changeUTF8, which
// converts to ichar, applies a callback and writes back only what fits. Replacement builds a new
// string sized in advance for the worst case. clipForMessage and splitCamelCase can return buffers
// of the shared context, which a later call overwrites.
unsigned char byteLower(char c) {
    return static_cast<unsigned char>(ictolower(static_cast<unsigned char>(c)));
}

// Case change of one byte for transforms that write: ASCII only (see header).
char writeCase(char c, bool upper) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return c;
    return static_cast<char>(upper ? ictoupper(b) : ictolower(b));
}

bool isByteSpace(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x80 && icisspace(b);
}

bool isByteUpper(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x80 && icisupper(b);
}

}  // namespace

// ---------------------------------------------------------------------------
// Copying, comparing and searching

int kvnStrcpy(char* dst, const char* src) {
    if (!dst || !src) return 0;
    size_t n = strlen(src);
    memcpy(dst, src, n + 1);
    return static_cast<int>(n);
}

int kvnStrncpy(char* dst, const char* src, int n) {
    if (!dst || !src) return 0;
    int i = 0;
    for (; i < n && src[i]; i++) dst[i] = src[i];
    // The terminator comes on top of the n bytes, so dst needs n + 1: with n 3, "abcd" is stored
    // as "abc" and a zero.
    dst[i] = 0;
    return i;
}

char* kvnStrdup(const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    auto* d = static_cast<char*>(kvnMalloc(n, "kvnStrdup"));
    if (!d) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for string dup");
        return nullptr;
    }
    memcpy(d, s, n);
    return d;
}

int kvnStrcasecmp(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    for (;; a++, b++) {
        int ca = byteLower(*a), cb = byteLower(*b);
        if (ca != cb || !ca) return ca - cb;
    }
}

int kvnStrncasecmp(const char* a, const char* b, size_t n) {
    if (!a) a = "";
    if (!b) b = "";
    for (size_t i = 0; i < n; i++) {
        if (byteLower(a[i]) != byteLower(b[i])) {
            return int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i]));
        }
        if (!a[i]) return 0;
    }
    return 0;
}

char* kvnStrcasestr(const char* text, const char* pattern) {
    // Unlike strstr, an empty pattern finds nothing.
    if (!text || !pattern || !*pattern) return nullptr;
    size_t n = strlen(pattern);
    for (const char* t = text; *t; t++) {
        if (kvnStrncasecmp(t, pattern, n) == 0) return const_cast<char*>(t);
    }
    return nullptr;
}

int strFindPos(const char* pattern, const char* text, int offset, int caseSensitive) {
    if (!pattern || !text) return -1;
    // offset skips characters of the pattern, not of the text. With nothing of the pattern left it
    // matches at position 0, even in an empty text.
    if (offset < 0 || size_t(offset) >= strlen(pattern)) return 0;
    const char* pat = pattern + offset;
    for (const char* t = text; *t; t++) {
        size_t k = 0;
        while (pat[k] && t[k] &&
               (caseSensitive ? pat[k] == t[k] : byteLower(pat[k]) == byteLower(t[k]))) {
            k++;
        }
        if (!pat[k]) return static_cast<int>(t - text);
        // The text ran out inside the pattern, and later starts have even less text left, so the
        // search can stop.
        if (!t[k]) break;
    }
    return -1;
}

int strIsAscii(const char* s) {
    if (!s) return 0;
    for (; *s; s++) {
        // The limit is 126, so DEL (127) also gives 0.
        if (static_cast<unsigned char>(*s) > 126) return 0;
    }
    return 1;
}

char* strSkipWord(const char* s) {
    if (!s) return nullptr;
    while (*s && *s != ' ') s++;
    return const_cast<char*>(s);
}

ichar* istrNextWord(const ichar* s) {
    if (!s) return nullptr;
    while (*s && *s != 0x20) s++;
    if (*s) {
        while (*s == 0x20) s++;
        // One opening bracket after the spaces is skipped: from "ab  (cd" the result points at
        // "cd".
        if (*s == '(') s++;
    }
    return const_cast<ichar*>(s);
}

// ---------------------------------------------------------------------------
// Wildcards

ichar* istrWildMatch(const ichar* text, const ichar* pattern, ichar** spanStart, ichar** spanEnd,
                     int ignoreCase) {
    if (spanStart && spanEnd) *spanStart = *spanEnd = nullptr;
    if (!text || !pattern) return nullptr;
    int n = istrlen(pattern);
    if (n > KVN_WILD_PATTERN_MAX) {
        KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "Pattern longer than %d characters",
                  KVN_WILD_PATTERN_MAX);
        return nullptr;
    }
    // The matcher rewrites its pattern.
    ichar copy[KVN_WILD_PATTERN_MAX + 1];
    memcpy(copy, pattern, (n + 1) * sizeof(ichar));
    return istrPatternMatch(text, copy, ignoreCase);
}

int istrWildMatches(const ichar* text, const ichar* pattern, int ignoreCase) {
    ichar* end = istrWildMatch(text, pattern, nullptr, nullptr, ignoreCase);
    // The returned pointer is taken as the end of the match, so a pattern that covers just the
    // beginning of the text gives 0.
    return end && !*end;
}

int strWildMatch(const char* text, const char* pattern, int ignoreCase) {
    ichar* t = utf8toistrAlloc(text);
    ichar* p = utf8toistrAlloc(pattern);
    int r = (t && p) ? istrWildMatches(t, p, ignoreCase) : 0;
    free(t);
    free(p);
    return r;
}

char** makeStringArray(char* buffer, int length, int* count) {
    if (count) *count = 0;
    if (!buffer || length <= 0) return nullptr;
    int n = 0;
    for (int i = 0; i < length; i++) {
        // A string starts at index 0 and after each zero byte: "ab", 0, "cd", 0 (length 6) has
        // starts 0 and 3. Two zeros in a row give an empty string.
        if (i == 0 || !buffer[i - 1]) n++;
    }
    auto** list = static_cast<char**>(kvnMalloc(size_t(n) * sizeof(char*), "makeStringArray"));
    if (!list) return nullptr;
    int k = 0;
    for (int i = 0; i < length; i++) {
        // The entries point into buffer, so it must outlive the list, and the last string must
        // bring its own terminator.
        if (i == 0 || !buffer[i - 1]) list[k++] = buffer + i;
    }
    if (count) *count = n;
    return list;
}

// ---------------------------------------------------------------------------
// Transforms

char* strReplaceChar(char* s, char from, char to) {
    for (char* p = s; p && *p; p++) {
        // With to 0 the loop still reaches the original end, because it steps past each zero it
        // writes.
        if (*p == from) *p = to;
    }
    return s;
}

char* cstrlwr(char* s) {
    for (char* p = s; p && *p; p++) *p = writeCase(*p, false);
    return s;
}

char* cstrupr(char* s) {
    for (char* p = s; p && *p; p++) *p = writeCase(*p, true);
    return s;
}

ichar* istrtolower(ichar* s) { return istrlwr(s); }

ichar* istrCapitalise(ichar* s) {
    if (!s) return s;
    for (ichar* p = s; *p; p++) {
        if (p == s || icisspace(p[-1])) *p = ictoupper(*p);
    }
    return s;
}

char* cstrChangeCase(char* out, const char* text, int mode) {
    // An unknown mode leaves out as it was. Otherwise out needs strlen(text) + 1 bytes; it may be
    // text itself, since each byte is read before its place is written.
    if (!out || !text || mode < KVN_CASE_UPPER || mode > KVN_CASE_WORDS) return out;
    size_t i = 0;
    if (mode != KVN_CASE_WORDS) {
        for (; text[i]; i++) out[i] = writeCase(text[i], mode == KVN_CASE_UPPER);
        out[i] = 0;
        return out;
    }
    bool inRun = false;
    for (; text[i]; i++) {
        char c = text[i];
        if (inRun) {
            // Only whitespace and these marks end a word: "o'NEIL" becomes "O'neil". c is not zero
            // here, which strchr would also find.
            if (isByteSpace(c) || strchr("!&,.:;?", c)) {
                inRun = false;
                out[i] = c;
            } else {
                out[i] = writeCase(c, false);
            }
        } else if (icisalpha(static_cast<unsigned char>(c))) {
            inRun = true;
            out[i] = writeCase(c, true);
        } else {
            out[i] = c;
        }
    }
    out[i] = 0;
    return out;
}

char* cstrRemoveSpaces(char* s) {
    if (!s) return s;
    char* o = s;
    for (const char* p = s; *p; p++) {
        if (*p != ' ') *o++ = *p;
    }
    *o = 0;
    return s;
}

ichar* istrRemoveSpaces(ichar* s) {
    if (!s) return s;
    ichar* o = s;
    for (const ichar* p = s; *p; p++) {
        if (!icisspace(*p)) *o++ = *p;
    }
    *o = 0;
    return s;
}

int stripNonPrintable(char* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    int i = 0;
    while (i < length && !(buffer[i] >= '!' && buffer[i] <= '~')) i++;
    int n = 0;
    for (; i < length; i++) {
        if (buffer[i] >= 0x20 && buffer[i] <= 0x7E) buffer[n++] = buffer[i];
    }
    // When nothing was dropped there is no room for a terminator, so callers need the returned
    // length.
    if (n < length) buffer[n] = 0;
    return n;
}

ichar* istrNormaliseCR(ichar* s) {
    if (!s) return s;
    ichar* o = s;
    for (const ichar* p = s; *p; p++) {
        if (*p == 10) {
            if (o == s || p[-1] != 13) *o++ = 13;  // a lone LF
        } else {
            *o++ = *p;
        }
    }
    *o = 0;
    return s;
}

namespace {

char* replaceAll(const char* text, const char* find, const char* repl, bool ignoreCase) {
    if (!text || !find) return nullptr;
    if (!repl) repl = "";
    uint64_t len = strlen(text), fl = strlen(find), rl = strlen(repl);
    // Room for every possible result; an empty find replaces nothing.
    uint64_t room = len + 1;
    // Each fl bytes can grow to rl: "aaaa" with "a" to "xyz" needs 12 bytes and a terminator, and
    // gets 4 * 3 / 1 + 10 = 22. When repl is not longer than find, len + 1 is enough.
    if (fl && len * rl / fl + 10 > room) room = len * rl / fl + 10;
    auto* out = static_cast<char*>(kvnMalloc(room, "str_replace"));
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "str_replace");
        return nullptr;
    }
    char* o = out;
    const char* p = text;
    // An empty find would match at p forever, so the loop is skipped and the text is copied as it
    // is.
    while (fl) {
        const char* m = ignoreCase ? kvnStrcasestr(p, find) : strstr(p, find);
        if (!m) break;
        memcpy(o, p, m - p);
        o += m - p;
        memcpy(o, repl, rl);
        o += rl;
        // The search goes on after the match in text, not in the output, so inserted text is not
        // replaced again: "a" to "aa" comes to an end.
        p = m + fl;
    }
    strcpy(o, p);
    return out;
}

}  // namespace

char* str_replace(const char* text, const char* find, const char* repl) {
    return replaceAll(text, find, repl, false);
}

char* str_replace_nocase(const char* text, const char* find, const char* repl) {
    return replaceAll(text, find, repl, true);
}

const char* clipForMessage(const char* text) {
    enum { kLimit = 2000 };
    if (!text) return "";
    if (strlen(text) <= kLimit) return text;
    char* buf = kvnContext()->clipBuffer;
    memcpy(buf, text, kLimit);
    // The 4 includes the terminator, so clipBuffer needs 2004 bytes. Texts within the limit are
    // returned as they came, without a copy.
    memcpy(buf + kLimit, "...", 4);
    return buf;
}

const char* splitCamelCase(const char* name) {
    KVNContext* ctx = kvnContext();
    char* out = ctx->camelBuffer;
    const size_t room = sizeof ctx->camelBuffer - 1;
    size_t n = 0;
    if (name && *name) {
        out[n++] = name[0];
        for (size_t i = 1; name[i] && name[i] != ',' && n < room; i++) {
            // "FontName" becomes "Font Name"; a run of capitals such as "PDF" and a capital after
            // "-" get no space.
            if (isByteUpper(name[i]) && !isByteUpper(name[i - 1]) && name[i - 1] != '-') {
                out[n++] = ' ';
                if (n == room) break;
            }
            out[n++] = name[i];
        }
    }
    out[n] = 0;
    return out;
}

const char* stripSubsetPrefix(const char* name) {
    // The length test comes first so that name[6] exists. "ABCDEF+Name" gives a pointer to "Name"
    // inside the argument, whatever the six characters are.
    if (!name || strlen(name) <= 6 || name[6] != '+') return name;
    if (strcmp(name + 6, "+FPEF") == 0) return name;
    return name + 7;
}

int strIsWebAddress(const char* text) {
    if (!text) return 0;
    size_t len = strlen(text);
    if (len < 10 || len >= 512) return 0;
    char lower[512];
    memcpy(lower, text, len + 1);
    cstrlwr(lower);
    if (strncmp(lower, "www", 3) != 0) return 0;
    int dots = 0;
    for (size_t i = 3; i < len; i++) {
        char c = lower[i];
        if (c == '.') {
            dots++;
        } else if (!icisalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '/') {
            return 0;
        }
    }
    // Dots are counted from just after "www", and two are needed.
    return dots > 1;
}

namespace {

// Converts UTF-8 to text, applies the change and writes the result back when
// it is not longer than the input (a longer result means the input was not
// UTF-8 and its stray bytes were widened).
template <typename Change>
char* changeUTF8(char* text, Change change) {
    if (!text) return text;
    ichar* u = utf8toistrAlloc(text);
    if (!u) return text;
    change(u);
    char* r = istrtoUTF8Alloc(u);
    free(u);
    if (r && strlen(r) <= strlen(text)) strcpy(text, r);
    free(r);
    return text;
}

template <typename Keep>
void keepUnits(ichar* s, Keep keep) {
    ichar* o = s;
    for (const ichar* p = s; *p; p++) {
        if (keep(*p)) *o++ = *p;
    }
    *o = 0;
}

}  // namespace

char* utf8TrimControls(const char* text) {
    ichar* u = utf8toistrAlloc(text);
    if (!u) return nullptr;
    int n = istrlen(u);
    while (n > 0 && u[n - 1] < 0x20) u[--n] = 0;
    char* r = istrtoUTF8Alloc(u);
    free(u);
    return r;
}

char* utf8RemoveSpaces(char* text) {
    return changeUTF8(text, [](ichar* u) { keepUnits(u, [](ichar c) { return c != 0x20; }); });
}

char* utf8KeepAlnum(char* text) {
    return changeUTF8(text, [](ichar* u) {
        keepUnits(u, [](ichar c) { return icisalpha(c) || icisdigit(c); });
    });
}

char* utf8TrimLeading(char* text) {
    return changeUTF8(text, [](ichar* u) {
        ichar* p = u;
        while (*p && !icisalpha(*p) && !icisdigit(*p)) p++;
        // The + 1 moves the terminator too; with no letter or digit at all, only that moves and
        // text becomes empty.
        memmove(u, p, (istrlen(p) + 1) * sizeof(ichar));
    });
}

// ---------------------------------------------------------------------------
// Control characters

namespace {

// The control character at `p` and its length in bytes, or 0.
int controlAt(const unsigned char* p, int* length) {
    *length = 1;
    if (*p < 0x20 || *p == 0x7F) return *p;
    // U+0080 to U+009F in UTF-8 are C2 followed by a byte equal to the code, so C2 85 returns
    // 0x85.
    if (p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
        *length = 2;
        return p[1];
    }
    return 0;
}

}  // namespace

size_t cstrEscapeControls(char* out, size_t size, const char* text) {
    if (!out || size == 0) return 0;
    size_t used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        int length = 1;
        int c = controlAt(p, &length);
        char piece[8];
        size_t n;
        if (c == '\n' || c == '\r' || c == '\t') {
            piece[0] = '\\';
            piece[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
            n = 2;
        } else if (c && length == 1) {
            n = size_t(snprintf(piece, sizeof piece, "\\x%02X", unsigned(c)));
        } else if (c) {
            n = size_t(snprintf(piece, sizeof piece, "\\u%04X", unsigned(c)));
        } else {
            // A UTF-8 sequence is copied whole or not at all.
            n = 1;
            // The terminator is not a continuation byte, so a sequence cut short does not carry
            // the loop past the end.
            if (*p >= 0xC0)
                while (n < 4 && (p[n] & 0xC0) == 0x80) n++;
            // Equality also stops, to keep a byte for the terminator. Output ends at the first
            // piece that does not fit: with size 4, "ab" and a newline give "ab".
            if (used + n >= size) break;
            memcpy(out + used, p, n);
            used += n;
            p += n;
            continue;
        }
        if (used + n >= size) break;
        memcpy(out + used, piece, n);
        used += n;
        p += length;
    }
    out[used] = 0;
    return used;
}

int cstrFirstControl(const char* text) {
    // Stepping byte by byte is enough: a continuation byte lies between 0x80 and 0xBF, so it is
    // not taken for a control on its own.
    for (const auto* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; p++) {
        int length = 1;
        if (int c = controlAt(p, &length)) return c;
    }
    return 0;
}
