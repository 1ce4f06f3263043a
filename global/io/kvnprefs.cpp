// Configuration (prefs) files.
#include "global/io/kvnprefs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar_utf8.h"
#include "global/text/utils_cstr.h"

namespace {

// First text of a prefs file. parseTop checks for it and writeRecord prints it; included files go
// straight to parseText, so they can do without it.
const char kHeader[] = "VANDU PREFS";
const char kScrambled[] = "<:VANDU ENCRYPTED:>";
const char kEndMarker[] = "[-- END --]";
const char kFilterSection[] = "FILTER:";
const char kInclude[] = "#include";

// Prefs files are small; a larger file is refused before it sizes a buffer.
constexpr int64_t kMaxPrefsFile = int64_t(64) << 20;
// Bytes on one written line before a value continues on the next.
constexpr size_t kWrapAt = 77;

// Takes "\n" and "\r" alike, so the parser handles Unix and DOS line ends with the same code.
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Copies at most size - 1 bytes of src[0..n), never splitting a UTF-8 sequence.
void copyCut(char* dst, size_t size, const char* src, size_t n) {
    // Cutting steps back until the first dropped byte starts a character. With size 4 and the
    // bytes "a", "b", 0xC3, 0xA9, n goes from 4 to 3; src[3] is a continuation byte, so n becomes
    // 2 and the result is "ab". size must be at least 1.
    if (n >= size) {
        n = size - 1;
        while (n > 0 && kvn_utf8::isContinuation(static_cast<unsigned char>(src[n]))) n--;
    }
    memcpy(dst, src, n);
    dst[n] = 0;
}

void copyCut(char* dst, size_t size, const char* src) { copyCut(dst, size, src, strlen(src)); }

// Shared by three failures in readSection: no "=", a value without its ";", and a section without
// its end marker.
int syntaxError() { return KVN_FAIL(KVN_ERR_SYNTAX, "Missing '=' in config"); }

int noMemory(const char* tag) { return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", tag); }

// Reads a whole prefs file, restoring a scrambled one, into a new
// zero-terminated buffer.
int readPrefsText(const char* path, char** text) {
    *text = nullptr;
    KVNOwned<FILE, fclose> f(fopen(path, "rb"));
    struct stat st;
    int err = 0;
    if (!f) {
        err = errno;
    } else if (fstat(fileno(f.get()), &st) != 0) {
        // errno is saved in err because closing the file below may overwrite it before strerror
        // reads it.
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        // Opening a directory for reading can succeed, so the file type is tested as well. The
        // size used below has a meaning only for a regular file.
        err = EISDIR;
    } else if (st.st_size > kMaxPrefsFile) {
        err = EFBIG;
    }
    if (err) {
        f.reset();
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot read prefs file '%s': %s", path,
                        strerror(err));
    }
    size_t size = size_t(st.st_size);
    auto* buf = static_cast<char*>(kvnMalloc(size + 1, "load prefs buffer"));
    if (!buf) return KVN_ERR_NO_MEMORY;
    size_t n = fread(buf, 1, size, f.get());
    bool failed = ferror(f.get()) != 0;
    err = errno;
    f.reset();
    if (failed) {
        free(buf);
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot read prefs file '%s': %s", path,
                        strerror(err));
    }
    // Terminates at the count really read, which is smaller than size if the file shrank after
    // fstat.
    buf[n] = 0;
    // The marker itself is plain text. It is removed first because the key stream starts at the
    // first byte after it; left in place, it would shift every byte against its key.
    const size_t markLength = sizeof kScrambled - 1;
    if (n >= markLength && memcmp(buf, kScrambled, markLength) == 0) {
        n -= markLength;
        memmove(buf, buf + markLength, n);
        prefsUnscramble(buf, int64_t(n));
        buf[n] = 0;
    }
    *text = buf;
    return 0;
}

// The files being read, outermost first, so that a file including itself
// (directly or through others) is caught.
struct IncludeChain {
    // Device and inode identify a file however its path is spelled, so links and "../" detours do
    // not hide a cycle.
    struct Id {
        dev_t dev;
        ino_t ino;
    };
    // Room for the top file plus one entry per include level. parseInclude tests the depth before
    // it pushes, which keeps push within the array.
    Id files[KVN_PREFS_INCLUDE_DEPTH + 1];
    int count = 0;
    // When false, parseText skips the include pass and "#include" lines are passed over like other
    // lines outside sections.
    bool includes = true;

