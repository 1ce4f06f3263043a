// Galley chains: relations, the tests that let one galley follow another,
// the linking passes, cycle checks and the chain heads.
#include "runway2/analysis/kvngalley2.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "dpd/text/dptextrender.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2priv.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"

// The walk starts at the last paragraph's first line, since paras holds chains of lines. Null for
// a null galley or one without paragraphs, so callers test the result before reading its font.
Line* galleyLastLine(const Galley* galley) {
    if (!galley || galley->paraCount == 0) return nullptr;
    return lineChainLast(galley->paras[galley->paraCount - 1]);
}

// Height of the upright box around the quad, so a slanted line counts with its full vertical
// extent. A null line gives 0, which lets callers pass galleyLastLine straight in.
float lineQuadHeight(const Line* line) {
    if (!line) return 0;
    DPRect box;
    quadBounds(&box, &line->quad);
    return box.top - box.bottom;
}

// The former successor of A is released only while it still points back to A. A former predecessor
// of B is not released, so callers check that b->chainPrev is null first; otherwise two galleys
// would name B as their next.
void galleyLink(Galley* a, Galley* b) {
    if (a->chainNext && a->chainNext->chainPrev == a) a->chainNext->chainPrev = nullptr;
    a->chainNext = b;
    b->chainPrev = a;
}

