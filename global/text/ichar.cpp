// UTF-16 strings: basic operations, byte, UTF-8 and wide conversions, the
// output settings with code-page converters, character runs and snippets.
#include "global/text/ichar.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar_utf8.h"

namespace {

KVNICharSettings gSettings;

// The escape text of one character into out (room for 48 bytes); its length.
int formatEscape(uint32_t c, char* out, size_t size) {
    const KVNICharSettings& s = gSettings;
    // U+20AC between the escape texts "[" and "]" becomes "[20ac]", or "[8364]" in decimal mode.
    int n = snprintf(out, size, (s.mode & KVN_ICHAR_DECIMAL) ? "%s%u%s" : "%s%04x%s",
                     s.escapeStart, static_cast<unsigned>(c), s.escapeEnd);
    return n < 0 ? 0 : n;
}

// Two texts of at most KVN_ESCAPE_TEXT_SIZE - 1 bytes, up to 10 digits and a terminator fit, so
// snprintf does not truncate and its result is the true length.
constexpr size_t kEscapeRoom = 2 * KVN_ESCAPE_TEXT_SIZE + 12;

ichar* allocUnits(size_t units, const char* tag) {
    return static_cast<ichar*>(kvnMalloc(units * sizeof(ichar), tag));
}

}  // namespace

KVNICharSettings* kvnICharSettings() { return &gSettings; }

// ---------------------------------------------------------------------------
// UTF-8 primitives shared with the rest of the module.

