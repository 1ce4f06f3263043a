// Tabs in text lines: dot leaders and blank-run columns made into tab
// chars and stops, leaders collapsed before layout and filled after it,
// tabs removed.
#include "dpd/text/dptltab.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljustify.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlparapriv.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

constexpr int kFullStop = '.';
constexpr int kMaxLeaderGlyphs = 500;
constexpr double kMaxTrailerGlyphs = 100000;

bool isBlank(int u) { return u == 32 || u == DP_TEXT_SYNTHETIC_SPACE; }

float startX(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    return t && t->chars && t->chars->count ? t->chars->chars[0].x0 : 0;
}

float endX(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    return t && t->chars && t->chars->count ? t->chars->chars[t->chars->count - 1].x1 : 0;
}

// The left edge positions are measured from: the galley's upright left,
// the line's left limit without a galley.
float frameLeft(DPTLine* line) {
    DPRect box;
    if (line->galley && dpGalleyGetUprightBox(line->galley, &box))
        return std::fmin(box.left, box.right);
    return line->leftLimit;
}

// The char's Unicode text when it is exactly one value, else -1.
int singleUnicode(DPVisObj* c) {
    CharString* u = dpTextGetUnicodeCharString(c);
    int value = u && u->count == 1 ? u->chars[0].code : -1;
    free(u);
    return value;
}

int32_t intAttr(DPVisObj* c, const char* key) {
    DPTextObj* t = dpVisObjAsText(c);
    DPObj* v = t && t->attribs ? dpDictValue(t->attribs, key) : nullptr;
    return v && v->type == DP_INT ? v->u.i : 0;
}

// The char's TextAttribs as a dictionary of its own (copied from a shared
// one, made when missing); none on failure.
DPDict* ownAttribs(DPTLine* line, DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    if (!t || !line->page || !line->page->doc) return nullptr;
    DPDict* own = t->attribs ? dpDictCopy(t->attribs) : dpDictCreate(line->page->doc);
    if (!own) return kvnErrorOr(KVN_ERR_NO_MEMORY), nullptr;
    t->attribs = own;
    return own;
}

bool startsPara(DPTLine* line) { return !line->prev || dpTLEndsWithParaBreak(line->prev); }

// ---------------------------------------------------------------------------
// Dot leaders

struct DotLine {
    DPTLine* line;
    int32_t first, last, length;
    DPFont* font;  // of the last full stop
    float size;
    float runEnd;  // right end of the last full stop, in the line's frame
    float right;   // right end of the last visible char, in the line's frame
    // (the frame's left: the galley's left edge, which the line's left
    // limit is while layout keeps it)
};

// A new stop of the type at the position with leader 46 in the line's
// paragraph, or the one within 3 points when it already has that leader and
// type; false when the line is to be passed over.
bool leaderStop(DPTLine* line, int type, float pos) {
    DPDict* para = tlGetParaDict(line);
    if (!para) return false;
    if (DPDict* have = dpParaFindTab(para, pos, 3))
        return dpTabGetLeader(have) == kFullStop && dpTabGetType(have) == type;
    DPDict* stop = dpParaAddTab(tlOwnTabsDict(line), type, pos);
    if (!stop) return false;
    dpTabSetLeader(stop, kFullStop);
    return true;
}

// The line ends in the break `code` (10 turns its line break into a
// paragraph break); a placeholder space before the break goes.
int endLineAt(DPTLine* line, int code) {
    if (int rc = dpTLAppendChar(line, code)) return rc;
    int32_t k = line->count - 1;
    while (k >= 0 && dpTextIsBreak(line->chars[k])) k--;
    if (k >= 0 && dpTextIsControl(line->chars[k], DP_TEXT_SYNTHETIC_SPACE)) dpTLRemoveChar(line, k);
    return 0;
}

