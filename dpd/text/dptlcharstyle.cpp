// Character styles and the tag stack of the translation export.
#include "dpd/text/dptlcharstyle.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptranslate.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"

namespace {

// The test that singles out control chars by font rather than by code. A char without a font is
// not one of them.
bool inControlFont(DPVisObj* chr) {
    DPFont* font = dpTextGetFont(chr);
    return font && dpFontIsUnicode(font);
}

// U+E000 and the synthetic space U+E001 lie in the private use area, so icisspace cannot be relied
// on for them and they are named here, as tabs are.
bool isSpaceChar(DPVisObj* chr) {
    int u = dpTextGetUnichar(chr);
    return icisspace(ichar(u)) || u == 0xE000 || u == 0xE001 || dpTextIsTab(chr);
}

// Looks at entry 0 of the decoration alone; a char without a decoration, or an object that is not
// text, has no underline.
bool hasUnderline(DPVisObj* chr) {
    DPTextObj* t = dpVisObjAsText(chr);
    auto* decor = t ? static_cast<DPDecoration*>(t->decoration) : nullptr;
    return decor && decor->entry[0].type != 0;
}

// Cuts towards zero to one decimal, without rounding: 11.97 gives 11.9 and -0.57 gives -0.5. Sizes
// and rises are stored in a style in this form, so later comparisons work on the cut values.
float cut1(float v) { return std::trunc(v * 10.0f) / 10.0f; }

// A matrix too large for a float gives no scale (NaN or infinite): it
// reads as unscaled rather than as a number no integer holds.
int32_t roundedScale(DPVisObj* chr) {
    const float scale = dpTextGetHorizScale(chr);
    // The 1e9 bound keeps the cast below within int32_t, whose limit is about 2.1e9. The rounding
    // takes halves upwards, so 99.5 becomes 100.
    if (!std::isfinite(scale) || std::fabs(scale) > 1e9f) return 100;
    return int32_t(std::floor(scale + 0.5f));
}

// Falls back to the plain name when normalising reports failure. Without a font the result is
// empty, so two chars that both lack a font compare as having the same one.
void normalisedFontName(DPFont* font, char* out, size_t size) {
    char name[512] = "";
    out[0] = 0;
    if (!font) return;
    dpFontGetName(font, name, sizeof name);
    char norm[512] = "";
    if (dpFontNormaliseNameWithFamily(font, norm, name, nullptr, 0, nullptr))
        snprintf(norm, sizeof norm, "%s", name);
    snprintf(out, size, "%s", norm);
}

DPCharStyle styleOf(DPVisObj* chr, DPPage* page) {
    DPCharStyle s{};
    s.sample = chr;
    s.scale = roundedScale(chr);
    s.size = cut1(dpTextGetFontSize(chr));
    s.rise = cut1(dpTextGetRise(chr));
    if (DPColour* c = dpTextGetColour(chr)) s.colour = *c;
    s.font = dpTextGetFont(chr);
    s.underline = hasUnderline(chr) ? 1 : 0;
    s.raw = uint8_t(dpTextIsRawChar(chr));
    dpTextGetHref(page, s.href, sizeof s.href, chr);
    return s;
}

// The six attributes white space is matched on.
bool agrees(const DPCharStyle& a, const DPCharStyle& b) {
    // Font and colour are left out, so a blank does not start a new style because of them. The
    // bounds are inclusive: scales 100 and 110 agree, 100 and 111 do not. Agreement does not carry
    // over: 100 agrees with 110 and 110 with 120, but 100 not with 120.
    return std::fabs(a.rise - b.rise) <= 0.01f && a.underline == b.underline &&
           std::abs(a.scale - b.scale) <= 10 && std::fabs(a.size - b.size) <= 0.5f &&
           a.raw == b.raw && strcmp(a.href, b.href) == 0;
}

bool sameLook(const DPCharStyle& a, const DPCharStyle& b) {
    if (!agrees(a, b)) return false;
    // Two different font objects still count as one look when their normalised names are equal.
    // The pointer test comes first because it spares building both names.
    if (a.font != b.font) {
        char na[256], nb[256];
        normalisedFontName(a.font, na, sizeof na);
        normalisedFontName(b.font, nb, sizeof nb);
        if (strcmp(na, nb) != 0) return false;
    }
    return dpColourCompare(&a.colour, &b.colour) == 0;
}

void setStyleNum(DPVisObj* chr, int32_t n) {
    if (DPTextObj* t = dpVisObjAsText(chr)) t->charStyleNum = uint8_t(n & 0xFF);
}

// The word around the char, its first 28 characters.
void nameFromWord(DPCharStyle* s, DPTLine* line, int32_t index) {
    // The selection is released as soon as its text has been taken, and the text after copying;
    // both belong to this function. With no word or no text the name stays empty, as styleOf left
    // it.
    DPTLSelection* word = dpTLSelectWord(line, index);
    ichar* text = word ? dpTLSelectGetText(word) : nullptr;
    free(word);
    if (text) istrncpy(s->name, text, DP_CHARSTYLE_NAME_MAX + 1);
    free(text);
}

// Tag state --------------------------------------------------------------

KVNMarkupValue& slot(DPTranslate* t, int32_t style) { return t->markup[style].value; }

bool hasMarkup(DPTranslate* t, int32_t style) {
    const KVNMarkup& m = t->markup[style];
    return (m.start && *m.start) || (m.end && *m.end);
}

void openTag(DPTranslate* t, int32_t style) {
    // A push the stack refuses writes no Start either, so every Start
    // written has its End.
    if (t->tagTop + 1 >= DP_TRANS_TAG_STACK || t->openCount >= DP_TRANS_TAG_QUEUE) return;
    // The tag goes on the stack now, but its Start waits in openList until flushOpenTags. Callers
    // fill the style's slot right after this call, so the slot holds the new value when the Start
    // is written.
    transPushTag(t, style);
    t->openList[t->openCount++] = style;
}

// Normalised name and style of a font, kept for the last font asked about.
void fontFacts(DPTranslate* t, DPFont* font, const char** name, int32_t* style) {
    // A cache of one entry keyed by the font pointer. The name handed out points into the cache,
    // so a later call with another font overwrites it.
    if (font != t->cachedFont) {
        t->cachedFont = font;
        normalisedFontName(font, t->cachedName, sizeof t->cachedName);
        t->cachedStyle = font ? dpFontGetStyle(nullptr, font) : 0;
    }
    if (name) *name = t->cachedName;
    if (style) *style = t->cachedStyle;
}

bool sameFontName(DPTranslate* t, DPFont* a, DPFont* b) {
    if (a == b) return true;
    char na[256];
    // The first name is built in a local buffer and the second comes from the cache. Callers pass
    // the current char's font as b, which transCharMarkup has already put there, so a run of chars
    // in one font does not normalise that name again.
    normalisedFontName(a, na, sizeof na);
    const char* nb = nullptr;
    fontFacts(t, b, &nb, nullptr);
    return strcmp(na, nb) == 0;
}

// The object number of the link annotation covering most of the char; 0
// when none does (dpTextGetHref's answer). The page's links are read once
// per story (transForgetLinks).
int64_t coveringLink(DPTranslate* t, DPPage* page, DPVisObj* chr) {
    if (!page || !dpVisObjAsText(chr)) return 0;
    // The link list belongs to one page; moving to another page drops it and reads the new one.
    if (dpTextLinksPage(t->links) != page) {
        transForgetLinks(t);
        t->links = dpTextLinksRead(page);
    }
    if (t->links) return int64_t(dpTextLinksHref(t->links, chr));
    char href[64];
    if (!dpTextGetHref(page, href, sizeof href, chr)) return 0;
    // When no list could be read, the number is taken from the href text: the hexadecimal digits
    // after the first colon, so a text ending in ":1F" gives 31. A text without a colon counts as
    // no link.
    const char* colon = strchr(href, ':');
    return colon ? int64_t(strtoul(colon + 1, nullptr, 16)) : 0;
}

// The font, bold and italic steps of closing.
void transCloseFontTags(DPTranslate* t, DPVisObj* chr, bool bold, bool italic) {
    // These calls queue the Ends and leave the slots as they are until transFlushCloseTags.
    // Closing the font also takes bold and italic off the stack if they were opened after it; the
    // later calls then find nothing to close and queue nothing twice.
    auto* open = static_cast<DPFont*>(slot(t, DP_TRANS_FONT).p);
    if (open && !sameFontName(t, open, dpTextGetFont(chr))) transCloseTag(t, DP_TRANS_FONT);
    if (slot(t, DP_TRANS_BOLD).i && !bold) transCloseTag(t, DP_TRANS_BOLD);
    if (slot(t, DP_TRANS_ITALIC).i && !italic) transCloseTag(t, DP_TRANS_ITALIC);
}

// The font, bold and italic steps of opening.
void transOpenFontTags(DPTranslate* t, DPVisObj* chr, bool bold, bool italic) {
    auto* open = static_cast<DPFont*>(slot(t, DP_TRANS_FONT).p);
    DPFont* font = dpTextGetFont(chr);
    // After the flush an empty slot means that no font tag is open, either from the start or
    // because the tag was closed along with one beneath it.
    if (!open || !sameFontName(t, open, font)) {
        openTag(t, DP_TRANS_FONT);
        slot(t, DP_TRANS_FONT).p = font;
    }
    if (!slot(t, DP_TRANS_BOLD).i && bold) {
        openTag(t, DP_TRANS_BOLD);
        slot(t, DP_TRANS_BOLD).i = 1;
    }
    if (!slot(t, DP_TRANS_ITALIC).i && italic) {
        openTag(t, DP_TRANS_ITALIC);
        slot(t, DP_TRANS_ITALIC).i = 1;
    }
}

int flushOpenTags(DPTranslate* t) {
    int rc = 0;
    // Writing stops at the first error, but the queue is emptied all the same, so no Start is left
    // over for the next char.
    for (int32_t i = 0; i < t->openCount && !rc; i++) rc = transWriteMarkup(t, t->openList[i], 0);
    t->openCount = 0;
    return rc;
}

}  // namespace

