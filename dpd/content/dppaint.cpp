// Paint and colour of visual objects.
#include "dpd/content/dppaint.h"

#include <algorithm>
#include <cmath>

#include "dpd/content/dparrows.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/dppath.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/image/kvncolor.h"

namespace {

// Without profiles a Lab target takes the inverse of the fixed Lab formula
// (sRGB curve and matrix, D65 white), so the colour reads back as itself.
void rgbToLabFormula(uint8_t* lab, const uint8_t* rgb) {
    // Each byte is scaled to 0..1 and taken through the inverse of the sRGB curve first, because
    // the matrix below holds only for linear light.
    double linear[3];
    for (int k = 0; k < 3; k++) {
        double c = rgb[k] / 255.0;
        linear[k] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    // Dividing by the white point's X and Z brings white to about 1 on all three axes: for 255,
    // 255, 255 x is 0.950456 / 0.9505 and z is 1.088754 / 1.089. Neutral colours therefore end
    // with a and b close to 0.
    double x = (0.412453 * linear[0] + 0.357580 * linear[1] + 0.180423 * linear[2]) / 0.9505;
    double y = 0.212671 * linear[0] + 0.715160 * linear[1] + 0.072169 * linear[2];
    double z = (0.019334 * linear[0] + 0.119193 * linear[1] + 0.950227 * linear[2]) / 1.089;
    // Cube root above (6/29)^3, about 0.00886, and a straight line below it, where the root would
    // be too steep near black. Both branches give 6/29 at the join, so there is no jump.
    auto f = [](double t) {
        const double d = 6.0 / 29;
        return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29;
    };
    double fx = f(x), fy = f(y), fz = f(z);
    double l = 116 * fy - 16, a = 500 * (fx - fy), b = 200 * (fy - fz);
    // Adding a half rounds to the nearest byte; the clamp comes before the cast, so a value
    // outside 0..255 sticks at the end instead of wrapping.
    auto toByte = [](double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); };
    // L runs 0..100 and is stretched to 0..255, while a and b are signed and moved up by 128.
    // White gives 255, 128, 128.
    lab[0] = toByte(l / 100 * 255);
    lab[1] = toByte(a + 128);
    lab[2] = toByte(b + 128);
}

// Swatch index of a colour converted into an object's space, and of a
// removed fill or stroke.
constexpr int32_t kSwatchConverted = -3;
constexpr int32_t kSwatchRemoved = -1;
// Bases and alternates refer to one another; a chain deeper than this is a
// loop in the file.
constexpr int kMaxDepth = 10;
// Smaller than one 8-bit step (1/255 is about 0.0039), so a component of 254/255 is not white, and
// neither is the gray of 0.996 that dpPathSaveColours puts in.
constexpr float kWhiteTolerance = 5e-4f;
// The missing-character placeholder of the text engine's control chars.
constexpr uint16_t kMissingCharCode = 0xE001;

// The render mode sits in the low four bits; setTextMode carries the upper four over unchanged, so
// renderMode should not be compared or assigned directly.
uint8_t textMode(const DPTextObj* t) { return t->renderMode & 0x0f; }
void setTextMode(DPTextObj* t, uint8_t mode) {
    t->renderMode = uint8_t((t->renderMode & 0xf0) | (mode & 0x0f));
}
// Modes 4 to 6 paint like 0 to 2 and also clip; 3 and 7 paint nothing, so both this test and
// textStrokes fail for them.
bool textFills(const DPTextObj* t) {
    uint8_t m = textMode(t);
    return m == 0 || m == 2 || m == 4 || m == 6;
}
bool textStrokes(const DPTextObj* t) {
    uint8_t m = textMode(t);
    return m == 1 || m == 2 || m == 5 || m == 6;
}
// Text in the font of the text engine's control characters.
bool isControlCharText(const DPTextObj* t) { return t->font && (t->font->kind & DP_FONT_UNICODE); }
// Only the first character is looked at; a text without characters is not a placeholder.
bool isMissingCharPlaceholder(const DPTextObj* t) {
    return t->chars && t->chars->count > 0 && t->chars->chars[0].code == kMissingCharCode;
}

// Arrow heads may not be built; a recolour goes on without them.
int tolerateNotAvailable(int rc, const char* why) {
    if (rc == KVN_ERR_NOT_AVAILABLE) {
        kvnErrorTolerate(why);
        return 0;
    }
    return rc;
}

// The colour joins the document's catalogue as a path or a text colour.
int addSwatch(DPPage* page, const DPColour* colour, int pathFlag) {
    // Without a page or document there is no catalogue to join, which counts as success so that
    // the recolouring itself still stands.
    if (!page || !page->doc) return 0;
    return dpDocAddSwatch(page->doc, colour, pathFlag);
}

int updateArrowHeads(DPVisObj* path) {
    // A path outside an Arrows group has no heads to repaint. The heads are updated from the path,
    // so callers change its colour and paint op before calling this.
    DPVisObj* group = dpPathGetArrowsGroup(path);
    if (!group) return 0;
    return tolerateNotAvailable(dpArrowsGroupUpdateHeadPaint(group, path),
                                "arrow heads keep their paint");
}

void markEdited(DPPage* page, DPVisObj* obj) {
    dpGroupSetContentChanged(page, obj);
    dpPageSetModified(page);
}

// The colour into the object's colour, converted into its space or copied.
void takeColour(DPPage* page, DPColour* into, const DPColour* colour, const DPColour* fallback,
                int convert) {
    // Only the kind of space is compared. The same kind copies the whole record, with its swatch
    // index and its links to base, tint and lookup; another kind keeps the space of `into`,
    // converts the values and sets the index to -3. The fallback matters only when `into` has no
    // space yet.
    if (convert && colour->space != into->space) {
        dpColourConvertToSpaceOf(page, into, colour, fallback);
        into->defaultMark = kSwatchConverted;
    } else {
        *into = *colour;
    }
}

bool nearly(float v, float want) { return std::fabs(v - want) <= kWhiteTolerance; }

// Device and calibrated kinds are judged by their components. Any other kind is reduced one step,
// to a device colour or to its base, and judged again. A colour without a base, or still
// unresolved at kMaxDepth, is not white, which also ends the recursion on a chain that loops.
bool isWhite(DPPage* page, const DPColour* c, int depth) {
    switch (c->space) {
    case DP_CS_DEVICE_GRAY:
    case DP_CS_CAL_GRAY: return nearly(c->comps[0], 1);
    case DP_CS_DEVICE_RGB:
    case DP_CS_CAL_RGB:
        return nearly(c->comps[0], 1) && nearly(c->comps[1], 1) && nearly(c->comps[2], 1);
    case DP_CS_DEVICE_CMYK:
    case DP_CS_CAL_CMYK:
        return nearly(c->comps[0], 0) && nearly(c->comps[1], 0) && nearly(c->comps[2], 0) &&
               nearly(c->comps[3], 0);
    default: break;
    }
    if (!c->base || depth >= kMaxDepth) return false;
    if (c->space == DP_CS_INDEXED || c->space == DP_CS_PATTERN || c->space == DP_CS_SHADE) {
        // The entry an index picks (a pattern draws as black), not the
        // table's base left at zero, which would read as no ink.
        DPColour device{};
        // A result still at DP_CS_NONE could not be resolved and counts as not white, so that
        // unknown paint is not taken for blank.
        dpColourToDeviceColour(page, &device, const_cast<DPColour*>(c), nullptr);
        return device.space != DP_CS_NONE && isWhite(page, &device, depth + 1);
    }
    float values[DP_COLOUR_MAX_COMPS] = {};
    // The page may be null, as it is when called from dpColourIsWhite; the transform then runs
    // without a parse context.
    if (dpColourApplyTintTransform(page ? page->parseContext : nullptr, const_cast<DPColour*>(c),
                                   values)) {
        kvnErrorTolerate("a colour whose tint transform fails is not white");
        return false;
    }
    // The transformed values go into a copy, because the base record is reached through a pointer
    // and must keep its own components. The count is capped at the size of the array.
    DPColour base = *c->base;
    std::copy(values, values + std::min<int32_t>(base.count, DP_COLOUR_MAX_COMPS), base.comps);
    return isWhite(page, &base, depth + 1);
}

bool pathFillIsWhite(DPPage* page, DPPathObj* p) { return isWhite(page, &p->fill, 0); }
bool pathStrokeIsWhite(DPPage* page, DPPathObj* p) { return isWhite(page, &p->stroke, 0); }

void convertInto(DPPage* page, DPColour* target, const DPColour* source, const DPColour* fallback,
                 int depth);

// Sources that need a tint transform, a table or an alternate are resolved
// to their device colour first, so that their values, not their index or
// tint, are converted.
DPColour resolvedSource(DPPage* page, const DPColour* source) {
    // The range test leans on the order of the colour-space constants: a kind that needs resolving
    // has to lie between DP_CS_ICC and DP_CS_SHADE, or its raw components are converted as they
    // stand.
    if (source->space < DP_CS_ICC || source->space > DP_CS_SHADE) return *source;
    DPColour device{};
    dpColourToDeviceColour(page, &device, const_cast<DPColour*>(source), nullptr);
    return device;
}

// The target's space picks the route: RGB, CMYK and Lab are computed directly, gray and tint kinds
// go through convertColourToKind, and the rest are resolved to a device colour and converted by a
// second call one level deeper.
void convertInto(DPPage* page, DPColour* target, const DPColour* source, const DPColour* fallback,
                 int depth) {
    // With neither a space nor a usable fallback, the target becomes a full copy of the source,
    // whose links are then kept, since this returns before they are cleared. Otherwise only the
    // kind and count come from the fallback.
    if (target->space == DP_CS_NONE) {
        if (!fallback || fallback->space == DP_CS_NONE) {
            *target = *source;
            return;
        }
        target->space = fallback->space;
        target->count = fallback->count;
    }
    DPColour src = resolvedSource(page, source);
    DPColour tmp{};
    switch (target->space) {
    case DP_CS_DEVICE_RGB:
    case DP_CS_CAL_RGB:
        dpColourToRGB(&tmp, &src);
        target->count = 3;
        std::copy(tmp.comps, tmp.comps + 3, target->comps);
        break;
    case DP_CS_DEVICE_CMYK:
    case DP_CS_CAL_CMYK:
        dpColourToCMYK(&tmp, &src);
        target->count = 4;
        std::copy(tmp.comps, tmp.comps + 4, target->comps);
        break;
    case DP_CS_LAB: {
        dpColourToRGB(&tmp, &src);
        uint8_t rgb[3], lab[3];
        for (int i = 0; i < 3; i++) {
            // The clamp keeps the float within a byte's range before the cast, and the half
            // rounds: 0.5 becomes 128.
            rgb[i] = uint8_t(std::clamp(tmp.comps[i], 0.0f, 1.0f) * 255.0f + 0.5f);
            lab[i] = 0;
        }
        // Profiles are used when they are loaded; rgbToLabFormula fills the same three bytes
        // without them.
        if (kvnColorHasRGBtoLab())
            convertRGBtoLab(lab, rgb, 3);
        else
            rgbToLabFormula(lab, rgb);
        target->count = 3;
        // Lab components are stored as fractions of the byte, not as L, a and b themselves: a
        // neutral a of 128 becomes about 0.502.
        for (int i = 0; i < 3; i++) target->comps[i] = lab[i] / 255.0f;
        break;
    }
    case DP_CS_DEVICE_GRAY:
    case DP_CS_CAL_GRAY:
    case DP_CS_SEPARATION:
    case DP_CS_DEVICE_N:
        // This may change the target's kind. A Separation fill given an RGB colour becomes
        // DeviceRGB when the fallback is RGB, and DeviceCMYK when it is not, because no tint can
        // be worked back from a device colour.
        convertColourToKind(target, &src, fallback ? fallback->space : uint8_t(DP_CS_NONE));
        break;
    default: {
        DPColour device{};
        // The target's current colour is resolved only to learn which device kind its space leads
        // to; its values are overwritten by the nested call.
        dpColourToDeviceColour(page, &device, target, nullptr);
        // Nothing resolvable: the all-zero record takes the fallback's kind (or
        // the source), and the target becomes that colour, as its own space
        // cannot be drawn.
        bool unresolved = device.space == DP_CS_NONE;
        if (unresolved) device = DPColour{};
        // At the depth limit the kind is forced to DeviceCMYK, which the next call handles
        // directly, so the recursion ends there.
        if (depth >= kMaxDepth) {
            device = *target;
            device.space = DP_CS_DEVICE_CMYK;
            device.count = 4;
        }
        convertInto(page, &device, &src, fallback, depth + 1);
        // With equal counts the target keeps its space and takes just the numbers, as when a
        // three-component space resolves to RGB. With unequal counts, such as one index against
        // three RGB values, the numbers would not fit the space, so the target becomes the device
        // colour.
        if (device.count == target->count && !unresolved)
            std::copy(device.comps, device.comps + device.count, target->comps);
        else
            *target = device;
        break;
    }
    }
    target->base = nullptr;
    target->tint = nullptr;
    target->lookup = nullptr;
}

// Groups are searched recursively and the first visible paint ends the search. An empty chain, or
// one with nothing but skipped objects, is blank.
bool isBlankChain(DPPage* page, DPVisObj* first) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpVisObjIsGroup(o)) {
            if (!isBlankChain(page, dpGroupGetFirstChild(o))) return false;
            continue;
        }
        DPPathObj* p = dpVisObjAsPath(o);
        if (!p || p->guideFlags) continue;
        uint16_t op = p->paintOp;
        if (op == DP_PAINT_CLIP || op == DP_PAINT_EOCLIP) continue;
        bool fills = dpPathIsFilled(o) != 0;
        // The flag is 0 here, whereas dpPathIsWhite passes 1 to have clip strokes counted, so the
        // two tests can differ on a clipping path.
        bool strokes = dpPathIsStrokedEx(o, 0) != 0;
        // A shading takes its colours from elsewhere, so the path's fill colour cannot prove it
        // white.
        if (fills && op == DP_PAINT_SHADE_FILL) return false;
        if (fills && !pathFillIsWhite(page, p)) return false;
        if (strokes && !pathStrokeIsWhite(page, p)) return false;
    }
    return true;
}

