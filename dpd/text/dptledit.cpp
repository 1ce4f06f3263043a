// Deleting single characters from text lines, and the word gap inserted
// between words.
#include "dpd/text/dptledit.h"

#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

// Gives null for a null line or a line without a page, so callers that read fields of the document
// test the result first.
DPDOC* docOf(DPTLine* line) { return line && line->page ? line->page->doc : nullptr; }

// A later line of the chain holds characters.
bool laterHasChars(DPTLine* line) { return dpTLGetNextNonEmpty(line) != nullptr; }

// The caret leaves the char at (line, index) before it goes.
void moveCaret(DPDOC* doc, DPTLine* line, int32_t index) {
    // With the caret after the line's text, it stays at the line's end and caretAtEnd stays set.
    // In a line of 5, deleting index 4 moves it to chars[3]; deleting any other index puts it on
    // chars[4]. A line of one char falls through to the searches below.
    if (doc->caretAtEnd && line->count > 1) {
        doc->caret = line->chars[index == line->count - 1 ? line->count - 2 : line->count - 1];
        return;
    }
    DPTLine* l = nullptr;
    int32_t i = 0;
    // An answer that names the same line and index is refused, because that is the very char about
    // to go.
    if (dpTLGetNextCharPos(&l, &i, line, index) && !(l == line && i == index)) {
        doc->caret = l->chars[i];
        doc->caretAtEnd = i == l->count - 1 ? 1 : 0;
        return;
    }
    // At the chain's end the caret stays after the char before, so that it
    // never names a char that left the line.
    if (dpTLResolveCharPos(&l, &i, line, index) && l && i >= 0 && i < l->count &&
        !(l == line && i == index)) {
        doc->caret = l->chars[i];
        doc->caretAtEnd = 1;
        return;
    }
    // No other char was found to hold the caret, so it names none rather than the char being
    // removed.
    doc->caret = nullptr;
    doc->caretAtEnd = 0;
}

}  // namespace

// A null line, a negative index, an index equal to the count and the closing paragraph end of the
// chain all return 0 with nothing changed; only an index beyond the count is an error. What
// depends on the char still being in its line, the caret move and the dict to hand over, is worked
// out before the removal.
int dpTLDeleteChar(DPTLine* line, int32_t index) {
    if (!line || index < 0 || index == line->count) return 0;
    if (index > line->count) return KVN_FAIL(KVN_ERR_RANGE, "dpTLDeleteChar");
    DPVisObj* chr = line->chars[index];
    bool last = index == line->count - 1;
    bool paraEnd = last && (dpTextIsControl(chr, 1) || dpTextIsControl(chr, 10));
    // The paragraph end of the chain's last text stays.
    if (paraEnd && !laterHasChars(line)) return 0;
    // A paragraph break joins: the joined paragraph goes on with this
    // paragraph's dict, unless the break was an empty paragraph of its own.
    DPDict* handover = nullptr;
    // Only char 10 hands its dict on; char 1 also ends a paragraph but does not. A line holding
    // just a 10, after a line that ends with a paragraph break, is an empty paragraph: handover
    // stays null and the following paragraph keeps its own dict.
    if (paraEnd && dpTextIsControl(chr, 10)) {
        DPTLine* prev = line->prev;
        bool alone = line->count == 1 && (!prev || dpTLEndsWithParaBreak(prev));
        if (!alone) handover = dpObjAsDict(&chr->props);
    }
    DPDOC* doc = docOf(line);
    if (doc && doc->caret == chr) moveCaret(doc, line, index);
    if (int rc = dpTLRemoveChar(line, index)) return rc;
    // A reflow marks the runs of what it lays out itself.
    if (dpDocCanReflow(doc)) dpTLMarkEditedPara(line);
    if (!handover) return 0;
    // Asked after the removal, so the answer describes the joined paragraph; next receives the
    // char whose props hold its dict.
    DPVisObj* next = nullptr;
    dpTLGetParaDict(line, &next);
    if (!next || next == chr) return 0;
    // The undo record has to be saved before the props are overwritten. If saving fails, the old
    // dict stays in place although the char has already left the line.
    if (int rc =
            dpTLUndoSave(doc ? doc->selection : nullptr, next, nullptr, 0, 0, dpTLGetPageNum(line)))
        return rc;
    next->props = DPObj{};
    next->props.type = DP_DICT;
    next->props.u.dict = handover;
    // Removing the break may have emptied this line; the joined paragraph then starts at the next
    // line with chars.
    DPTLine* joined = line->count ? line : dpTLGetNextNonEmpty(line);
    dpTLMarkParaChanged(joined);
    return dpTLApplyListType(joined, handover);
}

