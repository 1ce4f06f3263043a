// Numbers of the placing commands' options and their failure line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/pdfbench/pdfbench.h"
#include "global/core/kvnerror.h"

namespace pbplace {

inline int fail(int rc) {
    printf("error=%d %s\n", rc ? rc : kvnErrorCode(), kvnErrorText());
    return 1;
}

inline bool real(const char* text, float* out) {
    char* end = nullptr;
    double v = strtod(text, &end);
    if (!end || *end || end == text) return false;
    *out = float(v);
    return true;
}

inline bool integer(const char* text, int32_t* out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!end || *end || end == text || v < -0x3fffffff || v > 0x3fffffff) return false;
    *out = int32_t(v);
    return true;
}

// Removes "--option V1 .. Vn" and reads the n numbers; 0 absent, 1 read,
// -1 malformed.
inline int takeReals(PbArgs& a, const char* option, float* out, size_t n) {
    for (size_t i = 0; i < a.args.size(); i++) {
        if (strcmp(a.args[i], option) != 0) continue;
        if (i + n >= a.args.size()) return -1;
        for (size_t k = 0; k < n; k++)
            if (!real(a.args[i + 1 + k], &out[k])) return -1;
        a.args.erase(a.args.begin() + long(i), a.args.begin() + long(i + 1 + n));
        return 1;
    }
    return 0;
}

}  // namespace pbplace
