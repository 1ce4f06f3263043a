/*
 * Turns the entries of a page's Annots into a linked list of DPAnnot records and answers questions
 * about them. dpPageGetAnnotList starts the reading on demand; parseTextAnnot walks the array and
 * readRecord builds each record, its texts and its appearance lists. A record owns its texts and
 * arenas but borrows its dictionaries from the document, so deleting an annotation means handling
 * the popup, the Annots entry and the record in that order. The setters change the record and, for
 * the opacity, the dictionary too. Both fixed tables, kinds and icons, serve the reading as well
 * as the queries.
 */
#include "dpd/annot/dpannotlist.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"

namespace {

// The position is the DP_ANNOT_ number, so an entry can't be moved or dropped: "Popup" must stay
// at 10, and the null at 9 holds the place of the number not used.
const char* const kKindNames[] = {nullptr,     "Text",   "Link",      "FreeText", "Square",
                                  "Ink",       "Circle", "Line",      "Polygon",  nullptr,
                                  "Popup",     "Widget", "Highlight", "Stamp",    "StrikeOut",
                                  "Underline", "Caret",  "Squiggly"};
constexpr int32_t kKindCount = int32_t(sizeof kKindNames / sizeof kKindNames[0]);

// The height comes before the width: {"Help", 3, 23, 21} is 23 high and 21 wide.
struct IconBox {
    const char* name;
    int32_t code;
    float height, width;
};
const IconBox kIcons[] = {{"Note", 1, 20, 18},     {"Comment", 2, 20, 19},
                          {"Help", 3, 23, 21},     {"Insert", 4, 13, 12},
                          {"Key", 5, 13, 25},      {"NewParagraph", 6, 24, 21},
                          {"Paragraph", 7, 24, 21}};

// An unknown code gets the first entry, Note, so that entry must stay first.
const IconBox& iconOf(int32_t code) {
    for (const IconBox& box : kIcons)
        if (box.code == code) return box;
    return kIcons[0];
}

// A PDF text string as UTF-16 (a byte-order mark selects UTF-16, else a
// unit per byte); none when absent. Memory failure: *failed.
ichar* readText(DPDict* annot, const char* key, bool* failed) {
    // A value that is not a string counts as absent. *failed is only ever set here, never cleared,
    // so readRecord can read three texts and test it once.
    DPObj* v = dpDictValue(annot, key);
    if (!v || v->type != DP_STRING || !v->u.str) return nullptr;
    const uint64_t n = v->u.str->length;
    // The bound also keeps the length within the int that istrncpyc takes below.
    if (n > (uint64_t(1) << 30)) return nullptr;  // no annotation text is this long
    auto* text = static_cast<ichar*>(kvnMalloc((size_t(n) + 1) * sizeof(ichar), "parseTextAnnot"));
    if (!text) {
        *failed = true;
        return nullptr;
    }
    istrncpyc(text, reinterpret_cast<const char*>(v->u.str->bytes), int(n));
    return text;
}

// CR LF and LF become CR.
void normaliseLineEnds(ichar* text) {
    // Works in place, since the text can only shrink: "a", CR, LF, "b", LF becomes "a", CR, "b",
    // CR.
    if (!text) return;
    ichar* out = text;
    for (const ichar* in = text; *in; in++) {
        // The CR of a pair is dropped and its LF then written as CR, which gives one line end. A
        // lone CR is copied; in[1] is at worst the terminator.
        if (*in == '\r' && in[1] == '\n') continue;
        *out++ = *in == '\n' ? ichar('\r') : *in;
    }
    *out = 0;
}

// Appearance lists are not freed one by one, they go with their arenas. down.list may point into
// the normal arena, so only the chains decide what is destroyed, and a shared chain is destroyed
// once.
void freeRecord(DPAnnot* r) {
    if (!r) return;
    free(r->title);
    free(r->contents);
    free(r->subject);
    if (r->down.chain && r->down.chain != r->normal.chain) kvnChainDestroy(r->down.chain);
    kvnChainDestroy(r->normal.chain);
    free(r);
}

// One record for the annotation, or none: a kind without records, an
// appearance that cannot be built, or memory (then *failed).
DPAnnot* readRecord(DPPage* page, DPDict* annot, bool* failed) {
    // An unknown or absent Subtype gives DP_ANNOT_NONE and is passed over like links, popups and
    // widgets, without setting *failed.
    const int32_t kind = annotTypeFromSubtype(dpObjGetName(dpDictValue(annot, "Subtype")));
    if (kind == DP_ANNOT_NONE || kind == DP_ANNOT_LINK || kind == DP_ANNOT_POPUP ||
        kind == DP_ANNOT_WIDGET)
        return nullptr;
    DPRect rect{};
    if (dpAnnotGetRect(annot, &rect)) kvnErrorTolerate("an annotation without rectangle sits at 0");
    DPObj* openValue = dpDictValue(annot, "Open");
    uint8_t open = openValue && openValue->type == DP_BOOL && openValue->u.i;
    DPRect popupRect{};
    DPDict* popup = dpDictValueDict(annot, "Popup");
    if (popup) {
        // The popup's own Open, when it is a boolean, wins over the Open of the annotation.
        if (DPObj* v = dpDictValue(popup, "Open"); v && v->type == DP_BOOL) open = v->u.i != 0;
        if (dpAnnotGetRect(popup, &popupRect) == 0) {
            popupRect.bottom = std::fabs(popupRect.bottom);
            popupRect.right = std::fabs(popupRect.right);
        } else {
            popupRect = DPRect{};
            kvnErrorTolerate("a popup without rectangle opens nowhere");
        }
    }
    DPAnnot* r = static_cast<DPAnnot*>(kvnMalloc(sizeof(DPAnnot), "Annot Item"));
    if (!r) {
        *failed = true;
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
        return nullptr;
    }
    // The zeros let freeRecord run on a half-filled record, end modDate after whatever is copied
    // into it, and leave the colour black when C is absent.
    memset(r, 0, sizeof *r);
    r->title = readText(annot, "T", failed);
    r->subject = readText(annot, "Subj", failed);
    r->contents = readText(annot, "Contents", failed);
    normaliseLineEnds(r->contents);
    // The mere presence of Contents, even one that is not a string, replaces the popup's own
    // rectangle by a box 200 high and 150 wide near the lower right corner. With rect.bottom 500
    // and rect.right 300 it gets top 510, left 310, bottom 310 and right 460.
    if (dpDictRawValue(annot, "Contents")) {
        popupRect.top = rect.bottom + 10;
        popupRect.left = rect.right + 10;
        popupRect.bottom = popupRect.top - 200;
        popupRect.right = popupRect.left + 150;
    }
    if (DPObj* m = dpDictValue(annot, "M"); m && m->type == DP_STRING && m->u.str) {
        // At most 99 bytes are taken, so the last byte stays the zero set by memset; a string of
        // 120 bytes loses its last 21.
        size_t n = size_t(m->u.str->length) < sizeof r->modDate - 1 ? size_t(m->u.str->length)
                                                                    : sizeof r->modDate - 1;
        memcpy(r->modDate, m->u.str->bytes, n);
    }
    bool colourPresent = false;
    // An empty array counts as no colour, so colourPresent stays false for it.
    if (DPObj* c = dpDictValue(annot, "C"); c && c->type == DP_ARRAY && c->u.array->count > 0) {
        colourPresent = true;
        for (int i = 0; i < 3 && i < c->u.array->count; i++)
            dpObjNumber(&c->u.array->vector[i], &r->colour[i]);
    }
    // CA is asked only when FillOpacity yields no number; without either the annotation is opaque.
    float opacity = 1;
    if (!dpObjNumber(dpDictValue(annot, "FillOpacity"), &opacity))
        dpObjNumber(dpDictValue(annot, "CA"), &opacity);
    r->scaleX = r->scaleY = 1;
    r->normal.chain = kvnChainCreate(DP_ANNOT_ARENA_BLOCK);
    // A second arena only for an appearance that can differ when pressed (a
    // D entry, or one the engine draws itself); the others show their normal
    // list, and a page of many annotations then makes half the arenas.
    DPDict* appearance = dpDictValueDict(annot, "AP");
    const bool ownDown = !appearance || dpDictValue(appearance, "D");
    if (ownDown) r->down.chain = kvnChainCreate(DP_ANNOT_ARENA_BLOCK);
    // One test covers the three texts and the arenas. A record with a lost text is thrown away
    // whole.
    if (*failed || !r->normal.chain || (ownDown && !r->down.chain)) {
        *failed = true;
        freeRecord(r);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
        return nullptr;
    }
    // dpAnnotCreateVisList receives the record, so the colour, scales, icon name and kind are set
    // before it is called. The dictionary, rectangle and opacity are stored only afterwards and
    // therefore go in as arguments.
    annotReadIconName(annot, r->iconName);
    r->kind = uint8_t(kind);
    r->normal.list = dpAnnotCreateVisList(page, r, annot, 0, r->normal.chain, &rect,
                                          &r->normal.bbox, colourPresent, opacity);
    // A FreeText is kept even without a list, so users of normal.list must expect none. Other
    // kinds are dropped here with *failed still false, and parseTextAnnot goes on to the next
    // annotation.
    if (!r->normal.list && kind != DP_ANNOT_FREETEXT) {
        freeRecord(r);
        return nullptr;
    }
    r->down.list = r->normal.list && r->down.chain
                       ? dpAnnotCreateVisList(page, r, annot, 1, r->down.chain, &rect,
                                              &r->down.bbox, colourPresent, opacity)
                       : nullptr;
    // The pressed state falls back to the normal list itself, not to a copy; a change made to its
    // objects then shows in both states.
    if (!r->down.list) {
        r->down.list = r->normal.list;
        r->down.bbox = r->normal.bbox;
    }
    // A comment icon has a fixed size whatever the size of its rectangle, and sits on its lower
    // left corner. Help at left 50, bottom 100 gets top 123 and right 71.
    if (kind == DP_ANNOT_TEXT && dpAnnotIsComment(annot)) {
        const IconBox& box = iconOf(annotIconCodeFromDict(annot));
        r->normal.bbox = {rect.bottom + box.height, rect.left, rect.bottom, rect.left + box.width};
        r->down.bbox = r->normal.bbox;
    }
    r->dict = annot;
    r->rect = rect;
    r->open = open;
    r->popupRect = popupRect;
    r->popupDict = popup;
    r->page = page->pageNum;
    // The values as read are kept beside the current ones; dpAnnotSetOpacity looks at opacityRead
    // to learn whether the appearance came with an opacity of its own.
    memcpy(r->colourRead, r->colour, sizeof r->colour);
    r->opacityRead = r->opacity = opacity;
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kinds

int32_t dpAnnotTypeFromName(const char* name) {
    if (!name) return DP_ANNOT_NONE;
    // Starts past the null at 0 and tests each name, as strcmp must not see the null at 9. The
    // comparison is case-sensitive.
    for (int32_t k = 1; k < kKindCount; k++)
        if (kKindNames[k] && strcmp(kKindNames[k], name) == 0) return k;
    return DP_ANNOT_NONE;
}

int32_t annotTypeFromSubtype(const DPName* name) {
    return name ? dpAnnotTypeFromName(dpNameGetStr(name)) : DP_ANNOT_NONE;
}

const char* dpAnnotTypeGetName(int32_t kind) {
    if (kind > 0 && kind < kKindCount && kKindNames[kind]) return kKindNames[kind];
    return "Text";
}

// Relies on Square, Ink, Circle, Line and Polygon being numbered without a gap; a kind put between
// them would become a shape.
int dpAnnotTypeIsShape(int32_t kind) { return kind >= DP_ANNOT_SQUARE && kind <= DP_ANNOT_POLYGON; }

int dpAnnotSubtypeIsShape(const char* name) {
    return dpAnnotTypeIsShape(dpAnnotTypeFromName(name));
}

// ---------------------------------------------------------------------------
// The page's list

DPAnnot* dpPageGetAnnotList(DPPage* page) {
    // An empty list looks the same as one not read yet, so a page without drawable annotations is
    // gone through again at each call. A reading cut short by memory still returns the records it
    // got.
    if (!page) return nullptr;
    if (!page->annotations) parseTextAnnot(page);
    return page->annotations;
}

int parseTextAnnot(DPPage* page) {
    if (!page || page->annotations) return 0;
    const int32_t count = dpPageGetAnnotCount(page);
    if (count == 0) return 0;
    const int32_t pages = page->doc ? page->doc->pageCount : 0;
    char message[64];
    // pageNum counts from 0, so page 2 is announced as "Reading page 3...".
    snprintf(message, sizeof message, "Reading page %d...", int(page->pageNum + 1));
    kvnProgressMessagePercent(dpGetProgress(), 1, message, uint64_t(pages > 0 ? pages : 1),
                              uint64_t(page->pageNum));
    DPAnnot* head = nullptr;
    // Going backwards and putting each record in front gives the order of Annots without a tail
    // pointer: entries 0, 1, 2 are read as 2, 1, 0 and linked 0, 1, 2. After a memory failure it
    // is therefore the last entries that remain.
    for (int32_t i = count - 1; i >= 0; i--) {
        DPDict* annot = dpPageGetAnnot(page, i);
        if (!annot) continue;
        bool failed = false;
        DPAnnot* r = readRecord(page, annot, &failed);
        if (failed) {
            // What was read stays; the annotations not read yet are not drawn.
            page->annotations = head;
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        if (!r) continue;
        r->next = head;
        head = r;
    }
    page->annotations = head;
    return 0;
}

int dpPageAppendAnnotItem(DPPage* page, DPAnnot* record) {
    if (!page || !record) return 0;
    // Cuts the record from any list it came from, so that no old successors are appended with it.
    // The page's list is not read here: a record appended to an unread page keeps parseTextAnnot
    // from reading Annots later, so call dpPageGetAnnotList first.
    record->next = nullptr;
    DPAnnot** at = &page->annotations;
    while (*at) at = &(*at)->next;
    *at = record;
    return 0;
}

int dpPageUnlinkAnnotItem(DPPage* page, DPAnnot* record, int free) {
    if (!page || !record || !page->annotations) return 0;
    // Walking the links instead of the records lets the head be taken out like any other record.
    for (DPAnnot** at = &page->annotations; *at; at = &(*at)->next) {
        if (*at == record) {
            *at = record->next;
            record->next = nullptr;
            break;
        }
    }
    // The parameter hides the C function free in this body, hence the call to dpAnnotFree. The
    // dictionary and its Annots entry are left alone.
    if (free) dpAnnotFree(record);
    return 0;
}

int dpPageRemoveAnnotItem(DPPage* page, DPAnnot* record) {
    // Only the popup is removed; the record itself stays in the page's list.
    if (!record || !record->popupDict) return 0;
    const int32_t index = dpPageFindAnnot(page, record->popupDict);
    if (index < 0)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT,
                        "Cannot find a corresponding annotation in the PDF");
    // Nothing is forgotten until the deletion has succeeded, so after a failure the record and the
    // Popup key still name the popup.
    if (int rc = dpPageDeleteAnnot(page, index, 0)) return rc;
    // The popup object is gone: neither the record nor the annotation may
    // point at it any more (a saved file would hold a dangling reference).
    record->popupDict = nullptr;
    if (record->dict) dpDictRemoveKey(record->dict, "Popup");
    return 0;
}

int dpPageDeleteTextAnnots(DPPage* page) {
    DPAnnot* next = nullptr;
    for (DPAnnot* r = dpPageGetAnnotList(page); r; r = next) {
        next = r->next;  // r may be freed below
        if (!dpAnnotIsText(r)) continue;
        if (int rc = dpPageRemoveAnnotItem(page, r)) return rc;
        // The index is looked up only now because removing the popup shifts the entries behind it:
        // with the popup at 2, an annotation at 5 has moved to 4. The record is freed last, since
        // its dictionary is needed for this search.
        if (int rc = dpPageDeleteAnnot(page, dpPageFindAnnot(page, r->dict), 0)) return rc;
        dpPageUnlinkAnnotItem(page, r, 1);
    }
    return 0;
}

DPAnnot* getDPAnnotFromDict(DPPage* page, DPDict* annot) {
    DPObjId id = annot ? dpDictGetId(annot) : 0;
    // Without an id there is nothing to compare; 0 would match the first record whose dictionary
    // has no id either.
    if (!id) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "getDPAnnotFromDict annot dict not a Reference");
        return nullptr;
    }
    for (DPAnnot* r = dpPageGetAnnotList(page); r; r = r->next)
        if (r->dict && dpDictGetId(r->dict) == id) return r;
    KVN_ERROR(KVN_ERR_NOT_EXIST, "unable to locate annot for getDPAnnotFromDict");
    return nullptr;
}

