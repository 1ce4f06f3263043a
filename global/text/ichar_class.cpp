// UTF-16 text: character classes, case mapping, search, find and replace,
// ligatures, HTML entities, escapes and small text transforms.
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "global/core/kvncontext.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"
#include "global/text/ichar_utf8.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_num.h"

namespace {

// A closed interval of UTF-16 units: both ends belong to it, so a single character is written as a
// pair of equal values.
struct Range {
    ichar first, last;
};

// Bullets and dashes, as a set of ranges.
const Range kBullets[] = {
    {0x002D, 0x002D}, {0x00AD, 0x00AD}, {0x2010, 0x2011}, {0x2022, 0x2023}, {0x2027, 0x2027},
    {0x203B, 0x203B}, {0x2043, 0x2043}, {0x204C, 0x204D}, {0x2219, 0x2219}, {0x25A0, 0x25A1},
    {0x25AA, 0x25AB}, {0x25B2, 0x25C1}, {0x25C6, 0x25C7}, {0x25C9, 0x25C9}, {0x25CB, 0x25CB},
    {0x25CE, 0x25CF}, {0x25D8, 0x25D8}, {0x25E6, 0x25E6}, {0x25FB, 0x25FC}, {0x2605, 0x2606},
    {0x2610, 0x2612}, {0x2619, 0x2619}, {0x261B, 0x261B}, {0x261E, 0x261E}, {0x2713, 0x2718},
    {0x2721, 0x2727}, {0x2729, 0x274B}, {0x274D, 0x274D}, {0x274F, 0x2752}, {0x2756, 0x2756},
    {0x2761, 0x2761}, {0x2764, 0x2767}, {0x27A2, 0x27A4}, {0x29BF, 0x29BF}, {0x2B50, 0x2B50},
    {0x30FB, 0x30FB}, {0xFE0E, 0xFE0E}, {0xFE63, 0xFE63}, {0xFF0D, 0xFF0D},
};

// The ranges cover whole stretches of the code space, so digits and marks inside them count as
// right-to-left too, for example the Arabic-Indic digit U+0660.
const Range kRightToLeft[] = {
    {0x0590, 0x07FF}, {0x0840, 0x0900}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}, {0xFFF0, 0xFFFE},
};

// The first range starts at the space, so ASCII digits and punctuation count as Latin along with
// the letters.
const Range kLatin[] = {{0x0020, 0x024F}, {0x1E02, 0x1EF3}};

// A plain scan that takes the table length from the array type, so rows can be added without
// updating a count and their order has no effect on the answer.
template <size_t N>
int inRanges(const Range (&ranges)[N], ichar c) {
    for (const Range& r : ranges) {
        if (c >= r.first && c <= r.last) return 1;
    }
    return 0;
}

// One character and the text that replaces it. The degree sign is written as a separate literal
// before C or F because both are hex digits and would otherwise be read as part of the \xB0
// escape. A row with c equal to 0 ends the table.
struct Ligature {
    ichar c;
    const char* text;  // bytes become units 0-255
};