namespace kvn_utf8 {

// p must not be at the terminator. The second unit can be looked at because at worst it is the
// terminator. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; a lone surrogate is returned as
// it is.
uint32_t nextCodePoint(const ichar*& p) {
    uint32_t c = *p++;
    if (c >= 0xD800 && c <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
    }
    return c;
}

// Needs room for up to four bytes, writes no terminator and does not check c: a lone surrogate
// becomes three bytes. U+20AC gives E2 82 AC.
int encode(uint32_t c, char* out) {
    auto* o = reinterpret_cast<unsigned char*>(out);
    if (c < 0x80) {
        o[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

// Must agree with encode, because buffers are sized with one and filled with the other.
int encodedLength(uint32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Each byte is tested before the next is read, so decoding does not pass the terminator, and p
// moves on by at least one byte. Overlong two- and three-byte forms are accepted here; utf8Valid
// is the strict test.
uint32_t decodeNext(const char*& p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    uint32_t b0 = b[0];
    if (b0 >= 0xC0 && b0 < 0xE0 && isContinuation(b[1])) {
        p += 2;
        return ((b0 & 0x1F) << 6) | (b[1] & 0x3F);
    }
    if (b0 >= 0xE0 && b0 < 0xF0 && isContinuation(b[1]) && isContinuation(b[2])) {
        p += 3;
        return ((b0 & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
    }
    if (b0 >= 0xF0 && b0 < 0xF8 && isContinuation(b[1]) && isContinuation(b[2]) &&
        isContinuation(b[3])) {
        uint32_t c = ((b0 & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) |
                     (b[3] & 0x3F);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            p += 4;
            return c;
        }
    }
    // Not a well-formed sequence: the byte stands for itself.
    p += 1;
    return b0;
}

}  // namespace kvn_utf8

using namespace kvn_utf8;

// ---------------------------------------------------------------------------
// Basic operations

int istrlen(const ichar* s) {
    if (!s) return 0;
    const ichar* p = s;
    while (*p) p++;
    return static_cast<int>(p - s);
}

int cstrlen(const char* s) { return s ? static_cast<int>(strlen(s)) : 0; }

int istrcpy(ichar* dst, const ichar* src) {
    int n = 0;
    while ((dst[n] = src[n]) != 0) n++;
    return n;
}

int istrncpy(ichar* dst, const ichar* src, int size) {
    int n = 0;
    while (n < size && src[n]) {
        dst[n] = src[n];
        n++;
    }
    // A text of size units or more fills dst and leaves it without a terminator; the caller sees
    // this as a result equal to size.
    if (n < size) dst[n] = 0;
    return n;
}

ichar* istrcat(ichar* dst, const ichar* src) {
    istrcpy(dst + istrlen(dst), src);
    return dst;
}

// Only the low eight bits of c count, so it finds codes up to 0xFF. Comparing before the end test
// lets c = 0 find the terminator.
ichar* istrchr(const ichar* s, int c) {
    if (!s) return nullptr;
    for (;; s++) {
        if (*s == static_cast<ichar>(c & 0xFF)) return const_cast<ichar*>(s);
        if (!*s) return nullptr;
    }
}

int istrcmp(const ichar* a, const ichar* b) {
    // A null argument makes the texts different, even when both are null.
    if (!a || !b) return 1;
    while (*a && *a == *b) a++, b++;
    return int(*a) - int(*b);
}

int istrncmp(const ichar* a, const ichar* b, int n) {
    if (n <= 0) return 0;
    if (!a || !b) return 1;
    for (int i = 0; i < n; i++) {
        if (a[i] != b[i] || !a[i]) return int(a[i]) - int(b[i]);
    }
    return 0;
}

// Equal only for ASCII. A unit E9 against a byte E9 has difference 0, which is turned into 1 so
// that it does not read as equal.
int istrcmpc(const ichar* a, const char* b) {
    if (!a || !b) return 1;
    for (;; a++, b++) {
        int cb = static_cast<unsigned char>(*b);
        if (*a != cb || cb >= 0x80) {
            int d = int(*a) - cb;
            return d ? d : 1;
        }
        if (!cb) return 0;
    }
}

// Digits are passed over on both sides, and the comparison ends as equal when either side runs
// out: "ab1" equals "abc". That makes it unfit as a sort order.
int istrcmpSkipDigits(const ichar* a, const ichar* b) {
    if (!a || !b) return 1;
    for (;;) {
        while (*a && icisdigit(*a)) a++;
        while (*b && icisdigit(*b)) b++;
        if (!*a || !*b) return 0;
        if (*a != *b) return int(*a) - int(*b);
        a++, b++;
    }
}

ichar* istrdup(const ichar* s) {
    if (!s) return nullptr;
    int n = istrlen(s);
    ichar* d = allocUnits(n + 1, "istrdup");
    if (d) memcpy(d, s, (n + 1) * sizeof(ichar));
    return d;
}

ichar* istrdupc(const char* s) {
    if (!s) return nullptr;
    int n = cstrlen(s);
    ichar* d = allocUnits(n + 1, "istrdupc");
    if (!d) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "istrFromC");
        return nullptr;
    }
    istrncpyc(d, s, n);
    return d;
}

// Puts a line feed after each carriage return that lacks one: "a\rb" becomes "a\r\nb". Null means
// null or empty input as well as a failed allocation.
ichar* escape015(const ichar* s) {
    if (!s || !*s) return nullptr;
    int n = istrlen(s);
    ichar* d = allocUnits(2 * size_t(n) + 1, "escape015");
    if (!d) return nullptr;
    ichar* o = d;
    for (const ichar* p = s; *p; p++) {
        *o++ = *p;
        if (*p == 13 && p[1] != 10) *o++ = 10;
    }
    *o = 0;
    return d;
}

int64_t istrHash(const ichar* s) {
    int64_t h = 12345;
    if (!s) return h;
    for (; *s; s++) {
        // Shifted as unsigned so that high bits drop out without signed overflow. For "A" the
        // steps are 12345 * 8 = 98760, or-ed with 12345 >> 5 = 385 to 98761, then xor 65, giving
        // 98696.
        uint64_t left = static_cast<uint64_t>(h) << 3;
        h = static_cast<int64_t>(uint64_t(*s) ^ (left | static_cast<uint64_t>(h >> 5)));
    }
    return h;
}

// ---------------------------------------------------------------------------
// Eight-bit conversions

int istrcpyc(ichar* dst, const char* src) { return istrncpyc(dst, src, cstrlen(src)); }

// dst needs n + 1 units. FE FF at the start selects big-endian pairs and FF FE little-endian ones;
// otherwise each byte becomes the unit of the same value. Both ways stop at a zero, and a null
// pointer gives an empty text.
int istrncpyc(ichar* dst, const char* bytes, int n) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    int out = 0;
    if (b && n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
        bool big = b[0] == 0xFE;
        for (int i = 2; i < n; i += 2) {
            // FE FF 20 AC gives 0x20AC; an odd last byte is paired with 0.
            unsigned first = b[i], second = i + 1 < n ? b[i + 1] : 0;
            ichar u = static_cast<ichar>(big ? (first << 8) | second : (second << 8) | first);
            if (!u) break;
            dst[out++] = u;
        }
    } else if (b) {
        while (out < n && b[out]) {
            dst[out] = b[out];
            out++;
        }
    }
    dst[out] = 0;
    return out;
}

// Units below 256 become one byte, others their escape text. Once dst is full the rest is cut and
// the result is still 0; an escape longer than the remaining room is an error instead of being
// split. Past the first check, dst is terminated either way.
int istrtoc(char* dst, int size, const ichar* s) {
    if (size <= 0 || !dst) {
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "istrtoc");
    }
    int used = 0;
    for (; s && *s && used < size - 1; s++) {
        if (*s < 256) {
            dst[used++] = static_cast<char>(*s);
            continue;
        }
        char esc[kEscapeRoom];
        int len = formatEscape(*s, esc, sizeof esc);
        if (used + len > size - 1) {
            dst[used] = 0;
            return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "istrtoc");
        }
        memcpy(dst + used, esc, len);
        used += len;
    }
    dst[used] = 0;
    return 0;
}

char* istrtocAlloc(const ichar* s) {
    if (!s) return nullptr;
    // Measures with the same formatEscape that istrtoc then uses, so the settings must not change
    // in between.
    size_t need = 0;
    for (const ichar* p = s; *p; p++) {
        if (*p < 256) {
            need++;
        } else {
            char esc[kEscapeRoom];
            need += formatEscape(*p, esc, sizeof esc);
        }
    }
    auto* d = static_cast<char*>(kvnMalloc(need + 2, "istrtocAlloc"));
    if (!d) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "istrtocAlloc");
        return nullptr;
    }
    if (istrtoc(d, static_cast<int>(need + 2), s) != 0) {
        free(d);
        return nullptr;
    }
    return d;
}

