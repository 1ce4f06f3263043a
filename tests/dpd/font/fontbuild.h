// Builders of small font programs for the reader tests: big-endian byte
// strings, sfnt containers from a list of tables, and CFF INDEX and DICT
// data.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fb {

inline std::string u8(uint32_t v) { return std::string(1, char(v & 0xFF)); }
inline std::string u16(uint32_t v) { return u8(v >> 8) + u8(v); }
inline std::string u32(uint32_t v) { return u16(v >> 16) + u16(v); }

using Tables = std::vector<std::pair<std::string, std::string>>;

// An sfnt program: version, directory and the tables in the given order.
inline std::string sfnt(const Tables& tables, const std::string& version = u32(0x00010000)) {
    std::string out = version + u16(uint32_t(tables.size())) + u16(0) + u16(0) + u16(0);
    uint32_t offset = uint32_t(12 + 16 * tables.size());
    std::string body;
    for (const auto& [tag, data] : tables) {
        out += tag + u32(0) + u32(offset + uint32_t(body.size())) + u32(uint32_t(data.size()));
        body += data;
        while (body.size() % 4) body += '\0';
    }
    return out + body;
}

// head with unitsPerEm and indexToLocFormat.
inline std::string head(uint32_t unitsPerEm = 1000, int locFormat = 0) {
    std::string h =
        u32(0x00010000) + u32(0x00010000) + u32(0) + u32(0x5F0F3CF5) + u16(0) + u16(unitsPerEm);
    h += std::string(16, '\0');                    // created, modified
    h += u16(0) + u16(0) + u16(1000) + u16(1000);  // bounding box
    h += u16(0) + u16(8) + u16(2) + u16(uint32_t(locFormat)) + u16(0);
    return h;
}
inline std::string maxp(uint32_t glyphs) { return u32(0x00005000) + u16(glyphs); }
inline std::string hhea(uint32_t numberOfHMetrics) {
    return std::string(34, '\0') + u16(numberOfHMetrics);
}
// hmtx of advances (side bearings 0) and further side bearings.
inline std::string hmtx(const std::vector<uint32_t>& advances, int extraLsb) {
    std::string s;
    for (uint32_t a : advances) s += u16(a) + u16(0);
    for (int i = 0; i < extraLsb; i++) s += u16(0);
    return s;
}

// A cmap of (platform, encoding, subtable) records.
struct CmapRecord {
    uint32_t platform, encoding;
    std::string subtable;
};
inline std::string cmap(const std::vector<CmapRecord>& records) {
    std::string out = u16(0) + u16(uint32_t(records.size()));
    uint32_t offset = uint32_t(4 + 8 * records.size());
    std::string body;
    for (const auto& r : records) {
        out += u16(r.platform) + u16(r.encoding) + u32(offset + uint32_t(body.size()));
        body += r.subtable;
    }
    return out + body;
}
// Format 0 mapping every code to glyph (code % glyphs).
inline std::string format0(uint32_t glyphs) {
    std::string s = u16(0) + u16(262) + u16(0);
    for (uint32_t c = 0; c < 256; c++) s += u8(c % glyphs);
    return s;
}
struct Segment {
    uint32_t start, end;
    int32_t delta;
    std::vector<uint32_t> glyphs;  // when not empty: through glyphIdArray
};
// Format 4 of the segments (the closing 0xFFFF segment is added).
inline std::string format4(std::vector<Segment> segs) {
    segs.push_back({0xFFFF, 0xFFFF, 1, {}});
    uint32_t n = uint32_t(segs.size());
    std::string ends, starts, deltas, ranges, ids;
    uint32_t idWords = 0;
    for (uint32_t i = 0; i < n; i++) {
        ends += u16(segs[i].end);
        starts += u16(segs[i].start);
        deltas += u16(uint32_t(segs[i].delta) & 0xFFFF);
        if (segs[i].glyphs.empty()) {
            ranges += u16(0);
        } else {
            ranges += u16(2 * (n - i + idWords));
            for (uint32_t g : segs[i].glyphs) ids += u16(g);
            idWords += uint32_t(segs[i].glyphs.size());
        }
    }
    std::string body = ends + u16(0) + starts + deltas + ranges + ids;
    return u16(4) + u16(uint32_t(14 + body.size())) + u16(0) + u16(2 * n) + u16(0) + u16(0) +
           u16(0) + body;
}
// Format 12 groups (start, end, first glyph).
inline std::string format12(const std::vector<std::vector<uint32_t>>& groups,
                            uint32_t declared = 0xFFFFFFFF) {
    std::string s;
    for (const auto& g : groups) s += u32(g[0]) + u32(g[1]) + u32(g[2]);
    uint32_t n = declared == 0xFFFFFFFF ? uint32_t(groups.size()) : declared;
    return u16(12) + u16(0) + u32(uint32_t(16 + s.size())) + u32(0) + u32(n) + s;
}
// Format 2: one-byte codes through subheader 0; high byte 0x12 through
// subheader 1 (code 0x1241 to glyph 7; code 0x20 to glyph 3).
inline std::string format2HighByte() {
    std::string keys;
    for (int high = 0; high < 256; high++) keys += u16(high == 0x12 ? 8 : 0);
    std::string body = keys + u16(0x20) + u16(1) + u16(0) + u16(10) + u16(0x41) + u16(1) + u16(0) +
                       u16(4) + u16(3) + u16(7);
    return u16(2) + u16(uint32_t(6 + body.size())) + u16(0) + body;
}
inline std::string format14() { return u16(14) + u32(10) + u32(0); }

