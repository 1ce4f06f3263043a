// Table macros: the current table, row and cell of the table writer (spans,
// indexes, counts, widths and right edges, conditional texts, a SYLK style
// code), and COUNTER, a free-running counter.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnfontchange.h"

using namespace kvnmacros;

namespace {

// The values index kNames, so both lists must keep the same order. They are also the template
// arguments that pick one case of the switches in tableExpand and tableExpandArgs.
enum TableMacro {
    kRowSpan,
    kNumCols,
    kColSpan,
    kColRight,
    kRowIndex,
    kColIndex,
    kSylkFormat,
    kCellWidth,
    kNumRows,
    kIsRowSpan,
    kIsEmptyCell,
    kIsTabBorder,
    kIsInTable,
    kColSpanChar,
    kCounter,
};

constexpr const char* kNames[] = {
    "ROWSPAN",     "NUMCOLS",     "COLSPAN",   "COLRIGHT",    "ROWINDEX",
    "COLINDEX",    "SYLKFORMAT",  "CELLWIDTH", "NUMROWS",     "ISROWSPAN",
    "ISEMPTYCELL", "ISTABBORDER", "ISINTABLE", "COLSPANCHAR", "COUNTER",
};

// The current table, row and cell of the active document's current page;
// each null when there is none (a row only with a table, a cell only with
// a row).
struct TableState {
    // Kept for the macros that need document data as well: CELLWIDTH reads the body size and
    // SYLKFORMAT the font names.
    KVNDoc* doc = nullptr;
    TableItem* table = nullptr;
    TableRow* row = nullptr;
    TableCell* cell = nullptr;
};

// Each step depends on the one before, so a missing page or table leaves everything below it null.
// Nothing is reported here; needState and needStateNamed turn a gap into an error.
TableState currentState(const Runway* runway) {
    TableState s;
    s.doc = kvnRunwayGetDoc(runway);
    KVNPage* page = kvnDocCurrentPage(s.doc);
    s.table = page ? asTable(page->currentTable) : nullptr;
    s.row = s.table ? s.table->currentRow : nullptr;
    s.cell = s.row ? s.row->currentCell : nullptr;
    return s;
}

// 25 with the message for the first of table, row and cell (as far as
// `depth` asks: 1 table, 2 row, 3 cell) that is missing; 0 when all are.
int needState(const TableState& s, int depth, const char* noTable, const char* noRow,
              const char* noCell) {
    // Tested from the outside in, so that the message names the outermost thing missing. Messages
    // for levels beyond depth are not used, and callers may pass them empty.
    if (!s.table) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s", noTable);
    if (depth > 1 && !s.row) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s", noRow);
    if (depth > 2 && !s.cell) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s", noCell);
    return 0;
}

// The "%s macro out of scope, no active table|row|cell" check of one macro.
int needStateNamed(const TableState& s, int depth, const char* name, const char* scope) {
    // The first gap within depth decides the word: with a table but no row, depth 3 reports the
    // row and depth 1 reports nothing.
    const char* missing = !s.table               ? "table"
                          : depth > 1 && !s.row  ? "row"
                          : depth > 2 && !s.cell ? "cell"
                                                 : nullptr;
    if (!missing) return 0;
    // The scope argument is there because the macros spell that word differently, some with a
    // capital letter.
    return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s macro out of %s, no active %s", name, scope, missing);
}

int putInt(ichar** out, ichar* end, int64_t value) {
    // Room for the 20 characters of the longest 64-bit number and its terminator.
    char text[24];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return putC(out, end, text);
}

// The whole points from the table's left edge to the cell's right edge.
int64_t rightPoints(const TableState& s) {
    // The half added before the cut rounds to the nearest point: a table at 72 and a cell ending
    // at 180.6 give 108.6, then 109.1, and so 109. The cell must exist, so callers check with
    // depth 3 first.
    return clampTrunc(double(s.cell->box.right) - double(s.table->item.box.left) + 0.5);
}

// CELLWIDTH's width: the cell's, less the widths of the cells its span
// covers in the row, in half body-size units.
int cellWidth(const TableState& s, int64_t* units) {
    // A cell 200 wide that spans two columns, followed by one 80 wide, counts as 120. With a body
    // size of 12 that is 120 * 4 / 24 = 20 units.
    double width = double(s.cell->box.right) - double(s.cell->box.left);
    // A span below 1 counts as 1, which subtracts nothing, and a very large one is capped.
    const int32_t span = std::clamp<int32_t>(s.cell->colSpan, 1, KVN_TABLE_MAX_SPAN);
    const TableCell* next = s.cell->next;
    // Also stops at the end of the row, in case the span reaches further than the cells that are
    // there.
    for (int32_t k = 1; k < span && next; k++, next = next->next)
        width -= double(next->box.right) - double(next->box.left);
    // A missing document gives 0 too, so the one test below covers both cases and prevents a
    // division by zero.
    const float body = s.doc ? s.doc->defaultSizeStat : 0;
    if (body == 0) return KVN_FAIL(KVN_ERR_RANGE, "cellWidthGen");
    *units = std::max(0, clampTrunc(width * 4 / (2 * double(body)) + 0.5));
    return 0;
}

// SYLK's style code and font number for the cell's first word: "SM0"
// unless the cell's first item is a galley whose first paragraph has one.
std::string sylkFormat(const TableState& s, const Runway* runway) {
    // Each link is tested before the next is followed; a gap anywhere, such as an empty cell or a
    // galley without paragraphs, ends in "SM0".
    const Galley* g = s.cell->itemCount > 0 ? asGalley(s.cell->items[0]) : nullptr;
    const Line* para = g && g->paraCount > 0 ? g->paras[0] : nullptr;
    const Word* word = para && para->wordCount > 0 ? para->words[0] : nullptr;
    if (!word) return "SM0";
    // The name stored with the word comes first, then the one in the document's font statistics;
    // if both are missing, an empty name is used.
    const char* name = word->statName ? word->statName : fontStatsGetName(s.doc, word->font);
    const int32_t flags = fontStyleFlags(word->font, name ? name : "", runway);
    const bool bold = flags & KVN_STYLE_BOLD;
    const bool italic = flags & KVN_STYLE_ITALIC;
    // Sizes are grouped into bands, and each band takes up four consecutive font numbers, one for
    // each mix of bold and italic.
    const int32_t band = styleFontBandForSize(s.doc, runway->activeStyle, word->size);
    const char* code = bold ? (italic ? "SIDM" : "SDM") : (italic ? "SIM" : "SM");
    // Band 0 uses the numbers 2 to 5 and band 1 uses 6 to 9. Plain text in band 0 gives "SM2", and
    // bold italic in band 1 gives 4 + 1 + 2 + 2 = 9, so "SIDM9".
    return code + std::to_string(4 * int64_t(band) + (bold ? 1 : 0) + (italic ? 2 : 0) + 2);
}

// The set's data is the runway and does not say which macro is meant, so each macro gets its own
// instance with the name built in.
template <TableMacro macro>
int tableMatch(const ichar* name, void*) {
    return nameIs(name, kNames[macro]);
}

// The form without arguments. After the page check it takes the table state once, and each case
// asks only for the depth it reads.
template <TableMacro macro>
int tableExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckPageScope(runway, kNames[macro])) return rc;
    const TableState s = currentState(runway);
    switch (macro) {
    case kRowSpan:
        if (int rc = needStateNamed(s, 3, "ROWSPAN", "scope")) return rc;
        return putInt(out, end, s.cell->rowSpan);
    case kColSpan:
        if (int rc = needStateNamed(s, 3, "COLSPAN", "Scope")) return rc;
        return putInt(out, end, s.cell->colSpan);
    case kRowIndex:
        if (int rc = needStateNamed(s, 2, "ROWINDEX", "Scope")) return rc;
        // The row number is kept by the table, while the cell number below is kept by the row,
        // hence the different depths asked for.
        return putInt(out, end, s.table->currentRowNumber);
    case kColIndex:
        if (int rc = needStateNamed(s, 3, "COLINDEX", "Scope")) return rc;
        return putInt(out, end, s.row->currentCellNumber);
    case kNumCols:
        if (int rc = needStateNamed(s, 1, "NUMCOLS", "scope")) return rc;
        // The number of columns is worked out by a call; the number of rows is a stored field.
        return putInt(out, end, tableGetColumnCount(s.table));
    case kNumRows:
        if (int rc = needState(s, 1, "No table in scope", "", "")) return rc;
        return putInt(out, end, s.table->rowCount);
    // Writes twentieths of a point: a right edge 109 points from the table's edge gives 2180.
    case kColRight: {
        if (int rc = needState(s, 3, "No table in scope", "No table row in scope",
                               "No table cell in scope"))
            return rc;
        // A cell left of the table's edge would print as a huge unsigned
        // number; it stands at the edge.
        return putInt(out, end, std::max<int64_t>(0, rightPoints(s)) * 20);
    }
    case kCellWidth: {
        if (int rc = needState(s, 3, "CELLWIDTH", "CELLWIDTH", "CELLWIDTH")) return rc;
        // cellWidth fills this in only on success, so its error has to be returned before the
        // number is written.
        int64_t units = 0;
        if (int rc = cellWidth(s, &units)) return rc;
        return putInt(out, end, units);
    }
    case kSylkFormat:
        if (int rc = needState(s, 3, "SYLKFORMAT", "SYLKFORMAT", "SYLKFORMAT")) return rc;
        // The temporary string lives until the whole statement is done, so its characters stay
        // valid during putC.
        return putC(out, end, sylkFormat(s, runway).c_str());
    // Reached by macros that have no form without arguments; they write nothing.
    default: return 0;
    }
}