char* cstrtoUTF8Alloc(const char* latin1) {
    if (!latin1) return nullptr;
    size_t n = strlen(latin1);
    // A Latin-1 byte takes at most two bytes in UTF-8, so 2 * n + 1 is enough and cstrtoUTF8 does
    // not run out of room.
    auto* d = static_cast<char*>(kvnMalloc(2 * n + 1, "istrtoUTF8Alloc"));
    if (!d) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "istrtoUTF8Alloc");
        return nullptr;
    }
    return cstrtoUTF8(d, static_cast<int>(2 * n + 1), latin1);
}

char* cstrtoUTF8(char* dst, int size, const char* latin1) {
    if (!dst || size <= 0) {
        KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "cstrtoUTF8");
        return nullptr;
    }
    int used = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(latin1 ? latin1 : ""); *p; p++) {
        int len = encodedLength(*p);
        if (used + len > size - 1) {
            dst[used] = 0;
            KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "cstrtoUTF8");
            return nullptr;
        }
        used += encode(*p, dst + used);
    }
    dst[used] = 0;
    return dst;
}

// ---------------------------------------------------------------------------
// UTF-8 and wide conversions

char* ictoUTF8(ichar c, char* buf) {
    int n = encode(c, buf);
    // One unit takes up to three bytes, and two terminators follow, so buf needs five.
    buf[n] = buf[n + 1] = 0;
    return buf;
}

char* istrtoUTF8(char* dst, int size, const ichar* s) {
    if (!dst || !s) return nullptr;
    if (size <= 0) {
        KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "istrtoUTF8");
        return nullptr;
    }
    int used = 0;
    for (const ichar* p = s; *p;) {
        uint32_t c = nextCodePoint(p);
        // Stops before a character that does not fit whole, so a multi-byte sequence is not split.
        // The cut text is returned as a success.
        if (used + encodedLength(c) > size - 1) break;
        used += encode(c, dst + used);
    }
    dst[used] = 0;
    return dst;
}

size_t kvn_utf8::measure(const ichar* s) {
    size_t n = 0;
    for (const ichar* p = s; *p;) n += encodedLength(nextCodePoint(p));
    return n;
}

