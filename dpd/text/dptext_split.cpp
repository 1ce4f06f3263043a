// Text objects at other grains: one object per character, pieces split at an
// index, at break marks, at white space or at a region's edges, and runs of
// objects that continue each other merged back after parsing.
#include "dpd/text/dptext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptextcluster.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

constexpr float kTolerance = 5e-4f;

DPPoint startOf(const CharStringEntry& e) { return {e.x0, e.y0}; }
DPPoint endOf(const CharStringEntry& e) { return {e.x1, e.y1}; }

void movePoint(DPPoint* p, float dx, float dy) { p->x += dx, p->y += dy; }

// A copy of the record in the arena with a fresh id, outside any list, that
// shares no owned block with its source: no parts, no clusters, and its own
// decoration record or none.
DPTextObj* copyRecord(KVNChain* arena, const DPTextObj* src) {
    auto* c =
        static_cast<DPTextObj*>(arena ? kvnChainAllocX(arena, sizeof(DPTextObj), __FILE__, __LINE__)
                                      : kvnMalloc(sizeof(DPTextObj), "dpTextCopy"));
    if (!c) return nullptr;
    memcpy(static_cast<void*>(c), src, sizeof(DPTextObj));
    c->id = dpNextVisualId();
    c->next = c->prev = c->parent = nullptr;
    c->parentStamp = 0;
    c->nextPart = nullptr;
    c->clusters = nullptr;
    if (dpTextAdoptColours(c, arena) != 0) {
        if (!arena) free(c);
        return nullptr;
    }
    if (c->decoration && dpTextCopyDecoration(c, arena) != 0) {
        c->decoration = nullptr;
        kvnErrorTolerate("a copy whose decoration cannot be copied is drawn without it");
    }
    return c;
}

// The object's entries [from, to) as a new run in the arena.
CharString* charsRange(KVNChain* arena, const CharString* cs, uint64_t from, uint64_t to) {
    uint64_t n = to > from ? to - from : 0;
    CharString* out = csalloc(n, arena);
    if (!out) return nullptr;
    if (n) cscpychars(out->chars, cs->chars + from, n);
    out->count = n;
    return out;
}

// After `first` kept entries [0, index) and `second` took the rest: the first
// quad's end corners move back to its new last character, the second's start
// corners forward to its first; translations follow the first characters.
void placePieces(DPTextObj* first, DPTextObj* second, const CharStringEntry& oldLast) {
    const CharString* a = first->chars;
    const CharString* b = second->chars;
    if (a && a->count) {
        DPPoint was = endOf(oldLast), now = endOf(a->chars[a->count - 1]);
        float dx = now.x - was.x, dy = now.y - was.y;
        movePoint(&first->quad.p2, dx, dy);
        movePoint(&first->quad.p3, dx, dy);
        quadBounds(&first->bbox, &first->quad);
        first->textMatrix.e = a->chars[0].x0;
        first->textMatrix.f = a->chars[0].y0;
    }
    if (b && b->count && a && a->count) {
        float dx = b->chars[0].x0 - a->chars[0].x0, dy = b->chars[0].y0 - a->chars[0].y0;
        movePoint(&second->quad.p0, dx, dy);
        movePoint(&second->quad.p1, dx, dy);
        quadBounds(&second->bbox, &second->quad);
        second->textMatrix.e = b->chars[0].x0;
        second->textMatrix.f = b->chars[0].y0;
    }
    first->firstPartQuad = first->quad;
    second->firstPartQuad = second->quad;
}

