// Lists and bullets: list styles per level, bullets and tabs put in and
// taken out, list levels of paragraphs, and bulleted paragraphs recognised.
#include "dpd/text/dptllist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/visual/dpform.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextmarks.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

// Keeps the document's list styles in the named array "Bullet", where the position of a style is
// its level, and turns typed bullets into list paragraphs and back. dpTLDetectLists walks a chain:
// dpTLDetectBullet finds a bullet and measures it into a style, dpTLSetListLevel writes indents,
// tab and list keys into the paragraph, and dpTLApplyBullet puts in a marked bullet and tab.
// dpTLChainApplyLists repeats that last step for paragraphs due for reflow. Asking for a level can
// add styles to the document, and adding a measured style can renumber the levels.
constexpr int32_t kBulletChar = 0x2022;
constexpr uint64_t kScratchBlock = 16384;

DPDOC* docOf(DPTLine* line) { return line && line->page ? line->page->doc : nullptr; }

// Answers 0 without a galley, which dpDocGetListStyle takes as no galley to look for.
int32_t galleyIdOf(DPTLine* line) {
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    return g ? g->galleyId : 0;
}

// The "Bullet" array when the document has one; never made here.
DPArray* bulletArray(DPDOC* doc) {
    if (!doc || !doc->namedStyles) return nullptr;
    DPObj* v = dpDictValue(doc->namedStyles, "Bullet");
    return v && v->type == DP_ARRAY ? v->u.array : nullptr;
}

// The array's style dictionaries in order; entries that are none are left
// out.
std::vector<DPDict*> bulletStyles(DPDOC* doc) {
    // Since entries that are no dictionaries are left out, a position in this vector can differ
    // from the index in the array. Levels count by this vector.
    std::vector<DPDict*> out;
    DPArray* a = bulletArray(doc);
    for (int32_t i = 0; i < dpArrayLen(a); i++)
        if (DPDict* d = dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(a, i)))) out.push_back(d);
    return out;
}

// A char in the edit-control font (paragraph and line breaks, tabs, the
// end of the text, the synthetic space).
bool isControl(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    return t && t->font && dpFontIsUnicode(t->font);
}

// A blank, synthetic space or tab: what stands between a bullet and text.
bool isWhite(DPVisObj* c) {
    // The synthetic space and the tab are control chars themselves, so they are tested before
    // isControl turns away the rest, such as paragraph breaks.
    if (dpTextIsControl(c, DP_TEXT_SYNTHETIC_SPACE) || dpTextIsControl(c, 9)) return true;
    if (isControl(c)) return false;
    int u = dpTextGetUnichar(c);
    return u == 32 || u == 0xA0 || u == 9 || u == DP_TEXT_SYNTHETIC_SPACE;
}

// Answers 0 for an object that is no text or has no chars, which can't be told from a char
// standing at 0.
float startX(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    return t && t->chars && t->chars->count ? t->chars->chars[0].x0 : 0;
}

// The left edge positions are measured from: the galley's upright left,
// the line's left limit without a galley.
float frameLeft(DPTLine* line) {
    DPRect box;
    // The smaller side is taken, as the box may have its left and right in either order.
    if (line->galley && dpGalleyGetUprightBox(line->galley, &box))
        return std::fmin(box.left, box.right);
    return line->leftLimit;
}

// Halves go away from zero on both sides: 12.5 gives 13 and -12.5 gives -13.
int32_t roundHalfAway(float v) { return int32_t(std::lround(double(v))); }

// Reals read from a file may be anything; indents stay within the page
// sizes a PDF allows.
float sane(float v) { return std::isfinite(v) ? std::clamp(v, -14400.0f, 14400.0f) : 0.0f; }

int putReal(DPDict* d, const char* key, float v) { return dpDictPutReal(d, key, v); }

// Copies every entry of `from` but "Name" into `to`.
int copyEntries(DPDict* from, DPDict* to) {
    // The callback gets a single user pointer, so the target and the first error travel together
    // in this struct.
    struct Into {
        DPDict* to;
        int rc;
    } into{to, 0};
    dpDictEnumContents(
        from,
        [](const char* key, DPObj* v, void* user) {
            auto* i = static_cast<Into*>(user);
            // The name is left out so that the target keeps its own and two styles do not end up
            // under one name.
            if (strcmp(key, "Name") == 0) return 0;
            i->rc = dpDictPutValue(i->to, key, v);
            return i->rc;
        },
        &into);
    return into.rc;
}

// Whether a font's name is the name asked for: any letter case, a subset
// tag ("ABCDEF+") passed over.
bool fontNameIs(const char* found, const char* name) {
    // Only a plus at offset 6 counts as a subset tag: "ABCDEF+Helvetica" is compared as
    // "Helvetica", while "AB+Font" is compared whole.
    const char* plus = strchr(found, '+');
    if (plus && plus - found == 6) found = plus + 1;
    return strcasecmp(found, name) == 0;
}

