// The format runs of a replacement fragment applied to the chars that its
// plain text became, and the pass that moves chars their font cannot show.
#include "dpd/text/dptlreplacexml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextmarks.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflow.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

// The codes this operation reports, as its callers know them.
constexpr int kErrRunNotReached = KVN_ERR_SYSTEM;           // 32
constexpr int kErrFontWeight = KVN_ERR_NOT_EXIST;           // 15
constexpr int kErrNoUidRule = KVN_ERR_CANCEL;               // 31
// A replacement rule keeps an id in a buffer of DP_REPLACE_UID_SIZE bytes, so one byte is left for
// the terminator.
constexpr int kUidChars = DP_REPLACE_UID_SIZE - 1;          // 19
constexpr uint16_t kPlaceholder = DP_TEXT_SYNTHETIC_SPACE;  // U+E001

// Lets a unique_ptr own a selection: selections come from the C heap and are released with free(),
// not delete.
struct SelFree {
    void operator()(DPTLSelection* s) const { free(s); }
};

// The normalised form of a font name (style words kept), as the rules file
// keys its entries.
std::string normaliseName(const char* name) {
    // The buffer has the length of the given name plus a terminator, so this relies on the
    // normalised form being no longer than the name. On failure the name is returned unchanged.
    std::string out(strlen(name) + 1, '\0');
    if (dpFontNormaliseNameWithFamily(nullptr, out.data(), name, nullptr, 1, nullptr)) return name;
    out.resize(strlen(out.c_str()));
    return out;
}

// The result is "" when the font yields no normalised name; callers test for that before they look
// up a rule.
std::string fontNormalisedName(DPFont* font) {
    char name[100] = "";
    if (dpFontGetNormalisedName(font, name)) name[0] = 0;
    return name;
}

// The font dictionary's unique id (at most 19 characters), "" when none.
std::string fontUid(DPFont* font) {
    char uid[64] = "";
    if (!font || !font->dict || !dpDictGetUIDStr(uid, sizeof uid, font->dict)) return "";
    // Cut to the length a rule can record, so that syncFontUID compares like with like.
    uid[kUidChars] = 0;
    return uid;
}

// Brings the replacement rule of `family` and the font's unique id into
// step. 31 when a rule should take the font's id but no family was given.
int syncFontUID(DPDOC* doc, DPFont* font, const char* family, const char* recordedUid) {
    // The recorded id wins. With "A" recorded and "B" in the font, the font is given "A"; with
    // nothing recorded, the rule of `family` takes "B". A font without an id changes nothing in
    // either case.
    std::string uid = fontUid(font);
    if (!recordedUid || !recordedUid[0]) {
        if (uid.empty()) return 0;
        if (!family || !family[0]) return kErrNoUidRule;
        return dpReplaceDictUpdateFontUID(doc, family, uid.c_str());
    }
    if (!uid.empty() && uid != recordedUid) return dpDictSetUID(font->dict, recordedUid);
    return 0;
}

// Codes of the string in the font: each Unicode value replaced by the
// font's code; one the font cannot encode stays when it prints (or is a tab
// or CR) and goes otherwise.
void mapCharsToFont(CharString* cs, DPFont* font) {
    // Works in place: `out` never runs ahead of `i`, so dropped entries are closed up without a
    // second buffer. The values must still be Unicode; callers therefore clear the char's Unicode
    // flag right after, since a second mapping would read font codes as Unicode values.
    if (!cs || !font) return;
    uint64_t out = 0;
    for (uint64_t i = 0; i < cs->count; i++) {
        CharStringEntry e = cs->chars[i];
        // Zero and the synthetic space are no text to encode; they pass through with their code
        // unchanged.
        if (e.code != 0 && e.code != kPlaceholder) {
            int code = dpFontUnicodeToCode(font, e.code, 0);
            if (code >= 0) {
                e.code = uint16_t(code);
            } else {
                kvnErrorTolerate("a value the font cannot encode stays as it is");
                // For example, an unencodable 7 is dropped while 9, 13 and 0x4E00 stay as they
                // are.
                if (!(e.code > 31 || e.code == 9 || e.code == 13)) continue;
            }
        }
        e.glyph[0] = e.code;
        cs->chars[out++] = e;
    }
    // The count can fall to 0 here, which is why the callbacks test it before they read the first
    // entry.
    cs->count = out;
}

