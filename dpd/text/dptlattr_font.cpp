// Character attributes of text lines: fonts. One char's font switch (with
// fall-back fonts and ligature letters), the font, family and style
// setters, the font check, char splitting and the common font queries.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/dppaint.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextmarks.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlattrpriv.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"

namespace {

// The longest font name the common-name query hands out.
constexpr size_t kFontNameMax = 100;
// Fonts of one name tried in turn for a char before giving up: a bound on
// a list that leads back to where it started.
constexpr int kSameNameTries = 64;

// Whether the font draws the character; a font that does not leaves error
// 26, which the caller's next step stands in for.
bool draws(DPFont* font, int32_t u) {
    // The check's 0 is its success code, so only that answers true. A null font fails before the
    // call and takes the same path as a font without the char, which lets callers pass the result
    // of a failed lookup straight in. The visible value is asked for but not used.
    int visible = 0;
    if (font && dpFontCheckUnicodeChar(font, u, 0, &visible, 0) == 0) return true;
    kvnErrorTolerate("a font without the char leads to another one");
    return false;
}

// The char's characters as Unicode values (empty for none).
std::vector<int32_t> unicodeOf(DPVisObj* chr) {
    std::vector<int32_t> out;
    // The string comes with ownership, so its values are copied out before it is freed here.
    if (CharString* u = dpTextGetUnicodeCharString(chr)) {
        for (uint64_t k = 0; k < u->count; k++) out.push_back(u->chars[k].code);
        free(u);
    }
    return out;
}

// The char's own codes.
std::vector<int32_t> codesOf(DPVisObj* chr) {
    std::vector<int32_t> out;
    DPTextObj* t = dpVisObjAsText(chr);
    for (uint64_t k = 0; t && t->chars && k < t->chars->count; k++)
        out.push_back(t->chars->chars[k].code);
    return out;
}

// Unicode values mapped to the font's codes: the synthetic space stays; a
// value the font cannot map is dropped below 32 and kept as it is above.
std::vector<int32_t> mapTo(DPFont* font, const std::vector<int32_t>& unicode) {
    // The result can be shorter than the input, so positions in the two need not match. With a
    // font that maps neither value, {9, 65} gives {65}: the 9 is below 32 and goes, the 65 stays
    // as it is. A mapped code of 0 counts as a valid code.
    std::vector<int32_t> out;
    for (int32_t c : unicode) {
        if (c == DP_TEXT_SYNTHETIC_SPACE) {
            out.push_back(c);
            continue;
        }
        int32_t code = dpTLFontCodeForChar(font, c);
        if (code >= 0) {
            out.push_back(code);
            continue;
        }
        kvnErrorTolerate("a char the font cannot map keeps its own value");
        if (c >= 32) out.push_back(c);
    }
    return out;
}

// Gives the char the codes in the page's arena; 0 or the error code.
int putCodes(DPTextObj* t, DPPage* page, const std::vector<int32_t>& codes) {
    // Room for one entry is asked for even when there are no codes. The count is then 0, so the
    // char holds an empty string and not a null one.
    CharString* cs = csalloc(codes.empty() ? 1 : codes.size(), page->objectArena);
    if (!cs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    cs->count = codes.size();
    for (size_t k = 0; k < codes.size(); k++) {
        cs->chars[k] = CharStringEntry{};
        cs->chars[k].code = cs->chars[k].glyph[0] = uint16_t(codes[k]);
    }
    t->chars = cs;
    return 0;
}

// The font the engine drew from a file of its own (installed, or marked as
// not stored in the document): its codes are never Unicode values.
bool fromFile(DPFont* font) {
    // The mere presence of the key counts, whatever its value. The dictionary is tested first
    // because a font may have none.
    return font &&
           (font->programSource == 1 || (font->dict && dpDictRawValue(font->dict, "OffDisc")));
}

bool isType3(DPFont* font) { return font && (font->kind & DP_FONT_TYPE3); }

// The document's edit-control font. dpTLCharSetFont leaves chars in it alone, and
// dpTLSelectGetCommonFont does not count it as a differing font.
DPFont* controlFont(DPDOC* doc) { return doc ? doc->editFont : nullptr; }

// The font name of at most 100 bytes, and its normalised form.
std::string nameOf(DPFont* font) {
    // The buffer starts as an empty string, so a font without a dictionary gives an empty name.
    char name[kFontNameMax + 1] = "";
    if (font && font->dict) dpFontDictGetName(font->dict, name, sizeof name);
    return name;
}
std::string normalised(DPFont* font) {
    std::string name = nameOf(font);
    // When normalising fails the raw name stands in, so such fonts are still compared by the name
    // they have.
    std::vector<char> out(name.size() + 1);
    if (name.empty() || dpFontNormaliseName(font, out.data(), name.c_str(), nullptr, 0) != 0)
        return name;
    return out.data();
}

// The font of the paragraph style of the selection's line, or none.
DPFont* paraStyleFont(DPTLSelection* sel) {
    return dpStyleGetFont(sel && sel->tline ? dpTLGetParaDict(sel->tline, nullptr) : nullptr);
}

// The position is searched for anew at each use, because splitting and inserting shift the chars
// of a line. A null line or a char that is no longer in it gives -1.
int32_t indexIn(DPTLine* line, DPVisObj* chr) {
    for (int32_t i = 0; line && i < line->count; i++)
        if (line->chars[i] == chr) return i;
    return -1;
}

// Switches every collected char; a failing char is passed over.
void switchAll(const std::vector<TLAttrChar>& chars, DPTLFontSwitch* context) {
    // All chars share one context, so its changed flag ends as 1 if at least one of them switched,
    // even when others failed.
    for (const TLAttrChar& c : chars)
        if (dpTLCharSetFont(c.chr, c.line, indexIn(c.line, c.chr), context))
            kvnErrorTolerate("a char that cannot take the font keeps its own");
}

// The fake-bold rule: bold wanted where the family has the style without
// bold. Answers whether the char was marked.
bool fakeBold(DPDOC* doc, DPVisObj* chr, DPFont* font, int wanted) {
    // Example: bold italic is wanted and the family has no such face. The lighter style is then
    // italic; if the char's font is italic already, or the document has an italic face of the
    // family, the char gets the bold mark. The font itself is not switched here.
    if (!(wanted & DP_STYLE_BOLD)) return false;
    int lighter = wanted & ~DP_STYLE_BOLD;
    bool exists = lighter == dpFontGetStyle(nullptr, font) ||
                  dpDocFindStyledFont(doc, font, lighter, nullptr) != nullptr;
    if (!exists) return false;
    dpTextSetFakeBold(chr, 1);
    return true;
}

}  // namespace

// The target font and the codes for it are chosen first; then codes, font and size are written to
// the char. An answer of 0 does not mean that the font was switched: context->changed is set only
// at the very end, after t->font was replaced.
int dpTLCharSetFont(DPVisObj* chr, DPTLine* line, int32_t index, DPTLFontSwitch* context) {
    (void)index;  // the char is named by its object
    DPTextObj* t = dpVisObjAsText(chr);
    // The page is needed twice, for its document and for the arena that holds new codes, so a line
    // without a page is left alone.
    if (!context || !context->font || !line || !line->page || !t || !t->font) return 0;
    DPDOC* doc = line->page->doc;
    if (t->font == controlFont(doc) || dpFontIsUnicode(t->font)) return 0;
    const bool unicode = (t->textFlags & DP_TEXT_IS_UNICODE) != 0;
    if (context->unicodeOnly && !unicode) {
        kvnErrorClear();  // a char outside the request is no failure
        return 0;
    }
    DPFont* font = context->font;
    const bool translate = dpGetTranslateMode() != 0;
    // Read before anything below changes the flag or the codes, since both decide how the char
    // reads. Only the first value is tested against fonts, while mapTo converts them all.
    const std::vector<int32_t> letters = unicodeOf(chr);
    const int32_t u = letters.empty() ? 0 : letters[0];
    std::vector<int32_t> codes;
    bool newCodes = false;
    // In translate mode a char flagged as Unicode keeps the codes it has. In the other cases the
    // codes are mapped to the new font, because a code belongs to the font it was made for.
    if (!translate || !unicode) codes = mapTo(font, letters), newCodes = true;
    DPFont* target = font;
    if (draws(font, u)) {
        // The flag goes even when the codes are not replaced, because codes of such a font must
        // not be read as Unicode values.
        if (fromFile(font)) dpTextSetUnicode(chr, 0);
    } else if (DPFont* fb = dpFontFindFallbackFont(doc, font, u)) {
        kvnErrorTolerate("a fall-back font draws the char");
        target = fb;
        if (u == ' ') {
            if (!translate && !codes.empty()) codes[0] = dpTLFontCodeForChar(fb, ' ');
        } else if (!translate || !unicode) {
            // The codes made above belong to the font asked for and mean nothing in the fall-back
            // font, so they are mapped again from the letters.
            codes = mapTo(fb, letters);
        } else if (fb == t->font) {
            // The char already stands in the fall-back font that would be chosen, so nothing is
            // rewritten and the page is not marked.
            return 0;
        } else {
            newCodes = false;
        }
    } else if (!context->keepOwn) {
        kvnErrorTolerate("no fall-back font: the char stays in the font asked for");
        const char* expansion = ligatureExpansion(ichar(u));
        // If the expansion is "fi" and the font draws both letters, the one char gets the codes of
        // f and i. dpTLSelectSplitChars later turns them into two chars. One letter the font
        // cannot draw stops this, as does a missing or empty expansion, and the char then keeps
        // the codes chosen above.
        bool all = expansion && expansion[0];
        for (int32_t k = 0; all && expansion[k]; k++) all = draws(font, uint8_t(expansion[k]));
        if (all) {
            std::vector<int32_t> spelled;
            for (int32_t k = 0; expansion[k]; k++) spelled.push_back(uint8_t(expansion[k]));
            // Set here even in translate mode, where a Unicode char otherwise keeps its codes;
            // without it the spelled-out letters would be dropped.
            codes = mapTo(font, spelled), newCodes = true;
        }
    } else {
        kvnErrorTolerate("no fall-back font: the char keeps its own font");
        // With the char's own font as target, the test after this chain returns before the font
        // and the changed flag are touched.
        target = t->font;
        if (!draws(t->font, u) && !unicode) {
            // Its codes become its characters, so that it still reads right.
            if (int rc = putCodes(t, line->page, letters)) return rc;
            dpTextSetUnicode(chr, 1);
        }
    }
    // Also the way out for a char already in the font asked for: the codes worked out above are
    // dropped.
    if (target == t->font) return 0;
    // The codes go in before the font because putCodes is the one step here that can fail. When it
    // does, the char still has its old font and old codes.
    if (newCodes) {
        if (int rc = putCodes(t, line->page, codes)) return rc;
        dpTextSetUnicode(chr, 0);
    }
    DPFont* old = t->font;
    t->font = target;
    if (isType3(old) && !isType3(target)) {
        // A Type 3 matrix scales the text: the size is taken from the text
        // matrix and given back, which rescales matrix and spacing.
        const float size = t->textSize;
        float sx = 0, sy = 0;
        // With a textSize of 1 and a horizontal scale of 12, textSize first becomes 12.
        // dpTextSetFontSize then brings it back to 1 and scales matrix and spacings alike. That
        // call also records the size as the one from before autofit, and it does nothing for a
        // size of 0 or less.
        dpMatrixGetScale(&t->textMatrix, &sx, &sy);
        t->textSize = sx;
        dpTextSetFontSize(chr, size);
    }
    dpGroupSetContentChanged(line->page, chr);
    dpPageSetModified(line->page);
    context->changed = 1;
    return 0;
}

int dpTLSelectSetFontEx(DPTLSelection* sel, DPFont* font, int force, int unicodeOnly, int* changed,
                        int keepOwn) {
    // The third value is the changed flag. With a null font nothing below runs, so the caller
    // reads 0 from it.
    DPTLFontSwitch context{font, unicodeOnly, 0, uint8_t(keepOwn ? 1 : 0)};
    if (font) {
        // The journal takes its snapshot of the line, so this has to come before the first char is
        // changed.
        tlAttrJournal(sel);
        std::vector<TLAttrChar> chars = tlAttrCollect(sel);
        if (force) {
            // The forced way assigns the font and nothing more: no mapping of codes, no fall-back
            // font, no splitting and no new layout. The changed flag is then set for a selection
            // with at least one char, even if the chars had this font before.
            for (const TLAttrChar& c : chars) {
                dpTextSetUnicode(c.chr, 0);
                dpVisObjAsText(c.chr)->font = font;
                dpTextSetUnicode(c.chr, 0);
                if (c.line->page) dpPageSetModified(c.line->page);
            }
            context.changed = !chars.empty();
        } else {
            switchAll(chars, &context);
            // Splitting comes before the layout, so that a ligature spelled out as two letters is
            // measured as two chars.
            dpTLSelectSplitChars(sel);
            dpTLSelectRelayout(sel);
        }
    }
    if (changed) *changed = context.changed;
    if (font) tlAttrStamp(sel, 0);
    return 0;
}

int dpTLSelectSetFont(DPTLSelection* sel, DPFont* font, int force, int unicodeOnly, int* changed) {
    // With keepOwn 0, a char that neither the font nor a fall-back font draws still moves to the
    // font asked for.
    return dpTLSelectSetFontEx(sel, font, force, unicodeOnly, changed, 0);
}

int dpTLSelectSetFontFamily(DPTLSelection* sel, DPTLFamilyRequest* request, int unicodeOnly,
                            int* changed) {
    DPDOC* doc = tlAttrDoc(sel);
    DPTLFontSwitch context{nullptr, unicodeOnly, 0, 0};
    int result = 0;
    if (doc && request && request->family) {
        tlAttrJournal(sel);
        int32_t count = 0;
        dpDocGetFontList(doc, &count);  // built on first use
        DPFontList* installed = dpFontFindInstalledList(doc, &count);
        for (const TLAttrChar& c : tlAttrCollect(sel)) {
            DPFont* own = dpTextGetFont(c.chr);
            if (!own || tlAttrIsControl(c.chr)) continue;
            int style = dpFontGetStyle(nullptr, own);
            // The face found last is reused while the style stays the same, so a run of regular
            // chars needs one lookup and a bold char after it starts another. Only the style is
            // compared, not the family: a request used again for another family must have its
            // chosen face cleared first.
            if (!request->chosen || style != dpFontGetStyle(nullptr, request->chosen)) {
                // Installed fonts are tried first; the document's own fonts are asked only when no
                // installed face was loaded.
                DPFont* face = installed ? dpSystemFontLoadStyled(installed, count, doc,
                                                                  request->family, style)
                                         : nullptr;
                if (!face) face = dpDocFindFontByFamilyStyle(doc, request->family, style, 0);
                if (!face) {
                    // The chars switched so far keep their new face; the
                    // caller learns that a style had none.
                    result = KVN_FAIL(KVN_ERR_NOT_EXIST, "Font Family '%s' not available",
                                      request->family);
                    // This leaves the loop and not the function, so the chars already switched are
                    // still split and laid out below.
                    break;
                }
                request->chosen = face;
            }
            context.font = request->chosen;
            if (dpTLCharSetFont(c.chr, c.line, indexIn(c.line, c.chr), &context))
                kvnErrorTolerate("a char that cannot take the face keeps its own");
        }
        KVNErrorKeeper kept;  // the missing family stays the reported error
        dpTLSelectSplitChars(sel);
        dpTLSelectRelayout(sel);
    }
    if (changed) *changed = context.changed;
    return result;
}

int dpTLSelectSetStyleFlags(DPDOC* doc, DPTLSelection* sel, int mask, int bits, int* ok) {
    int good = 1;
    if (!doc) doc = tlAttrDoc(sel);
    // Bits outside bold and italic are dropped here, so a caller cannot change other style bits
    // through this setter.
    mask &= DP_STYLE_BOLD_ITALIC;
    int32_t listed = 0;
    if (doc) dpDocGetFontList(doc, &listed);  // the faces looked for, built on first use
    for (const TLAttrChar& c : doc ? tlAttrCollect(sel) : std::vector<TLAttrChar>()) {
        DPFont* font = dpTextGetFont(c.chr);
        if (!font || tlAttrIsControl(c.chr) || dpTextIsBullet(c.chr)) continue;
        // Such a char is bold by its mark alone. Taking bold away clears the mark and leaves the
        // font as it is.
        if ((mask & DP_STYLE_BOLD) && !(bits & DP_STYLE_BOLD) && dpTextGetFakeBold(c.chr)) {
            dpTextSetFakeBold(c.chr, 0);
            continue;
        }
        const int own = dpFontGetStyle(nullptr, font);
        // Bits inside the mask come from the request, the others from the char's font. With an
        // italic font, a mask of bold and bits of bold, the style looked for is bold italic.
        const int wanted = (bits & mask) | (own & ~mask);
        DPFont* found = dpDocFindStyledFont(doc, font, wanted, nullptr);
        kvnErrorTolerate("a family without the face is answered below");
        if (!found) {
            // Fake bold can only stand in for a missing bold face. When italic alone is wanted and
            // not found, the char stays as it is and the caller reads 0 from ok, while the walk
            // goes on.
            if (!fakeBold(doc, c.chr, font, wanted)) good = 0;
            continue;
        }
        if (found == font) continue;
        const std::vector<int32_t> letters = unicodeOf(c.chr);
        const int32_t u = letters.empty() ? 0 : letters[0];
        // Several fonts can share one name and hold different chars, so each is tried in turn. The
        // walk stops at a font that draws the char, at the end of the list, or after
        // kSameNameTries steps.
        for (int k = 0; found && !draws(found, u) && k < kSameNameTries; k++)
            found = dpFontFindNextWithSameName(doc, found);
        // Needed for the walk that stopped at its bound: the font it holds then has not been
        // tested yet.
        if (found && !draws(found, u)) found = nullptr;
        if (!found) {
            if (!fakeBold(doc, c.chr, font, wanted)) good = 0;
            continue;
        }
        DPTLFontSwitch context{found, 0, 0, 0};
        if (dpTLCharSetFont(c.chr, c.line, indexIn(c.line, c.chr), &context))
            kvnErrorTolerate("a char that cannot take the face keeps its own");
    }
    dpTLSelectSplitChars(sel);
    dpTLSelectRelayout(sel);
    if (ok) *ok = good;
    return 0;
}

// Runs through the same choices as dpTLCharSetFont, in the same order, without changing a char:
// the font itself, a fall-back font, then the ligature's letters. The first char that fails all
// three ends the check with 0.
int dpTLSelectCheckFont(DPTLSelection* sel, DPFont* font) {
    if (!sel || !font) return 0;
    // An invalid selection passes the check, whereas a missing selection or font above is refused.
    if (!dpTLSelectIsValid(sel)) return 1;
    DPDOC* doc = tlAttrDoc(sel);
    for (const TLAttrChar& c : tlAttrCollect(sel)) {
        if (!dpTextGetFont(c.chr) || tlAttrIsControl(c.chr)) continue;
        const int u = dpTextGetUnichar(c.chr);
        if (u == ' ' || draws(font, u)) continue;
        if (dpFontFindFallbackFont(doc, font, u)) {
            kvnErrorTolerate("a fall-back font draws the char");
            continue;
        }
        const char* expansion = ligatureExpansion(ichar(u));
        bool all = expansion && expansion[0];
        for (int32_t k = 0; all && expansion[k]; k++) all = draws(font, uint8_t(expansion[k]));
        if (!all) {
            // An error that is already set is kept and not replaced by this general one.
            if (!kvnErrorCode()) KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "No such character in font");
            return 0;
        }
        kvnErrorTolerate("the ligature's letters stand in for it");
    }
    return 1;
}