// The font of a first list style: the one showing U+2022 found for the
// engine's default font name.
DPFont* defaultBulletFont(DPDOC* doc) {
    const char* name = dpGetDefaultFontName();
    if (!name || !*name)
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "No bullet found in default font (%s)", ""), nullptr;
    // A document font of that name that has the bullet, else a fall-back.
    DPFont* font = nullptr;
    // Fonts are loaded only after their name matches, and the loop ends at the first that has a
    // code for the bullet. A match that fails to load or lacks the char does not stop the search.
    int32_t count = 0;
    DPFontList* fonts = dpDocGetFontList(doc, &count);
    for (int32_t i = 0; fonts && i < count && !font; i++) {
        if (!fontNameIs(fonts[i].name, name)) continue;
        DPFont* f = dpFontListLoadEntry(doc, &fonts[i]);
        if (f && dpTLFontCodeForChar(f, kBulletChar) >= 0) font = f;
    }
    kvnErrorTolerate("fonts without the bullet are passed over");
    if (!font) font = dpDocFindFallbackFont(doc, nullptr, name, kBulletChar);
    if (!font)
        KVN_FAIL(KVN_ERR_NOT_EXIST, "No bullet found in default font (%s)", name ? name : "");
    return font;
}

// Appends the level after the array's last style (or the first level).
int addLevel(DPDOC* doc, const std::vector<DPDict*>& styles) {
    DPDict* style = dpStyleCreateNamed(doc, "Bullet");
    if (!style) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (!styles.empty()) {
        DPDict* last = styles.back();
        if (int rc = copyEntries(last, style)) return rc;
        float start = sane(dpStyleGetReal(last, "StartIndent"));
        float text = sane(dpStyleGetReal(last, "TextIndent"));
        float tab = sane(dpStyleGetReal(last, "TabPos"));
        // A missing or zero TabPos stands for a tab at the text's start indent, the same reading
        // as in dpTLSetListLevel.
        if (tab == 0) tab = start;
        // TextIndent is negative for a hanging bullet, so subtracting it moves the new level right
        // by that amount. After 36 and -18 comes a start of 54 with the same -18, which puts the
        // new bullet at 36, right under the text of the level before.
        if (int rc = putReal(style, "StartIndent", start - text)) return rc;
        if (int rc = putReal(style, "TabPos", tab - text)) return rc;
    } else {
        DPFont* font = defaultBulletFont(doc);
        if (!font) return kvnErrorCode();
        // The first level has its text at 36 and its bullet at 36 - 18 = 18. FontSize is a ratio
        // to the size of the text, not a size in points, so 1 means as large as the text.
        if (int rc = putReal(style, "StartIndent", 36)) return rc;
        if (int rc = putReal(style, "TextIndent", -18)) return rc;
        if (int rc = dpStyleSetFont(style, font)) return rc;
        if (int rc = putReal(style, "FontSize", 1)) return rc;
        if (int rc = dpDictPutInt(style, "Char", kBulletChar)) return rc;
    }
    return dpStyleAddNamed("Bullet", style);
}

// Sorts the "Bullet" array by StartIndent, ascending (stable; entries that
// are no dictionaries keep their relative order at the end).
void sortByStartIndent(DPDOC* doc) {
    DPArray* a = bulletArray(doc);
    const int32_t n = dpArrayLen(a);
    std::vector<std::pair<float, DPObj>> entries;
    std::vector<DPObj> others;
    // The values are copied out before any is written back, since the array is refilled in place.
    // What is sorted are the original entries, so a reference stays a reference and is resolved
    // just to read its indent.
    for (int32_t i = 0; i < n; i++) {
        DPObj v = *dpArrayGetObj(a, i);
        if (DPDict* d = dpObjAsDict(dpDocResolve(doc, &v)))
            entries.push_back({sane(dpStyleGetReal(d, "StartIndent")), v});
        else
            others.push_back(v);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    int32_t i = 0;
    for (auto& e : entries) dpArraySetObj(a, i++, &e.second);
    for (DPObj& v : others) dpArraySetObj(a, i++, &v);
}

// A Form XObject drawing a copy of the bullet; its reference goes into the
// style as "AP".
int putBulletForm(DPTLine* line, DPVisObj* bullet, DPDict* style) {
    DPDOC* doc = docOf(line);
    DPPage* page = line->page;
    // The form is built from a copy so that the bullet on the line stays where it is. Getting the
    // source itself back counts as a failed copy, because the steps below change the object.
    DPVisObj* copy = dpTextCopy(bullet, page);
    if (!copy || copy == bullet) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Without this the copy would still point to the bullet's neighbours, and they could be drawn
    // into the form.
    copy->next = copy->prev = nullptr;
    dpVisObjSetSuppressed(copy, 0);
    DPVisObj* first = dpVisListFromArray(&copy, 1);
    DPDict* resources = dpDictCreate(doc);
    if (!first || !resources) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Building the form is not to count as a change of the document by itself; the former state is
    // put back before the result is tested, so an error does not leave it suspended.
    const int suspended = dpDocSuspendModified(doc, 1);
    DPVisObj* group = dpFormCreateFromVisObjects(doc, page, resources, first, copy, nullptr, 0);
    dpDocSuspendModified(doc, suspended);
    if (!group) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    DPStream* form = static_cast<DPFormGroupObj*>(group)->form;
    DPObjId id = dpDictGetId(dpStreamGetDict(form));
    // The style can only hold the form as a reference, and that needs an object number.
    if (!id) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "bullet form has no object");
    return dpDictPutRef(style, "AP", id);
}