// The second piece of a split at `index` (entries from index, past a break
// mark there), made in the arena; the object keeps the first `index`
// entries. None when memory runs out (the object is then unchanged).
DPTextObj* cutAt(KVNChain* arena, DPTextObj* t, int32_t index) {
    CharString* cs = t->chars;
    uint64_t from = uint64_t(index) + (cs->chars[index].code == DP_TEXT_BREAK_MARK ? 1 : 0);
    DPTextObj* copy = copyRecord(arena, t);
    if (!copy) return nullptr;
    copy->chars = charsRange(arena, cs, from, cs->count);
    if (!copy->chars) return nullptr;
    CharStringEntry oldLast = cs->chars[cs->count - 1];
    cs->count = uint64_t(index);
    t->nextPart = nullptr;
    // Marks and line breaks stand before the object's first character.
    copy->textFlags = uint16_t(copy->textFlags & (DP_TEXT_IS_UNICODE | DP_TEXT_LAYOUT_MARK));
    copy->lineBreaks = 0;
    placePieces(t, copy, oldLast);
    return copy;
}

// The Unicode value of entry i as the split and space tests read it: codes
// below 32 and the synthetic space read as 32.
int unicodeAt(const DPTextObj* t, uint64_t i) {
    int code = t->chars->chars[i].code;
    if (code == DP_TEXT_SYNTHETIC_SPACE) return 32;
    bool unicode = ((t->textFlags & DP_TEXT_IS_UNICODE) && !dpFontIsUnicode(t->font)) || !t->font ||
                   dpFontIsUnicode(t->font);
    int u = unicode ? code : dpFontCodeToUnicode(t->font, code);
    return u < 32 ? 32 : u;
}

bool isWhite(int u) { return icisspace(ichar(u)) != 0; }

// Splits at each index (ascending, each inside the object), last first so
// that every entry is copied once; the pieces follow the object in order.
int splitAtIndices(DPPage* page, DPTextObj* t, const std::vector<int32_t>& at) {
    for (auto it = at.rbegin(); it != at.rend(); ++it)
        if (int rc = dpTextSplitAt(page, t, *it)) return rc;
    return 0;
}

bool inRect(const DPRect* r, float x, float y) {
    return x >= std::min(r->left, r->right) && x <= std::max(r->left, r->right) &&
           y >= std::min(r->top, r->bottom) && y <= std::max(r->top, r->bottom);
}

}  // namespace

// ---------------------------------------------------------------------------
// Explosion

namespace {

// The object's chars as objects of their own, one record each; with
// `reuse` the object's own record becomes the first char's (the others are
// made first, from it as it was), so that a word broken into chars leaves no
// record behind. See dpTextExplode.
DPTextObj** explodeRecords(KVNChain* arena, DPVisObj* text, int32_t* count, bool reuse) {
    if (count) *count = 0;
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !t->chars) return nullptr;
    const CharString* cs = t->chars;
    uint64_t n = 0;
    for (uint64_t i = 0; i < cs->count; i++)
        if (!dpTextCharIsSkipped(&cs->chars[i])) n++;
    if (n == 0 || n > uint64_t(INT32_MAX)) return nullptr;
    auto** out = static_cast<DPTextObj**>(kvnMalloc(n * sizeof(DPTextObj*), "dpTextExplode"));
    if (!out) return nullptr;

    // The copies start without marks; the first gets them back.
    uint16_t flags = t->textFlags;
    uint8_t breaks = t->lineBreaks;
    t->textFlags = 0;
    t->lineBreaks = 0;
    KVN_ON_EXIT {
        t->textFlags = flags;
        t->lineBreaks = breaks;
    };

    float riseShift = 0;
    if (std::fabs(t->rise) >= kTolerance && t->fontSize != 0)
        riseShift = t->rise / t->fontSize * t->textSize;
    const float rise = t->fontSize != 0 ? t->rise / t->fontSize : t->rise;
    const DPMatrix matrix = t->textMatrix;
    double angle = dpMatrixGetAngle(&t->textMatrix);
    float up[2] = {float(-std::sin(angle)), float(std::cos(angle))};

