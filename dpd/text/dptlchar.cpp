// Single-character text objects made for text lines, and their insertion.
#include "dpd/text/dptlchar.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptextmarks.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"

namespace {

// The code of a gap that holds no glyph of a text font. Chars made for this value take the control
// font, while a real space (32) set in a Unicode font keeps that font and only borrows the code.
constexpr int32_t kSyntheticSpace = DP_TEXT_SYNTHETIC_SPACE;
constexpr int32_t kLeftToRightMark = 0x200E;

// Only 1 (end char), 10 (paragraph break) and 13 (line break) count here. A tab (9) does not, so
// callers that must treat it specially test for it themselves.
bool isControlCode(int32_t u) { return u == 1 || u == 10 || u == 13; }

// The document's control font, made on first use and kept on the document. Much of the code below
// compares against doc->editFont directly, without creating it, so there a null means that no
// control font has been made yet.
DPFont* editFont(DPDOC* doc) {
    if (!doc) return nullptr;
    if (!doc->editFont) doc->editFont = dpDocCreateEditControlFont(doc);
    return doc->editFont;
}

DPDOC* docOf(DPTLine* line) { return line && line->page ? line->page->doc : nullptr; }

// The fill colour the line's paragraph style names by its "FSwatch" (through
// its parents) when the catalogue holds that swatch; false otherwise.
bool paraFillColour(DPTLine* line, DPColour* out) {
    DPDict* para = dpTLGetParaDict(line, nullptr);
    if (!para || !dpStyleFindKey(para, "FSwatch", nullptr)) return false;
    // The lookup fills a local first, so `out` keeps its old value on failure and the caller can
    // go on from it.
    DPColour colour{};
    if (!dpDocGetSwatchColour(&colour, docOf(line), dpStyleGetInt(para, "FSwatch"))) return false;
    *out = colour;
    return true;
}

// A local copy of the line's paragraph style as the private value of a
// paragraph break or end; none leaves the value empty.
int carryPara(DPVisObj* chr, DPDict* para) {
    // Emptied before anything can fail, so the char never keeps the style it was copied with when
    // there is no paragraph style or the duplicate cannot be made.
    chr->props = DPObj{};
    if (!para) return 0;
    DPDict* local = dpStyleDupLocal(para);
    if (!local) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    chr->props.type = DP_DICT;
    chr->props.u.dict = local;
    return 0;
}

// The low four bits hold the mode and 0x10 marks text made in edit-mark mode. The whole byte is
// rewritten, so a mark left from a template goes when the mode is off.
void setRenderMode(DPTextObj* t, int mode) {
    t->renderMode = uint8_t((mode & 0x0f) | (dpGetEditMarkMode() ? 0x10 : 0));
}

// The char's glyph positions from its own matrix.
void place(DPTextObj* t) {
    // A copy is passed because the call moves the matrix on to the end of the char, as endOf
    // relies on; handing over textMatrix itself would shift the char by its own width.
    DPMatrix m = t->textMatrix;
    dpTextComputeCharPositions(t, &m);
}

// The matrix at the end of the char: where the next one starts.
DPMatrix endOf(DPVisObj* chr) {
    // The char's glyph positions are worked out afresh on the way, so the answer follows its
    // present matrix, font and spacing rather than stored positions.
    DPTextObj* t = dpVisObjAsText(chr);
    DPMatrix m = t->textMatrix;
    dpTextComputeCharPositions(chr, &m);
    return m;
}

}  // namespace

// Finds a char whose looks a new one at `index` can copy. The line's style char comes first, then
// the nearest char before the index that is not in the control font, on this line and then back
// through earlier ones. `index` must not exceed the line's count, since the walk starts at index -
// 1. Only the style lookup is handed `lender`.
DPVisObj* dpTLGetTemplateChar(DPTLine* line, int32_t index, DPVisObj** lender) {
    if (DPVisObj* c = dpTLGetStyleChar(line, index, lender)) return c;
    DPFont* control = docOf(line) ? docOf(line)->editFont : nullptr;
    for (int32_t i = index - 1; i >= 0; i--)
        if (dpTextGetFont(line->chars[i]) != control) return line->chars[i];
    for (DPTLine* l = line->prev; l; l = l->prev)
        for (int32_t i = l->count - 1; i >= 0; i--)
            if (dpTextGetFont(l->chars[i]) != control) return l->chars[i];
    // As a last resort the very first char of the chain serves, even one in the control font; the
    // answer is none when the chain's first line is empty.
    DPTLine* first = dpTLGetFirst(line);
    return first && first->count ? first->chars[0] : nullptr;
}

