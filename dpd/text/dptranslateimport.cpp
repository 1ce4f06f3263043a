// Translation import: the driver, the font substitutions and the story
// and paragraph steps.
#include "dpd/text/dptranslateimport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/dpcolourarray.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/font/system/dpfontclassify.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflowdrv.h"
#include "dpd/text/dptlreplacexml.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptranslateflightcheck.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "global/text/ichar_utf8.h"
#include "global/text/utils_cstr.h"
#include "global/xml/ezxml.h"

namespace {

// The fit state of a chain that fits its galleys.
constexpr int kFits = 3;
constexpr size_t kMissingFontMax = 127;
constexpr size_t kRuleNameMax = 98;

bool named(const EzxmlNode* node, const char* name) { return strcasecmp(node->name, name) == 0; }

// The engine options the import changes, put back when it goes.
struct EngineOptions {
    int translateMode = dpGetTranslateMode();
    int columns = 0, runaround = 0, bidi = 0;
    int canGrow = dpGetGalleyCanGrow();
    int substMode = dpGetFontSubstMode();
    bool set = false;

    void apply(const DPTranslateImportSettings* s) {
        columns = dpSetDoColumns(s->doColumns);
        runaround = dpSetDoRunaround(s->doRunaround);
        bidi = dpSetDoBidi(s->doBidi);
        dpSetGalleyCanGrow(0);
        set = true;
    }
    ~EngineOptions() {
        if (set) {
            dpSetDoColumns(columns);
            dpSetDoRunaround(runaround);
            dpSetDoBidi(bidi);
        }
        dpSetGalleyCanGrow(canGrow);
        dpSetFontSubstMode(substMode);
        dpSetTranslateMode(translateMode);
    }
};

// The rule name -> chosen font, unless the document's rules already name a
// replacement for it.
int applySubstitute(DPDOC* doc, const char* name, DPFont* font, const char* fontName) {
    if (transGetReplacementFont(doc, name)) return 0;
    char chosen[kRuleNameMax + 1] = "";
    if (font) {
        char full[512] = "";
        if (dpFontGetName(font, full, sizeof full)) return kvnErrorOr(KVN_ERR_INTERNAL);
        kvnStrncpy(chosen, full, int(kRuleNameMax));
    } else {
        kvnStrncpy(chosen, fontName, int(kRuleNameMax));
    }
    if (!chosen[0]) return 0;
    return dpReplaceDictAddFont(doc, name, chosen, nullptr);
}

// A font chosen by classification for the target language, applied when
// a font of that name is found: 1 applied, 0 not, or -(error code).
int classifySubstitute(DPTranslate* t, const char* name) {
    int32_t count = 0;
    DPFontList* list = dpFontListLoadFromCache(t->doc, &count);
    const char* chosen =
        list ? dpFontClassifyChooseFont(list, count, name, t->targetLang) : nullptr;
    if (!chosen) return 0;
    std::string keep = chosen;  // the list may be read again by the look-up
    DPFont* font = dpFontFindByName(t->doc, keep.c_str());
    if (!font) return 0;
    if (int rc = applySubstitute(t->doc, name, nullptr, keep.c_str())) return -rc;
    return 1;
}

size_t unitsLength(const uint16_t* s) {
    size_t n = 0;
    while (s && s[n]) n++;
    return n;
}

bool isSurrogate(uint32_t u) { return u >= 0xD800 && u < 0xE000; }

bool holdsSurrogate(const uint16_t* s) {
    for (; s && *s; s++)
        if (isSurrogate(*s)) return true;
    return false;
}

// Substitutes for the audit's fonts, or reports; 1 when a problem stays,
// 0, or -(error code).
int substituteFonts(DPTranslate* t, const DPTranslateImportSettings* s) {
    KVNProgress* progress = dpGetProgress();
    dpSetFontSubstMode(s->laxMode);
    bool problem = false;
    const int32_t n = t->fontAuditEntries;
    for (int32_t i = 0; i < n; i++) {
        const DPFontAudit& e = t->fontAudit[i];
        const char* name = e.fontName;
        if (!name[0]) continue;
        kvnProgressMessage(progress, 1, "Substituting font: %s", name);
        kvnProgressPercent(progress, 0, i, n);
        int applied = 0;
        bool report = false;
        if (e.missingCount > 0 && e.missing && holdsSurrogate(e.missing)) {
            report = true;  // no font gives a 16-bit text char beyond U+FFFF
        } else if (e.missingCount > 0 && e.missing) {
            int all = 0;
            DPFont* font = dpDocFindSubstituteFont(t->doc, nullptr, name,
                                                   reinterpret_cast<const ichar*>(e.missing),
                                                   int32_t(unitsLength(e.missing)), &all);
            if (font && all) {
                if (int rc = applySubstitute(t->doc, name, font, nullptr)) return -rc;
                applied = 1;
            } else if (t->autoSubstitute) {
                applied = classifySubstitute(t, name);
            }
            report = applied == 0;
        } else if (t->autoSubstitute) {
            applied = classifySubstitute(t, name);
            report = applied == 0 && e.manyToOneCount > 0;
        }
        if (applied < 0) return applied;
        if (!report) continue;
        if (s->reportFont)
            s->reportFont(&e, name, fontAuditGetAltName(t->fontAudit, i), e.missing, s->userData);
        problem = true;
    }
    dpSetFontSubstMode(0);
    kvnErrorClear();  // look-ups that found nothing leave their errors behind
    return problem ? 1 : 0;
}

// Thousands apart by commas.
std::string grouped(int32_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The plain text as UTF-16 without control characters other than tab and
// CR; U+2011 becomes "-".
std::u16string paraText(const char* plain) {
    KVNOwned<ichar, free> units(utf8toistrAlloc(plain));
    std::u16string out;
    if (!units) return out;
    for (const ichar* p = units.get(); *p; p++) {
        char16_t c = *p;
        if (c < 0x20 && c != '\t' && c != '\r') continue;
        out.push_back(c == 0x2011 ? u'-' : c);
    }
    return out;
}

void reportImporting(int32_t id, const std::u16string& text) {
    std::u16string status = u"Importing ";
    std::string number = " [" + std::to_string(id) + "] [";
    for (char c : number) status.push_back(char16_t(c));
    status += text.substr(0, 40);
    status += u"]";
    kvnProgressStatus(dpGetProgress(), 1, reinterpret_cast<const ichar*>(status.c_str()));
}

int reflowFrom(DPTLine* line) {
    if (!line) return 0;
    dpTLMarkForReflow(line);
    return dpTLReflow(dpTLGetFirst(line));
}

// The runs' attributes that show on the page; empty runs left out.
std::vector<XhtmlRun> shownRuns(KVNBuff* runs) {
    std::vector<XhtmlRun> out;
    const auto* r = reinterpret_cast<const XhtmlRun*>(runs->data);
    for (size_t i = 0; i < kvnBufferGetLength(runs) / sizeof(XhtmlRun); i++)
        if (r[i].last >= r[i].first) out.push_back(r[i]);
    return out;
}

bool sameShown(const XhtmlRun& a, const XhtmlRun& b) {
    return a.unset == b.unset && a.first == b.first && a.last == b.last && a.size == b.size &&
           a.relativeSize == b.relativeSize && a.bold == b.bold && a.italic == b.italic &&
           a.underline == b.underline && a.align == b.align && a.colourGiven == b.colourGiven &&
           a.colour == b.colour && a.swatchId == b.swatchId && a.rawChars == b.rawChars &&
           strcmp(a.family, b.family) == 0 && strcmp(a.link, b.link) == 0 && a.rise == b.rise &&
           a.horizScale == b.horizScale;
}

// The paragraph elements of a tree, depth first.
void paraElements(EzxmlNode* node, std::vector<EzxmlNode*>& out) {
    for (EzxmlNode* c = node ? node->child : nullptr; c; c = c->ordered) {
        if (named(c, "P") || named(c, "LI"))
            out.push_back(c);
        else
            paraElements(c, out);
    }
}

// The paragraph reads now as the element would make it: the same text and
// the same runs as its own export gives. Putting it in again would only
// lose the positions the document gave its chars (kerning in particular),
// so that lines set tight would break anew.
bool paraUnchanged(DPTranslate* t, DPTLSelection* sel, const char* plain,
                   const std::u16string& units, KVNBuff* runs) {
    kvnBufferReset(t->textBuffer);
    KVN_ON_EXIT { kvnBufferReset(t->textBuffer); };
    // A file written with ligatures kept is compared with them kept: it is
    // the only kind to hold a char the export would otherwise spell out
    // (U+FB01 as "fi", but also U+2212 as "-" or U+2026 as "...").
    bool ligatures = false;
    for (char16_t c : units) ligatures |= ligatureExpansion(ichar(c)) != nullptr;
    dpTranslateSetLigatures(t, ligatures ? 1 : 0);
    if (dpTranslateExportPara(t->doc, t, sel, 0, 1)) {
        kvnErrorTolerate("a paragraph that cannot be written again is replaced");
        return false;
    }
    const ichar* written = dpTranslateGetBuffer(t);
    KVNOwned<char, free> text(written ? istrtoUTF8Alloc(written) : nullptr);
    if (!text) return false;
    size_t n = translateReadBreaks(text.get());
    EzxmlNode* tree = ezxml_parse_str(text.get(), n);
    KVN_ON_EXIT { ezxml_release(tree); };
    const char* why = tree ? ezxml_error_text(tree) : nullptr;
    if (!tree || (why && *why)) return false;
    // A selection starting at a paragraph's end writes that paragraph empty
    // first: the first paragraph with text is the one to compare.
    std::vector<EzxmlNode*> paras;
    paraElements(tree, paras);
    KVNBuff* ownRuns = kvnBufferCreateX();
    if (!ownRuns) return false;
    KVN_ON_EXIT { kvnBufferFree(ownRuns); };
    KVNOwned<char, free> own;
    for (EzxmlNode* para : paras) {
        kvnBufferReset(ownRuns);
        own.reset(dpXhtmlGetText(para, ownRuns));
        if (!own || *own.get()) break;
    }
    if (!own || strcmp(own.get(), plain) != 0) return false;
    std::vector<XhtmlRun> a = shownRuns(runs), b = shownRuns(ownRuns);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!sameShown(a[i], b[i])) return false;
    return true;
}

// Whether the font shows the character; a surrogate half is no character
// and the text chars hold 16-bit values only.
bool showsChar(DPFont* font, uint32_t u) {
    if (!font || isSurrogate(u)) return false;
    int visible = 1;
    if (dpFontCheckUnicodeChar(font, int(u), 0, &visible, 0) == 0) return true;
    kvnErrorClear();  // an absent character is an answer
    return false;
}

// Appends an entry reporting the font's missing characters for the
// paragraph to the record's audit (the array grows by one); 0 or error 4.
int appendMissingEntry(DPTranslate* t, const std::string& name,
                       const std::vector<uint16_t>& missing, int32_t id) {
    const int32_t n = t->fontAuditEntries;
    DPFontAudit* grown = dpFontAuditCreate(n + 1);
    if (!grown) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (n > 0) memcpy(grown, t->fontAudit, sizeof(DPFontAudit) * size_t(n));
    free(t->fontAudit);  // its entries' lists moved into the new array
    t->fontAudit = grown;
    t->fontAuditEntries = n + 1;
    DPFontAudit& e = grown[n];
    snprintf(e.fontName, sizeof e.fontName, "%s", stripSubsetPrefix(name.c_str()));
    e.missing = static_cast<uint16_t*>(
        kvnMalloc((missing.size() + 1) * sizeof(uint16_t), "doTransFlightCheck missingChars"));
    if (!e.missing) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memcpy(e.missing, missing.data(), missing.size() * sizeof(uint16_t));
    e.missing[missing.size()] = 0;
    e.missingCount = int32_t(missing.size());
    e.reported = 1;
    e.occurrences = 1;
    e.callerValues[0] = id;
    e.callerValueCount = 1;
    return 0;
}

// The runs that name no font are set in the paragraph's own font, which the
// flight check never saw. A character neither that font nor the installed
// face of its name (which the replace draws from) can show would be written
// as a code without a glyph: it is recorded in an audit entry instead, and
// the paragraph is refused before anything changes. 0 or an error code;
// *found true when characters are missing.
int checkUnnamedRuns(DPTranslate* t, DPTLSelection* sel, const char* plain, KVNBuff* runs,
                     int32_t id, bool* found) {
    *found = false;
    if (t->ignoreFlightCheck) return 0;
    const auto* run = static_cast<const XhtmlRun*>(kvnBufferGetData(runs));
    const size_t count = kvnBufferGetLength(runs) / sizeof(XhtmlRun);
    bool unnamed = count == 0;
    for (size_t r = 0; r < count; r++) unnamed |= run[r].family[0] == 0;
    if (!unnamed) return 0;
    DPTLine* line = nullptr;
    int32_t index = 0;
    dpTLSelectGetStart(sel, &line, &index);
    DPFont* font = line && index < line->count ? dpTextGetFont(line->chars[index]) : nullptr;
    if (!font) return 0;
    KVNOwned<ichar, free> text(utf8toistrAlloc(plain));
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The code points of the text, a surrogate pair as one.
    std::vector<uint32_t> chars;
    for (const ichar* p = text.get(); *p;) chars.push_back(kvn_utf8::nextCodePoint(p));
    std::vector<bool> inUnnamed(chars.size(), count == 0);
    for (size_t r = 0; r < count; r++) {
        if (run[r].family[0]) continue;
        for (int64_t c = std::max<int64_t>(run[r].first, 0);
             c <= run[r].last && c < int64_t(chars.size()); c++)
            inUnnamed[size_t(c)] = true;
    }
    char own[DP_AUDIT_NAME_SIZE] = "";
    if (dpFontGetName(font, own, sizeof own)) kvnErrorClear();  // an unnamed font has no face
    DPFont* face = nullptr;
    bool looked = false;
    DPFont* missingFace = nullptr;
    if (t->autoSubstitute && t->missingFont[0]) {
        missingFace = dpFontFindByName(t->doc, t->missingFont);
        kvnErrorClear();  // a MissingFont not found shows nothing
    }
    std::vector<uint16_t> missing;
    auto note = [&](uint16_t unit) {
        if (std::find(missing.begin(), missing.end(), unit) == missing.end())
            missing.push_back(unit);
    };
    for (size_t i = 0; i < chars.size(); i++) {
        const uint32_t u = chars[i];
        if (!inUnnamed[i] || u == ' ' || u == '\t' || u == '\r' || u == '\n') continue;
        if (showsChar(font, u) || showsChar(missingFace, u)) continue;
        if (u <= 0xFFFF) {
            if (!looked && own[0]) {
                int32_t listed = 0;
                DPFontList* list = dpFontFindInstalledList(t->doc, &listed);
                int all = 0;
                face = list ? dpFontListFindForString(t->doc, list, listed, stripSubsetPrefix(own),
                                                      nullptr, 0, &all, 0)
                            : nullptr;
                kvnErrorClear();  // no installed face of the name shows nothing
            }
            looked = true;
            if (showsChar(face, u)) continue;
            note(uint16_t(u));
        } else {
            note(uint16_t(0xD800 + ((u - 0x10000) >> 10)));
            note(uint16_t(0xDC00 + ((u - 0x10000) & 0x3FF)));
        }
    }
    if (missing.empty()) return 0;
    *found = true;
    return appendMissingEntry(t, own[0] ? own : "(unnamed)", missing, id);
}

// The galley carries fitting of its own.
bool galleyAutofits(DPVisObj* galley) {
    DPAutofitParams own;
    dpTLAutofitGetGalleyParams(&own, galley);
    return own.doShrink || own.doStretch || own.fitting;
}

// Steps after the new text is in: the line's direction, reflow, the
// selection set again, list level and autofit.
int settlePara(DPTranslate* t, DPTLSelection* sel, int32_t count) {
    DPVisObj* caret = sel->start;
    DPTLine* line = sel->tline;
    int32_t index = 0;
    if (DPTLine* found = dpTLFindChar(line, caret, &index)) line = found;
    if (int rc = dpTLFlipBidiIndentsOver(line, nullptr)) return rc;
    if (int rc = reflowFrom(line)) return rc;
    line = dpTLFindChar(line, caret, &index);
    if (!line) return 0;
    dpTLSelectSetRange(sel, line, index, count);
    if (dpGetDoBullets()) {
        DPDict* para = dpTLGetParaDict(line, nullptr);
        if (dpTLSetListLevel(line, para, 2, int16_t(t->listDepth)) == 1 && para)
            if (int rc = reflowFrom(line)) return rc;
    }
    DPVisObj* galley = dpTLGetGalley(line);
    if (t->autofitOn && galley && !galleyAutofits(galley) &&
        dpTLChainGetFitState(line, nullptr) != kFits) {
        applyAutofitParams(&t->autofitParams, galley);
        if (int rc = reflowFrom(line)) return rc;
    }
    return 0;
}

struct FirstChar {
    DPVisObj* chr = nullptr;
    DPTLine* line = nullptr;
};

int firstNotBreak(DPVisObj* chr, DPTLine* line, int32_t, void* user) {
    if (dpTextIsParaBreak(chr)) return 0;
    *static_cast<FirstChar*>(user) = FirstChar{chr, line};
    return 1;
}

// A field's run may start with the break that ends the paragraph before
// (the break carries the next paragraph's id): replacing it would join the
// two paragraphs. The selection (free) from the first other char, its line
// the one that char stands in, or none.
DPTLSelection* withoutLeadingBreaks(DPTLSelection* sel) {
    if (!sel || !dpTextIsParaBreak(sel->start)) return sel;
    FirstChar first;
    dpTLSelectEnumChars(sel, firstNotBreak, &first);
    DPTLSelection* trimmed =
        first.chr ? dpTLCreateSelection(first.line ? first.line : sel->tline, first.chr, sel->end)
                  : nullptr;
    free(sel);
    return trimmed;
}

// The page operations as the field look-up's hook.
DPTLPageHook pageHook(const DPTranslatePageOps* ops) {
    DPTLPageHook hook{};
    if (ops) {
        hook.proc = ops->beginEdit;
        hook.user = ops->user;
    }
    return hook;
}

}  // namespace

