// Type 0 fonts, the CMaps of a font and the widths of CID fonts.
#include "dpd/font/dpcidfont.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Registry and Ordering are each held to this many bytes before the UCS2
// name is formed.
constexpr size_t kSystemInfoPart = 112;

// The sorted non-spacing marks.
constexpr uint16_t kMarkRanges[][2] = {
    {0x0591, 0x05B8}, {0x05BB, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x0615}, {0x064B, 0x065E}, {0x0670, 0x0670}, {0x06D6, 0x06DC},
    {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0730, 0x074A}, {0x07A6, 0x07B0},
    {0x0901, 0x0903}, {0x093C, 0x093C}, {0x093E, 0x094D}, {0x0951, 0x0954}, {0x0962, 0x0963},
    {0x0981, 0x0983}, {0x09BC, 0x09BC}, {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD},
    {0x09D7, 0x09D7}, {0x09E2, 0x09E3}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A42}, {0x0A47, 0x0A48},
    {0x0A4B, 0x0A4D}, {0x0A70, 0x0A71}, {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0AC5},
    {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACD}, {0x0AE2, 0x0AE3}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C},
    {0x0B3E, 0x0B43}, {0x0B47, 0x0B48}, {0x0B4B, 0x0B4D}, {0x0B56, 0x0B57}, {0x0B82, 0x0B82},
    {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD}, {0x0BD7, 0x0BD7}, {0x0C01, 0x0C03},
    {0x0C3E, 0x0C44}, {0x0C46, 0x0C4D}, {0x0C55, 0x0C56}, {0x0C82, 0x0C83}, {0x0CBC, 0x0CBC},
    {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8}, {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0D02, 0x0D03},
    {0x0D3E, 0x0D43}, {0x0D46, 0x0D48}, {0x0D4A, 0x0D4D}, {0x0D57, 0x0D57}, {0x0D82, 0x0D83},
    {0x0DCA, 0x0DCA}, {0x0DCF, 0x0DD0}, {0x0DD4, 0x0DD4}, {0x0DD6, 0x0DD6}, {0x0DD8, 0x0DD9},
    {0x0DDB, 0x0DDB}, {0x0DDE, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31}, {0x0E33, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB3, 0x0EB9}, {0x0EBB, 0x0EBC}, {0x0EC8, 0x0ECD},
    {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F3E, 0x0F3F},
    {0x0F71, 0x0F84}, {0x0F86, 0x0F87}, {0x0F90, 0x0FBC}, {0x17B6, 0x17CB}, {0x17CD, 0x17D2},
    {0x17DD, 0x17DD}, {0x19B5, 0x19B7}, {0x19BA, 0x19BA}, {0x25CC, 0x25CC},
};

// Null counts as no number, so a missing array element can be passed straight in.
bool isNumber(const DPObj* v) { return v && (v->type == DP_INT || v->type == DP_REAL); }

