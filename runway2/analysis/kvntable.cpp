// Tables of a page: the table, row and cell records, tagged tables, column
// widths and the table's output through a style.
#include "runway2/analysis/kvntable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/doc/dptags.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"

namespace {

// A span below 1 reads as 1: a tagged ColSpan of 0 or less would divide by
// zero in the widths and stall the position walk. A span above the cap reads
// as the cap, so hostile spans cannot overflow the sums or the widths.
int32_t spanOf(int32_t span) { return std::clamp<int32_t>(span, 1, KVN_TABLE_MAX_SPAN); }

// Either flag makes the cell a placeholder for a grid position that another cell's span takes up.
// Placeholders are left out of column counts and column widths.
bool covered(const TableCell* cell) { return cell->coveredByColSpan || cell->coveredByRowSpan; }

// Null for a null row as well as for an index out of range, so the result of rowAt can be passed
// straight in.
TableCell* cellAt(TableRow* row, int32_t index) {
    return row && index >= 0 && index < row->cellCount ? row->cellIndex[index] : nullptr;
}

TableRow* rowAt(TableItem* table, int32_t index) {
    return index >= 0 && index < table->rowCount ? table->rowIndex[index] : nullptr;
}

// Sum of the column spans of the row's uncovered cells, or of all its cells.
int64_t rowSpanSum(const TableRow* row, bool all) {
    // Summed in 64 bits: spanOf caps each term, but nothing here caps the number of cells in a
    // row.
    int64_t sum = 0;
    for (const TableCell* c = row->firstCell; c; c = c->next)
        if (all || !covered(c)) sum += spanOf(c->colSpan);
    return sum;
}

// The integer part of a length, held within int32 (NaN reads 0).
int32_t wholePoints(float v) {
    // Only NaN differs from itself. It has to be caught first, because clamp would pass it on and
    // casting NaN to an integer is undefined.
    if (!(v == v)) return 0;
    // Clamped as a double, which holds both int32 limits exactly. A float would round INT32_MAX up
    // to 2147483648, and the cast would then be out of range.
    return int32_t(std::clamp<double>(std::trunc(double(v)), INT32_MIN, INT32_MAX));
}

// Room for one more pointer in a growable array; false with 4 and the tag.
template <typename T>
bool grow(T*** array, int32_t* capacity, int32_t count, const char* tag) {
    if (count < *capacity) return true;
    // Capacities run 4, 8, 16 and so on, so adding many rows or cells one by one copies the array
    // only now and then.
    const int32_t more = *capacity ? *capacity * 2 : 4;
    // The result goes into its own pointer: when realloc fails, the old array is still valid and
    // still owned by the caller's record.
    auto* grown = static_cast<T**>(realloc(*array, sizeof(T*) * size_t(more)));
    if (!grown) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "%s", tag);
        return false;
    }
    *array = grown;
    *capacity = more;
    return true;
}

// Frees the cells and their item arrays but not the display items those arrays point to; a cell
// only refers to its items.
void freeCells(TableCell* cell) {
    while (cell) {
        TableCell* next = cell->next;
        free(cell->items);
        free(cell);
        cell = next;
    }
}

// Writes one section text; the current error code on failure.
int writeSection(KVNDoc* doc, StyleObject* style, int32_t section, int start) {
    // Callers pass start 1 ahead of the content of a table, row or cell, and 0 after it.
    return kvnDocWriteSection(doc, style, section, start);
}

}  // namespace

TableItem* pageAddTable(KVNPage* page, DPDict* sourceAnnot) {
    if (!page) return nullptr;
    DItem* item = dItemCreate(KVN_DITEM_TABLE, page);
    if (!item) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Table creation");
        return nullptr;
    }
    // The cast needs the DItem to be the first member of TableItem; tableFree relies on the same
    // layout when it frees the whole record through the table pointer.
    auto* table = reinterpret_cast<TableItem*>(item);
    table->sourceAnnot = sourceAnnot;
    // Tables are put in at the head, so the page's list runs from the newest to the oldest.
    item->next = page->tables;
    page->tables = item;
    return table;
}

