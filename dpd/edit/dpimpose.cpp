// Imposition: n-up sheets and booklets.
#include "dpd/edit/dpimpose.h"

#include <algorithm>

#include "dpd/edit/dpimport.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Lays the pages of a source document out in a grid on the sheets of an output document, either in
// page order or by the sides of a booklet. dpCombinePages checks the request, appends further
// sheets when all are wanted and hands over to one of the two layouts. Both move a Cells object
// along with the pages: it gives the current cell's rectangle and counts the sheets, while one
// placing request is reused with a new target page and rectangle for each cell. Output page 0 must
// exist beforehand, since its crop box sets the size of the sheets.
struct Grid {
    int32_t columns, rows;
};

// The grid of a sheet; false for a count that has none.
bool gridOf(int32_t pagesPerSheet, Grid* grid) {
    switch (pagesPerSheet) {
    case 2: *grid = {2, 1}; return true;
    case 4: *grid = {2, 2}; return true;
    case 6: *grid = {3, 2}; return true;
    case 9: *grid = {3, 3}; return true;
    case 16: *grid = {4, 4}; return true;
    default: return false;
    }
}

int badPagesPerSheet() {
    return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "Invalid pagesPerSheet argument to dpImposeDocuments");
}

// Orders the edges so that top >= bottom and left <= right, which the width and height sums and
// the tests for emptiness rely on. The initialiser order is top, left, bottom, right.
DPRect normalised(const DPRect& r) {
    return DPRect{std::max(r.top, r.bottom), std::min(r.left, r.right), std::min(r.top, r.bottom),
                  std::max(r.left, r.right)};
}

// The cells of the sheet in reading order, and where the walk stands.
class Cells {
public:
    Cells(const DPImposeRequest* r, const DPRect& sheet, Grid grid, int32_t layout)
        : r_(r), sheet_(sheet), grid_(grid), layout_(layout) {
        // The sheet must be normalised already, or the cell sizes turn negative. A 612 by 792
        // sheet with the grid {2, 2} gives cells of 306 by 396.
        w_ = (sheet.right - sheet.left) / float(grid.columns);
        h_ = (sheet.top - sheet.bottom) / float(grid.rows);
    }
    // The current cell, inset by the margins; 24 when nothing is left of it.
    int cell(DPRect* out) const {
        // In the layouts from the right, column 0 is the rightmost: on a sheet from 0 to 612 with
        // two columns its left edge is 612 - 306 = 306, and column 1 starts at 0.
        const bool fromRight =
            layout_ == DP_IMPOSE_RIGHT_LEFT || layout_ == DP_IMPOSE_COLUMNS_RIGHT_LEFT;
        float left =
            fromRight ? sheet_.right - float(column_ + 1) * w_ : sheet_.left + float(column_) * w_;
        float top = sheet_.top - float(row_) * h_;
        DPRect c = normalised(DPRect{top, left, top - h_, left + w_});
        c.top -= r_->marginTop;
        c.left += r_->marginLeft;
        c.bottom += r_->marginBottom;
        c.right -= r_->marginRight;
        if (!(c.right > c.left) || !(c.top > c.bottom))
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "The margins leave nothing of a %gx%g cell",
                            double(w_), double(h_));
        *out = c;
        return 0;
    }
    // One cell on in reading order; true when that starts a new sheet.
    bool advance() {
        // The references let one piece of code serve both directions: column layouts run down the
        // rows first, the others along the columns. For the grid {3, 2} read along the columns,
        // the third call moves to row 1 and the sixth wraps both counters and starts the next
        // sheet.
        const bool down =
            layout_ == DP_IMPOSE_COLUMNS_LEFT_RIGHT || layout_ == DP_IMPOSE_COLUMNS_RIGHT_LEFT;
        int32_t& inner = down ? row_ : column_;
        int32_t& outer = down ? column_ : row_;
        const int32_t innerCount = down ? grid_.rows : grid_.columns;
        const int32_t outerCount = down ? grid_.columns : grid_.rows;
        if (++inner < innerCount) return false;
        inner = 0;
        if (++outer < outerCount) return false;
        outer = 0;
        sheet++;
        return true;
    }
    bool atSheetStart() const { return row_ == 0 && column_ == 0; }
    // Counts a sheet on even when the current one is still untouched, so the caller asks
    // atSheetStart first.
    void nextSheet() {
        row_ = column_ = 0;
        sheet++;
    }
    int32_t sheet = 0;

