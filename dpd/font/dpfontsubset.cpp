#include "dpd/font/dpfontsubset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "dpd/content/dppagestream.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/cmap/dptounicodetext.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfontreplace.h"
#include "dpd/font/dpfontsubsetpriv.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/dptype0convert.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dpttsubset.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontload.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnfile.h"

DPSubSetFontData* dpSubSetFontDataCreate(int32_t pageCount, int32_t recordCount) {
    if (recordCount <= 0 || pageCount < 0) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpSubSetFontDataCreate");
        return nullptr;
    }
    auto* records = static_cast<DPSubSetFontData*>(
        kvnMalloc(sizeof(DPSubSetFontData) * size_t(recordCount), "dpSubSetFontDataCreate fonts"));
    if (!records) return nullptr;
    memset(records, 0, sizeof(DPSubSetFontData) * size_t(recordCount));
    for (int32_t i = 0; i < recordCount; i++) {
        records[i].pageCount = pageCount;
        records[i].pageUsage =
            static_cast<int32_t*>(kvnMalloc(sizeof(int32_t) * size_t(pageCount > 0 ? pageCount : 1),
                                            "dpSubSetFontDataCreate pages"));
        if (!records[i].pageUsage) {
            dpSubSetFontDataFree(records, recordCount);
            return nullptr;
        }
        memset(records[i].pageUsage, 0, sizeof(int32_t) * size_t(pageCount > 0 ? pageCount : 1));
    }
    records[0].recordCount = recordCount;
    return records;
}

void dpSubSetFontDataFree(DPSubSetFontData* records, int32_t count) {
    if (!records) return;
    for (int32_t i = 0; i < count; i++) {
        free(records[i].pageUsage);
        kvnBufferFree(records[i].usedCodes);
        free(records[i].codeSeen);
    }
    free(records);
}

int dpSubSetFontDataAddCode(DPSubSetFontData* record, uint16_t code) {
    if (!record->usedCodes && !(record->usedCodes = kvnBufferCreateX()))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (!record->codeSeen) {
        record->codeSeen = static_cast<uint8_t*>(kvnMalloc(0x10000 / 8, "dpSubSetFontDataAddCode"));
        if (!record->codeSeen) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        memset(record->codeSeen, 0, 0x10000 / 8);
    }
    uint8_t bit = uint8_t(1u << (code & 7));
    if (record->codeSeen[code >> 3] & bit) return 0;
    record->codeSeen[code >> 3] |= bit;
    if (int rc = kvnBufferAddData(record->usedCodes, &code, sizeof code)) return rc;
    record->codeCount++;
    if (code == 0) record->hasCodeZero = 1;
    return 0;
}

namespace {

// A file of the document's own holding the bytes; its path in `path`.
int writeTempFile(DPDOC* doc, const std::vector<uint8_t>& bytes, char* path) {
    if (int rc = kvnTempFile(path)) return rc;
    dpDocAddTempFile(doc, path);
    FILE* f = fopen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write '%s'", path);
    bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0 || !written)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", path);
    return 0;
}

// The descriptor holding the font's program: the font's own, else the
// descendant's of a Type 0 font.
DPDict* programDescriptor(DPDOC* doc, DPFont* font, const char** key) {
    DPDict* dicts[2] = {font->dict, font->descendant};
    if (!font->descendant) {
        DPObj* d = dpDocDictValue(doc, font->dict, "DescendantFonts");
        if (d && d->type == DP_ARRAY && d->u.array && d->u.array->count == 1)
            dicts[1] = dpObjAsDict(dpDocResolve(doc, &d->u.array->vector[0]));
    }
    for (DPDict* dict : dicts) {
        DPDict* desc = dict ? dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor")) : nullptr;
        if (!desc) continue;
        for (const char* k : {"FontFile2", "FontFile3", "FontFile"})
            if (dpDictValue(desc, k)) {
                *key = k;
                return desc;
            }
    }
    return nullptr;
}

DPDict* descendantOf(DPDOC* doc, DPFont* font) {
    if (font->descendant) return font->descendant;
    DPObj* d = dpDocDictValue(doc, font->dict, "DescendantFonts");
    if (!d || d->type != DP_ARRAY || !d->u.array || d->u.array->count != 1) return nullptr;
    return dpObjAsDict(dpDocResolve(doc, &d->u.array->vector[0]));
}