// A colour record without pointers into the arena it was drawn in: device
// colours keep their values, others become RGB.
DPColour plainColour(DPPage* page, DPColour* c) {
    // The pointer must not be null. Device colours are copied with all their components; for
    // others 0xFF8000, for example, becomes 1.0, about 0.5 and 0.
    DPColour out{};
    if (c->space == DP_CS_DEVICE_GRAY || c->space == DP_CS_DEVICE_RGB ||
        c->space == DP_CS_DEVICE_CMYK) {
        out.space = c->space;
        out.count = c->count;
        std::copy(std::begin(c->comps), std::end(c->comps), std::begin(out.comps));
        return out;
    }
    uint32_t rgb = 0;
    dpColourToRGBInt(page, &rgb, c);
    out.space = DP_CS_DEVICE_RGB;
    out.count = 3;
    out.comps[0] = float((rgb >> 16) & 0xFF) / 255.0f;
    out.comps[1] = float((rgb >> 8) & 0xFF) / 255.0f;
    out.comps[2] = float(rgb & 0xFF) / 255.0f;
    return out;
}

// The first char of the paragraph that is no bullet: what the text size
// is read from.
DPVisObj* firstTextChar(DPTLine* start) {
    // Looks at this one line only, so the answer is none when the line holds nothing but bullet
    // chars.
    for (int32_t i = 0; i < start->count; i++)
        if (!dpTextIsBullet(start->chars[i])) return start->chars[i];
    return nullptr;
}

// The char shows the entry's code and glyph (a font code, not a Unicode
// value), where it stands now.
void setGlyph(DPTextObj* t, const CharStringEntry& from) {
    // The char must already have an entry. Clearing the Unicode value makes the code count as a
    // code of the font, and the entry's position is not touched, so the caller sets the font to
    // match.
    dpTextSetUnicode(t, 0);
    CharStringEntry& e = t->chars->chars[0];
    t->chars->count = 1;
    e.code = from.code;
    e.code2 = from.code2;
    e.glyph[0] = from.glyph[0];
    e.glyph[1] = from.glyph[1];
    e.extra = from.extra;
}

// Both the bullet and its tab get this flag; dpTextIsBullet and dpTLRemoveBullet rely on it to
// tell them from typed text. An old decoration is dropped so that, say, the text's own does not
// run on under the bullet.
void markBullet(DPVisObj* c, DPDict* attribs) {
    DPTextObj* t = dpVisObjAsText(c);
    if (!t) return;
    t->textFlags |= DP_TEXT_LIST_BULLET;
    t->attribs = attribs;
    t->decoration = nullptr;
}

// The next paragraph continues the bullet's list item: it has chars, no
// first-line indent, the list text's start indent and no bullet.
bool continuesItem(DPTLine* next, DPDict* style) {
    if (!next || !next->count) return false;
    // A negative TextIndent passes this test; only a first line moved in by 1.5 or more starts
    // something new. The start indent has the same tolerance: against a list indent of 36, 37.2
    // continues the item and 38 does not.
    if (dpTLGetParaReal(next, "TextIndent") >= 1.5f) return false;
    float start = dpTLGetParaReal(next, "StartIndent");
    if (std::fabs(start - dpStyleGetReal(style, "StartIndent")) > 1.5f) return false;
    for (int32_t i = 0; i < next->count; i++) {
        DPVisObj* c = next->chars[i];
        if (dpTextIsBullet(c)) return false;
        if (isControl(c) || isWhite(c)) continue;
        // The first char that is neither control nor white decides, so a bullet further on in the
        // text does not matter. A paragraph of blanks only counts as a continuation.
        return dpTextGetUnichar(c) != kBulletChar;
    }
    return true;
}

// The bullet line's paragraph break becomes a line break and the next
// paragraph goes on with this paragraph's dict.
int joinItem(DPTLine* line, DPTLine* next) {
    DPVisObj* brk = nullptr;
    DPDict* para = dpTLGetParaDict(line, &brk);
    DPVisObj* nextBrk = nullptr;
    DPDict* nextPara = dpTLGetParaDict(next, &nextBrk);
    DPTextObj* t = dpVisObjAsText(brk);
    // Nothing is changed unless both paragraphs have a break of their own and the first is a real
    // paragraph break (code 10); 0 then means no join, not an error.
    if (!para || !t || !nextBrk || nextBrk == brk || !dpTextIsControl(brk, 10)) return 0;
    float endIndent = dpStyleGetReal(para, "EndIndent");
    float nextEnd = dpStyleGetReal(nextPara, "EndIndent");
    // Code 13 is the line break, so the two paragraphs become one with a forced break between
    // them.
    t->chars->chars[0].code = 13;
    t->chars->chars[0].glyph[0] = 13;
    // The paragraph dictionary hangs on the break that ends the paragraph. It moves to the second
    // break, which now ends the joined text, and the first must not keep it.
    brk->props = DPObj{};
    nextBrk->props = DPObj{};
    nextBrk->props.type = DP_DICT;
    nextBrk->props.u.dict = para;
    dpTLMarkForReflow(dpTLGetParaStart(line));
    // The joined paragraph keeps the smaller end indent, so the lines of the second one do not get
    // narrower than before: 12 joined with 4 gives 4.
    if (nextEnd < endIndent) {
        DPObj v;
        return paraDictSetAttr(next, para, nextBrk, "EndIndent", dpObjSetReal(&v, nextEnd));
    }
    return 0;
}

