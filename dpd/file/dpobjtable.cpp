// The object table: indirect objects loaded lazily by id from the file or out
// of object streams, the R operator, new and deleted object ids, the marks
// and flags used around saving, and the private unique ids per object.
#include "dpd/file/dpobjtable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <unordered_map>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpxref.h"
#include "dpd/file/dpxrefpriv.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpscan.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"

struct DPUIDIndex {
    // Per unique-id text, ids in id order: every loaded object whose
    // dictionary carries the text (and its own id) is among them; others that
    // no longer do are dropped when met.
    std::unordered_map<std::string, std::set<DPObjId>> byText;
    // Slots whose dictionary carries another object id or document than the
    // slot's own: their notes go elsewhere, so each look-up checks them.
    std::set<DPObjId> loose;
};

namespace {

constexpr int32_t kGrowSlots = 500;
// The number index covers at most this many numbers beyond twice the slot
// count, so that a few high numbers in a sparse file cannot size it.
constexpr uint32_t kNumberSlack = 65536;

DPObjSlot* slotsOf(DPObjTable* t) { return reinterpret_cast<DPObjSlot*>(t->buffer->data); }

// The index of the first id-ordered slot whose id is not below the id.
int64_t lowerBound(DPObjTable* t, DPObjId id) {
    DPObjSlot* s = slotsOf(t);
    if (t->sorted == 0 || s[t->sorted - 1].id < id) return t->sorted;
    uint32_t number = dpObjIdNumber(id);
    if (number < t->numbered && t->byNumber[number] && t->byNumber[number] <= t->sorted) {
        // The slots of one number lie together, lowest generation first.
        int64_t i = t->byNumber[number] - 1;
        while (i < t->sorted && s[i].id < id) i++;
        return i;
    }
    return std::lower_bound(s, s + t->sorted, id,
                            [](const DPObjSlot& a, DPObjId v) { return a.id < v; }) -
           s;
}

// The index of the slot of the id, or -1. A number the index covers is
// answered without a search.
int64_t slotIndex(DPObjTable* t, DPObjId id) {
    uint32_t number = dpObjIdNumber(id);
    if (number < t->numbered) {
        int32_t first = t->byNumber[number];
        if (!first) return -1;
        // An appended slot is the only one of its number.
        if (first > t->sorted) return slotsOf(t)[first - 1].id == id ? first - 1 : -1;
    }
    int64_t i = lowerBound(t, id);
    return i < t->sorted && slotsOf(t)[i].id == id ? i : -1;
}

DPObjSlot* findSlot(DPDOC* doc, DPObjId id) {
    if (!doc || !doc->objTable) return nullptr;
    DPObjTable* t = doc->objTable;
    int64_t i = slotIndex(t, id);
    return i >= 0 ? &slotsOf(t)[i] : nullptr;
}

// Lists the first slot of every number the index covers.
void relist(DPObjTable* t) {
    if (!t->numbered) return;
    memset(t->byNumber, 0, t->numbered * sizeof(int32_t));
    DPObjSlot* s = slotsOf(t);
    for (int32_t i = t->count - 1; i >= 0; i--) {
        uint32_t n = dpObjIdNumber(s[i].id);
        if (n < t->numbered) t->byNumber[n] = i + 1;
    }
}

// Merges the appended slots into id order.
void settle(DPObjTable* t) {
    if (t->sorted == t->count) return;
    DPObjSlot* s = slotsOf(t);
    auto byId = [](const DPObjSlot& a, const DPObjSlot& b) { return a.id < b.id; };
    std::sort(s + t->sorted, s + t->count, byId);
    std::inplace_merge(s, s + t->sorted, s + t->count, byId);
    t->sorted = t->count;
    relist(t);
}

// Widens the number index to cover the number when the table or the
// cross-reference table is large enough to justify it; an index that cannot
// grow stays as it is. It is sized once for the numbers the cross-reference
// table lists and then at least doubles, so that relisting the slots stays
// cheap.
void coverNumber(DPDOC* doc, DPObjTable* t, uint32_t number) {
    if (number < t->numbered) return;
    uint64_t limit = 2 * uint64_t(t->count) + kNumberSlack;
    uint64_t listed = 0;
    if (const DPXRef* x = doc->xref; x && x->count > 0) {
        listed = uint64_t(x->entries[x->count - 1].number) + 1;
        if (listed > 2 * uint64_t(x->count) + kNumberSlack) listed = 0;  // sparse
    }
    limit = std::max(limit, listed);
    uint64_t want =
        std::max({uint64_t(number) + 1, 2 * uint64_t(t->numbered), uint64_t(1024), listed});
    if (want > limit) return;
    auto* grown = static_cast<int32_t*>(realloc(t->byNumber, want * sizeof(int32_t)));
    if (!grown) return;
    memset(grown + t->numbered, 0, (want - t->numbered) * sizeof(int32_t));
    // Slots of the newly covered numbers are listed.
    DPObjSlot* s = slotsOf(t);
    for (int32_t i = t->count - 1; i >= 0; i--) {
        uint32_t n = dpObjIdNumber(s[i].id);
        if (n >= t->numbered && n < want) grown[n] = i + 1;
    }
    t->byNumber = grown;
    t->numbered = uint32_t(want);
}

// Keeps the number index right after a slot was inserted at index i.
void indexInserted(DPObjTable* t, int64_t i) {
    DPObjSlot* s = slotsOf(t);
    // The slots above moved up by one: a number whose first slot moved
    // follows it (from the top down, so that each number moves once).
    for (int64_t j = t->count - 1; j > i; j--) {
        uint32_t n = dpObjIdNumber(s[j].id);
        if (n < t->numbered && t->byNumber[n] == j) t->byNumber[n] = int32_t(j + 1);
    }
    uint32_t n = dpObjIdNumber(s[i].id);
    if (n < t->numbered && (!t->byNumber[n] || t->byNumber[n] - 1 > i))
        t->byNumber[n] = int32_t(i + 1);
}

// A number handed out for a new object: it was never in the file.
bool neverInFile(const DPXRefEntry* e) {
    return e && e->type != DP_XREF_COMPRESSED && e->offset == DP_XREF_NEW;
}

// Failures that say nothing of the object itself: a limit of the moment
// (memory, a step budget, the stacks of the parse around the load).
bool failsForNow(int rc) {
    return rc == KVN_ERR_NO_MEMORY || rc == KVN_ERR_LIMIT || rc == KVN_ERR_STACK_OVERFLOW ||
           rc == KVN_ERR_CANCEL || rc == KVN_ERR_TIMEOUT || rc == KVN_ERR_SYSTEM;
}

bool beingLoaded(const DPObjTable* t, DPObjId id) {
    for (int32_t i = 0; i < t->loadingDepth; i++)
        if (t->loading[i] == id) return true;
    return false;
}

// A stream of the document arena leaving its slot keeps its record; its
// feeds go with the table.
void retire(DPDOC* doc, const DPObj* v) {
    if (!v || v->type != DP_STREAM || !v->u.stream) return;
    DPStream* s = v->u.stream;
    if (s->doc != doc || s->arena != doc->arena || !s->chain) return;
    DPObjTable* t = doc->objTable;
    if (!t->retired) t->retired = kvnBufferCreateX();
    if (t->retired) kvnBufferAddPtr(t->retired, s);
}

// The look-up by unique id goes; the next one makes it afresh.
void dropUIDIndex(DPObjTable* t) {
    delete t->uidIndex;
    t->uidIndex = nullptr;
}

void noteLoose(DPDOC* doc, DPObjId id) {
    DPObjTable* t = doc->objTable;
    if (!t || !t->uidIndex) return;
    try {
        t->uidIndex->loose.insert(id);
    } catch (const std::bad_alloc&) {
        dropUIDIndex(t);
    }
}

// The loaded dictionary of the slot when it carries the unique id.
bool slotHasUID(DPDOC* doc, DPObjId id, const char* text) {
    DPObjSlot* s = findSlot(doc, id);
    DPDict* d = s ? dpObjDictOrStreamDict(s->value) : nullptr;
    char uid[64];
    return d && dpDictGetUIDStr(uid, sizeof uid, d) && strcmp(uid, text) == 0;
}

// A slot whose dictionary is its own (or that holds none) needs no check at
// every look-up: a change of that is noted again.
bool slotSettled(DPDOC* doc, DPObjId id) {
    DPObjSlot* s = findSlot(doc, id);
    DPDict* d = s ? dpObjDictOrStreamDict(s->value) : nullptr;
    return !d || (d->id == id && d->doc == doc);
}

bool buildUIDIndex(DPDOC* doc) {
    DPObjTable* t = doc->objTable;
    try {
        auto* index = new DPUIDIndex;
        t->uidIndex = index;
        for (int32_t i = 0; i < t->count; i++) {
            const DPObjSlot& s = slotsOf(t)[i];
            DPDict* d = dpObjDictOrStreamDict(s.value);
            if (!d) continue;
            if (d->id != s.id || d->doc != doc) index->loose.insert(s.id);
            char uid[64];
            if (dpDictGetUIDStr(uid, sizeof uid, d)) index->byText[uid].insert(s.id);
        }
    } catch (const std::bad_alloc&) {
        dropUIDIndex(t);
        return false;
    }
    return true;
}

DPObjId findIndexed(DPDOC* doc, const char* text) {
    DPUIDIndex* index = doc->objTable->uidIndex;
    DPObjId first = 0;
    if (auto it = index->byText.find(text); it != index->byText.end()) {
        std::set<DPObjId>& ids = it->second;
        while (!ids.empty() && !first) {
            DPObjId id = *ids.begin();
            if (slotHasUID(doc, id, text))
                first = id;
            else
                ids.erase(ids.begin());
        }
        if (ids.empty()) index->byText.erase(it);
    }
    for (auto it = index->loose.begin(); it != index->loose.end() && (!first || *it < first);) {
        if (slotHasUID(doc, *it, text)) {
            first = *it;
            break;
        }
        it = slotSettled(doc, *it) ? index->loose.erase(it) : std::next(it);
    }
    return first;
}

int reportNotFound(const char* what, DPObjId id) {
    return KVN_FAIL(KVN_ERR_NOT_EXIST, "%s [%d %d]", what, int(dpObjIdNumber(id)),
                    int(dpObjIdGeneration(id)));
}

// The number is not listed although the trailer's Size covers it: the table
// is damaged.
bool missingFromTable(DPDOC* doc, DPObjId id) {
    DPXRef* t = doc->xref;
    uint32_t number = dpObjIdNumber(id);
    return t && !t->reading && !doc->noRepair && number != 0 &&
           int64_t(number) < int64_t(t->size) && !dpXRefFindEntry(doc, number);
}

}  // namespace

