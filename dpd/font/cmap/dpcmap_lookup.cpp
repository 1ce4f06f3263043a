// Look-ups in finished CMaps: code lengths, mapped tests, code to CID or
// Unicode through the usecmap chain, run-time changes and reverse maps.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/cmap/dpcmappriv.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

// Unicode value to codes: 20 slots, -2 free, -1 a remembered miss.
struct DPCMapReverse {
    // Slots fill from the front, so the first free slot ends a node's list, and a node whose slot
    // 0 is free holds no answer yet.
    std::map<uint32_t, std::vector<int32_t>> nodes;
};

// The records as disjoint runs of codes sorted by their first code, each
// naming the first record (in append order) that holds its codes.
struct DPCMapIndex {
    // Both ends are inclusive. Record 0 over 10-20 and record 1 over 15-30 give the runs {10, 20,
    // 0} and {21, 30, 1}.
    struct Run {
        uint32_t low, high, record;
    };
    // Must stay sorted and disjoint: look-ups search it by halves and test a single run.
    std::vector<Run> runs;
};

namespace {

constexpr int kSlots = 20;

// Every look-up asks about a 16-bit code: the index covers 0-0xFFFF. Each
// record, in append order, takes the codes of its span no earlier record
// took; `next` skips taken codes, so building costs the codes plus the
// records, never their product.
DPCMapIndex* buildIndex(const DPCMap* cmap) {
    auto* index = new (std::nothrow) DPCMapIndex;
    if (!index) return nullptr;
    constexpr uint32_t kCodes = 0x10000;
    constexpr uint32_t kNone = UINT32_MAX;
    // `next` has one entry more than there are codes, so that taking 0xFFFF can point at 0x10000,
    // which lies past every clamped `high` and ends the loop below.
    std::vector<uint32_t> owner(kCodes, kNone), next(kCodes + 1);
    for (uint32_t i = 0; i <= kCodes; i++) next[i] = i;
    // Follows the links to the first code at or after `i` that no record owns, shortening the path
    // as it goes so that later walks over the same stretch are quick.
    auto untaken = [&next](uint32_t i) {
        while (next[i] != i) {
            next[i] = next[next[i]];
            i = next[i];
        }
        return i;
    };
    for (uint32_t r = 0; r < cmap->recordCount; r++) {
        // The clamp keeps `owner` within its bounds. A record starting above 0xFFFF, or one
        // emptied by takeOutCode (low 1, high 0), then has low above high and is skipped.
        uint32_t low = cmap->records[r].low, high = std::min(cmap->records[r].high, kCodes - 1);
        if (low > high) continue;
        // With record 0 over 5-7 and record 1 over 6-9, the second record starts at 6, is led on
        // to 8 and takes only 8 and 9.
        for (uint32_t c = untaken(low); c <= high; c = untaken(c)) {
            owner[c] = r;
            next[c] = c + 1;
        }
    }
    // Neighbouring codes with one owner join into a run. A record overlapped in its middle can get
    // several runs, and walking the codes upwards leaves the runs sorted.
    for (uint32_t c = 0; c < kCodes;) {
        uint32_t r = owner[c], end = c;
        while (end + 1 < kCodes && owner[end + 1] == r) end++;
        if (r != kNone) index->runs.push_back({c, end, r});
        c = end + 1;
    }
    return index;
}

// The answer points into the record buffer, so it must not be used after an append, which may move
// that buffer.
const DPCMapRecord* firstHolding(const DPCMap* cmap, uint32_t c) {
    if (cmap->recordCount == 0 || c > 0xFFFF) return nullptr;
    if (!cmap->index) {
        // The index is a cache: building it changes no answer.
        auto* self = const_cast<DPCMap*>(cmap);
        self->index = buildIndex(cmap);
        // Without memory for the index, a plain scan in append order gives the same answer, and
        // the next look-up tries to build the index again.
        if (!self->index) {
            for (uint32_t i = 0; i < cmap->recordCount; i++)
                if (cmap->records[i].low <= c && c <= cmap->records[i].high)
                    return &cmap->records[i];
            return nullptr;
        }
    }
    const auto& runs = cmap->index->runs;
    // Finds the first run that starts after the code. As runs are disjoint, only the one before it
    // can hold the code, and its `high` decides.
    auto it = std::upper_bound(runs.begin(), runs.end(), c,
                               [](uint32_t v, const DPCMapIndex::Run& run) { return v < run.low; });
    if (it == runs.begin()) return nullptr;
    --it;
    return c <= it->high ? &cmap->records[it->record] : nullptr;
}
constexpr int32_t kFree = -2;

// The symbol-TrueType test needs the font's program; without one there is
// nothing to ask.
bool symbolTrueType(DPFont* font) {
    if (!font || !font->rawFont) return false;
    KVNErrorKeeper kept;
    return dpFontIsSymbolTrueType(font) == 1;
}

// The records of one CMap (parents not asked); 0 when none holds the code.
int lookupOne(const DPCMap* cmap, DPFont* font, uint16_t* out, int capacity, uint32_t c) {
    // The answer is the number of units written. A held code can still give 0, for an empty string
    // or no room, so callers that must tell this from an unmapped code ask firstHolding
    // themselves.
    const DPCMapRecord* r = firstHolding(cmap, c);
    if (!r || capacity < 1) return 0;
    uint32_t value = 0;
    switch (r->kind) {
    // A range from 0x20 with start value 0x41 gives 0x43 for code 0x22.
    case DP_CMAP_RANGE: value = r->dest.value + (c - r->low); break;
    case DP_CMAP_SINGLE: value = r->dest.value; break;
    // Returns at once, so neither the 0xFFFD rule nor the symbol mask below touches the space.
    case DP_CMAP_NAME: out[0] = 0x20; return 1;
    case DP_CMAP_STRING: {
        const DPSTRING* s = r->dest.str;
        // Two bytes make a unit, high byte first; an odd last byte is dropped, and units beyond
        // the capacity are cut off.
        int n = int(std::min<uint64_t>(s->length / 2, uint64_t(capacity)));
        for (int i = 0; i < n; i++) out[i] = uint16_t(s->bytes[2 * i] << 8 | s->bytes[2 * i + 1]);
        // Only strings of four or more units are cut at their first control character. Five units
        // with 0x0A in third place give 2; with it in first place they give 0.
        if (n > 3)
            for (int i = 0; i < n; i++)
                if (out[i] < 0x20) {
                    n = i;
                    break;
                }
        // A string that comes down to one unit goes through the same adjustments as a single
        // value; longer and empty ones are returned as they are.
        if (n != 1) return n;
        value = out[0];
        break;
    }
    default: return 0;
    }
    // U+FFFD, the replacement character, says nothing about the text, so the code itself is used
    // instead.
    if (value == 0xFFFD) value = c;
    // Drops the top four bits for symbol fonts: 0xF041 becomes 0x0041.
    if (symbolTrueType(font)) value &= 0xFFF;
    out[0] = uint16_t(value);
    return 1;
}

// Makes the node when it is missing, so it is for writers. The reference stays good while other
// nodes are added, since a std::map does not move its elements.
std::vector<int32_t>& node(DPCMap* cmap, uint32_t unicode) {
    if (!cmap->reverse) cmap->reverse = new DPCMapReverse;
    auto& slots = cmap->reverse->nodes[unicode];
    if (slots.empty()) slots.assign(kSlots, kFree);
    return slots;
}

// The reading counterpart of node(): it creates nothing, so asking leaves no empty node behind.
const std::vector<int32_t>* findNode(const DPCMap* cmap, uint32_t unicode) {
    if (!cmap->reverse) return nullptr;
    auto it = cmap->reverse->nodes.find(unicode);
    return it == cmap->reverse->nodes.end() ? nullptr : &it->second;
}

}  // namespace

