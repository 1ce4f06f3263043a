// Glyph segment chains to page coordinates.
#include "dpd/font/dpfontpath.h"

#include <cstdlib>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptype1exec.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpoperand.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

// The matrix of dpFontPathGlyphMatrix.
DPMatrix glyphMatrix(const DPTextObj* t, DPFont* font, RawFontStruct* raw) {
    // The font record's matrix is the fallback; a FontMatrix of at least four entries in the raw
    // font's dictionary replaces it. Both translations are zeroed because segments hold
    // displacements: an offset here would be added again at each point.
    DPMatrix fm{font->matrix.a, font->matrix.b, font->matrix.c, font->matrix.d, 0, 0};
    if (DPArray* a = dpCharStringArray(raw->dict, "FontMatrix"); a && a->count >= 4)
        fm = {dpObjNumberToFloat(&a->vector[0]),
              dpObjNumberToFloat(&a->vector[1]),
              dpObjNumberToFloat(&a->vector[2]),
              dpObjNumberToFloat(&a->vector[3]),
              0,
              0};
    DPMatrix tm{1, 0, 0, 1, 0, 0};
    if (t) tm = {t->textMatrix.a, t->textMatrix.b, t->textMatrix.c, t->textMatrix.d, 0, 0};
    DPMatrix m;
    // The font matrix applies first, then the text matrix: with scales of 0.001 and 12, a
    // displacement of 500 becomes 6.
    dpMatrixConcat(&m, &fm, &tm);
    return m;
}

// The close carries no coordinates and lives in the record's arena, so it goes with the next reset
// and is not freed singly.
DPPathSeg* closeSeg(DPFontPath* fp) { return dpPathSegCreate(fp->arena, DP_SEG_CLOSE, nullptr, 0); }

// One character's chain; false when a close cannot be allocated.
bool convert(DPFontPath* fp, DPPathObj* path, const DPMatrix& m, DPPoint start) {
    DPPoint cur = start;
    DPPathSeg* before = nullptr;  // the node preceding seg in the chain
    // Turns one displacement pair into a point in place and makes it the new current point. With
    // an identity matrix and start (100, 200), the pairs (10, 0) and (5, 5) become (110, 200) and
    // (115, 205). Both inputs are copied first because c[0] is overwritten before c[1] is worked
    // out.
    auto step = [&](float* c) {
        float dx = c[0], dy = c[1];
        c[0] = m.a * dx + m.c * dy + cur.x;
        c[1] = m.b * dx + m.d * dy + cur.y;
        cur = {c[0], c[1]};
    };
    DPPathSeg* last = nullptr;
    for (DPPathSeg* seg = path->segs; seg; before = seg, seg = seg->next) {
        uint32_t op = dpPathSegOp(seg), n = dpPathSegCount(seg);
        last = seg;
        switch (op) {
        case DP_SEG_MOVE:
            if (!seg->next || n < 2) break;  // a trailing move only gets the end's close
            // The first move has no predecessor and gets no close. Move, line, move, line becomes
            // move, line, close, move, line, close.
            if (before && dpPathSegOp(before) != DP_SEG_CLOSE) {
                DPPathSeg* close = closeSeg(fp);
                if (!close) return false;
                close->next = seg;
                before->next = close;
            }
            step(seg->coords);
            break;
        case DP_SEG_LINE:
        case DP_SEG_CURVE:
        case DP_SEG_QUAD:
            // Control points are steps too: a curve's six numbers make three, each relative to the
            // point before it. An odd last number is ignored.
            for (uint32_t i = 0; i + 1 < n; i += 2) step(seg->coords + i);
            break;
        // A charstring's closepath leaves the current point where it is: the
        // next move is relative to the subpath's last point, not its start.
        case DP_SEG_CLOSE: break;
        default: break;  // left as it is
        }
    }
    if (!last || dpPathSegOp(last) == DP_SEG_CLOSE) return true;
    DPPathSeg* close = closeSeg(fp);
    if (!close) return false;
    last->next = close;
    // Closes put before a move leave the tail alone; this one becomes the last node, so the tail
    // must follow.
    fp->segTail = close;
    return true;
}

}  // namespace

int dpFontPathGlyphMatrix(DPVisObj* text, DPFont* font, DPMatrix* out) {
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    if (!raw || !out) return KVN_FAIL(KVN_ERR_NOT_EXIST, "RawFont pointer is NULL");
    *out = glyphMatrix(dpVisObjAsText(text), font, raw);
    return 0;
}

// The chains are rewritten in place, so each may be passed once: a second run, or one record
// listed under two characters, would read page coordinates as displacements.
DPVisObj** dpFontPathArrayConvertToAbsolute(DPVisObj* text, DPFont* font, const CharString* chars,
                                            DPFontPath** paths) {
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    if (!raw) {
        KVN_FAIL(KVN_ERR_NOT_EXIST, "RawFont pointer is NULL");
        return nullptr;
    }
    if (!chars || !chars->count || !paths) return nullptr;
    auto* out = static_cast<DPVisObj**>(
        kvnMalloc(chars->count * sizeof(DPVisObj*), "dpFontPathArrayConvertToAbsolute"));
    if (!out) return nullptr;
    const DPMatrix m = glyphMatrix(dpVisObjAsText(text), font, raw);
    for (uint64_t i = 0; i < chars->count; i++) {
        DPFontPath* fp = paths[i];
        DPPathObj* path = fp ? dpVisObjAsPath(fp->pathObject) : nullptr;
        // A character without a path keeps an empty slot, so the result stays parallel to the
        // characters.
        out[i] = path;
        if (!path) continue;
        const CharStringEntry& e = chars->chars[i];
        if (!convert(fp, path, m, {e.x0, e.y0})) {
            // Chains converted before the failure stay converted; this releases the array alone.
            free(out);
            KVN_FAIL(KVN_ERR_NO_MEMORY, "dpFontPathArrayConvertToAbsolute");
            return nullptr;
        }
    }
    return out;
}
