// CFF programs read completely for rewriting as CID-keyed programs.
#include "dpd/font/program/dptype1cload.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dpfontprogtables.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_cstr.h"

namespace {

using Bytes = DPFontBytes;

// Turns the bytes of a CFF program into a DPType1cFont whose INDEX elements are copied strings and
// whose DICTs are document dictionaries. The load routine walks the header and the Name, Top DICT,
// String and global subroutine INDEXes in sequence, then jumps to the offsets that the Top DICT
// gives. DICT bytes go through dpType1cReadDict, which puts defaults first and has applyKey store
// the operators. The steps share one DPType1cFont and rely on its earlier fields: the glyph count
// must precede the encoding and FDSelect, and the font dictionaries must precede FDSelect.
// Failures travel up as error codes or null pointers.
int pastEnd() { return KVN_FAIL(KVN_ERR_PARSE, "CFF data end early"); }

// What an operator stores: its key and value kind.
enum Kind { kInt, kReal, kBool, kReals, kDeltaInts, kDeltaReals, kOne };
// Ties one DICT operator to a dictionary key and to the way applyKey converts its operands.
struct KeyOf {
    int op;
    const char* key;
    Kind kind;
};
// Two-byte operators, an escape byte 12 and a second byte, are keyed as 0x0C00 plus the second
// byte, so 12 7 is 0x0C07. Operators 18 (Private) and 0x0C1E (ROS) are absent because each fills
// several keys, which applyKey does before it searches here.
constexpr KeyOf kKeys[] = {
    {0, "version", kInt},
    {1, "Notice", kInt},
    {2, "FullName", kInt},
    {3, "FamilyName", kInt},
    {4, "Weight", kInt},
    {5, "FontBBox", kReals},
    {6, "BlueValues", kDeltaInts},
    {7, "OtherBlues", kDeltaInts},
    {8, "FamilyBlues", kDeltaInts},
    {9, "FamilyOtherBlues", kDeltaInts},
    {10, "StdHW", kOne},
    {11, "StdVW", kOne},
    {13, "UniqueID", kInt},
    {14, "XUID", kReals},
    {15, "charset", kInt},
    {16, "Encoding", kInt},
    {17, "CharStrings", kInt},
    {19, "Subrs", kInt},
    {20, "defaultWidthX", kReal},
    {21, "nominalWidthX", kReal},
    {0x0C00, "Copyright", kInt},
    {0x0C01, "isFixedPitch", kBool},
    {0x0C02, "ItalicAngle", kReal},
    {0x0C03, "UnderlinePosition", kReal},
    {0x0C04, "UnderlineThickness", kReal},
    {0x0C05, "PaintType", kInt},
    {0x0C06, "CharStringType", kInt},
    {0x0C07, "FontMatrix", kReals},
    {0x0C08, "StrokeWidth", kReal},
    {0x0C09, "BlueScale", kReal},
    {0x0C0A, "BlueShift", kReal},
    {0x0C0B, "BlueFuzz", kReal},
    {0x0C0C, "StemSnapH", kDeltaReals},
    {0x0C0D, "StemSnapV", kDeltaReals},
    {0x0C0E, "ForceBold", kBool},
    {0x0C0F, "ForceBoldThreshold", kReal},
    {0x0C10, "lenIV", kReal},
    {0x0C11, "LanguageGroup", kInt},
    {0x0C12, "ExpansionFactor", kReal},
    {0x0C13, "initialRandomSeed", kReal},
    {0x0C14, "SyntheticBase", kInt},
    {0x0C15, "PostScript", kInt},
    {0x0C16, "BaseFontName", kInt},
    {0x0C1F, "CIDFontVersion", kReal},
    {0x0C20, "CIDFontRevision", kReal},
    {0x0C21, "CIDFontType", kReal},
    {0x0C22, "CIDCount", kInt},
    {0x0C23, "UIDBase", kInt},
    {0x0C24, "FDArray", kInt},
    {0x0C25, "FDSelect", kInt},
    {0x0C26, "FontName", kInt},
};

// Stores one operator with its `n` operands in `d`. A nonzero result reports failure, so operators
// that are skipped return 0 and the rest of the DICT is still read.
int applyKey(DPDOC* doc, DPDict* d, int op, const DPCFFOperand* o, int n) {
    if (n == 0) return 0;  // an operator without operands is skipped
    if (op == 18) {
        // Private takes its size first and its offset last, so operands 45 1200 give PrivateSize
        // 45 and Private 1200. Counting from the end ignores surplus operands in front; with a
        // single operand neither key is written, and addPrivate then sees no named Private DICT.
        if (n < 2) return 0;
        if (dpDictPutInt(d, "PrivateSize", o[n - 2].integer()) ||
            dpDictPutInt(d, "Private", o[n - 1].integer()))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        return 0;
    }
    // ROS: the first two operands are string identifiers, kept as integers and not resolved to
    // text here. The Registry key written here is what load later tests to decide that a program
    // is CID-keyed.
    if (op == 0x0C1E) {
        if (n < 3) return 0;
        if (dpDictPutInt(d, "Registry", o[0].integer()) ||
            dpDictPutInt(d, "Ordering", o[1].integer()) ||
            dpDictPutInt(d, "Supplement", o[2].integer()))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        return 0;
    }
    for (const KeyOf& k : kKeys) {
        if (k.op != op) continue;
        // Single-valued kinds use the last operand, the one nearest the operator, whereas kOne
        // below passes a count of 1 and so stores the first.
        const DPCFFOperand& last = o[n - 1];
        switch (k.kind) {
        case kInt: return dpDictPutInt(d, k.key, last.integer());
        case kReal: return dpDictPutReal(d, k.key, last.value());
        case kBool: return dpDictPutBool(d, k.key, last.integer() != 0);
        case kReals: return dpCFFPutNumbers(doc, d, k.key, o, n, false, false);
        case kDeltaInts: return dpCFFPutNumbers(doc, d, k.key, o, n, true, true);
        case kDeltaReals: return dpCFFPutNumbers(doc, d, k.key, o, n, true, false);
        case kOne: return dpCFFPutNumbers(doc, d, k.key, o, 1, false, false);
        }
    }
    return 0;  // other operators are skipped
}

// Values for keys that a Top DICT may leave out. They must be put before the DICT is walked, so
// that the operators actually present have the final say.
int topDefaults(DPDOC* doc, DPDict* d) {
    // The default FontMatrix is 0.001 0 0 0.001 0 0, which maps 1000 glyph units to one text unit.
    // The leading true marks an operand whose value is the real number in the third field.
    DPCFFOperand m[6] = {{true, 0, 0.001f}, {false, 0, 0}, {false, 0, 0},
                         {true, 0, 0.001f}, {false, 0, 0}, {false, 0, 0}};
    DPCFFOperand z[4] = {};
    if (dpDictPutBool(d, "isFixedPitch", false) || dpDictPutReal(d, "ItalicAngle", 0) ||
        dpDictPutReal(d, "UnderlinePosition", -100) || dpDictPutReal(d, "UnderlineThickness", 50) ||
        dpDictPutInt(d, "PaintType", 0) || dpDictPutInt(d, "CharStringType", 2) ||
        dpDictPutReal(d, "StrokeWidth", 0) ||
        dpCFFPutNumbers(doc, d, "FontMatrix", m, 6, false, false) ||
        dpCFFPutNumbers(doc, d, "FontBBox", z, 4, false, false))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

// The number under `key`, or `fallback` when the dictionary is null, the key is missing or the
// value is not a number. Most callers pass -1 to mean absent, since no valid offset is negative.
int32_t intOf(DPDict* d, const char* key, int32_t fallback) {
    DPObj* v = d ? dpDictValue(d, key) : nullptr;
    return v && (v->type == DP_INT || v->type == DP_REAL) ? dpObjGetInt(v) : fallback;
}

// An INDEX at `*at`: its elements copied, its offset size; `*at` moves past
// it. `messageOffSize` names the INDEX in error 11.
int readIndex(const Bytes& b, uint64_t* at, std::vector<std::string>* items, int32_t* offSize,
              const char* messageOffSize) {
    // Emptied before anything can fail, so a caller's old elements never survive an error. `*at`
    // is moved only on success.
    items->clear();
    uint32_t count;
    if (!b.u16(*at, &count)) return pastEnd();
    // An empty INDEX consists of its two count bytes alone, with no offset size or offsets after
    // them, so `*offSize` keeps whatever the caller had in it.
    if (count == 0) {
        *at += 2;
        return 0;
    }
    uint32_t size;
    if (!b.u8(*at + 2, &size)) return pastEnd();
    if (size < 1 || size > 4) return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", messageOffSize);
    *offSize = int32_t(size);
    std::vector<uint32_t> offsets;
    if (int err = dpType1cReadOffsets(b, *at + 3, count + 1, int(size), &offsets)) return err;
    // INDEX offsets count from the byte before the data, which is why 1 is subtracted. With the
    // INDEX at 0, two elements and one-byte offsets, the offsets fill bytes 3 to 5 and `base` is
    // 5, so offset 1 lands on byte 6, where the data begin.
    uint64_t base = *at + 3 + (uint64_t(count) + 1) * size - 1;
    if (offsets[0] < 1) return KVN_FAIL(KVN_ERR_RANGE, "OffsetArray values inconsistent");
    // Offsets may repeat, which gives an empty element, but must not fall: the length subtraction
    // in the copy loop is unsigned and would wrap to a huge size.
    for (uint32_t i = 0; i < count; i++)
        if (offsets[i + 1] < offsets[i])
            return KVN_FAIL(KVN_ERR_RANGE, "OffsetArray values inconsistent");
    // Because the offsets never fall, this one check from the first to the last covers each
    // element, and the copy loop needs no further bounds tests.
    if (!b.has(base + offsets[0], uint64_t(offsets[count]) - offsets[0])) return pastEnd();
    items->reserve(count);
    for (uint32_t i = 0; i < count; i++)
        items->emplace_back(reinterpret_cast<const char*>(b.p + base + offsets[i]),
                            offsets[i + 1] - offsets[i]);
    *at = base + offsets[count];
    return 0;
}

// Reads an INDEX at an absolute offset taken from a DICT. A missing key arrives as -1 and is
// reported as data ending early, so callers with an optional INDEX must test for -1 first. The
// position is a local copy, so the caller's offset does not move.
int readIndexAt(const Bytes& b, int64_t at, std::vector<std::string>* items, int32_t* offSize,
                const char* messageOffSize) {
    if (at < 0 || uint64_t(at) > b.n) return pastEnd();
    uint64_t pos = uint64_t(at);
    return readIndex(b, &pos, items, offSize, messageOffSize);
}

// Picks the font's index within the program: an exact name match wins, then a match with subset
// prefixes stripped from both sides, so a prefix on only one of them does not matter. It falls
// back to 0 even when no names were read; load checks the index against the Top DICTs.
int chooseFont(const std::vector<std::string>& names, const char* baseFont) {
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == baseFont) return int(i);
    const char* wanted = stripSubsetPrefix(baseFont);
    for (size_t i = 0; i < names.size(); i++)
        if (strcmp(stripSubsetPrefix(names[i].c_str()), wanted) == 0) return int(i);
    return 0;
}

// The Name INDEX: names of at most 127 bytes, read until a longer one.
int readNames(const Bytes& b, uint64_t* at, DPType1cFont* f) {
    std::vector<std::string> all;
    if (int err = readIndex(b, at, &all, &f->nameOffSize, "Offsize invalid for name index"))
        return err;
    for (std::string& n : all) {
        // Stops here instead of skipping the name, because a position in `names` is also used as
        // the index of the Top DICT, and leaving out one entry would shift those after it.
        if (n.size() > 127 || n.find('\0') != std::string::npos) break;
        f->names.push_back(std::move(n));
    }
    return 0;
}

// Fills the code-to-glyph table, or just records a predefined encoding for offsets 0 and 1. It
// needs `glyphCount`, which bounds the glyph numbers it stores.
int readEncoding(const Bytes& b, int32_t offset, DPType1cFont* f) {
    if (offset <= 0) {
        f->encodingKind = 0;
        return 0;
    }
    if (offset == 1) {
        f->encodingKind = 1;
        return 0;
    }
    f->encodingKind = 2;
    // Codes that the table does not mention stay at glyph 0, which is .notdef.
    f->encoding.assign(256, 0);
    uint32_t format, count;
    uint64_t at = uint64_t(offset);
    if (!b.u8(at, &format) || !b.u8(at + 1, &count)) return pastEnd();
    at += 2;
    // Only the low bit separates ranges from a plain list, so the supplement flag 0x80 in the same
    // byte does not upset the choice.
    if (format & 1) {
        if (!b.has(at, uint64_t(count) * 2)) return pastEnd();
        // Glyph 0 is never listed in an encoding, so numbering starts at 1 and runs on across
        // ranges.
        int32_t glyph = 1;
        for (uint32_t r = 0; r < count; r++) {
            uint32_t first = b.p[at + 2 * r], left = b.p[at + 2 * r + 1];
            // `left` counts the codes after the first, hence the inclusive bound: a first range
            // with 65 and 2 maps codes 65, 66 and 67 to glyphs 1, 2 and 3. The glyph number
            // advances even when a pair is rejected, which keeps later ranges aligned.
            for (uint32_t k = 0; k <= left; k++, glyph++)
                if (first + k < 256 && glyph < f->glyphCount) f->encoding[first + k] = glyph;
        }
        return 0;
    }
    if (!b.has(at, count)) return pastEnd();
    // The byte at position i - 1 is the code of glyph i. If a code occurs twice, the later glyph
    // replaces the earlier one.
    for (uint32_t i = 1; i <= count && int32_t(i) < f->glyphCount; i++)
        f->encoding[b.p[at + i - 1]] = int32_t(i);
    return 0;
}

// Whether the font is a simple Type 1 or CFF font by its raw font; without a
// font, a program without ROS counts as one.
bool simpleSource(DPFont* font, const DPType1cFont* f) {
    // A given font decides alone, even if the program itself carries ROS.
    if (font) return dpFontIsType1Kind(font);
    return !f->cidKeyed;
}

// The Private dictionary and local subroutines a Top or font DICT names
// (the Private defaults when it names none), added to the font.
int addPrivate(DPDOC* doc, const Bytes& b, DPDict* dict, DPType1cFont* f) {
    int32_t offset = intOf(dict, "Private", -1), size = intOf(dict, "PrivateSize", -1);
    // Both keys are needed. Otherwise size 0 is passed on, which makes dpType1cLoadPrivateAndSubrs
    // return a dictionary of defaults.
    bool named = offset != -1 && size != -1;
    DPType1cSubrs subrs;
    DPDict* priv =
        dpType1cLoadPrivateAndSubrs(doc, b, named ? offset : 0, named ? size : 0, &subrs);
    if (!priv) return kvnErrorOr(KVN_ERR_PARSE);
    // The two lists grow together, so one index selects a Private dictionary and its own local
    // subroutines, and it matches the index in `fontDicts`.
    f->privates.push_back(priv);
    f->localSubrs.push_back(std::move(subrs));
    return 0;
}

// Builds `fontDicts` with one Private dictionary per entry. The order of the FDArray is kept
// because FDSelect refers to its entries by position.
int loadFontDicts(DPDOC* doc, const Bytes& b, DPType1cFont* f, DPFont* font) {
    int32_t fdArray = intOf(f->top, "FDArray", -1);
    if (fdArray >= 0) {
        std::vector<std::string> elements;
        int32_t offSize = 0;
        if (int err =
                readIndexAt(b, fdArray, &elements, &offSize, "Offsize invalid for Font dict Index"))
            return err;
        for (const std::string& e : elements) {
            // Mode 2 adds no defaults, so a font DICT holds only the keys it really contains.
            DPDict* d =
                dpType1cReadDict(doc, reinterpret_cast<const uint8_t*>(e.data()), e.size(), 2);
            if (!d) return kvnErrorOr(KVN_ERR_PARSE);
            f->fontDicts.push_back({d, 0});
        }
        for (DPType1cFontDict& fd : f->fontDicts)
            if (int err = addPrivate(doc, b, fd.dict, f)) return err;
        return 0;
    }
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    bool simple = raw && (raw->kind == DP_RAW_TYPE1 || raw->kind == DP_RAW_CFF) && raw->dict;
    // Without an FDArray there is exactly one entry. For a simple font it points at the raw font's
    // own dictionary, shared and not copied, while the Private DICT is still taken from the
    // program's Top DICT.
    f->fontDicts.push_back({simple ? raw->dict : f->top, 1});
    return addPrivate(doc, b, f->top, f);
}

int load(DPDOC* doc, const Bytes& b, const char* baseFont, DPFont* font, DPType1cFont* f) {
    uint32_t hdrSize, offSize;
    if (!b.u8(2, &hdrSize) || !b.u8(3, &offSize)) return pastEnd();
    f->headerOffSize = int32_t(offSize);
    // The Name INDEX starts where the header says it ends. From here `at` passes through four
    // INDEXes laid end to end, so they must be read in this order.
    uint64_t at = hdrSize;
    if (int err = readNames(b, &at, f)) return err;
    f->chosen = chooseFont(f->names, baseFont);
    std::vector<std::string> tops;
    if (int err = readIndex(b, &at, &tops, &f->topOffSize, "Offsize invalid for top dict index"))
        return err;
    // Also catches a program with an empty Top DICT INDEX, for which chooseFont may still have
    // answered 0.
    if (size_t(f->chosen) >= tops.size())
        return KVN_FAIL(KVN_ERR_PARSE, "No Top DICT for font %d", int(f->chosen));
    const std::string& topBytes = tops[size_t(f->chosen)];
    f->top = dpType1cReadDict(doc, reinterpret_cast<const uint8_t*>(topBytes.data()),
                              topBytes.size(), 0);
    if (!f->top) return kvnErrorOr(KVN_ERR_PARSE);
    // topDefaults never sets Registry, so its presence proves that the DICT contained ROS.
    f->cidKeyed = dpDictValue(f->top, "Registry") != nullptr;
    if (simpleSource(font, f)) {
        DPObj* m = dpDictValue(f->top, "FontMatrix");
        DPArray* a = m && m->type == DP_ARRAY ? m->u.array : nullptr;
        // The scale relates the font's units to the usual 1000 per em: a first matrix entry of
        // 0.0005 gives 2, and the default 0.001 gives 1. An entry of 0 would divide by zero, so
        // the scale is then left as it was.
        float first = a && a->count > 0 ? dpObjGetReal(&a->vector[0]) : 0.001f;
        if (first != 0) f->scale = double(0.001f / first);
    }
    if (int err =
            readIndex(b, &at, &f->strings, &f->stringOffSize, "Offsize invalid for string index"))
        return err;
    // Damaged global subroutines leave the set empty.
    if (readIndex(b, &at, &f->globalSubrs, &f->globalSubrOffSize,
                  "Offsize invalid for global subrs") != 0) {
        f->globalSubrs.clear();
        kvnErrorTolerate("a font with damaged global subroutines is read without them");
    }
    // CharStrings has no default: a missing key gives -1, which readIndexAt refuses.
    if (int err = readIndexAt(b, intOf(f->top, "CharStrings", -1), &f->charStrings,
                              &f->charStringOffSize, "Offsize invalid for charstrings"))
        return err;
    // The number of charstrings is the only source of the glyph count, so it must be known before
    // the charset, encoding and FDSelect are read.
    f->glyphCount = int32_t(f->charStrings.size());
    if (f->glyphCount == 0) return KVN_FAIL(KVN_ERR_PARSE, "No charstrings in CFF font");
    // A missing charset counts as 0, which in CFF selects a predefined charset and is not a file
    // position.
    if (int err = dpCFFReadCharset(b, intOf(f->top, "charset", 0), f->glyphCount, &f->charset))
        return err;
    int32_t encoding = intOf(f->top, "Encoding", 0);
    if (int err = readEncoding(b, encoding == -1 ? 0 : encoding, f)) return err;
    if (int err = loadFontDicts(doc, b, f, font)) return err;
    // Comes last because it checks its entries against the number of font dictionaries just
    // loaded.
    return dpType1cLoadFDSelect(b, f);
}

}  // namespace