DPAnnot** dpAnnotListGetArray(DPAnnot* list, int32_t* count) {
    if (count) *count = 0;
    if (!list) return nullptr;
    int32_t n = 0;
    for (DPAnnot* r = list; r; r = r->next) n++;
    // The array holds the list's own records, so freeing it leaves them alive, and it goes stale
    // once one is freed. None with a count of 0 means an empty list or no memory.
    auto** out =
        static_cast<DPAnnot**>(kvnMalloc(sizeof(DPAnnot*) * size_t(n), "dpAnnotListGetArray"));
    if (!out) return nullptr;
    n = 0;
    for (DPAnnot* r = list; r; r = r->next) out[n++] = r;
    if (count) *count = n;
    return out;
}

// Does not unlink: a record still in a page's list must go through dpPageUnlinkAnnotItem.
void dpAnnotFree(DPAnnot* record) { freeRecord(record); }

void dpAnnotListFree(DPAnnot* list) {
    while (list) {
        DPAnnot* next = list->next;
        freeRecord(list);
        list = next;
    }
}

void dpAnnotListDump(DPAnnot*) {}

// ---------------------------------------------------------------------------
// Record queries

int32_t dpAnnotGetType(DPAnnot* annot) {
    return annot ? int32_t(annot->kind) : int32_t(DP_ANNOT_NONE);
}

