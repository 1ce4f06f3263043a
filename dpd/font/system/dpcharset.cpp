// The font audit and the character-set flight check.
#include "dpd/font/system/dpcharset.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"

namespace {

// The name normalised with its style words; empty when it does not
// normalise.
std::string normalised(const char* name, void* context = nullptr) {
    // An empty result serves as the mark for no usable name. The callers test for it before
    // comparing, because two such results would otherwise count as equal.
    if (!name || !name[0]) return std::string();
    std::vector<char> out(strlen(name) + 1);
    if (dpFontNormaliseName(context, out.data(), name, nullptr, 1) != 0) {
        kvnErrorClear();  // a name that does not normalise matches nothing
        return std::string();
    }
    // The characters are copied into the returned string up to the first zero, before the buffer
    // goes out of scope.
    return out.data();
}

std::string fontName(DPFont* font) {
    // The buffer starts zeroed, so a null font gives an empty name.
    char text[DP_AUDIT_NAME_SIZE] = {};
    if (font && dpFontGetName(font, text, sizeof text) != 0) kvnErrorClear();  // unnamed
    return text;
}

// A null array is accepted whatever the count says. The strings go before the array that points to
// them.
void freeNames(char** names, int32_t count) {
    for (int32_t i = 0; names && i < count; i++) free(names[i]);
    free(names);
}

// Frees what the entry owns and zeroes the rest, so clearing it a second time is harmless. The
// caller block is carried across the memset because dpFontAuditFree alone releases it; without
// that, reopening the first entry through openEntry would lose the block.
void clearEntry(DPFontAudit* e) {
    free(e->missing);
    free(e->testedChars);
    freeNames(e->unembedded, e->unembeddedCount);
    freeNames(e->noToUnicode, e->noToUnicodeCount);
    freeNames(e->manyToOne, e->manyToOneCount);
    void* block = e->callerBlock;
    memset(e, 0, sizeof *e);
    e->callerBlock = block;
}

// Adds a copy of the name to one of an entry's lists (at most `limit`
// names); 0 or error 4.
int addName(char*** names, int32_t* count, int32_t* capacity, int32_t limit, const char* name,
            const char* tag) {
    // A full list is no error: the name is dropped and the caller goes on.
    if (*count >= limit) return 0;
    if (!*names) {
        *names = static_cast<char**>(kvnMalloc(sizeof(char*) * size_t(limit), tag));
        if (!*names) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        *capacity = limit;
    }
    char* copy = kvnStrdup(name);
    // The count grows only after the copy has succeeded, so freeNames never meets an unfilled slot
    // after a failure here.
    if (!copy) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", tag);
    (*names)[(*count)++] = copy;
    return 0;
}

// A simple font's Widths must hold one width per code from FirstChar to
// LastChar; only a font with built-in metrics may leave all three out.
bool hasInvalidWidths(DPDOC* doc, DPFont* f) {
    // Only simple fonts are judged by these three keys. CID and Unicode kinds, and fonts without a
    // dictionary, pass as having no bad widths.
    if (!f->dict || (f->kind & (DP_FONT_CID_MASK | DP_FONT_UNICODE))) return false;
    DPObj* first = dpDocDictValue(doc, f->dict, "FirstChar");
    DPObj* last = dpDocDictValue(doc, f->dict, "LastChar");
    DPObj* widths = dpDocDictValue(doc, f->dict, "Widths");
    if (!first && !last && !widths) return !(f->kind & DP_FONT_BUILTIN_METRICS);
    if (!first || !last || !widths || first->type != DP_INT || last->type != DP_INT ||
        widths->type != DP_ARRAY || !widths->u.array)
        return true;
    // The subtraction is done in 64 bits so that extreme values cannot overflow. FirstChar 32 and
    // LastChar 126 want 95 widths. FirstChar 65 with LastChar 64 wants 0, which is invalid even
    // when the array is empty.
    const int64_t wanted = int64_t(last->u.i) - int64_t(first->u.i) + 1;
    return wanted <= 0 || int64_t(widths->u.array->count) != wanted;
}

// A zero-terminated copy of the units.
uint16_t* unitList(const std::vector<uint16_t>& units, const char* tag) {
    // An empty list still yields an allocated array holding just the terminator, so a null result
    // can only mean that memory ran out.
    auto* out = static_cast<uint16_t*>(kvnMalloc((units.size() + 1) * sizeof(uint16_t), tag));
    if (!out) return nullptr;
    if (!units.empty()) memcpy(out, units.data(), units.size() * sizeof(uint16_t));
    out[units.size()] = 0;
    return out;
}

// Whether the font shows the character itself (or, with the width test, has
// a code for it with a glyph), the error of a failed test going no further.
bool shows(DPFont* font, int c, bool widthTest) {
    // A surrogate half is no character: the text chars hold 16-bit values,
    // so a character beyond U+FFFF cannot be set in any font.
    if (c >= 0xD800 && c < 0xE000) return false;
    int visible = 1;
    bool ok = dpFontCheckUnicodeChar(font, c, 0, &visible, 0) == 0;
    // The looser test runs only when the strict one failed and the request asked for it. It takes
    // the character value itself as a code of the font, and an answer of zero or more counts as
    // present.
    if (!ok && widthTest) {
        const int32_t candidates[] = {c, -1};
        ok = dpFontFindCodeWithGlyph(font, candidates, c) >= 0;
    }
    kvnErrorClear();  // an absent character is an answer
    return ok;
}

// Whether the font shows every character of the ligature's expansion.
bool showsExpansion(DPFont* font, int c, bool widthTest) {
    // A character without an expansion must answer false here, or the loop below would run zero
    // times and report it as shown.
    const char* expansion = ligatureExpansion(ichar(c));
    if (!expansion || !expansion[0]) return false;
    // Each byte goes through uint8_t so that one above 127 does not turn into a negative
    // character. One part that is not shown fails the whole ligature: if the expansion is "fi",
    // both f and i are needed.
    for (const char* p = expansion; *p; p++)
        if (!shows(font, uint8_t(*p), widthTest)) return false;
    return true;
}

// The fonts whose check makes no sense: symbol encodings, symbol names,
// Type 3 fonts.
bool unsuitable(DPFont* font) {
    if (font->encodingKind == DP_ENC_SYMBOL || font->encodingKind == DP_ENC_ZAPFDINGBATS)
        return true;
    if (font->kind & DP_FONT_TYPE3) return true;
    return dpFontNameIsSymbolic(fontName(font).c_str(), 0) != 0;
}

// The first installed face of the name (its loose key) that loads, as a
// Type 0 font: every character of the face is reachable, not only the
// WinAnsi ones.
DPFont* installedFace(DPDOC* doc, DPFontList* list, int32_t count, const char* name) {
    int all = 0;
    return dpFontListFindForString(doc, list, count, name, nullptr, 0, &all, 0);
}

// Both ids must agree as well as the normalised names. A name that does not normalise matches
// nothing, not even itself, so its entry is not taken up again.
bool sameEntry(const DPFontAudit& e, const char* name, const int32_t ids[2]) {
    return e.ids[0] == ids[0] && e.ids[1] == ids[1] && dpFontNamesMatch(e.fontName, name);
}

// The slot may still hold lists from an earlier name that opened it without being counted, so it
// is cleared before the new name goes in.
void openEntry(DPFontAudit* e, const char* name, const int32_t ids[2]) {
    clearEntry(e);
    snprintf(e->fontName, sizeof e->fontName, "%s", stripSubsetPrefix(name));
    e->ids[0] = ids[0];
    e->ids[1] = ids[1];
}

}  // namespace

