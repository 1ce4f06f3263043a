// Fake bold text: overprinted copies found and taken out, offset copies put
// back for drawing and writing.
#include "dpd/text/dptlbold.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptljustify.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/io/kvnlog.h"

namespace {

constexpr int32_t kMaxCopies = 99;
constexpr float kSizeTolerance = 0.0005f;
constexpr double kAngleTolerance = 0.1;  // degrees
constexpr float kCell = 24;              // grid cell of the copy search, page units
// An object covering more cells than this is kept in one list that every
// search looks through: a page has few such long runs.
constexpr int64_t kMaxCells = 256;
// What one page's search may look at (candidates and their chars): a page
// made to defeat the grid (thousands of different objects stacked on one
// spot) ends its search with what it found by then instead of running on.
constexpr int64_t kBudget = 10'000'000;

bool live(const DPTextObj* t) { return t && t->chars && t->chars->count > 0; }

DPRect boxOf(const DPVisObj* o) {
    DPRect r = o->bbox;
    rectNormalise(&r);
    return r;
}

bool touches(const DPRect& a, const DPRect& b) {
    return a.left <= b.right && b.left <= a.right && a.bottom <= b.top && b.bottom <= a.top;
}

float overlapArea(const DPRect& a, const DPRect& b) {
    DPRect common;
    return rectIntersect(&common, &a, &b) ? rectArea(&common) : 0;
}

double angleApart(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

// One text object the search knows: the segment of the list it lies in
// (objects of one segment have no other painting between them) and
// whether it is drawn at all.
struct Rec {
    DPTextObj* t;
    int32_t segment;
    bool visible;
};

// The page's text objects by grid cell of their boxes. Boxes only shrink
// while the search runs (chars are taken out), so a record stays listed in
// every cell its box can still reach; pieces split off are added.
class Index {
public:
    std::vector<Rec> recs;

    // Room for n records, so that listing a page's objects grows no table.
    void reserve(size_t n) {
        recs.reserve(n);
        seen_.reserve(n);
        of_.reserve(n);
        cells_.reserve(n);
    }
    int32_t add(DPPage* page, DPTextObj* t, int32_t segment) {
        auto at = int32_t(recs.size());
        recs.push_back({t, segment, !dpVisObjIsHidden(page, t)});
        of_[t] = at;
        seen_.push_back(0);
        DPRect b = boxOf(t);
        // Text placed by a degenerate matrix (a box of NaN) is nowhere: it
        // is no copy of anything.
        if (!placed(b)) return at;
        int64_t x0 = cell(b.left), x1 = cell(b.right), y0 = cell(b.bottom), y1 = cell(b.top);
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCells) {
            wide_.push_back(at);
            return at;
        }
        for (int64_t x = x0; x <= x1; x++)
            for (int64_t y = y0; y <= y1; y++) cells_[key(x, y)].push_back(at);
        return at;
    }
    int32_t find(DPVisObj* o) const {
        auto it = of_.find(o);
        return it == of_.end() ? -1 : it->second;
    }
    // Calls visit(record index) once for each record listed near the box
    // until it answers false or the budget runs out.
    template <typename Visit>
    void near(const DPRect& b, int64_t* budget, Visit visit) {
        if (++stamp_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0);
            stamp_ = 1;
        }
        auto one = [&](int32_t r) {
            if (seen_[size_t(r)] == stamp_) return true;
            seen_[size_t(r)] = stamp_;
            if (--*budget < 0) return false;
            return visit(r);
        };
        if (!placed(b)) return;
        for (int32_t r : wide_)
            if (!one(r)) return;
        int64_t x0 = cell(b.left), x1 = cell(b.right), y0 = cell(b.bottom), y1 = cell(b.top);
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCells) {
            // A box this large asks about every record.
            for (int32_t r = 0; r < int32_t(recs.size()); r++)
                if (!one(r)) return;
            return;
        }
        for (int64_t x = x0; x <= x1; x++)
            for (int64_t y = y0; y <= y1; y++) {
                auto it = cells_.find(key(x, y));
                if (it == cells_.end()) continue;
                for (int32_t r : it->second)
                    if (!one(r)) return;
            }
    }

private:
    std::unordered_map<uint64_t, std::vector<int32_t>> cells_;
    std::unordered_map<const DPVisObj*, int32_t> of_;
    std::vector<int32_t> wide_;
    std::vector<uint32_t> seen_;
    uint32_t stamp_ = 0;

    static bool placed(const DPRect& b) {
        return std::isfinite(b.left) && std::isfinite(b.right) && std::isfinite(b.bottom) &&
               std::isfinite(b.top);
    }
    static int64_t cell(float v) {
        // Coordinates far off any page fall into the outermost cells.
        double c = std::floor(double(std::clamp(v, -1e7f, 1e7f)) / double(kCell));
        return int64_t(c);
    }
    static uint64_t key(int64_t x, int64_t y) {
        return (uint64_t(uint32_t(int32_t(x))) << 32) | uint32_t(int32_t(y));
    }
};

