// The find's matcher: one selection searched paragraph by paragraph, the
// pattern followed across letters, characters and lines, and the format
// filter every matched character passes.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptlselectplaces.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/kvnregex.h"
#include "global/text/utils_cstr.h"
#include "runway2/edit/kvnfind.h"

// A paragraph piece as the walk handed it over, kept while the find's
// keepParagraph is set: the characters (from where the piece began to its
// end), where each stands and their letters as far as read. Only matched
// characters change between two searches, and those lie before `next`.
struct FindParagraph {
    // Letters one character may spell out (a ligature through the output map).
    static constexpr int kLettersMax = KVN_FIND_PARTIAL_MAX - 1;
    struct Letters {
        ichar s[kLettersMax + 1];
        int8_t n = -1;  // -1 not read yet
    };
    const DPTLSelection* searched = nullptr;  // the selection it was gathered for
    std::vector<DPVisObj*> chars;
    std::vector<DPTLine*> lines;
    std::vector<int32_t> indices;
    std::vector<Letters> letters;
    int32_t last = 0;  // the last character searched (the selection's end)
    int32_t next = 0;  // where the next search resumes
};

namespace {

constexpr int kLettersMax = FindParagraph::kLettersMax;
using Letters = FindParagraph::Letters;

// Pattern spaces match each other: space, no-break space, placeholder.
bool spaceLike(ichar c) { return c == 0x20 || c == 0xA0 || c == 0xE001; }

// One paragraph piece being searched, from character `first` on.
struct ParaSearch {
    FindObject* find;
    DPVisObj** chars;
    DPTLine** lines;  // where each character stands
    const int32_t* indices;
    int32_t first;
    int32_t last;
    int32_t patternLength;
    bool clipped;
    std::vector<Letters>* letters;
    std::vector<Letters> own;  // the letters of a piece not kept
    DPTLSelection* match = nullptr;
    DPVisObj* matchEnd = nullptr;
    int32_t matchEndAt = -1;          // the piece index of matchEnd, -1 when not in the piece
    DPTLine* matchEndLine = nullptr;  // where matchEnd stands, when known
    int32_t matchEndIndex = 0;
};

// The character's letters: its Unicode text, a one-letter text with an
// entry in the output map replaced by that entry.
const Letters& lettersOf(ParaSearch& p, int32_t i) {
    Letters& l = (*p.letters)[size_t(i)];
    if (l.n >= 0) return l;
    l.n = 0;
    KVNOwned<ichar, free> text(dpTextGetUnicharStr(p.chars[i]));
    const int n = istrlen(text.get());
    if (n == 1) {
        const int got = kvnOutputMapGet(p.find->outputMap, text.get()[0], l.s, kLettersMax + 1);
        if (got > 0) {
            l.n = int8_t(got);
            return l;
        }
    }
    l.n = int8_t(n < kLettersMax ? n : kLettersMax);
    memcpy(l.s, text.get() ? text.get() : l.s, sizeof(ichar) * size_t(l.n));
    l.s[l.n] = 0;
    return l;
}

// The pattern character (lower-cased already without match case) against
// a letter.
bool letterMatches(const FindObject* find, ichar pattern, ichar letter) {
    if (pattern == letter) return true;
    if (spaceLike(pattern) && spaceLike(letter)) return true;
    if (find->wildcards && pattern == '?') return true;
    return !find->matchCase && ictolower(letter) == pattern;
}

// Where a match that starts at letter k of character s ends: 1 with the
// character and letter index of the last letter taken, else 0.
bool followPattern(ParaSearch& p, int32_t s, int32_t k, int32_t* endChar, int32_t* endLetter) {
    FindObject* find = p.find;
    const ichar* pat = find->pattern;
    const bool wild = find->wildcards != 0;
    const bool words = find->wholeWords != 0;
    int32_t ci = s, li = k, pp = 0;
    int32_t lastC = -1, lastL = 0;
    auto take = [&] {
        lastC = ci;
        lastL = li++;
    };
    const auto trailingStar = [&] { return wild && pp == p.patternLength - 1 && pat[pp] == '*'; };
    while (pp < p.patternLength) {
        find->patternPos = pp;
        const Letters* l = &lettersOf(p, ci);
        bool ended = false;
        while (li >= l->n) {
            if (++ci > p.last) {
                ended = true;
                break;
            }
            li = 0;
            if (!formatMatch(find, p.chars[ci])) return false;
            l = &lettersOf(p, ci);
        }
        if (ended) {
            // The paragraph's end: only a star may still be open.
            if (!trailingStar()) return false;
            break;
        }
        const ichar c = l->s[li];
        const ichar want = pat[pp];
        if (wild && want == '*') {
            if (pp + 1 == p.patternLength) {
                // A closing star runs to the paragraph's end, with whole
                // words to the word's end.
                if (words && !icisalnum(c)) break;
                take();
                continue;
            }
            if (letterMatches(find, pat[pp + 1], c)) {
                take();
                pp += 2;
                continue;
            }
            if (words && !icisalnum(c)) return false;
            take();
            continue;
        }
        if (letterMatches(find, want, c)) {
            take();
            pp++;
            continue;
        }
        if (find->skipSpaces && pp > 0 && icisspace(c)) {
            li++;
            continue;
        }
        return false;
    }
    if (lastC < 0) return false;
    *endChar = lastC;
    *endLetter = lastL;
    return true;
}

// With whole words: the word around character s begins at it and the word
// around character e ends at it.
bool onWordBounds(const ParaSearch& p, int32_t s, int32_t e) {
    KVNOwned<DPTLSelection, free> word(dpTLSelectWord(p.lines[s], p.indices[s]));
    if (!word || word->start != p.chars[s]) return false;
    word.reset(dpTLSelectWord(p.lines[e], p.indices[e]));
    return word && word->end == p.chars[e];
}

// Field mode: the run of the first character carrying a field id, without
// a break that ends it, and the field's callout name.
int matchField(ParaSearch& p) {
    FindObject* find = p.find;
    for (int32_t s = p.first; s <= p.last; s++) {
        if (dpTextGetFID(p.chars[s]) < 0) continue;
        DPTLine* chain = find->searched->tline;
        KVNOwned<DPTLSelection, free> run(dpTLSelectRunByKey(p.lines[s], p.indices[s], "FID"));
        if (!run) continue;
        DPTLine *startLine = nullptr, *endLine = nullptr;
        int32_t startIndex = 0, endIndex = 0;
        DPVisObj* end = run->end;
        if (dpTLSelectFindEnds(run.get(), &startLine, &startIndex, &endLine, &endIndex) &&
            dpTextIsBreak(end) && end != run->start &&
            dpTLPrevCharPosSkipHyphen(&endLine, &endIndex, endLine, endIndex))
            end = endLine->chars[endIndex];
        p.match = dpTLCreateSelection(chain, run->start, end);
        if (!p.match) return 1;
        p.matchEnd = run->end;
        free(find->calloutName);
        find->calloutName = nullptr;
        char name[256];
        DPDict* field = dpTextGetField(p.chars[s]);
        if (field && dpDictGetStr(field, "CalloutName", name, int(sizeof name)) >= 0)
            find->calloutName = strdup(name);
        return 1;
    }
    return 0;
}

// Records the match from letter k of character s to letter m of character
// e: the selection, and the letters of cut multi-letter characters before
// and after it. 1, as the paragraph walk wants it.
int takeMatch(ParaSearch& p, int32_t s, int32_t k, int32_t e, int32_t m) {
    FindObject* find = p.find;
    find->patternPos = 0;
    // Both ends stand where the walk found them: no search from the
    // chain's start for either.
    p.match = dpTLCreateSelectionAt(p.lines[s], p.indices[s], p.lines[e], p.indices[e]);
    if (!p.match) return 1;
    p.matchEnd = p.chars[e];
    p.matchEndAt = e;
    p.matchEndLine = p.lines[e];
    p.matchEndIndex = p.indices[e];
    const Letters& l = lettersOf(p, s);
    memcpy(find->prefix, l.s, sizeof(ichar) * size_t(k));
    find->prefix[k] = 0;
    const Letters& end = lettersOf(p, e);
    const int32_t rest = end.n - m - 1;
    memcpy(find->suffix, end.s + m + 1, sizeof(ichar) * size_t(rest > 0 ? rest : 0));
    find->suffix[rest > 0 ? rest : 0] = 0;
    find->matchChar = p.chars[s];
    find->matchLine = p.lines[s];
    return 1;
}

// The find's regular expression, compiled on first use (ignoring case
// unless the find matches case); none with the error recorded.
KVNRegex* findRegex(FindObject* find) {
    if (find->regex) return find->regex;
    KVNOwned<char, free> pattern(istrtoUTF8Alloc(find->pattern));
    if (!pattern) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "findRegex");
        return nullptr;
    }
    auto* re = new (std::nothrow) KVNRegex(pattern.get(), !find->matchCase);
    if (!re) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "findRegex");
        return nullptr;
    }
    if (!re->ok()) {
        KVN_ERROR(KVN_ERR_SYNTAX, "Regular expression '%s': %s", pattern.get(),
                  re->error().c_str());
        delete re;
        return nullptr;
    }
    find->regex = re;
    return re;
}

