// Name-tree and number-tree look-ups.
#include "dpd/doc/dpnametree.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "dpd/file/dpobjtable.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"

namespace {

// Nodes on the way down from the root: a kid found among them closes a loop.
struct Path {
    // Slots 0 to DP_TREE_MAX_DEPTH, so the deepest node that passes the size check in the look-ups
    // still has room.
    DPDict* nodes[DP_TREE_MAX_DEPTH + 1];
    size_t size = 0;
    // No bound check of its own: the callers refuse a node once size exceeds DP_TREE_MAX_DEPTH,
    // and they do so before they push.
    void push(DPDict* node) { nodes[size++] = node; }
    void pop() { size--; }
    bool holds(DPDict* node) const { return std::find(nodes, nodes + size, node) != nodes + size; }
};

// Keys further below the looked-up number than this are not "nearest".
constexpr int64_t kNearestRange = 1000000;

const char kBadFormat[] = "Incorrect format for names tree";

// An array entry of the node, found without recording a missing key.
DPArray* arrayOf(DPDict* node, const char* key) {
    DPObj* v = dpDictEntryValue(dpDictGetEntry(node, dpNameFind(key)));
    // The array may be stored as an object of its own; one reference is followed through the
    // node's document.
    if (v && v->type == DP_REF) v = dpDocGetObj(node->doc, v->u.id);
    return dpObjGetArray(v);
}

// Also requires the string record itself, since compareKey reads its length and bytes without a
// test.
bool isString(const DPObj* v) { return v && v->type == DP_STRING && v->u.str; }

// Byte order over the shorter length; a beginning sorts below the longer key.
int compareKey(std::string_view name, const DPObj* key) {
    const DPSTRING* s = key->u.str;
    size_t n = std::min<size_t>(name.size(), s->length);
    // memcmp compares unsigned bytes, so 0xE9 sorts above 'z'. It is skipped for length 0, where
    // the data pointers need not be usable.
    int c = n ? memcmp(name.data(), s->bytes, n) : 0;
    if (c) return c < 0 ? -1 : 1;
    if (name.size() == s->length) return 0;
    // Reached when the shared bytes are equal: "ab" against the key "abc" compares 2 bytes and
    // gives -1, "abcd" gives 1.
    return name.size() < s->length ? -1 : 1;
}

// Recursive search of one node. The answers -1 and 1 mean that the name lies outside this node's
// Limits and steer the bisection one level up; 0 and -2 are final and pass up unchanged.
int nameLookup(DPDict* node, std::string_view name, DPObj** value, Path& path) {
    if (!node) return -2;
    if (path.size > DP_TREE_MAX_DEPTH || path.holds(node)) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "%s", kBadFormat);
        return -2;
    }
    // Limits are optional here: a node without them, as a root usually is, is searched directly.
    // Limits that are present but not two strings make the node unusable.
    if (DPArray* limits = arrayOf(node, "Limits")) {
        const DPObj* low = dpArrayGetObj(limits, 0);
        const DPObj* high = dpArrayGetObj(limits, 1);
        if (!isString(low) || !isString(high)) return -2;
        if (compareKey(name, low) < 0) return -1;
        if (compareKey(name, high) > 0) return 1;
    }
    if (DPArray* names = arrayOf(node, "Names")) {
        // A leaf is scanned pair by pair and not bisected, so a key is found even when the pairs
        // are out of order. A key that is no string is passed over, while an absent one ends the
        // search with an error.
        for (int32_t i = 0; i < dpArrayLen(names); i += 2) {
            const DPObj* key = dpArrayGetObj(names, i);
            DPObj* found = nullptr;
            if (key && (!isString(key) || compareKey(name, key) != 0)) continue;
            if (key) found = dpArrayGetObj(names, i + 1);
            if (!found) {
                KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Missing array element in names tree");
                return -2;
            }
            kvnErrorTolerate("dead ends passed on the way to the key do not matter once it is found");
            *value = found;
            return 0;
        }
    } else if (DPArray* kids = arrayOf(node, "Kids")) {
        // The node stays on the path only while its kids are searched, so a node shared by two
        // branches is not mistaken for a loop.
        path.push(node);
        int32_t low = 0;
        int32_t high = dpArrayLen(kids) - 1;
        int answer = 2;  // none yet: the bisection goes on
        while (answer == 2 && low <= high) {
            // With 7 kids the first probe is kid 3; an answer of -1 leaves kids 0 to 2, and the
            // next probe is kid 1. This relies on the kids being in key order with Limits that do
            // not overlap.
            int32_t middle = low + (high - low) / 2;
            const DPObj* kid = dpArrayGetObj(kids, middle);
            if (!kid) {
                KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Missing array element in names tree");
                answer = -2;
            } else if (kid->type != DP_DICT) {
                answer = -2;
            } else {
                // A kid whose Limits cover the name but which lacks it answers -2. That ends the
                // bisection, as no sibling could hold the name in an ordered tree.
                int r = nameLookup(kid->u.dict, name, value, path);
                if (r == -1) high = middle - 1;
                else if (r == 1) low = middle + 1;
                else answer = r;
            }
        }
        path.pop();
        // An answer still at 2 means that the range ran empty because the name falls between two
        // kids; it is then reported as missing below.
        if (answer != 2) return answer;
    } else {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "%s", kBadFormat);
        return -2;
    }
    // The name is a view with an explicit length, and at most 200 of its bytes go into the
    // message.
    KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Name '%.*s' missing from Names tree",
              static_cast<int>(std::min<size_t>(name.size(), 200)), name.data());
    return -2;
}

