// Collections at open: the members written to temporary files, the entries
// sorted; the entries' life and the portfolio a member document belongs to.
#include "dpd/doc/dpcollection.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/doc/dpcollectionpriv.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpnametree.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/text/utils_path.h"

namespace {

// Embedded files are decoded and written this many bytes at a time, so the memory needed does not
// grow with the size of the member.
constexpr size_t kPieceSize = 32768;
const char kBadArray[] = "Unexpected array type in embedded files array";
const char kPlaceholder[] = "media.pdf";

// Portfolios with entries, for finding the portfolio of a member document.
std::vector<DPDOC*>& collections() {
    // The list is built on the first call. dpDocLoadCollection adds a document only once its
    // entries are complete, and dpDocFreeCollection must take it out again, since the pointers are
    // not owned here.
    static std::vector<DPDOC*> list;
    return list;
}

// The extension after the name's last ".", or none.
const char* extensionOf(const char* name) {
    // "scan.v2.TIF" gives "TIF", while "scan" and "scan." both give null. The answer points into
    // the name and lives no longer than it does.
    const char* dot = strrchr(name, '.');
    return dot && dot[1] ? dot + 1 : nullptr;
}

struct KindRow {
    const char* extension;
    uint8_t kind;
    const char* fileExtension;  // what the temporary file is named with
};
// Variant spellings share one file extension, so "tiff" is saved as "tif". The third column goes
// straight into a path, so a new row needs a plain extension without a dot or slash.
const KindRow kKinds[] = {
    {"pdf", DP_COLLECTION_PDF, "pdf"},   {"png", DP_COLLECTION_IMAGE, "png"},
    {"tif", DP_COLLECTION_IMAGE, "tif"}, {"tiff", DP_COLLECTION_IMAGE, "tif"},
    {"jpg", DP_COLLECTION_IMAGE, "jpg"}, {"jpeg", DP_COLLECTION_IMAGE, "jpg"},
    {"bmp", DP_COLLECTION_IMAGE, "bmp"}, {"mp3", DP_COLLECTION_MEDIA, "mp3"},
    {"avi", DP_COLLECTION_MEDIA, "avi"}, {"3gp", DP_COLLECTION_MEDIA, "3gp"},
    {"m4v", DP_COLLECTION_MEDIA, "m4v"},
};

// The kind of the name and the extension of its temporary file, taken from
// the table alone: nothing of the name itself reaches a path.
uint8_t kindOf(const char* name, const char** fileExtension) {
    const char* ext = extensionOf(name);
    // A name without an extension gets a ".pdf" temporary file but not the PDF kind, so
    // dpDocLoadCollectionEntry still stores it in filePath and pairs it with the placeholder.
    if (!ext) {
        *fileExtension = "pdf";
        return DP_COLLECTION_NO_EXTENSION;
    }
    // Case is ignored, so "Photo.JPEG" matches the "jpeg" row and yields "jpg".
    for (const KindRow& row : kKinds)
        if (strcasecmp(ext, row.extension) == 0) {
            *fileExtension = row.fileExtension;
            return row.kind;
        }
    *fileExtension = "bin";
    return DP_COLLECTION_OTHER;
}

// The name shown for a key: the text after the first ">" that more than
// four characters follow (a portfolio folder prefix), else the whole key.
const char* shownName(const char* key) {
    // "<12>report.pdf" shows "report.pdf". In "x>.pdf" only four characters follow, so the whole
    // key is shown. A ">" that fails the test does not end the search; a later one may still pass.
    for (const char* p = key; *p; p++) {
        if (*p != '>') continue;
        int after = 0;
        // UTF-8 continuation bytes are not counted, so an accented letter counts once. Counting
        // stops at five, which is enough to decide.
        for (const char* q = p + 1; *q && after <= 4; q++)
            if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) after++;
        if (after > 4) return p + 1;
    }
    return key;
}

// Copies UTF-8 text into a field, cut at a character boundary.
void copyText(char* field, size_t size, const char* text) {
    // When the text is too long, text[n] is the first byte left out. If it is a continuation byte,
    // the cut falls inside a character, and stepping back to its lead byte drops the whole
    // character. With size 4 and the bytes 61 62 C3 A9 64, n goes from 3 to 2 and "ab" is kept.
    // The size must be at least 1 for the terminator.
    size_t n = strlen(text);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    }
    memcpy(field, text, n);
    field[n] = 0;
}