// Turns the line's dot leader into a marked first full stop; 0 or the
// error code.
int markLeader(const DotLine& d, int type, float pos, bool* made, bool* newPara) {
    DPTLine* line = d.line;
    *made = false;
    if (!leaderStop(line, type, pos)) return 0;
    if (d.first == 0 && line->prev && !dpTLEndsWithBreak(line->prev))
        if (int rc = dpTLAppendChar(line->prev, 13)) return rc;
    DPVisObj* c = line->chars[d.first];
    DPDict* attribs = ownAttribs(line, c);
    if (!attribs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpDictPutInt(attribs, "TabLeader", 1)) return rc;
    if (int rc = dpDictPutInt(attribs, "Len", d.length - 1)) return rc;
    DPTextObj* t = dpVisObjAsText(c);
    t->charSpacing = t->wordSpacing = t->appliedCharSpacing = t->appliedWordSpacing = 0;
    // Blanks between the leader and the text after it belong to the gap the
    // tab now spans; kept, they would carry the page's gap after the tab.
    int32_t k = d.last + 1;
    while (k < line->count && isBlank(singleUnicode(line->chars[k])) &&
           !dpTextIsBreak(line->chars[k]))
        k++;
    if (k < line->count && !dpTextIsBreak(line->chars[k]))
        for (int32_t b = k - 1; b > d.last; b--) dpTLRemoveChar(line, b);
    DPObj start;
    if (int rc = dpTLSetParaAttr(line, "TextAlign", dpObjSetName("Start", &start))) return rc;
    if (dpTLEndsWithLineBreak(line)) {
        if (int rc = endLineAt(line, 10)) return rc;
        *newPara = true;
    } else if (line->next && !dpTLEndsWithBreak(line)) {
        // A leader line that ran on into the next would have that line's
        // text set with its number at the stop: each entry keeps its line.
        if (int rc = endLineAt(line, 13)) return rc;
    }
    *made = true;
    return 0;
}

// Counts and sums of the values added so far, by rank: the sum of the
// distances from one value to all of them in log time.
class DistanceSums {
public:
    explicit DistanceSums(std::vector<double> values) : sorted_(std::move(values)) {
        std::sort(sorted_.begin(), sorted_.end());
        sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
        count_.assign(sorted_.size() + 1, 0);
        sum_.assign(sorted_.size() + 1, 0);
    }
    void add(double v, int sign) {
        for (size_t i = rank(v) + 1; i < count_.size(); i += i & (~i + 1))
            count_[i] += sign, sum_[i] += sign * v;
    }
    // The sum of |w - v| over the values w held.
    double distances(double v) const {
        int64_t allCount = 0, belowCount = 0;
        double allSum = 0, belowSum = 0;
        prefix(count_.size() - 1, &allCount, &allSum);
        prefix(rank(v) + 1, &belowCount, &belowSum);  // v itself adds nothing
        return (v * double(belowCount) - belowSum) +
               ((allSum - belowSum) - v * double(allCount - belowCount));
    }

private:
    size_t rank(double v) const {
        return size_t(std::lower_bound(sorted_.begin(), sorted_.end(), v) - sorted_.begin());
    }
    void prefix(size_t i, int64_t* n, double* total) const {
        for (; i > 0; i -= i & (~i + 1)) *n += count_[i], *total += sum_[i];
    }
    std::vector<double> sorted_;
    std::vector<int64_t> count_;
    std::vector<double> sum_;
};

// For each dot line, the average distance of the leader ends and of the
// line ends from those of every dot line whose last full stop has its font
// and a size within 0.0005 (itself included). Sorted by font and size such
// lines stand in one window that slides forward: n log n for a chain of n.
void averageDistances(std::vector<DotLine>& found, std::vector<double>* ends,
                      std::vector<double>* rights) {
    const size_t n = found.size();
    ends->assign(n, 0);
    rights->assign(n, 0);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (found[a].font != found[b].font)
            return std::less<DPFont*>()(found[a].font, found[b].font);
        return found[a].size < found[b].size;
    });
    for (size_t begin = 0; begin < n;) {
        size_t end = begin;
        while (end < n && found[order[end]].font == found[order[begin]].font) end++;
        std::vector<double> runEnds, lineRights;
        for (size_t k = begin; k < end; k++) {
            runEnds.push_back(found[order[k]].runEnd);
            lineRights.push_back(found[order[k]].right);
        }
        DistanceSums endSums(std::move(runEnds)), rightSums(std::move(lineRights));
        size_t lo = begin, hi = begin;
        int64_t held = 0;
        for (size_t k = begin; k < end; k++) {
            const DotLine& d = found[order[k]];
            for (; hi < end && std::fabs(found[order[hi]].size - d.size) < 0.0005f; hi++, held++)
                endSums.add(found[order[hi]].runEnd, 1), rightSums.add(found[order[hi]].right, 1);
            for (; lo < k && std::fabs(d.size - found[order[lo]].size) >= 0.0005f; lo++, held--)
                endSums.add(found[order[lo]].runEnd, -1), rightSums.add(found[order[lo]].right, -1);
            if (!held) continue;
            (*ends)[order[k]] = endSums.distances(d.runEnd) / double(held);
            (*rights)[order[k]] = rightSums.distances(d.right) / double(held);
        }
        begin = end;
    }
}

