// TrueType and OpenType program reader: the tables of a program held in
// memory become the TrueType data of a raw font. The program is read from
// its stream once; every count and offset is checked against its length.
#include "dpd/font/program/dptruetype.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfontbytes.h"
#include "dpd/font/program/dpfontprogtables.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

// Programs larger than this are not read (no table may start above 100 MiB).
constexpr uint64_t kMaxProgram = 128ull << 20;

using Bytes = DPFontBytes;

// Records the general parse error and hands back its code, so an int function can return the call
// directly; functions that answer a pointer call it and then return null themselves.
int parseFail() { return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file"); }

// A table's window, or false when it lies outside the data or starts above
// the offset limit.
bool tableWindow(const Bytes& b, const DPTTTable* t, Bytes* out) {
    // Callers pass the result of dpTrueTypeFindTable straight in, so a table the directory doesn't
    // list arrives here as null and counts as absent.
    if (!t) return false;
    if (t->offset > kDpTTMaxTableOffset) {
        fprintf(stderr, "Bogus table size in font: %u bytes\n", unsigned(t->offset));
        return false;
    }
    // The start has to lie within the data before the subtraction below, which would otherwise
    // wrap to a huge length.
    if (!b.has(t->offset, 0)) return false;
    // A length that runs past the end is cut, not refused: a table claiming 1000 bytes with 600
    // left gives a window of 600. Callers therefore check their reads against the window and not
    // against the directory's length.
    uint64_t len = std::min<uint64_t>(t->length, b.n - t->offset);
    *out = Bytes{b.p + t->offset, size_t(len)};
    return true;
}

// Table-cache files: read when present and of the right size, written
// beside their name and renamed afterwards.
bool readCache(const char* prefix, const char* name, void* out, size_t size) {
    // A null prefix turns caching off; otherwise the file name is the prefix with the table name
    // appended, with no separator added.
    if (!prefix) return false;
    std::string path = std::string(prefix) + name;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    KVN_ON_EXIT { fclose(f); };
    // The size must match exactly. For loca this ties the file to the glyph count: 100 glyphs need
    // 101 offsets, or 404 bytes, and any other size sends the caller back to the program's own
    // table. The last seek rewinds for the read.
    if (fseek(f, 0, SEEK_END) != 0 || ftell(f) != long(size) || fseek(f, 0, SEEK_SET) != 0)
        return false;
    return fread(out, 1, size, f) == size;
}

// Writing the cache is optional work: a failure is dropped without an error, and the load goes on
// with the values already in memory.
void writeCache(const char* prefix, const char* name, const void* data, size_t size) {
    if (!prefix) return;
    std::string path = std::string(prefix) + name;
    char tmp[512];
    FILE* f = kvnTempFileBeside(path.c_str(), tmp);
    if (!f) return;
    bool ok = fwrite(data, 1, size, f) == size;
    // The close counts as part of the write, because buffered bytes may fail only when they are
    // flushed. A file that failed here must not be renamed into place.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp, path.c_str()) != 0) unlink(tmp);
}

// cmap subtables. Each answers false when the subtable is short or bad.
bool cmapFormat0(DPTrueTypeData* tt, const Bytes& s) {
    // The subtable's length field only has to be non-zero; what is required is that the 256 glyph
    // bytes after the 6-byte header are present.
    uint16_t length;
    if (!s.u16(2, &length) || length == 0 || !s.has(6, 256)) return false;
    // The table has at least 256 entries, so the loop below stays inside it even for a font with
    // few glyphs. Entries from 256 upwards stay at glyph 0.
    tt->direct.assign(std::max<int32_t>(256, tt->glyphCount), 0);
    for (int c = 0; c < 256; c++) tt->direct[c] = s.p[6 + c];
    return true;
}

bool cmapFormat2(DPTrueTypeData* tt, const Bytes& s) {
    uint16_t length;
    if (!s.u16(2, &length) || !s.has(6, 512)) return false;
    // A key is a subheader's index times 8, so the largest key tells how many subheaders to read:
    // a largest key of 16 means indexes 0 to 2, hence 16 / 8 + 1 = 3 subheaders.
    int maxKey = 0;
    for (int i = 0; i < 256; i++) {
        s.u16(6 + 2 * i, &tt->subHeaderKeys[i]);
        maxKey = std::max<int>(maxKey, tt->subHeaderKeys[i]);
    }
    size_t count = size_t(maxKey / 8 + 1);
    uint64_t at = 6 + 512;
    if (!s.has(at, count * 8)) return false;
    tt->subHeaders.resize(count);
    for (size_t i = 0; i < count; i++) {
        DPTTSubHeader& h = tt->subHeaders[i];
        s.u16(at, &h.firstCode);
        s.u16(at + 2, &h.entryCount);
        s.s16(at + 4, &h.idDelta);
        s.u16(at + 6, &h.idRangeOffset);
        at += 8;
    }
    // The glyph index array has no count of its own; it fills what is left of the subtable. The
    // declared length is cut to the bytes present, and a length that ends before this point leaves
    // the array empty.
    uint64_t end = std::min<uint64_t>(length, s.n);
    for (; at + 2 <= end; at += 2) {
        uint16_t g;
        s.u16(at, &g);
        tt->glyphIndexArray.push_back(g);
    }
    return true;
}

bool cmapFormat4(DPTrueTypeData* tt, const Bytes& s) {
    uint16_t length, segX2;
    // The header stores twice the segment count, hence the halving below.
    if (!s.u16(2, &length) || !s.u16(6, &segX2)) return false;
    int32_t seg = segX2 / 2;
    uint64_t at = 14;
    // Four arrays of 2 bytes per segment plus the 2-byte pad must fit after the 14-byte header: 3
    // segments need 3 * 8 + 2 = 26 bytes. Once this holds, the reads of the first three arrays
    // need no checks.
    if (seg == 0 || !s.has(at, uint64_t(seg) * 8 + 2)) return false;
    tt->endCount.resize(seg);
    tt->startCount.resize(seg);
    tt->idDelta.resize(seg);
    for (int32_t i = 0; i < seg; i++) s.u16(at + 2 * i, &tt->endCount[i]);
    at += 2 * uint64_t(seg) + 2;  // reservedPad
    for (int32_t i = 0; i < seg; i++) s.u16(at + 2 * i, &tt->startCount[i]);
    at += 2 * uint64_t(seg);
    for (int32_t i = 0; i < seg; i++) s.s16(at + 2 * i, &tt->idDelta[i]);
    at += 2 * uint64_t(seg);
    // idRangeOffset and glyphIdArray together, to the end of the subtable;
    // a short table leaves zeros.
    uint64_t end = std::max<uint64_t>(length, at);
    // The end was raised to at least the current position, so a length that is too small gives 0
    // words here instead of a wrapped count.
    size_t words = size_t((end - at) / 2);
    // There is at least one word for each segment, so every segment has an idRangeOffset entry
    // even when the declared length stops short.
    words = std::max<size_t>(words, size_t(seg));
    tt->rangeArray.assign(words, 0);
    bool shortRead = false;
    for (size_t i = 0; i < words; i++)
        if (!s.u16(at + 2 * i, &tt->rangeArray[i])) shortRead = true;
    if (shortRead) fprintf(stderr, "Badly formed trutype font CMAP table\n");
    // Only the count drops. The arrays keep the closing segment's entries, so in rangeArray the
    // glyph ids still begin after the original number of idRangeOffset words, not after segCount.
    if (seg > 0 && tt->startCount[seg - 1] == 0xFFFF) seg--;  // the closing segment
    tt->segCount = seg;
    // Overlapping segments of a damaged table could repeat codes without
    // end: the list holds at most as many entries as there are codes.
    for (int32_t i = 0; i < seg; i++)
        for (uint32_t c = tt->startCount[i]; c <= tt->endCount[i] && tt->codes.size() < 0x10000;
             c++)
            tt->codes.push_back(c);
    return true;
}

bool cmapFormat6(DPTrueTypeData* tt, const Bytes& s, bool single) {
    uint16_t first, count;
    if (!s.u16(6, &first) || !s.u16(8, &count)) return false;
    if (!s.has(10, uint64_t(count) * 2)) return false;  // ends early
    // A single subtable whose codes reach past the glyph count gets a table
    // long enough for all its codes; the glyph count stays maxp's, which
    // loca and hmtx are sized by.
    int32_t size = tt->glyphCount;
    // With first code 100, 50 codes and 120 glyphs, a single subtable gets 100 + 50 + 1 = 151
    // entries, enough for its last code, 149.
    if (single && int32_t(first) + count > tt->glyphCount) size = int32_t(first) + count + 1;
    tt->direct.assign(size_t(std::max(size, 0)), 0);
    for (int32_t i = 0; i < count; i++) {
        int32_t code = int32_t(first) + i;
        // Without the enlargement, codes at or above the glyph count are dropped: in the same
        // example with several cmap records, codes 100 to 119 are stored and 120 to 149 are not.
        if (code >= size) break;
        s.u16(10 + 2 * uint64_t(i), &tt->direct[code]);
    }
    return true;
}

bool cmapFormat12(DPTrueTypeData* tt, const Bytes& s) {
    uint32_t length, groups;
    if (!s.u32(4, &length) || !s.u32(12, &groups)) return false;
    // The group count is checked by division, so a huge count can't overflow a product. A length
    // of 40 leaves room for (40 - 16) / 12 = 2 groups.
    uint64_t room = std::min<uint64_t>(length, s.n);
    if (room < 16 || groups > (room - 16) / 12) return false;
    // Highest code any group ends at, capped at 0xFFFF. It sizes the direct table, so codes beyond
    // the 16-bit range are left out and the table holds at most 65536 entries.
    uint32_t top = 0;
    for (uint32_t g = 0; g < groups; g++) {
        uint32_t end;
        s.u32(16 + 12 * uint64_t(g) + 4, &end);
        top = std::max(top, std::min<uint32_t>(end, 0xFFFF));
    }
    tt->direct.assign(size_t(top) + 1, 0);
    // Overlapping groups could make the fill quadratic; walking the groups
    // backwards and skipping codes a later group already set keeps the last
    // group's glyph and writes each code once. next[c] leads to the first
    // unset code at or after c (path-halved).
    std::vector<uint32_t> next(size_t(top) + 2);
    // Each code starts as its own next unset code. The extra entry at top + 1 is never set, so a
    // search that runs off the end stops there and the fill loop ends.
    for (size_t c = 0; c < next.size(); c++) next[c] = uint32_t(c);
    // Follows the links to the first code still free, shortening the path on the way so that later
    // searches over the same stretch are quick.
    auto unset = [&](uint32_t c) {
        while (next[c] != c) {
            next[c] = next[next[c]];
            c = next[c];
        }
        return c;
    };
    for (uint32_t g = groups; g-- > 0;) {
        uint32_t start, end, glyph;
        uint64_t at = 16 + 12 * uint64_t(g);
        s.u32(at, &start);
        s.u32(at + 4, &end);
        s.u32(at + 8, &glyph);
        // This also keeps the start inside next, which has no entries beyond top + 1.
        if (start > top) continue;
        uint32_t last = std::min(end, top);
        // A group whose end lies before its start writes nothing, since the search never answers a
        // code below the one it was given.
        for (uint32_t c = unset(start); c <= last; c = unset(c + 1)) {
            // Glyphs run on with the codes: a group starting at code 65 with glyph 10 gives code
            // 67 glyph 12. The result is cut to 16 bits.
            tt->direct[c] = uint16_t(glyph + (c - start));
            next[c] = c + 1;
        }
    }
    return true;
}

// Empties what the format readers fill. They may store part of a subtable before they find it
// short, and without this those leftovers would mix with the next subtable tried. The record list
// and the chosen platform are not touched.
void clearSubtable(DPTrueTypeData* tt) {
    tt->direct.clear();
    tt->endCount.clear();
    tt->startCount.clear();
    tt->idDelta.clear();
    tt->rangeArray.clear();
    tt->codes.clear();
    tt->segCount = 0;
    tt->subHeaders.clear();
    tt->glyphIndexArray.clear();
    memset(tt->subHeaderKeys, 0, sizeof tt->subHeaderKeys);
}

bool readSubtable(DPTrueTypeData* tt, const Bytes& cmap, const DPTTCmapRecord& r, bool single) {
    if (!cmap.has(r.offset, 2)) return false;
    // The window runs from the subtable's start to the end of the whole cmap table, as the length
    // field's place depends on the format; each reader applies its own length.
    Bytes s{cmap.p + r.offset, cmap.n - r.offset};
    uint16_t format;
    s.u16(0, &format);
    clearSubtable(tt);
    bool ok = false;
    switch (format) {
    case 0: ok = cmapFormat0(tt, s); break;
    case 2: ok = cmapFormat2(tt, s); break;
    case 4: ok = cmapFormat4(tt, s); break;
    case 6: ok = cmapFormat6(tt, s, single); break;
    case 12: ok = cmapFormat12(tt, s); break;
    default: break;  // 8, 10, 13, 14 and unknown formats are not read
    }
    if (!ok) {
        clearSubtable(tt);
        return false;
    }
    tt->format = format;
    return true;
}

// Chooses and reads a subtable; 0 (also for a font without cmap records)
// or error 36 when every record failed.
int readCmap(DPTrueTypeData* tt, const Bytes& cmap) {
    uint16_t count;
    // A cmap too short for its header is treated like one without records, and the font loads
    // without a character map.
    if (!cmap.u16(2, &count)) return 0;
    count = std::min<uint16_t>(count, 100);
    for (uint16_t i = 0; i < count; i++) {
        uint16_t p, e;
        uint32_t off;
        // A truncated record list keeps the records read so far.
        if (!cmap.u16(4 + 8 * i, &p) || !cmap.u16(6 + 8 * i, &e) || !cmap.u32(8 + 8 * i, &off))
            break;
        tt->cmapRecords.push_back({uint8_t(p), uint8_t(e), 0, off});
    }
    auto& recs = tt->cmapRecords;
    if (recs.empty()) return 0;
    // Each round either succeeds or marks one record as tried, so the loop ends after at most one
    // round per record.
    for (;;) {
        // Order of choice: platform 3 encoding 1 at once, then platform 0, then 3/0, then 1/0. For
        // platform 0 and 3/0 a later record replaces an earlier one, while the first 1/0 is kept.
        // Records 0/3, 1/0 and 3/1 are thus tried as 3/1, 0/3, 1/0.
        int chosen = -1;
        for (size_t i = 0; i < recs.size(); i++) {
            const DPTTCmapRecord& r = recs[i];
            if (r.tried) continue;
            if (r.platform == 3 && r.encoding == 1) {
                chosen = int(i);
                break;
            }
            if (r.platform == 0)
                chosen = int(i);
            else if (r.platform == 3 && r.encoding == 0) {
                if (chosen < 0 || recs[chosen].platform != 0) chosen = int(i);
            } else if (r.platform == 1 && r.encoding == 0 && chosen < 0)
                chosen = int(i);
        }
        if (chosen < 0) {
            // When no preferred record is left, the last one in the list is the final resort,
            // whatever its platform; once it too has failed, the cmap is given up.
            if (recs.back().tried) return parseFail();
            chosen = int(recs.size() - 1);
        }
        // The last argument tells the format 6 reader that this is the font's only record, which
        // lets it store codes beyond the glyph count.
        if (readSubtable(tt, cmap, recs[chosen], recs.size() == 1)) {
            tt->platform = recs[chosen].platform;
            tt->encoding = recs[chosen].encoding;
            tt->macCmap = tt->platform == 1 && tt->encoding == 0;
            return 0;
        }
        recs[chosen].tried = 1;
    }
}

// post: format-1 flag or format-2 names.
void readPost(DPTrueTypeData* tt, const Bytes& post) {
    uint32_t format;
    if (!post.u32(0, &format)) return;
    if (format == 0x00010000) {
        tt->postFormat1 = 1;
        return;
    }
    if (format != 0x00020000) return;  // 2.5, 3.0 and 4.0 give no names
    uint16_t numGlyphs;
    if (!post.u16(32, &numGlyphs)) return;
    // Only glyphs the font has are named, so a post table claiming more than maxp can't write past
    // glyphNames.
    size_t n = std::min<size_t>(numGlyphs, size_t(std::max(tt->glyphCount, 0)));
    if (!post.has(34, uint64_t(n) * 2)) return;
    std::vector<uint16_t> index(n);
    uint16_t maxIndex = 0;
    for (size_t i = 0; i < n; i++) {
        post.u16(34 + 2 * i, &index[i]);
        maxIndex = std::max(maxIndex, index[i]);
    }
    // The strings follow the complete index array, so its declared count is used here and not the
    // reduced one: with 300 declared and 200 glyphs in the font they start at 34 + 600 = 634.
    uint64_t at = 34 + 2 * uint64_t(numGlyphs);
    std::vector<std::string> custom;
    // Indexes from 258 refer to the strings, so a largest index of 260 needs 260 - 257 = 3 of
    // them. Reading stops there or at the first truncated string, each being a length byte
    // followed by its text.
    while (maxIndex >= 258 && custom.size() < size_t(maxIndex - 257)) {
        uint8_t len;
        if (!post.u8(at, &len) || !post.has(at + 1, len)) break;
        custom.emplace_back(reinterpret_cast<const char*>(post.p + at + 1), len);
        at += 1 + uint64_t(len);
    }
    // glyphNames will point into these strings, so they are moved to their final place first, and
    // customNames must not be changed while those pointers are in use.
    tt->customNames = std::move(custom);
    // Glyphs without a usable name keep null, as does the one extra entry at the end.
    tt->glyphNames.assign(size_t(std::max(tt->glyphCount, 0)) + 1, nullptr);
    for (size_t i = 0; i < n; i++) {
        uint16_t k = index[i];
        if (k < 258)
            tt->glyphNames[i] = kDpMacGlyphNames[k];
        else if (size_t(k - 258) < tt->customNames.size())
            tt->glyphNames[i] = tt->customNames[k - 258].c_str();
    }
}

// Fills the data in a fixed order, since later tables rest on earlier ones: head gives the loca
// format and the metric scale, maxp the glyph count for cmap, loca and post, and hhea the number
// of hmtx pairs. An error leaves the data half filled, and dpTrueTypeParse then frees it.
int loadTables(DPTrueTypeData* tt, const char* prefix) {
    Bytes b{tt->program.data(), tt->program.size()};
    Bytes t{};
    // head
    uint8_t head[52];
    bool haveHead = readCache(prefix, "head", head, sizeof head);
    // A program without a head table goes on with the defaults; one whose head is present but
    // shorter than 52 bytes fails.
    if (!haveHead && dpTrueTypeFindTable(tt->tables, "head")) {
        if (!tableWindow(b, dpTrueTypeFindTable(tt->tables, "head"), &t) || !t.has(0, 52))
            return parseFail();
        memcpy(head, t.p, 52);
        haveHead = true;
        writeCache(prefix, "head", head, sizeof head);
    }
    if (haveHead) {
        // The cache holds the table's raw big-endian bytes, so both sources are decoded by the
        // same code.
        Bytes h{head, sizeof head};
        uint32_t v, r;
        uint16_t upem;
        h.u32(0, &v);
        h.u32(4, &r);
        // Both versions are 16.16 fixed point: 0x00010000 becomes 1.0.
        tt->version = float(int32_t(v)) / 65536.f;
        tt->fontRevision = float(int32_t(r)) / 65536.f;
        h.u16(18, &upem);
        // Font units per thousandth of an em, by which the metrics are divided later: 2048 units
        // per em give 2.048, and an advance of 1024 becomes 500. A zero value gives 1, which
        // avoids a division by zero.
        tt->scale = upem ? float(upem) / 1000.f : 1.f;
        h.s16(36, &tt->xMin);
        h.s16(38, &tt->yMin);
        h.s16(40, &tt->xMax);
        h.s16(42, &tt->yMax);
        h.s16(50, &tt->indexToLocFormat);
    }
    // maxp
    int32_t cached = 0;
    if (readCache(prefix, "maxp", &cached, sizeof cached) && cached > 0 && cached <= 0xFFFF)
        tt->glyphCount = cached;
    else if (tableWindow(b, dpTrueTypeFindTable(tt->tables, "maxp"), &t)) {
        uint16_t n = 0;
        // A maxp that lists no glyphs is an error, whereas a missing one is let through, as loca
        // can still supply the count.
        if (!t.u16(4, &n) || n == 0)
            return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file: no glyphs in maxp");
        tt->glyphCount = n;
        writeCache(prefix, "maxp", &tt->glyphCount, sizeof tt->glyphCount);
    }
    // cmap
    if (tableWindow(b, dpTrueTypeFindTable(tt->tables, "cmap"), &t)) {
        if (int err = readCmap(tt, t)) return err;
    }
    // loca
    const DPTTTable* glyf = dpTrueTypeFindTable(tt->tables, "glyf");
    const DPTTTable* locaTable = dpTrueTypeFindTable(tt->tables, "loca");
    bool longLoca = tt->indexToLocFormat != 0;
    // Glyph data must start inside glyf as the program holds it.
    Bytes glyfBytes{};
    // Zero when glyf is absent or outside the program, which makes the check below refuse every
    // offset.
    uint64_t glyfLen = glyf && tableWindow(b, glyf, &glyfBytes) ? glyfBytes.n : 0;
    std::vector<int32_t> offsets;
    if (tt->glyphCount > 0) {
        // One entry more than there are glyphs, because each glyph ends where the next one starts.
        // The cache file must have this same size to be accepted.
        offsets.resize(size_t(tt->glyphCount) + 1);
        if (!readCache(prefix, "loca", offsets.data(), offsets.size() * 4)) offsets.clear();
    }
    if (offsets.empty() && locaTable) {
        if (!tableWindow(b, locaTable, &t)) return parseFail();
        // Without maxp the count comes from loca; glyph ids are 16-bit.
        if (tt->glyphCount <= 0)
            tt->glyphCount = int32_t(std::min<size_t>(t.n / (longLoca ? 4 : 2), 0x10000)) - 1;
        // A 10-byte short loca without maxp has 5 offsets and so 4 glyphs; one with a single
        // offset has none and can't be used.
        if (tt->glyphCount <= 0) return parseFail();
        size_t n = size_t(tt->glyphCount) + 1;
        if (!t.has(0, n * (longLoca ? 4 : 2))) return parseFail();
        std::vector<uint32_t> raw(n);
        for (size_t i = 0; i < n; i++) {
            if (longLoca)
                t.u32(4 * i, &raw[i]);
            else {
                uint16_t v;
                t.u16(2 * i, &v);
                // The short format stores half the offset, so a stored 20 means byte 40 of glyf.
                raw[i] = uint32_t(v) * 2;
            }
        }
        offsets.resize(n);
        // A glyph whose next offset is not beyond its own has no outline
        // (equal: empty; smaller: a damaged loca).
        for (size_t i = 0; i < n; i++)
            offsets[i] =
                (i + 1 < n && raw[i + 1] <= raw[i]) || raw[i] > INT32_MAX ? -1 : int32_t(raw[i]);
        // The offsets are cached after the outline check, so empty glyphs come back from the file
        // already marked -1.
        writeCache(prefix, "loca", offsets.data(), offsets.size() * 4);
    }
    if (!offsets.empty()) {
        tt->loca.assign(offsets.begin(), offsets.end() - 1);
        tt->glyphOffsets.assign(tt->loca.size(), 0);
        // Turns each offset into a running record number from 1, and keeps the outline's position
        // in the whole program in glyphOffsets. With glyf at 1000, offsets 0, -1 and 40 become
        // records 1, -1 and 2 at positions 1000, 0 and 1040.
        for (size_t g = 0; g < tt->loca.size(); g++) {
            // Offsets past glyf (read or from a cache file) give no outline.
            if (tt->loca[g] < 0 || !glyf || uint64_t(tt->loca[g]) >= glyfLen) {
                tt->loca[g] = -1;
                continue;
            }
            // This must come before the next line, which replaces the offset with the record
            // number.
            tt->glyphOffsets[g] = glyf->offset + uint32_t(tt->loca[g]);
            tt->loca[g] = ++tt->glyphRecordCount;
        }
        tt->locaCopy = tt->loca;
    }
    // hhea
    int32_t nhm = 1;
    // Without hhea one metric pair is assumed, whose advance then serves all glyphs.
    if (readCache(prefix, "hhea", &cached, sizeof cached))
        nhm = cached;
    else if (dpTrueTypeFindTable(tt->tables, "hhea")) {
        uint16_t v = 0;
        if (!tableWindow(b, dpTrueTypeFindTable(tt->tables, "hhea"), &t) || !t.u16(34, &v))
            return parseFail();
        nhm = v;
        writeCache(prefix, "hhea", &nhm, sizeof nhm);
    }
    // Checked after both sources, so a cached count of zero or less is refused as well.
    if (nhm <= 0) return parseFail();
    tt->numberOfHMetrics = nhm;
    // Still zero when the program has neither maxp nor a loca to count from.
    if (tt->glyphCount <= 0) return parseFail();
    // post
    if (tableWindow(b, dpTrueTypeFindTable(tt->tables, "post"), &t)) readPost(tt, t);
    // hmtx
    if (!tableWindow(b, dpTrueTypeFindTable(tt->tables, "hmtx"), &t)) return parseFail();
    // More pairs than glyphs are ignored, which keeps the fill below within metrics.
    int32_t pairs = std::min(nhm, tt->glyphCount);
    if (!t.has(0, uint64_t(pairs) * 4)) return parseFail();
    tt->metrics.resize(size_t(tt->glyphCount));
    for (int32_t g = 0; g < pairs; g++) {
        uint16_t adv;
        int16_t lsb;
        t.u16(4 * uint64_t(g), &adv);
        t.s16(4 * uint64_t(g) + 2, &lsb);
        tt->metrics[g] = {float(adv) / tt->scale, float(lsb) / tt->scale};
    }
    // Glyphs after the last pair share its advance, cut to a whole number: 1234 units at scale
    // 2.048 make 602.5 and are passed on as 602. Their side bearing is set to 0.
    float last = pairs > 0 ? float(int32_t(tt->metrics[pairs - 1].advance)) : 0.f;
    for (int32_t g = pairs; g < tt->glyphCount; g++) tt->metrics[g] = {last, 0.f};
    tt->loaded = 1;
    return 0;
}

}  // namespace