void transForgetLinks(DPTranslate* t) {
    if (!t) return;
    dpTextLinksFree(t->links);
    t->links = nullptr;
}

// Any unit from D800 to DFFF gives 0, whether paired or alone. Null and empty text give 1.
int istrHasNoSurrogates(const ichar* text) {
    for (; text && *text; text++)
        if (*text >= 0xD800 && *text <= 0xDFFF) return 0;
    return 1;
}

// A char is raw when its Unicode string holds a surrogate, as U+1F600 does when stored as D83D
// DE00. Control chars and chars without a string are not raw. The string is the caller's to free.
int dpTextIsRawChar(DPVisObj* text) {
    if (!dpVisObjAsText(text) || inControlFont(text)) return 0;
    ichar* u = dpTextGetUnicharStr(text);
    int raw = u && !istrHasNoSurrogates(u) ? 1 : 0;
    free(u);
    return raw;
}

int dpTextIsBoldChar(DPVisObj* text) {
    DPFont* font = dpTextGetFont(text);
    return (font && dpFontStyleIsBold(dpFontGetStyle(nullptr, font))) || dpTextGetFakeBold(text)
               ? 1
               : 0;
}

int dpTextIsItalicChar(DPVisObj* text) {
    DPFont* font = dpTextGetFont(text);
    return font && dpFontStyleIsItalic(dpFontGetStyle(nullptr, font)) ? 1 : 0;
}

