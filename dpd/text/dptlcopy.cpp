// Delete, copy, cut and paste of selected text.
#include "dpd/text/dptlcopy.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dpd/content/dppaint.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Takes the chars of a selection out of their lines, gathers them into an array, reads that array
// as text and puts it into a line. Delete and copy both get the ends of the selection from
// dpTLSelectFindEnds and follow the next links of the lines between them; a cut is the copy first
// and the delete second. The array holds pointers to the char objects, so a paste decides slot by
// slot between moving an object and making a new one. Paste collects these chars and hands them to
// the line in one insert.
DPDOC* docOf(DPTLine* line) { return line && line->page ? line->page->doc : nullptr; }

// A char in the edit-control font.
bool isControlChar(DPVisObj* chr) {
    DPTextObj* t = dpVisObjAsText(chr);
    return t && t->font && dpFontIsUnicode(t->font);
}

bool isBreakChar(DPVisObj* chr) { return dpTextIsControl(chr, 10) || dpTextIsControl(chr, 13); }

// A line end after this char is no word gap: it is a control char, a blank
// or a hyphen.
bool endsWithoutGap(DPVisObj* chr) {
    if (isControlChar(chr)) return true;
    int u = dpTextGetUnichar(chr);
    return u == DP_TEXT_SYNTHETIC_SPACE || u == 32 || u == 0x2D || u == 0xAD;
}

DPTLCharArray* newArray(int32_t capacity) {
    // One block holds the record and its slots, so a single free releases both. The slots begin
    // right behind the record and are not set here: only the first count of them may be read.
    size_t bytes = sizeof(DPTLCharArray) + size_t(capacity) * sizeof(DPVisObj*);
    auto* a = static_cast<DPTLCharArray*>(kvnMalloc(bytes, "dpTLCopy"));
    if (!a) return nullptr;
    a->kind = 1;
    a->count = 0;
    a->shared = 1;
    a->slots = reinterpret_cast<DPVisObj**>(a + 1);
    return a;
}

// A selected bullet that starts its paragraph ends the paragraph's list.
void endListsOfBullets(DPTLine* first, int32_t from, DPTLine* last, int32_t to) {
    for (DPTLine* l = first; l; l = l->next, from = 0) {
        // Lines after the first are selected from their first char on, so the loop sets from to 0
        // for them. On the last line a negative to means that none of its chars is selected, and
        // its bullet keeps its list.
        if (from == 0 && l->count && (l != last || to >= 0) && dpTextIsBullet(l->chars[0]) &&
            dpTLGetParaStart(l) == l)
            dpTLSetListLevel(l, dpTLGetParaDict(l, nullptr), 0, 0);
        if (l == last) break;
    }
}

// Deletes chars from..to of the line (to inclusive): all but the last the
// full way, the last taken out.
int deleteRun(DPTLine* line, int32_t from, int32_t to) {
    // The next char moves up into the same place after each delete, so the index stays at from.
    // For 2..4 this deletes twice at 2 and then takes the last char out at 2.
    for (int32_t k = from; k < to; k++)
        if (int rc = dpTLDeleteChar(line, from)) return rc;
    return dpTLRemoveChar(line, from);
}

}  // namespace

int dpTLSelectDelete(DPTLSelection* sel) {
    DPTLine *first = nullptr, *last = nullptr;
    int32_t from = 0, to = 0;
    if (!dpTLSelectFindEnds(sel, &first, &from, &last, &to)) return 0;
    // The selection is recorded and its snapshot taken while the text is still whole; when either
    // fails, no char has been touched.
    if (int rc = dpTLRecordSelection(sel)) return rc;
    if (int rc = dpTLSelectRecordSnapShot(sel)) return rc;
    if (first->galley) dpGroupSetContentChanged(first->page, first->galley);
    // The mode is kept here and put back after the loop. The loop stops on an error instead of
    // returning, so a failure restores the mode too.
    int formEdit = dpGetFormEditMode();
    dpSetFormEditMode(1);
    endListsOfBullets(first, from, last, to);
    if (!dpGetEditFlag() && dpTLParaSetFontFromFirstChar(first))
        kvnErrorTolerate("a paragraph without a Para dict keeps no font of its own");
    DPTLine* worked = first;
    int rc = 0;
    int32_t index = from;
    for (DPTLine* l = first; l && rc == 0; l = l->next, index = 0) {
        worked = l;
        if (l == last) {
            // Nothing goes from the last line when to is negative or past its chars.
            if (to >= 0 && to < l->count)
                rc = to <= index ? dpTLRemoveChar(l, index) : deleteRun(l, index, to);
            break;
        }
        if (l->count) rc = deleteRun(l, index, l->count - 1);
    }
    dpSetFormEditMode(formEdit);
    if (rc) return rc;
    dpPageSetModified(worked->page);
    return 0;
}