namespace {

float centreX(const DPRect& r) { return (r.left + r.right) / 2; }

// Both centres must lie strictly inside the other box. With A from 0 to 100 and B from 40 to 300,
// A's centre 50 is inside B but B's centre 170 is outside A, so the answer is false, although
// galleysCanLink's own centre test would accept the pair.
bool mutualCentres(const DPRect& a, const DPRect& b) {
    const float ca = centreX(a), cb = centreX(b);
    return ca > b.left && ca < b.right && cb > a.left && cb < a.right;
}

const Line* firstLine(const Galley* g) { return g && g->paraCount > 0 ? g->paras[0] : nullptr; }

// False for an empty galley. Galleys that begin with an absorbed paragraph are refused by both
// pair tests and are not taken as chain heads.
bool footnoteFirst(const Galley* g) {
    const Line* l = firstLine(g);
    return l && (l->flags & KVN_LINE_ABSORBED);
}

Runway* runwayOf(const Galley* g) {
    return g->item.page && g->item.page->doc ? g->item.page->doc->runway : nullptr;
}

// Without a page or document no feature counts as set, so the article and layout tests of
// galleysCanLink are skipped.
uint32_t featuresOf(const Galley* g) {
    return g->item.page && g->item.page->doc ? g->item.page->doc->features : 0;
}

bool linkModeOff(const Galley* g) { return kvnEntityGetLinkMode(runwayOf(g), g->item.entity) == 0; }

// The first words' text objects come from different runs of text.
bool runsDiffer(const Galley* a, const Galley* b) {
    const Line* la = firstLine(a);
    const Line* lb = firstLine(b);
    // Where a run cannot be read from both sides the answer is false: missing evidence does not
    // keep galleys apart.
    if (!la || !lb || la->wordCount == 0 || lb->wordCount == 0) return false;
    DPVisObj* ta = la->words[0] ? la->words[0]->textObject : nullptr;
    DPVisObj* tb = lb->words[0] ? lb->words[0]->textObject : nullptr;
    if (!ta || !tb) return false;
    return dpTextGetRunNum(ta) != dpTextGetRunNum(tb);
}

int32_t entityOf(const Galley* g, const char* name) {
    return kvnRunwayFindEntity(runwayOf(g), name);
}

// The first picture of the page inside the band has the galley as its
// caption.
bool bandPictureCaptions(KVNPage* page, const DPRect& band, const Galley* g) {
    // The first picture that fits the band decides, whichever galley it belongs to; later pictures
    // are not looked at.
    for (DItem* p = page ? page->pictures : nullptr; p; p = p->next) {
        if (!rectWithinX(&p->box, &band)) continue;
        return g->picture == p;
    }
    return false;
}

// The vertical line through one galley, kept while a linking pass asks for
// it again and again: boxes, zones and the column state do not change there,
// and a new line per candidate made the pass grow with the cube of the
// galley count.
struct VerticalLineCache {
    // The page, zone and x together are the key. x is compared exactly, which works because
    // repeated questions about one galley compute the same centre from the same box.
    KVNPage* page = nullptr;
    int32_t zone = 0;
    float x = 0;
    bool valid = false;
    std::vector<Galley*> line;
    // Position of each galley in the line, so that finding A takes one lookup instead of a scan
    // per candidate.
    std::unordered_map<const Galley*, int32_t> at;
};
// Null outside a LineCacheScope, in which case verticalLine builds the line for the single call.
// Being per thread, passes on different threads do not share a cache.
thread_local VerticalLineCache* tLineCache = nullptr;

class LineCacheScope {
public:
    // Scopes may nest: the constructor remembers the cache in force and the destructor puts it
    // back. The global pointer refers to a member of this object, which is why copying is
    // disabled.
    LineCacheScope() : outer_(tLineCache) { tLineCache = &cache_; }
    ~LineCacheScope() { tLineCache = outer_; }
    LineCacheScope(const LineCacheScope&) = delete;
    LineCacheScope& operator=(const LineCacheScope&) = delete;

private:
    VerticalLineCache cache_;
    VerticalLineCache* outer_;
};

// The galleys on the vertical line through x, in line order: from the
// pass's cache when one stands, else made for this call.
bool verticalLine(KVNPage* page, int32_t zone, float x, std::vector<Galley*>& out,
                  const VerticalLineCache** cached) {
    *cached = nullptr;
    // When a cache stands the result is in (*cached)->line and the out vector must not be read: it
    // is either untouched or holds the cache's previous line after the swap. Out is the result
    // only when *cached stays null.
    VerticalLineCache* c = tLineCache;
    if (c && c->valid && c->page == page && c->zone == zone && c->x == x) {
        *cached = c;
        return true;
    }
    int32_t n = 0;
    Galley** line = galleysOnVerticalLine(page, zone, x, &n);
    if (!line) return false;
    out.assign(line, line + n);
    // The array belongs to the caller, and its galleys have been copied out by now.
    free(line);
    if (c) {
        // The entry is marked invalid while its parts are replaced and valid again once the key
        // matches the new line.
        c->valid = false;
        c->line.swap(out);
        c->at.clear();
        for (int32_t i = 0; i < int32_t(c->line.size()); i++) c->at.emplace(c->line[size_t(i)], i);
        c->page = page, c->zone = zone, c->x = x, c->valid = true;
        *cached = c;
    }
    return true;
}

// Step 6 of the vertical-line tests: a gap of more than a line between A
// and B is bridged only over one galley, a break-out or the caption of a
// picture in the gap.
bool gapBridged(Galley* a, Galley* b) {
    KVNPage* page = a->item.page;
    std::vector<Galley*> own;
    const VerticalLineCache* cached = nullptr;
    if (!verticalLine(page, a->item.zone, centreX(a->item.box), own, &cached)) return false;
    const std::vector<Galley*>& line = cached ? cached->line : own;
    const int32_t n = int32_t(line.size());
    int32_t at = -1;
    if (cached) {
        auto found = cached->at.find(a);
        if (found != cached->at.end()) at = found->second;
    } else {
        for (int32_t i = 0; i < n; i++)
            if (line[size_t(i)] == a) at = i;
    }
    // B must stand exactly two places after A. For the line A, X, B with A at 0, n - at - 1 is 2
    // and place 2 is B, so X is the single galley between. A missing A leaves at at -1 and fails.
    bool ok = at >= 0 && n - at - 1 >= 2 && line[size_t(at + 2)] == b;
    if (ok) {
        Galley* between = line[size_t(at + 1)];
        if (between->item.entity != entityOf(a, "BreakOut")) {
            // The band keeps A's left and right edges and spans the gap from A's bottom to B's
            // top. It is normalised in case the two edges are the wrong way round, then enlarged
            // by a tenth so that a picture slightly larger than the gap still fits.
            DPRect band = a->item.box;
            band.top = a->item.box.bottom;
            band.bottom = b->item.box.top;
            rectNormalise(&band);
            rectScale(&band, 1.1f);
            ok = bandPictureCaptions(page, band, between);
        }
    }
    return ok;
}

// The segment through the horizontal centre of the union over its height
// strictly overlaps a protected zone. The zone holding both galleys does not
// count: it would keep every galley of a zone box apart.
bool crossesProtectedZone(const Galley* a, const Galley* b) {
    KVNPage* page = a->item.page;
    if (!page) return false;
    DPRect u;
    rectUnionRaw(&u, &a->item.box, &b->item.box);
    // The comparisons below are strict, so a zone that merely touches the segment at an edge does
    // not separate the galleys.
    const float x = centreX(u);
    for (const PageZone* z = page->geometry.zones; z; z = z->next) {
        if (!(z->flags & KVN_ZONE_PROTECTED) || z->id == a->item.zone) continue;
        if (x > z->box.left && x < z->box.right && u.bottom < z->box.top && z->box.bottom < u.top)
            return true;
    }
    return false;
}

// Steps 5 to 7 of the neighbour tests, from the overlap code c.
int canChainTail(Galley* a, Galley* b, int c, int* code) {
    const DPRect& ra = a->item.box;
    const DPRect& rb = b->item.box;
    // B may start higher than A when it lies wholly to the right, as the next column does; a
    // higher B that reaches back over A's width is refused.
    if (rb.top > ra.top && ra.right > rb.left) return 0;
    if (!galleyIsBody(a) || !galleyIsBody(b)) return 0;
    // Unless the boxes overlap, the left edges may be at most two widths of A apart: for A 200
    // wide, B may begin up to 400 away.
    if (c != KVN_OVERLAP_BOXES && std::fabs(rb.left - ra.left) > 2 * (ra.right - ra.left)) return 0;
    // A lone line, often a title, does not run on into a longer text that is far away.
    if (galleyCountLines(a) == 1 && galleyCountLines(b) > 1 && galleyDistanceInEms(a, b) > 30)
        return 0;
    // Neighbours in galley order that are close enough need no font match. This is the one place
    // where code is written, so a caller that sees its starting value unchanged knows another path
    // accepted the pair.
    if (b->index == a->index + 1 && galleyDistanceInEms(a, b) <= 30) {
        if (code) *code = c;
        return 1;
    }
    return galleysSameBaseFont(a, b);
}

// Base font name match of the adjacent pass: exact, slant words aside,
// also bold aside.
float fontScore(const char* a, const char* b) {
    if (!a || !b) return 0;
    // The two compare functions answer in opposite senses: compareFontNamesNoSlant gives 0 for a
    // match, compareFontNamesNoStyle gives nonzero.
    if (strcmp(a, b) == 0) return 1;
    if (compareFontNamesNoSlant(a, b) == 0) return 0.5f;
    if (compareFontNamesNoStyle(a, b)) return 0.1f;
    return 0;
}

float width(const DPRect& r) { return r.right - r.left; }

// How well B would continue the chain headed by H in width.
float widthScore(const Galley* h, const Galley* b) {
    // A head whose box overlaps the next galley's without any lines overlapping is left out of the
    // mean, so its width does not distort that of the column below.
    const Galley* from = h;
    if (h->chainNext && rectOverlap(&h->item.box, &h->chainNext->item.box) &&
        galleyLineOverlap(h, h->chainNext) == KVN_OVERLAP_BOXES)
        from = h->chainNext;
    double sum = 0;
    int32_t n = 0;
    const int32_t limit = galleyWalkLimit(h);
    for (const Galley* g = from; g && n < limit; g = g->chainNext) {
        sum += width(g->item.box);
        n++;
    }
    const double mean = n ? sum / n : 0;
    const double w = width(b->item.box);
    // The difference is taken as a percentage of the smaller width. With a mean of 200 and B 180
    // wide it is 20 * 100 / 180, about 11, giving 0.89; B 90 wide gives about 122 and scores 0. A
    // zero width scores 0 before the division.
    const double m = std::min(w, mean);
    if (m == 0) return 0;
    const double d = std::fabs(w - mean) * 100 / m;
    return d > 100 ? 0 : float(1 - d / 100);
}

const Galley* chainHead(const Galley* g) {
    // The step limit ends the walk even if the links back form a loop.
    const int32_t limit = galleyWalkLimit(g);
    int32_t steps = 0;
    while (g->chainPrev && steps++ < limit) g = g->chainPrev;
    return g;
}

bool startsWithDropCap(const Galley* g) {
    const Line* l = firstLine(g);
    return l && (l->flags & KVN_LINE_DROP_CAP);
}

// Step 2 of the adjacent pass: B beside a chain grown downwards must look
// like its continuation.
bool fitsChainBeside(const Galley* a, const Galley* b) {
    const Galley* h = chainHead(a);
    float sh = 0, sb = 0;
    const char* nh = galleyChainBaseFont(h, &sh);
    const char* nb = galleyGetBaseFontSize(b, &sb);
    const float font = fontScore(nb, nh);
    const float big = std::max(sh, sb), small = std::min(sh, sb);
    // Equal sizes score 1, which also covers two unknown sizes of 0; otherwise the smaller is
    // divided by the larger.
    const float size = sh == sb ? 1 : big == 0 ? small : small / big;
    if (startsWithDropCap(b) && !startsWithDropCap(h)) return false;
    // The factors are multiplied and none exceeds 1, so a font score of 0.5 or less can never pass
    // and the names must match exactly. A width score of 0.95 with sizes 10 and 11 gives about
    // 0.86 and passes; 0.9 gives about 0.82 and fails.
    return widthScore(h, b) * font * size >= 0.85f;
}

}  // namespace