// The index of the bullet that starts the line (control chars and white
// space passed over): U+2022, or a char of a "dingbats" font followed by a
// char of another font; -1 when the first other char is none of these or
// already a bullet.
int32_t bulletIndex(DPTLine* line) {
    for (int32_t i = 0; line && i < line->count; i++) {
        DPVisObj* c = line->chars[i];
        // A bullet already marked ends the search, which makes detection repeatable: lines turned
        // into list items before are not converted again.
        if (dpTextIsBullet(c)) return -1;
        if (isControl(c) || isWhite(c)) continue;
        if (dpTextGetUnichar(c) == kBulletChar) return i;
        char name[256];
        DPFont* font = dpTextGetFont(c);
        dpFontGetName(font, name, sizeof name);
        for (char* p = name; *p; p++) *p = char(tolower(static_cast<unsigned char>(*p)));
        // The change of font is what tells a bullet from a run of symbols: a lone symbol at the
        // end of a line, or one followed by more of the same font, is treated as text.
        return strstr(name, "dingbats") && i + 1 < line->count &&
                       dpTextGetFont(line->chars[i + 1]) != font
                   ? i
                   : -1;
    }
    return -1;
}

}  // namespace

DPDict* dpDocGetListStyle(DPDOC* doc, int32_t level, int32_t galleyId) {
    if (!doc || level < 1) return nullptr;
    if (level > DP_LIST_MAX_LEVEL)
        return KVN_FAIL(KVN_ERR_RANGE, "List level %d out of range", int(level)), nullptr;
    // Looks for the nth style of the galley first, then the nth of all, and else adds a level and
    // looks again. With galley ids 7, 9, 7, level 2 of galley 7 is the third style; galley 9 has
    // just one, so its level 2 falls back to the second of all, which is also its level 1.
    for (;;) {
        std::vector<DPDict*> styles = bulletStyles(doc);
        if (galleyId) {
            int32_t n = 0;
            for (DPDict* s : styles) {
                DPObj* gid = dpDictValue(s, "GID");
                if (gid && gid->type == DP_INT && gid->u.i == galleyId && ++n == level) return s;
            }
        }
        if (int32_t(styles.size()) >= level) return styles[size_t(level - 1)];
        // A store that takes no new entry (an unusable "Bullet" entry) is
        // not asked again.
        const size_t before = styles.size();
        if (addLevel(doc, styles)) return nullptr;
        // Each round must make the list longer, otherwise the loop would not end.
        if (bulletStyles(doc).size() <= before)
            return KVN_FAIL(KVN_ERR_INTERNAL, "List styles cannot be stored"), nullptr;
    }
}

float dpDocGetListIndentStep(DPDOC* doc, int32_t from, int32_t to) {
    // Levels below 1 have no indent, so a step from 0 is the whole indent of the target. With the
    // default styles 0 to 1 gives 36 and 1 to 2 gives 18. Levels asked for that do not exist yet
    // are created.
    auto indent = [doc](int32_t level) {
        DPDict* s = level >= 1 ? dpDocGetListStyle(doc, level, 0) : nullptr;
        return s ? sane(dpStyleGetReal(s, "StartIndent")) : 0.0f;
    };
    return indent(to) - indent(from);
}

void dpDocDedupListStyles(DPDOC* doc) {
    DPArray* a = bulletArray(doc);
    DPDict* before = nullptr;
    for (int32_t i = 0; i < dpArrayLen(a);) {
        DPDict* s = dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(a, i)));
        // Only neighbours are compared, so equal styles with a different one between them both
        // stay. After a deletion the index stands still, because the next entry has moved into its
        // place; entries that are no dictionaries do not interrupt the comparison.
        if (s && before && dpStyleMatches(before, s)) {
            dpArrayDelete(a, i);
            continue;
        }
        if (s) before = s;
        i++;
    }
}

DPDict* dpTLDetectBullet(DPTLine* line) {
    // More than a test: on success the style may have been added to the document and a paragraph
    // break to the line before.
    const int32_t at = bulletIndex(line);
    return at >= 0 ? dpTLMakeListStyle(at, line) : nullptr;
}