void setChainColour(DPVisObj* first, const DPColour* colour, int depth) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpVisObjIsGroup(o)) {
            // Groups nested deeper than 1024 levels keep their colours; the limit guards the call
            // stack.
            if (depth < 1024) setChainColour(dpGroupGetFirstChild(o), colour, depth + 1);
            continue;
        }
        if (DPTextObj* t = dpVisObjAsText(o)) {
            // Running out of memory on one text is tolerated, and the walk goes on to the
            // remaining objects.
            if (dpTextSetFill(t, colour) || dpTextSetStroke(t, colour))
                kvnErrorTolerate("a text without memory keeps its colours");
        } else if (DPPathObj* p = dpVisObjAsPath(o)) {
            // Clip paths do not paint, so they are left alone and their forms are not marked for
            // their sake.
            if (dpVisObjIsClipPath(o)) continue;
            p->fill = *colour;
            p->stroke = *colour;
            // Left as a shading fill, the path would go on painting the shading and the new colour
            // would not show.
            if (p->paintOp == DP_PAINT_SHADE_FILL) p->paintOp = DP_PAINT_EOFILL;
        } else {
            continue;
        }
        // Reached only for objects that were recoloured. Just the enclosing forms are marked; the
        // page's modified mark is not set here.
        dpGroupSetContentChanged(nullptr, o);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Fills and strokes