// The decoded stream into a new temporary file, in pieces.
int saveEmbeddedFileStream(DPDOC* doc, DPStream* stream, const char* extension, char* path) {
    // The path buffer must hold KVN_PATH_SIZE bytes. The file is registered with the document as
    // soon as it exists, so a failure further down leaves it to the clean-up in
    // dpDocLoadCollection.
    int fd = dpCollectionMakeTempFile(doc, extension, path, KVN_PATH_SIZE);
    if (fd < 0) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    KVN_ON_EXIT { close(fd); };
    auto* buffer =
        static_cast<uint8_t*>(kvnMalloc(kPieceSize, "saveEmbeddedFileStream stream buffer"));
    if (!buffer) return KVN_ERR_NO_MEMORY;
    KVN_ON_EXIT { free(buffer); };
    if (int rc = dpStreamReset(stream)) return kvnErrorOr(rc);
    KVN_ON_EXIT { dpStreamReleaseFeeds(stream); };
    for (;;) {
        int64_t got = dpStreamRead(stream, buffer, uint32_t(kPieceSize));
        // A negative result ends the loop just as the end of the data does: the bytes decoded so
        // far are kept and the member still loads. Only a failed write is passed on.
        if (got <= 0) break;
        if (int rc = dpCollectionWriteAll(fd, buffer, size_t(got), path)) return rc;
    }
    kvnErrorTolerate("a decoder's complaint about the end of its data");
    return 0;
}

// A copy of the placeholder PDF in a new temporary file.
int copyPlaceholder(DPDOC* doc, char* path) {
    char source[KVN_PATH_SIZE];
    snprintf(source, sizeof source, "%s/%s", dpGetBuiltInFontsDir(), kPlaceholder);
    return dpCollectionCopyToTemp(doc, source, "pdf", path);
}

