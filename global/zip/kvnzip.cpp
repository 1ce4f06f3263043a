// Zip archive writer: entries, headers, central directory, the traditional
// cipher, and the temporary file that a successful close puts in place.
#include "global/zip/kvnzip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/zip/kvnzippriv.h"

namespace {

// Builds a zip archive in a temporary file and renames it to its target when it is closed.
// kvnZipAdd writes a provisional header, passes the input through kvnZipReadInput, which counts
// and sums it, and kvnZipWrite, which may encrypt it, then completes the sizes and appends a
// record to a list. kvnZipClose turns that list into the central directory and frees the writer.
// The field written is the current archive offset and must match the stream. Once errorWord is
// set, adds are refused and close drops the file. The last result is shared by all archives.
int64_t lastResult = 0;

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint32_t kMaxEntries = 65535;
// These are the fixed parts only: names are added separately, and the descriptor's 16 bytes
// include its signature.
constexpr size_t kLocalHeader = 30;
constexpr size_t kCentralHeader = 46;
constexpr size_t kEndRecord = 22;
constexpr size_t kDescriptor = 16;
constexpr size_t kCipherHeader = 12;

// Zip numbers are stored low byte first, so 0x1234 becomes 34 12. Higher bits are dropped
// silently, so callers must keep values in range.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// The traditional PKWARE cipher: three keys updated with each plain byte.
uint32_t crcByte(uint32_t crc, uint8_t b) {
    // The bare table step is used because zlib's crc32() inverts the value before and after, which
    // the cipher's keys must not have.
    static const z_crc_t* table = get_crc_table();
    return uint32_t(table[(crc ^ b) & 0xff]) ^ (crc >> 8);
}
void updateKeys(uint64_t* keys, uint8_t b) {
    // The order matters: the second key uses the new first one, and the third uses the new second
    // one. The casts keep the arithmetic at 32 bits although the keys are stored wider.
    keys[0] = crcByte(uint32_t(keys[0]), b);
    keys[1] = uint32_t((uint32_t(keys[1]) + (keys[0] & 0xff)) * 134775813u + 1);
    keys[2] = crcByte(uint32_t(keys[2]), uint8_t(keys[1] >> 24));
}
uint8_t encryptByte(uint64_t* keys, uint8_t plain) {
    // The mask byte comes from the third key before the update, and the update takes the plain
    // byte. A reader can thus decrypt a byte first and then move its own keys on.
    uint32_t t = uint32_t(keys[2] & 0xffff) | 2;
    uint8_t out = plain ^ uint8_t((t * (t ^ 1)) >> 8);
    updateKeys(keys, plain);
    return out;
}

// Writes the 30-byte local header and the name; false when short.
bool writeLocalHeader(KVNZipWriter* w, const KVNZipEntry& e) {
    uint8_t h[kLocalHeader];
    put32(h, 0x04034B50);
    put16(h + 4, e.versionNeeded);
    put16(h + 6, e.localFlags);
    put16(h + 8, e.method);
    // The packed value has the time in its low half and the date in its high half, and the header
    // wants the time first.
    put16(h + 10, e.dosDateTime & 0xffff);
    put16(h + 12, e.dosDateTime >> 16);
    put32(h + 14, e.crc);
    put32(h + 18, e.compressedSize);
    put32(h + 22, e.uncompressedSize);
    put16(h + 26, e.nameLength);
    put16(h + 28, e.localExtraLength);
    return kvnZipWrite(w, h, sizeof h) == sizeof h &&
           kvnZipWrite(w, e.name, e.nameLength) == e.nameLength;
}

// Makes the open file the current input: its attributes, size and times.
int64_t setInputFile(KVNZipWriter* w, FILE* file, int64_t size) {
    if (!file) return KVN_ZIP_ERR_ARGS;
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return KVN_ZIP_ERR_OPEN;
    if (S_ISREG(st.st_mode)) {
        // The Unix mode goes to the high half and the DOS read-only bit to bit 0. A regular file
        // with mode 0444 gives 0x81240001.
        w->inputAttributes = (uint32_t(st.st_mode & 0xffff) << 16) | ((st.st_mode & 0200) ? 0 : 1);
        w->inputSize = int64_t(st.st_size);
        w->inputMtime = int64_t(st.st_mtime);
        rewind(file);
    } else {
        w->inputAttributes = 0x80000000u;
        // -1 marks an unknown size, as for a pipe, and the size checks in addEntry test for it.
        w->inputSize = size ? size : -1;
        w->inputMtime = int64_t(time(nullptr));
    }
    w->inputDosDateTime = kvnZipDosDateTime(w->inputMtime);
    return 0;
}

void closeInput(KVNZipWriter* w) {
    if (w->input) fclose(w->input);
    w->input = nullptr;
}

// Copies the input as it is; false on a short write.
bool storeEntry(KVNZipWriter* w) {
    // A read error ends this loop just like the end of the file. addEntry tells them apart through
    // inputReadFailed.
    for (size_t n; (n = kvnZipReadInput(w, w->buffer, KVN_ZIP_BUFFER)) > 0;) {
        if (kvnZipWrite(w, w->buffer, n) != n) return false;
        w->entryWritten += n;
    }
    return true;
}

// Writes the 12-byte encryption header: random bytes and, last, the high
// byte of the DOS time (the check byte of entries with a data descriptor).
bool writeCipherHeader(KVNZipWriter* w) {
    // The keys start afresh for each entry, so an entry can be decrypted without the ones before
    // it.
    w->keys[0] = 0x12345678;
    w->keys[1] = 0x23456789;
    w->keys[2] = 0x34567890;
    for (const char* p = w->password; *p; p++) updateKeys(w->keys, uint8_t(*p));
    uint8_t h[kCipherHeader];
    arc4random_buf(h, sizeof h);
    h[11] = uint8_t(w->inputDosDateTime >> 8);
    // The header is encrypted here by hand while w->encrypting is still false. With the flag
    // already set, kvnZipWrite would encrypt it a second time.
    for (uint8_t& b : h) b = encryptByte(w->keys, b);
    return kvnZipWrite(w, h, sizeof h) == sizeof h;
}

// Removes a failed entry's bytes from the archive, so that it adds nothing.
void rollBack(KVNZipWriter* w, uint64_t headerPos) {
    // The stream is flushed first, or bytes still buffered would reach the file after the cut. The
    // seek then brings the stream back to the new end.
    if (fflush(w->archive) != 0 || ftruncate(fileno(w->archive), off_t(headerPos)) != 0 ||
        fseeko(w->archive, off_t(headerPos), SEEK_SET) != 0) {
        w->errorWord = KVN_ZIP_ERR_WRITE;
        return;
    }
    w->written = headerPos;
}

int64_t addEntry(KVNZipWriter* w, const char* name, const char* path, int method) {
    if (!name || !*name) return KVN_ZIP_ERR_ARGS;
    size_t nameLength = strlen(name);
    if (nameLength > KVN_ZIP_NAME_MAX || (method != 0 && method != 8)) return KVN_ZIP_ERR_ARGS;
    // Files with such a suffix are already compressed, so they are stored even when the caller
    // asks for method 8.
    if (kvnZipIsStoredSuffix(name)) method = 0;
    if (!path) return KVN_ZIP_ERR_ARGS;
    // The end record counts entries in 16 bits.
    if (w->entryCount >= kMaxEntries) return KVN_ZIP_ERR_WRITE;
    // These counters belong to one entry, and the final header is filled from them.
    w->inputRead = 0;
    w->inputCrc = 0;
    w->inputReadFailed = false;
    w->entryWritten = 0;
    FILE* in = kvnFOpen(path, "rb");
    if (!in) return KVN_ZIP_ERR_OPEN;
    int64_t rc = setInputFile(w, in, 0);
    if (rc != 0) {
        fclose(in);
        return rc;
    }
    w->input = in;
    bool encrypted = w->password != nullptr;
    uint64_t headerPos = w->written;
    // The 12 bytes of the cipher header count in the compressed size but not in the uncompressed
    // one.
    uint64_t cipherBytes = encrypted ? kCipherHeader : 0;
    // Sizes and offsets are written in 32 bits: refuse before writing.
    if (w->startOffset + headerPos > kMax32 ||
        (w->inputSize > 0 && uint64_t(w->inputSize) + cipherBytes > kMax32)) {
        closeInput(w);
        return KVN_ZIP_ERR_WRITE;
    }

    KVNZipEntry e;
    memset(&e, 0, sizeof e);
    e.versionMadeBy = 0x0B17;
    e.versionNeeded = 20;
    // Bit 0 means encrypted and bit 3 that the sizes follow in a descriptor, so 9 is both. A plain
    // entry starts with 8 and loses it when its header is rewritten.
    e.flags = encrypted ? 9 : 8;
    e.method = uint16_t(method);
    e.dosDateTime = w->inputDosDateTime;
    // Just a stored entry knows its size in advance: 100 bytes with encryption give 112. Otherwise
    // 0 stands here until the data is written.
    e.compressedSize = method == 0 && w->inputSize >= 0 ? uint64_t(w->inputSize) + cipherBytes : 0;
    e.uncompressedSize = w->inputSize >= 0 ? uint64_t(w->inputSize) : kMax32;
    memcpy(e.name, name, nameLength);
    for (size_t i = 0; i < nameLength; i++)
        if (e.name[i] == '\\') e.name[i] = '/';
    e.nameLength = uint16_t(nameLength);
    e.localFlags = e.flags;
    e.externalAttributes = w->inputAttributes;
    e.localHeaderOffset = uint32_t(w->startOffset + headerPos);

    if (!writeLocalHeader(w, e)) {
        closeInput(w);
        return KVN_ZIP_ERR_WRITE;
    }
    // kvnZipWrite does not move this offset, so each caller adds what it wrote.
    w->written += kLocalHeader + nameLength;
    if (w->errorWord) {
        closeInput(w);
        return w->errorWord;
    }
    bool ok = true;
    if (encrypted) {
        ok = writeCipherHeader(w);
        w->written += kCipherHeader;
        w->encrypting = true;
    }
    if (ok) ok = method == 8 ? kvnZipDeflateEntry(w, &e) : storeEntry(w);
    w->encrypting = false;
    closeInput(w);
    w->written += w->entryWritten;
    if (w->errorWord) return w->errorWord;
    // A failed entry leaves nothing behind: its bytes would be junk between
    // entries. An input that fails while being read would end up cut short.
    if (!ok || w->inputReadFailed) {
        rollBack(w, headerPos);
        // When ok is still true the writing went well and the input was at fault, hence the open
        // error.
        return ok ? KVN_ZIP_ERR_OPEN : KVN_ZIP_ERR_WRITE;
    }

    // From here on the counts of what was really read and written replace the sizes taken from the
    // file's attributes.
    e.crc = w->inputCrc;
    e.uncompressedSize = w->inputRead;
    e.compressedSize = w->entryWritten + cipherBytes;
    // The whole archive must stay within 32-bit offsets, so the sum covers the data so far, the
    // directory with this entry in it and the end record. centralSize itself changes only once the
    // entry is accepted.
    uint64_t end = w->startOffset + w->written + (encrypted ? kDescriptor : 0);
    uint64_t central = w->centralSize + kCentralHeader + nameLength;
    if (e.uncompressedSize > kMax32 || e.compressedSize > kMax32 ||
        end + central + kEndRecord > kMax32) {
        rollBack(w, headerPos);
        return KVN_ZIP_ERR_WRITE;
    }

    if (!encrypted) {
        // The header is about to get the final sizes and no descriptor follows, so bit 3 must go:
        // 8 becomes 0.
        if (!(e.flags & 1)) e.flags &= uint16_t(~8u);
        e.localFlags = e.flags;
        if (!w->archive) {
            w->errorWord = KVN_ZIP_ERR_NO_FILE;
            return KVN_ZIP_ERR_SEEK;
        }
        // A failed seek leaves the archive's offsets unknown: close must refuse it.
        if (fseeko(w->archive, off_t(headerPos), SEEK_SET) != 0)
            return w->errorWord = KVN_ZIP_ERR_SEEK;
        if (!writeLocalHeader(w, e)) return KVN_ZIP_ERR_WRITE;
        // Returns to the end of the data, where the next header will go. This depends on written
        // being exact.
        if (fseeko(w->archive, off_t(w->written), SEEK_SET) != 0)
            return w->errorWord = KVN_ZIP_ERR_SEEK;
    } else {
        // The header of an encrypted entry is not rewritten, so what it announced must still hold:
        // the same method and, when stored, the same size. 100 bytes announced and read give 112
        // on both sides.
        if (e.method != method ||
            (method == 0 && e.compressedSize != uint64_t(w->inputSize) + cipherBytes))
            return KVN_ZIP_ERR_ENCRYPT;
        uint8_t d[kDescriptor];
        put32(d, 0x08074B50);
        put32(d + 4, e.crc);
        put32(d + 8, e.compressedSize);
        put32(d + 12, e.uncompressedSize);
        if (kvnZipWrite(w, d, sizeof d) != sizeof d) return w->errorWord;
        w->written += kDescriptor;
        e.flags = e.localFlags;
    }
    if (w->errorWord) return w->errorWord;

    // The record joins the list only after the entry's bytes are written. If memory runs out, the
    // bytes are cut off again, so the file holds no entry that the directory lacks.
    auto* copy = static_cast<KVNZipEntry*>(malloc(sizeof e));
    if (!copy) {
        rollBack(w, headerPos);
        return KVN_ZIP_ERR_WRITE;
    }
    *copy = e;
    copy->next = nullptr;
    // Appending at the tail keeps the directory in the order of the entries in the file.
    if (w->lastEntry)
        w->lastEntry->next = copy;
    else
        w->entries = copy;
    w->lastEntry = copy;
    w->entryCount++;
    w->centralSize = central;
    return 0;
}

// Writes the central directory and the end record, freeing the entries.
int64_t writeCentralDirectory(KVNZipWriter* w) {
    uint64_t start = w->written;
    bool shortWrite = false;
    uint32_t count = 0;
    // After a short write the loop still runs to the end, but just to free the remaining records.
    for (KVNZipEntry* e = w->entries; e;) {
        if (!shortWrite) {
            uint8_t h[kCentralHeader];
            put32(h, 0x02014B50);
            put16(h + 4, e->versionMadeBy);
            put16(h + 6, e->versionNeeded);
            put16(h + 8, e->flags);
            put16(h + 10, e->method);
            put16(h + 12, e->dosDateTime & 0xffff);
            put16(h + 14, e->dosDateTime >> 16);
            put32(h + 16, e->crc);
            put32(h + 20, e->compressedSize);
            put32(h + 24, e->uncompressedSize);
            put16(h + 28, e->nameLength);
            put16(h + 30, e->centralExtraLength);
            put16(h + 32, e->commentLength);
            put16(h + 34, e->diskStart);
            put16(h + 36, e->internalAttributes);
            put32(h + 38, e->externalAttributes);
            put32(h + 42, e->localHeaderOffset);
            shortWrite = kvnZipWrite(w, h, sizeof h) != sizeof h ||
                         kvnZipWrite(w, e->name, e->nameLength) != e->nameLength;
            w->written += kCentralHeader + e->nameLength;
            count++;
        }
        KVNZipEntry* next = e->next;
        free(e);
        e = next;
    }
    // Emptied so that freeWriter does not free the same records again.
    w->entries = w->lastEntry = nullptr;
    if (shortWrite) return KVN_ZIP_ERR_WRITE;
    uint8_t r[kEndRecord];
    // Disk numbers and comment length stay zero: the archive is a single file without a comment.
    memset(r, 0, sizeof r);
    put32(r, 0x06054B50);
    put16(r + 8, count);
    put16(r + 10, count);
    // One entry with a 5-byte name and a directory starting at offset 100 gives the size 46 + 5 =
    // 51 and the offset 100.
    put32(r + 12, w->written - start);
    put32(r + 16, w->startOffset + start);
    if (kvnZipWrite(w, r, sizeof r) != sizeof r) return KVN_ZIP_ERR_WRITE;
    w->written += kEndRecord;
    return 0;
}

void freeWriter(KVNZipWriter* w) {
    for (KVNZipEntry* e = w->entries; e;) {
        KVNZipEntry* next = e->next;
        free(e);
        e = next;
    }
    kvnZipDeflateFree(w->deflater);
    free(w->cipherBuffer);
    if (w->password) {
        // The password and the keys are wiped before their memory goes back to the heap, where
        // they could otherwise linger.
        explicit_bzero(w->password, strlen(w->password));
        free(w->password);
    }
    explicit_bzero(w->keys, sizeof w->keys);
    free(w);
}

}  // namespace

