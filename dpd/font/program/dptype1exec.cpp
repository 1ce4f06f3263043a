// The charstring interpreter of Type 1 and Type 2 glyph programs.
#include "dpd/font/program/dptype1exec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/dppath.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"

namespace {

// Operator numbers of the two-byte operators: 120 plus the second byte.
enum : int {
    // Single-byte operators are below 32, so numbers from 120 up cannot collide with them and both
    // kinds can share one switch. The byte pair 12 34 becomes 154, which is kHFlex.
    kEscape = 120,
    kDotSection = kEscape + 0,
    kVStem3 = kEscape + 1,
    kHStem3 = kEscape + 2,
    kAnd = kEscape + 3,
    kOr = kEscape + 4,
    kNot = kEscape + 5,
    kSeac = kEscape + 6,
    kSbw = kEscape + 7,
    kStore = kEscape + 8,
    kAbs = kEscape + 9,
    kAdd = kEscape + 10,
    kSub = kEscape + 11,
    kDiv = kEscape + 12,
    kLoad = kEscape + 13,
    kNeg = kEscape + 14,
    kEq = kEscape + 15,
    kCallOtherSubr = kEscape + 16,
    kPop = kEscape + 17,
    kDrop = kEscape + 18,
    kPut = kEscape + 20,
    kGet = kEscape + 21,
    kIfElse = kEscape + 22,
    kRandom = kEscape + 23,
    kMul = kEscape + 24,
    kSqrt = kEscape + 26,
    kDup = kEscape + 27,
    kExch = kEscape + 28,
    kIndex = kEscape + 29,
    kRoll = kEscape + 30,
    kSetCurrentPoint = kEscape + 33,
    kHFlex = kEscape + 34,
    kFlex = kEscape + 35,
    kHFlex1 = kEscape + 36,
    kFlex1 = kEscape + 37,
};

// Type 1 stem stores stop taking pairs at these counts.
constexpr int32_t kType1StemLimit = 28;
// Compared with <= before six values are added, so a vstem3 arriving at a count of 24 is still
// stored and can bring the count to 30. The pair limit above is compared with < instead.
constexpr int32_t kVStem3Limit = 24;
constexpr int32_t kHStem3Limit = 23;
// dup and random push only onto a stack this shallow.
constexpr int32_t kPushLimit = 48;
// A divisor closer to zero than this gives a quotient of 0 instead of a huge value.
constexpr float kDivisorFloor = 0.0005f;

// Results of arithmetic stay finite so that no segment carries an infinity.
float finite(double v) { return std::isfinite(v) && std::fabs(v) < 3.0e38 ? float(v) : 0.0f; }

// The delta loses its fraction before it is added, so 10.7 moves the bounds point by 10. The sum
// is made in 64 bits, where two 32-bit values cannot overflow, and is then clamped back to the
// 32-bit range.
int32_t clampAdd(int32_t a, double d) {
    int64_t r = int64_t(a) + int64_t(dpCharStringToInt(d));
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

// Holds nothing but a pointer to the DPCharStringExec. The operand stack, current point, stem
// stores, step count and limits live in that record, so nested subroutine bodies and later runs
// over the same record continue from one shared state. Type 1 operators go through the t1 helpers,
// which also keep the absolute current point; Type 2 operators use move, line and curve directly,
// because their operands are relative throughout.
class Interpreter {
public:
    explicit Interpreter(DPCharStringExec* e) : e_(e) {}
    void run(const uint8_t* p, size_t n);
    void endChar();

private:
    DPCharStringExec* e_;

    float* s() { return e_->stack; }
    int32_t& n() { return e_->count; }
    void clear() { e_->count = 0; }
    // Whether k operands are there; an operator short of them draws nothing
    // and clears the stack.
    bool need(int32_t k) {
        if (e_->count >= k) return true;
        clear();
        return false;
    }
    // A value that finds the stack full is dropped without an error, which keeps the write inside
    // the array.
    void push(float v) {
        if (e_->count < DP_CHARSTRING_STACK) e_->stack[e_->count++] = v;
    }

    // Segments.
    void point(float dx, float dy) {
        // b.x and b.y are the running point, and only the vertical extremes are recorded. curve
        // passes its control points through here too, so the extremes enclose the control points
        // and may lie outside the curve itself.
        DPGlyphBounds& b = e_->bounds;
        b.x = clampAdd(b.x, dx);
        b.y = clampAdd(b.y, dy);
        b.yMax = std::max(b.yMax, b.y);
        b.yMin = std::min(b.yMin, b.y);
    }
    // Adds a segment at the tail of the font path's list. The coordinates are deltas from the
    // point before, so the order of the calls is part of the outline's shape.
    void append(uint32_t op, const float* c, uint32_t count) {
        DPFontPath* fp = e_->fp;
        DPPathSeg* seg = dpPathSegCreate(fp->arena, op, c, count);
        if (!seg) {
            kvnErrorTolerate("a glyph segment that cannot be allocated is left out");
            return;
        }
        // An empty list has no tail, so the first segment becomes the head, which endChar later
        // tests to see whether the glyph has an outline.
        if (fp->segTail)
            fp->segTail->next = seg;
        else
            fp->segHead = seg;
        fp->segTail = seg;
    }
    void move(float dx, float dy) {
        point(dx, dy);
        float c[2] = {dx, dy};
        append(DP_SEG_MOVE, c, 2);
    }
    void line(float dx, float dy, bool bounds = true) {
        if (bounds) point(dx, dy);
        float c[2] = {dx, dy};
        append(DP_SEG_LINE, c, 2);
    }
    void curve(float x1, float y1, float x2, float y2, float x3, float y3) {
        point(x1, y1);
        point(x2, y2);
        point(x3, y3);
        float c[6] = {x1, y1, x2, y2, x3, y3};
        append(DP_SEG_CURVE, c, 6);
    }

    // Type 1: the same segments, moving the current point too.
    void t1Move(float dx, float dy) {
        // While a flex is collected its moves add no segment and leave the current point alone.
        // type1CallSubr relies on that: it measures the closing line from the point where the flex
        // began.
        if (e_->flex > 0) {  // a flex point: the flex end draws the line
            e_->flex--;
            return;
        }
        float ox = 0, oy = 0;
        if (e_->firstMove) {
            // The first move starts from the point hsbw or sbw set,
            // whatever the sidebearing's sign.
            e_->firstMove = 0;
            ox = e_->current.x;
            oy = e_->current.y;
        }
        // The sidebearing goes into the segment only, since sidebearing() has already added it to
        // the current point. With a sidebearing of 50 and a first move of 10, the segment moves by
        // 60 and the current point goes from 50 to 60.
        move(finite(double(dx) + ox), finite(double(dy) + oy));
        advance(dx, dy);
    }
    void t1Line(float dx, float dy) {
        line(dx, dy);
        advance(dx, dy);
    }
    void t1Curve(float x1, float y1, float x2, float y2, float x3, float y3) {
        curve(x1, y1, x2, y2, x3, y3);
        // The three pairs are each relative to the one before, so their sum is the distance from
        // the start of the curve to its end.
        advance(finite(double(x1) + x2 + x3), finite(double(y1) + y2 + y3));
    }
    void advance(float dx, float dy) {
        e_->current.x = finite(double(e_->current.x) + dx);
        e_->current.y = finite(double(e_->current.y) + dy);
    }
    // Stops when the store is full, so a group may be stored in part, and a stem count taken from
    // the store can be lower than the number of stems the program declared.
    void addStems(float* store, int32_t* count, const float* values, int32_t k) {
        for (int32_t i = 0; i < k && *count < DP_CHARSTRING_STEMS; i++)
            store[(*count)++] = values[i];
    }
    // Draws nothing. It moves the current point to the sidebearing, and the first t1Move carries
    // that offset into the outline. The advance is replaced, while the accumulated advance grows
    // with each call on the same font path.
    void sidebearing(float sbx, float sby, float wx, float wy) {
        DPFontPath* fp = e_->fp;
        fp->sidebearing = {sbx, sby};
        fp->advance = {wx, wy};
        fp->accumulatedAdvance.x = finite(double(fp->accumulatedAdvance.x) + wx);
        fp->accumulatedAdvance.y = finite(double(fp->accumulatedAdvance.y) + wy);
        advance(sbx, sby);
    }

    // Runs a subroutine body on the shared stack and state. Going too deep sets overLimit, which
    // the loop in run tests, so the callers further up stop as well and not just this call.
    void callBody(const uint8_t* p, size_t len) {
        if (e_->depth >= DP_CHARSTRING_MAX_DEPTH) {
            e_->overLimit = 1;
            return;
        }
        e_->depth++;
        run(p, len);
        e_->depth--;
    }
    void type1CallSubr();
    void type2CallSubr(bool global);
    void type2Width(int op);
    // Each answers whether the driver clears the stack afterwards.
    bool type1Op(int op);
    bool type2Op(int op, const uint8_t* p, size_t len, size_t* at);
    // Arithmetic, logic and stack operators: they keep their results.
    void arithmetic(int op);
};

// Turns the collected segments into a filled path object and hands it over through fp->pathObject.
// A glyph without segments, such as a space, gets no object. When the glyph belongs to a text
// object, its visibility, colours, line style and matrix are taken over, and the render mode
// replaces the plain fill.
void Interpreter::endChar() {
    DPFontPath* fp = e_->fp;
    if (!fp->segHead) return;
    DPPathObj* path = dpVisObjAsPath(dpVisObjCreate(fp->arena, DP_VIS_PATH, nullptr));
    if (!path) {
        kvnErrorTolerate("a glyph whose path object cannot be allocated has none");
        return;
    }
    dpMatrixIdentity(&path->transform);
    dpMatrixIdentity(&path->paintMatrix);
    path->paintOp = DP_PAINT_FILL;
    if (DPTextObj* t = dpVisObjAsText(e_->text)) {
        path->hidden = t->hidden;
        path->suppressed = t->suppressed;
        path->locked = t->locked;
        path->blendMode = t->blendMode;
        path->ocDict = t->ocDict;
        path->intent = t->intent;
        path->extGStates = t->extGStates;
        path->extGStateTop = t->extGStateTop;
        path->opacityMode = t->opacityMode;
        path->opacity = t->opacity;
        path->fill = *t->fill;
        path->stroke = *t->stroke;
        path->lineWidth = path->nominalLineWidth = t->lineWidth;
        path->lineJoin = t->lineJoin;
        path->lineCap = t->lineCap;
        path->paintMatrix = t->textMatrix;
        path->paintOp = dpTextRenderModeToPaintOp(t->renderMode & 15);
    }
    // The path takes the list head itself and the segments are not duplicated, so the path object
    // and the font path refer to the same list.
    path->segs = fp->segHead;
    fp->pathObject = path;
}

// Pops the subroutine number, decrypts that entry of Subrs and runs it. Number 0 first draws the
// line that ends a flex and then goes on to the entry like the others. A missing array, a number
// out of range or an entry that is not a string means no call.
void Interpreter::type1CallSubr() {
    if (!need(1)) return;
    int32_t number = dpCharStringToInt(s()[--n()]);
    if (number == 0) {
        // The flex end: the end point in glyph coordinates under the number,
        // the flex height below it; one line stands for the two curves.
        if (!need(3)) return;
        float x = s()[n() - 2], y = s()[n() - 1];
        n() -= 3;
        // The end point is absolute but segments are relative. With the current point at (100, 0)
        // and an end point of (200, 10) the line is (100, 10).
        float dx = finite(double(x) - e_->current.x), dy = finite(double(y) - e_->current.y);
        line(dx, dy);
        e_->current = {x, y};
        e_->flex = 0;
    }
    DPArray* subrs = dpCharStringArray(e_->privateDict, "Subrs");
    if (!subrs || number < 0 || number >= subrs->count) return;
    DPObj* body = &subrs->vector[number];
    if (!dpCharStringAsString(body)) return;
    size_t len = 0;
    uint8_t* plain = dpType1GetDecryptedCharString(body->u.str, e_->privateDict, &len);
    if (!plain) return;
    uint8_t pending = e_->widthPending;
    e_->widthPending = 0;
    callBody(plain, len);
    e_->widthPending = pending;
    // The decrypted copy belongs to this call and may be released only after callBody, which
    // interprets straight out of it.
    free(plain);
}

// Global subroutines come from the raw font's dictionary, local ones from the Private dictionary,
// each with its own Bias entry. Without a numeric Bias nothing is called.
void Interpreter::type2CallSubr(bool global) {
    if (!need(1)) return;
    float number = s()[--n()];
    DPDict* owner = global ? (e_->raw ? e_->raw->dict : nullptr) : e_->privateDict;
    DPArray* subrs = dpCharStringArray(owner, global ? "GSubrs" : "Subrs");
    double bias;
    if (!subrs || !dpCharStringNumber(owner, "Bias", &bias)) return;
    // Operands are stored shifted down by the bias so that small numbers encode briefly. With a
    // bias of 107 the operand -107 names entry 0. The sum is made in 64 bits because both parts
    // may sit at the 32-bit limits.
    int64_t index = int64_t(dpCharStringToInt(number)) + int64_t(dpCharStringToInt(bias));
    if (index < 0 || index >= subrs->count) return;
    DPObj* body = &subrs->vector[index];
    if (!dpCharStringAsString(body) && !global && body->type == DP_NULL && e_->raw &&
        e_->raw->cff) {
        // Local subroutines are read from the program on their first call.
        KVNErrorKeeper kept;  // a subroutine that cannot be read is not called
        // The loaded string is put into the array entry in place of the null, so the next call of
        // this subroutine finds it there. If loading fails the entry stays null and the string
        // test below ends the call.
        if (DPSTRING* str = dpType1CLoadSubr(e_->doc, e_->raw->cff, int32_t(index)))
            dpObjSetString(str, body);
    }
    if (!dpCharStringAsString(body)) return;
    callBody(body->u.str->bytes, size_t(body->u.str->length));
}

// Settles the glyph's advance at the first operator that is not a call or a return. It must run
// before that operator is carried out, because a width operand lies below the operator's own
// operands.
void Interpreter::type2Width(int op) {
    double defaultWidth = 0, nominalWidth = 0;
    dpCharStringNumber(e_->privateDict, "defaultWidthX", &defaultWidth);
    dpCharStringNumber(e_->privateDict, "nominalWidthX", &nominalWidth);
    DPFontPath* fp = e_->fp;
    fp->nominalWidth = float(nominalWidth);
    // hmoveto and vmoveto take one operand, so another count points to a width. For the other
    // operators an odd count does: hstem with 3 operands has a width followed by one pair.
    bool present = (op == 22 || op == 4) ? n() != 1 : (n() & 1) != 0;
    double width = defaultWidth;
    if (present && n() > 0) {
        float first = s()[0];
        width = first == float(defaultWidth) ? defaultWidth : nominalWidth + first;
        // Shifts the remaining operands down so that type2Op finds its first operand at index 0.
        memmove(s(), s() + 1, sizeof(float) * size_t(n() - 1));
        n()--;
    }
    fp->advance = {finite(width), 0};
    fp->accumulatedAdvance.x = finite(double(fp->accumulatedAdvance.x) + width);
    e_->widthPending = 0;
}

// Drawing operators read their operands from the bottom of the stack and ignore extra ones above.
// div, callothersubr and seac count from the top, because other values may still wait beneath
// theirs.
bool Interpreter::type1Op(int op) {
    float* a = s();
    switch (op) {
    case 1:  // hstem
        if (!need(2)) return true;
        if (e_->stems.hCount < kType1StemLimit) addStems(e_->stems.h, &e_->stems.hCount, a, 2);
        return true;
    case 3:  // vstem
        if (!need(2)) return true;
        if (e_->stems.vCount < kType1StemLimit) addStems(e_->stems.v, &e_->stems.vCount, a, 2);
        return true;
    case 4:  // vmoveto
        if (need(1)) t1Move(0, a[0]);
        return true;
    case 5:  // rlineto
        if (need(2)) t1Line(a[0], a[1]);
        return true;
    case 6:  // hlineto
        if (need(1)) t1Line(a[0], 0);
        return true;
    case 7:  // vlineto
        if (need(1)) t1Line(0, a[0]);
        return true;
    case 8:  // rrcurveto
        if (need(6)) t1Curve(a[0], a[1], a[2], a[3], a[4], a[5]);
        return true;
    case 9:  // closepath
        // The current point stays where it is, so a following move is measured from the last drawn
        // point and not from the start of the closed outline.
        append(DP_SEG_CLOSE, nullptr, 0);
        return true;
    case 10:  // callsubr: what the subroutine leaves stays for the caller
        type1CallSubr();
        return false;
    case 13:  // hsbw
        if (need(2)) sidebearing(a[0], 0, a[1], 0);
        return true;
    case 14:  // endchar
        endChar();
        return false;
    case 21:  // rmoveto
        if (need(2)) t1Move(a[0], a[1]);
        return true;
    case 22:  // hmoveto
        if (need(1)) t1Move(a[0], 0);
        return true;
    case 30:  // vhcurveto
        if (need(4)) t1Curve(0, a[0], a[1], a[2], a[3], 0);
        return true;
    case 31:  // hvcurveto
        if (need(4)) t1Curve(a[0], 0, a[1], a[2], 0, a[3]);
        return true;
    case kDotSection: return true;
    case kVStem3:
        if (need(6) && e_->stems.vCount <= kVStem3Limit)
            addStems(e_->stems.v, &e_->stems.vCount, a, 6);
        return true;
    case kHStem3:
        if (need(6) && e_->stems.hCount <= kHStem3Limit)
            addStems(e_->stems.h, &e_->stems.hCount, a, 6);
        return true;
    case kSeac:
        // The glyph driver composes the accented glyph from the operands.
        if (need(5)) {
            // The top five values are copied out because the stack is cleared as soon as this
            // operator returns.
            memcpy(e_->seac, a + n() - 5, sizeof e_->seac);
            e_->hasSeac = 1;
        }
        return true;
    case kSbw:
        if (need(4)) sidebearing(a[0], a[1], a[2], a[3]);
        return true;
    case kDiv:
        if (!need(2)) return true;
        a[n() - 2] = std::fabs(a[n() - 1]) < kDivisorFloor
                         ? 0.0f
                         : finite(double(a[n() - 2]) / double(a[n() - 1]));
        n()--;
        // The quotient has to stay as an operand of the next operator, so the stack must not be
        // cleared here.
        return false;
    case kCallOtherSubr: {
        if (!need(2)) return true;
        int32_t other = dpCharStringToInt(a[n() - 1]);
        // Removes the routine number and the argument count. With 5 1 3 on the stack only the 5
        // remains, pop has nothing left to move, and a following callsubr calls subroutine 5.
        n() -= 2;  // the arguments stay for pop
        // Starts a flex: the next seven moves, one to a reference point and six to curve points,
        // are swallowed by t1Move.
        if (other == 1) e_->flex = 7;
        return false;
    }
    case kPop: return false;
    case kSetCurrentPoint: need(2); return true;
    default: return false;
    }
}

void Interpreter::arithmetic(int op) {
    float* a = s();
    // A reference to the live count, so changing k pops the stack, and need or clear shows up in k
    // at once.
    int32_t& k = n();
    // Replaces the two topmost values with one result. The result is computed before the call, so
    // both operands are read before the lower one is overwritten.
    auto binary = [&](double v) {
        a[k - 2] = finite(v);
        k--;
    };
    switch (op) {
    case kAnd:
        if (need(2)) binary(a[k - 2] != 0 && a[k - 1] != 0 ? 1 : 0);
        break;
    case kOr:
        if (need(2)) binary(a[k - 2] != 0 || a[k - 1] != 0 ? 1 : 0);
        break;
    case kNot:
        if (need(1)) a[k - 1] = a[k - 1] == 0 ? 1.0f : 0.0f;
        break;
    case kAbs:
        if (need(1)) a[k - 1] = std::fabs(a[k - 1]);
        break;
    case kAdd:
        if (need(2)) binary(double(a[k - 2]) + a[k - 1]);
        break;
    case kSub:
        if (need(2)) binary(double(a[k - 2]) - a[k - 1]);
        break;
    case kDiv:
        if (need(2))
            binary(std::fabs(a[k - 1]) < kDivisorFloor ? 0.0 : double(a[k - 2]) / a[k - 1]);
        break;
    case kNeg:
        if (need(1)) a[k - 1] = -a[k - 1];
        break;
    case kEq:
        if (need(2)) binary(a[k - 2] == a[k - 1] ? 1 : 0);
        break;
    case kDrop:
        if (need(1)) k--;
        break;
    case kPut:
        if (need(2)) k -= 2;  // no transient array is kept
        break;
    case kGet:
        if (need(1)) k--;
        break;
    case kStore:
        if (need(4)) k -= 4;
        break;
    case kLoad:
        if (need(3)) k -= 3;
        break;
    case kIfElse:
        if (need(4)) {
            // Picks the first of the two lower values when the third is not greater than the
            // fourth. With 7 8 1 2 on the stack, 1 <= 2 leaves 7.
            a[k - 4] = a[k - 2] <= a[k - 1] ? a[k - 4] : a[k - 3];
            k -= 3;
        }
        break;
    case kRandom:
        if (k <= kPushLimit) push(1);
        break;
    case kMul:
        if (need(2)) binary(double(a[k - 2]) * a[k - 1]);
        break;
    case kSqrt:
        if (need(1)) a[k - 1] = a[k - 1] > 0 ? std::sqrt(a[k - 1]) : 0.0f;
        break;
    case kDup:
        if (need(1) && k <= kPushLimit) push(a[k - 1]);
        break;
    case kExch:
        if (need(2)) std::swap(a[k - 2], a[k - 1]);
        break;
    case kIndex:
        if (need(1)) {
            // A negative index counts as 0, which copies the element just below the index. With 10
            // 20 30 1 on the stack, i is 1 and the 1 is replaced by 20. An index reaching below
            // the bottom clears the stack.
            int32_t i = std::max(dpCharStringToInt(a[k - 1]), 0);
            if (i < k - 1)
                a[k - 1] = a[k - 2 - i];
            else
                clear();
        }
        break;
    case kRoll:
        if (need(2)) {
            int32_t count = dpCharStringToInt(a[k - 2]);
            int64_t shift = dpCharStringToInt(a[k - 1]);
            k -= 2;
            if (count < 0 || count > k) {
                clear();
            } else if (count > 0) {
                // Positive shifts move elements toward the top.
                int64_t r = ((shift % count) + count) % count;
                std::rotate(a + k - count, a + k - r, a + k);
            }
        }
        break;
    default: break;  // unlisted operators do nothing
    }
}

bool Interpreter::type2Op(int op, const uint8_t* p, size_t len, size_t* at) {
    float* a = s();
    // A snapshot taken after type2Width has removed a width, so the odd and even tests below see
    // only the operator's own operands. It does not follow later changes of the count.
    int32_t k = n();
    switch (op) {
    case 1:   // hstem
    case 18:  // hstemhm
    case 3:   // vstem
    case 23:  // vstemhm
        if (!need(2)) return true;
        if (op == 1 || op == 18)
            addStems(e_->stems.h, &e_->stems.hCount, a, k);
        else
            addStems(e_->stems.v, &e_->stems.vCount, a, k);
        // Counts the declared stems even when the stem store is full, because the length of a
        // later mask depends on this number and not on what was stored.
        e_->stemCount += k / 2;
        return true;
    case 19:                     // hintmask
    case 20: {                   // cntrmask
        e_->stemCount += k / 2;  // implicit vstems
        // The mask has one bit per stem, rounded up to whole bytes: 5 stems take 1 byte, 9 take 2,
        // and at least one is skipped. A wrong length would make run read mask bytes as operators.
        size_t bytes = std::max<size_t>(1, (size_t(std::max(e_->stemCount, 0)) + 7) / 8);
        *at = len - *at < bytes ? len : *at + bytes;
        return true;
    }
    case 21:  // rmoveto
        if (need(2)) move(a[0], a[1]);
        return true;
    case 22:  // hmoveto
        if (need(1)) move(a[0], 0);
        return true;
    case 4:  // vmoveto
        if (need(1)) move(0, a[0]);
        return true;
    case 5:  // rlineto
        if (need(2))
            for (int32_t i = 0; i + 1 < k; i += 2) line(a[i], a[i + 1]);
        return true;
    case 6:  // hlineto
    case 7:  // vlineto
        if (need(1)) {
            bool horizontal = op == 6;
            // The direction alternates with each operand: 10 20 30 with hlineto goes right 10, up
            // 20, right 30.
            for (int32_t i = 0; i < k; i++, horizontal = !horizontal)
                horizontal ? line(a[i], 0) : line(0, a[i]);
        }
        return true;
    case 8:  // rrcurveto
        if (need(6))
            for (int32_t i = 0; i + 5 < k; i += 6)
                curve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
        return true;
    case 27:  // hhcurveto
    case 26:  // vvcurveto
        if (need(4)) {
            int32_t i = 0;
            float first = 0;
            // An odd operand in front is the cross-axis start of the first curve only; the loop
            // resets it to 0 for the curves after it.
            if (k & 1) first = a[i++];
            for (; i + 3 < k; i += 4, first = 0) {
                if (op == 27)
                    curve(a[i], first, a[i + 1], a[i + 2], a[i + 3], 0);
                else
                    curve(first, a[i], a[i + 1], a[i + 2], 0, a[i + 3]);
            }
        }
        return true;
    case 31:  // hvcurveto
    case 30:  // vhcurveto
        if (need(4)) {
            bool horizontal = op == 31;
            for (int32_t i = 0; i + 3 < k; i += 4, horizontal = !horizontal) {
                // A single operand left after the last group of four bends the end of that curve
                // off its axis. With 9 operands the second curve starts at i = 4, where k - i is
                // 5, and a[8] is used.
                float last = k - i == 5 ? a[i + 4] : 0;
                if (horizontal)
                    curve(a[i], 0, a[i + 1], a[i + 2], last, a[i + 3]);
                else
                    curve(0, a[i], a[i + 1], a[i + 2], a[i + 3], last);
            }
        }
        return true;
    case 24:  // rcurveline
        if (need(8)) {
            int32_t i = 0;
            // The last two operands are held back for the line: 14 operands give curves at 0 and 6
            // and a line from a[12] and a[13].
            for (; i + 6 <= k - 2; i += 6)
                curve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
            if (i + 1 < k) line(a[i], a[i + 1]);
        }
        return true;
    case 25:  // rlinecurve
        if (need(8)) {
            int32_t i = 0;
            // The last six operands are held back for the curve: 10 operands give lines at 0 and 2
            // and a curve from a[4] on.
            for (; i + 2 <= k - 6; i += 2) line(a[i], a[i + 1]);
            if (i + 5 < k) curve(a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
        }
        return true;
    // The flex operators draw one straight line to the end point instead of their two curves, so
    // only the sums of the deltas matter. The thirteenth operand of flex, its depth, is not used.
    case kFlex:
        if (need(13))
            line(finite(double(a[0]) + a[2] + a[4] + a[6] + a[8] + a[10]),
                 finite(double(a[1]) + a[3] + a[5] + a[7] + a[9] + a[11]));
        return true;
    case kHFlex:
        // a[2] is the only vertical delta and the second curve takes it back, so the end is level
        // with the start.
        if (need(7)) line(finite(double(a[0]) + a[1] + a[3] + a[4] + a[5] + a[6]), 0, false);
        return true;
    case kHFlex1:
        if (need(9)) line(finite(double(a[0]) + a[2] + a[4] + a[5] + a[6] + a[8]), 0, false);
        return true;
    case kFlex1:
        if (need(11)) {
            double dx = double(a[0]) + a[2] + a[4] + a[6] + a[8];
            double dy = double(a[1]) + a[3] + a[5] + a[7] + a[9];
            // The last operand extends the longer direction, and the other coordinate returns to
            // its start. Sums of 100 and 10 with a last operand of 20 give the line (120, 0).
            if (std::fabs(dx) > std::fabs(dy))
                line(finite(dx + a[10]), 0);
            else
                line(0, finite(dy + a[10]));
        }
        return true;
    case 10:  // callsubr: what the subroutine leaves stays for the caller
        type2CallSubr(false);
        return false;
    case 29:  // callgsubr
        if (k > 0) type2CallSubr(true);
        return false;
    case 11: return false;  // return
    case 14:                // endchar: four operands left make an accented glyph
        endChar();
        return false;
    case 16: return true;  // blend
    default: arithmetic(op); return false;
    }
}

// Reads a body byte by byte: numbers are pushed, operators are dispatched by the kind of program,
// and the stack is cleared when the operator asks for it. Subroutine calls come back in here
// through callBody.
void Interpreter::run(const uint8_t* p, size_t len) {
    size_t at = 0;
    while (at < len && !e_->overLimit) {
        // The count lives in the shared record and covers numbers and operators of all nested
        // bodies, so short subroutines that call each other many times still reach the limit.
        if (++e_->steps > DP_CHARSTRING_MAX_STEPS) {
            e_->overLimit = 1;
            return;
        }
        uint32_t b = p[at++];
        if (b >= 32 || b == 28) {
            // A number; one cut off by the end of the bytes is dropped.
            float v;
            if (b == 28) {
                if (len - at < 2) return;
                v = float(int16_t(uint16_t(p[at] << 8 | p[at + 1])));
                at += 2;
            } else if (b <= 246) {
                v = float(int32_t(b) - 139);
            } else if (b <= 254) {
                if (at >= len) return;
                // Both two-byte ranges share one formula and differ in sign: 247 0 gives 108, 250
                // 255 gives 1131, and 251 0 gives -108. They continue where the single-byte range
                // of -107 to 107 ends.
                int32_t w = (int32_t(b) - (b <= 250 ? 247 : 251)) * 256 + p[at++] + 108;
                v = float(b <= 250 ? w : -w);
            } else {
                if (len - at < 4) return;
                auto i = int32_t(uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 |
                                 uint32_t(p[at + 2]) << 8 | p[at + 3]);
                at += 4;
                // The same four bytes are a whole number in Type 1 but 16.16 fixed point in Type
                // 2, where 00 01 80 00 is 1.5.
                v = e_->kind == DP_RAW_TYPE1 ? float(i) : float(double(i) / 65536.0);
            }
            push(v);
            continue;
        }
        int op = int(b);
        if (b == 12) {
            if (at >= len) return;
            op = kEscape + p[at++];
        }
        bool clears;
        if (e_->kind == DP_RAW_TYPE1) {
            clears = type1Op(op);
        } else {
            // Calls and returns do not settle the width, because the operands on the stack then
            // belong to an operator that is still to come.
            if (e_->widthPending && op != 10 && op != 11 && op != 29) type2Width(op);
            clears = type2Op(op, p, len, &at);
        }
        if (clears) clear();
    }
}

}  // namespace

DPSTRING* dpCharStringAsString(const DPObj* value) {
    // The flag is masked off so that executable strings are accepted as well as literal ones.
    return value && (value->type & ~DP_EXEC) == DP_STRING ? value->u.str : nullptr;
}

DPArray* dpCharStringArray(DPDict* dict, const char* key) {
    DPObj* v = dict ? dpDictValue(dict, key) : nullptr;
    return v && dpTypeIsArray(v->type) ? v->u.array : nullptr;
}

// Leaves `out` untouched when the entry is missing or not a number, so callers set their default
// first, as the decryption does with 4 for lenIV.
bool dpCharStringNumber(DPDict* dict, const char* key, double* out) {
    DPObj* v = dict ? dpDictValue(dict, key) : nullptr;
    if (!v || (v->type != DP_INT && v->type != DP_REAL)) return false;
    *out = v->type == DP_INT ? double(v->u.i) : double(v->u.r);
    return true;
}

int32_t dpCharStringToInt(double value) {
    // Only NaN differs from itself. The range tests below are needed because converting an
    // out-of-range floating value to an integer is undefined in C++. Values in range are cut
    // toward zero, so -1.9 becomes -1.
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(value);
}

// Must come before the first run with a record. It resets the record but not the font path, whose
// segments and accumulated advance carry over from earlier glyphs. Without a raw font the program
// is read as Type 1.
void dpCharStringExecInit(DPCharStringExec* exec, DPDOC* doc, DPVisObj* text, RawFontStruct* raw,
                          DPDict* privateDict, DPFontPath* fp) {
    if (!exec) return;
    memset(exec, 0, sizeof *exec);
    exec->doc = doc;
    exec->text = text;
    exec->raw = raw;
    exec->privateDict = privateDict;
    exec->fp = fp;
    exec->kind = raw ? int32_t(raw->kind) : int32_t(DP_RAW_TYPE1);
    // Starts high so that the first point below it becomes the minimum, while yMax starts at the
    // zero left by memset.
    exec->bounds.yMin = 1200;
    exec->firstMove = 1;
    exec->widthPending = 1;
}

// Lets a caller build the path object from the segments collected so far without an endchar
// operator.
void dpCharStringEndChar(DPCharStringExec* exec) {
    if (exec && exec->fp) Interpreter(exec).endChar();
}

void dpCharStringRun(DPCharStringExec* exec, const uint8_t* bytes, size_t length) {
    if (!exec || !exec->fp || !bytes) return;
    Interpreter(exec).run(bytes, length);
}

// Returns a new buffer that the caller releases with free, without the leading lenIV bytes. A
// string shorter than that gives none.
uint8_t* dpType1DecryptCharString(const DPSTRING* string, DPDict* privateDict, size_t* length) {
    if (length) *length = 0;
    if (!string) return nullptr;
    double lenIV = 4;
    dpCharStringNumber(privateDict, "lenIV", &lenIV);
    int32_t skip = dpCharStringToInt(lenIV);
    size_t n = size_t(string->length);
    if (skip >= 0 && n < size_t(skip)) return nullptr;
    size_t outLength = skip < 0 ? n : n - size_t(skip);
    auto* out = static_cast<uint8_t*>(
        kvnMalloc(std::max<size_t>(outLength, 1), "decrypted charstring proc"));
    if (!out) return nullptr;
    if (skip < 0) {
        // lenIV -1: the charstrings are not encrypted.
        if (n) memcpy(out, string->bytes, n);
    } else {
        uint16_t r = 4330;
        for (size_t i = 0; i < n; i++) {
            uint8_t c = string->bytes[i];
            uint8_t plain = uint8_t(c ^ (r >> 8));
            // The key is fed by the encrypted byte, so the skipped leading bytes must pass through
            // here too or the rest would decrypt wrongly. The unsigned factors make the product
            // wrap instead of overflowing a signed int. With the starting key 4330 the first byte
            // is combined with 16, its high byte.
            r = uint16_t((c + r) * 52845u + 22719u);
            if (i >= size_t(skip)) out[i - size_t(skip)] = plain;
        }
    }
    if (length) *length = outLength;
    return out;
}

// Turns an empty string away first, so with a lenIV of 0 or less it gives none here, where
// dpType1DecryptCharString would return a buffer of length 0.
uint8_t* dpType1GetDecryptedCharString(const DPSTRING* string, DPDict* privateDict,
                                       size_t* length) {
    if (length) *length = 0;
    if (!string || string->length == 0) return nullptr;
    return dpType1DecryptCharString(string, privateDict, length);
}