int dpTLSplitCharObject(DPVisObj* chr, DPTLine* line) {
    DPTextObj* t = dpVisObjAsText(chr);
    // The position is needed to place the new chars behind this one. A char that is not in the
    // line is left whole.
    int32_t index = indexIn(line, chr);
    if (!t || !t->chars || t->chars->count < 2 || index < 0) return 0;
    // The letters must be read before the count is cut to 1, or all but the first would be lost. A
    // char flagged as Unicode has its characters as codes already; others are converted.
    const std::vector<int32_t> letters = dpTextIsUnicode(chr) ? codesOf(chr) : unicodeOf(chr);
    t->chars->count = 1;
    // The colours are copied, so the pointers handed to dpTLInsertChar do not lead into the char
    // being split. The char must have both colours set.
    DPColour fill = *t->fill, stroke = *t->stroke;
    // The first letter stays in the old char, the others follow it in order. A char at position 4
    // holding f and i keeps the f, and the i goes in at position 5. On an error the letters
    // inserted so far remain.
    for (size_t k = 1; k < letters.size(); k++)
        if (int rc =
                dpTLInsertChar(line, index + int32_t(k), letters[k], t->font, &fill, &stroke, 0))
            return rc;
    return 0;
}

int dpTLSelectSplitChars(DPTLSelection* sel) {
    // The list is taken before the first split, so the inserted chars are not visited. Shifted
    // positions do no harm, because each char is found again by its object.
    for (const TLAttrChar& c : tlAttrCollect(sel)) {
        DPTextObj* t = dpVisObjAsText(c.chr);
        if (t && t->chars && t->chars->count > 1)
            if (int rc = dpTLSplitCharObject(c.chr, c.line)) return rc;
    }
    return 0;
}

