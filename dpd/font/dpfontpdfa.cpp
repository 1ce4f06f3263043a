// The PDF/A font pass: the fonts the pages' text uses, their used
// characters, and the CIDSet, CIDToGIDMap and CharSet entries they lack.
#include "dpd/font/dpfontpdfa.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/dppagestream.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpdfapriv.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"

namespace {

// What a font still lacks (one use of it by the text of one page).
struct FontUse {
    DPFont* font;
    // Zero-based page index, later used to index the table's pageUsage.
    int32_t page;
    // The skip flags are inverted: 1 means convertFont leaves that entry alone, 0 means it is to
    // be added.
    uint8_t skipCIDSet;
    uint8_t skipCIDToGIDMap;
    uint8_t skipCharSet;
    // 1 sends the font through the subset loader before its CharSet is written.
    uint8_t subset;
};

// None when the font has no DescendantFonts array or an empty one, which is how simple fonts drop
// out. Later elements are ignored.
DPDict* firstDescendant(DPDOC* doc, DPFont* font) {
    DPObj* list = dpDocDictValue(doc, font->dict, "DescendantFonts");
    if (!list || list->type != DP_ARRAY || dpArrayLen(list->u.array) < 1) return nullptr;
    return dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(list->u.array, 0)));
}

DPDict* descriptorOf(DPDOC* doc, DPDict* dict) {
    return dict ? dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor")) : nullptr;
}

bool hasCharSetString(DPDOC* doc, DPDict* descriptor) {
    DPObj* v = descriptor ? dpDocDictValue(doc, descriptor, "CharSet") : nullptr;
    // A CharSet of another type counts as missing and gets replaced.
    return v && v->type == DP_STRING;
}

// The font's descriptor (its descendant's for a Type 0 font) holds a
// program.
bool embedsProgram(DPDOC* doc, DPFont* font) {
    DPDict* descriptor = descriptorOf(doc, font->dict);
    if (!descriptor) descriptor = descriptorOf(doc, firstDescendant(doc, font));
    // The key's presence is enough and the stream is not read, so a damaged program still counts
    // as embedded. useOf relies on that to tell a substitute for a broken program from one for a
    // font that embeds none.
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
        if (descriptor && dpDictRawValue(descriptor, key)) return true;
    return false;
}

// The use record a text object's font makes; false for a font that needs
// nothing, or whose program does not load (its error then in `loadError`
// when none is there yet).
bool useOf(DPDOC* doc, DPFont* font, int32_t page, FontUse* out, std::string* loadError,
           int* loadCode) {
    RawFontStruct* raw = dpFontLoadRawFont(font, dpGetBuiltInFontsDir());
    if (raw && raw->systemSubstitute && embedsProgram(doc, font)) {
        // A substitute stands in for a program the file holds but that
        // does not load: the entries would describe the wrong glyphs.
        char name[100] = "";
        dpFontGetName(font, name, sizeof name);
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "The font program of %s does not load", name);
        raw = nullptr;
    }
    if (!raw) {
        // The code doubles as the "already recorded" mark, so the first failure of the pass is the
        // one reported at its end.
        if (!*loadCode) {
            *loadCode = kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
            *loadError = kvnErrorText();
        }
        kvnErrorTolerate("a font whose program does not load is left as it is");
        return false;
    }
    *out = FontUse{font, page, 1, 1, 1, 0};
    // The record starts with everything skipped; each case clears the flags of what the font
    // needs.
    switch (raw->kind) {
    case DP_RAW_CID_CFF:
    case DP_RAW_CID_TRUETYPE: {
        DPDict* descendant = firstDescendant(doc, font);
        if (!descendant) return false;
        // A CIDSet is written even if the descriptor already has one, while an existing
        // CIDToGIDMap is kept.
        out->skipCIDSet = 0;
        // Only CIDFontType2 fonts map CIDs to glyphs by a CIDToGIDMap.
        DPObj* map = dpDocDictValue(doc, descendant, "CIDToGIDMap");
        out->skipCIDToGIDMap = raw->kind != DP_RAW_CID_TRUETYPE || map != nullptr;
        return true;
    }
    case DP_RAW_TYPE1:
    case DP_RAW_CFF:
        // Fonts of these two classes get the subset step and a CharSet whether or not one is
        // there. The others get a CharSet when their descriptor lacks it, and no subset step.
        if (raw->codeNameClass == 1 || raw->codeNameClass == 4) {
            out->skipCharSet = 0;
            out->subset = 1;
            return true;
        }
        if (DPDict* d = descriptorOf(doc, font->dict); d && !hasCharSetString(doc, d)) {
            out->skipCharSet = 0;
            return true;
        }
        return false;
    default: return false;
    }
}

