// Zip extraction through minizip, confined to a descriptor of the
// destination (openat with O_NOFOLLOW), never through the working directory.
#include "global/zip/kvnunzip.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

// Unpacks an archive entry by entry below one open destination descriptor. kvnUnzipFile opens both
// ends and moves minizip's cursor; for each entry extractCurrent checks the name, opens its
// folders one by one, copies the data to a temporary file and renames that into place. Problems go
// through the shared Extraction, which decides which one becomes the result. A skipped entry
// returns true and the loop goes on, while false ends it.
constexpr size_t kNameBuffer = 256;  // longest accepted name + 1
constexpr size_t kCopyBuffer = 8192;

// The state of one extraction: the result so far and the error kept for it.
struct Extraction {
    // The handle and the root descriptor are borrowed: kvnUnzipFile closes both when it returns.
    unzFile zip;
    const char* archive;
    int root;    // descriptor of the destination
    int result;  // the first skip, or 11 once an entry ended the extraction

    // Records the failure when it becomes the result: the first skip, or a
    // failure that ends the extraction.
    void note(int code, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        // A refused name (6) followed by a folder that cannot be made (5) keeps 6, but a later
        // read failure (11) replaces it, because that one ends the extraction.
        if (result != 0 && code != KVN_ERR_READ_FAILED) return;
        char text[900];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        KVN_ERROR(code, "%s", text);
        result = code;
    }
};