// The text a conditional macro writes: its first text ("*" standing for
// none) or its second; a missing second writes nothing. ISEMPTYCELL reads
// a backslash as making the next character literal.
int putChoice(ichar** out, ichar* end, int argc, ichar** argv, bool first, bool escapes) {
    // Stays null for a star or a missing second text, and the function then succeeds without
    // writing.
    const ichar* text = nullptr;
    if (first)
        text = istrcmpc(argv[0], "*") == 0 ? nullptr : argv[0];
    else if (argc > 1)
        text = argv[1];
    if (!text) return 0;
    // Without escapes the text is written straight from the argument, with no copy.
    if (!escapes) return put(out, end, text, istrlen(text));
    std::basic_string<ichar> plain;
    for (const ichar* p = text; *p; p++) {
        // The condition itself steps over the backslash, so the next character is copied unread:
        // two backslashes give one. A backslash at the very end is dropped. The star test above
        // sees the raw text, so a backslash and a star write a real star.
        if (*p == '\\' && !*++p) break;
        plain += *p;
    }
    return put(out, end, plain.data(), int(plain.size()));
}

// The form with arguments. The conditional macros reduce their question to one bool and leave the
// choice of text to putChoice.
template <TableMacro macro>
int tableExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckPageScope(runway, kNames[macro])) return rc;
    const TableState s = currentState(runway);
    const char* name = kNames[macro];
    switch (macro) {
    case kColRight: {
        if (argc > 1)
            return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for COLRIGHT macro");
        if (int rc = needState(s, 3, "No table in scope", "No table row in scope",
                               "No table cell in scope"))
            return rc;
        bool parsed = false;
        const double m = argReal(argv[0], 30, &parsed);
        // Fails only when the text did not parse and the value is 0 as well, so a written zero is
        // accepted as a multiplier.
        if (!parsed && m == 0)
            return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid multiplier for COLRIGHT macro");
        // The edge is rounded to whole points first and the product is then cut off: 109 points
        // times 0.5 is 54.5 and writes 54.
        return putInt(out, end, clampTrunc(double(rightPoints(s)) * m));
    }
    case kIsRowSpan: {
        if (int rc = needState(s, 3, name, name, name)) return rc;
        if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "%s", name);
        // Three outcomes: a cell covered from a row above writes the second text, a cell that
        // starts a span of two or more rows writes the first, and an ordinary cell writes nothing.
        // The covered test comes first and so wins if both hold.
        if (s.cell->coveredByRowSpan) return putChoice(out, end, argc, argv, false, false);
        if (s.cell->rowSpan >= 2) return putChoice(out, end, argc, argv, true, false);
        return 0;
    }
    case kIsEmptyCell:
        if (int rc = needState(s, 3, name, name, name)) return rc;
        if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "%s", name);
        // Empty means that the cell has no items. This is the one conditional macro that passes
        // true for escapes.
        return putChoice(out, end, argc, argv, s.cell->itemCount == 0, true);
    case kIsTabBorder:
        if (int rc = needState(s, 1, name, name, name)) return rc;
        if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "%s", name);
        return putChoice(out, end, argc, argv, s.table->hasBorder != 0, false);
    // There is no needState call here, because a missing table is the answer "no" and not an
    // error. A missing page scope has already been refused above.
    case kIsInTable:
        if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "%s", name);
        return putChoice(out, end, argc, argv, s.table != nullptr, false);
    case kColSpanChar: {
        if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "%s", name);
        if (int rc = needState(s, 3, name, name, name)) return rc;
        const int n = istrlen(argv[0]);
        // The text is written at least once, even for a span of 0: span 3 writes it three times,
        // spans 0 and 1 once.
        const int32_t span = std::clamp<int32_t>(s.cell->colSpan, 1, KVN_TABLE_MAX_SPAN);
        for (int32_t k = 0; k < span; k++)
            if (int rc = put(out, end, argv[0], n)) return rc;
        return 0;
    }
    default: return 0;
    }
}