// A missing font shows nothing. A result of 0 from the check means the char can be shown;
// `visible` is only handed over, its value is not read.
bool fontShows(DPFont* font, int u) {
    if (!font) return false;
    int visible = 1;
    if (dpFontCheckUnicodeChar(font, u, 0, &visible, 0) == 0) return true;
    kvnErrorTolerate("a char its font cannot show is substituted");
    return false;
}

// Gives 0 for an object that is not text or has no chars. The value is Unicode or a font code,
// depending on the char's Unicode flag.
int firstCode(DPVisObj* chr) {
    DPTextObj* t = dpVisObjAsText(chr);
    return t && t->chars && t->chars->count ? t->chars->chars[0].code : 0;
}

// A font asked for by name: the installed face first, then the document's
// and installed fonts by their looser names.
DPFont* loadInstalled(DPDOC* doc, const char* name) {
    // Covers the installed faces only and gives null when none fits; the wider search is left to
    // the caller, as findRunFont does it.
    int32_t count = 0;
    DPFontList* list = dpFontFindInstalledList(doc, &count);
    DPFont* font = list ? dpSystemFontLoad(list, count, doc, name, 0) : nullptr;
    if (!font) kvnErrorTolerate("a face not installed is looked for among all fonts");
    return font;
}

// What the steps of one dpTLSelectReplaceXML call share. The pointers are borrowed from its
// arguments, and `sel` is the caller's own selection, which reflowKeepingSelection may re-anchor.
struct Apply {
    DPDOC* doc;
    DPTLSelection* sel;
    DPTLCharArray* former;
    DPFontAudit* audit;
    int ignoreFlightCheck;
    const char* missingFont;
    int autoSubstitute;
};

// ---------------------------------------------------------------------------
// The missing-font pass

struct MissingPass {
    // State of one walk over the selection. The callback's return value only stops the walk, so
    // `rc` carries the error code out to missingFontPass.
    Apply* a;
    int rawChars;
    int substituteAll;
    int rc;
};

// Gives the audit's first entry a zeroed block of one int32_t per page, the first time a char
// falls back to the missing font. A block already there is kept, and without an audit nothing is
// done.
int countAddedAnnots(MissingPass* m) {
    DPFontAudit* audit = m->a->audit;
    if (!audit || audit[0].callerBlock) return 0;
    int32_t pages = dpDocGetNumPages(m->a->doc);
    // At least one slot is asked for, because calloc may return null for zero slots and that would
    // read as memory running out.
    audit[0].callerBlock = calloc(size_t(pages > 0 ? pages : 1), sizeof(int32_t));
    if (!audit[0].callerBlock) return KVN_FAIL(KVN_ERR_NO_MEMORY, "DPFontAudit annotsAdded array");
    return 0;
}

