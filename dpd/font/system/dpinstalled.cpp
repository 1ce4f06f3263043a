// The installed-font list: scanning the font paths, the alias file and the
// cache file.
#include "dpd/font/system/dpinstalled.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/program/dptruetype.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"

namespace {

constexpr const char* kTrace = "_dpCreateInstalledFontList";
constexpr const char* kAliasFile = "fontAliases.txt";
// Cache lines are read with this limit, as they are written.
constexpr size_t kLineSize = 512;

// Font files store numbers high byte first; reading byte by byte works at any alignment and on any
// host. The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not
// fit an int. Bytes 00 01 00 00 give 65536. The caller must have checked that four bytes can be
// read.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A mark counts wherever it stands in the path, and case matters: "a.Ttf" matches neither ".ttf"
// nor ".TTF", which is why callers pass both spellings.
bool hasAny(const char* path, std::initializer_list<const char*> marks) {
    for (const char* m : marks)
        if (strstr(path, m)) return true;
    return false;
}
bool isCollectionPath(const char* path) { return hasAny(path, {".ttc", ".TTC"}); }

// Copies the whole file into `out`, which stays as it was on failure. The load buffer is freed by
// its owner on every return.
bool readFile(const char* path, std::vector<uint8_t>* out) {
    KVNOwned<KVNBuff, kvnBufferFree> buf(kvnBufferCreateX());
    if (!buf || kvnBufferLoadFile(buf.get(), path) != 0) return false;
    out->assign(buf->data, buf->data + buf->length);
    return true;
}

// Where the table directory of face `index` starts (at its sfnt version),
// for collections through the offset table; false outside the data.
bool faceStart(const std::vector<uint8_t>& data, int32_t index, size_t* at) {
    *at = 0;
    // Twelve bytes cover the tag and the face count at bytes 8 to 11, so the reads below need no
    // further test.
    if (data.size() < 12) return false;
    // A file without the collection tag holds one face at offset 0, so any index but 0 is refused.
    if (memcmp(data.data(), "ttcf", 4) != 0) return index == 0;
    uint64_t count = be32(data.data() + 8);
    // The offset table follows the 12-byte header with four bytes a face: index 2 reads bytes 20
    // to 23 and needs a file of at least 24 bytes. The sum is kept in 64 bits so that it cannot
    // wrap, and a negative index is turned away before the slot is used.
    uint64_t slot = 12 + 4 * uint64_t(index);
    if (index < 0 || uint64_t(index) >= count || slot + 4 > data.size()) return false;
    uint64_t start = be32(data.data() + slot);
    // Twelve bytes are left from the start onwards, so callers may read the version and the table
    // count at start + 4 without checking again.
    if (start + 12 > data.size()) return false;
    *at = size_t(start);
    return true;
}

// The family part dpFontNormaliseName gives for a name, style cleaning off.
std::string familyPart(const char* name) {
    std::vector<char> out(strlen(name) + 1);
    char family[DP_FONT_FAMILY_MAX] = {};
    // The normalised name itself is thrown away; only the family is wanted. A failure gives an
    // empty string, which then becomes the entry's family key.
    if (dpFontNormaliseName(nullptr, out.data(), name, family, 0) != 0) return std::string();
    return family;
}

// The exact key: normalised, style cleaning off, lower-cased.
std::string exactKey(const char* name) {
    std::vector<char> out(strlen(name) + 1);
    if (dpFontNormaliseName(nullptr, out.data(), name, nullptr, 0) != 0) return std::string();
    std::string key = out.data();
    // tolower is undefined for negative values, and bytes of UTF-8 names can be negative as plain
    // char, hence the cast.
    for (char& c : key) c = char(tolower(uint8_t(c)));
    return key;
}

// The texts of a dropped face.
void freeTexts(char* a, char* b, char* c) {
    // free accepts null, so callers pass whatever they hold, set or not.
    free(a);
    free(b);
    free(c);
}

// ---------------------------------------------------------------------------
// Aliases: "installed face name: name documents use" per line; '#' starts
// a comment line.

struct Alias {
    // The left side of the line after exactKey. Faces are compared through the same function, so
    // case and whatever normalising removes make no difference.
    std::string installedKey;
    // The right side as written, without blanks around it; it becomes the name of the added entry.
    std::string name;
};

// Collects the aliases of every font path into one list, in path order. A path without an alias
// file is passed over. The number collected also sets how many spare slots the scan allocates.
void readAliases(char** paths, int32_t count, std::vector<Alias>* out) {
    for (int32_t i = 0; i < count; i++) {
        std::string file = std::string(paths[i]) + "/" + kAliasFile;
        FILE* f = fopen(file.c_str(), "r");
        if (!f) continue;
        char line[kLineSize];
        while (fgets(line, sizeof line, f)) {
            // Trailing bytes up to and including the space go, newline too. The cast keeps UTF-8
            // bytes of 0x80 and above from looking negative and being trimmed. "Arial: Helvetica
            // \n" ends up as "Arial" and "Helvetica".
            size_t n = strlen(line);
            while (n && uint8_t(line[n - 1]) <= 0x20) line[--n] = 0;
            // The first colon splits the line, so the name after it may contain colons but the
            // installed name before it may not.
            char* colon = strchr(line, ':');
            if (line[0] == '#' || !colon) continue;
            *colon = 0;
            const char* name = colon + 1;
            while (*name == ' ' || *name == '\t') name++;
            if (!*name || !line[0]) continue;
            out->push_back({exactKey(line), name});
        }
        fclose(f);
    }
}

// Adds an entry named by the alias for every face its installed name keys.
int32_t addAliases(DPFontList* list, int32_t faces, int32_t room,
                   const std::vector<Alias>& aliases) {
    int32_t added = 0;
    for (const Alias& a : aliases) {
        // Only the scanned faces in slots 0 to faces - 1 are searched, so an alias never refers to
        // another alias.
        for (int32_t i = 0; i < faces && added < room; i++) {
            const DPFontList& face = list[i];
            if (!face.name[0] || exactKey(face.name) != a.installedKey) continue;
            // dpFontListAddEntry keeps the pointers it is given, so the alias needs its own
            // copies; otherwise two entries would hold the same memory. The path is copied by that
            // call itself.
            char* family = face.family ? kvnStrdup(face.family) : nullptr;
            char* sub = face.subFamily ? kvnStrdup(face.subFamily) : nullptr;
            if (dpFontListAddEntry(list, a.name.c_str(), face.filePath, family, sub, faces + added,
                                   face.ttcIndex, face.symbolic) != 0)
                return added;
            // Set after the entry is filled, since dpFontListAddEntry does not write this field.
            list[faces + added].alias = 1;
            added++;
            // The first face whose key matches takes the alias, so one alias line gives at most
            // one entry and the slots counted for aliases suffice.
            break;
        }
    }
    return added;
}

// ---------------------------------------------------------------------------
// The cache file

void trimLine(char* line) {
    // Removes line ends and other control characters but keeps trailing spaces, which may belong
    // to a cached text.
    size_t n = strlen(line);
    while (n && uint8_t(line[n - 1]) < 0x20) line[--n] = 0;
}

// The newline stays in `line` when it fitted: text lines go through trimLine later, and number
// parsing stops at it. False means that nothing more could be read, which readCache takes as an
// unusable cache.
bool readLine(FILE* f, char* line) {
    if (!fgets(line, int(kLineSize), f)) return false;
    // A longer line is cut; its rest is not the next value.
    if (!strchr(line, '\n')) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {}
    }
    return true;
}

