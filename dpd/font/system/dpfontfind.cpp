// Fonts asked for by name: document fonts, installed faces and styles.
#include "dpd/font/system/dpfontfind.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpecnames.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"

namespace {

// Finds fonts by name, family or style in two lists, the document's own fonts and the installed
// faces. Names are reduced to lower-case keys by the normaliser, whose mode is one of these two
// strengths, and a list is scanned in order for an entry with the same key, which is then loaded.
// The general search tries both lists at kExact before either at kLoose, so an exact match in the
// second list beats a loose one in the first. The styled searches instead compare the family part
// and the bold and italic traits separately.
enum KeyStrength { kExact = 0, kLoose = 1 };

std::string lower(std::string s) {
    for (char& c : s) c = char(tolower(uint8_t(c)));
    return s;
}

// The key of a requested name.
std::string keyOf(const char* name, int strength) {
    // The name must not be null here; callers test it first. The buffer relies on normalising
    // never lengthening the name.
    std::vector<char> out(strlen(name) + 1);
    // Failure is reported as an empty key, which callers have to tell apart from a real one before
    // comparing.
    if (dpFontNormaliseName(nullptr, out.data(), name, nullptr, strength) != 0)
        return std::string();
    return lower(out.data());
}

// The key of a list entry (its font and family key help the normaliser).
std::string entryKeyOf(const DPFontList& e, int strength) {
    char out[DP_FONT_LIST_NAME_SIZE];
    if (dpFontNormaliseNameWithFamily(e.font, out, e.name, nullptr, strength, e.familyKey) != 0)
        return std::string();
    return lower(out);
}

// The family part of an entry: its family key, else the normaliser's.
std::string entryFamily(const DPFontList& e) {
    // The stored family key wins over a computed family, the same preference the styled search
    // applies to its entries.
    if (e.familyKey && e.familyKey[0]) return e.familyKey;
    char out[DP_FONT_LIST_NAME_SIZE];
    // Zeroed so that the text is empty if the normaliser succeeds without writing a family.
    char family[DP_FONT_FAMILY_MAX] = {};
    if (dpFontNormaliseName(nullptr, out, e.name, family, kLoose) != 0) return std::string();
    return family;
}

// A BaseFont that is not a name object is treated as absent, and the Name entry is tried next.
// None is a normal answer, for instance for a font without a dictionary.
const char* dictName(DPFont* font) {
    if (!font || !font->dict) return nullptr;
    DPObj* v = dpDictValue(font->dict, "BaseFont");
    if (!v || v->type != DP_NAME) v = dpDictValue(font->dict, "Name");
    return v && v->type == DP_NAME && v->u.name ? dpNameGetStr(v->u.name) : nullptr;
}

// The count is set to 0 before anything can fail, so a caller that loops up to it does nothing
// when there is no list.
DPFontList* documentList(DPDOC* doc, int32_t* count) {
    *count = 0;
    if (!doc || !doc->fontList) return nullptr;
    *count = doc->fontListCount;
    return doc->fontList;
}

// A list passed in keeps the caller's count; the count is overwritten only when the installed list
// is fetched instead.
DPFontList* installedOr(DPFontList* list, int32_t* count, DPDOC* doc) {
    if (list) return list;
    return dpFontFindInstalledList(doc, count);
}

bool isVandu(DPDict* dict) {
    DPObj* v = dpDictValue(dict, "VanduFont");
    return v && v->type == DP_BOOL;
}

// Looks in one list at one strength.
DPFont* findIn(DPDOC* doc, DPFontList* list, int32_t count, const char* name, int strength) {
    // Translates the strength into the loader's `exact` flag and lets callers pass on a missing
    // list without a test of their own.
    return list ? dpFontListLoadByName(doc, list, count, name, strength == kExact ? 1 : 0, nullptr,
                                       0)
                : nullptr;
}

// A family part as compared: its letters and digits, lower-cased (the
// normaliser leaves the separators that stood before the style words).
std::string familyForm(const std::string& family) {
    std::string out;
    // "Times New Roman-" and "TimesNewRoman" both become "timesnewroman". Bytes from 0x80 up are
    // kept, since otherwise a family written wholly in a non-Latin script would shrink to nothing.
    for (char c : family)
        if (isalnum(uint8_t(c)) || uint8_t(c) >= 0x80) out += char(tolower(uint8_t(c)));
    return out;
}

// An empty form equals nothing, not even another empty one; otherwise two families without usable
// characters would pass for the same.
bool familyEquals(const std::string& a, const std::string& b) {
    std::string x = familyForm(a);
    return !x.empty() && x == familyForm(b);
}

// The style of a name normalised with its style words.
int normalisedStyle(const char* name, DPFont* font) {
    std::string key = name ? name : "";
    std::vector<char> out(key.size() + 1);
    // When normalising fails the raw name is judged instead, so a style can still be read from it.
    if (!key.empty() && dpFontNormaliseName(nullptr, out.data(), key.c_str(), nullptr, kLoose) == 0)
        key = out.data();
    // The pointer is never null, even for an empty key, so the font's own dictionary name is not
    // consulted from here.
    return dpFontGetNameStyle(key.c_str(), font);
}

}  // namespace

