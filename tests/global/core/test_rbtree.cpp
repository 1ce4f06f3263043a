// Red-black tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "global/core/rbtree.h"

namespace {

// Exercises an intrusive red-black tree through nodes embedded in items that the tests own. Each
// test initialises a tree with one comparator and links nodes by address, and the results are
// judged by an ordered walk, by the tree's end pointers, or by recursing through links and
// colours. The random test mirrors its inserts and erases in a std::set and compares the two.
// Items must stay at the same address while they are linked.
struct Item {
    // Has to stay first: the casts between RBNode* and Item* rely on offset zero.
    RBNode node;
    int key;
};

int32_t compareItems(const RBNode* a, const RBNode* b) {
    int x = reinterpret_cast<const Item*>(a)->key, y = reinterpret_cast<const Item*>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Checks the red-black invariants; returns the black height, -1 on violation.
int blackHeight(const RBNode* n, const RBNode* parent) {
    // A null link counts as one black node, so an empty tree gives 1 and a lone black root gives
    // 2.
    if (!n) return 1;
    if (n->parent != parent) return -1;
    if (n->colour == 1 && ((n->left && n->left->colour == 1) || (n->right && n->right->colour == 1)))
        return -1;
    int l = blackHeight(n->left, n), r = blackHeight(n->right, n);
    if (l < 0 || r < 0 || l != r) return -1;
    return l + (n->colour == 0 ? 1 : 0);
}

std::vector<int> walk(const RBTree& t) {
    std::vector<int> keys;
    for (RBNode* n = rbTreeFirst(&t); n; n = rbTreeNext(n))
        keys.push_back(reinterpret_cast<Item*>(n)->key);
    return keys;
}

TEST(RBTree, InitRefusesFlags) {
    RBTree t;
    t.root = reinterpret_cast<RBNode*>(0x1);
    EXPECT_EQ(rbTreeInit(&t, compareItems, 1), -1);
    EXPECT_EQ(t.root, reinterpret_cast<RBNode*>(0x1));
    EXPECT_EQ(rbTreeInit(&t, compareItems, 0), 0);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(rbTreeFirst(&t), nullptr);
}

TEST(RBTree, DuplicateInsertReturnsExisting) {
    RBTree t;
    rbTreeInit(&t, compareItems, 0);
    Item a{{}, 5}, b{{}, 5};
    EXPECT_EQ(rbTreeInsert(&a.node, &t), nullptr);
    // The refused node is not linked, so erasing the first one is enough to empty the tree.
    EXPECT_EQ(rbTreeInsert(&b.node, &t), &a.node);
    EXPECT_EQ(walk(t), std::vector<int>{5});
    rbTreeErase(&a.node, &t);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.first, nullptr);
    EXPECT_EQ(t.last, nullptr);
}

TEST(RBTree, AscendingInsertStaysBalanced) {
    // Sized once up front, since the tree keeps pointers into this storage and a reallocation
    // would leave them dangling.
    std::vector<Item> items(1000);
    RBTree t;
    rbTreeInit(&t, compareItems, 0);
    for (int i = 0; i < 1000; i++) {
        items[i].key = i;
        ASSERT_EQ(rbTreeInsert(&items[i].node, &t), nullptr);
    }
    // A tree with count b holds at least 2^(b-1) - 1 nodes; 11 would need 1023, so 1000 nodes give
    // 10 at most.
    int bh = blackHeight(t.root, nullptr);
    ASSERT_GT(bh, 0);
    // Height is at most twice the black height, which is bounded by log2(n+1).
    EXPECT_LE(bh, 11);
    std::vector<int> keys = walk(t);
    ASSERT_EQ(keys.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(reinterpret_cast<Item*>(t.last)->key, 999);
}

TEST(RBTree, TenThousandRandomKeysThroughInsertsAndDeletes) {
    std::mt19937 rng(1234);
    const int n = 10000;
    std::vector<Item> items(n);
    std::vector<int> keys(n);
    for (int i = 0; i < n; i++) keys[i] = i * 3;
    std::shuffle(keys.begin(), keys.end(), rng);
    RBTree t;
    rbTreeInit(&t, compareItems, 0);
    std::set<int> model;
    for (int i = 0; i < n; i++) {
        items[i].key = keys[i];
        ASSERT_EQ(rbTreeInsert(&items[i].node, &t), nullptr);
        model.insert(keys[i]);
    }
    ASSERT_GT(blackHeight(t.root, nullptr), 0);
    // Delete a random half, including the extremes, checking first/last.
    std::vector<int> order(n);
    for (int i = 0; i < n; i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int k = 0; k < n / 2; k++) {
        Item& it = items[order[k]];
        rbTreeErase(&it.node, &t);
        model.erase(it.key);
        // The recursive check visits the whole tree, so it runs at every 500th erasure, ten times
        // in all.
        if (k % 500 == 0) {
            ASSERT_GT(blackHeight(t.root, nullptr), 0);
        }
        ASSERT_EQ(reinterpret_cast<Item*>(t.first)->key, *model.begin());
        ASSERT_EQ(reinterpret_cast<Item*>(t.last)->key, *model.rbegin());
    }
    ASSERT_GT(blackHeight(t.root, nullptr), 0);
    std::vector<int> got = walk(t);
    EXPECT_EQ(got, std::vector<int>(model.begin(), model.end()));
    // 29997 is the largest key inserted, 3 * 9999, while 29998 falls in a gap between multiples of
    // three and must be missed.
    for (int k : {0, 3, 29997, 29998}) {
        Item key{{}, k};
        RBNode* f = rbTreeFind(&key.node, &t);
        EXPECT_EQ(f != nullptr, model.count(k) == 1) << k;
    }
}

}  // namespace