    // The record of one char: its own properties, its one entry, its place.
    auto setUp = [&](DPTextObj* c, const CharStringEntry& e) {
        CharString* one = csalloc(1, arena);
        if (!one) return false;
        if (c->props.type == DP_DICT && c->props.u.dict) {
            DPDict* own = dpDictCopy(c->props.u.dict);
            if (!own) return false;
            c->props.u.dict = own;
        }
        one->chars[0] = e;
        one->count = 1;
        c->chars = one;
        if (riseShift != 0) c->rise = rise;
        // The translation is the character's start; the positions are then
        // computed again from it, and any offset the computation adds
        // (rise, vertical origin) is taken back out so the start stays put.
        DPMatrix m = matrix;
        m.e = e.x0 - riseShift * up[0];
        m.f = e.y0 - riseShift * up[1];
        DPMatrix run = m;
        dpTextComputeCharPositions(c, &run);
        float dx = e.x0 - one->chars[0].x0, dy = e.y0 - one->chars[0].y0;
        if (dx != 0 || dy != 0) {
            m.e += dx, m.f += dy;
            run = m;
            dpTextComputeCharPositions(c, &run);
        }
        c->textMatrix = m;
        c->firstPartQuad = c->quad;
        return true;
    };

    uint64_t made = 0;
    const CharStringEntry* first = nullptr;
    for (uint64_t i = 0; i < cs->count; i++) {
        const CharStringEntry& e = cs->chars[i];
        if (dpTextCharIsSkipped(&e)) continue;
        if (reuse && !made) {
            // Numbered in its turn, laid out once the others are made.
            t->id = dpNextVisualId();
            first = &e;
            out[made++] = t;
            continue;
        }
        DPTextObj* c = copyRecord(arena, t);
        if (!c || !setUp(c, e)) {
            free(out);
            return nullptr;
        }
        out[made++] = c;
    }
    if (first) {
        t->parentStamp = 0;
        if (!setUp(t, *first)) {
            free(out);
            return nullptr;
        }
    }
    out[0]->textFlags = flags;
    out[0]->lineBreaks = breaks;
    if (count) *count = int32_t(made);
    return out;
}

}  // namespace

DPTextObj** dpTextExplode(KVNChain* arena, DPVisObj* text, int32_t* count) {
    return explodeRecords(arena, text, count, false);
}

int32_t dpPageExplodeText(DPPage* page, DPVisObj* text, KVNBuff* chars) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!page || !t || !t->chars || t->chars->count == 0) return -1;
    int32_t super = dpVisObjGetIntPropDef(text, "SuperScript", 0);
    int32_t n = 0;
    // A listed word without parts of its own becomes its first char, in its
    // place: the page keeps no dead record per word.
    const bool reuse = text->prev && !t->nextPart && !t->clusters && !dpVisObjIsClipPath(text) &&
                       !(page->doc && page->doc->caret == text);
    DPTextObj** parts = explodeRecords(page->objectArena, text, &n, reuse);
    if (!parts) return n == 0 && kvnErrorCode() == 0 ? 0 : -1;
    KVN_ON_EXIT { free(parts); };
    const int32_t from = reuse ? 1 : 0;
    for (int32_t i = from; i + 1 < n; i++) {
        parts[i]->next = parts[i + 1];
        parts[i + 1]->prev = parts[i];
    }
    if (from < n) dpVisListInsertRunAfter(page, text, parts[from], parts[n - 1]);
    if (!reuse) dpVisListRemove(page, text);
    for (int32_t i = 0; i < n; i++) {
        if (chars && kvnBufferAddPtr(chars, parts[i])) return -1;
        if (super && dpVisObjSetIntProp(page->doc, parts[i], "SuperScript", super)) return -1;
    }
    return n;
}

int dpTextGetCharQuad(DPQuad* quad, DPVisObj* text, int32_t index) {
    if (!quad || index < 0 || index >= dpTextGetNumChars(text)) return 0;
    KVNChain* scratch = kvnChainCreate(32768);
    if (!scratch) return 0;
    KVN_ON_EXIT { kvnChainDestroy(scratch, __FILE__, __LINE__); };
    int32_t n = 0;
    DPTextObj** parts = dpTextExplode(scratch, text, &n);
    if (!parts) return 0;
    int found = 0;
    if (index < n) {
        *quad = DPQuad{};
        *quad = parts[index]->quad;
        found = 1;
    }
    free(parts);
    return found;
}