// The CID a used code shows: through the encoding CMap (Identity leaves it).
uint16_t cidOfCode(DPFont* font, uint16_t code) {
    // Without a CMap, or when the look-up finds nothing, the code itself is taken as the CID.
    if (!font->encodingCMap) return code;
    uint16_t out[2] = {};
    if (dpCMapChainLookup(font->encodingCMap, font, out, 2, code) >= 1) return out[0];
    return code;
}

// The CIDs whose glyphs the embedded program holds (CID 0 left out).
void programCIDs(DPFont* font, std::vector<uint16_t>* cids) {
    RawFontStruct* raw = dpFontGetRawFont(font);
    if (!raw) return;
    if (raw->kind == DP_RAW_CID_CFF && raw->cff && raw->cff->cidKeyed) {
        // The charset is indexed by glyph and gives the CID. The loop starts past glyph 0 and
        // stops at the shorter of the glyph count and the charset, so a short charset is not read
        // past its end.
        for (int32_t g = 1; g < raw->cff->glyphCount && size_t(g) < raw->cff->charset.size(); g++)
            if (int32_t c = raw->cff->charset[size_t(g)]; c > 0 && c < 65536)
                cids->push_back(uint16_t(c));
        return;
    }
    if (raw->kind != DP_RAW_CID_TRUETYPE || !raw->trueType) return;
    const int32_t glyphs = raw->trueType->glyphCount;
    if (font->cidToGid && font->cidToGidCount > 0) {
        // With a map, a CID counts when its glyph is neither 0 nor beyond the program's glyphs.
        for (int32_t c = 1; c < font->cidToGidCount && c < 65536; c++)
            if (font->cidToGid[c] > 0 && font->cidToGid[c] < glyphs) cids->push_back(uint16_t(c));
        return;
    }
    // Without a map CIDs equal glyph indices, which agrees with the Identity map convertFont adds.
    for (int32_t g = 1; g < glyphs && g < 65536; g++) cids->push_back(uint16_t(g));
}

// Equal values compare as 1 and so give false here, as the strict ordering of std::sort requires.
bool lessUInt16(uint16_t a, uint16_t b) { return cmpUInt16(a, b) < 0; }

// The entries one font of the table gets.
int convertFont(DPDOC* doc, DPSubSetFontData* entry, const FontUse& use) {
    DPFont* font = entry->font;
    if (!use.skipCIDSet) {
        const uint16_t* used =
            entry->usedCodes ? static_cast<const uint16_t*>(kvnBufferGetData(entry->usedCodes))
                             : nullptr;
        std::vector<uint16_t> cids;
        for (int64_t i = 0; used && i < entry->codeCount; i++)
            cids.push_back(cidOfCode(font, used[i]));
        // The set joins the CIDs the text uses with those the program holds. Duplicates do no
        // harm, since they set the same bit again.
        programCIDs(font, &cids);
        // An empty set writes no stream; it also has to be kept out of dpCIDSetBits, whose empty
        // result would read as lack of memory below.
        if (!cids.empty()) {
            uint8_t* bytes = nullptr;
            size_t length = 0;
            dpCIDSetBits(cids.data(), cids.size(), &bytes, &length);
            if (!bytes) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", "dpFontAddCIDSet CID array");
            KVN_ON_EXIT { free(bytes); };
            if (int rc = dpCIDFontAddCIDSetStreamToDescriptor(doc, font, bytes, length)) return rc;
        }
    }
    if (!use.skipCIDToGIDMap)
        if (DPDict* descendant = firstDescendant(doc, font))
            if (int rc = dpDictPutNameStr(descendant, "CIDToGIDMap", "Identity")) return rc;
    // The subset step comes before the CharSet, so the names are read from the program as the font
    // holds it afterwards.
    if (use.subset) {
        int flag = 0;
        if (int rc = dpTrueTypeFontLoadSubSetRf(doc, entry, 0, &flag, 0, nullptr)) return rc;
    }
    if (!use.skipCharSet) {
        DPDict* descriptor = descriptorOf(doc, entry->font->dict);
        if (descriptor) {
            char* text = dpFontProgramCharSetAlloc(entry->font);
            // No text means the program has no CharStrings, and the descriptor is left as it is. A
            // program with .notdef alone gives an empty string, which is still stored.
            if (text) {
                KVN_ON_EXIT { free(text); };
                DPSTRING* s = dpStringCreate(doc->arena, text, strlen(text));
                if (int rc = dpDictPutStringObj(descriptor, "CharSet", s)) return rc;
            }
        }
    }
    return 0;
}

}  // namespace