// The char moves into the face that shows what its own font lacks.
int substituteChar(MissingPass* m, DPVisObj* chr, DPTLine* line, int32_t index) {
    // Tries the cheapest answer first: a raw code the font has a width for, then the blank, then
    // the face a replacement rule names, and last the fall-back face painted red. Each answer that
    // fits ends the search.
    Apply* a = m->a;
    DPTextObj* t = dpVisObjAsText(chr);
    int u = firstCode(chr);
    if (m->rawChars) {
        // Preset to 1, so the char is taken as a code of its own font only when the widths lookup
        // clears it.
        int defaulted = 1;
        dpFontGetWidthsEntry(t->font, u, &defaulted, nullptr);
        if (!defaulted) {
            mapCharsToFont(t->chars, t->font);
            dpTextSetUnicode(chr, 0);
            return 0;
        }
    }
    // A blank needs no visible glyph, so it becomes the engine's synthetic space in the
    // edit-control font. That font is created once and kept in the document, and the callback
    // passes over chars that already use it.
    if (u == ' ') {
        if (!a->doc->editFont) a->doc->editFont = dpDocCreateEditControlFont(a->doc);
        if (!a->doc->editFont) return 0;
        t->font = a->doc->editFont;
        t->chars->chars[0].code = kPlaceholder;
        t->chars->chars[0].glyph[0] = kPlaceholder;
        dpTextSetUnicode(chr, 0);
        return 0;
    }
    // The font change and the record of used chars both work on selections, so the single char
    // gets one of its own.
    std::unique_ptr<DPTLSelection, SelFree> one(dpTLCreateSelectionAt(line, index, line, index));
    if (!one) return 0;
    std::string own = fontNormalisedName(t->font);
    char uid[DP_REPLACE_UID_SIZE] = "";
    const char* rule =
        own.empty() ? nullptr : dpReplaceDictGetReplacementName(a->doc, own.c_str(), uid, 0);
    // An "(ignore)" rule names no face, so such a char goes on to the fall-back, as does one whose
    // rule names a face that is not installed.
    if (rule && strcmp(rule, "(ignore)") != 0) {
        if (DPFont* f = loadInstalled(a->doc, rule)) {
            if (syncFontUID(a->doc, f, own.c_str(), uid))
                kvnErrorTolerate(
                    "a unique id that cannot be recorded leaves the substitution as it is");
            if (dpReplaceDictGetUsedCharArray(a->doc, own.c_str(), one.get()))
                kvnErrorTolerate("the record of used chars is a hint for later subsetting");
            int changed = 0;
            dpTLSelectSetFontEx(one.get(), f, 0, 0, &changed, 0);
            return 0;
        }
    }
    // The caller's face comes before the system's CJK default.
    const char* faceName = a->missingFont && a->missingFont[0] ? a->missingFont : nullptr;
    if (!faceName) faceName = dpSystemFontFindCJKDefault(a->doc, INT64_MAX);
    if (!faceName) {
        kvnErrorTolerate("without any fall-back face the char stays as it is");
        return 0;
    }
    DPFont* face = loadInstalled(a->doc, faceName);
    // Having no fall-back name at all is tolerated above, but a name that cannot be loaded is an
    // error and ends the whole pass.
    if (!face) {
        int code = kvnErrorOr(KVN_ERR_NOT_EXIST);
        return KVN_FAIL(code, "Unable to locate MissingFont: %s", faceName);
    }
    if (face->dict)
        if (int rc = dpDictSetUID(face->dict, "MissingFontTransfx")) return rc;
    t->font = face;
    // Mode 0 fills the glyphs, so the red set next is what appears on the page and shows where the
    // fall-back was used.
    dpTextSetRenderMode(chr, 0);
    DPColour red = dpColourRGB(1, 0, 0);
    if (int rc = dpTextSetFill(t, &red)) return rc;
    return countAddedAnnots(m);
}

// Returning 0 continues the walk and 1 stops it.
int missingFontTransferCallback(DPVisObj* chr, DPTLine* line, int32_t index, void* user) {
    auto* m = static_cast<MissingPass*>(user);
    Apply* a = m->a;
    DPTextObj* t = dpVisObjAsText(chr);
    // Only chars still holding Unicode values are handled. Chars already given font codes, such as
    // the twin set by copyOriginalCodeCallback, are left alone.
    if (!t || !t->font || !t->chars || !t->chars->count || !dpTextIsUnicode(chr)) return 0;
    if (a->doc->editFont && t->font == a->doc->editFont) return 0;
    int u = firstCode(chr);
    if (a->ignoreFlightCheck) {
        bool substitute;
        // With substitute-all on, a rule for the char's font is reason enough to substitute, even
        // if that font could show the char; fonts without a rule are still judged char by char.
        if (m->substituteAll) {
            std::string own = fontNormalisedName(t->font);
            substitute =
                !own.empty() && dpReplaceDictGetReplacementName(a->doc, own.c_str(), nullptr, 0);
            if (!substitute) substitute = !fontShows(t->font, u);
        } else {
            substitute = !fontShows(t->font, u);
        }
        if (!substitute) {
            mapCharsToFont(t->chars, t->font);
            dpTextSetUnicode(chr, 0);
            return 0;
        }
        if (int rc = substituteChar(m, chr, line, index)) {
            m->rc = rc;
            return 1;
        }
        return 0;
    }
    // Without the ignore-flight-check flag a char changes font only when auto-substitution is on
    // and the named face really shows it; otherwise it is mapped to its own font as far as that
    // goes.
    if (a->autoSubstitute && !fontShows(t->font, u) && a->missingFont && a->missingFont[0]) {
        DPFont* f = dpFontFindByName(a->doc, a->missingFont);
        if (f && fontShows(f, u)) t->font = f;
    }
    mapCharsToFont(t->chars, t->font);
    dpTextSetUnicode(chr, 0);
    return 0;
}