// Text of an entry as a cache line: control characters would break the
// one-value-a-line layout.
std::string cacheText(const char* text) {
    // A missing text becomes an empty line, which readCache turns back into a null pointer for the
    // family and sub-family.
    std::string s = text ? text : "";
    for (char& c : s)
        if (uint8_t(c) < 0x20) c = ' ';
    return s;
}

// The list from the cache file, or none when the cache cannot be used
// (a stale cache is deleted).
DPFontList* readCache(const char* cachePath, char** files, int32_t fileCount, int32_t* count) {
    FILE* f = fopen(cachePath, "r");
    if (!f) return nullptr;
    KVNScopeExit closeFile([&] { fclose(f); });
    // The hash is taken over the paths found just now, so a file added, removed or renamed since
    // the cache was written shows up as a mismatch.
    int64_t hash = createFontCacheHash(files, fileCount);
    if (hash == -1) return nullptr;
    char line[kLineSize];
    if (!readLine(f, line)) return nullptr;
    int64_t storedHash = strtoll(line, nullptr, 10);
    if (!readLine(f, line)) return nullptr;
    int64_t storedFiles = strtoll(line, nullptr, 10);
    if (storedHash != hash || storedFiles != fileCount) {
        // The guard is dismissed before the explicit close, or the file would be closed twice. It
        // is closed here so that the deletion acts on a file no longer open.
        closeFile.dismiss();
        fclose(f);
        kvnDeleteFile(cachePath);
        return nullptr;
    }
    if (!readLine(f, line)) return nullptr;
    int64_t n = strtoll(line, nullptr, 10);
    // Each entry takes at least nine bytes of the file.
    int64_t size = kvnFileSize(cachePath);
    // The nine bytes are four line ends for the texts, two one-digit numbers with theirs, and at
    // least one character of path. The test stops a damaged count from causing a huge allocation:
    // a 900-byte file may claim at most 100 entries. Text that is no number parses as 0 and is
    // refused too.
    if (n <= 0 || n > size / 9) return nullptr;
    DPFontList* list = dpFontListCreate(int32_t(n));
    if (!list) return nullptr;
    // From here each early return drops the partly filled list; the guard is dismissed only once
    // all entries are read.
    KVNScopeExit dropList([&] { dpFontListDestroy(list, int32_t(n)); });
    for (int32_t i = 0; i < int32_t(n); i++) {
        DPFontList& e = list[i];
        // The four texts come in the order writeCache puts them: path, name, family, sub-family.
        char texts[4][kLineSize];
        for (auto& t : texts)
            if (!readLine(f, t)) return nullptr;
        if (!readLine(f, line)) return nullptr;
        e.ttcIndex = int32_t(strtol(line, nullptr, 10));
        if (!readLine(f, line)) return nullptr;
        // Bit 0 the symbol cmap, bit 1 an alias entry.
        long flags = strtol(line, nullptr, 10);
        e.symbolic = flags & 1 ? 1 : 0;
        e.alias = flags & 2 ? 1 : 0;
        char untrimmed[kLineSize];
        strcpy(untrimmed, texts[0]);
        for (auto& t : texts) trimLine(t);
        e.filePath = static_cast<char*>(
            kvnMalloc(strlen(texts[0]) + 1, "dpFontListLoadFromCache System FontList file name"));
        if (!e.filePath) return nullptr;
        strcpy(e.filePath, texts[0]);
        // One cached path that no longer exists rejects the whole cache, and the caller falls back
        // to scanning.
        if (!kvnFileExists(e.filePath)) {
            trimLine(untrimmed);
            KVN_ERROR(KVN_ERR_OPEN_FAILED, "Font Cache entry-'%s'", untrimmed);
            return nullptr;
        }
        size_t nameLength = std::min(strlen(texts[1]), sizeof e.name - 1);
        memcpy(e.name, texts[1], nameLength);
        e.name[nameLength] = 0;
        // An absent family or sub-family is written as an empty line.
        if (texts[2][0] && !(e.family = kvnStrdup(texts[2]))) return nullptr;
        if (texts[3][0] && !(e.subFamily = kvnStrdup(texts[3]))) return nullptr;
        kvnDiag(__FILE__, __LINE__, "dpFontListLoadFromCache",
                "FONT[%d]:%s, NAME:%s, FAMILY:%s, SUB-FAMILY:%s, INDEX:%d", i, e.filePath, e.name,
                e.family ? e.family : "", e.subFamily ? e.subFamily : "", e.ttcIndex);
    }
    dropList.dismiss();
    *count = int32_t(n);
    return list;
}