// A width as stored: reals keep their fraction (glyph positions drift when
// it is dropped); values outside int32 are clamped, NaN reads as 0.
float widthOf(const DPObj* v) {
    if (v->type == DP_INT) return float(v->u.i);
    double r = v->u.r;
    if (!(r == r)) return 0;
    return float(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Copies a CIDSystemInfo string into `out` (kSystemInfoPart bytes); false
// when it is not a string or too long.
bool systemInfoPart(DPDict* info, const char* key, char* out) {
    DPObj* v = dpDictValue(info, key);
    if (!v || v->type != DP_STRING) return false;
    // Strictly shorter, because the terminator needs the last byte: 111 bytes fit, 112 do not.
    if (v->u.str->length >= kSystemInfoPart) return false;
    memcpy(out, v->u.str->bytes, size_t(v->u.str->length));
    out[v->u.str->length] = 0;
    return true;
}

// The struct already contains one width, so the block has room for one float more than `count`.
// The caller fills in the widths. The memory belongs to the document's arena and is not freed
// singly.
DPWidthRange* newRange(DPDOC* doc, uint16_t first, uint16_t last, int32_t count) {
    size_t size = sizeof(DPWidthRange) + sizeof(float) * size_t(std::max(count, 1));
    auto* r = static_cast<DPWidthRange*>(kvnChainAllocr(doc->arena, size));
    if (!r) return nullptr;
    r->first = first;
    r->last = last;
    r->count = count;
    return r;
}

// The stored width of the CID; false when no range and no added entry holds it.
bool cidWidth(DPFont* font, int cid, float* width) {
    // W ranges are searched in file order and the first that holds the CID wins; widths added at
    // run time are consulted only after them.
    auto** list = static_cast<DPWidthRange**>(font->wRanges);
    for (int32_t i = 0; list && i < font->wRangeCount; i++) {
        const DPWidthRange* r = list[i];
        // Past this test the CID lies in the range, so the index stays within the list: for CIDs
        // 10-12 with three widths, CID 11 reads widths[1]. A count of 1 means one width for the
        // whole range.
        if (cid < r->first || cid > r->last) continue;
        *width = r->count == 1 ? r->widths[0] : r->widths[cid - r->first];
        // A cached 0 looks the same as an empty cache entry, so CIDs of zero width are searched
        // for again each time. Widths found in the added list below are not cached.
        if (cid >= 0 && cid < 256) font->cidWidthCache[cid] = *width;
        return true;
    }
    if (font->cidWidths) {
        auto* e = static_cast<DPAddedWidth*>(kvnBufferGetData(font->cidWidths));
        size_t n = kvnBufferGetLength(font->cidWidths) / sizeof(DPAddedWidth);
        for (size_t i = 0; i < n; i++)
            if (e[i].code == cid) {
                *width = float(e[i].width);
                return true;
            }
    }
    return false;
}

// The key a width is kept under: the code run through the encoding CMap to
// its CID when the font has one.
int widthKey(DPFont* font, int code) {
    if (!font->encodingCMap) return code;
    uint16_t cid = 0;
    // Anything but exactly one result leaves the code itself as the key.
    int n = dpCMapChainLookup(font->encodingCMap, nullptr, &cid, 1, uint32_t(code));
    return n == 1 ? cid : code;
}

}  // namespace

DPDict* dpType0GetDescendantAt(DPDOC* doc, DPDict* dict, int index) {
    DPObj* kids = dpDocDictValue(doc, dict, "DescendantFonts");
    if (!kids || kids->type != DP_ARRAY || !kids->u.array) return nullptr;
    if (index < 0 || index >= kids->u.array->count) return nullptr;
    // The array element may be an indirect reference, so it is resolved before being read as a
    // dictionary.
    return dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(kids->u.array, index)));
}

DPDict* dpType0GetDescendantFont(DPDOC* doc, DPFont* font) {
    return font ? dpType0GetDescendantAt(doc, font->dict, 0) : nullptr;
}

DPCMap* dpCMapLoadUCS2(DPDOC* doc, DPDict* dict) {
    DPDict* info = dict ? dpDictValueDict(dict, "CIDSystemInfo") : nullptr;
    if (!info) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "CIDSystemInfo missing from CMAP");
        return nullptr;
    }
    char registry[kSystemInfoPart], ordering[kSystemInfoPart];
    if (!systemInfoPart(info, "Registry", registry)) {
        KVN_ERROR(KVN_ERR_SYNTAX, "Registry missing from CIDSystemInfo");
        return nullptr;
    }
    if (!systemInfoPart(info, "Ordering", ordering)) {
        KVN_ERROR(KVN_ERR_SYNTAX, "Ordering missing from CIDSystemInfo");
        return nullptr;
    }
    // Two parts of at most 111 bytes, the 6 bytes of "-" and "-UCS2" and the terminator make 229,
    // within the 232 here.
    char name[2 * kSystemInfoPart + 8];
    // Registry "Adobe" and Ordering "Japan1" give "Adobe-Japan1-UCS2".
    snprintf(name, sizeof name, "%s-%s-UCS2", registry, ordering);
    return dpCMapLoadByName(doc, name);
}

