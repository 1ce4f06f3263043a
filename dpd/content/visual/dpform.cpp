// Form groups: changed flags, the plain-form test, field text, resources,
// pattern matrices and segment boxes.
#include "dpd/content/visual/dpform.h"

#include <cmath>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"

namespace {

// Nesting of groups walked here; no real list comes near it.
constexpr int kMaxDepth = 1024;

DPFormGroupObj* formGroup(DPVisObj* obj) {
    return dpVisObjIsFormGroup(obj) ? static_cast<DPFormGroupObj*>(obj) : nullptr;
}

// Siblings are walked by the loop and children by recursion, so only nesting counts towards
// kMaxDepth. Groups below that depth silently keep their old flag.
void setChanged(DPVisObj* first, int flag, int depth) {
    if (depth > kMaxDepth) return;
    for (DPVisObj* o = first; o; o = o->next) {
        if (!dpVisObjIsGroup(o)) continue;
        if (DPFormGroupObj* f = formGroup(o)) f->changed = flag;
        if (dpGroupIsShade(o) || dpGroupIsText(o)) continue;
        setChanged(dpGroupGetFirstChild(o), flag, depth + 1);
    }
}

bool isFieldText(DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    return t && dpDictValue(t->attribs, "FID");
}

// Stops at the first hit. Unlike setChanged, it enters Shade and Text groups too.
bool hasFieldText(DPVisObj* first, int depth) {
    if (depth > kMaxDepth) return false;
    for (DPVisObj* o = first; o; o = o->next) {
        if (isFieldText(o)) return true;
        if (dpVisObjIsGroup(o) && hasFieldText(dpGroupGetFirstChild(o), depth + 1)) return true;
    }
    return false;
}

// Elements past the sixth are ignored, and integers are accepted beside reals. The values are
// gathered in v first, so a bad element leaves *out untouched.
int readMatrix(DPObj* value, DPMatrix* out) {
    if (!value || value->type != DP_ARRAY || dpArrayLen(value->u.array) < 6)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Bad Matrix");
    float v[6];
    for (int i = 0; i < 6; i++) {
        DPObj* e = dpArrayGetObj(value->u.array, i);
        if (!e || (e->type != DP_INT && e->type != DP_REAL))
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Bad Matrix");
        v[i] = e->type == DP_INT ? float(e->u.i) : e->u.r;
    }
    *out = {v[0], v[1], v[2], v[3], v[4], v[5]};
    return 0;
}

// The path to change sits two levels below a Shade group, as the first child of its first child.
// Clip groups are entered; other groups, nested forms among them, are passed over with their
// shades unchanged. An error ends the walk, but shades already handled keep their new matrix.
int concatShades(DPVisObj* first, const DPMatrix* matrix, int depth) {
    if (depth > kMaxDepth) return 0;
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpGroupIsShade(o)) {
            if (int rc = dpPathConcatPatternMatrix(dpGroupGetFirstChild(dpGroupGetFirstChild(o)),
                                                   matrix))
                return rc;
        } else if (dpGroupIsClip(o)) {
            if (int rc = concatShades(dpGroupGetFirstChild(o), matrix, depth + 1)) return rc;
        }
    }
    return 0;
}

}  // namespace

void dpVisListSetFormsChanged(DPVisObj* first, int flag) { setChanged(first, flag, 0); }

void dpPageSetFormsChanged(DPPage* page, int flag) {
    if (page) setChanged(page->listRoot.next, flag, 0);
}

// The search starts at the children, so the group itself is not tested. A null group gives 0, and
// the flag is still written.
int dpGroupHasFieldText(DPVisObj* group, int* flag) {
    int found = group && hasFieldText(dpGroupGetFirstChild(group), 0) ? 1 : 0;
    if (flag) *flag = found;
    return found;
}

int dpVisListHasFieldText(DPVisObj* first) { return hasFieldText(first, 0) ? 1 : 0; }

int dpFormGroupIsPlain(DPVisObj* group) {
    DPFormGroupObj* f = formGroup(group);
    if (!f) return 0;
    DPDict* dict = f->form ? dpStreamGetDict(f->form) : nullptr;
    // Without a widget or Group entry, only the alpha product can rule the form out here, and a
    // suppressed group skips even that. With either of them, the form passes only when suppressed.
    // Field text is checked in both cases.
    if (!f->widget && !dpDictValue(dict, "Group")) {
        if (!group->suppressed) {
            double alpha = 1;
            // extGStateTop is the index of the last entry, hence the <=. States without a numeric
            // ca leave the product alone.
            for (int32_t i = 0; group->extGStates && i <= group->extGStateTop; i++) {
                DPObj* ca = dpDictValue(group->extGStates[i], "ca");
                if (ca && ca->type == DP_REAL) alpha *= ca->u.r;
                if (ca && ca->type == DP_INT) alpha *= ca->u.i;
            }
            // The tolerance absorbs rounding: a product of 0.9996 still counts as opaque, 0.999
            // does not.
            if (std::fabs(alpha - 1) > 0.0005) return 0;
        }
    } else if (!group->suppressed) {
        return 0;
    }
    return dpGroupHasFieldText(group, nullptr) ? 0 : 1;
}

