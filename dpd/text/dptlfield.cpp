// Text fields: Field styles, the ids their chars carry, the look-ups that
// find a field again, and the galley of a form field's value.
#include "dpd/text/dptlfield.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyleindex.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Selections are released with free(), so a plain unique_ptr with its default delete would not
// match. The owner covers the early returns; code that hands a selection to its caller must
// release() it first.
struct SelFree {
    void operator()(DPTLSelection* s) const { free(s); }
};
using SelPtr = std::unique_ptr<DPTLSelection, SelFree>;

// Reaches the document through the char's attribute dictionary, so a char without one gives none.
// dpTextGetField calls it after an id was read from that same dictionary, which therefore exists.
DPDOC* charDoc(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && t->attribs ? t->attribs->doc : nullptr;
}

// The id when the page's FIDArray lists it or its negative.
bool listsField(DPPage* page, int32_t id) {
    // A missing page or a page without an array leaves `ids` null, and the loop ends at once with
    // false.
    DPArray* ids = page ? page->fidArray : nullptr;
    for (int32_t i = 0; ids && i < ids->count; i++) {
        const DPObj& v = ids->vector[i];
        // The id is widened before it is negated, because the negative of INT32_MIN does not fit
        // in 32 bits. For id 7 both 7 and -7 match.
        if (v.type == DP_INT && (v.u.i == id || v.u.i == -int64_t(id))) return true;
    }
    return false;
}

bool inGalley(DPVisObj* obj) { return dpGalleyOf(dpVisObjGetParent(obj)) != nullptr; }

// The chars of a selection in order.
std::vector<DPVisObj*> selectedChars(DPTLSelection* sel) {
    std::vector<DPVisObj*> out;
    dpTLSelectEnumChars(
        sel,
        [](DPVisObj* chr, DPTLine*, int32_t, void* user) {
            static_cast<std::vector<DPVisObj*>*>(user)->push_back(chr);
            return 0;
        },
        &out);
    return out;
}

// Runs once per line of a selection, so a run that spans two pages gets its id listed on both.
// Lines that share a page cause no duplicates, since dpPageAddFieldID checks the list first.
int addLineFieldId(DPTLine* line, void* user) {
    return dpPageAddFieldID(line->page, *static_cast<int32_t*>(user));
}

// The first char in a text line of the page (display-list order) whose
// "FID" is the id, with its line and index; none.
DPVisObj* findRunChar(DPPage* page, int32_t id, DPTLine** line, int32_t* index) {
    // Starts from the head of the display list on every call. A text object with the right id that
    // sits in no text line is passed over, and `line` is written only when one is found.
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        if (o->kind != DP_VIS_TEXT || dpTextGetFID(o) != id) continue;
        if (DPTLine* l = dpPageFindCharTLine(page, o, index)) {
            *line = l;
            return o;
        }
    }
    return nullptr;
}

// The key's presence is the mark; its value is not looked at.
bool isVisited(DPDict* field) { return dpDictRawValue(field, "Visited") != nullptr; }

// The next field of the page's walk; `line` and `index` as the walk gives
// them.
int nextUnvisited(DPPage* page, DPTLine** lineOut, int32_t* indexOut) {
    DPDOC* doc = page ? page->doc : nullptr;
    // A page that shows nothing ends the walk just as an exhausted one does: the marks of the
    // whole document go, not just those of this page.
    if (!doc || !dpPageGetFirstVisual(page, nullptr)) {
        dpDocClearFieldVisits(doc);
        return 0;
    }
    // No position is kept between calls. Each call scans from the start and gets further only
    // through the "Visited" marks, so a field with several runs is answered once, at its first
    // char that qualifies.
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        if (o->kind != DP_VIS_TEXT || dpVisObjIsHidden(page, o)) continue;
        int32_t id = dpTextGetFID(o);
        if (id < 0) continue;
        DPDict* field = dpStyleFindByID(doc, "Field", id);
        if (!field || isVisited(field)) continue;
        int32_t index = 0;
        // The line is looked up before the field is marked. A field whose first char lies in no
        // line thus stays unvisited and can still be answered through a later char.
        DPTLine* line = dpPageFindCharTLine(page, o, &index);
        if (!line) continue;
        // An engine value: the writer passes it by.
        if (dpDictPutPtr(field, "Visited", field)) continue;
        // The field is marked by now. When the mark could not be stored the loop moved on instead,
        // as answering an unmarked field would make the next call answer it again, without end.
        if (lineOut) *lineOut = line;
        if (indexOut) *indexOut = index;
        return 1;
    }
    // Clearing here lets the next call begin a fresh walk. A caller that stops before 0 is
    // answered has to clear the marks itself, as dpDocRemoveExistingFields does.
    dpDocClearFieldVisits(doc);
    return 0;
}

