// Table detection on a page: table boxes into cell grids and table zones,
// and grids into table display items.
#include "runway2/analysis/kvntabanalyse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

namespace {

// Turns marked table boxes into tables in two passes. pageAnalyseTableBoxes gathers the words of
// each box, sorts them into bands (the rows), collects vertical and horizontal separators, and has
// addRecordedCell lay out a cell grid whose cells become table zones. The grids wait in the page's
// tabInfo list until pageAnalyseTables builds table items from them and fills the cells with the
// galleys and pictures of their zones. TableInfo is the working state of one box and is freed with
// it; a kept grid belongs to the page. Within a box the words must be set first, because the rule
// filters and the grid both depend on the words box and bands.
constexpr const char* kTableBox = "Vandu Table Box";

// Positions whose difference has an integer part within -4..4.
bool near(float a, float b) {
    // Truncation goes toward zero, so the real tolerance is just under 5 either way: a difference
    // of 4.9 truncates to 4 and is near, 5.0 is not.
    const float d = std::trunc(a - b);
    return d >= -4 && d <= 4;
}

KVNProgress* progressOf(const KVNPage* page) {
    return page && page->doc && page->doc->runway ? kvnRunwayGetProgress(page->doc->runway)
                                                  : nullptr;
}

// Empties the slots but leaves the caller's count alone, so the count must not be used again to
// reach the groups.
void freeGroups(RuleGroup** groups, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        for (RuleSpan* span = groups[i]->spans; span;) {
            RuleSpan* next = span->next;
            free(span);
            span = next;
        }
        free(groups[i]);
        groups[i] = nullptr;
    }
}

int compareBandsTopDown(const void* a, const void* b) {
    const float x = static_cast<const TableBand*>(a)->top,
                y = static_cast<const TableBand*>(b)->top;
    return x > y ? -1 : x < y ? 1 : 0;
}

// The array holds pointers to groups, hence the extra dereference compared with the band
// comparison, which sorts the bands themselves.
int compareRuleGroupsAscending(const void* a, const void* b) {
    const float x = (*static_cast<RuleGroup* const*>(a))->position;
    const float y = (*static_cast<RuleGroup* const*>(b))->position;
    return x < y ? -1 : x > y ? 1 : 0;
}

int compareRuleGroupsDescending(const void* a, const void* b) {
    return compareRuleGroupsAscending(b, a);
}

// Both ends of a span are inclusive. The spans are in no particular order and may leave holes, so
// a separator can exist at one height and be absent at another; merged cells come from exactly
// those holes.
bool hasSpanAt(const RuleGroup* group, float at) {
    for (const RuleSpan* span = group->spans; span; span = span->next)
        if (span->from <= at && at <= span->to) return true;
    return false;
}

// Whether the word counts as text: a character that is not white space.
bool hasInk(const ichar* text) {
    for (const ichar* p = text; p && *p; p++)
        if (*p != KVN_WORD_SEPARATOR && *p != KVN_GAP_SPACE && !icisspace(*p)) return true;
    return false;
}

// The path walk over one painted path: rules near the words box.
struct RuleWalk {
    // The words box of this info must be set before the walk, since it decides which rules are
    // kept; the info also holds the path's current point.
    TableInfo* info;
    const QuadSpace* frame;
};

// Path points are turned into the page's rotated frame before comparison, the same frame the table
// box is turned into, so vertical and horizontal mean what they do for the box.
DPPoint turned(const RuleWalk* walk, const DPPoint* p) {
    DPPoint q = *p;
    pageRotPoint(walk->frame, &q);
    return q;
}

void keepVertical(TableInfo* info, float x, float y0, float y1) {
    const DPRect& wb = info->wordsBox;
    const float from = std::min(y0, y1), to = std::max(y0, y1);
    // A rule needs its position inside the words box and only some overlap along its length. The
    // span is stored whole, not clipped, so it may reach beyond the words.
    if (x >= wb.left && x <= wb.right && from <= wb.top && to >= wb.bottom)
        addLineToTabInfo(info->vertical, &info->verticalCount, x, from, to);
}

void keepHorizontal(TableInfo* info, float y, float x0, float x1) {
    const DPRect& wb = info->wordsBox;
    const float from = std::min(x0, x1), to = std::max(x0, x1);
    if (y >= wb.bottom && y <= wb.top && from <= wb.right && to >= wb.left)
        addLineToTabInfo(info->horizontal, &info->horizontalCount, y, from, to);
}

int ruleMoveToCallback(const DPPoint* p, void* user) {
    auto* walk = static_cast<RuleWalk*>(user);
    walk->info->current = turned(walk, p);
    return 1;
}

