// Dictionaries, unique ids and the dictionary operators.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/text/utils_path.h"
#include "tests/dpd/dptest.h"

using DictTest = DpTest;

namespace {

// Runs << pairs... >> through the operators.
int RunDict(DPParseContext* ctx, const std::vector<DPObj>& operands) {
    // On success the finished dictionary is on top of the operand stack. On failure the first
    // nonzero code is returned and the stacks stay as the failing operator left them.
    int rc = dpfDictBegin(ctx);
    if (rc) return rc;
    // The operands are pushed as they are, without a scanner, so a test can pass keys of a wrong
    // type or an odd number of values.
    for (const DPObj& v : operands) dpParseContextPush(ctx, &v);
    return dpfDictEnd(ctx);
}

}  // namespace

TEST_F(DictTest, OperatorsBuildInKeyOrder) {
    ASSERT_EQ(RunDict(ctx, {Name("Z"), Int(1), Name("A"), Int(2), Name("M"), Int(3), Name("a"),
                            Int(4)}),
              0);
    ASSERT_EQ(dpParseContextOpCount(ctx), 1);
    DPDict* d = dpObjGetDict(dpParseContextPeek(ctx, 0));
    ASSERT_NE(d, nullptr);
    // The order is by byte value, whatever the order of the stores: capitals (A is 65, Z is 90)
    // come before the small a (97).
    EXPECT_EQ(Keys(d), "A M Z a");
    EXPECT_EQ(dpDictCount(d), 4);
    // A dictionary built by the operators belongs to the arena of the parse context.
    EXPECT_EQ(d->arena, ctx->arena);
    EXPECT_EQ(ctx->dictLevel, 0);
    // -1 is the top index of an empty dictionary stack: the close has popped what the opening
    // pushed.
    EXPECT_EQ(ctx->dictTop, -1);

    // A key given twice keeps the later value.
    dpParseContextClearOps(ctx);
    ASSERT_EQ(RunDict(ctx, {Name("A"), Int(1), Name("A"), Int(2)}), 0);
    d = dpObjGetDict(dpParseContextPeek(ctx, 0));
    EXPECT_EQ(dpDictCount(d), 1);
    EXPECT_EQ(dpDictGet(d, "A", DP_INT)->u.i, 2);

    // Nested dictionaries close in order.
    dpParseContextClearOps(ctx);
    dpfDictBegin(ctx);
    Push(Name("Inner"));
    // The inner pair sits above the outer mark and the name Inner. Its close stops at its own mark
    // and leaves the inner dictionary as the value for that name.
    ASSERT_EQ(RunDict(ctx, {Name("B"), Bool(1)}), 0);
    ASSERT_EQ(dpfDictEnd(ctx), 0);
    d = dpObjGetDict(dpParseContextPeek(ctx, 0));
    EXPECT_EQ(dpObjGetBool(dpObjDictGet(dpDictGet(d, "Inner", DP_DICT), "B", DP_BOOL)), 1);
}

TEST_F(DictTest, OperatorErrors) {
    // A key without a value discards the operands along with the mark and closes the level, so
    // parsing can go on from a clean stack.
    EXPECT_EQ(RunDict(ctx, {Name("A")}), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "Missing value from dictionary");
    EXPECT_EQ(dpParseContextOpCount(ctx), 0);
    EXPECT_EQ(ctx->dictLevel, 0);
    EXPECT_EQ(ctx->dictTop, -1);

    // Here the failure leaves all in place: the mark and the two integers make the 3 operands
    // counted below.
    EXPECT_EQ(RunDict(ctx, {Int(1), Int(2)}), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "Dictionary key not a name");
    EXPECT_EQ(dpParseContextOpCount(ctx), 3);  // stacks untouched

    // The previous failure left a dictionary open, which would give the next close something to
    // match.
    dpParseContextReset(ctx);
    // Set by hand so that the close below is certain to see no open dictionary.
    ctx->dictLevel = 0;
    EXPECT_EQ(dpfDictEnd(ctx), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "No corresponding '<<' for '>>'");

    dpfDictBegin(ctx);
    // The mark was made at level 1. Raising the context's level to 2 makes them differ, and the
    // message gives the mark's level first.
    ctx->dictLevel = 2;
    EXPECT_EQ(dpfDictEnd(ctx), KVN_ERR_UNMATCHED_MARK);
    EXPECT_STREQ(kvnErrorText(), "Expected dictionary mark not on stack (1 != 2)");
}

TEST_F(DictTest, CloseWithoutMark) {
    // The stack entry and the level are set up by hand, without the mark that dpfDictBegin would
    // have put on the operand stack.
    DPDict* open = dpDictCreate(&doc);
    dpParseContextDictPush(ctx, open);
    ctx->dictLevel = 1;
    Push(Name("K"));
    Push(Int(3));
    // As with arrays, a missing mark does not fail the close. The pairs are stored and an
    // underflow error stays set.
    ASSERT_EQ(dpfDictEnd(ctx), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_STACK_UNDERFLOW);
    ASSERT_EQ(dpParseContextOpCount(ctx), 1);
    // The result is the very dictionary that was on the dictionary stack, not a new one.
    EXPECT_EQ(dpObjGetDict(dpParseContextPeek(ctx, 0)), open);
    EXPECT_EQ(dpDictGet(open, "K", DP_INT)->u.i, 3);
}

