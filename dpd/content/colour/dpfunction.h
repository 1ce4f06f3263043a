// PDF functions: sampled (type 0), exponential (2), stitching (3), the
// PostScript calculator (4) and the engine's identity (16), loaded once per
// function dictionary (the record is remembered in the dictionary under the
// private key "FunkyCache", never written) and evaluated for tint transforms
// and shadings.
//
// Records live in the document's arena and die with it. A calculator program
// runs on the given parse context's stacks, and only PDF's calculator
// operators may run in it: any other word fails the evaluation with error 12,
// so a program from a file cannot loop or reach the interpreter's other
// operators.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

enum {
    DP_FUNCTION_MAX_SUBS = 256,   // slots of a stitching function's sub-functions
    DP_FUNCTION_MAX_VALUES = 32,  // inputs and outputs a function may have
    DP_FUNCTION_TABLE = 257,      // calculator results for one input at 1/256 steps
    DP_FUNCTION_TABLE_OUTPUTS = 5,
};

enum : int32_t {
    DP_FUNCTION_SAMPLED = 0,
    DP_FUNCTION_EXPONENTIAL = 2,
    DP_FUNCTION_STITCHING = 3,
    DP_FUNCTION_CALCULATOR = 4,
    DP_FUNCTION_IDENTITY = 16,
};

struct DPFunction {
    uint32_t magic;  // tells a record of this module from other cached pointers
    int32_t type;
    DPDict* dict;
    DPArray* domain;
    DPArray* range;   // none when absent
    int32_t outputs;  // Range length / 2 (0 without Range)
    int32_t inputs;   // Domain length / 2
    // Sampled.
    const uint8_t* samples;
    uint64_t sampleBytes;
    int32_t bits;
    DPArray* size;
    int64_t* strides;
    int64_t* sizes;
    float* encode;
    float* decode;
    // Exponential.
    DPArray* c0;
    DPArray* c1;
    float exponent;
    // Stitching.
    int32_t subCount;
    DPFunction* subs[DP_FUNCTION_MAX_SUBS];
    DPArray* bounds;
    DPArray* stitchEncode;
    // Calculator.
    DPStream* program;
    float results[DP_FUNCTION_TABLE][DP_FUNCTION_TABLE_OUTPUTS];  // first value -1: empty
    DPObj proc;  // the parsed procedure, kept in the document's arena
    int32_t hasLast;
    float lastIn[DP_FUNCTION_MAX_VALUES];
    float lastOut[DP_FUNCTION_MAX_VALUES];
    uint64_t runs;       // times the program ran
    uint32_t parses;     // times the program text was read
    int32_t parseError;  // the error a failed read gave; 0 none
};

// The record of the function (stream, or dictionary when there is no
// stream; the dictionary defaults to the stream's), loaded once. None on
// failure with the error recorded: missing keys (34, 35), bits per sample
// other than 1, 2, 4, 8, 12, 16, 24, 32 (14), more than 255 sub-functions or
// values, or sample data beyond the limit (28), short sample data (14), a bad
// Functions element (3), a stitching function reaching itself (12).
DPFunction* dpFunctionLoad(DPParseContext* ctx, DPStream* stream, DPDict* dict);

// Evaluates the function: inputs `in` (inCount of them), at most `room`
// values written to `out`; valueCount is the identity function's count.
// 0 or the error code.
int dpFunctionEval(DPParseContext* ctx, DPFunction* fn, const float* in, float* out,
                   int32_t inCount, int32_t valueCount, int32_t room);

// The identity function of the document (type 16), made in its arena; none
// without memory.
DPFunction* dpFunctionCreateIdentity(DPDOC* doc);

// The number of values the function writes (its output count; for
// exponential functions the shorter of C0 and C1).
int32_t dpFunctionOutputCount(const DPFunction* fn);
