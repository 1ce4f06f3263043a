// Colour records and colour spaces.
#include "dpd/content/colour/dpcolour.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpfunction.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvncolor.h"

namespace {

// Colour spaces refer to one another (bases, alternates, named resources);
// a chain deeper than this is a loop in the file.
constexpr int kMaxDepth = 8;
// Values one Indexed entry converts to along the chain.
constexpr int32_t kMaxTableValues = 10;

struct KindInfo {
    const char* name;
    const char* shortName;
};

// Indexed directly by the DP_CS_ value, so the rows must stay in the order of that enum: row 7 is
// Lab, row 11 Indexed. A new kind needs its row here at the same position, or the names after it
// shift.
const KindInfo kKinds[] = {
    {"Bad Space", "Bad"},         {"DeviceGray", "Gray"}, {"DeviceRGB", "RGB"},
    {"DeviceCMYK", "CMYK"},       {"CalGray", "CalGray"}, {"CalRGB", "CalRGB"},
    {"CalCMYK", "Bad"},           {"Lab", "Lab"},         {"ICCBased", "ICCBased"},
    {"Separation", "Separation"}, {"DeviceN", "DeviceN"}, {"Indexed", "Indexed"},
    {"Pattern", "Pattern"},       {"Shade", "Bad"},
};

// A null page gives a null document, which callers check for or pass on.
DPDOC* docOf(DPPage* page) { return page ? page->doc : nullptr; }

// loadValue, loadArray and loadIndexed call one another down the chain of bases. Depth grows by
// one whenever loadValue is entered for a base, and its check there is what ends a space that
// refers back to itself.
int loadValue(DPPage* page, const DPObj* value, DPColour* colour, int depth);
int loadIndexed(DPPage* page, DPColour* colour, int depth);

// A new base record in the document's arena, carrying the entry count.
DPColour* newBase(DPPage* page, DPColour* colour) {
    // The record is linked to its owner before it is loaded, so a failure further down leaves a
    // partly filled base in the chain. The entry count is copied at this moment, so an Indexed
    // colour must have set its own count first.
    DPDOC* doc = docOf(page);
    DPColour* base = dpColourCreate(doc ? doc->arena : nullptr, colour);
    colour->base = base;
    return base;
}

// Sets kind and count alone; components, base, tint and table keep what they held.
void setDevice(DPColour* c, uint8_t kind, uint8_t count) {
    c->space = kind;
    c->count = count;
}

// Fills the colour from an array such as [/ICCBased stream] or [/Separation name alternate tint].
// The first element picks the kind, and the kinds built on another space get a new base record
// that is loaded in turn.
int loadArray(DPPage* page, DPArray* array, DPColour* colour, int depth) {
    DPDOC* doc = docOf(page);
    // Must come before the switch: loadIndexed takes its operands from csArray, and the lookup
    // table is read from the same array later.
    colour->csArray = array;
    DPObj* first = array->count > 0 ? dpDocResolve(doc, &array->vector[0]) : nullptr;
    if (!first || first->type != DP_NAME || !first->u.name)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Name required for colorspace array");
    int32_t count = 0;
    uint8_t kind = dpColourSpaceKindFromName(first->u.name->text, &count);
    if (kind == DP_CS_NONE) return KVN_FAIL(KVN_ERR_SYNTAX, "Bad colorspace name");
    // For ICCBased, Separation and DeviceN the count is still 0 here; the cases below replace it
    // with the one from the file.
    setDevice(colour, kind, uint8_t(count));
    DPObj* e1 = array->count > 1 ? dpDocResolve(doc, &array->vector[1]) : nullptr;
    switch (kind) {
    case DP_CS_ICC: {
        if (!e1 || e1->type != DP_STREAM || !e1->u.stream)
            return KVN_FAIL(KVN_ERR_SYNTAX, "Stream required for ICCBased colourspace");
        DPDict* sd = e1->u.stream->dict;
        DPObj* n = dpDictGet(sd, "N", DP_INT);
        if (!n || n->type != DP_INT) return kvnErrorOr(KVN_ERR_MISSING_KEY);
        // The count later bounds loops over comps, which has 32 places, so a larger N is refused
        // before it is narrowed to eight bits.
        if (n->u.i < 0 || n->u.i > DP_COLOUR_MAX_COMPS)
            return KVN_FAIL(KVN_ERR_SYNTAX, "ICCBased colourspace with %d components", int(n->u.i));
        colour->count = uint8_t(n->u.i);
        DPColour* base = newBase(page, colour);
        if (!base) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // Only the stream's dictionary is consulted here, not the profile data. The Alternate
        // becomes the base; without one, N decides: 3 gives DeviceRGB, 4 gives DeviceCMYK and
        // other values give DeviceGray.
        DPObj* alt = dpDocResolve(doc, dpDictRawValue(sd, "Alternate"));
        if (alt) return loadValue(page, alt, base, depth + 1);
        uint8_t k = n->u.i == 3   ? DP_CS_DEVICE_RGB
                    : n->u.i == 4 ? DP_CS_DEVICE_CMYK
                                  : DP_CS_DEVICE_GRAY;
        setDevice(base, k, uint8_t(n->u.i));
        return 0;
    }
    case DP_CS_INDEXED: return loadIndexed(page, colour, depth);
    case DP_CS_PATTERN: {
        DPColour* base = newBase(page, colour);
        if (!base) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        colour->count = 1;
        // A bare [/Pattern] gets a DeviceGray base; with a second element, as in [/Pattern
        // /DeviceRGB], that element is loaded as the underlying space.
        if (array->count == 1) {
            setDevice(base, DP_CS_DEVICE_GRAY, 1);
            return 0;
        }
        return loadValue(page, e1, base, depth + 1);
    }
    case DP_CS_SEPARATION:
    case DP_CS_DEVICE_N: {
        // A single name means one component, and colourant points at the name's own text, not at a
        // copy. An array of names gives one component per name and sets no colourant.
        if (e1 && e1->type == DP_NAME && e1->u.name) {
            colour->count = 1;
            colour->colourant = e1->u.name->text;
        } else if (e1 && e1->type == DP_ARRAY && e1->u.array) {
            if (e1->u.array->count > DP_COLOUR_MAX_COMPS)
                return KVN_FAIL(KVN_ERR_SYNTAX, "DeviceN colourspace with %d colourants",
                                int(e1->u.array->count));
            colour->count = uint8_t(e1->u.array->count);
        } else {
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Bad entry in Sep/DevN colourspace");
        }
        DPColour* base = newBase(page, colour);
        if (!base) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The colourant None needs neither alternate nor tint function, so elements 2 and 3 are
        // not looked at. With tint left unset, dpColourApplyTintTransform returns the components
        // of this RGB base.
        if (colour->colourant && strcmp(colour->colourant, "None") == 0) {
            setDevice(base, DP_CS_DEVICE_RGB, 3);
            return 0;
        }
        DPObj* e2 = array->count > 2 ? dpDocResolve(doc, &array->vector[2]) : nullptr;
        if (int rc = loadValue(page, e2, base, depth + 1)) return rc;
        DPObj* e3 = array->count > 3 ? dpDocResolve(doc, &array->vector[3]) : nullptr;
        // The tint transform may be a function dictionary or a function stream, and exactly one of
        // the two pointers is passed non-null. A name in this place, whatever its text, stands for
        // the identity function.
        if (e3 && (e3->type == DP_DICT || e3->type == DP_STREAM)) {
            DPStream* s = e3->type == DP_STREAM ? e3->u.stream : nullptr;
            DPDict* d = e3->type == DP_DICT ? e3->u.dict : nullptr;
            colour->tint = dpFunctionLoad(page->parseContext, s, d);
            if (!colour->tint) return kvnErrorOr(KVN_ERR_SYNTAX);
        } else if (e3 && e3->type == DP_NAME) {
            colour->tint = dpFunctionCreateIdentity(doc);
            if (!colour->tint) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        } else {
            return KVN_FAIL(KVN_ERR_SYNTAX, "separation colour's array is invalid");
        }
        return 0;
    }
    default: return 0;  // white points, gammas and ranges are not used
    }
}

// Resolves a name or an array. Built-in names are tried before the page's resources, so a resource
// called DeviceRGB or G is not reached from here. A value of another type leaves the colour
// untouched and returns 0.
int loadValue(DPPage* page, const DPObj* value, DPColour* colour, int depth) {
    if (!value) {
        colour->lookup = nullptr;
        colour->resources = nullptr;
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Bad colourspace");
    }
    // Depths 0 to 8 are accepted, so the ninth nested step fails instead of recursing without end.
    if (depth > kMaxDepth)
        return KVN_FAIL(KVN_ERR_SYNTAX, "colour spaces nested beyond %d", kMaxDepth);
    if (value->type == DP_NAME && value->u.name) {
        int32_t count = 0;
        uint8_t kind = dpColourSpaceKindFromName(value->u.name->text, &count);
        if (kind != DP_CS_NONE) {
            setDevice(colour, kind, uint8_t(count));
            return 0;
        }
        DPDict* found = nullptr;
        DPObj* res = dpPageLookupResourceDict(page, "ColorSpace", value->u.name->text, &found);
        if (!res) return KVN_FAIL(KVN_ERR_NOT_EXIST, "Unable to locate resource for colour space");
        colour->resources = found;
        // A resource that is itself a name must be a built-in one. It is not looked up again, so
        // two resources naming each other give an error and not a loop.
        if (res->type == DP_NAME && res->u.name) {
            kind = dpColourSpaceKindFromName(res->u.name->text, &count);
            if (kind == DP_CS_NONE)
                return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid CS name '%s'", res->u.name->text);
            setDevice(colour, kind, uint8_t(count));
            return 0;
        }
        if (res->type != DP_ARRAY || !res->u.array)
            return KVN_FAIL(KVN_ERR_SYNTAX, "Array required for colorspace '%s'",
                            value->u.name->text);
        // Depth is passed unchanged because the array fills this same record; it grows only when a
        // base is loaded.
        return loadArray(page, res->u.array, colour, depth);
    }
    if (value->type == DP_ARRAY && value->u.array)
        return loadArray(page, value->u.array, colour, depth);
    return 0;
}

// The components of a record a table converts into.
int32_t tableWidth(const DPColour* c) {
    // A null record has width 0, and a wider one is cut to 10 values; the caller's row stride
    // still uses the full count.
    return std::min<int32_t>(c ? c->count : 0, kMaxTableValues);
}

}  // namespace