// ---------------------------------------------------------------------------
// Splitting in the display list

int dpTextSplitAt(DPPage* page, DPVisObj* text, int32_t index) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!page || !t) return 0;
    if (index <= 0 || index >= dpTextGetNumChars(text)) {
        kvnDebug(__FILE__, __LINE__, "*** Bogus split text?");
        return 0;
    }
    DPTextObj* copy = cutAt(page->objectArena, t, index);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpVisListInsertAfter(page, text, copy);
    return 0;
}

int dpPageSplitTextAtMarks(DPPage* page) {
    // Called while the page is being parsed: the list as it stands.
    std::vector<int32_t> at;
    for (DPVisObj* o = page ? page->listRoot.next : nullptr; o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        if (!t || !t->chars) continue;
        CharString* cs = t->chars;
        // Each piece is cut at its first break mark, and the piece after the
        // mark examined in its turn; a mark that stands first or last in its
        // piece is spent instead, and ends the cutting of this object. The
        // cuts are found first and made last first (every entry copied once:
        // cutting piece after piece copied the rest of the object each time).
        at.clear();
        for (uint64_t i = 0, start = 0; i < cs->count; i++) {
            if (cs->chars[i].code != DP_TEXT_BREAK_MARK) continue;
            if (i == start || i + 1 == cs->count) {
                cs->chars[i].code = DP_TEXT_SPENT_BREAK;
                break;
            }
            at.push_back(int32_t(i));
            start = i + 1;
        }
        if (int rc = splitAtIndices(page, t, at)) return rc;
        // The pieces follow the object and are examined no further.
        for (size_t k = 0; k < at.size() && o->next; k++) o = o->next;
    }
    return 0;
}

int dpPageSplitTextAtSpaces(DPPage* page) {
    // Called while the page is being parsed: the list as it stands.
    for (DPVisObj* o = page ? page->listRoot.next : nullptr; o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        if (!t || !t->chars) continue;
        uint64_t i = 0;
        while (i < t->chars->count && isWhite(unicodeAt(t, i))) i++;
        if (i > 0 && i < t->chars->count)
            if (dpTextSplitAt(page, o, int32_t(i))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

int dpTextSplitAtSpaces(DPPage* page, DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!page || !t || !t->chars) return 0;
    std::vector<int32_t> at;
    for (uint64_t i = 1; i + 1 < t->chars->count; i++)
        if (unicodeAt(t, i) <= 32) at.push_back(int32_t(i));
    return splitAtIndices(page, t, at);
}

int dpTextRemoveCharAt(DPPage* page, DPVisObj* text, int32_t index, DPVisObj** at,
                       int32_t* atIndex) {
    DPTextObj* t = dpVisObjAsText(text);
    int32_t n = dpTextGetNumChars(text);
    if (!t || index < 0 || index >= n) return 0;
    CharString* cs = t->chars;
    if (n == 1) {
        cs->count = 0;
        return 0;
    }
    if (index == 0) {
        float dx = cs->chars[1].x0 - cs->chars[0].x0, dy = cs->chars[1].y0 - cs->chars[0].y0;
        memmove(cs->chars, cs->chars + 1, size_t(n - 1) * sizeof(CharStringEntry));
        cs->count--;
        movePoint(&t->quad.p0, dx, dy);
        movePoint(&t->quad.p1, dx, dy);
        t->textMatrix.e += dx, t->textMatrix.f += dy;
        quadBounds(&t->bbox, &t->quad);
        return 0;
    }
    if (index == n - 1) {
        float dx = cs->chars[n - 2].x1 - cs->chars[n - 1].x1;
        float dy = cs->chars[n - 2].y1 - cs->chars[n - 1].y1;
        cs->count--;
        movePoint(&t->quad.p2, dx, dy);
        movePoint(&t->quad.p3, dx, dy);
        quadBounds(&t->bbox, &t->quad);
        return 0;
    }
    if (!page) return 0;
    if (int rc = dpTextSplitAt(page, text, index)) return rc;
    DPVisObj* second = text->next;
    // A break mark at the split was dropped by the split itself.
    bool dropped = cs->count == uint64_t(index) && dpTextGetNumChars(second) == n - index - 1;
    if (!dropped) dpTextRemoveCharAt(page, second, 0, nullptr, nullptr);
    if (at && atIndex && *at == text && *atIndex > index) {
        *at = second;
        *atIndex -= index + 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Virtual split into parts

int dpTextSplitAtRegionEdge(KVNChain* arena, DPVisObj* text, const DPRect* region) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !region) return 0;
    for (DPTextObj* part = t; part; part = part->nextPart) {
        CharString* cs = part->chars;
        if (!cs || cs->count <= 1) break;
        for (uint64_t i = 0; i < cs->count; i++) {
            const CharStringEntry& e = cs->chars[i];
            if (!inRect(region, (e.x0 + e.x1) / 2, e.y1)) continue;
            if (i == 0) break;
            DPTextObj* rest = copyRecord(arena, part);
            if (!rest) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            uint64_t from = i + (e.code == DP_TEXT_BREAK_MARK ? 1 : 0);
            rest->chars = charsRange(arena, cs, from, cs->count);
            if (!rest->chars) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            CharStringEntry oldLast = cs->chars[cs->count - 1];
            cs->count = i;  // the part keeps what lies before the edge
            rest->splitOffset = int32_t(from) + part->splitOffset;
            rest->nextPart = part->nextPart;
            part->nextPart = rest;
            placePieces(part, rest, oldLast);
            break;
        }
    }
    return 0;
}

int dpTextSplitAtRegion(DPPage* page, DPVisObj* text, const DPRect* region) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!page || !t || !region) return 0;
    DPRect box = t->bbox;
    DPQuad quad = t->quad;
    uint64_t count = t->chars ? t->chars->count : 0;
    if (int rc = dpTextSplitAtRegionEdge(page->objectArena, text, region)) return rc;
    DPRect right = *region;
    right.left = std::max(region->left, region->right);
    right.right = std::max(box.left, box.right);
    if (right.right > right.left)
        if (int rc = dpTextSplitAtRegionEdge(page->objectArena, text, &right)) return rc;
    if (t->chars) t->chars->count = count;
    t->bbox = box;
    t->quad = quad;
    return 0;
}

