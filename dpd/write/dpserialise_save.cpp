// The document save pipeline: readies a document for output (PDF/A, the
// Encrypt dictionary, the page tree, resource and font tidying, the pages'
// content), drives the serialiser through the whole file and restores the
// in-memory state it changed for the file.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/syntax/dparray.h"
#include "dpd/annot/dpannot.h"
#include "dpd/doc/dpcollection.h"
#include "dpd/file/dpdoc.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/font/dpfont.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/content/dpgstate.h"
#include "dpd/page/dpguides.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/write/dpoptimise.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/content/dppagestream.h"
#include "dpd/page/dppagetree.h"
#include "dpd/doc/dppdfa.h"
#include "dpd/page/dpresdict.h"
#include "dpd/page/dprespage.h"
#include "dpd/write/dpserialise.h"
#include "dpd/write/dpserialisepriv.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptlines.h"
#include "dpd/file/dpxref.h"
#include "global/kvncontext.h"
#include "global/kvnerror.h"
#include "global/kvnlog.h"

namespace {

// Above this many pages the per-page optimisations are too slow.
constexpr int32_t kOptimisePageLimit = 500;

void removeKey(DPDict* dict, const char* key) {
    if (DPName* name = dpNameFind(key)) dpDictRemove(dict, name);
}

int currentError(int fallback) { return kvnErrorCode() ? kvnErrorCode() : fallback; }

// A copy of the error slot, recorded again later.
struct KeptError {
    int code = 0;
    char text[1024] = {};
    void keep() {
        code = kvnErrorCode();
        snprintf(text, sizeof text, "%s", kvnErrorText());
    }
    int record(int fallback) const {
        int c = code ? code : fallback;
        KVN_ERROR(c, "%s", text);
        return c;
    }
};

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
    DPDict* info = v && v->type == DP_DICT ? v->u.dict : nullptr;
    if (!info || stringEntry(doc, info, "KVNAppName") != dpGetAppName()) return false;
    std::string version = stringEntry(doc, info, "KVNAppVersion");
    return compareVersions(version.c_str(), dpGetAppVersion()) < 0;
}

// Outside PDF/A mode a PDF/A output intent no longer describes the file.
void removePDFAOutputIntent(DPDOC* doc) {
    DPObj* intents = dpDocResolve(doc, dpDictRawValue(doc->catalogue, "OutputIntents"));
    if (!intents || !dpTypeIsArray(intents->type) || !intents->u.array) return;
    DPArray* a = intents->u.array;
    for (int32_t i = 0; i < a->count; i++) {
        DPObj* intent = dpDocResolve(doc, &a->vector[i]);
        if (intent && intent->type == DP_DICT && dpObjIsName(dpDocResolve(doc, dpDictRawValue(intent->u.dict, "S")), "GTS_PDFA1")) {
            removeKey(doc->catalogue, "OutputIntents");
            return;
        }
    }
    kvnErrorClear();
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
        removeKey(page->pageDict, "Annots");
        removed = true;
    }
    return removed;
}

bool paraNotEmpty(DPPage* page) {
    DPObj* para = dpDocResolve(page->doc, dpDictRawValue(page->resources, "Para"));
    return para && para->type == DP_DICT && para->u.dict && para->u.dict->count > 0;
}

bool hasFields(DPPage* page) { return page->fidArray && page->fidArray->count > 0; }