// 0 is an ambiguous answer: it stands for an object that is not text, for the first style of a
// paragraph, and for a blank that merely followed its neighbour's style.
int32_t dpTextGetCharStyleNum(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->charStyleNum : 0;
}

// Covers the whole paragraph containing the line, in two walks that stop at the same paragraph
// break: the first counts chars, the second numbers them. A char adds at most one style, so an
// array of that count cannot overflow. The caller releases the result with dpCharStylesFree. None
// comes back for an empty paragraph or when memory runs out; a paragraph of control chars alone
// gives an array with count 0.
DPCharStyle** dpTLComputeCharStyles(DPTLine* line, int32_t* count) {
    if (count) *count = 0;
    DPTLine* first = line ? dpTLGetParaStart(line) : nullptr;
    if (!first) return nullptr;
    int32_t total = 0;
    for (DPTLine* l = first; l; l = l->next) {
        total += l->count;
        if (l->count && dpTLCharIsParaBreak(l, l->count - 1)) break;
    }
    if (total == 0) return nullptr;
    auto** styles = static_cast<DPCharStyle**>(
        kvnMalloc(size_t(total) * sizeof(DPCharStyle*), "dpTLComputeCharStyles"));
    if (!styles) return nullptr;
    memset(static_cast<void*>(styles), 0, size_t(total) * sizeof(DPCharStyle*));
    int32_t n = 0;
    DPCharStyle previous{};
    bool havePrevious = false;
    for (DPTLine* l = first; l; l = l->next) {
        DPPage* page = dpTLGetPage(l);
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* chr = l->chars[i];
            if (inControlFont(chr)) continue;
            DPCharStyle s = styleOf(chr, page);
            bool space = isSpaceChar(chr);
            // A blank that agrees with the style before it adds nothing to the list and leaves
            // `previous` alone, so the next blank is measured against the same style.
            if (space && havePrevious && agrees(s, previous)) {
                setStyleNum(chr, 0);
                continue;
            }
            int32_t found = -1;
            for (int32_t k = 0; k < n && found < 0; k++) {
                // The first match wins. A blank is matched loosely and may land on a style of
                // another font or colour; a visible char must match those as well.
                if (space ? agrees(s, *styles[k]) : sameLook(s, *styles[k])) found = k;
            }
            if (found < 0) {
                auto* made =
                    static_cast<DPCharStyle*>(kvnMalloc(sizeof(DPCharStyle), "dpCharStyleAdd"));
                if (!made) {
                    // Exactly n entries are filled at this point, so the partial list can be
                    // released as a whole.
                    dpCharStylesFree(styles, n);
                    KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for character styles");
                    return nullptr;
                }
                *made = s;
                nameFromWord(made, l, i);
                found = n;
                styles[n++] = made;
            }
            setStyleNum(chr, found);
            // The stored style is kept, not the char's own values, so small differences do not add
            // up. After a char at scale 108 that was filed under a style of 100, a blank at 112 is
            // compared with 100, differs by 12 and goes through the search.
            previous = *styles[found];
            havePrevious = true;
        }
        if (l->count && dpTLCharIsParaBreak(l, l->count - 1)) break;
    }
    if (count) *count = n;
    return styles;
}