int dpVisObjApplyFillColour(DPPage* page, DPVisObj* obj, const DPColour* colour, int fillMode,
                            int convert) {
    // A missing object or colour is a successful no-op, and the page is not marked as modified.
    if (!obj || !colour) return 0;
    int rc = 0;
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        takeColour(page, &p->fill, colour, &p->stroke, convert);
        // The swatch is added from the object's own fill, after any conversion, so the catalogue
        // gets the colour that is really used.
        rc = addSwatch(page, &p->fill, 1);
        // Mode 2 sets the op whatever it was before. In other modes only a pure stroke gains a
        // fill: a path with op End takes the colour but still paints nothing.
        if (fillMode == DP_FILL_MODE_EVENODD)
            p->paintOp = dpPathIsStrokedEx(obj, 1) ? DP_PAINT_EOFILL_STROKE : DP_PAINT_EOFILL;
        else if (p->paintOp == DP_PAINT_STROKE)
            p->paintOp = DP_PAINT_EOFILL_STROKE;
        if (!rc) rc = updateArrowHeads(obj);
    } else if (DPTextObj* t = dpVisObjAsText(obj)) {
        bool control = isControlCharText(t);
        if (!control || isMissingCharPlaceholder(t)) {
            // The work is done on a copy because dpTextSetFill can fail for lack of memory, and
            // the text then keeps its old fill. The swatch is added only after it succeeds.
            DPColour fill = *t->fill;
            takeColour(page, &fill, colour, t->stroke, convert);
            rc = dpTextSetFill(t, &fill);
            if (!rc) rc = addSwatch(page, t->fill, 0);
        }
        if (!control) {
            // With even-odd, mode 1 becomes 2 and mode 3 becomes 0. In other modes only stroked
            // text changes, from 1 to 2.
            if (fillMode == DP_FILL_MODE_EVENODD)
                setTextMode(t, textStrokes(t) ? 2 : 0);
            else if (textMode(t) == 1)
                setTextMode(t, 2);
        }
    }
    // Runs even when rc holds an error, since the colour may already have changed before a later
    // step, such as adding the swatch, failed.
    markEdited(page, obj);
    return rc;
}

