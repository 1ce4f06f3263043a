// CID fonts over embedded programs: the raw font of a Type 0 font's
// descendant, a CIDToGIDMap built from a TrueType program's cmap, and a W
// array from its glyph advances.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/font/dptype0.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"

namespace {

// Installed faces for CID fonts are read whole into memory, as far as the
// file readers go.
constexpr int64_t kLargeFaceLimit = int64_t(128) << 20;

// Glyph of a code through the selected subtable, without the symbol-range
// shift of the simple-font look-ups (CIDs are the subtable's own codes);
// 0 when none.
int directGlyph(const DPTrueTypeData* tt, uint32_t code) {
    if (tt->format == 4) {
        for (int32_t i = 0; i < tt->segCount; i++) {
            if (tt->endCount[i] < code) continue;
            uint32_t s = tt->startCount[i];
            if (code < s) return 0;
            uint16_t r = size_t(i) < tt->rangeArray.size() ? tt->rangeArray[i] : 0;
            if (r) {
                uint64_t at = uint64_t(i) + r / 2 + (code - s);
                if (at >= tt->rangeArray.size() || tt->rangeArray[at] == 0) return 0;
                return uint16_t(tt->rangeArray[at] + tt->idDelta[i]);
            }
            return uint16_t(code + uint32_t(int32_t(tt->idDelta[i])));
        }
        return 0;
    }
    return std::max(dpTrueTypeCmapLookup(tt, int32_t(code)), 0);
}

// The glyph of a CID below 256 read as a WinAnsi code: its glyph name's
// Unicode value looked up in the cmap (0 when it has none).
int winAnsiGlyph(const DPTrueTypeData* tt, int cid) {
    int u = dpTrueTypeEncodedUnicode(cid, DP_ENC_WINANSI);
    return u > 0 ? directGlyph(tt, uint32_t(u)) : 0;
}

int writeMap(DPDOC* doc, DPDict* cidFont, const std::vector<uint16_t>& map) {
    char path[1024];
    if (kvnTempFile(path) != 0) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    dpDocAddTempFile(doc, path);
    FILE* f = fopen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write '%s'", path);
    std::vector<uint8_t> bytes(map.size() * 2);
    for (size_t i = 0; i < map.size(); i++) {
        bytes[2 * i] = uint8_t(map[i] >> 8);
        bytes[2 * i + 1] = uint8_t(map[i]);
    }
    bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0 || !written) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    DPStream* s = _compressFile(doc, path, sizeof path, nullptr, "dpFontAddCidToGIDMap");
    dpDocAddTempFile(doc, path);
    if (!s) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    return dpDictPutRef(cidFont, "CIDToGIDMap", dpStreamGetId(s));
}

// The program's raw font of a descendant, by its FontDescriptor.
DPDict* descriptorOf(DPDOC* doc, DPDict* cidFont) {
    return dpObjAsDict(dpDocDictValue(doc, cidFont, "FontDescriptor"));
}

}  // namespace

int dpFontBuildCidToGidFromCmap(const RawFontStruct* raw, std::vector<uint16_t>* map) {
    const DPTrueTypeData* tt = raw ? raw->trueType : nullptr;
    if (!tt || (raw->kind != DP_RAW_TRUETYPE && raw->kind != DP_RAW_CID_TRUETYPE))
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "dpFontAddCidToGidMap font not truetype cid");
    bool unicode = tt->platform == 0 || (tt->platform != 1 && tt->encoding != 0);
    auto glyphOf = [&](uint32_t cid) {
        return unicode && cid < 256 ? winAnsiGlyph(tt, int(cid)) : directGlyph(tt, cid);
    };
    map->clear();
    if (!tt->direct.empty()) {
        map->resize(tt->direct.size());
        for (size_t cid = 0; cid < map->size(); cid++)
            (*map)[cid] =
                uint16_t(unicode && cid < 256 ? winAnsiGlyph(tt, int(cid)) : tt->direct[cid]);
        return 0;
    }
    if (tt->format == 4) {
        if (tt->segCount <= 0) return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "No glyphs found in font");
        uint32_t top = *std::max_element(tt->endCount.begin(), tt->endCount.begin() + tt->segCount);
        map->assign(size_t(top) + 1, 0);
        if (top > 256 && unicode)
            for (uint32_t cid = 0; cid < 256; cid++)
                (*map)[cid] = uint16_t(winAnsiGlyph(tt, int(cid)));
        for (uint32_t code : tt->codes)
            if (code <= top) (*map)[code] = uint16_t(glyphOf(code));
        return 0;
    }
    if (tt->format == 2) {
        // The keys hold subheader index * 8, not a high byte: the map reaches
        // the largest high byte that leads to a subheader.
        uint32_t topHigh = 0;
        for (uint32_t high = 1; high < 256; high++)
            if (tt->subHeaderKeys[high] != 0 &&
                tt->subHeaderKeys[high] / 8u < tt->subHeaders.size())
                topHigh = high;
        map->assign(size_t(topHigh + 1) * 256, 0);
        for (uint32_t high = 0; high < 256; high++) {
            if (high != 0 && tt->subHeaderKeys[high] == 0) continue;
            size_t k = tt->subHeaderKeys[high] / 8u;
            if (k >= tt->subHeaders.size()) continue;
            const DPTTSubHeader& h = tt->subHeaders[k];
            for (uint32_t low = h.firstCode;
                 low < uint32_t(h.firstCode) + h.entryCount && low < 256; low++) {
                uint32_t code = high << 8 | low;
                if (code >= map->size()) continue;
                (*map)[code] =
                    uint16_t(unicode && high == 0 ? winAnsiGlyph(tt, int(low))
                                                  : dpTrueTypeFormat2Lookup(tt, int32_t(code)));
            }
        }
        return 0;
    }
    return KVN_FAIL(KVN_ERR_INVALID_DATA, "No cmap table in truetype font");
}

