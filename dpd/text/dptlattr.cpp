// Character attributes of text lines: the walk and stamp the setters
// share, size, spacing, scale, rise, superscript, decorations, colours,
// the edit stamp, attribute and property entries and the visibility of
// control characters. Fonts: dptlattr_font.cpp.
#include "dpd/text/dptlattr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptlattrpriv.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

// Rises and sizes closer than this count as equal.
constexpr float kRiseTolerance = 5e-4f;
// A raised neighbour further in size than this from the wanted size is not
// taken as the model.
constexpr float kBestMatchLimit = 1.4f;
// Starting distance for the search in superModel, far above real size differences, so that the
// first suitable neighbour replaces it. While it still stands, the best-match limit rejects the
// result.
constexpr float kNoDistance = 1000000.f;

// Setters call this for each line they touch. The reflow mark belongs to the line and the modified
// mark to its page, and a line without a page gets just the first.
void markLine(DPTLine* line) {
    if (!line) return;
    dpTLMarkForReflow(line);
    if (line->page) dpPageSetModified(line->page);
}

float sizeOf(DPVisObj* chr) { return dpTextGetFontSize(chr); }

// The absolute rise (page units) and its setter, the stored rise being a
// share of the size.
float absRise(DPTextObj* t) { return t->rise * t->textSize; }
// The stored rise is a share of the current size, so a caller that also changes the size must set
// the size first. A rise of 6 at size 7.5 is stored as 0.8; set before the size drops from 12, it
// would be stored as 0.5. A size of zero or less leaves the rise alone and avoids the division.
void setAbsRise(DPTextObj* t, float rise) {
    if (t->textSize > 0) t->rise = rise / t->textSize;
}

// The mark is an integer property on the char, 1 or -1 once set and 0 when absent, so superscript
// and subscript both count here. The rise itself is not looked at.
bool isSuper(DPVisObj* chr) { return dpVisObjGetIntPropDef(chr, "SuperScript", 0) != 0; }

// Relays the selection out and answers 0: the setters whose Part result is
// fixed.
int relayout(DPTLSelection* sel) {
    dpTLSelectRelayout(sel);
    return 0;
}

// The char before / after the char in the chain (lines without chars
// passed over); none at the chain's ends.
DPVisObj* charBefore(DPTLine** line, int32_t* index) {
    // Line and index are moved in place to the char found, so repeated calls walk back through the
    // chain. From index 0 the walk goes to the previous line's last char, index 4 if it holds
    // five. At the chain's start both stay as they were.
    for (DPTLine* l = *line; l; l = l->prev) {
        int32_t i = l == *line ? *index - 1 : l->count - 1;
        if (i >= 0 && i < l->count) {
            *line = l, *index = i;
            return l->chars[i];
        }
    }
    return nullptr;
}
DPVisObj* charAfter(DPTLine** line, int32_t* index) {
    // The mirror of charBefore: past the last char of a line it goes on at index 0 of the next
    // line that has chars.
    for (DPTLine* l = *line; l; l = l->next) {
        int32_t i = l == *line ? *index + 1 : 0;
        if (i < l->count) {
            *line = l, *index = i;
            return l->chars[i];
        }
    }
    return nullptr;
}

// The index of the char in the line (it is there when collected), else -1.
int32_t indexIn(DPTLine* line, DPVisObj* chr) {
    for (int32_t i = 0; line && i < line->count; i++)
        if (line->chars[i] == chr) return i;
    return -1;
}

// Whether the sign of the rise is the one wanted (mode 1 up, -1 down).
bool riseWanted(DPTextObj* t, int mode) {
    // A missing text record, or a rise within the tolerance of zero, counts as not raised in
    // either direction.
    if (!t || std::fabs(t->rise) < kRiseTolerance) return false;
    return mode > 0 ? t->rise > 0 : t->rise < 0;
}

