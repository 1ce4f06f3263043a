// Gridded text output.
#include "runway2/analysis/kvngridded.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnfontchange.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"

namespace {

// A blanked leading or trailing space of a line: written as nothing.

// The character width of the last grid and the document it belongs to. The
// server runs one job at a time, so one pair serves the process.
struct RememberedWidth {
    const KVNDoc* doc;
    float width;
};
RememberedWidth remembered{nullptr, 0};

struct Element {
    Line* line;
    DPRect box;  // the line's top and bottom; its first word's left, last word's right
    int32_t chars;
};

struct Row {
    float top;
    float bottom;
    Element** cells;  // columns + 1, or null when they could not be had
};

// A blanked character of a line's text, put back when the grid is written.
struct Blanked {
    Line* line;
    int32_t at;
    ichar c;
};

bool isSpace(ichar c) { return c == ' ' || c == KVN_GAP_SPACE; }

// The spaces at either end of the line become U+EFFA (each recorded in
// `undo` as a Blanked; one that cannot be recorded stays a space); the
// characters left, neither U+EFFA nor U+E000.
int32_t blankEnds(Line* line, KVNBuff* undo) {
    const int32_t n = std::min<int32_t>(line->length, KVN_LINE_TEXT_SIZE - 1);
    ichar* text = line->text;
    auto blank = [&](int32_t i) {
        const Blanked was{line, i, text[i]};
        if (kvnBufferAddData(undo, &was, sizeof was) == 0)
            text[i] = KVN_BLANKED_SPACE;
        else
            kvnErrorTolerate("a space that cannot be put back is written as a space");
    };
    int32_t first = 0;
    for (; first < n && (isSpace(text[first]) || text[first] == KVN_WORD_SEPARATOR); first++)
        if (isSpace(text[first])) blank(first);
    for (int32_t last = n - 1;
         last >= first && (isSpace(text[last]) || text[last] == KVN_WORD_SEPARATOR); last--)
        if (isSpace(text[last])) blank(last);
    int32_t chars = 0;
    for (int32_t i = 0; i < n; i++)
        if (text[i] != KVN_BLANKED_SPACE && text[i] != KVN_WORD_SEPARATOR) chars++;
    return chars;
}

DPRect lineBounds(const Line* line) {
    DPRect box;
    quadBounds(&box, &line->quad);
    return box;
}

// More than 65 percent of the box's area inside the region.
bool mostlyInside(const DPRect& box, const DPRect& region) {
    const float area = rectArea(&box);
    if (!(area > 0)) return false;
    DPRect common;
    if (!rectIntersect(&common, &box, &region)) return false;
    return rectArea(&common) > 0.65f * area;
}

// Gathers the spaces and newlines between elements, so that they reach the
// nozzles in a few writes.
class GapWriter {
public:
    GapWriter(KVNDoc* doc, KVNOutputMap* map) : doc(doc), map(map) {}
    int add(ichar c, int64_t count) {
        for (int64_t i = 0; i < count; i++) {
            if (used == kSize - 1) {
                if (int rc = flush()) return rc;
            }
            buffer[used++] = c;
        }
        return 0;
    }
    int flush() {
        if (used == 0) return 0;
        buffer[used] = 0;
        used = 0;
        return docWriteToNozzles(doc, map, buffer, 1);
    }

private:
    static constexpr int kSize = 512;
    KVNDoc* doc;
    KVNOutputMap* map;
    ichar buffer[kSize];
    int used = 0;
};

// Whole grid steps in a distance; none for a negative one.
int64_t steps(float distance, float step) {
    const double n = std::floor(double(distance) / double(step));
    return n > 0 ? int64_t(n) : 0;
}

// Measures of the elements: the character width (0 when no base-font
// element holds two characters) and the row height.
void measure(KVNPage* page, const DPRect& region, const Element* elements, int32_t count,
             float* charWidth, float* rowHeight) {
    float baseSize = 0;
    const char* baseName = rectBaseFont(page, &region, &baseSize);
    *charWidth = 0;
    *rowHeight = 0;
    for (int32_t i = 0; i < count; i++) {
        const Element& e = elements[i];
        const Line* line = e.line;
        const bool level = std::fabs(line->quad.p0.y - line->quad.p3.y) <= 0.0005f;
        if (!level || std::fabs(line->size - baseSize) > 0.0005f ||
            strcmp(line->font, baseName) != 0)
            continue;
        *rowHeight = e.box.top - e.box.bottom;
        if (e.chars <= 1) continue;
        const float width = (e.box.right - e.box.left) / float(e.chars);
        // A line drawn right to left has no width to offer.
        if (width > 0 && std::isfinite(width) && (*charWidth == 0 || width < *charWidth))
            *charWidth = width;
    }
}

// Writes the rows; 0 or the error of a write.
int writeRows(KVNPage* page, StyleObject* style, const DPRect& region, Row* rows, int32_t rowCount,
              int32_t columns, float rowHeight, float share) {
    KVNDoc* doc = page->doc;
    KVNProgress* progress = kvnRunwayGetProgress(doc->runway);
    KVNOutputMap* map = styleGetOutputMap(style);
    if (map && kvnOutputMapSet(map, KVN_BLANKED_SPACE, u"") != 0)
        kvnErrorTolerate("a blanked space whose mapping cannot be set is written as it is");
    GapWriter gaps(doc, map);
    for (int32_t r = 0; r < rowCount; r++) {
        const float centre = (rows[r].top + rows[r].bottom) / 2;
        rows[r].top = centre + rowHeight / 2;
        rows[r].bottom = centre - rowHeight / 2;
    }
    if (int rc = gaps.add('\n', steps(region.top - rows[0].top, rowHeight))) return rc;
    for (int32_t r = 0; r < rowCount; r++) {
        Element** cells = rows[r].cells;
        int32_t last = -1;
        for (int32_t c = 0; cells && c <= columns; c++)
            if (cells[c]) last = c;
        int32_t pass = 0;  // cells the text just written covers
        for (int32_t c = 0; c <= last; c++) {
            const Element* e = cells[c];
            if (!e) {
                if (pass > 0)
                    pass--;
                else if (int rc = gaps.add(' ', 1))
                    return rc;
                continue;
            }
            if (int rc = gaps.flush()) return rc;
            if (int rc = pageWriteLineRuns(page, style, e->line)) return rc;
            if (int rc = styleWriteFontChange(doc, style, 0, -1, 0, nullptr, 0, 255, 0))
                return kvnErrorOr(rc);
            pass = e->chars - 1;
        }
        if (int rc = gaps.add('\n', 1)) return rc;
        const float below = r + 1 < rowCount ? rows[r + 1].top : region.bottom;
        if (int rc = gaps.add('\n', steps(rows[r].bottom - below, rowHeight))) return rc;
        if (progress) kvnProgressAdd(progress, share * 4 / 5 / float(rowCount));
    }
    return gaps.flush();
}

}  // namespace

