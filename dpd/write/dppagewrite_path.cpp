// Paths and colours of a content stream being written: the state changes a
// path needs, its segments and painting operator, and the colour operators
// of every colour-space kind.
#include "dpd/write/dppagewrite.h"

#include <cmath>
#include <cstring>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobjtext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/write/dppagewritepriv.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_num.h"

namespace {

// The text must stay valid across at least five further calls, since the curve case of
// writeSegments puts six results into one fprintf.
const char* num(float x) { return kvnFormatReal(x); }

const char* nameText(const DPName* name) { return name ? dpNameGetStr(name) : nullptr; }

// The name in PDF syntax into the buffer.
const char* pdfName(const DPName* name, char* buffer, size_t size) {
    return szFormatName(nameText(name) ? nameText(name) : "", buffer, size);
}

// Each number carries its own leading space, so the caller can continue the line directly with a
// name or an operator. The second bound keeps a count larger than the comps array from reading
// past it.
void writeComponents(FILE* out, const DPColour* c, int32_t count) {
    for (int32_t i = 0; i < count && i < DP_COLOUR_MAX_COMPS; i++)
        fprintf(out, " %s", num(c->comps[i]));
}

// Gray, RGB and CMYK by component count; other counts write nothing.
void writeDevice(FILE* out, const DPColour* c, bool stroke) {
    switch (c->count) {
    case 1: fprintf(out, "\n%s %s", num(c->comps[0]), stroke ? "G" : "g"); break;
    case 3:
        fprintf(out, "\n%s %s %s %s", num(c->comps[0]), num(c->comps[1]), num(c->comps[2]),
                stroke ? "RG" : "rg");
        break;
    case 4:
        fprintf(out, "\n%s %s %s %s %s", num(c->comps[0]), num(c->comps[1]), num(c->comps[2]),
                num(c->comps[3]), stroke ? "K" : "k");
        break;
    default: break;
    }
}

// The name of the colour's space in the stream's resources; none when the
// colour has no named or loaded space.
DPName* spaceName(DPPage* page, const DPColour* c) {
    if (c->csName) {
        // An entry of the same name in the resources' ColorSpace dictionary takes precedence: the
        // name is then looked up as a resource below instead of being returned as a device family.
        int32_t count = 0;
        // A device family name stands for itself.
        if (dpColourSpaceKindFromName(nameText(c->csName), &count) != DP_CS_NONE &&
            !dpDictRawValue(dpDictValueDict(c->resources, "ColorSpace"), nameText(c->csName)))
            return c->csName;
        // A failed lookup falls through, so a colour that also has a loaded array still gets a
        // second chance by value.
        if (DPName* n =
                dpPageStreamResourceName(page, "ColorSpace", c->resources, c->csName, nullptr))
            return n;
    }
    // The array is wrapped in a temporary object on the stack and looked up by its value, with
    // neither a dictionary nor a name to go by.
    if (c->csArray) {
        DPObj v{};
        v.type = DP_ARRAY;
        v.u.array = c->csArray;
        return dpPageStreamResourceName(page, "ColorSpace", nullptr, nullptr, &v);
    }
    return nullptr;
}

// Writes the operators that select the colour and returns 0, or returns the code of KVN_FAIL. A
// null colour writes nothing and counts as success. The order of the tests matters: device and
// calibrated kinds, shade and pattern each return before the general case, which needs a named or
// loaded space.
int writeColour(FILE* out, DPPage* page, const DPColour* c, int* shading, bool stroke) {
    if (!c) return 0;
    const char* csOp = stroke ? "CS" : "cs";
    char buf[SZ_NAME_SIZE];
    // The range test relies on the order of the enum: every kind from DP_CS_DEVICE_GRAY to
    // DP_CS_CAL_CMYK is written with the device operators, chosen by component count alone.
    if (c->space >= DP_CS_DEVICE_GRAY && c->space <= DP_CS_CAL_CMYK) {
        writeDevice(out, c, stroke);
        return 0;
    }
    // A shade has no colour operator here. The flag tells dpPathWriteToStream to leave out the
    // segments and the painting operator too.
    if (c->space == DP_CS_SHADE) {
        if (shading) *shading = 1;
        return 0;
    }
    if (c->space == DP_CS_PATTERN) {
        DPName* pattern =
            dpPageStreamResourceName(page, "Pattern", c->resources, c->patternName, nullptr);
        // A pattern the file names but cannot give is written as the file
        // had it, by its name: the page keeps drawing what it drew.
        bool unread = !c->patternDict && c->patternName;
        if (!pattern && unread) pattern = c->patternName;
        // Reached without a name when the pattern's dictionary is present but no resource name was
        // found, or when the colour names no pattern at all.
        if (!pattern)
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "no resource name for pattern '%s'",
                            nameText(c->patternName));
        DPObj* ptype = dpDictGet(c->patternDict, "PatternType", DP_INT);
        if (!ptype && !unread)
            return KVN_FAIL(KVN_ERR_MISSING_KEY, "pattern '%s' has no PatternType",
                            nameText(c->patternName));
        // PaintType counts only for PatternType 1: there a value of 2 means uncoloured and 1
        // coloured, while a missing PaintType is taken as coloured. With PatternType 2 it is
        // ignored.
        DPObj* paint = dpDictGet(c->patternDict, "PaintType", DP_INT);
        // Unread, the components the file gave say whether it was uncoloured.
        bool uncoloured = ptype
                              ? ptype->u.i == 1 && paint && paint->type == DP_INT && paint->u.i != 1
                              : c->base != nullptr;
        // An uncoloured pattern takes its colour from the operands, so its underlying space is
        // selected first and the components precede the pattern name. With a base of three
        // components, three numbers stand before the name; without a base, one.
        if (uncoloured) {
            DPName* cs = spaceName(page, c);
            if (!cs)
                return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT,
                                "no resource name for pattern colour space");
            fprintf(out, "\n%s %s\n", pdfName(cs, buf, sizeof buf), csOp);
            writeComponents(out, c, c->base ? c->base->count : 1);
        } else {
            // Coloured tiling and shading patterns alike: the pattern keeps
            // its own Matrix, which a bare sh would lose.
            fprintf(out, "\n/Pattern %s\n", csOp);
        }
        // The buffer is free for reuse here because the space name it held has already been
        // printed.
        fprintf(out, " %s %s", pdfName(pattern, buf, sizeof buf), stroke ? "SCN" : "scn");
        return 0;
    }
    DPName* cs = spaceName(page, c);
    if (!cs) {
        // With neither a name nor an array there is nothing to look up, so the component count
        // picks the device operator. A count other than 1, 3 or 4 writes nothing and still returns
        // 0.
        if (!c->csName && !c->csArray) {
            writeDevice(out, c, stroke);
            return 0;
        }
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "no resource name for colour space of kind %d",
                        int(c->space));
    }
    fprintf(out, "\n%s %s\n", pdfName(cs, buf, sizeof buf), csOp);
    // Lab components are held in the range 0 to 1 and spread out to L 0 to 100 and a, b -128 to
    // 127. For example 0.5, 0, 1 is written as 50 -128 127.
    if (c->space == DP_CS_LAB) {
        fprintf(out, " %s %s %s", num(100.0f * c->comps[0]), num(255.0f * c->comps[1] - 128.0f),
                num(255.0f * c->comps[2] - 128.0f));
    } else {
        writeComponents(out, c, c->count);
    }
    fprintf(out, " %s", stroke ? "SC" : "sc");
    return 0;
}