int ruleLineToCallback(const DPPoint* p, void* user) {
    auto* walk = static_cast<RuleWalk*>(user);
    TableInfo* info = walk->info;
    const DPPoint a = info->current, b = turned(walk, p);
    // Vertical is tried first, so a short stroke near in both directions counts as vertical if its
    // ends differ in y at all. The position is taken from the start point: a line from (100, 50)
    // to (104.5, 400) becomes a vertical at x = 100.
    if (near(a.x, b.x) && a.y != b.y)
        keepVertical(info, a.x, a.y, b.y);
    else if (near(a.y, b.y))
        keepHorizontal(info, a.y, a.x, b.x);
    // The current point moves on whether or not the segment was kept, so the next segment of the
    // path starts in the right place.
    info->current = b;
    return 1;
}

// A curve never yields a rule, but its end point must still become the current point, or a
// straight line after it would be measured from a stale start.
int ruleCurveToCallback(const DPPoint*, const DPPoint*, const DPPoint* end, void* user) {
    return ruleMoveToCallback(end, user);
}

int ruleCurveShortCallback(const DPPoint*, const DPPoint* end, void* user) {
    return ruleMoveToCallback(end, user);
}

int ruleShadeBoxCallback(const DPPoint* corner, const DPPoint* opposite, void* user) {
    auto* walk = static_cast<RuleWalk*>(user);
    const DPPoint a = turned(walk, corner), b = turned(walk, opposite);
    const float left = a.x, top = a.y, right = b.x, bottom = b.y;
    // Rules are often painted as thin rectangles. One less than 5 wide becomes a vertical at its
    // left edge, one less than 5 high a horizontal at its mid-height; a larger rectangle adds
    // nothing, so cell shading gives no separators.
    if (near(right, left))
        keepVertical(walk->info, left, bottom, top);
    else if (near(top, bottom))
        keepHorizontal(walk->info, (top + bottom) / 2, left, right);
    return 1;
}

bool paintsRule(uint16_t op) {
    return op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_FILL ||
           op == DP_PAINT_EOFILL || op == DP_PAINT_STROKE;
}

void freeGrid(PageTabInfo* grid) {
    if (!grid) return;
    free(grid->cells);
    free(grid);
}

// The table words of the box: inside by more than 60 percent of their area,
// with ink, not of an edit control's font.
std::vector<TableWord> tableWords(KVNPage* page, const DPRect& box) {
    // The entries point into the page's word array, so that array must stay in place while the
    // table info is in use.
    std::vector<TableWord> out;
    const KVNPageGeometry& g = page->geometry;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        Word& w = g.words[i];
        if (!w.textObject || w.removed) continue;
        DPRect common;
        if (!rectIntersect(&common, &w.box, &box)) continue;
        const float area = rectArea(&w.box);
        // A word of area 100 needs more than 60 of it inside the box. Words with no area are
        // refused here too, since the share would mean nothing for them.
        if (!(area > 0) || !(rectArea(&common) > 0.6f * area)) continue;
        if (!hasInk(w.text)) continue;
        if (w.statName && strcmp(w.statName, "EditControl") == 0) continue;
        out.push_back(TableWord{&w, w.box, istrlen(w.text), 0, 0});
    }
    return out;
}

// Separators of one box, then its grid; 0 or the error code.
int analyseBox(TableInfo* info, int32_t flags, float share) {
    int gapError = 0;
    // Bit 1 of the flags skips the search for drawn rules; the box is then treated as borderless
    // and split by gaps alone.
    if (!(flags & 1) && tableFindRulingLines(info)) {
        info->bordered = 1;
        if (info->verticalCount > 0) {
            // With vertical rules, a first layout only records the cells the rules enclose. Gaps
            // are then processed inside each of those cells, so that a gap in one ruled cell is
            // judged by that cell's own words.
            if (addRecordedCell(info, 0, share / 8) == 0) {
                const float each = info->recordedCount > 0 ? share / 8 / info->recordedCount : 0;
                for (RecordedCell* cell = info->recorded; cell; cell = cell->next)
                    processTableGaps(&gapError, info, cell, info->horizontalCount > 0, each);
                // Separators added for the cells arrive in the order of the cells. The layout
                // below takes vertical[c - 1] and vertical[c] as the sides of column c, so the
                // groups must be sorted and merged again first.
                tableInfoSortVertical(info);
                tableInfoSortHorizontal(info);
            }
        } else if (3 * info->horizontalCount < info->bandCount) {
            processTableGaps(&gapError, info, nullptr, 1, share / 8);
            tableInfoSortHorizontal(info);
        } else {
            processTableGaps(&gapError, info, nullptr, 0, share / 8);
        }
    } else {
        info->bordered = 0;
        processTableGaps(&gapError, info, nullptr, 0, share / 8);
    }
    // The final layout makes the zones and hands the grid to the page; the recorded cells of the
    // first layout were only scaffolding and go with the info.
    return addRecordedCell(info, 1, share / 4);
}

}  // namespace

