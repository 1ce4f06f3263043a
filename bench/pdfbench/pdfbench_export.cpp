// "pdfbench export [--password PW] FILE --style STYLE.cfg [--config
// RUNWAY.cfg] [--pages A-B] [--value NAME=TEXT]... --out OUT" writes the
// text of the pages through a style, as the converter does: a runway (with
// --config: its LIMITS,
// entities, pro formas and DOCUMENT FEATURES for the document), the style
// with its "CHAR MAP" as the output map and its "IMAGE STYLE" as the picture
// style (the defaults without one), the links gathered; DOCUMENT's Start,
// each page's zone 0 in reading order (PAGE's Start, the destination no
// word takes, galleys, tables and pictures, PAGE's End), then DOCUMENT's
// End. When the style's "CSS STYLE" names a sheet, the sheet is written
// after the pages into OUT's folder. A failure prints "error=CODE message",
// leaves OUT as it was and exits 1. Each --value stores TEXT under NAME for
// the style's [VALUE NAME] calls.
//
// With --bookmarks OUT gets the document's outline written through the
// style's BOOKMARKS and HYPERLINKS texts instead (with --synthetic: the
// bookmarks the analysis of every page made from its headings), and
// "count=N" prints the number of outline items whose destination resolves.
//
// With --cells each page is first made one grid table of its galleys (with
// --cell-pictures also of its pictures), written through the style's TABLE,
// ROW and CELL texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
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

// Whether each page becomes one grid table before it is written, and
// whether its pictures take cells too.
struct CellOptions {
    bool cells = false;
    bool pictures = false;
};

// Writes one page's zone 0 through the style; 0 or the first failure.
int writePage(KVNDoc* doc, StyleObject* style, KVNPage* page, CellOptions cells) {
    if (int rc = kvnPageAnalyse(page)) return rc;
    if (cells.cells) {
        if (int rc = kvnPageGetTableCells(page, cells.pictures)) return rc;
    }
    // The chain analysis leaves its galleys marked; output marks what it writes.
    galleysClearDone(page);
    page->currentPara = nullptr;
    kvnDocSetCurrentPage(doc, page->index);
    return kvnPageOutputZone(page, 0, style, 0);
}

// The document's text through the style into the runway's nozzles.
int writeDocument(KVNDoc* doc, StyleObject* style, int32_t first, int32_t last, CellOptions cells) {
    if (int rc = kvnDocWriteSection(doc, style, KVN_SECTION_DOCUMENT, 1)) return rc;
    for (int32_t n = first; n <= last; n++) {
        KVNPage* page = kvnDocGetPage(doc, n - 1);
        if (!page) return kvnErrorOr(KVN_ERR_INTERNAL);
        const int rc = writePage(doc, style, page, cells);
        kvnPageRelease(page);
        if (rc) return rc;
    }
    return kvnDocWriteSection(doc, style, KVN_SECTION_DOCUMENT, 0);
}

// What `write` writes to the runway's nozzles goes to OUT, replaced only
// when it answers 0; its answer.
template <class Write>
int writeToFile(Runway* runway, const char* out, Write write) {
    KVNNozzle* nozzle = kvnFileNozzleCreate(out, 0, 1);
    if (!nozzle) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    if (int rc = kvnRunwayPushNozzle(runway, nozzle)) {
        kvnNozzleFree(nozzle);
        return rc;
    }
    const int rc = write();
    if (rc) reinterpret_cast<KVNFileNozzle*>(nozzle)->failed = 1;
    kvnRunwayPopNozzle(runway);
    return rc;
}

// Writes the text to OUT: replaced only when everything was written; then
// the style's sheet, when it names one, into OUT's folder.
int exportTo(KVNDoc* doc, StyleObject* style, int32_t first, int32_t last, const char* out,
             CellOptions cells) {
    if (int rc = writeToFile(doc->runway, out,
                             [&] { return writeDocument(doc, style, first, last, cells); }))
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
    if (int rc = writeToFile(runway, out,
                             [&] { return kvnRunwayWriteToNozzles(runway, nullptr, text); }))
        return rc;
    const int count = kvnDocCountBookmarks(doc);
    if (count < 0) return kvnErrorOr(KVN_ERR_INTERNAL);
    printf("count=%d\n", count);
    return 0;
}

