/*
 * Builds a smaller TrueType program in memory from a source program and a list of characters.
 * readSource checks the source tables and loads loca, then addGlyph walks each requested glyph and
 * its components into records that hold copies of their outlines. dpTrueTypeBuildSubset sorts and
 * thins these records. A record's place in the sorted list is its new glyph index, so sorting must
 * be finished before component references, cmap, loca and hmtx are written. The remaining tables
 * are copied from the source, with a few fields patched, and the directory and checksums come last
 * because they depend on the final bytes.
 */
#include "dpd/font/program/dpttsubset.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dpd/font/program/dpfontbytes.h"
#include "dpd/font/program/dptruetype.h"
#include "global/core/kvnbyteorder.h"
#include "global/core/kvnerror.h"

namespace {

// Composite glyphs nest at most this deep.
constexpr int kMaxComponentDepth = 16;

// Composite glyph flags.
enum : uint16_t {
    // Only the flags that affect a component record's length, or tell whether another follows, are
    // needed here; the other bits stay untouched in the copied outline.
    kArgsAreWords = 0x0001,
    kHaveScale = 0x0008,
    kMoreComponents = 0x0020,
    kHaveXYScale = 0x0040,
    kHaveTwoByTwo = 0x0080,
};

// The tables of the new program, in directory order: ascending by the tag's
// bytes, as readers that search the directory by halves expect (so "OS/2",
// upper case, comes first).
const char* const kSlotTags[] = {"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head", "hhea",
                                 "hmtx", "loca", "maxp", "name", "post", "prep"};
// Must equal the number of entries in kSlotTags, since the build's slots, lengths and present
// arrays are sized by it and indexed by the same slot number.
enum { kSlotCount = 13 };

// Appends big-endian and drops everything above the low 16 bits. put32 relies on that when it
// passes the whole value for the low half.
void put16(std::vector<uint8_t>* v, uint32_t x) {
    v->push_back(uint8_t(x >> 8));
    v->push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>* v, uint32_t x) {
    put16(v, x >> 16);
    put16(v, x);
}
// Overwrites two bytes in place, big-endian. The caller must already know that both lie inside the
// buffer.
void store16(uint8_t* p, uint32_t x) {
    p[0] = uint8_t(x >> 8);
    p[1] = uint8_t(x);
}

// Sum of the big-endian 32-bit words of the bytes, zero-padded.
uint32_t tableChecksum(const uint8_t* p, size_t n) {
    // The sum wraps modulo 2^32, as sfnt checksums do. The five bytes 01 02 03 04 05 give
    // 0x01020304 + 0x05000000 = 0x06020304.
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; k++) w = w << 8 | (i + k < n ? p[i + k] : 0);
        sum += w;
    }
    return sum;
}

// The largest power of two not above n (n >= 1) and its base-2 logarithm.
void powerBelow(uint32_t n, uint32_t* power, uint32_t* log2) {
    *power = 1;
    *log2 = 0;
    // For n = 13 the loop stops at power 8 and log2 3, because 16 would pass 13. The cmap and the
    // table directory both derive their binary-search fields from these two values.
    while (*power * 2 <= n) {
        *power *= 2;
        ++*log2;
    }
}

// The parts of the source program the build reads, all checked.
struct Source {
    DPFontBytes bytes;
    std::vector<DPTTTable> tables;
    uint32_t glyfOffset = 0, glyfLength = 0;
    std::vector<uint32_t> loca;  // numGlyphs + 1 offsets into glyf
    uint32_t glyphCount = 0;
    // Zero means loca holds 16-bit offsets stored halved; any other value means 32-bit offsets in
    // bytes.
    int16_t locFormat = 0;
    uint32_t hmtxOffset = 0, hmtxLength = 0;
    // The number of advance and side-bearing pairs in hmtx. Glyphs past it share the last advance
    // and have only a side bearing of their own.
    uint32_t hMetricCount = 0;
};

