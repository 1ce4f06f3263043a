// CID-keyed CFF programs written from loaded CFF programs.
#include "dpd/font/program/dptype1cid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/program/dpfontprogtables.h"
#include "dpd/font/program/dptype1cload.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_path.h"

namespace {

// CFF has 391 standard strings, numbered 0 to 390, so a font's own strings start at 391. The
// values must match the order in which dpFontWriteCIDFontBuffer fills the String INDEX.
enum { kSidAdobe = 391, kSidIdentity = 392, kSidNotice = 393 };

void put16(std::string* out, uint32_t v) {
    out->push_back(char(v >> 8));
    out->push_back(char(v));
}

// A null dictionary, a missing key and a value that is not an array all give an empty list, which
// callers treat as the key being absent.
std::vector<float> numbersOf(DPDict* d, const char* key) {
    std::vector<float> out;
    DPObj* v = d ? dpDictValue(d, key) : nullptr;
    if (!v || v->type != DP_ARRAY || !v->u.array) return out;
    for (int32_t i = 0; i < v->u.array->count; i++)
        out.push_back(dpObjGetReal(&v->u.array->vector[i]));
    return out;
}

// A number written as an integer when it is zero, else as a real.
void putNumber(float v, std::string* out) {
    if (v == 0)
        dpCFFWriteDictInt(0, out);
    else
        dpCFFWriteDictReal(v, out);
}

// The Private DICT of a font dictionary: the keys carried over, Subrs (when
// the source has them) naming the bytes right after the DICT.
std::string privateDict(DPDict* priv) {
    // The DICT is built in two halves because the Subrs entry between them must state the length
    // of the whole.
    std::string head, tail;
    static const struct {
        const char* key;
        int op;
    } kBlues[] = {
        {"BlueValues", 6}, {"OtherBlues", 7}, {"FamilyBlues", 8}, {"FamilyOtherBlues", 9}};
    for (const auto& k : kBlues) {
        std::vector<float> v = numbersOf(priv, k.key);
        if (v.empty()) continue;
        // Fractions are cut off here; these arrays are written as integers.
        std::vector<int32_t> ints(v.begin(), v.end());
        dpCFFWriteDictDeltaInts(int32_t(ints.size()), ints.data(), &head);
        head.push_back(char(k.op));
    }
    static const struct {
        const char* key;
        int op;
    } kStems[] = {{"StdHW", 10}, {"StdVW", 11}};
    for (const auto& k : kStems) {
        std::vector<float> v = numbersOf(priv, k.key);
        if (v.empty()) continue;
        // Only the first number of the array is written, since these operators take a single
        // value.
        dpCFFWriteDictReal(v[0], &head);
        head.push_back(char(k.op));
    }
    static const struct {
        const char* key;
        int op;
    } kWidths[] = {{"defaultWidthX", 20}, {"nominalWidthX", 21}};
    for (const auto& k : kWidths) {
        DPObj* v = dpDictValue(priv, k.key);
        if (!v) continue;
        dpCFFWriteDictReal(dpObjGetReal(v), &tail);
        tail.push_back(char(k.op));
    }
    if (dpDictValue(priv, "Subrs")) {
        // The Subrs offset counts from the start of the Private DICT, so it equals the DICT's own
        // length. The entry takes 6 bytes, a 5-byte integer and its operator: a head of 20 and a
        // tail of 8 give 34. A variable-length integer would make the length depend on its own
        // value.
        int32_t length = int32_t(head.size() + 6 + tail.size());
        dpCFFWriteDictInt32(length, &head);
        head.push_back(char(19));
    }
    return head + tail;
}

// The glyph index of each glyph name of a simple program.
std::map<std::string, int32_t> glyphsByName(const DPType1cFont* f) {
    std::map<std::string, int32_t> out;
    // Glyph 0 is skipped, so .notdef never answers a lookup by name. When two glyphs share a name,
    // emplace keeps the lower index.
    for (int32_t g = 1; g < f->glyphCount; g++) {
        int32_t sid = f->charset[size_t(g)];
        const char* name = nullptr;
        if (sid >= 0 && sid < 391)
            name = kDpCFFStdStrings[sid];
        else if (sid >= 391 && size_t(sid - 391) < f->strings.size())
            name = f->strings[size_t(sid - 391)].c_str();
        if (name) out.emplace(name, g);
    }
    return out;
}

int writeFile(DPDOC* doc, const std::string& bytes, char* path) {
    return dpDocWriteTempFile(doc, bytes.data(), bytes.size(), path);
}

}  // namespace