int cmpUInt16(uint16_t a, uint16_t b) { return a < b ? -1 : 1; }

// Names are cut to the buffer, and different fonts may share one, so 0 does not mean the same
// font.
int dpFontNameCompare(DPFont* a, DPFont* b) {
    char na[100] = "", nb[100] = "";
    dpFontGetName(a, na, sizeof na);
    dpFontGetName(b, nb, sizeof nb);
    return strcasecmp(na, nb);
}

// CIDs 1 and 10 need 10 / 8 + 1 = 2 bytes: CID 1 sets 0x40 in the first and CID 10 sets 0x20 in
// the second. The bytes are none both for an empty set and when memory runs out, so the caller
// must know the count. The caller frees them.
void dpCIDSetBits(const uint16_t* cids, size_t count, uint8_t** bytes, size_t* length) {
    uint16_t largest = 0;
    for (size_t i = 0; i < count; i++) largest = std::max(largest, cids[i]);
    *length = count ? size_t(largest) / 8 + 1 : 0;
    *bytes = count ? static_cast<uint8_t*>(calloc(*length, 1)) : nullptr;
    if (!*bytes) return;
    for (size_t i = 0; i < count; i++) (*bytes)[cids[i] / 8] |= uint8_t(0x80 >> (cids[i] % 8));
}

char* dpFontProgramCharSetAlloc(DPFont* font) {
    RawFontStruct* raw = dpFontGetRawFont(font);
    DPDict* charStrings = raw ? raw->charStrings : nullptr;
    // A program without CharStrings of its own falls back to those of its CFF data.
    if (!charStrings && raw && raw->cff) charStrings = raw->cff->charStrings;
    if (!charStrings) return nullptr;
    std::vector<std::string> names;
    for (int32_t i = 0; i < dpDictCount(charStrings); i++)
        if (const char* key = dpDictEntryKey(dpDictEntryAt(charStrings, i)))
            if (strcmp(key, ".notdef") != 0) names.emplace_back(key);
    // Sorting makes the text independent of dictionary order: B, .notdef and A give "/A/B".
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& n : names) text += "/" + n;
    return strdup(text.c_str());
}

// The bits go to a temporary file, which is compressed into a stream of the document; the
// descriptor then gets a reference to it. The descriptor is looked up first, so a font without one
// leaves no file behind.
int dpCIDFontAddCIDSetStreamToDescriptor(DPDOC* doc, DPFont* font, const uint8_t* bytes,
                                         size_t length) {
    DPDict* descendant = font ? firstDescendant(doc, font) : nullptr;
    DPDict* descriptor = descriptorOf(doc, descendant);
    if (!descriptor) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    char path[KVN_PATH_SIZE];
    if (kvnTempFile(path) != 0)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "dpCIDFontAddCIDSetStreamToDescriptor: %s",
                        strerror(errno));
    if (int rc = dpDocAddTempFile(doc, path)) return rc;
    FILE* f = fopen(path, "wb");
    if (!f)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "dpCIDFontAddCIDSetStreamToDescriptor: %s",
                        strerror(errno));
    bool written = fwrite(bytes, 1, length, f) == length;
    // fclose is evaluated first, so the file is closed even after a short write, and a failure to
    // flush buffered bytes is caught too.
    if (fclose(f) != 0 || !written)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "dpCIDFontAddCIDSetStreamToDescriptor: %s",
                        strerror(errno));
    DPStream* s =
        _compressFile(doc, path, sizeof path, nullptr, "dpCIDFontAddCIDSetStreamToDescriptor");
    // The path is registered again before the stream is checked, so the name the buffer holds
    // after compression is recorded on failure as well.
    if (int rc = dpDocAddTempFile(doc, path)) return rc;
    if (!s) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    return dpDictPutRef(descriptor, "CIDSet", dpStreamGetId(s));
}