const char* dpColourSpaceKindStr(uint8_t kind) {
    return kind < sizeof kKinds / sizeof kKinds[0] ? kKinds[kind].name : "UNKNOWN";
}

DPName* dpColourSpaceKindName(uint8_t kind) { return dpNameCreate(dpColourSpaceKindStr(kind)); }

const char* dpColourSpaceShortName(uint8_t kind) {
    return kind < sizeof kKinds / sizeof kKinds[0] ? kKinds[kind].shortName : "Bad";
}

// The match is exact and case-sensitive. CalCMYK and Shade have kinds but no entry here, so those
// names come back as DP_CS_NONE.
uint8_t dpColourSpaceKindFromName(const char* name, int32_t* count) {
    struct Entry {
        const char* name;
        uint8_t kind;
        int32_t count;
    };
    static const Entry kNames[] = {
        {"DeviceGray", DP_CS_DEVICE_GRAY, 1},
        {"G", DP_CS_DEVICE_GRAY, 1},
        {"CalGray", DP_CS_CAL_GRAY, 1},
        {"CalRGB", DP_CS_CAL_RGB, 3},
        {"DeviceRGB", DP_CS_DEVICE_RGB, 3},
        {"RGB", DP_CS_DEVICE_RGB, 3},
        {"DeviceCMYK", DP_CS_DEVICE_CMYK, 4},
        {"CMYK", DP_CS_DEVICE_CMYK, 4},
        {"Pattern", DP_CS_PATTERN, 1},
        {"ICCBased", DP_CS_ICC, 0},
        {"Lab", DP_CS_LAB, 3},
        {"Indexed", DP_CS_INDEXED, 1},
        {"I", DP_CS_INDEXED, 1},
        {"Separation", DP_CS_SEPARATION, 0},
        {"DeviceN", DP_CS_DEVICE_N, 0},
    };
    // Written before the search, so an unknown or null name also leaves a defined count of 0.
    if (count) *count = 0;
    if (!name) return DP_CS_NONE;
    for (const Entry& e : kNames) {
        if (strcmp(e.name, name) == 0) {
            if (count) *count = e.count;
            return e.kind;
        }
    }
    return DP_CS_NONE;
}

