// The document record: opening a PDF file (header, cross-reference data,
// catalogue, page map and the per-document state of the other modules) and
// freeing everything a document owns.
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dpentry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "dpd/doc/dpcollection.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpoc.h"
#include "dpd/doc/dptags.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/file/dpxrefpriv.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"

namespace {

constexpr uint64_t kDocArenaBlock = 64 * 1024;
constexpr int kHeaderLines = 50;

// Autosave companions this process created; only these are ever deleted.
std::set<std::string> gAutosaves;

// The hooks until start-up installs the real ones: nothing is made or freed.
DPFont* noEditFont(DPDOC*) { return nullptr; }
int noDocFlag(DPDOC*) { return 0; }
DPDict* noNamedStyles(DPDOC*) { return nullptr; }
DPSelect* noSelection(DPDOC*) { return nullptr; }
DPPage** noResourcePages(DPDOC*, int32_t*, int32_t*) { return nullptr; }
void noDocWork(DPDOC*) {}
void noPageWork(DPPage*) {}
void noFontList(DPFontList*, int32_t) {}
void noSelectionFree(DPSelect*) {}
void noImports(XRefImports*) {}
DPObjId noPageDictId(const DPPage*) { return 0; }
void noPageIndex(DPPage*, int32_t) {}
int noListedFont(DPDict*) { return 0; }

DPDocHooks gHooks = {
    .loadPageMap = noDocFlag,
    .createEditFont = noEditFont,
    .stylesAreCurrent = noDocFlag,
    .loadNamedStyles = noNamedStyles,
    .createSelection = noSelection,
    .resourcePages = noResourcePages,
    .hasNamedStyles = noDocFlag,
    .createDefaultTabs = noDocFlag,
    .freeTextLines = noDocWork,
    .freeLoadedPages = noDocWork,
    .freeRemovedPage = noPageWork,
    .destroyFontList = noFontList,
    .freeFonts = noDocWork,
    .freeGlyphCache = noDocWork,
    .freeImports = noImports,
    .closeUniFont = noDocWork,
    .freeSelection = noSelectionFree,
    .freeSwatches = noDocWork,
    .pageDictId = noPageDictId,
    .setPageIndex = noPageIndex,
    .listsFont = noListedFont,
};

bool boolEntry(DPDOC* doc, DPDict* dict, const char* key, int32_t* out) {
    DPObj* v = dpDocDictValue(doc, dict, key);
    if (!v || v->type != DP_BOOL) return false;
    *out = v->u.i;
    return true;
}

// Keeps the path of each PDF opened in the open-log file.
void writeOpenLog(const char* path) {
    const char* log = dpGetOpenLogPath();
    if (!log || !*log || !kvnStrcasestr(path, ".pdf")) return;
    if (FILE* f = fopen(log, "w")) {
        fputs(path, f);
        fclose(f);
    }
}

// "%PDF-" in one of the first lines: its offset and the version after it.
// Without one, whether one of those lines begins an object definition: such
// a file is read as a PDF whose header was lost.
enum class Header { Found, Lost, None };

Header readHeader(DPDOC* doc) {
    DPFeed* feed = xrefDocFeed(doc);
    bool objects = false;
    for (int i = 0; i < kHeaderLines; i++) {
        int64_t start = 0;
        char* line = xrefFeedLine(feed, &start);
        if (!line) break;
        if (const char* mark = strstr(line, "%PDF-")) {
            doc->headerOffset = start + (mark - line);
            doc->version = strtof(mark + 5, nullptr);
            return Header::Found;
        }
        uint32_t number, generation;
        size_t after;
        if (!objects && xrefObjectLine(line, strlen(line), &number, &generation, &after))
            objects = true;
    }
    if (!objects) return Header::None;
    doc->headerOffset = 0;
    doc->headerLost = 1;
    doc->version = 1.4f;
    return Header::Lost;
}

// The catalogue by the trailer's Root, with one recovery of the file when it
// cannot be loaded. 0 or the error code.
int loadCatalogue(DPDOC* doc) {
    kvnErrorClear();  // the look-up of the catalogue starts clean
    DPObj* v = dpDocGetObj(doc, dpDocGetRootId(doc));
    if (!v && !doc->noRepair) {
        dpXRefRepair(doc, doc->xref);
        kvnErrorTolerate("what the recovery met: the catalogue is looked up again");
        v = dpDocGetObj(doc, dpDocGetRootId(doc));
    }
    if (!v) {
        if (!kvnErrorCode()) {
            DPObjId root = dpDocGetRootId(doc);
            KVN_ERROR(KVN_ERR_NOT_EXIST, "Object does not exist [%d %d]", int(dpObjIdNumber(root)),
                      int(dpObjIdGeneration(root)));
        }
        return kvnErrorCode();
    }
    if (v->type != DP_DICT || !v->u.dict) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Catalogue ");
    doc->catalogue = v->u.dict;
    return 0;
}

// The page map; a catalogue without page tree is looked for again after a
// recovery of the file.
int loadPages(DPDOC* doc) {
    int rc = gHooks.loadPageMap(doc);
    if (rc == KVN_ERR_NO_SUCH_OBJECT && !doc->noRepair) {
        dpXRefRepair(doc, doc->xref);
        if ((rc = loadCatalogue(doc)) == 0) rc = gHooks.loadPageMap(doc);
    }
    if (rc) return rc;
    // The walk is the opening's last large parse.
    dpParseContextTrimOps(doc->parseContext);
    size_t n = size_t(doc->pageCount > 0 ? doc->pageCount : 1);
    doc->pages = static_cast<DPPage**>(kvnChainAllocr(doc->arena, n * sizeof(DPPage*)));
    if (!doc->pages) return kvnErrorCode();
    memset(doc->pages, 0, n * sizeof(DPPage*));
    return 0;
}

// Steps of the opening that the other modules own, and the settings kept in
// the private dictionary. A failure here (memory) ends the opening.
int loadDocumentState(DPDOC* doc) {
    DPParseContext* ctx = doc->parseContext;
    kvnErrorClear();  // the steps of the other modules start clean
    // A damaged structure tree leaves the document without its tags only.
    if (dpDocLoadTagInfo(doc)) kvnErrorTolerate("a document opens without its tag information");
    DPDict* bottom = dpDictCreate(doc);
    if (!bottom || dpParseContextDictPush(ctx, bottom)) return kvnErrorCode();
    dpParseContextDictLock(ctx);  // the bottom dictionary stays for the document's life

    doc->editFont = gHooks.createEditFont(doc);
    doc->validStructure = gHooks.stylesAreCurrent(doc);
    doc->namedStyles = gHooks.loadNamedStyles(doc);
    if (!doc->namedStyles) doc->namedStyles = dpDictCreate(doc);
    doc->fontCheckDict = dpDictCreate(doc);
    doc->selection = gHooks.createSelection(doc);
    if (!doc->namedStyles || !doc->fontCheckDict || kvnErrorCode() == KVN_ERR_NO_MEMORY)
        return kvnErrorOr(KVN_ERR_NO_MEMORY);

    doc->changeNumber = dpDocGetChangeNumberFromLog(doc);

    doc->sharedData = dpGetSharedDocData();
    doc->anonDicts = kvnBufferCreateX();
    doc->childStyles = kvnBufferCreateX();
    if (!doc->anonDicts || !doc->childStyles) return KVN_ERR_NO_MEMORY;
    return 0;
}

void loadViewerSettings(DPDOC* doc) {
    int32_t count = 0, count2 = 0;
    doc->resourcePages = gHooks.resourcePages(doc, &count, &count2);
    doc->resourcePageCount = doc->resourcePages ? count : 0;

    if (dpDocLoadOpenAction(doc) == 0) {
        DPObj* mode = dpDocDictValue(doc, doc->catalogue, "PageMode");
        if (dpObjIsName(mode, "UseOutlines"))
            doc->pageMode = 1;
        else if (dpObjIsName(mode, "UseOC"))
            doc->pageMode = 4;
        else if (dpObjIsName(mode, "UseThumbs"))
            doc->pageMode = 2;
        boolEntry(doc, dpObjAsDict(dpDocDictValue(doc, doc->catalogue, "ViewerPreferences")),
                  "HideToolbar", &doc->hideToolbar);
    }
    dpSetDocStylesActive(gHooks.hasNamedStyles(doc) && doc->validStructure);
    gHooks.createDefaultTabs(doc);
    doc->serial = dpGetDocCounter();
    dpSetDocCounter(doc->serial + 1);

    // Grid settings (no page is loaded yet, so no guide line to redo).
    DPDict* tarvo = dpObjAsDict(dpDocDictValue(doc, doc->catalogue, "Tarvo"));
    doc->gridSpacing = 72.0f;
    doc->gridDivisions = 8;
    if (DPObj* v = dpDocDictValue(doc, tarvo, "GridSpacing");
        v && (v->type == DP_REAL || v->type == DP_INT))
        doc->gridSpacing = v->type == DP_REAL ? v->u.r : float(v->u.i);
    if (DPObj* v = dpDocDictValue(doc, tarvo, "GridDivisions"); v && v->type == DP_INT)
        doc->gridDivisions = v->u.i;
    boolEntry(doc, tarvo, "ShowGuides", &doc->showGuides);
    boolEntry(doc, tarvo, "SnapToGrid", &doc->snapToGrid);
    boolEntry(doc, tarvo, "ShowGrid", &doc->showGrid);

    dpDocLoadOCProperties(doc);
    // Galley ids are 16-bit in the text objects: a counter outside that
    // range would leave no id to give.
    if (DPObj* v = dpDocDictValue(doc, tarvo, "MaxGID");
        v && v->type == DP_INT && v->u.i >= 0 && v->u.i < 65535)
        doc->maxGID = doc->maxGIDRead = uint32_t(v->u.i);
}

// Frees the document keeping the error that made its opening fail.
DPDOC* failOpen(DPDOC* doc) {
    KVNErrorKeeper reason;
    dpDocFree(doc);
    return nullptr;
}

void removeAutosave(const char* docPath) {
    if (!docPath[0] || gAutosaves.empty()) return;
    char companion[KVN_PATH_SIZE];
    if (dpDocAutosavePath(docPath, companion, sizeof companion)) return;
    auto it = gAutosaves.find(companion);
    if (it == gAutosaves.end()) return;
    if (kvnFileExists(companion)) kvnDeleteFile(companion);
    gAutosaves.erase(it);
}

}  // namespace