void dpCMapReverseFree(DPCMap* cmap) {
    delete cmap->reverse;
    cmap->reverse = nullptr;
}

// Must run before any record's span changes, because runs repeat the spans. The next firstHolding
// builds the index anew.
void dpCMapIndexFree(DPCMap* cmap) {
    delete cmap->index;
    cmap->index = nullptr;
}

// The first range holding the byte decides by its upper end: 0x00-0x80 gives 1, 0x0000-0xFFFF
// gives 2. A range such as 0x8140-0x9FFC does not hold the byte 0x81, which then gets the default
// of 2, as does a missing CMap.
int dpCMapCodeLength(const DPCMap* cmap, int firstByte) {
    uint32_t b = uint32_t(firstByte) & 0xFF;
    for (const DPCMap* m = cmap; m; m = m->parent)
        for (int32_t i = 0; i < m->rangeCount; i++)
            if (m->ranges[i].low <= b && b <= m->ranges[i].high)
                return m->ranges[i].high <= 255 ? 1 : 2;
    return 2;
}

int dpCMapCodeIsMapped(DPCMap* cmap, uint32_t code) {
    if (!cmap) return 0;
    uint32_t c = code & 0xFFFF;
    // Code 0xFFFF is neither read from nor written to `mapped`; it is worked out on each call. The
    // writers of `mapped` further down leave it out too.
    if (c != 0xFFFF) {
        if (cmap->mapped[c] == 2) return 1;
        if (cmap->mapped[c] == 1) return 0;
    }
    // Own records come before the parent's. The recursion ends with 0 past the last parent, and
    // each CMap it passes keeps its own answer.
    int answer = firstHolding(cmap, c) ? 1 : dpCMapCodeIsMapped(cmap->parent, c);
    if (c != 0xFFFF) cmap->mapped[c] = answer ? 2 : 1;
    return answer;
}