// Gives null both for a missing table and for one reaching past the program, so a single test in
// readSource covers both.
const DPTTTable* checkedTable(const Source& s, const char* tag) {
    const DPTTTable* t = dpTrueTypeFindTable(s.tables, tag);
    if (!t || !s.bytes.has(t->offset, t->length)) return nullptr;
    return t;
}

// Fills the Source that the rest of the build trusts for table positions. Individual loca entries
// are not compared here; glyphBytes does that for the glyphs actually used, so a bad entry of an
// unused glyph does not stop the build.
int readSource(const uint8_t* program, size_t length, Source* s) {
    s->bytes = DPFontBytes{program, length};
    uint32_t version = 0;
    if (!s->bytes.u32(0, &version) || version == 0x74746366 /* ttcf */)
        return KVN_FAIL(KVN_ERR_RANGE, "Not a single TrueType program");
    if (dpTrueTypeReadDirectory(program, length, 4, &s->tables)) return kvnErrorOr(KVN_ERR_RANGE);
    for (const DPTTTable& t : s->tables)
        if (!s->bytes.has(t.offset, t.length))
            return KVN_FAIL(KVN_ERR_RANGE, "Table '%s' lies outside the font program", t.tag);
    const DPTTTable* head = checkedTable(*s, "head");
    // 54 bytes is the full head table. The length also covers the later writes at offsets 8 and 50
    // of its copy.
    if (!head || head->length < 54)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "head table buffer not allocated");
    const DPTTTable* maxp = checkedTable(*s, "maxp");
    const DPTTTable* hhea = checkedTable(*s, "hhea");
    const DPTTTable* hmtx = checkedTable(*s, "hmtx");
    const DPTTTable* loca = checkedTable(*s, "loca");
    const DPTTTable* glyf = checkedTable(*s, "glyf");
    // The minimum lengths reach just past the glyph count at offset 4 of maxp and the metric count
    // at offset 34 of hhea. The build later overwrites the same two fields without testing the
    // lengths again.
    if (!maxp || maxp->length < 6 || !hhea || hhea->length < 36 || !hmtx || !loca || !glyf)
        return KVN_FAIL(KVN_ERR_RANGE, "Font program lacks maxp, hhea, hmtx, loca or glyf");
    s->bytes.s16(head->offset + 50, &s->locFormat);
    s->bytes.u16(maxp->offset + 4, &s->glyphCount);
    s->bytes.u16(hhea->offset + 34, &s->hMetricCount);
    if (s->glyphCount == 0) return KVN_FAIL(KVN_ERR_RANGE, "Font program has no glyphs");
    s->glyfOffset = glyf->offset;
    s->glyfLength = glyf->length;
    s->hmtxOffset = hmtx->offset;
    s->hmtxLength = hmtx->length;
    int size = s->locFormat ? 4 : 2;
    // One entry more than the glyph count is needed, because a glyph ends where the next one
    // starts. A font of 100 glyphs with short offsets needs 101 * 2 = 202 bytes.
    if (uint64_t(s->glyphCount + 1) * uint64_t(size) > loca->length)
        return KVN_FAIL(KVN_ERR_RANGE, "loca table index out of range");
    s->loca.resize(size_t(s->glyphCount) + 1);
    for (uint32_t g = 0; g <= s->glyphCount; g++) {
        uint32_t v = 0;
        s->bytes.offset(loca->offset + uint64_t(g) * uint64_t(size), size, &v);
        // A short entry is half the byte offset, so a stored 150 means byte 300 of glyf.
        s->loca[g] = s->locFormat ? v : v * 2;
    }
    return 0;
}

// The glyph's bytes in the source (empty for an empty glyph); false with
// error 19 for an index or offsets out of range.
bool glyphBytes(const Source& s, uint32_t glyph, const uint8_t** data, uint32_t* length) {
    if (glyph >= s.glyphCount) {
        KVN_FAIL(KVN_ERR_RANGE, "local table index out of range");
        return false;
    }
    uint32_t a = s.loca[glyph], b = s.loca[glyph + 1];
    // Equal offsets are valid and mean an empty glyph, such as a space. With a <= b and b inside
    // glyf, the start is inside as well.
    if (b < a || b > s.glyfLength) {
        KVN_FAIL(KVN_ERR_RANGE, "loca table index out of range");
        return false;
    }
    *data = s.bytes.p + s.glyfOffset + a;
    *length = b - a;
    return true;
}

