// Installed fonts as programs of document fonts and as new document fonts.
#include "dpd/font/system/dpsysfont.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpecnames.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontlist.h"
#include "dpd/font/system/dpfontload.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/dptype0.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"

namespace {

// The loose key: normalised with the style words kept, lower-cased.
std::string looseKey(const char* name) {
    std::vector<char> out(strlen(name) + 1);
    // A name that cannot be normalised gives an empty key, which callers treat as no key.
    if (dpFontNormaliseName(nullptr, out.data(), name, nullptr, 1) != 0) return std::string();
    std::string key = out.data();
    for (char& c : key) c = char(tolower(uint8_t(c)));
    return key;
}

// The entry's loose key, computed once into normName.
const char* entryKey(DPFontList& e) {
    // An empty normName marks a key not yet computed, so code that changes an entry's name must
    // clear it. A key longer than the field is cut to fit.
    if (!e.normName[0]) snprintf(e.normName, sizeof e.normName, "%s", looseKey(e.name).c_str());
    return e.normName;
}

// Equal as UTF-16 text ignoring case.
bool equalIgnoringCase(const char* a, const char* b) {
    // If either text cannot be converted, the two count as different.
    KVNOwned<ichar, free> ua(utf8toistrAlloc(a)), ub(utf8toistrAlloc(b));
    return ua && ub && istrcasecmp(ua.get(), ub.get()) == 0;
}

bool isAscii(const char* s) {
    for (; *s; s++)
        if (uint8_t(*s) >= 0x80) return false;
    return true;
}

// Whether a font of the document's chain holds the raw font.
bool heldByChain(DPDOC* doc, const RawFontStruct* raw) {
    for (DPFont* f = doc->fontChain; f; f = f->next)
        if (f->rawFont == raw) return true;
    // The font being edited is asked separately, so a program that only it holds is not taken for
    // unused.
    return doc->editFont && doc->editFont->rawFont == raw;
}

// Takes the raw font from the record; one no font holds any more is freed
// and forgotten by the entries that kept it for reuse.
void releaseRawFont(DPDOC* doc, DPFont* font, DPFontList* list, int32_t count) {
    RawFontStruct* raw = font->rawFont;
    if (!raw) return;
    // The record lets go before the chain is searched; otherwise its own pointer would make the
    // program look as if it were still in use.
    font->rawFont = nullptr;
    if (heldByChain(doc, raw)) return;
    // The entries are cleared before the program is freed, so no entry is left with a dangling
    // pointer that a later loadSystemFont would compare or reuse.
    for (int32_t i = 0; i < count; i++)
        if (list[i].rawFont == raw) list[i].rawFont = nullptr;
    dpRawFontFree(raw);
}

DPFontList* installedList(DPFontList* list, int32_t* count, DPDOC* doc) {
    // A list handed in is used with the caller's own count; `*count` is written only when the list
    // is fetched here.
    if (list) return list;
    if (doc && doc->installedFonts) return dpDocGetInstalledFontList(doc, count);
    return dpFontListLoadFromCache(doc, count);
}

// The face's program in the document arena, for the raw font and its
// FreeType face; none with the error recorded.
uint8_t* faceToArena(DPDOC* doc, const DPFontList& e, uint64_t* length) {
    std::vector<uint8_t> face;
    if (dpFontFileReadFace(e.filePath, e.ttcIndex, &face) != 0) return nullptr;
    auto* bytes = static_cast<uint8_t*>(kvnChainAllocr(doc->arena, face.size()));
    if (!bytes) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "loadSystemFont");
        return nullptr;
    }
    // The vector dies with this function, while the raw font keeps pointing at its program bytes,
    // so they are copied to memory that lasts as long as the document's arena.
    memcpy(bytes, face.data(), face.size());
    *length = face.size();
    return bytes;
}

// A raw TrueType font over a face program that lives in the document arena.
RawFontStruct* rawFontOfFace(DPDOC* doc, const uint8_t* bytes, uint64_t length, const char* name) {
    RawFontStruct* raw = dpTrueTypeRawFontFromData(bytes, size_t(length), nullptr);
    if (!raw) return nullptr;
    raw->programBytes = bytes;
    raw->programLength = length;
    raw->dict = dpDictCreate(doc);
    if (!raw->dict || dpDictPutNameStr(raw->dict, "FontName", name)) {
        // Only the raw font is given back here; the program bytes belong to the arena.
        dpRawFontFree(raw);
        return nullptr;
    }
    return raw;
}