int dpCMapAnyCodeMapped(DPCMap* cmap, const CharString* codes) {
    if (!cmap || !codes) return 0;
    for (uint64_t i = 0; i < codes->count; i++)
        if (dpCMapCodeIsMapped(cmap, codes->chars[i].code)) return 1;
    return 0;
}

int dpCMapChainLookup(DPCMap* cmap, DPFont* font, uint16_t* out, int capacity, uint32_t code) {
    uint32_t c = code & 0xFFFF;
    for (DPCMap* m = cmap; m; m = m->parent) {
        // The test covers the rest of the chain, so an unmapped code ends the walk here.
        if (!dpCMapCodeIsMapped(m, c)) return 0;
        // The nearest CMap holding the code has the last word: if its destination gives no units,
        // the answer is 0 and no parent is tried.
        if (firstHolding(m, c)) return lookupOne(m, font, out, capacity, c);
    }
    return 0;
}

int dpCMapChainLookupString(DPCMap* cmap, DPFont* font, uint16_t* out, uint32_t code) {
    return dpCMapChainLookup(cmap, font, out, 100, code);
}

int dpCMapCodeToUnicode(DPCMap* cmap, DPFont* font, uint16_t* out, int capacity, uint32_t code) {
    int n = 0;
    if (cmap) {
        // Unlike dpCMapChainLookup, this goes on to the parents when the CMap's own record gives
        // no units.
        n = lookupOne(cmap, font, out, capacity, code & 0xFFFF);
        if (n == 0) n = dpCMapChainLookup(cmap->parent, font, out, capacity, code);
    }
    // The second unit is written but not counted: the answer is 1. With room for one unit only, an
    // unmapped code answers 0.
    if (n == 0 && capacity >= 2) {
        out[0] = uint16_t(code);
        out[1] = 0;
        n = 1;
    }
    return n;
}

namespace {

// Takes the code out of the first record of this CMap holding it (the one
// look-ups read), splitting a span around it; 0 or the error code. The
// index no longer holds.
int takeOutCode(DPCMap* cmap, uint32_t c) {
    dpCMapIndexFree(cmap);
    for (uint32_t i = 0; i < cmap->recordCount; i++) {
        // A copy, because the branches below change the record's span and still need the old one,
        // and an append may move the buffer under `w`.
        DPCMapRecord r = cmap->records[i];
        if (r.low > c || c > r.high) continue;
        DPCMapRecord& w = cmap->records[i];
        if (r.low == r.high) {
            w.low = 1, w.high = 0;  // an empty span: no look-up meets it
        } else if (c == r.low) {
            w.low = c + 1;
            // The start value must move with the first code: 10-20 from 100 becomes 11-20 from
            // 101, so code 11 still gives 101.
            if (r.kind == DP_CMAP_RANGE) w.dest.value = r.dest.value + 1;
        } else if (c == r.high) {
            w.high = c - 1;
        } else {
            // The record keeps the codes below and a new one gets those above. Taking 15 out of
            // 10-20 from 100 leaves 10-14 from 100 and appends 16-20 from 106.
            w.high = c - 1;
            // Only a range counts its destination up over the codes.
            if (r.kind == DP_CMAP_RANGE)
                return dpCMapAppend(cmap, r.kind, c + 1, r.high, r.dest.value + (c + 1 - r.low));
            if (r.kind == DP_CMAP_SINGLE)
                return dpCMapAppend(cmap, r.kind, c + 1, r.high, r.dest.value);
            // Strings and names both pass through the union's pointer; the two parts have the same
            // destination.
            return dpCMapAppendPtr(cmap, r.kind, c + 1, r.high, r.dest.str);
        }
        return 0;
    }
    // A code no record here holds is no error: the callers simply go on to append their own
    // record.
    return 0;
}

}  // namespace

