// Document services: the small operations through which the rest of the
// engine reaches a document's catalogue, Info dictionary, open action,
// settings, counters, modified state, hooks and lists.
#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dpentry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/syntax/dparray.h"
#include "dpd/file/dpdoc.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dpguides.h"
#include "dpd/syntax/dpname.h"
#include "dpd/doc/dpnametree.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpscan.h"
#include "dpd/edit/dpselect.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptext.h"
#include "dpd/file/dpxref.h"
#include "dpd/file/dpxrefpriv.h"
#include "global/kvnerror.h"
#include "global/kvnmem.h"
#include "global/utils_path.h"

namespace {

// A mask for the permission bits in P: with P = -44, P & 16 is 16 and copying is allowed; with P =
// -60 it is 0 and copying is refused.
constexpr int32_t kCopyPermission = 16;

// The value of a key, a reference resolved; none, silently, when absent.
DPObj* value(DPDict* dict, const char* key) {
    // A null dictionary is accepted and gives none, so lookups can be nested, as in
    // dictValue(dictValue(catalogue, "Names"), tree), with no check between the steps.
    DPName* name = dict ? dpNameFind(key) : nullptr;
    DPDictEntry* e = name ? dpDictGetEntry(dict, name) : nullptr;
    if (!e) return nullptr;
    // A direct value is answered as a pointer into the dictionary's own entry, not a copy, so it
    // must not be used after that entry is removed.
    return e->value.type == DP_REF ? dpDocGetObj(dict->doc, e->value.u.id) : &e->value;
}

// A value of another type reads the same as an absent key, and no error is recorded here.
DPDict* dictValue(DPDict* dict, const char* key) {
    DPObj* v = value(dict, key);
    return v && v->type == DP_DICT ? v->u.dict : nullptr;
}

// Strings put into a dictionary are made in its document's arena. A dictionary without a document
// falls back to its own arena.
KVNChain* ownerArena(DPDict* dict) { return dict->doc ? dict->doc->arena : dict->arena; }

// The callers pass the result of a string creation straight in, so a null here means that the
// creation failed and is turned into an error before the dictionary is touched.
int putString(DPDict* dict, const char* key, DPSTRING* s) {
    if (!s) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPName* name = dpNameCreate(key);
    if (!name) return kvnErrorCode();
    DPObj v;
    return dpDictPut(dict, name, dpObjSetString(s, &v));
}

// The Info dictionary the trailer names, without making one.
DPDict* existingInfo(DPDOC* doc) {
    DPObjId id = dpDocGetInfoId(doc);
    DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
    return v && v->type == DP_DICT ? v->u.dict : nullptr;
}

// A file feed read to its end is reopened before more of the file is used.
void reopenIfAtEnd(DPDOC* doc) {
    // A document without a file stream has nothing to reopen.
    if (!doc->fileStream) return;
    DPFeed* feed = dpStreamGetSourceFeed(doc->fileStream);
    if (feed && dpFeedEOF(feed)) dpStreamReset(doc->fileStream);
}

ichar* wideCopy(const char* text) {
    ichar* w = istrdupc(text);
    if (!w) KVN_ERROR(KVN_ERR_NO_MEMORY, "dpDocGetiInfoStr");
    return w;
}

// Sets a flag to 0 or 1 and answers its previous value.
int exchangeFlag(uint8_t& flag, int value) {
    int previous = flag;
    flag = value ? 1 : 0;
    return previous;
}

// Wraps a dictionary for calls that take an object. The dictionary itself is not copied, and the
// cell lives no longer than the caller's variable.
DPObj dictCell(DPDict* dict) {
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = dict;
    return v;
}

// The items of a buffer of pointers.
template <typename T>
T* bufferItems(KVNBuff* b, int32_t* count) {
    // The buffer's length is in bytes: 24 bytes of 8-byte pointers are 3 items. A missing buffer
    // counts as empty.
    uint64_t n = b ? kvnBufferGetLength(b) / sizeof(T) : 0;
    if (count) *count = int32_t(n);
    // The answer points into the buffer's own storage, so it has to be fetched again after
    // something is added to the buffer.
    return n ? static_cast<T*>(kvnBufferGetData(b)) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Catalogue, trailer and names

DPDict* dpDocGetCatalog(DPDOC* doc) { return doc ? doc->catalogue : nullptr; }

// Goes through the root id and the object lookup, for callers that need the catalogue's object
// cell; dpDocGetCatalog answers the dictionary pointer kept in the document.
DPObj* dpDocGetCatalogObj(DPDOC* doc) {
    DPObjId root = dpDocGetRootId(doc);
    return root ? dpDocGetObj(doc, root) : nullptr;
}

// Also answers a direct Encrypt dictionary held in the trailer.
DPDict* dpDocGetEncryptDict(DPDOC* doc) { return xrefEncryptDict(doc, nullptr); }

DPStream* dpDocGetMetadata(DPDOC* doc) {
    DPObj* v = doc ? value(doc->catalogue, "Metadata") : nullptr;
    return v && v->type == DP_STREAM ? v->u.stream : nullptr;
}

// A missing /MarkInfo, a missing /Marked and a /Marked that is no boolean all answer 0, as for an
// untagged document.
int dpDocIsTagged(DPDOC* doc) {
    DPObj* v = doc ? value(dictValue(doc->catalogue, "MarkInfo"), "Marked") : nullptr;
    return v && v->type == DP_BOOL ? v->u.i : 0;
}

// Absence is silent here at both levels, whereas dpDocLookupNameTree records an error when /Names
// exists but lacks the tree.
DPDict* dpDocGetNamesSubtree(DPDOC* doc, const char* name) {
    if (!doc || !name) return nullptr;
    return dictValue(dictValue(doc->catalogue, "Names"), name);
}

DPObj* dpDocLookupNameTree(DPDOC* doc, const char* tree, const char* key) {
    if (!doc || !tree || !key) return nullptr;
    // A catalogue without /Names is an ordinary case and answers none without an error; a /Names
    // that lacks the requested tree is reported below.
    DPDict* names = dictValue(doc->catalogue, "Names");
    if (!names) return nullptr;
    DPDict* root = dictValue(names, tree);
    if (!root) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "No '%s' name tree", tree);
        return nullptr;
    }
    DPObj cell = dictCell(root);
    return dpNameTreeGet(&cell, key);
}