// ---------------------------------------------------------------------------
// Table life

DPObjTable* dpObjTableCreate() {
    auto* t = static_cast<DPObjTable*>(kvnMalloc(sizeof(DPObjTable), "Named Object Array"));
    if (!t) return nullptr;
    memset(t, 0, sizeof *t);
    t->buffer = kvnBufferCreateX();
    void* room = t->buffer ? kvnBufferReserve(t->buffer, kGrowSlots * sizeof(DPObjSlot)) : nullptr;
    if (!room) {
        kvnBufferFree(t->buffer);
        free(t);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Named Object Array");
        return nullptr;
    }
    memset(room, 0, kGrowSlots * sizeof(DPObjSlot));
    t->capacity = kGrowSlots;
    t->slots = slotsOf(t);
    return t;
}

void dpObjTableFree(DPDOC* doc) {
    if (!doc || !doc->objTable) return;
    DPObjTable* t = doc->objTable;
    DPObjSlot* s = slotsOf(t);
    for (int32_t i = 0; i < t->count; i++) {
        DPObj* v = s[i].value;
        if (v && v->type == DP_STREAM && v->u.stream && v->u.stream->doc == doc)
            dpStreamFreeFeeds(v->u.stream);
    }
    if (t->retired) {
        auto** s = static_cast<DPStream**>(kvnBufferGetData(t->retired));
        uint64_t n = kvnBufferGetLength(t->retired) / sizeof(DPStream*);
        for (uint64_t i = 0; i < n; i++) dpStreamFreeFeeds(s[i]);
        kvnBufferFree(t->retired);
    }
    kvnProgressMessage(dpGetProgress(), 1, "%s", "");
    kvnBufferFree(t->loadLog);
    kvnBufferFree(t->buffer);
    free(t->byNumber);
    delete t->uidIndex;
    free(t);
    doc->objTable = nullptr;
}

