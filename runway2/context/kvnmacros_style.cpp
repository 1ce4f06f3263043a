// Style-sheet macros: INFOTABLE, which writes a row template once per entry
// of a table; the index macros that name the current entry (GALLEYINDEX,
// IMAGEINDEX, PARAINDEX, GENSETINDEX, FONTINDEX and FONTBASEINDEX, IINDEX);
// the IGIS macros, which choose a text by a property of the current general
// setting; and LEADING, the current paragraph's line spacing.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/context/kvninfotable.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"

using namespace kvnmacros;

namespace {

// The table of each INFOTABLE argument, with its row template and scope.
struct InfoTable {
    // The text INFOTABLE's argument is compared with, through nameIs.
    const char* name;
    int32_t code;
    // A pointer to member, so that one constant table serves whatever style is active; collectRows
    // applies it to style->css.
    ichar* CSSStyle::*rowTemplate;
    // True where the rows come from the current page. Such a table needs a page, expands through
    // the style's output map, and drops the line feed of a row that came out empty.
    bool page;
};
// A new entry also needs a case in rowCount, whose default branch treats an unlisted code as the
// paragraph table.
constexpr InfoTable kTables[] = {
    {"FontDef", KVN_INFO_FONTS, &CSSStyle::fontDef, false},
    {"ColorDef", KVN_INFO_COLOURS, &CSSStyle::colorDef, false},
    {"GalleyDef", KVN_INFO_GALLEYS, &CSSStyle::galleyDef, true},
    {"PictureDef", KVN_INFO_PICTURES, &CSSStyle::pictureDef, true},
    {"ParaDef", KVN_INFO_PARAS, &CSSStyle::paraDef, true},
    {"GenSetDef", KVN_INFO_GENSETS, &CSSStyle::genSetDef, false},
};

// The longest 64-bit value takes 20 characters with its sign, so 32 leave room for the terminator.
int putNumber(ichar** out, ichar* end, long long value) {
    char text[32];
    snprintf(text, sizeof text, "%lld", value);
    return putC(out, end, text);
}

// The active document's current page (made), or null.
KVNPage* currentPage(const Runway* runway) { return kvnDocCurrentPage(kvnRunwayGetDoc(runway)); }

// ---------------------------------------------------------------------------
// INFOTABLE

int infoTableMatch(const ichar* name, void*) { return nameIs(name, "INFOTABLE"); }

// The number of rows of the table; -1 on failure with the error recorded.
int32_t rowCount(const InfoTable& table, KVNDoc* doc, KVNPage* page) {
    // The galley and picture cases use the page without a test, so infoTableExpand must have
    // refused a null page before this runs.
    switch (table.code) {
    case KVN_INFO_FONTS: return doc->fontStatCount;
    case KVN_INFO_COLOURS: return doc->colourCount;
    // The count stands only when the array is there; without it the table has no rows.
    case KVN_INFO_GENSETS: return doc->genSetData ? doc->genSetCount : 0;
    case KVN_INFO_GALLEYS: return page->galleyInfo ? page->galleyInfo->count : 0;
    case KVN_INFO_PICTURES: return pageCountPictures(page);
    default: {
        int32_t count = 0;
        // The paragraph table has to be built before it can be counted. The list made here is the
        // one collectRows then walks through page->paraStats.
        return createParaStatList(page, &count) < 0 ? -1 : count;
    }
    }
}

// Each row's expansion and a line feed into *text; 0 or the error code.
int collectRows(Runway* runway, StyleObject* style, const InfoTable& table, KVNDoc* doc,
                KVNPage* page, std::basic_string<ichar>* text) {
    // This must come before the loop, because for paragraphs the count also builds the list the
    // rows are looked up in.
    int32_t rows = rowCount(table, doc, page);
    if (rows < 0) return kvnErrorOr(KVN_ERR_INTERNAL);
    // A style without CSS data leaves the template null, and that null is passed on to the
    // expansion.
    const ichar* rowTemplate = style->css ? style->css->*table.rowTemplate : nullptr;
    for (int32_t row = 0; row < rows; row++) {
        // Paragraphs that share a style get one row, written for the entry whose styleId is its
        // own id. With ids 0, 1, 2 and styleIds 0, 0, 2, rows 0 and 2 are written and 1 is
        // skipped. The row numbers keep their gaps, which matches PARAINDEX, since that writes the
        // styleId.
        if (table.code == KVN_INFO_PARAS) {
            ParaStat* stat = page->paraStats;
            while (stat && stat->id != row) stat = stat->next;
            if (!stat || stat->styleId != stat->id) continue;
        }
        // IINDEX and the IGIS macros read infoRow while the template expands, so it has to be set
        // before the expansion.
        runway->infoRow = row;
        infoTableSelectRow(style, doc, page, table.code, row);
        int length = 0;
        ichar* expanded = nullptr;
        kvnErrorClear();  // each row starts clean: a null expansion with no error is an empty one
        // Rows of a page table are expanded with the style's output map, the others with the style
        // itself.
        if (table.page) {
            expanded = kvnDocExpandTemplate(doc, styleGetOutputMap(style), rowTemplate, &length);
        } else {
            // The document's rows read no page; the page being written stays current.
            const int32_t current = doc->currentPage;
            expanded = kvnDocExpandTemplateStyle(doc, style, rowTemplate, &length);
            doc->currentPage = current;
        }
        // Null alone is no failure; the error code, cleared before the expansion, tells an empty
        // row from a failed one.
        if (!expanded && kvnErrorCode()) {
            // The reason is copied before KVN_FAIL records a new error that quotes it.
            std::string why = kvnErrorText();
            if (table.page)
                return KVN_FAIL(KVN_ERR_PARSE, "INFOTABLE expansion failed, row %d of %d: %s",
                                int(row), int(rows), why.c_str());
            return KVN_FAIL(KVN_ERR_PARSE, "INFOTABLE expansion failed: %s", why.c_str());
        }
        // The expansion is a separate buffer that is released on each pass; length, not a
        // terminator, says how much of it to append.
        if (expanded) text->append(expanded, size_t(length));
        free(expanded);
        // Three rows that all expand to nothing give no output for GalleyDef but three line feeds
        // for FontDef.
        if (table.page && length == 0) continue;
        text->push_back('\n');
    }
    return 0;
}

// An index offset from the template, bounded so that adding it to an index
// cannot overflow.
long long boundedOffset(long long offset) {
    // An offset of 9000000000 becomes 2147483647. Added to a 32-bit index in long long arithmetic,
    // the sum stays far inside the range.
    return std::clamp<long long>(offset, INT32_MIN, INT32_MAX);
}

// Finds the table by its argument, checks that style, document and page are there, lets
// collectRows gather the rows in a string, puts back the state the rows moved, and only then
// writes. A failing row therefore leaves no partial table in the output.
int infoTableExpand(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    // A row template that calls INFOTABLE would expand without end.
    if (runway->infoRunning)
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "INFOTABLE cannot be used inside its own rows");
    // The flag is raised only after the test above, so a refused inner call returns without
    // clearing the flag of the outer one. The IGIS macros also need it set, and PARAINDEX will not
    // build its list while it is.
    runway->infoRunning = 1;
    // The destructor lowers the flag on every return below, the early error returns included.
    struct ClearRunning {
        Runway* runway;
        ~ClearRunning() { runway->infoRunning = 0; }
    } clear{runway};
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for INFOTABLE macro");
    StyleObject* style = kvnRunwayGetStyle(runway);
    if (!style) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "No Active style. INFOTABLE cannot operate.");
    const InfoTable* table = nullptr;
    for (const InfoTable& t : kTables)
        if (nameIs(argv[0], t.name)) table = &t;
    if (!table) return KVN_FAIL(KVN_ERR_INVALID_ARG, "INFOTABLE");
    KVNDoc* doc = kvnRunwayGetDoc(runway);
    KVNPage* page = currentPage(runway);
    // Font, colour and general setting tables go on without a page; the page-bound ones must stop
    // here because rowCount and the restore values depend on it.
    if (table->page && !page)
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "INFOTABLE out of Scope, No pages");
    if (int rc = macroCheckDocScope(runway, "INFOTABLE")) return rc;
    // The rows change what the page's macros read; the text around the
    // call goes on with what it had.
    const DPRect area = page ? page->geometry.outputArea : DPRect{};
    DItem* const picture = page ? page->currentPicture : nullptr;
    Line* const para = page ? page->currentPara : nullptr;
    std::basic_string<ichar> text;
    // The result is kept, not returned at once, so that the state below is restored after a
    // failure too.
    int rc = collectRows(runway, style, *table, doc, page, &text);
    // With -1 no row is selected: FONTINDEX without an argument and GENSETINDEX write -1 until an
    // index is set again.
    style->curFontIndex = -1;
    style->curColour = -1;
    style->curGenSet = -1;
    // Later macros in the surrounding template, such as GALLEYINDEX, IMAGEINDEX, PARAINDEX and
    // LEADING, read these three fields and would otherwise describe the last row written.
    if (page) {
        page->geometry.outputArea = area;
        page->currentPicture = picture;
        page->currentPara = para;
    }
    if (rc) return rc;
    return put(out, end, text.data(), int(text.size()));
}