// Reads the table directory whose table count stands at dirOffset; callers here pass 4, past the
// version tag. On failure the list may hold the entries read before the bad one.
int dpTrueTypeReadDirectory(const uint8_t* data, size_t length, size_t dirOffset,
                            std::vector<DPTTTable>* out) {
    Bytes b{data, length};
    uint16_t count;
    if (!b.u16(dirOffset, &count) || count == 0) return parseFail();
    out->clear();
    // From a count at 4 this gives 4 + 12 - 4 = 12, the first 16-byte entry.
    uint64_t at = dirOffset + 12 - 4;  // after numTables, searchRange, entrySelector, rangeShift
    static const char* const kWhat[] = {"Cannot parse font file1", "Cannot parse font file2",
                                        "Cannot parse font file3", "Cannot parse font file4"};
    for (uint16_t i = 0; i < count; i++, at += 16) {
        DPTTTable t{};
        uint32_t tag;
        // Each of the four messages tells which field of an entry was cut off.
        if (!b.u32(at, &tag)) return KVN_FAIL(KVN_ERR_PARSE, "%s", kWhat[0]);
        if (!b.u32(at + 4, &t.checksum)) return KVN_FAIL(KVN_ERR_PARSE, "%s", kWhat[1]);
        if (!b.u32(at + 8, &t.offset)) return KVN_FAIL(KVN_ERR_PARSE, "%s", kWhat[2]);
        if (!b.u32(at + 12, &t.length)) return KVN_FAIL(KVN_ERR_PARSE, "%s", kWhat[3]);
        // The reads above have shown that these bytes exist, so the copy needs no check of its
        // own.
        memcpy(t.tag, data + at, 4);
        t.tag[4] = 0;
        out->push_back(t);
    }
    return 0;
}