namespace {

// The UTF-8 form of a terminated text in a new buffer; next(p) takes one
// character and advances p.
template <typename Unit, typename Next>
char* utf8Alloc(const Unit* s, Next next) {
    // Starts at 1 for the terminator. Both passes use the same next, so the second fills exactly
    // what the first counted.
    size_t need = 1;
    for (const Unit* p = s; *p;) need += encodedLength(next(p));
    auto* d = static_cast<char*>(kvnMalloc(need, "istrtoUTF8Alloc"));
    if (!d) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "istrtoUTF8Alloc");
        return nullptr;
    }
    size_t used = 0;
    for (const Unit* p = s; *p;) used += encode(next(p), d + used);
    d[used] = 0;
    return d;
}

}  // namespace

char* istrtoUTF8Alloc(const ichar* s) {
    if (!s) return nullptr;
    return utf8Alloc(s, nextCodePoint);
}

// Returns the bytes written. 0 stands for null, an empty text or a failure alike, which istrfputs
// tells apart.
int istrWriteUTF8(const ichar* s, FILE* f) {
    if (!s || !f) return 0;
    char* u = istrtoUTF8Alloc(s);
    if (!u) return 0;
    size_t n = strlen(u);
    size_t written = fwrite(u, 1, n, f);
    free(u);
    if (written != n) {
        KVN_ERROR(KVN_ERR_WRITE_FAILED, "%s", strerror(errno));
        return 0;
    }
    return static_cast<int>(n);
}

char* wstrtoUTF8Alloc(const wchar_t* s) {
    if (!s) return nullptr;
    // Elements above U+FFFF are whole characters; the rest are UTF-16 units
    // whose pairs combine as in ichar text.
    auto next = [](const wchar_t*& p) -> uint32_t {
        uint32_t c = static_cast<uint32_t>(*p++);
        if (c >= 0x10000) return c <= 0x10FFFF ? c : (c & 0xFFFF);
        uint32_t d = static_cast<uint32_t>(*p);
        if (c >= 0xD800 && c <= 0xDBFF && d >= 0xDC00 && d <= 0xDFFF) {
            p++;
            return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        }
        return c;
    };
    return utf8Alloc(s, next);
}

// Counts UTF-16 units with the terminator, not characters: "a" gives 2 and U+1F600 gives 3, while
// null gives 0. The allocating conversions from UTF-8 size their buffers with it.
int utf8len(const char* s) {
    if (!s) return 0;
    int n = 1;
    for (const char* p = s; *p;) n += decodeNext(p) >= 0x10000 ? 2 : 1;
    return n;
}

namespace {

// Decodes src into units handed to put (one or two per character).
template <typename Put>
void decodeUTF8(const char* src, Put put) {
    for (const char* p = src; *p;) {
        uint32_t c = decodeNext(p);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits 0x3D give D83D and the lower ten bits
            // 0x200 give DE00.
            c -= 0x10000;
            put(static_cast<ichar>(0xD800 + (c >> 10)));
            put(static_cast<ichar>(0xDC00 + (c & 0x3FF)));
        } else {
            put(static_cast<ichar>(c));
        }
    }
}

}  // namespace

ichar* utf8toistr(ichar* dst, const char* src) {
    if (!dst || !src) return nullptr;
    ichar* o = dst;
    decodeUTF8(src, [&](ichar u) { *o++ = u; });
    *o = 0;
    return dst;
}

ichar* utf8toistrAlloc(const char* s) {
    if (!s) return nullptr;
    ichar* d = allocUnits(utf8len(s), "utf8toistrAlloc");
    return d ? utf8toistr(d, s) : nullptr;
}

wchar_t* utf8towcharAlloc(const char* s) {
    if (!s) return nullptr;
    auto* d = static_cast<wchar_t*>(kvnMalloc(utf8len(s) * sizeof(wchar_t), "utf8towcharAlloc"));
    if (!d) return nullptr;
    wchar_t* o = d;
    // Surrogate pairs stay two elements even where wchar_t has 32 bits; wstrtoUTF8Alloc joins them
    // again.
    decodeUTF8(s, [&](ichar u) { *o++ = static_cast<wchar_t>(u); });
    *o = 0;
    return d;
}