int dpType1cPrivateDefaults(DPDict* d) { return dpType1CPrivateDefaults(d); }

// Mode 0 starts from the Top DICT defaults, mode 1 from the Private defaults, and other values
// from an empty dictionary. Null is returned if the walk fails, so a partly read DICT is never
// handed out.
DPDict* dpType1cReadDict(DPDOC* doc, const uint8_t* data, size_t length, int mode) {
    DPDict* d = dpDictCreate(doc);
    if (!d) return nullptr;
    if ((mode == 0 && topDefaults(doc, d)) || (mode == 1 && dpType1cPrivateDefaults(d)))
        return nullptr;
    // The walk's callback takes a plain context pointer, so the lambda captures nothing and
    // receives the document and dictionary through this struct.
    struct Walk {
        DPDOC* doc;
        DPDict* d;
    } walk{doc, d};
    auto apply = [](void* ctx, int op, const DPCFFOperand* ops, int n) {
        auto* w = static_cast<Walk*>(ctx);
        return applyKey(w->doc, w->d, op, ops, n);
    };
    if (dpCFFDictWalk(data, length, apply, &walk)) return nullptr;
    return d;
}

// Reads `count` offsets of 1 to 4 bytes each. For an INDEX the caller passes one more than the
// number of elements, as the extra offset marks the end of the last element.
int dpType1cReadOffsets(const DPFontBytes& b, uint64_t at, uint32_t count, int offSize,
                        std::vector<uint32_t>* out) {
    if (offSize < 1 || offSize > 4) return KVN_FAIL(KVN_ERR_READ_FAILED, "Offsize invalid");
    // Tested before the vector is sized, so a count larger than the data can hold does not lead to
    // an allocation. It also covers each read in the loop below, whose results are therefore not
    // checked.
    if (!b.has(at, uint64_t(count) * uint64_t(offSize))) return pastEnd();
    try {
        out->resize(count);
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "type1C offSetArray");
    }
    for (uint32_t i = 0; i < count; i++) b.offset(at + uint64_t(i) * offSize, offSize, &(*out)[i]);
    return 0;
}

