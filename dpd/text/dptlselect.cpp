// Text selections: creators, queries, enumerations and layout. Every
// operation finds its two ends again and then walks the lines between them
// by their next links. An end is looked for where it was last found first
// (a walk from the selection's line to that line), and searched for as
// dpTLFindChar searches only when it no longer stands there; so one call
// costs the lines it spans, not a scan of all text before its ends.
#include "dpd/text/dptlselect.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselectplaces.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

struct Pos {
    DPTLine* line = nullptr;
    int32_t index = 0;
};

// Both ends of a selection, found once.
struct Range {
    Pos start;
    Pos end;
};

DPTLSelection* newSelection(const char* tag) {
    auto* sel = static_cast<DPTLSelection*>(kvnMalloc(sizeof(DPTLSelection), tag));
    if (sel) *sel = DPTLSelection{};
    return sel;
}

// One position forward / back; false at the chain's end / start.
bool stepForward(Pos* p) { return dpTLGetNextCharPos(&p->line, &p->index, p->line, p->index) != 0; }
bool stepBack(Pos* p) { return dpTLResolveCharPos(&p->line, &p->index, p->line, p->index) != 0; }

DPVisObj* charAt(const Pos& p) {
    return p.line && p.index >= 0 && p.index < p.line->count ? p.line->chars[p.index] : nullptr;
}

Pos findChar(DPTLine* from, DPVisObj* chr) {
    Pos p;
    p.line = chr ? dpTLFindChar(from, chr, &p.index) : nullptr;
    if (!p.line) p.index = 0;
    return p;
}

// True when `line` is reached from `from` by next links and holds chr at
// the index. Only pointers are compared until the line is reached, so a
// hint into a line since released is never read.
bool standsAt(DPTLine* from, DPVisObj* chr, DPTLine* line, int32_t index) {
    if (!line || !chr) return false;
    for (DPTLine* l = from; l; l = l->next)
        if (l == line) return index >= 0 && index < l->count && l->chars[index] == chr;
    return false;
}

// A selection's character at its remembered position when it still stands
// there, else searched for from the selection's line (and remembered). A
// character stands in one place of a chain, and the search from tline's
// galley reaches every line reached from tline, so both ways give the same
// position.
Pos locate(DPTLSelection* sel, DPVisObj* chr, DPTLine** line, int32_t* index) {
    if (standsAt(sel->tline, chr, *line, *index)) return Pos{*line, *index};
    Pos p = findChar(sel->tline, chr);
    if (p.line) *line = p.line, *index = p.index;
    return p;
}

Pos startOf(DPTLSelection* sel) {
    return sel && sel->tline ? locate(sel, sel->start, &sel->startLine, &sel->startIndex) : Pos{};
}
Pos endOf(DPTLSelection* sel) {
    return sel && sel->tline ? locate(sel, sel->end, &sel->endLine, &sel->endIndex) : Pos{};
}

void setStart(DPTLSelection* sel, const Pos& p) {
    sel->start = charAt(p);
    sel->startLine = p.line, sel->startIndex = p.index;
}
void setEnd(DPTLSelection* sel, const Pos& p) {
    sel->end = charAt(p);
    sel->endLine = p.line, sel->endIndex = p.index;
}

bool findRange(DPTLSelection* sel, Range* r) {
    if (!sel || !sel->tline || !sel->start || !sel->end) return false;
    r->start = startOf(sel);
    if (!r->start.line) return false;
    r->end = endOf(sel);
    return r->end.line != nullptr;
}

// The count model between two positions; 0 when the end line is never
// reached.
int32_t countBetween(const Pos& s, const Pos& e) {
    int32_t n = 0;
    int32_t i = s.index;
    for (DPTLine* l = s.line; l; l = l->next, i = 0) {
        if (l == e.line) return n + (e.index - i + 1);
        if (!l->count) continue;
        n += l->count - i;
        if (!dpTLEndsWithSoftHyphen(l)) n++;
    }
    return 0;
}

// Calls visit(line, from, to) for each line of the range with the index
// span it covers (to inclusive); stops when visit answers false.
template <typename Visit>
void walkLines(const Range& r, Visit visit) {
    int32_t from = r.start.index;
    for (DPTLine* l = r.start.line; l; l = l->next, from = 0) {
        bool last = l == r.end.line;
        int32_t to = last ? r.end.index : l->count - 1;
        if (l->count && from <= to && !visit(l, from, to)) return;
        if (last) return;
    }
}

template <typename Visit>
void walkChars(const Range& r, Visit visit) {
    walkLines(r, [&](DPTLine* l, int32_t from, int32_t to) {
        for (int32_t i = from; i <= to; i++)
            if (!visit(l, i)) return false;
        return true;
    });
}