// The substitute-all setting is read once here and holds for the whole walk.
int missingFontPass(Apply* a, int rawChars) {
    MissingPass m{a, rawChars, dpReplaceDictGetSubstituteAll(a->doc), 0};
    dpTLSelectEnumChars(a->sel, missingFontTransferCallback, &m);
    return m.rc;
}

// ---------------------------------------------------------------------------
// Runs

int clearListCallback(DPVisObj* chr, DPTLine* line, int32_t, void*) {
    // Acts on paragraph breaks only, so a paragraph is reset once however many chars it has, and
    // one whose break lies outside the selection keeps its list.
    if (!dpTextIsParaBreak(chr)) return 0;
    DPDict* para = dpTLGetParaDict(line, nullptr);
    if (!para || !dpTLSetListLevel(line, para, 0, 0)) {
        kvnErrorTolerate("a paragraph whose list cannot change keeps it");
        return 0;
    }
    // The indents are reset only after the list level is gone, so a paragraph that keeps its list
    // keeps its indents too.
    for (const char* key : {"TextIndent", "StartIndent", "EndIndent"})
        if (dpTLSetParaReal(line, key, 0)) kvnErrorTolerate("indents are reset where they can be");
    return 0;
}

// The position `n` chars on from (line, index).
bool stepChars(DPTLine** line, int32_t* index, int64_t n) {
    // A count of 0 leaves the position as it is; false means the text ended before `n` steps were
    // made.
    for (int64_t i = 0; i < n; i++)
        if (!dpTLGetNextCharPos(line, index, *line, *index)) return false;
    return true;
}

// The run's chars as a selection of their own.
DPTLSelection* applyXhtmlFormat(DPTLSelection* sel, const XhtmlRun* run) {
    // Both ends are inclusive and count from the selection's first char: a run of 5 to 7 steps 5
    // chars to its start and 2 more to its end, covering three chars. Null means the text is too
    // short or the selection could not be made; the caller reports both as 32. The caller owns the
    // result.
    DPTLine* l1 = nullptr;
    int32_t i1 = 0;
    dpTLSelectGetStart(sel, &l1, &i1);
    if (!l1 || !stepChars(&l1, &i1, run->first)) return nullptr;
    DPTLine* l2 = l1;
    int32_t i2 = i1;
    if (!stepChars(&l2, &i2, run->last - run->first)) return nullptr;
    return dpTLCreateSelectionAt(l1, i1, l2, i2);
}

// The first former char in the new font with the same code (symbol fonts)
// or the same Unicode value gives its code and glyph to the first char of
// the run that has such a twin.
struct OriginalCode {
    DPTLCharArray* former;
    DPFont* font;
    bool symbolFamily;
};

int copyOriginalCodeCallback(DPVisObj* chr, DPTLine*, int32_t, void* user) {
    auto* oc = static_cast<OriginalCode*>(user);
    DPTextObj* t = dpVisObjAsText(chr);
    if (!t || !t->chars || !t->chars->count || !oc->former) return 0;
    bool byCode = oc->symbolFamily || dpFontIsSymbolFont(t->font);
    for (int32_t i = 0; i < oc->former->count; i++) {
        DPTextObj* f = dpVisObjAsText(oc->former->slots[i]);
        // A code has meaning only within its font, so former chars of other fonts cannot lend
        // theirs.
        if (!f || f->font != oc->font || !f->chars || !f->chars->count) continue;
        bool twin = byCode ? f->chars->chars[0].code == t->chars->chars[0].code
                           : dpTextGetUnichar(oc->former->slots[i]) == dpTextGetUnichar(chr);
        if (!twin) continue;
        t->font = oc->font;
        t->chars->chars[0].code = f->chars->chars[0].code;
        t->chars->chars[0].glyph[0] = f->chars->chars[0].glyph[0];
        t->chars->chars[0].glyph[1] = f->chars->chars[0].glyph[1];
        // The char now holds a font code, so the flag must go or the missing-font pass would map
        // it again.
        dpTextSetUnicode(chr, 0);
        // Stops the walk: one char per run is restored this way.
        return 1;
    }
    return 0;
}

