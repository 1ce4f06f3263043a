// Name-tree and number-tree look-ups over trees built from direct values.
#include <initializer_list>
#include <string>

#include "dpd/doc/dpnametree.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"

namespace {

// Builds small name and number trees in memory and checks look-ups and the full walk over them.
// The helpers make the arrays and node dictionaries, AddKid links nodes, and NameOf turns an
// answer into text for the tables. A look-up returns 0 for an exact match and -2 for a miss or a
// malformed tree; a name node with Limits can also answer -1 or 1 for a key below or above them,
// and a number tree that is too deep gives -3. Number look-ups may still deliver the nearest lower
// entry along with -2, so tests check value and key as well as the return code.
class TreeTest : public DpTest {
protected:
    DPArray* List(std::initializer_list<DPObj> items) {
        DPArray* a = dpArrayCreate(&doc, 0);
        for (const DPObj& v : items) EXPECT_EQ(dpArrayAppend(a, &v), 0);
        return a;
    }
    // An empty entry list gives a dictionary with no keys, which the tests use as a malformed
    // node.
    DPDict* Node(std::initializer_list<std::pair<const char*, DPArray*>> entries) {
        DPDict* d = dpDictCreate(&doc);
        for (const auto& [key, a] : entries) Put(d, key, Arr(a));
        return d;
    }
    // Kids array entry of `parent` gains `kid`.
    void AddKid(DPDict* parent, DPDict* kid) {
        // The parent must already have a Kids array, if only an empty one. Kids are appended in
        // call order, so callers add them in ascending key order.
        DPObj k = Dict(kid);
        ASSERT_EQ(dpArrayAppend(dpObjGetArray(dpDictGet(parent, "Kids", DP_ARRAY)), &k), 0);
    }
    // A chain of `depth` nodes of Kids below the root, ending in the leaf.
    DPDict* Chain(int depth, DPDict* leaf) {
        // Wraps from the leaf upwards, so Chain(3, leaf) is three Kids nodes with the leaf as the
        // fourth node. The added nodes carry no Limits, and a depth of 0 returns the leaf itself.
        DPDict* node = leaf;
        for (int i = 0; i < depth; i++) node = Node({{"Kids", List({Dict(node)})}});
        return node;
    }
    // A null value and a value of another type both read as "(none)", so a table row can state
    // that nothing was found.
    static std::string NameOf(const DPObj* v) {
        return v && v->type == DP_NAME ? dpNameGetStr(v->u.name) : "(none)";
    }
};

}  // namespace

TEST_F(TreeTest, NameLeafMatchesWholeKeysOnly) {
    // "a" is a prefix of its neighbour "ab", so a comparison that stopped at the shorter length
    // would pick the wrong entry.
    DPDict* leaf = Node({{"Names", List({Str("a"), Name("A"), Str("ab"), Name("AB"), Str("b"),
                                         Name("B")})}});
    struct Row { const char* name; int answer; const char* value; } rows[] = {
        {"ab", 0, "AB"}, {"a", 0, "A"}, {"b", 0, "B"}, {"abc", -2, "(none)"}, {"", -2, "(none)"},
    };
    for (const Row& r : rows) {
        DPObj* v = nullptr;
        EXPECT_EQ(dpNameTreeLookup(leaf, r.name, &v), r.answer) << r.name;
        EXPECT_EQ(NameOf(v), r.value) << r.name;
    }
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "Name '' missing from Names tree");
}

TEST_F(TreeTest, NameLimitsAnswerBeforeNames) {
    // The leaf holds "a", but its Limits say it cannot: the Limits win.
    DPDict* leaf = Node({{"Limits", List({Str("b"), Str("c")})},
                         {"Names", List({Str("a"), Name("A"), Str("b"), Name("B")})}});
    DPObj* v = nullptr;
    EXPECT_EQ(dpNameTreeLookup(leaf, "a", &v), -1);
    // "cc" sorts after the upper limit "c", hence 1, while "a" lies below the lower limit "b",
    // hence -1.
    EXPECT_EQ(dpNameTreeLookup(leaf, "cc", &v), 1);
    EXPECT_EQ(dpNameTreeLookup(leaf, "b", &v), 0);
    EXPECT_EQ(NameOf(v), "B");

    // Limits with a single entry make the node fail, even though its Names array holds the key.
    DPDict* bad = Node({{"Limits", List({Str("b")})}, {"Names", List({Str("b"), Name("B")})}});
    EXPECT_EQ(dpNameTreeLookup(bad, "b", &v), -2);
}