DPDict* dpTLMakeListStyle(int32_t index, DPTLine* line) {
    DPDOC* doc = docOf(line);
    if (!doc || index < 0 || index + 1 >= line->count) return nullptr;
    DPVisObj* bullet = line->chars[index];
    DPTextObj* bt = dpVisObjAsText(bullet);
    // Finds the first real char after the bullet, because the indents and the size ratio are
    // measured against it. A bullet with nothing after it makes no style.
    int32_t textAt = index + 1;
    while (textAt < line->count && (isWhite(line->chars[textAt]) || isControl(line->chars[textAt])))
        textAt++;
    if (!bt || textAt >= line->count) return nullptr;
    DPVisObj* text = line->chars[textAt];
    // The bullet starts a paragraph of its own.
    if (line->prev && line->prev->count && !dpTLEndsWithParaBreak(line->prev)) {
        if (int rc = dpTLAppendChar(line->prev, 10)) return kvnErrorOr(rc), nullptr;
        dpTLMarkForReflow(dpTLGetParaStart(line->prev));
        dpTLMarkForReflow(line);
    }
    // The measurements go into a dictionary without a name first. Only when no stored style
    // matches is a named one made from it, so equal bullets share one style.
    DPDict* style = dpDictCreate(doc);
    if (!style || dpDictPutNameStr(style, "Type", "Bullet"))
        return kvnErrorOr(KVN_ERR_NO_MEMORY), nullptr;
    const float left = frameLeft(line);
    const float bulletX = startX(bullet), textX = startX(text);
    float textIndent = dpTLGetParaReal(line, "TextIndent");
    float startIndent = dpTLGetParaReal(line, "StartIndent");
    // A paragraph with a first-line indent keeps its start indent, and only the bullet's distance
    // from the first char is added: with -18 and the bullet 5 to the right of a leading blank, the
    // result is -13.
    if (roundHalfAway(textIndent) != 0) {
        textIndent = bulletX - startX(line->chars[0]) + textIndent;
    } else {
        // Without one both indents come from the positions on the page. With left 72, the bullet
        // at 90.2 and the text at 108.3, the start is 108 - 72 = 36 and the text indent 90 - 108 =
        // -18.
        startIndent = float(roundHalfAway(textX)) - left;
        textIndent = float(roundHalfAway(bulletX) - roundHalfAway(textX));
    }
    const float textSize = dpTextGetFontSize(text);
    const float bulletSize = dpTextGetFontSize(bullet);
    uint32_t colour = 0;
    dpColourToRGBInt(line->page, &colour, bt->fill);
    DPObj v;
    // Once a step fails the later ones are skipped, and the half-filled dictionary is given up
    // before it reaches the style list.
    int rc = putReal(style, "StartIndent", sane(startIndent));
    if (!rc) rc = putReal(style, "TextIndent", sane(textIndent));
    // TabPos is measured from the frame's left edge, TabAbs is the text's position itself; both
    // are rounded to whole units, so 36.3 is stored as 36.
    if (!rc) rc = dpDictPutInt(style, "TabPos", int32_t(sane(textX - left + 0.5f)));
    if (!rc) rc = dpDictPutInt(style, "TabAbs", int32_t(sane(textX + 0.5f)));
    if (!rc) rc = dpStyleSetFont(style, bt->font);
    // Stored as a ratio so that the bullet follows the text's size: a bullet of 10 beside text of
    // 12 gives about 0.83. FSze keeps the text size itself for paragraphs that have no text to
    // read it from.
    if (!rc) rc = putReal(style, "FontSize", textSize > 0 ? bulletSize / textSize : 1);
    if (!rc) rc = putReal(style, "FSze", textSize);
    if (!rc) rc = putReal(style, "TextRise", bt->rise);
    if (!rc) rc = dpDictPutInt(style, "Char", dpTextGetUnichar(bullet));
    if (!rc) rc = dpDictPutInt(style, "Raw", dpTextGetCharCode(bullet));
    if (!rc) rc = dpDictPutValue(style, "Col", dpObjSetInt(int32_t(colour), &v));
    // Ties the style to the galley it was found in; dpDocGetListStyle prefers such styles when it
    // counts levels for that galley.
    if (!rc) rc = dpDictPutInt(style, "GID", galleyIdOf(line));
    if (rc) return nullptr;
    if (DPDict* same = dpStyleFindMatching(doc, "Bullet", style)) return same;
    DPDict* named = dpStyleCreateNamed(doc, "Bullet");
    if (!named || copyEntries(style, named) || dpStyleAddNamed("Bullet", named)) return nullptr;
    if (putBulletForm(line, bullet, named))
        kvnErrorTolerate("a bullet without its form copy is drawn from its font");
    // Sorting can give styles already stored another level number. The dictionary pointer stays
    // good, so a caller that needs the number has to look it up afterwards, as dpTLSetListLevel
    // does.
    sortByStartIndent(doc);
    return named;
}

// Answers 1 with a free-standing copy of the first text object in the style's form, or 0 when
// there is no form or nothing usable in it; a 0 leaves both outputs untouched.
int dpDocGetBulletFromAP(DPPage* page, DPDict* style, DPVisObj** text, CharStringEntry* entry) {
    DPObj* ap = page ? dpStyleGetObj(style, "AP") : nullptr;
    if (!ap || ap->type != DP_STREAM) return 0;
    KVNChain* arena = kvnChainCreate(kScratchBlock);
    if (!arena) return 0;
    // Everything parsed from the form goes away with this arena on return, so the copy handed out
    // must not point into it. That is why its colours are flattened and its attribs, para and
    // decoration cleared below.
    KVN_ON_EXIT { kvnChainDestroy(arena); };
    DPMatrix identity;
    dpMatrixIdentity(&identity);
    KVNErrorKeeper kept;  // a damaged copy counts as none
    DPVisObj* drawn =
        dpPageParseStreamToVisList(page, ap->u.stream, arena, nullptr, &identity, nullptr);
    DPVisObj* found = nullptr;
    for (DPVisObj* o = drawn; o && !found; o = dpVisObjWalkNext(o))
        if (DPTextObj* t = dpVisObjAsText(o); t && t->chars && t->chars->count) found = o;
    if (!found) return 0;
    DPVisObj* copy = dpTextCopy(found, page);
    if (!copy || copy == found) return 0;
    copy->next = copy->prev = nullptr;
    DPTextObj* t = dpVisObjAsText(copy);
    const DPColour fill = plainColour(page, t->fill), stroke = plainColour(page, t->stroke);
    if (dpTextSetColours(copy, &fill, &stroke)) return 0;
    t->attribs = nullptr;
    t->para = nullptr;
    t->decoration = nullptr;
    if (entry) *entry = t->chars->chars[0];
    if (text) *text = copy;
    return 1;
}