// ---------------------------------------------------------------------------
// Styles

int dpFontGetNameStyle(const char* name, DPFont* font) {
    // The font matters only when no name is given; an empty name is still a name and is judged as
    // it stands.
    if (!name) name = dictName(font);
    if (!name) return DP_STYLE_REGULAR;
    bool bold = dpFontNameIsBold(nullptr, nullptr, name) != 0;
    bool italic = dpFontNameIsItalic(nullptr, nullptr, name) != 0;
    return (bold ? DP_STYLE_BOLD : 0) | (italic ? DP_STYLE_ITALIC : 0);
}

// A given name is judged as it is, while the font's own name is normalised first. The two paths
// can therefore read the same text differently.
int dpFontGetStyle(const char* name, DPFont* font) {
    if (name) return dpFontGetNameStyle(name, font);
    const char* own = dictName(font);
    if (!own) return DP_STYLE_REGULAR;
    return normalisedStyle(own, font);
}

// Styles are numbered 0 regular, 1 bold, 2 italic and 3 both; any other number is neither bold nor
// italic.
int dpFontStyleIsBold(int style) { return style == 1 || style == 3; }
int dpFontStyleIsItalic(int style) { return style == 2 || style == 3; }

const char* dpFontStyleName(int style) {
    switch (style) {
    case 0: return "Normal";
    case 1: return "Bold";
    case 2: return "Italic";
    case 3: return "Bold Italic";
    default: return "Unknown";
    }
}

// Asks for exactly the wanted style: a bold italic name does not satisfy 1 or 2, only 3. Any
// `wanted` outside 1 to 3 means regular, which a missing name without a font also satisfies.
int dpFontNameHasStyle(const char* name, DPFont* font, int wanted) {
    int style = dpFontGetNameStyle(name, font);
    bool bold = dpFontStyleIsBold(style), italic = dpFontStyleIsItalic(style);
    switch (wanted) {
    case 1: return bold && !italic;
    case 2: return italic && !bold;
    case 3: return bold && italic;
    default: return !bold && !italic;
    }
}

// ---------------------------------------------------------------------------
// Look-ups

DPFontList* dpFontFindInstalledList(DPDOC* doc, int32_t* count) {
    int32_t ignored = 0;
    if (!count) count = &ignored;
    *count = 0;
    // Installed fonts attached to the document take precedence over the shared cache, which also
    // serves calls without a document.
    if (doc && doc->installedFonts) return dpDocGetInstalledFontList(doc, count);
    return dpFontListLoadFromCache(doc, count);
}

DPFont* dpFontListLoadByName(DPDOC* doc, DPFontList* list, int32_t count, const char* name,
                             int exact, const uint16_t*, int32_t) {
    if (!doc || !list || !name || !name[0]) return nullptr;
    int strength = exact ? kExact : kLoose;
    std::string wanted = keyOf(name, strength);
    // Needed before the scan: an entry that fails to normalise has an empty key too and would
    // equal an empty wanted one.
    if (wanted.empty()) return nullptr;
    for (int32_t i = 0; i < count; i++) {
        if (entryKeyOf(list[i], strength) != wanted) continue;
        // A matching entry that does not load does not end the search; a later entry with the same
        // key may still do.
        if (DPFont* font = dpFontListLoadEntry(doc, &list[i])) return font;
    }
    return nullptr;
}

DPFont* dpDocFindFontByName(DPDOC* doc, const char* name) {
    int32_t count = 0;
    DPFontList* list = documentList(doc, &count);
    return findIn(doc, list, count, name, kExact);
}

DPFont* dpFontFindByNameInLists(DPDOC* doc, const char* name, int docFirst) {
    if (!doc || !name) return nullptr;
    int32_t docCount = 0, sysCount = 0;
    DPFontList* docList = documentList(doc, &docCount);
    DPFontList* sysList = dpFontFindInstalledList(doc, &sysCount);
    // Strength is the outer loop. With `docFirst` the order is document exact, installed exact,
    // document loose, installed loose; without it the lists swap places within each strength.
    for (int strength : {kExact, kLoose}) {
        DPFontList* first = docFirst ? docList : sysList;
        DPFontList* second = docFirst ? sysList : docList;
        int32_t firstCount = docFirst ? docCount : sysCount;
        int32_t secondCount = docFirst ? sysCount : docCount;
        if (DPFont* f = findIn(doc, first, firstCount, name, strength)) return f;
        if (DPFont* f = findIn(doc, second, secondCount, name, strength)) return f;
    }
    return nullptr;
}

