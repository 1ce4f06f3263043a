// The replace-info record, its change list and the in-place replace.
#include "dpd/text/dpreplace.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/dppaint.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflowdrv.h"
#include "dpd/text/dptlstyle.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

// The engine-wide switches a replace sets, put back as found however it
// ends.
struct EngineSwitches {
    // These initialisers read the engine's values when the object is created, so it must be
    // declared before the first dpSet call it should undo. Instances nest: the one in
    // dpTLSelectReplaceText spans those of the inserts it calls.
    uint16_t prevChar = dpGetPrevChar();
    int formEdit = dpGetFormEditMode();
    int replace = dpGetReplaceFlag();
    int translate = dpGetTranslateMode();
    ~EngineSwitches() {
        dpSetPrevChar(prevChar);
        dpSetFormEditMode(formEdit);
        dpSetReplaceFlag(replace);
        dpSetTranslateMode(translate);
    }
};

// A string goes in a char at a time; its paragraph's bidi runs are marked
// once, when it is in, rather than over the whole paragraph per char.
struct OneMarkPerString {
    DPTLine* line;
    // The hold state found here tells an outer holder from an inner one. An inner instance finds a
    // non-zero hold and puts it back, so only the outermost marks the paragraph.
    int held = dpTLHoldEditMarks(1);
    explicit OneMarkPerString(DPTLine* l) : line(l) {}
    OneMarkPerString(const OneMarkPerString&) = delete;
    OneMarkPerString& operator=(const OneMarkPerString&) = delete;
    ~OneMarkPerString() {
        dpTLHoldEditMarks(held);
        // The marking comes after the hold is given back, and only when no outer holder will do it
        // later.
        if (!held && dpDocCanReflow(line->page->doc)) dpTLMarkEditedPara(line);
    }
};

// The paragraph direction of the text: its first strong char.
bool leftToRight(const ichar* text) {
    // Units that are neither right-to-left nor letters are passed over. Null, empty or all-neutral
    // text counts as left-to-right.
    for (; text && *text; text++) {
        if (icisrtl(*text)) return false;
        if (icisalpha(*text)) return true;
    }
    return true;
}

// Control chars such as breaks are told by their font, the document's edit font, and not by their
// code. A line without a page or document has none.
bool isControl(DPTLine* line, DPVisObj* chr) {
    DPDOC* doc = line->page ? line->page->doc : nullptr;
    return doc && dpTextGetFont(chr) == doc->editFont;
}

// A null colour means "leave as it is", while a colour of space DP_CS_NONE asks for the paint to
// be taken away. Callers must keep the two apart.
bool removes(const DPColour* colour) { return colour && colour->space == DP_CS_NONE; }

int paintFill(DPPage* page, DPVisObj* chr, const DPColour* fill) {
    if (removes(fill)) {
        dpVisObjRemoveFill(chr);
        return 0;
    }
    return dpVisObjApplyFillColour(page, chr, fill, 0, 0);
}

int paintStroke(DPPage* page, DPVisObj* chr, const DPColour* stroke) {
    if (removes(stroke)) {
        dpVisObjRemoveStroke(chr);
        return 0;
    }
    return dpVisObjApplyStrokeColour(page, chr, stroke, 0);
}

// The n new chars from `from`: a stroke alone takes the fill's place; a
// fill alone drops the stroke.
int paintNew(DPTLine* line, int32_t from, int32_t n, const DPColour* fill, const DPColour* stroke) {
    if (!fill && !stroke) return 0;
    for (int32_t k = from; k < from + n && k < line->count; k++) {
        DPVisObj* chr = line->chars[k];
        // Breaks stand among the new chars but are not painted, so they get no fill or stroke.
        if (isControl(line, chr)) continue;
        int rc = 0;
        if (!fill) {
            dpVisObjRemoveFill(chr);
            rc = paintStroke(line->page, chr, stroke);
        } else {
            rc = paintFill(line->page, chr, fill);
            if (!rc && stroke) rc = paintStroke(line->page, chr, stroke);
            if (!stroke) dpVisObjRemoveStroke(chr);
        }
        if (rc) return rc;
    }
    return 0;
}

// Offers the new chars to the undo hooks, the recording held once more
// around it.
void journalNew(DPTLine* line, int32_t from, int32_t n) {
    // The chars are recorded even without a selection object; only the hold around them depends on
    // it.
    DPSelect* journal = line->page && line->page->doc ? line->page->doc->selection : nullptr;
    if (journal) dpSelectUndoHold(journal, 1);
    for (int32_t k = from; k < from + n; k++) dpTLRecordCharUndo(line, k);
    if (journal) dpSelectUndoHold(journal, 0);
}

// Takes the n chars inserted from `from` out again (a failed insert leaves
// the line as it found it).
void takeBack(DPTLine* line, int32_t from, int32_t n) {
    // Callers look at the pending error after this returns (dpTLSelectReplaceText does so through
    // kvnErrorOr), so the removals run under a keeper.
    KVNErrorKeeper kept;
    // From the last char down, so that a removal does not shift the indices still to come: from 5
    // with n 3 takes 7, 6, 5.
    for (int32_t k = from + n - 1; k >= from; k--)
        if (k < line->count) dpTLRemoveChar(line, k);
    dpTLComputeBounds(line);
}