// Regular-expression mode: the paragraph's letters as UTF-8, searched by
// the compiled pattern; each byte maps back to its character and letter.
// Empty matches and matches whose characters fail the format are passed
// over. A failed compile or a match that runs into the limits sets the
// find's failed flag with the error recorded.
int matchParaRegex(ParaSearch& p) {
    FindObject* find = p.find;
    KVNRegex* re = findRegex(find);
    if (!re) {
        find->failed = 1;
        return 1;
    }
    std::string text;
    std::vector<std::pair<int32_t, int32_t>> owner;  // per byte: character, letter
    for (int32_t s = p.first; s <= p.last; s++) {
        const Letters& l = lettersOf(p, s);
        for (int32_t k = 0; k < l.n; k++) {
            ichar one[3] = {l.s[k], 0, 0};
            if (l.s[k] >= 0xD800 && l.s[k] < 0xDC00 && k + 1 < l.n) one[1] = l.s[k + 1];
            char bytes[8] = "";
            istrtoUTF8(bytes, int(sizeof bytes), one);
            for (int b = 0; bytes[b]; b++) {
                text += bytes[b];
                owner.emplace_back(s, k);
            }
            if (one[1]) k++;
        }
    }
    size_t from = 0;
    while (from < text.size()) {
        size_t begin = 0, end = 0;
        const int got = re->search(text, from, &begin, &end);
        if (got < 0) {
            KVNOwned<char, free> pattern(istrtoUTF8Alloc(find->pattern));
            KVN_ERROR(re->limitHit() ? KVN_ERR_LIMIT : KVN_ERR_SYNTAX,
                      "Regular expression '%s': %s", pattern ? pattern.get() : "",
                      re->error().c_str());
            find->failed = 1;
            return 1;
        }
        if (got == 0) break;
        if (end <= begin) {
            from = begin + 1;
            continue;
        }
        const auto [s, k] = owner[begin];
        const auto [e, m] = owner[end - 1];
        bool formatted = true;
        for (int32_t i = s; i <= e && formatted; i++) formatted = formatMatch(find, p.chars[i]);
        if (formatted) return takeMatch(p, s, k, e, m);
        from = begin + 1;
    }
    return 0;
}