int dpCFFWriteIndex(const DPCFFIndexSpec& spec, std::string* out) {
    out->clear();
    size_t count = spec.items.size();
    if (count > 65535) return KVN_FAIL(KVN_ERR_RANGE, "Too many elements for a CFF INDEX");
    // An empty INDEX is just a zero count, with no offset size, offsets or data.
    if (count == 0) {
        out->assign(2, '\0');
        return 0;
    }
    uint64_t data = 0;
    for (const std::string& s : spec.items) data += s.size();
    // INDEX offsets count from 1, so the last one is the data size plus 1. With 254 bytes of data
    // it is 255 and fits one byte; with 255 bytes it is 256 and needs two.
    uint64_t last = data + 1;
    int offSize = last <= 0xFF ? 1 : last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
    if (last > 0xFFFFFFFFull) return KVN_FAIL(KVN_ERR_RANGE, "CFF INDEX data too large");
    put16(out, uint32_t(count));
    out->push_back(char(offSize));
    uint64_t at = 1;
    auto offset = [&](uint64_t v) {
        for (int i = offSize - 1; i >= 0; i--) out->push_back(char(v >> (8 * i)));
    };
    offset(at);
    // One offset more than there are items is written, so that each item's end is known. Items of
    // 3 and 5 bytes give 1, 4, 9.
    for (const std::string& s : spec.items) offset(at += s.size());
    for (const std::string& s : spec.items) out->append(s);
    return 0;
}

// Takes 5 bytes whatever the value. Offsets use this form so that a DICT keeps its length when the
// real numbers replace placeholders.
void dpCFFWriteDictInt32(int32_t value, std::string* out) {
    out->push_back(char(29));
    for (int i = 3; i >= 0; i--) out->push_back(char(uint32_t(value) >> (8 * i)));
}

// Takes 3 bytes for a 16-bit value and 5 otherwise, so 1000 becomes 1C 03 E8. It does not suit
// values that change after the layout has been measured.
void dpCFFWriteDictInt(int32_t value, std::string* out) {
    if (value >= -32768 && value <= 32767) {
        out->push_back(char(28));
        put16(out, uint32_t(uint16_t(int16_t(value))));
    } else {
        dpCFFWriteDictInt32(value, out);
    }
}

void dpCFFWriteDictReal(double value, std::string* out) {
    char text[64];
    // %g keeps six significant digits; anything finer is lost.
    snprintf(text, sizeof text, "%g", value);
    // A real is packed as one nibble per character. -0.25 becomes E 0 A 2 5 F, written as 1E E0 A2
    // 5F with the leading operand byte.
    std::vector<uint8_t> nibbles;
    for (const char* c = text; *c; c++) {
        if (*c >= '0' && *c <= '9')
            nibbles.push_back(uint8_t(*c - '0'));
        else if (*c == '.')
            nibbles.push_back(0xa);
        else if ((*c == 'e' || *c == 'E') && c[1] == '-') {
            // An exponent with its minus sign is a single nibble, so the sign is consumed here.
            // 1e-05 gives 1 C 0 5 and then the end marks: 1E 1C 05 FF.
            nibbles.push_back(0xc);
            c++;
        } else if (*c == 'e' || *c == 'E') {
            nibbles.push_back(0xb);
            // A plus sign has no nibble of its own and is skipped.
            if (c[1] == '+') c++;
        } else if (*c == '-')
            nibbles.push_back(0xe);
    }
    nibbles.push_back(0xf);
    // The end mark is doubled when needed to fill the last byte.
    if (nibbles.size() % 2) nibbles.push_back(0xf);
    out->push_back(char(30));
    for (size_t i = 0; i < nibbles.size(); i += 2)
        out->push_back(char(nibbles[i] << 4 | nibbles[i + 1]));
}

