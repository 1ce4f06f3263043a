// The conversion driver: each source through the runway, the page ranges
// analysed, and the outputs the switches ask for in their fixed order:
// bookmarks, one main text output (threads, structured, or page by page with
// pictures), the OEB package, the style sheet and the EPUB package.
#include "lorvi4/lorvi.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnprefs.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvngridded.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// Takes sources one after another through the runway and writes the outputs that the switches
// select. lorviRunFiles names the source in the state, lorviConvertFile opens and later frees its
// document, and lorviConvertDocument resets the per-document state and chooses the outputs. On the
// page route, lorviWritePages analyses the ranges before lorviDumpPage writes the text and
// pictures of a page. These steps share state->doc and the current text file, which is either
// standard output or a file that closeTextFile must close. The first nonzero code ends the run.
time_t modificationTime(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_mtime : 0;
}

// The entity file is read again whenever it changed since it was loaded.
int reloadEntities(LorviState* state) {
    if (!state->entityPath[0]) return 0;
    // A file that cannot be examined has time 0, which is not later than a stored time of 0 or
    // more, so the entities in use stay.
    const time_t when = modificationTime(state->entityPath);
    if (when <= state->entityTime) return 0;
    KVNPrefs* prefs = nullptr;
    KVN_ON_EXIT { prefsFree(prefs); };
    int rc = prefsLoad(&prefs, state->entityPath, nullptr, nullptr);
    // The old entities are cleared after the new file has been parsed, so a file that cannot be
    // loaded does not cost the ones in use.
    if (rc == 0) rc = kvnRunwayClearEntities(state->runway);
    if (rc == 0) rc = kvnEntityLoad(state->runway, prefs);
    // entityTime is not advanced on failure, so the next call tries the file again.
    if (rc != 0) return kvnErrorCode() ? kvnErrorCode() : 0;
    state->entityTime = when;
    lorviInfo(state, "Reloaded entity definitions from '%s'", state->entityPath);
    return 0;
}

// Can be called repeatedly: standard output is left open, and after a close textFile points to it
// again, so no closed handle stays in the state.
void closeTextFile(LorviState* state) {
    if (state->textFile && state->textFile != stdout) fclose(state->textFile);
    state->textFile = stdout;
}

// The DOCUMENT section's Start or End text expanded for the page, written to
// the current text file; 18 when it cannot be expanded.
int writeDocumentText(LorviState* state, KVNPage* page, int start) {
    // A section without text counts as an empty template, and an empty expansion writes nothing.
    const ichar* text = kvnStyleGetSectionText(state->style, KVN_SECTION_DOCUMENT, start);
    int length = 0;
    ichar* expanded = kvnPageExpandTemplate(page, state->style, text ? text : u"", &length);
    if (!expanded) return KVN_FAIL(KVN_ERR_INTERNAL, "Document %s text", start ? "Start" : "End");
    if (length > 0) istrfputs(expanded, state->textFile);
    free(expanded);
    return 0;
}

// Makes `name` the current text file (standard output for an empty name),
// its folders made first.
int openTextFile(LorviState* state, const char* name) {
    // The previous file is closed before anything can fail, so after an error textFile is standard
    // output.
    closeTextFile(state);
    kvnStrncpy(state->textFileName, name, LORVI_PATH_SIZE - 1);
    if (!*name) return 0;
    char dir[KVN_PATH_SIZE], file[KVN_PATH_SIZE];
    // A bare name such as "Page1.txt" has no folder part, and then no folder is made.
    if (splitPath(dir, file, name) == 0 && dir[0]) {
        if (int rc = kvnMakePath(dir, 1)) return rc;
    }
    // Opening empties an existing file, so pages share a file only while their names come out
    // equal one after another.
    FILE* f = fopen(name, "wb");
    if (!f)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to open \"%s\" - %s", name, strerror(errno));
    state->textFile = f;
    return 0;
}