// The code tells where B stands as seen from A. The overlap result is set to 0 first and gets the
// vertical percentage only in the two branches for galleys side by side with a gap.
int galleyRelation(const Galley* ga, const Galley* gb, float* overlap) {
    if (overlap) *overlap = 0;
    if (!ga || !gb) return 0;
    const DPRect& a = ga->item.box;
    const DPRect& b = gb->item.box;
    if (!rectTouches(&a, &b)) {
        int code = b.bottom > a.top ? KVN_REL_ABOVE : a.bottom > b.top ? KVN_REL_BELOW : 0;
        if (a.left >= b.right) code += KVN_REL_LEFT;
        if (b.left >= a.right) code += KVN_REL_RIGHT;
        return code;
    }
    if (rectOverlap(&a, &b)) return KVN_REL_OVERLAP;
    float percent = 0;
    rectOverlapPercentY(&a, &b, &percent);
    if (b.left - a.right > 0.5f) {
        if (overlap) *overlap = percent;
        // More than 60 percent shared height makes the pair plainly side by side; below that the
        // code also says whether B is shifted up or down.
        if (percent > 60) return KVN_REL_RIGHT;
        if (b.top > a.top) return KVN_REL_RIGHT | KVN_REL_ABOVE;
        if (a.bottom > b.bottom) return KVN_REL_RIGHT | KVN_REL_BELOW;
        return KVN_REL_RIGHT;
    }
    if (a.left > b.right) {
        if (overlap) *overlap = percent;
        if (percent > 60) return KVN_REL_LEFT;
        if (b.top > a.top) return KVN_REL_LEFT | KVN_REL_ABOVE;
        if (a.bottom > b.bottom) return KVN_REL_LEFT | KVN_REL_BELOW;
        return KVN_REL_LEFT;
    }
    if (b.bottom > a.top) return KVN_REL_ABOVE;
    if (a.bottom >= b.top) return KVN_REL_BELOW;
    return KVN_REL_LEFT;
}