wchar_t* istrtowcharAlloc(const ichar* s) {
    if (!s) return nullptr;
    int n = istrlen(s);
    auto* d = static_cast<wchar_t*>(kvnMalloc((n + 1) * sizeof(wchar_t), "istrtowcharAlloc"));
    if (!d) return nullptr;
    for (int i = 0; i <= n; i++) d[i] = static_cast<wchar_t>(s[i]);
    return d;
}

int utf8Valid(const char* s) {
    if (!s) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned b0 = *p;
        int extra;
        uint32_t c, min;
        if (b0 < 0x80) {
            p++;
            continue;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1, c = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2, c = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3, c = b0 & 0x07, min = 0x10000;
        } else {
            return 0;
        }
        for (int i = 1; i <= extra; i++) {
            if (!isContinuation(p[i])) return 0;  // also stops at the terminator
            c = (c << 6) | (p[i] & 0x3F);
        }
        // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes to the
        // surrogate D800 and F4 90 80 80 to 0x110000, both refused.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
        p += extra + 1;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Output settings and code pages

int istrSetEscape(uint32_t mode, const char* start, const char* end) {
    // The values are stored one after another, so a refused start text leaves the new mode in
    // place, and a refused end text the new start as well.
    gSettings.mode = mode;
    size_t n = start ? strlen(start) : 0;
    if (n >= KVN_ESCAPE_TEXT_SIZE) {
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "Escape start sequence too long");
    }
    memcpy(gSettings.escapeStart, start ? start : "", n + 1);
    gSettings.escapeStartLength = static_cast<int32_t>(n);
    n = end ? strlen(end) : 0;
    if (n >= KVN_ESCAPE_TEXT_SIZE) {
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "Escape end sequence too long");
    }
    memcpy(gSettings.escapeEnd, end ? end : "", n + 1);
    gSettings.escapeEndLength = static_cast<int32_t>(n);
    return 0;
}

// The whole arrays are copied, so start and end must each have KVN_ESCAPE_TEXT_SIZE bytes.
void istrGetEscape(uint32_t* mode, char* start, char* end) {
    if (mode) *mode = gSettings.mode;
    if (start) memcpy(start, gSettings.escapeStart, KVN_ESCAPE_TEXT_SIZE);
    if (end) memcpy(end, gSettings.escapeEnd, KVN_ESCAPE_TEXT_SIZE);
}

namespace {

// Writes the escape text in place of a character the code page cannot hold.
void U_CALLCONV escapeUnmappable(const void*, UConverterFromUnicodeArgs* args, const UChar*,
                                 int32_t, UChar32 codePoint, UConverterCallbackReason reason,
                                 UErrorCode* err) {
    // ICU also calls this when the converter is reset or closed; there is nothing to write then.
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    char text[kEscapeRoom];
    int n = formatEscape(static_cast<uint32_t>(codePoint), text, sizeof text);
    ichar units[kEscapeRoom];
    // ucnv_cbFromUWriteUChars takes UTF-16 and converts it to the target code page, so the escape
    // text is widened first.
    n = istrncpyc(units, text, n);
    const UChar* src = units;
    ucnv_cbFromUWriteUChars(args, &src, units + n, 0, err);
}

}  // namespace

// Frees the buffer even when the converter is already gone (a failed open
// after an earlier one leaves the buffer behind).
void istrCloseEncoding() {
    // Ends the life of texts returned by istrFromEncoding, which lie in this buffer.
    if (gSettings.converter) ucnv_close(gSettings.converter);
    gSettings.converter = nullptr;
    free(gSettings.convBuffer);
    gSettings.convBuffer = nullptr;
}