// Writes the cache through a temporary file beside it that replaces it only
// when complete; 0 or the error code.
int writeCache(const char* cachePath, int64_t hash, int32_t fileCount, const DPFontList* list,
               int32_t count) {
    char tmp[512];
    FILE* f = kvnTempFileBeside(cachePath, tmp);
    if (!f)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot create font cache '%s': %s", cachePath,
                        strerror(errno));
    // The hash and the two counts come first, one a line, because readCache checks them before it
    // reads an entry. Changing this order or the entry layout means changing both functions
    // together.
    bool ok = fprintf(f, "%ld\n%d\n%d\n", long(hash), int(fileCount), int(count)) > 0;
    for (int32_t i = 0; ok && i < count; i++) {
        const DPFontList& e = list[i];
        // The last number packs two flags: 0 for a plain face, 1 for symbolic, 2 for an alias, 3
        // for an alias of a symbolic face.
        ok = fprintf(f, "%s\n%s\n%s\n%s\n%d\n%d\n", cacheText(e.filePath).c_str(),
                     cacheText(e.name).c_str(), cacheText(e.family).c_str(),
                     cacheText(e.subFamily).c_str(), int(e.ttcIndex),
                     (e.symbolic ? 1 : 0) | (e.alias ? 2 : 0)) > 0;
    }
    // fclose stands first so that it runs even after a failed write. Its own result counts as
    // well, since buffered data may only reach the disk here.
    ok = fclose(f) == 0 && ok;
    // rename works only within one file system, which is why the temporary file lies beside the
    // cache. Readers see either the old cache or the complete new one.
    if (!ok || rename(tmp, cachePath) != 0) {
        // Saved before unlink, which may change errno.
        int why = errno;
        unlink(tmp);
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write font cache '%s': %s", cachePath,
                        strerror(why));
    }
    return 0;
}

