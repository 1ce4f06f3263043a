// Font listings: accessors, kind texts, glyph counts, styles, the dump.
#include "dpd/font/system/dpfontlisting.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpecnames.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_cstr.h"

namespace {

// Answers questions about fonts from three sources: the PDF dictionaries, the loaded font program
// and the font file on disk. Embedding and kind texts come from dictionary look-ups, glyph counts
// from whichever source is at hand, and the dump walks the document's font chain. Glyph counts and
// style names worked out here may be kept in the list entry, so a later call can answer from
// there. The functions taking a list and an index get no count: they reject a null list and a
// negative index, and the caller must keep the index below the list's length.
constexpr const char* kError = "Error occured";
constexpr const char* kUnknown = "Unknown font type";

const char* nameOf(const DPObj* v) {
    return v && v->type == DP_NAME && v->u.name ? dpNameGetStr(v->u.name) : nullptr;
}

DPDict* firstDescendant(DPDOC* doc, DPDict* dict) {
    DPObj* kids = dpDocDictValue(doc, dict, "DescendantFonts");
    if (!kids || kids->type != DP_ARRAY || !kids->u.array || kids->u.array->count < 1)
        return nullptr;
    // The array element may be an indirect reference, so it is resolved before being read as a
    // dictionary. Later elements are ignored.
    return dpObjAsDict(dpDocResolve(doc, &kids->u.array->vector[0]));
}

bool hasStream(DPDOC* doc, DPDict* descriptor, const char* key) {
    // A font without a descriptor simply has no program stream. The value must really be a stream;
    // a key holding another type does not count.
    DPObj* v = descriptor ? dpDocDictValue(doc, descriptor, key) : nullptr;
    return v && v->type == DP_STREAM;
}

const DPFontList* entryAt(const DPFontList* list, int32_t index) {
    return list && index >= 0 ? &list[index] : nullptr;
}

// The kind text of a classified Subtype name.
const char* kindText(DPDOC* doc, DPDict* dict, const char* subtype, bool fontFile2) {
    // A composite font has no kind of its own, so the text comes from its first descendant. No
    // descendant Subtype gives the error text, while one that is present but not recognised gives
    // the unknown text.
    if (strcmp(subtype, "Type0") == 0) {
        DPObj* kids = dpDocDictValue(doc, dict, "DescendantFonts");
        if (!kids) return kError;
        const char* kidType = nameOf(dpDocDictValue(doc, firstDescendant(doc, dict), "Subtype"));
        if (!kidType) return kError;
        if (strcmp(kidType, "CIDFontType0") == 0) return "Type 1 (CID)";
        if (strcmp(kidType, "CIDFontType2") == 0) return "Truetype (CID)";
        return kUnknown;
    }
    if (strcmp(subtype, "CIDFontType2") == 0) return "Truetype (CID)";
    if (strcmp(subtype, "Type1") == 0 || strcmp(subtype, "MMType1") == 0) return "Type 1";
    // Tested after the Type1 names and before the rest: a Type1 dictionary with a FontFile2 stream
    // stays "Type 1", whereas any other Subtype that gets this far with one is "Truetype".
    if (fontFile2) return "Truetype";
    if (strcmp(subtype, "TrueType") == 0) return "Truetype";
    if (strcmp(subtype, "Type1C") == 0) return "Type 1 compact";
    if (strcmp(subtype, "Type3") == 0) return "Type 3";
    return kUnknown;
}

int32_t faceGlyphCount(DPFont* font) {
    FT_Face face = dpFtGlyphDataCreate(nullptr, font);
    return face ? int32_t(face->num_glyphs) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Accessors

const char* dpFontListEntryName(const DPFontList* entry) { return entry ? entry->name : ""; }

// Never answers null: a missing list or negative index gives the empty string. dpFontListGetPath
// differs and answers none.
const char* dpFontListGetName(const DPFontList* list, int32_t index) {
    return dpFontListEntryName(entryAt(list, index));
}

const char* dpFontListGetPath(const DPFontList* list, int32_t index) {
    const DPFontList* e = entryAt(list, index);
    return e ? e->filePath : nullptr;
}

DPFont* dpFontListGetFont(DPFontList* list, int32_t index) {
    return list && index >= 0 ? list[index].font : nullptr;
}

int dpFontListIsResPage(DPFontList* list, int32_t index) {
    return list && index >= 0 ? list[index].fromResPage : 0;
}

DPFontList* dpFontListFindFont(DPFontList* list, int32_t count, DPFont* font) {
    if (!list || !font) return nullptr;
    for (int32_t i = 0; i < count; i++)
        if (list[i].font == font) return &list[i];
    return nullptr;
}

int dpFontListEntryIsEmbedded(DPFontList* list, int32_t index) {
    DPFont* font = dpFontListGetFont(list, index);
    // A font whose programSource is not 0 is reported as not embedded without looking at its
    // dictionary.
    if (!font || font->programSource != 0) return 0;
    return dpFontIsEmbedded(font->dict ? font->dict->doc : nullptr, font);
}

int dpFontIsEmbedded(DPDOC* doc, DPFont* font) {
    if (!font || (font->kind & DP_FONT_UNICODE)) return 0;
    return dpFontDictIsEmbedded(doc, font->dict);
}

int dpFontDictIsEmbedded(DPDOC* doc, DPDict* dict) {
    if (!dict) return 0;
    // The dictionary knows its document, so callers may pass none for doc.
    if (!doc) doc = dict->doc;
    DPDict* descriptor = dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor"));
    // Any program stream in the font's own descriptor settles the question, whatever the Subtype
    // says.
    for (const char* key : {"FontFile3", "FontFile2", "FontFile"})
        if (hasStream(doc, descriptor, key)) return 1;
    const char* subtype = nameOf(dpDocDictValue(doc, dict, "Subtype"));
    bool hasBase = dpDictRawValue(dict, "BaseFont") != nullptr;
    // Without a BaseFont the font counts as embedded only if it has CharProcs, because a Type 3
    // font's glyph drawings lie in the document itself.
    if (!hasBase) return dpDictRawValue(dict, "CharProcs") ? 1 : 0;
    if (!subtype) return 0;
    // For a composite font the program hangs on the descendant's descriptor, not on the outer
    // dictionary, so the look-up moves down one level. Which key counts then depends on the
    // descendant's Subtype.
    if (strcmp(subtype, "Type0") == 0 || strcmp(subtype, "CIDFontType2") == 0) {
        DPDict* kid = firstDescendant(doc, dict);
        DPDict* kidDesc = dpObjAsDict(dpDocDictValue(doc, kid, "FontDescriptor"));
        const char* kidType = nameOf(dpDocDictValue(doc, kid, "Subtype"));
        if (!kidType) return 0;
        if (strcmp(kidType, "CIDFontType2") == 0)
            return hasStream(doc, kidDesc, "FontFile2") || hasStream(doc, kidDesc, "FontFile");
        if (strcmp(kidType, "CIDFontType0") == 0) return hasStream(doc, kidDesc, "FontFile3");
        return 0;
    }
    if (strcmp(subtype, "MMType1") == 0 || strcmp(subtype, "Type1") == 0)
        return hasStream(doc, descriptor, "FontFile");
    return 0;
}

// ---------------------------------------------------------------------------
// Glyph counts, kinds, styles

int32_t dpFontGetGlyphCount(DPFont* font) {
    if (!font) return 0;
    int32_t count = 0;
    // The character array is built only for its length and freed at once. The result is thus the
    // number of mappable characters, which can differ from the number of glyphs in the program.
    free(dpFontGetMappableChars(font, &count));
    return count;
}

int32_t dpFontListGetGlyphCount(DPFontList* list, int32_t index) {
    if (!list || index < 0) return 0;
    DPFontList& e = list[index];
    // Zero means not yet known, so a count that came out as 0 is worked out again on the next
    // call.
    if (e.glyphCount) return e.glyphCount;
    DPFont* font = e.font;
    // An installed entry that was never loaded is counted from its file, with ttcIndex choosing
    // the face in a collection. A failed read leaves the stored count at 0.
    if (!font) {
        int32_t count = 0;
        if (e.filePath && dpFontFileReadInfo(e.filePath, nullptr, nullptr, nullptr, &count, nullptr,
                                             nullptr, e.ttcIndex) == 0)
            e.glyphCount = count;
        return e.glyphCount;
    }
    RawFontStruct* raw = font->rawFont;
    if (!raw) {
        KVNErrorKeeper kept;  // a font without a program counts no glyphs
        raw = dpFontLoadRawFont(font, dpGetBuiltInFontsDir());
    }
    // The TrueType program states its glyph count directly. It is answered without being stored in
    // the entry.
    if (raw && (raw->kind == DP_RAW_TRUETYPE || raw->kind == DP_RAW_CID_TRUETYPE) &&
        raw->trueType && raw->trueType->glyphCount)
        return raw->trueType->glyphCount;
    if (raw) e.glyphCount = dpFontGetGlyphCount(font);
    // Fallback for a program with no mappable characters: the face opened through FreeType
    // supplies the count.
    if (!e.glyphCount && raw) e.glyphCount = faceGlyphCount(font);
    return e.glyphCount;
}

// Answers the style part of the entry's name, meaning what follows the family. The text belongs to
// the entry and is released by dpFontListFree, so the caller must not free it. Once it is set,
// later calls return it whatever family they pass.
const char* dpFontComputeFamilyName(DPFontList* list, int32_t index, const char* family) {
    if (!list || index < 0) return nullptr;
    DPFontList& e = list[index];
    if (e.subFamily) return e.subFamily;
    if (!family || !family[0]) family = e.family;
    if (!family || !family[0]) return nullptr;
    char name[DP_FONT_LIST_NAME_SIZE];
    // Name and family are reduced in the same way so that punctuation and spaces cannot prevent a
    // match: "TimesNewRoman,Bold" becomes "TimesNewRomanBold" and "Times New Roman" becomes
    // "TimesNewRoman".
    snprintf(name, sizeof name, "%s", stripSubsetPrefix(e.name));
    utf8KeepAlnum(name);
    // The family as the name is kept: letters and digits only.
    std::string fam = family;
    fam = utf8KeepAlnum(fam.data());
    fam.resize(strlen(fam.c_str()));
    auto* sub = static_cast<char*>(
        kvnMalloc(DP_FONT_LIST_NAME_SIZE, "dpFontComputeFamilyName subFamilyRet"));
    if (!sub) return nullptr;
    // With those two names the remainder is "Bold". If the family is not found, is empty after the
    // reduction, or ends the name, the remainder is empty and the style becomes "Regular".
    const char* at = fam.empty() ? nullptr : strstr(name, fam.c_str());
    const char* rest = at ? at + fam.size() : "";
    snprintf(sub, DP_FONT_LIST_NAME_SIZE, "%s", rest[0] ? rest : "Regular");
    e.subFamily = sub;
    return sub;
}

const char* dpFontGetTypeName(const DPFontList* list, int32_t index) {
    const DPFontList* e = entryAt(list, index);
    DPFont* font = e ? e->font : nullptr;
    DPDict* dict = font ? font->dict : nullptr;
    if (!dict) return kError;
    DPDOC* doc = dict->doc;
    bool hasBase = dpDictRawValue(dict, "BaseFont") != nullptr;
    bool hasProcs = dpDictRawValue(dict, "CharProcs") != nullptr;
    DPObj* subtypeValue = dpDocDictValue(doc, dict, "Subtype");
    const char* fontSubtype = nameOf(subtypeValue);
    DPDict* descriptor = dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor"));
    const char* subtype = fontSubtype;
    bool fontFile2 = false;
    if (descriptor) {
        DPObj* ff3 = dpDocDictValue(doc, descriptor, "FontFile3");
        if (ff3 && ff3->type == DP_STREAM && ff3->u.stream) {
            const char* programType = nameOf(dpDocDictValue(doc, ff3->u.stream->dict, "Subtype"));
            // The Subtype of the FontFile3 program is more precise than the font's and replaces
            // it, unless the font says TrueType. A Type1 font with a Type1C program is thus
            // reported as "Type 1 compact".
            if (programType && !(fontSubtype && strcmp(fontSubtype, "TrueType") == 0))
                subtype = programType;
        } else {
            // FontFile2 is consulted only when there is no FontFile3 stream.
            fontFile2 = hasStream(doc, descriptor, "FontFile2");
        }
    }
    if (!hasBase && hasProcs) return "Type 3";
    // A Subtype that is present but not a name gives the unknown text; the error text below is for
    // no Subtype in either the font or its program.
    if (subtypeValue && !fontSubtype) return kUnknown;
    if (!subtype) return kError;
    return kindText(doc, dict, subtype, fontFile2);
}

int32_t dpFontListGetTypeName(const DPFontList* list, int32_t index, char* out, size_t size) {
    // Cleared first, so that a failure, which answers 0, also leaves an empty text.
    if (out && size) out[0] = 0;
    const DPFontList* e = entryAt(list, index);
    if (!e || !e->filePath) return 0;
    int32_t glyphs = 0;
    int isCFF = 0;
    if (dpFontFileReadInfo(e->filePath, nullptr, nullptr, nullptr, &glyphs, &isCFF, nullptr,
                           e->ttcIndex) != 0)
        return 0;
    // More than 255 glyphs marks the face as CID: a TrueType file with 3000 glyphs gives "Truetype
    // (CID)", a CFF file with 200 gives "Type 1". The count is answered even when no buffer is
    // given.
    if (out && size)
        snprintf(out, size, "%s%s", isCFF ? "Type 1" : "Truetype", glyphs > 255 ? " (CID)" : "");
    return glyphs;
}

// ---------------------------------------------------------------------------
// The dump

char* dpDocDumpFonts(DPDOC* doc) {
    if (!doc) return nullptr;
    KVNOwned<KVNBuff, kvnBufferFree> out(kvnBufferCreateX());
    if (!out) return nullptr;
    static const struct {
        uint32_t flag;
        const char* word;
    } kFlagWords[] = {{4, " glyph font"},     {2, " serif"},          {1, " monospace"},
                      {0x20000, " smallcap"}, {0x10000, " allcap"},   {0x40, " italic"},
                      {8, " script"},         {0x20, " stdencoding"}, {0x40000, " bold"}};
    static const char* const kEncodings[] = {"Standard", "MacRoman", "WinAnsi", "PDFDoc",
                                             "Symbol",   "Zapf",     "Custom"};
    int number = 0;
    // The number advances for skipped unnamed fonts too, so it is the position in the chain and
    // the printed numbers can have gaps.
    for (DPFont* font = doc->fontChain; font; font = font->next, number++) {
        char name[100];
        dpFontDictGetName(font->dict, name, sizeof name);
        if (!name[0]) continue;
        char family[DP_FONT_FAMILY_MAX];
        dpFontGetFamilyName(font, family, name);
        std::vector<char> norm(strlen(name) + 1);
        if (dpFontNormaliseName(font, norm.data(), name, nullptr, 1) != 0) norm[0] = 0;
        const char* installed = dpECNameToInstalled(norm.data());
        std::string words;
        if (font->kind & DP_FONT_CID_MASK) words += " CID";
        uint32_t flags = font->descriptorFlags;
        // Words follow the table's order, not the bit order: flags 0x42 give " serif italic".
        for (const auto& w : kFlagWords)
            if (flags & w.flag) words += w.word;
        if ((flags & 4) && (flags & 8))
            kvnDebug(__FILE__, __LINE__, "** Font which is glyph & script!\n");
        const char* encoding = font->encodingKind <= 6 ? kEncodings[font->encodingKind] : "Unknown";
        char line[1024];
        // The brackets show the installed name for an East-Asian font when there is one, otherwise
        // the normalised name, which is empty if normalising failed.
        snprintf(line, sizeof line, "%2d. %s(%s) :%s (%s) %s\n", number, name,
                 installed ? installed : norm.data(), words.c_str(), encoding,
                 font->toUnicode ? "unicoded" : "");
        // On a failed append the whole dump is given up; the owner object frees the buffer on this
        // and every other return.
        if (kvnBufferAddString(out.get(), line) != 0) return nullptr;
    }
    char warning[256];
    if (dpDocFontListWarning(doc, warning, sizeof warning)) {
        if (kvnBufferAddString(out.get(), warning) != 0 || kvnBufferAddString(out.get(), "\n") != 0)
            return nullptr;
    }
    uint64_t length = 0;
    return static_cast<char*>(kvnBufferCopyX(out.get(), &length, "dpDocDumpFonts"));
}

void dpFontAddSpecialChar(DPFont* font, uint16_t character) {
    // Zero marks the first free slot of the array, so it cannot be stored as a character.
    if (!font || !character) return;
    size_t n = 0;
    while (n < sizeof font->specialChars / sizeof font->specialChars[0] && font->specialChars[n]) {
        if (font->specialChars[n] == character) return;
        n++;
    }
    // Here n is the first free slot. A character that would land beyond index 8 is dropped without
    // notice.
    if (n <= 8) font->specialChars[n] = character;
}