    bool contains(const struct stat& st) const {
        for (int i = 0; i < count; i++)
            if (files[i].dev == st.st_dev && files[i].ino == st.st_ino) return true;
        return false;
    }
    void push(const struct stat& st) { files[count++] = {st.st_dev, st.st_ino}; }
};

int parseText(KVNPrefs* prefs, const char* text, const char* ownPath, IncludeChain& chain,
              int depth);

// The path of an "#include" line: one separator, optional blanks, then the
// rest of the line (511 bytes at most) without trailing blanks.
void includePath(const char* line, char* out) {
    // For "#include  a\b.prf  " the first blank is the separator, the second is skipped, the
    // trailing ones are cut, and the result is "a/b.prf".
    const char* p = line + sizeof kInclude - 1;
    if (*p && !isLineEnd(*p)) p++;
    while (isBlank(*p))
        p++;
    size_t n = 0;
    while (p[n] && !isLineEnd(p[n]))
        n++;
    while (n > 0 && isBlank(p[n - 1]))
        n--;
    copyCut(out, KVN_PATH_SIZE, p, n);
    strReplaceChar(out, '\\', '/');
}

// Resolves the path, checks it against the chain, then reads and parses the file into the same
// record. The error texts quote the path as written, while the file is opened and its own includes
// are resolved through the path that was found.
int parseInclude(KVNPrefs* prefs, const char* written, const char* ownPath, IncludeChain& chain,
                 int depth) {
    char path[KVN_PATH_SIZE];
    if (int rc = prefsFindInclude(path, ownPath, written)) return rc;
    struct stat st;
    if (stat(path, &st) != 0) {
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot open include file '%s':%s", written,
                        strerror(errno));
    }
    if (chain.contains(st)) {
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Include file '%s' includes itself", written);
    }
    // The top text has depth 0, so KVN_PREFS_INCLUDE_DEPTH levels of includes are accepted below
    // it.
    if (depth >= KVN_PREFS_INCLUDE_DEPTH) {
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Include files nested deeper than %d at '%s'",
                        int(KVN_PREFS_INCLUDE_DEPTH), written);
    }
    char* text = nullptr;
    if (int rc = readPrefsText(path, &text)) return rc;
    chain.push(st);
    int rc = parseText(prefs, text, path, chain, depth + 1);
    // Popping on the way out limits the check to files still being read. Two files may therefore
    // both include a third one; only a real cycle is refused.
    chain.count--;
    free(text);
    return rc;
}

// Every "#include" line, in order, before the sections of the text.
int includePass(KVNPrefs* prefs, const char* text, const char* ownPath, IncludeChain& chain,
                int depth) {
    for (const char* p = text; *p; p++) {
        // A directive counts only directly after a line end, so one on the very first line of a
        // text is not seen. The scan knows nothing of sections or values, which is why writeValue
        // escapes a "#" that starts a line.
        if (!isLineEnd(*p) || strncmp(p + 1, kInclude, sizeof kInclude - 1) != 0) continue;
        char written[KVN_PATH_SIZE];
        includePath(p + 1, written);
        if (int rc = parseInclude(prefs, written, ownPath, chain, depth)) return rc;
    }
    return 0;
}

// Swallows the whole run of line ends, so "\r\n" and following blank lines go in one step. The
// result is the start of a line with text, or the terminator.
const char* skipLine(const char* p) {
    while (*p && !isLineEnd(*p))
        p++;
    while (isLineEnd(*p))
        p++;
    return p;
}