DPDict* dpAnnotGetDict(DPAnnot* annot) { return annot ? annot->dict : nullptr; }

DPAnnot* dpAnnotGetNext(DPAnnot* annot) { return annot ? annot->next : nullptr; }

DPVisObj* dpAnnotGetVisList(DPAnnot* annot) { return annot ? annot->normal.list : nullptr; }

// Only the pointer changes. The old list stays in its arena until the record is freed, and
// down.list still points to it if the two were shared.
void dpAnnotSetVisList(DPAnnot* annot, DPVisObj* list) {
    if (annot) annot->normal.list = list;
}

DPAnnotVisInfo* dpAnnotGetVisListInfo(DPAnnot* annot) { return annot ? &annot->normal : nullptr; }

int dpAnnotGetRecordRect(DPAnnot* annot, DPRect* out) {
    if (!annot || !out) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dpAnnotGetRecordRect: Not an annot");
    *out = annot->rect;
    return 0;
}

void dpAnnotGetOffset(DPAnnot* annot, float* sx, float* sy) {
    if (sx) *sx = annot ? annot->scaleX : 0;
    if (sy) *sy = annot ? annot->scaleY : 0;
}

float dpAnnotGetOpacity(DPAnnot* annot) { return annot ? annot->opacity : 1.0f; }

