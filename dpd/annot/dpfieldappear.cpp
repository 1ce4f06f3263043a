/*
 * Builds the appearance streams of form field widgets: border and text for text fields, option
 * rows for list boxes, and the on and off looks, normal and pressed, of check boxes and radio
 * buttons. A look is composed as a list of visual objects measured from the widget's lower-left
 * corner, and one writer turns that list into the stream under AP N. Text and list box objects
 * stay in the field's arena because the field keeps its list, while a button's arena goes at the
 * end. Buttons write one list four times, moving each stream out of N before the next write.
 */
#include "dpd/annot/dpfieldappear.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/annot/dpacroformpath.h"
#include "dpd/annot/dpannotappear.h"
#include "dpd/annot/dpannotwrite.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

// Composed looks live in the record's arena, made in blocks of this size.
constexpr uint64_t kFieldArenaBlock = 16 * 1024;
// Fractions from 0 to 1, ready for dpColourRGB, unlike the field's own colours, which run from 0
// to 255 and are divided first.
constexpr float kListBack[3] = {0.8f, 0.84f, 1.0f};
constexpr float kListSelected[3] = {0.62f, 0.75f, 0.86f};

// A rectangle may arrive with its corners in either order. Here top is made the larger y and right
// the larger x, so the widths and heights taken from the result are not negative.
DPRect normalised(const DPRect& r) {
    return DPRect{std::max(r.top, r.bottom), std::min(r.left, r.right), std::min(r.top, r.bottom),
                  std::max(r.left, r.right)};
}

DPColour grey(float v) {
    DPColour c{};
    c.space = DP_CS_DEVICE_GRAY;
    c.count = 1;
    c.comps[0] = v;
    return c;
}

DPColour rgb255(const float c[3], float factor = 1) {
    return dpColourRGB(c[0] * factor / 255, c[1] * factor / 255, c[2] * factor / 255);
}

// A marked-content point of the kind tagged "Tx".
DPVisObj* txMark(DPPage* page, uint8_t kind) {
    DPVisObj* o = dpVisObjCreate(page->objectArena, kind, nullptr);
    if (!o) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "field appearance marks");
        return nullptr;
    }
    // Only the opening mark carries the tag, as the PDF operator EMC takes no operand.
    if (kind == DP_VIS_BMC) dpObjSetName("Tx", &o->props);
    return o;
}

// Every text object of the galley (the object, or a group's text children,
// depth first) fills in the colour.
void paintTexts(DPVisObj* list, const DPColour& colour) {
    // A text whose fill cannot be set is passed over and the walk goes on, so one failure does not
    // stop the others from being coloured.
    for (DPVisObj* o = list; o; o = dpVisObjWalkNext(o))
        if (DPTextObj* t = dpVisObjAsText(o))
            if (dpTextSetFill(t, &colour)) kvnErrorTolerate("a text without memory keeps its fill");
}

// The first Text group of the list, depth first, between a BMC and an EMC
// tagged "Tx".
int wrapTextInMarks(DPPage* page, DPVisObj* list, DPVisObj** head) {
    DPVisObj* text = nullptr;
    for (DPVisObj* o = list; o && !text; o = dpVisObjWalkNext(o))
        if (dpVisObjIsGroup(o) && dpGroupIsText(o)) text = o;
    // A list without a text group is left as it is and counts as success.
    if (!text) return 0;
    // Both marks are made before a link is touched, so running out of memory leaves the list as it
    // was.
    DPVisObj* open = txMark(page, DP_VIS_BMC);
    DPVisObj* close = open ? txMark(page, DP_VIS_EMC) : nullptr;
    if (!close) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The old neighbours are read first, because the relinking below overwrites both of the text's
    // links.
    DPVisObj* before = text->prev;
    const bool first = text == *head;
    DPVisObj* after = text->next;
    dpVisObjSetNext(open, text);
    dpVisObjSetPrev(text, open);
    dpVisObjSetNext(text, close);
    dpVisObjSetPrev(close, text);
    dpVisObjSetNext(close, after);
    if (after) dpVisObjSetPrev(after, close);
    // When the text led the list, the opening mark is the new head and the caller's pointer must
    // move to it, or the BMC would be lost while its EMC stayed.
    if (first) {
        *head = open;
        dpVisObjSetPrev(open, nullptr);
    } else {
        dpVisObjSetPrev(open, before);
        if (before) dpVisObjSetNext(before, open);
    }
    return 0;
}

// Answers null for an index outside the options, -1 (no selection) included, so callers need no
// range check of their own.
const ichar* optionAt(DPFormField* f, int32_t i) {
    return f->options && i >= 0 && i < f->optionCount ? f->options[i] : nullptr;
}

// A single selected index takes precedence. The selection array is looked at only when that index
// is -1.
bool isSelected(DPFormField* f, int32_t i) {
    if (f->selected != -1) return i == f->selected;
    for (int32_t k = 0; f->selection && k < f->selectionCount; k++)
        if (f->selection[k] == i) return true;
    return false;
}

