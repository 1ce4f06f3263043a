// The replace service: matches replaced in the page text, link targets and
// the document information (see the header).
#include "runway2/edit/kvnreplace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlreflow.h"
#include "dpd/text/dptlreflowdrv.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/kvnpattern.h"
#include "global/text/kvnregex.h"
#include "global/text/utils_cstr.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/edit/kvnfind.h"

namespace {

using IStr = KVNOwned<ichar, free>;

void reportProgress(DPReplaceInfo* info) {
    if (info->onChange) info->onChange(info->userData);
}

DPTLine* matchStart(DPTLSelection* match, int32_t* index) {
    DPTLine* line = nullptr;
    *index = 0;
    dpTLSelectGetStart(match, &line, index);
    return line;
}

// The replacement with the found text's capitals: all capitals for a
// found text in capitals, each word capitalised for one that starts with a
// capital, else as given. A new string, or none with error 4.
ichar* adaptCase(DPTLSelection* match, const ichar* text) {
    ichar* out = istrdup(text);
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "kvnReplaceMatch");
        return nullptr;
    }
    IStr found(dpTLSelectGetText(match));
    if (!found || !found.get()[0] || !iswupper(wint_t(found.get()[0]))) return out;
    bool lower = false;
    for (const ichar* p = found.get() + 1; *p && !lower; p++) lower = iswlower(wint_t(*p));
    if (lower) return istrCapitalise(out);
    for (ichar* p = out; *p; p++) *p = ictoupper(*p);
    return out;
}

// A regular expression's replacement for one match: the rewrite (\0 to \9
// naming the match and its groups) applied to the matched text. A new
// string, or none with the error recorded (28 when the match runs into the
// limits).
ichar* regexRewrite(FindObject* find, DPTLSelection* match, const ichar* rewrite) {
    KVNOwned<char, free> pattern(istrtoUTF8Alloc(find->pattern));
    IStr found(dpTLSelectGetText(match));
    KVNOwned<char, free> subject(istrtoUTF8Alloc(found ? found.get() : u""));
    KVNOwned<char, free> with(istrtoUTF8Alloc(rewrite));
    if (!pattern || !subject || !with) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "regexRewrite");
        return nullptr;
    }
    KVNRegex re(pattern.get(), !find->matchCase);
    std::string text = subject.get();
    if (!re.ok() || re.globalReplace(with.get(), &text) < 0) {
        KVN_ERROR(re.limitHit() ? KVN_ERR_LIMIT : KVN_ERR_SYNTAX, "Regular expression '%s': %s",
                  pattern.get(), re.error().c_str());
        return nullptr;
    }
    ichar* out = utf8toistrAlloc(text.c_str());
    if (!out) KVN_ERROR(KVN_ERR_NO_MEMORY, "regexRewrite");
    return out;
}

// Whether the substitute format may be given the character's code: one
// integer or character conversion (flags, width and precision allowed),
// "%%" otherwise. Any other conversion would read what was never passed.
bool codeFormatIsSafe(const char* format) {
    int conversions = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') continue;
        if (*++p == '%') continue;
        while (*p && strchr("-+ #0", *p)) p++;
        while (*p >= '0' && *p <= '9') p++;
        if (*p == '.')
            for (p++; *p >= '0' && *p <= '9'; p++) {}
        if (!*p || !strchr("diouxXc", *p)) return false;
        conversions++;
    }
    return conversions <= 1;
}

// The replacement with every `missing` character replaced by the format's
// output for its code. A new string, or none with error 4.
ichar* expandMissingChar(const ichar* text, ichar missing, const char* format) {
    char piece[64];
    snprintf(piece, sizeof piece, format, unsigned(missing));
    IStr sub(utf8toistrAlloc(piece));
    const size_t n = size_t(istrlen(text));
    size_t occurrences = 0;
    for (size_t i = 0; i < n; i++) occurrences += text[i] == missing;
    const size_t room = n + occurrences * std::max<size_t>(strlen(format), 10) + 1;
    auto* out = static_cast<ichar*>(kvnMalloc(room * sizeof(ichar), "expandMissingChar"));
    if (!out || !sub) {
        free(out);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "expandMissingChar");
        return nullptr;
    }
    const size_t subLength = size_t(istrlen(sub.get()));
    size_t at = 0;
    for (size_t i = 0; i < n; i++) {
        if (text[i] != missing) {
            out[at++] = text[i];
            continue;
        }
        // The output is cut to the room the text was given.
        const size_t take = std::min(subLength, room - 1 - at - (n - 1 - i));
        memcpy(out + at, sub.get(), take * sizeof(ichar));
        at += take;
    }
    out[at] = 0;
    return out;
}

