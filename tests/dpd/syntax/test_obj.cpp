// PDF values: equality, accessors and text forms.
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpoptable.h"
#include "tests/dpd/dptest.h"

using ObjTest = DpTest;

TEST_F(ObjTest, Layout) {
    // The payload union starts at byte 8 of a 16-byte record, which leaves it exactly eight bytes.
    EXPECT_EQ(sizeof(DPObj), 16u);
    EXPECT_EQ(offsetof(DPObj, u), 8u);
}

TEST_F(ObjTest, Equality) {
    DPDict* d1 = dpDictCreate(&doc);
    DPDict* d2 = dpDictCreate(&doc);
    Put(d1, "A", Int(1));
    Put(d2, "A", Int(1));
    struct Row {
        const char* what;
        DPObj a, b;
        int equal;
    };
    // An integer and a real compare with a tolerance, in either order: a gap of 0.0002 passes and
    // one of 0.001 does not. Two reals get no tolerance. Strings compare by content, but
    // dictionaries by identity, so d1 and d2 differ despite equal entries. Two array marks are
    // unequal even though two nulls are equal.
    const Row rows[] = {
        {"3 and 3.0002", Int(3), Real(3.0002f), 1},
        {"3.0002 and 3", Real(3.0002f), Int(3), 1},
        {"3 and 3.001", Int(3), Real(3.001f), 0},
        {"3.001 and 3", Real(3.001f), Int(3), 0},
        {"reals compare exactly", Real(1.5f), Real(1.5001f), 0},
        {"same name", Name("A"), Name("A"), 1},
        {"other name", Name("A"), Name("B"), 0},
        {"same dictionary", Dict(d1), Dict(d1), 1},
        {"dictionaries with equal entries", Dict(d1), Dict(d2), 0},
        {"strings in two objects", Str("ab"), Str("ab"), 1},
        {"strings of other length", Str("ab"), Str("abc"), 0},
        {"array marks", Of(DP_ARRAY_MARK), Of(DP_ARRAY_MARK), 0},
        {"references", Ref(5), Ref(5), 1},
        {"boolean and integer", Bool(1), Int(1), 0},
        {"two nulls", Of(DP_NULL), Of(DP_NULL), 1},
    };
    for (const Row& row : rows) EXPECT_EQ(dpObjEqual(&row.a, &row.b), row.equal) << row.what;
    DPObj null{}, zero = Int(0);
    // A null pointer counts as the PDF null value, and so equals a DP_NULL record but not the
    // integer 0.
    EXPECT_EQ(dpObjEqual(nullptr, &null), 1);
    EXPECT_EQ(dpObjEqual(nullptr, nullptr), 1);
    EXPECT_EQ(dpObjEqual(nullptr, &zero), 0);
    EXPECT_EQ(dpObjEqual(&zero, nullptr), 0);
}

