// TrueType glyph outlines.
#include "dpd/font/program/dpttoutline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/program/dpfontbytes.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dptype1exec.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// Simple-glyph flags.
constexpr uint8_t kOnCurve = 0x01;
constexpr uint8_t kXShort = 0x02;
constexpr uint8_t kYShort = 0x04;
// The byte after such a flag tells how many further points share it.
constexpr uint8_t kRepeat = 0x08;
// Has two meanings: with the short bit it is the sign of the one-byte delta (set means positive);
// without it, set means the coordinate is unchanged and takes no bytes. The y flag works alike.
constexpr uint8_t kXSame = 0x10;
constexpr uint8_t kYSame = 0x20;
// Component flags.
constexpr uint16_t kArgWords = 0x0001;
// Set, the two arguments are an offset; clear, they are point numbers to be brought together.
constexpr uint16_t kArgsXY = 0x0002;
constexpr uint16_t kScale = 0x0008;
constexpr uint16_t kMore = 0x0020;
constexpr uint16_t kXYScale = 0x0040;
constexpr uint16_t kTwoByTwo = 0x0080;
// The offset is passed through the component's own matrix before use.
constexpr uint16_t kScaledOffset = 0x0800;

// Work one character may cost: nested compounds could otherwise multiply
// their components level by level.
constexpr int32_t kMaxVisits = 4096;
// Counts the points of simple glyphs over the whole walk of a character, not per glyph.
constexpr size_t kMaxPoints = 1 << 20;

// Absolute points of a glyph being assembled.
struct Outline {
    // Four parallel arrays, one entry per point, grown together by add. An end entry of 1 marks
    // the last point of a contour.
    std::vector<float> x, y;
    std::vector<uint8_t> on, end;
    size_t size() const { return x.size(); }
    void add(float px, float py, uint8_t onCurve, uint8_t last) {
        x.push_back(px);
        y.push_back(py);
        on.push_back(onCurve);
        end.push_back(last);
    }
};

// The glyf table's bytes within the program.
bool glyfWindow(const DPTrueTypeData* tt, DPFontBytes* out, uint64_t* start) {
    // The start handed back lets a caller turn an offset from the beginning of the program into
    // one within this window. A table longer than the program is clipped.
    const DPTTTable* t = dpTrueTypeFindTable(tt->tables, "glyf");
    if (!t || t->offset >= tt->program.size()) return false;
    uint64_t len = std::min<uint64_t>(t->length, tt->program.size() - t->offset);
    *out = {tt->program.data() + t->offset, size_t(len)};
    *start = t->offset;
    return true;
}

// Signed fixed point with 14 fraction bits: 0x4000 is 1, 0xC000 is -1. Without the int16_t cast
// negative scales would come out as large positive ones.
float f2dot14(uint16_t v) { return float(int16_t(v)) / 16384.0f; }

// Needs at least one contour, as the point count comes from the last entry of ends. The
// coordinates are stored as scaled deltas from the previous point; addRecord sums them up.
bool parseSimple(const DPFontBytes& b, uint64_t at, int16_t contours, float scale, DPTTGlyph* g) {
    std::vector<uint16_t> ends(static_cast<size_t>(contours));
    for (int16_t i = 0; i < contours; i++)
        if (!b.u16(at + 2 * uint64_t(i), &ends[size_t(i)])) return false;
    at += 2 * uint64_t(contours);
    uint32_t count = uint32_t(ends.back()) + 1;
    uint16_t instructions;
    if (!b.u16(at, &instructions)) return false;
    // Steps over the hinting instructions, which are not used here.
    at += 2 + uint64_t(instructions);
    std::vector<uint8_t> flags(count);
    for (uint32_t i = 0; i < count;) {
        uint8_t f;
        if (!b.u8(at++, &f)) return false;
        flags[i++] = f;
        // A flag with repeat byte 3 fills four entries in all, the flag itself and three copies.
        if (f & kRepeat) {
            uint8_t n;
            if (!b.u8(at++, &n)) return false;
            if (i + n > count) return false;  // a repeat past the last point
            for (uint8_t k = 0; k < n; k++) flags[i++] = f;
        }
    }
    g->x.resize(count);
    g->y.resize(count);
    // Reads one axis and moves the shared position on. The y deltas start where the x deltas end,
    // so x must be read first; the order of the two calls below secures this.
    auto coords = [&](std::vector<float>* out, uint8_t shortBit, uint8_t sameBit) {
        for (uint32_t i = 0; i < count; i++) {
            uint8_t f = flags[i];
            int32_t v = 0;
            if (f & shortBit) {
                uint8_t u;
                if (!b.u8(at++, &u)) return false;
                v = (f & sameBit) ? int32_t(u) : -int32_t(u);
            } else if (!(f & sameBit)) {
                int16_t s;
                if (!b.s16(at, &s)) return false;
                at += 2;
                v = s;
            }
            (*out)[i] = float(v) / scale;
        }
        return true;
    };
    if (!coords(&g->x, kXShort, kXSame) || !coords(&g->y, kYShort, kYSame)) return false;
    g->pointCount = uint16_t(count);
    g->onCurve.resize(count);
    g->contourEnd.assign(count, 0);
    for (uint32_t i = 0; i < count; i++) g->onCurve[i] = flags[i] & kOnCurve;
    // The end indices come from the file, so one beyond the last point is ignored rather than
    // written out of bounds.
    for (uint16_t e : ends)
        if (e < count) g->contourEnd[e] = 1;
    return true;
}