// The page's text output: its file chosen by the Text Path, the DOCUMENT
// Start before the first page and End after the last.
int dumpPageText(LorviState* state, KVNPage* page, int flags) {
    if (!state->textPath[0])
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "No 'Text Path' set for text output");
    char name[LORVI_PATH_SIZE];
    // An empty result with code 0 is possible here, which is why the name is tested as well.
    if (int rc = lorviExpandName(state, page, state->textPath, "Text file name", name)) return rc;
    // Standard output carries the server's own results: a name that comes
    // out empty is refused as an empty template is.
    if (!name[0])
        return kvnErrorCode() ? kvnErrorCode()
                              : KVN_FAIL(KVN_ERR_NOT_EXIST, "'Text Path' names no file for page %d",
                                         int(kvnPageGetNumber(page) + 1));
    // Tables are analysed before the text is produced and before the file is opened, so a failure
    // here leaves no new file behind. A nonzero result is passed on as the error.
    const int tables = lorviSwitch(state, LORVI_TABULATED_OUTPUT)
                           ? kvnPageGetTableCells(page, lorviSwitch(state, LORVI_IMAGE_OUTPUT))
                           : kvnPageAnalyseTables(page);
    if (tables) return tables;
    const bool first = flags & LORVI_PAGE_FIRST;
    // A new file for each new name; pages of one name share it. The
    // DOCUMENT texts frame the whole output: Start before the first page,
    // End after the last.
    if (strcmp(name, state->textFileName) != 0 || first) {
        if (int rc = openTextFile(state, name)) return rc;
    }
    // Start goes in after the file is open, so it lands in the first page's file. With names
    // Page1, Page2 and Page3, Start is in Page1 and End in Page3.
    if (first) {
        if (int rc = writeDocumentText(state, page, 1)) return rc;
    }
    int length = 0;
    ichar* text = lorviSwitch(state, LORVI_GRIDDED_TEXT)
                      ? griddedTextOutput(page, state->style, nullptr, &length)
                      : kvnPageOutputToText(page, 0, state->style, &length);
    if (!text) return kvnErrorOr(KVN_ERR_INTERNAL);
    // The text is freed before the result is tested, so a failed write does not leak it.
    const int written = istrfputs(text, state->textFile);
    free(text);
    if (written < 0)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write \"%s\"", state->textFileName);
    if (flags & LORVI_PAGE_LAST) return writeDocumentText(state, page, 0);
    return 0;
}

}  // namespace

// Turns a name template into a checked UTF-8 name, for the page, or for the whole document when
// page is null. out must hold LORVI_PATH_SIZE bytes and is empty after a failure.
int lorviExpandName(LorviState* state, KVNPage* page, const ichar* nameTemplate, const char* what,
                    char* out) {
    out[0] = 0;
    Runway* runway = state->runway;
    // Name expansion is on for this one template. The previous setting is restored before the
    // first return, so text expanded later is not treated as a file name.
    const int previous = kvnRunwaySetNameExpansion(runway, 1);
    int length = 0;
    ichar* expanded =
        page ? kvnPageExpandTemplate(page, state->style, nameTemplate, &length)
             : kvnDocExpandTemplateStyle(state->doc, state->style, nameTemplate, &length);
    kvnRunwaySetNameExpansion(runway, previous);
    // The code may be 0 here with out still empty, so callers must also check for an empty name.
    if (!expanded) return kvnErrorCode();
    char* name = expandedNameToUTF8Alloc(expanded, length, what);
    free(expanded);
    if (!name) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(name); };
    // A long name is refused, since cutting it could make two names the same. The limit leaves
    // room for the terminator.
    if (strlen(name) >= LORVI_PATH_SIZE)
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "%s '%.60s...' is too long", what, name);
    // The test is made on the expanded name because macros can bring in separators that the
    // template does not show.
    if (expandedNameLeavesFolder(name))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "%s '%s' leaves its folder", what, name);
    kvnStrncpy(out, name, LORVI_PATH_SIZE - 1);
    return 0;
}

// A null entry stands for the document handed over in the state, and handedOverPath, if set, gives
// its name. The state keeps pointers to the paths, so the strings must outlive the conversion. The
// first failure leaves the later sources unconverted.
int lorviRunFiles(int32_t count, const char* const* paths, LorviState* state) {
    for (int32_t i = 0; i < count; i++) {
        state->sourcePath = paths[i] ? paths[i] : "";
        state->convertsHandedOver = paths[i] == nullptr;
        if (!paths[i] && state->handedOverPath) state->sourcePath = state->handedOverPath;
        if (int rc = reloadEntities(state)) return rc;
        if (int rc = lorviConvertFile(state)) return rc;
    }
    return 0;
}