// The raised char a new superscript (subscript) takes its size and rise
// from: the char before it when raised that way, else the raised char
// nearest in size to `target` (before it first, then after it), within the
// best-match limit; none.
DPVisObj* superModel(DPTLine* line, int32_t index, int mode, float target) {
    DPTLine* l = line;
    int32_t i = index;
    DPVisObj* before = charBefore(&l, &i);
    // The direct neighbour is taken whatever its size, since the best-match limit applies to the
    // wider search alone. This lets a run of new superscripts copy its first char one after
    // another.
    if (before && riseWanted(dpVisObjAsText(before), mode)) return before;
    DPVisObj* best = nullptr;
    float distance = kNoDistance;
    bool exact = false;
    auto consider = [&](DPVisObj* c) {
        DPTextObj* t = dpVisObjAsText(c);
        if (!riseWanted(t, mode)) return;
        float d = std::fabs(t->textSize - target);
        // The strict comparison keeps the earlier candidate on a tie, so chars before the start
        // win over chars after it. With a target of 7.5, raised chars of sizes 10 and 7 lie 2.5
        // and 0.5 away, and the 7 is chosen.
        if (d < distance) best = c, distance = d;
        exact = d < kRiseTolerance;
    };
    for (DPVisObj* c = before; c && !exact; c = charBefore(&l, &i)) consider(c);
    // The backward walk moved the line and index, so they are put back before the forward search.
    l = line, i = index;
    for (DPVisObj* c = charAfter(&l, &i); c && !exact; c = charAfter(&l, &i)) consider(c);
    // A lone candidate of size 9 for a target of 7.5 is 1.5 away, which is over the limit, so the
    // caller falls back to its computed size and rise.
    return best && distance < kBestMatchLimit ? best : nullptr;
}

void setSize(DPVisObj* chr, float size) {
    // Chars without a positive size are left alone, and so is a request for a size that is not
    // positive.
    if (sizeOf(chr) > 0 && size > 0) dpTextSetFontSize(chr, size);
}

// Empty values remove an attribute: none, null, an empty name or string, a
// numeric or boolean 0.
bool isEmptyValue(const DPObj* v) {
    // The callers that remove an attribute rely on this answer. Types not named in the switch,
    // such as arrays and dictionaries, count as values even when they hold nothing.
    if (!v) return true;
    switch (v->type) {
    case DP_NULL: return true;
    case DP_NAME: {
        const char* n = dpNameGetStr(v->u.name);
        return !n || !n[0];
    }
    case DP_STRING: {
        uint64_t length = 0;
        dpObjGetString(v, &length);
        return length == 0;
    }
    case DP_REAL: return v->u.r == 0;
    case DP_BOOL:
    case DP_INT: return v->u.i == 0;
    default: return false;
    }
}

// Sets or removes the decoration kind on one char. The record may be shared
// with chars outside the selection, so it is copied before it changes.
int setDecoration(DPPage* page, DPVisObj* chr, int kind, int on) {
    DPTextObj* t = dpVisObjAsText(chr);
    if (!t || !page) return 0;
    auto* old = static_cast<DPDecoration*>(t->decoration);
    DPDecoration* d =
        old ? dpDecorationCopy(page->objectArena, old) : dpDecorationCreate(page->objectArena);
    if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The kind is the index into the record's entries, 0 or 1 as dpTLSelectSetDecoration checks.
    // The other entry keeps what the copy brought along.
    d->entry[kind].type = on ? 1 : 0;
    d->entry[kind].changeMask = 0;
    t->decoration = d;
    return 0;
}

// Shared by the four colour setters: a null colour means removal, and `stroke` picks which of the
// two paints is changed. An error from the journal or from one char stops the walk before the next
// char, and chars already changed keep their new paint.
int colourWalk(DPTLSelection* sel, bool stroke, const DPColour* colour, int keepKind) {
    DPTLine* marked = nullptr;
    int rc = tlAttrJournal(sel);
    for (const TLAttrChar& c : tlAttrCollect(sel)) {
        if (rc) break;
        bool control = tlAttrIsControl(c.chr);
        // Control chars are passed over, except that the missing-char placeholder takes part in
        // fill changes. Stroke changes skip the placeholder too.
        if (control && (stroke || !dpTextIsMissingChar(c.chr))) continue;
        DPPage* page = c.line->page;
        if (!colour) {
            // A reset: only chars that have one lose it.
            if (stroke ? !dpVisObjHasStroke(c.chr) : !dpVisObjHasFill(c.chr)) continue;
            stroke ? dpVisObjRemoveStroke(c.chr) : dpVisObjRemoveFill(c.chr);
        } else if (stroke) {
            // This branch comes before the defaultMark test, so a mark of -1 removes a fill but
            // has no special meaning for a stroke here.
            rc = dpVisObjApplyStrokeColour(page, c.chr, colour, keepKind);
        } else if (colour->defaultMark == -1) {
            dpVisObjRemoveFill(c.chr);
        } else {
            rc = dpVisObjApplyFillColour(page, c.chr, colour, 0, keepKind);
        }
        if (page) dpPageSetModified(page);
        // Consecutive chars of one line mark it once; the line is marked again only when the walk
        // comes back to it from another.
        if (c.line != marked) markLine(marked = c.line);
    }
    return rc;
}

}  // namespace