void dpDocRemovePerms(DPDOC* doc) {
    DPName* name = doc && doc->catalogue ? dpNameFind("Perms") : nullptr;
    if (name) dpDictRemove(doc->catalogue, name);
}

const char* dpDocGetPath(DPDOC* doc) { return doc ? doc->path : nullptr; }

// The bits come from the save security settings, not from those in doc->security. A null document
// answers 0, which looks the same as no permission granted.
int32_t dpDocGetPermissions(DPDOC* doc) { return doc ? doc->saveSecurity.P : 0; }

int dpDocAllowsTextCopy(DPDOC* doc) {
    if (!doc) return 0;
    // The permission bits count only for an encrypted document; without encryption P is not looked
    // at and copying is allowed.
    if (!doc->security.encrypted) return 1;
    return (doc->saveSecurity.P & kCopyPermission) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Info dictionary

DPObj* dpDocGetInfoDict(DPDOC* doc) {
    if (!doc) return nullptr;
    DPObjId id = dpDocGetInfoId(doc);
    DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
    // Anything but a dictionary, including an id that leads nowhere, is treated as no Info at all
    // and a new one is created below.
    if (v && v->type == DP_DICT) return v;
    reopenIfAtEnd(doc);
    if (dpDocCreateInfo(doc)) return nullptr;
    // The id is read again because the creation is what gives the document its new Info
    // dictionary; the earlier id may be 0 or lead to something else.
    id = dpDocGetInfoId(doc);
    return id ? dpDocGetObj(doc, id) : nullptr;
}

// Three results are possible: a copy of "(Unknown)" when the document has no Info dictionary, null
// when the key is absent or no string, and otherwise the converted text. Unlike dpDocGetInfoDict,
// it never creates an Info dictionary.
ichar* dpDocGetiInfoStr(DPDOC* doc, const char* key) {
    if (!doc || !key) return nullptr;
    DPDict* info = existingInfo(doc);
    if (!info) {
        reopenIfAtEnd(doc);
        return wideCopy("(Unknown)");
    }
    DPObj* v = value(info, key);
    if (!v || v->type != DP_STRING || !v->u.str) return nullptr;
    // A string written in hexadecimal was decoded when it was read (its hex
    // flag says so); its bytes, like those of any other string, follow the
    // string rules. Text that merely looks like "<...>" stays as it is.
    return dpString2ichar(v->u.str);
}

int dpDocSetInfoStr(DPDOC* doc, const char* key, const char* text) {
    if (!doc) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Unable to add to info dict");
    // Checked before the Info dictionary is fetched, so a call without a key or text does not
    // create one as a side effect.
    if (!key || !text) return 0;
    DPObj* info = dpDocGetInfoDict(doc);
    if (!info) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    // The wide text is a temporary on the heap, released on each way out; the dictionary gets a
    // string of its own made from it.
    std::unique_ptr<ichar, decltype(&free)> wide(utf8toistrAlloc(text), &free);
    if (!wide) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpDictPutIStr(info->u.dict, key, wide.get());
}

// The length comes from strlen, so the value ends at the first zero byte; bytes with embedded
// zeros cannot be stored this way.
int dpDictPutStr(DPDict* dict, const char* key, const char* bytes) {
    if (!dict || !key || !bytes) return 0;
    return putString(dict, key, dpStringCreate(ownerArena(dict), bytes, strlen(bytes)));
}

int dpDictPutIStr(DPDict* dict, const char* key, const ichar* text) {
    if (!dict || !key || !text) return 0;
    return putString(dict, key, dpStringCreateFromIStr(ownerArena(dict), text, uint64_t(istrlen(text))));
}

// ---------------------------------------------------------------------------
// Open action

int dpDocLoadOpenAction(DPDOC* doc) {
    // The open action is optional, so nearly every obstacle answers 0 and leaves doc->openAction
    // as it was. The exception is an action dictionary without /S, which answers an error code.
    if (!doc) return 0;
    DPObj* action = value(doc->catalogue, "OpenAction");
    if (!action) return 0;
    DPDict* dict = action->type == DP_DICT ? action->u.dict : nullptr;
    // An array is a destination written directly and a dictionary is an action; a value of another
    // type is ignored.
    if (action->type != DP_ARRAY && !dict) return 0;
    if (dict) {
        // /Type may be left out of an action dictionary, so its absence is accepted and only a
        // different type ends the work.
        if (DPObj* type = value(dict, "Type"); type && !dpObjIsName(type, "Action")) return 0;
        DPObj* s = value(dict, "S");
        if (!s) {
            dpDictGet(dict, "S", DP_NAME);  // records what is missing
            return kvnErrorOr(KVN_ERR_MISSING_KEY);
        }
        if (!dpObjIsName(s, "GoTo")) return 0;
    }
    auto* dest = static_cast<DPDest*>(kvnMalloc(sizeof(DPDest), "dpDocLoadOpenAction"));
    if (!dest) return 0;
    // Zero-filled first, so a field that the resolving call does not set reads as 0.
    memset(dest, 0, sizeof *dest);
    int rc = dict ? viewDestFromDict(doc, dict, dest) : viewDestResolve(doc, action, dest);
    // A destination that cannot be resolved is dropped without failing the call, and an action
    // loaded earlier stays in place.
    if (rc) {
        free(dest);
        return 0;
    }
    if (!dict) dest->kind = 2;
    // The old action is released only here, once the new one is complete, so no earlier exit can
    // leave the document with a freed pointer.
    free(doc->openAction);
    doc->openAction = dest;
    return 0;
}

// ---------------------------------------------------------------------------
// Page-content bookkeeping

uint32_t dpDocNewGalleyId(DPDOC* doc) { return doc ? ++doc->maxGID : 0; }

// After dpDocSetMaxGID(doc, 40) and two calls of dpDocNewGalleyId, `asRead` is 40 and `current` is
// 42. Either pointer may be null, and a null document gives 0 for both.
void dpDocGetMaxGID(DPDOC* doc, uint32_t* asRead, uint32_t* current) {
    if (asRead) *asRead = doc ? doc->maxGIDRead : 0;
    if (current) *current = doc ? doc->maxGID : 0;
}

// Both counters are set together, which makes the given value the new base; dpDocNewGalleyId then
// raises only maxGID, and its next id is value + 1.
void dpDocSetMaxGID(DPDOC* doc, uint32_t value) {
    if (doc) doc->maxGID = doc->maxGIDRead = value;
}

void dpDocSetFIDOffset(DPDOC* doc, int32_t offset) {
    if (doc) doc->fidOffset = offset;
}

int32_t dpDocGetFIDOffset(DPDOC* doc) { return doc ? doc->fidOffset : 0; }

int dpDocHasValidStructure(DPDOC* doc) { return doc ? doc->validStructure : 0; }

void dpDocSetValidStructure(DPDOC* doc, int value) {
    if (!doc) return;
    // Records the step from valid to invalid. Setting the structure valid again does not clear
    // this mark, so it still tells that validity was lost at some time.
    if (doc->validStructure && !value) doc->structureInvalidated = 1;
    doc->validStructure = value;
}

void dpDocSetShowEdits(DPDOC* doc, int from, int to) {
    if (!doc) return;
    // Two negative numbers ask for the latest change: with changeNumber 5 the range becomes 4 to
    // 5. With changeNumber 0 it is -1 to 0, which the clamp below turns into 0 and 0, so no edits
    // are shown.
    if (from < 0 && to < 0) {
        from = doc->changeNumber - 1;
        to = doc->changeNumber;
    }
    // The fields hold 16 bits, so the bounds are clamped before the cast: 70000 is kept as 65535,
    // where a bare cast would wrap to 4464. A single negative bound becomes 0.
    doc->showEditsFirst = uint16_t(std::clamp(from, 0, 0xffff));
    doc->showEditsLast = uint16_t(std::clamp(to, 0, 0xffff));
}

// A range of 0 to 0 stands for edits not shown, so dpDocSetShowEdits(doc, 0, 0) turns the display
// off.
int dpDocShowsEdits(DPDOC* doc) { return doc && (doc->showEditsFirst || doc->showEditsLast) ? 1 : 0; }

void dpDocSetCaret(DPDOC* doc, DPVisObj* ch, int atEnd) {
    if (!doc) return;
    doc->caret = ch;
    doc->caretAtEnd = atEnd;
}

DPVisObj* dpDocGetCaret(DPDOC* doc, int* atEnd) {
    if (atEnd) *atEnd = doc ? doc->caretAtEnd : 0;
    return doc ? doc->caret : nullptr;
}

void dpDocSetKeepSpacing(DPDOC* doc, int value) {
    if (doc) doc->keepSpacing = value ? 1 : 0;
}

int dpDocGetKeepSpacing(DPDOC* doc) { return doc ? doc->keepSpacing : 0; }

// The previous value is answered so that a caller can put it back when done. Clearing the flag
// here does not run the queue; dpDocRunQueuedAutoFits does that.
int dpDocSetDelayAutoFit(DPDOC* doc, int value) { return doc ? exchangeFlag(doc->delayAutoFit, value) : 0; }

int dpDocGetDelayAutoFit(DPDOC* doc) { return doc ? doc->delayAutoFit : 0; }

// Answers 1 when the galley is in the queue, whether added now or earlier, and 0 when it could not
// be queued.
int dpDocQueueAutoFit(DPDOC* doc, DPVisObj* galley) {
    if (!doc || !galley) return 0;
    if (!doc->queuedAutoFits && !(doc->queuedAutoFits = kvnBufferCreateX())) return 0;
    int32_t n = 0;
    DPVisObj** queued = bufferItems<DPVisObj*>(doc->queuedAutoFits, &n);
    // A galley is queued once however often it is asked for, so a run of the queue reflows it a
    // single time.
    if (std::find(queued, queued + n, galley) != queued + n) return 1;
    return kvnBufferAddPtr(doc->queuedAutoFits, galley) ? 0 : 1;
}

int dpDocRunQueuedAutoFits(DPDOC* doc) {
    if (!doc) return 0;
    // The delay ends before the queue is worked through, so the reflows below start with the flag
    // off.
    doc->delayAutoFit = 0;
    int32_t n = 0;
    DPVisObj** queued = bufferItems<DPVisObj*>(doc->queuedAutoFits, &n);
    int result = 0;
    for (int32_t i = 0; i < n; i++) {
        DPTLine* first = dpGalleyGetTLine(queued[i]);
        int rc = first ? dpTLReflow(first) : kvnErrorCode();
        // The first error is kept for the caller, but the loop goes on so that one failing galley
        // does not stop the others.
        if (rc && !result) result = rc;
    }
    // The queue is emptied whether or not a reflow failed; failed galleys are not kept for another
    // run. The next request creates a new buffer.
    kvnBufferFree(doc->queuedAutoFits);
    doc->queuedAutoFits = nullptr;
    return result;
}

int dpDocSetExporting(DPDOC* doc, int value) {
    if (!doc) return 0;
    // The answer is reduced to 0 or 1 while the value itself is stored as given: after setting 2,
    // the next call answers 1, but dpDocIsExporting answers 2 until then.
    int previous = doc->exporting ? 1 : 0;
    doc->exporting = value;
    return previous;
}

int dpDocIsExporting(DPDOC* doc) { return doc ? doc->exporting : 0; }

int dpDocShadeWarningGiven(DPDOC* doc) { return doc ? doc->shadeWarningGiven : 0; }

void dpDocSetShadeWarningGiven(DPDOC* doc, int given) {
    if (doc) doc->shadeWarningGiven = given;
}

int32_t dpDocGetLayerStateVersion(DPDOC* doc) { return doc ? doc->ocStateCounter : 0; }

// ---------------------------------------------------------------------------
// Hooks and lists

int dpDocSetTLineBuilder(DPDOC* doc, const DPTLineBuilder* hook) {
    // A null hook changes nothing, so this call cannot be used to remove a hook that is set.
    if (!doc || !hook) return 0;
    // The document keeps its own copy of the structure, so the caller's may go away; whatever its
    // members point to is still shared. The copy is made before the old one is freed, so a failed
    // allocation leaves the old hook in force.
    auto* copy = static_cast<DPTLineBuilder*>(kvnMalloc(sizeof(DPTLineBuilder), "dpDocSetTLineBuilder"));
    if (!copy) return kvnErrorCode();
    *copy = *hook;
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

void dpDocSetInstalledFontList(DPDOC* doc, DPFontList* list, int32_t count, int owned) {
    if (!doc) return;
    // A list the document owns is not lost when another takes its place.
    if (doc->installedFonts && doc->installedFontsOwned && doc->installedFonts != list)
        dpFontListDestroy(doc->installedFonts, doc->installedFontCount);
    // Passing the list already installed does not destroy it, but updates its count and ownership.
    // With `owned` 0 the document will not destroy it here later, so its release stays with the
    // caller.
    doc->installedFonts = list;
    doc->installedFontCount = list ? count : 0;
    doc->installedFontsOwned = list && owned ? 1 : 0;
}

DPFontList* dpDocGetInstalledFontList(DPDOC* doc, int32_t* count) {
    if (count) *count = doc ? doc->installedFontCount : 0;
    return doc ? doc->installedFonts : nullptr;
}

int32_t dpDocFindFontListIndex(DPDOC* doc, DPFont* font) {
    if (!doc || !font || !doc->fontList) return -1;
    // Fonts are matched by pointer, so another font object with the same name is not found.
    for (int32_t i = 0; i < doc->fontListCount; i++)
        if (dpFontListGetFont(doc->fontList, i) == font) return i;
    return -1;
}

int dpDocLinkFont(DPDOC* doc, DPFont* font) {
    if (!doc || !font) return 0;
    // The chain runs through a link inside each font, and the new font goes to the front. A font
    // must not be linked twice: linking the front font again would make its link point to itself
    // and a walk of the chain endless.
    DPFont** next = dpFontChainLink(font);
    if (!next) return kvnErrorCode();
    *next = doc->fontChain;
    doc->fontChain = font;
    return 0;
}

DPFont* dpDocGetDefaultFont(DPDOC*) { return nullptr; }

// Keeps one entry per name, ordered by latest use. A known name gets a new time; an unknown one is
// first added to the end of the buffer, then both take the same path to the front.
int dpDocAddRecentlyAddedFontName(DPDOC* doc, const ichar* name) {
    if (!doc || !name) return 0;
    if (!doc->recentFonts && !(doc->recentFonts = kvnBufferCreateX())) return kvnErrorCode();
    int32_t n = 0;
    DPRecentFont** list = bufferItems<DPRecentFont*>(doc->recentFonts, &n);
    DPRecentFont** found = std::find_if(list, list + n, [name](DPRecentFont* e) { return istrcmp(e->name, name) == 0; });
    if (found == list + n) {
        auto* e = static_cast<DPRecentFont*>(kvnMalloc(sizeof(DPRecentFont), "dpDocAddRecentlyAddedFontName"));
        if (!e) return kvnErrorCode();
        e->name = istrdup(name);
        // The entry belongs to the buffer only after a successful add, so until then a failure has
        // to free both the name and the entry. The list keeps its former contents.
        if (!e->name || kvnBufferAddPtr(doc->recentFonts, e)) {
            free(e->name);
            free(e);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        // Adding may have moved the buffer's storage, so the pointers taken before it are stale.
        // The list and its count are fetched again, and the new entry is the last item.
        list = bufferItems<DPRecentFont*>(doc->recentFonts, &n);
        found = list + n - 1;
    }
    (*found)->time = int64_t(time(nullptr));
    // The newest use goes first, so that names used within the same second
    // keep the order of their use.
    std::rotate(list, found, found + 1);
    // Sorts by time, latest first. The times are compared rather than subtracted because a 64-bit
    // difference may not fit the int that the comparison answers.
    shell_sort(list, size_t(n), sizeof(DPRecentFont*), [](const void* a, const void* b) {
        int64_t ta = (*static_cast<DPRecentFont* const*>(a))->time;
        int64_t tb = (*static_cast<DPRecentFont* const*>(b))->time;
        return ta < tb ? 1 : ta > tb ? -1 : 0;
    });
    doc->recentFontCount = n;
    return 0;
}

// The array is the buffer's own storage, not a copy: it must not be freed, and
// dpDocAddRecentlyAddedFontName may reorder or move it.
DPRecentFont** dpDocGetRecentlyAddedFontNames(DPDOC* doc, int32_t* count) {
    return bufferItems<DPRecentFont*>(doc ? doc->recentFonts : nullptr, count);
}

int32_t dpDocGetAnonDictCount(DPDOC* doc) {
    int32_t n = 0;
    bufferItems<DPDict*>(doc ? doc->anonDicts : nullptr, &n);
    return n;
}

// The index is stored unchecked; dpDocEnumAnonDicts tests it against the number of dictionaries at
// that time.
void dpDocSetAnonDictStart(DPDOC* doc, int32_t index) {
    if (doc) doc->anonDictStart = index;
}

int dpDocEnumAnonDicts(DPDOC* doc, DPDictEnumProc callback, void* user) {
    if (!doc || !callback) return 0;
    int32_t n = 0;
    DPDict** dicts = bufferItems<DPDict*>(doc->anonDicts, &n);
    // With 10 dictionaries and a start of 7, the callback sees items 7, 8 and 9. A start outside 0
    // to 9 falls back to 0 and all ten are visited.
    int32_t start = doc->anonDictStart >= 0 && doc->anonDictStart < n ? doc->anonDictStart : 0;
    for (int32_t i = start; i < n; i++) {
        DPObj cell = dictCell(dicts[i]);
        // The cell is a local of this loop, so the callback must not keep its address. A nonzero
        // answer stops the walk, and the caller gets the recorded error code, not the callback's
        // own value.
        if (callback("AnonDict", &cell, user)) return kvnErrorCode();
    }
    return 0;
}

DPTagCatalogue* dpDocGetStructTree(DPDOC* doc) { return doc ? doc->structureTree : nullptr; }

DPSelect* dpDocGetSelect(DPDOC* doc) { return doc ? doc->selection : nullptr; }

int dpDocAddSourceDoc(DPDOC* doc, DPDOC* source) {
    if (!doc || !source || source == doc) return 0;
    // A source counts as present when either the document or its path matches, so a second
    // document opened from the same path is not added.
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

// Registers a path on the document's list of temporary files, newest first. Nothing is created or
// opened here, and a null or empty path is ignored with 0.
int dpDocAddTempFile(DPDOC* doc, const char* path) {
    if (!doc || !path || !*path) return 0;
    auto* node = static_cast<DPTempFileNode*>(kvnMalloc(sizeof(DPTempFileNode), "dpDocAddTempFile"));
    if (!node) return kvnErrorCode();
    // The path is copied into the node, so the caller's buffer can be reused at once; a longer
    // path than the node holds is cut short.
    snprintf(node->path, sizeof node->path, "%s", path);
    node->next = doc->tempFiles;
    doc->tempFiles = node;
    return 0;
}

// Runs the text as content in the given context and takes the topmost object left on its stack.
// For "1 2" that is 2; the 1 is not popped here.
int dpDocExecString(DPParseContext* ctx, DPObj* out, const char* text, int type) {
    if (!ctx || !ctx->doc || !out || !text) return 0;
    DPSTRING* s = dpStringCreate(nullptr, text, strlen(text));
    DPFeed* feed = s ? dpStringFeedCreate(s, 1) : nullptr;
    if (!feed) {
        // The string was created without an arena, so it is freed by hand when no feed could be
        // made for it; free accepts the null of a failed creation.
        free(s);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPStream stream{};
    stream.doc = ctx->doc;
    dpStreamSetFeed(&stream, feed);
    int rc = dpStreamExecute(ctx, &stream, 0);
    // The stream is a local variable, but its feeds are not, so they are released before the
    // result is looked at, on success and failure alike.
    dpStreamFreeFeeds(&stream);
    if (rc) return rc;
    *out = DPObj{};
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    // The type is checked before the object is handed over. On a mismatch `out` is left blank,
    // while a failed execution above leaves it untouched.
    if (top->type != type) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Wrong type returned from '%s'", text);
    *out = *top;
    return 0;
}

// ---------------------------------------------------------------------------
// Grid and guides

int dpDocGetShowGrid(DPDOC* doc) { return doc ? doc->showGrid : 0; }

int dpDocGetShowGuides(DPDOC* doc) { return doc ? doc->showGuides : 0; }

void dpDocSetShowGrid(DPDOC* doc, int value) {
    if (!doc) return;
    // Compares on and off, not the numbers: going from 1 to 2 leaves the pages alone, going from 0
    // to 1 rebuilds them.
    if ((value != 0) != (doc->showGrid != 0)) {
        for (int32_t i = 0; doc->pages && i < doc->pageCount; i++) {
            DPPage* page = doc->pages[i];
            // A page that is not loaded has an empty slot and no guide lines to change.
            if (!page) continue;
            // The old lines are freed in both directions, so switching the grid on does not add a
            // second set to a page that already has some.
            dpPageFreeGuides(page);
            if (value) dpPageBuildGuideLines(page);
        }
    }
    doc->showGrid = value;
}

int dpDocWriteGridSettings(DPDOC* doc) {
    if (!doc) return 0;
    DPDict* tarvo = dpDocGetPrivateDict(doc);
    if (!tarvo) return kvnErrorCode();
    // One scratch cell serves all five entries. This works because each initialiser copies the
    // cell into its pair before the next one overwrites it, and a braced list is evaluated from
    // left to right.
    DPObj v;
    const std::pair<const char*, DPObj> entries[] = {
        {"ShowGuides", *dpObjSetBool(doc->showGuides, &v)},
        {"SnapToGrid", *dpObjSetBool(doc->snapToGrid, &v)},
        {"ShowGrid", *dpObjSetBool(doc->showGrid, &v)},
        {"GridSpacing", *dpObjSetReal(&v, doc->gridSpacing)},
        {"GridDivisions", *dpObjSetInt(doc->gridDivisions, &v)},
    };
    for (const auto& [key, entry] : entries) {
        DPName* name = dpNameCreate(key);
        if (!name) return kvnErrorCode();
        // The first failure ends the loop; the settings written before it stay in the dictionary.
        if (int rc = dpDictPut(tarvo, name, &entry)) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Modified state

void dpDocSetModified(DPDOC* doc) {
    // While suspended, neither the modified flag nor the selection's change count is raised, and
    // the change is not made up for when the suspension ends.
    if (!doc || doc->suspendModified) return;
    doc->modified = 1;
    // No selection store, no change count to raise.
    if (doc->selection) dpDocBumpSelectChangeCount(doc);
}

int dpDocIsModified(DPDOC* doc) { return doc ? doc->modified : 0; }

// Answers the previous state, so nested users can restore what they found rather than simply
// switch it off. A modified flag already set stays set.
int dpDocSuspendModified(DPDOC* doc, int value) { return doc ? exchangeFlag(doc->suspendModified, value) : 0; }

int dpDocIsModifiedSuspended(DPDOC* doc) { return doc ? doc->suspendModified : 0; }

int dpDocHasEditedPages(DPDOC* doc) {
    // An edited page is never unloaded, and a page loaded now has no edits:
    // the loaded pages give the answer.
    for (int32_t i = 0; doc && doc->pages && i < doc->pageCount; i++)
        if (doc->pages[i] && doc->pages[i]->editCount) return 1;
    return 0;
}

void dpDocClearModified(DPDOC* doc) {
    if (!doc) return;
    // The edit counts of the pages are cleared together with the document's flag; otherwise
    // dpDocHasEditedPages would still answer 1 for a document that dpDocIsModified calls
    // unmodified.
    for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
        if (doc->pages[i]) doc->pages[i]->editCount = 0;
    doc->modified = 0;
}

void dpDocFreeSwatches(DPDOC*) { KVN_PENDING("dpDocFreeSwatches"); }