// Returns the number of bytes written, and a short count also sets errorWord. With encryption on,
// the bytes go through a second buffer, because the caller's input is const and must stay plain.
size_t kvnZipWrite(KVNZipWriter* w, const void* bytes, size_t length) {
    if (!w->archive) {
        w->errorWord = KVN_ZIP_ERR_NO_FILE;
        return 0;
    }
    if (length == 0) return 0;
    const void* out = bytes;
    if (w->encrypting) {
        if (w->cipherCapacity < length) {
            // Twice the need is reserved, so 16 KiB gives room for 32 and slightly larger pieces
            // need no new call. If realloc fails, the old buffer is still valid and freeWriter
            // releases it.
            auto* grown = static_cast<uint8_t*>(realloc(w->cipherBuffer, 2 * length));
            if (!grown) {
                w->errorWord = KVN_ZIP_ERR_WRITE;
                return 0;
            }
            w->cipherBuffer = grown;
            w->cipherCapacity = 2 * length;
        }
        const auto* plain = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < length; i++) w->cipherBuffer[i] = encryptByte(w->keys, plain[i]);
        out = w->cipherBuffer;
    }
    size_t n = fwrite(out, 1, length, w->archive);
    if (n != length) w->errorWord = KVN_ZIP_ERR_WRITE;
    return n;
}