TEST_F(DictTest, DictionaryStackLimit) {
    // Exactly DP_DICTSTACK_MAX dictionaries can be open at once; the opening after that is
    // refused.
    for (int i = 0; i < DP_DICTSTACK_MAX; i++) ASSERT_EQ(dpfDictBegin(ctx), 0);
    EXPECT_EQ(dpfDictBegin(ctx), KVN_ERR_STACK_OVERFLOW);
    EXPECT_STREQ(kvnErrorText(), "Dictionary stack");
}

TEST_F(DictTest, KnownUserdictCurrentdict) {
    DPDict* bottom = dpDictCreate(&doc);
    DPDict* top = dpDictCreate(&doc);
    Put(top, "Here", Int(1));
    // The order of these pushes matters: userdict answers the bottom entry of the dictionary stack
    // and currentdict the top one.
    dpParseContextDictPush(ctx, bottom);
    dpParseContextDictPush(ctx, top);

    ASSERT_EQ(dpfUserDict(ctx), 0);
    EXPECT_EQ(dpObjGetDict(dpParseContextPop(ctx)), bottom);
    ASSERT_EQ(dpfCurrentDict(ctx), 0);
    EXPECT_EQ(dpObjGetDict(dpParseContextPeek(ctx, 0)), top);

    // The dictionary that currentdict pushed was peeked at and not popped, so it serves as the
    // container for this `known`.
    Push(Name("Here"));
    ASSERT_EQ(dpfKnown(ctx), 0);
    EXPECT_EQ(dpObjGetBool(dpParseContextPop(ctx)), 1);
    // A container that is no dictionary is answered with false, just as a missing key is, and not
    // with an error.
    for (DPObj container : {Dict(top), Int(4)}) {
        Push(container);
        Push(Name("Absent"));
        ASSERT_EQ(dpfKnown(ctx), 0);
        EXPECT_EQ(dpObjGetBool(dpParseContextPop(ctx)), 0);
    }
    // The key is held to a stricter rule than the container: one that is not a name fails.
    Push(Dict(top));
    Push(Int(1));
    EXPECT_EQ(dpfKnown(ctx), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Key must be a name");

    dpParseContextReset(ctx);
    EXPECT_EQ(dpfCurrentDict(ctx), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_STREQ(kvnErrorText(), "Dict stack");
}

TEST_F(DictTest, GetErrorsAndReferences) {
    DPDict* d = dpDictCreate(&doc);
    Put(d, "Num", Real(2.5f));
    Put(d, "Obj", Ref(12));
    // The result is nullptr both for a missing key and for a value of another type. The error code
    // tells them apart, and its text names the key.
    EXPECT_EQ(dpDictGet(d, "Foo", DP_INT), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_KEY);
    EXPECT_STREQ(kvnErrorText(), "/Foo Missing from dictionary");
    EXPECT_EQ(dpDictGet(d, "Num", DP_INT), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "/Num");
    EXPECT_FLOAT_EQ(dpObjGetReal(dpDictGetNumber(d, "Num")), 2.5f);

    // Cleared so that the zero checked below speaks for this lookup and not for an earlier one.
    kvnErrorClear();
    // Nothing is stored as object 12 in this test. Asking for a reference hands back the reference
    // itself, so that does not matter.
    DPObj* ref = dpDictGet(d, "Obj", DP_REF);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->u.id, dpObjIdMake(12, 0));
    EXPECT_EQ(kvnErrorCode(), 0);
    // A null dictionary gives nullptr without setting an error, unlike a missing key.
    EXPECT_EQ(dpDictGet(nullptr, "Obj", DP_REF), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);

    std::string longKey(300, 'k');
    // A key too long to be a name is reported as a limit error and not as a missing key.
    EXPECT_EQ(dpDictGet(d, longKey.c_str(), DP_INT), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);

    DPObj i = Int(1);
    EXPECT_EQ(dpObjDictGet(&i, "Num", DP_REAL), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Not a dictionary");

    DPObj dv = Dict(d);
    kvnErrorClear();
    // Two kinds of nothing: a value that is no dictionary gives the shared null object and no
    // error, while a missing key gives nullptr and an error. A caller has to allow for both.
    EXPECT_EQ(dpObjDictLookup(&i, dpNameCreate("Num")), dpObjNull());
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpObjDictLookup(&dv, dpNameCreate("Num"))->u.r, 2.5f);
    EXPECT_EQ(dpObjDictLookup(&dv, dpNameCreate("Nope")), nullptr);
    EXPECT_STREQ(kvnErrorText(), "/Nope missing from dictionary");
    // A stream value is looked up through its dictionary, so that is the one field filled in here.
    DPStream stream{};
    stream.dict = d;
    DPObj sv = Of(DP_STREAM, &stream);
    EXPECT_EQ(dpObjDictLookup(&sv, dpNameCreate("Num"))->u.r, 2.5f);
}

// A reference resolves through the document's object table unless the
// reference itself is asked for; one that resolves to nothing is no error.
TEST_F(DictTest, ReferencesResolveThroughTheDocument) {
    DPDict* target = dpDictCreate(&doc);
    Put(target, "Type", Name("Font"));
    DPObj tv = Dict(target);
    // Object 12 is now defined, while 13, which `Gone` refers to, is not.
    ASSERT_EQ(dpDocSetObj(&doc, 12, 0, &tv), 0);
    DPDict* d = dpDictCreate(&doc);
    Put(d, "Obj", Ref(12));
    Put(d, "Gone", Ref(13));
    DPObj dv = Dict(d);
    kvnErrorClear();
    EXPECT_EQ(dpDictGet(d, "Obj", DP_REF)->u.id, dpObjIdMake(12, 0));
    EXPECT_EQ(dpDictGet(d, "Obj", DP_DICT)->u.dict, target);
    EXPECT_EQ(dpObjDictLookup(&dv, dpNameCreate("Obj"))->u.dict, target);
    // dpDocObjGetDict takes the unresolved reference and follows it itself.
    EXPECT_EQ(dpDocObjGetDict(&doc, dpDictGet(d, "Obj", DP_REF)), target);
    EXPECT_EQ(dpDictGet(d, "Gone", DP_DICT), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
    // The type is checked on what the reference leads to: object 12 is a dictionary, so asking for
    // an array fails.
    EXPECT_EQ(dpDictGet(d, "Obj", DP_ARRAY), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "/Obj");

    // Arrays resolve the same way; a search ends at a reference to nothing.
    DPArray* a = dpArrayCreate(&doc, 0);
    for (DPObj v : {Ref(12), Ref(13), Int(7)}) dpArrayAppend(a, &v);
    EXPECT_EQ(dpArrayGetObj(a, 0)->u.dict, target);
    EXPECT_EQ(dpArrayGetObj(a, 1), nullptr);
    DPObj seven = Int(7);
    // The reference at index 0 resolves to the dictionary in `tv`, so the two compare as equal.
    EXPECT_EQ(dpArrayFind(a, &tv), 0);
    // The 7 is at index 2, but the search ends at index 1, where the reference to object 13 gives
    // nothing.
    EXPECT_EQ(dpArrayFind(a, &seven), -1);

    // Here a reference to nothing does set an error, whereas a null object, tried next, does not.
    EXPECT_EQ(dpDocObjGetDict(&doc, dpDictGet(d, "Gone", DP_REF)), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Not a dict object");
    kvnErrorClear();
    EXPECT_EQ(dpDocObjGetDict(&doc, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
}

// Registering a dictionary as an object gives it an id; with unique ids on,
// a Font dictionary's new unique id goes into its cross-reference entry.
TEST_F(DictTest, RegisterCopyAndRecordedIds) {
    // The cross-reference table has to exist first, since the ids checked below are recorded in
    // its entries.
    ASSERT_EQ(dpXRefCreate(&doc), 0);
    DPDict* font = dpDictCreate(&doc);
    Put(font, "Type", Name("Font"));
    ASSERT_EQ(dpDocRegisterDict(&doc, font), font);
    DPObjId id = dpDictGetId(font);
    // An id of 0 means a direct dictionary, so a registered one must have another value.
    ASSERT_NE(id, 0u);
    EXPECT_EQ(dpDocGetObj(&doc, id)->u.dict, font);
    char uid[32];
    ASSERT_EQ(dpDictGetUIDStr(uid, sizeof uid, font), 1);
    EXPECT_EQ(strlen(uid), 19u);
    // The search also works the other way, from the unique id's text back to the object id.
    EXPECT_EQ(dpXRefFindUID(&doc, uid), id);

    // Creates and registers in one step. Without a Type such as Font the dictionary gets an object
    // id but no unique id, so the text call further down answers 0.
    DPDict* plain = dpDictCreateIndirect(&doc);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(dpDictGetId(plain), id);
    EXPECT_EQ(dpDocGetObj(&doc, dpDictGetId(plain))->u.dict, plain);
    EXPECT_EQ(dpDictGetUIDStr(uid, sizeof uid, plain), 0);

    // An id outside the table: the failure to record it is not kept.
    DPDict* stray = dpDictCreate(&doc);
    Put(stray, "Type", Name("XObject"));
    // The table has no entry 77 to record the new unique id in. The dictionary still ends up with
    // one, as the last check of this block shows.
    dpDictSetId(stray, dpObjIdMake(77, 0));
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpDictGetUIDStr(uid, sizeof uid, stray), 1);

    // A copy holds the same entries, in the same arena, without the id.
    DPDict* copy = dpDictCopy(font);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Keys(copy), "Type");
    EXPECT_EQ(copy->arena, font->arena);
    EXPECT_EQ(copy->doc, &doc);
}

TEST_F(DictTest, StoreHelpers) {
    DPDict* d = dpDictCreate(&doc);
    DPDict* inner = dpDictCreate(&doc);
    DPObj dv = Dict(d), one = Int(1), four = Int(4);
    EXPECT_EQ(dpDictPutNameStr(d, "Subtype", "Type1"), 0);
    EXPECT_EQ(dpDictPutDict(d, "Inner", inner), 0);
    EXPECT_EQ(dpDictPutObj(&dv, dpNameCreate("One"), &one), 0);
    // The container is given as a value here, so it may turn out to be no dictionary; the integer
    // is refused.
    EXPECT_EQ(dpDictPutObj(&four, dpNameCreate("One"), &one), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Dictionary required for dpDictPutObj");
    EXPECT_EQ(dpDictPutNameStr(d, "Long", std::string(300, 'n').c_str()), KVN_ERR_LIMIT);
    // Missing arguments do nothing.
    EXPECT_EQ(dpDictPut(nullptr, dpNameCreate("X"), &one), 0);
    // None of these calls may leave a trace: the key X must be absent from the list of keys
    // further down, as must Long from the failed store above.
    EXPECT_EQ(dpDictPut(d, dpNameCreate("X"), nullptr), 0);
    EXPECT_EQ(dpDictPutNameStr(d, "X", nullptr), 0);
    EXPECT_EQ(dpDictPutDict(d, "X", nullptr), 0);
    EXPECT_EQ(dpDictPutObj(nullptr, dpNameCreate("X"), &one), 0);

    EXPECT_EQ(dpDictSetModDate(d), 0);
    EXPECT_EQ(dpDictSetCreationDate(d), 0);
    EXPECT_EQ(Keys(d), "CreationDate Inner ModDate One Subtype");
    EXPECT_STREQ(dpNameGetStr(dpDictGet(d, "Subtype", DP_NAME)->u.name), "Type1");
    EXPECT_EQ(dpDictGet(d, "Inner", DP_DICT)->u.dict, inner);
    char date[64];
    // The lengths are compared and not the texts, because the clock may move on between the store
    // and this call.
    EXPECT_EQ(dpDictGetStr(d, "ModDate", date, sizeof date), int(strlen(pdfDateNow())));
    EXPECT_EQ(std::string(date, 2), "D:");

    // A node list is freed without its items.
    DPDictNode* list = nullptr;
    for (int i = 0; i < 3; i++) {
        // The list takes over the malloc'd nodes, so the test does not free them itself.
        auto* node = static_cast<DPDictNode*>(malloc(sizeof(DPDictNode)));
        *node = DPDictNode{inner, list};
        list = node;
    }
    dpDictNodeListFree(list);
    dpDictNodeListFree(nullptr);
    // All three nodes pointed to `inner`, which can still be used after the list is gone.
    EXPECT_EQ(dpDictCount(inner), 0);
}

// Depth first in key order through dictionary values, the dictionaries of
// streams and references; arrays are not searched.
TEST_F(DictTest, FindStringSearchesDictionaries) {
    DPDict* root = dpDictCreate(&doc);
    DPDict* a = dpDictCreate(&doc);
    DPDict* b = dpDictCreate(&doc);
    DPDict* streamDict = dpDictCreate(&doc);
    DPDict* referenced = dpDictCreate(&doc);
    DPArray* arr = dpArrayCreate(&doc, 0);
    DPObj inArray = Str("a needle in an array");
    dpArrayAppend(arr, &inArray);
    DPStream stream{};
    stream.dict = streamDict;
    DPObj rv = Dict(referenced);
    // Object 30 is defined and 31 is not, so the search has to get past the dangling reference at
    // D to reach E.
    ASSERT_EQ(dpDocSetObj(&doc, 30, 0, &rv), 0);
    // Aa sorts before B, so if arrays were searched, this text would be found first for "needle".
    Put(root, "Aa", Arr(arr));
    Put(root, "B", Dict(b));
    Put(root, "C", Of(DP_STREAM, &stream));
    Put(root, "D", Ref(31));
    Put(root, "E", Ref(30));
    Put(b, "Z", Dict(a));
    // Capitals in the stored text and small letters in the search text show that case is ignored.
    Put(b, "T", Str("the NEEDLE of b"));
    Put(a, "T", Str("a Needle deeper"));
    Put(streamDict, "S", Str("needle in a stream"));
    Put(referenced, "S", Str("needle by reference"));

    struct Row {
        const char* text;
        DPDict* holder;
        const char* key;
    } rows[] = {
        {"needle", b, "T"},          // B's own T comes before its Z
        {"deeper", a, "T"},
        {"in a stream", streamDict, "S"},
        {"by reference", referenced, "S"},
        {"in an array", nullptr, nullptr},
    };
    DPObj root_v = Dict(root);
    for (const Row& row : rows) {
        DPObj* found = dpDictFindString(&doc, &root_v, row.text);
        // Pointers are compared: the result is the value stored in the dictionary, not a copy of
        // it.
        EXPECT_EQ(found, row.holder ? dpDictGet(row.holder, row.key, DP_STRING) : nullptr) << row.text;
    }
    DPObj i = Int(1);
    EXPECT_EQ(dpDictFindString(&doc, &i, "x"), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Not a dictionary");
}

TEST_F(DictTest, GetStrCutsAtCharacterBoundary) {
    DPDict* d = dpDictCreate(&doc);
    Put(d, "T", Str("a\xE9z"));
    // The length is given because the UTF-16 text has zero bytes in it, which would end a plain C
    // string early.
    Put(d, "U", Str(std::string("\xFE\xFF\x00\x41\x00\xE9", 6)));
    Put(d, "Z", Str(std::string("ab\0cd", 5)));
    struct Row {
        const char* key;
        int size;
        int length;
        const char* text;
    };
    // T takes 4 bytes as UTF-8: a, two for the accented letter, and z. A size of 4 leaves 3 bytes
    // beside the terminator, enough for the first two characters. A size of 3 leaves 2, which
    // would split the accented letter, so just the a is written. The returned length counts the
    // bytes written, without the terminator.
    const Row rows[] = {
        {"T", 64, 4, "a\xC3\xA9z"},
        {"T", 4, 3, "a\xC3\xA9"},
        {"T", 3, 1, "a"},
        {"T", 2, 1, "a"},
        {"T", 1, 0, ""},
        {"U", 64, 3, "A\xC3\xA9"},
        {"Z", 64, 2, "ab"},
    };
    for (const Row& row : rows) {
        char buf[64];
        EXPECT_EQ(dpDictGetStr(d, row.key, buf, row.size), row.length) << row.key << row.size;
        EXPECT_STREQ(buf, row.text);
    }
    char buf[8];
    // An absent key gives -1, which keeps it apart from a text that was cut to nothing and gives
    // 0.
    EXPECT_EQ(dpDictGetStr(d, "Absent", buf, sizeof buf), -1);
}

TEST_F(DictTest, UniqueIdUpkeep) {
    // The key under which the protection is stored in the dictionary itself, so it counts as one
    // of the entries.
    DPName* marker = dpNameCreate("KVUIDProtect");
    struct Row {
        const char* what;
        DPObjId id;
        bool protect;
        bool keepSetting;
        DPObj stored;
        bool kept;
    };
    // A value of the operator type serves as a private marker; storing one is not treated as a
    // change of content.
    DPObj privateMarker = Of(DP_OPERATOR);
    const Row rows[] = {
        {"indirect dictionary loses it", dpObjIdMake(3, 0), false, false, Int(1), false},
        {"protected dictionary keeps it", dpObjIdMake(3, 0), true, false, Int(1), true},
        {"storing a private marker keeps it", dpObjIdMake(3, 0), false, false, privateMarker, true},
        {"direct dictionary keeps it", 0, false, false, Int(1), true},
        {"keep setting keeps it", dpObjIdMake(3, 0), false, true, Int(1), true},
    };
    for (const Row& row : rows) {
        DPDict* d = dpDictCreate(&doc);
        Put(d, "KVUID", Int(77));
        if (row.protect) dpDictSetUIDProtect(d, 1);
        // The dictionary is direct while it is being prepared and gets its id here, so the store
        // of `Other` is the step that decides whether KVUID stays.
        d->id = row.id;
        // The setting outlives the dictionary, so each row sets it anew, and it is switched off
        // after the loop for the tests that follow.
        dpSetKeepUIDs(row.keepSetting);
        Put(d, "Other", row.stored);
        EXPECT_EQ(dpDictGetEntry(d, dpNameCreate("KVUID")) != nullptr, row.kept) << row.what;
        // KVUID and Other make 2, or 1 once KVUID is gone, and the protection marker adds one
        // more: 3 for the protected row.
        EXPECT_EQ(dpDictCount(d), (row.kept ? 2 : 1) + (row.protect ? 1 : 0)) << row.what;
        if (row.protect) {
            EXPECT_NE(dpDictGetEntry(d, marker), nullptr);
        }
    }
    dpSetKeepUIDs(0);

    // Unprotecting removes the marker.
    DPDict* d = dpDictCreate(&doc);
    dpDictSetUIDProtect(d, 1);
    EXPECT_EQ(dpDictGet(d, "KVUIDProtect", DP_OPERATOR)->type, DP_OPERATOR);
    dpDictSetUIDProtect(d, 0);
    EXPECT_EQ(dpDictCount(d), 0);
}

TEST_F(DictTest, UniqueIdText) {
    DPDict* d = dpDictCreate(&doc);
    char buf[32] = "junk";
    Put(d, "KVUID", Int(1234));
    EXPECT_EQ(dpDictGetUIDStr(buf, sizeof buf, d), 0);  // a direct dictionary's id is not read
    EXPECT_STREQ(buf, "");
    // With an object id the dictionary is indirect, and the same stored integer is now read and
    // given as decimal text.
    d->id = dpObjIdMake(8, 0);
    EXPECT_EQ(dpDictGetUIDStr(buf, sizeof buf, d), 1);
    EXPECT_STREQ(buf, "1234");
    // An id that is already there is returned as it is; no new one is made.
    EXPECT_EQ(dpDictMakeUIDStr(buf, sizeof buf, d, 1), 1);
    EXPECT_STREQ(buf, "1234");
    DPObj dv = Dict(d);
    // A buffer of 3 holds two characters and the terminator. The call still answers 1, so a cut
    // text is not reported.
    EXPECT_EQ(dpObjGetUIDStr(buf, 3, &dv), 1);
    EXPECT_STREQ(buf, "12");

    Put(d, "KVUID", Str("abcdefghijklmnopqrstuvw"));
    EXPECT_EQ(dpDictGetUIDStr(buf, sizeof buf, d), 1);
    EXPECT_STREQ(buf, "abcdefghijklmnopqrstuvw");
    // The same id (first 19 characters of a string id) is not stored again;
    // another one replaces it.
    EXPECT_EQ(dpDictSetUID(d, "abcdefghijklmnopqrsXYZ"), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpDictGetUIDStr(buf, sizeof buf, d), 1);
    // The old ending `tuvw` is still there, which shows that the store was skipped and not just
    // that the two ids compare as equal.
    EXPECT_STREQ(buf, "abcdefghijklmnopqrstuvw");
    EXPECT_EQ(dpDictSetUID(d, "new-id"), 0);
    EXPECT_EQ(dpDictGetUIDStr(buf, sizeof buf, d), 1);
    EXPECT_STREQ(buf, "new-id");

    // A Font dictionary gets a new 19-character id when asked; a direct one
    // gets a fresh id on every call, since its stored id is not read.
    DPDict* font = dpDictCreate(&doc);
    Put(font, "Type", Name("Font"));
    char first[32], second[32];
    ASSERT_EQ(dpDictMakeUIDStr(first, sizeof first, font, 0), 1);
    EXPECT_EQ(strlen(first), 19u);
    ASSERT_EQ(dpDictMakeUIDStr(second, sizeof second, font, 0), 1);
    EXPECT_STRNE(first, second);
    // The id was stored in the dictionary all the same, although the calls above did not read it
    // back.
    EXPECT_EQ(dpDictGet(font, "KVUID", DP_STRING)->u.str->length, 19u);

    DPDict* plain = dpDictCreate(&doc);
    // Without a suitable Type no id is made: the answer is 0 and the dictionary stays empty.
    EXPECT_EQ(dpDictMakeUIDStr(buf, sizeof buf, plain, 0), 0);
    EXPECT_EQ(dpDictCount(plain), 0);
}

TEST_F(DictTest, RemoveClearAndFromArray) {
    DPDict* d = dpDictCreate(&doc);
    Put(d, "A", Int(1));
    Put(d, "B", Int(2));
    dpDictRemove(d, dpNameCreate("A"));
    // Removing a key that is not there changes nothing.
    dpDictRemove(d, dpNameCreate("Absent"));
    EXPECT_EQ(Keys(d), "B");
    dpDictClear(d);
    EXPECT_EQ(dpDictCount(d), 0);
    EXPECT_EQ(Keys(d), "");

    DPArray* a = dpArrayCreate(&doc, 0);
    // Names and values alternate. The last name has no value after it and is left out without an
    // error.
    for (DPObj v : {Name("Y"), Int(1), Name("X"), Ref(4), Name("Dangling")}) dpArrayAppend(a, &v);
    DPDict* from = dpDictFromArray(&doc, a);
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(Keys(from), "X Y");
    // The reference is carried over as it is and not resolved.
    EXPECT_EQ(dpDictGet(from, "X", DP_REF)->u.id, dpObjIdMake(4, 0));
    DPObj one = Int(1);
    // Index 2 is where the key X stood. One key that is not a name makes the whole conversion
    // fail, although the first pair is good.
    dpArraySetObj(a, 2, &one);
    EXPECT_EQ(dpDictFromArray(&doc, a), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Cannot convert array to dict");

    EXPECT_EQ(dpDictCreate(nullptr), nullptr);
    // A zeroed dictionary has no document to answer with, so the getter returns nullptr and sets
    // an error.
    DPDict orphan{};
    EXPECT_EQ(dpDictGetDoc(&orphan), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Badly formed dictionary");
    EXPECT_EQ(dpDictGetDoc(d), &doc);
}

TEST_F(DictTest, EnumContentsSnapshot) {
    DPDict* d = dpDictCreate(&doc);
    Put(d, "B", Int(1));
    Put(d, "D", Int(2));
    // The callback is a plain function pointer and cannot capture, so the dictionary it changes
    // and the text it builds reach it through this struct.
    struct State {
        DPDict* dict;
        std::string seen;
    } state{d, ""};
    int rc = dpDictEnumContents(
        d,
        [](const char* key, DPObj*, void* user) {
            auto* s = static_cast<State*>(user);
            s->seen += key;
            DPObj v;
            // A sorts before the current key B, and C sorts between B and D. Neither is visited,
            // because the walk covers the keys that were there when it began.
            dpDictPut(s->dict, dpNameCreate("A"), dpObjSetInt(0, &v));
            dpDictPut(s->dict, dpNameCreate("C"), dpObjSetInt(0, &v));
            return 0;
        },
        &state);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(state.seen, "BD");
    EXPECT_EQ(Keys(d), "A B C D");
    // A nonzero answer from the callback ends the walk and is passed on as the result.
    rc = dpDictEnumContents(d, [](const char*, DPObj*, void*) { return 7; }, nullptr);
    EXPECT_EQ(rc, 7);
}

TEST_F(DictTest, EnumDictsEndsOnCycles) {
    DPDict* root = dpDictCreate(&doc);
    DPDict* child = dpDictCreate(&doc);
    DPDict* inArray = dpDictCreate(&doc);
    DPArray* a = dpArrayCreate(&doc, 0);
    DPObj iv = Dict(inArray), rv = Dict(root);
    dpArrayAppend(a, &iv);
    dpArrayAppend(a, &rv);
    Put(root, "A", Dict(child));
    Put(root, "B", Arr(a));
    // This closes a loop: root leads to child by A, and child leads back to root by Up. The array
    // under B holds root once more.
    Put(child, "Up", Dict(root));
    std::vector<DPDict*> seen;
    int rc = dpDictEnumDicts(
        &doc, root,
        [](DPDOC*, DPDict* d, void* user) {
            static_cast<std::vector<DPDict*>*>(user)->push_back(d);
            return 0;
        },
        &seen);
    EXPECT_EQ(rc, 0);
    // Every dictionary is reported once, before those it holds, and root's keys are followed in
    // order: A gives child, then B gives inArray.
    EXPECT_EQ(seen, (std::vector<DPDict*>{root, child, inArray}));

    EXPECT_EQ(dpDictEnumDicts(&doc, nullptr, nullptr, nullptr), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "Invalid dictionary");

    // From an array value; a nonzero answer ends the walk with the error
    // code of the moment.
    DPObj av = Arr(a);
    seen.clear();
    rc = dpDocEnumObjDicts(
        &doc, &av,
        [](DPDOC*, DPDict* d, void* user) {
            static_cast<std::vector<DPDict*>*>(user)->push_back(d);
            KVN_ERROR(KVN_ERR_CANCEL, "enough");
            return 1;
        },
        &seen);
    // The result is the error code set in the callback and not the 1 it returned, unlike in
    // dpDictEnumContents.
    EXPECT_EQ(rc, KVN_ERR_CANCEL);
    EXPECT_EQ(seen, (std::vector<DPDict*>{inArray}));
    DPObj i = Int(1);
    // An integer holds no dictionaries, so the callback that would stop the walk is not called and
    // the result is 0.
    EXPECT_EQ(dpDocEnumObjDicts(&doc, &i, [](DPDOC*, DPDict*, void*) { return 1; }, nullptr), 0);
}

TEST_F(DictTest, Compare) {
    // The dictionaries made here differ at most in V, so V alone decides the comparisons among a,
    // b and c.
    auto make = [&](DPObj v) {
        DPDict* d = dpDictCreate(&doc);
        Put(d, "K", Int(1));
        Put(d, "V", v);
        return d;
    };
    DPDict* target = dpDictCreate(&doc);
    DPDict* a = make(Ref(5));
    DPDict* b = make(Dict(target));
    DPDict* c = make(Ref(5));
    // A reference and a direct dictionary are unequal. Object 5 is not defined in this test, and
    // the comparison sets no error over that.
    EXPECT_EQ(dpDictCompare(a, b), 1);
    EXPECT_EQ(kvnErrorCode(), 0);
    // Two references to the same object are equal by their ids, though they are stored in separate
    // dictionaries.
    EXPECT_EQ(dpDictCompare(a, c), 0);
    EXPECT_EQ(dpDictCompare(a, a), 0);
    EXPECT_EQ(dpDictCompare(a, nullptr), 1);
    EXPECT_EQ(dpDictCompare(a, target), 1);
    EXPECT_EQ(dpDictCompare(target, dpDictCreate(&doc)), 0);
}

TEST_F(DictTest, WriteEntries) {
    DPDict* d = dpDictCreate(&doc);
    DPDict* inner = dpDictCreate(&doc);
    Put(inner, "Type", Name("Font"));
    DPDict* indirect = dpDictCreate(&doc);
    // Having an id makes this one print as the reference `9 0 R`, while `inner`, which has none,
    // is written out in place.
    indirect->id = dpObjIdMake(9, 0);
    DPArray* a = dpArrayCreate(&doc, 0);
    for (DPObj v : {Int(1), Real(0.5f), Bool(1), Of(DP_NULL)}) dpArrayAppend(a, &v);
    Put(d, "A B", Name("x#y"));
    Put(d, "Arr", Arr(a));
    // The second argument marks the string as hexadecimal, which is why it comes out between angle
    // brackets.
    Put(d, "Hex", Str("\x01\xAB", 1));
    Put(d, "In", Dict(inner));
    Put(d, "Ind", Dict(indirect));
    Put(d, "Lit", Str("a(b)\\\n"));
    Put(d, "R", Ref(3, 1));
    // Neither this entry nor the protection marker set below may appear in the written text.
    Put(d, "TagName", Name("skip"));
    dpDictSetUIDProtect(d, 1);

    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dpDictWriteEntries(f, d), 0);
    // The stream has to be closed before `text` is read: the buffer is not final until then. The
    // test frees the buffer afterwards.
    fclose(f);
    EXPECT_STREQ(text,
                 "/A#20B /x#23y /Arr [1 0.5 true null] /Hex <01ab> /In <</Type /Font>> /Ind 9 0 R "
                 "/Lit (a\\(b\\)\\\\\\012) /R 3 1 R ");
    free(text);

    char name[8];
    // The slash would become the three characters #2F. With /Long that makes 8, and the terminator
    // would need a ninth byte in a buffer of 8, so the text ends before the escape.
    EXPECT_STREQ(szFormatName("Long/Key", name, sizeof name), "/Long");  // no partial escape
}

TEST_F(DictTest, CopyingRule) {
    // A second arena stands in contrast to the document's own; `foreign` and `pageDict` live in it
    // and the other two do not.
    KVNChain* pageArena = kvnChainCreate(4096);
    DPDict* foreign = dpDictCreateInArena(&doc, pageArena);
    DPDict* docDict = dpDictCreate(&doc);
    DPDict* pageDict = dpDictCreateInArena(&doc, pageArena);
    DPDict* local = dpDictCreate(&doc);

    // Values of the document's own arena, and any value stored into a
    // dictionary of another arena, are stored as they are.
    Put(docDict, "Local", Dict(local));
    Put(pageDict, "Doc", Dict(local));
    EXPECT_EQ(dpDictGet(docDict, "Local", DP_DICT)->u.dict, local);
    EXPECT_EQ(dpDictGet(pageDict, "Doc", DP_DICT)->u.dict, local);

    // A composite from another arena is deep-copied into the document; when
    // the copy fails the containers keep what they held.
    DPObj fv = Dict(foreign);
    // Either outcome is accepted, but not a mixture: a stored value must be a different dictionary
    // from `foreign`, and a failed store must leave the keys as they were.
    if (dpDictPut(docDict, dpNameCreate("Foreign"), &fv) == 0)
        EXPECT_NE(dpDictGet(docDict, "Foreign", DP_DICT)->u.dict, foreign);
    else
        EXPECT_EQ(Keys(docDict), "Local");
    DPArray* a = dpArrayCreate(&doc, 0);
    if (dpArrayAppend(a, &fv) == 0)
        EXPECT_NE(a->vector[0].u.dict, foreign);
    else
        EXPECT_EQ(a->count, 0);
    // Destroyed at the very end, since `foreign` and `pageDict` are used up to this point and go
    // with it.
    kvnChainDestroy(pageArena);
}

// Keys order by byte value whatever their length and shared beginnings; the
// order numbers of interned names decide most comparisons without the texts.
TEST_F(DictTest, KeyOrderIsByteOrder) {
    // The list has an empty key, keys that are the beginning of others, keys that differ at the
    // eighth or ninth character, and bytes above 0x7f, which would sort first if they were
    // compared as signed.
    std::vector<std::string> keys = {
        "Resources", "ResourcesX",   "Resource",     "R",        "",
        "Rotate",    "abcdefgh",     "abcdefghi",    "abcdefgg", "\xe9t\xe9",
        "\x7f",      "abcdefgh\x80", "abcdefgh\x01", "Z",        "a"};
    DPDict* d = dpDictCreate(&doc);
    ASSERT_NE(d, nullptr);
    for (size_t i = 0; i < keys.size(); i++) {
        // The value is the key's place in the list, so the lookup further down shows that it found
        // the entry of its own key and not a neighbour's.
        DPObj v = Int(int32_t(i));
        ASSERT_EQ(dpDictPut(d, dpNameCreate(keys[i].c_str()), &v), 0);
    }
    std::vector<std::string> want = keys;
    std::sort(want.begin(), want.end());  // std::string compares bytes as unsigned
    std::vector<std::string> got;
    dpDictEnumContents(
        d,
        [](const char* key, DPObj*, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(key);
            return 0;
        },
        &got);
    EXPECT_EQ(got, want);
    for (size_t i = 0; i < keys.size(); i++) {
        SCOPED_TRACE(keys[i]);
        DPObj* v = dpDictGet(d, keys[i].c_str(), DP_INT);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->u.i, int32_t(i));
        const DPName* a = dpNameFind(keys[i].c_str());
        for (const std::string& other : keys) {
            int cmp = keys[i].compare(other);
            // The library's result has to be exactly -1, 0 or 1, while std::string promises no
            // more than a sign, so that is reduced first.
            EXPECT_EQ(dpNameTextCompare(a->text, dpNameFind(other.c_str())->text), cmp < 0   ? -1
                                                                                   : cmp > 0 ? 1
                                                                                             : 0);
        }
    }
}

// Many keys stored in scattered order and some removed again: lookups, the
// walk by index and the enumeration agree on the key order, and a callback
// that removes keys and rewrites values in place is seen by the dictionary.
TEST_F(DictTest, ManyKeysStayOrderedThroughStoresAndRemovals) {
    DPDict* d = dpDictCreate(&doc);
    ASSERT_NE(d, nullptr);
    std::vector<std::string> want;
    for (int i = 0; i < 300; i++) {
        char key[16];
        // 97 and 300 have no common factor, so the 300 steps give every number from 0 to 299 once,
        // in scattered order: 0, 97, 194, 291, 88 and so on.
        snprintf(key, sizeof key, "K%03d", (i * 97) % 300);
        ASSERT_EQ(dpDictPutInt(d, key, (i * 97) % 300), 0);
        // Multiples of three are removed again below, so 200 of the 300 keys are expected to
        // remain.
        if ((i * 97) % 300 % 3 != 0) want.push_back(key);
    }
    for (int i = 0; i < 300; i += 3) {
        char key[16];
        snprintf(key, sizeof key, "K%03d", i);
        dpDictRemoveKey(d, key);
    }
    // The numbers have three digits with leading zeros, so the byte order of the keys is also
    // their numeric order.
    std::sort(want.begin(), want.end());
    ASSERT_EQ(dpDictCount(d), int32_t(want.size()));
    for (int32_t i = 0; i < dpDictCount(d); i++) {
        SCOPED_TRACE(want[size_t(i)]);
        EXPECT_STREQ(dpDictEntryKey(dpDictEntryAt(d, i)), want[size_t(i)].c_str());
        DPObj* v = dpDictGet(d, want[size_t(i)].c_str(), DP_INT);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->u.i, atoi(want[size_t(i)].c_str() + 1));
    }
    // The valid indexes are 0 to count - 1; one step outside on either side gives nullptr.
    EXPECT_EQ(dpDictEntryAt(d, dpDictCount(d)), nullptr);
    EXPECT_EQ(dpDictEntryAt(d, -1), nullptr);
    EXPECT_EQ(dpDictRawValue(d, "K000"), nullptr);

    struct State {
        DPDict* dict;
        std::vector<std::string> seen;
    } state{d, {}};
    int rc = dpDictEnumContents(
        d,
        [](const char* key, DPObj* value, void* user) {
            auto* s = static_cast<State*>(user);
            s->seen.push_back(key);
            // The value is changed through the pointer and not stored again, so the later lookups
            // show whether the callback gets the entry itself.
            value->u.i = -value->u.i;
            // Removing the next key and storing a new first one both move the
            // entries after the current one.
            dpDictRemoveKey(s->dict, "K002");
            // A sorts before every K key, so the first call moves them all up by one; later calls
            // merely replace its value. The 0 of a successful store also lets the walk go on.
            return dpDictPutInt(s->dict, "A", 0);
        },
        &state);
    EXPECT_EQ(rc, 0);
    std::vector<std::string> seen = want;
    // K002 is gone before its turn, having been removed while K001 was visited. The new key A is
    // not expected either.
    seen.erase(std::find(seen.begin(), seen.end(), "K002"));
    EXPECT_EQ(state.seen, seen);
    // The negative sign also shows that the entry was visited once, since a second visit would
    // have turned the value back to 299.
    EXPECT_EQ(dpDictGet(d, "K299", DP_INT)->u.i, -299);
    EXPECT_EQ(dpDictGet(d, "K001", DP_INT)->u.i, -1);
    EXPECT_EQ(dpDictEntryKey(dpDictEntryAt(d, 0)), std::string("A"));
}