private:
    const DPImposeRequest* r_;
    DPRect sheet_;
    Grid grid_;
    int32_t layout_;
    float w_ = 0, h_ = 0;
    int32_t row_ = 0, column_ = 0;
};

// The sheet: output page 0's CropBox; 24 when it is empty.
int sheetOf(DPDOC* out, DPRect* sheet) {
    DPPage* first = dpDocGetPage(out, 0);
    if (!first) return kvnErrorOr(KVN_ERR_RANGE);
    *sheet = normalised(first->cropBox);
    dpPageFree(first);
    if (!(sheet->right > sheet->left) || !(sheet->top > sheet->bottom))
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "An empty sheet to impose on");
    return 0;
}

// The placing request every cell shares.
DPPlaceInfo placingFor(const DPImposeRequest* r, DPDOC* out, DPImposeSource* source) {
    DPPlaceInfo p{};
    p.target = out;
    p.fitType = DP_FIT_FIT;
    p.sourceDoc = source->doc;
    // A border of -1 means none; 0 still switches the border on, with width 0.
    if (r->border != -1) {
        p.border = 1;
        p.borderWidth = r->border;
    }
    return p;
}

// Places source page `page` into the current cell: on sheet `cells.sheet`
// for all sheets, on output page 0 for the wanted single sheet, else
// nowhere.
int placeInCell(DPPlaceInfo* p, const Cells& cells, DPDOC* out, int32_t page, int32_t singleSheet) {
    int32_t target;
    if (singleSheet == -1) {
        if (cells.sheet >= out->pageCount)
            return KVN_FAIL(KVN_ERR_RANGE, "Impose pages exceeds number of pages in the document");
        target = cells.sheet;
    } else if (singleSheet == cells.sheet) {
        target = 0;
    } else {
        // Nothing is placed, yet this is success, so that the caller's walk goes on towards the
        // wanted sheet.
        return 0;
    }
    DPRect cell;
    if (int rc = cells.cell(&cell)) return rc;
    p->targetPage = target;
    p->sourcePage = page;
    p->targetRect = &cell;
    int rc = placePageImport(p);
    // The request outlives this call but the cell is a local, so the pointer is cleared before it
    // can dangle.
    p->targetRect = nullptr;
    return rc;
}

// Appends a blank sheet of the size of the first.
int appendSheet(DPDOC* out, const DPRect& sheet) {
    DPPage* page = dpPageCreateBlank(out);
    if (!page) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpPageFree(page); };
    // Only the size of the first sheet is taken over, not its offset: left 100 and right 712
    // become 0 and 612. The box goes into both the page record and the dictionary.
    const DPRect box{sheet.top - sheet.bottom, 0, 0, sheet.right - sheet.left};
    page->mediaBox = page->cropBox = box;
    if (int rc = dpPageStoreBox(page, "MediaBox", &box)) return rc;
    if (int rc = dpPageStoreBox(page, "CropBox", &box)) return rc;
    return dpDocAppendPage(out, page);
}

// The grid and the sheet of an imposition; 24 without a request, source or
// output, 25 for a count of pages per sheet without a grid.
int prepare(DPImposeRequest* r, DPDOC* out, DPImposeSource* source, int32_t pagesPerSheet,
            Grid* grid, DPRect* sheet) {
    if (!r || !out || !source || !source->doc)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Nothing to impose");
    if (!gridOf(pagesPerSheet, grid)) return badPagesPerSheet();
    return sheetOf(out, sheet);
}

}  // namespace

int dpImposeDocuments(DPImposeRequest* r, DPDOC* out, DPImposeSource* source, int32_t layout,
                      int32_t pagesPerSheet, int32_t singleSheet) {
    Grid grid;
    DPRect sheet;
    if (int rc = prepare(r, out, source, pagesPerSheet, &grid, &sheet)) return rc;
    Cells cells(r, sheet, grid, layout);
    DPPlaceInfo p = placingFor(r, out, source);
    for (int32_t i = 0; i < source->doc->pageCount; i++) {
        if (int rc = placeInCell(&p, cells, out, i, singleSheet)) return rc;
        // The sheet number is taken before advance changes it. With singleSheet 1 and 4 pages per
        // sheet, pages 0-3 pass unplaced, 4-7 are placed, and the step after page 7 moves to sheet
        // 2 and ends the loop.
        const int32_t placedOn = cells.sheet;
        cells.advance();
        if (singleSheet != -1 && placedOn == singleSheet && cells.sheet != placedOn) break;
    }
    return 0;
}

