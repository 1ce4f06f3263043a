// Tables of a page: a table display item holds rows, each row its cells, each
// cell the display items (galleys, pictures, nested tables) of its content.
// Tables come from table boxes (kvntabanalyse.h) and from tagged structure;
// they are written through a style's TABLE, ROW and CELL sections while the
// page's current table, row and cell are kept for the table macros.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "runway2/analysis/kvnditem.h"

struct DPDict;
struct DPObj;
struct KVNPage;
struct StyleObject;
struct TableCell;
struct TableRow;

// A table display item (kind 2). The page's table list is linked through
// the header's next, newest first.
struct TableItem {
    DItem item;
    DPDict* element;      // the tagged Table element it was built from, else null
    DPDict* sourceAnnot;  // the table-box annotation it was built from, else null
    int32_t rowCount;
    TableRow* firstRow;  // in append order
    TableRow* currentRow;
    int32_t currentRowNumber;  // from 1, while written
    uint8_t hasBorder;         // cells found from ruling lines
    TableRow** rowIndex;       // the rows by number from 0, for direct look-up
    int32_t rowCapacity;
    // tableCountColumns remembered for the macros that ask it for every
    // cell; adding a row or a cell forgets it.
    int32_t columnCount;
    uint8_t columnCountKnown;
};

struct TableRow {
    DPDict* element;  // the TR element of a tagged table, else null
    DPRect box;       // union of its cells that hold items
    TableCell* firstCell;
    int32_t cellCount;  // covered cells included
    TableCell* currentCell;
    int32_t currentCellNumber;  // from 1, while written
    TableItem* table;
    TableRow* next;
    TableCell** cellIndex;  // the cells by position from 0, for direct look-up
    int32_t cellCapacity;
};

// A covered cell stands for a grid position a real cell elsewhere occupies.
// A cell's items belong to the page; the cell keeps its own array of them so
// that the page's picture and table lists keep their links.
struct TableCell {
    DPDict* element;  // the TD element of a tagged table, else null
    int32_t rowSpan;
    int32_t colSpan;
    uint8_t coveredByColSpan;
    uint8_t coveredByRowSpan;  // also the mark of filler cells
    DPRect box;                // all zero when the producer gives none
    DItem** items;
    int32_t itemCount;
    int32_t itemCapacity;
    TableRow* row;
    TableCell* next;
};

inline TableItem* asTable(DItem* item) {
    return item && item->kind == KVN_DITEM_TABLE ? reinterpret_cast<TableItem*>(item) : nullptr;
}

// A new table at the head of the page's table list; null with 4 "Table
// creation".
TableItem* pageAddTable(KVNPage* page, DPDict* sourceAnnot);
// A new empty row at the end; null with 4 "Table row".
TableRow* tableAddRow(TableItem* table);
// A new cell at the end of the row (box copied when given, else zero); null
// with 4 "Table cell".
TableCell* tableAddCell(TableRow* row, int32_t colSpan, int32_t rowSpan, const DPRect* box,
                        int coveredByColSpan, int coveredByRowSpan);
// A new cell in the table's last row for a tagged table, after one covered
// cell when a row-spanning cell above reaches down to its position; null
// with 4 "Table cell".
TableCell* tableAddTaggedCell(TableItem* table, TableRow* row, int32_t colSpan, int32_t rowSpan);
// The widest span a cell keeps, and the most columns and cells that filling
// makes: the largest grid a table box can give. Hostile tagged spans stay
// within them.
enum {
    KVN_TABLE_MAX_SPAN = 4097,
    KVN_TABLE_MAX_FILLED_CELLS = 256 * 4097,
};
// The largest sum, over the rows, of the column spans of uncovered cells
// (at most KVN_TABLE_MAX_SPAN per cell).
int32_t tableCountColumns(const TableItem* table);
// The same, counted once until a row or cell is added.
int32_t tableGetColumnCount(TableItem* table);
int32_t tableGetRowCount(const TableItem* table);
int32_t pageCountTables(const KVNPage* page);
// The first galley that is a cell's first item (rows, then cells); the
// table itself when none.
DItem* tableFirstGalley(TableItem* table);
// Appends the item (marked as inside a cell); 0 or 4 "Table cell items".
int tableCellAddItem(TableCell* cell, DItem* item);
// Takes the item out of the cell when it is there; its mark stays.
void tableCellRemoveItem(TableCell* cell, DItem* item);
DPDict* tableGetSourceAnnot(const TableItem* table);
// Frees the cells, the rows and the table item; the cells' items stay.
void tableFree(DItem* table);
// Fills short rows, makes the columns a common width fitted to the table's
// width and gives the table its zone.
void standardiseColWidths(TableItem* table);
// The cell of a tagged table that a structure leaf lies in, made on first
// use; null unless the document takes tables from tags and the leaf is in a
// cell.
TableCell* pageTableFromTag(KVNPage* page, const DPObj* leaf);
// Writes the table through the style's TABLE, ROW and CELL sections and the
// cells' items; a written table writes nothing. 0 or the error code.
int tableOutput(TableItem* table, StyleObject* style, int noEntity);
// Cell items in reading order (shell_sort form): side by side by left edge,
// else the higher first.
int compareCellItems(const void* a, const void* b);