// The CIDToGID map the face's cmap gives, for a record that maps codes to
// Unicode; the map stream made on the way leaves the document again.
void addCidToGidMap(DPDOC* doc, DPFont* font, RawFontStruct* raw) {
    DPDict* scratch = dpDictCreate(doc);
    if (!scratch) return;
    if (dpFontAddCidToGIDMap(doc, scratch, raw) != 0) {
        kvnErrorTolerate("an installed program is used without a CIDToGID map");
        return;
    }
    // Saved before the call because loadCidToGidMap may put the scratch dictionary in its place.
    DPDict* descendant = font->descendant;
    loadCidToGidMap(font, raw, scratch);
    // The record stays the font it was; only the map is taken.
    font->descendant = descendant;
    // The raw value is read so that the reference itself is seen and not the stream it leads to;
    // its object number is needed to remove both the object and its cross-reference entry.
    DPObj* ref = dpDictRawValue(scratch, "CIDToGIDMap");
    if (ref && ref->type == DP_REF) {
        dpDocFreeObj(doc, ref->u.id);
        dpXRefDeleteObj(doc, ref->u.id);
    }
}

// The entry's face as a new embedded font of the document.
DPFont* loadEntry(DPDOC* doc, DPFontList* list, int32_t index, int keepSimple) {
    // Fields not set below stay zero.
    DPFontLoadRequest r{};
    r.document = doc;
    r.list = list;
    r.index = index;
    r.keepSimple = keepSimple;
    return dpLoadFontFileFont(&r);
}

}  // namespace

int dpFontLooseKey(const char* name, char* out, size_t size) {
    if (!out || size == 0) return 0;
    std::string key = name ? looseKey(name) : std::string();
    snprintf(out, size, "%s", key.c_str());
    // The answer tells whether a key exists, not whether it fitted: a key cut to `size` still
    // gives 1. With a usable buffer, `out` is terminated even when the answer is 0.
    return key.empty() ? 0 : 1;
}

// Finds an installed face by its loose key, makes its program the font's raw font and records the
// file it came from. An exact key match wins even when `exact` is 0; only after that fails is a
// key containing the wanted one accepted.
RawFontStruct* loadSystemFont(DPDOC* doc, DPFont* font, const char* name, int exact) {
    if (!doc || !font || !name) return nullptr;
    int32_t count = 0;
    DPFontList* list = installedList(nullptr, &count, doc);
    if (!list || count <= 0) return nullptr;
    char wanted[101];
    // A name with non-ASCII bytes is first converted by dpFontNameConvertCJK, and if that answers
    // 0 the name is used as given, cut to 100 bytes.
    if (isAscii(name) || !dpFontNameConvertCJK(wanted, name, sizeof wanted))
        snprintf(wanted, sizeof wanted, "%s", name);
    std::string key = looseKey(wanted);
    static const char* const kStyleWords[] = {"Bold", "Italic", "BoldItalic", "Black"};
    // Very short keys and bare style words are refused because they say nothing about the family:
    // "bold" would be contained in the key of many unrelated faces.
    if (key.size() <= 2) return nullptr;
    for (const char* w : kStyleWords)
        if (kvnStrcasecmp(key.c_str(), w) == 0) return nullptr;
    DPFontList* chosen = nullptr;
    for (int32_t i = 0; i < count && !chosen; i++)
        if (key == entryKey(list[i])) chosen = &list[i];
    if (!chosen && !exact) {
        size_t best = 0;
        // The shortest key that contains the wanted one is the closest: for "garamond",
        // "garamondbold" (12 characters) beats "garamonditalic" (14). On a tie the earlier entry
        // stays.
        for (int32_t i = 0; i < count; i++) {
            const char* k = entryKey(list[i]);
            size_t n = strlen(k);
            if (strstr(k, key.c_str()) && (!chosen || n < best)) {
                chosen = &list[i];
                best = n;
            }
        }
    }
    if (!chosen || !chosen->filePath) return nullptr;

    // A kept program is reused while a font still holds it (fonts free
    // their programs, the list only refers to them).
    RawFontStruct* raw = chosen->rawFont;
    // A kept program that no font holds may already have been freed, so the pointer is dropped
    // without being followed or freed. The font's own program passes even if the font is not in
    // the chain.
    if (raw && raw != font->rawFont && !heldByChain(doc, raw)) raw = chosen->rawFont = nullptr;
    if (!raw) {
        uint64_t length = 0;
        uint8_t* bytes = faceToArena(doc, *chosen, &length);
        if (!bytes || !(raw = rawFontOfFace(doc, bytes, length, wanted))) return nullptr;
        chosen->rawFont = raw;
    }
    // The old program is released only now that the new one is ready, so a face that fails to load
    // leaves the font as it was.
    if (font->rawFont != raw) {
        releaseRawFont(doc, font, list, count);
        dpFontSetRawFont(font, raw);
    }
    if ((raw->kind == DP_RAW_TRUETYPE || raw->kind == DP_RAW_CID_TRUETYPE) &&
        (font->toUnicode || font->ucs2CMap))
        addCidToGidMap(doc, font, raw);
    // The path is copied before the old one is freed, so a failed copy leaves the font with a
    // valid path.
    char* path = kvnStrdup(chosen->filePath);
    if (!path) return nullptr;
    // Only a file marked as temporary is deleted. The mark is cleared below because the new path
    // is an installed file, which must survive the next replacement.
    if (font->programFilePath && font->programFileIsTemp) kvnDeleteFile(font->programFilePath);
    free(font->programFilePath);
    font->programFilePath = path;
    font->programFileIsTemp = 0;
    font->programSource = 1;
    return raw;
}

