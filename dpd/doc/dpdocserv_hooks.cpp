// Document services: the hooks and lists a document keeps for other
// modules (text-line builder, glyph cache, fonts, anonymous dictionaries,
// source documents, temporary files), and running a text through the
// interpreter.
#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dpentry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dpd/doc/dpdocservpriv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/text/utils_path.h"

using dpdocserv::bufferItems;
using dpdocserv::dictCell;

// Stores what other modules attach to a document, and runs PDF text through the interpreter. The
// growing lists are buffers made on first use, or linked nodes pushed at the front. Ownership
// differs: the text-line hook is copied, the glyph cache is a bare pointer, and the installed font
// list is owned on request. dpDocExecString builds on dpDocRunString and takes the result from the
// operand stack.
int dpDocSetTLineBuilder(DPDOC* doc, const DPTLineBuilder* hook) {
    if (!doc || !hook) return 0;
    auto* copy = static_cast<DPTLineBuilder*>(kvnMalloc(sizeof(DPTLineBuilder), "dpDocSetTLineBuilder"));
    if (!copy) return kvnErrorCode();
    *copy = *hook;
    // The old hook goes once the copy exists, so a failed allocation leaves it in place.
    free(doc->textLineBuilder);
    doc->textLineBuilder = copy;
    return 0;
}

const DPTLineBuilder* dpDocGetTLineBuilder(DPDOC* doc) {
    return doc ? static_cast<const DPTLineBuilder*>(doc->textLineBuilder) : nullptr;
}

void dpDocSetGlyphCache(DPDOC* doc, void* cache) {
    if (doc) doc->glyphCache = cache;
}

void* dpDocGetGlyphCache(DPDOC* doc) { return doc ? doc->glyphCache : nullptr; }

// Passing the list already held does not destroy it, but updates its count and ownership. A null
// list resets both to 0.
void dpDocSetInstalledFontList(DPDOC* doc, DPFontList* list, int32_t count, int owned) {
    if (!doc) return;
    // A list the document owns is not lost when another takes its place.
    if (doc->installedFonts && doc->installedFontsOwned && doc->installedFonts != list)
        dpFontListDestroy(doc->installedFonts, doc->installedFontCount);
    doc->installedFonts = list;
    doc->installedFontCount = list ? count : 0;
    doc->installedFontsOwned = list && owned ? 1 : 0;
}

DPFontList* dpDocGetInstalledFontList(DPDOC* doc, int32_t* count) {
    if (count) *count = doc ? doc->installedFontCount : 0;
    return doc ? doc->installedFonts : nullptr;
}

// Matches the record's address, so another record of the same font is not found.
int32_t dpDocFindFontListIndex(DPDOC* doc, DPFont* font) {
    if (!doc || !font || !doc->fontList) return -1;
    for (int32_t i = 0; i < doc->fontListCount; i++)
        if (dpFontListGetFont(doc->fontList, i) == font) return i;
    return -1;
}

int dpDocLinkFont(DPDOC* doc, DPFont* font) {
    if (!doc || !font) return 0;
    // The link lives in the font itself, so a font must not be linked twice: if it were already
    // the head, it would point to itself and a walk would not end.
    DPFont** next = dpFontChainLink(font);
    if (!next) return kvnErrorCode();
    *next = doc->fontChain;
    doc->fontChain = font;
    return 0;
}

DPFont* dpDocGetDefaultFont(DPDOC*) { return nullptr; }

