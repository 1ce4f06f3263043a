// "pdfbench export [--password PW] FILE --style STYLE.cfg [--config
// RUNWAY.cfg] [--pages A-B] [--value NAME=TEXT]... --out OUT" writes the
// text of the pages through a style, as the converter does: a runway (with
// --config: its LIMITS, entities, pro formas and DOCUMENT FEATURES for the
// document), the style with its "CHAR MAP" as the output map and its "IMAGE
// STYLE" as the picture style (the defaults without one), the links
// gathered; DOCUMENT's Start, each page's zone 0 in reading order (PAGE's
// Start, the destination no word takes, galleys, tables and pictures,
// PAGE's End), then DOCUMENT's End. When the style's "CSS STYLE" names a
// sheet, the sheet is written after the pages into OUT's folder. A failure
// prints "error=CODE message", leaves OUT as it was and exits 1. Each
// --value stores TEXT under NAME for the style's [VALUE NAME] calls.
//
// With --bookmarks OUT gets the document's outline written through the
// style's BOOKMARKS and HYPERLINKS texts instead (with --synthetic: the
// bookmarks the analysis of every page made from its headings), and
// "count=N" prints the number of outline items whose destination resolves.
//
// With --cells each page is first made one grid table of its galleys (with
// --cell-pictures also of its pictures), written through the style's TABLE,
// ROW and CELL texts.
//
// With --thread N OUT gets article thread N (from 0) between DOCUMENT's
// texts: its THREAD texts around the items under its beads in bead order.
// With --tagtree OUT gets the structure tag tree between DOCUMENT's texts:
// each element's tag entity markup around the text of its marked content;
// with --tag-pictures TEMPLATE also each image, written to the file the
// template names.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_styled.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/document/kvnthread.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// "A-B", "A" or "A-": 1-based, the end clipped to the document; false when
// it does not read as a range or starts past the last page.
bool readRange(const char* text, int32_t count, int32_t* first, int32_t* last) {
    *first = 1;
    *last = count;
    if (!text) return true;
    char* end = nullptr;
    const long a = strtol(text, &end, 10);
    if (end == text || a < 1 || a > count) return false;
    long b = a;
    if (*end == '-') {
        const char* from = end + 1;
        b = *from ? strtol(from, &end, 10) : count;
        if (*from && (end == from || b < a)) return false;
    }
    if (*end && *end != '-') return false;
    *first = int32_t(a);
    *last = int32_t(b < count ? b : count);
    return true;
}

// Writes the text to OUT: replaced only when everything was written; then
// the style's sheet, when it names one, into OUT's folder.
int exportTo(KVNDoc* doc, StyleObject* style, int32_t first, int32_t last, const char* out,
             PbCellOptions cells) {
    if (int rc = pbWriteToFile(
            doc->runway, out, [&] { return pbWriteDocumentPages(doc, style, first, last, cells); }))
        return rc;
    if (!kvnStyleHasCSS(style)) return 0;
    char folder[KVN_PATH_SIZE], name[KVN_PATH_SIZE];
    if (int rc = splitPath(folder, name, out)) return rc;
    return CSSStyleWrite(doc, style, folder[0] ? folder : nullptr);
}

// The bookmark tree (or the synthetic bookmarks, made by analysing every
// page) written to OUT, replaced only when all of it was made.
int exportBookmarks(KVNDoc* doc, StyleObject* style, int synthetic, const char* out) {
    if (synthetic) {
        // Font statistics over every page first: they class the headings.
        const int32_t count = int32_t(kvnDocGetPageCount(doc));
        if (int rc = kvnDocAnalysePages(doc, 0, count - 1, nullptr, 0)) return rc;
        for (int32_t n = 0; n < count; n++) {
            KVNPage* page = kvnDocGetPage(doc, n);
            if (!page) return kvnErrorOr(KVN_ERR_INTERNAL);
            const int rc = kvnPageAnalyse(page);
            kvnPageRelease(page);
            if (rc) return rc;
        }
    }
    int length = 0;
    ichar* text = kvnDocBookmarksToText(doc, style, &length, synthetic);
    if (!text) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { free(text); };
    Runway* runway = doc->runway;
    if (int rc = pbWriteToFile(runway, out,
                               [&] { return kvnRunwayWriteToNozzles(runway, nullptr, text); }))
        return rc;
    const int count = kvnDocCountBookmarks(doc);
    if (count < 0) return kvnErrorOr(KVN_ERR_INTERNAL);
    printf("count=%d\n", count);
    return 0;
}