// ---------------------------------------------------------------------------
// Open

DPDOC* dpDocOpen(const char* path, const ichar* password, uint64_t passwordLength) {
    kvnErrorClear();  // a new opening: start clean
    auto* doc = static_cast<DPDOC*>(kvnMalloc(sizeof(DPDOC), "DPDoc"));
    if (!doc) return nullptr;
    memset(doc, 0, sizeof *doc);
    dpSecurityDocInit(doc);
    randomName(doc->docId, sizeof doc->docId);
    doc->arena = kvnChainCreate(kDocArenaBlock);
    doc->parseContext = doc->arena ? dpParseContextCreate(doc, nullptr, doc->arena) : nullptr;
    if (!doc->parseContext) {
        if (doc->arena) kvnChainDestroy(doc->arena);
        free(doc);
        return nullptr;
    }
    dpParseContextReset(doc->parseContext);
    // From here a failed opening frees the document, keeping the error that ended it.
    KVNScopeExit failed([&] { failOpen(doc); });
    if (!path) path = "";
    writeOpenLog(path);

    // A longer path would name another file.
    if (strlen(path) >= sizeof doc->path) {
        KVN_ERROR(KVN_ERR_NAME_TOO_LONG, "'%.100s...': name too long", path);
        return nullptr;
    }
    snprintf(doc->path, sizeof doc->path, "%s", path);
    DPFeed* feed = dpFileFeedCreate(doc->path, 0, -1);
    if (!feed) return nullptr;
    doc->fileStream = dpStreamCreate(doc, doc->arena);
    if (!doc->fileStream) {
        dpFeedFree(feed);
        return nullptr;
    }
    dpStreamSetFeed(doc->fileStream, feed);
    if (dpFeedResetChain(feed)) return nullptr;
    doc->objTable = dpObjTableCreate();
    if (!doc->objTable) return nullptr;

    Header header = readHeader(doc);
    if (header == Header::None) {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "Not a PDF document - '%s'", doc->path);
        return nullptr;
    }
    // The password belongs to this opening alone: the security handler
    // wipes it after trying it, and a file that is not encrypted never
    // needs it.
    dpSecuritySetOpenPassword(doc, password, passwordLength);
    int rc = dpXRefRead(doc);
    dpSecuritySetOpenPassword(doc, nullptr, 0);
    if (rc && header == Header::Lost && !doc->security.encrypted) {
        // Object lines alone do not make a PDF.
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "Not a PDF document - '%s'", doc->path);
        return nullptr;
    }
    if (rc) return nullptr;
    if (loadCatalogue(doc)) return nullptr;
    if (loadPages(doc)) return nullptr;
    if (loadDocumentState(doc)) return nullptr;
    loadViewerSettings(doc);
    kvnErrorTolerate("warnings recorded on the way do not stop the opening");
    // A portfolio whose members cannot all be written out is not opened.
    if (dpDocLoadCollection(doc)) return nullptr;
    kvnErrorTolerate("what the members' reading tolerated does not stop the opening");
    failed.dismiss();
    return doc;
}