TableRow* tableAddRow(TableItem* table) {
    if (!table) return nullptr;
    auto* row = static_cast<TableRow*>(kvnMalloc(sizeof(TableRow), "Table row"));
    if (!row) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Table row");
        return nullptr;
    }
    *row = TableRow{};
    row->table = table;
    // Drops the count cached by tableGetColumnCount. Clearing it too early costs only a recount,
    // so it is done before the row is known to fit.
    table->columnCountKnown = 0;
    // The index array is grown before the row is linked anywhere, so on failure the row can simply
    // be freed and the table keeps its former rows.
    if (!grow(&table->rowIndex, &table->rowCapacity, table->rowCount, "Table row")) {
        free(row);
        return nullptr;
    }
    // A row is held twice, in the linked list and in rowIndex. Both must keep the same order,
    // since some walks follow next and others go by index.
    if (table->rowCount > 0)
        table->rowIndex[table->rowCount - 1]->next = row;
    else
        table->firstRow = row;
    table->rowIndex[table->rowCount++] = row;
    return row;
}

TableCell* tableAddCell(TableRow* row, int32_t colSpan, int32_t rowSpan, const DPRect* box,
                        int coveredByColSpan, int coveredByRowSpan) {
    if (!row) return nullptr;
    auto* cell = static_cast<TableCell*>(kvnMalloc(sizeof(TableCell), "Table cell"));
    // When the cell itself could not be allocated, grow is not tried and free gets null, which
    // does nothing. Otherwise the unlinked cell is released, so the row is unchanged after either
    // failure.
    if (!cell || !grow(&row->cellIndex, &row->cellCapacity, row->cellCount, "Table cell")) {
        free(cell);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Table cell");
        return nullptr;
    }
    *cell = TableCell{};
    // A cell's span counts towards the widest row, so the cached column count is out of date from
    // here on.
    if (row->table) row->table->columnCountKnown = 0;
    // Spans are stored as given. The code here that calculates with them goes through spanOf
    // first, and new code should do the same.
    cell->colSpan = colSpan;
    cell->rowSpan = rowSpan;
    // Without a box the cell keeps a zero one, which standardiseColWidths takes as unset and
    // replaces with the extent of the cell's items.
    if (box) cell->box = *box;
    cell->coveredByColSpan = uint8_t(coveredByColSpan != 0);
    cell->coveredByRowSpan = uint8_t(coveredByRowSpan != 0);
    cell->row = row;
    if (row->cellCount > 0)
        row->cellIndex[row->cellCount - 1]->next = cell;
    else
        row->firstCell = cell;
    row->cellIndex[row->cellCount++] = cell;
    return cell;
}

// Row must be the table's last row, as its number is taken from rowCount. The cell at the same
// index is looked up in the rows above, passing over placeholders, and if its row span reaches
// this row a placeholder goes in ahead of the new cell. With a rowSpan of 3 in row 0, row 2 passes
// the placeholder in row 1, finds 0 + 3 > 2 and adds its own.
TableCell* tableAddTaggedCell(TableItem* table, TableRow* row, int32_t colSpan, int32_t rowSpan) {
    if (!table || !row) return nullptr;
    const int32_t current = table->rowCount - 1;
    const int32_t column = row->cellCount;
    // Nearest row first: the first cell that is not a row span placeholder decides, and a row too
    // short to have this index ends the search.
    for (int32_t above = current - 1; above >= 0; above--) {
        TableCell* cell = cellAt(rowAt(table, above), column);
        if (!cell) break;
        if (cell->coveredByRowSpan) continue;
        if (int64_t(above) + spanOf(cell->rowSpan) > current &&
            !tableAddCell(row, 1, 1, nullptr, 0, 1))
            return nullptr;
        break;
    }
    return tableAddCell(row, colSpan, rowSpan, nullptr, 0, 0);
}