TEST_F(ObjTest, TypedAccessors) {
    DPObj r = Real(-2.7f), b = Bool(5), n = Int(7), null{};
    // Conversion cuts toward zero: -2.7 gives -2, where rounding down would give -3.
    EXPECT_EQ(dpObjGetInt(&r), -2);
    EXPECT_EQ(dpObjGetBool(&b), 1);
    EXPECT_FLOAT_EQ(dpObjGetReal(&n), 7.0f);
    EXPECT_EQ(kvnErrorCode(), 0);

    // A value of the wrong type yields zero or null and sets the error slot, so this has to follow
    // the check above that the valid conversions left the slot empty.
    EXPECT_EQ(dpObjGetInt(&b), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Not an integer");

    kvnErrorClear();
    // Absent values are answered quietly here: a null value read as a string, or a null pointer
    // read as an integer or name, sets no error.
    EXPECT_EQ(dpObjGetString(&null, nullptr), nullptr);
    EXPECT_EQ(dpObjGetInt(nullptr), 0);
    EXPECT_EQ(dpObjGetName(nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);

    // The dictionary accessor is stricter than the string one: a null value is already a type
    // error.
    EXPECT_EQ(dpObjGetDict(&null), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Not a dict object");
    EXPECT_EQ(dpObjGetString(&n, nullptr), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Not a string");
    EXPECT_EQ(dpObjGetReal(&b), 0);
    EXPECT_STREQ(kvnErrorText(), "Not a real");

    // The explicit length of 3 carries the zero byte through; measured as a C string, the value
    // would end after "a".
    DPObj s = Str(std::string("a\0b", 3));
    uint64_t len = 0;
    char* bytes = dpObjGetString(&s, &len);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, len), std::string("a\0b", 3));

    // Out-of-range reals saturate.
    DPObj big = Real(1e20f);
    EXPECT_EQ(dpObjGetInt(&big), INT32_MAX);
}

TEST_F(ObjTest, Ids) {
    DPDict* d = dpDictCreate(&doc);
    d->id = dpObjIdMake(12, 3);
    DPArray* a = dpArrayCreate(&doc, 0);
    // The stream record gets no identifier of its own, only a dictionary, so the 12 3 expected for
    // the stream value below must come from that dictionary.
    DPStream stream{};
    stream.dict = d;
    DPObj dv = Dict(d), av = Arr(a), ref = Ref(7, 1), sv = Of(DP_STREAM, &stream), i = Int(1);
    EXPECT_EQ(dpObjGetId(&dv), dpObjIdMake(12, 3));
    EXPECT_EQ(dpObjGetId(&av), 0u);
    EXPECT_EQ(dpObjGetId(&ref), dpObjIdMake(7, 1));
    EXPECT_EQ(dpObjGetId(&sv), dpObjIdMake(12, 3));
    EXPECT_EQ(dpObjGetId(&i), 0u);
    EXPECT_EQ(dpObjGetArray(&av), a);
    // Asking a non-array for its array gives null without an error, as the empty error slot on the
    // next line confirms.
    EXPECT_EQ(dpObjGetArray(&i), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(ObjTest, SetNameTooLongGivesNull) {
    std::string text(300, 'x');
    // Starting from an integer shows that a failed call overwrites the value with null and does
    // not leave the old 4 standing.
    DPObj v = Int(4);
    dpObjSetName(text.c_str(), &v);
    EXPECT_EQ(v.type, DP_NULL);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
}

TEST_F(ObjTest, SharedRecords) {
    DPObj* n = dpObjNull();
    // A caller may spoil the shared null record; the next dpObjNull call must still hand out a
    // value of type null.
    n->type = DP_INT;
    EXPECT_EQ(dpObjNull()->type, DP_NULL);
    DPStream stream{};
    DPObj* w = dpObjStreamWrap(&stream);
    EXPECT_EQ(w->type, DP_STREAM);
    EXPECT_EQ(w->u.stream, &stream);
}

TEST_F(ObjTest, NumEqualFmt) {
    DPObj a = Real(1.004f), b = Real(1.0f), two = Int(2), tworeal = Real(2.0f), nm = Name("A");
    DPObj null{};
    // Numbers are equal when they print alike: under "%.2f" both give "1.00", under "%.3f" they
    // give "1.004" and "1.000".
    EXPECT_EQ(dpObjNumEqualFmt(&a, &b, "%.2f"), 1);
    EXPECT_EQ(dpObjNumEqualFmt(&a, &b, "%.3f"), 0);
    EXPECT_EQ(dpObjNumEqualFmt(&two, &tworeal, "%.2f"), 1);
    EXPECT_EQ(dpObjNumEqualFmt(&null, nullptr, "%.2f"), 1);
    EXPECT_EQ(dpObjNumEqualFmt(&two, nullptr, "%.2f"), 0);
    // A name is not a number, so it does not even equal itself here.
    EXPECT_EQ(dpObjNumEqualFmt(&nm, &nm, "%.2f"), 0);
}

TEST_F(ObjTest, DumpStr) {
    DPArray* a = dpArrayCreate(&doc, 0);
    DPObj one = Int(1), nameA = Name("A");
    dpArrayAppend(a, &one);
    dpArrayAppend(a, &nameA);
    DPArray* empty = dpArrayCreate(&doc, 0);
    struct Row {
        DPObj v;
        const char* text;
    };
    // An unprintable byte is written as a slash and three octal digits: the newline, 10, becomes
    // "/012". Array elements are each preceded by a blank, which is why the empty array has none
    // inside.
    const Row rows[] = {
        {Str("A\n"), "A/012"},
        {Arr(a), "[ 1 /A]"},
        {Arr(empty), "[]"},
        {Real(1.5f), "1.50"},
        {Int(-4), "-4"},
        {Bool(0), "false"},
        {Ref(12, 1), "12 1 R"},
        {Of(DP_NULL), "<null>"},
        {Of(DP_DICT), "<<dict>>"},
        {Of(DP_DICT_MARK), "<dict mark>"},
        {Of(DP_SIGPOS), "Digital signature insertion position"},
        {Of(DP_STREAM), "<stream>"},
        {Of(DP_LOOP_MARK), "<loop mark>"},
        {Of(DP_UNKNOWN_WORD), "** Unknown **"},
    };
    for (const Row& row : rows) EXPECT_EQ(Dump(&row.v), row.text) << row.text;
    EXPECT_EQ(Dump(nullptr), "<null>");
}

TEST_F(ObjTest, DumpStrLimits) {
    // A string stops once 253 characters are written.
    DPObj s = Str(std::string(300, 'x'));
    EXPECT_EQ(Dump(&s).size(), 253u);
    DPObj bin = Str(std::string(100, '\x01'));
    // The length is tested before an escape is written, not after: 63 escapes make 252 characters,
    // still under 253, so a 64th goes in and the text ends at 256.
    EXPECT_EQ(Dump(&bin).size(), 256u);  // 64 escapes of four characters

    // An array ends with " ..." before the element that would not fit.
    DPArray* a = dpArrayCreate(&doc, 0);
    DPObj name = Name(std::string(100, 'n').c_str());
    for (int i = 0; i < 5; i++) dpArrayAppend(a, &name);
    DPObj av = Arr(a);
    std::string text = Dump(&av);
    // The opening and two names take 103 + 102 = 205 characters. A third would bring the text to
    // 307, so the ellipsis and bracket close it at 210.
    EXPECT_EQ(text, "[ /" + std::string(100, 'n') + " /" + std::string(100, 'n') + " ...]");

    // An array holding itself still ends.
    DPArray* self = dpArrayCreate(&doc, 1);
    DPObj sv = Arr(self);
    // The cell copies a value that points at the array holding it, so following elements without a
    // bound would never end.
    self->vector[0] = sv;
    EXPECT_LE(Dump(&sv).size(), 300u);
}

TEST_F(ObjTest, ToStr) {
    int dummy = 0;
    DPOpHandler handler = &dpfConcatMatrix;
    DPGlobal* g = dpGetGlobal();
    // An operator value carries only a handler address; its printed name comes from the entry in
    // this table with the same handler.
    g->operators[0] = {"cm", handler};
    g->operatorCount = 1;

    DPDict* d = dpDictCreate(&doc);
    d->id = dpObjIdMake(4, 0);
    DPArray* a = dpArrayCreate(&doc, 2);
    DPObj op = Of(DP_OPERATOR);
    op.u.op = handler;
    struct Row {
        DPObj v;
        const char* text;
    };
    // These forms are for reading, not for parsing back: the ")" in "A\n)" stays unescaped. A
    // dictionary shows its identifier, and a long hex string shows its length and only its leading
    // bytes. 2.125 is exact in binary, so it is a tie and rounds to the even digit, giving "2.12".
    const Row rows[] = {
        {Of(DP_NULL), "null"},
        {Dict(d), "<<dict>> 4 0 R"},
        {Of(DP_DICT), "<<null dict!>>"},
        {Name("Type"), "/Type"},
        {Str("A\n)"), "(A/012))"},
        {Str("A\n", 1), "HexEnc 2 (410a)"},
        {Str(std::string(20, 'z'), 1), "HexEnc 20 (7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a...)"},
        {Bool(1), "true"},
        {Int(42), "42"},
        {Real(2.125f), "2.12"},
        {Arr(a), "array  [2]"},
        {Of(DP_PROC, a), "array exec [2]"},
        {Ref(9, 2), "9 2 R"},
        {Of(DP_ARRAY_MARK), "array mark"},
        {Of(DP_MARK), "mark"},
        {Of(DP_SIGPOS), "digsigpos"},
        {Of(DP_STOP), "stop"},
        {op, "< cm >"},
        {Of(9), "** Unknown object type 9 **"},
    };
    char buf[DP_OBJ_STR_SIZE];
    for (const Row& row : rows) EXPECT_STREQ(dpObjToStrBuf(&row.v, buf), row.text) << row.text;
    EXPECT_STREQ(dpObjToStr(nullptr), "[NULL]");

    // A literal string stops once 94 or more characters stand.
    DPObj longStr = Str(std::string(200, 'q'));
    // The opening parenthesis and 93 letters make the 94 characters that end the copying; the
    // closing parenthesis is still added.
    EXPECT_EQ(std::string(dpObjToStr(&longStr)), "(" + std::string(93, 'q') + ")");

    DPObj unknownOp = Of(DP_OPERATOR, &dummy);
    // No table entry has this handler, so no name can be found. Searching backwards from position
    // 0 can match only at the start, so the rest of the text is left open.
    EXPECT_EQ(std::string(dpObjToStr(&unknownOp)).rfind("<UNKNOWN FUNCTION ", 0), 0u);
    EXPECT_EQ(Dump(&op), "<cm>");
    EXPECT_EQ(Dump(&unknownOp), "<UNKNOWN FUNCTION>");
}

TEST_F(ObjTest, RandomStringWideTextAndStream) {
    // File identifiers: 16 random bytes written in hexadecimal; the type is
    // the caller's.
    DPObj a = Int(0), b = Int(0);
    dpObjSetRandomString(doc.arena, &a);
    dpObjSetRandomString(doc.arena, &b);
    EXPECT_EQ(a.type, DP_INT);
    // Both types must be set before the comparison below, because the call fills in the string but
    // leaves the type as integer.
    a.type = b.type = DP_STRING;
    ASSERT_NE(a.u.str, nullptr);
    EXPECT_EQ(a.u.str->length, 16u);
    EXPECT_EQ(a.u.str->hex, 1);
    EXPECT_EQ(dpObjEqual(&a, &b), 0);

    DPObj s = Str(std::string("\xFE\xFF\x00\x41\x00\xE9", 6));
    uint64_t len = 0;
    ichar* text = dpObjGetIString(&s, &len);
    ASSERT_NE(text, nullptr);
    // The length counts bytes, not characters: two 16-bit units make 4. The byte order mark FE FF
    // and the closing zero unit are not counted.
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(text[0], u'A');
    EXPECT_EQ(text[1], 0xE9);
    EXPECT_EQ(text[2], 0);
    // The converted text is a separate allocation that the caller has to free.
    free(text);
    DPObj i = Int(1);
    // Unlike dpObjGetInt, this accessor treats a null pointer as an error too. The slot is cleared
    // on each pass so that every message comes from its own call.
    const DPObj* notStrings[] = {&i, nullptr};
    for (const DPObj* v : notStrings) {
        kvnErrorClear();
        EXPECT_EQ(dpObjGetIString(v, &len), nullptr);
        EXPECT_STREQ(kvnErrorText(), "Not a string");
    }
    EXPECT_EQ(dpObjGetStream(&i), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Not a stream");
}