int dpAnnotSetOpacity(DPPage* page, DPAnnot* annot, float opacity) {
    if (!annot) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dpAnnotSetOpacity: Not an annot");
    // Has to come before the clamp: both comparisons are false for NaN, which would pass through
    // unchanged.
    if (std::isnan(opacity))
        return KVN_FAIL(KVN_ERR_RANGE, "dpAnnotSetOpacity: opacity not a number");
    opacity = opacity < 0 ? 0 : opacity > 1 ? 1 : opacity;
    // The record takes the value first, so it keeps it even if writing CA fails.
    annot->opacity = opacity;
    if (annot->dict)
        if (int rc = dpDictPutReal(annot->dict, "CA", opacity)) return rc;
    // An appearance that carries its own opacity would otherwise be drawn
    // under both its own and the record's.
    if (annot->normal.list && std::fabs(annot->opacityRead - 1) >= 5e-4f)
        if (int rc = dpVisObjClearOpacity(page, annot->normal.list)) return rc;
    // Reached only when every step before it succeeded.
    annot->normal.changed = 1;
    return 0;
}

int dpAnnotIsRotated(DPAnnot* annot) {
    if (!annot || !annot->dict) return 0;
    // Rotation is looked at only when Rotate is absent: a Rotate of 0 answers 0 even beside a
    // Rotation of 90.
    DPObj* v = dpDictValue(annot->dict, "Rotate");
    if (!v) v = dpDictValue(annot->dict, "Rotation");
    return v && v->type == DP_INT && v->u.i != 0;
}

