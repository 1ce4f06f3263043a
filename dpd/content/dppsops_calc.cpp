// Arithmetic, rounding, conversion and bitwise operators. Integer results
// stay integers and wrap modulo 2^32 (computed unsigned, so that no operand
// pair is undefined behaviour); reals are computed in double precision and
// stored as floats.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/content/dppsops.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"

namespace {

// Degrees in one radian, about 57.2958. Results of atan are multiplied by it, and arguments of sin
// and cos are divided by it.
constexpr double kDegrees = 180.0 / M_PI;

// Wraps the value in a fresh object and hands back the result of the push, so that a handler can
// end with this call and pass on a failed push as its own error.
int pushInt(DPParseContext* ctx, int32_t value) {
    DPObj v{};
    dpObjSetInt(value, &v);
    return dpParseContextPush(ctx, &v);
}

// The one place where a double result is narrowed to the float that a real object holds; handlers
// compute in double up to this call.
int pushReal(DPParseContext* ctx, double value) {
    DPObj v{};
    dpObjSetReal(&v, float(value));
    return dpParseContextPush(ctx, &v);
}

int pushBool(DPParseContext* ctx, bool flag) {
    DPObj v{};
    dpObjSetBool(flag ? 1 : 0, &v);
    return dpParseContextPush(ctx, &v);
}

// Fills y from the top of the stack and x from below it, so x is the left operand: for "7 2 sub",
// x is 7 and y is 2. Both are copied out, so callers hold values and not pointers into the stack.
// On false the pop's error is still to be read with kvnErrorCode(), and an operand popped before
// the failure is not put back.
bool popTwo(DPParseContext* ctx, DPObj* x, DPObj* y) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return false;
    *y = *top;
    DPObj* second = dpParseContextPop(ctx);
    if (!second) return false;
    *x = *second;
    return true;
}

// Reads the 32 bits back as a signed number: 0xFFFFFFFD becomes -3.
int32_t wrap(uint32_t bits) { return int32_t(bits); }

enum class Arith { Add, Sub, Mul };

// Two integers give an integer, any other pair of numbers a real. The unsigned route also holds
// for negative operands, because the low 32 bits of sum, difference and product are the same
// either way: -1 times 3 is 0xFFFFFFFF * 3, which keeps 0xFFFFFFFD, or -3. 2147483647 plus 1 wraps
// to -2147483648.
int arith(DPParseContext* ctx, Arith op) {
    DPObj x, y;
    if (!popTwo(ctx, &x, &y)) return kvnErrorCode();
    if (x.type == DP_INT && y.type == DP_INT) {
        uint32_t a = uint32_t(x.u.i), b = uint32_t(y.u.i);
        uint32_t r = op == Arith::Add ? a + b : op == Arith::Sub ? a - b : a * b;
        return pushInt(ctx, wrap(r));
    }
    float a = 0, b = 0;
    // x is converted before y, so when neither is a number the error reported is the one for x.
    if (int rc = getRealArg(&a, &x)) return rc;
    if (int rc = getRealArg(&b, &y)) return rc;
    double r = op == Arith::Add ? double(a) + b : op == Arith::Sub ? double(a) - b : double(a) * b;
    return pushReal(ctx, r);
}

// One number operand: f applied to it as a double, pushed as a real.
int unaryReal(DPParseContext* ctx, double (*f)(double)) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    // The operand is read out through top before the result is pushed, so the push cannot disturb
    // it.
    float x = 0;
    if (int rc = getRealArg(&x, top)) return rc;
    return pushReal(ctx, f(double(x)));
}

// Rounding: integers stay as they are, reals are rounded by f.
int rounding(DPParseContext* ctx, double (*f)(double), const char* message) {
    // Peeks instead of popping, because the result is written into the same stack slot. An integer
    // therefore costs nothing, and a real stays a real: 2.7 under floor becomes 2.0, not the
    // integer 2.
    DPObj* top = dpParseContextPeek(ctx, 0);
    if (!top) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Operand stack");
    if (top->type == DP_INT) return 0;
    if (top->type != DP_REAL) {
        // The operand is consumed on a type error too, as it is in the handlers that pop first.
        dpParseContextPop(ctx);
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "%s", message);
    }
    dpObjSetReal(top, float(f(double(top->u.r))));
    return 0;
}

// A string's first 100 bytes at most read as a number; false when they are
// not one.
bool stringNumber(const DPObj& v, double* out) {
    if (v.type != DP_STRING || !v.u.str || !v.u.str->bytes) return false;
    // Room for 100 bytes and the terminating zero that strtod needs, since the string carries its
    // own length.
    char text[101];
    size_t n = v.u.str->length < 100 ? size_t(v.u.str->length) : 100;
    memcpy(text, v.u.str->bytes, n);
    text[n] = 0;
    char* end = nullptr;
    double d = strtod(text, &end);
    // strtod leaves end at the start when it could read no number. Text after a number is not
    // looked at, so "12.5pt" gives 12.5.
    if (end == text) return false;
    *out = d;
    return true;
}