// A name table of (platform, encoding, language, nameID, bytes) records.
struct NameRecord {
    uint32_t platform, encoding, language, nameID;
    std::string bytes;
};
inline std::string utf16(const std::string& ascii) {
    std::string s;
    for (char c : ascii) s += u16(uint8_t(c));
    return s;
}
inline std::string name(const std::vector<NameRecord>& records) {
    std::string out =
        u16(0) + u16(uint32_t(records.size())) + u16(uint32_t(6 + 12 * records.size()));
    std::string strings;
    for (const auto& r : records) {
        out += u16(r.platform) + u16(r.encoding) + u16(r.language) + u16(r.nameID) +
               u16(uint32_t(r.bytes.size())) + u16(uint32_t(strings.size()));
        strings += r.bytes;
    }
    return out + strings;
}

// A complete small TrueType program of `glyphs` glyphs with the cmap given.
inline Tables basicTables(uint32_t glyphs, const std::string& cmapTable) {
    std::string loca, glyf;
    for (uint32_t g = 0; g <= glyphs; g++) loca += u16(g * 5);  // 10 bytes a glyph
    glyf = std::string(10 * glyphs, '\0');
    std::vector<uint32_t> adv(glyphs, 500);
    return {{"cmap", cmapTable},    {"glyf", glyf}, {"head", head()},      {"hhea", hhea(glyphs)},
            {"hmtx", hmtx(adv, 0)}, {"loca", loca}, {"maxp", maxp(glyphs)}};
}

// CFF: an INDEX of items with the given offset size (0: the smallest).
inline std::string index(const std::vector<std::string>& items, int offSize = 0) {
    if (items.empty()) return u16(0);
    uint32_t total = 1;
    for (const auto& i : items) total += uint32_t(i.size());
    if (!offSize) offSize = total < 0x100 ? 1 : total < 0x10000 ? 2 : total < 0x1000000 ? 3 : 4;
    auto off = [&](uint32_t v) {
        std::string s;
        for (int k = offSize - 1; k >= 0; k--) s += u8(k < 4 ? v >> (8 * k) : 0);
        return s;
    };
    std::string out = u16(uint32_t(items.size())) + u8(uint32_t(offSize)), data;
    uint32_t at = 1;
    out += off(at);
    for (const auto& i : items) {
        at += uint32_t(i.size());
        out += off(at);
        data += i;
    }
    return out + data;
}
// A DICT integer operand in its five-byte form (so sizes never change).
inline std::string num(int32_t v) { return u8(29) + u32(uint32_t(v)); }
inline std::string op(int code) { return code >= 0x0C00 ? u8(12) + u8(code & 0xFF) : u8(code); }