// The quads of an object's chars by entry index (skip-marked entries have
// none), from its chars laid out one by one in the scratch arena.
struct CharQuads {
    std::vector<int32_t> entry;
    std::vector<DPQuad> quad;
};

bool charQuads(KVNChain* scratch, DPTextObj* t, CharQuads* out, int64_t* budget) {
    out->entry.clear();
    out->quad.clear();
    int32_t n = 0;
    DPTextObj** parts = dpTextExplode(scratch, t, &n);
    if (!parts) return n == 0 && kvnErrorCode() == 0;
    KVN_ON_EXIT { free(parts); };
    *budget -= n;
    const CharString* cs = t->chars;
    int32_t k = 0;
    for (uint64_t i = 0; i < cs->count && k < n; i++) {
        if (dpTextCharIsSkipped(&cs->chars[i])) continue;
        out->entry.push_back(int32_t(i));
        out->quad.push_back(parts[k++]->quad);
    }
    return true;
}

// The two char quads stand at one angle and, turned upright together, the
// copy's box lies more than 75 % within the kept char's.
bool coversChar(const DPQuad& kept, const DPQuad& copy) {
    double angle = quadAngle(&kept);
    if (angleApart(angle, quadAngle(&copy)) > kAngleTolerance) return false;
    DPPoint centre;
    quadCentre(&centre, &kept);
    DPQuad a = kept, b = copy;
    dpQuadRotate(&a, -angle, centre.x, centre.y);
    dpQuadRotate(&b, -angle, centre.x, centre.y);
    DPRect ka, kb;
    quadBounds(&ka, &a);
    quadBounds(&kb, &b);
    rectNormalise(&ka);
    rectNormalise(&kb);
    float area = rectArea(&kb);
    return area > 0 && overlapArea(ka, kb) > 0.75f * area;
}

bool sameLook(DPTextObj* e, DPTextObj* c) {
    return c->font == e->font && std::fabs(c->textSize - e->textSize) <= kSizeTolerance &&
           (c->renderMode & 0x0f) == (e->renderMode & 0x0f) &&
           dpColourCompare(c->fill, e->fill) == 0 && dpColourCompare(c->stroke, e->stroke) == 0;
}

// One page's search.
struct Detect {
    explicit Detect(DPPage* p) : page(p) {}
    DPPage* page;
    Index index;
    KVNChain* scratch = nullptr;
    int64_t budget = kBudget;
    std::vector<DPTextObj*> emptied;