DPFont* dpFontFindByName(DPDOC* doc, const char* name) {
    return dpFontFindByNameInLists(doc, name, 1);
}

// Unlike the general search, this one exhausts the installed list at both strengths before it
// looks at the document's fonts.
DPFont* dpFontFindInstalledFirst(DPDOC* doc, const char* name) {
    if (!doc || !name) return nullptr;
    int32_t count = 0;
    DPFontList* list = dpFontFindInstalledList(doc, &count);
    if (DPFont* f = findIn(doc, list, count, name, kExact)) return f;
    if (DPFont* f = findIn(doc, list, count, name, kLoose)) return f;
    // What this call adds is the document's list, since the installed one has just been tried at
    // both strengths.
    return dpFontFindByNameInLists(doc, name, 1);
}

DPFont* dpFontFindNextWithSameName(DPDOC* doc, DPFont* font) {
    // Only BaseFont is accepted here; the Name entry that other look-ups fall back on is not used.
    DPObj* v = font && font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
    const char* base = v && v->type == DP_NAME && v->u.name ? dpNameGetStr(v->u.name) : nullptr;
    if (!doc || !base) return nullptr;
    std::string wanted = keyOf(base, kLoose);
    // Scans one list for the next entry with the wanted key, either whole or from just behind the
    // font. For a font at index 3 the scan begins at 4, which keeps the font from being its own
    // successor.
    auto after = [&](DPFontList* list, int32_t count, bool all) -> DPFont* {
        int32_t start = 0;
        if (!all) {
            int32_t at = -1;
            for (int32_t i = 0; i < count && at < 0; i++)
                if (list[i].font == font) at = i;
            start = at + 1;
        }
        for (int32_t i = start; i < count; i++) {
            if (entryKeyOf(list[i], kLoose) != wanted) continue;
            if (DPFont* f = dpFontListLoadEntry(doc, &list[i])) return f;
        }
        return nullptr;
    };
    int32_t docCount = 0, sysCount = 0;
    DPFontList* docList = documentList(doc, &docCount);
    bool inDoc = false;
    for (int32_t i = 0; docList && i < docCount; i++)
        if (docList[i].font == font) inDoc = true;
    // A font of the document goes on through the rest of that list before the installed one. A
    // font from elsewhere skips the document's list, so stepping on from an installed face does
    // not lead back into the document.
    if (inDoc)
        if (DPFont* f = after(docList, docCount, false)) return f;
    DPFontList* sysList = dpFontFindInstalledList(doc, &sysCount);
    if (!sysList) return nullptr;
    bool inSys = false;
    for (int32_t i = 0; i < sysCount; i++)
        if (sysList[i].font == font) inSys = true;
    // A font that is not in the installed list has no position there, so the whole list is
    // searched for it.
    return after(sysList, sysCount, !inSys);
}

DPFont* dpSystemFontLoad(DPFontList* list, int32_t count, DPDOC* doc, const char* name,
                         int normalised) {
    return dpSystemFontLoadByName(list, count, doc, name, normalised, 1);
}

DPFont* dpSystemFontLoadByPath(DPFontList* list, int32_t count, DPDOC* doc, const char* path) {
    if (!doc || !path) return nullptr;
    list = installedOr(list, &count, doc);
    // The first entry with this path decides: its load result is answered even when it is none,
    // with no further entry tried.
    for (int32_t i = 0; list && i < count; i++)
        if (list[i].filePath && kvnStrcasecmp(list[i].filePath, path) == 0)
            return dpFontListLoadEntry(doc, &list[i]);
    return nullptr;
}

DPFont* dpDocFindFontByFamilyStyle(DPDOC* doc, const char* family, int style, int vanduOnly) {
    int32_t count = 0;
    DPFontList* list = documentList(doc, &count);
    if (!list || !family) return nullptr;
    for (int32_t i = 0; i < count; i++) {
        const DPFontList& e = list[i];
        if (!familyEquals(entryFamily(e), family)) continue;
        // The style must be equal, so a bold italic entry is not an answer to a request for bold.
        if (normalisedStyle(e.name, nullptr) != style) continue;
        if (vanduOnly && !isVandu(e.fontDict)) continue;
        // Answers the font the entry already holds; nothing is loaded by this search.
        return e.font;
    }
    return nullptr;
}