int32_t galleyDistanceInEms(const Galley* a, const Galley* b) {
    if (!a || !b) return 0;
    double d = rectRelation(&a->item.box, &b->item.box, nullptr);
    const Line* l = firstLine(b);
    // The size of B's first line serves as the em. Without a line or size the distance stays in
    // page units.
    if (l && l->size != 0) d /= l->size;
    // Galleys of a hostile page can lie further apart than an int holds:
    // such a distance is as far as can be, never wrapped to a negative one.
    d += 0.5;
    // Written as a negated comparison so that a distance that is not a number also ends here
    // instead of reaching the integer conversion.
    if (!(d < double(INT32_MAX))) return INT32_MAX;
    if (d < double(INT32_MIN)) return INT32_MIN;
    return int32_t(d);
}

// The distance is already rounded: at size 12 a gap of 365 is 30 ems and not far, a gap of 366 is
// 31 and far.
int galleyDistanceFar(const Galley* a, const Galley* b) { return galleyDistanceInEms(a, b) > 30; }

// Pairs whose centres face each other go to the strict galleysCanLink; offset pairs go to
// canChainTail. An existing link refuses the pair here only on a joined galley, so callers must
// check the free ends themselves.
int galleysCanChain(Galley* a, Galley* b, int* code) {
    if (!a || !b || a == b) return 0;
    if (a->tableCell != b->tableCell || a->item.zone != b->item.zone) return 0;
    if (footnoteFirst(a) || footnoteFirst(b)) return 0;
    if (linkModeOff(a) || linkModeOff(b)) return 0;
    if (b->chainPrev && (b->item.flags & KVN_DITEM_JOINED)) return 0;
    if (a->chainNext && (a->item.flags & KVN_DITEM_JOINED)) return 0;
    if (a->paraCount == 0 || b->paraCount == 0) return 0;
    const DPRect& ra = a->item.box;
    const DPRect& rb = b->item.box;
    const bool mutual = mutualCentres(ra, rb);
    if (rectOverlap(&ra, &rb)) {
        const int c = galleyLineOverlap(a, b);
        if (c == KVN_OVERLAP_INTERLEAVED) return 0;
        if (c == KVN_OVERLAP_ABOVE && mutual) return galleysCanLink(a, b, 1);
        // With overlapping boxes but separate lines, B must start no higher and no further left
        // than A.
        if (c == KVN_OVERLAP_BOXES && (rb.top > ra.top || ra.left > rb.left)) return 0;
        return canChainTail(a, b, c, code);
    }
    if (mutual) return galleysCanLink(a, b, 1);
    const int d = galleyRelation(a, b);
    // B directly below but off centre is accepted when the gap is smaller than A's last line is
    // high. This comes before the left edge and rule tests, which such a close pair skips.
    if ((d & KVN_REL_BELOW) && ra.bottom - rb.top < lineQuadHeight(galleyLastLine(a))) {
        if (rb.top > ra.top) return 0;
        return canChainTail(a, b, 1, code);
    }
    // From here B must not begin left of A, and a B that is both below and wholly to the right is
    // refused.
    if (ra.left > rb.left || d == (KVN_REL_RIGHT | KVN_REL_BELOW)) return 0;
    if (galleysSeparatedByRule(a, b)) return 0;
    return canChainTail(a, b, 1, code);
}