int dpColourSpaceLoad(DPPage* page, const DPObj* value, DPColour* colour) {
    if (!colour) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Bad colourspace");
    return loadValue(page, value, colour, 0);
}

namespace {

// Needs csArray to be set already. It reads hival and the base space; the table in element 3 waits
// until dpColourLoadIndexedLookup asks for it.
int loadIndexed(DPPage* page, DPColour* colour, int depth) {
    DPDOC* doc = docOf(page);
    DPArray* a = colour->csArray;
    DPObj* hival = a && a->count > 2 ? dpDocResolve(doc, &a->vector[2]) : nullptr;
    if (!hival || hival->type != DP_INT)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Integer required for /Indexed hival");
    // An 8-bit index reaches 256 entries at most.
    int32_t h = std::clamp<int32_t>(hival->u.i, 0, 255);
    // Has to precede newBase, which copies it into the base and so down the chain. A hival of 300
    // is clamped to 255 and gives 256 entries; -1 becomes 0 and gives one entry.
    colour->entryCount = uint16_t(h + 1);
    // An Indexed colour has one component, the index itself; the width of a table row comes from
    // the base's count.
    colour->count = 1;
    DPColour* base = newBase(page, colour);
    if (!base) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj* e1 = a->count > 1 ? dpDocResolve(doc, &a->vector[1]) : nullptr;
    return loadValue(page, e1, base, depth + 1);
}

}  // namespace

