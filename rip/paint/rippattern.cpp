/*
 * Makes pattern and shading colours paintable: ripPatternCreate turns a fill into a rendered tile,
 * a painted shading or a flat colour, and ripPatternStroke gives strokes a flat colour. Rendered
 * tiles form a stack through ctx->currentTile and below; the tile writers read the top one and
 * pass its pixels on with the one beneath, until ripPopPatternTile removes it.
 * ripResolvePatternColours writes its results into the page's own objects, so an object has to be
 * noted in the edit log before its colours change; ripPatternUndo then works through the notes in
 * reverse.
 */
#include "rip/paint/rippattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dpd/content/colour/dppattern.h"
#include "dpd/content/colour/dpshading.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "rip/paint/rippaint.h"
#include "rip/paint/ripshading.h"
#include "rip/paint/riptile.h"
#include "rip/write/ripwriters.h"

namespace {

DPColour flatColour(uint8_t space, uint8_t count, float value) {
    DPColour c{};
    c.space = space;
    c.count = count;
    for (int i = 0; i < count; i++) c.comps[i] = value;
    return c;
}

// Text filled with what cannot be drawn as glyphs is black.
void glyphBlack(DPColour* out) { *out = flatColour(DP_CS_DEVICE_GRAY, 1, 0.0f); }

// The integer PatternType of the dictionary; false when it has none.
bool patternType(DPDict* dict, int32_t* type) {
    DPObj* v = dict ? dpDictValue(dict, "PatternType") : nullptr;
    if (!v || v->type != DP_INT) return false;
    *type = v->u.i;
    return true;
}

// The middle colour of an axial or radial shading, as a plain colour.
int midColour(RenderContext* ctx, DPT2P* record, DPColour* out) {
    if (int rc = dpT2PGetMidColour(ctx->page, record, out)) return kvnErrorOr(rc);
    out->patternKind = 0;
    return 0;
}

// Puts a new tile on the stack and renders the cell into it. On success the tile stays on top for
// the writers until ripPopPatternTile; on failure it is popped at once.
int pushTile(RenderContext* ctx, DPColour* out, const DPColour* colour) {
    int32_t depth = 0;
    for (PatternTile* t = ctx->currentTile; t; t = t->below) depth++;
    // A tile is linked before its cell is rendered, so nested patterns count towards the depth and
    // a cell using its own pattern runs into this limit.
    if (depth >= RIP_MAX_TILE_DEPTH)
        return KVN_FAIL(KVN_ERR_LIMIT, "patterns nest more than %d deep", RIP_MAX_TILE_DEPTH);
    // Zeroed memory matters to ripPopPatternTile: an empty savedClipBox tells it that no clip is
    // to be restored.
    auto* tile = static_cast<PatternTile*>(calloc(1, sizeof(PatternTile)));
    if (!tile) return KVN_FAIL(KVN_ERR_NO_MEMORY, "ripPatternCreate");
    tile->kind = 1;
    tile->below = ctx->currentTile;
    ctx->currentTile = tile;
    if (int rc = ripRenderPatternTile(ctx, out, colour, tile)) {
        ripPopPatternTile(ctx);
        return rc;
    }
    return 0;
}

// A shading whose dictionary names parts a damaged file has lost (its
// colour space) paints as a shading that cannot be drawn, and the page goes
// on; any other failure stands.
int damagedShading(RenderContext* ctx, DPColour* out, int type, int rc) {
    if (rc != KVN_ERR_NO_SUCH_OBJECT) return kvnErrorOr(rc);
    kvnErrorTolerate("a shading missing parts of its dictionary paints as one not drawn");
    if (ctx->glyphMode)
        glyphBlack(out);
    else
        ripReportUnsupportedShading(ctx, out, type);
    return 0;
}

int shadingPattern(RenderContext* ctx, DPColour* out, const DPColour* colour, const DPRect* area) {
    DPT2P* record = dpT2PCreate();
    if (!record) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpT2PFree(record); };
    DPMatrix base = ripPatternBase(ctx);
    DPDict* shading = nullptr;
    if (int rc = dpPatternLoadShading(ctx->page, colour->patternDict, &shading, record, &base))
        return damagedShading(ctx, out, 0, rc);
    uint8_t type = dpT2PGetShadingType(record);
    if (type == 2 || type == 3) {
        int rc = type == 2 ? dpT2PLoadAxial(ctx->page, shading, record)
                           : dpT2PLoadRadial(ctx->page, shading, record);
        if (rc) return damagedShading(ctx, out, type, rc);
        // Glyphs and the inside of a tile get one colour for the whole shading. shadeColour has no
        // such rule for tiles: there only glyphMode flattens.
        if (ctx->glyphMode || ctx->currentTile) return midColour(ctx, record, out);
        return type == 2 ? ripPaintAxialShading(ctx->page, ctx, record, out, area)
                         : ripPaintRadialShading(ctx->page, ctx, record, out);
    }
    if (type == 4 && !ctx->glyphMode) {
        // A free-form mesh: its triangles through the pattern's Matrix.
        DPObj* v = dpDocDictValue(dpPageGetDoc(ctx->page), colour->patternDict, "Shading");
        DPStream* stream = v && v->type == DP_STREAM ? v->u.stream : nullptr;
        return ripPaintTriangleMesh(ctx, shading, stream, &record->matrix, out);
    }
    if (ctx->glyphMode)
        glyphBlack(out);
    else
        ripReportUnsupportedShading(ctx, out, type);
    return 0;
}