int loadStyle(Runway* runway, const char* path, StyleObject* style, KVNOutputMap* map,
              PicStyle* pictures, KVNPrefs** prefs) {
    if (prefsLoad(prefs, path, nullptr, nullptr) != 0) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    if (int rc = kvnOutputMapLoadPrefs(map, *prefs)) return rc;
    kvnStyleSetOutputMap(style, map);
    if (prefsHasSection(*prefs, "IMAGE STYLE")) {
        if (int rc = kvnPicStyleLoad(runway, pictures, *prefs)) return rc;
    }
    kvnStyleSetPicStyle(style, pictures);
    if (int rc = kvnStyleLoad(style, runway, *prefs)) return rc;
    return kvnStyleLoadCSS(style, *prefs);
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
    CellOptions cells;
    cells.cells = args.takeFlag("--cells");
    cells.pictures = args.takeFlag("--cell-pictures");
    if (args.args.size() != 1 || !stylePath || !out || (cells.pictures && !cells.cells)) return 2;
    const char* path = args.args[0];
    PbRunwayDoc opened;
    if (!opened.makeRunway()) return 1;
    Runway* runway = opened.runway;
    for (const auto& [name, text] : values) {
        if (int rc = kvnValueSet(runway, name.c_str(), text.c_str())) {
            printf("--value %s error=%d %s\n", name.c_str(), rc, kvnErrorText());
            return 1;
        }
    }
    KVNPrefs* config = nullptr;
    KVNPrefs* stylePrefs = nullptr;
    KVN_ON_EXIT {
        prefsFree(config);
        prefsFree(stylePrefs);
    };
    if (int rc = pbLoadRunwayConfig(runway, configPath, &config)) {
        printf("%s error=%d %s\n", configPath, rc, kvnErrorText());
        return 1;
    }
    StyleObject* style = kvnStyleCreate(runway);
    KVNOutputMap* map = kvnOutputMapCreate();
    PicStyle* pictures = kvnPicStyleCreate();
    KVN_ON_EXIT {
        kvnStyleFree(style);
        kvnOutputMapFree(map);
        kvnPicStyleFree(pictures);
    };
    if (!style || !map || !pictures) {
        printf("style error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    if (int rc = loadStyle(runway, stylePath, style, map, pictures, &stylePrefs)) {
        printf("%s error=%d %s\n", stylePath, rc, kvnErrorText());
        return 1;
    }
    // The output file is written in the encoding the style's CHAR MAP names.
    uint32_t escapeMode = 0;
    char escapeStart[20] = "", escapeEnd[20] = "";
    istrGetEscape(&escapeMode, escapeStart, escapeEnd);
    uint8_t mapFlags = 0;
    const char* mapStart = nullptr;
    const char* mapEnd = nullptr;
    kvnOutputMapGetEscapes(map, &mapFlags, &mapStart, &mapEnd);
    istrSetEscape(mapFlags, mapStart ? mapStart : "", mapEnd ? mapEnd : "");
    KVN_ON_EXIT { istrSetEscape(escapeMode, escapeStart, escapeEnd); };

    uint32_t features = kvnDocDefaultFeatures(), xFeatures = kvnDocDefaultXFeatures();
    kvnPrefsReadDocFeatures(config, &features);
    kvnPrefsReadDocXFeatures(config, &xFeatures);
    if (synthetic) features |= KVN_FEATURE_SYNTH_BOOKMARKS;
    if (!opened.open(path, args.password, features)) return 1;
    KVNDoc* doc = opened.doc;
    kvnDocSetFeatures(doc, features, xFeatures);
    // The path macros of the style name the input file.
    kvnDocSetPath(doc, path);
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
                 "[--cells [--cell-pictures]] --out OUT",
                 exportCommand);