// The start of an insert: the line snapshotted, its galley's content
// marked changed, the missing-chars flag cleared.
void beginInsert(DPTLine* line) {
    // The snapshot must be taken before the first char goes in, as it is the state before the
    // edit.
    dpSetCharsMissing(0);
    dpTLSnapShot(line);
    if (line->galley) dpGroupSetContentChanged(line->page, line->galley);
}

// Reads the code point at p and sets *units to the UTF-16 units it takes. A surrogate without its
// partner is returned as it stands, as one unit.
int32_t unitAt(const ichar* p, int* units) {
    *units = 1;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. At the end of the text p[1] is the
    // terminating zero, which fails the range test.
    if (p[0] >= 0xD800 && p[0] < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
        *units = 2;
        return 0x10000 + ((int32_t(p[0]) - 0xD800) << 10) + (int32_t(p[1]) - 0xDC00);
    }
    return p[0];
}

// The point where the char's advance ends.
DPMatrix endOfChar(DPVisObj* chr) {
    // A copy of the matrix is advanced, so the char itself stays where it is.
    DPMatrix m = *dpTextGetMatrix(chr);
    dpTextComputeCharPositions(chr, &m);
    return m;
}

DPTextGroupObj* galleyOf(DPTLine* line) {
    return line && line->galley && dpVisObjIsTextGroup(line->galley)
               ? static_cast<DPTextGroupObj*>(line->galley)
               : nullptr;
}

// Indexed by the two low bits of a font style: 1 is bold, 2 italic, 3 both.
const char* kStyleNames[] = {"Normal", "Bold", "Italic", "Bold Italic"};

// Deletes the chars of the chain's lines that stand outside their galley's
// clip rectangle, or more than half outside it (with the engine's
// delete-text-clips option: text the clip would hide goes). Lines whose
// galley allows clipped text, hidden lines and clips that are no rectangle
// are left alone. 0 or the error of a char delete.
int deleteClippedChars(DPTLine* first) {
    for (DPTLine* l = first; l; l = l->next) {
        if (!l->count || !l->page || dpTLIsHidden(l)) continue;
        DPTextGroupObj* g = galleyOf(l);
        DPObj* allow = g && g->dict ? dpDictGet(g->dict, "AllowClippedText", DP_INT) : nullptr;
        if (allow && allow->u.i != 0) continue;
        // A line outside any galley is judged by the clip of its first char.
        DPVisObj* owner = l->galley ? l->galley : l->chars[0];
        DPRect region;
        if (!dpVisObjGetClipRect(l->page, owner, &region) || rectIsEmpty(&region)) continue;
        // Backwards, so that a delete leaves the indices still to be visited unchanged. The count
        // is tested again in each round because a delete may shorten the line by more than one
        // char.
        for (int32_t i = l->count - 1; i >= 0; i--) {
            if (i >= l->count || isControl(l, l->chars[i])) continue;
            DPRect box = l->chars[i]->bbox;
            rectNormalise(&box);
            DPRect inside;
            const bool meets = rectIntersect(&inside, &box, &region) != 0;
            // A box of area 200 with 80 inside gives 40, so the char goes; with 100 inside it
            // gives 50 and stays. A box without area is never divided by. Spaces and lower codes
            // go only when wholly outside.
            const float area = rectArea(&box);
            const bool halfOut = meets && area > 0 && rectArea(&inside) * 100 / area < 50 &&
                                 dpTextGetUnichar(l->chars[i]) > 0x20;
            if (!meets || halfOut)
                if (int rc = dpTLDeleteChar(l, i)) return rc;
        }
    }
    return 0;
}

// Start, End or Center shift of a one-line replace: the new text moved so
// that its end (End) or middle (Center, none) stands where the old text's
// did, measured along the line's direction.
void shiftByAlign(DPTLSelection* sel, int align, const DPMatrix& oldEnd, const DPMatrix& newEnd) {
    DPTLine* line = nullptr;
    int32_t index = 0;
    dpTLSelectGetStart(sel, &line, &index);
    if (!line || index < 0 || index >= line->count) return;
    // The direction comes from the new end's matrix; everything below is measured in axes turned
    // by this angle, so slanted lines work like level ones.
    const double angle = std::atan2(double(newEnd.b), double(newEnd.a));
    const double c = std::cos(angle), s = std::sin(angle);
    auto along = [&](const DPMatrix& m, double* x, double* y) {
        *x = m.e * c + m.f * s;
        *y = -m.e * s + m.f * c;
    };
    double ox, oy, nx, ny;
    along(oldEnd, &ox, &oy);
    along(newEnd, &nx, &ny);
    // On a level line with the old end at 100 and the new end at 120, dx is -20: End moves the
    // text by -20, Center by -10. This relies on the new text starting where the old one did. The
    // offset across the line, dy, is not halved.
    double dx = ox - nx, dy = oy - ny;
    if (align == 'C' || align == 0) dx /= 2;
    DPMatrix start = *dpTextGetMatrix(line->chars[index]);
    // The shift is turned back into page axes before it is added to the first char's position.
    start.e += float(dx * c - dy * s);
    start.f += float(dx * s + dy * c);
    // The count covers the whole selection, so it is cut to what this line still holds from the
    // index on.
    int32_t n = dpTLSelectGetCharCount(sel);
    if (n > line->count - index) n = line->count - index;
    if (n > 0) dpTLSetCharMatrices(line, index, index + n, &start);
}

}  // namespace