int32_t dpTextGetNumSplitParts(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    int32_t n = 1;
    for (DPTextObj* p = t->nextPart; p; p = p->nextPart) n++;
    return n;
}

DPVisObj* dpTextGetSplitPart(DPVisObj* text, int32_t n) {
    DPTextObj* p = dpVisObjAsText(text);
    for (; p && n > 0; n--) p = p->nextPart;
    return n == 0 ? p : nullptr;
}

int32_t dpTextGetSplitOffsets(DPVisObj* text, int32_t* offsets, int32_t n) {
    int32_t k = 0;
    for (DPTextObj* p = dpVisObjAsText(text); p && offsets && k < n; p = p->nextPart)
        offsets[k++] = p->splitOffset;
    return k;
}

const DPQuad* dpTextGetSplitPartQuad(DPVisObj* text, int32_t n) {
    static const DPQuad none{};
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return &none;
    if (n == 0) return t->nextPart ? &t->firstPartQuad : &t->quad;
    DPTextObj* p = dpVisObjAsText(dpTextGetSplitPart(text, n));
    return p ? &p->quad : &none;
}

CharString* dpTextGetSplitPartChars(DPVisObj* text, int32_t n) {
    DPTextObj* t = dpVisObjAsText(text);
    DPTextObj* p = dpVisObjAsText(dpTextGetSplitPart(text, n));
    if (!t || !p || !t->chars) return nullptr;
    uint64_t total = t->chars->count;
    uint64_t from = uint64_t(std::max(p->splitOffset, 0));
    uint64_t to = p->nextPart ? uint64_t(std::max(p->nextPart->splitOffset, 0)) : total;
    to = std::min(to, total);
    if (from >= to) {
        kvnErrorClear();  // an empty part is an answer, not a failure
        return nullptr;
    }
    return charsRange(nullptr, t->chars, from, to);
}

