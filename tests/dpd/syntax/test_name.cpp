// Interned names.
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/dpd/dptest.h"

using NameTest = DpTest;

// Interning makes pointer equality stand for text equality: making "Type" twice gives one DPName,
// while "type" gets another because case counts. The find has to run before the first create,
// since it shows that a lookup alone does not make the name.
TEST_F(NameTest, InternsOnce) {
    EXPECT_EQ(dpNameFind("Type"), nullptr);
    DPName* a = dpNameCreate("Type");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dpNameCreate("Type"), a);
    EXPECT_EQ(dpNameFind("Type"), a);
    EXPECT_STREQ(dpNameGetStr(a), "Type");
    EXPECT_NE(dpNameCreate("type"), a);

    DPName* empty = dpNameCreate("");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(dpNameGetStr(empty), "");
    EXPECT_STREQ(dpNameGetStr(nullptr), "<NULL>");
    // The order goes by byte value: 'Z' is 0x5A and 'a' is 0x61, so "Z" comes first, which an
    // order blind to case would reverse.
    EXPECT_LT(dpNameCompare(dpNameCreate("Z"), dpNameCreate("a")), 0);
}

TEST_F(NameTest, LengthLimit) {
    std::string t255(255, 'k');
    DPName* n = dpNameCreate(t255.c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(strlen(dpNameGetStr(n)), 255u);

    std::string t256 = t255 + "k";
    // One byte past the limit is refused with null and an error; the text is not cut to a name of
    // 255 bytes.
    EXPECT_EQ(dpNameCreate(t256.c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
    EXPECT_STREQ(kvnErrorText(), "Name too long");
    // The search by find uses only the first 255 bytes.
    EXPECT_EQ(dpNameFind(t256.c_str()), n);
}

TEST_F(NameTest, ManyNamesStayUnique) {
    const int count = 100000;
    std::vector<DPName*> names(count);
    // Two texts that ended up sharing one record would leave this set smaller than count.
    std::unordered_set<DPName*> distinct;
    char text[32];
    for (int i = 0; i < count; i++) {
        snprintf(text, sizeof text, "N%d", i);
        names[i] = dpNameCreate(text);
        ASSERT_NE(names[i], nullptr);
        distinct.insert(names[i]);
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(count));
    // Checked only after all the names exist, so a record that moved or changed while later names
    // were added shows up here.
    for (int i = 0; i < count; i += 7) {
        snprintf(text, sizeof text, "N%d", i);
        ASSERT_EQ(dpNameCreate(text), names[i]);
        ASSERT_STREQ(dpNameGetStr(names[i]), text);
    }
}

TEST_F(NameTest, EngineLifecycle) {
    EXPECT_EQ(dpdInit(), 0);  // a second start-up changes nothing
    DPName* n = dpNameCreate("Kept");
    EXPECT_EQ(dpNameFind("Kept"), n);
    EXPECT_EQ(dpGetUniqueIdsEnabled(), 1);
    EXPECT_EQ(dpGetKeepUIDs(), 0);
}

// A text looked up before its name exists is found once the name is made,
// whatever the texts looked up in between, short or long.
TEST_F(NameTest, FindSeesNamesMadeAfterAMiss) {
    const int count = 20000;
    char text[64];
    // The long prefix is itself 23 bytes, so i = 3 gives a text of 24 bytes and i = 4 gives
    // "Miss4". Each call overwrites the one shared buffer, so the failure messages and the
    // comparison below read the text of the latest call.
    auto textOf = [&](int i) {
        // Lengths around the 23 bytes that short misses are remembered for.
        snprintf(text, sizeof text, "%s%d", i % 3 ? "Miss" : "LongerMissedTextsOfMany", i);
        return text;
    };
    for (int i = 0; i < count; i++) ASSERT_EQ(dpNameFind(textOf(i)), nullptr) << text;
    // Only even numbers get a name: a remembered miss must give way for these, while the odd ones
    // must go on missing.
    for (int i = 0; i < count; i += 2) ASSERT_NE(dpNameCreate(textOf(i)), nullptr);
    for (int i = 0; i < count; i++) {
        DPName* found = dpNameFind(textOf(i));
        if (i % 2) {
            ASSERT_EQ(found, nullptr) << text;
        } else {
            ASSERT_NE(found, nullptr) << text;
            ASSERT_STREQ(dpNameGetStr(found), text);
        }
    }
}
