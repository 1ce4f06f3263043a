// Fall-back fonts, substitutes and the large face for CID fonts.
#include "dpd/font/system/dpfallback.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpecnames.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontload.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_cstr.h"

namespace {

// Installed faces answer as Type 0 fonts: the loader's simple fonts carry
// the WinAnsi codes alone, so they could show none of the characters a
// fall-back is asked for beyond them.
constexpr int kInstalledSimple = 0;

// The loose key of a name: normalised with its style words, lower case.
std::string looseKey(const char* name) {
    if (!name || !name[0]) return std::string();
    std::vector<char> out(strlen(name) + 1);
    if (dpFontNormaliseName(nullptr, out.data(), name, nullptr, 1) != 0) return std::string();
    std::string key = out.data();
    for (char& c : key) c = char(tolower(uint8_t(c)));
    return key;
}

// The entry's font: its record, else the installed face or the document
// dictionary loaded; none with the error recorded.
DPFont* loadEntry(DPDOC* doc, DPFontList* entry, int keepSimple) {
    // An installed face that answers as a simple font (the record builders
    // load faces so for their metrics) is loaded again as a Type 0 font
    // when one is wanted, which then becomes the entry's record; symbol
    // faces stay simple whatever is asked.
    bool simple = entry->font && !(entry->font->kind & DP_FONT_CID_MASK);
    bool again = entry->filePath && simple && !keepSimple && !entry->symbolic &&
                 !dpFontNameIsSymbolic(entry->name, 0);
    if (entry->font && !again) return entry->font;
    if (entry->filePath) {
        DPFontLoadRequest r{};
        r.document = doc;
        r.list = entry;
        r.index = 0;
        r.keepSimple = keepSimple;
        if (entry->font) r.path = entry->filePath;  // past the entry's kept record
        return dpLoadFontFileFont(&r);
    }
    if (entry->fontDict) return entry->font = dpFontLoadFromDict(doc, entry->fontDict);
    KVN_FAIL(KVN_ERR_NOT_EXIST, "No font for '%s'", entry->name);
    return nullptr;
}

// Whether the font maps the character; *drawable whether it draws it. The
// error of a failed check goes no further.
bool maps(DPFont* font, int character, int byCode, int* drawable) {
    int visible = 1;
    int rc = dpFontCheckUnicodeChar(font, character, byCode, &visible, 0);
    kvnErrorClear();  // an absent character is an answer, not a failure
    if (drawable) *drawable = rc == 0 && visible;
    return rc == 0;
}

// The search over the entries of one name: calls `test` with each font that
// loads, in list order, until it answers true. A load that fails is passed
// over; when no font is answered, the last failure stays recorded.
template <typename Test>
DPFont* eachFontNamed(DPDOC* doc, DPFontList* list, int32_t count, const char* name, int keepSimple,
                      Test test) {
    if (!doc || !list || count <= 0 || !name) return nullptr;
    std::string key = looseKey(name);
    if (key.empty()) return nullptr;
    int failure = 0;
    char failureText[256] = {};
    for (int32_t i = 0; i < count; i++) {
        DPFontList& e = list[i];
        // The key of the entry's own name (an alias entry answers to its
        // alias, not to the family of the face behind it), made afresh: a
        // key kept in the entry may have been made before the built-in
        // fonts' names were known to the normaliser.
        if (looseKey(e.name) != key) continue;
        DPFont* font = loadEntry(doc, &e, keepSimple);
        if (!font) {
            failure = kvnErrorOr(KVN_ERR_NOT_EXIST);
            snprintf(failureText, sizeof failureText, "%s", kvnErrorText());
            kvnErrorClear();  // one damaged face must not hide the others
            continue;
        }
        if (test(font)) return font;
    }
    if (failure) KVN_FAIL(failure, "%s", failureText);
    return nullptr;
}

const char* baseFontOf(DPFont* font) {
    DPObj* v = font && font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
    return v && v->type == DP_NAME && v->u.name ? dpNameGetStr(v->u.name) : nullptr;
}

// The name normalised with its style words, in `out`.
bool normalisedName(const char* name, std::string* out) {
    std::vector<char> text(strlen(name) + 1);
    if (dpFontNormaliseName(nullptr, text.data(), name, nullptr, 1) != 0) return false;
    *out = text.data();
    return true;
}

// The document's font list (built when needed) and the installed list.
DPFontList* documentList(DPDOC* doc, int32_t* count) {
    *count = 0;
    if (!doc->fontList) {
        dpDocGetFontList(doc, count);
        kvnErrorClear();  // a document without fonts still has installed ones
    }
    *count = doc->fontList ? doc->fontListCount : 0;
    return doc->fontList;
}

// The document font whose name equals the name, subset tags skipped.
DPFont* documentFontNamed(DPFontList* list, int32_t count, const char* name) {
    const char* wanted = stripSubsetPrefix(name);
    for (int32_t i = 0; list && i < count; i++)
        if (list[i].font && strcmp(stripSubsetPrefix(list[i].name), wanted) == 0)
            return list[i].font;
    return nullptr;
}

bool isSimSun(const char* name) {
    return strcmp(name, "SimSun") == 0 || strcmp(name, "\xE5\xAE\x8B\xE4\xBD\x93") == 0;
}

bool isCollectionPath(const char* path) { return strstr(path, "ttc") || strstr(path, ".TTC"); }

// The entry a large-face scan chooses: "SimSun" (also "宋体" when
// `wideName`) at once, else the largest single-font file below the limit
// (the first of equal sizes); *size receives the chosen file's size.
DPFontList* chooseLargeFace(DPFontList* list, int32_t count, int64_t limit, bool wideName,
                            int64_t* size) {
    DPFontList* chosen = nullptr;
    int64_t best = -1;
    for (int32_t i = 0; i < count; i++) {
        DPFontList& e = list[i];
        if (wideName ? isSimSun(e.name) : strcmp(e.name, "SimSun") == 0) {
            *size = e.filePath ? kvnFileSize(e.filePath) : 0;
            return &e;
        }
        if (!e.filePath || isCollectionPath(e.filePath)) continue;
        int64_t n = kvnFileSize(e.filePath);
        if (n < limit && n > best) {
            best = n;
            chosen = &e;
        }
    }
    *size = best;
    return chosen;
}

// Whether a font of the document's chain holds the program.
bool heldByChain(DPDOC* doc, const RawFontStruct* raw) {
    for (DPFont* f = doc->fontChain; f; f = f->next)
        if (f->rawFont == raw) return true;
    return false;
}

}  // namespace

