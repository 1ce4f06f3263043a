// File feed: reads a window of a file through the C library's buffered
// input, decrypting RC4 or AES-CBC on the way when the document is encrypted.
#include "dpd/filter/dpfilefeed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dpd/filter/dpstream.h"
#include "global/core/kvnerror.h"
#include "global/crypto/kvncrypt.h"
#include "global/crypto/rijndael.h"
#include "global/io/kvnfile.h"

namespace {

constexpr int kBlock = 16;
// The largest stdio buffer a feed is given; a smaller window gets one of its
// own size, so that a stream of a hundred bytes costs one read of a hundred.
constexpr uint64_t kFileBuffer = 64 * 1024;
// What feeds may read beforehand from one open file beyond its own size.
constexpr uint64_t kPreloadSlack = 1024 * 1024;

struct DPFileFeed : DPFeed {
    char* path;
    FILE* file;
    char* buffer;       // the open file's stdio buffer, ours to free after fclose
    uint64_t position;  // bytes taken from the window since the reset (AES: with the IV)
    uint8_t deleteOnFree;
    uint8_t decrypt;
    uint8_t aes;
    // RC4: the running state and the one each reset restarts from; made only
    // for a feed that decrypts with RC4, so plain feeds stay small.
    RC4State* rc4;
    RC4State* rc4Start;
    CRijndael* cipher;  // made at each reset while AES is on
    uint8_t key[32];
    int32_t keyLength;
    uint8_t block[kBlock];  // a decrypted block not yet delivered
    int32_t blockLeft;
    int32_t blockIndex;
    // Where the window's data end, counted like position: the window cut at
    // the end of the file, or where a read came up short.
    uint64_t limit;
    // A small window's bytes read beforehand (dpFileFeedPreload), as the file
    // held them then: while `inMemory`, the feed reads them instead of the
    // file, which it then never opens. They stand for the window of
    // `preloadedFor` bytes only.
    uint8_t* preloaded;
    uint64_t preloadedSize;
    uint64_t preloadedFor;
    uint8_t inMemory;
    // Bytes other feeds took beforehand from this feed's open file: objects
    // whose stream data overlap (a hostile file can make every object's
    // Length end on one shared endstream) would otherwise hold many times
    // the file's size in memory.
    uint64_t preloadedOut;
};

DPFileFeed* asFile(DPFeed* f) { return static_cast<DPFileFeed*>(f); }

bool isFileFeed(const DPFeed* f) { return f && f->kind == DP_FEED_FILE; }

bool aesOn(const DPFileFeed* f) { return f->decrypt && f->aes; }

bool isOpen(const DPFileFeed* f) { return f->file || f->inMemory; }

// Data still to be taken from the file.
bool moreInFile(const DPFileFeed* f) { return isOpen(f) && f->position < f->limit; }

void closeFile(DPFileFeed* f) {
    if (f->file) fclose(f->file);
    f->file = nullptr;
    f->inMemory = 0;
    free(f->buffer);
    f->buffer = nullptr;
}

void closeFeed(DPFileFeed* f) {
    closeFile(f);
    f->blockLeft = 0;
    f->atEnd = 1;
}

// Closes the feed once everything it will deliver has been delivered.
void closeWhenDone(DPFileFeed* f) {
    if (f->blockLeft == 0 && !moreInFile(f)) closeFeed(f);
}

// Reads up to n bytes of the window; a short read means the data end there.
uint64_t readWindow(DPFileFeed* f, uint8_t* out, uint64_t n) {
    if (f->inMemory) {
        // The limit lies within the bytes read beforehand.
        n = std::min(n, f->limit - std::min(f->position, f->limit));
        if (n) memcpy(out, f->preloaded + f->position, n);
        f->position += n;
        return n;
    }
    uint64_t got = fread_unlocked(out, 1, n, f->file);
    f->position += got;
    if (got < n) f->limit = f->position;
    return got;
}

// The number of bytes of the window's last block to deliver: its last byte
// gives the padding when that is 1 to 16.
int unpadded(const uint8_t* lastBlock) {
    int p = lastBlock[kBlock - 1];
    return p >= 1 && p <= kBlock ? kBlock - p : kBlock;
}

// Takes the next block of the window into the block buffer and decrypts it.
// A short block cannot be decrypted and is delivered as it is.
void fillBlock(DPFileFeed* f) {
    uint64_t want = f->limit - f->position;
    if (want > kBlock) want = kBlock;
    int got = int(readWindow(f, f->block, want));
    f->blockIndex = 0;
    f->blockLeft = got;
    if (got < kBlock) {
        f->limit = f->position;  // the data end with this block
        return;
    }
    f->cipher->decryptBlockCBC(f->block, f->block);
    if (f->position == f->limit) f->blockLeft = unpadded(f->block);
}

int takeBlockByte(DPFileFeed* f) {
    f->blockLeft--;
    return f->block[f->blockIndex++];
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

namespace {

DPFeed* makeFileFeed(const char* path, uint64_t start, uint64_t length) {
    auto* f = static_cast<DPFileFeed*>(
        dpFeedAlloc(sizeof(DPFileFeed), DP_FEED_FILE, nullptr, "File feed"));
    if (!f) return nullptr;
    f->path = strdup(path);
    if (!f->path) {
        free(f);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "File feed");
        return nullptr;
    }
    f->start = start;
    f->length = length;
    f->ops = {dpFileFeedFree, dpFileFeedDup,  dpFileFeedEOF,   dpFileFeedGetc, dpFileFeedReadPlain,
              dpFileFeedSeek, dpFileFeedTell, dpFileFeedReset, dpFileFeedClose};
    return f;
}

}  // namespace

DPFeed* dpFileFeedCreate(const char* path, uint64_t start, int64_t length) {
    if (!path) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "'%s': %s", "(null)", strerror(EINVAL));
        return nullptr;
    }
    struct stat st {};
    if (length >= 0) {
        // Only whether the file can be opened is wanted: the check an open
        // would make, without opening (each stream of a document makes a feed).
        if (access(path, R_OK) != 0) {
            KVN_ERROR(KVN_ERR_OPEN_FAILED, "'%s': %s", path, strerror(errno));
            return nullptr;
        }
    } else {
        FILE* probe = fopen(path, "rb");
        if (!probe) {
            KVN_ERROR(KVN_ERR_OPEN_FAILED, "'%s': %s", path, strerror(errno));
            return nullptr;
        }
        int statRc = fstat(fileno(probe), &st);
        int statErr = errno;
        fclose(probe);
        if (statRc != 0) {
            KVN_ERROR(KVN_ERR_OPEN_FAILED, "'%s': %s", path, strerror(statErr));
            return nullptr;
        }
    }
    return makeFileFeed(path, start, length < 0 ? uint64_t(st.st_size) : uint64_t(length));
}

