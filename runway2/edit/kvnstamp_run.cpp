// Header and footer stamping: files, documents, blocks of pages.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpcollection.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpheader.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/edit/dpplace.h"
#include "dpd/file/dpdoc.h"
#include "dpd/assemble/dppagefiles.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnedit.h"
#include "runway2/edit/kvnfieldmacro.h"
#include "runway2/edit/kvnstamp.h"
#include "runway2/edit/kvntokcheck.h"

namespace {

constexpr int32_t kBlockPages = 101;
constexpr float kSameBox = 5e-4f;

struct Token {
    const char* token;
    const char* callout;
    const char16_t* description;
};
constexpr Token kTokens[] = {
    {"[BATES]", "Bates Macro", u"Bates Number Field"},
    {"[PAGENUM]", "PageNum", u"Page Number Field"},
    {"[DATE]", "Date Macro", u"Date Field"},
    {"[PAGECOUNT]", "Page Count Macro", u"Page Count Field"},
    {"[DOCCOUNT]", "Doc Count Macro", u"Document Count Field"},
    {"[DOCNUM]", "Doc Num Macro", u"Document Number Field"},
};

const Token* tokenOf(const ichar* piece) {
    char* utf8 = istrtoUTF8Alloc(piece);
    const Token* found = nullptr;
    for (const Token& t : kTokens)
        if (utf8 && strcmp(utf8, t.token) == 0) found = &t;
    free(utf8);
    return found;
}

bool sameBox(const DPRect& a, const DPRect& b) {
    return std::fabs(a.top - b.top) < kSameBox && std::fabs(a.left - b.left) < kSameBox &&
           std::fabs(a.bottom - b.bottom) < kSameBox && std::fabs(a.right - b.right) < kSameBox;
}

bool isBottom(int32_t position) {
    return position >= DP_HEADER_BOTTOM_LEFT && position <= DP_HEADER_BOTTOM_CENTRE;
}

// Characters of the galley's lines in order, and the one at `n`.
int32_t galleyChars(DPTLine* first) {
    int32_t n = 0;
    for (DPTLine* l = first; l; l = l->next) n += l->count;
    return n;
}
DPVisObj* galleyChar(DPTLine* first, int32_t n) {
    for (DPTLine* l = first; l; l = l->next) {
        if (n < l->count) return l->chars[n];
        n -= l->count;
    }
    return nullptr;
}
// The line holding the galley's character `n` and its index there; the
// end of the last line with characters when there are only `n`.
DPTLine* lineHolding(DPTLine* first, int32_t n, int32_t* offset) {
    DPTLine* end = nullptr;
    for (DPTLine* l = first; l; l = l->next) {
        if (n < l->count) {
            *offset = n;
            return l;
        }
        n -= l->count;
        if (l->count > 0 || !end) end = l;
    }
    *offset = end ? end->count : 0;
    return end;
}
DPTLine* lastLineWithChars(DPTLine* first) {
    DPTLine* last = nullptr;
    for (DPTLine* l = first; l; l = l->next)
        if (l->count > 0) last = l;
    return last;
}

// The piece's characters [from, to) become a field of the token, or lose
// any field and join the characters stamped.
int markPiece(DPPage* scratch, DPTLine* first, int32_t from, int32_t to, const ichar* piece,
              DPHeaderInfo* info) {
    if (to <= from) return 0;
    DPTLSelection* sel =
        dpTLCreateSelection(first, galleyChar(first, from), galleyChar(first, to - 1));
    if (!sel) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { free(sel); };
    if (const Token* t = tokenOf(piece)) {
        DPDict* field = dpTLFieldCreate(scratch, t->callout);
        if (!field) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = dpFieldPutDescription(field, reinterpret_cast<const ichar*>(t->description)))
            return rc;
        return dpTLSelectSetField(field, sel);
    }
    if (int rc = dpTLSelectSetField(nullptr, sel)) return rc;
    return kvnBufferAddIString(info->usedChars, piece);
}