bool parseCompound(const DPFontBytes& b, uint64_t at, float scale, DPTTGlyph* g) {
    // Seeded with the continuation bit so that the first component is read. Afterwards each
    // component's own flags decide, up to DP_TT_MAX_COMPONENTS; further ones are dropped without
    // an error.
    uint16_t flags = kMore;
    while ((flags & kMore) && g->components.size() < DP_TT_MAX_COMPONENTS) {
        DPTTComponent c{};
        uint16_t glyph;
        if (!b.u16(at, &flags) || !b.u16(at + 2, &glyph)) return false;
        at += 4;
        c.glyph = glyph;
        c.xyValues = (flags & kArgsXY) ? 1 : 0;
        c.scaledOffset = (flags & kScaledOffset) ? 1 : 0;
        int32_t a1, a2;
        if (flags & kArgWords) {
            uint16_t u1, u2;
            if (!b.u16(at, &u1) || !b.u16(at + 2, &u2)) return false;
            at += 4;
            // Offsets are signed, point numbers are not: the word 0xFFF6 is -10 as an offset but
            // 65526 as a point number.
            a1 = c.xyValues ? int16_t(u1) : u1;
            a2 = c.xyValues ? int16_t(u2) : u2;
        } else {
            uint8_t u1, u2;
            if (!b.u8(at, &u1) || !b.u8(at + 1, &u2)) return false;
            at += 2;
            a1 = c.xyValues ? int8_t(u1) : u1;
            a2 = c.xyValues ? int8_t(u2) : u2;
        }
        // Offsets stay fractional: truncated, nested components would drift
        // by a unit per level.
        if (c.xyValues) {
            c.dx = float(a1) / scale;
            c.dy = float(a2) / scale;
        } else {
            c.arg1 = a1;
            c.arg2 = a2;
        }
        // The identity matrix, kept when none of the three scale flags is set. If several are set,
        // the first one tested decides how many bytes are read.
        c.a = c.d = 1;
        uint16_t v[4];
        if (flags & kScale) {
            if (!b.u16(at, &v[0])) return false;
            at += 2;
            c.a = c.d = f2dot14(v[0]);
        } else if (flags & kXYScale) {
            if (!b.u16(at, &v[0]) || !b.u16(at + 2, &v[1])) return false;
            at += 4;
            c.a = f2dot14(v[0]);
            c.d = f2dot14(v[1]);
        } else if (flags & kTwoByTwo) {
            for (int i = 0; i < 4; i++)
                if (!b.u16(at + 2 * uint64_t(i), &v[i])) return false;
            at += 8;
            c.a = f2dot14(v[0]);
            c.b = f2dot14(v[1]);
            c.c = f2dot14(v[2]);
            c.d = f2dot14(v[3]);
        }
        g->components.push_back(c);
    }
    g->componentCount = uint8_t(g->components.size());
    return true;
}