int galleysShouldChain(Galley* a, Galley* b) {
    // The starting value is one that galleysCanChain refuses, so finding KVN_OVERLAP_BOXES
    // afterwards proves that canChainTail set it.
    int code = KVN_OVERLAP_INTERLEAVED;
    if (!galleysCanChain(a, b, &code)) return 0;
    const int32_t heading = kvnRunwayGetLimit(runwayOf(a), KVN_LIMIT_MAX_WORDS_IN_HEADING);
    // A galley shorter than a heading gives too little text to compare fonts and alignment, so the
    // pair test alone decides.
    if (galleyCountWords(a) < heading || galleyCountWords(b) < heading) return 1;
    const Line* lastA = galleyLastLine(a);
    const Line* firstB = firstLine(b);
    // f and al each count one mismatch. Overlapping boxes, or separate ones of similar width, may
    // have one of the two; the remaining pairs may have none.
    const int f = lastA && firstB && strcmp(lastA->font, firstB->font) != 0 ? 1 : 0;
    const int al = galleyAlignment(a) != galleyAlignment(b) ? 1 : 0;
    if (code == KVN_OVERLAP_BOXES) return al + f <= 1;
    const DPRect& ra = a->item.box;
    const DPRect& rb = b->item.box;
    // Similar means within a fifth of A's width: for A 200 wide, B may be 160 to 240.
    if (!rectOverlap(&ra, &rb) && std::fabs(width(ra) - width(rb)) <= width(ra) / 5)
        return al + f <= 1;
    if ((galleyRelation(a, b) & (KVN_REL_OVERLAP | KVN_REL_RIGHT)) == KVN_REL_RIGHT) return 0;
    return al + f + 1 <= 1;
}

