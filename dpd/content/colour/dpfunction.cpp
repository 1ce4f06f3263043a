// PDF functions.
#include "dpd/content/colour/dpfunction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dpd/content/dppsops.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Marks a record as set up by the code here; cached() tests it before it reuses a stored pointer.
constexpr uint32_t kMagic = 0x464e4b59;  // "FNKY"
// The function's own dictionary holds the loaded record under this key, so loading the same
// dictionary again finds it.
constexpr const char* kCacheKey = "FunkyCache";
// Sample data a sampled function may hold, and the nesting of stitching
// functions: both far beyond what real files use.
constexpr uint64_t kMaxSampleBytes = 64ull << 20;
constexpr int kMaxDepth = 16;
// Tested before each read in programText, so the text can pass it by less than one read buffer.
constexpr uint64_t kMaxProgramBytes = 1u << 20;

// The record cached in the dictionary, when it is one this document's loader
// stored and it still lies in the live part of the document's arena.
DPFunction* cached(DPDOC* doc, DPDict* dict) {
    DPObj* v = dpDictRawValue(dict, kCacheKey);
    if (!v || v->type != DP_OPERATOR || !doc || !doc->arena) return nullptr;
    auto* fn = reinterpret_cast<DPFunction*>(v->u.raw);
    // The first and the last byte of the record must both lie in the arena before the record is
    // read; the magic number and dictionary are compared only after that.
    if (!fn || !kvnChainContains(doc->arena, fn)) return nullptr;
    if (!kvnChainContains(doc->arena, reinterpret_cast<const char*>(fn + 1) - 1)) return nullptr;
    // The dictionary must match as well, so an entry copied into another dictionary does not bring
    // this function along.
    return fn->magic == kMagic && fn->dict == dict ? fn : nullptr;
}

// Stores the record's address as an operator value, the type cached() expects. loadRec treats a
// failure here as a failed load.
int remember(DPDict* dict, DPFunction* fn) {
    DPObj v{};
    v.type = DP_OPERATOR;
    v.u.raw = reinterpret_cast<uintptr_t>(fn);
    return dpDictPutValue(dict, kCacheKey, &v);
}

// Follows a reference and gives null for anything but an array, so callers treat an entry of the
// wrong type as absent.
DPArray* arrayOf(DPDOC* doc, DPObj* v) {
    v = dpDocResolve(doc, v);
    return v && v->type == DP_ARRAY ? v->u.array : nullptr;
}

// The numbers of an array in the arena; none (error recorded) when an
// element is not one.
float* floatsOf(DPDOC* doc, DPArray* a, int32_t count) {
    // Asks for room for at least one number, so that null means failure even when the count is 0.
    auto* out =
        static_cast<float*>(kvnChainAllocX(doc->arena, sizeof(float) * size_t(std::max(count, 1))));
    if (!out) return nullptr;
    for (int32_t i = 0; i < count; i++) {
        // A missing or short array is filled up with zeros; only an element that is present but
        // not a number makes the call fail.
        if (!a || i >= a->count) {
            out[i] = 0;
            continue;
        }
        if (getRealArg(&out[i], dpDocResolve(doc, &a->vector[i]))) return nullptr;
    }
    return out;
}

// The lenient way to read a number: a missing array or an index outside it gives 0, with no error
// recorded.
float numberAt(DPDOC* doc, DPArray* a, int32_t i) {
    if (!a || i < 0 || i >= a->count) return 0;
    return dpObjNumberToFloat(dpDocResolve(doc, &a->vector[i]));
}

