// The engine's global record: what every document shares. Only the parts the
// object model needs are here so far (operator table, interned-name table,
// unique-id settings); the engine module adds the rest of the record and of
// start-up and shut-down when it is built.
#pragma once

#include <cstdint>

#include "dpd/dpoptable.h"
#include "global/kvnmem.h"
#include "global/rbtree.h"

struct DPGlobal {
    DPOperator operators[DP_OPERATOR_COUNT];
    int32_t operatorCount;
    KVNChain* nameArena;  // 65,536-byte blocks; every interned name lives here
    RBTree* nameTable;
    uint8_t uniqueIdsEnabled;
    int32_t keepUIDs;
};

// Makes the record once (later calls answer 0); 0 or the error code.
int dpdInit();
// Frees the record and everything it owns, interned names included.
void dpdFree();
DPGlobal* dpGetGlobal();

int dpGetUniqueIdsEnabled();
int dpGetKeepUIDs();
void dpSetKeepUIDs(int keep);