int dpVisObjApplyStrokeColour(DPPage* page, DPVisObj* obj, const DPColour* colour, int convert) {
    if (!obj || !colour) return 0;
    int rc = 0;
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        // Each fill-only op moves to its partner that also strokes, keeping fill rule and
        // clipping: EoFillClip becomes EoSClip. Of the others, those that do not fill become S,
        // and those that do stay as they are.
        switch (p->paintOp) {
        case DP_PAINT_EOFILL: p->paintOp = DP_PAINT_EOFILL_STROKE; break;
        case DP_PAINT_FILL: p->paintOp = DP_PAINT_FILL_STROKE; break;
        case DP_PAINT_EOFILL_CLIP: p->paintOp = DP_PAINT_EOS_CLIP; break;
        case DP_PAINT_FILL_CLIP: p->paintOp = DP_PAINT_FS_CLIP; break;
        default:
            if (!dpPathIsFilled(obj)) p->paintOp = DP_PAINT_STROKE;
            break;
        }
        takeColour(page, &p->stroke, colour, &p->fill, convert);
        rc = addSwatch(page, &p->stroke, 1);
        if (!rc) rc = updateArrowHeads(obj);
    } else if (DPTextObj* t = dpVisObjAsText(obj)) {
        if (!isControlCharText(t)) {
            // Mode 0 becomes 2 and mode 3 becomes 1. The width is raised from 0 only when the
            // stroke is new; text that already strokes keeps its width.
            if (!textStrokes(t)) {
                setTextMode(t, textFills(t) ? 2 : 1);
                if (t->lineWidth == 0) t->lineWidth = 1.0f;
            }
            DPColour stroke = *t->stroke;
            takeColour(page, &stroke, colour, t->fill, convert);
            rc = dpTextSetStroke(t, &stroke);
            if (!rc) rc = addSwatch(page, t->stroke, 0);
        }
    }
    markEdited(page, obj);
    return rc;
}