void dpAnnotGetInfo(DPAnnot* annot, DPRect* rect, ichar** title, ichar** subject, ichar** contents,
                    const char** modDate, int32_t* open, DPRect* popupRect) {
    if (rect) *rect = annot ? annot->rect : DPRect{};
    if (title) *title = annot ? annot->title : nullptr;
    if (subject) *subject = annot ? annot->subject : nullptr;
    if (contents) *contents = annot ? annot->contents : nullptr;
    if (modDate) *modDate = annot ? annot->modDate : nullptr;
    if (open) *open = annot ? int32_t(annot->open) : 0;
    if (popupRect) *popupRect = annot ? annot->popupRect : DPRect{};
}

void dpAnnotGetColourInfo(DPAnnot* annot, float rgb[3], int32_t* found, float* width) {
    if (found) *found = 0;
    if (!annot || annot->kind == DP_ANNOT_TEXT) return;
    DPColour colour{};
    bool seen = false;
    float lineWidth = 1;
    // Depth first in paint order: every stroking path overrides the one
    // before; a filled text settles it.
    std::vector<DPVisObj*> rest;
    DPVisObj* o = annot->normal.list;
    // An explicit stack replaces recursion. For a group holding paths 1 and 2, followed by path 3,
    // the visits are group, 1, 2, 3, and path 3 decides the result.
    while (o || !rest.empty()) {
        // The sibling taken from the stack may be null, when the group was the last of its level;
        // the loop then tests again and pops the next one.
        if (!o) {
            o = rest.back();
            rest.pop_back();
            continue;
        }
        // The text replaces the colour but not the width: after a path stroked at width 3 the
        // answer is the text's fill with width 3.
        if (DPTextObj* t = dpVisObjAsText(o); t && dpVisObjHasFill(o)) {
            colour = *t->fill;
            seen = true;
            break;
        }
        if (DPPathObj* p = dpVisObjAsPath(o); p && dpPathIsStrokedEx(o, 1)) {
            dpVisObjGetStrokeColour(o, &colour);
            lineWidth = p->lineWidth;
            seen = true;
        }
        // A group without children is stepped over like a plain object.
        if (DPVisObj* child = dpVisObjIsGroup(o) ? dpGroupGetFirstChild(o) : nullptr) {
            rest.push_back(o->next);
            o = child;
        } else {
            o = o->next;
        }
    }
    float out[3] = {0, 0, 0};
    if (seen) {
        DPColour converted{};
        dpColourToRGB(&converted, &colour);
        // Patterns and shadings have no one colour: they stay black.
        if (converted.space == DP_CS_DEVICE_RGB || converted.space == DP_CS_CAL_RGB)
            for (int i = 0; i < 3; i++)
                out[i] = std::fmin(1.0f, std::fmax(0.0f, converted.comps[i]));
    }
    if (rgb) memcpy(rgb, out, sizeof out);
    if (found) *found = seen ? 1 : 0;
    if (width) *width = lineWidth;
}