// The widest row decides. A row with uncovered spans 2 and 1 counts 3 columns, while placeholders
// add nothing. A null or empty table gives 0.
int32_t tableCountColumns(const TableItem* table) {
    int64_t most = 0;
    for (const TableRow* row = table ? table->firstRow : nullptr; row; row = row->next)
        most = std::max(most, rowSpanSum(row, false));
    return int32_t(std::min<int64_t>(most, INT32_MAX));
}

// The count is worked out on demand and kept until a row or cell is added. Code that changes a
// colSpan in place has to clear columnCountKnown itself.
int32_t tableGetColumnCount(TableItem* table) {
    if (!table) return 0;
    if (!table->columnCountKnown) {
        table->columnCount = tableCountColumns(table);
        table->columnCountKnown = 1;
    }
    return table->columnCount;
}

int32_t tableGetRowCount(const TableItem* table) { return table ? table->rowCount : 0; }

int32_t pageCountTables(const KVNPage* page) {
    int32_t n = 0;
    for (const DItem* t = page ? page->tables : nullptr; t; t = t->next) n++;
    return n;
}

// Looks only at the item added first to each cell, row by row. When none of these is a galley the
// table's own item is returned, so null comes back only for a null table.
DItem* tableFirstGalley(TableItem* table) {
    if (!table) return nullptr;
    for (TableRow* row = table->firstRow; row; row = row->next)
        for (TableCell* cell = row->firstCell; cell; cell = cell->next)
            if (cell->itemCount > 0 && cell->items[0]->kind == KVN_DITEM_GALLEY)
                return cell->items[0];
    return &table->item;
}

// The cell stores the pointer without taking ownership. Besides the list entry, the item is
// flagged as lying in a cell, and a galley gets a pointer back to it.
int tableCellAddItem(TableCell* cell, DItem* item) {
    if (!cell || !item) return KVN_ERR_INVALID_ARG;
    if (cell->itemCount == cell->itemCapacity) {
        const int32_t capacity = cell->itemCapacity ? cell->itemCapacity * 2 : 4;
        auto* grown = static_cast<DItem**>(realloc(cell->items, sizeof(DItem*) * size_t(capacity)));
        if (!grown) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Table cell items");
        cell->items = grown;
        cell->itemCapacity = capacity;
    }
    cell->items[cell->itemCount++] = item;
    item->flags |= KVN_DITEM_IN_CELL;
    if (Galley* g = asGalley(item)) g->tableCell = cell;
    return 0;
}

// Takes out the first match and closes the gap, keeping the order of the rest. The item's flag and
// a galley's pointer to the cell are left as they are.
void tableCellRemoveItem(TableCell* cell, DItem* item) {
    if (!cell) return;
    for (int32_t i = 0; i < cell->itemCount; i++) {
        if (cell->items[i] != item) continue;
        memmove(cell->items + i, cell->items + i + 1,
                sizeof(DItem*) * size_t(cell->itemCount - i - 1));
        cell->itemCount--;
        return;
    }
}

DPDict* tableGetSourceAnnot(const TableItem* table) { return table ? table->sourceAnnot : nullptr; }

// Frees the rows, cells and arrays along with the table. The page's table list is not touched
// here, so the caller must see that nothing there still points to it.
void tableFree(DItem* item) {
    TableItem* table = asTable(item);
    if (!table) return;
    for (TableRow* row = table->firstRow; row;) {
        TableRow* next = row->next;
        freeCells(row->firstCell);
        free(row->cellIndex);
        free(row);
        row = next;
    }
    free(table->rowIndex);
    free(table);
}