// Every file under the font paths, in listing order.
void listFontFiles(char** paths, int32_t pathCount, std::vector<std::string>* files) {
    // One buffer serves all the font paths and is taken apart after the loop as a run of
    // zero-terminated names.
    KVNOwned<KVNBuff, kvnBufferFree> names(kvnBufferCreateX());
    if (!names) return;
    for (int32_t i = 0; i < pathCount; i++) {
        kvnDiag(__FILE__, __LINE__, kTrace, "font Path[%d]: %s", i, paths[i]);
        if (!kvnFileExists(paths[i])) {
            kvnDiag(__FILE__, __LINE__, kTrace, "Dir does not exist: %s", paths[i]);
            continue;
        }
        kvnListFiles(names.get(), paths[i], "*.*", 1);
    }
    for (uint64_t at = 0; at < names->length;) {
        const char* name = reinterpret_cast<const char*>(names->data + at);
        // The length is bounded by what is left in the buffer, so a last name without a terminator
        // is not read past the end; the step of n + 1 then ends the loop.
        size_t n = strnlen(name, size_t(names->length - at));
        files->emplace_back(name, n);
        at += n + 1;
    }
}

// The scanned list (sorted, system-private faces dropped) and its count.
DPFontList* scan(char** paths, int32_t pathCount, char** files, int32_t fileCount, int32_t* count) {
    int32_t extra = 0;
    for (int32_t k = 0; k < fileCount; k++) {
        // A collection already counts once in fileCount, so only its further faces are extra. Ten
        // files, one of them a collection of four faces, and two aliases give a capacity of 10 + 3
        // + 2 = 15.
        int32_t faces = dpTTCGetFontCount(files[k]);
        if (faces > 0) extra += faces - 1;
    }
    std::vector<Alias> aliases;
    readAliases(paths, pathCount, &aliases);
    kvnDiag(__FILE__, __LINE__, kTrace, "Allocating font list for [%d + %d] fonts", fileCount,
            extra);
    int32_t capacity = fileCount + extra + int32_t(aliases.size());
    DPFontList* list = dpFontListCreate(capacity);
    if (!list) return nullptr;
    int32_t slot = 0;
    for (int32_t k = 0; k < fileCount; k++) {
        const char* path = files[k];
        kvnDiag(__FILE__, __LINE__, kTrace, "Adding font [%3d]: %s", k, path);
        if (hasAny(path, {".ttf", ".TTF", ".otf", ".OTF"})) {
            char *name = nullptr, *family = nullptr, *sub = nullptr;
            int symbolic = 0;
            // The call nulls the three texts before anything can fail, so they can be freed after
            // any error.
            if (dpFontFileReadInfo(path, &name, &family, &sub, nullptr, nullptr, &symbolic, 0) !=
                0) {
                // The scan goes on; the file's error stays recorded.
                freeTexts(name, family, sub);
                continue;
            }
            // A face without a full name cannot be listed; the file is skipped and its slot stays
            // free for the next one.
            if (!name) {
                freeTexts(name, family, sub);
                continue;
            }
            if (slot >= capacity)
                freeTexts(nullptr, family, sub);
            else if (dpFontListAddEntry(list, name, path, family, sub, slot, 0, symbolic) == 0)
                slot++;
            // The entry holds a copy of the name, so this one is freed whether or not the entry
            // was added. The family and sub-family are not freed here: dpFontListAddEntry took
            // them over, or the full-list branch released them.
            free(name);
        } else if (isCollectionPath(path)) {
            // The collection gets only the room that is left, and the count it returns moves the
            // slot on.
            slot += dpTTCAddFonts(list, path, slot, capacity - slot);
        }
    }
    // Aliases are added before the sort, so they take their sorted places among the real faces.
    slot += addAliases(list, slot, capacity - slot, aliases);
    dpFontListSort(list, slot);
    // Only the tail is examined, so this relies on dpFontListSort placing entries with an empty
    // name or a leading dot last.
    while (slot > 0 && (!list[slot - 1].name[0] || list[slot - 1].name[0] == '.')) {
        dpFontListFree(list + slot - 1, 1);
        slot--;
    }
    *count = slot;
    if (slot == 0) {
        dpFontListDestroy(list, capacity);
        return nullptr;
    }
    return list;
}

}  // namespace

