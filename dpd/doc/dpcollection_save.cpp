// Collections saved: edited member PDFs re-embedded, then the portfolio
// written as a collection save.
#include "dpd/doc/dpcollection.h"

#include <unistd.h>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpcollectionpriv.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"

namespace {

// The portfolio being saved: the writer must not hand its own save back.
DPDOC* gSaving = nullptr;

// Stream entries that describe the old data, not the new.
bool describesData(const char* key) {
    static const char* const kKeys[] = {"Length", "Filter", "DecodeParms", "DL", "F", "FFilter", "FDecodeParms"};
    for (const char* k : kKeys)
        if (strcmp(key, k) == 0) return true;
    return false;
}

struct CopyState {
    DPDict* to;
};

int copyEntry(const char* key, DPObj* value, void* user) {
    if (describesData(key)) return 0;
    return dpDictPutValue(static_cast<CopyState*>(user)->to, key, value);
}

// The file (a member PDF, consumed) as the new embedded stream of the entry:
// the old stream's own entries kept, /Params /Size the file's length and no
// stale /CheckSum; every /EF entry naming the old stream names the new one.
int reembed(DPDOC* doc, DPCollectionEntry* entry, char* path) {
    DPDict* ef = dpObjAsDict(dpDocDictValue(doc, entry->fileSpec, "EF"));
    DPObj* old = ef ? dpDocDictValue(doc, ef, "F") : nullptr;
    if (!old || old->type != DP_STREAM || !old->u.stream)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Unexpected embedded file type");
    DPStream* oldStream = old->u.stream;
    DPObjId oldId = dpStreamGetId(oldStream);
    int64_t size = kvnFileSize(path);
    if (size < 0 || size > INT32_MAX) return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read '%s'", path);

    DPStream* stream = dpStreamCreate(doc, doc->arena);
    if (!stream || !(stream->dict = dpDictCreate(doc))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    CopyState copy{stream->dict};
    if (int rc = dpDictEnumContents(oldStream->dict, copyEntry, &copy)) return kvnErrorOr(rc);
    DPDict* params = dpDictCreate(doc);
    if (!params) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (DPDict* oldParams = dpObjAsDict(dpDocDictValue(doc, oldStream->dict, "Params")))
        if (int rc = dpDictCopyContents(params, oldParams)) return rc;
    dpDictRemoveKey(params, "CheckSum");
    if (int rc = dpDictPutInt(params, "Size", int32_t(size))) return rc;
    if (int rc = dpDictPutDict(stream->dict, "Params", params)) return rc;

    char before[KVN_PATH_SIZE];
    snprintf(before, sizeof before, "%s", path);
    DPStream* made = _compressFile(doc, path, KVN_PATH_SIZE, stream, "szCollection");
    // The compressed data may have moved to another temporary name.
    if (strcmp(before, path) != 0) dpDocAddTempFile(doc, path);
    if (!made) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    DPObjId id = dpStreamGetId(made);
    if (int rc = dpDictPutRef(ef, "F", id)) return rc;
    for (int32_t i = 0; oldId && i < dpDictCount(ef); i++) {
        DPDictEntry* e = dpDictEntryAt(ef, i);
        DPObj* v = dpDictEntryValue(e);
        if (v && v->type == DP_REF && v->u.id == oldId) v->u.id = id;
    }
    return 0;
}

// The entry's member as a new file of its own (the PDF path stays as it is).
int memberFile(DPDOC* doc, DPCollectionEntry* entry, int headerFooter, const int options[4],
               DPTLineBuilder* builder, char* path) {
    if (headerFooter) return dpCollectionCopyToTemp(doc, entry->pdfPath, "pdf", path);
    int fd = dpCollectionMakeTempFile(doc, "pdf", path, KVN_PATH_SIZE);
    if (fd < 0) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    close(fd);
    return dpDocSerialise(path, entry->doc, options[0], options[1], options[2], options[3], builder, 1);
}

}  // namespace

int dpDocSaveCollection(const char* path, DPDOC* collection, int pagesUntouched, int keepEdits,
                        int fontsUntouched, int hasResourcePages, DPTLineBuilder* builder) {
    if (!collection) return 0;
    if (gSaving == collection)
        return KVN_FAIL(KVN_ERR_INTERNAL, "The collection save came back to itself");
    DPDict* names = dpObjAsDict(dpDocDictValue(collection, collection->catalogue, "Names"));
    if (!names || !dpObjAsDict(dpDocDictValue(collection, names, "EmbeddedFiles")))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No 'EmbeddedFiles' name tree");
    gSaving = collection;
    struct Reset {
        ~Reset() { gSaving = nullptr; }
    } reset;

    int options[4] = {pagesUntouched, keepEdits, fontsUntouched, hasResourcePages};
    int headerFooter = dpGetHeaderFooterMode();
    for (int32_t i = 0; i < collection->collectionCount; i++) {
        DPCollectionEntry* entry = &collection->collection[i];
        if (entry->kind != DP_COLLECTION_PDF) continue;
        if (!headerFooter && (!entry->isPDF || !entry->doc)) continue;
        char file[KVN_PATH_SIZE];
        if (int rc = memberFile(collection, entry, headerFooter, options, builder, file)) return kvnErrorOr(rc);
        if (int rc = reembed(collection, entry, file)) return kvnErrorOr(rc);
    }
    return dpDocSerialise(path, collection, pagesUntouched, keepEdits, fontsUntouched, hasResourcePages, builder, 1);
}