// Works from the inside out: cell boxes from their items, row boxes from the cells, then the
// table. A table without a box takes the extent of its rows and the cells stay where they are; one
// with a box has its columns spread over that box's width.
void standardiseColWidths(TableItem* table) {
    if (!table || !table->firstRow || !table->firstRow->firstCell) return;
    KVNPage* page = table->item.page;
    DPRect rows{};
    bool anyRow = false;
    for (TableRow* row = table->firstRow; row; row = row->next) {
        DPRect box{};
        bool any = false;
        for (TableCell* cell = row->firstCell; cell; cell = cell->next) {
            if (cell->itemCount == 0) continue;
            // Only a box with neither width nor height counts as unset; a box that is flat in one
            // direction is kept.
            if (cell->box.top == cell->box.bottom && cell->box.left == cell->box.right) {
                cell->box = cell->items[0]->box;
                for (int32_t i = 1; i < cell->itemCount; i++)
                    rectUnion(&cell->box, &cell->box, &cell->items[i]->box);
            }
            // The first box is copied rather than united with the zeroed start value, so that
            // value never enters the row's extent.
            if (any)
                rectUnion(&box, &box, &cell->box);
            else
                box = cell->box;
            any = true;
        }
        // A row whose cells hold no items keeps the box it already had.
        if (any) row->box = box;
        if (anyRow)
            rectUnion(&rows, &rows, &row->box);
        else
            rows = row->box;
        anyRow = true;
    }
    DPRect& tableBox = table->item.box;
    if (tableBox.top == tableBox.bottom && tableBox.left == tableBox.right) {
        tableBox = rows;
    } else {
        // The columns are held to the widest grid a table box gives, and the
        // filling to the cells of such a grid, however wide a tagged table's
        // spans claim to be.
        int32_t columns = std::min<int32_t>(tableCountColumns(table), KVN_TABLE_MAX_SPAN);
        // Counted over the whole table, so the cap on filling is shared by the rows: once it is
        // reached, later rows stay short.
        int64_t cells = 0;
        for (TableRow* row = table->firstRow; row; row = row->next) cells += row->cellCount;
        for (TableRow* row = table->firstRow; row; row = row->next) {
            // Tops the row up with placeholders until its spans, placeholders included, add up to
            // the column count. With 4 columns and spans 2 and 1, one is added. They are marked as
            // covered by a row span, so they don't raise the column count.
            for (int64_t missing = columns - rowSpanSum(row, true);
                 missing > 0 && cells < KVN_TABLE_MAX_FILLED_CELLS; missing--, cells++)
                if (!tableAddCell(row, 1, 1, nullptr, 0, 1)) break;
        }
        columns = std::min<int32_t>(tableCountColumns(table), KVN_TABLE_MAX_SPAN);
        std::vector<int32_t> widths;
        if (columns > 0) widths.assign(size_t(columns), 0);
        for (TableRow* row = table->firstRow; row && columns > 0; row = row->next) {
            int32_t index = 0;
            for (TableCell* cell = row->firstCell; cell && index < columns; cell = cell->next) {
                if (covered(cell)) continue;
                const int32_t s = spanOf(cell->colSpan);
                // A spanning cell shares its width evenly among its columns, in whole points: 100
                // wide over 3 columns gives 33 each. Each column then keeps the largest share met
                // in any row.
                const int32_t w = wholePoints(cell->box.right - cell->box.left) / s;
                for (int32_t k = index; k < index + s && k < columns; k++)
                    if (widths[size_t(k)] < w) widths[size_t(k)] = w;
                index = std::min(index + s, columns);
            }
        }
        if (columns > 0) {
            int64_t sum = 0;
            for (int32_t w : widths) sum += w;
            // What the table box has beyond the summed widths is split evenly, and is negative
            // when the columns are too wide. Widths 50, 30 and 20 in a box 130 wide get 10 each,
            // giving 60, 40 and 30; in a box 90 wide they get -3 each.
            const int64_t spare =
                (int64_t(wholePoints(tableBox.right - tableBox.left)) - sum) / columns;
            // Left edges of the columns, so a cell of any span is placed at once.
            std::vector<double> edge(size_t(columns) + 1, 0);
            for (int32_t k = 0; k < columns; k++)
                edge[size_t(k) + 1] = edge[size_t(k)] + double(int64_t(widths[size_t(k)]) + spare);
            for (TableRow* row = table->firstRow; row; row = row->next) {
                TableCell* first = row->firstCell;
                if (!first) continue;
                TableCell* last = row->cellIndex[row->cellCount - 1];
                // The outer edges are pinned to the table box, so the points lost in the division
                // by columns end up in the last cell.
                first->box.left = tableBox.left;
                last->box.right = tableBox.right;
                // A lone cell has both its edges set by now and fills the table's width.
                if (row->cellCount < 2) continue;
                // A width past the last column counts 0: the walk moves by
                // every cell's span, placeholders included.
                int32_t index = 0;
                for (TableCell* cell = first; cell && cell->next; cell = cell->next) {
                    // Held at columns, the last valid entry of edge, however far the row's spans
                    // run on.
                    index = std::min(index + spanOf(cell->colSpan), columns);
                    const float x = float(double(first->box.left) + edge[size_t(index)]);
                    // Neighbours share one x, so there is neither a gap nor an overlap between
                    // them.
                    cell->box.right = x;
                    cell->next->box.left = x;
                }
            }
        }
    }
    // Comes last because the table box may only have been set above.
    table->item.zone = galleyFindZone(page, &tableBox);
}