// A value read from a damaged page that cannot be compared is taken as 0.
float finiteOr0(float v) { return std::isfinite(v) ? v : 0; }

// Step one of tab creation: the dot leaders of the chain; the lines given
// one go into `dotted` and are flagged. The count, or minus the error code.
int32_t makeDotLeaders(DPTLine* first, std::unordered_set<DPTLine*>* dotted) {
    std::vector<DotLine> found;
    for (DPTLine* l = first; l; l = l->next) {
        DotLine d{l, 0, 0, 0, nullptr, 0, 0, 0};
        int32_t lengthLess1 = 0;
        if (!l->count || !findDotLeaderRun(l->chars, l->count, &lengthLess1, &d.first, &d.last))
            continue;
        d.length = lengthLess1 + 1;
        d.font = dpTextGetFont(l->chars[d.last]);
        d.size = finiteOr0(dpTextGetFontSize(l->chars[d.last]));
        d.runEnd = finiteOr0(endX(l->chars[d.last]) - frameLeft(l));
        d.right = finiteOr0(endX(l->chars[dpTLGetLastVisibleChar(l)]) - frameLeft(l));
        found.push_back(d);
    }
    std::vector<double> ends, rights;
    averageDistances(found, &ends, &rights);
    int32_t count = 0;
    bool newPara = false;
    for (size_t i = 0; i < found.size(); i++) {
        const DotLine& d = found[i];
        // Leaders that end at one x in lines that do not end together are
        // left-aligned columns; otherwise the text after them is set right.
        bool left = ends[i] < 1 && rights[i] > 1;
        bool made = false;
        int rc = markLeader(d, left ? 'L' : 'R', left ? d.runEnd : d.right, &made, &newPara);
        if (rc) return -rc;
        if (!made) continue;
        dotted->insert(d.line);
        d.line->dotLeaderTabs = 1;
        count++;
    }
    if (newPara) {
        if (int rc = dpTLLayoutParaLines(first)) return -rc;
        if (int rc = dpTLNormaliseSpaceAfter(first)) return -rc;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Blank-run columns

// A char a column gap may start at: one value, 32 or U+E001, no Tab mark.
bool gapBlank(DPVisObj* c) { return isBlank(singleUnicode(c)) && !dpTextHasTabMark(c); }

// The index of the line's first char starting within 0.4 of the column x
// (in the line's frame), or -1.
int32_t charAtColumn(DPTLine* line, float column) {
    float left = frameLeft(line);
    for (int32_t i = 0; i < line->count; i++)
        if (std::fabs(startX(line->chars[i]) - left - column) <= 0.4f) return i;
    return -1;
}

bool startsRightOf(DPTLine* line, float column) {
    return line->count && startX(line->chars[0]) - frameLeft(line) > column;
}

// The lines after `line` that carry on the column at x: how many count, or
// -1 when the gap is dropped.
int32_t countColumnLines(DPTLine* line, float column) {
    int32_t count = 0;
    for (DPTLine* m = line->next; m; m = m->next) {
        bool continues = !startsPara(m);
        if (!m->count) {
            if (continues) return -1;
            continue;
        }
        if (startsRightOf(m, column)) {
            count++;
            continue;
        }
        int32_t k = charAtColumn(m, column);
        if (k < 0) {
            if (continues) return -1;
            continue;
        }
        if (k == 0 || isBlank(singleUnicode(m->chars[k - 1]))) {
            count++;
            continue;
        }
        if (continues) return -1;
        break;
    }
    return count;
}

// The blank becomes an invisible tab char.
int blankToTab(DPTLine* line, DPVisObj* blank) {
    if (int rc = dpTextMakeTab(line->page, blank)) return rc;
    DPTextObj* t = dpVisObjAsText(blank);
    if (int rc = dpTextSetColours(blank, dpGetInvisibleColour(), dpGetInvisibleColour())) return rc;
    dpTextSetRenderMode(blank, 3);
    t->charSpacing = t->wordSpacing = t->appliedCharSpacing = t->appliedWordSpacing = 0;
    return 0;
}

// Makes the column over n lines from `line`: the blank before the char at
// the column becomes a tab char (a blank before that one goes), and every
// paragraph covered gets a Left stop at the column. 0 or the error code.
int makeColumn(DPTLine* line, int32_t n, float column) {
    std::vector<DPTLine*> covered;
    DPTLine* l = line;
    for (int32_t i = 0; i < n && l; i++, l = l->next) {
        covered.push_back(l);
        if (startsRightOf(l, column)) continue;
        int32_t k = charAtColumn(l, column);
        if (k <= 0 || !isBlank(singleUnicode(l->chars[k - 1]))) continue;
        if (int rc = blankToTab(l, l->chars[k - 1])) return rc;
        if (k - 2 >= 1 && isBlank(singleUnicode(l->chars[k - 2]))) dpTLRemoveChar(l, k - 2);
        dpTLComputeSpacing(l);
    }
    DPTLTabRecord record{column, 'L'};
    DPDict* last = nullptr;
    for (DPTLine* c : covered) {
        DPDict* para = tlGetParaDict(c);
        if (!para || para == last) continue;
        last = para;
        if (int rc = addTabCallback(c, tlOwnTabsDict(c), &record)) return rc;
        last = tlGetParaDict(c);
    }
    return 0;
}

// The ratio of a gap starting at blank i of the line (its run ending at j),
// and the index of the char after it; 0 when the gap does not count.
float gapRatio(DPTLine* line, int32_t i, int32_t j, int32_t lastVisible, DPVisObj* previous,
               int32_t* after) {
    DPVisObj* blank = line->chars[i];
    DPTextObj* t = dpVisObjAsText(blank);
    if (j > i && j < lastVisible - 1) {
        *after = j + 1;
        float width = startX(line->chars[j + 1]) - startX(blank);
        float glyph = endX(blank) - startX(blank);
        return glyph > 0 && width > glyph ? width / glyph : 0;
    }
    *after = i + 1;
    DPVisObj* next = line->chars[i + 1];
    DPMatrix inv;
    const DPMatrix& m = t->textMatrix;
    double det = double(m.a) * m.d - double(m.b) * m.c;
    if (!std::isfinite(det) || std::fabs(det) < 3e-8 || calcInverseMatrix(&inv, &m)) return 0;
    const CharStringEntry& be = t->chars->chars[t->chars->count - 1];
    float ex, ey, sx, sy;
    dpMatrixTransformXY(&ex, &ey, &inv, be.x1, be.y1);
    dpMatrixTransformXY(&sx, &sy, &inv, startX(next), dpVisObjAsText(next)->chars->chars[0].y0);
    float e = sx - ex;
    float space = t->font ? dpFontCharWidth(t->font, 32, nullptr) * t->font->matrix.a : 0;
    int code = dpTextGetCharCode(blank);
    bool ownBlank = isBlank(code);
    float ratio = 0;
    if (space > 0 && std::lround(std::fabs(e) / space) >= 1)
        ratio = !ownBlank && dpTextIsControl(next, 9) ? 0 : e;
    if (ratio > 0.2f) return ratio;
    if (previous && dpTextIsBullet(previous))
        return !ownBlank && ratio == e && e != 0 ? e + 0.2f : 0.2f;
    return 0;
}

// Step three of tab creation over the lines that start paragraphs; 0 or
// the error code.
int makeColumns(DPTLine* first, const std::unordered_set<DPTLine*>& dotted) {
    for (DPTLine* line = first; line; line = line->next) {
        if (!line->count || !startsPara(line) || dotted.count(line) || line->dotLeaderTabs)
            continue;
        DPVisObj* previous = nullptr;
        bool afterTab = false;
        for (int32_t i = 0; i + 2 <= dpTLGetLastVisibleChar(line); i++) {
            int32_t lastVisible = dpTLGetLastVisibleChar(line);
            DPVisObj* c = line->chars[i];
            if (dpTextIsTabOrLeader(c)) {
                afterTab = true;
                continue;
            }
            int u = singleUnicode(c);
            if (u < 0) continue;
            if (!gapBlank(c)) {
                previous = c;
                afterTab = false;
                continue;
            }
            if (afterTab) continue;
            int32_t j = i;
            int code = dpTextGetCharCode(c);
            DPFont* font = dpTextGetFont(c);
            while (j + 1 < lastVisible && dpTextGetCharCode(line->chars[j + 1]) == code &&
                   dpTextGetFont(line->chars[j + 1]) == font)
                j++;
            int32_t after = i + 1;
            float ratio = gapRatio(line, i, j, lastVisible, previous, &after);
            previous = c;
            if (!(ratio > 0)) continue;
            float column = startX(line->chars[after]) - frameLeft(line);
            int32_t count = countColumnLines(line, column);
            int32_t n = count + 1;
            if (count > 0 && n > 2 && float(n) * ratio > 0.4f) {
                if (int rc = makeColumn(line, n, column)) return rc;
                // Go on after the tab char the column made in this line.
                // (never back: chars drawn twice at one x would bring the
                // walk to the same gap again and again)
                int32_t k = charAtColumn(line, column);
                i = k - 1 > i ? k - 1 : j;
                afterTab = true;
            } else {
                i = j;
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Leaders

// Fills the tab char at index i of the line with leader glyphs of L across
// `width` page units; false when it stays as it is.
bool fillLeader(DPTLine* line, int32_t i, int leader, float width) {
    DPVisObj* tab = line->chars[i];
    DPTextObj* t = dpVisObjAsText(tab);
    DPDOC* doc = line->page ? line->page->doc : nullptr;
    DPFont* font = dpTLGetInsertFont(line, i, nullptr, nullptr);
    if (!font && doc) font = dpFontFindFallbackFont(doc, dpTextGetFont(tab), leader);
    if (!font) return false;
    int32_t code = dpTLFontCodeForChar(font, leader);
    if (code < 0) {
        kvnErrorTolerate("a leader the font has no code for is shown as its Unicode value");
        code = leader;
    }
    // The advance in text space keeps its sign: a glyph whose advance is 0
    // or less leaves no width to divide the space by.
    float size = t->fontSize != 0 ? t->fontSize : 1;
    float units = dpFontCharWidth(font, code, nullptr) * font->matrix.a + t->charSpacing / size;
    if (!(units > 0)) return false;
    float advance = dpTextToPageDistance(tab, units);
    if (!(advance > 0)) return false;
    double m = std::floor(double(width) / advance);
    if (!(m >= 1 && m <= kMaxLeaderGlyphs)) return false;
    int32_t glyphs = int32_t(m);
    DPDict* attribs = ownAttribs(line, tab);
    if (!attribs) return false;
    CharString* chars = t->chars;
    if (!chars || chars->capacity < uint64_t(glyphs) + 1) {
        chars = csalloc(uint64_t(glyphs) * 2, line->page->objectArena);
        if (!chars) return kvnErrorOr(KVN_ERR_NO_MEMORY), false;
    }
    chars->count = uint64_t(glyphs) + 1;
    chars->chars[0] = CharStringEntry{};
    chars->chars[0].code = chars->chars[0].code2 = DP_TEXT_SYNTHETIC_SPACE;
    for (int32_t k = 1; k <= glyphs; k++) {
        CharStringEntry& e = chars->chars[k];
        e = CharStringEntry{};
        e.code = e.code2 = uint16_t(code);
        e.glyph[0] = uint16_t(code);
    }
    t->chars = chars;
    t->font = font;
    if (DPVisObj* style = dpTLGetStyleChar(line, i, nullptr)) {
        DPTextObj* s = dpVisObjAsText(style);
        if (dpTextShareColours(t, s)) return kvnErrorOr(KVN_ERR_NO_MEMORY), false;
        dpTextSetRenderMode(tab, dpTextGetRenderMode(style));
        t->lineWidth = s->lineWidth;
    } else {
        t->renderMode &= 0x10;
    }
    dpDictPutInt(attribs, "TabLeader", 1);
    dpDictPutInt(attribs, "Len", glyphs);
    t->tabCount = width - float(m) * advance;
    // The first entry takes up what the glyphs leave, so the char after the
    // leader stays where layout put it.
    t->wordSpacing = 0;
    DPMatrix probe = t->textMatrix;
    dpTextComputeCharPositions(tab, &probe);
    float shown = std::hypot(probe.e - t->textMatrix.e, probe.f - t->textMatrix.f);
    int blanks = 0;
    for (uint64_t k = 0; k < chars->count; k++)
        blanks += chars->chars[k].code == 32 || chars->chars[k].code == DP_TEXT_SYNTHETIC_SPACE;
    t->wordSpacing = dpTextFromPageDistance(tab, width - shown) * size / float(blanks);
    t->appliedCharSpacing = t->charSpacing, t->appliedWordSpacing = t->wordSpacing;
    probe = t->textMatrix;
    dpTextComputeCharPositions(tab, &probe);
    return true;
}

// A tab char whose stop has no leader loses its leader marks; true when it
// had any.
bool dropLeaderMarks(DPVisObj* tab) {
    DPTextObj* t = dpVisObjAsText(tab);
    if (!t || !t->attribs) return false;
    bool had = dpDictRawValue(t->attribs, "TabLeader") || dpDictRawValue(t->attribs, "Len");
    if (!had) return false;
    DPDict* own = dpDictCopy(t->attribs);
    if (!own) return false;
    dpDictRemoveKey(own, "TabLeader");
    dpDictRemoveKey(own, "Len");
    t->attribs = own;
    return true;
}

// ---------------------------------------------------------------------------
// Trailers

// Each line of the page's galleys once, in chain order.
template <class F>
void forEachGalleyLine(DPPage* page, F use) {
    // The galley list is the page's own: the bound keeps a damaged, looping
    // list from running on.
    int32_t guard = 0;
    for (DPVisObj* g = page ? page->galleys : nullptr; g && guard < 1000000;
         g = dpGalleyOf(g) ? dpGalleyOf(g)->nextGalley : nullptr, guard++) {
        DPTextGroupObj* group = dpGalleyOf(g);
        if (!group) break;
        for (DPTLine* l = group->firstLine; l && l->galley == g; l = l->next) use(l);
    }
}

bool hasTrailers(DPDict* stop) {
    DPObj* v = stop ? dpDictValue(stop, "TabTrailers") : nullptr;
    return v && (v->type == DP_INT || v->type == DP_BOOL) && v->u.i;
}

// The paragraph's rightmost stop: the last one met asking for the next
// stop from x = 0 on.
DPDict* rightmostStop(DPDict* para) {
    DPDict* last = nullptr;
    float x = 0;
    // Each answer lies right of the one before; a stop list is short.
    for (int32_t n = 0; n < 100000; n++) {
        DPDict* next = dpParaGetNextTab(para, x);
        if (!next) break;
        float pos = dpTabGetPos(next);
        if (!(pos > x)) break;
        last = next, x = pos;
    }
    return last;
}

// A char of m leader glyphs of `code` in `font`, styled as `like` and
// starting where `like`'s advance ends; none when it cannot be made.
DPVisObj* makeTrailer(DPPage* page, DPVisObj* like, DPFont* font, int32_t code, int32_t m) {
    DPVisObj* trailer = dpTextCopy(like, page);
    if (!trailer || trailer == like) return kvnErrorOr(KVN_ERR_NO_MEMORY), nullptr;
    CharString* chars = csalloc(uint64_t(m), page->objectArena);
    if (!chars) return kvnErrorOr(KVN_ERR_NO_MEMORY), nullptr;
    chars->count = uint64_t(m);
    for (int32_t k = 0; k < m; k++) {
        CharStringEntry& e = chars->chars[k];
        e = CharStringEntry{};
        e.code = e.code2 = e.glyph[0] = uint16_t(code);
    }
    DPTextObj* t = dpVisObjAsText(trailer);
    t->chars = chars;
    t->font = font;
    t->charSpacing = t->wordSpacing = t->appliedCharSpacing = t->appliedWordSpacing = 0;
    t->attribs = nullptr;
    t->textFlags = 0;
    t->lineBreaks = 0;
    t->tabCount = 0;
    DPMatrix at = dpVisObjAsText(like)->textMatrix;
    dpTextComputeCharPositions(like, &at);
    t->textMatrix.e = at.e, t->textMatrix.f = at.f;
    DPMatrix placed = t->textMatrix;
    dpTextComputeCharPositions(trailer, &placed);
    return trailer;
}

// The line's trailer, when its rightmost stop asks for one and there is
// room; 0 or the error code.
int applyTrailer(DPTLine* l) {
    DPPage* page = l->page;
    DPDict* stop = rightmostStop(tlGetParaDict(l));
    int leader = dpTabGetLeader(stop);
    if (!hasTrailers(stop) || leader == 0 || leader == 32) return 0;
    DPRect box;
    if (!page || !page->doc || !dpGalleyGetUprightBox(l->galley, &box)) return 0;
    DPVisObj* last = l->chars[dpTLGetLastVisibleChar(l)];
    DPTextObj* lt = dpVisObjAsText(last);
    if (!lt) return 0;
    float space = std::fmax(box.left, box.right) - endX(last) - dpTLGetParaReal(l, "EndIndent");
    if (!(space > 0)) return 0;
    // A fall-back font that shows the leader for the line-end font, else
    // that font itself, the leader shown by its Unicode value where the
    // font has no code for it (as a tab's leader is).
    DPFont* own = dpTextGetFont(last);
    DPFont* font = own ? dpFontFindFallbackFont(page->doc, own, leader) : nullptr;
    int32_t code = font ? dpTLFontCodeForChar(font, leader) : -1;
    if (code < 0) {
        font = own;
        code = font ? dpTLFontCodeForChar(font, leader) : -1;
    }
    if (!font) return 0;
    if (code < 0) {
        kvnErrorTolerate("a trailer the font has no code for is shown as its Unicode value");
        code = leader;
    }
    // A glyph whose advance is 0 or less leaves no width to divide the
    // space by.
    float units = dpFontCharWidth(font, code, nullptr) * font->matrix.a;
    if (!(units > 0)) return 0;
    float advance = dpTextToPageDistance(last, units);
    if (!(advance > 0)) return 0;
    double m = std::floor(double(space) / advance);
    // More glyphs than any page holds come from a damaged width.
    if (!(m >= 1) || m > kMaxTrailerGlyphs) return 0;
    DPVisObj* trailer = makeTrailer(page, last, font, code, int32_t(m));
    if (!trailer) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpVisListInsertAfter(page, l->chars[l->count - 1], trailer);
    l->trailer = trailer;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t dpTLHasTab(DPTLine* line) {
    int32_t n = 0;
    for (int32_t i = 0; line && i < line->count; i++) n += dpTextIsTabOrLeader(line->chars[i]);
    return n;
}

int dpTLHasTabLeader(DPTLine* line) {
    for (int32_t i = 0; line && i < line->count; i++) {
        DPTextObj* t = dpVisObjAsText(line->chars[i]);
        if (t && t->chars && t->chars->count > 1 && t->attribs &&
            dpDictRawValue(t->attribs, "TabLeader"))
            return 1;
    }
    return 0;
}

int findDotLeaderRun(DPVisObj** chars, int32_t count, int32_t* lengthLess1, int32_t* first,
                     int32_t* last) {
    int32_t bestLength = 0, bestFirst = -1, bestLast = -1;
    int32_t length = 0, runFirst = -1, runLast = -1;
    int prevCode = -1, prevValue = 0, stopCode = -1;
    DPFont* prevFont = nullptr;
    auto close = [&]() {
        if (length > bestLength) bestLength = length, bestFirst = runFirst, bestLast = runLast;
    };
    for (int32_t i = 0; chars && i < count; i++) {
        int code = dpTextGetCharCode(chars[i]);
        DPFont* font = dpTextGetFont(chars[i]);
        // The value is looked up again only when code or font change.
        int value = code == prevCode && font == prevFont ? prevValue : dpTextGetUnichar(chars[i]);
        prevCode = code, prevFont = font, prevValue = value;
        if (value == kFullStop) {
            if (length > 0 && runLast == i - 1) {
                length++, runLast = i;
            } else {
                close();
                length = 1, runFirst = runLast = i;
            }
            stopCode = code;
        } else if (isBlank(value) && length > 1 && runLast == i - 1 && i + 1 < count &&
                   dpTextGetCharCode(chars[i + 1]) == stopCode) {
            length++, runLast = i;
        }
    }
    close();
    if (bestLength < 4) return 0;
    if (lengthLess1) *lengthLess1 = bestLength - 1;
    if (first) *first = bestFirst;
    if (last) *last = bestLast;
    return 1;
}

int32_t dpTLRemoveTabs(DPTLine* first) {
    int32_t n = 0;
    for (DPTLine* l = first; l; l = l->next) {
        // Walking back keeps the indexes of the chars still to test.
        for (int32_t i = l->count - 1; i >= 0; i--)
            if (dpTextIsTabOrLeader(l->chars[i]) && dpTLRemoveChar(l, i) == 0) n++;
        if (dpTLEndsPara(l)) break;
    }
    if (n) dpTLMarkForReflow(first);
    return n;
}

int32_t dpTLUpdateTabLeaders(DPTLine* first) {
    int32_t n = 0;
    for (DPTLine* l = first; l; l = l->next) {
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* c = l->chars[i];
            if (!dpTextIsTabOrLeader(c)) continue;
            n++;
            int32_t length = intAttr(c, "Len");
            if (length <= 0) continue;
            DPTextObj* t = dpVisObjAsText(c);
            if (t->chars && t->chars->count == 1 && length > 1) {
                // A detected dot leader: the full stops after the first go.
                int32_t end = std::min(l->count - 1, i + length);
                for (int32_t k = end; k > i; k--) dpTLRemoveChar(l, k);
            }
            if (dpTextMakeTab(l->page, c)) {
                kvnErrorTolerate("a leader that cannot become a tab char stays as it is");
                continue;
            }
            t->wordSpacing = t->appliedWordSpacing = 0;
            t->tabCount = 0;
            l->needsReflow = 1;
        }
        if (dpTLEndsPara(l)) break;
    }
    return n;
}

int dpTLLayoutTabs(DPTLine* first) {
    for (DPTLine* l = first; l; l = l->next) {
        DPDict* para = l->count ? tlGetParaDict(l) : nullptr;
        float left = frameLeft(l);
        bool changed = false;
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* tab = l->chars[i];
            if (!dpTextIsControl(tab, 9)) continue;
            float x = startX(tab);
            DPDict* stop = dpParaGetNextTab(para, x - left);
            int leader = dpTabGetLeader(stop);
            if (!leader) {
                if (dropLeaderMarks(tab)) l->needsReflow = 1;
                continue;
            }
            if (i + 1 >= l->count || !(startX(l->chars[i + 1]) > x)) continue;
            changed |= fillLeader(l, i, leader, startX(l->chars[i + 1]) - x);
        }
        if (changed) dpTLComputeBounds(l);
        if (dpTLEndsPara(l)) break;
    }
    return 0;
}

int dpTLCreateTabs(DPTLine* chain) {
    if (!chain || !dpGetDoTabs()) return 0;
    DPTLine* first = dpTLGetFirst(chain);
    std::unordered_set<DPTLine*> dotted;
    int32_t leaders = makeDotLeaders(first, &dotted);
    if (leaders < 0) return -leaders;
    if (leaders)
        for (DPTLine* l = first; l; l = l->next)
            if (startsPara(l)) dpTLUpdateTabLeaders(l);
    if (int rc = makeColumns(first, dotted)) return rc;
    if (!leaders) return 0;
    // The chain is laid out again from its paragraphs with leaders.
    for (DPTLine* l : dotted) dpTLMarkParaChanged(l);
    return dpTLReflowLines(first, nullptr, nullptr);
}

void dpPageTrimTabTrailers(DPPage* page) {
    forEachGalleyLine(page, [](DPTLine* l) {
        if (!l->tabTrailers || l->trailer || !l->count) return;
        DPDict* stop = dpParaGetNextTab(tlGetParaDict(l), startX(l->chars[0]) - frameLeft(l));
        int leader = dpTabGetLeader(stop);
        if (!hasTrailers(stop) || !leader) return;
        // The trailer read back from the page ends the line, before a
        // closing blank or break.
        int32_t end = l->count - 1;
        if (end > 0 && (isBlank(dpTLGetUnichar(l, end)) || dpTextIsBreak(l->chars[end]))) end--;
        if (dpTLGetUnichar(l, end) != leader || dpTextIsBreak(l->chars[end])) return;
        DPFont* font = dpTextGetFont(l->chars[end]);
        int32_t from = end;
        while (from > 0 && dpTLGetUnichar(l, from - 1) == leader &&
               dpTextGetFont(l->chars[from - 1]) == font)
            from--;
        for (int32_t k = end; k >= from; k--) dpTLRemoveChar(l, k);
        dpTLComputeBounds(l);
    });
}

int dpPageApplyTabTrailers(DPPage* page) {
    int status = 0;
    forEachGalleyLine(page, [&](DPTLine* l) {
        // The chain's last line runs on to nothing.
        if (status || !l->tabTrailers || !l->next || !l->count || l->trailer) return;
        status = applyTrailer(l);
    });
    return status;
}

void dpPageClearLineExtras(DPPage* page) {
    forEachGalleyLine(page, [page](DPTLine* l) {
        if (!l->trailer) return;
        dpVisListRemove(page, l->trailer);
        l->trailer = nullptr;
    });
}