int dpFontAddCidToGIDMap(DPDOC* doc, DPDict* cidFont, RawFontStruct* raw) {
    if (!doc || !cidFont) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No CIDFont dictionary");
    std::vector<uint16_t> map;
    if (int err = dpFontBuildCidToGidFromCmap(raw, &map)) return err;
    return writeMap(doc, cidFont, map);
}

int dpCIDType2FontAddWidthsArray(DPDOC* doc, DPFont* font, DPDict* cidFont, DPFont* source) {
    RawFontStruct* raw = source ? source->rawFont : nullptr;
    const DPTrueTypeData* tt = raw ? raw->trueType : nullptr;
    if (!tt || !font) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Font has no TrueType program");
    std::vector<int32_t> widths;
    if (font->cidToGid && font->cidToGidCount > 0) {
        for (int32_t cid = 0; cid < font->cidToGidCount; cid++) {
            int g = dpTrueTypeCodeToGlyph(raw, font, cid);
            widths.push_back(g >= 1 && g < tt->glyphCount ? int32_t(tt->metrics[size_t(g)].advance)
                                                          : 0);
        }
    } else {
        for (int32_t g = 0; g < tt->glyphCount; g++)
            widths.push_back(int32_t(tt->metrics[size_t(g)].advance));
    }
    widths.push_back(0);
    return dpCIDFontBuildWidthRanges(doc, cidFont, widths.data(), int32_t(widths.size()), 1000);
}

RawFontStruct* dpType0RawFontLoad(DPDOC* doc, DPFont* font, const char* name) {
    if (!doc || !font || !font->dict) return nullptr;
    DPObj* kids = dpDocDictValue(doc, font->dict, "DescendantFonts");
    bool one = kids && kids->type == DP_ARRAY && kids->u.array && kids->u.array->count == 1;
    DPDict* cidFont = one ? dpType0GetDescendantAt(doc, font->dict, 0) : nullptr;
    // A Type 0 font's record is first built from its CIDFont dictionary (its
    // encoding step asks for the program then): that dictionary is its own
    // descendant.
    DPObj* subtype = cidFont ? nullptr : dpDictValue(font->dict, "Subtype");
    if (dpObjIsName(subtype, "CIDFontType0") || dpObjIsName(subtype, "CIDFontType2"))
        cidFont = font->dict;
    DPDict* descriptor = cidFont ? descriptorOf(doc, cidFont) : nullptr;
    if (descriptor && dpObjIsName(dpDocDictValue(doc, cidFont, "Subtype"), "CIDFontType0") &&
        dpDictValue(cidFont, "BaseFont")) {
        DPObj* ff = dpDocDictValue(doc, descriptor, "FontFile3");
        DPDict* ffDict = ff && ff->type == DP_STREAM ? dpStreamGetDict(ff->u.stream) : nullptr;
        if (ffDict && dpDictValue(ffDict, "Subtype")) {
            if (RawFontStruct* raw = dpType1CRawFontCreate(doc, font, descriptor)) {
                raw->kind = DP_RAW_CID_CFF;
                return raw;
            }
        }
    }
    if (descriptor &&
        (dpDictValue(descriptor, "FontFile2") || dpDictValue(descriptor, "FontFile"))) {
        if (RawFontStruct* raw = dpTrueTypeRawFontCreate(doc, font, descriptor)) {
            raw->kind = DP_RAW_CID_TRUETYPE;
            loadCidToGidMap(font, raw, cidFont);
            return raw;
        }
    }
    // An installed face of the font's own name, else the large face the
    // document keeps for CID fonts: its glyphs are reached through the
    // characters' Unicode values, never by taking the CIDs as glyph ids.
    if (name && name[0]) {
        if (RawFontStruct* raw = loadSystemFont(doc, font, name, 1)) {
            raw->systemSubstitute = 1;
            return raw;
        }
    }
    kvnErrorClear();  // a font without a program is not a failure here
    if (font->kind & DP_FONT_UNICODE) return nullptr;
    RawFontStruct* raw = dpSystemFontFindForFont(doc, font, kLargeFaceLimit);
    if (raw) raw->systemSubstitute = 1;
    kvnErrorClear();  // nothing found leaves the font without a program
    return raw;
}