DPFont* dpType0FontLoad(DPDOC* doc, DPDict* dict, DPCMap* toUnicode) {
    if (!dpDictValue(dict, "BaseFont")) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "BaseFont missing from type 0 font\n");
        return nullptr;
    }
    DPDict* kid = dpType0GetDescendantAt(doc, dict, 0);
    if (!kid) return nullptr;
    // Only a CIDFont may descend: a Type 0 naming itself, or another Type 0,
    // would load round the loop for ever.
    DPObj* kidType = dpDictValue(kid, "Subtype");
    if (!dpObjIsName(kidType, "CIDFontType0") && !dpObjIsName(kidType, "CIDFontType2")) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "DescendantFonts entry is not a CIDFont");
        return nullptr;
    }
    DPFont* font = dpFontLoadFromDict(doc, kid);
    // The ToUnicode reference has not been stored yet, so after any null return the caller still
    // holds it.
    if (!font) return nullptr;
    // The record was built from the CIDFont dictionary; from here on `dict` is the Type 0
    // dictionary. The CIDFont stays reachable through `descendant`, which
    // dpCIDFontWriteAddedWidths needs to find W.
    font->dict = dict;
    font->descendant = kid;
    font->manyToOne = toUnicode && dpCMapIsManyToOne(toUnicode, font) ? 1 : 0;
    // The Type 0 font's own ToUnicode stands over one its descendant read.
    if (font->toUnicode != toUnicode) dpCMapFree(font->toUnicode);
    font->toUnicode = toUnicode;
    DPObj* enc = dpDocDictValue(doc, dict, "Encoding");
    if (!enc || (enc->type != DP_NAME && enc->type != DP_STREAM)) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "/Encoding missing from CID font");
        // The font is still handed back, with the error recorded and no encoding CMap; widthKey
        // then uses codes as they are.
        return font;
    }
    if (enc->type == DP_NAME) {
        font->encodingCMap = dpCMapLoadByName(doc, enc->u.name->text);
    } else if (doc->parseContext) {
        DPParseContext* ctx = doc->parseContext;
        // The stream runs on the document's own parse context, so that is reset first, and its
        // CMap state is reset again after the run. Without a parse context an encoding stream is
        // not run at all.
        dpParseContextReset(ctx);
        dpParseContextResetCMaps(ctx);
        font->encodingCMap = dpCMapRunStream(ctx, enc->u.stream, 0);
        dpParseContextResetCMaps(ctx);
    }
    if (font->encodingCMap) {
        // The encoding CMap's own CIDSystemInfo is tried first, the descendant's only when that
        // yields nothing.
        font->ucs2CMap = dpCMapLoadUCS2(doc, font->encodingCMap->dict);
        if (!font->ucs2CMap) {
            kvnErrorClear();  // the descendant's CIDSystemInfo is the next place to look
            font->ucs2CMap = dpCMapLoadUCS2(doc, kid);
            kvnErrorClear();  // a font without a UCS2 CMap loads
        }
    } else {
        kvnErrorClear();  // an encoding that cannot be read leaves the codes as CIDs
    }
    // The CID to glyph map applies to TrueType-based descendants only.
    if (dpObjIsName(dpDictValue(kid, "Subtype"), "CIDFontType2"))
        loadCidToGidMap(font, font->rawFont, kid);
    return font;
}