// A simple CFF font: glyph names as custom strings, `subrs` local
// subroutines, extra Top DICT bytes, and the String INDEX items ahead of
// the glyph names.
struct CffLayout {
    std::string fontName = "Test";
    std::vector<std::string> glyphNames = {"alpha1", "beta1"};
    int subrs = 0;
    std::string topExtra;
    std::vector<std::string> strings;  // first strings (SID 391 on)
    bool emptyStrings = false;
    // A font ahead of this one in the Name INDEX (none when empty), sharing
    // its glyphs, with its own extra Top DICT bytes.
    std::string leadingFont;
    std::string leadingTopExtra;
    std::string charString = "\x0E";  // every glyph's charstring (endchar: no width)
};
inline std::string cff(const CffLayout& layout) {
    std::vector<std::string> strings = layout.strings;
    uint32_t firstName = 391 + uint32_t(strings.size());
    for (const auto& n : layout.glyphNames) strings.push_back(n);
    if (layout.emptyStrings) strings.clear();
    std::vector<std::string> chars(layout.glyphNames.size() + 1, layout.charString);
    std::string charset = u8(0);
    for (size_t i = 0; i < layout.glyphNames.size(); i++)
        charset += u16(layout.emptyStrings ? uint32_t(i + 1) : firstName + uint32_t(i));
    std::string subrIndex;
    if (layout.subrs) subrIndex = index(std::vector<std::string>(size_t(layout.subrs), "\x0B"));
    std::string priv = num(0) + op(20);  // defaultWidthX
    if (layout.subrs) priv += num(int32_t(priv.size() + 5 + 1)) + op(19);
    auto top = [&](const std::string& extra, uint32_t charsetAt, uint32_t charsAt,
                   uint32_t privAt) {
        return extra + num(int32_t(charsetAt)) + op(15) + num(int32_t(charsAt)) + op(17) +
               num(int32_t(priv.size())) + num(int32_t(privAt)) + op(18);
    };
    auto tops = [&](uint32_t charsetAt, uint32_t charsAt, uint32_t privAt) {
        std::vector<std::string> t;
        if (!layout.leadingFont.empty())
            t.push_back(top(layout.leadingTopExtra, charsetAt, charsAt, privAt));
        t.push_back(top(layout.topExtra, charsetAt, charsAt, privAt));
        return index(t, 4);
    };
    std::vector<std::string> fontNames;
    if (!layout.leadingFont.empty()) fontNames.push_back(layout.leadingFont);
    fontNames.push_back(layout.fontName);
    std::string headerAndNames = u8(1) + u8(0) + u8(4) + u8(4) + index(fontNames);
    std::string topIndex = tops(0, 0, 0);
    std::string rest = index(strings) + index({});
    uint32_t charsAt = uint32_t(headerAndNames.size() + topIndex.size() + rest.size());
    std::string charIndex = index(chars);
    uint32_t charsetAt = charsAt + uint32_t(charIndex.size());
    uint32_t privAt = charsetAt + uint32_t(charset.size());
    topIndex = tops(charsetAt, charsAt, privAt);
    return headerAndNames + topIndex + rest + charIndex + charset + priv + subrIndex;
}

// A CID-keyed CFF font of one font dictionary (the simple font above with
// ROS, an FDArray and the FDSelect given, which go after the builder's
// bytes: its DICT integers have a fixed size, so the offsets stay put).
inline std::string cidCff(const std::string& fdSelect, const std::string& charString = "\x0E") {
    CffLayout layout;
    layout.charString = charString;
    layout.strings = {"Adobe", "Identity"};
    auto withOffsets = [&](uint32_t fdArrayAt, uint32_t fdSelectAt) {
        layout.topExtra = num(391) + num(392) + num(0) + op(0x0C1E) + num(int32_t(fdArrayAt)) +
                          op(0x0C24) + num(int32_t(fdSelectAt)) + op(0x0C25);
        return cff(layout);
    };
    std::string fdArray = index({num(0) + num(0) + op(18)});
    uint32_t end = uint32_t(withOffsets(0, 0).size());
    return withOffsets(end, end + uint32_t(fdArray.size())) + fdArray + fdSelect;
}

}  // namespace fb

