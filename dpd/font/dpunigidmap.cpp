/*
 * Keeps for each font a growing buffer of CID, glyph and Unicode entries, and for the document a
 * list of map texts still to be applied. dpDocAddUniGidMap queues a text; the first
 * dpFontUniGidMapCreate or dpFontUniGidMapAdd on a font makes its buffer and runs
 * pendingToMapping, which parses the matching text and feeds its items back through
 * dpFontUniGidMapAdd. The buffer therefore has to exist before the text is applied, or the adds
 * would start the text again. Adding keeps the ToUnicode CMap in step, and dpDocUpdateFontMaps has
 * the changed maps rewritten before a save.
 */
#include "dpd/font/dpunigidmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontedit.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Without a font or a map the count is 0 and the pointer null, so the callers' loops simply run no
// times.
DPUniGidEntry* entries(DPFont* font, int32_t* count) {
    *count = 0;
    if (!font || !font->uniGidMap) return nullptr;
    *count = int32_t(kvnBufferGetLength(font->uniGidMap) / sizeof(DPUniGidEntry));
    return static_cast<DPUniGidEntry*>(kvnBufferGetData(font->uniGidMap));
}

// Cuts an overlong text to size - 1 characters, always terminated; a null text becomes the empty
// one.
void copyCut(char* out, size_t size, const char* text) {
    snprintf(out, size, "%s", text ? text : "");
}

// One item of a map text: "cid:gid:uni" in hexadecimal digits, each at
// most 16 bits, and an optional ":" with one character.
struct Item {
    uint32_t cid = 0, gid = 0, unicode = 0;
    bool zeroWidth = false;
};

// Leaves `p` on the first character that is no hex digit, for parseItem to check. "1F:" gives 1,
// then 1 * 16 + 15 = 31, and stops at the colon. No digits at all is a failure.
bool hexField(const char*& p, uint32_t* value) {
    uint32_t v = 0;
    int digits = 0;
    for (;; p++, digits++) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        v = v * 16 + uint32_t(d);
        if (v > 0xFFFF) return false;  // cut to 16 bits it would name another glyph
    }
    *value = v;
    return digits > 0;
}

bool parseItem(const char* text, Item* item) {
    const char* p = text;
    if (!hexField(p, &item->cid) || *p++ != ':') return false;
    if (!hexField(p, &item->gid) || *p++ != ':') return false;
    if (!hexField(p, &item->unicode)) return false;
    if (*p == 0) return true;
    // The order of the tests keeps the reads inside the text: p[1] is looked at only after a
    // colon, p[2] only after a character. In "3:24:41:z" the last part marks zero width whatever
    // its character is.
    if (*p != ':' || p[1] == 0 || p[2] != 0) return false;
    item->zeroWidth = true;
    return true;
}

// The glyph count of the font's program, or 0 when it cannot be told.
int32_t glyphCount(DPFont* font) {
    KVNErrorKeeper kept;
    RawFontStruct* raw = dpFontLoadRawFont(font, nullptr);
    if (!kept.code() && kvnErrorCode())
        kvnErrorTolerate("a font without a program leaves its glyph ids unchecked");
    // 0 tells pendingToMapping to leave the glyph range unchecked.
    if (!raw) return 0;
    if (raw->trueType) return raw->trueType->glyphCount;
    if (raw->cff) return raw->cff->glyphCount;
    return 0;
}

