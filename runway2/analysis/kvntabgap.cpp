// Table gap density: columns of a table found from the white space between
// its words. The words of a region are projected onto a row of slots; each
// deep enough valley of the counts becomes a column separator.
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "runway2/analysis/kvntabanalyse.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

namespace {

constexpr int32_t kMaxGaps = 257;
// Regions wider than this in characters times the spacing factor are
// refused like a failed allocation: the counts are sized from geometry.
constexpr int64_t kMaxSlots = 1000000;

KVNProgress* progressOf(const TableInfo* info) {
    const KVNPage* page = info->page;
    return page && page->doc && page->doc->runway ? kvnRunwayGetProgress(page->doc->runway)
                                                  : nullptr;
}

int32_t spacingFactor(const TableInfo* info) {
    const KVNPage* page = info->page;
    const Runway* runway = page && page->doc ? page->doc->runway : nullptr;
    return runway ? kvnRunwayGetLimit(runway, KVN_LIMIT_TABLE_SPACING) : 1;
}

// The slot count of a region w wide in single precision, as the widths in
// characters rounded half up times the factor; -1 when out of range.
int64_t slotCount(int64_t w, float mcw, float f) {
    float n;
    if (w <= 42949671)
        n = std::trunc(std::trunc((float(w) * 100.0f / mcw + 50.0f) / 100.0f) * f);
    else
        n = std::trunc(std::trunc(float(w) / mcw) * f);
    if (!(n >= 0) || n > float(kMaxSlots)) return -1;
    return int64_t(n);
}

// The valleys of the counts deep enough to part columns, at most kMaxGaps.
std::vector<int32_t> findValleys(const std::vector<int32_t>& h, uint32_t rows) {
    std::vector<int32_t> gaps;
    const int32_t n = int32_t(h.size());
    const uint32_t total = rows * uint32_t(n);
    const uint32_t third = rows / 3;
    auto accept = [&](uint32_t empty, int32_t low) {
        return total != 0 && uint32_t(low) <= third &&
               (empty * 10000u) / total >= (rows * 10000u) / (3u * total);
    };
    int32_t k = 1;
    while (k < n && h[size_t(k)] >= h[size_t(k - 1)]) k++;
    if (k >= n || k + 1 == n) return gaps;
    int32_t valley = k, low = h[size_t(k)];
    uint32_t empty = rows - uint32_t(h[size_t(k)]);
    for (;;) {
        int32_t j = valley + 1;
        while (j < n && h[size_t(j)] <= low) {
            empty += rows - uint32_t(h[size_t(j)]);
            valley = j;
            low = h[size_t(j)];
            j++;
        }
        // A valley open to the right edge is not tested.
        if (j >= n) break;
        int32_t peak = j, m = j + 1;
        while (m < n && h[size_t(m)] >= h[size_t(peak)]) {
            if (h[size_t(m)] > h[size_t(peak)]) peak = m;
            m++;
        }
        if (m >= n) {
            for (int32_t s = valley + 1; s < n; s++) empty += rows - uint32_t(h[size_t(s)]);
            if (accept(empty, low) && int32_t(gaps.size()) < kMaxGaps) gaps.push_back(valley);
            break;
        }
        for (int32_t s = valley + 1; s < peak; s++) empty += rows - uint32_t(h[size_t(s)]);
        const bool recorded = accept(empty, low) && int32_t(gaps.size()) < kMaxGaps;
        if (recorded) gaps.push_back(valley);
        // The emptiness of a rejected valley carries over into the next test.
        valley = m;
        low = h[size_t(m)];
        if (recorded) empty = rows - uint32_t(h[size_t(m)]);
    }
    return gaps;
}

}  // namespace

