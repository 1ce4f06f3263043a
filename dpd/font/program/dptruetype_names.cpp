// Names, symbol flag and glyph count of TrueType and OpenType font files,
// read from the table directory, the name table, the cmap encoding records
// and maxp without building a raw font.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dpd/filter/dpstream.h"
#include "dpd/font/program/dptruetype.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// One 12-byte record of the name table, its fields in file order so that six be16 reads fill it.
// The length and offset count bytes, and the offset runs from the string storage, not from the
// start of the table.
struct Rec {
    uint16_t platform, encoding, language, nameID, length, offset;
};

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The string of a name record: UTF-8 from Windows UTF-16BE, the bytes as
// they are for other platforms. False when it lies outside the table.
bool readString(const uint8_t* table, size_t size, uint16_t strings, const Rec& r,
                std::string* out) {
    // The length is compared with the room left after the start, so a string ending exactly at the
    // table's end still passes. On failure the output string is untouched.
    uint64_t at = uint64_t(strings) + r.offset;
    if (at > size || r.length > size - at) return false;
    const uint8_t* s = table + at;
    out->clear();
    if (r.platform != 3) {
        out->assign(reinterpret_cast<const char*>(s), r.length);
        return true;
    }
    bool allSmall = true;
    // Goes by two-byte units; an odd last byte is ignored.
    for (size_t i = 0; i + 1 < r.length; i += 2) {
        uint32_t u = be16(s + i);
        // A unit 0x20xx among Latin-1 text loses its high byte.
        if (allSmall && (u >> 8) == 0x20) u &= 0xFF;
        // Tested after the masking above, so 0x2019 taken as 0x19 leaves the flag set, while a
        // unit such as 0x4E00 clears it for the rest of the string and later 0x20xx units stay
        // whole.
        if (u > 256) allSmall = false;
        // A surrogate pair becomes one code point and uses up both units: 0xD83D 0xDE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < r.length) {
            uint32_t lo = be16(s + i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (u < 0x80) {
            out->push_back(char(u));
        } else if (u < 0x800) {
            // The shift binds tighter than the or: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes
            // C3 A9.
            out->push_back(char(0xC0 | u >> 6));
            out->push_back(char(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            out->push_back(char(0xE0 | u >> 12));
            out->push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out->push_back(char(0x80 | (u & 0x3F)));
        } else {
            out->push_back(char(0xF0 | u >> 18));
            out->push_back(char(0x80 | ((u >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out->push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return true;
}

// Clips a table that runs past the end of the file instead of rejecting it. A table starting
// exactly at the end yields zero bytes, so callers must check the size before reading.
bool tableBytes(const uint8_t* data, size_t length, const DPTTTable* t, const uint8_t** p,
                size_t* n) {
    if (!t || t->offset > kDpTTMaxTableOffset || t->offset > length) return false;
    *p = data + t->offset;
    *n = std::min<uint64_t>(t->length, length - t->offset);
    return true;
}

}  // namespace

// Makes one pass over the name records, noting the best candidate for each name, and decodes
// strings only after the pass, since a later record may displace an earlier one.
int dpTrueTypeReadNames(const uint8_t* data, size_t length, size_t dirOffset, const char* path,
                        bool isOTTO, DPTTNames* out) {
    if (!out) return KVN_FAIL(KVN_ERR_PARSE, "Bad arg list to dpGetTTFontNameFromFile");
    *out = DPTTNames{};
    std::vector<DPTTTable> tables;
    if (int err = dpTrueTypeReadDirectory(data, length, dirOffset, &tables)) return err;
    const uint8_t* p;
    size_t n;
    // A missing or short cmap is no error; the flag then stays 0. It is set before the checks that
    // can fail, so a caller can use it even when an error comes back.
    if (tableBytes(data, length, dpTrueTypeFindTable(tables, "cmap"), &p, &n) && n >= 4) {
        size_t count = std::min<size_t>(be16(p + 2), 100);
        // Encoding records are 8 bytes each after a 4-byte header. Only the platform and encoding
        // are read, so the bound asks for the first 4 bytes of a record, not all 8.
        for (size_t i = 0; i < count && 4 + 8 * i + 4 <= n; i++)
            if (be16(p + 4 + 8 * i) == 3 && be16(p + 6 + 8 * i) == 0) out->symbolic = 1;
    }
    if (!dpTrueTypeFindTable(tables, "glyf") && !isOTTO)
        return KVN_FAIL(KVN_ERR_INVALID_DATA, "TrueType font has no glyf table");
    if (!tableBytes(data, length, dpTrueTypeFindTable(tables, "name"), &p, &n) || n < 6)
        return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file");
    if (be16(p) != 0) return KVN_FAIL(KVN_ERR_PARSE, "Format incorrect for True Type 'name' table");
    size_t count = be16(p + 2);
    uint16_t strings = be16(p + 4);
    // The match is case-sensitive and may fall anywhere in the path. It affects only how nameID 4
    // is handled below.
    bool hair = path && (strstr(path, "HAIR.TTF") || strstr(path, "HAIR1.TTF"));
    Rec full{}, family{}, sub{}, typo{}, typoSub{};
    // haveFull says that some full name is held, fullFromRecord that it came from nameID 4 and not
    // from a family name standing in.
    bool haveFull = false, fullFromRecord = false, haveFamily = false, haveTypo = false,
         typoMac = false, haveSub = false, haveTypoSub = false, winFamilySeen = false;
    int familyRank = 0;  // 3 Windows Unicode, 2 Macintosh Roman, 1 Windows symbol
    // Records follow a 6-byte header. One cut off by the end of the table ends the loop, whatever
    // the count says.
    for (size_t i = 0; i < count && 6 + 12 * i + 12 <= n; i++) {
        const uint8_t* q = p + 6 + 12 * i;
        Rec r{be16(q), be16(q + 2), be16(q + 4), be16(q + 6), be16(q + 8), be16(q + 10)};
        bool mac = r.platform == 1 && r.encoding == 0 && r.language == 0;
        bool winUni = r.platform == 3 && r.encoding == 1 && r.language == 0x409;
        bool win = r.platform == 3 && r.language == 0x409;
        // Windows strings are UTF-16, so the length thresholds below compare characters, not
        // bytes, on either platform.
        int chars = r.platform == 3 ? r.length / 2 : r.length;
        switch (r.nameID) {
        case 4:
            // Leaves the switch, not the loop: the full name stays as it was when the Windows
            // family turned up, often that family itself.
            if (hair && winFamilySeen) break;
            // The last matching record wins here, unlike the subfamily, where the first one does.
            if ((win && chars >= 3) || (mac && chars >= 3)) {
                full = r;
                haveFull = fullFromRecord = true;
            }
            break;
        case 16:
            // A Macintosh record beats a Windows one in either order: it replaces whatever is
            // held, and typoMac then keeps Windows records out.
            if (mac || (winUni && !typoMac)) {
                typo = r;
                haveTypo = true;
                typoMac = mac;
            }
            break;
        case 1: {
            int rank = winUni ? 3
                       : mac  ? 2
                       : (r.platform == 3 && r.encoding == 0 && r.language == 0x409 && chars >= 3)
                           ? 1
                           : 0;
            if (winUni) winFamilySeen = true;
            // Strictly greater, so among records of equal rank the first is kept.
            if (rank > familyRank) {
                familyRank = rank;
                family = r;
                haveFamily = true;
            }
            // A family record stands in for the full name until one comes.
            if (!fullFromRecord && ((r.platform == 3 && chars > 5) || (mac && chars >= 3))) {
                full = r;
                haveFull = true;
            }
            break;
        }
        case 2:
            if ((mac || winUni) && !haveSub) {
                sub = r;
                haveSub = true;
            }
            break;
        case 17:
            // Taken from whatever platform and language comes last; whether it fits the family is
            // settled after the loop.
            typoSub = r;
            haveTypoSub = true;
            break;
        default: break;
        }
    }
    // The typographic family overrides nameID 1 whatever its rank. If it came from a Macintosh
    // record and the typographic subfamily from a Windows one, the plain nameID 2 subfamily stays.
    if (haveTypo) {
        family = typo;
        haveFamily = true;
        // The subfamily goes with the typographic family of the same record kind.
        if (haveTypoSub && typoSub.platform == typo.platform && typoSub.encoding == typo.encoding &&
            typoSub.language == typo.language) {
            sub = typoSub;
            haveSub = true;
        }
    }
    // A string lying outside the table just leaves its name absent; the call still succeeds.
    if (haveFull) out->haveFull = readString(p, n, strings, full, &out->full);
    if (haveFamily) out->haveFamily = readString(p, n, strings, family, &out->family);
    if (haveSub) out->haveSub = readString(p, n, strings, sub, &out->sub);
    return 0;
}

int dpTrueTypeReadGlyphCount(const uint8_t* data, size_t length, size_t dirOffset, int32_t* out) {
    if (!out) return KVN_FAIL(KVN_ERR_PARSE, "Bad arg list to dpGetTTNumGlyphsFromFile");
    *out = 0;
    std::vector<DPTTTable> tables;
    if (int err = dpTrueTypeReadDirectory(data, length, dirOffset, &tables)) return err;
    const uint8_t* p;
    size_t n;
    // Looked up separately so that an absent table gets its own message. The glyph count sits
    // after the 4-byte version, hence the minimum of 6 bytes.
    if (!dpTrueTypeFindTable(tables, "maxp"))
        return KVN_FAIL(KVN_ERR_PARSE, "No Maxp table for font dpGetTTNumGlyphsFromFile");
    if (!tableBytes(data, length, dpTrueTypeFindTable(tables, "maxp"), &p, &n) || n < 6)
        return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file");
    *out = be16(p + 4);
    return 0;
}

namespace {

// The whole file of a stream and where the wanted member's directory
// starts (after its sfnt version); false when it cannot be read.
bool fileOfStream(DPStream* stream, int faceIndex, std::vector<uint8_t>* data, size_t* dirOffset,
                  bool* otto) {
    // Twelve bytes cover both a plain sfnt header and the fixed part of a collection header, so
    // the reads up to byte 11 stay in bounds.
    if (!dpFontStreamBytes(stream, data) || data->size() < 12) return false;
    const uint8_t* bytes = data->data();
    size_t length = data->size();
    size_t member = 0;
    if (memcmp(bytes, "ttcf", 4) == 0) {
        uint64_t count = uint64_t(be16(bytes + 8)) << 16 | be16(bytes + 10);
        // Member offsets are 4 bytes each after the 12-byte header: face 2 is read at byte 20. A
        // negative index means face 0, and a plain font file ignores the index.
        uint64_t at = 12 + 4 * uint64_t(std::max(faceIndex, 0));
        if (uint64_t(std::max(faceIndex, 0)) >= count || at + 4 > length) return false;
        member = size_t(uint64_t(be16(bytes + at)) << 16 | be16(bytes + at + 2));
        // Keeps the 4-byte version compare below inside the data.
        if (member + 4 > length) return false;
    }
    *otto = memcmp(bytes + member, "OTTO", 4) == 0;
    *dirOffset = member + 4;
    return true;
}

// The copy comes from strdup, so the caller owns it and releases it with free. Null means the font
// gave no such name.
char* copyOut(bool have, const std::string& s) { return have ? strdup(s.c_str()) : nullptr; }

}  // namespace

int dpGetTTFontNameFromFile(void*, DPStream* stream, char** full, char** family, char** sub,
                            const char* path, int* symbolic, const char*, int faceIndex) {
    // All outputs are needed. They are cleared before any reading, so after a later failure the
    // three names are null and nothing has to be freed.
    if (!stream || !full || !family || !sub || !symbolic)
        return KVN_FAIL(KVN_ERR_PARSE, "Bad arg list to dpGetTTFontNameFromFile");
    *full = *family = *sub = nullptr;
    *symbolic = 0;
    std::vector<uint8_t> data;
    size_t dir = 0;
    bool otto = false;
    if (!fileOfStream(stream, faceIndex, &data, &dir, &otto))
        return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file");
    DPTTNames names;
    int err = dpTrueTypeReadNames(data.data(), data.size(), dir, path, otto, &names);
    *symbolic = names.symbolic;
    // The symbol flag has already been handed over at this point, even for a font whose names
    // could not be read.
    if (err) return err;
    *full = copyOut(names.haveFull, names.full);
    *family = copyOut(names.haveFamily, names.family);
    *sub = copyOut(names.haveSub, names.sub);
    return 0;
}

int dpGetTTNumGlyphsFromFile(void*, DPStream* stream, int32_t* count) {
    if (!stream || !count)
        return KVN_FAIL(KVN_ERR_PARSE, "Bad arg list to dpGetTTNumGlyphsFromFile");
    std::vector<uint8_t> data;
    size_t dir = 0;
    bool otto = false;
    // Face 0, so a collection answers with the glyph count of its first member.
    if (!fileOfStream(stream, 0, &data, &dir, &otto))
        return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file");
    return dpTrueTypeReadGlyphCount(data.data(), data.size(), dir, count);
}
