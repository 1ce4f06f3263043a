// A page as one table for tabulated output: its galleys (and pictures) as
// the cells of a grid whose lines are their edges, or, with "Tab Table", as
// cells in row bands; and the ordinary table detection of a page.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvntabanalyse.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// The page's galleys and, when asked, its pictures of at least 2 x 2
// pixels with a box, each once: items already in a table cell stay there.
// False with the error recorded when they cannot be had.
bool collectItems(KVNPage* page, bool withPictures, std::vector<DItem*>* items) {
    kvnErrorClear();  // the look-ups below tell failure by the error slot
    int32_t count = 0;
    DItem** galleys = kvnPageGetGalleys(page, 0, &count);
    KVN_ON_EXIT { free(galleys); };
    if (!galleys && kvnErrorCode()) return false;
    for (int32_t i = 0; i < count; i++) {
        Galley* g = asGalley(galleys[i]);
        if (g && !g->tableCell) items->push_back(galleys[i]);
    }
    if (!withPictures) return true;
    const KVNImageLimits limits{2, 2};
    DItem** pictures = kvnPageGetImages(page, 0, &count, &limits);
    KVN_ON_EXIT { free(pictures); };
    if (count < 0) return false;
    for (int32_t i = 0; i < count; i++) {
        const DPRect& box = reinterpret_cast<const PicItem*>(pictures[i])->visibleBox;
        if (box.right - box.left <= 0 || box.top - box.bottom <= 0) continue;
        if (pictures[i]->flags & KVN_DITEM_IN_CELL) continue;
        items->push_back(pictures[i]);
    }
    return true;
}

// The box an item takes in the grid: a picture's visible box, else its box.
const DPRect& itemBox(const DItem* item) {
    if (item->kind == KVN_DITEM_PICTURE) return reinterpret_cast<const PicItem*>(item)->visibleBox;
    return item->box;
}

// A grid item's box in whole units measured down from the crop box's top
// (top, bottom) and right from its left edge (left, right).
struct BuildItem {
    DItem* item;
    double top, left, bottom, right;
};

// One axis of two boxes: their intervals [a0, a1] and [b0, b1].
struct Span {
    double* a0;
    double* a1;
    double* b0;
    double* b1;
    double overlap() const { return std::min(*a1, *b1) - std::max(*a0, *b0); }
    // Each has one edge inside the other.
    bool partial() const { return (*a0 < *b0 && *a1 < *b1) || (*b0 < *a0 && *b1 < *a1); }
    // A's interval holds B's with room on both sides (1), or B's A's (-1).
    int strictlyHolds() const {
        if (*a0 < *b0 && *b1 < *a1) return 1;
        if (*b0 < *a0 && *a1 < *b1) return -1;
        return 0;
    }
    // Both facing edges to the middle of the overlap.
    void splitMiddle() {
        const double middle = (std::max(*a0, *b0) + std::min(*a1, *b1)) / 2;
        if (*a0 < *b0 || (*a0 == *b0 && *a1 <= *b1)) {
            *a1 = middle;
            *b0 = middle;
        } else {
            *b1 = middle;
            *a0 = middle;
        }
    }
    // The facing edge of one box (A's when `moveA`) goes back to the other
    // box's edge.
    void trimTo(bool moveA) {
        if (moveA) {
            if (*a0 < *b0)
                *a1 = *b0;
            else
                *a0 = *b1;
        } else {
            if (*b0 < *a0)
                *b1 = *a0;
            else
                *b0 = *a1;
        }
    }
    // One interval holds the other: the holder keeps its larger part
    // outside the other; equal intervals are halved.
    void trimHolder() {
        if (*a0 == *b0 && *a1 == *b1) return splitMiddle();
        const bool aHolds = *a0 <= *b0 && *b1 <= *a1;
        double* h0 = aHolds ? a0 : b0;
        double* h1 = aHolds ? a1 : b1;
        const double i0 = aHolds ? *b0 : *a0;
        const double i1 = aHolds ? *b1 : *a1;
        if (i0 - *h0 >= *h1 - i1)
            *h1 = i0;
        else
            *h0 = i1;
    }
};

