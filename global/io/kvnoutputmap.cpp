// Output character maps and the markup table.
#include "global/io/kvnoutputmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnprefs.h"
#include "global/text/utils_cstr.h"

namespace {

// Replaces characters on output through a table with one optional replacement text per slot, and
// keeps the start and end markup of text styles. The run functions for arrays, buffers and nozzles
// share forEachMapped, which first applies the map's case conversion and then hands each unit or
// its replacement to the target; the CharString run does its own lookup and converts no case. The
// case state lives in the map, so successive runs continue one another until it is reset. Maps and
// markup tables own their texts, and both can be loaded from and saved to preferences.
constexpr int kCTextMax = 100;  // C texts of this length or more are refused

struct DefaultEntry {
    ichar c;
    const char16_t* text;
};

// Reduces ligatures and typographic quotes to plain letters and ASCII quotes.
// kvnOutputMapCreateDefault adds these to the one entry that kvnOutputMapCreate makes itself.
constexpr DefaultEntry kDefaultEntries[] = {
    {0xFB00, u"ff"}, {0xFB01, u"fi"}, {0xFB02, u"fl"}, {0xFB03, u"ffi"}, {0xFB04, u"ffl"},
    {0xFB05, u"ft"}, {0xFB06, u"st"}, {0x0152, u"OE"}, {0x0153, u"oe"}, {0x01E2, u"AE"},
    {0x01E3, u"ae"}, {0x2019, u"'"},  {0x02BC, u"'"},  {0x2018, u"'"},  {0x02BB, u"'"},
    {0x201C, u"\""}, {0x275D, u"\""}, {0x301D, u"\""}, {0x201D, u"\""}, {0x275E, u"\""},
    {0x301E, u"\""}, {0x2033, u"\""},
};

// Copies by length and adds the terminator itself, so an empty text still gives a valid one-unit
// allocation. The caller frees the result.
ichar* dupUnits(const ichar* s, const char* tag) {
    int n = istrlen(s);
    auto* d = static_cast<ichar*>(kvnMalloc((size_t(n) + 1) * sizeof(ichar), tag));
    if (d) {
        if (n) memcpy(d, s, size_t(n) * sizeof(ichar));
        d[n] = 0;
    }
    return d;
}

// The slot that holds a text character's replacement.
inline unsigned slotOf(ichar c) { return c == 0xE002 ? 0 : c; }

// The text to map: a case-converted copy in `*owned` when the map converts
// case (the text itself when that copy cannot be made).
const ichar* caseConverted(KVNOutputMap* map, const ichar* text, ichar** owned) {
    *owned = nullptr;
    if (!map || map->caseMode == KVN_OUTPUT_CASE_NONE || !text) return text;
    int n = istrlen(text);
    // Room for exactly as many units as the text has, so the conversion must not lengthen it.
    auto* copy = static_cast<ichar*>(kvnMalloc((size_t(n) + 1) * sizeof(ichar), "chcase map buff"));
    if (!copy) return text;
    // Passing the map's own state lets a word split over two runs keep its case: the second run
    // does not start a new word unless the state was reset.
    istrChangeCaseEx(copy, text, map->caseMode, &map->caseState);
    *owned = copy;
    return copy;
}

// Calls unit(c) for an unmapped character and entry(text) for a mapped one,
// stopping as soon as either answers false.
template <class Unit, class Entry>
void forEachMapped(KVNOutputMap* map, const ichar* text, Unit unit, Entry entry) {
    ichar* owned;
    const ichar* s = caseConverted(map, text, &owned);
    for (const ichar* p = s; p && *p; p++) {
        // Replacements are not looked up again, so a mapping cannot loop. An empty replacement
        // differs from none: it deletes the character, while a null slot passes it through.
        // Because 0 ends the text, slot 0 is free to serve 0xE002.
        const ichar* repl = map ? map->table[slotOf(*p)] : nullptr;
        if (!(repl ? entry(repl) : unit(*p))) break;
    }
    // `owned` is null when the text was used directly, and then this does nothing.
    free(owned);
}

// Only records the error; the callers choose their own return value (-1 or 1).
void outOfSpace() { KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "Output mapping ran out of space"); }

}  // namespace