DPDict* dpType1cLoadPrivateAndSubrs(DPDOC* doc, const DPFontBytes& b, int64_t offset, int64_t size,
                                    DPType1cSubrs* subrs) {
    // Cleared first so that a Private DICT without Subrs leaves an empty set and not the caller's
    // earlier one.
    subrs->subrs.clear();
    subrs->offSize = 0;
    if (size < 1) {
        DPDict* d = dpDictCreate(doc);
        if (!d || dpType1cPrivateDefaults(d)) return nullptr;
        return d;
    }
    if (offset < 0 || !b.has(uint64_t(offset), uint64_t(size))) {
        // Called only to record the error, since this function reports failure by a null pointer.
        pastEnd();
        return nullptr;
    }
    DPDict* priv = dpType1cReadDict(doc, b.p + offset, size_t(size), 1);
    if (!priv) return nullptr;
    int32_t local = intOf(priv, "Subrs", -1);
    if (local == -1) return priv;
    // The Subrs offset counts from the start of the Private DICT, not of the program: a Private
    // DICT at 1200 with Subrs 45 has its INDEX at 1245. The sum is made in 64 bits so it cannot
    // overflow.
    if (readIndexAt(b, offset + int64_t(local), &subrs->subrs, &subrs->offSize,
                    "Offsize invalid for subrs"))
        return nullptr;
    return priv;
}