Span spanX(BuildItem& a, BuildItem& b) { return Span{&a.left, &a.right, &b.left, &b.right}; }
Span spanY(BuildItem& a, BuildItem& b) { return Span{&a.top, &a.bottom, &b.top, &b.bottom}; }

bool overlaps(BuildItem& a, BuildItem& b) {
    return spanX(a, b).overlap() > 0 && spanY(a, b).overlap() > 0;
}

// Takes the two boxes apart. Overlapping at a corner, they meet in the
// middle of the overlap along the axis on which they overlap least. Where
// one box reaches into the other across one axis only while holding it on
// the other, the reaching edge alone goes back to the other box's edge.
// Where one holds the other on both axes (or they cross), the holder gives
// way along the axis of the smaller overlap.
void separate(BuildItem& a, BuildItem& b) {
    Span x = spanX(a, b), y = spanY(a, b);
    const bool xFirst = x.overlap() <= y.overlap();
    if (x.partial() && y.partial()) {
        (xFirst ? x : y).splitMiddle();
    } else if (x.partial() || y.partial()) {
        Span& across = x.partial() ? x : y;
        const int holds = (x.partial() ? y : x).strictlyHolds();
        if (holds == 0)
            across.splitMiddle();
        else
            across.trimTo(holds > 0);
    } else {
        (xFirst ? x : y).trimHolder();
    }
}

// Overlapping pairs ordered at most; a page of thousands of boxes all
// over one another would otherwise make a list of millions.
constexpr size_t kMaxOrderedPairs = size_t(1) << 20;

// Separates every overlapping pair: the pair with the smaller overlap
// first, then by the overlap's left edge, then by its top. Boxes only
// shrink, so a pair apart stays apart and one pass leaves none
// overlapping; pairs past the ordered list's limit are taken in turn.
void removeOverlaps(std::vector<BuildItem>& items) {
    struct Pair {
        float overlap, left, top;
        uint32_t a, b;
    };
    std::vector<Pair> pairs;
    bool full = false;
    for (size_t i = 0; i < items.size() && !full; i++) {
        for (size_t j = i + 1; j < items.size(); j++) {
            if (!overlaps(items[i], items[j])) continue;
            if (pairs.size() == kMaxOrderedPairs) {
                full = true;
                break;
            }
            const double ox = spanX(items[i], items[j]).overlap();
            const double oy = spanY(items[i], items[j]).overlap();
            pairs.push_back(
                Pair{float(std::min(ox, oy)), float(std::max(items[i].left, items[j].left)),
                     float(std::max(items[i].top, items[j].top)), uint32_t(i), uint32_t(j)});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& p, const Pair& q) {
        if (p.overlap != q.overlap) return p.overlap < q.overlap;
        if (p.left != q.left) return p.left < q.left;
        return p.top < q.top;
    });
    for (const Pair& p : pairs)
        if (overlaps(items[p.a], items[p.b])) separate(items[p.a], items[p.b]);
    if (!full) return;
    for (size_t i = 0; i < items.size(); i++)
        for (size_t j = i + 1; j < items.size(); j++)
            if (overlaps(items[i], items[j])) separate(items[i], items[j]);
}