int translateImportPara(DPDOC* doc, DPTranslate* t, DPTLSelection* sel, EzxmlNode* element,
                        int32_t id) {
    if (!doc || !t || !sel || !element) return 0;
    KVNBuff* runs = kvnBufferCreateX();
    if (!runs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { kvnBufferFree(runs); };
    KVNOwned<char, free> plain(dpXhtmlGetText(element, runs));
    if (!plain) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    std::u16string text = paraText(plain.get());
    reportImporting(id, text);
    if (paraUnchanged(t, sel, plain.get(), text, runs)) {
        t->importedParas++;
        return 0;
    }
    bool lacking = false;
    if (int rc = checkUnnamedRuns(t, sel, plain.get(), runs, id, &lacking)) return rc;
    if (lacking) return KVN_FAIL(DP_ERR_FONT_PROBLEMS, "Flightcheck font issues detected");
    DPReplaceInfo* info = dpReplaceInfoCreate();
    if (!info) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpReplaceInfoFree(info); };
    info->text = reinterpret_cast<const ichar*>(text.c_str());
    if (t->resetLetterSpacing) {
        info->charSpacingSet = info->wordSpacingSet = 1;
        info->charSpacing = info->wordSpacing = 0;
    }
    if (t->resetHozScale) {
        info->horizScaleSet = 1;
        info->horizScale = 100;
    }
    dpSetTranslateMode(1);
    DPTLCharArray* former = dpTLCopy(sel);
    KVN_ON_EXIT { free(former); };
    dpTLAutofitReset(sel->tline);
    const int flagWas = dpGetTranslateFlag();
    dpSetTranslateFlag(t->autofitOn);
    KVN_ON_EXIT { dpSetTranslateFlag(flagWas); };
    int rc = dpTLSelectReplaceText(sel, info);
    if (!rc)
        rc = dpTLSelectReplaceXML(doc, runs, sel, t->fontAudit, t->fontAuditCount, former,
                                  t->ignoreFlightCheck,
                                  t->missingFont[0] ? t->missingFont : nullptr, t->autoSubstitute);
    dpSetTranslateMode(0);
    if (rc) return rc;
    if (int rc2 = settlePara(t, sel, int32_t(text.size()))) return rc2;
    t->importedParas++;
    kvnProgressMessage(dpGetProgress(), 2, "%s paragraphs imported",
                       grouped(t->importedParas).c_str());
    return 0;
}