// First row wins.
const Ligature kLigatures[] = {
    {0xFB00, "ff"}, {0xFB01, "fi"}, {0xFB02, "fl"}, {0xFB03, "ffi"}, {0xFB04, "ffl"},
    {0xFB05, "ft"}, {0xFB06, "st"},
    {0x0132, "IJ"}, {0x0133, "ij"},
    {0x01C4, "DZ"}, {0x01C7, "LJ"}, {0x01C8, "Lj"}, {0x01C9, "lj"}, {0x01CA, "NJ"},
    {0x01CA, "NJ"}, {0x01CB, "Nj"}, {0x01CC, "nj"},
    {0x01F1, "DZ"}, {0x01F2, "Dz"}, {0x01F3, "dz"},
    {0x2024, "."}, {0x2025, ".."}, {0x2026, "..."},
    {0x203C, "!!"}, {0x203D, "?!"}, {0x203E, "-"},
    {0x2070, "0"}, {0x2071, "1"}, {0x2072, "2"}, {0x2073, "3"}, {0x2074, "4"},
    {0x2075, "5"}, {0x2076, "6"}, {0x2077, "7"}, {0x2078, "8"}, {0x2079, "9"},
    {0x2080, "0"}, {0x2081, "1"}, {0x2082, "2"}, {0x2083, "3"}, {0x2084, "4"},
    {0x2085, "5"}, {0x2086, "6"}, {0x2087, "7"}, {0x2088, "8"}, {0x2089, "9"},
    {0x2100, "a/c"}, {0x2101, "a/s"}, {0x2102, "C"}, {0x2103, "\xB0" "C"},
    {0x2105, "c/o"}, {0x2106, "c/u"}, {0x2109, "\xB0" "F"},
    {0x2114, "lb"}, {0x2115, "'N'"}, {0x2116, "No"}, {0x2117, "(p)"},
    {0x2120, "SM"}, {0x2121, "TEL"},
    {0x2153, "1/3"}, {0x2154, "2/3"}, {0x2155, "1/5"}, {0x2156, "2/5"}, {0x2157, "3/5"},
    {0x2158, "4/5"}, {0x2159, "1/6"}, {0x215A, "5/6"}, {0x215B, "1/8"}, {0x215C, "3/8"},
    {0x215D, "5/8"}, {0x215E, "7/8"}, {0x215F, "1/"},
    {0x2160, "I"}, {0x2161, "II"}, {0x2162, "III"}, {0x2163, "IV"}, {0x2164, "V"},
    {0x2165, "VI"}, {0x2166, "VII"}, {0x2167, "VIII"}, {0x2168, "IX"}, {0x2169, "X"},
    {0x216A, "XI"}, {0x216B, "XII"},
    {0x2171, "ii"}, {0x2172, "iii"}, {0x2173, "iv"}, {0x2174, "v"}, {0x2175, "vi"},
    {0x2176, "vii"}, {0x2177, "viii"}, {0x2178, "ix"}, {0x2179, "x"}, {0x217A, "xi"},
    {0x217B, "xii"},
    {0x2212, "-"},
    {0x02BB, "'"}, {0x02BC, "'"}, {0x02BD, "`"}, {0x02C4, "^"},
    {0, nullptr},
};

// A name without its ampersand and semicolon, and the unit it stands for. The binary search in
// htmlDecodeEntities relies on byte order, in which upper-case letters come before lower-case
// ones; a row out of place can hide itself or others from the search.
struct Entity {
    const char* name;
    ichar code;
};

// Sorted by name in byte order.
const Entity kEntities[] = {
#include "global/text/ichar_entities.inc"
};

// Entries must be lower-case ASCII, because isSmallWord folds the text it compares but takes these
// as they are.
const char* const kSmallWords[] = {"the", "of", "and", "for", "in", "position", "or", "tenured"};

// Lower-case Roman numerals of 1 to 50; looked up by position.
const char* const kRomanLabels[] = {
    "i",     "ii",     "iii",     "iv",   "v",     "vi",     "vii",     "viii",   "ix",   "x",
    "xi",    "xii",    "xiii",    "xiv",  "xv",    "xvi",    "xvii",    "xviii",  "xix",  "xx",
    "xxi",   "xxii",   "xxiii",   "xxiv", "xxv",   "xxvi",   "xxvii",   "xxviii", "xxix", "xxx",
    "xxxi",  "xxxii",  "xxxiii",  "xxxiv", "xxxv", "xxxvi",  "xxxvii",  "xxxviii", "xxxix", "xl",
    "xli",   "xlii",   "xliii",   "xliv", "xlv",   "xlvi",   "xlvii",   "xlviii", "xlix", "l",
};

// Both guards matter. strchr would find the set's own terminator for a zero unit, and without the
// limit of 128 the cast would drop the high byte, so that U+012C would pass for a comma (0x2C).
bool isOneOf(ichar c, const char* set) {
    return c && c < 128 && strchr(set, static_cast<char>(c)) != nullptr;
}

