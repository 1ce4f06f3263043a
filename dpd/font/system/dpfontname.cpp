// Font names: reading them, the style and symbol tests, family names and
// normalisation.
#include "dpd/font/system/dpfontname.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dpecnames.h"
#include "dpd/font/dpfont.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"

namespace {

// Reads a font's name from its dictionary and draws conclusions from the words in it: bold,
// italic, symbolic, the family, and a normalised form. getFontDictName supplies the raw name,
// trying non-ASCII bytes as Chinese or Japanese text; dpFontNormaliseNameWithFamily then cleans
// it, asking dpFontGetFamilyName for the family unless one is given. The bold, italic and family
// tests use the word lists of the family-names file when it loads, and fixed English words
// otherwise. Answers are kept in the font record (boldState, italicState, familyName) and, for
// families, in a map per thread, so they outlast a change of the name.
constexpr uint32_t kForceBold = 0x40000;
// The converted name is compared as UTF-8 in a block of this size.
constexpr size_t kConvertedMax = 512;

// The cast matters: isalnum is undefined for negative values, which bytes from 0x80 up are where
// char is signed.
bool isAlnum(char c) { return isalnum(uint8_t(c)) != 0; }

bool isAscii(const char* s) {
    for (; *s; s++)
        if (uint8_t(*s) >= 0x80) return false;
    return true;
}

void copyBounded(char* out, size_t size, const char* text) {
    if (!out || !size) return;
    // One byte is kept back for the terminator, so a size of 5 stores "Aria" for "Arial".
    size_t n = std::min(strlen(text), size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

// Contains, ignoring case (ASCII).
bool containsNoCase(const char* text, const char* word) {
    return cstrcasestr(text, word) != nullptr;
}

// The family-names file's lists, or none when there is no file.
DPFontWord** familyWords() {
    // Static, so the array keeps its address between calls; deriveFamily therefore compares the
    // three pointers inside it as well.
    static DPFontWord* lists[3];
    if (dpLoadFontFamilyNames(&lists[0], &lists[1], &lists[2]) != 0) return nullptr;
    return lists;
}

// The name as UTF-16 units; a name that is not UTF-8 keeps its bytes as
// Latin-1 units.
std::vector<ichar> toUnits(const char* name) {
    std::vector<ichar> units(size_t(utf8len(name)) + 1, 0);
    utf8toistr(units.data(), name);
    return units;
}

// Whether one word of the list occurs in the units (any case), from `from`.
bool listOccurs(const DPFontWord* list, const ichar* units, size_t from) {
    if (!list) return false;
    size_t n = 0;
    while (units[n]) n++;
    // Keeps the search from starting past the terminator, as an empty name searched from 1 would.
    if (from >= n) return false;
    for (const DPFontWord* w = list; w->text; w++)
        if (w->length > 0 && istrcasestr(units + from, w->text)) return true;
    return false;
}

// The word-removal rule over one list: at most one word goes.
void removeOneWord(std::vector<ichar>& name, const DPFontWord* list) {
    if (!list) return;
    static const ichar kBold[] = {'B', 'o', 'l', 'd', 0};
    static const ichar kItalic[] = {'I', 't', 'a', 'l', 'i', 'c', 0};
    for (const DPFontWord* w = list; w->text; w++) {
        if (w->length <= 0) continue;
        // Only the first place where a word occurs is examined; if it fails the tests below, the
        // next word of the list is tried.
        ichar* found = istrcasestr(name.data(), w->text);
        if (!found) continue;
        size_t at = size_t(found - name.data());
        bool keeps = istrcmp(w->text, kBold) == 0 || istrcmp(w->text, kItalic) == 0;
        // A word glued to the text before it counts as part of a longer name, except for Bold and
        // Italic: "It" stays in "Digital", while "ArialBold" loses Bold.
        if (at > 0 && icisalnum(name[at - 1]) && !keeps) continue;
        size_t end = at + size_t(w->length);
        if (!name[end]) {
            name[at] = 0;
            return;
        }
        // The word must also end cleanly, or be followed by a capital MT: "Arial-BoldMT" becomes
        // "Arial-MT".
        if (!icisalnum(name[end]) || (name[end] == 'M' && name[end + 1] == 'T')) {
            size_t len = end;
            while (name[len]) len++;
            // The ranges overlap, which std::copy allows here because the target starts before the
            // source. The + 1 brings the terminator along.
            std::copy(name.begin() + long(end), name.begin() + long(len) + 1,
                      name.begin() + long(at));
            return;
        }
    }
}

// Removes the first occurrence of the word, ignoring case (ASCII).
void removeFirst(std::string& s, const char* word) {
    if (char* at = cstrcasestr(s.c_str(), word)) s.erase(size_t(at - s.c_str()), strlen(word));
}

// "*2" at the end, then a "+xxxx" suffix.
void cutSuffixes(std::string& s) {
    // "Arial*2" and "Arial+1234" both become "Arial". The order counts: "Arial+1234*2" loses both
    // endings, "Arial*2+1234" only the last. The size tests keep a name from being emptied.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, "*2") == 0) s.resize(s.size() - 2);
    if (s.size() > 6 && s[s.size() - 5] == '+') s.resize(s.size() - 5);
}

void dropLeadingNonAlnum(std::string& s) {
    size_t i = 0;
    while (i < s.size() && !isAlnum(s[i])) i++;
    s.erase(0, i);
}

bool endsWith(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The family name without the cache.
bool deriveFamilyOnce(const char* name, std::string& out) {
    std::string s;
    if (DPFontWord** lists = familyWords()) {
        std::vector<ichar> units = toUnits(name);
        for (int i = 0; i < 3; i++) removeOneWord(units, lists[i]);
        char utf8[100];
        // A name that does not convert is answered whole, and false keeps dpFontGetFamilyName from
        // storing it in the font.
        if (!istrtoUTF8(utf8, int(sizeof utf8), units.data())) {
            out = name;
            return false;
        }
        s = utf8;
    } else {
        s = name;
        // Longer words come before their parts: with "It" ahead of "-It", the hyphen would be left
        // behind.
        for (const char* word :
             {"Regular", "Oblique", "BoldIt", "Italic", "Roman", "Bold", "Book", "-It", "It"})
            removeFirst(s, word);
    }
    cutSuffixes(s);
    dropLeadingNonAlnum(s);
    if (s.size() > 2 && endsWith(s, "MT")) {
        s.resize(s.size() - 2);
        // The + 2 restores the length before MT went. Without lists "TimesNewRomanPSMT" loses
        // Roman, MT and PS and gives "TimesNew", while a bare "PSMT" keeps its PS.
        if (s.size() + 2 >= 5 && endsWith(s, "PS")) s.resize(s.size() - 2);
    }
    out = s;
    return true;
}

// deriveFamilyOnce, remembered by name: a paragraph-style search derives
// the family of every listed font not yet loaded, for every style it
// compares, and the word search costs more than the rest of the look-up.
// The answers hold for the family-names lists they were made with.
bool deriveFamily(const char* name, std::string& out) {
    struct Answer {
        bool cacheable;
        std::string family;
    };
    // One map per thread, so a look-up needs no lock.
    static thread_local std::unordered_map<std::string, Answer> known;
    static thread_local DPFontWord** knownWith = nullptr;
    static thread_local DPFontWord* knownLists[3] = {};
    DPFontWord** lists = familyWords();
    const bool sameLists = lists == knownWith &&
                           (!lists || std::equal(lists, lists + 3, knownLists));
    // Answers made with other lists would be stale, so the map starts afresh; the size limit
    // bounds its memory in the same way.
    if (!sameLists || known.size() > 4096) {
        known.clear();
        knownWith = lists;
        for (int i = 0; i < 3; i++) knownLists[i] = lists ? lists[i] : nullptr;
    }
    if (auto it = known.find(name); it != known.end()) {
        out = it->second.family;
        return it->second.cacheable;
    }
    const bool cacheable = deriveFamilyOnce(name, out);
    // An uncacheable answer is remembered with its flag, so a hit repeats both results of the
    // derivation.
    known.emplace(name, Answer{cacheable, out});
    return cacheable;
}

// The name of a font dictionary: BaseFont, else Name.
int getFontDictName(DPDict* dict, char* out, size_t size) {
    if (!out || !size) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No buffer for the font name");
    out[0] = 0;
    if (!dict) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No font for the font name");
    DPObj* v = dpDictValue(dict, "BaseFont");
    if (!v || v->type != DP_NAME) v = dpDictValue(dict, "Name");
    // A dictionary without a usable name is no error: the answer is 0 with `out` empty.
    if (!v || v->type != DP_NAME || !v->u.name) return 0;
    const char* text = dpNameGetStr(v->u.name);
    // The conversion writes `out` only on success, so the name's own bytes are copied when neither
    // code page gives a listed name.
    if (!isAscii(text) && dpFontNameConvertCJK(out, text, size)) return 0;
    copyBounded(out, size, text);
    return 0;
}

// One code page's reading of a non-ASCII name, when it is a document name.
bool convertWith(const char* codePage, char* out, const char* name, size_t size) {
    KVNErrorKeeper kept;
    if (istrSetEncoding(codePage) != 0) {
        kvnErrorTolerate("a code page ICU lacks converts nothing");
        return false;
    }
    // Stands after the successful set, so the later returns close the encoding, and the first code
    // page is closed before the second is set.
    KVN_ON_EXIT { istrCloseEncoding(); };
    size_t n = strlen(name);
    if (n > size_t(KVN_CONV_BUFFER_UNITS) / 2) return false;  // no font name is that long
    ichar* units = istrFromEncoding(name, int(n));
    if (!units) {
        kvnErrorTolerate("bytes the code page does not read convert nothing");
        return false;
    }
    std::vector<ichar> compact;
    // White space is dropped only for the look-up; the answer keeps the spacing of the name.
    for (const ichar* p = units; *p; p++)
        if (!icisspace(*p)) compact.push_back(*p);
    compact.push_back(0);
    char utf8[kConvertedMax];
    if (!istrtoUTF8(utf8, int(sizeof utf8), compact.data())) return false;
    int listed = dpECNameIsDocumentName(utf8);
    // Bytes of one code page often decode in another too, so a clean conversion proves nothing;
    // the name must also be a listed one.
    if (listed != 1) return false;
    // A UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair four for its two
    // units, so this always has room.
    std::vector<char> whole(size_t(istrlen(units)) * 3 + 1);
    if (!istrtoUTF8(whole.data(), int(whole.size()), units)) return false;
    copyBounded(out, size, whole.data());
    return true;
}

}  // namespace

int dpFontGetName(DPFont* font, char* out, size_t size) {
    if (!font) {
        if (out && size) out[0] = 0;
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No font for the font name");
    }
    return getFontDictName(font->dict, out, size);
}

int dpFontDictGetName(DPDict* dict, char* out, size_t size) {
    return getFontDictName(dict, out, size);
}

int dpFontNameConvertCJK(char* out, const char* name, size_t size) {
    if (!out || !size || !name || isAscii(name)) return 0;
    // gb2312 goes first, so it wins for bytes that give a listed name in both code pages.
    if (convertWith("gb2312", out, name, size)) return 1;
    if (convertWith("Shift-JIS", out, name, size)) return 1;
    return 0;
}

int dpFontNameIsBold(DPFont* font, const DPFontDescValues* descriptor, const char* name) {
    // 0x40000 is the ForceBold bit of a PDF descriptor's Flags. It is tested before the cached
    // state and is not stored there.
    if (descriptor && (descriptor->flags & kForceBold)) return 1;
    if (!name) return 0;
    bool bold;
    // 0 means not yet tested, 1 not bold and 2 bold. Only the list or "bold" test is cached;
    // "demi", "black" and the MM weight are worked out on each call.
    if (font && font->boldState) {
        bold = font->boldState == 2;
    } else {
        if (DPFontWord** lists = familyWords()) {
            std::vector<ichar> units = toUnits(name);
            // The search starts at the second character, so a name that merely begins with a bold
            // word does not count.
            bold = listOccurs(lists[1], units.data(), 1);
        } else {
            bold = containsNoCase(name, "bold");
        }
        if (font) font->boldState = bold ? 2 : 1;
    }
    if (bold) return 1;
    if (containsNoCase(name, "demi") || containsNoCase(name, "black")) return 1;
    // For names with "MM" the first number anywhere in the name is taken as the weight:
    // "MyriadMM_700_600" gives 700 and is bold, 400 is not.
    if (!strstr(name, "MM")) return 0;
    const char* digit = name;
    while (*digit && !isdigit(uint8_t(*digit))) digit++;
    long weight = 0;
    // Stops once the weight passes 475, which settles the answer and keeps a long run of digits
    // from overflowing.
    for (; isdigit(uint8_t(*digit)) && weight <= 475; digit++)
        weight = weight * 10 + (*digit - '0');
    return weight > 475 ? 1 : 0;
}

int dpFontNameIsItalic(DPFont* font, const DPFontDescValues* descriptor, const char* name) {
    // The cached state (3 italic, 1 not) comes before the descriptor, so an angle given later does
    // not change an earlier answer by name.
    if (font && font->italicState) return font->italicState == 3 ? 1 : 0;
    if (descriptor && descriptor->italicAngle != 0) return 1;
    if (!name) return 0;
    bool italic;
    if (DPFontWord** lists = familyWords()) {
        std::vector<ichar> units = toUnits(name);
        italic = listOccurs(lists[2], units.data(), 0);
    } else {
        italic = containsNoCase(name, "italic") || containsNoCase(name, "oblique");
    }
    if (font) font->italicState = italic ? 3 : 1;
    return italic ? 1 : 0;
}

int dpFontNameIsSymbolic(const char* name, int flag) {
    if (flag) return 1;
    if (!name) return 0;
    for (const char* word : {"wingdings", "webdings", "symbol", "dingbats"})
        if (containsNoCase(name, word)) return 1;
    return 0;
}

int dpFontIsSymbolFont(DPFont* font) {
    // 100 bytes are enough: dpFontGetNormalisedName reads at most 99 characters, and normalising
    // only shortens them.
    char name[100];
    if (!font || dpFontGetNormalisedName(font, name) != 0) return 0;
    return dpFontNameIsSymbolic(name, 0);
}

const char* dpFontNameStripCopySuffix(const char* name) {
    if (!name) return nullptr;
    // Repeated endings all go: "Arial.1.1" becomes "Arial".
    std::string s = name;
    while (endsWith(s, ".1")) s.resize(s.size() - 2);
    // The local string ends with this call, so the answer has to be the text of a name object.
    DPName* interned = dpNameCreate(s.c_str());
    return interned ? dpNameGetStr(interned) : nullptr;
}

void dpFontGetFamilyName(DPFont* font, char* out, const char* name) {
    if (!out) return;
    // A family already stored in the font wins, and `name` is then ignored. `out` needs room for
    // DP_FONT_FAMILY_MAX bytes.
    if (font && font->familyName[0]) {
        copyBounded(out, DP_FONT_FAMILY_MAX, font->familyName);
        return;
    }
    std::string family;
    bool cache = deriveFamily(name ? name : "", family);
    copyBounded(out, DP_FONT_FAMILY_MAX, family.c_str());
    if (font && cache) copyBounded(font->familyName, sizeof font->familyName, family.c_str());
}

int dpFontNormaliseNameWithFamily(void* context, char* out, const char* name, char* family,
                                  int styleFlag, const char* givenFamily) {
    if (!out || !name) {
        if (out) *out = 0;
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No name to normalise");
    }
    auto* font = static_cast<DPFont*>(context);
    const char* bare = stripSubsetPrefix(name);
    std::string s = bare;
    cutSuffixes(s);
    dropLeadingNonAlnum(s);
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return !isAlnum(c); }), s.end());
    // Punctuation is gone by now, so "Arial-Identity-H" reads "ArialIdentityH" here and becomes
    // "Arial".
    removeFirst(s, "identityh");
    // A name with no letters or digits, such as one of Chinese characters in the C locale, would
    // end up empty, so it is kept whole.
    if (s.empty()) s = bare;