// The record starts zeroed, and zero or null in a field mostly means "no change asked for". The
// reflow mode starts as 0, which is "Text", and the alignment as 0, which shiftByAlign treats like
// Center.
DPReplaceInfo* dpReplaceInfoCreate() {
    auto* info = static_cast<DPReplaceInfo*>(calloc(1, sizeof(DPReplaceInfo)));
    if (!info) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpReplaceInfoCreate");
        return nullptr;
    }
    // 0 would ask for the normal style, so "leave the style alone" needs a value of its own.
    info->fontStyle = -1;
    info->changes = kvnBufferCreateX(__FILE__, __LINE__);
    if (!info->changes) {
        free(info);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpReplaceInfoCreate");
        return nullptr;
    }
    return info;
}

// Frees the change list and the fitting data only. The text, styled chars, font and colours the
// record points to are not released here and stay with whoever set them.
void dpReplaceInfoFree(DPReplaceInfo* info) {
    if (!info) return;
    kvnBufferFree(info->changes);
    free(info->fitting);
    free(info);
}

// ---------------------------------------------------------------------------
// Change list

namespace {

// Entries are copied byte for byte into one packed buffer, so DPReplaceEntry has to stay a plain
// record without owned members.
int appendEntry(DPReplaceInfo* info, const DPReplaceEntry& entry) {
    if (kvnBufferAddData(info->changes, &entry, sizeof entry)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

}  // namespace

// The selection is stored by value: moving the caller's selection later leaves the entry alone,
// though both still point to the same lines and chars. Missing arguments give 0 as success does,
// with nothing added.
int dpReplaceInfoAddSelection(DPReplaceInfo* info, const DPTLSelection* sel) {
    if (!info || !info->changes || !sel) return 0;
    DPReplaceEntry e{};
    e.kind = DP_CHANGE_TEXT;
    e.marker = -1;
    e.selection = *sel;
    return appendEntry(info, e);
}

// Only the two link pointers are stored, not what they point to, so the link must outlive the
// entry.
int dpReplaceInfoAddObject(DPReplaceInfo* info, DPDict* linkDict, void* linkItem, int32_t pageIndex,
                           int32_t linkIndex) {
    if (!info || !info->changes) return 0;
    DPReplaceEntry e{};
    e.kind = DP_CHANGE_LINK;
    e.pageIndex = pageIndex;
    e.linkIndex = linkIndex;
    e.linkDict = linkDict;
    e.linkItem = linkItem;
    return appendEntry(info, e);
}

int dpReplaceInfoAddText(DPReplaceInfo* info, const char* name) {
    if (!info || !info->changes || !name) return 0;
    DPReplaceEntry e{};
    e.kind = DP_CHANGE_KEY;
    // The entry starts zeroed and its last byte is never written, so a longer name is cut and
    // still terminated.
    strncpy(e.name, name, sizeof e.name - 1);
    return appendEntry(info, e);
}

int32_t dpReplaceInfoGetCount(const DPReplaceInfo* info) {
    if (!info || !info->changes) return 0;
    return int32_t(kvnBufferGetLength(info->changes) / sizeof(DPReplaceEntry));
}

// The pointer goes into the list's own buffer, so do not keep it over a later add or clear, which
// may move or drop the data. A null record has count 0 and gives null for any n.
DPReplaceEntry* dpReplaceInfoGetEntry(DPReplaceInfo* info, int32_t n) {
    if (n < 0 || n >= dpReplaceInfoGetCount(info)) return nullptr;
    return static_cast<DPReplaceEntry*>(kvnBufferGetData(info->changes)) + n;
}

// Empties the list but keeps its buffer, so the record can be used for another replace.
void dpReplaceInfoClear(DPReplaceInfo* info) {
    if (info && info->changes) kvnBufferReset(info->changes);
}

// ---------------------------------------------------------------------------
// Mode names

int dpReflowModeFromName(const DPName* name) {
    // Names are compared by pointer, which works because equal names are one shared object. A null
    // or unknown name gives 2, not the zero a new record starts with.
    if (name && name == dpNameCreate("Line")) return 1;
    if (name && name == dpNameCreate("Text")) return 0;
    return 2;
}

int dpTextCaseFromName(const DPName* name) {
    // Mind the numbers: upper case is 1 and lower case 2; anything else leaves the case alone with
    // 0.
    if (name && name == dpNameCreate("Lower")) return 2;
    if (name && name == dpNameCreate("Upper")) return 1;
    return 0;
}

int dpEditTypeFromName(const DPName* name, int defaultType) {
    if (name && name == dpNameCreate("Single")) return 0;
    if (name && name == dpNameCreate("Multiple")) return 1;
    return defaultType;
}

void dpReplaceInfoSetModes(DPTLSelection* sel, DPReplaceInfo* info) {
    if (!sel || !info || !sel->start) return;
    DPTextObj* t = dpVisObjAsText(sel->start);
    // The first selected text object decides: without attributes on it the record keeps its modes,
    // even if later chars have some.
    if (!t || !t->attribs) return;
    DPObj* mode = dpTLSelectGetCommonAttr(sel, "ReflowMode");
    // Each mode is overwritten only when the attribute is common to the selection and is a name,
    // so values set before survive otherwise.
    if (mode && mode->type == DP_NAME) info->reflowMode = dpReflowModeFromName(mode->u.name);
    DPObj* align = dpTLSelectGetCommonAttr(sel, "Align");
    if (align && align->type == DP_NAME)
        info->align = dpStyleAlignFromName(dpNameGetStr(align->u.name));
}

// ---------------------------------------------------------------------------
// Inserting

int32_t dpTLInsertString(DPTLine* line, int32_t index, const ichar* text, DPFont* font,
                         const DPColour* fill, const DPColour* stroke, float size) {
    if (!line || !line->page) return -1;
    DPPage* page = line->page;
    // An index out of range is moved to the nearer end of the line and is no error.
    if (index < 0) index = 0;
    if (index > line->count) index = line->count;
    // The switches are declared before the marks, so on return the marks are released first, while
    // the form-edit mode set below is still on.
    EngineSwitches switches;
    OneMarkPerString marks(line);
    beginInsert(line);
    dpSetFormEditMode(1);
    // Text whose first strong char is right-to-left goes in with the replace flag off; the
    // switches object turns it back on if it was set.
    if (!leftToRight(text)) dpSetReplaceFlag(0);
    int32_t at = index, total = 0;
    int rc = 0;
    for (const ichar* p = text; p && *p;) {
        int units = 1;
        int32_t u = unitAt(p, &units);
        p += units;
        // One code point need not add exactly one char. The growth of the line tells how many to
        // journal, paint and step over.
        const int32_t before = line->count;
        if ((rc = dpTLInsertChar(line, at, u, font, fill, stroke, size))) break;
        const int32_t c = line->count - before;
        journalNew(line, at, c);
        // Chars that went in but could not be painted are counted before the loop ends, so that
        // takeBack removes them too.
        if ((rc = paintNew(line, at, c, fill, stroke))) {
            at += c, total += c;
            break;
        }
        at += c, total += c;
    }
    // All or nothing: on any failure the chars of the whole string come out again and the caller
    // sees -1. The page is marked modified only after success.
    if (rc) {
        takeBack(line, index, total);
        return -1;
    }
    dpPageSetModified(page);
    return total;
}

namespace {

// With several flags set the first match wins, in the order start, center, end, justify. No flag
// gives "Start".
const char* paraAlignName(uint16_t flags) {
    if (flags & DP_RCHAR_START) return "Start";
    if (flags & DP_RCHAR_CENTER) return "Center";
    if (flags & DP_RCHAR_END) return "End";
    if (flags & DP_RCHAR_JUSTIFY) return "Justify";
    return "Start";
}

// The styled char's look given to the c new chars at `at`.
int styleNew(DPTLine* line, int32_t at, int32_t c, const DPReplaceChar& rc) {
    if (c <= 0 || at + c > line->count) return 0;
    // Code 10 is a paragraph break. It has no look of its own and carries the paragraph's
    // alignment instead, stored in the break's own dictionary if it has one, else in that of the
    // line's paragraph.
    if (rc.code == 10) {
        DPObj* props = dpVisObjGetPropsObj(line->chars[at]);
        DPDict* para = props && props->type == DP_DICT ? props->u.dict : nullptr;
        if (!para) para = dpTLGetParaDict(line, nullptr);
        if (!para) return 0;
        DPObj name;
        dpObjSetName(paraAlignName(rc.flags), &name);
        return dpDictPutValue(para, "TextAlign", &name);
    }
    DPTLSelection* sel = dpTLCreateSelection(line, line->chars[at], line->chars[at + c - 1]);
    if (!sel) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(sel); };
    const struct {
        int kind;
        uint16_t flag;
    } decorations[] = {{0, DP_RCHAR_UNDERLINE}, {1, DP_RCHAR_STRIKE}};
    for (const auto& d : decorations) {
        auto* decor = static_cast<DPDecoration*>(dpVisObjAsText(line->chars[at])->decoration);
        const bool has = dpDecorationGetType(decor, d.kind) != 0;
        // A new char may come in already decorated. The call is made to add a wanted decoration or
        // to take an unwanted one off, and skipped when neither the flag nor a decoration is
        // there.
        if ((rc.flags & d.flag) || has)
            if (int e = dpTLSelectSetDecoration(sel, d.kind, (rc.flags & d.flag) != 0)) return e;
    }
    int ok = 1;
    // The 3 covers both style bits, so a char without a bold or italic flag is also set back to
    // normal.
    if (int e = dpTLSelectSetStyleFlags(line->page->doc, sel, 3,
                                        rc.flags & (DP_RCHAR_BOLD | DP_RCHAR_ITALIC), &ok))
        return e;
    const float rise = dpVisObjAsText(line->chars[at])->rise;
    // Mode 1 raises, -1 lowers, 0 puts the char back on the baseline, and 2 means it already
    // stands as wanted. A wanted rise of 3 on a char with rise 0 gives 1; on a char already raised
    // it gives 2, so it is not raised twice.
    int mode = 0;
    if (rc.rise > 0 || (rc.flags & DP_RCHAR_SUPERSCRIPT))
        mode = rise > 0 ? 2 : 1;
    else if (rc.rise < 0 || (rc.flags & DP_RCHAR_SUBSCRIPT))
        mode = rise < 0 ? 2 : -1;
    return mode == 2 ? 0 : dpTLSelectApplySuperScript(sel, mode);
}

// The codes of the styled chars up to the code-0 entry.
std::u16string styledCodes(const DPReplaceChar* chars) {
    // Needed only to judge the direction of the whole text; the insert itself walks the entries.
    std::u16string s;
    for (const DPReplaceChar* c = chars; c && c->code; c++) s += char16_t(c->code);
    return s;
}

}  // namespace

// The styled counterpart of dpTLInsertString, with the same result: chars added, or -1 with the
// line put back. Font, colours, size and decorations come from each entry, and the entry with code
// 0 ends the list.
int32_t dpTLReplaceTextAligned(DPTLine* line, int32_t index, const DPReplaceChar* chars) {
    if (!line || !line->page) return -1;
    if (index < 0) index = 0;
    if (index > line->count) index = line->count;
    EngineSwitches switches;
    OneMarkPerString marks(line);
    beginInsert(line);
    const std::u16string codes = styledCodes(chars);
    if (!codes.empty() && !leftToRight(reinterpret_cast<const ichar*>(codes.c_str())))
        dpSetReplaceFlag(0);
    int32_t at = index, total = 0;
    int rc = 0;
    for (const DPReplaceChar* e = chars; e && e->code; e++) {
        const int32_t before = line->count;
        // A break takes only a size; font and colours are left out because it is not painted.
        if (e->code == 10)
            rc = dpTLInsertChar(line, at, 10, nullptr, nullptr, nullptr, e->size);
        else
            rc = dpTLInsertChar(line, at, e->code, e->font, &e->fill,
                                e->hasStroke ? &e->stroke : nullptr, e->size);
        if (rc) break;
        const int32_t c = line->count - before;
        journalNew(line, at, c);
        rc = styleNew(line, at, c, *e);
        // Counted before the styling result is looked at, so that takeBack also removes chars
        // whose styling failed.
        at += c, total += c;
        if (rc) break;
    }
    if (rc) {
        takeBack(line, index, total);
        return -1;
    }
    dpPageSetModified(line->page);
    return total;
}

// ---------------------------------------------------------------------------
// The replace

namespace {

// What the attribute change did: a change counted, and the family's
// missing face kept for the end.
struct AttrResult {
    bool changed = false;
    bool familyMissing = false;
};

// A line outside a galley has nothing to mark.
void markFontsChanged(DPTLine* line) {
    if (DPTextGroupObj* g = galleyOf(line)) g->fontsChanged = 1;
}

// Applies size, then font or family, then style, then colours. The first hard error ends it with
// the earlier steps still in place, which is why out->changed is set step by step and the caller
// reads it even after an error.
int changeAttributes(DPTLSelection* sel, DPReplaceInfo* info, DPTLine* line, AttrResult* out) {
    DPDOC* doc = line->page ? line->page->doc : nullptr;
    if (info->fontSize != 0) {
        if (int rc = dpTLSelectSetFontSize(sel, info->fontSize)) return rc;
        out->changed = true;
    }
    // A family name wins over a font: with both given, info->font is not applied but overwritten
    // by the font the family request chose.
    const bool family = info->fontFamily && *info->fontFamily;
    if (!family && info->font) {
        // Tested before anything is set, so a font lacking some of the chars leaves the
        // selection's font as it was.
        if (!dpTLSelectCheckFont(sel, info->font))
            return KVN_FAIL(DP_ERR_CHARS_UNAVAILABLE,
                            "Some of the characters are unavailable in the target font");
        int changed = 0;
        if (int rc = dpTLSelectSetFont(sel, info->font, 0, 0, &changed)) return rc;
        if (changed) {
            out->changed = true;
            markFontsChanged(line);
            dpDocNoteOffDiscFont(doc, info->font, info->fontListEntry);
        }
    } else if (family) {
        DPTLFamilyRequest request{nullptr, info->fontFamily};
        int changed = 0;
        int rc = dpTLSelectSetFontFamily(sel, &request, 0, &changed);
        if (request.chosen) info->font = request.chosen;
        if (changed) {
            out->changed = true;
            markFontsChanged(line);
        }
        // A missing face does not stop the replace: style and colours are still applied, and
        // dpTLSelectReplaceText reports it at its end.
        if (rc == KVN_ERR_NOT_EXIST)
            out->familyMissing = true;
        else if (rc)
            return rc;
    }
    if (info->fontStyle != -1) {
        int ok = 1;
        const int style = info->fontStyle & 3;
        if (int rc = dpTLSelectSetStyleFlags(doc, sel, 3, style, &ok)) return rc;
        if (!ok)
            return KVN_FAIL(KVN_ERR_NOT_EXIST,
                            "Some of the characters are unavailable in the target font weight: %s",
                            kStyleNames[style]);
        out->changed = true;
        markFontsChanged(line);
    }
    int rc = 0;
    // A fill colour of space DP_CS_NONE and the removeFill switch lead to the same call. The
    // stroke below works alike.
    if (info->removeFill)
        rc = dpTLSelectResetColour(sel);
    else if (removes(info->fillColour))
        rc = dpTLSelectResetColour(sel);
    else if (info->fillColour)
        rc = dpTLSelectSetColour(sel, info->fillColour, 0);
    if (rc) return rc;
    if (info->removeStroke || removes(info->strokeColour))
        rc = dpTLSelectRemoveStrokeColour(sel);
    else if (info->strokeColour)
        rc = dpTLSelectSetStrokeColour(sel, info->strokeColour, 0);
    return rc;
}

}  // namespace

// With text or styled chars the new chars go in behind the old ones, then the old are deleted;
// otherwise only attributes change. Both ways then share the spacing, alignment and change-list
// steps. On success after a text replace, the caller's selection covers the new text. A null
// selection or record gives 0.
int dpTLSelectReplaceText(DPTLSelection* sel, DPReplaceInfo* info) {
    if (!sel || !info) return 0;
    EngineSwitches switches;
    DPTLine* first = dpTLGetFirst(sel->tline);
    // The relayout may move chars between lines, so it has to come before any line or index is
    // read from the selection.
    if (dpGetMinimiseReflow() && first && first->galley) dpGalleyRelayout(first->galley);

    DPTLine *t0 = nullptr, *t1 = nullptr;
    int32_t i0 = 0, i1 = 0;
    dpTLSelectGetStart(sel, &t0, &i0);
    if (!t0) return KVN_FAIL(KVN_ERR_RANGE, "Cannot find the text to replace");
    // The new text goes in right after the last selected char, in that
    // char's own line: the position after a line's last char is the next
    // line's start, where the new word would stand over the next line's
    // first word; at the chain's end there is no position after it at all.
    DPTLine* endLine = nullptr;
    int32_t endAt = 0;
    if (sel->end && sel->start) endLine = dpTLFindChar(t0, sel->end, &endAt);
    if (endLine) {
        t1 = endLine;
        // From here on i1 is the insert position, one past the last selected char, not that char's
        // index.
        i1 = endAt + 1;
    } else if (!dpTLSelectGetEnd(sel, &t1, &i1)) {
        if (!t1) return KVN_FAIL(KVN_ERR_RANGE, "Cannot find the text to replace");
        i1++;
    }
    const int32_t n = dpTLSelectGetCharCount(sel);
    // Measured while the old text is still there. The averages become the new text's spacing
    // unless the record sets its own.
    float avgChar = 0, avgWord = 0;
    if (int rc = dpTLSelectGetMetrics(sel, &avgChar, &avgWord, nullptr, nullptr)) return rc;
    // The range test also guarantees that the char at i1 - 1 exists, which the old end below is
    // read from.
    const bool oneLine = t0 == t1 && i1 > 0 && i1 <= t1->count;
    // New text on one line that stays put goes in as on a left-to-right
    // line: a line whose right-to-left runs stand in display order is
    // edited as laid out in reading order and put back after.
    const int bidiLayout = oneLine && info->reflowMode == 0 && (info->text || info->styledChars)
                               ? dpTLBidiLayoutOf(t1)
                               : -1;
    // While this is set, the exit guard puts the display order back on an early return. The normal
    // path does it further down and clears the flag, so it happens once.
    bool inReading = bidiLayout >= 0;
    if (inReading) dpTLBidiLineLayout(t1, bidiLayout, 1);
    KVN_ON_EXIT {
        if (inReading) dpTLBidiLineLayout(t1, bidiLayout, 0);
    };
    DPMatrix oldEnd{};
    // Read now, because the char it belongs to is deleted before the alignment needs it.
    if (oneLine) oldEnd = endOfChar(t1->chars[i1 - 1]);

    bool changed = false, respace = false;
    AttrResult attrs;
    if (info->text || info->styledChars) {
        // The insert knows only colours, so a wanted removal is passed on as a colour without a
        // space. This changes the caller's colour object.
        if (info->removeFill && info->fillColour) info->fillColour->space = DP_CS_NONE;
        if (info->removeStroke && info->strokeColour) info->strokeColour->space = DP_CS_NONE;
        // A tight end char would hand its squeeze on to the new text.
        if (DPTextObj* e = dpVisObjAsText(sel->end); e && e->charSpacing < -0.06f)
            e->charSpacing = -0.06f;
        DPTLine* pl = nullptr;
        int32_t pi = 0;
        // The char before the selection is given to the engine for the insert. A space stands in
        // at the chain's start and for codes that do not fit 16 bits.
        int prev = dpTLResolveCharPos(&pl, &pi, t0, i0) ? dpTLGetUnichar(pl, pi) : 32;
        dpSetPrevChar(uint16_t(prev > 0 && prev < 0x10000 ? prev : 32));
        const int32_t inserted =
            info->styledChars ? dpTLReplaceTextAligned(t1, i1, info->styledChars)
                              : dpTLInsertString(t1, i1, info->text, info->font, info->fillColour,
                                                 info->strokeColour, info->fontSize);
        dpSetPrevChar(0);
        if (inserted < 0) return kvnErrorOr(KVN_ERR_INTERNAL);
        // The object is kept, not its index, because deleting the old text shifts the line. With
        // old chars at 3 to 5 the new text goes in at 6 and ends up at 3.
        DPVisObj* firstNew = inserted > 0 ? t1->chars[i1] : nullptr;
        if (int rc = dpTLSelectDelete(sel)) {
            // The old text stays alone: the new chars come out again.
            int32_t at = 0;
            if (DPTLine* l = firstNew ? dpTLFindChar(t1, firstNew, &at) : nullptr)
                takeBack(l, at, inserted);
            return rc;
        }
        if (firstNew) {
            int32_t at = 0;
            DPTLine* l = dpTLFindChar(t1, firstNew, &at);
            if (!l) return KVN_FAIL(KVN_ERR_RANGE, "Cannot find the replaced text");
            dpTLSelectSetRange(sel, l, at, inserted);
            dpDocNoteOffDiscFont(l->page ? l->page->doc : nullptr, dpTextGetFont(firstNew),
                                 nullptr);
            // Set only when chars went in; a replace by empty text leaves nothing to space or
            // align.
            respace = true;
        } else {
            // Nothing new: the selection collapses to the first char of its
            // line, or of the next line that still has chars.
            DPTLine* l = t0->count ? t0 : dpTLGetNextNonEmpty(t0);
            dpTLSelectSetRange(sel, l ? l : dpTLGetFirst(t0), 0, 0);
        }
        changed = true;
    } else {
        int rc = changeAttributes(sel, info, t0, &attrs);
        changed = attrs.changed;
        if (rc) {
            // Changes made before the error stay, so the record has to say so although the call
            // fails.
            if (changed) info->changed = 1;
            return rc;
        }
        // Spacing is redone only when a size, font or style change may have altered the widths.
        respace = n >= 1 && attrs.changed;
    }

    if (respace) {
        int rc = dpTLSelectSetCharSpace(sel, info->reflowMode,
                                        info->charSpacingSet ? info->charSpacing : avgChar);
        if (!rc && info->horizScaleSet) rc = dpTLSelectSetHorizScale(sel, info->horizScale);
        if (!rc)
            rc = dpTLSelectSetWordSpace(sel, info->reflowMode,
                                        info->wordSpacingSet ? info->wordSpacing : avgWord);
        // The text has already been replaced or altered here and is not put back, so the change is
        // noted before the error is returned.
        if (rc) {
            info->changed = 1;
            return rc;
        }
        // An identity matrix to start with; the position update runs after all spacing is set and
        // leaves in it the end that shiftByAlign compares with the old one.
        DPMatrix newEnd{};
        newEnd.a = 1, newEnd.d = 1;
        dpTLSelectUpdatePositions(sel, &newEnd);
        // With 'L' the start stays in place and there is nothing to shift.
        if (oneLine && info->reflowMode == 0 && info->align != 'L')
            shiftByAlign(sel, info->align, oldEnd, newEnd);
    }
    // The display order has to be back before the line's spacing is computed and its range is
    // noted.
    if (inReading) {
        dpTLBidiLineLayout(t1, bidiLayout, 0);
        inReading = false;
    }
    if (oneLine && info->reflowMode == 0) {
        DPTLine* line = nullptr;
        int32_t index = 0;
        // The line is looked up again, since the selection was set anew after the delete.
        dpTLSelectGetStart(sel, &line, &index);
        if (line) dpTLComputeSpacing(line);
    }
    if (changed) info->changed = 1;
    if (info->text || info->styledChars) {
        // Right-to-left paragraphs of the new text are set from the right.
        DPTLine *from = nullptr, *to = nullptr;
        int32_t at = 0;
        dpTLSelectGetStart(sel, &from, &at);
        dpTLSelectGetEnd(sel, &to, &at);
        if (int rc = dpTLFlipBidiIndentsOver(from, to)) return rc;
    }
    // Noted only now, when the selection holds its final range.
    if (int rc = dpReplaceInfoAddSelection(info, sel)) return rc;
    if (dpGetDeleteTextClips() && first && dpTLChainHasClippedText(first))
        if (int rc = deleteClippedChars(first)) return rc;
    // Reported last, so that the other changes, the changed mark and the list entry are already in
    // place when the caller sees this error.
    if (attrs.familyMissing)
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Font Family '%s' not available", info->fontFamily);
    return 0;
}

// ---------------------------------------------------------------------------
// A paragraph's text by its Para id

int dpPageEditParaText(DPPage* page, const char* text, const char* paraId, int align) {
    // Finds the paragraph's dictionary by id, then its first line on the page, swaps the text
    // while keeping the paragraph's break, sets the alignment and reflows.
    if (!page || !text || !paraId)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "empty values in edit text call");
    kvnErrorClear();  // the look-up's own error is the answer
    DPObj* found = dpPageGetResource(page, "Para", paraId);
    if (found && found->type != DP_DICT)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Paragraph dictionary expected");
    DPDict* para = found ? found->u.dict : nullptr;
    int32_t count = 0;
    DPVisObj** galleys = dpPageGetGalleys(page, &count);
    KVN_ON_EXIT { free(galleys); };
    // A page whose structure was never saved names its paragraphs as they
    // are asked for: the id is the name its lines' paragraph is given.
    for (int32_t g = 0; g < count && !para; g++)
        for (DPTLine* l = dpGalleyGetTLine(galleys[g]); l && l->galley == galleys[g] && !para;
             l = l->next) {
            // Asking for a line's paragraph name also gives it one if it had none, so this search
            // can name paragraphs it passes.
            const char* name = dpPageFindParaOfTLine(page, l);
            if (name && strcmp(name, paraId) == 0) para = dpTLGetParaDict(l, nullptr);
        }
    if (!para) {
        // An error left by the resource look-up or the naming goes first; the plain "not found" is
        // for when there is none.
        if (int rc = kvnErrorCode()) return rc;
        return KVN_FAIL(KVN_ERR_MISSING_KEY, "Paragraph %s not found", paraId);
    }
    kvnErrorClear();  // found by the name the page's paragraph was given
    if (!galleys) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No Galleys on page");
    DPTLine* target = nullptr;
    for (int32_t g = 0; g < count && !target; g++)
        for (DPTLine* l = dpGalleyGetTLine(galleys[g]); l && l->galley == galleys[g]; l = l->next)
            if (dpTLGetParaDict(l, nullptr) == para) {
                target = dpTLGetParaStart(l);
                break;
            }
    if (!target) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "unable to locate paragraph on page");
    // Overset text is dealt with before the paragraph is selected, as this may change the lines
    // the selection would refer to.
    if (dpTLChainHandleOverset(target)) return kvnErrorOr(KVN_ERR_INTERNAL);
    DPTLSelection* sel = dpTLSelectPara(target);
    if (!sel) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { free(sel); };
    DPTLine *startLine = nullptr, *endLine = nullptr;
    int32_t startIndex = 0, endIndex = 0;
    if (!dpTLSelectFindEnds(sel, &startLine, &startIndex, &endLine, &endIndex))
        return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    float size = 0;
    // Font and size are taken from the old first char while it still exists; the new text is set
    // in them.
    DPFont* font = dpTLGetInsertFont(startLine, startIndex, nullptr, &size);
    // The paragraph's break stays: the text deleted ends before it.
    DPTLine* before = nullptr;
    int32_t at = 0;
    // A paragraph holding only its break has no text to delete, so oldEnd stays null and the new
    // text just goes in before the break.
    const bool onlyBreak = startLine == endLine && startIndex == endIndex;
    DPVisObj* oldStart = sel->start;
    DPVisObj* oldEnd = nullptr;
    if (!onlyBreak && dpTLResolveCharPos(&before, &at, endLine, endIndex))
        oldEnd = before->chars[at];
    ichar* utf16 = utf8toistrAlloc(text);
    if (!utf16) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(utf16); };
    // The new text goes in before the old is deleted: an insert that fails
    // takes its own chars back and leaves the paragraph as it was.
    const int32_t inserted = dpTLInsertString(startLine, 0, utf16, font, nullptr, nullptr, size);
    if (inserted < 0) return kvnErrorOr(KVN_ERR_INTERNAL);
    // The insert has shifted the old text's indices, but its first and last chars are still known
    // as objects, so the range is built from those.
    if (oldEnd) {
        DPTLSelection* old = dpTLCreateSelection(startLine, oldStart, oldEnd);
        if (!old) {
            takeBack(startLine, 0, inserted);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        int rc = dpTLSelectDelete(old);
        free(old);
        // The new text comes out again, so the paragraph does not end up with both texts.
        if (rc) {
            takeBack(startLine, 0, inserted);
            return rc;
        }
    }
    // Set after the text is in place; a failure from here on leaves the new text standing.
    DPObj name;
    dpObjSetName(dpStyleAlignToName(align), &name);
    if (int rc = dpTLSetParaAttr(startLine, "TextAlign", &name)) return rc;
    dpTLMarkForReflow(startLine);
    return dpTLReflow(startLine);
}