void dpObjTableForgetFailures(DPDOC* doc) {
    if (!doc || !doc->objTable) return;
    DPObjTable* t = doc->objTable;
    for (int32_t i = 0; i < t->count; i++) slotsOf(t)[i].failedRc = 0;
}

namespace {

// The slot of the id, made when missing (with its id, the value left to the
// caller); none when the table cannot grow. A slot past the id-ordered ones
// whose number the index covers is appended; any other is inserted at its
// place.
DPObjSlot* makeSlot(DPDOC* doc, uint32_t number, uint32_t generation) {
    DPObjTable* t = doc->objTable;
    DPObjId id = dpObjIdMake(number, generation);
    if (int64_t i = slotIndex(t, id); i >= 0) return &slotsOf(t)[i];
    if (t->count + 1 >= t->capacity) {
        void* room = kvnBufferReserve(t->buffer, kGrowSlots * sizeof(DPObjSlot));
        if (!room) return nullptr;
        memset(room, 0, kGrowSlots * sizeof(DPObjSlot));
        t->capacity += kGrowSlots;
        t->slots = slotsOf(t);
    }
    DPObjSlot* s = slotsOf(t);
    bool last = t->sorted == t->count && (t->count == 0 || s[t->count - 1].id < id);
    if (!last && number < t->numbered && !t->byNumber[number]) {
        s[t->count] = DPObjSlot{};
        s[t->count].id = id;
        t->byNumber[number] = ++t->count;
        return &s[t->count - 1];
    }
    settle(t);
    int64_t i = lowerBound(t, id);
    memmove(&s[i + 1], &s[i], size_t(t->count - i) * sizeof(DPObjSlot));
    t->count++;
    t->sorted++;
    s[i] = DPObjSlot{};
    s[i].id = id;
    indexInserted(t, i);
    coverNumber(doc, t, number);
    return &slotsOf(t)[i];
}

}  // namespace