// The value as the galley shows it: CR LF becomes CR, a lone LF goes.
std::vector<int32_t> cleanValue(const ichar* text) {
    std::vector<int32_t> out;
    // The bound of 999 keeps the read inside the request's 1000 units even when the text has no
    // terminator. "A", CR, LF, "B", LF, "C" comes out as "A", CR, "B", "C".
    for (int i = 0; text && i < 999 && text[i]; i++) {
        if (text[i] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

DPFont* fieldFont(DPDOC* doc, const DPFieldTextRequest* field, const std::vector<int32_t>& text) {
    if (field->font) return field->font;
    // The name may fill its whole array without a terminator, so it is copied and the last byte
    // forced to zero before it is used as a string.
    char name[sizeof field->fontName];
    memcpy(name, field->fontName, sizeof name);
    name[sizeof name - 1] = 0;
    if (!*name) return nullptr;
    if (DPFont* f = dpFontFindByName(doc, name)) return f;
    // Only codes above 32 take part in the search for a substitute, so spaces and line breaks do
    // not influence it. The length passed leaves out the closing zero: "A B" gives A, B, 0 and the
    // length 2.
    std::vector<ichar> chars;
    for (int32_t u : text)
        if (u > 32) chars.push_back(ichar(u));
    chars.push_back(0);
    int all = 0;
    return dpDocFindSubstituteFont(doc, nullptr, name, chars.data(), int32_t(chars.size() - 1),
                                   &all);
}

}  // namespace

// ---------------------------------------------------------------------------
// Field styles

DPDict* dpTLFieldCreate(DPPage* page, const char* calloutName) {
    return dpTLFieldCreateNumbered(page, calloutName, nullptr);
}

DPDict* dpTLFieldCreateNumbered(DPPage* page, const char* calloutName, DPStyleNumbering* kept) {
    DPDOC* doc = page ? page->doc : nullptr;
    if (!doc) return nullptr;
    int32_t next = dpStyleNextNumberKept(doc, "Field", kept);
    DPDict* field = dpDictCreateIndirect(doc);
    if (!field) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    // A next number of 0 or below is raised to 1, since ids below 0 count as no field in the
    // look-ups.
    if (dpDictPutInt(field, "ID", next > 1 ? next : 1) || dpDictPutNameStr(field, "Type", "Field"))
        return nullptr;
    if (calloutName && dpDictPutString(field, "CalloutName", calloutName)) return nullptr;
    // The field joins the array only after its entries are stored, so a failed store returns
    // before a half-filled style can be found. The numbering record is told last, about a field
    // that really was registered.
    if (dpStyleRegisterMarkDict(page, field)) return nullptr;
    dpStyleNumberingNote(doc, "Field", kept, field);
    return field;
}

int dpFieldPutDescription(DPDict* field, const ichar* text) {
    if (!field || !text)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "missing arguments for dpFieldPutDescription");
    // The text is const and the control chars are replaced in place, so the work is done on a
    // copy. Both buffers free themselves on every return.
    KVNOwned<ichar, free> clean(istrdup(text));
    if (!clean) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    icharControlsToSpaces(clean.get());
    KVNOwned<char, free> utf8(istrtoUTF8Alloc(clean.get()));
    if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpDictPutString(field, "Description", utf8.get());
}

int dpTLFieldCreateFromData(DPDOC* doc, const DPFieldData* data) {
    if (!doc || !data || !data->selection || !data->selection->tline)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "missing arguments for dpTLFieldCreateFromData");
    DPPage* page = data->selection->tline->page;
    DPDict* field = dpTLFieldCreate(page, data->calloutName);
    if (!field) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // dpTLFieldCreate has already registered the field under a number of its own. Overwriting "ID"
    // makes an index built on the old number stale, hence the forget.
    if (data->id > 0) {
        if (int rc = dpDictPutInt(field, "ID", data->id)) return rc;
        dpStyleIndexForget(doc);  // the field is in the array already
    }
    // Only the text fetched from the selection belongs to this function. `text` stays null when
    // the caller gave a description, so the free() below never touches the caller's string.
    ichar* text = data->description ? nullptr : dpTLSelectGetText(data->selection);
    const ichar* description = data->description ? data->description : text;
    static const ichar kNone[] = {0};
    int rc = dpFieldPutDescription(field, description ? description : kNone);
    free(text);
    if (rc) return rc;
    const std::pair<const char*, const char*> names[] = {{"EditType", data->editType},
                                                         {"Control", data->control},
                                                         {"Align", data->align},
                                                         {"ReflowMode", data->reflowMode}};
    for (const auto& [key, name] : names)
        if (name && (rc = dpDictPutNameStr(field, key, name))) return rc;
    DPArray* colour = dpArrayCreate(doc, 0);
    if (!colour) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Takes the bytes from the top down, giving the order red, green, blue: 0xFF8000 appends about
    // 255, 128 and 0.
    for (int shift = 16; shift >= 0; shift -= 8) {
        DPObj v;
        float component = float((data->colour >> shift) & 0xff) / 255.0f;
        if ((rc = dpArrayAppend(colour, dpObjSetReal(&v, component * 255.0f)))) return rc;
    }
    DPObj v;
    if ((rc = dpDictPutValue(field, "Colour", dpObjSetArray(colour, &v)))) return rc;
    // Marking the chars comes after the style is filled, so a failure above leaves the text
    // without the new id. The id is read back from the dictionary, which picks up an overridden
    // "ID".
    if ((rc = dpTLSelectSetField(field, data->selection))) return rc;
    dpPageSetModified(page);
    return 0;
}

