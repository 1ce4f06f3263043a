// The parse context: stacks, marking state and the cm operator.
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "global/text/utils_path.h"
#include "tests/dpd/dptest.h"

using ParseTest = DpTest;

TEST_F(ParseTest, StartValues) {
    EXPECT_EQ(ctx->doc, &doc);
    EXPECT_EQ(ctx->arena, doc.arena);
    EXPECT_EQ(ctx->opCapacity, DP_OPSTACK_START);
    // Index fields use -1 for "none", so 0 is already a valid first position.
    EXPECT_EQ(ctx->cmapCursor, -1);
    EXPECT_EQ(ctx->extGStateTop, -1);
    EXPECT_EQ(dpParseContextOpCount(ctx), 0);
    EXPECT_EQ(dpParseContextCurrentContainer(ctx), nullptr);
    EXPECT_EQ(dpParseContextCreate(nullptr, nullptr, doc.arena), nullptr);

    KVNChain* other = kvnChainCreate(64);
    // Setting an arena returns the one it replaces, so that a caller can put it back.
    EXPECT_EQ(dpParseContextSetArena(ctx, other), doc.arena);
    EXPECT_EQ(dpParseContextGetArena(ctx), other);
    // The document's arena goes back before the other is destroyed, or the context would keep
    // pointing at freed memory.
    dpParseContextSetArena(ctx, doc.arena);
    kvnChainDestroy(other);
}