DPFont* findRunFont(DPDOC* doc, const char* family, bool ignore) {
    DPFont* font = nullptr;
    // For an ignored or symbolic family the document's own font comes before an installed face of
    // that name; other families start with the installed faces.
    if (ignore || dpFontNameIsSymbolic(family, 0)) font = dpDocFindFontByName(doc, family);
    if (!font) font = loadInstalled(doc, family);
    if (!font) font = dpFontFindByName(doc, family);
    if (!font) kvnErrorTolerate("a family no font answers to leaves the run's font as it is");
    return font;
}

// The font of a run, and the rules and unique ids brought into step.
int applyRunFont(Apply* a, DPTLSelection* runSel, const XhtmlRun* run, bool ignore,
                 const char* written, const char* recordedUid) {
    // `written` is the family as the fragment gave it, and is filled only when a rule renamed it.
    // `recordedUid` is the id that rule holds, possibly "".
    DPFont* font = findRunFont(a->doc, run->family, ignore);
    if (!font) return 0;
    OriginalCode oc{a->former, font, dpFontNameIsSymbolic(run->family, 0) != 0};
    dpTLSelectEnumChars(runSel, copyOriginalCodeCallback, &oc);
    int changed = 0;
    if (dpTLSelectSetFontEx(runSel, font, ignore ? 1 : 0, 0, &changed, a->autoSubstitute))
        kvnErrorTolerate("chars the font cannot take keep theirs");
    dpDocNoteOffDiscFont(a->doc, font, nullptr);
    // Only code 31 goes on: the font has an id, but neither a recorded id nor a renamed family
    // exists to pair it with. All other outcomes, errors included, end the step without failing
    // the run.
    if (syncFontUID(a->doc, font, written, recordedUid) != kErrNoUidRule) {
        kvnErrorTolerate("an id the rules cannot take is left as it is");
        return 0;
    }
    DPObj* offDisc = font->dict ? dpDictValue(font->dict, "OffDisc") : nullptr;
    if (!offDisc || offDisc->type != DP_INT) return 0;
    std::string name = fontNormalisedName(font);
    // An off-disc font gets an id made from its own name, cut to what a rule can hold: a
    // 25-character name gives its first 19 characters.
    std::string uid = name.substr(0, kUidChars);
    if (int rc = dpDictSetUID(font->dict, uid.c_str())) return rc;
    std::string family = normaliseName(run->family);
    if (dpReplaceDictLookupFont(a->doc, family.c_str(), nullptr))
        if (int rc = dpReplaceDictAddFont(a->doc, name.c_str(), family.c_str(), uid.c_str()))
            return rc;
    return 0;
}

// Serves the font weight error text. Both heap strings are freed here, and a failure gives "".
std::string selectionUtf8(DPTLSelection* sel) {
    ichar* text = dpTLSelectGetText(sel);
    char* u = text ? istrtoUTF8Alloc(text) : nullptr;
    std::string out = u ? u : "";
    free(u);
    free(text);
    return out;
}

// The size of the selection's first char, or 0 when there is no char at its start; callers treat 0
// as unknown.
float charSize(DPTLSelection* sel) {
    DPTLine* l = nullptr;
    int32_t i = 0;
    dpTLSelectGetStart(sel, &l, &i);
    return l && i < l->count ? dpTextGetFontSize(l->chars[i]) : 0;
}