// The Unicode value readers look a non-symbolic font's code up by: that of
// the glyph name the font's encoding gives the code.
int unicodeOfCode(const DPFont* font, int code) {
    if (code < 0 || code > 255 || !font->glyphNames[code]) return 0;
    int index = dpGlyphListFind(font->glyphNames[code]);
    return index >= 0 ? dpGlyphListIndexToUnicode(index) : 0;
}

// FreeType reads the new program and loads every glyph of it.
bool freeTypeReads(DPDOC* doc, const std::vector<uint8_t>& program, int32_t glyphCount) {
    if (!doc->sharedData) return true;  // no library to ask
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(doc->sharedData, program.data(), FT_Long(program.size()), 0, &face))
        return false;
    bool ok = face->num_glyphs == glyphCount;
    for (FT_Long g = 0; ok && g < face->num_glyphs; g++)
        ok = FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE) == 0;
    FT_Done_Face(face);
    return ok;
}

// Puts the program in place of the stream's data; 0 or the error code.
int replaceStreamData(DPDOC* doc, DPStream* stream, const std::vector<uint8_t>& program) {
    char path[KVN_PATH_SIZE];
    if (int rc = writeTempFile(doc, program, path)) return rc;
    DPDict* dict = dpStreamGetDict(stream);
    if (!_compressFile(doc, path, sizeof path, stream, "dpTrueTypeFontLoadSubSetRf"))
        return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    dpDocAddTempFile(doc, path);
    dpDictRemoveKey(dict, "DecodeParms");
    dpDictRemoveKey(dict, "DL");
    return dpDictPutInt(dict, "Length1", int32_t(program.size()));
}

// A new compressed stream of the bytes; its object id, 0 on failure.
DPObjId newStream(DPDOC* doc, const std::vector<uint8_t>& bytes) {
    char path[KVN_PATH_SIZE];
    if (writeTempFile(doc, bytes, path)) return 0;
    DPStream* s = _compressFile(doc, path, sizeof path, nullptr, "dpTrueTypeFontLoadSubSetRf");
    if (!s) return 0;
    dpDocAddTempFile(doc, path);
    return dpStreamGetId(s);
}

// Forced mode writes one (1, 0) subtable. A font whose Differences rename
// codes and whose program has no Windows subtable is read by glyph name
// through the Mac Roman codes: each renamed code's glyph goes under the Mac
// Roman code of its name, and a code that only names a glyph the renamed
// ones now hold gives way.
void rekeyByDifferences(const DPFont* font, const RawFontStruct* raw,
                        std::vector<DPSubsetCharacter>* chars) {
    if (!font->hasDifferences || !raw->trueType) return;
    for (const DPTTCmapRecord& r : raw->trueType->cmapRecords)
        if (r.platform == 3) return;
    const char* mac[256];
    dpGlyphFillEncodingNames(mac, DP_ENC_MACROMAN);
    std::vector<bool> rekeyed(chars->size(), false);
    std::vector<bool> taken(256, false);
    for (size_t i = 0; i < chars->size(); i++) {
        DPSubsetCharacter& c = (*chars)[i];
        if (c.key == 0 || c.key < font->firstChar || c.key > 255) continue;
        const char* name = font->glyphNames[c.key];
        if (!name) continue;
        for (uint32_t m = 1; m < 256; m++)
            if (mac[m] && strcmp(mac[m], name) == 0) {
                if (m != c.key) {
                    c.key = m;
                    rekeyed[i] = true;
                    taken[m] = true;
                }
                break;
            }
    }
    std::vector<DPSubsetCharacter> kept;
    for (size_t i = 0; i < chars->size(); i++) {
        const DPSubsetCharacter& c = (*chars)[i];
        if (!rekeyed[i] && c.key < 256 && taken[c.key]) continue;
        kept.push_back(c);
    }
    chars->swap(kept);
}

bool nameShared(DPDOC* doc, DPFont* font);