float griddedRememberedWidth(const KVNDoc* doc) {
    return doc && remembered.doc == doc ? remembered.width : 0;
}

void griddedForgetDoc(const KVNDoc* doc) {
    if (remembered.doc == doc) remembered = RememberedWidth{nullptr, 0};
}

int assignElementsToLines(KVNPage* page, StyleObject* style, const DPRect* regionIn, float share) {
    if (!page || !page->doc || !style || !regionIn)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "assignElementsToLines");
    KVNDoc* doc = page->doc;
    DPRect region = *regionIn;
    float regionWidth = region.right - region.left;
    float regionHeight = region.top - region.bottom;
    if (!(regionWidth > 0) || !(regionHeight > 0)) return 0;
    KVNProgress* progress = kvnRunwayGetProgress(doc->runway);

    // Elements: the lines mostly inside the region.
    int32_t lineCount = 0;
    for (DItem* item = page->paras; item; item = item->next)
        for (Line* line = reinterpret_cast<ParaInfo*>(item)->lines; line; line = line->next)
            if (mostlyInside(lineBounds(line), region)) lineCount++;
    if (lineCount == 0) return 0;
    auto* elements =
        static_cast<Element*>(kvnMalloc(size_t(lineCount) * sizeof(Element), "getElements"));
    KVNOwned<KVNBuff, kvnBufferFree> undo(kvnBufferCreateX());
    KVN_ON_EXIT { free(elements); };
    if (!elements || !undo.get()) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Gridded Text Elements");
    // The blanked spaces belong to this grid only: later outputs of the
    // page read the lines as the analysis left them.
    KVN_ON_EXIT {
        const auto* was = static_cast<const Blanked*>(kvnBufferGetData(undo.get()));
        const size_t n = size_t(kvnBufferGetLength(undo.get()) / sizeof(Blanked));
        for (size_t i = 0; was && i < n; i++) was[i].line->text[was[i].at] = was[i].c;
    };
    int32_t count = 0;
    for (DItem* item = page->paras; item; item = item->next) {
        for (Line* line = reinterpret_cast<ParaInfo*>(item)->lines; line; line = line->next) {
            const DPRect bounds = lineBounds(line);
            if (count == lineCount || !mostlyInside(bounds, region)) continue;
            Element& e = elements[count++];
            e.line = line;
            e.box = bounds;
            if (line->wordCount > 0) {
                e.box.left = line->words[0]->box.left;
                e.box.right =
                    line->words[std::min(line->wordCount, int32_t(KVN_LINE_MAX_WORDS)) - 1]
                        ->box.right;
            }
            e.chars = blankEnds(line, undo.get());
            if (progress) kvnProgressAdd(progress, share / 5 / float(lineCount));
        }
    }

    // A box wider or taller than a float measures (a page box of +-3e38)
    // gives no grid: the grid is laid over the lines it holds instead.
    if (!std::isfinite(regionWidth) || !std::isfinite(regionHeight)) {
        DPRect lines = elements[0].box;
        for (int32_t i = 1; i < count; i++) rectUnionRaw(&lines, &lines, &elements[i].box);
        const DPRect whole = region;
        if (!rectIntersect(&region, &whole, &lines)) return 0;
        regionWidth = region.right - region.left;
        regionHeight = region.top - region.bottom;
        if (!(regionWidth > 0) || !(regionHeight > 0) || !std::isfinite(regionWidth) ||
            !std::isfinite(regionHeight))
            return 0;
    }

    // Measures, and the width remembered for the document.
    float charWidth = 0, rowHeight = 0;
    measure(page, region, elements, count, &charWidth, &rowHeight);
    float lowest = 0;
    for (int32_t i = 0; i < count; i++) {
        const float h = elements[i].box.top - elements[i].box.bottom;
        if (i == 0 || h < lowest) lowest = h;
    }
    const float tolerance = std::max(lowest, 0.0f) / 3;
    const float kept = griddedRememberedWidth(doc);
    if (kept > 0 && charWidth > 0 && std::fabs(100 - 100 / charWidth * kept) < 20) {
        charWidth = kept;
    } else {
        remembered = RememberedWidth{doc, charWidth};
        if (charWidth == 0) {
            rowHeight = 12;
            charWidth = 6;
        }
    }
    // A tiny font on a wide page must not make a grid of millions of cells
    // or lines: the grid is at most this many columns and rows high.
    charWidth = std::max(charWidth, regionWidth / float(KVN_GRID_MAX_COLUMNS));
    if (!(rowHeight >= regionHeight / float(KVN_GRID_MAX_COLUMNS)))
        rowHeight = regionHeight / float(KVN_GRID_MAX_COLUMNS);

    // Rows, highest first.
    auto* rows =
        static_cast<Row*>(kvnMalloc(KVN_GRID_MAX_ROWS * sizeof(Row), "assignElementsToLines"));
    if (!rows) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(rows); };
    int32_t rowCount = 0;
    for (int32_t i = 0; i < count; i++) {
        const float centre = (elements[i].box.top + elements[i].box.bottom) / 2;
        bool held = false;
        for (int32_t r = 0; r < rowCount && !held; r++)
            held = rows[r].bottom <= centre && centre <= rows[r].top;
        if (!held && rowCount < KVN_GRID_MAX_ROWS)
            rows[rowCount++] = Row{centre + tolerance, centre - tolerance, nullptr};
    }
    std::stable_sort(rows, rows + rowCount,
                     [](const Row& a, const Row& b) { return a.top > b.top; });

    // Left edges: lefts within half a character of an earlier one share it.
    auto* edges = static_cast<float*>(kvnMalloc(size_t(count) * sizeof(float), "setLeftEdges"));
    if (!edges) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Gridded output Left edges");
    KVN_ON_EXIT { free(edges); };
    int32_t edgeCount = 0;
    for (int32_t i = 0; i < count; i++) {
        float& left = elements[i].box.left;
        int32_t k = 0;
        while (k < edgeCount && !(std::fabs(edges[k] - left) < charWidth / 2)) k++;
        if (k < edgeCount)
            left = edges[k];
        else
            edges[edgeCount++] = left;
    }

    // The grid: each element in the first row holding its centre, at the
    // cell of its left edge or the next free one.
    const int32_t columns =
        std::min<int32_t>(int32_t(regionWidth / charWidth), KVN_GRID_MAX_COLUMNS);
    auto* cells = static_cast<Element**>(kvnMalloc(
        size_t(rowCount) * size_t(columns + 1) * sizeof(Element*), "assignElementsToLines"));
    KVN_ON_EXIT { free(cells); };
    if (cells) {
        memset(cells, 0, size_t(rowCount) * size_t(columns + 1) * sizeof(Element*));
        for (int32_t r = 0; r < rowCount; r++)
            rows[r].cells = cells + size_t(r) * size_t(columns + 1);
    } else {
        kvnErrorTolerate("a grid without cells is written as its blank lines");
    }
    for (int32_t i = 0; cells && i < count; i++) {
        Element* e = &elements[i];
        const float centre = (e->box.top + e->box.bottom) / 2;
        int32_t r = 0;
        while (r < rowCount && !(rows[r].bottom <= centre && centre <= rows[r].top)) r++;
        if (r == rowCount) continue;
        const double at =
            std::floor(double(e->box.left - region.left) * (columns + 1) / double(regionWidth));
        // A line starting left of the region or beyond its right keeps to the row.
        int32_t cell = at < 0 ? 0 : at > columns ? columns : int32_t(at);
        Element** row = rows[r].cells;
        int32_t slot = cell;
        while (slot <= columns && row[slot]) slot++;
        if (slot > columns) {
            // Every cell to the right is taken: the nearest free one to the left.
            slot = cell;
            while (slot >= 0 && row[slot]) slot--;
        }
        if (slot >= 0) row[slot] = e;
    }
    if (rowCount == 0) return 0;
    return writeRows(page, style, region, rows, rowCount, columns, rowHeight, share);
}

