/*
 * Picks a format's writer from a code and holds the file handling that the formats and the raw
 * outputs share. Pixels go to a temporary file beside the target, and closing decides between
 * renaming it over the target and unlinking it, so the target's name does not show a half-written
 * image. Separately, one process-wide hook table lets the Decode reader and the image feed call
 * the engine without including it.
 */
#include "global/image/kvnimage.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/image/kvnbmp.h"
#include "global/image/kvnjpeg.h"
#include "global/image/kvnpng.h"
#include "global/image/kvntiff.h"
#include "global/io/kvnfile.h"

namespace {

const KVNImageEngineHooks* gEngineHooks = nullptr;

}  // namespace

KVNImageStream* kvnImageStreamCreate(int32_t formatCode, const char* path) {
    if (!path) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "No path for the image stream");
        return nullptr;
    }
    // A longer path would have to be cut, which could name another file.
    if (strlen(path) >= KVN_PATH_SIZE) {
        KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long");
        return nullptr;
    }
    // Bits outside the mask are dropped before the choice, so 3 becomes 1 and gives JPEG, while 5
    // keeps two format bits and is refused.
    int32_t code = formatCode & 0x35;
    KVNImageStream* stream = nullptr;
    switch (code) {
    case KVN_IMAGE_JPEG: stream = kvnJPEGStreamCreate(); break;
    case KVN_IMAGE_TIFF: stream = kvnTIFFStreamCreate(); break;
    case KVN_IMAGE_PNG: stream = kvnPNGStreamCreate(); break;
    case KVN_IMAGE_BMP: stream = kvnBMPStreamCreate(); break;
    default: KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Unknown output format"); return nullptr;
    }
    if (!stream) return nullptr;
    stream->format = uint8_t(code);
    snprintf(stream->path, sizeof stream->path, "%s", path);
    return stream;
}

void kvnImageStreamSetInvertBilevel(KVNImageStream* stream) {
    if (stream) stream->invertBilevel = 1;
}

void kvnImageStreamSetQuality(KVNImageStream* stream, int32_t quality) {
    if (stream) stream->quality = quality;
}

void kvnImageStreamFree(KVNImageStream* stream) {
    if (stream && stream->free) stream->free(stream);
}

FILE* kvnImageStreamCreateFile(KVNImageStream* stream) {
    FILE* f = kvnTempFileBeside(stream->path, stream->tempPath);
    if (!f) stream->tempPath[0] = 0;
    return f;
}

// Missing rows or an earlier failed write do not change the answer: it stays 0 and only the
// temporary file goes. A nonzero answer comes from the close or the rename.
int kvnImageStreamCommit(KVNImageStream* stream) {
    int rc = 0;
    if (stream->file) {
        // fclose flushes the last buffered bytes, so a full disk may show up only here; after an
        // earlier failure no second error is recorded.
        if (fclose(stream->file) != 0 && !stream->failed) {
            rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Write failed: %s", strerror(errno));
        }
        stream->file = nullptr;
    }
    if (!stream->tempPath[0]) return rc;
    // Only a complete image replaces the target.
    bool complete =
        rc == 0 && !stream->failed && stream->height > 0 && stream->rowCount >= stream->height;
    if (complete && rename(stream->tempPath, stream->path) != 0) {
        rc = KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot create file '%s': %s", stream->path,
                      strerror(errno));
        complete = false;
    }
    if (!complete) unlink(stream->tempPath);
    // The empty name makes a second call return early instead of touching the target again.
    stream->tempPath[0] = 0;
    return rc;
}

FILE* kvnImageOutputOpen(const char* path, char* tempPath) {
    FILE* f = kvnTempFileBeside(path, tempPath);
    if (!f) KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(errno), path);
    return f;
}

int kvnImageOutputClose(FILE* file, const char* tempPath, const char* path, int rc) {
    // The file is closed whatever rc holds, and an rc that is already nonzero is kept, so the
    // first error reaches the caller.
    if (fclose(file) != 0 && rc == 0) {
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Write failed: %s", strerror(errno));
    }
    if (rc == 0 && rename(tempPath, path) != 0) {
        rc = KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot create file '%s': %s", path, strerror(errno));
    }
    if (rc != 0) unlink(tempPath);
    return rc;
}

const KVNImageEngineHooks* kvnSetImageEngineHooks(const KVNImageEngineHooks* hooks) {
    const KVNImageEngineHooks* previous = gEngineHooks;
    gEngineHooks = hooks;
    return previous;
}

const KVNImageEngineHooks* kvnImageEngineHooks() { return gEngineHooks; }

void kvnImageReadDecodeArray(DPVisObj* image, DPDict* dict) {
    if (!gEngineHooks || !gEngineHooks->decodeOf || !gEngineHooks->lookupDecode) return;
    KVNDecodeValues* info = gEngineHooks->decodeOf(image);
    if (!info || info->present) return;
    KVNDecodeElement elements[30];
    int32_t count = gEngineHooks->lookupDecode(dict, elements, 30);
    if (count < 0) {
        info->present = 0;
        return;
    }
    // count is the array's full length and may exceed 30, so both bounds are needed. An empty
    // array stores nothing yet still sets the flag.
    for (int32_t i = 0; i < count && i < 30; i++) {
        if (elements[i].kind == 1 || elements[i].kind == 2) info->values[i] = elements[i].value;
    }
    info->present = 1;
}