int translateImportStory(DPPage* page, EzxmlNode* child, DPTranslate* t,
                         const DPTranslatePageOps* ops) {
    if (!t) return 0;
    DPTLPageHook hook = pageHook(ops);
    KVNProgress* progress = dpGetProgress();
    DPTLine* lastLine = nullptr;
    // Lists nest without recursion: the walk keeps the node after each open
    // UL, the depth is the stack's height.
    std::vector<EzxmlNode*> resume;
    const int32_t depthWas = t->listDepth;
    KVN_ON_EXIT { t->listDepth = depthWas; };
    int rc = 0;
    for (EzxmlNode* c = child; !rc;) {
        if (!c) {
            if (resume.empty()) break;
            c = resume.back();
            resume.pop_back();
            t->listDepth--;
            continue;
        }
        if (named(c, "UL")) {
            resume.push_back(c->ordered);
            t->listDepth++;
            c = c->child;
            continue;
        }
        if (named(c, "P") || named(c, "LI")) {
            t->importedCount++;
            if (t->importTotal > 0)
                kvnProgressPercent(progress, 0, t->importedCount, t->importTotal);
            int32_t id = translateElementId(c);
            DPTLSelection* sel =
                id > 0 ? withoutLeadingBreaks(dpDocLocateField(page, id, &hook)) : nullptr;
            if (sel) {
                rc = translateImportPara(t->doc, t, sel, c, id);
                lastLine = sel->tline;
                free(sel);
            }
            if (rc) break;
            kvnErrorTolerate("an id the document lacks skips its paragraph");
            kvnBufferReset(t->textBuffer);
        }
        c = c->ordered;
    }
    if (!rc && lastLine) dpTLHideControlChars(lastLine);
    return rc;
}