// The name-tree pairs in tree order, as one flat array of the document.
int collectPair(DPObj* key, DPObj* value, void* user) {
    // Keys land at even positions and their values right after them, which is why the loader finds
    // entry i at 2 * i.
    auto* names = static_cast<DPArray*>(user);
    if (dpArrayAppend(names, key) || dpArrayAppend(names, value))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

// The sort specification of /Collection /Sort; none without one (or out of
// memory, recorded).
DPCollectionSort* makeSortSpec(DPDOC* doc, DPDict* collection) {
    DPDict* sort = dpObjAsDict(dpDocDictValue(doc, collection, "Sort"));
    if (!sort) return nullptr;
    DPObj* s = dpDocDictValue(doc, sort, "S");
    DPObj* a = dpDocDictValue(doc, sort, "A");
    std::vector<const char*> fields;
    // S may be a single name or an array of names; both end up in the same list, in order of
    // priority.
    if (s && s->type == DP_NAME && s->u.name) fields.push_back(s->u.name->text);
    if (DPArray* list = s ? dpObjGetArray(s) : nullptr)
        for (int32_t i = 0; i < dpArrayLen(list); i++)
            if (DPObj* f = dpArrayGetObj(list, i); f && f->type == DP_NAME && f->u.name)
                fields.push_back(f->u.name->text);
    if (fields.empty()) return nullptr;
    // One block holds the structure, then the field pointers, then one flag byte per field, so a
    // single free releases it all. The pointers come before the bytes to stay aligned. The field
    // texts are borrowed from the document's names, not copied.
    size_t bytes = sizeof(DPCollectionSort) + fields.size() * (sizeof(const char*) + 1);
    auto* spec = static_cast<DPCollectionSort*>(kvnMalloc(bytes, "DPCollectionSort"));
    if (!spec) return nullptr;
    spec->count = int32_t(fields.size());
    spec->fields = reinterpret_cast<const char**>(spec + 1);
    spec->ascending = reinterpret_cast<uint8_t*>(spec->fields + fields.size());
    DPArray* flags = a ? dpObjGetArray(a) : nullptr;
    for (size_t i = 0; i < fields.size(); i++) {
        spec->fields[i] = fields[i];
        // An array A gives each field its own flag, and a single A applies to every field.
        // Whatever is missing or not a boolean means ascending: A [true false] with three fields
        // gives 1, 0, 1.
        const DPObj* flag =
            flags ? (int32_t(i) < dpArrayLen(flags) ? dpArrayGetObj(flags, int32_t(i)) : nullptr)
                  : a;
        spec->ascending[i] = flag && flag->type == DP_BOOL ? flag->u.i != 0 : 1;
    }
    return spec;
}

// Both strings are decoded first and then compared character by character, with case counting. If
// either cannot be converted the answer is 0, which leaves the decision to the next sort field.
int compareWide(const DPSTRING* a, const DPSTRING* b) {
    ichar* x = dpString2ichar(a);
    ichar* y = dpString2ichar(b);
    int c = 0;
    if (x && y) {
        size_t i = 0;
        while (x[i] && x[i] == y[i]) i++;
        c = x[i] < y[i] ? -1 : x[i] > y[i] ? 1 : 0;
    }
    free(x);
    free(y);
    return c;
}

bool isNumber(const DPObj* v) { return v->type == DP_INT || v->type == DP_REAL; }
// Integers and reals meet as doubles, so 2 and 2.0 compare equal.
double numberOf(const DPObj* v) { return v->type == DP_INT ? double(v->u.i) : double(v->u.r); }

// Names ignoring case, over their characters.
int compareNames(const char* a, const char* b) {
    ichar* x = utf8toistrAlloc(a);
    ichar* y = utf8toistrAlloc(b);
    // Should either conversion fail, the raw UTF-8 bytes are compared instead, so the sort still
    // gets an order.
    int c = x && y ? istrcasecmp(x, y) : strcasecmp(a, b);
    free(x);
    free(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// A new empty temporary file "<temporary folder>/vanduPIDXXXXXX.EXT" made by
// mkstemps, registered with the document; its open descriptor, or -1.
int dpCollectionMakeTempFile(DPDOC* doc, const char* extension, char* path, size_t size) {
    char dir[KVN_PATH_SIZE];
    if (kvnTempDir(dir)) return -1;
    int n = snprintf(path, size, "%s/vandu%dXXXXXX.%s", dir, int(getpid()), extension);
    // snprintf answers the length it wanted to write, so a value of size or more means the path
    // was cut and must not be used.
    if (n < 0 || size_t(n) >= size) {
        KVN_ERROR(KVN_ERR_NAME_TOO_LONG, "File name too long");
        return -1;
    }
    // The suffix length includes the dot: "pdf" gives 4. mkstemps replaces the six X characters in
    // place, so path holds the real name only after this call.
    int fd = mkstemps(path, int(strlen(extension)) + 1);
    if (fd < 0) {
        KVN_ERROR(KVN_ERR_CREATE_FAILED, "Temporary file %s, %s", path, strerror(errno));
        return -1;
    }
    // A file the document does not know about would never be cleaned up by it, so it is closed and
    // deleted at once.
    if (dpDocAddTempFile(doc, path)) {
        close(fd);
        unlink(path);
        return -1;
    }
    return fd;
}

// Writes all bytes or records error 22.
int dpCollectionWriteAll(int fd, const uint8_t* bytes, size_t length, const char* path) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure too; otherwise the loop could spin without
        // progress. A partial write just moves on to the remaining bytes.
        if (n <= 0)
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Unable to write '%s': %s", path,
                            strerror(errno));
        bytes += n;
        length -= size_t(n);
    }
    return 0;
}

int dpCollectionCopyToTemp(DPDOC* doc, const char* source, const char* extension, char* path) {
    // The source is opened before the temporary file is made, so a missing source leaves nothing
    // behind.
    FILE* in = fopen(source, "rb");
    if (!in) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "'%s': %s", source, strerror(errno));
    KVN_ON_EXIT { fclose(in); };
    int fd = dpCollectionMakeTempFile(doc, extension, path, KVN_PATH_SIZE);
    if (fd < 0) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    KVN_ON_EXIT { close(fd); };
    uint8_t buffer[8192];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
        if (int rc = dpCollectionWriteAll(fd, buffer, n, path)) return rc;
    // fread answers 0 both at the end and on an error; only ferror tells them apart.
    if (ferror(in)) return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read '%s'", source);
    return 0;
}

