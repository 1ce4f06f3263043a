// Style values resolved through Parent chains, alignment codes, local
// styles and engine pointer values.
#include "dpd/text/dpstyles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dpd/doc/dptags.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

// ---------------------------------------------------------------------------
// Resolution

namespace {

// The value a dictionary holds under an interned name, a reference
// followed; none when the name is none.
DPObj* valueUnder(DPDict* d, const DPName* name) {
    DPDictEntry* e = name ? dpDictGetEntry(d, name) : nullptr;
    if (!e) return nullptr;
    return e->value.type == DP_REF ? dpDocGetObj(d->doc, e->value.u.id) : &e->value;
}

// The levels of a style's Parent chain, the style first; a dictionary met
// again ends the chain (a style that is its own ancestor). Asked for every
// style attribute read, so the usual two or three levels stay on the stack
// and are searched directly; a set takes over for long chains.
class ParentChain {
public:
    explicit ParentChain(DPDict* style) {
        const DPName* parent = dpNameFind("Parent");
        for (DPDict* d = style; d; d = dpObjAsDict(valueUnder(d, parent))) {
            if (size_ < kDirect) {
                if (std::find(direct_, direct_ + size_, d) != direct_ + size_) break;
                direct_[size_++] = d;
                continue;
            }
            if (seen_.empty()) seen_.insert(direct_, direct_ + size_);
            if (!seen_.insert(d).second) break;
            more_.push_back(d);
            size_++;
        }
    }
    size_t size() const { return size_; }
    DPDict* operator[](size_t i) const { return i < kDirect ? direct_[i] : more_[i - kDirect]; }

private:
    static constexpr size_t kDirect = 32;
    DPDict* direct_[kDirect];
    size_t size_ = 0;
    std::vector<DPDict*> more_;
    std::unordered_set<DPDict*> seen_;
};

// The "Layout" attributes of the structure element under "StructDef" (its
// own, then those of its classes) ask for the key.
DPObj* layoutValue(DPDict* style, const char* key, DPDict** foundIn) {
    DPDict* element = dpTagGetStructDef(style);
    if (!element) return nullptr;
    DPDict* holder = nullptr;
    DPObj* found = dpTagElemFindAttrIn(element, "Layout", key, nullptr, &holder);
    if (found && foundIn) *foundIn = holder;
    return found;
}

}  // namespace

DPObj* dpStyleFindKey(DPDict* style, const char* key, DPDict** foundIn) {
    if (foundIn) *foundIn = nullptr;
    if (!style || !key) return nullptr;
    const ParentChain chain(style);
    // A key that is no name yet is held by no dictionary.
    if (const DPName* name = dpNameFind(key))
        for (size_t i = 0; i < chain.size(); i++)
            if (DPObj* v = valueUnder(chain[i], name)) {
                if (foundIn) *foundIn = chain[i];
                return v;
            }
    for (size_t i = chain.size(); i-- > 0;)
        if (DPObj* v = layoutValue(chain[i], key, foundIn)) return v;
    return nullptr;
}

DPObj* dpStyleGetObj(DPDict* style, const char* key) { return dpStyleFindKey(style, key, nullptr); }

int32_t dpStyleGetIntDefault(DPDict* style, const char* key, int32_t def) {
    DPObj* v = dpStyleGetObj(style, key);
    if (v && v->type == DP_INT) return v->u.i;
    if (v && v->type == DP_OPERATOR) return int32_t(uint32_t(v->u.raw));
    return def;
}

int32_t dpStyleGetInt(DPDict* style, const char* key) {
    return dpStyleGetIntDefault(style, key, 0);
}

float dpStyleGetReal(DPDict* style, const char* key) {
    DPObj* v = dpStyleGetObj(style, key);
    if (v && v->type == DP_INT) return float(v->u.i);
    return v && v->type == DP_REAL ? v->u.r : 0;
}

const char* dpStyleGetName(DPDict* style, const char* key) {
    DPObj* v = dpStyleGetObj(style, key);
    return v && v->type == DP_NAME && v->u.name ? v->u.name->text : nullptr;
}

char* dpStyleGetStr(DPDict* style, const char* key) {
    DPObj* v = dpStyleGetObj(style, key);
    if (!v || v->type != DP_STRING || !v->u.str) return nullptr;
    const DPSTRING* s = v->u.str;
    auto* out = static_cast<char*>(malloc(size_t(s->length) + 1));
    if (!out) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpStyleGetStr");
        return nullptr;
    }
    if (s->length) memcpy(out, s->bytes, size_t(s->length));
    out[s->length] = 0;
    return out;
}

DPDict* dpStyleGetParent(DPDict* style) { return dpDictValueDict(style, "Parent"); }

int dpStyleHasParent(DPDict* style) { return dpDictRawEntry(style, "Parent") ? 1 : 0; }

// ---------------------------------------------------------------------------
// Alignment

namespace {

struct AlignName {
    int code;
    const char* name;
    const char* html;
};
constexpr AlignName kAligns[] = {
    {'L', "Start", "left"},
    {'C', "Center", "center"},
    {'R', "End", "right"},
    {'F', "Justify", "justify"},
    {'A', "JustifyAll", "justifyAll"},
    {'f', "JustifyRight", "justifyRight"},
    {0, "Auto", "left"},
};

}  // namespace