// A list box's look: background, rows of the options from the top index,
// the selected ones shaded, clipped to the box inside a one-point inset.
DPVisObj* composeListBox(DPPage* page, DPFormField* f) {
    const DPRect r = normalised(f->rect);
    const float w = r.right - r.left, h = r.top - r.bottom;
    // The box is measured from the field's own corner, not the page's: a field 100 wide and 50
    // high gives top 49, left 1, bottom 1 and right 99.
    const DPRect box{h - 1, 1, 1, w - 1};
    DPColour back = dpColourRGB(kListBack[0], kListBack[1], kListBack[2]);
    LookList list;
    DPVisObj* background = dpPageDrawAddRect(page, &box, nullptr, nullptr, 0, nullptr, 0, &back);
    if (!background) return nullptr;
    list.add(background);
    // Each row is the font size plus two points of leading, so even a font size of 0 gives a row
    // height of 2 and the loop below still moves down.
    const float rowHeight = float(f->fontSize) + 2;
    int32_t rows = 1;
    if (!(box.bottom > box.top) && f->optionCount > 1) {
        float line = box.top;
        do {
            line -= rowHeight;
            rows++;
        } while (line >= box.bottom && rows < f->optionCount);
    }
    // With no single selected index, the smallest entry of the selection array is taken. The array
    // is scanned in full, so it need not be sorted.
    int32_t firstSelected = f->selected;
    if (firstSelected == -1)
        for (int32_t k = 0; f->selection && k < f->selectionCount; k++)
            if (firstSelected == -1 || f->selection[k] < firstSelected)
                firstSelected = f->selection[k];
    // The window normally ends at the last option, and starts at the first selected one only if
    // that leaves options below it. With 20 options and 5 rows, a selection at 3 gives top 3 (3 +
    // 5 < 20), while one at 17 gives 15.
    int32_t top = f->optionCount - rows;
    if (firstSelected != -1 && firstSelected + rows < f->optionCount) top = firstSelected;
    // An empty option list gives 0 - 1 = -1 above, which is raised to 0 here.
    top = std::max(top, int32_t(0));
    DPVisObj* open = txMark(page, DP_VIS_BMC);
    if (!open) return nullptr;
    list.add(open);
    DPColour shade = dpColourRGB(kListSelected[0], kListSelected[1], kListSelected[2]);
    // All the shading goes into the list before any row text, in a loop of its own, because later
    // objects paint over earlier ones.
    for (int32_t i = top; i < f->optionCount && i < top + rows; i++) {
        if (!isSelected(f, i)) continue;
        // Rows count down from the inset top edge. With box.top 49, a row height of 12 and top 3,
        // option 5 has its upper edge at 49 - 2 * 12 = 25.
        const float rowTop = box.top - float(i - top) * rowHeight;
        const DPRect row{rowTop, box.left, rowTop - rowHeight, box.right};
        DPVisObj* o = dpPageDrawAddRect(page, &row, nullptr, nullptr, 0, nullptr, 0, &shade);
        if (!o) return nullptr;
        list.add(o);
    }
    // The index just chosen is stored in TI as well, so the field records the same first row that
    // the look shows.
    if (dpFieldSetTopIndex(page->doc, f, top)) return nullptr;
    // Uses the same bounds and row arithmetic as the shading loop. The two must change together,
    // or the text would no longer sit on its shading.
    for (int32_t i = top; i < f->optionCount && i < top + rows; i++) {
        const float rowTop = box.top - float(i - top) * rowHeight;
        const DPRect row{rowTop, box.left, rowTop - rowHeight, box.right};
        DPVisObj* text = dpTextFieldCreateVisList(page, f, optionAt(f, i), 'L', 'T', f->font, &row, 0);
        if (!text) {
            kvnErrorTolerate("an option the fonts cannot show is left out");
            continue;
        }
        DPColour colour = dpColourRGB(float(f->textColour[0]) / 255, float(f->textColour[1]) / 255,
                                      float(f->textColour[2]) / 255);
        paintTexts(text, colour);
        list.add(text);
    }
    // Closes the mark opened before the shading, so shaded rows and texts lie within one balanced
    // BMC and EMC pair.
    DPVisObj* close = txMark(page, DP_VIS_EMC);
    if (!close) return nullptr;
    list.add(close);
    DPVisObj* clip = dpVisListClipToRect(page, background, nullptr, &box, 0);
    if (!clip) kvnErrorTolerate("a list box whose rows cannot be clipped is written without them");
    return clip ? background : nullptr;
}

// The field's own arena, made when missing.
KVNChain* fieldArena(DPFormField* f) {
    // The arena is made on first use and kept in the field, so later calls get the same one. Null
    // means it could not be made, with the error recorded.
    if (!f->chain && !(f->chain = kvnChainCreate(kFieldArenaBlock)))
        KVN_ERROR(KVN_ERR_NO_MEMORY, "field appearance arena");
    return f->chain;
}