// Gives each glyph the index of its font dictionary. Without an FDSelect key the list stays empty,
// so users must check for that before indexing it by glyph.
int dpType1cLoadFDSelect(const DPFontBytes& b, DPType1cFont* f) {
    f->fdSelect.clear();
    int32_t offset = intOf(f->top, "FDSelect", -1);
    if (offset < 0) return 0;
    uint32_t format;
    if (!b.u8(uint64_t(offset), &format)) return pastEnd();
    uint64_t at = uint64_t(offset) + 1;
    size_t fdCount = f->fontDicts.size();
    auto badFD = [] { return KVN_FAIL(KVN_ERR_PARSE, "FDSelect names a missing font dict"); };
    if (format == 0) {
        if (!b.has(at, uint64_t(f->glyphCount))) return pastEnd();
        f->fdSelect.assign(b.p + at, b.p + at + f->glyphCount);
        // Each entry is checked here so that later code can index `fontDicts` with it directly.
        for (uint8_t fd : f->fdSelect)
            if (fd >= fdCount) return badFD();
        return 0;
    }
    if (format != 3) return KVN_FAIL(KVN_ERR_PARSE, "Unknown FDSelect format %u", format);
    uint32_t ranges, first;
    // The first range's starting glyph is read ahead of the loop. Each 3-byte step then takes a
    // font dictionary index and the start of the following range, and for the last range that
    // second value is the closing sentinel.
    if (!b.u16(at, &ranges) || !b.u16(at + 2, &first)) return pastEnd();
    at += 4;
    if (!b.has(at, uint64_t(ranges) * 3)) return pastEnd();
    // Glyphs that no range covers keep font dictionary 0.
    f->fdSelect.assign(size_t(f->glyphCount), 0);
    for (uint32_t r = 0; r < ranges; r++) {
        uint32_t fd = 0, next = 0;
        b.u8(at, &fd);
        b.u16(at + 1, &next);
        at += 3;
        if (fd >= fdCount) return badFD();
        if (next < first) return KVN_FAIL(KVN_ERR_RANGE, "OffsetArray values inconsistent");
        // The end is exclusive: a first glyph of 0 with steps (0, 5) and (1, 9) gives glyphs 0 to
        // 4 dictionary 0 and glyphs 5 to 8 dictionary 1. Ranges reaching past the last glyph are
        // cut off.
        for (uint32_t g = first; g < next && g < uint32_t(f->glyphCount); g++)
            f->fdSelect[g] = uint8_t(fd);
        first = next;
    }
    return 0;
}