namespace fb {

// Charstrings from text: numbers in their shortest encoding (Type 2
// fractions as 16.16, Type 1 integers past +-1131 as five-byte numbers),
// operators by name, and "#HH" for a raw byte (mask bytes, cut numbers).
inline std::string csNum(double v, bool type1) {
    auto i = int32_t(v);
    if (double(i) == v) {
        if (i >= -107 && i <= 107) return u8(uint32_t(i + 139));
        if (i >= 108 && i <= 1131)
            return u8(uint32_t(247 + (i - 108) / 256)) + u8(uint32_t(i - 108));
        if (i <= -108 && i >= -1131)
            return u8(uint32_t(251 + (-i - 108) / 256)) + u8(uint32_t(-i - 108));
        if (type1) return u8(255) + u32(uint32_t(i));
        if (i >= -32768 && i <= 32767) return u8(28) + u16(uint32_t(i) & 0xFFFF);
    }
    return u8(255) + u32(uint32_t(int32_t(v * 65536)));
}

inline int csOperator(const std::string& name) {
    static const std::pair<const char*, int> kOps[] = {{"hstem", 1},
                                                       {"vstem", 3},
                                                       {"vmoveto", 4},
                                                       {"rlineto", 5},
                                                       {"hlineto", 6},
                                                       {"vlineto", 7},
                                                       {"rrcurveto", 8},
                                                       {"closepath", 9},
                                                       {"callsubr", 10},
                                                       {"return", 11},
                                                       {"hsbw", 13},
                                                       {"endchar", 14},
                                                       {"blend", 16},
                                                       {"hstemhm", 18},
                                                       {"hintmask", 19},
                                                       {"cntrmask", 20},
                                                       {"rmoveto", 21},
                                                       {"hmoveto", 22},
                                                       {"vstemhm", 23},
                                                       {"rcurveline", 24},
                                                       {"rlinecurve", 25},
                                                       {"vvcurveto", 26},
                                                       {"hhcurveto", 27},
                                                       {"callgsubr", 29},
                                                       {"vhcurveto", 30},
                                                       {"hvcurveto", 31},
                                                       {"dotsection", 120},
                                                       {"vstem3", 121},
                                                       {"hstem3", 122},
                                                       {"and", 123},
                                                       {"or", 124},
                                                       {"not", 125},
                                                       {"seac", 126},
                                                       {"sbw", 127},
                                                       {"store", 128},
                                                       {"abs", 129},
                                                       {"add", 130},
                                                       {"sub", 131},
                                                       {"div", 132},
                                                       {"load", 133},
                                                       {"neg", 134},
                                                       {"eq", 135},
                                                       {"callothersubr", 136},
                                                       {"pop", 137},
                                                       {"drop", 138},
                                                       {"put", 140},
                                                       {"get", 141},
                                                       {"ifelse", 142},
                                                       {"random", 143},
                                                       {"mul", 144},
                                                       {"sqrt", 146},
                                                       {"dup", 147},
                                                       {"exch", 148},
                                                       {"index", 149},
                                                       {"roll", 150},
                                                       {"setcurrentpoint", 153},
                                                       {"hflex", 154},
                                                       {"flex", 155},
                                                       {"hflex1", 156},
                                                       {"flex1", 157}};
    for (const auto& [n, code] : kOps)
        if (name == n) return code;
    return -1;
}

inline std::string charstring(const std::string& text, bool type1 = false) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (word[0] == '#') {
            out += char(std::stoi(word.substr(1), nullptr, 16));
        } else if (int code = csOperator(word); code >= 0) {
            out += code >= 120 ? u8(12) + u8(uint32_t(code - 120)) : u8(uint32_t(code));
        } else {
            out += csNum(std::stod(word), type1);
        }
    }
    return out;
}