// Typesets one record's text as a galley in its box on the scratch page.
int buildStamp(KVNPage* scratchK, DPPage* scratch, DPFont* font, DPHeaderInfo* info) {
    static const DPColour black = [] {
        DPColour c{};
        c.space = DP_CS_DEVICE_GRAY;
        c.count = 1;
        return c;
    }();
    const DPColour* fill = info->fill ? info->fill : (info->stroke ? nullptr : &black);
    const float size = info->size > 0 ? info->size : 10;
    // Twice the size as the empty galley's line size.
    DPTLine* first = kvnPageNewGalleyInRect(scratchK, &info->box, font, 2 * size);
    if (!first) return kvnErrorOr(KVN_ERR_INTERNAL);
    DPVisObj* galley = first->galley;
    dpHeaderSetGalleyPosition(first, info->position);
    DPObj align;
    dpObjSetName(dpStyleAlignToName(dpHeaderPosToAlign(info->position)[0]), &align);
    if (int rc = dpTLSetParaAttr(first, "TextAlign", &align)) return rc;

    int32_t count = 0;
    ichar** pieces = dpHeaderSplitTextIntoMacros(info->text, &count);
    if (!pieces) return kvnErrorOr(KVN_ERR_INVALID_ARG);
    KVN_ON_EXIT {
        for (int32_t i = 0; i < count; i++) free(pieces[i]);
        free(pieces);
    };
    // The new galley holds one paragraph mark, which carries the alignment:
    // the pieces go before it, one after another, so that they stay in its
    // paragraph.
    int32_t at = 0;
    for (int32_t i = 0; i < count; i++) {
        first = dpGalleyGetTLine(galley);
        const int32_t before = galleyChars(first);
        int32_t offset = 0;
        DPTLine* line = lineHolding(first, at, &offset);
        if (!line) return kvnErrorOr(KVN_ERR_INTERNAL);
        if (dpTLInsertString(line, offset, pieces[i], font, fill, info->stroke, size) < 0)
            return kvnErrorOr(KVN_ERR_INTERNAL);
        if (int rc = dpTLReflow(dpGalleyGetTLine(galley))) return rc;
        first = dpGalleyGetTLine(galley);
        const int32_t inserted = galleyChars(first) - before;
        if (int rc = markPiece(scratch, first, at, at + inserted, pieces[i], info)) return rc;
        at += inserted;
    }
    if (isBottom(info->position)) {
        // The last line's foot stands on the box's foot.
        DPTLine* last = lastLineWithChars(dpGalleyGetTLine(galley));
        if (last) {
            const float lineBottom = std::min(last->box.bottom, last->box.top);
            DPMatrix m;
            dpMatrixInitTranslate(&m, 0, info->box.bottom - lineBottom);
            if (int rc = dpVisObjTransform(scratch, galley, &m, 1)) return rc;
        }
    }
    return 0;
}

// The engine switches a form file's extraction sets, put back after it.
struct ExtractSwitches {
    int styles = dpGetDocStylesActive();
    int subset = dpGetSubsetFonts();
    ExtractSwitches() {
        dpSetDocStylesActive(1);
        dpSetSubsetFonts(0);
    }
    ~ExtractSwitches() {
        dpSetDocStylesActive(styles);
        dpSetSubsetFonts(subset);
    }
    ExtractSwitches(const ExtractSwitches&) = delete;
    ExtractSwitches& operator=(const ExtractSwitches&) = delete;
};

// The progress object detached while something runs, put back after it.
struct ProgressDetached {
    KVNProgress* progress = dpGetProgress();
    ProgressDetached() { dpSetProgress(nullptr); }
    ~ProgressDetached() { dpSetProgress(progress); }
    ProgressDetached(const ProgressDetached&) = delete;
    ProgressDetached& operator=(const ProgressDetached&) = delete;
};

// The scratch page written as a one-page form file, its path kept.
int writeFormFile(DPDOC* engine, int32_t scratchIndex, std::vector<char*>& files) {
    char path[KVN_PATH_SIZE];
    if (int rc = kvnTempFileExt(path, ".pdf")) return rc;
    char* kept = strdup(path);
    if (!kept) {
        kvnDeleteFile(path);
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "modifyHeaderFooter");
    }
    files.push_back(kept);
    ExtractSwitches switches;
    return dpDocExtractPages(engine, path, scratchIndex, 1, 0, 0, nullptr, nullptr, 0);
}