// Takes a snapshot of the selected chars with their lines, so that the setters can change chars
// while looping without being inside the enumeration. The pointers are borrowed. Several setters
// treat the first entry as the start char, so the order of the enumeration matters to them.
std::vector<TLAttrChar> tlAttrCollect(DPTLSelection* sel) {
    std::vector<TLAttrChar> out;
    dpTLSelectEnumChars(
        sel,
        [](DPVisObj* chr, DPTLine* line, int32_t, void* user) {
            static_cast<std::vector<TLAttrChar>*>(user)->push_back({chr, line});
            return 0;
        },
        &out);
    return out;
}

// Answers none when the selection, its line or the line's page is missing; the setters that need a
// document then return 0 and change nothing.
DPDOC* tlAttrDoc(DPTLSelection* sel) {
    return sel && sel->tline && sel->tline->page ? sel->tline->page->doc : nullptr;
}

// The font alone decides: a char set in a font for which dpFontIsUnicode holds is a control char,
// and a char without a font is not.
bool tlAttrIsControl(DPVisObj* chr) {
    DPFont* font = dpTextGetFont(chr);
    return font && dpFontIsUnicode(font);
}

// To be called before the first change, as it offers the old state: the selection, then its
// snapshot, then the reflow state of its start line. The first step that fails ends it with that
// error.
int tlAttrJournal(DPTLSelection* sel) {
    if (int rc = dpTLRecordSelection(sel)) return rc;
    if (int rc = dpTLSelectRecordSnapShot(sel)) return rc;
    return sel && sel->tline ? dpTLRecordLineReflow(sel->tline) : 0;
}

// Reads the document's change number without raising it. The paragraphs are stamped first, and a
// failure there returns before any char is recorded or its line marked.
int tlAttrStamp(DPTLSelection* sel, int relayout) {
    DPDOC* doc = tlAttrDoc(sel);
    if (!doc) return 0;
    DPObj count;
    dpObjSetInt(int32_t(doc->changeNumber), &count);
    if (int rc = dpTLSelectPutParaAttr(sel, "CI", &count, relayout)) return rc;
    for (const TLAttrChar& c : tlAttrCollect(sel)) {
        dpDocRecordVisObjUndo(doc, c.chr);
        markLine(c.line);
    }
    return 0;
}

void dpTLShowControlChars(DPTLine* line) {
    if (line && dpGetEditMarkMode()) {
        // Starting from the chain's first line lets a caller pass any line of the chain.
        DPTLine* first = dpTLGetFirst(line);
        for (DPTLine* l = first; l; l = l->next)
            for (int32_t i = 0; i < l->count; i++)
                if (tlAttrIsControl(l->chars[i])) dpTextSetRenderMode(l->chars[i], 0);
        for (DPTLine* l = first; l; l = l->next) dpTLSetRenderModeBits(l, 0x10, 0x10);
    }
}