// Entries of one section up to its "[-- END --]"; *pos moves past the marker's line.
int readSection(KVNPrefs* prefs, const char* name, const char** pos) {
    const char* p = *pos;
    for (;;) {
        while (isAsciiSpace(*p)) p++;
        if (!*p) return syntaxError();  // no end marker
        // Tested only where an entry could start, so the same text inside a value is ordinary
        // data.
        if (strncmp(p, kEndMarker, sizeof kEndMarker - 1) == 0) {
            *pos = skipLine(p);
            return 0;
        }
        const char* eq = strchr(p, '=');
        if (!eq) return syntaxError();
        // Blanks before "=" are dropped but those after it belong to the value: "Font = Times;"
        // gives the key "Font" and the value " Times". This is why writeRecord puts a space before
        // "=" and none after it.
        size_t keyLength = size_t(eq - p);
        while (keyLength > 0 && isAsciiSpace(p[keyLength - 1])) keyLength--;
        char key[KVN_PREFS_KEY_SIZE];
        copyCut(key, sizeof key, p, keyLength);

        // The value ends at the first ";" not escaped by a backslash.
        const char* v = eq + 1;
        const char* end = v;
        // A backslash takes the next byte with it, so "a\;b;" ends at the second ";". The test of
        // end[1] keeps a backslash at the very end of the text from carrying the scan past the
        // terminator.
        while (*end && *end != ';')
            end += (*end == '\\' && end[1]) ? 2 : 1;
        if (!*end) return syntaxError();

        size_t n = size_t(end - v);
        auto* bytes = static_cast<char*>(kvnMalloc(n + 1, "Prefs text"));
        if (!bytes) return KVN_ERR_NO_MEMORY;
        memcpy(bytes, v, n);
        bytes[n] = 0;
        ichar* value = utf8toistrAlloc(bytes);
        free(bytes);
        if (!value) return noMemory("Prefs text");
        // Escapes are resolved only after the end of the value has been found; done earlier, an
        // escaped ";" could no longer be told from the closing one.
        istrUnescape(value);
        // prefsAddEntry takes over value on success and on failure, so nothing is freed here.
        if (int rc = prefsAddEntry(&prefs->sections, name, key, value)) return rc;
        p = skipLine(end + 1);  // the rest of the line is a comment
    }
}

// Sections, line by line; lines that are no section header are comments.
int sectionPass(KVNPrefs* prefs, const char* text) {
    for (const char* p = text; *p;) {
        if (isLineEnd(*p)) {
            p = skipLine(p);  // blank lines, also at the very start
            continue;
        }
        const char* close = nullptr;
        // A header must start in the first column and have its "]" on the same line. "[Fonts]
        // main" opens the section "Fonts", and the rest of that line is ignored.
        if (*p == '[') {
            for (const char* q = p + 1; *q && !isLineEnd(*q); q++) {
                if (*q == ']') {
                    close = q;
                    break;
                }
            }
        }
        size_t nameLength = close ? size_t(close - p - 1) : 0;
        // A stray end marker also has the shape of a header. Without this test it would open a
        // section named "-- END --".
        if (!close || nameLength > KVN_PREFS_SECTION_SIZE ||
            strncmp(p, kEndMarker, sizeof kEndMarker - 1) == 0) {
            p = skipLine(p);
            continue;
        }
        char name[KVN_PREFS_SECTION_SIZE + 1];
        memcpy(name, p + 1, nameLength);
        name[nameLength] = 0;
        p = skipLine(close);
        if (int rc = readSection(prefs, name, &p)) return rc;
    }
    return 0;
}

int parseText(KVNPrefs* prefs, const char* text, const char* ownPath, IncludeChain& chain,
              int depth) {
    // Includes go first, so the text's own entries are added later and replace included ones with
    // the same section and key. In the "FILTER:" section both stay, the included ones in front.
    if (chain.includes) {
        if (int rc = includePass(prefs, text, ownPath, chain, depth)) return rc;
    }
    return sectionPass(prefs, text);
}

// Header check, record creation and parse shared by load and buffer parsing.
int parseTop(KVNPrefs** slot, const char* text, char* owner, int32_t* version, const char* name,
             const char* ownPath, IncludeChain& chain) {
    // The first match anywhere in the text counts, so the two fields may come in either order.
    const char* versionAt = strstr(text, "VERSION:");
    const char* ownerAt = strstr(text, "OWNER:");
    if (strncmp(text, kHeader, sizeof kHeader - 1) != 0 || !versionAt || !ownerAt) {
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "'%s'", name);
    }
    long long v = strtoll(versionAt + 8, nullptr, 10);
    // Clamped before narrowing, so a version such as 99999999999 becomes INT32_MAX instead of some
    // unrelated number.
    int32_t ver = int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    ownerAt += 6;
    // The owner ends at a line end or at "^". Blanks after "OWNER:" are kept.
    size_t ownerLength = strcspn(ownerAt, "\n^\r");
    char ownerText[KVN_PREFS_OWNER_SIZE];
    copyCut(ownerText, sizeof ownerText, ownerAt, ownerLength);
    // The caller's buffer must hold KVN_PREFS_OWNER_SIZE bytes. Owner and version are handed out
    // before the sections are parsed, so they are set even when parsing fails.
    if (owner) strcpy(owner, ownerText);
    if (version) *version = ver;

    KVNPrefs* prefs = *slot;
    bool created = !prefs;
    if (created && !(prefs = prefsCreate(ownerText, ver))) {
        *slot = nullptr;
        return KVN_ERR_NO_MEMORY;
    }
    int rc = parseText(prefs, text, ownPath, chain, 0);
    if (rc != 0) {
        // A record the caller supplied stays the caller's.
        if (created) {
            prefsFree(prefs);
            *slot = nullptr;
        }
        return rc;
    }
    *slot = prefs;
    return 0;
}

