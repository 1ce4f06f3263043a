// Intrusive red-black tree: nodes live inside the caller's records and the
// tree never allocates.
#pragma once

#include <cstdint>

struct RBNode {
    RBNode* left;
    RBNode* right;
    RBNode* parent;
    int32_t colour;  // 1 red, 0 black
};

// Negative when the tree node orders before the other node, 0 when equal.
typedef int32_t (*RBCompare)(const RBNode* treeNode, const RBNode* other);

struct RBTree {
    RBNode* root;
    RBCompare compare;
    RBNode* first;
    RBNode* last;
};

int rbTreeInit(RBTree* head, RBCompare compare, int flags);
// Null when linked, else the node already present that compares equal.
RBNode* rbTreeInsert(RBNode* node, RBTree* head);
RBNode* rbTreeFind(const RBNode* key, const RBTree* head);
void rbTreeErase(RBNode* node, RBTree* head);
RBNode* rbTreeFirst(const RBTree* head);
RBNode* rbTreeNext(const RBNode* node);
