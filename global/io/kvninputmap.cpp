// Input character maps per font.
#include "global/io/kvninputmap.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/text/utils_cstr.h"

namespace {

// Keeps a list of font maps, each holding a name pattern, style facts, glyph text and a character
// table it owns, and answers questions about a font through the map that kvnInputMapFind picks.
// Loading preferences turns matching sections into maps, in file order, and fills their tables.
// Editing by font name goes through findOrCreate, which changes the best matching map and adds a
// new one only when none matches. Pointers handed out belong to the set and end with
// kvnInputMapFree; replacing a map's glyph texts frees the old ones sooner.
ichar* dupOrNull(const ichar* s) { return s ? istrdup(s) : nullptr; }

// Also used for a half-built map, whose unset pointers are null from the memset in
// kvnInputMapSetTable. It does not touch the list, so a linked map must be unlinked first.
void freeFontMap(KVNFontMap* m) {
    free(m->glyphStart);
    free(m->glyphEnd);
    free(m->glyphFormat);
    free(m->name);
    kvnOutputMapFree(m->table);
    free(m);
}

// The search is by pattern, so a map for a wider pattern counts as found: with "Arial*" in the
// set, asking for "Arial-Bold" returns the "Arial*" map, and a change made there reaches the other
// fonts it covers.
KVNFontMap* findOrCreate(KVNInputMap* set, const char* name, int* created) {
    if (created) *created = 0;
    KVNFontMap* m = kvnInputMapFind(set, name);
    if (m) return m;
    m = kvnInputMapSetTable(set, name);
    if (m && created) *created = 1;
    return m;
}

// A format excludes start and end: when one is given, the other two are stored as null. Copies are
// made before the old strings are freed, so failure leaves the map as it was and the arguments may
// point at the map's own strings.
int setGlyphFormat(KVNFontMap* m, const ichar* start, const ichar* end, const ichar* format) {
    ichar* s = format ? nullptr : dupOrNull(start);
    ichar* e = format ? nullptr : dupOrNull(end);
    ichar* f = dupOrNull(format);
    // A null argument gives a null copy without being an error; only a copy that is null while its
    // source is not means no memory.
    if ((!format && ((start && !s) || (end && !e))) || (format && !f)) {
        free(s);
        free(e);
        free(f);
        return KVN_ERR_NO_MEMORY;
    }
    free(m->glyphStart);
    free(m->glyphEnd);
    free(m->glyphFormat);
    m->glyphStart = s;
    m->glyphEnd = e;
    m->glyphFormat = f;
    return 0;
}

}  // namespace

KVNInputMap* kvnInputMapCreate() {
    auto* set = static_cast<KVNInputMap*>(kvnMalloc(sizeof(KVNInputMap), "InputMap"));
    if (!set) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "kvnInputMapCreate");
        return nullptr;
    }
    memset(set, 0, sizeof *set);
    // The zeroed rest of each array terminates these one-character strings.
    set->glyphStart[0] = '[';
    set->glyphEnd[0] = ']';
    return set;
}

void kvnInputMapFree(KVNInputMap* set) {
    if (!set) return;
    while (KVNFontMap* m = set->maps) {
        // The next pointer must be read before the map that holds it is freed.
        set->maps = m->next;
        freeFontMap(m);
    }
    free(set);
}

KVNFontMap* kvnInputMapFind(KVNInputMap* set, const char* fontName) {
    if (!set || !fontName) return nullptr;
    KVNFontMap* best = nullptr;
    size_t bestLength = 0;
    for (KVNFontMap* m = set->maps; m; m = m->next) {
        size_t n = strlen(m->name);
        // The strict comparison keeps the earlier hit on equal length, and the list runs newest
        // first, so the newest wins. Length counts the pattern's own characters: for "Arial-Bold",
        // "Arial*" (6) beats "*" (1). The test for no best yet lets an empty name take part too.
        if ((!best || n > bestLength) && strWildMatch(fontName, m->name, 1)) {
            best = m;
            bestLength = n;
        }
    }
    return best;
}

// Adds a map without looking for one of the same name; a newer map of equal name hides the older
// from kvnInputMapFind.
KVNFontMap* kvnInputMapSetTable(KVNInputMap* set, const char* name) {
    if (!set || !name) return nullptr;
    auto* m = static_cast<KVNFontMap*>(kvnMalloc(sizeof(KVNFontMap), "FontMap"));
    if (!m) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "kvnInputMapSetTable");
        return nullptr;
    }
    memset(m, 0, sizeof *m);
    // Not known, as opposed to 0, which is a definite no.
    m->symbol = m->monospace = m->serif = -1;
    m->glyphStart = istrdupc("[");
    m->glyphEnd = istrdupc("]");
    m->name = kvnStrdup(name);
    m->table = kvnOutputMapCreate();
    if (!m->glyphStart || !m->glyphEnd || !m->name || !m->table) {
        freeFontMap(m);
        return nullptr;
    }
    // Linked only once complete, so a failure above leaves the list unchanged.
    m->next = set->maps;
    set->maps = m;
    return m;
}