// Here patternDict is itself the shading dictionary, with no pattern around it, so the matrix
// comes from the caller and not from ripPatternBase; without one the record keeps the matrix it
// had.
int shadeColour(RenderContext* ctx, DPColour* out, const DPColour* colour, const DPRect* area,
                const DPMatrix* matrix) {
    DPT2P* record = dpT2PCreate();
    if (!record) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpT2PFree(record); };
    if (int rc = dpPatternGetShadingType(ctx->page, colour->patternDict, record))
        return damagedShading(ctx, out, 0, rc);
    uint8_t type = dpT2PGetShadingType(record);
    if (type == 2 || type == 3) {
        if (matrix) dpT2PSetMatrix(record, matrix);
        int rc = type == 2 ? dpT2PLoadAxial(ctx->page, colour->patternDict, record)
                           : dpT2PLoadRadial(ctx->page, colour->patternDict, record);
        if (rc) return damagedShading(ctx, out, type, rc);
        if (ctx->glyphMode) return midColour(ctx, record, out);
        return type == 2 ? ripPaintAxialShading(ctx->page, ctx, record, out, area)
                         : ripPaintRadialShading(ctx->page, ctx, record, out);
    }
    if (ctx->glyphMode) {
        glyphBlack(out);
        return 0;
    }
    if (type == 4) return addTriangleMeshToPath(ctx, out);
    ripReportUnsupportedShading(ctx, out, type);
    return 0;
}

}  // namespace

void ripReportUnsupportedShading(RenderContext* ctx, DPColour* out, int shadingType) {
    (void)ctx, (void)shadingType;
    *out = flatColour(DP_CS_DEVICE_RGB, 3, 0.7f);
}

// Returning 0 can mean three things: out is flat and ready for conversion, out is what a tile or
// shading painter set, or out is still the unchanged pattern because its type is not handled or
// tiling is not allowed here.
int ripPatternCreate(RenderContext* ctx, DPColour* out, const DPColour* colour, const DPRect* area,
                     const DPMatrix* matrix, int tilingAllowed) {
    // The objects an expansion adds are the render's, undone when it ends:
    // they mark neither the page nor the document as edited.
    DPDOC* doc = ctx->page ? dpPageGetDoc(ctx->page) : nullptr;
    // The previous state is kept and put back rather than assumed to be 0, so a call nested in
    // another that has suspended the marking, such as ripResolvePatternColours, does not lift the
    // outer suspension.
    int suspended = doc ? dpDocSuspendModified(doc, 1) : 0;
    KVN_ON_EXIT {
        if (doc) dpDocSuspendModified(doc, suspended);
    };
    if (out != colour) *out = *colour;
    if (colour->space == DP_CS_SHADE) return shadeColour(ctx, out, colour, area, matrix);
    if (colour->space != DP_CS_PATTERN) return 0;
    int32_t type = 0;
    if (!patternType(colour->patternDict, &type)) return kvnErrorCode();
    if (type == 1) {
        if (ctx->glyphMode) {
            glyphBlack(out);
            return 0;
        }
        if (!tilingAllowed) return 0;
        return pushTile(ctx, out, colour);
    }
    if (type == 2) return shadingPattern(ctx, out, colour, area);
    return 0;
}