// Drops the fraction and clamps to the int32 range, since converting an out-of-range double to int
// is undefined in C++. 3e9 gives 2147483647, and -3e9 gives -2147483648.
int32_t truncToInt(double d) {
    // The negated test also catches NaN, which fails every ordered comparison and ends as 0. The
    // bound is -2^31 - 1 because a value such as -2147483648.5 still truncates into range.
    if (!(d > -2147483649.0)) return d != d ? 0 : INT32_MIN;
    if (d >= 2147483648.0) return INT32_MAX;
    return int32_t(d);
}

enum class Bits { And, Or, Xor };

// Both operands must be integers or both booleans: 12 and 10 give 8 for and, 14 for or, 6 for xor.
// An integer paired with a boolean is an error.
int bitwise(DPParseContext* ctx, Bits op, const char* message) {
    DPObj x, y;
    if (!popTwo(ctx, &x, &y)) return kvnErrorCode();
    if (x.type == DP_INT && y.type == DP_INT) {
        uint32_t a = uint32_t(x.u.i), b = uint32_t(y.u.i);
        return pushInt(ctx, wrap(op == Bits::And ? a & b : op == Bits::Or ? a | b : a ^ b));
    }
    if (x.type == DP_BOOL && y.type == DP_BOOL) {
        // Reduced to truth values first, so that xor compares true with false and not the stored
        // numbers.
        bool a = x.u.i != 0, b = y.u.i != 0;
        return pushBool(ctx, op == Bits::And ? a && b : op == Bits::Or ? a || b : a != b);
    }
    return KVN_FAIL(KVN_ERR_SYNTAX, "%s", message);
}

}  // namespace

int dpfAdd(DPParseContext* ctx) { return arith(ctx, Arith::Add); }
int dpfSub(DPParseContext* ctx) { return arith(ctx, Arith::Sub); }
int dpfMul(DPParseContext* ctx) { return arith(ctx, Arith::Mul); }

int dpfDiv(DPParseContext* ctx) {
    DPObj x, y;
    if (!popTwo(ctx, &x, &y)) return kvnErrorCode();
    // Integers are converted as well, so the quotient is a real even for two of them: "1 2 div"
    // gives 0.5.
    float a = 0, b = 0;
    if (int rc = getRealArg(&a, &x)) return rc;
    if (int rc = getRealArg(&b, &y)) return rc;
    if (std::fabs(b) < 0.0005f) return KVN_FAIL(KVN_ERR_RANGE, "dpfDiv");
    return pushReal(ctx, double(a) / double(b));
}

int dpfIdiv(DPParseContext* ctx) {
    DPObj x, y;
    if (!popTwo(ctx, &x, &y)) return kvnErrorCode();
    if (x.type != DP_INT || y.type != DP_INT)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Integer required for 'idiv'");
    // Must come before the division, as an integer division by zero is undefined behaviour.
    if (y.u.i == 0) return KVN_FAIL(KVN_ERR_RANGE, "dpfIdiv");
    // The one quotient beyond 32 bits (-2^31 / -1) wraps to -2^31.
    return pushInt(ctx, wrap(uint32_t(int64_t(x.u.i) / int64_t(y.u.i))));
}

int dpfMod(DPParseContext* ctx) {
    DPObj x, y;
    if (!popTwo(ctx, &x, &y)) return kvnErrorCode();
    if (x.type != DP_INT || y.type != DP_INT)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Integer required for 'mod'");
    if (y.u.i == 0) return KVN_FAIL(KVN_ERR_RANGE, "dpfMod");
    // The remainder takes the sign of the dividend: -5 mod 3 is -2. Working in 64 bits keeps -2^31
    // mod -1 defined, with the result 0.
    return pushInt(ctx, int32_t(int64_t(x.u.i) % int64_t(y.u.i)));
}

int dpfNeg(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    // Subtracting from an unsigned zero lets -2^31, which has no positive counterpart in 32 bits,
    // come back unchanged instead of overflowing.
    if (top->type == DP_INT) return pushInt(ctx, wrap(0u - uint32_t(top->u.i)));
    if (top->type == DP_REAL) return pushReal(ctx, -double(top->u.r));
    return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Numbers expected for 'neg'");
}

int dpfAbs(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    if (top->type == DP_INT) {
        uint32_t a = uint32_t(top->u.i);
        // As with neg, -2^31 stays -2^31, so an integer result can still be negative in this one
        // case.
        return pushInt(ctx, wrap(top->u.i < 0 ? 0u - a : a));
    }
    if (top->type == DP_REAL) return pushReal(ctx, std::fabs(double(top->u.r)));
    return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Number required for 'abs'");
}