// The count is in units and must already include the terminator. The result can be null, which the
// callers test.
ichar* allocUnits(size_t units, const char* tag) {
    return static_cast<ichar*>(kvnMalloc(units * sizeof(ichar), tag));
}

}  // namespace

// ---------------------------------------------------------------------------
// Character classes

int icisalpha(ichar c) { return u_isalpha(c) ? 1 : 0; }
// Takes the decimal digits of other scripts as well, such as U+0660. Code that computes a value
// from digits, like istrUnescape, compares with '0' to '9' instead.
int icisdigit(ichar c) { return u_isdigit(c) ? 1 : 0; }
int icisalnum(ichar c) { return icisalpha(c) || icisdigit(c); }
// A letter without case, such as a CJK ideograph, maps to itself both ways and so passes this test
// and icislower alike. Callers that need a real lower-case letter must also check that its
// upper-case form differs, as istrStartsUpper does.
int icisupper(ichar c) { return icisalpha(c) && ictoupper(c) == c; }
int icislower(ichar c) { return icisalpha(c) && ictolower(c) == c; }

// Wider than the library's test: the range from U+2000 to U+200D brings in the zero-width space
// and the zero-width joiners, and U+0080 to U+009F the C1 controls. Changing this set also moves
// word ends in the case functions and the results of istrCollapseSpaces and istrEndsSentence.
int icisspace(ichar c) {
    if (c == 0x20 || c == 0xA0 || c == 9 || c == 10 || c == 13 || c == 0xE001) return 1;
    if ((c >= 0x80 && c <= 0x9F) || (c >= 0x2000 && c <= 0x200D)) return 1;
    return u_isspace(c) ? 1 : 0;
}

// Defined by what is left over, so symbols, combining marks, single surrogate halves and even the
// zero terminator count as punctuation.
int icispunct(ichar c) { return !icisspace(c) && !icisalpha(c) && !icisdigit(c); }
// Includes the soft hyphen and the dashes up to U+2015, but not the minus sign U+2212.
int icishyphen(ichar c) { return c == 0x2D || c == 0xAD || (c >= 0x2010 && c <= 0x2015); }
int icisapostrophe(ichar c) { return c == 0x27 || c == 0x2019 || c == 0x2032 || c == 0xB4; }
int icisbullet(ichar c) { return inRanges(kBullets, c); }
int icisrtl(ichar c) { return inRanges(kRightToLeft, c); }