// Gives a stroke a single colour: the one from the middle of an axial or radial shading, or the
// flat grey for a Shade colour, a tiling or another shading type.
int ripPatternStroke(RenderContext* ctx, DPColour* out, const DPColour* colour, DPVisObj* path) {
    if (out != colour) *out = *colour;
    if (colour->space != DP_CS_PATTERN) {
        ripReportUnsupportedShading(ctx, out, 0);
        return 0;
    }
    int32_t type = 0;
    if (!patternType(colour->patternDict, &type)) return kvnErrorCode();
    if (type != 2) {
        ripReportUnsupportedShading(ctx, out, 0);
        return 0;
    }
    DPT2P* record = dpT2PCreate();
    if (!record) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpT2PFree(record); };
    DPMatrix base = ripPatternBase(ctx);
    DPDict* shading = nullptr;
    if (int rc = dpPatternLoadShading(ctx->page, colour->patternDict, &shading, record, &base))
        return damagedShading(ctx, out, 0, rc);
    uint8_t st = dpT2PGetShadingType(record);
    if (st != 2 && st != 3) {
        ripReportUnsupportedShading(ctx, out, st);
        return 0;
    }
    int rc = st == 2 ? dpT2PLoadAxial(ctx->page, shading, record)
                     : dpT2PLoadRadial(ctx->page, shading, record);
    if (rc) return damagedShading(ctx, out, st, rc);
    float t0 = dpT2PGetDomainStart(record), t1 = dpT2PGetDomainEnd(record);
    DPParseContext* pc = ctx->page ? ctx->page->parseContext : nullptr;
    // The parameter halfway through the domain: 0 to 1 evaluates at 0.5, 2 to 4 at 3.
    if (int erc = dpT2PEvalFunctions(pc, record, t0 + std::fabs(t1 - t0) / 2))
        return kvnErrorOr(erc);
    *out = record->colour;
    out->patternKind = 0;
    (void)path;
    return 0;
}