KVNOutputMap* kvnOutputMapCreate() {
    auto* map = static_cast<KVNOutputMap*>(kvnMalloc(sizeof(KVNOutputMap), "OutputMap"));
    if (!map) return nullptr;
    // Zeroing makes all slots null, which the free in kvnOutputMapSet and kvnOutputMapFree relies
    // on.
    memset(map, 0, sizeof *map);
    if (kvnOutputMapSet(map, 0xE001, u" ")) {
        kvnOutputMapFree(map);
        return nullptr;
    }
    return map;
}

KVNOutputMap* kvnOutputMapCreateDefault() {
    KVNOutputMap* map = kvnOutputMapCreate();
    for (const DefaultEntry& e : kDefaultEntries) {
        // Once an entry fails, `map` is null and the remaining rounds do nothing, so the caller
        // gets either a complete map or null.
        if (map && kvnOutputMapSet(map, e.c, e.text)) {
            kvnOutputMapFree(map);
            map = nullptr;
        }
    }
    return map;
}

void kvnOutputMapFree(KVNOutputMap* map) {
    if (!map) return;
    for (ichar*& entry : map->table) free(entry);
    free(map);
    istrCloseEncoding();
}

// Widens a C text and passes it to kvnOutputMapSet. A null text removes the mapping.
int kvnOutputMapSetC(KVNOutputMap* map, ichar c, const char* text) {
    if (!map) return KVN_ERR_INVALID_ARG;
    if (!text) return kvnOutputMapSet(map, c, nullptr);
    int n = cstrlen(text);
    // 99 characters is the longest accepted text, since the terminator takes the last of the 100
    // units in `wide`.
    if (n >= kCTextMax) {
        return KVN_FAIL(KVN_ERR_LIMIT, "CHAR MAP entry too long");
    }
    ichar wide[kCTextMax];
    istrcpyc(wide, text);
    return kvnOutputMapSet(map, c, wide);
}

// `c` indexes the table directly, without slotOf, so the replacement for 0xE002 has to be set
// through slot 0. A null text empties the slot.
int kvnOutputMapSet(KVNOutputMap* map, ichar c, const ichar* text) {
    if (!map) return KVN_ERR_INVALID_ARG;
    ichar* copy = nullptr;
    // Copying before the old entry is freed keeps that entry when memory runs out, and allows
    // `text` to be the entry itself.
    if (text && !(copy = dupUnits(text, "kvnOutputMapSet"))) return KVN_ERR_NO_MEMORY;
    free(map->table[c]);
    map->table[c] = copy;
    return 0;
}

// Answers -1 for an unmapped slot, else the number of units copied. Without a usable buffer it
// only tests for a mapping and answers 0. A long entry is cut: "ffi" with a size of 3 gives "ff"
// and 2.
int kvnOutputMapGet(const KVNOutputMap* map, ichar c, ichar* buffer, int size) {
    const ichar* entry = map ? map->table[c] : nullptr;
    if (!entry) return -1;
    if (!buffer || size <= 0) return 0;
    int n = 0;
    for (; entry[n] && n < size - 1; n++) buffer[n] = entry[n];
    buffer[n] = 0;
    return n;
}

// The reverse lookup compares whole replacements and answers the lowest matching slot. In the
// default map "'" finds 0x02BB, although 0x02BC, 0x2018 and 0x2019 have the same text.
int kvnOutputMapFindString(const KVNOutputMap* map, const ichar* text) {
    if (!map || !text) return -1;
    for (int c = 0; c < KVN_OUTPUT_MAP_SLOTS; c++) {
        if (map->table[c] && istrcmp(map->table[c], text) == 0) return c;
    }
    return -1;
}

// Compares only the first unit of each replacement, so 'f' in the default map finds 0xFB00
// (\"ff\"). Unlike kvnOutputMapFindString it answers 0 when nothing matches, which a match in slot
// 0 also gives.
int kvnOutputMapFindChar(const KVNOutputMap* map, ichar unit) {
    if (!map) return 0;
    for (int c = 0; c < KVN_OUTPUT_MAP_SLOTS; c++) {
        if (map->table[c] && map->table[c][0] == unit && unit) return c;
    }
    return 0;
}