// ---------------------------------------------------------------------------
// GALLEYINDEX, IMAGEINDEX, PARAINDEX, GENSETINDEX, IINDEX

int galleyIndexMatch(const ichar* name, void*) { return nameIs(name, "GALLEYINDEX"); }

// The position of the first galley whose box is the page's output box.
int galleyPosition(KVNPage* page, int32_t* position, int32_t* count) {
    // A page without galley data has a count of 0, so the search falls through to the error.
    const GalleyInfo* info = page->galleyInfo;
    *count = info ? info->count : 0;
    const DPRect& box = page->geometry.outputArea;
    // Galleys are recognised by their box, not by pointer, with each edge allowed to differ by
    // less than 0.0005. If two galleys have the same box, the lower position wins.
    for (int32_t i = 0; i < *count; i++) {
        const DItem* g = info->galleys[i];
        // An empty slot is passed over but still takes up a position, so the result is an index
        // into the galleys array.
        if (!g) continue;
        if (std::fabs(g->box.top - box.top) < 5e-4 && std::fabs(g->box.left - box.left) < 5e-4 &&
            std::fabs(g->box.bottom - box.bottom) < 5e-4 &&
            std::fabs(g->box.right - box.right) < 5e-4) {
            *position = i;
            return 0;
        }
    }
    return KVN_FAIL(KVN_ERR_NOT_EXIST, "GALLEYINDEX currently referenced object not a galley");
}