int dpfSqrt(DPParseContext* ctx) {
    // The lambda picks the double overload of std::sqrt and, having no captures, converts to the
    // plain function pointer that unaryReal takes; the handlers below do the same.
    return unaryReal(ctx, [](double x) { return std::sqrt(x); });
}
int dpfLn(DPParseContext* ctx) {
    return unaryReal(ctx, [](double x) { return std::log(x); });
}
int dpfLog(DPParseContext* ctx) {
    return unaryReal(ctx, [](double x) { return std::log10(x); });
}
int dpfSin(DPParseContext* ctx) {
    // The operand is in degrees and std::sin wants radians: 90 / 57.2958 is about 1.5708, whose
    // sine is 1.
    return unaryReal(ctx, [](double x) { return std::sin(x / kDegrees); });
}
int dpfCos(DPParseContext* ctx) {
    return unaryReal(ctx, [](double x) { return std::cos(x / kDegrees); });
}

int dpfExp(DPParseContext* ctx) {
    DPObj x, y;
    if (!popTwo(ctx, &x, &y)) return kvnErrorCode();
    float a = 0, b = 0;
    if (int rc = getRealArg(&a, &x)) return rc;
    if (int rc = getRealArg(&b, &y)) return rc;
    // x is the base and y, the top operand, the exponent: "9 0.5 exp" gives 3.
    return pushReal(ctx, std::pow(double(a), double(b)));
}

int dpfAtan(DPParseContext* ctx) {
    DPObj x, y;
    if (!popTwo(ctx, &x, &y)) return kvnErrorCode();
    float num = 0, den = 0;
    if (int rc = getRealArg(&num, &x)) return rc;
    if (int rc = getRealArg(&den, &y)) return rc;
    // atan2 uses the signs of both operands to find the quadrant and accepts a denominator of 0.
    // Its range of -180 to 180 degrees is then moved to 0 up to 360: numerator -1 over 0 gives
    // -90, which becomes 270.
    double angle = std::atan2(double(num), double(den)) * kDegrees;
    if (angle < 0) angle += 360.0;
    // A tiny negative angle plus 360 can round to exactly 360 in double; it is folded back to 0.
    if (angle >= 360.0) angle = 0;
    return pushReal(ctx, angle);
}

int dpfCeiling(DPParseContext* ctx) {
    return rounding(
        ctx, [](double x) { return std::ceil(x); }, "Number expected for 'ceiling'");
}
int dpfFloor(DPParseContext* ctx) {
    return rounding(
        ctx, [](double x) { return std::floor(x); }, "Number expected for 'floor'");
}
int dpfRound(DPParseContext* ctx) {
    return rounding(
        ctx, [](double x) { return std::round(x); }, "Number expected for 'round'");
}
int dpfTruncate(DPParseContext* ctx) {
    return rounding(
        ctx, [](double x) { return std::trunc(x); }, "Number expected for 'truncate'");
}

int dpfCvi(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    if (top->type == DP_INT) return pushInt(ctx, top->u.i);
    // Reals and numeric strings share the same truncation and clamping: -3.7 and the string "-3.7"
    // both give -3.
    if (top->type == DP_REAL) return pushInt(ctx, truncToInt(double(top->u.r)));
    double d = 0;
    if (stringNumber(*top, &d)) return pushInt(ctx, truncToInt(d));
    return KVN_FAIL(KVN_ERR_TYPE_CHECK, "cvi");
}

int dpfCvr(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    if (top->type == DP_INT) return pushReal(ctx, double(top->u.i));
    if (top->type == DP_REAL) return pushReal(ctx, double(top->u.r));
    double d = 0;
    if (stringNumber(*top, &d)) return pushReal(ctx, d);
    return KVN_FAIL(KVN_ERR_TYPE_CHECK, "cvr");
}

int dpfAnd(DPParseContext* ctx) { return bitwise(ctx, Bits::And, "'and'"); }
int dpfOr(DPParseContext* ctx) { return bitwise(ctx, Bits::Or, "'or'"); }
int dpfXor(DPParseContext* ctx) { return bitwise(ctx, Bits::Xor, "'xor'"); }

int dpfBitshift(DPParseContext* ctx) {
    DPObj x, y;
    if (!popTwo(ctx, &x, &y)) return kvnErrorCode();
    if (x.type != DP_INT || y.type != DP_INT)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "integer required for 'bitshift'");
    // Held in 64 bits so that negating the count below is defined even for -2^31. The count is
    // taken modulo 32 because C++ leaves a shift by the full width or more undefined.
    int64_t shift = y.u.i;
    if (shift >= 0) return pushInt(ctx, wrap(uint32_t(x.u.i) << (shift % 32)));
    return pushInt(ctx, x.u.i >> ((-shift) % 32));
}