size_t kvnZipReadInput(KVNZipWriter* w, void* buffer, size_t size) {
    if (!w->input) return 0;
    size_t n = fread(buffer, 1, size, w->input);
    // A short read alone may just be the end of the file, so the stream's error flag decides.
    if (n < size && ferror(w->input)) w->inputReadFailed = true;
    // Count and CRC cover the plain bytes, before compression or encryption, as the zip headers
    // require.
    w->inputRead += n;
    w->inputCrc = kvnZipCrc32(w->inputCrc, buffer, n);
    return n;
}

uint32_t kvnZipCrc32(uint32_t crc, const void* bytes, size_t length) {
    const auto* p = static_cast<const Bytef*>(bytes);
    // zlib counts one call's length in 32 bits.
    while (length > 0) {
        // A piece is 1 GiB at most, so 2.5 GiB are summed in three calls, each continuing from the
        // CRC before it.
        uInt piece = length > 0x40000000u ? 0x40000000u : uInt(length);
        crc = uint32_t(crc32(crc, p, piece));
        p += piece;
        length -= piece;
    }
    return crc;
}

bool kvnZipIsStoredSuffix(const char* name) {
    static const char* const suffixes[] = {".Z",   ".zip", ".zoo", ".arc",
                                           ".lzh", ".arj", ".gz",  ".tgz"};
    // Only the last suffix counts, so "a.tar.gz" is judged by ".gz", and case is ignored.
    const char* dot = name ? strrchr(name, '.') : nullptr;
    if (!dot) return false;
    for (const char* s : suffixes)
        if (strcasecmp(dot, s) == 0) return true;
    return false;
}

