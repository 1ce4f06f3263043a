// The document save pipeline: readies a document for output (PDF/A, the
// Encrypt dictionary, the page tree, resource and font tidying, the pages'
// content), drives the serialiser through the whole file and restores the
// in-memory state it changed for the file.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpannotwrite.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpcollection.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/write/dppdfa.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/page/dpresdict.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlreplacexml.h"
#include "dpd/write/dpoptimise.h"
#include "dpd/write/dpserialise.h"
#include "dpd/write/dppagewrite.h"
#include "dpd/write/dpserialisepriv.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"

namespace {

// Above this many pages the per-page optimisations are too slow.
constexpr int32_t kOptimisePageLimit = 500;

// Dotted version texts compared number by number ("4.10" is newer than "4.9").
int compareVersions(const char* a, const char* b) {
    while (*a || *b) {
        while (*a && !isdigit(static_cast<unsigned char>(*a))) a++;
        while (*b && !isdigit(static_cast<unsigned char>(*b))) b++;
        long x = *a ? strtol(a, const_cast<char**>(&a), 10) : 0;
        long y = *b ? strtol(b, const_cast<char**>(&b), 10) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The text of a byte string entry of a dictionary.
std::string stringEntry(DPDOC* doc, DPDict* dict, const char* key) {
    DPObj* v = dpDocResolve(doc, dpDictRawValue(dict, key));
    if (!v || v->type != DP_STRING || !v->u.str) return {};
    return std::string(reinterpret_cast<const char*>(v->u.str->bytes), size_t(v->u.str->length));
}

// Written by an older version of this application: Info names it with a
// lower version than the running one.
bool writtenByOlderVersion(DPDOC* doc) {
    DPObjId id = dpDocGetInfoId(doc);
    DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
    DPDict* info = dpObjAsDict(v);
    if (!info || stringEntry(doc, info, "KVNAppName") != dpGetAppName()) return false;
    std::string version = stringEntry(doc, info, "KVNAppVersion");
    return compareVersions(version.c_str(), dpGetAppVersion()) < 0;
}

// What PDF/A-1 forbids in the catalogue and the form: a request to build
// field appearances on opening, document actions, an opening script.
void removePDFAForbiddenEntries(DPDOC* doc) {
    DPDict* catalogue = dpDocGetCatalog(doc);
    if (!catalogue) return;
    dpDictRemoveKey(dpDictValueDict(catalogue, "AcroForm"), "NeedAppearances");
    dpDictRemoveKey(catalogue, "AA");
    DPDict* open = dpDictValueDict(catalogue, "OpenAction");
    if (open && dpObjIsName(dpDictValue(open, "S"), "JavaScript"))
        dpDictRemoveKey(catalogue, "OpenAction");
    kvnErrorTolerate("a catalogue without a form or an opening action");
}

// Outside PDF/A mode a PDF/A output intent no longer describes the file.
void removePDFAOutputIntent(DPDOC* doc) {
    DPObj* intents = dpDocResolve(doc, dpDictRawValue(doc->catalogue, "OutputIntents"));
    if (!intents || !dpTypeIsArray(intents->type) || !intents->u.array) return;
    DPArray* a = intents->u.array;
    for (int32_t i = 0; i < a->count; i++) {
        DPObj* intent = dpDocResolve(doc, &a->vector[i]);
        if (intent && intent->type == DP_DICT && dpObjIsName(dpDocResolve(doc, dpDictRawValue(intent->u.dict, "S")), "GTS_PDFA1")) {
            dpDictRemoveKey(doc->catalogue, "OutputIntents");
            return;
        }
    }
    kvnErrorTolerate("an output intent that cannot be had is no PDF/A intent");
}

// The Annots array without null and hidden elements; no Annots when it is
// left empty. 1 when anything was removed.
bool removeNullAnnots(DPPage* page) {
    DPDOC* doc = page->doc;
    DPObj* raw = dpDictRawValue(page->pageDict, "Annots");
    DPObj* annots = dpDocResolve(doc, raw);
    if (!raw) return false;
    if (!annots || !dpTypeIsArray(annots->type) || !annots->u.array) return false;
    DPArray* a = annots->u.array;
    bool removed = false;
    for (int32_t i = a->count; i-- > 0;) {
        uint8_t type = a->vector[i].type;
        if (type == DP_NULL || type == DP_OPERATOR) {
            dpArrayDelete(a, i);
            removed = true;
        }
    }
    if (a->count == 0) {
        dpDictRemoveKey(page->pageDict, "Annots");
        removed = true;
    }
    return removed;
}

bool paraNotEmpty(DPPage* page) {
    DPObj* para = dpDocResolve(page->doc, dpDictRawValue(page->resources, "Para"));
    return para && para->type == DP_DICT && para->u.dict && para->u.dict->count > 0;
}

bool hasFields(DPPage* page) { return page->fidArray && page->fidArray->count > 0; }

// The page's content stream made from its display list, with the
// resources it names flushed into its dictionary. 0 or the error code.
int writeContent(DPPage* page, int keepEdits) {
    // Lines edited in reading order go back into display order first.
    if (int rc = dpPageFixBidiClusters(page)) return rc;
    if (!keepEdits) dpPageTidyMarkedContent(page);
    dpPageDeleteMarkedLinks(page);
    kvnErrorTolerate(
        "parsing and mark-up tidying are best effort; the content is made from what they left");
    if (int rc = dpPageStreamModify(page, 0)) return rc;
    return dpPageFlushTmpResources(page);
}

// The page's dictionary readied for content written afresh: no stale
// TextIsUnicode, resources of its own. 0 or the error code.
int readyForContent(DPPage* page) {
    dpDictRemoveKey(page->pageDict, "TextIsUnicode");
    if (!dpPageResourcesAreOwn(page, nullptr)) return dpPageMakeResourcesOwn(page);
    return 0;
}

// Step 11 of the page loop: the page's content made again from its display
// list. 0 or the error code.
int regeneratePage(SerialisationInfo* sz, DPPage* page) {
    if (int rc = readyForContent(page)) return rc;
    if (!page->parsed) dpPageParse(page);
    bool built = false;
    if (sz->settings.finalSave || sz->settings.pdfaMode) {
        dpSetDocStylesActive(0);
    } else {
        if (hasFields(page)) dpSetDocStylesActive(2);
        if (paraNotEmpty(page) && !page->galleys) {
            if (sz->builder && sz->builder->build) {
                sz->builder->build(sz->builder->user, page->pageNum);
                built = true;
            } else {
                kvnDebug(__FILE__, __LINE__, "Page structure will be lost!!!\n");
            }
        }
    }
    if (int rc = writeContent(page, sz->keepEdits)) return rc;
    if (built && sz->builder->done) sz->builder->done(sz->builder->user, page->pageNum);
    return 0;
}

// One page of the page loop. 0 or the error code that ends the loop.
int processPage(SerialisationInfo* sz, DPPage* page, bool olderVersion) {
    DPDOC* doc = sz->doc;
    KVNProgress* progress = sz->settings.progress;
    int32_t count = doc->pageCount;
    if (sz->settings.optimiseSave) dpPageTidyResourceKinds(page);
    kvnProgressMessage(progress, 0, "Processing page %d of %d", int(page->pageNum + 1), int(count));
    kvnProgressPercent(progress, 0, page->pageNum, count);
    if (int rc = dpPageResetOpacityList(page)) return rc;
    if (int rc = dpPageSaveGuides(page)) return rc;
    if (int rc = dpPageSetValidStructure(page, 1)) return rc;
    if (!sz->keepEdits)
        if (int rc = dpPageWriteAnnotAppearances(page)) return rc;
    bool editedMark = dpDictRawValue(page->pageDict, "EditedPage") != nullptr;
    if (editedMark) dpDictRemoveKey(page->pageDict, "EditedPage");
    // Edits written before the save are in the stored content already; a
    // save that keeps edits still tells the next one the page was edited.
    if (dpPageDictHasEditsWritten(page->pageDict)) {
        dpPageDictClearEditsWritten(page->pageDict);
        if (!sz->editsWritten && !(sz->editsWritten = kvnBufferCreateX()))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        const int32_t number = page->pageNum;
        if (int rc = kvnBufferAddData(sz->editsWritten, &number, sizeof number)) return rc;
        if (sz->keepEdits)
            if (int rc = dpDictPutInt(page->pageDict, "EditedPage", 1)) return rc;
    }
    if (sz->settings.finalSave) {
        dpPageParse(page);
        dpPageSetModified(page);
    }
    if (olderVersion) dpPageSetModified(page);
    if (removeNullAnnots(page)) dpPageRetain(page);  // "dpPageRemoveNullAnnots": stays loaded
    if (editedMark || page->editCount != 0) return regeneratePage(sz, page);
    return dpPageFlushTmpResources(page);
}

int pageLoop(SerialisationInfo* sz) {
    DPDOC* doc = sz->doc;
    KVNProgress* progress = sz->settings.progress;
    bool older = writtenByOlderVersion(doc);
    for (int32_t i = 0; i < doc->pageCount; i++) {
        kvnErrorClear();  // a new page: start clean
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) continue;
        if (kvnProgressCancelled(progress)) {
            dpPageFree(page);
            return KVN_FAIL(KVN_ERR_CANCEL, "%s", "");
        }
        int32_t edits = page->editCount;
        int rc = processPage(sz, page, older);
        if (!rc && edits == 0) page->editCount = 0;
        dpPageFree(page);
        if (rc) return rc;
    }
    kvnErrorTolerate("a page that cannot be had is left as it is");
    return 0;
}

// Step 12: unused resources of edited pages, resource pages, fonts.
int tidyFontsAndResources(SerialisationInfo* sz) {
    DPDOC* doc = sz->doc;
    const SzSaveSettings& settings = sz->settings;
    KVNProgress* progress = settings.progress;
    kvnProgressMessage(progress, 1, "%s", "Tidying font resources...");
    if (settings.tidyResources) {
        for (int32_t i = 0; i < doc->pageCount; i++) {
            kvnErrorClear();  // a new page: start clean
            DPPage* page = dpDocGetPage(doc, i);
            if (!page) {
                if (int rc = kvnErrorCode()) return rc;
                break;
            }
            kvnProgressMessagePercent(progress, 1, "Removing unused resource...", uint64_t(doc->pageCount), uint64_t(i));
            // Content written before the save keeps the paragraph styles its
            // writing made, as content written in the page loop gets them.
            const bool written = dpPageDictHasEditsWritten(page->pageDict);
            if (!settings.docStylesActive && !written) dpDictRemoveKey(page->resources, "Para");
            if (page->editCount != 0 || written) {
                int32_t edits = page->editCount;
                dpPageParse(page);
                page->editCount = edits;
                // A page kept as stored still draws with every resource it has.
                if (!dpPageStreamKeepReason(page))
                    dpPageRemoveRedundantResources(page->resources, page);
            }
            dpPageFree(page);
        }
        if (doc->resourcePages)
            if (int rc = dpDocDropResourcePages(doc)) return rc;
    }
    kvnProgressMessage(progress, 1, "%s", "");
    if (sz->fontsUntouched) return 0;
    kvnErrorTolerate("resource tidying is best effort");
    if (settings.unembedFonts) return dpDocUnembedFonts(doc);
    if (!settings.subsetFonts) return 0;
    // The fonts the engine embedded on edited pages, cut down to what the
    // pages use.
    if (int rc = dpDocSubsetFonts(doc, sz->hasResourcePages, 1)) return rc;
    return settings.pdfaMode ? dpDocConvertFontsToPDFA(doc) : 0;
}

bool widgetsAdded(DPDOC* doc) {
    for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
        if (doc->pages[i] && doc->pages[i]->widgets) return true;
    return false;
}

// The hidden Galley entry of the named styles becomes an array again.
void showGalleyStyles(DPDOC* doc) {
    DPObj* galley = dpDictRawValue(doc->namedStyles, "Galley");
    if (galley && galley->type == DP_OPERATOR) galley->type = DP_ARRAY;
}

// What one save changes outside its own context, put back once when the
// save ends, whichever way it ends: the save's steps say what they changed
// and what they already put back themselves. The document's state goes back
// first, then the context is released, the engine switches last.
class SaveState {
public:
    explicit SaveState(SerialisationInfo* sz)
        : sz_(sz), doc_(sz->doc), taken_(sz->settings), repairDone_(sz->doc->noRepair) {}
    ~SaveState() {
        if (failed_ || pending()) {
            KVNErrorKeeper kept;
            putBack();
            if (failed_) kept.record(failCode_);
        }
        dpSetOptimiseSave(taken_.optimiseSave);
        dpSetTidyResources(taken_.tidyResources);
        dpSetDocStylesActive(taken_.docStylesActive);
    }
    SaveState(const SaveState&) = delete;
    SaveState& operator=(const SaveState&) = delete;

    // The save ends with the error; the code it answers (the recorded one,
    // else rc), recorded again after the putting back.
    int fail(int rc) {
        failed_ = true;
        failCode_ = rc;
        return kvnErrorOr(rc);
    }

    // Large documents are saved without the optimisations, here and in the
    // services the save calls.
    void withoutOptimisation() {
        sz_->settings.optimiseSave = 0;
        sz_->settings.tidyResources = 0;
        dpSetOptimiseSave(0);
        dpSetTidyResources(0);
    }
    // Form appearances are not made while the pages are processed.
    void formAppearancesOff() {
        formAppearancesOff_ = true;
        dpSetFormAppearanceMode(0);
    }
    void formAppearancesBack() {
        if (formAppearancesOff_) dpSetFormAppearanceMode(taken_.formAppearanceMode);
        formAppearancesOff_ = false;
    }

    void fontNamesSwapped() { swapped_ = true; }
    // 0 or the error code of the swap.
    int swapFontNamesBack() {
        swapped_ = false;
        return szSwapFontNames(doc_);
    }

    void noRepair() {
        noRepair_ = true;
        doc_->noRepair = 1;
    }
    void repairBack() {
        if (noRepair_) doc_->noRepair = repairDone_;
        noRepair_ = false;
    }

    // From the cleaning up of the catalogue on, its CleanUp entries are put
    // back however the save ends.
    void cleanUpDue() { cleanUpDue_ = true; }
    void cleanUpRestored() { cleanUpDue_ = false; }

    // The context goes to callees that release it: the header's writer when
    // it fails, szFinish on every other way.
    void contextHandedOver() { sz_ = nullptr; }
    void releaseContext() {
        szFree(sz_);
        sz_ = nullptr;
    }

private:
    bool pending() const { return formAppearancesOff_ || noRepair_ || cleanUpDue_ || swapped_ || sz_; }
    void putBack() {
        formAppearancesBack();
        repairBack();
        if (cleanUpDue_) dpDocRestoreCleanUp(doc_);
        cleanUpDue_ = false;
        if (swapped_) swapFontNamesBack();
        if (sz_) releaseContext();
    }

    SerialisationInfo* sz_;
    DPDOC* doc_;
    const SzSaveSettings taken_;
    const int32_t repairDone_;
    bool formAppearancesOff_ = false;
    bool noRepair_ = false;
    bool cleanUpDue_ = false;
    bool swapped_ = false;
    bool failed_ = false;
    int failCode_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// The save

void szTakeSettings(SzSaveSettings* out) {
    out->optimiseSave = dpGetOptimiseSave();
    out->tidyResources = dpGetTidyResources();
    out->docStylesActive = dpGetDocStylesActive();
    out->formAppearanceMode = dpGetFormAppearanceMode();
    out->finalSave = dpGetFinalSave();
    out->pdfaMode = dpGetPDFAMode();
    out->pdf14Compat = dpGetPDF14Compat();
    out->subsetFonts = dpGetSubsetFonts();
    out->unembedFonts = dpGetUnembedFonts();
    out->redactMode = dpGetRedactMode();
    out->progress = dpGetProgress();
}

int szSwapFontNames(DPDOC* doc) {
    if (!doc || !doc->pendingRenames) return 0;
    auto* list = static_cast<DPFontRename*>(kvnBufferGetData(doc->pendingRenames));
    for (int32_t i = 0; i < doc->pendingRenameCount; i++) {
        DPFontRename& entry = list[i];
        if (!entry.font) continue;
        DPObj* base = dpDocResolve(doc, dpDictRawValue(entry.font, "BaseFont"));
        std::string old = base && base->type == DP_NAME && base->u.name ? base->u.name->text : "";
        DPObj* fd = dpDocResolve(doc, dpDictRawValue(entry.font, "FontDescriptor"));
        DPDict* descriptor = dpObjAsDict(fd);
        for (DPDict* d : {entry.font, descriptor}) {
            if (!d) continue;
            const char* key = d == entry.font ? "BaseFont" : "FontName";
            if (entry.name[0]) {
                if (int rc = dpDictPutNameStr(d, key, entry.name)) return rc;
            } else {
                dpDictRemoveKey(d, key);
            }
        }
        snprintf(entry.name, sizeof entry.name, "%s", old.c_str());
    }
    return 0;
}

int szWriteDocument(SerialisationInfo* sz) {
    if (!sz) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    DPDOC* doc = sz->doc;
    if (!doc) {
        szFree(sz);
        return 0;
    }
    szTakeSettings(&sz->settings);
    // A redacted word leaves every string a save writes, whatever the job
    // switched: the setting is on for the save and put back after it.
    const int redactWas = dpSetRedactMode(1);
    KVN_ON_EXIT { dpSetRedactMode(redactWas); };
    sz->settings.redactMode = 1;
    if (!sz->redactions && doc->selection)
        sz->redactions = dpSelectUndoGetRedactions(doc->selection, &sz->redactionCount);
    const SzSaveSettings& settings = sz->settings;
    KVNProgress* progress = settings.progress;
    SaveState save(sz);
    if (doc->pageCount > kOptimisePageLimit) {
        kvnDebug(__FILE__, __LINE__, "Disabling optimisation due to PDF page count (>%d)\n", int(kOptimisePageLimit));
        save.withoutOptimisation();
    }
    dpDocClearObjFlags(doc);

    if (settings.pdfaMode) {
        // The hook (the image pass) goes first: a page the conversion
        // changes is written from its display list, which holds the images
        // it was parsed with, so it must be parsed with the new ones.
        if (sz->pdfaHook)
            if (int rc = sz->pdfaHook(doc)) return save.fail(kvnErrorOr(rc));
        kvnErrorTolerate("an image pass that succeeded may leave warnings behind");
        if (int rc = dpDocConvertToPDFA(doc, sz->renderCallback, sz->inlineImageCallback, sz->callbackUser))
            return save.fail(rc);
        kvnErrorTolerate("a conversion that succeeded may leave warnings behind");
        removePDFAForbiddenEntries(doc);
    }
    if (!sz->collectionMember) {
        DPDOC* parent = dpDocGetCollectionParent(doc);
        DPDOC* collection = parent ? parent : doc->collection && doc->collectionCount > 0 ? doc : nullptr;
        if (collection) {
            char path[sizeof sz->path];
            snprintf(path, sizeof path, "%s", sz->path);
            DPTLineBuilder* builder = sz->builder;
            int options[4] = {sz->pagesUntouched, sz->keepEdits, sz->fontsUntouched, sz->hasResourcePages};
            save.releaseContext();
            return dpDocSaveCollection(path, collection, options[0], options[1], options[2],
                                       options[3], builder);
        }
    }
    kvnErrorTolerate("a document in no collection");
    if (!settings.pdfaMode) removePDFAOutputIntent(doc);
    if (int rc = szPrepareEncryption(doc)) return save.fail(rc);
    if (settings.finalSave) {
        dpDocLoadDocUid(doc);
        dpDocLoadTargetLang(doc);
        if (doc->catalogue) dpDictRemoveKey(doc->catalogue, "Tarvo");
    } else {
        dpDocWriteGridSettings(doc);
    }
    kvnErrorTolerate("the document's identifier, language and grid settings are optional");
    if (int rc = szSwapFontNames(doc)) return save.fail(rc);
    save.fontNamesSwapped();

    if (doc->pageTreeChanged) {
        int rc = dpDocFlattenPageTree(doc, 1);
        if (!rc) rc = dpDocRebuildPageTreeRoot(doc);
        if (rc) return save.fail(rc);
    }
    if (widgetsAdded(doc))
        if (int rc = dpAcroFormAddWidget(doc)) return save.fail(rc);

    bool pagesProcessed = !sz->pagesUntouched;
    // Lines edited in reading order go back into display order before the
    // fonts count the codes the pages show; written, they read as typed
    // again.
    KVN_ON_EXIT {
        KVNErrorKeeper kept;
        dpDocRestoreBidiCodes(doc);
    };
    if (pagesProcessed) {
        if (int rc = dpDocFixBidiClusters(doc)) return save.fail(rc);
        if (!sz->keepEdits)
            if (int rc = tidyFontsAndResources(sz)) return save.fail(rc);
        kvnProgressMessage(progress, 3, "%s", "");
        save.formAppearancesOff();
        int rc = pageLoop(sz);
        save.formAppearancesBack();
        // The appearances just written may hold more than PDF/A allows.
        if (!rc && settings.pdfaMode) rc = dpDocTrimPDFAAppearances(doc);
        if (!rc && settings.pdfaMode) rc = dpDocRefuseTransparentResources(doc);
        if (!rc) {
            if (sz->keepEdits) {
                for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
                    if (DPPage* page = doc->pages[i]; page && page->editCount)
                        rc = rc ? rc : dpDictPutInt(page->pageDict, "EditedPage", 1);
            } else {
                rc = dpDocUpdateFontMaps(doc);
            }
        }
        if (rc) return save.fail(rc);
    }
    kvnProgressMessage(progress, 1, "%s", "");
    dpDocRemovePerms(doc);
    kvnErrorTolerate("a document without permissions to remove");

    if (pagesProcessed && !sz->keepEdits && settings.optimiseSave) {
        save.noRepair();
        save.cleanUpDue();
        int rc = dpDocHideCleanUp(doc);
        save.repairBack();
        if (rc) return save.fail(rc);
    }

    save.noRepair();
    save.cleanUpDue();
    int keepEdits = sz->keepEdits;
    save.contextHandedOver();
    if (!addTarvoCreator(sz, nullptr, doc)) return save.fail(KVN_ERR_WRITE_FAILED);
    // The first failure of the writing, kept through the end of the save.
    std::optional<KVNErrorKeeper> failure;
    int loopFailure = 0;
    for (int32_t i = 0; i < sz->objectCount; i++) {
        DPObjId id = dpXRefGetIdAt(doc, i);
        if (!id) continue;
        if (int rc = szWriteObject(sz, id)) {
            failure.emplace();
            loopFailure = kvnErrorOr(rc);
            break;
        }
    }
    if (loopFailure) sz->failed = 1;
    int finished = szFinish(sz, keepEdits || loopFailure);
    save.cleanUpRestored();
    save.repairBack();
    kvnProgressMessage(progress, 0, "%s", "");

    bool saved = !loopFailure && !finished;
    if (!keepEdits && saved) {
        for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
            if (DPPage* page = doc->pages[i]) dpPageClearEditCount(page);
        if (doc->fontList) dpFontListDestroy(doc->fontList, doc->fontListCount);
        doc->fontList = nullptr;
        doc->fontListCount = 0;
    }
    if (finished && !failure) failure.emplace();
    int swapped = save.swapFontNamesBack();
    showGalleyStyles(doc);
    if (loopFailure) return failure->record(loopFailure);
    if (finished) return failure->record(finished);
    if (swapped) return swapped;
    if (kvnProgressCancelled(progress)) return KVN_ERR_CANCEL;
    kvnErrorTolerate("the save succeeded; what is left in the slot is from steps it got past");
    return 0;
}

int dpPageWriteEdits(DPPage* page, int* written) {
    if (written) *written = 0;
    if (!page || !page->doc || !page->pageDict || !written) return 0;
    if (!page->parsed || !dpPageIsContentEdited(page)) return 0;
    // Written now only what a save writes the same whatever its settings:
    // no document styles or fields (their marks and ids depend on the save's
    // kind), no paragraph structure to rebuild, no PDF/A conversion, a list
    // the writer takes whole.
    if (dpGetPDFAMode() || dpGetDocStylesActive() || hasFields(page)) return 0;
    if (paraNotEmpty(page) && !page->galleys) return 0;
    if (dpPageStreamKeepReason(page)) return 0;
    // Nor a page whose record holds more than its content that the save
    // reads from it: changed appearances, widgets, guides, placed forms,
    // image files its streams may still read.
    if (page->formFields || page->widgets || page->guidesChanged || page->hasPlacedForms ||
        page->imageFiles || page->annotQueue || page->rebuildPending)
        return 0;
    for (DPAnnot* a = page->annotations; a; a = a->next)
        if (a->normal.changed || a->down.changed) return 0;
    if (int rc = readyForContent(page)) return rc;
    if (int rc = writeContent(page, 0)) return rc;
    if (int rc = dpPageMarkEditsWritten(page)) return rc;
    // The content written is the page now: its record goes with its last use.
    dpPageClearEditCount(page);
    page->listEdited = 0;
    *written = 1;
    return 0;
}

int dpDocSerialise(const char* path, DPDOC* doc, int pagesUntouched, int keepEdits, int fontsUntouched,
                   int hasResourcePages, DPTLineBuilder* builder, int collectionMember) {
    if (!doc) return 0;
    SerialisationInfo* sz = szCreate(path, doc);
    if (!sz) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    szSetOptions(sz, pagesUntouched, keepEdits, fontsUntouched, hasResourcePages, collectionMember);
    szSetCallbacks(sz, builder, nullptr, nullptr, nullptr, nullptr);
    doc->exporting = keepEdits;
    int rc = szWriteDocument(sz);
    doc->exporting = 0;
    return rc;
}