DPFont* dpFontListFindForChar(DPDOC* doc, DPFontList* list, int32_t count, const char* name,
                              int character, int* drawable, int keepSimple) {
    int ignored = 0;
    if (!drawable) drawable = &ignored;
    *drawable = 0;
    DPFont* remembered = nullptr;
    DPFont* found = eachFontNamed(doc, list, count, name, keepSimple, [&](DPFont* font) {
        int draws = 0;
        if (!maps(font, character, 0, &draws)) return false;
        if (draws) return true;
        remembered = font;
        return false;
    });
    if (found) {
        kvnErrorClear();  // faces that failed before the answer do not matter
        *drawable = 1;
        return found;
    }
    if (remembered) kvnErrorClear();  // the blank glyph is the answer
    return remembered;
}

DPFont* dpFontListFindForString(DPDOC* doc, DPFontList* list, int32_t count, const char* name,
                                const ichar* characters, int32_t characterCount, int* allFound,
                                int keepSimple) {
    int ignored = 0;
    if (!allFound) allFound = &ignored;
    *allFound = 0;
    DPFont* last = nullptr;
    DPFont* found = eachFontNamed(doc, list, count, name, keepSimple, [&](DPFont* font) {
        last = font;
        for (int32_t i = 0; characters && i < characterCount; i++) {
            int draws = 0;
            if (!maps(font, characters[i], 0, &draws) || !draws) return false;
        }
        return true;
    });
    if (found) {
        kvnErrorClear();  // faces that failed before the answer do not matter
        *allFound = 1;
        return found;
    }
    if (last) kvnErrorClear();  // a font that shows part of the string is still an answer
    return last;
}