void glyphMetrics(const Source& s, uint32_t glyph, uint16_t* advance, int16_t* lsb) {
    *advance = 0;
    *lsb = 0;
    // Metrics that are missing or lie outside hmtx stay zero; they are not an error.
    if (s.hMetricCount == 0) return;
    uint32_t last = s.hMetricCount - 1;
    uint64_t at = s.hmtxOffset + 4ull * std::min(glyph, last);
    if (at + 4 <= uint64_t(s.hmtxOffset) + s.hmtxLength) s.bytes.u16(at, advance);
    if (glyph <= last) {
        if (at + 4 <= uint64_t(s.hmtxOffset) + s.hmtxLength) s.bytes.s16(at + 2, lsb);
    } else {
        // With 3 full pairs, glyph 5 takes its advance from the pair at byte 8 and its side
        // bearing from byte 12 + 2 * (5 - 3) = 16. The 64-bit factors keep these sums from
        // wrapping.
        uint64_t lsbAt = s.hmtxOffset + 4ull * s.hMetricCount + 2ull * (glyph - s.hMetricCount);
        if (lsbAt + 2 <= uint64_t(s.hmtxOffset) + s.hmtxLength) s.bytes.s16(lsbAt, lsb);
    }
}

// The components of a composite glyph: source glyph and offset of its
// glyph-index field; false with error 19 for a damaged record.
bool readComponents(const uint8_t* data, uint32_t length,
                    std::vector<std::pair<uint16_t, uint32_t>>* out) {
    DPFontBytes b{data, length};
    // The component records start after the contour count and the four bounding-box values, which
    // are five 16-bit fields.
    uint64_t at = 10;
    for (;;) {
        uint16_t flags = 0, glyph = 0;
        if (!b.u16(at, &flags) || !b.u16(at + 2, &glyph)) {
            KVN_FAIL(KVN_ERR_RANGE, "Composite glyph record out of range");
            return false;
        }
        // The position of the glyph-index field is kept so that the build can later overwrite it
        // with the new index, without parsing the record again.
        out->push_back({glyph, uint32_t(at + 2)});
        // Flags and glyph index take 4 bytes, the two arguments 2 or 4, and the transform 0, 2, 4
        // or 8. Word arguments with a two-by-two matrix make 4 + 4 + 8 = 16 bytes.
        at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
        if (flags & kHaveScale)
            at += 2;
        else if (flags & kHaveXYScale)
            at += 4;
        else if (flags & kHaveTwoByTwo)
            at += 8;
        if (at > length) {
            KVN_FAIL(KVN_ERR_RANGE, "Composite glyph record out of range");
            return false;
        }
        // The loop ends on any input: each turn moves at least 6 bytes forward, and a read or step
        // past the end fails.
        if (!(flags & kMoreComponents)) return true;
    }
}

// State of one recursive walk. The path holds only the composites between the starting glyph and
// the current one, so it detects cycles but lets siblings share a component. The count goes up at
// each visit, repeats included. A walk that failed must not be reused, since its path is not
// unwound.
struct Walk {
    Walk(const Source& s, std::vector<GlyphSubsetData>* r) : source(s), records(r) {}
    const Source& source;
    std::vector<GlyphSubsetData>* records;  // none: only count
    int64_t count = 0;
    std::vector<uint16_t> path;  // the composite glyphs being walked
};

