// JBIG2Decode feed. JBIG2 images are decoded by an external program: the
// first reset writes the stream data and the JBIG2Globals data (an empty file
// when there are none) to temporary files, runs the configured decoder on
// them with an argument vector (no shell), and keeps its binary PBM output
// until the feed is freed; bytes are handed out inverted, since PBM's 1 is
// black and the image data's 1 is white.
#include "dpd/filter/dpjbig2feed.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_path.h"

namespace {

constexpr uint64_t kCopyBlock = 65536;

struct JBIG2Feed : DPFeed {
    DPStream* globals;
    uint8_t decoded;  // the output file exists
    char output[KVN_PATH_SIZE];
    FILE* file;
    int64_t dataStart;  // offset of the rows in the output file
    uint64_t dataSize;  // bytes of rows the header announces
    uint64_t position;  // rows bytes read
};

JBIG2Feed* asJbig2(DPFeed* f) { return static_cast<JBIG2Feed*>(f); }

int writeFailed(const char* path) {
    return KVN_FAIL(KVN_ERR_WRITE_FAILED, "'%s', '%s'", path, strerror(errno));
}

// Copies the feed to the file until it ends or a read yields nothing.
int dumpDataFeed(DPFeed* feed, const char* path) {
    FILE* out = fopen(path, "wb");
    if (!out) return writeFailed(path);
    auto* block = static_cast<uint8_t*>(kvnMalloc(kCopyBlock, "dumpDataFeed"));
    KVN_ON_EXIT { free(block); };
    bool ok = block != nullptr;
    while (ok && feed && !dpFeedEOF(feed)) {
        int64_t got = dpFeedRead(feed, block, kCopyBlock);
        if (got <= 0) break;
        ok = fwrite(block, 1, size_t(got), out) == size_t(got);
    }
    if (fclose(out) != 0) ok = false;
    if (!block) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return ok ? 0 : writeFailed(path);
}

// The next token of a PBM header: skips white space and comments.
bool pbmToken(FILE* f, char* out, size_t size) {
    int c = fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            c = fgetc(f);
        if (c != '#') break;
        while (c != EOF && c != '\n' && c != '\r') c = fgetc(f);
    }
    size_t n = 0;
    while (c != EOF && !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
                         c == '\f' || c == '#')) {
        if (n + 1 >= size) return false;
        out[n++] = char(c);
        c = fgetc(f);
    }
    out[n] = 0;
    // The single white space after the last header token is part of it.
    if (c == '#') ungetc(c, f);
    return n > 0;
}

bool pbmNumber(FILE* f, uint64_t* value) {
    char text[24];
    if (!pbmToken(f, text, sizeof text)) return false;
    char* end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (*end || errno || text[0] == '-' || v == 0 || v > (1u << 24)) return false;
    *value = v;
    return true;
}

// Opens the output past its header; its rows must be exactly what the
// header announces.
int openOutput(JBIG2Feed* f) {
    f->file = fopen(f->output, "rb");
    if (!f->file) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "'%s', '%s'", f->output, strerror(errno));
    char magic[4];
    uint64_t width = 0, height = 0;
    bool ok = pbmToken(f->file, magic, sizeof magic) && strcmp(magic, "P4") == 0 &&
              pbmNumber(f->file, &width) && pbmNumber(f->file, &height);
    long start = ok ? ftell(f->file) : -1;
    long end = -1;
    if (start >= 0 && fseek(f->file, 0, SEEK_END) == 0) end = ftell(f->file);
    uint64_t size = (width + 7) / 8 * height;
    if (!ok || start < 0 || end < start || uint64_t(end - start) != size ||
        fseek(f->file, start, SEEK_SET) != 0) {
        fclose(f->file);
        f->file = nullptr;
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "JBIG2 decoder output '%s' is not a PBM image",
                        f->output);
    }
    f->dataStart = start;
    f->dataSize = size;
    f->position = 0;
    return 0;
}