void dpVisObjRemoveFill(DPVisObj* obj) {
    if (!obj) return;
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        // The colour components stay in the record; the paint op is what stops the fill, and the
        // mark of -1 tells that it was removed.
        p->paintOp = dpPathIsStrokedEx(obj, 1) ? DP_PAINT_STROKE : DP_PAINT_END;
        p->fill.defaultMark = kSwatchRemoved;
    } else if (DPTextObj* t = dpVisObjAsText(obj)) {
        // Returns before any marking, as nothing about the text has changed.
        if (isControlCharText(t)) return;
        setTextMode(t, textStrokes(t) ? 1 : 3);
        DPColour fill = *t->fill;
        fill.defaultMark = kSwatchRemoved;
        if (dpTextSetFill(t, &fill)) kvnErrorTolerate("a text without memory keeps its fill mark");
    } else {
        return;
    }
    // There is no page parameter, so only the enclosing forms are marked; setting the page's
    // modified mark is left to the caller.
    dpGroupSetContentChanged(nullptr, obj);
}

void dpVisObjRemoveStroke(DPVisObj* obj) {
    if (!obj) return;
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        if (dpPathIsStrokedEx(obj, 1)) {
            // Ops that both fill and stroke drop to the fill-only op with the same rule and clip,
            // so EoSClip becomes EoFillClip. An op not listed returns with no mark set.
            switch (p->paintOp) {
            case DP_PAINT_FILL_STROKE: p->paintOp = DP_PAINT_FILL; break;
            case DP_PAINT_EOFILL_STROKE: p->paintOp = DP_PAINT_EOFILL; break;
            case DP_PAINT_FS_CLIP: p->paintOp = DP_PAINT_FILL_CLIP; break;
            case DP_PAINT_EOS_CLIP: p->paintOp = DP_PAINT_EOFILL_CLIP; break;
            case DP_PAINT_STROKE:
            case DP_PAINT_FILL: p->paintOp = DP_PAINT_END; break;
            default: return;
            }
        } else if (!dpPathIsFilled(obj)) {
            p->paintOp = DP_PAINT_END;
        }
        p->stroke.defaultMark = kSwatchRemoved;
        updateArrowHeads(obj);
    } else if (DPTextObj* t = dpVisObjAsText(obj)) {
        if (isControlCharText(t)) return;
        // Mode 2 becomes 0, and mode 6 becomes 4 so that the text goes on clipping.
        if (textStrokes(t))
            setTextMode(t, textMode(t) == 6 ? 4 : 0);
        else if (!textFills(t))
            setTextMode(t, 3);
        DPColour stroke = *t->stroke;
        stroke.defaultMark = kSwatchRemoved;
        if (dpTextSetStroke(t, &stroke))
            kvnErrorTolerate("a text without memory keeps its stroke mark");
    } else {
        return;
    }
    dpGroupSetContentChanged(nullptr, obj);
}