// Step 11 of the page loop: the page's content made again from its display
// list. 0 or the error code.
int regeneratePage(SerialisationInfo* sz, DPPage* page) {
    removeKey(page->pageDict, "TextIsUnicode");
    if (!dpPageResourcesAreOwn(page, nullptr))
        if (int rc = dpPageMakeResourcesOwn(page)) return rc;
    if (!page->parsed) dpPageParse(page);
    bool built = false;
    if (dpGetFinalSave() || dpGetPDFAMode()) {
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
    if (!sz->keepEdits) dpPageTidyMarkedContent(page);
    dpPageDeleteMarkedLinks(page);
    kvnErrorClear();
    if (int rc = dpPageStreamModify(page, 0)) return rc;
    if (int rc = dpPageFlushTmpResources(page)) return rc;
    if (built && sz->builder->done) sz->builder->done(sz->builder->user, page->pageNum);
    return 0;
}

// One page of the page loop. 0 or the error code that ends the loop.
int processPage(SerialisationInfo* sz, DPPage* page, bool olderVersion) {
    DPDOC* doc = sz->doc;
    KVNProgress* progress = dpGetProgress();
    int32_t count = doc->pageCount;
    if (dpGetOptimiseSave()) dpPageTidyResourceKinds(page);
    kvnProgressMessage(progress, 0, "Processing page %d of %d", int(page->pageNum + 1), int(count));
    kvnProgressPercent(progress, 0, page->pageNum, count);
    if (int rc = dpPageResetOpacityList(page)) return rc;
    if (int rc = dpPageSaveGuides(page)) return rc;
    if (int rc = dpPageSetValidStructure(page, 1)) return rc;
    if (!sz->keepEdits)
        if (int rc = dpPageWriteAnnotAppearances(page)) return rc;
    bool editedMark = dpDictRawValue(page->pageDict, "EditedPage") != nullptr;
    if (editedMark) removeKey(page->pageDict, "EditedPage");
    if (dpGetFinalSave()) {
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
    KVNProgress* progress = dpGetProgress();
    bool older = writtenByOlderVersion(doc);
    for (int32_t i = 0; i < doc->pageCount; i++) {
        kvnErrorClear();
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) continue;
        if (kvnProgressCancelled(progress)) {
            dpPageFree(page);
            KVN_ERROR(KVN_ERR_CANCEL, "%s", "");
            return KVN_ERR_CANCEL;
        }
        int32_t edits = page->editCount;
        int rc = processPage(sz, page, older);
        if (!rc && edits == 0) page->editCount = 0;
        dpPageFree(page);
        if (rc) return rc;
    }
    kvnErrorClear();
    return 0;
}

// Step 12: unused resources of edited pages, resource pages, fonts.
int tidyFontsAndResources(SerialisationInfo* sz) {
    DPDOC* doc = sz->doc;
    KVNProgress* progress = dpGetProgress();
    kvnProgressMessage(progress, 1, "%s", "Tidying font resources...");
    if (dpGetTidyResources()) {
        for (int32_t i = 0; i < doc->pageCount; i++) {
            kvnErrorClear();
            DPPage* page = dpDocGetPage(doc, i);
            if (!page) {
                if (kvnErrorCode()) return kvnErrorCode();
                break;
            }
            kvnProgressMessagePercent(progress, 1, "Removing unused resource...", uint64_t(doc->pageCount), uint64_t(i));
            if (!dpGetDocStylesActive()) removeKey(page->resources, "Para");
            if (page->editCount != 0) {
                int32_t edits = page->editCount;
                dpPageParse(page);
                page->editCount = edits;
                dpPageRemoveRedundantResources(page->resources, page);
            }
            dpPageFree(page);
        }
        if (doc->resourcePages)
            if (int rc = dpDocDropResourcePages(doc)) return rc;
    }
    kvnProgressMessage(progress, 1, "%s", "");
    if (sz->fontsUntouched) return 0;
    kvnErrorClear();
    if (dpGetUnembedFonts()) return dpDocUnembedFonts(doc);
    if (!dpGetSubsetFonts()) return 0;
    if (int rc = dpDocSubsetFonts(doc, sz->hasResourcePages)) return rc;
    return dpGetPDFAMode() ? dpDocConvertFontsToPDFA(doc) : 0;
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

// Engine settings one save changes, put back on every way out.
struct SavedSettings {
    int optimise = dpGetOptimiseSave();
    int tidy = dpGetTidyResources();
    int styles = dpGetDocStylesActive();
    ~SavedSettings() {
        dpSetOptimiseSave(optimise);
        dpSetTidyResources(tidy);
        dpSetDocStylesActive(styles);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The save

int szSwapFontNames(DPDOC* doc) {
    if (!doc || !doc->pendingRenames) return 0;
    auto* list = static_cast<DPFontRename*>(kvnBufferGetData(doc->pendingRenames));
    for (int32_t i = 0; i < doc->pendingRenameCount; i++) {
        DPFontRename& entry = list[i];
        if (!entry.font) continue;
        DPObj* base = dpDocResolve(doc, dpDictRawValue(entry.font, "BaseFont"));
        std::string old = base && base->type == DP_NAME && base->u.name ? base->u.name->text : "";
        DPObj* fd = dpDocResolve(doc, dpDictRawValue(entry.font, "FontDescriptor"));
        DPDict* descriptor = fd && fd->type == DP_DICT ? fd->u.dict : nullptr;
        for (DPDict* d : {entry.font, descriptor}) {
            if (!d) continue;
            const char* key = d == entry.font ? "BaseFont" : "FontName";
            if (entry.name[0]) {
                if (int rc = dpDictPutNameStr(d, key, entry.name)) return rc;
            } else {
                removeKey(d, key);
            }
        }
        snprintf(entry.name, sizeof entry.name, "%s", old.c_str());
    }
    return 0;
}

int szWriteDocument(SerialisationInfo* sz) {
    if (!sz) return currentError(KVN_ERR_NO_SUCH_OBJECT);
    DPDOC* doc = sz->doc;
    if (!doc) {
        szFree(sz);
        return 0;
    }
    KVNProgress* progress = dpGetProgress();
    SavedSettings settings;
    int32_t repairDone = doc->noRepair;
    if (doc->pageCount > kOptimisePageLimit) {
        kvnDebug(__FILE__, __LINE__, "Disabling optimisation due to PDF page count (>%d)\n", int(kOptimisePageLimit));
        dpSetOptimiseSave(0);
        dpSetTidyResources(0);
    }
    dpDocClearObjFlags(doc);

    auto fail = [sz](int rc) {
        KeptError kept;
        kept.keep();
        szFree(sz);
        return kept.record(rc);
    };
    if (dpGetPDFAMode()) {
        if (int rc = dpDocConvertToPDFA(doc, sz->renderCallback, sz->inlineImageCallback, sz->callbackUser))
            return fail(rc);
        kvnErrorClear();
        if (sz->pdfaHook && sz->pdfaHook(doc)) return fail(currentError(KVN_ERR_INTERNAL));
    }
    if (!sz->collectionMember) {
        DPDOC* parent = dpDocGetCollectionParent(doc);
        DPDOC* collection = parent ? parent : doc->collection && doc->collectionCount > 0 ? doc : nullptr;
        if (collection) {
            char path[sizeof sz->path];
            snprintf(path, sizeof path, "%s", sz->path);
            DPTLineBuilder* builder = sz->builder;
            int options[4] = {sz->pagesUntouched, sz->keepEdits, sz->fontsUntouched, sz->hasResourcePages};
            szFree(sz);
            return dpDocSerialiseCollection(path, collection, options[0], options[1], options[2], options[3], builder);
        }
    }
    kvnErrorClear();
    if (!dpGetPDFAMode()) removePDFAOutputIntent(doc);
    if (int rc = szPrepareEncryption(doc)) return fail(rc);
    if (dpGetFinalSave()) {
        dpDocLoadDocUid(doc);
        dpDocLoadTargetLang(doc);
        if (doc->catalogue) removeKey(doc->catalogue, "Tarvo");
    } else {
        dpDocWriteGridSettings(doc);
    }
    kvnErrorClear();
    if (int rc = szSwapFontNames(doc)) return fail(rc);

    // From here on a failure swaps the font names back.
    auto failSwapped = [&fail, doc](int rc) {
        KeptError kept;
        kept.keep();
        szSwapFontNames(doc);
        KVN_ERROR(kept.code ? kept.code : rc, "%s", kept.text);
        return fail(rc);
    };
    if (doc->pageTreeChanged) {
        int rc = dpDocFlattenPageTree(doc, 1);
        if (!rc) rc = dpDocRebuildPageTreeRoot(doc);
        if (rc) return failSwapped(rc);
    }
    if (widgetsAdded(doc))
        if (int rc = dpAcroFormAddWidget(doc)) return failSwapped(rc);

    bool pagesProcessed = !sz->pagesUntouched;
    if (pagesProcessed) {
        if (!sz->keepEdits)
            if (int rc = tidyFontsAndResources(sz)) return failSwapped(rc);
        kvnProgressMessage(progress, 3, "%s", "");
        int formAppearance = dpGetFormAppearanceMode();
        dpSetFormAppearanceMode(0);
        int rc = pageLoop(sz);
        dpSetFormAppearanceMode(formAppearance);
        if (!rc) {
            if (sz->keepEdits) {
                DPObj one;
                dpObjSetInt(1, &one);
                for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
                    if (DPPage* page = doc->pages[i]; page && page->editCount)
                        rc = rc ? rc : dpDictPut(page->pageDict, dpNameCreate("EditedPage"), &one);
            } else {
                rc = dpDocUpdateFontMaps(doc);
            }
        }
        if (rc) return failSwapped(rc);
    }
    kvnProgressMessage(progress, 1, "%s", "");
    dpDocRemovePerms(doc);
    kvnErrorClear();

    if (pagesProcessed && !sz->keepEdits && dpGetOptimiseSave()) {
        doc->noRepair = 1;
        int rc = dpDocHideCleanUp(doc);
        doc->noRepair = repairDone;
        if (rc) {
            KeptError kept;
            kept.keep();
            dpDocRestoreCleanUp(doc);
            KVN_ERROR(kept.code ? kept.code : rc, "%s", kept.text);
            return failSwapped(rc);
        }
    }

    doc->noRepair = 1;
    int keepEdits = sz->keepEdits;
    if (!addTarvoCreator(sz, nullptr, doc)) {
        KeptError kept;
        kept.keep();
        doc->noRepair = repairDone;
        dpDocRestoreCleanUp(doc);
        szSwapFontNames(doc);
        return kept.record(KVN_ERR_WRITE_FAILED);
    }
    KeptError loopError;
    for (int32_t i = 0; i < sz->objectCount; i++) {
        DPObjId id = dpXRefGetIdAt(doc, i);
        if (!id) continue;
        if (int rc = szWriteObject(sz, id)) {
            loopError.keep();
            if (!loopError.code) loopError.code = rc;
            break;
        }
    }
    if (loopError.code) sz->failed = 1;
    int finished = szFinish(sz, keepEdits || loopError.code);
    doc->noRepair = repairDone;
    kvnProgressMessage(progress, 0, "%s", "");

    bool saved = !loopError.code && !finished;
    if (!keepEdits && saved) {
        for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
            if (DPPage* page = doc->pages[i]) page->editCount = 0;
        if (doc->fontList) dpFontListDestroy(doc->fontList, doc->fontListCount);
        doc->fontList = nullptr;
        doc->fontListCount = 0;
    }
    KeptError finishError;
    finishError.keep();
    int swapped = szSwapFontNames(doc);
    showGalleyStyles(doc);
    if (loopError.code) return loopError.record(loopError.code);
    if (finished) return finishError.record(finished);
    if (swapped) return swapped;
    if (kvnProgressCancelled(progress)) return KVN_ERR_CANCEL;
    kvnErrorClear();
    return 0;
}

int dpDocSerialise(const char* path, DPDOC* doc, int pagesUntouched, int keepEdits, int fontsUntouched,
                   int hasResourcePages, DPTLineBuilder* builder, int collectionMember) {
    if (!doc) return 0;
    SerialisationInfo* sz = szCreate(path, doc);
    if (!sz) return currentError(KVN_ERR_OPEN_FAILED);
    szSetOptions(sz, pagesUntouched, keepEdits, fontsUntouched, hasResourcePages, collectionMember);
    szSetCallbacks(sz, builder, nullptr, nullptr, nullptr, nullptr);
    doc->exporting = keepEdits;
    int rc = szWriteDocument(sz);
    doc->exporting = 0;
    return rc;
}
