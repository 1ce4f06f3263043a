// The selection store's redaction records and the redaction of strings: a
// redacting find leaves its text here, and the save takes every occurrence
// of it out of the strings and metadata it writes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/edit/dpselectpriv.h"
#include "dpd/font/cmap/dppdfdoc.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptlredact.h"
#include "global/core/kvnerror.h"

namespace {

using Redaction = DPSelectMembers::Redaction;

// One unit of a string being redacted: the letter matched and the stored
// form written back (a byte, or a UTF-16 unit).
struct Unit {
    // In UTF-16 and UTF-8 text both fields hold the same value. In a byte string u is the decoded
    // letter and raw the original byte, so units that match nothing are written back exactly as
    // they came.
    ichar u;
    uint16_t raw;
};

// Case is folded unit by unit, so a pair that differs only in case counts as equal unless
// matchCase is set. Length never changes through folding, which lets matchHere count one unit of
// text for each plain pattern letter.
bool sameLetter(ichar a, ichar b, bool matchCase) {
    return a == b || (!matchCase && ictolower(a) == ictolower(b));
}

bool wordUnit(ichar c) { return icisalnum(c) != 0; }

// Letters a wildcard stands for: anything but white space.
bool wildLetter(ichar c) { return c && !icisspace(c); }

// Length of a match of the pattern from p at s[at...], or -1. Wildcards
// backtrack over the letters they may take; patterns are short.
long matchHere(const ichar* p, const std::vector<Unit>& s, size_t at, const DPRedaction& r) {
    // The end of the pattern ends the recursion with length 0, and each caller adds the units it
    // took itself.
    if (!*p) return 0;
    if (r.wildcards && (*p == '*' || *p == '+')) {
        // The run stops at white space or the end of the text, so a wildcard never reaches into
        // the next word.
        size_t least = *p == '+' ? 1 : 0, most = 0;
        while (at + most < s.size() && wildLetter(s[at + most].u)) most++;
        // At the pattern's end the run takes the rest of the word; before
        // another character the fewest letters that let the rest match, so
        // that a match ends at that character.
        if (!p[1]) return most >= least ? long(most) : -1;
        // Pattern "a+b" on "axxb": after 'a', least is 1 and most is 3. With n = 1 the 'b' meets
        // an 'x' and fails; with n = 2 it matches, giving 2 + 1, and the 'a' makes the total 4.
        for (size_t n = least; n <= most; n++) {
            long rest = matchHere(p + 1, s, at + n, r);
            if (rest >= 0) return long(n) + rest;
        }
        return -1;
    }
    // This test has to come after the wildcard branch: "ab*" on the text "ab" reaches '*' at the
    // end of the text and still matches with length 2.
    if (at >= s.size()) return -1;
    if (r.wildcards && *p == '?') {
        if (!wildLetter(s[at].u)) return -1;
    } else if (!sameLetter(*p, s[at].u, r.matchCase != 0)) {
        return -1;
    }
    long rest = matchHere(p + 1, s, at + 1, r);
    return rest < 0 ? -1 : rest + 1;
}

// Replaces every match of the record by "XXXX"; true when one was.
bool redactUnits(std::vector<Unit>* units, const DPRedaction& r) {
    // An empty pattern would match with length 0 at every position, so it is turned away here.
    if (!r.text || !r.text[0]) return false;
    const std::vector<Unit>& s = *units;
    std::vector<Unit> out;
    bool changed = false;
    size_t i = 0;
    while (i < s.size()) {
        long n = matchHere(r.text, s, i, r);
        // Length 0 counts as no match. A lone '*' standing before a space returns 0, and accepting
        // it would leave i where it is and loop forever.
        bool ok = n > 0;
        // Neighbours are read from s, the text as it was before this record, so the X letters
        // already put into out do not affect the border test.
        if (ok && r.wholeWord)
            ok = (i == 0 || !wordUnit(s[i - 1].u)) &&
                 (i + size_t(n) >= s.size() || !wordUnit(s[i + size_t(n)].u));
        if (!ok) {
            out.push_back(s[i++]);
            continue;
        }
        // Always four letters, whatever the length of the match, so the result does not show how
        // long the removed text was.
        for (int k = 0; k < 4; k++) out.push_back({ichar('X'), uint16_t('X')});
        // Scanning goes on behind the match, so matches never overlap: "aa" on "aaa" gives
        // "XXXXa".
        i += size_t(n);
        changed = true;
    }
    // s refers to the caller's vector, so the result is built apart and swapped in only after the
    // last read of s.
    if (changed) units->swap(out);
    return changed;
}

bool redactAll(std::vector<Unit>* units, const DPRedaction* records, int32_t count) {
    bool changed = false;
    // The call stands before the || so that it runs for every record; with changed first, the
    // records after the first hit would be skipped. Each record works on the result of the ones
    // before it.
    for (int32_t k = 0; k < count; k++) changed = redactUnits(units, records[k]) || changed;
    return changed;
}

std::vector<Unit> unitsOf(const std::u16string& text) {
    std::vector<Unit> units;
    units.reserve(text.size());
    for (ichar c : text) units.push_back({c, uint16_t(c)});
    return units;
}

std::u16string textOf(const std::vector<Unit>& units) {
    std::u16string text;
    text.reserve(units.size());
    for (const Unit& u : units) text.push_back(ichar(u.raw));
    return text;
}

// UTF-8 text as units, zero bytes kept.
std::u16string fromUTF8(const uint8_t* bytes, size_t length) {
    // The input is given by length and may lack a terminator; the copy supplies one for the last
    // run.
    std::string copy(reinterpret_cast<const char*>(bytes), length);
    std::u16string text;
    size_t i = 0;
    while (i < copy.size()) {
        // The converter stops at a zero byte: convert the runs between.
        size_t end = copy.find('\0', i);
        if (end == std::string::npos) end = copy.size();
        if (end > i) {
            ichar* run = utf8toistrAlloc(copy.c_str() + i);
            if (run) text.append(run);
            free(run);
        }
        if (end < copy.size()) text.push_back(0);
        i = end + 1;
    }
    return text;
}

// Works run by run like fromUTF8, since the converter takes zero-terminated text, and puts the
// zero units back between the runs. False means a conversion failed and out is incomplete, so
// callers must drop it.
bool toUTF8(const std::u16string& text, std::string* out) {
    out->clear();
    size_t i = 0;
    while (i <= text.size()) {
        size_t end = text.find(char16_t(0), i);
        if (end == std::u16string::npos) end = text.size();
        std::u16string run = text.substr(i, end - i);
        char* bytes = istrtoUTF8Alloc(run.c_str());
        if (!bytes) return false;
        out->append(bytes);
        free(bytes);
        if (end < text.size()) out->push_back('\0');
        i = end + 1;
    }
    return true;
}

}  // namespace