// Finds the table, row and cell a tagged leaf belongs to, matching records by their structure
// elements and making those not there yet. Words of the same cell thus get the same TableCell.
// Null when tag support is off, when the leaf is in no table cell, or after a failure.
TableCell* pageTableFromTag(KVNPage* page, const DPObj* leaf) {
    if (!page || !page->doc || !leaf) return nullptr;
    if (!(page->doc->features & KVN_FEATURE_TAG_ENTITIES)) return nullptr;
    DPDict *tableElem = nullptr, *rowElem = nullptr, *cellElem = nullptr;
    if (!dpTagGetTableCell(page->enginePage, leaf, &tableElem, &rowElem, &cellElem)) return nullptr;
    TableItem* table = nullptr;
    for (DItem* item = page->tables; item && !table; item = item->next)
        if (TableItem* t = asTable(item); t && t->element == tableElem) table = t;
    if (!table) {
        table = pageAddTable(page, nullptr);
        if (!table) return nullptr;
        table->element = tableElem;
        // The box is read only when the table is first made. With it set, standardiseColWidths
        // spreads the columns over it instead of deriving the table box from the rows.
        DPObj* bbox = dpTagGetLayoutAttr(tableElem, "Layout", "BBox");
        if (bbox && bbox->type == DP_ARRAY && dpArrayLen(bbox->u.array) == 4) {
            float v[4];
            for (int i = 0; i < 4; i++) v[i] = dpObjGetReal(dpArrayGetObj(bbox->u.array, i));
            DPRect& box = table->item.box;
            // A tagged BBox lists left, bottom, right, top, hence the changed order of the values
            // here.
            box = DPRect{v[3], v[0], v[1], v[2]};
            rectNormalise(&box);
        } else if (bbox && kvnErrorCode()) {
            // The table is already on the page with its element set, so the next word that belongs
            // to it finds the record and does not read the box again.
            return nullptr;
        }
    }
    // The words of a cell come one after another: the last row and its last
    // cell are asked first, so a long table is not walked for every word.
    TableRow* row = nullptr;
    if (table->rowCount > 0 && table->rowIndex[table->rowCount - 1]->element == rowElem)
        row = table->rowIndex[table->rowCount - 1];
    for (TableRow* r = table->firstRow; r && !row; r = r->next)
        if (r->element == rowElem) row = r;
    if (row) {
        if (row->cellCount > 0 && row->cellIndex[row->cellCount - 1]->element == cellElem)
            return row->cellIndex[row->cellCount - 1];
        for (TableCell* c = row->firstCell; c; c = c->next)
            if (c->element == cellElem) return c;
    } else {
        row = tableAddRow(table);
        if (!row) return nullptr;
        row->element = rowElem;
    }
    kvnErrorClear();  // absent span attributes leave "Missing key" behind
    // An attribute that is missing or not a number means a span of 1. Others are clamped before
    // they are stored.
    auto span = [&](const char* key) {
        DPObj* value = dpTagElemFindAttr(cellElem, "Table", key, nullptr);
        return value && (value->type == DP_INT || value->type == DP_REAL)
                   ? spanOf(dpObjGetInt(value))
                   : 1;
    };
    const int32_t colSpan = span("ColSpan"), rowSpan = span("RowSpan");
    kvnErrorClear();  // as above
    // May add a placeholder to the row first, so the new cell isn't always at the index the row's
    // count gave before the call.
    TableCell* cell = tableAddTaggedCell(table, row, colSpan, rowSpan);
    // Marks the cell for the search above. Placeholders carry no element and so are not taken for
    // it.
    if (cell) cell->element = cellElem;
    return cell;
}