void icharControlsToSpaces(ichar* s) {
    for (; s && *s; s++)
        if (*s < 32 && *s != 10 && *s != 13) *s = ' ';
}
int icislatin(ichar c) { return inRanges(kLatin, c); }
// ICU returns the character itself when it has no mirror partner, so a difference means that one
// exists, as for the two parentheses.
int icismirrored(ichar c) { return u_charMirror(c) != UChar32(c); }
int icisdiacritic(ichar c) { return u_hasBinaryProperty(c, UCHAR_DIACRITIC) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Case

ichar ictolower(ichar c) {
    UChar32 r = u_tolower(c);
    return r <= 0xFFFF ? static_cast<ichar>(r) : c;
}

ichar ictoupper(ichar c) {
    UChar32 r = u_toupper(c);
    return r <= 0xFFFF ? static_cast<ichar>(r) : c;
}

ichar* istrlwr(ichar* s) {
    for (ichar* p = s; p && *p; p++) *p = ictolower(*p);
    return s;
}

// Compares lower-cased units and returns the difference of the first unequal pair: "Abc" against
// "abD" gives 'c' - 'd' = -1. Null on either side gives 1, even when both are null. Testing the
// end of a alone is enough, since a zero difference there means b has ended too.
int istrcasecmp(const ichar* a, const ichar* b) {
    if (!a || !b) return 1;
    for (;; a++, b++) {
        int d = int(ictolower(*a)) - int(ictolower(*b));
        if (d || !*a) return d;
    }
}

int strstartscase(const char* text, const char* prefix) {
    if (!text || !prefix) return 0;
    return kvnStrncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Writes one unit for each unit read, so dst may be the same array as src and otherwise needs the
// length of src plus one. A null argument or an unknown mode leaves dst untouched.
ichar* istrChangeCase(ichar* dst, const ichar* src, int mode) {
    if (!dst || !src || mode < KVN_CASE_UPPER || mode > KVN_CASE_WORDS) return dst;
    int i = 0;
    if (mode != KVN_CASE_WORDS) {
        for (; src[i]; i++) dst[i] = mode == KVN_CASE_UPPER ? ictoupper(src[i]) : ictolower(src[i]);
        dst[i] = 0;
        return dst;
    }
    while (src[i]) {
        if (!icisalpha(src[i])) {
            dst[i] = src[i];
            i++;
            continue;
        }
        dst[i] = ictoupper(src[i]);
        // A word runs on to white space or one of the listed marks. Apostrophes, hyphens and
        // digits stay inside it, so "o'NEIL, bob" becomes "O'neil, Bob".
        for (i++; src[i] && !icisspace(src[i]) && !isOneOf(src[i], "!&,.:;?"); i++) {
            dst[i] = ictolower(src[i]);
        }
    }
    dst[i] = 0;
    return dst;
}

namespace {

// The word lies inside a longer text without a terminator of its own, so the length is compared
// first and then exactly len units.
bool isSmallWord(const ichar* word, size_t len) {
    for (const char* small : kSmallWords) {
        if (strlen(small) != len) continue;
        size_t k = 0;
        while (k < len && ictolower(word[k]) == static_cast<unsigned char>(small[k])) k++;
        if (k == len) return true;
    }
    return false;
}

}  // namespace

// A text can arrive in pieces: the state records whether the last piece ended inside a word. "THE
// QU" followed by "ICK" gives "The Qu" and "ick", because the second call starts with
// KVN_TITLE_IN_WORD. Output and input advance together, so dst may be src. A null src gives an
// empty text, and the modes other than 3 leave the state alone.
ichar* istrChangeCaseEx(ichar* dst, const ichar* src, int mode, uint32_t* state) {
    if (!dst || mode < KVN_CASE_UPPER || mode > KVN_CASE_WORDS) return dst;
    if (!src) {
        *dst = 0;
        return dst;
    }
    if (mode != KVN_CASE_WORDS) return istrChangeCase(dst, src, mode);
    uint32_t st = state ? *state : KVN_TITLE_WORD_START;
    int i = 0, o = 0, wordsMet = 0;
    while (src[i]) {
        ichar c = src[i];
        if (!icisalpha(c)) {
            dst[o++] = c;
            i++;
            st = KVN_TITLE_WORD_START;
            continue;
        }
        // An upper-case letter followed by a lower-case one ends the conversion for the whole rest
        // of the text: "THE Big DOG" becomes "The Big DOG". Letters without case pass both tests,
        // so two of them in a row have the same effect.
        if (icisupper(c) && icislower(src[i + 1])) {
            // Text already in mixed case is left alone.
            while (src[i]) dst[o++] = src[i++];
            break;
        }
        // Counts words of this call alone, since it starts at zero each time.
        wordsMet++;
        ichar* capital = nullptr;
        if (st == KVN_TITLE_WORD_START) {
            capital = dst + o;
            kvnContext()->caseScratch = capital;
            dst[o] = ictoupper(c);
            st = KVN_TITLE_IN_WORD;
        } else {
            dst[o] = ictolower(c);
        }
        // Unlike istrChangeCase, the slash ends a word here, so "INPUT/OUTPUT" becomes
        // "Input/Output" rather than "Input/output".
        for (o++, i++; src[i] && !icisspace(src[i]) && !isOneOf(src[i], "!&,./:;?"); i++) {
            dst[o++] = ictolower(src[i]);
        }
        // The word has to be complete before it can be looked up, so its capital is written first
        // and taken back here. The first word of a call keeps its capital: "THE END OF IT" becomes
        // "The End of It". A word continued from an earlier call has no capital to take back.
        if (capital && wordsMet > 1 && isSmallWord(capital, dst + o - capital)) {
            *capital = ictolower(*capital);
        }
    }
    dst[o] = 0;
    if (state) *state = st;
    return dst;
}

// ---------------------------------------------------------------------------
// Search

namespace {

// Tries the pattern at successive positions with the caller's equality test. An empty pattern
// finds nothing; istrFindReplace depends on that, as a match of length zero would make it insert
// the replacement without end.
template <typename Eq>
ichar* findWith(const ichar* text, const ichar* pattern, Eq eq) {
    if (!text || !pattern || !*pattern) return nullptr;
    for (const ichar* t = text; *t; t++) {
        int k = 0;
        while (pattern[k] && t[k] && eq(t[k], pattern[k])) k++;
        if (!pattern[k]) return const_cast<ichar*>(t);
        if (!t[k]) return nullptr;  // the rest of the text is too short
    }
    return nullptr;
}

}  // namespace

ichar* istrstr(const ichar* text, const ichar* pattern) {
    return findWith(text, pattern, [](ichar a, ichar b) { return a == b; });
}

ichar* istrcasestr(const ichar* text, const ichar* pattern) {
    if (!text || !*text) return nullptr;
    return findWith(text, pattern, [](ichar a, ichar b) { return ictolower(a) == ictolower(b); });
}

char* cstrcasestr(const char* text, const char* pattern) {
    if (!text || !pattern || !*pattern) return nullptr;
    size_t n = strlen(pattern);
    ichar first = ictolower(static_cast<unsigned char>(*pattern));
    for (const char* t = text; *t; t++) {
        // The first character is compared on its own to avoid a full comparison at most positions.
        // The casts to unsigned char keep bytes from 0x80 up from becoming negative where char is
        // signed.
        if (ictolower(static_cast<unsigned char>(*t)) == first && kvnStrncasecmp(t, pattern, n) == 0) {
            return const_cast<char*>(t);
        }
    }
    return nullptr;
}

// The pattern is cut into segments at the stars and pluses, and the segments are found one after
// another. For "a*b" in "xaayb" the first segment matches at 1, the star stores that in first, and
// the segment "b" is found at 4. The result points to 1 and end to 5, just past the match. On
// failure end is not written.
ichar* istrWildcardFind(const ichar* text, const ichar* pattern, ichar** end, int caseSensitive) {
    if (!text || !pattern || !*text) return nullptr;
    auto eq = [caseSensitive](ichar a, ichar b) {
        return caseSensitive ? a == b : ictolower(a) == ictolower(b);
    };
    // A star or plus searches the rest of the pattern from the current text
    // position as a find of its own; `first` keeps the start of the whole match.
    const ichar* first = nullptr;
    const ichar* segment = pattern;
    const ichar* t = text;
    const ichar* p = segment;
    const ichar* start = nullptr;
    for (;;) {
        if (!*p) {
            if (!start) return nullptr;
            if (end) *end = const_cast<ichar*>(t);
            return const_cast<ichar*>(first ? first : start);
        }
        if (*p == '*' || *p == '+') {
            // start is set once a unit of the current segment has matched, so a pattern that
            // begins with a star or plus finds nothing.
            if (!start) return nullptr;
            if (!first) first = start;
            // A star at the end takes the rest of the text, which may be empty: "ab*" matches
            // "ab". This comes before the test for the end of the text below, which would reject
            // that case.
            if (*p == '*' && !p[1]) {
                if (end) *end = const_cast<ichar*>(t + istrlen(t));
                return const_cast<ichar*>(first);
            }
            // The plus uses up one unit before the next segment is searched, so "a+b" matches
            // "axb" but not "ab".
            if (*p == '+') {
                if (!p[1] || !*t) return nullptr;
                t++;
            }
            segment = p + 1;
            p = segment;
            start = nullptr;
            continue;
        }
        if (!*t) return nullptr;
        if (*p == '?' || eq(*t, *p)) {
            if (!start) start = t;
            t++, p++;
            continue;
        }
        // After a mismatch the segment is tried again one unit after its own start, not from the
        // point of failure. With "aab" in "aaab" the third unit fails, and the match at 1 would be
        // lost if the search went on from there. Earlier segments keep their place.
        t = start ? start + 1 : t + 1;
        start = nullptr;
        p = segment;
    }
}

namespace {

// Of the white space, the plain space alone counts as a boundary; a tab, line feed or no-break
// space next to the match does not.
bool isWordBoundary(ichar c) {
    return c == 0x20 || (!icisspace(c) && !icisalpha(c) && !icisdigit(c));
}

// base must be the real start of the text, since the unit before the match is read unless match
// equals base.
bool isWholeWord(const ichar* base, const ichar* match, size_t len) {
    if (match != base && !isWordBoundary(match[-1])) return false;
    return !match[len] || isWordBoundary(match[len]);
}

}  // namespace

// Each replacement builds a new string, which becomes the base for the next search. With repl null
// nothing is allocated and the result points into text; otherwise the caller owns the string
// returned. If an allocation fails, the result holds the replacements made so far, or is null when
// there are none.
ichar* istrFindReplace(const ichar* text, const ichar* find, const ichar* repl, int caseSensitive,
                       int wildcard, int wholeWord) {
    if (!text || !find) return nullptr;
    ichar* result = nullptr;
    const ichar* base = text;
    size_t pos = 0;
    size_t findLen = istrlen(find), replLen = istrlen(repl);
    for (;;) {
        const ichar* from = base + pos;
        ichar* matchEnd = nullptr;
        const ichar* m = wildcard        ? istrWildcardFind(from, find, &matchEnd, caseSensitive)
                         : caseSensitive ? istrstr(from, find)
                                         : istrcasestr(from, find);
        // result is still null if nothing was replaced, which tells the caller to keep using its
        // own text.
        if (!m) return result;
        size_t len = wildcard ? size_t(matchEnd - m) : findLen;
        if (wholeWord && !isWholeWord(base, m, len)) {
            // Not a whole word: look further on.
            pos = size_t(m - base) + 1;
            continue;
        }
        if (!repl) return const_cast<ichar*>(m);
        size_t before = size_t(m - base);
        size_t after = size_t(istrlen(m + len));
        // For "a cat cat" with "cat" replaced by "dog", before is 2, replLen 3 and after 4, so 10
        // units are needed with the terminator.
        ichar* next = allocUnits(before + replLen + after + 1, "istrFindReplace");
        if (!next) return result;
        memcpy(next, base, before * sizeof(ichar));
        memcpy(next + before, repl, replLen * sizeof(ichar));
        memcpy(next + before + replLen, m + len, (after + 1) * sizeof(ichar));
        // The old string can be released only now, because base and m point into it from the
        // second replacement on.
        free(result);
        result = next;
        base = result;
        // The search goes on behind the inserted text, so a replacement that contains the search
        // text, such as "a" by "aa", is not replaced again.
        pos = before + replLen;
        if (!base[pos]) return result;
    }
}

// ---------------------------------------------------------------------------
// Ligatures and entities

const char* ligatureExpansion(ichar c) {
    // The zero row stops the loop, so a zero argument also gives null.
    for (const Ligature* l = kLigatures; l->c; l++) {
        if (l->c == c) return l->text;
    }
    return nullptr;
}

ichar* expandLigatures(const ichar* s) {
    if (!s) return nullptr;
    // The factor 4 is the length of the longest expansions in kLigatures, such as "VIII". A longer
    // row there needs a larger factor here, since the copy loop does not check for room.
    ichar* d = allocUnits(4 * size_t(istrlen(s)) + 1, "expandLigatures");
    if (!d) return nullptr;
    ichar* o = d;
    for (; *s; s++) {
        const char* e = ligatureExpansion(*s);
        if (!e) {
            *o++ = *s;
            continue;
        }
        while (*e) *o++ = static_cast<unsigned char>(*e++);
    }
    *o = 0;
    return d;
}

// Works in place, with out at or behind p throughout. A reference is replaced if its name is in
// kEntities with exactly the same case; others are copied as they stand. Numeric references such
// as "&#65;" are also copied, because '#' ends the name at once. Decoded characters are not
// scanned again.
char* htmlDecodeEntities(char* s) {
    if (!s) return s;
    auto isAlnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    char* out = s;
    const char* p = s;
    while (*p) {
        if (*p == '&') {
            const char* q = p + 1;
            while (isAlnum(*q)) q++;
            if (*q == ';' && q > p + 1) {
                // For "&amp;" at the start of the text p is at 0 and q at 4, so the name has 4 - 0
                // - 1 = 3 bytes.
                std::string_view name(p + 1, size_t(q - p - 1));
                const Entity* e = std::lower_bound(
                    std::begin(kEntities), std::end(kEntities), name,
                    [](const Entity& a, std::string_view n) { return a.name < n; });
                if (e != std::end(kEntities) && e->name == name && e->code) {
                    // The reference is at least four bytes, its UTF-8 at most three.
                    out += kvn_utf8::encode(e->code, out);
                    p = q + 1;
                    continue;
                }
            }
        }
        *out++ = *p++;
    }
    *out = 0;
    return s;
}

// ---------------------------------------------------------------------------
// Transforms

ichar* istrUnescape(ichar* s) {
    if (!s) return s;
    ichar* out = s;
    const ichar* p = s;
    while (*p) {
        if (*p != '\\') {
            *out++ = *p++;
            continue;
        }
        ichar c = *++p;
        if (!c) break;  // a backslash at the end is dropped
        if (c >= '0' && c <= '9') {
            // Three digits read as octal; a number cut short by the end of
            // the text or by a non-digit uses the digits there are.
            unsigned v = 0;
            // "\101" gives 1*64 + 0*8 + 1 = 65, the letter A. The digits 8 and 9 are accepted too,
            // and the mask keeps the low byte, so "\777" (511) gives 255.
            for (int k = 0; k < 3 && *p >= '0' && *p <= '9'; k++) v = v * 8 + (*p++ - '0');
            *out++ = static_cast<ichar>(v & 0xFF);
        } else if (c == 10 || c == 13) {
            while (*p == 10 || *p == 13) p++;
        } else if (c == 'x') {
            p++;
            unsigned v = 0;
            // Reads up to four hex digits, so "\x20AC" is one unit. A hex digit that belongs to
            // the following text is taken as well if fewer than four have been read.
            for (int k = 0; k < 4 && icisxdigit(*p); k++) v = v * 16 + hexDigitValue(*p++);
            *out++ = static_cast<ichar>(v);
        } else {
            *out++ = c == 'n' ? 10 : c == 'r' ? 13 : c == 't' ? 9 : c;
            p++;
        }
    }
    *out = 0;
    return s;
}

ichar* istrDecodeSpaces(ichar* s) {
    if (!s) return s;
    ichar* out = s;
    for (const ichar* p = s; *p;) {
        if (*p != '%') {
            *out++ = *p++;
        } else if (p[1] == '2' && p[2] == '0') {
            *out++ = ' ';
            p += 3;
        } else {
            // Any other percent sign is dropped while the units after it stay: "a%41" becomes
            // "a41".
            p++;
        }
    }
    *out = 0;
    return s;
}

// Because the last unit of a run is the one kept, a space followed by a line feed leaves the line
// feed. A run at the end of the text also keeps one unit, as the terminator is not white space.
ichar* istrCollapseSpaces(ichar* s) {
    if (!s) return s;
    ichar* out = s;
    for (const ichar* p = s; *p; p++) {
        if (icisspace(*p) && icisspace(p[1])) continue;  // keep the run's last
        *out++ = *p;
    }
    *out = 0;
    return s;
}

int istrReplaceChar(ichar* s, ichar from, ichar to) {
    int n = 0;
    for (ichar* p = s; p && *p; p++) {
        if (*p == from) *p = to, n++;
    }
    return n;
}

// Works on a counted array and writes no terminator, so the caller must use the returned length.
// Tabs stay, CR goes, and LF goes when keepNoLF is exactly 1. The byte is made unsigned first so
// that values from 0x80 up pass the test against 32.
int stripControlChars(char* bytes, int length, int keepNoLF) {
    if (!bytes || length <= 0) return 0;
    int n = 0;
    for (int i = 0; i < length; i++) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 9 || b >= 32 || (b == 10 && keepNoLF != 1)) bytes[n++] = static_cast<char>(b);
    }
    return n;
}