// Checks the entries of a sampled function and prepares in the arena what evalSampled needs: sizes
// and strides, the encode and decode pairs, and the packed samples.
int loadSampled(DPDOC* doc, DPFunction* fn, DPStream* stream) {
    DPDict* d = fn->dict;
    // Range is required because the number of outputs comes from it, and it also stands in for a
    // missing Decode.
    if (!fn->range) return KVN_FAIL(KVN_ERR_MISSING_KEY, "/%s Missing from dictionary", "Range");
    if (!stream) return KVN_FAIL(KVN_ERR_SYNTAX, "type0 function without a stream");
    DPObj* bps = dpDictGet(d, "BitsPerSample", DP_INT);
    if (!bps || bps->type != DP_INT) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    int32_t bits = bps->u.i;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16 &&
        bits != 24 && bits != 32)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "type0 function bits per sample");
    fn->bits = bits;
    DPObj* size = dpDictGet(d, "Size", DP_ARRAY);
    if (!size || size->type != DP_ARRAY || !size->u.array) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    fn->size = size->u.array;
    if (fn->size->count < fn->inputs)
        return KVN_FAIL(KVN_ERR_SYNTAX, "type0 function Size shorter than Domain");
    int32_t n = fn->inputs;
    fn->sizes = static_cast<int64_t*>(kvnChainAllocX(doc->arena, sizeof(int64_t) * size_t(n)));
    fn->strides = static_cast<int64_t*>(kvnChainAllocX(doc->arena, sizeof(int64_t) * size_t(n)));
    if (!fn->sizes || !fn->strides) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Sizes in 64 bits, stopped at the limit before they can overflow.
    uint64_t samples = 1;
    uint64_t limitBits = kMaxSampleBytes * 8;
    for (int32_t i = 0; i < n; i++) {
        DPObj* v = dpDocResolve(doc, &fn->size->vector[i]);
        if (!v || v->type != DP_INT || v->u.i < 1)
            return KVN_FAIL(KVN_ERR_SYNTAX, "type0 function Size must hold positive integers");
        fn->sizes[i] = v->u.i;
        // The first input varies fastest: sizes 4, 3, 2 give strides 1, 4, 12, so a sample's
        // number is the sum of position times stride.
        fn->strides[i] = i == 0 ? 1 : fn->strides[i - 1] * fn->sizes[i - 1];
        samples *= uint64_t(v->u.i);
        // Tested after every factor. The bits so far are at most 2^29 and the next size is below
        // 2^31, so the product stays below 2^60. Counting at least one output keeps the limit
        // working when Range is empty.
        if (samples * uint64_t(std::max(fn->outputs, 1)) * uint64_t(bits) > limitBits)
            return KVN_FAIL(KVN_ERR_LIMIT, "type0 function samples beyond %llu bytes",
                            (unsigned long long)kMaxSampleBytes);
    }
    DPArray* enc = arrayOf(doc, dpDictRawValue(d, "Encode"));
    fn->encode = static_cast<float*>(kvnChainAllocX(doc->arena, sizeof(float) * size_t(2 * n)));
    if (!fn->encode) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int32_t i = 0; i < n; i++) {
        // Encode is used only when it covers every input; otherwise each input maps onto its whole
        // grid, so a size of 4 gives the pair 0 3.
        bool given = enc && enc->count >= 2 * n;
        fn->encode[2 * i] = given ? numberAt(doc, enc, 2 * i) : 0;
        fn->encode[2 * i + 1] = given ? numberAt(doc, enc, 2 * i + 1) : float(fn->sizes[i] - 1);
    }
    DPArray* dec = arrayOf(doc, dpDictRawValue(d, "Decode"));
    // A Decode that is missing or too short gives way to Range, which has enough numbers because
    // the output count was taken from it.
    if (!dec || dec->count < 2 * fn->outputs) dec = fn->range;
    fn->decode = floatsOf(doc, dec, 2 * fn->outputs);
    if (!fn->decode) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Samples are packed with no padding between them, and only the total is rounded up: 5 samples
    // of 12 bits are 60 bits, hence 8 bytes.
    uint64_t need = (samples * uint64_t(fn->outputs) * uint64_t(bits) + 7) / 8;
    // Read as the data arrive, so that a short stream never sizes a large
    // block.
    std::vector<uint8_t> data;
    if (int rc = dpStreamReset(stream)) return rc;
    // Placed after a successful reset so that the feeds are released on every return below.
    KVN_ON_EXIT { dpStreamReleaseFeeds(stream); };
    uint8_t buffer[65536];
    while (data.size() < need) {
        // Asks for no more than is still needed, so data after the last sample are not read.
        uint32_t want = uint32_t(std::min<uint64_t>(sizeof buffer, need - data.size()));
        int64_t got = dpStreamRead(stream, buffer, want);
        // The end of the data and a read error both stop the loop; the length test below turns a
        // shortfall into a failure.
        if (got <= 0) break;
        data.insert(data.end(), buffer, buffer + got);
    }
    if (data.size() < need)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "type0 function has %llu of %llu sample bytes",
                        (unsigned long long)data.size(), (unsigned long long)need);
    // The samples move to the document's arena because the cached function outlives this call. At
    // least one byte is requested, so null still means failure.
    auto* copy =
        static_cast<uint8_t*>(kvnChainAllocX(doc->arena, size_t(std::max<uint64_t>(need, 1))));
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (need) memcpy(copy, data.data(), size_t(need));
    fn->samples = copy;
    fn->sampleBytes = need;
    return 0;
}