// The normalised name of a font; empty when it has none.
std::string normalisedName(DPFont* font) {
    char name[256] = "";
    dpFontGetName(font, name, sizeof name);
    char normal[256] = "";
    if (!name[0] || dpFontNormaliseName(font, normal, name, nullptr, 0) != 0) {
        kvnErrorTolerate("a font without a usable name has no installed twin");
        return name;
    }
    return normal;
}

// The font of the replacement: the info's, else the one named (installed,
// then the document's), else the font at the match (its resource-page
// equivalent stored in the info, unless an installed font of its name
// serves for the character check). *check gets the font the characters are
// checked against (none: the font at the position). 0 or 15.
int chooseFont(DPReplaceInfo* info, DPDOC* doc, DPTLine* line, int32_t index, DPTLSelection* match,
               DPFont** check) {
    *check = info->font;
    if (info->font) return 0;
    if (!info->fontName) {
        DPFont* at = dpTLGetInsertFont(line, index, match, nullptr);
        if (!at) return 0;
        const std::string name = normalisedName(at);
        DPFont* installed =
            name.empty() ? nullptr : dpSystemFontLoad(nullptr, 0, doc, name.c_str(), 1);
        kvnErrorTolerate("a font not installed is taken from the document");
        if (installed) {
            *check = installed;
            return 0;
        }
        int found = 0;
        info->font = dpResPageGetFont(at, doc, &found);
        *check = info->font;
        return 0;
    }
    if (!info->fontName[0]) return KVN_FAIL(KVN_ERR_NOT_EXIST, "Font '%s' not available", "");
    int32_t count = 0;
    dpDocGetFontList(doc, &count);  // the document's fonts, listed once
    count = 0;
    DPFontList* list = dpFontListLoadFromCache(doc, &count);
    DPFont* font = dpSystemFontLoad(list, count, doc, info->fontName, 0);
    if (!font) font = dpDocFindFontByBaseName(doc, info->fontName, 0);
    if (!font) return KVN_FAIL(KVN_ERR_NOT_EXIST, "Font '%s' not available", info->fontName);
    kvnErrorClear();  // the font was found after all
    info->font = font;
    *check = font;
    return 0;
}

// Points the chained search at the rest of the match's chain after it.
void resumeAfterMatch(FindObject* find, DPTLSelection* match) {
    FindObject* chained = find->chained;
    if (!chained) return;
    int32_t index = 0;
    DPTLine* line = dpTLFindChar(match->tline, match->end, &index);
    if (!line || !dpTLGetNextCharPos(&line, &index, line, index)) {
        chained->done = 1;
        return;
    }
    KVNOwned<DPTLSelection, free> rest(dpTLSelectChain(line));
    if (!rest) return;
    rest->start = line->chars[index];
    rest->startLine = line;
    rest->startIndex = index;
    if (kvnFindSetTextLine(chained, rest.get()) != 0)
        kvnErrorTolerate("the search goes on where it stood");
    if (line->galley && line->galley != find->galley)
        if (DPTextGroupObj* g = dpGalleyOf(line->galley)) g->findState = 1;
}

// Lays out the lines of the replaced text as the reflow mode says. 0 or the
// error code (or the warning callback's answer).
int layOut(DPReplaceInfo* info, DPTLSelection* match) {
    int32_t index = 0;
    DPTLine* line = matchStart(match, &index);
    if (!line) return 0;
    switch (info->reflowMode) {
    case 2:
        if (info->fitting && line->galley) {
            dpGalleySetVAlign(line->galley, 'F');
            dpGalleySetAutofit(line->galley, static_cast<DPAutofitParams*>(info->fitting));
        }
        return dpTLReflow(line);
    case 1: {
        const int32_t added = dpTLRebreakPara(line, line, info->align);
        info->rebreakResult = added;
        if (added < 0) return -added;
        if (added == 0 || !info->warningCallback ||
            dpGalleyGetIntAttr(line->galley, "postreplacefit", 0))
            return 0;
        KVN_ERROR(KVN_ERR_RANGE, "Replacement of single line failed");
        return info->warningCallback(DP_REPLACE_WARN_LINE, match, nullptr, info->userData);
    }
    default: return 0;  // Text: the lines are reflowed later
    }
}