// The segment after the chain's last.
int append(DPCharStringExec* exec, uint32_t op, const float* c, uint32_t n) {
    // Segments come from the path's arena. On failure the chain stays as it was.
    DPFontPath* fp = exec->fp;
    DPPathSeg* seg = dpPathSegCreate(fp->arena, op, c, n);
    if (!seg) return KVN_FAIL(KVN_ERR_NO_MEMORY, "truetype glyph segment");
    if (fp->segTail)
        fp->segTail->next = seg;
    else
        fp->segHead = seg;
    fp->segTail = seg;
    return 0;
}

int lineTo(DPCharStringExec* exec, float x, float y) {
    // Segment coordinates are relative to the current point, so the difference must be taken
    // before the current point moves.
    float c[2] = {x - exec->current.x, y - exec->current.y};
    exec->current = {x, y};
    return append(exec, DP_SEG_LINE, c, 2);
}

// The contours of the outline as segments from the run's current point.
int emitOutline(DPCharStringExec* exec, const Outline& o) {
    size_t n = o.size();
    for (size_t s = 0; s < n;) {
        // Finds the contour's last point; the end of the arrays closes a contour that carries no
        // mark.
        size_t e = s;
        while (e + 1 < n && !o.end[e]) e++;
        // The contour's start: its first point when on the curve, else its
        // last, else the midpoint of the two.
        size_t walk = s + 1, stop = e + 1;
        DPPoint start{o.x[s], o.y[s]};
        // With the first point off the curve the walk must include it as a control point. If the
        // last point serves as the start, it is left out of the walk, as the closing step returns
        // to it anyway.
        if (!o.on[s]) {
            walk = s;
            if (o.on[e]) {
                start = {o.x[e], o.y[e]};
                stop = e;
            } else {
                start = {(o.x[s] + o.x[e]) / 2, (o.y[s] + o.y[e]) / 2};
            }
        }
        // Relative to where the previous contour closed, or to the origin for the first one.
        float mv[2] = {start.x - exec->current.x, start.y - exec->current.y};
        exec->current = start;
        if (int rc = append(exec, DP_SEG_MOVE, mv, 2)) return rc;
        DPPoint from = start;
        int64_t pending = -1;  // first off-curve point of the open run
        for (size_t i = walk; i < stop; i++) {
            // Off-curve points are only remembered here; the next on-curve point, or the end of
            // the contour, turns the whole run into curves.
            if (!o.on[i]) {
                if (pending < 0) pending = int64_t(i);
                continue;
            }
            DPPoint to{o.x[i], o.y[i]};
            int rc = pending < 0
                         ? lineTo(exec, to.x, to.y)
                         : dpTrueTypeQuadraticRun(exec, o.x.data(), o.y.data(), int32_t(pending),
                                                  int32_t(i - 1), from, to);
            if (rc) return rc;
            pending = -1;
            from = to;
        }
        // Closes the contour: a trailing run curves back to the start, otherwise a line is added
        // unless the pen is already there. A contour of one on-curve point thus yields a move
        // alone.
        if (pending >= 0) {
            if (int rc = dpTrueTypeQuadraticRun(exec, o.x.data(), o.y.data(), int32_t(pending),
                                                int32_t(stop - 1), from, start))
                return rc;
        } else if (from.x != start.x || from.y != start.y) {
            if (int rc = lineTo(exec, start.x, start.y)) return rc;
        }
        s = e + 1;
    }
    return 0;
}

// Sums the deltas first and transforms the absolute point, so a matrix with a translation is
// applied once per point instead of piling up along the outline.
void addRecord(const DPTTGlyph* g, const DPMatrix* m, Outline* out) {
    float x = 0, y = 0;
    for (uint16_t i = 0; i < g->pointCount; i++) {
        x += g->x[i];
        y += g->y[i];
        float px = x, py = y;
        if (m) dpMatrixTransformXY(&px, &py, m, x, y);
        // The last point always ends a contour, so glyphs added one after another cannot run
        // together.
        out->add(px, py, g->onCurve[i], g->contourEnd[i] || i + 1 == g->pointCount);
    }
}