// Adds the record of a character (or of a component, keyed by its source
// glyph) and, recursively, of its components.
int addGlyph(Walk* w, uint32_t key, uint16_t glyph, bool isComponent) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!glyphBytes(w->source, glyph, &data, &length)) return kvnErrorOr(KVN_ERR_RANGE);
    std::vector<std::pair<uint16_t, uint32_t>> components;
    int16_t contours = 0;
    // Data shorter than the 10-byte glyph header are taken as having no components, and are still
    // recorded as they stand.
    if (length >= 10) {
        DPFontBytes{data, length}.s16(0, &contours);
        if (contours < 0 && !readComponents(data, length, &components))
            return kvnErrorOr(KVN_ERR_RANGE);
    }
    w->count++;
    if (w->records) {
        GlyphSubsetData r{};
        r.key = key;
        r.sourceGlyph = glyph;
        // The outline is copied because the build rewrites component indexes inside it, and the
        // source program must stay unchanged.
        r.outline.assign(data, data + length);
        glyphMetrics(w->source, glyph, &r.advance, &r.lsb);
        r.components = components;
        r.isComponent = isComponent ? 1 : 0;
        w->records->push_back(std::move(r));
    }
    // Simple glyphs return before the cycle and depth tests, so the depth limit counts composites
    // only.
    if (components.empty()) return 0;
    // A composite that uses glyph 7 twice passes, because 7 has left the path before its second
    // visit. Glyph 7 reaching itself through glyph 9 is caught here and ends the recursion.
    if (std::find(w->path.begin(), w->path.end(), glyph) != w->path.end())
        return KVN_FAIL(KVN_ERR_RANGE, "Composite glyph %u refers to itself", unsigned(glyph));
    if (int(w->path.size()) >= kMaxComponentDepth)
        return KVN_FAIL(KVN_ERR_RANGE, "Composite glyph %u nests too deep", unsigned(glyph));
    w->path.push_back(glyph);
    // A component is keyed by its own source glyph, which is the key that componentIndex later
    // searches for.
    for (const auto& c : components)
        if (int rc = addGlyph(w, c.first, c.first, true)) return rc;
    w->path.pop_back();
    return 0;
}

// Character records before component records of the same key.
bool compareSubsetGlyphs(const GlyphSubsetData& a, const GlyphSubsetData& b) {
    // Character keys and source glyph indexes are separate number ranges that may collide.
    // Character 65 and component glyph 65 become neighbours, told apart by isComponent. The binary
    // search in componentIndex needs this same order.
    if (a.key != b.key) return a.key < b.key;
    return a.isComponent < b.isComponent;
}

// How many records a character needs beyond its own: the walk of
// dpLoadSubSettedCharStrings without copying.
int64_t countSubsetGlyphs(const Source& source, uint16_t glyph) {
    // The glyph stands in for the key, which does not matter because nothing is recorded. A failed
    // walk gives -1 and leaves its error set for the caller.
    Walk w{source, nullptr};
    if (addGlyph(&w, glyph, glyph, false)) return -1;
    return w.count - 1;
}

// Adds the records of one character and its components.
int dpLoadSubSettedCharStrings(const Source& source, const DPSubsetCharacter& c,
                               std::vector<GlyphSubsetData>* records) {
    Walk w{source, records};
    return addGlyph(&w, c.key, c.glyph, false);
}

}  // namespace

bool readFontTable(const uint8_t* program, size_t length, const char* tag,
                   std::vector<uint8_t>* out, uint32_t* unpadded) {
    out->clear();
    *unpadded = 0;
    std::vector<DPTTTable> tables;
    {
        KVNErrorKeeper kept;
        if (dpTrueTypeReadDirectory(program, length, 4, &tables)) {
            kvnErrorClear();  // a program without a directory has no such table
            return false;
        }
    }
    const DPTTTable* t = dpTrueTypeFindTable(tables, tag);
    // The build tells a missing table from a damaged one by whether an error code is set after a
    // false return, so nothing may be recorded here.
    if (!t) return false;
    if (!DPFontBytes{program, length}.has(t->offset, t->length)) {
        KVN_FAIL(KVN_ERR_RANGE, "Table '%s' lies outside the font program", tag);
        return false;
    }
    // A 54-byte table comes back as 56 bytes with 54 as its unpadded length. The directory needs
    // the second number, the file layout the first.
    out->assign(program + t->offset, program + t->offset + t->length);
    *unpadded = t->length;
    while (out->size() % 4) out->push_back(0);
    return true;
}

