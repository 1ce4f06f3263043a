// The colour operators of content streams: each writes the fill (lower-case
// word) or stroke (upper-case word) colour of the current graphics state.
#include <algorithm>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpgstate.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"

namespace {

// Points straight into the page's graphics state, so what callers write takes effect at once.
// Without a page the error is recorded under the handler's name and callers return that code.
DPColour* target(DPParseContext* ctx, bool stroke, const char* handler) {
    DPPage* page = ctx ? dpParseContextGetPage(ctx) : nullptr;
    if (!page) {
        KVN_ERROR(KVN_ERR_SYNTAX, "%s", handler);
        return nullptr;
    }
    return stroke ? &page->gstate.strokeColour : &page->gstate.fillColour;
}

// Replaces the whole colour record, so a colour space name or pattern set earlier does not survive
// g, rg or k. The count n must not exceed 4, the size of the local array.
int setDevice(DPParseContext* ctx, bool stroke, uint8_t kind, int32_t n, const char* handler) {
    DPColour* c = target(ctx, stroke, handler);
    if (!c) return kvnErrorCode();
    float values[4] = {};
    // The operands are read before the record is reset, so bad operands leave the previous colour
    // in force.
    if (int rc = getRealArgArray(ctx, values, 4, n)) return rc;
    *c = DPColour{};
    c->space = kind;
    c->count = uint8_t(n);
    std::copy(values, values + n, c->comps);
    return 0;
}

// Turns Lab operands into the stored form: L 50, a 0, b -128 become 0.5, about 0.502 and 0. Run it
// once on freshly read operands, since a second pass would scale them again. Other spaces are left
// alone.
void normaliseLab(DPColour* c) {
    if (c->space != DP_CS_LAB) return;
    c->comps[0] /= 100.0f;
    c->comps[1] = (c->comps[1] + 128.0f) / 255.0f;
    c->comps[2] = (c->comps[2] + 128.0f) / 255.0f;
}

// Selects a colour space. The components come later, through setComponents or setPattern, which
// take their count from the record prepared here.
int setSpace(DPParseContext* ctx, bool stroke, const char* handler, const char* word) {
    DPColour* c = target(ctx, stroke, handler);
    if (!c) return kvnErrorCode();
    DPObj* v = dpParseContextPop(ctx);
    // With no operand to pop, the colour set before stays; past this point the record is reset,
    // even when the operand turns out not to be a name.
    if (!v) return kvnErrorCode();
    // Works on a copy, so the rest does not depend on the popped operand's place on the stack.
    DPObj operand = *v;
    *c = DPColour{};
    if (operand.type != DP_NAME || !operand.u.name)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Name required for '%s'", word);
    // Set after the reset, which would clear it, and before the load, whose result becomes the
    // operator's.
    c->csName = operand.u.name;
    return dpColourSpaceLoad(dpParseContextGetPage(ctx), &operand, c);
}

// Reads as many numbers as the current space has components and leaves the space itself as it is.
// When reading fails, the old components stay.
int setComponents(DPParseContext* ctx, bool stroke, const char* handler) {
    DPColour* c = target(ctx, stroke, handler);
    if (!c) return kvnErrorCode();
    float values[DP_COLOUR_MAX_COMPS] = {};
    int32_t n = std::min<int32_t>(c->count, DP_COLOUR_MAX_COMPS);
    if (int rc = getRealArgArray(ctx, values, DP_COLOUR_MAX_COMPS, n)) return rc;
    std::copy(values, values + n, c->comps);
    normaliseLab(c);
    return 0;
}

// In a Pattern space this takes a pattern name, then the components an uncoloured pattern needs.
// In another space the pattern part is skipped and it acts much as setComponents does.
int setPattern(DPParseContext* ctx, bool stroke, const char* handler, const char* word) {
    DPColour* c = target(ctx, stroke, handler);
    if (!c) return kvnErrorCode();
    DPPage* page = dpParseContextGetPage(ctx);
    // Outside a Pattern space this is the number of operands to read; the Pattern branch works it
    // out anew.
    int32_t n = c->count;
    if (c->space == DP_CS_PATTERN) {
        DPObj* v = dpParseContextPop(ctx);
        if (!v) return kvnErrorCode();
        if (v->type != DP_NAME || !v->u.name)
            return KVN_FAIL(KVN_ERR_SYNTAX, "Name required for '%s' pattern", word);
        DPName* name = v->u.name;
        c->patternKind = DP_CS_PATTERN;
        // Stored before the lookup, so the name is still on record when the pattern is missing.
        c->patternName = name;
        DPDict* found = nullptr;
        DPObj* pat = dpPageLookupResourceDict(page, "Pattern", name->text, &found);
        // A pattern that cannot be found keeps only its name: nothing of the
        // pattern set before may stand for it.
        c->resources = found;
        c->patternDict = nullptr;
        c->patternStream = nullptr;
        if (!pat) {
            // The lookup's error is taken now, before more operands are read, and is returned
            // whether or not reading them succeeds.
            int rc = kvnErrorOr(KVN_ERR_NOT_EXIST);
            // An uncoloured one still takes its components: the page is
            // written back with them.
            if (c->base) {
                KVNErrorKeeper kept;
                float values[DP_COLOUR_MAX_COMPS] = {};
                int32_t m = std::min<int32_t>(c->base->count, DP_COLOUR_MAX_COMPS);
                if (!getRealArgArray(ctx, values, DP_COLOUR_MAX_COMPS, m)) {
                    std::copy(values, values + m, c->comps);
                    normaliseLab(c);
                }
            }
            return rc;
        }
        // A pattern may be a plain dictionary, as shading patterns are, or a stream, as tiling
        // patterns are. Either way patternDict ends up as the dictionary to query; patternStream
        // is set only for a stream.
        if (pat->type == DP_DICT) {
            c->patternDict = pat->u.dict;
            c->patternStream = nullptr;
        } else if (pat->type == DP_STREAM && pat->u.stream) {
            c->patternDict = pat->u.stream->dict;
            c->patternStream = pat->u.stream;
        } else {
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Pattern is not a dictionary or stream");
        }
        DPObj* ptype = dpDictGet(c->patternDict, "PatternType", DP_INT);
        if (!ptype) return kvnErrorOr(KVN_ERR_MISSING_KEY);
        // Most patterns carry their own colours and take no components. Only a tiling pattern
        // (PatternType 1) that is uncoloured (PaintType 2) takes some, as many as the underlying
        // space has: over DeviceCMYK, "0 1 0 0 /P1 scn" pops P1 and then reads four numbers.
        n = 0;
        if (ptype->type == DP_INT && ptype->u.i == 1) {
            DPObj* paint = dpDictGet(c->patternDict, "PaintType", DP_INT);
            if (!paint) return kvnErrorOr(KVN_ERR_MISSING_KEY);
            if (paint->type == DP_INT && paint->u.i == 2 && c->base) n = c->base->count;
        }
    }
    // The matrix is fixed as it is when the operator runs; a later change of the current matrix
    // does not alter it.
    c->patternMatrix = page->gstate.ctm;
    n = std::min<int32_t>(n, DP_COLOUR_MAX_COMPS);
    // In an RGB space, "0.2 0.4 0.6 /P1 scn" leaves four operands where three are due. The name on
    // top is dropped so that the three numbers can be read.
    if (dpParseContextOpCount(ctx) == n + 1) {
        DPObj* top = dpParseContextPeek(ctx, 0);
        if (top && top->type == DP_NAME) dpParseContextPop(ctx);  // a stray pattern name
    }
    // Coloured tiling patterns and shadings end here, with the record's components left as they
    // were.
    if (n == 0) return 0;
    float values[DP_COLOUR_MAX_COMPS] = {};
    if (int rc = getRealArgArray(ctx, values, DP_COLOUR_MAX_COMPS, n)) return rc;
    // An uncoloured pattern keeps its components in the pattern record, in
    // the order of its underlying space.
    std::copy(values, values + n, c->comps);
    normaliseLab(c);
    return 0;
}

}  // namespace