// Steps 11 to 15 of one run: each only while the one before succeeded.
int applyRunLook(Apply* a, DPTLSelection* runSel, const XhtmlRun* run, float base) {
    // Set for every run, so a run without underline also removes one its chars had before.
    if (int rc = dpTLSelectSetDecoration(runSel, 0, run->underline ? 1 : 0)) return rc;
    if (run->relativeSize != -1) {
        // Rounded to whole points: "large" on a base of 12 gives 1.29 * 12 = 15.48, hence 15, and
        // "xx-small" gives 6.84, hence 7. Without a common base the run's own first char is
        // measured.
        float size = float(int(run->relativeSize * (base > 0 ? base : charSize(runSel)) + 0.5f));
        if (size > 0)
            if (int rc = dpTLSelectSetFontSize(runSel, size)) return rc;
    }
    // A keyword size clears the size bit too but leaves `size` at 0, so the second test keeps it
    // from being applied here.
    if (!(run->unset & XHTML_UNSET_SIZE) && run->size > 0)
        if (int rc = dpTLSelectSetFontSize(runSel, run->size)) return rc;
    // Stored as a char attribute; dpPageDeleteMarkedLinks reads it back at save time to place the
    // link annotation.
    if (run->link[0]) {
        DPSTRING* s = dpStringCreate(a->doc->arena, run->link, strlen(run->link));
        if (!s) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPObj v;
        if (int rc = dpTLSelectSetAttr(runSel, "HREF", dpObjSetString(s, &v))) return rc;
    }
    if (run->align) {
        // 'L' ends up as "Start". An alignment that was not given is 0 and leaves the paragraph's
        // own untouched.
        const char* name = run->align == 'C'   ? "Center"
                           : run->align == 'R' ? "End"
                           : run->align == 'F' ? "Justify"
                           : run->align == 'A' ? "JustifyAll"
                           : run->align == 'f' ? "JustifyRight"
                                               : "Start";
        DPObj v;
        if (int rc = dpTLSelectPutParaAttr(runSel, "TextAlign", dpObjSetName(name, &v), 1))
            return rc;
    }
    return 0;
}

// Compares with case, in lower case, unlike the parser's nameIs.
bool elementIsPara(const XhtmlRun* run) {
    return strcmp(run->element, "p") == 0 || strcmp(run->element, "li") == 0;
}

// Step 16: a paragraph break before a later paragraph element's text, and
// the list level of li runs.
int applyRunParagraph(DPTLSelection* runSel, const XhtmlRun* run, EzxmlNode* current,
                      int64_t* breaks) {
    DPTLine* line = nullptr;
    int32_t index = 0;
    dpTLSelectGetStart(runSel, &line, &index);
    if (!line) return 0;
    // A run already at the start of a line needs no break, and neither does further text of the
    // element that is `current`.
    if (index != 0 && run->node != current) {
        if (int rc = dpTLInsertChar(line, index, 10, nullptr, nullptr, nullptr, 0)) return rc;
        if (int rc = dpTLNormaliseReplacedParas(line)) return rc;
        // The inserted char shifts everything behind it, so the caller adds this count to the
        // indexes of later runs.
        ++*breaks;
        // The insertion and the normalising can move the run's first char to another line, so the
        // old line and index must not be used further.
        dpTLSelectGetStart(runSel, &line, &index);
        if (!line) return 0;
    } else if (strcmp(run->element, "li") == 0) {
        // A forced line break does not end a paragraph. When the text before the li ends in one, a
        // paragraph break is added there so that the list level does not reach back over that
        // text.
        DPTLine* before = index > 0 ? line : line->prev;
        if (before && dpTLEndsWithLineBreak(before))
            if (int rc = dpTLInsertChar(before, before->count, 10, nullptr, nullptr, nullptr, 0))
                return rc;
    }
    DPDict* para = dpTLGetParaDict(line, nullptr);
    if (!para) {
        DPTLine* endLine = nullptr;
        int32_t endIndex = 0;
        if (dpTLSelectGetEnd(runSel, &endLine, &endIndex) || endLine)
            para = dpTLGetParaDict(endLine, nullptr);
    }
    if (!para) return 0;
    int32_t level = run->listLevel;
    kvnErrorClear();  // only a failure of the list change itself ends the walk
    // The run level counts the li itself, so it is one too high inside a ul: an li in one ul has 2
    // and becomes level 1, in two nested ones 3 and becomes 2. An li outside any ul has 1 and
    // stays at 1. Level 0, a plain p, takes the paragraph off its list.
    if (!dpTLSetListLevel(line, para, level > 0 ? 2 : 0, int16_t(level > 1 ? level - 1 : level)) &&
        kvnErrorCode())
        return kvnErrorCode();
    return 0;
}