namespace {

// Three parallel lists with one entry per segment, in ascending code order. A code's glyph is the
// code plus idDelta, modulo 65536.
struct Format4 {
    std::vector<uint16_t> startCode, endCode, idDelta;
};

void writeFormat4Subtable(const Format4& f, std::vector<uint8_t>* out) {
    uint32_t segCount = uint32_t(f.startCode.size());
    uint32_t power, log2;
    powerBelow(segCount, &power, &log2);
    uint32_t searchRange = 2 * power;
    put16(out, 4);
    // 16 bytes of fixed fields plus four 16-bit values per segment. Three segments make 40 bytes,
    // with search range 4, selector 1 and range shift 2.
    put16(out, 16 + 8 * segCount);
    put16(out, 0);
    put16(out, 2 * segCount);
    put16(out, searchRange);
    put16(out, log2);
    put16(out, 2 * segCount - searchRange);
    for (uint16_t v : f.endCode) put16(out, v);
    put16(out, 0);
    for (uint16_t v : f.startCode) put16(out, v);
    for (uint16_t v : f.idDelta) put16(out, v);
    // Zero range offsets tell the reader to use the delta alone, so no glyph index array follows.
    for (uint32_t i = 0; i < segCount; i++) put16(out, 0);
}

void writeFormat0Subtable(const std::vector<uint16_t>& map, std::vector<uint8_t>* out) {
    put16(out, 0);
    // 6 header bytes and one byte for each of 256 codes. The offsets of the subtables after it
    // count on this fixed size.
    put16(out, 262);
    put16(out, 0);
    // A glyph past 255 cannot be named here: such a code reads as .notdef
    // rather than as whichever glyph its low byte names.
    for (uint32_t c = 0; c < 256; c++)
        out->push_back(c < map.size() && map[c] <= 255 ? uint8_t(map[c]) : 0);
}

}  // namespace

int dpFontFileWriteFormat4Table(const std::vector<uint16_t>& map, uint32_t largest,
                                const DPTTSubsetOptions* options, std::vector<uint8_t>* out) {
    out->clear();
    DPTTSubsetOptions none{};
    const DPTTSubsetOptions& o = options ? *options : none;
    // 0xFFFF is kept for the closing segment that format 4 requires.
    largest = std::min<uint32_t>(largest, 0xFFFE);
    if (map.size() <= largest) return KVN_FAIL(KVN_ERR_RANGE, "cmap array shorter than its codes");
    bool custom = o.encodingKind == 6 && largest <= 255;
    uint32_t base = custom ? 0xF000 : 0;
    Format4 f;
    bool open = false;
    uint32_t start = 0;
    for (uint32_t c = 0; c <= largest; c++) {
        uint16_t g = map[c];
        // A code whose glyph is 0 normally gets no segment, and a reader then falls back to glyph
        // 0. Code 0 is the exception when codeZeroUsed asks for it to be listed.
        bool starts = g != 0 || (c == 0 && o.codeZeroUsed);
        // A segment grows while glyphs rise in step with codes. Codes 65, 66, 67 with glyphs 3, 4,
        // 5 form one segment with delta 3 - 65, stored as 0xFFC2. If code 68 has glyph 9, it opens
        // a new one.
        if (open && g != 0 && uint32_t(g) == uint32_t(map[start]) + (c - start)) {
            f.endCode.back() = uint16_t(base + c);
            continue;
        }
        open = false;
        if (!starts) continue;
        open = true;
        start = c;
        f.startCode.push_back(uint16_t(base + c));
        f.endCode.push_back(uint16_t(base + c));
        f.idDelta.push_back(uint16_t(g - uint16_t(base + c)));
    }
    // The closing segment maps 0xFFFF to glyph 0.
    f.startCode.push_back(0xFFFF);
    f.endCode.push_back(0xFFFF);
    // 0xFFFF + 1 wraps to 0.
    f.idDelta.push_back(1);

    std::vector<uint8_t> f4, f0;
    writeFormat4Subtable(f, &f4);
    writeFormat0Subtable(map, &f0);
    uint32_t L = uint32_t(f4.size());
    put16(out, 0);
    // Writes the subtable count and the encoding records: platform, encoding, and offset from the
    // start of the cmap table. The lists below are in ascending platform and encoding order, as
    // the format requires.
    auto records = [&](std::initializer_list<std::array<uint32_t, 3>> list) {
        put16(out, uint32_t(list.size()));
        for (const auto& r : list) {
            put16(out, r[0]);
            put16(out, r[1]);
            put32(out, r[2]);
        }
    };
    if (o.forced) {
        // Subtables begin after the 4-byte header and 8 bytes per record, so at 12, 20 or 28 for
        // one, two or three records. The appends after each list must follow the order of its
        // offsets.
        records({{1, 0, 12}});
        out->insert(out->end(), f0.begin(), f0.end());
    } else if (largest > 255) {
        records({{0, 3, 20}, {3, 1, 20 + L}});
        out->insert(out->end(), f4.begin(), f4.end());
        out->insert(out->end(), f4.begin(), f4.end());
    } else if (custom) {
        // 282 is 20 + 262, just past the format-0 subtable.
        records({{1, 0, 20}, {3, 0, 282}});
        out->insert(out->end(), f0.begin(), f0.end());
        out->insert(out->end(), f4.begin(), f4.end());
    } else {
        records({{0, 3, 28}, {1, 0, 28 + L}, {3, 1, 28 + L + 262}});
        out->insert(out->end(), f4.begin(), f4.end());
        out->insert(out->end(), f0.begin(), f0.end());
        out->insert(out->end(), f4.begin(), f4.end());
    }
    return 0;
}

