// The text edit journal: record kinds, names and recorders.
#include "dpd/text/dptljournal.h"

#include <cstring>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"

namespace {

// A journal record: the kind byte, then the fields packed in order.
class Record {
public:
    // The kind goes in first, so it is byte 0 of data(), which is the byte dpTLJournalKindName
    // switches on.
    explicit Record(uint8_t kind) { bytes_.push_back(kind); }
    template <typename T>
    Record& put(const T& value) {
        // Appends the value's bytes as they lie in memory, without padding between fields. The
        // type of the argument therefore fixes the layout, which is why constants are cast to
        // int32_t or int16_t by the callers; pointers are stored as addresses, not as what they
        // point to.
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
        return *this;
    }
    const uint8_t* data() const { return bytes_.data(); }
    int32_t size() const { return int32_t(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

// The journal is the selection of the line's document. It is null when the line has no page or the
// page no document.
DPSelect* journalOf(DPTLine* line) {
    DPPage* page = dpTLGetPage(line);
    return page && page->doc ? page->doc->selection : nullptr;
}

DPVisObj* firstChar(DPTLine* line) { return line && line->count ? line->chars[0] : nullptr; }

// The shared exit of most recorders: the journal and the page number come from the line, while the
// caller picks the object the entry is filed against.
int save(DPTLine* line, DPVisObj* against, const Record& r) {
    return dpTLUndoSave(journalOf(line), against, r.data(), r.size(), DP_TL_UNDO_JOURNAL,
                        dpTLGetPageNum(line));
}

DPTLine* galleyFirstLine(DPVisObj* galley) { return dpVisGetTLine(galley); }

}  // namespace

// Kinds without a case here, such as DP_TL_JOURNAL_GALLEY_VALIGN and DP_TL_JOURNAL_LIST_LEVEL,
// come out as "<unknown>".
const char* dpTLJournalKindName(const uint8_t* record) {
    if (!record) return "<NULL>";
    switch (record[0]) {
    case DP_TL_JOURNAL_REFLOW: return "reflow";
    case DP_TL_JOURNAL_DELETE: return "delete";
    case DP_TL_JOURNAL_INSERT: return "insert";
    case DP_TL_JOURNAL_SNAPSHOT: return "snap-shot";
    case DP_TL_JOURNAL_SELECTION: return "selection";
    case DP_TL_JOURNAL_GALLEY_BBOX: return "galley-bbox";
    case DP_TL_JOURNAL_GALLEY_SNAPSHOT: return "galley-snapshot";
    case DP_TL_JOURNAL_GALLEY_LINK: return "galley-link";
    case DP_TL_JOURNAL_NEW_GALLEY: return "new-galley";
    case DP_TL_JOURNAL_MAKE_SPARES: return "make spares";
    case DP_TL_JOURNAL_SPLIT_GALLEYS: return "split-galleys";
    case DP_TL_JOURNAL_JOIN_GALLEYS: return "join-galleys";
    case DP_TL_JOURNAL_REBUILD_GALLEY: return "rebuild-galley";
    case DP_TL_JOURNAL_INDENT: return "indent";
    default: return "<unknown>";
    }
}

int dpTLRecordSnapShot(DPTLine* line, int flags) {
    (void)flags;
    if (!line || dpSelectUndoIsOff()) return 0;
    // One record per galley of the chain: its lines' characters, counts and
    // baselines, then each line's character array on its own.
    DPTLine* l = dpTLGetFirst(line);
    // Each round takes one galley's run of lines. The inner loop leaves l on the first line of the
    // next galley, or null at the end of the chain, and that is both the pointer stored in the
    // record and the start of the next round.
    while (l) {
        DPTLine* first = l;
        std::vector<DPTLine*> lines;
        for (; l && l->galley == first->galley; l = l->next) lines.push_back(l);
        int32_t chars = 0;
        for (DPTLine* g : lines) chars += g->count;
        Record r(DP_TL_JOURNAL_SNAPSHOT);
        // The header is the first line, the number of lines, the total of characters, a 0 and the
        // line after the run. Two lines of 3 and 2 characters give 2 and 5 here, followed by five
        // object pointers, two counts and two baselines.
        r.put(first).put(int32_t(lines.size())).put(chars).put(int32_t(0)).put(l);
        for (DPTLine* g : lines)
            for (int32_t i = 0; i < g->count; i++) r.put(g->chars[i]);
        for (DPTLine* g : lines) r.put(g->count);
        for (DPTLine* g : lines) r.put(g->baseline);
        if (int rc = dpTLUndoSave(journalOf(first), first->galley, r.data(), r.size(),
                                  DP_TL_UNDO_JOURNAL, dpTLGetPageNum(first)))
            return rc;
        // The arrays are saved after the record that describes them, one entry per line. These
        // entries hold bare pointers without a kind byte, which the DP_TL_UNDO_CHAR_ARRAY code
        // tells apart.
        for (DPTLine* g : lines)
            if (int rc = dpTLUndoSave(journalOf(g), firstChar(g), g->chars,
                                      int32_t(g->count * sizeof(DPVisObj*)), DP_TL_UNDO_CHAR_ARRAY,
                                      dpTLGetPageNum(g)))
                return rc;
    }
    return 0;
}

int dpTLSnapShot(DPTLine* line) { return dpTLRecordSnapShot(line, 0); }

// Stores the edited character with its neighbours on both sides, so that the place can be found by
// characters and not just by line and position. A side without a neighbour is stored as null.
int dpTLRecordEdit(uint8_t kind, DPTLine* line, int32_t pos, DPVisObj* chr) {
    if (!line || dpSelectUndoIsOff()) return 0;
    DPTLine* pl = nullptr;
    int32_t pi = 0;
    DPVisObj* prev = nullptr;
    if (dpTLResolveCharPos(&pl, &pi, line, pos)) {
        // A soft hyphen is no lasting neighbour, as layout makes and removes it, so the search
        // goes one character further. If nothing lies beyond it, the side counts as empty.
        if (dpTextIsSoftHyphen(pl->chars[pi]) && !dpTLResolveCharPos(&pl, &pi, pl, pi))
            pl = nullptr;
        if (pl && pi < pl->count) prev = pl->chars[pi];
    }
    DPTLine* nl = nullptr;
    int32_t ni = 0;
    DPVisObj* next = nullptr;
    if (dpTLGetNextCharPos(&nl, &ni, line, pos)) {
        if (dpTextIsSoftHyphen(nl->chars[ni]) && !dpTLGetNextCharPos(&nl, &ni, nl, ni))
            nl = nullptr;
        if (nl) next = nl->chars[ni];
    }
    Record r(kind);
    r.put(line).put(pos).put(chr).put(next).put(prev);
    return save(line, chr, r);
}

int dpTLRecordLineReflow(DPTLine* line) {
    if (!line || dpSelectUndoIsOff()) return 0;
    // The line and its first character each fill two places of the record, so both ends of the
    // pair are the same here.
    Record r(DP_TL_JOURNAL_REFLOW);
    r.put(line).put(line).put(firstChar(line)).put(firstChar(line)).put(int32_t(0));
    return save(line, firstChar(line), r);
}

int dpTLRecordIndent(DPTLine* line, float change) {
    if (!line || dpSelectUndoIsOff()) return 0;
    Record r(DP_TL_JOURNAL_INDENT);
    // Has the same order of fields as the list-level record: line, null pointer, a four-byte
    // value, level, list type. Here the change is set and the last two are 0.
    r.put(line).put(static_cast<void*>(nullptr)).put(change).put(int16_t(0)).put(int32_t(0));
    return save(line, firstChar(line), r);
}

int dpTLRecordListLevel(DPTLine* line, int32_t listType, int16_t level) {
    if (!line || dpSelectUndoIsOff()) return 0;
    // The record is made for the paragraph's first line, whichever of its lines the caller passes.
    DPTLine* first = dpTLGetParaStart(line);
    Record r(DP_TL_JOURNAL_LIST_LEVEL);
    r.put(first).put(static_cast<void*>(nullptr)).put(int32_t(0)).put(level).put(listType);
    return save(first, firstChar(first), r);
}

int dpTLRecordGalleyVAlign(DPVisObj* galley) {
    DPTLine* first = galleyFirstLine(galley);
    // Needs a first line with a character and a journal to write to; without one of them nothing
    // is recorded and the answer is 0.
    if (!first || !journalOf(first) || !firstChar(first) || dpSelectUndoIsOff()) return 0;
    Record r(DP_TL_JOURNAL_GALLEY_VALIGN);
    r.put(first).put(static_cast<DPTextGroupObj*>(galley)->vAlign);
    return save(first, firstChar(first), r);
}

// The caller supplies the journal here, and the entry is filed against the galley itself, not a
// character, so a galley whose first line is empty can be recorded too.
int dpTLRecordGalleyBBox(DPSelect* journal, DPVisObj* galley) {
    DPTLine* first = galleyFirstLine(galley);
    if (!journal || !first || dpSelectUndoIsOff()) return 0;
    Record r(DP_TL_JOURNAL_GALLEY_BBOX);
    r.put(first).put(galley).put(galley->bbox);
    return dpTLUndoSave(journal, galley, r.data(), r.size(), DP_TL_UNDO_JOURNAL,
                        dpTLGetPageNum(first));
}

int dpTLRecordMakeSpares(DPTLine* first, DPTLine* last) {
    if (!first || dpSelectUndoIsOff()) return 0;
    Record r(DP_TL_JOURNAL_MAKE_SPARES);
    r.put(first).put(last);
    DPVisObj* against = firstChar(first);
    // An empty first line has no character to file the entry against, so the page's last visual
    // object stands in.
    if (!against) against = dpPageGetLastVisObject(first->page);
    return save(first, against, r);
}

int dpTLRecordSplitGalleys(DPTLine* line, DPTLine* other) {
    if (!line || dpSelectUndoIsOff()) return 0;
    Record r(DP_TL_JOURNAL_SPLIT_GALLEYS);
    r.put(line).put(other);
    return save(line, line->galley, r);
}

// Steps back from the line to the nearest one that holds characters, since the entry needs a
// character to be filed against.
int dpTLRecordGalleyLink(DPTLine* line, DPTLine* other) {
    if (dpSelectUndoIsOff()) return 0;
    DPTLine* l = line;
    while (l && !l->count) l = l->prev;
    Record r(DP_TL_JOURNAL_GALLEY_LINK);
    // No line before has characters, so the record carries a null line and is filed under the
    // other line instead.
    if (!l) {
        r.put(static_cast<DPTLine*>(nullptr)).put(other).put(int32_t(0));
        return save(other, firstChar(other), r);
    }
    // 1 when the line found is the last of its galley: either the chain ends there or the next
    // line belongs to another galley.
    int32_t lastInGalley = !l->next || l->next->galley != l->galley ? 1 : 0;
    r.put(l).put(other).put(lastInGalley);
    return save(l, firstChar(l), r);
}

int dpTLRecordSelection(DPTLSelection* sel) {
    if (!sel || !sel->tline || dpSelectUndoIsOff()) return 0;
    Record r(DP_TL_JOURNAL_SELECTION);
    r.put(sel->tline).put(sel->start).put(sel->end).put(sel->count);
    return save(sel->tline, sel->start, r);
}

// Takes the selection's start line and snapshots the chain it belongs to; a selection without a
// start line records nothing.
int dpTLSelectRecordSnapShot(DPTLSelection* sel) {
    if (!sel || dpSelectUndoIsOff()) return 0;
    DPTLine* line = nullptr;
    int32_t index = 0;
    dpTLSelectGetStart(sel, &line, &index);
    return line ? dpTLRecordSnapShot(line, 0) : 0;
}