DPFeed* dpFileFeedCreateBeside(DPFeed* open, const char* path, uint64_t start, uint64_t length) {
    if (!isFileFeed(open) || !path || !asFile(open)->file || strcmp(asFile(open)->path, path) != 0)
        return nullptr;
    return makeFileFeed(path, start, length);
}

void dpFileFeedFree(DPFeed* feed) {
    if (!feed) return;
    DPFileFeed* f = asFile(feed);
    closeFile(f);
    if (f->deleteOnFree) kvnDeleteFile(f->path);
    delete f->cipher;
    free(f->rc4);
    free(f->preloaded);
    free(f->path);
    free(f);
}

namespace {

// The two RC4 states in one block (rc4Start follows rc4), set to the state;
// without one, made zeroed or left as they are. False when memory runs out
// (reads then fail).
bool makeRC4(DPFileFeed* f, const RC4State* state) {
    if (!f->rc4) {
        f->rc4 = static_cast<RC4State*>(calloc(2, sizeof(RC4State)));
        if (!f->rc4) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "File feed RC4");
            return false;
        }
        f->rc4Start = f->rc4 + 1;
    }
    if (state) *f->rc4 = *f->rc4Start = *state;
    return true;
}

}  // namespace

DPFeed* dpFileFeedDup(DPFeed* feed) {
    if (!isFileFeed(feed)) return nullptr;
    DPFileFeed* f = asFile(feed);
    auto* d = asFile(dpFileFeedCreate(f->path, f->start, int64_t(f->length)));
    if (d && f->preloaded && (d->preloaded = static_cast<uint8_t*>(malloc(f->preloadedSize)))) {
        memcpy(d->preloaded, f->preloaded, f->preloadedSize);
        d->preloadedSize = f->preloadedSize;
        d->preloadedFor = f->preloadedFor;
    }
    if (!d || !f->decrypt) return d;
    d->decrypt = f->decrypt;
    d->aes = f->aes;
    if (f->rc4 && !makeRC4(d, f->rc4Start)) {
        dpFileFeedFree(d);
        return nullptr;
    }
    d->ops.read = f->ops.read;
    memcpy(d->key, f->key, sizeof d->key);
    d->keyLength = f->keyLength;
    return d;
}