void dpVisObjSetFillColour(DPPage* page, DPVisObj* obj, const DPColour* colour) {
    if (!obj || !colour) return;
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        // The record is made once and overwritten on each call, so it holds the fill replaced
        // last, not the first one. With no record and no page to allocate from, the old fill is
        // not kept.
        if (!p->savedFill && page) p->savedFill = dpColourCreate(page->objectArena, nullptr);
        if (p->savedFill) *p->savedFill = p->fill;
        p->fill = *colour;
    } else if (DPTextObj* t = dpVisObjAsText(obj)) {
        if (dpTextSetFill(t, colour)) kvnErrorTolerate("a text without memory keeps its fill");
    }
}

// Neither the paint op nor the render mode changes, and no form or page is marked; use
// dpVisObjApplyStrokeColour when the stroke has to appear and the edit has to be recorded.
void dpVisObjSetStrokeColour(DPVisObj* obj, const DPColour* colour) {
    if (!obj || !colour) return;
    if (DPPathObj* p = dpVisObjAsPath(obj))
        p->stroke = *colour;
    else if (DPTextObj* t = dpVisObjAsText(obj))
        if (dpTextSetStroke(t, colour)) kvnErrorTolerate("a text without memory keeps its stroke");
}

void dpVisObjGetFillColour(DPVisObj* obj, DPColour* out) {
    if (!out) return;
    if (dpVisObjAsPath(obj)) {
        dpPathGetColours(obj, out, nullptr, 1);
    } else if (DPTextObj* t = dpVisObjAsText(obj)) {
        *out = *t->fill;
    } else {
        *out = DPColour{};
        dpColourSetBlack(out);
        out->defaultMark = kSwatchRemoved;
    }
}