// COUNTER's record; the counter starts at 0 and only templates change it.
struct CounterRecord {
    // Each registration makes its own record, so the count belongs to one runway and not to the
    // whole program.
    int32_t value;
};

int counterMatch(const ichar* name, void*) { return nameIs(name, kNames[kCounter]); }

// Reading leaves the counter as it is; a template has to add to it with the argument form.
int counterExpand(ichar** out, ichar* end, void* data) {
    return putInt(out, end, static_cast<CounterRecord*>(data)->value);
}

// Changes the counter and writes nothing. One argument is added to the value, while two, the first
// being "set", replace it: from 5, a 3 gives 8, and "set" with 3 gives 3.
int counterExpandArgs(ichar**, ichar*, int argc, ichar** argv, void* data) {
    auto* record = static_cast<CounterRecord*>(data);
    if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for COUNTER macro");
    if (argc == 2 && argText(argv[0], 99) != "set") return KVN_FAIL(KVN_ERR_SYNTAX, "COUNT");
    bool parsed = false;
    // The number is the last argument in both forms. Its fraction is cut off, so 1.9 adds 1.
    const double n = argReal(argv[argc - 1], 99, &parsed);
    if (!parsed && n == 0) return KVN_FAIL(KVN_ERR_RANGE, "COUNT");
    // The counter stops at the ends of its range rather than wrap.
    const int64_t base = argc == 2 ? 0 : record->value;
    // The sum is formed in 64 bits before it is limited, so 2147483647 plus 1 stays at 2147483647.
    record->value = int32_t(std::clamp<int64_t>(base + clampTrunc(n), INT32_MIN, INT32_MAX));
    return 0;
}

}  // namespace