namespace {

// The Unicode value of a one-char text object; -1 when it has none.
int32_t unicodeOf(DPVisObj* chr) {
    // The string belongs to this function and is freed here. Only its first value is read, so a
    // char that stands for several letters answers with the first.
    CharString* u = dpTextGetUnicodeCharString(chr);
    int32_t v = u && u->count ? int32_t(u->chars[0].code) : -1;
    free(u);
    return v;
}

// Whether any char of the chain is set right to left.
bool chainHasRightToLeft(DPTLine* line) {
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (DPTextObj* t = dpVisObjAsText(l->chars[i]); t && t->runDirection == 1) return true;
    return false;
}

// A straight quote typed with the replace flag set becomes an opening or
// closing typographic quote; right-to-left text keeps it straight.
int32_t typographicQuote(DPTLine* line, int32_t index, int32_t u) {
    if ((u != '"' && u != '\'') || !dpGetReplaceFlag()) return u;
    if (chainHasRightToLeft(line)) {
        kvnDebug(__FILE__, __LINE__, "Ignoring SmartQuote request due to BIDI");
        return u;
    }
    // A previous char set by the caller wins over the text in the line; 0 means none was set and
    // the line has to be read.
    int32_t prev = dpGetPrevChar();
    if (!prev) {
        // The char before the insertion point, on an earlier line when the
        // point starts its line; a blank when there is none.
        DPTLine* at = nullptr;
        int32_t i = 0;
        prev = ' ';
        if (dpTLResolveCharPos(&at, &i, line, index) && at && i >= 0 && i < at->count)
            prev = unicodeOf(at->chars[i]);
    }
    // A char without a Unicode value gives -1, which must not reach ichar() and counts as
    // non-blank. A double quote at the very start of the text sees the default blank and becomes
    // U+201C, one after a letter becomes U+201D, and the apostrophe in "don't" becomes U+2019.
    bool opening = prev == kSyntheticSpace || (prev >= 0 && icisspace(ichar(prev)));
    if (u == '"') return opening ? 0x201C : 0x201D;
    return opening ? 0x2018 : 0x2019;
}

// Whether the font maps the char (`drawn` set when its glyph shows).
bool fontShows(DPFont* font, int32_t u, bool* drawn) {
    int visible = 0;
    // The check answers 0 for success. A failure is tolerated at once because callers go on to try
    // other fonts, and a pending error would outlive a later success.
    bool ok = font && dpFontCheckUnicodeChar(font, u, 0, &visible, 0) == 0;
    if (!ok) kvnErrorTolerate("a font without the char leads to another one");
    *drawn = ok && visible;
    return ok;
}

}  // namespace

// Finds the font, and through `size` the font size, that text typed at `pos` should take, by
// walking back to the nearest char that can speak for the position. The result is passed through
// the document's resource-page equivalent. With no font to give it answers none; `size` may be
// none as well.
DPFont* dpTLGetInsertFont(DPTLine* line, int32_t pos, const DPTLSelection* selection, float* size) {
    if (size) *size = 0;
    if (selection && selection->end && line) {
        // Text typed over a selection goes after its last char.
        DPTLine* at = nullptr;
        for (DPTLine* l = dpTLGetFirst(line); l && !at; l = l->next)
            for (int32_t i = 0; i < l->count; i++)
                if (l->chars[i] == selection->end) {
                    at = l;
                    pos = i + 1;
                    break;
                }
        // A selection end that is not in this chain gives no font, and the size stays 0.
        if (!at) return nullptr;
        line = at;
    }
    if (!line || pos < 0) return nullptr;
    DPDOC* doc = docOf(line);
    DPFont* control = doc ? doc->editFont : nullptr;
    DPFont* font = nullptr;
    float found = 0;
    bool done = false;
    DPTLine* l = line;
    // The loop decrements before it reads, so a position at or past the end starts with the last
    // char.
    int32_t i = std::min(pos, line->count);
    // Back from the position: a paragraph break ends the walk, other
    // control chars are passed over, an end char speaks for its paragraph.
    while (l && !done) {
        while (--i >= 0) {
            DPVisObj* c = l->chars[i];
            // Text typed straight after a paragraph break must not take the looks of the paragraph
            // before. The walk stops with no font found, and the style of the line's own paragraph
            // decides below.
            if (dpTextIsControl(c, 10)) {
                done = true;
                break;
            }
            if (dpTextIsControl(c, 1)) {
                // The end char carries a private copy of its paragraph's style (see carryPara), so
                // font and size are read from that and not from the char, whose own font is the
                // control font.
                DPDict* para = dpObjAsDict(&c->props);
                font = dpStyleGetFont(para);
                found = dpStyleGetReal(para, "FontSize");
                done = true;
                break;
            }
            DPTextObj* t = dpVisObjAsText(c);
            if (!t || t->font == control) continue;
            font = t->font;
            found = dpTextGetFontSize(c);
            done = true;
            break;
        }
        if (done || !l->prev) break;
        l = l->prev;
        i = l->count;
    }
    if (!font) {
        // The walk left the position's paragraph or found no char in it.
        DPDict* para = dpTLGetParaDict(line, nullptr);
        font = dpStyleGetFont(para);
        found = dpStyleGetReal(para, "FontSize");
        if (!font) font = dpDocGetDefaultFont(doc);
        kvnErrorTolerate("a paragraph without a font takes the document's default");
    }
    if (size) *size = found;
    if (!font) return nullptr;
    int equivalent = 0;
    return dpFontGetResPageEquivalent(font, doc, &equivalent);
}