int dpfSetGrayFill(DPParseContext* ctx) {
    return setDevice(ctx, false, DP_CS_DEVICE_GRAY, 1, "dpfSetGrayFill");
}
int dpfSetGrayStroke(DPParseContext* ctx) {
    return setDevice(ctx, true, DP_CS_DEVICE_GRAY, 1, "dpfSetGrayStroke");
}
int dpfSetRGBColourFill(DPParseContext* ctx) {
    return setDevice(ctx, false, DP_CS_DEVICE_RGB, 3, "dpfSetRGBColourFill");
}
int dpfSetRGBColourStroke(DPParseContext* ctx) {
    return setDevice(ctx, true, DP_CS_DEVICE_RGB, 3, "dpfSetRGBColourStroke");
}
int dpfSetCMYKColourFill(DPParseContext* ctx) {
    return setDevice(ctx, false, DP_CS_DEVICE_CMYK, 4, "dpfSetCMYKColourFill");
}
int dpfSetCMYKColourStroke(DPParseContext* ctx) {
    return setDevice(ctx, true, DP_CS_DEVICE_CMYK, 4, "dpfSetCMYKColourStroke");
}
int dpfSetFillColourspace(DPParseContext* ctx) {
    return setSpace(ctx, false, "dpfSetFillColourspace", "cs");
}
int dpfSetStrokeColourspace(DPParseContext* ctx) {
    return setSpace(ctx, true, "dpfSetStrokeColourspace", "CS");
}
// sc and SC read numbers only; pattern names are handled by the scn and SCN handlers below.
int dpfSetColourFill(DPParseContext* ctx) { return setComponents(ctx, false, "dpfSetColourFill"); }
int dpfSetColourStroke(DPParseContext* ctx) {
    return setComponents(ctx, true, "dpfSetColourStroke");
}
int dpfSetColourFillPattern(DPParseContext* ctx) {
    return setPattern(ctx, false, "dpfSetColourFillPattern", "scn");
}
int dpfSetColourStrokePattern(DPParseContext* ctx) {
    return setPattern(ctx, true, "dpfSetColourStrokePattern", "SCN");
}

// Ties each operator word to its handler and returns the result of the registration. The table is
// static, so it outlasts the call.
int dpColourRegisterOperators() {
    static const DPOperator kOperators[] = {
        {"g", dpfSetGrayFill},
        {"G", dpfSetGrayStroke},
        {"rg", dpfSetRGBColourFill},
        {"RG", dpfSetRGBColourStroke},
        {"k", dpfSetCMYKColourFill},
        {"K", dpfSetCMYKColourStroke},
        {"cs", dpfSetFillColourspace},
        {"CS", dpfSetStrokeColourspace},
        {"sc", dpfSetColourFill},
        {"SC", dpfSetColourStroke},
        {"scn", dpfSetColourFillPattern},
        {"SCN", dpfSetColourStrokePattern},
    };
    return dpOperatorsRegister(kOperators, int32_t(sizeof kOperators / sizeof kOperators[0]));
}