// The table macros share the runway as their data and keep nothing of their own; COUNTER alone
// gets a record. The value returned is COUNTER's result.
int registerTableMacros(Runway* runway) {
    registerSet(runway, tableMatch<kRowSpan>, tableExpand<kRowSpan>, nullptr, runway, 0, 0);
    registerSet(runway, tableMatch<kNumCols>, tableExpand<kNumCols>, nullptr, runway, 0, 0);
    registerSet(runway, tableMatch<kColSpan>, tableExpand<kColSpan>, nullptr, runway, 0, 0);
    registerSet(runway, tableMatch<kColRight>, tableExpand<kColRight>, tableExpandArgs<kColRight>,
                runway, 0, 0);
    registerSet(runway, tableMatch<kRowIndex>, tableExpand<kRowIndex>, nullptr, runway, 0, 0);
    registerSet(runway, tableMatch<kColIndex>, tableExpand<kColIndex>, nullptr, runway, 0, 0);
    registerSet(runway, tableMatch<kSylkFormat>, tableExpand<kSylkFormat>, nullptr, runway, 0, 0);
    registerSet(runway, tableMatch<kCellWidth>, tableExpand<kCellWidth>, nullptr, runway, 0, 0);
    registerSet(runway, tableMatch<kNumRows>, tableExpand<kNumRows>, nullptr, runway, 0, 0);
    // The conditional macros have no plain form, since without a text there would be nothing to
    // choose.
    registerSet(runway, tableMatch<kIsRowSpan>, nullptr, tableExpandArgs<kIsRowSpan>, runway, 0, 0);
    registerSet(runway, tableMatch<kIsEmptyCell>, nullptr, tableExpandArgs<kIsEmptyCell>, runway, 0,
                0);
    registerSet(runway, tableMatch<kIsTabBorder>, nullptr, tableExpandArgs<kIsTabBorder>, runway, 0,
                0);
    registerSet(runway, tableMatch<kIsInTable>, nullptr, tableExpandArgs<kIsInTable>, runway, 0, 0);
    registerSet(runway, tableMatch<kColSpanChar>, nullptr, tableExpandArgs<kColSpanChar>, runway, 0,
                0);
    auto* record = static_cast<CounterRecord*>(kvnMalloc(sizeof(CounterRecord), "COUNTER macro"));
    // Without memory for the record COUNTER is left out, yet the call returns 0 and the macros
    // above stay registered.
    if (!record) return 0;
    record->value = 0;
    // The final 1 makes the set the owner of the record, so it is freed here only when the
    // registration failed.
    int rc = registerSet(runway, counterMatch, counterExpand, counterExpandArgs, record, 0, 1);
    if (rc) free(record);
    return rc;
}

// Gives direct access to the counter, for reading or writing. The pointer leads into the record
// owned by the macro set and must not be used after that set is gone. Null means no runway, no
// macros or no COUNTER registered.
int32_t* counterMacroValue(const Runway* runway) {
    if (!runway || !runway->macros) return nullptr;
    for (int i = 0; i < runway->macros->setCount; i++) {
        KVNMacroSet* set = runway->macros->sets[i];
        // The set is recognised by its match function, which also guarantees that its data really
        // is a CounterRecord before the cast.
        if (set->match == counterMatch) return &static_cast<CounterRecord*>(set->data)->value;
    }
    return nullptr;
}