// Keeps the C0 and C1 arrays themselves; their elements are converted to numbers at each
// evaluation.
int loadExponential(DPDOC* doc, DPFunction* fn) {
    DPDict* d = fn->dict;
    fn->c0 = arrayOf(doc, dpDictRawValue(d, "C0"));
    fn->c1 = arrayOf(doc, dpDictRawValue(d, "C1"));
    // A missing C0 counts as [0] and a missing C1 as [1], built in the arena so that evaluation
    // need not test for them.
    if (!fn->c0) {
        fn->c0 = dpArrayCreateInArena(doc, 1, doc->arena);
        if (!fn->c0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpObjSetReal(&fn->c0->vector[0], 0.0f);
    }
    if (!fn->c1) {
        fn->c1 = dpArrayCreateInArena(doc, 1, doc->arena);
        if (!fn->c1) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpObjSetReal(&fn->c1->vector[0], 1.0f);
    }
    fn->exponent = dpObjNumberToFloat(dpDictValue(d, "N"));
    return 0;
}

// Declared ahead because loadStitching and loadRec call each other.
DPFunction* loadRec(DPParseContext* ctx, DPDOC* doc, DPStream* stream, DPDict* dict, int depth,
                    std::vector<DPDict*>& open);

// Loads the sub-functions in file order, the order in which Bounds and Encode refer to them. One
// that fails to load fails the whole function.
int loadStitching(DPParseContext* ctx, DPDOC* doc, DPFunction* fn, int depth,
                  std::vector<DPDict*>& open) {
    DPDict* d = fn->dict;
    DPObj* fa = dpDictGet(d, "Functions", DP_ARRAY);
    if (!fa || fa->type != DP_ARRAY || !fa->u.array) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    DPArray* list = fa->u.array;
    // Tested before the loop, which fills the fixed subs array without a further check.
    if (list->count > DP_FUNCTION_MAX_SUBS - 1)
        return KVN_FAIL(KVN_ERR_LIMIT, "Too many subfuncs - max %d", DP_FUNCTION_MAX_SUBS);
    for (int32_t i = 0; i < list->count; i++) {
        DPObj* e = dpDocResolve(doc, &list->vector[i]);
        // Exactly one of the two is set for a usable element; loadRec takes the dictionary from
        // the stream itself.
        DPStream* s = e && e->type == DP_STREAM ? e->u.stream : nullptr;
        DPDict* sd = e && e->type == DP_DICT ? e->u.dict : nullptr;
        if (!s && !sd)
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT,
                            "type3 fn error: unable to get sub fn array value");
        DPFunction* sub = loadRec(ctx, doc, s, sd, depth + 1, open);
        if (!sub) return kvnErrorOr(KVN_ERR_SYNTAX);
        fn->subs[fn->subCount++] = sub;
    }
    // Bounds is required even with a single sub-function. Its length is not checked here;
    // evaluation reads missing elements as 0.
    DPObj* b = dpDictGet(d, "Bounds", DP_ARRAY);
    if (!b || b->type != DP_ARRAY) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    fn->bounds = b->u.array;
    DPObj* e = dpDictGet(d, "Encode", DP_ARRAY);
    if (!e || e->type != DP_ARRAY) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    fn->stitchEncode = e->u.array;
    return 0;
}