void dpTLRemoveBullet(DPTLine* line, DPDict*, int kind) {
    DPTLine* l = dpTLGetParaStart(line);
    // With kind 2 the first two chars of the paragraph are skipped: they are the new bullet and
    // tab that dpTLApplyBullet has just put in. The lines after the first are searched from their
    // start.
    int32_t i = kind == 2 ? 2 : 0;
    for (; l; l = l->next, i = 0) {
        while (i < l->count) {
            DPVisObj* c = l->chars[i];
            if (dpTextIsParaBreak(c) || dpTextIsControl(c, 1)) return;
            if (!dpTextIsBullet(c)) {
                i++;
                continue;
            }
            // The next char moves into this index, so i is not advanced. Kind 1, for a paragraph
            // that stops being a list, also takes out the tab stop.
            dpTLRemoveChar(l, i);
            if (kind == 1) dpTLRemoveBulletTab(l);
        }
        if (dpTLEndsWithParaBreak(l)) return;
    }
}

int dpTLApplyBullet(DPTLine* line, DPDict*, int32_t listType, int32_t level) {
    DPDOC* doc = docOf(line);
    DPTLine* start = dpTLGetParaStart(line);
    if (!doc || !start || !start->count) return 0;
    // From here on a missing style or font ends with 0 and an unchanged paragraph.
    DPDict* style = dpDocGetListStyle(doc, level, galleyIdOf(start));
    if (!style) return 0;
    DPVisObj* ap = nullptr;
    const int hasAP = dpDocGetBulletFromAP(start->page, style, &ap, nullptr);
    // When the style has a drawn copy of the bullet, the font of that copy goes before the style's
    // font entry.
    DPFont* font = hasAP ? dpTextGetFont(ap) : dpStyleGetFont(style);
    if (!font) return 0;
    float relative = sane(dpStyleGetReal(style, "FontSize"));
    if (!(relative > 0)) relative = 1;
    int32_t u = dpStyleGetInt(style, "Char");
    if (u <= 0 || u > 0x10FFFF) u = kBulletChar;
    // The old bullet and the white space around it go.
    if (!dpTextIsBullet(start->chars[0])) {
        while (start->count > 1 && isWhite(start->chars[0])) dpTLRemoveChar(start, 0);
        // A typed bullet is removed only when both char and font agree with the style, so another
        // symbol at the start stays as text. The count tests leave at least one char on the line
        // to take size and attributes from.
        if (start->count > 1 && dpTextGetUnichar(start->chars[0]) == u &&
            dpTextGetFont(start->chars[0]) == font) {
            dpTLRemoveChar(start, 0);
            while (start->count > 1 && isWhite(start->chars[0])) dpTLRemoveChar(start, 0);
        }
    }
    DPVisObj* first = firstTextChar(start);
    if (!first) return 0;
    float size = dpTextGetFontSize(first);
    // In an empty paragraph the first char is just a break, whose size says little, so the text
    // size stored with the style is used when there is one; 10 is the last resort.
    if (isControl(first)) {
        float fsze = sane(dpStyleGetReal(style, "FSze"));
        if (fsze > 0) size = fsze;
    }
    if (!(size > 0)) size = 10;
    DPDict* attribs = dpVisObjAsText(first)->attribs;
    // The tab goes in first and the bullet then in front of it, both at index 0, which gives
    // bullet, tab, text.
    if (int rc = dpTLInsertChar(start, 0, 9, font, nullptr, nullptr, size)) return rc;
    // The bullet is set in its own font straight away when that font has a
    // code for it (the style's own code for the style's font): no search
    // through the chain for a font that shows it.
    DPObj* raw = dpStyleGetObj(style, "Raw");
    int32_t code =
        !hasAP && raw && raw->type == DP_INT && raw->u.i >= 0 && raw->u.i <= 0xFFFF ? raw->u.i : -1;
    // The style's Raw code belongs to the style's own font, so with a drawn copy the code of that
    // copy is used. Looking the char up in the font comes last.
    if (code < 0 && hasAP) code = dpVisObjAsText(ap)->chars->chars[0].code;
    if (code < 0) code = dpTLFontCodeForChar(font, u);
    // The bullet copies the first text char, which a paragraph starting with a control char cannot
    // offer; there it is inserted as ordinary text.
    DPVisObj* made = code >= 0 && !isControl(first)
                         ? dpTLCopyCharObject(start, first, u, font, nullptr, nullptr, code, 0)
                         : nullptr;
    if (made) {
        dpTextApplyFontSize(made, size * relative);
        if (int rc = dpTLInsertCharObject(start, 0, made)) return rc;
    } else {
        kvnErrorTolerate("a bullet its font has no code for is inserted as text");
        if (int rc = dpTLInsertChar(start, 0, u, font, nullptr, nullptr, size * relative))
            return rc;
    }
    if (start->count < 2) return KVN_FAIL(KVN_ERR_INTERNAL, "dpTLApplyBullet");
    markBullet(start->chars[0], attribs);
    markBullet(start->chars[1], attribs);
    // Type 2, the one dpTLDetectLists sets, restores the look of the bullet as it was found, down
    // to glyph, rise and colours. The drawn copy also brings its own absolute size, while without
    // one the size is again a ratio to the text.
    if (listType == 2) {
        DPVisObj* c = start->chars[0];
        DPTextObj* t = dpVisObjAsText(c);
        if (hasAP) {
            DPTextObj* a = dpVisObjAsText(ap);
            t->font = a->font;
            t->renderMode = a->renderMode;
            t->rise = a->rise;
            if (int rc = dpTextShareColours(t, a)) return rc;
            setGlyph(t, a->chars->chars[0]);
            dpTextApplyFontSize(c, dpTextGetFontSize(ap));
        } else {
            t->font = font;
            t->rise = sane(dpStyleGetReal(style, "TextRise"));
            DPObj* raw = dpStyleGetObj(style, "Raw");
            int32_t code = raw && raw->type == DP_INT && raw->u.i >= 0 && raw->u.i <= 0xFFFF
                               ? raw->u.i
                               : dpTLFontCodeForChar(font, u);
            if (code >= 0) {
                CharStringEntry e{};
                e.code = e.glyph[0] = uint16_t(code);
                setGlyph(t, e);
            }
            kvnErrorTolerate("a font without the char keeps the one inserted");
            t->renderMode = uint8_t(t->renderMode & 0x10);
            // Index 2 is the first char behind the new bullet and tab.
            if (start->count > 2) {
                float next = dpTextGetFontSize(start->chars[2]);
                if (next > 0) dpTextApplyFontSize(c, next * relative);
            }
        }
    }
    dpTLMarkForReflow(start);
    // The previous bullet is removed last, when the new pair stands at 0 and 1 and is spared by
    // kind 2. Applying a style again therefore replaces the bullet and does not double it.
    dpTLRemoveBullet(start, nullptr, 2);
    return 0;
}