    // Every text object of the list with the segment it lies in: the count
    // of painting objects other than text met before it.
    void collect() {
        std::vector<std::pair<DPTextObj*, int32_t>> found;
        int32_t segment = 0;
        int status = 0;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
            if (DPTextObj* t = dpVisObjAsText(o)) {
                found.push_back({t, segment});
            } else if (dpVisObjIsMarking(o)) {
                segment++;
            }
        }
        index.reserve(found.size());
        for (const auto& [t, at] : found) index.add(page, t, at);
    }

    // Another object's box covers more than 90 % of E's.
    bool overprinted(int32_t e) {
        DPTextObj* t = index.recs[size_t(e)].t;
        DPRect b = boxOf(t);
        float area = rectArea(&b);
        if (!(area > 0)) return false;
        bool found = false;
        index.near(b, &budget, [&](int32_t r) {
            DPTextObj* c = index.recs[size_t(r)].t;
            if (r == e || !live(c)) return true;
            found = overlapArea(b, boxOf(c)) > 0.9f * area;
            return !found;
        });
        return found;
    }

    // The copies of E's char `o`: (record, entry index) pairs, at most 99.
    std::vector<std::pair<int32_t, int32_t>> copiesOf(
        int32_t e, const DPQuad& quad, int code, std::unordered_map<int32_t, CharQuads>* cache) {
        std::vector<std::pair<int32_t, int32_t>> found;
        const Rec& er = index.recs[size_t(e)];
        DPRect ebox = boxOf(er.t), charBox;
        quadBounds(&charBox, &quad);
        rectNormalise(&charBox);
        index.near(charBox, &budget, [&](int32_t r) {
            const Rec& cr = index.recs[size_t(r)];
            DPTextObj* c = cr.t;
            if (r == e || !live(c) || !cr.visible || cr.segment != er.segment ||
                !touches(ebox, boxOf(c)) || !sameLook(er.t, c))
                return true;
            const CharString* cs = c->chars;
            budget -= int64_t(cs->count);
            bool has = false;
            for (uint64_t i = 0; i < cs->count && !has; i++) has = cs->chars[i].code == code;
            if (!has) return true;
            auto it = cache->find(r);
            if (it == cache->end()) {
                it = cache->emplace(r, CharQuads{}).first;
                if (!charQuads(scratch, c, &it->second, &budget))
                    kvnErrorTolerate("a copy whose chars cannot be laid out is no copy");
            }
            const CharQuads& q = it->second;
            for (size_t j = 0; j < q.entry.size() && found.size() < size_t(kMaxCopies); j++)
                if (cs->chars[q.entry[j]].code == code && coversChar(quad, q.quad[j]))
                    found.push_back({r, q.entry[j]});
            return found.size() < size_t(kMaxCopies) && budget > 0;
        });
        return found;
    }

    // Takes the copies' chars out, the highest index of each copy first; a
    // piece a copy splits into is searched as a copy in its turn. 0 or the
    // error code.
    int removeCopies(std::vector<std::pair<int32_t, int32_t>>& copies) {
        std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        });
        for (const auto& [r, at] : copies) {
            Rec rec = index.recs[size_t(r)];
            DPVisObj* after = rec.t->next;
            if (int rc = dpTextRemoveCharAt(page, rec.t, at, nullptr, nullptr)) return rc;
            if (rec.t->next != after)
                if (DPTextObj* piece = dpVisObjAsText(rec.t->next))
                    index.add(page, piece, rec.segment);
            if (!live(rec.t)) emptied.push_back(rec.t);
        }
        return 0;
    }

    // E's char `o` becomes an object of its own with the fake-bold mark; the
    // answer is that object (the walk goes on after it), none on failure.
    DPTextObj* standAlone(int32_t e, int32_t o) {
        Rec rec = index.recs[size_t(e)];
        DPTextObj* t = rec.t;
        CharString* cs = t->chars;
        for (uint64_t i = 0; i < cs->count; i++) cs->chars[i].extra = 0;
        cs->chars[o].extra = 1;
        DPTextObj* kept = t;
        if (o > 0) {
            if (dpTextSplitAt(page, t, o)) return nullptr;
            kept = dpVisObjAsText(t->next);
            if (!kept) return nullptr;
            index.add(page, kept, rec.segment);
        }
        if (kept->chars->count > 1) {
            if (dpTextSplitAt(page, kept, 1)) return nullptr;
            if (DPTextObj* rest = dpVisObjAsText(kept->next)) index.add(page, rest, rec.segment);
        }
        dpTextSetFakeBold(kept, DP_FAKE_BOLD);
        return kept;
    }

    // Examines E; the object after which the walk goes on, none on failure
    // (*marked set when a char was marked).
    DPVisObj* examine(int32_t e, bool* marked) {
        DPTextObj* t = index.recs[size_t(e)].t;
        *marked = false;
        if (!overprinted(e)) return t;
        DPRect b = boxOf(t), pageBox = page->cropBox;
        rectNormalise(&pageBox);
        if (!rectWithinX(&b, &pageBox)) return t;
        // Most pages have no overprinted text: the scratch arena is made for
        // the first that has.
        if (!scratch && !(scratch = kvnChainCreate(32768))) return nullptr;
        kvnChainReset(scratch);
        CharQuads own;
        if (!charQuads(scratch, t, &own, &budget)) return nullptr;
        std::unordered_map<int32_t, CharQuads> cache;
        for (size_t k = 0; k < own.entry.size() && budget > 0; k++) {
            const int32_t o = own.entry[k];
            auto copies = copiesOf(e, own.quad[k], t->chars->chars[o].code, &cache);
            if (copies.empty()) continue;
            if (removeCopies(copies)) return nullptr;
            DPTextObj* kept = standAlone(e, o);
            if (kept) *marked = true;
            return kept;
        }
        return t;
    }
};

}  // namespace