// The zeroing is needed, not just tidy: clearEntry frees every pointer of an entry, including
// entries that no check ever opened. For n of 0 or less, null is returned without recording an
// error.
DPFontAudit* dpFontAuditCreate(int32_t n) {
    if (n <= 0) return nullptr;
    auto* audit =
        static_cast<DPFontAudit*>(kvnMalloc(sizeof(DPFontAudit) * size_t(n), "dpFontAuditCreate"));
    if (audit) memset(audit, 0, sizeof(DPFontAudit) * size_t(n));
    return audit;
}

// The count n may be smaller than the number allocated, provided the entries beyond it own
// nothing; dpDocCheckFontsCharSets arranges this before handing out its array. The block pointer
// is read first because it lives inside the array being freed.
void dpFontAuditFree(DPFontAudit* audit, int32_t n) {
    if (!audit) return;
    void* block = audit[0].callerBlock;
    for (int32_t i = 0; i < n; i++) clearEntry(&audit[i]);
    free(block);
    free(audit);
}

// The result record itself is freed too, so it must come from the heap, as must each character set
// and the array of them.
void dpFontAuditResultFree(DPFontAuditResult* result) {
    if (!result) return;
    dpFontAuditFree(result->audit, result->auditCount);
    for (int32_t i = 0; result->charSets && i < result->charSetCount; i++)
        free(result->charSets[i]);
    free(result->charSets);
    free(result);
}