// Loads one function, with its sub-functions, and caches it. Null means failure. The order of the
// tests matters: a cached record is returned before the loop and depth tests.
DPFunction* loadRec(DPParseContext* ctx, DPDOC* doc, DPStream* stream, DPDict* dict, int depth,
                    std::vector<DPDict*>& open) {
    if (!dict && stream) dict = stream->dict;
    if (!dict) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "function without a dictionary");
        return nullptr;
    }
    if (DPFunction* fn = cached(doc, dict)) return fn;
    // The open list holds only the dictionaries on the path from the outermost function down to
    // this one. A function used twice side by side is therefore accepted, while one that contains
    // itself is refused.
    if (std::find(open.begin(), open.end(), dict) != open.end()) {
        KVN_ERROR(KVN_ERR_SYNTAX, "stitching function reaches itself");
        return nullptr;
    }
    if (depth > kMaxDepth) {
        KVN_ERROR(KVN_ERR_LIMIT, "functions nested beyond %d", kMaxDepth);
        return nullptr;
    }
    auto* fn = static_cast<DPFunction*>(kvnChainAllocX(doc->arena, sizeof(DPFunction)));
    if (!fn) return nullptr;
    // Zeroing leaves pointers null and counts at 0, which the loaders and evaluators rely on, as
    // with subCount or hasLast.
    memset(fn, 0, sizeof *fn);
    fn->magic = kMagic;
    fn->dict = dict;
    DPObj* type = dpDictGet(dict, "FunctionType", DP_INT);
    if (!type || type->type != DP_INT) {
        // Records an error only when the lookup left none, so that a more precise one is not
        // replaced.
        if (!kvnErrorCode()) KVN_ERROR(KVN_ERR_TYPE_CHECK, "/%s", "FunctionType");
        return nullptr;
    }
    fn->type = type->u.i;
    DPObj* domain = dpDictGet(dict, "Domain", DP_ARRAY);
    if (!domain || domain->type != DP_ARRAY || !domain->u.array) {
        if (!kvnErrorCode()) KVN_ERROR(KVN_ERR_TYPE_CHECK, "/%s", "Domain");
        return nullptr;
    }
    fn->domain = domain->u.array;
    // Domain and Range hold pairs: [0 1 0 1] makes two inputs, and an odd last number is ignored.
    fn->inputs = fn->domain->count / 2;
    fn->range = arrayOf(doc, dpDictRawValue(dict, "Range"));
    // Range may be absent for exponential and stitching functions; the output count here is then 0
    // and dpFunctionOutputCount works it out from elsewhere.
    fn->outputs = fn->range ? fn->range->count / 2 : 0;
    // Keeps the counts within the fixed arrays used at evaluation, such as lastIn, lastOut and the
    // value buffer.
    if (fn->inputs > DP_FUNCTION_MAX_VALUES || fn->outputs > DP_FUNCTION_MAX_VALUES) {
        KVN_ERROR(KVN_ERR_LIMIT, "function with more than %d inputs or outputs",
                  DP_FUNCTION_MAX_VALUES);
        return nullptr;
    }
    // Pushed before the type's loader runs and popped straight after. No return may be put in
    // between, or the dictionary would stay open and a later use of it would look like a loop.
    open.push_back(dict);
    int rc = 0;
    switch (fn->type) {
    case DP_FUNCTION_SAMPLED: rc = loadSampled(doc, fn, stream); break;
    case DP_FUNCTION_EXPONENTIAL: rc = loadExponential(doc, fn); break;
    case DP_FUNCTION_STITCHING: rc = loadStitching(ctx, doc, fn, depth, open); break;
    case DP_FUNCTION_CALCULATOR:
        if (!fn->range)
            rc = KVN_FAIL(KVN_ERR_MISSING_KEY, "/%s Missing from dictionary", "Range");
        else if (!stream)
            rc = KVN_FAIL(KVN_ERR_SYNTAX, "type4 function without a stream");
        // The program is only noted here; evalCalculator parses it when it first has to run it.
        fn->program = stream;
        // A first output of -1 marks an empty row of the result table.
        for (auto& row : fn->results) row[0] = -1.0f;
        break;
    default: break;  // evaluates to nothing
    }
    open.pop_back();
    if (rc) return nullptr;
    // Reached only by a complete record, so a failed load is not cached and the next request tries
    // again.
    if (remember(dict, fn)) return nullptr;
    return fn;
}

// ---------------------------------------------------------------------------
// Evaluation

// Sample number `index`, output j, as a fraction 0..1 of the largest value.
double sampleAt(const DPFunction* fn, int64_t index, int32_t j) {
    // Outputs of one sample lie side by side. Sample 2, output 1, with 3 outputs of 4 bits starts
    // at bit (2 x 3 + 1) x 4 = 28, the low half of byte 3.
    uint64_t bit = (uint64_t(index) * uint64_t(fn->outputs) + uint64_t(j)) * uint64_t(fn->bits);
    uint64_t value = 0;
    for (int32_t k = 0; k < fn->bits; k++, bit++) {
        uint64_t byte = bit / 8;
        // A position past the data reads as 0.
        if (byte >= fn->sampleBytes) return 0;
        // Bits are taken from the high end of each byte, so a value may cross byte borders, as
        // 12-bit ones do.
        value = (value << 1) | ((fn->samples[byte] >> (7 - bit % 8)) & 1);
    }
    // Shifted in 64 bits so that 32-bit samples work too; 8 bits give 255.
    double largest = double((uint64_t(1) << fn->bits) - 1);
    return double(value) / largest;
}