namespace {

constexpr int32_t kSyntheticSpace = DP_TEXT_SYNTHETIC_SPACE;

// A U+E001 char anywhere in the chain, or none.
DPVisObj* chainSyntheticSpace(DPTLine* line) {
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (dpTextIsControl(l->chars[i], kSyntheticSpace)) return l->chars[i];
    return nullptr;
}

// How a gap is set when the template's font is `font`.
void decideGapFont(DPTLine* line, int32_t index, DPFont* font, DPTLGapMemo* memo) {
    DPDOC* doc = docOf(line);
    DPFont* control = doc ? doc->editFont : nullptr;
    memo->asked = font;
    memo->code = ' ';
    memo->synthetic = nullptr;
    // A different font found for the space wins. Only without one is a null font, or the
    // document's edit font, replaced by the insertion font for this position.
    DPFont* other = dpTLFindCharFont(line, font, ' ');
    if (other && other != font)
        font = other;
    else if (!font || font == control)
        font = dpTLGetInsertFont(line, index, nullptr, nullptr);
    int visible = 0;
    bool shows = font && dpFontCheckUnicodeChar(font, ' ', 0, &visible, 0) == 0;
    if (!shows || !visible) {
        kvnErrorTolerate("a font that sets no space leads to another way of setting the gap");
        // An existing synthetic space is copied only when the font accepts the space but draws
        // nothing visible. Otherwise a fall-back font sets an ordinary space, and failing that the
        // chosen font is kept with the synthetic code.
        DPVisObj* synthetic = shows ? chainSyntheticSpace(line) : nullptr;
        if (synthetic) {
            // The code -1 tells dpTLMakeWordGap to copy this char instead of the template.
            memo->synthetic = synthetic;
            memo->code = -1;
        } else if (DPFont* fb = dpFontFindFallbackFont(doc, font, ' ')) {
            font = fb;
        } else {
            memo->code = kSyntheticSpace;
        }
        kvnErrorTolerate("a gap without a font that draws a space is the synthetic space");
    }
    memo->font = font;
    // The insertion font depends on the position: only a font of the
    // template's own is kept for the next gap.
    memo->valid = memo->asked && memo->asked != control;
}

}  // namespace