bool candidateExists(char* out, const char* dir, const char* name) {
    int n = dir ? snprintf(out, KVN_PATH_SIZE, "%s/%s", dir, name)
                : snprintf(out, KVN_PATH_SIZE, "%s", name);
    // A path that did not fit is rejected rather than tested in its shortened form, which could
    // name a different file. On failure out still holds the tried path.
    return n > 0 && n < KVN_PATH_SIZE && kvnFileExists(out);
}

// Writes one value: UTF-8, "\" and ";" escaped, long lines continued after
// a backslash (cut only before a character's first byte), line breaks kept.
bool writeValue(FILE* f, const ichar* value) {
    char* utf8 = istrtoUTF8Alloc(value);
    if (!utf8) return false;  // the old file stays rather than lose the value
    size_t count = 0;
    bool lineStart = false;
    bool ok = true;
    for (const char* p = utf8; *p && ok; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (isLineEnd(char(c))) {
            // "\r\n" counts as one line break, and a lone "\r" is also written as "\n".
            if (c == '\r' && p[1] == '\n') p++;
            ok = fputc('\n', f) != EOF;
            count = 0;
            lineStart = true;
            continue;
        }
        // After 77 bytes the next character goes to a new line. Escapes count with their full
        // length, while the "key =" in front of the value is not counted.
        if (count >= kWrapAt && !kvn_utf8::isContinuation(c)) {
            ok = fputs("\\\n", f) != EOF;
            count = 0;
            lineStart = true;
        }
        const char* text = nullptr;
        if (c == '\\') text = "\\\\";
        if (c == ';') text = "\\;";
        if (c == 1) text = "\\x0001";             // read back as this unit
        // Covers lines begun by a line break in the value and those begun by wrapping, since both
        // set lineStart. The first character of a value follows "key =" and needs no escape.
        if (c == '#' && lineStart) text = "\\#";  // never an "#include" line
        if (text) {
            ok = ok && fputs(text, f) != EOF;
            count += strlen(text);
        } else {
            ok = ok && fputc(c, f) != EOF;
            count++;
        }
        lineStart = false;
    }
    free(utf8);
    return ok;
}

bool writeRecord(FILE* f, const KVNPrefs* prefs) {
    bool ok =
        fprintf(f, "%s\nOWNER:%s\nVERSION:%d\n\n", kHeader, prefs->owner, int(prefs->version)) > 0;
    // Writes in list order: sections with the most recently created first, entries in the order
    // they were added.
    for (const KVNPrefsSection* s = prefs->sections; s && ok; s = s->next) {
        ok = fprintf(f, "[%s]\n", s->name) > 0;
        for (const KVNPrefsEntry* e = s->entries; e && ok; e = e->next) {
            ok =
                fprintf(f, "%s =", e->key) > 0 && writeValue(f, e->value) && fputs(";\n", f) != EOF;
        }
        ok = ok && fprintf(f, "%s\n\n", kEndMarker) > 0;
    }
    return ok;
}

// The result points into the record. It is valid until the entry is replaced or the record is
// freed, so the getters that hand out text return copies.
const ichar* findValue(const KVNPrefs* prefs, const char* section, const char* key) {
    const KVNPrefsEntry* e = prefsFindEntry(prefsFindSection(prefs, section), key);
    return e ? e->value : nullptr;
}

ichar* slashCopy(const ichar* value) {
    ichar* copy = istrdup(value);
    istrReplaceChar(copy, '\\', '/');
    return copy;
}