void dpCharStylesFree(DPCharStyle** styles, int32_t count) {
    if (!styles) return;
    for (int32_t i = 0; i < count; i++) free(styles[i]);
    free(styles);
}

// tagTop is the index of the top entry and is -1 for an empty stack. A push on a full stack is
// dropped.
void transPushTag(DPTranslate* t, int32_t style) {
    if (!t || t->tagTop + 1 >= DP_TRANS_TAG_STACK) return;
    t->tagStack[++t->tagTop] = style;
}

// Finds the topmost entry of the style and pops down to it, because tags opened inside it must end
// first. With font, bold, size on the stack, closing font queues size, bold, font; with `keep` it
// queues size and bold, and font stays open. A style that is not on the stack changes nothing.
void transCloseTagTo(DPTranslate* t, int32_t style, int keep) {
    if (!t) return;
    int32_t at = -1;
    for (int32_t i = t->tagTop; i >= 0 && at < 0; i--)
        if (t->tagStack[i] == style) at = i;
    if (at < 0) return;
    int32_t stop = keep ? at + 1 : at;
    while (t->tagTop >= stop) {
        if (t->closeCount < DP_TRANS_TAG_QUEUE)
            t->closeList[t->closeCount++] = t->tagStack[t->tagTop];
        t->tagTop--;
    }
}