// Hashes the path texts joined in the order given, without separators; file contents play no part.
// The order matters, so writer and reader must list the files the same way. A result of -1 stands
// for failure, and callers then leave the cache alone.
int64_t createFontCacheHash(char** paths, int32_t count) {
    std::string bytes;
    for (int32_t i = 0; i < count; i++) bytes += paths[i] ? paths[i] : "";
    bytes += 'u';
    bytes += '\0';
    // Rounds up to whole 16-bit units and leaves at least one zero unit at the end. The single
    // path "/a" makes four bytes with the added 'u' and zero, hence (4 + 2) / 2 + 1 = 4 units:
    // 0x612F, 0x0075, 0, 0.
    size_t units = (bytes.size() + 2) / 2 + 1;
    auto* block = static_cast<ichar*>(kvnMalloc(units * sizeof(ichar), "createFontCacheHash"));
    if (!block) return -1;
    for (size_t i = 0; i < units; i++) {
        uint8_t lo = 2 * i < bytes.size() ? uint8_t(bytes[2 * i]) : 0;
        uint8_t hi = 2 * i + 1 < bytes.size() ? uint8_t(bytes[2 * i + 1]) : 0;
        block[i] = ichar(lo | hi << 8);
    }
    int64_t hash = istrHash(block);
    free(block);
    return hash;
}