int processTableGaps(int* error, TableInfo* info, const RecordedCell* cell, int rowSeparators,
                     float share) {
    int scratch = 0;
    if (!error) error = &scratch;
    *error = 0;
    if (!info) return 0;
    KVNProgress* progress = progressOf(info);
    KVN_ON_EXIT { kvnProgressAdd(progress, share / 3); };
    // The words taken, in sorted order.
    std::vector<int32_t> taken;
    DPRect region = info->wordsBox;
    float mcw = info->meanCharWidth;
    if (cell) {
        region = cell->box;
        double widths = 0;
        int64_t chars = 0;
        // Bands whose words all lie above or below the region are passed by.
        for (int32_t b = 0; b < info->bandCount; b++) {
            const TableBand& e = info->bandExtent[b];
            if (e.top < region.bottom - 0.1f || e.bottom > region.top + 0.1f) continue;
            for (int32_t i = info->bandStart[b]; i < info->bandStart[b + 1]; i++) {
                const TableWord& w = info->words[i];
                if (!rectWithinX(&w.box, &region)) continue;
                taken.push_back(i);
                widths += w.box.right - w.box.left;
                chars += w.chars;
            }
        }
        if (chars <= 0) return 0;
        mcw = float(int64_t(widths) / chars);
    } else {
        taken.resize(size_t(info->wordCount));
        for (int32_t i = 0; i < info->wordCount; i++) taken[size_t(i)] = i;
    }
    if (!(mcw > 0)) return 0;
    float f = float(spacingFactor(info));
    if (info->verticalCount > 0) f *= 0.5f;
    const float width = region.right - region.left;
    const int64_t w = std::isfinite(width) && width > 0 ? int64_t(width) : 0;
    const int64_t slots = slotCount(w, mcw, f);
    if (slots <= 0) {
        *error = KVN_FAIL(KVN_ERR_NO_MEMORY, "Gap Density array in table analyse");
        return 0;
    }
    std::vector<int32_t> h;
    try {
        h.assign(size_t(slots), 0);
    } catch (const std::bad_alloc&) {
        *error = KVN_FAIL(KVN_ERR_NO_MEMORY, "Gap Density array in table analyse");
        return 0;
    }
    const int32_t n = int32_t(slots);
    const double scale = double(n) / double(w);
    int32_t prevEnd = -1, rows = 0, prevBand = -1;
    for (int32_t i : taken) {
        const TableWord& word = info->words[i];
        int64_t s = int64_t(std::trunc((word.box.left - region.left) * scale + 0.5));
        if (s <= prevEnd) s = prevEnd + 1;
        if (s < 0) s = 0;
        int64_t e = int64_t(std::trunc((word.box.right - region.left) * scale + 0.5));
        if (e >= n) e = n - 1;
        for (int64_t j = s; j <= e; j++) h[size_t(j)]++;
        prevEnd = word.lastInBand ? -1 : int32_t(e);
        if (rows == 0 || word.band != prevBand) rows++;
        prevBand = word.band;
    }
    kvnProgressAdd(progress, share / 3);
    if (rows <= 4 && info->verticalCount > 0) return 0;
    const std::vector<int32_t> gaps = findValleys(h, uint32_t(rows));
    kvnProgressAdd(progress, share / 3);
    if (gaps.empty()) return 0;
    const float step = (region.right - region.left) / float(n);
    for (int32_t g : gaps)
        addLineToTabInfo(info->vertical, &info->verticalCount, region.left + float(g) * step,
                         region.bottom, region.top);
    if (rowSeparators && info->bandCount >= 2) {
        for (int32_t b = 0; b + 1 < info->bandCount; b++) {
            const TableBand& upper = info->bands[b];
            const TableBand& lower = info->bands[b + 1];
            const float m1 = (upper.top + upper.bottom) / 2, m2 = (lower.top + lower.bottom) / 2;
            if (m1 < region.bottom || m1 > region.top || m2 < region.bottom || m2 > region.top)
                continue;
            addLineToTabInfo(info->horizontal, &info->horizontalCount,
                             (upper.bottom + lower.top) / 2, region.left, region.right);
        }
    }
    return 1;
}