ichar* griddedTextOutput(KVNPage* page, StyleObject* style, const DPRect* regionIn, int* length) {
    if (length) *length = 0;
    if (!page || !page->doc || !style) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "griddedTextOutput");
        return nullptr;
    }
    KVNDoc* doc = page->doc;
    if (remembered.doc != doc) remembered = RememberedWidth{nullptr, 0};
    kvnErrorClear();  // each grid starts clean
    if (kvnPageEnsureAnalysed(page) != 0) return nullptr;
    DPRect region = page->geometry.cropBox;
    if (regionIn) rectSwapMidCopy(&region, regionIn);
    Runway* runway = doc->runway;
    KVNNozzle* nozzle = kvnRunwayPushMemNozzle(runway);
    if (!nozzle) return nullptr;
    kvnRunwaySetDoc(runway, doc);
    kvnDocSetCurrentPage(doc, page->index);
    // A failed PAGE text fails the grid as a failed line would: a part of
    // the page must not pass for all of it.
    int rc = docWritePageSection(doc, style, 1);
    if (rc == 0) rc = assignElementsToLines(page, style, &region, page->geometry.progressShare);
    if (rc == 0) rc = docWritePageSection(doc, style, 0);
    ichar* text = rc == 0 ? kvnMemNozzleGetText(nozzle, length) : nullptr;
    if (!text && length) *length = 0;
    KVNErrorKeeper kept;  // popping must not hide why the output failed
    kvnRunwayPopNozzle(runway);
    return text;
}