const char* dpAnnotGetIconName(DPAnnot* annot) { return annot ? annot->iconName : ""; }

int dpAnnotIsText(DPAnnot* annot) {
    return annot && dpObjIsName(dpDictValue(annot->dict, "Subtype"), "Text");
}

int dpAnnotIsComment(DPDict* annot) {
    if (!annot || !dpObjIsName(dpDictValue(annot, "Subtype"), "Text")) return 0;
    DPObj* name = dpDictValue(annot, "Name");
    // Without a Name the annotation counts as a Note. A name outside the table, say "Star",
    // answers 0, and readRecord then keeps the box its appearance gave.
    if (!name) return 1;
    if (name->type != DP_NAME || !name->u.name) return 0;
    for (const IconBox& box : kIcons)
        if (strcmp(box.name, dpNameGetStr(name->u.name)) == 0) return 1;
    return 0;
}

void annotReadIconName(DPDict* annot, char out[1024]) {
    out[0] = 0;
    if (!annot) return;
    DPObj* name = dpDictValue(annot, "Name");
    // A Name of another type gives an empty text, while an absent one gives "Note".
    const char* text = name && name->type == DP_NAME && name->u.name ? dpNameGetStr(name->u.name)
                       : name                                        ? ""
                                                                     : "Note";
    // One prefix at most is removed, whatever the annotation's kind: "SBApproved" becomes
    // "Approved".
    if (strncmp(text, "SB", 2) == 0 || strncmp(text, "SH", 2) == 0) text += 2;
    snprintf(out, 1024, "%s", text);
}

int32_t annotIconCode(const char* name) {
    for (const IconBox& box : kIcons)
        if (name && strcmp(box.name, name) == 0) return box.code;
    return 1;
}

void annotIconBoxSize(int32_t code, float* width, float* height) {
    const IconBox& box = iconOf(code);
    if (width) *width = box.width;
    if (height) *height = box.height;
}

// Uses the Name as written, with no prefix removed: "SBKey" gives 1 here, although
// annotReadIconName stores "Key" for it.
int32_t annotIconCodeFromDict(DPDict* annot) {
    DPObj* name = dpDictValue(annot, "Name");
    return name && name->type == DP_NAME && name->u.name ? annotIconCode(dpNameGetStr(name->u.name))
                                                         : 1;
}