// A position normalised as the creators take it: an index below 0 steps
// back into earlier lines, one at or past the count moves on to the next
// line with characters (at the chain's end it is lowered by one, so that the
// count names the last character). False when no character is named.
bool normalise(Pos* p) {
    while (p->index < 0) {
        DPTLine* prev = p->line->prev;
        while (prev && !prev->count) prev = prev->prev;
        if (!prev) return false;
        p->line = prev;
        p->index += prev->count;
    }
    if (p->index >= p->line->count) {
        if (DPTLine* next = dpTLGetNextNonEmpty(p->line)) {
            p->line = next, p->index = 0;
        } else {
            p->index--;
        }
    }
    return p->index >= 0 && p->index < p->line->count;
}

// The start moves to the position after `from`, the end to the one before
// `to`, unless the start would then meet `to` (reversed characters outside
// the handle's chain).
void moveInward(DPTLSelection* sel, const Pos& from, const Pos& to) {
    if (from.line == to.line && from.index == to.index) return;
    Pos after = from;
    if (!stepForward(&after) || (after.line == to.line && after.index == to.index)) return;
    Pos before = to;
    if (!stepBack(&before)) return;
    setStart(sel, after);
    setEnd(sel, before);
}

bool isSoftHyphen(DPVisObj* c) { return dpTextIsSoftHyphen(c) != 0; }

int32_t countOf(const Range& r) { return countBetween(r.start, r.end); }

int codeAt(DPTLine* l, int32_t i) { return dpTLGetUnichar(l, i); }
bool isWordChar(int u) { return u > 0 && u < 0x10000 && icisalnum(ichar(u)); }
bool isApostrophe(int u) { return u > 0 && u < 0x10000 && icisapostrophe(ichar(u)); }
// The synthetic space stands for a space between words.
bool isBlankOrBelow(int u) { return u <= 32 || u == DP_TEXT_SYNTHETIC_SPACE; }

// The character of the line's final hyphen (before trailing blanks).
DPVisObj* endingHyphen(DPTLine* l) {
    for (int32_t i = l->count - 1; i >= 0; i--) {
        int u = codeAt(l, i);
        if (u == 0 || u == 32 || u == DP_TEXT_SYNTHETIC_SPACE) continue;
        return l->chars[i];
    }
    return nullptr;
}

DPTLine* prevNonEmpty(DPTLine* l) {
    DPTLine* p = l ? l->prev : nullptr;
    while (p && !p->count) p = p->prev;
    return p;
}

// The word's first character scanning back from (line, i).
Pos wordStart(DPTLine* line, int32_t i) {
    bool mark = false;
    Pos p{line, i};
    const Pos began = p;
    for (;;) {
        int u = codeAt(p.line, p.index);
        bool pass;
        if (isApostrophe(u)) {
            pass = !mark;
            mark = true;
        } else {
            pass = isWordChar(u) || dpTLCharIsSoftHyphen(p.line, p.index);
            if (pass) mark = false;
        }
        if (!pass) {
            if (p.line != began.line || p.index != began.index) stepForward(&p);
            return p;
        }
        if (p.index > 0) {
            p.index--;
            continue;
        }
        DPTLine* prev = prevNonEmpty(p.line);
        if (prev && dpTLEndsWithHyphen(prev)) {
            if (isSoftHyphen(endingHyphen(prev))) {
                p.line = prev, p.index = prev->count - 1;
                continue;
            }
            return Pos{p.line, 0};
        }
        return Pos{p.line, mark && p.line->count > 1 ? 1 : 0};
    }
}

bool isHyphenCode(int u) { return u == 0x2D || u == 0xAD; }

const DPObj* attrValue(DPVisObj* chr, const char* key) {
    DPTextObj* t = dpVisObjAsText(chr);
    return t && t->attribs ? dpDictRawValue(t->attribs, key) : nullptr;
}

int32_t galleyIdOf(DPVisObj* galley) {
    return dpVisObjIsTextGroup(galley) ? static_cast<DPTextGroupObj*>(galley)->galleyId : 0;
}

DPDOC* docOfLine(DPTLine* l) { return l && l->page ? l->page->doc : nullptr; }

std::string normalisedFontName(DPVisObj* chr) {
    char name[512];
    DPFont* font = dpTextGetFont(chr);
    if (!font || dpFontGetName(font, name, sizeof name) != 0 || !name[0]) return std::string();
    std::vector<char> out(strlen(name) + 1);
    if (dpFontNormaliseName(font, out.data(), name, nullptr, 0) != 0) return std::string();
    return out.data();
}