void dpVisObjGetStrokeColour(DPVisObj* obj, DPColour* out) {
    if (!out) return;
    if (dpVisObjAsPath(obj)) {
        dpPathGetColours(obj, nullptr, out, 1);
    } else if (DPTextObj* t = dpVisObjAsText(obj)) {
        *out = *t->stroke;
    } else {
        *out = DPColour{};
        dpColourSetBlack(out);
        out->defaultMark = kSwatchRemoved;
    }
}

void dpVisListSetColour(DPVisObj* first, const DPColour* colour) {
    if (colour) setChainColour(first, colour, 0);
}

// ---------------------------------------------------------------------------
// Line widths and paint tests

int dpVisObjSetLineWidth(DPPage* page, DPVisObj* obj, float lineWidth, float nominalLineWidth) {
    if (!obj) return 0;
    int rc = 0;
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        DPVisObj* arrows = dpPathGetArrowsGroup(obj);
        // Only the first child of an Arrows group counts as the line. Setting the width of one of
        // its heads leaves the other heads as they are.
        bool isLine = arrows && dpGroupGetFirstChild(arrows) == obj;
        if (isLine) rc = tolerateNotAvailable(dpArrowsRemoveHeads(page, obj), "arrow heads stay");
        p->lineWidth = lineWidth;
        p->nominalLineWidth = nominalLineWidth;
        // The box takes in the line width, so it is computed after the new widths are set.
        dpPathComputeQuad(&p->quad, obj);
        // Heads are rebuilt with the new width, but not after a real error in removing them; the
        // width itself has changed by then and the error is returned.
        if (isLine && !rc)
            rc = tolerateNotAvailable(dpArrowsBuildHeads(page, obj), "arrow heads stay");
    } else if (DPTextObj* t = dpVisObjAsText(obj)) {
        t->lineWidth = lineWidth;
    }
    markEdited(page, obj);
    return rc;
}

float dpVisObjGetLineWidth(DPVisObj* obj) {
    // A stored width on text that does not stroke has no effect, so it is reported as 0.
    if (DPTextObj* t = dpVisObjAsText(obj)) return textStrokes(t) ? t->lineWidth : 0;
    if (dpVisObjAsPath(obj)) return dpPathGetLineWidth(obj);
    return 0;
}

int dpVisObjHasFill(DPVisObj* obj) {
    if (DPTextObj* t = dpVisObjAsText(obj)) return textFills(t) ? 1 : 0;
    if (dpVisObjAsPath(obj)) return dpPathPaintsFill(obj);
    // Groups answer through their children, which come back here, so nested groups are searched to
    // any depth until the first hit.
    if (dpVisObjIsGroup(obj)) return dpGroupHasFill(obj);
    return 0;
}

int dpVisObjHasStroke(DPVisObj* obj) {
    if (DPTextObj* t = dpVisObjAsText(obj)) return textStrokes(t) ? 1 : 0;
    if (dpVisObjAsPath(obj)) return dpPathIsStrokedEx(obj, 1);
    if (dpVisObjIsGroup(obj)) return dpGroupHasStroke(obj);
    return 0;
}

int dpGroupHasFill(DPVisObj* group) {
    for (DPVisObj* c = dpGroupGetFirstChild(group); c; c = c->next)
        if (dpVisObjHasFill(c)) return 1;
    return 0;
}