void dpFontStandardSubstituteName(DPFont* font, const char* name, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!name) return;
    DPFontDescValues values{};
    const DPFontDescValues* desc = nullptr;
    if (font) {
        values.flags = font->descriptorFlags;
        values.italicAngle = font->italicAngle;
        desc = &values;
    }
    bool bold = dpFontNameIsBold(nullptr, desc, name) != 0;
    bool italic = dpFontNameIsItalic(nullptr, desc, name) != 0;
    uint32_t flags = font ? font->descriptorFlags : 0;
    bool serifWord = kvnStrcasestr(name, "serif") != nullptr;
    bool sansWord = kvnStrcasestr(name, "san") != nullptr;
    enum { kMono, kSans, kSerif } cls;
    if (serifWord)
        cls = sansWord ? kSans : kSerif;
    else if (kvnStrcasestr(name, "mono"))
        cls = kMono;
    else if (sansWord || !(flags & 2))
        cls = kSans;
    else if (flags & 1)
        cls = kMono;
    else
        cls = kSerif;
    static const char* const kNames[3][4] = {
        {"Courier", "CourierNewBold", "CourierNewItalic", "CourierNewBoldItalic"},
        {"Arial", "ArialBold", "ArialItalic", "ArialBoldItalic"},
        {"TimesNewRoman", "TimesNewRomanBold", "TimesNewRomanItalic", "TimesNewRomanBoldItalic"},
    };
    int style = (bold ? 1 : 0) | (italic ? 2 : 0);
    snprintf(out, size, "%s", kNames[cls][style]);
}

int dpFontPrefixSubstituteName(const char* name, int forFallback, char* out, size_t size) {
    if (!name || !out || size == 0) return 0;
    struct Rule {
        const char* prefix;
        const char* replacement;
        bool fallbackOnly;
        bool helvetica;
    };
    static const Rule kRules[] = {
        {"TimesRoman", "TimesNewRoman", false, false}, {"Times", "TimesNewRoman", false, false},
        {"Courier", "CourierNew", true, false},        {"HelveticaNeue", "Arial", true, true},
        {"Helvetica", "Arial", false, true},
    };
    bool helveticaArial = dpGetHelveticaArial() != 0;
    for (const Rule& r : kRules) {
        if (r.fallbackOnly && !forFallback) continue;
        if (r.helvetica && !helveticaArial) continue;
        size_t n = strlen(r.prefix);
        if (strncmp(name, r.prefix, n) != 0) continue;
        snprintf(out, size, "%s%s", r.replacement, name + n);
        return 1;
    }
    return 0;
}