uint32_t kvnZipDosDateTime(int64_t seconds) {
    // The format counts years from 1980 in seven bits.
    if (seconds < 315532800) return (1u << 5 | 1u) << 16;  // 1 January 1980
    // Year field 127 is the largest, so later times become 31 December 2107, 23:59:58. Seconds are
    // stored halved, and 29 stands for 58.
    if (seconds > 4354819199)
        return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
    time_t t = time_t(seconds);
    struct tm tm;
    gmtime_r(&t, &tm);
    // The factors act as shifts by 9 and 5 bits. 5 March 2024, 10:30:20 UTC gives 44 * 512 + 3 *
    // 32 + 5 = 22629 for the date and 10 * 2048 + 30 * 32 + 10 = 21450 for the time.
    uint32_t date =
        uint32_t(tm.tm_year - 80) * 512 + uint32_t(tm.tm_mon + 1) * 32 + uint32_t(tm.tm_mday);
    uint32_t time =
        uint32_t(tm.tm_hour) * 2048 + uint32_t(tm.tm_min) * 32 + uint32_t(tm.tm_sec) / 2;
    return date << 16 | time;
}

KVNZip* kvnZipCreate(const char* path, const char* password) {
    // Zeroed memory is the starting state the other functions rely on: no entries, no error and a
    // null password. An empty password leaves it null too, so nothing is encrypted.
    auto* w = static_cast<KVNZipWriter*>(calloc(1, sizeof(KVNZipWriter)));
    auto* zip = static_cast<KVNZip*>(calloc(1, sizeof(KVNZip)));
    if (!w || !zip || !path || strlen(path) >= sizeof w->target ||
        (password && *password && !(w->password = strdup(password)))) {
        int err = path && strlen(path) >= KVN_PATH_SIZE ? ENAMETOOLONG : ENOMEM;
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(err), path ? path : "");
        if (w) freeWriter(w);
        free(zip);
        lastResult = KVN_ZIP_ERR_OPEN;
        return nullptr;
    }
    strcpy(w->target, path);
    w->archive = kvnTempFileBeside(path, w->tempPath);
    if (!w->archive) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(errno), path);
        freeWriter(w);
        free(zip);
        lastResult = KVN_ZIP_ERR_OPEN;
        return nullptr;
    }
    // Entries go out in 16 KiB pieces and headers in small ones: a large
    // stream buffer saves most of the system calls.
    setvbuf(w->archive, nullptr, _IOFBF, 1 << 18);
    w->ownsFile = true;
    w->startOffset = 0;
    w->seekable = true;
    // kvnZipAdd and kvnZipClose accept just this kind.
    zip->kind = 2;
    zip->writer = w;
    lastResult = 0;
    return zip;
}