// A side lists source pages in cell order, with -1 for a cell left blank. A side longer than the
// grid runs on to the next sheet, and one without pages uses up none, since the next side finds
// the walk still at a sheet start.
int dpImposeBooklet(DPImposeRequest* r, DPDOC* out, DPImposeSource* source, int32_t pagesPerSheet,
                    int32_t rotateAlternate, int32_t singleSheet) {
    Grid grid;
    DPRect sheet;
    if (int rc = prepare(r, out, source, pagesPerSheet, &grid, &sheet)) return rc;
    Cells cells(r, sheet, grid, DP_IMPOSE_LEFT_RIGHT);
    DPPlaceInfo p = placingFor(r, out, source);
    // Sheets count from 0, so the turned ones are 1, 3, 5 and so on. The request is shared by the
    // cells, so this must run again whenever the sheet changes.
    auto turnFor = [&] { p.rotation = rotateAlternate && cells.sheet % 2 == 1 ? 180 : 0; };
    for (int32_t s = 0; s < source->sideCount; s++) {
        // Each side starts a sheet of its own.
        if (!cells.atSheetStart()) cells.nextSheet();
        if (singleSheet != -1 && cells.sheet > singleSheet) break;
        turnFor();
        const DPImposeSide& side = source->sides[s];
        for (int32_t k = 0; k < side.count; k++) {
            const int32_t page = side.pages[k];
            if (page != -1) {
                if (page < 0 || page >= source->doc->pageCount)
                    return KVN_FAIL(KVN_ERR_RANGE,
                                    "Booklet page %d not in the %d pages of the source",
                                    int(page + 1), int(source->doc->pageCount));
                if (int rc = placeInCell(&p, cells, out, page, singleSheet)) return rc;
            }
            if (cells.advance()) turnFor();
        }
    }
    return 0;
}

int dpCombinePages(DPImposeRequest* r) {
    if (!r || !r->outDoc || !r->source || !r->source->doc)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Nothing to impose");
    Grid grid;
    if (!gridOf(r->pagesPerSheet, &grid)) return badPagesPerSheet();
    const int32_t count = r->source->doc->pageCount;
    // Rounded up: 10 pages at 4 per sheet give (10 + 3) / 4 = 3 sheets.
    const int32_t sheets = r->numOutputPages != -1
                               ? r->numOutputPages
                               : (count + r->pagesPerSheet - 1) / r->pagesPerSheet;
    DPRect sheet;
    if (int rc = sheetOf(r->outDoc, &sheet)) return rc;
    // Every cell has the first's size: one that margins leave empty stops
    // the imposition before a sheet is added.
    DPRect firstCell;
    if (int rc = Cells(r, sheet, grid, r->layout).cell(&firstCell)) return rc;
    // Page 0 is already there as the first sheet, so 3 sheets mean 2 appended. A single wanted
    // sheet is placed on page 0 and needs no more.
    if (r->singleSheet == -1)
        for (int32_t i = 1; i < sheets; i++)
            if (int rc = appendSheet(r->outDoc, sheet)) return rc;
    if (r->layout == DP_IMPOSE_BOOKLET)
        return dpImposeBooklet(r, r->outDoc, r->source, r->pagesPerSheet, r->rotateAlternate,
                               r->singleSheet);
    return dpImposeDocuments(r, r->outDoc, r->source, r->layout, r->pagesPerSheet, r->singleSheet);
}

// The records must be sorted by page number: a binary search finds the first one for this page,
// and the loop takes in the run of equal numbers behind it. The result points into the document's
// own array, so it must not be freed. Without a match it is null and the count 0.
const DPImposeRecord* dpPageGetImposeRecords(const DPPage* page, int32_t* count) {
    if (count) *count = 0;
    if (!page || !page->doc || !page->doc->imposeRecords) return nullptr;
    const DPImposeRecord* begin = page->doc->imposeRecords;
    const DPImposeRecord* end = begin + page->doc->imposeRecordCount;
    auto byPage = [](const DPImposeRecord& r, int32_t n) { return r.pageNumber < n; };
    const DPImposeRecord* first = std::lower_bound(begin, end, page->pageNum, byPage);
    const DPImposeRecord* last = first;
    while (last != end && last->pageNumber == page->pageNum) last++;
    if (first == last) return nullptr;
    if (count) *count = int32_t(last - first);
    return first;
}
