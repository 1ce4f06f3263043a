// Replacement fonts chosen by language and style.
#include "dpd/font/system/dpfontclassify.h"

#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/font/dpfont.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_cstr.h"

namespace {

// Chooses a replacement font name out of a font list, first by language and then by style. The
// table maps a language to families, each family is looked up as one run of neighbouring list
// entries, and the runs are gathered as candidates; when that gives nothing, the remaining Noto
// entries take their place. Candidates are then compared by bit masks read from their names, an
// equal mask first and the closest one otherwise. The helpers pass fresh arrays of pointers into
// the caller's list, so the chosen name lives as long as that list. The run search needs the list
// sorted by name.
struct LanguageRule {
    const char* code;  // none for the rules of no language
    const char* language;
    const char* family;
    const char* region;
};

// One rule per family (and per region) in the order of choice; the class
// and region columns are carried but not consulted.
const LanguageRule kRules[] = {
    {nullptr, nullptr, "Noto Sans Mono", nullptr},
    {nullptr, nullptr, "Noto Serif Regular", nullptr},
    {nullptr, nullptr, "Noto Sans Regular", nullptr},
    {"am", "Amharic", "Noto Serif Ethiopic", nullptr},
    {"am", "Amharic", "Noto Sans Ethiopic", nullptr},
    {"ar", "Arabic", "Noto Sans Arabic", nullptr},
    {"as", "Assamese", "Noto Sans Bengali", nullptr},
    {"bn", "Bengali", "Noto Serif Bengali", nullptr},
    {"bn", "Bengali", "Noto Serif Bengali", "bd"},
    {"bn", "Bengali", "Noto Serif Bengali", "in"},
    {"bn", "Bengali", "Noto Sans Bengali", nullptr},
    {"bn", "Bengali", "Noto Sans Bengali", "bd"},
    {"bn", "Bengali", "Noto Sans Bengali", "in"},
    {"yue", "Cantonese (Traditional)", "Noto Sans Mono CJK TC", nullptr},
    {"yue", "Cantonese (Traditional)", "Noto Serif CJK TC", nullptr},
    {"yue", "Cantonese (Traditional)", "Noto Sans CJK TC", nullptr},
    {"zh-Hant", "Chinese (Traditional)", "Noto Sans Mono CJK TC", nullptr},
    {"zh-Hant", "Chinese (Traditional)", "Noto Serif CJK TC", nullptr},
    {"zh-Hant", "Chinese (Traditional)", "Noto Sans CJK TC", nullptr},
    {"zh-Hans", "Chinese (Simplified)", "Noto Serif CJK SC", "cn"},
    {"zh-Hans", "Chinese (Simplified)", "Noto Sans CJK SC", "cn"},
    {"gu", "Gujarati", "Noto Serif Gujarati", nullptr},
    {"gu", "Gujarati", "Noto Sans Gujarati", nullptr},
    {"he", "Hebrew", "Noto Serif Hebrew", nullptr},
    {"he", "Hebrew", "Noto Sans Hebrew", nullptr},
    {"hi", "Hindi", "Noto Serif Devanagari", nullptr},
    {"hi", "Hindi", "Noto Serif Devanagari", "in"},
    {"hi", "Hindi", "Noto Sans Devanagari", nullptr},
    {"hi", "Hindi", "Noto Sans Devanagari", "in"},
    {"iu", "Inuktituk", "Noto Sans Canadian Aboriginal", nullptr},
    {"ja", "Japanese", "Noto Sans Mono CJK JP", nullptr},
    {"ja", "Japanese", "Noto Serif CJK JP", nullptr},
    {"ja", "Japanese", "Noto Sans CJK JP", nullptr},
    {"kn", "Kannada", "Noto Sans Kannada", nullptr},
    {"ko", "Korean", "Noto Sans Mono CJK KR", "kr"},
    {"ko", "Korean", "Noto Serif CJK KR", "kr"},
    {"ko", "Korean", "Noto Sans CJK KR", "kr"},
    {"ko", "KoreanHangul", "Noto Sans Mono CJK KR", nullptr},
    {"ko", "KoreanHangul", "Noto Serif CJK KR", nullptr},
    {"ko", "KoreanHangul", "Noto Sans CJK KR", nullptr},
    {"lo", "Lao", "Noto Sans Lao", nullptr},
    {"lo", "Lao", "Noto Serif Lao", nullptr},
    {"ml", "Malayalam", "Noto Serif Malayalam", nullptr},
    {"ml", "Malayalam", "Noto Sans Malayalam", nullptr},
    {"om", "Oromo", "Noto Serif Ethiopic", nullptr},
    {"om", "Oromo", "Noto Sans Ethiopic", nullptr},
    {"fa", "Persian", "Noto Sans Arabic", nullptr},
    {"pa", "Punjabi", "Noto Sans Gurmukhi", nullptr},
    {"prs", "Dari", "Noto Sans Arabic", nullptr},
    {"ps", "Pashto", "Noto Sans Arabic", nullptr},
    {"ta", "Tamil", "Noto Serif Tamil", nullptr},
    {"ta", "Tamil", "Noto Sans Tamil", nullptr},
    {"te", "Telugu", "Noto Serif Telugu", nullptr},
    {"te", "Telugu", "Noto Sans Telugu", nullptr},
    {"th", "Thai", "Noto Serif Thai", nullptr},
    {"th", "Thai", "Noto Sans Thai", nullptr},
    {"ti", "Tigrinya", "Noto Serif Ethiopic", nullptr},
    {"ti", "Tigrinya", "Noto Sans Ethiopic", nullptr},
    {"ur", "Urdu", "Noto Sans Arabic", nullptr},
};
// Ties the build to the table's length, so a rule added or dropped by accident stops compilation
// until this number is changed too.
static_assert(sizeof kRules / sizeof kRules[0] == 59, "the language table has 59 rules");

// The name normalised without its style words, lower case.
std::string familyKey(const char* name) {
    // An empty key stands for "matches nothing": the family search gives up on an empty wanted
    // key, and an empty entry key cannot contain a non-empty one.
    if (!name || !name[0]) return std::string();
    // Sized from the input, which relies on normalising never making a name longer.
    std::vector<char> out(strlen(name) + 1);
    if (dpFontNormaliseName(nullptr, out.data(), name, nullptr, 0) != 0) {
        kvnErrorClear();  // a name that does not normalise matches nothing
        return std::string();
    }
    std::string key = out.data();
    // The cast matters for bytes above 0x7F: tolower is undefined for a negative char.
    for (char& c : key) c = char(tolower(uint8_t(c)));
    return key;
}

// Asks for room for at least one pointer, so a count of zero does not depend on what the allocator
// does with zero bytes. The owner releases the block with free().
DPFontListEntry** newArray(size_t n) {
    return static_cast<DPFontListEntry**>(
        kvnMalloc((n ? n : 1) * sizeof(DPFontListEntry*), "dpFontClassify"));
}

// A new array of the pointers, or none for no pointers (and on failure).
DPFontListEntry** toArray(const std::vector<DPFontListEntry*>& v, int32_t* outCount) {
    *outCount = 0;
    if (v.empty()) return nullptr;
    DPFontListEntry** out = newArray(v.size());
    // The count is still 0 here, so a failed allocation looks to callers like an empty result.
    if (!out) return nullptr;
    memcpy(out, v.data(), v.size() * sizeof(DPFontListEntry*));
    *outCount = int32_t(v.size());
    return out;
}

// A missing entry counts as a name without style words, which lets the scoring loops ask for the
// bits before they test the pointer.
uint32_t bitsOf(const DPFontListEntry* e) { return e ? dpFontClassifyBits(e->name) : 0; }

int bitCount(uint32_t v) { return std::popcount(v); }

}  // namespace