TEST_F(TreeTest, NameKidsAreBisected) {
    DPDict* root = Node({{"Kids", List({})}});
    const char* keys[][2] = {{"apple", "art"}, {"bee", "bus"}, {"cat", "cow"}, {"dog", "duck"}};
    for (auto& k : keys) {
        // Each value is a name spelled like its key, so the loop below can compare the answer with
        // the key itself. Limits repeat the first and last key of the kid.
        AddKid(root, Node({{"Limits", List({Str(k[0]), Str(k[1])})},
                           {"Names", List({Str(k[0]), Name(k[0]), Str(k[1]), Name(k[1])})}}));
    }
    for (auto& k : keys) {
        for (const char* key : k) {
            DPObj tree = Dict(root);
            EXPECT_EQ(NameOf(dpNameTreeGet(&tree, key)), key);
        }
    }
    DPObj* v = nullptr;
    EXPECT_EQ(dpNameTreeLookup(root, "bob", &v), -2);  // inside a kid's Limits
    EXPECT_EQ(dpNameTreeLookup(root, "cb", &v), -2);   // between two kids
    EXPECT_STREQ(kvnErrorText(), "Name 'cb' missing from Names tree");
    // Beyond the last kid the root still answers -2; the 1 that a node with Limits gives does not
    // reach the caller here.
    EXPECT_EQ(dpNameTreeLookup(root, "zz", &v), -2);
    EXPECT_EQ(v, nullptr);

    DPObj notDict = Int(1);
    EXPECT_EQ(dpNameTreeGet(&notDict, "cat"), nullptr);
}

TEST_F(TreeTest, MalformedNodes) {
    DPDict* empty = Node({});
    DPObj* v = nullptr;
    int32_t key = -1;
    EXPECT_EQ(dpNameTreeLookup(empty, "a", &v), -2);
    EXPECT_STREQ(kvnErrorText(), "Incorrect format for names tree");
    // Cleared so that the next message is known to come from the number look-up, which uses the
    // same wording as the name tree.
    kvnErrorClear();
    EXPECT_EQ(dpNumTreeLookup(empty, 1, &v, &key), -2);
    EXPECT_STREQ(kvnErrorText(), "Incorrect format for names tree");
    EXPECT_EQ(dpNumTreeLookup(nullptr, 1, &v, &key), -2);

    // A matching key whose value is missing.
    EXPECT_EQ(dpNameTreeLookup(Node({{"Names", List({Str("a")})}}), "a", &v), -2);
    EXPECT_STREQ(kvnErrorText(), "Missing array element in names tree");
    // The array ends right after its only key. The key matches, but there is no value to return,
    // so this is a miss with its own message.
    EXPECT_EQ(dpNumTreeLookup(Node({{"Nums", List({Int(3)})}}), 3, &v, &key), -2);
    EXPECT_STREQ(kvnErrorText(), "Missing array element in num tree");
}