// ---------------------------------------------------------------------------
// Fonts noted

int dpDocNoteOffDiscFont(DPDOC* doc, DPFont* font, void* entry) {
    // Only fonts whose dictionary has an "OffDisc" entry matter. This function returns 0 in every
    // case, so callers need not test it.
    if (!doc || !font || !font->dict || !dpDictRawValue(font->dict, "OffDisc")) return 0;
    KVNErrorKeeper kept;
    auto* e = static_cast<DPFontListEntry*>(entry);
    // Without a list entry from the caller, the installed font list is searched for this very
    // font; a font not found there is not noted.
    if (!e) {
        int32_t count = 0;
        DPFontList* installed = dpFontFindInstalledList(doc, &count);
        for (int32_t k = 0; installed && k < count && !e; k++)
            if (installed[k].font == font) e = &installed[k];
        if (!e) return 0;
    }
    int32_t count = 0;
    DPFontList* own = dpDocGetFontList(doc, &count);
    // A font of the same name under another dictionary means the document already lists it, so it
    // is not noted as recently added.
    for (int32_t k = 0; own && k < count; k++)
        if (own[k].fontDict != font->dict && dpFontNamesMatch(own[k].name, e->name)) return 0;
    if (ichar* name = utf8toistrAlloc(e->name)) {
        dpDocAddRecentlyAddedFontName(doc, name);
        free(name);
    }
    return 0;
}