int64_t dpObjTableSearch(DPDOC* doc, uint32_t number, uint32_t generation, int insert) {
    if (!doc || !doc->objTable) return -1;
    DPObjTable* t = doc->objTable;
    DPObjId id = dpObjIdMake(number, generation);
    if (insert && !makeSlot(doc, number, generation)) return -1;
    settle(t);
    return slotIndex(t, id);
}

DPObjSlot* dpObjTableFind(DPDOC* doc, DPObjId id) { return findSlot(doc, id); }

int64_t dpObjTableIndex(DPDOC* doc, DPObjId id) {
    if (doc && doc->objTable) settle(doc->objTable);
    DPObjSlot* s = findSlot(doc, id);
    return s && s->value ? s - slotsOf(doc->objTable) : -1;
}

DPObjSlot* dpObjTableGetSlot(DPObjTable* t, int64_t index) {
    if (t) settle(t);
    return t && index >= 0 && index < t->count ? &slotsOf(t)[index] : nullptr;
}

// ---------------------------------------------------------------------------
// Objects

DPObj* dpDocGetObj(DPDOC* doc, DPObjId id) {
    if (!doc || !doc->objTable) return nullptr;
    if (DPObjSlot* s = findSlot(doc, id); s && s->value) return s->value;
    // A new object without a value yet: nothing to load, and no sign of
    // damage to repair.
    if (neverInFile(dpXRefFindEntry(doc, dpObjIdNumber(id)))) return nullptr;
    KVNChain* arena =
        doc->parseContext && doc->parseContext->arena ? doc->parseContext->arena : doc->arena;
    if (!dpXRefHasObj(doc, id)) {
        if (!missingFromTable(doc, id)) return nullptr;
        dpXRefRepair(doc, doc->xref);
        return dpXRefHasObj(doc, id) ? dpDocLoadObj(doc, id, arena) : nullptr;
    }
    if (DPObj* v = dpDocLoadObj(doc, id, arena)) return v;
    if (doc->noRepair || id == 0 || !doc->xref || doc->xref->reading) return nullptr;
    dpXRefRepair(doc, doc->xref);
    return dpDocLoadObj(doc, id, arena);
}