namespace {

// The end of a reset: AES takes its initialisation vector from the window's
// first block; an empty window ends at once.
int startDecrypting(DPFileFeed* f) {
    if (aesOn(f)) {
        delete f->cipher;
        f->cipher = new (std::nothrow) CRijndael();
        if (!f->cipher) {
            closeFeed(f);
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "File feed");
        }
        uint8_t iv[kBlock] = {};
        uint64_t want = f->limit < uint64_t(kBlock) ? f->limit : uint64_t(kBlock);
        readWindow(f, iv, want);
        if (f->position < uint64_t(kBlock)) f->limit = f->position;  // no data after a cut vector
        f->cipher->makeKey(f->key, iv, f->keyLength, kBlock);
    }
    closeWhenDone(f);
    return 0;
}

}  // namespace

int dpFileFeedReset(DPFeed* feed) {
    DPFileFeed* f = asFile(feed);
    if (f->length == 0) {
        closeFeed(f);
        return 0;
    }
    if (f->preloaded && f->preloadedFor == f->length) {
        closeFile(f);
        f->inMemory = 1;
        if (f->rc4) *f->rc4 = *f->rc4Start;
        f->position = 0;
        f->blockLeft = f->blockIndex = 0;
        f->limit = f->preloadedSize;
        return startDecrypting(f);
    }
    bool opened = false;
    if (!f->file) {
        f->file = fopen(f->path, "rb");
        if (!f->file) {
            int err = errno;
            f->atEnd = 1;
            return KVN_FAIL(KVN_ERR_OPEN_FAILED, "'%s' : %s", f->path, strerror(err));
        }
        opened = true;
    }
    if (f->rc4) *f->rc4 = *f->rc4Start;
    f->position = 0;
    f->blockLeft = f->blockIndex = 0;
    struct stat st {};
    uint64_t size = fstat(fileno(f->file), &st) == 0 ? uint64_t(st.st_size) : 0;
    uint64_t inFile = size > f->start ? size - f->start : 0;
    f->limit = f->length < inFile ? f->length : inFile;
    if (opened) {
        // A buffer of the window's size: a small stream is one read of its
        // bytes, and a window read whole goes straight to the caller. (stdio
        // sizes a buffer it allocates itself by the file system's block.)
        size_t bufferSize = size_t(f->limit < kFileBuffer ? f->limit : kFileBuffer);
        f->buffer = bufferSize ? static_cast<char*>(malloc(bufferSize)) : nullptr;
        if (f->buffer) setvbuf(f->file, f->buffer, _IOFBF, bufferSize);
        // The new file is at offset 0: a relative seek is one lseek, where an
        // absolute one first reads up to the start from a block boundary.
        if (fseeko(f->file, off_t(f->start), SEEK_CUR) != 0) f->limit = 0;
    } else if (fseeko(f->file, off_t(f->start), SEEK_SET) != 0) {
        f->limit = 0;
    }
    return startDecrypting(f);
}

void dpFileFeedClose(DPFeed* feed) { closeFeed(asFile(feed)); }