// The old converter is closed first, so after a failure no converter is set. A null or empty name
// only closes it.
int istrSetEncoding(const char* name) {
    if (gSettings.converter) {
        ucnv_close(gSettings.converter);
        gSettings.converter = nullptr;
    }
    if (!name || !*name) return 0;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &status);
    // Warnings (an ambiguous alias such as "Shift-JIS") still give a converter.
    if (U_FAILURE(status) || !conv) {
        if (conv) ucnv_close(conv);
        // Reached only when ICU offers no converter of this name: the module's own UTF-8 mode
        // takes over, and the escape texts are emptied.
        if (strcmp(name, "UTF8") == 0) {
            istrSetEscape(KVN_ICHAR_UTF8, "", "");
            return 0;
        }
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Encoding converter '%s' ICU_ERRCODE %d", name,
                        static_cast<int>(status));
    }
    if (!gSettings.convBuffer) {
        gSettings.convBuffer = allocUnits(KVN_CONV_BUFFER_UNITS, "ICU Conv buffer");
        if (!gSettings.convBuffer) {
            ucnv_close(conv);
            return KVN_ERR_NO_MEMORY;
        }
    }
    status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(conv, escapeUnmappable, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        ucnv_close(conv);
        return KVN_FAIL(KVN_ERR_SYSTEM, "Error setting encoding callback, ICU_ERRCODE %d",
                        static_cast<int>(status));
    }
    // Stored only when complete, so this function never leaves a converter without the callback in
    // gSettings.
    gSettings.converter = conv;
    return 0;
}

ichar* istrFromEncoding(const char* bytes, int n) {
    // The result lies in the shared buffer: the next call overwrites it and the caller must not
    // free it. Null stands for no converter, empty input, failure or overflow.
    if (!gSettings.converter || !gSettings.convBuffer || !bytes || n <= 0) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = ucnv_toUChars(gSettings.converter, gSettings.convBuffer, KVN_CONV_BUFFER_UNITS,
                                bytes, n, &status);
    // The buffer must hold the terminator too.
    if (status == U_BUFFER_OVERFLOW_ERROR || len >= KVN_CONV_BUFFER_UNITS) {
        gSettings.convBuffer[KVN_CONV_BUFFER_UNITS - 1] = 0;
        KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "istrFromEncoding");
        return nullptr;
    }
    if (U_FAILURE(status) || len <= 0) return nullptr;
    gSettings.convBuffer[len] = 0;
    return gSettings.convBuffer;
}

namespace {

// One code point in byte form: the byte itself or its escape text.
int byteForm(uint32_t c, char* out, size_t size) {
    if (c < 256) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    return formatEscape(c, out, size);
}

}  // namespace

// Returns the number of bytes, or -1 after a failed write, when earlier chunks may already be in
// the stream. With a converter set, or in UTF-8 mode, the text goes out as UTF-8; otherwise as
// bytes and escapes.
int istrfputs(const ichar* s, FILE* f) {
    if (!s || !f) return 0;
    if (gSettings.converter) {
        int n = istrWriteUTF8(s, f);
        // istrWriteUTF8 returns 0 for an empty text too; only a 0 for a text with content is a
        // failure.
        return (n == 0 && *s) ? -1 : n;
    }
    bool utf8 = gSettings.mode & KVN_ICHAR_UTF8;
    int total = 0;
    // Encoded a chunk at a time: a write per character locks the stream for
    // each (template output writes whole files this way).
    char chunk[4096];
    size_t used = 0;
    auto flush = [&]() {
        if (used && fwrite(chunk, 1, used, f) != used) {
            KVN_ERROR(KVN_ERR_WRITE_FAILED, "%s", strerror(errno));
            return false;
        }
        used = 0;
        return true;
    };
    for (const ichar* p = s; *p;) {
        // Leaves room for the longest form of one character, so encoding needs no further check.
        if (used + kEscapeRoom > sizeof chunk && !flush()) return -1;
        char* buf = chunk + used;
        // UTF-8 joins a surrogate pair, while the byte form escapes its two units separately.
        int len = utf8 ? encode(nextCodePoint(p), buf) : byteForm(*p++, buf, kEscapeRoom);
        used += size_t(len);
        total += len;
    }
    return flush() ? total : -1;
}

// Takes a single unit, so the halves of a pair would be encoded separately; istrfputs joins them
// in UTF-8. A failed write returns 0 here, not -1.
int icfputc(ichar c, FILE* f) {
    if (!f) return 0;
    if (gSettings.converter) {
        ichar one[2] = {c, 0};
        return istrWriteUTF8(one, f);
    }
    char buf[kEscapeRoom];
    int len = (gSettings.mode & KVN_ICHAR_UTF8) ? encode(c, buf) : byteForm(c, buf, sizeof buf);
    return fwrite(buf, 1, len, f) == size_t(len) ? len : 0;
}

// ---------------------------------------------------------------------------
// Character runs