// The points of a glyph and its components, in its own coordinates. False
// when a component lies outside the font (the character then has none).
struct Walk {
    // The compound glyphs now being expanded, outermost first; used to stop cycles and to limit
    // depth.
    std::vector<int32_t> ancestors;
    // Visits and points are never reset during a walk, so every branch draws on the same budget.
    int32_t visits = 0;
    size_t points = 0;
};

// Recurses depth first: each component is collected into its own outline, transformed, shifted and
// then appended. True with nothing added is a normal result, as for an empty glyph or a spent
// budget.
bool collect(DPTrueTypeData* tt, int32_t glyph, Walk* walk, Outline* out) {
    if (glyph < 0 || glyph >= tt->glyphCount) {
        KVN_FAIL(KVN_ERR_RANGE, "index into fonts loca table out of range");
        return false;
    }
    const DPTTGlyph* g = getCompoundGlyphData(tt, glyph);
    if (!g || ++walk->visits > kMaxVisits) return true;  // nothing (more) to draw
    if (!g->componentCount) {
        // The total grows even when the points are not added, so once past the limit every later
        // simple glyph is left out too.
        walk->points += g->pointCount;
        if (walk->points <= kMaxPoints) addRecord(g, nullptr, out);
        return true;
    }
    std::vector<int32_t>* ancestors = &walk->ancestors;
    if (ancestors->size() >= DP_TT_MAX_COMPONENT_DEPTH) return true;
    ancestors->push_back(glyph);
    // Where the last placed component lies in the outline; point matching below counts from its
    // first point.
    size_t prevStart = 0, prevEnd = 0;
    bool havePrev = false;
    bool ok = true;
    for (const DPTTComponent& c : g->components) {
        if (std::find(ancestors->begin(), ancestors->end(), int32_t(c.glyph)) != ancestors->end())
            continue;  // a component drawing itself would never end
        Outline part;
        if (!collect(tt, c.glyph, walk, &part)) {
            ok = false;
            break;
        }
        if (!part.size()) continue;
        // No translation here: the shift is worked out afterwards, because point matching needs
        // the component's points already transformed.
        DPMatrix m{c.a, c.b, c.c, c.d, 0, 0};
        for (size_t i = 0; i < part.size(); i++)
            dpMatrixTransformXY(&part.x[i], &part.y[i], &m, part.x[i], part.y[i]);
        float dx, dy;
        if (c.xyValues) {
            dx = c.dx;
            dy = c.dy;
            if (c.scaledOffset) dpMatrixTransformXY(&dx, &dy, &m, c.dx, c.dy);
        } else {
            // Without an earlier component there is nothing to match against. This component is
            // skipped and the rest go on.
            if (!havePrev) {
                KVN_FAIL(KVN_ERR_RANGE, "uninitialised truetype character data");
                continue;
            }
            // Clamps the point number to the previous component: with its points at 10 to 13,
            // argument 6 picks 13. The range is never empty, since components without points are
            // skipped earlier.
            size_t parent = prevStart + std::min<size_t>(size_t(c.arg1), prevEnd - prevStart - 1);
            size_t child = std::min<size_t>(size_t(c.arg2), part.size() - 1);
            // The shift that puts the child point on the parent point: parent (5, 7) and child (2,
            // 3) give (3, 4).
            dx = out->x[parent] - part.x[child];
            dy = out->y[parent] - part.y[child];
        }
        prevStart = out->size();
        for (size_t i = 0; i < part.size(); i++)
            out->add(part.x[i] + dx, part.y[i] + dy, part.on[i], part.end[i]);
        prevEnd = out->size();
        havePrev = true;
    }
    // Reached after a failed component too, which is why the loop breaks instead of returning; the
    // ancestor list is left as it was found.
    ancestors->pop_back();
    return ok;
}

// The glyph of a code: through the font's encoding for a simple font, its
// CID map for a CID font.
int glyphOfCode(DPFont* font, RawFontStruct* raw, int code) {
    if (raw->kind != DP_RAW_TRUETYPE) return dpTrueTypeCodeToGlyph(raw, font, code);
    // The base font name is passed as null when the font has no dictionary or no such name entry.
    DPObj* base = font && font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
    const char* name = base && base->type == DP_NAME && base->u.name ? base->u.name->text : nullptr;
    return dpTrueTypeGetGlyphIndex(font, raw, code, name);
}