// Keeps the selection on its chars while the chain is reflowed for an
// alignment change.
int reflowKeepingSelection(Apply* a) {
    // The caret is parked on the first selected char because a reflow may move that char to
    // another line. Afterwards the caret leads back to the char and its new line.
    dpDocSetCaret(a->doc, a->sel->start, 0);
    DPTLine* line = nullptr;
    int32_t index = 0;
    dpTLSelectGetStart(a->sel, &line, &index);
    if (!line) return 0;
    if (int rc = dpTLReflow(line)) return rc;
    int atEnd = 0;
    DPVisObj* caret = dpDocGetCaret(a->doc, &atEnd);
    DPTLine* found = caret ? dpTLFindChar(line, caret, &index) : nullptr;
    if (found) {
        a->sel->tline = found;
        a->sel->start = caret;
        // The remembered lines may no longer hold the selection's ends, so they are cleared along
        // with the new anchor.
        a->sel->startLine = nullptr;
        a->sel->endLine = nullptr;
    }
    return 0;
}

}  // namespace

// Works in a fixed order: old lists are cleared, the chain is reflowed if a run sets an alignment,
// the base size is read, then each run gets font, style, colour, rise, scale, remaining look and
// paragraph. In translate mode the missing-font pass comes last, once the runs have settled which
// font each char has.
int dpTLSelectReplaceXML(DPDOC* doc, KVNBuff* runs, DPTLSelection* sel, DPFontAudit* audit, int32_t,
                         DPTLCharArray* former, int ignoreFlightCheck, const char* missingFont,
                         int autoSubstitute) {
    if (!doc || !sel)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "missing arguments for dpTLSelectReplaceXML");
    Apply a{doc, sel, former, audit, ignoreFlightCheck, missingFont, autoSubstitute};
    auto* run0 = runs ? static_cast<XhtmlRun*>(kvnBufferGetData(runs)) : nullptr;
    const int64_t count = runs ? int64_t(kvnBufferGetLength(runs) / sizeof(XhtmlRun)) : 0;
    const bool translate = dpGetTranslateMode() != 0;
    // Translated plain text without runs still needs its chars moved to fonts that show them; its
    // lists stay as they are.
    if (count == 0 && translate) return missingFontPass(&a, 0);

    if (dpGetDoBullets()) {
        dpTLSelectEnumChars(sel, clearListCallback, nullptr);
        if (int rc = dpTLNormaliseReplacedParas(sel->tline)) return rc;
    }
    if (count == 0) return 0;

    for (int64_t n = 0; n < count; n++)
        if (run0[n].align) {
            if (int rc = reflowKeepingSelection(&a)) return rc;
            // One reflow serves the whole chain, however many runs carry an alignment.
            break;
        }

    // Sizes that differ (-1) leave each run's first char's size as the base.
    float base = 0;
    // Read before any run is applied, so that a size set by one run does not become the base of a
    // later run's keyword size.
    dpTLSelectGetCommonFont(sel, &base);
    kvnErrorTolerate("chars of differing fonts or sizes have no common one");
    if (base < 0) base = 0;

    int64_t breaks = 0;
    EzxmlNode* current = nullptr;
    for (int64_t n = 0; n < count; n++) {
        // A copy, because the family and indexes are rewritten below while the caller's buffer
        // must keep its records as parsed.
        XhtmlRun run = run0[n];
        bool ignore = false, ruled = false;
        std::string written;
        char uid[DP_REPLACE_UID_SIZE] = "";
        if (run.family[0]) {
            const char* rule = dpReplaceDictGetReplacementName(doc, run.family, uid, 0);
            if (rule && strcmp(rule, "(ignore)") == 0) {
                ignore = ruled = true;
            } else if (rule) {
                ruled = true;
                written = run.family;
                // The rule's face replaces the family from here on; `written` keeps the original
                // name, which is the key of the rule when the ids are brought into step.
                snprintf(run.family, sizeof run.family, "%s", rule);
            }
        }
        // Indexes count chars of the plain text, without the breaks inserted since. After one
        // break, a run of 10 to 14 lies at 11 to 15.
        run.first += breaks;
        run.last += breaks;
        const bool empty = run.last < run.first;
        // An empty run still tells which paragraph is open. A p that begins with a strong child
        // yields an empty run first, so the p's own text after that child finds its node current
        // and gets no break before it.
        if ((empty || !current) && elementIsPara(&run)) current = run.node;
        if (empty) continue;

        std::unique_ptr<DPTLSelection, SelFree> runSel(applyXhtmlFormat(sel, &run));
        if (!runSel)
            return KVN_FAIL(kErrRunNotReached, "Applying format to tokenised replace failed");

        // The font is set before bold and italic, so that these apply to the run's new font.
        if (run.family[0])
            if (int rc = applyRunFont(&a, runSel.get(), &run, ignore, written.c_str(), uid))
                return rc;

        int failed = 0;
        // A family with a rule, "(ignore)" included, gets no bold or italic on top, since the rule
        // has already settled the face.
        if (!ruled && (run.bold || run.italic)) {
            int bits = (run.bold ? 1 : 0) | (run.italic ? 2 : 0);
            int ok = 1;
            failed = dpTLSelectSetStyleFlags(doc, runSel.get(), bits, bits, &ok);
            // `ok` cleared without an error code means the style could not be had. That ends the
            // replacement unless flight checks are ignored.
            if (!failed && !ok && !ignoreFlightCheck) {
                const char* weight = bits == 3 ? "BoldItalic" : bits == 1 ? "Bold" : "Italic";
                return KVN_FAIL(kErrFontWeight, "Font weight: %s for '%s'", weight,
                                selectionUtf8(runSel.get()).c_str());
            }
        }

        if (run.colourGiven) {
            DPColour colour{};
            bool have = false;
            // A swatch id takes precedence over an RGB value; if the document lacks the swatch,
            // the chars keep their colour.
            if (run.swatchId != -1) {
                have = dpDocGetSwatchColour(&colour, doc, run.swatchId) != 0;
                kvnErrorTolerate("a swatch the document lacks gives no colour");
            } else {
                dpColourSetRGB(&colour, run.colour);
                have = true;
            }
            if (have && dpTLSelectSetColour(runSel.get(), &colour, 0))
                kvnErrorTolerate("the look of a run is set as far as it goes");
        }
        float size = charSize(runSel.get());
        // The rise arrives in points and is set as a fraction of the font size: 3 points at size
        // 12 give 0.25. A run without a rise has 0, which returns its chars to the baseline.
        if (dpTLSelectSetTextRise(runSel.get(), size > 0 ? run.rise / size : 0))
            kvnErrorTolerate("the look of a run is set as far as it goes");
        DPTLine* startLine = nullptr;
        int32_t startIndex = 0;
        dpTLSelectGetStart(runSel.get(), &startLine, &startIndex);
        DPVisObj* firstChar =
            startLine && startIndex < startLine->count ? startLine->chars[startIndex] : nullptr;
        DPDict* props = firstChar ? dpObjAsDict(&firstChar->props) : nullptr;
        // Only the first char is examined, but the whole run is reset, so a superscript inherited
        // from the replaced text does not add to the rise just set.
        if (props && dpDictRawValue(props, "SuperScript")) {
            DPObj zero;
            if (dpTLSelectSetLink(runSel.get(), "SuperScript", dpObjSetInt(0, &zero)))
                kvnErrorTolerate("the look of a run is set as far as it goes");
        }
        if (!(run.unset & XHTML_UNSET_SCALE) && run.horizScale > 0)
            if (dpTLSelectSetHorizScale(runSel.get(), run.horizScale))
                kvnErrorTolerate("the look of a run is set as far as it goes");

        // A failed style change skips the remaining look but not the paragraph step; the code is
        // returned only after that step.
        if (!failed) failed = applyRunLook(&a, runSel.get(), &run, base);
        if (elementIsPara(&run))
            if (int rc = applyRunParagraph(runSel.get(), &run, current, &breaks)) return rc;
        if (failed) return failed;
    }
    // The first run's raw-chars flag decides for the whole selection.
    return translate ? missingFontPass(&a, run0[0].rawChars) : 0;
}