DPDict* dpGroupGetFormResources(DPVisObj* group) {
    DPFormGroupObj* f = formGroup(group);
    // A plain form gives none, since its children can be written without the wrapper that would
    // carry these resources.
    if (!f || !f->form || dpFormGroupIsPlain(group)) return nullptr;
    return dpDictValueDict(dpStreamGetDict(f->form), "Resources");
}

int dpFormStackHasResources(DPDict* resources, DPPage* page) {
    if (!resources || !page) return 0;
    // Dictionaries are compared by pointer, so an equal copy does not match.
    for (int32_t i = page->formResTop; i >= 0; i--) {
        DPDict* entry = page->formResources[i];
        if (entry == resources || dpDictValueDict(entry, "Resources") == resources) return 1;
    }
    return 0;
}

DPName* dpDictGetResource(DPDict* dict, const char* category, const DPObj* obj) {
    return dpResDictFindName(dpDictValueDict(dict, "Resources"), category, obj);
}

int dpPathHasSegments(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    return p && p->segs ? 1 : 0;
}

// A path that is unfilled, or filled without a pattern dictionary, is left alone and counts as
// success.
int dpPathConcatPatternMatrix(DPVisObj* path, const DPMatrix* matrix) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p || !matrix || !dpPathIsFilled(path)) return 0;
    if ((p->fill.space != DP_CS_PATTERN && p->fill.space != DP_CS_SHADE) || !p->fill.patternDict)
        return 0;
    // Stands in when the pattern has no Matrix, so that the result is then the given matrix
    // itself.
    DPMatrix old;
    dpMatrixIdentity(&old);
    if (DPObj* m = dpDictValue(p->fill.patternDict, "Matrix"))
        if (int rc = readMatrix(m, &old)) return rc;
    // This object's own copy: a shared pattern must not move for its other users.
    DPDict* copy = dpDictCopy(p->fill.patternDict);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPMatrix result;
    // The order matters: the pattern's own matrix applies first, then the form's. With old moving
    // by 10 in x and matrix scaling by 2, the result moves by 20; swapped, it would move by 10.
    dpMatrixConcat(&result, &old, matrix);
    DPArray* array = dpArrayCreate(dpDictGetDoc(copy), 6);
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const float v[6] = {result.a, result.b, result.c, result.d, result.e, result.f};
    for (float x : v) {
        DPObj r;
        if (int rc = dpArrayAppend(array, dpObjSetReal(&r, x))) return rc;
    }
    DPObj value;
    if (int rc = dpDictPutValue(copy, "Matrix", dpObjSetArray(array, &value))) return rc;
    // The path switches to the copy only after each step has succeeded, so a failure leaves it
    // with its old pattern.
    p->fill.patternDict = copy;
    return 0;
}

int dpVisListConcatShadeMatrices(DPVisObj* first, const DPMatrix* matrix) {
    return matrix ? concatShades(first, matrix, 0) : 0;
}

// Not repeatable: a second call reads the Matrix stored by the first and applies the form's matrix
// again. A form without a Matrix needs no change.
int dpFormApplyMatrixToShades(DPVisObj* group) {
    DPFormGroupObj* f = formGroup(group);
    if (!f || !f->form) return 0;
    DPObj* m = dpDictValue(dpStreamGetDict(f->form), "Matrix");
    if (!m) return 0;
    DPMatrix matrix;
    if (int rc = readMatrix(m, &matrix)) return rc;
    return dpVisListConcatShadeMatrices(dpGroupGetFirstChild(group), &matrix);
}

// The corners lie w away from each end point, at right angles to the segment; the ends are not
// extended. From (0,0) to (10,0) with w = 2, the box runs from (0,-2) to (10,2). Equal points give
// angle 0, so a box of no width and height 2w. With a null argument, out is not written.
void dpLineSegmentBBox(const DPPoint* p1, const DPPoint* p2, DPRect* out, float w) {
    if (!p1 || !p2 || !out) return;
    double t = std::atan2(double(p2->y) - p1->y, double(p2->x) - p1->x);
    const double down = t - M_PI / 2, up = t + M_PI / 2;
    DPQuad q;
    q.p0 = {float(p1->x + w * std::cos(down)), float(p1->y + w * std::sin(down))};
    q.p1 = {float(p1->x + w * std::cos(up)), float(p1->y + w * std::sin(up))};
    q.p2 = {float(p2->x + w * std::cos(up)), float(p2->y + w * std::sin(up))};
    q.p3 = {float(p2->x + w * std::cos(down)), float(p2->y + w * std::sin(down))};
    quadBounds(out, &q);
}