void dpCFFWriteDictDeltaInts(int32_t count, const int32_t* values, std::string* out) {
    // Each value after the first is stored as its distance from the previous one, so -12, 0, 662,
    // 676 becomes -12, 12, 662, 14. The subtraction is done in 64 bits so that it cannot overflow.
    for (int32_t i = 0; i < count; i++)
        dpCFFWriteDictInt(i == 0 ? values[0] : int32_t(int64_t(values[i]) - values[i - 1]), out);
}

void dpCFFWriteDataFree(DPCFFWriteData* data) {
    if (data) *data = DPCFFWriteData{};
}

int dpFontWriteCIDFontBuffer(DPType1cFont* f, const char* fontName,
                             const std::vector<DPCFFGlyphEntry>& glyphs, std::string* out) {
    // The order of the glyph list is the glyph order of the new font, and the charset, FDSelect
    // and CharStrings all follow it. Entry 0 must be .notdef with CID 0, because the charset does
    // not list it.
    if (!f || !fontName || glyphs.empty()) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No glyphs to write");
    int32_t n = int32_t(glyphs.size());
    if (n > 65535) return KVN_FAIL(KVN_ERR_RANGE, "Too many glyphs for a CFF font");
    DPCFFWriteData w;
    int32_t maxCid = 0;
    for (const DPCFFGlyphEntry& g : glyphs) maxCid = std::max<int32_t>(maxCid, g.cid);
    // The font dictionaries the glyphs use, in source order.
    std::vector<int32_t> fdOfGlyph(size_t(n), 0), used;
    bool many = f->fontDicts.size() >= 2;
    if (many) {
        std::vector<bool> isUsed(f->fontDicts.size(), false);
        for (int32_t i = 0; i < n; i++) {
            int32_t g = glyphs[size_t(i)].glyph;
            int32_t fd = g >= 0 && size_t(g) < f->fdSelect.size() ? f->fdSelect[size_t(g)] : 0;
            fdOfGlyph[size_t(i)] = fd;
            isUsed[size_t(fd)] = true;
        }
        // Only dictionaries in use are written, numbered without gaps. If the glyphs use source
        // dictionaries 0 and 3, these become 0 and 1.
        std::vector<int32_t> renumber(f->fontDicts.size(), -1);
        for (size_t fd = 0; fd < isUsed.size(); fd++)
            if (isUsed[fd]) {
                renumber[fd] = int32_t(used.size());
                used.push_back(int32_t(fd));
            }
        for (int32_t& fd : fdOfGlyph) fd = renumber[size_t(fd)];
    } else if (!f->fontDicts.empty()) {
        // With a single dictionary each glyph already maps to 0, so no renumbering is needed.
        used.push_back(0);
    }
    if (used.empty())
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "No Font| Dicts outputted for createFDArrayIndex");

    // charset: format 2 ranges over the glyphs from 1 on.
    w.charset.push_back(char(2));
    for (int32_t i = 1; i < n;) {
        int32_t j = i;
        while (j + 1 < n && glyphs[size_t(j + 1)].cid == glyphs[size_t(j)].cid + 1) j++;
        // Each range holds its first CID and how many follow it. CIDs 5, 6, 7, 10 give (5, 2) and
        // (10, 0).
        put16(&w.charset, glyphs[size_t(i)].cid);
        put16(&w.charset, uint32_t(j - i));
        i = j + 1;
    }
    // FDSelect: format 3, runs of equal font dictionaries.
    w.fdSelect.push_back(char(3));
    // The ranges are collected separately because their count stands in front of them.
    std::string ranges;
    int32_t rangeCount = 0;
    for (int32_t i = 0; i < n;) {
        int32_t j = i;
        while (j + 1 < n && fdOfGlyph[size_t(j + 1)] == fdOfGlyph[size_t(i)]) j++;
        put16(&ranges, uint32_t(i));
        ranges.push_back(char(fdOfGlyph[size_t(i)]));
        rangeCount++;
        i = j + 1;
    }
    put16(&w.fdSelect, uint32_t(rangeCount));
    w.fdSelect += ranges;
    // The closing glyph number ends the last run. Five glyphs in dictionaries 0, 0, 1, 1, 1 give
    // the ranges (0, 0) and (2, 1), then 5.
    put16(&w.fdSelect, uint32_t(n));

    DPCFFIndexSpec spec;
    for (const DPCFFGlyphEntry& g : glyphs) {
        if (!g.charString) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Unable to parse font");
        spec.items.push_back(*g.charString);
    }
    if (int err = dpCFFWriteIndex(spec, &w.charStrings)) return err;
    spec.items = {fontName};
    if (int err = dpCFFWriteIndex(spec, &w.names)) return err;
    DPObj* noticeValue = dpDictValue(f->top, "Notice");
    // The source holds Notice as a string number; subtracting 391 gives its place among the font's
    // own strings. A missing or standard-string notice becomes negative and is left out.
    int32_t notice = noticeValue ? dpObjGetInt(noticeValue) - 391 : -1;
    bool hasNotice = notice >= 0 && size_t(notice) < f->strings.size();
    spec.items = {"Adobe", "Identity"};
    if (hasNotice) spec.items.push_back(f->strings[size_t(notice)]);
    if (int err = dpCFFWriteIndex(spec, &w.strings)) return err;
    // Global subroutines are copied whole, since the charstrings call them by number and are not
    // rewritten.
    spec.items = f->globalSubrs;
    if (int err = dpCFFWriteIndex(spec, &w.globalSubrs)) return err;
    for (int32_t fd : used) {
        std::string p = privateDict(f->privates[size_t(fd)]);
        // The condition matches the one in privateDict, so the Subrs entry and the INDEX it points
        // at appear together or not at all.
        if (dpDictValue(f->privates[size_t(fd)], "Subrs")) {
            std::string subrs;
            spec.items = f->localSubrs[size_t(fd)].subrs;
            if (int err = dpCFFWriteIndex(spec, &subrs)) return err;
            p += subrs;
        }
        w.privates.push_back(std::move(p));
    }

    // Top DICT: every offset a 5-byte integer, so its length is known first.
    auto topDict = [&](int32_t charset, int32_t charStrings, int32_t fdSelect, int32_t fdArray) {
        std::string t;
        // Registry, ordering and supplement must come first in the Top DICT, because that operator
        // marks the font as CID-keyed.
        dpCFFWriteDictInt(kSidAdobe, &t);
        dpCFFWriteDictInt(kSidIdentity, &t);
        dpCFFWriteDictInt(0, &t);
        t += "\x0c\x1e";
        // CIDCount must pass the highest CID, which is at least the glyph count.
        dpCFFWriteDictInt(std::max<int32_t>(n, maxCid + 1), &t);
        t += "\x0c\x22";
        if (hasNotice) {
            dpCFFWriteDictInt(kSidNotice, &t);
            t.push_back(char(1));
        }
        std::vector<float> box = numbersOf(f->top, "FontBBox");
        box.resize(4, 0);
        for (float v : box) dpCFFWriteDictReal(v, &t);
        t.push_back(char(5));
        std::vector<float> m = numbersOf(f->top, "FontMatrix");
        // The standard 0.001 matrix replaces one that lacks six numbers, and also the source's own
        // matrix when the loaded scale differs from 1 by more than 0.0005.
        if (m.size() != 6 || std::fabs(f->scale - 1) > 0.0005) m = {0.001f, 0, 0, 0.001f, 0, 0};
        for (float v : m) putNumber(v, &t);
        t += "\x0c\x07";
        dpCFFWriteDictInt32(charset, &t);
        t.push_back(char(15));
        dpCFFWriteDictInt32(charStrings, &t);
        t.push_back(char(17));
        dpCFFWriteDictInt32(fdSelect, &t);
        t += "\x0c\x25";
        dpCFFWriteDictInt32(fdArray, &t);
        t += "\x0c\x24";
        return t;
    };
    std::string top;
    // A trial Top DICT with zero offsets gives the INDEX its final size, which the offsets after
    // it need. The second call changes only fixed-width fields.
    spec.items = {topDict(0, 0, 0, 0)};
    if (int err = dpCFFWriteIndex(spec, &top)) return err;
    // FDArray: one font DICT per font dictionary, its Private size and offset.
    std::string fdArraySizing;
    // Each font DICT is 11 bytes: two 5-byte integers for the size and offset of its Private DICT,
    // and one operator byte. The array can thus be measured before those offsets exist.
    spec.items.assign(used.size(), std::string(11, '\0'));
    if (int err = dpCFFWriteIndex(spec, &fdArraySizing)) return err;
    // The sums follow the order in which the parts are appended below, starting after the 4-byte
    // header. Moving a part means changing both places.
    uint64_t charset = 4 + w.names.size() + top.size() + w.strings.size() + w.globalSubrs.size();
    uint64_t fdSelect = charset + w.charset.size();
    uint64_t charStrings = fdSelect + w.fdSelect.size();
    uint64_t fdArray = charStrings + w.charStrings.size();
    uint64_t privateAt = fdArray + fdArraySizing.size();
    if (privateAt > 0x7FFFFFFF) return KVN_FAIL(KVN_ERR_RANGE, "CFF font too large");
    spec.items.clear();
    for (size_t k = 0; k < used.size(); k++) {
        // A Private DICT's own length, without the local Subrs after it.
        std::string dictOnly = privateDict(f->privates[size_t(used[k])]);
        std::string fd;
        dpCFFWriteDictInt32(int32_t(dictOnly.size()), &fd);
        dpCFFWriteDictInt32(int32_t(privateAt), &fd);
        fd.push_back(char(18));
        spec.items.push_back(fd);
        // The step includes the local Subrs, while the size written above leaves them out.
        privateAt += w.privates[k].size();
    }
    if (int err = dpCFFWriteIndex(spec, &w.fdArray)) return err;
    spec.items = {
        topDict(int32_t(charset), int32_t(charStrings), int32_t(fdSelect), int32_t(fdArray))};
    if (int err = dpCFFWriteIndex(spec, &w.topDict)) return err;
    uint64_t total = privateAt;
    int offSize = total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : total <= 0xFFFFFF ? 3 : 4;
    // The explicit length is needed because the text contains a zero byte, which would otherwise
    // end it. The fourth header byte is the offset size.
    w.header = std::string("\x01\x00\x04", 3);
    w.header.push_back(char(offSize));
    try {
        out->clear();
        out->reserve(size_t(total));
        *out += w.header;
        *out += w.names;
        *out += w.topDict;
        *out += w.strings;
        *out += w.globalSubrs;
        *out += w.charset;
        *out += w.fdSelect;
        *out += w.charStrings;
        *out += w.fdArray;
        for (const std::string& p : w.privates) *out += p;
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpFontWriteCIDFontBuffer");
    }
    return 0;
}