// Replaces pattern colours in the object itself. A text has its fill resolved; a path first has
// its stroke resolved, then, if fill is set or the stroke became a rectangle, its fill. For fills
// tiling is passed as not allowed, so outside glyphMode a tile pattern is left as it is.
int ripResolvePatternColours(RenderContext* ctx, DPVisObj* obj, int fill) {
    if (!obj) return 0;
    DPVisObj* saved = ctx->current;
    // The objects drawing adds are the render's, undone when it ends: they
    // mark neither the page nor the document as edited.
    DPDOC* doc = ctx->page ? dpPageGetDoc(ctx->page) : nullptr;
    int suspended = doc ? dpDocSuspendModified(doc, 1) : 0;
    KVN_ON_EXIT {
        ctx->current = saved;
        if (doc) dpDocSuspendModified(doc, suspended);
    };
    // ripPatternBase reads ctx->current to find the enclosing form's matrix, so it must be set
    // before a pattern is resolved.
    ctx->current = obj;
    if (DPTextObj* t = dpVisObjAsText(obj)) {
        DPColour out{};
        int rc = 0;
        const DPColour* c =
            ripPatternColourFor(ctx, &out, t->fill, &obj->bbox, &t->textMatrix, 0, &rc);
        if (rc) return rc;
        if (c != t->fill) {
            ripPatternNoteObject(ctx, obj);
            if (int set = dpTextSetFill(t, c)) return set;
        }
        return 0;
    }
    DPVisObj* path = obj;
    if (!dpVisObjAsPath(path)) return 0;
    DPColour fillColour{}, stroke{};
    dpPathGetColours(path, &fillColour, &stroke, 0);
    if (dpPathIsStroked(path) && dpVisObjStrokeIsPattern(path)) {
        // A straight line stroked with a shading is filled as a rectangle
        // in its place; its fill is then the shading.
        int32_t type = 0;
        DPVisObj* rect = nullptr;
        if (stroke.space == DP_CS_PATTERN && patternType(stroke.patternDict, &type) && type == 2 &&
            dpPathStrokeToRect(ctx->page, path, &rect) == 1 && rect) {
            ripPatternNoteReplaced(ctx, path, rect);
            // From here on the rectangle takes the path's place: it is the current object, its
            // fill is read afresh, and fill is forced on so that the block below resolves it even
            // when the caller passed 0.
            path = rect;
            ctx->current = rect;
            dpPathGetColours(path, &fillColour, nullptr, 0);
            fill = 1;
        } else {
            DPColour out{};
            if (int rc = ripPatternStroke(ctx, &out, &stroke, path)) return rc;
            ripPatternNoteObject(ctx, path);
            stroke = out;
            dpPathSetColours(path, nullptr, &stroke);
        }
    }
    if (fill && dpVisObjFillIsPattern(path)) {
        DPRect box{};
        dpPathGetBBox(&box, path);
        DPColour out{};
        int rc = 0;
        const DPColour* c =
            ripPatternColourFor(ctx, &out, &fillColour, &box, dpPathGetMatrix(path), 0, &rc);
        if (rc) return rc;
        // ripPatternColourFor returns out after a successful pattern call, so the pointer alone
        // does not show a change. Only another colour space or patternKind 0 counts as one;
        // otherwise the path is neither noted nor altered.
        if (c != &fillColour && (out.space != fillColour.space || out.patternKind == 0)) {
            ripPatternNoteObject(ctx, path);
            dpPathSetColours(path, &out, nullptr);
        }
    }
    return 0;
}

// Chooses the matrix a pattern is placed by: the cell matrix of the top tile, else the form's
// matrices for an object in a form group, else the identity.
DPMatrix ripPatternBase(RenderContext* ctx) {
    DPMatrix base;
    dpMatrixIdentity(&base);
    // A pattern used inside a cell lives in the cell's space.
    if (ctx->currentTile) return ctx->currentTile->cellMatrix;
    DPVisObj* form = ctx->current ? dpVisObjGetFormGroup(ctx->current) : nullptr;
    if (!form || !dpVisObjIsFormGroup(form)) return base;
    auto* f = static_cast<DPFormGroupObj*>(form);
    DPMatrix own;
    if (f->form && dpPatternGetMatrix(dpStreamGetDict(f->form), &own) == 0)
        dpMatrixConcat(&base, &own, &f->formMatrix);
    else
        base = f->formMatrix;
    return base;
}

// ---------------------------------------------------------------------------
// Pattern writers

void ripTilePixel(RenderContext* ctx, int32_t x, int32_t y, const DPColour* colour) {
    ripTileSpan(ctx, x, y, 1, colour);
}