// Fills one slot. The family and sub-family belong to this function from the call on: they are
// freed when the arguments are refused and otherwise kept in the entry, even if a later allocation
// fails. Name and path are copied and stay the caller's. Only a negative slot is refused, so the
// caller must keep the slot below the list's capacity.
int dpFontListAddEntry(DPFontList* list, const char* name, const char* path, char* family,
                       char* subFamily, int32_t slot, int32_t ttcIndex, int symbolic) {
    if (!list || !name || !path || slot < 0) {
        freeTexts(nullptr, family, subFamily);
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpFontListAddEntry");
    }
    DPFontList& e = list[slot];
    // A name cut to fit does not end inside a UTF-8 sequence.
    size_t n = std::min(strlen(name), sizeof e.name - 1);
    // name[n] is the first byte left out. While it is a continuation byte the cut moves back to
    // the lead byte, which is left out too: with C3 A9 split by the limit, n steps from A9 to C3
    // and neither byte is copied.
    if (n < strlen(name))
        while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) n--;
    memcpy(e.name, name, n);
    e.name[n] = 0;
    e.family = family;
    e.subFamily = subFamily;
    e.ttcIndex = ttcIndex;
    e.symbolic = symbolic ? 1 : 0;
    e.filePath = static_cast<char*>(kvnMalloc(strlen(path) + 1, "System FontList file name"));
    if (!e.filePath) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    strcpy(e.filePath, path);
    // Derived from the stored name, not the argument, so key and name agree even when the name was
    // cut.
    std::string key = familyPart(e.name);
    e.familyKey =
        static_cast<char*>(kvnMalloc(key.size() + 1, "System FontList internal family name"));
    if (!e.familyKey) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memcpy(e.familyKey, key.c_str(), key.size() + 1);
    return 0;
}

// Gives one face as a font of its own, its table offsets counted from byte 0 of `face`. In a
// collection they count from the start of the file, so a face taken out of one needs its directory
// rewritten.
int dpFontFileReadFace(const char* path, int32_t index, std::vector<uint8_t>* face) {
    std::vector<uint8_t> data;
    if (!path || !readFile(path, &data)) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    size_t start = 0;
    if (!faceStart(data, index, &start))
        return KVN_FAIL(KVN_ERR_PARSE, "No face %d in font file '%s'", int(index), path);
    if (start == 0) {
        *face = std::move(data);
        return 0;
    }
    uint32_t tables = be16(data.data() + start + 4);
    // The directory is a 12-byte header and 16 bytes a table: ten tables at start 1000 end at
    // 1172.
    uint64_t dirEnd = start + 12 + 16 * uint64_t(tables);
    if (dirEnd > data.size()) return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file");
    bool before = false;
    // This pass checks every record before anything is written, and both ways of building the face
    // below rely on it. The sums are 64-bit, so a large offset plus length cannot wrap round the
    // size test.
    for (uint32_t t = 0; t < tables; t++) {
        const uint8_t* rec = data.data() + start + 12 + 16 * t;
        uint64_t offset = be32(rec + 8), length = be32(rec + 12);
        if (offset + length > data.size()) return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file");
        // A table lying before the directory cannot be reached by subtracting the start: the new
        // offset would wrap below zero.
        if (offset < dirEnd) before = true;
    }
    if (!before) {
        // The face's directory onwards, its offsets counted from there.
        face->assign(data.begin() + ptrdiff_t(start), data.end());
        for (uint32_t t = 0; t < tables; t++) {
            uint8_t* rec = face->data() + 12 + 16 * t;
            // With the face at 1000, a table at 5000 is now found at 4000.
            putBe32(rec + 8, be32(rec + 8) - uint32_t(start));
        }
        return 0;
    }
    // A table shared from before the directory: a new directory with every
    // table copied after it.
    face->assign(data.begin() + ptrdiff_t(start), data.begin() + ptrdiff_t(dirEnd));
    // Each table starts on a multiple of four, as the sfnt format expects. Ten tables make a
    // directory of 172 bytes, so the first lands at 172; if it is 54 bytes long, the next is
    // padded from 226 to 228.
    for (uint32_t t = 0; t < tables; t++) {
        while (face->size() % 4) face->push_back(0);
        const uint8_t* rec = data.data() + start + 12 + 16 * t;
        uint32_t offset = be32(rec + 8), length = be32(rec + 12);
        // Written before the insert, while the size is still the place where the table will land.
        // The pointer into `face` is fetched anew each time because growing the vector may move
        // it.
        putBe32(face->data() + 12 + 16 * t + 8, uint32_t(face->size()));
        face->insert(face->end(), data.begin() + offset, data.begin() + offset + length);
    }
    return 0;
}