// The sorted distinct values with 0.
std::vector<double> lines(const std::vector<BuildItem>& items, double BuildItem::*from,
                          double BuildItem::*to) {
    std::vector<double> out{0};
    for (const BuildItem& b : items) {
        out.push_back(b.*from);
        out.push_back(b.*to);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

size_t lineIndex(const std::vector<double>& lines, double value) {
    return size_t(std::lower_bound(lines.begin(), lines.end(), value) - lines.begin());
}

// The grid table over the build items; 0 or the error code.
int buildGrid(KVNPage* page, std::vector<BuildItem>& items, const DPRect& crop) {
    removeOverlaps(items);
    // An item taken apart to nothing holds no place in the grid.
    std::erase_if(items, [](const BuildItem& b) { return b.right <= b.left || b.bottom <= b.top; });
    if (items.empty()) return 0;
    const std::vector<double> cols = lines(items, &BuildItem::left, &BuildItem::right);
    const std::vector<double> rows = lines(items, &BuildItem::top, &BuildItem::bottom);
    std::stable_sort(items.begin(), items.end(), [](const BuildItem& p, const BuildItem& q) {
        if (p.top != q.top) return p.top < q.top;
        return p.left < q.left;
    });
    auto box = [&](size_t c0, size_t c1, size_t r0, size_t r1) {
        return DPRect{float(double(crop.top) - rows[r0]), float(cols[c0] + double(crop.left)),
                      float(double(crop.top) - rows[r1]), float(cols[c1] + double(crop.left))};
    };
    TableItem* table = pageAddTable(page, nullptr);
    if (!table) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    table->item.box = crop;
    const size_t columns = cols.size() - 1;
    // The first row: one cell of no height per column, at the crop box's top.
    TableRow* first = tableAddRow(table);
    if (!first) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (size_t c = 0; c < columns; c++) {
        const DPRect b = box(c, c + 1, 0, 0);
        if (!tableAddCell(first, 1, 1, &b, 0, 0)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    std::vector<int32_t> spans(columns, 0);
    size_t next = 0;
    for (size_t r = 0; r + 1 < rows.size(); r++) {
        TableRow* row = tableAddRow(table);
        if (!row) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        for (size_t c = 0; c < columns;) {
            if (spans[c] > 0) {
                spans[c]--;
                c++;
                continue;
            }
            // Every item starts on a line the walk reaches; one passed over
            // all the same must not hold up those after it.
            while (next < items.size() &&
                   (items[next].top < rows[r] ||
                    (items[next].top == rows[r] && items[next].left < cols[c])))
                next++;
            const BuildItem* b = next < items.size() ? &items[next] : nullptr;
            const bool startsHere = b && b->top == rows[r] && b->left == cols[c];
            if (startsHere) {
                const size_t c1 = lineIndex(cols, b->right), r1 = lineIndex(rows, b->bottom);
                const DPRect cellBox = box(c, c1, r, r1);
                TableCell* cell =
                    tableAddCell(row, int32_t(c1 - c), int32_t(r1 - r), &cellBox, 0, 0);
                if (!cell) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                if (int rc = tableCellAddItem(cell, b->item)) return rc;
                for (size_t k = c; k < c1; k++) spans[k] = int32_t(r1 - r - 1);
                c = c1;
                next++;
                continue;
            }
            // An empty cell up to where the next item starts in this row, the
            // next covered column or the last column.
            size_t c1 = c + 1;
            const size_t stop = b && b->top == rows[r] ? lineIndex(cols, b->left) : columns;
            while (c1 < columns && c1 < stop && spans[c1] == 0) c1++;
            const DPRect cellBox = box(c, c1, r, r + 1);
            if (!tableAddCell(row, int32_t(c1 - c), 1, &cellBox, 0, 0))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
            c = c1;
        }
    }
    return 0;
}

// A tab-table item: the item, its band and its left edge.
struct TabItem {
    DItem* item;
    int32_t band;
    float left;
};

struct Band {
    float upper, lower;
    bool holds(float y) const { return y <= upper && y >= lower; }
};

int buildTabTable(KVNPage* page, const std::vector<DItem*>& found, const DPRect& crop) {
    std::vector<TabItem> items;
    for (DItem* item : found) items.push_back(TabItem{item, 0, itemBox(item).left});
    const DPRect& firstBox = itemBox(items[0].item);
    const float lineHeight = firstBox.top - firstBox.bottom;
    const float reach = lineHeight / 2;
    std::vector<Band> bands;
    for (const TabItem& t : items) {
        const DPRect& b = itemBox(t.item);
        const float centre = (b.top + b.bottom) / 2;
        auto band = std::find_if(bands.begin(), bands.end(),
                                 [&](const Band& x) { return x.holds(centre); });
        if (band != bands.end()) {
            band->upper = std::max(band->upper, centre + reach);
            band->lower = std::min(band->lower, centre - reach);
        } else if (bands.size() < KVN_TAB_TABLE_MAX_BANDS) {
            bands.push_back(Band{centre + reach, centre - reach});
        }
    }
    std::stable_sort(bands.begin(), bands.end(),
                     [](const Band& p, const Band& q) { return p.upper > q.upper; });
    for (TabItem& t : items) {
        const DPRect& b = itemBox(t.item);
        const float centre = (b.top + b.bottom) / 2;
        auto band = std::find_if(bands.begin(), bands.end(),
                                 [&](const Band& x) { return x.holds(centre); });
        t.band = band != bands.end() ? int32_t(band - bands.begin()) : 0;
    }
    std::stable_sort(items.begin(), items.end(), [](const TabItem& p, const TabItem& q) {
        if (p.band != q.band) return p.band < q.band;
        return p.left < q.left;
    });
    const float tolerance = (crop.right - crop.left) / 20;
    std::vector<float> positions;
    for (const TabItem& t : items) {
        const bool known = std::any_of(positions.begin(), positions.end(),
                                       [&](float p) { return std::fabs(p - t.left) <= tolerance; });
        if (!known) positions.push_back(t.left);
    }
    std::sort(positions.begin(), positions.end());
    for (float& p : positions) p += tolerance;

    TableItem* table = pageAddTable(page, nullptr);
    if (!table) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    table->item.box = crop;
    TableRow* row = nullptr;
    int32_t band = -1;
    size_t cursor = 0;
    for (const TabItem& t : items) {
        if (!row || t.band != band) {
            if (row && lineHeight > 0) {
                // The gap between the bands in whole line heights, each an
                // empty row; a hostile line height cannot make rows without end.
                const float gap = bands[size_t(band)].lower - bands[size_t(t.band)].upper;
                const double lines = std::floor(double(gap) / double(lineHeight));
                const int32_t empty =
                    int32_t(std::clamp<double>(lines, 0, double(KVN_TAB_TABLE_MAX_BANDS)));
                for (int32_t k = 0; k < empty; k++)
                    if (!tableAddRow(table)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            }
            row = tableAddRow(table);
            if (!row) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            band = t.band;
            cursor = 0;
        }
        for (; cursor < positions.size() && positions[cursor] < t.left; cursor++)
            if (!tableAddCell(row, 1, 1, nullptr, 0, 0)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        cursor++;
        TableCell* cell = tableAddCell(row, 1, 1, &itemBox(t.item), 0, 0);
        if (!cell) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = tableCellAddItem(cell, t.item)) return rc;
    }
    return 0;
}

}  // namespace

int kvnPageGetTableCells(KVNPage* page, int withPictures) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    if (page->doc->features & KVN_FEATURE_TAB_TABLE)
        return pageGetTabTableCells(page, withPictures);
    try {
        std::vector<DItem*> found;
        if (!collectItems(page, withPictures != 0, &found)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (found.empty()) return 0;
        const DPRect& crop = page->geometry.cropBox;
        std::vector<BuildItem> items;
        for (DItem* item : found) {
            const DPRect& b = itemBox(item);
            BuildItem built{item, std::trunc(double(crop.top) - double(b.top)),
                            std::trunc(double(b.left) - double(crop.left)),
                            std::trunc(double(crop.top) - double(b.bottom)),
                            std::trunc(double(b.right) - double(crop.left))};
            // A box of no size (or none at all) still takes one unit.
            if (!std::isfinite(built.top + built.left + built.bottom + built.right)) continue;
            if (built.bottom <= built.top) built.bottom = built.top + 1;
            if (built.right <= built.left) built.right = built.left + 1;
            items.push_back(built);
        }
        if (items.empty()) return 0;
        return buildGrid(page, items, crop);
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Table Build Cells");
    }
}

int pageGetTabTableCells(KVNPage* page, int withPictures) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    try {
        std::vector<DItem*> found;
        if (!collectItems(page, withPictures != 0, &found)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        std::erase_if(found, [](const DItem* item) {
            const DPRect& b = itemBox(item);
            return !std::isfinite(b.top + b.left + b.bottom + b.right);
        });
        if (found.empty()) return 0;
        return buildTabTable(page, found, page->geometry.cropBox);
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Tab Table DItems");
    }
}