int kvnOutputMapSetCase(KVNOutputMap* map, int mode) {
    if (!map) return KVN_ERR_INVALID_ARG;
    if (mode < KVN_OUTPUT_CASE_NONE || mode > KVN_OUTPUT_CASE_TITLE) {
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Case mode invalid");
    }
    map->caseMode = mode;
    // A new mode starts at the beginning of a word, whatever the earlier text ended with.
    map->caseState = KVN_TITLE_WORD_START;
    return 0;
}

void kvnOutputMapResetCase(KVNOutputMap* map) {
    if (map) map->caseState = KVN_TITLE_WORD_START;
}

// Each out pointer may be null. The strings handed out are the map's own arrays, so they end with
// the map and change when preferences are loaded.
void kvnOutputMapGetEscapes(KVNOutputMap* map, uint8_t* flags, const char** start,
                            const char** end) {
    if (flags) *flags = map ? map->flags : 0;
    if (start) *start = map ? map->escapeStart : "";
    if (end) *end = map ? map->escapeEnd : "";
}

const char* kvnOutputMapGetEncoding(KVNOutputMap* map) { return map ? map->encoding : ""; }

// The map itself stands for its table; nothing is copied and the caller must not free the result
// separately.
KVNOutputMap* kvnOutputMapGetTable(KVNOutputMap* map) { return map; }

void* kvnOutputMapGetRanges(KVNOutputMap*, int* count) {
    if (count) *count = 0;
    return nullptr;
}

// `end` is one past the last unit. Answers the number of units written without the terminator, or
// -1 when the text and its terminator do not fit.
int kvnOutputMapRun(KVNOutputMap* map, ichar* out, ichar* end, const ichar* text) {
    if (!out || end <= out) {
        outOfSpace();
        return -1;
    }
    ichar* p = out;
    auto unit = [&](ichar c) {
        if (p == end) return false;
        *p++ = c;
        return true;
    };
    // Goes unit by unit through the same bounds check, so a replacement that does not fit is cut
    // in the middle rather than written past the end.
    auto entry = [&](const ichar* repl) {
        for (; *repl; repl++) {
            if (!unit(*repl)) return false;
        }
        return true;
    };
    forEachMapped(map, text, unit, entry);
    // A full array means no room for the terminator, even if the text itself just fitted. With 3
    // units, 0xFB03 fills them with \"ffi\"; the last is then overwritten, leaving \"ff\" and an
    // answer of -1.
    if (p == end) {
        end[-1] = 0;
        outOfSpace();
        return -1;
    }
    *p = 0;
    return int(p - out);
}

int kvnOutputMapRunToBuffer(KVNOutputMap* map, KVNBuff* buffer, const ichar* text) {
    if (!buffer) return KVN_ERR_INVALID_ARG;
    int rc = 0;
    // The lambdas store the buffer's code in `rc`, so the first failure both stops the walk and
    // becomes the result. What was added before it stays in the buffer.
    auto unit = [&](ichar c) { return (rc = kvnBufferAddShort(buffer, c)) == 0; };
    auto entry = [&](const ichar* repl) { return (rc = kvnBufferAddIString(buffer, repl)) == 0; };
    forEachMapped(map, text, unit, entry);
    return rc;
}