// An unusable name is answered before the installed list is fetched. The normalised names are
// compared exactly, so any difference in case that normalisation leaves still counts.
int dpSystemFontIsInstalled(DPDOC* doc, const char* name) {
    std::string wanted = normalised(name);
    if (wanted.empty()) return 0;
    int32_t count = 0;
    DPFontList* list = dpFontFindInstalledList(doc, &count);
    kvnErrorClear();  // no installed list means nothing is installed
    for (int32_t i = 0; list && i < count; i++)
        if (normalised(list[i].name) == wanted) return 1;
    return 0;
}

int dpFontNamesMatch(const char* a, const char* b) {
    std::string x = normalised(a), y = normalised(b);
    return !x.empty() && x == y ? 1 : 0;
}

// qsort hands over the addresses of the array elements, which are themselves pointers, hence the
// extra dereference. Fonts without a usable name compare as empty strings and sort to the front.
int compareFontsByName(const void* a, const void* b) {
    DPFont* x = *static_cast<DPFont* const*>(a);
    DPFont* y = *static_cast<DPFont* const*>(b);
    return kvnStrcasecmp(normalised(fontName(x).c_str(), x).c_str(),
                         normalised(fontName(y).c_str(), y).c_str());
}

int compareFontNameEntry(const void* a, const void* b) {
    // Here the array elements are the character buffers themselves, so the pointer from qsort is
    // already the string.
    return kvnStrcasecmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

int dpTokenTextInfoAddFonts(DPTLSelection* selection, DPTokenTextInfo* info) {
    if (!info) return 0;
    std::vector<std::string> names;
    // The names reach the callback through the user pointer because it captures nothing. Returning
    // 0 lets the enumeration continue, and characters without a font are passed over.
    auto collect = [](DPVisObj* chr, DPTLine*, int32_t, void* user) {
        DPFont* font = dpTextGetFont(chr);
        if (font)
            static_cast<std::vector<std::string>*>(user)->push_back(
                normalised(fontName(font).c_str(), font));
        return 0;
    };
    // A failed enumeration returns before the record is touched, so the names it already held
    // survive.
    if (int rc = dpTLSelectEnumChars(selection, collect, &names)) return rc;
    std::vector<std::string> distinct;
    // Sorting without regard to case puts equal names side by side, so comparing with the last
    // name kept is enough to drop repeats. "Arial", "ARIAL" and "Courier" leave two names, with
    // whichever spelling of the first sorted ahead.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return kvnStrcasecmp(a.c_str(), b.c_str()) < 0;
    });
    for (const std::string& n : names)
        if (!n.empty() &&
            (distinct.empty() || kvnStrcasecmp(distinct.back().c_str(), n.c_str()) != 0))
            distinct.push_back(n);
    // The fields are reset before the new block is allocated, so when memory runs out the record
    // is left empty rather than pointing at freed names.
    free(info->fonts);
    info->fonts = nullptr;
    info->fontCount = 0;
    if (distinct.empty()) return 0;
    auto* fonts = static_cast<char(*)[DP_AUDIT_NAME_SIZE]>(
        kvnMalloc(distinct.size() * DP_AUDIT_NAME_SIZE, "dpTokenTextInfoAddFonts"));
    if (!fonts) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Each name gets a fixed slot of 512 bytes, so a longer one is cut to 511 characters and its
    // terminator.
    for (size_t i = 0; i < distinct.size(); i++)
        snprintf(fonts[i], DP_AUDIT_NAME_SIZE, "%s", distinct[i].c_str());
    info->fonts = fonts;
    info->fontCount = int32_t(distinct.size());
    return 0;
}

