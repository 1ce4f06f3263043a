// Deflate of the zip writer: zlib's raw deflate at level 8 (window bits -15,
// memory level 8, default strategy), one stream per writer reset per entry,
// fed through the writer's read path and emptied from its transfer buffer.
#include <zlib.h>

#include <cstdlib>

#include "global/zip/kvnzippriv.h"

struct KVNDeflateState {
    z_stream z;
    uint8_t in[65536];
};

namespace {

constexpr int kLevel = 8;

// Sends the filled part of the transfer buffer; false on a short write.
bool flushOutput(KVNZipWriter* w, KVNDeflateState* s) {
    size_t n = KVN_ZIP_BUFFER - s->z.avail_out;
    s->z.next_out = w->buffer;
    s->z.avail_out = KVN_ZIP_BUFFER;
    return n == 0 || kvnZipWrite(w, w->buffer, n) == n;
}

}  // namespace

void kvnZipDeflateFree(KVNDeflateState* state) {
    if (!state) return;
    deflateEnd(&state->z);
    free(state);
}

bool kvnZipDeflateEntry(KVNZipWriter* w, KVNZipEntry* entry) {
    KVNDeflateState* s = w->deflater;
    if (!s) {
        s = static_cast<KVNDeflateState*>(calloc(1, sizeof *s));
        if (!s) return false;
        if (deflateInit2(&s->z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            free(s);
            return false;
        }
        w->deflater = s;
    } else if (deflateReset(&s->z) != Z_OK) {
        return false;
    }
    // Level 8 is a "maximum" level in the zip flag word.
    entry->flags |= 2;
    z_stream& z = s->z;
    z.next_out = w->buffer;
    z.avail_out = KVN_ZIP_BUFFER;
    bool atEnd = false;
    for (;;) {
        if (z.avail_in == 0 && !atEnd) {
            size_t n = kvnZipReadInput(w, s->in, sizeof s->in);
            z.next_in = s->in;
            z.avail_in = uInt(n);
            atEnd = n == 0;
        }
        int rc = deflate(&z, atEnd ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
        if ((z.avail_out == 0 || rc == Z_STREAM_END) && !flushOutput(w, s)) return false;
        if (rc == Z_STREAM_END) break;
    }
    w->entryWritten = z.total_out;
    return true;
}
