// Dictionary look-ups and typed stores: what a null dictionary does, where
// references are followed, and which arena a stored string lands in.
#include "dpd/syntax/dpentry.h"

#include <string>

#include "dpd/filter/dpstream.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/dptest.h"

namespace {

using EntryTest = DpTest;

TEST_F(EntryTest, StoresIntoNoDictionaryDoNothing) {
    DPSTRING* s = MakeString("x");
    struct Row {
        const char* what;
        int rc;
    } rows[] = {
        {"int", dpDictPutInt(nullptr, "K", 1)},
        {"real", dpDictPutReal(nullptr, "K", 1.5f)},
        {"bool", dpDictPutBool(nullptr, "K", true)},
        {"ref", dpDictPutRef(nullptr, "K", dpObjIdMake(3, 0))},
        {"string object", dpDictPutStringObj(nullptr, "K", s)},
        {"no string object", dpDictPutStringObj(nullptr, "K", nullptr)},
        {"bytes", dpDictPutBytes(nullptr, "K", "ab", 2, true)},
        {"string", dpDictPutString(nullptr, "K", "ab")},
    };
    for (const Row& r : rows) EXPECT_EQ(r.rc, 0) << r.what;
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpDictRawValue(nullptr, "K"), nullptr);
    EXPECT_EQ(dpDictValue(nullptr, "K"), nullptr);
}

// A string that could not be made fails the store with the code its maker
// recorded, else with the memory code.
TEST_F(EntryTest, MissingStringObjectFailsTheStore) {
    DPDict* d = dpDictCreate(&doc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dpDictPutStringObj(d, "K", nullptr), KVN_ERR_NO_MEMORY);
    KVN_ERROR(KVN_ERR_RANGE, "made elsewhere");
    EXPECT_EQ(dpDictPutStringObj(d, "K", nullptr), KVN_ERR_RANGE);
    EXPECT_EQ(dpDictRawValue(d, "K"), nullptr);
}

TEST_F(EntryTest, OnlyTheValueLookUpFollowsAReference) {
    ASSERT_EQ(dpXRefCreate(&doc), 0);
    DPDict* target = dpDictCreateIndirect(&doc);
    ASSERT_NE(target, nullptr);
    DPDict* d = dpDictCreate(&doc);
    ASSERT_EQ(dpDictPutRef(d, "Target", dpDictGetId(target)), 0);
    ASSERT_EQ(dpDictPutInt(d, "Direct", 7), 0);

    DPObj* raw = dpDictRawValue(d, "Target");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->type, DP_REF);
    EXPECT_EQ(dpDictRawEntry(d, "Target")->value.u.id, dpDictGetId(target));
    DPObj* followed = dpDictValue(d, "Target");
    ASSERT_NE(followed, nullptr);
    EXPECT_EQ(followed->type, DP_DICT);
    EXPECT_EQ(dpDictValueDict(d, "Target"), target);
    EXPECT_EQ(dpDocDictValue(&doc, d, "Target"), followed);
    // A direct value is the same either way; a missing key is none.
    EXPECT_EQ(dpDictValue(d, "Direct"), dpDictRawValue(d, "Direct"));
    EXPECT_EQ(dpDictValue(d, "Missing"), nullptr);
    EXPECT_EQ(dpDictValueDict(d, "Direct"), nullptr);
}

// Bytes are copied into the document's arena, also for a dictionary kept in
// an arena of its own; the hex flag is set only when asked for.
TEST_F(EntryTest, BytesGoToTheDocumentArenaWithTheirHexFlag) {
    KVNChain* own = kvnChainCreate(4096);
    ASSERT_NE(own, nullptr);
    DPDict* d = dpDictCreateInArena(&doc, own);
    ASSERT_NE(d, nullptr);
    const char bytes[] = "a\0b";
    ASSERT_EQ(dpDictPutBytes(d, "Hex", bytes, 3, true), 0);
    ASSERT_EQ(dpDictPutBytes(d, "Plain", bytes, 3), 0);
    ASSERT_EQ(dpDictPutString(d, "Text", "abc"), 0);
    for (const char* key : {"Hex", "Plain", "Text"}) {
        DPObj* v = dpDictRawValue(d, key);
        ASSERT_NE(v, nullptr) << key;
        ASSERT_EQ(v->type, DP_STRING) << key;
        EXPECT_EQ(v->u.str->hex, std::string(key) == "Hex" ? 1 : 0) << key;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(v->u.str->bytes), v->u.str->length),
                  std::string(key) == "Text" ? std::string("abc") : std::string(bytes, 3))
            << key;
        EXPECT_TRUE(kvnChainContains(doc.arena, v->u.str)) << key;
        EXPECT_FALSE(kvnChainContains(own, v->u.str->bytes)) << key;
    }
    // Without a document the dictionary's own arena holds them.
    d->doc = nullptr;
    EXPECT_EQ(dpDictStringArena(d), own);
    kvnChainDestroy(own);
}

TEST_F(EntryTest, StreamValuesGiveTheirDictionary) {
    DPDict* d = dpDictCreate(&doc);
    DPStream* s = dpStreamCreate(&doc, doc.arena);
    ASSERT_NE(s, nullptr);
    s->dict = d;
    DPObj stream = Of(DP_STREAM, s), dict = Dict(d), number = Int(3);
    EXPECT_EQ(dpObjDictOrStreamDict(&stream), d);
    EXPECT_EQ(dpObjDictOrStreamDict(&dict), d);
    EXPECT_EQ(dpObjDictOrStreamDict(&number), nullptr);
    EXPECT_EQ(dpObjDictOrStreamDict(nullptr), nullptr);
    DPObj empty = Of(DP_STREAM);
    EXPECT_EQ(dpObjDictOrStreamDict(&empty), nullptr);
    // Only a dictionary is one for dpObjAsDict.
    EXPECT_EQ(dpObjAsDict(&stream), nullptr);
    EXPECT_EQ(dpObjAsDict(&dict), d);
}

}  // namespace