// Gathers the fonts that answer to the name, tests each marked character against them, notes
// faults of the fonts themselves, then strikes out what an installed face can show. The entry is
// written in place at the counter, and only the last step advances the counter, so every earlier
// return leaves it unchanged.
int doTransFlightCheck(DPDOC* doc, DPFontAudit* audit, int32_t capacity,
                       DPFlightCheckRequest* request) {
    if (!doc || !audit || !request || !request->fontName || !request->charSet ||
        !request->auditCount)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "doTransFlightCheck");
    int32_t& counter = *request->auditCount;
    // A counter equal to the capacity is accepted, since the last entry may still be taken up
    // again; only opening a new one then fails.
    if (counter < 0 || counter > capacity)
        return KVN_FAIL(KVN_ERR_RANGE, "Font audit out of range");
    const char* name = request->fontName;
    const bool widthTest = request->widthTest != 0;

    // Matching fonts: the name, else the family.
    int32_t matchCount = 0;
    DPFont** matches = dpDocGetMatchingFontsArray(doc, &matchCount, name, 0, -1, -1);
    if (!matches && request->familyName)
        matches = dpDocGetMatchingFontsArray(doc, &matchCount, request->familyName, 0, -1, -1);
    // Registered before the first return that follows the look-up, so the array is released on
    // every path. Only the array is freed, not the fonts it lists.
    KVN_ON_EXIT { free(matches); };
    std::vector<DPFont*> fonts;
    for (int32_t i = 0; i < matchCount; i++)
        if (matches[i]) fonts.push_back(matches[i]);
    kvnErrorClear();  // a name without fonts is a finding, not a failure

    // The entry this call writes: the last one again for the same name and
    // ids, else the next free one.
    DPFontAudit* entry = nullptr;
    // Opens the entry on first need, so a check that notes nothing leaves the audit untouched.
    // Only the entry just before the counter is considered for reuse, so calls for one name must
    // follow each other to share it. Null means that the array is full.
    auto current = [&]() -> DPFontAudit* {
        if (entry) return entry;
        if (counter > 0 && sameEntry(audit[counter - 1], name, request->ids))
            return entry = &audit[counter - 1];
        if (counter >= capacity) return nullptr;
        entry = &audit[counter];
        openEntry(entry, name, request->ids);
        return entry;
    };
    // Merging opens the entry at once and marks it reported, so it is counted even when no
    // character is missing. Three successive calls with one name and the same ids leave a single
    // entry with 3 occurrences.
    if (request->merge) {
        if (counter > 0 && sameEntry(audit[counter - 1], name, request->ids)) {
            entry = &audit[counter - 1];
            entry->occurrences++;
        } else {
            if (!current()) return KVN_FAIL(KVN_ERR_RANGE, "Font audit full");
            entry->occurrences = 1;
            entry->reported = 1;
        }
    }

    int32_t sysCount = 0;
    DPFontList* sysList = dpFontFindInstalledList(doc, &sysCount);
    kvnErrorClear();  // without installed fonts only the document's are checked
    // An installed face stands in only when the document has no matching font. It then goes
    // through the same tests as a document font would.
    if (fonts.empty()) {
        DPFont* installed = installedFace(doc, sysList, sysCount, name);
        if (!installed && request->familyName)
            installed = installedFace(doc, sysList, sysCount, request->familyName);
        kvnErrorClear();  // a face that does not load is no match
        if (installed) fonts.push_back(installed);
    }

    std::vector<uint16_t> missing;
    // With no font at all, every marked character other than space and tab is missing, and the
    // checks on font properties are skipped.
    if (fonts.empty()) {
        for (int c = 0; c < DP_CHARSET_SIZE; c++)
            if (request->charSet[c] && c != 32 && c != 9) missing.push_back(uint16_t(c));
    } else {
        // One unsuitable font ends the check for the whole name with success. An entry newly
        // opened for merging is not counted in that case, so the next name to open an entry takes
        // its slot.
        for (DPFont* f : fonts)
            if (unsuitable(f)) return 0;
        // The fonts are judged together: a character is missing only when none of them shows it,
        // either directly or through its ligature expansion. The loop stops short of U+FFFF, which
        // is not a character.
        for (int c = 0; c < DP_CHARSET_SIZE - 1; c++) {
            if (!request->charSet[c] || c == 32) continue;
            bool present = false;
            for (DPFont* f : fonts)
                if (shows(f, c, widthTest) || showsExpansion(f, c, widthTest)) {
                    present = true;
                    break;
                }
            if (!present) missing.push_back(uint16_t(c));
        }

        // Properties of the fonts themselves.
        const int32_t limit = int32_t(fonts.size());
        for (DPFont* f : fonts) {
            if (f->kind & DP_FONT_BUILTIN_METRICS) continue;
            std::string own = fontName(f);
            // A font lands in at most one of the two lists, since only an existing map can be
            // tested for being many-to-one.
            if (!f->toUnicode) {
                // Besides checking for room, this call sets the entry that the next lines write
                // through.
                if (!current()) return KVN_FAIL(KVN_ERR_RANGE, "Font audit full");
                if (int rc = addName(&entry->noToUnicode, &entry->noToUnicodeCount,
                                     &entry->noToUnicodeCapacity, limit, own.c_str(),
                                     "dpFontHasToUnicodeMap"))
                    return rc;
                entry->findings = 1;
            } else if (dpCMapIsManyToOne(f->toUnicode, f)) {
                if (!current()) return KVN_FAIL(KVN_ERR_RANGE, "Font audit full");
                if (int rc = addName(&entry->manyToOne, &entry->manyToOneCount,
                                     &entry->manyToOneCapacity, limit, own.c_str(),
                                     "dpFontHasMayToOneMapping"))
                    return rc;
                entry->findings = 1;
            }
        }
        // A standard font read through built-in metrics needs no ToUnicode
        // map, but its program is still missing from the file.
        for (DPFont* f : fonts) {
            if (f->kind & DP_FONT_UNICODE) continue;
            if (dpFontDictIsEmbedded(doc, f->dict)) continue;
            if (!current()) return KVN_FAIL(KVN_ERR_RANGE, "Font audit full");
            if (int rc =
                    addName(&entry->unembedded, &entry->unembeddedCount, &entry->unembeddedCapacity,
                            limit, fontName(f).c_str(), "dpFontArrayIsEmbedded unembedded fonts"))
                return rc;
            entry->findings = 1;
        }
        // Only an entry that exists already records it: bad widths alone
        // are no finding of their own.
        for (DPFont* f : fonts)
            if (entry && hasInvalidWidths(doc, f)) entry->invalidWidths = 1;
        // This alone opens an entry, but without missing characters or merging the entry is not
        // counted.
        if (dpSystemFontIsInstalled(doc, name)) {
            if (!current()) return KVN_FAIL(KVN_ERR_RANGE, "Font audit full");
            entry->installed = 1;
            entry->findings = 1;
        }
        // A full audit is no error here; the style is simply not recorded.
        if (request->style && current()) {
            DPFont* first = fonts[0];
            entry->style = dpFontGetStyle(nullptr, first);
            // The font's own style is set without a search and the other three are looked up in
            // the document. For a bold font (1) whose family also has just a regular one, the
            // variants become 1, 1, 0, 0.
            for (int s = 0; s < 4; s++) {
                int found = 0;
                if (s != entry->style) dpDocFindStyledFont(doc, first, s, &found);
                entry->styleVariants[s] = s == entry->style ? 1 : found;
            }
            kvnErrorClear();  // a style that is not at hand is a finding
        }
    }

    if (!missing.empty()) {
        if (!current()) return KVN_FAIL(KVN_ERR_RANGE, "Font audit full");
        // Read before the flag is set below, so that the end of this block can withdraw the mark
        // made by this call without undoing one from merging or from an earlier call.
        bool wasReported = entry->reported != 0;
        if (request->targetName) {
            snprintf(entry->fontName, sizeof entry->fontName, "%s", request->targetName);
            snprintf(entry->sourceFontName, sizeof entry->sourceFontName, "%s", name);
        }
        std::vector<uint16_t> tested;
        // The list is filled in code order and stops at charCount. With a, b, c and d marked and a
        // count of 3, it holds a, b and c; a count of 0 leaves it empty.
        for (int c = 0; c < DP_CHARSET_SIZE && int32_t(tested.size()) < request->charCount; c++)
            if (request->charSet[c]) tested.push_back(uint16_t(c));
        // An entry taken up again may hold the lists of the previous call, which would leak if
        // they were overwritten.
        free(entry->missing);
        free(entry->testedChars);
        entry->missing = unitList(missing, "doTransFlightCheck missingChars");
        entry->testedChars = unitList(tested, "doTransFlightCheck chars");
        if (!entry->missing || !entry->testedChars) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        entry->missingCount = int32_t(missing.size());
        entry->reported = 1;
        // At most 10 values are copied, so a count of 12 stores the first 10. A count of 0 or less
        // leaves the values already in the entry.
        int32_t n = request->callerValueCount;
        if (n > 0) {
            if (n > DP_AUDIT_CALLER_VALUES) n = DP_AUDIT_CALLER_VALUES;
            memcpy(entry->callerValues, request->callerValues, sizeof(int32_t) * size_t(n));
            entry->callerValueCount = n;
        }

        // What the installed face of the name shows, its fall-back draws.
        DPFont* installed = installedFace(doc, sysList, sysCount, name);
        kvnErrorClear();  // no installed face leaves the list as it is
        if (installed) {
            int32_t kept = 0;
            // The list is compacted in place: kept never exceeds i, so no unread element is
            // overwritten. If A, B and C are missing and the face shows B, the list becomes A, C
            // with the terminator at index 2.
            for (int32_t i = 0; i < entry->missingCount; i++)
                if (!shows(installed, entry->missing[i], widthTest))
                    entry->missing[kept++] = entry->missing[i];
            entry->missing[kept] = 0;
            entry->missingCount = kept;
            if (kept == 0) entry->installed = 1;
        }
        // The installed face fills every gap, so the lists go. Unless the entry was already
        // reported, it loses its mark and will not be counted.
        if (entry->missingCount == 0) {
            free(entry->missing);
            free(entry->testedChars);
            entry->missing = nullptr;
            entry->testedChars = nullptr;
            if (!wasReported) entry->reported = 0;
        }
    }
    // The counter moves only for a newly opened entry that is reported. With a counter of 2, a new
    // entry at index 2 raises it to 3, while reusing index 1 leaves it at 2. An entry holding
    // other findings alone stays at the counter and is overwritten by the next one opened.
    if (entry && entry == &audit[counter] && counter < capacity && entry->reported) counter++;
    return 0;
}