int dpTLApplyListType(DPTLine* line, DPDict* para) {
    if (!line || !line->count || !para) return 0;
    // A missing ListType counts as 0 here and takes the bullet chars and their tab stop out.
    const int32_t type = dpStyleGetIntDefault(para, "ListType", 0);
    if (type) return dpTLApplyBullet(line, para, type, dpStyleGetInt(para, "ListLevel"));
    dpTLRemoveBullet(line, para, 1);
    return 0;
}

int dpTLSetListLevel(DPTLine* line, DPDict* para, int32_t listType, int16_t level) {
    if (!para) return 1;
    const int32_t oldType = dpStyleGetInt(para, "ListType");
    const int32_t oldLevel = dpStyleGetInt(para, "ListLevel");
    // Answers 1 when the level was set and 0 both for nothing to do and for an error, so a caller
    // has to ask kvnErrorCode to tell them apart.
    if (level == oldLevel) return 0;
    if (!dpGetDoBullets())
        return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Enable 'Do Bullets' to use bullets"), 0;
    if (!dpParaGetTabInheritsFID(para)) return 0;
    DPDOC* doc = docOf(line);
    if (!doc) return 0;
    int32_t type = listType, lvl = level;
    // Type and level are zero together; either one being 0 takes the paragraph out of the list.
    // Only the keys are written here then, and dpTLApplyListType is what removes the bullet chars.
    if (type == 0 || lvl == 0) type = lvl = 0;
    DPTLine* start = dpTLGetParaStart(line);
    // Level -1 means the level of the bullet that stands in the text. Without a recognised bullet
    // it becomes 1; a style found but not reachable under any number turns the list off.
    if (lvl == -1) {
        lvl = 1;
        if (DPDict* found = dpTLDetectBullet(start)) {
            lvl = 0;
            const int32_t count = int32_t(bulletStyles(doc).size());
            // The loop ends at the number of existing styles, so looking a level up does not
            // create new ones. It asks with the same galley as the lookup below, so the number
            // found leads back to the same style.
            for (int32_t n = 1; n <= count && n <= DP_LIST_MAX_LEVEL; n++)
                if (dpDocGetListStyle(doc, n, galleyIdOf(start)) == found) {
                    lvl = n;
                    break;
                }
        }
        if (lvl == 0) type = 0;
    }
    if (lvl < 0) return KVN_FAIL(KVN_ERR_RANGE, "List level %d out of range", int(lvl)), 0;
    DPVisObj* brk = nullptr;
    if (lvl > 0) {
        DPDict* style = dpDocGetListStyle(doc, lvl, galleyIdOf(start));
        if (!style) return 0;
        if (int rc = dpTLRemoveBulletTab(line)) return kvnErrorOr(rc), 0;
        DPObj v;
        // para and brk are fetched again before every write, so no write goes through a pointer
        // taken before the previous one.
        para = dpTLGetParaDict(line, &brk);
        float startIndent = sane(dpStyleGetReal(style, "StartIndent"));
        if (paraDictSetAttr(line, para, brk, "StartIndent", dpObjSetReal(&v, startIndent)))
            return 0;
        para = dpTLGetParaDict(line, &brk);
        float textIndent = sane(dpStyleGetReal(style, "TextIndent"));
        if (paraDictSetAttr(line, para, brk, "TextIndent", dpObjSetReal(&v, textIndent))) return 0;
        float tab = sane(dpStyleGetReal(style, "TabPos"));
        if (int rc = dpTLSetBulletTab(line, tab != 0 ? tab : startIndent)) return kvnErrorOr(rc), 0;
    }
    // The old type and level are recorded while the paragraph still has them, before the two
    // writes below replace them.
    if (int rc = dpTLRecordListLevel(start, oldType, int16_t(oldLevel))) return kvnErrorOr(rc), 0;
    DPObj v;
    para = dpTLGetParaDict(line, &brk);
    if (paraDictSetAttr(line, para, brk, "ListType", dpObjSetInt(type, &v))) return 0;
    para = dpTLGetParaDict(line, &brk);
    if (paraDictSetAttr(line, para, brk, "ListLevel", dpObjSetInt(lvl, &v))) return 0;
    // Drop caps are not detected in list paragraphs: nothing to do again.
    if (lvl > 0 && type != 0 && line && line->count) {
        para = dpTLGetParaDict(line, nullptr);
        if (int rc = dpTLApplyBullet(line, para, type, lvl)) return kvnErrorOr(rc), 0;
    }
    return 1;
}