// Serves both forms of the macro. With argc 0 argv is null and must not be read.
int galleyIndexArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (argc > 1)
        return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for GALLEYINDEX macro");
    double offset = 0;
    if (argc == 1) {
        bool parsed = false;
        offset = argReal(argv[0], 20, &parsed);
        if (!parsed) return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid offset for GALLEYINDEX macro");
    }
    KVNPage* page = currentPage(runway);
    if (!page) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "GALLEYINDEX out of scope, no active Page");
    int32_t position = 0, count = 0;
    if (int rc = galleyPosition(page, &position, &count)) return rc;
    // Without an argument the position is written as found; the range test below applies to the
    // form with an offset.
    if (argc == 0) return putNumber(out, end, position);
    // On galley 2 of 5, an offset of 1 writes 3 and 1.7 also writes 3, as the fraction is cut off.
    // An offset of 4 gives 6, beyond the count, and -3 gives -1, so both write 0.
    const double value = position + offset;
    // Also a NaN offset gives 0: no comparison holds for it.
    return putNumber(out, end, !(value >= 0 && value <= count) ? 0 : (long long)(value));
}

int galleyIndexExpand(ichar** out, ichar* end, void* data) {
    return galleyIndexArgs(out, end, 0, nullptr, data);
}

int imageIndexMatch(const ichar* name, void*) { return nameIs(name, "IMAGEINDEX"); }

// Writes the place of the page's current picture in the page's picture list, counted from 0.
int imageIndexExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckPageScope(runway, "IMAGEINDEX")) return rc;
    KVNPage* page = currentPage(runway);
    const PicItem* current = page ? asPicture(page->currentPicture) : nullptr;
    int32_t position = 0;
    // Without a page or a current picture the loop has nothing to walk, and the error after it
    // reports the failure.
    for (DItem* item = page && current ? page->pictures : nullptr; item; item = item->next) {
        const PicItem* picture = asPicture(item);
        // Pictures are matched by their number, so the current item need not be the same object as
        // the one in the list.
        if (picture && picture->number == current->number) return putNumber(out, end, position);
        // Counts each list item passed, also one that asPicture does not accept.
        position++;
    }
    return KVN_FAIL(KVN_ERR_NOT_EXIST,
                    "IMAGEINDEX of currently referenced object is not a Picture, can't find the "
                    "image.");
}