uint8_t* loadCharacterSetForFlightCheck(const char* path, int32_t* count) {
    int32_t ignored = 0;
    if (!count) count = &ignored;
    *count = 0;
    if (!path) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "No character-set file");
        return nullptr;
    }
    DPDOC* source = dpDocOpen(path, nullptr, 0);
    if (!source) return nullptr;
    KVN_ON_EXIT { dpDocFree(source); };
    DPPage* page = source->pageCount > 0 ? dpDocGetPage(source, 0) : nullptr;
    if (!page) {
        // An error already recorded while loading the page is kept; a document without pages
        // records none, so one is supplied here.
        if (!kvnErrorCode()) KVN_FAIL(KVN_ERR_NOT_EXIST, "No page in '%s'", path);
        return nullptr;
    }
    // This is registered after the document's release and so runs before it: the page goes first,
    // then the document it came from.
    KVN_ON_EXIT { dpPageFree(page); };
    KVNOwned<uint8_t, free> set(
        static_cast<uint8_t*>(kvnMalloc(DP_CHARSET_SIZE, "loadCharacterSetForFlightCheck")));
    if (!set) return nullptr;
    memset(set.get(), 0, DP_CHARSET_SIZE);
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
        if (o->kind != DP_VIS_TEXT) continue;
        DPFont* font = dpTextGetFont(o);
        CharString* cs = dpTextGetCharString(o);
        for (uint64_t i = 0; font && cs && i < cs->count; i++) {
            int u = dpFontCodeToUnicode(font, cs->chars[i].code);
            // Codes without a Unicode value, and values that do not fit the map, are skipped.
            // U+FFFF would fit but is not a character.
            if (u < 0 || u > 0xFFFF || u == 0xFFFF) continue;
            if (u == 0x2011) u = '-';
            set.get()[u] = 1;
        }
    }
    // The walk also ends when reading the page failed, so the status is checked afterwards; a
    // partly read page must not pass for the full character set.
    if (status) return nullptr;
    kvnErrorClear();  // characters without Unicode were passed over
    int32_t n = 0;
    // Each byte is 0 or 1, so the sum is the number of distinct characters: a page with ten copies
    // of "a" and one "b" gives 2.
    for (int c = 0; c < DP_CHARSET_SIZE; c++) n += set.get()[c];
    *count = n;
    return set.release();
}