int dpDocTestOpen(const char* path, const ichar* password, uint64_t passwordLength) {
    DPDOC* doc = dpDocOpen(path, password, passwordLength);
    int opened = doc ? 1 : 0;
    dpDocFree(doc);
    kvnErrorTolerate("a trial opening leaves no error set");
    return opened;
}

// ---------------------------------------------------------------------------
// Free

void dpDocFreeFontNameList(DPDOC* doc) {
    if (!doc || !doc->recentFonts) return;
    auto** names = reinterpret_cast<DPRecentFont**>(kvnBufferGetData(doc->recentFonts));
    uint64_t n = kvnBufferGetLength(doc->recentFonts) / sizeof(DPRecentFont*);
    for (uint64_t i = 0; i < n; i++) {
        if (!names[i]) continue;
        free(names[i]->name);
        free(names[i]);
    }
    kvnBufferFree(doc->recentFonts);
    doc->recentFonts = nullptr;
}

void dpDocFree(DPDOC* doc) {
    if (doc) dpDocDestroy(doc);
}

void dpDocFreeImposeRecords(DPDOC* doc) {
    if (!doc) return;
    for (int32_t i = 0; i < doc->imposeRecordCount; i++) {
        free(doc->imposeRecords[i].first);
        free(doc->imposeRecords[i].second);
    }
    free(doc->imposeRecords);
    doc->imposeRecords = nullptr;
    doc->imposeRecordCount = 0;
}