TableInfo* tableInfoCreate(KVNPage* page, const DPRect* box) {
    auto* info = static_cast<TableInfo*>(kvnMalloc(sizeof(TableInfo), "Table Info Structure"));
    if (!info) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Could not allocate memory for Table structure");
        return nullptr;
    }
    // Zeroed counts and list heads let tableInfoFree run on an info abandoned at any later stage.
    memset(info, 0, sizeof *info);
    info->page = page;
    if (box) info->box = *box;
    return info;
}

// Frees the words, groups, spans and recorded cells, which must therefore come from malloc. The
// page and the annotation are borrowed and left alone.
void tableInfoFree(TableInfo* info) {
    if (!info) return;
    free(info->words);
    freeGroups(info->vertical, info->verticalCount);
    freeGroups(info->horizontal, info->horizontalCount);
    for (RecordedCell* cell = info->recorded; cell;) {
        RecordedCell* next = cell->next;
        free(cell);
        cell = next;
    }
    free(info);
}

// Sorts the words into rows. Bands are gathered in the order the words arrive, sorted from the top
// down, and then the words are assigned afresh, because sorting changes the band numbers. The word
// array ends up ordered by band and left edge, with bandStart as its index.
void tableInfoSetWords(TableInfo* info) {
    if (!info || info->wordCount <= 0) return;
    TableWord* words = info->words;
    const int32_t n = info->wordCount;
    double widths = 0;
    int64_t chars = 0;
    info->wordsBox = words[0].box;
    info->smallestHeight = words[0].box.top - words[0].box.bottom;
    for (int32_t i = 0; i < n; i++) {
        const DPRect& b = words[i].box;
        rectUnion(&info->wordsBox, &info->wordsBox, &b);
        info->smallestHeight = std::min(info->smallestHeight, b.top - b.bottom);
        widths += b.right - b.left;
        chars += words[i].chars;
    }
    // The width sum is cut to a whole number and the division is an integer one, so the mean is a
    // whole number as well: 103.7 points over 20 characters gives 103 / 20 = 5.
    info->meanCharWidth = chars > 0 ? float(int64_t(widths) / chars) : 0;
    // A band starts as tall as the smallest word, centred on its first word, which keeps close
    // rows apart even when some words are tall.
    const float half = info->smallestHeight * 0.5f;
    info->bandCount = 0;
    // The extent of each band's words: a word more than half of whose height
    // lies within it joins the band even when its centre is off the band, so
    // a small picture set in a glyph beside the text (a flag after a country's
    // name) does not make a row of its own. Such a word is only as tall as
    // its drawing (a 6.7-point flag beside 15-point names), so its centre
    // alone would split the row in two.
    std::vector<TableBand> extent;
    extent.reserve(KVN_TAB_MAX_BANDS);
    auto within = [](const TableBand& e, const DPRect& b) {
        const float common = std::min(e.top, b.top) - std::max(e.bottom, b.bottom);
        // Compares the common height with the word's own height, not the band's: a flag 6.7 points
        // tall needs more than 3.35 points inside the extent.
        return common > (b.top - b.bottom) / 2;
    };
    for (int32_t i = 0; i < n; i++) {
        const DPRect& w = words[i].box;
        const float c = (w.top + w.bottom) / 2;
        // A band that holds the centre wins over one that merely overlaps, since the second search
        // runs only if the first found nothing.
        int32_t taker = -1;
        for (int32_t b = 0; b < info->bandCount && taker < 0; b++)
            if (info->bands[b].bottom <= c && c <= info->bands[b].top) taker = b;
        for (int32_t b = 0; b < info->bandCount && taker < 0; b++)
            if (within(extent[size_t(b)], w)) taker = b;
        if (taker >= 0) {
            TableBand& band = info->bands[taker];
            // The band grows to cover the newcomer's centre and half the smallest height around
            // it. With a smallest height of 10, a band of 95 to 105 that takes a centre at 104
            // becomes 95 to 109. This also puts the centre of a word taken by overlap inside the
            // band, so the later assignment by centre can find it.
            band.top = std::max(band.top, c + half);
            band.bottom = std::min(band.bottom, c - half);
            TableBand& e = extent[size_t(taker)];
            e.top = std::max(e.top, w.top);
            e.bottom = std::min(e.bottom, w.bottom);
        } else if (info->bandCount < KVN_TAB_MAX_BANDS) {
            info->bands[info->bandCount++] = TableBand{c + half, c - half};
            extent.push_back(TableBand{w.top, w.bottom});
        }
    }
    // From here on the indices of the local extents no longer match the bands; bandExtent is
    // worked out anew from the assigned words.
    shell_sort(info->bands, size_t(info->bandCount), sizeof(TableBand), compareBandsTopDown);
    for (int32_t i = 0; i < n; i++) {
        const float c = (words[i].box.top + words[i].box.bottom) / 2;
        // Band 0 is the fallback for a word whose centre lies in no band. Where bands overlap, the
        // highest one holding the centre takes the word.
        words[i].band = 0;
        for (int32_t b = 0; b < info->bandCount; b++) {
            if (info->bands[b].bottom <= c && c <= info->bands[b].top) {
                words[i].band = b;
                break;
            }
        }
        words[i].lastInBand = 0;
    }
    // Equal words keep their page order, so runs agree with each other.
    std::stable_sort(words, words + n, [](const TableWord& a, const TableWord& b) {
        if (a.band != b.band) return a.band < b.band;
        return a.box.left < b.box.left;
    });
    for (int32_t i = 0; i < n; i++)
        words[i].lastInBand = uint8_t(i + 1 == n || words[i + 1].band != words[i].band);
    // The entry after the last band is a sentinel equal to the word count, so the words of band b
    // run from bandStart[b] up to, but not including, bandStart[b + 1].
    for (int32_t b = 0; b <= info->bandCount; b++) info->bandStart[b] = n;
    // Walking backwards leaves the lowest index of each band as the last one written.
    for (int32_t i = n - 1; i >= 0; i--) info->bandStart[words[i].band] = i;
    // A band without words takes the start of the next one and so becomes an empty range. With two
    // words in band 0, none in band 1 and three in band 2, the starts 0, 5, 2, 5 become 0, 2, 2,
    // 5.
    for (int32_t b = info->bandCount - 1; b >= 0; b--)
        info->bandStart[b] = std::min(info->bandStart[b], info->bandStart[b + 1]);
    for (int32_t b = 0; b < info->bandCount; b++) {
        TableBand& e = info->bandExtent[b];
        // An empty band keeps this inverted extent, top below bottom, which overlaps nothing.
        e = TableBand{-INFINITY, INFINITY};
        for (int32_t i = info->bandStart[b]; i < info->bandStart[b + 1]; i++) {
            e.top = std::max(e.top, words[i].box.top);
            e.bottom = std::min(e.bottom, words[i].box.bottom);
        }
    }
}