// Unlike dpTLShowControlChars this does not ask for the edit-mark mode, so marks shown earlier can
// still be hidden after the mode has been switched off.
void dpTLHideControlChars(DPTLine* line) {
    if (!line) return;
    DPTLine* first = dpTLGetFirst(line);
    for (DPTLine* l = first; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (tlAttrIsControl(l->chars[i])) dpTextSetRenderMode(l->chars[i], 3);
    for (DPTLine* l = first; l; l = l->next) dpTLSetRenderModeBits(l, 0x10, 0);
}

int dpTextScaleFontSize(DPVisObj* chr, DPTLine* line, float size) {
    if (!chr || !(dpTextGetFontSize(chr) > 0) || !(size > 0)) return 0;
    // The size is set before the layout, and it stays set even when no selection can be made for
    // the relayout. The temporary selection covers just this char and is freed here.
    dpTextSetFontSize(chr, size);
    if (line && line->page) dpPageSetModified(line->page);
    if (DPTLSelection* sel = dpTLCreateSelection(line, chr, chr)) {
        dpTLSelectRelayout(sel);
        free(sel);
    }
    return 0;
}

int dpTLSelectSetFontSize(DPTLSelection* sel, float size) {
    // The negated comparison also turns away a NaN, and the second test an infinite size. The
    // journal's result is not passed on, since this setter answers 0.
    if (!(size > 0) || !std::isfinite(size)) return 0;
    tlAttrJournal(sel);
    for (const TLAttrChar& c : tlAttrCollect(sel)) {
        setSize(c.chr, size);
        if (c.line->page) dpPageSetModified(c.line->page);
    }
    return relayout(sel);
}

int dpTLSelectSetCharSpace(DPTLSelection* sel, int mode, float value) {
    (void)mode;  // the reflow mode the journal keeps; recording is off
    // One collected list gives both the size of the block and the loop, so the entries written can
    // never outnumber those allocated. The extra entry keeps the request above zero bytes for an
    // empty selection.
    std::vector<TLAttrChar> chars = tlAttrCollect(sel);
    // The old spacings go to the undo hooks as one block; without it nothing
    // changes.
    auto* block = static_cast<DPTLCharSpacing*>(
        kvnMalloc((chars.size() + 1) * sizeof(DPTLCharSpacing), "dpTLSelectSetCharSpace"));
    if (!block) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = tlAttrJournal(sel)) {
        free(block);
        return rc;
    }
    int32_t n = 0;
    for (const TLAttrChar& c : chars) {
        DPTextObj* t = dpVisObjAsText(c.chr);
        if (!t) continue;
        block[n++] = {t->charSpacing, t->appliedCharSpacing, c.chr};
        // The value is in thousandths of the char's own size: 50 at size 12 gives 0.6, and at size
        // 24 gives 1.2. Base and applied spacing are set alike.
        t->charSpacing = t->appliedCharSpacing = sizeOf(c.chr) * value / 1000;
    }
    DPDOC* doc = tlAttrDoc(sel);
    // The hook gets the old spacings after the new ones are in place. The block is freed straight
    // after the call, so the hook must not hold on to it.
    dpTLUndoSaveCharSpacing(doc ? doc->selection : nullptr, block, n);
    free(block);
    return relayout(sel);
}

int dpTLSelectSetWordSpace(DPTLSelection* sel, int mode, float value) {
    (void)mode;  // as above
    // No block of old values is built for word spacing; the journal is the one record offered, and
    // its failure leaves the text unchanged.
    if (int rc = tlAttrJournal(sel)) return rc;
    for (const TLAttrChar& c : tlAttrCollect(sel))
        if (DPTextObj* t = dpVisObjAsText(c.chr))
            t->wordSpacing = t->appliedWordSpacing = sizeOf(c.chr) * value / 1000;
    return relayout(sel);
}

int dpTLSelectSetHorizScale(DPTLSelection* sel, float percent) {
    DPDOC* doc = tlAttrDoc(sel);
    // The document's selection store must exist, as it is passed to the undo hook below. Zero,
    // negative, NaN and infinite percentages are refused before anything is touched.
    if (!doc || !doc->selection || !(percent > 0) || !std::isfinite(percent)) return 0;
    std::vector<TLAttrChar> chars = tlAttrCollect(sel);
    auto* block = static_cast<DPTLCharValue*>(
        kvnMalloc((chars.size() + 1) * sizeof(DPTLCharValue), "dpTLSelectSetHorizScale"));
    if (!block) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t n = 0;
    for (const TLAttrChar& c : chars) {
        // The old scale is read into the block before the new one is set; in the other order the
        // undo entry would hold the new value.
        block[n++] = {dpTextGetHorizScale(c.chr), c.chr};
        dpTextSetHorizScale(c.chr, percent);
    }
    dpTLUndoSaveHorizScale(doc->selection, block, n);
    free(block);
    return relayout(sel);
}