// The piece from character p.first on: 1 with a match taken or the search
// stopped, 0 when the piece holds no match.
int searchPiece(ParaSearch& p) {
    FindObject* find = p.find;
    DPVisObj** chars = p.chars;
    const int32_t last = p.last;
    if (find->fieldMode) {
        if (matchField(p)) return 1;
        // Without a field here, a pattern is still looked for in the plain
        // text (a template's tokens): its match names no field.
        if (!find->pattern || !*find->pattern) return 0;
        free(find->calloutName);
        find->calloutName = nullptr;
    }
    if (p.clipped) return 0;
    if (find->regExp) return matchParaRegex(p);
    const ichar first = find->pattern[0];
    for (int32_t s = p.first; s <= last; s++) {
        const Letters& l = lettersOf(p, s);
        bool tried = false;
        for (int32_t k = 0; k < l.n; k++) {
            const ichar c = l.s[k];
            const bool starts =
                letterMatches(find, first, c) ||
                (find->wildcards && first == '*' && (!find->wholeWords || icisalnum(c)));
            if (!starts) continue;
            find->patternPos = 0;
            if (!tried && !formatMatch(find, chars[s])) break;
            tried = true;
            int32_t e = 0, m = 0;
            if (!followPattern(p, s, k, &e, &m)) continue;
            if (find->wholeWords && !onWordBounds(p, s, e)) continue;
            return takeMatch(p, s, k, e, m);
        }
    }
    find->patternPos = 0;
    return 0;
}

