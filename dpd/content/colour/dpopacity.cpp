// Opacity and blend modes read from ExtGState snapshots: computing them for
// the objects of a page, scaling and clearing them, the overprint-mode and
// alpha-is-shape questions over a list, and the default snapshot.
#include "dpd/content/colour/dpopacity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "dpd/content/colour/dpopacitypriv.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"

using namespace dpopacity;

namespace {

struct BlendName {
    const char* name;
    uint8_t mode;
};

// Names read from BM.
const BlendName kBlendNames[] = {
    {"Normal", DP_BLEND_NORMAL},
    {"Compatible", DP_BLEND_NORMAL},
    {"Multiply", DP_BLEND_MULTIPLY},
    {"ColorBurn", DP_BLEND_COLOR_BURN},
    {"Darken", DP_BLEND_DARKEN},
    {"Screen", DP_BLEND_SCREEN},
    {"Lighten", DP_BLEND_LIGHTEN},
    {"Overlay", DP_BLEND_OVERLAY},
    {"SoftLight", DP_BLEND_SOFT_LIGHT},
    {"HardLight", DP_BLEND_HARD_LIGHT},
    {"ColorDodge", DP_BLEND_COLOR_DODGE},
    {"Color", DP_BLEND_COLOR},
    {"Hue", DP_BLEND_HUE},
    {"Saturation", DP_BLEND_SATURATION},
    {"Luminosity", DP_BLEND_LUMINOSITY},
};

// What a walk over a list does after visiting one object.
enum class Walk { Skip, Descend, Stop };

// Visits the chain from `first` and, where the visit asks, the children of
// groups, depth first with an explicit stack (group nesting follows the
// content and can be deep). Answers true when a visit stopped the walk.
template <class Visit>
bool walkList(DPVisObj* first, Visit visit) {
    std::vector<DPVisObj*> chains{first};
    while (!chains.empty()) {
        DPVisObj* o = chains.back();
        if (!o) {
            chains.pop_back();
            continue;
        }
        chains.back() = o->next;
        Walk w = visit(o);
        if (w == Walk::Stop) return true;
        if (w == Walk::Descend && isGroup(o))
            if (DPVisObj* c = dpGroupGetFirstChild(o)) chains.push_back(c);
    }
    return false;
}

bool textFills(const DPTextObj* t) {
    uint8_t mode = t->renderMode & 0x0f;
    return mode == 0 || mode == 2 || mode == 4 || mode == 6;
}

bool textStrokes(const DPTextObj* t) {
    uint8_t mode = t->renderMode & 0x0f;
    return mode == 1 || mode == 2 || mode == 5 || mode == 6;
}

// Whether ca reaches the object: a path that fills, text in a filling mode,
// a group with such a child (the children's own tests, groups among them
// answering for theirs).
bool paintsFill(DPVisObj* obj);
bool paintsStroke(DPVisObj* obj);

bool anyChild(DPVisObj* group, bool (*test)(DPVisObj*)) {
    for (DPVisObj* c = dpGroupGetFirstChild(group); c; c = c->next)
        if (test(c)) return true;
    return false;
}

bool paintsFill(DPVisObj* obj) {
    if (DPTextObj* t = dpVisObjAsText(obj)) return textFills(t);
    if (dpVisObjAsPath(obj)) return dpPathPaintsFill(obj) != 0;
    if (isGroup(obj)) return anyChild(obj, paintsFill);
    return false;
}

bool paintsStroke(DPVisObj* obj) {
    if (DPTextObj* t = dpVisObjAsText(obj)) return textStrokes(t);
    if (dpVisObjAsPath(obj)) return dpPathIsStrokedEx(obj, 1) != 0;
    if (isGroup(obj)) return anyChild(obj, paintsStroke);
    return false;
}

// A BM name in the entry sets the object's blend mode; other types count as
// absent.
bool readBlendMode(DPDict* dict, DPVisObj* obj) {
    DPObj* v = dpDictValue(dict, "BM");
    if (!v || v->type != DP_NAME || !v->u.name) return false;
    obj->blendMode = dpBlendModeFromName(v->u.name->text);
    return true;
}

// The objects a scale or clear reaches: a lone Form group itself, else every
// painting non-clip object of the chain and of groups other than Shade and
// Form groups.
template <class Apply>
void forOpacityTargets(DPVisObj* first, Apply apply) {
    if (!first) return;
    if (isFormGroup(first) && !first->next) {
        apply(first);
        return;
    }
    walkList(first, [&](DPVisObj* o) {
        if (takesOpacity(o) && !apply(o)) return Walk::Stop;
        return isShadeGroup(o) || isFormGroup(o) ? Walk::Skip : Walk::Descend;
    });
}

bool hasKey(DPDict* dict, const char* key) { return dpDictRawValue(dict, key) != nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// Blend modes

const char* dpBlendModeName(int mode) {
    // Every mode that is read is printed under its own name, so that it
    // survives being written into an opacity ExtGState.
    switch (mode) {
    case DP_BLEND_MULTIPLY: return "Multiply";
    case DP_BLEND_DARKEN: return "Darken";
    case DP_BLEND_SCREEN: return "Screen";
    case DP_BLEND_LIGHTEN: return "Lighten";
    case DP_BLEND_OVERLAY: return "Overlay";
    case DP_BLEND_SOFT_LIGHT: return "SoftLight";
    case DP_BLEND_HARD_LIGHT: return "HardLight";
    case DP_BLEND_COLOR_DODGE: return "ColorDodge";
    case DP_BLEND_COLOR_BURN: return "ColorBurn";
    case DP_BLEND_COLOR: return "Color";
    case DP_BLEND_HUE: return "Hue";
    case DP_BLEND_SATURATION: return "Saturation";
    case DP_BLEND_LUMINOSITY: return "Luminosity";
    default: return "Normal";
    }
}

uint8_t dpBlendModeFromName(const char* name) {
    if (!name) return DP_BLEND_NORMAL;
    for (const BlendName& b : kBlendNames)
        if (strcmp(b.name, name) == 0) return b.mode;
    kvnDiag(__FILE__, __LINE__, "opacity", "Unimplemeted blend mode: %s", name);
    return DP_BLEND_NORMAL;
}

uint8_t dpVisObjGetBlendMode(const DPVisObj* obj) {
    return obj ? obj->blendMode : uint8_t(DP_BLEND_NORMAL);
}

float dpVisObjGetOpacity(const DPVisObj* obj) { return obj ? obj->opacity : 1.0f; }

int dpVisObjOpacityDiffers(const DPVisObj* a, const DPVisObj* b) {
    return std::fabs(dpVisObjGetOpacity(a) - dpVisObjGetOpacity(b)) >= 5e-4f ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Computing

float dpVisObjComputeOpacity(DPPage*, DPVisObj* obj) {
    if (!obj) return 1.0f;
    if (obj->opacityMode == 1) return obj->opacity;
    float result = 1.0f;
    if (hasSnapshot(obj)) {
        bool clipGroup = groupKindOf(obj) == DP_GROUP_CLIP && isGroup(obj);
        // An image or Form group has no fill or stroke to take away: a zero
        // alpha keeps it invisible.
        bool keepsZero = dpVisObjIsImage(obj) || isFormGroup(obj);
        bool readsFill = keepsZero || (!clipGroup && paintsFill(obj));
        bool readsStroke = !clipGroup && paintsStroke(obj);
        bool blendFound = false;
        for (int i = obj->extGStateTop; i >= 0; i--) {
            DPDict* dict = obj->extGStates[i];
            if (!dict) continue;
            float a = -1, s = -1, v = 0;
            if (readsFill && readNumber(dict, "ca", &v)) {
                a = v;
                if (v == 0 && !keepsZero) {
                    dpVisObjRemoveFill(obj);
                    a = 1.0f;
                }
            }
            if (readsStroke && readNumber(dict, "CA", &v)) {
                s = v;
                if (v == 0 && !keepsZero) {
                    dpVisObjRemoveStroke(obj);
                    s = 1.0f;
                }
            }
            if (a < 0 && s < 0) {
                if (!blendFound) blendFound = readBlendMode(dict, obj);
                continue;
            }
            result = s < 0 ? a : a < 0 ? s : std::max(a, s);
            if (!blendFound) readBlendMode(dict, obj);
            break;
        }
    }
    obj->opacity = result;
    return result;
}

void dpVisListComputeOpacity(DPPage* page, DPVisObj* first) {
    walkList(first, [page](DPVisObj* o) {
        dpVisObjComputeOpacity(page, o);
        return Walk::Descend;
    });
}

void dpPageComputeOpacity(DPPage* page) {
    if (!page) return;
    if (!page->parsed && dpPageParse(page)) return;
    dpVisListComputeOpacity(page, dpPageGetVisListHead(page));
}

// ---------------------------------------------------------------------------
// Scaling and clearing

void dpVisListScaleOpacity(DPVisObj* first, int mode, float factor) {
    forOpacityTargets(first, [&](DPVisObj* o) {
        o->opacity *= factor;
        o->opacityMode = uint8_t(mode);
        return true;
    });
}

int dpVisObjClearOpacity(DPPage* page, DPVisObj* obj) {
    if (!obj) return 0;
    if (!page || !page->objectArena)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpVisObjClearOpacity: no page");
    // One copy per shared dictionary for the whole call, so that objects
    // drawn under the same state keep sharing it.
    std::map<DPDict*, DPDict*> copies;
    int rc = 0;
    forOpacityTargets(obj, [&](DPVisObj* o) {
        if (!hasSnapshot(o)) return true;
        int top = o->extGStateTop;
        bool touched = false;
        for (int i = 0; i <= top; i++)
            if (DPDict* d = o->extGStates[i]; d && (hasKey(d, "CA") || hasKey(d, "ca")))
                touched = true;
        if (!touched) return true;
        auto* array = static_cast<DPDict**>(kvnChainAllocX(
            page->objectArena, sizeof(DPDict*) * size_t(top + 1), __FILE__, __LINE__));
        if (!array) {
            rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            return false;
        }
        for (int i = 0; i <= top; i++) {
            DPDict* d = o->extGStates[i];
            array[i] = d;
            if (!d || (!hasKey(d, "CA") && !hasKey(d, "ca"))) continue;
            DPDict*& copy = copies[d];
            if (!copy) {
                DPDict* made = dpDictCreateIndirect(d->doc ? d->doc : page->doc);
                if (!made || dpDictCopyContents(made, d)) {
                    rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
                    return false;
                }
                dpDictRemoveKey(made, "CA");
                dpDictRemoveKey(made, "ca");
                copy = made;
            }
            array[i] = copy;
        }
        o->extGStates = array;
        return true;
    });
    return rc;
}

// ---------------------------------------------------------------------------
// List questions

int dpVisListHasOverprintMode1(DPVisObj* first) {
    return walkList(first,
                    [](DPVisObj* o) {
                        if (!hasSnapshot(o) || !o->extGStates[o->extGStateTop])
                            return Walk::Descend;
                        for (int i = o->extGStateTop; i >= 0; i--) {
                            DPObj* v = dpDictValue(o->extGStates[i], "OPM");
                            if (!v || v->type != DP_INT) continue;
                            return v->u.i == 1 ? Walk::Stop : Walk::Descend;
                        }
                        return Walk::Descend;
                    })
               ? 1
               : 0;
}

int dpVisListHasAlphaIsShape(DPVisObj* first) {
    return walkList(
               first,
               [](DPVisObj* o) { return dpVisObjAlphaIsShape(o) ? Walk::Stop : Walk::Descend; })
               ? 1
               : 0;
}

// ---------------------------------------------------------------------------
// The default snapshot and the page's opacity list

int dpDocDefaultExtGStateSnapshot(DPDOC* doc, DPVisObj* obj) {
    if (!doc || !obj) return 0;
    if (!doc->defaultExtGState)
        if (int rc = dpDocCreateDefaultExtGState(doc)) return rc;
    auto* array =
        static_cast<DPDict**>(kvnChainAllocX(doc->arena, sizeof(DPDict*), __FILE__, __LINE__));
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    array[0] = doc->defaultExtGState;
    obj->extGStates = array;
    obj->extGStateTop = 0;
    return 0;
}

void dpPageFreeOpacityList(DPPage* page) {
    if (!page) return;
    free(page->opacityStates);
    page->opacityStates = nullptr;
    page->opacityCount = 0;
}

int dpPageResetOpacityList(DPPage* page) {
    dpPageFreeOpacityList(page);
    return 0;
}