// Reads from font->dict, which has to be the CIDFont's dictionary at the time of the call, not the
// Type 0 one; dpCIDFontWriteAddedWidths swaps it for that reason.
int dpCIDFontLoadWidths(DPDOC* doc, DPFont* font) {
    DPDict* dict = font->dict;
    font->defaultWidth = 1000;
    if (DPObj* dw = dpDocDictValue(doc, dict, "DW")) {
        if (!isNumber(dw)) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "DW must be a number");
        font->defaultWidth = widthOf(dw);
    }
    // These defaults stand for each element that DW2 lacks or gives as something other than a
    // number; the two are replaced independently.
    font->dw2[0] = 880;
    font->dw2[1] = -1000;
    if (DPObj* dw2 = dpDocDictValue(doc, dict, "DW2"); dw2 && dw2->type == DP_ARRAY) {
        font->hasVerticalMetrics = 1;
        for (int i = 0; i < 2; i++) {
            DPObj* e = dpArrayGetObj(dw2->u.array, i);
            if (isNumber(e)) font->dw2[i] = e->type == DP_INT ? float(e->u.i) : e->u.r;
        }
    }
    DPObj* w = dpDocDictValue(doc, dict, "W");
    // No usable W is not an error: CIDs then fall back to the default width. The range list is
    // left as it was.
    if (!w || w->type != DP_ARRAY || !w->u.array) return 0;
    DPArray* a = w->u.array;
    int32_t n = a->count, entries = 0;
    for (int32_t i = 0; i < n;) {
        DPObj* second = dpArrayGetObj(a, i + 1);
        i += second && second->type == DP_ARRAY ? 2 : 3;
        entries++;
    }
    if (entries == 0) return 0;
    auto** list = static_cast<DPWidthRange**>(
        kvnChainAllocr(doc->arena, sizeof(DPWidthRange*) * size_t(entries)));
    // The list and the ranges come from the document's arena, so the early returns below have
    // nothing to release.
    if (!list) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t made = 0;
    // Each turn takes one entry in either form. [10 [500 600] 20 30 700] yields CIDs 10-11 with
    // two widths, 500 and 600, then CIDs 20-30 sharing the single width 700.
    for (int32_t i = 0; i < n;) {
        DPObj* firstObj = dpArrayGetObj(a, i);
        if (!firstObj || firstObj->type != DP_INT)
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Width Range low should be integer");
        // Held in 64 bits so that adding the list's length to a first CID near the int32 limit
        // cannot overflow.
        int64_t first = firstObj->u.i;
        DPObj* second = dpDocResolve(doc, dpArrayGetObj(a, i + 1));
        if (second && second->type == DP_ARRAY && second->u.array) {
            DPArray* ws = second->u.array;
            i += 2;
            int64_t last = first + ws->count - 1;
            // An entry out of bounds is skipped, not refused, and the rest of W is still read. The
            // empty list needs its own test: with first 0 it gives last -1, which would become
            // 65535 as a uint16_t.
            if (first < 0 || last > 0xFFFF || ws->count == 0) continue;  // outside CIDs 0-65535
            DPWidthRange* r = newRange(doc, uint16_t(first), uint16_t(last), ws->count);
            if (!r) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            for (int32_t k = 0; k < ws->count; k++) {
                DPObj* e = dpArrayGetObj(ws, k);
                // An element that is no number keeps its place with width 0, so the widths after
                // it stay with their own CIDs.
                r->widths[k] = isNumber(e) ? widthOf(e) : 0;
            }
            list[made++] = r;
            continue;
        }
        if (!second || second->type != DP_INT)
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Width Range high should be integer");
        int64_t last = second->u.i;
        DPObj* width = dpArrayGetObj(a, i + 2);
        // Advanced before the range check, so that skipping a bad entry still moves on to the next
        // one.
        i += 3;
        if (first < 0 || last > 0xFFFF || last < first) continue;  // outside CIDs 0-65535
        DPWidthRange* r = newRange(doc, uint16_t(first), uint16_t(last), 1);
        if (!r) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        r->widths[0] = isNumber(width) ? widthOf(width) : 0;
        list[made++] = r;
    }
    // Set only after the whole array was read: a type error or failed allocation above leaves the
    // font's earlier ranges in place.
    font->wRanges = list;
    font->wRangeCount = made;
    return 0;
}