// Tests whether B may follow A downwards in a column. Strict also asks that at least one of the
// two holds body text.
int galleysCanLink(Galley* a, Galley* b, int strict) {
    if (!a || !b) return 0;
    const Line* firstB = firstLine(b);
    if (!firstB || firstB->wordCount == 0) return 0;
    if (a->item.zone != b->item.zone || a->tableCell != b->tableCell) return 0;
    if ((a->item.flags | b->item.flags) & KVN_DITEM_JOINED) return 0;
    if (footnoteFirst(a) || footnoteFirst(b)) return 0;
    const DPRect& ra = a->item.box;
    const DPRect& rb = b->item.box;
    if (rb.top > ra.top) return 0;
    // A shared positive column number settles the matter at once: the font, gap, distance and zone
    // tests below are not reached.
    if (a->column > 0 && a->column == b->column) return 1;
    const uint32_t features = featuresOf(a);
    const bool articles = features & KVN_FEATURE_ARTICLE_SORTING;
    const bool layout = features & KVN_FEATURE_LAYOUT;
    if (galleyIsBlank(a)) return 0;
    if (articles && !galleyIsBody(b)) return 0;
    if (linkModeOff(a) || linkModeOff(b)) return 0;
    if (runsDiffer(a, b)) return 0;
    const int overlapKind = galleyOverlapKind(a, b);
    if (overlapKind == KVN_OVERLAP_INTERLEAVED || overlapKind == KVN_OVERLAP_BOXES) return 0;
    const float ca = centreX(ra), cb = centreX(rb);
    // One centre inside the other box is enough here, so a narrow galley can follow a wide one
    // that it sits under to one side.
    if (!(ca > rb.left && ca < rb.right) && !(cb > ra.left && cb < ra.right)) return 0;
    const Line* lastA = galleyLastLine(a);
    if (layout && lastA && strcmp(lastA->currentFont, firstB->font) != 0) return 0;
    if (articles || layout) {
        float allowed = lineQuadHeight(lastA);
        if (firstB->flags & KVN_LINE_DROP_CAP) allowed *= 2.7f;
        if (ra.bottom - rb.top > allowed && !gapBridged(a, b)) return 0;
    }
    if (strict && !galleyIsBody(a) && !galleyIsBody(b)) return 0;
    if (galleyDistanceFar(a, b)) return 0;
    const bool xOverlap =
        (ra.left >= rb.left && ra.left <= rb.right) || (rb.left >= ra.left && rb.left <= ra.right);
    if (!xOverlap) return 1;
    return crossesProtectedZone(a, b) ? 0 : 1;
}

int galleyChainHasCycle(const Galley* galley) {
    if (!galley) return 0;
    const int32_t limit = galleyWalkLimit(galley);
    // A walk longer than the limit also counts as a cycle. That catches a loop further along that
    // never returns to this galley, where comparing with the start would not end.
    int32_t steps = 0;
    for (const Galley* g = galley->chainNext; g; g = g->chainNext) {
        if (g == galley || ++steps > limit) return 1;
    }
    steps = 0;
    for (const Galley* g = galley->chainPrev; g; g = g->chainPrev) {
        if (g == galley || ++steps > limit) return 1;
    }
    return 0;
}

int galleysChainAdjacent(KVNPage* page) {
    if (!page || !page->galleyInfo || !page->doc) return 0;
    GalleyInfo* info = page->galleyInfo;
    if (info->count < 2 || (page->doc->features & KVN_FEATURE_NO_SORTING)) return 0;
    // Links made in one round are seen by the next, so a chain grows along the galley order: B of
    // this round is A of the following one.
    for (int32_t i = 0; i + 1 < info->count; i++) {
        Galley* a = asGalley(info->galleys[i]);
        Galley* b = asGalley(info->galleys[i + 1]);
        if (!a || !b) continue;
        if ((a->item.flags | b->item.flags) & KVN_DITEM_JOINED) continue;
        // Both ends must be free. It also makes the undo below exact: nothing was displaced, so
        // clearing the two pointers restores the former state.
        if (a->chainNext || b->chainPrev) continue;
        if (!galleysShouldChain(a, b)) continue;
        // A chain already under way moves sideways only if B resembles it; a first link has no
        // chain to compare with.
        if (a->chainPrev && galleyRelation(a, b) == KVN_REL_RIGHT && !fitsChainBeside(a, b))
            continue;
        if (pageRuleCrosses(page, &a->item.box, &b->item.box)) continue;
        galleyLink(a, b);
        if (galleyChainHasCycle(a)) {
            a->chainNext = nullptr;
            b->chainPrev = nullptr;
        }
    }
    return 0;
}