// Keeps the piece just searched as the find's paragraph.
void keepPiece(ParaSearch& p, DPVisObj** chars, DPTLine** lines, const int32_t* indices,
               int32_t count) {
    FindObject* find = p.find;
    findDropParagraph(find);
    auto* kept = new (std::nothrow) FindParagraph;
    if (!kept) return;  // searched again next time, as without keeping
    try {
        kept->chars.assign(chars, chars + count);
        kept->lines.assign(lines, lines + count);
        kept->indices.assign(indices, indices + count);
    } catch (const std::bad_alloc&) {
        delete kept;
        return;
    }
    kept->letters.swap(p.own);
    kept->searched = find->searched;
    kept->last = p.last;
    find->paragraph = kept;
    p.chars = kept->chars.data();
    p.lines = kept->lines.data();
    p.indices = kept->indices.data();
    p.letters = &kept->letters;
}

int matchPara(DPVisObj** chars, DPTLine** lines, const int32_t* indices, int32_t last, void* user) {
    auto& p = *static_cast<ParaSearch*>(user);
    FindObject* find = p.find;
    const int32_t count = last + 1;
    // The walk hands over the character after the selection too.
    for (int32_t i = 0; i <= last; i++)
        if (chars[i] == find->searched->end) last = i;
    p.chars = chars;
    p.lines = lines;
    p.indices = indices;
    p.first = 0;
    p.last = last;
    p.own.assign(size_t(last) + 1, Letters{});
    p.letters = &p.own;
    const int stop = searchPiece(p);
    if (p.match && find->keepParagraph) keepPiece(p, chars, lines, indices, count);
    return stop;
}

// The find's kept paragraph when the search resumes in it: the selection
// searched is the one it was gathered for and starts at the kept
// character, where the kept paragraph has it.
FindParagraph* keptParagraph(FindObject* find) {
    FindParagraph* kept = find->paragraph;
    if (!find->keepParagraph || !kept) return nullptr;
    const DPTLSelection* sel = find->searched;
    const int32_t at = kept->next;
    if (kept->searched != sel || at <= 0 || at > kept->last ||
        kept->chars[size_t(at)] != sel->start || kept->lines[size_t(at)] != sel->startLine ||
        kept->indices[size_t(at)] != sel->startIndex)
        return nullptr;
    return kept;
}