DPTLCharArray* dpTLCopy(DPTLSelection* sel) {
    DPTLine *first = nullptr, *last = nullptr;
    int32_t from = 0, to = 0;
    if (!dpTLSelectFindEnds(sel, &first, &from, &last, &to)) return nullptr;
    int32_t n = dpTLSelectGetCharCount(sel);
    if (n < 0) n = 0;
    DPTLCharArray* a = newArray(n + 1);
    if (!a) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    // Each write below is checked against this capacity, so a char count that falls short cuts the
    // copy instead of running over the block.
    const int32_t capacity = n + 1;
    int32_t used = 0;
    int32_t index = from;
    for (DPTLine* l = first; l; l = l->next, index = 0) {
        bool end = l == last;
        int32_t stop = end ? to : l->count - 1;
        for (int32_t i = index; i <= stop && i < l->count && used < capacity; i++)
            if (!dpTextIsSoftHyphen(l->chars[i])) a->slots[used++] = l->chars[i];
        if (end) break;
        if (!l->count) continue;
        // A wrapped line end is a word gap, unless a soft hyphen carries the
        // word on or the text already ends in a blank, hyphen or break.
        if (index <= l->count - 1 && dpTextIsSoftHyphen(l->chars[l->count - 1])) continue;
        if (used > 0 && a->slots[used - 1] && used + 1 < n && used < capacity &&
            !endsWithoutGap(a->slots[used - 1]))
            a->slots[used++] = nullptr;
    }
    a->count = used;
    return a;
}

DPTLCharArray* dpTLCut(DPTLSelection* sel) {
    DPTLCharArray* a = dpTLCopy(sel);
    if (!a) return nullptr;
    // The array keeps its pointers to the chars the delete takes out. It is still shared, so a
    // caller who wants the objects moved calls dpTLCopySetOwned before the paste.
    if (dpTLSelectDelete(sel)) {
        free(a);
        return nullptr;
    }
    return a;
}

void dpTLCopySetOwned(DPTLCharArray* array) {
    if (array) array->shared = 0;
}

ichar* dpTLCopyGetText(const DPTLCharArray* array) {
    if (!array) return nullptr;
    try {
        std::u16string text;
        for (int32_t s = 0; s < array->count; s++) {
            DPVisObj* chr = array->slots[s];
            if (!chr) {
                text += u' ';
                continue;
            }
            DPTextObj* t = dpVisObjAsText(chr);
            if (!t || !t->chars || dpTextIsSoftHyphen(chr)) continue;
            bool control = isControlChar(chr);
            bool unicode = dpTextIsUnicode(chr) != 0;
            for (uint64_t k = 0; k < t->chars->count; k++) {
                int code = t->chars->chars[k].code;
                if (control && (code == 10 || code == 13)) {
                    text += u'\n';
                } else if (control && code != DP_TEXT_SYNTHETIC_SPACE) {
                    text += u'\t';
                } else if (unicode) {
                    text += char16_t(code);
                } else {
                    // One code can stand for several chars, as a ligature does, so the font
                    // answers with a string, which has to be freed here.
                    ichar* u = dpFontCodeToUnicodeStr(t->font, code, 0);
                    if (!u) {
                        kvnErrorTolerate("a code without Unicode text adds nothing");
                        continue;
                    }
                    for (ichar* p = u; *p; p++) text += char16_t(*p);
                    free(u);
                }
            }
        }
        // One ichar more for the closing 0, so an array without text gives an empty string and not
        // null. The sizes count ichar for text held as char16_t: the two must have the same width.
        auto* out =
            static_cast<ichar*>(kvnMalloc((text.size() + 1) * sizeof(ichar), "dpTLCopyGetText"));
        if (!out) return nullptr;
        memcpy(out, text.data(), text.size() * sizeof(ichar));
        out[text.size()] = 0;
        return out;
    } catch (const std::bad_alloc&) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpTLCopyGetText");
        return nullptr;
    }
}

namespace {

// One paste: the chars waiting to go into the line in one run, and the
// position reached.
struct Paste {
    Paste(DPTLine* l, int32_t i) : line(l), at(i) {}
    DPTLine* line;
    int32_t at;  // the next pasted position (waiting chars counted)
    std::vector<DPVisObj*> run;
    DPVisObj* lastText = nullptr;  // the last pasted char in a text font
    DPTLGapMemo memo;