// The subset of a TrueType font (kinds 5 and 16): a simple font's as a new
// font (`made`), a CID font's program put in place of the old one
// (`replaced`). 0 also when the font was left alone for a
// reason that is no failure, else the error code (the font untouched).
int subsetTrueType(DPDOC* doc, DPSubSetFontData* req, RawFontStruct* raw,
                   const std::vector<uint16_t>& codes, int* loaderFlag, bool* replaced,
                   DPFont** made) {
    DPFont* font = req->font;
    bool cid = raw->kind == DP_RAW_CID_TRUETYPE;
    if (cid && !dpFontIsIdentity(font)) return 0;  // codes are not CIDs
    const char* key = nullptr;
    DPDict* desc = programDescriptor(doc, font, &key);
    if (!desc || strcmp(key, "FontFile2") != 0) return 0;
    DPObj* ref = dpDictValue(desc, key);
    DPObj* v = ref ? dpDocResolve(doc, ref) : nullptr;
    if (!v || v->type != DP_STREAM || !v->u.stream) return 0;
    DPStream* stream = v->u.stream;
    std::vector<uint8_t> source;
    if (!dpFontStreamBytes(stream, &source))
        return KVN_FAIL(KVN_ERR_INVALID_DATA, "Font has no font file stream");

    // Keys: a symbolic font is looked up by its codes (through (3, 0) at
    // 0xF000 + code, or (1, 0)); any other simple font by the Unicode value
    // of each code's glyph name through (3, 1), and by the code itself for
    // readers that go by codes. A CID font's keys are its CIDs.
    bool symbolic = !cid && (font->descriptorFlags & 4);
    std::vector<DPSubsetCharacter> chars;
    // A simple font's glyph comes through its encoding and the program's
    // cmap; the CID look-up would read a simple font without Encoding as
    // Identity and take each code for its glyph.
    DPObj* base = dpDictValue(font->dict, "BaseFont");
    const char* baseName =
        base && base->type == DP_NAME && base->u.name ? base->u.name->text : nullptr;
    int32_t glyphCount = raw->trueType ? raw->trueType->glyphCount : 0;
    for (uint16_t code : codes) {
        int glyph = cid ? dpTrueTypeCodeToGlyph(raw, font, code)
                        : dpTrueTypeGetGlyphIndex(font, raw, code, baseName);
        if (glyph >= glyphCount) glyph = 0;
        if (glyph < 0) glyph = 0;
        chars.push_back({code, uint16_t(glyph)});
        if (!cid && !symbolic) {
            int u = unicodeOfCode(font, code);
            if (u > 0 && u != code && u < 0xFFFF) chars.push_back({uint32_t(u), uint16_t(glyph)});
        }
    }
    // A symbolic font is read by its codes, whatever its glyph names.
    if (req->forced && !cid && !symbolic) rekeyByDifferences(font, raw, &chars);
    DPTTSubsetOptions options{};
    options.forced = req->forced;
    options.encodingKind = symbolic ? DP_ENC_CUSTOM : 0;
    options.codeZeroUsed = req->hasCodeZero;
    DPTTSubsetResult result;
    if (int rc = dpTrueTypeBuildSubset(source.data(), source.size(), chars.data(),
                                       int32_t(chars.size()), &options, &result))
        return rc;
    for (uint32_t k = 256; k < result.keyToGlyph.size() && loaderFlag; k++)
        if (result.keyToGlyph[k]) *loaderFlag = 1;
    if (!freeTypeReads(doc, result.program, result.glyphCount))
        return KVN_FAIL(KVN_ERR_INVALID_DATA, "The subset of the font program does not load");
    // A program that is a subset already may grow by the cmap the new one
    // carries; one that grows by more gains nothing and stays.
    if (result.program.size() > source.size() + 1024) {
        req->done = 1;
        return 0;
    }
    // A simple font becomes a new font in the old one's place, unless its
    // name is shared with another font the replacement would reach too (in
    // keep-old-font mode nothing is replaced: the name does not matter).
    if (!cid && (req->keepOldFont || !nameShared(doc, font))) {
        char path[KVN_PATH_SIZE];
        if (int rc = writeTempFile(doc, result.program, path)) return rc;
        DPFontLoadRequest load{};
        load.document = doc;
        load.path = path;
        load.existingFont = font;
        load.keepSimple = 1;
        load.readLikeExisting = 1;
        dpDictRemoveKey(font->dict, "FontCharBytes");
        *made = dpLoadFontFileFont(&load);
        if (!*made) return kvnErrorOr(KVN_ERR_INVALID_DATA);
        return 0;
    }
    if (req->keepOldFont) return 0;  // a new font cannot be made for it

    // A CID font reaches its new glyphs through a CIDToGIDMap of its own.
    DPObjId mapId = 0;
    if (cid) {
        std::vector<uint8_t> map;
        for (uint16_t g : result.keyToGlyph) {
            map.push_back(uint8_t(g >> 8));
            map.push_back(uint8_t(g));
        }
        mapId = newStream(doc, map);
        if (!mapId) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    }
    if (int rc = replaceStreamData(doc, stream, result.program)) return rc;
    if (cid)
        if (DPDict* d = descendantOf(doc, font))
            if (int rc = dpDictPutRef(d, "CIDToGIDMap", mapId)) return rc;
    *replaced = true;
    return 0;
}