// Works in two modes. With `name` it reads the texts and the symbolic flag and returns without
// touching `glyphCount`; without it, it reads the glyph count if asked. The texts returned are the
// caller's to free, and each is null when the font has no such name.
int dpFontFileReadInfo(const char* path, char** name, char** family, char** subFamily,
                       int32_t* glyphCount, int* isCFF, int* symbolic, int32_t index) {
    if (name) *name = nullptr;
    if (family) *family = nullptr;
    if (subFamily) *subFamily = nullptr;
    std::vector<uint8_t> data;
    if (!path || !readFile(path, &data)) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    size_t start = 0;
    if (!faceStart(data, index, &start)) return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse font file");
    bool otto = data.size() >= start + 4 && memcmp(data.data() + start, "OTTO", 4) == 0;
    if (isCFF) *isCFF = otto ? 1 : 0;
    if (name) {
        DPTTNames names;
        // start + 4 is just past the version tag, where the table count stands.
        int err = dpTrueTypeReadNames(data.data(), data.size(), start + 4, path, otto, &names);
        if (symbolic) *symbolic = names.symbolic;
        if (err) return err;
        *name = names.haveFull ? kvnStrdup(names.full.c_str()) : nullptr;
        if (family) *family = names.haveFamily ? kvnStrdup(names.family.c_str()) : nullptr;
        if (subFamily) *subFamily = names.haveSub ? kvnStrdup(names.sub.c_str()) : nullptr;
        return 0;
    }
    if (glyphCount)
        return dpTrueTypeReadGlyphCount(data.data(), data.size(), start + 4, glyphCount);
    return 0;
}

int32_t dpTTCGetFontCount(const char* path) {
    if (!path || !isCollectionPath(path)) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    uint8_t head[12];
    bool ok = fread(head, 1, sizeof head, f) == sizeof head;
    fclose(f);
    if (!ok) return 0;
    // Each face needs an offset in the file, which bounds the count.
    uint64_t count = be32(head + 8);
    int64_t size = kvnFileSize(path);
    // Twelve header bytes and four for each face: a 112-byte file can hold at most 25 offsets, and
    // a larger count is treated as no faces.
    if (size < 12 || count > uint64_t(size - 12) / 4) return 0;
    return int32_t(count);
}

int32_t dpTTCAddFonts(DPFontList* list, const char* path, int32_t slot, int32_t room) {
    if (!list || !path || !isCollectionPath(path)) return 0;
    int32_t faces = dpTTCGetFontCount(path);
    int32_t added = 0;
    for (int32_t i = 0; i < faces && added < room; i++) {
        char *name = nullptr, *family = nullptr, *sub = nullptr;
        int symbolic = 0;
        if (dpFontFileReadInfo(path, &name, &family, &sub, nullptr, nullptr, &symbolic, i) != 0) {
            freeTexts(name, family, sub);
            return 0;
        }
        // A nameless face is skipped without using a slot, yet later faces keep their own index:
        // if face 1 of three has no name, the two entries carry ttcIndex 0 and 2.
        if (!name) {
            freeTexts(name, family, sub);
            continue;
        }
        int rc = dpFontListAddEntry(list, name, path, family, sub, slot + added, i, symbolic);
        free(name);
        if (rc) break;
        added++;
    }
    return added;
}