// Loads from bytes in memory; `font` may be null, in which case the program alone decides whether
// it is simple. The caller owns the result and frees it with dpType1cFontFree.
DPType1cFont* dpType1cLoadFontData(DPDOC* doc, const uint8_t* data, size_t length,
                                   const char* baseFont, DPFont* font) {
    if (!doc || !data || !baseFont) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpType1cLoadFontFile");
        return nullptr;
    }
    auto* f = new (std::nothrow) DPType1cFont;
    if (!f) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpType1cLoadFontFile");
        return nullptr;
    }
    // Frees the half-filled font on each early return below, until release hands it to the caller.
    KVNOwned<DPType1cFont, dpType1cFontFree> owned(f);
    try {
        // The vectors and strings filled during loading throw when memory runs out; the catch
        // turns that into an error code so no bad_alloc reaches the caller.
        if (load(doc, Bytes{data, length}, baseFont, font, f)) return nullptr;
    } catch (const std::bad_alloc&) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpType1cLoadFontFile");
        return nullptr;
    }
    return owned.release();
}

DPType1cFont* dpType1cLoadFontFile(DPDOC* doc, DPStream* stream, DPFont* font) {
    // BaseFont is required because chooseFont compares it with the names in the program. A null
    // font ends in the same missing key error.
    DPObj* base = font && font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
    if (!base || base->type != DP_NAME || !base->u.name) {
        KVN_FAIL(KVN_ERR_MISSING_KEY, "Font has no BaseFont");
        return nullptr;
    }
    std::vector<uint8_t> data;
    if (!dpFontStreamBytes(stream, &data)) {
        KVN_FAIL(KVN_ERR_READ_FAILED, "Cannot read the font program");
        return nullptr;
    }
    // The INDEX elements are copied out of `data`, so they remain valid after this local buffer is
    // gone.
    return dpType1cLoadFontData(doc, data.data(), data.size(), base->u.name->text, font);
}

// Null is accepted, as deleting a null pointer does nothing.
void dpType1cFontFree(DPType1cFont* font) { delete font; }