// The form file drawn on page N under its form name, clipped to the page.
int importForm(DPDOC* engine, int32_t n, const char* formFile, const DPRect& crop) {
    char name[64];
    snprintf(name, sizeof name, "%s-%d", "VanduFormH", int(n));
    DPPlaceInfo req{};
    req.target = engine;
    req.targetPage = n;
    req.sourcePath = formFile;
    req.sourcePage = 0;
    req.fitType = DP_FIT_NATURAL;
    req.clip = crop;
    req.opacity = 1;
    req.header = 1;
    req.formName = name;
    req.boxChoice = 0;
    return placePageImport(&req);
}

// One page stamped: fields refreshed, a form file written when its stamp
// changed, the form drawn.
int stampPage(KVNDoc* kdoc, DPDOC* engine, int32_t n, int32_t pages, DPHeaderInfo* infos,
              int32_t nInfos, std::vector<char*>& files) {
    KVNProgress* progress = dpGetProgress();
    if (progress) {
        kvnProgressMessage(progress, 1, "Adding Header/Footers to Page %d of %d...", int(n + 1),
                           int(pages));
        if (kvnProgressCancelled(progress)) return KVN_ERR_CANCEL;
    }
    ProgressDetached detached;
    DPPage* page = dpDocGetPage(engine, n);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(page); };
    DPPage* scratch = dpDocGetPage(engine, pages);
    if (!scratch) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(scratch); };
    for (int32_t i = 0; i < nInfos; i++) {
        infos[i].currentPage = infos[i].pageNumBase + n;
        infos[i].pageCount = pages;
    }
    infos[0].fieldsChanged = 0;
    const int valid = dpDocHasValidStructure(engine);
    dpDocSetValidStructure(engine, 1);
    int rc = fieldMacroReplaceFields(kdoc, &infos[0], 0, pages, pages);
    dpDocSetValidStructure(engine, valid);
    // A stamp whose fields could not be refreshed would repeat the last
    // page's numbers.
    if (rc) return rc;
    dpPageSetModified(scratch);

    bool write = files.empty() || infos[0].fieldsChanged;
    if (!sameBox(page->cropBox, scratch->cropBox)) {
        const int resized = dpHeaderResizePage(scratch, &page->cropBox, infos, nInfos);
        if (resized && files.empty()) return resized;
        if (resized) kvnErrorTolerate("a page the stamp cannot be fitted to takes the last stamp");
        write = resized == 0;
    }
    if (write)
        if (int w = writeFormFile(engine, pages, files)) return w;
    infos[0].batesNumber++;
    return importForm(engine, n, files.back(), page->cropBox);
}