// A nonzero flag is returned unchanged; the path is looked at only when the flag is 0.
int dpFontFileIsCollection(const char* path, int flag) {
    return flag ? flag : path && isCollectionPath(path) ? 1 : 0;
}

int dpFontFileIsOpenTypeCFF(const char* path, int32_t index) {
    if (!path) return 0;
    bool collection = isCollectionPath(path);
    // Other extensions are answered without opening the file.
    if (!collection && !hasAny(path, {".otf", ".OTF"})) return 0;
    std::vector<uint8_t> data;
    size_t start = 0;
    if (!readFile(path, &data) || !faceStart(data, collection ? index : 0, &start)) return 0;
    // faceStart has made sure that twelve bytes follow the start, so the four compared here exist.
    return memcmp(data.data() + start, "OTTO", 4) == 0 ? 1 : 0;
}

// Tries three sources in turn: the list the document already has, the cache file, then a full scan
// whose result is written to the cache. With a document the list is also recorded there; without
// one only the caller has it. `count` is cleared at the start, so failing paths below leave it at
// 0.
DPFontList* dpFontListLoadFromCache(DPDOC* doc, int32_t* count) {
    int32_t dummy = 0;
    if (!count) count = &dummy;
    *count = 0;
    if (doc && doc->installedFonts) return dpDocGetInstalledFontList(doc, count);
    kvnDiag(__FILE__, __LINE__, kTrace, "Started Loading system fonts");
    int32_t pathCount = 0;
    char** paths = dpGetSystemFontPaths(&pathCount);
    if (!paths || pathCount <= 0) {
        kvnDiag(__FILE__, __LINE__, kTrace, "No Font Paths");
        return nullptr;
    }
    std::vector<std::string> names;
    listFontFiles(paths, pathCount, &names);
    std::vector<char*> files;
    // These pointers reach into the strings of `names`, which must therefore neither change nor go
    // away while `files` is in use.
    for (std::string& n : names) files.push_back(n.data());
    int32_t fileCount = int32_t(files.size());
    kvnDiag(__FILE__, __LINE__, kTrace, "%d font files", fileCount);

    const char* cachePath = dpGetFontCachePath();
    if (!cachePath || !cachePath[0]) {
        kvnDiag(__FILE__, __LINE__, kTrace, "No font Cache");
        cachePath = nullptr;
    } else {
        kvnDiag(__FILE__, __LINE__, kTrace, "fontCachePath = %s", cachePath);
        int32_t n = 0;
        if (DPFontList* list = readCache(cachePath, files.data(), fileCount, &n)) {
            if (doc) dpDocSetInstalledFontList(doc, list, n, 1);
            *count = n;
            kvnDiag(__FILE__, __LINE__, kTrace, "loaded %d fonts from cache file: %s", n,
                    cachePath);
            return list;
        }
        kvnDiag(__FILE__, __LINE__, kTrace, "failed to load fonts from cache file: %s", cachePath);
    }
    if (fileCount == 0) {
        kvnDiag(__FILE__, __LINE__, kTrace, "Quitting due to numFontFiles == 0");
        // The empty result is passed to the document too, as a null list with count 0.
        if (doc) dpDocSetInstalledFontList(doc, nullptr, 0, 0);
        return nullptr;
    }
    int32_t n = 0;
    DPFontList* list = scan(paths, pathCount, files.data(), fileCount, &n);
    if (!list) return nullptr;
    if (doc) dpDocSetInstalledFontList(doc, list, n, 1);
    // A failed hash only skips writing the cache; the scanned list is still returned.
    int64_t hash = cachePath ? createFontCacheHash(files.data(), fileCount) : -1;
    if (cachePath && hash != -1 && writeCache(cachePath, hash, fileCount, list, n) != 0) {
        // The error stays recorded; a list no document keeps is not lost.
        if (!doc) dpFontListDestroy(list, n);
        return nullptr;
    }
    *count = n;
    return list;
}