int galleysLinkByColumns(KVNPage* page) {
    if (!page || !page->galleyInfo || !page->doc) return 0;
    if (page->doc->features & KVN_FEATURE_NO_SORTING) return 0;
    // Lets gapBridged reuse the line through cur while the candidates below it are tried one after
    // another.
    LineCacheScope lines;
    GalleyInfo* info = page->galleyInfo;
    const int single = pageIsSingleColumn(page);
    // Direct neighbours are linked first, by the looser test, when the page has several columns
    // and article sorting is off. The pass below then extends what is still open.
    if (!single && !(page->doc->features & KVN_FEATURE_ARTICLE_SORTING)) {
        for (int32_t i = 0; i + 1 < info->count; i++) {
            Galley* g = asGalley(info->galleys[i]);
            Galley* next = asGalley(info->galleys[i + 1]);
            // A galley is continued from one galley only.
            if (!g || !next || g->chainNext || next->chainPrev) continue;
            if (!galleysCanLink(g, next, 0)) continue;
            galleyLink(g, next);
            if (galleyChainHasCycle(g)) {
                g->chainNext = nullptr;
                next->chainPrev = nullptr;
            }
        }
    }
    for (int32_t i = 0; i < info->count; i++) {
        Galley* p = asGalley(info->galleys[i]);
        // Galleys that already have a successor are skipped, so links from the first loop are
        // kept.
        if (!p || p->chainNext) continue;
        int32_t n = 0;
        Galley** line = galleysOnVerticalLine(page, p->item.zone,
                                              (p->item.box.left + p->item.box.right) / 2, &n);
        if (!line) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        int32_t at = -1;
        for (int32_t j = 0; j < n && at < 0; j++)
            if (line[j] == p) at = j;
        Galley* cur = p;
        // If the galley is not found on its own line the loop starts at n and does nothing.
        for (int32_t j = at < 0 ? n : at + 1; j < n; j++) {
            Galley* x = line[j];
            // A galley that already continues another ends the search; going on would lead this
            // chain past text belonging to a different one.
            if (x->chainPrev) break;
            if (x == cur || x->item.box.top > cur->item.box.top) continue;
            if (!galleysCanLink(cur, x, !single)) continue;
            // After a step cur may be a galley that already had a successor, which galleyLink
            // displaces. It is kept so that a cycle can be undone with both of its pointers
            // restored.
            Galley* former = cur->chainNext;
            galleyLink(cur, x);
            if (galleyChainHasCycle(cur)) {
                x->chainPrev = nullptr;
                cur->chainNext = former;
                if (former) former->chainPrev = cur;
                break;
            }
            cur = x;
        }
        free(line);
    }
    return 0;
}