int dpColourSpaceLoadIndexed(DPPage* page, DPColour* colour) {
    return loadIndexed(page, colour, 0);
}

int dpColourLoadIndexedLookup(DPPage* page, DPColour* colour) {
    DPDOC* doc = docOf(page);
    if (!colour || !colour->csArray || !doc || !colour->base)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Unable to load indexed colour space\n");
    DPColour* base = colour->base;
    // The table belongs to the base because its bytes are values in the base's space. For 256
    // entries over DeviceRGB it takes 256 * 3 = 768 bytes. A table already there is kept, so the
    // file is read once.
    if (!base->lookup) {
        uint64_t size = uint64_t(colour->entryCount) * base->count;
        auto* table =
            static_cast<uint8_t*>(kvnChainAllocX(doc->arena, std::max<uint64_t>(size, 1)));
        if (!table) return KVN_FAIL(KVN_ERR_NO_MEMORY, "color look up");
        memset(table, 0, size_t(std::max<uint64_t>(size, 1)));  // a short table leaves black
        DPArray* a = colour->csArray;
        DPObj* e3 = a->count > 3 ? dpDocResolve(doc, &a->vector[3]) : nullptr;
        if (e3 && e3->type == DP_STRING && e3->u.str) {
            // The smaller of the two lengths is copied: surplus bytes in the string are ignored,
            // and missing ones stay zero.
            memcpy(table, e3->u.str->bytes, size_t(std::min<uint64_t>(size, e3->u.str->length)));
        } else if (e3 && e3->type == DP_STREAM && e3->u.stream) {
            DPStream* s = e3->u.stream;
            if (int rc = dpStreamReset(s)) return rc;
            KVN_ON_EXIT { dpStreamReleaseFeeds(s); };
            uint64_t have = 0;
            // A read may return less than asked for, so it is repeated until the table is full.
            // End of data and a read error both end the loop and leave the remaining bytes zero.
            while (have < size) {
                int64_t got = dpStreamRead(s, table + have,
                                           uint32_t(std::min<uint64_t>(size - have, 1u << 20)));
                if (got <= 0) break;
                have += uint64_t(got);
            }
        } else {
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Bad colour lookup table");
        }
        // Attached only once it is filled, so a call that failed above leaves lookup null and a
        // later call tries again.
        base->lookup = table;
    }
    // These base kinds are defined through their own base, so the table is carried on to a space
    // that can be used directly, unless an earlier call has already done so.
    if ((base->space == DP_CS_ICC || base->space == DP_CS_SEPARATION ||
         base->space == DP_CS_DEVICE_N) &&
        base->base && !base->base->lookup)
        if (int rc = dpColourReadIndexedTable(page, base)) return rc;
    // Finds the first record of kinds 1 to 7. A Lab table is converted in place, which works
    // because Lab and RGB rows are both three bytes wide. Changing the kind to DeviceRGB also
    // stops a second call from converting the same bytes again.
    for (DPColour* c = base; c; c = c->base) {
        if (c->space == DP_CS_LAB && c->lookup) {
            convertLabtoRGB(c->lookup, c->lookup, int64_t(c->entryCount) * 3);
            c->space = DP_CS_DEVICE_RGB;
            break;
        }
        if (c->space >= DP_CS_DEVICE_GRAY && c->space <= DP_CS_LAB) break;
    }
    return 0;
}