// Whether a font dictionary of the pages other than the font's own goes by
// the same name: replacing by name would reach it too.
struct SharedName {
    DPDOC* doc;
    DPDict* own;
    char key[512];
    bool shared;
};

int sharedNameCallback(const char*, DPObj* value, void* user) {
    auto* w = static_cast<SharedName*>(user);
    DPDict* dict = dpObjAsDict(dpDocResolve(w->doc, value));
    char name[201], key[512];
    if (!dict || dict == w->own || dpFontDictGetName(dict, name, sizeof name) != 0 ||
        !dpFontLooseKey(name, key, sizeof key))
        return 0;
    if (strcmp(key, w->key) == 0) w->shared = true;
    return 0;
}

bool nameShared(DPDOC* doc, DPFont* font) {
    SharedName w{doc, font->dict, {}, false};
    char name[201];
    if (dpFontDictGetName(font->dict, name, sizeof name) != 0 ||
        !dpFontLooseKey(name, w.key, sizeof w.key))
        return true;
    for (int32_t i = 0; i < doc->pageCount && !w.shared; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) return true;
        DPDict* res =
            page->resources ? page->resources : dpDictValueDict(page->pageDict, "Resources");
        int rc = dpResDictEnumFonts(res, page->pageDict, sharedNameCallback, &w);
        dpPageFree(page);
        if (rc) return true;
    }
    kvnErrorTolerate("a font resource that cannot be read is not named");
    return w.shared;
}

// FreeType reads the CFF program of the new font and the glyph of every
// CID kept (its glyph indices are CIDs; control codes without a glyph are
// left out by the conversion).
bool cffProgramLoads(DPDOC* doc, DPFont* font, const std::vector<int32_t>& cids) {
    const char* key = nullptr;
    DPDict* desc = programDescriptor(doc, font, &key);
    DPObj* v = desc ? dpDocResolve(doc, dpDictValue(desc, key)) : nullptr;
    std::vector<uint8_t> bytes;
    if (!v || v->type != DP_STREAM || !dpFontStreamBytes(v->u.stream, &bytes)) return false;
    if (!doc->sharedData) return true;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(doc->sharedData, bytes.data(), FT_Long(bytes.size()), 0, &face))
        return false;
    bool ok = FT_Load_Glyph(face, 0, FT_LOAD_NO_SCALE) == 0;
    for (size_t i = 0; ok && i < cids.size(); i++)
        ok = cids[i] <= 31 || (cids[i] < face->num_glyphs &&
                               FT_Load_Glyph(face, FT_UInt(cids[i]), FT_LOAD_NO_SCALE) == 0);
    FT_Done_Face(face);
    return ok;
}

