// Arrays and the array operators.
#include <vector>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "tests/dpd/dptest.h"

using ArrayTest = DpTest;

namespace {

// The integers of an array value, -1 for any other element.
std::vector<int> Ints(const DPObj* v) {
    // A value that holds no array leaves `a` null, and the loop then ends before its first step,
    // so the answer is an empty list.
    std::vector<int> out;
    // A procedure passes here as well as an array: BracketOperators reads the body of `{ 2 }`
    // through this helper.
    DPArray* a = dpObjGetArray(v);
    for (int32_t i = 0; a && i < a->count; i++)
        out.push_back(a->vector[i].type == DP_INT ? a->vector[i].u.i : -1);
    return out;
}

}  // namespace

TEST_F(ArrayTest, AppendGrowth) {
    DPArray* a = dpArrayCreate(&doc, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->arena, doc.arena);
    // The capacity is noted after each append, so the list shows at which append the vector grew.
    std::vector<int32_t> capacities;
    for (int i = 0; i < 5; i++) {
        DPObj v = Int(i);
        ASSERT_EQ(dpArrayAppend(a, &v), 0);
        capacities.push_back(a->capacity);
    }
    // The first append makes room for 4 elements. The fifth finds 4 of 4 in use and takes the
    // capacity to 8.
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 4, 4, 4, 8}));
    DPObj av = Arr(a);
    EXPECT_EQ(Ints(&av), (std::vector<int>{0, 1, 2, 3, 4}));

    // A heap-held array grows the same way.
    DPArray* h = dpArrayCreateInArena(&doc, 2, nullptr);
    ASSERT_NE(h, nullptr);
    // An array created with a count starts with that many null elements, not with an empty vector
    // of that capacity.
    EXPECT_EQ(h->vector[1].type, DP_NULL);
    for (int i = 0; i < 9; i++) {
        DPObj v = Int(i);
        ASSERT_EQ(dpArrayAppend(h, &v), 0);
    }
    // The 2 nulls from creation come first and the 9 appended integers follow them, which makes
    // 11.
    EXPECT_EQ(h->count, 11);
    // Without an arena the test owns both blocks. The vector goes first, because its address is
    // read from `h`.
    free(h->vector);
    free(h);
}