// Adds one group with a single span; joining groups at the same position is left to
// mergeRuleGroups. Callers pass from no greater than to, as hasSpanAt expects. A full array drops
// the rule silently.
void addLineToTabInfo(RuleGroup** groups, int32_t* count, float position, float from, float to) {
    if (!groups || !count || *count >= KVN_TAB_MAX_GROUPS) return;
    auto* group = static_cast<RuleGroup*>(kvnMalloc(sizeof(RuleGroup), "addLineToTabInfo"));
    auto* span = static_cast<RuleSpan*>(kvnMalloc(sizeof(RuleSpan), "addLineToTabInfo"));
    if (!group || !span) {
        free(group);
        free(span);
        kvnErrorTolerate("a rule without memory is simply missing");
        return;
    }
    *span = RuleSpan{from, to, nullptr};
    *group = RuleGroup{position, span};
    groups[(*count)++] = group;
}

// Joins neighbouring groups only, so the array must be sorted, in either direction.
void mergeRuleGroups(RuleGroup** groups, int32_t* count) {
    if (!groups || !count || *count <= 1) return;
    // The end of the current group's spans is kept, so merging many groups
    // into one is not quadratic.
    auto endOf = [](RuleGroup* group) {
        RuleSpan** tail = &group->spans;
        while (*tail) tail = &(*tail)->next;
        return tail;
    };
    int32_t kept = 1;
    RuleSpan** tail = endOf(groups[0]);
    for (int32_t i = 1; i < *count; i++) {
        RuleGroup* current = groups[kept - 1];
        RuleGroup* group = groups[i];
        // The comparison is with the first group of the run, whose position is kept, so closeness
        // does not chain: at 100, 104 and 108 the second joins the first, but 108 is 8 away from
        // 100 and starts a group of its own.
        if (near(group->position, current->position)) {
            *tail = group->spans;
            // The spans now hang on the kept group, and the tail is the next pointer of the last
            // of them. That holds because every group has at least one span; it lets the emptied
            // group be freed while its spans live on.
            tail = endOf(group);
            free(group);
        } else {
            groups[kept++] = group;
            tail = endOf(group);
        }
    }
    for (int32_t i = kept; i < *count; i++) groups[i] = nullptr;
    *count = kept;
}

void tableInfoSortVertical(TableInfo* info) {
    if (!info) return;
    shell_sort(info->vertical, size_t(info->verticalCount), sizeof(RuleGroup*),
               compareRuleGroupsAscending);
    mergeRuleGroups(info->vertical, &info->verticalCount);
}