// Interpolates between just two grid samples, the lower and the upper corner of the cell, with one
// fraction for all inputs, the largest found. With one input this is plain linear interpolation;
// with more it is an approximation that avoids reading every corner.
int evalSampled(DPFunction* fn, const float* in, int32_t inCount, float* out, int32_t room) {
    int64_t lower = 0, upper = 0;
    double frac = 0;
    for (int32_t i = 0; i < fn->inputs; i++) {
        // Inputs the caller did not supply count as 0.
        double x = i < inCount ? in[i] : 0;
        double dmin = numberAt(fn->dict->doc, fn->domain, 2 * i);
        double dmax = numberAt(fn->dict->doc, fn->domain, 2 * i + 1);
        double e = 0;
        // Maps the input from Domain to the grid. A domain of almost no width would divide by
        // nearly zero, so the position stays 0.
        if (std::fabs(dmax - dmin) >= 0.0005)
            e = (x - dmin) * (fn->encode[2 * i + 1] - fn->encode[2 * i]) / (dmax - dmin) +
                fn->encode[2 * i];
        // Written this way round so that NaN is also moved to 0.
        if (!(e >= 0)) e = 0;
        e = std::min(e, double(fn->sizes[i] - 1));
        double t = std::trunc(e);
        lower += fn->strides[i] * int64_t(t);
        // Domain 0 1 with size 5 and Encode 0 4 puts x = 0.6 at 2.4: lower 2, upper 3, fraction
        // 0.4. Adding 0.99 leaves a position such as 2.005 on sample 2 for both, and the last grid
        // point is never passed.
        upper += fn->strides[i] * std::min(int64_t(std::trunc(e + 0.99)), fn->sizes[i] - 1);
        frac = std::max(frac, e - t);
    }
    int32_t n = std::min(fn->outputs, room);
    for (int32_t j = 0; j < n; j++) {
        double s0 = sampleAt(fn, lower, j), s1 = sampleAt(fn, upper, j);
        double v = s0 + (s1 - s0) * frac;
        // Maps the fraction onto the output's Decode pair: 0.75 with the pair -1 1 gives 0.5.
        out[j] = float(fn->decode[2 * j] + v * (fn->decode[2 * j + 1] - fn->decode[2 * j]));
    }
    return 0;
}

int evalExponential(DPFunction* fn, float x, float* out, int32_t room) {
    DPDOC* doc = fn->dict->doc;
    // The shorter of C0 and C1 sets the number of outputs, limited to the caller's room.
    int32_t n = std::min({fn->c0->count, fn->c1->count, room});
    double p = std::pow(double(x), double(fn->exponent));
    for (int32_t j = 0; j < n; j++) {
        float a = 0, b = 0;
        if (int rc = getRealArg(&a, dpDocResolve(doc, &fn->c0->vector[j]))) return rc;
        if (int rc = getRealArg(&b, dpDocResolve(doc, &fn->c1->vector[j]))) return rc;
        // Computes C0 + x^N x (C1 - C0): with 0, 1 and N = 2, x = 0.5 gives 0.25. Near-equal ends
        // give C0 directly, which also keeps an infinite power, from x = 0 with a negative N, out
        // of the result.
        out[j] = std::fabs(b - a) < 0.0005f || std::fabs(p) < 0.0005 ? a : float(a + p * (b - a));
    }
    return 0;
}

int evalStitching(DPParseContext* ctx, DPFunction* fn, float x, float* out, int32_t room) {
    DPDOC* doc = fn->dict->doc;
    int32_t k = fn->subCount;
    if (k <= 0) return 0;
    float dmin = numberAt(doc, fn->domain, 0), dmax = numberAt(doc, fn->domain, 1);
    // The input is limited to Domain first, so the search below starts from a value within it.
    x = std::max(dmin, std::min(x, dmax));
    // Finds the first bound greater than x. A value equal to a bound belongs to the next
    // sub-function: with Bounds [0.5], x = 0.5 picks number 1. The last one needs no bound.
    int32_t i = 0;
    while (i < k - 1 && !(numberAt(doc, fn->bounds, i) > x)) i++;
    float lo = i == 0 ? dmin : numberAt(doc, fn->bounds, i - 1);
    float hi = i == k - 1 ? dmax : numberAt(doc, fn->bounds, i);
    // Position within the interval as a fraction; an interval of no width skips the division.
    float t = hi != lo ? (x - lo) / (hi - lo) : x - lo;
    float e0 = numberAt(doc, fn->stitchEncode, 2 * i),
          e1 = numberAt(doc, fn->stitchEncode, 2 * i + 1);
    // With Domain 0 1, Bounds [0.5] and the second Encode pair 1 0, x = 0.75 lies halfway through
    // 0.5 to 1 and reaches the second sub-function as 0.5.
    float xs = e0 + t * (e1 - e0);
    return dpFunctionEval(ctx, fn->subs[i], &xs, out, 1, 1, room);
}