int dpTextJoinSplitParts(KVNChain* arena, DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    uint64_t total = 0;
    for (DPTextObj* p = t; p; p = p->nextPart) {
        p->splitOffset = int32_t(std::min<uint64_t>(total, INT32_MAX));
        total += p->chars ? p->chars->count : 0;
    }
    CharString* all = csalloc(total, arena);
    if (!all) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    t->firstPartQuad = t->quad;
    DPQuad quad = t->quad;
    for (DPTextObj* p = t; p; p = p->nextPart) {
        if (p->chars && p->chars->count) {
            cscpychars(all->chars + all->count, p->chars->chars, p->chars->count);
            all->count += p->chars->count;
        }
        if (p != t) quadUnion(&quad, &quad, &p->quad);
    }
    t->chars = all;
    t->quad = quad;
    quadBounds(&t->bbox, &t->quad);
    t->nextPart = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Copies and measures

DPVisObj* dpTextCopy(DPVisObj* text, DPPage* page) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !page) return text;
    DPTextObj* c = copyRecord(page->objectArena, t);
    if (!c) return text;
    if (t->chars && !(c->chars = csdup(t->chars, page->objectArena))) return text;
    return c;
}

float dpTextGetGapTo(DPVisObj* first, DPVisObj* second) {
    DPTextObj* a = dpVisObjAsText(first);
    DPTextObj* b = dpVisObjAsText(second);
    if (!a || !b || !a->chars || !b->chars || !a->chars->count || !b->chars->count) return 0;
    DPPoint e = endOf(a->chars->chars[a->chars->count - 1]), s = startOf(b->chars->chars[0]);
    return pointDistance(&e, &s);
}

float dpTextGetModalCharGap(DPVisObj** words, int32_t count) {
    std::vector<float> gaps;
    const CharStringEntry* last = nullptr;
    for (int32_t w = 0; words && w < count; w++) {
        DPTextObj* t = dpVisObjAsText(words[w]);
        for (uint64_t i = 0; t && t->chars && i < t->chars->count; i++) {
            const CharStringEntry& e = t->chars->chars[i];
            if (last) gaps.push_back(pointDistance(last->x1, last->y1, e.x0, e.y0));
            last = &e;
        }
    }
    // Samples within 0.3 of a bucket's first value count as one value.
    std::vector<std::pair<float, int>> buckets;
    for (float g : gaps) {
        auto it = std::find_if(buckets.begin(), buckets.end(),
                               [g](const auto& b) { return std::fabs(b.first - g) <= 0.3f; });
        if (it == buckets.end())
            buckets.push_back({g, 1});
        else
            it->second++;
    }
    float best = 0;
    int most = 1;
    for (const auto& b : buckets)
        if (b.second > most) best = b.first, most = b.second;
    return best;
}