// The replacement in place: undo step, journal, the replace and its layout.
int replaceInPlace(DPReplaceInfo* info, DPDOC* doc, DPTLSelection* match) {
    DPSelect* store = doc->selection;
    dpSelectUndoBegin(store, "Replace Text");
    KVN_ON_EXIT { dpSelectUndoEnd(store); };
    dpTLRecordSelection(match);
    dpTLSelectRecordSnapShot(match);
    const int32_t align = info->align, mode = info->reflowMode;
    KVN_ON_EXIT {
        info->align = align;
        info->reflowMode = mode;
    };
    dpReplaceInfoSetModes(match, info);
    int rc = dpTLSelectReplaceText(match, info);
    if (rc == DP_ERR_CHARS_UNAVAILABLE && info->warningCallback)
        rc = info->warningCallback(DP_REPLACE_WARN_MISSING, match, nullptr, info->userData);
    if (rc) return rc;
    // A callback that stops the replace stops it even when it recorded no
    // error.
    if (info->postReplace && info->postReplace(match, info->userData))
        return kvnErrorOr(KVN_ERR_CANCEL);
    const int shaping = dpSetShapingOption(1);
    rc = layOut(info, match);
    dpSetShapingOption(shaping);
    reportProgress(info);
    int32_t index = 0;
    if (DPTLine* line = matchStart(match, &index)) dpTLRecordLineReflow(line);
    return rc;
}

// One match replaced (see kvnReplaceMatch).
int replaceMatch(FindObject* find, DPReplaceInfo* info, DPTLSelection* match) {
    if (!find || !info || !match) return 0;
    int32_t index = 0;
    DPTLine* line = matchStart(match, &index);
    if (!line || !line->page) return KVN_FAIL(KVN_ERR_RANGE, "Cannot find the text to replace");
    DPDOC* doc = line->page->doc;
    const ichar* callerText = info->text;
    DPFont* callerFont = info->font;
    IStr copy;
    // Whatever this match needed goes: the next starts from the caller's.
    KVN_ON_EXIT {
        info->text = callerText;
        info->font = callerFont;
    };
    DPFont* check = nullptr;
    if (int rc = chooseFont(info, doc, line, index, match, &check)) return rc;
    int32_t resume = 0;
    if (!info->text && info->textCallback) {
        if (info->textCallback(match, find->calloutName, info->userData, &resume))
            return kvnErrorOr(KVN_ERR_CANCEL);
    }
    if (info->text && find->regExp) {
        copy.reset(regexRewrite(find, match, info->text));
        if (!copy) return kvnErrorOr(KVN_ERR_SYNTAX);
        info->text = copy.get();
    }
    if (info->text) {
        if (info->adaptCase) {
            copy.reset(adaptCase(match, info->text));
            if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            info->text = copy.get();
        }
        int32_t missing = 0;
        if (!dpTLCheckCharsAvailable(line, index, info->text, check, &missing)) {
            info->missingChar = missing;
            if (!info->goAhead) {
                if (!info->warningCallback)
                    // Not 31: callers read that as a cancel.
                    return KVN_FAIL(DP_ERR_CHARS_UNAVAILABLE,
                                    "Some of the characters are unavailable in the target font");
                const int answer =
                    info->warningCallback(DP_REPLACE_WARN_MISSING, match, check, info->userData);
                if (answer == 0) return 0;
                if (!info->substituteFormat) return answer;
                if (!codeFormatIsSafe(info->substituteFormat))
                    return KVN_FAIL(KVN_ERR_INVALID_ARG, "Invalid substitute format '%s'",
                                    info->substituteFormat);
                copy.reset(expandMissingChar(info->text, ichar(missing), info->substituteFormat));
                if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                info->text = copy.get();
            }
        }
    }
    if (resume) resumeAfterMatch(find, match);
    return replaceInPlace(info, doc, match);
}

// Ends the galley replaced last in the galley-at-a-time Text case: its
// chain reflowed when asked, an overset noted. 0 or the reflow's error.
int endGalley(DPReplaceInfo* info, DPTLine* chain) {
    if (!chain) return 0;
    if (info->reflowPerGalley)
        if (int rc = dpTLReflow(chain)) return rc;
    if (dpTLChainGetFitState(chain, nullptr) == 1) info->overset = 1;
    return 0;
}

// Replaces in one target text (a link's, an Info entry's): through the
// regular expression, or as the find matches. A new string or none.
ichar* replaceInTarget(FindObject* find, const ichar* pattern, const ichar* text,
                       const ichar* with) {
    if (find->regExp) return istrRegexReplace(text, pattern, with);
    return istrFindReplace(text, pattern, with, find->matchCase, find->wildcards, find->wholeWords);
}