DPObj* dpDocLoadObj(DPDOC* doc, DPObjId id, KVNChain* arena) {
    if (!doc || !doc->objTable || !doc->parseContext || !doc->fileStream) return nullptr;
    DPObjTable* table = doc->objTable;
    if (neverInFile(dpXRefFindEntry(doc, dpObjIdNumber(id)))) return nullptr;
    uint64_t offset = dpXRefGetOffset(doc, id);
    if (offset == DP_XREF_NEVER_LOADED) return nullptr;
    // Read before and failed: answered without the reading. A slot that still
    // holds an error keeps it (mostly the first failure's own words).
    if (const DPObjSlot* s = findSlot(doc, id); s && s->failedRc) {
        if (!kvnErrorCode())
            KVN_ERROR(s->failedRc, "Object cannot be read [%d %d]", int(dpObjIdNumber(id)),
                      int(dpObjIdGeneration(id)));
        return nullptr;
    }
    // A definition that needs itself to be read (a stream whose Length
    // refers to the stream), or nesting beyond reason, ends here.
    if (beingLoaded(table, id) || table->loadingDepth >= DP_OBJ_LOADING_MAX) {
        table->refusals++;
        reportNotFound("Object does not exist", id);
        return nullptr;
    }
    DPParseContext* ctx = doc->parseContext;
    XRefParseState saved(ctx);
    // The parse around this one gets its state back on every way out.
    KVN_ON_EXIT { saved.restore(ctx); };
    dpParseContextDictLock(ctx);  // the object's text may not pop what the parse around it uses
    ctx->objNumber = 0;
    ctx->objGeneration = 0;

    DPStream* source = doc->fileStream;
    KVNOwned<DPStream, dpStreamFree> temporary;  // over the text cut out of an object stream
    int32_t base = ctx->opTop;
    // Offset 0 means "in an object stream", except for an object at the very
    // start of a file that lost its header.
    bool atFileStart =
        !offset && doc->headerLost && !dpXRefIsCompressed(doc, id) && dpXRefHasObj(doc, id);
    if (offset || atFileStart) {
        xrefSeek(doc, int64_t(offset));
    } else {
        DPFeed* feed = dpXRefGetStreamObj(doc, id, nullptr);
        if (!feed) {
            reportNotFound("Object does not exist", id);
            return nullptr;
        }
        temporary.reset(dpStreamCreate(doc, nullptr));
        if (!temporary) {
            dpFeedFree(feed);
            return nullptr;
        }
        dpStreamSetFeed(temporary.get(), feed);
        source = temporary.get();
    }
    table->loading[table->loadingDepth++] = id;
    ctx->arena = arena;
    uint32_t refusals = table->refusals;
    int rc = dpStreamExecuteObject(ctx, source);
    if (!rc && temporary) {
        // The number, the generation and exactly one value: end the definition.
        if (ctx->opTop == base + 3) {
            rc = dpfEndObj(ctx);
            if (!rc && ctx->execTop >= 0 && ctx->execStack[ctx->execTop].type == DP_STOP)
                ctx->execTop--;
        } else {
            reportNotFound("Object does not exist", id);
            rc = KVN_ERR_NOT_EXIST;
        }
    }
    table->loadingDepth--;
    DPObjSlot* s = rc ? nullptr : findSlot(doc, id);
    if (!rc && (!s || !s->value)) rc = reportNotFound("Error finding object", id);
    if (!rc) return s->value;
    // The same text would fail the same way: it is read once. Not while the
    // table is being read, nor when the failure may lie in the moment.
    if (doc->xref && !doc->xref->reading && table->refusals == refusals && !failsForNow(rc)) {
        KVNErrorKeeper kept;  // the failure of the load is what callers see
        if (DPObjSlot* failed = makeSlot(doc, dpObjIdNumber(id), dpObjIdGeneration(id)))
            failed->failedRc = rc;
    }
    return nullptr;
}

DPObj* dpDocLoadObjRepair(DPDOC* doc, DPObjId id, KVNChain* arena) {
    if (DPObj* v = dpDocLoadObj(doc, id, arena)) return v;
    if (!doc || doc->noRepair || !doc->xref) return nullptr;
    dpXRefRepair(doc, doc->xref);
    return dpDocLoadObj(doc, id, arena);
}