// Paints a span through the top tile. Each pixel goes to putTilePixel together with t->below, so
// tiles further down the stack can still take part. Positions the lookup refuses are left
// unpainted.
void ripTileSpan(RenderContext* ctx, int32_t x, int32_t y, int32_t count, const DPColour* colour) {
    PatternTile* t = ctx->currentTile;
    if (!t || !t->pixels) return;
    const bool mono = t->bytesPerPixel == 0;
    const int comps = mono ? 1 : std::min(t->bytesPerPixel, 4);
    const float opacity = ctx->opacity;
    for (int32_t i = 0; i < count; i++) {
        int64_t at = 0;
        uint8_t bit = 0, cover = 255;
        if (!ripTileLookup(ctx, t, x + i, y, &at, &bit, &cover)) continue;
        // A tile pixel the cell covered in part (the edge of anti-aliased
        // paint) is laid over what lies below by that part.
        if (cover < 255) ctx->opacity = opacity * float(cover) / 255.0f;
        DPColour c{};
        const DPColour* paint = &c;
        if (t->paintType != 1) {
            // Uncoloured: the accompanying colour where the cell painted
            // with ink (anti-aliased paint is all ink).
            bool ink = mono ? (t->pixels[at] & bit) == 0 : cover < 255 || t->pixels[at] < 128;
            // With bytes, a first component below 128 means ink, so 100 paints and 200 does not
            // unless the pixel is partly covered; in a one-bit cell a clear bit is ink.
            if (ink) ctx->writers.putTilePixel(ctx, t->below, x + i, y, colour);
            ctx->opacity = opacity;
            continue;
        } else if (mono) {
            c.count = 1;
            c.comps[0] = (t->pixels[at] & bit) ? 255.0f : 0.0f;
        } else {
            c.count = uint8_t(comps);
            for (int k = 0; k < comps; k++) c.comps[k] = t->pixels[at + k];
        }
        ctx->writers.putTilePixel(ctx, t->below, x + i, y, paint);
        ctx->opacity = opacity;
    }
}

// Uses the tile as a stencil: where the lookup succeeds the given colour is painted, whatever the
// cell's own pixel holds, and partial cover is not asked for.
void ripPatternSpanMask(RenderContext* ctx, int32_t x, int32_t y, int32_t count,
                        const DPColour* colour) {
    PatternTile* t = ctx->currentTile;
    if (!t || !t->pixels) return;
    for (int32_t i = 0; i < count; i++) {
        int64_t at = 0;
        uint8_t bit = 0;
        if (ripTileLookup(ctx, t, x + i, y, &at, &bit))
            ctx->writers.putTilePixel(ctx, t->below, x + i, y, colour);
    }
}

void ripPopPatternTile(RenderContext* ctx) {
    PatternTile* t = ctx->currentTile;
    if (!t) return;
    const DPRect& box = t->savedClipBox;
    // With an empty saved box, as calloc leaves it, the current clip stays. Otherwise
    // clipBoxPixels has to follow clipBox, each edge rounded: 10.4 becomes 10. DPRect is filled in
    // the order top, left, bottom, right.
    if (box.top != box.bottom && box.left != box.right) {
        ctx->clipBox = box;
        ctx->clipBoxPixels = DPRect{std::round(box.top), std::round(box.left),
                                    std::round(box.bottom), std::round(box.right)};
    }
    ctx->currentTile = t->below;
    ripTileFree(t);
}

// ---------------------------------------------------------------------------
// The edit log

struct RipPatternEdits {
    // The kind tells how ripPatternUndo reads an edit: OBJECT restores a copied record, GROUP
    // takes obj out of the clip inside other, INSERTED clears what lies between obj and other,
    // REPLACED puts obj back where other stands.
    enum Kind { OBJECT, GROUP, INSERTED, REPLACED };
    struct Edit {
        Kind kind;
        DPVisObj* obj;
        DPVisObj* other;
        DPPathObj path;  // OBJECT of a path: its record
        // OBJECT of a text: its colour records and their values (a heap
        // text frees a record it replaces, so it takes the values back).
        DPColour* fillRecord;
        DPColour* strokeRecord;
        DPColour fill;
        DPColour stroke;
    };
    std::vector<Edit> edits;
    int32_t listEdited;  // the page's mark before the first edit
};