int kvnOutputMapRunToNozzle(KVNOutputMap* map, KVNNozzle* nozzle, const ichar* text) {
    if (!nozzle) return -1;
    // Without a map there is neither case conversion nor replacement, so the text can go out in
    // one call.
    if (!map) return nozzle->putIString(nozzle, text ? text : u"") < 0 ? -1 : 0;
    bool ok = true;
    // A surrogate pair goes to the nozzle whole: written unit by unit, a
    // UTF-8 file would get two three-byte sequences instead of one character.
    ichar high = 0;
    // Writes a held high surrogate that found no partner. It is cleared before the write, so it
    // cannot be written twice.
    auto flush = [&] {
        if (!high) return true;
        const ichar c = high;
        high = 0;
        return ok = nozzle->putChar(nozzle, c) >= 0;
    };
    auto unit = [&](ichar c) {
        // For 0xD83D 0xDE00 the first unit is held and the second completes it, so both go out in
        // one putIString call.
        if (high && c >= 0xDC00 && c <= 0xDFFF) {
            const ichar pair[3] = {high, c, 0};
            high = 0;
            return ok = nozzle->putIString(nozzle, pair) >= 0;
        }
        // The held unit comes earlier in the text, so it must be written before `c`. If `c` is
        // itself a high surrogate, it becomes the new held unit.
        if (!flush()) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            high = c;
            return true;
        }
        return ok = nozzle->putChar(nozzle, c) >= 0;
    };
    auto entry = [&](const ichar* repl) {
        // Flushing first keeps the order of the text when a mapped character follows a held
        // surrogate.
        return flush() && (ok = nozzle->putIString(nozzle, repl) >= 0);
    };
    forEachMapped(map, text, unit, entry);
    // Covers text that ends in a high surrogate. It is skipped after a failure, so nothing more is
    // written; a failure here still clears `ok`.
    if (ok) flush();
    return ok ? 0 : -1;
}

// Maps a run of character entries. A character without a mapping is dropped when there is no
// fallback; otherwise the fallback is asked, and a null answer keeps the entry as it is. A text it
// returns must come from the malloc family, as it is freed here.
int kvnOutputMapRunCS(KVNOutputMap* map, CharString* out, const CharString* in,
                      KVNOutputMapFallback fallback, void* user) {
    if (!out) return KVN_ERR_INVALID_ARG;
    uint64_t n = 0;
    int rc = 0;
    for (uint64_t i = 0; in && i < in->count; i++) {
        if (n >= out->capacity) {
            outOfSpace();
            rc = 1;
            break;
        }
        const CharStringEntry& src = in->chars[i];
        const ichar* repl = map ? map->table[slotOf(src.code)] : nullptr;
        ichar* asked = nullptr;
        if (!repl) {
            if (!fallback) continue;
            asked = fallback(src.code, user);
            if (!asked) {
                out->chars[n++] = src;
                continue;
            }
            repl = asked;
        }
        for (; *repl && n < out->capacity; repl++) {
            // Each replacement unit inherits all fields of the source entry and then gets its own
            // code, so one ligature entry becomes several entries with equal attributes.
            out->chars[n] = src;
            out->chars[n++].code = *repl;
        }
        free(asked);
    }
    // Set on the out-of-space path too, so the entries already written stay usable.
    out->count = n;
    return rc;
}

// A fallback for kvnOutputMapRunCS that answers the character as its own replacement. When memory
// runs out it answers null, which makes that function copy the entry instead.
ichar* outputMapPassThrough(ichar code, void*) {
    auto* s = static_cast<ichar*>(kvnMalloc(2 * sizeof(ichar), "outputMapPassThrough"));
    if (s) {
        s[0] = code;
        s[1] = 0;
    }
    return s;
}

ichar* outputMapNoGlyph(ichar, void*) { return nullptr; }

// Reads a preference key as a character code: octal by default, hexadecimal after 'x', decimal
// after 'd', or the character after a quote. \"101\", \"x41\", \"d65\" and \"'A'\" all give 65.
// Other keys give -1, which is how the section's settings, such as \"Encoding\", are told from
// mappings.
int64_t kvnCharMapKeyCode(const char* key) {
    if (!key || !*key) return -1;
    auto number = [](const char* s, int base) -> int64_t {
        int64_t v = 0;
        const char* p = s;
        for (;; p++) {
            int d;
            if (*p >= '0' && *p <= '9') d = *p - '0';
            else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
            else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
            else break;
            // Ends the number at the first digit too large for the base, so \"18\" in octal gives
            // 1 and \"8\" gives -1.
            if (d >= base) break;
            // Stops accumulating at 2^40, so a long run of digits cannot overflow; the value stays
            // far above any slot and the loader skips it.
            if (v < (int64_t(1) << 40)) v = v * base + d;  // large enough to be no character
        }
        return p == s ? -1 : v;
    };
    const auto* u = reinterpret_cast<const unsigned char*>(key);
    if (u[0] >= '0' && u[0] <= '9') return number(key, 8);
    if (u[0] == 'x') return number(key + 1, 16);
    if (u[0] == 'd') return number(key + 1, 10);
    if (u[0] == '\'' && u[1]) {
        // A character of a UTF-8 file (0x80-0xFF as two bytes) or a raw byte.
        if ((u[1] == 0xC2 || u[1] == 0xC3) && (u[2] & 0xC0) == 0x80) {
            // For the bytes 0xC3 0xA9 this is (3 << 6) | 0x29 = 0xE9. Reading `u[2]` is within the
            // string because `u[1]` is not the terminator.
            return ((u[1] & 0x1F) << 6) | (u[2] & 0x3F);
        }
        return u[1];
    }
    return -1;
}