DPObj* dpDocAddObj(DPDOC* doc, const DPObj* value, DPObjId* id) {
    DPObjId made = dpDocNewObjId(doc);
    if (id) *id = made;
    if (!made || !value) return nullptr;
    if (dpDocSetObj(doc, dpObjIdNumber(made), dpObjIdGeneration(made), value)) return nullptr;
    DPObjSlot* s = findSlot(doc, made);
    return s ? s->value : nullptr;
}

int dpDocSetObj(DPDOC* doc, uint32_t number, uint32_t generation, const DPObj* value) {
    if (!doc || !value) return 0;
    if (!doc->objTable) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No object table");
    if (number > DP_OBJ_NUMBER_MAX || generation >= 1024)
        return KVN_FAIL(KVN_ERR_RANGE, "Object id [%d]", int(number));
    KVNChain* arena =
        doc->parseContext && doc->parseContext->arena ? doc->parseContext->arena : doc->arena;
    auto* copy = static_cast<DPObj*>(kvnChainAllocr(arena, sizeof(DPObj)));
    if (!copy) return kvnErrorCode();
    *copy = *value;
    DPObjSlot* s = makeSlot(doc, number, generation);
    if (!s) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObjId id = dpObjIdMake(number, generation);
    if (s->value && s->value->u.raw != copy->u.raw) retire(doc, s->value);
    s->id = id;
    s->value = copy;
    s->failedRc = 0;
    if (doc->objTable->loadLog) kvnBufferAddInt(doc->objTable->loadLog, id);
    if (DPDict* d = dpObjDictOrStreamDict(copy)) {
        dpDictSetId(d, id);
        if (d->doc != doc) noteLoose(doc, id);
    }
    if (dpTypeIsArray(copy->type) && copy->u.array) copy->u.array->id = id;
    return 0;
}

void dpDocForgetObj(DPDOC* doc, DPObjId id) {
    DPObjSlot* s = findSlot(doc, id);
    if (!s) return;
    retire(doc, s->value);
    s->value = nullptr;
}

void dpDocFreeObj(DPDOC* doc, DPObjId id) {
    DPObjSlot* s = findSlot(doc, id);
    if (!s) return;
    DPObj* v = s->value;
    if (v && v->type == DP_STREAM && v->u.stream && v->u.stream->doc == doc) {
        dpStreamFreeFeeds(v->u.stream);
        dpStreamFree(v->u.stream);
    }
    s->value = nullptr;
}

int dpDocGetObjFlags(DPDOC* doc, DPObjId id) {
    if (dpXRefGetState(doc, id) != 0) return 1;
    DPObjSlot* s = findSlot(doc, id);
    return s ? s->flag : 0;
}

void dpDocSetObjFlag(DPDOC* doc, DPObjId id, int flag) {
    if (flag == 0 && dpXRefGetState(doc, id) != DP_XREF_HIDDEN) dpXRefMarkEntry(doc, id, 0);
    if (DPObjSlot* s = findSlot(doc, id)) s->flag = uint8_t(flag);
}

void dpDocClearObjFlags(DPDOC* doc) {
    if (!doc) return;
    if (doc->xref)
        for (int32_t i = 0; i < doc->xref->count; i++) doc->xref->entries[i].mark = 0;
    if (DPObjTable* t = doc->objTable)
        for (int32_t i = 0; i < t->count; i++) slotsOf(t)[i].flag = 0;
}

DPObjId dpDocFindDictByUID(DPDOC* doc, const char* text, int list) {
    if (!doc || !doc->objTable || !text) return 0;
    DPObjTable* t = doc->objTable;
    if (!list && (t->uidIndex || buildUIDIndex(doc))) return findIndexed(doc, text);
    settle(t);  // the first in id order
    for (int32_t i = 0; i < t->count; i++) {
        DPDict* d = dpObjDictOrStreamDict(slotsOf(t)[i].value);
        char uid[64];
        if (!d || !dpDictGetUIDStr(uid, sizeof uid, d)) continue;
        if (list)
            kvnDebug(__FILE__, __LINE__, "%d %d: %s", int(dpObjIdNumber(slotsOf(t)[i].id)),
                     int(dpObjIdGeneration(slotsOf(t)[i].id)), uid);
        if (strcmp(uid, text) == 0) return slotsOf(t)[i].id;
    }
    return 0;
}

