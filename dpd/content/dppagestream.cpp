// Page content streams: the files the engine writes are turned into
// Flate-compressed stream objects here; the rebuilding of a page's content
// stream is the content-stream writer's (dpd/write/dppagewrite.cpp).
#include "dpd/content/dppagestream.h"
#include "dpd/syntax/dpentry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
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

// Keys that describe how older data were stored: new Flate data of the
// engine's own would be misread through them.
constexpr const char* kOldDataKeys[] = {"DecodeParms", "DL", "F", "FFilter", "FDecodeParms"};

// The stream's dictionary (made when missing) says Length and FlateDecode
// and nothing of older data; 0 or the error code.
int describeFlate(DPDOC* doc, DPStream* s, uint64_t length) {
    if (!s->dict && !(s->dict = dpDictCreate(doc))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (length > uint64_t(INT32_MAX)) return KVN_FAIL(KVN_ERR_LIMIT, "Stream too long to write");
    if (int rc = dpDictPutInt(s->dict, "Length", int32_t(length))) return rc;
    if (int rc = dpDictPutNameStr(s->dict, "Filter", "FlateDecode")) return rc;
    for (const char* key : kOldDataKeys) dpDictRemoveKey(s->dict, key);
    return 0;
}

// Makes the stream an indirect object when its dictionary has no id yet and
// marks it as made by the engine; the stream, or none on failure.
DPStream* finishLoad(DPDOC* doc, DPStream* s) {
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
    if (!kvnFileExists(path)) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "'%s': %s", path, strerror(ENOENT));
        return nullptr;
    }
    int64_t size = kvnFileSize(path);
    if (describeFlate(doc, s, uint64_t(size))) return nullptr;
    s->offset = 0;
    s->length = uint64_t(size);
    if (dpStreamOpenFile(doc, s, path)) return nullptr;
    return finishLoad(doc, s);
}

DPStream* dpStreamLoadFromBytes(DPDOC* doc, const void* data, size_t length, DPStream* stream) {
    if (!doc || (!data && length)) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "dpStreamLoadFromBytes");
        return nullptr;
    }
    uint8_t* packed = nullptr;
    size_t packedLength = 0;
    if (deflateBytesAlloc(data, length, &packed, &packedLength)) return nullptr;
    KVNOwned<uint8_t, free> owned(packed);
    if (packedLength > DP_STREAM_MEMORY_MOST) {
        char path[KVN_PATH_SIZE];
        if (dpDocWriteTempFile(doc, packed, packedLength, path)) return nullptr;
        return dpStreamLoadFromFile(doc, path, stream);
    }
    // The feed owns its copy of the bytes from here on.
    DPSTRING* bytes = dpStringCreate(nullptr, packed, packedLength);
    DPFeed* source = bytes ? dpStringFeedCreate(bytes, 1) : nullptr;
    if (!source) {
        free(bytes);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpStreamLoadFromBytes");
        return nullptr;
    }
    DPStream* s = stream ? stream : dpStreamCreate(doc, doc->arena);
    if (!s || describeFlate(doc, s, packedLength)) {
        dpFeedFree(source);
        return nullptr;
    }
    // The old data's feeds (and any bytes they own) go now.
    dpStreamFreeFeeds(s);
    dpStreamSetFeed(s, source);
    s->offset = 0;
    s->length = packedLength;
    s->filtersPending = 1;
    return finishLoad(doc, s);
}