// Patterns are tested independently, so one name can set several bits: "Noto Sans Mono SemiBold
// Italic" gives 0x1 + 0x40 + 0x200 + 0x100000 = 0x100241. Two spellings of one trait, such as
// "condensed" and "narrow", share a bit and so compare as equal.
uint32_t dpFontClassifyBits(const char* name) {
    static const struct {
        const char* pattern;
        uint32_t bit;
    } kPatterns[] = {{"mono", DP_CLASS_MONO},           {"serif", DP_CLASS_SERIF},
                     {"condensed", DP_CLASS_CONDENSED}, {"narrow", DP_CLASS_CONDENSED},
                     {"italic", DP_CLASS_ITALIC},       {"obliq", DP_CLASS_ITALIC},
                     {"wide", DP_CLASS_WIDE},           {"extended", DP_CLASS_WIDE},
                     {"extra", DP_CLASS_EXTRA},         {"semi", DP_CLASS_SEMI},
                     {"bold", DP_CLASS_BOLD},           {"thin", DP_CLASS_THIN},
                     {"light", DP_CLASS_LIGHT},         {"medium", DP_CLASS_MEDIUM},
                     {"black", DP_CLASS_BLACK}};
    uint32_t bits = 0;
    if (!name) return 0;
    for (const auto& p : kPatterns)
        if (kvnStrcasestr(name, p.pattern)) bits |= p.bit;
    return bits;
}