TEST_F(TreeTest, NumLeafExactAndNearestLower) {
    DPDict* leaf = Node({{"Nums", List({Int(0), Name("A"), Int(4), Name("B"), Int(10), Name("C")})}});
    // For 7 there is no exact key, so the answer is -2, yet value and key come from 4, the nearest
    // lower one. Nothing lies below -1, so both outputs stay untouched. The distance is limited
    // too: 1000009 - 10 = 999999 is accepted, 1000010 - 10 = 1000000 is not.
    struct Row { int32_t number; int answer; const char* value; int32_t key; } rows[] = {
        {7, -2, "B", 4},          {4, 0, "B", 4},          {10, 0, "C", 10},
        {0, 0, "A", 0},           {3, -2, "A", 0},         {-1, -2, "(none)", -99},
        {1000009, -2, "C", 10},   // 999,999 above the last key still counts
        {1000010, -2, "(none)", -99},
    };
    for (const Row& r : rows) {
        DPObj* v = nullptr;
        // -99 is no key in the tree, so finding it afterwards proves that the look-up did not
        // write the key.
        int32_t key = -99;
        EXPECT_EQ(dpNumTreeLookup(leaf, r.number, &v, &key), r.answer) << r.number;
        EXPECT_EQ(NameOf(v), r.value) << r.number;
        EXPECT_EQ(key, r.key) << r.number;
    }
    DPObj* v = nullptr;
    // The key output is optional and may be null. Even when a lower entry is delivered, the miss
    // is recorded as an error.
    dpNumTreeLookup(leaf, 7, &v, nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "Number '7' missing from Number tree");
    EXPECT_EQ(dpNumTreeLookup(leaf, 4, &v, nullptr), 0);
    // The successful look-up also clears the error left by the miss before it.
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(TreeTest, NumKidsFoundThroughLimits) {
    // Two levels: root -> {mid1 -> [0..3] [5..9]} {leaf [20..30]} {mid2 -> [40..41]}.
    auto leaf = [&](int32_t a, int32_t b) {
        // Only the two end keys are stored: leaf(0, 3) holds 0 and 3, not 1 or 2. Values are the
        // key times 100, which lets the loop below check that value and key belong together.
        return Node({{"Limits", List({Int(a), Int(b)})},
                     {"Nums", List({Int(a), Int(a * 100), Int(b), Int(b * 100)})}});
    };
    // The Limits are passed in, not worked out from the kids, so the caller has to give a range
    // that covers them.
    auto mid = [&](int32_t a, int32_t b, std::initializer_list<DPDict*> kids) {
        DPDict* m = Node({{"Limits", List({Int(a), Int(b)})}, {"Kids", List({})}});
        for (DPDict* k : kids) AddKid(m, k);
        return m;
    };
    DPDict* root = Node({{"Kids", List({})}});
    AddKid(root, mid(0, 9, {leaf(0, 3), leaf(5, 9)}));
    AddKid(root, leaf(20, 30));
    AddKid(root, mid(40, 41, {leaf(40, 41)}));

    // The misses fall into gaps at different levels: 4 lies between two leaves of one middle node
    // and gives 3, 15 lies between two kids of the root and gives 9, and 500 lies past the end and
    // gives 41.
    struct Row { int32_t number; int answer; int32_t key; } rows[] = {
        {0, 0, 0},   {3, 0, 3},   {5, 0, 5},    {9, 0, 9},    {20, 0, 20},  {30, 0, 30},
        {40, 0, 40}, {41, 0, 41}, {4, -2, 3},   {15, -2, 9},  {35, -2, 30}, {500, -2, 41},
        {-5, -2, -99},
    };
    for (const Row& r : rows) {
        DPObj* v = nullptr;
        int32_t key = -99;
        EXPECT_EQ(dpNumTreeLookup(root, r.number, &v, &key), r.answer) << r.number;
        EXPECT_EQ(key, r.key) << r.number;
        if (r.key != -99) {
            ASSERT_NE(v, nullptr) << r.number;
            EXPECT_EQ(v->u.i, r.key * 100) << r.number;
        } else {
            EXPECT_EQ(v, nullptr);
        }
    }

    // Kids without Limits are all searched, the nearest lower key winning.
    DPDict* loose = Node({{"Kids", List({Dict(Node({{"Nums", List({Int(1), Name("A")})}})),
                                         Dict(Node({{"Nums", List({Int(6), Name("B")})}}))})}});
    DPObj* v = nullptr;
    int32_t key = 0;
    EXPECT_EQ(dpNumTreeLookup(loose, 6, &v, &key), 0);
    EXPECT_EQ(dpNumTreeLookup(loose, 8, &v, &key), -2);
    EXPECT_EQ(NameOf(v), "B");
    // 5 is below the second kid's only key 6, so the answer falls back to key 1 in the first kid.
    EXPECT_EQ(dpNumTreeLookup(loose, 5, &v, &key), -2);
    EXPECT_EQ(NameOf(v), "A");
}

TEST_F(TreeTest, DepthLimit) {
    DPDict* numLeaf = Node({{"Nums", List({Int(1), Name("X")})}});
    DPDict* nameLeaf = Node({{"Names", List({Str("x"), Name("X")})}});
    DPObj* v = nullptr;
    int32_t key = 0;
    // The limit counts the Kids levels above the leaf: exactly that many still work, and one more
    // fails.
    EXPECT_EQ(dpNumTreeLookup(Chain(DP_TREE_MAX_DEPTH, numLeaf), 1, &v, &key), 0);
    EXPECT_EQ(dpNumTreeLookup(Chain(DP_TREE_MAX_DEPTH + 1, numLeaf), 1, &v, &key), -3);
    EXPECT_EQ(dpNumTreeLookup(Chain(60, numLeaf), 1, &v, &key), -3);
    EXPECT_EQ(dpNameTreeLookup(Chain(DP_TREE_MAX_DEPTH, nameLeaf), "x", &v), 0);
    // A name tree has no separate code for excess depth; it reports -2 with the message for a
    // malformed tree.
    EXPECT_EQ(dpNameTreeLookup(Chain(60, nameLeaf), "x", &v), -2);
    EXPECT_STREQ(kvnErrorText(), "Incorrect format for names tree");
}

TEST_F(TreeTest, KidsReferringToAncestorsTerminate) {
    // root -> mid -> (leaf, root): the look-up must end, not loop.
    DPObj* v = nullptr;
    int32_t key = 0;
    DPDict* numRoot = Node({{"Kids", List({})}});
    DPDict* numMid = Node({{"Limits", List({Int(0), Int(100)})}, {"Kids", List({})}});
    AddKid(numRoot, numMid);
    AddKid(numMid, Node({{"Limits", List({Int(0), Int(1)})}, {"Nums", List({Int(0), Name("A")})}}));
    // Closes the loop: the root becomes a kid of its own kid, placed after a normal leaf.
    AddKid(numMid, numRoot);
    // Key 0 is in the leaf, so it is found despite the loop. Key 50 is within the middle node's
    // Limits but above the leaf's, so that look-up has to deal with the root entry.
    EXPECT_EQ(dpNumTreeLookup(numRoot, 0, &v, &key), 0);
    EXPECT_EQ(dpNumTreeLookup(numRoot, 50, &v, &key), -2);  // Limits-less root kid is a loop
    EXPECT_STREQ(kvnErrorText(), "Number '50' missing from Number tree");

    DPDict* nameRoot = Node({{"Kids", List({})}});
    AddKid(nameRoot, nameRoot);
    EXPECT_EQ(dpNameTreeLookup(nameRoot, "a", &v), -2);
    EXPECT_STREQ(kvnErrorText(), "Incorrect format for names tree");
}

TEST_F(TreeTest, NameWalkVisitsEveryKidInOrderWithinTheDepthLimit) {
    // The callback captures nothing and receives the output string through the user pointer. It
    // appends each pair as "key=value ", so one string shows both which pairs were visited and in
    // what order.
    auto walk = [](DPDict* root, std::string* seen) {
        return dpNameTreeWalk(
            root,
            [](DPObj* key, DPObj* value, void* user) {
                auto* out = static_cast<std::string*>(user);
                *out += std::string(reinterpret_cast<const char*>(key->u.str->bytes),
                                    key->u.str->length) +
                        "=" + NameOf(value) + " ";
                // Returning 0 lets the walk go on to the next pair.
                return 0;
            },
            seen);
    };
    DPDict* first = Node({{"Names", List({Str("a"), Name("A"), Str("b"), Name("B")})}});
    DPDict* second = Node({{"Names", List({Str("c"), Name("C")})}});
    // The two leaves sit at different depths, and the order of the Kids array must still decide
    // the order of the pairs.
    DPDict* root = Node({{"Kids", List({Dict(first), Dict(Chain(3, second))})}});
    std::string seen;
    EXPECT_EQ(walk(root, &seen), 0);
    EXPECT_EQ(seen, "a=A b=B c=C ");

    struct Row {
        const char* what;
        DPDict* root;
        const char* message;
    } rows[] = {
        {"too deep", Chain(DP_TREE_MAX_DEPTH + 1, second), "Incorrect format for names tree"},
        {"neither Names nor Kids", Node({}), "Incorrect format for names tree"},
        {"a kid that is no dictionary", Node({{"Kids", List({Name("X")})}}),
         "Incorrect format for names tree"},
        {"a key without its value", Node({{"Names", List({Str("a"), Name("A"), Str("z")})}}),
         "Missing array element in names tree"},
    };
    // Unlike a look-up, the walk visits every node, so one malformed node fails it. What was
    // collected before the fault is not compared.
    for (const Row& r : rows) {
        seen.clear();
        EXPECT_EQ(walk(r.root, &seen), KVN_ERR_NO_SUCH_OBJECT) << r.what;
        EXPECT_STREQ(kvnErrorText(), r.message) << r.what;
    }
    seen.clear();
    // The deepest permitted chain still delivers its pair, which fixes the boundary against the
    // first row above.
    EXPECT_EQ(walk(Chain(DP_TREE_MAX_DEPTH, second), &seen), 0);
    EXPECT_EQ(seen, "c=C ");
    // A kid that is its own ancestor ends the walk.
    DPDict* loop = Node({{"Kids", List({Dict(first)})}});
    // The node lists itself after a sound leaf, so the walk meets valid pairs before the loop
    // makes it fail.
    AddKid(loop, loop);
    EXPECT_EQ(walk(loop, &seen), KVN_ERR_NO_SUCH_OBJECT);

    // A node listed again is walked once: twenty levels each listing the
    // level below eight times would otherwise give 8^20 pairs.
    DPDict* level = second;
    // Each round adds one level whose eight kids are the same dictionary. 8^20 is 2^60, so a walk
    // that followed every entry would not finish in practical time.
    for (int i = 0; i < 20; i++) {
        DPDict* up = Node({{"Kids", List({})}});
        for (int k = 0; k < 8; k++) AddKid(up, level);
        level = up;
    }
    seen.clear();
    // A repeated node that is not its own ancestor is no error: the walk returns 0 and delivers
    // the single pair once. Its success also shows that twenty levels lie within the depth limit.
    EXPECT_EQ(walk(level, &seen), 0);
    EXPECT_EQ(seen, "c=C ");
}