// Leading spaces dropped and backslashes made slashes, in place.
char* trimPath(char* s) {
    if (!s) return s;
    size_t lead = strspn(s, " ");
    // The text is moved down rather than the pointer up, so the caller can still pass the result
    // to free. "  a\b" becomes "a/b".
    memmove(s, s + lead, strlen(s + lead) + 1);
    return strReplaceChar(s, '\\', '/');
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

KVNPrefs* prefsCreate(const char* owner, int32_t version) {
    auto* prefs = static_cast<KVNPrefs*>(kvnMalloc(sizeof(KVNPrefs), "Prefs structure"));
    if (!prefs) return nullptr;
    memset(prefs, 0, sizeof *prefs);
    prefs->version = version;
    // An owner that is too long is cut at a character boundary; null gives an empty one.
    copyCut(prefs->owner, sizeof prefs->owner, owner ? owner : "");
    return prefs;
}

// Frees the sections, entries and values along with the record, so pointers from the find and
// first functions end here too. Each next link is read before its node is freed.
void prefsFree(KVNPrefs* prefs) {
    if (!prefs) return;
    for (KVNPrefsSection* s = prefs->sections; s;) {
        for (KVNPrefsEntry* e = s->entries; e;) {
            KVNPrefsEntry* next = e->next;
            free(e->value);
            free(e);
            e = next;
        }
        KVNPrefsSection* next = s->next;
        free(s);
        s = next;
    }
    free(prefs);
}

// ---------------------------------------------------------------------------
// Reading

int prefsLoad(KVNPrefs** slot, const char* path, char* owner, int32_t* version) {
    if (!slot || !path) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "prefsLoad");
    }
    // The path is copied with strcpy into the record after a successful parse, which relies on
    // this limit.
    if (strlen(path) >= KVN_PATH_SIZE) {
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long");
    }
    char* text = nullptr;
    if (int rc = readPrefsText(path, &text)) return rc;
    IncludeChain chain;
    struct stat st;
    // Puts the top file on the chain, so an include that leads back to it is caught at once.
    if (stat(path, &st) == 0) chain.push(st);
    int rc = parseTop(slot, text, owner, version, path, path, chain);
    free(text);
    if (rc == 0) strcpy((*slot)->path, path);
    return rc;
}

int prefsParseBuffer(KVNPrefs** slot, const char* text, char* owner, int32_t* version,
                     const char* name, int includes) {
    if (!slot || !text) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "prefsParseBuffer");
    }
    IncludeChain chain;
    chain.includes = includes != 0;
    // Relative includes of a buffer are looked up from the path of the record being merged into. A
    // new record has none, so they are tried as written.
    const char* ownPath = *slot ? (*slot)->path : "";
    return parseTop(slot, text, owner, version, name ? name : "", ownPath, chain);
}

// out must hold KVN_PATH_SIZE bytes and is empty on failure. For "sub/a.prf" named by a file in
// "/cfg" the order is "/cfg/sub/a.prf", "sub/a.prf", "/cfg/a.prf", "a.prf"; the last two still
// find a file whose directories differ on this machine.
int prefsFindInclude(char* out, const char* includingPath, const char* written) {
    char dir[KVN_PATH_SIZE], name[KVN_PATH_SIZE];
    out[0] = 0;
    if (!written || !*written) {
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot open include file '%s':%s", "",
                        strerror(ENOENT));
    }
    if (splitPath(dir, nullptr, includingPath ? includingPath : "") != 0) dir[0] = 0;
    if (splitPath(nullptr, name, written) != 0) name[0] = 0;
    // A relative path belongs to the directory of the file that names it.
    bool relative = written[0] != '/';
    bool found = (relative && dir[0] && candidateExists(out, dir, written)) ||
                 candidateExists(out, nullptr, written) ||
                 (name[0] && dir[0] && candidateExists(out, dir, name)) ||
                 (name[0] && candidateExists(out, nullptr, name));
    if (found) return 0;
    out[0] = 0;
    return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot open include file '%s':%s", written,
                    strerror(ENOENT));
}

