// The commands that write a document through a style.
#include "bench/pdfbench/pdfbench_styled.h"

#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// The parsed preferences stay in *prefs even when a later step fails, so the caller must free them
// on either outcome. The output map is filled and the picture style settled before kvnStyleLoad
// runs, and the CSS is read last. The first non-zero code ends the sequence.
int loadStyleFile(Runway* runway, const char* path, StyleObject* style, KVNOutputMap* map,
                  PicStyle* pictures, KVNPrefs** prefs) {
    if (prefsLoad(prefs, path, nullptr, nullptr) != 0) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    if (int rc = kvnOutputMapLoadPrefs(map, *prefs)) return rc;
    kvnStyleSetOutputMap(style, map);
    if (prefsHasSection(*prefs, "IMAGE STYLE")) {
        if (int rc = kvnPicStyleLoad(runway, pictures, *prefs)) return rc;
    }
    // Attached with or without an IMAGE STYLE section; without one it is as kvnPicStyleCreate made
    // it.
    kvnStyleSetPicStyle(style, pictures);
    if (int rc = kvnStyleLoad(style, runway, *prefs)) return rc;
    return kvnStyleLoadCSS(style, *prefs);
}

// Writes one page's zone 0 through the style; 0 or the first failure.
int writePage(KVNDoc* doc, StyleObject* style, KVNPage* page, PbCellOptions cells) {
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

}  // namespace

// Puts the process-wide escapes back only if loadStyle got as far as saving them. The style goes
// before the output map and picture style it was given. After an early failure some of these
// pointers are still null.
PbStyledDoc::~PbStyledDoc() {
    if (escapeSaved_) istrSetEscape(escapeMode_, escapeStart_, escapeEnd_);
    kvnStyleFree(style);
    kvnOutputMapFree(map);
    kvnPicStyleFree(pictures);
    prefsFree(config);
    prefsFree(stylePrefs);
}

// Needs makeRunway first, and is meant to run once per record: a second call would overwrite the
// pointers the destructor frees. Whatever was created before a failure stays in the members for
// the destructor.
bool PbStyledDoc::loadStyle(const char* configPath, const char* stylePath) {
    Runway* runway = opened.runway;
    if (int rc = pbLoadRunwayConfig(runway, configPath, &config)) {
        printf("%s error=%d %s\n", configPath, rc, kvnErrorText());
        return false;
    }
    style = kvnStyleCreate(runway);
    map = kvnOutputMapCreate();
    pictures = kvnPicStyleCreate();
    if (!style || !map || !pictures) {
        printf("style error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return false;
    }
    if (int rc = loadStyleFile(runway, stylePath, style, map, pictures, &stylePrefs)) {
        printf("%s error=%d %s\n", stylePath, rc, kvnErrorText());
        return false;
    }
    // Files are written in the encoding the style's CHAR MAP names.
    istrGetEscape(&escapeMode_, escapeStart_, escapeEnd_);
    // Set only once the old escapes are held, so a failure further up leaves the process's
    // encoding alone and the destructor restores nothing.
    escapeSaved_ = true;
    uint8_t mapFlags = 0;
    const char* mapStart = nullptr;
    const char* mapEnd = nullptr;
    kvnOutputMapGetEscapes(map, &mapFlags, &mapStart, &mapEnd);
    istrSetEscape(mapFlags, mapStart ? mapStart : "", mapEnd ? mapEnd : "");
    return true;
}

// Reads config, so loadStyle comes first. The extra bits are added after the configuration has
// been read, so it cannot switch them off.
bool PbStyledDoc::open(const char* path, const std::vector<ichar>& password, uint32_t extra) {
    uint32_t features = kvnDocDefaultFeatures(), xFeatures = kvnDocDefaultXFeatures();
    kvnPrefsReadDocFeatures(config, &features);
    kvnPrefsReadDocXFeatures(config, &xFeatures);
    features |= extra;
    if (!opened.open(path, password, features)) return false;
    // Opening took only the first feature word; the second reaches the document here.
    kvnDocSetFeatures(opened.doc, features, xFeatures);
    // The path macros of the style name the input file.
    kvnDocSetPath(opened.doc, path);
    return true;
}

int pbWriteToFile(Runway* runway, const char* out, const std::function<int()>& write) {
    KVNNozzle* nozzle = kvnFileNozzleCreate(out, 0, 1);
    if (!nozzle) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    if (int rc = kvnRunwayPushNozzle(runway, nozzle)) {
        // The push failed, so the nozzle is still this function's to free.
        kvnNozzleFree(nozzle);
        return rc;
    }
    const int rc = write();
    // Must come before the pop, after which the nozzle is not touched. The cast holds because
    // kvnFileNozzleCreate made it.
    if (rc) reinterpret_cast<KVNFileNozzle*>(nozzle)->failed = 1;
    kvnRunwayPopNozzle(runway);
    return rc;
}

// Pages are fetched by index from 0: first 2 and last 4 read indexes 1, 2 and 3. With last below
// first, only the section's start and end are written. A failure returns at once, without the end.
int pbWriteDocumentPages(KVNDoc* doc, StyleObject* style, int32_t first, int32_t last,
                         PbCellOptions cells) {
    if (int rc = kvnDocWriteSection(doc, style, KVN_SECTION_DOCUMENT, 1)) return rc;
    for (int32_t n = first; n <= last; n++) {
        KVNPage* page = kvnDocGetPage(doc, n - 1);
        if (!page) return kvnErrorOr(KVN_ERR_INTERNAL);
        const int rc = writePage(doc, style, page, cells);
        // Released before the code is checked, so a failed page is let go too.
        kvnPageRelease(page);
        if (rc) return rc;
    }
    return kvnDocWriteSection(doc, style, KVN_SECTION_DOCUMENT, 0);
}