DPFontAudit* dpDocCheckFontsCharSets(DPDOC* doc, int32_t* count, const char* charSetPath,
                                     DPFont** fonts, int32_t fontCount, int style, int merge,
                                     int* error) {
    int32_t ignoredCount = 0;
    int ignoredError = 0;
    if (!count) count = &ignoredCount;
    if (!error) error = &ignoredError;
    *count = 0;
    *error = 0;
    if (!doc) {
        *error = KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpDocCheckFontsCharSets");
        return nullptr;
    }
    int32_t listCount = 0;
    DPFontList* list = dpDocGetFontList(doc, &listCount);
    if (!list || listCount <= 0) {
        *error = kvnErrorOr(KVN_ERR_NOT_EXIST);
        return nullptr;
    }
    int32_t charCount = 0;
    KVNOwned<uint8_t, free> set(loadCharacterSetForFlightCheck(charSetPath, &charCount));
    if (!set) {
        *error = kvnErrorOr(KVN_ERR_OPEN_FAILED);
        return nullptr;
    }

    // The entries to check: those of the named fonts, or all of them.
    std::vector<DPFontList*> checked;
    if (fonts) {
        // An empty selection returns null with the error still 0, which the caller reads as
        // nothing to report.
        if (fontCount <= 0) return nullptr;
        // This reorders the caller's array. It brings equal names together, so that comparing with
        // the last name collected removes repeats.
        qsort(fonts, size_t(fontCount), sizeof(DPFont*), compareFontsByName);
        std::vector<std::string> names;
        for (int32_t i = 0; i < fontCount; i++) {
            std::string n = normalised(fontName(fonts[i]).c_str(), fonts[i]);
            if (!n.empty() && (names.empty() || names.back() != n)) names.push_back(n);
        }
        for (int32_t i = 0; i < listCount; i++) {
            std::string n = normalised(list[i].name, list[i].font);
            // Leaving at the first match keeps a list entry from being checked twice.
            for (const std::string& wanted : names)
                if (n == wanted) {
                    checked.push_back(&list[i]);
                    break;
                }
        }
        if (checked.empty()) return nullptr;
    } else {
        for (int32_t i = 0; i < listCount; i++) checked.push_back(&list[i]);
    }

    // One slot per checked font is enough, because each check below advances the counter by at
    // most one.
    DPFontAudit* audit = dpFontAuditCreate(int32_t(checked.size()));
    if (!audit) {
        *error = kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    int32_t counter = 0;
    std::string previous;
    for (DPFontList* e : checked) {
        std::string n = normalised(e->name, e->font);
        // Only neighbouring list entries with the same name are merged into one check. Names that
        // do not normalise are never skipped, as an empty name is not treated as a repeat.
        if (!previous.empty() && n == previous) continue;
        previous = n;
        char family[DP_FONT_FAMILY_MAX] = {};
        dpFontGetFamilyName(e->font, family, e->name);
        // The zeroed fields matter: no target name, no caller values, both ids 0 and the width
        // test off.
        DPFlightCheckRequest r{};
        r.fontName = e->name;
        r.familyName = family;
        r.charSet = set.get();
        r.charCount = charCount;
        r.auditCount = &counter;
        r.style = style;
        r.merge = merge;
        // One failed check discards the entries gathered so far; the caller gets the code and no
        // partial audit.
        if (int rc = doTransFlightCheck(doc, audit, int32_t(checked.size()), &r)) {
            dpFontAuditFree(audit, int32_t(checked.size()));
            *error = rc;
            return nullptr;
        }
    }
    if (counter <= 0) {
        dpFontAuditFree(audit, int32_t(checked.size()));
        return nullptr;
    }
    // Entries past the counter were opened for findings without missing
    // characters; they go with the array.
    for (int32_t i = counter; i < int32_t(checked.size()); i++) clearEntry(&audit[i]);
    *count = counter;
    // The caller can release this with dpFontAuditFree and the returned count, although the array
    // may be longer, since the entries beyond the count own nothing.
    return audit;
}
