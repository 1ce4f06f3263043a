/*
 * Keeps float samples in a byte buffer, each with a count that rises when a later sample lands
 * within the tolerance, and picks the one counted most often as the mode. Adding scans all earlier
 * samples, so the total cost grows with the square of their number. Once freed, the null buffer
 * makes adds do nothing.
 */
#include "global/geom/datapoints.h"

#include <cmath>
#include <cstring>

namespace {

uint64_t sampleCount(const KVNDataPoints* dp) {
    return dp->samples ? dp->samples->length / sizeof(KVNDataPoint) : 0;
}

// Samples are copied in and out: the buffer is a plain byte array.
KVNDataPoint sampleAt(const KVNDataPoints* dp, uint64_t i) {
    KVNDataPoint s;
    memcpy(&s, dp->samples->data + i * sizeof s, sizeof s);
    return s;
}

}  // namespace

KVNDataPoints dataPointsCreate(float tolerance) { return {kvnBufferCreateX(__FILE__, __LINE__), tolerance}; }

void dataPointsAdd(KVNDataPoints* dp, float value) {
    if (!dp->samples) return;
    uint64_t n = sampleCount(dp);
    for (uint64_t i = 0; i < n; i++) {
        KVNDataPoint s = sampleAt(dp, i);
        // With tolerance 0.5, adding 12, 12.2 and 14 leaves counts 2, 1 and 1, so the mode is 12.
        if (std::fabs(s.value - value) < dp->tolerance) {
            s.count++;
            memcpy(dp->samples->data + i * sizeof s, &s, sizeof s);
        }
    }
    KVNDataPoint added{value, 1};
    kvnBufferAddData(dp->samples, &added, sizeof added);
}

float dataPointsGetMode(const KVNDataPoints* dp) {
    uint64_t n = sampleCount(dp);
    KVNDataPoint best{0, 0};
    for (uint64_t i = 0; i < n; i++) {
        KVNDataPoint s = sampleAt(dp, i);
        if (s.count > best.count) best = s;
    }
    return best.count > 1 ? best.value : 0;
}

void dataPointsFree(KVNDataPoints* dp) {
    kvnBufferFree(dp->samples);
    dp->samples = nullptr;
}