// Looks for a better font to set u in than the one given: a resource-page font is kept, then its
// equivalent there is tried, then a font of the same name already used in the chain. It answers
// the font it was given when nothing turns up, so callers detect a change by comparing the two.
DPFont* dpTLFindCharFont(DPTLine* line, DPFont* font, int32_t u) {
    DPDOC* doc = docOf(line);
    if (!font || !doc || dpDocIsResPageFont(doc, font)) return font;
    int found = 0;
    DPFont* equivalent = dpFontGetResPageEquivalent(font, doc, &found);
    if (found && equivalent) return equivalent;
    // Another char of the chain in a font of the same name that shows u.
    char name[256], normal[256];
    if (dpFontGetName(font, name, sizeof name) || !name[0] ||
        dpFontNormaliseName(font, normal, name, nullptr, 0)) {
        kvnErrorTolerate("a font without a usable name is kept");
        return font;
    }
    // Earlier lines are searched first, backwards from the nearest, then this line and the later
    // ones forwards from their start; the first font that can be reused wins.
    for (DPTLine* l = line->prev; l; l = l->prev)
        for (int32_t i = l->count - 1; i >= 0; i--)
            if (DPFont* f = dpTLReuseCharFont(l, i, u, normal)) return f;
    for (DPTLine* l = line; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (DPFont* f = dpTLReuseCharFont(l, i, u, normal)) return f;
    return font;
}

namespace {

// The code of a symbol font whose glyph is the one the Symbol (or
// ZapfDingbats) encoding names for u; -1 when there is none.
int32_t symbolCode(DPFont* font, int32_t u, int kind) {
    // Works in two steps through the glyph name: the standard table of that kind gives the name
    // for u, then the font's own names give the slot where that glyph sits. A font whose slots
    // were rearranged is therefore still matched.
    const char* table[256];
    dpGlyphFillEncodingNames(table, kind);
    const char* wanted = nullptr;
    for (int c = 0; c < 256 && !wanted; c++)
        if (table[c] && dpGlyphListIndexToUnicode(dpGlyphListSearch(table[c])) == u)
            wanted = table[c];
    if (!wanted) return -1;
    for (int c = 0; c < 256; c++)
        if (font->glyphNames[c] && strcmp(font->glyphNames[c], wanted) == 0) return c;
    return -1;
}

}  // namespace

// Turns a Unicode value into the font's own code, trying the font's mapping, then the symbol
// names, then the synthetic space for a blank. On -1 an error is left set, so a caller that
// carries on has to clear or tolerate it.
int32_t dpTLFontCodeForChar(DPFont* font, int32_t u) {
    int32_t code = font ? dpFontUnicodeToCode(font, u, 0) : -1;
    if (code >= 0) return code;
    if (font &&
        (font->encodingKind == DP_ENC_SYMBOL || font->encodingKind == DP_ENC_ZAPFDINGBATS)) {
        code = symbolCode(font, u, font->encodingKind);
        if (code >= 0) {
            kvnErrorClear();  // the symbol table knew the char
            return code;
        }
    }
    if (u == 32) {
        kvnErrorTolerate("a space the font lacks is the synthetic space");
        return kSyntheticSpace;
    }
    KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "No such character in font");
    return -1;
}