DPFont* dpDocFindFallbackFont(DPDOC* doc, DPFont* font, const char* name, int character) {
    if (!doc || !name || !name[0]) return nullptr;
    int32_t docCount = 0, sysCount = 0;
    DPFontList* docList = documentList(doc, &docCount);
    DPFontList* sysList = dpFontFindInstalledList(doc, &sysCount);
    const char* installedName = name;
    if (dpECNameIsDocumentName(name))
        if (const char* other = dpECNameToInstalled(stripSubsetPrefix(name))) installedName = other;

    // Fonts of the name itself; one that maps the character without
    // drawing it is kept as the candidate.
    DPFont* candidate = nullptr;
    auto tryList = [&](DPFontList* list, int32_t count, const char* wanted, int keepSimple) {
        int drawable = 0;
        DPFont* f =
            dpFontListFindForChar(doc, list, count, wanted, character, &drawable, keepSimple);
        if (f && drawable && maps(f, character, 1, nullptr)) return f;
        if (f) candidate = f;
        return static_cast<DPFont*>(nullptr);
    };
    if (DPFont* f = tryList(sysList, sysCount, installedName, kInstalledSimple)) return f;
    // An alias entry answers to the document name itself ("Helvetica" is
    // drawn with its metric twin when the names file's face is no
    // installed one).
    if (!candidate && installedName != name)
        if (DPFont* f = tryList(sysList, sysCount, name, kInstalledSimple)) return f;
    if (DPFont* f = tryList(docList, docCount, name, 0)) return f;

    char substitute[256] = {};
    bool named = dpFontPrefixSubstituteName(name, 1, substitute, sizeof substitute) != 0;
    if (!named && dpGetFontSubstMode() == 1) {
        DPFont* judged = candidate ? candidate : font;
        if (!judged) judged = documentFontNamed(docList, docCount, name);
        if (judged) {
            dpFontStandardSubstituteName(judged, name, substitute, sizeof substitute);
            named = substitute[0] != 0;
        }
    }
    if (named) {
        int drawable = 0;
        if (DPFont* f = dpFontListFindForChar(doc, sysList, sysCount, substitute, character,
                                              &drawable, kInstalledSimple))
            return f;
    }
    if (candidate) {
        kvnErrorClear();  // the candidate is the answer
        return candidate;
    }
    if (character >= 0x3000 && character <= 0xA000) {
        candidate = nullptr;
        if (DPFont* f = tryList(sysList, sysCount, "SimSun", kInstalledSimple)) return f;
        if (DPFont* f = tryList(docList, docCount, "SimSun", 0)) return f;
    }
    return nullptr;
}

DPFont* dpFontFindFallbackFont(DPDOC* doc, DPFont* font, int character) {
    if (!doc || !font) return nullptr;
    char own[256];
    if (dpFontGetName(font, own, sizeof own) != 0 || !own[0]) return nullptr;
    std::string name;
    if (!normalisedName(own, &name)) return nullptr;
    return dpDocFindFallbackFont(doc, font, name.c_str(), character);
}

DPFont* dpDocFindSubstituteFont(DPDOC* doc, DPFont* font, const char* name, const ichar* characters,
                                int32_t characterCount, int* allFound) {
    int ignored = 0;
    if (!allFound) allFound = &ignored;
    *allFound = 1;
    if (!doc) return nullptr;
    int32_t docCount = 0, sysCount = 0;
    DPFontList* docList = documentList(doc, &docCount);
    DPFontList* sysList = dpFontFindInstalledList(doc, &sysCount);

    DPFont* candidate = nullptr;
    if (name && name[0]) {
        struct {
            DPFontList* list;
            int32_t count;
            int keepSimple;
        } lists[] = {{sysList, sysCount, kInstalledSimple}, {docList, docCount, 0}};
        for (const auto& l : lists) {
            int all = 0;
            DPFont* f = dpFontListFindForString(doc, l.list, l.count, name, characters,
                                                characterCount, &all, l.keepSimple);
            if (f && all) return f;
            if (f) candidate = f;
        }
    }
    char substitute[256] = {};
    bool named = name && dpFontPrefixSubstituteName(name, 0, substitute, sizeof substitute);
    if (!named && dpGetFontSubstMode() == 1) {
        DPFont* judged = candidate ? candidate : font;
        if (!judged) return nullptr;
        const char* judgedName = name && name[0] ? name : baseFontOf(judged);
        dpFontStandardSubstituteName(judged, judgedName ? judgedName : "", substitute,
                                     sizeof substitute);
        named = substitute[0] != 0;
    }
    if (named) {
        int all = 0;
        if (DPFont* f = dpFontListFindForString(doc, sysList, sysCount, substitute, characters,
                                                characterCount, &all, kInstalledSimple)) {
            *allFound = all;
            return f;
        }
    }
    if (candidate) {
        kvnErrorClear();  // the candidate shows part of the string
        *allFound = 0;
        return candidate;
    }
    return nullptr;
}