void transCloseTag(DPTranslate* t, int32_t style) { transCloseTagTo(t, style, 0); }

int transFlushCloseTags(DPTranslate* t) {
    int rc = 0;
    for (int32_t i = 0; i < t->closeCount; i++) {
        if (!rc) rc = transWriteMarkup(t, t->closeList[i], 1);
        // Clearing the slot is what lets the opening steps see the style as closed. It goes on
        // after a write error too, since these tags have already left the stack; the first error
        // is the one returned.
        t->markup[t->closeList[i]].value.i = 0;
    }
    t->closeCount = 0;
    return rc;
}

int transCloseAllTags(DPTranslate* t) {
    while (t->tagTop >= 0) {
        if (t->closeCount < DP_TRANS_TAG_QUEUE)
            t->closeList[t->closeCount++] = t->tagStack[t->tagTop];
        t->tagTop--;
    }
    return transFlushCloseTags(t);
}

// Works by comparing the char with the slots, which hold what the open tags were opened with. It
// queues the Ends that are due, writes them, then queues and writes the Starts. Control chars
// produce nothing. For white space the underline is the one attribute looked at, so blanks do not
// break a run of font, size or colour.
int transCharMarkup(DPTranslate* t, int whiteSpace) {
    DPVisObj* chr = t ? t->curChar : nullptr;
    if (!chr || inControlFont(chr)) return 0;
    DPPage* page = t->curTLine ? dpTLGetPage(t->curTLine) : nullptr;
    bool bold = false, italic = false;
    int64_t link = 0;
    DPColour* colour = dpTextGetColour(chr);
    float size = dpTextGetFontSize(chr), rise = dpTextGetRise(chr);
    float scale = float(roundedScale(chr));
    bool raw = false;
    if (!whiteSpace) {
        int32_t style = 0;
        fontFacts(t, dpTextGetFont(chr), nullptr, &style);
        bold = dpFontStyleIsBold(style) || dpTextGetFakeBold(chr);
        italic = dpFontStyleIsItalic(style) != 0;
        link = coveringLink(t, page, chr);
        raw = dpTextIsRawChar(chr) != 0;
        transCloseFontTags(t, chr, bold, italic);
        // A slot of 0 means that no size tag is open. The comparison is with the size the tag was
        // opened with, not with the previous char's.
        if (slot(t, DP_TRANS_FONT_SIZE).r != 0 &&
            std::fabs(slot(t, DP_TRANS_FONT_SIZE).r - size) > 0.1)
            transCloseTag(t, DP_TRANS_FONT_SIZE);
        if (slot(t, DP_TRANS_HREF).i && slot(t, DP_TRANS_HREF).i != link)
            transCloseTag(t, DP_TRANS_HREF);
        auto* open = static_cast<DPColour*>(slot(t, DP_TRANS_COLOUR).p);
        if (open && (!colour || dpColourCompare(open, colour) != 0)) {
            transCloseTag(t, DP_TRANS_COLOUR_ID);
            transCloseTag(t, DP_TRANS_COLOUR);
        }
        if (slot(t, DP_TRANS_TEXT_RISE).r != 0 &&
            std::fabs(slot(t, DP_TRANS_TEXT_RISE).r - rise) > 0.1)
            transCloseTag(t, DP_TRANS_TEXT_RISE);
        // Measured from the scale at opening: after a tag for 100, a char at 108 stays inside it,
        // while one at 112 differs by 12 and closes it.
        if (slot(t, DP_TRANS_TEXT_SCALE).r != 0 &&
            std::fabs(slot(t, DP_TRANS_TEXT_SCALE).r - scale) > 10)
            transCloseTag(t, DP_TRANS_TEXT_SCALE);
        if (slot(t, DP_TRANS_CHARSTYLE_USE).i != t->curCharStyleNum)
            transCloseTag(t, DP_TRANS_CHARSTYLE_USE);
        if (slot(t, DP_TRANS_RAW_CHAR).i && !raw) transCloseTag(t, DP_TRANS_RAW_CHAR);
    }
    bool underline = hasUnderline(chr);
    if (slot(t, DP_TRANS_UNDERLINE).i && !underline) transCloseTag(t, DP_TRANS_UNDERLINE);
    // The Ends must go out before the opening steps, because this call resets the slots those
    // steps test. A tag that was closed only because it sat inside another is reopened below if
    // the char still needs it. On white space that is left to the next visible char, except for
    // the underline.
    if (int rc = transFlushCloseTags(t)) return rc;

    if (!whiteSpace) {
        transOpenFontTags(t, chr, bold, italic);
        if (slot(t, DP_TRANS_FONT_SIZE).r == 0 && size != 0) {
            openTag(t, DP_TRANS_FONT_SIZE);
            slot(t, DP_TRANS_FONT_SIZE).r = size;
        }
        if (link && slot(t, DP_TRANS_HREF).i != link) {
            openTag(t, DP_TRANS_HREF);
            slot(t, DP_TRANS_HREF).i = link;
        }
        if (!slot(t, DP_TRANS_COLOUR).p && colour) {
            // Black gets no tag, only the flag, and the slot stays empty. Any other colour is kept
            // as a pointer, not a copy, and the closing step for the next char reads through it.
            if (!dpColourIsBlack(colour)) {
                openTag(t, DP_TRANS_COLOUR);
                openTag(t, DP_TRANS_COLOUR_ID);
                slot(t, DP_TRANS_COLOUR).p = colour;
                // The swatch number needs the document's colour catalogue,
                // built from every page: only a template that writes the
                // colour-id tag pays for it.
                if (hasMarkup(t, DP_TRANS_COLOUR_ID))
                    slot(t, DP_TRANS_COLOUR_ID).i = dpDocGetSwatchIndex(t->doc, colour);
                t->colourIsBlack = 0;
            } else {
                t->colourIsBlack = 1;
            }
        }
        // A rise of 0 is the plain state and opens nothing; going back to it just closes the tag.
        if (std::fabs(slot(t, DP_TRANS_TEXT_RISE).r - rise) > 0.1 && rise != 0) {
            openTag(t, DP_TRANS_TEXT_RISE);
            slot(t, DP_TRANS_TEXT_RISE).r = rise;
        }
        if (std::fabs(slot(t, DP_TRANS_TEXT_SCALE).r - scale) > 10) {
            openTag(t, DP_TRANS_TEXT_SCALE);
            slot(t, DP_TRANS_TEXT_SCALE).r = scale;
        }
        // With the slot at 0, style number 0 opens no tag, so chars of the first style go without
        // one.
        if (slot(t, DP_TRANS_CHARSTYLE_USE).i != t->curCharStyleNum) {
            openTag(t, DP_TRANS_CHARSTYLE_USE);
            slot(t, DP_TRANS_CHARSTYLE_USE).i = t->curCharStyleNum;
        }
        if (!slot(t, DP_TRANS_RAW_CHAR).i && raw) {
            openTag(t, DP_TRANS_RAW_CHAR);
            slot(t, DP_TRANS_RAW_CHAR).i = 1;
        }
    }
    // Stands outside the visible-char branch so that an underline can start on a blank.
    if (!slot(t, DP_TRANS_UNDERLINE).i && underline) {
        openTag(t, DP_TRANS_UNDERLINE);
        slot(t, DP_TRANS_UNDERLINE).i = 1;
    }
    return flushOpenTags(t);
}