bool hasRecord(DPTrueTypeData* tt, int glyph) {
    KVNErrorKeeper kept;  // asking leaves the error slot as it was
    // Glyph 0 counts as missing, so a code that maps to it can still get the substitute ligature.
    return glyph > 0 && glyph < tt->glyphCount && getCompoundGlyphData(tt, glyph);
}

// Readies the record and the run for a glyph: segments emptied, advance set.
void startRun(DPCharStringExec* exec, DPDOC* doc, DPVisObj* text, RawFontStruct* raw,
              DPFontPath* fp, int glyph) {
    fp->segHead = fp->segTail = nullptr;
    fp->pathObject = nullptr;
    fp->composite = nullptr;
    dpCharStringExecInit(exec, doc, text, raw, nullptr, fp);
    // Set after the init call, so the first move is measured from the origin.
    exec->current = {0, 0};
    const DPTrueTypeData* tt = raw->trueType;
    // The advance is set before any outline is read, so a blank or undrawable glyph still moves
    // the text on. A glyph outside the metrics leaves both advance fields alone.
    if (glyph >= 0 && size_t(glyph) < tt->metrics.size()) {
        fp->advance = {tt->metrics[size_t(glyph)].advance, 0};
        fp->accumulatedAdvance.x += fp->advance.x;
    }
}

DPVisObj* finish(DPCharStringExec* exec, const Outline& o) {
    // An empty outline returns null without ending the character, so no path object is made for a
    // space.
    if (!o.size() || emitOutline(exec, o)) return nullptr;
    dpCharStringEndChar(exec);
    return exec->fp->pathObject;
}

}  // namespace

// Parses a glyph, simple or compound, on first use and keeps the result. Null means an index out
// of range, no record, or a record that could not be read.
DPTTGlyph* getCompoundGlyphData(DPTrueTypeData* tt, int32_t glyph) {
    if (!tt || glyph < 0 || size_t(glyph) >= tt->loca.size()) return nullptr;
    // Record numbers count from 1; anything below means the glyph has no record.
    int32_t record = tt->loca[size_t(glyph)];
    if (record < 1 || record > tt->glyphRecordCount) return nullptr;
    // Sized once for all records and not grown later, so pointers handed out stay valid while
    // collect recurses into other glyphs.
    if (tt->glyphs.empty()) tt->glyphs.resize(size_t(tt->glyphRecordCount));
    DPTTGlyph* g = &tt->glyphs[size_t(record - 1)];
    if (g->parsed) return g->failed ? nullptr : g;
    // Marked before the parsing, so a broken record is tried once and later calls get null from
    // the failed mark.
    g->parsed = 1;
    DPFontBytes b{};
    uint64_t start = 0;
    int16_t contours = 0;
    bool ok = glyfWindow(tt, &b, &start) && tt->glyphOffsets[size_t(glyph)] >= start;
    uint64_t at = ok ? tt->glyphOffsets[size_t(glyph)] - start : 0;
    // The header is 10 bytes: the contour count and four box values, of which only xMin is kept. A
    // contour count of zero passes with no points.
    ok = ok && b.s16(at, &contours) && b.s16(at + 2, &g->xMin) && b.has(at, 10);
    float scale = tt->scale > 0 ? tt->scale : 1;
    if (ok && contours > 0)
        ok = parseSimple(b, at + 10, contours, scale, g);
    else if (ok && contours < 0)
        ok = parseCompound(b, at + 10, scale, g);
    if (!ok) {
        // Whatever was read before the failure is dropped, so no half-filled record remains.
        g->failed = 1;
        g->x.clear();
        g->y.clear();
        g->onCurve.clear();
        g->contourEnd.clear();
        g->components.clear();
        g->pointCount = 0;
        g->componentCount = 0;
        return nullptr;
    }
    return g;
}