// The new font's widths (W) from the old font's, `always` or when the
// program's glyph space is not the 1000-unit one: such a program is written
// with a 1000-unit matrix and its glyphs unchanged, so they draw `scale`
// times their size and the widths are the old ones times the scale (the
// text matrix takes the inverse). 0 or the error code.
int scaleWidths(DPDOC* doc, DPFont* scratch, DPFont* font, const std::vector<int32_t>& codes,
                double scale, bool always) {
    if ((!always && std::fabs(scale - 1) < 0.0005) || codes.empty()) return 0;
    DPDict* cid = descendantOf(doc, scratch);
    if (!cid) return KVN_FAIL(KVN_ERR_INVALID_DATA, "Font has no descendant");
    // W as runs of consecutive codes; a width keeps its fraction (the text
    // is written against the old widths, to the last place).
    DPArray* w = dpArrayCreate(doc, 0);
    if (!w) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    for (size_t i = 0; i < codes.size();) {
        DPArray* run = dpArrayCreate(doc, 0);
        if (!run || dpArrayAppend(w, dpObjSetInt(codes[i], &v)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        size_t end = i;
        do {
            float width = float(dpFontCharWidth(font, codes[end], nullptr) * scale);
            bool whole = width == std::floor(width) && std::fabs(width) < 1e9f;
            if (dpArrayAppend(run,
                              whole ? dpObjSetInt(int32_t(width), &v) : dpObjSetReal(&v, width)))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
            end++;
        } while (end < codes.size() && codes[end] == codes[end - 1] + 1);
        if (dpArrayAppend(w, dpObjSetArray(run, &v))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        i = end;
    }
    return dpDictPutValue(cid, "W", dpObjSetArray(w, &v));
}

// The font record of a new font dictionary, made an object of the
// document first; none with the error recorded.
DPFont* loadNewFont(DPDOC* doc, DPDict* dict) {
    DPObj v;
    v.type = DP_DICT;
    v.u.raw = 0;
    v.u.dict = dict;
    DPObjId id = 0;
    if (!dpDocAddObj(doc, &v, &id)) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    return dpFontLoadWithRawFont(doc, dict);
}

// A CID-keyed CFF font (kind 8) converted into a new CID font holding only
// the glyphs of its codes (its CIDs); codes, widths and text read as the old
// font's: the old Encoding and ToUnicode are taken over. A CFF program
// whose glyph space is not the 1000-unit one gets widths for 1000 units
// (`scale` receives its scale): its text must then be rescaled.
int subsetCIDCFF(DPDOC* doc, DPFont* font, const std::vector<uint16_t>& codes, double* scale,
                 DPFont** made) {
    std::vector<int32_t> sorted(codes.begin(), codes.end());
    std::sort(sorted.begin(), sorted.end());
    float bbox[4] = {0, 0, 0, 0};
    KVNOwned<DPFont, free> scratch(dpFontConvertCodesToCIDFont(
        doc, font, nullptr, 1, bbox, scale, sorted.data(), int32_t(sorted.size())));
    if (!scratch) return kvnErrorOr(KVN_ERR_INVALID_DATA);
    if (int rc = scaleWidths(doc, scratch.get(), font, sorted, *scale, false)) return rc;
    DPDict* type0 = scratch->dict;
    for (const char* key : {"Encoding", "ToUnicode"}) {
        DPObj* v = dpDictRawValue(font->dict, key);
        int rc = v ? dpDictPutValue(type0, key, v) : (dpDictRemoveKey(type0, key), 0);
        if (rc) return rc;
    }
    DPFont* out = loadNewFont(doc, type0);
    if (!out) return kvnErrorOr(KVN_ERR_INVALID_DATA);
    if (!cffProgramLoads(doc, out, sorted))
        return KVN_FAIL(KVN_ERR_INVALID_DATA, "The subset of the font program does not load");
    *made = out;
    return 0;
}

// The letters of a Latin ligature (U+FB00 to U+FB06), as readers spell
// the glyph names of fonts without a ToUnicode map; none for any other
// value.
const char16_t* ligatureLetters(char16_t u) {
    static const char16_t* const kLetters[] = {u"ff",  u"fi",      u"fl", u"ffi",
                                               u"ffl", u"\u017Ft", u"st"};
    return u >= 0xFB00 && u <= 0xFB06 ? kLetters[u - 0xFB00] : nullptr;
}

// The text a reader takes from each code of the old font, as a ToUnicode
// CMap of the two-byte codes the new font reads.
std::string toUnicodeText(DPFont* font, const std::vector<int32_t>& codes) {
    bool byNames = !dpDictRawValue(font->dict, "ToUnicode");
    std::vector<std::pair<int32_t, std::string>> pairs;
    for (int32_t code : codes) {
        // Without a ToUnicode map readers go by the glyph name of the code,
        // and take the code itself for a name they do not know.
        ichar named[2] = {0, 0};
        if (byNames) named[0] = ichar(unicodeOfCode(font, code) ? unicodeOfCode(font, code) : code);
        KVNOwned<ichar, free> text(named[0] ? nullptr : dpFontCodeToUnicodeStr(font, code, 0));
        const ichar* chars = named[0] ? named : text.get();
        if (!chars || !chars[0]) continue;
        std::string hex;
        auto add = [&hex](char16_t u) {
            char unit[8];
            snprintf(unit, sizeof unit, "%04X", unsigned(u));
            hex += unit;
        };
        for (const ichar* u = chars; *u && hex.size() < 4 * 32; u++) {
            const char16_t* letters = byNames ? ligatureLetters(*u) : nullptr;
            if (!letters) add(*u);
            for (; letters && *letters; letters++) add(*letters);
        }
        pairs.push_back({code, hex});
    }
    return dpToUnicodeCMapText(2, pairs);
}

// The bytes of the font's embedded program.
bool programBytes(DPDOC* doc, DPFont* font, std::vector<uint8_t>* bytes) {
    const char* key = nullptr;
    DPDict* desc = programDescriptor(doc, font, &key);
    DPObj* v = desc ? dpDocResolve(doc, dpDictValue(desc, key)) : nullptr;
    return v && v->type == DP_STREAM && dpFontStreamBytes(v->u.stream, bytes);
}

// Every code's glyph of the new CID font (its CID is the code) has the
// outline that the old font's glyph of the code's name has: a glyph built
// from others by their standard codes cannot find them in a CID-keyed
// program.
bool outlinesKept(DPDOC* doc, DPFont* old, DPFont* made, const std::vector<int32_t>& codes) {
    if (!doc->sharedData) return true;
    std::vector<uint8_t> a, b;
    if (!programBytes(doc, old, &a) || !programBytes(doc, made, &b)) return false;
    FT_Face fa = nullptr, fb = nullptr;
    if (FT_New_Memory_Face(doc->sharedData, a.data(), FT_Long(a.size()), 0, &fa)) return false;
    KVN_ON_EXIT { FT_Done_Face(fa); };
    if (FT_New_Memory_Face(doc->sharedData, b.data(), FT_Long(b.size()), 0, &fb)) return false;
    KVN_ON_EXIT { FT_Done_Face(fb); };
    for (int32_t code : codes) {
        const char* name = code >= 0 && code < 256 ? old->glyphNames[code] : nullptr;
        FT_UInt glyph = name ? FT_Get_Name_Index(fa, name) : 0;
        if (!glyph) continue;  // the conversion leaves it out too
        if (FT_Load_Glyph(fa, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) ||
            FT_Load_Glyph(fb, FT_UInt(code), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING))
            return false;
        const FT_Outline& p = fa->glyph->outline;
        const FT_Outline& q = fb->glyph->outline;
        if (p.n_points != q.n_points || p.n_contours != q.n_contours) return false;
        for (int i = 0; i < p.n_points; i++)
            if (p.points[i].x != q.points[i].x || p.points[i].y != q.points[i].y) return false;
    }
    return true;
}

// A simple CFF font converted into a CID font of its used codes (CID =
// code) that reads two-byte codes: its widths are the old font's, its
// ToUnicode says what the old font's codes read as. `scale` receives the
// program's scale against 1000-unit glyph space: the new program's glyphs
// are drawn in 1000 units, so its widths are the old ones times the scale
// (the text matrix takes the inverse).
int subsetSimpleCFF(DPDOC* doc, DPFont* font, const std::vector<uint16_t>& codes, double* scale,
                    DPFont** made) {
    std::vector<int32_t> sorted;
    for (uint16_t c : codes)
        if (c < 256) sorted.push_back(c);
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) return 0;
    float bbox[4] = {0, 0, 0, 0};
    KVNOwned<DPFont, free> scratch(dpFontConvertCodesToCIDFont(
        doc, font, nullptr, 1, bbox, scale, sorted.data(), int32_t(sorted.size())));
    if (!scratch) return kvnErrorOr(KVN_ERR_INVALID_DATA);
    DPDict* type0 = scratch->dict;
    std::string cmap = toUnicodeText(font, sorted);
    DPObjId tu = newStream(doc, std::vector<uint8_t>(cmap.begin(), cmap.end()));
    if (!tu) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    if (int rc = dpDictPutRef(type0, "ToUnicode", tu)) return rc;
    if (int rc = scaleWidths(doc, scratch.get(), font, sorted, *scale, true)) return rc;
    // The copied descriptor's glyph list names the old program's glyphs.
    if (DPDict* cid = descendantOf(doc, scratch.get()))
        if (DPDict* desc = dpObjAsDict(dpDocDictValue(doc, cid, "FontDescriptor")))
            dpDictRemoveKey(desc, "CharSet");
    DPFont* out = loadNewFont(doc, type0);
    if (!out) return kvnErrorOr(KVN_ERR_INVALID_DATA);
    if (!cffProgramLoads(doc, out, sorted) || !outlinesKept(doc, font, out, sorted))
        return KVN_FAIL(KVN_ERR_INVALID_DATA, "The subset of the font program does not load");
    *made = out;
    return 0;
}

// Points the text of every loaded page at the new font: a page kept in
// memory writes its text from its display list.
void switchLoadedText(DPDOC* doc, DPFont* old, DPFont* font) {
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetLoadedPage(doc, i);
        if (!page) continue;
        int status = 0;
        int32_t edits = page->editCount;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
            if (DPTextObj* t = o->kind == DP_VIS_TEXT ? dpVisObjAsText(o) : nullptr)
                if (t->font == old) t->font = font;
        page->editCount = edits;
    }
    kvnErrorTolerate("a loaded page that does not parse keeps its text");
    if (!font->resourceName) font->resourceName = old->resourceName;
}

// Puts the new font in the old one's place in every page's font
// resources (and their forms'); the pages' text follows it.
int putInPlace(DPDOC* doc, DPFont* old, DPFont* font, KVNBuff* replacementNames) {
    char name[256] = {};
    if (dpFontGetName(old, name, sizeof name)) return kvnErrorOr(KVN_ERR_INVALID_DATA);
    int rc = dpDocReplaceFont(doc, name, font, replacementNames);
    if (rc) return rc;
    switchLoadedText(doc, old, font);
    return 0;
}

}  // namespace