    // Where the waiting run goes in the line as it stands.
    int32_t runStart() const { return at - int32_t(run.size()); }

    int flush() {
        // Inserts first and journals second, as each journal entry names a char's place in the
        // line: with at 7 and three waiting chars they go in at 4 and are recorded at 4, 5 and 6.
        if (run.empty()) return 0;
        int32_t start = runStart();
        if (int rc = dpTLInsertCharObjects(line, start, run.data(), int32_t(run.size()))) return rc;
        if (dpDocCanReflow(docOf(line)))
            for (size_t k = 0; k < run.size(); k++)
                if (int rc = dpTLRecordEdit(DP_TL_JOURNAL_INSERT, line, start + int32_t(k), run[k]))
                    return rc;
        run.clear();
        return 0;
    }

    // The char a word gap here copies, as an insert finds it: the style
    // char of the line's text after the paste, else the last pasted text
    // char, else what lies before the paste.
    DPVisObj* gapTemplate(DPVisObj** lender) {
        // The waiting chars are not in the line yet, so the char now at runStart is the one that
        // will follow the paste.
        int32_t rest = runStart();
        if (DPVisObj* c = dpTLGetStyleChar(line, rest, lender)) return c;
        *lender = nullptr;
        if (lastText) return lastText;
        return dpTLGetTemplateChar(line, rest, nullptr);
    }

    int add(DPVisObj* chr) {
        // The push comes before the count, so at still matches the run when memory runs out. Both
        // grow by one, which keeps runStart at the paste index until the flush.
        run.push_back(chr);
        at++;
        if (!isControlChar(chr)) lastText = chr;
        return 0;
    }
};

}  // namespace

int dpTLInsertCharArray(DPTLine* line, int32_t index, DPTLCharArray* array) {
    if (!line || index < 0 || !array) return 0;
    if (index > line->count) index = line->count;
    // Taken before anything is added; its failure leaves the line and the array as they were.
    if (int rc = dpTLSnapShot(line)) return rc;
    bool owned = array->shared == 0;
    Paste p(line, index);
    int rc = 0;
    try {
        bool afterBreak = false;
        for (int32_t s = 0; s < array->count && rc == 0; s++) {
            DPVisObj* slot = array->slots[s];
            if (!slot) {
                // A word gap; none right after a break.
                if (afterBreak) continue;
                DPVisObj* lender = nullptr;
                DPVisObj* tmpl = p.gapTemplate(&lender);
                if (!tmpl) {
                    rc = KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No char to copy for the new char");
                    break;
                }
                DPVisObj* gap = dpTLMakeWordGap(line, p.runStart(), tmpl, lender, nullptr, nullptr,
                                                nullptr, 0, &p.memo);
                if (!gap) {
                    rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
                    break;
                }
                p.add(gap);
                continue;
            }
            DPVisObj* chr = slot;
            if (!owned || !dpPageOwnsObject(line->page, slot)) {
                // The mode is put back after each new char, so whatever the creation sets does not
                // reach the next one.
                int translate = dpGetTranslateMode();
                chr = dpTLCreateCharObject(line, slot, -1, nullptr, nullptr, nullptr);
                dpSetTranslateMode(translate);
                if (!chr) {
                    rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
                    break;
                }
            }
            DPTextObj* t = dpVisObjAsText(chr);
            // True only for the first slot of a paste at index 0, because each added char or gap
            // raises at.
            if (p.at == 0) {
                if (line->count) {
                    const DPMatrix* m = dpTextGetMatrix(line->chars[0]);
                    t->textMatrix.e = m->e, t->textMatrix.f = m->f;
                } else {
                    t->textMatrix.e = line->startX, t->textMatrix.f = line->startY;
                }
            }
            afterBreak = isBreakChar(chr);
            p.add(chr);
        }
    } catch (const std::bad_alloc&) {
        rc = KVN_FAIL(KVN_ERR_NO_MEMORY, "dpTLInsertCharArray");
    }
    // Runs after a failure too: the chars gathered until then go into the line, and the first
    // error is the one returned.
    if (int done = p.flush(); done && !rc) rc = done;
    // The objects of an owned array now stand in this line: another paste
    // must copy them.
    if (owned) array->shared = 1;
    if (rc) return rc;
    // at stands behind the last pasted char, so four chars pasted at 3 are recorded as 3 to 6.
    for (int32_t i = index; i < p.at; i++) dpTLRecordCharUndo(line, i);
    dpPageSetModified(line->page);
    return 0;
}
