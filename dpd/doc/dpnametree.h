// Look-ups in name trees (maps keyed by strings: named destinations, embedded
// files) and number trees (maps keyed by integers: page labels, structure
// parents). Elements are read through the array getter, so references resolve.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// Deepest nesting of kids a look-up descends; deeper trees are refused.
enum { DP_TREE_MAX_DEPTH = 50 };

// Looks the name up below the node. 0 when found (*value set to the stored
// value); -1 when the name sorts below the node's Limits, 1 when above; -2 when
// it is missing or the tree is malformed (error 3 recorded).
int dpNameTreeLookup(DPDict* node, const char* name, DPObj** value);

// The value stored under the name in the tree whose root dictionary the value
// holds; none when there is no such entry.
DPObj* dpNameTreeGet(const DPObj* tree, const char* name);

// Calls back with every key and value below the node, Kids followed in
// order, each kid at most DP_TREE_MAX_DEPTH levels down; an answer other than
// 0 stops the walk and is returned. 0 when the whole tree was walked; error 3
// for a malformed tree (a node with neither Names nor Kids, a kid that is no
// dictionary, a key without its value, a loop or a tree too deep).
typedef int (*DPNameTreeWalkProc)(DPObj* key, DPObj* value, void* user);
int dpNameTreeWalk(DPDict* node, DPNameTreeWalkProc callback, void* user);

// Looks the number up below the node. 0 when it is a key (*value set, *key =
// number); -2 when it is missing, *value and *key then naming the entry with the
// greatest key below the number (less than 1,000,000 below), *value none when
// there is no such entry; -3 when the kids nest deeper than DP_TREE_MAX_DEPTH.
int dpNumTreeLookup(DPDict* node, int32_t number, DPObj** value, int32_t* key);