int dpTextCompareLine(DPVisObj* first, DPVisObj* second, int mode, float* gapOut) {
    if (gapOut) *gapOut = 0;
    DPTextObj* a = dpVisObjAsText(first);
    DPTextObj* b = dpVisObjAsText(second);
    if (!a || !b) return 0;
    DPQuad both;
    if (!quadUnion(&both, &a->quad, &b->quad)) return 0;
    double angle = quadAngle(&a->quad);
    DPQuad f = a->quad, s = b->quad;
    dpQuadRotate(&f, -angle, 0, 0);
    dpQuadRotate(&s, -angle, 0, 0);
    float gap = 0;
    bool ok = false;
    switch (mode) {
    case 0: {
        gap = s.p1.x - f.p2.x;
        float diff = std::fabs(f.p3.y - s.p3.y);
        ok = std::fabs(gap) > a->textSize / 17.5f ? gap >= 0 && diff <= 0.5f : diff <= 0.5f;
        break;
    }
    case 1:
        gap = s.p1.y - f.p2.y;
        ok = std::fabs(f.p3.x - s.p0.x) <= 0.5f;
        break;
    case 2:
        gap = f.p2.x - s.p1.x;
        ok = std::fabs(f.p2.y - s.p1.y) <= 0.5f;
        break;
    case 3:
        gap = f.p3.y - s.p0.y;
        ok = std::fabs(f.p3.x - s.p0.x) <= 0.5f;
        break;
    default: return 0;
    }
    if (gapOut) *gapOut = gap;
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Merging after parsing

namespace {

bool isSpaceCode(DPFont* font, int code) {
    if (code == DP_TEXT_SYNTHETIC_SPACE || code == DP_TEXT_WORD_BREAK) return true;
    if (!font) return code == 32;
    return dpFontCharIsSpace(font, code) == 1 || dpFontCodeToUnicode(font, code) == 32;
}

bool near(float a, float b) { return std::fabs(a - b) < kTolerance; }

bool hasField(const DPTextObj* t) { return t->attribs && dpDictRawValue(t->attribs, "FID"); }

// Whether p continues q on q's line and may join the run that `head` starts
// (still in the list; the run's later objects are unlinked as they join).
bool continues(DPTextObj* head, DPTextObj* q, DPTextObj* p, int mode) {
    if (q->clipTextCount != p->clipTextCount || hasField(q) || hasField(p) ||
        q->attribs != p->attribs)
        return false;
    int rm = q->renderMode & 0x0f;
    if (rm != (p->renderMode & 0x0f)) return false;
    if ((rm == 1 || rm == 2 || rm == 5 || rm == 6) && dpColourCompare(q->stroke, p->stroke))
        return false;
    if ((rm & 0x09) == 0 && dpColourCompare(q->fill, p->fill)) return false;
    if (!q->chars || !p->chars || q->chars->count <= 1 || p->chars->count <= 1) return false;
    if (q->font != p->font) return false;
    if (isSpaceCode(p->font, p->chars->chars[0].code) ||
        isSpaceCode(q->font, q->chars->chars[q->chars->count - 1].code))
        return false;
    const DPMatrix &m = q->textMatrix, &n = p->textMatrix;
    if (!near(m.a, n.a) || !near(m.b, n.b) || !near(m.c, n.c) || !near(m.d, n.d) ||
        !near(q->charSpacing, p->charSpacing) || !near(q->wordSpacing, p->wordSpacing))
        return false;
    float gap = 0;
    if (!dpTextCompareLine(q, p, mode, &gap)) return false;
    if (q->font && (q->font->kind & DP_FONT_TYPE3) && q->textSize < 2) return false;
    // Siblings share their clip; objects either side of a group edge are
    // compared through their parents.
    if (head->next != p && dpVisObjClipDiffers(head, p)) return false;
    float width = 0;
    quadSize(&q->quad, &width, nullptr);
    float limit = q->textSize / 17.5f * (q->textSize > 40 ? 0.8f : 1.0f);
    if (gap < -width || gap >= limit) return false;
    DPQuad both;
    return quadUnion(&both, &q->quad, &p->quad) != 0;
}

}  // namespace

int dpPageMergeText(DPPage* page) {
    if (!page) return 0;
    int mode = dpPageGetRotateCode(page, nullptr);
    DPTextObj* head = nullptr;  // first object of the run
    DPTextObj* tail = nullptr;  // the object the next one is compared with
    auto finish = [&]() -> int {
        int rc = head && head->nextPart ? dpTextJoinSplitParts(page->objectArena, head) : 0;
        head = tail = nullptr;
        return rc;
    };
    // Called while the page is being parsed: the list as it stands.
    for (DPVisObj* o = page->listRoot.next; o;) {
        DPVisObj* next = dpVisObjWalkNext(o);
        DPTextObj* t = dpVisObjAsText(o);
        if (t && tail && continues(head, tail, t, mode)) {
            dpVisListRemove(page, o);
            tail->nextPart = t;
            tail = t;
        } else {
            if (int rc = finish()) return rc;
            if (t) head = tail = t;
        }
        o = next;
    }
    return finish();
}

void dpPageTextNoop(DPPage* page) { (void)page; }