int dpTLSelectSetTextRise(DPTLSelection* sel, float factor) {
    if (!std::isfinite(factor)) return 0;
    tlAttrJournal(sel);
    std::vector<TLAttrChar> chars = tlAttrCollect(sel);
    // One size, the start char's, sets the rise for all. With a start size of 12 and a factor of
    // 0.5 every char rises 6 units, so a char of size 6 stores a share of 1.0.
    const float start = chars.empty() ? 0 : sizeOf(chars[0].chr);
    for (const TLAttrChar& c : chars)
        if (DPTextObj* t = dpVisObjAsText(c.chr); t && !dpTextIsBullet(c.chr))
            setAbsRise(t, factor * start);
    dpTLSelectRelayout(sel);
    tlAttrStamp(sel, 1);
    return 0;
}

int dpTLSelectApplySuperScript(DPTLSelection* sel, int mode) {
    DPDOC* doc = tlAttrDoc(sel);
    if (!doc) return 0;
    tlAttrJournal(sel);
    mode = mode > 0 ? 1 : mode < 0 ? -1 : 0;
    std::vector<TLAttrChar> chars = tlAttrCollect(sel);
    // Earlier marks go first; a char already undone is the next one's normal
    // neighbour, so a run is undone in one pass.
    for (const TLAttrChar& c : chars) {
        DPTextObj* o = dpVisObjAsText(c.chr);
        if (!o || !isSuper(c.chr)) continue;
        // The mark is cleared before the size changes, so the char is resized as a normal one and
        // can serve as the normal neighbour of the chars after it.
        dpVisObjSetIntProp(doc, c.chr, "SuperScript", 0);
        DPTLine* l = c.line;
        int32_t i = indexIn(l, c.chr);
        DPVisObj* normal = nullptr;
        // Walks back over marked and control chars, across lines if need be, to the nearest normal
        // char. A char not found in its line has index -1 and gets no neighbour.
        for (DPVisObj* n = i >= 0 ? charBefore(&l, &i) : nullptr; n && !normal;
             n = charBefore(&l, &i))
            if (!isSuper(n) && !tlAttrIsControl(n)) normal = n;
        bool bullet = dpTextIsBullet(c.chr) != 0;
        if (DPTextObj* n = dpVisObjAsText(normal)) {
            setSize(c.chr, n->textSize);
            if (!bullet) setAbsRise(o, absRise(n));
        } else {
            // Without a normal neighbour the scale is reversed: 7.5 / 0.625 gives 12 again.
            // Bullets get their size back but keep their rise.
            setSize(c.chr, o->textSize / DP_TL_SUPERSCRIPT_SCALE);
            if (!bullet) o->rise = 0;
        }
    }
    if (mode) {
        const DPVisObj* start = chars.empty() ? nullptr : chars[0].chr;
        for (const TLAttrChar& c : chars) {
            DPTextObj* t = dpVisObjAsText(c.chr);
            if (!t || dpTextIsBullet(c.chr)) continue;
            // Worked case: a first char of size 12 with no raised neighbour gets size 7.5 and a
            // rise of 6 for mode 1 or -6 for mode -1. The next char then finds it directly before
            // itself and copies both values.
            const float target = t->textSize * DP_TL_SUPERSCRIPT_SCALE;
            const float startSize = sizeOf(const_cast<DPVisObj*>(start));
            int32_t i = indexIn(c.line, c.chr);
            DPTextObj* model =
                dpVisObjAsText(i >= 0 ? superModel(c.line, i, mode, target) : nullptr);
            if (model) {
                // The size goes first because setAbsRise divides by the size the char has at that
                // moment; the mark below follows once both are set.
                setSize(c.chr, model->textSize);
                setAbsRise(t, absRise(model));
            } else {
                setSize(c.chr, target);
                setAbsRise(t, startSize * DP_TL_SUPERSCRIPT_RISE * float(mode));
            }
            dpVisObjSetIntProp(doc, c.chr, "SuperScript", mode);
        }
    }
    tlAttrStamp(sel, 1);
    return relayout(sel);
}

