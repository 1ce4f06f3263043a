// Text-edit undo hooks, and the replay that takes journal records back.
// The page-object undo never records (its recording query always answers
// off), so every hook answers 0 without allocating, copying or pushing
// anything, and the replay only ever meets records made by hand.
#include "dpd/text/dptlundo.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflow.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"

int dpTLUndoSave(DPSelect*, DPVisObj*, const void*, int32_t, int32_t, int32_t) { return 0; }

int dpTLUndoSaveCharSpacing(DPSelect*, const DPTLCharSpacing*, int32_t) { return 0; }

int dpTLUndoSaveHorizScale(DPSelect*, const DPTLCharValue*, int32_t) { return 0; }

int dpTLUndoSaveText(DPSelect*, DPVisObj*) { return 0; }

namespace {

// Reads a record's fields in the order they were packed; a record too short
// for a field reads it as zero and is marked bad.
class Reader {
public:
    Reader(const uint8_t* data, int32_t length) : data_(data), length_(length), at_(1) {}
    template <typename T>
    T get() {
        T value{};
        if (at_ + int32_t(sizeof(T)) > length_) {
            bad_ = true;
            return value;
        }
        memcpy(&value, data_ + at_, sizeof(T));
        at_ += int32_t(sizeof(T));
        return value;
    }
    bool bad() const { return bad_; }
    int64_t left() const { return int64_t(length_) - at_; }

private:
    const uint8_t* data_;
    int32_t length_;
    int32_t at_;
    bool bad_ = false;
};

void grow(DPRect* r, const DPRect& by) { rectUnion(r, r, &by); }

bool isKind(const DPTLUndoEntry* e, uint8_t kind) {
    return e && e->code == DP_TL_UNDO_JOURNAL && e->record && e->length > 0 && e->record[0] == kind;
}

// The reflow after an edit: the paragraph broken again in mode 1, else the
// chain reflowed.
int reflowAfter(DPTLine* line, const DPTLUndoResult* result) {
    if (result->reflowMode == 1) {
        DPTLine* first = dpTLGetParaStart(line);
        DPTLine* last = first;
        while (last && !dpTLEndsPara(last) && last->next) last = last->next;
        int32_t added = dpTLRebreakPara(first, last, 0);
        return added < 0 ? int(-added) : 0;
    }
    return dpTLReflow(line);
}

// Puts a deleted char back: before its recorded next char, else after its
// recorded previous one, else at the start of the recorded line.
int replayDelete(Reader& r, DPTLUndoResult* result, bool reflow) {
    DPTLine* line = r.get<DPTLine*>();
    r.get<int32_t>();
    DPVisObj* chr = r.get<DPVisObj*>();
    DPVisObj* next = r.get<DPVisObj*>();
    DPVisObj* prev = r.get<DPVisObj*>();
    if (r.bad() || !line || !dpVisObjAsText(chr)) return 0;
    int32_t index = 0;
    DPTLine* at = next ? dpTLFindChar(line, next, &index) : nullptr;
    if (!at && prev) {
        at = dpTLFindChar(line, prev, &index);
        // Neither neighbour is left in the chain: there is nowhere to put
        // the char back.
        if (!at) return 0;
        index++;
    }
    if (!at) at = line, index = 0;
    DPTextObj* t = dpVisObjAsText(chr);
    t->textMatrix.f = at->startY;
    if (index == 0) t->textMatrix.e = at->startX;
    if (int rc = dpTLInsertCharObject(at, index, chr)) return rc;
    grow(&result->dirty, chr->bbox);
    result->line = at;
    result->start = result->end = chr;
    if (!reflow) return 0;
    int rc = reflowAfter(at, result);
    result->dirty = chr->bbox;
    return rc;
}

// Takes an inserted char out of its chain again.
int replayInsert(Reader& r, DPTLUndoResult* result, bool reflow) {
    DPTLine* line = r.get<DPTLine*>();
    r.get<int32_t>();
    DPVisObj* chr = r.get<DPVisObj*>();
    if (r.bad() || !line || !chr) return 0;
    int32_t index = 0;
    DPTLine* at = dpTLFindChar(line, chr, &index);
    if (!at) return 0;
    dpTLRemoveChar(at, index);
    if (index > 0 && index - 1 < at->count && dpTextIsSoftHyphen(at->chars[index - 1])) index--;
    result->line = at;
    result->start = result->end = index < at->count ? at->chars[index] : nullptr;
    result->count = index;
    grow(&result->dirty, chr->bbox);
    return reflow ? dpTLReflow(at) : 0;
}

int replayGalleyLink(Reader& r, DPTLUndoResult* result) {
    DPTLine* line = r.get<DPTLine*>();
    DPTLine* other = r.get<DPTLine*>();
    const int32_t lastInGalley = r.get<int32_t>();
    if (r.bad() || !other) return 0;
    dpTLHideControlChars(other);
    if (line) {
        dpTLHideControlChars(line);
        if (line->galley) result->dirty = line->galley->bbox;
    }
    if (other->galley) result->second = other->galley->bbox;
    if (!line) {
        if (other->prev) other->prev->next = nullptr;
        other->prev = nullptr;
        return 0;
    }
    if (lastInGalley) {
        DPTLine* end = dpGalleyGetEndTLine(line->galley);
        if (!end) return 0;
        // What follows the galley's last line inside it is split off, and a
        // line of another galley that followed loses its link back.
        DPTLine* after = end->next;
        if (after) after->prev = nullptr;
        end->next = nullptr;
        line = end;
    }
    dpTLLink(line, other);
    return 0;
}

int replayMakeSpares(Reader& r) {
    DPTLine* first = r.get<DPTLine*>();
    DPTLine* last = r.get<DPTLine*>();
    DPTextGroupObj* g = first ? dpGalleyOf(first->galley) : nullptr;
    if (r.bad() || !g || !last || g->spare != first) return 0;
    int32_t n = 0;
    for (DPTLine* l = first; l; l = l->next) {
        n++;
        if (l == last) break;
    }
    g->spare = last->next;
    g->spareCount = g->spareCount > n ? g->spareCount - n : 0;
    DPTLine* end = dpGalleyGetEndTLine(g);
    DPTLine* after = end ? end->next : nullptr;
    dpTLLink(end, first);
    last->next = nullptr;
    if (after) dpTLLink(last, after);
    return 0;
}

// Gives the line exactly these chars.
int setChars(DPTLine* line, const std::vector<DPVisObj*>& chars) {
    if (!line->charBuf) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTLUndoReplay: line without chars");
    kvnBufferReset(line->charBuf);
    for (DPVisObj* c : chars)
        if (kvnBufferAddPtr(line->charBuf, c)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
    line->count = int32_t(chars.size());
    return 0;
}

// Restores a galley as a snapshot recorded it: its lines' chars, counts and
// baselines, its children in line order, and its link to the line that
// followed it in the chain.
int replaySnapShot(Reader& r) {
    DPTLine* first = r.get<DPTLine*>();
    const int32_t lines = r.get<int32_t>();
    const int32_t chars = r.get<int32_t>();
    const int32_t generation = r.get<int32_t>();
    DPTLine* following = r.get<DPTLine*>();
    DPTextGroupObj* g = first ? dpGalleyOf(first->galley) : nullptr;
    if (r.bad() || !g || lines < 1 || chars < 0) return 0;
    // Each char and line takes room in the record: counts it cannot hold
    // are damage, and are refused before anything is allocated.
    if (int64_t(chars) * int64_t(sizeof(DPVisObj*)) + int64_t(lines) * 8 > r.left()) return 0;
    std::vector<DPVisObj*> all(size_t(chars), nullptr);
    for (DPVisObj*& c : all) c = r.get<DPVisObj*>();
    std::vector<int32_t> counts(size_t(lines), 0);
    for (int32_t& n : counts) n = r.get<int32_t>();
    std::vector<float> baselines(size_t(lines), 0);
    for (float& b : baselines) b = r.get<float>();
    int64_t total = 0;
    for (int32_t n : counts) total += n < 0 ? int64_t(chars) + 1 : n;
    if (r.bad() || total != chars) return 0;
    DPPage* page = first->page;
    g->layoutCount = generation;
    while (DPVisObj* child = dpGroupGetFirstChild(g)) dpVisListRemove(page, child);
    DPTLine* line = first;
    DPTLine* last = nullptr;
    DPVisObj* previous = nullptr;
    size_t at = 0;
    for (int32_t i = 0; i < lines; i++) {
        if (!line) line = dpGalleyAddLine(g, last);
        if (!line) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        std::vector<DPVisObj*> mine(all.begin() + at, all.begin() + at + counts[i]);
        at += size_t(counts[i]);
        if (int rc = setChars(line, mine)) return rc;
        line->baseline = baselines[i];
        for (DPVisObj* c : mine) {
            if (previous)
                dpVisListInsertAfter(page, previous, c);
            else
                dpGroupPrependChild(g, c);
            previous = c;
        }
        dpTLFreeClusters(line);
        dpTLMarkForReflow(line);
        dpTLComputeBounds(line);
        last = line;
        line = line->next && line->next->galley == g ? line->next : nullptr;
    }
    // Lines the galley gained since go back to its spares.
    for (DPTLine* extra = last->next; extra && extra->galley == g && extra != following;) {
        DPTLine* next = extra->next;
        extra->count = 0;
        extra->prev = nullptr;
        extra->next = g->spare;
        g->spare = extra;
        g->spareCount++;
        extra = next;
    }
    last->next = following;
    if (following) following->prev = last;
    dpTLChainUpdateOverset(dpTLGetFirst(first));
    return 0;
}

bool listed(DPPage* page, DPVisObj* galley) {
    int32_t guard = 0;
    for (DPVisObj* o = page->galleys; o && guard < 1000000; guard++) {
        if (o == galley) return true;
        DPTextGroupObj* g = dpGalleyOf(o);
        o = g ? g->nextGalley : nullptr;
    }
    return false;
}

// The galley group's own state taken back from a copy of its record; what
// ties it into the display list, the page's galley list and the chain (its
// links, children, lines and spares) stays as it is, for those have
// records of their own.
int replayGalleySnapShot(Reader& r) {
    DPTLine* line = r.get<DPTLine*>();
    const DPTextGroupObj copy = r.get<DPTextGroupObj>();
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    if (r.bad() || !g || copy.kind != g->kind || copy.groupKind != g->groupKind) return 0;
    DPTextGroupObj live = *g;
    *g = copy;
    g->next = live.next, g->prev = live.prev;
    g->parent = live.parent, g->parentStamp = live.parentStamp;
    g->firstChild = live.firstChild;
    g->firstLine = live.firstLine;
    g->nextGalley = live.nextGalley;
    g->spare = live.spare, g->spareCount = live.spareCount;
    g->uprightCount = live.uprightCount;
    return 0;
}

// A galley made (new-galley) or rebuilt by the edit goes again: the
// page's newest galley, its lines cut out of the chain and freed.
int replayNewGalley(Reader& r, DPTLUndoResult* result, bool made) {
    DPTLine* line = r.get<DPTLine*>();
    if (r.bad()) return 0;
    if (dpGalleyDropNew(line, made, &result->dirty)) result->linesFreed = 1;
    return 0;
}

// A galley split off after `line` (its first line `other`) is given back:
// its lines and children go to the line's galley, and it leaves the page.
int replaySplitGalleys(Reader& r, DPTLUndoResult* result) {
    DPTLine* line = r.get<DPTLine*>();
    DPTLine* other = r.get<DPTLine*>();
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    DPTextGroupObj* split = other ? dpGalleyOf(other->galley) : nullptr;
    if (r.bad() || !g || !split || g == split || split->firstLine != other ||
        line->page != other->page || !line->page)
        return 0;
    // The two lines are linked again; a chain that has either of them
    // linked elsewhere since is no place to link them.
    if ((line->next && line->next != other) || (other->prev && other->prev != line)) return 0;
    DPPage* page = line->page;
    dpTLLink(line, other);
    DPVisObj* from = other->galley;
    for (DPTLine* l = other; l && l->galley == from;) {
        DPTLine* next = l->next;
        l->galley = g;
        l->needsReflow = 1;
        l = next;
    }
    dpPageUnlistGalley(page, split);
    // Giving its children away dissolves a galley that has any.
    dpGroupMoveChildren(page, g, split);
    split->firstLine = nullptr;
    if (dpPageHasVisObj(page, split)) dpVisListRemove(page, split);
    // The galley reaches down to the split-off galley's bottom again.
    DPQuad quad = g->quad;
    quad.p0.y = split->quad.p0.y, quad.p3.y = split->quad.p3.y;
    dpGalleySetQuad(g, &quad);
    result->line = g->firstLine;
    dpGalleyReorderChars(g->firstLine);
    for (DPTLine* l = g->firstLine; l && l->galley == g; l = l->next) dpTLComputeBounds(l);
    result->dirty = g->bbox;
    return 0;
}

// A galley joined into another comes back: its first line, the lines that
// moved, its place in the display list after the recorded object; the
// surviving galley gets its box and quad back; the chain is reflowed.
int replayJoinGalleys(Reader& r, DPTLUndoResult* result) {
    DPTLine* line = r.get<DPTLine*>();
    DPTLine* joined = r.get<DPTLine*>();
    DPVisObj* removed = r.get<DPVisObj*>();
    DPVisObj* after = r.get<DPVisObj*>();
    const DPRect box = r.get<DPRect>();
    const DPQuad quad = r.get<DPQuad>();
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    if (r.bad() || !g || !joined || joined->galley != line->galley || !removed ||
        removed == line->galley || removed->kind != g->kind || !line->page)
        return 0;
    DPPage* page = line->page;
    auto* h = static_cast<DPTextGroupObj*>(removed);
    grow(&result->dirty, g->bbox);
    g->bbox = box;
    g->quad = quad;
    h->groupKind = DP_GROUP_TEXT;
    h->firstLine = joined;
    for (DPTLine* l = joined; l && l->galley == line->galley; l = l->next) l->galley = removed;
    dpTLLink(line, joined);
    if (!dpPageHasVisObj(page, removed))
        dpVisListInsertAfter(page, after && dpPageHasVisObj(page, after) ? after : line->galley,
                             removed);
    if (!listed(page, removed)) {
        h->nextGalley = page->galleys;
        page->galleys = removed;
    }
    dpGalleyReorderChars(joined);
    result->line = joined;
    return dpTLReflow(joined);
}

}  // namespace

int dpTLUndoReplay(const DPTLUndoEntry* entry, DPTLUndoResult* result, const DPTLUndoEntry* next) {
    if (!entry || !result) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTLUndoReplay: no entry");
    if (entry->code != DP_TL_UNDO_JOURNAL || !entry->record || entry->length < 1) return 0;
    const uint8_t kind = entry->record[0];
    kvnProgressMessage(dpGetProgress(), 1, "Undoing %s", dpTLJournalKindName(entry->record));
    result->pageNum = entry->pageNum;
    Reader r(entry->record, entry->length);
    switch (kind) {
    case DP_TL_JOURNAL_REFLOW: {
        DPTLine* line = r.get<DPTLine*>();
        // The value ends the record, whichever recorder wrote it.
        int32_t value = 0;
        if (entry->length >= 1 + int32_t(sizeof value))
            memcpy(&value, entry->record + entry->length - sizeof value, sizeof value);
        if (r.bad() || !line) return 0;
        dpTLMarkForReflow(line);
        result->needsReflow = 1;
        result->reflowMode = uint8_t(value);
        return 0;
    }
    case DP_TL_JOURNAL_DELETE: return replayDelete(r, result, !isKind(next, DP_TL_JOURNAL_DELETE));
    case DP_TL_JOURNAL_INSERT: return replayInsert(r, result, !isKind(next, DP_TL_JOURNAL_INSERT));
    case DP_TL_JOURNAL_SNAPSHOT: return replaySnapShot(r);
    case DP_TL_JOURNAL_SELECTION: {
        DPTLine* line = r.get<DPTLine*>();
        DPVisObj* start = r.get<DPVisObj*>();
        DPVisObj* end = r.get<DPVisObj*>();
        const int32_t count = r.get<int32_t>();
        if (r.bad()) return 0;
        result->selectionSet = 1;
        result->line = line;
        result->start = start;
        result->end = end;
        result->count = count;
        if (rectIsEmpty(&result->dirty) && line) result->dirty = line->box;
        return 0;
    }
    case DP_TL_JOURNAL_GALLEY_BBOX: {
        r.get<DPTLine*>();
        DPVisObj* galley = r.get<DPVisObj*>();
        const DPRect box = r.get<DPRect>();
        if (r.bad() || !dpGalleyOf(galley)) return 0;
        result->needsReflow = 1;
        result->dirty = box;
        return dpGalleySetBBox(galley, &box);
    }
    case DP_TL_JOURNAL_OBJECT_BOX: {
        r.get<DPTLine*>();
        DPVisObj* obj = r.get<DPVisObj*>();
        const DPRect box = r.get<DPRect>();
        if (r.bad() || !obj) return 0;
        result->needsReflow = 1;
        dpVisObjSetBBox(obj, &box);
        return 0;
    }
    case DP_TL_JOURNAL_GALLEY_SNAPSHOT: return replayGalleySnapShot(r);
    case DP_TL_JOURNAL_GALLEY_LINK: return replayGalleyLink(r, result);
    case DP_TL_JOURNAL_NEW_GALLEY: return replayNewGalley(r, result, true);
    case DP_TL_JOURNAL_REBUILD_GALLEY: return replayNewGalley(r, result, false);
    case DP_TL_JOURNAL_SPLIT_GALLEYS: return replaySplitGalleys(r, result);
    case DP_TL_JOURNAL_JOIN_GALLEYS: return replayJoinGalleys(r, result);
    case DP_TL_JOURNAL_MAKE_SPARES: return replayMakeSpares(r);
    case DP_TL_JOURNAL_GALLEY_VALIGN: {
        DPTLine* line = r.get<DPTLine*>();
        const uint8_t align = r.get<uint8_t>();
        if (r.bad() || !line || !line->galley) return 0;
        dpGalleySetVAlign(line->galley, align);
        result->needsReflow = 1;
        result->dirty = line->galley->bbox;
        return 0;
    }
    case 15: {
        DPTLine* line = r.get<DPTLine*>();
        DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
        if (r.bad() || !g) return 0;
        g->deleted = 0;
        result->line = line;
        return 0;
    }
    case 17: {
        DPTLine* line = r.get<DPTLine*>();
        if (r.bad() || !line) return 0;
        DPTextGroupObj* g = dpGalleyOf(line->galley);
        if (g && g->firstLine == line)
            g->firstLine = line->next && line->next->galley == g ? line->next : nullptr;
        if (line->count == 1) dpVisListRemove(line->page, line->chars[0]);
        if (line->galley) result->dirty = line->galley->bbox;
        DPTLine* prev = line->prev;
        DPTLine* next = line->next;
        if (prev) prev->next = next;
        if (next) next->prev = prev;
        line->prev = line->next = nullptr;
        dpTLChainFree(line);
        result->linesFreed = 1;
        return 0;
    }
    case 16: {
        // A tab stop's position, leader and type before the edit.
        DPTLine* line = r.get<DPTLine*>();
        DPDict* tab = r.get<DPDict*>();
        const float pos = r.get<float>();
        const int32_t leader = r.get<int32_t>();
        const int32_t type = r.get<int32_t>();
        if (r.bad() || !line || !tab || !std::isfinite(pos) || leader < 0 || leader > 0xFFFF ||
            !type || !strchr("LRCDS", type))
            return 0;
        dpTabSetPos(tab, pos);
        dpTabSetLeader(tab, uint16_t(leader));
        dpTabSetType(tab, type);
        result->needsReflow = 1;
        dpTLMarkForReflow(line);
        return 0;
    }
    case DP_TL_JOURNAL_LIST_LEVEL: {
        DPTLine* line = r.get<DPTLine*>();
        r.get<void*>();
        r.get<int32_t>();
        const int16_t level = r.get<int16_t>();
        const int32_t type = r.get<int32_t>();
        if (r.bad() || !line) return 0;
        result->needsReflow = 1;
        dpTLMarkForReflow(line);
        kvnErrorClear();
        if (dpTLSetListLevel(line, tlGetParaDict(line), type, level)) return 0;
        return kvnErrorCode();  // 0 when the paragraph already had that list
    }
    case DP_TL_JOURNAL_INDENT: {
        DPTLine* line = r.get<DPTLine*>();
        r.get<void*>();
        const float change = r.get<float>();
        if (r.bad() || !line) return 0;
        result->needsReflow = 1;
        dpTLMarkForReflow(line);
        return dpTLParaSetListIndent(line, -change);
    }
    default:
        // Kinds this engine records nothing of (and any above 20).
        return 0;
    }
}

int dpGalleyDropNew(DPTLine* line, int made, DPRect* dirty) {
    DPPage* page = line ? line->page : nullptr;
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    // Only the galley the edit put at the head of the page's list, from its
    // first line, is taken: any other answer means the record's place is
    // gone (lines before it would be left pointing at a galley off the page).
    if (!g || !page || page->galleys != line->galley || g->firstLine != line) return 0;
    dpPageUnlistGalley(page, g);
    DPTLine* last = line;
    while (last->next && last->next->galley == line->galley) last = last->next;
    DPTLine* before = line->prev;
    DPTLine* after = last->next;
    if (before) before->next = after;
    if (after) after->prev = before;
    line->prev = nullptr;
    last->next = nullptr;
    if (made && line->count) dpVisListRemove(page, line->chars[0]);
    if (dirty) *dirty = g->bbox;
    dpTLChainFree(line);
    g->firstLine = nullptr;
    dpVisListRemove(page, g);
    return 1;
}