// "%20" read as a space (other escapes stay as they are).
void decodeSpaces(std::u16string* s) {
    std::u16string out;
    out.reserve(s->size());
    for (size_t i = 0; i < s->size(); i++) {
        if (s->compare(i, 3, u"%20") == 0) {
            out += u' ';
            i += 2;
        } else {
            out += (*s)[i];
        }
    }
    s->swap(out);
}

// Spaces written back as "%20": a URI holds none.
std::string encodeSpaces(const char* s) {
    std::string out;
    for (; *s; s++) {
        if (*s == ' ')
            out += "%20";
        else
            out += *s;
    }
    return out;
}

struct InfoEntries {
    FindObject* find;
    const ichar* pattern;
    const ichar* with;
    DPDOC* doc;
    std::vector<std::pair<std::string, IStr>> changed;
    DPReplaceInfo* info;
    int rc = 0;
};

// The per-entry step of the document-information pass: a string entry's
// text replaced, the change kept to be written after the walk (a store
// while walking could move the entries).
int docInfoReplaceEntry(const char* key, DPObj* value, void* user) {
    auto* e = static_cast<InfoEntries*>(user);
    DPObj* v = dpDocResolve(e->doc, value);
    if (!v || v->type != DP_STRING) return 0;
    IStr text(dpObjGetIString(v, nullptr));
    if (text) {
        kvnErrorClear();  // a failed replace is told by the error it records
        IStr out(replaceInTarget(e->find, e->pattern, text.get(), e->with));
        if (out)
            e->changed.emplace_back(key, std::move(out));
        else if (int rc = kvnErrorCode())
            return e->rc = rc;
    }
    reportProgress(e->info);
    return 0;
}

}  // namespace

int kvnReplaceAlterText(FindObject* find, DPReplaceInfo* info, const ichar** previous) {
    if (previous) *previous = nullptr;
    if (!find || !info || !previous || !info->text || (!find->prefix[0] && !find->suffix[0]))
        return 0;
    const size_t a = size_t(istrlen(find->prefix)), b = size_t(istrlen(info->text)),
                 c = size_t(istrlen(find->suffix));
    auto* text =
        static_cast<ichar*>(kvnMalloc((a + b + c + 1) * sizeof(ichar), "kvnReplaceAlterText"));
    if (!text) return KVN_FAIL(KVN_ERR_NO_MEMORY, "kvnReplaceAlterText");
    memcpy(text, find->prefix, a * sizeof(ichar));
    memcpy(text + a, info->text, b * sizeof(ichar));
    memcpy(text + a + b, find->suffix, (c + 1) * sizeof(ichar));
    *previous = info->text;
    info->text = text;
    return 0;
}

void replaceRefitLines(DPReplaceInfo* info) {
    const int32_t n = dpReplaceInfoGetCount(info);
    // The line of each character of the chains met, gathered once per
    // chain: thousands of matches in one chain would each search it from
    // its start. A character stands in one place, so a character found here
    // stands where dpTLFindChar would find it; one not found is searched
    // for as before.
    std::unordered_set<DPTLine*> chains;
    std::unordered_map<DPVisObj*, DPTLine*> lineOf;
    auto find = [&](DPTLine* from, DPVisObj* chr) {
        auto at = lineOf.find(chr);
        if (at != lineOf.end()) return at->second;
        int32_t index = 0;
        return dpTLFindChar(from, chr, &index);
    };
    for (int32_t k = 0; k < n; k++) {
        DPReplaceEntry* e = dpReplaceInfoGetEntry(info, k);
        if (!e || e->kind != DP_CHANGE_TEXT) continue;
        DPTLine* first = dpTLGetFirst(e->selection.tline);
        if (first && chains.insert(first).second)
            for (DPTLine* l = first; l; l = l->next)
                for (int32_t i = 0; i < l->count; i++) lineOf.emplace(l->chars[i], l);
        DPTLine* from = find(first, e->selection.start);
        if (!from) return;
        DPTLine* to = find(from, e->selection.end);
        for (DPTLine* l = from; l; l = l->next) {
            dpTLMarkForReflow(l);
            if (l == to || !to) break;
        }
    }
}