DPFont* dpTLSelectGetCommonFont(DPTLSelection* sel, float* size) {
    std::vector<TLAttrChar> chars = tlAttrCollect(sel);
    if (chars.empty()) {
        if (size) *size = -1;
        return nullptr;
    }
    auto nominal = [](DPVisObj* chr) {
        DPTextObj* t = dpVisObjAsText(chr);
        // A size recorded from before autofit goes first, so that autofit's scaling does not
        // decide which size is reported.
        float base = t && t->vanduFontSize != 0 ? t->vanduFontSize : dpTextGetFontSize(chr);
        return dpTextNominalSizeFor(chr, base);
    };
    DPVisObj* start = chars[0].chr;
    const float reference = nominal(start);
    bool sameSize = true;
    DPFont* font = dpTextGetFont(start);
    DPFont* control = controlFont(tlAttrDoc(sel));
    bool sameFont = true;
    for (const TLAttrChar& c : chars) {
        if (dpTextIsBullet(c.chr)) continue;
        // Sizes are compared with the first char, not with the neighbour, and small differences
        // pass: against 12, a size of 12.04 still counts as the same and 12.1 does not.
        if (!tlAttrIsControl(c.chr) && std::fabs(nominal(c.chr) - reference) >= 0.05f)
            sameSize = false;
        DPFont* f = dpTextGetFont(c.chr);
        if (f != font && f != control && !tlAttrIsControl(c.chr)) sameFont = false;
    }
    // Size and font are answered separately, though either mismatch sets the error. For 12 point
    // text in two fonts the size is 12 and the font null.
    if (!sameSize || !sameFont) KVN_FAIL(KVN_ERR_MISMATCH, "%s", "");
    if (size) *size = sameSize ? reference : -1;
    if (!sameFont) return nullptr;
    // A control char stands in the edit-control font, which says nothing about the text, so the
    // paragraph style's font is given when there is one.
    if (tlAttrIsControl(start))
        if (DPFont* style = paraStyleFont(sel)) font = style;
    return font;
}