// Type 1 charstring encryption (key 4330) with lenIV leading bytes.
inline std::string type1Encrypt(const std::string& plain, int lenIV = 4) {
    std::string in = std::string(size_t(lenIV), '\0') + plain, out;
    uint16_t r = 4330;
    for (char ch : in) {
        auto c = uint8_t(uint8_t(ch) ^ (r >> 8));
        r = uint16_t((c + r) * 52845u + 22719u);
        out += char(c);
    }
    return out;
}

// Glyph outlines: a point of a contour.
struct Pt {
    int x, y;
    bool on;
};

// A simple glyph of the contours (points in order), coordinates as 16-bit
// deltas.
inline std::string simpleGlyph(const std::vector<std::vector<Pt>>& contours) {
    std::string ends, flags, xs, ys;
    int n = 0, px = 0, py = 0;
    for (const auto& contour : contours) {
        for (const Pt& p : contour) {
            flags += u8(p.on ? 1 : 0);
            xs += u16(uint32_t(p.x - px) & 0xFFFF);
            ys += u16(uint32_t(p.y - py) & 0xFFFF);
            px = p.x;
            py = p.y;
            n++;
        }
        ends += u16(uint32_t(n - 1));
    }
    std::string g = u16(uint32_t(contours.size())) + u16(0) + u16(0) + u16(1000) + u16(1000);
    g += ends + u16(0) + flags + xs + ys;
    if (g.size() % 2) g += '\0';
    return g;
}

// A component of a compound glyph: word arguments (an offset with
// ARGS_ARE_XY_VALUES, else parent and child point numbers), the extra flags
// given, and the F2Dot14 scale words the flags ask for.
struct Component {
    uint32_t glyph;
    int arg1, arg2;
    uint32_t flags = 0x0002;
    std::vector<uint32_t> scale = {};
};
inline std::string compoundGlyph(const std::vector<Component>& parts) {
    std::string g = u16(0xFFFF) + u16(0) + u16(0) + u16(1000) + u16(1000);
    for (size_t i = 0; i < parts.size(); i++) {
        const Component& c = parts[i];
        uint32_t flags = c.flags | 0x0001 | (i + 1 < parts.size() ? 0x0020 : 0);
        g += u16(flags) + u16(c.glyph) + u16(uint32_t(c.arg1) & 0xFFFF) +
             u16(uint32_t(c.arg2) & 0xFFFF);
        for (uint32_t v : c.scale) g += u16(v);
    }
    return g;
}

// A TrueType program whose glyph i (from 1) is glyphs[i - 1]; glyph 0 is
// empty. Advances 500 units.
inline std::string glyfProgram(const std::vector<std::string>& glyphs, uint32_t unitsPerEm = 2048,
                               const std::string& cmapTable = cmap({{3, 1, format4({})}})) {
    std::string glyf, loca = u16(0) + u16(0);  // glyph 0: no bytes
    for (const std::string& g : glyphs) {
        glyf += g;
        loca += u16(uint32_t(glyf.size() / 2));
    }
    uint32_t count = uint32_t(glyphs.size() + 1);
    std::string maxp = u32(0x00010000) + u16(count) + u16(64) + u16(8) + u16(0) + u16(0) + u16(2);
    for (int i = 0; i < 7; i++) maxp += u16(0);
    std::string hhea = u32(0x00010000) + std::string(30, '\0') + u16(count);
    return sfnt({{"cmap", cmapTable},
                 {"glyf", glyf},
                 {"head", head(unitsPerEm, 0)},
                 {"hhea", hhea},
                 {"hmtx", hmtx(std::vector<uint32_t>(count, 500), 0)},
                 {"loca", loca},
                 {"maxp", maxp}});
}

}  // namespace fb