// Highest rule first, matching the order of the bands, so the first rule found below a band is the
// closest one.
void tableInfoSortHorizontal(TableInfo* info) {
    if (!info) return;
    shell_sort(info->horizontal, size_t(info->horizontalCount), sizeof(RuleGroup*),
               compareRuleGroupsDescending);
    mergeRuleGroups(info->horizontal, &info->horizontalCount);
}

int tableFindRulingLines(TableInfo* info) {
    if (!info || !info->page || !info->page->enginePage) return 0;
    RuleWalk walk{info, info->page->geometry.frame};
    DPPathEnumOps ops{};
    ops.moveTo = ruleMoveToCallback;
    ops.lineTo = ruleLineToCallback;
    ops.curveTo = ruleCurveToCallback;
    ops.curveToY = ruleCurveShortCallback;
    ops.curveToV = ruleCurveShortCallback;
    ops.rect = ruleShadeBoxCallback;
    for (DPVisObj* obj = dpPageGetVisListHead(info->page->enginePage); obj;
         obj = dpVisObjWalkNext(obj)) {
        // Paths that are neither filled nor stroked leave no visible mark and cannot be rules.
        if (obj->kind != DP_VIS_PATH || !paintsRule(dpPathGetPaintOp(obj))) continue;
        dpPathEnum(obj, &ops, &walk);
    }
    tableInfoSortVertical(info);
    tableInfoSortHorizontal(info);
    return info->verticalCount > 0 ? 1 : info->horizontalCount > 0 ? 1 : 0;
}

int tabInfoCreate(PageTabInfo** out, int32_t rows, int32_t columns, const DPRect* tableBox) {
    if (!out) return KVN_ERR_INVALID_ARG;
    *out = nullptr;
    auto* grid = static_cast<PageTabInfo*>(kvnMalloc(sizeof(PageTabInfo), "Page Table Structure"));
    if (!grid) return KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for the Page table structure");
    *grid = PageTabInfo{};
    // At least one cell is allocated even for an empty grid, so a null result can only mean a lack
    // of memory.
    const size_t cells = size_t(std::max(rows, 0)) * size_t(std::max(columns, 0));
    grid->cells = static_cast<PageTabCell*>(
        kvnMalloc(sizeof(PageTabCell) * std::max<size_t>(cells, 1), "Page Table Cells"));
    if (!grid->cells) {
        free(grid);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for the Page table cells");
    }
    memset(grid->cells, 0, sizeof(PageTabCell) * std::max<size_t>(cells, 1));
    grid->rows = rows;
    grid->columns = columns;
    if (tableBox) grid->tableBox = *tableBox;
    *out = grid;
    return 0;
}