    char fam[DP_FONT_FAMILY_MAX];
    if (givenFamily && givenFamily[0])
        copyBounded(fam, sizeof fam, givenFamily);
    else
        dpFontGetFamilyName(font, fam, bare);
    if (!fam[0]) copyBounded(fam, sizeof fam, bare);
    if (family) copyBounded(family, DP_FONT_FAMILY_MAX, fam);

    if (styleFlag) {
        size_t at = s.find(fam);
        if (at != std::string::npos) {
            size_t flen = strlen(fam);
            std::string styled = s.substr(0, flen);
            // PS and MT are dropped wherever they follow the family: with the family
            // "TimesNewRoman", "TimesNewRomanPSBoldMT" becomes "TimesNewRomanBold".
            for (size_t i = at + flen; i < s.size();) {
                if (s.compare(i, 2, "PS") == 0 || s.compare(i, 2, "MT") == 0) {
                    i += 2;
                    continue;
                }
                styled += s[i++];
            }
            s = styled;
        } else if (s.size() >= 4 && endsWith(s, "MT")) {
            // Without the family in the name only the ending is cut, so "CourierPSMT" gives
            // "Courier".
            s.resize(s.size() - (endsWith(s, "PSMT") ? 4 : 2));
        }
    }
    // Every step above only removes characters, so the name's room holds it.
    memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

int dpFontNormaliseName(void* context, char* out, const char* name, char* family, int flag) {
    return dpFontNormaliseNameWithFamily(context, out, name, family, flag, nullptr);
}

int dpFontGetNormalisedName(DPFont* font, char* out) {
    if (!out) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No buffer for the font name");
    out[0] = 0;
    char name[100];
    if (int rc = dpFontGetName(font, name, sizeof name)) return rc;
    return dpFontNormaliseName(font, out, name, nullptr, 1);
}