int dpTranslateCheckImport(DPTranslate* t) {
    if (!t || !t->doc || !t->importPath[0])
        return KVN_FAIL(DP_ERR_FONT_PROBLEMS, "Import system uninitialised");
    if (!t->flightChecked) {
        dpFontAuditFree(t->fontAudit, t->fontAuditEntries);
        t->fontAudit = nullptr;
        t->fontAuditEntries = 0;
        DPFontAudit* audit = nullptr;
        if (int rc = dpTransFlightCheck(t, &audit)) return rc;
        t->fontAudit = audit;
        t->flightChecked = 1;
    }
    if (fontAuditHasProblems(t->fontAudit, t->fontAuditEntries))
        return KVN_FAIL(DP_ERR_FONT_PROBLEMS, "Font problems detected");
    return 0;
}

int dpTranslateImport(DPTranslate* t) {
    if (!t || !t->page || !t->pageOps) return 0;
    // Once checked, problems left were substituted, reported or ignored.
    if (!t->flightChecked)
        if (int rc = dpTranslateCheckImport(t)) return rc;
    KVNProgress* progress = dpGetProgress();
    kvnProgressMessage(progress, 0, "%s", "Loading translated text");
    char* text = nullptr;
    EzxmlNode* tree = translationFileParse(t, t->importPath, &text);
    if (!tree) return kvnErrorOr(KVN_ERR_SYNTAX);
    KVN_ON_EXIT {
        ezxml_release(tree);
        free(text);
    };
    int32_t number = 0;
    for (EzxmlNode* story = tree->child; story; story = story->ordered) {
        if (strcmp(story->name, "STORY") != 0) continue;
        if (t->importTotal > 0) kvnProgressPercent(progress, 0, t->importedCount, t->importTotal);
        kvnProgressMessage(progress, 0, "Examining story %d for changes...", ++number);
        if (kvnProgressCancelled(progress)) return kvnErrorOr(KVN_ERR_CANCEL);
        if (int rc = translateImportStory(t->page, story->child, t, t->pageOps)) {
            kvnDiag(__FILE__, __LINE__, "dpTranslateImport", "Error: %s", kvnErrorText());
            return rc;
        }
    }
    return 0;
}