int dpPageDetectBoldText(DPPage* page) {
    if (!page || !dpGetDetectBold()) return 0;
    Detect d(page);
    d.collect();
    if (d.index.recs.size() < 2) return 0;
    KVN_ON_EXIT { kvnChainDestroy(d.scratch, __FILE__, __LINE__); };
    KVNProgress* progress = dpGetProgress();
    int found = 0, rc = 0;
    int32_t walked = 0;
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o && d.budget > 0;
         o = dpVisObjWalkNext(o)) {
        const int32_t e = d.index.find(o);
        if (e < 0 || !live(d.index.recs[size_t(e)].t) || !d.index.recs[size_t(e)].visible) continue;
        if (++walked > 1000 && walked % 10 == 0) {
            kvnProgressMessage(progress, 0, "Detecting bold text...%d", int(walked));
            if (kvnProgressCancelled(progress)) {
                rc = kvnErrorOr(KVN_ERR_CANCEL);
                break;
            }
        }
        bool marked = false;
        DPVisObj* next = d.examine(e, &marked);
        if (!next) {
            rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            break;
        }
        found |= marked;
        o = next;
    }
    if (d.budget <= 0)
        kvnDebug(__FILE__, __LINE__, "bold detection of page %d stopped at its work limit",
                 int(page->pageNum + 1));
    // Copies emptied go; what other text was empty before stays as it was.
    for (DPTextObj* t : d.emptied)
        if (!live(t)) dpVisListRemove(page, t);
    // A cancel keeps what was marked, and the answer says so.
    if (rc == KVN_ERR_CANCEL && found) return 1;
    return rc ? -rc : found;
}

DPVisObj* dpTextAddOffsetCopy(DPPage* page, DPVisObj* text, const DPMatrix* inverse,
                              float distance) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!page || !live(t) || !inverse) return nullptr;
    // The first glyph's start moved along the text's own x axis by the
    // distance taken into text space.
    const CharStringEntry& head = t->chars->chars[0];
    float tx = 0, ty = 0, x = 0, y = 0;
    dpMatrixTransformXY(&tx, &ty, inverse, head.x0, head.y0);
    dpMatrixTransformXY(&x, &y, &t->textMatrix, tx + dpTextFromPageDistance(t, distance), ty);
    const float dx = x - head.x0, dy = y - head.y0;
    DPTextObj* c = dpVisObjAsText(dpTextCopy(t, page));
    if (!c || c == t) return nullptr;
    for (uint64_t i = 0; i < c->chars->count; i++) {
        CharStringEntry& e = c->chars->chars[i];
        if (dpTextCharIsSkipped(&e)) continue;
        e.x0 += dx, e.y0 += dy, e.x1 += dx, e.y1 += dy;
    }
    // The whole matrix moves, rise and all, so the copy stands where the
    // char does, only shifted.
    c->textMatrix.e += dx;
    c->textMatrix.f += dy;
    quadMove(&c->quad, dx, dy);
    quadMove(&c->firstPartQuad, dx, dy);
    quadBounds(&c->bbox, &c->quad);
    // A copy draws the glyph and nothing more: no paragraph, break, line or
    // decoration mark of its char is drawn or written twice.
    c->fakeBold = DP_FAKE_BOLD_COPY;
    c->textFlags = uint16_t(c->textFlags & (DP_TEXT_IS_UNICODE | DP_TEXT_HIDDEN));
    c->decoration = nullptr;
    c->lineBreaks = 0;
    c->para = nullptr;
    c->marks = uint8_t(c->marks & DP_VIS_MARK_KEEP);
    dpVisListInsertAfter(page, t, c);
    return c;
}

void dpPageClearFakeBold(DPPage* page) {
    if (!page || !page->parsed) return;
    int status = 0;
    std::vector<DPVisObj*> copies;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
        if (DPTextObj* t = dpVisObjAsText(o); t && t->fakeBold == DP_FAKE_BOLD_COPY)
            copies.push_back(o);
    for (DPVisObj* o : copies) dpVisListRemove(page, o);
}

int dpPageApplyFakeBold(DPPage* page) {
    if (!page || !page->parsed) return 0;
    dpPageClearFakeBold(page);
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        // A placeholder space the editor put in draws nothing and is
        // written as a mark: copies of it would only write that mark again.
        if (!live(t) || t->fakeBold != DP_FAKE_BOLD || dpFontIsUnicode(t->font) ||
            t->chars->chars[0].code == DP_TEXT_SYNTHETIC_SPACE)
            continue;
        DPMatrix inverse;
        if (calcInverseMatrix(&inverse, &t->textMatrix)) {
            kvnErrorTolerate("a char with a degenerate matrix is drawn without its bold copies");
            continue;
        }
        const float d = dpTextGetFontSize(t) / 50;
        DPVisObj* first = dpTextAddOffsetCopy(page, t, &inverse, d);
        DPVisObj* second = first ? dpTextAddOffsetCopy(page, t, &inverse, -d) : nullptr;
        if (!second) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The walk goes on after the copies: the first (+d) follows the
        // second (-d), both inserted right after the char.
        o = first;
    }
    return 0;
}