namespace {

constexpr const char* kCharMapSection = "CHAR MAP";

// Copies a section value as 8-bit text cut to size - 1 bytes ("" when absent).
void copySetting(char* dst, size_t size, const KVNPrefs* prefs, const char* key) {
    char* value = prefsGetString(prefs, kCharMapSection, key);
    kvnStrncpy(dst, value ? value : "", int(size) - 1);
    free(value);
}

// Letters and digits below 256 are written as "'c'"; keys compare ignoring
// case, so a letter whose other-case partner already took that key is
// written in octal instead, or one entry would replace the other.
bool quotedKey(const KVNOutputMap* map, int c) {
    auto quotable = [](int ch) { return ch < 256 && (icisalpha(ichar(ch)) || icisdigit(ichar(ch))); };
    if (!quotable(c)) return false;
    // Only lower codes are checked, so the first of two partners keeps the quoted key. With 'A'
    // and 'a' both mapped, 'A' is written as \"'A'\" and 'a' as \"141\".
    for (int d = 0; d < c; d++) {
        char a[2] = {char(c), 0}, b[2] = {char(d), 0};
        if (map->table[d] && quotable(d) && kvnStrcasecmp(a, b) == 0) return false;
    }
    return true;
}

}  // namespace

// Replaces the map's settings and entries with those of the section. A missing or empty section
// leaves the map untouched, but an error partway leaves it partly loaded.
int kvnOutputMapLoadPrefs(KVNOutputMap* map, KVNPrefs* prefs) {
    if (!map) return KVN_ERR_INVALID_ARG;
    const KVNPrefsSection* section = prefsFindSection(prefs, kCharMapSection);
    if (!section || !section->entries) return 0;
    copySetting(map->escapeStart, sizeof map->escapeStart, prefs, "Dbl Byte Esc Start");
    copySetting(map->escapeEnd, sizeof map->escapeEnd, prefs, "Dbl Byte Esc End");
    char* format = prefsGetString(prefs, kCharMapSection, "Dbl Byte Format");
    // Assigns the flags afresh, so it has to come before the UTF-8 bit is added. Anything but
    // \"dec\", or no value, leaves the decimal bit clear.
    map->flags = format && kvnStrcasecmp(format, "dec") == 0 ? uint8_t(KVN_ICHAR_DECIMAL) : uint8_t(0);
    free(format);
    if (prefsGetBool(prefs, kCharMapSection, "UTF-8 Output")) map->flags |= KVN_ICHAR_UTF8;
    copySetting(map->encoding, sizeof map->encoding, prefs, "Encoding");

    // Drops the earlier entries, including the space that kvnOutputMapCreate put at 0xE001, so the
    // section alone decides the table. The duplicate check below depends on starting empty.
    for (ichar*& entry : map->table) {
        free(entry);
        entry = nullptr;
    }
    for (const KVNPrefsEntry* e = section->entries; e; e = e->next) {
        int64_t code = kvnCharMapKeyCode(e->key);
        if (code < 0 || code >= KVN_OUTPUT_MAP_SLOTS) continue;
        // Two spellings can name one character, as \"101\" and \"'A'\" do. Up to code 254 that is
        // an error; above it the later entry replaces the earlier one.
        if (code <= 254 && map->table[code]) {
            return KVN_FAIL(KVN_ERR_PARSE,
                            "Duplicate definition in [CHAR MAP] of char %o (octal) - \"%s\"",
                            unsigned(code), istrprint(e->value));
        }
        if (int rc = kvnOutputMapSet(map, ichar(code), e->value)) return rc;
    }
    return 0;
}