// Other kinds are ignored, since the kind indexes the decoration entries. The lines are marked for
// reflow but not laid out here.
int dpTLSelectSetDecoration(DPTLSelection* sel, int kind, int on) {
    if (kind != 0 && kind != 1) return 0;
    if (int rc = dpTLRecordSelection(sel)) return rc;
    for (const TLAttrChar& c : tlAttrCollect(sel)) {
        if (tlAttrIsControl(c.chr) && !dpTextIsMissingChar(c.chr)) continue;
        auto* d = static_cast<DPDecoration*>(dpVisObjAsText(c.chr)->decoration);
        // A char already in the wanted state is skipped, which spares it a new record and its line
        // a reflow mark.
        if ((dpDecorationGetType(d, kind) != 0) == (on != 0)) continue;
        markLine(c.line);
        if (int rc = setDecoration(c.line->page, c.chr, kind, on)) return rc;
    }
    return 0;
}

int dpTLSelectSetColour(DPTLSelection* sel, const DPColour* colour, int keepKind) {
    return colour ? colourWalk(sel, false, colour, keepKind) : 0;
}

int dpTLSelectSetStrokeColour(DPTLSelection* sel, const DPColour* colour, int keepKind) {
    return colour ? colourWalk(sel, true, colour, keepKind) : 0;
}

int dpTLSelectResetColour(DPTLSelection* sel) { return colourWalk(sel, false, nullptr, 0); }

int dpTLSelectRemoveStrokeColour(DPTLSelection* sel) { return colourWalk(sel, true, nullptr, 0); }

int dpTLSelectSetCI(DPTLSelection* sel, int relayout) { return tlAttrStamp(sel, relayout); }