// Quads or rectangles of the touched lines on a page.
template <typename Box, typename Unite>
Box* lineBoxes(DPTLSelection* sel, int32_t pageNum, int32_t* count, const char* tag, Unite unite) {
    if (count) *count = 0;
    Range r;
    if (!findRange(sel, &r)) return nullptr;
    DPDOC* doc = docOfLine(r.start.line);
    DPPage* page = doc ? dpDocGetPage(doc, pageNum) : nullptr;
    if (!page) return nullptr;
    KVN_ON_EXIT { dpPageFree(page); };
    std::vector<Box> boxes;
    DPTLine* prevLine = nullptr;
    walkLines(r, [&](DPTLine* l, int32_t from, int32_t to) {
        if (l->page != page || dpTLIsHidden(l)) return true;
        Box b;
        unite(&b, l, from, to, page, boxes.empty() ? nullptr : &boxes.back(), prevLine);
        boxes.push_back(b);
        prevLine = l;
        return true;
    });
    if (boxes.empty()) return nullptr;
    auto* out = static_cast<Box*>(kvnMalloc(boxes.size() * sizeof(Box), tag));
    if (!out) return nullptr;
    memcpy(out, boxes.data(), boxes.size() * sizeof(Box));
    if (count) *count = int32_t(boxes.size());
    return out;
}

// -1 when line x comes before line y in their chain, 1 when after, 0 when
// neither reaches the other. Walks on from both lines in turn, so the cost
// is their distance when they share a chain.
int lineOrder(DPTLine* x, DPTLine* y) {
    for (DPTLine *fx = x, *fy = y; fx || fy;) {
        if (fx && (fx = fx->next) == y) return -1;
        if (fy && (fy = fy->next) == x) return 1;
    }
    return 0;
}

// Whether x lies in the chain of `line`.
bool inChainOf(DPTLine* line, DPTLine* x) { return x == line || lineOrder(x, line) != 0; }