DPVisObj* dpTLMakeWordGap(DPTLine* line, int32_t index, DPVisObj* tmpl, DPVisObj* lender,
                          DPFont* font, const DPColour* fill, const DPColour* stroke, float size,
                          DPTLGapMemo* memo) {
    if (!line || !tmpl) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTLMakeWordGap: no line or template");
        return nullptr;
    }
    if (index < 0) index = 0;
    if (index > line->count) index = line->count;
    if (!font) font = dpTextGetFont(tmpl);
    DPTLGapMemo local;
    if (!memo) memo = &local;
    // The memo is keyed by the font asked for, not by the position. It may hold a pointer to a
    // char of the chain, so it must not outlive that char.
    if (!memo->valid || memo->asked != font) decideGapFont(line, index, font, memo);
    DPVisObj* from = memo->code == -1 ? memo->synthetic : tmpl;
    DPVisObj* chr = dpTLCreateCharObject(line, from, memo->code, memo->font, fill, stroke);
    if (!chr) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    DPTextObj* t = dpVisObjAsText(chr);
    // Decoration and attributes come from the lender, while font and code come from the memo. The
    // attribute dict is copied, so that a later change to the gap's does not reach the lender's.
    if (lender && lender != from) {
        DPTextObj* lent = dpVisObjAsText(lender);
        t->decoration = lent->decoration;
        if (dpTextCopyDecoration(chr, line->page->objectArena)) return nullptr;
        t->attribs = lent->attribs ? dpDictCopy(lent->attribs) : nullptr;
        if (lent->attribs && !t->attribs) {
            kvnErrorOr(KVN_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    // A space set from the template leaves it without applied spacing.
    DPTextObj* model = dpVisObjAsText(from);
    // This writes to the char copied from, which may be one already in the text, and not to the
    // new gap.
    model->appliedCharSpacing = model->appliedWordSpacing = 0;
    t->textMatrix.f = line->startY;
    if (index == 0) t->textMatrix.e = line->startX;
    // A size below 0.0005, such as 0, means none was given, and the gap keeps the size it was
    // created with.
    if (size >= 0.0005f) {
        dpTextApplyFontSize(chr, size);
        t->vanduFontSize = t->fontSize;
    }
    return chr;
}

int dpTLInsertWordGap(DPTLine* line, int32_t index, DPFont* font, const DPColour* fill,
                      const DPColour* stroke, float size) {
    if (!line || index < 0) return 0;
    if (index > line->count) index = line->count;
    DPVisObj* lender = nullptr;
    DPVisObj* tmpl = dpTLGetTemplateChar(line, index, &lender);
    if (!tmpl) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No char to copy for the new char");
    DPVisObj* chr = dpTLMakeWordGap(line, index, tmpl, lender, font, fill, stroke, size, nullptr);
    if (!chr) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpTLInsertCharObject(line, index, chr)) return rc;
    // Recorded after the insertion, when index names the place the gap really has.
    if (dpDocCanReflow(docOf(line))) {
        dpTLRecordEdit(DP_TL_JOURNAL_INSERT, line, index, chr);
        dpTLMarkEditedPara(line);
    }
    return 0;
}

// Appends only the gap, as a synthetic space; the word is read just for its attributes.
int dpTLAddWord(DPTLine* line, DPVisObj* word) {
    if (!line) return 0;
    DPVisObj* last = line->count ? line->chars[line->count - 1] : nullptr;
    bool endsControl =
        dpTextIsControl(last, 1) || dpTextIsControl(last, 10) || dpTextIsControl(last, 13);
    // The gap belongs before a closing control char. With 6 chars ending in a 10, at is 5 and the
    // reference is chars[4]; without the control char at is 6.
    int32_t at = endsControl ? line->count - 1 : line->count;
    // The text so far ends with the char the gap follows.
    DPVisObj* ref = at > 0 ? line->chars[at - 1] : nullptr;
    for (DPTLine* l = line->prev; !ref && l; l = l->prev)
        for (int32_t i = l->count - 1; i >= 0 && !ref; i--)
            if (!dpFontIsUnicode(dpTextGetFont(l->chars[i]))) ref = l->chars[i];
    if (!ref) {
        DPTLine* first = dpTLGetFirst(line);
        ref = first && first->count ? first->chars[0] : nullptr;
    }
    // Vertical text has no word gaps of its own.
    if (line->count && dpFontGetWMode(dpTextGetFont(line->chars[0])) == 1) return 0;
    if (int rc = dpTLAppendChar(line, kSyntheticSpace)) return rc;
    // The line did not grow past this place, so there is no gap to adjust.
    if (at >= line->count) return 0;
    DPTextObj* gap = dpVisObjAsText(line->chars[at]);
    DPTextObj* w = word ? dpVisObjAsText(word) : nullptr;
    DPTextObj* r = ref ? dpVisObjAsText(ref) : nullptr;
    // The gap keeps attributes only when the word goes on with the same.
    bool same = w && r &&
                (w->attribs == r->attribs ||
                 (w->attribs && r->attribs && dpDictCompare(w->attribs, r->attribs) == 0));
    // Without a word or a reference char the attributes are dropped too. Two null dicts count as
    // the same.
    if (gap && !same) gap->attribs = nullptr;
    return 0;
}

// Returns 1 when every char can be set. On 0, missing holds the first code point that cannot, or 0
// when there was no line, text or font to test.
int dpTLCheckCharsAvailable(DPTLine* line, int32_t index, const ichar* text, DPFont* font,
                            int32_t* missing) {
    if (missing) *missing = 0;
    if (!line || !text) return 0;
    if (!font) font = dpTLGetInsertFont(line, index, nullptr, nullptr);
    if (!font) return 0;
    DPDOC* doc = docOf(line);
    auto drawable = [font](int32_t u) {
        int visible = 0;
        bool ok = dpFontCheckUnicodeChar(font, u, 0, &visible, 0) == 0 && visible;
        kvnErrorTolerate("a char the font lacks is answered, not reported");
        return ok;
    };
    for (size_t k = 0; text[k]; k++) {
        int32_t u = text[k];
        // A surrogate pair is joined and its second half skipped: D83D DE00 gives 0x10000 + 0xF400
        // + 0x200 = 0x1F600. An unpaired half is tested as it stands.
        if (u >= 0xD800 && u < 0xDC00 && text[k + 1] >= 0xDC00 && text[k + 1] < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (text[k + 1] - 0xDC00);
            k++;
        }
        if (u <= 0x20 || u == kSyntheticSpace || drawable(u)) continue;
        if (dpFontFindFallbackFont(doc, font, u)) continue;
        kvnErrorTolerate("no fall-back font: the char may still be a ligature");
        bool letters = false;
        // The expansion lookup takes a 16-bit char, so larger code points are left out. Each
        // letter must be drawable in the font itself; fall-back fonts are not tried for them.
        if (const char* expansion = u < 0x10000 ? ligatureExpansion(ichar(u)) : nullptr) {
            letters = true;
            for (size_t j = 0; expansion[j] && letters; j++)
                letters = drawable(uint8_t(expansion[j]));
        }
        if (letters) continue;
        if (missing) *missing = u;
        return 0;
    }
    return 1;
}