DPFont* dpSystemFontLoadStyled(DPFontList* list, int32_t count, DPDOC* doc, const char* family,
                               int style) {
    if (!doc || !family || !family[0]) return nullptr;
    // A family known under another name is replaced by its installed name before the list is
    // scanned.
    if (const char* installed = dpECNameToInstalled(family)) family = installed;
    list = installedOr(list, &count, doc);
    for (int32_t i = 0; list && i < count; i++) {
        if (!familyEquals(entryFamily(list[i]), family)) continue;
        // Loading comes before the style test because the style is read from the loaded font's own
        // dictionary name, not from the list entry. Every entry of the family is therefore loaded
        // until one fits.
        DPFont* font = dpFontListLoadEntry(doc, &list[i]);
        if (font && normalisedStyle(dictName(font), nullptr) == style) return font;
    }
    return nullptr;
}

// With `found` given this is an availability test, and callers must read *found rather than the
// result: for an installed face it sets 1 and still answers none. Without `found` the installed
// face is loaded and answered.
DPFont* dpDocFindStyledFont(DPDOC* doc, DPFont* font, int wanted, int* found) {
    if (found) *found = 0;
    const char* name = dictName(font);
    if (!doc || !name) return nullptr;
    std::vector<char> norm(strlen(name) + 1);
    char family[DP_FONT_FAMILY_MAX] = {};
    if (dpFontNormaliseName(nullptr, norm.data(), name, family, kLoose) != 0) return nullptr;
    // A font that already has the wanted style is its own answer, and neither list is searched.
    if (dpFontNameHasStyle(norm.data(), nullptr, wanted)) {
        if (found) *found = 1;
        return font;
    }
    // An entry qualifies when its family equals the font's and its normalised name has exactly the
    // wanted style; one that cannot be normalised is passed over.
    auto hit = [&](const DPFontList& e) {
        char key[DP_FONT_LIST_NAME_SIZE];
        char entryFamilyText[DP_FONT_FAMILY_MAX] = {};
        if (dpFontNormaliseNameWithFamily(e.font, key, e.name, entryFamilyText, kLoose,
                                          e.familyKey) != 0)
            return false;
        const char* f = e.familyKey && e.familyKey[0] ? e.familyKey : entryFamilyText;
        return familyEquals(f, family) && dpFontNameHasStyle(key, nullptr, wanted);
    };
    int32_t docCount = 0;
    DPFontList* docList = documentList(doc, &docCount);
    for (int32_t i = 0; docList && i < docCount; i++) {
        // A document entry that holds no font yet is passed over rather than loaded.
        if (!hit(docList[i]) || !docList[i].font) continue;
        if (found) *found = 1;
        return docList[i].font;
    }
    int32_t sysCount = 0;
    DPFontList* sysList = dpFontFindInstalledList(doc, &sysCount);
    for (int32_t i = 0; sysList && i < sysCount; i++) {
        if (!hit(sysList[i])) continue;
        if (found) {
            *found = 1;  // an availability test loads nothing
            return nullptr;
        }
        if (DPFont* f = dpSystemFontLoadByName(sysList, sysCount, doc, sysList[i].name, 0, 1))
            return f;
    }
    return nullptr;
}

