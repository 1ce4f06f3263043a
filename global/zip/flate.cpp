// Flate compression: the input (a whole file, or bytes in memory) is
// deflated in one call into a buffer of zlib's bound for its size.
#include "global/zip/flate.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

constexpr const char* kTag = "deflate buffer";

}  // namespace

int deflateBytesAlloc(const void* input, size_t length, uint8_t** output, size_t* outLength) {
    if (output) *output = nullptr;
    if (outLength) *outLength = 0;
    if (!output || !outLength || (!input && length))
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "%s", "deflateBytesAlloc");
    // zlib counts one call's input in 32 bits.
    if (uint64_t(length) > 0x7fffffffu) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", kTag);
    z_stream z;
    memset(&z, 0, sizeof z);
    // The hash table and the pending buffer sized for the input: the full
    // ones (a quarter of a megabyte, mapped and cleared on every call) cost
    // milliseconds, more than compressing a short stream. The window stays
    // full, so the stream header is the usual one.
    int memLevel = 1;
    while (memLevel < 8 && (size_t(1) << (memLevel + 6)) < length) memLevel++;
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, memLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s", "deflate init error");
    KVNScopeExit endStream([&] { deflateEnd(&z); });
    uLong bound = deflateBound(&z, uLong(length));
    KVNOwned<uint8_t, free> out(static_cast<uint8_t*>(kvnMalloc(bound, kTag)));
    if (!out) return kvnErrorCode();
    static const uint8_t kNothing = 0;
    z.next_in = const_cast<Bytef*>(length ? static_cast<const Bytef*>(input) : &kNothing);
    z.avail_in = uInt(length);
    z.next_out = out.get();
    z.avail_out = uInt(bound);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s", "deflate error");
    size_t produced = size_t(z.total_out);
    endStream.dismiss();  // ended here, where its result counts
    if (deflateEnd(&z) != Z_OK) return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", "deflate end error");
    *output = out.release();
    *outLength = produced;
    return 0;
}

int deflateFileNew2(const char* input, const char* output) {
    // A missing or unreadable input is a failure, so the caller keeps its
    // file instead of replacing it by an empty one.
    FILE* f = kvnFOpen(input, "rb");
    if (!f) return kvnErrorCode();
    KVN_ON_EXIT { kvnFClose(f); };
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(errno), input);
    if (S_ISDIR(st.st_mode))
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(EISDIR), input);
    int64_t size = int64_t(st.st_size);
    if (size == 0) return 0;  // nothing to compress, no output
    // zlib counts one call's input in 32 bits.
    if (uint64_t(size) > 0x7fffffffu) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", kTag);
    KVNOwned<uint8_t, free> in(static_cast<uint8_t*>(kvnMalloc(size_t(size), kTag)));
    if (!in) return kvnErrorCode();
    size_t got = fread(in.get(), 1, size_t(size), f);
    if (got != size_t(size)) return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", "deflate read error");
    uint8_t* packed = nullptr;
    size_t produced = 0;
    if (int rc = deflateBytesAlloc(in.get(), size_t(size), &packed, &produced)) return rc;
    KVNOwned<uint8_t, free> out(packed);
    in.reset();
    FILE* o = kvnFOpen(output, "wb");
    if (!o) return kvnErrorCode();
    size_t written = fwrite(out.get(), 1, produced, o);
    out.reset();
    if (kvnFClose(o) != 0 || written != produced)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", "deflate write error");
    return 0;
}