// The scrambled form only keeps a configuration away from casual readers and
// editors: the transform and its constants are in every copy of the program,
// so it protects nothing. Restored texts are never logged.
void prefsUnscramble(char* buffer, int64_t length) {
    // The stream restarts from this value on every call and depends on the position, so a text
    // must be passed whole. Handling it in two pieces would give other bytes for the second piece.
    uint32_t state = 0x5A17C3E9u;
    for (int64_t i = 0; buffer && i < length; i++) {
        // Unsigned arithmetic wraps at 32 bits, and the stream depends on that. Changing the type
        // or a constant would make existing scrambled files unreadable.
        state = state * 1664525u + 1013904223u;
        buffer[i] = char(static_cast<unsigned char>(buffer[i]) ^ (state >> 24));
    }
}

void prefsScramble(char* buffer, int64_t length) {
    // The key stream is XORed in, so the same pass both hides and restores.
    prefsUnscramble(buffer, length);
}

// ---------------------------------------------------------------------------
// Writing

int prefsWrite(const KVNPrefs* prefs, const char* path) {
    if (!prefs) {
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "prefsWrite");
    }
    // Without a path the record goes to standard output, which is flushed so that a write error
    // shows up here.
    if (!path || !*path) {
        bool ok = writeRecord(stdout, prefs) && fflush(stdout) == 0;
        if (ok) return 0;
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write prefs: %s", strerror(errno));
    }
    // Written beside the target and renamed over it, so a failure leaves the
    // old file intact.
    char tmp[KVN_PATH_SIZE];
    FILE* f = kvnTempFileBeside(path, tmp);
    if (!f) {
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s: %s", strerror(errno), path);
    }
    bool ok = writeRecord(f, prefs);
    int err = errno;
    // fclose comes first so that it runs even after a failed write. Its result matters because
    // buffered data may reach the disk only now.
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp, path) != 0) {
        ok = false;
        err = errno;
    }
    if (ok) return 0;
    // Reached when writing, closing or renaming failed; the target has not been replaced, and the
    // temporary file is removed.
    unlink(tmp);
    return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write prefs file '%s': %s", path, strerror(err));
}

// ---------------------------------------------------------------------------
// Sections and entries

KVNPrefsSection* prefsFindSection(const KVNPrefs* prefs, const char* name) {
    if (!prefs || !name) return nullptr;
    char cut[KVN_PREFS_SECTION_SIZE];
    // The name is cut just as prefsAddEntry cuts it for storage, so an overlong name finds its
    // section. Names that differ only beyond the cut share one section. Case matters here, unlike
    // for keys.
    copyCut(cut, sizeof cut, name);
    for (KVNPrefsSection* s = prefs->sections; s; s = s->next)
        if (strcmp(s->name, cut) == 0) return s;
    return nullptr;
}

KVNPrefsEntry* prefsFindEntry(const KVNPrefsSection* section, const char* key) {
    if (!section || !key) return nullptr;
    char cut[KVN_PREFS_KEY_SIZE];
    copyCut(cut, sizeof cut, key);
    for (KVNPrefsEntry* e = section->entries; e; e = e->next)
        if (kvnStrcasecmp(e->key, cut) == 0) return e;
    return nullptr;
}

// Creates the section if needed and appends the entry. Outside "FILTER:" it first removes entries
// with the same key in any case, so a replaced entry moves to the end of its section and pointers
// to the old one become invalid.
int prefsAddEntry(KVNPrefsSection** sections, const char* section, const char* key, ichar* value) {
    // The value is the new entry's, or freed on every other way out.
    KVNOwned<ichar, free> owned(value);
    // Without a section nothing is stored, yet the result is 0 and the value is freed.
    if (!sections || !section) return 0;
    char name[KVN_PREFS_SECTION_SIZE];
    copyCut(name, sizeof name, section);
    KVNPrefsSection* s = *sections;
    while (s && strcmp(s->name, name) != 0)
        s = s->next;
    if (!s) {
        s = static_cast<KVNPrefsSection*>(kvnMalloc(sizeof(KVNPrefsSection), "Prefs Section"));
        if (!s) return KVN_ERR_NO_MEMORY;
        memset(s, 0, sizeof *s);
        strcpy(s->name, name);
        // New sections go to the front of the list, so iteration meets the latest one first.
        s->next = *sections;
        *sections = s;
    }
    // A null key just makes sure the section exists.
    if (!key) return 0;
    auto* entry =
        static_cast<KVNPrefsEntry*>(kvnMalloc(sizeof(KVNPrefsEntry), "Prefs Section Entry"));
    if (!entry) return KVN_ERR_NO_MEMORY;
    copyCut(entry->key, sizeof entry->key, key);
    // From here on the entry owns the value. Releasing it before the allocation check would leak
    // it when memory runs out.
    entry->value = owned.release();
    entry->next = nullptr;
    // Walking the address of the link lets the first entry be removed like any other, and at the
    // end link is where the new entry goes.
    KVNPrefsEntry** link = &s->entries;
    // In "FILTER:" repeated keys are kept, in the order they were added.
    bool replace = strcmp(s->name, kFilterSection) != 0;
    while (*link) {
        if (replace && kvnStrcasecmp((*link)->key, entry->key) == 0) {
            KVNPrefsEntry* old = *link;
            *link = old->next;
            free(old->value);
            free(old);
            continue;
        }
        link = &(*link)->next;
    }
    *link = entry;
    return 0;
}