int dpTLSelectSetField(DPDict* field, DPTLSelection* sel) {
    if (!sel) return 0;
    // The blank value is what takes "FID" off the chars when no field is given.
    DPObj v{};
    if (!field) return dpTLSelectSetAttr(sel, "FID", &v);
    int32_t id = dpStyleGetID(field);
    // The pages list the id before any char carries it. If listing fails, no char is left with an
    // id that dpDocFindFieldPage could not trace to its page.
    if (int rc = dpTLSelectEnumLines(sel, addLineFieldId, &id)) return rc;
    return dpTLSelectSetAttr(sel, "FID", dpObjSetInt(id, &v));
}

int dpPageAddFieldID(DPPage* page, int32_t id) {
    if (!page) return 0;
    if (listsField(page, id)) return 0;
    if (!page->fidArray && !(page->fidArray = dpArrayCreate(page->doc, 0)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    return dpArrayAppend(page->fidArray, dpObjSetInt(id, &v));
}

// ---------------------------------------------------------------------------
// Queries

int32_t dpTextGetFID(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    DPObj* v = t && t->attribs ? dpDictRawValue(t->attribs, "FID") : nullptr;
    // An entry of another type, or one beyond 32 bits, reads as -1 like a missing one. Other
    // negative values come back unchanged, so callers looking for a field test for below 0.
    if (!v || v->type != DP_INT || v->u.i < INT32_MIN || v->u.i > INT32_MAX) return -1;
    return int32_t(v->u.i);
}

DPDict* dpTextGetField(DPVisObj* text) {
    int32_t id = dpTextGetFID(text);
    return id < 0 ? nullptr : dpStyleFindByID(charDoc(text), "Field", id);
}

DPDict* dpTLSelectGetField(DPTLSelection* sel) {
    std::vector<DPVisObj*> chars = selectedChars(sel);
    if (chars.empty()) return nullptr;
    // The first char sets the id and the rest are compared by number, so the style is looked up
    // once, after the whole selection has agreed.
    int32_t id = dpTextGetFID(chars[0]);
    if (id < 0) return nullptr;
    for (DPVisObj* c : chars)
        if (dpTextGetFID(c) != id) return nullptr;
    return dpTextGetField(chars[0]);
}

int32_t dpStyleGetID(DPDict* dict) { return dpStyleGetInt(dict, "ID"); }

int dpFieldGetColour(DPDict* field, DPColour* colour) {
    if (!field || !colour) return 0;
    float rgb[3];
    // Needs three readable numbers; anything else falls through to the palette, so a field always
    // gets some colour.
    if (dpStyleGetNumbers(field->doc, field, "Colour", rgb, 3)) {
        *colour = DPColour{};
        colour->space = DP_CS_DEVICE_RGB;
        colour->count = 3;
        for (int i = 0; i < 3; i++) colour->comps[i] = rgb[i];
        return 1;
    }
    dpColourFromIndex(colour, dpStyleGetID(field));
    return 1;
}

DPVisObj* dpPageFindFieldChar(DPPage* page, int32_t id) {
    if (!page || id < 0) return nullptr;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT && dpTextGetFID(o) == id && inGalley(o)) return o;
    return nullptr;
}

DPTLSelection* dpPageFindFieldTLine(DPPage* page, int32_t id) {
    if (!page || !page->doc || id < 0) return nullptr;
    std::vector<DPPage*> where;
    // A page that has galleys is searched alone: when the id is not on it the answer is none, and
    // other pages are not tried.
    if (page->galleys) {
        where.push_back(page);
    } else {
        DPDOC* doc = page->doc;
        for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
            if (doc->pages[i] && doc->pages[i]->galleys) where.push_back(doc->pages[i]);
    }
    for (DPPage* p : where) {
        DPVisObj* chr = dpPageFindFieldChar(p, id);
        int32_t index = 0;
        DPTLine* line = chr ? dpPageFindCharTLine(p, chr, &index) : nullptr;
        if (line) return dpTLSelectRunByKey(line, index, "FID");
    }
    return nullptr;
}

DPPage* dpDocFindFieldPage(DPPage* page, int32_t id) {
    if (!page || !page->doc) return nullptr;
    if (listsField(page, id)) {
        // The extra use makes both outcomes alike for the caller, who frees the answer whether or
        // not it is the page passed in.
        dpPageRetain(page);
        return page;
    }
    // Page numbers already met stop the walk once it wraps. With fields on pages 2 and 5 and a
    // start at 2, it visits 5, meets 2 again, frees it and answers none.
    std::set<int32_t> seen{page->pageNum};
    DPPage* held = nullptr;  // the page the walk stands on, one use ours
    DPPage* at = page;
    for (;;) {
        DPPage* next = dpPageFindNextWithFields(at, 1);
        // The held page is freed only after its successor was fetched, because `at` points to it
        // during that call. On the first round `held` is null, so the caller's own page is not
        // released.
        dpPageFree(held);
        held = nullptr;
        if (!next) return nullptr;
        if (!seen.insert(next->pageNum).second) {
            dpPageFree(next);
            return nullptr;
        }
        if (listsField(next, id)) return next;
        held = at = next;
    }
}

DPTLSelection* dpDocLocateField(DPPage* page, int32_t id, const DPTLPageHook* hook) {
    DPPage* found = dpDocFindFieldPage(page, id);
    if (!found) return nullptr;
    SelPtr sel;
    // The hook is asked only about a page without galleys; its non-zero answer skips the search,
    // yet the page is still freed below.
    bool refused = !found->galleys && hook && hook->proc && hook->proc(hook->user, found->pageNum);
    if (!refused) sel.reset(dpPageFindFieldTLine(found, id));
    dpPageFree(found);
    if (!sel) return nullptr;
    std::vector<DPVisObj*> chars = selectedChars(sel.get());
    while (!chars.empty() && dpTextIsParaBreak(chars.back())) chars.pop_back();
    if (chars.empty()) return nullptr;
    // With no break trimmed, the selection found is handed over as it is. Otherwise a shorter one
    // is made, and the old one is freed on return, after its line has been read.
    if (chars.back() == sel->end) return sel.release();
    return dpTLCreateSelection(sel->tline, chars.front(), chars.back());
}

// ---------------------------------------------------------------------------
// Walking fields one by one

int dpPageNextUnvisitedField(DPPage* page, DPTLine** line, int32_t* index) {
    return nextUnvisited(page, line, index);
}

void dpDocClearFieldVisits(DPDOC* doc) { dpDocResetFieldVisits(doc); }

// ---------------------------------------------------------------------------
// Removing and cleaning ids

int dpTextRemoveFID(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !t->attribs || !dpDictRawValue(t->attribs, "FID")) return 0;
    // Works on a copy because neighbouring chars may share the dictionary; removing the key in
    // place would strip them too. If the copy fails the char keeps its old dictionary untouched.
    DPDict* own = dpDictCopy(t->attribs);
    if (!own) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpDictRemoveKey(own, "FID");
    t->attribs = own;
    return 0;
}