// The handlers a calculator program may run.
bool calculatorWord(DPOpHandler op) {
    static const char* const kWords[] = {
        "abs",   "add",  "atan",     "ceiling", "cos",      "cvi",  "cvr",   "div",   "exp",
        "floor", "idiv", "ln",       "log",     "mod",      "mul",  "neg",   "round", "sin",
        "sqrt",  "sub",  "truncate", "and",     "bitshift", "eq",   "false", "ge",    "gt",
        "le",    "lt",   "ne",       "not",     "or",       "true", "xor",   "if",    "ifelse",
        "copy",  "dup",  "exch",     "index",   "pop",      "roll"};
    // The parsed procedure holds handlers, not words, so each permitted word is looked up and its
    // handler compared.
    for (const char* w : kWords)
        if (dpOperatorLookup(w) == op) return true;
    return false;
}

// Every element of the procedure (and of procedures inside it) is a number,
// a boolean or a calculator operator.
bool calculatorProc(const DPArray* a, int depth) {
    // The depth limit bounds the recursion on deeply nested braces.
    if (!a || depth > 100) return false;
    for (int32_t i = 0; i < a->count; i++) {
        const DPObj& e = a->vector[i];
        switch (e.type) {
        case DP_INT:
        case DP_REAL:
        case DP_BOOL: break;
        case DP_PROC:
            // Nested procedures are the branches of if and ifelse and must meet the same rule.
            if (!calculatorProc(e.u.array, depth + 1)) return false;
            break;
        case DP_OPERATOR:
            if (!calculatorWord(e.u.op)) return false;
            break;
        // Names, strings and other operand types make the whole program unacceptable.
        default: return false;
        }
    }
    return true;
}

// The bytes from the program's first "{" to its matching "}".
int programText(DPStream* s, std::vector<char>* text) {
    // Reads the whole program, then scans it with a small state machine: in a comment, in a
    // literal string, in a hex string, or in plain code, where braces count. On failure the
    // caller's text is left as it was.
    if (int rc = dpStreamReset(s)) return rc;
    KVN_ON_EXIT { dpStreamReleaseFeeds(s); };
    std::vector<char> all;
    char buffer[16384];
    for (int64_t n;
         all.size() < kMaxProgramBytes && (n = dpStreamRead(s, buffer, sizeof buffer)) > 0;)
        all.insert(all.end(), buffer, buffer + n);
    // Strings are skipped as the interpreter reads them, so a "%" or brace
    // inside one neither hides nor ends the procedure.
    int depth = 0;
    bool comment = false;
    int strDepth = 0;  // open "(" of a literal string
    bool hex = false;  // inside "<...>"
    size_t start = all.size();
    for (size_t i = 0; i < all.size(); i++) {
        char c = all[i];
        if (comment) {
            comment = c != '\n' && c != '\r';
            continue;
        }
        if (strDepth > 0) {
            // The character after a backslash is skipped, so an escaped parenthesis neither opens
            // nor closes a string.
            if (c == '\\')
                i++;
            else if (c == '(')
                strDepth++;
            else if (c == ')')
                strDepth--;
            continue;
        }
        if (hex) {
            hex = c != '>';
            continue;
        }
        // Strings count only inside the procedure; before its first brace, "(" or "<" falls
        // through to the last branch and ends the scan.
        if (c == '(' && depth > 0) {
            strDepth = 1;
        } else if (c == '<' && depth > 0) {
            // Both characters of "<<" are consumed, or the second would start a hex string and
            // hide the braces after it.
            if (i + 1 < all.size() && all[i + 1] == '<')
                i++;  // dictionary start
            else
                hex = true;
        } else if (c == '%') {
            // Comments are recognised before the first brace too, so a program may begin with one.
            comment = true;
        } else if (c == '{') {
            if (depth++ == 0) start = i;
        } else if (c == '}') {
            if (depth == 0) break;
            if (--depth == 0) {
                // Takes in both outer braces; whatever follows the closing one is ignored.
                text->assign(all.begin() + long(start), all.begin() + long(i) + 1);
                return 0;
            }
        } else if (depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' &&
                   c != 0) {
            break;  // words before the procedure
        }
    }
    // Also reached for an empty stream, braces that do not balance and a program cut off by the
    // size limit.
    return KVN_FAIL(KVN_ERR_SYNTAX, "type4 function program is not one procedure");
}