// Answers a run as start and length: if entries 4, 5 and 6 match and 7 does not, the result is 4
// with *run 3, and a match at 9 is not seen. Callers index the list from these two numbers, so the
// list must keep its order in between.
int32_t findFontsByFamily(DPFontListEntry** entries, int32_t count, const char* family,
                          int32_t* run) {
    int32_t ignored = 0;
    if (!run) run = &ignored;
    *run = 0;
    // The family passes through the same normaliser as the entry names, so both sides of the
    // comparison have the same form.
    std::string wanted = familyKey(family);
    if (!entries || wanted.empty()) return -1;
    int32_t first = -1;
    for (int32_t i = 0; i < count; i++) {
        DPFontListEntry* e = entries[i];
        if (!e || !e->name[0]) continue;
        // Containment rather than equality: an entry whose family name is longer but includes the
        // wanted one belongs to the run as well.
        bool match = familyKey(e->name).find(wanted) != std::string::npos;
        if (match) {
            if (first < 0) first = i;
            ++*run;
        } else if (first >= 0) {
            break;
        }
    }
    return first;
}

// Rules that repeat a family for another region add its run again. For "bn", two serif entries and
// one sans entry give 3 x 2 + 3 x 1 = 9 pointers. The repeats do not change the final choice,
// because the first of equally good candidates is kept.
DPFontListEntry** classifyByLanguage(DPFontListEntry** entries, int32_t count, const char* language,
                                     int32_t* outCount) {
    int32_t ignored = 0;
    if (!outCount) outCount = &ignored;
    *outCount = 0;
    if (!entries || !language || !language[0]) return nullptr;
    std::vector<DPFontListEntry*> found;
    for (const LanguageRule& r : kRules) {
        // Rules of no language have null strings in both columns and must be passed over before
        // the comparisons.
        if (!r.code) continue;
        if (kvnStrcasecmp(r.code, language) != 0 && kvnStrcasecmp(r.language, language) != 0)
            continue;
        int32_t run = 0;
        int32_t at = findFontsByFamily(entries, count, r.family, &run);
        for (int32_t k = 0; at >= 0 && k < run; k++) found.push_back(entries[at + k]);
    }
    return toArray(found, outCount);
}

// Works by exclusion: it first flags the list positions claimed by any language rule, then
// collects the unflagged Noto entries in list order. This keeps a face made for one script from
// standing in for general text.
DPFontListEntry** classifyNotoFonts(DPFontListEntry** entries, int32_t count, int32_t* outCount) {
    int32_t ignored = 0;
    if (!outCount) outCount = &ignored;
    *outCount = 0;
    if (!entries) return nullptr;
    // A negative count is taken as zero, since converting it to size_t would ask for an enormous
    // vector.
    std::vector<bool> ofLanguage(size_t(count > 0 ? count : 0), false);
    for (const LanguageRule& r : kRules) {
        if (!r.code) continue;
        int32_t run = 0;
        int32_t at = findFontsByFamily(entries, count, r.family, &run);
        for (int32_t k = 0; at >= 0 && k < run; k++) ofLanguage[size_t(at + k)] = true;
    }
    std::vector<DPFontListEntry*> found;
    for (int32_t i = 0; i < count; i++)
        if (entries[i] && !ofLanguage[size_t(i)] && kvnStrcasestr(entries[i]->name, "noto"))
            found.push_back(entries[i]);
    return toArray(found, outCount);
}