int pageLinkSideChains(KVNPage* page) {
    if (!page || !page->galleyInfo || page->galleyInfo->count == 0) return 0;
    if (!pageIsSingleColumn(page)) return 0;
    // The order matters: columns are linked downwards first, then the heads are collected, so that
    // the shapes compared below are those of whole chains.
    if (int rc = galleysLinkByColumns(page)) return rc;
    if (int rc = identifyGalleyChains(page)) return rc;
    GalleyInfo* info = page->galleyInfo;
    const int32_t heads = info->chainHeadCount;
    const int32_t limit = info->count;
    struct ChainShape {
        DPRect box;
        float bottom;  // of the chain's last galley
        Galley* last;
        const char* font;
        float size;
        bool picked;
    };
    // Indexed like chainHeads; entries of null heads keep their zero values and are skipped by the
    // loops.
    std::vector<ChainShape> shapes(size_t(heads > 0 ? heads : 0));
    for (int32_t r = 0; r < heads; r++) {
        Galley* h = asGalley(info->chainHeads[r]);
        if (!h) continue;
        ChainShape& s = shapes[size_t(r)];
        s.box = h->item.box;
        s.last = h;
        int32_t steps = 0;
        for (Galley* g = h->chainNext; g && steps < limit; g = g->chainNext, steps++) {
            // The box grows to the union of the chain while s.last follows its end, so a chain of
            // one galley is its own last.
            rectUnionRaw(&s.box, &s.box, &g->item.box);
            s.last = g;
        }
        s.bottom = s.last->item.box.bottom;
        s.font = galleyChainBaseFont(h, &s.size);
    }
    const float pageRight = page->geometry.cropBox.right;
    for (int32_t r = 0; r < heads; r++) {
        Galley* rh = asGalley(info->chainHeads[r]);
        if (!rh) continue;
        ChainShape& rs = shapes[size_t(r)];
        int32_t best = -1;
        // The search keeps the nearest chain to the right; starting from the crop box's right
        // edge, a gap must be smaller than that value to count.
        float bestGap = pageRight;
        for (int32_t c = 0; c < heads; c++) {
            Galley* ch = asGalley(info->chainHeads[c]);
            if (!ch || c == r || shapes[size_t(c)].picked) continue;
            if ((ch->item.flags & KVN_DITEM_JOINED) || ch->item.zone != rh->item.zone) continue;
            if (ch->chainPrev) continue;
            const ChainShape& cs = shapes[size_t(c)];
            if (compareFontNamesNoSlant(cs.font, rs.font) != 0 || cs.size != rs.size) continue;
            // The widths must differ by less than a tenth of the left chain's: for 200 wide, more
            // than 180 and less than 220.
            if (!(width(rs.box) / 10 > std::fabs(width(cs.box) - width(rs.box)))) continue;
            // The columns must line up within 5 units at the top or at the bottom; one of the two
            // is enough, so columns of unequal length still match.
            if (!(std::fabs(cs.box.top - rs.box.top) < 5 || std::fabs(cs.bottom - rs.bottom) < 5))
                continue;
            const float gap = cs.box.left - rs.box.right;
            if (gap > 0 && gap < bestGap) {
                best = c;
                bestGap = gap;
            }
        }
        if (best < 0) continue;
        Galley* picked = asGalley(info->chainHeads[best]);
        rs.last->chainNext = picked;
        if (galleyChainHasCycle(rs.last)) {
            rs.last->chainNext = nullptr;
            continue;
        }
        shapes[size_t(best)].picked = true;
        info->chainHeads[r] = nullptr;
    }
    return 0;
}

int identifyGalleyChains(KVNPage* page) {
    if (!page || !page->galleyInfo || page->galleyInfo->count == 0) return 0;
    GalleyInfo* info = page->galleyInfo;
    // The marks of an earlier call are cleared first, as written is used below to note which
    // galleys a chain has covered.
    for (int32_t i = 0; i < info->count; i++) info->galleys[i]->written = 0;
    // Room for one head per galley is the upper bound, reached when nothing is linked.
    auto* heads =
        static_cast<DItem**>(kvnMalloc(sizeof(DItem*) * size_t(info->count), "Sorted Galleys"));
    if (!heads) return KVN_FAIL(KVN_ERR_NO_MEMORY, "identifyGalleyChains");
    int32_t n = 0;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        // A galley already reached from an earlier head is not a head itself, even if its own
        // chainPrev is null.
        if (!g || g->chainPrev || g->item.written) continue;
        if (footnoteFirst(g)) continue;
        heads[n++] = &g->item;
        int32_t steps = 0;
        // The walk stops at a galley already marked or after as many steps as there are galleys,
        // so it ends on looped links too.
        for (Galley* c = g; c && !c->item.written && steps < info->count; c = c->chainNext, steps++)
            c->item.written = 1;
    }
    // The old array is freed only once the new one is complete, so a failed allocation leaves the
    // former heads in place. The info then owns the new array.
    free(info->chainHeads);
    info->chainHeads = heads;
    info->chainHeadCount = n;
    return 0;
}
