// Whole-file Flate compression: the input is read in one piece and deflated in
// one call into a buffer of zlib's bound for its size.
#include "global/flate.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/kvnerror.h"
#include "global/kvnfile.h"
#include "global/kvnmem.h"

namespace {

constexpr const char* kTag = "deflateFileNew2 input buffer";

int fail(int line, int code, const char* text) {
    kvnError("global/flate", line, code, "%s", text);
    return code;
}

}  // namespace

int deflateFileNew2(const char* input, const char* output) {
    int64_t size = kvnFileSize(input);
    if (size <= 0) {
        kvnErrorClear();
        return 0;
    }
    // zlib counts one call's input in 32 bits.
    if (uint64_t(size) > 0x7fffffffu) return fail(__LINE__, KVN_ERR_NO_MEMORY, kTag);
    auto* in = static_cast<uint8_t*>(kvnMalloc(size_t(size), kTag));
    if (!in) return kvnErrorCode();
    FILE* f = kvnFOpen(input, "rb");
    if (!f) {
        free(in);
        return kvnErrorCode();
    }
    size_t got = fread(in, 1, size_t(size), f);
    kvnFClose(f);
    if (got != size_t(size)) {
        free(in);
        return fail(__LINE__, KVN_ERR_READ_FAILED, "deflate read error");
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
        free(in);
        return fail(__LINE__, KVN_ERR_OPEN_FAILED, "deflate init error");
    }
    uLong bound = deflateBound(&z, uLong(size));
    auto* out = static_cast<uint8_t*>(kvnMalloc(bound, kTag));
    if (!out) {
        deflateEnd(&z);
        free(in);
        return kvnErrorCode();
    }
    z.next_in = in;
    z.avail_in = uInt(size);
    z.next_out = out;
    z.avail_out = uInt(bound);
    int rc = deflate(&z, Z_FINISH);
    free(in);
    if (rc != Z_STREAM_END) {
        deflateEnd(&z);
        free(out);
        return fail(__LINE__, KVN_ERR_OPEN_FAILED, "deflate error");
    }
    size_t produced = size_t(z.total_out);
    if (deflateEnd(&z) != Z_OK) {
        free(out);
        return fail(__LINE__, KVN_ERR_READ_FAILED, "deflate end error");
    }
    FILE* o = kvnFOpen(output, "wb");
    if (!o) {
        free(out);
        return kvnErrorCode();
    }
    size_t written = fwrite(out, 1, produced, o);
    free(out);
    if (kvnFClose(o) != 0 || written != produced) return fail(__LINE__, KVN_ERR_READ_FAILED, "deflate write error");
    return 0;
}