void dpTLDropBreakFID(DPTLine* line) {
    if (!line || line->count <= 0) return;
    DPVisObj* last = line->chars[line->count - 1];
    if (dpTextIsParaBreak(last) && dpTextRemoveFID(last))
        kvnErrorTolerate("a break that keeps its field id is found with the field");
}

void dpTLCleanFieldIDs(DPTLine* line) {
    for (DPTLine* l = line; l; l = l->next) {
        // Stops one short of the end, since the last char has no neighbour to compare with. For
        // chars with ids 5, 5 (a synthetic space) and 7, the space loses its id; followed by
        // another 5 it would keep it.
        for (int32_t i = 0; i + 1 < l->count; i++) {
            DPVisObj* c = l->chars[i];
            if (dpTextGetCharCode(c) != DP_TEXT_SYNTHETIC_SPACE) continue;
            int32_t id = dpTextGetFID(c);
            if (id == -1 || dpTextGetFID(l->chars[i + 1]) == id) continue;
            if (dpTextRemoveFID(c))
                kvnErrorTolerate("a space that keeps its field id stays in the run");
        }
    }
}

int dpDocRemoveExistingFields(DPDOC* doc, const DPTLPageHook* hook) {
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No page for dpDocRemoveExistingFields");
    for (int32_t n = 0; n < doc->pageCount; n++) {
        DPPage* page = dpDocGetPage(doc, n);
        if (!page) {
            kvnErrorTolerate("a page that cannot be loaded holds no field to remove");
            continue;
        }
        // A refusal is tolerated and the page is still walked; without text lines the walk finds
        // nothing there to clear.
        if (!page->galleys && hook && hook->proc && page->resources &&
            dpDictRawValue(page->resources, "Para") && hook->proc(hook->user, n))
            kvnErrorTolerate("a page the builder refuses keeps its field ids");
        DPTLine* line = nullptr;
        int32_t index = 0;
        int rc = 0;
        while (!rc && nextUnvisited(page, &line, &index)) {
            // The id is noted before the run is cleared, as the char no longer tells it afterwards
            // and the search for further runs needs it.
            int32_t id = dpTextGetFID(line->chars[index]);
            // Every run of the field on the page, not only the walk's first:
            // an id left on a later run would be found again as the field.
            for (;;) {
                SelPtr sel(dpTLSelectRunByKey(line, index, "FID"));
                if (!sel || (rc = dpTLSelectSetField(nullptr, sel.get()))) break;
                if (dpTextGetFID(line->chars[index]) == id) break;  // no progress
                // Cleared chars no longer match, so each rescan lands on a run still carrying the
                // id, until none is left.
                if (!findRunChar(page, id, &line, &index)) break;
            }
        }
        // A walk that ended by itself has cleared the marks already; this covers one cut short by
        // an error. The error is returned only after the page is freed as well.
        dpDocClearFieldVisits(doc);
        dpPageFree(page);
        if (rc) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Form field values

DPVisObj* dpFieldCreateGalley(DPDOC* doc, const DPFieldTextRequest* field) {
    if (!doc || !field) return nullptr;
    DPPage* page = dpDocGetPage(doc, field->pageIndex);
    if (!page) return nullptr;
    struct Release {
        DPPage* page;
        ~Release() { dpPageFree(page); }
    } release{page};
    int status = 0;
    // A page without visuals is acceptable, as the galley may be its first content; only a
    // non-zero status ends the attempt.
    if (!dpPageGetFirstVisual(page, &status) && status) return nullptr;
    std::vector<int32_t> text = cleanValue(field->text);
    DPFont* font = fieldFont(doc, field, text);
    if (!font) {
        char name[sizeof field->fontName];
        memcpy(name, field->fontName, sizeof name);
        name[sizeof name - 1] = 0;
        KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Font %s not available", name);
        return nullptr;
    }
    // A box without extent holds no text: it gains room where text goes.
    DPRect box = field->box;
    // Width and height are judged with the page upright, so the box is turned, normalised, widened
    // and turned back. With left and right both 100, right becomes 300. The small tolerance
    // catches extents that rounding keeps from being exactly zero.
    if (page->rotation) pageRotRect(page->rotation, &box);
    rectNormalise(&box);
    if (std::fabs(box.right - box.left) <= 5e-4f) box.right += 200;
    if (std::fabs(box.top - box.bottom) <= 5e-4f) box.top += 200;
    if (page->rotation) pageRotRectBack(page->rotation, &box);
    DPSelect* undo = doc->selection;
    dpSelectUndoHold(undo, 1);
    // Lifts the hold on every return. Being declared after `release`, it is destroyed first, so
    // the hold ends while the page is still in use here.
    struct Hold {
        DPSelect* undo;
        ~Hold() { dpSelectUndoHold(undo, 0); }
    } hold{undo};
    DPTLine* line = dpPageNewGalley(page, &box, font, nullptr, field->fontSize);
    if (!line) return nullptr;
    // A galley that cannot be finished leaves the page again: nothing
    // half-made is saved with it.
    auto fail = [&]() -> DPVisObj* {
        KVNErrorKeeper kept;
        dpGalleyDropNew(dpTLGetFirst(line), 0, nullptr);
        return nullptr;
    };
    // Code 0 and 'L' store no "TextAlign", leaving the paragraph at what it has.
    if (field->hAlign && field->hAlign != 'L') {
        DPObj v;
        if (dpTLSetParaAttr(line, "TextAlign", dpObjSetName(dpStyleAlignToName(field->hAlign), &v)))
            return fail();
    }
    const bool stroked = field->stroke.count > 0 && field->stroke.defaultMark != -1;
    DPVisObj* galley = line->galley;
    // Each char goes in behind the one before: "AB" puts A at 0 and B at 1. Lines are laid out
    // once, by the reflow after the loop.
    int32_t index = 0;
    for (int32_t u : text) {
        if (dpTLInsertChar(line, index, u, font, &field->fill, stroked ? &field->stroke : nullptr,
                           field->fontSize))
            return fail();
        index++;
    }
    dpGalleySetVAlign(galley, field->vAlign ? field->vAlign : 'T');
    if (dpTLReflow(dpTLGetFirst(line))) return fail();
    dpTLHideControlChars(dpTLGetFirst(line));
    return galley;
}