// True as soon as one coordinate lies beyond one thousand million in either direction; exactly
// that value still passes. An empty list gives false.
bool beyondLimit(const DPPathSeg* segs) {
    for (const DPPathSeg* s = segs; s; s = s->next)
        for (uint32_t i = 0; i < dpPathSegCount(s); i++)
            if (s->coords[i] > 1e9f || s->coords[i] < -1e9f) return true;
    return false;
}

// Every segment, the whole path (no cut after a number of segments).
void writeSegments(FILE* out, const DPPathSeg* segs) {
    for (const DPPathSeg* s = segs; s; s = s->next) {
        const float* p = s->coords;
        // This counts coordinates, not points: a line needs 2 and a full curve 6. A segment with
        // fewer than its operator needs is skipped without an error.
        uint32_t n = dpPathSegCount(s);
        switch (dpPathSegOp(s)) {
        case DP_SEG_MOVE:
            if (n >= 2) fprintf(out, "\n%s %s m", num(p[0]), num(p[1]));
            break;
        case DP_SEG_LINE:
            if (n >= 2) fprintf(out, "\n%s %s l", num(p[0]), num(p[1]));
            break;
        case DP_SEG_CURVE:
            if (n >= 6)
                fprintf(out, "\n%s %s %s %s %s %s c", num(p[0]), num(p[1]), num(p[2]), num(p[3]),
                        num(p[4]), num(p[5]));
            break;
        case DP_SEG_CURVE_V:
            if (n >= 4) fprintf(out, "\n%s %s %s %s v", num(p[0]), num(p[1]), num(p[2]), num(p[3]));
            break;
        case DP_SEG_CURVE_Y:
            if (n >= 4) fprintf(out, "\n%s %s %s %s y", num(p[0]), num(p[1]), num(p[2]), num(p[3]));
            break;
        // The segment holds two opposite corners, whereas re wants a corner with width and height:
        // 10 20 110 70 becomes "10 20 100 50 re".
        case DP_SEG_RECT:
            if (n >= 4)
                fprintf(out, "\n%s %s %s %s re", num(p[0]), num(p[1]), num(p[2] - p[0]),
                        num(p[3] - p[1]));
            break;
        case DP_SEG_CLOSE: fprintf(out, "\nh"); break;
        default: break;
        }
    }
}