int dpStyleAlignFromName(const char* name) {
    if (!name) return 'L';
    for (const AlignName& a : kAligns)
        if (strcmp(a.name, name) == 0) return a.code;
    return 0;
}

const char* dpStyleAlignToName(int code) {
    for (const AlignName& a : kAligns)
        if (a.code == code) return a.name;
    return "Start";
}

const char* dpStyleAlignToHtmlName(int code) {
    for (const AlignName& a : kAligns)
        if (a.code == code) return a.html;
    return "left";
}

// ---------------------------------------------------------------------------
// Local styles

namespace {

// A new dictionary beside the style, in the style's own arena, so that it
// holds the style itself (a dictionary stored across arenas is copied).
// It joins the document's list only when it lives in the document's arena:
// the list outlives the pages.
DPDict* besideStyle(DPDict* style, KVNBuff* list) {
    DPDict* d = dpDictCreateInArena(style->doc, style->arena);
    if (!d) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    if (list && style->arena == style->doc->arena && kvnBufferAddPtr(list, d)) return nullptr;
    return d;
}

DPDict* childOf(DPDict* style, KVNBuff* list) {
    DPDict* child = besideStyle(style, list);
    return child && dpDictPutDict(child, "Parent", style) == 0 ? child : nullptr;
}

}  // namespace

DPDict* dpStyleNewChild(DPDict* style) {
    if (!style || !style->doc) return nullptr;
    if (dpStyleHasParent(style)) return style;
    return childOf(style, style->doc->childStyles);
}

DPDict* dpStyleNewLocal(DPDict* style) {
    if (!style || !style->doc) return nullptr;
    const char* type = dpStyleGetName(style, "Type");  // a local dict inherits its Type
    if (!type || strcmp(type, "Para") != 0) return dpStyleNewChild(style);
    if (!dpStyleHasParent(style)) return childOf(style, style->doc->anonDicts);
    DPDict* copy = besideStyle(style, style->doc->anonDicts);
    return copy && dpDictCopyContents(copy, style) == 0 ? copy : nullptr;
}

// ---------------------------------------------------------------------------
// Stores

DPObj* dpObjSetPtr(const void* pointer, DPObj* record) {
    *record = DPObj{};
    record->type = DP_OPERATOR;
    record->u.raw = reinterpret_cast<uint64_t>(pointer);
    return record;
}

int dpDictPutPtr(DPDict* dict, const char* key, const void* pointer) {
    DPObj v;
    return dpDictPutValue(dict, key, dpObjSetPtr(pointer, &v));
}

DPArray* dpStyleGetNumbers(DPDOC* doc, DPDict* style, const char* key, float* out, int32_t n) {
    DPObj* v = dpDocResolve(doc, dpDictRawValue(style, key));
    if (!v || v->type != DP_ARRAY || dpArrayLen(v->u.array) != n) return nullptr;
    for (int32_t i = 0; i < n; i++) {
        DPObj* e = dpDocResolve(doc, dpArrayGetObj(v->u.array, i));
        if (!e || (e->type != DP_INT && e->type != DP_REAL)) return nullptr;
        out[i] = e->type == DP_INT ? float(e->u.i) : e->u.r;
        if (!std::isfinite(out[i])) return nullptr;
    }
    return v->u.array;
}

namespace {

int storeNumbers(DPArray* a, const float* v, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        DPObj r{};
        r.type = DP_REAL;
        r.u.r = std::isfinite(v[i]) ? v[i] : 0;
        if (int rc = dpArraySetObj(a, i, &r)) return rc;
    }
    return 0;
}

}  // namespace

int dpStyleApplyMatrix(DPDOC* doc, DPDict* style, const DPMatrix* matrix) {
    if (!doc || !style || !matrix) return 0;
    // The count is an engine value, never written: a count read from a file
    // cannot match a transform of this session by chance.
    DPObj* mod = dpDictRawValue(style, "ModCount");
    if (mod && mod->type == DP_OPERATOR && uint32_t(mod->u.raw) == doc->styleModCount) return 0;
    float b[8];
    if (DPArray* a = dpStyleGetNumbers(doc, style, "BBox", b, 4)) {
        // All four corners: a turned box stays around what it held.
        DPRect box{std::max(b[1], b[3]), std::min(b[0], b[2]), std::min(b[1], b[3]),
                   std::max(b[0], b[2])};
        DPQuad q;
        quadFromRect(&q, &box);
        dpQuadTransform(&q, matrix, &q);
        quadBounds(&box, &q);
        const float v[4] = {box.left, box.bottom, box.right, box.top};
        if (int rc = storeNumbers(a, v, 4)) return rc;
    }
    if (DPArray* a = dpStyleGetNumbers(doc, style, "Quad", b, 8)) {
        for (int i = 0; i < 4; i++)
            dpMatrixTransformXY(&b[2 * i], &b[2 * i + 1], matrix, b[2 * i], b[2 * i + 1]);
        if (int rc = storeNumbers(a, b, 8)) return rc;
    }
    return dpDictPutPtr(style, "ModCount",
                        reinterpret_cast<const void*>(uintptr_t(doc->styleModCount)));
}

int dpStyleApplyMatrixByID(DPDOC* doc, const char* type, int32_t id, const DPMatrix* matrix) {
    return dpStyleApplyMatrix(doc, dpStyleFindByID(doc, type, id), matrix);
}