int paraIndexMatch(const ichar* name, void*) { return nameIs(name, "PARAINDEX"); }

// Writes the id of the paragraph entry whose style the current paragraph shares. The list behind
// it is built on demand and found again through page->paraStats.
int paraIndexExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckPageScope(runway, "PARAINDEX")) return rc;
    KVNPage* page = currentPage(runway);
    if (!page)
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "PARAINDEX macro out of scope, no active page");
    // While paragraph styles are compared no index may tell them apart.
    if (!runway->infoFirst) return putC(out, end, "00");
    if (!page->paraStats) {
        // Building the list expands row templates and moves the page's
        // current paragraph and box: never inside a row being written.
        if (runway->infoRunning)
            return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE,
                            "PARAINDEX must not be called as part of an argument in INFOTABLE.");
        // Templates expanded during the build see the flag and cannot start an INFOTABLE or a
        // second build. Clearing it directly afterwards is right because this point is reached
        // only when it was 0.
        runway->infoRunning = 1;
        int32_t count = 0;
        const int32_t made = createParaStatList(page, &count);
        runway->infoRunning = 0;
        if (made < 0) {
            const std::string why = kvnErrorText();
            return KVN_FAIL(KVN_ERR_CREATE_FAILED, "PARAINDEX: %s", why.c_str());
        }
    }
    // A paragraph that has no entry in the list writes 0.
    const ParaStat* stat = paraStatFind(page, page->currentPara);
    return putNumber(out, end, stat ? stat->styleId : 0);
}

int genSetIndexMatch(const ichar* name, void*) { return nameIs(name, "GENSETINDEX"); }

// Reads the setting selected in the style, and writes -1 when there is no active style.
int genSetIndexExpand(ichar** out, ichar* end, void* data) {
    const StyleObject* style = kvnRunwayGetStyle(static_cast<Runway*>(data));
    return putNumber(out, end, style ? style->curGenSet : -1);
}

int iIndexMatch(const ichar* name, void*) { return nameIs(name, "IINDEX"); }

int iIndexArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "IINDEX");
    // As with PARAINDEX, a fixed text keeps the row number from making two otherwise equal
    // paragraph styles look different.
    if (!runway->infoFirst) return putC(out, end, "00");
    const long long offset = argc == 1 ? boundedOffset(argInt(argv[0], 20)) : 0;
    // In row 4 an offset of 1 writes 5. The sum is not limited to the table's rows, so a negative
    // offset can give a negative number.
    return putNumber(out, end, runway->infoRow + offset);
}

int iIndexExpand(ichar** out, ichar* end, void* data) {
    return iIndexArgs(out, end, 0, nullptr, data);
}

// ---------------------------------------------------------------------------
// FONTINDEX, FONTBASEINDEX

struct FontIndexRecord {
    const char* matched;
    Runway* runway;
};

// Reports a match for either name and notes in the shared record which one it was; a name that
// does not match leaves null there.
int fontIndexMatch(const ichar* name, void* data) {
    auto* record = static_cast<FontIndexRecord*>(data);
    record->matched = nullptr;
    for (const char* n : {"FONTINDEX", "FONTBASEINDEX"})
        if (nameIs(name, n)) record->matched = n;
    return record->matched != nullptr;
}

// FONTINDEX and FONTBASEINDEX both come here and write the same number: the style's current font
// index plus the optional offset.
int fontIndexArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* record = static_cast<FontIndexRecord*>(data);
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for FONTINDEX macro");
    const StyleObject* style = kvnRunwayGetStyle(record->runway);
    // Held as long long so that the bounded offset can be added without overflow.
    const long long index = style ? style->curFontIndex : -1;
    return putNumber(out, end, index + (argc == 1 ? boundedOffset(argInt(argv[0], 30)) : 0));
}

