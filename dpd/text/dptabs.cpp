// Paragraph tab stops: reading and editing stops, the stop at or after a
// position, the document's default stops and the tab char.
#include "dpd/text/dptabs.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlparapriv.h"
#include "global/core/kvnerror.h"

namespace {

// Each open document's default paragraph dictionary (in the document's
// arena), forgotten when the document is freed.
std::unordered_map<const DPDOC*, DPDict*>& defaultParas() {
    // The map is built on the first call, so it exists whenever another function here first asks
    // for it.
    static std::unordered_map<const DPDOC*, DPDict*> paras;
    return paras;
}

struct TabType {
    int letter;
    const char* name;
};
// Reading and writing a type both go through this table, so a new type needs only a row here. A
// name or letter it lacks ends up as Left in both directions.
constexpr TabType kTypes[] = {
    {'R', "Right"}, {'C', "Center"}, {'D', "Decimal"}, {'S', "Special"}, {'L', "Left"}};

// The stop at an index (a reference followed), or none for an element that
// is no dictionary.
DPDict* stopAt(DPArray* tabs, int32_t i) { return dpObjAsDict(dpArrayGetObj(tabs, i)); }

// The best next stop of an array for a position: more than 0.05 right of
// it and the nearest, the earlier on a tie.
DPDict* nextIn(DPArray* tabs, float pos) {
    // The margin keeps a position that already sits on a stop from finding that same stop. With
    // stops at 72 and 144, position 70 gives threshold 70.05 and picks 72; position 72 gives
    // 72.05, so 72 is passed over and 144 wins.
    double threshold = double(pos) + 0.05;
    double best = 1000000;
    DPDict* found = nullptr;
    for (int32_t i = 0; i < dpArrayLen(tabs); i++) {
        DPDict* stop = stopAt(tabs, i);
        if (!stop) continue;
        double p = dpTabGetPos(stop);
        // Both tests are written negated so that a stop whose position is NaN fails them and is
        // skipped.
        if (!(p > threshold) || !(p - threshold < best)) continue;
        best = p - threshold;
        found = stop;
    }
    return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// One stop

int dpTabGetType(DPDict* stop) {
    const char* name = nullptr;
    if (DPObj* v = dpDictValue(stop, "Type"); v && v->type == DP_NAME && v->u.name)
        name = v->u.name->text;
    for (const TabType& t : kTypes)
        if (name && strcmp(t.name, name) == 0) return t.letter;
    return 'L';
}

int tabGetType(DPDict* stop) { return dpTabGetType(stop); }

void dpTabSetType(DPDict* stop, int type) {
    const char* name = "Left";
    for (const TabType& t : kTypes)
        if (t.letter == type) name = t.name;
    if (stop) dpDictPutNameStr(stop, "Type", name);
}

// Pos may be stored as an integer or a real, and both forms must be read.
float dpTabGetPos(DPDict* stop) {
    DPObj* v = dpDictValue(stop, "Pos");
    if (v && v->type == DP_INT) return float(v->u.i);
    return v && v->type == DP_REAL ? v->u.r : 0;
}

void dpTabSetPos(DPDict* stop, float pos) { dpDictPutReal(stop, "Pos", pos); }

uint16_t dpTabGetLeader(DPDict* stop) {
    DPObj* v = dpDictValue(stop, "TabLeader");
    return v && v->type == DP_INT ? uint16_t(v->u.i) : 0;
}

void dpTabSetLeader(DPDict* stop, uint16_t code) { dpDictPutInt(stop, "TabLeader", code); }

// ---------------------------------------------------------------------------
// A paragraph's stops

DPArray* dpParaGetTabs(DPDict* para) {
    // The lookup follows the style chain, so the array may belong to a style that other paragraphs
    // share. Code that edits one line's stops goes through tlOwnTabsDict first.
    DPObj* v = dpStyleGetObj(para, "Tabs");
    return v && v->type == DP_ARRAY ? v->u.array : nullptr;
}

int32_t dpParaGetTabInheritsFID(DPDict* para) {
    return dpStyleGetIntDefault(para, "TabInheritsFID", 1);
}

DPDict* dpParaFindTab(DPDict* para, float pos, float tolerance) {
    // Since position 0 never matches, dpParaAddTab at 0 appends a new stop each time instead of
    // retyping one.
    if (!para || pos == 0) return nullptr;
    DPArray* tabs = dpParaGetTabs(para);
    for (int32_t i = 0; i < dpArrayLen(tabs); i++) {
        DPDict* stop = stopAt(tabs, i);
        if (stop && std::fabs(pos - dpTabGetPos(stop)) < tolerance) return stop;
    }
    return nullptr;
}

DPDict* dpParaFindTabByName(DPDict* para, const char* name) {
    if (!para || !name) return nullptr;
    DPArray* tabs = dpParaGetTabs(para);
    for (int32_t i = 0; i < dpArrayLen(tabs); i++)
        if (DPDict* stop = stopAt(tabs, i); dpObjIsName(dpDictValue(stop, "Name"), name))
            return stop;
    return nullptr;
}

DPDict* dpParaGetNextTab(DPDict* para, float pos) {
    if (!para) return nullptr;
    DPArray* tabs = dpParaGetTabs(para);
    if (!tabs) tabs = dpParaGetTabs(dpDocGetDefaultPara(para->doc));
    return tabs ? nextIn(tabs, pos) : nullptr;
}

DPDict* dpParaAddTab(DPDict* para, int type, float pos) {
    if (!para) return nullptr;
    // With a stop at 72, adding at 72.005 only changes that stop's type, and the position passed
    // in is dropped.
    if (DPDict* stop = dpParaFindTab(para, pos, 0.01f)) {
        dpTabSetType(stop, type);
        return stop;
    }
    DPArray* tabs = dpParaGetTabs(para);
    if (!tabs) {
        DPArray* made = dpArrayCreate(para->doc, 0);
        DPObj v;
        if (!made) {
            kvnErrorOr(KVN_ERR_NO_MEMORY);
            return nullptr;
        }
        if (dpDictPutValue(para, "Tabs", dpObjSetArray(made, &v))) return nullptr;
        // The array is read back from the dictionary, so the append below goes to the one later
        // lookups will find.
        if (!(tabs = dpParaGetTabs(para))) return nullptr;
    }
    DPDict* stop = dpDictCreate(para->doc);
    if (!stop) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    dpTabSetType(stop, type);
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = stop;
    // Pos is written before the append, so a failure in either step leaves no stop without a
    // position in the array.
    if (dpDictPutReal(stop, "Pos", pos) || dpArrayAppend(tabs, &v)) return nullptr;
    // The stop is fetched from the array again because dpParaRemoveTab recognises a stop by the
    // pointer stopAt gives.
    return stopAt(tabs, tabs->count - 1);
}

DPDict* dpParaAddNamedTab(DPDict* para, int type, const char* name, float pos) {
    DPDict* stop = dpParaAddTab(para, type, pos);
    // The name goes on whichever stop was answered, so an existing stop within 0.01 of the
    // position is renamed.
    if (stop && name && dpDictPutNameStr(stop, "Name", name)) return nullptr;
    return stop;
}

void dpParaRemoveTab(DPDict* para, DPDict* stop) {
    // A null stop has to be turned away here: stopAt also answers null for an element that is no
    // dictionary, and the comparison below would delete that element.
    DPArray* tabs = stop ? dpParaGetTabs(para) : nullptr;
    for (int32_t i = 0; i < dpArrayLen(tabs); i++)
        if (stopAt(tabs, i) == stop) {
            dpArrayDelete(tabs, i);
            return;
        }
}

void dpTLShiftParaTabs(DPTLine* line, float distance) {
    // The paragraph's own stops move, not those of a style others share.
    if (!dpParaGetTabs(tlGetParaDict(line))) return;
    // Paragraphs without a Tabs array have already returned, so the document's shared default
    // stops are never moved.
    DPArray* tabs = dpParaGetTabs(tlOwnTabsDict(line));
    for (int32_t i = 0; i < dpArrayLen(tabs); i++) {
        DPDict* stop = stopAt(tabs, i);
        // Only the shift leaves the Bullet stop in place; dpTLScaleParaTabs scales it with the
        // others.
        if (!stop || dpObjIsName(dpDictValue(stop, "Name"), "Bullet")) continue;
        dpTabSetPos(stop, dpTabGetPos(stop) + distance);
    }
}

void dpTLScaleParaTabs(DPTLine* line, float scale) {
    if (!dpParaGetTabs(tlGetParaDict(line))) return;
    DPArray* tabs = dpParaGetTabs(tlOwnTabsDict(line));
    for (int32_t i = 0; i < dpArrayLen(tabs); i++)
        if (DPDict* stop = stopAt(tabs, i)) dpTabSetPos(stop, dpTabGetPos(stop) * scale);
}

int dpTLRemoveBulletTab(DPTLine* line) {
    // Looking before asking for the paragraph's own dictionary means a line without a Bullet stop
    // is left untouched.
    if (!dpParaFindTabByName(tlGetParaDict(line), "Bullet")) return 0;
    DPDict* own = tlOwnTabsDict(line);
    if (!own) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The stop is looked up again in the own dictionary: removal goes by identity, and the one
    // found above may sit in a style's array.
    dpParaRemoveTab(own, dpParaFindTabByName(own, "Bullet"));
    return 0;
}

int dpTLSetBulletTab(DPTLine* line, float pos) {
    // The old stop goes first, because adding at a new position appends, and a lookup by name
    // would still find the earlier one.
    if (int rc = dpTLRemoveBulletTab(line)) return rc;
    DPDict* own = tlOwnTabsDict(line);
    if (!own) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpParaAddNamedTab(own, 'L', "Bullet", pos) ? 0 : kvnErrorOr(KVN_ERR_NO_MEMORY);
}

// ---------------------------------------------------------------------------
// Default stops and the tab char

int dpDocCreateDefaultTabs(DPDOC* doc) {
    if (!doc) return 0;
    DPDict* para = dpDictCreate(doc);
    if (!para) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int pos = 72; pos <= 3600; pos += 72)
        if (!dpParaAddTab(para, 'L', float(pos))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Registering again for the same document replaces its entry.
    defaultParas()[doc] = para;
    return 0;
}

DPDict* dpDocGetDefaultPara(const DPDOC* doc) {
    auto it = doc ? defaultParas().find(doc) : defaultParas().end();
    return it == defaultParas().end() ? nullptr : it->second;
}

void dpTabsForgetDoc(const DPDOC* doc) {
    // The key is a bare address, so an entry left behind could be found by a later document
    // allocated at the same place.
    if (doc)
        defaultParas().erase(doc);
    else
        defaultParas().clear();
}

int dpTextMakeTab(DPPage* page, DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!page || !page->doc || !t) return 0;
    // This must run before the char and font are replaced below, since it maps the first character
    // through the object's current font.
    dpTextAddUsedChar(text);
    CharString* chars = t->chars;
    if (!chars || chars->capacity < 1) {
        chars = csalloc(1, page->objectArena);
        if (!chars) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The old entry is carried over whole, so the fields not set below keep their values.
        if (t->chars && t->chars->count) chars->chars[0] = t->chars->chars[0];
        t->chars = chars;
    }
    chars->count = 1;
    chars->chars[0].code = chars->chars[0].code2 = 9;
    chars->chars[0].glyph[0] = 9;
    chars->chars[0].glyph[1] = 0;
    // The edit-control font is made on first need and kept on the document for later tabs.
    if (!page->doc->editFont) page->doc->editFont = dpDocCreateEditControlFont(page->doc);
    if (!page->doc->editFont) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    t->font = page->doc->editFont;
    if (t->attribs) return dpDictPutInt(t->attribs, "Len", 0);
    return 0;
}