// ---------------------------------------------------------------------------
// Setters

int prefsSetIString(KVNPrefs* prefs, const char* section, const char* key, const ichar* value) {
    if (!prefs || !key || !value) return 0;
    // Copied before the old entry is freed, so value may be the text currently stored under the
    // same key.
    ichar* copy = istrdup(value);
    if (!copy) return KVN_ERR_NO_MEMORY;
    return prefsAddEntry(&prefs->sections, section, key, copy);
}

int prefsSetString(KVNPrefs* prefs, const char* section, const char* key, const char* utf8) {
    // A null argument changes nothing and still answers 0; it does not delete the entry.
    if (!prefs || !key || !utf8) return 0;
    ichar* value = utf8toistrAlloc(utf8);
    if (!value) return KVN_ERR_NO_MEMORY;
    return prefsAddEntry(&prefs->sections, section, key, value);
}

int prefsSetInt(KVNPrefs* prefs, const char* section, const char* key, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return prefsSetString(prefs, section, key, text);
}

int prefsSetBool(KVNPrefs* prefs, const char* section, const char* key, int value) {
    return prefsSetString(prefs, section, key, value ? "true" : "false");
}

// ---------------------------------------------------------------------------
// Getters

int prefsGetInt(const KVNPrefs* prefs, const char* section, const char* key) {
    const ichar* value = findValue(prefs, section, key);
    if (!value) return 0;
    // The first 99 units as bytes; a unit above 0xFF cannot belong to a number.
    char text[100];
    size_t n = 0;
    for (; n < sizeof text - 1 && value[n] && value[n] < 0x100; n++)
        text[n] = char(value[n]);
    text[n] = 0;
    // As "%i": decimal, "0x" hexadecimal or "0" octal.
    long long v = strtoll(text, nullptr, 0);
    return int(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

// def is used only for a missing entry. A value that is neither a number nor "true" gives 0,
// whatever def is.
int prefsGetBoolDef(const KVNPrefs* prefs, const char* section, const char* key, int def) {
    const ichar* p = findValue(prefs, section, key);
    if (!p) return def;
    while (*p == ' ' || *p == '\t')
        p++;
    // A number is returned as it is, so "2" gives 2 and callers should test for nonzero rather
    // than for 1.
    if (*p >= '0' && *p <= '9') {
        long long v = 0;
        // Stops as soon as v exceeds INT_MAX, so a long row of digits cannot overflow v; the
        // result is then INT_MAX.
        for (; *p >= '0' && *p <= '9' && v <= INT_MAX; p++)
            v = v * 10 + (*p - '0');
        return int(v > INT_MAX ? INT_MAX : v);
    }
    static const char kTrue[] = "true";
    for (int i = 0; i < 4; i++, p++)
        if (ictolower(*p) != ichar(kTrue[i])) return 0;
    // Nothing may follow the word: "TRUE" gives 1, "true " with a trailing blank gives 0.
    return *p == 0 ? 1 : 0;
}

int prefsGetBool(const KVNPrefs* prefs, const char* section, const char* key) {
    return prefsGetBoolDef(prefs, section, key, 0);
}

int prefsHasValue(const KVNPrefs* prefs, const char* section, const char* key) {
    return findValue(prefs, section, key) ? 1 : 0;
}

// The caller frees the copy. Null means that there is no entry or that the conversion failed.
char* prefsGetString(const KVNPrefs* prefs, const char* section, const char* key) {
    const ichar* value = findValue(prefs, section, key);
    return value ? istrtocAlloc(value) : nullptr;
}

char* prefsGetTrimmed(const KVNPrefs* prefs, const char* section, const char* key) {
    return trimPath(prefsGetString(prefs, section, key));
}

ichar* prefsGetIString(const KVNPrefs* prefs, const char* section, const char* key) {
    const ichar* value = findValue(prefs, section, key);
    return value ? istrdup(value) : nullptr;
}

// Backslashes become slashes in the copy; leading spaces stay, unlike in prefsGetTrimmed.
ichar* prefsGetIStringTrimmed(const KVNPrefs* prefs, const char* section, const char* key) {
    const ichar* value = findValue(prefs, section, key);
    return value ? slashCopy(value) : nullptr;
}

// Fills list with new texts and returns their number. "a:b" gives "a" and "b", while "c:/x&d:/y"
// gives "c:/x" and "d:/y". An empty piece between two separators is kept, but a separator at the
// end adds none.
int prefsGetStringList(const KVNPrefs* prefs, const char* section, const char* key, char** list,
                       int capacity) {
    char* value = prefsGetString(prefs, section, key);
    if (!value || !list) {
        free(value);
        return 0;
    }
    // "&" separates when the value has one; only then does ":" stay inside a piece.
    char separator = strchr(value, '&') ? '&' : ':';
    int count = 0;
    for (char* p = value; count < capacity && *p;) {
        char* end = strchr(p, separator);
        size_t n = end ? size_t(end - p) : strlen(p);
        auto* piece = static_cast<char*>(kvnMalloc(n + 1, "prefsGetStringList"));
        if (!piece) break;
        memcpy(piece, p, n);
        piece[n] = 0;
        // The previous text of a slot is freed, so the slots must hold null or allocated texts on
        // entry. Slots past the returned count keep what they had.
        free(list[count]);
        list[count++] = trimPath(piece);
        p = end ? end + 1 : p + n;
    }
    free(value);
    return count;
}

// The first character lands in the highest byte, and short values are filled with zero bytes:
// "abcd" gives 0x61626364, "ab" gives 0x61620000.
uint32_t prefsGetFourCC(const KVNPrefs* prefs, const char* section, const char* key) {
    const ichar* value = findValue(prefs, section, key);
    uint32_t code = 0;
    for (int i = 0; i < 4; i++) {
        // The pointer stays on the terminator once it is reached, so a short value is not read
        // past its end.
        uint32_t unit = value && *value ? *value++ : 0;
        code = code * 256u + unit;
    }
    return code;
}

// ---------------------------------------------------------------------------
// Iteration

int prefsHasSection(const KVNPrefs* prefs, const char* name) {
    return prefsFindSection(prefs, name) ? 1 : 0;
}

int prefsCountEntries(const KVNPrefs* prefs, const char* section) {
    int n = 0;
    KVNPrefsSection* s = prefsFindSection(prefs, section);
    for (KVNPrefsEntry* e = s ? s->entries : nullptr; e; e = e->next)
        n++;
    return n;
}

KVNPrefsSection* prefsFirstSection(const KVNPrefs* prefs) {
    return prefs ? prefs->sections : nullptr;
}

// Start with the result of prefsFirstSection and call until 0. name, if given, needs
// KVN_PREFS_SECTION_SIZE bytes.
int prefsNextSection(KVNPrefsSection** cursor, char* name) {
    if (!cursor || !*cursor) return 0;
    if (name) strcpy(name, (*cursor)->name);
    *cursor = (*cursor)->next;
    return 1;
}

KVNPrefsEntry* prefsFirstEntry(const KVNPrefs* prefs, const char* section) {
    KVNPrefsSection* s = prefsFindSection(prefs, section);
    return s ? s->entries : nullptr;
}

// The caller frees each value it gets, and key needs KVN_PREFS_KEY_SIZE bytes. Replacing the entry
// under the cursor during the walk leaves the cursor pointing at freed memory.
int prefsNextEntry(KVNPrefsEntry** cursor, char* key, ichar** value) {
    if (!cursor || !*cursor) return 0;
    // A failed copy also ends the walk with 0, but the cursor stays on the entry, whereas at the
    // real end it is null.
    if (value && !(*value = istrdup((*cursor)->value))) return 0;
    if (key) strcpy(key, (*cursor)->key);
    *cursor = (*cursor)->next;
    return 1;
}