// The selection between the characters at two found positions, in either
// order; `line` names the chain that decides the order. A pair that lies
// outside that chain keeps the order given (a reversed pair in one line
// is moved inward); one of two lines outside it is none, with error 19.
DPTLSelection* createBetween(DPTLine* line, Pos pa, Pos pb) {
    DPTLSelection* sel = newSelection("dpTLCreateSelection");
    if (!sel) return nullptr;
    KVNScopeExit release([&] { free(sel); });
    bool inA = inChainOf(line, pa.line);
    if (pa.line == pb.line) {
        if (pb.index < pa.index && inA) std::swap(pa, pb);
        *sel = DPTLSelection{pa.line, charAt(pa), charAt(pb), 0};
        if (pb.index < pa.index) {
            setStart(sel, pb);
            setEnd(sel, pa);
            moveInward(sel, pb, pa);
        } else {
            setStart(sel, pa);
            setEnd(sel, pb);
        }
    } else {
        bool inB = inChainOf(line, pb.line);
        if (!inA && !inB) {
            KVN_FAIL(KVN_ERR_RANGE, "Cannot reach start/end of selection");
            return nullptr;
        }
        if (!inA || (inB && lineOrder(pa.line, pb.line) > 0)) std::swap(pa, pb);
        *sel = DPTLSelection{pa.line, charAt(pa), charAt(pb), 0};
        setStart(sel, pa);
        setEnd(sel, pb);
    }
    // A soft hyphen never stands at either end.
    if (isSoftHyphen(sel->start)) {
        Pos p = startOf(sel);
        if (p.line && stepBack(&p)) setStart(sel, p);
    }
    if (isSoftHyphen(sel->end)) {
        Pos p = endOf(sel);
        if (p.line && stepForward(&p)) setEnd(sel, p);
    }
    sel->count = dpTLSelectGetCharCount(sel);
    release.dismiss();
    return sel;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

DPTLSelection* dpTLCreateSelection(DPTLine* line, DPVisObj* a, DPVisObj* b) {
    if (!a || !b) return nullptr;
    Pos pa = findChar(line, a);
    Pos pb = findChar(line, b);
    if (!pa.line || !pb.line) return nullptr;
    return createBetween(line, pa, pb);
}

namespace {

// The selection between two positions; `retry`: whether an end with
// nothing before it may be tried once more from its line's first char.
DPTLSelection* createAt(DPTLine* line1, int32_t index1, DPTLine* line2, int32_t index2,
                        bool retry) {
    if (!line1 || !line2) return nullptr;
    Pos s{line1, index1};
    if (!normalise(&s)) return nullptr;
    Pos e{line2, index2};
    if (!normalise(&e)) {
        if (index2 >= 0) return nullptr;
        // Nothing before the end: from the end line's first character to
        // the one before the start.
        Pos firstOfLine{line2, 0};
        if (!normalise(&firstOfLine)) return nullptr;
        if (firstOfLine.line == s.line && firstOfLine.index == s.index) return nullptr;
        // Once only: with the two ends in different chains the second try
        // would turn them round again for ever.
        if (!retry) return nullptr;
        return createAt(firstOfLine.line, firstOfLine.index, s.line, s.index - 1, false);
    }
    // An end at or after the start lies where a search from the start's
    // line finds it; one before it is searched for as a handle's chars are.
    if (e.line == s.line || lineOrder(s.line, e.line) < 0) return createBetween(s.line, s, e);
    return dpTLCreateSelection(s.line, charAt(s), charAt(e));
}

}  // namespace

DPTLSelection* dpTLCreateSelectionAt(DPTLine* line1, int32_t index1, DPTLine* line2,
                                     int32_t index2) {
    return createAt(line1, index1, line2, index2, true);
}

DPTLSelection* dpTLSelectPara(DPTLine* line) {
    if (!line) return nullptr;
    DPTLine* start = dpTLGetParaStart(line);
    DPTLine* end = line;
    while (!dpTLEndsWithParaBreak(end) && end->next && end->next->count) end = end->next;
    return dpTLCreateSelectionAt(start, 0, end, end->count - 1);
}

DPTLSelection* dpTLSelectWord(DPTLine* line, int32_t index) {
    if (!line || index < 0 || !line->count || index > line->count) return nullptr;
    if (index == line->count) index--;
    while (index > 0 && isBlankOrBelow(codeAt(line, index))) index--;
    Pos start = wordStart(line, index);
    // Forward over word characters, apostrophes and soft hyphens, on into
    // the next line after a soft hyphen that ends a line.
    Pos last;
    bool passed = false;
    Pos p{line, index};
    for (;;) {
        if (p.index < p.line->count) {
            int u = codeAt(p.line, p.index);
            if (!isWordChar(u) && !isApostrophe(u) && !dpTLCharIsSoftHyphen(p.line, p.index)) break;
            last = p, passed = true;
            p.index++;
            continue;
        }
        DPTLine* next = dpTLGetNextNonEmpty(p.line);
        if (!next || !isHyphenCode(codeAt(p.line, p.line->count - 1)) ||
            !dpTLCharIsSoftHyphen(p.line, p.line->count - 1))
            break;
        p = Pos{next, 0};
    }
    if (!passed) last = start;
    return dpTLCreateSelectionAt(start.line, start.index, last.line, last.index);
}

DPTLSelection* dpTLSelectGalley(DPTLine* line) {
    DPVisObj* galley = dpTLGetGalley(line);
    DPTLine* first = dpGalleyGetTLineN(galley, 0);
    DPTLine* last = dpGalleyGetTLineN(galley, -1);
    if (!first) return nullptr;
    if (!last) last = first;
    return dpTLCreateSelectionAt(first, 0, last, last->count - 1);
}

DPTLSelection* dpTLSelectChain(DPTLine* line) {
    if (!line) return nullptr;
    DPTLine* last = dpTLGetLast(line);
    return dpTLCreateSelectionAt(dpTLGetFirst(line), 0, last, last->count - 1);
}

DPTLSelection* dpTLSelectRunByKey(DPTLine* line, int32_t index, const char* key) {
    if (!line || !key || index < 0 || index >= line->count) return nullptr;
    const DPObj* ref = attrValue(line->chars[index], key);
    if (!ref) return nullptr;
    Pos first{line, index};
    for (Pos p = first; stepBack(&p);) {
        const DPObj* v = attrValue(charAt(p), key);
        if (!v || !dpObjEqual(v, ref)) break;
        first = p;
    }
    Pos last{line, index};
    for (Pos p = last; stepForward(&p);) {
        const DPObj* v = attrValue(charAt(p), key);
        if (!v || !dpObjEqual(v, ref)) break;
        last = p;
    }
    return dpTLCreateSelection(line, charAt(first), charAt(last));
}

DPTLSelection* dpTLSelectExpandToParas(DPTLSelection* sel) {
    if (!sel) return nullptr;
    Pos end = endOf(sel);
    DPTLSelection* a = dpTLSelectPara(sel->tline);
    DPTLSelection* b = end.line ? dpTLSelectPara(end.line) : nullptr;
    if (!a || !b) {
        free(a);
        free(b);
        return nullptr;
    }
    a->end = b->end;
    a->endLine = b->endLine, a->endIndex = b->endIndex;
    free(b);
    a->count = dpTLSelectGetCharCount(a);
    return a;
}

DPTLSelection* DPVTextSelection(DPDOC* doc, const DPGalleyPositions* positions,
                                const DPTLPageHook* hook) {
    if (!doc || !positions) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "Missing arguments for DPVTextSelection");
        return nullptr;
    }
    int32_t pageIndex = dpDocFindPageOfGalley(doc, positions->startGalley);
    // A galley made since the last save is listed by its loaded page only.
    for (int32_t i = 0; pageIndex < 0 && i < doc->pageCount; i++)
        if (dpPageFindGalleyById(dpDocGetLoadedPage(doc, i), positions->startGalley)) pageIndex = i;
    if (pageIndex < 0) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "Galley ID %d does not exist", int(positions->startGalley));
        return nullptr;
    }
    DPPage* page = dpDocGetLoadedPage(doc, pageIndex);
    bool unbuilt = !page || (!page->galleys && dpPageHasParaDict(page));
    if (unbuilt && hook && hook->proc) {
        if (hook->proc(hook->user, pageIndex)) return nullptr;
        page = dpDocGetLoadedPage(doc, pageIndex);
    }
    DPTLine* startLine = dpPageGetGalleyTLine(page, positions->startGalley, positions->startLine);
    DPTLine* endLine = dpPageGetGalleyTLine(page, positions->endGalley, positions->endLine);
    return dpTLCreateSelectionAt(startLine, positions->startIndex, endLine, positions->endIndex);
}

