#include "dpd/font/dpfontsubset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dpttsubset.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpmappable.h"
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
        kvnBufferFree(records[i].result);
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

// The subset of a TrueType font (kinds 5 and 16); `replaced` tells whether
// the program was put in place. 0 also when the font was left alone for a
// reason that is no failure, else the error code (the font untouched).
int subsetTrueType(DPDOC* doc, DPSubSetFontData* req, RawFontStruct* raw,
                   const std::vector<uint16_t>& codes, int* loaderFlag, bool* replaced) {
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
    if (req->keepOldFont) {
        if (!req->result && !(req->result = kvnBufferCreateX()))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        return kvnBufferAddData(req->result, result.program.data(), result.program.size());
    }
    // A program that is a subset already may grow by the cmap the new one
    // carries; one that grows by more gains nothing and stays.
    if (result.program.size() > source.size() + 1024) {
        req->done = 1;
        return 0;
    }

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
    (void)replaceInPages;
    (void)replacementNames;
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
    if (raw->kind != DP_RAW_TRUETYPE && raw->kind != DP_RAW_CID_TRUETYPE) return 0;
    bool replaced = false;
    if (subsetTrueType(doc, req, raw, codes, loaderFlag, &replaced)) {
        char name[256] = {};
        if (dpFontGetName(font, name, sizeof name)) name[0] = 0;
        kvnDiag(__FILE__, __LINE__, "dpTrueTypeFontLoadSubSetRf", "Font %s kept whole: %s", name,
                kvnErrorText());
        kvnErrorTolerate("a font that cannot be subset keeps its whole program");
        return 0;
    }
    if (replaced) {
        if (int r = recordSubsetFont(doc, font, req->allMappable)) return r;
        font->subsetDone = 1;
        req->done = 1;
    }
    return 0;
}
