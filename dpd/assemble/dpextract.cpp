// Page extraction into a new file.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "dpd/assemble/dppagefiles.h"
#include "dpd/annot/dppagelinks.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dplinkcopy.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dpresdict.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"

namespace {

// The type tag tells the rest of the file that nothing is stored: saved Contents slots, old
// entries and copied values are all tested against DP_NULL, while the zeroed union keeps the
// unused part defined.
DPObj nullValue() {
    DPObj v;
    v.type = DP_NULL;
    v.u.raw = 0;
    return v;
}

// The id a font entry names (its object), or its dictionary's.
bool sameFont(DPDOC* doc, DPObj* a, DPObj* b) {
    // Two references are compared by object number, without loading either object. When one side
    // is direct, both are resolved and the dictionary pointers compared. mergeFonts checks
    // beforehand that each side resolves to a dictionary, so two nulls never count as the same
    // font here.
    if (a->type == DP_REF && b->type == DP_REF) return a->u.id == b->u.id;
    return dpObjAsDict(dpDocResolve(doc, a)) == dpObjAsDict(dpDocResolve(doc, b));
}

// The page's font resources with the extra fonts added: an extra font the
// page already holds is skipped; a name taken becomes "font%d".
int mergeFonts(DPDOC* doc, DPDict* merged, DPDict* pageFonts, DPDict* extra) {
    // The callbacks capture nothing, so their state travels through the user pointer. A callback
    // stops the walk by returning 1, and rc tells the caller whether it stopped on an error. The
    // counter starts at the number of extra fonts and is not reset between clashes: with 3 extra
    // fonts the first clash tries "font3", the next name tried is "font4".
    struct Walk {
        DPDOC* doc;
        DPDict* merged;
        DPDict* pageFonts;
        int32_t counter;
        int rc;
    } w{doc, merged, pageFonts, dpDictCount(extra), 0};
    dpDictEnumContents(
        extra,
        [](const char* key, DPObj* value, void* user) {
            auto* w = static_cast<Walk*>(user);
            // An extra entry that does not resolve to a dictionary is passed over, whereas the
            // same defect among the page's own fonts fails the whole merge below.
            if (!dpObjAsDict(dpDocResolve(w->doc, value))) return 0;
            struct Find {
                DPDOC* doc;
                DPObj* value;
                bool found;
                int rc;
            } f{w->doc, value, false, 0};
            // The search runs over the page's original fonts, not over merged, so an extra font is
            // compared with what the page held before and not with extras added earlier in this
            // walk.
            dpDictEnumContents(
                w->pageFonts,
                [](const char*, DPObj* v, void* user) {
                    auto* f = static_cast<Find*>(user);
                    if (!dpObjAsDict(dpDocResolve(f->doc, v))) {
                        f->rc = KVN_FAIL(KVN_ERR_TYPE_CHECK,
                                         "Expected a font dict for enumFontNameExists");
                        return 1;
                    }
                    f->found = sameFont(f->doc, v, f->value);
                    return f->found ? 1 : 0;
                },
                &f);
            // The inner walk's error has to be moved to the outer state before found is looked at,
            // since a failed search leaves found false and would otherwise add the font.
            if ((w->rc = f.rc)) return 1;
            if (f.found) return 0;
            std::string name = key;
            // The name is tested against merged, which holds the page's fonts and the extras
            // already added, so neither kind is overwritten. The loop repeats because a generated
            // name can be taken too.
            while (dpDictRawValue(w->merged, name.c_str()))
                name = "font" + std::to_string(w->counter++);
            w->rc = dpDictPutValue(w->merged, name.c_str(), value);
            return w->rc ? 1 : 0;
        },
        &w);
    return w.rc;
}

// One page copied with its extra fonts and without its annotations as asked;
// the source page gets its /Font and /Annots back.
int copyPage(DPDOC* src, DPDOC* dst, DPPage* page, int annotMode, DPDict* extraFonts) {
    // The substitutes must be in the source page's dictionaries while dpDocCopyPageToDoc reads
    // them, so the old values are kept here and put back by the exit block, on success and on each
    // early return alike.
    DPObj oldFont = nullValue(), oldAnnots = nullValue();
    bool hadFont = false, hadAnnots = false;
    DPDict* resources = page->resources;
    KVN_ON_EXIT {
        KVNErrorKeeper kept;
        if (extraFonts && resources) {
            // A page that had no Font entry must end without one, so the merged dictionary is
            // removed rather than replaced by a null value.
            if (hadFont)
                dpDictPutValue(resources, "Font", &oldFont);
            else
                dpDictRemoveKey(resources, "Font");
        }
        if (hadAnnots) dpDictPutValue(page->pageDict, "Annots", &oldAnnots);
    };
    if (extraFonts && resources) {
        // The raw value is kept, not the resolved dictionary, so that an entry that was a
        // reference goes back as the same reference.
        if (DPObj* f = dpDictRawValue(resources, "Font")) oldFont = *f, hadFont = true;
        DPDict* pageFonts = dpObjAsDict(dpDocResolve(src, &oldFont));
        // The merged dictionary is a new one: a Font dictionary may be shared by several pages
        // through a reference, and adding to it in place would change them too.
        DPDict* merged = dpDictCreate(src);
        if (!merged) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (pageFonts)
            if (int rc = dpDictCopyContents(merged, pageFonts)) return rc;
        if (int rc = mergeFonts(src, merged, pageFonts, extraFonts)) return rc;
        if (int rc = dpDictPutDict(resources, "Font", merged)) return rc;
    }
    // Modes 1 and 2 leave the annotations out of the copy; with another mode the Annots entry
    // stays and is copied with the page.
    if (annotMode == 1 || annotMode == 2) {
        if (DPObj* a = dpDictRawValue(page->pageDict, "Annots")) {
            oldAnnots = *a, hadAnnots = true;
            dpDictRemoveKey(page->pageDict, "Annots");
        }
    }
    return dpDocCopyPageToDoc(src, dst, page);
}

// The source's security and Encrypt dictionary given to the new document.
int copySecurity(DPDOC* src, DPDOC* dst) {
    // An unencrypted source leaves the new document's handlers untouched. Otherwise both the
    // working handler and the one used for saving get the source's settings, and then the Encrypt
    // dictionary is copied and its new object number entered in both.
    if (!src->security.encrypted) return 0;
    DPSecurityHandler h = src->security;
    h.xrefStreams = nullptr;  // the source's own bookkeeping
    h.xrefStreamCount = 0;
    // The source's object number means nothing in the new document; it stays 0 until the copied
    // dictionary has been registered there.
    h.encryptObject = 0;
    dst->security = h;
    dst->saveSecurity = h;
    DPDict* encrypt = dpDocGetEncryptDict(src);
    if (!encrypt) return 0;
    // The file key depends on the first element of the file identifier: the copy
    // keeps the source's, so that O, U and the key agree.
    if (!dst->xref->trailer && !(dst->xref->trailer = dpDictCreate(dst)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (DPObj* id = dpDictRawValue(dpDocGetTrailer(src), "ID")) {
        DPObj idCopy;
        if (int rc = dpObjDeepCopy(dst, src, id, &idCopy, 0)) return rc;
        if (int rc = dpDictPutValue(dst->xref->trailer, "ID", &idCopy)) return rc;
    }
    // The dictionary is wrapped in a value because dpObjDeepCopy works on values, not on bare
    // dictionaries.
    DPObj v = nullValue(), copy;
    v.type = DP_DICT;
    v.u.dict = encrypt;
    if (int rc = dpObjDeepCopy(dst, src, &v, &copy, 0)) return rc;
    DPDict* made = dpObjAsDict(&copy);
    // Registration comes first because the id used in the next steps, for the cross-reference data
    // and both handlers, is read back from the registered dictionary.
    if (!made || !dpDocRegisterDict(dst, made)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpXRefSetEncryptId(dst->xref, dpDictGetId(made));
    dst->security.encryptObject = dst->saveSecurity.encryptObject =
        dpObjIdNumber(dpDictGetId(made));
    h = DPSecurityHandler{};
    return 0;
}

// The form fields whose widgets are on the extracted pages, with the rest of
// the source's AcroForm, so that the widgets keep their fields' values.
int copyAcroForm(DPDOC* src, DPDOC* dst, int32_t first, int32_t count) {
    // The result is built in three steps: collect the ids of the range's annotations, copy the
    // top-level fields that lead to one of them, then copy the form's other entries. It must run
    // while the source's import map exists.
    DPDict* form = dpDictValueDict(dpDocGetCatalog(src), "AcroForm");
    kvnErrorTolerate("a document without a form");
    if (!form) return 0;
    std::unordered_set<DPObjId> widgets;
    for (int32_t i = first; i < first + count; i++) {
        DPDict* page = dpDocGetPageDict(src, i);
        DPObj* annots = page ? dpDictValue(page, "Annots") : nullptr;
        // Annotations are matched by object id, so a direct dictionary in Annots has nothing to be
        // matched by and is left out.
        for (int32_t k = 0; annots && annots->type == DP_ARRAY && k < annots->u.array->count; k++)
            if (annots->u.array->vector[k].type == DP_REF)
                widgets.insert(annots->u.array->vector[k].u.id);
    }
    kvnErrorTolerate("pages without annotations");
    // A field is kept when it, or one of its kids, is a widget of those pages.
    auto onPages = [&](DPObjId field) {
        std::unordered_set<DPObjId> seen;
        std::vector<DPObjId> todo{field};
        while (!todo.empty() && seen.size() < 100000) {
            DPObjId id = todo.back();
            todo.pop_back();
            if (!seen.insert(id).second) continue;
            if (widgets.count(id)) return true;
            DPObj* kids = dpDictValue(dpObjAsDict(dpDocGetObj(src, id)), "Kids");
            for (int32_t k = 0; kids && kids->type == DP_ARRAY && k < kids->u.array->count; k++)
                if (kids->u.array->vector[k].type == DP_REF)
                    todo.push_back(kids->u.array->vector[k].u.id);
        }
        return false;
    };
    DPDict* made = dpDictCreate(dst);
    DPArray* fields = made ? dpArrayCreateInArena(dst, 4, dst->arena) : nullptr;
    if (!fields) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The array is created with room for four elements; its count is set to zero so that appending
    // starts at the front.
    fields->count = 0;
    DPObj* list = dpDictValue(form, "Fields");
    for (int32_t k = 0; list && list->type == DP_ARRAY && k < list->u.array->count; k++) {
        DPObj* f = &list->u.array->vector[k];
        if (f->type != DP_REF || !onPages(f->u.id)) continue;
        DPObj copy;
        if (int rc = dpObjDeepCopy(dst, src, f, &copy, 0)) return rc;
        // A field whose copy came out as null is dropped, so the new list gets no null entries.
        if (copy.type != DP_NULL)
            if (int rc = dpArrayAppend(fields, &copy)) return rc;
    }
    // Without a kept field the new document gets no AcroForm at all, not one with an empty list.
    if (fields->count == 0) return 0;
    struct Walk {
        DPDOC *src, *dst;
        DPDict* made;
        int rc;
    } w{src, dst, made, 0};
    dpDictEnumContents(
        form,
        [](const char* key, DPObj* v, void* user) {
            auto* w = static_cast<Walk*>(user);
            // The source's full list must not be copied: it would bring in fields of pages left
            // behind. The filtered list is put in after the walk.
            if (strcmp(key, "Fields") == 0) return 0;
            DPObj copy;
            if ((w->rc = dpObjDeepCopy(w->dst, w->src, v, &copy, 0))) return 1;
            if (copy.type != DP_NULL) w->rc = dpDictPutValue(w->made, key, &copy);
            return w->rc ? 1 : 0;
        },
        &w);
    if (w.rc) return w.rc;
    DPObj v;
    if (int rc = dpDictPutValue(made, "Fields", dpObjSetArray(fields, &v))) return rc;
    return dpDictPutDict(dpDocGetCatalog(dst), "AcroForm", made);
}

// Saves through a temporary file and the PDF/A output mode: the mode the
// engine had is restored whatever the outcome.
int savePDFA(DPDOC* doc, const char* path, int exportOption, DPTLineBuilder* hook) {
    // Two passes are made: the document is written to a temporary file, then that file is opened
    // and written to path with the PDF/A mode on. The export option is applied in the first pass
    // only. The exit blocks run in reverse order, so the mode is restored and the reopened
    // document freed before its file is deleted.
    char tmp[KVN_PATH_SIZE];
    if (kvnTempFile(tmp)) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    KVN_ON_EXIT { kvnDeleteFile(tmp); };
    if (int rc = dpDocSerialise(tmp, doc, 0, 1, exportOption, 0, hook, 0)) return rc;
    DPDOC* again = dpDocOpen(tmp, nullptr, 0);
    if (!again) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    KVN_ON_EXIT { dpDocFree(again); };
    int previous = dpGetPDFAMode();
    dpSetPDFAMode(1);
    KVN_ON_EXIT { dpSetPDFAMode(previous); };
    return dpDocSerialise(path, again, 0, 0, 0, 0, hook, 0);
}

}  // namespace

// One matching intent is enough. The test looks for "PDFA" anywhere in the S name and ignores
// case, so a name such as GTS_PDFA1 matches.
bool dpDocHasPDFAOutputIntent(DPDOC* doc) {
    DPDict* cat = doc ? dpDocGetCatalog(doc) : nullptr;
    DPObj* intents = cat ? dpDictValue(cat, "OutputIntents") : nullptr;
    kvnErrorTolerate("a document without output intents");
    if (!intents || intents->type != DP_ARRAY || !intents->u.array) return false;
    for (int32_t i = 0; i < intents->u.array->count; i++) {
        DPDict* d = dpObjAsDict(dpDocResolve(doc, &intents->u.array->vector[i]));
        DPObj* s = d ? dpDictValue(d, "S") : nullptr;
        if (s && s->type == DP_NAME && s->u.name && strcasestr(dpNameGetStr(s->u.name), "PDFA"))
            return true;
    }
    return false;
}

// Turns the page's display list into a new content stream and points Contents at it. The old
// Contents value goes to saved[slot], from which dpDocRestorePageContents can undo the change; a
// null saved makes the change permanent. The exporting flag, Annots and the appearance mode are
// put back on each way out.
int dpDocRebuildPageContents(DPDOC* doc, DPPage* page, int annotMode, DPObj* saved, int32_t slot,
                             DPTLineBuilder* hook) {
    if (!doc || !page) return 0;
    int exporting = doc->exporting;
    doc->exporting = 1;
    KVN_ON_EXIT { doc->exporting = exporting; };
    DPObj* para = page->resources ? dpDictRawValue(page->resources, "ParaDict") : nullptr;
    // A page with a ParaDict but neither galleys nor a hook to build them keeps its stored
    // content, and that counts as success.
    if (para && !hook && !page->galleys) return 0;
    DPObj annots = nullValue();
    bool hadAnnots = false;
    int appearance = dpGetFormAppearanceMode();
    KVN_ON_EXIT {
        if (hadAnnots) dpDictPutValue(page->pageDict, "Annots", &annots);
        if (annotMode == 1 || annotMode == 2) dpSetFormAppearanceMode(appearance);
    };
    if (annotMode == 1 || annotMode == 2) {
        if (DPObj* a = dpDictRawValue(page->pageDict, "Annots")) annots = *a, hadAnnots = true;
        dpDictRemoveKey(page->pageDict, "Annots");
        dpSetFormAppearanceMode(0);
    }
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    // The status, not the pointer, tells failure: a null first object is a legitimate empty page.
    if (status) return status;
    // An empty display list of an edited page is written too: the page may
    // have had every object deleted.
    if (para && hook && hook->build && !page->galleys) {
        if (int rc = hook->build(hook->user, page->pageNum)) return rc;
        // The hook may have replaced the display list, so the first object is fetched again
        // instead of using the earlier pointer.
        first = dpPageGetFirstVisual(page, &status);
    }
    DPStream* stream = dpStreamCreate(doc, doc->arena);
    if (!stream || !(stream->dict = dpDictCreate(doc))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The content is written before anything of the page changes.
    if (int rc = dpFormCreateContentStream(page, first, stream)) return rc;
    // The new stream names resources (fonts of new text) through the page's
    // temporary map: they join its resources before the page is copied.
    if (page->resources)
        if (int rc = dpResDictTmpResFlush(page->resources)) return rc;
    DPObj v = nullValue();
    v.type = DP_STREAM;
    v.u.stream = stream;
    DPObjId id = 0;
    if (!dpDocAddObj(doc, &v, &id)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The slot is filled only once the new stream has its object id, so a failure earlier leaves
    // it null and the restore passes over this page.
    if (saved) {
        DPObj* contents = dpDictRawValue(page->pageDict, "Contents");
        saved[slot] = contents ? *contents : nullValue();
    }
    return dpDictPutRef(page->pageDict, "Contents", id);
}

void dpDocRestorePageContents(DPDOC* doc, int32_t first, int32_t count, DPObj* saved) {
    if (!doc || !saved) return;
    KVNErrorKeeper kept;
    for (int32_t i = 0; i < count; i++) {
        if (saved[i].type == DP_NULL) continue;
        DPPage* page = dpDocGetPage(doc, first + i);
        if (!page) continue;
        if (page->editCount) {
            // The object now under Contents is the one the rebuild added. Its id is read and the
            // object released and deleted before the entry is overwritten, as afterwards nothing
            // would lead to it.
            DPObj* now = dpDictRawValue(page->pageDict, "Contents");
            if (now && now->type == DP_REF) {
                dpDocFreeObj(doc, now->u.id);
                dpXRefDeleteObj(doc, now->u.id);
            }
            dpDictPutValue(page->pageDict, "Contents", &saved[i]);
        }
        dpPageFree(page);
    }
}

// The page is imported, appended to the new document's page list, and only then is its structure
// marked valid. The imported record is released here whatever the outcome, and the source's
// exporting flag returns to its former value.
int dpDocCopyPageToDoc(DPDOC* src, DPDOC* dst, DPPage* page) {
    if (!src || !dst || !page) return 0;
    int exporting = src->exporting;
    src->exporting = 1;
    KVN_ON_EXIT { src->exporting = exporting; };
    DPPage* copy = dpPageImport(dst, src, page, 1, 0);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(copy); };
    if (int rc = dpDocAppendPage(dst, copy)) return rc;
    return dpPageSetValidStructure(copy, 1);
}

namespace {

// Creator and Producer both get the given bytes, with an explicit length because the source's
// string may hold zero bytes. A null author removes the Author entry.
int resetInfo(DPDOC* doc, const void* creator, uint64_t length, const ichar* author) {
    DPDict* info = szInfoDict(doc);
    if (!info) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    if (int rc = dpDictPutBytes(info, "Creator", creator, length)) return rc;
    if (int rc = dpDictPutBytes(info, "Producer", creator, length)) return rc;
    if (int rc = dpDictSetCreationDate(info)) return rc;
    if (author) {
        // The text is written as UTF-16 with its byte order mark, high byte first: "Ab" becomes FE
        // FF 00 41 00 62, six bytes. Zero bytes are normal in it, which is why the size is passed
        // along.
        std::string bytes = "\xFE\xFF";
        for (const ichar* p = author; *p; p++) bytes += char(*p >> 8), bytes += char(*p & 0xff);
        if (int rc = dpDictPutBytes(info, "Author", bytes.data(), bytes.size())) return rc;
    } else {
        dpDictRemoveKey(info, "Author");
    }
    for (const char* key : {"Title", "Subject", "Keywords", "ModDate", "Trapped"})
        dpDictRemoveKey(info, key);
    return 0;
}

}  // namespace

int dpDocResetInfoForCopy(DPDOC* doc, const char* creator, const ichar* author) {
    if (!doc) return 0;
    return resetInfo(doc, creator ? creator : "", creator ? strlen(creator) : 0, author);
}

// Edited pages first get fresh content streams in the source, then the range is copied into a new
// document, which is written out. The source is changed on the way (contents, font names, links),
// and each change has an exit block that undoes it. These run in reverse order, so the links are
// turned back before the import map goes and the page contents come last.
int dpDocExtractPages(DPDOC* doc, const char* path, int32_t first, int32_t count, int annotMode,
                      int exportOption, DPTLineBuilder* hook, DPDict* extraFonts, uint32_t maxGID) {
    if (!doc || !path || count <= 0) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dpDocExtractPages");
    const int32_t pages = doc->pageCount;
    // The count is compared with what remains after first, because first + count could overflow.
    // With 10 pages and first 7, at most 3 pages are accepted.
    if (first < 0 || first >= pages || count > pages - first)
        return KVN_FAIL(KVN_ERR_RANGE, "Document only has %d pages\n", int(pages));
    std::vector<DPObj> saved(size_t(count), nullValue());
    bool restore = true;
    KVN_ON_EXIT {
        if (restore) dpDocRestorePageContents(doc, first, count, saved.data());
    };
    KVNProgress* progress = dpGetProgress();
    for (int32_t i = 0; i < count; i++) {
        DPPage* page = dpDocGetPage(doc, first + i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        // A page whose boxes, rotation or resources alone changed is written
        // from its stored streams: they still draw it.
        int rc = dpPageIsContentEdited(page)
                     ? dpDocRebuildPageContents(doc, page, annotMode, saved.data(), i, hook)
                     : 0;
        dpPageFree(page);
        if (rc) return rc;
    }
    kvnProgressMessage(progress, 1, "%s", "");

    DPDOC* out = dpDocNew();
    if (!out) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    KVN_ON_EXIT { dpDocFree(out); };
    out->showGuides = doc->showGuides;
    out->snapToGrid = doc->snapToGrid;
    out->showGrid = doc->showGrid;
    // A maxGID of zero leaves the new document's own limits in place.
    if (maxGID) out->maxGID = out->maxGIDRead = maxGID;

    if (int rc = szSwapFontNames(doc)) return rc;
    bool swapped = true;
    KVN_ON_EXIT {
        if (swapped) {
            KVNErrorKeeper kept;
            szSwapFontNames(doc);
        }
    };
    // Only the extracted pages are taken along: a link to another page
    // becomes null instead of a page copied outside the page tree.
    if (int rc = dpDocImportPagesRange(doc, first, first + count - 1)) return rc;
    KVN_ON_EXIT { dpDocFreeImportMap(doc); };
    // Links name their target pages by link ids while the pages travel; the
    // source gets its references (and loses the ids) back whatever happens.
    DPLinkIDsMade* made = dpLinkIDsMadeCreate();
    if (!made) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Registered before the links are converted, so that a conversion failing halfway is turned
    // back as well.
    KVN_ON_EXIT {
        KVNErrorKeeper kept;
        dpDocLinksFromPageIDs(doc, first, first + count);
        dpLinkIDsMadeFree(made);
    };
    if (int rc = dpDocLinksToPageIDsNoting(doc, first, first + count, made)) return rc;
    for (int32_t i = first; i < first + count; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        int rc = copyPage(doc, out, page, annotMode, extraFonts);
        dpPageFree(page);
        if (rc) return rc;
    }
    // The new document numbers its pages from 0, so source page first corresponds to its page 0.
    // This and the next step wait until the whole range is in, as a link may point to a later
    // page.
    if (int rc = dpDocLinksMakeNamedExplicit(out, 0, doc, first, count)) return rc;
    if (int rc = dpDocLinksFromPageIDs(out, 0, out->pageCount)) return rc;
    if (int rc = copyAcroForm(doc, out, first, count)) return rc;
    kvnProgressMessage(progress, 1, "%s", "");
    // The flag is cleared before the call, not after: calling again swaps the names back, so the
    // exit block must not run a second swap even when this one reports an error.
    swapped = false;
    if (int rc = szSwapFontNames(doc)) return rc;

    if (int rc = copySecurity(doc, out)) return rc;
    DPDict* info = szInfoDict(doc);
    DPObj* creator = info ? dpDictValue(info, "Creator") : nullptr;
    kvnErrorTolerate("a source without Info keeps the new document's own");
    // The source's Creator is carried over as both Creator and Producer. Passing no author means
    // the new file has no Author, and the title, subject and keywords go too.
    if (creator && creator->type == DP_STRING && creator->u.str)
        if (int rc = resetInfo(out, creator->u.str->bytes, creator->u.str->length, nullptr))
            return rc;
    if (dpDocHasPDFAOutputIntent(doc)) return savePDFA(out, path, exportOption, hook);
    return dpDocSerialise(path, out, 0, 1, exportOption, 0, hook, 0);
}