namespace {

// Redacts one match of a redacting replace: the record of what was found
// goes to the selection store first when the pattern cannot stand for it
// (a regular expression), so the save still finds the words in strings.
int redactMatch(FindObject* find, DPReplaceInfo* info, DPSelect* store, DPTLSelection* match) {
    if (find->regExp) {
        IStr found(dpTLSelectGetText(match));
        if (found && found.get()[0])
            if (int rc = dpSelectAddRedaction(store, found.get(), 1, 0, 0)) return rc;
    }
    if (int rc = dpSelectRedactSelection(store, match)) return rc;
    if (int rc = dpReplaceInfoAddSelection(info, match)) return rc;
    reportProgress(info);
    return 0;
}

}  // namespace

int kvnReplaceMatch(FindObject* find, DPReplaceInfo* info, DPTLSelection* match) {
    const int rc = replaceMatch(find, info, match);
    if (rc == 0 && info) replaceRefitLines(info);
    return rc;
}

int kvnFindReplaceAll(FindObject* find, DPReplaceInfo* info) {
    if (!find || !info) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No find or replace-info");
    DPDOC* doc = kvnDocGetEngineDoc(find->doc);
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No document");
    info->replaceAll = 1;
    const int canGrow = dpGetGalleyCanGrow();
    dpSetGalleyCanGrow(0);
    const int keepSpacing = dpDocGetKeepSpacing(doc);
    if (info->reflowMode == 1) dpDocSetKeepSpacing(doc, 1);
    KVN_ON_EXIT {
        dpSetGalleyCanGrow(canGrow);
        dpDocSetKeepSpacing(doc, keepSpacing);
    };
    find->count = 0;
    dpReplaceInfoClear(info);
    // A redaction changes only the matched characters, in place: the find
    // may keep the paragraph it searches for the next match, instead of
    // gathering it again for each.
    kvnFindKeepParagraph(find, info->redact ? 1 : 0);
    KVN_ON_EXIT { kvnFindKeepParagraph(find, 0); };
    DPSelect* store = dpDocGetSelect(doc);
    if (info->redact && store && !find->regExp && find->pattern)
        if (int rc = dpSelectAddRedaction(store, find->pattern, find->matchCase, find->wholeWords,
                                          find->wildcards))
            return rc;
    const bool byGalley = info->galleyMode == DP_REPLACE_BY_GALLEY && info->reflowMode == 0;
    DPVisObj* lastGalley = nullptr;
    DPTLine* lastChain = nullptr;
    std::vector<DPTLine*> redactedChains;
    KVN_ON_EXIT {
        for (DPTLine* chain : redactedChains) {
            dpTLHideControlChars(chain);
            for (DPTLine* l = chain; l; l = l->next)
                if (l->count > 0) dpTLTakeParaChanged(l);
        }
    };
    while (DPTLSelection* found = kvnFindNext(find)) {
        KVNOwned<DPTLSelection, free> match(found);
        if (info->redact) {
            int32_t at = 0;
            DPTLine* chain = dpTLGetFirst(matchStart(match.get(), &at));
            if (int rc = redactMatch(find, info, store, match.get())) return rc;
            // A chain is tidied once after its last match, not after every
            // one: a page holding the word thousands of times in one chain
            // would otherwise be walked as often.
            if (chain && std::find(redactedChains.begin(), redactedChains.end(), chain) ==
                             redactedChains.end())
                redactedChains.push_back(chain);
            continue;
        }
        info->adaptCase = !find->matchCase;
        const ichar* previous = nullptr;
        if (int rc = kvnReplaceAlterText(find, info, &previous)) return rc;
        IStr altered(previous ? const_cast<ichar*>(info->text) : nullptr);
        // The caller's text comes back on every way out of this match,
        // before the altered one is freed.
        KVN_ON_EXIT {
            if (previous) info->text = previous;
        };
        int32_t index = 0;
        DPTLine* line = matchStart(match.get(), &index);
        DPTLine* chain = dpTLGetFirst(line);
        DPVisObj* galley = line ? line->galley : nullptr;
        if (byGalley && lastGalley && galley != lastGalley)
            if (int rc = endGalley(info, lastChain)) return rc;
        lastGalley = galley;
        lastChain = chain;
        if (int rc = replaceMatch(find, info, match.get())) return rc;
        dpTLHideControlChars(chain);
        if (!byGalley)
            for (DPTLine* l = chain; l; l = l->next)
                if (l->count > 0) dpTLTakeParaChanged(l);
    }
    // A cancel still finishes what was replaced before it: the last galley
    // and the marks, so no replaced text is left unlaid.
    const bool cancelled = find->cancelled != 0;
    if (!cancelled && !find->done && kvnErrorCode()) return kvnErrorCode();
    if (byGalley)
        if (int rc = endGalley(info, lastChain)) return rc;
    // Lines laid out after each replacement need no mark; a mark would also
    // reach lines a later reflow may have taken away.
    if (info->reflowMode == 0 && !(byGalley && info->reflowPerGalley)) replaceRefitLines(info);
    if (cancelled) return KVN_FAIL(KVN_ERR_CANCEL, "Replace cancelled");
    return 0;
}