// Rewrites the loaded program so that each wanted code becomes the CID of its glyph. A simple font
// finds glyphs by the name of the code, a CID-keyed one through its charset. Failure returns null.
DPStream* dpFontConvertToType1CID(DPDOC* doc, DPFont* font, DPStream* stream, const char*,
                                  DPDict* cidFont, float* bbox, double* scale, const int32_t* codes,
                                  int32_t count, int32_t defaultWidth) {
    if (!doc || !font || !stream) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpFontConvertToType1CID");
        return nullptr;
    }
    // The loaded program must stay alive until the new one is written, since the glyph entries
    // point at its charstrings.
    KVNOwned<DPType1cFont, dpType1cFontFree> loaded(dpType1cLoadFontFile(doc, stream, font));
    DPType1cFont* f = loaded.get();
    if (!f) return nullptr;
    std::vector<int32_t> wanted;
    if (codes && count > 0) {
        // Explicit codes win. Otherwise a simple font takes each code with a name other than
        // .notdef, and a CID-keyed font each CID of its charset.
        wanted.assign(codes, codes + count);
    } else if (!f->cidKeyed) {
        for (int c = 0; c < 256; c++)
            if (font->glyphNames[c] && strcmp(font->glyphNames[c], ".notdef") != 0)
                wanted.push_back(c);
    } else {
        for (int32_t g = 1; g < f->glyphCount; g++) wanted.push_back(f->charset[size_t(g)]);
    }
    // Sorting without repeats gives each CID one glyph, lets consecutive CIDs share a charset
    // range and puts the highest CID last.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::map<std::string, int32_t> byName;
    if (!f->cidKeyed) byName = glyphsByName(f);
    auto glyphOf = [&](int32_t code) -> int32_t {
        if (f->cidKeyed) {
            for (int32_t g = 0; g < f->glyphCount; g++)
                if (f->charset[size_t(g)] == code) return g;
            return -1;
        }
        if (code < 0 || code > 255 || !font->glyphNames[code]) return -1;
        auto it = byName.find(font->glyphNames[code]);
        return it == byName.end() ? -1 : it->second;
    };
    auto widthOf = [&](int32_t code) { return int32_t(dpFontCharWidth(font, code, nullptr)); };
    std::vector<DPCFFGlyphEntry> glyphs;
    if (wanted.empty() || wanted[0] != 0) glyphs.push_back({0, &f->charStrings[0], widthOf(0), 0});
    for (int32_t code : wanted) {
        if (code < 0 || code > 0xFFFF) continue;
        int32_t g = glyphOf(code);
        if (g < 0 && code == 0) g = 0;
        if (g < 0) {
            // A code without a glyph is skipped in a simple font and up to code 31; in a CID-keyed
            // font any higher one ends the conversion.
            if (code <= 31 || !f->cidKeyed) continue;
            KVN_FAIL(KVN_ERR_NOT_EXIST, "unable to get FDSelect index for type1 font subset");
            return nullptr;
        }
        glyphs.push_back({uint16_t(code), &f->charStrings[size_t(g)], widthOf(code), g});
    }
    if (defaultWidth == -1 && cidFont) {
        int32_t lastCid = glyphs.back().cid;
        if (lastCid == 0) {
            KVN_FAIL(KVN_ERR_TYPE_CHECK, "unable to generate font widths");
            return nullptr;
        }
        // Widths are laid out by CID up to the highest, and CIDs without a glyph keep 0. CIDs 0, 3
        // and 5 give a table of 6 entries.
        std::vector<int32_t> widths(size_t(lastCid) + 1, 0);
        for (const DPCFFGlyphEntry& g : glyphs) widths[g.cid] = g.width;
        if (dpCIDFontBuildWidthRanges(doc, cidFont, widths.data(), int32_t(widths.size()), 1000))
            return nullptr;
    }
    const char* name = nullptr;
    if (DPObj* base = dpDictValue(font->dict, "BaseFont"); base && base->type == DP_NAME)
        name = base->u.name->text;
    std::string program;
    if (dpFontWriteCIDFontBuffer(f, name ? name : "Font", glyphs, &program)) return nullptr;
    if (bbox) {
        std::vector<float> box = numbersOf(f->top, "FontBBox");
        // A missing or short box is filled up with zeros, so the four values copied out always
        // exist.
        box.resize(4, 0);
        memcpy(bbox, box.data(), 4 * sizeof(float));
    }
    if (scale) *scale = f->scale;
    char path[KVN_PATH_SIZE];
    if (writeFile(doc, program, path)) return nullptr;
    DPStream* s = _compressFile(doc, path, sizeof path, nullptr, "dpFontConvertToType1CID");
    // The path is registered before the stream is tested, so the document knows of the file even
    // when no stream came back.
    dpDocAddTempFile(doc, path);
    if (!s || dpDictPutNameStr(dpStreamGetDict(s), "Subtype", "CIDFontType0C")) return nullptr;
    return s;
}