// The block's scratch page appended and its stamps typeset; the target
// gets a new KVNDoc over the engine document.
int beginBlock(Runway* runway, HFTarget* target, DPHeaderInfo* infos, int32_t nInfos,
               int32_t templatePage) {
    DPDOC* engine = target->engine;
    const int32_t pages = engine->pageCount;
    if (int rc = dpDocInsertNewPage(engine, pages - 1, 0, templatePage, -1, -1)) return rc;
    const std::string path = kvnDocGetPath(target->doc) ? kvnDocGetPath(target->doc) : "";
    kvnDocFreeKeepEngineDoc(target->doc);
    target->doc = kvnDocCreateOver(runway, engine, 0);
    if (!target->doc) {
        // Nothing owns the engine document now.
        dpDocFree(engine);
        target->engine = nullptr;
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    kvnDocSetOwnsEngineDoc(target->doc);
    kvnDocSetPath(target->doc, path.c_str());
    KVNPage* scratchK = kvnDocGetPage(target->doc, pages);
    if (!scratchK) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { kvnPageRelease(scratchK); };
    if (int rc = kvnPageBeginEdit(scratchK, nullptr)) return rc;
    DPPage* scratch = kvnPageGetEnginePage(scratchK);
    const char* name = infos[0].fontName[0] ? infos[0].fontName : "Arial";
    DPFont* font = dpFontFindByName(engine, name);
    if (!font) return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Font %s not available", name);
    kvnErrorClear();  // a look-up that fell through to a later list found the font
    for (int32_t i = 0; i < nInfos; i++) {
        dpHeaderGetBox(&infos[i], &scratch->cropBox, &infos[i].box);
        if (int rc = buildStamp(scratchK, scratch, font, &infos[i])) return rc;
    }
    return 0;
}

// Saves the document of a finished block and reopens it from that file.
int reopenAfterBlock(Runway* runway, HFTarget* target, HFDocCallback callback, void* user) {
    char path[KVN_PATH_SIZE];
    if (int rc = kvnTempFileExt(path, ".pdf")) return rc;
    DPDOC* engine = target->engine;
    kvnDocFreeKeepEngineDoc(target->doc);
    target->doc = nullptr;
    target->engine = nullptr;
    dpDocDeletePage(engine, engine->pageCount - 1);
    if (int rc = hfSaveDoc(engine, path, nullptr)) {
        kvnDeleteFile(path);
        return rc;
    }
    if (target->path[0]) kvnDeleteFile(target->path);
    snprintf(target->path, sizeof target->path, "%s", path);
    target->doc = kvnDocCreate(runway, path, 0);
    if (!target->doc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    target->engine = kvnDocGetEngineDoc(target->doc);
    if (callback) callback(target->engine, user);
    return 0;
}

// Stamps are typeset on a scratch page the save drops and drawn as forms,
// which the colour catalogue never reads: building the catalogue for their
// colour would parse every page for nothing (a quarter of a stamping run).
// While a document has no catalogue it stays off; what the stamping put in
// one goes again, so that it is built whole when asked for.
struct SwatchesSuspended {
    HFTarget* target;
    bool active;
    int saved = dpGetSwatchesDisabled();
    explicit SwatchesSuspended(HFTarget* t) : target(t), active(t->engine && !t->engine->swatches) {
        if (active) dpSetSwatchesDisabled(1);
    }
    ~SwatchesSuspended() {
        if (!active) return;
        dpSetSwatchesDisabled(saved);
        if (target->engine) dpDocFreeSwatches(target->engine);
    }
    SwatchesSuspended(const SwatchesSuspended&) = delete;
    SwatchesSuspended& operator=(const SwatchesSuspended&) = delete;
};

char** fileArray(std::vector<char*>& files, int32_t* outCount) {
    auto** array = static_cast<char**>(
        kvnMalloc((files.size() + 1) * sizeof(char*), "addHeaderFooterToDoc files array"));
    if (!array) return nullptr;
    memcpy(array, files.data(), files.size() * sizeof(char*));
    *outCount = int32_t(files.size());
    files.clear();
    return array;
}

}  // namespace

char** addHeaderFooterToDoc(Runway* runway, HFTarget* target, DPHeaderInfo* infos, int32_t nInfos,
                            int32_t* outCount, HFDocCallback callback, void* user) {
    if (outCount) *outCount = 0;
    if (!target || !target->doc || !target->engine || !infos || nInfos <= 0 || !outCount) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "addHeaderFooterToDoc");
        return nullptr;
    }
    hfSetDocCounters(hfGetDocNumber() + 1, hfGetDocCount());
    const int32_t pages = target->engine->pageCount;
    if (pages <= 0) {
        KVN_FAIL(KVN_ERR_RANGE, "Document has no pages");
        return nullptr;
    }
    int32_t first = infos[0].firstPage < 0 ? 0 : infos[0].firstPage;
    int32_t end = infos[0].endPage <= 0 || infos[0].endPage > pages ? pages : infos[0].endPage;
    for (int32_t i = 0; i < nInfos; i++) {
        if (!infos[i].usedChars) infos[i].usedChars = kvnBufferCreateX();
        if (!infos[i].extra) infos[i].extra = kvnBufferCreateX();
        if (!infos[i].usedChars || !infos[i].extra) {
            KVN_FAIL(KVN_ERR_NO_MEMORY, "addHeaderFooterToDoc");
            return nullptr;
        }
        kvnBufferReset(infos[i].usedChars);
    }
    std::vector<char*> files;
    // The form files go with a failure.
    auto fail = [&]() -> char** {
        KVNErrorKeeper kept;
        for (char* f : files) {
            kvnDeleteFile(f);
            free(f);
        }
        return nullptr;
    };
    const int32_t parity = infos[0].parity;
    SwatchesSuspended swatches(target);
    for (int32_t b = first; b < end; b += kBlockPages) {
        const int32_t blockEnd = std::min(b + kBlockPages, end);
        if (beginBlock(runway, target, infos, nInfos, b)) return fail();
        for (int32_t n = b; n < blockEnd; n++) {
            if ((parity == 1 && n % 2 == 0) || (parity == 2 && n % 2 == 1)) continue;
            if (stampPage(target->doc, target->engine, n, pages, infos, nInfos, files))
                return fail();
        }
        if (blockEnd < end && reopenAfterBlock(runway, target, callback, user)) return fail();
    }
    if (first >= end) {
        // Nothing to stamp: the scratch page the caller takes off is still
        // expected.
        if (beginBlock(runway, target, infos, nInfos, 0)) return fail();
    }
    if (KVNProgress* progress = dpGetProgress()) {
        kvnProgressMessage(progress, 1, "Consolidating Fonts...");
        if (kvnProgressCancelled(progress)) return fail();
    }
    {
        ProgressDetached detached;
        if (dpHeaderFooterReplaceFonts(target->engine, infos, nInfos)) return fail();
    }
    dpDocSetModified(target->engine);
    char** array = fileArray(files, outCount);
    if (!array) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "addHeaderFooterToDoc files array");
        return fail();
    }
    return array;
}