int dpGroupHasStroke(DPVisObj* group) {
    for (DPVisObj* c = dpGroupGetFirstChild(group); c; c = c->next)
        if (dpVisObjHasStroke(c)) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Colour spaces and colour tests

void dpColourConvertToSpaceOf(DPPage* page, DPColour* target, const DPColour* source,
                              const DPColour* fallback) {
    if (target && source) convertInto(page, target, source, fallback, 0);
}

void convertColourToKind(DPColour* target, const DPColour* source, uint8_t kind) {
    if (!target || !source) return;
    DPColour tmp{};
    if (kind == DP_CS_DEVICE_RGB || kind == DP_CS_CAL_RGB) {
        dpColourToRGB(&tmp, source);
        target->space = DP_CS_DEVICE_RGB;
        target->count = 3;
        std::copy(tmp.comps, tmp.comps + 3, target->comps);
        return;
    }
    // Gray and CMYK sources keep their exact values unless CMYK is asked for: gray 0.5 for a
    // Separation kind stays one component of 0.5, while for a CMYK kind it goes on to become four.
    if (!(kind == DP_CS_DEVICE_CMYK || kind == DP_CS_CAL_CMYK) &&
        (source->space == DP_CS_DEVICE_GRAY || source->space == DP_CS_DEVICE_CMYK)) {
        target->space = source->space;
        target->count = source->count;
        std::copy(source->comps, source->comps + source->count, target->comps);
        return;
    }
    dpColourToCMYK(&tmp, source);
    target->space = DP_CS_DEVICE_CMYK;
    target->count = 4;
    std::copy(tmp.comps, tmp.comps + 4, target->comps);
}

int dpColourIsWhite(const DPColour* colour) {
    return colour && isWhite(nullptr, colour, 0) ? 1 : 0;
}

int dpPathIsWhite(DPPage* page, DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p) return 0;
    // A shading paints whatever its fill colour holds; pure clips paint nothing.
    if (p->paintOp == DP_PAINT_SHADE_FILL && dpPathIsFilled(path)) return 0;
    // A path that neither fills nor strokes passes both tests and counts as white.
    if (dpPathPaintsFill(path) && !pathFillIsWhite(page, p)) return 0;
    if (dpPathIsStrokedEx(path, 1) && !pathStrokeIsWhite(page, p)) return 0;
    return 1;
}

int dpVisListIsBlank(DPPage* page, DPVisObj* first) { return isBlankChain(page, first) ? 1 : 0; }

void dpGroupSetContentChanged(DPPage*, DPVisObj* obj) {
    // While forms are edited in place nothing is marked.
    if (dpGetFormEditMode()) return;
    // Walks outwards from the object, so that with nested forms the inner and each outer one are
    // marked.
    for (DPVisObj* g = dpVisObjGetFormGroup(obj); g; g = dpVisObjGetFormGroup(g))
        static_cast<DPFormGroupObj*>(g)->changed = 1;
}

// ---------------------------------------------------------------------------
// Colour-key masking and counts

int dpPathSaveColours(DPPage* page, DPVisObj* path, DPColour* savedFill, DPColour* savedStroke) {
    // An object that is not a path returns 0 with both outputs unwritten, so they must not be used
    // for a restore.
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p) return 0;
    if (savedFill) *savedFill = p->fill;
    if (savedStroke) *savedStroke = p->stroke;
    int changed = 0;
    for (DPColour* c : {&p->fill, &p->stroke}) {
        // Fill and stroke are tested separately, whether or not the path paints them. As 0.996
        // lies outside the white tolerance, a second call would replace nothing, but it would save
        // the replaced colours over the originals.
        if (!isWhite(page, c, 0)) continue;
        // Nearly white, so that the white of the colour key does not hide it.
        *c = DPColour{};
        c->space = DP_CS_DEVICE_GRAY;
        c->count = 1;
        c->comps[0] = 0.996f;
        changed = 1;
    }
    return changed;
}

void dpPathRestoreColours(DPVisObj* path, const DPColour* savedFill, const DPColour* savedStroke) {
    // Expects the copies written by dpPathSaveColours, and puts both colours back even when it
    // reported no change.
    dpPathSetColours(path, savedFill, savedStroke);
}

int32_t dpPageCountPaintedObjects(DPPage* page) {
    if (!page) return 0;
    int status = 0;
    int32_t count = 0;
    // Groups are visited as well as their children, and a group counts when any child paints: a
    // group with one filled path adds 2. An object that both fills and strokes adds 1.
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
        if (dpVisObjHasFill(o) || dpVisObjHasStroke(o)) count++;
    return count;
}