int kvnOutputMapSavePrefs(KVNOutputMap* map, KVNPrefs* prefs) {
    if (!map || !prefs) return KVN_ERR_INVALID_ARG;
    for (int c = 0; c < KVN_OUTPUT_MAP_SLOTS; c++) {
        if (!map->table[c]) continue;
        char key[16];
        // The closing quote matters on reading: a raw byte 0xC3 is followed by a quote, not by a
        // UTF-8 continuation byte, so kvnCharMapKeyCode takes it as 0xC3.
        if (quotedKey(map, c)) snprintf(key, sizeof key, "'%c'", c);
        else snprintf(key, sizeof key, "%03o", unsigned(c));
        if (int rc = prefsSetIString(prefs, kCharMapSection, key, map->table[c])) return rc;
    }
    int rc = prefsSetString(prefs, kCharMapSection, "Dbl Byte Esc Start", map->escapeStart);
    if (!rc) rc = prefsSetString(prefs, kCharMapSection, "Dbl Byte Esc End", map->escapeEnd);
    if (!rc) {
        rc = prefsSetString(prefs, kCharMapSection, "Dbl Byte Format",
                            (map->flags & KVN_ICHAR_DECIMAL) ? "dec" : "hex");
    }
    if (!rc) rc = prefsSetBool(prefs, kCharMapSection, "UTF-8 Output", map->flags & KVN_ICHAR_UTF8);
    if (!rc) rc = prefsSetString(prefs, kCharMapSection, "Encoding", map->encoding);
    return rc;
}

// ---------------------------------------------------------------------------
// Markup table

const char* const kvnMarkupStyleNames[KVN_MARKUP_STYLES] = {
    "BOLD MARKUP",       "ITALIC MARKUP",        "MONO SPACED MARKUP",    "SERIF MARKUP",
    "SANS SERIF MARKUP", "SUPER SCRIPT MARKUP",  "SUB SCRIPT MARKUP",     "HIGHLIGHT",
    "COLOUR",            "COLOUR_ID",            "IS_RAW_CHAR",           "CLASS SPAN",
    "FOOTNOTE REFERENCE", "PARA MARKUP",         "TABLE MARKUP",          "ROW MARKUP",
    "CELL MARKUP",       "STORY MARKUP",         "UNDERLINE MARKUP",      "FONT MARKUP",
    "FONT SIZE MARKUP",  "DOC MARKUP",           "TEXT RISE MARKUP",      "TEXT SCALE MARKUP",
    "BULLET LIST",       "LIST ITEM",            "CHARSTYLE_DEFS MARKUP", "CHARSTYLE_USE MARKUP",
    "SEGMENTS MARKUP",   "GALLEY_DEFS MARKUP",   "IS RAW CHAR MARKUP",    "HREF MARKUP",
};

namespace {

// Replaces *slot with a copy of text (an empty text for null).
int replaceText(ichar** slot, const ichar* text) {
    // The new text is made before the old one is freed, so the slot keeps its text when memory
    // runs out.
    ichar* copy = dupUnits(text ? text : u"", "Markup");
    if (!copy) return KVN_ERR_NO_MEMORY;
    free(*slot);
    *slot = copy;
    return 0;
}

int replaceTextC(ichar** slot, const char* text) {
    ichar* copy = istrdupc(text ? text : "");
    if (!copy) return KVN_ERR_NO_MEMORY;
    free(*slot);
    *slot = copy;
    return 0;
}

}  // namespace

// Start and end begin as empty texts, while prefix and suffix stay null until set. Names point to
// the constant table and are not owned; entries beyond the known styles get an empty name.
KVNMarkup* kvnMarkupCreate(int count) {
    if (count <= 0) return nullptr;
    auto* table = static_cast<KVNMarkup*>(kvnMalloc(sizeof(KVNMarkup) * size_t(count), "Markup"));
    if (!table) return nullptr;
    memset(table, 0, sizeof(KVNMarkup) * size_t(count));
    for (int i = 0; i < count; i++) {
        table[i].name = i < KVN_MARKUP_STYLES ? kvnMarkupStyleNames[i] : "";
        if (replaceText(&table[i].start, nullptr) || replaceText(&table[i].end, nullptr)) {
            // Works on a half-built table because the memset left the unset texts null.
            kvnMarkupClear(table, count);
            return nullptr;
        }
    }
    return table;
}

