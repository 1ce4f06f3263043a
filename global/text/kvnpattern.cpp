// Pattern matching, case-insensitive search and replace, lookup-list
// replacement and regular-expression replace.
#include "global/text/kvnpattern.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"
#include "global/text/kvnregex.h"
#include "global/text/lookup.h"

namespace {

// Backtracking matcher whose only recursion is at a star. The two origins, text and pattern, turn
// pointers back into the offsets that failedFrom is indexed by and holds, so they stay fixed for
// the whole match.
struct PatternMatch {
    const ichar* text;
    bool ignoreCase;
    const ichar* pattern;
    // For each star (by the position after it): the text position from which
    // its rest is known not to match; a later start fails too, since it tries
    // a subset of the same positions. Keeps many stars from exploding.
    std::vector<size_t> failedFrom;

    // "^" and "$" stand for LF and CR; rewritten on first use.
    static ichar literal(ichar* p) {
        if (*p == '^') *p = 10;
        if (*p == '$') *p = 13;
        return *p;
    }

    // Returns the text position where the pattern ran out, or null. Without a star, trailing text
    // is allowed: "ab" on "abc" returns the position of "c". After a star the rest must reach the
    // terminator, so "a*b" on "abc" gives null.
    const ichar* run(const ichar* t, ichar* p) {
        for (;;) {
            // Line breaks after the match are consumed too, so a star's test for the end of the
            // text still succeeds when the text closes with LF or CR.
            if (!*p) {
                while (*t == 10 || *t == 13) t++;
                return t;
            }
            if (*p == '*') {
                // A closing star accepts whatever is left, even nothing, without trying positions.
                if (!p[1]) return t + istrlen(t);
                ichar* rest = p + 1;
                ichar c = (*rest == '\\' && rest[1]) ? rest[1] : literal(rest);
                // The reference stays valid through the recursive calls because failedFrom gets
                // its full size up front and is not resized during a match.
                size_t& limit = failedFrom[size_t(rest - pattern)];
                size_t from = size_t(t - text);
                for (const ichar* s = t; *s && size_t(s - text) < limit; s++) {
                    if (*s != c) continue;
                    const ichar* end = run(s, rest);
                    if (end && !*end) return end;
                }
                // All starts from here on have now failed. If the star was first entered at offset
                // 3, a later entry at 7 skips the loop and fails at once.
                limit = std::min(limit, from);
                return nullptr;
            }
            // Tested only after the pattern's end and the star, so "ab*" still matches "ab"; it
            // also keeps "?" from stepping over the terminator.
            if (!*t) return nullptr;
            int step = 1;
            bool ok;
            if (*p == '?') {
                ok = true;
            } else {
                ichar c;
                if (*p == '\\' && p[1]) {
                    c = p[1];
                    step = 2;
                } else {
                    c = literal(p);
                }
                ok = *t == c || (ignoreCase && ictolower(*t) == ictolower(c));
            }
            if (ok) {
                t++;
                p += step;
            } else if (*t == 10 || *t == 13) {
                t++;  // line breaks in the text are skipped
            } else {
                return nullptr;
            }
        }
    }
};

}  // namespace

// The result points into text and is not a new string. Null means no match, a null argument or
// lack of memory; only the last is reported as an error.
ichar* istrPatternMatch(const ichar* text, ichar* pattern, int ignoreCase) {
    if (!text || !pattern) return nullptr;
    try {
        // One slot per pattern position; SIZE_MAX means no failure is known yet, leaving the
        // terminator as the only bound.
        PatternMatch m{text, ignoreCase != 0, pattern,
                       std::vector<size_t>(size_t(istrlen(pattern)) + 1, SIZE_MAX)};
        return const_cast<ichar*>(m.run(text, pattern));
    } catch (const std::bad_alloc&) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "istrPatternMatch");
        return nullptr;
    }
}

// One pass from left to right. Inserted text is not searched again, so replacing "a" by "aa" ends.
// The caller frees the result.
ichar* istrSearchReplace(const ichar* text, const ichar* find, const ichar* repl) {
    if (!text || !find) return nullptr;
    if (!repl) repl = u"";
    uint64_t len = istrlen(text), fl = istrlen(find), rl = istrlen(repl);
    uint64_t room = len + 1;
    // Worst case is a text made wholly of matches: 10 characters with a find of 2 and a
    // replacement of 5 can grow to 25, so 35 are reserved.
    if (fl && len * rl / fl + 10 > room) room = len * rl / fl + 10;
    auto* out = static_cast<ichar*>(kvnMalloc(room * sizeof(ichar), "Text Search and Replace buffer"));
    if (!out) return nullptr;
    ichar* o = out;
    for (const ichar* p = text; *p;) {
        uint64_t k = 0;
        while (k < fl && p[k] && ictolower(p[k]) == ictolower(find[k])) k++;
        // An empty find would match everywhere without advancing p; testing fl makes the loop copy
        // instead.
        if (fl && k == fl) {
            memcpy(o, repl, rl * sizeof(ichar));
            o += rl;
            p += fl;
        } else {
            *o++ = *p++;
        }
    }
    *o = 0;
    return out;
}

// Pairs build on each other: a to b followed by b to c turns a into c. A pair with a non-empty
// source yields a new string even if it occurs nowhere, so callers compare the result with text
// before freeing it.
ichar* istrReplaceLookup(const ichar* text, const KVNLookup* list) {
    ichar* current = const_cast<ichar*>(text);
    if (!text || !list) return current;
    for (int32_t i = 0; i < list->count; i++) {
        ichar* source = nullptr;
        ichar* target = nullptr;
        if (kvnLookupGet(list, i, &source, &target)) {
            if (current != text) free(current);
            return nullptr;
        }
        ichar* next = current;
        if (*source) next = istrSearchReplace(current, source, target ? target : u"");
        free(source);
        free(target);
        if (next == current) continue;  // empty source: nothing to replace
        // Released before the null test so a failed replacement does not leak the previous
        // intermediate; text itself belongs to the caller.
        if (current != text) free(current);
        if (!next) return nullptr;
        current = next;
    }
    return current;
}

ichar* istrRegexReplace(const ichar* text, const ichar* pattern, const ichar* repl) {
    if (!text || !pattern) return nullptr;
    char* t = istrtoUTF8Alloc(text);
    char* p = istrtoUTF8Alloc(pattern);
    char* r = istrtoUTF8Alloc(repl ? repl : u"");
    ichar* result = nullptr;
    if (t && p && r) {
        try {
            KVNRegex re(p);
            std::string subject(t);
            // Stays negative when the pattern does not compile, which leads to the error branches
            // below.
            int n = -1;
            if (re.ok()) n = re.globalReplace(r, &subject);
            if (n < 0 && re.limitHit()) {
                // A valid pattern that backtracks too much for this text.
                KVN_ERROR(KVN_ERR_LIMIT, "Regular expression: %s", re.error().c_str());
            } else if (n < 0) {
                KVN_ERROR(KVN_ERR_BAD_EXPRESSION, "Badly formed expression: %s", re.error().c_str());
            } else if (n > 0) {
                result = utf8toistrAlloc(subject.c_str());
            }
        } catch (const std::bad_alloc&) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "istrRegexReplace");
        }
    }
    // Reached on success, failure and exception alike; free accepts the null of a failed
    // conversion.
    free(t);
    free(p);
    free(r);
    return result;
}
