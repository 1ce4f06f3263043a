// A pattern copy belongs to one colour: it is marked with an entry that is
// kept in memory only (never saved), and the colour's resources become a
// small dictionary of its own that lists the copy under the old name, so
// that the content writer names the copy without knowing about it.
#include "dpd/content/colour/dppattern.h"

#include "dpd/file/dpobjtable.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"

namespace {

const char* kOwnCopyKey = "VanduOwnPattern";

bool isOwnCopy(DPDict* pattern) {
    DPObj* mark = dpDictRawValue(pattern, kOwnCopyKey);
    return mark && mark->type == DP_OPERATOR;
}

// Gives the colour its own copy of its pattern; 0 or the error code.
int takeOwnCopy(DPColour* c) {
    DPDict* old = c->patternDict;
    DPDOC* doc = dpDictGetDoc(old);
    if (!doc || !c->patternName)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "pattern '%s' outside a document",
                        c->patternName ? c->patternName->text : "");
    DPDict* dict = dpDictCreate(doc);
    if (!dict || dpDictCopyContents(dict, old)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj mark{};
    mark.type = DP_OPERATOR;
    if (int rc = dpDictPutValue(dict, kOwnCopyKey, &mark)) return rc;
    DPObjId id = 0;
    DPStream* stream = nullptr;
    if (c->patternStream) {
        // A tiling pattern: the copy reads the same data.
        stream = dpStreamCreate(doc, doc->arena);
        if (!stream) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpStreamCopy(stream, c->patternStream);
        stream->dict = dict;
        DPObj v{};
        v.type = DP_STREAM;
        v.u.stream = stream;
        if (!dpDocAddObj(doc, &v, &id)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    } else {
        if (!dpDocRegisterDict(doc, dict)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        id = dpDictGetId(dict);
    }
    // The colour's own resources: the copy under the old name, and the
    // colour spaces an uncoloured pattern's components are named in.
    DPDict* resources = dpDictCreate(doc);
    DPDict* patterns = dpDictCreate(doc);
    if (!resources || !patterns) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (DPObj* spaces = dpDictRawValue(c->resources, "ColorSpace"))
        if (int rc = dpDictPutValue(resources, "ColorSpace", spaces)) return rc;
    DPObj ref{}, inner{};
    if (int rc = dpDictPut(patterns, c->patternName, dpObjSetRef(id, &ref))) return rc;
    inner.type = DP_DICT;
    inner.u.dict = patterns;
    if (int rc = dpDictPutValue(resources, "Pattern", &inner)) return rc;
    c->resources = resources;
    c->patternDict = dict;
    c->patternStream = stream;
    return 0;
}

}  // namespace

int dpPatternGetMatrix(DPDict* pattern, DPMatrix* out) {
    DPObj* v = dpDictValue(pattern, "Matrix");
    if (!v) {
        if (out) dpMatrixIdentity(out);
        return 0;
    }
    if (v->type != DP_ARRAY || dpArrayLen(v->u.array) != 6)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Pattern Matrix is no array of six numbers");
    DPMatrix m;
    if (dpMatrixFromArray(&m, v->u.array)) return kvnErrorOr(KVN_ERR_SYNTAX);
    if (out) *out = m;
    return 0;
}

int dpPatternConcatMatrix(DPColour* c, const DPMatrix* matrix) {
    if (!c || !matrix || c->space != DP_CS_PATTERN || !c->patternDict) return 0;
    DPObj* type = dpDictValue(c->patternDict, "PatternType");
    if (!type || type->type != DP_INT) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    if (type->u.i != 1 && type->u.i != 2) return 0;
    DPMatrix m;
    if (int rc = dpPatternGetMatrix(c->patternDict, &m)) return rc;
    if (!isOwnCopy(c->patternDict))
        if (int rc = takeOwnCopy(c)) return rc;
    dpMatrixConcat(&m, &m, matrix);
    DPArray* array = dpArrayCreate(dpDictGetDoc(c->patternDict), 0);
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const float v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (float x : v) {
        DPObj o;
        if (int rc = dpArrayAppend(array, dpObjSetReal(&o, x))) return rc;
    }
    DPObj o;
    return dpDictPutValue(c->patternDict, "Matrix", dpObjSetArray(array, &o));
}

int dpPatternIsOwnCopy(const DPColour* c) {
    return c && c->space == DP_CS_PATTERN && isOwnCopy(c->patternDict) ? 1 : 0;
}