DPTLSelection* dpTLSelectDup(const DPTLSelection* sel) {
    if (!sel) return nullptr;
    DPTLSelection* copy = newSelection("dpTLSelectDup");
    if (copy) *copy = *sel;
    return copy;
}

int dpTLSelectSetRange(DPTLSelection* sel, DPTLine* line, int32_t index, int32_t n) {
    if (!sel || !line || !line->count) return 0;
    if (n == 0) {
        *sel = DPTLSelection{line, line->chars[0], line->chars[0], 0};
        setStart(sel, Pos{line, 0});
        setEnd(sel, Pos{line, 0});
        return 0;
    }
    if (index < 0 || index >= line->count) return 0;
    if (n == INT32_MIN) n = -INT32_MAX;  // counted back as far as forward
    Pos at{line, index};
    Pos p = at;
    if (n > 0) {
        for (int32_t k = 1; k < n && stepForward(&p); k++) {}
        *sel = DPTLSelection{line, nullptr, nullptr, n};
        setStart(sel, at);
        setEnd(sel, p);
    } else {
        for (int32_t k = 1; k < -n && stepBack(&p); k++) {}
        *sel = DPTLSelection{p.line, nullptr, nullptr, -n};
        setStart(sel, p);
        setEnd(sel, at);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Queries

int dpTLSelectIsValid(DPTLSelection* sel) { return startOf(sel).line ? 1 : 0; }

void dpTLSelectGetStart(DPTLSelection* sel, DPTLine** line, int32_t* index) {
    if (!sel || !sel->tline || !sel->start) return;
    Pos p = startOf(sel);
    if (line) *line = p.line;
    if (index) *index = p.index;
}

int dpTLSelectGetEnd(DPTLSelection* sel, DPTLine** line, int32_t* index) {
    Pos end = endOf(sel);
    if (!end.line) {
        Pos start = startOf(sel);
        if (!start.line) {
            if (line) *line = nullptr;
            if (index) *index = 0;
            return 0;
        }
        // The end character is gone: the stored count leads to a new one.
        Pos p = start;
        for (int32_t k = 1; k < sel->count && stepForward(&p); k++) {}
        while (sel->count != 0) {
            sel->end = charAt(p);
            if (countBetween(start, p) <= sel->count || !stepBack(&p)) break;
        }
        setEnd(sel, p);
        end = p;
    }
    Pos after = end;
    bool stepped = stepForward(&after);
    if (line) *line = stepped ? after.line : end.line;
    if (index) *index = stepped ? after.index : end.index;
    return stepped ? 1 : 0;
}

int dpTLSelectFindEnds(DPTLSelection* sel, DPTLine** startLine, int32_t* startIndex,
                       DPTLine** endLine, int32_t* endIndex) {
    Range r;
    if (!findRange(sel, &r)) return 0;
    if (startLine) *startLine = r.start.line;
    if (startIndex) *startIndex = r.start.index;
    if (endLine) *endLine = r.end.line;
    if (endIndex) *endIndex = r.end.index;
    return 1;
}

int32_t dpTLSelectGetCharCount(DPTLSelection* sel) {
    Range r;
    return findRange(sel, &r) ? countOf(r) : 0;
}

int dpTLSelectContainsChar(DPTLSelection* sel, DPVisObj* chr) {
    Range r;
    if (!chr || !findRange(sel, &r)) return 0;
    bool found = false;
    walkLines(r, [&](DPTLine* l, int32_t from, int32_t to) {
        for (int32_t i = from; i <= to && !found; i++) found = l->chars[i] == chr;
        return !found;
    });
    return found ? 1 : 0;
}

int dpTLSelectEndsInStartLine(DPTLSelection* sel) {
    if (!sel || !sel->tline) return 1;
    Pos start = startOf(sel);
    DPTLine* endLine = nullptr;
    dpTLSelectGetEnd(sel, &endLine, nullptr);
    return start.line == endLine ? 1 : 0;
}

ichar* dpTLSelectGetText(DPTLSelection* sel) {
    Range r;
    if (!findRange(sel, &r)) return nullptr;
    std::u16string text;
    walkChars(r, [&](DPTLine* l, int32_t i) {
        if (isSoftHyphen(l->chars[i])) return true;
        if (ichar* s = dpTLGetUnicharStr(l, i)) {
            text += s;
            free(s);
        }
        return true;
    });
    auto* out =
        static_cast<ichar*>(kvnMalloc((text.size() + 1) * sizeof(ichar), "dpTLSelectGetText"));
    if (!out) return nullptr;
    memcpy(out, text.data(), text.size() * sizeof(ichar));
    out[text.size()] = 0;
    return out;
}

DPQuad* dpTLSelectionGetQuads(DPTLSelection* sel, int32_t pageNum, int32_t* count) {
    return lineBoxes<DPQuad>(
        sel, pageNum, count, "dpTLSelectionGetQuads",
        [](DPQuad* q, DPTLine* l, int32_t from, int32_t to, DPPage* page, const DPQuad*, DPTLine*) {
            *q = *dpVisObjGetQuad(l->chars[from]);
            pageRotQuad(page->rotation, q);
            for (int32_t i = from + 1; i <= to; i++) {
                DPQuad c = *dpVisObjGetQuad(l->chars[i]);
                pageRotQuad(page->rotation, &c);
                quadUnion(q, q, &c);
            }
        });
}

DPRect* dpTLSelectionGetBBoxes(DPTLSelection* sel, int32_t pageNum, int32_t* count) {
    return lineBoxes<DPRect>(
        sel, pageNum, count, "dpTLSelectionGetBBoxes",
        [](DPRect* b, DPTLine* l, int32_t from, int32_t to, DPPage* page, const DPRect* prev,
           DPTLine* prevLine) {
            *b = *dpVisObjGetBBox(l->chars[from]);
            pageRotRect(page->rotation, b);
            for (int32_t i = from + 1; i <= to; i++) {
                DPRect c = *dpVisObjGetBBox(l->chars[i]);
                pageRotRect(page->rotation, &c);
                rectUnionRaw(b, b, &c);
            }
            // Boxes of successive lines of one galley never overlap.
            if (prev && l->galley && prevLine->galley == l->galley && prev->bottom < b->top)
                b->top = prev->bottom;
        });
}

int dpTLSelectGetQuadsRect(DPTLSelection* sel, DPQuad* out, int32_t pageNum) {
    int32_t n = 0;
    DPQuad* quads = dpTLSelectionGetQuads(sel, pageNum, &n);
    if (!quads) return kvnErrorCode();
    DPQuad all = quads[0];
    for (int32_t i = 1; i < n; i++) quadUnionTo(&all, &all, &quads[i]);
    free(quads);
    if (out) *out = all;
    return 0;
}

int dpTLSelectGetBBox(DPTLSelection* sel, DPRect* out, int32_t pageNum) {
    int32_t n = 0;
    DPRect* rects = dpTLSelectionGetBBoxes(sel, pageNum, &n);
    if (!rects) return kvnErrorCode();
    DPRect all;
    rectZero(&all);
    for (int32_t i = 0; i < n; i++) rectUnion(&all, &all, &rects[i]);
    free(rects);
    if (out) *out = all;
    return 0;
}

DPVisObj** dpTLSelectGetGalleyIds(DPTLSelection* sel, int32_t* count) {
    if (count) *count = 0;
    Range r;
    if (!findRange(sel, &r)) return nullptr;
    int32_t chars = 0;
    walkLines(r, [&](DPTLine*, int32_t from, int32_t to) {
        chars += to - from + 1;
        return true;
    });
    if (!chars) return nullptr;
    auto* out = static_cast<DPVisObj**>(
        kvnMalloc(size_t(chars + 1) * sizeof(DPVisObj*), "dpTLSelectGetGalleyIds"));
    if (!out) return nullptr;
    int32_t n = 0;
    walkLines(r, [&](DPTLine* l, int32_t, int32_t) {
        // Every character of a line belongs to the line's galley.
        if (l->galley && (n == 0 || galleyIdOf(out[n - 1]) != galleyIdOf(l->galley)))
            out[n++] = l->galley;
        return true;
    });
    if (!n) {
        free(out);
        return nullptr;
    }
    if (count) *count = n;
    return out;
}

char* outputGalleyIds(DPTLSelection* sel) {
    int32_t n = 0;
    DPVisObj** galleys = dpTLSelectGetGalleyIds(sel, &n);
    if (!galleys) return nullptr;
    KVN_ON_EXIT { free(galleys); };
    std::string text;
    for (int32_t i = 0; i < n; i++) {
        if (i) text += ',';
        text += std::to_string(galleyIdOf(galleys[i]));
    }
    auto* out = static_cast<char*>(
        kvnMalloc(text.size() + 1, n == 1 ? "galleyIdGen 1" : "outputGalleyIds"));
    if (out) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

int dpTLSelectGetMetrics(DPTLSelection* sel, float* charSpacing, float* wordSpacing,
                         float* charSpacingDev, float* wordSpacingDev) {
    std::vector<double> cs, ws;
    Range r;
    if (findRange(sel, &r))
        walkChars(r, [&](DPTLine* l, int32_t i) {
            DPTextObj* t = dpVisObjAsText(l->chars[i]);
            float size = dpTextGetFontSize(l->chars[i]);
            if (t && size > 0 && std::isfinite(size)) {
                cs.push_back(double(t->charSpacing) * 1000 / size);
                ws.push_back(double(t->wordSpacing) * 1000 / size);
            }
            return true;
        });
    // No characters: averages and deviations of 0.
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return v.empty() ? 0.0 : s / double(v.size());
    };
    auto deviation = [](const std::vector<double>& v, double m) {
        double s = 0;
        for (double x : v) s += std::fabs(x - m);
        return v.empty() ? 0.0 : s / double(v.size());
    };
    double mc = mean(cs), mw = mean(ws);
    if (charSpacing) *charSpacing = float(mc);
    if (wordSpacing) *wordSpacing = float(mw);
    if (charSpacingDev && wordSpacingDev) {
        *charSpacingDev = float(deviation(cs, mc));
        *wordSpacingDev = float(deviation(ws, mw));
    }
    return 0;
}

DPVisObj* dpTLSelectFindCharWithFont(DPTLSelection* sel, const char* name) {
    kvnErrorClear();  // a new search starts clean
    Range r;
    if (!name || !findRange(sel, &r)) return nullptr;
    DPVisObj* found = nullptr;
    walkChars(r, [&](DPTLine* l, int32_t i) {
        if (normalisedFontName(l->chars[i]) == name) found = l->chars[i];
        return found == nullptr;
    });
    return found;
}

DPVisObj* dpTLSelectGetFontRunEnd(DPTLSelection* sel, DPVisObj* chr) {
    Range r;
    if (!chr || !findRange(sel, &r)) return nullptr;
    DPVisObj* last = nullptr;
    DPFont* font = nullptr;
    bool done = false;
    walkLines(r, [&](DPTLine* l, int32_t from, int32_t to) {
        for (int32_t i = from; i <= to && !done; i++) {
            if (!last) {
                if (l->chars[i] == chr) last = chr, font = dpTextGetFont(chr);
                continue;
            }
            if (dpTextGetFont(l->chars[i]) != font) {
                done = true;
                break;
            }
            last = l->chars[i];
        }
        // The run ends with chr's line.
        if (last) done = true;
        return !done;
    });
    return last;
}

// ---------------------------------------------------------------------------
// Enumerations

int dpTLSelectEnumChars(DPTLSelection* sel, DPTLSelectCharProc proc, void* user) {
    Range r;
    if (!proc || !findRange(sel, &r)) return 0;
    bool stopped = false;
    walkChars(r, [&](DPTLine* l, int32_t i) {
        stopped = proc(l->chars[i], l, i, user) != 0;
        return !stopped;
    });
    return stopped ? kvnErrorCode() : 0;
}

namespace {

// Hands each paragraph piece of the range to piece(chars, lines, indices,
// &rc): its characters without soft hyphens and where each stands. A true
// answer stops the walk, which then answers rc.
template <typename Piece>
int enumParaPieces(DPTLSelection* sel, Piece piece) {
    Range r;
    if (!findRange(sel, &r)) return 0;
    // The range runs through the character after the end character.
    DPTLine* endLine = nullptr;
    int32_t endIndex = 0;
    dpTLSelectGetEnd(sel, &endLine, &endIndex);
    if (endLine) r.end = Pos{endLine, endIndex};
    std::vector<DPVisObj*> chars;
    std::vector<DPTLine*> lines;
    std::vector<int32_t> indices;
    Pos at = r.start;
    while (at.line) {
        chars.clear();
        lines.clear();
        indices.clear();
        DPTLine* l = at.line;
        bool rangeDone = false;
        int32_t from = at.index;
        for (;; l = l->next, from = 0) {
            bool last = l == r.end.line;
            int32_t to = last ? r.end.index : l->count - 1;
            for (int32_t i = from; i <= to; i++) {
                if (isSoftHyphen(l->chars[i])) continue;
                chars.push_back(l->chars[i]);
                lines.push_back(l);
                indices.push_back(i);
            }
            if (last) rangeDone = true;
            if (last || dpTLEndsWithParaBreak(l) || !l->next) break;
        }
        int rc = 0;
        if (!chars.empty() && piece(chars, lines, indices, &rc)) return rc;
        if (rangeDone) break;
        at = Pos{l->next, 0};
    }
    return 0;
}

}  // namespace

int dpTLSelectEnumPara(DPTLSelection* sel, DPTLSelectParaProc proc, void* user) {
    if (!proc) return 0;
    return enumParaPieces(sel, [&](std::vector<DPVisObj*>& piece, std::vector<DPTLine*>&,
                                   std::vector<int32_t>&, int* rc) {
        auto* chars = static_cast<DPVisObj**>(
            kvnMalloc(piece.size() * sizeof(DPVisObj*), "dpTLSelectEnumPara Text Array"));
        if (!chars) {
            *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            return true;
        }
        memcpy(chars, piece.data(), piece.size() * sizeof(DPVisObj*));
        const int stop = proc(chars, int32_t(piece.size()) - 1, user);
        free(chars);
        *rc = stop ? kvnErrorCode() : 0;
        return stop != 0;
    });
}

int dpTLSelectEnumParaPlaces(DPTLSelection* sel, DPTLSelectParaPlaceProc proc, void* user) {
    if (!proc) return 0;
    return enumParaPieces(sel, [&](std::vector<DPVisObj*>& chars, std::vector<DPTLine*>& lines,
                                   std::vector<int32_t>& indices, int* rc) {
        const int stop =
            proc(chars.data(), lines.data(), indices.data(), int32_t(chars.size()) - 1, user);
        *rc = stop ? kvnErrorCode() : 0;
        return stop != 0;
    });
}

int dpTLSelectEnumParaDicts(DPTLSelection* sel, DPTLSelectParaDictProc proc, void* user) {
    Range r;
    if (!proc || !findRange(sel, &r)) return 0;
    // Widened to the end of the paragraph holding the end character.
    DPTLine* last = r.end.line;
    while (!dpTLEndsPara(last) && last->next) last = last->next;
    for (DPTLine* l = sel->tline; l; l = l->next) {
        if (dpTLEndsPara(l)) {
            DPDict* para = dpTLGetParaDict(l, nullptr);
            if (para && proc(l, para, user)) return kvnErrorCode();
        }
        if (l == last) break;
    }
    return 0;
}

int dpTLSelectEnumLines(DPTLSelection* sel, DPTLSelectLineProc proc, void* user) {
    if (!proc || !sel || !sel->tline) return 0;
    Pos end = endOf(sel);
    if (!end.line) return 0;
    for (DPTLine* l = sel->tline; l; l = l->next) {
        if (proc(l, user)) return kvnErrorCode();
        if (l == end.line) break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Layout

namespace {

void updatePositions(const Range& r, DPMatrix* out) {
    DPMatrix reached{};
    bool any = false;
    int32_t from = r.start.index;
    for (DPTLine* l = r.start.line; l && l->count; l = l->next, from = 0) {
        bool last = l == r.end.line;
        int32_t to = last ? r.end.index : l->count - 1;
        if (from <= to) {
            DPMatrix m;
            if (from > 0) {
                // Advanced past the character before the range.
                m = *dpTextGetMatrix(l->chars[from - 1]);
                dpTextComputeCharPositions(l->chars[from - 1], &m);
            } else {
                m = *dpTextGetMatrix(l->chars[0]);
                m.e = l->startX, m.f = l->startY;
            }
            dpTLSetCharMatrices(l, from, to + 1, &m);
            reached = *dpTextGetMatrix(l->chars[to]);
            dpTextComputeCharPositions(l->chars[to], &reached);
            any = true;
        }
        if (last) break;
    }
    if (out && any) *out = reached;
}

}  // namespace

int dpTLSelectUpdatePositions(DPTLSelection* sel, DPMatrix* matrix) {
    Range r;
    if (findRange(sel, &r)) updatePositions(r, matrix);
    return 0;
}

int dpTLSelectRelayout(DPTLSelection* sel) {
    Range r;
    if (!findRange(sel, &r)) return 0;
    updatePositions(r, nullptr);
    walkLines(r, [](DPTLine* l, int32_t, int32_t) {
        l->fontSize = dpTLGetFontSize(l);
        dpTLComputeBounds(l);
        l->changed = 1;
        dpTLMarkForReflow(l);
        return true;
    });
    return 0;
}