// Counted like stripControlChars, but here CR is kept and LF is removed. The non-breaking hyphen
// U+2011 becomes a plain hyphen on the way.
int istrStripControls(ichar* units, int count) {
    if (!units || count <= 0) return 0;
    int n = 0;
    for (int i = 0; i < count; i++) {
        ichar c = units[i];
        if (c >= 32 || c == 9 || c == 13) units[n++] = c == 0x2011 ? u'-' : c;
    }
    return n;
}

// Judges by the last unit that is neither white space nor U+E000. Letters, digits, the soft hyphen
// and the listed marks mean that the text goes on; anything else, such as a full stop or a closing
// parenthesis, ends it.
int istrEndsSentence(const ichar* s) {
    if (!s || !*s) return 0;
    int i = istrlen(s) - 1;
    while (i > 0 && (icisspace(s[i]) || s[i] == 0xE000)) i--;
    ichar c = s[i];
    if (icisalpha(c) || icisdigit(c) || c == 0xAD || isOneOf(c, "[{~#$&(*+,-<@")) return 0;
    // Three dots count as unfinished text if at least two units come before them: "Hm..." gives 0,
    // while "a..." has i = 3 and gives 1.
    if (c == '.' && i >= 4 && s[i - 1] == '.' && s[i - 2] == '.') return 0;
    return 1;
}