// Hands the field's current list to the writer without setting pageCoords, since lists composed
// here already start at the widget's corner. A stream that is already there then keeps its BBox
// and Matrix.
int writeFieldList(DPPage* page, DPFormField* f) {
    FormAppearanceJob job{};
    job.doc = page->doc;
    job.page = page;
    job.dict = f->widget;
    job.rect = f->rect;
    job.kind = f->kind;
    job.font = f->font;
    job.fontResName = f->fontResName;
    job.visList = f->visList;
    return dpFormFieldWriteAppearance(&job);
}

// The widget's old AP while new state streams are built aside: put back
// unless the build completes.
struct SavedAppearance {
    DPDict* widget;
    DPObj old{};
    bool had = false;
    bool done = false;
    explicit SavedAppearance(DPDict* w) : widget(w) {
        if (DPObj* v = dpDictRawValue(w, "AP")) old = *v, had = true;
    }
    // Runs on each early return of the button builder. A widget that had no AP loses the
    // half-built one, and one that had an AP gets its old entry back.
    ~SavedAppearance() {
        if (done) return;
        if (had)
            dpDictPutValue(widget, "AP", &old);
        else
            dpDictRemoveKey(widget, "AP");
    }
    // A copy would carry its own done flag, and its destructor could put the old AP back over the
    // finished one.
    SavedAppearance(const SavedAppearance&) = delete;
    SavedAppearance& operator=(const SavedAppearance&) = delete;
};

// The list's first object is the background rectangle or circle, because the builder adds it
// before the border. Its fill is changed between writes to give the pressed look.
DPPathObj* backgroundPath(FormAppearanceJob* job) {
    return dpVisObjAsPath(job->visList);
}

// The writer leaves its stream under AP N, and the second call files it under the state's name and
// empties N. Without that step the next state would be written into the same stream object.
int writeState(FormAppearanceJob* job, const char* name, int normal) {
    if (int rc = dpFormFieldWriteAppearance(job)) return rc;
    return buttonAppearancePutState(job, name, normal);
}

}  // namespace

// ---------------------------------------------------------------------------
// The writer

int dpFormFieldHasNormalAppearance(DPPage*, DPFormField* f) {
    DPDict* ap = f && f->widget ? dpDictValueDict(f->widget, "AP") : nullptr;
    DPObj* n = ap ? dpDictValue(ap, "N") : nullptr;
    if (!n) return 0;
    if (n->type == DP_STREAM) return 1;
    DPDict* states = dpObjAsDict(n);
    if (!states) return 0;
    // When AS names a state, only that state counts: if it has no stream the answer is 0, even
    // when another state has one.
    DPObj* as = dpDictValue(f->widget, "AS");
    if (as && as->type == DP_NAME && as->u.name) {
        DPObj* s = dpDictValue(states, dpNameGetStr(as->u.name));
        return s && s->type == DP_STREAM;
    }
    // Without a usable AS, one state with a stream is enough. Entries are resolved first because
    // streams are indirect objects and stand here as references.
    for (int32_t i = 0; i < dpDictCount(states); i++) {
        DPObj* s = dpDocResolve(states->doc, dpDictEntryValue(dpDictEntryAt(states, i)));
        if (s && s->type == DP_STREAM) return 1;
    }
    return 0;
}