void dpObjTableNoteUID(DPDict* dict, DPObjId formerId) {
    DPDOC* doc = dict ? dict->doc : nullptr;
    if (!doc || !doc->objTable || !doc->objTable->uidIndex) return;
    if (formerId && formerId != dict->id) noteLoose(doc, formerId);
    char uid[64];
    if (!dict->id || !dpDictGetUIDStr(uid, sizeof uid, dict)) return;
    try {
        doc->objTable->uidIndex->byText[uid].insert(dict->id);
    } catch (const std::bad_alloc&) {
        dropUIDIndex(doc->objTable);
    }
}

// ---------------------------------------------------------------------------
// References

int dpfRef(DPParseContext* ctx) {
    if (dpParseContextOpCount(ctx) < 2) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "'R' keyword");
    DPObj generation = ctx->ops[ctx->opTop];
    DPObj number = ctx->ops[ctx->opTop - 1];
    // "1 0 R 0 R": the reference is already made; the repeated generation and
    // keyword are dropped, so that one malformed value does not lose its object.
    if (number.type == DP_REF && generation.type == DP_INT) {
        ctx->opTop -= 1;
        return 0;
    }
    if (number.type != DP_INT || generation.type != DP_INT)
        return KVN_FAIL(KVN_ERR_SYNTAX, "'R' expects integer arguments");
    if (number.u.i < 0 || uint32_t(number.u.i) > DP_OBJ_NUMBER_MAX)
        return KVN_FAIL(KVN_ERR_RANGE, "Object id [%d]", number.u.i);
    ctx->opTop -= 2;
    // A generation the packed id cannot hold refers to nothing, rather than
    // to another object.
    bool usable = generation.u.i >= 0 && generation.u.i < 1024;
    DPObj ref;
    dpObjSetRef(usable ? dpObjIdMake(uint32_t(number.u.i), uint32_t(generation.u.i)) : 0, &ref);
    return dpParseContextPush(ctx, &ref);
}

// ---------------------------------------------------------------------------
// Cross-reference entries

DPObjId dpXRefNewObjId(DPDOC* doc) {
    if (!doc || !doc->xref) return 0;
    DPXRef* t = doc->xref;
    // The lowest free number is taken, else one past the end. Object 0 heads
    // the free list of a file's table and is never handed out.
    for (int32_t i = std::clamp(t->freeFrom, 0, t->count); i < t->count; i++) {
        DPXRefEntry& e = t->entries[i];
        if (e.number == 0 || e.inUse || e.generation >= 1024 ||
            e.id != dpObjIdMake(e.number, e.generation))
            continue;
        // A new object, as an appended one: a number that lived in an object
        // stream must not send loads there (a failed load repairs the file).
        e.inUse = 1;
        e.mark = 0;
        e.offset = DP_XREF_NEW;
        e.type = DP_XREF_FREE;
        t->freeFrom = i + 1;
        return e.id;
    }
    t->freeFrom = t->count;
    uint32_t number = t->count ? t->entries[t->count - 1].number + 1 : 1;
    if (number > DP_OBJ_NUMBER_MAX) {
        KVN_ERROR(KVN_ERR_LIMIT, "Too many index entries");
        return 0;
    }
    DPXRefEntry* e = xrefAppend(t, number);
    if (!e) return 0;
    e->id = dpObjIdMake(number, 0);
    e->inUse = 1;
    e->offset = DP_XREF_NEW;
    e->type = DP_XREF_FREE;
    t->freeFrom = t->count;
    return e->id;
}

DPObjId dpDocNewObjId(DPDOC* doc) { return doc ? dpXRefNewObjId(doc) : 0; }

int dpXRefDeleteObj(DPDOC* doc, DPObjId id) {
    DPXRefEntry* e = dpXRefFindEntry(doc, dpObjIdNumber(id));
    if (!e)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Cannot delete object %d %d",
                        int(dpObjIdNumber(id)), int(dpObjIdGeneration(id)));
    e->inUse = 0;
    e->offset = 0;
    for (DPXRefEntry* below = e; below-- > doc->xref->entries;) {
        if (below->inUse) continue;
        e->offset = below->offset;
        below->offset = e->number;
        break;
    }
    if (e->generation < UINT16_MAX) e->generation++;
    e->id = e->generation < 1024 ? dpObjIdMake(e->number, e->generation) : 0;
    xrefMayBeFree(doc->xref, e);
    return 0;
}