DPFont** dpSystemFontGetMatchingFontsArray(DPDOC* doc, int32_t* outCount, const char* name,
                                           DPFontList* list, int32_t count, int exact, int boldMode,
                                           int italicMode) {
    int32_t ignored = 0;
    if (!outCount) outCount = &ignored;
    *outCount = 0;
    if (!doc || !list || !name) return nullptr;
    auto key = [exact](const char* text) {
        // In exact mode the raw text is compared, case included; otherwise the loose key, which
        // ignores case.
        std::string k = exact ? std::string(text) : keyOf(text, kLoose);
        KVNOwned<ichar, free> units(utf8toistrAlloc(k.c_str()));
        std::u16string u;
        for (const ichar* p = units.get(); p && *p; p++) u += char16_t(*p);
        return u;
    };
    std::u16string wanted = key(name);
    auto passes = [&](const DPFontList& e) {
        if (key(e.name) != wanted) return false;
        // -1 switches the style test off altogether, and `italicMode` is not looked at then.
        if (boldMode == -1) return true;
        DPFontDescValues values{};
        const DPFontDescValues* desc = nullptr;
        // The descriptor is handed over only if the font has one, so that zero flags and a zero
        // angle are not mistaken for real values.
        if (e.font && e.font->dict && dpDictValueDict(e.font->dict, "FontDescriptor")) {
            values.flags = e.font->descriptorFlags;
            values.italicAngle = e.font->italicAngle;
            desc = &values;
        }
        bool bold = dpFontNameIsBold(nullptr, desc, e.name) != 0;
        bool italic = dpFontNameIsItalic(nullptr, desc, e.name) != 0;
        // A mode other than 1 excludes the trait instead of ignoring it: 1 and 0 select bold faces
        // that are not italic, 0 and 0 regular ones.
        if (boldMode == 1 && italicMode == 1) return bold && italic;
        if (boldMode == 1) return bold && !italic;
        if (italicMode == 1) return italic && !bold;
        return !bold && !italic;
    };
    // Matches are collected as indexes first, so the array can be sized and allocated before any
    // font is loaded.
    std::vector<int32_t> passing;
    for (int32_t i = 0; i < count; i++)
        if (passes(list[i])) passing.push_back(i);
    if (passing.empty()) return nullptr;
    auto* fonts = static_cast<DPFont**>(
        kvnMalloc(passing.size() * sizeof(DPFont*), "dpSystemFontGetMatchingFontsArray"));
    if (!fonts) return nullptr;
    // Each slot takes whatever its load gives, so it may be none; the count is of matching
    // entries, not of loaded fonts. The new array belongs to the caller.
    for (size_t k = 0; k < passing.size(); k++)
        fonts[k] = dpFontListLoadEntry(doc, &list[passing[k]]);
    *outCount = int32_t(passing.size());
    return fonts;
}

DPFont** dpDocGetMatchingFontsArray(DPDOC* doc, int32_t* outCount, const char* name, int exact,
                                    int boldMode, int italicMode) {
    int32_t count = 0;
    DPFontList* list = documentList(doc, &count);
    return dpSystemFontGetMatchingFontsArray(doc, outCount, name, list, count, exact, boldMode,
                                             italicMode);
}

int dpFontCompareNormalisedNames(DPFont* a, DPFont* b) {
    const char* x = dictName(a);
    const char* y = dictName(b);
    if (!x || !y) return 0;
    std::string kx = keyOf(x, kExact), ky = keyOf(y, kExact);
    // Two names that both fail to normalise have equal empty keys, and the test for emptiness
    // keeps them from comparing as the same.
    return !kx.empty() && kx == ky ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The installed face for a font record being built

DPFont* dpFontFindInstalledByName(DPDOC* doc, const char* name, int exact) {
    if (!doc || !name) return nullptr;
    int32_t count = 0;
    // Reads the cache directly, so installed fonts attached to the document are not preferred here
    // as they are in the other searches.
    DPFontList* list = dpFontListLoadFromCache(doc, &count);
    if (!list || count <= 0) return nullptr;
    // Room for 100 bytes and the terminator; snprintf cuts a longer name and still terminates it.
    char wanted[101];
    snprintf(wanted, sizeof wanted, "%s", name);
    char converted[101];
    // The name is replaced only if it converts and the converted form has an installed name;
    // otherwise the original is searched for.
    if (dpFontNameConvertCJK(converted, name, sizeof converted))
        if (const char* installed = dpECNameToInstalled(converted))
            snprintf(wanted, sizeof wanted, "%s", installed);
    std::string key = keyOf(wanted, kLoose);
    // Very short keys and bare style words are refused because the containment test below would
    // find them inside unrelated faces, as "bold" is in many names.
    if (key.size() <= 2) return nullptr;
    for (const char* w : {"bold", "italic", "bolditalic", "black"})
        if (key == w) return nullptr;
    // Alias entries stand for other faces: a font record keeps its own
    // metrics rather than take a look-alike's.
    int32_t chosen = -1;
    size_t best = 0;
    for (int32_t i = 0; i < count; i++) {
        if (list[i].alias) continue;
        std::string k = entryKeyOf(list[i], kLoose);
        if (k == key) {
            chosen = i;
            break;
        }
        // Among keys that contain the wanted one the shortest wins, the earlier on equal length.
        // For "arial", "arialblack" (10) replaces "arialnarrow" (11), but a later entry that is
        // exactly "arial" still beats both and ends the scan. The test on `chosen` admits the
        // first candidate, as no length is below the initial 0.
        if (!exact && k.find(key) != std::string::npos && (chosen < 0 || k.size() < best)) {
            chosen = i;
            best = k.size();
        }
    }
    if (chosen < 0) return nullptr;
    // Only the chosen entry is loaded; if that fails the answer is none, and the runner-up is not
    // tried.
    return dpFontListLoadEntry(doc, &list[chosen]);
}