// Makes a one-char object from the template, with `code` as its content. A `u` of -1 asks for a
// plain copy and skips the changes made for a newly typed char. The result is in no line and no
// display list; dpTLInsertCharObjects does both. On failure it answers none.
DPVisObj* dpTLCopyCharObject(DPTLine* line, DPVisObj* tmpl, int32_t u, DPFont* font,
                             const DPColour* fill, const DPColour* stroke, int32_t code,
                             int storeUnicode) {
    DPTextObj* from = tmpl ? dpVisObjAsText(tmpl) : nullptr;
    DPPage* page = line ? line->page : nullptr;
    if (!from || !page) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTLCopyCharObject: no template char");
        return nullptr;
    }
    DPDOC* doc = page->doc;
    DPVisObj* copy = dpTextCopy(tmpl, page);
    // Getting the template itself back also counts as failure, because everything below writes to
    // the copy and would change the existing text.
    if (copy == tmpl || !copy) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    DPTextObj* t = dpVisObjAsText(copy);
    // A plain copy takes over the caret if it stood on the template, so the caret stays with the
    // text that replaces it.
    if (u == -1 && doc && doc->caret == tmpl) doc->caret = copy;
    // The copied links still point at the template's neighbours in the display list. They are cut
    // here, and the insertion sets new ones.
    copy->next = copy->prev = nullptr;
    copy->parent = nullptr;
    copy->suppressed = 0;
    t->clusters = nullptr;
    t->nextPart = nullptr;
    t->font = font ? font : from->font;
    t->tabCount = 0;
    t->attribs = nullptr;
    // The attributes are duplicated so that changing one char leaves the other alone. Those of a
    // tab or a list bullet describe that special char and are not passed on.
    if (from->attribs && !dpTextIsTab(tmpl) && !(from->textFlags & DP_TEXT_LIST_BULLET)) {
        t->attribs = dpDictCopy(from->attribs);
        if (!t->attribs) return nullptr;
    }
    // Mode 3 paints neither fill nor stroke. A char modelled on such hidden text is switched to
    // mode 0, so that it shows, with the edit-mark bit kept.
    if ((from->renderMode & 0x0f) == 3) t->renderMode = uint8_t(from->renderMode & 0x10);
    bool control = false;
    if (u != -1) {
        t->wordSpacing = 0;
        // Chars without a shape of their own go into the control font, whatever font was asked
        // for. A tab falls under this too, but it is no control char for the colours below. With
        // storeUnicode set, values below 32 keep the font chosen above.
        if (u == kSyntheticSpace || u == kLeftToRightMark || (u < 32 && !storeUnicode))
            t->font = editFont(doc);
        if (u == 10 || u == 1) {
            if (carryPara(copy, dpTLGetParaDict(line, nullptr))) return nullptr;
        }
        control = u < 32 && u != 9;
        if (control) {
            if (DPColour* invisible = dpGetInvisibleColour())
                if (dpTextSetColours(copy, invisible, invisible)) return nullptr;
        }
        t->rise = 0;
    }
    if (!control) {
        bool editMade = t->font && t->font == (doc ? doc->editFont : nullptr);
        bool fromEdit = from->font && from->font == (doc ? doc->editFont : nullptr);
        // A char crossing between the control font and a text font has no
        // colour of its own worth keeping: the paragraph's fill, else black.
        if (editMade != fromEdit && !fill) {
            // Starts from a copy of the present fill, so the colour is already well formed when
            // the swatch or black is written over it.
            DPColour own = *t->fill;
            if (!paraFillColour(line, &own)) dpColourSetBlack(&own);
            if (dpTextSetFill(t, &own)) return nullptr;
        }
        if (dpTextSetColours(copy, fill, stroke)) return nullptr;
        // Both colours give mode 2 (fill and stroke), stroke alone 1 and fill alone 0. With
        // neither, the template's mode stays and only the edit-mark bit may be added.
        if (fill && stroke)
            setRenderMode(t, 2);
        else if (stroke)
            setRenderMode(t, 1);
        else if (fill)
            setRenderMode(t, 0);
        else if (dpGetEditMarkMode())
            t->renderMode |= 0x10;
    }
    // The template's string is reused when it has room for one entry; otherwise a new one comes
    // from the page's arena.
    if (!t->chars || t->chars->capacity < 1) {
        t->chars = csalloc(1, page->objectArena);
        if (!t->chars) {
            kvnErrorOr(KVN_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    t->chars->count = 1;
    CharStringEntry& e = t->chars->chars[0];
    // Cleared as a whole first, so nothing measured for the template's char remains in the entry.
    e = CharStringEntry{};
    e.code = uint16_t(code);
    e.glyph[0] = uint16_t(code);
    // A local soft hyphen goes: the char keeps the paragraph's own style.
    DPDict* own = dpObjAsDict(&copy->props);
    if (own && dpDictRawValue(own, "SoftHyphen")) {
        DPDict* parent = dpStyleGetParent(own);
        copy->props = DPObj{};
        // The parent style is referred to and not duplicated, so the char follows later changes to
        // it. Without a parent the value stays empty.
        if (parent) {
            copy->props.type = DP_DICT;
            copy->props.u.dict = parent;
        }
    }
    // Its own code: no mirror image shown, whatever the template showed.
    t->textFlags &= uint16_t(~DP_TEXT_LIST_BULLET & ~DP_TEXT_MIRROR_SHOWN);
    // Records whether the code stored above is a plain Unicode value or one of the font's own
    // codes. It comes before place(), which measures the char.
    dpTextSetUnicode(copy, storeUnicode);
    place(t);
    return copy;
}

// Works out the code to store for `c` and leaves the making to dpTLCopyCharObject. With -1 the
// template's own code is used, 9 for a tab. Control codes and the synthetic space go through
// unchanged, since they are never looked up in a font.
DPVisObj* dpTLCreateCharObject(DPTLine* line, DPVisObj* tmpl, int32_t c, DPFont* font,
                               const DPColour* fill, const DPColour* stroke) {
    DPDOC* doc = docOf(line);
    int32_t code = c;
    int unicode = 0;
    if (c == -1) {
        if (dpTextIsTab(tmpl))
            code = 9;
        else
            code = dpTextGetCharCode(tmpl);
    } else if (c > 31 && c != kSyntheticSpace) {
        // In translate mode the Unicode value itself is stored and the font is not asked.
        // dpTLInsertChar switches this mode on for a char that no font shows.
        if (dpGetTranslateMode()) {
            unicode = 1;
        } else {
            // The control font cannot supply codes for ordinary text, so the paragraph style's
            // font takes its place, for the lookup and for the new char alike.
            if (!font || font == (doc ? doc->editFont : nullptr))
                font = dpStyleGetFont(dpTLGetParaDict(line, nullptr));
            code = dpTLFontCodeForChar(font, c);
            if (code < 0) {
                kvnErrorTolerate("the char keeps its own value in a font that lacks it");
                code = c;
            }
            // Only the code changes. `c` is still 32 when it is passed on, so the copy keeps this
            // font and is not moved to the control font.
            if (c == 32 && font && dpFontIsUnicode(font)) code = kSyntheticSpace;
        }
    }
    return dpTLCopyCharObject(line, tmpl, c, font, fill, stroke, code, unicode);
}

int dpTLInsertCharObject(DPTLine* line, int32_t index, DPVisObj* chr) {
    return dpTLInsertCharObjects(line, index, &chr, 1);
}

// Inserts n finished chars as one run: into the line's array, then into position, then into the
// display list. The arguments are checked before anything is touched, so a bad one leaves the line
// as it was. `objs` must not point into the line's own array, which may move and is shifted before
// `objs` is read.
int dpTLInsertCharObjects(DPTLine* line, int32_t index, DPVisObj* const* objs, int32_t n) {
    if (!line || !objs || n < 1 || !line->charBuf)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTLInsertCharObject: no line or char");
    for (int32_t k = 0; k < n; k++)
        if (!objs[k] || !dpVisObjAsText(objs[k]))
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTLInsertCharObject: no line or char");
    if (index < 0) index = 0;
    if (index > line->count) index = line->count;
    if (!kvnBufferReserve(line->charBuf, size_t(n) * sizeof(DPVisObj*)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Reserving room may have moved the buffer, so the line's pointer is fetched again before use.
    line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
    // With 5 chars, index 2 and n 2, the pointers at 2 to 4 move to 4 to 6 and the new ones fill 2
    // and 3. The ranges overlap, hence memmove.
    memmove(line->chars + index + n, line->chars + index,
            size_t(line->count - index) * sizeof(DPVisObj*));
    memcpy(line->chars + index, objs, size_t(n) * sizeof(DPVisObj*));
    line->count += n;
    DPPage* page = line->page;
    // Each char starts where the one before it ends (the first at index 0
    // at its own matrix); outside a reflow only the new chars are placed,
    // inside one the rest of the line follows them.
    for (int32_t k = 0; k < n; k++) {
        int32_t at = index + k;
        DPTextObj* t = dpVisObjAsText(line->chars[at]);
        if (at > 0) {
            // Going from left to right matters, since each char needs the final place of the one
            // before it. Only the position is taken over; scale and slant stay the char's own.
            DPMatrix end = endOf(line->chars[at - 1]);
            t->textMatrix.e = end.e;
            t->textMatrix.f = end.f;
        }
        place(t);
    }
    if (!dpDocCanReflow(page ? page->doc : nullptr)) {
        DPMatrix m = dpVisObjAsText(line->chars[index])->textMatrix;
        dpTLLayoutCharsFrom(line, index, &m);
    }
    // In the display list beside its neighbours, the new chars in order.
    DPVisObj* chr = line->chars[index];
    if (index > 0) {
        dpVisListInsertAfter(page, line->chars[index - 1], chr);
    } else if (line->count > n) {
        dpVisListLinkAfter(page, nullptr, chr, line->chars[n]);
    } else {
        // An empty line has no neighbour of its own, so the nearest line with chars on the same
        // page is used, before first and then after. Failing that, the char goes in front of the
        // galley's first child, or else to the end of the page's list.
        DPTLine* before = line->prev;
        while (before && before->page == page && before->count == 0) before = before->prev;
        DPTLine* after = line->next;
        while (after && after->page == page && after->count == 0) after = after->next;
        if (before && before->page == page && before->count)
            dpVisListInsertAfter(page, before->chars[before->count - 1], chr);
        else if (after && after->page == page && after->count)
            dpVisListLinkAfter(page, nullptr, chr, after->chars[0]);
        else if (auto* group = static_cast<DPGroupObj*>(line->galley); group && group->firstChild)
            dpVisListLinkAfter(page, nullptr, chr, group->firstChild);
        else
            dpVisListInsertAfter(page, dpPageGetLastVisObject(page), chr);
    }
    // Runs only once the first char is linked, because each of the others is hung behind its
    // predecessor.
    for (int32_t k = 1; k < n; k++)
        dpVisListInsertAfter(page, line->chars[index + k - 1], line->chars[index + k]);
    dpTLExtendBounds(line, index, n);
    line->changed = line->needsReflow = 1;
    if (line->galley) dpGroupSetContentChanged(page, line->galley);
    return 0;
}

// Builds a char without any template, at x, y and in the given size. It is put into no line and no
// display list, which is left to the caller. For a paragraph break or end, `para` supplies the
// style it carries.
DPVisObj* dpPageNewCharObject(DPPage* page, int32_t u, DPDict* para, DPFont* font, float size,
                              float x, float y) {
    if (!page) return nullptr;
    DPDOC* doc = page->doc;
    DPVisObj* obj = dpVisObjCreate(page->objectArena, DP_VIS_TEXT, nullptr);
    if (!obj) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    auto* t = static_cast<DPTextObj*>(obj);
    t->chars = csalloc(1, page->objectArena);
    if (!t->chars) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    // A value of -1 counts as visible and ends up with code 0. Everything up to 31, a tab
    // included, and the synthetic space take the control font and the invisible colour instead.
    bool visible = u == -1 || (u > 31 && u != kSyntheticSpace);
    int32_t code = u;
    if (visible) {
        t->font = font;
        // A Unicode font takes the value as its code directly; any other font has to be asked for
        // its own code.
        if (u > 31 && font && !dpFontIsUnicode(font)) {
            int32_t c = dpFontUnicodeToCode(font, u, 0);
            kvnErrorTolerate("a char the font lacks keeps its own value");
            if (c >= 0) code = c;
        }
        DPColour black = *t->fill;
        dpColourSetBlack(&black);
        if (dpTextSetColours(obj, &black, &black)) return nullptr;
        t->renderMode = uint8_t(dpGetEditMarkMode() ? 0x10 : 0);
    } else {
        t->font = editFont(doc);
        if (DPColour* invisible = dpGetInvisibleColour())
            if (dpTextSetColours(obj, invisible, invisible)) return nullptr;
        if ((u == 10 || u == 1) && carryPara(obj, para)) return nullptr;
    }
    t->hScale = 100;
    t->textSize = size;
    t->fontSize = size;
    t->vanduFontSize = size;
    // The size is the matrix scale: 12 at (72, 700) gives {12, 0, 0, 12, 72, 700}.
    t->textMatrix = DPMatrix{size, 0, 0, size, x, y};
    t->chars->count = 1;
    t->chars->chars[0] = CharStringEntry{};
    t->chars->chars[0].code = uint16_t(code < 0 ? 0 : code);
    t->chars->chars[0].glyph[0] = t->chars->chars[0].code;
    t->editStamp = page->editStamp;
    place(t);
    return obj;
}

namespace {

// A char for a chain without a char to copy: made from nothing at the
// line's origin in the insertion font, with the given colours.
DPVisObj* charFromNothing(DPTLine* line, int32_t index, int32_t u, DPFont* font,
                          const DPColour* fill, const DPColour* stroke, float size) {
    float found = 0;
    // Asked for even when a font is given, because it also supplies the size when the caller's is
    // below 0.0005, which stands for "not given".
    DPFont* inserting = dpTLGetInsertFont(line, index, nullptr, &found);
    if (!font) font = inserting;
    if (size < 0.0005f) size = found;
    if (!font || size < 0.0005f) return nullptr;
    DPVisObj* chr = dpPageNewCharObject(line->page, u, dpTLGetParaDict(line, nullptr), font, size,
                                        line->startX, line->startY);
    // Control chars and the synthetic space keep the invisible colours they were made with; the
    // given colours are for visible chars.
    if (!chr || isControlCode(u) || u == kSyntheticSpace) return chr;
    DPTextObj* t = dpVisObjAsText(chr);
    // Whichever colour is missing is replaced by the other, so at least one must be given, as
    // dpTLInsertChar makes sure. The mode set next still paints only what was asked for.
    if (dpTextSetColours(chr, fill ? fill : stroke, stroke ? stroke : fill)) return nullptr;
    setRenderMode(t, fill && stroke ? 2 : stroke ? 1 : 0);
    t->vanduFontSize = size;
    return chr;
}

// Puts the made char into the line and journals the insert.
int placeNewChar(DPTLine* line, int32_t index, DPVisObj* chr, bool missing) {
    // The insertion comes first, so a char that could not be placed is neither counted as missing
    // nor journalled.
    if (int rc = dpTLInsertCharObject(line, index, chr)) return rc;
    if (missing) dpSetMissingCharCount(dpGetMissingCharCount() + 1);
    if (dpDocCanReflow(docOf(line))) {
        dpTLRecordEdit(DP_TL_JOURNAL_INSERT, line, index, chr);
        // A reflow marks the runs of what it lays out itself.
        dpTLMarkEditedPara(line);
    }
    return 0;
}

}  // namespace

// Inserts one typed char at `index`, choosing its font, colours and size from its surroundings
// where the caller gives none. A missing line or negative index does nothing and answers 0; an
// index past the end appends. A size below 0.0005 keeps the size copied from the template.
int dpTLInsertChar(DPTLine* line, int32_t index, int32_t u, DPFont* font, const DPColour* fill,
                   const DPColour* stroke, float size) {
    if (!line || index < 0) return 0;
    if (index > line->count) index = line->count;
    DPDOC* doc = docOf(line);
    DPVisObj* lender = nullptr;
    DPVisObj* tmpl = dpTLGetTemplateChar(line, index, &lender);
    if (!tmpl) {
        // Nothing to copy: only given colours let a char be made at all.
        DPVisObj* chr = (fill || stroke) && line->page
                            ? charFromNothing(line, index, u, font, fill, stroke, size)
                            : nullptr;
        if (!chr) return KVN_FAIL(KVN_ERR_RANGE, "dpTLInsertChar");
        return placeNewChar(line, index, chr, false);
    }
    // `fill` and `stroke` may be pointed at these two, so they have to live until the function
    // returns, through the nested calls for ligature letters as well.
    DPColour swatchFill, swatchStroke;
    if (!fill && !stroke && dpFontIsUnicode(dpTextGetFont(tmpl))) {
        // A template in the control font has no colour of its own to lend.
        swatchFill = *dpVisObjAsText(tmpl)->fill;
        swatchStroke = *dpVisObjAsText(tmpl)->stroke;
        if (dpTLGetParaSwatchColours(line, &swatchFill, &swatchStroke)) stroke = &swatchStroke;
        kvnErrorTolerate("a paragraph without a stroke swatch fills only");
        fill = &swatchFill;
    }
    // A typed space is handed over whole, with the colours settled above, and never reaches the
    // font search below.
    if (u == ' ') return dpTLInsertWordGap(line, index, font, fill, stroke, size);
    DPFont* control = editFont(doc);
    bool missing = false;
    const bool space = u == kSyntheticSpace;
    if (isControlCode(u) || u == kSyntheticSpace) {
        font = control;
    } else {
        if (!font) font = dpTextGetFont(tmpl);
        u = typographicQuote(line, index, u);
        // Done after the quote is settled, since the font has to show the curly quote and not the
        // straight one that was typed.
        DPFont* other = dpTLFindCharFont(line, font, u);
        if (other && other != font) {
            kvnDebug(__FILE__, __LINE__, "Found char '%c' with alternate font", u);
            font = other;
        } else if (!font || font == control) {
            font = dpTLGetInsertFont(line, index, nullptr, nullptr);
        }
        bool drawn = false;
        // The attempts run from the least change to the most: the chosen font, a fall-back font,
        // the ligature's separate letters, and last the bare Unicode value counted as missing.
        bool shows = fontShows(font, u, &drawn);
        if (shows && drawn) {
            // The font sets it.
        } else if (DPFont* fb = dpFontFindFallbackFont(doc, font, u)) {
            font = fb;
        } else if (const char* letters = ligatureExpansion(ichar(u))) {
            kvnErrorClear();  // the letters stand in for a ligature no font has
            // Each letter is a full insertion with its own font search and journal entry: a
            // two-letter ligature fills index and index + 1. If one fails, the letters before it
            // stay in the line.
            for (int32_t k = 0; letters[k]; k++)
                if (int rc = dpTLInsertChar(line, index + k, uint8_t(letters[k]), font, fill,
                                            stroke, size))
                    return rc;
            return 0;
        } else {
            missing = true;
        }
        kvnErrorTolerate("a char the first font lacked found its way");
    }
    int translate = dpGetTranslateMode();
    if (missing) {
        // No font shows it: the char keeps its Unicode value.
        dpSetCharsMissing(1);
        dpSetTranslateMode(1);
    }
    DPVisObj* chr = dpTLCreateCharObject(line, tmpl, u, font, fill, stroke);
    // Put back before the result is checked, so a failed creation does not leave translate mode
    // switched on.
    if (missing) dpSetTranslateMode(translate);
    if (!chr) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPTextObj* t = dpVisObjAsText(chr);
    // The template supplies the font and colours, but decoration and attributes come from the
    // lending char when the two differ. Both are duplicated, so the new char shares neither with
    // the lender.
    if (lender && lender != tmpl) {
        DPTextObj* from = dpVisObjAsText(lender);
        t->decoration = from->decoration;
        if (int rc = dpTextCopyDecoration(chr, line->page->objectArena)) return rc;
        t->attribs = from->attribs ? dpDictCopy(from->attribs) : nullptr;
        if (from->attribs && !t->attribs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    if (space) {
        DPTextObj* from = dpVisObjAsText(tmpl);
        // This clears the spacing applied to the template char already in the line, after the new
        // char was copied from it.
        from->appliedCharSpacing = from->appliedWordSpacing = 0;
    }
    // This position counts only at index 0, where no char comes before; further along, the
    // insertion replaces it with the end of the preceding char.
    t->textMatrix.f = line->startY;
    if (index == 0) t->textMatrix.e = line->startX;
    // A new paragraph break changes which paragraph the next line belongs to, so that line has to
    // be laid out again.
    if (u == 10 && line->next) dpTLMarkForReflow(line->next);
    if (size >= 0.0005f) {
        dpTextApplyFontSize(chr, size);
        t->vanduFontSize = t->fontSize;
    }
    return placeNewChar(line, index, chr, missing);
}

// Adds a char at the end of the line, keeping at most one closing control char: ordinary text goes
// in front of it, and a new break or end takes its place. A line ending in 13 that gets 10
// therefore keeps its length, and only the code of its last char changes.
int dpTLAppendChar(DPTLine* line, int32_t u) {
    if (!line) return 0;
    DPVisObj* last = line->count ? line->chars[line->count - 1] : nullptr;
    bool endsControl =
        dpTextIsControl(last, 1) || dpTextIsControl(last, 10) || dpTextIsControl(last, 13);
    if ((u == 10 || u == 1) && endsControl) {
        DPTextObj* t = dpVisObjAsText(last);
        // A line break had no paragraph style to carry.
        if (u == 10 && dpTextIsControl(last, 13))
            if (int rc = carryPara(last, dpTLGetParaDict(line, nullptr))) return rc;
        t->chars->chars[0].code = uint16_t(u);
        t->chars->chars[0].glyph[0] = uint16_t(u);
        line->changed = 1;
        return 0;
    }
    return dpTLInsertChar(line, endsControl ? line->count - 1 : line->count, u, nullptr, nullptr,
                          nullptr, 0);
}

// Adds a hyphen in front of any closing control char. It tries the insertion font first, then lets
// `proc` change that font, then looks for a fall-back font, and reports an error when none of
// these shows a hyphen.
int dpTLAppendHyphen(DPTLine* line, DPTLFitProc proc, void* user) {
    if (!line) return 0;
    DPDOC* doc = docOf(line);
    DPVisObj* last = line->count ? line->chars[line->count - 1] : nullptr;
    bool endsControl =
        dpTextIsControl(last, 1) || dpTextIsControl(last, 10) || dpTextIsControl(last, 13);
    int32_t at = endsControl ? line->count - 1 : line->count;
    // A caller that answers "changed" without changing anything must not
    // hold the layout forever.
    const int kRetries = 3;
    for (int round = 0;; round++) {
        // Looked up again in every round, because `proc` may have given the line another font.
        DPFont* font = dpTLGetInsertFont(line, line->count, nullptr, nullptr);
        for (int32_t u : {int32_t('-'), int32_t(0xAD)}) {
            bool drawn = false;
            if (fontShows(font, u, &drawn) && drawn)
                return dpTLInsertChar(line, at, u, font, nullptr, nullptr, 0);
        }
        // Rounds 0 to 2 may ask the caller, so `proc` runs at most three times and the fourth
        // round goes on to the fall-back fonts. Without a font it is not asked at all.
        if (round < kRetries && proc && font && proc(font, 0, user)) continue;
        for (int32_t u : {int32_t(0xAD), int32_t('-')})
            if (DPFont* fb = font ? dpFontFindFallbackFont(doc, font, u) : nullptr) {
                kvnErrorTolerate("a fall-back font shows the hyphen");
                return dpTLInsertChar(line, at, u, fb, nullptr, nullptr, 0);
            }
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "No Hyphen character in font");
    }
}