int32_t dpXRefCount(DPDOC* doc) { return doc && doc->xref ? doc->xref->count : 0; }

DPObjId dpXRefGetIdAt(DPDOC* doc, int32_t i) {
    if (!doc || !doc->xref || i < 0 || i >= doc->xref->count) return 0;
    const DPXRefEntry& e = doc->xref->entries[i];
    return e.inUse && (e.offset || e.type) ? e.id : 0;
}

void dpXRefSetInUse(DPDOC* doc, DPObjId id, int flag) {
    DPXRefEntry* e = dpXRefFindEntry(doc, dpObjIdNumber(id));
    if (!e || e->number == 0) return;
    e->inUse = uint8_t(flag ? 1 : 0);
    if (!flag) xrefMayBeFree(doc->xref, e);
}

void dpXRefMarkEntry(DPDOC* doc, DPObjId id, int mark) {
    if (!id) return;
    if (DPXRefEntry* e = dpXRefFindEntry(doc, dpObjIdNumber(id))) e->mark = uint8_t(mark);
}

void dpXRefClearMarks(DPDOC* doc) {
    if (!doc || !doc->xref) return;
    for (int32_t i = 0; i < doc->xref->count; i++)
        if (doc->xref->entries[i].number != 0) doc->xref->entries[i].mark = 0;
}

int dpXRefGetState(DPDOC* doc, DPObjId id) {
    if (!id) return 0;
    DPXRefEntry* e = dpXRefFindEntry(doc, dpObjIdNumber(id));
    if (!e) return 0;
    return e->inUse ? e->mark : 1;
}

// ---------------------------------------------------------------------------
// Unique ids

int dpXRefSetUID(DPDOC* doc, DPObjId id, const char* text) {
    DPXRefEntry* e = dpXRefFindEntry(doc, dpObjIdNumber(id));
    if (!e)
        return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Object %d %d not in xref table",
                        int(dpObjIdNumber(id)), int(dpObjIdGeneration(id)));
    char uid[DP_UID_SIZE];
    snprintf(uid, sizeof uid, "%s", text ? text : "");
    if (!uid[0]) return xrefSetUID(doc->xref, e->number, nullptr);
    char* kept = kvnChainStrdup(doc->arena, uid);
    if (!kept) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return xrefSetUID(doc->xref, e->number, kept);
}

DPObjId dpXRefFindUID(DPDOC* doc, const char* text) {
    if (!doc || !doc->xref || !text) return 0;
    return xrefFindUID(doc->xref, text);
}

DPDict* dpXRefAddUIDs(DPDOC* doc, int fonts) {
    if (!doc || !doc->xref) return nullptr;
    DPDict* list = fonts ? dpDictCreate(doc) : nullptr;
    int32_t n = 0;
    // Loading may rebuild the table: walk it by index, reading it afresh.
    for (int32_t i = 1; i < doc->xref->count; i++) {
        DPXRefEntry& e = doc->xref->entries[i];
        if (!e.inUse || !e.id) continue;
        DPObjId id = e.id;
        DPObj* v = dpDocGetObj(doc, id);
        if (!v || v->type != DP_DICT || !v->u.dict) continue;
        DPDict* d = v->u.dict;
        char uid[64];
        dpDictGetUID(uid, sizeof uid, d);
        if (!list) continue;
        DPObj* type = dpStreamDictValue(d, "Type");
        if (!type || type->type != DP_NAME || strcmp(type->u.name->text, "Font") != 0) continue;
        if (!dpDocGetHooks().listsFont(d)) continue;
        char key[32];
        snprintf(key, sizeof key, "Font%d", int(n++));
        DPObj ref;
        dpDictPut(list, dpNameCreate(key), dpObjSetRef(id, &ref));
    }
    kvnErrorTolerate("an object that cannot be loaded gets no unique id");
    return list;
}