int dpFontGetCIDWidth(DPFont* font, int cid, int* zero) {
    float w = 0;
    if (!font || !cidWidth(font, cid, &w)) return -1;
    // `zero` is only ever raised here, so the caller has to clear it beforehand.
    if (w == 0 && zero) *zero = 1;
    // A float cannot hold 2147483647 and rounds it up to 2147483648, which is beyond int;
    // converting that would be undefined, so it is caught first.
    if (w >= 2147483647.0f) return INT32_MAX;
    return int(w);  // the integer part; measuring takes the real width
}

// Tries the width cache, then the stored and added widths, then the combining-mark rule, and last
// the default width. `mark` and `dflt` tell the caller which of the last two applied; both stay 0
// for a width that was found.
float dpFontGetUnicodeCharWidth(DPFont* font, int code, int* dflt, int* mark) {
    if (dflt) *dflt = 0;
    if (mark) *mark = 0;
    if (!font) return 0;
    if (code == DP_UNICODE_SPACE) {
        // The font keeps its space code: asked for every space measured, a
        // font without a space glyph searched its maps afresh each time. Its
        // fall-back (code 32 read as a space) is the one taken here too.
        const int space = dpFontSpaceCode(font);
        code = space >= 0 ? space : 0x20;
    }
    // The Unicode value serves only the mark test below; widths are looked up by key.
    int u = dpFontCodeToUnicode(font, code);
    int key = widthKey(font, code);
    // 0 means nothing is cached, so a true zero width goes on to the full search.
    if (key >= 0 && key < 256 && font->cidWidthCache[key] != 0) return font->cidWidthCache[key];
    if (float w = 0; cidWidth(font, key, &w)) return w;
    // Tested after the stored widths, so a mark with its own W entry keeps that width instead of
    // being measured as 0.
    if ((!font->rawFont || font->rawFont->kind != DP_RAW_CID_CFF) &&
        dpUnicodeIsCombiningMark(uint32_t(u))) {
        if (mark) *mark = 1;
        return 0;
    }
    if (dflt) *dflt = 1;
    return font->defaultWidth;
}

void dpRawFontSetOrdering(DPFont* font, RawFontStruct* raw, DPDict* descendant) {
    if (!font || !raw) return;
    // Leaves the raw font's ordering untouched when the dictionary has no usable Ordering, so a
    // descendant without one does not wipe out what the ToUnicode CMap supplied.
    auto copyOrdering = [raw](DPDict* dict) {
        DPDict* info = dict ? dpDictValueDict(dict, "CIDSystemInfo") : nullptr;
        DPObj* v = info ? dpDictValue(info, "Ordering") : nullptr;
        if (!v || v->type != DP_STRING || v->u.str->length >= sizeof raw->ordering) return;
        memcpy(raw->ordering, v->u.str->bytes, size_t(v->u.str->length));
        raw->ordering[v->u.str->length] = 0;
    };
    copyOrdering(font->toUnicode ? font->toUnicode->dict : nullptr);
    // Any ordering with "Identity" somewhere in it says nothing about the character collection, so
    // the descendant is asked as well.
    if (raw->ordering[0] && !strstr(raw->ordering, "Identity")) return;
    copyOrdering(descendant);
}