namespace {

// A document stamped and ready for its save, which frees the engine
// document; the block file it reads from goes after the save, the form
// files last.
struct Stamped {
    DPDOC* engine = nullptr;
    char blockFile[KVN_PATH_SIZE] = "";
    char** forms = nullptr;
    int32_t formCount = 0;
    Stamped() = default;
    Stamped(const Stamped&) = delete;
    Stamped& operator=(const Stamped&) = delete;
    ~Stamped() {
        if (engine) dpDocFree(engine);
        if (blockFile[0]) kvnDeleteFile(blockFile);
        hfFreeFileList(forms, formCount);
    }
};

// Stamps the document (taking it over) and takes its scratch page off.
int stampDocument(Runway* runway, KVNDoc* doc, DPHeaderInfo* infos, int32_t nInfos,
                  HFDocCallback callback, void* user, Stamped* out) {
    HFTarget target{};
    target.doc = doc;
    target.engine = kvnDocGetEngineDoc(doc);
    KVN_ON_EXIT {
        kvnDocFree(target.doc);
        snprintf(out->blockFile, sizeof out->blockFile, "%s", target.path);
    };
    if (callback) callback(target.engine, user);
    out->forms =
        addHeaderFooterToDoc(runway, &target, infos, nInfos, &out->formCount, callback, user);
    if (!out->forms) return kvnErrorOr(KVN_ERR_INTERNAL);
    if (callback) callback(target.engine, user);
    out->engine = target.engine;
    kvnDocFreeKeepEngineDoc(target.doc);
    target.doc = nullptr;
    dpDocDeletePage(out->engine, out->engine->pageCount - 1);
    return 0;
}

// Every PDF member of a portfolio stamped and saved to a file of its own,
// which the container embeds again when it is saved.
int stampCollection(Runway* runway, const char* path, DPHeaderInfo* infos, int32_t nInfos,
                    const char* outSpec, HFDocCallback callback, void* user) {
    DPDOC* container = dpDocOpen(path, nullptr, 0);
    if (!container) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    KVN_ON_EXIT { dpDocFree(container); };
    std::vector<std::unique_ptr<Stamped>> members;
    for (int32_t i = 0; i < container->collectionCount; i++) {
        DPCollectionEntry* entry = &container->collection[i];
        if (entry->kind != DP_COLLECTION_PDF) continue;
        KVNDoc* doc = kvnDocCreate(runway, entry->pdfPath, 0);
        if (!doc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
        members.push_back(std::make_unique<Stamped>());
        Stamped* m = members.back().get();
        if (int rc = stampDocument(runway, doc, infos, nInfos, callback, user, m)) return rc;
        char saved[KVN_PATH_SIZE];
        if (int rc = kvnTempFileExt(saved, ".pdf")) return rc;
        DPDOC* engine = m->engine;
        m->engine = nullptr;  // the save frees it
        if (int rc = hfSaveDoc(engine, saved, nullptr)) {
            kvnDeleteFile(saved);
            return rc;
        }
        // The member's old file is the container's already.
        if (int rc = dpDocAddTempFile(container, saved)) {
            kvnDeleteFile(saved);
            return rc;
        }
        snprintf(entry->pdfPath, sizeof entry->pdfPath, "%s", saved);
    }
    if (callback) callback(container, user);
    const int mode = dpGetHeaderFooterMode();
    dpSetHeaderFooterMode(1);
    KVN_ON_EXIT { dpSetHeaderFooterMode(mode); };
    if (int rc = dpDocResetPageTreeCount(container)) return rc;
    DPDOC* saving = container;
    container = nullptr;  // the save frees it
    return hfSaveDocInDir(saving, path, outSpec);
}

}  // namespace

int addHeaderFooterToFile(Runway* runway, const char* path, DPHeaderInfo* infos, int32_t nInfos,
                          const char* outSpec, HFDocCallback callback, void* user) {
    if (!path || !outSpec) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "addHeaderFooterToFile");
    KVNDoc* doc = kvnDocCreate(runway, path, 0);
    if (!doc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    if (dpDocHasCollectionFiles(kvnDocGetEngineDoc(doc))) {
        kvnDocFree(doc);
        return stampCollection(runway, path, infos, nInfos, outSpec, callback, user);
    }
    Stamped stamped;
    if (int rc = stampDocument(runway, doc, infos, nInfos, callback, user, &stamped)) return rc;
    DPDOC* engine = stamped.engine;
    stamped.engine = nullptr;  // the save frees it
    return hfSaveDocInDir(engine, path, outSpec);
}

int kvnAddHeaderFooter(Runway* runway, DPHeaderInfo* infos, int32_t nInfos, const char** paths,
                       int32_t nPaths, const char* outSpec, HFDocCallback callback, void* user) {
    if (!infos || nInfos <= 0 || !paths || nPaths <= 0 || !outSpec)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnAddHeaderFooter");
    for (int32_t i = 0; i < nInfos; i++) {
        if (!infos[i].usedChars) infos[i].usedChars = kvnBufferCreateX();
        if (!infos[i].extra) infos[i].extra = kvnBufferCreateX();
        if (!infos[i].usedChars || !infos[i].extra)
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "kvnAddHeaderFooter");
    }
    int count = 0;
    for (int32_t i = 0; i < nPaths; i++) {
        DPDOC* d = dpDocOpen(paths[i], nullptr, 0);
        if (!d) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
        // A portfolio counts its embedded files.
        count += d->collectionCount > 0 ? d->collectionCount : 1;
        dpDocFree(d);
    }
    hfSetDocCounters(0, count);
    int firstFailure = 0;
    std::string firstMessage;
    for (int32_t i = 0; i < nPaths; i++) {
        KVNProgress* progress = dpGetProgress();
        if (progress) {
            kvnProgressMessage(progress, 0, "Adding Header/Footer to File %d of %d...", int(i + 1),
                               int(nPaths));
            if (kvnProgressCancelled(progress)) return KVN_ERR_CANCEL;
            kvnProgressPercent(progress, 0, int(i), int(nPaths));
        }
        int rc = 0;
        {
            ProgressDetached detached;
            kvnErrorClear();  // each file starts clean
            rc = addHeaderFooterToFile(runway, paths[i], infos, nInfos, outSpec, callback, user);
        }
        if (rc == KVN_ERR_CANCEL) return rc;
        if (rc && !firstFailure) {
            firstFailure = rc;
            firstMessage = kvnErrorText();
        }
    }
    if (KVNProgress* progress = dpGetProgress()) kvnProgressPercent(progress, 0, 100, 100);
    if (firstFailure) return KVN_FAIL(firstFailure, "%s", firstMessage.c_str());
    return 0;
}