// Between two neighbouring control points lies an implied on-curve point at their midpoint. The
// start must be where the last segment ended, as the coordinates are written relative to it.
int dpTrueTypeQuadraticRun(DPCharStringExec* exec, const float* x, const float* y, int32_t first,
                           int32_t last, DPPoint start, DPPoint end) {
    if (!exec || !x || !y) return KVN_ERR_INVALID_ARG;
    if (last < first) {
        kvnDebug(__FILE__, __LINE__,
                 "oh no a curve with less than 3 points, i must look at this\n");
        return 0;
    }
    DPPoint from = start;
    for (int32_t i = first; i <= last; i++) {
        DPPoint ctl{x[i], y[i]};
        DPPoint to = i == last ? end : DPPoint{(x[i] + x[i + 1]) / 2, (y[i] + y[i + 1]) / 2};
        // The control point is relative to the segment's start, the end point to the control
        // point. Controls (0, 10) and (10, 10) from (0, 0) to (10, 0) give 0 10 5 0, then 5 0 0
        // -10.
        float c[4] = {ctl.x - from.x, ctl.y - from.y, to.x - ctl.x, to.y - ctl.y};
        if (int rc = append(exec, DP_SEG_QUAD, c, 4)) return rc;
        from = to;
    }
    exec->current = end;
    return 0;
}

int dpTrueTypeGlyphToPath(DPCharStringExec* exec, const DPTTGlyph* glyph, const DPMatrix* matrix) {
    if (!exec || !glyph) return KVN_ERR_INVALID_ARG;
    Outline o;
    // Takes only the glyph's own points; components are not followed.
    addRecord(glyph, matrix, &o);
    return emitOutline(exec, o);
}

DPVisObj* dpTrueTypeGlyphOutline(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                                 int glyph) {
    if (!raw || !raw->trueType || !fp) return nullptr;
    DPCharStringExec exec;
    startRun(&exec, doc, text, raw, fp, glyph);
    Outline o;
    Walk walk;
    DPTrueTypeData* tt = raw->trueType;
    if (!collect(tt, glyph, &walk, &o)) return nullptr;
    // The glyph's origin lies its left side bearing left of its box (the
    // first phantom point), where the font's hmtx gives one.
    const DPTTGlyph* g = getCompoundGlyphData(tt, glyph);
    if (g && glyph < tt->numberOfHMetrics && size_t(glyph) < tt->metrics.size()) {
        // With scale 1000, xMin 50 and a side bearing of 0.08, all points move right by 0.03, so
        // the box starts at the bearing.
        float shift = tt->metrics[size_t(glyph)].lsb - float(g->xMin) / tt->scale;
        if (shift != 0)
            for (float& x : o.x) x += shift;
    }
    return finish(&exec, o);
}

DPVisObj* dpTrueTypeCharOutline(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                                int code) {
    if (!raw || !raw->trueType || !fp) return nullptr;
    DPTextObj* t = dpVisObjAsText(text);
    DPFont* font = t ? t->font : nullptr;
    DPTrueTypeData* tt = raw->trueType;
    int glyph = glyphOfCode(font, raw, code);
    // The substitute is built only when the font has no record for the ligature; otherwise these
    // two codes are drawn like the rest.
    if ((code != 222 && code != 223) || hasRecord(tt, glyph))
        return dpTrueTypeGlyphOutline(doc, text, raw, fp, glyph);
    // The MacRoman fi and fl ligatures of a font without them: f, then i or
    // l after the f's rightmost point.
    DPCharStringExec exec;
    // The advance is that of the glyph the ligature code maps to, not the sum of the two letters.
    startRun(&exec, doc, text, raw, fp, glyph);
    Outline f, second;
    Walk walk;
    // Both letters draw on one walk and so share its limits. If either lies outside the font,
    // nothing is drawn.
    if (!collect(tt, glyphOfCode(font, raw, 'f'), &walk, &f) ||
        !collect(tt, glyphOfCode(font, raw, code == 222 ? 'i' : 'l'), &walk, &second))
        return nullptr;
    // An empty f gives no shift. With the f reaching to 0.31, a point of the second letter at 0.05
    // lands at 0.36.
    float shift = f.size() ? *std::max_element(f.x.begin(), f.x.end()) : 0;
    for (size_t i = 0; i < second.size(); i++)
        f.add(second.x[i] + shift, second.y[i], second.on[i], second.end[i]);
    return finish(&exec, f);
}