int lorviConvertFile(LorviState* state) {
    // No path: the open document handed over, converted where it is; its
    // pages' content stays whole for the work that follows.
    const bool handedOver = state->convertsHandedOver;
    if (handedOver && !state->handedOver)
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document to convert");
    KVNDoc* doc = handedOver ? kvnDocCreateOver(state->runway, state->handedOver, state->features)
                             : kvnDocCreate(state->runway, state->sourcePath, state->features);
    if (!doc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    if (handedOver) {
        kvnDocSetKeepsContent(doc, 1);
        kvnDocSetPath(doc, state->sourcePath);
    }
    // Creation received the plain features only; the extended ones are added here, before
    // conversion starts.
    kvnDocSetFeatures(doc, state->features, state->xFeatures);
    const int rc = lorviConvertDocument(state, doc);
    // The cleanup runs after success and failure alike. The state and the runway let go of the
    // document before it is freed, so neither keeps a pointer to freed memory.
    closeTextFile(state);
    state->doc = nullptr;
    kvnRunwaySetDoc(state->runway, nullptr);
    kvnDocFree(doc);
    return rc;
}

int lorviConvertDocument(LorviState* state, KVNDoc* doc) {
    state->doc = doc;
    // Leftovers of the previous document are reset here: no file is open and no name is current.
    state->textFile = stdout;
    state->textFileName[0] = 0;
    // A rotation of 0 is still passed on; -1 alone means that nothing is set.
    if (state->rotation != -1) {
        if (int rc = kvnDocSetRotation(doc, state->rotation)) return rc;
    }
    kvnErrorClear();  // each document starts clean
    // Checked before any output is written, so a document that forbids copying produces none.
    if (!dpDocAllowsTextCopy(kvnDocGetEngineDoc(doc))) {
        KVN_ERROR(KVN_ERR_READ_FAILED, "Document does not permit extraction");
        lorviMessage(state, -1, "Error: %s, %s", kvnErrorText(), kvnErrorName(KVN_ERR_READ_FAILED));
        return KVN_ERR_READ_FAILED;
    }
    Runway* runway = state->runway;
    kvnRunwaySetInputMap(runway, state->inputMap);
    kvnDocSetUseZones(doc, state->zoneControl);
    kvnRunwaySetProgress(runway, state->progress);
    // Applied again for this document, since the encoding is not held in the document.
    if (int rc = lorviApplyOutputEncoding(state)) return rc;
    // The values were first set when the runway was created. Setting them again picks up changes
    // to the state's arrays between documents. A failure counts only when it left an error code.
    for (int32_t i = 0; i < state->valueCount; i++)
        if (kvnValueSet(runway, state->names[i], state->values[i]) != 0 && kvnErrorCode())
            return kvnErrorCode();
    kvnErrorClear();  // the values are in place; the outputs start clean

    // These are the document's own bookmarks. Synthesised ones have to wait until lorviWritePages
    // has written the pages.
    if (lorviSwitch(state, LORVI_BOOKMARKS)) {
        const int rc = state->bookmarkPath[0]
                           ? lorviWriteBookmarks(doc, state->style, state->bookmarkPath, 0)
                           : KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Bookmark path has not been defined");
        if (rc) {
            lorviMessage(state, -1, "Error in '%s': %s, %s", state->sourcePath, kvnErrorText(),
                         kvnErrorName(rc));
            return rc;
        }
    }

    int rc = 0;
    // The order decides when several switches are on: threads win over structured output, and page
    // output runs when both are off. The OEB package follows only the page route here.
    if (lorviSwitch(state, LORVI_OUTPUT_THREADS)) {
        rc = lorviWriteThreads(state);
    } else if (lorviSwitch(state, LORVI_STRUCTURED_OUTPUT)) {
        rc = lorviWriteStructured(state);
    } else {
        rc = lorviWritePages(state);
        if (rc == 0 && state->oebPath[0])
            rc = lorviWriteOEB(state, 0, nullptr, lorviSwitch(state, LORVI_SYNTH_BOOKMARKS));
    }
    // Dropped before the error returns below, so it also happens when the output failed.
    kvnPicStyleDropTransform(state->picStyle);
    // Handed back without a message, unlike the errors below, so the caller can tell it apart.
    if (rc == KVN_ERR_NEEDS_OCR) return rc;
    if (rc) {
        lorviMessage(state, -1, "Error %s in '%s': %s", kvnErrorName(rc), state->sourcePath,
                     kvnErrorText());
        return rc;
    }
    if (int css = lorviWriteCSS(state)) {
        lorviMessage(state, -1, "Error writing external style in '%s':%s", state->sourcePath,
                     kvnErrorText());
        return css;
    }
    return lorviWriteEpub(state);
}

// Clamps the ranges to the document and counts the pages. Page indexes start at 0: with 10 pages,
// a range of 7 to 20 becomes 7 to 9 and adds 3. Overlapping ranges count shared pages again, just
// as lorviWritePages writes them again.
int lorviAnalyseRanges(LorviState* state, int32_t* analysed) {
    *analysed = 0;
    KVNDoc* doc = state->doc;
    lorviNote(state, "Analysing '%s'", state->sourcePath);
    dpSetComplexityLimit(kvnRunwayGetLimit(state->runway, KVN_LIMIT_PAGE_COMPLEXITY));
    dpSetDoColumns(1);
    const int32_t last = int32_t(kvnDocGetPageCount(doc)) - 1;
    const bool text = lorviSwitch(state, LORVI_TEXT_OUTPUT);
    for (int32_t part = 0; part < state->ranges.count; part++) {
        const int32_t from = std::min(state->ranges.parts[part].from, last);
        const int32_t to = std::min(state->ranges.parts[part].to, last);
        lorviInfo(state, "Analysing pages %d to %d", int(from + 1), int(to + 1));
        if (to < from) continue;
        // Without text output the analysis is skipped but the pages still count, since their
        // pictures may be wanted.
        if (text && kvnDocAnalysePages(doc, from, to, nullptr, 0) != 0)
            return kvnErrorOr(KVN_ERR_INTERNAL);
        *analysed += to - from + 1;
    }
    return 0;
}

// Settings that affect the analysis, such as ignoring images and gathering links, are made before
// lorviAnalyseRanges runs.
int lorviWritePages(LorviState* state) {
    KVNDoc* doc = state->doc;
    const int bookmarks = kvnDocCountBookmarks(doc);
    state->textFileName[0] = 0;
    state->textFile = stdout;
    kvnRunwaySetLimit(state->runway, KVN_LIMIT_MIN_BUFF_SIZE, 16384);
    if (!lorviSwitch(state, LORVI_IMAGE_OUTPUT)) kvnDocSetIgnoreImages(doc, 1);
    if (lorviSwitch(state, LORVI_HYPERLINKS) && kvnDocGatherLinks(doc) != 0)
        return kvnErrorOr(KVN_ERR_INTERNAL);
    int32_t analysed = 0;
    if (int rc = lorviAnalyseRanges(state, &analysed)) return rc;
    // Also guards the division below against zero.
    if (analysed == 0) return 0;
    // The pages share 1000 steps of progress: 4 pages get 250 each.
    state->progressShare = 1000.0f / float(analysed);
    // Needs a document without bookmarks of its own and both bookmark switches on. The feature bit
    // is set before the pages are dumped, and the result is written after them.
    const bool synthesise = bookmarks <= 0 && lorviSwitch(state, LORVI_BOOKMARKS) &&
                            lorviSwitch(state, LORVI_SYNTH_BOOKMARKS);
    if (synthesise) {
        uint32_t features = 0, xFeatures = 0;
        kvnDocGetFeatures(doc, &features, &xFeatures);
        kvnDocSetFeatures(doc, features | KVN_FEATURE_SYNTH_BOOKMARKS, xFeatures);
    }
    const int32_t last = int32_t(kvnDocGetPageCount(doc)) - 1;
    bool first = true;
    for (int32_t part = 0; part < state->ranges.count; part++) {
        const int32_t from = std::min(state->ranges.parts[part].from, last);
        const int32_t to = std::min(state->ranges.parts[part].to, last);
        for (int32_t p = std::max(from, 0); p <= to; p++) {
            int flags = first ? LORVI_PAGE_FIRST : LORVI_PAGE_LATER;
            // LAST marks the end of the final range. With ranges 0 to 2 and 5 to 6, page 0 is
            // FIRST and page 6 is LAST; a single page carries both flags.
            if (part == state->ranges.count - 1 && p == to) flags |= LORVI_PAGE_LAST;
            first = false;
            if (lorviDumpPage(state, p, flags) != 0) return kvnErrorOr(KVN_ERR_INTERNAL);
        }
    }
    // Closes the last page's file before the bookmarks are written.
    closeTextFile(state);
    if (synthesise) return lorviWriteBookmarksChecked(doc, state->style, state->bookmarkPath, 1);
    return 0;
}

int lorviDumpPage(LorviState* state, int32_t index, int flags) {
    KVNPage* page = kvnDocGetPage(state->doc, index);
    if (!page) return KVN_FAIL(KVN_ERR_INTERNAL, "Page %d cannot be read", int(index + 1));
    // The page is released on each return below, so text and pictures must be finished with it by
    // then.
    KVN_ON_EXIT { kvnPageRelease(page); };
    kvnPageSetProgressShare(page, state->progressShare);
    lorviNote(state, "Dumping page %d", int(index + 1));
    if (lorviSwitch(state, LORVI_REMOVE_TEXT_ITEMS)) {
        // Must run before the text is written, because it changes the page's items.
        if (int rc = kvnPageMarkAllWritten(page)) return rc;
    }
    if (lorviSwitch(state, LORVI_TEXT_OUTPUT)) {
        if (int rc = dumpPageText(state, page, flags)) return rc;
    }
    if (!lorviSwitch(state, LORVI_IMAGE_OUTPUT)) return 0;
    // writePagePictures in the OEB writer uses the same limits, so the manifest and the written
    // pictures follow one size rule.
    KVNImageLimits limits{state->picStyle->minPixelWidth, state->picStyle->minPixelHeight};
    int32_t count = 0;
    DItem** pictures = kvnPageGetImages(page, 0, &count, &limits);
    // Null with a negative count is a failure; null otherwise means the page has no pictures to
    // write.
    if (!pictures) return count < 0 ? kvnErrorOr(KVN_ERR_INTERNAL) : 0;
    const int rc = lorviWritePictures(state, pictures, count);
    // Frees the array alone, not the pictures it points to.
    free(pictures);
    return rc;
}