// A node listed again under another parent is walked once: repeated kids
// would otherwise multiply the pairs level by level.
int nameWalk(DPDict* node, DPNameTreeWalkProc callback, void* user, Path& path,
             std::unordered_set<DPDict*>& walked) {
    // The loop test must come before the walked test: a node on the path is also in walked, so the
    // other order would pass a loop off as a finished node and return 0.
    if (!node || path.size > DP_TREE_MAX_DEPTH || path.holds(node))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "%s", kBadFormat);
    if (!walked.insert(node).second) return 0;
    if (DPArray* names = arrayOf(node, "Names")) {
        for (int32_t i = 0; i < dpArrayLen(names); i += 2) {
            DPObj* key = dpArrayGetObj(names, i);
            // The index is checked first, so an odd-length array yields no value for its last key
            // and fails as malformed.
            DPObj* value = i + 1 < dpArrayLen(names) ? dpArrayGetObj(names, i + 1) : nullptr;
            if (!key || !value)
                return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Missing array element in names tree");
            // The callback's own non-zero answer travels up unchanged, because the kids loop of
            // each level above stops once rc is set.
            if (int rc = callback(key, value, user)) return rc;
        }
        return 0;
    }
    DPArray* kids = arrayOf(node, "Kids");
    if (!kids) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "%s", kBadFormat);
    path.push(node);
    int rc = 0;
    for (int32_t i = 0; !rc && i < dpArrayLen(kids); i++) {
        const DPObj* kid = dpArrayGetObj(kids, i);
        rc = kid && kid->type == DP_DICT ? nameWalk(kid->u.dict, callback, user, path, walked)
                                         : KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "%s", kBadFormat);
    }
    path.pop();
    return rc;
}

int numLookup(DPDict* node, int32_t number, DPObj** value, int32_t* key, Path& path);

// Both limits of a kid as integers.
bool intLimits(DPDict* kid, int32_t* low) {
    DPArray* limits = arrayOf(kid, "Limits");
    if (!limits || dpArrayLen(limits) < 2) return false;
    const DPObj* a = dpArrayGetObj(limits, 0);
    const DPObj* b = dpArrayGetObj(limits, 1);
    // The high limit only has to be an integer; its value is not used. A number beyond it can
    // still have its nearest lower key in this kid.
    if (!a || !b || a->type != DP_INT || b->type != DP_INT) return false;
    *low = a->u.i;
    return true;
}

// Nearest entry below the number seen so far across several kids.
struct Nearest {
    // None until a candidate is seen; the key has no meaning before that.
    DPObj* value = nullptr;
    int32_t key = 0;
};

// Scans all pairs for the exact number while remembering the closest lower key. Looking up 15
// among 3, 10 and 20 gives differences 12, 5 and -5, so the entry of 10 is handed out together
// with -2.
int numLeaf(DPArray* nums, int32_t number, DPObj** value, int32_t* key) {
    int32_t best = -1;
    int64_t bestDiff = 0;
    for (int32_t i = 0; i < dpArrayLen(nums); i += 2) {
        const DPObj* k = dpArrayGetObj(nums, i);
        if (!k) {
            KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Missing array element in num tree");
            return -2;
        }
        if (k->type != DP_INT) continue;
        if (k->u.i == number) {
            DPObj* v = dpArrayGetObj(nums, i + 1);
            if (!v) {
                KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Missing array element in num tree");
                return -2;
            }
            kvnErrorTolerate("dead ends passed on the way to the number do not matter once it is found");
            *value = v;
            *key = number;
            return 0;
        }
        // 64 bits are needed: a large positive number minus a large negative key would overflow
        // int32_t.
        int64_t diff = int64_t{number} - k->u.i;
        if (diff > 0 && diff < kNearestRange && (best < 0 || diff < bestDiff)) {
            best = i;
            bestDiff = diff;
        }
    }
    // A last key without a value after it is not handed out as nearest.
    if (best >= 0 && best + 1 < dpArrayLen(nums)) {
        *value = dpArrayGetObj(nums, best + 1);
        *key = static_cast<int32_t>(number - bestDiff);
    }
    KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Number '%d' missing from Number tree", number);
    return -2;
}