// Gives 0 just for a lower-case letter that has a different upper-case form. Null, empty text,
// digits, punctuation and letters without case all give 1.
int istrStartsUpper(const ichar* s) {
    if (!s) return 1;
    while (*s == 0x20) s++;
    ichar c = *s;
    bool lower = icisalpha(c) && ictoupper(c) != c && ictolower(c) == c;
    return lower ? 0 : 1;
}

// Looks for numbering, not for bullet characters: a Roman numeral at the start or a digit anywhere
// in a text shorter than 100 units. A text that opens with a bracket must end with the matching
// one, trailing spaces aside, and the part between them is examined.
int icisbulletlist(const ichar* s) {
    if (!s || !*s) return 0;
    int len = istrlen(s);
    if (len >= 100) return 0;
    int from = 0, to = len;  // the examined part [from, to)
    while (from < to && s[from] == 0x20) from++;
    if (from < to && isOneOf(s[from], "([{")) {
        ichar open = s[from];
        ichar close = open == '(' ? ')' : open == '[' ? ']' : '}';
        int last = to - 1;
        while (last > from && s[last] == 0x20) last--;
        // Rejects empty brackets as well as a missing partner: in "()" last is 1 and from + 1 is
        // 1. For "(iv)" last is 3, which leaves the units 1 and 2.
        if (last <= from + 1 || s[last] != close) return 0;
        from++;
        to = last;
    }
    for (size_t k = 1; k < std::size(kRomanLabels); k++) {
        const char* r = kRomanLabels[k];
        int n = static_cast<int>(strlen(r));
        if (to - from < n) continue;
        int j = 0;
        while (j < n && ictolower(s[from + j]) == static_cast<unsigned char>(r[j])) j++;
        // The numeral must not run on into another letter, so "iv." counts but "ivy" does not. For
        // "xl" the row "x" fails this test and the later row "xl" matches.
        if (j == n && (from + n >= to || !icisalpha(s[from + n]))) return 1;
    }
    for (int i = from; i < to; i++) {
        if (icisdigit(s[i])) return 1;
    }
    return 0;
}