int dpCollectionCompareEntries(const void* pa, const void* pb) {
    const auto* a = static_cast<const DPCollectionEntry*>(pa);
    const auto* b = static_cast<const DPCollectionEntry*>(pb);
    const DPCollectionSort* spec = a->sortSpec;
    // Only a's specification is read, because the loader gives all entries the same one during the
    // sort. Without it, or when either entry lacks a collection item, the names alone decide.
    if (spec && a->collectionItem && b->collectionItem) {
        for (int32_t i = 0; i < spec->count; i++) {
            DPDOC* doc = a->collectionItem->doc;
            DPObj* x = dpDocDictValue(doc, a->collectionItem, spec->fields[i]);
            DPObj* y = dpDocDictValue(b->collectionItem->doc, b->collectionItem, spec->fields[i]);
            // A field that one side lacks is skipped and the next one decides.
            if (!x || !y) continue;
            int c = 0;
            if (isNumber(x) && isNumber(y)) {
                double p = numberOf(x), q = numberOf(y);
                c = p < q ? -1 : p > q ? 1 : 0;
            } else if (x->type != y->type) {
                // Values of different types: the first sorts after the second.
                c = 1;
            } else if (x->type == DP_NAME && x->u.name && y->u.name) {
                c = strcmp(x->u.name->text, y->u.name->text);
                c = c < 0 ? -1 : c > 0 ? 1 : 0;
            } else if (x->type == DP_STRING) {
                c = compareWide(x->u.str, y->u.str);
            }
            // The first field that differs settles the order, and a descending field flips it: 10
            // against 20 gives -1, returned as 1, so 20 comes first. The name tie-break below is
            // not flipped.
            if (c) return spec->ascending[i] ? c : -c;
        }
    }
    return compareNames(a->name, b->name);
}

int dpDocLoadCollectionEntry(DPDOC* doc, DPCollectionEntry* entry, DPArray* names, int32_t index,
                             const char* initialName) {
    if (!doc || !entry || !names) return 0;
    DPObj* key = dpArrayGetObj(names, index);
    if (!key || key->type != DP_STRING) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "%s", kBadArray);
    char* text = dpObjStringToText(key);
    if (!text) return KVN_ERR_NO_MEMORY;
    copyText(entry->name, sizeof entry->name, shownName(text));
    // The whole key is compared, folder prefix included, not the shown name. The number stored is
    // the position in tree order; dpDocLoadCollection converts it after sorting.
    if (initialName && initialName[0] && strcmp(text, initialName) == 0)
        doc->collectionSelected = index / 2;
    free(text);

    DPObj* value = dpArrayGetObj(names, index + 1);
    DPDict* spec = dpObjAsDict(value);
    if (!spec) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "%s", kBadArray);
    entry->fileSpec = spec;
    entry->collectionItem = dpObjAsDict(dpDocDictValue(doc, spec, "CI"));

    DPDict* ef = dpObjAsDict(dpDocDictValue(doc, spec, "EF"));
    DPObj* file = ef ? dpDocDictValue(doc, ef, "F") : nullptr;
    if (!file || file->type != DP_STREAM || !file->u.stream)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Unexpected embedded file type");

    const char* extension = nullptr;
    entry->kind = kindOf(entry->name, &extension);
    char path[KVN_PATH_SIZE];
    if (int rc = saveEmbeddedFileStream(doc, file->u.stream, extension, path)) return rc;
    // A PDF member is its own pdfPath, and filePath stays empty from the caller's zeroing.
    if (entry->kind == DP_COLLECTION_PDF) {
        copyText(entry->pdfPath, sizeof entry->pdfPath, path);
        entry->isPDF = 1;
        return 0;
    }
    // This copy must come before copyPlaceholder, which overwrites path. Afterwards filePath names
    // the member's data and pdfPath the placeholder.
    copyText(entry->filePath, sizeof entry->filePath, path);
    if (int rc = copyPlaceholder(doc, path)) return rc;
    copyText(entry->pdfPath, sizeof entry->pdfPath, path);
    entry->isPDF = 0;
    return 0;
}