int fontIndexExpand(ichar** out, ichar* end, void* data) {
    return fontIndexArgs(out, end, 0, nullptr, data);
}

// ---------------------------------------------------------------------------
// IGISBOLD, IGISITALIC, IGISMONOSPC, IGISBASECOL, IGISSUPSCR, IGISSUBSCR

constexpr const char* kIgisNames[] = {"IGISBOLD",    "IGISITALIC", "IGISMONOSPC",
                                      "IGISBASECOL", "IGISSUPSCR", "IGISSUBSCR"};

// Carries the choice made by igisMatch over to igisExpand, which is not given the macro's name. A
// match must therefore come before the expansion that belongs to it.
struct IgisRecord {
    // The order of the names is also the order of the cases in igisHolds.
    int32_t which;  // index into kIgisNames
    Runway* runway;
};

int igisMatch(const ichar* name, void* data) {
    auto* record = static_cast<IgisRecord*>(data);
    // The 6 is the length of kIgisNames and has to change with it.
    for (int32_t i = 0; i < 6; i++) {
        if (nameIs(name, kIgisNames[i])) {
            record->which = i;
            return 1;
        }
    }
    return 0;
}

// The style bits are independent: a style value of 0x3 satisfies both IGISBOLD and IGISITALIC.
// IGISBASECOL tests the colour index instead, and the default case is IGISSUBSCR.
bool igisHolds(int32_t which, const GenSet& set) {
    switch (which) {
    case 0: return set.style & 0x1;
    case 1: return set.style & 0x2;
    case 2: return set.style & 0x10;
    case 3: return set.colour == 0;
    case 4: return set.style & 0x20;
    default: return set.style & 0x40;
    }
}

// Writes the first text when the property holds and the second when it does not. With the texts b
// and n, IGISBOLD writes b for a bold setting and n for another.
int igisExpand(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* record = static_cast<IgisRecord*>(data);
    Runway* runway = record->runway;
    if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "IGIS.... macro");
    const KVNDoc* doc = kvnRunwayGetDoc(runway);
    const int32_t row = runway->infoRow;
    // infoRow indexes the settings array directly below, so the row must lie in 0 to genSetCount -
    // 1, and the call must come from within a running table.
    if (!runway->infoRunning || !doc || !doc->genSetData || row < 0 || row >= doc->genSetCount)
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "IGIS... macro");
    const GenSet& set = static_cast<const GenSet*>(doc->genSetData)[row];
    const ichar* text = nullptr;
    if (igisHolds(record->which, set)) {
        static const ichar kStar[] = {'*', 0};
        // A lone star as the first text stands for writing nothing, which allows a call that has
        // only a second text.
        text = istrcmp(argv[0], kStar) == 0 ? nullptr : argv[0];
    } else if (argc == 2) {
        text = argv[1];
    }
    static const ichar kEmpty[] = {0};
    // Both the star and a missing second text arrive here as null; the empty string gives istrlen
    // and put something to read.
    if (!text) text = kEmpty;
    return put(out, end, text, istrlen(text));
}

// ---------------------------------------------------------------------------
// LEADING

int leadingMatch(const ichar* name, void*) { return nameIs(name, "LEADING"); }

