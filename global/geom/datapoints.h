// Sample collector that finds the value most other samples lie close to
// (the usual line spacing of a paragraph and similar measures), and the
// do-nothing entries for callback tables.
#pragma once

#include <cstdint>

#include "global/core/kvnmem.h"

struct KVNDataPoint {
    float value;
    int32_t count;  // 1 + the number of later samples within the tolerance
};

// A small value held by its user; the samples buffer holds KVNDataPoint pairs.
struct KVNDataPoints {
    KVNBuff* samples;
    float tolerance;
};

KVNDataPoints dataPointsCreate(float tolerance);
void dataPointsAdd(KVNDataPoints* dp, float value);
// The first value with the highest count; 0 with no samples or no count above 1.
float dataPointsGetMode(const KVNDataPoints* dp);
void dataPointsFree(KVNDataPoints* dp);

// Placeholder entries for callback tables: the right signature is deduced
// where they are assigned, e.g. `ops.close = kvnNullFn;`.
template <typename... Args>
int kvnNullFn(Args...) {
    return 0;
}
template <typename... Args>
void kvnNoopFn(Args...) {}