// Lays the cells out row by row, one row per band and one column more than there are vertical
// groups. With keep 0 it only records the cell boxes in the info and drops the grid; with keep 1
// it makes a table zone per cell and the page takes the grid. Both separator arrays should be
// sorted before the call. Without bands it does nothing and returns 0.
int addRecordedCell(TableInfo* info, int keep, float share) {
    if (!info || info->bandCount == 0) return 0;
    const int32_t rows = info->bandCount, columns = info->verticalCount + 1;
    const int32_t lastColumn = info->verticalCount;
    PageTabInfo* grid = nullptr;
    if (int rc = tabInfoCreate(&grid, rows, columns, &info->box)) return rc;
    auto freeIt = [&] { freeGrid(grid); };
    // Frees the grid on every way out, including errors halfway, unless the page takes it at the
    // end.
    KVNScopeExit<decltype(freeIt)> dropGrid(freeIt);
    grid->bordered = info->bordered;
    grid->annot = info->annot;
    KVNProgress* progress = progressOf(info->page);
    const DPRect& wb = info->wordsBox;
    auto at = [&](int32_t r, int32_t c) -> PageTabCell& {
        return grid->cells[size_t(r) * size_t(columns) + size_t(c)];
    };
    auto columnLeft = [&](int32_t c) { return c == 0 ? wb.left : info->vertical[c - 1]->position; };
    auto columnRight = [&](int32_t c) {
        return c < lastColumn ? info->vertical[c]->position : wb.right;
    };
    auto middle = [&](int32_t b) { return (info->bands[b].top + info->bands[b].bottom) / 2; };
    const int32_t* bandStart = info->bandStart;
    // Column span 1 and their own column's box for the s - 1 positions right
    // of a cell.
    auto ownColumns = [&](int32_t r, int32_t c, int32_t s) {
        for (int32_t k = 1; k < s && c + k < columns; k++) {
            PageTabCell& p = at(r, c + k);
            p.covered = 1;
            p.colSpan = 1;
            p.box = DPRect{info->bands[r].top, columnLeft(c + k), info->bands[r].bottom,
                           columnRight(c + k)};
        }
    };
    // Horizontal groups run from the highest down: the first below a height
    // is found by halving when they are in that order.
    bool descending = true;
    for (int32_t h = 1; h < info->horizontalCount && descending; h++)
        descending = !(info->horizontal[h]->position > info->horizontal[h - 1]->position);
    auto firstBelow = [&](float m) -> int32_t {
        if (!descending) return 0;
        RuleGroup* const* begin = info->horizontal;
        return int32_t(
            std::partition_point(begin, begin + info->horizontalCount,
                                 [&](const RuleGroup* g) { return !(g->position < m); }) -
            begin);
    };
    bool firstCell = true;
    for (int32_t j = 0; j < rows; j++) {
        float x = wb.left;
        for (int32_t c = 0; c <= lastColumn;) {
            PageTabCell& cell = at(j, c);
            // The position was claimed by a cell in a row above. Its stored span and right edge
            // move the walk on past all the columns of that cell.
            if (cell.covered) {
                const int32_t s = std::max(cell.colSpan, 1);
                ownColumns(j, c, s);
                x = cell.contX;
                c += s;
                continue;
            }
            const float m = middle(j);
            // The cell reaches right to the first vertical that has a span at the middle of this
            // band; others are passed over and merge columns. With verticals at 100, 200 and 300,
            // a cell in column 1 where the one at 200 has a hole ends at 300 with a span of 2. If
            // none crosses the band, it runs to the edge of the words box.
            float boundary = wb.right;
            int32_t span = lastColumn - c + 1;
            if (c == lastColumn) {
                span = 1;
            } else {
                for (int32_t g = c; g < lastColumn; g++) {
                    if (hasSpanAt(info->vertical[g], m)) {
                        boundary = info->vertical[g]->position;
                        span = g - c + 1;
                        break;
                    }
                }
            }
            // The cell takes in further bands while their middles are not below the first
            // horizontal that passes under its centre. With middles at 100, 88, 76 and 64 and such
            // a rule at 70, the row span is 3. If no rule passes there, the cell runs down to the
            // last band.
            int32_t rowSpan = 1;
            if (info->horizontalCount > 0) {
                const float xm = (x + boundary) / 2;
                float limit = wb.bottom;
                if (m == 0) {
                    limit = info->horizontal[0]->position;
                } else {
                    for (int32_t h = firstBelow(m); h < info->horizontalCount; h++) {
                        if (info->horizontal[h]->position < m &&
                            hasSpanAt(info->horizontal[h], xm)) {
                            limit = info->horizontal[h]->position;
                            break;
                        }
                    }
                }
                while (j + rowSpan < rows && !(middle(j + rowSpan) < limit)) rowSpan++;
            } else if (!keep) {
                // With no horizontals, the recording layout makes one cell of the whole height, so
                // that gaps are sought down the full column; the final layout keeps one row per
                // band.
                rowSpan = rows - j;
            }
            if (rowSpan > 1 || span > 1) {
                for (int32_t r = j + 1; r < j + rowSpan; r++) {
                    for (int32_t k = 0; k < span && c + k < columns; k++) {
                        PageTabCell& p = at(r, c + k);
                        p.covered = 1;
                        // The first covered position of each lower row carries the whole column
                        // span, because that is what the walk above uses to step over the merged
                        // area.
                        p.colSpan = k == 0 ? span : 1;
                        p.rowSpan = 1;
                        p.contX = boundary;
                        p.box = DPRect{info->bands[r].top, x, info->bands[r].bottom, boundary};
                    }
                }
                ownColumns(j, c, span);
            }
            float top = 0, bottom = 0, right = boundary;
            bool any = false;
            const int32_t lastBand = j + rowSpan - 1;
            // A band's words run by left edge: each band is entered at the
            // first word from x and left at the first word past the right.
            for (int32_t band = j; band <= lastBand; band++) {
                const TableWord* end = info->words + bandStart[band + 1];
                const TableWord* w = std::partition_point(
                    static_cast<const TableWord*>(info->words + bandStart[band]), end,
                    [&](const TableWord& t) { return t.box.left < x; });
                for (; w < end && w->box.left < right; w++) {
                    const DPRect& b = w->box;
                    top = any ? std::max(top, b.top) : b.top;
                    bottom = any ? std::min(bottom, b.bottom) : b.bottom;
                    // A word that starts inside the cell but sticks out widens the reach, and
                    // words starting within the widened part are taken along. With a boundary at
                    // 200, a word from 190 to 215 moves the edge to 215, so one starting at 210 is
                    // included.
                    right = std::max(right, b.right);
                    any = true;
                }
            }
            // A cell without words gets the height of its bands, so it still has a box and its
            // place in the grid.
            if (!any) {
                top = info->bands[j].top;
                bottom = info->bands[lastBand].bottom;
            }
            const DPRect box{top, x, bottom, right};
            if (!keep) {
                auto* recorded =
                    static_cast<RecordedCell*>(kvnMalloc(sizeof(RecordedCell), "addRecordedCell"));
                if (!recorded)
                    return KVN_FAIL(KVN_ERR_NO_MEMORY,
                                    "Could not allocate memory for recorded table cell");
                *recorded = RecordedCell{box, info->recorded};
                // Cells are put at the front of the list, so they are later visited in reverse of
                // the layout order.
                info->recorded = recorded;
                info->recordedCount++;
            } else {
                cell.zone = pageAddZone(info->page, &box, KVN_ZONE_TABLE);
                if (cell.zone == 0 && info->page) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            }
            // The grid box stops at the separator, so neighbouring cells meet without overlapping,
            // whereas the zone or recorded box above uses the widened right edge to hold
            // protruding words whole.
            cell.box = DPRect{top, x, bottom, boundary};
            cell.colSpan = span;
            cell.rowSpan = rowSpan;
            cell.contX = right;
            // The first box is copied, not united, since a union with the zeroed rectangle would
            // stretch the cells box to the origin.
            if (firstCell)
                grid->cellsBox = cell.box;
            else
                rectUnion(&grid->cellsBox, &grid->cellsBox, &cell.box);
            firstCell = false;
            x = boundary;
            c += span;
        }
        kvnProgressAdd(progress, share / float(rows));
    }
    if (keep && info->page) {
        // The page becomes the owner only after every cell has succeeded, so a failed layout
        // leaves no half-filled grid in the list; pageFreeTabInfo releases it later.
        dropGrid.dismiss();
        grid->next = info->page->tabInfo;
        info->page->tabInfo = grid;
    }
    return 0;
}