// Where the search after a match in the kept paragraph resumes: the index
// of the selection's new start when it lies in the paragraph; else the
// paragraph is let go.
void keepResumePoint(FindObject* find, int32_t matchEndAt) {
    FindParagraph* kept = find->paragraph;
    if (!kept) return;
    const DPTLSelection* sel = find->searched;
    const auto n = int32_t(kept->chars.size());
    // The resume passes over breaks only (soft hyphens are not kept).
    int32_t at = matchEndAt + 1;
    while (at < n && kept->chars[size_t(at)] != sel->start &&
           dpTextIsBreak(kept->chars[size_t(at)]))
        at++;
    if (matchEndAt < 0 || at >= n || kept->chars[size_t(at)] != sel->start) {
        findDropParagraph(find);
        return;
    }
    kept->next = at;
}

// The start of a selection whose start character went: the first character
// of its line, else the nearest one before or after it.
bool restartSelection(DPTLSelection* sel) {
    DPTLine* line = sel->tline;
    if (!line) return false;
    DPVisObj* start = nullptr;
    if (line->count > 0) {
        start = line->chars[0];
    } else {
        DPTLine* at = nullptr;
        int32_t index = 0;
        if (dpTLNextCharPosSkipHyphen(&at, &index, line, 0) ||
            dpTLPrevCharPosSkipHyphen(&at, &index, line, 0))
            start = at->chars[index];
    }
    if (!start) return false;
    sel->start = start;
    sel->startLine = nullptr;
    sel->startIndex = 0;
    return start != sel->end;
}

// Moves the selection's start past the match (over soft hyphens and
// breaks); false when nothing of the selection is left. The match's last
// character stands at (line, index) when line is given, else it is searched
// for.
bool resumeAfter(DPTLSelection* sel, DPVisObj* matchEnd, DPTLine* line, int32_t index) {
    if (!line) line = dpTLFindChar(sel->tline, matchEnd, &index);
    if (!line) return false;
    for (;;) {
        if (line->chars[index] == sel->end) return false;
        if (!dpTLGetNextCharPos(&line, &index, line, index)) return false;
        DPVisObj* c = line->chars[index];
        if (dpTextIsBreak(c) || dpTextIsSoftHyphen(c)) continue;
        sel->start = c;
        sel->startLine = line;
        sel->startIndex = index;
        return true;
    }
}

// The part of the character's font name a pattern is compared with: the
// wildcard form matches the name without its subset prefix, the plain form
// must equal it.
bool nameMatches(const char* name, const char* pattern) {
    if (strchr(pattern, '*') || strchr(pattern, '?'))
        return strWildMatch(stripSubsetPrefix(name), pattern, 1) == 1;
    return strcmp(name, stripSubsetPrefix(pattern)) == 0;
}

}  // namespace

DPTLSelection* findInTextLine(FindObject* find) {
    if (!find || find->done || !find->searched) return nullptr;
    find->result = nullptr;
    find->prefix[0] = find->suffix[0] = 0;
    DPTLSelection* sel = find->searched;
    if (!dpTLSelectIsValid(sel) && !restartSelection(sel)) {
        find->done = 1;
        return nullptr;
    }
    DPTLine* startLine = nullptr;
    int32_t startIndex = 0;
    dpTLSelectGetStart(sel, &startLine, &startIndex);
    if (findReportProgress(find, startLine ? dpTLGetPageNum(startLine) + 1 : 1)) {
        KVN_ERROR(KVN_ERR_CANCEL, "Find cancelled");
        return nullptr;
    }
    if (!find->fieldMode && (!find->pattern || !*find->pattern)) {
        find->done = 1;
        return nullptr;
    }
    // A regular expression ignores case through its compile option: lower
    // case would change what its escapes mean.
    if (!find->matchCase && find->pattern && !find->regExp) istrtolower(find->pattern);
    ParaSearch p{};
    p.find = find;
    p.patternLength = istrlen(find->pattern);
    p.clipped = !dpGetIncludeCroppedText() && dpTLChainIsClipped(sel->tline);
    int stopped = 0;
    if (FindParagraph* kept = keptParagraph(find)) {
        p.chars = kept->chars.data();
        p.lines = kept->lines.data();
        p.indices = kept->indices.data();
        p.first = kept->next;
        p.last = kept->last;
        p.letters = &kept->letters;
        stopped = searchPiece(p);
        // Its rest holds no match: the walk goes on from here.
        if (!stopped) findDropParagraph(find);
    } else {
        findDropParagraph(find);
    }
    if (!stopped) dpTLSelectEnumParaPlaces(sel, matchPara, &p);
    if (!p.match) {
        find->done = 1;
        return nullptr;
    }
    if (!resumeAfter(sel, p.matchEnd, p.matchEndLine, p.matchEndIndex)) {
        find->done = 1;
        findDropParagraph(find);
    } else if (find->paragraph) {
        keepResumePoint(find, p.matchEndAt);
    }
    find->result = p.match;
    return p.match;
}

