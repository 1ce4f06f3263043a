// Page content streams: the files the engine writes are turned into
// Flate-compressed stream objects here; the rebuilding of a page's content
// stream is the content-stream writer's (dpd/write/dppagewrite.cpp).
#include "dpd/content/dppagestream.h"
#include "dpd/syntax/dpentry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/zip/flate.h"

namespace {

constexpr int kMoveAttempts = 100;

// Puts the compressed file in the source's place, or under a new temporary
// name when that cannot be done; 0 or error 16.
int moveIntoPlace(char* path, size_t capacity, const char* compressed, const char* caller) {
    if (kvnFileMove(path, compressed) == 0) return 0;
    int lastError = errno;
    for (int attempt = 1; attempt < kMoveAttempts; attempt++) {
        char fresh[KVN_PATH_SIZE];
        if (kvnTempFile(fresh) != 0 || strlen(fresh) >= capacity) {
            kvnDeleteFile(compressed);
            return KVN_FAIL(KVN_ERR_CREATE_FAILED, "temporary file (rename failed) [%s:%s]", caller, "_compressFile");
        }
        snprintf(path, capacity, "%s", fresh);
        if (kvnFileMove(path, compressed) == 0) return 0;
        lastError = errno;
        kvnDeleteFile(path);
    }
    kvnDeleteFile(compressed);
    return KVN_FAIL(KVN_ERR_CREATE_FAILED, "temporary files (tried %d times). Last Error: %s(%d). [%s:%s]",
                    kMoveAttempts, strerror(lastError), lastError, caller, "_compressFile");
}

}  // namespace

DPStream* _compressFile(DPDOC* doc, char* path, size_t pathCapacity, DPStream* stream, const char* caller) {
    if (!doc || !path) return nullptr;
    if (!caller) caller = "";
    char compressed[KVN_PATH_SIZE];
    if (kvnTempFile(compressed) != 0) {
        KVN_ERROR(KVN_ERR_CREATE_FAILED, "unable to create temporary file [%s:%s]", caller, "_compressFile");
        return nullptr;
    }
    if (deflateFileNew2(path, compressed) != 0) {
        kvnDeleteFile(compressed);
        return nullptr;
    }
    if (kvnDeleteFile(path) == -1) {
        KVN_ERROR(KVN_ERR_SYSTEM, "Unlink of '%s' failed: %s [%s:%s]", path, strerror(errno), caller,
                  "_compressFile");
        kvnDeleteFile(compressed);
        return nullptr;
    }
    // An empty source gives no compressed file, and no stream.
    if (kvnFileSize(compressed) <= 0) {
        kvnErrorTolerate("an empty source gives no stream, which is no failure");
        kvnDeleteFile(compressed);
        return nullptr;
    }
    if (moveIntoPlace(path, pathCapacity, compressed, caller)) return nullptr;
    return dpStreamLoadFromFile(doc, path, stream);
}

int dpStreamMakeIndirect(DPDOC* doc, DPStream* stream) {
    if (!doc || !stream || dpStreamGetId(stream)) return 0;
    DPObj v{};
    v.type = DP_STREAM;
    v.u.stream = stream;
    DPObjId id = 0;
    if (!dpDocAddObj(doc, &v, &id)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

DPStream* dpStreamLoadFromFile(DPDOC* doc, const char* path, DPStream* stream) {
    if (!doc || !path) return nullptr;
    DPStream* s = stream ? stream : dpStreamCreate(doc, doc->arena);
    if (!s) return nullptr;
    if (!s->dict) {
        s->dict = dpDictCreate(doc);
        if (!s->dict) return nullptr;
    }
    if (!kvnFileExists(path)) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "'%s': %s", path, strerror(ENOENT));
        return nullptr;
    }
    int64_t size = kvnFileSize(path);
    if (dpDictPutInt(s->dict, "Length", int32_t(size)) || dpDictPutNameStr(s->dict, "Filter", "FlateDecode"))
        return nullptr;
    s->offset = 0;
    s->length = uint64_t(size);
    if (dpStreamOpenFile(doc, s, path)) return nullptr;
    if (!dpDictGetId(s->dict)) {
        DPObj v;
        v.type = DP_STREAM;
        v.u.raw = 0;
        v.u.stream = s;
        DPObjId id = 0;
        if (!dpDocAddObj(doc, &v, &id)) return nullptr;
    }
    dpStreamSetMarked(s, 1);
    return s;
}