// Without an argument the leading is written in points with one decimal; an argument names a unit
// or gives a multiplier. For a leading of 14.4 and a font size of 12 the results are: none 14.4,
// in 0.20, cm 0.51, mm 5.08, tw 288, per 120, em 1.20, rtf -288, and for the multiplier 1.5,
// 21.60.
int leadingArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckPageScope(runway, "LEADING")) return rc;
    KVNPage* page = currentPage(runway);
    Line* para = page ? page->currentPara : nullptr;
    if (!para) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "LEADING macro out of Scope, no active page");
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for LEADING macro");
    // Asks for at least ten free characters before any work is done.
    if (end - *out < 10) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    int32_t steps = 0;
    const double leading = paraGetLeading(para, 0, &steps);
    // A paragraph of one line has no distance between lines to measure, so em and rtf write a
    // fixed 1 for it.
    const bool oneLine = !para->next;
    char text[64];
    if (argc == 0) {
        snprintf(text, sizeof text, "%3.1f", leading);
        return putC(out, end, text);
    }
    // Starts at 0 so that perSize can tell when no font size was found; it then returns the value
    // undivided rather than divide by zero.
    float size = 0;
    lineGetModalFont(para, &size);
    const auto perSize = [&](double value) { return size != 0 ? value / size : value; };
    const std::string unit = argText(argv[0], 20);
    if (unit == "in") {
        snprintf(text, sizeof text, "%3.2f", leading / 72);
    } else if (unit == "cm") {
        snprintf(text, sizeof text, "%3.2f", leading / 72 * 2.54);
    } else if (unit == "mm") {
        snprintf(text, sizeof text, "%3.2f", leading / 72 * 25.4);
    } else if (unit == "tw") {
        snprintf(text, sizeof text, "%.0f", leading * 20);
    } else if (unit == "per") {
        snprintf(text, sizeof text, "%.0f", perSize(leading * 100));
    } else if (unit == "em") {
        snprintf(text, sizeof text, "%3.2f", oneLine ? 1.0 : perSize(leading));
    } else if (unit == "rtf") {
        snprintf(text, sizeof text, "%.0f", oneLine ? 1.0 : leading * -20);
    } else {
        bool parsed = false;
        const double factor = argReal(argv[0], 20, &parsed);
        // An unparsed argument is refused only if its value is also 0; a nonzero value is used as
        // the multiplier.
        if (!parsed && factor == 0)
            return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid multiplier for LEADING macro");
        snprintf(text, sizeof text, "%3.2f", leading * factor);
    }
    return putC(out, end, text);
}

int leadingExpand(ichar** out, ichar* end, void* data) {
    return leadingArgs(out, end, 0, nullptr, data);
}

// A set whose data is a new record of its own (tag `tag`), which the set
// owns; without the record or the set nothing is registered.
template <class Record>
void registerWithRecord(Runway* runway, const char* tag, KVNMacroMatchFn match,
                        KVNMacroExpandFn expand, KVNMacroExpandArgsFn expandArgs) {
    // The record is raw memory without constructor or destructor calls, so Record must stay a
    // plain struct with a runway member.
    auto* record = static_cast<Record*>(kvnMalloc(sizeof(Record), tag));
    if (!record) return;
    memset(record, 0, sizeof *record);
    record->runway = runway;
    // The last argument, 1, hands the record to the set, where the sets that share the runway pass
    // 0. If registration fails, nobody has taken the record and it is freed here.
    if (registerSet(runway, match, expand, expandArgs, record, 0, 1) != 0) free(record);
}

}  // namespace

// Registers the macros of this group in a fixed order. The value returned is the result for
// LEADING, the last one.
int registerStyleMacros(Runway* runway) {
    struct Plain {
        KVNMacroMatchFn match;
        // Null where the macro has no form without arguments, as for INFOTABLE, which needs a
        // table name.
        KVNMacroExpandFn expand;
        KVNMacroExpandArgsFn expandArgs;
    };
    // The sets whose data is the runway, up to the IGIS set.
    const Plain leading[] = {{infoTableMatch, nullptr, infoTableExpand},
                             {galleyIndexMatch, galleyIndexExpand, galleyIndexArgs},
                             {imageIndexMatch, imageIndexExpand, nullptr},
                             {paraIndexMatch, paraIndexExpand, nullptr}};
    for (const Plain& set : leading)
        registerSet(runway, set.match, set.expand, set.expandArgs, runway, 0, 0);
    // Record cannot be deduced from the arguments, so it is named in the call.
    registerWithRecord<IgisRecord>(runway, "IGIS.... macro", igisMatch, nullptr, igisExpand);
    registerSet(runway, genSetIndexMatch, genSetIndexExpand, nullptr, runway, 0, 0);
    registerWithRecord<FontIndexRecord>(runway, "FONTINDEX macro", fontIndexMatch, fontIndexExpand,
                                        fontIndexArgs);
    registerSet(runway, iIndexMatch, iIndexExpand, iIndexArgs, runway, 0, 0);
    return registerLeadingMacro(runway);
}

// Kept apart from the group above so that LEADING can also be registered alone.
int registerLeadingMacro(Runway* runway) {
    return registerSet(runway, leadingMatch, leadingExpand, leadingArgs, runway, 0, 0);
}