void dpDocDestroy(DPDOC* doc) {
    if (!doc) return;
    gHooks.freeTextLines(doc);
    if (doc->fileStream) dpStreamFreeFeeds(doc->fileStream);
    gHooks.freeLoadedPages(doc);
    free(doc->resourcePages);
    doc->resourcePages = nullptr;

    for (DPDocNode* n = doc->sourceDocs; n;) {
        DPDocNode* next = n->next;
        dpDocFree(n->doc);
        free(n);
        n = next;
    }
    for (DPPageNode* n = doc->removedPages; n;) {
        DPPageNode* next = n->next;
        gHooks.freeRemovedPage(n->page);
        free(n);
        n = next;
    }

    if (doc->fontList) gHooks.destroyFontList(doc->fontList, doc->fontListCount);
    if (doc->installedFonts && doc->installedFontsOwned)
        gHooks.destroyFontList(doc->installedFonts, doc->installedFontCount);
    removeAutosave(doc->path);
    if (doc->collection) dpDocFreeCollection(doc);
    dpDocFreeImposeRecords(doc);
    for (DPTempFileNode* n = doc->tempFiles; n;) {
        DPTempFileNode* next = n->next;
        if (kvnFileExists(n->path)) kvnDeleteFile(n->path);
        free(n);
        n = next;
    }

    if (doc->fontChain || doc->editFont || doc->builtInFonts || doc->uniGidMaps)
        gHooks.freeFonts(doc);
    if (doc->glyphCache) gHooks.freeGlyphCache(doc);
    if (doc->structureTree) dpTagCatalogueFree(doc->structureTree);
    dpObjTableFree(doc);
    if (doc->xref && doc->xref->imports) gHooks.freeImports(doc->xref->imports);
    dpXRefFree(doc);
    if (doc->uniFont) gHooks.closeUniFont(doc);
    free(doc->openAction);
    if (doc->selection) gHooks.freeSelection(doc->selection);
    if (doc->swatches || doc->colourArrayCache) gHooks.freeSwatches(doc);
    dpDocFreeFontNameList(doc);
    dpDictNodeListFree(doc->fontCheckList);
    kvnBufferFree(doc->anonDicts);
    kvnBufferFree(doc->childStyles);
    kvnBufferFree(doc->pendingRenames);
    kvnBufferFree(doc->queuedAutoFits);
    free(doc->importMap);
    free(doc->textLineBuilder);
    dpParseContextFree(doc->parseContext);
    kvnChainDestroy(doc->arena);
    dpSecurityDocRelease(doc);
    free(doc);
}