int dpTrueTypeBuildSubset(const uint8_t* program, size_t length, const DPSubsetCharacter* chars,
                          int32_t count, const DPTTSubsetOptions* options, DPTTSubsetResult* out) {
    *out = DPTTSubsetResult{};
    DPTTSubsetOptions none{};
    const DPTTSubsetOptions& o = options ? *options : none;
    if (!program || !chars || count <= 0)
        return KVN_FAIL(KVN_ERR_INVALID_DATA, "NULL char string pointer");
    Source s;
    if (int rc = readSource(program, length, &s)) return rc;

    // Records: .notdef, then each character with its components.
    std::vector<GlyphSubsetData> records;
    {
        Walk w{s, &records};
        // .notdef is walked first, so record 0 is its own record and any components come after it.
        if (int rc = addGlyph(&w, 0, 0, false)) return rc;
        records[0].isNotdef = 1;
        if (o.emptyNotdef) {
            // Without an outline .notdef refers to no components, so their records are dropped as
            // well. Its advance and side bearing remain.
            records.resize(1);
            records[0].outline.clear();
            records[0].components.clear();
        }
    }
    // A character without a glyph of its own shows .notdef, which every
    // key without a record of its own reaches: a copy of it per such
    // character would only swell the program.
    int64_t total = int64_t(records.size());
    for (int32_t i = 0; i < count; i++) {
        if (chars[i].glyph == 0) continue;
        // A first walk without copying finds the total and stops on a damaged glyph before any
        // character's outline is copied.
        int64_t more = countSubsetGlyphs(s, chars[i].glyph);
        if (more < 0) return kvnErrorOr(KVN_ERR_RANGE);
        total += 1 + more;
    }
    // The reservation is only a hint, capped at 2^20 records; the vector still grows past it if
    // needed.
    records.reserve(size_t(std::min<int64_t>(total, 1 << 20)));
    for (int32_t i = 0; i < count; i++)
        if (chars[i].glyph != 0)
            if (int rc = dpLoadSubSettedCharStrings(s, chars[i], &records)) return rc;

    // Sort by key, characters first; drop repeats after the first two.
    std::stable_sort(records.begin(), records.end(), compareSubsetGlyphs);
    std::vector<GlyphSubsetData> kept;
    kept.reserve(records.size());
    for (size_t i = 0; i < records.size(); i++) {
        // The first two records are kept even when their keys agree, because .notdef and a real
        // character of key 0 may both be there. The stable sort leaves .notdef, added first, at
        // index 0. Keys 0, 0, 65, 65 become 0, 0, 65.
        if (kept.size() >= 2 && records[i].key == kept.back().key &&
            records[i].isComponent == kept.back().isComponent)
            continue;
        kept.push_back(std::move(records[i]));
    }
    if (kept.size() > 0xFFFF) return KVN_FAIL(KVN_ERR_RANGE, "Subset needs more than 65535 glyphs");
    uint32_t glyphCount = uint32_t(kept.size());

    // Components point at the new index of their component record.
    auto componentIndex = [&](uint16_t source) -> int64_t {
        // The probe is marked as a component, so the search passes a character record of the same
        // key and lands on the component record.
        GlyphSubsetData probe{};
        probe.key = source;
        probe.isComponent = 1;
        auto it = std::lower_bound(kept.begin(), kept.end(), probe, compareSubsetGlyphs);
        if (it != kept.end() && it->key == source && it->isComponent) return it - kept.begin();
        // A component of .notdef's own walk with the key of a character.
        return -1;
    };
    for (GlyphSubsetData& r : kept)
        for (const auto& c : r.components) {
            int64_t at = componentIndex(c.first);
            if (at < 0)
                return KVN_FAIL(KVN_ERR_INTERNAL, "Component glyph %u lost", unsigned(c.first));
            if (uint64_t(c.second) + 2 > r.outline.size())
                return KVN_FAIL(KVN_ERR_RANGE, "Composite glyph record out of range");
            // The new index always fits the 16-bit field, because the number of kept records was
            // limited above.
            store16(r.outline.data() + c.second, uint32_t(at));
        }

    // Key to new glyph: character records only.
    uint32_t largest = 0;
    for (const GlyphSubsetData& r : kept)
        if (!r.isComponent) largest = std::max(largest, r.key);
    out->keyToGlyph.assign(std::max<size_t>(256, size_t(largest) + 1), 0);
    // 1 means that no real character has claimed the key yet. .notdef claims key 0 but leaves the
    // mark set, so a character of key 0 at index 1 replaces it; later records of that key do not.
    std::vector<uint8_t> byNotdef(out->keyToGlyph.size(), 1);
    for (uint32_t i = 0; i < glyphCount; i++) {
        const GlyphSubsetData& r = kept[i];
        if (r.isComponent) continue;
        if (byNotdef[r.key]) {
            out->keyToGlyph[r.key] = uint16_t(i);
            byNotdef[r.key] = r.isNotdef;
        }
    }

    // glyf and loca.
    std::vector<uint8_t> glyf, loca;
    std::vector<uint32_t> offsets;
    for (const GlyphSubsetData& r : kept) {
        offsets.push_back(uint32_t(glyf.size()));
        glyf.insert(glyf.end(), r.outline.begin(), r.outline.end());
        // Glyphs stay at even offsets so that short offsets can name them.
        if (glyf.size() % 2) glyf.push_back(0);
    }
    // The extra last offset gives the end of the final glyph.
    offsets.push_back(uint32_t(glyf.size()));
    int16_t locFormat = s.locFormat;
    // A short entry holds at most 0xFFFF, which names byte 0x1FFFE. Larger glyph data need long
    // offsets whatever the source used.
    if (glyf.size() > 0x1FFFE) locFormat = 1;
    for (uint32_t v : offsets) {
        if (locFormat)
            put32(&loca, v);
        else
            put16(&loca, v / 2);
    }
    // An odd number of 2-byte entries is filled up to a multiple of 4 bytes.
    if (!locFormat && offsets.size() % 2) put16(&loca, 0);

    std::vector<uint8_t> hmtx;
    // Each glyph gets a full pair, which is why hhea's metric count is later set to the glyph
    // count.
    for (const GlyphSubsetData& r : kept) {
        put16(&hmtx, r.advance);
        put16(&hmtx, uint16_t(r.lsb));
    }

    // The tables in slot order, with their unpadded lengths.
    std::vector<uint8_t> slots[kSlotCount];
    uint32_t lengths[kSlotCount] = {};
    bool present[kSlotCount] = {};
    for (int i = 0; i < kSlotCount; i++) {
        const char* tag = kSlotTags[i];
        std::vector<uint8_t>& t = slots[i];
        present[i] = true;  // made here (glyf may be empty), or copied below
        if (!strcmp(tag, "cmap")) {
            if (int rc = dpFontFileWriteFormat4Table(out->keyToGlyph, largest, &o, &t)) return rc;
            lengths[i] = uint32_t(t.size());
        } else if (!strcmp(tag, "glyf")) {
            t = glyf;
            lengths[i] = uint32_t(t.size());
        } else if (!strcmp(tag, "loca")) {
            t = loca;
            lengths[i] = uint32_t(t.size());
        } else if (!strcmp(tag, "hmtx")) {
            t = hmtx;
            lengths[i] = uint32_t(t.size());
        } else {
            if (!readFontTable(program, length, tag, &t, &lengths[i])) {
                // An error code here means a damaged table and ends the build; without one the
                // table is simply absent, and its slot stays empty and out of the directory.
                if (kvnErrorCode()) return kvnErrorCode();
                present[i] = false;
                continue;
            }
            if (!strcmp(tag, "post")) {
                // Only the 32-byte header is kept, as version 3, which carries no glyph names;
                // names listed by the old glyph order would no longer fit.
                t.resize(32, 0);
                kvnStore32BE(t.data(), 0x00030000);
                lengths[i] = 32;
            } else if (!strcmp(tag, "hhea")) {
                store16(t.data() + 34, glyphCount);
            } else if (!strcmp(tag, "maxp")) {
                store16(t.data() + 4, glyphCount);
            } else if (!strcmp(tag, "head")) {
                // The checksum adjustment must be zero while the head and whole-file sums are
                // taken. It is filled in at the very end.
                kvnStore32BE(t.data() + 8, 0);
                store16(t.data() + 50, uint32_t(uint16_t(locFormat)));
            }
        }
        while (t.size() % 4) t.push_back(0);
    }

    // Offset table and directory.
    uint32_t numTables = 0;
    for (int i = 0; i < kSlotCount; i++)
        if (present[i]) numTables++;
    uint32_t power, log2;
    powerBelow(numTables, &power, &log2);
    std::vector<uint8_t>& file = out->program;
    put32(&file, 0x00010000);
    put16(&file, numTables);
    // With 13 tables these fields are 128, 3 and 80.
    put16(&file, 16 * power);
    put16(&file, log2);
    put16(&file, 16 * numTables - 16 * power);
    uint32_t offset = 12 + 16 * numTables;
    size_t headAt = 0;
    for (int i = 0; i < kSlotCount; i++) {
        if (!present[i]) continue;
        file.insert(file.end(), kSlotTags[i], kSlotTags[i] + 4);
        // The checksum covers the unpadded length, which gives the same sum as the padded bytes
        // because the padding is zero. The offset, in contrast, advances by the padded size.
        put32(&file, tableChecksum(slots[i].data(), lengths[i]));
        put32(&file, offset);
        put32(&file, lengths[i]);
        if (!strcmp(kSlotTags[i], "head")) headAt = offset;
        offset += uint32_t(slots[i].size());
    }
    // Bodies follow in the order used for the directory offsets. Absent slots are empty and add
    // nothing.
    for (int i = 0; i < kSlotCount; i++) file.insert(file.end(), slots[i].begin(), slots[i].end());
    if (!headAt) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "head table buffer not allocated");
    // With the adjustment still zero, the difference makes the finished file sum to 0xB1B0AFBA.
    kvnStore32BE(file.data() + headAt + 8, 0xB1B0AFBAu - tableChecksum(file.data(), file.size()));
    out->glyphCount = int32_t(glyphCount);
    out->tableCount = int32_t(numTables);
    return 0;
}