void dpFileFeedPreload(DPFeed* feed, DPFeed* source) {
    if (!isFileFeed(feed) || !isFileFeed(source)) return;
    DPFileFeed* f = asFile(feed);
    DPFileFeed* from = asFile(source);
    if (f->preloaded || f->length == 0 || f->length > DP_FILE_FEED_PRELOAD_MOST || !from->file ||
        from->inMemory || strcmp(f->path, from->path) != 0)
        return;
    struct stat st {};
    const uint64_t fileSize =
        fstat(fileno(from->file), &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    if (from->preloadedOut + f->length > fileSize + kPreloadSlack) return;
    auto* bytes = static_cast<uint8_t*>(malloc(f->length));
    if (!bytes) return;  // the feed opens its file as before
    // pread leaves the source's file position, and so its stdio buffer, as
    // they were.
    ssize_t got = pread(fileno(from->file), bytes, f->length, off_t(f->start));
    if (got < 0) {
        free(bytes);
        return;
    }
    f->preloaded = bytes;
    f->preloadedSize = uint64_t(got);  // short at the end of the file, as a read would be
    f->preloadedFor = f->length;
    from->preloadedOut += f->length;
}

// ---------------------------------------------------------------------------
// Reading

int64_t dpFileFeedReadPlain(DPFeed* feed, void* buffer, uint64_t count) {
    DPFileFeed* f = asFile(feed);
    if (!count || !buffer) return 0;
    if (!isOpen(f)) return -1;
    if (!moreInFile(f)) {
        closeFeed(f);
        return -1;
    }
    uint64_t want = f->limit - f->position;
    if (want > count) want = count;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t got = readWindow(f, out, want);
    if (f->decrypt && got) {
        if (!f->rc4) return -1;
        rc4Crypt(f->rc4, out, got);
    }
    closeWhenDone(f);
    return got ? int64_t(got) : -1;
}

int64_t dpFileFeedReadCrypt(DPFeed* feed, void* buffer, uint64_t count) {
    DPFileFeed* f = asFile(feed);
    if (!aesOn(f)) return dpFileFeedReadPlain(feed, buffer, count);
    if (!count || !buffer) return 0;
    if (!isOpen(f)) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;

    // What is left of a block decrypted earlier.
    while (f->blockLeft && done < count) out[done++] = uint8_t(takeBlockByte(f));

    // Whole blocks go straight into the caller's buffer, decrypted in one
    // batch; the window's last block loses its padding.
    while (count - done >= uint64_t(kBlock) && f->limit - f->position >= uint64_t(kBlock) &&
           moreInFile(f)) {
        uint64_t blocks = (count - done) / kBlock;
        uint64_t inWindow = (f->limit - f->position) / kBlock;
        if (blocks > inWindow) blocks = inWindow;
        uint8_t* at = out + done;
        uint64_t got = readWindow(f, at, blocks * kBlock);
        uint64_t whole = got / kBlock * kBlock;
        if (whole) f->cipher->decrypt(at, at, whole, CRijndael::CBC);
        if (got < blocks * kBlock) {
            done += got;  // the file ended early; a short block is delivered as it is
            break;
        }
        if (f->position == f->limit) {
            done += whole - kBlock + unpadded(at + whole - kBlock);
            break;
        }
        done += whole;
    }

    // Fewer than a block wanted, or the window ends within a block: one block
    // at a time through the block buffer.
    while (done < count && moreInFile(f)) {
        fillBlock(f);
        while (f->blockLeft && done < count) out[done++] = uint8_t(takeBlockByte(f));
    }
    closeWhenDone(f);
    return done ? int64_t(done) : -1;
}

int dpFileFeedGetc(DPFeed* feed) {
    DPFileFeed* f = asFile(feed);
    if (!isOpen(f)) return -1;
    int c = -1;
    if (aesOn(f)) {
        if (!f->blockLeft && moreInFile(f)) fillBlock(f);
        if (f->blockLeft) c = takeBlockByte(f);
    } else if (moreInFile(f)) {
        c = f->inMemory ? f->preloaded[f->position] : getc_unlocked(f->file);
        if (c == EOF) {
            c = -1;
            f->limit = f->position;
        } else {
            f->position++;
            if (f->decrypt && !f->rc4) {
                c = -1;
            } else if (f->decrypt) {
                uint8_t b = uint8_t(c);
                rc4Crypt(f->rc4, &b, 1);
                c = b;
            }
        }
    }
    closeWhenDone(f);
    return c;
}

bool dpFileFeedSpan(DPFeed* feed, const uint8_t** bytes, uint64_t* left) {
    if (isFileFeed(feed) && feed->ops.getc == dpFileFeedGetc && asFile(feed)->inMemory &&
        !asFile(feed)->decrypt) {
        DPFileFeed* f = asFile(feed);
        bool more = !feed->atEnd && moreInFile(f);
        *bytes = more ? f->preloaded + f->position : nullptr;
        *left = more ? f->limit - f->position : 0;
        return true;
    }
#if defined(__GLIBC__)
    // The read pointers of the C library's buffer are those its getc_unlocked
    // macro reads; a feed turned blank keeps the kind but not the reader.
    if (!isFileFeed(feed) || feed->ops.getc != dpFileFeedGetc) return false;
    DPFileFeed* f = asFile(feed);
    if (f->decrypt) return false;
    *bytes = nullptr;
    *left = 0;
    if (feed->atEnd || !moreInFile(f)) return true;
    FILE* file = f->file;
    if (file->_IO_read_ptr >= file->_IO_read_end) return true;
    uint64_t buffered = uint64_t(file->_IO_read_end - file->_IO_read_ptr);
    uint64_t inWindow = f->limit - f->position;
    *bytes = reinterpret_cast<const uint8_t*>(file->_IO_read_ptr);
    *left = buffered < inWindow ? buffered : inWindow;
    return true;
#else
    (void)feed;
    (void)bytes;
    (void)left;
    return false;
#endif
}

void dpFileFeedAdvance(DPFeed* feed, uint64_t taken) {
    if (taken && asFile(feed)->inMemory) {
        asFile(feed)->position += taken;
        closeWhenDone(asFile(feed));
        return;
    }
#if defined(__GLIBC__)
    if (!taken) return;
    DPFileFeed* f = asFile(feed);
    f->file->_IO_read_ptr += taken;
    f->position += taken;
    closeWhenDone(f);
#else
    (void)feed;
    (void)taken;
#endif
}

// ---------------------------------------------------------------------------
// Position

namespace {

// Moves a short way forward by reading, as a seek would. stdio re-seeks the
// file even when the target is in its buffer, so this saves the document's
// feed a system call for each object it loads a little further on. False
// when it did not apply (the seek is made instead).
bool skipForward(FILE* file, int64_t target) {
    constexpr int64_t kMostSkipped = 4096;
    int64_t now = ftello(file);
    if (now < 0 || target < now || target - now > kMostSkipped || feof(file)) return false;
    char skipped[kMostSkipped];
    size_t n = size_t(target - now);
    return fread_unlocked(skipped, 1, n, file) == n;
}

}  // namespace

void dpFileFeedSeek(DPFeed* feed, int64_t offset, int whence) {
    DPFileFeed* f = asFile(feed);
    if (!isOpen(f)) return;
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = f->inMemory ? int64_t(f->start + f->position) : ftello(f->file);
    } else if (whence == SEEK_END) {
        struct stat st {};
        if (f->inMemory)
            base = int64_t(f->start + f->limit);  // as far as the bytes read beforehand go
        else
            base = fstat(fileno(f->file), &st) == 0 ? int64_t(st.st_size) : 0;
    }
    // Reads never leave the window, so neither does the position.
    int64_t target = base + offset;
    int64_t first = int64_t(f->start), last = int64_t(f->start + f->limit);
    if (target < first) target = first;
    if (target > last) target = last;
    if (!f->inMemory && !skipForward(f->file, target) &&
        fseeko(f->file, off_t(target), SEEK_SET) != 0)
        return;
    f->position = uint64_t(target) - f->start;
    f->blockLeft = f->blockIndex = 0;
}