int dpDocLoadCollection(DPDOC* doc) {
    if (!doc || !doc->catalogue) return 0;
    DPDict* collection = dpObjAsDict(dpDocDictValue(doc, doc->catalogue, "Collection"));
    if (!collection) return 0;
    doc->collectionSelected = -1;
    char* initial = dpObjStringToText(dpDocDictValue(doc, collection, "D"));
    KVN_ON_EXIT { free(initial); };

    DPDict* nameDict = dpObjAsDict(dpDocDictValue(doc, doc->catalogue, "Names"));
    DPDict* tree = nameDict ? dpObjAsDict(dpDocDictValue(doc, nameDict, "EmbeddedFiles")) : nullptr;
    if (!tree) return 0;
    DPArray* names = dpArrayCreate(doc, 0);
    if (!names) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpNameTreeWalk(tree, collectPair, names)) return rc;
    int32_t count = dpArrayLen(names) / 2;
    if (count == 0) return 0;

    // Files the document had before: those made here are removed again when
    // the collection cannot be read.
    DPTempFileNode* before = doc->tempFiles;
    auto* entries = static_cast<DPCollectionEntry*>(
        kvnMalloc(sizeof(DPCollectionEntry) * size_t(count), "DPExternalFiels"));
    if (!entries) return KVN_ERR_NO_MEMORY;
    // Zeroing matters beyond the paths: a null doc marks a member that has not been opened.
    memset(entries, 0, sizeof(DPCollectionEntry) * size_t(count));
    // Every return from here until the dismiss undoes the load. The keeper preserves the error
    // being reported while files are deleted, and the walk stops at the node that headed the list
    // before loading began.
    KVNScopeExit failed([&] {
        KVNErrorKeeper kept;
        free(entries);
        doc->collectionSelected = -1;
        for (DPTempFileNode* n = doc->tempFiles; n && n != before; n = n->next)
            if (kvnFileExists(n->path)) kvnDeleteFile(n->path);
    });
    for (int32_t i = 0; i < count; i++)
        if (int rc =
                dpDocLoadCollectionEntry(doc, &entries[i], names, 2 * i, initial ? initial : ""))
            return rc;

    // Sorting moves the entries, so the selected one is remembered by its file specification and
    // looked up again afterwards. If it was third in the tree and sorts to the front,
    // collectionSelected changes from 2 to 0.
    DPDict* selected =
        doc->collectionSelected >= 0 ? entries[doc->collectionSelected].fileSpec : nullptr;
    DPCollectionSort* spec = makeSortSpec(doc, collection);
    // A null specification can mean either no usable sort or no memory; the error code tells
    // which.
    if (kvnErrorCode() == KVN_ERR_NO_MEMORY) return KVN_ERR_NO_MEMORY;
    // The comparison function receives nothing but two entries, so the specification travels
    // inside them. It is cleared again before the free, so no entry keeps a dangling pointer.
    for (int32_t i = 0; i < count; i++) entries[i].sortSpec = spec;
    shell_sort(entries, size_t(count), sizeof *entries, dpCollectionCompareEntries);
    for (int32_t i = 0; i < count; i++) entries[i].sortSpec = nullptr;
    free(spec);
    doc->collectionSelected = -1;
    for (int32_t i = 0; selected && i < count; i++)
        if (entries[i].fileSpec == selected) doc->collectionSelected = i;

    // From here the document owns the entries, and dpDocFreeCollection releases them.
    failed.dismiss();
    doc->collection = entries;
    doc->collectionCount = count;
    collections().push_back(doc);
    return 0;
}

int dpDocHasCollectionFiles(DPDOC* doc) {
    return doc && doc->collection && doc->collectionCount > 0 ? 1 : 0;
}

void dpDocFreeCollection(DPDOC* doc) {
    if (!doc) return;
    auto& list = collections();
    // The document leaves the list first, so dpDocGetCollectionParent cannot reach its entries
    // while they are being freed.
    list.erase(std::remove(list.begin(), list.end(), doc), list.end());
    for (int32_t i = 0; doc->collection && i < doc->collectionCount; i++) {
        dpDocFree(doc->collection[i].doc);
        doc->collection[i].doc = nullptr;
    }
    free(doc->collection);
    // Resetting the fields makes a second call find nothing to free.
    doc->collection = nullptr;
    doc->collectionCount = 0;
    doc->collectionSelected = -1;
}

DPDOC* dpDocGetCollectionParent(DPDOC* doc) {
    // This test is needed for the search too: members not yet opened have a null doc and would
    // match a null argument.
    if (!doc) return nullptr;
    for (DPDOC* parent : collections())
        for (int32_t i = 0; i < parent->collectionCount; i++)
            if (parent->collection[i].doc == doc) return parent;
    return nullptr;
}