// Parses the program once into the document's arena and checks its words.
int parseProgram(DPParseContext* ctx, DPFunction* fn) {
    std::vector<char> text;
    if (int rc = programText(fn->program, &text)) return rc;
    DPDOC* doc = fn->dict->doc;
    DPSTRING* str = dpStringCreate(nullptr, text.data(), text.size());
    if (!str) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPStream s{};
    s.chain = dpStringFeedCreate(str, 1);
    if (!s.chain) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpFeedFree(s.chain); };
    // The executor should leave the procedure as one new operand; this depth tells it from those
    // the caller already has.
    int32_t depth = ctx->opTop;
    // The procedure must live as long as the cached function, so the parser allocates from the
    // document's arena meanwhile. The previous arena is put back before any result is looked at,
    // so no failure can leave the wrong one set.
    KVNChain* arena = dpParseContextSetArena(ctx, doc->arena);
    int rc = dpStreamExecute(ctx, &s, 0);
    dpParseContextSetArena(ctx, arena);
    DPObj proc{};
    if (ctx->opTop == depth + 1) proc = ctx->ops[ctx->opTop];
    // Drops whatever the parse left above the caller's operands, on success and failure alike.
    if (ctx->opTop > depth) ctx->opTop = depth;
    if (rc) return rc;
    if (proc.type != DP_PROC || !calculatorProc(proc.u.array, 0))
        return KVN_FAIL(KVN_ERR_SYNTAX,
                        "type4 function program uses a word outside the calculator");
    // Stored only after the check; evalCalculator takes a procedure in this field to mean that
    // parsing is done.
    fn->proc = proc;
    return 0;
}

// Answers from stored results when it can, otherwise runs the program on the context's operand
// stack. The outputs are collected first, so a failed run leaves out unwritten.
int evalCalculator(DPParseContext* ctx, DPFunction* fn, const float* in, int32_t inCount,
                   float* out, int32_t room) {
    if (!ctx) return KVN_FAIL(KVN_ERR_SYNTAX, "type4 function without a parse context");
    int32_t m = fn->outputs;
    int32_t n = std::min(m, room);
    int slot = -1;
    if (inCount == 1 && in[0] >= 0 && in[0] <= 1 && m <= DP_FUNCTION_TABLE_OUTPUTS) {
        // A single input in 0..1 maps to slots 0 to 256, which takes 257 rows. Inputs 0.5 and
        // 0.501 both round to slot 128, so the one that comes first decides the result for both.
        slot = int(std::lround(double(in[0]) * 256));
        if (fn->results[slot][0] != -1.0f) {
            std::copy(fn->results[slot], fn->results[slot] + n, out);
            return 0;
        }
    } else if (fn->hasLast && inCount <= DP_FUNCTION_MAX_VALUES) {
        bool same = true;
        // Other inputs are compared with the last stored run; differences below 0.005 in every
        // input reuse its outputs.
        for (int32_t i = 0; i < inCount && same; i++)
            same = std::fabs(in[i] - fn->lastIn[i]) < 0.005f;
        if (same) {
            std::copy(fn->lastOut, fn->lastOut + n, out);
            return 0;
        }
    }
    // A program that failed to read fails alike at once: reading it again
    // would cost up to the whole program at every evaluation.
    if (fn->parseError) return KVN_FAIL(fn->parseError, "type4 function program could not be read");
    if (fn->proc.type != DP_PROC) {
        fn->parses++;
        if (int rc = parseProgram(ctx, fn)) {
            // Remembered in the record, so later evaluations that miss the stored results return
            // the same code at once.
            fn->parseError = rc;
            return rc;
        }
    }
    // Whatever the program leaves behind, the stack is cut back to this depth on each return
    // below.
    int32_t base = ctx->opTop;
    KVN_ON_EXIT {
        if (ctx->opTop > base) ctx->opTop = base;
    };
    DPObj mark{};
    mark.type = DP_MARK;
    // The mark separates the caller's operands from the program's and shows afterwards whether too
    // few results were left.
    if (int rc = dpParseContextPush(ctx, &mark)) return rc;
    for (int32_t i = 0; i < inCount; i++) {
        DPObj v{};
        dpObjSetReal(&v, in[i]);
        if (int rc = dpParseContextPush(ctx, &v)) return rc;
    }
    fn->runs++;
    // The program reaches its inputs, never the caller's operands below the
    // mark.
    int32_t floor = dpPSSetOperandFloor(base + 1);
    int runRc = dpPSRunProc(ctx, &fn->proc);
    // Restored before the result is examined, so a failing program does not leave the raised floor
    // in place.
    dpPSSetOperandFloor(floor);
    if (runRc) return runRc;
    float values[DP_FUNCTION_MAX_VALUES] = {};
    // The last output is on top of the stack, so the values are filled from the end.
    for (int32_t j = m - 1; j >= 0; j--) {
        DPObj* v = dpParseContextPop(ctx);
        if (!v) return kvnErrorCode();
        // Meeting the mark here means the program left fewer results than Range calls for.
        if (v->type == DP_MARK) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Unmatched mark");
        if (int rc = getRealArg(&values[j], v)) return rc;
    }
    // The mark must still be in place under the results. Extra values above it are tolerated and
    // removed on exit.
    if (ctx->opTop <= base || ctx->ops[base + 1].type != DP_MARK)
        return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Unmatched mark");
    std::copy(values, values + n, out);
    if (slot >= 0) {
        // All m outputs are stored although the caller may have room for fewer, so a later call
        // with more room can be served from here.
        std::copy(values, values + m, fn->results[slot]);
    } else if (inCount <= DP_FUNCTION_MAX_VALUES) {
        std::copy(in, in + inCount, fn->lastIn);
        std::copy(values, values + m, fn->lastOut);
        fn->hasLast = 1;
    }
    return 0;
}

}  // namespace