// Gets pointers to array entries, which are themselves item pointers. Boxes apart in x go left to
// right whatever their height: x 10 to 50 comes before 60 to 100. Boxes that overlap or touch in x
// go top down, the larger y first.
int compareCellItems(const void* a, const void* b) {
    const DPRect& x = (*static_cast<DItem* const*>(a))->box;
    const DPRect& y = (*static_cast<DItem* const*>(b))->box;
    if (y.left > x.right || x.left > y.right) {
        if (x.left != y.left) return x.left < y.left ? -1 : 1;
        return 0;
    }
    if (x.top != y.top) return x.top > y.top ? -1 : 1;
    return 0;
}

namespace {

// A copy of the cell's items in reading order (the caller frees it); null
// with 4 when there is no memory.
DItem** sortedCellItems(const TableCell* cell) {
    // Sorting a copy leaves the cell's own list in the order the items were added, which
    // tableFirstGalley reads. The count must be above 0; the caller checks that.
    auto* items = static_cast<DItem**>(
        kvnMalloc(sizeof(DItem*) * size_t(cell->itemCount), "List of DItems in Cell"));
    if (!items) return nullptr;
    memcpy(items, cell->items, sizeof(DItem*) * size_t(cell->itemCount));
    shell_sort(items, size_t(cell->itemCount), sizeof(DItem*), compareCellItems);
    return items;
}

// Writes a cell's items, sorted; 0 or the error code. An item of another
// kind sets `stopped`: it ends the table's output.
int writeCellItems(DItem** items, int32_t count, StyleObject* style, int noEntity, bool* stopped) {
    bool firstGalley = true;
    for (int32_t i = 0; i < count; i++) {
        DItem* item = items[i];
        int rc = 0;
        if (TableItem* nested = asTable(item)) {
            rc = tableOutput(nested, style, noEntity);
        } else if (item->kind == KVN_DITEM_PICTURE) {
            rc = dItemOutput(item, style, noEntity);
        } else if (Galley* g = asGalley(item)) {
            // The first galley starts the cell: no line break ahead of it.
            if (firstGalley && g->paraCount > 0 && g->paras[0])
                g->paras[0]->flags |= KVN_LINE_TABLE_CELL;
            firstGalley = false;
            // Only this galley, not the chain it continues into.
            Galley* chained = g->chainNext;
            // The link is put back before rc is looked at, so the chain is whole again even when
            // the output fails.
            g->chainNext = nullptr;
            rc = dItemOutput(item, style, noEntity);
            g->chainNext = chained;
        } else {
            *stopped = true;
            return 0;
        }
        if (rc) return rc;
    }
    return 0;
}

}  // namespace