// Compares exactly four bytes, so a tag must be passed with its padding, as in "CFF ". The first
// of several entries with one tag wins; the pointer leads into the given vector and lasts only as
// long as its entries stay put.
const DPTTTable* dpTrueTypeFindTable(const std::vector<DPTTTable>& tables, const char* tag) {
    for (const DPTTTable& t : tables)
        if (memcmp(t.tag, tag, 4) == 0) return &t;
    return nullptr;
}

// Builds the data from a copy of the program, so the caller may drop its bytes afterwards. The
// result is the caller's to free with dpTrueTypeDataFree; null means failure, with the error
// recorded. A null prefix means no table cache.
DPTrueTypeData* dpTrueTypeParse(const uint8_t* data, size_t length, const char* cachePrefix) {
    if (!data || length < 4) {
        parseFail();
        return nullptr;
    }
    auto* tt = new (std::nothrow) DPTrueTypeData;
    if (!tt) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "truetype rawFont");
        return nullptr;
    }
    // Frees the half-built data on every early return below; release hands it to the caller only
    // on success.
    KVNOwned<DPTrueTypeData, dpTrueTypeDataFree> owned(tt);
    // The table readers grow vectors without checking for memory themselves; a failed allocation
    // in any of them ends up here as a recorded error.
    try {
        tt->program.assign(data, data + length);
        if (dpTrueTypeReadDirectory(data, length, 4, &tt->tables)) return nullptr;
        kvnErrorClear();  // the tables are read afresh
        if (loadTables(tt, cachePrefix)) return nullptr;
    } catch (const std::bad_alloc&) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "truetype rawFont");
        return nullptr;
    }
    return owned.release();
}