namespace {

// Memory from the arena lives as long as the arena; without one the caller releases it with free.
void* allocIn(KVNChain* arena, size_t size, const char* tag) {
    return arena ? kvnChainAllocX(arena, size, tag) : kvnMalloc(size, tag);
}

size_t charStringSize(uint64_t entries) {
    return sizeof(CharString) + entries * sizeof(CharStringEntry);
}

}  // namespace

CharString* csalloc(uint64_t capacity, KVNChain* arena) {
    auto* cs = static_cast<CharString*>(allocIn(arena, charStringSize(capacity), "csalloc"));
    if (!cs) return nullptr;
    memset(cs, 0, charStringSize(capacity));
    cs->capacity = capacity;
    return cs;
}

CharString* istrtocs(const ichar* s, KVNChain* arena) {
    if (!s) return nullptr;
    int n = istrlen(s);
    CharString* cs = csalloc(n, arena);
    if (!cs) return nullptr;
    cs->count = n;
    // Entries are units, so a surrogate pair takes two. No terminator is stored; count gives the
    // length.
    for (int i = 0; i < n; i++) cs->chars[i].code = cs->chars[i].code2 = s[i];
    return cs;
}

CharString* csdup(const CharString* cs, KVNChain* arena) {
    if (!cs) return nullptr;
    auto* d = static_cast<CharString*>(allocIn(arena, charStringSize(cs->count), "csdup"));
    if (!d) return nullptr;
    memcpy(d, cs, charStringSize(cs->count));
    d->capacity = cs->count;  // only the used entries were copied
    return d;
}

// The caller ensures that dst has room for src->count entries.
CharString* cscpy(CharString* dst, const CharString* src) {
    if (!dst || !src) return dst;
    memcpy(dst, src, charStringSize(src->count));
    return dst;
}

void cscpychars(CharStringEntry* dst, const CharStringEntry* src, uint64_t n) {
    // The test lets an empty run come with null pointers, which memcpy does not allow even for 0
    // bytes.
    if (n) memcpy(dst, src, n * sizeof(CharStringEntry));
}

ichar* istrdupcs(const CharString* cs, KVNChain* arena, const char* tag) {
    if (!cs) return nullptr;
    auto* d = static_cast<ichar*>(allocIn(arena, (cs->count + 1) * sizeof(ichar), tag));
    if (!d) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "istrdupcs");
        return nullptr;
    }
    // A code of 0 would end the text early; as a blank it keeps the length equal to count.
    for (uint64_t i = 0; i < cs->count; i++) d[i] = cs->chars[i].code ? cs->chars[i].code : u' ';
    d[cs->count] = 0;
    return d;
}

// ---------------------------------------------------------------------------
// Snippets

const char* istrsnippet(const ichar* s) {
    // A group such as "<00e9>" has 6 characters and snprintf adds a terminator: started at 1992 at
    // the latest, it ends before kLimit.
    enum { kLimit = 2000, kLastGroupStart = 1992 };
    // Each call overwrites the same buffer, so two snippets cannot be used in one message.
    char* out = kvnContext()->snippetBuffer;
    int n = 0;
    for (; s && *s && n < kLimit; s++) {
        if (*s >= 32 && *s <= 126) {
            out[n++] = static_cast<char>(*s);
        } else if (*s != 0xE000) {
            // Stops rather than writing part of a group. U+E000 itself is left out of the snippet.
            if (n > kLastGroupStart) break;
            n += snprintf(out + n, 7, "<%04x>", static_cast<unsigned>(*s));
        }
    }
    out[n] = 0;
    return out;
}

const char* istrdebug(const ichar* s) { return istrsnippet(s); }
const char* istrprint(const ichar* s) { return istrsnippet(s); }

// A code of 0 ends the snippet, unlike in istrdupcs. The result lies in the context's buffer and
// not in tmp, so tmp can be freed before returning.
const char* icsnippet(const CharString* cs) {
    if (!cs) return istrsnippet(nullptr);
    ichar* tmp = allocUnits(cs->count + 1, "icsnippet");
    if (!tmp) return istrsnippet(nullptr);
    for (uint64_t i = 0; i < cs->count; i++) tmp[i] = cs->chars[i].code;
    tmp[cs->count] = 0;
    const char* r = istrsnippet(tmp);
    free(tmp);
    return r;
}