int kvnFindReplaceLinks(FindObject* find, DPReplaceInfo* info, int32_t* found, int32_t* replaced) {
    if (!find || !info || !find->doc)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "No find or replace-info");
    KVNDoc* doc = find->doc;
    if (int rc = kvnDocGatherLinks(doc)) return rc;
    void** lists = kvnDocGetHyperSrcs(doc);
    dpReplaceInfoClear(info);
    if (!lists || !find->pattern) return 0;
    // The find's own pattern is left alone: later searches use it as given.
    std::u16string pattern(reinterpret_cast<const char16_t*>(find->pattern));
    decodeSpaces(&pattern);
    const ichar* with = info->text ? info->text : reinterpret_cast<const ichar*>(u"");
    const int32_t pages = int32_t(kvnDocGetPageCount(doc));
    const int32_t first = find->mode == KVN_FIND_DOCUMENT ? 0 : std::max(find->firstGiven, 0);
    const int32_t last = std::min(find->lastGiven, pages - 1);
    for (int32_t page = first; page <= last; page++) {
        int32_t linkIndex = 0;
        for (auto* src = static_cast<HyperSrc*>(lists[page]); src; src = src->next, linkIndex++) {
            bool uri = true;
            KVNOwned<char, free> target(src->annot ? dpAnnotGetURL(src->annot) : nullptr);
            if (!target && src->annot) {
                uri = false;
                target.reset(dpAnnotGetActionFile(src->annot));
            }
            if (!target) continue;
            IStr wide(utf8toistrAlloc(target.get()));
            if (!wide) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            std::u16string text(reinterpret_cast<const char16_t*>(wide.get()));
            decodeSpaces(&text);
            kvnErrorClear();  // a failed replace is told by the error it records
            IStr out(replaceInTarget(find, reinterpret_cast<const ichar*>(pattern.c_str()),
                                     reinterpret_cast<const ichar*>(text.c_str()), with));
            if (!out) {
                if (int rc = kvnErrorCode()) return rc;
                reportProgress(info);
                continue;
            }
            KVNOwned<char, free> utf8(istrtoUTF8Alloc(out.get()));
            if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            const std::string stored = uri ? encodeSpaces(utf8.get()) : std::string(utf8.get());
            char* kept = strdup(stored.c_str());
            if (!kept) return KVN_FAIL(KVN_ERR_NO_MEMORY, "kvnFindReplaceLinks");
            free(src->text);
            src->text = kept;
            if (found) (*found)++;
            if (replaced) (*replaced)++;
            int rc = uri ? dpAnnotSetURL(src->annot, kept) : dpAnnotSetActionFile(src->annot, kept);
            if (rc) return rc;
            info->count++;
            if ((rc = dpReplaceInfoAddObject(info, src->annot, src, page, linkIndex)) != 0)
                return rc;
            reportProgress(info);  // the change
            reportProgress(info);  // the link
        }
    }
    return 0;
}

int kvnFindReplaceDocInfo(FindObject* find, DPReplaceInfo* info) {
    if (!find || !info || !find->doc)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "No find or replace-info");
    DPDOC* doc = kvnDocGetEngineDoc(find->doc);
    DPDict* dict = doc ? dpDocFindInfo(doc) : nullptr;
    if (!dict) {
        kvnErrorClear();  // no Info dictionary: nothing to replace
        return 0;
    }
    dpReplaceInfoClear(info);
    if (!find->pattern) return 0;
    InfoEntries e{
        find, find->pattern, info->text ? info->text : reinterpret_cast<const ichar*>(u""), doc,
        {},   info};
    dpDictEnumContents(dict, docInfoReplaceEntry, &e);
    if (e.rc) return e.rc;
    for (auto& [key, text] : e.changed) {
        if (int rc = dpDictPutIStr(dict, key.c_str(), text.get())) return rc;
        dpDocSetModified(doc);
        info->count++;
        if (int rc = dpReplaceInfoAddText(info, key.c_str())) return rc;
        reportProgress(info);
    }
    return 0;
}