// Handles the table boxes of one page, dividing the progress share evenly among them. An error in
// one box ends the pass, and grids already handed over stay with the page.
int pageAnalyseTableBoxes(KVNPage* page, float share) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    KVNDoc* doc = page->doc;
    KVNProgress* progress = progressOf(page);
    const int32_t pages = int32_t(doc->pageCount);
    std::vector<AnnotItem*> boxes;
    for (AnnotItem* item =
             annotItemFind(doc->annotItems, kTableBox, page->index, pages, nullptr, nullptr);
         item;
         item = annotItemFind(annotItemNext(item), kTableBox, page->index, pages, nullptr, nullptr))
        boxes.push_back(item);
    if (boxes.empty()) {
        kvnProgressAdd(progress, share);
        return 0;
    }
    const float each = share / float(boxes.size());
    for (AnnotItem* item : boxes) {
        // The annotation is read again after the link is written, as the item had none before; it
        // may still be null, and the flags then stay 0.
        if (!item->annot) annotItemWriteLink(doc, item);
        DPDict* annot = item->annot;
        int32_t flags = 0;
        if (annot && dpObjIsName(dpDictValue(annot, "Subtype"), "Link")) {
            DPDict* action = dpDictValueDict(annot, "A");
            DPObj* value = action ? dpDictValue(action, "Flags") : nullptr;
            if (value && value->type == DP_INT) flags = dpObjGetInt(value);
        }
        // A copy is rotated, so the item's own rectangle keeps its original coordinates.
        DPRect box = item->box;
        pageRotRect(page->geometry.frame, &box);
        TableInfo* info = tableInfoCreate(page, &box);
        if (!info) return KVN_ERR_NO_MEMORY;
        // Runs at the end of each round of the loop, also when a box without words is skipped or
        // an error returns.
        KVN_ON_EXIT { tableInfoFree(info); };
        info->annot = annot;
        std::vector<TableWord> words = tableWords(page, box);
        if (words.empty()) continue;
        info->words = static_cast<TableWord*>(
            kvnMalloc(sizeof(TableWord) * words.size(), "Words in table link zone"));
        if (!info->words) return KVN_FAIL(KVN_ERR_NO_MEMORY, "table link zone words");
        // The words move from the vector to a malloc block because tableInfoFree releases them
        // with free. The byte copy requires TableWord to stay trivially copyable.
        memcpy(info->words, words.data(), sizeof(TableWord) * words.size());
        info->wordCount = int32_t(words.size());
        tableInfoSetWords(info);
        if (int rc = analyseBox(info, flags, each)) return rc;
    }
    return 0;
}

// Unlinks each grid before freeing it, so the list head never points at freed memory, and the list
// ends up null. The zones made for the cells are not touched.
void pageFreeTabInfo(KVNPage* page) {
    if (!page) return;
    while (PageTabInfo* grid = page->tabInfo) {
        page->tabInfo = grid->next;
        freeGrid(grid);
    }
}