void dpCMapSetCodeValue(DPCMap* cmap, uint32_t code, uint16_t value) {
    if (!cmap) return;
    uint32_t c = code & 0xFFFF;
    if (!dpCMapCodeIsMapped(cmap, c)) return;
    // A code of its own single record (every change after the first) is
    // changed in place: the index stays true.
    if (const DPCMapRecord* r = firstHolding(cmap, c);
        r && r->kind == DP_CMAP_SINGLE && r->low == c && r->high == c) {
        // The index difference turns the read-only pointer into a writable record. Kind and span
        // stay, so `mapped` needs no change either.
        cmap->records[r - cmap->records].dest.value = value;
        return;
    }
    // A code mapped by a parent only gains its own record, which look-ups
    // read first.
    if (takeOutCode(cmap, c) == 0) dpCMapAddCodeMapping(cmap, c, value);
}

int dpCMapSetCodeString(DPCMap* cmap, uint32_t code, const DPSTRING* dest) {
    if (!cmap || !dest) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No CMap or destination");
    uint32_t c = code & 0xFFFF;
    // The old mapping has to go first: look-ups read the earliest record holding a code, so it
    // would hide the one appended next.
    if (int rc = takeOutCode(cmap, c)) return rc;
    if (int rc = dpCMapAddStringMapping(cmap, c, dest)) return rc;
    // An earlier question may have stored "not mapped" for this code.
    if (c < 0xFFFF) cmap->mapped[c] = 2;
    return 0;
}

int dpCMapAddCodeMapping(DPCMap* cmap, uint32_t code, uint32_t value) {
    // The index gains the code's run when no earlier record holds it,
    // instead of being built again over every code at the next look-up.
    DPCMapIndex* index = cmap->index;
    // Every append drops the CMap's index, so it is set aside here to outlast the call below.
    cmap->index = nullptr;
    if (int rc = dpCMapAppend(cmap, DP_CMAP_SINGLE, code, code, value)) {
        // The detached index has no other owner now; the next look-up builds a new one.
        delete index;
        return rc;
    }
    if (index && code <= 0xFFFF) {
        auto& runs = index->runs;
        auto it =
            std::upper_bound(runs.begin(), runs.end(), code,
                             [](uint32_t v, const DPCMapIndex::Run& run) { return v < run.low; });
        // A run already holding the code belongs to an earlier record, which keeps winning, so
        // nothing is inserted. Otherwise the new run goes in at its sorted place: code 15 lands
        // between 10-14 and 16-20.
        if (it == runs.begin() || std::prev(it)->high < code)
            runs.insert(it, DPCMapIndex::Run{code, code, cmap->recordCount - 1});
        cmap->index = index;
    } else {
        delete index;
    }
    if (code < 0xFFFF) cmap->mapped[code] = 2;
    return 0;
}

void dpCMapRevLutSet(DPCMap* cmap, uint32_t unicode, int32_t code) {
    auto& slots = node(cmap, unicode);
    // Slots fill in order, so a used last slot means a full node, and further codes are dropped.
    if (slots[kSlots - 1] != kFree) return;
    for (auto& s : slots)
        if (s == kFree) {
            s = code;
            return;
        }
}

void dpCMapAddReverseMapping(DPCMap* cmap, uint32_t unicode, int32_t code) {
    if (cmap) dpCMapRevLutSet(cmap, unicode, code);
}