// Kids are searched by their Limits: the one with the greatest low limit not
// above the number holds the number or, failing that, its nearest lower key.
// Kids without integer Limits are searched too, as they may hold either.
int numKids(DPArray* kids, int32_t number, DPObj** value, int32_t* key, Path& path) {
    Nearest nearest;
    // Each kid answers into locals, so a failed kid cannot overwrite the caller's result. Only an
    // exact hit is passed on at once; nearest entries compete by greatest key.
    auto consult = [&](DPDict* kid) {
        DPObj* v = nullptr;
        int32_t k = 0;
        int r = numLookup(kid, number, &v, &k, path);
        if (r == 0) {
            *value = v;
            *key = k;
        } else if (r == -2 && v && (!nearest.value || k > nearest.key)) {
            nearest = {v, k};
        }
        return r;
    };
    DPDict* chosen = nullptr;
    int32_t chosenLow = 0;
    for (int32_t i = 0; i < dpArrayLen(kids); i++) {
        const DPObj* kid = dpArrayGetObj(kids, i);
        if (!kid || kid->type != DP_DICT) {
            KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Missing array element in num tree");
            return -2;
        }
        int32_t low = 0;
        // Kids with integer Limits are only compared here and at most one is searched after the
        // loop. With low limits 0, 100 and 200, the number 150 chooses the kid starting at 100.
        if (intLimits(kid->u.dict, &low)) {
            if (low <= number && (!chosen || low > chosenLow)) {
                chosen = kid->u.dict;
                chosenLow = low;
            }
            continue;
        }
        int r = consult(kid->u.dict);
        // -2 lets the search go on with other kids, but a tree too deep (-3) gives up at once.
        if (r == 0 || r == -3) return r;
    }
    if (chosen) {
        int r = consult(chosen);
        if (r == 0 || r == -3) return r;
    }
    // No kid held the number, so the best lower entry is handed out, still with -2.
    if (nearest.value) {
        *value = nearest.value;
        *key = nearest.key;
    }
    KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Number '%d' missing from Number tree", number);
    return -2;
}

int numLookup(DPDict* node, int32_t number, DPObj** value, int32_t* key, Path& path) {
    // Each node pushes itself before its kids are searched, so path.size is the depth of this node
    // below the root.
    if (path.size > DP_TREE_MAX_DEPTH) return -3;
    *value = nullptr;
    if (!node) return -2;
    if (path.holds(node)) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "%s", kBadFormat);
        return -2;
    }
    if (DPArray* nums = arrayOf(node, "Nums")) return numLeaf(nums, number, value, key);
    DPArray* kids = arrayOf(node, "Kids");
    if (!kids) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "%s", kBadFormat);
        return -2;
    }
    path.push(node);
    int r = numKids(kids, number, value, key, path);
    path.pop();
    return r;
}

}  // namespace

// The name ends at its first zero byte, so a key that contains one cannot be matched. No name is
// looked up as the empty string.
int dpNameTreeLookup(DPDict* node, const char* name, DPObj** value) {
    DPObj* ignored = nullptr;
    Path path;
    return nameLookup(node, name ? name : "", value ? value : &ignored, path);
}

DPObj* dpNameTreeGet(const DPObj* tree, const char* name) {
    if (!tree || tree->type != DP_DICT) return nullptr;
    DPObj* value = nullptr;
    // The answers -1 and 1 for a name outside the root's Limits count as missing here, like -2.
    return dpNameTreeLookup(tree->u.dict, name, &value) == 0 ? value : nullptr;
}

// Without a callback the tree is not looked at, so even a malformed one gives 0.
int dpNameTreeWalk(DPDict* node, DPNameTreeWalkProc callback, void* user) {
    if (!callback) return 0;
    Path path;
    std::unordered_set<DPDict*> walked;
    return nameWalk(node, callback, user, path, walked);
}

int dpNumTreeLookup(DPDict* node, int32_t number, DPObj** value, int32_t* key) {
    DPObj* ignoredValue = nullptr;
    int32_t ignoredKey = 0;
    Path path;
    return numLookup(node, number, value ? value : &ignoredValue, key ? key : &ignoredKey, path);
}