char* dpTLSelectGetCommonFontName(DPTLSelection* sel, int* control) {
    if (control) *control = 0;
    std::vector<TLAttrChar> chars = tlAttrCollect(sel);
    if (chars.empty()) return nullptr;
    DPVisObj* start = chars[0].chr;
    // Two names are kept: the raw one is handed out at the end, the normalised one only serves for
    // comparing.
    std::string remembered = nameOf(dpTextGetFont(start));
    std::string reference = normalised(dpTextGetFont(start));
    const bool startControl = tlAttrIsControl(start);
    // A selection that starts with a control char takes its reference from the first char that is
    // neither control nor bullet; otherwise the edit-control font's name would differ from all
    // real text.
    if (startControl)
        for (const TLAttrChar& c : chars)
            if (!tlAttrIsControl(c.chr) && !dpTextIsBullet(c.chr)) {
                reference = normalised(dpTextGetFont(c.chr));
                break;
            }
    for (const TLAttrChar& c : chars) {
        if (tlAttrIsControl(c.chr) || dpTextIsBullet(c.chr)) continue;
        if (normalised(dpTextGetFont(c.chr)) != reference) {
            // A null answer with this error means mixed fonts; an empty selection gives null
            // without setting it.
            KVN_FAIL(KVN_ERR_MISMATCH, "%s", "");
            return nullptr;
        }
    }
    if (startControl) {
        if (control) *control = 1;
        if (DPFont* style = paraStyleFont(sel)) remembered = nameOf(style);
    }
    // Drops the tag of a subset font, so "ABCDEF+Name" becomes "Name". The pointer is used with
    // remembered still alive, and the name is copied out below.
    const char* bare = stripSubsetPrefix(remembered.c_str());
    // The block passes to the caller, who has to release it. Longer names are cut to kFontNameMax
    // bytes plus the terminator.
    auto* out = static_cast<char*>(kvnMalloc(kFontNameMax + 1, "dpTLSelectGetCommonFontName"));
    if (!out) return nullptr;
    snprintf(out, kFontNameMax + 1, "%s", bare ? bare : "");
    return out;
}
