// CIDToGID maps and W arrays of CID fonts.
#include "dpd/font/dptype0.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

// The map as it was before its first extension.
struct SavedMap {
    // An owned copy of the glyph numbers, or null with a count of 0 when the font had no map, so
    // that restoring leaves it without one again.
    uint16_t* map;
    int32_t count;
};

// Entries past the old count stay 0 from calloc, and dpFontExtendCIDToGID reads 0 as a free CID.
// The old map is only copied; freeing it is left to the caller.
uint16_t* widen(const uint16_t* old, int32_t count) {
    auto* map = static_cast<uint16_t*>(calloc(DP_CIDTOGID_EXTENDED, sizeof(uint16_t)));
    if (!map) return nullptr;
    if (old)
        memcpy(map, old, sizeof(uint16_t) * size_t(std::min<int32_t>(count, DP_CIDTOGID_EXTENDED)));
    return map;
}

}  // namespace

void loadCidToGidMap(DPFont* font, RawFontStruct*, DPDict* cidFont) {
    // A map already in the record is kept, so extensions made to it are not lost by a second load.
    if (!font || !cidFont || font->cidToGid) return;
    DPDOC* doc = cidFont->doc;
    DPObj* v = dpDocDictValue(doc, cidFont, "CIDToGIDMap");
    if (!v || v->type != DP_STREAM || !v->u.stream) return;
    DPStream* s = v->u.stream;
    KVN_ON_EXIT { dpStreamCloseFeeds(s); };
    // The decoded length is learnt by a first read; the map is held to
    // DP_CIDTOGID_MAX entries whatever the stream holds.
    constexpr uint64_t kMaxBytes = 2 * uint64_t(DP_CIDTOGID_MAX);
    if (dpStreamReset(s) != 0) return;
    uint64_t length = 0;
    uint8_t block[512];
    for (int64_t n; length < kMaxBytes && (n = dpStreamRead(s, block, sizeof block)) > 0;)
        length += uint64_t(n);
    // Short blocks can carry the count past the limit, so it is cut back before it sizes the
    // buffers.
    length = std::min(length, kMaxBytes);
    // An odd last byte belongs to no entry: 5 bytes give 2 entries.
    uint64_t count = length / 2;
    // The counting pass has used up the stream, so it must be rewound before the bytes are read
    // again to be kept.
    if (count == 0 || dpStreamReset(s) != 0) return;
    auto* bytes = static_cast<uint8_t*>(kvnMalloc(size_t(length), "loadCidToGidMap inbuff"));
    if (!bytes) return;
    KVN_ON_EXIT { free(bytes); };
    uint64_t got = 0;
    for (int64_t n;
         got < length &&
         (n = dpStreamRead(s, bytes + got, uint32_t(std::min<uint64_t>(length - got, 512)))) > 0;)
        got += uint64_t(n);
    if (got != length) return;  // a map that reads short is not taken
    auto* map =
        static_cast<uint16_t*>(kvnMalloc(sizeof(uint16_t) * count, "loadCidToGidMap outbuff"));
    if (!map) return;
    // Entries are two bytes, high byte first: bytes 01 2C at offset 10 make CID 5 show glyph 300.
    for (uint64_t i = 0; i < count; i++) map[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    font->cidToGid = map;
    font->cidToGidCount = int32_t(count);
    // Remembered so that dpFontRebuildCIDToGIDMap puts the new stream into the dictionary this map
    // came from.
    font->descendant = cidFont;
}

int dpFontGIDToCID(DPFont* font, int gid, int hint) {
    if (!font) return -1;
    if (!font->cidToGid) return gid;
    // Several CIDs may show one glyph. A hint that fits is kept, where the scan below would answer
    // the lowest CID instead.
    if (hint >= 0 && hint < font->cidToGidCount && font->cidToGid[hint] == gid) return hint;
    for (int32_t i = 0; i < font->cidToGidCount; i++)
        if (font->cidToGid[i] == gid) return i;
    return -1;
}

int dpFontUnicodeGlyphToCID(DPFont* font, int gid, int unicode) {
    if (!font || !font->toUnicode || unicode < 0) return -1;
    int32_t cid = dpCMapUnicodeToCode(font->toUnicode, font, uint32_t(unicode));
    if (cid < 0) return -1;
    // The CMap only says which code stands for the character; the glyph is compared as well, since
    // that code may show a different one.
    if (!font->cidToGid) return cid == gid ? cid : -1;
    return cid < font->cidToGidCount && font->cidToGid[cid] == gid ? cid : -1;
}

int dpFontExtendCIDToGID(DPFont* font, int cid, int gid) {
    if (!font) return -1;
    // A font without a map shows glyph n for CID n, so the new map spells that out below 0xE003.
    // The 6397 entries from 0xE003 to 0xF8FF stay 0 and are free for new glyphs.
    if (!font->cidToGid) {
        if (!font->savedCidToGid) font->savedCidToGid = calloc(1, sizeof(SavedMap));
        uint16_t* map = widen(nullptr, 0);
        if (!map) return -1;
        for (int i = 0; i < DP_CID_FIRST_NEW; i++) map[i] = uint16_t(i);
        font->cidToGid = map;
        font->cidToGidCount = DP_CIDTOGID_EXTENDED;
    }
    // A pair that already holds needs no change, so the map is neither saved nor marked for
    // rebuilding here.
    if (cid >= 0 && cid < font->cidToGidCount && font->cidToGid[cid] == gid) return cid;
    // Only the first extension takes the copy. Later ones leave it alone, or dpFontRestoreCIDToGID
    // would bring back a map that is already extended.
    if (!font->savedCidToGid) {
        auto* saved = static_cast<SavedMap*>(calloc(1, sizeof(SavedMap)));
        if (!saved) return -1;
        saved->map = static_cast<uint16_t*>(malloc(sizeof(uint16_t) * size_t(font->cidToGidCount)));
        if (!saved->map) {
            free(saved);
            return -1;
        }
        memcpy(saved->map, font->cidToGid, sizeof(uint16_t) * size_t(font->cidToGidCount));
        saved->count = font->cidToGidCount;
        font->savedCidToGid = saved;
    }
    if (font->cidToGidCount < DP_CIDTOGID_EXTENDED) {
        // The old map is freed only once the wider one exists, so a failed allocation leaves the
        // font's map usable.
        uint16_t* map = widen(font->cidToGid, font->cidToGidCount);
        if (!map) return -1;
        free(font->cidToGid);
        font->cidToGid = map;
        font->cidToGidCount = DP_CIDTOGID_EXTENDED;
    }
    if (cid < 0) {
        int32_t limit = std::min<int32_t>(font->cidToGidCount, DP_CIDTOGID_EXTENDED);
        // The first entry of 0 from 0xE003 on is taken: a first new glyph gets CID 0xE003 and the
        // next one 0xE004. The search ends at 0xF8FF even when a loaded map is longer.
        for (int32_t c = std::min<int32_t>(font->cidToGidCount, DP_CID_FIRST_NEW); c < limit; c++)
            if (font->cidToGid[c] == 0) {
                cid = c;
                break;
            }
        if (cid < 0) return -1;
    }
    if (cid >= font->cidToGidCount) return -1;
    font->cidToGid[cid] = uint16_t(gid);
    // Makes the next dpFontRebuildCIDToGIDMap write the widths and the map.
    font->uniGidPending = 1;
    return cid;
}

void dpFontRestoreCIDToGID(DPFont* font) {
    if (!font || !font->savedCidToGid) return;
    auto* saved = static_cast<SavedMap*>(font->savedCidToGid);
    free(font->cidToGid);
    // The saved array passes to the font, so only the SavedMap around it is freed below.
    font->cidToGid = saved->map;
    font->cidToGidCount = saved->count;
    free(saved);
    font->savedCidToGid = nullptr;
}

int dpFontRebuildCIDToGIDMap(DPFont* font) {
    if (!font || !font->uniGidPending) return 0;
    // Added widths are written for every pending font, before the check that limits the map stream
    // to CID-keyed TrueType programs.
    if (int rc = dpCIDFontWriteAddedWidths(font)) return rc;
    if (!font->rawFont || font->rawFont->kind != DP_RAW_CID_TRUETYPE) return 0;
    DPDOC* doc = font->dict ? font->dict->doc : nullptr;
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "Font without document");
    char path[1024];
    if (kvnTempFile(path) != 0) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    // Registered before it is opened, so the document knows the file even when a later step fails.
    dpDocAddTempFile(doc, path);
    FILE* f = fopen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write '%s'", path);
    std::vector<uint8_t> bytes(size_t(font->cidToGidCount) * 2);
    for (int32_t i = 0; i < font->cidToGidCount; i++) {
        bytes[size_t(i) * 2] = uint8_t(font->cidToGid[i] >> 8);
        bytes[size_t(i) * 2 + 1] = uint8_t(font->cidToGid[i]);
    }
    bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is tested first so that the file is closed even after a short write; it also flushes,
    // so its own failure counts as one.
    if (fclose(f) != 0 || !written)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Short write to '%s'", path);
    DPStream* s = _compressFile(doc, path, sizeof path, nullptr, "dpFontRebuildCIDToGIDMap");
    dpDocAddTempFile(doc, path);
    if (!s) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    DPDict* target =
        font->descendant ? font->descendant : dpType0GetDescendantAt(doc, font->dict, 0);
    if (target && dpDictPutRef(target, "CIDToGIDMap", dpStreamGetId(s)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Cleared only after the steps above, so a rebuild that returned an error stays pending and
    // can be tried again.
    font->uniGidPending = 0;
    font->cidToGidRebuilt = 1;
    return 0;
}

// Writes W in its two forms, "first last width" for runs and "first [widths]" for the rest. Widths
// 0 500 500 500 500 500 600 700 become 1 5 500 6 [600 700]: CID 0 is skipped, CIDs 1 to 5 are a
// run, 6 and 7 a list.
int dpCIDFontBuildWidthRanges(DPDOC* doc, DPDict* dict, const int32_t* widths, int32_t count,
                              int32_t dw) {
    if (!doc || !dict) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No CIDFont dictionary");
    count = std::min<int32_t>(count, 65536);
    DPArray* w = dpArrayCreate(doc, 0);
    if (!w) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    auto runAt = [&](int32_t i) {
        int32_t j = i;
        while (j < count && widths[j] == widths[i]) j++;
        return j - i;
    };
    DPObj v;
    for (int32_t i = 0; i < count;) {
        // A width of 0 gets no entry, which leaves that CID to the default width DW.
        if (widths[i] == 0) {
            i++;
            continue;
        }
        int32_t run = runAt(i);
        if (run >= 5) {
            if (dpArrayAppend(w, dpObjSetInt(i, &v)) ||
                dpArrayAppend(w, dpObjSetInt(i + run - 1, &v)) ||
                dpArrayAppend(w, dpObjSetInt(widths[i], &v)))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
            i += run;
            continue;
        }
        DPArray* stretch = dpArrayCreate(doc, 0);
        if (!stretch) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        int32_t first = i;
        // A list ends before a zero or before a run of five, which the outer loop then handles.
        // The first width is taken without a new test, so each list moves the outer loop forward.
        while (i < count && widths[i] != 0 && (i == first || runAt(i) < 5)) {
            if (dpArrayAppend(stretch, dpObjSetInt(widths[i], &v)))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
            i++;
        }
        if (dpArrayAppend(w, dpObjSetInt(first, &v)) ||
            dpArrayAppend(w, dpObjSetArray(stretch, &v)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // Set only when the array is complete; a failure above leaves the dictionary's W as it was.
    if (dpDictPutValue(dict, "W", dpObjSetArray(w, &v))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpDictPutInt(dict, "DW", dw);
}

// With the pairs 450 460 and 700 715, the value 455 lies in a zone and gives its lower edge 450,
// 500 gives the next lower edge 700, and 800, above both, gives the last number 715.
int dpBlueZoneLookup(const int32_t* zones, int value, int count) {
    if (!zones || count < 2) return 0;
    int pairs = count / 2;
    int best = -1;  // smallest lower edge above the value
    for (int p = 0; p < pairs; p++) {
        int lower = zones[2 * p], upper = zones[2 * p + 1];
        if ((lower < value && value < upper) || lower == value || upper == value) {
            // A last zone that starts at 0 answers with its upper edge instead of 0.
            if (p == pairs - 1 && lower == 0) return upper;
            return lower;
        }
        // The pairs need not be sorted: the whole list is searched for the nearest lower edge
        // above the value.
        if (lower > value && (best < 0 || lower < zones[2 * best])) best = p;
    }
    if (best >= 0) return zones[2 * best];
    return zones[count - 1];
}