bool parentIsShade(DPVisObj* obj) {
    DPVisObj* parent = dpVisObjGetParent(obj);
    return parent && dpGroupIsShade(parent);
}

// The operators that fill and clip at once. The two plain clips are absent because they paint
// nothing.
bool clipPaints(uint16_t op) {
    return op == DP_PAINT_FS_CLIP || op == DP_PAINT_EOS_CLIP || op == DP_PAINT_FILL_CLIP ||
           op == DP_PAINT_EOFILL_CLIP;
}

}  // namespace

// Returns 0 only when the colours are known to match, so that the operator can be left out.
// Doubtful cases answer 1, which costs at most a repeated operator, while a wrong 0 would paint in
// the previous colour.
int dpColourIsDifferent(const DPColour* a, const DPColour* b) {
    if (a == b) return 0;
    if (!a || !b) return 1;
    if (a->space != b->space) return 1;
    // These kinds are never compared by content: two separate records of such a kind count as
    // different even when all their fields agree.
    if (a->space == DP_CS_NONE || a->space > DP_CS_DEVICE_N || a->space == DP_CS_INDEXED) return 1;
    if (a->count != b->count) return 1;
    // Differences under 0.0005 count as equal, so 0.5 and 0.5004 match but 0.5 and 0.501 do not.
    // The negated test makes a NaN component count as different.
    for (int32_t i = 0; i < a->count && i < 13; i++)
        if (!(std::fabs(a->comps[i] - b->comps[i]) < 0.0005f)) return 1;
    // Spaces loaded from resources are the same only when they are the same
    // space.
    if (a->space >= DP_CS_LAB) {
        // Identity is by pointer: two arrays with equal contents but separate addresses are
        // different spaces.
        if (a->csArray != b->csArray || a->csName != b->csName || a->resources != b->resources)
            return 1;
        if (a->space == DP_CS_SEPARATION || a->space == DP_CS_DEVICE_N) {
            // strcmp runs only when both names exist. Otherwise the pointers are compared, so two
            // missing names match and one missing name differs.
            if (a->colourant && b->colourant ? strcmp(a->colourant, b->colourant) != 0
                                             : a->colourant != b->colourant)
                return 1;
            if (a->base != b->base) return 1;
        }
    }
    return 0;
}