int dpFontAddCIDWidth(DPFont* font, int code, int width) {
    if (!font) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No font");
    int key = widthKey(font, code);
    // A non-zero cached width proves that the key has one already, which spares the search.
    if (key >= 0 && key < 256 && font->cidWidthCache[key] != 0) return 0;
    // Catches what the cache cannot show: keys of 256 and above, and widths of 0.
    if (dpFontGetCIDWidth(font, key, nullptr) != -1) return 0;
    // Made on first use; it is released once the widths are written back, or with the font.
    if (!font->cidWidths && !(font->cidWidths = kvnBufferCreateX(__FILE__, __LINE__)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPAddedWidth e{uint16_t(code), uint16_t(code), 1, width};
    if (kvnBufferAddData(font->cidWidths, &e, sizeof e)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (width == 0) dpFontUniGidMapFind(font, code, 1);
    return 0;
}

int dpCIDFontWriteAddedWidths(DPFont* font) {
    if (!font || !font->cidWidths || kvnBufferGetLength(font->cidWidths) == 0) return 0;
    DPDOC* doc = font->dict ? font->dict->doc : nullptr;
    // A record without a noted descendant falls back to the first entry of DescendantFonts.
    DPDict* kid = font->descendant ? font->descendant : dpType0GetDescendantAt(doc, font->dict, 0);
    if (!kid) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    DPObj* w = dpDocDictValue(doc, kid, "W");
    if (!w) {
        // A descendant whose glyphs all take DW gets its first W here.
        DPArray* fresh = dpArrayCreate(doc, 0);
        DPObj v;
        if (!fresh || dpDictPutValue(kid, "W", dpObjSetArray(fresh, &v)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // Looked up again so that the appends below go to the array the dictionary holds.
        w = dpDocDictValue(doc, kid, "W");
    }
    if (!w || w->type != DP_ARRAY || !w->u.array) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    auto* e = static_cast<DPAddedWidth*>(kvnBufferGetData(font->cidWidths));
    size_t n = kvnBufferGetLength(font->cidWidths) / sizeof(DPAddedWidth);
    for (size_t i = 0; i < n; i++) {
        DPObj v;
        // Each added width becomes a W entry in range form, first and last CID being equal: code
        // 65 with width 500 appends 65 65 500.
        if (dpArrayAppend(w->u.array, dpObjSetInt(e[i].code, &v)) ||
            dpArrayAppend(w->u.array, dpObjSetInt(e[i].code2, &v)) ||
            dpArrayAppend(w->u.array, dpObjSetInt(e[i].width, &v)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // The added list goes once its entries are in W, since the reload below turns them into
    // ranges.
    kvnBufferFree(font->cidWidths);
    font->cidWidths = nullptr;
    DPDict* own = font->dict;
    // dpCIDFontLoadWidths reads font->dict, so the CIDFont dictionary stands in for the call. The
    // Type 0 dictionary is put back whether or not the reload succeeds.
    font->dict = kid;
    int rc = dpCIDFontLoadWidths(doc, font);
    font->dict = own;
    // The cached widths were taken from the old ranges and must be looked up afresh.
    memset(font->cidWidthCache, 0, sizeof font->cidWidthCache);
    return rc;
}

int dpUnicodeIsCombiningMark(uint32_t u) {
    // Because private-use values count as marks, one without a stored width measures 0 rather than
    // DW.
    if (u >= 0xE000 && u <= 0xF8FF) return 1;
    // Both ends of a range belong to it, so a single mark such as 0x05BF is written as a range of
    // one.
    for (const auto& r : kMarkRanges)
        if (u >= r[0] && u <= r[1]) return 1;
    return 0;
}

int dpFontEncodingIsIdentity(DPFont* font) {
    if (!font || !font->dict) return 0;
    DPObj* enc = dpDictValue(font->dict, "Encoding");
    // The substring test covers both Identity-H and Identity-V; an encoding given as a stream does
    // not match.
    return enc && enc->type == DP_NAME && strstr(enc->u.name->text, "Identity") ? 1 : 0;
}

int dpFontIsIdentity(DPFont* font) {
    if (!font || !font->dict) return 0;
    DPObj* enc = dpDictValue(font->dict, "Encoding");
    // With neither a named encoding nor a loaded CMap there is nothing to map codes with, so they
    // count as identity.
    if ((!enc || enc->type != DP_NAME) && !font->encodingCMap) return 1;
    if (dpFontEncodingIsIdentity(font)) return 1;
    char name[512];
    KVNErrorKeeper kept;
    // Last resort: a font name that contains "Identity". A name that cannot be had answers 0.
    return dpFontGetName(font, name, sizeof name) == 0 && strstr(name, "Identity") ? 1 : 0;
}