// Writes entity markup, table, rows and cells as nested start and end sections, keeping the page's
// current table, element and output area in step for the macros. Nested tables come back here
// through writeCellItems. The first error ends the output.
int tableOutput(TableItem* table, StyleObject* style, int noEntity) {
    if (!table || !style || !table->item.page) return KVN_ERR_INVALID_ARG;
    if (table->item.written) return 0;
    KVNPage* page = table->item.page;
    KVNDoc* doc = page->doc;
    // A nested table hands the enclosing one back to the macros when done.
    DItem* enclosing = page->currentTable;
    DPDict* enclosingElement = page->currentElement;
    // Once currentTable is changed below, every return has to go through this, or the enclosing
    // table's macros would go on seeing this one.
    auto finish = [&](int rc) {
        page->currentTable = enclosing;
        page->currentElement = enclosingElement;
        return rc;
    };
    page->currentTable = &table->item;
    page->currentElement = table->element;
    // No cell has been read yet, so the table's start section must not see a paragraph left from
    // earlier text.
    page->currentPara = nullptr;
    page->geometry.outputArea = table->item.box;
    if (!noEntity) {
        if (int rc = kvnDocWriteEntityMarkup(doc, style, table->item.entity, 1)) return finish(rc);
    }
    if (int rc = writeSection(doc, style, KVN_SECTION_TABLE, 1)) return finish(rc);
    const bool hebrew = doc && (doc->features & KVN_FEATURE_HEBREW);
    int32_t rowNumber = 0;
    for (TableRow* row = table->firstRow; row; row = row->next) {
        table->currentRow = row;
        table->currentRowNumber = ++rowNumber;
        page->geometry.outputArea = row->box;
        page->currentElement = row->element;
        if (int rc = writeSection(doc, style, KVN_SECTION_ROW, 1)) return finish(rc);
        for (int32_t n = 0; n < row->cellCount; n++) {
            // With the Hebrew feature on, a row is written from its last cell to its first:
            // indexes 2, 1, 0 for three cells.
            TableCell* cell = cellAt(row, hebrew ? row->cellCount - 1 - n : n);
            if (!cell) break;
            // A placeholder is skipped only when the style handles spans in that direction.
            // Otherwise it is written as a cell of its own, so the row keeps its grid positions.
            if ((style->columnSpan && cell->coveredByColSpan) ||
                (style->rowSpan && cell->coveredByRowSpan))
                continue;
            DItem** items = nullptr;
            // Set up before the copy exists, so that it is released on every way out of this
            // round, the error returns included.
            KVN_ON_EXIT { free(items); };
            const int32_t itemCount = cell->itemCount;
            if (itemCount > 0) {
                items = sortedCellItems(cell);
                if (!items) return finish(kvnErrorOr(KVN_ERR_NO_MEMORY));
                // The paragraph the macros see is that of the first item read.
                Galley* g = asGalley(items[0]);
                page->currentPara = g && g->paraCount > 0 ? g->paras[0] : nullptr;
            }
            row->currentCell = cell;
            // Counts in writing order from 1 and includes skipped placeholders: if the second cell
            // is skipped, the third still has number 3.
            row->currentCellNumber = n + 1;
            page->geometry.outputArea = cell->box;
            page->currentElement = cell->element;
            if (int rc = writeSection(doc, style, KVN_SECTION_CELL, 1)) return finish(rc);
            if (itemCount > 0) {
                bool stopped = false;
                if (int rc = writeCellItems(items, itemCount, style, noEntity, &stopped))
                    return finish(rc);
                if (stopped) return finish(0);
                page->currentTable = &table->item;
            }
            // Set again because a nested table leaves its own box in outputArea; finish restores
            // the table and element but not the area.
            page->geometry.outputArea = cell->box;
            if (int rc = writeSection(doc, style, KVN_SECTION_CELL, 0)) return finish(rc);
        }
        // The cells have moved the output area, so the row's box is put back for its end section.
        page->geometry.outputArea = row->box;
        if (int rc = writeSection(doc, style, KVN_SECTION_ROW, 0)) return finish(rc);
    }
    page->geometry.outputArea = table->item.box;
    if (int rc = writeSection(doc, style, KVN_SECTION_TABLE, 0)) return finish(rc);
    if (!noEntity) {
        if (int rc = kvnDocWriteEntityMarkup(doc, style, table->item.entity, 0)) return finish(rc);
    }
    // Set only after everything was written. A later call for the same table, from a cell or from
    // the page, then returns 0 at once, while a table that failed part way can be tried again.
    table->item.written = 1;
    return finish(0);
}