void findDropParagraph(FindObject* find) {
    if (!find) return;
    delete find->paragraph;
    find->paragraph = nullptr;
}

int formatMatch(FindObject* find, DPVisObj* chr) {
    if (!find || !chr) return 0;
    const FindFormat& f = find->format;
    DPFont* font = dpTextGetFont(chr);
    if (find->patternPos > 0 && dpFontIsUnicode(font)) return 1;
    if (f.size > 0 && !dpNearlyEqual(dpTextGetFontSize(chr), f.size)) return 0;
    if (f.fontName) {
        const size_t size = strlen(f.fontName) + 30;
        KVNOwned<char, free> name(static_cast<char*>(kvnMalloc(size, "formatMatch")));
        if (!name) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "formatMatch");
            return 0;
        }
        name.get()[0] = 0;
        dpFontGetName(font, name.get(), size);
        const bool wild = strchr(f.fontName, '*') || strchr(f.fontName, '?');
        if (wild) {
            if (strWildMatch(stripSubsetPrefix(name.get()), f.fontName, 1) != 1) return 0;
        } else {
            KVNOwned<char, free> normal(strdup(name.get()));
            if (!normal || dpFontNormaliseName(font, normal.get(), name.get(), nullptr, 0) != 0)
                return 0;
            if (strcmp(normal.get(), f.fontName) != 0) return 0;
        }
    }
    if (f.styleName) {
        char name[100] = "";
        dpFontGetName(font, name, sizeof name);
        char normal[100] = "";
        char family[DP_FONT_FAMILY_MAX] = "";
        if (dpFontNormaliseNameWithFamily(font, normal, name, family, 1, nullptr) != 0) return 0;
        // The style words follow the family.
        const char* style = normal;
        const size_t n = strlen(family);
        if (n && strncmp(normal, family, n) == 0) style = normal + n;
        while (*style == '-' || *style == ',' || *style == ' ') style++;
        if (!nameMatches(style, f.styleName)) return 0;
    }
    if (f.style != -1 && dpFontGetStyle(nullptr, font) != f.style) return 0;
    DPTextObj* text = dpVisObjAsText(chr);
    DPPage* page = find->searched && find->searched->tline ? find->searched->tline->page : nullptr;
    if (f.fill) {
        if (f.fillAbsent) {
            if (dpTextIsFilled(chr)) return 0;
        } else {
            if (!dpTextIsFilled(chr) || !text) return 0;
            uint32_t want = 0, have = 0;
            dpColourToRGBInt(page, &want, f.fill);
            dpColourToRGBInt(page, &have, text->fill);
            for (int shift = 0; shift < 24; shift += 8) {
                const int a = int((want >> shift) & 0xFF), b = int((have >> shift) & 0xFF);
                if (abs(a - b) > 12) return 0;
            }
        }
    }
    if (f.stroke) {
        if (f.strokeAbsent) {
            if (dpTextIsStroked(chr)) return 0;
        } else if (!dpTextIsStroked(chr) || !text ||
                   !dpColourMatchesRGB(page, text->stroke, f.strokeRGB[0], f.strokeRGB[1],
                                       f.strokeRGB[2])) {
            return 0;
        }
    }
    return 1;
}