void dpTrueTypeDataFree(DPTrueTypeData* tt) { delete tt; }

// Copies the CFF table out of an OpenType program into a new buffer that the caller frees. The
// start and length come from the directory, and a length past the end is cut by tableWindow.
KVNBuff* dpTrueTypeExtractCFFData(const uint8_t* data, size_t length) {
    std::vector<DPTTTable> tables;
    if (dpTrueTypeReadDirectory(data, length, 4, &tables)) return nullptr;
    Bytes b{data, length}, t{};
    if (!tableWindow(b, dpTrueTypeFindTable(tables, "CFF "), &t) || t.n == 0) {
        KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file: no CFF table");
        return nullptr;
    }
    // A whole OpenType program in place of bare CFF data is refused, since callers expect the
    // table to start with CFF data.
    if (t.n >= 4 && memcmp(t.p, "OTTO", 4) == 0) {
        KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file: OpenType font inside its CFF table");
        return nullptr;
    }
    KVNBuff* out = kvnBufferCreateX();
    if (!out || kvnBufferAddData(out, t.p, t.n)) {
        kvnBufferFree(out);
        KVN_FAIL(KVN_ERR_NO_MEMORY, "CFF table");
        return nullptr;
    }
    return out;
}

// Collects the stream's data in memory and answers true only when there is some. An empty result
// comes without an error of its own, so callers record one where they need it.
bool dpFontStreamBytes(DPStream* stream, std::vector<uint8_t>* out) {
    out->clear();
    if (!stream) return false;
    KVN_ON_EXIT { dpStreamCloseFeeds(stream); };
    if (dpStreamReset(stream)) kvnErrorTolerate("a stream that cannot be reset is read as it is");
    uint8_t chunk[65536];
    for (;;) {
        int64_t n = dpStreamRead(stream, chunk, sizeof chunk);
        // A read error ends the loop just as the end of data does, and the bytes read so far are
        // kept.
        if (n <= 0) break;
        // Tested before the append, so the vector never grows past the limit.
        if (out->size() + uint64_t(n) > kMaxProgram) {
            KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file: program too large");
            out->clear();
            return false;
        }
        out->insert(out->end(), chunk, chunk + n);
    }
    return !out->empty();
}

