// CFF reader: a program held in memory becomes the dictionaries, CharStrings
// and tables of a raw font. INDEX data, DICT operands, charsets, encodings
// and FDSelect are read with every count and offset checked.
#include "dpd/font/program/dpcff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfontbytes.h"
#include "dpd/font/program/dpfontprogtables.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Size of the fixed operand array in dpCFFDictWalk; one operand more before an operator fails the
// DICT.
constexpr int kMaxOperands = 200;

// Answers the code it raises, so int functions can return it directly; functions that answer a
// pointer call it and then return null.
int corrupt() { return KVN_FAIL(KVN_ERR_PARSE, "corrupt type1 font"); }

using Bytes = DPFontBytes;

// An INDEX: its elements' spans and where the data after it start.
struct Index {
    // Positions count from the start of the program, not from the INDEX.
    std::vector<DPCFFSpan> items;
    // The INDEXes at the head of a CFF program follow one another, so parseCFF starts each at the
    // `end` of the one before.
    uint64_t end = 0;
};

// Reads an INDEX at `at`; 0, error 11 (offset size, with `what`) or 36.
// `strict`: equal or decreasing neighbouring offsets are damage too.
int readIndex(const Bytes& b, uint64_t at, Index* idx, const char* what, bool strict = false) {
    idx->items.clear();
    uint32_t count, offSize;
    if (!b.u16(at, &count)) return corrupt();
    // An empty INDEX is its two count bytes alone, with no offset size or offsets after them.
    if (count == 0) {
        idx->end = at + 2;
        return 0;
    }
    if (!b.u8(at + 2, &offSize)) return corrupt();
    if (offSize < 1 || offSize > 4) return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", what);
    uint64_t offs = at + 3;
    // One check covers all count + 1 offsets, which is why the results of the b.offset calls below
    // are not tested.
    if (!b.has(offs, (uint64_t(count) + 1) * offSize)) return corrupt();
    // Offsets count from the byte before the data, so offset 1 is the first data byte. With an
    // INDEX at 100, count 2 and offset size 1, the offsets lie at 103 to 105, base is 105 and the
    // data start at 106.
    uint64_t base = offs + (uint64_t(count) + 1) * offSize - 1;
    uint32_t prev = 0;
    b.offset(offs, int(offSize), &prev);
    if (prev < 1) return corrupt();
    idx->items.reserve(count);
    for (uint32_t i = 1; i <= count; i++) {
        uint32_t next = 0;
        b.offset(offs + uint64_t(i) * offSize, int(offSize), &next);
        // `next < prev` has to be tested first: only then can next - prev not wrap round.
        if (next < prev || (strict && next == prev) || !b.has(base + prev, next - prev))
            return corrupt();
        idx->items.push_back({uint32_t(base + prev), next - prev});
        prev = next;
    }
    // The last offset points just past the data. With base 105 and offsets 1, 4 and 6 the spans
    // are 106 (length 3) and 109 (length 2), and the end is 111.
    idx->end = base + prev;
    return 0;
}

int readIndexAt(const Bytes& b, int64_t at, Index* idx, const char* what, bool strict = false) {
    // The offsets come from DICT operands and may be negative, so the sign is tested before the
    // cast to unsigned.
    if (at < 0 || uint64_t(at) > b.n) return corrupt();
    return readIndex(b, uint64_t(at), idx, what, strict);
}

using Operand = DPCFFOperand;

int putReal(DPDict* d, const char* key, const Operand& o) {
    return dpDictPutReal(d, key, o.value());
}
int putInt(DPDict* d, const char* key, const Operand& o) {
    return dpDictPutInt(d, key, o.integer());
}

// A standard string stored now; a custom SID recorded as its string index.
int stdOrRecord(DPDict* d, const char* key, int32_t sid, int32_t* slot) {
    if (sid < 0) return 0;
    // SIDs 0 to 390 name the standard strings and higher ones count on into the String INDEX, so
    // 393 is its element 2. That INDEX is read after the Top DICT, so a custom string can only be
    // noted here and is stored later by parseCFF.
    if (sid < 391) return dpDictPutString(d, key, kDpCFFStdStrings[sid]);
    *slot = sid - 391;
    return 0;
}

// For operators whose standard strings are not stored: such an SID leaves the slot as it was.
void record(int32_t sid, int32_t* slot) {
    if (sid >= 391) *slot = sid - 391;
}

// Converts a real operand's nibbles; false at the end of the data.
bool readReal(const Bytes& b, uint64_t* at, float* out) {
    // Characters are kept only while len is below 29, so the terminator always fits; digits beyond
    // that are dropped.
    char text[32];
    int len = 0;
    for (;;) {
        uint32_t byte;
        if (!b.u8((*at)++, &byte)) return false;
        for (int half = 0; half < 2; half++) {
            int nib = half == 0 ? int(byte >> 4) : int(byte & 15);
            // Nibble 15 ends the number; if it is the high half, the low half is ignored.
            if (nib == 15) {
                text[len] = 0;
                *out = strtof(text, nullptr);
                return true;
            }
            // Null stands for a digit, and the reserved nibble 13 adds nothing. The bytes 1A 5F
            // give the nibbles 1, 10, 5, 15 and so the text "1.5".
            const char* add = nib <= 9    ? nullptr
                              : nib == 10 ? "."
                              : nib == 11 ? "e"
                              : nib == 12 ? "e-"
                              : nib == 14 ? "-"
                                          : "";
            char digit[2] = {char('0' + nib), 0};
            if (!add) add = digit;
            for (const char* c = add; *c; c++)
                if (len < 29) text[len++] = *c;
        }
    }
}