// Pushes the table down the chain one record at a time. With four entries over a Separation with a
// DeviceCMYK alternate, 4 bytes of tint become 4 * 4 = 16 bytes of CMYK. It stops at kinds 1 to 7,
// or where the next record already has a table.
int dpColourReadIndexedTable(DPPage* page, DPColour* base) {
    DPDOC* doc = docOf(page);
    DPParseContext* ctx = page ? page->parseContext : nullptr;
    // Each step converts the table of `from` into `from->base`.
    for (DPColour* from = base; from && from->lookup && from->base; from = from->base) {
        uint8_t k = from->space;
        if (!(k == DP_CS_NONE || (k >= DP_CS_ICC && k <= DP_CS_SHADE))) break;
        DPColour* to = from->base;
        if (to->lookup) break;
        int32_t inW = std::min<int32_t>(from->count, DP_COLOUR_MAX_COMPS);
        int32_t outW = tableWidth(to);
        uint32_t entries = from->entryCount;
        // A base without components still gets one byte per entry, so the size does not drop to 0
        // on its account.
        uint64_t size = uint64_t(entries) * uint64_t(std::max(to->count, uint8_t(1)));
        auto* table = static_cast<uint8_t*>(kvnChainAllocX(doc ? doc->arena : nullptr, size));
        if (!table) return KVN_FAIL(KVN_ERR_NO_MEMORY, "color look up");
        memset(table, 0, size_t(size));
        // A working copy takes the components of each entry, so the colour's current values in the
        // chain are not overwritten.
        DPColour work = *from;
        work.base = to;
        for (uint32_t e = 0; e < entries; e++) {
            for (int32_t i = 0; i < inW; i++)
                work.comps[i] = from->lookup[size_t(e) * from->count + i] / 255.0f;
            float values[DP_COLOUR_MAX_COMPS] = {};
            if (k == DP_CS_SEPARATION || k == DP_CS_DEVICE_N) {
                if (int rc = dpColourApplyTintTransform(ctx, &work, values)) return rc;
            } else {
                // Other kinds, ICCBased among them, pass their values on unchanged; places beyond
                // the source's width stay 0.
                std::copy(work.comps, work.comps + inW, values);
            }
            // Rows lie to->count bytes apart, so entry 5 of a CMYK table starts at byte 20. Values
            // are clamped to 0..1 and truncated, not rounded: 0.5 becomes 127.
            for (int32_t j = 0; j < outW; j++)
                table[size_t(e) * to->count + j] =
                    uint8_t(std::clamp(values[j], 0.0f, 1.0f) * 255.0f);
        }
        to->lookup = table;
        to->entryCount = from->entryCount;
    }
    return 0;
}

// The first walk looks for a table already present in a record of kinds 1 to 7 and so avoids
// loading again. The second returns the first record of those kinds, whose space tells how to read
// the bytes.
DPColour* dpColourIndexedLookup(DPPage* page, DPColour* colour) {
    if (!colour || !colour->base) return nullptr;
    bool loaded = false;
    for (DPColour* c = colour->base; c; c = c->base)
        if (c->lookup && c->space >= DP_CS_DEVICE_GRAY && c->space <= DP_CS_LAB) loaded = true;
    if (!loaded && dpColourLoadIndexedLookup(page, colour)) return nullptr;
    for (DPColour* c = colour->base; c; c = c->base)
        if (c->space >= DP_CS_DEVICE_GRAY && c->space <= DP_CS_LAB) return c;
    return nullptr;
}