// *shading is set to 1 for a shade and otherwise left untouched, so the caller must clear it
// first.
int dpPageStreamWriteFillColour(FILE* out, DPPage* page, const DPColour* colour, int* shading) {
    return writeColour(out, page, colour, shading, false);
}

int dpPageStreamWriteStrokeColour(FILE* out, DPPage* page, const DPColour* colour) {
    return writeColour(out, page, colour, nullptr, true);
}

// ws mirrors what the stream has in force: an operator is written only for a value that differs,
// and ws is updated with it. Changing one without the other would make later paths skip operators
// they need.
void dpPageStreamWriteLineStyle(FILE* out, DPVGState* ws, DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p || !ws) return;
    if (p->lineJoin != ws->lineJoin) {
        ws->lineJoin = p->lineJoin;
        fprintf(out, "\n%d j", int(p->lineJoin));
    }
    if (p->lineCap != ws->lineCap) {
        ws->lineCap = p->lineCap;
        fprintf(out, "\n%d J", int(p->lineCap));
    }
    // A limit of zero or less is replaced by 10, the PDF default, before the comparison.
    float miter = p->miterLimit > 0 ? p->miterLimit : 10.0f;
    if (std::fabs(miter - ws->miterLimit) >= 0.0005f) {
        ws->miterLimit = miter;
        fprintf(out, "\n%s M", num(miter));
    }
    if (std::fabs(p->lineWidth - ws->lineWidth) >= 0.0005f) {
        ws->lineWidth = p->lineWidth;
        if (p->lineWidth > 0)
            fprintf(out, "\n%s w", num(p->lineWidth));
        else
            fprintf(out, "\n0 w");
    }
    // Dash arrays are compared by pointer, so an equal pattern in another array is written again.
    // A changed phase alone is also enough.
    if (p->dash &&
        (p->dash != ws->dashArray || std::fabs(p->dashPhase - ws->dashPhase) >= 0.0005f)) {
        ws->dashArray = p->dash;
        ws->dashPhase = p->dashPhase;
        dpStreamWriteDash(out, p->dash, p->dashPhase);
    } else if (!p->dash && ws->dashArray) {
        ws->dashArray = nullptr;
        ws->dashPhase = 0;
        fprintf(out, "[] 0 d\n");
    }
}