int dpSelectAddRedaction(DPSelect* select, const ichar* text, int32_t matchCase, int32_t wholeWord,
                         int32_t wildcards) {
    if (!select || !select->members || !text || !text[0]) return 0;
    try {
        // Options are reduced to 0 or 1 so that the duplicate test below treats any two nonzero
        // values as the same setting.
        Redaction r{std::u16string(text), matchCase ? 1 : 0, wholeWord ? 1 : 0, wildcards ? 1 : 0};
        auto& list = select->members->redactions;
        auto same = [&r](const Redaction& o) {
            return o.text == r.text && o.matchCase == r.matchCase && o.wholeWord == r.wholeWord &&
                   o.wildcards == r.wildcards;
        };
        if (std::any_of(list.begin(), list.end(), same)) return 0;
        // Kept in text order, the order the records are handed out in.
        auto at = std::upper_bound(list.begin(), list.end(), r,
                                   [](const Redaction& a, const Redaction& b) { return a.text < b.text; });
        // Records with equal text but different options are all kept, the newer behind the older.
        list.insert(at, std::move(r));
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpSelectAddRedaction");
    }
    return 0;
}

int dpSelectRedactSelection(DPSelect*, DPTLSelection* sel) {
    return dpTLSelectRedact(sel, dpGetRedactColour(), dpGetRedactText(), nullptr);
}

