// Visual objects: creation, the fields of one object, private properties,
// the hidden, suppressed and locked rules, type tests and releasing decoded
// image samples.
#include "dpd/content/visual/dpvisual.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/dppath.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpoc.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"

namespace {

// Parent links a property look-up follows at most; a longer chain is a loop.
constexpr int kMaxPropParents = 64;

// Groups of these kinds count as objects of their own: they are marking and carry their own hidden
// and locked flags. For other kinds dpVisObjSetHidden and dpVisObjSetLocked pass the flag to the
// children and leave the group's own flag alone.
bool isPaintingKind(uint8_t k) {
    return k == DP_GROUP_SELECT || k == DP_GROUP_SHADE || k == DP_GROUP_FORM ||
           k == DP_GROUP_TEXT || k == DP_GROUP_ARROWS || k == DP_GROUP_BORDER ||
           k == DP_GROUP_SIGNATURE;
}

// Null and objects that are no path give 0, which lets the type tests below compare operators
// without checking the kind first.
uint16_t paintOpOf(DPVisObj* obj) {
    DPPathObj* p = dpVisObjAsPath(obj);
    return p ? p->paintOp : 0;
}

DPDict* propsDict(DPVisObj* obj) {
    return obj && obj->props.type == DP_DICT ? obj->props.u.dict : nullptr;
}

// Marks the Form groups around the object changed, so the writer rebuilds
// their streams.
void markFormsChanged(DPVisObj* obj) {
    // Climbs through all enclosing groups, because a form may lie inside another form and both are
    // marked.
    for (DPVisObj* g = dpVisObjGetParent(obj); g; g = dpVisObjGetParent(g))
        if (dpVisObjIsFormGroup(g)) static_cast<DPFormGroupObj*>(g)->changed = 1;
}

// Releases the samples of one image object.
void releaseImage(DPDOC* doc, DPVisObj* obj) {
    dpImageUnchainMask(doc, obj);
    dpImageDataRelease(doc, obj);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and fields

DPVisObj* dpVisObjCreate(KVNChain* arena, uint8_t kind, DPDict* ocDict) {
    size_t size;
    // The kind chooses the record size, and an unknown kind is refused before anything is
    // allocated. A size that is too small for the kind would let the casts elsewhere reach past
    // the record.
    switch (kind) {
    case DP_VIS_TEXT: size = sizeof(DPTextObj); break;
    case DP_VIS_PATH: size = sizeof(DPPathObj); break;
    case DP_VIS_IMAGE:
    case DP_VIS_INLINE_IMAGE: size = sizeof(DPImageObj); break;
    case DP_VIS_FORM_START: size = sizeof(DPFormGroupObj); break;
    case DP_VIS_FORM_END:
    case DP_VIS_EMC: size = sizeof(DPVisObj); break;
    case DP_VIS_BDC:
    case DP_VIS_BMC:
    case DP_VIS_MP:
    case DP_VIS_DP: size = sizeof(DPMarkObj); break;
    case DP_VIS_GROUP: size = sizeof(DPGroupObj); break;
    case DP_VIS_TEXT_GALLEY: size = sizeof(DPTextGroupObj); break;
    case DP_VIS_CONTROL: size = sizeof(DPControlGroupObj); break;
    default: return nullptr;
    }
    // Without an arena the record comes from the heap; with one it lives in the arena.
    auto* obj = static_cast<DPVisObj*>(arena ? kvnChainAllocX(arena, size, __FILE__, __LINE__)
                                             : kvnMalloc(size, "dpvisual.cpp"));
    if (!obj) return nullptr;
    memset(static_cast<void*>(obj), 0, size);
    // Form start, text galley and control select a larger group record but are stored as Group.
    // Code that needs the exact sort of group must therefore look at the group's own fields and
    // not at this kind.
    obj->kind = kind == DP_VIS_FORM_START || kind == DP_VIS_TEXT_GALLEY || kind == DP_VIS_CONTROL
                    ? uint8_t(DP_VIS_GROUP)
                    : kind;
    // The record is all zero at this point, and 0 would mean one graphics state at index 0; -1
    // stands for none.
    obj->extGStateTop = -1;
    obj->opacity = 1.0f;
    obj->ocDict = ocDict;
    obj->id = dpNextVisualId();
    if (kind == DP_VIS_TEXT) {
        auto* t = static_cast<DPTextObj*>(obj);
        // Both colours point to the shared empty record, so they are never null in a new text. The
        // arena is remembered so that later colours are allocated in the same place as the text.
        t->fill = t->stroke = dpTextNoColour();
        t->colourArena = arena;
    }
    return obj;
}

// ---------------------------------------------------------------------------
// Text colours

DPColour* dpTextNoColour() {
    // Read-only memory: a write through it (which the setters never make)
    // faults at once instead of recolouring every new text.
    static const DPColour none{};
    // One record serves all texts without a colour. It is recognised by its address and must be
    // neither written to nor freed.
    return const_cast<DPColour*>(&none);
}

namespace {

// A new record equal to the colour, where the text makes its records.
DPColour* newColourRecord(const DPTextObj* t, const DPColour& colour) {
    auto* r = static_cast<DPColour*>(
        t->colourArena ? kvnChainAllocX(t->colourArena, sizeof(DPColour), __FILE__, __LINE__)
                       : kvnMalloc(sizeof(DPColour), "dpTextColour"));
    if (r) *r = colour;
    return r;
}

// Puts a fresh copy of the colour into the slot. Existing records are replaced and not written to,
// which is what allows several texts to share one. The bit ownBit is 1 for the fill and 2 for the
// stroke, so a heap text with both colours set has colourOwned 3.
int installColour(DPTextObj* t, DPColour** slot, uint8_t ownBit, const DPColour& colour) {
    // The copy is made before the old record is freed, since the colour passed in may be that very
    // record. It also leaves the text unchanged when memory runs out.
    DPColour* r = newColourRecord(t, colour);
    if (!r) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A record is freed when its bit says that this text owns it; arena records, shared ones and
    // the empty one do not carry the bit.
    if (t->colourOwned & ownBit) free(*slot);
    *slot = r;
    if (t->colourArena)
        t->colourOwned = uint8_t(t->colourOwned & ~ownBit);
    else
        t->colourOwned |= ownBit;
    return 0;
}

}  // namespace

// A missing text or colour is no error: nothing changes and the result is 0.
int dpTextSetFill(DPTextObj* text, const DPColour* colour) {
    if (!text || !colour) return 0;
    return installColour(text, &text->fill, 1, *colour);
}

int dpTextSetStroke(DPTextObj* text, const DPColour* colour) {
    if (!text || !colour) return 0;
    return installColour(text, &text->stroke, 2, *colour);
}

int dpTextShareColours(DPTextObj* text, const DPTextObj* source) {
    if (!text || !source || text == source) return 0;
    // Texts of one arena can point to the same records, because a later dpTextSetFill or
    // dpTextSetStroke gives the changed text a new record and leaves the other's alone. In all
    // other cases the colours are copied.
    if (text->colourArena && text->colourArena == source->colourArena) {
        text->fill = source->fill;
        text->stroke = source->stroke;
        return 0;
    }
    if (int rc = dpTextSetFill(text, source->fill)) return rc;
    return dpTextSetStroke(text, source->stroke);
}

// For a text whose record was copied as a whole and so still points to the colours of its source.
// It gives the copy its own records where the arena differs and makes it allocate from the new
// arena.
int dpTextAdoptColours(DPTextObj* copy, KVNChain* arena) {
    if (!copy) return 0;
    const bool sameArena = arena && arena == copy->colourArena;
    DPColour* fill = copy->fill;
    DPColour* stroke = copy->stroke;
    copy->colourArena = arena;
    // The ownership bits came along with the copy. Clearing them leaves the records to the source,
    // so they are not freed twice.
    copy->colourOwned = 0;
    if (sameArena) return 0;
    // Records of another arena or of the heap may go before the copy does.
    copy->fill = copy->stroke = dpTextNoColour();
    // The empty record is static and outlives any arena, so it needs no copy. If copying a colour
    // fails, the slot keeps the empty record and not a pointer to the source's.
    if (fill != dpTextNoColour())
        if (int rc = dpTextSetFill(copy, fill)) return rc;
    if (stroke != dpTextNoColour())
        if (int rc = dpTextSetStroke(copy, stroke)) return rc;
    return 0;
}

void dpTextFreeColours(DPTextObj* text) {
    if (!text) return;
    if (text->colourOwned & 1) free(text->fill);
    if (text->colourOwned & 2) free(text->stroke);
    // Freed slots go back to the empty record and the bits are cleared, so the text stays readable
    // and a second call frees nothing.
    if (text->colourOwned & 1) text->fill = dpTextNoColour();
    if (text->colourOwned & 2) text->stroke = dpTextNoColour();
    text->colourOwned = 0;
}

const char* dpVisObjGetTypeName(const DPVisObj* obj) {
    if (!obj) return "(null)";
    switch (obj->kind) {
    case DP_VIS_TEXT: return "Text";
    case DP_VIS_PATH: return "Path";
    case DP_VIS_IMAGE: return "Image";
    case DP_VIS_INLINE_IMAGE: return "InlineImage";
    // dpVisObjCreate stores form starts, text galleys and controls as Group, so objects made there
    // are named Group and do not reach the three separate names.
    case DP_VIS_FORM_START: return "FormStart";
    case DP_VIS_FORM_END: return "FormEnd";
    case DP_VIS_BDC: return "BDC";
    case DP_VIS_BMC: return "BMC";
    case DP_VIS_MP: return "MP";
    case DP_VIS_DP: return "DP";
    case DP_VIS_EMC: return "EMC";
    case DP_VIS_GROUP: return "Group";
    case DP_VIS_TEXT_GALLEY: return "TextGalley";
    case DP_VIS_CONTROL: return "Interactive Form";
    default: return "Unknown";
    }
}

uint8_t dpVisObjGetType(const DPVisObj* obj) { return obj ? obj->kind : 0; }

DPRect* dpVisObjGetBBox(DPVisObj* obj) {
    static DPRect none;
    if (!obj) {
        // Cleared on each call without an object, so that a value one caller wrote into the shared
        // rectangle does not show up for the next.
        none = DPRect{};
        return &none;
    }
    return &obj->bbox;
}

DPQuad* dpVisObjGetQuad(DPVisObj* obj) {
    static DPQuad none;
    if (!obj) {
        none = DPQuad{};
        return &none;
    }
    return &obj->quad;
}

void dpVisObjSetBBox(DPVisObj* obj, const DPRect* rect) {
    if (obj && rect) obj->bbox = *rect;
}

void dpVisObjSetQuad(DPVisObj* obj, const DPQuad* quad) {
    if (obj && quad) obj->quad = *quad;
}

void dpVisObjCopyHeader(DPVisObj* target, const DPVisObj* source) {
    // The header's kind names the record around it, so the target keeps its
    // own: a text's header copied onto a clip path must not make the path
    // claim a text's fields.
    if (!target || !source || target == source) return;
    // The assignment below copies the whole header, including the list links and the id, so the
    // kind is saved first and put back after. The caller has to link the target into its own
    // place.
    const auto kind = target->kind;
    *target = *source;
    target->kind = kind;
    target->parentStamp = 0;
}

// Returns a pointer into the object, so writing through it changes the object. Kinds without a
// matrix give null. For a Form group this is the group's matrix and not its formMatrix.
DPMatrix* dpVisObjGetMatrix(DPVisObj* obj) {
    if (!obj) return nullptr;
    switch (obj->kind) {
    case DP_VIS_TEXT: return &static_cast<DPTextObj*>(obj)->textMatrix;
    case DP_VIS_PATH: return &static_cast<DPPathObj*>(obj)->transform;
    case DP_VIS_IMAGE:
    case DP_VIS_INLINE_IMAGE:
        // The image matrix lives in the image-information record, which the
        // image module owns; until it is built, the matrix at loading stands.
        return &static_cast<DPImageObj*>(obj)->loadMatrix;
    case DP_VIS_GROUP: return &static_cast<DPGroupObj*>(obj)->matrix;
    default: return nullptr;
    }
}

DPObj* dpVisObjGetPropsObj(DPVisObj* obj) {
    return obj && obj->props.type != DP_NULL ? &obj->props : nullptr;
}

DPTextObj* dpVisObjAsText(DPVisObj* obj) {
    return obj && obj->kind == DP_VIS_TEXT ? static_cast<DPTextObj*>(obj) : nullptr;
}

DPPathObj* dpVisObjAsPath(DPVisObj* obj) {
    return obj && obj->kind == DP_VIS_PATH ? static_cast<DPPathObj*>(obj) : nullptr;
}

DPGroupObj* dpVisObjAsGroup(DPVisObj* obj) {
    return obj && obj->kind == DP_VIS_GROUP ? static_cast<DPGroupObj*>(obj) : nullptr;
}

DPDict* dpVisObjGetOC(const DPVisObj* obj) { return obj ? obj->ocDict : nullptr; }

int32_t dpVisObjGetOrdinal(const DPVisObj* obj) { return obj ? obj->ordinal : 0; }

void dpVisObjSetOrdinal(DPVisObj* obj, int32_t ordinal) {
    if (obj) obj->ordinal = int16_t(ordinal);
}

DPVisObj* dpVisObjGetNext(const DPVisObj* obj) { return obj ? obj->next : nullptr; }

DPVisObj* dpVisObjGetPrev(const DPVisObj* obj) { return obj ? obj->prev : nullptr; }

// ---------------------------------------------------------------------------
// Private properties

DPObj* dpVisObjGetProp(DPVisObj* obj, const char* key) {
    if (!key) return nullptr;
    DPDict* d = propsDict(obj);
    // The nearest dictionary wins: a key in the object's own dictionary hides the same key in its
    // parents. A chain longer than the limit ends as if the key were absent.
    for (int i = 0; d && i < kMaxPropParents; i++) {
        if (DPObj* v = dpDictValue(d, key)) return v;
        d = dpDictValueDict(d, "Parent");
    }
    return nullptr;
}

int32_t dpVisObjGetIntPropDef(DPVisObj* obj, const char* key, int32_t def) {
    DPObj* v = dpVisObjGetProp(obj, key);
    // A value of another type counts as missing, so a real number gives the default and is not
    // rounded.
    return v && v->type == DP_INT ? v->u.i : def;
}

int32_t dpVisObjGetIntProp(DPVisObj* obj, const char* key) {
    return dpVisObjGetIntPropDef(obj, key, 0);
}

float dpVisObjGetRealProp(DPVisObj* obj, const char* key, float def) {
    DPObj* v = dpVisObjGetProp(obj, key);
    // Numbers may be stored as integers, so a property holding 3 is read as 3.0.
    if (v && v->type == DP_INT) return float(v->u.i);
    return v && v->type == DP_REAL ? v->u.r : def;
}

// Sets a property on this object without changing others that share its dictionary. An object
// sharing a dictionary with A 1 that is given A 2 gets a local dictionary with A 2 and the shared
// one as Parent, and the other objects still read 1.
int dpVisObjSetProp(DPDOC* doc, DPVisObj* obj, const char* key, const DPObj* value) {
    if (!doc || !obj || !key || !value) return 0;
    DPDict* d = propsDict(obj);
    if (!d) {
        d = dpDictCreate(doc);
        if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPObj null{};
        // The Parent entry marks a dictionary as the object's own. It is written here even though
        // there is no parent, so that the test below does not take the new dictionary for a shared
        // one.
        if (int rc = dpDictPutValue(d, "Parent", &null)) return rc;
        obj->props.type = DP_DICT;
        obj->props.u.raw = 0;
        obj->props.u.dict = d;
    }
    // The old value may be inherited. If it already equals the new one, nothing is written and no
    // local dictionary is made.
    if (DPObj* old = dpVisObjGetProp(obj, key); old && dpObjEqual(old, value)) return 0;
    if (!dpDictRawEntry(d, "Parent")) {
        // A shared dictionary: the change goes into a local one derived from it.
        DPDict* local = dpDictCreate(doc);
        if (!local) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The link to the shared dictionary is in place before the object is switched over, so a
        // failure leaves the object with its old properties.
        if (int rc = dpDictPutDict(local, "Parent", d)) return rc;
        obj->props.u.dict = d = local;
    }
    return dpDictPutValue(d, key, value);
}

int dpVisObjSetIntProp(DPDOC* doc, DPVisObj* obj, const char* key, int32_t value) {
    DPObj v;
    return dpVisObjSetProp(doc, obj, key, dpObjSetInt(value, &v));
}

int dpVisObjSetRealProp(DPDOC* doc, DPVisObj* obj, const char* key, float value) {
    DPObj v;
    return dpVisObjSetProp(doc, obj, key, dpObjSetReal(&v, value));
}

// ---------------------------------------------------------------------------
// Flags

int dpVisObjIsHidden(DPPage* page, DPVisObj* obj) {
    if (!page || !obj || obj->kind == 0) return 0;
    // Optional content is asked for objects that are no group; a group answers by its own hidden
    // flag.
    if (obj->kind != DP_VIS_GROUP && obj->ocDict && dpOCDictIsOff(page->doc, obj->ocDict)) return 1;
    return obj->hidden;
}

void dpVisObjSetHidden(DPVisObj* obj, int flag) {
    if (!obj) return;
    DPGroupObj* g = dpVisObjAsGroup(obj);
    if (!g) {
        obj->hidden = uint8_t(flag != 0);
        return;
    }
    // A group of a non-painting kind, such as a Clip group, keeps its own flag unchanged and just
    // hands the value down to its children.
    if (isPaintingKind(g->groupKind)) obj->hidden = uint8_t(flag != 0);
    for (DPVisObj* c = g->firstChild; c; c = c->next) dpVisObjSetHidden(c, flag);
}

int dpVisObjIsSuppressed(const DPVisObj* obj) {
    if (!obj) return 0;
    // Text can also be suppressed by a bit in its textFlags. dpVisObjSetSuppressed does not touch
    // that bit, so such a text still answers 1 after the flag has been cleared.
    if (obj->suppressed) return 1;
    return obj->kind == DP_VIS_TEXT &&
                   (static_cast<const DPTextObj*>(obj)->textFlags & DP_TEXT_FLAG_SUPPRESSED)
               ? 1
               : 0;
}

void dpVisObjSetSuppressed(DPVisObj* obj, int flag) {
    if (!obj) return;
    obj->suppressed = uint8_t(flag != 0);
    // Unlike hiding and locking, this sets the flag on a group of any kind and on everything below
    // it.
    if (DPGroupObj* g = dpVisObjAsGroup(obj))
        for (DPVisObj* c = g->firstChild; c; c = c->next) dpVisObjSetSuppressed(c, flag);
}

int dpVisObjIsLocked(const DPVisObj* obj) { return obj ? obj->locked : 0; }

void dpVisObjSetLocked(DPVisObj* obj, int flag) {
    if (!obj) return;
    if (DPGroupObj* g = dpVisObjAsGroup(obj)) {
        if (isPaintingKind(g->groupKind)) obj->locked = uint8_t(flag != 0);
        // Locking a Text group stops at the group and leaves its texts as they are. Unlocking goes
        // on into the children, so that texts locked one by one are freed too.
        if (flag && g->groupKind == DP_GROUP_TEXT) return;
        for (DPVisObj* c = g->firstChild; c; c = c->next) dpVisObjSetLocked(c, flag);
        return;
    }
    // Page guides stay locked: a request to unlock one is ignored, also when it comes through a
    // group.
    if (!flag && dpPathIsPageGuide(obj)) return;
    obj->locked = uint8_t(flag != 0);
    markFormsChanged(obj);
}

// ---------------------------------------------------------------------------
// Type tests

int dpVisObjIsImage(const DPVisObj* obj) {
    return obj && (obj->kind == DP_VIS_IMAGE || obj->kind == DP_VIS_INLINE_IMAGE) ? 1 : 0;
}

int dpVisObjIsMarkedContent(const DPVisObj* obj) {
    // A range test, which relies on the marked content kinds lying together between BDC and EMC. A
    // new kind placed between them would count as marked content.
    return obj && obj->kind >= DP_VIS_BDC && obj->kind <= DP_VIS_EMC ? 1 : 0;
}

int dpVisObjIsEndPath(DPVisObj* obj) { return paintOpOf(obj) == DP_PAINT_END ? 1 : 0; }

// Covers all operators that clip, including those that paint in the same step. dpVisObjIsPureClip
// takes the two that clip without painting.
int dpVisObjIsClipPath(DPVisObj* obj) {
    uint16_t op = paintOpOf(obj);
    return op >= DP_PAINT_CLIP && op <= DP_PAINT_EOFILL_CLIP ? 1 : 0;
}

int dpVisObjIsPureClip(DPVisObj* obj) {
    uint16_t op = paintOpOf(obj);
    return op == DP_PAINT_CLIP || op == DP_PAINT_EOCLIP ? 1 : 0;
}

int dpPathIsClipPaint(DPVisObj* obj) {
    DPPathObj* p = dpVisObjAsPath(obj);
    if (!p) return 0;
    // Paths that paint and clip in one step, or that carry a pattern mark. A pure clip without the
    // mark gives 0.
    return (p->paintOp >= DP_PAINT_FS_CLIP && p->paintOp <= DP_PAINT_EOFILL_CLIP) || p->patternMark
               ? 1
               : 0;
}

int dpVisObjIsClipText(DPVisObj* obj) {
    // The render mode is in the low four bits, so 0x17 counts as mode 7. In PDF that mode adds the
    // text to the clip without painting it.
    if (DPTextObj* t = dpVisObjAsText(obj)) return (t->renderMode & 0x0f) == 7 ? 1 : 0;
    if (!dpGroupIsText(obj)) return 0;
    // A Text group is judged by its first child; an empty one, or one that starts with something
    // else, is no clip text.
    DPTextObj* first = dpVisObjAsText(dpGroupGetFirstChild(obj));
    return first && (first->renderMode & 0x0f) == 7 ? 1 : 0;
}

int dpVisObjIsTextGroup(DPVisObj* obj) { return dpGroupIsText(obj); }

int dpVisObjIsMarking(DPVisObj* obj) {
    if (!obj) return 0;
    switch (obj->kind) {
    case DP_VIS_TEXT:
    case DP_VIS_IMAGE:
    case DP_VIS_INLINE_IMAGE: return 1;
    case DP_VIS_PATH: {
        uint16_t op = paintOpOf(obj);
        // End paths and pure clips count as marking although they paint nothing. Callers that want
        // visible objects have to exclude them, as the geometry queries do with end paths.
        return op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_FILL ||
                       op == DP_PAINT_EOFILL || op == DP_PAINT_END || op == DP_PAINT_STROKE ||
                       op == DP_PAINT_SHADE_FILL ||
                       (op >= DP_PAINT_CLIP && op <= DP_PAINT_EOFILL_CLIP)
                   ? 1
                   : 0;
    }
    case DP_VIS_GROUP: return isPaintingKind(static_cast<DPGroupObj*>(obj)->groupKind) ? 1 : 0;
    default: return 0;
    }
}

int dpVisObjHasLinkedImage(DPVisObj* obj) {
    return dpVisObjIsImage(obj) && static_cast<DPImageObj*>(obj)->linked ? 1 : 0;
}

int dpTextRenderModeLocked(DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    return t && dpFontIsChartwell(t->font) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Image samples

void dpImageFreeData(DPDOC* doc, DPVisObj* obj) {
    if (dpVisObjIsImage(obj)) releaseImage(doc, obj);
}

void dpVisListReleaseImages(DPDOC* doc, DPVisObj* first) {
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        if (!dpVisObjIsImage(o)) continue;
        // A run of combined thin images hangs from its head; the links form
        // a chain that ends, but a damaged one must not loop forever.
        int guard = 0;
        // The walk finds the head of such a run, and the inner loop follows its links to release
        // the rest. It stops after 1048576 images at the latest.
        for (DPVisObj* i = o; i && guard < 1 << 20;
             i = static_cast<DPImageObj*>(i)->linked, guard++)
            if (dpVisObjIsImage(i)) releaseImage(doc, i);
    }
}

// ---------------------------------------------------------------------------
// Angle

double dpVisObjGetAngle(DPVisObj* obj) {
    if (!obj) return 0;
    double angle;
    if (DPTextObj* t = dpVisObjAsText(obj)) {
        // The angle comes from the first row of the matrix, so a = 0 and b = 1 give 90 degrees.
        angle = radToDeg(std::atan2(t->textMatrix.b, t->textMatrix.a));
    } else if (DPPathObj* p = dpVisObjAsPath(obj)) {
        angle = radToDeg(std::atan2(p->transform.b, p->transform.a));
        const DPPathSeg* s = p->segs;
        // A path that is one move and one line has a direction of its own. It is used when the
        // transform does not turn the path.
        if (angle == 0 && s && dpPathSegOp(s) == DP_SEG_MOVE && s->next &&
            dpPathSegOp(s->next) == DP_SEG_LINE && !s->next->next) {
            DPPoint a{s->coords[0], s->coords[1]}, b{s->next->coords[0], s->next->coords[1]};
            angle = radToDeg(pointAngle(&a, &b));
            // The rest after whole quarter turns tells whether the line runs along an axis. A line
            // at 90 degrees leaves 0 and is reported as not rotated, while one at 45 leaves 45 and
            // keeps its angle.
            double rest = angle - 90.0 * std::trunc(angle / 90.0);
            if (std::fabs(rest) < 0.01) angle = 0;
        }
    } else {
        angle = quadGetAngle(&obj->quad);
    }
    // Rounding noise below a thousandth of a degree is reported as exactly 0, so callers can
    // compare with 0.
    return std::fabs(angle) < 0.001 ? 0 : angle;
}

// ---------------------------------------------------------------------------
// Small queries

int32_t dpVisObjGetAlignV(DPVisObj* obj) {
    // An image keeps its alignment in the dictionary of its XObject, and a Select group is asked
    // itself. An image without an XObject, a value that is no integer and all other objects give
    // 'M'.
    if (dpVisObjIsImage(obj)) {
        DPStream* x = static_cast<DPImageObj*>(obj)->xobject;
        DPObj* v = x ? dpDictValue(x->dict, "VanduAlignV") : nullptr;
        return v && v->type == DP_INT ? v->u.i : 'M';
    }
    return obj && dpGroupGetKind(obj) == DP_GROUP_SELECT ? dpGroupGetAlignV(obj) : 'M';
}

int32_t dpVisObjGetAlignH(DPVisObj* obj) {
    // Works like the vertical case, with 'C' as the default.
    if (dpVisObjIsImage(obj)) {
        DPStream* x = static_cast<DPImageObj*>(obj)->xobject;
        DPObj* v = x ? dpDictValue(x->dict, "VanduAlignH") : nullptr;
        return v && v->type == DP_INT ? v->u.i : 'C';
    }
    return obj && dpGroupGetKind(obj) == DP_GROUP_SELECT ? dpGroupGetAlignH(obj) : 'C';
}

DPVisObj* dpVisObjGetImage(DPVisObj* obj, int* isXObject) {
    // The flag is set even when there is no object or it is no image. An inline image is returned
    // like any other, but with the flag 0.
    if (isXObject) *isXObject = obj && obj->kind == DP_VIS_IMAGE ? 1 : 0;
    return dpVisObjIsImage(obj) ? obj : nullptr;
}

int dpVisObjCompareStub(const void*, const void*) { return 0; }

void dpVisObjNoop(DPVisObj*) {}

void dpDocRecordVisObjUndo(DPDOC* doc, DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    // Stamps a text with the document's current change number; for other kinds, or without a
    // document, nothing is recorded.
    if (doc && t) t->editStamp = doc->changeNumber;
}