TEST_F(ParseTest, OperandStackGrows) {
    for (int i = 0; i < 1025; i++) Push(Int(i));
    // Capacity doubles when the stack is full, and the entry after the 1024th brings it to 2048.
    EXPECT_EQ(ctx->opCapacity, 2048);
    EXPECT_EQ(dpParseContextOpCount(ctx), 1025);
    // Depth counts from the top: 0 is the newest entry, 1024 the oldest of 1025. Depth 1025 lies
    // below the bottom and gives null with an error.
    EXPECT_EQ(dpParseContextPeek(ctx, 0)->u.i, 1024);
    EXPECT_EQ(dpParseContextPeek(ctx, 1024)->u.i, 0);
    EXPECT_EQ(dpParseContextPeek(ctx, 1025), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Stack peek");

    // Pushing a cell of the stack itself while it grows.
    dpParseContextClearOps(ctx);
    for (int i = 0; i < 1023; i++) Push(Int(i));
    Push(*dpParseContextPeek(ctx, 0));
    Push(*dpParseContextPeek(ctx, 0));
    EXPECT_EQ(dpParseContextPeek(ctx, 0)->u.i, 1022);
}

// A stack that grew is given back only once it holds little, and keeps what
// it holds.
TEST_F(ParseTest, TrimGivesBackAGrownStack) {
    for (int i = 0; i < 5000; i++) Push(Int(i));
    dpParseContextTrimOps(ctx);  // full: stays
    // Doubling passes 4096, which is too small for 5000 entries, and stops at 8192.
    EXPECT_EQ(ctx->opCapacity, 8192);
    while (dpParseContextOpCount(ctx) > DP_OPSTACK_START / 2 + 1) dpParseContextPop(ctx);
    dpParseContextTrimOps(ctx);  // one more than half the start size: stays
    EXPECT_EQ(ctx->opCapacity, 8192);
    // This pop brings the count to exactly half the start size, the largest count at which
    // trimming gives storage back.
    dpParseContextPop(ctx);
    dpParseContextTrimOps(ctx);
    EXPECT_EQ(ctx->opCapacity, DP_OPSTACK_START);
    ASSERT_EQ(dpParseContextOpCount(ctx), DP_OPSTACK_START / 2);
    // The first pushed values 0, 1, 2 and so on must survive the move to the smaller storage at
    // their old depths.
    EXPECT_EQ(dpParseContextPeek(ctx, 0)->u.i, DP_OPSTACK_START / 2 - 1);
    EXPECT_EQ(dpParseContextPeek(ctx, DP_OPSTACK_START / 2 - 1)->u.i, 0);
    // Pushing past the reduced capacity shows that the recorded size matches the storage actually
    // kept.
    for (int i = 0; i < 2000; i++) Push(Int(i));  // and grows again
    EXPECT_EQ(dpParseContextPeek(ctx, 0)->u.i, 1999);
}

TEST_F(ParseTest, EmptyOperandStack) {
    EXPECT_EQ(dpParseContextPeek(ctx, 0), nullptr);
    // Peeking at the top of an empty stack is an ordinary question and sets no error, whereas
    // popping it is an underflow.
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpParseContextPop(ctx), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_STREQ(kvnErrorText(), "Operand stack");
}

TEST_F(ParseTest, FixedStacksOverflow) {
    DPObj v = Int(1);
    DPDict* d = dpDictCreate(&doc);
    struct Row {
        const char* message;
        int limit;
        // One signature for the three pushes lets a single loop test them; each lambda ignores the
        // argument its stack does not take.
        int (*push)(DPParseContext*, DPObj*, DPDict*);
    };
    const Row rows[] = {
        {"Exec Stack", DP_EXECSTACK_MAX,
         [](DPParseContext* c, DPObj* o, DPDict*) { return dpParseContextExecPush(c, o); }},
        {"Dict Stack", DP_DICTSTACK_MAX,
         [](DPParseContext* c, DPObj*, DPDict* dict) { return dpParseContextDictPush(c, dict); }},
        {"Tag Stack", DP_TAGSTACK_MAX,
         [](DPParseContext* c, DPObj* o, DPDict*) { return dpParseContextTagPush(c, o); }},
    };
    for (const Row& row : rows) {
        for (int i = 0; i < row.limit; i++) {
            kvnErrorClear();
            row.push(ctx, &v, d);
            // While a stack fills, only an overflow counts as failure; the push's return value is
            // not looked at.
            ASSERT_NE(kvnErrorCode(), KVN_ERR_STACK_OVERFLOW) << row.message << " " << i;
        }
        EXPECT_EQ(row.push(ctx, &v, d), KVN_ERR_STACK_OVERFLOW) << row.message;
        EXPECT_STREQ(kvnErrorText(), row.message);
    }
    // A refused push must leave the top index alone, at the last valid cell.
    EXPECT_EQ(ctx->execTop, DP_EXECSTACK_MAX - 1);
    EXPECT_EQ(ctx->dictTop, DP_DICTSTACK_MAX - 1);
    EXPECT_EQ(ctx->tagTop, DP_TAGSTACK_MAX - 1);

    // The lighter reset empties the execution stack but keeps the dictionaries, so names stay
    // resolvable; the full reset then drops those too.
    dpParseContextResetStacks(ctx);
    EXPECT_EQ(ctx->dictTop, DP_DICTSTACK_MAX - 1);
    EXPECT_EQ(ctx->execTop, -1);
    dpParseContextReset(ctx);
    EXPECT_EQ(ctx->dictTop, -1);

    struct Empty {
        const char* message;
        bool (*pop)(DPParseContext*);
    };
    // The messages are compared exactly: underflow says "Exec stack" with a small s, where
    // overflow says "Exec Stack".
    const Empty empties[] = {
        {"Exec stack", [](DPParseContext* c) { return dpParseContextExecPop(c) == nullptr; }},
        {"Dict stack", [](DPParseContext* c) { return dpParseContextDictPop(c) == nullptr; }},
        {"Tag stack", [](DPParseContext* c) { return dpParseContextTagPop(c) == nullptr; }},
        {"Dict Stack peek", [](DPParseContext* c) { return dpParseContextDictPeek(c, 0) == nullptr; }},
    };
    for (const Empty& e : empties) {
        kvnErrorClear();
        EXPECT_TRUE(e.pop(ctx)) << e.message;
        EXPECT_STREQ(kvnErrorText(), e.message);
    }
}

TEST_F(ParseTest, ResetKeepsLevels) {
    ctx->arrayLevel = 2;
    ctx->dictLevel = 1;
    ctx->procDepth = 3;
    Push(Int(1));
    // The full reset clears the operands and the procedure depth but not the array and dictionary
    // levels, so a caller that needs those at zero must clear them separately.
    dpParseContextReset(ctx);
    EXPECT_EQ(dpParseContextOpCount(ctx), 0);
    EXPECT_EQ(ctx->procDepth, 0);
    EXPECT_EQ(ctx->arrayLevel, 2);
    EXPECT_EQ(ctx->dictLevel, 1);
}

TEST_F(ParseTest, LookupAndCurrentStream) {
    DPDict* lower = dpDictCreate(&doc);
    DPDict* upper = dpDictCreate(&doc);
    Put(lower, "W", Int(1));
    Put(lower, "V", Int(2));
    Put(upper, "W", Int(3));
    dpParseContextDictPush(ctx, lower);
    dpParseContextDictPush(ctx, upper);
    // The search runs from the top dictionary down: "W" is found in upper as 3, which hides the 1
    // in lower, while "V" falls through to lower.
    EXPECT_EQ(dpParseContextLookup(ctx, dpNameCreate("W"))->u.i, 3);
    EXPECT_EQ(dpParseContextLookup(ctx, dpNameCreate("V"))->u.i, 2);
    EXPECT_EQ(dpParseContextLookup(ctx, dpNameCreate("X")), nullptr);
    EXPECT_EQ(dpParseContextDictPeek(ctx, 1), lower);

    DPStream s1{}, s2{};
    DPObj a = Of(DP_STREAM, &s1), b = Of(DP_STREAM, &s2), stop = Of(DP_STOP);
    EXPECT_EQ(dpParseContextCurrentStream(ctx), nullptr);
    dpParseContextExecPush(ctx, &a);
    dpParseContextExecPush(ctx, &b);
    dpParseContextExecPush(ctx, &stop);
    // The stop mark on top is passed over, and the nearest stream below it is s2, not s1.
    EXPECT_EQ(dpParseContextCurrentStream(ctx), &s2);
}

TEST_F(ParseTest, LockState) {
    DPDict* ocg = dpDictCreate(&doc);
    Put(ocg, "Is_OCG", Of(DP_OPERATOR));
    DPDict* props = dpDictCreate(&doc);
    struct Row {
        const char* what;
        std::vector<DPObj> tags;  // bottom to top
        int locked;
        int answer;  // index of the answering tag, -1 none, -2 the shared null
    };
    // A lock anywhere on the stack sets locked. The answer is sought from the top down, passing
    // over locks and redactions: P under Redact gives P, at index 0. A dictionary with Is_OCG ends
    // the search with no answer, even with P below it, while a plain property list answers for
    // itself.
    const Row rows[] = {
        {"no tags", {}, 0, -2},
        {"lock under a span", {Name("VanduLock"), Name("Span")}, 1, 1},
        {"span under a lock", {Name("Span"), Name("VanduLock")}, 1, 0},
        {"lock and redaction only", {Name("VanduLock"), Name("Redact")}, 1, -1},
        {"redaction passed over", {Name("P"), Name("Redact")}, 0, 0},
        {"optional content", {Name("P"), Dict(ocg)}, 0, -1},
        {"property list", {Dict(props)}, 0, 0},
    };
    for (const Row& row : rows) {
        dpParseContextReset(ctx);
        for (const DPObj& t : row.tags) {
            // Tags are written straight into the stack, so each row holds exactly the listed
            // values, without whatever a push may do besides.
            ctx->tagStack[++ctx->tagTop] = t;
        }
        // Starting both at 9, which is no expected result, shows that the call writes them even
        // when the answer is 0.
        int locked = 9, second = 9;
        DPObj* answer = dpParseContextGetLockState(ctx, &locked, &second);
        EXPECT_EQ(locked, row.locked) << row.what;
        EXPECT_EQ(second, 0) << row.what;
        // An empty stack answers with the shared null record, but a stack whose tags give no
        // answer returns a null pointer; callers have to tell the two apart.
        if (row.answer == -2)
            EXPECT_EQ(answer, dpObjNull()) << row.what;
        else if (row.answer == -1)
            EXPECT_EQ(answer, nullptr) << row.what;
        else
            EXPECT_EQ(answer, &ctx->tagStack[row.answer]) << row.what;
    }
}

TEST_F(ParseTest, MarkingSnapshot) {
    // The test uses only the address of this integer, to recognize the pointer when it comes back.
    int snapshot = 0;
    dpParseContextRestoreMarking(ctx, &snapshot, 4);
    int32_t index = 0;
    EXPECT_EQ(dpParseContextSaveMarking(ctx, &index), &snapshot);
    EXPECT_EQ(index, 4);
    ctx->containers[++ctx->containerTop] = reinterpret_cast<DPVisObj*>(&snapshot);
    EXPECT_EQ(dpParseContextCurrentContainer(ctx), reinterpret_cast<DPVisObj*>(&snapshot));
    // Resetting the marking state drops the snapshot, sets its index to -1 and empties the
    // container stack in one step.
    dpParseContextResetMarking(ctx);
    EXPECT_EQ(dpParseContextSaveMarking(ctx, &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(dpParseContextCurrentContainer(ctx), nullptr);
}

TEST_F(ParseTest, PopMatrix) {
    // Operands fill the matrix in the order they were pushed: the first is a, the third c and the
    // last f. The one real among integers shows that both kinds are accepted.
    for (DPObj v : {Int(1), Int(2), Real(3.5f), Int(4), Int(5), Int(6)}) Push(v);
    DPMatrix m{};
    ASSERT_EQ(dpParseContextPopMatrix(ctx, &m), 0);
    EXPECT_FLOAT_EQ(m.a, 1);
    EXPECT_FLOAT_EQ(m.c, 3.5f);
    EXPECT_FLOAT_EQ(m.f, 6);

    for (DPObj v : {Int(1), Int(2), Int(3), Int(4), Int(5)}) Push(v);
    EXPECT_EQ(dpParseContextPopMatrix(ctx, &m), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_STREQ(kvnErrorText(), "Operand stack");
    // On underflow the operands present stay on the stack, and the next case relies on these five.
    EXPECT_EQ(dpParseContextOpCount(ctx), 5);

    // The sixth operand makes the count sufficient, so the failure now comes from its type.
    Push(Name("x"));
    // Cleared because the earlier success left a = 1, which would hide a partly written result; a
    // must still be 0 after the failure.
    m = DPMatrix{};
    EXPECT_EQ(dpParseContextPopMatrix(ctx, &m), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Cannot convert to real");
    EXPECT_FLOAT_EQ(m.a, 0);
}

TEST_F(ParseTest, ConcatMatrix) {
    DPPage page{};
    struct Row {
        float a, b, c, d, e, f;
        float width;
        DPMatrix ctm;
    };
    // The line width follows the matrix: 3 stays 3 for an x scale of 1, drops to 1.5 for 0.5, and
    // is unchanged by the quarter turn. The y scale of 2 in the first two rows does not widen it.
    const Row rows[] = {
        {1, 0, 0, 2, 0, 0, 3, {1, 0, 0, 2, 0, 0}},
        {0.5f, 0, 0, 2, 0, 0, 1.5f, {0.5f, 0, 0, 2, 0, 0}},
        {0, 1, -1, 0, 10, 20, 3, {0, 1, -1, 0, 10, 20}},
    };
    for (const Row& row : rows) {
        // Concatenation multiplies into the current state, so each row must start again from the
        // identity and a width of 3.
        page.gstate.lineWidth = 3;
        page.gstate.ctm = DPMatrix{1, 0, 0, 1, 0, 0};
        page.gstate.textRenderMatrix = DPMatrix{1, 0, 0, 1, 0, 0};
        ctx->page = &page;
        for (float x : {row.a, row.b, row.c, row.d, row.e, row.f}) Push(Real(x));
        ASSERT_EQ(dpfConcatMatrix(ctx), 0);
        EXPECT_FLOAT_EQ(page.gstate.lineWidth, row.width);
        const DPMatrix& m = page.gstate.ctm;
        EXPECT_FLOAT_EQ(m.a, row.ctm.a);
        EXPECT_FLOAT_EQ(m.b, row.ctm.b);
        EXPECT_FLOAT_EQ(m.c, row.ctm.c);
        EXPECT_FLOAT_EQ(m.d, row.ctm.d);
        EXPECT_FLOAT_EQ(m.e, row.ctm.e);
        EXPECT_FLOAT_EQ(m.f, row.ctm.f);
        EXPECT_FLOAT_EQ(page.gstate.textRenderMatrix.e, row.ctm.e);
    }

    // M x CTM: the new matrix applies before the current one.
    page.gstate.ctm = DPMatrix{2, 0, 0, 2, 100, 0};
    for (float x : {1.f, 0.f, 0.f, 1.f, 5.f, 0.f}) Push(Real(x));
    ASSERT_EQ(dpfConcatMatrix(ctx), 0);
    // The shift of 5 is scaled by the current matrix before its own shift is added: 5 * 2 + 100 =
    // 110. The opposite order would give 105.
    EXPECT_FLOAT_EQ(page.gstate.ctm.e, 110);

    // Without a page the operands stay.
    ctx->page = nullptr;
    for (int i = 0; i < 6; i++) Push(Int(1));
    // A missing page is not an error here: the call answers 0, so the operand count is the only
    // sign that nothing was done.
    EXPECT_EQ(dpfConcatMatrix(ctx), 0);
    EXPECT_EQ(dpParseContextOpCount(ctx), 6);
}

TEST_F(ParseTest, CompareFloatsSorts) {
    float values[] = {3, -1, 2.5f, 0, 2.5f};
    // The values include a repeated 2.5 and neighbours less than 1 apart: a comparison that cut
    // the difference to an integer would take 2.5 and 3 as equal.
    shell_sort(values, 5, sizeof(float), compareFloatsCB);
    EXPECT_EQ(std::vector<float>(values, values + 5), (std::vector<float>{-1, 0, 2.5f, 2.5f, 3}));
}