// Gathers one record per font use, sorts them, folds them into one table entry per font, collects
// each font's used codes and then adds the missing entries. An error on the way ends the pass, and
// fonts already converted keep their new entries.
int dpDocConvertFontsToPDFA(DPDOC* doc) {
    if (!doc) return 0;
    KVNProgress* progress = dpGetProgress();
    kvnProgressMessage(progress, 1, "%s", "converting document fonts to PDF/A");
    KVN_ON_EXIT { kvnProgressMessage(progress, 1, "%s", ""); };
    std::vector<FontUse> uses;
    std::string loadError;
    int loadCode = 0;
    auto collect = [&](DPPage*, int32_t i, DPVisObj* first) {
        DPFont* previous = nullptr;
        for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
            if (o->kind != DP_VIS_TEXT) continue;
            DPFont* font = dpTextGetFont(o);
            // Skips runs of text in one font. A font may still be recorded several times for a
            // page, which is harmless because the page mark is merely set again.
            if (!font || font == previous || dpFontIsUnicode(font)) continue;
            FontUse use;
            if (!useOf(doc, font, i, &use, &loadError, &loadCode)) continue;
            uses.push_back(use);
            previous = font;
        }
        return 0;
    };
    if (int rc = dpDocVisitPageLists(doc, collect)) return rc;
    // The pass succeeds; a font it had to leave keeps its reason readable.
    auto done = [&] {
        // Raised last so that later calls do not bury it; the return value is still 0.
        if (loadCode) KVN_ERROR(loadCode, "%s", loadError.c_str());
        return 0;
    };
    if (uses.empty()) return done();
    // By name, one font's records together.
    std::stable_sort(uses.begin(), uses.end(), [](const FontUse& a, const FontUse& b) {
        int c = dpFontNameCompare(a.font, b.font);
        // The address breaks ties between fonts of one name. Without it their records could
        // alternate, and the folding below, which compares neighbours, would give one font several
        // entries.
        return c != 0 ? c < 0 : std::less<DPFont*>()(a.font, b.font);
    });
    std::vector<FontUse> entries;
    for (const FontUse& u : uses)
        if (entries.empty() || entries.back().font != u.font) entries.push_back(u);
    const int32_t count = int32_t(entries.size());
    DPSubSetFontData* table = dpSubSetFontDataCreate(doc->pageCount, count);
    if (!table) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpSubSetFontDataFree(table, count); };
    // The index u is not reset between fonts: entries follow the order of uses, so one sweep
    // serves them all. Uses A on page 0, A on page 2 and B on page 1 mark pages 0 and 2 for A,
    // then page 1 for B.
    for (int32_t e = 0, u = 0; e < count; e++) {
        table[e].font = entries[size_t(e)].font;
        table[e].allPages = 1;
        for (; u < int32_t(uses.size()) && uses[size_t(u)].font == table[e].font; u++)
            table[e].pageUsage[uses[size_t(u)].page] = 1;
    }
    // A font whose used characters are not all known would get a CIDSet
    // that misses some: the pass ends with the error.
    if (int rc = dpDocCollectUsedChars(doc, count, table, 1, 1)) return rc;
    for (int32_t e = 0; e < count; e++) {
        if (!table[e].usedCodes || table[e].codeCount < 2) continue;
        auto* codes = static_cast<uint16_t*>(kvnBufferGetData(table[e].usedCodes));
        // Sorts in place inside the buffer; codeCount counts 16-bit codes, not bytes.
        std::sort(codes, codes + table[e].codeCount, lessUInt16);
    }
    for (int32_t e = 0; e < count; e++) {
        kvnProgressMessage(progress, 1, "converting document font %d to PDF/A", int(e + 1));
        // entries and table share their index, so the flags passed belong to the same font.
        if (int rc = convertFont(doc, &table[e], entries[size_t(e)])) return rc;
    }
    return done();
}