// The size is known only once the stream has been read, so the bytes are gathered first and then
// copied into one block. The block belongs to the arena and must not be freed by the caller; on
// failure the length is 0.
uint8_t* loadFontToBuffer(DPStream* stream, KVNChain* arena, uint64_t* length) {
    *length = 0;
    std::vector<uint8_t> all;
    if (!arena || !dpFontStreamBytes(stream, &all)) return nullptr;
    auto* block = static_cast<uint8_t*>(kvnChainAllocr(arena, all.size()));
    if (!block) return nullptr;
    memcpy(block, all.data(), all.size());
    *length = all.size();
    return block;
}

// Same contract as loadFontToBuffer, but for a file; an empty file counts as a failure.
uint8_t* dpFontFileToArena(const char* path, KVNChain* arena, uint64_t* length) {
    *length = 0;
    KVNOwned<KVNBuff, kvnBufferFree> buf(kvnBufferCreateX());
    if (!buf || kvnBufferLoadFile(buf.get(), path) || buf->length == 0) return nullptr;
    auto* block = static_cast<uint8_t*>(kvnChainAllocr(arena, buf->length));
    if (!block) return nullptr;
    memcpy(block, buf->data, buf->length);
    *length = buf->length;
    return block;
}

// The failure value 0xFFFFFFFF can also be genuine data, so a caller that must tell them apart has
// to pass err.
uint32_t dpStreamReadULongBE(DPStream* stream, int* err) {
    uint8_t b[4];
    if (dpStreamRead(stream, b, 4) != 4) {
        int code = KVN_FAIL(KVN_ERR_PARSE, "Cannot parse stream");
        if (err) *err = code;
        return uint32_t(-1);
    }
    if (err) *err = 0;
    // The bytes are widened to unsigned before shifting, as a top byte of 0x80 or more would not
    // fit a signed int.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

int dpFeedReadUShortBE(DPFeed* feed, uint16_t* out) {
    uint8_t b[2];
    if (dpFeedRead(feed, b, 2) != 2) return KVN_FAIL(KVN_ERR_READ_FAILED, "End of font data");
    *out = uint16_t(b[0] << 8 | b[1]);
    return 0;
}

// Reads the same two bytes and reinterprets the sign: 0xFFFE becomes -2. On a short read the
// output is left unchanged.
int dpFeedReadShortBE(DPFeed* feed, int16_t* out) {
    uint16_t v = 0;
    if (int err = dpFeedReadUShortBE(feed, &v)) return err;
    *out = int16_t(v);
    return 0;
}

// Two integer bits with sign and 14 fraction bits: 0x6000 is 24576 / 16384 = 1.5, and 0xC000 is
// -1. A short read gives 0, which looks the same as a stored zero.
float dpStreamReadF2Dot14(DPStream* stream) {
    uint8_t b[2];
    if (dpStreamRead(stream, b, 2) != 2) return 0;
    return float(int16_t(b[0] << 8 | b[1])) / 16384.f;
}

// Wraps the parsed data in a raw font that owns it from then on; dpRawFontFree releases both.
RawFontStruct* dpTrueTypeRawFontFromData(const uint8_t* data, size_t length,
                                         const char* cachePrefix) {
    DPTrueTypeData* tt = dpTrueTypeParse(data, length, cachePrefix);
    if (!tt) return nullptr;
    // The zeroed block leaves the other fields as none, empty or 0, so only the kind and the data
    // need setting.
    auto* raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    if (!raw) {
        dpTrueTypeDataFree(tt);
        KVN_FAIL(KVN_ERR_NO_MEMORY, "truetype rawFont");
        return nullptr;
    }
    raw->kind = DP_RAW_TRUETYPE;
    raw->trueType = tt;
    return raw;
}

RawFontStruct* dpTrueTypeRawFontLoad(DPDOC* doc, DPFont* font, DPDict* descriptor) {
    if (!doc || !descriptor) return nullptr;
    // An entry that is missing or not a stream passes the search on to the next key, so a damaged
    // FontFile2 doesn't hide a usable FontFile3.
    DPObj* v = dpDocDictValue(doc, descriptor, "FontFile2");
    if (!v || v->type != DP_STREAM) v = dpDocDictValue(doc, descriptor, "FontFile3");
    if (!v || v->type != DP_STREAM) v = dpDocDictValue(doc, descriptor, "FontFile");
    if (!v || v->type != DP_STREAM) return nullptr;
    std::vector<uint8_t> data;
    if (!dpFontStreamBytes(v->u.stream, &data) || data.size() < 4) {
        KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file");
        return nullptr;
    }
    // Table-cache files are used only for programs that came from a file; embedded ones are always
    // parsed from their own bytes.
    const char* prefix = font && font->programFromFile ? font->tableFilePrefix : nullptr;
    RawFontStruct* raw = dpTrueTypeRawFontFromData(data.data(), data.size(), prefix);
    // Without a font there is no encoding to adjust and no name to take, so the bare record is the
    // result.
    if (!raw || !font) return raw;
    if (raw->trueType->platform == 3 && raw->trueType->encoding == 0)
        font->encodingKind = DP_ENC_CUSTOM;  // a symbol cmap
    if (raw->trueType->platform == 3 && raw->trueType->encoding <= 1) {
        // The characters a Microsoft cmap can map; nothing keeps the list yet.
        KVNErrorKeeper kept;  // an earlier error stays
        int32_t count = 0;
        free(dpFontEditGetTrueTypeMappableChars(font, raw, &count));
        if (kvnErrorCode() == KVN_ERR_NOT_AVAILABLE)
            kvnErrorTolerate("a font loads without its list of mappable characters");
    }
    // The record gets a small dictionary with the font's BaseFont as its FontName. A font without
    // that name leaves the dictionary unset, while failing to build it fails the whole load.
    DPObj* base = font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
    if (base && base->type == DP_NAME && base->u.name) {
        raw->dict = dpDictCreate(doc);
        if (!raw->dict || dpDictPutNameStr(raw->dict, "FontName", base->u.name->text)) {
            dpRawFontFree(raw);
            return nullptr;
        }
    }
    return raw;
}

RawFontStruct* dpTrueTypeRawFontCreate(DPDOC* doc, DPFont* font, DPDict* descriptor) {
    // The raw-font load guard of the built-in fonts directory does nothing
    // for embedded programs.
    return dpTrueTypeRawFontLoad(doc, font, descriptor);
}

// Writes the CFF table of a program to a temporary file whose name is put in path. The stream is
// preferred over the file when both are given. On success the file stays and is the caller's to
// remove.
int dpOpenTypeExtractCFF(DPDOC* doc, const char* file, char* path, DPStream* stream) {
    (void)doc;
    std::vector<uint8_t> data;
    if (stream) {
        // The result isn't needed: a failed read leaves the vector empty, which the check below
        // catches for both sources.
        dpFontStreamBytes(stream, &data);
    } else if (file) {
        KVNOwned<KVNBuff, kvnBufferFree> buf(kvnBufferCreateX());
        if (buf && kvnBufferLoadFile(buf.get(), file) == 0)
            data.assign(buf->data, buf->data + buf->length);
    }
    if (data.empty()) return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file");
    KVNOwned<KVNBuff, kvnBufferFree> cff(dpTrueTypeExtractCFFData(data.data(), data.size()));
    if (!cff) return kvnErrorOr(KVN_ERR_PARSE);
    // The temporary file is made only after the extraction has succeeded, so the earlier returns
    // have nothing to remove.
    if (int err = kvnTempFile(path)) return err;
    FILE* f = fopen(path, "wb");
    if (!f) {
        unlink(path);
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Cannot write %s", path);
    }
    bool ok = fwrite(cff->data, 1, cff->length, f) == cff->length;
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        unlink(path);
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Cannot write %s", path);
    }
    return 0;
}
