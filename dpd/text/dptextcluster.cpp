/*
 * Keeps the glyphs that shaping made for a text object as a singly linked heap list hanging on
 * that object, and turns the list into a positioned glyph run. dpTextAddClusterGlyph builds the
 * list in call order, the accessors read or patch nodes in place, and dpTextClustersToCharString
 * walks it with a pen to place the glyphs on the page. The free functions go from object to line
 * to paragraph and end in dpTextFreeClusters, after which node pointers fetched earlier are dead.
 * A process-wide count of live nodes goes up on adding and down on freeing, so a caller can skip
 * the walk when it is zero.
 */
#include "dpd/text/dptextcluster.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dptype0.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"

namespace {

DPGlyphCluster gEmpty;
// Cluster blocks alive in the process: a page with none to free is not walked.
std::atomic<long> gLive{0};

// Maps a distance, not a position, so the matrix's translation is left out; adding it would shift
// the pen by the text origin at every glyph.
DPPoint through(const DPMatrix& m, float x, float y) {
    return {m.a * x + m.c * y, m.b * x + m.d * y};
}

}  // namespace

DPGlyphCluster* dpClusterGetEmpty() {
    // Resetting on each call drops what an earlier caller wrote into the shared node, its next
    // link included, so a pointer kept from before sees the reset too.
    gEmpty = DPGlyphCluster{};
    return &gEmpty;
}

int dpTextAddClusterGlyph(DPVisObj* text, uint32_t cid, uint32_t gid, uint8_t flags, float xOffset,
                          float yOffset, float xAdvance, float yAdvance) {
    DPTextObj* t = dpVisObjAsText(text);
    // An object that is not text counts as success and gets no glyph.
    if (!t) return 0;
    auto* c =
        static_cast<DPGlyphCluster*>(kvnMalloc(sizeof(DPGlyphCluster), "dpTextAddClusterGlyph"));
    if (!c) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    gLive++;
    *c = DPGlyphCluster{};
    c->xOffset = xOffset, c->yOffset = yOffset;
    c->xAdvance = xAdvance, c->yAdvance = yAdvance;
    c->flags = flags;
    c->gid = gid;
    // Zero doubles as "not given", so the CID is searched through the object's font; glyph 0 added
    // this way takes whatever that search returns.
    c->cid = cid != 0 ? cid : uint32_t(dpFontGIDToCID(t->font, int(gid), -1));
    // Walks to the last link, so call order is list order and an empty list needs no special case.
    DPGlyphCluster** link = &t->clusters;
    while (*link) link = &(*link)->next;
    *link = c;
    return 0;
}

DPGlyphCluster* dpTextGetClusters(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t ? t->clusters : nullptr;
}

DPGlyphCluster* dpTextGetCluster(DPVisObj* text, int32_t n) {
    DPGlyphCluster* c = dpTextGetClusters(text);
    for (; c && n > 0; n--) c = c->next;
    // A negative n skips the loop and fails this test, giving none; an n past the end has already
    // run c to null.
    return n == 0 ? c : nullptr;
}

DPGlyphCluster* dpClusterGetNext(const DPGlyphCluster* cluster) {
    return cluster ? cluster->next : nullptr;
}

float dpClusterGetX(const DPGlyphCluster* cluster) { return cluster ? cluster->xOffset : 0; }

float dpClusterGetAdvance(const DPGlyphCluster* cluster) { return cluster ? cluster->xAdvance : 0; }

void dpClustersGetAdvance(const DPGlyphCluster* list, float* x, float* y) {
    float sx = 0, sy = 0;
    for (; list; list = list->next) sx += list->xAdvance, sy += list->yAdvance;
    if (x) *x = sx;
    if (y) *y = sy;
}

float dpTextGetClusterYOffset(DPVisObj* text) {
    DPGlyphCluster* c = dpTextGetClusters(text);
    return c ? c->yOffset : 0;
}

uint32_t dpClusterGetGID(const DPGlyphCluster* cluster) { return cluster ? cluster->gid : 0; }

uint32_t dpClusterGetCID(const DPGlyphCluster* cluster) { return cluster ? cluster->cid : 0; }

uint32_t dpClusterSetCID(DPGlyphCluster* cluster, uint32_t cid) {
    if (!cluster) return 0;
    uint32_t old = cluster->cid;
    cluster->cid = cid;
    return old;
}

void dpClusterSetGlyph(DPGlyphCluster* cluster, uint32_t cid, uint32_t gid) {
    if (!cluster) return;
    cluster->cid = cid & 0xffff;
    cluster->gid = gid & 0xffff;
}

int dpClusterGetFlags(const DPGlyphCluster* cluster) { return cluster ? cluster->flags : 0; }

int dpTextHasMissingGlyph(DPVisObj* text) {
    DPGlyphCluster* c = dpTextGetClusters(text);
    // Looks at the first glyph alone: a list with glyph ids 5, 0 gives 0, as does an object
    // without clusters.
    return c && c->gid == 0 ? 1 : 0;
}