int recordSubsetFont(DPDOC* doc, DPFont* font, int allMappable) {
    if (!doc || !font || !font->dict) return KVN_FAIL(KVN_ERR_INVALID_DATA, "NULL font pointer");
    DPObj* base = dpDocDictValue(doc, font->dict, "BaseFont");
    if (!base || base->type != DP_NAME || !base->u.name) return 0;
    std::string name = base->u.name->text;
    DPDict* desc = dpObjAsDict(dpDocDictValue(doc, font->dict, "FontDescriptor"));
    if (int rc = dpDocRecordFont(doc, font, desc, name.c_str(), 0)) return rc;
    // A Type 0 font's descendant and its descriptor carry the same name.
    if (DPDict* d = descendantOf(doc, font)) {
        DPObj* tagged = dpDictValue(font->dict, "BaseFont");
        if (tagged && tagged->type == DP_NAME) {
            if (int rc = dpDictPutValue(d, "BaseFont", tagged)) return rc;
            if (DPDict* dd = dpObjAsDict(dpDocDictValue(doc, d, "FontDescriptor")))
                if (int rc = dpDictPutValue(dd, "FontName", tagged)) return rc;
        }
    }
    if (!allMappable)
        if (int rc = dpDictPutBool(font->dict, "VanduFont", 1)) return rc;
    return 0;
}