int32_t dpCMapUnicodeToCode(DPCMap* cmap, DPFont* font, uint32_t unicode) {
    if (!cmap) return 0;
    // Slot 0 may hold -1, so a remembered miss is answered here without a scan.
    if (const auto* n = findNode(cmap, unicode); n && (*n)[0] != kFree) return (*n)[0];
    bool manyToOne = font && font->manyToOne;
    int32_t remembered = 0;
    for (int32_t r = 0; r < cmap->rangeCount; r++) {
        // Look-ups take 16-bit codes only, so ranges are cut to that width and those wholly above
        // it are passed over.
        if (cmap->ranges[r].low > 0xFFFF) continue;
        uint32_t high = std::min<uint32_t>(cmap->ranges[r].high, 0xFFFF);
        for (uint32_t code = cmap->ranges[r].low; code <= high; code++) {
            if (!dpCMapCodeIsMapped(cmap, code)) continue;
            uint16_t units[9];
            int n = dpCMapChainLookup(cmap, font, units, 9, code);
            // A mapped code whose destination gives no units counts as standing for itself.
            if (n == 0) {
                units[0] = uint16_t(code);
                n = 1;
            }
            // A destination that spells a ligature's parts answers for the
            // ligature; it enters no tree node.
            if (n >= 2) {
                if (dpLigatureOfUnits(units, n) == int(unicode)) return int32_t(code);
                continue;
            }
            uint32_t g = units[0];
            if (!manyToOne) {
                // Codes passed on the way are entered under their own values, so later questions
                // about those values may need no scan.
                dpCMapRevLutSet(cmap, g, int32_t(code));
                if (g == unicode) return int32_t(code);
            } else if (g == unicode) {
                // In a many-to-one font a code equal to its value wins at once; otherwise the last
                // match stays. If 0x80 and 0x90 both give 0x2022, the answer is 0x90 unless code
                // 0x2022 also maps to itself.
                if (code == unicode) return int32_t(code);
                remembered = int32_t(code);
            }
        }
    }
    if (remembered) return remembered;
    // Every CMap of the chain remembers the answer, a miss too: the next
    // question scans none of them.
    int32_t code = cmap->parent ? dpCMapUnicodeToCode(cmap->parent, font, unicode) : -1;
    // Runs after the parent has answered, so the parent's code, or -1, is found in this CMap's own
    // node next time.
    dpCMapRevLutSet(cmap, unicode, code);
    return code;
}

int32_t* dpCMapUnicodeToCodes(DPCMap* cmap, DPFont* font, uint32_t unicode, int32_t* out) {
    if (!cmap || !out) return out;
    int held = 0;
    if (const auto* n = findNode(cmap, unicode)) {
        // The list gets no end mark here; the -1 the caller filled in beforehand serves as one.
        for (int i = 0; i < kSlots && (*n)[i] != kFree; i++) out[held++] = (*n)[i];
        if (held) {
            if (out[0] == -1)  // a remembered miss
                for (int i = 0; i <= kSlots; i++) out[i] = -1;
            return out;
        }
    }
    for (int32_t r = 0; r < cmap->rangeCount; r++) {
        if (cmap->ranges[r].low > 0xFFFF) continue;
        uint32_t high = std::min<uint32_t>(cmap->ranges[r].high, 0xFFFF);
        for (uint32_t code = cmap->ranges[r].low; code <= high; code++) {
            if (!dpCMapCodeIsMapped(cmap, code)) continue;
            uint16_t units[10];
            int n = dpCMapChainLookup(cmap, font, units, 10, code);
            if (n == 0) {
                units[0] = uint16_t(code);
                n = 1;
            }
            if (n >= 2) {
                if (held < kSlots && dpLigatureOfUnits(units, n) == int(unicode)) {
                    out[held++] = int32_t(code);
                    if (held >= kSlots) break;  // full: on to the next range
                }
                continue;
            }
            // Entered whatever the font's many-to-one flag says, unlike in dpCMapUnicodeToCode.
            dpCMapRevLutSet(cmap, units[0], int32_t(code));
            // The first single-unit match ends the search and follows any ligature codes found
            // before it. Further codes of the value come only from its node, on a later call.
            if (units[0] == unicode && held < kSlots) {
                out[held++] = int32_t(code);
                return out;
            }
        }
    }
    if (held) return out;
    // Reached only with nothing found here, so the parent writes into `out` from its start.
    if (cmap->parent) dpCMapUnicodeToCodes(cmap->parent, font, unicode, out);
    // Relies on the caller's filling: slot 0 still being -1 means that no CMap of the chain had a
    // code.
    if (out[0] == -1) dpCMapRevLutSet(cmap, unicode, -1);  // remembered on every CMap
    return out;
}