int dpTextIsShaped(DPVisObj* text) {
    if (!dpGetDoBidi() || !dpTextGetClusters(text)) return 0;
    return icisspace(ichar(dpTextGetUnichar(text))) ? 0 : 1;
}

CharString* dpTextClustersToCharString(DPVisObj* text, int* flags) {
    DPTextObj* t = dpVisObjAsText(text);
    // Cleared before the early return, so the caller reads 0 rather than an old value when there
    // are no clusters.
    if (flags) *flags = 0;
    if (!t || !t->clusters) return nullptr;
    int all = 0;
    uint64_t n = 0;
    for (const DPGlyphCluster* c = t->clusters; c; c = c->next, n++) all |= c->flags;
    if (flags) *flags = all;

    // One glyph in a run of direction 1 keeps the positions of the existing characters: the run is
    // copied whole and just the codes of its first entry change, so offsets and advances are not
    // applied.
    if (n == 1 && t->runDirection == 1 && t->chars && t->chars->count) {
        CharString* out = csdup(t->chars, nullptr);
        if (!out) return nullptr;
        const DPGlyphCluster* c = t->clusters;
        out->chars[0].code = uint16_t(c->cid);
        out->chars[0].glyph[0] = uint16_t(c->cid);
        out->chars[0].glyph[1] = uint16_t(c->gid);
        return out;
    }

    CharString* out = csalloc(n, nullptr);
    if (!out) return nullptr;
    DPMatrix fm = t->font ? t->font->matrix : DPMatrix{};
    // A missing or all-zero font matrix would put every glyph on one spot, so thousandths of the
    // text size are assumed: an advance of 500 under a text matrix scaling by 12 moves the pen 500
    // * 0.001 * 12 = 6.
    if (fm.a == 0 && fm.b == 0 && fm.c == 0 && fm.d == 0) fm = DPMatrix{0.001f, 0, 0, 0.001f, 0, 0};
    DPMatrix m;
    dpMatrixConcat(&m, &fm, &t->textMatrix);
    // The height comes from the first character's own origin when there is one, since the quad's
    // corner need not lie on the baseline.
    DPPoint pen{t->quad.p0.x, t->chars && t->chars->count ? t->chars->chars[0].y0 : t->quad.p0.y};
    for (const DPGlyphCluster* c = t->clusters; c; c = c->next) {
        CharStringEntry& e = out->chars[out->count++];
        e = CharStringEntry{};
        e.code = uint16_t(c->cid);
        e.glyph[0] = uint16_t(c->gid);
        e.glyph[1] = uint16_t(c->gid);
        if (c->xOffset != 0 || c->yOffset != 0) {
            DPPoint d = through(m, c->xOffset, c->yOffset);
            pen.x += d.x, pen.y += d.y;
        }
        e.x0 = pen.x, e.y0 = pen.y;
        if (c->xAdvance != 0 || c->yAdvance != 0) {
            DPPoint d = through(m, c->xAdvance, c->yAdvance);
            pen.x += d.x, pen.y += d.y;
        }
        e.x1 = pen.x, e.y1 = pen.y;
    }
    return out;
}

const char* dpClustersToStr(const DPGlyphCluster* list) {
    static char text[512];
    text[0] = 0;
    size_t used = 0;
    for (; list; list = list->next) {
        char one[160];
        int n = snprintf(one, sizeof one, "[cid:%04x gid:%04x, x:%d y:%d dx:%d dy:%d] ",
                         unsigned(list->cid), unsigned(list->gid), int(list->xOffset),
                         int(list->yOffset), int(list->xAdvance), int(list->yAdvance));
        // Stops before a cluster that would not fit with its terminator, so the text ends on a
        // whole cluster: with 480 used, 31 more characters fit and 32 do not.
        if (n < 0 || used + size_t(n) >= sizeof text) break;
        memcpy(text + used, one, size_t(n) + 1);
        used += size_t(n);
    }
    return text;
}

int dpTextClustersLive() { return gLive.load() > 0 ? 1 : 0; }

void dpTextFreeClusters(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return;
    for (DPGlyphCluster* c = t->clusters; c;) {
        // Read before the node goes, since the link is inside the freed block.
        DPGlyphCluster* next = c->next;
        // The shared empty cluster is static and was not counted in gLive, so it is neither freed
        // nor subtracted; its link is still followed.
        if (c != &gEmpty) {
            free(c);
            gLive--;
        }
        c = next;
    }
    t->clusters = nullptr;
}

void dpTLFreeClusters(DPTLine* line) {
    for (int32_t i = 0; line && i < line->count; i++) dpTextFreeClusters(line->chars[i]);
}

void dpTLParaFreeClusters(DPTLine* line) {
    DPTLine* next = dpTLGetNextPara(line);
    // A null next, as for the last paragraph, lets the walk run to the end of the line list.
    for (DPTLine* l = line; l && l != next; l = l->next) dpTLFreeClusters(l);
}
