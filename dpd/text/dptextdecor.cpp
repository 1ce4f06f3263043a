// Decoration records of text objects, their text form, and the decoration
// paths of a page with their unique ids.
#include "dpd/text/dptextdecor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"
#include "global/text/utils_num.h"
#include "global/text/utils_path.h"

namespace {

enum { kUidSize = 20 };  // 19 characters of the name alphabet

// One registered path in the page's list. With a record, the name lives in the record's entry and
// uid here stays empty; without one, uid here is the name.
struct DecorationPath {
    const DPVisObj* path;
    uint32_t id;  // with the address: a later object at a reused address is another
    DPDecoration* record;  // the entry's record; none for a path of its own
    // Which of the record's two entries the path draws; without a record it is not read.
    int index;
    char uid[kUidSize];
    DecorationPath* next;
};

// The page's drawn decorations, in its decoration arena.
struct DecorationState {
    // Set by dpPageDecorationsSetDrawn and lost with the whole state in dpPageDecorationsClear.
    int drawn;
    DecorationPath* list;
};

DecorationState* stateOf(const DPPage* page) {
    return page ? static_cast<DecorationState*>(page->decorations) : nullptr;
}

// Needs both address and id to match, so an object that reuses a dead one's address is not taken
// for a registered path.
const DecorationPath* find(const DPPage* page, const DPVisObj* path) {
    const DecorationState* s = stateOf(page);
    for (const DecorationPath* d = s ? s->list : nullptr; d; d = d->next)
        if (d->path == path && d->id == path->id) return d;
    return nullptr;
}

// Makes the state on first use. It lies in the same arena as the list nodes, so one reset releases
// both.
DecorationState* makeState(DPPage* page) {
    if (DecorationState* s = stateOf(page)) return s;
    auto* s = static_cast<DecorationState*>(
        kvnChainAllocX(page->decorationArena, sizeof(DecorationState)));
    if (!s) return kvnErrorOr(KVN_ERR_NO_MEMORY), nullptr;
    *s = DecorationState{};
    page->decorations = s;
    return s;
}

int add(DPPage* page, DPVisObj* path, DPDecoration* record, int index) {
    if (!page || !path || !page->decorationArena)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpPageDecorationAdd: no page or path");
    // Adding a path again succeeds and changes nothing: the first record and index stay, even if
    // this call brings others.
    if (find(page, path)) return 0;
    DecorationState* s = makeState(page);
    auto* d =
        static_cast<DecorationPath*>(kvnChainAllocX(page->decorationArena, sizeof(DecorationPath)));
    // One test covers both allocations; if just the node failed, the page keeps a valid state with
    // its list as before.
    if (!s || !d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    d->path = path;
    d->id = path->id;
    d->record = record;
    d->index = index;
    d->uid[0] = 0;
    if (!record) {
        randomName(d->uid, sizeof d->uid);
    } else {
        // The entry's uid names the drawn path in the written content; the
        // record's mark, written before the text (and so before a strike
        // drawn after it), carries it.
        char* own = record->entry[index].uid;
        // A name that already fits the alphabet is kept, so marks and paths that carry it go on
        // matching. The size passed includes the terminator.
        if (!own[0] || !strIsRandomName(own)) randomName(own, DP_DECOR_UID_MAX + 1);
    }
    // New nodes go to the front, so dpPageDecorationsClear meets the paths in reverse order of
    // adding.
    d->next = s->list;
    s->list = d;
    return 0;
}

}  // namespace

int dpPageDecorationAdd(DPPage* page, DPVisObj* path) { return add(page, path, nullptr, 0); }

int dpPageDecorationAddEntry(DPPage* page, DPVisObj* object, DPDecoration* record, int index) {
    // Checked here because add uses the index on the two-element entry array without a test of its
    // own.
    if (!record || (index != 0 && index != 1))
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpPageDecorationAddEntry: no entry");
    return add(page, object, record, index);
}

// Returns 1 for a registered path, even with no buffer given, and 0 otherwise. It can write to the
// record, as a missing or unfit name is replaced here.
int dpPageDecorationGetUID(DPPage* page, const DPVisObj* path, char* out, size_t size) {
    const DecorationPath* d = page && path ? find(page, path) : nullptr;
    if (!d) return 0;
    const char* uid = d->uid;
    if (d->record) {
        // The entry's uid ties the drawn path to its characters in the
        // written content; one a file brought that is not of the alphabet
        // would break the mark's syntax.
        char* own = d->record->entry[d->index].uid;
        // Tested again although add did so, since the record belongs to others and its uid may
        // have been changed in between.
        if (!own[0] || !strIsRandomName(own)) randomName(own, DP_DECOR_UID_MAX + 1);
        uid = own;
    }
    if (out && size) {
        strncpy(out, uid, size - 1);
        // strncpy leaves no terminator when the name fills the space: with size 8, seven
        // characters are kept and this writes the eighth byte.
        out[size - 1] = '\0';
    }
    return 1;
}

int dpPageDecorationsDrawn(const DPPage* page) {
    const DecorationState* s = stateOf(page);
    return s && s->drawn;
}

void dpPageDecorationsSetDrawn(DPPage* page) {
    // If the state cannot be allocated, the flag stays unset and makeState has recorded the error.
    if (DecorationState* s = page ? makeState(page) : nullptr) s->drawn = 1;
}

// Hands each registered path to the callback, then forgets them all. The callback must not clear
// the page's decorations itself, because the loop reads d->next from the arena after it returns.
void dpPageDecorationsClear(DPPage* page, void (*each)(DPPage* page, DPVisObj* object, void* user),
                            void* user) {
    DecorationState* s = stateOf(page);
    if (!s) return;
    for (DecorationPath* d = s->list; d && each; d = d->next)
        each(page, const_cast<DPVisObj*>(d->path), user);
    // The pointer goes before the reset, as it points into the arena about to be emptied; the next
    // add then builds a new state.
    page->decorations = nullptr;
    kvnChainReset(page->decorationArena);
}

// ---------------------------------------------------------------------------
// Decoration records

namespace {

bool validIndex(int index) { return index == 0 || index == 1; }

// Leaves type at 0, which the rest of the code reads as no decoration. Offset, width and colour
// start as automatic, and the stored colour is black in case textColour is turned off before a
// colour is set.
void initEntry(DPDecorationEntry* e) {
    *e = DPDecorationEntry{};
    e->autoOffset = 1;
    e->autoWidth = 1;
    e->textColour = 1;
    e->colour.space = DP_CS_DEVICE_GRAY;
    e->colour.count = 1;
    e->colour.comps[0] = 0;
}

// Absorbs small rounding differences: 0.5000 and 0.5004 count as equal, 0.5000 and 0.5006 do not.
bool near(float a, float b) { return std::fabs(a - b) < 5e-4f; }

// Appends printf output to the buffer; false when it does not fit.
bool append(char* buffer, size_t size, size_t* used, const char* format, const char* text) {
    int n = snprintf(buffer + *used, size - *used, format, text);
    // snprintf returns the length it wanted, so equality also means a cut text: with 6 bytes left,
    // 5 characters fit and 6 fail. On failure used stays put, but the buffer may hold the cut
    // piece.
    if (n < 0 || size_t(n) >= size - *used) return false;
    *used += size_t(n);
    return true;
}

}  // namespace

DPDecoration* dpDecorationCreate(KVNChain* arena) {
    auto* d = static_cast<DPDecoration*>(kvnChainAllocX(arena, sizeof(DPDecoration)));
    if (!d) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    initEntry(&d->entry[0]);
    initEntry(&d->entry[1]);
    return d;
}

DPDecoration* dpDecorationCopy(KVNChain* arena, const DPDecoration* record) {
    // None in gives none out without an error, so a caller has to test its record first to tell
    // this from lack of memory.
    if (!record) return nullptr;
    auto* d = static_cast<DPDecoration*>(kvnChainAllocX(arena, sizeof(DPDecoration)));
    if (!d) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    *d = *record;
    // The names are copied as well, so a copy taken after a uid was given refers to the same drawn
    // path as its source.
    return d;
}

// Sets just the types to 0; widths, colours, labels and uids stay in the record and come back into
// force if a type is set again.
void dpDecorationClear(DPDecoration* record) {
    if (!record) return;
    record->entry[0].type = 0;
    record->entry[1].type = 0;
}

// Compares the values in effect: two entries with automatic width are equal even if their stored
// widths are 1 and 3. Label, uid, extensions and noPath are not compared, so equal entries may
// still differ there.
int dpDecorationEntryEqual(const DPDecorationEntry* a, const DPDecorationEntry* b) {
    if (a == b) return 1;
    if (!a || !b || a->type != b->type) return 0;
    // Both types are 0 here, so leftovers in two cleared entries do not matter.
    if (!a->type) return 1;
    if (a->autoWidth != b->autoWidth || (!a->autoWidth && !near(a->width, b->width))) return 0;
    if (a->autoOffset != b->autoOffset || (!a->autoOffset && !near(a->offset, b->offset))) return 0;
    if (a->textColour != b->textColour) return 0;
    return a->textColour || dpColourCompare(&a->colour, &b->colour) == 0;
}

int dpDecorationEqual(const DPDecoration* a, const DPDecoration* b) {
    if (a == b) return 1;
    if (!a || !b) return 0;
    return dpDecorationEntryEqual(&a->entry[0], &b->entry[0]) &&
           dpDecorationEntryEqual(&a->entry[1], &b->entry[1]);
}

int dpDecorationGetType(const DPDecoration* record, int index) {
    return record && validIndex(index) ? record->entry[index].type : 0;
}

// Width and offset follow the vertical scale, the extensions the horizontal one. With scales 2 and
// -3, a width of 0.5 becomes 1.5, an offset of -1 becomes -3 and an extension of 4 becomes 8.
void dpDecorationScale(DPDecoration* record, const DPMatrix* matrix) {
    if (!record || !matrix) return;
    float sx = 1, sy = 1;
    dpMatrixGetScale(matrix, &sx, &sy);
    // A mirroring matrix must not make a width negative or move an offset to the other side of its
    // origin.
    sx = std::fabs(sx), sy = std::fabs(sy);
    for (DPDecorationEntry& e : record->entry) {
        // Automatic values are left alone, since the stored number is not in use while the flag is
        // on.
        if (!e.autoWidth) e.width *= sy;
        if (!e.autoOffset) e.offset *= sy;
        e.leftExtension *= sx;
        e.rightExtension *= sx;
    }
}

void dpDecorationSetAutoWidth(DPDecoration* record, int index, int on) {
    if (!record || !validIndex(index)) return;
    record->entry[index].autoWidth = on ? 1 : 0;
    // The setters below follow the same pattern: store the value, then clear that property's own
    // bit in changeMask and leave the others.
    record->entry[index].changeMask &= uint8_t(~DP_DECOR_CHANGED_AUTO_WIDTH);
}

void dpDecorationSetUseTextColour(DPDecoration* record, int index, int on) {
    if (!record || !validIndex(index)) return;
    record->entry[index].textColour = on ? 1 : 0;
    record->entry[index].changeMask &= uint8_t(~DP_DECOR_CHANGED_TEXT_COLOUR);
}

void dpDecorationSetColour(DPDecoration* record, int index, const DPColour* colour) {
    if (!record || !validIndex(index) || !colour) return;
    // Does not touch textColour: while that flag is on, the stored colour is ignored by
    // dpDecorationEntryEqual, so an own colour needs dpDecorationSetUseTextColour with 0 as well.
    record->entry[index].colour = *colour;
    record->entry[index].changeMask &= uint8_t(~DP_DECOR_CHANGED_COLOUR);
}

void dpDecorationSetWidth(DPDecoration* record, int index, float width) {
    if (!record || !validIndex(index)) return;
    // The number takes effect once automatic width is off; this call does not turn it off.
    record->entry[index].width = width;
    record->entry[index].changeMask &= uint8_t(~DP_DECOR_CHANGED_WIDTH);
}

void dpDecorationSetNoPath(DPDecoration* record, int index, int on) {
    if (!record || !validIndex(index)) return;
    // Unlike the other setters, this one has no bit in changeMask to clear.
    record->entry[index].noPath = on ? 1 : 0;
}

void dpDecorationSetLabel(DPDecoration* record, int isStrike, const ichar* text) {
    // Labels are kept for the strike, entry 1; other values of isStrike leave the record
    // unchanged.
    if (!record || isStrike != 1) return;
    DPDecorationEntry* e = &record->entry[1];
    size_t n = 0;
    // A null text stores an empty label, and a longer one is cut at DP_DECOR_LABEL_MAX to leave
    // room for the terminator.
    for (; text && text[n] && n < DP_DECOR_LABEL_MAX; n++) e->label[n] = text[n];
    e->label[n] = 0;
    e->changeMask &= uint8_t(~DP_DECOR_CHANGED_LABEL);
}

// Reads back the keys dpTDToStr writes. Keys that are absent leave their fields as they were, and
// type is not set, so the caller prepares the entry and gives it its type.
void dpDecorationFromDict(DPDecorationEntry* entry, DPDict* dict) {
    if (!entry || !dict) return;
    auto number = [&](const char* key, float* out) {
        DPObj* v = dpDictValue(dict, key);
        if (!v || (v->type != DP_INT && v->type != DP_REAL)) return false;
        *out = v->type == DP_INT ? float(v->u.i) : v->u.r;
        // A number that is not finite has already been stored, but the false result keeps the
        // automatic flag as it was.
        return std::isfinite(*out);
    };
    if (number("o", &entry->offset)) entry->autoOffset = 0;
    if (number("w", &entry->width)) entry->autoWidth = 0;
    DPObj* uid = dpDictValue(dict, "uid");
    if (uid && uid->type == DP_NAME && uid->u.name) {
        // The name is cut to the field's size but not checked against the alphabet; that happens
        // when it is next used for a path or written.
        size_t n = std::min<size_t>(strlen(uid->u.name->text), DP_DECOR_UID_MAX);
        memcpy(entry->uid, uid->u.name->text, n);
        entry->uid[n] = 0;
        entry->textColour = 0;
    }
    DPObj* label = dpDictValue(dict, "l");
    if (label && label->type == DP_STRING && label->u.str) {
        const DPSTRING* s = label->u.str;
        std::string bytes(reinterpret_cast<const char*>(s->bytes), size_t(s->length));
        bytes.resize(strlen(bytes.c_str()));  // a zero inside ends the label
        ichar* text = utf8toistrAlloc(bytes.c_str());
        if (!text) {
            kvnErrorTolerate("a label that cannot be read leaves the strike without one");
            // The label is the last key, so leaving here loses nothing that was read before it.
            return;
        }
        size_t n = 0;
        for (; text[n] && n < DP_DECOR_LABEL_MAX; n++) entry->label[n] = text[n];
        entry->label[n] = 0;
        free(text);
    }
}

// Builds the entry's property text in the order o, w, uid, l, leaving out automatic values. None
// means no decoration or an error, while an entry with nothing to state gives an empty string. The
// record is not const because a uid may be made on the way, which ties later calls to the same
// name.
const char* dpTDToStr(DPDecoration* record, int index, char* buffer, size_t size) {
    if (!record || !validIndex(index) || !buffer || !size) return nullptr;
    DPDecorationEntry* e = &record->entry[index];
    if (!e->type) return nullptr;
    auto tooSmall = [] {
        KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "dpTDToStr");
        return nullptr;
    };
    size_t used = 0;
    buffer[0] = 0;
    if (!e->autoOffset && !append(buffer, size, &used, "/o %s ", kvnFormatNumber(e->offset)))
        return tooSmall();
    if (!e->autoWidth && !append(buffer, size, &used, "/w %s ", kvnFormatNumber(e->width)))
        return tooSmall();
    if (!e->textColour || e->uid[0]) {
        // A uid read from a file names a path in the written content: only
        // the random-name alphabet goes out, anything else is made afresh.
        // An entry in the text colour names its drawn path too: read back,
        // a path no entry names stays on the page as drawn.
        if (!e->uid[0] || !strIsRandomName(e->uid)) randomName(e->uid, DP_DECOR_UID_MAX + 1);
        if (!append(buffer, size, &used, "/uid /%s ", e->uid)) return tooSmall();
    }
    if (e->label[0]) {
        ichar label[DP_DECOR_LABEL_MAX + 1];
        size_t n = 0;
        // Copies with a bound, so the conversion gets a terminated text even if the label fills
        // its whole field.
        for (; e->label[n] && n < DP_DECOR_LABEL_MAX; n++) label[n] = e->label[n];
        label[n] = 0;
        char* utf8 = istrtoUTF8Alloc(label);
        if (!utf8) {
            kvnErrorOr(KVN_ERR_NO_MEMORY);
            return nullptr;
        }
        std::string escaped;
        for (const char* p = utf8; *p; p++) {
            // These three characters have a meaning inside a PDF literal string, so "a(b" goes out
            // as "a\(b". Testing single bytes is enough, as the bytes of a multi-byte UTF-8
            // character are all above 0x7f.
            if (*p == '\\' || *p == '(' || *p == ')') escaped += '\\';
            escaped += *p;
        }
        free(utf8);
        if (!append(buffer, size, &used, "/l (%s) ", escaped.c_str())) return tooSmall();
    }
    return buffer;
}

// Gives a copied text object a record of its own, so that changes to it do not reach the source
// object. The arena has to live as long as the copy; on failure the object keeps its old pointer.
int dpTextCopyDecoration(DPVisObj* copy, KVNChain* arena) {
    DPTextObj* t = copy ? dpVisObjAsText(copy) : nullptr;
    if (!t || !t->decoration) return 0;
    DPDecoration* d = dpDecorationCopy(arena, static_cast<DPDecoration*>(t->decoration));
    if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    t->decoration = d;
    return 0;
}