namespace {

RipPatternEdits* editsOf(RenderContext* ctx) {
    // A cell's list goes with the cell: nothing to undo there.
    if (ctx->currentTile || !ctx->page) return nullptr;
    if (!ctx->patternEdits) {
        ctx->patternEdits = new (std::nothrow) RipPatternEdits;
        if (ctx->patternEdits) ctx->patternEdits->listEdited = ctx->page->listEdited;
    }
    return ctx->patternEdits;
}

void note(RenderContext* ctx, RipPatternEdits::Kind kind, DPVisObj* obj, DPVisObj* other) {
    RipPatternEdits* log = editsOf(ctx);
    if (!log || !obj) return;
    RipPatternEdits::Edit e{};
    e.kind = kind;
    e.obj = obj;
    e.other = other;
    if (kind == RipPatternEdits::OBJECT) {
        // The first copy already holds the state from before the render's changes, so later notes
        // for the same object add nothing.
        for (const auto& old : log->edits)
            if (old.kind == RipPatternEdits::OBJECT && old.obj == obj) return;
        if (DPPathObj* p = dpVisObjAsPath(obj))
            memcpy(static_cast<void*>(&e.path), p, sizeof(DPPathObj));
        else if (DPTextObj* t = dpVisObjAsText(obj))
            e.fillRecord = t->fill, e.strokeRecord = t->stroke, e.fill = *t->fill,
            e.stroke = *t->stroke;
        else
            return;
    }
    try {
        log->edits.push_back(e);
    } catch (...) {
        kvnErrorTolerate("an edit the render cannot note stays in the page's list");
    }
}

}  // namespace

void ripPatternNoteObject(RenderContext* ctx, DPVisObj* obj) {
    note(ctx, RipPatternEdits::OBJECT, obj, nullptr);
}
void ripPatternNoteGroup(RenderContext* ctx, DPVisObj* path, DPVisObj* group) {
    note(ctx, RipPatternEdits::GROUP, path, group);
}
void ripPatternNoteInserted(RenderContext* ctx, DPVisObj* path, DPVisObj* end) {
    note(ctx, RipPatternEdits::INSERTED, path, end);
}
void ripPatternNoteReplaced(RenderContext* ctx, DPVisObj* obj, DPVisObj* replacement) {
    note(ctx, RipPatternEdits::REPLACED, obj, replacement);
}

void ripPatternUndo(RenderContext* ctx) {
    RipPatternEdits* log = ctx->patternEdits;
    ctx->patternEdits = nullptr;
    if (!log) return;
    DPPage* page = ctx->page;
    for (auto e = log->edits.rbegin(); page && e != log->edits.rend(); ++e) {
        DPVisObj* obj = e->obj;
        switch (e->kind) {
        case RipPatternEdits::GROUP: {
            DPVisObj* clip = dpGroupGetFirstChild(e->other);
            // Undoing expects group, clip and path nested in this order; if the path is no longer
            // there, the group is left in place.
            if (!clip || dpGroupGetFirstChild(clip) != obj) break;
            // The path is cut out of the clip before it is linked into the page's list after the
            // group, and the group goes last because it marks the position.
            dpGroupSetFirstChild(clip, nullptr);
            obj->next = obj->prev = nullptr;
            dpVisListInsertAfter(page, e->other, obj);
            dpVisObjUnlink(page, e->other);
            break;
        }
        case RipPatternEdits::INSERTED:
            if (dpVisObjGetNext(obj) != e->other) dpVisListRemoveRange(page, obj, e->other);
            break;
        case RipPatternEdits::REPLACED:
            dpVisListInsertAfter(page, e->other, obj);
            dpVisObjUnlink(page, e->other);
            break;
        case RipPatternEdits::OBJECT:
            if (DPPathObj* p = dpVisObjAsPath(obj)) {
                // The copied record would bring back the old neighbours, and the list may have
                // changed around the path since, so the current links are put back over it.
                DPVisObj *next = obj->next, *prev = obj->prev;
                memcpy(static_cast<void*>(p), &e->path, sizeof(DPPathObj));
                obj->next = next, obj->prev = prev;
            } else if (DPTextObj* t = dpVisObjAsText(obj)) {
                // With a colourArena the old records can be pointed at again; without one the
                // values are copied back through the setters.
                if (t->colourArena) {
                    t->fill = e->fillRecord, t->stroke = e->strokeRecord;
                } else if (dpTextSetFill(t, &e->fill) || dpTextSetStroke(t, &e->stroke)) {
                    kvnErrorTolerate("a heap text keeps its pattern colour without memory");
                }
            }
            break;
        }
    }
    // Comes after the list calls above, so whatever they did to the mark is overwritten.
    if (page) page->listEdited = log->listEdited;
    delete log;
}