int dpDocAddRecentlyAddedFontName(DPDOC* doc, const ichar* name) {
    if (!doc || !name) return 0;
    if (!doc->recentFonts && !(doc->recentFonts = kvnBufferCreateX())) return kvnErrorCode();
    int32_t n = 0;
    DPRecentFont** list = bufferItems<DPRecentFont*>(doc->recentFonts, &n);
    // Names are matched whole with istrcmp; a known name just gets a new time and place.
    DPRecentFont** found = std::find_if(list, list + n, [name](DPRecentFont* e) { return istrcmp(e->name, name) == 0; });
    if (found == list + n) {
        auto* e = static_cast<DPRecentFont*>(kvnMalloc(sizeof(DPRecentFont), "dpDocAddRecentlyAddedFontName"));
        if (!e) return kvnErrorCode();
        e->name = istrdup(name);
        // The entry belongs to the list only after the add succeeds; until then it and its name
        // are freed here.
        if (!e->name || kvnBufferAddPtr(doc->recentFonts, e)) {
            free(e->name);
            free(e);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        // Adding can move the array and raises the count, so both are fetched again before the new
        // last entry is used.
        list = bufferItems<DPRecentFont*>(doc->recentFonts, &n);
        found = list + n - 1;
    }
    (*found)->time = int64_t(time(nullptr));
    // The newest use goes first, so that names used within the same second
    // keep the order of their use.
    std::rotate(list, found, found + 1);
    // Sorts by descending time. With times 100, 90, 80 and the third name used at 105, the
    // rotation already gives 105, 100, 90; the sort has work left when the clock has gone back.
    shell_sort(list, size_t(n), sizeof(DPRecentFont*), [](const void* a, const void* b) {
        int64_t ta = (*static_cast<DPRecentFont* const*>(a))->time;
        int64_t tb = (*static_cast<DPRecentFont* const*>(b))->time;
        return ta < tb ? 1 : ta > tb ? -1 : 0;
    });
    doc->recentFontCount = n;
    return 0;
}

DPRecentFont** dpDocGetRecentlyAddedFontNames(DPDOC* doc, int32_t* count) {
    return bufferItems<DPRecentFont*>(doc ? doc->recentFonts : nullptr, count);
}

int32_t dpDocGetAnonDictCount(DPDOC* doc) {
    int32_t n = 0;
    bufferItems<DPDict*>(doc ? doc->anonDicts : nullptr, &n);
    return n;
}

// Stored unchecked; dpDocEnumAnonDicts tests it against the count at the time of the walk.
void dpDocSetAnonDictStart(DPDOC* doc, int32_t index) {
    if (doc) doc->anonDictStart = index;
}

int dpDocEnumAnonDicts(DPDOC* doc, DPDictEnumProc callback, void* user) {
    if (!doc || !callback) return 0;
    int32_t n = 0;
    DPDict** dicts = bufferItems<DPDict*>(doc->anonDicts, &n);
    // With 5 dictionaries, a start of 3 visits 3 and 4, while 5 or -1 visits all from 0.
    int32_t start = doc->anonDictStart >= 0 && doc->anonDictStart < n ? doc->anonDictStart : 0;
    for (int32_t i = start; i < n; i++) {
        // The cell is local to this pass, so the callback must not keep its address.
        DPObj cell = dictCell(dicts[i]);
        // The answer is 0 if the callback stopped without an error being set, so 0 does not prove
        // a full walk.
        if (callback("AnonDict", &cell, user)) return kvnErrorCode();
    }
    return 0;
}

DPTagCatalogue* dpDocGetStructTree(DPDOC* doc) { return doc ? doc->structureTree : nullptr; }

DPSelect* dpDocGetSelect(DPDOC* doc) { return doc ? doc->selection : nullptr; }

int dpDocAddSourceDoc(DPDOC* doc, DPDOC* source) {
    if (!doc || !source || source == doc) return 0;
    // Paths are compared as text, so two spellings of one file count as different sources. A
    // skipped source also answers 0, like an added one.
    for (DPDocNode* n = doc->sourceDocs; n; n = n->next)
        if (n->doc == source || strcmp(n->doc->path, source->path) == 0) return 0;
    // Nodes come from the heap: they are released one by one at destroy.
    auto* node = static_cast<DPDocNode*>(kvnMalloc(sizeof(DPDocNode), "dpDocAddSourceDoc"));
    if (!node) return kvnErrorCode();
    node->doc = source;
    node->next = doc->sourceDocs;
    doc->sourceDocs = node;
    return 0;
}

int dpDocAddTempFile(DPDOC* doc, const char* path) {
    if (!doc || !path || !*path) return 0;
    auto* node = static_cast<DPTempFileNode*>(kvnMalloc(sizeof(DPTempFileNode), "dpDocAddTempFile"));
    if (!node) return kvnErrorCode();
    snprintf(node->path, sizeof node->path, "%s", path);
    node->next = doc->tempFiles;
    doc->tempFiles = node;
    return 0;
}

int dpDocWriteTempFile(DPDOC* doc, const void* bytes, size_t length, char* path) {
    if (int err = kvnTempFile(path)) return err;
    // Recorded before the file is opened, so that a file left by a failed write is still deleted
    // with the document.
    dpDocAddTempFile(doc, path);
    FILE* f = fopen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write '%s'", path);
    bool written = fwrite(bytes, 1, length, f) == length;
    // The file is closed even after a short write, and the close is checked because buffered bytes
    // may fail to reach the disk only then.
    if (fclose(f) != 0 || !written)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", path);
    return 0;
}

int dpDocRunString(DPParseContext* ctx, const char* text) {
    if (!ctx || !ctx->doc || !text) return 0;
    DPSTRING* s = dpStringCreate(nullptr, text, strlen(text));
    DPFeed* feed = s ? dpStringFeedCreate(s, 1) : nullptr;
    if (!feed) {
        // Without a feed nothing else holds the string, so it is freed here.
        free(s);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // A temporary stream on the stack, given just the document and the feed; its feeds are freed
    // whatever the run answers.
    DPStream stream{};
    stream.doc = ctx->doc;
    dpStreamSetFeed(&stream, feed);
    int rc = dpStreamExecute(ctx, &stream, 0);
    dpStreamFreeFeeds(&stream);
    return rc;
}

int dpDocExecString(DPParseContext* ctx, DPObj* out, const char* text, int type) {
    if (!ctx || !ctx->doc || !out || !text) return 0;
    // A failed run returns before `out` is touched; later failures leave it as an empty value.
    if (int rc = dpDocRunString(ctx, text)) return rc;
    *out = DPObj{};
    // Takes one value; others the text left stay on the stack. A value of the wrong type has been
    // popped too.
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    if (top->type != type) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Wrong type returned from '%s'", text);
    *out = *top;
    return 0;
}