// One article thread, or the tag tree, between DOCUMENT's texts into OUT.
int exportStructure(KVNDoc* doc, StyleObject* style, int32_t thread, const char* tagPictures,
                    const char* out) {
    std::vector<ichar> pattern;
    if (tagPictures) {
        ichar* units = utf8toistrAlloc(tagPictures);
        if (!units) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        pattern.assign(units, units + istrlen(units) + 1);
        free(units);
    }
    return pbWriteToFile(doc->runway, out, [&] {
        int rc = kvnDocWriteSectionActive(doc, style, KVN_SECTION_DOCUMENT, 1);
        if (rc == 0)
            rc = thread >= 0
                     ? kvnDocOutputThread(doc, style, thread)
                     : kvnDocOutputTagTree(doc, style, pattern.empty() ? nullptr : pattern.data(),
                                           tagPictures ? 1 : 0);
        if (rc == 0) rc = kvnDocWriteSectionActive(doc, style, KVN_SECTION_DOCUMENT, 0);
        return rc;
    });
}

// Every "--value NAME=TEXT" stored for VALUE; false (a usage error) for one
// without "=".
bool takeValues(PbArgs& args, std::vector<std::pair<std::string, std::string>>* values) {
    while (const char* value = args.takeOption("--value")) {
        const char* equals = strchr(value, '=');
        if (!equals || equals == value) return false;
        values->emplace_back(std::string(value, equals), std::string(equals + 1));
    }
    return true;
}

int exportCommand(PbArgs& args) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!takeValues(args, &values)) return 2;
    const char* stylePath = args.takeOption("--style");
    const char* configPath = args.takeOption("--config");
    const char* pages = args.takeOption("--pages");
    const char* out = args.takeOption("--out");
    const bool bookmarks = args.takeFlag("--bookmarks");
    const bool synthetic = args.takeFlag("--synthetic");
    PbCellOptions cells;
    cells.cells = args.takeFlag("--cells");
    cells.pictures = args.takeFlag("--cell-pictures");
    const char* threadText = args.takeOption("--thread");
    const bool tagTree = args.takeFlag("--tagtree");
    const char* tagPictures = args.takeOption("--tag-pictures");
    int32_t thread = -1;
    if (threadText) {
        char* end = nullptr;
        const long n = strtol(threadText, &end, 10);
        if (end == threadText || *end || n < 0 || n > INT32_MAX) return 2;
        thread = int32_t(n);
    }
    if (args.args.size() != 1 || !stylePath || !out || (cells.pictures && !cells.cells) ||
        (tagPictures && !tagTree) || (tagTree && thread >= 0))
        return 2;
    const char* path = args.args[0];
    PbStyledDoc styled;
    if (!styled.makeRunway()) return 1;
    Runway* runway = styled.opened.runway;
    for (const auto& [name, text] : values) {
        if (int rc = kvnValueSet(runway, name.c_str(), text.c_str())) {
            printf("--value %s error=%d %s\n", name.c_str(), rc, kvnErrorText());
            return 1;
        }
    }
    if (!styled.loadStyle(configPath, stylePath)) return 1;
    if (!styled.open(path, args.password, synthetic ? uint32_t(KVN_FEATURE_SYNTH_BOOKMARKS) : 0u))
        return 1;
    KVNDoc* doc = styled.opened.doc;
    StyleObject* style = styled.style;
    if (thread >= 0 || tagTree) {
        // Font statistics over every page: they class the text's markup.
        const int32_t count = int32_t(kvnDocGetPageCount(doc));
        int rc = kvnDocAnalysePages(doc, 0, count - 1, nullptr, 0);
        if (!rc) rc = kvnDocGatherLinks(doc);
        if (!rc) rc = exportStructure(doc, style, thread, tagPictures, out);
        if (rc) {
            printf("error=%d %s\n", rc, kvnErrorText());
            return 1;
        }
        return 0;
    }
    if (bookmarks) {
        if (int rc = exportBookmarks(doc, style, synthetic, out)) {
            printf("error=%d %s\n", rc, kvnErrorText());
            return 1;
        }
        return 0;
    }
    const int32_t count = int32_t(kvnDocGetPageCount(doc));
    int32_t first = 1, last = count;
    if (!readRange(pages, count, &first, &last)) {
        printf("error=%d Invalid page range - %s\n", KVN_ERR_RANGE, pages);
        return 1;
    }
    // Font statistics over every page, so that a page's markup does not
    // depend on the pages asked for.
    int rc = kvnDocAnalysePages(doc, 0, count - 1, nullptr, 0);
    if (!rc) rc = kvnDocGatherLinks(doc);
    if (!rc) rc = exportTo(doc, style, first, last, out, cells);
    if (rc) {
        printf("error=%d %s\n", rc, kvnErrorText());
        return 1;
    }
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("export",
                 "export [--password PW] FILE --style STYLE.cfg [--config RUNWAY.cfg] "
                 "[--pages A-B] [--value NAME=TEXT]... [--bookmarks [--synthetic]] "
                 "[--cells [--cell-pictures]] [--thread N] [--tagtree [--tag-pictures TEMPLATE]] "
                 "--out OUT",
                 exportCommand);