int dpTLDetectLists(DPTLine* chain) {
    DPDOC* doc = docOf(chain);
    if (!doc || !dpGetDoBullets()) return 0;
    dpDocDedupListStyles(doc);
    // Every bulleted line starts a paragraph first, so that no paragraph
    // below runs on through the bullets after it.
    for (DPTLine* l = dpTLGetFirst(chain); l; l = l->next)
        if (l->prev && l->prev->count && !dpTLEndsWithParaBreak(l->prev) && bulletIndex(l) >= 0)
            if (int rc = dpTLAppendChar(l->prev, 10)) return rc;
    bool found = false;
    for (DPTLine* l = dpTLGetFirst(chain); l; l = l->next) {
        if (!l->count) continue;
        DPDict* style = dpTLDetectBullet(l);
        // The bullet is still unmarked at this point; dpTLSetListLevel below detects it once more
        // and gets the same stored style, because an equal one is reused.
        if (!style) {
            kvnErrorTolerate("a line that makes no list style is plain text");
            continue;
        }
        // The following paragraph is joined before the level is set, so that the indents written
        // next go into the dictionary that serves both.
        if (dpTLEndsPara(l) && continuesItem(l->next, style))
            if (int rc = joinItem(l, l->next)) return rc;
        if (l->prev && l->prev->count && !dpTLEndsPara(l->prev)) {
            if (int rc = dpTLAppendChar(l->prev, 10)) return rc;
            dpTLComputeSpaceAfter(l->prev);
        }
        DPDict* para = dpTLGetParaDict(l, nullptr);
        if (!para) continue;
        // A plain 0 without an error, such as a paragraph already at that level, does not end the
        // walk.
        if (dpTLSetListLevel(l, para, 2, -1) == 0 && kvnErrorCode()) return kvnErrorCode();
        DPVisObj* brk = nullptr;
        para = dpTLGetParaDict(l, &brk);
        DPObj v;
        // The result may be negative: an end indent of 0 becomes -1.
        float endIndent = dpStyleGetReal(para, "EndIndent") - 1;
        if (int rc = paraDictSetAttr(l, para, brk, "EndIndent", dpObjSetReal(&v, endIndent)))
            return rc;
        found = true;
    }
    // The chain is laid out once at the end, and only when at least one list paragraph was made.
    return found ? dpTLReflow(dpTLGetFirst(chain)) : 0;
}

int dpTLChainApplyLists(DPTLine* line) {
    DPDOC* doc = docOf(line);
    if (!doc || !dpGetDoBullets() || !dpParaGetTabInheritsFID(dpTLGetParaDict(line, nullptr)))
        return 0;
    // A document without list styles has nothing to apply, and leaving here keeps the walk from
    // creating any.
    if (dpArrayLen(bulletArray(doc)) == 0) return 0;
    for (DPTLine* p = dpTLGetFirst(line); p; p = dpTLGetNextPara(p)) {
        if (!p->count || !p->needsReflow) continue;
        DPDict* para = dpTLGetParaDict(p, nullptr);
        // The key must be present, but its value may be 0: such a paragraph has left a list and
        // still needs its bullet removed. Paragraphs without the key are not touched.
        if (!para || !dpStyleFindKey(para, "ListType", nullptr)) continue;
        if (int rc = dpTLApplyListType(p, para)) return rc;
    }
    return 0;
}