int kvnInputMapLookup(KVNInputMap* set, const char* fontName, ichar code, ichar* buffer, int size) {
    KVNFontMap* m = kvnInputMapFind(set, fontName);
    return m ? kvnOutputMapGet(m->table, code, buffer, size) : -1;
}

int kvnInputMapSetEntry(KVNInputMap* set, const char* fontName, ichar code, const ichar* text,
                        int* created) {
    KVNFontMap* m = findOrCreate(set, fontName, created);
    if (!m) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return kvnOutputMapSet(m->table, code, text);
}

int kvnInputMapIsIgnored(KVNInputMap* set, const char* fontName) {
    if (!fontName) return 0;
    // Decided before the maps are searched: this exact name, in this case, is ignored even with a
    // null set.
    if (strcmp(fontName, "EditControl") == 0) return 1;
    KVNFontMap* m = kvnInputMapFind(set, fontName);
    return m ? m->ignore : 0;
}

// `none` is the answer when no map matches, which includes a null set or font name.
#define KVN_FONT_MAP_GETTER(fn, field, none)                  \
    int fn(KVNInputMap* set, const char* fontName) {          \
        KVNFontMap* m = kvnInputMapFind(set, fontName);       \
        return m ? m->field : (none);                         \
    }

// Serif and monospace answer -1 without a map but symbol answers 0; a map that exists can still
// give -1 for all three.
KVN_FONT_MAP_GETTER(kvnInputMapIsSerif, serif, -1)
KVN_FONT_MAP_GETTER(kvnInputMapIsMonospace, monospace, -1)
KVN_FONT_MAP_GETTER(kvnInputMapIsSymbol, symbol, 0)
KVN_FONT_MAP_GETTER(kvnInputMapIsSuperscript, superscript, 0)
KVN_FONT_MAP_GETTER(kvnInputMapIsSubscript, subscript, 0)
KVN_FONT_MAP_GETTER(kvnInputMapUseGlyphNames, glyphNames, 0)
KVN_FONT_MAP_GETTER(kvnInputMapPreserveLineBreaks, preserveLineBreaks, 0)

#undef KVN_FONT_MAP_GETTER

void kvnInputMapGetGlyphFormat(KVNInputMap* set, const char* fontName, const ichar** start,
                               const ichar** end, const ichar** format) {
    KVNFontMap* m = kvnInputMapFind(set, fontName);
    const ichar *s = nullptr, *e = nullptr, *f = nullptr;
    // The strings handed out are borrowed from the map or the set. A map's own values hide the
    // set's defaults even where they are null.
    if (m && m->glyphFormat) {
        f = m->glyphFormat;
    } else if (m) {
        s = m->glyphStart;
        e = m->glyphEnd;
    } else if (set) {
        s = set->glyphStart;
        e = set->glyphEnd;
    }
    if (start) *start = s;
    if (end) *end = e;
    if (format) *format = f;
}

int kvnInputMapSetGlyphFormat(KVNInputMap* set, const char* fontName, const ichar* start,
                              const ichar* end, const ichar* format) {
    KVNFontMap* m = findOrCreate(set, fontName, nullptr);
    if (!m) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return setGlyphFormat(m, start, end, format);
}

KVNOutputMap* kvnInputMapGetTable(KVNInputMap* set, const char* fontName) {
    KVNFontMap* m = kvnInputMapFind(set, fontName);
    return m ? m->table : nullptr;
}

int kvnInputMapGetHyphen(KVNInputMap* set, const char* fontName) {
    KVNFontMap* m = kvnInputMapFind(set, fontName);
    // Zero in the map means no special code, so the plain hyphen is returned.
    return m && m->hyphen ? m->hyphen : '-';
}

int kvnInputMapRun(KVNInputMap* set, const char* fontName, ichar* out, ichar* end,
                   const ichar* text) {
    KVNFontMap* m = kvnInputMapFind(set, fontName);
    if (m && m->ignore) {
        // An ignored font gives an empty result and 0 units, not the -1 of a failure.
        if (out && out < end) *out = 0;
        return 0;
    }
    if (m) return kvnOutputMapRun(m->table, out, end, text);
    int n = istrlen(text);
    // Copying needs n + 2 units of room: three units of text are refused with 4 left and copied
    // with 5. On refusal the output is still terminated if it has any room.
    if (!out || n + 1 >= end - out) {
        if (out && out < end) *out = 0;
        KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "kvnInputMapRun");
        return -1;
    }
    if (n) memcpy(out, text, size_t(n) * sizeof(ichar));
    out[n] = 0;
    return n;
}