// Answers the path when it was written or deliberately left out, and null on an error. The order
// is fixed by PDF: state, colour and marked-content operators must come before the first segment,
// as they are not allowed between building a path and painting it.
DPVisObj* dpPathWriteToStream(DPPage* page, DPVisObj* path, FILE* out, DPVGState* ws,
                              DPDict* formDict) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p || !out || !ws) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "dpPathWriteToStream: no path");
        return nullptr;
    }
    uint16_t op = p->paintOp;
    // The outline of a shading is the shading's own business.
    if (dpPathIsStrokedEx(path, 0) && parentIsShade(path)) return path;
    if (p->guideFlags) return path;  // the page's guides are stored apart
    // One oversized coordinate leaves out the whole path, yet the caller sees success.
    if (beyondLimit(p->segs)) return path;
    if ((op == DP_PAINT_END || op == 0) && !p->segs) return path;  // nothing to end
    // Rendering intent and graphics state affect painting only, so a pure clip or an unpainted
    // path does without them.
    if (dpPathPaints(path) && !dpVisObjIsPureClip(path)) {
        if (path->intent && path->intent != ws->renderingIntent) {
            ws->renderingIntent = path->intent;
            char buf[SZ_NAME_SIZE];
            fprintf(out, "\n%s ri", pdfName(path->intent, buf, sizeof buf));
        }
        if (!ws->textClipFlag) {
            DPGStatePrologue g{out, page, path, ws, formDict, 1, ws->levelFlag, 0, p->transform};
            if (dpPageStreamWriteGState(&g)) return nullptr;
        }
    }
    // Stays 0 unless writing the fill colour below meets a shade.
    int shading = 0;
    bool fills = op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE ||
                 op == DP_PAINT_FILL || op == DP_PAINT_EOFILL || clipPaints(op);
    // The fill-and-clip operators are missing here since they do not stroke. DP_PAINT_SHADE_FILL
    // is in neither set, so it writes no colour or line style.
    bool strokes = op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE ||
                   op == DP_PAINT_STROKE || op == DP_PAINT_FS_CLIP || op == DP_PAINT_EOS_CLIP;
    if (fills && dpColourIsDifferent(&p->fill, &ws->fillColour)) {
        ws->fillColour = p->fill;
        if (dpPageStreamWriteFillColour(out, page, &p->fill, &shading)) return nullptr;
    }
    if (strokes) {
        if (dpColourIsDifferent(&p->stroke, &ws->strokeColour)) {
            ws->strokeColour = p->stroke;
            if (dpPageStreamWriteStrokeColour(out, page, &p->stroke)) return nullptr;
        }
        dpPageStreamWriteLineStyle(out, ws, path);
    }
    // The path's own marks: locked, marked for redaction, a decoration of
    // text (with the decoration's id).
    if (path->locked) fprintf(out, "\n/%s BMC\n", "VanduLock");
    if (p->markedContent) fprintf(out, "\n/%s BMC\n", "Redact");
    char uid[32];
    // DP marks a single point in the stream, so unlike BMC it needs no closing EMC.
    if (dpPageDecorationGetUID(page, path, uid, sizeof uid))
        fprintf(out, "\n/%s << /uid /%s >> DP\n", "KvnTDA", uid);
    if (path->ocDict) dpPageStreamSyncMarkedContent(page, path, out);
    char buf[SZ_NAME_SIZE];
    if (op == DP_PAINT_SHADE_FILL) {
        DPName* name = dpPageStreamResourceName(page, "Shading", p->fill.resources,
                                                p->fill.patternName, nullptr);
        if (!name) {
            KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "no resource name for shading '%s'",
                      nameText(p->fill.patternName));
            return nullptr;
        }
        // The q and Q pair confines the matrix to this one shading, which is why ws needs no
        // update for it.
        fprintf(out, "\nq");
        dpStreamWriteMatrix(out, &p->transform, nullptr);
        fprintf(out, "\n%s sh\nQ", pdfName(name, buf, sizeof buf));
    } else if (!shading) {
        // Flatness is graphics state, so it too has to be written before the segments begin.
        if (p->flatness != ws->flatness) {
            ws->flatness = p->flatness;
            fprintf(out, "\n%d i", int(p->flatness));
        }
        writeSegments(out, p->segs);
        const char* paint = nullptr;
        switch (op) {
        case DP_PAINT_FILL_STROKE: paint = "\nB"; break;
        case DP_PAINT_EOFILL_STROKE: paint = "\nB*"; break;
        case DP_PAINT_FILL: paint = "\nf"; break;
        case DP_PAINT_EOFILL: paint = "\nf*"; break;
        case 0:  // a drawn shape with neither fill nor stroke paints nothing
        case DP_PAINT_END: paint = "\nn"; break;
        case DP_PAINT_STROKE: paint = "\nS"; break;
        // W only marks the path as the coming clip; it takes effect after the painting operator
        // that follows. A pure clip therefore ends with n, while the combined forms below paint
        // first and clip what comes later.
        case DP_PAINT_CLIP: paint = "\nW\nn"; break;
        case DP_PAINT_EOCLIP: paint = "\nW*\nn"; break;
        case DP_PAINT_FS_CLIP: paint = "\nW\nB"; break;
        case DP_PAINT_EOS_CLIP: paint = "\nW*\nB*"; break;
        case DP_PAINT_FILL_CLIP: paint = "\nW\nf"; break;
        case DP_PAINT_EOFILL_CLIP: paint = "\nW*\nf*"; break;
        default: KVN_ERROR(KVN_ERR_INVALID_ARG, "Unknown Path painting operator"); return nullptr;
        }
        fputs(paint, out);
    }
    // Closes the marks in reverse order of opening, also when a shade left the segments out, so
    // the brackets stay balanced.
    if (p->markedContent) fprintf(out, "\nEMC\n");
    if (path->locked) fprintf(out, "\nEMC\n");
    return path;
}