int dpFormFieldWriteAppearance(FormAppearanceJob* job) {
    if (!job || !job->doc || !job->page || !job->dict)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpFormFieldWriteAppearance");
    DPDOC* doc = job->doc;
    DPPage* page = job->page;
    // A missing AP is made as an indirect dictionary and linked by reference. One that is there is
    // kept, with its other entries.
    DPDict* ap = dpDictValueDict(job->dict, "AP");
    if (!ap) {
        ap = dpDictCreateIndirect(doc);
        if (!ap || dpDictPutRef(job->dict, "AP", dpDictGetId(ap)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    const DPRect rect = normalised(job->rect);
    DPObj* n = dpDictValue(ap, "N");
    // A stream already under N is reused, so its object number stays the same. A missing N, or a
    // dictionary of states, is replaced by a new form.
    DPStream* stream = n && n->type == DP_STREAM ? n->u.stream : nullptr;
    if (!stream) {
        // The form's size is cut to whole points, so a field 100.7 wide starts with a BBox width
        // of 100. The exact rectangle is written further down, for pageCoords only.
        stream = annotAppearanceFormInit(doc, std::abs(int32_t(rect.right - rect.left)),
                                         std::abs(int32_t(rect.top - rect.bottom)));
        if (!stream || dpDictPutRef(ap, "N", dpDictGetId(dpStreamGetDict(stream))))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPDict* dict = dpStreamGetDict(stream);
    // The font is listed in the stream's Resources under the name the field uses for it. A font
    // dictionary with no object number cannot be referenced and is skipped without an error.
    if (job->font && job->fontResName && job->fontResName[0] && job->font->dict) {
        DPDict* resources = dpDictValueDict(dict, "Resources");
        if (!resources)
            return KVN_FAIL(KVN_ERR_MISSING_KEY, "appearance stream without Resources");
        DPDict* fonts = dpDictValueDict(resources, "Font");
        if (!fonts && (!(fonts = dpDictCreate(doc)) || dpDictPutDict(resources, "Font", fonts)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (DPObjId id = dpDictGetId(job->font->dict))
            if (int rc = dpDictPutRef(fonts, job->fontResName, id)) return rc;
    }
    // With pageCoords the content is written in page positions and the Matrix takes the offset off
    // again. For a field whose corner is at (100, 200), the point (5, 5) is written as (105, 205)
    // and the Matrix brings it back to (5, 5).
    DPMatrix there, back;
    dpMatrixInitTranslate(&there, rect.left, rect.bottom);
    dpMatrixInitTranslate(&back, -rect.left, -rect.bottom);
    if (job->pageCoords)
        if (int rc = dpVisListTransform(page, job->visList, nullptr, &there, 1.0f)) return rc;
    // Document styles are switched off only for this write. The old setting returns before rc is
    // looked at, so a failed write does not leave them off.
    const int32_t styles = dpGetDocStylesActive();
    dpSetDocStylesActive(0);
    int rc = annotWriteFormContent(page, stream, job->visList);
    dpSetDocStylesActive(styles);
    if (job->pageCoords) {
        // The caller's list is moved back even when the write failed, since the caller may write
        // it again and a second shift would add to the first. The keeper is there for the error
        // already recorded, and the result of this move is not checked.
        KVNErrorKeeper kept;
        dpVisListTransform(page, job->visList, nullptr, &back, 1.0f);
    }
    if (rc || !job->pageCoords) return rc;
    DPArray* box = dpArrayCreate(doc, 4);
    if (!box) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if ((rc = dpRectToArray(&rect, box))) return rc;
    DPObj v;
    if ((rc = dpDictPutValue(dict, "BBox", dpObjSetArray(box, &v)))) return rc;
    DPArray* matrix = dpArrayCreate(doc, 0);
    if (!matrix) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The six numbers follow PDF order: an identity scale, then the shift that undoes the page
    // offset.
    for (float x : {1.0f, 0.0f, 0.0f, 1.0f, -rect.left, -rect.bottom})
        if ((rc = dpArrayAppend(matrix, dpObjSetReal(&v, x)))) return rc;
    return dpDictPutValue(dict, "Matrix", dpObjSetArray(matrix, &v));
}

// ---------------------------------------------------------------------------
// Regeneration

DPVisObj* formFieldComposeText(DPPage* page, DPFormField* f, int useSelectedOption) {
    if (!page || !f) return nullptr;
    DPVisObj* head = dpFormFieldCreateBorderVisList(page, f);
    // Stored before any text is laid out, so a value that is empty or cannot be shown still leaves
    // the field with its border list.
    f->visList = head;
    const ichar* text = f->value;
    // A text field reads no options; with the flag it shows the selected
    // one when it has one, else its value.
    if (useSelectedOption && optionAt(f, f->selected)) text = optionAt(f, f->selected);
    if (!text || !text[0]) return head;
    const DPRect r = normalised(f->rect);
    // The text box starts at zero: a field from x 100 to 300 and 20 high gives top 20, left 0,
    // bottom 0 and right 200.
    const DPRect box{r.top - r.bottom, 0, 0, r.right - r.left};
    DPVisObj* galley = dpTextFieldCreateVisList(page, f, text, f->hAlign, f->vAlign, f->font, &box, 0);
    if (!galley) {
        kvnErrorTolerate("a value no font can show leaves the field's rectangles alone");
        return head;
    }
    paintTexts(galley, dpColourRGB(float(f->textColour[0]) / 255, float(f->textColour[1]) / 255,
                                   float(f->textColour[2]) / 255));
    // The text is linked after the border objects so that it paints over them. With no border
    // list, the text itself becomes the head.
    if (head) {
        DPVisObj* last = head;
        while (last->next) last = last->next;
        dpVisObjSetNext(last, galley);
        dpVisObjSetPrev(galley, last);
    } else {
        head = galley;
    }
    // The head goes in by address because a list that starts with the text gets the opening mark
    // as its new head. The field must be given that new head, so it is stored only afterwards.
    if (wrapTextInMarks(page, head, &head)) return nullptr;
    f->visList = head;
    return head;
}

int dpFieldSetTopIndex(DPDOC* doc, DPFormField* f, int32_t index) {
    if (!doc || !f || !f->widget) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpFieldSetTopIndex");
    DPDict* holder = nullptr;
    // An inherited TI is changed in the dictionary that holds it, rather than hidden by a second
    // one on the widget. The widget takes the entry only when none is found.
    if (!dpFieldInheritedRawValue(f->widget, "TI", &holder) || !holder) holder = f->widget;
    if (int rc = dpDictPutInt(holder, "TI", index)) return rc;
    f->topIndex = index;
    dpDocSetModified(doc);
    return 0;
}

int dpFormFieldCreateAppearance(DPPage* page, DPFormField* f) {
    if (!page || !f || !f->widget) return 0;
    // A combo box ends here with its AP removed and success returned, and nothing is composed for
    // it.
    if (f->kind == DP_FIELD_CHOICE && (f->flags & DP_FF_COMBO)) {
        dpDictRemoveKey(f->widget, "AP");
        return 0;
    }
    if (f->kind == DP_FIELD_BUTTON && !(f->flags & DP_FF_PUSHBUTTON)) {
        char caption[100] = "";
        if (f->value) {
            char* utf8 = istrtoUTF8Alloc(f->value);
            // Cut at a character boundary within 99 bytes.
            size_t n = utf8 ? strlen(utf8) : 0;
            if (n > 99) {
                // If byte 99 continues a character begun at byte 98, n drops to 98 and the whole
                // character is left out. This keeps the caption valid UTF-8 and leaves room for
                // the closing zero.
                n = 99;
                while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) n--;
            }
            if (utf8) memcpy(caption, utf8, n), caption[n] = 0;
            free(utf8);
        }
        // A negative first component means the field has no such colour, which is passed on as
        // null. A field without a value also passes a null caption, so the shape decides the mark.
        return dpButtonFieldCreateAppearance(
            page->doc, page, f->widget, &f->rect, f->acroForm,
            f->backColour[0] >= 0 ? f->backColour : nullptr, f->borderWidth,
            f->borderColour[0] >= 0 ? f->borderColour : nullptr,
            (f->flags & DP_FF_RADIO) ? DP_SHAPE_RADIO : DP_SHAPE_CHECK_BOX,
            f->value ? caption : nullptr);
    }
    // The mode stays at 1 for the rest of the function, and the exit guard restores the former one
    // on every return below.
    const int drawMode = dpDocGetFieldDrawMode(page->doc);
    dpDocSetFieldDrawMode(page->doc, 1);
    KVN_ON_EXIT { dpDocSetFieldDrawMode(page->doc, drawMode); };
    // The galley lines are reached through the list, so they must be freed before the pointer to
    // it is dropped.
    if (f->chain) dpVisListFreeGalleyLines(page, f->visList);
    f->visList = nullptr;
    DPVisObj* loaded = dpFormFieldLoadAppearance(page, f, f->widget);
    const bool listBox = f->kind == DP_FIELD_CHOICE;
    // Only text fields are always composed anew. A list box is composed when nothing could be
    // loaded and it has options, and other fields merely report whether their existing appearance
    // loaded.
    if (f->kind != DP_FIELD_TEXT && !(listBox && !loaded && f->optionCount > 0))
        return loaded ? 0 : kvnErrorOr(KVN_ERR_NOT_EXIST);
    kvnErrorClear();  // a missing appearance is what is made here
    KVNChain* arena = fieldArena(f);
    if (!arena) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A page that parsed with an error can still be used, provided the parse left its context
    // behind.
    if (dpPageParse(page) != 0 && !page->parseContext) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    {
        // Composing runs in the field's arena because f->visList outlives this call. The braces
        // end the scope before the stream is written.
        FieldArenaScope scope(page, arena, false);
        if (f->kind == DP_FIELD_TEXT) {
            formFieldComposeText(page, f, (f->flags & DP_FF_COMBO) != 0);
        } else {
            f->visList = composeListBox(page, f);
        }
        // An empty list alone is no failure, since a text field with neither border nor value has
        // nothing to draw and still gets a stream. It fails only when an error was recorded too.
        if (kvnErrorCode() && !f->visList) return kvnErrorCode();
    }
    kvnErrorClear();  // what could not be laid out was tolerated above
    return writeFieldList(page, f);
}

int dpAcroFormRewriteAppearanceStream(DPPage* page, DPFormField* f) {
    if (!page || !f) return 0;
    // Nothing is composed here: the list is written as it stands, so it must have been loaded or
    // composed beforehand.
    if (!f->visList)
        return KVN_FAIL(15, "Widget appearance stream missing for dpAcroFormRewriteAppearanceStream");
    const int drawMode = dpDocGetFieldDrawMode(page->doc);
    dpDocSetFieldDrawMode(page->doc, 1);
    int rc = writeFieldList(page, f);
    dpDocSetFieldDrawMode(page->doc, drawMode);
    return rc;
}

// ---------------------------------------------------------------------------
// Check boxes and radio buttons

int dpAcroFormAddDRFont(DPDOC* doc, DPDict* dict, const char* name, const char* fontText) {
    if (!doc || !dict || !name || !fontText)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpAcroFormAddDRFont");
    DPDict* dr = dpDictValueDict(dict, "DR");
    if (!dr) return KVN_FAIL(KVN_ERR_MISSING_KEY, "The form has no DR for the font %s", name);
    DPDict* fonts = dpDictValueDict(dr, "Font");
    if (!fonts && (!(fonts = dpDictCreate(doc)) || dpDictPutDict(dr, "Font", fonts)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The text is parsed as PDF source for a dictionary, then registered with the document to get
    // the object number that the reference below needs.
    DPObj made;
    if (int rc = dpDocExecString(doc->parseContext, &made, fontText, DP_DICT)) return rc;
    DPDict* font = dpDocRegisterDict(doc, made.u.dict);
    if (!font) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpDictPutRef(fonts, name, dpDictGetId(font));
}

char* dpWidgetGetDefaultName(DPDOC* doc, DPDict* widget) {
    // Finds the first "ChoiceN" that no sibling uses for a normal state stream: if the kids hold
    // Choice1 and Choice2, the answer is Choice3. A widget without Parent or Kids gets Choice1.
    // The string comes from malloc, and the caller frees it.
    DPDict* parent = widget ? dpDictValueDict(widget, "Parent") : nullptr;
    DPObj* kidsValue = parent ? dpDictValue(parent, "Kids") : nullptr;
    DPArray* kids = kidsValue && kidsValue->type == DP_ARRAY ? kidsValue->u.array : nullptr;
    int32_t n = 1;
    for (; kids; n++) {
        char name[32];
        snprintf(name, sizeof name, "Choice%d", int(n));
        bool taken = false;
        for (int32_t i = 0; i < kids->count && !taken; i++) {
            if (kids->vector[i].type != DP_REF) continue;
            DPDict* kid = dpObjAsDict(dpDocResolve(doc, &kids->vector[i]));
            DPDict* ap = kid ? dpDictValueDict(kid, "AP") : nullptr;
            DPDict* states = ap ? dpDictValueDict(ap, "N") : nullptr;
            DPObj* s = states ? dpDictValue(states, name) : nullptr;
            taken = s && s->type == DP_STREAM;
        }
        if (!taken) break;
        if (n > 100000) break;  // no form holds this many kids
    }
    char* out = static_cast<char*>(malloc(32));
    if (out) snprintf(out, 32, "Choice%d", int(n));
    return out;
}

int buttonAppearancePutState(FormAppearanceJob* job, const char* name, int normal) {
    if (!job->apDict) job->apDict = dpDictValueDict(job->dict, "AP");
    if (!job->apDict) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    DPObj* n = dpDictValue(job->apDict, "N");
    if (!n || n->type != DP_STREAM) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    // The object number is read while the stream is still linked. N is then removed, which makes
    // the writer start a new stream for the next state.
    const DPObjId id = dpDictGetId(dpStreamGetDict(n->u.stream));
    dpDictRemoveKey(job->apDict, "N");
    DPDict*& states = normal ? job->normalStates : job->downStates;
    if (!states && !(states = dpDictCreate(job->doc))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Off keeps its name for both shapes, and a check box also keeps the "Yes" it is given. A
    // radio button's on state needs a name its siblings do not use.
    if (strcmp(name, "Off") == 0 || job->kind == DP_SHAPE_CHECK_BOX)
        return dpDictPutRef(states, name, id);
    // The pressed and the normal on state come through here separately and must get the same name.
    // They do, because the collected states are not attached to the widget until the build ends,
    // so the first call does not make the name look taken to the second.
    char* onName = dpWidgetGetDefaultName(job->doc, job->dict);
    if (!onName) return KVN_FAIL(KVN_ERR_NO_MEMORY, "buttonAppearancePutState");
    int rc = dpDictPutRef(states, onName, id);
    free(onName);
    return rc;
}

int buttonAppearanceAddCheckMark(FormAppearanceJob* job) {
    DPDOC* doc = job->doc;
    DPPage* page = job->page;
    if (int rc = dpAcroFormAddDRFont(doc, job->acroForm, "ZaDb",
                                     "<< /BaseFont /ZapfDingbats /Name /ZaDb /Subtype /Type1 "
                                     "/Type /Font >>"))
        return rc;
    DPDict* dr = dpDictValueDict(job->acroForm, "DR");
    DPDict* fontDict = dpDictValueDict(dpDictValueDict(dr, "Font"), "ZaDb");
    DPFont* font = fontDict ? dpFontLoadFromDict(doc, fontDict) : nullptr;
    if (!font) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    const DPRect r = normalised(job->rect);
    const float w = r.right - r.left, h = r.top - r.bottom;
    DPFormField scratch{};
    snprintf(scratch.fontResName, sizeof scratch.fontResName, "%s", "ZaDb");
    // The size is a whole number, cut down: a height of 20 gives 17.4, so 17.
    scratch.fontSize = int32_t(0.87f * h);
    // A negative first component means no colour, so the scratch field asks for neither background
    // nor border behind the mark.
    scratch.backColour[0] = scratch.borderColour[0] = -1;
    // The box is as high as the field but raised by 8 percent of the height: for a height of 20 it
    // runs from 1.6 to 21.6.
    scratch.rect = DPRect{1.08f * h, 0, 0.08f * h, w};
    scratch.font = font;
    const ichar check[2] = {'4', 0};
    job->markList = dpTextFieldCreateVisList(page, &scratch, check, 'C', 'M', font, nullptr, 0);
    if (!job->markList) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    paintTexts(job->markList, dpColourRGB(0, 0, 0));
    // The raised box reaches above the field, so the mark is clipped to the field less one point
    // on each side.
    const DPRect inside{h - 1, 1, 1, w - 1};
    DPVisObj* clip = dpVisObjClipToRect(page, job->markList, &inside);
    if (!clip) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The clipped mark goes behind the last frame object and so paints over the frame.
    // job->markList still points at the text list, which the builder needs for freeing the galley
    // lines.
    dpVisObjSetNext(job->frameTail, clip);
    dpVisObjSetPrev(clip, job->frameTail);
    dpVisObjSetNext(clip, nullptr);
    return 0;
}

int dpCheckBoxAddShapeStream(FormAppearanceJob* job) {
    DPPage* page = job->page;
    const DPRect r = normalised(job->rect);
    const float w = r.right - r.left, h = r.top - r.bottom;
    // Marks are drawn in the largest square that fits, centred in the field: 30 by 20 gives a side
    // of 20 with its corner at (5, 0).
    const float s = std::min(w, h), x0 = (w - s) / 2, y0 = (h - s) / 2;
    DPColour black = dpColourRGB(0, 0, 0);
    const std::string caption = job->caption ? job->caption : "";
    LookList mark;
    // Shrinks that square equally on all sides. For 30 by 20, an inset of 5 gives top 15, left 10,
    // bottom 5 and right 20.
    auto inset = [&](float by) { return DPRect{y0 + s - by, x0 + by, y0 + by, x0 + s - by}; };
    if (caption == "8") {
        const float a[4] = {x0, y0 + s, x0 + s, y0}, b[4] = {x0 + s, y0 + s, x0, y0};
        for (const float* pts : {a, b}) {
            DPVisObj* o = dpPageDrawAddLine(page, pts, nullptr, 0, &black, nullptr, 1);
            if (!o) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            mark.add(o);
        }
    } else if (caption == "H") {
        const DPRect q = inset(s / 8);
        const float cx = (q.left + q.right) / 2, cy = (q.bottom + q.top) / 2;
        const float outer = (q.right - q.left) / 2, inner = 0.4f * outer;
        DPPoint pts[11];
        for (int i = 0; i < 10; i++) {
            // The star starts straight up and turns 36 degrees a step, with even points on the
            // outer radius and odd ones on the inner. For a side of 16 the inset is 2, the outer
            // radius 6 and the inner 2.4. The eleventh point repeats the first to close the
            // outline.
            const double a = M_PI / 2 + double(i) * M_PI / 5;
            const float radius = i % 2 ? inner : outer;
            pts[i] = {cx + radius * float(std::cos(a)), cy + radius * float(std::sin(a))};
        }
        pts[10] = pts[0];
        DPDrawPolygon rq{};
        rq.points = pts;
        rq.count = 11;
        rq.fill = &black;
        rq.close = 1;
        mark.add(dpPageDrawAddPolygon(page, &rq));
    } else if (caption == "l") {
        const DPRect q = inset(s / 4);
        mark.add(dpPageDrawAddEllipse(page, &q, nullptr, 0, nullptr, &black, 0));
    } else if (caption == "n") {
        const DPRect q = inset(s / 6);
        mark.add(dpPageDrawAddRect(page, &q, nullptr, nullptr, 0, nullptr, 0, &black));
    } else if (caption == "u") {
        const DPRect q = inset(s / 6);
        const float cx = (q.left + q.right) / 2, cy = (q.bottom + q.top) / 2;
        DPPoint pts[5] = {{cx, q.top}, {q.left, cy}, {cx, q.bottom}, {q.right, cy}, {cx, q.top}};
        DPDrawPolygon rq{};
        rq.points = pts;
        rq.count = 5;
        rq.fill = &black;
        rq.close = 1;
        mark.add(dpPageDrawAddPolygon(page, &rq));
    } else {
        return KVN_FAIL(35, "Unknown check type for dpCheckBoxAddShapeStream");
    }
    // Apart from the cross, the shapes do not check their drawing call, so one that failed is
    // noticed here by the empty list.
    if (!mark.first) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpVisObjSetNext(job->frameTail, mark.first);
    dpVisObjSetPrev(mark.first, job->frameTail);
    return 0;
}

int dpButtonFieldCreateAppearance(DPDOC* doc, DPPage* page, DPDict* widget, const DPRect* rect,
                                  DPDict* acroForm, const int32_t* backColour, float borderWidth,
                                  const int32_t* borderColour, int32_t shape, const char* caption) {
    if (!doc || !page || !widget || !rect)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpButtonFieldCreateAppearance");
    if (dpPageParse(page) != 0 && !page->parseContext) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    FormAppearanceJob job{};
    job.doc = doc;
    job.page = page;
    job.dict = widget;
    job.rect = normalised(*rect);
    job.kind = shape;
    job.acroForm = acroForm;
    job.caption = caption;
    job.borderWidth = borderWidth;
    // The components stay in 0..255 and are scaled only by rgb255. The flags record whether a
    // colour was given, because a missing one has its own default for the normal and for the
    // pressed look.
    if ((job.hasBack = backColour != nullptr))
        for (int i = 0; i < 3; i++) job.backRGB[i] = float(backColour[i]);
    if ((job.hasBorder = borderColour != nullptr))
        for (int i = 0; i < 3; i++) job.borderRGB[i] = float(borderColour[i]);
    const float w = job.rect.right - job.rect.left, h = job.rect.top - job.rect.bottom;
    // This arena lasts for one call, as the streams are all that is kept. Its guard is set up
    // before the others and so runs last, after the galley lines have been freed.
    KVNChain* arena = kvnChainCreate(kFieldArenaBlock);
    if (!arena) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpButtonFieldCreateAppearance");
    KVN_ON_EXIT { kvnChainDestroy(arena); };
    // The new streams are made under a fresh AP; the old one comes back
    // unless all four were written.
    SavedAppearance saved(widget);
    // An empty AP makes the writer start new streams instead of overwriting those of the old
    // appearance, which may still have to be put back.
    DPDict* building = dpDictCreate(doc);
    if (!building || dpDictPutDict(widget, "AP", building)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    job.apDict = building;
    int rc = 0;
    {
        FieldArenaScope scope(page, arena, false);
        KVN_ON_EXIT { dpVisListFreeGalleyLines(page, job.markList); };
        DPColour back = job.hasBack ? rgb255(job.backRGB) : grey(1);
        DPColour border = job.hasBorder ? rgb255(job.borderRGB) : grey(0);
        const float in = borderWidth != 0 ? borderWidth / 2 : 0.5f;
        // Check boxes get a square frame, and so does a radio button whose caption is anything but
        // "l". A radio button with no caption gets the round one.
        const bool square = shape == DP_SHAPE_CHECK_BOX || (caption && strcmp(caption, "l") != 0);
        LookList frame;
        if (square) {
            const DPRect all{h, 0, 0, w}, edge{h - in, in, in, w - in};
            frame.add(dpPageDrawAddRect(page, &all, nullptr, nullptr, 0, nullptr, 0, &back));
            if (frame.first)
                frame.add(dpPageDrawAddRect(page, &edge, nullptr, nullptr, 0, &border, borderWidth,
                                            nullptr));
        } else {
            const float s = std::min(w, h), x0 = (w - s) / 2, y0 = (h - s) / 2;
            const DPRect circle{y0 + s, x0, y0, x0 + s};
            const DPRect ring{y0 + s - in, x0 + in, y0 + in, x0 + s - in};
            frame.add(dpPageDrawAddEllipse(page, &circle, nullptr, 0, nullptr, &back, 1));
            if (frame.first)
                frame.add(dpPageDrawAddEllipse(page, &ring, nullptr, 0, &border, nullptr, borderWidth));
        }
        // Both the background and the border are needed. A list whose first and last object are
        // the same is missing the border.
        if (!frame.first || frame.first == frame.last) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        job.visList = frame.first;
        job.frameTail = frame.last;
        DPPathObj* background = backgroundPath(&job);
        // The order of the four writes matters because they share one list. Both Off states are
        // written before the mark is linked in, as it is not taken out again.
        if ((rc = writeState(&job, "Off", 1))) return rc;
        // The pressed look halves the background colour, or uses a mid grey when the field has
        // none.
        background->fill = job.hasBack ? rgb255(job.backRGB, 0.5f) : grey(0.76f);
        if ((rc = writeState(&job, "Off", 0))) return rc;
        // Caption "4", or a check box with no caption, takes the font's check mark, and other
        // captions are drawn as shapes. A radio button with no caption is given "l", the filled
        // circle.
        const bool zapf = caption ? strcmp(caption, "4") == 0 : shape == DP_SHAPE_CHECK_BOX;
        if (!caption && shape == DP_SHAPE_RADIO) job.caption = "l";
        rc = zapf ? buttonAppearanceAddCheckMark(&job) : dpCheckBoxAddShapeStream(&job);
        if (rc) return rc;
        // Written first because the background still has its pressed fill from the Off state. The
        // normal fill is then put back for the last write.
        if ((rc = writeState(&job, "Yes", 0))) return rc;
        background->fill = back;
        if ((rc = writeState(&job, "Yes", 1))) return rc;
    }
    // The collected states go into a second new dictionary, which replaces the one used for
    // building. Until done is set, a failure here still brings the old AP back.
    DPDict* ap = dpDictCreate(doc);
    if (!ap || dpDictPutDict(ap, "N", job.normalStates) || dpDictPutDict(ap, "D", job.downStates) ||
        dpDictPutDict(widget, "AP", ap))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    saved.done = true;
    return 0;
}