DPFont* dpFontFindSubstituteFont(DPDOC* doc, DPFont* font, const ichar* characters,
                                 int32_t characterCount, int* allFound) {
    if (allFound) *allFound = 0;
    const char* base = baseFontOf(font);
    if (!doc || !base) return nullptr;
    std::string name;
    if (!normalisedName(base, &name)) return nullptr;
    return dpDocFindSubstituteFont(doc, font, name.c_str(), characters, characterCount, allFound);
}

const char* dpSystemFontFindCJKDefault(DPDOC* doc, int64_t sizeLimit) {
    if (!doc) return nullptr;
    int32_t count = 0;
    DPFontList* list = dpFontFindInstalledList(doc, &count);
    if (!list || count <= 0) return nullptr;
    if (doc->cjkFallbackName[0]) return doc->cjkFallbackName;
    int64_t size = 0;
    DPFontList* chosen = chooseLargeFace(list, count, sizeLimit, true, &size);
    if (!chosen) return nullptr;
    snprintf(doc->cjkFallbackName, sizeof doc->cjkFallbackName, "%s", chosen->name);
    return doc->cjkFallbackName;
}

RawFontStruct* dpSystemFontFindForFont(DPDOC* doc, DPFont* font, int64_t sizeLimit) {
    if (!doc || !font) return nullptr;
    int32_t count = 0;
    DPFontList* list = dpFontFindInstalledList(doc, &count);
    if (!list || count <= 0) return nullptr;

    // The face the document keeps serves every font of it.
    if (doc->largeFallbackRaw && !heldByChain(doc, doc->largeFallbackRaw))
        doc->largeFallbackRaw = nullptr;  // every font that held it is gone
    if (doc->largeFallbackRaw) {
        RawFontStruct* raw = loadSystemFont(doc, font, doc->largeFallbackName, 0);
        if (raw == doc->largeFallbackRaw) return raw;
        if (raw) dpFontFreeRawFont(doc, doc->fontChain, font);
        doc->largeFallbackRaw = nullptr;  // the kept face answers to its name no more
    }

    int64_t limit = sizeLimit;
    for (;;) {
        int64_t size = 0;
        DPFontList* chosen = chooseLargeFace(list, count, limit, false, &size);
        if (!chosen) return nullptr;
        bool simSun = strcmp(chosen->name, "SimSun") == 0;
        if (!simSun && size <= DP_LARGE_FALLBACK_MIN) return nullptr;
        RawFontStruct* raw = loadSystemFont(doc, font, chosen->name, 0);
        bool accepted = false;
        if (raw) {
            int32_t mapped = 0;
            uint16_t* codes = simSun ? nullptr : dpFontGetMappableChars(font, &mapped);
            free(codes);
            kvnErrorClear();  // a face that maps nothing is just not accepted
            accepted = simSun || mapped > 255;
        }
        if (accepted) {
            doc->largeFallbackRaw = raw;
            snprintf(doc->largeFallbackPath, sizeof doc->largeFallbackPath, "%s",
                     chosen->filePath ? chosen->filePath : "");
            snprintf(doc->largeFallbackName, sizeof doc->largeFallbackName, "%s", chosen->name);
            return raw;
        }
        if (raw) {
            // The rejected face leaves the font again, with the FreeType face
            // made over it.
            dpFontFreeRawFont(doc, doc->fontChain, font);
            if (font->ftData) dpFtGlyphDataFree(font->ftData);
            font->ftData = nullptr;
            for (int32_t i = 0; i < count; i++)
                if (list[i].rawFont == raw && !heldByChain(doc, raw)) list[i].rawFont = nullptr;
        }
        if (simSun || size <= 0) return nullptr;
        limit = size;
    }
}