int32_t* dpCMapReverseMapArray(DPCMap* cmap, DPFont* font, int32_t* list) {
    if (!list) return list;
    std::vector<int32_t> values;
    // The values are copied out first because the codes are written over the same array.
    for (int i = 0; i <= kSlots && list[i] != -1; i++) values.push_back(list[i]);
    std::vector<int32_t> codes;
    for (int32_t u : values) {
        int32_t found[kSlots + 1];
        // dpCMapUnicodeToCodes writes no end mark after its codes, so the array must hold -1
        // before each call.
        std::fill(found, found + kSlots + 1, -1);
        dpCMapUnicodeToCodes(cmap, font, uint32_t(u), found);
        // Different values can share a code and a node may repeat one, so each code is kept once,
        // in the order found.
        for (int i = 0; i < kSlots && found[i] != -1; i++)
            if (codes.size() < size_t(kSlots) &&
                std::find(codes.begin(), codes.end(), found[i]) == codes.end())
                codes.push_back(found[i]);
        if (codes.size() >= size_t(kSlots)) break;
    }
    // At most 20 codes were kept, so the 21st slot always ends the list with -1.
    for (int i = 0; i <= kSlots; i++) list[i] = i < int(codes.size()) ? codes[size_t(i)] : -1;
    return list;
}

int dpCMapIsModified(const DPCMap* cmap) { return cmap ? int(cmap->modified & 0xFF) : 0; }

int dpCMapSetModified(DPCMap* cmap, int flag) {
    if (!cmap) return 0;
    // The old flag is answered as 0 or 1 whatever byte was stored. Only the low 8 bits of the new
    // one count, so 0x100 clears it.
    int before = (cmap->modified & 0xFF) ? 1 : 0;
    cmap->modified = uint32_t(flag) & 0xFF;
    return before;
}

const DPCMapRange* dpCMapGetCodeSpaceRanges(const DPCMap* cmap, int32_t* count) {
    // The pointer leads into the CMap itself and is good only while a reference to it is held.
    if (count) *count = cmap ? cmap->rangeCount : 0;
    return cmap ? cmap->ranges : nullptr;
}

int dpCMapIsManyToOne(DPCMap* cmap, DPFont* font) {
    if (!cmap) return 0;
    std::vector<std::u16string> strings(256);
    for (uint32_t code = 0; code < 256; code++) {
        uint16_t units[100];
        int n = dpCMapChainLookupString(cmap, font, units, code);
        // An unmapped code stands for itself, so it can clash with another code mapped to that
        // same value. It also keeps every string non-empty, which the test of the first unit below
        // needs.
        if (n == 0) {
            units[0] = uint16_t(code);
            n = 1;
        }
        // The flag is only ever set here, not cleared.
        if (n == 1 && units[0] > 255 && font) font->wideUnicode = 1;
        strings[code].assign(reinterpret_cast<const char16_t*>(units), size_t(n));
    }
    // Sorting puts equal strings side by side, so comparing neighbours finds every repeat.
    std::sort(strings.begin(), strings.end());
    int same = 0;
    // Only strings starting between "A" and "z" count, so many codes reading as a space or a digit
    // do not make the CMap many-to-one.
    for (size_t i = 1; i < strings.size(); i++)
        if (strings[i] == strings[i - 1] && strings[i][0] >= 0x41 && strings[i][0] <= 0x7A) same++;
    return same > 0 ? 1 : 0;
}

int dpCMapOrderingIsUCS(DPCMap* cmap) {
    if (!cmap || !cmap->cidSystemInfo) return 0;
    DPObj* o = dpDictValue(cmap->cidSystemInfo, "Ordering");
    if (!o || o->type != DP_STRING) return 0;
    // Built from the stored length, so the whole string must match, case included.
    std::string s(reinterpret_cast<const char*>(o->u.str->bytes), size_t(o->u.str->length));
    return s == "UCS" || s == "XXX" ? 1 : 0;
}