DPRedaction* dpSelectUndoGetRedactions(DPSelect* select, int32_t* count) {
    // Cleared first, so every early return leaves a count of 0 beside the null result.
    if (count) *count = 0;
    if (!dpGetRedactMode() || !select || !select->members) return nullptr;
    const auto& list = select->members->redactions;
    if (list.empty()) return nullptr;
    // One block: the records, then their texts.
    size_t size = list.size() * sizeof(DPRedaction);
    // Each text needs one unit more for its terminator: texts "ab" and "c" take 3 + 2 units behind
    // the two records.
    for (const Redaction& r : list) size += (r.text.size() + 1) * sizeof(ichar);
    auto* records = static_cast<DPRedaction*>(malloc(size));
    if (!records) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpSelectUndoGetRedactions");
        return nullptr;
    }
    // The texts follow the records because the records hold pointers and need the stricter
    // alignment. Everything is copied, so the block stays valid when the selection's list changes
    // later.
    auto* text = reinterpret_cast<ichar*>(records + list.size());
    for (size_t k = 0; k < list.size(); k++) {
        const Redaction& r = list[k];
        records[k] = {text, r.matchCase, r.wholeWord, r.wildcards};
        std::copy(r.text.begin(), r.text.end(), text);
        text += r.text.size();
        *text++ = 0;
    }
    if (count) *count = int32_t(list.size());
    return records;
}

DPSTRING* dpRedactString(void*, const DPSTRING* string, const DPRedaction* records, int32_t count) {
    if (!dpGetRedactMode() || !string || !records || count <= 0 || !string->bytes) return nullptr;
    const uint8_t* b = string->bytes;
    const size_t n = size_t(string->length);
    try {
        std::string out;
        if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
            const bool big = b[0] == 0xFE;
            std::vector<Unit> units;
            for (size_t i = 2; i + 1 < n; i += 2) {
                // The units are put together by the byte order mark: 00 41 after FE FF and 41 00
                // after FF FE both give 0x0041, 'A'. The output loop splits them in the same
                // order.
                uint16_t u = big ? uint16_t(b[i] << 8 | b[i + 1]) : uint16_t(b[i + 1] << 8 | b[i]);
                units.push_back({ichar(u), u});
            }
            // With no match the caller gets none and keeps its own string, so nothing is
            // re-encoded without need.
            if (!redactAll(&units, records, count)) return nullptr;
            out.assign(reinterpret_cast<const char*>(b), 2);
            for (const Unit& u : units) {
                const char hi = char(u.raw >> 8), lo = char(u.raw & 0xFF);
                out.push_back(big ? hi : lo);
                out.push_back(big ? lo : hi);
            }
            // An odd last byte stays as it was.
            if (n % 2) out.push_back(char(b[n - 1]));
        } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            // The three mark bytes are left out of matching and put back in front of the new body.
            std::vector<Unit> units = unitsOf(fromUTF8(b + 3, n - 3));
            if (!redactAll(&units, records, count)) return nullptr;
            std::string body;
            if (!toUTF8(textOf(units), &body)) return nullptr;
            out.assign(reinterpret_cast<const char*>(b), 3);
            out += body;
        } else {
            std::vector<Unit> units;
            units.reserve(n);
            // Matching uses the Unicode letter, while the byte itself is kept for output, so no
            // way back from Unicode to PDFDocEncoding is needed; the inserted 'X' has the same
            // code in both.
            for (size_t i = 0; i < n; i++) units.push_back({dpPDFDocToUnicode(b[i]), b[i]});
            if (!redactAll(&units, records, count)) return nullptr;
            for (const Unit& u : units) out.push_back(char(u.raw));
        }
        DPSTRING* result = dpStringCreate(nullptr, out.data(), out.size());
        if (!result) return nullptr;
        // The new string keeps the notation flag of the one it replaces.
        result->hex = string->hex;
        return result;
    } catch (const std::bad_alloc&) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpRedactString");
        return nullptr;
    }
}

uint8_t* dpRedactUTF8Alloc(const uint8_t* bytes, size_t length, const DPRedaction* records,
                           int32_t count, size_t* outLength) {
    if (outLength) *outLength = 0;
    if (!dpGetRedactMode() || !bytes || !records || count <= 0) return nullptr;
    try {
        std::vector<Unit> units = unitsOf(fromUTF8(bytes, length));
        if (!redactAll(&units, records, count)) return nullptr;
        std::string out;
        if (!toUTF8(textOf(units), &out)) return nullptr;
        // The extra byte holds a terminating zero, which outLength does not count.
        auto* block = static_cast<uint8_t*>(malloc(out.size() + 1));
        if (!block) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "dpRedactUTF8Alloc");
            return nullptr;
        }
        memcpy(block, out.data(), out.size());
        block[out.size()] = 0;
        if (outLength) *outLength = out.size();
        return block;
    } catch (const std::bad_alloc&) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpRedactUTF8Alloc");
        return nullptr;
    }
}