int extractTruetypeCollectionFont(char* outPath, const char* collectionPath, int32_t index) {
    if (!outPath || !collectionPath)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "extractTruetypeCollectionFont");
    std::vector<uint8_t> face;
    // The face is read before the temporary file is made, so a damaged collection leaves nothing
    // on disk. After success the file belongs to the caller.
    if (int rc = dpFontFileReadFace(collectionPath, index, &face)) return rc;
    if (int rc = kvnTempFile(outPath)) return rc;
    FILE* f = fopen(outPath, "wb");
    if (!f) {
        kvnDeleteFile(outPath);
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write '%s'", outPath);
    }
    bool written = fwrite(face.data(), 1, face.size(), f) == face.size();
    // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
    // write and the partial file is removed.
    if (fclose(f) != 0 || !written) {
        kvnDeleteFile(outPath);
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", outPath);
    }
    return 0;
}

DPFont* dpSystemFontLoadByName(DPFontList* list, int32_t count, DPDOC* doc, const char* name,
                               int normalised, int keepSimple) {
    // A document name of the names file also answers to its installed name.
    const char* alternative = name ? dpECNameToInstalled(name) : nullptr;
    if (!doc || !name || !name[0]) return nullptr;
    list = installedList(list, &count, doc);
    if (!list) return nullptr;
    std::string key = normalised ? looseKey(name) : std::string();
    for (int32_t i = 0; i < count; i++) {
        const char* text = normalised ? entryKey(list[i]) : list[i].name;
        // Both comparisons ignore case, and the first entry that fits either name is taken.
        bool match = kvnStrcasecmp(text, normalised ? key.c_str() : name) == 0 ||
                     (alternative && kvnStrcasecmp(text, alternative) == 0);
        if (match) return loadEntry(doc, list, i, keepSimple);
    }
    return nullptr;
}

DPFont* dpSystemFontLoadExact(DPFontList* list, int32_t count, DPDOC* doc, const char* path,
                              const RawFontStruct* raw) {
    if (!doc || !path || !path[0]) return nullptr;
    list = installedList(list, &count, doc);
    if (!list) return nullptr;
    int32_t chosen = -1;
    for (int32_t i = 0; i < count; i++) {
        if (!list[i].filePath || strcmp(list[i].filePath, path) != 0) continue;
        // The faces of a collection share one path, so the path alone gives the first of them; an
        // entry that holds `raw` replaces that choice and picks the right face.
        if (chosen < 0 || (raw && list[i].rawFont == raw)) chosen = i;
    }
    return chosen < 0 ? nullptr : loadEntry(doc, list, chosen, 0);
}

DPFont* dpFontListLoadEntry(DPDOC* doc, DPFontList* entry) {
    if (!doc || !entry) return nullptr;
    if (entry->font) return entry->font;
    // The entry is passed as a list of its own with index 0, so no neighbouring entry is needed.
    return loadEntry(doc, entry, 0, 1);
}

DPFont* dpDocGetFontByName(DPDOC* doc, const char* name, int normalised, int keepSimple) {
    if (!doc || !name) return nullptr;
    int32_t count = 0;
    DPFontList* fonts = dpDocGetFontList(doc, &count);
    if (!fonts) {
        kvnErrorClear();  // a document without fonts asks the installed ones
        // This path ends here: a document without fonts does not get the Times fall-back below.
        return dpSystemFontLoadByName(nullptr, 0, doc, name, normalised, keepSimple);
    }
    // A subset font is found by its plain name, "ABCDEF+Garamond" as "Garamond". An entry that
    // matches but has no loaded font is passed over.
    const char* wanted = stripSubsetPrefix(name);
    for (int32_t i = 0; i < count; i++) {
        DPFontList& e = fonts[i];
        const char* text = stripSubsetPrefix(normalised ? entryKey(e) : e.name);
        if (equalIgnoringCase(text, wanted) && e.font) return e.font;
    }
    if (DPFont* font = dpSystemFontLoadByName(nullptr, 0, doc, name, normalised, keepSimple))
        return font;
    // Ends the recursion: the call below asks for Times, and if that is missing too the search
    // stops here.
    if (strcmp(name, "Times") == 0) return nullptr;
    return dpDocGetFontByName(doc, "Times", 0, keepSimple);
}

DPFont* dpDocLoadDefaultFont(DPDOC* doc) {
    // In a document with fonts this call already falls back to Times, so Arial is asked for only
    // when neither Helvetica nor Times can be had.
    if (DPFont* font = dpDocGetFontByName(doc, "Helvetica", 0, 1)) return font;
    return dpDocGetFontByName(doc, "Arial", 0, 1);
}