// Separation and DeviceN go through the tint function and ICCBased passes its own components on,
// while other kinds hand the work to their base. A kind with no base returns 0 without writing to
// out, so the caller must give out its starting values.
int dpColourApplyTintTransform(DPParseContext* ctx, DPColour* colour, float* out) {
    if (!colour || !out) return KVN_FAIL(KVN_ERR_SUB_COLOUR, "Unable to load sub colour");
    uint8_t k = colour->space;
    DPColour* base = colour->base;
    if (k == DP_CS_SEPARATION || k == DP_CS_DEVICE_N) {
        if (colour->count > DP_COLOUR_MAX_COMPS)
            return KVN_FAIL(KVN_ERR_SUB_COLOUR, "Unable to load sub colour");
        // The case of the colourant None: no function was loaded, and the base's components are
        // the result.
        if (!colour->tint) {
            if (!base) return KVN_FAIL(KVN_ERR_SUB_COLOUR, "Unable to load sub colour");
            std::copy(base->comps,
                      base->comps + std::min<int32_t>(base->count, DP_COLOUR_MAX_COMPS), out);
            return 0;
        }
        DPFunction* fn = colour->tint;
        // Limits the function's results to the base's component count, so a function with more
        // outputs cannot write past what the base uses.
        int32_t room =
            base ? std::min<int32_t>(base->count, DP_COLOUR_MAX_COMPS) : DP_COLOUR_MAX_COMPS;
        float values[DP_COLOUR_MAX_COMPS] = {};
        int rc = 0;
        switch (fn->type) {
        case DP_FUNCTION_SAMPLED:
        case DP_FUNCTION_EXPONENTIAL:
            rc = dpFunctionEval(ctx, fn, colour->comps, values, 1, 1, room);
            break;
        case DP_FUNCTION_CALCULATOR:
        case DP_FUNCTION_IDENTITY:
            rc = dpFunctionEval(ctx, fn, colour->comps, values, colour->count, colour->count, room);
            break;
        default: return KVN_FAIL(KVN_ERR_SUB_COLOUR, "Unable to load sub colour");
        }
        // Whatever went wrong in the function, callers see the sub-colour error, and out has not
        // been touched yet.
        if (rc || !base) return KVN_FAIL(KVN_ERR_SUB_COLOUR, "Unable to load sub colour");
        bool lab = base->space == DP_CS_LAB ||
                   (base->space == DP_CS_ICC && base->base && base->base->space == DP_CS_LAB);
        // Lab results are brought to the normalised form that the records keep: L 50 becomes 0.5,
        // and a or b of 0 becomes 128/255, about 0.502. An ICCBased base whose own alternate is
        // Lab is treated alike.
        if (lab && room >= 3) {
            values[0] /= 100.0f;
            values[1] = (values[1] + 128.0f) / 255.0f;
            values[2] = (values[2] + 128.0f) / 255.0f;
        }
        std::copy(values, values + room, out);
        return 0;
    }
    if (k == DP_CS_ICC) {
        // With a Lab alternate the result is RGB and not Lab; otherwise at most four components
        // are copied as they are.
        if (base && base->space == DP_CS_LAB && colour->count >= 3) {
            convertLabColourToRGB(&out[0], &out[1], &out[2], colour->comps[0], colour->comps[1],
                                  colour->comps[2]);
            return 0;
        }
        std::copy(colour->comps, colour->comps + std::min<int32_t>(colour->count, 4), out);
        return 0;
    }
    // An uncoloured pattern over a Separation space, for instance, is evaluated with the
    // components of the Separation record, not with those of the pattern.
    if (base) return dpColourApplyTintTransform(ctx, base, out);
    return 0;
}

DPColour* dpColourCreate(KVNChain* arena, const DPColour* tmpl) {
    auto* c = static_cast<DPColour*>(kvnChainAllocX(arena, sizeof(DPColour)));
    if (!c) return nullptr;
    *c = DPColour{};
    if (tmpl) c->entryCount = tmpl->entryCount;
    return c;
}