TEST_F(ArrayTest, SetGetDelete) {
    DPArray* a = dpArrayCreate(&doc, 0);
    for (int i : {10, 20, 30}) {
        DPObj v = Int(i);
        dpArrayAppend(a, &v);
    }
    // Index at the count but below the capacity: stored, count unchanged.
    DPObj v = Int(99);
    EXPECT_EQ(dpArraySetObj(a, 3, &v), 0);
    EXPECT_EQ(a->count, 3);
    EXPECT_EQ(a->vector[3].u.i, 99);
    // Three appends gave a capacity of 4, so slot 3 is the last that can be stored to and 4 is the
    // first refused.
    EXPECT_EQ(dpArraySetObj(a, 4, &v), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "Array index '4'");

    EXPECT_EQ(dpArrayGetObj(a, 1)->u.i, 20);
    // Reading is bounded by the count, not the capacity: slot 3 holds 99 by now, but the count is
    // still 3.
    EXPECT_EQ(dpArrayGetObj(a, 3), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    DPObj av = Arr(a);
    // Cleared so that the range error checked below must come from dpObjArrayGet and not from the
    // call before it.
    kvnErrorClear();
    // Unlike dpArrayGetObj, this getter answers the shared null object, so its result can be read
    // without a check for nullptr.
    EXPECT_EQ(dpObjArrayGet(&av, 7), dpObjNull());
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    EXPECT_EQ(dpObjArrayGet(nullptr, 0)->type, DP_NULL);

    // With a count of 3 these are the indexes just outside 0..2 on either side.
    for (int index : {-1, 3}) {
        kvnErrorClear();
        EXPECT_EQ(dpArrayDelete(a, index), KVN_ERR_RANGE) << index;
        EXPECT_STREQ(kvnErrorText(), "array delete");
    }
    EXPECT_EQ(dpArrayDelete(a, 0), 0);
    // The elements after the deleted one move down. `av` refers to the same array, so it shows the
    // change without being made again.
    EXPECT_EQ(Ints(&av), (std::vector<int>{20, 30}));
    dpArrayClear(a);
    EXPECT_EQ(dpArrayLen(a), 0);
    EXPECT_EQ(dpArrayLen(nullptr), 0);
}

TEST_F(ArrayTest, LengthOfValue) {
    DPArray* a = dpArrayCreate(&doc, 3);
    DPObj av = Arr(a), i = Int(1);
    // An error is planted first, to show that a successful length call resets the error code to 0.
    KVN_ERROR(KVN_ERR_SYNTAX, "earlier");
    EXPECT_EQ(dpObjGetArrayLen(&av), 3);
    EXPECT_EQ(kvnErrorCode(), 0);
    // A length of 0 is also what an empty array gives, so the error is what tells a wrong type
    // apart.
    EXPECT_EQ(dpObjGetArrayLen(&i), 0);
    EXPECT_STREQ(kvnErrorText(), "Not an array");
}

TEST_F(ArrayTest, FindFirst) {
    DPArray* a = dpArrayCreate(&doc, 0);
    for (DPObj v : {Name("A"), Int(2), Name("B"), Int(2)}) dpArrayAppend(a, &v);
    DPObj two = Int(2), twoReal = Real(2.0f), c = Name("C");
    // The value 2 is at indexes 1 and 3, and the search stops at the first. The next line shows
    // that integer 2 and real 2.0 count as equal.
    EXPECT_EQ(dpArrayFind(a, &two), 1);
    EXPECT_EQ(dpArrayFind(a, &twoReal), 1);
    EXPECT_EQ(dpArrayFind(a, &c), -1);
    EXPECT_EQ(dpArrayFind(nullptr, &c), -1);
}

TEST_F(ArrayTest, MatrixFromArray) {
    DPArray* a = dpArrayCreate(&doc, 0);
    for (DPObj v : {Int(1), Real(0.5f), Int(0), Int(2), Int(10)}) dpArrayAppend(a, &v);
    DPMatrix m{};
    EXPECT_NE(dpMatrixFromArray(&m, a), 0);  // five numbers only
    DPObj f = Real(-3.0f);
    dpArrayAppend(a, &f);
    // The six numbers are now 1 0.5 0 2 10 -3, taken in the order a to f, so b is element 1 and f
    // is element 5.
    ASSERT_EQ(dpMatrixFromArray(&m, a), 0);
    EXPECT_FLOAT_EQ(m.b, 0.5f);
    EXPECT_FLOAT_EQ(m.f, -3.0f);
    DPObj n = Name("X");
    // The count stays at six here, so the failure comes from the type of one element and not from
    // the length.
    dpArraySetObj(a, 2, &n);
    EXPECT_EQ(dpMatrixFromArray(&m, a), KVN_ERR_TYPE_CHECK);
}

TEST_F(ArrayTest, BracketOperators) {
    // [ 1 2 3 ]
    ASSERT_EQ(dpfArrayBegin(ctx), 0);
    for (int i : {1, 2, 3}) Push(Int(i));
    // Closing gathers what lies above the mark and puts one array in the mark's place: four stack
    // entries become one.
    ASSERT_EQ(dpfArrayEnd(ctx), 0);
    ASSERT_EQ(dpParseContextOpCount(ctx), 1);
    EXPECT_EQ(Ints(dpParseContextPeek(ctx, 0)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ctx->arrayLevel, 0);

    // [ ]
    dpParseContextClearOps(ctx);
    dpfArrayBegin(ctx);
    ASSERT_EQ(dpfArrayEnd(ctx), 0);
    EXPECT_EQ(dpParseContextPeek(ctx, 0)->type, DP_ARRAY);
    EXPECT_EQ(dpParseContextPeek(ctx, 0)->u.array->count, 0);

    // [ 1 { 2 } ]
    dpParseContextClearOps(ctx);
    dpfArrayBegin(ctx);
    Push(Int(1));
    // The procedure opens inside the array, so its own end has to come first. It then leaves one
    // value, which becomes the array's second element.
    dpfProcBegin(ctx);
    EXPECT_EQ(ctx->procDepth, 1);
    Push(Int(2));
    ASSERT_EQ(dpfProcEnd(ctx), 0);
    ASSERT_EQ(dpfArrayEnd(ctx), 0);
    ASSERT_EQ(dpParseContextOpCount(ctx), 1);
    DPArray* outer = dpParseContextPeek(ctx, 0)->u.array;
    ASSERT_EQ(outer->count, 2);
    EXPECT_EQ(outer->vector[1].type, DP_PROC);
    EXPECT_EQ(outer->vector[1].u.array->cursor, 0);
    EXPECT_EQ(Ints(&outer->vector[1]), (std::vector<int>{2}));
}

TEST_F(ArrayTest, CloseWithoutMark) {
    Push(Int(5));
    Push(Int(6));
    // With no mark on the stack the close still succeeds and takes every operand down to the
    // bottom, but it leaves the underflow error set for a caller that looks.
    ASSERT_EQ(dpfArrayEnd(ctx), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_STREQ(kvnErrorText(), "Operand stack");
    ASSERT_EQ(dpParseContextOpCount(ctx), 1);
    EXPECT_EQ(Ints(dpParseContextPeek(ctx, 0)), (std::vector<int>{5, 6}));
}

TEST_F(ArrayTest, CloseWithStaleMark) {
    dpfArrayBegin(ctx);
    Push(Int(1));
    // The level is changed behind the mark's back, so the mark that is found no longer belongs to
    // the array being closed.
    ctx->arrayLevel = 3;
    EXPECT_EQ(dpfArrayEnd(ctx), KVN_ERR_UNMATCHED_MARK);
    EXPECT_STREQ(kvnErrorText(), "Expected array mark not on stack");
    // The failed close takes nothing off: the mark and the 1 are both still there.
    EXPECT_EQ(dpParseContextOpCount(ctx), 2);
}

TEST_F(ArrayTest, OtherSubrsIsSkipped) {
    Push(Name("OtherSubrs"));
    // After this name the opening bracket alone yields a finished array with one null in it. No
    // level is opened, so no closing operator follows.
    ASSERT_EQ(dpfArrayBegin(ctx), 0);
    ASSERT_EQ(dpParseContextOpCount(ctx), 2);
    DPObj* top = dpParseContextPeek(ctx, 0);
    ASSERT_EQ(top->type, DP_ARRAY);
    ASSERT_EQ(top->u.array->count, 1);
    EXPECT_EQ(top->u.array->vector[0].type, DP_NULL);
    EXPECT_EQ(ctx->arrayLevel, 0);

    // The scanned stream is read past the matching bracket, nested ones
    // counted; a stream that ends first ends the skip.
    for (const char* text : {" {a} [b [c]] ] /Next", " [ unclosed"}) {
        // The previous pass used a stream that was local to the loop body, so the context must not
        // carry on from what that pass left.
        dpParseContextReset(ctx);
        DPStream stream{};
        stream.chain = dpStringFeedCreate(dpStringCreate(nullptr, text, strlen(text)), 1);
        ASSERT_EQ(dpFeedResetChain(stream.chain), 0);
        DPObj sv = Of(DP_STREAM, &stream);
        // The stream has to be on the execution stack, since that is where the operator finds the
        // text to skip.
        ASSERT_EQ(dpParseContextExecPush(ctx, &sv), 0);
        Push(Name("OtherSubrs"));
        EXPECT_EQ(dpfArrayBegin(ctx), 0) << text;
        EXPECT_EQ(dpParseContextPeek(ctx, 0)->u.array->count, 1) << text;
        char rest[32] = {};
        int64_t n = dpFeedRead(stream.chain, rest, sizeof rest - 1);
        // The operator stands for the first bracket, so the depth starts at 1. `[b [c` raises it
        // to 3, `]]` lowers it to 1 and the next `]` ends the skip, leaving " /Next". The second
        // text never closes and is read to its end.
        EXPECT_STREQ(n > 0 ? rest : "", strstr(text, "/Next") ? " /Next" : "") << text;
        dpFeedFree(stream.chain);
    }
}

TEST_F(ArrayTest, ArrayOperator) {
    Push(Int(3));
    ASSERT_EQ(dpfArray(ctx), 0);
    DPObj* top = dpParseContextPeek(ctx, 0);
    ASSERT_EQ(top->type, DP_ARRAY);
    EXPECT_EQ(top->u.array->count, 3);
    EXPECT_EQ(top->u.array->vector[2].type, DP_NULL);

    struct Row {
        DPObj n;
        int rc;
    };
    // One row for each way a size can be refused: not an integer, below zero, and too large.
    for (const Row& row : {Row{Name("x"), KVN_ERR_TYPE_CHECK}, Row{Int(-1), KVN_ERR_RANGE},
                           Row{Int(1 << 30), KVN_ERR_LIMIT}}) {
        Push(row.n);
        EXPECT_EQ(dpfArray(ctx), row.rc);
    }
    // Drops whatever the failed rows left, so that the next call finds no operand at all.
    dpParseContextClearOps(ctx);
    EXPECT_EQ(dpfArray(ctx), KVN_ERR_STACK_UNDERFLOW);
}

TEST_F(ArrayTest, GetAndPut) {
    DPArray* a = dpArrayCreate(&doc, 2);
    DPDict* d = dpDictCreate(&doc);
    Put(d, "Key1", Int(8));

    // array 1 7 put ; array 1 get
    Push(Arr(a));
    Push(Int(1));
    Push(Int(7));
    ASSERT_EQ(dpfPut(ctx), 0);
    // The operand refers to the array and does not copy it, so the store is visible through `a`.
    EXPECT_EQ(a->vector[1].u.i, 7);
    Push(Arr(a));
    Push(Int(1));
    ASSERT_EQ(dpfGet(ctx), 0);
    EXPECT_EQ(dpParseContextPop(ctx)->u.i, 7);

    // dict /Key2 5 put ; dict /Key1 get
    Push(Dict(d));
    Push(Name("Key2"));
    Push(Int(5));
    ASSERT_EQ(dpfPut(ctx), 0);
    EXPECT_EQ(dpDictGet(d, "Key2", DP_INT)->u.i, 5);
    Push(Dict(d));
    Push(Name("Key1"));
    ASSERT_EQ(dpfGet(ctx), 0);
    EXPECT_EQ(dpParseContextPop(ctx)->u.i, 8);

    struct Row {
        DPObj container, key;
        int rc;
        const char* message;
    };
    // The array has two elements, so 2 and -1 lie just outside its range. The dictionary holds
    // Key1 and Key2, so `Key` must not match as a beginning of either.
    const Row rows[] = {
        {Dict(d), Name("Key"), KVN_ERR_NO_SUCH_OBJECT, "/Key undefined"},
        {Arr(a), Name("Key"), KVN_ERR_TYPE_CHECK, "Integer required for 'put'"},
        {Arr(a), Int(2), KVN_ERR_RANGE, "Invalid index"},
        {Arr(a), Int(-1), KVN_ERR_RANGE, "Invalid index"},
        {Dict(d), Int(0), KVN_ERR_TYPE_CHECK, "Name required for dict 'put'"},
        {Str("s"), Int(0), KVN_ERR_TYPE_CHECK, "string 'put' not implemented"},
    };
    for (const Row& row : rows) {
        dpParseContextClearOps(ctx);
        Push(row.container);
        Push(row.key);
        EXPECT_EQ(dpfGet(ctx), row.rc) << row.message;
        EXPECT_STREQ(kvnErrorText(), row.message);
    }
    dpParseContextClearOps(ctx);
    // One operand is too few, since a container and a key are needed.
    Push(Int(1));
    EXPECT_EQ(dpfGet(ctx), KVN_ERR_STACK_UNDERFLOW);
}

TEST_F(ArrayTest, TrueFalse) {
    dpfTrue(ctx);
    dpfFalse(ctx);
    // The values come off in reverse order, the false first.
    EXPECT_EQ(dpObjGetBool(dpParseContextPop(ctx)), 0);
    EXPECT_EQ(dpObjGetBool(dpParseContextPop(ctx)), 1);
}