int64_t dpFileFeedTell(DPFeed* feed) {
    DPFileFeed* f = asFile(feed);
    if (f->inMemory) return int64_t(f->start + f->position);
    return f->file ? int64_t(ftello(f->file)) : int64_t(f->start);
}

int dpFileFeedEOF(DPFeed* feed) {
    DPFileFeed* f = asFile(feed);
    if (f->inMemory) return f->position >= f->limit;
    return f->file ? feof(f->file) != 0 : 1;
}

// ---------------------------------------------------------------------------
// Identity and decryption switches

int dpFileFeedSameFile(DPFeed* a, DPFeed* b) {
    return isFileFeed(a) && isFileFeed(b) && strcmp(asFile(a)->path, asFile(b)->path) == 0;
}

int dpFileFeedIsEncrypted(DPFeed* feed) { return isFileFeed(feed) ? asFile(feed)->decrypt : 0; }

void dpFileFeedClearEncrypted(DPFeed* feed) {
    if (!isFileFeed(feed)) return;
    asFile(feed)->decrypt = 0;
    feed->ops.read = dpFileFeedReadPlain;
}

void dpFileFeedSetRC4(DPFeed* feed, const RC4State* state) {
    if (!isFileFeed(feed)) return;
    DPFileFeed* f = asFile(feed);
    f->decrypt = 1;
    if (!makeRC4(f, state) || !state) return;
    f->aes = 0;
    feed->ops.read = dpFileFeedReadPlain;
}

namespace {

void setAES(DPFeed* feed, const uint8_t* key, int keyLength) {
    if (!isFileFeed(feed) || !key) return;
    DPFileFeed* f = asFile(feed);
    memcpy(f->key, key, size_t(keyLength));
    f->keyLength = keyLength;
    f->decrypt = 1;
    f->aes = 1;
    feed->ops.read = dpFileFeedReadCrypt;
}

}  // namespace

void dpFileFeedSetAES128(DPFeed* feed, const uint8_t* key) { setAES(feed, key, 16); }

void dpFileFeedSetAES256(DPFeed* feed, const uint8_t* key) { setAES(feed, key, 32); }

void dpStreamSetDeleteFile(DPStream* stream, int flag) {
    if (!stream) return;
    DPFeed* source = stream->chain;
    while (source && source->upstream) source = source->upstream;
    if (isFileFeed(source)) asFile(source)->deleteOnFree = flag ? 1 : 0;
}