// Fills in the values a Top DICT may leave out. It has to run before the operators are applied,
// which put their own values under the same keys.
DPDict* buildTop(DPDOC* doc, const char* fontName) {
    DPDict* top = dpDictCreate(doc);
    DPDict* info = dpDictCreate(doc);
    if (!top || !info || dpDictPutDict(top, "FontInfo", info)) return nullptr;
    if (fontName && dpDictPutNameStr(top, "FontName", fontName)) return nullptr;
    if (dpDictPutBool(info, "isFixedPitch", false) || dpDictPutReal(info, "ItalicAngle", 0) ||
        dpDictPutReal(info, "UnderlinePosition", -100) ||
        dpDictPutReal(info, "UnderlineThickness", 50) || dpDictPutInt(top, "PaintType", 0) ||
        dpDictPutInt(top, "CharStringType", 2) || dpDictPutReal(top, "StrokeWidth", 0))
        return nullptr;
    // Each operand is a real flag, an integer and a real. The 0.001 scale maps 1000 glyph units to
    // one text unit.
    Operand m[6] = {{true, 0, 0.001f}, {false, 0, 0}, {false, 0, 0},
                    {true, 0, 0.001f}, {false, 0, 0}, {false, 0, 0}};
    Operand z[4] = {};
    if (dpCFFPutNumbers(doc, top, "FontMatrix", m, 6, false, false) ||
        dpCFFPutNumbers(doc, top, "FontBBox", z, 4, false, false))
        return nullptr;
    return top;
}

// One operator with its operands; 0 or an error code.
int applyOperator(DPDOC* doc, DPDict* d, DPDict* info, int op, const Operand* o, int n,
                  DPCFFTopInfo* t) {
    if (n == 0) return 0;  // an operator without operands is skipped
    // Escaped operators arrive as 0x0C00 plus their second byte. Plain values go straight into the
    // dictionary, while offsets and custom strings are only noted in `t`, since they refer to data
    // outside the DICT. Operators with a single value read the last operand, so surplus ones
    // before it are ignored.
    switch (op) {
    case 0: return stdOrRecord(info, "version", o[n - 1].integer(), &t->version);
    case 1: record(o[n - 1].integer(), &t->notice); return 0;
    case 2: record(o[n - 1].integer(), &t->fullName); return 0;
    case 3: record(o[n - 1].integer(), &t->familyName); return 0;
    case 4: return stdOrRecord(info, "Weight", o[n - 1].integer(), &t->weight);
    case 5: return dpCFFPutNumbers(doc, d, "FontBBox", o, n, false, false);
    // Stored as differences: the operands -15, 15, 400 become -15, 0, 400. The StemSnap arrays are
    // summed the same way but keep real numbers.
    case 6: return dpCFFPutNumbers(doc, d, "BlueValues", o, n, true, true);
    // Only the first operand counts, which still makes an array of one element.
    case 10: return dpCFFPutNumbers(doc, d, "StdHW", o, std::min(n, 1), false, false);
    case 11: return dpCFFPutNumbers(doc, d, "StdVW", o, std::min(n, 1), false, false);
    case 13: return putInt(d, "UniqueID", o[n - 1]);
    case 14: return dpCFFPutNumbers(doc, d, "XUID", o, n, false, false);
    case 15: t->charset = o[n - 1].integer(); return 0;
    case 16: t->encoding = o[n - 1].integer(); return 0;
    case 17: t->charStrings = o[n - 1].integer(); return 0;
    case 18:
        // Size comes first, then offset. With a single operand neither is set, so the pair is
        // never half filled.
        if (n >= 2) {
            t->privateSize = o[n - 2].integer();
            t->privateOffset = o[n - 1].integer();
        }
        return 0;
    case 19: t->subrs = o[n - 1].integer(); return 0;
    case 20: return putReal(d, "defaultWidthX", o[n - 1]);
    case 21: return putReal(d, "nominalWidthX", o[n - 1]);
    case 0x0C00: record(o[n - 1].integer(), &t->copyright); return 0;
    case 0x0C01: return dpDictPutBool(info, "isFixedPitch", o[n - 1].integer() != 0);
    case 0x0C02: return putReal(info, "ItalicAngle", o[n - 1]);
    case 0x0C03: return putReal(info, "UnderlinePosition", o[n - 1]);
    case 0x0C04: return putReal(info, "UnderlineThickness", o[n - 1]);
    case 0x0C05: return putInt(d, "PaintType", o[n - 1]);
    case 0x0C06: return putInt(d, "CharStringType", o[n - 1]);
    case 0x0C07: return dpCFFPutNumbers(doc, d, "FontMatrix", o, n, false, false);
    case 0x0C08: return putReal(d, "StrokeWidth", o[n - 1]);
    case 0x0C09: return putReal(d, "BlueScale", o[n - 1]);
    case 0x0C0A: return putReal(d, "BlueShift", o[n - 1]);
    case 0x0C0B: return putReal(d, "BlueFuzz", o[n - 1]);
    case 0x0C0C: return dpCFFPutNumbers(doc, d, "StemSnapH", o, n, true, false);
    case 0x0C0D: return dpCFFPutNumbers(doc, d, "StemSnapV", o, n, true, false);
    case 0x0C0E: return dpDictPutBool(d, "ForceBold", o[n - 1].integer() != 0);
    case 0x0C0F: return putReal(d, "ForceBoldThreshold", o[n - 1]);
    case 0x0C10: return putReal(d, "lenIV", o[n - 1]);
    case 0x0C11: return putInt(d, "LanguageGroup", o[n - 1]);
    case 0x0C12: return putReal(d, "ExpansionFactor", o[n - 1]);
    case 0x0C13: return putReal(d, "initialRandomSeed", o[n - 1]);
    case 0x0C14: t->syntheticBase = o[n - 1].integer(); return 0;
    case 0x0C15: return stdOrRecord(d, "PostScript", o[n - 1].integer(), &t->postScript);
    case 0x0C16: return stdOrRecord(d, "BaseFontName", o[n - 1].integer(), &t->baseFontName);
    case 0x0C1E:
        // Marks the font as CID-keyed; parseCFF chooses CIDs instead of glyph names by this flag.
        if (n >= 3) {
            t->ros = true;
            record(o[0].integer(), &t->registry);
            record(o[1].integer(), &t->ordering);
            return putInt(d, "Supplement", o[2]);
        }
        return 0;
    case 0x0C1F: return putReal(d, "CIDFontVersion", o[n - 1]);
    case 0x0C20: return putReal(d, "CIDFontRevision", o[n - 1]);
    case 0x0C21: return putReal(d, "CIDFontType", o[n - 1]);
    case 0x0C22: t->cidCount = o[n - 1].integer(); return 0;
    case 0x0C23: t->uidBase = o[n - 1].integer(); return 0;
    case 0x0C24: t->fdArray = o[n - 1].integer(); return 0;
    case 0x0C25: t->fdSelect = o[n - 1].integer(); return 0;
    case 0x0C26: record(o[n - 1].integer(), &t->fontName); return 0;
    default: return 0;  // OtherBlues, family blues and unlisted escapes
    }
}