namespace {

constexpr char kFontMapPrefix[] = "FONT MAP:";

// The map a section of that name reads into: the one of exactly that name
// (ignoring case), so a section never lands in a wider pattern's map.
KVNFontMap* sectionMap(KVNInputMap* set, const char* name) {
    for (KVNFontMap* m = set->maps; m; m = m->next) {
        if (kvnStrcasecmp(m->name, name) == 0) return m;
    }
    return kvnInputMapSetTable(set, name);
}

// The default of -1 tells a missing key from a key set to no; other values become 0 or 1.
int8_t triState(const KVNPrefs* prefs, const char* section, const char* key) {
    int v = prefsGetBoolDef(prefs, section, key, -1);
    return v == -1 ? -1 : v != 0;
}

uint8_t flag(const KVNPrefs* prefs, const char* section, const char* key) {
    return prefsGetBool(prefs, section, key) != 0;
}

int loadFontSection(KVNFontMap* m, const KVNPrefs* prefs, const KVNPrefsSection* section) {
    const char* name = section->name;
    m->symbol = triState(prefs, name, "Symbol");
    m->monospace = triState(prefs, name, "Monospace");
    m->serif = triState(prefs, name, "Serif");
    m->ignore = prefsGetBoolDef(prefs, name, "Ignore", 0) != 0;
    m->preserveLineBreaks = flag(prefs, name, "Preserve Line Breaks");
    m->superscript = flag(prefs, name, "Superscript");
    m->subscript = flag(prefs, name, "Subscript");
    m->glyphNames = flag(prefs, name, "Glyph Names");

    ichar* start = prefsGetIString(prefs, name, "Glyph Start");
    ichar* end = prefsGetIString(prefs, name, "Glyph End");
    ichar* format = prefsGetIString(prefs, name, "Glyph Format");
    // Missing brackets get the defaults, which setGlyphFormat drops when a format is given. It
    // copies its arguments, so the three strings are freed before rc is looked at.
    int rc = setGlyphFormat(m, start ? start : u"[", end ? end : u"]", format);
    free(start);
    free(end);
    free(format);
    if (rc) return rc;

    // Codes below 256 replace the whole low range once the section is read.
    const ichar* low[256] = {};
    // low only borrows the entries' values. When a low code occurs twice, the entry later in the
    // list wins. Keys that are no character code give a negative number and are passed over, such
    // as the settings read above.
    for (const KVNPrefsEntry* e = section->entries; e; e = e->next) {
        int64_t code = kvnCharMapKeyCode(e->key);
        if (code < 0) continue;
        if (code < 256) low[code] = e->value;
        else if ((rc = kvnOutputMapSet(m->table, ichar(code & 0xFFFF), e->value))) return rc;
    }
    // Codes without an entry are set with null text, so reading a section again does not keep its
    // former low codes. Codes from 256 up are only set where listed.
    for (int c = 0; c < 256; c++) {
        if ((rc = kvnOutputMapSet(m->table, ichar(c), low[c]))) return rc;
    }
    // Must follow the loops, since it searches the finished table for the code whose text is a
    // hyphen.
    m->hyphen = uint16_t(kvnOutputMapFindChar(m->table, u'-'));
    return 0;
}

}  // namespace

int kvnInputMapLoadPrefs(KVNInputMap* set, KVNPrefs* prefs) {
    if (!set) return KVN_ERR_INVALID_ARG;
    // The list is newest first: walk it backwards for file order.
    std::vector<const KVNPrefsSection*> sections;
    for (const KVNPrefsSection* s = prefs ? prefs->sections : nullptr; s; s = s->next) {
        if (strncmp(s->name, kFontMapPrefix, sizeof kFontMapPrefix - 1) == 0) sections.push_back(s);
    }
    int result = 0;
    // File order matters twice: a later section of the same name overwrites the earlier one's
    // settings, and a map created later wins ties of pattern length.
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
        // Skips the prefix and then blanks and control characters: "FONT MAP: Arial" gives
        // "Arial".
        const char* name = (*it)->name + sizeof kFontMapPrefix - 1;
        while (*name && static_cast<unsigned char>(*name) < '!') name++;
        KVNFontMap* m = sectionMap(set, name);
        if (!m) {
            KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Font Map: '%s'", name);
            // A map that cannot be had costs only its own section: the rest are still read and the
            // first such error is returned. An error inside a section ends the load at once.
            if (!result) result = KVN_ERR_NO_SUCH_OBJECT;
            continue;
        }
        if (int rc = loadFontSection(m, prefs, *it)) return rc;
    }
    return result;
}
