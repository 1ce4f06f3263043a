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
#include "global/kvnscope.h"

namespace {

// Names both the input and the output buffer allocation, and the size limit error as well.
constexpr const char* kTag = "deflateFileNew2 input buffer";

}  // namespace

// Returns 0 on success and also for a missing or empty input, in which case the output file is not
// created or touched.
int deflateFileNew2(const char* input, const char* output) {
    int64_t size = kvnFileSize(input);
    if (size <= 0) {
        kvnErrorTolerate("a missing or empty input has nothing to compress");
        return 0;
    }
    // zlib counts one call's input in 32 bits.
    if (uint64_t(size) > 0x7fffffffu) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", kTag);
    KVNOwned<uint8_t, free> in(static_cast<uint8_t*>(kvnMalloc(size_t(size), kTag)));
    if (!in) return kvnErrorCode();
    FILE* f = kvnFOpen(input, "rb");
    if (!f) return kvnErrorCode();
    size_t got = fread(in.get(), 1, size_t(size), f);
    kvnFClose(f);
    // A short read also catches a file that shrank after its size was taken.
    if (got != size_t(size)) return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", "deflate read error");
    z_stream z;
    // Null allocator fields make zlib use its own default memory functions.
    memset(&z, 0, sizeof z);
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s", "deflate init error");
    // Ends the stream on the early returns that follow, until it is dismissed.
    KVNScopeExit endStream([&] { deflateEnd(&z); });
    uLong bound = deflateBound(&z, uLong(size));
    KVNOwned<uint8_t, free> out(static_cast<uint8_t*>(kvnMalloc(bound, kTag)));
    if (!out) return kvnErrorCode();
    z.next_in = in.get();
    z.avail_in = uInt(size);
    z.next_out = out.get();
    z.avail_out = uInt(bound);
    // One call can finish because the output buffer has the full bound; anything but Z_STREAM_END
    // means it did not.
    int rc = deflate(&z, Z_FINISH);
    // The input is no longer needed, so its memory goes before the file is written.
    in.reset();
    if (rc != Z_STREAM_END) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s", "deflate error");
    size_t produced = size_t(z.total_out);
    endStream.dismiss();  // ended here, where its result counts
    if (deflateEnd(&z) != Z_OK) return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", "deflate end error");
    FILE* o = kvnFOpen(output, "wb");
    if (!o) return kvnErrorCode();
    size_t written = fwrite(out.get(), 1, produced, o);
    out.reset();
    // The close comes first in the condition so that it runs even after a short write, and it can
    // report a failed flush.
    if (kvnFClose(o) != 0 || written != produced)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", "deflate write error");
    return 0;
}