int64_t kvnZipAdd(KVNZip* zip, const char* name, const char* path, int method) {
    int64_t rc;
    if (!zip)
        rc = KVN_ZIP_ERR_ARGS;
    else if (zip->kind != 2)
        rc = KVN_ZIP_ERR_KIND;
    else if (zip->writer->errorWord)
        rc = KVN_ZIP_ERR_PENDING;
    else if (zip->writer->ended)
        rc = KVN_ZIP_ERR_ENDED;
    else
        rc = addEntry(zip->writer, name, path, method);
    lastResult = rc;
    return rc;
}

// Once the kind is accepted, the writer and the handle are freed even when closing fails, so the
// caller must not use the handle again. A handle of another kind is left alone.
int64_t kvnZipClose(KVNZip* zip) {
    if (!zip) return lastResult = KVN_ZIP_ERR_ARGS;
    if (zip->kind != 2) return lastResult = KVN_ZIP_ERR_KIND;
    KVNZipWriter* w = zip->writer;
    int64_t rc = 0;
    if (!w->ended) rc = writeCentralDirectory(w);
    w->ended = true;
    // An earlier failed write leaves offsets that no longer match the file.
    if (w->errorWord) rc = KVN_ZIP_ERR_WRITE;
    if (w->ownsFile && w->archive) {
        // fclose writes out what is still buffered, so a full disk may show up only here. It must
        // therefore come before the rename.
        if (fclose(w->archive) != 0) rc = KVN_ZIP_ERR_WRITE;
        w->archive = nullptr;
        if (rc == 0 && rename(w->tempPath, w->target) != 0) {
            KVN_ERROR(KVN_ERR_CREATE_FAILED, "Cannot create file '%s': %s", w->target,
                      strerror(errno));
            rc = KVN_ZIP_ERR_WRITE;
        }
        // On failure the target keeps its earlier content, as nothing but the rename touches it.
        if (rc != 0) unlink(w->tempPath);
    }
    freeWriter(w);
    free(zip);
    return lastResult = rc;
}

int64_t kvnZipLastResult() { return lastResult; }