DPFunction* dpFunctionLoad(DPParseContext* ctx, DPStream* stream, DPDict* dict) {
    // A dictionary passed in takes precedence over the stream's own. Its document owns the record;
    // the context's document serves when the dictionary names none.
    if (!dict && stream) dict = stream->dict;
    DPDOC* doc = dict ? dict->doc : nullptr;
    if (!doc && ctx) doc = ctx->doc;
    if (!doc || !doc->arena) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "function without a document");
        return nullptr;
    }
    std::vector<DPDict*> open;
    return loadRec(ctx, doc, stream, dict, 0, open);
}

// Has no dictionary, so it is not cached and each call makes a new record. dpFunctionEval copies
// inputs for it without looking anything up.
DPFunction* dpFunctionCreateIdentity(DPDOC* doc) {
    if (!doc || !doc->arena) return nullptr;
    auto* fn = static_cast<DPFunction*>(kvnChainAllocX(doc->arena, sizeof(DPFunction)));
    if (!fn) return nullptr;
    memset(fn, 0, sizeof *fn);
    fn->magic = kMagic;
    fn->type = DP_FUNCTION_IDENTITY;
    return fn;
}

int32_t dpFunctionOutputCount(const DPFunction* fn) {
    if (!fn) return 0;
    // Mirrors evalExponential, which writes as many values as the shorter array has.
    if (fn->type == DP_FUNCTION_EXPONENTIAL && fn->c0 && fn->c1)
        return std::min(fn->c0->count, fn->c1->count);
    // The first sub-function speaks for the others, and the call recurses when that one is a
    // stitching function too.
    if (fn->type == DP_FUNCTION_STITCHING && fn->subCount > 0)
        return dpFunctionOutputCount(fn->subs[0]);
    // An identity function gives 0 here; its output count is settled by the arguments of
    // dpFunctionEval.
    return fn->outputs;
}

int dpFunctionEval(DPParseContext* ctx, DPFunction* fn, const float* in, float* out,
                   int32_t inCount, int32_t valueCount, int32_t room) {
    // Returns success without writing anything, as do unknown types and a missing input for the
    // one-input types, so callers should give out its values beforehand.
    if (!fn || !in || !out || room <= 0) return 0;
    switch (fn->type) {
    case DP_FUNCTION_SAMPLED: return evalSampled(fn, in, inCount, out, room);
    case DP_FUNCTION_EXPONENTIAL: return inCount > 0 ? evalExponential(fn, in[0], out, room) : 0;
    case DP_FUNCTION_STITCHING: return inCount > 0 ? evalStitching(ctx, fn, in[0], out, room) : 0;
    case DP_FUNCTION_CALCULATOR: return evalCalculator(ctx, fn, in, inCount, out, room);
    case DP_FUNCTION_IDENTITY: {
        // valueCount matters to this type alone; the max below turns a negative count into copying
        // nothing.
        int32_t n = std::min({valueCount, inCount, room});
        std::copy(in, in + std::max(n, 0), out);
        return 0;
    }
    default: return 0;
    }
}