// Copies the chain front to back, with link pointing at the place where the next copy belongs.
// Fields that are pointers, apart from base, are copied as pointers and go on referring to the
// same objects.
DPColour* dpColourCopy(const DPColour* colour) {
    if (!colour) return nullptr;
    DPColour* head = nullptr;
    DPColour** link = &head;
    int depth = 0;
    // A loaded chain has at most ten records: depths 0 to 8 and one base set directly below the
    // last. The bound allows eleven, so such a chain is copied whole while a circular one still
    // ends.
    for (const DPColour* c = colour; c && depth <= kMaxDepth + 2; c = c->base, depth++) {
        auto* copy = static_cast<DPColour*>(kvnMalloc(sizeof(DPColour), "dpColourCopy"));
        if (!copy) {
            dpColourFree(head);
            return nullptr;
        }
        *copy = *c;
        // Cuts the tie to the source chain. Without this, the cleanup after a failed allocation
        // would follow base into the source's records and free them.
        copy->base = nullptr;
        *link = copy;
        link = &copy->base;
    }
    return head;
}

// Frees the records alone, not the tint, table or names they point to. Records from dpColourCreate
// belong to an arena and must not be passed here.
void dpColourFree(DPColour* colour) {
    while (colour) {
        DPColour* next = colour->base;
        free(colour);
        colour = next;
    }
}

int dpColourCompare(const DPColour* a, const DPColour* b) {
    if (a == b) return 0;
    if (!a || !b) return 1;
    if (a->space != b->space || a->count != b->count) return 1;
    // Two copies of the default swatch count as equal once kind and count agree; their components
    // are not compared.
    if (a->defaultMark == -1 && b->defaultMark == -1) return 0;
    if (a->space == DP_CS_INDEXED || a->space == DP_CS_PATTERN || a->space == DP_CS_SHADE) return 1;
    if (a->space == DP_CS_SEPARATION || a->space == DP_CS_DEVICE_N) {
        // With a colourant on both sides the texts are compared; otherwise the colours match here
        // only if both have none, as with a DeviceN space given by an array.
        if (a->colourant && b->colourant ? strcmp(a->colourant, b->colourant) != 0
                                         : a->colourant != b->colourant)
            return 1;
    }
    // The negated test makes a NaN component count as different. 0.5 and 0.5004 are equal, 0.5 and
    // 0.501 are not. Bases and tint functions play no part.
    for (int32_t i = 0; i < a->count && i < DP_COLOUR_MAX_COMPS; i++)
        if (!(std::fabs(a->comps[i] - b->comps[i]) < 0.0005f)) return 1;
    return 0;
}

// Takes 0xRRGGBB: 0xFF8000 gives 1, 128/255 and 0. The whole record is cleared first, so a base
// chain is dropped without being freed.
void dpColourSetRGB(DPColour* colour, uint32_t rgb) {
    if (!colour) return;
    *colour = DPColour{};
    colour->space = DP_CS_DEVICE_RGB;
    colour->count = 3;
    colour->comps[0] = float((rgb >> 16) & 0xff) / 255.0f;
    colour->comps[1] = float((rgb >> 8) & 0xff) / 255.0f;
    colour->comps[2] = float(rgb & 0xff) / 255.0f;
}

// The values are stored as given, with no clamping.
DPColour dpColourRGB(float r, float g, float b) {
    DPColour c{};
    c.space = DP_CS_DEVICE_RGB;
    c.count = 3;
    c.comps[0] = r, c.comps[1] = g, c.comps[2] = b;
    return c;
}

// Unlike dpColourSetRGB, this keeps the other fields, base, tint and pattern among them; the table
// and its entry count are cleared.
void dpColourSetBlack(DPColour* colour) {
    if (!colour) return;
    colour->space = DP_CS_DEVICE_GRAY;
    colour->count = 1;
    colour->comps[0] = 0;
    colour->lookup = nullptr;
    colour->entryCount = 0;
}

// Changes kind, count and the three components; the rest of the record, the table included, stays.
void dpColourSetRed(DPColour* colour) {
    if (!colour) return;
    colour->space = DP_CS_DEVICE_RGB;
    colour->count = 3;
    colour->comps[0] = 1;
    colour->comps[1] = 0;
    colour->comps[2] = 0;
}