// Equality is strict both ways: an extra trait disqualifies an entry just as a missing one does.
// With `bits` 0 only names without any of the patterns pass. List order is kept.
DPFontListEntry** classifyFilterByBits(DPFontListEntry** entries, int32_t count, uint32_t bits,
                                       int32_t* outCount) {
    int32_t ignored = 0;
    if (!outCount) outCount = &ignored;
    *outCount = 0;
    std::vector<DPFontListEntry*> found;
    for (int32_t i = 0; entries && i < count; i++)
        if (entries[i] && bitsOf(entries[i]) == bits) found.push_back(entries[i]);
    return toArray(found, outCount);
}

// Wanted serif, bold and italic (0x242), a serif bold name scores 2 with 2 bits of its own, a
// serif bold condensed one scores 2 with 3, and a sans italic one scores 1; the first wins.
const char* classifyBestByBits(DPFontListEntry** entries, int32_t count, uint32_t bits) {
    if (!entries) return nullptr;
    // The mono bit is a condition in both passes, not merely a point in the score, so a monospaced
    // face never replaces a proportional one or the reverse.
    uint32_t mono = bits & DP_CLASS_MONO;
    int32_t best = -1;
    int bestScore = 0, bestOwn = 0;
    for (int32_t i = 0; i < count; i++) {
        uint32_t b = bitsOf(entries[i]);
        if (!entries[i] || (b & DP_CLASS_MONO) != mono || (bits & b) == 0) continue;
        int score = bitCount(bits & b), own = bitCount(b);
        // Both comparisons are strict, so a full tie leaves the earlier candidate in place and the
        // order of the language table decides.
        if (best < 0 || score > bestScore || (score == bestScore && own < bestOwn)) {
            best = i;
            bestScore = score;
            bestOwn = own;
        }
    }
    // Reached when no candidate shares a bit, which is certain when `bits` is 0. The plainest name
    // is taken then, as the one that adds the fewest unwanted traits.
    if (best < 0) {
        for (int32_t i = 0; i < count; i++) {
            uint32_t b = bitsOf(entries[i]);
            if ((b & DP_CLASS_MONO) != mono) continue;
            if (best < 0 || bitCount(b) < bestOwn) {
                best = i;
                bestOwn = bitCount(b);
            }
        }
    }
    return best >= 0 && entries[best] ? entries[best]->name : nullptr;
}

// Style is considered only within the candidates already chosen by language, so a font of the
// right language with a poor style match beats a better styled general one.
const char* dpFontClassifyChooseFont(DPFontListEntry* entries, int32_t count, const char* name,
                                     const char* language) {
    if (!entries || count <= 0) return nullptr;
    std::vector<DPFontListEntry*> all;
    // Pointers to the caller's own entries, not copies: the answered name must outlast the arrays
    // freed below.
    for (int32_t i = 0; i < count; i++) all.push_back(&entries[i]);
    int32_t n = 0;
    DPFontListEntry** candidates = nullptr;
    if (language && language[0]) candidates = classifyByLanguage(all.data(), count, language, &n);
    // Covers a missing language, one the table does not know, and one whose families are not in
    // the list.
    if (n == 0) {
        free(candidates);
        candidates = classifyNotoFonts(all.data(), count, &n);
    }
    if (n == 0) {
        free(candidates);
        return nullptr;
    }
    // Without a name the mask is 0, which favours a candidate whose name has no style pattern.
    uint32_t wanted = dpFontClassifyBits(name);
    int32_t exact = 0;
    DPFontListEntry** same = classifyFilterByBits(candidates, n, wanted, &exact);
    // The count is tested first because the filter answers no array at all when nothing is equal.
    const char* chosen = exact > 0 ? same[0]->name : classifyBestByBits(candidates, n, wanted);
    free(same);
    free(candidates);
    return chosen;
}