// A name that would reach outside the destination.
bool unsafeName(std::string_view name) {
    if (!name.empty() && name[0] == '/') return true;
    // Catches drive prefixes such as "C:x", with or without a slash after the colon.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return true;
    // Whole components are compared, so "a/../b" is refused while "a..b" passes. The last
    // component has no slash after it and ends at the name's size.
    for (size_t start = 0; start <= name.size();) {
        size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        if (name.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

// Opens (making it when missing) every folder of `path` below `root`,
// following no link: the descriptor of the last one, or -1 with errno set.
int openFolders(int root, std::string_view path) {
    // The loop closes each descriptor it leaves behind, so it starts from a duplicate and the
    // caller's root stays open. An empty path returns that duplicate, which the caller closes like
    // any other.
    int cur = dup(root);
    for (size_t start = 0; cur >= 0 && start < path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string part(path.substr(start, slash - start));
        start = slash + 1;
        // Empty and "." components name the current folder, so "a//./b" opens a and then b.
        if (part.empty() || part == ".") continue;
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(cur, part.c_str(), flags);
        // EEXIST from mkdirat means that something took the name in the meantime. The second
        // openat then decides, with the same flags, whether it is a real folder.
        if (next < 0 && errno == ENOENT &&
            (mkdirat(cur, part.c_str(), 0777) == 0 || errno == EEXIST))
            next = openat(cur, part.c_str(), flags);
        // close may change errno, which the caller prints when the open failed.
        int err = errno;
        close(cur);
        errno = err;
        cur = next;
    }
    return cur;
}

// A new file in the folder, for the entry's data: its descriptor and name.
int createTemporary(int folder, char* name, size_t size) {
    // O_EXCL makes a taken name fail instead of opening the existing file, and just that case
    // draws another name. After 100 collisions errno is still EEXIST for the caller's message.
    for (int attempt = 0; attempt < 100; attempt++) {
        snprintf(name, size, ".unzip.%08x", arc4random());
        int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool writeAll(int fd, const char* data, size_t n) {
    // write may take fewer bytes than asked, so the rest is sent again. A return of 0 counts as a
    // failure, or the loop could spin without progress.
    while (n > 0) {
        ssize_t k = write(fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= size_t(k);
    }
    return true;
}

// Extracts the current entry. False when the extraction must end.
bool extractCurrent(Extraction& x, unsigned long index) {
    unz_file_info64 info;
    char raw[kNameBuffer];
    int rc = unzGetCurrentFileInfo64(x.zip, &info, raw, sizeof raw, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) {
        x.note(KVN_ERR_READ_FAILED, "Cannot read entry[%lu] of zip archive: '%s' (%d)", index,
               x.archive, rc);
        return false;
    }
    if (info.size_filename >= kNameBuffer) {
        // minizip adds no terminator when the name fills the buffer, so the precision limits the
        // print to the first 255 bytes.
        x.note(KVN_ERR_BAD_FILENAME, "Zip entry name of %lu bytes refused: '%.*s...' in '%s'",
               (unsigned long)info.size_filename, int(kNameBuffer - 1), raw, x.archive);
        return true;
    }
    // Built from the length and not from the terminator, so that a NUL inside the name survives to
    // be found by the next check.
    std::string name(raw, info.size_filename);
    if (name.find('\0') != std::string::npos) {
        x.note(KVN_ERR_BAD_FILENAME, "Zip entry name with a NUL refused: '%s' in '%s'",
               name.c_str(), x.archive);
        return true;
    }
    // Has to run before unsafeName, which splits at forward slashes: "..\x" is judged as "../x".
    for (char& c : name)
        if (c == '\\') c = '/';
    if (unsafeName(name)) {
        x.note(KVN_ERR_BAD_FILENAME, "Zip entry name outside the destination refused: '%s' in '%s'",
               name.c_str(), x.archive);
        return true;
    }
    // "a/b/c.txt" splits into the folder "a/b" and the file "c.txt". For "a/b/" the file part is
    // empty and the whole name is opened as folders.
    size_t slash = name.rfind('/');
    std::string_view folderPart =
        slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash);
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    int folder = openFolders(x.root, file.empty() ? std::string_view(name) : folderPart);
    if (folder < 0) {
        x.note(KVN_ERR_OPEN_FAILED, "Cannot create the folder of zip entry '%s': %s", name.c_str(),
               strerror(errno));
        return true;
    }
    KVN_ON_EXIT { close(folder); };
    // openFolders has already made the folder, so no data is read. This comes before the
    // encryption test, which therefore concerns just entries with a file name.
    if (file.empty() || file == ".") return true;  // a folder entry
    if (info.flag & 1) {
        x.note(KVN_ERR_READ_FAILED, "Cannot extract encrypted zip entry '%s' of '%s'", name.c_str(),
               x.archive);
        return false;
    }
    rc = unzOpenCurrentFilePassword(x.zip, nullptr);
    if (rc != UNZ_OK) {
        x.note(KVN_ERR_READ_FAILED, "Cannot read zip entry '%s' of '%s' (%d)", name.c_str(),
               x.archive, rc);
        return false;
    }
    char temp[32];
    int out = createTemporary(folder, temp, sizeof temp);
    if (out < 0) {
        x.note(KVN_ERR_OPEN_FAILED, "Cannot create zip entry '%s': %s", name.c_str(),
               strerror(errno));
        unzCloseCurrentFile(x.zip);
        return true;
    }
    bool failed = false;
    // A failed allocation sets the flag, so the loop is passed over and the common cleanup below
    // still closes the entry and removes the temporary file.
    char* buffer = static_cast<char*>(malloc(kCopyBuffer));
    if (!buffer) {
        x.note(KVN_ERR_NO_MEMORY, "Cannot extract zip entry '%s': no memory", name.c_str());
        failed = true;
    }
    while (!failed) {
        int n = unzReadCurrentFile(x.zip, buffer, kCopyBuffer);
        if (n == 0) break;
        if (n < 0) {
            x.note(KVN_ERR_READ_FAILED, "Cannot read zip entry '%s' of '%s' (%d)", name.c_str(),
                   x.archive, n);
            failed = true;
        } else if (!writeAll(out, buffer, size_t(n))) {
            x.note(KVN_ERR_READ_FAILED, "Cannot write zip entry '%s': %s", name.c_str(),
                   strerror(errno));
            failed = true;
        }
    }
    free(buffer);
    // close can report a write error the system held back. The test of failed keeps the earlier
    // message, since note lets a second code 11 overwrite the first.
    if (close(out) != 0 && !failed) {
        x.note(KVN_ERR_READ_FAILED, "Cannot write zip entry '%s': %s", name.c_str(),
               strerror(errno));
        failed = true;
    }
    // Closing the entry is where minizip compares the CRC, so the code is kept and looked at after
    // the rename.
    rc = unzCloseCurrentFile(x.zip);
    if (failed) {
        unlinkat(folder, temp, 0);
        return false;
    }
    // A file whose CRC does not match still takes its place, as read.
    if (renameat(folder, temp, folder, file.c_str()) != 0) {
        // unlinkat may overwrite the errno of the rename, which the message needs.
        int err = errno;
        unlinkat(folder, temp, 0);
        x.note(KVN_ERR_OPEN_FAILED, "Cannot create zip entry '%s': %s", name.c_str(),
               strerror(err));
        return rc == UNZ_OK;
    }
    if (rc != UNZ_OK) {
        x.note(KVN_ERR_READ_FAILED, "Zip entry '%s' of '%s' is damaged (%d)", name.c_str(),
               x.archive, rc);
        return false;
    }
    return true;
}

// True for an archive without entries: an end record at offset 0, which
// minizip's search for the end record never looks at.
bool isEmptyArchive(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint8_t r[22];
    bool whole = fread(r, 1, sizeof r, f) == sizeof r;
    // Bytes 8 to 11 hold the two entry counts of the end record, and both must be 0.
    bool empty =
        whole && memcmp(r, "PK\5\6", 4) == 0 && r[8] == 0 && r[9] == 0 && r[10] == 0 && r[11] == 0;
    if (empty) {
        long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
        // Bytes 20 and 21 give the length of the comment, low byte first. With a comment of 5
        // bytes the file must be exactly 22 + 5 = 27 bytes long.
        empty = size == long(sizeof r) + (r[20] | r[21] << 8);
    }
    fclose(f);
    return empty;
}

}  // namespace

int kvnUnzipFile(const char* archive, const char* destination) {
    kvnErrorClear();  // each extraction starts clean
    if (!archive) return KVN_ERR_OPEN_FAILED;
    // Cleared so that a 0 after a failed open means that no system call failed and the file is
    // simply no zip archive.
    errno = 0;
    unzFile zip = unzOpen64(archive);
    int err = errno;
    if (!zip && isEmptyArchive(archive)) {
        if (!destination) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnUnzipFile: no destination");
        return kvnMakePath(destination, 1) == 0 ? 0 : kvnErrorOr(KVN_ERR_CREATE_FAILED);
    }
    if (!zip) {
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "[%s] %s", err ? strerror(err) : "not a zip archive",
                        archive);
    }
    KVN_ON_EXIT { unzClose(zip); };
    unz_global_info64 global;
    int rc = unzGetGlobalInfo64(zip, &global);
    if (rc != UNZ_OK)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Cannot unzip file: '%s' (%d)", archive, rc);
    if (!destination) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnUnzipFile: no destination");
    if (kvnMakePath(destination, 1) != 0) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    // The destination itself may be a link, as O_NOFOLLOW applies just to the folders opened below
    // it.
    int root = open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(errno), destination);
    KVN_ON_EXIT { close(root); };
    Extraction x{zip, archive, root, 0};
    for (ZPOS64_T i = 0; i < global.number_entry; i++) {
        if (!extractCurrent(x, (unsigned long)i)) break;
        // Stops before stepping past the last entry, since minizip's end-of-list code would be
        // noted as a read failure.
        if (i + 1 == global.number_entry) break;
        rc = unzGoToNextFile(zip);
        if (rc != UNZ_OK) {
            x.note(KVN_ERR_READ_FAILED, "Cannot extract file[%lu] from zip archive: '%s' (%d)",
                   (unsigned long)i, archive, rc);
            break;
        }
    }
    return x.result;
}