// Frees the four texts and nulls them, so clearing twice does no harm. Name and nesting level
// stay.
void kvnMarkupClearStyle(KVNMarkup* entry) {
    if (!entry) return;
    for (ichar** text : {&entry->prefix, &entry->start, &entry->end, &entry->suffix}) {
        free(*text);
        *text = nullptr;
    }
}

// Frees the table as well as its texts, so `count` must be the one given to kvnMarkupCreate and
// the pointer is dead afterwards.
void kvnMarkupClear(KVNMarkup* table, int count) {
    if (!table) return;
    for (int i = 0; i < count; i++) kvnMarkupClearStyle(&table[i]);
    free(table);
}

// Leaves prefix and suffix alone. If the end text cannot be copied, the new start text is already
// in place and the nesting level is still the old one.
int kvnMarkupSetC(KVNMarkup* entry, const char* start, const char* end, int nesting) {
    if (!entry) return KVN_ERR_INVALID_ARG;
    if (int rc = replaceTextC(&entry->start, start)) return rc;
    if (int rc = replaceTextC(&entry->end, end)) return rc;
    entry->nesting = nesting;
    return 0;
}

int kvnMarkupSet(KVNMarkup* entry, const ichar* start, const ichar* prefix, const ichar* suffix,
                 const ichar* end, int nesting) {
    if (!entry) return KVN_ERR_INVALID_ARG;
    // Null texts are stored as empty ones. A failure stops here with the earlier slots already
    // replaced.
    for (auto [slot, text] : {std::pair{&entry->start, start}, std::pair{&entry->prefix, prefix},
                              std::pair{&entry->suffix, suffix}, std::pair{&entry->end, end}}) {
        if (int rc = replaceText(slot, text)) return rc;
    }
    entry->nesting = nesting;
    return 0;
}

// Walks all KVN_MARKUP_STYLES names, so the table must have at least that many entries.
int kvnMarkupLoadPrefs(KVNMarkup* table, KVNPrefs* prefs) {
    if (!table) return KVN_ERR_INVALID_ARG;
    for (int i = 0; i < KVN_MARKUP_STYLES; i++) {
        const char* section = kvnMarkupStyleNames[i];
        // \"Start\" decides whether a style is defined: without it the entry keeps its present
        // markup, even if the section has other values.
        if (!prefsHasValue(prefs, section, "Start")) continue;
        ichar* start = prefsGetIString(prefs, section, "Start");
        ichar* prefix = prefsGetIString(prefs, section, "Prefix");
        ichar* suffix = prefsGetIString(prefs, section, "Suffix");
        ichar* end = prefsGetIString(prefs, section, "End");
        int rc = kvnMarkupSet(&table[i], start, prefix, suffix, end,
                              prefsGetInt(prefs, section, "Nesting Level"));
        // kvnMarkupSet made its own copies, so these are freed before the result is looked at, on
        // failure too.
        for (ichar* text : {start, prefix, suffix, end}) free(text);
        if (rc) return rc;
    }
    return 0;
}

// Needs a table of at least KVN_MARKUP_STYLES entries, like the loader, and stops at the first
// value that cannot be stored.
int kvnMarkupSavePrefs(KVNMarkup* table, KVNPrefs* prefs) {
    if (!table || !prefs) return KVN_ERR_INVALID_ARG;
    for (int i = 0; i < KVN_MARKUP_STYLES; i++) {
        const char* section = kvnMarkupStyleNames[i];
        int rc = prefsSetIString(prefs, section, "Start", table[i].start);
        if (!rc) rc = prefsSetIString(prefs, section, "End", table[i].end);
        if (!rc) rc = prefsSetInt(prefs, section, "Nesting Level", table[i].nesting);
        if (rc) return rc;
    }
    return 0;
}