int dpTranslateImportFile(DPTranslateImportSettings* s, const char* path) {
    if (s) s->importedParas = 0;
    if (!s || !s->doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "Translate import without a document");
    if (strnlen(s->missingFont, sizeof s->missingFont) > kMissingFontMax)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "MissingFont longer than %d characters",
                        int(kMissingFontMax));
    EngineOptions engine;
    DPTranslate* t =
        dpTranslateOpen(s->doc, nullptr, s->templatePath[0] ? s->templatePath : nullptr, 1);
    if (!t) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    KVN_ON_EXIT { dpTranslateEnd(t); };
    t->page = dpDocGetPage(s->doc, s->firstPage);
    if (!t->page) return kvnErrorOr(KVN_ERR_RANGE);
    if (dpDocLoadColourArrayAP(s->doc))
        kvnErrorTolerate("a document without a stored colour catalogue builds one below");
    if (s->autofit) {
        t->autofitParams = *s->autofit;
        t->autofitOn =
            uint8_t(s->autofit->doShrink || s->autofit->doStretch || s->autofit->fitting);
    }
    t->resetLetterSpacing = s->resetLetterSpacing;
    t->resetHozScale = s->resetHozScale;
    t->ignoreFlightCheck = s->ignoreFlightCheck;
    t->autoSubstitute = s->autoSubstitute;
    kvnStrncpy(t->missingFont, s->missingFont, int(kMissingFontMax));
    snprintf(t->targetLang, sizeof t->targetLang, "%s", s->targetLang);
    t->importTotal = s->importTotal;
    t->pageOps = s->pageOps;
    snprintf(t->importPath, sizeof t->importPath, "%s", path ? path : "");
    t->importParaId = -1;
    engine.apply(s);
    int rc = dpTranslateCheckImport(t);
    if (rc && rc != DP_ERR_FONT_PROBLEMS) return rc;
    if (rc) {
        int left = substituteFonts(t, s);
        if (left < 0) return -left;
        if (left && !t->ignoreFlightCheck)
            return KVN_FAIL(DP_ERR_FONT_PROBLEMS, "Flightcheck font issues detected");
    }
    int32_t swatches = 0;
    dpDocBuildSwatches(s->doc, &swatches, nullptr);
    kvnErrorClear();  // the import starts clean whatever the catalogue found
    const int32_t checked = t->fontAuditEntries;
    rc = dpTranslateImport(t);
    s->importedParas = t->importedParas;
    // Entries the paragraphs added: characters of unnamed runs no font shows.
    for (int32_t i = checked; rc == DP_ERR_FONT_PROBLEMS && i < t->fontAuditEntries; i++) {
        KVNErrorKeeper kept;  // the refusal stays the import's error
        if (s->reportFont)
            s->reportFont(&t->fontAudit[i], t->fontAudit[i].fontName, nullptr,
                          t->fontAudit[i].missing, s->userData);
    }
    return rc;
}