int dpTrueTypeFontLoadSubSetRf(DPDOC* doc, DPSubSetFontData* req, int encodedCodes, int* loaderFlag,
                               int replaceInPages, KVNBuff* replacementNames) {
    (void)encodedCodes;
    if (!req || !req->font) return KVN_FAIL(KVN_ERR_INVALID_DATA, "NULL font pointer");
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTrueTypeFontLoadSubSetRf");
    if (req->codeCount == 0 && !req->forced) return 0;
    DPFont* font = req->font;
    if (font->subsetDone) return 0;
    if (font->uniGidPending || font->replacementToUnicode) {
        kvnDiag(__FILE__, __LINE__, "dpTrueTypeFontLoadSubSetRf",
                "Not subsetting shaped font: %s\n", "");
        return 0;
    }
    std::vector<uint16_t> codes;
    if (req->codeCount > 0 && req->usedCodes) {
        const auto* p = reinterpret_cast<const uint16_t*>(req->usedCodes->data);
        codes.assign(p, p + req->codeCount);
    } else {
        int32_t n = 0;
        uint16_t* mappable = dpFontGetMappableChars(font, &n);
        KVN_ON_EXIT { free(mappable); };
        if (mappable) codes.assign(mappable, mappable + n);
        if (!codes.empty() && codes[0] == 0) {
            codes.erase(codes.begin());
            req->leadingZeroDropped = 1;
        }
    }
    if (codes.empty()) return 0;
    RawFontStruct* raw = dpFontLoadRawFont(font, dpGetBuiltInFontsDir());
    if (!raw) {
        kvnErrorTolerate("a font without a program is not subset");
        return 0;
    }
    // A program from outside the document is never embedded by subsetting.
    if (raw->systemSubstitute || font->programSource != 0) return 0;
    bool replaced = false;
    DPFont* made = nullptr;
    // A font whose new font reads other codes goes in its place through the
    // text of its pages, written again; it is held here from before the
    // conversion.
    DPSubsetPages* pages = nullptr;
    KVN_ON_EXIT { dpSubsetPagesFree(pages); };
    double scale = 1;
    int rc = 0;
    switch (raw->kind) {
    case DP_RAW_TRUETYPE:
    case DP_RAW_CID_TRUETYPE:
        rc = subsetTrueType(doc, req, raw, codes, loaderFlag, &replaced, &made);
        break;
    case DP_RAW_CID_CFF: {
        if (!dpFontIsIdentity(font)) return 0;
        // Put in place by name, unless another font goes by its name or its
        // text must be rescaled: then through the text of its pages, when
        // asked for.
        bool byName = !nameShared(doc, font);
        if (!byName && !req->keepOldFont &&
            !(replaceInPages && (pages = dpSubsetPagesPrepare(doc, req))))
            return 0;
        rc = subsetCIDCFF(doc, font, codes, &scale, &made);
        if (!rc && made && std::fabs(scale - 1) >= 0.0005 && !pages && !req->keepOldFont &&
            !(replaceInPages && (pages = dpSubsetPagesPrepare(doc, req))))
            return 0;
        break;
    }
    case DP_RAW_CFF:
        // Replacement names ask for a replacement by name, which cannot
        // change the codes of the text.
        if (replacementNames) return 0;
        if (!req->keepOldFont && !(pages = dpSubsetPagesPrepare(doc, req))) return 0;
        rc = subsetSimpleCFF(doc, font, codes, &scale, &made);
        break;
    default:
        // A Type 1 program is not read by the conversion: it stays whole.
        return 0;
    }
    if (!rc && made) {
        rc = recordSubsetFont(doc, made, req->allMappable);
        if (!rc && req->keepOldFont) {
            req->result = made;
            return 0;
        }
        if (!rc && pages) rc = dpSubsetPagesReplace(pages, font, made, 1 / scale);
        if (!rc && !pages) rc = putInPlace(doc, font, made, replacementNames);
        if (!rc) replaced = true;
    }
    if (rc) {
        char name[256] = {};
        if (dpFontGetName(font, name, sizeof name)) name[0] = 0;
        kvnDiag(__FILE__, __LINE__, "dpTrueTypeFontLoadSubSetRf", "Font %s kept whole: %s", name,
                kvnErrorText());
        kvnErrorTolerate("a font that cannot be subset keeps its whole program");
        return 0;
    }
    if (replaced) {
        if (!made)
            if (int r = recordSubsetFont(doc, font, req->allMappable)) return r;
        font->subsetDone = 1;
        if (made) made->subsetDone = 1;
        req->done = 1;
    }
    return 0;
}