// Local subroutines of a Private DICT at `privOffset`: locations, Bias and
// an array of empty Subrs; 0 or the error code.
int loadSubrs(DPDOC* doc, const Bytes& b, DPDict* priv, int64_t privOffset, int32_t subrsOffset,
              std::vector<DPCFFSpan>* out) {
    out->clear();
    // The offset counts from the start of the Private DICT, so 0 cannot be a real position and
    // means no subroutines.
    if (subrsOffset <= 0) return 0;
    Index idx;
    // The sum is formed in 64 bits, so two large 32-bit offsets cannot wrap to a valid-looking
    // position.
    if (int err = readIndexAt(b, privOffset + subrsOffset, &idx, "Offsize invalid for subrs index"))
        return err;
    if (idx.items.empty()) return 0;
    *out = idx.items;
    int32_t count = int32_t(idx.items.size());
    // Written only when there are subroutines, together with Subrs; a Private dictionary without
    // them has neither key.
    if (dpDictPutInt(priv, "Bias", dpCFFSubrBias(count))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPArray* subrs = dpArrayCreate(doc, count);  // filled on first use
    if (!subrs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    return dpDictPutValue(priv, "Subrs", dpObjSetArray(subrs, &v));
}

// The Private dictionary of a Top or font DICT; none on failure.
DPDict* loadPrivate(DPDOC* doc, const Bytes& b, const DPCFFTopInfo& info,
                    std::vector<DPCFFSpan>* subrs) {
    subrs->clear();
    // A DICT without a Private part still gets a dictionary of defaults, so that null always means
    // failure to the callers.
    if (info.privateSize <= 0) {
        DPDict* d = dpDictCreate(doc);
        if (!d || dpType1CPrivateDefaults(d)) return nullptr;
        return d;
    }
    if (info.privateOffset < 0 ||
        !b.has(uint64_t(info.privateOffset), uint64_t(info.privateSize))) {
        corrupt();
        return nullptr;
    }
    // A record of its own: the Private DICT's Subrs offset lands here, and the caller's Top or
    // font DICT values stay unchanged.
    DPCFFTopInfo pinfo;
    DPDict* priv = dpType1CReadDict(doc, nullptr, b.p + info.privateOffset,
                                    size_t(info.privateSize), &pinfo, 1);
    if (!priv) return nullptr;
    if (loadSubrs(doc, b, priv, info.privateOffset, pinfo.subrs, subrs)) return nullptr;
    return priv;
}

// No bounds check is needed: readIndex has verified each span against the same program.
DPSTRING* spanString(DPDOC* doc, const Bytes& b, const DPCFFSpan& s) {
    return dpStringCreate(doc->arena, b.p + s.pos, s.len);
}

// Chooses the font of the Name INDEX for the wanted name: an equal name,
// else one whose text after "+" occurs inside the wanted name, else font 0.
int chooseFont(const Bytes& b, const Index& names, const char* wanted, int32_t* chosen) {
    *chosen = 0;
    // Without a wanted name the first font is taken.
    if (!wanted) return 0;
    auto text = [&](const DPCFFSpan& s) {
        return std::string(reinterpret_cast<const char*>(b.p + s.pos), s.len);
    };
    for (size_t i = 0; i < names.items.size(); i++) {
        // An overlong name only ends the search for an equal one, so a match before it still wins.
        // The second pass treats the same name as damage.
        if (names.items[i].len > 127) break;
        if (text(names.items[i]) == wanted) {
            *chosen = int32_t(i);
            return 0;
        }
    }
    for (size_t i = 0; i < names.items.size(); i++) {
        if (names.items[i].len > 127) return corrupt();
        std::string t = text(names.items[i]);
        size_t plus = t.find('+');
        std::string tail = plus == std::string::npos ? t : t.substr(plus + 1);
        // The search runs inside the wanted name, not the other way round: "ABCDEF+Foo" has the
        // tail "Foo" and is chosen for "Foo-Bold".
        if (strstr(wanted, tail.c_str())) {
            *chosen = int32_t(i);
            return 0;
        }
    }
    return 0;
}

int readFDSelect(const Bytes& b, int32_t offset, DPCFFData* cff) {
    cff->fdSelect.clear();
    uint32_t format;
    // A missing or unreachable FDSelect leaves the table empty and is no error.
    if (offset < 0 || !b.u8(uint64_t(offset), &format)) return 0;
    uint64_t at = uint64_t(offset) + 1;
    if (format == 0) {
        // Format 0 holds one byte per glyph. Each must name an existing font DICT, so
        // cff->fontDicts has to be filled before this call.
        if (!b.has(at, uint64_t(cff->glyphCount))) return corrupt();
        cff->fdSelect.assign(b.p + at, b.p + at + cff->glyphCount);
        for (uint8_t fd : cff->fdSelect)
            if (fd >= cff->fontDicts.size()) return corrupt();
        return 0;
    }
    if (format != 3) return 0;  // other formats give no FDSelect array
    uint32_t ranges, first;
    if (!b.u16(at, &ranges) || !b.u16(at + 2, &first)) return corrupt();
    at += 4;
    // After the first glyph number the data repeat as one FD byte and the two-byte start of the
    // next range; the last such start is the end marker. Three bytes per range therefore cover the
    // marker too.
    if (!b.has(at, uint64_t(ranges) * 3)) return corrupt();
    std::vector<uint8_t> sel;
    for (uint32_t r = 0; r < ranges; r++) {
        uint32_t fd = 0, next = 0;
        b.u8(at, &fd);
        b.u16(at + 1, &next);
        at += 3;
        if (next < first || fd >= cff->fontDicts.size()) return corrupt();
        // With first 0 and the pairs (0, 5) and (1, 8), glyphs 0 to 4 get FD 0 and glyphs 5 to 7
        // get FD 1. Glyphs before the first range get 0. The table ends at the end marker, which
        // need not equal the glyph count, so an index must be checked against its size.
        sel.resize(next, 0);
        for (uint32_t g = first; g < next; g++) sel[g] = uint8_t(fd);
        first = next;
    }
    // Handed over only once complete; damage found on the way leaves cff->fdSelect empty.
    cff->fdSelect = std::move(sel);
    return 0;
}

// The names of the Encoding by code (simple fonts).
int readEncoding(DPDOC* doc, const Bytes& b, int32_t offset, DPCFFData* cff,
                 uint8_t* customEncoding) {
    const char* byCode[256] = {};
    // 0 and 1 are not offsets but stand for the predefined Standard and Expert encodings. Their
    // tables hold SIDs, with 0 for a code that has no glyph.
    if (offset <= 1) {
        const uint16_t* table = offset == 1 ? kDpCFFExpertEncoding : kDpCFFStandardEncoding;
        for (int c = 0; c < 256; c++)
            if (table[c]) byCode[c] = kDpCFFStdStrings[table[c]];
    } else {
        uint32_t format, count;
        uint64_t at = uint64_t(offset);
        if (!b.u8(at, &format) || !b.u8(at + 1, &count)) return corrupt();
        at += 2;
        // Glyph 0 is .notdef and is not listed in the data, so the first code belongs to glyph 1.
        int32_t glyph = 1;
        // Only the lowest bit tells a list of codes from a list of ranges; the high bit, which
        // announces supplements, does not disturb the choice.
        if ((format & 1) == 0) {
            if (!b.has(at, count)) return corrupt();
            for (uint32_t i = 0; i < count; i++, glyph++) {
                uint32_t code = b.p[at + i];
                if (glyph < cff->glyphCount) byCode[code] = dpType1CGlyphName(cff, glyph);
            }
        } else {
            *customEncoding = 1;
            if (!b.has(at, uint64_t(count) * 2)) return corrupt();
            // A range covers left + 1 codes: first 65 with left 2 gives the codes 65, 66 and 67 to
            // three glyphs in turn. The glyph number moves on even for codes above 255, so later
            // ranges keep their glyphs.
            for (uint32_t r = 0; r < count; r++) {
                uint32_t first = b.p[at + 2 * r], left = b.p[at + 2 * r + 1];
                for (uint32_t k = 0; k <= left; k++, glyph++)
                    if (first + k < 256 && glyph < cff->glyphCount)
                        byCode[first + k] = dpType1CGlyphName(cff, glyph);
            }
        }
    }
    DPArray* a = dpArrayCreate(doc, 0);
    if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The array always gets 256 entries, holes filled with .notdef, so it can be indexed by any
    // character code.
    for (int c = 0; c < 256; c++) {
        DPObj v;
        if (dpArrayAppend(a, dpObjSetName(byCode[c] ? byCode[c] : ".notdef", &v)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    cff->encoding = a;
    DPObj v;
    return dpDictPutValue(cff->top, "Encoding", dpObjSetArray(a, &v));
}

// The steps depend on one another: Name, Top DICT, String and Global Subr INDEX follow each other
// in the data, and the rest is reached through offsets from the Top DICT. Glyph names need the
// strings and the charset, and the encoding needs the glyph names. On an error the half-filled
// record stays with dpCFFParse, which frees it.
int parseCFF(DPDOC* doc, DPCFFData* cff, const char* wanted) {
    // A view of cff->program. Spans kept in the record refer to these bytes and are read again by
    // dpType1CLoadFontDict and dpType1CLoadSubr, so the program must not change afterwards.
    Bytes b{cff->program.data(), cff->program.size()};
    uint32_t hdrSize;
    // The third header byte is the header's size, and the Name INDEX starts right after the
    // header.
    if (!b.u8(2, &hdrSize)) return corrupt();
    Index names, tops, strings, gsubrs, chars;
    if (int err = readIndex(b, hdrSize, &names, "Offsize invalid for name index")) return err;
    if (names.items.empty()) return corrupt();
    int32_t chosen;
    if (int err = chooseFont(b, names, wanted, &chosen)) return err;
    if (int err = readIndex(b, names.end, &tops, "Offsize invalid for top dict")) return err;
    // Name and Top DICT INDEX run in parallel: entry i of one belongs to entry i of the other.
    if (size_t(chosen) >= tops.items.size()) return corrupt();
    DPCFFTopInfo info;
    const DPCFFSpan& topSpan = tops.items[size_t(chosen)];
    cff->top = dpType1CReadDict(doc, wanted, b.p + topSpan.pos, topSpan.len, &info, 0);
    if (!cff->top) return kvnErrorOr(KVN_ERR_PARSE);
    cff->fontInfo = dpDictValueDict(cff->top, "FontInfo");
    // String INDEX
    if (int err = readIndex(b, tops.end, &strings, "Offsize invalid for string index")) return err;
    // All strings are added before any glyph name is asked for. dpType1CGlyphName hands out
    // pointers into them, which a later addition to the vector could invalidate.
    for (const DPCFFSpan& s : strings.items)
        cff->strings.emplace_back(reinterpret_cast<const char*>(b.p + s.pos), s.len);
    struct Key {
        int32_t index;
        const char* key;
        bool inInfo;
    } keys[] = {{info.version, "version", true},        {info.notice, "Notice", true},
                {info.copyright, "Copyright", true},    {info.fullName, "FullName", true},
                {info.familyName, "FamilyName", true},  {info.weight, "Weight", true},
                {info.postScript, "PostScript", false}, {info.baseFontName, "BaseFontName", false},
                {info.registry, "Registry", false},     {info.ordering, "Ordering", false},
                {info.fontName, "FontName", false}};
    std::vector<int32_t> used;
    for (const Key& k : keys) {
        // An index that is negative or past the String INDEX leaves its key out without an error.
        if (k.index < 0 || size_t(k.index) >= cff->strings.size()) continue;
        // A string that several operators share is stored once, under the key that comes first in
        // the table.
        if (std::find(used.begin(), used.end(), k.index) != used.end()) continue;
        used.push_back(k.index);
        DPDict* target = k.inInfo ? cff->fontInfo : cff->top;
        const std::string& s = cff->strings[size_t(k.index)];
        if (dpDictPutBytes(target, k.key, s.data(), s.size())) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // Registry and ordering are custom strings, so a font without any strings is not taken as
    // CID-keyed even if it has the ROS operator.
    cff->cidKeyed = !strings.items.empty() && info.ros;
    // Global subroutines
    if (int err = readIndex(b, strings.end, &gsubrs, "Offsize invalid for global subrs"))
        return err;
    // This Bias belongs to the global subroutines and sits in the top dictionary; the Private
    // dictionary has its own for the local ones.
    if (!gsubrs.items.empty()) {
        DPArray* a = dpArrayCreate(doc, 0);
        if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        for (const DPCFFSpan& s : gsubrs.items) {
            DPSTRING* str = spanString(doc, b, s);
            DPObj v;
            if (!str || dpArrayAppend(a, dpObjSetString(str, &v)))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        DPObj v;
        if (dpDictPutValue(cff->top, "GSubrs", dpObjSetArray(a, &v)) ||
            dpDictPutInt(cff->top, "Bias", dpCFFSubrBias(int32_t(gsubrs.items.size()))))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // CharStrings
    if (int err =
            readIndexAt(b, info.charStrings, &chars, "Offsize invalid for charstrings index", true))
        return err;
    // The number of CharStrings is the glyph count. Charset, encoding and FDSelect carry no count
    // of their own for it and are read against this one, so it has to be known first.
    cff->glyphCount = int32_t(chars.items.size());
    if (cff->glyphCount == 0) return corrupt();
    if (int err = dpCFFReadCharset(b, info.charset, cff->glyphCount, &cff->charset)) return err;
    cff->charStrings = dpDictCreate(doc);
    if (!cff->charStrings) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (!cff->cidKeyed) {
        // At least 256 slots even in a smaller font; a glyph without a name keeps an empty string.
        cff->names.assign(size_t(std::max(cff->glyphCount, 256)), std::string());
        cff->names[0] = ".notdef";
    }
    for (int32_t g = 0; g < cff->glyphCount; g++) {
        char key[16];
        const char* name;
        // CID-keyed fonts use the CID in decimal as the key, so glyph 5 with CID 1200 is stored
        // under "1200". Other fonts use the glyph name.
        if (cff->cidKeyed) {
            snprintf(key, sizeof key, "%d", g == 0 ? 0 : int(cff->charset[size_t(g)]));
            name = key;
        } else {
            name = g == 0 ? ".notdef" : dpType1CGlyphName(cff, g);
            if (name) cff->names[size_t(g)] = name;
        }
        // A glyph without a name or CID gets no CharStrings entry, but its number still counts.
        if (!name || (cff->cidKeyed && cff->charset[size_t(g)] < 0)) continue;
        DPSTRING* str = spanString(doc, b, chars.items[size_t(g)]);
        DPObj v;
        if (!str || dpDictPutValue(cff->charStrings, name, dpObjSetString(str, &v)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    if (dpDictPutDict(cff->top, "CharStrings", cff->charStrings))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (cff->cidKeyed) {
        Index fds;
        if (info.fdArray >= 0) {
            if (int err = readIndexAt(b, info.fdArray, &fds, "Offsize invalid for font dict index"))
                return err;
        }
        // Only the spans are noted here; dpType1CLoadFontDict parses a font DICT when it is first
        // wanted. The list must be complete before readFDSelect, which checks every FD number
        // against its length.
        for (const DPCFFSpan& s : fds.items) {
            DPCFFFontDict fd;
            fd.data = s;
            cff->fontDicts.push_back(fd);
        }
        if (int err = readFDSelect(b, info.fdSelect, cff)) return err;
        // An empty record gives a Private dictionary of defaults and no local subroutines, which
        // sends dpType1CLoadSubr to the font DICTs instead.
        cff->priv = loadPrivate(doc, b, DPCFFTopInfo{}, &cff->localSubrs);
    } else {
        if (int err = readEncoding(doc, b, info.encoding, cff, &cff->customEncoding)) return err;
        cff->priv = loadPrivate(doc, b, info, &cff->localSubrs);
    }
    if (!cff->priv) return kvnErrorOr(KVN_ERR_PARSE);
    if (dpDictPutDict(cff->top, "Private", cff->priv)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj* paint = dpDictValue(cff->top, "PaintType");
    // PaintType 2 means stroked outlines; a missing entry or another value counts as filled.
    cff->paint = !(paint && dpObjGetInt(paint) == 2);
    return 0;
}

}  // namespace

int dpCFFPutNumbers(DPDOC* doc, DPDict* d, const char* key, const DPCFFOperand* ops, int n,
                    bool delta, bool integer) {
    DPArray* a = dpArrayCreate(doc, 0);
    if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    double sum = 0;
    for (int k = 0; k < n; k++) {
        double v = ops[k].value();
        // Replaces the difference by the running sum, so 10, 5, 20 is stored as 10, 15, 35. The
        // sum is kept in double, and each element is rounded only when it is stored.
        if (delta) v = sum += v;
        DPObj o;
        if (dpArrayAppend(
                a, integer ? dpObjSetInt(DPCFFOperand::toInt(v), &o) : dpObjSetReal(&o, float(v))))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPObj o;
    return dpDictPutValue(d, key, dpObjSetArray(a, &o));
}

int dpCFFReadCharset(const DPFontBytes& b, int32_t offset, int32_t n,
                     std::vector<int32_t>* charset) {
    // -1 marks a glyph without an SID or CID. dpType1CGlyphName answers null for it, and parseCFF
    // leaves its CharString out.
    charset->assign(size_t(std::max(n, 0)), -1);
    if (n > 0) (*charset)[0] = 0;
    const uint16_t* predefined = nullptr;
    int32_t predefinedCount = 0;
    // 0, 1 and 2 stand for the predefined ISOAdobe, Expert and ExpertSubset charsets, so real
    // charset data can only begin at a higher offset.
    if (offset <= 0) {
        predefined = kDpCFFISOAdobeCharset;
        predefinedCount = 229;
    } else if (offset == 1) {
        predefined = kDpCFFExpertCharset;
        predefinedCount = 166;
    } else if (offset == 2) {
        predefined = kDpCFFExpertSubsetCharset;
        predefinedCount = 87;
    }
    if (predefined) {
        // Glyphs beyond a predefined charset have no SID.
        for (int32_t g = 0; g < n && g < predefinedCount; g++)
            (*charset)[size_t(g)] = predefined[g];
        return 0;
    }
    uint32_t format;
    uint64_t at = uint64_t(offset);
    if (!b.u8(at++, &format)) return corrupt();
    if (format == 0) {
        // Glyph 0 is not stored, so there are n - 1 values of two bytes each.
        if (!b.has(at, uint64_t(std::max(n - 1, 0)) * 2)) return corrupt();
        for (int32_t g = 1; g < n; g++) {
            uint32_t sid = 0;
            b.u16(at + 2 * uint64_t(g - 1), &sid);
            (*charset)[size_t(g)] = int32_t(sid);
        }
        return 0;
    }
    if (format != 1 && format != 2) return corrupt();
    // `left` counts the glyphs after the first, so each range gives at least one and the loop
    // always moves on. First 100 with left 2 sets three glyphs to 100, 101 and 102. A range
    // reaching past the last glyph is cut off there.
    for (int32_t g = 1; g < n;) {
        uint32_t first, left;
        if (!b.u16(at, &first)) return corrupt();
        bool ok = format == 1 ? b.u8(at + 2, &left) : b.u16(at + 2, &left);
        if (!ok) return corrupt();
        at += format == 1 ? 3 : 4;
        for (uint32_t k = 0; k <= left && g < n; k++, g++)
            (*charset)[size_t(g)] = int32_t(first + k);
    }
    return 0;
}

// Type 2 charstrings store a subroutine's number less this bias, which lets short operands reach
// more of them: with 1239 subroutines the operand -107 calls number 0. From 1240 on the bias is
// 1131, from 33900 on 32768.
int dpCFFSubrBias(int32_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

namespace {

// The DICT token at `*at`, which moves past it: 1 an operator, 2 an operand
// (`*value`); reserved bytes are skipped. 0 at the end of the data or in a
// token cut short.
int dictToken(const uint8_t* data, size_t length, uint64_t* at, int* op, DPCFFOperand* value) {
    Bytes b{data, length};
    for (;;) {
        uint32_t c;
        if (!b.u8((*at)++, &c)) return 0;
        if (c <= 21) {
            *op = int(c);
            // 12 is the escape byte: the operator is in the next byte, and both are joined so that
            // 12 7 becomes 0x0C07.
            if (c == 12) {
                uint32_t c2;
                if (!b.u8((*at)++, &c2)) return 0;
                *op = 0x0C00 | int(c2);
            }
            return 1;
        }
        *value = {false, 0, 0};
        uint32_t b1, b2, b3, b4;
        // One byte holds -107 to 107, with 139 standing for 0.
        if (c >= 32 && c <= 246) {
            value->i = int32_t(c) - 139;
        } else if (c >= 247 && c <= 254) {
            if (!b.u8((*at)++, &b1)) return 0;
            // Two bytes continue where the single byte stops, at 108 and -108. The bytes 248 10
            // give 256 + 10 + 108 = 374, and 252 10 give -374.
            value->i = c <= 250 ? (int32_t(c) - 247) * 256 + int32_t(b1) + 108
                                : -(int32_t(c) - 251) * 256 - int32_t(b1) - 108;
        } else if (c == 28) {
            if (!b.u8(*at, &b1) || !b.u8(*at + 1, &b2)) return 0;
            *at += 2;
            // The cast to 16 bits brings back the sign: FF FE reads as -2.
            value->i = int16_t(b1 << 8 | b2);
        } else if (c == 29) {
            if (!b.u8(*at, &b1) || !b.u8(*at + 1, &b2) || !b.u8(*at + 2, &b3) ||
                !b.u8(*at + 3, &b4))
                return 0;
            *at += 4;
            value->i = int32_t(b1 << 24 | b2 << 16 | b3 << 8 | b4);
        } else if (c == 30) {
            value->real = true;
            if (!readReal(b, at, &value->r)) return 0;
        } else {
            continue;  // reserved bytes are skipped
        }
        return 2;
    }
}

}  // namespace

int dpCFFDictWalk(const uint8_t* data, size_t length, DPCFFDictApply apply, void* ctx) {
    DPCFFOperand ops[kMaxOperands];
    int n = 0, op = 0;
    uint64_t at = 0;
    DPCFFOperand value{};
    // Operands come before their operator, so they are collected until one arrives. A token cut
    // short ends the walk like the end of the data, with 0: what was applied stays, and operands
    // without an operator are dropped.
    while (int kind = dictToken(data, length, &at, &op, &value)) {
        if (kind == 1) {
            // `ops` is reused for the next operator, so the callback must take what it needs
            // during the call. A nonzero answer stops the walk and is passed on.
            if (int rc = apply(ctx, op, ops, n)) return rc;
            n = 0;
            continue;
        }
        if (n >= kMaxOperands) return KVN_FAIL(KVN_ERR_PARSE, "Too many operands in CFF DICT");
        ops[n++] = value;
    }
    return 0;
}

// A Private DICT states only what differs from these values, so they are put in before its
// operators are applied.
int dpType1CPrivateDefaults(DPDict* d) {
    if (dpDictPutReal(d, "BlueScale", 0.039625f) || dpDictPutReal(d, "BlueShift", 7) ||
        dpDictPutReal(d, "BlueFuzz", 1) || dpDictPutBool(d, "ForceBold", false) ||
        dpDictPutReal(d, "ForceBoldThreshold", 0) || dpDictPutInt(d, "LanguageGroup", 0) ||
        dpDictPutReal(d, "ExpansionFactor", 0.06f) || dpDictPutReal(d, "initialRandomSeed", 0) ||
        dpDictPutReal(d, "defaultWidthX", 0) || dpDictPutReal(d, "nominalWidthX", 0))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

DPDict* dpType1CReadDict(DPDOC* doc, const char* fontName, const uint8_t* data, size_t length,
                         DPCFFTopInfo* info, int mode) {
    // The setting lies outside this call, so the old value is put back on every way out, the
    // failing ones included.
    int keep = dpGetKeepUIDs();
    dpSetKeepUIDs(1);
    KVN_ON_EXIT { dpSetKeepUIDs(keep); };
    DPDict* d;
    DPDict* fontInfo;
    // Mode 0 is a Top or font DICT, with a FontInfo dictionary inside it. Any other mode is a
    // Private DICT, which has none, so `fontInfo` is the dictionary itself and no operator meets a
    // null target.
    if (mode == 0) {
        d = buildTop(doc, fontName);
        fontInfo = d ? dpDictValueDict(d, "FontInfo") : nullptr;
    } else {
        d = dpDictCreate(doc);
        if (d && dpType1CPrivateDefaults(d)) d = nullptr;
        fontInfo = d;
    }
    if (!d) return nullptr;
    struct Walk {
        DPDOC* doc;
        DPDict* d;
        DPDict* fontInfo;
        DPCFFTopInfo* info;
    } walk{doc, d, fontInfo, info};
    // Captures nothing, so that it can serve as a plain callback; its state travels through `ctx`.
    auto apply = [](void* ctx, int op, const Operand* ops, int n) {
        auto* w = static_cast<Walk*>(ctx);
        return applyOperator(w->doc, w->d, w->fontInfo, op, ops, n, w->info);
    };
    // A failed walk answers null even though the dictionary is partly filled, so callers never see
    // half of a DICT.
    if (dpCFFDictWalk(data, length, apply, &walk)) return nullptr;
    return d;
}

DPCFFData* dpCFFParse(DPDOC* doc, const uint8_t* data, size_t length, const char* wanted) {
    // Four bytes are the least needed for the tag comparison below.
    if (!doc || !data || length < 4) {
        corrupt();
        return nullptr;
    }
    // Holds the CFF table taken out of an OpenType file. `data` points into it from then on, so it
    // has to live until the program has been copied.
    KVNOwned<KVNBuff, kvnBufferFree> extracted;
    if (memcmp(data, "OTTO", 4) == 0) {
        extracted.reset(dpTrueTypeExtractCFFData(data, length));
        if (!extracted) return nullptr;
        data = extracted->data;
        length = size_t(extracted->length);
        if (length < 4) {
            corrupt();
            return nullptr;
        }
    }
    auto* cff = new (std::nothrow) DPCFFData;
    if (!cff) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "type1c rawfont");
        return nullptr;
    }
    // Frees the record on every failing return and when an exception leaves the block; release()
    // at the end hands it to the caller.
    KVNOwned<DPCFFData, dpCFFDataFree> owned(cff);
    // The vectors and strings filled while parsing report a lack of memory by exception, which is
    // turned into an error code here.
    try {
        cff->program.assign(data, data + length);
        if (parseCFF(doc, cff, wanted)) return nullptr;
    } catch (const std::bad_alloc&) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "type1c rawfont");
        return nullptr;
    }
    return owned.release();
}

void dpCFFDataFree(DPCFFData* cff) { delete cff; }

// The text belongs to the standard table, to cff->strings or to the intern store, so the caller
// must not free it. A custom name is good only as long as the record. Null means no SID, a string
// index past the end, or a name of 300 characters or more.
const char* dpType1CGlyphName(const DPCFFData* cff, int32_t glyph) {
    if (!cff || glyph < 0 || size_t(glyph) >= cff->charset.size()) return nullptr;
    if (glyph == 0) return ".notdef";
    int32_t sid = cff->charset[size_t(glyph)];
    if (sid < 0) return nullptr;
    if (sid < 391) return kDpCFFStdStrings[sid];
    size_t k = size_t(sid - 391);
    if (k >= cff->strings.size()) return nullptr;
    const std::string& s = cff->strings[k];
    if (s.size() >= 300) return nullptr;
    // The name ends at the first character a glyph name cannot hold.
    size_t len = 0;
    while (len < s.size() && dpGlyphNameCharOK(uint8_t(s[len]))) len++;
    if (len == s.size()) return s.c_str();
    std::string cut = s.substr(0, len);
    // `cut` is local, so only an interned pointer may leave the function; if the intern call
    // answers the pointer it was given, the result is null.
    return dpGlyphNameIntern(cut.c_str()) != cut.c_str() ? dpGlyphNameIntern(cut.c_str()) : nullptr;
}

DPDict* dpType1CLoadFontDict(DPDOC* doc, DPCFFData* cff, int32_t index) {
    if (!cff || index < 0 || size_t(index) >= cff->fontDicts.size()) return nullptr;
    DPCFFFontDict& fd = cff->fontDicts[size_t(index)];
    // Parsed once and kept. `loaded` is set only after everything has succeeded, so a failed font
    // DICT is tried again on the next request.
    if (fd.loaded) return fd.dict;
    Bytes b{cff->program.data(), cff->program.size()};
    DPCFFTopInfo info;
    DPDict* dict = dpType1CReadDict(doc, nullptr, b.p + fd.data.pos, fd.data.len, &info, 0);
    if (!dict) return nullptr;
    // Fills fd.subrs as well, which dpType1CLoadSubr reads after this call.
    DPDict* priv = loadPrivate(doc, b, info, &fd.subrs);
    if (!priv || dpDictPutDict(dict, "Private", priv)) return nullptr;
    fd.dict = dict;
    fd.loaded = true;
    return dict;
}

// `number` is the plain position in the subroutine INDEX; the caller must have added the bias
// already.
DPSTRING* dpType1CLoadSubr(DPDOC* doc, DPCFFData* cff, int32_t number) {
    if (!cff || number < 0) return nullptr;
    const std::vector<DPCFFSpan>* table = &cff->localSubrs;
    // Without local subroutines in the record itself, those of the font DICT numbered currentFD
    // are used, so currentFD has to be set for the glyph being read. If it names no font DICT, the
    // table stays empty and the answer is null.
    if (table->empty() && size_t(cff->currentFD) < cff->fontDicts.size()) {
        if (!dpType1CLoadFontDict(doc, cff, cff->currentFD)) return nullptr;
        table = &cff->fontDicts[size_t(cff->currentFD)].subrs;
    }
    if (size_t(number) >= table->size()) return nullptr;
    Bytes b{cff->program.data(), cff->program.size()};
    return spanString(doc, b, (*table)[size_t(number)]);
}

int dpCFFGetGlyphIndex(const RawFontStruct* raw, int32_t cid) {
    const DPCFFData* cff = raw ? raw->cff : nullptr;
    if (!cff || !cff->cidKeyed) return -1;
    // For a CID-keyed font the charset holds CIDs, so the position of the CID is the glyph number.
    // This is a linear search, and the first glyph wins if a CID occurs twice.
    for (size_t g = 0; g < cff->charset.size(); g++)
        if (cff->charset[g] == cid) return int(g);
    return -1;
}

// Looks only at a raw font that is already there and loads nothing, so a font without one answers
// false.
bool dpFontIsType1Kind(DPFont* font) {
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    return raw && (raw->kind == DP_RAW_TYPE1 || raw->kind == DP_RAW_CFF);
}

RawFontStruct* dpType1CRawFontFromData(DPDOC* doc, const uint8_t* data, size_t length,
                                       const char* wanted) {
    DPCFFData* cff = dpCFFParse(doc, data, length, wanted);
    if (!cff) return nullptr;
    auto* raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    if (!raw) {
        // Until the record is attached to `raw` it has to be freed by itself; the failure path
        // further down frees only `raw`.
        dpCFFDataFree(cff);
        KVN_FAIL(KVN_ERR_NO_MEMORY, "type1c rawfont");
        return nullptr;
    }
    raw->kind = DP_RAW_CFF;
    raw->cff = cff;
    // The dictionary, CharStrings and encoding are the same objects that the CFF record refers to,
    // not copies.
    raw->dict = cff->top;
    raw->charStrings = cff->charStrings;
    raw->customEncoding = cff->customEncoding;
    // A CID-keyed font has no encoding; the zeroed fields then stand for none.
    if (cff->encoding) {
        raw->encoding = cff->encoding->vector;
        raw->encodingCount = cff->encoding->count;
    }
    if (int err = dpRawFontClassifyCharStrings(raw)) {
        if (err != KVN_ERR_NOT_AVAILABLE) {
            dpRawFontFree(raw);
            return nullptr;
        }
        kvnErrorTolerate("CharStrings names count as ordinary names until they are classified");
    }
    return raw;
}

RawFontStruct* dpType1CRawFontCreate(DPDOC* doc, DPFont* font, DPDict* descriptor) {
    if (!doc || !font || !descriptor) return nullptr;
    // The font's BaseFont chooses the font of the program's Name INDEX.
    DPObj* base = font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
    // A missing BaseFont or FontFile3 answers null without raising an error, unlike a stream whose
    // bytes cannot be had.
    if (!base || base->type != DP_NAME || !base->u.name) return nullptr;
    const char* name = base->u.name->text;
    DPObj* v = dpDocDictValue(doc, descriptor, "FontFile3");
    if (!v || v->type != DP_STREAM) return nullptr;
    // May go at the end of this function, since dpCFFParse keeps its own copy of the program.
    std::vector<uint8_t> data;
    if (!dpFontStreamBytes(v->u.stream, &data)) {
        corrupt();
        return nullptr;
    }
    // The raw-font load guard of the built-in fonts directory does nothing
    // for embedded programs.
    return dpType1CRawFontFromData(doc, data.data(), data.size(), name);
}
