// Intrusive red-black tree.
#include "global/core/rbtree.h"

namespace {

constexpr int32_t kRed = 1;
constexpr int32_t kBlack = 0;

// A null child counts as black, so leaves need no sentinel node and callers may pass a child
// pointer unchecked.
bool isRed(const RBNode* n) { return n && n->colour == kRed; }

// Lifts x's right child into x's place and makes x its left child; that child must not be null.
// In-order sequence is unchanged, so first and last stay valid, and colours are left to the
// caller.
void rotateLeft(RBTree* t, RBNode* x) {
    RBNode* y = x->right;
    x->right = y->left;
    if (y->left) y->left->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        t->root = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void rotateRight(RBTree* t, RBNode* x) {
    RBNode* y = x->left;
    x->left = y->right;
    if (y->right) y->right->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        t->root = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

RBNode* leftmost(RBNode* n) {
    while (n && n->left) n = n->left;
    return n;
}

// Mirror of rbTreeNext, except that n must not be null.
RBNode* prev(const RBNode* n) {
    if (n->left) {
        RBNode* m = n->left;
        while (m->right) m = m->right;
        return m;
    }
    const RBNode* c = n;
    RBNode* p = n->parent;
    while (p && c == p->left) {
        c = p;
        p = p->parent;
    }
    return p;
}

// Puts v (possibly null) where u was.
void transplant(RBTree* t, RBNode* u, RBNode* v) {
    if (!u->parent)
        t->root = v;
    else if (u == u->parent->left)
        u->parent->left = v;
    else
        u->parent->right = v;
    if (v) v->parent = u->parent;
}

// Every path through x is one black node short. x may be null, so its parent is passed separately;
// the shortage is either repaired by rotation or moved up until a red node or the root absorbs it.
void eraseFixup(RBTree* t, RBNode* x, RBNode* parent) {
    while (x != t->root && !isRed(x)) {
        if (x == parent->left) {
            // The sibling cannot be null: its side holds at least one black node more than x's.
            RBNode* w = parent->right;
            // A red sibling is rotated above parent, which gives x a black sibling and leaves the
            // black counts as they were.
            if (isRed(w)) {
                w->colour = kBlack;
                parent->colour = kRed;
                rotateLeft(t, parent);
                w = parent->right;
            }
            if (!isRed(w->left) && !isRed(w->right)) {
                // Reddening the sibling makes both sides equally short, so the shortage now
                // belongs to parent.
                w->colour = kRed;
                x = parent;
                parent = x->parent;
            } else {
                // Only the inner child is red: turn it outward, since the final rotation needs a
                // red outer child to blacken.
                if (!isRed(w->right)) {
                    w->left->colour = kBlack;
                    w->colour = kRed;
                    rotateRight(t, w);
                    w = parent->right;
                }
                w->colour = parent->colour;
                parent->colour = kBlack;
                if (w->right) w->right->colour = kBlack;
                rotateLeft(t, parent);
                // The counts are level again; x is set to the root only so that the last line
                // blackens it.
                x = t->root;
                break;
            }
        } else {
            RBNode* w = parent->left;
            if (isRed(w)) {
                w->colour = kBlack;
                parent->colour = kRed;
                rotateRight(t, parent);
                w = parent->left;
            }
            if (!isRed(w->left) && !isRed(w->right)) {
                w->colour = kRed;
                x = parent;
                parent = x->parent;
            } else {
                if (!isRed(w->left)) {
                    w->right->colour = kBlack;
                    w->colour = kRed;
                    rotateLeft(t, w);
                    w = parent->left;
                }
                w->colour = parent->colour;
                parent->colour = kBlack;
                if (w->left) w->left->colour = kBlack;
                rotateRight(t, parent);
                x = t->root;
                break;
            }
        }
    }
    if (x) x->colour = kBlack;
}

}  // namespace

// Any non-zero flags are refused with -1, leaving the head untouched.
int rbTreeInit(RBTree* head, RBCompare compare, int flags) {
    if (flags != 0) return -1;
    head->root = head->first = head->last = nullptr;
    head->compare = compare;
    return 0;
}

// Returns null once node is linked. If an equal node exists, that one is returned and node is
// neither linked nor modified. A negative compare(cur, node) sends the search right.
RBNode* rbTreeInsert(RBNode* node, RBTree* t) {
    RBNode* parent = nullptr;
    RBNode* cur = t->root;
    int32_t c = 0;
    while (cur) {
        c = t->compare(cur, node);
        if (c == 0) return cur;
        parent = cur;
        cur = c < 0 ? cur->right : cur->left;
    }
    node->left = node->right = nullptr;
    node->parent = parent;
    node->colour = kRed;
    if (!parent) {
        t->root = t->first = t->last = node;
    } else if (c < 0) {
        parent->right = node;
        if (parent == t->last) t->last = node;
    } else {
        parent->left = node;
        if (parent == t->first) t->first = node;
    }
    RBNode* x = node;
    while (x != t->root && isRed(x->parent)) {
        RBNode* p = x->parent;
        // g exists: p is red and the root is black here, so p is not the root.
        RBNode* g = p->parent;
        if (p == g->left) {
            RBNode* u = g->right;
            if (isRed(u)) {
                p->colour = u->colour = kBlack;
                g->colour = kRed;
                // The black counts hold, but g is now red and may clash with its own parent, so
                // checking resumes there.
                x = g;
            } else {
                if (x == p->right) {
                    x = p;
                    rotateLeft(t, x);
                    p = x->parent;
                }
                p->colour = kBlack;
                g->colour = kRed;
                rotateRight(t, g);
            }
        } else {
            RBNode* u = g->left;
            if (isRed(u)) {
                p->colour = u->colour = kBlack;
                g->colour = kRed;
                x = g;
            } else {
                if (x == p->left) {
                    x = p;
                    rotateRight(t, x);
                    p = x->parent;
                }
                // Inserting 1, 2, 3 in ascending order gets here with x=3, p=2, g=1: 2 turns
                // black, 1 red, and the rotation makes 2 the root over 1 and 3.
                p->colour = kBlack;
                g->colour = kRed;
                rotateLeft(t, g);
            }
        }
    }
    t->root->colour = kBlack;
    return nullptr;
}

// The key is only handed to compare, as second argument just as in rbTreeInsert, and need not be
// in the tree.
RBNode* rbTreeFind(const RBNode* key, const RBTree* t) {
    RBNode* cur = t->root;
    while (cur) {
        int32_t c = t->compare(cur, key);
        if (c == 0) return cur;
        cur = c < 0 ? cur->right : cur->left;
    }
    return nullptr;
}

void rbTreeErase(RBNode* z, RBTree* t) {
    // The ends move first, while z's links can still be followed.
    if (z == t->first) t->first = rbTreeNext(z);
    if (z == t->last) t->last = prev(z);
    RBNode* x;
    RBNode* xParent;
    int32_t removedColour = z->colour;
    if (!z->left) {
        x = z->right;
        xParent = z->parent;
        transplant(t, z, z->right);
    } else if (!z->right) {
        x = z->left;
        xParent = z->parent;
        transplant(t, z, z->left);
    } else {
        // With two children, the successor y is relinked into z's place and takes its colour; no
        // contents are copied, so pointers to other nodes stay valid. The colour lost is therefore
        // the one y had at its old position.
        RBNode* y = leftmost(z->right);
        removedColour = y->colour;
        x = y->right;
        if (y->parent == z) {
            // y moves up with its right subtree attached, so x stays below y itself.
            xParent = y;
        } else {
            xParent = y->parent;
            transplant(t, y, y->right);
            y->right = z->right;
            y->right->parent = y;
        }
        transplant(t, z, y);
        y->left = z->left;
        y->left->parent = y;
        y->colour = z->colour;
    }
    // Losing a red node changes no black count, and an emptied tree has nothing to repair.
    if (removedColour == kBlack && t->root) eraseFixup(t, x, xParent);
    // A walk that erases must fetch rbTreeNext beforehand: with the links cleared it returns null.
    z->left = z->right = z->parent = nullptr;
}

RBNode* rbTreeFirst(const RBTree* t) { return t->first; }

RBNode* rbTreeNext(const RBNode* n) {
    if (!n) return nullptr;
    if (n->right) return leftmost(n->right);
    const RBNode* c = n;
    RBNode* p = n->parent;
    // Climbs until the step up comes from a left child. From the largest node this runs past the
    // root and gives null.
    while (p && c == p->right) {
        c = p;
        p = p->parent;
    }
    return p;
}