// Builds table items from the grids not yet made. With perRow set, each grid row becomes a table
// of its own; a zone other than 0 limits the pass to grids that match it. A repeated call skips
// finished grids.
int pageAnalyseTables(KVNPage* page, int perRow, int32_t zone) {
    if (!page) return KVN_ERR_INVALID_ARG;
    const PageZone* only = nullptr;
    if (zone != 0) {
        only = pageFindZone(page, zone);
        if (!only) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Zone to make tables in does not exist");
    }
    // With nothing left to do, the call returns before it clears the recorded error or collects
    // galleys.
    bool pending = false;
    for (const PageTabInfo* grid = page->tabInfo; grid && !pending; grid = grid->next)
        pending = !grid->made;
    if (!pending) return 0;
    // The galleys and pictures of every cell zone, each list in position order.
    std::unordered_map<int32_t, std::vector<DItem*>> byZone;
    // A failure the analysis got past (a refused gap density) stays recorded;
    // it must not read as the galley look-up's.
    kvnErrorClear();  // the table pass starts clean
    int32_t count = 0;
    DItem** galleys = kvnPageGetGalleys(page, 0, &count);
    // Only the array is released; the galleys themselves remain in use as cell items.
    KVN_ON_EXIT { free(galleys); };
    if (!galleys && kvnErrorCode()) return kvnErrorCode();
    for (int32_t i = 0; i < count; i++) byZone[galleys[i]->zone].push_back(galleys[i]);
    std::unordered_map<int32_t, std::vector<DItem*>> picturesByZone;
    for (DItem* pic = page->pictures; pic; pic = pic->next)
        picturesByZone[pic->zone].push_back(pic);
    const int32_t text = kvnRunwayFindEntity(page->doc ? page->doc->runway : nullptr, "Text");
    for (PageTabInfo* grid = page->tabInfo; grid; grid = grid->next) {
        if (grid->made) continue;
        // A grid qualifies if its cells lie between the zone's left and right edges, heights not
        // being compared, or if its table box equals the zone's box.
        if (only &&
            !(grid->cellsBox.left >= only->box.left && grid->cellsBox.right <= only->box.right) &&
            !rectEqual(&grid->tableBox, &only->box))
            continue;
        // Marked before the table is built, so a grid whose building fails is not attempted a
        // second time.
        grid->made = 1;
        TableItem* table = pageAddTable(page, grid->annot);
        if (!table) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        table->hasBorder = grid->bordered;
        auto cellAt = [&](int32_t r, int32_t c) -> PageTabCell& {
            return grid->cells[size_t(r) * size_t(grid->columns) + size_t(c)];
        };
        for (int32_t r = 0; r < grid->rows; r++) {
            if (perRow && r > 0) {
                // The finished table's column widths must be settled here, before the pointer
                // moves to the next one; the call after the loop only reaches the last table.
                standardiseColWidths(table);
                table = pageAddTable(page, grid->annot);
                if (!table) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                table->hasBorder = grid->bordered;
            }
            TableRow* row = tableAddRow(table);
            if (!row) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            // Each row gets one cell entry per grid column, merged or not. The last two arguments
            // mark positions swallowed by a cell to the left and positions continued from a row
            // above: a cell spanning 3 columns gives one entry with 0, 0 and two with 1, 0, and in
            // the next row of its span one with 0, 1 and two with 1, 1.
            for (int32_t c = 0; c < grid->columns;) {
                const PageTabCell& g = cellAt(r, c);
                const int32_t s = std::max(g.colSpan, 1);
                if (g.covered) {
                    if (!tableAddCell(row, g.colSpan, 1, &g.box, 0, 1))
                        return kvnErrorOr(KVN_ERR_NO_MEMORY);
                    for (int32_t k = 1; k < s && c + k < grid->columns; k++)
                        if (!tableAddCell(row, 1, 1, &cellAt(r, c + k).box, 1, 1))
                            return kvnErrorOr(KVN_ERR_NO_MEMORY);
                } else {
                    TableCell* cell = tableAddCell(row, g.colSpan, g.rowSpan, &g.box, 0, 0);
                    if (!cell) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                    if (g.zone != 0) {
                        // Galleys go in first, in position order, and are given the Text entity;
                        // pictures follow and keep their own. A zone with no galleys simply yields
                        // an empty list.
                        for (DItem* item : byZone[g.zone]) {
                            dItemSetEntity(item, text);
                            if (int rc = tableCellAddItem(cell, item)) return rc;
                        }
                        for (DItem* item : picturesByZone[g.zone])
                            if (int rc = tableCellAddItem(cell, item)) return rc;
                    }
                    for (int32_t k = 1; k < s && c + k < grid->columns; k++)
                        if (!tableAddCell(row, 1, 1, &cellAt(r, c + k).box, 1, 0))
                            return kvnErrorOr(KVN_ERR_NO_MEMORY);
                }
                c += s;
            }
        }
        standardiseColWidths(table);
    }
    return 0;
}