// The width and the CIDToGID entry go under the item's own CID, even when the add answers an
// earlier CID for the same pair. A failure part way leaves the steps before it done.
int applyItem(DPFont* font, const Item& it) {
    int cid = int(it.cid), gid = int(it.gid);
    if (dpFontUniGidMapAdd(font, cid, gid, int(it.unicode)) < 0)
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (it.zeroWidth) {
        if (int rc = dpFontAddCIDWidth(font, cid, 0)) return rc;
    } else if (cid >= DP_CID_FIRST_NEW) {
        // A new CID showing a glyph that another CID shows already takes
        // over that CID's width.
        int other = dpFontGIDToCID(font, gid, -1);
        // -1 when no other CID shows the glyph; the new CID's width is then left alone.
        int width = other >= 0 && other != cid ? dpFontGetCIDWidth(font, other, nullptr) : -1;
        if (width >= 0)
            if (int rc = dpFontAddCIDWidth(font, cid, width)) return rc;
    }
    if (dpFontExtendCIDToGID(font, cid, gid) < 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

}  // namespace

int dpDocAddUniGidMap(DPDOC* doc, const char* fontName, const char* uid, const char* text) {
    if (!doc || !text) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No document or map text");
    // Zeroed memory leaves the record without a font and with a count of 0 until pendingToMapping
    // reaches it.
    auto* p = static_cast<DPUniGidPending*>(calloc(1, sizeof(DPUniGidPending)));
    if (!p) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpDocAddUniGidMap");
    p->text = strdup(text);
    if (!p->text) {
        free(p);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpDocAddUniGidMap");
    }
    copyCut(p->fontName, sizeof p->fontName, fontName);
    copyCut(p->uid, sizeof p->uid, uid);
    // Pushed at the head, so that of two texts for one unique id pendingToMapping meets the newer
    // first.
    p->next = doc->uniGidMaps;
    doc->uniGidMaps = p;
    return 0;
}

void dpDocFreeUniGidMaps(DPDOC* doc) {
    if (!doc) return;
    for (DPUniGidPending* p = doc->uniGidMaps; p;) {
        DPUniGidPending* next = p->next;
        free(p->text);
        free(p);
        p = next;
    }
    // The list is left empty, so a second call finds nothing to free.
    doc->uniGidMaps = nullptr;
}

int dpFontUniGidMapCreate(DPFont* font) {
    if (!font) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No font");
    if (font->uniGidMap) return 0;
    // Set before the text is applied: the adds made by pendingToMapping then find a map and do not
    // enter their own creation branch.
    if (!(font->uniGidMap = kvnBufferCreateX(__FILE__, __LINE__)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return pendingToMapping(font);
}

int pendingToMapping(DPFont* font) {
    if (!font || !font->dict || !font->dict->doc) return 0;
    char uid[DP_UNIGID_UID_MAX + 1];
    // A font whose dictionary yields no unique id can match no record, which is not an error.
    if (!dpDictGetUIDStr(uid, sizeof uid, font->dict)) return 0;
    DPUniGidPending* p = font->dict->doc->uniGidMaps;
    while (p && strcmp(p->uid, uid) != 0) p = p->next;
    if (!p) return 0;
    p->font = font;
    p->count = 0;
    std::string text = p->text;
    int32_t glyphs = -1;  // asked for once, at the first item
    size_t start = 0;
    int applied = 0;
    // `<=` lets a final empty piece through, which is then skipped. For "1:2:41 3:4:42" (13
    // characters) the first piece ends at 6 and the next starts at 7; the second ends at 13, start
    // becomes 14 and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        if (end < text.size()) p->count++;
        start = end + 1;
        if (piece.empty()) continue;  // doubled and trailing separators
        Item it;
        // Put off to the first real item, so a blank text does not load the font program.
        if (glyphs < 0) glyphs = glyphCount(font);
        // The CID bound keeps the item inside the extended CIDToGID map; a glyph count of 0 means
        // unknown and switches the glyph test off.
        if (!parseItem(piece.c_str(), &it) || it.cid >= uint32_t(DP_CIDTOGID_EXTENDED) ||
            (glyphs > 0 && it.gid >= uint32_t(glyphs)))
            return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "%s: Expected cid:gid:uni but go '%s'",
                            "pendingToMapping", piece.c_str());
        if (int rc = applyItem(font, it)) return rc;
        applied++;
    }
    if (p->count > 0 && applied > 0) {
        font->uniGidPending = 1;
        dpFontSetToUnicodeModified(font, 1);
    }
    return 0;
}

int dpFontUniGidMapAdd(DPFont* font, int cid, int gid, int unicode) {
    if (!font) return -1;
    int32_t n = 0;
    DPUniGidEntry* e = entries(font, &n);
    // The very same triple is answered at once, with the CMap left untouched.
    for (int32_t i = 0; i < n; i++)
        if (e[i].gid == gid && e[i].unicode == unicode && e[i].cid == cid) return cid;
    if (!font->uniGidMap) {
        if (!(font->uniGidMap = kvnBufferCreateX(__FILE__, __LINE__))) return -1;
        if (pendingToMapping(font) != 0)
            kvnErrorTolerate("a pending map that stops early leaves its later items out");
    }
    if (DPCMap* cmap = font->toUnicode) {
        uint16_t units[10];
        int count = dpCMapCodeToUnicode(cmap, font, units, 10, uint32_t(cid));
        // A code that already reads as this one value is left alone and the CMap is not marked
        // modified. Otherwise a mapped code gets its value replaced and an unmapped one is added.
        if (count != 1 || units[0] != uint16_t(unicode)) {
            if (dpCMapCodeIsMapped(cmap, uint32_t(cid)))
                dpCMapSetCodeValue(cmap, uint32_t(cid), uint16_t(unicode));
            else if (dpCMapAddCodeMapping(cmap, uint32_t(cid), uint32_t(unicode)) != 0)
                return -1;
            dpCMapSetModified(cmap, 1);
            dpFontResetUnicodeCaches(font);
        }
    }
    // Fetched again because the pending text may have filled the buffer since the first look. The
    // pair may now be held by another CID, which is answered instead of storing the pair twice.
    e = entries(font, &n);
    for (int32_t i = 0; i < n; i++)
        if (e[i].gid == gid && e[i].unicode == unicode) return e[i].cid;
    // The fields hold 16 bits, so callers must keep all three values within 0 to 0xFFFF.
    DPUniGidEntry added{uint16_t(cid), uint16_t(unicode), uint16_t(gid), 0};
    if (kvnBufferAddData(font->uniGidMap, &added, sizeof added) != 0) return -1;
    return cid;
}

int dpFontAddUniGidMapping(DPFont* font, int cid, int gid, int unicode) {
    return font ? dpFontUniGidMapAdd(font, cid, gid, unicode) : -1;
}

int dpFontUniGidMapLookup(DPFont* font, int gid, int unicode) {
    int32_t n = 0;
    DPUniGidEntry* e = entries(font, &n);
    for (int32_t i = 0; i < n; i++)
        if (e[i].gid == gid && e[i].unicode == unicode) return e[i].cid;
    return -1;
}

// Not a plain lookup: the flag of the entry found is overwritten on every call.
// dpFontUniGidMapGetFlag reads it without changing it.
DPUniGidEntry* dpFontUniGidMapFind(DPFont* font, int cid, int flag) {
    int32_t n = 0;
    DPUniGidEntry* e = entries(font, &n);
    for (int32_t i = 0; i < n; i++)
        if (e[i].cid == cid) {
            e[i].zeroWidth = uint8_t(flag);
            return &e[i];
        }
    return nullptr;
}

int dpFontUniGidMapGetFlag(DPFont* font, int cid) {
    int32_t n = 0;
    DPUniGidEntry* e = entries(font, &n);
    for (int32_t i = 0; i < n; i++)
        if (e[i].cid == cid) return e[i].zeroWidth;
    return 0;
}

// `count` may be null; a map without entries answers null just as a missing map does.
DPUniGidEntry* dpFontGetUniGidMap(DPFont* font, int32_t* count) {
    int32_t n = 0;
    DPUniGidEntry* e = entries(font, &n);
    if (count) *count = n;
    return n ? e : nullptr;
}

int dpFontSetUniGidPending(DPFont* font, int value) {
    if (!font) return 0;
    int previous = font->uniGidPending;
    font->uniGidPending = uint8_t(value);
    return previous;
}

int dpFontGetUniGidPending(DPFont* font) { return font ? font->uniGidPending : 0; }

void dpFontSetToUnicodeModified(DPFont* font, int flag) {
    if (font && font->toUnicode) dpCMapSetModified(font->toUnicode, flag);
}

int dpDocUpdateFontMaps(DPDOC* doc) {
    if (!doc) return 0;
    for (DPFont* font = doc->fontChain; font; font = font->next) {
        // A font whose maps cannot be written keeps the ones it has; the
        // document is still saved.
        if (dpFontRebuildCIDToGIDMap(font) != 0)
            kvnErrorTolerate("a CIDToGIDMap that cannot be rewritten stays as it was");
        // Tried even when the CIDToGIDMap failed, and a failure in one font does not keep the next
        // from its turn. KVN_ERR_CANCEL is passed over without a tolerate call.
        int rc = dpFontUpdateEncoding(font);
        if (rc != 0 && rc != KVN_ERR_CANCEL)
            kvnErrorTolerate("a ToUnicode map that cannot be rewritten stays as it was");
    }
    return 0;
}