int dpTLSelectSetAttr(DPTLSelection* sel, const char* key, const DPObj* value) {
    if (!key || !sel || !sel->tline) return 0;
    if (sel->tline->page) dpPageSetModified(sel->tline->page);
    const bool remove = isEmptyValue(value);
    // The field id gets its own treatment below. Other keys that are stored go straight into the
    // dictionary the char has, so chars sharing it see the new value as well.
    const bool fid = !remove && value->type == DP_INT && strcmp(key, "FID") == 0;
    DPDOC* doc = tlAttrDoc(sel);
    // One dictionary made for the chars that have none, shared by them as
    // the content's TextAttribs are.
    DPDict* fresh = nullptr;
    // A dictionary the selected chars share with chars outside it keeps its
    // entry there: the selected ones take one copy of it between them (a
    // removal always, a field id when it changes).
    std::map<DPDict*, DPDict*> copies;
    auto ownCopy = [&copies](DPTextObj* t) {
        // The map is keyed by the original dictionary, so the second selected char that shares it
        // gets the copy made for the first. A failed copy leaves the char with its old dictionary
        // and makes the caller stop.
        DPDict*& own = copies[t->attribs];
        if (!own) own = dpDictCopy(t->attribs);
        if (own) t->attribs = own;
        return own != nullptr;
    };
    for (const TLAttrChar& c : tlAttrCollect(sel)) {
        DPTextObj* t = dpVisObjAsText(c.chr);
        if (!t) continue;
        if (remove) {
            // Chars that do not hold the key are passed over, so no copy is made and no line
            // marked for them.
            if (!t->attribs || !dpDictRawValue(t->attribs, key)) continue;
            if (!ownCopy(t)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            dpDictRemoveKey(t->attribs, key);
        } else {
            if (!t->attribs) {
                if (!fresh && !(fresh = dpDictCreate(doc))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                t->attribs = fresh;
            } else if (fid) {
                DPObj* old = dpDictRawValue(t->attribs, key);
                // An equal field id needs no copy, as writing it again changes nothing for the
                // other chars that share the dictionary.
                if (!(old && dpObjEqual(old, value)) && !ownCopy(t))
                    return kvnErrorOr(KVN_ERR_NO_MEMORY);
            }
            if (int rc = dpDictPutValue(t->attribs, key, value)) return rc;
        }
        markLine(c.line);
    }
    return 0;
}

// The result is borrowed from the start char's dictionary and must not be freed. None can mean
// that the values differ or that no char has the key.
DPObj* dpTLSelectGetCommonAttr(DPTLSelection* sel, const char* key) {
    std::vector<TLAttrChar> chars = key ? tlAttrCollect(sel) : std::vector<TLAttrChar>();
    if (chars.empty()) return nullptr;
    auto valueOf = [&](DPVisObj* chr) {
        DPTextObj* t = dpVisObjAsText(chr);
        return t && t->attribs ? dpDictRawValue(t->attribs, key) : nullptr;
    };
    DPObj* reference = valueOf(chars[0].chr);
    for (size_t k = 1; k < chars.size(); k++) {
        // Paragraph breaks are passed over from the second char on; a break in first place still
        // supplies the reference.
        if (dpTextIsParaBreak(chars[k].chr)) continue;
        DPObj* v = valueOf(chars[k].chr);
        // Comparing pointers first settles two cases cheaply: chars sharing one dictionary, and
        // chars that both lack the key. One with and one without the key counts as different.
        if (v != reference && !(v && reference && dpObjEqual(v, reference))) return nullptr;
    }
    return reference;
}

int dpTLSelectSetLink(DPTLSelection* sel, const char* name, const DPObj* value) {
    if (!name || !value) return 0;
    DPDOC* doc = tlAttrDoc(sel);
    // Works on the char's property entries, not its attribute dictionary, and stops at the first
    // failure with the earlier chars already set. Lines are neither journalled nor marked here.
    for (const TLAttrChar& c : tlAttrCollect(sel))
        if (int rc = dpVisObjSetProp(doc, c.chr, name, value)) return rc;
    return 0;
}

// ---------------------------------------------------------------------------
// Translation segments

namespace {

// Both ends are included, and a walk that never meets `last` ends with the chain.
bool anyChars(DPTLine* first, DPTLine* last) {
    for (DPTLine* l = first; l; l = l->next) {
        if (l->count > 0) return true;
        if (l == last) break;
    }
    return false;
}

// One paragraph's chars as a segment of their own.
int markSegment(DPTLine* first, DPTLine* last, DPStyleNumbering* kept) {
    KVNOwned<DPTLSelection, free> para(dpTLCreateSelectionAt(first, 0, last, last->count - 1));
    if (!para) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The old field is taken off first. If the chars still share a field after that, the next line
    // leaves them with it and no new segment is made.
    if (int rc = dpTLSelectSetField(nullptr, para.get())) return rc;
    if (dpTLSelectGetField(para.get())) return 0;
    DPDict* field = dpTLFieldCreateNumbered(para->tline->page, "TRANSEG", kept);
    if (!field) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVNOwned<ichar, free> text(dpTLSelectGetText(para.get()));
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The description is stored before the chars are given the field, so a failure up to here
    // leaves them without a new one.
    if (int rc = dpFieldPutDescription(field, text.get())) return rc;
    return dpTLSelectSetField(field, para.get());
}

}  // namespace

int translateMarkSegments(DPTLSelection* sel) {
    return translateMarkSegmentsNumbered(sel, nullptr);
}

int translateMarkSegmentsNumbered(DPTLSelection* sel, DPStyleNumbering* kept) {
    if (!sel || !sel->tline)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "missing arguments for translateMarkSegments");
    DPTLine* startLine = nullptr;
    DPTLine* endLine = nullptr;
    int32_t startIndex = 0, endIndex = 0;
    if (!dpTLSelectFindEnds(sel, &startLine, &startIndex, &endLine, &endIndex))
        return KVN_FAIL(KVN_ERR_RANGE, "Cannot reach start/end of selection");
    // Extends the range to the end of the paragraph that holds the end char, or to the chain's end
    // when no break follows.
    DPTLine* last = endLine;
    while (!dpTLEndsWithParaBreak(last) && last->next) last = last->next;
    // With paragraphs L1-L2 and L3-L4 and a selection from L2 to L3, `last` becomes L4. The first
    // round marks L2 alone, since the walk starts at the start char's line, and the second marks
    // L3 and L4 together.
    for (DPTLine* first = startLine; first;) {
        DPTLine* end = first;
        while (end != last && !dpTLEndsWithParaBreak(end) && end->next) end = end->next;
        // A run of empty lines has no chars to carry a field, so it is stepped over.
        if (anyChars(first, end))
            if (int rc = markSegment(first, end, kept)) return rc;
        // Ends after the run that reaches `last`; otherwise the next run begins on the following
        // line, and the chain's end stops the loop as well.
        first = end == last ? nullptr : end->next;
    }
    return 0;
}