// Writes the inputs, runs the decoder and removes the inputs again.
int decode(JBIG2Feed* f) {
    const char* program = dpGetJBIG2Decoder();
    if (program[0] != '/' || access(program, X_OK) != 0)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "JBIG2 decoder '%s' cannot be run", program);
    char data[KVN_PATH_SIZE] = "", globals[KVN_PATH_SIZE] = "";
    KVN_ON_EXIT {
        if (data[0]) unlink(data);
        if (globals[0]) unlink(globals);
    };
    if (int rc = kvnTempFile(data)) return rc;
    if (int rc = dumpDataFeed(f->upstream, data)) return rc;
    if (int rc = kvnTempFile(globals)) return rc;
    if (f->globals) {
        if (int rc = dpStreamReset(f->globals)) return rc;
        int rc = dumpDataFeed(dpStreamGetFeed(f->globals), globals);
        dpStreamCloseFeeds(f->globals);
        if (rc) return rc;
    }
    if (int rc = kvnTempFile(f->output)) return rc;
    const char* argv[] = {program, "-t", "pbm", "-o", f->output, globals, data, nullptr};
    int status = kvnSystem(argv);
    if (status != 0) {
        unlink(f->output);
        f->output[0] = 0;
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Error (0x%x) decoding JBIG2 image", unsigned(status));
    }
    f->decoded = 1;
    return 0;
}

void closeOutput(JBIG2Feed* f) {
    if (f->file) fclose(f->file);
    f->file = nullptr;
}

int jbig2Reset(DPFeed* feed) {
    JBIG2Feed* f = asJbig2(feed);
    closeOutput(f);
    int rc = f->decoded ? 0 : decode(f);
    if (rc == 0) rc = openOutput(f);
    if (rc) feed->atEnd = 1;
    return rc;
}

int64_t jbig2Read(DPFeed* feed, void* buffer, uint64_t count) {
    JBIG2Feed* f = asJbig2(feed);
    if (!f->file) return -1;
    uint64_t want = std::min(count, f->dataSize - f->position);
    size_t got = want ? fread(buffer, 1, size_t(want), f->file) : 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < got; i++) out[i] = uint8_t(~out[i]);
    f->position += got;
    if (got == 0) {
        feed->atEnd = 1;
        return count ? -1 : 0;
    }
    return int64_t(got);
}

int jbig2Getc(DPFeed* feed) {
    uint8_t c;
    return jbig2Read(feed, &c, 1) == 1 ? c : -1;
}

int jbig2EOF(DPFeed* feed) {
    JBIG2Feed* f = asJbig2(feed);
    return !f->file || f->position >= f->dataSize;
}

// Offsets count from the first row byte.
void jbig2Seek(DPFeed* feed, int64_t offset, int whence) {
    JBIG2Feed* f = asJbig2(feed);
    if (!f->file) return;
    int64_t base = whence == 1 ? int64_t(f->position) : whence == 2 ? int64_t(f->dataSize) : 0;
    int64_t to = std::clamp<int64_t>(base + offset, 0, int64_t(f->dataSize));
    if (fseek(f->file, long(f->dataStart + to), SEEK_SET) == 0) f->position = uint64_t(to);
}

int64_t jbig2Tell(DPFeed* feed) { return int64_t(asJbig2(feed)->position); }

void jbig2Close(DPFeed* feed) {
    closeOutput(asJbig2(feed));
    feed->atEnd = 1;
}

void jbig2Free(DPFeed* feed) {
    JBIG2Feed* f = asJbig2(feed);
    closeOutput(f);
    if (f->decoded) unlink(f->output);
    free(f);
}

DPFeed* jbig2Dup(DPFeed* feed);

DPFeed* makeJbig2(DPFeed* source, uint64_t length, DPStream* globals) {
    DPFeed* f = dpFeedAlloc(sizeof(JBIG2Feed), DP_FEED_JBIG2, source, "JBig2 Feed");
    if (!f) return nullptr;
    f->ops = {jbig2Free, jbig2Dup,  jbig2EOF,   jbig2Getc, jbig2Read,
              jbig2Seek, jbig2Tell, jbig2Reset, jbig2Close};
    f->length = length;
    asJbig2(f)->globals = globals;
    return f;
}

DPFeed* jbig2Dup(DPFeed* feed) {
    return dpFeedDupOver(feed, [](DPFeed* up, const DPFeed* f) {
        return makeJbig2(up, f->length, static_cast<const JBIG2Feed*>(f)->globals);
    });
}

}  // namespace

DPFeed* dpJBIG2FeedCreate(DPFeed* source, uint64_t length, DPDict* parms) {
    DPObj* g = parms ? dpDictValue(parms, "JBIG2Globals") : nullptr;
    return makeJbig2(source, length, g && g->type == DP_STREAM ? g->u.stream : nullptr);
}