// ---------------------------------------------------------------------------
// Hooks

void dpDocSetHooks(const DPDocHooks* hooks) {
    if (!hooks) return;
    auto take = [](auto& slot, auto hook) {
        if (hook) slot = hook;
    };
    take(gHooks.loadPageMap, hooks->loadPageMap);
    take(gHooks.createEditFont, hooks->createEditFont);
    take(gHooks.stylesAreCurrent, hooks->stylesAreCurrent);
    take(gHooks.loadNamedStyles, hooks->loadNamedStyles);
    take(gHooks.createSelection, hooks->createSelection);
    take(gHooks.resourcePages, hooks->resourcePages);
    take(gHooks.hasNamedStyles, hooks->hasNamedStyles);
    take(gHooks.createDefaultTabs, hooks->createDefaultTabs);
    take(gHooks.freeTextLines, hooks->freeTextLines);
    take(gHooks.freeLoadedPages, hooks->freeLoadedPages);
    take(gHooks.freeRemovedPage, hooks->freeRemovedPage);
    take(gHooks.destroyFontList, hooks->destroyFontList);
    take(gHooks.freeFonts, hooks->freeFonts);
    take(gHooks.freeGlyphCache, hooks->freeGlyphCache);
    take(gHooks.freeImports, hooks->freeImports);
    take(gHooks.closeUniFont, hooks->closeUniFont);
    take(gHooks.freeSelection, hooks->freeSelection);
    take(gHooks.freeSwatches, hooks->freeSwatches);
    take(gHooks.pageDictId, hooks->pageDictId);
    take(gHooks.setPageIndex, hooks->setPageIndex);
    take(gHooks.listsFont, hooks->listsFont);
}

const DPDocHooks& dpDocGetHooks() { return gHooks; }

// ---------------------------------------------------------------------------
// Autosave companions

void dpDocRecordAutosave(const char* path) {
    if (path && *path) gAutosaves.insert(path);
}

int dpDocAutosavePath(const char* docPath, char* out, size_t size) {
    char dir[KVN_PATH_SIZE], name[KVN_PATH_SIZE], base[KVN_PATH_SIZE], ext[KVN_PATH_SIZE];
    if (!docPath || splitPath(dir, name, docPath) || splitExtension(base, ext, name))
        return KVN_ERR_NAME_TOO_LONG;
    char file[KVN_PATH_SIZE];
    if (snprintf(file, sizeof file, "%s%s.%s", base, "(autosave)", ext) >= int(sizeof file))
        return KVN_ERR_NAME_TOO_LONG;
    char tmp[KVN_PATH_SIZE];
    int n = kvnTempDir(tmp) == 0 ? snprintf(out, size, "%s%c%s", tmp, '/', file)
                                 : snprintf(out, size, "%s%c%s", dir, '/', file);
    if (n < 0 || size_t(n) >= size) return KVN_ERR_NAME_TOO_LONG;
    return 0;
}
